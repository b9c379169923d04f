// The hook scorers through the real binary: the master scorer (report, ranking,
// library listing, JSON and its refusals), the reel scorer and the X scorer,
// on the hooks whose scores the checks fix by hand.
#include <gtest/gtest.h>

#include "content_util.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_master/content.h"

namespace {

using content_test::with_skill;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Both the master and the reel scorer must print this block byte for byte, so a change to either
// layout breaks two tests. The raw string opens with a newline, which is the blank line before the
// title, and ends right after the score line, so each test appends its own tail: formula and
// payoff for the master, a single newline for the reel. The bars are 24 cells wide and rounded:
// 70.0 gives 16.8, so 17 hashes, and 84.4 gives 20.3, so 20.
const char* const LOSING_REPORT = R"(
HOOK SCORE
==============================================================
  "You are losing $400 a month on rent"

  LENGTH        ######################## 100.0
                8 words, 35 chars, ~2.9s spoken (want 5-12 words)
  SPECIFICITY   ######################## 100.0
                2 concrete marker(s): $400, rent
  STAKES        ######################## 100.0
                2 tension marker(s): losing, a price
  FRONTLOAD     #################.......  70.0
                payload at word 3; weak opener "yo"
  ADDRESS       ######################## 100.0
                speaks to the viewer
--------------------------------------------------------------
  HOOK SCORE    ####################....  84.4   STRONG
)";

// The exit status carries the result as well as the text: a run with a STRONG hook ends with 0
// even if that hook is not first in the input, a run with only WEAK hooks ends with 1, and a run
// with nothing to score or no readable input ends with 2. A case that gives no exit_code expects
// 0.
TEST(Hookscore, MasterScorer) {
  // Only the usage line of the help is pinned, through contains, so the option descriptions may
  // change freely. The case that uses it also requires an empty stdout, because a caller piping
  // the output must not receive help text as a result.
  const std::string usage = "usage: hookscore [-h] [--hook HOOK] [--json] [--list] [input]\n";
  // Payoff words are counted from 1: $400 is word 4 of its hook and LEADS, while 500 is word 10,
  // beyond the first 8, and is LATE. In a file, lines are stripped before the comment test, so an
  // indented "# b" is dropped too, and a file left with no lines is the same refusal as a blank
  // --hook. Two precedence rules are fixed here: --list ignores a --hook given with it, and --hook
  // keeps a missing input file from being an error.
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "one hook, formula and payoff",
       .args = {"master-virality/hookscore", "--hook", "You are losing $400 a month on rent"},
       .out = exact(std::string(LOSING_REPORT) +
                    "  FORMULA       Money loss  (2 patterns matched)\n"
                    "  PAYOFF        LEADS    money ($400) at word 4\n\n")},
      {.name = "late payoff and no formula",
       .args = {"master-virality/hookscore", "--hook", "We spent the whole weekend trying to fix a 500 error"},
       .out = contains("  HOOK SCORE    ###########.............  44.6   WEAK\n"
                       "  FORMULA       Unclassified  (no formula matched; that is usually a summary, not a hook)\n"
                       "  PAYOFF        LATE     a number (500) at word 10. Move it into the first 8 words\n\n"
                       "  Weakest property: STAKES. Fix that one and re-run.\n\n"),
       .exit_code = 1},
      {.name = "file with comments ranks in score order",
       .args = {"master-virality/hookscore", "h.txt"},
       .files = {{"h.txt", "# comment\n\n   I quit my job to film reels   \nStop scrolling, this changes everything\n"}},
       .out = exact("\nHOOK RANKING\n" + std::string(78, '=') +
                    "\n->  48.6 WEAK    I quit my job to film reels\n"
                    "        Confession \xc2\xb7 payoff MISSING \xc2\xb7 weakest SPECIFICITY (15)\n"
                    "    36.0 WEAK    Stop scrolling, this changes everything\n"
                    "        Command \xc2\xb7 payoff MISSING \xc2\xb7 weakest SPECIFICITY (15)\n"
                    "        dealbreaker: Opens with \"stop scrolling\". Asking for attention proves you have not "
                    "earned it.\n\n"
                    "Shoot the top one. If the top one is under 50, none of these is the hook yet.\n\n"),
       .exit_code = 1},
      {.name = "a strong hook anywhere in the ranking exits 0",
       .args = {"master-virality/hookscore", "-"},
       .stdin_data = "Stop scrolling now\nYou are losing $400 a month on rent\n",
       .out = contains("->  84.4 STRONG  You are losing $400 a month on rent\n")},
      {.name = "json of one hook is an object with raw UTF-8",
       .args = {"master-virality/hookscore", "--hook", "Caf\xc3\xa9 owners lose $9k", "--json"},
       .out = contains("{\n  \"hook\": \"Caf\xc3\xa9 owners lose $9k\",\n  \"checks\": {\n    \"LENGTH\": {\n"),
       .exit_code = 1},
      {.name = "library listing",
       .args = {"master-virality/hookscore", "--list", "--hook", "ignored"},
       .out = exact("\n26 HOOK FORMULAS  (P = payoff-first)\n" + std::string(78, '=') +
                    "\n  P Money loss             You lose $X                  swipe 12\n"
                    "     You are losing $400 a month\n"
                    "    Confession             I quit X                     swipe 3\n"
                    "     I quit my job to film reels\n"
                    "    Command                Stop X                       swipe 7\n"
                    "     Stop buying coffee\n\n")},
      {.name = "library as escaped JSON",
       .args = {"master-virality/hookscore", "--list", "--json"},
       .out = contains("[\n {\n  \"id\": \"loss\",\n  \"name\": \"Money loss\",\n  \"match\": [\n   \"\\\\blos(e|ing|t)\\\\b\",")},
      {.name = "blank hook", .args = {"master-virality/hookscore", "--hook", "   "}, .err = exact("nothing to score\n"),
       .exit_code = 2},
      {.name = "only comments",
       .args = {"master-virality/hookscore", "c.txt"},
       .files = {{"c.txt", "# a\n\n   # b\n"}},
       .out = exact(""),
       .err = exact("nothing to score\n"),
       .exit_code = 2},
      {.name = "no input prints help on stderr",
       .args = {"master-virality/hookscore"},
       .out = exact(""),
       .err = contains(usage),
       .exit_code = 2},
      {.name = "missing file", .args = {"master-virality/hookscore", "nope.txt"},
       .err = exact("no such file: nope.txt\n"), .exit_code = 2},
      {.name = "a hook wins over a missing file",
       .args = {"master-virality/hookscore", "nope.txt", "--hook", "You are losing $400 a month on rent"},
       .out = contains("84.4   STRONG")},
  }));
}

// The payoff is read from the JSON form, where kind, token, word and status are separate fields,
// so these rows do not depend on the wording of the text report.
TEST(Hookscore, Payoffs) {
  // A figure followed by a currency word is one money token, so "10,000 dollars" is reported whole
  // at word 1, while "50%" and the spelled-out "nine" are plain numbers. In the first row the 2 is
  // word 3 and $5k is word 6, hence token $5k with word 3. The exit code follows the overall
  // result, not the payoff: all four rows lead, yet three of them exit with 1.
  struct Payoff {
    std::string hook, kind, token;
    int word, exit_code;
  };
  // The money match names kind and token even behind an earlier figure, while
  // the word is the earlier match's.
  const std::vector<Payoff> payoffs = {{"I lost 2 clients and $5k", "money", "$5k", 3, 0},
                                       {"It took nine years", "number", "nine", 3, 1},
                                       {"10,000 dollars later", "money", "10,000 dollars", 1, 1},
                                       {"Get 50% off now", "number", "50%", 2, 1}};
  // Filled in a loop because the rows differ only in data; the hook text doubles as the case name,
  // so a failure shows which row broke.
  std::vector<CliCase> cases;
  // The expected fragment has LEADS written into it, so a row can only hold a hook whose payoff
  // falls early enough; a late one would need a status column. The designated initializers have to
  // follow the declaration order of CliCase, or the code does not compile.
  for (const Payoff& p : payoffs)
    cases.push_back({.name = p.hook,
                     .args = {"master-virality/hookscore", "--json", "--hook", p.hook},
                     .out = contains("  \"payoff\": {\n    \"kind\": \"" + p.kind + "\",\n    \"token\": \"" + p.token +
                                     "\",\n    \"word\": " + std::to_string(p.word) + ",\n    \"status\": \"LEADS\"\n"),
                     .exit_code = p.exit_code});
  // The library has to be added here, since the master scorer stops with an OSError when it finds
  // none, even for a --json run.
  zt::run_cli_cases(with_skill(cases));
}

// These cases deliberately skip with_skill, so the library is whatever each case writes to
// tools/hook-formulas.json, or nothing at all. Library faults exit with 1 and name the command in
// front of the error, which keeps them apart from the usage refusals that exit with 2.
TEST(Hookscore, MasterScorerLibraryFaults) {
  // The listing compiles the patterns although it only prints them, so one bad pattern fails it.
  // An entry without "match" is not taken as an empty list: the absent value is iterated as None
  // and raises.
  zt::run_cli_cases(std::vector<CliCase>{
      {.name = "no library",
       .args = {"master-virality/hookscore", "--hook", "x y z"},
       .err = exact("master-virality/hookscore: OSError: [Errno 2] No such file or directory: "
                    "'tools/hook-formulas.json'\n"),
       .exit_code = 1},
      {.name = "a pattern that does not compile fails the listing",
       .args = {"master-virality/hookscore", "--list"},
       .files = {{"tools/hook-formulas.json", R"({"hooks": [{"name": "x", "match": ["(open"]}]})"}},
       .err = contains("re.error"),
       .exit_code = 1},
      {.name = "a formula without patterns",
       .args = {"master-virality/hookscore", "--list"},
       .files = {{"tools/hook-formulas.json", R"({"hooks": [{"name": "x"}]})"}},
       .err = exact("master-virality/hookscore: TypeError: 'NoneType' object is not iterable\n"),
       .exit_code = 1},
  });
}

// The reel scorer runs without with_skill because its report needs no formula library; that is
// also why its output stops after the score line and its ranking names only the weakest check.
TEST(Hookscore, ReelScorer) {
  // Ranking and JSON order the same hooks differently. The text ranking sorts by score, so the
  // second input line (77.8) is printed above the first (46.2), while the JSON list leaves the
  // 46.2 hook in front. Carriage returns and outer spaces are stripped before scoring, and lines
  // that become empty are dropped. One undecodable byte fails the whole file, even though its
  // first line is valid.
  zt::run_cli_cases(std::vector<CliCase>{
      {.name = "one hook",
       .args = {"ig-reel/hookscore", "--hook", "You are losing $400 a month on rent"},
       .out = exact(std::string(LOSING_REPORT) + "\n")},
      {.name = "ranking of stripped lines with the weakest check",
       .args = {"ig-reel/hookscore"},
       .stdin_data = "Stop buying coffee\r\n\r\n   \n  What would you do with $10k?  \n",
       .out = exact("\nHOOK RANKING\n" + std::string(78, '=') +
                    "\n->  77.8 STRONG  What would you do with $10k?\n"
                    "        weakest: STAKES (70)\n"
                    "    46.2 WEAK    Stop buying coffee\n"
                    "        weakest: SPECIFICITY (15)\n\n"
                    "Shoot the top one. If the top one is under 50, none of these are the hook.\n\n")},
      {.name = "json list keeps input order and exits 0",
       .args = {"ig-reel/hookscore", "--json", "h.txt"},
       .files = {{"h.txt", "Stop buying coffee\nWhat would you do with $10k?\n"}},
       .out = contains("[\n  {\n    \"hook\": \"Stop buying coffee\",")},
      {.name = "nothing to score", .args = {"ig-reel/hookscore", "-"}, .stdin_data = " \n\n",
       .out = exact(""), .err = exact("nothing to score\n"), .exit_code = 2},
      {.name = "invalid UTF-8 in a file",
       .args = {"ig-reel/hookscore", "bad.txt"},
       .files = {{"bad.txt", "ok\n\xff\n"}},
       .err = contains("ig-reel/hookscore: UnicodeDecodeError: "),
       .exit_code = 1},
  });
}

// The X scorer looks for its library beside the skill directory: ZOLVA_SKILL_DIR names s/x, but
// the file sits in the sibling s/x-post. The .keep entry is there so that s/x itself exists.
// Unlike the master scorer, it accepts a missing library and still scores, but a malformed one
// stops it before --help is handled.
TEST(Hookscore, XScorer) {
  // The total is not the plain mean of the checks: 100, 75, 20, 100 and 75 average 74, while 52.4
  // is expected, so a change to one check has to be recomputed through the real scoring. An OK
  // verdict still exits with 1 in the text report. Only the first non-blank line of --hook is
  // scored, which is why the count is 5 words and 27 chars and "second line" appears nowhere. The
  // 61-letter hook is one code point over the ranking's limit.
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "first non-blank line, formula from the library",
       .args = {"x-post/hookscore", "--hook", "\n  5 things I learned shipping\nsecond line"},
       .out = exact("\nHOOK SCORE\n" + std::string(62, '=') +
                    "\n  \"5 things I learned shipping\"\n"
                    "  formula: #2 Number list\n"
                    "  LENGTH        ######################## 100.0\n"
                    "                5 words, 27 chars (want 4-14 words, under 110 chars)\n"
                    "  SPECIFICITY   ##################......  75.0\n"
                    "                1 concrete marker(s): 5\n"
                    "  STAKES        #####...................  20.0\n"
                    "                0 tension marker(s) - nothing is at stake in this line\n"
                    "  FRONTLOAD     ######################## 100.0\n"
                    "                payload at word 1\n"
                    "  ADDRESS       ##################......  75.0\n"
                    "                first person, no reader named\n" +
                    std::string(62, '-') +
                    "\n  HOOK SCORE    #############...........  52.4   OK\n\n"
                    "  Weakest property: STAKES. Fix that one and re-run.\n\n"),
       .exit_code = 1},
      {.name = "dealbreakers of the X rules",
       .args = {"x-post/hookscore", "--hook", "Thread: 1/12 see acme.com #growth"},
       .out = contains("  DEALBREAKER  Opens on the word \"thread\"."),
       .exit_code = 1},
      {.name = "payload json",
       .args = {"x-post/hookscore", "--json", "--hook", "I quit my job"},
       .out = contains("  \"hook\": \"I quit my job\",\n  \"formula_id\": 1,\n  \"formula\": \"Confession\",\n"),
       .exit_code = 0},
      {.name = "ranking cuts hooks over 60 code points",
       .args = {"x-post/hookscore", "-"},
       .stdin_data = std::string(61, 'a') + "\nWhat would you pay for this?\n",
       .out = contains("        #3 Question  \xc2\xb7  weakest: "),
       .exit_code = 1},
  }));
  // Without a library every hook is unclassified, and the report says so.
  zt::run_cli_cases({{.name = "no library", .args = {"x-post/hookscore", "--hook", "I quit"},
                      .out = contains("  formula: unclassified\n"), .exit_code = 1}});
  // A library entry whose pattern is not text fails before the arguments are read.
  zt::run_cli_cases({{.name = "bad library fails even help",
                      .args = {"x-post/hookscore", "--help"},
                      .files = {{"s/x/.keep", ""}, {"s/x-post/hook-formulas.json", R"({"hooks": [{"id": 1, "name": "n", "match": 5}]})"}},
                      .err = exact("x-post/hookscore: TypeError: first argument must be string or compiled pattern\n"),
                      .exit_code = 1,
                      .env = {{"ZOLVA_SKILL_DIR", "s/x"}}}});
}

// The checks on the hooks whose results are fixed by hand.
TEST(Hookscore, ChecksAndRuns) {
  using namespace vevazizov::master_hookscore;
  // A check yields a score together with the detail text the report prints under its bar, and both
  // are compared here. Empty text must give zeros, not a failure.
  EXPECT_EQ(check_length(""), Check(0, "0 words, 0 chars, ~0.0s spoken (want 5-12 words)"));
  // Repeats count once: each name occurs twice, yet the result is 2 markers.
  EXPECT_EQ(check_specificity(" Voz Vadu and Voz Vadu"), Check(100, "2 concrete marker(s): Vadu, Voz"));
  // A capitalised first word is not taken as a payload, since any sentence may start with a
  // capital, so the count lands on word 2.
  EXPECT_EQ(check_frontload("Voz Vadu and Voz Vadu"), Check(100, "payload at word 2"));
  // The same rule leaves nothing here: the only capitalised word is the first, and a line without
  // a payload word gets 30, not 0.
  EXPECT_EQ(check_frontload("Paris changed my life"), Check(30, "no payload word anywhere in the line"));
  // The missing payload alone would give 30; the weak opener brings it down to 0. The detail
  // quotes the matched opener "um", not the whole word "Ummm".
  EXPECT_EQ(check_frontload("Ummm so basically here is what happened"),
            Check(0, "no payload word anywhere in the line; weak opener \"um\""));
  // The comma belongs to the figure, so 1,000 is one marker and dollars the second, although the
  // joined list looks like three items.
  EXPECT_EQ(check_specificity("twenty-five ways to save 1,000 dollars"),
            Check(100, "2 concrete marker(s): 1,000, dollars"));
  // An imperative opener scores just below a line that speaks to the viewer directly, 90 against
  // 100. The opener is reported in lower case with its apostrophe kept.
  EXPECT_EQ(check_address("Don't buy this"), Check(90, "imperative opener (\"don't\")"));
  // 61 letters plus 8 more characters make 69 chars. Five words are inside the wanted range and
  // the score is still 88, so meeting the word range does not by itself earn 100.
  EXPECT_EQ(check_length(std::string(61, 'a') + " b c d e"), Check(88, "5 words, 69 chars, ~1.8s spoken (want 5-12 words)"));
  // Only the number of dealbreakers is pinned, so their wording can change, but a new rule that
  // matches this line will fail the test.
  EXPECT_EQ(dealbreakers("Three mistakes that cost me 10,000 dollars in 2023 #money \xf0\x9f\x94\xa5").size(), 2u);
  // The command line refuses blank input before scoring, but run itself has to accept an empty
  // string and return a complete result.
  const vevazizov::ig_hook::Run r = vevazizov::ig_hook::run("");
  EXPECT_EQ(r.verdict, "WEAK");
  // EXPECT_DOUBLE_EQ allows only a few units in the last place, so a value such as 8.41 would
  // fail. The total stays above 0 although the length check gives 0, because other checks still
  // contribute.
  EXPECT_DOUBLE_EQ(r.score, 8.4);
  EXPECT_EQ(vevazizov::ig_hook::weakest(r), "LENGTH");
  // The X rules judge the same empty text differently, 15.0 with FRONTLOAD weakest against 8.4
  // with LENGTH, so the run and weakest functions of the two namespaces are not interchangeable.
  const vevazizov::x_hook::Run x = vevazizov::x_hook::run("");
  EXPECT_DOUBLE_EQ(x.score, 15.0);
  EXPECT_EQ(vevazizov::x_hook::weakest(x), "FRONTLOAD");
}

}  // namespace

namespace {

// This scorer's exit status does not follow the verdict: the empty hook is WEAK at 9 and still
// exits with 0. Failures use 1 for no hook source or a raised error and 2 for a hooks file that is
// missing.
TEST(Hookscore, YouTubeScorer) {
  // The path must lie under the directory named in env below, because the scorer looks for
  // hook-formulas.json directly inside it.
  const std::vector<std::pair<std::string, std::string>> lib = {{"skill/yt-script/hook-formulas.json",
                                                                 content_test::VIDEO_LIBRARY}};
  const std::vector<std::pair<std::string, std::string>> env = {{"ZOLVA_SKILL_DIR", "skill/yt-script"}};
  // Takes the case by value, so the copy can be changed and returned without touching the
  // caller's. The captures are references, which is fine because the lambda is only used while lib
  // and env are in scope.
  auto with_lib = [&](CliCase c) {
    // Inserted in front, so the case's own files are kept and follow the library.
    c.files.insert(c.files.begin(), lib.begin(), lib.end());
    // This replaces the whole environment list; a case that sets its own env would lose it here.
    c.env = env;
    return c;
  };
  // These bars hold one hash per full ten points and are cut, not rounded: 56 gives 5, 89 gives 8,
  // and 8 gives none, which leaves trailing spaces in the expected text. The rule under a hook is
  // as long as the hook, 60 and 47 dashes here. A lone --json counts as no arguments and shows the
  // help. In "--hook --json" the flag is not taken as the hook's text, so --hook is left without a
  // value and raises.
  zt::run_cli_cases({
      with_lib({.name = "ranked file with a winner",
                .args = {"yt-script/hookscore", "h.txt"},
                .files = {{"h.txt", "This is basically the most amazing video today.\n\n"
                                    "  Why do you lose 3 hours a day editing videos you never post?\n"}},
                .out = exact("\n  Why do you lose 3 hours a day editing videos you never post?\n  " + std::string(60, '-') +
                             "\n    SPECIFICITY   56  #####\n    ADDRESS       96  #########\n"
                             "    STAKES        88  ########\n    CURIOSITY     59  #####\n"
                             "    BREVITY      100  ##########\n    VERDICT       70  WORKABLE\n"
                             "    formula      Money loss  (1 pattern matched)\n"
                             "    weakest      SPECIFICITY - swap one adjective for a number, a name or a date\n"
                             "\n  This is basically the most amazing video today.\n  " + std::string(47, '-') +
                             "\n    SPECIFICITY    8  \n    ADDRESS       26  ##\n    STAKES        22  ##\n"
                             "    CURIOSITY     24  ##\n    BREVITY       89  ########\n    VERDICT       23  WEAK\n"
                             "    formula      Unclassified  (no formula matched - that is usually a summary, not a hook)\n"
                             "    weakest      SPECIFICITY - swap one adjective for a number, a name or a date\n"
                             "\n  winner: Why do you lose 3 hours a day editing videos you never post?  (70, WORKABLE)\n\n")}),
      with_lib({.name = "json escapes non-ASCII",
                .args = {"yt-script/hookscore", "--hook", "I think You should Watch This \xe2\x80\x9cnow\xe2\x80\x9d", "--json"},
                .out = contains("  \"hook\": \"I think You should Watch This \\u201cnow\\u201d\",\n  \"properties\": {\n"
                                "   \"SPECIFICITY\": 52,\n   \"ADDRESS\": 76,")}),
      with_lib({.name = "an empty hook", .args = {"yt-script/hookscore", "--hook", ""},
                .out = contains("    VERDICT        9  WEAK\n")}),
      with_lib({.name = "a blank file as json", .args = {"yt-script/hookscore", "--json", "b.txt"},
                .files = {{"b.txt", "  \n\n"}}, .out = exact("[]\n")}),
      with_lib({.name = "no arguments", .args = {"yt-script/hookscore", "--json"},
                .out = contains("hookscore - score a YouTube hook before you waste a take on it.\n"), .exit_code = 1}),
      with_lib({.name = "help", .args = {"yt-script/hookscore", "--help"}, .out = contains("# machine-readable\n")}),
      // A mistyped hooks file still shows the help, but a calling script sees the failure.
      with_lib({.name = "missing hooks file", .args = {"yt-script/hookscore", "hooks.txt"},
                .out = contains("# one hook per line, ranked\n"), .exit_code = 2}),
      with_lib({.name = "--hook without text", .args = {"yt-script/hookscore", "--hook", "--json"},
                .err = exact("yt-script/hookscore: IndexError: list index out of range\n"), .exit_code = 1}),
  });
  // The library is loaded before the arguments are handled, so even --help fails without it. With
  // ZOLVA_SKILL_DIR not set by the case, the path in the error is the bare file name.
  zt::run_cli_cases({{.name = "no library", .args = {"yt-script/hookscore", "--help"},
                      .err = contains("OSError: [Errno 2] No such file or directory: 'hook-formulas.json'"),
                      .exit_code = 1}});
}

}  // namespace
