// The seed helpers and the plan tool's number and text operations, as
// tables of inputs and the exact texts, values and errors they give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace {

using vove::Decimal;
using vove::Val;
namespace seed = vevazizov::seed;
namespace sp = vevazizov::seed_plan;
namespace deck = vevazizov::seed_deck;

// J and Dx keep the tables below short: J parses JSON text into a Val, and Dx parses decimal text
// without passing through a float.
Val J(const std::string& text) { return vove::loads(text); }
Decimal Dx(const std::string& text) { return Decimal::parse(text); }

// "Type: message" of whatever the call throws, "" when it returns.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  } catch (const vove::DecimalError& e) {
    return e.type + ": " + e.what();
  } catch (const sp::PlanError& e) {
    return "PlanError(" + std::to_string(e.code) + "): " + e.what();
  } catch (const std::exception& e) {
    // The "std: " prefix marks an exception that is none of the types above, so an expected text
    // also pins which kind of exception was thrown.
    return std::string("std: ") + e.what();
  }
  return "";
}

TEST(SeedHelpers, PathsAndNames) {
  // A slash is added just when the base is not empty and does not already end in one. An absolute
  // second part does not replace the base, unlike Python's os.path.join, and a backslash is not a
  // separator.
  EXPECT_EQ(seed::join_path("", "x"), "x");
  EXPECT_EQ(seed::join_path("seed/", "x"), "seed/x");
  EXPECT_EQ(seed::join_path("seed", "x"), "seed/x");
  EXPECT_EQ(seed::join_path("seed", "/tmp/x"), "seed//tmp/x");
  EXPECT_EQ(seed::join_path("a\\", "x"), "a\\/x");
  EXPECT_EQ(seed::abspath("/"), "/");
  EXPECT_EQ(seed::abspath("/a/b/"), "/a/b");
  // Dot segments are resolved, and a trailing slash goes except for the root itself. Empty input
  // means the current directory.
  EXPECT_EQ(seed::abspath("/a/./b/../c"), "/a/c");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(seed::abspath(""), cwd);
  // Leading dots belong to the name, so ".env" has no extension. The argument is treated as a bare
  // file name: in "dir.d/file" the last dot is cut even though a slash follows it.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"report.final.pdf", "report.final"}, {"notes.", "notes"}, {".env", ".env"}, {"..x", "..x"},
           {"...", "..."}, {"README", "README"}, {"", ""}, {"dir.d/file", "dir"}})
    EXPECT_EQ(seed::splitext_root(in), out) << in;
}

TEST(SeedHelpers, ListingAndFileFacts) {
  zt::TempDir dir;
  zt::write_file(dir.file("b.txt"), "abc");
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  // A link to a directory is listed with the directories, while a link whose target is missing is
  // listed with the files.
  ASSERT_EQ(symlink(dir.file("a").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("none").c_str(), dir.file("broken").c_str()), 0);
  std::vector<std::string> dirs, files;
  seed::list_dir(dir.path, dirs, files);
  EXPECT_EQ(dirs, (std::vector<std::string>{"a", "link"}));
  EXPECT_EQ(files, (std::vector<std::string>{"b.txt", "broken"}));
  // A missing directory raises nothing and leaves the vectors holding the two names each from the
  // call before, hence 4.
  seed::list_dir(dir.file("missing"), dirs, files);
  EXPECT_EQ(dirs.size() + files.size(), 4u);

  EXPECT_EQ(seed::file_size(dir.file("b.txt")), 3u);
  EXPECT_EQ(failure([&] { seed::file_size(dir.file("a")); }), "OSError: [Errno 21] Is a directory: '" + dir.file("a") + "'");
  // The second entry is the modification time, which is the one read here; the first is the access
  // time.
  struct timespec times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("b.txt").c_str(), times, 0), 0);
  EXPECT_EQ(seed::mtime_utc_day(dir.file("b.txt")), 0);
  // One second before the epoch belongs to 31 December 1969, so the division into days must round
  // down. Cutting towards zero would give day 0.
  times[1].tv_sec = -1;
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("b.txt").c_str(), times, 0), 0);
  EXPECT_EQ(seed::mtime_utc_day(dir.file("b.txt")), -1);
  EXPECT_EQ(failure([&] { seed::mtime_utc_day(dir.file("nope")); }),
            "OSError: [Errno 2] No such file or directory: '" + dir.file("nope") + "'");
}

TEST(SeedHelpers, DaysDigitsTextAndItems) {
  // Days are counted from 1970-01-01 as 0 and run negative before it. The later dates check leap
  // years, including 2000, a century year that has a 29 February.
  EXPECT_EQ(seed::make_day(1970, 1, 1), 0);
  EXPECT_EQ(seed::make_day(1969, 12, 31), -1);
  EXPECT_EQ(seed::make_day(2000, 3, 1), 11017);
  EXPECT_EQ(seed::make_day(2024, 2, 29), 19782);
  EXPECT_EQ(seed::make_day(1, 1, 1), -719162);
  // Near midnight the local date and the UTC date differ; a file's age in
  // days is measured against the UTC one.
  setenv("ZOLVA_TOOL_NOW", "2026-03-01T23:30:00-05:00", 1);
  setenv("TZ", "America/New_York", 1);
  // The C library may keep the old zone until tzset is called, so it follows both the change of TZ
  // and its removal.
  tzset();
  // 23:30 at five hours behind UTC is 04:30 on 2 March in UTC, while the New York date is still 1
  // March.
  EXPECT_EQ(seed::today_utc_days(), seed::make_day(2026, 3, 2));
  EXPECT_EQ(seed::today_days(), seed::make_day(2026, 3, 1));
  // The environment belongs to the whole process, so the fixed clock and zone are removed before
  // other tests run.
  unsetenv("ZOLVA_TOOL_NOW");
  unsetenv("TZ");
  tzset();
  // Decimal digits of other scripts become ASCII: Arabic-Indic, fullwidth and the four-byte
  // mathematical bold 2. The superscript two is not a decimal digit and stays, and bytes that are
  // not valid UTF-8 pass through unchanged.
  EXPECT_EQ(seed::ascii_digits("\xD9\xA1\xD9\xA2\xD9\xA3"), "123");
  EXPECT_EQ(seed::ascii_digits("\xEF\xBC\x91\xEF\xBC\x92"), "12");
  EXPECT_EQ(seed::ascii_digits("x\xC2\xB2"), "x\xC2\xB2");
  EXPECT_EQ(seed::ascii_digits("\xF0\x9D\x9F\x90"), "2");
  EXPECT_EQ(seed::ascii_digits("ab\xFF\xC3"), "ab\xFF\xC3");
  // Characters are removed at the two ends and kept inside. An empty set strips nothing, not even
  // whitespace.
  EXPECT_EQ(seed::strip_chars("--a-b--", "-"), "a-b");
  EXPECT_EQ(seed::strip_chars("---", "-"), "");
  EXPECT_EQ(seed::strip_chars("-a-", ""), "-a-");
  EXPECT_EQ(seed::nwords(""), 0);
  EXPECT_EQ(seed::nwords(" \t "), 0);
  EXPECT_EQ(seed::nwords(" one  two\nthree "), 3);
  EXPECT_EQ(seed::squash("  a \t\n b  "), "a b");

  auto texts = [](const std::vector<Val>& v) {
    std::string s;
    for (const Val& x : v) s += vove::repr(x) + ";";
    return s;
  };
  // Iteration follows Python: text yields characters rather than bytes, so the two-byte n with
  // tilde is one item, and an object yields its keys in file order. A null yields nothing, but a
  // number raises.
  EXPECT_EQ(texts(seed::items_of(Val("a\xC3\xB1"))), "'a';'\xC3\xB1';");
  EXPECT_EQ(texts(seed::items_of(J(R"({"b": 1, "a": 2})"))), "'b';'a';");
  EXPECT_EQ(texts(seed::items_of(Val())), "");
  EXPECT_EQ(failure([] { seed::items_of(Val(3)); }), "TypeError: 'int' object is not iterable");
}

TEST(SeedNumbers, ConversionsAndCommas) {
  // An integer that fits is stored in i and leaves s empty. One past the 64-bit maximum moves to
  // decimal text in s with i at 0, so a reader has to look at s before trusting i.
  Val top = seed::int_val(vove::BigInt::parse("9223372036854775807"));
  EXPECT_TRUE(top.s.empty());
  EXPECT_EQ(top.i, 9223372036854775807LL);
  Val over = seed::int_val(vove::BigInt::parse("9223372036854775808"));
  EXPECT_EQ(over.s, "9223372036854775808");
  EXPECT_EQ(over.i, 0);
  // The smallest 64-bit value also takes the text form.
  EXPECT_EQ(seed::int_val(vove::BigInt::parse("-9223372036854775808")).s, "-9223372036854775808");
  EXPECT_EQ(seed::big_of(Val::bigint("123456789012345678901234567890")).str(), "123456789012345678901234567890");
  for (auto [n, t] : std::vector<std::pair<long long, std::string>>{
           {100, "100"}, {1000, "1,000"}, {-12345678, "-12,345,678"}, {0, "0"}, {999, "999"}})
    EXPECT_EQ(seed::commas(vove::BigInt(n)), t);
  // Commas go into the integer part alone. Exponent forms and inf have no digits to group and stay
  // as Python's repr writes them, which includes the sign of -0.0.
  for (auto [x, t] : std::vector<std::pair<double, std::string>>{{0.0, "0.0"},
                                                                  {-0.0, "-0.0"},
                                                                  {1000.0, "1,000.0"},
                                                                  {0.001, "0.001"},
                                                                  {12345678.25, "12,345,678.25"},
                                                                  {0.00001, "1e-05"},
                                                                  {1e16, "1e+16"},
                                                                  {-12345.0, "-12,345.0"},
                                                                  {INFINITY, "inf"}})
    EXPECT_EQ(seed::float_commas(x), t);

  EXPECT_EQ(seed::int_of(Val(" -7 ")).str(), "-7");
  EXPECT_EQ(seed::int_of(Val("+1_000")).str(), "1000");
  EXPECT_EQ(seed::int_of(Val("\xD9\xA4\xD9\xA2")).str(), "42");
  EXPECT_EQ(seed::int_of(Val(true)).str(), "1");
  // The result is a big integer, so 1e20 converts in full although it is beyond 64 bits.
  EXPECT_EQ(seed::int_of(Val(1e20)).str(), "100000000000000000000");
  EXPECT_EQ(seed::int_of(Val(-2.9)).str(), "-2");
  // An underscore must stand between digits, and commas are not accepted. These errors carry no
  // Python type name, which is why the expected texts start with "std: ".
  EXPECT_EQ(failure([] { seed::int_of(Val("1_")); }), "std: invalid literal for int() with base 10: '1_'");
  EXPECT_EQ(failure([] { seed::int_of(Val("1,000")); }), "std: invalid literal for int() with base 10: '1,000'");
  EXPECT_EQ(failure([] { seed::int_of(Val()); }),
            "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'");
  EXPECT_EQ(failure([] { seed::int_of(Val(NAN)); }), "std: cannot convert NaN to integer");

  // The decimal keeps the digits as written, including the trailing zero.
  EXPECT_EQ(seed::dec_of(Val("1.50")).str(), "1.50");
  EXPECT_EQ(failure([] { seed::dec_of(Val("1,000")); }), "decimal.InvalidOperation: [<class 'decimal.ConversionSyntax'>]");
  EXPECT_EQ(failure([] { seed::dec_of(Val::list()); }), "TypeError: conversion from list to Decimal is not supported");
  EXPECT_EQ(seed::num_cmp(Val(3), Val("3.0")), 0);
  // The float is compared by its exact binary value, which is slightly above 0.1, so it ranks
  // higher than the text "0.1".
  EXPECT_EQ(seed::num_cmp(Val(0.1), Val("0.1")), 1);
  EXPECT_EQ(failure([] { seed::num_cmp(Val(), Val(1)); }),
            "TypeError: conversion from NoneType to Decimal is not supported");
  // A nan has no order, so the comparison raises instead of returning a sign.
  EXPECT_EQ(failure([] { seed::num_cmp(Val("nan"), Val(1)); }),
            "decimal.InvalidOperation: [<class 'decimal.InvalidOperation'>]");
}

TEST(SeedRandom, MatchesTheReferenceSequences) {
  // The same seed text must give the same numbers on each run, so these pinned values fail if the
  // seeding or the generator changes.
  seed::PyRandom r("abc");
  EXPECT_EQ(r.genrand(), 3315820543u);
  EXPECT_EQ(r.genrand(), 4246262336u);
  EXPECT_EQ(r.genrand(), 2397318194u);
  auto shuffled = [](const std::string& s) {
    seed::PyRandom g(s);
    std::vector<int> v{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    g.shuffle(v);
    return v;
  };
  // This pins how shuffle uses the generator as well: a different draw order or swap direction
  // would change the result even with the same random numbers.
  EXPECT_EQ(shuffled("abc"), (std::vector<int>{4, 3, 0, 9, 1, 2, 6, 5, 7, 8}));
  EXPECT_EQ(shuffled(""), (std::vector<int>{4, 0, 8, 2, 1, 5, 9, 6, 3, 7}));
  seed::PyRandom e("");
  EXPECT_EQ(e.genrand(), 4124137760u);
  // A one-item shuffle draws nothing.
  seed::PyRandom a("x"), b("x");
  std::vector<int> one{1};
  a.shuffle(one);
  // Both generators start from one seed, so equal next values show that a has not moved ahead of
  // b.
  EXPECT_EQ(a.genrand(), b.genrand());
}

TEST(DeckFigures, MoneyMonthsAndTokens) {
  // With places at -1, a whole amount has no cents and other amounts have two decimals; a given
  // count of places is fixed. Halves round away from zero, so 0.125 gives $0.13, and the minus
  // sign goes before the dollar sign.
  for (auto [d, places, t] : std::vector<std::tuple<std::string, long, std::string>>{
           {"1500000", -1, "$1,500,000"}, {"12.5", -1, "$12.50"}, {"-300", -1, "-$300"}, {"49", 2, "$49.00"},
           {"0.125", 2, "$0.13"}, {"-1234.5", -1, "-$1,234.50"}})
    EXPECT_EQ(deck::money(Dx(d), places), t) << d;
  // Trailing zeros are dropped, so 250000 gives $250K. Two decimals appear where they are exact,
  // as in 2250000 to $2.25M, while 1234567890 is shortened to one decimal, $1.2B.
  for (auto [d, t] : std::vector<std::pair<std::string, std::string>>{{"950", "$950"},
                                                                      {"12345", "$12.3K"},
                                                                      {"250000", "$250K"},
                                                                      {"1500000", "$1.5M"},
                                                                      {"2250000", "$2.25M"},
                                                                      {"12345678", "$12.3M"},
                                                                      {"1234567890", "$1.2B"},
                                                                      {"1250000", "$1.25M"},
                                                                      {"2500000.5", "$2.5M"},
                                                                      {"-5000", "-$5K"},
                                                                      // The unit follows the rounding.
                                                                      {"999.5", "$1K"},
                                                                      {"999999.5", "$1M"},
                                                                      {"999999999", "$1B"}})
    EXPECT_EQ(deck::short_money(Dx(d)), t) << d;
  EXPECT_EQ(deck::month_name(Val("2027-03")), "Mar 2027");
  // Month 00 acts as list index -1, which in Python counts from the end and gives Dec. Month 13
  // acts as index 12, past the end, and raises.
  EXPECT_EQ(deck::month_name(Val("2027-00")), "Dec 2027");
  // Text that does not look like a month is returned as it is, and null gives empty text.
  EXPECT_EQ(deck::month_name(Val("March")), "March");
  EXPECT_EQ(deck::month_name(Val()), "");
  EXPECT_EQ(failure([] { deck::month_name(Val("2027-13")); }), "IndexError: list index out of range");

  // Writes a token as text/kind/value/decimals/scale, so one string pins all five fields.
  auto toks = [](const std::string& text) {
    std::string s;
    for (const deck::Tok& t : deck::tokens(text))
      s += t.text + "/" + t.kind + "/" + t.value.str() + "/" + std::to_string(t.decimals) + "/" +
           std::to_string(t.scale) + ";";
    return s;
  };
  // The value stays as written and the scale holds the power of ten: "$1.5M" is 1.5 with one
  // decimal and scale 6, meaning 1.5 x 10^6.
  EXPECT_EQ(toks("We raised $1.5M at a 20% margin, 3x growth"), "$1.5M/money/1.5/1/6;20%/pct/20/0/0;3x/mult/3/0/0;");
  EXPECT_EQ(toks("40 % and 2 million"), "40 %/pct/40/0/0;2 million/plain/2/0/6;");
  // A number joined to other letters is not a token, whether they come before or after it. The
  // multiplier mark must be a lowercase x after the number.
  EXPECT_EQ(toks("5km $5Mn v2 3X x3"), "");
  EXPECT_EQ(toks("1.5.3"), "1.5/plain/1.5/1/0;");
  // A comma groups just when three digits follow, so "1,2345" falls apart into 1 and 2345.
  EXPECT_EQ(toks("1,234,567 and 1,2345"), "1,234,567/plain/1234567/0/0;1/plain/1/0/0;2345/plain/2345/0/0;");

  auto worth = [](const std::string& t) { return deck::worth_checking(deck::tokens(t).at(0)); };
  // Small plain whole numbers are too common to check; 10 is still skipped and 11 is not.
  EXPECT_FALSE(worth("10"));
  EXPECT_FALSE(worth("7"));
  EXPECT_TRUE(worth("11"));
  // A bare four-digit number that reads as a year is skipped. A comma, a dollar sign, a decimal
  // part or a value such as 2101 makes it a figure again.
  EXPECT_FALSE(worth("2024"));
  for (const char* t : {"2,024", "$2024", "2101", "2024.5"}) EXPECT_TRUE(worth(t)) << t;

  // Takes the first token of the text and a single known figure, so each case below tests one
  // pair.
  auto match = [](const std::string& t, const std::string& k) {
    return deck::matches(deck::tokens(t).at(0), {Dx(k)});
  };
  EXPECT_TRUE(match("$3M", "3000000"));
  // A scaled whole number is held tighter than rounding to its last digit: 3.2 would round to 3,
  // yet $3M is refused.
  EXPECT_FALSE(match("$3M", "3200000"));
  EXPECT_TRUE(match("$3.2M", "3240000"));
  // The figure is rounded to the decimals the token shows, with halves going up: 3.15 becomes 3.2
  // and matches, while 3.26 becomes 3.3 and does not. By the same rule 1.25 matches $1.3M and not
  // $1.2M.
  EXPECT_TRUE(match("$3.2M", "3150000"));
  EXPECT_FALSE(match("$3.2M", "3260000"));
  EXPECT_TRUE(match("$1.3M", "1250000"));
  EXPECT_FALSE(match("$1.2M", "1250000"));
  // A percentage may be stored as a fraction or as a percentage. 0.246 is tried as 24.6, which
  // rounds to 25, and a stored 24.6 matches directly.
  for (const char* k : {"0.25", "0.246", "24.6"}) EXPECT_TRUE(match("25%", k)) << k;
  EXPECT_TRUE(match("0.5%", "0.005"));
  // The sign is ignored, so a loss quoted as a positive amount still finds its figure.
  EXPECT_TRUE(match("$500K", "-500000"));
  EXPECT_TRUE(match("12", "12.4"));
  // 99.5 rounds up to 100 and matches; 99.4 rounds to 99 and does not.
  EXPECT_TRUE(match("100", "99.5"));
  EXPECT_FALSE(match("100", "99.4"));

  // The sorted index answers exactly as the scan over every figure.
  std::vector<Decimal> figures;
  // The figures include values that are awkward for a sorted index: a nan, which has no order, a
  // negative, a zero, exponent forms and fractions that a percentage may match.
  for (const char* k : {"3000000", "3240000", "0.246", "-500000", "12.4", "99.5", "0", "7", "0.005", "1250000",
                        "2024", "36600", "1.5E+6", "nan", "0.25", "1E+3"})
    figures.push_back(Dx(k));
  const deck::KnownIndex index(figures);
  for (const deck::Tok& t : deck::tokens("$3M $3.2M $1.3M $1.2M 25% 0.5% $500K 12 100 7 0 0.0 $1.5M 1,250,000 "
                                         "2.5% 1K 3 million 12.4 12.45 99 24.6% 0.3% $0.25 36,600 36.6K 1.25M"))
    EXPECT_EQ(index.matches(t), deck::matches(t, figures)) << t.text;

  std::vector<Decimal> known;
  deck::walk_known(J(R"({"raised": "$1.5M", "when": "2026-10-01T09:00", "rate": 0.05, "x": [40, null, true]})"),
                   known);
  std::string all;
  for (const Decimal& d : known) all += d.str() + ";";
  // Figures come out in document order. Money text is expanded to its full value, while the date
  // text, null and true add nothing.
  EXPECT_EQ(all, "1.5E+6;0.05;40;");
}

TEST(PlanFormat, NumbersAndTexts) {
  // Outer spaces, leading dollar signs and commas are removed before parsing. Comma positions are
  // not checked, so "1,2,3" reads as 123.
  EXPECT_EQ(sp::D(Val(" $$1,234.50 "), "a number").str(), "1234.50");
  EXPECT_EQ(sp::D(Val("1,2,3"), "a number").str(), "123");
  // The float goes through its short printed form, giving 0.1 exactly, unlike the binary value
  // that num_cmp uses.
  EXPECT_EQ(sp::D(Val(0.1), "a number").str(), "0.1");
  // The second argument names the value in the error message. A dollar sign after the minus is not
  // a leading one, so it stays in the text and the parse fails.
  EXPECT_EQ(failure([] { sp::D(Val("-$5"), "a number"); }), "PlanError(2): a number is not a number: '-$5'");
  // A bool would count as 1 in Python arithmetic, so it is refused explicitly.
  EXPECT_EQ(failure([] { sp::D(Val(true), "price"); }), "PlanError(2): price is not a number: True");
  EXPECT_EQ(failure([] { sp::D(Val(""), "a number"); }), "PlanError(2): a number is not a number: ''");

  // Fractions are cut towards zero, as Python's %d does, and -0.5 loses its sign.
  EXPECT_EQ(sp::fmt_d(Val(-0.5)), "0");
  EXPECT_EQ(sp::fmt_d(Val(-3.7)), "-3");
  EXPECT_EQ(sp::fmt_d(Val(true)), "1");
  EXPECT_EQ(failure([] { sp::fmt_d(Val("3")); }), "TypeError: %d format: a real number is required, not str");
  EXPECT_EQ(failure([] { sp::fmt_d(Val(NAN)); }), "ValueError: cannot convert float NaN to integer");
  EXPECT_EQ(sp::group_float(Val(1e16)), "1e+16");
  EXPECT_EQ(sp::group_float(Val(-1234.5)), "-1,234.5");
  EXPECT_EQ(sp::group_float(Val(0.5)), "0.5");
  EXPECT_EQ(sp::group_float(Val(12000)), "12,000");
  EXPECT_EQ(failure([] { sp::group_float(Val()); }), "ValueError: Cannot specify ',' with 's'.");
  // Halves round up, so 12.25 gives 12.3 where rounding to even would give 12.2. A zero decimal
  // part is dropped.
  EXPECT_EQ(sp::pct(Dx("12.25"), 1), "12.3%");
  EXPECT_EQ(sp::pct(Dx("7"), 1), "7%");
  EXPECT_EQ(sp::pct(Dx("12.0"), 1), "12%");

  const Val usd("USD");
  // The unit decides the layout: money units go in front, percent signs attach to the number,
  // "count" is left out and other words follow a space. In "USD per seat" the currency becomes a
  // dollar sign and the rest stays behind the amount. Text values are returned as they are.
  for (auto [input, text] : std::vector<std::pair<std::string, std::string>>{
           {R"({"value": "abc"})", "abc"},
           {R"({})", "None"},
           {R"({"value": 1500, "unit": "customers"})", "1,500 customers"},
           {R"({"value": 2.5, "unit": "%"})", "2.5%"},
           {R"({"value": 0.25, "unit": "pct"})", "0.25%"},
           {R"({"value": 12, "unit": "$"})", "$12"},
           {R"({"value": 12.5, "unit": "usd"})", "$12.50"},
           {R"({"value": 3, "unit": "count"})", "3"},
           {R"({"value": 40, "unit": "USD per seat"})", "$40 per seat"},
           {R"({"value": 2.25, "unit": "% a month"})", "2.25% a month"}})
    EXPECT_EQ(sp::input_text(J(input), usd), text) << input;
  // The currency must be text. A number fails when it is joined to a string, even though this
  // input has no unit.
  EXPECT_EQ(failure([] { sp::input_text(J(R"({"value": 3})"), Val(1)); }),
            "TypeError: unsupported operand type(s) for +: 'int' and 'str'");

  // Without a setting the limit is 2. A limit of 1.0 equals 1 and gives the singular form, while
  // 3.0 is printed as it was stored.
  EXPECT_EQ(sp::stars_text(Val::dict()), "1 and 2 star");
  EXPECT_EQ(sp::stars_text(J(R"({"low_stars": 1.0})")), "1 star");
  EXPECT_EQ(sp::stars_text(J(R"({"low_stars": 3.0})")), "1 to 3.0 star");
  // A cash_out_month of 0 means the cash does not run out, and a missing month count is taken as
  // 36.
  EXPECT_EQ(sp::runway_text(J(R"({"cash_out_month": 0})")), "the cash lasts all 36 months");
  EXPECT_EQ(sp::runway_text(J(R"({"cash_out_month": 18, "runway_months": 18})")),
            "18 months: the cash runs out in month 18");
  EXPECT_EQ(sp::runway_text(J(R"({"months": 24, "cash_low": 12500, "cash_low_month": 14})")),
            "the cash lasts all 24 months (low point $12,500 in month 14)");
  // Once a cash-out month is set, runway_months is required, because a null cannot be formatted as
  // a number.
  EXPECT_EQ(failure([] { sp::runway_text(J(R"({"cash_out_month": 3})")); }),
            "TypeError: %d format: a real number is required, not NoneType");
  // The input is a day count from make_day, and days below ten are printed without a leading zero.
  EXPECT_EQ(sp::built_date(seed::make_day(2026, 10, 10)), "Oct 10, 2026");
  EXPECT_EQ(sp::built_date(seed::make_day(2026, 1, 1)), "Jan 1, 2026");
  EXPECT_EQ(sp::built_date(seed::make_day(2026, 12, 5)), "Dec 5, 2026");
  // Upper-casing the sharp s gives two letters, so the text can change length. The literal is
  // split because the e of "eta" is a hex digit and would otherwise be read as part of the \x9F
  // escape.
  EXPECT_EQ(sp::cap("\xC3\x9F" "eta"), "SSeta");
  EXPECT_EQ(sp::cap(""), "");
  // A bare bar would end the cell in a Markdown table.
  EXPECT_EQ(sp::md_escape("a|b|c"), "a\\|b\\|c");
  // Keys that start with an underscore are removed at each depth, including objects inside lists.
  // The empty key has no first character to test and stays.
  EXPECT_EQ(vove::dumps(sp::strip_notes(J(R"({"": 1, "_c": 2, "l": [{"_x": 1, "k": {"_y": 2}}]})"))),
            R"({"": 1, "l": [{"k": {}}]})");
  EXPECT_EQ(failure([] { sp::join_strs({Val("a"), Val(3)}, ","); }),
            "TypeError: sequence item 1: expected str instance, int found");
  EXPECT_EQ(failure([] { sp::str_of(Val(), "upper"); }), "AttributeError: 'NoneType' object has no attribute 'upper'");
  EXPECT_EQ(failure([] { sp::strip_str(Val(NAN)); }), "AttributeError: 'float' object has no attribute 'strip'");
  // Falsy values such as 0 count as empty text. A nan is truthy in Python, so it goes on to the
  // strip call and raises.
  EXPECT_EQ(sp::strip_str(Val(0)), "");
  EXPECT_EQ(failure([] { sp::neg_num(Val("3")); }), "TypeError: bad operand type for unary -: 'str'");
  EXPECT_EQ(failure([] { sp::hkey_get(Val::dict(), Val::list()); }), "TypeError: unhashable type: 'list'");
  // The number 1 and the text "1" are different keys, as in a Python dict, so the lookup gives
  // null.
  EXPECT_TRUE(sp::hkey_get(J(R"({"1": 2})"), Val(1)).is_none());
}

TEST(PlanHelpers, MoneyDatesAndLookups) {
  // The suffix multiplies by a power of ten without padding the digits, so 750k prints as 7.50E+5
  // rather than 750000. Tests on the result should compare that form or the value.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"1,500,000", "1500000"},
                                                                         {"$1.5M", "1.5E+6"},
                                                                         {"750k", "7.50E+5"},
                                                                         {"2 B", "2E+9"},
                                                                         {"$$ 12", "12"},
                                                                         {"1,250.5k", "1.2505E+6"}})
    EXPECT_EQ(sp::parse_money(in).str(), out) << in;
  // Signs, exponents, a missing leading digit, trailing words and misplaced commas are refused, so
  // a mistyped amount is not read as another number.
  for (const char* bad : {"-5", "1e6", ".5M", "1.2.3", "5 dollars", "1,5M", "1,50", "12,3456", ""})
    EXPECT_EQ(failure([&] { sp::parse_money(bad); }),
              "PlanError(2): --raise wants an amount like 1500000, $1.5M or 750k (got " + vove::str_repr(bad) + ")")
        << bad;
  // Whole values become integers and others floats, so 2.50 prints as 2.5 and -0 loses its sign. A
  // nan stays a float, but infinity raises.
  EXPECT_EQ(vove::repr(sp::fnum(Dx("1.5E+6"))), "1500000");
  EXPECT_EQ(vove::repr(sp::fnum(Dx("2.50"))), "2.5");
  EXPECT_EQ(vove::repr(sp::fnum(Dx("-0"))), "0");
  EXPECT_TRUE(std::isnan(sp::fnum(Dx("nan")).f));
  EXPECT_EQ(failure([] { sp::fnum(Dx("inf")); }), "OverflowError: cannot convert Infinity to integer");

  // The first five spellings name the same Monday, 1 January 2024; a week without a day means its
  // Monday. An ISO week can cross a year end: 2020-W53-7 is 3 January 2021.
  for (auto [in, day] : std::vector<std::pair<std::string, long long>>{{"2024-01-01", 19723},
                                                                       {"20240101", 19723},
                                                                       {"2024-W01-1", 19723},
                                                                       {"2024W011", 19723},
                                                                       {"2024-W01", 19723},
                                                                       {"1970-W01-4", 0},
                                                                       {"2020-W53-7", 18630},
                                                                       {"2000-02-29", 11016},
                                                                       {"0001-01-01", -719162}}) {
    auto r = sp::date_fromiso(in);
    // The second member tells whether the text was a date. Day 0 is a real date, so the number
    // alone could not signal failure.
    EXPECT_TRUE(r.second) << in;
    EXPECT_EQ(r.first, day) << in;
  }
  // 2021 has no week 53, and 2100 is not a leap year. Dashes must be used throughout or not at
  // all, so "2024-W011" and "2024W01-1" fail, as do a time part and a trailing space.
  for (const char* bad : {"2021-W53", "2024-W00", "2024-W01-0", "2024-W01-8", "2023-02-29", "2100-02-29",
                          "0000-01-01", "2024-13-01", "2024-W011", "2024W01-1", "2024-01-01T00", "2024-01-01 ",
                          "2024-1-01", "202401"})
    EXPECT_FALSE(sp::date_fromiso(bad).second) << bad;

  EXPECT_EQ(failure([] { sp::pget(Val::list(), "k", Val()); }), "AttributeError: 'list' object has no attribute 'get'");
  // pgo falls back to the default for falsy values such as 0 and empty text. pget uses it just for
  // a missing key, so a stored null comes back as null.
  EXPECT_EQ(vove::repr(sp::pgo(J(R"({"k": 0})"), "k", Val("d"))), "'d'");
  EXPECT_EQ(vove::repr(sp::pgo(J(R"({"k": ""})"), "k", Val("d"))), "'d'");
  EXPECT_TRUE(sp::pget(J(R"({"k": null})"), "k", Val(1)).is_none());
}

TEST(PlanFigures, UnitEconomicsAndYears) {
  // Revenue is 15% of 20 = 3, and with no costs the contribution is also 3. Two orders a month
  // give 6, 5% churn gives a lifetime value of 6 / 0.05 = 120, 120 / 30 = 4 is the ratio, and 30 /
  // 6 = 5 months pay back the cost.
  EXPECT_EQ(vove::dumps(sp::unit_economics(J(R"({"price": 20, "take_rate_pct": 15, "cac": 30,
      "customers": {"orders_per_customer_month": 2, "churn_monthly_pct": 5}})"))),
            R"({"unit": "order", "units": "orders", "price": 20, "take_rate_pct": 15, "revenue_per_order": 3, )"
            R"("cost_per_order": 0, "costs": [], "contribution_per_order": 3, "orders_per_customer_month": 2, )"
            R"("contribution_per_customer_month": 6, "churn_monthly_pct": 5, "cac": 30, "ltv": 120, "ltv_cac": 4, )"
            R"("cac_payback_months": 5})");
  // Zero churn would divide by zero, so ltv and the ratio built on it are null, while a cac of 0
  // pays back in 0 months. Empty units are formed from unit plus an s, and costs without a label
  // are called "cost".
  Val zero_churn = sp::unit_economics(J(R"({"price": 10, "take_rate_pct": 50, "cac": 0, "units": "", "unit": "seat",
      "customers": {"orders_per_customer_month": 1, "churn_monthly_pct": 0},
      "cost_per_order": [{"fixed": 0.1, "pct_of_price": 0}, {}]})"));
  EXPECT_EQ(vove::repr(sp::pget(zero_churn, "ltv", Val(1))), "None");
  EXPECT_EQ(vove::repr(sp::pget(zero_churn, "ltv_cac", Val(1))), "None");
  EXPECT_EQ(vove::repr(sp::pget(zero_churn, "cac_payback_months", Val())), "0");
  EXPECT_EQ(vove::repr(sp::pget(zero_churn, "units", Val())), "'seats'");
  EXPECT_EQ(vove::dumps(sp::pget(zero_churn, "costs", Val())),
            R"([{"label": "cost", "amount": 0.1}, {"label": "cost", "amount": 0}])");
  EXPECT_EQ(failure([] { sp::unit_economics(J(R"({"take_rate_pct": 1})")); }),
            "PlanError(2): model.json's assumptions have no 'price': run model.py run --write again");
  EXPECT_EQ(failure([] { sp::unit_economics(J(R"({"price": 1, "take_rate_pct": 1, "customers": 3})")); }),
            "TypeError: 'int' object is not subscriptable");
  // The price is converted before the missing take_rate_pct is noticed, so the message is about
  // the price.
  EXPECT_EQ(failure([] { sp::unit_economics(J(R"({"price": "ten"})")); }), "PlanError(2): price is not a number: 'ten'");

  // Builds n equal months dated d1, d2 and so on, so sums and lookups can be worked out by hand.
  auto model = [](int n) {
    std::vector<Val> rows;
    for (int i = 0; i < n; ++i)
      rows.push_back(J(R"({"orders": 1, "revenue": 2.5, "cash": 7, "customers": 3, "date": "d)" + std::to_string(i + 1) +
                       R"("})"));
    return seed::obj({{"months", Val::list(rows)}});
  };
  // A year needs twelve full months: 11 give none and 35 give two. At most three years are
  // returned, even for 48 months.
  EXPECT_EQ(seed::items_of(sp::years_of(model(11))).size(), 0u);
  EXPECT_EQ(seed::items_of(sp::years_of(model(35))).size(), 2u);
  EXPECT_EQ(seed::items_of(sp::years_of(model(48))).size(), 3u);
  // Flows are summed, 12 x 2.5 = 30 for revenue, while cash and customers are taken from the last
  // month. Fields missing from the rows add up to 0.
  EXPECT_EQ(vove::dumps(seed::items_of(sp::years_of(model(12)))[0]),
            R"({"year": 1, "orders": 12, "gmv": 0, "revenue": 30, "gross_profit": 0, "opex": 0, "net": 0, )"
            R"("cash_end": 7, "customers_end": 3})");
  const Val m = model(3);
  // Months count from 1, and true equals 1 as in Python. Numbers outside the range give null.
  EXPECT_EQ(vove::repr(sp::date_of(m, Val(true))), "'d1'");
  EXPECT_EQ(vove::repr(sp::date_of(m, Val(4))), "None");
  EXPECT_EQ(vove::repr(sp::date_of(m, Val(0))), "None");
  // 3.0 passes the range check but cannot index a list, whereas the text "2" already fails in the
  // comparison.
  EXPECT_EQ(failure([&] { sp::date_of(m, Val(3.0)); }), "TypeError: list indices must be integers or slices, not float");
  EXPECT_EQ(failure([&] { sp::date_of(m, Val("2")); }),
            "TypeError: '<' not supported between instances of 'int' and 'str'");
  EXPECT_EQ(failure([] { sp::years_of(J(R"({"months": {"a": 1}})")); }), "TypeError: unhashable type: 'slice'");
  // An object is read through its value field. Text that is not a number, and a bool, give an
  // empty result rather than an error, so callers must test it before use.
  EXPECT_EQ(sp::num_or_value(J(R"({"value": "$2,000,000"})"))->str(), "2000000");
  EXPECT_FALSE(sp::num_or_value(Val("n/a")));
  EXPECT_FALSE(sp::num_or_value(Val(true)));
  // A key that holds null counts as absent.
  EXPECT_FALSE(sp::mue_has(J(R"({"ltv": null})"), "ltv"));
  // The list passes the membership test because it contains "ltv", then fails when it is indexed
  // by that text. A number fails at the membership test itself.
  EXPECT_EQ(failure([] { sp::mue_has(J(R"(["ltv"])"), "ltv"); }),
            "TypeError: list indices must be integers or slices, not str");
  EXPECT_EQ(failure([] { sp::mue_has(Val(1), "ltv"); }), "TypeError: argument of type 'int' is not iterable");
}

TEST(PlanSections, FixedOrderWhateverTheFile) {
  // The input covers the merge rules: the last entry for a repeated key wins, keys are case
  // sensitive, and unknown keys and entries that are not objects are ignored.
  auto secs = sp::section_list(J(R"({"sections": [
      {"key": "market", "title": 7, "text": " a "},
      {"key": "problem", "text": "first"}, {"key": "problem", "text": "later", "points": ["", 0, null, "Grow"]},
      {"key": "Problem", "text": "ignored"}, {"key": "other"}, 5, {"key": "solution", "title": ""}]})"));
  // The nine sections are returned whatever the file holds, so callers may rely on the positions.
  ASSERT_EQ(secs.size(), 9u);
  EXPECT_EQ(secs[0].key, "executive_summary");
  EXPECT_EQ(vove::repr(secs[0].title), "'Executive summary'");
  EXPECT_EQ(secs[1].text, "later");
  // Empty, zero and null points are dropped, which leaves "Grow".
  ASSERT_EQ(secs[1].points.size(), 1u);
  EXPECT_EQ(secs[1].points[0].s, "Grow");
  // An empty title falls back to the built-in one, while 7 is truthy and is kept as a number.
  EXPECT_EQ(vove::repr(secs[2].title), "'Solution'");
  EXPECT_EQ(vove::repr(secs[3].title), "7");
  EXPECT_EQ(secs[3].text, "a");
  EXPECT_EQ(sp::section_list(Val::dict())[8].key, "use_of_funds");
  EXPECT_EQ(failure([] { sp::section_list(J(R"({"sections": [{"key": []}]})")); }), "TypeError: unhashable type: 'list'");
  EXPECT_EQ(failure([] { sp::section_list(J(R"({"sections": [{"key": "problem", "text": 5}]})")); }),
            "AttributeError: 'int' object has no attribute 'strip'");
}

TEST(PlanData, SectionLinesEdges) {
  // Ends each returned line with a newline, so an empty line from section_data shows up as a blank
  // line in the expected text.
  auto lines = [](const std::string& key, const std::string& data, const std::string& plan = "{}") {
    std::string s;
    for (const std::string& l : sp::section_data(key, J(plan), J(data))) s += l + "\n";
    return s;
  };
  // Sections without a data block, unknown keys and a wrongly cased key give no lines. "market"
  // has a block, but it needs market data.
  for (const char* key : {"solution", "go_to_market", "", "Market", "market"})
    EXPECT_EQ(lines(key, "{}"), "") << key;
  EXPECT_EQ(lines("market", R"({"market": {"currency": ""}})"), "| | Size () |\n| --- | ---: |\n\n");
  // A size of 0 is still a figure and gets a row, while a null one is left out. Amounts appear in
  // full and in short form, and an input without a source is marked so that the gap shows in the
  // plan.
  EXPECT_EQ(lines("market", R"({"market": {"currency": "EUR", "tam": 0, "sam": 2500000.5, "som": null,
      "inputs": [{"name": "n"}], "notes": "One note."}})"),
            "| | Size (EUR) |\n| --- | ---: |\n| TAM, the whole market | $0 ($0) |\n"
            "| SAM, the part you can serve | $2,500,000.50 ($2.5M) |\n\n"
            "Method: not given. The inputs and where each comes from:\n\n| Input | Value | Source |\n"
            "| --- | ---: | --- |\n| n | None | MISSING: add a source |\n\nOne note.\n\n");
  // A competitor with zero counts adds no line of its own, but the heading is still written
  // because the list is not empty.
  EXPECT_EQ(lines("problem", R"({"competitors": [{"name": "A", "top_count": 0, "low_reviews": 0}]})"),
            "What the competitors' own reviews say (seed/competitors.json):\n\n\n");
  // Shares are taken from the raise, not from the sum of the uses: 300,000 of 600,000 is 50%, and
  // the total of 500,000 is 83.3%.
  EXPECT_EQ(lines("use_of_funds", R"({"use_of_funds": {"Hiring": 300000, "Marketing": 200000}, "raise": 600000})"),
            "| Use | Amount | Share |\n| --- | ---: | ---: |\n| Hiring | $300,000 | 50% |\n"
            "| Marketing | $200,000 | 33.3% |\n| **Total** | **$500,000** | **83.3%** |\n\n");
  // Without a raise there is nothing to divide by, so the share cells stay blank. The bar in "R|D"
  // is escaped to keep the table at three columns.
  EXPECT_EQ(lines("use_of_funds", R"({"use_of_funds": {"R|D": 1234.5, "x": -1234.5}})"),
            "| Use | Amount | Share |\n| --- | ---: | ---: |\n| R\\|D | $1,234.50 |  |\n| x | -$1,234.50 |  |\n"
            "| **Total** | **$0** | **** |\n\n");
  EXPECT_EQ(failure([] { sp::section_data("use_of_funds", Val::dict(), J(R"({"use_of_funds": [1]})")); }),
            "AttributeError: 'list' object has no attribute 'values'");
  // An empty list of years leaves out the yearly table, and the runway falls back to 36 months.
  EXPECT_EQ(lines("financial_plan", R"({"financials": {"years": [], "peak_burn": -85000.5, "peak_burn_month": 9}})"),
            "- Breakeven: not inside the model.\n- Peak burn: -$85,000.50 in month 9.\n"
            "- Runway: the cash lasts all 36 months.\n\n"
            "_From seed/model.json,  to : projections from your own assumptions, not a forecast._\n\n");
  // A missing role reads as founder, and trailing dots are removed before one full stop is added,
  // so "Ran growth..." ends in a single dot. Entries without a name, or that are not objects, are
  // skipped.
  EXPECT_EQ(lines("executive_summary", "{}", R"({"team": [{"name": "Ana", "role": "CEO", "line": "Ran growth..."},
      {"name": "Bo", "line": "..."}, {"role": "x"}, "Cy"]})"),
            "**Team.** Ana, CEO. Ran growth. Bo, founder. .\n\n");
  // A truthy line that is not text raises when its trailing dots are stripped; it is not converted
  // to text first.
  EXPECT_EQ(failure([] { sp::section_data("executive_summary", J(R"({"team": [{"name": "A", "line": 3}]})"), Val::dict()); }),
            "AttributeError: 'int' object has no attribute 'rstrip'");
}

}  // namespace
