// forecaster/forecast through the real binary: the month's forecast, the win
// rates and the deal health on fixture pipelines, and its error texts and
// exit codes. The measures behind them are also checked directly.
#include <gtest/gtest.h>

#include <ctime>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_closer/forecast.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The default path, relative to the directory a case runs in. The "No closer/pipeline.json yet"
// error expected in MonthErrors quotes the same text, so the two change together.
const char* const FILE_PATH = "closer/pipeline.json";

// One deal of contact "ann"; an empty close date is stored as null. `more`
// adds further keys (", \"lost_reason\": \"price\"").
std::string deal(const std::string& id, const std::string& stage, const std::string& value,
                 const std::string& close, const std::string& more = "", const std::string& title = "") {
  // Nothing is escaped here, so id, title and stage must hold no quote or backslash. The value is
  // pasted bare to be read as a JSON number, which lets a case pass "1e300". Expected results lean
  // on the fixed creation date: a deal closed on 2025-02-01 has a cycle of 31 days, and one never
  // touched is 79 days old on 2025-03-21.
  return R"({"id": ")" + id + R"(", "contact_id": "ann", "title": ")" + (title.empty() ? "Deal " + id : title) +
         R"(", "stage": ")" + stage + R"(", "value": )" + value + R"(, "close_date": )" +
         (close.empty() ? "null" : "\"" + close + "\"") + R"(, "created": "2025-01-01")" + more + "}";
}

// The only contact is the one deal() and activity() point at. `activities` is pasted in as raw
// JSON, so it must be empty or a finished, comma-separated list of activity() results.
std::string pipeline(const std::vector<std::string>& deals, const std::string& activities = "") {
  std::string list;
  // The comma goes in front of each deal but the first, because JSON allows none after the last.
  // An empty `list` marks the first deal, which works because a deal's text is never empty.
  for (const std::string& d : deals) list += (list.empty() ? "" : ",\n") + d;
  return R"({"version": 1, "me": {}, "contacts": [{"id": "ann", "name": "Ann Lee", "company": "Acme"}],
"deals": [)" + list + R"(], "activities": [)" + activities + R"(], "suppression": []})";
}

// The date is pasted as given, so a case can pass a bare day or one with a time such as
// "2025-03-01T10:00". The activity names both the contact and a deal.
std::string activity(const std::string& id, const std::string& date, const std::string& deal_id) {
  return R"({"id": ")" + id + R"(", "date": ")" + date + R"(", "contact_id": "ann", "deal_id": ")" + deal_id +
         R"(", "channel": "note", "type": "note", "direction": null, "subject": null, "text": ""})";
}

// Takes the case by value and appends to its files, so files the case already lists, such as
// other.json, stay beside the default pipeline.
CliCase with_pipeline(CliCase c, const std::string& content) {
  c.files.emplace_back(FILE_PATH, content);
  return c;
}

// The report's last line while fewer than ten deals are closed. It wraps the basis text that
// chances() returns, which ChancesSwitchAtTenClosedDeals checks without the "Based on:" and the
// full stop.
const char* const STANDARD = "  Based on: standard stage chances (fewer than 10 closed deals of your own).\n";

// "w3" and the like, built by appending (a prefix + to_string() trips a false
// -Wrestrict warning in g++ 12).
std::string numbered(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// Three won deals, seven lost: a win rate of 30%, enough to scale by.
std::vector<std::string> ten_closed() {
  // The wins close on 2025-02-01, outside the March reports that use this list, so they change the
  // chances there but add nothing to "Won so far". The lost reason must not be an unsubscribe, or
  // those deals would drop out of the rate and leave only three closed.
  std::vector<std::string> d;
  for (int i = 0; i < 3; i++) d.push_back(deal(numbered("w", i), "won", "100", "2025-02-01"));
  for (int i = 0; i < 7; i++)
    d.push_back(deal(numbered("l", i), "lost", "100", "", R"(, "lost_reason": "price")"));
  return d;
}

TEST(ForecastTool, MonthReport) {
  // Each deal left out of the March figures has its own reason: w2 closed a day too early, p2
  // closes a day too late, l1 has no close date and lo is lost. With w1, w2 and lo only three
  // deals are closed, so the standard chances apply.
  const std::string fixture = pipeline({
      deal("w1", "won", "2000", "2025-03-10"),
      deal("w2", "won", "9000", "2025-02-28"),
      deal("cs", "contract-sent", "10000", "2025-03-31"),
      deal("p1", "proposal", "12000", "2025-03-20", "", "Acme website redesign"),
      deal("p2", "proposal", "1000", "2025-04-01"),
      deal("l1", "lead", "500", ""),
      deal("cb", "call-booked", "5000", "2025-03-01", "", "A very long title that goes past thirty"),
      deal("rp", "replied", "7500", "2025-03-15"),
      deal("lo", "lost", "3000", "2025-03-12", R"(, "lost_reason": "price")"),
  });
  // Commit is the contract-sent deal alone. Likely is 8,000 + 6,000 + 1,500 + 1,500 = 17,000, and
  // Best case is the same four deals unweighted: 10,000 + 12,000 + 5,000 + 7,500 = 34,500. The
  // 2,000 already won is in neither sum. Rows go from the largest weighted value to the smallest,
  // and a title is cut after 30 characters.
  const std::string report =
      "2025-03 forecast\n"
      "  Won so far:  $2,000\n"
      "  Commit:      $10,000  (contracts out)\n"
      "  Likely:      $17,000  (weighted)\n"
      "  Best case:   $34,500  (everything closing this month)\n"
      "    Deal cs                        contract-sent   $10,000 x  80% =    $8,000  close 2025-03-31\n"
      "    Acme website redesign          proposal        $12,000 x  50% =    $6,000  close 2025-03-20\n"
      "    A very long title that goes pa call-booked      $5,000 x  30% =    $1,500  close 2025-03-01\n"
      "    Deal rp                        replied          $7,500 x  20% =    $1,500  close 2025-03-15\n" +
      std::string(STANDARD);
  // The --file case puts "not json" at the default path, so it can pass only if that file is left
  // unread. "2025-3" is accepted as March but the heading repeats it unpadded. The December case
  // counts one lead of 500 at 5%, which is 25, and drops the one closing on 1 January. The
  // leap-year case keeps the 700 won on 29 February and drops the wins on 31 January and 1 March.
  std::vector<CliCase> cases = {
      with_pipeline({"empty pipeline", {"forecaster/forecast", "month", "--month", "2025-03"}, "", {},
                     exact(std::string("2025-03 forecast\n"
                                       "  Won so far:  $0\n"
                                       "  Commit:      $0  (contracts out)\n"
                                       "  Likely:      $0  (weighted)\n"
                                       "  Best case:   $0  (everything closing this month)\n") +
                           STANDARD),
                     exact("")},
                    pipeline({})),
      // Won deals count once, the last day counts and the next month's first
      // does not; equal weights keep the order of the deals list.
      with_pipeline({"fixture month", {"forecaster/forecast", "month", "--month", "2025-03"}, "", {}, exact(report),
                     exact("")},
                    fixture),
      with_pipeline({"month of the working day", {"forecaster/forecast", "month", "--today", "2025-03-31"}, "", {},
                     exact(report), exact("")},
                    fixture),
      with_pipeline({"--file before the subcommand",
                     {"forecaster/forecast", "--file", "other.json", "month", "--month", "2025-03"},
                     "",
                     {{"other.json", fixture}},
                     exact(report),
                     exact("")},
                    "not json"),
      with_pipeline({"month text printed as given", {"forecaster/forecast", "month", "--month", "2025-3"}, "", {},
                     contains("2025-3 forecast\n  Won so far:  $2,000\n"), exact("")},
                    fixture),
      with_pipeline({"December runs to the 31st", {"forecaster/forecast", "month", "--today", "2025-12-31"}, "", {},
                     contains("2025-12 forecast\n  Won so far:  $0\n  Commit:      $0  (contracts out)\n"
                              "  Likely:      $25  (weighted)\n  Best case:   $500  (everything closing"),
                     exact("")},
                    pipeline({deal("a", "lead", "500", "2025-12-31"), deal("b", "lead", "500", "2026-01-01")})),
      with_pipeline({"February of a leap year", {"forecaster/forecast", "month", "--month", "2024-02"}, "", {},
                     contains("  Won so far:  $700\n"), exact("")},
                    pipeline({deal("a", "won", "700", "2024-02-29"), deal("b", "won", "50", "2024-03-01"),
                              deal("c", "won", "60", "2024-01-31")})),
  };
  zt::run_cli_cases(cases);
}

// Proposals stand at 50%, so odd values give exact halves. In the first case the weights are
// 1234.5 and 0.5. Rounding their sum gives 1235, while rounding each one half to even first would
// give 1234 + 0, so this pins that rounding happens once, on the total.
TEST(ForecastTool, LikelyRoundsHalfToEven) {
  auto likely = [](const std::string& name, std::vector<std::string> deals, const std::string& line) {
    // Only the Likely line is compared, so these cases don't depend on the deal rows or the other
    // totals.
    return with_pipeline({name, {"forecaster/forecast", "month", "--month", "2025-05"}, "", {},
                          contains("  Likely:      " + line + "  (weighted)\n"), exact("")},
                         pipeline(deals));
  };
  zt::run_cli_cases({
      likely("1234.5 and 0.5 make 1235",
             {deal("a", "proposal", "2469", "2025-05-02"), deal("b", "proposal", "1", "2025-05-03")}, "$1,235"),
      likely("2.5 goes down", {deal("a", "proposal", "5", "2025-05-02")}, "$2"),
      likely("3.5 goes up", {deal("a", "proposal", "7", "2025-05-02")}, "$4"),
  });
}

// A weighted total past the 64-bit range is still printed whole, as the
// rounded float it is.
TEST(ForecastTool, LikelyOfAHugeTotal) {
  // Half of 1e300 is far above the 64-bit limit of about 9.2e18. The digits after the leading
  // zeros are the exact value of the nearest double, so printing through an integer type or with a
  // fixed number of digits would fail here.
  zt::run_cli_cases({with_pipeline(
      {"1e300 at half chance", {"forecaster/forecast", "month", "--month", "2025-05"}, "", {},
       contains("  Likely:      $500,000,000,000,000,026,252,380,127,602,210,124,352,234,290,554,079,577,457,927,"
                "057,755,901,228,994,454,097,893,185,687,540,223,932,021,852,221,916,441,939,088,471,261,617,680,215,"
                "287,822,396,092,393,353,491,424,193,600,463,287,901,868,915,116,897,394,045,029,684,476,617,485,399,"
                "972,540,559,519,483,820,440,037,326,371,390,071,247,289,629,394,410,028,421,419,057,834,736,098,193,"
                "432,729,700,270,080  (weighted)\n"),
       exact("")},
      pipeline({deal("a", "proposal", "1e300", "2025-05-02")}))});
}

// A win rate of 30% multiplies the standard chances by 1.2. The proposal goes from 50% to 60%, and
// contract-sent would go from 80% to 96% but is held at 95%. Likely is then 9,500 + 7,200 =
// 16,700.
TEST(ForecastTool, ScaledChancesInTheReport) {
  std::vector<std::string> deals = ten_closed();
  // The proposal is added before the contract but printed after it, because rows are ordered by
  // weighted value (7,200 against 9,500) and not by their place in the list.
  deals.push_back(deal("p", "proposal", "12000", "2025-03-20"));
  deals.push_back(deal("c", "contract-sent", "10000", "2025-03-21"));
  zt::run_cli_cases({with_pipeline(
      {"ten closed deals", {"forecaster/forecast", "month", "--month", "2025-03"}, "", {},
       exact("2025-03 forecast\n"
             "  Won so far:  $0\n"
             "  Commit:      $10,000  (contracts out)\n"
             "  Likely:      $16,700  (weighted)\n"
             "  Best case:   $22,000  (everything closing this month)\n"
             "    Deal c                         contract-sent   $10,000 x  95% =    $9,500  close 2025-03-21\n"
             "    Deal p                         proposal        $12,000 x  60% =    $7,200  close 2025-03-20\n"
             "  Based on: stage chances scaled to your win rate of 30% over 10 closed deals.\n"),
       exact("")},
      pipeline(deals))});
}

// Bad values and unreadable data end with exit code 1, while mistakes in the command line itself
// end with 2 and a usage error. Standard output stays empty in both.
TEST(ForecastTool, MonthErrors) {
  const std::string fixture = pipeline({deal("a", "proposal", "100", "2025-03-02")});
  // Builds a failing month run: `args` follow the subcommand, and the error text must be the whole
  // of standard error, with no tool name in front, on exit code 1.
  auto bad = [&](const std::string& name, std::vector<std::string> args, const std::string& err) {
    CliCase c{name, {"forecaster/forecast", "month"}, "", {}, exact(""), exact(err + "\n"), 1};
    c.args.insert(c.args.end(), args.begin(), args.end());
    return with_pipeline(c, fixture);
  };
  // The month is split at its dashes, so "2025-03-01" has three pieces and "2025" one. 9999-12
  // fails although it is a real month, because working out its end needs the month after it. Bad
  // dates print the bare message, even when the date is stored in a deal, while a missing key or
  // broken JSON also names the tool and the error type. The help cases set COLUMNS to 80, since
  // the line wrapping depends on it. --month belongs to the month subcommand, so rates rejects it.
  std::vector<CliCase> cases = {
      bad("three pieces", {"--month", "2025-03-01"}, "too many values to unpack (expected 2)"),
      bad("one piece", {"--month", "2025"}, "not enough values to unpack (expected 2, got 1)"),
      bad("month 13", {"--month", "2025-13"}, "month must be in 1..12"),
      bad("no month after 9999-12", {"--month", "9999-12"}, "year 10000 is out of range"),
      bad("not a number", {"--month", "x-03"}, "invalid literal for int() with base 10: 'x'"),
      bad("empty month number", {"--month", "2025-"}, "invalid literal for int() with base 10: ''"),
      bad("impossible working day", {"--today", "2025-02-30"}, "day is out of range for month"),
      bad("working day in another form", {"--today", "2025/03/01"},
          "Invalid isoformat string: '2025/03/01'"),
      with_pipeline({"unreadable stored close date", {"forecaster/forecast", "month", "--month", "2025-03"}, "", {},
                     exact(""), exact("Invalid isoformat string: '2025-3-2'\n"), 1},
                    pipeline({deal("a", "proposal", "100", "2025-3-2")})),
      {"no pipeline yet", {"forecaster/forecast", "month"}, "", {}, exact(""),
       exact("No closer/pipeline.json yet. Run: deals.py init\n"), 1},
      {"no pipeline yet for rates", {"forecaster/forecast", "--file", "p.json", "rates"}, "", {}, exact(""),
       exact("No p.json yet. Run: deals.py init\n"), 1},
      // A damaged record is not the user's typing: the runner names its type.
      with_pipeline({"deal in the month without a title", {"forecaster/forecast", "month", "--month", "2025-03"},
                     "", {}, exact(""), exact("forecaster/forecast: KeyError: 'title'\n"), 1},
                    R"({"me": {}, "contacts": [], "activities": [], "suppression": [],
                        "deals": [{"id": "a", "stage": "lead", "close_date": "2025-03-03"}]})"),
      with_pipeline({"pipeline that is not JSON", {"forecaster/forecast", "rates"}, "", {}, exact(""),
                     contains("forecaster/forecast: json.decoder.JSONDecodeError: Expecting value"), 1},
                    "oops"),
      {"help", {"forecaster/forecast", "-h"}, "", {},
       contains("usage: forecast.py [-h] [--file FILE] {month,rates,health} ...\n\nWhat you'll close this month.\n"),
       exact(""), 0, {}, {{"COLUMNS", "80"}}},
      {"help of month", {"forecaster/forecast", "month", "--help"}, "", {},
       contains("  --month MONTH  YYYY-MM (default: this month)\n"), exact(""), 0, {}, {{"COLUMNS", "80"}}},
      {"no subcommand", {"forecaster/forecast"}, "", {}, exact(""),
       contains("forecast.py: error: the following arguments are required: cmd\n"), 2},
      {"unknown option", {"forecaster/forecast", "rates", "--month", "2025-03"}, "", {}, exact(""),
       contains("forecast.py: error: unrecognized arguments: --month 2025-03\n"), 2},
  };
  zt::run_cli_cases(cases);
}

// The only case that runs without --month or --today on a readable pipeline, so the expected
// heading has to come from the clock.
TEST(ForecastTool, MonthDefaultsToTheLocalDate) {
  char month[16];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The local calendar date is needed, not UTC: around the turn of a month the two can lie in
  // different months.
  localtime_r(&now, &local);
  std::strftime(month, sizeof month, "%Y-%m", &local);
  zt::run_cli_cases({with_pipeline({"this month", {"forecaster/forecast", "month"}, "", {},
                                    contains(std::string(month) + " forecast\n"), exact("")},
                                   pipeline({}))});
}

TEST(ForecastTool, Rates) {
  // The whole output is compared, so a case also proves that no cycle line or warning was printed
  // beyond the expected text.
  auto rates = [](const std::string& name, std::vector<std::string> deals, const std::string& out) {
    return with_pipeline({name, {"forecaster/forecast", "rates"}, "", {}, exact(out), exact("")}, pipeline(deals));
  };
  // The marker word is followed by more text, so a comparison with the whole reason would not find
  // it.
  const std::string unsub = R"(, "lost_reason": "unsubscribed on 3 May")";
  // Two won of three closed is 66.7%, printed as 67%. Cycles run from the creation date 2025-01-01
  // to the close: 11 and 12 days average 11.5, which goes up to the even 12. A win without a close
  // date counts in the rate but gives no cycle, so the second line is missing. The "Too few to
  // trust yet" remark is gone at ten closed deals.
  zt::run_cli_cases({
      rates("nothing closed", {deal("a", "lead", "1", "")}, "No closed deals yet.\n"),
      // Cycles of 10 and 11 days average 10.5, which rounds to the even 10.
      rates("two won, one lost",
            {deal("a", "won", "1", "2025-01-11"), deal("b", "won", "1", "2025-01-12"),
             deal("c", "lost", "1", "", R"(, "lost_reason": "price")")},
            "Won 2, lost 1: 67% win rate. Too few to trust yet.\nA won deal takes 10 days on average.\n"),
      rates("cycles of 11 and 12 days", {deal("a", "won", "1", "2025-01-12"), deal("b", "won", "1", "2025-01-13")},
            "Won 2, lost 0: 100% win rate. Too few to trust yet.\nA won deal takes 12 days on average.\n"),
      // Only the exact lower-case word marks an unsubscribe.
      rates("unsubscribes are left out",
            {deal("a", "lost", "1", "", unsub), deal("b", "lost", "1", "", R"(, "lost_reason": "Unsubscribed")")},
            "Won 0, lost 1: 0% win rate. Too few to trust yet.\n"),
      rates("only unsubscribes", {deal("a", "lost", "1", "", unsub)}, "No closed deals yet.\n"),
      rates("won deal without a close date", {deal("a", "won", "1", "")},
            "Won 1, lost 0: 100% win rate. Too few to trust yet.\n"),
      rates("ten closed are enough", ten_closed(),
            "Won 3, lost 7: 30% win rate.\nA won deal takes 31 days on average.\n"),
  });
}

TEST(ForecastTool, Health) {
  // The working day is fixed at 2025-03-21, and the day counts in the expected texts are measured
  // back from it.
  auto health = [](const std::string& name, std::vector<std::string> deals, const std::string& acts,
                   const std::string& out) {
    return with_pipeline({name, {"forecaster/forecast", "health", "--today", "2025-03-21"}, "", {}, exact(out),
                          exact("")},
                         pipeline(deals, acts));
  };
  // Printed when no deal has a problem, which includes a pipeline where no deal is open.
  const std::string none = "Every open deal has a close date in the future and recent activity.\n";
  // From 2025-03-01T10:00 to 2025-03-21 is 20 days, so the time of day is ignored. Quiet starts at
  // 14 days: 8 March is 13 days back and passes, 7 March is 14 and is reported. The lead stays
  // unreported after 40 days. A missing close date is a problem for the proposal but not for the
  // contacted deal. The deal whose stage is the number 3 must neither fail the run nor be
  // reported, though it dates from 2020.
  zt::run_cli_cases({
      health("passed close date", {deal("d-17", "replied", "1", "2025-01-10")}, activity("a1", "2025-03-20", "d-17"),
             "d-17                     close date 2025-01-10 has passed: move it or close the deal\n"),
      // 20 days since the last touch, no close date late in the funnel.
      health("two problems of one deal", {deal("p", "proposal", "1", "")}, activity("a1", "2025-03-01T10:00", "p"),
             "p                        no close date, so it is in no month's forecast\n"
             "p                        quiet for 20 days\n"),
      health("quiet leads are normal", {deal("l", "lead", "1", "")}, activity("a1", "2025-02-09", "l"), none),
      health("13 days is not quiet", {deal("c", "contacted", "1", "")}, activity("a1", "2025-03-08", "c"), none),
      health("14 days is", {deal("c", "contacted", "1", "")}, activity("a1", "2025-03-07", "c"),
             "c                        quiet for 14 days\n"),
      health("close date today is fine", {deal("c", "contract-sent", "1", "2025-03-21")},
             activity("a1", "2025-03-20", "c"), none),
      health("won and lost deals are not examined",
             {deal("w", "won", "1", "2020-01-01"), deal("x", "lost", "1", "", R"(, "lost_reason": "price")")}, "",
             none),
      // Without activities of its own or its contact's, the deal's creation counts.
      health("created long ago and never touched", {deal("r", "replied", "1", "2025-04-01")}, "",
             "r                        quiet for 79 days\n"),
      health("stage that is not text",
             {R"({"id": "n", "contact_id": "ann", "title": "t", "stage": 3, "value": 1, "created": "2020-01-01"})"}, "",
             none),
  });
}

// The measures themselves, for boundaries the report cannot show.
TEST(ForecastMeasures, ChancesSwitchAtTenClosedDeals) {
  using vevazizov::closer_forecast::chances;
  // Dropping the last deal leaves three won and six lost, one short of the ten needed to scale.
  std::vector<std::string> nine = ten_closed();
  nine.pop_back();
  // chances() returns a table from stage to chance together with the text that says what the table
  // is based on.
  auto [base, basis9] = chances(vove::loads(pipeline(nine)));
  EXPECT_EQ(basis9, "standard stage chances (fewer than 10 closed deals of your own)");
  EXPECT_DOUBLE_EQ(base.at("lead"), 0.05);
  EXPECT_DOUBLE_EQ(base.at("contract-sent"), 0.8);

  auto [scaled, basis10] = chances(vove::loads(pipeline(ten_closed())));
  EXPECT_EQ(basis10, "stage chances scaled to your win rate of 30% over 10 closed deals");
  // The open stages are the standard chances times 1.2, so lead goes from 0.05 to 0.06 and
  // contract-sent stops at 0.95 instead of 0.96. Won and lost are facts and stay at 1 and 0. The
  // products are not exact in binary, hence the tolerance in the check below.
  const std::vector<std::pair<std::string, double>> want = {
      {"lead", 0.06},     {"contacted", 0.12},      {"replied", 0.24}, {"call-booked", 0.36},
      {"proposal", 0.6},  {"contract-sent", 0.95},  {"won", 1.0},      {"lost", 0.0}};
  for (const auto& [stage, chance] : want) EXPECT_NEAR(scaled.at(stage), chance, 1e-12) << stage;

  // Ten losses are enough to scale by, but with a rate of zero. The open stages must fall to
  // exactly 0 while won keeps its 1, so the scaling may not touch the closed stages.
  std::vector<std::string> all_lost;
  for (int i = 0; i < 10; i++) all_lost.push_back(deal(numbered("l", i), "lost", "1", "", R"(, "lost_reason": "x")"));
  auto [zero, basis0] = chances(vove::loads(pipeline(all_lost)));
  EXPECT_EQ(zero.at("proposal"), 0.0);
  EXPECT_EQ(zero.at("won"), 1.0);
  EXPECT_EQ(basis0, "stage chances scaled to your win rate of 0% over 10 closed deals");
}

TEST(ForecastMeasures, MonthBoundsAndSmallHelpers) {
  using namespace vevazizov::closer_forecast;
  // Both bounds are day numbers counted from 1970-01-01, and both belong to the month: 20148 is
  // 2025-03-01 and 20178 is 2025-03-31.
  struct Case {
    std::string month;
    std::int64_t first, last;
  };
  // February 2024 spans 19754 to 19782, which is 29 days, and December must not run into the next
  // year. The last month text shows that each piece may have spaces around it and a plus sign, as
  // Python's int() allows.
  for (const Case& c : std::vector<Case>{{"2025-03", 20148, 20178},
                                          {"2024-02", 19754, 19782},
                                          {"2025-12", 20423, 20453},
                                          {" 2025 - +3 ", 20148, 20178}}) {
    auto [first, last] = month_bounds(c.month);
    EXPECT_EQ(first, c.first) << c.month;
    EXPECT_EQ(last, c.last) << c.month;
  }
  // The index is the stage's place in the fixed order, from lead at 0 to lost at 7. An unknown
  // stage throws instead of returning a position past the end.
  EXPECT_EQ(stage_index("lead"), 0u);
  EXPECT_EQ(stage_index("lost"), 7u);
  // Turns a thrown PyErr into "type: text" so that one comparison checks both. If nothing is
  // thrown it returns "no error", which matches none of the expected texts, so a missing error
  // fails the test.
  auto message = [](auto fn) {
    try {
      fn();
    } catch (const vove::PyErr& e) {
      return e.type + ": " + e.what();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { stage_index("negotiation"); }), "ValueError: 'negotiation' is not in tuple");
  EXPECT_EQ(message([] { int_of("x1"); }), "ValueError: invalid literal for int() with base 10: 'x1'");
  // int_of follows Python's int(): surrounding spaces, a sign and a single underscore between
  // digits are accepted, so "1_0" is 10.
  EXPECT_EQ(int_of(" -12 "), -12);
  EXPECT_EQ(int_of("1_0"), 10);
}

}  // namespace
