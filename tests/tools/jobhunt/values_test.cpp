// The value helpers the job-hunt tools share: Python's == and < with a hash
// that agrees with ==, the strict date stamp, slugs, addresses, confidence
// numbers typed in any digits, note dates, and the value sets and maps.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"
#include "tools/vevazizov/trading/trader_screener.h"

namespace {

using vove::Val;
using zt::failure;
namespace fu = vevazizov::roduvi_followup;
namespace tr = vevazizov::roduvi_tracker;

TEST(JobValues, EqualityAndHash) {
  // Numbers compare by value across bool, int and float, while text never equals a number. NaN
  // differs even from itself, the order of keys in a dict does not matter, and the 24-digit
  // integer is too large for 64 bits.
  const std::vector<std::tuple<Val, Val, bool>> cases = {
      {Val(1), Val(1.0), true},       {Val(true), Val(1), true},          {Val(false), Val(0.0), true},
      {Val("5"), Val(5), false},      {Val(), Val(), true},               {Val(), Val(""), false},
      {Val(0.5), Val(0.5), true},     {Val(std::nan("")), Val(std::nan("")), false},
      {vove::loads("[1, {\"a\": 2}]"), vove::loads("[1.0, {\"a\": 2}]"), true},
      {vove::loads("{\"a\": 1, \"b\": 2}"), vove::loads("{\"b\": 2, \"a\": 1}"), true},
      {Val::bigint("123456789012345678901234"), Val::bigint("123456789012345678901234"), true},
  };
  for (const auto& [a, b, eq] : cases) {
    EXPECT_EQ(fu::peq(a, b), eq) << vove::repr(a) << " == " << vove::repr(b);
    // Lists and dicts are left out because, as in Python, they have no hash. For the rest, equal
    // values must hash alike, or 1 and 1.0 could end up as two keys.
    if (eq && !a.is_list() && !a.is_dict()) {
      EXPECT_EQ(fu::phash(a), fu::phash(b)) << vove::repr(a);
    }
  }
  // Text is ordered character by character, so "r10" comes before "r9" because '1' is less than
  // '9'. In the next line false counts as 0.
  EXPECT_TRUE(fu::plt(Val("r10"), Val("r9")));
  EXPECT_TRUE(fu::plt(Val(false), Val(0.5)));
  EXPECT_EQ(failure([] { fu::plt(Val("a"), Val(1)); }),
            "TypeError: '<' not supported between instances of 'str' and 'int'");
  EXPECT_TRUE(vevazizov::trader_screener::eq(Val(true), Val(1.0)));
  EXPECT_TRUE(vevazizov::trader_screener::eq(vove::loads("[1, 2]"), vove::loads("[1, 2]")));
  // This helper is stricter than peq inside lists: 1 and 1.0 differ there, though true and 1.0 are
  // equal on their own. The two are not interchangeable.
  EXPECT_FALSE(vevazizov::trader_screener::eq(vove::loads("[1, 2]"), vove::loads("[1.0, 2]")));
}

TEST(JobValues, Stamp) {
  // The bool says whether a time is expected after the date. Only the form is judged, so month 13
  // and day 40 pass, but a one-digit month or hour fails. An offset needs its minutes: +02:00
  // passes and +02 does not.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"2025-03-01", false, true},           {"2025-3-01", false, false},
      {"2025-13-40", false, true},           {" 2025-03-01", false, false},
      {"2025-03-01T09:30", false, false},    {"2025-03-01T09:30", true, true},
      {"2025-03-01 09:30:15.25+02:00", true, true}, {"2025-03-01 09:30Z", true, true},
      {"2025-03-01T9:30", true, false},      {"2025-03-01T09:30+02", true, false},
      {"٢٠٢٥-٠٣-٠١", false, true},           {"2025-03-01\n", false, false},
  };
  for (const auto& [text, time, ok] : cases) EXPECT_EQ(fu::stamp(text, time).has_value(), ok) << text;
  auto s = fu::stamp("٢٠٢٥-٠٣-٠١", false);
  ASSERT_TRUE(s);
  // The Arabic-Indic digits must be turned into values, not just matched: 2025 * 10000 + 3 * 100 +
  // 1 = 20250301.
  EXPECT_EQ(s->y * 10000 + s->m * 100 + s->d, 20250301);
  // Unlike fu::stamp above, this matcher lets one final newline through, as `$` does in Python's
  // re, but not two.
  EXPECT_TRUE(tr::stamp_match("2025-03-01\n", false));
  EXPECT_FALSE(tr::stamp_match("2025-03-01\n\n", false));
  EXPECT_FALSE(tr::stamp_match("", false));
}

TEST(JobValues, SlugsAddressesAndNumbers) {
  // "&" becomes "and", "+" becomes "p" and "#" becomes "sharp"; other characters outside a-z and
  // 0-9, ü among them, turn into a hyphen. When nothing is left, the slug is "item".
  EXPECT_EQ(tr::slug({"Acme & Co", "Senior Engineer"}), "acme-and-co-senior-engineer");
  EXPECT_EQ(tr::slug({"Zürich AG", "Data Lead"}), "z-rich-ag-data-lead");
  EXPECT_EQ(tr::slug({"Team A+", "Lead #2"}), "team-ap-lead-sharp2");
  EXPECT_EQ(tr::slug({"", "!!"}), "item");
  tr::PySet taken;
  for (const char* id : {"a", "a-2"}) taken.add(Val(id));
  // Suffixes start at 2, so with "a" and "a-2" taken the first free id is "a-3".
  EXPECT_EQ(tr::unique_id("a", taken), "a-3");
  for (const char* ok : {"a@b.io", "zoë@exämple.com", "a@b.co\n"}) EXPECT_TRUE(tr::email_ok(ok)) << ok;
  // The last part of the domain needs two or more characters and no digit, so "c" and "c0" both
  // fail.
  for (const char* bad : {"a b@c.io", "a@@b.io", "@b.io", "a@b.c", "a@b.c0", "a@.io", "a@b.io\n\n"})
    EXPECT_FALSE(tr::email_ok(bad)) << bad;
  // The expected text is a repr, so quotes mean the input stayed a string. Full-width digits
  // around a plain point parse to 0.9, but the Arabic decimal separator does not count as a point.
  const std::vector<std::pair<std::string, std::string>> nums = {
      {"0.85", "0.85"}, {" 1 ", "1.0"}, {"1e-1", "0.1"}, {"٠٫٥", "'٠٫٥'"}, {"０.９", "0.9"}, {"90%", "'90%'"}, {"", "''"}};
  for (const auto& [in, out] : nums) EXPECT_EQ(vove::repr(tr::float_or_str(in)), out) << in;
}

TEST(JobValues, NoteDatesSetsAndMaps) {
  // A date counts only at the start of a line with a colon right after it, which rules out the
  // second and fourth lines. The calendar is not consulted, so February 30 is kept.
  EXPECT_EQ(tr::note_dates("2025-01-05: a\nx 2025-01-06: b\n2025-02-30: c\n2025-01-07 d"),
            (std::vector<std::string>{"2025-01-05", "2025-02-30"}));
  tr::PyMap m;
  m.set(Val(1), Val("one"));
  // true equals 1, so this replaces the value of the existing pair instead of adding a second one,
  // and 1.0 finds it too.
  m.set(Val(true), Val("true"));
  EXPECT_EQ(m.pairs.size(), 1u);
  EXPECT_EQ(m.get(Val(1.0), Val()).s, "true");
  EXPECT_TRUE(m.get(Val("1"), Val()).is_none());
  EXPECT_EQ(failure([&] { m.set(Val::list(), Val()); }), "TypeError: unhashable type: 'list'");
  Val p = vove::loads("{\"roles\": [1]}");
  EXPECT_EQ(vove::repr(tr::L(p, "roles")), "[1]");
  // The Kelvin sign and, below, the long s fold to plain ASCII letters.
  EXPECT_EQ(vevazizov::roduvi_resume::ckey(0x212A), static_cast<std::uint32_t>('k'));
  EXPECT_EQ(vevazizov::roduvi_resume::ckey(0x017F), static_cast<std::uint32_t>('s'));
}

}  // namespace
