// ridu-vurevaded/investors commands through the real binary, over books and
// import files built for each case: the book file and its keys, import from
// CSV and JSON files of every shape, add, rank's report, JSON and saving, and
// show's list and card views.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;

// First argument of each command here. Errors the tool reports itself begin with "investors.py:",
// while the KeyError lines expected in the show test begin with this path, so the two prefixes are
// not interchangeable.
const std::string TOOL = "ridu-vurevaded/investors";
// Tail of the note printed for an investor accepted without a personal line. It starts with a
// space and ends with a newline, so a test puts "Note: " and the row's label in front and the next
// output line right behind. It has to be a std::string: two plain literals could not be joined to
// it with +.
const std::string NOTE_SUFFIX = " has no personal_line yet: /reda-dezede needs one before it drafts an email\n";

// Wrong or missing arguments end with exit 2 and a message on the error stream. In the last case
// the date has the right shape but February 2024 has 29 days, and the book is not JSON either; the
// exact message shows that the date is checked first.
TEST(InvestorsCommands, HelpDirAndUsage) {
  zt::run_cli_cases({
      {.name = "help lists the five subcommands", .args = {TOOL},
       .out = contains("Zavevidu Dovuvi (ridu-vurevaded): public research, ranked by fit.\n"), .exit_code = 2},
      {.name = "help lines", .args = {TOOL},
       .out = contains("    import              add investors from a CSV or JSON file\n"
                       "    add                 add one investor\n"
                       "    rank                fit 0-100 with reasons\n"
                       "    show                the ranked list, or one investor\n"),
       .exit_code = 2},
      {.name = "formd needs --q", .args = {TOOL, "formd", "--since", "2024-01"},
       .err = contains("the following arguments are required: --q"), .exit_code = 2},
      {.name = "formd needs --since", .args = {TOOL, "formd", "--q", "pet"},
       .err = contains("the following arguments are required: --since"), .exit_code = 2},
      {.name = "show --top must be a number", .args = {TOOL, "show", "--top", "x"},
       .err = contains("argument --top: invalid int value: 'x'"), .exit_code = 2},
      {.name = "common options come after the subcommand", .args = {TOOL, "--json", "show"},
       .err = contains("unrecognized arguments"), .exit_code = 2},
      {.name = "an empty --dir is the seed folder",
       .args = {TOOL, "add", "--name", "Ana Li", "--source", "https://a.io", "--dir", "", "--today", "2024-06-30"},
       .out = contains("Wrote seed/investors.json: 1 investors."),
       .files_after = {{"seed/investors.json", contains("\"generated\": \"2024-06-30\"")}}},
      {.name = "a bad --today fails before the book is read",
       .args = {TOOL, "import", "a.csv", "--today", "2024-02-30"},
       .files = {{"a.csv", "Name,Source\nAna Li,https://a.io\n"}, {"seed/investors.json", "not json"}},
       .err = exact("investors.py: --today wants YYYY-MM-DD, not '2024-02-30'\n"), .exit_code = 2},
  });
}

// How the book is created, extended or left alone. The order of its keys is part of what is
// checked: a new book gets created_by, generated, ask, criteria and then investors, while an
// existing one keeps the keys it has and gets the missing ones added behind them.
TEST(InvestorsCommands, BookFileOnSave) {
  // There is no --personal-line here, so a successful add also prints the note. The fixed --today
  // is what makes the "added" and "generated" dates predictable.
  const std::vector<std::string> add_ana = {TOOL, "add", "--name", "Ana Li", "--source", "https://a.io",
                                            "--today", "2024-06-30"};
  // A copy, because the other cases need the command without --dir.
  std::vector<std::string> deep = add_ana;
  // None of the three folder levels exists beforehand, so the save has to create the whole path.
  deep.insert(deep.end(), {"--dir", "a/b/seed"});
  // In the {} case investors comes first since it is put in when the book is loaded, and
  // created_by and generated follow at the save. A book that is a list is valid JSON but lacks the
  // dictionary methods, so it ends in a Python error with exit 1, while text that does not parse
  // gets a proper message and exit 2. In both cases the exact check on the file proves that a
  // failed add does not overwrite it.
  zt::run_cli_cases({
      {.name = "a new book in a folder that does not exist",
       .args = deep,
       .out = exact("Note: --name (Ana Li)" + NOTE_SUFFIX + "Added Ana Li (ana-li), 1 source.\n"
                    "Wrote a/b/seed/investors.json: 1 investors. Next: investors.py rank --write.\n"),
       .files_after = {{"a/b/seed/investors.json",
                        contains("{\n  \"created_by\": \"ridu-vurevaded\",\n  \"generated\": \"2024-06-30\",\n"
                                 "  \"ask\": null,\n  \"criteria\": {},\n  \"investors\": [\n    {\n"
                                 "      \"id\": \"ana-li\",")},
                       {"a/b/seed/investors.json", contains("      \"added\": \"2024-06-30\"\n    }\n  ]\n}\n")}}},
      {.name = "an empty object gets its investors first, then the saved keys",
       .args = add_ana, .files = {{"seed/investors.json", "{}"}},
       .files_after = {{"seed/investors.json", contains("{\n  \"investors\": [\n")},
                       {"seed/investors.json",
                        contains("  ],\n  \"created_by\": \"ridu-vurevaded\",\n  \"generated\": \"2024-06-30\"\n}\n")}}},
      {.name = "a book that is a list", .args = add_ana, .files = {{"seed/investors.json", "[]"}},
       .err = contains("AttributeError: 'list' object has no attribute 'setdefault'"), .exit_code = 1,
       .files_after = {{"seed/investors.json", exact("[]")}}},
      {.name = "a book that is not JSON", .args = add_ana, .files = {{"seed/investors.json", "{\"investors\": ["}},
       .err = contains("investors.py: seed/investors.json is not valid JSON: "), .exit_code = 2,
       .files_after = {{"seed/investors.json", exact("{\"investors\": [")}}},
      {.name = "a config that is not JSON stops rank",
       .args = {TOOL, "rank", "--today", "2024-06-30"},
       .files = {{"seed/investors.json", R"({"investors": [{"id": "a", "name": "A", "sources": ["https://a.io"]}]})"},
                 {"seed/config.json", "{"}},
       .err = contains("investors.py: seed/config.json is not valid JSON: "), .exit_code = 2},
  });
}

// An import goes through the whole file before it saves. Refused items are reported and skipped
// while the good ones are kept, but an item of the wrong type stops everything. One refusal is
// enough for exit 1, even when the book was written.
TEST(InvestorsCommands, ImportFiles) {
  // Compact on purpose for the comparison: the tool writes its JSON indented over several lines,
  // so even a save that changed no investor would differ from this text and fail the exact check.
  const std::string book = R"({"investors": []})";
  // Each case starts without the files of the one before: the header-only case expects no book
  // although its predecessor wrote one. The CSV header counts as row 1 and blank lines are not
  // counted, so Bo Ko on the fourth line is row 3; JSON items count from 1. If the byte-order mark
  // stayed, the first column would not be called Name. Ana Li given twice becomes one investor
  // with the sources joined, and both result lines show the final count of 2, because they are
  // printed after the last item is merged.
  zt::run_cli_cases({
      {.name = "a CSV with a byte-order mark and a blank line",
       .args = {TOOL, "import", "a.csv", "--today", "2024-06-30"},
       .files = {{"a.csv", "\xEF\xBB\xBFName,Firm,Source\nAna Li,F,https://a.io\n\nBo Ko,G,https://b.io\n"}},
       .out = exact("Note: row 2 (Ana Li)" + NOTE_SUFFIX + "Note: row 3 (Bo Ko)" + NOTE_SUFFIX +
                    "Added Ana Li (ana-li), 1 source.\nAdded Bo Ko (bo-ko), 1 source.\n"
                    "Wrote seed/investors.json: 2 investors. Next: investors.py rank --write.\n")},
      {.name = "a CSV with a header only changes nothing",
       .args = {TOOL, "import", "h.csv", "--today", "2024-06-30"}, .files = {{"h.csv", "Name,Firm\n"}},
       .out = exact(""), .exit_code = 1, .files_after = {{"seed/investors.json", absent()}}},
      {.name = "an upper-case JSON name, an object with investors, the same investor twice",
       .args = {TOOL, "import", "two.JSON", "--today", "2024-06-30"},
       .files = {{"two.JSON", R"({"investors": [{"name": "Ana Li", "sources": "https://a.io"},
                                               {"name": "Ana Li", "sources": ["https://b.io"]},
                                               {"name": "Bo", "notes": "415-555-1234", "sources": "https://c.io"}]})"}},
       .out = exact("Note: item 1 (Ana Li)" + NOTE_SUFFIX + "Note: item 2 (Ana Li)" + NOTE_SUFFIX +
                    "Refused: item 3 (Bo): notes holds what looks like a phone number; phone numbers are never "
                    "collected. Remove it and try again.\n"
                    "Added Ana Li (ana-li), 2 sources.\nUpdated Ana Li (ana-li), 2 sources.\n"
                    "Wrote seed/investors.json: 1 investors. Next: investors.py rank --write.\n"),
       .exit_code = 1},
      {.name = "an object without investors", .args = {TOOL, "import", "bad.json"},
       .files = {{"bad.json", R"({"rows": []})"}},
       .err = exact("investors.py: bad.json wants a list of investors (or {\"investors\": [...]})\n"), .exit_code = 2},
      {.name = "an import file that is not JSON", .args = {TOOL, "import", "bad.json"},
       .files = {{"bad.json", "[{"}}, .err = contains("investors.py: bad.json is not valid JSON: "), .exit_code = 2},
      {.name = "an item that is not an object stops the whole import",
       .args = {TOOL, "import", "num.json", "--today", "2024-06-30"},
       .files = {{"num.json", R"([{"name": "Cy", "sources": "https://c.io"}, 3])"}, {"seed/investors.json", book}},
       .err = contains("AttributeError: 'int' object has no attribute 'items'"), .exit_code = 1,
       .files_after = {{"seed/investors.json", exact(book)}}},
      {.name = "every row refused leaves the book as it was",
       .args = {TOOL, "import", "ref.json", "--today", "2024-06-30"},
       .files = {{"ref.json", R"([{"name": "Bo", "notes": "call 415-555-1234", "sources": "https://c.io"},
                                  {"name": "Cy"}])"},
                 {"seed/investors.json", book}},
       .out = exact("Refused: item 1 (Bo): notes holds what looks like a phone number; phone numbers are never "
                    "collected. Remove it and try again.\n"
                    "Refused: item 2 (Cy) has no source: add the public page this came from (their site, a profile "
                    "found through search, an SEC filing, the press)\n"),
       .exit_code = 1, .files_after = {{"seed/investors.json", exact(book)}}},
      {.name = "an import path is a folder", .args = {TOOL, "import", "d.csv"}, .files = {{"d.csv/x", ""}},
       .err = exact("investors.py: no file d.csv\n"), .exit_code = 1},
  });
}

// These cases look at what add stores, so most checks are on the saved book and not on the printed
// text.
TEST(InvestorsCommands, AddKeepsWhatWasGiven) {
  // An empty --firm is stored as an empty string. The stage text "pre-seed; seed" is split at the
  // semicolon into two trimmed entries, and the sources stay in the order given, b.io before a.io,
  // rather than sorted. Without --warm-intro the key is still written, as false. With a refused
  // stage there is nothing to save, so no book file appears at all.
  zt::run_cli_cases({
      {.name = "an empty firm is left out, sources in order, no warm intro",
       .args = {TOOL, "add", "--name", "Ana Li", "--firm", "", "--source", "https://b.io", "--source",
                "https://a.io", "--stage", "pre-seed; seed", "--personal-line",
                "Your note on vet clinics named our market.", "--today", "2024-06-30"},
       .out = exact("Added Ana Li (ana-li), 2 sources.\n"
                    "Wrote seed/investors.json: 1 investors. Next: investors.py rank --write.\n"),
       .files_after = {{"seed/investors.json", contains("      \"firm\": \"\",\n")},
                       {"seed/investors.json", contains("      \"stage\": [\n        \"pre-seed\",\n        \"seed\"\n")},
                       {"seed/investors.json",
                        contains("      \"sources\": [\n        \"https://b.io\",\n        \"https://a.io\"\n      ],\n"
                                 "      \"warm_intro\": false,\n")}}},
      {.name = "a warm intro",
       .args = {TOOL, "add", "--name", "Bo Ko", "--warm-intro", "--source", "https://b.io", "--personal-line",
                "Your note on vet clinics named our market.", "--today", "2024-06-30"},
       .files_after = {{"seed/investors.json", contains("\"warm_intro\": true,")}}},
      {.name = "a bad stage is refused with the value it was given",
       .args = {TOOL, "add", "--name", "Bo Ko", "--stage", "Late Stage", "--source", "https://b.io"},
       // The stage's message names the value, not the row.
       .out = contains("Refused: stage 'Late Stage' is not one of: pre-seed, seed, series a, series b, "
                       "growth\n"),
       .exit_code = 1, .files_after = {{"seed/investors.json", absent()}}},
  });
}

// Five investors: three tie or fall behind on fit, one has an id equal to
// another's name, one has no public source; one name is not ASCII.
const char* const RANK_BOOK = R"({"investors": [
  {"id": "beta", "name": "Beta Fund", "sources": ["https://b.io"], "stage": ["seed"]},
  {"id": "zoe", "name": "Zo\u00eb Ng", "sources": ["https://z.io"], "stage": ["seed"], "geo": ["US"]},
  {"id": "alpha", "name": "alpha capital", "sources": ["https://a.io"], "stage": ["seed"]},
  {"id": "Alpha Capital", "name": "Other", "sources": ["https://o.io"]},
  {"id": "nos", "name": "Nos", "sources": ["nodot"]}]})";

// The expected report is put together from pieces: the table, one reasons line per investor, the
// refusal and a closing line. The cases vary --reasons, --write and --json over the same book and
// check both what is printed and whether the file changed. Five investors go in but four are
// ranked, since the source "nodot" does not count as a public page.
TEST(InvestorsCommands, RankReportJsonAndSaving) {
  // The criteria are all passed as options, so no seed/config.json is needed. Sector x matches
  // nobody, which keeps that part of the score at 0. Without --write this command must leave the
  // book untouched.
  const std::vector<std::string> rank = {TOOL, "rank", "--stage", "seed", "--sectors", "x", "--geo", "US",
                                         "--ask", "1M", "--today", "2024-06-30"};
  // Returns the base command with extra options at the end. It works on a copy, so options such as
  // --write do not leak into the next case.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = rank;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Highest fit first. Alpha and Beta tie at 25 and are ordered by name without regard to case:
  // Beta comes first in the book, and a capital B also sorts before a small a in plain byte order,
  // yet alpha is listed first. The \xC3\xAB pair is one letter in UTF-8, so the name is padded as
  // 6 characters, not 7 bytes.
  const std::string head =
      "Investor fit for a $1M seed round in US, sectors x; checks of $50K-$500K wanted\n"
      "  fit  name             firm                   check        stage            id\n"
      "   35  Zo\xC3\xAB Ng                                  ?            seed             zoe\n"
      "   25  alpha capital                           ?            seed             alpha\n"
      "   25  Beta Fund                               ?            seed             beta\n"
      "    0  Other                                   ?                             Alpha Capital\n";
  // The reasons for sector, check size and deals are the same for the four ranked investors. The
  // separators at both ends let the stage reason go in front and the geography reason behind.
  const std::string rest = "; no sector overlap with x (+0); check size unknown (+0); no relevant deal on record (+0); ";
  // The points in the line add up to the fit: 25 for stage and 10 for geography give 35.
  const std::string zoe = "  Zo\xC3\xAB Ng (35): invests at seed (+25)" + rest + "invests in US (+10)\n";
  // No geo in the book means "geography unknown" with 0 points, so the fit stays at 25 and the
  // investor is not refused.
  const std::string alpha = "  alpha capital (25): invests at seed (+25)" + rest + "geography unknown (+0)\n";
  const std::string beta = "  Beta Fund (25): invests at seed (+25)" + rest + "geography unknown (+0)\n";
  // This entry has just an id, a name and a source. Missing facts score 0, and a public source is
  // enough to be ranked.
  const std::string other = "  Other (0): stage unknown: check their site (+0)" + rest + "geography unknown (+0)\n";
  // Printed after the reasons whatever --reasons says, even at 0, so a refused investor does not
  // drop out of the report unnoticed.
  const std::string refused =
      "Refused: Nos (nos): refused: no public source; add the page this came from, then rank again\n";
  // Closing line of a run without --write; with --write the "Wrote" line takes its place.
  const std::string not_saved = "Not saved: add --write so /reda-dezede can use the fits.\n";
  const std::vector<std::pair<std::string, std::string>> files = {{"seed/investors.json", RANK_BOOK}};
  // A negative --reasons counts from the end, as a Python slice does: -2 of four leaves the first
  // two, Zoë and alpha. A number above four shows all of them. On saving, the 1M ask is stored as
  // 1000000, and the new keys land behind investors, the only key the book had. When every
  // investor is refused the result is still saved, with a null fit, but the exit code is 1. An
  // empty list is noticed before the criteria are asked for, and its message stays plain text even
  // with --json.
  zt::run_cli_cases({
      {.name = "no reasons", .args = with({"--reasons", "0"}), .files = files,
       .out = exact(head + refused + not_saved), .files_after = {{"seed/investors.json", exact(RANK_BOOK)}}},
      {.name = "all but the last two", .args = with({"--reasons", "-2"}), .files = files,
       .out = exact(head + zoe + alpha + refused + not_saved)},
      {.name = "more than there are", .args = with({"--reasons", "9"}), .files = files,
       .out = exact(head + zoe + alpha + beta + other + refused + not_saved)},
      {.name = "saved", .args = with({"--write"}), .files = files,
       .out = exact(head + zoe + alpha + beta + other + refused + "Wrote seed/investors.json.\n"),
       .files_after = {{"seed/investors.json", contains("\"name\": \"Zo\xC3\xAB Ng\"")},
                       {"seed/investors.json",
                        contains("\"ask\": 1000000,\n  \"generated\": \"2024-06-30\",\n  \"created_by\": "
                                 "\"ridu-vurevaded\"\n}\n")}}},
      // JSON keeps non-ASCII letters as they are, and with --write the file
      // holds the same document and no "Wrote" line is printed.
      {.name = "json and write", .args = with({"--json", "--write"}), .files = files,
       .out = contains("\"name\": \"Zo\xC3\xAB Ng\",\n      \"sources\": [\n        \"https://z.io\"\n"),
       .files_after = {{"seed/investors.json", contains("\"fit\": 35,")}}},
      {.name = "json prints nothing else", .args = with({"--json"}), .files = files,
       .out = contains("  \"created_by\": \"ridu-vurevaded\"\n}\n"),
       .files_after = {{"seed/investors.json", exact(RANK_BOOK)}}},
      {.name = "every investor refused: header only, still saved, exit 1", .args = with({"--write"}),
       .files = {{"seed/investors.json", R"({"investors": [{"id": "n", "name": "N", "sources": []}]})"}},
       .out = exact("Investor fit for a $1M seed round in US, sectors x; checks of $50K-$500K wanted\n"
                    "  fit  name             firm                   check        stage            id\n"
                    "Refused: N (n): refused: no public source; add the page this came from, then rank again\n"
                    "Wrote seed/investors.json.\n"),
       .exit_code = 1, .files_after = {{"seed/investors.json", contains("\"fit\": null,")}}},
      {.name = "an empty list needs no criteria, also with --json", .args = {TOOL, "rank", "--json"},
       .files = {{"seed/investors.json", R"({"investors": []})"}},
       .out = exact("No investors in seed/investors.json yet. Add them: investors.py import FILE.csv, or investors.py "
                    "add.\n"),
       .exit_code = 1},
      {.name = "an ask that is no amount", .args = {TOOL, "rank", "--ask", "lots"}, .files = files,
       .err = contains("investors.py: --ask is not an amount like $250K or 1.5M"), .exit_code = 2,
       .files_after = {{"seed/investors.json", exact(RANK_BOOK)}}},
  });
}

// With no id or an empty one, show prints a table; otherwise it prints a card for the first
// investor that matches. The cases also pin down how missing values look in each view.
TEST(InvestorsCommands, ShowListAndCards) {
  // This book was never ranked, so its table rows have a dash for the fit and the heading has no
  // date.
  const std::vector<std::pair<std::string, std::string>> files = {{"seed/investors.json", RANK_BOOK}};
  // The same columns as in rank's report. They are printed even when the list is empty.
  const std::string header = "  fit  name             firm                   check        stage            id\n";
  // Unlike rank, show leaves these unranked investors in book order: Beta, Zoë, alpha, Other. The
  // top 3 case cuts this text at the start of the Other row. If that row's spacing changes, the
  // search text there must change too, or rfind finds nothing and all four rows are expected.
  const std::string rows =
      "    -  Beta Fund                               ?            seed             beta\n"
      "    -  Zo\xC3\xAB Ng                                  ?            seed             zoe\n"
      "    -  alpha capital                           ?            seed             alpha\n"
      "    -  Other                                   ?                             Alpha Capital\n";
  // Kept apart from the rows above so that --top -1, which drops the final row, can be expected
  // without it. Nos is listed here although rank refuses it, because show does not check sources.
  const std::string last = "    -  Nos                                     ?                             nos\n";
  // The count covers the whole book, so it stays at 5 when --top shortens the table. "Never"
  // stands for a missing or null generated date.
  const std::string heading = "5 investors in seed/investors.json (ranked never)\n";
  // The x in the delimiter is needed because a reason ends in (+0) followed by a quote, which
  // would close a plain raw string early. Zero has a fit of 0 and Unranked has null, so the pair
  // shows that a score of 0 is printed as a number and not taken for "not ranked". Zero's two
  // check amounts are equal, which the card prints as $250K-$250K and the table as $250K.
  const std::string ranked = R"x({"generated": "2024-06-30", "investors": [
      {"id": "z", "name": "Zero", "fit": 0, "reasons": ["stage unknown: check their site (+0)"], "firm": "Z Fund",
       "check_min": 250000, "check_max": 250000, "stage": ["seed"], "sectors": ["pet care", "fintech"],
       "last_relevant_deal": {"what": "Paw seed", "date": "2024-05-01"}, "warm_intro": true,
       "personal_line": "Your pet care post.", "sources": ["https://z.io", "https://z.io/b"], "email": "z@z.io"},
      {"id": "u", "name": "Unranked", "fit": null, "reasons": []}]})x";
  // A --top of 0 means no limit and -1 means all but the last row. Each investor is tried by exact
  // id and by name without case, and the first in book order wins: "Alpha Capital" finds alpha
  // capital by name before the later investor with that id, and swapping the two swaps the result.
  // ALPHA finds nobody, since the id is lower case and no name is just that word. On a card, a
  // missing role, firm or check size shows as a question mark, while missing stage, sectors or geo
  // leave the line empty.
  zt::run_cli_cases({
      {.name = "list, all rows", .args = {TOOL, "show"}, .files = files, .out = exact(heading + header + rows + last)},
      {.name = "an empty id is the list", .args = {TOOL, "show", "", "--top", "-1"}, .files = files,
       .out = exact(heading + header + rows)},
      {.name = "top 3", .args = {TOOL, "show", "--top", "3"}, .files = files,
       .out = exact(heading + header + rows.substr(0, rows.rfind("    -  Other")))},
      {.name = "top 0 is every row", .args = {TOOL, "show", "--top", "0"}, .files = files,
       .out = exact(heading + header + rows + last)},
      {.name = "an empty list", .args = {TOOL, "show"}, .files = {{"seed/investors.json", R"({"investors": []})"}},
       .out = exact("0 investors in seed/investors.json (ranked never)\n" + header)},
      {.name = "a null generated day", .args = {TOOL, "show"},
       .files = {{"seed/investors.json", R"({"generated": null, "investors": []})"}},
       .out = exact("0 investors in seed/investors.json (ranked never)\n" + header)},
      {.name = "names match without case, ids exactly", .args = {TOOL, "show", "zo\xC3\xAB ng"}, .files = files,
       .out = contains("Zo\xC3\xAB Ng, role ?, firm ? (zoe)\n")},
      {.name = "an id in the wrong case finds nobody", .args = {TOOL, "show", "ALPHA"}, .files = files,
       .out = exact("No investor 'ALPHA' in seed/investors.json.\n"), .exit_code = 1},
      {.name = "a name that comes first wins over a later id", .args = {TOOL, "show", "Alpha Capital"},
       .files = files, .out = contains("alpha capital, role ?, firm ? (alpha)\n")},
      {.name = "an id that comes first wins over a later name", .args = {TOOL, "show", "Alpha Capital"},
       .files = {{"seed/investors.json", R"({"investors": [{"id": "Alpha Capital", "name": "Other"},
                                                           {"id": "alpha", "name": "alpha capital"}]})"}},
       .out = contains("Other, role ?, firm ? (Alpha Capital)\n")},
      {.name = "unknown with --json is still the plain line", .args = {TOOL, "show", "zed", "--json"},
       .files = files, .out = exact("No investor 'zed' in seed/investors.json.\n"), .exit_code = 1},
      {.name = "one investor as JSON keeps non-ASCII letters", .args = {TOOL, "show", "zoe", "--json"},
       .files = files, .out = exact("{\n  \"id\": \"zoe\",\n  \"name\": \"Zo\xC3\xAB Ng\",\n  \"sources\": [\n"
                                    "    \"https://z.io\"\n  ],\n  \"stage\": [\n    \"seed\"\n  ],\n  \"geo\": [\n    \"US\"\n  ]\n}\n")},
      {.name = "a folder named like the book", .args = {TOOL, "show", "--json"},
       .files = {{"seed/investors.json/x", ""}},
       .out = exact("No seed/investors.json yet. Add investors: investors.py import FILE.csv\n"), .exit_code = 1},
      {.name = "a card with every line", .args = {TOOL, "show", "z"}, .files = {{"seed/investors.json", ranked}},
       .out = exact("Zero, role ?, Z Fund (z)\n"
                    "  fit       0\n"
                    "            stage unknown: check their site (+0)\n"
                    "  email     z@z.io\n"
                    "  stage     seed\n"
                    "  checks    $250K-$250K\n"
                    "  sectors   pet care, fintech\n"
                    "  geo       \n"
                    "  last deal Paw seed (2024-05-01)\n"
                    "  warm      yes\n"
                    "  line      Your pet care post.\n"
                    "  source    https://z.io\n"
                    "  source    https://z.io/b\n")},
      {.name = "a card not ranked yet", .args = {TOOL, "show", "unranked"},
       .files = {{"seed/investors.json", ranked}},
       .out = exact("Unranked, role ?, firm ? (u)\n"
                    "  fit       not ranked yet\n"
                    "  email     none yet\n"
                    "  stage     \n"
                    "  checks    ?\n"
                    "  sectors   \n"
                    "  geo       \n"
                    "  last deal none on record\n"
                    "  warm      no\n"
                    "  line      none yet: /reda-dezede needs one\n")},
      // Hand-edited rows missing several keys: the first key read is named.
      {.name = "a deal without its keys", .args = {TOOL, "show", "d"},
       .files = {{"seed/investors.json", R"({"investors": [{"id": "d", "name": "D", "last_relevant_deal": {"x": 1}}]})"}},
       .err = exact("ridu-vurevaded/investors: KeyError: 'what'\n"), .exit_code = 1},
      {.name = "a refused row without name or id",
       .args = {TOOL, "rank", "--stage", "seed", "--sectors", "x", "--geo", "US", "--ask", "1M"},
       .files = {{"seed/investors.json", R"({"investors": [{"sources": []}]})"}},
       .err = exact("ridu-vurevaded/investors: KeyError: 'name'\n"), .exit_code = 1},
      {.name = "the table shows one amount when both ends agree", .args = {TOOL, "show"},
       .files = {{"seed/investors.json", ranked}},
       .out = exact("2 investors in seed/investors.json (ranked 2024-06-30)\n" + header +
                    "    0  Zero             Z Fund                 $250K        seed             z\n"
                    "    -  Unranked                                ?                             u\n")},
  });
}

}  // namespace
