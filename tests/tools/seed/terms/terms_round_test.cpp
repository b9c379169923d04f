// The term sheet reader's amounts, SAFEs, round solver, table and report as
// functions, and the safe and round commands through the real binary.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace {

using namespace vevazizov::seed_terms;
using vove::BigInt;
using vove::Fraction;
using zt::contains;
using zt::exact;

// The one-argument form is a whole number over 1, so amounts in dollars and ratios like Q(1, 10)
// for 10% go through the same helper.
Fraction Q(long long n, long long d = 1) { return Fraction(BigInt(n), BigInt(d)); }
// Shows numerator and denominator as stored, so an expected value checks the exact fraction in
// lowest terms: 20% has to come out as 1/5, and a whole amount ends in "/1".
std::string text(const Fraction& f) { return f.num.str() + "/" + f.den.str(); }
// Turns a refusal into text that can be compared in one line. Only the two error types below are
// caught; anything else thrown leaves this function and fails the test by itself.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const TermsError& e) {
    return e.what();
  } catch (const vove::PyErr& e) {
    // The type goes in front so that an error in the Python style, such as AttributeError, can't
    // pass for one of the reader's own messages, which come back bare.
    return e.type + ": " + e.what();
  }
  // Nothing was thrown. The empty text differs from each message expected in these tests, so a
  // call that wrongly succeeds fails its comparison.
  return "";
}

TEST(TermsAmounts, Readers) {
  // Outer spaces, a dollar sign, commas between groups of three, either case of the suffix and a
  // space before it all lead to the same exact amount.
  for (const char* s : {" $1,500,000 ", "1.5m", "1.5 M", "1500k", "$1.5M"})
    EXPECT_EQ(text(parse_money(vove::Val(s), "x")), "1500000/1") << s;
  EXPECT_EQ(text(parse_money(vove::Val("2.5B"), "x")), "2500000000/1");
  EXPECT_EQ(text(parse_money(vove::loads("1500000.0"), "x")), "1500000/1");
  // A whole JSON number is taken at this size, while the same value as the float 1e16 is refused
  // in the table below, where it is shown as 1e+16.
  EXPECT_EQ(text(parse_money(vove::loads("10000000000000000"), "x")), "10000000000000000/1");
  const std::vector<std::pair<vove::Val, std::string>> bad_money = {
      // A decimal comma or a misplaced one is refused, never read as ten times the amount.
      {vove::Val("1,5m"), "--pre wants an amount like 500k, 1.5m or 1500000, got '1,5m'"},
      {vove::Val("15,00,000"), "--pre wants an amount like 500k, 1.5m or 1500000, got '15,00,000'"},
      {vove::Val("-5"), "--pre wants an amount like 500k, 1.5m or 1500000, got '-5'"},
      {vove::Val("1e6"), "--pre wants an amount like 500k, 1.5m or 1500000, got '1e6'"},
      {vove::Val(".5m"), "--pre wants an amount like 500k, 1.5m or 1500000, got '.5m'"},
      {vove::Val(true), "--pre wants an amount like 500k, 1.5m or 1500000, got True"},
      {vove::loads("1e16"), "--pre wants an amount like 500k, 1.5m or 1500000, got 1e+16"},
      {vove::Val("0k"), "--pre must be more than zero"},
      {vove::Val("0.0"), "--pre must be more than zero"},
  };
  // The message repeats the input the way Python prints it: text in quotes, True and 1e+16
  // without. Zero has the right form, so it gets a message of its own.
  for (const auto& [v, message] : bad_money) EXPECT_EQ(failure([&] { parse_money(v, "--pre"); }), message);
  // The highest share parse_pct accepts, passed as a fraction. The limit itself is allowed: 50
  // gives 1/2, and 50.01 is refused with the limit written as 50%.
  const Fraction half = Q(1, 2);
  for (const char* s : {"20", "20%", " 20% "}) EXPECT_EQ(text(parse_pct(vove::Val(s), "p", half)), "1/5");
  EXPECT_EQ(text(parse_pct(vove::Val("0.2%"), "p", half)), "1/500");
  EXPECT_EQ(text(parse_pct(vove::Val("50"), "p", half)), "1/2");
  EXPECT_EQ(failure([&] { parse_pct(vove::Val("20 %"), "--pool", half); }),
            "--pool wants a percentage like 20 or 20%, got '20 %'");
  // A bare 0.2 could mean 20% or 0.2%, so it is refused with a hint. With the sign it is clear,
  // and "0.2%" above reads as 1/500.
  EXPECT_EQ(failure([&] { parse_pct(vove::Val("0.2"), "--pool", half); }), "--pool: write 20 for 20% (got 0.2)");
  EXPECT_EQ(failure([&] { parse_pct(vove::Val("50.01"), "--pool", half); }), "--pool must be between 0 and 50%");
  for (const char* s : {"10,000,000", "10_000_000", "10000000"})
    EXPECT_EQ(parse_shares(vove::Val(s), "s").str(), "10000000");
  // The reader itself accepts zero. The round command is what refuses --shares 0, as the last case
  // of this file checks.
  EXPECT_EQ(parse_shares(vove::Val("0"), "s").str(), "0");
  // Share counts are read as whole-number text, so even 10000000.0, whole in value, is refused for
  // its decimal point.
  for (const char* s : {"1e7", "10000000.0", "-5", "1,000.5"})
    EXPECT_EQ(failure([&] { parse_shares(vove::Val(s), "--shares"); }),
              std::string("--shares wants a whole number of shares, got '") + s + "'");
}

TEST(TermsAmounts, Writers) {
  const std::vector<std::pair<Fraction, std::string>> m = {{Q(1500000), "$1,500,000"}, {Q(5, 2), "$2.50"},
                                                           {Q(1, 3), "$0.33"},         {Q(2999, 1000), "$3.00"},
                                                           {Q(-1234), "$-1,234"},      {Q(1, 200), "$0.01"},
                                                           {Q(1, 8), "$0.12"}};
  // Whole amounts have no cents, others have two digits, even when they round to a whole: 2.999
  // gives $3.00. The two half cents go different ways, 0.005 up to $0.01 and 0.125 down to $0.12.
  // That fits rounding the nearest double, where 0.005 lies just above the half and 0.125 is an
  // exact tie that goes to the even digit; rounding the fraction half up or half to even would
  // change one of them.
  for (const auto& [x, t] : m) EXPECT_EQ(money(x), t);
  EXPECT_EQ(pct(Q(1, 8)), "12.50%");
  EXPECT_EQ(pct(Q(1, 3)), "33.33%");
  EXPECT_EQ(pct(Q(1)), "100.00%");
  // The unit is chosen after rounding: never "$1000K".
  const std::vector<std::pair<Fraction, std::string>> s = {
      {Q(1500000), "$1.5M"}, {Q(2000000), "$2M"},   {Q(12345), "$12.35K"},   {Q(250000000), "$250M"},
      {Q(999999999, 1000), "$1M"}, {Q(750), "$750"}, {Q(1000), "$1K"},   {Q(99999, 100), "$999.99"},
      {Q(999999999999, 1000), "$1B"}};
  // At most two decimals are kept and trailing zeros dropped, so 2,000,000 is $2M. 999,999.999
  // would round to 1000K and moves up to $1M; 999.99 stays below the first unit and keeps its
  // cents.
  for (const auto& [x, t] : s) EXPECT_EQ(short_m(x), t);
}

TEST(TermsSafes, ParsingAndOwnership) {
  // Each part is trimmed on its own, while the space inside the name stays. The discount is
  // written as a percentage and held as a fraction, 20 as 1/5.
  Safe s = parse_safe("Seed Fund = 250k @ 8m : 20");
  EXPECT_EQ(*s.name, "Seed Fund");
  EXPECT_EQ(text(s.investment), "250000/1");
  EXPECT_EQ(text(*s.cap), "8000000/1");
  EXPECT_EQ(text(s.discount), "1/5");
  // An empty cap after "@" counts as no cap, but an empty discount after ":" is refused, as
  // "500k@10m:" shows below.
  for (const char* t : {"100k", "100k@"}) EXPECT_FALSE(parse_safe(t).cap.has_value());
  EXPECT_EQ(text(parse_safe("100k@:15").discount), "3/20");
  const std::string form = "a SAFE looks like [name=]investment[@cap][:discount], e.g. 500k@10m or 250k@8m:20, got ";
  EXPECT_EQ(failure([] { parse_safe("500k@10m:"); }), form + "'500k@10m:'");
  EXPECT_EQ(failure([] { parse_safe(""); }), form + "''");
  // An equals sign with no name before it isn't split off: it stays in the investment, and the
  // amount reader refuses it there.
  EXPECT_EQ(failure([] { parse_safe("=500k@10m"); }),
            "SAFE investment wants an amount like 500k, 1.5m or 1500000, got '=500k'");
  EXPECT_EQ(failure([] { parse_safe("1m@1m"); }),
            "a $1,000,000 cap with a $1,000,000 investment would hand over the whole company: the post-money cap must "
            "be bigger than the investment");
  EXPECT_EQ(failure([] { parse_safe("500k@10m:51"); }), "SAFE discount must be between 0 and 50%");
  // make_safe takes loose values, such as those of a cap table's JSON, so a name may be no text at
  // all. It then fails with Python's AttributeError, not a TermsError.
  EXPECT_EQ(failure([] { make_safe(vove::Val(7LL), vove::Val("1"), vove::Val(), vove::Val()); }),
            "AttributeError: 'int' object has no attribute 'strip'");
  EXPECT_FALSE(make_safe(vove::Val("  "), vove::Val("1"), vove::Val(), vove::Val()).name.has_value());
  // With a post-money cap a SAFE owns investment / cap: 500k / 10m and 250k / 5m are 1/20 each,
  // 1/10 together. The total must stay below the whole, so 60% and 40% are refused.
  auto [owns, total] = safe_ownership({parse_safe("500k@10m"), parse_safe("250k@5m")});
  EXPECT_EQ(text(owns[1]), "1/20");
  EXPECT_EQ(text(total), "1/10");
  EXPECT_EQ(failure([] { safe_ownership({parse_safe("600k@1m"), parse_safe("400k@1m")}); }),
            "these SAFEs would own 100.00% of the company: that leaves nothing for you");
}

TEST(TermsRound, WorkedExamples) {
  const BigInt fd(10000000LL), none(0LL);
  // The post-money is $10m and the 10% pool takes $1m of it out of the $8m pre-money. The
  // remaining $7m over 10,000,000 shares gives a price of 7/10, and the pool is $1m / 0.7 =
  // 10000000/7 shares.
  Res r = solve_round(fd, none, {}, Q(8000000), Q(2000000), Q(1, 10));
  EXPECT_EQ(text(r.price), "7/10");
  EXPECT_EQ(text(r.pre_shares), "80000000/7");
  EXPECT_EQ(text(r.pool_after), "10000000/7");
  // A owns 10% of the shares before pool and new money, worth $7m, so $700,000. B's $250,000 at a
  // 20% discount is worth $312,500. That leaves $5,987,500 for 10,000,000 shares, a price of
  // 479/800. A converts at its cap over safe_base, 479/1120, which is below the round price.
  r = solve_round(fd, none, {parse_safe("A=500k@5m"), parse_safe("B=250k:20")}, Q(8000000), Q(2000000), Q(1, 10));
  EXPECT_EQ(text(r.price), "479/800");
  EXPECT_EQ(text(r.safe_base), "5600000000/479");
  EXPECT_EQ(text(r.convs[0].price), "479/1120");
  EXPECT_EQ(r.convs[0].converts_at, "cap");
  EXPECT_EQ(text(r.convs[1].shares), "250000000/479");
  EXPECT_EQ(r.convs[1].converts_at, "discount");
  // The lower price wins. The discount gives 0.8 * 23/40 = 0.46, the cap 23/14, about 1.64, so the
  // discount is used; cap_price is filled in all the same.
  r = solve_round(fd, none, {parse_safe("1m@20m:20")}, Q(8000000), Q(2000000), Q(1, 10));
  EXPECT_EQ(text(r.price), "23/40");
  EXPECT_EQ(text(*r.convs[0].cap_price), "23/14");
  EXPECT_EQ(r.convs[0].converts_at, "discount");
  // The unissued pool is part of the 12,000,000 shares. 10% after the round would need only
  // 1,500,000 of 15,000,000, so the 3,000,000 already there stay and no shares are added or taken
  // away.
  r = solve_round(BigInt(12000000LL), BigInt(3000000LL), {}, Q(8000000), Q(2000000), Q(1, 10));
  EXPECT_EQ(text(r.pre_shares), "12000000/1");
  EXPECT_EQ(text(r.pool_after), "3000000/1");
  EXPECT_EQ(solve_round(fd, none, {parse_safe("100k")}, Q(8000000), Q(2000000), Q(0)).convs[0].converts_at,
            "round price");
  EXPECT_EQ(failure([&] { solve_round(fd, none, {parse_safe("600k@1m"), parse_safe("500k@1m")}, Q(1), Q(1), Q(0)); }),
            "the SAFEs' caps add up to 110.00% of the company");
  // Half of the $2m post-money is $1m, the whole pre-money, so the price would be zero.
  EXPECT_EQ(failure([&] { solve_round(fd, none, {}, Q(1000000), Q(1000000), Q(1, 2)); }),
            "a 50.00% pool and these SAFEs leave nothing for the existing holders");

  std::vector<Holder> holders = {{"Founders and existing holders", vove::Val(10000000LL), fd}};
  r = solve_round(fd, none, {}, Q(8000000), Q(2000000), Q(1, 10));
  std::string report;
  // Share counts are cut down, not rounded: 2,857,142.86 new shares print as 2,857,142. The Total
  // row adds up the cut rows, which gives 14,285,713 although the exact sum is 14,285,714.28.
  for (const std::string& l : round_lines(holders, none, Q(8000000), Q(2000000), Q(1, 10), r)) report += l + "\n";
  EXPECT_EQ(report,
            "Priced round: $2,000,000 of new money at $8,000,000 pre-money ($10,000,000 post-money)\n"
            "  Price per share  $0.7000  ($8,000,000 / 11,428,571 fully diluted pre-money shares)\n"
            "  New shares       2,857,142 for the new investors (20.00% of the company after)\n"
            "  Option pool      1,428,571 new shares, so the unissued pool is 10.00% after the round\n"
            "\n"
            "                                         before                    after         \n"
            "  Founders and existing holders      10,000,000  100.00%      10,000,000   70.00%\n"
            "  Option pool (unissued)                      0    0.00%       1,428,571   10.00%\n"
            "  New investors                               -        -       2,857,142   20.00%\n"
            "  Total                              10,000,000  100.00%      14,285,713  100.00%\n"
            "\n"
            "The option-pool shuffle: the new pool is counted in the pre-money, so its 1,428,571 shares ($1,000,000 at "
            "the round price) come out of the existing holders' side, not the new investors'. Effective pre-money: "
            "$8,000,000 - $1,000,000 = $7,000,000.\n"
            "Ask for the pool to be sized to a real 18-month hiring plan, not a round number.\n"
            "Existing holders go from 100.00% to 70.00% (diluted by 30.00% of what they had).\n");
  // Without rows the total is zero shares, and the Total row still shows 100.00% instead of
  // dividing by zero.
  std::vector<std::string> empty = render_table({});
  EXPECT_EQ(empty[1], "  Total               0  100.00%               0  100.00%");
}

// Fifty-nine SAFEs, half of them pulled toward their discount: the solver
// keeps each set of modes it has seen, so even this many SAFEs end in a few
// passes and never walk the 2^59 bound.
TEST(TermsRound, FiftyNineSafesSettle) {
  std::vector<Safe> safes;
  // At the settled price of 0.612 both caps lie above the round price. Even entries have no
  // discount and pay the round price; odd ones pay half of it.
  for (int i = 0; i < 59; ++i) safes.push_back(parse_safe(i % 2 ? "10k@9m:50" : "10k@30m"));
  Res r = solve_round(BigInt(10000000LL), BigInt(0LL), safes, Q(8000000), Q(2000000), Q(1, 10));
  ASSERT_EQ(r.convs.size(), 59u);
  EXPECT_EQ(r.convs[0].converts_at, "round price");
  EXPECT_EQ(r.convs[1].converts_at, "discount");
  // Compared as exact fractions, with no tolerance: price times all shares after the round must
  // give back the post-money.
  EXPECT_EQ(vove::cmp(r.price * r.post_shares, r.post_money), 0);
}

TEST(TermsTool, SafeAndRound) {
  const std::string tool = "seed-terms/terms";
  // Holders, pool and SAFE in one file, for the case that checks that a SAFE listed there converts
  // along with the one given on the command line.
  const std::string cap_table =
      R"({"holders": [{"name": "Ann", "shares": 6000000}, {"name": "Bo", "shares": 4000000}], "pool_unissued": 1000000,
          "safes": [{"name": "Early", "investment": "200k", "cap": "4m"}]})";
  // Without --write the seed folder must not appear. In the two-SAFE case the accented name is
  // padded by code points, not bytes, and escaped in the JSON. The worked round repeats the A and
  // B example above: its JSON holds the cut exact total, 16,701,461, while the table adds up cut
  // rows and shows 16,701,460. A command line with a required option missing exits with 2; the
  // other refusals here exit with 1.
  zt::run_cli_cases({
      {.name = "no command", .args = {tool}, .out = contains("usage: terms [-h]"), .exit_code = 1},
      {.name = "safe without investment", .args = {tool, "safe"}, .err = contains("required: --investment"),
       .exit_code = 2},
      {.name = "one capped SAFE",
       .args = {tool, "safe", "--investment", "500k", "--cap", "10m"},
       .out = exact("Post-money SAFE: $500,000 at a $10,000,000 post-money cap\n"
                    "  At the cap: $500,000 / $10,000,000 = 5.00% of the company when it converts, before the next "
                    "round's new money and any new option pool dilute everyone.\n"
                    "Existing holders keep 95.00% of the company (from 100.00%) once it converts.\n"
                    "With post-money caps each SAFE's percentage is fixed, so every SAFE you add dilutes you, not the "
                    "other SAFE holders.\n"
                    "Not legal advice and not investment advice: a startup lawyer should read the documents before you "
                    "sign. The numbers are only as good as the inputs.\n"),
       .files_after = {{"seed", zt::absent()}}},
      {.name = "two SAFEs written",
       .args = {tool, "safe", "--investment", "500k", "--cap", "10m", "--other", "Ange\xCC\x81l=250k@8m:20", "--write"},
       .out = contains("  This SAFE      $500,000 at $10M = 5.00%\n  Ange\xCC\x81l         $250,000 at $8M = 3.12%\n"
                       "Existing holders keep 91.88% of the company (from 100.00%) once they convert.\n"),
       .files_after = {{"seed/terms/safe.json",
                        contains("\"name\": \"Ange\\u0301l\",\n      \"investment\": 250000.0,\n      \"cap\": "
                                 "8000000.0,\n      \"discount\": 0.2,\n      \"ownership_at_cap\": 0.03125\n    }\n  ],\n"
                                 "  \"note\": \"Not legal advice")}}},
      {.name = "no cap needs a round",
       .args = {tool, "safe", "--investment", "500k", "--round-pre", "8m"},
       .err = exact("terms: a priced round needs both --round-pre and --round-raise\n"), .exit_code = 1},
      {.name = "the cap table's SAFEs convert in the safe command's round",
       .args = {tool, "safe", "--investment", "500k", "--cap", "10m", "--round-pre", "8m", "--round-raise", "2m",
                "--cap-table", "cap.json"},
       .files = {{"cap.json", cap_table}},
       .out = contains("  Early, $200,000: cap "),
       .files_after = {{"seed", zt::absent()}}},
      {.name = "the worked round",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--pool", "10", "--safe", "A=500k@5m", "--safe",
                "B=250k:20", "--write"},
       .out = contains("  Total                              10,000,000  100.00%      16,701,460  100.00%\n"),
       .files_after = {{"seed/terms/round.json", contains("\"fd_post_money_shares\": 16701461,")},
                       {"seed/terms/round.json", contains("\"price\": 0.427679,\n      \"shares\": 1169102,\n"
                                                          "      \"ownership_after\": 0.07\n")}}},
      {.name = "a negative unissued pool is refused",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--cap-table", "cap.json"},
       .files = {{"cap.json", R"({"holders": [{"name": "Ann", "shares": 100}], "pool_unissued": "-500000"})"}},
       .err = exact("terms: cap.json: pool_unissued must be whole shares, zero or more\n"), .exit_code = 1},
      {.name = "no holders",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--cap-table", "cap.json"},
       .files = {{"cap.json", R"({"holders": []})"}},
       .err = exact("terms: cap.json has no holders\n"), .exit_code = 1},
      {.name = "a holder with float shares",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--cap-table", "cap.json"},
       .files = {{"cap.json", R"({"holders": [{"name": "Ann", "shares": 10.0}]})"}},
       .err = exact("terms: cap.json: every holder needs a name and whole shares\n"), .exit_code = 1},
      {.name = "a list as cap table",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--cap-table", "cap.json"},
       .files = {{"cap.json", "[]"}},
       .err = contains("AttributeError: 'list' object has no attribute 'get'"), .exit_code = 1},
      {.name = "a missing cap table",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--cap-table", "none.json"},
       .err = exact("terms: no such file: none.json\n"), .exit_code = 1},
      {.name = "zero shares",
       .args = {tool, "round", "--pre", "8m", "--raise", "2m", "--shares", "0"},
       .err = exact("terms: --shares must be more than zero\n"), .exit_code = 1},
  });
}

}  // namespace
