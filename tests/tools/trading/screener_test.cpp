// The stock screener through the real binary: the report, the shortlist as
// JSON and as a file, top from the option or the rules, prices joined, inputs
// that cannot be loaded, and the earnings reader's metrics file as input.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::any;
using zt::contains;
using zt::exact;

const std::string METRICS = R"({"as_of": "2026-01-02", "companies": [
  {"ticker": "AAPL", "name": "Apple Inc.", "eps_ttm": 6.0, "net_margin": 25.3, "sector": "Technology", "pe": 40},
  {"ticker": "msft", "name": "Microsoft", "eps_ttm": 12.0, "net_margin": 35.0, "sector": "Technology"},
  {"ticker": "XOM", "name": "Exxon", "eps_ttm": -1, "net_margin": 10.0, "sector": "Energy", "pe": 9},
  {"ticker": "NSRGY", "name": "Nestl\u00e9", "eps_ttm": 4.0, "net_margin": 12.0, "sector": "Staples"},
  {"symbol": "jnj", "name": "J&J", "eps_ttm": 7.0, "net_margin": 15.0, "sector": "Health Care"}]})";

// The pe rank has no weight, so it counts as 1 beside the 2 of net_margin, and asc means that a
// low value ranks high. With missing set to fail, a company without a pe fails that rule.
const std::string RULES = R"({"name": "Quality", "rules": [
  {"metric": "pe", "op": "<", "value": 35},
  {"metric": "net_margin", "op": ">=", "value": 12}],
  "rank": [{"metric": "net_margin", "weight": 2}, {"metric": "pe", "order": "asc"}],
  "missing": "fail", "top": 3})";

// The quotes test the join with METRICS: keys in either letter case, a price given as text, and
// two that cannot be used, "n/a" and 0. AAPL gets 190.50 / 6.0 = 31.75, shown as 31.8, and MSFT
// 420 / 12 = 35, which just misses the rule pe < 35. XOM has a usable price but negative earnings,
// so its pe stays missing.
const std::string PRICES = R"({"prices": {"aapl": "190.50", "MSFT": 420, "XOM": 110, "NSRGY": "n/a", "JNJ": 0},
  "as_of": "2026-03-02T14:30:00Z", "source": "test"})";

// Ends the text report even when nothing passes; the JSON form carries its own shorter note
// instead.
const std::string DISCLAIMER =
    "A screen is a filter on reported numbers, not a recommendation. Read the filings (/trader-analyst) before "
    "anything goes near /davivo-rorevu.\n";

TEST(ScreenerCli, ReportShortlistAndRefusals) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"trader/metrics.json", METRICS}, {"rules.json", RULES}, {"trader/prices.json", PRICES}};
  // The exact shortlist, key order and indentation included, expected both on standard output and
  // in a file. The ranking compares passing companies with one another. AAPL is alone there, so
  // net_margin gives 1.0 and the ascending pe gives 0.0: (2 x 1.0 + 1 x 0.0) / 3 = 0.667. The text
  // report rounds the same score to 0.67.
  const std::string shortlist =
      "{\n  \"name\": \"Quality\",\n  \"rules\": [\n    {\n      \"metric\": \"pe\",\n      \"op\": \"<\",\n"
      "      \"value\": 35\n    },\n    {\n      \"metric\": \"net_margin\",\n      \"op\": \">=\",\n"
      "      \"value\": 12\n    }\n  ],\n  \"rank\": [\n    {\n      \"metric\": \"net_margin\",\n"
      "      \"weight\": 2\n    },\n    {\n      \"metric\": \"pe\",\n      \"order\": \"asc\"\n    }\n  ],\n"
      "  \"prices_as_of\": \"2026-03-02T14:30:00Z\",\n  \"passed\": [\n    {\n      \"ticker\": \"AAPL\",\n"
      "      \"name\": \"Apple Inc.\",\n      \"score\": 0.667,\n      \"why\": [\n        \"pe 31.8 < 35\",\n"
      "        \"net_margin 25.3 >= 12\"\n      ],\n      \"skipped\": []\n    }\n  ],\n  \"failed\": [\n"
      "    {\n      \"ticker\": \"JNJ\",\n      \"why\": [\n        \"pe is missing\"\n      ]\n    },\n"
      "    {\n      \"ticker\": \"MSFT\",\n      \"why\": [\n        \"pe 35, needs < 35\"\n      ]\n    },\n"
      "    {\n      \"ticker\": \"NSRGY\",\n      \"why\": [\n        \"pe is missing\"\n      ]\n    },\n"
      "    {\n      \"ticker\": \"XOM\",\n      \"why\": [\n        \"pe is missing\",\n"
      "        \"net_margin 10, needs >= 12\"\n      ]\n    }\n  ],\n"
      "  \"note\": \"A filter on reported numbers, not a recommendation.\"\n}\n";
  // The first case also checks that metrics.json is unchanged, so prices are joined in memory
  // alone. An empty --prices turns quotes off, which brings back AAPL's stored pe of 40 and makes
  // it fail. In that case four companies pass and JNJ's margin beats two of the other three, 2 / 3
  // = 0.67. Exit code 1 means that nothing passed, 2 that the input or the arguments were refused;
  // a top of 2.5 ends with 1 through a runtime error. With both files absent the rules are named,
  // so they are read before the metrics. Runs that stop must leave no s.json.
  zt::run_cli_cases({
      {"report with prices, written to a new folder",
       {"trader-screener/screen", "trader/metrics.json", "--rules", "rules.json", "--prices", "trader/prices.json",
        "--out", "trader/out/shortlist.json"},
       "",
       files,
       exact("Quality: 1 of 5 companies pass.\n"
             "Prices as of 2026-03-02T14:30:00Z.\n"
             "\n"
             " 1. PASS AAPL   Apple Inc.  score 0.67\n"
             "        ok    pe 31.8 < 35\n"
             "        ok    net_margin 25.3 >= 12\n"
             "\n"
             "    FAIL JNJ    pe is missing\n"
             "    FAIL MSFT   pe 35, needs < 35\n"
             "    FAIL NSRGY  pe is missing\n"
             "    FAIL XOM    pe is missing; net_margin 10, needs >= 12\n"
             "\n" +
             DISCLAIMER + "wrote trader/out/shortlist.json\n"),
       exact(""),
       0,
       {{"trader/out/shortlist.json", exact(shortlist)}, {"trader/metrics.json", exact(METRICS)}}},
      {"JSON and a file hold the same text",
       {"trader-screener/screen", "trader/metrics.json", "--rules", "rules.json", "--prices", "trader/prices.json",
        "--json", "--out", "s.json"},
       "",
       files,
       exact(shortlist),
       exact(""),
       0,
       {{"s.json", exact(shortlist)}}},
      {"skip the missing, no prices, top from the option",
       {"trader-screener/screen", "trader/metrics.json", "--rules", "skip.json", "--top", "2", "--prices", ""},
       "",
       {{"trader/metrics.json", METRICS},
        {"skip.json", R"({"rules": [{"metric": "pe", "op": "<", "value": 35}], "missing": "skip",
                          "rank": [{"metric": "net_margin"}]})"}},
       exact("screen: 4 of 5 companies pass.\n"
             "\n"
             " 1. PASS MSFT   Microsoft  score 1.00\n"
             "        skip  pe is missing\n"
             " 2. PASS JNJ    J&J  score 0.67\n"
             "        skip  pe is missing\n"
             "    ... 2 more pass\n"
             "\n"
             "    FAIL AAPL   pe 40, needs < 35\n"
             "\n" +
             DISCLAIMER),
       exact(""),
       0},
      {"CSV metrics and the skill's default rules",
       {"trader-screener/screen", "m.csv"},
       "",
       {{"m.csv", "ticker,pe,name\naapl,\"1,5\",A\nmsft,\"$1,250\",M\n"},
        {"skill/rules.example.json", R"({"rules": [{"metric": "pe", "op": ">", "value": 100}]})"}},
       exact("screen: 1 of 2 companies pass.\n"
             "\n"
             " 1. PASS MSFT   M\n"
             "        ok    pe 1250 > 100\n"
             "\n"
             "    FAIL AAPL   pe is '1,5', not a number\n"
             "\n" +
             DISCLAIMER),
       exact(""),
       0,
       {},
       {{"ZOLVA_SKILL_DIR", "skill"}}},
      {"nothing passes", {"trader-screener/screen", "m.json", "--rules", "r.json"}, "",
       {{"m.json", "[]"}, {"r.json", "{}"}}, exact("screen: 0 of 0 companies pass.\n\n\n" + DISCLAIMER), exact(""), 1},
      {"a missing rules file comes first",
       {"trader-screener/screen", "nothing.json", "--rules", "none.json"},
       "",
       {},
       exact(""),
       exact("screen: [Errno 2] No such file or directory: 'none.json'\n"),
       2},
      {"a missing metrics file",
       {"trader-screener/screen", "nothing.json", "--rules", "r.json"},
       "",
       {{"r.json", "{}"}},
       exact(""),
       exact("screen: no such file: nothing.json\n"),
       2},
      {"a bad rule",
       {"trader-screener/screen", "m.json", "--rules", "r.json", "--out", "s.json"},
       "",
       {{"m.json", "[]"}, {"r.json", R"({"rules": [{"metric": "pe", "op": "=", "value": 1}]})"}},
       exact(""),
       exact("screen: rule #1: unknown op '=' (use one of >, >=, <, <=, ==, !=, between, in, not in)\n"),
       2,
       {{"s.json", zt::absent()}}},
      {"a weight that is not finite",
       {"trader-screener/screen", "m.json", "--rules", "r.json"},
       "",
       {{"m.json", "[]"}, {"r.json", R"({"rank": [{"metric": "pe", "weight": NaN}]})"}},
       exact(""),
       exact("screen: rank #1: weight must be a finite number\n"),
       2},
      {"a missing quotes file",
       {"trader-screener/screen", "m.json", "--rules", "r.json", "--prices", "p.json"},
       "",
       {{"m.json", "[]"}, {"r.json", "{}"}},
       exact(""),
       exact("screen: [Errno 2] No such file or directory: 'p.json'\n"),
       2},
      {"a top of the wrong kind in the rules ends the run before any output",
       {"trader-screener/screen", "m.json", "--rules", "r.json", "--out", "s.json"},
       "",
       {{"m.json", R"([{"ticker": "A"}])"}, {"r.json", R"({"top": 2.5})"}},
       exact(""),
       exact("trader-screener/screen: TypeError: slice indices must be integers or None or have an __index__ method\n"),
       1,
       {{"s.json", zt::absent()}}},
      {"a usage error", {"trader-screener/screen"}, "", {}, exact(""), contains("the following arguments are required: metrics"), 2},
  });
}

}  // namespace
