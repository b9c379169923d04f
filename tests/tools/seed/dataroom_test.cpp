// The data room tool: the never-share rules (with names written with "_" and
// "-"), dates in file names, sizes; and init, check, index and share-list
// through the real binary on a room built in the test, hidden private files
// included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "runtime/datetime.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/dataroom/dataroom.h"

namespace {

using namespace vevazizov::seed_dataroom;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Checks the data room rules twice over: as plain functions, and through the real binary on a room
// built on disk. The function tests run tables of names, dates and byte counts, where an empty
// string stands for "no reason" or "no date". The room test is one story told in order: a first
// batch of commands creates the folders, the test then plants shareable, stale, loose and private
// files, and a second batch inspects them. Both batches run in the same temporary directory, so
// the second depends on what the first left there.
TEST(DataroomRules, NeverShareReasons) {
  // The pairs sit on both sides of each rule. "classnotes" holds the letters "ssn" and "keynote"
  // starts with "key", yet both must pass, while "tokenomics" is caught by its start. "Login
  // tokens.txt" fits two rules and must give the password reason, so the order in which rules are
  // tried matters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"07 Legal/Board Passwords.xlsx", "a password or login"},
      {"03 Financials/Login tokens.txt", "a password or login"},
      {"01 Company/prod.env", "a key or secret"},
      {"01 Company/server.key", "a key or secret"},
      {"01 Company/keynote.pdf", ""},
      {"05 Product/tokenomics.pdf", "a key or secret"},
      {"05 Product/API_Key rotation.md", "a key or secret"},
      {"06 Team/Drivers License.pdf", "a personal ID document"},
      {"06 Team/driver's licence.jpg", "a personal ID document"},
      {"06 Team/ssn.png", "a personal ID document"},
      {"06 Team/classnotes.pdf", ""},
      {"09 Customers/Customer Emails 2025.csv", "raw customer personal data"},
      {"09 Customers/customer references.pdf", ""},
      {"04 Market/zip-codes.pdf", ""},
      // File names join words with "_" and "-" where the rules have blanks.
      {"09 Customers/customer_list.csv", "raw customer personal data"},
      {"09 Customers/Customer-Emails.csv", "raw customer personal data"},
      {"09 Customers/email_list.csv", "raw customer personal data"},
      {"06 Team/driver_license.pdf", "a personal ID document"},
      {"06 Team/drivers-licence.jpg", "a personal ID document"},
      {"06 Team/ssn_scan.pdf", "a personal ID document"},
      {"06 Team/national_id.png", "a personal ID document"},
      {"06 Team/id_card.jpg", "a personal ID document"},
      {"06 Team/social_security.pdf", "a personal ID document"},
  };
  for (const auto& [path, reason] : cases) EXPECT_EQ(never_reason(path), reason) << path;
}

TEST(DataroomRules, NamesDatesAndSizes) {
  // The normal form is lower case, without the extension, with "_" and runs of blanks turned into
  // one blank. The blank at either end lets a rule look for a whole word even at the edge of a
  // name.
  EXPECT_EQ(norm("Pitch_Deck  Final.PDF"), " pitch deck final ");
  // A leading dot starts a hidden name, not an extension, so ".env" must survive whole or the rule
  // for it would have nothing to match.
  EXPECT_EQ(norm(".env"), " .env ");
  struct Dated {
    std::string name, date;
  };
  // A month without a day counts as its first day, and so does an impossible day: 2025-02-30 gives
  // 2025-02-01. Eight digits run together are a date, six are not, and 1999 is refused. The last
  // two names carry Arabic-Indic digits: they are accepted after an ASCII "20" but not as the
  // century itself.
  const std::vector<Dated> dates = {
      {"Our Deck 2025-01-15.pdf", "2025-01-15"}, {"deck-2025-01.pdf", "2025-01-01"},
      {"deck 2025-02-30.pdf", "2025-02-01"},     {"deck20250115.pdf", "2025-01-15"},
      {"deck-202501.pdf", ""},                   {"report 1999-01-01.pdf", ""},
      {"x 2024-02-29.pdf", "2024-02-29"},        {"20\xd9\xa2\xd9\xa5-03-04.pdf", "2025-03-04"}, {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa5-03-04.pdf", ""},
  };
  for (const Dated& d : dates) {
    const int64_t day = name_date(d.name);
    // The value -1 means that no date was found, so it is tested before the day is turned into
    // text.
    EXPECT_EQ(day == -1 ? "" : vove::date_iso(day), d.date) << d.name;
  }
  // The unit is picked before rounding, so one byte under 1 MB reads "1024.0 KB". Exact ties go to
  // the even digit: 1280 bytes is 1.25 KB and shows 1.2, 1792 bytes is 1.75 KB and shows 1.8. GB
  // is the largest unit, hence "5120.0 GB".
  const std::vector<std::pair<uint64_t, std::string>> sizes = {
      {0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},           {1536, "1.5 KB"},
      {1280, "1.2 KB"},     {1792, "1.8 KB"},           {(1u << 20) - 1, "1024.0 KB"}, {1u << 20, "1.0 MB"},
      {(1u << 30) - 1, "1024.0 MB"}, {1u << 30, "1.0 GB"}, {5ull << 40, "5120.0 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(human_size(bytes), text) << bytes;
}

// Sets the access and modification times to 01:00 UTC on a day counted from 1970-01-01. A failed
// ASSERT leaves just this helper, not the calling test, which would go on with the file's real
// time.
void set_mtime(const std::string& path, long long days) {
  utimbuf t{time_t(days * 86400 + 3600), time_t(days * 86400 + 3600)};
  ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

// The steps may not be reordered: "no room yet" needs a directory without a room, "init again"
// needs the folders of the first init, and the later commands need the planted files.
TEST(Dataroom, RoomStory) {
  zt::TempDir work;
  // This is the tool's default room, seen from the working directory that both batches are given;
  // the test writes its files to the same place by full path.
  const std::string room = work.file("seed/dataroom");
  const std::string tool = "revu-ruzododo/dataroom";
  // Refusals by the tool itself exit with 1, while a stage outside the allowed choices is turned
  // down by the argument parser with 2. The two date cases differ on purpose: one has the wrong
  // shape, the other has the right shape but names no calendar day.
  zt::run_cli_cases(
      {
          {.name = "no subcommand", .args = {tool}, .out = contains("usage: vazirive.ve [-h]"), .exit_code = 1},
          {.name = "no room yet", .args = {tool, "check"},
           .err = exact("vazirive.ve: no data room at seed/dataroom: run vazirive.ve init first\n"), .exit_code = 1},
          {.name = "init", .args = {tool, "init"},
           .out = contains("Data room: seed/dataroom (created 9 folders).\n  01 Company     One-pager / executive "
                           "summary; Business plan\n")},
          {.name = "init again", .args = {tool, "init"},
           .out = contains("Data room: seed/dataroom (every folder was already there; nothing changed).\n")},
          {.name = "a bad day", .args = {tool, "check", "--today", "2026/10/26"},
           .err = exact("vazirive.ve: --today wants a date like 2026-10-26, got '2026/10/26'\n"), .exit_code = 1},
          {.name = "not a real day", .args = {tool, "check", "--today", "2026-02-30"},
           .err = exact("vazirive.ve: --today: 2026-02-30 is not a real date\n"), .exit_code = 1},
          {.name = "unknown stage", .args = {tool, "check", "--stage", "soon"},
           .err = contains("argument --stage: invalid choice: 'soon'"), .exit_code = 2},
      },
      work.path);

  // The room of the index example, plus private files: one planted among the
  // folders, one hidden beside them and one in a hidden folder.
  zt::write_file(room + "/01 Company/one-pager 2026-10-01.pdf", std::string(120000, 'x'));
  // 45056 bytes is exactly 44 times 1024, which the index must show as "44.0 KB".
  zt::write_file(room + "/03 Financials/model.xlsx", std::string(45056, 'x'));
  // The name holds no date, so the index falls back on the file's time. Left at the moment of the
  // test run, the model would not be the 103 days old on 2026-10-26 that makes it out of date.
  set_mtime(room + "/03 Financials/model.xlsx", 20649);  // 2026-07-15
  // A file one level deeper still belongs to its top folder, and the index lists it as "2025/...".
  // Its date comes from the name: 56 days before the chosen today, which is too old for a bank
  // statement.
  zt::write_file(room + "/03 Financials/2025/bank statement 2026-08-31.pdf", std::string(2400000, 'x'));
  // A visible private file counts as content: 07 Legal is not among the empty folders, though the
  // index leaves the file out.
  zt::write_file(room + "/07 Legal/passport scan.pdf", "x");
  // Lying outside the nine folders, this file is reported as loose and gets its own section in the
  // index, but it is still one of the four files indexed.
  zt::write_file(room + "/notes.txt", "x");
  zt::write_file(room + "/09 Customers/customer_list.csv", "x");
  zt::write_file(room + "/01 Company/.env", "KEY=1");
  // A hidden private file is flagged but does not fill its folder: 06 Team is still reported as
  // empty.
  zt::write_file(room + "/06 Team/.aws/credentials", "x");
  // A hidden file that fits no private rule goes unmentioned, and 02 Pitch deck stays empty.
  zt::write_file(room + "/02 Pitch deck/.DS_Store", "x");
  // The startup name in the headings of the check and the index comes from here.
  zt::write_file(work.file("seed/config.json"), "{\"startup\": {\"name\": \"Acme\"}}");

  // The start of the expected page, up to the third folder, matched as a part of the whole. The
  // sizes are worked out from the planted files: 120000 / 1024 is 117.19, shown as 117.2 KB, and
  // 2400000 bytes is 2.29 MB, shown as 2.3 MB.
  const std::string index_page =
      "# Acme data room\n\nIndex written 2026-10-26 by revu-ruzododo. 4 files. \"Share\" says when: **before** = after "
      "a first meeting, on request; **after** = after a signed term sheet, for diligence.\n\n## 01 Company\n\n"
      "| File | What it is | Dated | Size | Share |\n| --- | --- | --- | --- | --- |\n"
      "| one-pager 2026-10-01.pdf | One-pager / executive summary | 2026-10-01 | 117.2 KB | before |\n\n"
      "Missing: Business plan.\n\n## 02 Pitch deck\n\nEmpty.\n\nMissing: Pitch deck (PDF).\n\n## 03 Financials\n\n"
      "| File | What it is | Dated | Size | Share |\n| --- | --- | --- | --- | --- |\n"
      "| model.xlsx | Financial model (36 months) | 2026-07-15 | 44.0 KB | before |\n"
      "| 2025/bank statement 2026-08-31.pdf | Bank statements (last 3 months) | 2026-08-31 | 2.3 MB | after |\n\n"
      "Missing: Use of funds; Historical financials (P&L, balance sheet).\n\n"
      "Out of date: Financial model (36 months); Bank statements (last 3 months).\n\n";
  // A fixed --today keeps the ages from drifting with the clock. The check finds 1 of 12 items
  // because the stale model does not count as present. Its six files are the visible ones; the
  // index holds four, dropping the passport scan and the customer list, and its "4 files" left out
  // are those two plus the two hidden ones. INDEX.md is listed twice so that two parts of one page
  // can be matched.
  zt::run_cli_cases(
      {
          {.name = "check flags private files, hidden ones too",
           .args = {tool, "check", "--today", "2026-10-26", "--stage", "before"},
           .out = contains("Acme data room, 2026-10-26: 1 of 12 items present (before a term sheet).\n01 Company\n"
                           "  ok      One-pager / executive summary [before]  one-pager 2026-10-01.pdf (2026-10-01, 25 "
                           "days old)\n  MISSING Business plan [before]\n"),
           .exit_code = 1},
          {.name = "the flagged lines",
           .args = {tool, "check", "--today", "2026-10-26"},
           .out = contains("  LOOSE: notes.txt is outside the nine folders: move it into one\n"
                           "  DO NOT SHARE: 01 Company/.env looks like a key or secret. Take it out of the data room.\n"
                           "  DO NOT SHARE: 06 Team/.aws/credentials looks like a password or login. Take it out of "
                           "the data room.\n"
                           "  DO NOT SHARE: 07 Legal/passport scan.pdf looks like a personal ID document. Take it out "
                           "of the data room.\n"
                           "  DO NOT SHARE: 09 Customers/customer_list.csv looks like raw customer personal data. Take "
                           "it out of the data room.\n"),
           .exit_code = 1},
          {.name = "check as JSON",
           .args = {tool, "check", "--today", "2026-10-26", "--json", "--stage", "after"},
           .out = contains("  \"empty_folders\": [\n    \"02 Pitch deck\",\n    \"04 Market\",\n    \"05 Product\",\n"
                           "    \"06 Team\",\n    \"08 Cap table\"\n  ],\n  \"files\": 6,\n  \"ok\": false\n}\n"),
           .exit_code = 1},
          {.name = "index", .args = {tool, "index", "--today", "2026-10-26"},
           .out = contains("Wrote seed/dataroom/INDEX.md: 4 files in 9 folders, 22 checklist items missing, 2 out of "
                           "date.\n  DO NOT SHARE: 01 Company/.env looks like a key or secret; it is not in the "
                           "index.\n"),
           .files_after = {{"seed/dataroom/INDEX.md", contains(index_page)},
                           {"seed/dataroom/INDEX.md",
                            contains("## Not in a folder\n\n- notes.txt\n\nLeft out of this index on purpose: 4 files "
                                     "that should not be in a data room.\n")}}},
          {.name = "share list",
           .args = {tool, "share-list", "--today", "2026-10-26", "--stage", "after"},
           .out = contains("AFTER a signed term sheet: Share after a signed term sheet, for confirmatory diligence, "
                           "ideally under an NDA. These hold personal data, contracts and the full cap table.\n"
                           "  Bank statements (last 3 months) (STALE: refresh it first)\n"
                           "      03 Financials/2025/bank statement 2026-08-31.pdf\n"
                           "  missing: Historical financials (P&L, balance sheet)\n")},
          {.name = "share list as JSON",
           .args = {tool, "share-list", "--today", "2026-10-26", "--json", "--stage", "before"},
           .out = contains("{\n  \"before\": {\n    \"note\": \"Share when an investor asks after a first meeting."),
           .exit_code = 0},
      },
      work.path);
}

}  // namespace
