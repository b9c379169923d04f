// The investor-update tool: number and month texts, changes and runway as
// functions; init, add, the file checks and both letters through the real
// binary, with the refusals that keep a hand-kept metrics file sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace {

using namespace vevazizov::seed_updates;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Parsing from text keeps a figure such as 0.005 exact. A double could lie slightly to one side of
// the half, and the rounding rows below would then test something else.
vove::Decimal dec(const char* text) { return vove::Decimal::parse(text); }

TEST(UpdateFigures, MoneyShowAndMonths) {
  // Whole amounts lose their cents, even when written as 1000.00; others get two digits. Halves
  // round away from zero, so 0.125 gives 0.13 and -0.005 gives -0.01. Whether to show cents is
  // settled before rounding, which is why 999.999 ends as $1,000.00. The sign is settled after it,
  // so -0.004 has none.
  const std::vector<std::pair<const char*, const char*>> money_cases = {
      {"1234567", "$1,234,567"}, {"1000.00", "$1,000"},       {"0", "$0"},          {"1234.5", "$1,234.50"},
      {"1234567.891", "$1,234,567.89"}, {"999.999", "$1,000.00"}, {"0.125", "$0.13"}, {"0.005", "$0.01"},
      {"-2500", "-$2,500"},      {"-1234.567", "-$1,234.57"}, {"-0.005", "-$0.01"}, {"-0.004", "$0.00"},
  };
  for (const auto& [in, out] : money_cases) EXPECT_EQ(money(dec(in)), out) << in;
  // From one million up there are at most two decimals, and from ten million up one: 1.235 gives
  // 1.24 and 12.35 gives 12.4. Zeros at the end go, so 9,999,999 becomes 10.00 and then $10M. The
  // choice of form looks at the value before rounding: 999,999.999 is still below a million and is
  // written out in full.
  const std::vector<std::pair<const char*, const char*>> short_cases = {
      {"999999", "$999,999"}, {"1000000", "$1M"},       {"1234567", "$1.23M"},    {"1235000", "$1.24M"},
      {"2500000", "$2.5M"},   {"9999999", "$10M"},      {"10000000", "$10M"},     {"12345678", "$12.3M"},
      {"12350000", "$12.4M"}, {"150000000", "$150M"},   {"1234500000", "$1234.5M"}, {"-2500000", "$-2.5M"},
      {"999999.999", "$1,000,000.00"},
  };
  for (const auto& [in, out] : short_cases) EXPECT_EQ(short_money(dec(in)), out) << in;
  struct Shown {
    vove::Val value;
    const char* unit;
    const char* text;
  };
  // The unit is matched exactly: "USD" gets no dollar sign and is shown as a plain number.
  // Trimming must stop at the decimal point, or 100% would shrink to 1%. Figures kept as text are
  // read as numbers too, and a count keeps the decimals it was given unless they are zeros.
  const std::vector<Shown> shown = {
      {vove::Val(48000), "usd", "$48,000"},   {vove::Val(48000.5), "usd", "$48,000.50"},
      {vove::Val(12.345), "pct", "12.35%"},   {vove::Val(10), "pct", "10%"},
      {vove::Val(100), "pct", "100%"},        {vove::Val(-0.001), "pct", "-0%"},
      {vove::Val(1234567), "count", "1,234,567"}, {vove::Val(2.0), "count", "2"},
      {vove::Val("5.00"), "count", "5"},      {vove::Val("1234.50"), "count", "1,234.50"},
      {vove::Val(-1234.5), "count", "-1,234.5"}, {vove::Val(0.1), "count", "0.1"},
      {vove::Val(48000), "USD", "48,000"},
  };
  for (const Shown& s : shown) EXPECT_EQ(show(s.value, s.unit), s.text) << s.text;
  EXPECT_EQ(month_name("2026-01"), "January 2026");
  EXPECT_EQ(short_month("2026-09"), "Sep 2026");
  // The year is printed as a number, so its leading zero goes.
  EXPECT_EQ(month_name("0999-01"), "January 999");
  // Steps cross the year in both directions: eleven back from November 2026 is December 2025, and
  // fourteen on is twelve to November 2027 plus two to January 2028.
  const std::vector<std::pair<long long, const char*>> moved = {{0, "2026-11"}, {-11, "2025-12"}, {14, "2028-01"}};
  for (const auto& [n, want] : moved) EXPECT_EQ(add_months("2026-11", vove::BigInt(n)), want);
  // A year beyond 9999 grows to five digits and does not wrap or fail.
  EXPECT_EQ(add_months("9999-12", vove::BigInt(1LL)), "10000-01");
  // The sign takes up one of the four places, so two zeros are added and not three.
  EXPECT_EQ(pad(vove::BigInt(-5LL), 4), "-005");
}

TEST(UpdateFigures, ChangesAndRunway) {
  struct Case {
    vove::Val cur, prev;
    const char *unit, *text, *mom_text;
  };
  // The change is measured against the size of the previous figure without its sign: from -100 to
  // -50 is 50 / 100, up 50%. What rounds to nothing is flat, as with 1 in 7875. A previous value
  // of zero or none cannot be divided by and gives "new this month", unless both are zero.
  // Percentages are compared in points, so 5.25 to 4.5 is down 0.75 and not down 14%.
  const std::vector<Case> cases = {
      {vove::Val(8000), vove::Val(7875), "usd", "up 1.6%", "+1.6%"},
      {vove::Val(7875), vove::Val(8000), "usd", "down 1.6%", "-1.6%"},
      {vove::Val(100), vove::Val(80), "count", "up 25%", "+25%"},
      {vove::Val(7876), vove::Val(7875), "count", "flat", "flat"},
      {vove::Val(-50), vove::Val(-100), "usd", "up 50%", "+50%"},
      {vove::Val(5), vove::Val(0), "usd", "new this month", "new this month"},
      {vove::Val(0), vove::Val(0), "usd", "flat", "flat"},
      {vove::Val(5), vove::Val(), "usd", "new this month", "new this month"},
      {vove::Val(4.5), vove::Val(5.25), "pct", "down 0.75 pts", "-0.75 pts"},
      {vove::Val(4.501), vove::Val(4.5), "pct", "flat", "flat"},
  };
  for (const Case& c : cases) {
    // Both wordings come from one Change: the investor letter uses the text, the prospect letter
    // the short form from mom.
    const Change ch = change(c.cur, c.prev, c.unit);
    EXPECT_EQ(ch.text, c.text);
    EXPECT_EQ(mom(ch), c.mom_text);
  }
  // Burn is the drop in cash from one month to the next: 32,000, 38,000 and 38,000, together
  // 108,000 or 36,000 a month. Cash of 412,000 divided by that is 11.4 months. The started month
  // counts as a whole one for the end date, so twelve months after November 2026 is November 2027.
  const vove::Val data = vove::loads(R"({"metrics": [{"key": "m"}], "months": [
      {"month": "2026-08", "cash": 520000}, {"month": "2026-09", "cash": 488000},
      {"month": "2026-10", "cash": 450000}, {"month": "2026-11", "cash": 412000}]})");
  const Runway r = runway(data, "2026-11");
  // Both optionals are dereferenced below, so the test must stop here if either is empty.
  ASSERT_TRUE(r.months_left && r.avg_burn);
  EXPECT_EQ(trim(*r.avg_burn), "36000");
  EXPECT_EQ(r.avg_months, 3);
  EXPECT_EQ(trim(*r.months_left), "11.4");
  EXPECT_EQ(r.end_month, "2027-11");
  // No cash for October: November has no burn, so nothing is averaged.
  const vove::Val gap = vove::loads(R"({"months": [{"month": "2026-09", "cash": 488000},
      {"month": "2026-10", "values": {"m": 1}}, {"month": "2026-11", "cash": 412000}]})");
  EXPECT_FALSE(runway(gap, "2026-11").avg_burn);
}

// The cash falls by 42,000, 41,000 and 40,000, so the average burn is 41,000. Customers stay at
// 120 to give "flat", and pilots appear in November alone to give "new this month". The text up to
// the end of the company name must stay 21 characters long, because the line-break case below cuts
// off exactly that much with substr(21).
const std::string METRICS = R"({"company": "Zaruzur",
 "metrics": [{"key": "mrr", "label": "MRR", "unit": "usd"}, {"key": "customers", "label": "Paying customers", "unit": "count"},
             {"key": "gm", "label": "Gross margin", "unit": "pct"}, {"key": "pilots", "label": "Pilots"}],
 "months": [
  {"month": "2026-08", "values": {}, "cash": 623000},
  {"month": "2026-09", "values": {}, "cash": 581000},
  {"month": "2026-10", "values": {"mrr": 42000, "customers": 120, "gm": 70}, "cash": 540000},
  {"month": "2026-11", "values": {"mrr": 48000, "customers": 120, "gm": 72.5, "pilots": 3}, "cash": 500000,
   "highlights": ["Signed two pilot customers", "Launched the vet dashboard", "Hired a second engineer"],
   "lowlights": [], "asks": ["Intros to pet insurers", "Feedback on pricing"], "tldr": "Revenue up, burn down."}]})";

// The figures follow from METRICS: 6,000 / 42,000 is 14.3%, and 500,000 / 41,000 is 12.2 months,
// counted as 13, which leads to December 2027. An empty list of lowlights still gets its heading
// and a line, so the gap is visible to the reader.
const std::string INVESTOR_LETTER =
    "Subject: Zaruzur investor update: November 2026\n\nHi everyone,\n\n**TL;DR:** Revenue up, burn down.\n\n"
    "**The numbers (November 2026)**\n\n- MRR: $48,000, up 14.3% from $42,000\n- Paying customers: 120, flat on Oct "
    "2026\n- Gross margin: 72.5%, up 2.5 pts from 70%\n- Pilots: 3, new this month\n\n**Highlights**\n\n"
    "- Signed two pilot customers\n- Launched the vet dashboard\n- Hired a second engineer\n\n**Lowlights**\n\n"
    "- None this month.\n\n**Asks**\n\n1. Intros to pet insurers\n2. Feedback on pricing\n\n**Runway**\n\n"
    "Cash at the end of November: $500,000. Net burn this month: $40,000. Average net burn over the last 3 months: "
    "$41,000 a month, so the cash lasts about 12.2 months, to around Dec 2027.\n\nThank you for the help,\n"
    "{your_name}\nFounder, Zaruzur\n";

// This letter holds less: no pilots, two of the three highlights, and no lowlights, asks, burn or
// cash. Labels now stand inside a sentence, so "Paying customers" loses its capital while MRR
// keeps its own. The raise comes from the config file and is shortened to $1.5M.
const std::string PROSPECT_LETTER =
    "Subject: Zaruzur: November 2026 update\n\nHi {first_name},\n\nYou asked me to keep you posted, so here is where "
    "Zaruzur is.\n\n**November 2026:** MRR $48,000 (+14.3% MoM), paying customers 120 (flat), gross margin 72.5% "
    "(+2.5 pts).\n\n- Signed two pilot customers\n- Launched the vet dashboard\n\nWe are raising a $1.5M pre-seed "
    "(SAFE). If the timing is better now, would a 20-minute call be useful?\n\nNot a fit any more? Reply 'no' and I "
    "won't send these again.\n\n{your_name}\nFounder, Zaruzur\n";

TEST(UpdateTool, Letters) {
  const std::string tool = "vizi-rudorev/update";
  // Without --month the newest month is used. With --stdout the notes go to the error stream, so
  // that standard output holds the letter and nothing else; when a file is written they are
  // printed on standard output after its path. The line break in the company name has to become a
  // space, or the text after it would start a line of its own below the subject.
  zt::run_cli_cases({
      {.name = "investor letter on standard output",
       .args = {tool, "write", "--stdout"},
       .files = {{"seed/metrics.json", METRICS}},
       .out = exact(INVESTOR_LETTER),
       .err = exact("Note: No lowlights for 2026-11: investors trust updates that say what went wrong.\n"
                    "Note: No founder name in seed/config.json: the sign-off says {your_name}.\n"),
       .files_after = {{"seed/updates", zt::absent()}}},
      {.name = "prospect letter written",
       .args = {tool, "write", "--to", "prospects", "--month", "2026-11"},
       .files = {{"seed/metrics.json", METRICS},
                 {"seed/config.json",
                  R"({"startup": {"name": "Zaruzur", "raise": 1500000, "stage": "pre-seed", "instrument": "SAFE"}})"}},
       .out = exact("Wrote seed/updates/2026-11-prospects.md (prospect update for November 2026).\n"
                    "Note: No founder name in seed/config.json: the sign-off says {your_name}.\n"
                    "Note: Replace {first_name} for each investor before it goes out.\n"
                    "Nothing was sent. Read it with the founder, then send it from their own Gmail after a yes.\n"),
       .files_after = {{"seed/updates/2026-11-prospects.md", exact(PROSPECT_LETTER)}}},
      {.name = "a month the file lacks",
       .args = {tool, "write", "--month", "2026-12"},
       .files = {{"seed/metrics.json", METRICS}},
       .err = exact("update.py: no 2026-12 in metrics.json (it has 2026-08, 2026-09, 2026-10, 2026-11): add it with "
                    "update.py add --month 2026-12\n"),
       .exit_code = 2},
      {.name = "no months at all",
       .args = {tool, "write"},
       .files = {{"seed/metrics.json", R"({"metrics": [{"key": "m"}]})"}},
       .err = exact("update.py: metrics.json has no months yet: update.py add --month YYYY-MM ...\n"), .exit_code = 2},
      {.name = "no subcommand", .args = {tool}, .out = contains("usage: update.py [-h] [--dir DIR]"), .exit_code = 2},
      {.name = "a company name with a line break stays on the subject line",
       .args = {tool, "write", "--stdout"},
       .files = {{"seed/metrics.json", "{\"company\": \"Zaruzur\\r\\nBcc: boss@x.example\"" + METRICS.substr(21)}},
       .out = contains("Subject: Zaruzur Bcc: boss@x.example investor update: November 2026\n\nHi everyone,\n")},
  });
}

TEST(UpdateTool, InitAddAndRefusals) {
  // One working directory serves this whole test, so each step finds the metrics file as the last
  // one left it and the steps cannot be reordered. The example that init copies lives in the other
  // directory.
  zt::TempDir work, skill;
  zt::write_file(skill.file("metrics.example.json"),
                 R"({"metrics": [{"key": "revenue", "unit": "usd"}, {"key": "users"}, {"key": "churn", "label": "Churn \u00e9", "unit": "pct"}], "months": []})");
  zt::CmdOptions base;
  // The variable points the tool to the example above instead of the one it is installed with, so
  // the expected keys are those written here.
  base.env = {{"ZOLVA_SKILL_DIR", skill.path}};
  const std::string tool = "vizi-rudorev/update";
  // The second add must merge: churn joins revenue and users to make 3 values, and the cash of the
  // first run stays. October is added after November but stored before it. Spaces, the dollar sign
  // and the thousands comma are taken off " revenue = $7,000 ", which leaves the number 7000 in
  // the file.
  zt::run_cli_cases(
      {
          {.name = "init",
           .args = {tool, "init"},
           .out = exact("Wrote seed/metrics.json (the Zaruzur example: replace the metrics and months with yours).\n"
                        "Next: each month, update.py add --month YYYY-MM --set key=value --cash N, then update.py "
                        "write.\n"),
           .files_after = {{"seed/metrics.json", contains("\"label\": \"Churn \\u00e9\"")}}},
          {.name = "init again",
           .args = {tool, "init"},
           .err = exact("update.py: seed/metrics.json already exists. Add months with update.py add, or --force to "
                        "start again from the example.\n"),
           .exit_code = 1},
          {.name = "first run of a month",
           .args = {tool, "add", "--month", "2026-11", "--set", "revenue=7875", "--set", "users=420", "--cash",
                    "412000"},
           .out = exact("Saved 2026-11 in seed/metrics.json: 2 values, cash $412,000.\nNot set yet for 2026-11: "
                        "churn.\n")},
          {.name = "second run merges",
           .args = {tool, "add", "--month", "2026-11", "--set", "churn=2.5", "--highlight", "Closed two pilots"},
           .out = exact("Saved 2026-11 in seed/metrics.json: 3 values, cash $412,000.\n")},
          {.name = "an earlier month is sorted in",
           .args = {tool, "add", "--month", "2026-10", "--set", " revenue = $7,000 "},
           .out = exact("Saved 2026-10 in seed/metrics.json: 1 value, cash not set.\nNot set yet for 2026-10: users, "
                        "churn.\n"),
           .files_after = {{"seed/metrics.json",
                            contains("\"months\": [\n    {\n      \"month\": \"2026-10\",\n      \"values\": {\n"
                                     "        \"revenue\": 7000\n      }\n    },\n    {\n      \"month\": "
                                     "\"2026-11\",\n      \"values\": {\n        \"revenue\": 7875,\n        "
                                     "\"users\": 420,\n        \"churn\": 2.5\n      },\n      \"cash\": 412000,\n"
                                     "      \"highlights\": [\n        \"Closed two pilots\"\n      ]\n    }\n  ]\n")}}},
      },
      work.path, base);

  // Taken after the successful adds. Each refusal below has to leave these exact bytes in place.
  const std::string before = zt::read_file(work.file("seed/metrics.json"));
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  // Commas are accepted as thousands marks in the right places and nowhere else, which is why
  // "412,5" fails here and "$1,250,000.50" passes further down. Keys are compared with their case,
  // so "Revenue" is unknown.
  const std::vector<Refusal> refusals = {
      {{"--month", "2026-13"}, "--month wants YYYY-MM, like 2026-11 (got '2026-13')"},
      // A line end after the month would store a second "2026-11".
      {{"--month", "2026-11\n"}, "--month wants YYYY-MM, like 2026-11 (got '2026-11\\n')"},
      {{"--month", "2026-11", "--set", "revenue"}, "--set wants key=value, like revenue=7875 (got 'revenue')"},
      {{"--month", "2026-11", "--set", "arr=5"},
       "'arr' is not one of your metrics (revenue, users, churn). Add it to metrics in seed/metrics.json first."},
      {{"--month", "2026-11", "--set", "Revenue=5"},
       "'Revenue' is not one of your metrics (revenue, users, churn). Add it to metrics in seed/metrics.json first."},
      {{"--month", "2026-11", "--set", "revenue="}, "--set revenue is not a number: ''"},
      // A decimal comma would silently be read ten times too large.
      {{"--month", "2026-11", "--cash", "412,5"}, "--cash is not a number: '412,5'"},
      // NaN and infinities are not JSON for other readers.
      {{"--month", "2026-11", "--cash", "nan"}, "--cash is not a number: 'nan'"},
      {{"--month", "2026-11", "--set", "users=Infinity"}, "--set users is not a number: 'Infinity'"},
  };
  for (const Refusal& r : refusals) {
    std::vector<std::string> args = {tool, "add"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // The message doubles as the name of the case, so a failure says which refusal went wrong.
    zt::run_cli_cases({{.name = r.err, .args = args, .out = exact(""), .err = exact("update.py: " + r.err + "\n"),
                        .exit_code = 2, .files_after = {{"seed/metrics.json", exact(before)}}}},
                      work.path, base);
  }
  // This add succeeds and puts December into the file, so it has to come after the loop that
  // compares the file with its earlier bytes.
  zt::run_cli_cases({{.name = "thousands commas still read",
                      .args = {tool, "add", "--month", "2026-12", "--cash", "$1,250,000.50"},
                      .out = contains("cash $1,250,000.50.")}},
                    work.path, base);

  // The faults are reported together, metrics first and then months in file order, so the founder
  // can mend the file in one go. One entry may give several lines: "arr" is both unknown and not a
  // number. An absent cash is allowed, as in the second month, but an empty string is not. The
  // month with a line end counts as malformed and not as a third 2026-11.
  zt::run_cli_cases({{.name = "a file that needs fixing",
                      .args = {tool, "write"},
                      .files = {{"seed/metrics.json",
                                 R"({"metrics": [{"key": "mrr", "unit": "USD"}, {"key": ""}], "months": [
                                   {"month": "2026-11", "values": {"arr": "abc"}, "cash": ""},
                                   {"month": "2026-11"}, {"month": "2026-11\n"}, {"month": "2026-12", "cash": NaN}]})"}},
                      .err = exact("update.py: metrics.json needs fixing:\n"
                                   "  - metrics[0].unit is usd, count or pct (got 'USD')\n"
                                   "  - metrics[1] needs a key\n"
                                   "  - 2026-11: 'arr' is not one of the metrics (mrr)\n"
                                   "  - 2026-11 arr is not a number: 'abc'\n"
                                   "  - 2026-11 cash is not a number: ''\n"
                                   "  - months has 2026-11 twice\n"
                                   "  - months[2].month wants YYYY-MM, like 2026-11 (got '2026-11\\n')\n"
                                   "  - 2026-12 cash is not a number: nan\n"),
                      .exit_code = 2}});
}

}  // namespace
