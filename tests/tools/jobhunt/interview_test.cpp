// roduvi-interview/star through the real binary: the command line and its
// refusals, the loop report, picking with and without a session, logging an
// answer and the review of a session.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Puts the tool's name in front of the words of one command line, so that the rows below show only
// what the user would type after it.
std::vector<std::string> star(std::vector<std::string> w) { return zt::tool_args("roduvi-interview/star", std::move(w)); }

// A small question bank whose records differ in the points the tool has to tell apart. The basis
// "Official" with a capital is not "official", so that round is shown as community-reported. An
// empty note prints nothing. One question has the number 7 as its id and an extra field, which
// must survive in JSON output. The company emptyco has a record but neither a loop nor questions,
// which is a different case from a company with no record at all.
const std::string BANK = R"({"as_of": "2025-01-15",
 "sources": {"hb": {"publisher": "Blue Harbor Labs", "url": "https://bh.example/careers"},
             "forum": {"publisher": "Forum", "url": "https://forum.example/t/1"}},
 "companies": {
   "blueharborlabs": {"name": "Blue Harbor Labs", "rules": "Two stories per value.",
     "loop": [{"round": "Recruiter screen", "what": "30 minutes on your background", "source": "hb", "basis": "official"},
              {"round": "A very long round name here", "what": "system design", "source": "forum", "basis": "Official", "note": "bring a laptop"},
              {"round": "Onsite", "what": "four interviews", "source": "forum", "basis": "community", "note": ""}]},
   "emptyco": {"name": "Empty Co", "rules": "none", "loop": []}},
 "questions": [
   {"id": "q1", "company": "blueharborlabs", "round": "Onsite", "question": "Tell me about a launch.", "tests": "ownership", "source": "hb", "basis": "official"},
   {"id": "q2", "company": "any", "round": "Screen", "question": "Why us?", "tests": "motivation", "source": "forum", "basis": "community"},
   {"id": 7, "company": "blueharborlabs", "round": "Onsite", "question": "Un café?", "tests": "calm", "source": "forum", "basis": "community", "extra": 1},
   {"id": "q3", "company": "any", "round": "Onsite", "question": "A conflict?", "tests": "teamwork", "source": "forum", "basis": "community"}]}
)";

// Where the rows put the bank. The folder must stay the same as ZOLVA_SKILL_DIR in ENV, since the
// tool looks for questions.json there.
const std::string Q = "skill/questions.json";
// Besides the skill folder, this fixes the clock. Rows without --today can then expect an exact
// date, such as "started": "2025-03-04" in the session file.
const std::vector<std::pair<std::string, std::string>> ENV = {{"ZOLVA_SKILL_DIR", "skill"},
                                                              {"ZOLVA_TOOL_NOW", "2025-03-04T10:00:00"}};

// An answer with all five parts in 34 words. It scores 5/5 and is still too short, so the report
// must show that the score and the advice on length are independent.
const std::string EXAMPLE =
    "At Acme last year our team missed deadlines. My job was to fix the release process. I wrote a checklist and I "
    "automated the build. As a result we cut release time by 40%.";
const std::string EXAMPLE_REPORT =
    "STAR 5/5   34 words, about 0.2 minutes spoken\n"
    "  S Situation yes: At Acme last year our team missed deadlines.\n"
    "  T Task      yes: My job was to fix the release process.\n"
    "  A Action    yes: I wrote; I automated\n"
    "  R Result    yes: As a result we cut release time by 40%.\n"
    "  N Number    yes: As a result we cut release time by 40%.\n"
    "  - 34 words (about 0.2 minutes spoken): short; aim for 1 to 3 minutes (add the why behind one action).\n";

// The two questions filed under "any", in bank order. The leading number is the place in this
// output and the id stands in brackets, so the numbers change with the order while the ids stay.
const std::string GENERAL =
    "1. [q2] Why us?\n   (Screen, motivation; community-reported, not confirmed by the company)\n"
    "2. [q3] A conflict?\n   (Onsite, teamwork; community-reported, not confirmed by the company)\n";

// Covers the subcommands that need no session. The check rows run without a bank or ENV, which
// shows that scoring an answer depends on neither.
TEST(Interview, CommandLineCheckAndLoop) {
  const std::vector<std::pair<std::string, std::string>> bank = {{Q, BANK}};
  // Long enough to force a cut. "At Acme " is 8 characters, so 79 x and the three dots bring the
  // evidence to exactly 90; the full sentence would have 104.
  const std::string long_ev(95, 'x');
  // The bank is read and its questions checked before the subcommand starts its own work: review
  // reports the broken bank although s.json does not exist either, and loop stops at a question
  // with an unknown source although it prints no questions. A round's source is looked up only
  // when that round is printed, so in the last row the heading is already on stdout when the error
  // comes. The loop pads round names to 22 characters; a longer name is kept whole and followed by
  // one space. A final line break in an answer file does not change the report.
  std::vector<CliCase> cases = {
      {"no subcommand", star({}), "", {}, contains("usage: star [-h] {loop,ask,check,log,review} ..."), exact(""), 2},
      {"loop needs a company", star({"loop"}), "", bank, exact(""),
       contains("star loop: error: the following arguments are required: --company\n"), 2, {}, ENV},
      {"check needs no bank", star({"check", "--text", EXAMPLE}), "", {}, exact(EXAMPLE_REPORT), exact(""), 0},
      {"check from a file", star({"check", "--file", "a.txt"}), "", {{"a.txt", EXAMPLE + "\r\n"}},
       exact(EXAMPLE_REPORT), exact(""), 0},
      {"empty answer", star({"check", "--text", ""}), "", {}, exact(""), exact("star: give --text or --file\n"), 2},
      {"missing answer file", star({"check", "--file", "no.txt"}), "", {}, exact(""),
       exact("star: [Errno 2] No such file or directory: 'no.txt'\n"), 2},
      {"evidence cut at 90 code points", star({"check", "--written", "--text", "At Acme " + long_ev + "."}), "", {},
       contains("  S Situation yes: At Acme " + std::string(79, 'x') + "...\n  T Task      MISSING\n"), exact(""), 0},
      {"json keeps non-ASCII", star({"check", "--json", "--text", "Caf\u00e9 ok."}), "", {},
       contains("\"S\": null,") , exact(""), 0},
      {"missing bank", star({"loop", "--company", "x"}), "", {}, exact(""),
       exact("star: [Errno 2] No such file or directory: 'skill/questions.json'\n"), 2, {}, ENV},
      {"bad bank json", star({"review", "--session", "s.json"}), "", {{Q, "{"}}, exact(""),
       exact("star: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"), 2, {}, ENV},
      {"unknown source", star({"loop", "--company", "x"}), "",
       {{Q, R"({"sources": {"a": {}}, "questions": [{"id": "q7", "source": "blog"}]})"}}, exact(""),
       exact("star: question 'q7' cites unknown source 'blog'\n"), 2, {}, ENV},
      {"no source at all", star({"ask", "--company", "x"}), "",
       {{Q, R"({"sources": {"a": {}}, "questions": [{"id": 3}]})"}}, exact(""),
       exact("star: question 3 cites unknown source None\n"), 2, {}, ENV},
      {"loop", star({"loop", "--company", "Blue Harbor Labs"}), "", bank,
       exact("Blue Harbor Labs interview loop (from questions.json, checked 2025-01-15)\n"
             "  Recruiter screen       30 minutes on your background\n"
             "                         [official, https://bh.example/careers]\n"
             "  A very long round name here system design\n"
             "                         [community-reported] Note: bring a laptop\n"
             "  Onsite                 four interviews\n"
             "                         [community-reported]\n"
             "Rule: Two stories per value.\n"),
       exact(""), 0, {}, ENV},
      {"no loop", star({"loop", "--company", "ACME"}), "", bank,
       exact("No sourced loop for ACME. Use /roduvi-research for the company's own careers pages; general "
             "questions: star.py ask --company any\n"),
       exact(""), 1, {}, ENV},
      {"a round citing a missing source", star({"loop", "--company", "z"}), "",
       {{Q, R"({"as_of": 1, "sources": {}, "questions": [], "companies": {"z": {"name": "Z",
            "loop": [{"round": "r", "what": "w", "source": "gone", "basis": "official"}], "rules": ""}}})"}},
       exact("Z interview loop (from questions.json, checked 1)\n"),
       exact("roduvi-interview/star: KeyError: 'gone'\n"), 1, {}, ENV},
  };
  zt::run_cli_cases(cases);
}

// Shows how the question pool is chosen before round, seed and count narrow or reorder it. A
// company with a record gets its own questions, and one without a record gets the general ones.
TEST(Interview, AskPicksQuestions) {
  const std::vector<std::pair<std::string, std::string>> bank = {{Q, BANK}};
  // "Empty Co" has a record, so it gets nothing unless --include-any adds the general questions. A
  // company name without letters, such as "42", is treated as "any". A negative count leaves
  // questions off the end, so -1 on two questions keeps the first. 2023 is no leap year, so
  // 2023-02-29 is refused with the same message as a wrong format. In the last row the questions
  // are printed before the session is updated: stdout has them although the update fails, and the
  // session file must stay as it was.
  std::vector<CliCase> cases = {
      {"own questions in bank order", star({"ask", "--company", "Blue Harbor Labs"}), "", bank,
       exact("1. [q1] Tell me about a launch.\n   (Onsite, ownership; official: Blue Harbor Labs says Onsite rounds "
             "cover this (https://bh.example/careers))\n2. [7] Un café?\n   (Onsite, calm; community-reported, not "
             "confirmed by the company)\n"),
       exact(""), 0, {}, ENV},
      {"unknown company gets the general ones", star({"ask", "--company", "Nobody"}), "", bank, exact(GENERAL),
       exact(""), 0, {}, ENV},
      {"no letters is any", star({"ask", "--company", "42"}), "", bank, exact(GENERAL), exact(""), 0, {}, ENV},
      {"a record without questions", star({"ask", "--company", "Empty Co"}), "", bank,
       exact("No questions left for Empty Co. star.py review shows how it went.\n"), exact(""), 1, {}, ENV},
      {"count -1 drops the last", star({"ask", "--company", "Empty Co", "--include-any", "--count", "-1"}), "", bank,
       exact("1. [q2] Why us?\n   (Screen, motivation; community-reported, not confirmed by the company)\n"),
       exact(""), 0, {}, ENV},
      {"round filter", star({"ask", "--company", "Acme", "--round", "Final"}), "", bank,
       exact("No questions left for Acme / Final. star.py review shows how it went.\n"), exact(""), 1, {}, ENV},
      {"seeded as python shuffles", star({"ask", "--company", "any", "--seed", "-1", "--count", "9"}), "", bank,
       exact("1. [q3] A conflict?\n   (Onsite, teamwork; community-reported, not confirmed by the company)\n"
             "2. [q2] Why us?\n   (Screen, motivation; community-reported, not confirmed by the company)\n"),
       exact(""), 0, {}, ENV},
      {"bad today", star({"ask", "--company", "x", "--today", "2023-02-29"}), "", bank, exact(""),
       exact("star: --today must be YYYY-MM-DD, got '2023-02-29'\n"), 2, {}, ENV},
      {"bad count", star({"ask", "--company", "x", "--count", "two"}), "", bank, exact(""),
       contains("argument --count: invalid int value: 'two'"), 2, {}, ENV},
      {"asked a list of something else", star({"ask", "--company", "x", "--session", "s.json"}), "",
       {{Q, BANK}, {"s.json", R"({"asked": {}, "attempts": []})"}}, contains("1. [q2]"),
       exact("roduvi-interview/star: AttributeError: 'dict' object has no attribute 'append'\n"), 1,
       {{"s.json", exact(R"({"asked": {}, "attempts": []})")}}, ENV},
  };
  zt::run_cli_cases(cases);
}

// One working folder: ask with a session twice, log two answers, review.
TEST(Interview, SessionStory) {
  // The folder practice does not exist when the first row runs, so asking with a session has to
  // create the folder as well as the file.
  const std::string sess = "practice/acme.json";
  // The blank space around the text is there on purpose: the logged answer must come back without
  // it. The text has 21 words, and its first sentence serves as both situation and task.
  const std::string answer = "\n  At Acme we had to ship. I built it and I tested it. As a result we shipped 2 days early.\n\n";
  // The session after both asks. The first ask picked only 7, so it comes first; the second showed
  // both questions and added just q1. Ids are kept here as text, "7" and not 7, and the company is
  // stored under its bank key. The two refused log rows expect this same text, so a refusal must
  // not touch the session.
  const std::string after_ask =
      "{\n  \"company\": \"blueharborlabs\",\n  \"started\": \"2025-03-04\",\n  \"asked\": [\n    \"7\",\n    \"q1\"\n"
      "  ],\n  \"attempts\": []\n}\n";
  // The order of the rows matters, as each starts from the session the ones before it left, and
  // only the first lays in the bank. The word 7 on the command line has to find the question whose
  // id is the number 7, and the attempt keeps it as a number. Once both questions are answered,
  // ask has nothing left and ends with 1. The review averages 5 and 0 to 2.50. Parts missing
  // equally often are listed alphabetically, and only q1, whose best score is under 4, is named
  // for another try.
  std::vector<CliCase> cases = {
      {"json pick with label last", star({"ask", "--company", "blue harbor labs", "--round", "Onsite", "--json",
                                          "--session", sess, "--count", "1", "--seed", "1"}),
       "", {{Q, BANK}},
       exact("[\n  {\n    \"id\": 7,\n    \"company\": \"blueharborlabs\",\n    \"round\": \"Onsite\",\n"
             "    \"question\": \"Un café?\",\n    \"tests\": \"calm\",\n    \"source\": \"forum\",\n"
             "    \"basis\": \"community\",\n    \"extra\": 1,\n    \"label\": \"community-reported, not confirmed by "
             "the company\"\n  }\n]\n"),
       exact(""), 0, {}, ENV},
      {"asking again adds each id once", star({"ask", "--company", "Blue Harbor Labs", "--session", sess}), "", {},
       contains("1. [q1]"), exact(""), 0, {{sess, exact(after_ask)}}, ENV},
      {"log an unknown id", star({"log", "--session", sess, "--question", "q9", "--text", "x"}), "", {}, exact(""),
       exact("star: no question 'q9' in questions.json\n"), 2, {{sess, exact(after_ask)}}, ENV},
      {"log without an answer", star({"log", "--session", sess, "--question", "7"}), "", {}, exact(""),
       exact("star: give --text or --answer-file\n"), 2, {{sess, exact(after_ask)}}, ENV},
      {"log the int id", star({"log", "--session", sess, "--question", "7", "--answer-file", "a.txt"}), "",
       {{"a.txt", answer}},
       exact("STAR 5/5   21 words, about 0.1 minutes spoken\n"
             "  S Situation yes: At Acme we had to ship.\n"
             "  T Task      yes: At Acme we had to ship.\n"
             "  A Action    yes: I built; I tested\n"
             "  R Result    yes: As a result we shipped 2 days early.\n"
             "  N Number    yes: As a result we shipped 2 days early.\n"
             "  - 21 words (about 0.1 minutes spoken): short; aim for 1 to 3 minutes (add the why behind one action).\n"
             "Logged attempt 1 in practice/acme.json\n"),
       exact(""), 0,
       {{sess, contains("\"question_id\": 7,\n      \"question\": \"Un caf\\u00e9?\",\n      \"answer\": \"At Acme we "
                        "had to ship. I built it and I tested it. As a result we shipped 2 days early.\",")}},
       ENV},
      {"log a weak answer", star({"log", "--session", sess, "--question", "q1", "--text", "We tried.", "--today",
                                  "2025-03-05"}),
       "", {}, contains("Logged attempt 2 in practice/acme.json\n"), exact(""), 0,
       {{sess, contains("\"date\": \"2025-03-05\"")}}, ENV},
      {"answered ones are skipped", star({"ask", "--company", "Blue Harbor Labs", "--session", sess}), "", {},
       exact("No questions left for Blue Harbor Labs. star.py review shows how it went.\n"), exact(""), 1, {}, ENV},
      {"review", star({"review", "--session", sess}), "", {},
       exact("2 answers to 2 questions, average STAR 2.50 / 5\n"
             "Most often missing: Action (1), Number (1), Result (1), Situation (1), Task (1)\n"
             "Redo (best under 4/5): q1\n"),
       exact(""), 0, {}, ENV},
      {"review of nothing writes nothing", star({"review", "--session", "none/s.json"}), "", {},
       exact("No answers logged yet.\n"), exact(""), 0, {{"none/s.json", absent()}, {"none", absent()}}, ENV},
  };
  // One folder for the whole story. It is declared before the run, so it exists for as long as the
  // rows use it.
  zt::TempDir dir;
  // Passing the folder makes the rows share it. Without it the second ask would find no bank, and
  // the later rows would have no session to continue.
  zt::run_cli_cases(cases, dir.path);
}

}  // namespace
