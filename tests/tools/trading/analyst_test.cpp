// The earnings reader through the real binary, from saved SEC copies: the
// report and the JSON document, tickers the index lacks, the refusals of
// --cik, the identity, and the metrics file over two runs.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::any;
using zt::exact;

// One concept's facts over five periods of ACME: three 10-Q quarters, the
// 10-K year (so a fourth quarter is derived) and the next first quarter; each
// figure is the period's multiplier times scale.
std::string series(const std::string& unit, const std::string& scale, bool as_float) {
  // The text fields are pasted into JSON as they are. fy goes in without quotes and so becomes a
  // number, while the others become strings.
  struct P {
    const char *start, *end, *fy, *fp, *form, *filed;
    double mult;
  };
  // The multipliers make the expected figures easy to work out. The derived fourth quarter is 10 -
  // (1 + 2 + 3) = 4, the last quarter is 1.2 against 1 a year earlier (+20%) and against 4 the
  // quarter before (-70%), and the trailing sum is 2 + 3 + 4 + 1.2 = 10.2.
  const P ps[] = {{"2023-01-01", "2023-03-31", "2023", "Q1", "10-Q", "2023-05-01", 1},
                  {"2023-04-01", "2023-06-30", "2023", "Q2", "10-Q", "2023-08-01", 2},
                  {"2023-07-01", "2023-09-30", "2023", "Q3", "10-Q", "2023-11-01", 3},
                  {"2023-01-01", "2023-12-31", "2023", "FY", "10-K", "2024-02-01", 10},
                  {"2024-01-01", "2024-03-31", "2024", "Q1", "10-Q", "2024-05-01", 1.2}};
  std::string out = "{\"units\": {\"" + unit + "\": [";
  bool first = true;
  for (const P& p : ps) {
    char val[64];
    // The format decides the JSON type. For per-share figures %.4g keeps 1.2 * 0.1 as 0.12, which
    // %.0f would round to 0. For dollars %.0f writes 1200000000, an integer as the JSON report
    // expects, where %.4g would write 1.2e+09.
    if (as_float) {
      std::snprintf(val, sizeof val, "%.4g", p.mult * std::stod(scale));
    } else {
      std::snprintf(val, sizeof val, "%.0f", p.mult * std::stod(scale));
    }
    // The accn is the fixed prefix followed by the filing date, so each period has its own; it
    // does not have the form of a real accession number.
    out += std::string(first ? "" : ", ") + R"({"start": ")" + p.start + R"(", "end": ")" + p.end + R"(", "val": )" +
           val + R"(, "fy": )" + p.fy + R"(, "fp": ")" + p.fp + R"(", "form": ")" + p.form + R"(", "filed": ")" +
           p.filed + R"(", "accn": "0000123456-)" + p.filed + "\"}";
    first = false;
  }
  return out + "]}}";
}

// All concepts share the period multipliers, so the margins are the same in each quarter: 5e8, 2e8
// and 1e8 against 1e9 give 50%, 20% and 10%. GrossProfit is left out on purpose of the data set,
// which makes the gross figure come from revenue minus cost.
std::string acme_facts() {
  return R"({"cik": 123456, "entityName": "ACME CORP", "facts": {"us-gaap": {"Revenues": )" +
         series("USD", "1e9", false) + R"(, "CostOfRevenue": )" + series("USD", "5e8", false) +
         R"(, "OperatingIncomeLoss": )" + series("USD", "2e8", false) + R"(, "NetIncomeLoss": )" +
         series("USD", "1e8", false) + R"(, "EarningsPerShareDiluted": )" + series("USD/shares", "0.1", true) +
         "}}}";
}

// These are the files that --offline off reads, named by ten-digit CIK. BRK-B and BRK.B become the
// same ticker once the dash is read as a dot, and the first must win: CIK 5 has no saved facts and
// would give another error. In the submissions the 10-Q/A stands before the 10-Q and must be
// passed over. BAD points at a page that is not JSON.
std::vector<std::pair<std::string, std::string>> saved() {
  return {
      {"off/company_tickers.json",
       R"({"0": {"ticker": "ACME", "cik_str": 123456, "title": "Acme Corp /DE/"},
           "1": {"ticker": "BRK-B", "cik_str": 1067983, "title": "Berkshire Hathaway"},
           "2": {"ticker": "BRK.B", "cik_str": 5, "title": "Shadow"},
           "3": {"ticker": "BAD", "cik_str": 77, "title": "Bad Doc"}})"},
      {"off/companyfacts-CIK0000123456.json", acme_facts()},
      {"off/submissions-CIK0000123456.json",
       R"({"filings": {"recent": {"form": ["8-K", "10-Q/A", "10-Q"],
           "accessionNumber": ["0000123456-24-000789", "0000123456-24-000701", "0000123456-24-000700"],
           "filingDate": ["2024-07-30", "2024-06-01", "2024-08-01"], "reportDate": ["", "2024-03-31", "2024-06-29"],
           "primaryDocument": ["d8k.htm", "qa.htm", "q.htm"], "items": ["2.02,9.01", "", ""]}}})"},
      {"off/000012345624000789/index.json",
       R"({"directory": {"item": [{"name": "d8k.htm"}, {"name": "dex991.htm"}, {"name": "R1.htm"}]}})"},
      // Berkshire files its figures in yen only here: nothing is read as dollars.
      {"off/companyfacts-CIK0001067983.json",
       R"({"cik": 1067983, "facts": {"us-gaap": {"Revenues": )" + series("JPY", "1e12", false) + "}}}"},
      {"off/companyfacts-CIK0000000077.json", "<html>busy</html>"},
  };
}

// The text is compared exactly, column spaces included. The last four quarters are 2,000 + 3,000 +
// 4,000 + 1,200 = 10,200, and EPS is 0.20 + 0.30 + 0.40 + 0.12 = 1.02. Quarters of 2023 show a
// dash for yearly growth because the data has no 2022. The links use the CIK without its leading
// zeros.
const std::string ACME_REPORT =
    "Acme Corp (ACME), CIK 0000123456. US$ millions except EPS. Source: SEC XBRL company facts.\n"
    "\n"
    "quarter end fiscal       revenue  rev yoy   gross    oper     net    net inc  EPS dil EPS yoy\n"
    "2024-03-31  Q1 2024        1,200   +20.0%   50.0%   20.0%   10.0%        120     0.12  +20.0%\n"
    "2023-12-31  Q4 2023        4,000        -   50.0%   20.0%   10.0%        400     0.40       -  derived\n"
    "2023-09-30  Q3 2023        3,000        -   50.0%   20.0%   10.0%        300     0.30       -\n"
    "2023-06-30  Q2 2023        2,000        -   50.0%   20.0%   10.0%        200     0.20       -\n"
    "2023-03-31  Q1 2023        1,000        -   50.0%   20.0%   10.0%        100     0.10       -\n"
    "\n"
    "Last 4 quarters: revenue $10,200M, net income $1,020M, diluted EPS $1.02.\n"
    "\n"
    "What changed:\n"
    "  - Quarter ending 2024-03-31: revenue $1.20B (+20.0% vs a year earlier), net income $120.0M (+20.0%), diluted "
    "EPS $0.12 (+20.0%).\n"
    "  - Gross margin 50.0% (+0.0 points vs the quarter before).\n"
    "  - Operating margin 20.0% (+0.0 points vs the quarter before).\n"
    "  - Net margin 10.0% (+0.0 points vs the quarter before).\n"
    "  - Revenue -70.0% vs the quarter before (many businesses are seasonal: compare with a year earlier first).\n"
    "\n"
    "Latest 10-Q: period 2024-06-29, filed 2024-08-01  "
    "https://www.sec.gov/Archives/edgar/data/123456/000012345624000700/q.htm\n"
    "Latest earnings 8-K (item 2.02): filed 2024-07-30  "
    "https://www.sec.gov/Archives/edgar/data/123456/000012345624000789/dex991.htm\n";

// Expected because the facts end at 2024-03-31 while the 10-Q in saved() covers a period ending 90
// days later. Its leading newline separates it from the report, so the pieces can be joined
// directly.
const std::string NOTE =
    "\n"
    "NOTE: SEC's XBRL facts stop at 2024-03-31, but a 10-Q for the period ending 2024-06-29 was filed 2024-08-01. "
    "Read it directly: https://www.sec.gov/Archives/edgar/data/123456/000012345624000700/q.htm\n";
// Follows the note in the output when a row of the table is derived; here that is Q4 2023.
const std::string DERIVED =
    "\nDerived quarters are the 10-K year minus the three 10-Qs; derived EPS is approximate.\n";

// Pins the tool's clock so that as_of in the metrics file is 2025-01-15 on any day the test runs.
// Fixing the time zone keeps that date the same on all machines.
const std::vector<std::pair<std::string, std::string>> ENV = {{"ZOLVA_TOOL_NOW", "2025-01-15T12:00:00"},
                                                              {"TZ", "UTC"}};

TEST(AnalystCli, ReportsJsonAndFailures) {
  zt::CmdOptions base;
  // An identity exported in the caller's shell would satisfy the "no identity" case, and an
  // inherited offline switch could change the others. The one case that needs the switch sets it
  // itself in its last field.
  base.unset_env = {"SEC_USER_AGENT", "ZOLVA_TOOL_OFFLINE"};
  const auto files = saved();
  // Status 0 means all companies asked for were reported. Status 1 means some were, or that a
  // document could not be parsed and the run ended. Status 2 means none were, or the arguments
  // were refused. Asking for five quarters gives the same text as the default because the data
  // holds only five. The eleven-digit CIK is given without any identity and still gets the digits
  // message, so the arguments are checked first. The refused pair of tickers must also leave no
  // m.json behind.
  zt::run_cli_cases(
      {
          {"no arguments: the help", {"trader-analyst/facts"}, "", {}, contains("usage: facts [-h]"), exact(""), 2},
          {"a report and a ticker the index lacks",
           {"trader-analyst/facts", "acme", "ZZ", "--offline", "off"},
           "",
           files,
           exact(ACME_REPORT + NOTE + DERIVED + "\n"),
           exact("facts: no SEC CIK for ZZ (is it a US filer? ETFs and foreign filers may not have XBRL facts)\n"),
           1},
          {"the twin name runs the same reader",
           {"ridovuri-analyst/facts", "ACME", "--offline", "off", "--quarters", "5"},
           "",
           files,
           exact(ACME_REPORT + NOTE + DERIVED + "\n"),
           exact(""),
           0},
          {"a dash is looked up as a dot, and only dollars count",
           {"trader-analyst/facts", "brk-b", "--offline", "off"},
           "",
           files,
           exact(""),
           exact("facts: BRK-B: no quarterly revenue or net income in the XBRL facts\n"),
           2},
          {"only unknown tickers: an empty JSON list",
           {"trader-analyst/facts", "ZZ", "YY", "--offline", "off", "--json"},
           "",
           files,
           exact("[]\n"),
           any(),
           2},
          {"a saved copy missing",
           {"trader-analyst/facts", "--cik", "42", "--offline", "off"},
           "",
           files,
           exact(""),
           exact("facts: 42: offline: no file off/companyfacts-CIK0000000042.json\n"),
           2},
          {"a document that is not JSON ends the run",
           {"trader-analyst/facts", "BAD", "--offline", "off"},
           "",
           files,
           exact(""),
           contains("Expecting value: line 1 column 1 (char 0)"),
           1},
          {"--cik with several tickers is refused",
           {"trader-analyst/facts", "AAPL", "MSFT", "--cik", "320193", "--metrics", "m.json", "--offline", "off"},
           "",
           files,
           exact(""),
           exact("facts: --cik reads one company: give at most one ticker with it\n"),
           2,
           {{"m.json", zt::absent()}}},
          {"--cik must be digits",
           {"trader-analyst/facts", "--cik", "../x", "--offline", "off"},
           "",
           files,
           exact(""),
           exact("facts: --cik must be 1 to 10 digits, got '../x'\n"),
           2},
          {"--cik longer than ten digits",
           {"trader-analyst/facts", "--cik", "12345678901"},
           "",
           {},
           exact(""),
           exact("facts: --cik must be 1 to 10 digits, got '12345678901'\n"),
           2},
          {"no identity and no saved copies",
           {"trader-analyst/facts", "AAPL", "--config", "none.json"},
           "",
           {},
           exact(""),
           exact("facts: SEC requires a User-Agent with your name and email. Set \"sec_user_agent\": \"Your Name "
                 "you@example.com\" in trader/config.json (your real name and email), or export SEC_USER_AGENT, or "
                 "pass --user-agent.\n"),
           2},
          {"the network switched off",
           {"trader-analyst/facts", "--cik", "1", "--user-agent", "Test test@example.org"},
           "",
           {},
           exact(""),
           exact("facts: 1: could not reach https://data.sec.gov/api/xbrl/companyfacts/CIK0000000001.json: network is "
                 "off (ZOLVA_TOOL_OFFLINE=1)\n"),
           2,
           {},
           {{"ZOLVA_TOOL_OFFLINE", "1"}}},
      },
      "", base);
}

// Covers the JSON layout for a company named by CIK alone, compared as whole text so that key
// order, indentation and number types are all pinned.
TEST(AnalystCli, JsonEntryAndNoFilings) {
  zt::CmdOptions base;
  base.unset_env = {"SEC_USER_AGENT"};
  // Cutting to one quarter trims the rows but not the sums: ttm still holds 10200000000, built
  // from four quarters. The sentences do work from the trimmed rows, so the margins have no
  // comparison with the quarter before. Without an index entry the ticker is the CIK as typed and
  // the entity is the document's own name. gross_profit lists no concept because 600000000 is
  // revenue minus cost. With --no-filings both filings and note are null.
  zt::run_cli_cases(
      {
          {"--cik alone, no filings, as JSON",
           {"trader-analyst/facts", "--cik", "123456", "--no-filings", "--json", "--quarters", "1", "--offline", "off"},
           "",
           saved(),
           exact("[\n  {\n    \"ticker\": \"123456\",\n    \"result\": {\n      \"entity\": \"ACME CORP\",\n"
                 "      \"cik\": \"0000123456\",\n      \"rows\": [\n        {\n          \"end\": \"2024-03-31\",\n"
                 "          \"start\": \"2024-01-01\",\n          \"fiscal\": \"Q1 2024\",\n"
                 "          \"derived\": false,\n          \"revenue\": 1200000000,\n"
                 "          \"gross_profit\": 600000000,\n          \"operating_income\": 240000000,\n"
                 "          \"net_income\": 120000000,\n          \"eps_diluted\": 0.12,\n"
                 "          \"gross_margin\": 50.0,\n          \"operating_margin\": 20.0,\n"
                 "          \"net_margin\": 10.0,\n          \"revenue_yoy\": 20.0,\n"
                 "          \"net_income_yoy\": 20.0,\n          \"eps_yoy\": 20.0,\n"
                 "          \"filed\": \"2024-05-01\",\n          \"form\": \"10-Q\"\n        }\n      ],\n"
                 "      \"ttm\": {\n        \"revenue\": 10200000000,\n        \"net_income\": 1020000000,\n"
                 "        \"eps_diluted\": 1.02\n      },\n      \"concepts\": {\n        \"revenue\": [\n"
                 "          \"Revenues\"\n        ],\n        \"cost_of_revenue\": [\n          \"CostOfRevenue\"\n"
                 "        ],\n        \"gross_profit\": [],\n        \"operating_income\": [\n"
                 "          \"OperatingIncomeLoss\"\n        ],\n        \"net_income\": [\n"
                 "          \"NetIncomeLoss\"\n        ],\n        \"eps_diluted\": [\n"
                 "          \"EarningsPerShareDiluted\"\n        ]\n      }\n    },\n    \"filings\": null,\n"
                 "    \"changes\": [\n      \"Quarter ending 2024-03-31: revenue $1.20B (+20.0% vs a year earlier), "
                 "net income $120.0M (+20.0%), diluted EPS $0.12 (+20.0%).\",\n"
                 "      \"Gross margin 50.0%.\",\n      \"Operating margin 20.0%.\",\n      \"Net margin 10.0%.\"\n"
                 "    ],\n    \"note\": null\n  }\n]\n"),
           exact(""),
           0},
      },
      "", base);
}

TEST(AnalystCli, MetricsFileOverTwoRuns) {
  // One folder serves all the cases below, so each starts with what the earlier ones left. Their
  // order matters: the later two supply no files and rely on the saved copies from the first, and
  // the merge needs the file the second one wrote.
  zt::TempDir dir;
  zt::CmdOptions base;
  base.unset_env = {"SEC_USER_AGENT"};
  base.env = ENV;
  auto files = saved();
  files.push_back({"off/companyfacts-CIK0000000009.json",
                   R"({"cik": 9, "entityName": "Caf\u00e9 Nine", "facts": {"us-gaap": {"NetIncomeLoss": )" +
                       series("USD", "1e6", false) + "}}}"});
  // The name comes from the ticker index with its /DE/ ending removed, not from entityName, which
  // is in capitals. The row has no comma or newline at its end, so the cases can join rows as they
  // need.
  const std::string acme_row =
      "    {\n      \"ticker\": \"ACME\",\n      \"name\": \"Acme Corp\",\n      \"cik\": \"0000123456\",\n"
      "      \"period_end\": \"2024-03-31\",\n      \"revenue_ttm\": 10200000000,\n"
      "      \"net_income_ttm\": 1020000000,\n      \"eps_ttm\": 1.02,\n      \"revenue_growth_yoy\": 20.0,\n"
      "      \"eps_growth_yoy\": 20.0,\n      \"net_income_growth_yoy\": 20.0,\n      \"gross_margin\": 50.0,\n"
      "      \"operating_margin\": 20.0,\n      \"net_margin\": 10.0,\n"
      "      \"source\": \"SEC XBRL company facts\"\n    }";
  // The ticker is the CIK as typed, while the cik field is padded to ten digits. Net income sums
  // to (2 + 3 + 4 + 1.2) * 1e6 = 10200000; whatever needs revenue or EPS is null, not zero.
  const std::string nine_row =
      "    {\n      \"ticker\": \"9\",\n      \"name\": \"Caf\\u00e9 Nine\",\n      \"cik\": \"0000000009\",\n"
      "      \"period_end\": \"2024-03-31\",\n      \"revenue_ttm\": null,\n      \"net_income_ttm\": 10200000,\n"
      "      \"eps_ttm\": null,\n      \"revenue_growth_yoy\": null,\n      \"eps_growth_yoy\": null,\n"
      "      \"net_income_growth_yoy\": 20.0,\n      \"gross_margin\": null,\n      \"operating_margin\": null,\n"
      "      \"net_margin\": null,\n      \"source\": \"SEC XBRL company facts\"\n    }";
  // The first case shows that a run without any result writes no metrics file. In the third, the
  // new row goes ahead of the existing ACME row, which is kept unchanged. The "wrote" line appears
  // with the text report; with --json standard output has to stay valid JSON, so the merge is not
  // announced there.
  zt::run_cli_cases(
      {
          {"every company failed: no file",
           {"trader-analyst/facts", "ZZ", "--offline", "off", "--metrics", "trader/metrics.json"},
           "",
           files,
           exact(""),
           any(),
           2,
           {{"trader/metrics.json", zt::absent()}}},
          {"the first run creates the folder and the file",
           {"trader-analyst/facts", "ACME", "--offline", "off", "--metrics", "trader/metrics.json", "--no-filings"},
           "",
           {},
           contains("\nwrote trader/metrics.json (1 companies)\n"),
           exact(""),
           0,
           {{"trader/metrics.json", exact("{\n  \"as_of\": \"2025-01-15\",\n  \"companies\": [\n" + acme_row + "\n  ]\n}\n")}}},
          {"a second run with JSON output merges silently",
           {"trader-analyst/facts", "--cik", "9", "--offline", "off", "--metrics", "trader/metrics.json", "--json",
            "--no-filings"},
           "",
           {},
           contains("\"ticker\": \"9\""),
           exact(""),
           0,
           {{"trader/metrics.json",
             exact("{\n  \"as_of\": \"2025-01-15\",\n  \"companies\": [\n" + nine_row + ",\n" + acme_row + "\n  ]\n}\n")}}},
      },
      dir.path, base);
  // Nothing but the file itself and its lock is left in the folder.
  EXPECT_EQ(zt::run({"ls", dir.path + "/trader"}).out, "metrics.json\nmetrics.json.lock\n");
}

}  // namespace
