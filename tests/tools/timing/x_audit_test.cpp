// x-audit/audit through the real binary: a handwritten export with a hook
// formula library, the text report and JSON, the floor, and the refusals.
#include <gtest/gtest.h>

#include "support/cli_cases.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The patterns are lower case while the posts start with "How I", so the match has to ignore case.
// In the raw string the double backslash is JSON's escape; the regex itself is a question mark at
// the end of the hook.
const char* const LIBRARY = R"({"hooks": [{"id": "howi", "name": "How I", "match": "^how i"},
                                          {"id": "q", "name": "Question", "match": "\\?$"}]})";

// The order here fixes the meaning of the cells in every row of EXPORT. A new column must be added
// to all the rows as well, or the counts shift to the wrong fields.
const char* const HEADER =
    "Post id,Date,Post text,Post Link,Impressions,Likes,Engagements,Bookmarks,Shares,New follows,Replies,Reposts,"
    "Profile visits\n";

// Four "How I" posts at 6%, four questions at 2% (no engagements cell: the
// five counts are added), four plain posts at 3% (one of them the most seen),
// one post under the floor and one reply; every date a different form.
const std::string EXPORT = std::string(HEADER) +
    "1,\"Mon, Mar 03, 2025\",How I wrote 300 posts in one year and what the numbers taught me,https://x.com/a/status/1,1000,40,60,6,2,1,8,4,9\n"
    "2,2025-03-04 10:00:00,Plain notes from the week,https://x.com/a/status/2,\"5,000\",100,150,0,0,0,10,5,3\n"
    "3,2025-03-05T09:30:00.5Z,Why do launches fail?,,1000,10,,1,1,0,5,3,0\n"
    "4,2025-03-06,How I plan a week,,1000,40,60,6,2,0,8,4,0\n"
    "5,03/07/2025 08:15,Plain notes on tools,,1000,20,30,0,0,0,2,1,0\n"
    "6,03/08/2025,What would you cut first?,,1000,10,,1,1,0,5,3,0\n"
    "7,\"Mar 09, 2025\",How I edit,,1000,40,60,6,2,0,8,4,0\n"
    "8,2025-03-10,Plain notes on pricing https://t.co/x1,,1000,20,30,0,0,0,2,1,0\n"
    "9,13/03/2025,Is this the best time to post?,,1000,10,,1,1,0,5,3,0\n"
    "10,2025-03-12,\"How I write hooks\n\nwith a second line\",,1000,40,60,6,2,0,8,4,0\n"
    "11,2025-03-11,Plain notes again,,1000,20,30,0,0,0,2,1,0\n"
    "12,2025-03-14,Who reads threads anymore?,,1000,10,,1,1,0,5,3,0\n"
    "13,2025-03-15,Below the floor,,30,1,3,0,0,0,0,0,0\n"
    "14,2025-02-01,  @bob thanks for this,,600,5,6,0,0,0,1,0,0\n"
    "15,2025-03-16,No impressions here,,-,5,6,0,0,0,1,0,0\n"
    "16,2025-03-16,Zero impressions,,0,5,6,0,0,0,1,0,0\n";

// The share rate adds shares and reposts: 2 + 4 = 6 per 1,000 impressions. The opening quote at
// the end is closed by the text that follows in the report.
const std::string ROW_A = "    6.0%    8.0 rep/1k    6.0 shr/1k     1,000 imp  \"";
// The engagements cell is empty in these rows, so the rate comes from likes, bookmarks, shares,
// replies and reposts: 10 + 1 + 1 + 5 + 3 = 20 of 1,000, or 2.0%. Its share rate is 1 + 3 = 4.
const std::string ROW_B = "    2.0%    5.0 rep/1k    4.0 shr/1k     1,000 imp  \"";

// Of 16 rows, one is a reply and two have no usable impressions, which leaves 13 posts; the one
// with 30 impressions is under the floor, so 12 are ranked. Equal rates keep file order, which
// puts the 5,000-impression post fifth, first of the 3% group. "How I" is compared with the mean
// of the other eight, (4 * 2 + 4 * 3) / 8 = 2.5%, and "Question" with (4 * 6 + 4 * 3) / 8 = 4.5%.
// The reply's share is 600 / 16,030, about 4%.
const std::string REPORT =
    "\nAUDIT  \xc2\xb7  13 posts  \xc2\xb7  Mar 03 - Mar 15  \xc2\xb7  1 replies set aside\n" + std::string(78, '=') +
    "\nranked by engagement rate, posts under 1,000 impressions left out as noise\n\n"
    "TOP BY ENGAGEMENT RATE\n" +
    ROW_A + "How I wrote 300 posts in one year and wha...\"\n" + ROW_A + "How I plan a week\"\n" + ROW_A +
    "How I edit\"\n" + ROW_A + "How I write hooks\"\n\nBOTTOM\n" + ROW_B + "Why do launches fail?\"\n" + ROW_B +
    "What would you cut first?\"\n" + ROW_B + "Is this the best time to post?\"\n" + ROW_B +
    "Who reads threads anymore?\"\n"
    "\n  Your most-seen post ranks #5 of 12 by engagement rate. Reach and resonance are not the same number.\n"
    "\nWHAT THE DATA SAYS\n"
    "  1. hook formula = How I: 6.0% vs 2.5% for everything else (2.4x, above). n=4, weak.\n"
    "  2. hook formula = Question: 2.0% vs 4.5% for everything else (0.4x, below). n=4, weak.\n"
    "  Day of week shows nothing. Stop optimising it.\n"
    "\n  Replies: 1 of them earned 600 impressions, 4% of what your posts earned.\n\n";

// The findings of an export too small to trust, where no lever separates.
std::string too_few(int posts) {
  // The number is that of the ranked posts, which can be lower than the post count in the heading:
  // two posts under a high floor give 0 here.
  return "  " + std::to_string(posts) +
         " posts is too few to find a pattern. Post 20 more and run this again. Anything printed below is a "
         "hint, not a finding.\n";
}
// Printed in addition to the warning above, not in place of it.
const std::string NO_LEVER =
    "  Nothing separates cleanly. No hook formula, length or link/media group is 1.4x above or below the rest with 3+ "
    "posts. That is a real answer: your topic and your first line matter more than any format lever here.\n";

// The variable names the tool's own skill folder, and the formula library is then found in the
// neighbouring x-post folder. The path is relative, so it depends on the folder the case runs in.
const std::vector<std::pair<std::string, std::string>> SKILL = {{"ZOLVA_SKILL_DIR", "skill/x-audit"}};

TEST(Audit, Story) {
  // The empty SKILL.md is there so that the folder named by the variable exists in the case's
  // directory.
  const std::vector<std::pair<std::string, std::string>> files = {{"x.csv", EXPORT},
                                                                  {"skill/x-post/hook-formulas.json", LIBRARY},
                                                                  {"skill/x-audit/SKILL.md", ""}};
  // The floor is the tenth-percentile value: 13 impressions sort as 30, 1000, 1000 and so on, and
  // index 13 / 10 = 1 picks 1000. It comes from a parsed cell, hence 1000.0 in the JSON. The
  // findings keep unrounded values there: 0.02 / 0.045 prints as 0.4444444444444445, while the
  // text report shows 0.4x. The option is given after the input in one case and before it in
  // another, as both orders must work.
  std::vector<CliCase> cases = {
      {"the text report", {"x-audit/audit", "x.csv"}, "", files, exact(REPORT), exact(""), 0, {}, SKILL},
      {"a byte-order mark reads the same", {"x-audit/audit", "b.csv"}, "",
       {{"b.csv", "\xef\xbb\xbf" + EXPORT}, {"skill/x-post/hook-formulas.json", LIBRARY}, {"skill/x-audit/SKILL.md", ""}}, exact(REPORT), exact(""), 0,
       {}, SKILL},
      {"JSON: the float floor and both findings",
       {"x-audit/audit", "x.csv", "--json"},
       "",
       files,
       contains("  \"posts\": 13,\n  \"replies_set_aside\": 1,\n  \"floor\": 1000.0,\n  \"ranked\": [\n    {\n"
                "      \"impressions\": 1000.0,\n      \"engagements\": 60.0,\n      \"likes\": 40.0,\n"
                "      \"replies\": 8.0,\n      \"reposts\": 4.0,\n      \"bookmarks\": 6.0,\n      \"shares\": 2.0,\n"
                "      \"follows\": 1.0,\n      \"visits\": 9.0,\n      \"text\": \"How I wrote 300 posts in one year and "
                "what the numbers taught me\",\n      \"link\": \"https://x.com/a/status/1\",\n"
                "      \"date\": \"2025-03-03T00:00:00\",\n      \"er\": 0.06,\n      \"replies_1k\": 8.0,\n"
                "      \"shares_1k\": 6.0,\n      \"bookmarks_1k\": 6.0,\n      \"follows_1k\": 1.0,\n"
                "      \"hook\": \"How I wrote 300 posts in one year and what the numbers taught me\",\n"
                "      \"formula\": \"How I\",\n      \"has_tco\": \"text only\",\n      \"length\": \"under 100\",\n"
                "      \"weekday\": \"Mon\"\n    },\n"),
       exact(""),
       0,
       {},
       SKILL},
      {"JSON findings",
       {"x-audit/audit", "--json", "x.csv"},
       "",
       files,
       contains("  \"findings\": [\n    {\n      \"dimension\": \"hook formula\",\n      \"group\": \"How I\",\n"
                "      \"n\": 4,\n      \"mean_er\": 0.06,\n      \"rest_er\": 0.025,\n      \"ratio\": 2.4\n    },\n"
                "    {\n      \"dimension\": \"hook formula\",\n      \"group\": \"Question\",\n      \"n\": 4,\n"
                "      \"mean_er\": 0.02,\n      \"rest_er\": 0.045,\n      \"ratio\": 0.4444444444444445\n    }\n  ],\n"
                "  \"day_of_week\": []\n}\n"),
       exact(""),
       0,
       {},
       SKILL},
  };
  // No folder is passed, as these cases bring their own files.
  zt::run_cli_cases(cases);
}

// A small export of posts with the given impressions, every one at 1%.
std::string small(const std::vector<int>& imps, const std::string& date = "2025-03-03") {
  // Just the four columns needed for the floor and the ranking; the missing counts must not stop
  // the audit.
  std::string s = "text,impressions,engagements,date\n";
  int k = 0;
  // The division is between integers: multiples of 100 give exactly 1%, and counts below 100 give
  // 0 engagements, as with 60. The floor cases that use such counts do not look at the rates.
  for (int i : imps) s += "post " + std::to_string(++k) + "," + std::to_string(i) + "," + std::to_string(i / 100) + "," + date + "\n";
  return s;
}

// These cases set no skill folder, so no formula library is loaded and the findings rest on the
// other levers and the weekday.
TEST(Audit, FloorRankingAndFallbacks) {
  // From ten posts on, the floor is the larger of 50 and the tenth-percentile value. The type
  // shows which one won: 60.0 comes from a cell, 50 is the built-in minimum, which also wins a
  // tie. In the NaN case all impressions are equal, so the first row counts as most seen and ranks
  // last. In the weekday case Monday's 9% stands against three posts at 3% and one near 0%, a mean
  // of about 2.25%, hence 4.0x. The undated post still belongs to that rest.
  const std::vector<CliCase> cases = {
      {"nine posts: the floor is 50 whatever their impressions", {"x-audit/audit", "s.csv", "--json"}, "",
       {{"s.csv", small({1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000})}}, contains("  \"floor\": 50,\n"),
       exact(""), 0},
      {"ten posts: the second smallest, as a float", {"x-audit/audit", "s.csv", "--json"}, "",
       {{"s.csv", small({100, 60, 10, 200, 300, 400, 500, 600, 700, 800})}}, contains("  \"floor\": 60.0,\n"),
       exact(""), 0},
      {"a tenth-percentile value of exactly 50 is the int 50", {"x-audit/audit", "s.csv", "--json"}, "",
       {{"s.csv", small({100, 50, 10, 200, 300, 400, 500, 600, 700, 800})}}, contains("  \"floor\": 50,\n"),
       exact(""), 0},
      {"a given floor is an int", {"x-audit/audit", "s.csv", "--json", "--min-impressions", "100"}, "",
       {{"s.csv", small({100, 200})}}, contains("  \"floor\": 100,\n"), exact(""), 0},
      {"nothing ranked: both headings bare, no most-seen line",
       {"x-audit/audit", "s.csv", "--min-impressions", "100000"},
       "",
       {{"s.csv", small({100, 200})}},
       exact("\nAUDIT  \xc2\xb7  2 posts  \xc2\xb7  Mar 03 - Mar 03  \xc2\xb7  0 replies set aside\n" +
             std::string(78, '=') +
             "\nranked by engagement rate, posts under 100,000 impressions left out as noise\n\n"
             "TOP BY ENGAGEMENT RATE\n\nBOTTOM\n\nWHAT THE DATA SAYS\n" +
             too_few(0) + NO_LEVER +
             "  Day of week shows nothing. Stop optimising it.\n\n"),
       exact(""),
       0},
      // A rate that is not a number (an engagements cell of "nan") sorts
      // after every number, so the order never depends on the sort.
      {"a NaN rate ranks last",
       {"x-audit/audit", "n.csv"},
       "",
       {{"n.csv", "text,impressions,engagements\nb,100,nan\na,100,5\nc,100,2\n"}},
       exact("\nAUDIT  \xc2\xb7  3 posts  \xc2\xb7  dates unread  \xc2\xb7  0 replies set aside\n" + std::string(78, '=') +
             "\nranked by engagement rate, posts under 50 impressions left out as noise\n\n"
             "TOP BY ENGAGEMENT RATE\n    5.0%    0.0 rep/1k    0.0 shr/1k       100 imp  \"a\"\n"
             "\nBOTTOM\n    nan%    0.0 rep/1k    0.0 shr/1k       100 imp  \"b\"\n"
             "\n  Your most-seen post ranks #3 of 3 by engagement rate. Reach and resonance are not the same number.\n"
             "\nWHAT THE DATA SAYS\n" +
             too_few(3) + NO_LEVER +
             "  Day of week shows nothing. Stop optimising it.\n\n"),
       exact(""),
       0},
      {"without a library every formula is unclassified and the hook is the first line",
       {"x-audit/audit", "s.csv", "--json"},
       "",
       {{"s.csv", "text,impressions\n\"  How I did it   \nline two\",100\n"}},
       contains("      \"hook\": \"How I did it   \",\n      \"formula\": \"unclassified\",\n"),
       exact(""),
       0},
      {"the most-seen post under the floor; the day of week when no lever separates",
       {"x-audit/audit", "d.csv"},
       "",
       {{"d.csv", "text,impressions,engagements,date\n"
                  "a,100,9,2025-03-03\nb,100,9,2025-03-10\nc,100,9,2025-03-17\n"
                  "d,100,3,2025-03-04\ne,100,3,2025-03-11\nf,100,3,2025-03-18\nseen,90000,2,\n"}},
       exact("\nAUDIT  \xc2\xb7  7 posts  \xc2\xb7  Mar 03 - Mar 18  \xc2\xb7  0 replies set aside\n" +
             std::string(78, '=') +
             "\nranked by engagement rate, posts under 50 impressions left out as noise\n\n"
             "TOP BY ENGAGEMENT RATE\n"
             "    9.0%    0.0 rep/1k    0.0 shr/1k       100 imp  \"a\"\n"
             "    9.0%    0.0 rep/1k    0.0 shr/1k       100 imp  \"b\"\n"
             "\nBOTTOM\n"
             "    3.0%    0.0 rep/1k    0.0 shr/1k       100 imp  \"f\"\n"
             "    0.0%    0.0 rep/1k    0.0 shr/1k    90,000 imp  \"seen\"\n"
             "\n  Your most-seen post ranks #7 of 7 by engagement rate. Reach and resonance are not the same number.\n"
             "\nWHAT THE DATA SAYS\n" +
             too_few(7) + NO_LEVER +
             "  Day of week: Mon at 4.0x, n=3. Checked last on purpose. It is almost never the cause, and it is where "
             "people want it to be.\n\n"),
       exact(""),
       0},
  };
  // Every case gets its files written for it, so reusing s.csv with different contents is fine.
  zt::run_cli_cases(cases);
}

// `how` posts opening "How I" at 6% and `rest` other posts at 2%, 1000
// impressions each, with the formula library in the skill folder.
std::vector<std::pair<std::string, std::string>> levers(int how, int rest) {
  // There are no reply or share columns, which is why rows built from this export show 0.0 for
  // both rates.
  std::string s = "text,impressions,engagements\n";
  // The running number makes each text different, so a test can tell which rows were picked and in
  // what order.
  for (int k = 0; k < how; ++k) s += "How I did thing " + std::to_string(k) + ",1000,60\n";
  for (int k = 0; k < rest; ++k) s += "Notes " + std::to_string(k) + ",1000,20\n";
  // The library has to sit beside the x-audit folder, so a case using these files must also pass
  // SKILL.
  return {{"x.csv", s}, {"skill/x-post/hook-formulas.json", LIBRARY}, {"skill/x-audit/SKILL.md", ""}};
}

std::string bottom_rows() {
  std::string s;
  // With levers(5, 10) these are the last five of the ten equal "Notes" posts. They appear in
  // ascending order because ties keep file order, and BOTTOM prints the end of the ranking without
  // reversing it.
  for (int k = 5; k < 10; ++k) s += "    2.0%    0.0 rep/1k    0.0 shr/1k     1,000 imp  \"Notes " + std::to_string(k) + "\"\n";
  return s;
}

// The strength words start at 5 posts for moderate and are solid at 10; the four-post groups of
// the story above are weak.
TEST(Audit, StrengthOfFindings) {
  // Two groups that both stand out keep only the larger ratio; the strength
  // word follows the group's size.
  const std::vector<CliCase> cases = {
      {"ten posts are solid", {"x-audit/audit", "x.csv"}, "", levers(10, 20),
       contains("\nWHAT THE DATA SAYS\n  1. hook formula = How I: 6.0% vs 2.0% for everything else (3.0x, above). "
                "n=10, solid.\n  Day of week shows nothing. Stop optimising it.\n"),
       exact(""), 0, {}, SKILL},
      {"five are moderate", {"x-audit/audit", "x.csv"}, "", levers(5, 10),
       contains("  1. hook formula = How I: 6.0% vs 2.0% for everything else (3.0x, above). n=5, moderate.\n"),
       exact(""), 0, {}, SKILL},
      {"fifteen ranked posts show five rows at each end", {"x-audit/audit", "x.csv"}, "", levers(5, 10),
       contains("How I did thing 4\"\n\nBOTTOM\n" + bottom_rows()), exact(""), 0, {}, SKILL},
  };
  zt::run_cli_cases(cases);
}

// Input the tool turns down itself and bad arguments exit with 2; an error raised while reading or
// comparing exits with 1 and is printed with the tool's name and the error type. Standard output
// stays empty in both, so a script reading the JSON never gets half a result.
TEST(Audit, Refusals) {
  // The impressions check comes before the one for other columns, so an empty file gets the "no
  // rows" message too. A leading space does not hide a reply, as " @b yo" shows. The bad floor is
  // refused while parsing arguments, before the input is opened: the case has no x.csv, yet the
  // message is about the option. Mixed dates fail because finding the earliest and latest compares
  // a date that has an offset with one that has none.
  const std::vector<CliCase> cases = {
      {"no impressions column", {"x-audit/audit", "x.csv"}, "", {{"x.csv", "text,likes\nhello,4\n"}}, exact(""),
       exact("no rows with impressions. Is this the content export (one row per post)?\n"), 2},
      {"an empty file", {"x-audit/audit", "x.csv"}, "", {{"x.csv", ""}}, exact(""),
       exact("no rows with impressions. Is this the content export (one row per post)?\n"), 2},
      {"impressions but no text", {"x-audit/audit", "x.csv"}, "", {{"x.csv", "Impressions,Likes\n100,4\n"}}, exact(""),
       exact("could not find column(s): text\n"), 2},
      {"only replies", {"x-audit/audit", "x.csv", "--json"}, "", {{"x.csv", "text,impressions\n@a hi,100\n @b yo,90\n"}},
       exact(""), exact("every row is a reply. Nothing to audit as posts.\n"), 2},
      {"dates with and without an offset", {"x-audit/audit", "x.csv", "--json"}, "",
       {{"x.csv", "text,impressions,date\na,100,2025-01-04 13:05 +0000\nb,100,2025-01-05\n"}}, exact(""),
       exact("x-audit/audit: TypeError: can't compare offset-naive and offset-aware datetimes\n"), 1},
      {"a missing file", {"x-audit/audit", "gone.csv"}, "", {}, exact(""),
       exact("x-audit/audit: OSError: [Errno 2] No such file or directory: 'gone.csv'\n"), 1},
      {"a floor that is no int", {"x-audit/audit", "x.csv", "--min-impressions", "1.5"}, "", {}, exact(""),
       contains("audit: error: argument --min-impressions: invalid int value: '1.5'\n"), 2},
      {"no input", {"x-audit/audit"}, "", {}, exact(""), contains("audit: error: the following arguments are required: input\n"), 2},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
