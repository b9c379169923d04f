// The market sizer: the number, share and source rules and the number texts
// as functions; a sizing story through the real binary (top-down, bottom-up,
// som, cite, show, check) with the order rule refusing a bad save.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/market/market.h"

namespace {

using namespace vevazizov::seed_market;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Runs f and folds the outcome into one string: a MarketError becomes its code, a space and its
// message, as in "2 --x must be above 0", so one comparison checks both. Other exception types are
// not caught here and fail the test.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const MarketError& e) {
    return std::to_string(e.code) + " " + e.what();
  }
  // Reached when f returned normally. The expected refusals start with a digit, so this word
  // cannot match one by accident.
  return "accepted";
}

// Code 2 goes with numbers and shares that do not parse or are out of range, code 1 with sources
// that are not good enough. The flag name passed in comes back in the message.
TEST(MarketInputs, NumbersSharesAndSources) {
  // Input on the left, fmt_num of the parsed value on the right. K works in either case, MM equals
  // M and bn equals b; a leading $ and outer spaces are dropped, and one plain space may stand
  // before the suffix. The escaped bytes are a single non-ASCII digit that has to count as 3.
  const std::vector<std::pair<const char*, const char*>> numbers = {
      {"71M", "71,000,000"}, {"400K", "400,000"}, {"2,400", "2,400"}, {"$2.5bn", "2,500,000,000"},
      {" 3 MM ", "3,000,000"}, {"1.5b", "1,500,000,000"}, {"5 k", "5,000"}, {"\xd9\xa3k", "3,000"},
  };
  for (const auto& [in, out] : numbers) EXPECT_EQ(fmt_num(num(in, "--x")), out) << in;
  // Zero parses, so it gets the range message and not the "is not a number" one. "0k" shows that a
  // suffix does not get it past the bound.
  for (const char* zero : {"0", "0.0", "0k"}) EXPECT_EQ(refusal([&] { num(zero, "--x"); }), "2 --x must be above 0");
  // "1,5" is refused: a decimal comma would silently make the number ten times larger.
  for (const char* bad : {"-5", "1e6", ".5", "5.", "5 million", "5%", "5\tk", "1,5", "12,34,567"})
    EXPECT_EQ(refusal([&] { num(bad, "--x"); }),
              "2 --x is not a number like 71M, 400K or 2400: " + vove::repr(vove::Val(bad)))
        << bad;
  // With a % sign the number is a percent as written. Without one, a value up to 1 is a fraction
  // and a larger one a percent: "0.1" gives 10%, "1" gives 100%, "1.5" gives 1.5%. Exponents pass
  // here, unlike in num, which refuses "1e6".
  const std::vector<std::pair<const char*, const char*>> shares = {
      {"10%", "10%"}, {"10", "10%"}, {"0.1", "10%"}, {" 10 % ", "10%"}, {"1", "100%"},
      {"100%", "100%"}, {"1.5", "1.5%"}, {"0.5%", "0.5%"}, {"1e1%", "10%"},
  };
  // share returns a fraction and pct_text multiplies by 100, so the pair has to agree on that
  // scale: "10%" becomes 0.1 and prints as 10% again.
  for (const auto& [in, out] : shares) EXPECT_EQ(pct_text(share(in, "--share")), out) << in;
  // These parse but miss the range, which leaves out 0 and includes 100%. Infinity counts as a
  // number that is too large.
  for (const char* bad : {"150%", "0", "-5%", "inf"})
    EXPECT_EQ(refusal([&] { share(bad, "--share"); }),
              std::string("2 --share must be above 0% and at most 100%, not '") + bad + "'");
  // These get the format message. NaN belongs here and not with the range errors, and a decimal
  // comma is refused as it is in num.
  for (const char* bad : {"", "%", "abc", "nan", "5,5%"})
    EXPECT_EQ(refusal([&] { share(bad, "--share"); }),
              std::string("2 --share wants a percent like 10% or a fraction like 0.1, not '") + bad + "'");
  // An exact half goes up: 2.5 gives 3, where rounding half to even would give 2.
  EXPECT_EQ(whole(vove::Decimal::parse("2.5")).str(), "3");
  EXPECT_EQ(whole(vove::Decimal::parse("0.4999")).str(), "0");

  const std::string vague_msg = " needs a real source: a URL, a named publication, or \"assumption: <why>\" (got ";
  EXPECT_EQ(refusal([] { source_kind(vove::Val(""), "--s"); }), "1 --s" + vague_msg + "'')");
  // Case, outer spaces and a final dot do not help a vague source through. The message quotes the
  // value exactly as typed, spaces and dot included. "Assumption" with no reason after it falls in
  // this group too.
  for (const char* v : {"TBD.", " Google ", "The Internet", "Zolva AI", "me", "Assumption"})
    EXPECT_EQ(refusal([&] { source_kind(vove::Val(v), "--s"); }), "1 --s" + vague_msg + "'" + v + "')") << v;
  // A dash works as the separator as well as a colon, so this text is taken as an assumption and
  // then refused for its reason. Two words are too few; the three in "dog homes pay" below are
  // enough.
  EXPECT_EQ(refusal([] { source_kind(vove::Val("Assumption - two words"), "--s"); }),
            "1 --s: an assumption needs its reason in a few words, like \"assumption: 1 in 10 dog homes pays for "
            "walks\"");
  EXPECT_EQ(refusal([] { source_kind(vove::Val("Survey"), "--s"); }),
            "1 --s: 'Survey' is too vague; name the publication or paste the URL");
  EXPECT_EQ(source_kind(vove::Val("assumption: dog homes pay"), "--s").second, "assumption");
  // The URL need not come first: text in front of it still gives the kind "url".
  EXPECT_EQ(source_kind(vove::Val("x https://a.example"), "--s").second, "url");
  // The pair is the cleaned text, then its kind. Outer spaces go and inner runs shrink to one
  // space.
  EXPECT_EQ(source_kind(vove::Val("  Pet   industry survey 2024 "), "--s"),
            (std::pair<std::string, std::string>{"Pet industry survey 2024", "publication"}));
}

TEST(MarketInputs, NumberTexts) {
  // Trailing zeros are dropped and thousands grouped. 0.0001 stays in plain form, while 0.00001
  // turns into exponent form. The last digit of 2.0000000000000001 is lost, as it would be in a
  // double, where neighbouring values near 2 lie about 4.4e-16 apart.
  const std::vector<std::pair<const char*, const char*>> nums = {
      {"1E+3", "1,000"}, {"2.50", "2.5"}, {"12345.678", "12,345.678"}, {"-1234.5", "-1,234.5"},
      {"0.0001", "0.0001"}, {"0.00001", "1e-05"}, {"2.0000000000000001", "2"},
  };
  for (const auto& [in, out] : nums) EXPECT_EQ(fmt_num(vove::Decimal::parse(in)), out) << in;
  // No limit applies here: 1.5 prints as 150% and negatives pass, because the range rule belongs
  // to share. Digits are kept, not rounded, as 12.34567% shows.
  const std::vector<std::pair<const char*, const char*>> pcts = {
      {"0.125", "12.5%"}, {"0.1234567", "12.34567%"}, {"0.00001", "0.001%"}, {"1.5", "150%"}, {"-0.05", "-5%"}};
  for (const auto& [in, out] : pcts) EXPECT_EQ(pct_text(vove::Decimal::parse(in)), out) << in;
  struct Big {
    long long amount;
    const char *cur, *text;
  };
  // big keeps at most two decimals and drops trailing zeros. 1,125,000 is 1.125M, a tie that lands
  // on 1.12. 999,995 is scaled to 999.995K before rounding, so it reads $1000K and does not move
  // up to M. Amounts under 1,000 and negative ones get no suffix, and "usd" in lower case is not
  // turned into $.
  const std::vector<Big> bigs = {
      {45600000, "USD", "$45.6M"},  {2000000000, "USD", "$2B"},    {3210000000000, "EUR", "EUR 3.21T"},
      {1000, "EUR", "EUR 1K"},      {1234, "USD", "$1.23K"},      {1125000, "USD", "$1.12M"},
      {999995, "USD", "$1000K"},    {999, "USD", "$999"},         {-5000000, "USD", "$-5,000,000"},
      {1000, "usd", "usd 1K"},
  };
  for (const Big& b : bigs) EXPECT_EQ(big(vove::BigInt(b.amount), b.cur), b.text) << b.amount;
  EXPECT_EQ(money_text(vove::BigInt(1234567LL), "EUR"), "EUR 1,234,567");
  struct Shown {
    vove::Val value, unit;
    const char *cur, *text;
  };
  // A unit that starts with the word USD turns into $ when the currency is USD too, and the rest
  // of the unit follows the number. "USDT" does not count as that word. With EUR as currency the
  // unit stays as text, % sticks to the number, and a unit of 0 is left out.
  const std::vector<Shown> shown = {
      {vove::Val(49.5), vove::Val("USD per month"), "USD", "$49.5 per month"},
      {vove::Val(1200000), vove::Val("USD"), "EUR", "1,200,000 USD"},
      {vove::Val(10), vove::Val("USDT"), "USD", "10 USDT"},
      {vove::Val(0.3), vove::Val("%"), "USD", "0.3%"},
      {vove::Val(12000), vove::Val("clinics"), "USD", "12,000 clinics"},
      {vove::Val(5), vove::Val(0), "USD", "5"},
  };
  for (const Shown& s : shown)
    EXPECT_EQ(show_value(vove::obj({{"value", s.value}, {"unit", s.unit}}), s.cur), s.text) << s.text;
}

// The cases share one folder and run in order, each seeing what earlier ones saved. The som
// refusal needs a saved TAM without a SAM, and show needs the saved TAM, SAM, SOM and fact, so
// moving a case changes what later ones should print.
TEST(MarketTool, SizingStory) {
  zt::TempDir work;
  const std::string tool = "zave-direve/market";
  // The sums: TAM 71,000,000 x 10% x $120 = $852M, SAM 20,000 x 52 x $25 = $26M, SOM 25% of that =
  // $6.5M. The refused SAM is 2bn x 52 x $25 = $2.6T; the SOM follows it to $650B, hence two
  // refusal lines. The show case after it still prints $26M, which proves that the file was left
  // alone.
  zt::run_cli_cases(
      {
          {.name = "no market yet", .args = {tool, "show"},
           .out = exact("No seed/market.json yet. Start with market.py top-down ... --write\n"), .exit_code = 1},
          {.name = "no subcommand", .args = {tool}, .out = contains("usage: market.py [-h]"), .exit_code = 2},
          {.name = "top-down without --write",
           .args = {tool, "top-down", "--population", "71M", "--population-source", "Census bureau 2024", "--share",
                    "10%", "--share-source", "Pet survey 2024", "--spend", "120", "--spend-source",
                    "assumption: one walk a week"},
           .out = exact("TAM (top-down): $852M a year\n  71,000,000 people x 10% x $120 = $852,000,000\n"
                        "  - people = 71,000,000: Census bureau 2024\n"
                        "  - share of people that would buy = 10%: Pet survey 2024\n"
                        "  - spend a year each = $120 a year: assumption: one walk a week\n"
                        "Assumptions in it (say so when you quote it): spend a year each.\n"
                        "Not saved: add --write.\n"
                        "Estimates from your inputs, not a forecast. Not investment advice.\n"),
           .files_after = {{"seed/market.json", zt::absent()}}},
          {.name = "a vague source is refused after the numbers",
           .args = {tool, "top-down", "--population", "71M", "--population-source", "google", "--share", "10%",
                    "--share-source", "Pet survey 2024", "--spend", "120", "--spend-source", "x y"},
           .err = exact("market.py: --population-source needs a real source: a URL, a named publication, or "
                        "\"assumption: <why>\" (got 'google')\n"),
           .exit_code = 1},
          {.name = "top-down saved",
           .args = {tool, "top-down", "--population", "71M", "--population-source", "Census bureau 2024", "--share",
                    "10%", "--share-source", "Pet survey 2024", "--spend", "120", "--spend-source",
                    "assumption: one walk a week", "--write", "--today", "2026-01-05"},
           .out = contains("Wrote seed/market.json.\n"),
           .files_after = {{"seed/market.json",
                            contains("{\n  \"created_by\": \"zave-direve\",\n  \"generated\": \"2026-01-05\",\n"
                                     "  \"method\": \"top-down TAM\",\n  \"tam\": 852000000,\n")}}},
          {.name = "som needs a SAM", .args = {tool, "som", "--share", "5%", "--years", "3", "--reason", "a b c d e f"},
           .err = exact("market.py: SOM is a share of SAM: size SAM first (market.py bottom-up --write)\n"),
           .exit_code = 1},
          {.name = "bottom-up SAM",
           .args = {tool, "bottom-up", "--customers", "20000", "--customers-source", "Pet census 2023", "--frequency",
                    "52", "--frequency-source", "assumption: one walk a week", "--price", "25", "--price-source",
                    "https://example.com/prices", "--unit", "walk", "--write"},
           .out = contains("SAM (bottom-up): $26M a year\n  20,000 customers you can reach x 52 walks a year x $25 = "
                           "$26,000,000\n")},
          {.name = "a short reason", .args = {tool, "som", "--share", "5%", "--years", "3", "--reason", "a b c d e"},
           .err = contains("--reason needs a real sentence"), .exit_code = 1},
          {.name = "years out of range", .args = {tool, "som", "--share", "5%", "--years", "11", "--reason", "x"},
           .err = exact("market.py: --years is 1 to 10\n"), .exit_code = 2},
          {.name = "som",
           .args = {tool, "som", "--share", "25%", "--years", "3", "--reason",
                    "Vets   refer owners who already pay for walks", "--write"},
           .out = contains("SOM: $6.5M a year within 3 years (25% of SAM $26M)\n  25% of SAM $26,000,000 = "
                           "$6,500,000\n  Why: Vets refer owners who already pay for walks\nNote: 25% of the SAM in 3 "
                           "years is a lot: be ready to defend it with a plan, customer by customer\n")},
          {.name = "a fact", .args = {tool, "cite", "--name", " Pet spending ", "--value", "136.8bn", "--source",
                                      "Pet census 2023", "--write"},
           .out = contains("Fact: Pet spending = $136.8B\n  Pet census 2023\n")},
          {.name = "a SAM above the TAM is refused and nothing is saved",
           .args = {tool, "bottom-up", "--customers", "2bn", "--customers-source", "Pet census 2023", "--frequency",
                    "52", "--frequency-source", "Pet census 2023", "--price", "25", "--price-source",
                    "Pet census 2023", "--write"},
           .err = exact("Refused: SAM $2.6T is bigger than TAM $852M: the market you can serve cannot beat the whole "
                        "market\nRefused: SOM $650B is bigger than TAM $852M\nNot saved. Fix the inputs: SOM <= SAM "
                        "<= TAM.\n"),
           .exit_code = 1},
          {.name = "show",
           .args = {tool, "show"},
           .out = exact("Market size (USD a year), top-down TAM, bottom-up SAM, SOM 25% of SAM in 3 years\n"
                        "  TAM  $852M      71,000,000 people x 10% x $120 = $852,000,000\n"
                        "  SAM  $26M       20,000 customers you can reach x 52 walks a year x $25 = $26,000,000\n"
                        "  SOM  $6.5M      25% of SAM $26,000,000 = $6,500,000\n"
                        "  Why the SOM: Vets refer owners who already pay for walks\n"
                        "  Fact: Pet spending = $136.8B (Pet census 2023)\n"
                        "  Assumption (TAM): spend a year each = $120 a year. assumption: one walk a week\n"
                        "  Assumption (SAM): walks a year per customer = 52 per year. assumption: one walk a week\n"
                        "Estimates from your inputs, not a forecast. Not investment advice.\n")},
          {.name = "check", .args = {tool, "check", "--json"},
           .out = exact("{\n  \"ok\": true,\n  \"problems\": []\n}\n")},
          {.name = "a bad day", .args = {tool, "cite", "--name", "x", "--value", "5", "--source", "Pet census",
                                         "--today", "2023-02-29"},
           .err = exact("market.py: --today wants YYYY-MM-DD, not '2023-02-29'\n"), .exit_code = 2},
      },
      work.path);
}

}  // namespace
