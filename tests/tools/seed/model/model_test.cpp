// The financial model: the number reader and the checks, the engine against a
// python3 decimal oracle, unit economics, the summary, the use-of-funds
// verdicts and the CSV export, and the tool through the real binary.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "runtime/decimal.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/model/model.h"

namespace {

using namespace vevazizov::seed_model;
using zt::contains;
using zt::exact;

// The shipped example. It feeds the oracle test, the init case and the edited files in
// RefusalsLeaveFilesAlone. Those edits search for its literal text, such as "raise": 1500000, so
// changing values or spacing there breaks them.
const std::string EXAMPLE = std::string(ZOLVA_SOURCE_DIR) + "/tools/vevazizov_seed/model/assumptions.example.json";

// Returns the full text of a ModelError, or an empty string when validate accepts the input.
// Comparing the whole text also catches extra complaints that a search for one phrase would miss.
std::string model_error(const vove::Val& raw) {
  try {
    validate(raw);
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

// A valid file with one key replaced (or removed, for a null replacement).
vove::Val with(const std::string& key, const std::string& json) {
  // Holds the six required keys with small legal values, so a fault in a test comes from the
  // replaced key alone. The order matters: ChecksAndMessages erases cac by its position.
  vove::Val v = vove::loads(R"({"start_month": "2027-01", "price": 10, "take_rate_pct": 20, "raise": 1000,
    "cac": 5, "customers": {"new_month_1": 1, "churn_monthly_pct": 1, "orders_per_customer_month": 1}})");
  vove::Val* target = &v;
  std::string k = key;
  // A "customers." prefix (10 characters) moves the target to the nested object. The bare key
  // "customers" does not match and replaces the whole block.
  if (k.rfind("customers.", 0) == 0) {
    target = v.d->get("customers");
    k = k.substr(10);
  }
  // target points into v, so the change is part of what is returned. A null is stored as a null
  // value: price then counts as missing, while new_growth_pct is reported as None.
  target->d->set(k, vove::loads(json));
  return v;
}

TEST(ModelUnits, NumberReader) {
  // The right side is the Decimal's own text, so it shows what was kept: the trailing zero of
  // 1200.50 and the exponent of 1E+3. Leading dollar signs are stripped, even two, and a minus may
  // follow them. The double 0.1 has to read as 0.1 and not as its long binary expansion.
  const std::vector<std::pair<vove::Val, std::string>> good = {
      {vove::Val("$1,200.50"), "1200.50"}, {vove::Val(" 7 "), "7"},   {vove::Val("$$5"), "5"},
      {vove::Val("$-5"), "-5"},            {vove::Val(0.1), "0.1"},   {vove::Val(7LL), "7"},
      {vove::Val("\xD9\xA4\xD9\xA2"), "42"}, {vove::Val("-1,000,000"), "-1000000"}, {vove::Val("1e3"), "1E+3"},
  };
  for (const auto& [v, text] : good) EXPECT_EQ(D(v, "k").str(), text) << text;
  // A decimal comma, a stray comma, NaN and the infinities are refused rather
  // than read as another amount.
  const std::vector<std::pair<vove::Val, std::string>> bad = {
      {vove::Val("-$5"), "'-$5'"},   {vove::Val("12%"), "'12%'"},   {vove::loads("[5]"), "[5]"},
      {vove::Val(true), "True"},     {vove::Val(), "None"},         {vove::Val("1,2,3"), "'1,2,3'"},
      {vove::Val("1,5"), "'1,5'"},   {vove::Val("1,2345"), "'1,2345'"}, {vove::Val("NaN"), "'NaN'"},
      {vove::Val("-Infinity"), "'-Infinity'"}, {vove::Val(HUGE_VAL), "inf"},
  };
  // The refused value is shown as Python's repr would show it: strings in quotes, other values
  // bare, such as True, None and inf. A boolean is refused and not read as 1.
  for (const auto& [v, repr] : bad) {
    try {
      D(v, "price");
      // Reached when D accepts the value. This failure does not stop the test, so the remaining
      // values are still tried.
      ADD_FAILURE() << repr;
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()), "price is not a number: " + repr);
      EXPECT_EQ(e.code, 2);
    }
  }
  // py_iter treats an empty object and the number 0 as nothing to loop over. A string gives its
  // characters and an object its keys in order, so item 1 below is "y" and not 2.
  EXPECT_TRUE(py_iter(vove::loads("{}")).empty());
  EXPECT_TRUE(py_iter(vove::Val(0LL)).empty());
  EXPECT_EQ(py_iter(vove::Val("ab")).size(), 2u);
  EXPECT_EQ(py_iter(vove::loads(R"({"x": 1, "y": 2})"))[1].s, "y");
  try {
    // A nonzero number cannot be looped over. It raises PyErr with Python's wording, not a
    // ModelError.
    py_iter(vove::Val(5LL));
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()), "'int' object is not iterable");
  }
}

TEST(ModelUnits, ChecksAndMessages) {
  // validate collects the problems and throws once, with one "  - " line per problem after this
  // heading.
  const std::string head = "the assumptions need fixing:\n  - ";
  // An empty object lists the required keys in a fixed order. Optional ones, such as
  // cash_at_start, raise_month and payroll, are absent here without a complaint.
  EXPECT_EQ(model_error(vove::loads("{}")),
            head + "start_month wants YYYY-MM, like 2027-01 (got None)\n  - price is missing\n  - take_rate_pct is "
                   "missing\n  - raise is missing\n  - cac is missing\n  - customers is missing: {starting, "
                   "new_month_1, new_growth_pct, churn_monthly_pct, orders_per_customer_month}");
  // Input that is not an object has no keys to check, so it gets its own message without the
  // heading.
  EXPECT_EQ(model_error(vove::loads("[1]")), "the assumptions must be a JSON object");
  // Key, replacement JSON and expected message. The limits differ in kind: take_rate_pct may be 0
  // or 100, but churn must stay under 100 and growth above -100. The value is echoed as written,
  // dollar sign included. A single growth value is reported as item [0], as if it were a list of
  // one, and payroll "ab" is walked letter by letter, which gives two lines.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"start_month", R"("2027-13")", "start_month wants YYYY-MM, like 2027-01 (got '2027-13')"},
      {"start_month", "202701", "start_month wants YYYY-MM, like 2027-01 (got 202701)"},
      {"start_month", R"("2027-1")", "start_month wants YYYY-MM, like 2027-01 (got '2027-1')"},
      {"price", "0", "price must be above 0 (got 0)"},
      {"price", R"("free")", "price is not a number: 'free'"},
      {"price", "null", "price is missing"},
      {"price", R"("Infinity")", "price is not a number: 'Infinity'"},
      {"take_rate_pct", R"("$150")", "take_rate_pct must be 100 or less (got $150)"},
      {"take_rate_pct", "-1", "take_rate_pct must be 0 or more (got -1)"},
      {"take_rate_pct", "true", "take_rate_pct is not a number: True"},
      {"cash_at_start", R"("NaN")", "cash_at_start is not a number: 'NaN'"},
      {"raise", R"("1,5")", "raise is not a number: '1,5'"},
      {"raise_month", "0", "raise_month must be 1 or more (got 0)"},
      {"raise_month", "37", "raise_month must be 36 or less (got 37)"},
      {"payroll_overhead_pct", "200.01", "payroll_overhead_pct must be 200 or less (got 200.01)"},
      {"customers.churn_monthly_pct", "100", "customers.churn_monthly_pct must be under 100 (got 100)"},
      {"customers.new_growth_pct", "[1, 2, 3, 4]", "customers.new_growth_pct wants one number or one a year (up to 3)"},
      {"customers.new_growth_pct", "-100", "customers.new_growth_pct[0] must be above -100"},
      {"customers.new_growth_pct", "null", "customers.new_growth_pct[0] is not a number: None"},
      {"customers.new_growth_pct", R"([1, "x"])", "customers.new_growth_pct[1] is not a number: 'x'"},
      {"payroll", R"([{"role": "cto"}])", "payroll[0].monthly is missing"},
      {"payroll", "[5]", "payroll[0] must be an object"},
      {"payroll", R"("ab")", "payroll[0] must be an object\n  - payroll[1] must be an object"},
      {"one_off", R"([{"cost": 1}])", "one_off[0].month is missing"},
      {"use_of_funds", R"({"Hiring": 0})", "use_of_funds['Hiring'] must be above 0"},
      {"use_of_funds", "[1]", "use_of_funds must be an object of {what: amount}"},
      {"use_of_funds", R"({"Ads": "lots"})", "use_of_funds['Ads'] is not a number: 'lots'"},
      {"customers", "[]",
       "customers is missing: {starting, new_month_1, new_growth_pct, churn_monthly_pct, orders_per_customer_month}"},
  };
  for (const auto& [key, json, message] : cases) EXPECT_EQ(model_error(with(key, json)), head + message) << key;
  vove::Val two_faults = with("payroll", R"([{"monthly": -1}])");
  // Position 4 is cac in the base file of with(): start_month, price, take_rate_pct, raise, cac.
  // payroll was added at the end and does not shift it. Erasing the entry tests an absent key, not
  // a null one.
  two_faults.d->items.erase(two_faults.d->items.begin() + 4);  // cac
  EXPECT_EQ(model_error(two_faults),
            head + "cac is missing\n  - payroll[0].monthly must be 0 or more (got -1)");
  // A fraction is accepted for raise_month, and 2.5 becomes month 2.
  A a = validate(with("raise_month", "2.5"));
  EXPECT_EQ(a.raise_month, 2);
  // Two growth rates for three years: the last one given carries on, so year 3 also gets 3.
  a = validate(with("customers.new_growth_pct", "[5, 3]"));
  EXPECT_EQ(a.new_growth_pct[2].str(), "3");
  // Digits outside ASCII are accepted in the date as well, and come out as ordinary integers.
  a = validate(with("start_month", "\"\xD9\xA2\xD9\xA0\xD9\xA3\xD9\xA0-\xD9\xA0\xD9\xA7\""));
  EXPECT_EQ(a.start_year, 2030);
  EXPECT_EQ(a.start_month, 7);
  // Without units the plural is unit plus "s", with no spelling rules, hence "boxs".
  a = validate(with("unit", "\"box\""));
  EXPECT_EQ(a.units, "boxs");
}

TEST(ModelUnits, UnitEconomicsMoneyAndFunds) {
  // Worked through: revenue is 100% of 40, cost is 10% of 40 plus 2 = 6, so 34 is left per order
  // and 34 x 1.5 = 51 per month. LTV is 51 / 5% = 1020, which is 17 times the cac of 60, and
  // payback is 60 / 51 = 1.18 months.
  vove::Val raw = with("price", "40");
  raw.d->set("take_rate_pct", vove::Val(100LL));
  raw.d->set("cac", vove::Val(60LL));
  raw.d->set("cost_per_order", vove::loads(R"([{"pct_of_price": 10, "fixed": 2}])"));
  raw.d->set("customers", vove::loads(R"({"new_month_1": 1, "churn_monthly_pct": 5, "orders_per_customer_month": 1.5})"));
  vove::DumpOpts o;
  EXPECT_EQ(vove::dumps(unit_economics(validate(raw)), o),
            R"({"unit": "order", "price": 40, "take_rate_pct": 100, "revenue_per_order": 40, "cost_per_order": 6, )"
            R"("contribution_per_order": 34, "orders_per_customer_month": 1.5, "contribution_per_customer_month": 51, )"
            R"("churn_monthly_pct": 5, "cac": 60, "ltv": 1020, "ltv_cac": 17, "cac_payback_months": 1.18})");
  // The same object is changed further, so churn and orders per customer carry over from the first
  // round.
  raw.d->set("price", vove::Val(9.99));
  raw.d->set("take_rate_pct", vove::Val(12.5));
  // With a cac of 0 the LTV ratio would divide by zero, so it becomes null, while payback is
  // simply 0 months.
  raw.d->set("cac", vove::Val(0LL));
  // A null where the list of costs belongs passes validate.
  raw.d->set("cost_per_order", vove::Val());
  vove::Val ue = unit_economics(validate(raw));
  // 12.5% of 9.99 is exactly 1.24875, and it is not rounded to cents.
  EXPECT_EQ(vove::repr(*ue.d->get("revenue_per_order")), "1.24875");
  EXPECT_TRUE(ue.d->get("ltv_cac")->is_none());
  EXPECT_EQ(vove::repr(*ue.d->get("cac_payback_months")), "0");

  // Halves round away from zero, the minus goes before the dollar sign, and an amount that rounds
  // to zero loses its minus. Grouping follows rounding, so 999.995 turns into $1,000.00.
  const std::vector<std::tuple<std::string, int, std::string>> m = {
      {"2.5", 0, "$3"}, {"-2.5", 0, "-$3"}, {"1234.5", 0, "$1,235"}, {"999.995", 2, "$1,000.00"},
      {"-0.004", 2, "$0.00"}, {"12", 2, "$12.00"}, {"1000000", 2, "$1,000,000.00"}};
  for (const auto& [amount, places, text] : m) EXPECT_EQ(money(vove::Decimal::parse(amount), places), text);
  // A whole value becomes an integer, even from exponent form; one with a fraction becomes a float
  // and drops its trailing zero.
  EXPECT_EQ(fnum(vove::Decimal::parse("1.5E+3")).i, 1500);
  EXPECT_EQ(vove::repr(fnum(vove::Decimal::parse("1234.50"))), "1234.5");
  // Keys that start with "_" are removed at each level, including in objects inside lists. The
  // empty key has no first character and has to stay.
  EXPECT_EQ(vove::dumps(clean(vove::loads(R"({"_a": 1, "b": [{"_c": 2, "d": 3}], "": 4})"))),
            R"({"b": [{"d": 3}], "": 4})");

  // Joins the verdict and the lines into one text. raise is given as JSON text, so a case can pass
  // a number or a quoted string. check_funds gets the raw object, not the validated one.
  auto funds = [&](const std::string& raise, const std::string& uses) {
    vove::Val r = with("raise", raise);
    r.d->set("use_of_funds", vove::loads(uses));
    auto [ok, lines] = check_funds(r);
    std::string text = ok ? "ok\n" : "no\n";
    for (const std::string& l : lines) text += l + "\n";
    return text;
  };
  // 600,000 + 300,000 = 900,000, which is 90.0% of the raise and leaves it short by 100,000.
  EXPECT_EQ(funds("1000000", R"({"Hiring": 600000, "Ads": 300000})"),
            "no\nUse of funds for the $1,000,000 raise\n  Hiring      $600,000   60.0%\n  Ads         $300,000   30.0%\n"
            "  Total       $900,000   90.0%\nShort by $100,000: the use of funds adds up to $900,000, the raise is "
            "$1,000,000. Every dollar of the raise needs a job.\n");
  // The exact total is 999,999.50. The table rounds it to $1,000,000 and 100.0%, yet the check
  // uses the exact amount and reports the gap of $0.50.
  EXPECT_EQ(funds("1000000", R"({"Hiring": 600000, "Ads": 399999.50})"),
            "no\nUse of funds for the $1,000,000 raise\n  Hiring      $600,000   60.0%\n  Ads         $400,000   40.0%\n"
            "  Total     $1,000,000  100.0%\nShort by $0.50: the use of funds adds up to $1,000,000, the raise is "
            "$1,000,000. Every dollar of the raise needs a job.\n");
  EXPECT_EQ(funds("500000", R"({"A": 400000, "B": 250000})"),
            "no\nUse of funds for the $500,000 raise\n  A          $400,000   80.0%\n  B          $250,000   50.0%\n"
            "  Total      $650,000  130.0%\nOver by $150,000: the use of funds adds up to $650,000, more than the "
            "$500,000 raise.\n");
  // The name column is padded by characters, not bytes: the accented letter takes two bytes and
  // the amounts still line up. The raise is compared as a value, so the quoted "1,000,000.00"
  // equals the sum.
  EXPECT_EQ(funds("\"1,000,000.00\"", R"({"Caf\u00e9": 300000, "b": 300000, "c": 400000})"),
            "ok\nUse of funds for the $1,000,000 raise\n  Caf\xC3\xA9       $300,000   30.0%\n  b          $300,000   "
            "30.0%\n  c          $400,000   40.0%\n  Total    $1,000,000  100.0%\nAdds up to the raise.\n");
  // With a raise of 0 the share column shows 0% and avoids a division by zero. The verdict is a
  // refusal.
  EXPECT_EQ(funds("0", R"({"a": 1})"),
            "no\nUse of funds for the $0 raise\n  a                $1      0%\n  Total            $1      0%\n"
            "The raise is $0: set raise in the assumptions.\n");
  // An empty list of uses is reported first, so the message about a $0 raise does not appear here.
  EXPECT_EQ(funds("0", "{}"),
            "no\nUse of funds for the $0 raise\n  (none yet) Add use_of_funds to the assumptions: {\"what\": amount}, "
            "adding up to the raise.\n");
  // A cell with commas or quotes is wrapped in quotes and its inner quotes are doubled. Plain text
  // stays bare.
  EXPECT_EQ(csv_cell("a,\"b\""), "\"a,\"\"b\"\"\"");
  EXPECT_EQ(csv_cell("2027-01"), "2027-01");
}

// The engine's months against python3's decimal module, on the shipped
// example and on a file with fractional prices, halves and every kind of cost.
TEST(ModelEngine, MonthsMatchThePythonOracle) {
  zt::TempDir dir;
  const std::vector<std::string> files = {
      zt::read_file(EXAMPLE),
      R"({"start_month": "2027-11", "price": 12.345, "take_rate_pct": 12.5, "cash_at_start": "$5,000",
          "raise": 250000, "raise_month": 14.9, "cac": 7.77, "payroll_overhead_pct": 17.5,
          "customers": {"starting": 10.5, "new_month_1": 12.5, "new_growth_pct": [9.5, -2.25],
                        "churn_monthly_pct": 2.5, "orders_per_customer_month": 2.35},
          "cost_per_order": [{"pct_of_price": 3.3, "fixed": 0.125}, {"fixed": 0.005}],
          "payroll": [{"monthly": 4100.5, "count": 1.5, "start_month": 2, "end_month": 30}],
          "opex": [{"monthly": 333.333, "start_month": 6}],
          "one_off": [{"month": 1, "cost": 99.995}, {"month": 36, "cost": 1}]})",
  };
  // Both sides read the same JSON, the oracle from a file and the engine from the string. python3
  // has to be on the path, or the ASSERT below ends the test.
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.file("a" + std::to_string(i) + ".json");
    zt::write_file(path, files[i]);
    zt::CmdResult py = zt::run({"python3", std::string(ZOLVA_SOURCE_DIR) + "/tests/tools/seed/model/model_oracle.py",
                                path});
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::string csv = to_csv(run_model(vove::loads(files[i])));
    std::string mine;
    // The substr skips the header row. The text ends in a newline, which leaves an empty last
    // piece to skip. Splitting on bare commas works because these cells hold numbers and a YYYY-MM
    // date, so none is quoted.
    for (const std::string& line : vove::split(csv.substr(csv.find('\n') + 1), "\n")) {
      if (line.empty()) continue;
      std::vector<std::string> cells = vove::split(line, ",");
      // Cell 1 is the date column, which the oracle's rows do not have.
      cells.erase(cells.begin() + 1);
      std::string joined;
      for (const std::string& c : cells) joined += (joined.empty() ? "" : ",") + c;
      mine += joined + "\n";
    }
    // This compares text, not values, so rounding and the number of decimals must agree as well.
    EXPECT_EQ(mine, py.out) << i;
  }
  // 36 months from 2027-11 end in 2030-10. The fractions become whole people: 10.5 starting
  // customers count as 11 and 12.5 new ones as 13, while churn of 2.5% is under half a customer
  // and rounds to 0.
  vove::Val model = run_model(vove::loads(files[1]));
  const vove::Val& s = *model.d->get("summary");
  EXPECT_EQ(s.d->get("start_month")->s, "2027-11");
  EXPECT_EQ(s.d->get("end_month")->s, "2030-10");
  EXPECT_EQ(model.d->get("months")->l->at(0).d->get("customers")->i, 11 - 0 + 13);
}

// The cases run in order in one folder: init creates the assumptions, run --write the model, and
// csv reads that model. The cases that expect a missing file have to come before the step that
// writes it.
TEST(ModelTool, InitRunFundsAndCsv) {
  zt::TempDir work, skill;
  zt::write_file(skill.file("assumptions.example.json"), zt::read_file(EXAMPLE));
  zt::CmdOptions base;
  // init takes the example from the folder named here. The later calls through in_work leave the
  // variable out, since they work on files already in place.
  base.env = {{"ZOLVA_SKILL_DIR", skill.path}};
  const std::string tool = "didu-duviz/model";
  // Month 1 of the CSV checks by hand: gross profit 6372.00 - 1869.12 = 4502.88, opex 14400 + 3600
  // + 1500 = 19500, net -14997.12, and cash 150000 - 14997.12 = 135002.88. In the last case the
  // second --dir wins, and the folder named first is not even created.
  zt::run_cli_cases(
      {
          {.name = "no subcommand", .args = {tool}, .out = contains("usage: model.py [-h] [--dir DIR]"),
           .exit_code = 2, .files_after = {{"seed", zt::absent()}}},
          {.name = "run before init",
           .args = {tool, "run"},
           .err = exact("model.py: no assumptions (run model.py init first) at seed/assumptions.json\n"),
           .exit_code = 2},
          {.name = "init",
           .args = {tool, "init"},
           .out = exact("Wrote seed/assumptions.json (the Zaruzur example: replace every number with yours).\n"
                        "Next: edit it with the founder, then model.py run --write.\n"),
           .files_after = {{"seed/assumptions.json", contains("\"company\": \"Zaruzur\"")}}},
          {.name = "init again",
           .args = {tool, "init"},
           .err = exact("model.py: seed/assumptions.json already exists. Edit it, or use --force to start again from "
                        "the example.\n"),
           .exit_code = 1},
          {.name = "run without writing",
           .args = {tool, "run"},
           .out = contains("  Breakeven          month 21 (Sep 2028), and every month after it\n"
                           "  Peak burn          $38,546 in month 7 (Jul 2027)\n"
                           "  Runway             the cash lasts all 36 months (low point $120,853 in month 2)\n"
                           "  Use of funds       adds up to the $1,500,000 raise\n"
                           "Projections from your own assumptions: a plan, not a forecast. Not investment advice.\n"
                           "Nothing written. Add --write to save seed/model.json.\n"),
           .files_after = {{"seed/model.json", zt::absent()}}},
          {.name = "csv before run --write",
           .args = {tool, "csv"},
           .err = exact("model.py: no model (run model.py run --write first) at seed/model.json\n"),
           .exit_code = 2},
          {.name = "run --write",
           .args = {tool, "run", "--write"},
           .out = contains("\nWrote seed/model.json.\nNext: /doze-vodu pulls these numbers into the business plan, "
                           "then /riru-didi.\n"),
           .files_after = {{"seed/model.json", contains("  \"created_by\": \"didu-duviz\",\n  \"assumptions\": {\n"
                                                        "    \"company\": \"Zaruzur\"")}}},
          {.name = "funds",
           .args = {tool, "funds", "--json"},
           .out = contains("{\n  \"ok\": true,\n  \"lines\": [\n    \"Use of funds for the $1,500,000 raise\",\n")},
          {.name = "csv",
           .args = {tool, "csv"},
           .out = exact("Wrote seed/model.csv (36 months, 16 columns).\n"),
           .files_after = {{"seed/model.csv",
                            contains("month,date,new_customers,churned,customers,orders,gmv,revenue,cost_of_revenue,"
                                     "gross_profit,payroll,marketing,other_opex,opex,net,cash\n1,2027-01,80,8,272,354,"
                                     "42480.00,6372.00,1869.12,4502.88,14400.00,3600.00,1500.00,19500.00,-14997.12,"
                                     "135002.88\n")}}},
          {.name = "json without months, dir after the subcommand wins",
           .args = {tool, "--dir", "nowhere", "run", "--json", "--dir", "seed"},
           .out = contains("\"created_by\": \"didu-duviz\""),
           .files_after = {{"nowhere", zt::absent()}}},
      },
      work.path, base);
  zt::CmdOptions in_work;
  in_work.cwd = work.path;
  zt::CmdResult r = zt::run_tool({tool, "run", "--json"}, in_work);
  // The JSON output leaves the monthly rows out unless --months asks for them.
  EXPECT_EQ(r.out.find("\"months\": ["), std::string::npos);
  r = zt::run_tool({tool, "run", "--json", "--months"}, in_work);
  EXPECT_NE(r.out.find("\"months\": ["), std::string::npos);

  // A changed assumption makes the CSV's note appear; a changed "_" note does not.
  std::string text = zt::read_file(work.file("seed/assumptions.json"));
  // The quotes limit the edit to values that are exactly this name. The CSV is still written from
  // the saved model; the note warns that the two no longer match.
  zt::write_file(work.file("seed/assumptions.json"), vove::replace_all(text, "\"Zaruzur\"", "\"Zaruzur Inc\""));
  r = zt::run_tool({tool, "csv", "--out", "out/m.csv"}, in_work);
  EXPECT_EQ(r.out, "Wrote out/m.csv (36 months, 16 columns).\nNote: seed/assumptions.json changed since seed/model.json "
                   "was written. Run model.py run --write to refresh it.\n");
  // Starts again from the original text, so the company name is back and the "_" note is the one
  // difference.
  zt::write_file(work.file("seed/assumptions.json"), vove::replace_all(text, "Zaruzur, a made-up", "A made-up"));
  // With "-" the CSV goes to standard output. It has to equal the file written earlier, so no note
  // or "Wrote" line may be mixed in.
  r = zt::run_tool({tool, "csv", "--out", "-"}, in_work);
  EXPECT_EQ(r.out, zt::read_file(work.file("seed/model.csv")));
  r = zt::run_tool({tool, "csv"}, in_work);
  EXPECT_EQ(r.out, "Wrote seed/model.csv (36 months, 16 columns).\n");
}

// No shared folder is passed here; every case lists the files it starts from.
TEST(ModelTool, RefusalsLeaveFilesAlone) {
  const std::string tool = "didu-duviz/model";
  const std::string good = zt::read_file(EXAMPLE);
  const std::string bad_raise = vove::replace_all(good, "\"raise\": 1500000", "\"raise\": \"1,5m\"");
  // Input that cannot be used ends with code 2, while a use of funds that does not add up ends
  // with 1. A bare NaN gets through the JSON reader and is refused by the checks, so it shows as
  // nan without quotes. A numeric units prints as text but is saved as the number 5. With 99999.5
  // in Reserve both totals print as $1,500,000, and the exact gap of $0.50 still counts.
  zt::run_cli_cases({
      {.name = "a decimal comma in the raise",
       .args = {tool, "run", "--write"},
       .files = {{"seed/assumptions.json", bad_raise}},
       .err = exact("model.py: the assumptions need fixing:\n  - raise is not a number: '1,5m'\n"),
       .exit_code = 2,
       .files_after = {{"seed/model.json", zt::absent()}}},
      {.name = "NaN cash",
       .args = {tool, "funds"},
       .files = {{"seed/assumptions.json", vove::replace_all(good, "\"cash_at_start\": 150000", "\"cash_at_start\": NaN")}},
       .err = exact("model.py: the assumptions need fixing:\n  - cash_at_start is not a number: nan\n"),
       .exit_code = 2},
      {.name = "units as a number reads as its text",
       .args = {tool, "run", "--write"},
       .files = {{"seed/assumptions.json", vove::replace_all(good, "\"units\": \"bookings\"", "\"units\": 5")}},
       .out = contains("\n  5                          13,957"),
       .files_after = {{"seed/model.json", contains("\"units\": 5,")}}},
      {.name = "a byte-order mark",
       .args = {tool, "funds"},
       .files = {{"seed/assumptions.json", "\xEF\xBB\xBF{}"}},
       .err = contains("model.py: seed/assumptions.json is not valid JSON: "),
       .exit_code = 2},
      {.name = "a model of 35 months",
       .args = {tool, "csv"},
       .files = {{"seed/model.json", R"({"months": [)" + std::string(34 * 3, ' ') + "]}"}},
       .err = exact("model.py: seed/model.json has no 36 months: run model.py run --write again\n"),
       .exit_code = 2,
       .files_after = {{"seed/model.csv", zt::absent()}}},
      {.name = "a short use of funds",
       .args = {tool, "funds"},
       .files = {{"seed/assumptions.json", vove::replace_all(good, "\"Reserve\": 100000", "\"Reserve\": 99999.5")}},
       .out = contains("Short by $0.50: the use of funds adds up to $1,500,000, the raise is $1,500,000."),
       .exit_code = 1},
  });
}

}  // namespace
