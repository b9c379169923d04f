// Saved yes/no answers and option picking: what a saved value puts on a form,
// and the texts that must select nothing so that the user is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"

namespace {

using vove::Val;
namespace ra = vevazizov::roduvi_apply;

// Numbers and booleans go by truth, so 0.5 is "Yes" and 0 is "No". Strings are matched against
// known words, ignoring case and outer spaces, and an unknown word such as "maybe" gives null
// instead of counting as true.
TEST(ApplyValues, YesNoReadsMeaning) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},      {"true", "\"Yes\""},    {"false", "\"No\""},      {"1", "\"Yes\""},
      {"0", "\"No\""},       {"0.5", "\"Yes\""},     {"\"yes\"", "\"Yes\""},   {"\" Y \"", "\"Yes\""},
      {"\"TRUE\"", "\"Yes\""}, {"\"1\"", "\"Yes\""}, {"\"no\"", "\"No\""},     {"\"No \"", "\"No\""},
      {"\"n\"", "\"No\""},   {"\"false\"", "\"No\""}, {"\"0\"", "\"No\""},     {"\"\"", "\"No\""},
      {"\"maybe\"", "null"}, {"\"not now\"", "null"}, {"\"H-1B\"", "null"},
  };
  // Comparing JSON text keeps a null result distinct from a string.
  for (const auto& [in, out] : cases) EXPECT_EQ(vove::dumps(ra::yes_no(vove::loads(in))), out) << in;
}

// A value equal to an option wins, ignoring case and outer spaces. Otherwise a leading whole word
// yes or no picks the option starting with it, so "No thanks" selects "No" but "Norfolk, VA"
// selects nothing.
TEST(ApplyValues, PickOptionTable) {
  const Val yn = vove::loads(R"(["Yes", "No"])");
  const Val long_yn = vove::loads(R"(["Yes, I am", "No, I am not"])");
  // Options are compared as text: 2 matches "2" and not 2.0. An empty list returns the value
  // unchanged, and a plain string of options is read character by character.
  const std::vector<std::tuple<std::string, Val, std::string>> cases = {
      {"\"no\"", yn, "\"No\""},
      {"\" YES \"", yn, "\"Yes\""},
      {"\"yes\"", long_yn, "\"Yes, I am\""},
      {"\"no\"", long_yn, "\"No, I am not\""},
      {"\"No thanks\"", yn, "\"No\""},
      {"\"yes!\"", yn, "\"Yes\""},
      {"\"Not sure\"", yn, "null"},
      {"\"Norfolk, VA\"", yn, "null"},
      {"\"North Carolina\"", yn, "null"},
      {"\"November 1\"", yn, "null"},
      {"\"Yesterday\"", yn, "null"},
      {"\"B\"", vove::loads(R"(["a", "b"])"), "\"b\""},
      {"2", vove::loads(R"([1, 2.0, "2"])"), "\"2\""},
      {"\"x\"", vove::loads("[]"), "\"x\""},
      {"null", yn, "null"},
      {"\"c\"", Val("abc"), "\"c\""},
  };
  for (const auto& [value, options, want] : cases)
    EXPECT_EQ(vove::dumps(ra::pick_option(vove::loads(value), options)), want) << value;
}

// text_of passes strings through and raises Python's AttributeError for other types, naming its
// second argument as the attribute. or_dict replaces null with an empty object and leaves 5 alone.
TEST(ApplyValues, TextOfAndOrDict) {
  EXPECT_EQ(ra::text_of(Val("a b"), "split"), "a b");
  try {
    ra::text_of(Val(3), "split");
    // Reached only when text_of did not throw.
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type + ": " + e.what(), "AttributeError: 'int' object has no attribute 'split'");
  }
  EXPECT_EQ(vove::dumps(ra::or_dict(Val())), "{}");
  EXPECT_EQ(vove::dumps(ra::or_dict(Val(5))), "5");
}

}  // namespace
