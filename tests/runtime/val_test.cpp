/*
 * Pins down a dynamically typed Val and its insertion-ordered Dict, with Python's rules for truth,
 * conversion, iteration and error texts as the yardstick. The tests build values through
 * constructors and helpers such as bigint, obj and strlist, then read kind and the payload fields
 * directly, so those fields belong to the contract. Lists and dicts sit behind shared handles, and
 * a write through one copy shows in the other. Dict is checked both through its public items
 * vector and by key, because the two views must agree.
 */
#include "runtime/val.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "runtime/errors.h"

using vove::Dict;
using vove::Val;

namespace {

// Built by appending: GCC 12 warns falsely on "text" + std::to_string(n).
std::string kname(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// Overload choice is the risk here: a literal could decay to bool, and an unsigned or long long
// argument could be ambiguous. A null const char* must give NONE instead of being read as text.
TEST(Val, ConstructorsPickTheRightKind) {
  struct Case {
    Val v;
    int32_t kind;
  };
  const Case cases[] = {
      {Val(), Val::NONE},          {Val(nullptr), Val::NONE},
      {Val(true), Val::BOOL},      {Val("text"), Val::STR},
      {Val(5), Val::INT},          {Val(5u), Val::INT},
      {Val(size_t(7)), Val::INT},  {Val(int64_t(-9)), Val::INT},
      {Val(5LL), Val::INT},        {Val(2.5), Val::FLOAT},
      {Val(std::string("s")), Val::STR},
      {Val(std::string_view("sv")), Val::STR},
      {Val(static_cast<const char*>(nullptr)), Val::NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.kind, c.kind) << vove::type_name(c.v);
  EXPECT_EQ(Val("text").s, "text");
  // A field that does not belong to the kind keeps its default, so non-empty text does not set b.
  EXPECT_FALSE(Val("text").b);
  EXPECT_EQ(Val(size_t(7)).i, 7);
}

// A pointer other than a C string must not quietly turn into a bool.
static_assert(!std::is_constructible_v<Val, int*>);
static_assert(!std::is_constructible_v<Val, const std::string*>);
static_assert(std::is_constructible_v<Val, char*>);
// Convertible, not merely constructible: a literal can be passed where a Val is expected without
// naming the type.
static_assert(std::is_convertible_v<const char (&)[3], Val>);

// 2^64 - 1 does not fit int64_t, so the value stays an INT but its digits move to s and i is 0.
// Code that reads i alone would take it for zero.
TEST(Val, HugeUnsignedBecomesDigitText) {
  Val v(std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(v.kind, Val::INT);
  EXPECT_EQ(v.i, 0);
  EXPECT_EQ(v.s, "18446744073709551615");
  EXPECT_TRUE(vove::truthy(v));
}

// Digits land in i whenever they fit int64_t, and s is then empty. The two edges differ by one:
// -9223372036854775808 is INT64_MIN and fits, while 9223372036854775808 is one past INT64_MAX and
// stays text.
TEST(Val, BigintKeepsSmallValuesInI) {
  EXPECT_EQ(Val::bigint("-9223372036854775808").i, INT64_MIN);
  EXPECT_TRUE(Val::bigint("-9223372036854775808").s.empty());
  EXPECT_EQ(Val::bigint("9223372036854775808").s, "9223372036854775808");
  // Digit text is normalised: leading zeros go, the sign stays.
  EXPECT_EQ(Val::bigint("-000123456789012345678901").s, "-123456789012345678901");
  EXPECT_EQ(Val::bigint("-0").i, 0);
  EXPECT_DOUBLE_EQ(Val::bigint("100000000000000000000").num(), 1e20);
}

// Copying a Val shares its list, as binding a second Python name does. Assigning a new dict to y
// replaces y's handle alone, so x still holds the list of two.
TEST(Val, CopiesShareContainers) {
  Val x = Val::list({Val(1)});
  Val y = x;
  y.l->push_back(Val(2));
  EXPECT_EQ(x.l->size(), 2u);
  y = Val::dict();
  EXPECT_EQ(x.kind, Val::LIST);
  EXPECT_EQ(x.l->size(), 2u);

  Val d = Val::dict();
  Val e = d;
  e.d->set("k", Val("v"));
  EXPECT_TRUE(d.d->has("k"));
}

// The null l shows that the handle was handed over and not shared with the source.
TEST(Val, MoveEmptiesTheSource) {
  Val a("text");
  Val b = std::move(a);
  EXPECT_EQ(b.s, "text");
  Val c = Val::list();
  Val d2 = std::move(c);
  EXPECT_EQ(c.l, nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(d2.l, nullptr);
}

TEST(Val, Num) {
  EXPECT_EQ(Val(true).num(), 1.0);
  EXPECT_EQ(Val(-3).num(), -3.0);
  EXPECT_EQ(Val(2.5).num(), 2.5);
  // num() does not parse text: "7" gives 0.0 here, whereas to_float would read the digits.
  EXPECT_EQ(Val("7").num(), 0.0);
  EXPECT_EQ(Val::list({Val(1)}).num(), 0.0);
}

TEST(Val, TypeNames) {
  EXPECT_STREQ(vove::type_name(Val()), "NoneType");
  EXPECT_STREQ(vove::type_name(Val(false)), "bool");
  EXPECT_STREQ(vove::type_name(Val(1)), "int");
  EXPECT_STREQ(vove::type_name(Val(1.0)), "float");
  EXPECT_STREQ(vove::type_name(Val("")), "str");
  EXPECT_STREQ(vove::type_name(Val::list()), "list");
  EXPECT_STREQ(vove::type_name(Val::dict()), "dict");
}

// Containers count by size and not by content, so a list holding just None is true. NaN is true as
// well, because it does not equal zero.
TEST(Val, Truthy) {
  struct Case {
    Val v;
    bool want;
  };
  const Case cases[] = {
      {Val(), false},
      {Val(false), false},
      {Val(true), true},
      {Val(0), false},
      {Val(-1), true},
      {Val::bigint("100000000000000000000000"), true},
      {Val(0.0), false},
      {Val(-0.0), false},
      {Val(std::nan("")), true},
      {Val(""), false},
      {Val(" "), true},
      {Val::list(), false},
      {Val::list({Val()}), true},
      {Val::dict(), false},
      {vove::obj({{"a", Val()}}), true},
  };
  for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(vove::truthy(cases[k].v), cases[k].want) << k;
}

TEST(Dict, SetKeepsPositionAndAppendsNewKeys) {
  Dict d;
  d.set("b", Val(1));
  d.set("a", Val(2));
  // Setting an existing key overwrites it in place: after b, a, b the order is still b, a, and b
  // holds 3.
  d.set("b", Val(3));
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].first, "b");
  EXPECT_EQ(d.items[0].second.i, 3);
  EXPECT_EQ(d.items[1].first, "a");
  EXPECT_EQ(d.at("missing", Val("def")).s, "def");
  EXPECT_EQ(d.get("missing"), nullptr);
  // get() points into the dict itself, so this write changes the stored value.
  d.get("a")->i = 9;
  EXPECT_EQ(d.at("a").i, 9);
}

TEST(Dict, EraseKeepsTheOrderOfTheRest) {
  for (int n : {5, 40}) {  // below and above the size where the index starts
    Dict d;
    for (int k = 0; k < n; ++k) d.set(kname("k", k), Val(k));
    EXPECT_TRUE(d.erase("k2"));
    EXPECT_FALSE(d.erase("k2"));
    ASSERT_EQ(d.size(), size_t(n - 1));
    for (int k = 0; k < n - 1; ++k) {
      // Erasing k2 moves later pairs down one slot: for n = 5 the slots hold k0, k1, k3, k4, so
      // slot 2 wants 3. The keyed lookup below checks that the index followed the shift.
      int want = k < 2 ? k : k + 1;
      EXPECT_EQ(d.items[k].first, kname("k", want));
      EXPECT_EQ(d.at(kname("k", want)).i, want);
    }
    EXPECT_FALSE(d.has("k2"));
    // An erased key counts as new when set again, so it goes to the end and not back to slot 2.
    d.set("k2", Val(-1));
    EXPECT_EQ(d.items.back().first, "k2");
  }
}

// With 100000 keys, a linear scan in each set would add up to billions of key comparisons, so
// losing the index shows up as a very slow test.
TEST(Dict, LargeDictLookupsStayCorrect) {
  Dict d;
  const int n = 100000;
  for (int k = 0; k < n; ++k) d.set(kname("key", k), Val(k));
  // Overwriting every seventh key must not change the size: key7 now holds -7, key8 still 8.
  for (int k = 0; k < n; k += 7) d.set(kname("key", k), Val(-k));
  ASSERT_EQ(d.size(), size_t(n));
  for (int k = 0; k < n; ++k) {
    const Val* v = d.get(kname("key", k));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->i, k % 7 == 0 ? -k : k);
  }
  EXPECT_FALSE(d.has(kname("key", n)));
  Dict copy = d;
  EXPECT_EQ(copy.at("key99999").i, 99999);
}

TEST(Dict, DirectChangesToItemsAreNoticed) {
  Dict d;
  for (int k = 0; k < 30; ++k) d.set(kname("k", k), Val(k));
  // Reordered behind the index's back (as a sort of the pairs would).
  std::swap(d.items[0], d.items[29]);
  // The swap left k0 in slot 29 and k29 in slot 0. An index trusting its old slots would return
  // the two values exchanged.
  EXPECT_EQ(d.at("k0").i, 0);
  EXPECT_EQ(d.at("k29").i, 29);
  // Erased and appended directly, keeping the size.
  d.items.erase(d.items.begin() + 3);
  d.items.emplace_back("fresh", Val(1));
  EXPECT_TRUE(d.has("fresh"));
  EXPECT_FALSE(d.has("k3"));
  // If set overlooked the directly appended pair it would add a second "fresh", and the size would
  // be 31.
  d.set("fresh", Val(2));
  EXPECT_EQ(d.size(), 30u);
  EXPECT_EQ(d.at("fresh").i, 2);
  d.items.emplace_back("pushed", Val(3));
  EXPECT_EQ(d.at("pushed").i, 3);
  // Renamed in place: reindex() makes it visible.
  d.items[5].first = "renamed";
  d.reindex();
  EXPECT_TRUE(d.has("renamed"));
}

TEST(ODict, IndexingAppendsMissingKeys) {
  vove::ODict o;
  o["b"] = 2.0;
  // Even this read grows the map: indexing a missing key appends it with 0.0.
  EXPECT_EQ(o["a"], 0.0);
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_EQ(o.items[1].first, "a");
  o["b"] += 1.5;
  EXPECT_EQ(o.values(), (std::vector<double>{3.5, 0.0}));
  o.erase("b");
  o.erase("zzz");
  ASSERT_EQ(o.items.size(), 1u);
  EXPECT_EQ(o.items[0].first, "a");
}

TEST(Val, GetDgetHasBOrv) {
  Val d = vove::obj({{"a", Val(1)}, {"n", Val()}, {"f", Val(false)}, {"t", Val("x")}});
  EXPECT_EQ(vove::get(d, "a").i, 1);
  EXPECT_TRUE(vove::get(d, "zz").is_none());
  EXPECT_EQ(vove::get(d, "zz", Val(5)).i, 5);
  // On a value that is no dict, get, has and B fall back to the default or false, while dget
  // raises AttributeError as Python's own method call would.
  for (const Val& other : {Val::list({Val(1)}), Val("abc"), Val()}) {
    EXPECT_EQ(vove::get(other, "a", Val("def")).s, "def");
    EXPECT_FALSE(vove::has(other, "a"));
    EXPECT_FALSE(vove::B(other, "a"));
    try {
      vove::dget(other, "a");
      ADD_FAILURE() << "dget did not raise";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "AttributeError");
      EXPECT_EQ(std::string(e.what()), std::string("'") + vove::type_name(other) + "' object has no attribute 'get'");
    }
  }
  EXPECT_EQ(vove::dget(d, "zz", Val(3)).i, 3);
  // has asks for presence alone, so a key holding None counts. B also wants the value to be
  // truthy, which rules out None and False.
  EXPECT_TRUE(vove::has(d, "n"));
  EXPECT_TRUE(vove::B(d, "a"));
  EXPECT_FALSE(vove::B(d, "n"));
  EXPECT_FALSE(vove::B(d, "f"));
  EXPECT_FALSE(vove::B(d, "missing"));
  EXPECT_EQ(vove::orv(Val(""), Val("b")).s, "b");
  EXPECT_EQ(vove::orv(Val("a"), Val("b")).s, "a");
  EXPECT_TRUE(vevazizov::targets::flag(d, "t"));
  EXPECT_EQ(vevazizov::seed_deck::vor(Val(0), Val(4)).i, 4);
}

TEST(Val, ObjAndStrlist) {
  // A repeated key acts like a repeated set: x keeps its first position and takes the last value,
  // 3.
  Val o = vove::obj({{"x", Val(1)}, {"y", Val(2)}, {"x", Val(3)}});
  ASSERT_EQ(o.d->size(), 2u);
  EXPECT_EQ(o.d->items[0].first, "x");
  EXPECT_EQ(o.d->items[0].second.i, 3);
  Val l = vove::strlist({"a", "b"});
  ASSERT_EQ(l.l->size(), 2u);
  EXPECT_EQ((*l.l)[1].s, "b");
}

// The error a call raises, as "Type: message" ("" when none).
template <class F>
std::string raised(F fn) {
  // Just PyErr is caught. Another exception leaves the function and fails the test, so it cannot
  // pass for "no error".
  try {
    fn();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

TEST(Val, ToIntLikePythonInt) {
  struct Ok {
    Val v;
    int64_t want;
  };
  // -9.2233720368547758e18 is exactly -2^63 and fits int64_t. Its positive twin, 2^63, is one too
  // large and stands among the failures below.
  const Ok oks[] = {
      {Val(true), 1},          {Val(false), 0},        {Val(-2.7), -2},   {Val(2.7), 2},
      {Val(" 42 "), 42},       {Val("-1_000"), -1000}, {Val(7), 7},       {Val(-9.2233720368547758e18), INT64_MIN},
      {Val("+0"), 0},
  };
  for (const auto& c : oks) EXPECT_EQ(vove::to_int(c.v), c.want) << vove::repr(c.v);

  struct Bad {
    Val v;
    std::string err;
  };
  // Python would return a big integer for some of these, but the result here is an int64_t. A
  // float or big INT out of range raises OverflowError, digit text out of range ValueError. The
  // text is quoted as repr does, so an apostrophe switches it to double quotes.
  const Bad bads[] = {
      {Val("4.2"), "ValueError: invalid literal for int() with base 10: '4.2'"},
      {Val("abc"), "ValueError: invalid literal for int() with base 10: 'abc'"},
      {Val("9223372036854775808"), "ValueError: invalid literal for int() with base 10: '9223372036854775808'"},
      {Val("it's"), "ValueError: invalid literal for int() with base 10: \"it's\""},
      {Val(std::nan("")), "ValueError: cannot convert float NaN to integer"},
      {Val(HUGE_VAL), "OverflowError: cannot convert float infinity to integer"},
      {Val(-HUGE_VAL), "OverflowError: cannot convert float infinity to integer"},
      {Val(1e19), "OverflowError: Python int too large to convert to C long"},
      {Val(9.2233720368547758e18), "OverflowError: Python int too large to convert to C long"},
      {Val::bigint("123456789012345678901234567890"), "OverflowError: Python int too large to convert to C long"},
      {Val(), "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
      {Val::list(), "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'list'"},
      {Val::dict(), "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'dict'"},
  };
  for (const auto& c : bads) EXPECT_EQ(raised([&] { vove::to_int(c.v); }), c.err) << c.err;
}

TEST(Val, ToFloatLikePythonFloat) {
  EXPECT_EQ(vove::to_float(Val(true)), 1.0);
  EXPECT_EQ(vove::to_float(Val(3)), 3.0);
  EXPECT_EQ(vove::to_float(Val(" -2.5e1 ")), -25.0);
  EXPECT_TRUE(std::isinf(vove::to_float(Val("-Infinity"))));
  EXPECT_DOUBLE_EQ(vove::to_float(Val::bigint("100000000000000000000")), 1e20);
  EXPECT_EQ(raised([] { vove::to_float(Val("x1")); }), "ValueError: could not convert string to float: 'x1'");
  EXPECT_EQ(raised([] { vove::to_float(Val::list()); }),
            "TypeError: float() argument must be a string or a real number, not 'list'");
  EXPECT_EQ(raised([] { vove::to_float(Val()); }),
            "TypeError: float() argument must be a string or a real number, not 'NoneType'");
  // f_ turns the failures of to_float into an empty optional.
  EXPECT_EQ(vove::f_(Val("1.5")).value_or(0), 1.5);
  EXPECT_FALSE(vove::f_(Val("nope")).has_value());
  EXPECT_FALSE(vove::f_(Val::dict()).has_value());
}

TEST(Val, IterLikePython) {
  // Text splits by code point and not by byte: six bytes give five pieces. The literal is broken
  // in two because the hex escape would otherwise swallow the following c and d.
  auto pieces = vove::iter(Val("ab\xC3\xA9" "cd"));
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[2].s, "\xC3\xA9");
  // None gives an empty sequence here, where Python would raise TypeError.
  EXPECT_TRUE(vove::iter(Val()).empty());
  Val inner = Val::list();
  Val l = Val::list({Val(1), inner});
  auto items = vove::iter(l);
  ASSERT_EQ(items.size(), 2u);
  items[1].l->push_back(Val(2));
  EXPECT_EQ(inner.l->size(), 1u);  // nested containers are shared
  items.push_back(Val(3));
  EXPECT_EQ(l.l->size(), 2u);  // the vector itself is new
  auto keys = vove::iter(vove::obj({{"z", Val(1)}, {"a", Val(2)}}));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].s, "z");
  EXPECT_EQ(keys[1].s, "a");
  EXPECT_EQ(raised([] { vove::iter(Val(5)); }), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(raised([] { vove::iter(Val(true)); }), "TypeError: 'bool' object is not iterable");
  EXPECT_EQ(raised([] { vove::iter(Val(1.5)); }), "TypeError: 'float' object is not iterable");
}

// A missing key, a None value and a non-dict all give empty text. Other kinds read as Python's
// str() prints them.
TEST(Val, SGivesTextOfAnEntry) {
  Val d = vove::obj({{"n", Val()},
                     {"s", Val("text")},
                     {"i", Val(3)},
                     {"t", Val(true)},
                     {"f", Val(2.5)},
                     {"l", vove::strlist({"a"})}});
  EXPECT_EQ(vove::S(d, "missing"), "");
  EXPECT_EQ(vove::S(d, "n"), "");
  EXPECT_EQ(vove::S(d, "s"), "text");
  EXPECT_EQ(vove::S(d, "i"), "3");
  EXPECT_EQ(vove::S(d, "t"), "True");
  EXPECT_EQ(vove::S(d, "f"), "2.5");
  EXPECT_EQ(vove::S(d, "l"), "['a']");
  EXPECT_EQ(vove::S(Val("not a dict"), "s"), "");
}

}  // namespace
