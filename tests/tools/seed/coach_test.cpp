// The pitch coach: templates, the money and number texts, grading, the time
// split and the invite reader as functions; drill (its seeded order against
// python3's random), grade and agenda through the real binary over a
// hand-made seed folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/coach/coach.h"

namespace {

using namespace vevazizov::seed_coach;
using zt::CliCase;
using zt::contains;
using zt::exact;

// These functions are held to Python's rules for format strings, number parsing and rounding, so
// the expected texts are what Python's formatting gives, odd-looking ones included.
TEST(CoachUnits, TemplatesNumbersAndMoney) {
  // One field with text and one that is present but empty. The empty one must fill as an empty
  // string, while a field that is not there at all gives none.
  const vove::Val ctx = vove::loads(R"({"customers": "owners", "x": ""})");
  // !r asks for Python's repr, hence the quotes, and a doubled brace collapses to a single one.
  EXPECT_EQ(fill("Hi {customers!r} {{ok}}", ctx).s, "Hi 'owners' {ok}");
  // None rather than an exception: an unknown field is a normal outcome, and a question that names
  // one, like m4 in the bank below, is left out of the drill.
  EXPECT_TRUE(fill("{missing}", ctx).is_none());
  EXPECT_EQ(fill("{x}", ctx).s, "");
  // Templates that are malformed or use an unsupported feature throw, unlike a missing field. The
  // first message is particular to the coach; the others are worded like Python's own errors.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"{customers:>9}", "format specs are not used by the question bank: >9"},
      {"{customers!a}", "Unknown conversion specifier a"},
      {"a } b", "Single '}' encountered in format string"},
      {"{customers", "expected '}' before end of string"},
      {"{} {customers}", "Replacement index 0 out of range for positional args tuple"},
  };
  for (const auto& [tmpl, message] : bad) {
    // Written out instead of EXPECT_THROW so that the message can be compared as well. ADD_FAILURE
    // does not stop the loop, and the remaining templates are still tried.
    try {
      fill(tmpl, ctx);
      ADD_FAILURE() << tmpl;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Rounding is to two decimals with trailing zeros cut. The double nearest 2.675 lies just below
  // it and gives 2.67; 0.125 is an exact tie and goes to the even digit, 0.12. 2.999 becomes 3.00
  // and then 3, and -0.001 keeps its sign as -0. Text is parsed first, so "7.50" ends as 7.5, and
  // true counts as 1.
  const std::vector<std::pair<vove::Val, const char*>> nums = {
      {vove::Val(18.0), "18"}, {vove::Val(12.5), "12.5"}, {vove::Val("7.50"), "7.5"}, {vove::Val(true), "1"},
      {vove::Val(2.675), "2.67"}, {vove::Val(0.125), "0.12"}, {vove::Val(2.999), "3"}, {vove::Val(-0.001), "-0"},
      {vove::Val(1e21), "1000000000000000000000"},
  };
  for (const auto& [v, t] : nums) EXPECT_EQ(num(v).s, t) << t;
  // Below a million the amount is grouped by thousands, with cents only when it is not whole. From
  // a million up it is scaled to M or B. The form is chosen before rounding, so 999999.995 becomes
  // $1,000,000.00 and not $1M. Text "2.675" must give $2.68 while 2675000, scaled to the double
  // 2.675, gives $2.67M, so text cannot be rounded as a double. Spaces, underscores and exponents
  // in text are accepted as in Python.
  const std::vector<std::pair<vove::Val, const char*>> money_cases = {
      {vove::Val(250000), "$250,000"},       {vove::Val(250000.0), "$250,000"},   {vove::Val(999999.5), "$999,999.50"},
      {vove::Val(999999.995), "$1,000,000.00"}, {vove::Val(1000000), "$1M"},      {vove::Val(1250000), "$1.25M"},
      {vove::Val(1005000), "$1M"},           {vove::Val(2500000000LL), "$2.5B"},  {vove::Val(" 42 "), "$42"},
      {vove::Val("1_000"), "$1,000"},        {vove::Val("1e6"), "$1M"},           {vove::Val("-1500"), "$-1,500"},
      {vove::Val(12.3), "$12.30"},           {vove::Val("2.675"), "$2.68"},       {vove::Val(2675000), "$2.67M"},
  };
  for (const auto& [v, t] : money_cases) EXPECT_EQ(money(v).s, t) << t;
  EXPECT_TRUE(money(vove::Val()).is_none());
}

TEST(CoachUnits, GradingSplitAndInvites) {
  // Meets all five checks, which are worth 20 points each. The weak answer below is built to trip
  // two of them by name.
  const vove::Val strong = grade(
      "We grow 20% a month with 400 paying owners. Rover and Wag lose walkers to us because we pay them weekly. "
      "Our churn is 3% and falling.");
  EXPECT_EQ(vove::dumps(vove::get(strong, "score")), "100");
  const vove::Val weak = grade("Maybe we will disrupt the market, I think.");
  const vove::Val checks = vove::get(weak, "checks");
  // The checks come in a fixed order: length, number, hedging, specifics, first sentence. Index 2
  // is hedging, and its note lists the phrases in lower case and not in the order they were said.
  EXPECT_EQ(vove::S((*checks.l)[2], "note"), "hedging: i think, maybe. Say it straight");
  // A buzzword takes over the note of the specifics check, in place of the count of specifics it
  // shows otherwise.
  EXPECT_EQ(vove::S((*checks.l)[3], "note"), "buzzwords: disrupt");
  try {
    // An answer of nothing but white space counts as no answer and is refused before any scoring.
    grade(" \t\n");
    ADD_FAILURE();
  } catch (const CoachError& e) {
    EXPECT_EQ(std::string(e.what()), "grade needs an answer: --answer \"...\" or --file FILE");
  }
  // Seven parts, one for each line of the agenda. At 60 minutes the shares are exact: 10, 15, 20,
  // 20, 20, 10 and 5 percent. Shorter calls do not divide evenly, so whole minutes have to be
  // shifted between parts. The row for 20 is the one behind the agenda case further down: 2, 3, 4,
  // 4, 4, 2, 1 gives the marks 0-2, 2-5, 5-9 and so on to 20.
  const std::vector<std::pair<int64_t, std::vector<int64_t>>> splits = {
      {10, {1, 1, 2, 2, 2, 1, 1}}, {12, {1, 2, 2, 2, 2, 1, 2}}, {20, {2, 3, 4, 4, 4, 2, 1}},
      {27, {3, 4, 6, 5, 5, 3, 1}}, {30, {3, 5, 6, 6, 6, 3, 1}}, {60, {6, 9, 12, 12, 12, 6, 3}},
  };
  for (const auto& [total, want] : splits) EXPECT_EQ(split_minutes(total), want) << total;
  // Covers the whole range that --minutes accepts. If the parts did not add up to the total, the
  // agenda would end before or after the call does.
  for (int64_t total = 10; total <= 60; ++total) {
    int64_t sum = 0;
    for (int64_t m : split_minutes(total)) sum += m;
    EXPECT_EQ(sum, total);
  }
  EXPECT_THROW(split_minutes(9), CoachError);
  zt::TempDir dir;
  // A time ending in Z is UTC and is shown in US Eastern time. The March pair sits on either side
  // of the start of daylight saving, where 1:59 is followed by 3:00; the November pair on either
  // side of its end, where 1:59 is followed by 1:00. The January one falls back into the previous
  // year. A time with a TZID keeps its clock and names the zone, and one with neither is shown
  // without a zone.
  const std::vector<std::pair<std::string, std::string>> invites = {
      {"DTSTART:20240305T193000Z", "Tue Mar 5 2024, 2:30 PM ET"},
      {"DTSTART:20240310T065900Z", "Sun Mar 10 2024, 1:59 AM ET"},
      {"DTSTART:20240310T070000Z", "Sun Mar 10 2024, 3:00 AM ET"},
      {"DTSTART:20241103T055900Z", "Sun Nov 3 2024, 1:59 AM ET"},
      {"DTSTART:20241103T060000Z", "Sun Nov 3 2024, 1:00 AM ET"},
      {"DTSTART:20250101T003000Z", "Tue Dec 31 2024, 7:30 PM ET"},
      {"DTSTART;TZID=Europe/Berlin:20240612T090000", "Wed Jun 12 2024, 9:00 AM (Europe/Berlin)"},
      {"DTSTART:20240612T0000", "Wed Jun 12 2024, 12:00 AM"},
  };
  for (const auto& [line, when] : invites) {
    // Lines end in CRLF here, as iCalendar files have them; the cases further down use a bare LF,
    // and the reader must take both.
    zt::write_file(dir.file("x.ics"), "BEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\n");
    EXPECT_EQ(vove::S(read_call(dir.file("x.ics")), "when"), when) << line;
  }
  // The link in the description is folded: a line break followed by a space joins back without
  // either. The backslash before the comma is iCalendar's escape, and the comma does not belong to
  // the link. Of the three links only the description's is expected. With no DTSTART the result
  // has no "when" at all, not an empty one.
  zt::write_file(dir.file("x.ics"),
                 "SUMMARY:https://no.example\nDESCRIPTION:join https://meet.exa\n mple.com/a\\, ok\nLOCATION:https://b\n");
  EXPECT_EQ(vove::dumps(read_call(dir.file("x.ics"))), "{\"link\": \"https://meet.example.com/a\"}");
  // A missing file gives none, so a caller can go on without an invite; a bad date in a file that
  // exists throws, as the next case shows.
  EXPECT_TRUE(read_call(dir.file("none.ics")).is_none());
  // 2023 is not a leap year, so 29 February has the right shape but is no date. The error is the
  // general PyErr with Python's wording.
  zt::write_file(dir.file("x.ics"), "DTSTART:20230229T1000\n");
  try {
    read_call(dir.file("x.ics"));
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()), "day is out of range for month");
  }
}

// A small bank built around the ways a question can be sorted. m3, t2, x1 and x2 name no field and
// are plain. m4 names som_share, which the seed files do not supply, so it never appears. Team has
// no tailored question, x1 has a null "tests", and only m1 carries a hint. The order of questions
// matters, because an unseeded drill follows it.
const std::string BANK = R"({"categories": ["market", "traction", "team"],
 "questions": [
  {"id": "m1", "category": "market", "q": "Why is {startup} worth {tam}?", "tests": "market", "strong": "a bottom-up number", "hint": "SAM {sam}"},
  {"id": "m2", "category": "market", "q": "Who else sells to {customers}?", "tests": "competition", "strong": "names"},
  {"id": "m3", "category": "market", "q": "How big can this get?", "tests": "ambition", "strong": "a path"},
  {"id": "m4", "category": "market", "q": "What is {som_share} of SAM?", "tests": "focus", "strong": "a plan"},
  {"id": "t1", "category": "traction", "q": "What does {c1_name} get wrong?", "tests": "insight", "strong": "evidence"},
  {"id": "t2", "category": "traction", "q": "What is your take rate?", "tests": "model", "strong": "a number"},
  {"id": "t3", "category": "traction", "q": "Why {take_rate}?", "tests": "pricing", "strong": "a test"},
  {"id": "t4", "category": "traction", "q": "Who are your {customers}?", "tests": "focus", "strong": "a segment"},
  {"id": "x1", "category": "team", "q": "Why you?", "tests": null, "strong": "founder fit"},
  {"id": "x2", "category": "team", "q": "Who builds it?", "tests": "team", "strong": "names"}
 ]})";

// Paths are relative to the test's folder, and the bank is written there along with the seed. The
// raise "1,5" is not a number and must be shown as typed. Wag is listed second but has more
// ratings, so it ranks as the first competitor. No customers are given, which brings in "users".
// The investor list uses the delimiter J because text such as (+2)" contains the two characters
// that would end a plain raw string.
const std::vector<std::pair<std::string, std::string>> SEED_FILES = {
    {"skill/questions.json", BANK},
    {"seed/config.json",
     R"({"startup": {"name": "Zaruzur", "raise": "1,5", "instrument": "SAFE", "one_liner": "Dog walks on demand"}})"},
    {"seed/competitors.json",
     R"({"apps": [{"name": "Rover", "ratings": 500, "weak_point": "no-shows", "weak_point_count": 3, "low_reviews": 10},
                   {"name": "Wag", "ratings": 9000, "weak_point": "price", "weak_point_count": 2, "low_reviews": 5}]})"},
    {"seed/model.json", R"({"unit_economics": {"take_rate_pct": 20}, "summary": {"use_of_funds": {"a": 1, "b": 2}}})"},
    {"seed/market.json", R"({"tam": 852000000, "sam": 26000000})"},
    {"seed/investors.json",
     R"J({"investors": [{"id": "jane-doe", "name": "Jane Doe", "firm": "Acme VC", "role": "Partner",
                        "reasons": ["stage fit (+2)", "sector (+0)", "geo (+1)"]},
                       {"id": "../../evil", "name": "Eve"}]})J"},
    {"seed/pipeline.json", R"({"investors": [{"id": "jane-doe", "status": "booked"}]})"},
};

// The script seeds one generator per category with "42:" and the category name, and shuffles the
// tailored list before the plain one. That order counts, as both shuffles draw from the same
// generator. It then goes round the categories taking one unused question from each until the
// tailored ones run out, and does the same with the plain ones. Team has nothing tailored, so its
// two questions come last.
TEST(CoachTool, DrillOrderMatchesPythonsRandom) {
  zt::TempDir work;
  for (const auto& [path, text] : SEED_FILES) zt::write_file(work.file(path), text);
  // The tailored and plain questions of each category, as the tool sees them
  // with this seed folder, shuffled by python3's random with the tool's seeds.
  const zt::CmdResult oracle = zt::run({"python3", "-c", R"(
import random
order = {"market": (["m1", "m2"], ["m3"]), "traction": (["t1", "t3", "t4"], ["t2"]), "team": ([], ["x1", "x2"])}
lists = []
for cat, (t, p) in order.items():
    r = random.Random("42:" + cat); r.shuffle(t); r.shuffle(p); lists.append((t, p))
chosen = []
for kind in (0, 1):
    while True:
        took = False
        for l in lists:
            for q in l[kind]:
                if q not in chosen:
                    chosen.append(q); took = True; break
        if not took: break
print(" ".join(chosen))
)"});
  // Without the oracle's list there is nothing to compare with, so a failing python3 ends the test
  // here.
  ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
  zt::CmdOptions opt;
  opt.cwd = work.path;
  opt.env = {{"ZOLVA_SKILL_DIR", work.file("skill")}};
  // The seed must be the 42 used in the script. Fifty is more than the nine usable questions, so
  // the complete order is compared.
  const zt::CmdResult r = zt::run_tool({"veve-rizuv/coach", "drill", "--n", "50", "--seed", "42", "--json"}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const vove::Val doc = vove::loads(r.out);
  const vove::Val questions = vove::get(doc, "questions");
  std::string ids;
  // Joined by single spaces to match the line that the script prints; its newline is added in the
  // comparison.
  for (const vove::Val& q : *questions.l) ids += (ids.empty() ? "" : " ") + vove::S(q, "id");
  EXPECT_EQ(ids + "\n", oracle.out);
}

// Exit code 2 goes with a command that cannot be carried out as given: no subcommand, a value out
// of range, an unknown category or question, an id that cannot be a file name. Code 1 goes with an
// investor who is not in the list and with an answer that scores too low.
TEST(CoachTool, Commands) {
  zt::TempDir work;
  zt::CmdOptions base;
  // Uses the small bank written into the work folder, not the shipped one, so these texts do not
  // change when the real questions do.
  base.env = {{"ZOLVA_SKILL_DIR", work.file("skill")}};
  // Only the first case lists these files. The later ones read them from the same work folder, so
  // that case has to stay in front.
  std::vector<std::pair<std::string, std::string>> files = SEED_FILES;
  const std::string tool = "veve-rizuv/coach";
  // The unseeded drill takes m1 and t1, finds nothing tailored in team, and returns to market for
  // m2. "JANE DOE" shows that a name matches in any case. In the agenda, the reason marked (+0) is
  // dropped and the others are kept, competitors come in order of ratings, and the biggest use of
  // funds is b, with 2 against 1. "Maybe." earns 20 points for its short first sentence alone.
  zt::run_cli_cases(
      {
          {.name = "no subcommand", .args = {tool}, .files = files, .out = contains("usage: coach.py [-h]"),
           .exit_code = 2},
          {.name = "count out of range", .args = {tool, "drill", "--n", "51"},
           .err = exact("coach.py: --n is 1 to 50\n"), .exit_code = 2},
          {.name = "a drill for an investor, written",
           .args = {tool, "drill", "--n", "3", "--investor", "JANE DOE", "--write"},
           .out = exact("Pitch drill for Jane Doe (Acme VC): 3 questions, 3 tailored to your numbers\n"
                        " 1. [market] Why is Zaruzur worth $852M?\n"
                        "    They are checking: market. Strong: a bottom-up number.\n"
                        "    Your numbers: SAM $26M\n"
                        " 2. [traction] What does Wag get wrong?\n"
                        "    They are checking: insight. Strong: evidence.\n"
                        " 3. [market] Who else sells to users?\n"
                        "    They are checking: competition. Strong: names.\n"
                        "Answer out loud in under 60 seconds, then: coach.py grade --answer \"...\" --question ID\n"
                        "Wrote seed/coach/drill.md.\n"),
           .files_after = {{"seed/coach/drill.md",
                            exact("# Pitch drill\n\n1. **Why is Zaruzur worth $852M?** (market)\n   - Checking: market\n"
                                  "   - Strong: a bottom-up number\n   - Your numbers: SAM $26M\n"
                                  "2. **What does Wag get wrong?** (traction)\n   - Checking: insight\n"
                                  "   - Strong: evidence\n3. **Who else sells to users?** (market)\n"
                                  "   - Checking: competition\n   - Strong: names\n")}}},
          {.name = "an unknown category", .args = {tool, "drill", "--category", "x"},
           .err = exact("coach.py: --category is one of: market, traction, team\n"), .exit_code = 2},
          {.name = "an unknown investor", .args = {tool, "drill", "--investor", "bob"},
           .err = exact("coach.py: no investor 'bob' in seed/investors.json\n"), .exit_code = 1},
          {.name = "grade with a question",
           .args = {tool, "grade", "--answer", "Maybe.", "--question", "m2"},
           .out = exact("Question m2: Who else sells to {customers}?\n  A strong answer has: names.\nScore 20/100\n"
                        "  [ ] length        1 words: too thin, give the reason and one number\n"
                        "  [ ] a number      no number: add the one that proves it\n"
                        "  [ ] no hedging    hedging: maybe. Say it straight\n"
                        "  [ ] specific      only 0 specifics: name the customer, the competitor, the number\n"
                        "  [x] answer first  the first sentence is 1 words\n"
                        "Fix the unchecked lines and try again.\n"),
           .exit_code = 1},
          {.name = "grade an unknown question", .args = {tool, "grade", "--answer", "x", "--question", "zz"},
           .err = exact("coach.py: no question 'zz' in the bank\n"), .exit_code = 2},
          {.name = "an agenda, booked, with a raise that keeps its text",
           .args = {tool, "agenda", "--investor", "jane-doe", "--minutes", "20"},
           .out = exact("First call: Jane Doe, Partner, Acme VC (20 minutes)\n"
                        "Why them: stage fit (+2); geo (+1)\n"
                        "   0-2  min  Hello and why them Thank them. Say why them. Ask what they are looking at right "
                        "now.\n"
                        "   2-5  min  The problem        Wag: 2 of 5 recent 1-2 star reviews mention price. Rover: 3 of "
                        "10 recent 1-2 star reviews mention no-shows.\n"
                        "   5-9  min  The product        Zaruzur: Dog walks on demand. Show it, do not describe it.\n"
                        "   9-13 min  Market and model   TAM $852M, SAM $26M; 20% take rate\n"
                        "  13-17 min  Their questions    Let them ask. Be ready for: Why is Zaruzur worth $852M? / What "
                        "does Wag get wrong? / Who else sells to users?\n"
                        "  17-19 min  The ask            1,5 SAFE; the biggest use: b ($2). Ask who else they would "
                        "want in the round.\n"
                        "  19-20 min  Next step          Ask for the next step and a date: a partner meeting, then the "
                        "deck and the data room.\n"
                        "Before: coach.py drill --investor jane-doe, answered out loud. After: log it in /reda-dezede "
                        "and follow up within 24 hours.\n")},
          // An id from the investor list names the agenda file: one that
          // climbs out of the seed folder is refused before anything is written.
          {.name = "an id that cannot name a file", .args = {tool, "agenda", "--investor", "Eve", "--write"},
           .err = exact("coach.py: investor id '../../evil' cannot name a file\n"), .exit_code = 2,
           .files_after = {{"seed/evil.md", zt::absent()}, {"evil.md", zt::absent()}}},
          {.name = "minutes out of range", .args = {tool, "agenda", "--investor", "jane-doe", "--minutes", "1000"},
           .err = exact("coach.py: --minutes is 10 to 60\n"), .exit_code = 2},
      },
      work.path, base);
}

}  // namespace
