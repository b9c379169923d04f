// Record access, day numbers, money and the path and name helpers: results
// and the exact error types and texts that every sales tool shares.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "closer_util.h"
#include "support/harness.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;

TEST(CloserAccess, AccessorFailuresCarryPythonTexts) {
  // The value is text on purpose: value_of must fail on it as Python does when adding a str to an
  // int, and must not parse "500".
  const Val deal = P(R"({"id": "d1", "stage": "lead", "value": "500"})");
  // One pipeline gives lstk both of its failures: "deals" is there but is a dict, and "activities"
  // is not there at all.
  const Val pipeline = P(R"({"deals": {}, "contacts": []})");
  // Each call is wrapped in a function so that it throws inside failure(), which gives back the
  // error as "Type: text" for the comparison.
  struct Case {
    const char* name;
    std::function<void()> f;
    std::string want;
  };
  // The text depends on how Python would have reached the value: at fails as a subscript, g and
  // cget as a call of .get. A blank name is found but has no first word, hence IndexError, while a
  // missing name is a KeyError.
  const Case cases[] = {
      {"at missing key", [&] { cl::at(deal, "x"); }, "KeyError: 'x'"},
      {"at on None", [&] { cl::at(Val(), "x"); }, "TypeError: 'NoneType' object is not subscriptable"},
      {"at on list", [&] { cl::at(Val::list(), "x"); }, "TypeError: 'list' object is not subscriptable"},
      {"g on list", [&] { cl::g(Val::list(), "x", Val()); }, "AttributeError: 'list' object has no attribute 'get'"},
      {"cget on str", [&] { cl::cget(Val("s"), "x"); }, "AttributeError: 'str' object has no attribute 'get'"},
      {"lst of dict", [&] { cl::lst(Val::dict()); }, "TypeError: 'dict' object is not iterable"},
      {"lstk of a dict value", [&] { cl::lstk(pipeline, "deals"); }, "TypeError: 'dict' object is not iterable"},
      {"lstk missing", [&] { cl::lstk(pipeline, "activities"); }, "KeyError: 'activities'"},
      {"str_of None", [&] { cl::str_of(Val()); }, "TypeError: expected string or bytes-like object, got 'NoneType'"},
      {"numv of text", [&] { cl::numv(Val("1")); }, "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {"value_of text", [&] { cl::value_of(deal); }, "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {"value_of None", [&] { cl::value_of(P(R"({"value": null})")); },
       "TypeError: unsupported operand type(s) for +: 'int' and 'NoneType'"},
      {"find in non-list", [&] { cl::find(Val::dict(), "x"); }, "TypeError: 'dict' object is not iterable"},
      {"find over non-dict", [&] { cl::find(P(R"([1])"), "x"); }, "AttributeError: 'int' object has no attribute 'get'"},
      {"first_name blank", [&] { cl::first_name(P(R"({"name": "   "})")); }, "IndexError: list index out of range"},
      {"first_name missing", [&] { cl::first_name(Val::dict()); }, "KeyError: 'name'"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.f), c.want) << c.name;
}

TEST(CloserAccess, ValuesAndDefaults) {
  EXPECT_EQ(vove::repr(cl::g(P("{}"), "x", Val(0))), "0");
  EXPECT_EQ(vove::repr(cl::cget(P(R"({"x": 2})"), "x")), "2");
  // A missing value counts as 0, unlike an explicit null, which throws in the test above. True
  // counts as 1, and an integer too long for 64 bits still becomes the nearest double.
  EXPECT_EQ(cl::value_of(P("{}")), 0.0);
  EXPECT_EQ(cl::value_of(P(R"({"value": true})")), 1.0);
  EXPECT_EQ(cl::value_of(P(R"({"value": 12345678901234567890123})")), 12345678901234567890123.0);
  EXPECT_TRUE(cl::is(Val("won"), "won"));
  EXPECT_FALSE(cl::is(Val("Won"), "won"));
  // Comparing None with a text is simply false and raises nothing, so a caller can test a field
  // that is not set.
  EXPECT_FALSE(cl::is(Val(), "won"));
  EXPECT_EQ(cl::first_name(P(R"({"name": "  Ana  Lima "})")), "Ana");
  // Lists handed out are the pipeline's own: an append is seen by every holder.
  Val p = P(R"({"deals": []})");
  cl::lstk(p, "deals").push_back(Val(1));
  EXPECT_EQ(vove::dumps(p), R"({"deals": [1]})");
}

TEST(CloserAccess, FindByTextAndByValue) {
  // The ids differ in kind as well as in value, and the first record has none. A search by value
  // keeps the kinds apart: 7.0 finds n 3, where Python's == would stop at the integer 7 with n 1,
  // and 1 passes over true to find n 5.
  const Val items = P(R"([{"name": "no id"}, {"id": 7, "n": 1}, {"id": "7", "n": 2}, {"id": 7.0, "n": 3},
                          {"id": true, "n": 4}, {"id": 1, "n": 5}])");
  struct Case {
    Val id;
    std::string want;  // "n" of the match, "none" or "no id"
  };
  const Case cases[] = {
      {Val("7"), "2"}, {Val(7), "1"}, {Val(7.0), "3"}, {Val(true), "4"}, {Val(1), "5"},
      {Val(), "no id"}, {Val("8"), "none"}, {Val(2.5), "none"},
  };
  for (const Case& c : cases) {
    std::optional<Val> got = cl::find(items, c.id);
    // Three outcomes are told apart: no match, a match with its "n", and a match without one. The
    // last is the first record, found by None because its missing id reads as None.
    std::string seen = !got ? "none" : vove::has(*got, "n") ? vove::pystr(cl::at(*got, "n")) : "no id";
    EXPECT_EQ(seen, c.want) << vove::repr(c.id);
  }
  // By text only str ids match; the result shares the stored record.
  Val list = P(R"([{"id": 7}, {"id": "7", "v": 0}])");
  std::optional<Val> hit = cl::find(list, std::string("7"));
  ASSERT_TRUE(hit);
  hit->d->set("v", Val(9));
  EXPECT_EQ(vove::dumps(list), R"([{"id": 7}, {"id": "7", "v": 9}])");
}

TEST(CloserAccess, Money) {
  // Halves go to the even neighbour: 1234.5 gives 1,234 but 1235.5 gives 1,236. Rounding comes
  // before grouping, so 999.5 gains its comma as 1,000. The minus sign follows the dollar sign,
  // and negative zero keeps it.
  const std::pair<double, const char*> cases[] = {
      {999.5, "$1,000"}, {1000000, "$1,000,000"}, {1234.5, "$1,234"}, {1235.5, "$1,236"},
      {-2500, "$-2,500"}, {0, "$0"},          {-0.0, "$-0"},        {12.49, "$12"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(cl::money(x), want) << x;
}

TEST(CloserAccess, HistoryFiltersAndOrders) {
  // Dates are ordered as text, so "2025-03-05T09:00" comes after the plain "2025-03-05" that it
  // begins with. a1 and a4 have equal dates and must stay in stored order.
  const Val p = P(R"({"activities": [
      {"id": "a1", "date": "2025-03-05", "contact_id": "ann", "deal_id": "d1"},
      {"id": "a2", "date": "2025-03-01", "contact_id": "bob", "deal_id": "d2"},
      {"id": "a3", "date": "2025-03-05T09:00", "contact_id": "ann"},
      {"id": "a4", "date": "2025-03-05", "contact_id": "ann", "deal_id": "d1"},
      {"id": "a5", "date": "2025-02-01", "contact_id": "ann", "deal_id": "d2"}]})");
  auto ids = [](const std::vector<Val>& acts) {
    std::string out;
    for (const Val& a : acts) out += vove::pystr(cl::at(a, "id")) + " ";
    return out;
  };
  // An absent option means no filter, which is different from a Val holding None: that one is a
  // filter and picks the activities whose deal_id is None.
  EXPECT_EQ(ids(cl::history(p, std::nullopt, std::nullopt)), "a5 a2 a1 a4 a3 ");
  EXPECT_EQ(ids(cl::history(p, Val("ann"), std::nullopt)), "a5 a1 a4 a3 ");
  EXPECT_EQ(ids(cl::history(p, std::nullopt, Val("d1"))), "a1 a4 ");
  EXPECT_EQ(ids(cl::history(p, Val("ann"), Val("d2"))), "a5 ");
  // A missing deal_id reads as None.
  EXPECT_EQ(ids(cl::history(p, std::nullopt, Val())), "a3 ");

  // The two filters treat a missing field differently: contact_id must be present once a contact
  // is asked for, and its lack is an error, while a missing deal_id is accepted.
  const Val no_contact = P(R"({"activities": [{"id": "a1", "date": "2025-01-01"}]})");
  EXPECT_EQ(failure([&] { cl::history(no_contact, Val("ann"), std::nullopt); }), "KeyError: 'contact_id'");
  // A single activity is never compared, so its missing date does not matter.
  const Val one_undated = P(R"({"activities": [{"id": "a1"}]})");
  EXPECT_EQ(cl::history(one_undated, std::nullopt, std::nullopt).size(), 1u);
  // With two activities the sort has to read both dates, so the one without a date now raises the
  // KeyError.
  const Val two_undated = P(R"({"activities": [{"id": "a1"}, {"id": "a2", "date": "2025-01-01"}]})");
  EXPECT_EQ(failure([&] { cl::history(two_undated, std::nullopt, std::nullopt); }), "KeyError: 'date'");
}

TEST(CloserAccess, LastTouch) {
  // Ann's latest activity belongs to another deal, which makes the deal's own last date and the
  // contact's last date differ.
  const Val p = P(R"({"activities": [
      {"id": "a1", "date": "2025-03-01", "contact_id": "ann", "deal_id": "d1"},
      {"id": "a2", "date": "2025-03-09T10:30", "contact_id": "ann", "deal_id": "other"},
      {"id": "a3", "date": "2025-02-01", "contact_id": "bob", "deal_id": "d3"}]})");
  struct Case {
    const char* deal;
    const char* want;
  };
  // The deal's own activity comes first: d1 gives 2025-03-01 although Ann was touched later. d2
  // has none, so Ann's latest is used, cut to its date. d4 has neither and gives its created text
  // uncut, time included. d5 has nothing left and gives None.
  const Case cases[] = {
      {R"({"id": "d1", "contact_id": "ann", "created": "2025-01-01"})", "'2025-03-01'"},
      {R"({"id": "d2", "contact_id": "ann", "created": "2025-01-01"})", "'2025-03-09'"},
      {R"({"id": "d4", "contact_id": "cy", "created": "2025-01-01T08:00"})", "'2025-01-01T08:00'"},
      {R"({"id": "d5", "contact_id": "cy"})", "None"},
  };
  for (const Case& c : cases) EXPECT_EQ(vove::repr(cl::last_touch(p, P(c.deal))), c.want) << c.deal;
}

TEST(CloserAccess, DateFromIso) {
  // Days are counted from 1970-01-01, so the day before is -1. A week without a weekday means its
  // Monday: 2025-W10 is 20150, and Friday, W10-5, is four more, 20154. Week years can cross the
  // calendar year: 2025-W01-1 is 30 December 2024.
  const std::pair<const char*, long long> good[] = {
      {"2025-03-07", 20154}, {"20250307", 20154}, {"2025-W10-5", 20154}, {"2025W105", 20154},
      {"2025-W10", 20150},   {"2025W10", 20150},  {"2025-W01-1", 20087}, {"2026-W53", 20815},
      {"2020-W53-7", 18630}, {"2024-02-29", 19782}, {"1969-12-31", -1}, {"9999-W52-5", 2932896},
  };
  for (const auto& [text, day] : good) EXPECT_EQ(cl::date_fromiso(std::string(text)), day) << text;
  // Dashes must be used throughout or not at all. Week 53 is refused for 2025, which has 52 weeks,
  // though 2026 above has it. 9999-W52-5 is the last day that fits, so weekday 6 has its own error
  // about year 10000.
  const std::pair<const char*, const char*> bad[] = {
      {"2025-3-7", "ValueError: Invalid isoformat string: '2025-3-7'"},
      {"2025-03-07T10:00", "ValueError: Invalid isoformat string: '2025-03-07T10:00'"},
      {"2025-02-29", "ValueError: day is out of range for month"},
      {"2025-02-30", "ValueError: day is out of range for month"},
      {"0000-01-01", "ValueError: year 0 is out of range"},
      {"2025-13-01", "ValueError: month must be in 1..12"},
      {"2025-W10-", "ValueError: Invalid isoformat string: '2025-W10-'"},
      {"2025W10-5", "ValueError: Invalid isoformat string: '2025W10-5'"},
      {"2025-W53", "ValueError: Invalid isoformat string: '2025-W53'"},
      {"2025-W00", "ValueError: Invalid isoformat string: '2025-W00'"},
      {"2025-W10-8", "ValueError: Invalid isoformat string: '2025-W10-8'"},
      {"2025-W10-0", "ValueError: Invalid isoformat string: '2025-W10-0'"},
      {"0000-W01", "ValueError: Invalid isoformat string: '0000-W01'"},
      {"9999-W52-6", "ValueError: year 10000 is out of range"},
      {"9999W527", "ValueError: year 10000 is out of range"},
      {"2025-0", "ValueError: Invalid isoformat string: '2025-0'"},
      {"ab25-03-07", "ValueError: Invalid isoformat string: 'ab25-03-07'"},
      {"", "ValueError: Invalid isoformat string: ''"},
  };
  for (const auto& [text, want] : bad)
    EXPECT_EQ(failure([&] { cl::date_fromiso(std::string(text)); }), want) << text;
  EXPECT_EQ(failure([] { cl::date_fromiso(Val()); }), "TypeError: fromisoformat: argument must be str");
  // The number looks like the compact form 20250307 but is still refused: only a str is read.
  EXPECT_EQ(failure([] { cl::date_fromiso(Val(20250307)); }), "TypeError: fromisoformat: argument must be str");
}

TEST(CloserAccess, LongDate) {
  // The day of the month has no leading zero. The day numbers match those of DateFromIso,
  // including the leap day 19782 and the negative day before 1970.
  const std::pair<long long, const char*> cases[] = {
      {20154, "March 7, 2025"}, {-1, "December 31, 1969"}, {0, "January 1, 1970"}, {19782, "February 29, 2024"}};
  for (const auto& [day, want] : cases) EXPECT_EQ(cl::long_date(day), want) << day;
}

TEST(CloserAccess, AbsPathIsLexical) {
  // None of these paths needs to exist, as only the text is worked on. "/a/b/" keeps its closing
  // slash, repeated slashes become one, and ".." at the root stays at the root, so "/../x" gives
  // "/x".
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b//c/../d", "/a/b/d"}, {"/a/b/", "/a/b/"}, {"/a/..", "/"},
      {"/../x", "/x"},              {"//a//b", "/a/b"}, {"/a/b/c/../../d", "/a/d"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cl::abspath(in), want) << in;
  zt::TempDir dir;
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.path.c_str()), 0);
  // The directory is read back after the change because getcwd gives the resolved path, which can
  // differ from dir.path when a symlink lies on the way.
  char* real = ::getcwd(nullptr, 0);
  const std::string here = real;
  EXPECT_EQ(cl::abspath("x/../y"), here + "/y");
  EXPECT_EQ(cl::abspath("."), here);
  // The working directory belongs to the whole process, so it is put back before the temporary
  // directory goes away and later tests run.
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
  std::free(real);
}

TEST(CloserAccess, WhichExeWalksPath) {
  zt::TempDir dir;
  const std::string bin = dir.path + "/bin";
  ::mkdir(bin.c_str(), 0755);
  zt::write_file(bin + "/tool", "#!/bin/sh\n");
  ::chmod((bin + "/tool").c_str(), 0755);
  zt::write_file(bin + "/plain", "not executable\n");
  ::mkdir((bin + "/folder").c_str(), 0755);
  const char* saved = std::getenv("PATH");
  // PATH is copied into a string because the pointer from getenv may no longer hold the old value
  // once setenv has run.
  const std::string keep = saved ? saved : "";
  ::setenv("PATH", ("/nonexistent::" + bin).c_str(), 1);
  // PATH now holds a directory that does not exist, an empty entry and then bin, so the search
  // must pass over the first two to get here.
  EXPECT_EQ(cl::which_exe("tool"), bin + "/tool");
  EXPECT_EQ(cl::which_exe("plain"), "");
  // A directory with mode 0755 has its execute bits set, so testing the permission alone would
  // wrongly accept it.
  EXPECT_EQ(cl::which_exe("folder"), "");
  // A name that already holds a path is returned as it is. Without PATH, a bare name finds nothing
  // and no default directories are tried.
  EXPECT_EQ(cl::which_exe(bin + "/tool"), bin + "/tool");
  ::unsetenv("PATH");
  EXPECT_EQ(cl::which_exe("tool"), "");
  ::setenv("PATH", keep.c_str(), 1);
}

}  // namespace
