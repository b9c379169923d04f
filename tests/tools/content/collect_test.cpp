// The post collector: its cell parsers against the documented forms, its input
// readers, normalisation and de-duplication through the real binary, and the
// safe merge of an --append run (the old list survives a failed write, rows
// that no longer read are reported, deep JSON is refused with a message).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_master/content.h"

namespace {

using namespace vevazizov::master_collect;
using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Runs f and folds both outcomes into one string, so a table row can expect a value or an error in
// the same column. A value comes back as its repr, a vove::PyErr as "type: message", for instance
// "OverflowError: cannot convert float infinity to integer". An exception of another kind is not
// caught here and fails the test.
template <typename F>
std::string attempt(F f) {
  try {
    return vove::repr(f());
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
}

TEST(Collect, CountsDurationsAndDates) {
  struct Case {
    Val in;
    // The repr of the expected result, which pins the type along with the value: 90.0 is a float
    // where 90 would be an integer, a date carries its own single quotes, and None means the cell
    // did not read.
    std::string want;
  };
  // Rows come in contrasting pairs. Halves round to even, so 12.5 gives 12 and 13.5 gives 14. A
  // comma before three digits groups (2,000k is 2000000), otherwise it marks decimals (1,5k is
  // 1500). The grouped twenty-digit number keeps every digit, while the same digits ungrouped pass
  // through a double and end in 7168 instead of 7890. Arabic and full-width digits count as
  // digits.
  const std::vector<Case> counts = {
      {Val(1234), "1234"},        {Val(-5), "None"},        {Val(12.5), "12"},          {Val(13.5), "14"},
      {Val(true), "None"},        {Val("1.2M views"), "1200000"}, {Val("12K+"), "12000"}, {Val("~3.7k"), "3700"},
      {Val("1,234"), "1234"},     {Val("1.234"), "1234"},   {Val("1 234 567"), "1234567"}, {Val("2 thousand"), "2000"},
      {Val("1.5 billion"), "1500000000"}, {Val("12,5"), "12"}, {Val("1.234,56"), "1"},   {Val("0"), "0"},
      {Val("views: 1,234"), "None"}, {Val("n/a"), "None"},  {Val("?"), "None"},         {Val("-5"), "None"},
      {Val("1e3"), "None"},       {Val("1,5k"), "1500"},    {Val("2,000k"), "2000000"},  {Val("1.0005k"), "1000"},
      {Val("\xd9\xa1\xd9\xa2\xd9\xa3"), "123"},             {Val("\xef\xbc\x91,\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94"), "1234"},
      {Val("12,345,678,901,234,567,890"), "12345678901234567890"},
      {Val("12345678901234567890"), "12345678901234567168"},
  };
  // The lambda delays the parse until attempt is ready to catch, and the streamed repr names the
  // failing row, since the rows share this one line.
  for (const Case& c : counts) EXPECT_EQ(attempt([&] { return parse_count(c.in); }), c.want) << vove::repr(c.in);
  // A run of digits beyond the double range is Python's OverflowError, not a silent value.
  EXPECT_EQ(attempt([] { return parse_count(Val(std::string(400, '9'))); }),
            "OverflowError: cannot convert float infinity to integer");

  // Results are seconds as floats: PT1H2M3S is 3600 + 120 + 3 = 3723.0, and 1:99 is 60 + 99 =
  // 159.0 because the seconds part is not held below 60. Numbers and text differ on purpose in the
  // table: the number -1 gives None, the text "-5" gives -5.0. Exponents read here, though
  // parse_count refuses "1e3".
  const std::vector<Case> durations = {
      {Val(90), "90.0"},        {Val(-1), "None"},         {Val("PT1M30S"), "90.0"},  {Val("PT1H2M3S"), "3723.0"},
      {Val("1:30"), "90.0"},    {Val("01:00:00"), "3600.0"}, {Val("1:30.5"), "90.5"}, {Val("90s"), "90.0"},
      {Val("2 minutes 3 seconds"), "123.0"}, {Val("1h 30m"), "5400.0"}, {Val("abc"), "None"},
      {Val("-5"), "-5.0"},      {Val("1:99"), "159.0"},    {Val("pt"), "None"},       {Val("1e3"), "1000.0"},
  };
  for (const Case& c : durations) EXPECT_EQ(attempt([&] { return parse_duration(c.in); }), c.want) << vove::repr(c.in);

  // An integer may be a packed date (20240105), seconds or milliseconds. 100000000 is still
  // refused and 100000001 is the first value shown read as seconds, 1973-03-03. Slashed dates put
  // the month first unless that cannot be: 01/02 is January 2, 13/02 is February 13. The three
  // huge values fail at different depths after division by 1000: 9e15 seconds gives a year out of
  // range, 1e17 overflows the C year field, 1e22 does not fit time_t.
  const std::vector<Case> dates = {
      {Val(1700000000), "'2023-11-14'"},       {Val(1700000000123LL), "'2023-11-14'"},
      {Val(1700000000.5), "'2023-11-14'"},     {Val(20240105), "'2024-01-05'"},
      {Val(100000000), "None"},                {Val("2024-01-05T23:59:59Z"), "'2024-01-05'"},
      {Val("2024-1-5"), "None"},               {Val("Feb 29, 2023"), "None"},
      {Val("Feb 29, 2024"), "'2024-02-29'"},   {Val("29 feb 2024"), "'2024-02-29'"},
      {Val("0000/01/01"), "None"},             {Val("January 5, 2024"), "'2024-01-05'"},
      {Val("01/02/2024"), "'2024-01-02'"},     {Val("13/02/2024"), "'2024-02-13'"},
      {Val("2024/1/5"), "'2024-01-05'"},       {Val("02/30/2024"), "None"},
      {Val("Sept 5, 2024"), "None"},           {Val("20241399"), "'2024-13-99'"},
      {Val("1700000000"), "None"},             {Val(100000001), "'1973-03-03'"},
      {Val(1e20), "OSError: [Errno 75] Value too large for defined data type"},
      {Val(9000000000000000000LL), "ValueError: year 285200616 is out of range"},
      {Val(1e25), "OverflowError: timestamp out of range for platform time_t"},
  };
  for (const Case& c : dates) EXPECT_EQ(attempt([&] { return parse_date(c.in); }), c.want) << vove::repr(c.in);
}

// Serves twice: as the exact output for the one-line paste in Command, and as the stored
// posts.json in the append cases, where it must survive byte for byte. Fields without a value are
// written as null, 12K has become 12000, and "x" comes from the URL because the paste names no
// platform. The URL keeps its query here even though duplicates are matched without it.
const char* const ANN_POST = R"([
 {
  "channel": "@ann",
  "title": null,
  "hook": "Stop doing this",
  "views": 12000,
  "likes": null,
  "comments": null,
  "shares": null,
  "saves": null,
  "url": "https://x.com/ann/status/1?s=20",
  "duration": null,
  "posted": null,
  "platform": "x",
  "followers": null,
  "median": null
 }
]
)";

TEST(Collect, Command) {
  // Shared with the missing-input case, where this good file comes first: one missing name refuses
  // the whole run with exit code 2.
  const std::string ann_paste = "creator | views | hook | url\n@ann | 12K | Stop doing this | https://x.com/ann/status/1?s=20\n";
  zt::run_cli_cases({
      {.name = "pasted lines with a header, summary on stderr",
       .args = {"master-virality/collect", "p.txt"},
       .files = {{"p.txt", ann_paste}},
       .out = exact(ANN_POST),
       .err = exact("\n  collected 1 posts from 1 creators\n"
                    "      1  @ann   under 4: swipe will skip it unless you add a median\n\n")},
      {.name = "duplicates by canonical URL and by creator and title",
       .args = {"master-virality/collect", "-", "--quiet"},
       .stdin_data = "creator | views | hook | url\n"
                     "@ann | 12K | Stop doing this | https://X.com/ann/status/1/#top\n"
                     "@ann | 900 | I quit | \n"
                     "ANN | 5 | i QUIT | \n"
                     "@bob | 1.2M | Short one | https://www.youtube.com/shorts/abcdefgh\n"
                     "@bob | 3 | Short one again | https://youtu.be/abcdefgh?t=3\n"
                     "Name | Views | Title\n",
       .out = contains("\"views\": 900"),
       .err = exact("")},
      {.name = "a table with quoted commas, a platform and a creator default",
       .args = {"master-virality/collect", "t.csv", "--creator", "@me", "--platform", " TikTok ", "--quiet"},
       .files = {{"t.csv", "Title,View Count,Date\n\"Hello, world. More\",\"1,234\",Jan 5 2024\n"}},
       .out = contains(" {\n  \"channel\": \"@me\",\n  \"title\": \"Hello, world. More\",\n  \"hook\": \"Hello, world.\",\n"
                       "  \"views\": 1234,")},
      {.name = "a yt-dlp playlist with its context",
       .args = {"master-virality/collect", "pl.json", "--quiet"},
       .files = {{"pl.json", R"({"uploader_id": "@yt", "extractor_key": "Youtube", "channel_follower_count": 900,
                  "entries": [{"title": "A", "view_count": 5, "upload_date": "20240105", "duration": 61.5}]})"}},
       .out = contains("  \"posted\": \"2024-01-05\",\n  \"platform\": \"youtube\",\n  \"followers\": 900,")},
      {.name = "nothing usable",
       .args = {"master-virality/collect", "p.txt", "-o", "out.json"},
       .files = {{"p.txt", "@ann | | hook\n"}},
       .err = exact("no usable posts. Each needs a creator, a hook or title, and at least one count (views, likes, "
                    "comments, shares or saves).\n"),
       .exit_code = 1,
       .files_after = {{"out.json", zt::absent()}}},
      {.name = "missing input", .args = {"master-virality/collect", "a.txt", "nope.txt"},
       .files = {{"a.txt", ann_paste}}, .err = exact("no such file: nope.txt\n"), .exit_code = 2},
      {.name = "broken JSON lines",
       .args = {"master-virality/collect", "j.jsonl"},
       .files = {{"j.jsonl", "{\"title\": \"a\", \"views\": 1, \"channel\": \"c\"}\n{broken\n"}},
       .err = exact("j.jsonl looks like JSON but does not parse\n"),
       .exit_code = 2},
      {.name = "nesting beyond the reader's limit is a clear refusal",
       .args = {"master-virality/collect", "deep.json"},
       .files = {{"deep.json", std::string(100000, '[') + std::string(100000, ']')}},
       .out = exact(""),
       .err = exact("deep.json looks like JSON but does not parse\n"),
       .exit_code = 2},
      {.name = "a count beyond the double range names its error",
       .args = {"master-virality/collect", "big.txt"},
       .files = {{"big.txt", "@x | 1" + std::string(400, '0') + " | hook\n"}},
       .err = exact("master-virality/collect: OverflowError: cannot convert float infinity to integer\n"),
       .exit_code = 1},
  });
}

TEST(Collect, AppendMergesWholeAndSafely) {
  // A usable row whose URL is in none of the stored lists below, so each append has something new
  // to write.
  const std::string bob = "@bob | 50 | Bob's hook | https://b.com/1\n";
  // In the first case the new @ann row has the stored URL without "?s=20", so it counts as known
  // and its "Other hook" is dropped. posts.json is listed twice in files_after because each entry
  // holds one check. The last case loses two rows, one without a count and one with only a count;
  // its exact match also shows that --quiet removes the summary and the "wrote" line but not the
  // warning.
  zt::run_cli_cases({
      {.name = "append keeps the old posts first and drops known URLs",
       .args = {"master-virality/collect", "new.txt", "--append", "-o", "posts.json", "--quiet"},
       .files = {{"posts.json", ANN_POST},
                 {"new.txt", "@ann | 1 | Other hook | https://x.com/ann/status/1\n" + bob}},
       .files_after = {{"posts.json", contains("\"hook\": \"Stop doing this\"")},
                       {"posts.json", contains("\"hook\": \"Bob's hook\"")}}},
      {.name = "rows of the old list that no longer read are reported, not lost silently",
       .args = {"master-virality/collect", "new.txt", "--append", "-o", "posts.json"},
       .files = {{"posts.json", R"([{"channel": "@ann", "hook": "hand edited, no count"}])"}, {"new.txt", bob}},
       .err = contains("  dropped 1 unusable rows of posts.json (each needs a creator, a hook or title, and a count)\n"
                       "  wrote posts.json\n")},
      {.name = "the warning of lost rows is not silenced by --quiet",
       .args = {"master-virality/collect", "new.txt", "--append", "-o", "posts.json", "--quiet"},
       .files = {{"posts.json", R"([{"channel": "@ann", "hook": "no count"}, {"views": 5}])"}, {"new.txt", bob}},
       .err = exact("  dropped 2 unusable rows of posts.json (each needs a creator, a hook or title, and a count)\n")},
  });
  // A write that dies half-way (here: the file-size limit kills the tool) must
  // leave the existing collection exactly as it was.
  std::string many;
  // Each row has its own hook and URL, so none is merged away as a duplicate. Forty posts at more
  // than 200 bytes of JSON each come to over 8000 bytes, well past the 2048-byte limit set below.
  for (int i = 0; i < 40; ++i) many += "@bob | " + std::to_string(100 + i) + " | A hook of some length number " +
                                       std::to_string(i) + " | https://b.com/" + std::to_string(i) + "\n";
  zt::CmdOptions limited;
  // Writing past this limit raises SIGXFSZ, signal 25 on Linux, which ends the process by default.
  // The "--" stops prlimit from reading the tool's own flags as its options.
  limited.prefix = {"prlimit", "--fsize=2048", "--"};
  // Exit code 128 + 25 = 153 proves that the run died on the size limit and not on an earlier
  // error. The comparison with ANN_POST is exact, since a truncated or half-merged list could
  // still contain the old hook.
  zt::run_cli_cases({{.name = "killed mid-write",
                      .args = {"master-virality/collect", "many.txt", "--append", "-o", "posts.json", "--quiet"},
                      .files = {{"posts.json", ANN_POST}, {"many.txt", many}},
                      .exit_code = 128 + 25,
                      .files_after = {{"posts.json", exact(ANN_POST)}}}},
                    "", limited);
}

}  // namespace

namespace {

// The hand-written splits give what the expressions give, on the awkward
// corners of white space, tabs and pipes.
TEST(Collect, ShortcutsMatchTheExpressions) {
  // The hard part is a tab inside white space. In "a \t| b" the whole run belongs to the pipe and
  // gives "a" and "b"; in "a \t b | c" no pipe follows, so the tab alone splits and the spaces
  // stay: "a ", " b", "c". The bytes 1c, 0b and 0c and the multi-byte spaces count as white space
  // too, and the last line holds a byte that is not valid UTF-8.
  const std::vector<std::string> lines = {
      "a | b | c",      "a|b|c",          "a \t| b",        "a\tb\tc",         "a \t b | c",   "a  \t\t|  \tb",
      " |a| ",          "a||b",           "a \x1c| b",      "a\x0b|\x0c b",    "\t|\t",        "a \t",
      "caf\xc3\xa9 | 1 | x", "a\xc2\xa0| b",                   "",                "|",            "a | b\t | \tc",
      "\xf0\x9f\x91\x87 \t| caf\xc3\xa9\tx", "a\xe2\x80\x83| b", "a \xe3\x80\x80|b", "a\xff | b"};
  for (const std::string& l : lines)
    EXPECT_EQ(paste_cells(l), vove::re::compile("\\s*\\|\\s*|\\t").split(l)) << vove::repr(vove::Val(l));
  // "One.Two. Three" must pass over the first full stop, which no white space follows, and give
  // "One.Two.". Some literals are split in two, as in "Eh?\x1c" "after", because a hex escape
  // would otherwise swallow the letter a as another digit.
  const std::vector<std::string> texts = {
      "One. Two", "One.Two. Three", "No end", "Line one\nLine two. Three", "Wow!\tNext", "Eh?\x1c" "after",
      "a.\n\nb", "Dots... more", "ends with.", "caf\xc3\xa9. Next", "x \xf0\x9f\x91\x87 y", "Q? A",
      "na\xc3\xafve! Then", "x.\xe2\x80\x83y. z", "x \xe2\xac\x87 y. z"};
  // The reference splits once and keeps the first piece. Its lookbehind leaves the closing mark in
  // that piece, so "One. Two" gives "One."; a line break or an arrow emoji ends the piece without
  // a mark.
  for (const std::string& t : texts)
    EXPECT_EQ(first_sentence(t),
              vove::re::compile("(?<=[.!?])\\s+|\\n+|\\s+[\xf0\x9f\x91\x87\xe2\xac\x87]").split(t, 1)[0])
        << vove::repr(vove::Val(t));
  // The collector strips whole files and collapses every title: its short
  // forms against the runtime's strip and the expression.
  const std::vector<std::string> spaced = {
      "", " ", "a", " a b ", "\xe2\x80\x83x\xc2\xa0", "\xc2\xa0\xe3\x80\x80", "x\n\x1c", "\xf0\x9f\x91\x87 y  z",
      "caf\xc3\xa9  x", "caf\xc3\xa9 x", "a\xe2\x80\xa8" "b", "\t\xe2\x80\x83" "a \xe2\x80\x83", "x\xc2\x85"};
  for (const std::string& t : spaced) {
    EXPECT_EQ(strip_text(t), vove::strip(t)) << vove::repr(vove::Val(t));
    // The reference collapses first and strips afterwards, so white space at either end becomes
    // one space and then goes: a tab and an em space before "a" leave just "a".
    EXPECT_EQ(collapse(t), vove::strip(vove::re::compile("\\s+").sub(" ", t))) << vove::repr(vove::Val(t));
  }
}

}  // namespace
