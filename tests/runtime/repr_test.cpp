/*
 * Checks the two text forms of runtime values, repr for the quoted form and pystr for the plain
 * one. They differ only for strings at the top level, because containers print their elements with
 * repr in both. Nesting is limited, which turns a container that holds itself into a
 * RecursionError instead of endless recursion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "runtime/errors.h"
#include "runtime/val.h"

using vove::Val;

namespace {

// Expected texts are CPython's repr() and str() of the same values.
TEST(Repr, ReprAndStrOfEachKind) {
  struct Case {
    Val v;
    std::string repr, str;
  };
  // The list row shows the rule for elements: its tab stays escaped and quoted in the str column
  // too, whereas the bare string prints a real tab.
  const Case cases[] = {
      {Val(), "None", "None"},
      {Val(true), "True", "True"},
      {Val(false), "False", "False"},
      {Val(-42), "-42", "-42"},
      {Val(INT64_MIN), "-9223372036854775808", "-9223372036854775808"},
      {Val::bigint("-123456789012345678901234567890"), "-123456789012345678901234567890",
       "-123456789012345678901234567890"},
      {Val(1.0), "1.0", "1.0"},
      {Val(0.1), "0.1", "0.1"},
      {Val(1e16), "1e+16", "1e+16"},
      {Val(-0.0), "-0.0", "-0.0"},
      {Val(std::nan("")), "nan", "nan"},
      {Val(-HUGE_VAL), "-inf", "-inf"},
      {Val("a\tb"), "'a\\tb'", "a\tb"},
      {Val("it's"), "\"it's\"", "it's"},
      {Val(""), "''", ""},
      {Val::list(), "[]", "[]"},
      {Val::dict(), "{}", "{}"},
      {Val::list({Val("a\tb"), Val(1), Val(), Val(2.5)}), "['a\\tb', 1, None, 2.5]", "['a\\tb', 1, None, 2.5]"},
      {vove::obj({{"k", Val::list({Val("s"), Val(3)})}, {"it's", Val(true)}}),
       "{'k': ['s', 3], \"it's\": True}", "{'k': ['s', 3], \"it's\": True}"},
      {Val::list({Val::list({Val::dict()}), Val("\xC3\xA9\n")}), "[[{}], '\xC3\xA9\\n']",
       "[[{}], '\xC3\xA9\\n']"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vove::repr(c.v), c.repr);
    EXPECT_EQ(vove::pystr(c.v), c.str);
  }
}

TEST(Repr, SelfContainingContainersFailCleanly) {
  Val l = Val::list();
  // Copies of a Val share the underlying list, so this makes the list its own element.
  l.l->push_back(l);
  Val d = Val::dict();
  d.d->set("self", d);
  for (const Val& v : {l, d}) {
    try {
      vove::repr(v);
      ADD_FAILURE() << "no error";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "RecursionError");
      EXPECT_STREQ(e.what(), "maximum recursion depth exceeded while getting the repr of an object");
    }
    EXPECT_THROW(vove::pystr(v), vove::PyErr);
  }
  // Break the cycles so that the containers are freed.
  l.l->clear();
  d.d->clear();

  // Deep but finite nesting within the limit still prints.
  Val deep = Val::list();
  // Starting from one empty list, 500 wraps give 501 lists with two brackets each, hence 1002
  // characters.
  for (int k = 0; k < 500; ++k) deep = Val::list({deep});
  EXPECT_EQ(vove::repr(deep).size(), 1002u);
}

}  // namespace
