// sales-coach/coach through the real binary: cards for the other side's lines
// (objections from the skill's objections.json, buying signals, questions),
// answers filled from the user's offer, one card on demand, the review of a
// finished call, and following a captions file until Ctrl-C.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Names are case-sensitive, so "price" and "Price" are two separate objections. The "hear" entries
// are regular expressions: "not (right )?now" matches both "not now" and "not right now". The
// "why" of "timing" is a number on purpose, since a value that is not text must still come out on
// the card, as 42.
const char* const OBJECTIONS = R"JSON({
  "price": {"hear": ["too expensive", "costs? too much"], "label": "Price objection",
            "say": "We start at {price}; see {proof_link}.", "why": "Anchor on what it pays back."},
  "timing": {"hear": ["not (right )?now", "next quarter"], "label": "Timing", "say": "What changes by then?",
             "why": 42},
  "Price": {"hear": ["pricey"], "label": "Pricey", "say": "{offer_name} at {price}.", "why": "Case matters."}
})JSON";

// There is no proof_link here and offer_name is 0, and both must appear on a card as a bracketed
// gap such as [your offer name] instead of an empty string or a 0. next_step is the phrase that
// the buying signal card puts after "The next step is".
const char* const PIPE = R"JSON({"me": {"name": "Mo", "price": "$900", "next_step": "a 15-minute kickoff call",
  "offer_name": 0}, "contacts": [], "deals": [], "activities": []})JSON";

// Frames each card that listen prints, above and below. The card command prints its card without
// it.
const std::string RULE(60, '-');

// Builds the text of one live card, so the tests spell out just the parts that differ. A change in
// the tool's card layout has to be followed here once, while the on-demand cards in the tests
// below are written out by hand.
std::string card(const std::string& title, const std::string& who, const std::string& line, const std::string& say,
                 const std::string& why) {
  return RULE + "\n" + title + "  (" + who + ": \"" + line + "\")\nSay this next: " + say + "\n  " + why + "\n" + RULE +
         "\n";
}

// Sets up one run with the objections, the pipeline and the captions in place. The order of the
// files matters to callers: 0 is the objections file, 1 the pipeline and 2 the captions, and the
// failure cases below change them by position.
CliCase coach(const std::string& name, std::vector<std::string> args, const std::string& captions, zt::Expect out,
              zt::Expect err = exact(""), int code = 0, const std::string& objections = OBJECTIONS) {
  // The tool's name has to come before its own options, such as --file, and before the subcommand.
  args.insert(args.begin(), "sales-coach/coach");
  CliCase c{name, std::move(args), "", {{"skill/objections.json", objections}, {"closer/pipeline.json", PIPE}},
            std::move(out), std::move(err), code};
  // The file is written even for empty captions, so an empty call is tested as an empty file and
  // not as a missing one.
  c.files.push_back({"cap.txt", captions});
  // A relative folder, which is why the error for a missing objections file names
  // 'skill/objections.json' without any leading path.
  c.env = {{"ZOLVA_SKILL_DIR", "skill"}};
  return c;
}

// Fourteen caption lines give eight cards. The six silent ones are the four spoken by "You",
// "you", "rep" and "REP", the line with nothing after its speaker, and the remark about the
// weather.
TEST(CallCoach, CardsForTheOtherSide) {
  // With the question mark this makes a line of 101 characters. The card's heading shows the first
  // 90 of them, and the last row of the card repeats the line in full.
  const std::string hundred(100, 'x');
  // Both time stamp forms, "[00:12]" and "12:30:05", must be dropped before the speaker is read.
  // "You" stays our side even when --me names somebody else, and names are compared whole and
  // without regard to case: "REP" is ours, "Rep Smith" is not.
  const std::string captions =
      "[00:12] Buyer: Honestly it's too expensive for us\n"
      "12:30:05 You: Does Friday work?\n"
      "just a remark, what is this?\n"
      "Buyer: Sounds good, what's the next step?\n"
      "Buyer: That costs too much, can we start?\n"
      "rep: Is it too expensive?\n"
      "REP: let's do it\n"
      "you: not now?\n"
      "Rep Smith: not right now\n"
      "Pat: how soon could you launch\n"
      "A speaker whose name runs past forty characters: where do i sign\n"
      "Pat: " + hundred + "?\n"
      "Pat:    \n"
      "Pat: Nice weather.\n";
  // The text before the colon is 47 characters long, too long to be taken for a speaker. The whole
  // line, colon included, is therefore treated as speech by "them".
  const std::string them_long = "A speaker whose name runs past forty characters: where do i sign";
  // Each line gets at most one card, and objections win over buying signals, which win over
  // questions. "That costs too much, can we start?" fits all three kinds and gives the price card;
  // "Sounds good, what's the next step?" fits two and gives the buying card.
  const std::string with_rep =
      card("Price objection", "Buyer", "Honestly it's too expensive for us", "We start at $900; see [your proof link].",
           "Anchor on what it pays back.") +
      card("They asked a question", "them", "just a remark, what is this?", "Answer it directly before you move on.",
           "just a remark, what is this?") +
      card("Buying signal", "Buyer", "Sounds good, what's the next step?",
           "Great. The next step is a 15-minute kickoff call. Want me to send that over today?",
           "They are asking how to buy. Stop selling and agree the next step.") +
      card("Price objection", "Buyer", "That costs too much, can we start?", "We start at $900; see [your proof link].",
           "Anchor on what it pays back.") +
      card("Timing", "Rep Smith", "not right now", "What changes by then?", "42") +
      card("Buying signal", "Pat", "how soon could you launch",
           "Great. The next step is a 15-minute kickoff call. Want me to send that over today?",
           "They are asking how to buy. Stop selling and agree the next step.") +
      card("Buying signal", "them", them_long,
           "Great. The next step is a 15-minute kickoff call. Want me to send that over today?",
           "They are asking how to buy. Stop selling and agree the next step.") +
      card("They asked a question", "Pat", std::string(90, 'x'), "Answer it directly before you move on.",
           hundred + "?");
  // An objection with an empty "hear" list matches any line of the other side. It does not swallow
  // "too expensive" because objections are tried in the order of the file and "price" comes first.
  // Our own line "right" still gets no card, and a null "why" is printed as None.
  std::vector<CliCase> cases = {
      coach("as Rep", {"listen", "--captions", "cap.txt", "--me", "Rep"}, captions, exact(with_rep)),
      coach("nothing to coach", {"listen", "--captions", "cap.txt"}, "You: hello\nPat: Nice weather.\n",
            exact("Nothing to coach yet.\n")),
      coach("an empty file", {"listen", "--captions", "cap.txt"}, "", exact("Nothing to coach yet.\n")),
      coach("a catch-all objection takes every line left", {"listen", "--captions", "cap.txt"},
            "Pat: too expensive\nPat: Nice weather.\nYou: right\n",
            exact(card("Price objection", "Pat", "too expensive", "We start at $900.", "x") +
                  card("Anything", "Pat", "Nice weather.", "Tell me more.", "None")),
            exact(""), 0,
            R"({"price": {"hear": ["too expensive"], "label": "Price objection", "say": "We start at {price}.",
                "why": "x"}, "all": {"hear": [], "label": "Anything", "say": "Tell me more.", "why": null}})"),
  };
  // The file none.json does not exist, which is no error for listen: the offer is simply empty and
  // the next step becomes "a short agreement". The pipeline in the usual place is still there, so
  // the case also shows that --file replaces it and does not add to it.
  cases.push_back(coach("no offer: the buying card's default", {"--file", "none.json", "listen", "--captions",
                                                                "cap.txt"},
                        "Pat: sounds good\n",
                        exact(card("Buying signal", "Pat", "sounds good",
                                   "Great. The next step is a short agreement. Want me to send that over today?",
                                   "They are asking how to buy. Stop selling and agree the next step."))));
  zt::run_cli_cases(cases);
}

// Cards asked for by name have no frame and no speaker. Failures leave stdout empty and exit with
// 1, while a wrong command line exits with 2.
TEST(CallCoach, CardsOnDemandAndFailures) {
  // The suggestions for an unknown name keep the order of the objections file. Asking for one card
  // still checks its phrases, although no caption is matched: a "hear" entry of 1 fails with a
  // type error.
  std::vector<CliCase> cases = {
      coach("a card filled from the offer", {"card", "--objection", "price"}, "",
            exact("Price objection\nSay this next: We start at $900; see [your proof link].\n  Anchor on what it pays "
                  "back.\n")),
      coach("names differ by case; a zero is no value", {"card", "--objection", "Price"}, "",
            exact("Pricey\nSay this next: [your offer name] at $900.\n  Case matters.\n")),
      coach("unknown objection", {"card", "--objection", "budget"}, "", exact(""),
            exact("No objection budget. Try: price, timing, Price\n"), 1),
      coach("no objections file", {"card", "--objection", "price"}, "", exact(""),
            exact("sales-coach/coach: OSError: [Errno 2] No such file or directory: 'skill/objections.json'\n"), 1),
      coach("objections not an object", {"card", "--objection", "price"}, "", exact(""),
            exact("sales-coach/coach: TypeError: objections.json must hold one object of objections\n"), 1, "[]"),
      coach("an objection without why", {"card", "--objection", "price"}, "", exact(""),
            exact("sales-coach/coach: KeyError: 'why'\n"), 1,
            R"({"price": {"hear": [], "label": "x", "say": "y"}})"),
      coach("a phrase that is no text", {"card", "--objection", "price"}, "", exact(""),
            exact("sales-coach/coach: TypeError: expected string or bytes-like object, got 'int'\n"), 1,
            R"({"price": {"hear": [1], "label": "x", "say": "y", "why": "z"}})"),
      coach("missing captions", {"review", "--captions", "nope.txt"}, "", exact(""),
            exact("sales-coach/coach: OSError: [Errno 2] No such file or directory: 'nope.txt'\n"), 1),
      coach("usage", {"listen"}, "", exact(""), contains("the following arguments are required: --captions"), 2),
  };
  // Removes skill/objections.json from the "no objections file" case. The index counts cases from
  // the top of the list, so a case inserted above it must move this number too.
  cases[3].files.erase(cases[3].files.begin());
  // A pipeline that exists but cannot be parsed stops the tool, unlike a missing one, which listen
  // accepts. The check covers the start of the message and leaves the position that follows it
  // open.
  CliCase bad_pipe = coach("a pipeline that is not JSON", {"card", "--objection", "price"}, "", exact(""),
                           contains("sales-coach/coach: json.decoder.JSONDecodeError: Expecting value"), 1);
  // Entry 1 is closer/pipeline.json, as placed by coach(); the second half of the pair is its
  // content.
  bad_pipe.files[1].second = "nope";
  cases.push_back(bad_pipe);
  zt::run_cli_cases(cases);
}

// The talk share counts words, not lines. In the whole call our two lines have 6 words each and
// the buyer's three have 8, 6 and 3, so 12 of 29 words give 41%.
TEST(CallCoach, ReviewsAFinishedCall) {
  // The last row of a review when no next step was found near the end of the call.
  const std::string no = "Next step agreed: NO. Send a recap with one clear next step.\n";
  // 1 word of 8 is 12.5% and prints as 12, where rounding half up would give 13. The advice to aim
  // for under 50% appears above 50 and not at exactly 50. A next step counts near the end of the
  // call: "let's talk Friday" followed by three more lines gives NO. With an empty --me, a line
  // without a speaker counts for the next step but not for the talk share, which stays 0%.
  std::vector<CliCase> cases = {
      coach("a whole call",
            {"review", "--captions", "cap.txt"},
            "Buyer: it is too expensive for us right now\n"
            "You: What would make it worth it?\n"
            "Buyer: sounds good if it pays back\n"
            "You: Great, I'll send the agreement Friday\n"
            "Buyer: not now though\n",
            exact("You talked 41% of the time.\nYou asked 1 questions.\n"
                  "Objection (price): it is too expensive for us right now\n"
                  "Objection (timing): not now though\n"
                  "Buying signal: sounds good if it pays back\n"
                  "Next step agreed: yes\n")),
      coach("an empty call", {"review", "--captions", "cap.txt"}, "",
            exact("You talked 0% of the time.\nYou asked 0 questions.\n" + no)),
      coach("one word against seven: 12.5 is 12", {"review", "--captions", "cap.txt"},
            "You: hi\nPat: one two three four five six seven\n",
            exact("You talked 12% of the time.\nYou asked 0 questions.\n" + no)),
      coach("half is not too much", {"review", "--captions", "cap.txt"}, "You: a b\nPat: c d\n",
            exact("You talked 50% of the time.\nYou asked 0 questions.\n" + no)),
      coach("a next step said early, then small talk", {"review", "--captions", "cap.txt"},
            "You: let's talk Friday\nYou: how are the kids?\nYou: nice\nYou: bye\n",
            exact("You talked 100% of the time (aim for under 50%).\nYou asked 1 questions.\n" + no)),
      coach("an empty me counts lines without a speaker as mine for the next step",
            {"review", "--captions", "cap.txt", "--me", ""}, "see you tomorrow\n",
            exact("You talked 0% of the time.\nYou asked 0 questions.\nNext step agreed: yes\n")),
  };
  zt::run_cli_cases(cases);
}

// The tool follows a growing captions file and stops on Ctrl-C with code 0.
TEST(CallCoach, FollowsAGrowingFileUntilCtrlC) {
  zt::TempDir dir;
  zt::write_file(dir.file("skill/objections.json"), OBJECTIONS);
  // This line is there before the tool starts and must get its card too, so following begins at
  // the start of the file and not at its end.
  zt::write_file(dir.file("cap.txt"), "Pat: how soon?\n");
  // Each loop polls up to 300 times with 0.05 s between, about 15 s, then gives up and lets the
  // comparisons below fail. The new line is added after "Listening" appears, so it arrives while
  // the file is being followed. A shell without job control starts background commands with SIGINT
  // ignored, so the tool has to install its own handler for the kill to end it.
  const std::string script =
      "\"$ZOLVA\" tool sales-coach/coach --file none.json listen --captions cap.txt --follow > out.txt &\n"
      "pid=$!\n"
      "i=0; until grep -q 'Listening' out.txt 2>/dev/null; do i=$((i+1)); [ $i -gt 300 ] && break; sleep 0.05; done\n"
      "printf 'Buyer: can we start\\n' >> cap.txt\n"
      "i=0; until grep -q 'can we start' out.txt; do i=$((i+1)); [ $i -gt 300 ] && break; sleep 0.05; done\n"
      "kill -INT $pid\n"
      "wait $pid\n"
      "echo \"exit $?\"\n";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  // The path of the binary goes in through the environment, so the script can quote it as "$ZOLVA"
  // whatever characters it holds.
  opt.env = {{"ZOLVA", zt::server_bin()}, {"ZOLVA_SKILL_DIR", "skill"}};
  zt::CmdResult r = zt::run({"/bin/sh", "-c", script}, opt);
  // The tool's own output goes to out.txt, so stdout holds just the status that wait returned.
  EXPECT_EQ(r.out, "exit 0\n") << r.err;
  const std::string buying = "Great. The next step is a short agreement. Want me to send that over today?";
  const std::string why = "They are asking how to buy. Stop selling and agree the next step.";
  // The exact comparison also shows that no line is carded twice when the file grows. The newline
  // before "Stopped listening." puts a blank line between the last card and the farewell.
  EXPECT_EQ(zt::read_file(dir.file("out.txt")),
            "Listening to cap.txt. Ctrl-C to stop.\n" + card("Buying signal", "Pat", "how soon?", buying, why) +
                card("Buying signal", "Buyer", "can we start", buying, why) + "\nStopped listening.\n");
}

}  // namespace
