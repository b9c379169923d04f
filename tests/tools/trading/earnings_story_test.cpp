// From filings to a shortlist in one working folder: the earnings reader
// merges two companies into the metrics file over two runs, a hand-written
// row joins them, and the screener reads that file with quotes and rules.
#include <gtest/gtest.h>

#include <cstdio>

#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::exact;

// Four consecutive quarters and the year-ago quarter of one concept; values
// are base times 1, 2, 3, 4 for the last four and base for the year-ago one.
std::string quarters(const std::string& unit, double base) {
  struct Q {
    const char *start, *end, *fp, *fy;
    double mult;
  };
  const Q qs[] = {{"2024-04-01", "2024-06-30", "Q2", "2024", 1.0}, {"2024-07-01", "2024-09-30", "Q3", "2024", 2.0},
                  {"2024-10-01", "2024-12-31", "Q4", "2024", 3.0}, {"2025-01-01", "2025-03-31", "Q1", "2025", 4.0},
                  {"2025-04-01", "2025-06-30", "Q2", "2025", 5.0}};
  std::string out = "{\"units\": {\"" + unit + "\": [";
  for (std::size_t k = 0; k < std::size(qs); ++k) {
    char val[48];
    std::snprintf(val, sizeof val, "%.10g", base * qs[k].mult);
    out += std::string(k ? ", " : "") + R"({"start": ")" + qs[k].start + R"(", "end": ")" + qs[k].end +
           R"(", "val": )" + val + R"(, "fy": )" + qs[k].fy + R"(, "fp": ")" + qs[k].fp +
           R"(", "form": "10-Q", "filed": "2025-08-01", "accn": "a"})";
  }
  return out + "]}}";
}

std::string company(int cik, const std::string& name, double revenue, double income, double eps) {
  return "{\"cik\": " + std::to_string(cik) + ", \"entityName\": \"" + name +
         R"(", "facts": {"us-gaap": {"Revenues": )" + quarters("USD", revenue) + R"(, "NetIncomeLoss": )" +
         quarters("USD", income) + R"(, "EarningsPerShareDiluted": )" + quarters("USD/shares", eps) + "}}}";
}

TEST(EarningsStory, FromFilingsToAShortlist) {
  zt::TempDir dir;
  zt::CmdOptions base;
  base.unset_env = {"SEC_USER_AGENT"};
  base.env = {{"ZOLVA_TOOL_NOW", "2025-09-01T12:00:00"}, {"TZ", "UTC"}};
  const std::vector<std::pair<std::string, std::string>> saved = {
      {"off/company_tickers.json",
       R"({"0": {"ticker": "GROW", "cik_str": 11, "title": "Grow Co"}, "1": {"ticker": "SLOW", "cik_str": 22, "title": "Slow Co"}})"},
      {"off/companyfacts-CIK0000000011.json", company(11, "GROW CO", 1e9, 2e8, 0.5)},
      {"off/companyfacts-CIK0000000022.json", company(22, "SLOW CO", 1e9, 1e7, 0.05)},
      {"rules.json", R"({"name": "Profitable growth", "rules": [
          {"metric": "revenue_growth_yoy", "op": ">", "value": 100},
          {"metric": "net_margin", "op": ">=", "value": 5},
          {"metric": "pe", "op": "<", "value": 30}],
        "rank": [{"metric": "pe", "order": "asc"}]})"},
      {"trader/prices.json", R"({"prices": {"GROW": 70, "SLOW": 12, "HAND": 50}, "as_of": "2025-09-01T20:00:00Z"})"}};
  zt::run_cli_cases(
      {
          {"the first company into a new metrics file",
           {"trader-analyst/facts", "GROW", "--offline", "off", "--no-filings", "--metrics", "trader/metrics.json"},
           "",
           saved,
           contains("wrote trader/metrics.json (1 companies)\n"),
           exact(""),
           0},
          {"a second company joins, beside a row written by hand",
           {"trader-analyst/facts", "slow", "--offline", "off", "--no-filings", "--metrics", "trader/metrics.json"},
           "",
           {},
           contains("wrote trader/metrics.json (2 companies)\n"),
           exact(""),
           0},
      },
      dir.path, base);
  // The user adds a company by hand, in lower case and with an old P/E.
  const std::string path = dir.path + "/trader/metrics.json";
  vove::Val doc = vove::loads(zt::read_file(path));
  doc.d->at("companies").l->push_back(vove::loads(
      R"({"ticker": "hand", "name": "Hand Co", "revenue_growth_yoy": 150.0, "net_margin": 9.0, "eps_ttm": -1.0, "pe": 8})"));
  vove::DumpOpts o;
  o.indent = 2;
  zt::write_file(path, vove::dumps(doc, o) + "\n");
  zt::run_cli_cases(
      {
          {"the screen over the merged file with quotes",
           {"trader-screener/screen", "trader/metrics.json", "--rules", "rules.json", "--prices", "trader/prices.json",
            "--out", "trader/shortlist.json"},
           "",
           {},
           // GROW: revenue 5e9 against 1e9 a year earlier, net margin 20%, EPS
           // over four quarters 0.5 * (2 + 3 + 4 + 5) = 7.0, so P/E 70 / 7 = 10.
           // SLOW: net margin 1%. HAND: a loss, so its old P/E no longer stands.
           exact("Profitable growth: 1 of 3 companies pass.\n"
                 "Prices as of 2025-09-01T20:00:00Z.\n"
                 "\n"
                 " 1. PASS GROW   Grow Co  score 0.00\n"
                 "        ok    revenue_growth_yoy 400 > 100\n"
                 "        ok    net_margin 20 >= 5\n"
                 "        ok    pe 10 < 30\n"
                 "\n"
                 "    FAIL HAND   pe is missing\n"
                 "    FAIL SLOW   net_margin 1, needs >= 5\n"
                 "\n"
                 "A screen is a filter on reported numbers, not a recommendation. Read the filings (/trader-analyst) "
                 "before anything goes near /davivo-rorevu.\n"
                 "wrote trader/shortlist.json\n"),
           exact(""),
           0},
      },
      dir.path, base);
  const vove::Val shortlist = vove::loads(zt::read_file(dir.path + "/trader/shortlist.json"));
  EXPECT_EQ(vove::repr(vove::get(shortlist, "passed")),
            "[{'ticker': 'GROW', 'name': 'Grow Co', 'score': 0.0, 'why': ['revenue_growth_yoy 400 > 100', "
            "'net_margin 20 >= 5', 'pe 10 < 30'], 'skipped': []}]");
  // The metrics file itself is not changed by the screen.
  EXPECT_NE(zt::read_file(path).find("\"ticker\": \"hand\""), std::string::npos);
}

}  // namespace
