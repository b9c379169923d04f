// The earnings reader's parts: day numbers (python3's toordinal as the
// oracle), value arithmetic, fiscal periods and derived fourth quarters, the
// analysis record, latest filings, the sentences and number formats, and the
// metrics merge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov/trading/analyst.h"

namespace {

namespace ta = vevazizov::trader_analyst;
using vove::Val;

// Parsing fixtures from text gives values the same types they would have in a downloaded document,
// such as integer against float.
Val J(const std::string& text) { return vove::loads(text); }
// Comparing the printed form also checks the type: an integer 5 prints as 5, a float as 5.0, and a
// null as None.
std::string R(const Val& v) { return vove::repr(v); }

// Turns the exception into text that can be compared. If dnum accepts the input the result is "no
// error", which fails the comparison and so cannot pass unnoticed.
std::string value_error(const std::string& text) {
  try {
    ta::dnum(text);
  } catch (const vove::PyErr& e) {
    return std::string(e.type) + ": " + e.what();
  }
  return "no error";
}

TEST(AnalystValues, DayNumbersFollowPythonOrdinals) {
  const std::vector<std::string> dates = {"0001-01-01", "1970-01-01", "2000-02-29", "2024-02-28", "2024-02-29",
                                          "2024-03-01", "1900-03-01", "9999-12-31", "2023-06-30", "1600-01-01"};
  std::string input;
  for (const auto& d : dates) input += d + "\n";
  // Python counts 0001-01-01 as day 1, while dnum counts from 0000-03-01 as day 0. March to
  // December has 306 days, so 0001-01-01 is day 306 here and the two counts differ by 305.
  const auto py = zt::python_lines(
      "import sys, datetime\nfor l in sys.stdin.read().split():\n"
      "    print(datetime.date.fromisoformat(l).toordinal() + 305)\n",
      input);
  // The loop reads py.lines by the index of dates, so a short answer from Python must stop the
  // test here.
  ASSERT_EQ(py.lines.size(), dates.size());
  for (std::size_t k = 0; k < dates.size(); ++k) {
    EXPECT_EQ(std::to_string(ta::dnum(dates[k])), py.lines[k]) << dates[k];
    EXPECT_EQ(ta::diso(ta::dnum(dates[k])), dates[k]);
  }
  // The compact form without dashes is accepted too, and gives the same day number; converting
  // back writes the dashes.
  EXPECT_EQ(ta::dnum("20240229"), ta::dnum("2024-02-29"));
  EXPECT_EQ(ta::diso(ta::dnum("20240229")), "2024-02-29");
  EXPECT_EQ(ta::diso(306), "0001-01-01");
  // Python's ordinal for this date is 719163, and adding 305 gives 719468.
  EXPECT_EQ(ta::diso(719468), "1970-01-01");
  // The two directions do not accept the same range: diso can print a date in year 0, but dnum
  // refuses that very text in the list below.
  EXPECT_EQ(ta::diso(0), "0000-03-01");
  // The first 36 characters are the error type and the fixed words, up to the point where the
  // offending text is quoted. "None" is in the list because it is what a missing value looks like
  // once turned into text.
  for (const char* bad : {"2024-13-01", "2024-00-10", "2024-01-00", "0000-03-01", "2024-1-01", "2024/01/01", "",
                          "None", "2024-0a-01"})
    EXPECT_EQ(value_error(bad).substr(0, 36), "ValueError: Invalid isoformat string") << bad;
  // The day must exist in that month and year, since 2023 is not a leap year. Here the full
  // message is compared, with the input in quotes.
  EXPECT_EQ(value_error("2023-02-29"), "ValueError: Invalid isoformat string: '2023-02-29'");
}

TEST(AnalystValues, SumsDifferencesMarginsAndChanges) {
  // An empty sum is the integer 0. Integers stay integers, and one float anywhere in the list
  // makes the result a float, whichever comes first.
  EXPECT_EQ(R(ta::vsum({})), "0");
  EXPECT_EQ(R(ta::vsum({Val(1), Val(2), Val(3)})), "6");
  EXPECT_EQ(R(ta::vsum({Val(1), Val(2.5)})), "3.5");
  EXPECT_EQ(R(ta::vsum({Val(2.5), Val(1)})), "3.5");
  // Adding 0.1 ten times in a plain loop gives 0.9999999999999999. The expected 1.0 requires a sum
  // that carries the rounding error along.
  EXPECT_EQ(R(ta::vsum(std::vector<Val>(10, Val(0.1)))), "1.0");
  // A null adds nothing but turns the result into a float, so 1 + 2 prints as 3.0. Subtracting a
  // null behaves the same way below.
  EXPECT_EQ(R(ta::vsum({Val(1), Val(), Val(2)})), "3.0");
  EXPECT_EQ(R(ta::vsub(Val(7), Val(2))), "5");
  EXPECT_EQ(R(ta::vsub(Val(7), Val(2.0))), "5.0");
  EXPECT_EQ(R(ta::vsub(Val(7), Val())), "7.0");
  struct Case {
    Val a, b;
    const char* margin;
    const char* pct;
  };
  // margin is a / b * 100 and pct is (a - b) / |b| * 100, both rounded to one decimal. The
  // absolute value keeps the direction right for a negative base: from -100 to 90 is +190.0 and
  // from -100 to -50 is +50.0. 1/16 is exactly 6.25%, a tie that rounds to the even 6.2. A null on
  // either side or a zero base gives None, and true counts as 1.
  const std::vector<Case> cases = {
      {Val(1), Val(3), "33.3", "-66.7"},       {Val(2), Val(3), "66.7", "-33.3"},
      {Val(1), Val(16), "6.2", "-93.8"},       {Val(110), Val(100), "110.0", "10.0"},
      {Val(90), Val(-100), "-90.0", "190.0"},  {Val(-50), Val(-100), "50.0", "50.0"},
      {Val(), Val(3), "None", "None"},         {Val(5), Val(0), "None", "None"},
      {Val(5), Val(0.0), "None", "None"},      {Val(5), Val(), "None", "None"},
      {Val(5), Val("x"), "inf", "None"},      {Val(3), Val(true), "300.0", "200.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(R(ta::margin(c.a, c.b)), c.margin) << R(c.a) << " " << R(c.b);
    EXPECT_EQ(R(ta::pct(c.a, c.b)), c.pct) << R(c.a) << " " << R(c.b);
  }
  // The double nearest to 1.005 lies slightly below it, so two decimals give 1.0 and not 1.01. An
  // integer passes through without becoming a float, and infinity is returned instead of raising
  // an error.
  EXPECT_EQ(R(ta::vround(Val(1.237), 2)), "1.24");
  EXPECT_EQ(R(ta::vround(Val(1.005), 2)), "1.0");
  EXPECT_EQ(R(ta::vround(Val(12), 2)), "12");
  EXPECT_TRUE(std::isinf(ta::vround(Val(INFINITY), 2).f));
}

TEST(AnalystFetch, PaddingTitlesAndIdentity) {
  // Padding follows Python's zfill: a leading minus stays in front and counts towards the ten
  // characters, and longer text is not cut.
  EXPECT_EQ(ta::zfill10("123456"), "0000123456");
  EXPECT_EQ(ta::zfill10("-12"), "-000000012");
  EXPECT_EQ(ta::zfill10(""), "0000000000");
  EXPECT_EQ(ta::zfill10("12345678901"), "12345678901");
  // A two-letter tag at the end is removed, with or without its closing slash, and spaces are
  // trimmed. The one-letter and six-letter tags below stay part of the name. If nothing is left
  // the title is None, which lets callers fall back to another name.
  EXPECT_EQ(R(ta::clean_title(Val("Apple Inc. /CA/ "))), "'Apple Inc.'");
  EXPECT_EQ(R(ta::clean_title(Val("Acme Corp/DE"))), "'Acme Corp'");
  EXPECT_EQ(R(ta::clean_title(Val("  Plain Title  "))), "'Plain Title'");
  EXPECT_EQ(R(ta::clean_title(Val("/NY/"))), "None");
  EXPECT_EQ(R(ta::clean_title(Val("Big /ABCDEF/"))), "'Big /ABCDEF/'");
  EXPECT_EQ(R(ta::clean_title(Val("Small /A/"))), "'Small /A/'");
  EXPECT_EQ(R(ta::clean_title(Val())), "None");

  zt::TempDir dir;
  const std::string cfg = dir.path + "/config.json";
  zt::write_file(cfg, R"({"sec_user_agent": " Jane Roe jane@roe.example "})");
  // The environment outranks the config file, so a value inherited from the caller would hide the
  // config results checked next.
  unsetenv("SEC_USER_AGENT");
  // The order is option, environment, config file. A blank option counts as not given, so the
  // search goes on to the config text, whose outer spaces are trimmed.
  EXPECT_EQ(ta::user_agent(Val("   "), cfg).value_or("-"), "Jane Roe jane@roe.example");
  EXPECT_EQ(ta::user_agent(Val("Opt opt@x.example"), cfg).value_or("-"), "Opt opt@x.example");
  // An option that is filled in but has no address ends the search with no identity, although the
  // config holds a good one. A wrong option is therefore reported and not silently replaced.
  EXPECT_EQ(ta::user_agent(Val("no address"), cfg).value_or("-"), "-");
  // The sample text from the help message looks like an identity, but is refused as well.
  EXPECT_EQ(ta::user_agent(Val("Your Name you@example.com"), cfg).value_or("-"), "-");
  // A variable that is set but empty is treated like one that is absent.
  setenv("SEC_USER_AGENT", "", 1);
  EXPECT_EQ(ta::user_agent(Val(), cfg).value_or("-"), "Jane Roe jane@roe.example");
  setenv("SEC_USER_AGENT", "Env env@x.example", 1);
  EXPECT_EQ(ta::user_agent(Val(), cfg).value_or("-"), "Env env@x.example");
  // Cleared again so that the checks below really reach the config file; otherwise the environment
  // would answer for them.
  unsetenv("SEC_USER_AGENT");
  // Text that is not JSON, JSON that is not an object, and a file that does not exist all count as
  // "no identity" and raise nothing.
  zt::write_file(cfg, "{not json");
  EXPECT_EQ(ta::user_agent(Val(), cfg).value_or("-"), "-");
  zt::write_file(cfg, "[1]");
  EXPECT_EQ(ta::user_agent(Val(), cfg).value_or("-"), "-");
  EXPECT_EQ(ta::user_agent(Val(), dir.path + "/none.json").value_or("-"), "-");
}

TEST(AnalystFetch, OfflineCopiesAndTheTickerIndex) {
  zt::TempDir dir;
  // The first two entries become the same ticker after upper-casing and reading the dash as a dot,
  // so the index ends with two companies, not three. The third has its CIK as a string and a title
  // that is nothing but a tag.
  zt::write_file(dir.path + "/company_tickers.json",
                 R"({"0": {"ticker": "BRK-B", "cik_str": 1067983, "title": "Berkshire Hathaway /DE/"},
                     "1": {"ticker": "brk.b", "cik_str": 1, "title": "Later"},
                     "2": {"ticker": "AAPL", "cik_str": "320193", "title": "/CA/"}})");
  ta::Fetcher f;
  f.offline_dir = dir.path;
  const ta::TickerIndex index = ta::ticker_ciks(f);
  // The entries are read by position below, so a wrong size has to stop the test first.
  ASSERT_EQ(index.size(), 2u);
  // The first entry met keeps the ticker: the CIK is 0001067983 and not the padded 1 of the later
  // twin.
  EXPECT_EQ(index.items[0].first, "BRK.B");
  EXPECT_EQ(index.items[0].second.first, "0001067983");
  EXPECT_EQ(R(index.items[0].second.second), "'Berkshire Hathaway'");
  EXPECT_EQ(index.find("AAPL")->first, "0000320193");
  EXPECT_EQ(R(index.find("AAPL")->second), "None");
  try {
    // A missing copy is a FactsError, the kind that fails one company, and the message names the
    // full path looked for. FAIL() catches the case where nothing is thrown.
    f.json("https://x/y", "missing.json");
    FAIL();
  } catch (const ta::FactsError& e) {
    EXPECT_EQ(std::string(e.what()), "offline: no file " + dir.path + "/missing.json");
  }
  // Valid JSON of the wrong shape is reported as a FactsError too, unlike a facts document of the
  // wrong shape, which raises the runtime's error in a later test.
  zt::write_file(dir.path + "/company_tickers.json", "[1, 2]");
  EXPECT_THROW(ta::ticker_ciks(f), ta::FactsError);
  // A default fetcher has neither a folder of copies nor an identity. The expected error is about
  // the identity, so this check does not depend on a working network.
  ta::Fetcher online;
  try {
    online.json("https://data.sec.gov/x.json", "x.json");
    FAIL();
  } catch (const ta::FactsError& e) {
    EXPECT_EQ(std::string(e.what()), ta::missing_ua_message());
  }
  EXPECT_EQ(ta::missing_ua_message(),
            "SEC requires a User-Agent with your name and email. Set \"sec_user_agent\": \"Your Name you@example.com\" "
            "in trader/config.json (your real name and email), or export SEC_USER_AGENT, or pass --user-agent.");
}

// val and fy are pasted without quotes, so callers choose the JSON type: "1000" is an integer,
// "1000.0" a float, "null" a null and "\"1000\"" a string.
std::string fact(const std::string& start, const std::string& end, const std::string& val, const std::string& form,
                 const std::string& filed, const std::string& fp = "Q1", const std::string& fy = "2024",
                 const std::string& accn = "a") {
  return R"({"start": ")" + start + R"(", "end": ")" + end + R"(", "val": )" + val + R"(, "fy": )" + fy +
         R"(, "fp": ")" + fp + R"(", "form": ")" + form + R"(", "filed": ")" + filed + R"(", "accn": ")" + accn +
         R"("})";
}

// The items are joined and parsed as one list, so a test can also slip in entries that are not
// objects, such as the bare 3 used below.
std::vector<Val> facts(const std::vector<std::string>& items) {
  std::string t = "[";
  for (std::size_t k = 0; k < items.size(); ++k) t += (k ? ", " : "") + items[k];
  return vove::iter(J(t + "]"));
}

// Puts all the checked fields of a quarter in one line, so a single comparison covers value,
// labels, form and filing date. The word "derived" appears only when the flag is set.
std::string qv_text(const ta::QV& q) {
  return q.start + ".." + q.end + " " + R(q.val) + (q.derived ? " derived" : "") + " " + R(q.fp) + " " + R(q.fy) +
         " " + R(q.form) + " " + R(q.filed);
}

TEST(AnalystPeriods, LatestValueFirstLabelsAndQuarterLengths) {
  // For one period the value, form and filing date come from the last filing, here the 105 of the
  // 10-Q/A, while the fiscal labels stay those of the first, because a later filing may carry its
  // own year (2025). The 8-K is ignored although it is the newest, and entries without a start or
  // that are not objects are skipped. Length is end minus start: 80 to 100 days count as a
  // quarter, both ends included.
  const auto q = ta::quarterly(
      facts({fact("2024-01-01", "2024-03-31", "100", "10-Q", "2024-05-01", "Q1", "2024"),
             fact("2024-01-01", "2024-03-31", "105", "10-Q/A", "2025-05-01", "Q1", "2025"),
             fact("2024-01-01", "2024-03-31", "999", "8-K", "2026-01-01"),
             R"({"end": "2024-03-31", "val": 5, "form": "10-Q"})", "3",
             fact("2024-01-01", "2024-03-21", "80", "10-Q", "2024-05-01"),     // 80 days
             fact("2024-01-01", "2024-04-10", "100", "10-Q", "2024-05-01"),    // 100 days
             fact("2024-01-01", "2024-03-20", "79", "10-Q", "2024-05-01"),     // 79 days
             fact("2024-01-01", "2024-04-11", "101", "10-Q", "2024-05-01")}),  // 101 days
      true);
  ASSERT_EQ(q.size(), 3u);
  // The result keeps the order in which period ends were first met: 2024-03-31 stands before
  // 2024-03-21. Callers that need dates in order cannot rely on this list for it.
  EXPECT_EQ(qv_text(q.items[0].second), "2024-01-01..2024-03-31 105 'Q1' 2024 '10-Q/A' '2025-05-01'");
  EXPECT_EQ(q.items[1].first, "2024-03-21");
  EXPECT_EQ(q.items[2].first, "2024-04-10");

  // Equal filing keys: the first fact met gives value and labels.
  const auto tie = ta::quarterly(facts({fact("2024-01-01", "2024-03-31", "1", "10-Q", "2024-05-01", "Q1", "2024"),
                                        fact("2024-01-01", "2024-03-31", "2", "10-Q", "2024-05-01", "QX", "2030")}),
                                 true);
  EXPECT_EQ(qv_text(tie.items[0].second), "2024-01-01..2024-03-31 1 'Q1' 2024 '10-Q' '2024-05-01'");

  // Same end, another start: the later period's quarter in the earlier place.
  const auto same_end = ta::quarterly(facts({fact("2024-01-01", "2024-03-31", "1", "10-Q", "2024-05-01"),
                                             fact("2024-04-01", "2024-06-30", "2", "10-Q", "2024-08-01"),
                                             fact("2024-01-02", "2024-03-31", "3", "10-Q", "2024-05-01")}),
                                      true);
  // Quarters are keyed by their end date, so two starts for the same end leave one entry, and the
  // last start wins.
  ASSERT_EQ(same_end.size(), 2u);
  EXPECT_EQ(qv_text(same_end.items[0].second), "2024-01-02..2024-03-31 3 'Q1' 2024 '10-Q' '2024-05-01'");
  EXPECT_TRUE(ta::quarterly({}, true).empty());
  // A fact with a start but no end is a malformed document and raises the runtime's error; it is
  // not skipped like a fact without a start.
  EXPECT_THROW(ta::quarterly(facts({R"({"start": "2024-01-01", "form": "10-Q"})"}), true), vove::PyErr);
}

TEST(AnalystPeriods, FourthQuarterFromTheYear) {
  // Builds the 10-K fact for the year. The end date can be moved to test the limits on the length
  // of a year.
  const auto year = [](const std::string& val, const std::string& end = "2023-12-31") {
    return fact("2023-01-01", end, val, "10-K", "2024-02-01", "FY", "2023");
  };
  const std::string q1 = fact("2023-01-01", "2023-03-31", "100", "10-Q", "2023-05-01", "Q1", "2023");
  const std::string q2 = fact("2023-04-01", "2023-06-30", "200", "10-Q", "2023-08-01", "Q2", "2023");
  const std::string q3 = fact("2023-07-01", "2023-09-30", "300", "10-Q", "2023-11-01", "Q3", "2023");
  // The facts come in mixed order on purpose. The fourth quarter is 1000 - (100 + 200 + 300) =
  // 400, starts the day after the third quarter ends, and takes its form, filing date and fiscal
  // year from the 10-K.
  auto q = ta::quarterly(facts({year("1000"), q3, q1, q2}), true);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(qv_text(q.items[3].second), "2023-10-01..2023-12-31 400 derived 'Q4' 2023 '10-K' '2024-02-01'");
  // A float for the year makes the derived value a float, following the rules of vsub.
  q = ta::quarterly(facts({q1, q2, q3, year("1000.0")}), true);
  EXPECT_EQ(R(q.items[3].second.val), "400.0");
  // With the flag off, the same facts give just the three reported quarters.
  EXPECT_EQ(ta::quarterly(facts({q1, q2, q3, year("1000")}), false).size(), 3u);
  // Only two quarters inside: nothing derived.
  EXPECT_EQ(ta::quarterly(facts({q1, q2, year("1000")}), true).size(), 2u);
  // A quarter without a figure: no fourth quarter rather than one that holds it.
  const std::string q2_missing = R"({"start": "2023-04-01", "end": "2023-06-30", "form": "10-Q", "filed": "x"})";
  // If the null were counted as zero, the derived quarter would be 1000 - 400 = 600 and would
  // wrongly contain the second quarter's 200.
  q = ta::quarterly(facts({q1, q2_missing, q3, year("1000")}), true);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(R(q.items[1].second.val), "None");
  // The year's own figure must be a number as well: neither a null nor a number in quotes is used
  // for the subtraction.
  EXPECT_EQ(ta::quarterly(facts({q1, q2, q3, year("null")}), true).size(), 3u);
  EXPECT_EQ(ta::quarterly(facts({q1, q2, q3, year("\"1000\"")}), true).size(), 3u);
  // A reported three-month fourth quarter stays as reported.
  q = ta::quarterly(facts({q1, q2, q3, fact("2023-10-01", "2023-12-31", "450", "10-K", "2024-02-01", "FY", "2023"),
                           year("1000")}),
                    true);
  // Subtraction would give 400 here, so the 450 proves that the reported figure was used.
  ASSERT_EQ(q.size(), 4u);
  EXPECT_FALSE(q.items[3].second.derived);
  EXPECT_EQ(R(q.items[3].second.val), "450");
  // Year lengths of 350 and 380 days count, 349 and 381 do not.
  for (const auto& [end, derived] : std::vector<std::pair<std::string, bool>>{
           {"2023-12-17", true}, {"2024-01-16", true}, {"2023-12-16", false}, {"2024-01-17", false}})
    EXPECT_EQ(ta::quarterly(facts({q1, q2, q3, year("1000", end)}), true).size(), derived ? 4u : 3u) << end;
}

// A company-facts document of tagged facts: concept -> unit -> facts.
std::string doc(const std::string& concepts, const std::string& extra = R"("cik": 320193, "entityName": "Apple Inc.")") {
  return "{" + extra + R"(, "facts": {"us-gaap": {)" + concepts + "}}}";
}
// The result is a bare "name": {...} pair without outer braces, so several concepts can be joined
// with commas and handed to doc().
std::string cdoc(const std::string& name, const std::string& unit, const std::vector<std::string>& fs) {
  std::string t = "\"" + name + R"(": {"units": {")" + unit + R"(": [)";
  for (std::size_t k = 0; k < fs.size(); ++k) t += (k ? ", " : "") + fs[k];
  return t + "]}}";
}
// Form and filing date are fixed, so facts built here for the same period tie on filing date, and
// the order of the concepts or facts decides between them.
std::string q(const std::string& start, const std::string& end, const std::string& val, const std::string& fp = "Q1",
              const std::string& fy = "2024") {
  return fact(start, end, val, "10-Q", "2024-08-01", fp, fy);
}

TEST(AnalystFacts, SeriesRowsYearAgoAndTrailingSums) {
  // Revenue is spread over two concepts that overlap in the newest quarter, where 1200 must beat
  // 7777; the older quarters are filled in from both. GrossProfit exists in EUR only, so gross
  // profit has to come from revenue minus cost, 1200 - 700 = 500.
  const std::string text = doc(
      cdoc("RevenueFromContractWithCustomerExcludingAssessedTax", "USD",
              {q("2024-03-31", "2024-06-29", "1200", "Q3"), q("2023-04-02", "2023-07-01", "1000", "Q3", "2023")}) +
      ", " +
      cdoc("Revenues", "USD",
              {q("2024-03-31", "2024-06-29", "7777"), q("2023-03-26", "2023-06-24", "900", "Q3", "2023"),
               q("2023-10-01", "2023-12-30", "1100", "Q1"), q("2023-07-02", "2023-09-30", "1050", "Q4", "2023")}) +
      ", " + cdoc("CostOfRevenue", "USD", {q("2024-03-31", "2024-06-29", "700")}) + ", " +
      cdoc("NetIncomeLoss", "USD", {q("2024-03-31", "2024-06-29", "300"), q("2023-04-02", "2023-07-01", "250")}) +
      ", " + cdoc("OperatingIncomeLoss", "USD", {q("2024-03-31", "2024-06-29", "400")}) + ", " +
      cdoc("EarningsPerShareDiluted", "USD/shares",
              {q("2024-03-31", "2024-06-29", "1.237"), q("2023-04-02", "2023-07-01", "1.1")}) +
      ", " + cdoc("GrossProfit", "EUR", {q("2024-03-31", "2024-06-29", "1")}));
  const Val rec = ta::analyse(J(text), 6, Val());
  EXPECT_EQ(R(vove::get(rec, "entity")), "'Apple Inc.'");
  EXPECT_EQ(R(vove::get(rec, "cik")), "'0000320193'");
  // The lists name the concepts that supplied figures, in order of preference. gross_profit is
  // empty because the EUR series is not used and the computed value has no concept of its own.
  EXPECT_EQ(R(vove::get(rec, "concepts")),
            "{'revenue': ['RevenueFromContractWithCustomerExcludingAssessedTax', 'Revenues'], 'cost_of_revenue': "
            "['CostOfRevenue'], 'gross_profit': [], 'operating_income': ['OperatingIncomeLoss'], 'net_income': "
            "['NetIncomeLoss'], 'eps_diluted': ['EarningsPerShareDiluted']}");
  // Five different quarter ends carry revenue across the two concepts, hence five rows. In the
  // first row EPS is shown as 1.24, but its growth is worked out before rounding: 1.237 against
  // 1.1 gives 12.5%, where 1.24 would give 12.7%.
  const std::vector<Val> rows = vove::iter(vove::get(rec, "rows"));
  ASSERT_EQ(rows.size(), 5u);
  // The newest quarter: the first concept wins; the year-ago quarter is the
  // one 364 days back (distance 1), not the one 371 days back.
  EXPECT_EQ(R(rows[0]),
            "{'end': '2024-06-29', 'start': '2024-03-31', 'fiscal': 'Q3 2024', 'derived': False, 'revenue': 1200, "
            "'gross_profit': 500, 'operating_income': 400, 'net_income': 300, 'eps_diluted': 1.24, 'gross_margin': "
            "41.7, 'operating_margin': 33.3, 'net_margin': 25.0, 'revenue_yoy': 20.0, 'net_income_yoy': 20.0, "
            "'eps_yoy': 12.5, 'filed': '2024-08-01', 'form': '10-Q'}");
  // Rows run from newest to oldest, whatever the order of the facts.
  EXPECT_EQ(R(vove::get(rows[1], "end")), "'2023-12-30'");
  // The latest four revenue quarters miss the one of March 2024: no sum.
  EXPECT_EQ(R(vove::get(rec, "ttm")), "{}");
  // Four quarters in a row give a sum although only one row is asked for: 1 + 2 + 3 + 4 = 10, with
  // the older 100 left out. EPS adds up to 0.444 and is rounded to 0.44. There is no net income
  // series, so the sum has no such key instead of a null one.
  const Val four = ta::analyse(
      J(doc(cdoc("Revenues", "USD",
                    {q("2023-07-02", "2023-09-30", "1"), q("2023-10-01", "2023-12-30", "2"),
                     q("2023-12-31", "2024-03-30", "3"), q("2024-03-31", "2024-06-29", "4"),
                     q("2023-01-01", "2023-04-01", "100")}) +
            ", " +
            cdoc("EarningsPerShareDiluted", "USD/shares",
                    {q("2023-07-02", "2023-09-30", "0.111"), q("2023-10-01", "2023-12-30", "0.111"),
                     q("2023-12-31", "2024-03-30", "0.111"), q("2024-03-31", "2024-06-29", "0.111")}))),
      1, Val());
  EXPECT_EQ(R(vove::get(four, "ttm")), "{'revenue': 10, 'eps_diluted': 0.44}");

  // The row count works like the end of a Python slice: 0 gives no rows, -2 drops the last two of
  // five, and values beyond either end are cut to what exists.
  EXPECT_EQ(vove::iter(vove::get(ta::analyse(J(text), 0, Val("Given")), "rows")).size(), 0u);
  // A title passed in by the caller takes the place of the document's entityName.
  EXPECT_EQ(R(vove::get(ta::analyse(J(text), 0, Val("Given")), "entity")), "'Given'");
  EXPECT_EQ(vove::iter(vove::get(ta::analyse(J(text), -2, Val()), "rows")).size(), 3u);
  EXPECT_EQ(vove::iter(vove::get(ta::analyse(J(text), -9, Val()), "rows")).size(), 0u);
  EXPECT_EQ(vove::iter(vove::get(ta::analyse(J(text), 99, Val()), "rows")).size(), 5u);
}

TEST(AnalystFacts, OnlyDollarsAndNoRevenue) {
  // A concept filed only in another currency contributes nothing.
  const std::string yen = doc(cdoc("Revenues", "JPY", {q("2024-04-01", "2024-06-30", "1200000000000")}) + ", " +
                              cdoc("NetIncomeLoss", "JPY", {q("2024-04-01", "2024-06-30", "5")}));
  // Without any dollar series there is nothing to report, and that is a failure of this one
  // company, not an empty record.
  try {
    ta::analyse(J(yen), 6, Val());
    FAIL();
  } catch (const ta::FactsError& e) {
    EXPECT_EQ(std::string(e.what()), "no quarterly revenue or net income in the XBRL facts");
  }
  // The preferred concept exists only in EUR here. It must not hide the dollar series of the less
  // preferred one, so revenue is 10 and not 99.
  const Val mixed = ta::analyse(
      J(doc(cdoc("Revenues", "USD", {q("2024-04-01", "2024-06-30", "10")}) + ", " +
            cdoc("RevenueFromContractWithCustomerExcludingAssessedTax", "EUR", {q("2024-04-01", "2024-06-30", "99")}))),
      6, Val());
  EXPECT_EQ(R(vove::get(vove::iter(vove::get(mixed, "rows"))[0], "revenue")), "10");
  // A bank: net income only; labels from the net income quarter.
  const Val bank = ta::analyse(J(doc(cdoc("NetIncomeLoss", "USD", {q("2024-04-01", "2024-06-30", "50", "Q2")}),
                                     R"("entityName": "Bank")")),
                               6, Val());
  // A document without a cik still gives ten digits, all zero.
  EXPECT_EQ(R(vove::get(bank, "cik")), "'0000000000'");
  // With no revenue, the dates, fiscal label, form and filing date come from the net income
  // quarter. All keys stay in the row with None, so readers can rely on them being there.
  EXPECT_EQ(R(vove::iter(vove::get(bank, "rows"))[0]),
            "{'end': '2024-06-30', 'start': '2024-04-01', 'fiscal': 'Q2 2024', 'derived': False, 'revenue': None, "
            "'gross_profit': None, 'operating_income': None, 'net_income': 50, 'eps_diluted': None, 'gross_margin': "
            "None, 'operating_margin': None, 'net_margin': None, 'revenue_yoy': None, 'net_income_yoy': None, "
            "'eps_yoy': None, 'filed': '2024-08-01', 'form': '10-Q'}");
  // A concept without the asked unit, or a document without facts, gives an empty list. Only a
  // facts member of the wrong type is an error.
  EXPECT_EQ(ta::facts_for(J(doc(R"("Revenues": {"units": {}})")), "Revenues", "USD").size(), 0u);
  EXPECT_EQ(ta::facts_for(J(R"({"cik": 1})"), "Revenues", "USD").size(), 0u);
  EXPECT_THROW(ta::facts_for(J(R"({"facts": [1]})"), "Revenues", "USD"), vove::PyErr);
}

TEST(AnalystFacts, ConceptTable) {
  const ta::ConceptTable t = ta::concepts_table();
  // Stops the test before the loop and the totals if the number of measures has changed.
  ASSERT_EQ(t.count, 6u);
  std::size_t strings = 0;
  std::string names;
  for (std::size_t k = 0; k < t.count; ++k) {
    strings += t.rows[k].count;
    names += std::string(t.rows[k].name) + " ";
  }
  // The total over all rows catches an entry lost from or added to the table. The names and their
  // order are pinned next, since they are also the keys of the record's concepts member.
  EXPECT_EQ(strings, 17u);
  EXPECT_EQ(names, "revenue cost_of_revenue gross_profit operating_income net_income eps_diluted ");
}

TEST(AnalystFilings, ExhibitsAndLatestReports) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  // Exhibit 99.1 is preferred in several spellings, wherever it stands in the folder and in any
  // letter case, and the name is returned as it was written. Failing that, other exhibit or press
  // names are taken. The 8-K's own document, passed as the second argument, is not a candidate, so
  // a folder with just an image and d8k.htm gives nothing.
  const std::vector<Case> cases = {
      {{"d8k.htm", "dex991.htm", "R1.htm", "0000123456-24-000789.txt", "dex992.htm"}, "dex991.htm"},
      {{"ex99-2.htm", "ex99-1.htm"}, "ex99-1.htm"},
      {{"ex99-10.htm", "zz.htm"}, "ex99-10.htm"},
      {{"EX-99.01.HTM", "ex99-2.htm"}, "EX-99.01.HTM"},
      {{"press.pdf", "image.jpg"}, "press.pdf"},
      {{"image.jpg", "d8k.htm"}, "-"},
      {{"exhibit4.htm", "other.htm"}, "exhibit4.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(ta::exhibit_name(c.names, std::string("d8k.htm")).value_or("-"), c.want);

  // Reads one position of one column. The cases below separate a column that is too short
  // (IndexError) from one that is absent or not a list (KeyError).
  EXPECT_EQ(R(ta::at_i(J(R"({"a": [1, 2]})"), "a", 1)), "2");
  for (const auto& [doc_text, type] : std::vector<std::pair<std::string, std::string>>{
           {R"({"a": [1]})", "IndexError"}, {R"({"b": [1]})", "KeyError"}, {R"({"a": "xy"})", "KeyError"}}) {
    try {
      ta::at_i(J(doc_text), "a", 1);
      FAIL();
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(std::string(e.type), type);
    }
  }

  zt::TempDir dir;
  // The last entry has no name, and the lookup must get past it without an error.
  zt::write_file(dir.path + "/000012345624000789/index.json",
                 R"({"directory": {"item": [{"name": "d8k.htm"}, {"name": "dex991.htm"}, {"size": 3}]}})");
  ta::Fetcher f;
  f.offline_dir = dir.path;
  // Each column has six positions. The 10-Q at position 4 is the report: the 10-Q/A at 0 is an
  // amendment, and the 10-K at 5 comes later in the list. For earnings, position 1 lacks item 2.02
  // and position 2 is an 8-K/A, which leaves position 3. The dates are dummies, so the choice must
  // rest on list order and not on comparing dates.
  const Val subs = J(R"({"filings": {"recent": {
      "form": ["10-Q/A", "8-K", "8-K/A", "8-K", "10-Q", "10-K"],
      "accessionNumber": ["0000123456-24-000001", "0000123456-24-000002", "0000123456-24-000003",
                          "0000123456-24-000789", "0000123456-24-000005", "0000123456-24-000006"],
      "filingDate": ["d1", "d2", "d3", "d4", "d5", "d6"], "reportDate": ["r1", "r2", "r3", "r4", "r5", "r6"],
      "primaryDocument": ["p1", "p2", "p3", "d8k.htm", "p5", "p6"],
      "items": ["", "7.01,9.01", "2.02", "2.02,9.01", "", ""]}}})");
  // The padded CIK goes in, but the web path uses it without the leading zeros.
  const std::string folder = "https://www.sec.gov/Archives/edgar/data/123456/";
  EXPECT_EQ(R(ta::latest_filings(subs, "0000123456", &f)),
            "{'report': {'form': '10-Q', 'filed': 'd5', 'period': 'r5', 'accession': '0000123456-24-000005', 'url': '" +
                folder + "000012345624000005/p5'}, 'earnings_8k': {'form': '8-K', 'filed': 'd4', 'accession': "
                         "'0000123456-24-000789', 'url': '" +
                folder + "000012345624000789/d8k.htm', 'exhibit': '" + folder +
                "000012345624000789/dex991.htm', 'index': '" + folder +
                "000012345624000789/0000123456-24-000789-index.htm'}}");
  // No index among the saved copies: the 8-K without an exhibit.
  ta::Fetcher empty;
  empty.offline_dir = dir.path + "/none";
  // The exhibit is an extra: when the folder index cannot be read, the 8-K is still returned with
  // its main document.
  EXPECT_EQ(R(vove::get(vove::get(ta::latest_filings(subs, "0000123456", &empty), "earnings_8k"), "exhibit")), "None");
  // No fetcher is needed when there is no earnings 8-K to look up. Both keys are present even when
  // nothing was found.
  EXPECT_EQ(R(ta::latest_filings(J("{}"), "0000000001", nullptr)), "{'report': None, 'earnings_8k': None}");
  // A short column is the runtime's error, not a failure of one company.
  EXPECT_THROW(ta::latest_filings(J(R"({"filings": {"recent": {"form": ["8-K", "10-Q"], "accessionNumber": ["x"]}}})"),
                                  "1", nullptr),
               vove::PyErr);
}

TEST(AnalystReport, NumberFormatsAndSentences) {
  // Below 1e9 the figure is in millions, and the choice is made before rounding, so 999950000
  // prints as $1000.0M and not $1.00B. The minus sign follows the dollar sign, and it stays even
  // when the rounded figure is zero. A null is n/a, while other text counts as zero.
  const std::vector<std::pair<Val, std::string>> money = {
      {Val(), "n/a"},          {Val(0), "$0.0M"},           {Val(123456789), "$123.5M"},
      {Val(999950000), "$1000.0M"}, {Val(1000000000), "$1.00B"}, {Val(-2500000000LL), "$-2.50B"},
      {Val(-49999), "$-0.0M"}, {Val("x"), "$0.0M"}};
  for (const auto& [v, want] : money) EXPECT_EQ(ta::money(v), want) << R(v);
  // Whole millions with thousands separators. Exact halves go to the even number: 2500000 gives 2
  // and 3500000 gives 4.
  const std::vector<std::pair<Val, std::string>> m = {{Val(1234567890), "1,235"}, {Val(98765432100LL), "98,765"},
                                                      {Val(2500000), "2"},         {Val(3500000), "4"},
                                                      {Val(499999), "0"},          {Val(-400000), "-0"},
                                                      {Val(), "-"}};
  for (const auto& [v, want] : m) EXPECT_EQ(ta::m_(v), want) << R(v);
  // The sign depends on the value before rounding, so 0.04 prints as +0.0% and -0.04 as -0.0%.
  // Zero has no sign, including a negative zero.
  const std::vector<std::pair<Val, std::string>> p = {{Val(0), "0.0%"},    {Val(-0.0), "0.0%"},  {Val(0.04), "+0.0%"},
                                                      {Val(-0.04), "-0.0%"}, {Val(12.34), "+12.3%"}, {Val(-5), "-5.0%"},
                                                      {Val(100), "+100.0%"}, {Val(), "-"}};
  for (const auto& [v, want] : p) EXPECT_EQ(ta::p_(v), want) << R(v);
  // Margins have no plus sign. The double for 23.45 lies just below it and that for 0.05 just
  // above, which is why one goes down to 23.4 and the other up to 0.1.
  const std::vector<std::pair<Val, std::string>> pm = {
      {Val(23.45), "23.4%"}, {Val(0.05), "0.1%"}, {Val(-5), "-5.0%"}, {Val(0), "0.0%"}, {Val(), "-"}};
  for (const auto& [v, want] : pm) EXPECT_EQ(ta::pm_(v), want) << R(v);

  // The first row is the newest and the second is the quarter before. A null net margin must drop
  // its sentence. Net income is set equal to operating income, to show that the warning about
  // outside gains needs it to be strictly greater.
  const Val rec = J(R"({"rows": [
      {"end": "2024-06-29", "derived": false, "revenue": 85777000000, "revenue_yoy": 4.9, "net_income": 21448000000,
       "net_income_yoy": 7.9, "eps_diluted": 1.4, "eps_yoy": 11.1, "gross_margin": 46.3, "operating_margin": 29.6,
       "net_margin": null, "operating_income": 21448000000},
      {"end": "2024-03-30", "revenue": 90753000000, "gross_margin": 46.6, "operating_margin": 29.6}]})");
  // Margins are compared in points, 46.3 - 46.6 = -0.3, while revenue is compared in percent:
  // 85.777 against 90.753 is -5.5%.
  EXPECT_EQ(vove::join(ta::changes(rec), "\n"),
            "Quarter ending 2024-06-29: revenue $85.78B (+4.9% vs a year earlier), net income $21.45B (+7.9%), diluted "
            "EPS $1.40 (+11.1%).\n"
            "Gross margin 46.3% (-0.3 points vs the quarter before).\n"
            "Operating margin 29.6% (+0.0 points vs the quarter before).\n"
            "Revenue -5.5% vs the quarter before (many businesses are seasonal: compare with a year earlier first).");
  // With one row there is nothing to compare with, so the margin stands alone and there is no
  // revenue sentence. The EPS growth has no EPS beside it and is left out. Net income of 2 above
  // operating income of 1 brings up the warning.
  const Val one = J(R"({"rows": [{"end": "2024-12-28", "derived": true, "revenue": null, "net_income": 2,
                                  "operating_income": 1, "eps_yoy": 3.0, "gross_margin": 10}]})");
  EXPECT_EQ(vove::join(ta::changes(one), "\n"),
            "Quarter ending 2024-12-28 (derived from the 10-K): revenue n/a, net income $0.0M.\n"
            "Gross margin 10.0%.\n"
            "Net income is above operating income: it includes gains outside the business (investments, tax items). "
            "Check the 10-Q before reading it as growth.");
  EXPECT_TRUE(ta::changes(J(R"({"rows": []})")).empty());

  const auto filings = [](const std::string& period) {
    return J(R"({"report": {"form": "10-Q", "period": ")" + period +
             R"(", "filed": "2024-10-31", "url": "https://x/q.htm"}})");
  };
  const Val last = J(R"({"rows": [{"end": "2024-06-29"}]})");
  EXPECT_EQ(R(ta::stale_note(last, filings("2024-09-28"))),
            "\"SEC's XBRL facts stop at 2024-06-29, but a 10-Q for the period ending 2024-09-28 was filed 2024-10-31. "
            "Read it directly: https://x/q.htm\"");
  // 2024-07-20 is 21 days after the last quarter in the facts, the smallest gap that gives a note;
  // one day less gives none. Small differences between period ends therefore do not count as a
  // missing quarter.
  EXPECT_EQ(R(ta::stale_note(last, filings("2024-07-20"))),
            "\"SEC's XBRL facts stop at 2024-06-29, but a 10-Q for the period ending 2024-07-20 was filed 2024-10-31. "
            "Read it directly: https://x/q.htm\"");
  EXPECT_EQ(R(ta::stale_note(last, filings("2024-07-19"))), "None");
  EXPECT_EQ(R(ta::stale_note(last, filings("2024-06-29"))), "None");
  // A report older than the facts gives no note, and neither do absent filings, a null report or a
  // record without rows.
  EXPECT_EQ(R(ta::stale_note(last, filings("2024-01-01"))), "None");
  EXPECT_EQ(R(ta::stale_note(last, Val())), "None");
  EXPECT_EQ(R(ta::stale_note(last, J(R"({"report": null})"))), "None");
  EXPECT_EQ(R(ta::stale_note(J(R"({"rows": []})"), filings("2024-09-28"))), "None");
}

TEST(AnalystReport, EmptyRecordAndOddFilings) {
  // The record has no entity and most figures are absent. The fiscal label is trimmed and then cut
  // to its nine-character column, giving "Q2 2024 l", so a long label cannot push the table out of
  // line.
  const Val rec = J(R"({"cik": "0000000001", "rows": [{"end": "2024-06-30", "fiscal": " Q2 2024 long label ",
      "derived": true, "eps_diluted": -0.5}], "ttm": {"net_income": -1234000000, "eps_diluted": 1.005}})");
  const Val filings = J(R"({"report": null, "earnings_8k": {"filed": "2024-07-01", "exhibit": "", "index": "I"}})");
  // The empty exhibit falls back to the index link. Absent figures print as a dash in the table
  // and the sums but as n/a in the sentence. The sum of 1.005 prints as $1.00 because its double
  // lies just below that value.
  EXPECT_EQ(ta::render("X", rec, filings),
            "None (X), CIK 0000000001. US$ millions except EPS. Source: SEC XBRL company facts.\n"
            "\n"
            "quarter end fiscal       revenue  rev yoy   gross    oper     net    net inc  EPS dil EPS yoy\n"
            "2024-06-30  Q2 2024 l          -        -       -       -       -          -    -0.50       -  derived\n"
            "\n"
            "Last 4 quarters: revenue -, net income $-1,234M, diluted EPS $1.00.\n"
            "\n"
            "What changed:\n"
            "  - Quarter ending 2024-06-30 (derived from the 10-K): revenue n/a, net income n/a, diluted EPS $-0.50.\n"
            "\n"
            "Latest earnings 8-K (item 2.02): filed 2024-07-01  I\n"
            "\n"
            "Derived quarters are the 10-K year minus the three 10-Qs; derived EPS is approximate.\n");
  // Without rows the headings stay, while the sums, the filings and the note on derived quarters
  // disappear.
  EXPECT_EQ(ta::render("Y", J(R"({"entity": "E", "cik": "1", "rows": [], "ttm": {}})"), J("{}")),
            "E (Y), CIK 1. US$ millions except EPS. Source: SEC XBRL company facts.\n\n"
            "quarter end fiscal       revenue  rev yoy   gross    oper     net    net inc  EPS dil EPS yoy\n\n"
            "What changed:\n");
}

TEST(AnalystMetrics, MergeKeepsOtherRowsAndWritesWhole) {
  zt::TempDir dir;
  const std::string path = dir.path + "/trader/metrics.json";
  const Val rec = J(R"({"entity": "Caf\u00e9 Co", "cik": "0000000001", "rows": [{"end": "2024-06-30",
      "revenue_yoy": 1.5, "eps_yoy": null, "net_income_yoy": 2.0, "gross_margin": 40.0, "operating_margin": 20.0,
      "net_margin": 10.0}], "ttm": {"revenue": 100, "net_income": 10, "eps_diluted": 1.25}})");
  // The row combines two sources: period end, growth and margins from the newest quarter, and the
  // sums from ttm.
  const Val row = ta::metrics_row("KO", rec);
  EXPECT_EQ(R(row),
            "{'ticker': 'KO', 'name': 'Café Co', 'cik': '0000000001', 'period_end': '2024-06-30', 'revenue_ttm': 100, "
            "'net_income_ttm': 10, 'eps_ttm': 1.25, 'revenue_growth_yoy': 1.5, 'eps_growth_yoy': None, "
            "'net_income_growth_yoy': 2.0, 'gross_margin': 40.0, 'operating_margin': 20.0, 'net_margin': 10.0, "
            "'source': 'SEC XBRL company facts'}");
  // A record without rows still has the full set of keys, with None for the unknown ones, so all
  // rows in the file have the same shape.
  EXPECT_EQ(R(ta::metrics_row("Z", J(R"({"rows": [], "ttm": {}})"))),
            "{'ticker': 'Z', 'name': None, 'cik': None, 'period_end': None, 'revenue_ttm': None, 'net_income_ttm': "
            "None, 'eps_ttm': None, 'revenue_growth_yoy': None, 'eps_growth_yoy': None, 'net_income_growth_yoy': None, "
            "'gross_margin': None, 'operating_margin': None, 'net_margin': None, 'source': 'SEC XBRL company facts'}");

  // The trader folder does not exist yet, so the merge has to create it. The return value is the
  // number of rows in the file after the merge.
  EXPECT_EQ(ta::merge_metrics(path, {row}), 1u);
  const std::string first = zt::read_file(path);
  // Letters outside ASCII are written as JSON escapes, although the row holds the letter itself.
  EXPECT_NE(first.find("\"name\": \"Caf\\u00e9 Co\""), std::string::npos);
  EXPECT_EQ(first.back(), '\n');
  // Hand-made rows: lower-case tickers are the same companies, rows without a
  // ticker all stay, extra keys survive.
  zt::write_file(path, R"({"as_of": "x", "other": 1, "companies": [
      {"ticker": "nvda", "pe": 50}, {"name": "no ticker 1"}, {"ticker": "aapl", "old": true}, 5,
      {"name": "no ticker 2"}, {"ticker": "ORCL"}, {"ticker": " ko ", "keep": 1}]})");
  const Val aapl = ta::metrics_row("AAPL", rec);
  // Tickers are matched after trimming and upper-casing, so "aapl" and " ko " are replaced. That
  // leaves five of the seven old entries, including the bare 5, and three new rows make 8.
  EXPECT_EQ(ta::merge_metrics(path, {aapl, row, ta::metrics_row("MSFT", rec)}), 8u);
  const Val merged = vove::loads(zt::read_file(path));
  std::string order;
  for (const Val& r : vove::iter(vove::get(merged, "companies")))
    order += (r.is_dict() ? vove::pystr(vove::get(r, "ticker")) + "/" + vove::pystr(vove::get(r, "name")) : "5") + ";";
  // The new rows come first, followed by the remaining old ones in their earlier order and with
  // their own spelling, such as nvda.
  EXPECT_EQ(order, "AAPL/Café Co;KO/Café Co;MSFT/Café Co;nvda/None;None/no ticker 1;5;None/no ticker 2;ORCL/None;");
  // The old as_of of "x" is replaced by a date: ten characters and two quotes make 12.
  EXPECT_EQ(vove::dumps(vove::get(merged, "as_of")).size(), 12u);
  // The old file stays whole when the new one cannot take its name.
  const std::string folder_path = dir.path + "/adir";
  ::mkdir(folder_path.c_str(), 0755);
  // The target name belongs to a directory, so the write cannot complete. Errno 21 is EISDIR on
  // Linux, and it must reach the caller as an OSError.
  try {
    ta::merge_metrics(folder_path, {row});
    FAIL();
  } catch (const vove::OSError& e) {
    EXPECT_NE(std::string(e.what()).find("[Errno 21]"), std::string::npos) << e.what();
  }
  // A metrics file that is not an object, or below not JSON at all, makes the merge throw before
  // anything is written. The file must keep its exact content, so hand-made data with a typing
  // slip is not lost.
  zt::write_file(path, "[1]");
  EXPECT_THROW(ta::merge_metrics(path, {row}), vove::PyErr);
  EXPECT_EQ(zt::read_file(path), "[1]");
  zt::write_file(path, "{nope");
  EXPECT_THROW(ta::merge_metrics(path, {row}), vove::PyErr);
  EXPECT_EQ(zt::read_file(path), "{nope");
}

}  // namespace
