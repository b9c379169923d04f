// The screener's parts: a rule judged for one company, the value operations
// with the runtime's errors, rules validation, metrics and quotes inputs,
// percentile ranking (replayed in python3) and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov/trading/screener.h"

namespace {

namespace ts = vevazizov::trader_screener;
using vove::Val;

// Values are written as JSON in the tables because the parser keeps the distinctions under test:
// 18 and 18.0, true and 1, null, and the NaN that strict JSON would not allow.
Val J(const std::string& text) { return vove::loads(text); }

// Runs f and turns its outcome into text, so one table can mix successes and failures. A
// ScreenError is the screener's own refusal; a PyErr is printed with its type in front, in the
// form Python shows. Other exceptions are not caught and would fail the test.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const ts::ScreenError& e) {
    return std::string("ScreenError: ") + e.what();
  } catch (const vove::PyErr& e) {
    return std::string(e.type) + ": " + e.what();
  }
  return "ok";
}

// Judges one row by one rule and joins outcome and reason in a single string. The result has three
// states, since an unset one prints as missing and not as fail. If check throws, the error text is
// returned instead.
std::string verdict(const std::string& row, const std::string& rule) {
  std::string out;
  const std::string err = error_of([&] {
    const ts::Verdict v = ts::check(J(row), J(rule));
    out = (v.ok ? (*v.ok ? "pass" : "fail") : "missing") + std::string(" | ") + v.why;
  });
  return err == "ok" ? out : err;
}

TEST(ScreenerOps, RulesJudgedForOneCompany) {
  struct Case {
    const char* row;
    const char* rule;
    const char* want;
  };
  // The less obvious rows: between tests the low bound first, so 5 against [10, "x"] is outside
  // without touching "x", while 12.0 gets past 10 and raises the TypeError. Membership goes by
  // text without regard to case: True matches "true", but 5.0 does not match 5, although the
  // message prints both as 5. A NaN fails > and passes !=. Text that looks like a number, "12.5",
  // is not converted here and fails the rule, while an empty string counts as missing.
  const std::vector<Case> cases = {
      {R"({"pe": 18.2})", R"({"metric": "pe", "op": "<", "value": 25})", "pass | pe 18.2 < 25"},
      {R"({"pe": 31.8})", R"({"metric": "pe", "op": "<", "value": 25})", "fail | pe 31.8, needs < 25"},
      {R"({"pe": null})", R"({"metric": "pe", "op": "<", "value": 25})", "missing | pe is missing"},
      {R"({})", R"({"metric": "pe", "op": "<", "value": 25})", "missing | pe is missing"},
      {R"({"pe": ""})", R"({"metric": "pe", "op": "<", "value": 25})", "missing | pe is missing"},
      {R"({"pe": 1})", R"({"metric": 5, "op": "<", "value": 25})", "missing | 5 is missing"},
      {R"({"pe": "12.5"})", R"({"metric": "pe", "op": "<", "value": 25})", "fail | pe is '12.5', not a number"},
      {R"({"pe": [1, 2]})", R"({"metric": "pe", "op": "<", "value": 25})", "fail | pe is [1, 2], not a number"},
      {R"({"pe": true})", R"({"metric": "pe", "op": ">", "value": 0})", "pass | pe True > 0"},
      {R"({"pe": NaN})", R"({"metric": "pe", "op": ">", "value": 0})", "fail | pe nan, needs > 0"},
      {R"({"pe": NaN})", R"({"metric": "pe", "op": "!=", "value": 0})", "pass | pe nan != 0"},
      {R"({"pe": 10})", R"({"metric": "pe", "op": "between", "value": [10, 25]})", "pass | pe 10 is within 10 to 25"},
      {R"({"pe": 25.5})", R"({"metric": "pe", "op": "between", "value": [10, 25]})",
       "fail | pe 25.5 is outside 10 to 25"},
      {R"({"pe": 5})", R"({"metric": "pe", "op": "between", "value": [10, "x"]})", "fail | pe 5 is outside 10 to x"},
      {R"({"pe": 12.0})", R"({"metric": "pe", "op": "between", "value": [10, "x"]})",
       "TypeError: '<=' not supported between instances of 'float' and 'str'"},
      {R"({"pe": 18})", R"({"metric": "pe", "op": "==", "value": 18.0})", "pass | pe 18 == 18"},
      {R"({"pe": 18})", R"({"metric": "pe", "op": "==", "value": "18"})",
       "TypeError: '>' not supported between instances of 'int' and 'str'"},
      {R"({"s": "Technology"})", R"({"metric": "s", "op": "==", "value": "technology"})",
       "pass | s Technology == technology"},
      {R"({"s": "Technology"})", R"({"metric": "s", "op": "!=", "value": "technology"})",
       "fail | s Technology != technology"},
      {R"({"sector": "technology"})", R"({"metric": "sector", "op": "in", "value": ["Technology", "Health Care"]})",
       "pass | sector technology is in [Technology, Health Care]"},
      {R"({"n": 5})", R"({"metric": "n", "op": "in", "value": [5]})", "pass | n 5 is in [5]"},
      {R"({"n": 5.0})", R"({"metric": "n", "op": "in", "value": [5]})", "fail | n 5 is not in [5]"},
      {R"({"n": true})", R"({"metric": "n", "op": "in", "value": ["true"]})", "pass | n True is in [true]"},
      {R"({"s": "Utilities"})", R"({"metric": "s", "op": "not in", "value": ["Energy"]})",
       "pass | s Utilities is not in [Energy]"},
      {R"({"s": "énergie"})", R"({"metric": "s", "op": "not in", "value": ["ÉNERGIE"]})",
       "fail | s énergie is in [ÉNERGIE]"},
  };
  // The row and the rule are streamed because the expected text alone does not say which entry
  // broke.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.row, c.rule), c.want) << c.row << " " << c.rule;
}

TEST(ScreenerOps, ValueOperations) {
  // Two decimals, then trailing zeros removed. 0.125 is exact in binary, so it is a true tie and
  // goes to the even digit, 0.12. -0.001 rounds to -0.00 and keeps its sign as -0. List items are
  // formatted one by one without quotes, while a dict is printed as Python's repr.
  const std::vector<std::pair<std::string, std::string>> fmts = {
      {"12.50", "12.5"}, {"3.0", "3"},      {"0.004", "0"}, {"0.125", "0.12"}, {"1234.567", "1234.57"},
      {"-0.001", "-0"},  {"7", "7"},        {R"(["A", 1.5])", "[A, 1.5]"},     {"null", "None"},
      {"true", "True"},  {R"({"a": 1})", "{'a': 1}"}};
  for (const auto& [v, want] : fmts) EXPECT_EQ(ts::fmt(J(v)), want) << v;
  struct Eq {
    const char *a, *b;
    bool same;
  };
  const std::vector<Eq> eqs = {{"true", "1", true},         {"1", "\"1\"", false},   {"null", "null", true},
                               {"\"a\"", "\"A\"", false},   {"[1]", "[1.0]", false}, {"1", "1.0", true},
                               {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false}, {"NaN", "NaN", false},
                               {"false", "0", true},        {"[1]", "[1]", true}};
  for (const Eq& e : eqs) EXPECT_EQ(ts::eq(J(e.a), J(e.b)), e.same) << e.a << " " << e.b;
  // On a string this is a substring search, on a list a search for an equal element, and the
  // number 5 is not the text "5". The substring case matters for validation: a rule that is the
  // plain string "metric op value" seems to have the three keys and is refused later, when it is
  // indexed.
  EXPECT_TRUE(ts::contains(Val("metric op value"), "op"));
  EXPECT_TRUE(ts::contains(J(R"(["metric", 5])"), "metric"));
  EXPECT_FALSE(ts::contains(J(R"([5])"), "5"));
  EXPECT_EQ(error_of([] { ts::contains(Val(5), "x"); }), "TypeError: argument of type 'int' is not iterable");
  // Reading a key from the wrong kind of value must give the same words as Python, since these
  // messages can reach the user. Val() is None here, so the first case is a subscript on None.
  EXPECT_EQ(error_of([] { ts::item(Val(), "op"); }), "TypeError: 'NoneType' object is not subscriptable");
  EXPECT_EQ(error_of([] { ts::item(Val::dict(), "pe"); }), "KeyError: 'pe'");
  EXPECT_EQ(error_of([] { ts::item(Val("x"), "pe"); }), "TypeError: string indices must be integers, not 'str'");
  EXPECT_EQ(error_of([] { ts::item(Val::list(), "pe"); }),
            "TypeError: list indices must be integers or slices, not str");
  // A string yields its characters and a dict its keys, as in Python. The validation cases further
  // down depend on both.
  EXPECT_EQ(vove::repr(Val::list(ts::iterate(Val("ab")))), "['a', 'b']");
  EXPECT_EQ(vove::repr(Val::list(ts::iterate(J(R"({"x": 1})")))), "['x']");
  EXPECT_EQ(error_of([] { ts::iterate(Val(3.5)); }), "TypeError: 'float' object is not iterable");
  EXPECT_EQ(error_of([] { ts::cmp(">", Val("a"), Val("b")); }),
            "TypeError: '>' not supported between instances of 'str' and 'str'");
  // The order of the operators is part of the contract: the "use one of" message lists them in
  // this order, with "not in" last.
  const ts::OpList ops = ts::ops();
  ASSERT_EQ(ops.count, 9u);
  EXPECT_EQ(ops.items[8], "not in");
}

TEST(ScreenerRules, Validation) {
  // Checks run in order and the first fault is reported, so a bad rule hides a bad missing
  // setting. A rule needs its keys to be present, and a null value passes. For between the number
  // of bounds is checked but not their type. A rank given as a string or an object is walked like
  // a list: "pe" yields "p", which has no metric in it, while {"metric": "pe"} yields the string
  // "metric", which passes that search and then fails on get. The weight "nan" is converted first
  // and then refused as not finite.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "ok"},
      {"[]", "ScreenError: rules must be {\"rules\": [...]}"},
      {R"({"rules": null})", "ScreenError: rules must be {\"rules\": [...]}"},
      {R"({"rules": {}})", "ScreenError: rules must be {\"rules\": [...]}"},
      {R"({"rules": [{"metric": "pe", "op": "<"}]})",
       "ScreenError: rule #1 needs metric, op and value: {'metric': 'pe', 'op': '<'}"},
      {R"({"rules": [{"metric": "pe", "op": "<", "value": null}]})", "ok"},
      {R"({"rules": [{"metric": "pe", "op": "gt", "value": 1}]})",
       "ScreenError: rule #1: unknown op 'gt' (use one of >, >=, <, <=, ==, !=, between, in, not in)"},
      {R"({"rules": [{"metric": "pe", "op": "IN", "value": 1}]})",
       "ScreenError: rule #1: unknown op 'IN' (use one of >, >=, <, <=, ==, !=, between, in, not in)"},
      {R"({"rules": [{"metric": "pe", "op": 5, "value": 1}]})",
       "ScreenError: rule #1: unknown op 5 (use one of >, >=, <, <=, ==, !=, between, in, not in)"},
      {R"({"rules": [{"metric": "pe", "op": "between", "value": [10]}]})",
       "ScreenError: rule #1: between needs [low, high]"},
      {R"({"rules": [{"metric": "pe", "op": "between", "value": {"a": 1, "b": 2}}]})",
       "ScreenError: rule #1: between needs [low, high]"},
      {R"({"rules": [{"metric": "pe", "op": "between", "value": [10, "x"]}]})", "ok"},
      {R"({"rules": [{"metric": "pe", "op": "not in", "value": "abc"}]})", "ScreenError: rule #1: not in needs a list"},
      {R"({"rules": [{"metric": "a", "op": "<", "value": 1}, {"metric": "b", "op": ">", "value": 1}, {"op": "<"}]})",
       "ScreenError: rule #3 needs metric, op and value: {'op': '<'}"},
      {R"({"rules": [5]})", "TypeError: argument of type 'int' is not iterable"},
      {R"({"rules": ["metric op value"]})", "TypeError: string indices must be integers, not 'str'"},
      {R"({"rank": [{"metric": "pe"}]})", "ok"},
      {R"({"rank": [{"metric": "pe", "order": "DESC"}]})", "ScreenError: rank #1 needs a metric and order asc or desc"},
      {R"({"rank": [{"order": "asc"}]})", "ScreenError: rank #1 needs a metric and order asc or desc"},
      {R"({"rank": "pe"})", "ScreenError: rank #1 needs a metric and order asc or desc"},
      {R"({"rank": {"metric": "pe"}})", "AttributeError: 'str' object has no attribute 'get'"},
      {R"({"rank": null})", "TypeError: 'NoneType' object is not iterable"},
      {R"({"rank": [{"metric": "pe", "weight": "nan"}]})", "ScreenError: rank #1: weight must be a finite number"},
      {R"({"rank": [{"metric": "pe"}, {"metric": "x", "weight": Infinity}]})",
       "ScreenError: rank #2: weight must be a finite number"},
      {R"({"rank": [{"metric": "pe", "weight": 2.5}]})", "ok"},
      {R"({"missing": "skip"})", "ok"},
      {R"({"missing": "Skip"})", "ScreenError: missing must be \"fail\" or \"skip\""},
      {R"({"missing": null})", "ScreenError: missing must be \"fail\" or \"skip\""},
      {R"({"rules": [{"op": "<"}], "missing": "x"})", "ScreenError: rule #1 needs metric, op and value: {'op': '<'}"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(error_of([&] { ts::check_rules(J(doc)); }), want) << doc;

  zt::TempDir dir;
  // The three bytes are a UTF-8 byte order mark. A rules file that starts with it is refused,
  // whereas the CSV metrics below load with one.
  zt::write_file(dir.path + "/r.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(error_of([&] { ts::load_rules(dir.path + "/r.json"); }),
            "ScreenError: " + dir.path + "/r.json is not valid JSON: Unexpected UTF-8 BOM (decode using utf-8-sig): "
                                         "line 1 column 1 (char 0)");
  // Compares the first 19 characters, the error type and number, and leaves out the rest of the
  // message.
  EXPECT_EQ(error_of([&] { ts::load_rules(dir.path + "/none.json"); }).substr(0, 19), "OSError: [Errno 2] ");
}

TEST(ScreenerInputs, NumbersFromCells) {
  // A comma is dropped only where it separates groups of three digits, so "1,234.5" is a number
  // and "12,34" stays text. Blank cells, "-", "N/A" and "None" become None. Numbers and booleans
  // come back unchanged, so 3 does not turn into 3.0. The underscore in "1_000" is accepted as
  // Python's float accepts it, and "nan" becomes a real NaN that later steps have to handle.
  const std::vector<std::pair<Val, std::string>> cases = {
      {Val("1,234"), "1234.0"},   {Val("$5"), "5.0"},          {Val("12%"), "12.0"},     {Val("N/A"), "None"},
      {Val("None"), "None"},      {Val("-"), "None"},          {Val(""), "None"},        {Val("   "), "None"},
      {Val("42"), "42.0"},        {Val("word"), "'word'"},     {Val(" 7.5 "), "7.5"},    {Val("1_000"), "1000.0"},
      {Val("$1,250"), "1250.0"},  {Val("1,234.5"), "1234.5"},  {Val("-1,234,567"), "-1234567.0"},
      // A decimal comma is not a thousands separator: the cell stays text.
      {Val("1,5"), "'1,5'"},      {Val("1.234,5"), "'1.234,5'"}, {Val("12,34"), "'12,34'"}, {Val("1234,567"), "'1234,567'"},
      {Val(","), "','"},          {Val(3), "3"},               {Val(true), "True"},      {Val(), "None"},
      {J("[1]"), "'[1]'"},        {Val("nan"), "nan"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(vove::repr(ts::to_number(v)), want) << vove::repr(v);
  EXPECT_EQ(error_of([] { ts::dict_copy(Val("x")); }),
            "ValueError: dictionary update sequence element #0 has length 1; 2 is required");
  EXPECT_EQ(error_of([] { ts::dict_copy(Val::list()); }),
            "ValueError: dictionary update sequence element #0 has length 1; 2 is required");
  EXPECT_EQ(error_of([] { ts::dict_copy(Val(3)); }), "TypeError: 'int' object is not iterable");
  // Adding a key to the copy must not show up in the original, or a change to a loaded row would
  // alter the caller's data.
  const Val orig = J(R"({"a": [1]})");
  const Val copy = ts::dict_copy(orig);
  copy.d->set("b", Val(2));
  EXPECT_EQ(vove::repr(orig), "{'a': [1]}");
}

TEST(ScreenerInputs, MetricsFilesAndQuotes) {
  zt::TempDir dir;
  // Writes the text under the given name, loads it and prints each row followed by a semicolon, or
  // the error. The name matters: a last extension of csv, in either letter case, selects the CSV
  // reader, and the other names used here are read as JSON.
  auto load = [&](const std::string& name, const std::string& text) {
    zt::write_file(dir.path + "/" + name, text);
    std::string out;
    const std::string err = error_of([&] {
      for (const Val& r : ts::load_metrics(dir.path + "/" + name)) out += vove::repr(r) + ";";
    });
    return err == "ok" ? out : err;
  };
  // The byte order mark and the blanks around the header names are removed, or the ticker column
  // would not be found. The blank line is skipped without being counted, so the row of empty cells
  // is company #2, and it stops the load before msft is reached.
  EXPECT_EQ(load("m.CSV", "\xEF\xBB\xBF ticker ,pe,x\r\n aapl ,1,2,3\r\n\r\n,,\nmsft,\n"),
            "ScreenError: company #2 has no ticker");
  // A cell beyond the header is kept as text under an empty key, and a short row is filled with
  // None. CSV cells are converted to numbers, "1,234" to 1234.0.
  EXPECT_EQ(load("m.json.csv", " ticker ,pe,x\n aapl ,\"1,234\",2,3\nmsft\n"),
            "{'ticker': 'AAPL', 'pe': 1234.0, 'x': 2.0, '': \"['3']\"};{'ticker': 'MSFT', 'pe': None, 'x': None};");
  // When both lists are present companies is used and rows is ignored. An empty ticker falls back
  // to symbol, and the result is put in upper case. JSON values are not converted: "12.5" stays
  // text, which a numeric rule then fails.
  EXPECT_EQ(load("m.txt", R"({"companies": [{"symbol": "msft", "pe": "12.5"}, {"ticker": "", "symbol": "ibm", "n": 12}],
                             "rows": [{"ticker": "X"}]})"),
            "{'symbol': 'msft', 'pe': '12.5', 'ticker': 'MSFT'};{'ticker': 'IBM', 'symbol': 'ibm', 'n': 12};");
  EXPECT_EQ(load("r.json", R"({"rows": [{"ticker": 123}]})"), "{'ticker': '123'};");
  EXPECT_EQ(load("n.json", R"({"companies": null})"),
            "ScreenError: " + dir.path + "/n.json: expected a list of companies or {\"companies\": [...]}");
  // A ticker of 0 counts as absent, while the 123 above becomes the text '123'.
  EXPECT_EQ(load("z.json", R"([{"ticker": 0}])"), "ScreenError: company #1 has no ticker");
  EXPECT_EQ(load("s.json", R"(["x"])"),
            "ValueError: dictionary update sequence element #0 has length 1; 2 is required");
  EXPECT_EQ(load("b.json", "{"), "ScreenError: " + dir.path +
                                     "/b.json is not valid JSON: Expecting property name enclosed in double quotes: "
                                     "line 1 column 2 (char 1)");
  // A path that exists but is a folder gets the same answer as a missing file.
  EXPECT_EQ(error_of([&] { ts::load_metrics(dir.path); }), "ScreenError: no such file: " + dir.path);

  // Writes the quotes, joins them to the rows and prints the returned date followed by the rows.
  // add_prices changes the vector it is given, so the rows are parsed afresh for each call.
  auto prices = [&](const std::string& rows_json, const std::string& quotes) {
    zt::write_file(dir.path + "/p.json", quotes);
    std::vector<Val> rows = vove::iter(J(rows_json));
    std::string out;
    const std::string err = error_of([&] {
      const Val as_of = ts::add_prices(rows, dir.path + "/p.json");
      out = vove::repr(as_of) + " " + vove::repr(Val::list(rows));
    });
    return err == "ok" ? out : err;
  };
  // The quote key aapl finds the row AAPL, and the text price becomes a number. From 6.0 earned at
  // 190.5 come a yield of 6 / 190.5 = 3.15% and a pe of 190.5 / 6 = 31.75, rounded to 31.8.
  EXPECT_EQ(prices(R"([{"ticker": "AAPL", "eps_ttm": 6.0}])",
                   R"({"prices": {"aapl": "190.50"}, "as_of": "2026-03-02T14:30:00Z"})"),
            "'2026-03-02T14:30:00Z' [{'ticker': 'AAPL', 'eps_ttm': 6.0, 'price': 190.5, 'earnings_yield': 3.15, "
            "'pe': 31.8}]");
  // Earnings turned into a loss: no P/E is left beside the new price.
  EXPECT_EQ(prices(R"([{"ticker": "X", "eps_ttm": -2, "pe": 12, "earnings_yield": 8}])", R"({"prices": {"X": 50}})"),
            "None [{'ticker': 'X', 'eps_ttm': -2, 'pe': None, 'earnings_yield': -4.0, 'price': 50}]");
  // Without earnings neither figure can be worked out, so both are set to None. Keeping them would
  // show ratios from an older price beside the new one.
  EXPECT_EQ(prices(R"([{"ticker": "X", "pe": 12, "earnings_yield": 8}])", R"({"prices": {"X": 50}})"),
            "None [{'ticker': 'X', 'pe': None, 'earnings_yield': None, 'price': 50}]");
  // For quotes that are zero, negative, not numeric or not finite the row must stay exactly as it
  // was, with its stored pe of 12 and no price key.
  for (const char* q : {"0", "-1", "false", "\"n/a\"", "\"word\"", "\"nan\"", "\"inf\""})
    EXPECT_EQ(prices(R"([{"ticker": "X", "pe": 12}])", std::string(R"({"prices": {"X": )") + q + "}}"),
              "None [{'ticker': 'X', 'pe': 12}]")
        << q;
  // True passes as the number 1, hence a yield of 200% and a pe of 0.5, while false above is 0 and
  // is refused.
  EXPECT_EQ(prices(R"([{"ticker": "X", "eps_ttm": 2}])", R"({"prices": {"X": true}})"),
            "None [{'ticker': 'X', 'eps_ttm': 2, 'price': True, 'earnings_yield': 200.0, 'pe': 0.5}]");
  // Without a prices key the whole object is taken as the quotes. Both spellings mean the same
  // ticker, and the later entry wins.
  EXPECT_EQ(prices(R"([{"ticker": "AAPL"}])", R"({"aapl": 10, "AAPL": 20})"),
            "None [{'ticker': 'AAPL', 'price': 20, 'earnings_yield': None, 'pe': None}]");
  // A null under prices means no quotes, yet the date is still returned.
  EXPECT_EQ(prices(R"([{"ticker": "AAPL"}])", R"({"prices": null, "as_of": "t"})"), "'t' [{'ticker': 'AAPL'}]");
  // The shape of the quotes file is checked even when there are no rows to price.
  EXPECT_EQ(prices("[]", "[1]"), "AttributeError: 'list' object has no attribute 'get'");
  EXPECT_EQ(prices("[]", R"({"prices": [1]})"), "AttributeError: 'list' object has no attribute 'items'");
}

std::vector<Val> rows_of(const std::string& json) { return vove::iter(J(json)); }

// Flattens a result list into one string with ticker, score and the percentile of each metric that
// could be ranked. Since order is part of the string, a single comparison covers sorting, scores
// and ranks; a company without a score prints None.
std::string order_of(const std::vector<ts::Res>& rs) {
  std::string out;
  for (const ts::Res& r : rs) {
    out += r.ticker + "=" + vove::repr(r.score);
    for (const auto& [m, p] : r.percentiles) out += " " + m + ":" + vove::float_repr(p);
    out += ";";
  }
  return out;
}

TEST(ScreenerRank, PercentilesScoresAndOrder) {
  const auto run = [](const std::string& rows, const std::string& doc) {
    return order_of(ts::screen(rows_of(rows), J(doc)));
  };
  // The percentile is the share of the other values that lie below: C is above 2 of 3, so 0.667.
  EXPECT_EQ(run(R"([{"ticker": "A", "x": 1}, {"ticker": "B", "x": 2}, {"ticker": "C", "x": 3}, {"ticker": "D", "x": 4}])",
                R"({"rank": [{"metric": "x"}]})"),
            "D=1.0 x:1.0;C=0.667 x:0.667;B=0.333 x:0.333;A=0.0 x:0.0;");
  // With asc the percentile is turned round to 1 - p, so the lowest value gets 1.0 and the middle
  // one keeps 0.5.
  EXPECT_EQ(run(R"([{"ticker": "A", "x": 10}, {"ticker": "B", "x": 20}, {"ticker": "C", "x": 30}])",
                R"({"rank": [{"metric": "x", "order": "asc"}]})"),
            "A=1.0 x:1.0;B=0.5 x:0.5;C=0.0 x:0.0;");
  // Equal values share the middle of their places: none below and one other equal gives (0 + 0.5 x
  // 1) / 2 = 0.25. Equal scores are then ordered by ticker.
  EXPECT_EQ(run(R"([{"ticker": "A", "x": 5}, {"ticker": "B", "x": 5}, {"ticker": "C", "x": 9}])",
                R"({"rank": [{"metric": "x"}]})"),
            "C=1.0 x:1.0;A=0.25 x:0.25;B=0.25 x:0.25;");
  // A value with nothing to compare against gets percentile 1.0, which avoids dividing by n - 1 =
  // 0; asc turns it into 0.0.
  EXPECT_EQ(run(R"([{"ticker": "A", "x": 5}])", R"({"rank": [{"metric": "x", "order": "asc"}]})"), "A=0.0 x:0.0;");
  // Two entries with weights 2 and 1; a value for only the first scores that alone.
  const auto two = ts::screen(rows_of(R"([{"ticker": "A", "x": 2, "y": 1}, {"ticker": "B", "x": 1, "y": 2},
                                          {"ticker": "C", "x": 3, "y": true}, {"ticker": "D", "x": NaN, "y": "t"}])"),
                              J(R"({"rank": [{"metric": "x", "weight": 2}, {"metric": "y"}]})"));
  // A scores (2 x 0.5 + 1 x 0.0) / 3 and B (2 x 0.0 + 1 x 1.0) / 3, both 0.333, so the ticker
  // decides. C's y is a boolean and is not ranked, so its weight leaves the divisor as well: 2 x
  // 1.0 / 2 = 1.0. D has a NaN and a text, gets no score and comes last.
  EXPECT_EQ(order_of(two), "C=1.0 x:1.0;A=0.333 x:0.5 y:0.0;B=0.333 x:0.0 y:1.0;D=None;");
  EXPECT_EQ(vove::repr(Val::list(std::vector<Val>(two[0].unranked.begin(), two[0].unranked.end()))), "['y']");
  EXPECT_EQ(two[3].unranked.size(), 2u);
  // Failing rows come after, by number of failed rules, then ticker.
  EXPECT_EQ(run(R"([{"ticker": "Z", "a": 0, "b": 0}, {"ticker": "Y", "a": 0, "b": 5}, {"ticker": "X", "a": 0, "b": 0},
                    {"ticker": "W", "a": 5, "b": 5}])",
                R"({"rules": [{"metric": "a", "op": ">", "value": 1}, {"metric": "b", "op": ">", "value": 1}]})"),
            "W=None;Y=None;X=None;Z=None;");
  // Here screen runs without check_rules before it, so the weight is converted on use and raises
  // the plain conversion error.
  EXPECT_EQ(error_of([] { ts::screen(rows_of(R"([{"ticker": "A"}])"), J(R"({"rank": [{"metric": "x", "weight": "w"}]})")); }),
            "ValueError: could not convert string to float: 'w'");
}

TEST(ScreenerRank, PercentilesMatchTheFormulaInPython) {
  // A few hundred values with ties, ranked descending; python3 replays the
  // formula of below and equal counts over all values.
  std::string rows = "[", values;
  // 97 is prime and does not divide 7919, so the values step through all remainders from 0 to 96.
  // 300 rows are three full rounds and 9 more, which gives every value 3 or 4 holders and so tests
  // ties throughout.
  for (int k = 0; k < 300; ++k) {
    const int v = (k * 7919) % 97;
    rows += std::string(k ? ", " : "") + R"({"ticker": "T)" + std::to_string(1000 + k) + R"(", "x": )" + std::to_string(v) + "}";
    values += std::to_string(v) + "\n";
  }
  const auto results = ts::screen(rows_of(rows + "]"), J(R"({"rank": [{"metric": "x"}]})"));
  const auto py = zt::python_lines(
      "import sys\nxs=[int(l) for l in sys.stdin.read().split()]\nn=len(xs)\n"
      "for i,x in enumerate(xs):\n  b=sum(1 for y in xs if y<x); e=sum(1 for y in xs if y==x)\n"
      "  print('T%d %r' % (1000+i, round((b+0.5*(e-1))/(n-1), 3)))\n",
      values);
  // The results are sorted by score and python3 prints in input order, so the two are matched by
  // ticker.
  std::map<std::string, std::string> got;
  for (const ts::Res& r : results) got[r.ticker] = vove::float_repr(r.percentiles.at(0).second);
  // Without this check an empty answer from python3 would skip the loop and let the test pass with
  // nothing compared.
  ASSERT_EQ(py.lines.size(), 300u);
  for (const std::string& line : py.lines) {
    const auto sp = line.find(' ');
    // A ticker missing from the results gives an empty string in the map and so fails the
    // comparison instead of being skipped.
    EXPECT_EQ(got[line.substr(0, sp)], line.substr(sp + 1)) << line;
  }
}

TEST(ScreenerRank, SlicesAndTheReport) {
  // The end of a Python slice [:stop] over 5 items: 9 is cut back to 5, -1 counts from the end and
  // gives 4, -9 stops at 0, and a boolean counts as 0 or 1.
  const std::vector<std::pair<Val, std::size_t>> slices = {{Val(2), 2},    {Val(9), 5}, {Val(-1), 4}, {Val(true), 1},
                                                           {Val(false), 0}, {Val(-9), 0}};
  for (const auto& [stop, want] : slices) EXPECT_EQ(ts::slice_end(5, stop), want) << vove::repr(stop);
  // None is refused here although the message allows it, so a report without a top has to be
  // handled before this call, as the render with Val() further down shows.
  for (const Val& bad : {Val(2.5), Val("3"), Val(), J("[1]")})
    EXPECT_EQ(error_of([&] { ts::slice_end(5, bad); }),
              "TypeError: slice indices must be integers or None or have an __index__ method");

  // Names of several kinds: one too long for its column, a list, an empty string and none at all.
  // F fails the rule with a value and G by having no x, so both kinds of failure reach the report.
  const auto rows = rows_of(R"([{"ticker": "A", "name": "Alpha Beta Gamma Delta Epsilon Zeta Eta", "x": 1},
      {"ticker": "B", "name": ["n1", "n2"], "x": 2}, {"ticker": "C", "name": "", "x": 3}, {"ticker": "D", "x": 4},
      {"ticker": "E", "x": 5}, {"ticker": "F", "x": -1}, {"ticker": "G"}])");
  const Val doc = J(R"({"name": "Mine", "rules": [{"metric": "x", "op": ">", "value": 0}], "rank": [{"metric": "x"}]})");
  const auto results = ts::screen(rows, doc);
  // A top of -2 over 5 passing companies shows the first 3 and reports "2 more". An empty name and
  // an absent one print alike, as C and D show. The scores step by 1 / 4 because five companies
  // pass and the two that fail are not ranked.
  EXPECT_EQ(ts::render(results, doc, Val(-2), Val("2026-01-02")),
            "Mine: 5 of 7 companies pass.\n"
            "Prices as of 2026-01-02.\n"
            "\n"
            " 1. PASS E        score 1.00\n"
            "        ok    x 5 > 0\n"
            " 2. PASS D        score 0.75\n"
            "        ok    x 4 > 0\n"
            " 3. PASS C        score 0.50\n"
            "        ok    x 3 > 0\n"
            "    ... 2 more pass\n"
            "\n"
            "    FAIL F      x -1, needs > 0\n"
            "    FAIL G      x is missing\n"
            "\n"
            "A screen is a filter on reported numbers, not a recommendation. Read the filings (/trader-analyst) before "
            "anything goes near /davivo-rorevu.\n");
  // The same results with an empty document and no top: the heading falls back to "screen" and the
  // five passing companies are listed. The ranks stay, since they were worked out by screen
  // before.
  const std::string all = ts::render(results, J("{}"), Val(), Val());
  EXPECT_EQ(all.substr(0, 30), "screen: 5 of 7 companies pass.");
  EXPECT_NE(all.find(" 4. PASS B      ['n1', 'n2']  score 0.25\n"), std::string::npos) << all;
  // The name is cut after 32 characters, in the middle of Zeta. The list above is cut by the same
  // slice, which leaves its two items whole.
  EXPECT_NE(all.find(" 5. PASS A      Alpha Beta Gamma Delta Epsilon Z  score 0.00\n"), std::string::npos) << all;
  // A number cannot be sliced, so a numeric name ends the report with Python's error; nothing
  // turns it into text first.
  const auto numeric_name = ts::screen(rows_of(R"([{"ticker": "A", "name": 7}])"), J("{}"));
  EXPECT_EQ(error_of([&] { ts::render(numeric_name, J("{}"), Val(), Val()); }),
            "TypeError: 'int' object is not subscriptable");
}

}  // namespace
