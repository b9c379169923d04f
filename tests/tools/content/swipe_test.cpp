// The swipe tools through the real binary: video outliers over their channel's
// median (numeric channel ids and title-less collected posts included), reels
// over their account baseline, X posts over their account's median, the
// Markdown swipe files, and an --out that would replace its own input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_util.h"
#include "support/cli_cases.h"

namespace {

using content_test::with_skill;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Four videos of a named channel, four of a channel with a numeric id whose
// posts were collected without a title, one thin channel, a null channel and a
// record without one.
const char* const VIDEOS = R"([
 {"channel": "Some Channel", "title": "I quit my job 0", "views": 10, "url": "u0"},
 {"channel": "Some Channel", "title": "I quit my job 1", "views": 20, "url": "u1"},
 {"channel": "Some Channel", "title": "I quit my job 2", "views": 30, "url": "u2"},
 {"channel": "Some Channel", "title": "I quit my job 3", "views": 1000, "url": "u3"},
 {"channel": 42, "title": null, "hook": "Stop it", "views": 5, "url": "v0"},
 {"channel": 42, "title": null, "hook": "Stop it", "views": 5, "url": "v1"},
 {"channel": 42.0, "title": null, "hook": "Stop it", "views": 5, "url": "v2"},
 {"channel": 42, "title": null, "hook": "Stop it", "views": 50, "url": "v3"},
 {"channel": "@bob", "title": "b", "views": 1},
 {"channel": "@bob", "title": "b", "views": ""},
 {"channel": null, "title": "n", "views": 7},
 {"title": "no channel", "views": 3}
])";

// Of the 12 records, the one with blank views is left out of the report's total of 11. Some
// Channel has median (20 + 30) / 2 = 25, so 1000 scores 40x. The ids 42 and 42.0 fall into one
// group of four with median 5, so 50 scores 10x; split apart, neither would reach the four videos
// a channel needs. A null channel and a missing one stay separate, as None and ?. Errors are
// compared word for word, including their Python-style exception names.
TEST(Swipe, VideoOutliers) {
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "numeric channel ids and title-less posts do not stop the report",
       .args = {"master-virality/swipe", "v.json"},
       .files = {{"v.json", VIDEOS}},
       .out = exact("\n  11 videos across 5 channels, outliers at 1.5x or better\n\n"
                    "    40.00x      1,000  vs        25 median   Some Channel           I quit my job 3\n"
                    "            Confession\n"
                    "    10.00x         50  vs         5 median   42                     Stop it\n"
                    "            Command\n\n"
                    "  skipped 3 channel(s) with under 4 videos collected - a median off one or\n"
                    "  two videos is not a median: @bob (1), None (1), ? (1)\n\n"
                    "  formulas among the outliers\n"
                    "     1x  Confession\n"
                    "     1x  Command\n\n")},
      {.name = "json keeps the input's values",
       .args = {"yt-viral/swipe", "v.json", "--min", "2", "--json"},
       .files = {{"v.json", VIDEOS}},
       .out = contains("  {\n   \"channel\": 42,\n   \"title\": null,\n   \"views\": 50,\n   \"median\": 5,\n"
                       "   \"multiple\": 10.0,\n   \"formula\": \"Command\",\n   \"url\": \"v3\"\n  }\n ],\n"
                       " \"skipped_thin_channels\": [\n  [\n   \"@bob\",\n   2\n  ],")},
      {.name = "nothing cleared", .args = {"master-virality/swipe", "v.json", "--min", "100"},
       .files = {{"v.json", VIDEOS}},
       .out = contains("outliers at 100.0x or better\n\n    nothing cleared the threshold - collect more per channel "
                       "or lower --min\n")},
      {.name = "help in the master variant", .args = {"master-virality/swipe", "-h"},
       .out = contains("swipe - rank collected videos by how far each beat its OWN channel, then name the formula.\n")},
      {.name = "help for a missing input", .args = {"yt-viral/swipe", "nope.json"},
       .out = contains("    zolva-server tool yt-viral/swipe collected.json\n"), .exit_code = 1},
      {.name = "--min without a value", .args = {"master-virality/swipe", "v.json", "--min"},
       .files = {{"v.json", "[]"}},
       .err = exact("master-virality/swipe: IndexError: list index out of range\n"), .exit_code = 1},
      {.name = "nesting beyond the reader's limit is an error, not a crash",
       .args = {"master-virality/swipe", "deep.json"},
       .files = {{"deep.json", std::string(100000, '[') + std::string(100000, ']')}},
       .out = exact(""),
       .err = exact("master-virality/swipe: RecursionError: maximum recursion depth exceeded while decoding a JSON "
                    "array from a unicode string\n"),
       .exit_code = 1},
      {.name = "a list channel cannot group", .args = {"master-virality/swipe", "v.json"},
       .files = {{"v.json", R"([{"channel": [1], "views": 3}])"}},
       .err = exact("master-virality/swipe: TypeError: unhashable type: 'list'\n"), .exit_code = 1},
  }));
  // with_skill is left out on purpose here. The library is loaded before the arguments are acted
  // on, so even --help ends with an error when the file is absent.
  zt::run_cli_cases({{.name = "no library fails even help", .args = {"master-virality/swipe", "--help"},
                      .err = exact("master-virality/swipe: OSError: [Errno 2] No such file or directory: "
                                   "'tools/hook-formulas.json'\n"),
                      .exit_code = 1}});
}

// A comment line comes before the header, and the header uses capitals and an order of its own, so
// columns have to be found by name. The first row scores 12345 / 1000, shown as 12.3x in the
// report and 12.35 in the JSON. The @bob row has no median, so it has no multiple and prints a
// question mark. The @cat row has 0 views and is dropped, leaving 3 reels and 2 accounts.
const char* const REELS =
    "# reels\nAccount\tViews\tHook\tMedian\n"
    "@ann\t12,345\tI quit my job to film reels\t1000\n"
    "@ann\t900\tStop buying coffee\t1000\n"
    "@bob\t5K views\tHere is a thing\t\n"
    "@cat\t0\tdropped\t\n";

// The report rounds hook scores to whole numbers while the Markdown file keeps one decimal, so
// 48.6 appears as 49. The refused --out is spelled ./reels.tsv against an input of reels.tsv,
// which shows that the check sees through the spelling of the path; files_after then proves the
// input was left untouched. The rows piped in without a header are read by position, with views in
// the third column, so the row with 0 there is not usable.
TEST(Swipe, Reels) {
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "report and Markdown file",
       .args = {"ig-viral/swipe", "reels.tsv", "--out", "sw/reels.md"},
       .files = {{"reels.tsv", REELS}},
       .out = exact("\nSWIPE FILE  \xc2\xb7  3 reels  \xc2\xb7  2 accounts  \xc2\xb7  baseline: account median\n" +
                    std::string(78, '=') +
                    "\n    12.3x  hook  49  #3  Confession             @ann                12,345\n"
                    "           \"I quit my job to film reels\"\n"
                    "     0.9x  hook  46  #12 Command                @ann                   900\n"
                    "           \"Stop buying coffee\"\n"
                    "        ?  hook  28  -   unclassified           @bob                     5\n"
                    "           \"Here is a thing\"\n" +
                    std::string(78, '-') +
                    "\nWHAT IS WORKING IN THIS BATCH\n"
                    "  top third by outlier:  Confession x1\n"
                    "  median hook score:     top 49  vs bottom 28\n"
                    "  median hook length:    top 7 words  vs bottom 4 words\n"
                    "  unclassified:          1 of 3. Read those by hand, they are where a formula you do not have "
                    "yet is hiding.\n\n"
                    "  A hand-collected batch is evidence, not proof. Twelve reels shows you nothing;\n"
                    "  forty across six accounts shows you something. Collect more before you believe it.\n\n"),
       .err = exact("wrote sw/reels.md\n"),
       .files_after = {{"sw/reels.md", exact("# Swipe file\n\n3 reels across 2 accounts. Ranked by multiple over "
                                              "account median.\n\n"
                                              "## 12.3x  Confession  (@ann)\n- views: 12,345  baseline: 1,000\n"
                                              "- hook score: 48.6  words: 7\n- hook: \"I quit my job to film reels\"\n\n"
                                              "## 0.9x  Command  (@ann)\n- views: 900  baseline: 1,000\n"
                                              "- hook score: 46.2  words: 3\n- hook: \"Stop buying coffee\"\n\n"
                                              "## ?  unclassified  (@bob)\n- views: 5  baseline: 0\n"
                                              "- hook score: 27.6  words: 4\n- hook: \"Here is a thing\"\n\n")}}},
      {.name = "json", .args = {"ig-viral/swipe", "--json", "reels.tsv"}, .files = {{"reels.tsv", REELS}},
       .out = contains("      \"outlier\": 12.35,\n      \"formula_id\": 3,\n      \"formula\": \"Confession\",\n")},
      {.name = "an --out naming the input is refused and changes nothing",
       .args = {"ig-viral/swipe", "reels.tsv", "--out", "./reels.tsv"},
       .files = {{"reels.tsv", REELS}},
       .out = exact(""),
       .err = exact("--out ./reels.tsv is the input file; choose another path for the swipe file.\n"),
       .exit_code = 2,
       .files_after = {{"reels.tsv", exact(REELS)}}},
      {.name = "no usable rows", .args = {"ig-viral/swipe", "-"}, .stdin_data = "a\t1\t0\tx\n",
       .err = exact("no usable rows. Need a tab-separated file with at least views and hook.\n"), .exit_code = 2},
      {.name = "19 significant digits", .args = {"ig-viral/swipe", "-"},
       .stdin_data = "a\t1\t0001234567890123456789\thook\n",
       .err = exact("ig-viral/swipe: OverflowError: int too large for this build\n"), .exit_code = 1},
  }));
  // Again without with_skill, but this tool behaves differently from master-virality/swipe: a
  // missing library costs only the formula names. The report is still printed, and the notice goes
  // to stderr so that stdout holds nothing but the report.
  zt::run_cli_cases({{.name = "without a library every reel is unclassified",
                      .args = {"ig-viral/swipe", "-"},
                      .stdin_data = "@a\t100\t250\tStop it now\n",
                      .out = contains("  top third by outlier:  unclassified x1\n"),
                      .err = exact("note: hooks.json not found, formulas not named. Pass --hooks.\n")}});
}

// Five posts each for two accounts, two for a third, as x-viral/pull writes them.
std::string pulled() {
  // The hook is chosen by the post's index, so each account starts with the same hooks in the same
  // order, and no account may have more than these five posts.
  const char* hooks[] = {"I quit my job to write", "5 things I learned shipping", "Nobody tells you this",
                         "Hot take: tabs", "I lost $40k on ads"};
  // Thirteen tab-separated columns, which the rows below must fill in this order. A value left out
  // would shift the ones after it, and the counts would then be read from the wrong column.
  std::string t = "# pulled\nurl\taccount\tname\tdate\tformat\tlines\twords\tviews\tlikes\treplies\treposts\thook\ttext\n";
  struct Account {
    // Stored without the @, because the link and the name column use it bare; the account column
    // adds the sign.
    const char* name;
    std::vector<int> views;
  };
  // Medians are 1100 for ann and 55 for bob, so bob's 900 views score 16.4x and rank above ann's
  // 15000 at 13.6x. Their second posts tie exactly, 1200 / 1100 and 60 / 55, and ann's must stay
  // first as in the input. It is the last post of the top third, and its 1 reply over 120 likes is
  // the expected median of 0.008; with bob's post there the median would be 0.044. cat has too few
  // posts and is skipped.
  const std::vector<Account> accounts = {{"ann", {1000, 1200, 900, 15000, 1100}}, {"bob", {50, 60, 40, 55, 900}},
                                         {"cat", {10, 20}}};
  // Rows are written account by account, and the expected results depend on it: posts with equal
  // multiples keep this order in the ranking.
  for (const Account& a : accounts)
    for (size_t i = 0; i < a.views.size(); ++i) {
      const std::string v = std::to_string(a.views[i]);
      // Only the fourth post is marked as a thread; the rest leave the format blank and are
      // reported as text. The date is built with a fixed leading zero, so it holds for up to nine
      // posts per account. Likes are a tenth of the views and replies equal the index, which fixes
      // the replies-per-like figures. The return symbol U+23CE stands for a line break inside the
      // text, as a real one would end the row, and two of them give the "3 short lines" structure.
      t += "https://x.com/" + std::string(a.name) + "/status/" + std::to_string(i) + "\t@" + a.name + "\t" + a.name +
           "\t2026-01-0" + std::to_string(i + 1) + "\t" + (i == 3 ? "thread" : "") + "\t3\t9\t" + v + "\t" +
           std::to_string(a.views[i] / 10) + "\t" + std::to_string(i) + "\t0\t" + hooks[i] + "\t" + hooks[i] +
           " \xe2\x8f\x8e line two \xe2\x8f\x8e line three\n";
    }
  // The same text comes back on every call, which lets the refused --out case compare the file
  // with a fresh copy.
  return t;
}

// Ten posts remain once cat is skipped, so each third holds three. Four of the ten are
// unclassified, the two hooks without a formula once per account. With --json the data goes to
// stdout and the "wrote" message to stderr, so the two do not mix. Raising --min-posts to 6 leaves
// no account at all, which is an error with code 2 and an empty stdout, not an empty report.
TEST(Swipe, XPosts) {
  // As wide as the line under the report's heading; the reel report uses 78 instead, so the two
  // cannot share one constant.
  const std::string rule(88, '=');
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "report",
       .args = {"x-viral/swipe", "x.tsv"},
       .files = {{"x.tsv", pulled()}},
       .out = contains("\nSWIPE FILE  \xc2\xb7  10 posts  \xc2\xb7  2 accounts  \xc2\xb7  multiple over each "
                       "account's own median views\n" + rule +
                       "\n   16.4x  #1  Confession           3 short lines   text   @bob                   900 views\n"
                       "          \"I lost $40k on ads\"\n"
                       "   13.6x  -   unclassified         thread          thread @ann                15,000 views\n"),
       .err = exact("")},
      {.name = "thirds, unclassified hooks, skipped accounts and the verdict",
       .args = {"x-viral/swipe", "x.tsv"},
       .files = {{"x.tsv", pulled()}},
       .out = contains("TOP THIRD vs BOTTOM THIRD\n"
                       "  hook       top: Confession x1, unclassified x1, Number list x1\n"
                       "             bottom: unclassified x2, Confession x1\n"
                       "  structure  top: 3 short lines x2, thread x1   bottom: 3 short lines x3\n"
                       "  format     top: text x2, thread x1   bottom: text x3\n"
                       "  hook words top: 5   bottom: 4\n"
                       "  replies per like   top: 0.008   bottom: 0.022\n\n"
                       "  UNCLASSIFIED (4). Read these by hand. Either noise, or a formula hooks.json does not have "
                       "yet:\n    \"Hot take: tabs\"\n    \"Hot take: tabs\"\n    \"Nobody tells you this\"\n"
                       "    \"Nobody tells you this\"\n\n"
                       "  SKIPPED (too few posts to know the account's normal): @cat (2)\n\n"
                       "  10 posts is a first look, not a finding. Forty across six accounts shows you something; "
                       "twelve shows you nothing.\n\n")},
      {.name = "swipe file with the shape to reuse",
       .args = {"x-viral/swipe", "x.tsv", "--out", "x.md", "--json"},
       .files = {{"x.tsv", pulled()}},
       .out = contains("  \"n\": 10,\n  \"accounts\": 2,\n  \"metrics\": [\n    \"views\"\n  ],"),
       .err = exact("wrote x.md\n"),
       .files_after = {{"x.md", contains("# Swipe file\n\n10 posts across 2 accounts, ranked by multiple over each "
                                         "account's own median. Copy the shape, never the words.\n\n"
                                         "## 16.4x  Confession  \xc2\xb7  @bob\n- views: 900  (account median 55)\n"
                                         "- hook: \"I lost $40k on ads\"\n"
                                         "- structure: 3 short lines  \xc2\xb7  format: text\n"
                                         "- source: https://x.com/bob/status/4\n"
                                         "- shape to reuse: I [did the hard thing]. Here is what happened.\n"
                                         "- your version: \n\n"
                                         "## 13.6x  unclassified  \xc2\xb7  @ann\n")}}},
      {.name = "too few posts per account",
       .args = {"x-viral/swipe", "x.tsv", "--min-posts", "6"},
       .files = {{"x.tsv", pulled()}},
       .out = exact(""),
       .err = exact("every account had fewer than 6 posts. Collect each account's last 10-15 posts, in order, and "
                    "run it again.\n"),
       .exit_code = 2},
      {.name = "no counts", .args = {"x-viral/swipe", "-"}, .stdin_data = "account\tviews\thook\n@a\t\thi\n",
       .err = exact("no usable rows. Fill in the views (or likes) column first.\n"), .exit_code = 2},
      {.name = "an --out naming the input is refused",
       .args = {"x-viral/swipe", "x.tsv", "--out", "x.tsv"},
       .files = {{"x.tsv", pulled()}},
       .err = exact("--out x.tsv is the input file; choose another path for the swipe file.\n"),
       .exit_code = 2,
       .files_after = {{"x.tsv", exact(pulled())}}},
  }));
  // A threshold of 0 lets cat back in, so all 5 + 5 + 2 = 12 posts are listed. None can be named
  // without the library, and the tool says so on stderr and carries on.
  zt::run_cli_cases({{.name = "without the hook library",
                      .args = {"x-viral/swipe", "x.tsv", "--min-posts", "0"},
                      .files = {{"x.tsv", pulled()}},
                      .out = contains("  UNCLASSIFIED (12)."),
                      .err = exact("note: ../x-post/hookscore not found, formulas not named.\n")}});
}

}  // namespace
