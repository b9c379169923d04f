// The offer tool's pieces as functions: vesting and the yearly figures, money
// texts, the base position, BLS series and areas, the request through the
// network hook (body, headers, time-out, status texts), and the counter range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_salary.h"

namespace {

using vove::Val;
namespace sa = vevazizov::roduvi_salary;

// Calls the offer tool's functions directly and compares their results with literal texts and
// numbers, and in one test with a python3 run. The helpers here keep the checks short: err turns a
// thrown failure into text, J parses a JSON literal, and years_of joins one column of the yearly
// table into a string. The request test replaces the process-wide network hook with record_hook,
// which stores each request in g_seen and returns g_answer, so a test sets the answer, calls
// fetch_bls and then looks at what was seen.
std::string err(const std::function<void()>& f) { return zt::failure(f); }
Val J(const std::string& s) { return vove::loads(s); }

// Every year adds its value and a blank, so a single string comparison checks the number of years
// along with the figures, and the expected texts end in a blank.
std::string years_of(const Val& c, const char* key) {
  std::string s;
  for (const Val& r : *c.d->at("years").l) s += vove::pystr(r.d->at(key)) + " ";
  return s;
}

TEST(OfferUnits, YearlyFigures) {
  // With only a base given, the result falls back to four years, an even 25% schedule, no grant
  // and a cliff of null.
  Val c = sa::yearly(J(R"({"base": 100000})"));
  EXPECT_EQ(vove::dumps(c), "{\"company\": \"?\", \"title\": \"\", \"currency\": \"USD\", \"years\": [{\"year\": 1, "
                            "\"base\": 100000.0, \"bonus\": 0.0, \"equity\": 0.0, \"sign_on\": 0.0, \"tc\": 100000.0}, "
                            "{\"year\": 2, \"base\": 100000.0, \"bonus\": 0.0, \"equity\": 0.0, \"sign_on\": 0.0, \"tc\": "
                            "100000.0}, {\"year\": 3, \"base\": 100000.0, \"bonus\": 0.0, \"equity\": 0.0, \"sign_on\": "
                            "0.0, \"tc\": 100000.0}, {\"year\": 4, \"base\": 100000.0, \"bonus\": 0.0, \"equity\": 0.0, "
                            "\"sign_on\": 0.0, \"tc\": 100000.0}], \"total\": 400000.0, \"average\": 100000.0, "
                            "\"grant\": 0.0, \"schedule\": [25, 25, 25, 25], \"cliff_months\": null, \"one_time\": 0}");
  // The raise compounds from year 2 on: 100000 * 1.03 = 103000, * 1.03 = 106090, * 1.03 =
  // 109272.7. The bonus is 10% of the raised base of each year, not of the first.
  c = sa::yearly(J(R"({"base": 100000, "raise_pct": 3, "bonus_target_pct": 10})"));
  EXPECT_EQ(years_of(c, "base"), "100000.0 103000.0 106090.0 109272.7 ");
  EXPECT_EQ(years_of(c, "bonus"), "10000.0 10300.0 10609.0 10927.27 ");
  // Several rules in one offer: an explicit bonus of 0 wins over the target percent, and even-3
  // gives three years, so the fourth and fifth sign-on amounts are dropped. Under "other", true
  // counts as 1 and the string "5" is skipped, which gives 10000 + 1 = 10001.
  c = sa::yearly(J(R"({"base": 1, "bonus": 0, "bonus_target_pct": 10, "sign_on": [1, 2, 3, 4, 5],
                       "equity": {"grant_value": 200000, "vesting": "even-3"}, "other": {"a": 10000, "b": "5", "c": true}})"));
  EXPECT_EQ(years_of(c, "bonus"), "0.0 0.0 0.0 ");
  EXPECT_EQ(years_of(c, "sign_on"), "1.0 2.0 3.0 ");
  EXPECT_EQ(years_of(c, "equity"), "66666.66666666667 66666.66666666667 66666.66666666667 ");
  EXPECT_EQ(vove::pystr(c.d->at("one_time")), "10001.0");
  EXPECT_EQ(sa::sched_text(c), "33.3/33.3/33.3");
  // Neumaier: the years 0.1, 0.2 and 0.3 total exactly 0.6, as python3's sum() gives.
  c = sa::yearly(J(R"({"base": 0, "equity": {"grant_value": 1, "vesting": [10, 20, 30, 40]}})"));
  // Adding from left to right gives 0.6000000000000001; carrying the lost digits along brings back
  // 0.6.
  EXPECT_EQ(sa::fsum({0.1, 0.2, 0.3}), 0.6);
  // Texts that begin with "error: " are refusals worded for the user; the others carry the name of
  // the Python exception they reproduce. In the last entry the yearly growth factor is about
  // 1e298, whose square no longer fits in a double.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"{}", "error: the offer needs a base salary"},
      {R"({"base": null})", "error: the offer needs a base salary"},
      {R"({"base": "x"})", "ValueError: could not convert string to float: 'x'"},
      {R"({"base": 1, "other": [1]})", "AttributeError: 'list' object has no attribute 'values'"},
      {R"({"base": 1, "equity": {"vesting": "Even-4"}})",
       "error: unknown vesting 'Even-4' (use back-loaded, back-loaded-5-15-40-40, even-3, even-4, even-5, front-loaded, "
       "front-loaded-33-33-22-12, or a list of yearly percents)"},
      {R"({"base": 1, "equity": {"vesting": [30, 30, 30]}})", "error: vesting percents add up to 90.0, not 100"},
      {R"({"base": 1, "equity": {"vesting": [50, -10, 60]}})", "error: vesting must be a name or a list of yearly percents"},
      {R"({"base": 1, "equity": {"vesting": ["25", 75]}})", "error: vesting must be a name or a list of yearly percents"},
      {R"({"base": 1, "equity": {"vesting": null}})", "error: vesting must be a name or a list of yearly percents"},
      {R"({"base": 1, "raise_pct": 1e300})", "OverflowError: (34, 'Numerical result out of range')"},
  };
  for (const auto& [doc, want] : bad) EXPECT_EQ(err([&] { sa::yearly(J(doc)); }), want) << doc;
  // JSON true passes as the number 1, so this adds up to 100, although the string "25" in the
  // table above is refused.
  EXPECT_EQ(vove::dumps(sa::schedule(J(R"({"vesting": [true, 99]})"))), "[1.0, 99.0]");
  // A sum of 100.5 is still accepted, while offer_test.cpp has a list of 100.6 refused, so the
  // tolerance ends between the two.
  EXPECT_EQ(vove::dumps(sa::schedule(J(R"({"vesting": [50, 50.5]})"))), "[50.0, 50.5]");
  // A grant_value that is present wins even when it is 0; the shares would have given 1000 * 10 =
  // 10000.
  EXPECT_EQ(sa::grant_value(J(R"({"grant_value": 0, "shares": 1000, "share_price": 10})")), 0.0);
  EXPECT_EQ(sa::grant_value(J(R"({"shares": 1000, "share_price": "12.5"})")), 12500.0);
  // Null shares count as no grant instead of raising an error.
  EXPECT_EQ(sa::grant_value(J(R"({"shares": null, "share_price": 10})")), 0.0);
}

TEST(OfferUnits, RoundingAndMoney) {
  // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The value just below 0.5 is
  // there because adding 0.5 to it rounds up to 1.0 in a double, so a floor(x + 0.5) would answer
  // 1. 1e15 + 0.5 is held exactly, so it is a true tie.
  const std::vector<std::pair<double, long long>> rounds = {
      {2.5, 2}, {3.5, 4}, {-2.5, -2}, {-0.5, 0}, {0.49999999999999994, 0}, {1e15 + 0.5, 1000000000000000}};
  for (const auto& [x, want] : rounds) EXPECT_EQ(sa::py_round(x), want) << x;
  EXPECT_EQ(err([] { sa::py_round(NAN); }), "ValueError: cannot convert float NaN to integer");
  EXPECT_EQ(err([] { sa::py_round(1e300); }), "OverflowError: int too large to convert");
  EXPECT_EQ(err([] { sa::round_up(1e300, 1000); }), "OverflowError: int too large to convert");
  // Goes up to the next multiple of the step, not to the nearest: 107001 would give 108000 as
  // well.
  EXPECT_EQ(sa::round_up(107500, 1000), 108000);
  EXPECT_EQ(sa::money_d(2.5, Val("USD")), "$2");
  EXPECT_EQ(sa::money_d(3.5, Val("CAD")), "$4");
  // The sign is taken from the amount before rounding, so a small negative amount shows as -$0.
  EXPECT_EQ(sa::money_d(-0.4, Val("USD")), "-$0");
  // Currency codes match by exact case: "usd" gets no dollar sign and is written after the number
  // like any other code.
  EXPECT_EQ(sa::money_d(1234567, Val("usd")), "1,234,567 usd");
  EXPECT_EQ(sa::money_d(std::nullopt, Val("EUR")), "n/a");
  EXPECT_EQ(err([] { sa::money(Val("1"), Val("USD")); }), "TypeError: '<' not supported between instances of 'str' and 'int'");
  EXPECT_EQ(sa::g1(Val(12.5)), "12.5");
  EXPECT_EQ(sa::g1(Val(40.0)), "40");
  // Percents are cut off here, not rounded, or 6.9 would show as 7.
  EXPECT_EQ(sa::pct_d(6.9), "6");
}

// python3 is the oracle of the rounding and, through the compensated sum that
// newer Pythons' sum() uses (written out here, since 3.11's sum() adds plainly),
// of the totals.
TEST(OfferUnits, SumsAndRoundingMatchPython) {
  // In the second list 1e16 + 1.0 falls back to 1e16, so a plain sum ends at 0, while the
  // compensated one returns 1.
  const std::vector<std::vector<double>> sums = {{0.1, 0.2, 0.3}, {1e16, 1.0, -1e16}, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1},
                                                 {255000.1, 215000.2, 215000.3, 215000.4}};
  const std::vector<double> rounds = {2.5, 3.5, -2.5, -0.5, 0.49999999999999994, 1e15 + 0.5, 12.5, 17.5, 84.4999999995};
  // c collects what each addition loses. The part lost comes from the smaller operand, so the
  // larger one is subtracted first. The last line drops a correction that is NaN or infinite,
  // which would otherwise spoil an infinite sum.
  std::string py =
      "def nsum(xs):\n"
      "    s = c = 0.0\n"
      "    for x in xs:\n"
      "        t = s + x\n"
      "        c += (s - t) + x if abs(s) >= abs(x) else (x - t) + s\n"
      "        s = t\n"
      "    return s + c if c and c == c and abs(c) != float('inf') else s\n";
  for (const auto& xs : sums) {
    py += "print(repr(nsum([";
    for (double x : xs) py += vove::float_repr(x) + ",";
    py += "])))\n";
  }
  // Python prints one line for each value, the sums first and then the roundings; the text in mine
  // has to be built in the same order, because the two are compared whole.
  for (double x : rounds) py += "print(round(" + vove::float_repr(x) + "))\n";
  const zt::CmdResult r = zt::run({"python3", "-c", py});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string mine;
  for (const auto& xs : sums) mine += vove::float_repr(sa::fsum(xs)) + "\n";
  for (double x : rounds) mine += std::to_string(sa::py_round(x)) + "\n";
  EXPECT_EQ(mine, r.out);
}

TEST(OfferUnits, BasePosition) {
  const Val range = J(R"({"kind": "posting_range", "min": 100000, "max": 300000})");
  // (125000 - 100000) / 200000 is 12.5% and the next case is 17.5%. They print as 12 and 18, since
  // ties go to the even number.
  EXPECT_EQ(sa::position(125000, range), "12% of the way up the posted range");
  EXPECT_EQ(sa::position(135000, range), "18% of the way up the posted range");
  EXPECT_EQ(sa::position(99999, range), "below the posted range");
  // A range of zero width would divide by zero; a base that sits on it counts as 0%.
  EXPECT_EQ(sa::position(120000, J(R"({"kind": "posting_range", "min": 120000, "max": 120000})")),
            "0% of the way up the posted range");
  EXPECT_EQ(sa::position(1, J(R"({"kind": "posting_range", "min": 1})")), "range incomplete");
  const Val p = J(R"({"kind": "base", "p10": 80000, "p25": 90000, "p50": 100000, "p75": 110000, "p90": 120000})");
  // A base equal to a percentile belongs to the band above it: 80000 is already past the 10th, and
  // 120000, which is p90 itself, is above the 90th.
  const std::vector<std::pair<double, std::string>> cases = {
      {79999, "below the 10th percentile"}, {80000, "between the 10th and the 25th percentile"},
      {95000, "between the 25th and the median"}, {100000, "between the median and the 75th percentile"},
      {120000, "above the 90th percentile"}};
  for (const auto& [base, want] : cases) EXPECT_EQ(sa::position(base, p), want) << base;
  EXPECT_EQ(sa::position(1, J(R"({"kind": "base", "p25": 5, "p75": 9})")), "below the lowest percentile given");
  // Percentiles that are absent are skipped, so the band runs between the neighbours that are
  // given, here from p25 to p75.
  EXPECT_EQ(sa::position(6, J(R"({"kind": "base", "p25": 5, "p75": 9})")), "between the 25th and the 75th percentile");
  // A mean alone gives no position, because it is not a percentile.
  EXPECT_EQ(sa::position(1, J(R"({"kind": "base", "mean": 5})")), "no percentiles");
}

TEST(OfferUnits, SeriesAndAreas) {
  // Dashes are removed wherever they stand, which leaves 151252. An id is "OEU", the area code
  // N0000000, six zeros, those six digits and a two-digit ending, 04 for the mean.
  const auto ids = sa::series_ids("-15-12-52-", Val());
  ASSERT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids[0].first + "=" + ids[0].second, "mean=OEUN000000000000015125204");
  EXPECT_EQ(ids[3].second, "OEUN000000000000015125213");
  // Blanks around the whole text and upper or lower case don't matter, but a blank next to the
  // colon is refused. An empty text means national, while one of blanks alone is an error. Two
  // digits are taken as they are, so state:99 passes, whereas letters must be known: gu is
  // refused.
  const std::vector<std::pair<std::string, std::string>> areas = {
      {" USA ", "N0000000"}, {"", "N0000000"}, {"State:Ca", "S0600000"}, {"state:06", "S0600000"},
      {"state:dc", "S1100000"}, {"state:pr", "S7200000"}, {"state:99", "S9900000"}, {"MSA:41940", "M0041940"},
      {"state:gu", "error: state: needs a 2-letter state or a 2-digit FIPS code"},
      {"state: CA", "error: state: needs a 2-letter state or a 2-digit FIPS code"},
      {"state :CA", "error: --area must be national, state:XX or msa:NNNNN"},
      {"msa: 41940", "error: msa: needs the 5-digit metro code (CBSA), e.g. msa:41940"},
      {"   ", "error: --area must be national, state:XX or msa:NNNNN"},
      {"Boston", "error: --area must be national, state:XX or msa:NNNNN"}};
  for (const auto& [area, want] : areas) {
    std::string got;
    // An area gives either a code or an error, so one column of expected texts serves both; got
    // stays empty when the call throws.
    const std::string e = err([&] { got = sa::area_code(Val(area)); });
    EXPECT_EQ(e.empty() ? got : e, want) << area;
  }
  for (const char* soc : {"15 1252", "15-125", "15-12521", "-"})
    EXPECT_EQ(err([&] { sa::series_ids(soc, Val()); }), "error: --soc must look like 15-1252") << soc;
  // This letter takes two bytes in UTF-8, so a test of single ASCII bytes would answer false.
  EXPECT_TRUE(sa::isalpha_str("\u00c9"));
  EXPECT_FALSE(sa::isalpha_str("C A"));
}

// The request as the network hook sees it.
struct Seen {
  std::string url, body;
  std::vector<std::string> headers;
  long timeout = 0;
  // Counts calls over the whole test, so that a fetch which never reached the hook can be told
  // from one that sent the same request again.
  int calls = 0;
};
// record_hook is a plain function with no state of its own, so the request it saw and the answer
// it gives are kept in these two globals.
Seen g_seen;
vevazizov::HttpResp g_answer;

vevazizov::HttpResp record_hook(const std::string& url, const std::vector<std::string>& headers, long timeout,
                                const std::string* body) {
  g_seen = {url, body ? *body : "<none>", headers, timeout, g_seen.calls + 1};
  return g_answer;
}

TEST(OfferUnits, BlsRequestThroughTheHook) {
  // The hook is shared by the whole process, so the earlier one is kept and put back at the end
  // for the tests that follow.
  const auto saved = vevazizov::http_hook();
  vevazizov::http_hook() = record_hook;
  // When this variable is set to 1, fetch_bls stops before it reaches the hook, so it must be
  // cleared before anything can be recorded.
  unsetenv("ZOLVA_TOOL_OFFLINE");
  const auto ids = sa::series_ids("15-1252", Val("national"));
  g_answer = {200, R"({"status": "REQUEST_SUCCEEDED"})", ""};
  const Val v = sa::fetch_bls(ids, 2025, std::nullopt);
  EXPECT_EQ(vove::S(v, "status"), "REQUEST_SUCCEEDED");
  EXPECT_EQ(g_seen.url, std::string(sa::BLS_URL));
  EXPECT_EQ(g_seen.timeout, 30);
  ASSERT_EQ(g_seen.headers.size(), 2u);
  EXPECT_EQ(g_seen.headers[0], "Content-Type: application/json");
  EXPECT_EQ(g_seen.headers[1].rfind("User-Agent: ", 0), 0u);
  EXPECT_EQ(g_seen.body,
            "{\"seriesid\": [\"OEUN000000000000015125204\", \"OEUN000000000000015125211\", "
            "\"OEUN000000000000015125212\", \"OEUN000000000000015125213\", \"OEUN000000000000015125214\", "
            "\"OEUN000000000000015125215\"], \"startyear\": \"2025\", \"endyear\": \"2025\"}");
  // An empty key is treated like no key: the member is left out, not sent as an empty string.
  sa::fetch_bls(ids, 2025, std::string());
  EXPECT_EQ(g_seen.body.find("registrationkey"), std::string::npos);
  sa::fetch_bls(ids, 2025, std::string("k\u00e9y"));
  EXPECT_NE(g_seen.body.find(", \"registrationkey\": \"k\\u00e9y\"}"), std::string::npos);
  // An answer holds a status, a body and an error text. The error text counts only when the status
  // is 0, which is why "ignored" doesn't appear. 418 has no reason phrase here, so its message
  // stops after the colon and a blank.
  const std::vector<std::pair<vevazizov::HttpResp, std::string>> fails = {
      {{404, "{}", ""}, "error: HTTP Error 404: Not Found"},
      {{418, "{}", ""}, "error: HTTP Error 418: "},
      {{503, "", "ignored"}, "error: HTTP Error 503: Service Unavailable"},
      {{0, "", "timed out"}, "error: <urlopen error timed out>"},
      {{0, "", ""}, "error: <urlopen error no response>"},
      {{200, "not json", ""}, "JSONDecodeError"},
  };
  for (const auto& [answer, want] : fails) {
    g_answer = answer;
    const std::string e = err([&] { sa::fetch_bls(ids, 2025, std::nullopt); });
    EXPECT_NE(e.find(want), std::string::npos) << e;
  }
  setenv("ZOLVA_TOOL_OFFLINE", "1", 1);
  // The count must not move during the offline call: it shows that no request was handed over,
  // which the error text alone would not.
  const int before = g_seen.calls;
  EXPECT_EQ(err([&] { sa::fetch_bls(ids, 2025, std::nullopt); }),
            "error: <urlopen error network is off (ZOLVA_TOOL_OFFLINE=1)>");
  EXPECT_EQ(g_seen.calls, before);
  unsetenv("ZOLVA_TOOL_OFFLINE");
  // An empty hook means there is no client at all, which has to end in an error message and not in
  // a call through null.
  vevazizov::http_hook() = nullptr;
  EXPECT_EQ(err([&] { sa::fetch_bls(ids, 2025, std::nullopt); }),
            "error: <urlopen error this build has no network client for pack tools (run it through Z.O.L.V.A AI)>");
  vevazizov::http_hook() = saved;
}

TEST(OfferUnits, CounterRange) {
  const Val off = J(R"({"base": 100000})");
  const Val p75 = J(R"([{"label": "L", "kind": "base", "p50": 90000, "p75": 130000}])");
  // The 75th percentile of 130000 is cut by the cap to 100000 * 1.15 = 115000. The middle is
  // halfway, 107500, rounded up to 108000. Support stays empty because the percentile is above the
  // ask and the median is below the base.
  Val c = sa::counter(off, *p75.l, Val(), Val(), 0.15);
  EXPECT_EQ(c.d->at("ask").f, 115000.0);
  EXPECT_EQ(c.d->at("middle").f, 108000.0);
  EXPECT_EQ(vove::S(c, "capped_by"), "the 15% cap on a base ask (change with --max-bump)");
  EXPECT_TRUE(c.d->at("support").l->empty());
  EXPECT_EQ(vove::S(c.d->at("evidence").l->at(0), "why"), "L 75th percentile");
  // The cap is 12.5%, which the text shows as 12.
  c = sa::counter(off, *p75.l, Val(), Val(), 0.125);
  EXPECT_EQ(vove::S(c, "capped_by"), "the 12% cap on a base ask (change with --max-bump)");
  // A competing base is not held back by the percent cap: 140000 is asked in full although 15%
  // would end at 115000.
  c = sa::counter(off, {}, J(R"({"base": 140000})"), Val(), 0.15);
  EXPECT_EQ(c.d->at("ask").f, 140000.0);
  EXPECT_TRUE(c.d->at("capped_by").is_none());
  // The evidence says 170000 and 15% on 150000 allows 172500, so the posted top is the lowest
  // limit. It is asked for as it stands, 165500, without rounding to thousands.
  const Val post = J(R"([{"kind": "posting_range", "max": 165500}, {"kind": "base", "p75": 170000}])");
  c = sa::counter(J(R"({"base": 150000})"), *post.l, Val(), Val(), 0.15);
  EXPECT_EQ(c.d->at("ask").f, 165500.0);
  EXPECT_EQ(vove::S(c, "capped_by"), "the top of the posted range");
  // Postings whose top is at or below the base never set the ceiling.
  const Val low = J(R"([{"kind": "posting_range", "max": 110000}, {"kind": "base", "p50": 125000, "p75": 130000}])");
  // The cap would be 120000 * 1.15 = 138000, so the evidence of 130000 stands, with 125000
  // halfway.
  c = sa::counter(J(R"({"base": 120000})"), *low.l, Val(), Val(), 0.15);
  EXPECT_EQ(c.d->at("ask").f, 130000.0);
  EXPECT_EQ(c.d->at("middle").f, 125000.0);
  // Without any evidence there is no ask at all; the value is None, not a figure made up from the
  // cap.
  c = sa::counter(off, {}, Val(), Val(), 0.15);
  EXPECT_TRUE(c.d->at("ask").is_none());
  // NaN is in the list because every ordered comparison with it is false, so a check for negative
  // values alone would let it through.
  for (double bad : std::vector<double>{-0.1, NAN, INFINITY})
    EXPECT_EQ(err([&] { sa::counter(off, {}, Val(), Val(), bad); }), "error: --max-bump is a fraction from 0, like 0.15");
}

TEST(OfferUnits, ScriptSentences) {
  // The raw string needs the J delimiter because the text holds a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  const Val bls = J(R"J({"kind": "base", "cite": "BLS wage data (OEWS, May 2025)", "occupation": "Software Developers",
                        "area": "United States (national)", "p50": 160000, "p75": 170000})J");
  const Val off = J(R"({"base": 150000, "company": "K", "title": "T"})");
  // The 75th percentile of 170000 lies below the cap of 172500, so it becomes the ask, and both
  // the median and the 75th can be quoted for it.
  const Val c = sa::counter(off, {bls}, Val(), Val(), 0.15);
  // The signature uses the first word of the sender's name, and a name of blanks has none. No name
  // at all is accepted, as the next call shows.
  EXPECT_EQ(err([&] { sa::script(c, off, Val("  "), Val(), false); }), "IndexError: list index out of range");
  const std::string text = sa::script(c, off, Val(), Val("Sam"), false);
  // The occupation is put in lower case to fit the sentence, while the area keeps its capitals.
  EXPECT_NE(text.find("BLS wage data (OEWS, May 2025) for software developers in the United States (national) area "
                      "puts the median at $160,000 and the 75th percentile at $170,000, so I would like to ask for a "
                      "base salary of $170,000."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("Hi Sam,", 0), 0u);
}

}  // namespace
