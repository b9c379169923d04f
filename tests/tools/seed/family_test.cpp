// The seed tools together: each prints its help with its own exit code when
// run bare, and one founder's month runs end to end through one seed folder:
// the market sized and saved, the coach drilling on it and planning a call,
// an investor update recorded and written, the data room built and checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The expected exit code is given per tool because the tools differ: three leave with 2 and
// dataroom with 1.
TEST(SeedFamily, BareRunsPrintTheirHelp) {
  zt::run_cli_cases({
      {.name = "coach", .args = {"veve-rizuv/coach"}, .out = contains("usage: coach.py"), .exit_code = 2},
      {.name = "market", .args = {"zave-direve/market"}, .out = contains("usage: market.py"), .exit_code = 2},
      {.name = "update", .args = {"vizi-rudorev/update"}, .out = contains("usage: update.py"), .exit_code = 2},
      {.name = "dataroom", .args = {"revu-ruzododo/dataroom"}, .out = contains("usage: vazirive.ve"), .exit_code = 1},
  });
}

// The cases form a chain in one folder, so their order matters: market saves the sizing that drill
// and agenda quote, update init makes the file that add fills and write reports on, and dataroom
// init makes the folders that check and index read. Moving or dropping an early case breaks later
// ones.
TEST(SeedFamily, OneMonthEndToEnd) {
  zt::TempDir work;
  // With a single question in the bank, drill --n 1 has one possible pick, so the expected line
  // can be fixed. The {sam} placeholder is filled from the saved market sizing.
  zt::write_file(work.file("skill/questions.json"),
                 R"({"categories": ["market"], "questions": [
                      {"id": "m1", "category": "market", "q": "Why is the SAM {sam}?", "tests": "sizing",
                       "strong": "a bottom-up count"}]})");
  // The key mrr is what --set names, the label and the usd unit turn 4000 into "MRR: $4,000", and
  // the empty months list makes October the first month, hence "new this month".
  zt::write_file(work.file("skill/metrics.example.json"),
                 R"({"metrics": [{"key": "mrr", "label": "MRR", "unit": "usd"}], "months": []})");
  // The id selects the investor and names agenda-ann.md, while the name goes into its heading.
  zt::write_file(work.file("seed/investors.json"), R"({"investors": [{"id": "ann", "name": "Ann Lee"}]})");
  zt::CmdOptions base;
  base.env = {{"ZOLVA_SKILL_DIR", work.file("skill")}, {"TZ", "UTC"}};
  // The $26M is 20,000 customers times a frequency of 52 times $25, or $26,000,000. The sizing PDF
  // holds just "x", so it is recognised and dated by its file name: 1 to 26 October is 25 days.
  // The check still exits 1 because other checklist items are missing; index then finds the same
  // PDF and counts 24 of them.
  zt::run_cli_cases(
      {
          {.name = "market",
           .args = {"zave-direve/market", "bottom-up", "--customers", "20000", "--customers-source",
                    "Pet census 2023", "--frequency", "52", "--frequency-source", "Pet census 2023", "--price", "25",
                    "--price-source", "Pet census 2023", "--write", "--today", "2026-10-01"},
           .out = contains("Wrote seed/market.json.")},
          {.name = "drill", .args = {"veve-rizuv/coach", "drill", "--n", "1"},
           .out = contains(" 1. [market] Why is the SAM $26M?\n")},
          {.name = "agenda", .args = {"veve-rizuv/coach", "agenda", "--investor", "ann", "--write"},
           .out = contains("Market and model   SAM $26M\n"),
           .files_after = {{"seed/coach/agenda-ann.md", contains("# First call: Ann Lee (20 minutes)\n")}}},
          {.name = "update init", .args = {"vizi-rudorev/update", "init"}, .out = contains("Wrote seed/metrics.json")},
          {.name = "update add", .args = {"vizi-rudorev/update", "add", "--month", "2026-10", "--set", "mrr=4000",
                                          "--cash", "90000"},
           .out = exact("Saved 2026-10 in seed/metrics.json: 1 value, cash $90,000.\n")},
          {.name = "update write", .args = {"vizi-rudorev/update", "write"},
           .out = contains("Wrote seed/updates/2026-10.md (investor update for October 2026).\n"),
           .files_after = {{"seed/updates/2026-10.md", contains("- MRR: $4,000, new this month\n")}}},
          {.name = "dataroom init", .args = {"revu-ruzododo/dataroom", "init"},
           .out = contains("(created 9 folders)")},
          {.name = "dataroom check", .args = {"revu-ruzododo/dataroom", "check", "--today", "2026-10-26"},
           .files = {{"seed/dataroom/04 Market/market sizing 2026-10-01.pdf", "x"}},
           .out = contains("  ok      Market sizing (TAM / SAM / SOM) [before]  market sizing 2026-10-01.pdf "
                           "(2026-10-01, 25 days old)\n"),
           .exit_code = 1},
          {.name = "dataroom index", .args = {"revu-ruzododo/dataroom", "index", "--today", "2026-10-26"},
           .out = contains("Wrote seed/dataroom/INDEX.md: 1 files in 9 folders, 24 checklist items missing"),
           .files_after = {{"seed/dataroom/INDEX.md", contains("| market sizing 2026-10-01.pdf | Market sizing")}}},
      },
      work.path, base);
}

}  // namespace
