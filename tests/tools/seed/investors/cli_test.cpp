// ridu-vurevaded/investors through the real binary: help, usage errors, the
// add, rank and show commands and their refusals.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::exact;

// The cases run in order over one folder and build on each other. The first ones need a folder
// without a book, then add creates it with Ana Ruiz, and rank and show read her back. Bo Li is
// refused for want of a source, which is why the later rank table has a single row.
TEST(InvestorsTool, CommandLineAddRankShow) {
  // Shared by all the cases below. Since rank runs here without --write, the book keeps no fit,
  // and the show after it prints "not ranked yet" even though a score of 70 was just reported.
  // That show also proves that names match without case: ANA RUIZ finds Ana Ruiz.
  zt::TempDir work;
  // This path starts the tool, but the expected usage and error texts call it investors.py.
  const std::string tool = "ridu-vurevaded/investors";
  // Rank without a book reports that there are no investors and exits 1, with no word on criteria;
  // the same command after add gets as far as the criteria and exits 2. Ana's fit is 25 for stage,
  // 15 for sector, 20 for check size, 0 for deals and 10 for geography, so 70. Her $100K-$500K
  // checks lie inside the $50K-$500K that goes with the $1M ask.
  zt::run_cli_cases(
      {
          {.name = "bare", .args = {tool}, .out = contains("usage: investors.py"), .exit_code = 2},
          {.name = "add needs --name", .args = {tool, "add"}, .err = contains("--name"), .exit_code = 2},
          {.name = "show without a book", .args = {tool, "show", "--dir", ""},
           .out = exact("No seed/investors.json yet. Add investors: investors.py import FILE.csv\n"), .exit_code = 1},
          {.name = "rank without a book", .args = {tool, "rank"},
           .out = exact("No investors in seed/investors.json yet. Add them: investors.py import FILE.csv, or "
                        "investors.py add.\n"),
           .exit_code = 1},
          {.name = "missing import file", .args = {tool, "import", "none.csv"},
           .err = exact("investors.py: no file none.csv\n"), .exit_code = 1},
          {.name = "add", .args = {tool, "add", "--name", "Ana Ruiz", "--firm", "Paw Fund", "--source",
                                   "https://paw.vc", "--source", "https://paw.vc/ana", "--stage", "seed",
                                   "--check", "100K-500K", "--sectors", "pet care", "--geo", "US",
                                   "--personal-line", "Your pet care thesis post named our market.",
                                   "--today", "2024-06-30"},
           .out = exact("Added Ana Ruiz (ana-ruiz), 2 sources.\nWrote seed/investors.json: 1 investors. Next: "
                        "investors.py rank --write.\n"),
           .files_after = {{"seed/investors.json", contains("\"added\": \"2024-06-30\"")}}},
          {.name = "add without a source",
           .args = {tool, "add", "--name", "Bo Li", "--today", "2024-06-30"},
           .out = contains("Refused: --name (Bo Li) has no source: add the public page this came from"),
           .exit_code = 1},
          {.name = "rank needs criteria", .args = {tool, "rank"},
           .err = exact("investors.py: rank needs your stage, sectors, geo, ask: pass --stage, or fill "
                        "seed/config.json (startup.stage, sector, geography, raise)\n"),
           .exit_code = 2},
          {.name = "rank", .args = {tool, "rank", "--stage", "seed", "--sectors", "pet care", "--geo", "US", "--ask",
                                    "1M", "--today", "2024-06-30"},
           .out = exact("Investor fit for a $1M seed round in US, sectors pet care; checks of $50K-$500K wanted\n"
                        "  fit  name             firm                   check        stage            id\n"
                        "   70  Ana Ruiz         Paw Fund               $100K-$500K  seed             ana-ruiz\n"
                        "  Ana Ruiz (70): invests at seed (+25); sectors match: pet care (+15); checks of "
                        "$100K-$500K fit the $50K-$500K you want (+20); no relevant deal on record (+0); invests in "
                        "US (+10)\n"
                        "Not saved: add --write so /reda-dezede can use the fits.\n")},
          {.name = "show one", .args = {tool, "show", "ANA RUIZ"},
           .out = exact("Ana Ruiz, role ?, Paw Fund (ana-ruiz)\n"
                        "  fit       not ranked yet\n"
                        "  email     none yet\n"
                        "  stage     seed\n"
                        "  checks    $100K-$500K\n"
                        "  sectors   pet care\n"
                        "  geo       US\n"
                        "  last deal none on record\n"
                        "  warm      no\n"
                        "  line      Your pet care thesis post named our market.\n"
                        "  source    https://paw.vc\n"
                        "  source    https://paw.vc/ana\n")},
          {.name = "show unknown", .args = {tool, "show", "zed"},
           .out = exact("No investor 'zed' in seed/investors.json.\n"), .exit_code = 1},
      },
      work.path);
}

}  // namespace
