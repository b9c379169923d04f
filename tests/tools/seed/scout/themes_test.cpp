// The scout's theme rules and the count of themes in low-star reviews.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/scout/scout.h"

namespace {

using namespace vevazizov::seed_scout;

// Runs f and folds what it throws into one string that a test can compare. A ScoutError gives its
// code and message, a PyErr its Python-style type and message, and an empty string means f
// returned. Other exception types pass through and fail the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const ScoutError& e) {
    return "ScoutError " + std::to_string(e.code) + ": " + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

TEST(ScoutThemes, Rules) {
  // An empty path selects the built-in rules. Their order matters because the counts and hits
  // checked below are read by rule index.
  const std::vector<Rule> builtin = load_rules("");
  ASSERT_EQ(builtin.size(), 7u);
  const std::vector<std::pair<std::string, size_t>> sizes = {{"fees", 14}, {"cancellations", 5}, {"support", 9},
                                                             {"bugs", 10}, {"trust", 10},        {"payments", 7},
                                                             {"availability", 5}};
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(builtin[i].key, sizes[i].first);
    EXPECT_EQ(builtin[i].patterns.size(), sizes[i].second);
  }
  EXPECT_EQ(vove::pystr(builtin[0].label), "fees and pricing");
  zt::TempDir tmp;
  // Rewrites the same rules.json on each call, so a case sees just the JSON it passed in.
  auto with = [&](const std::string& json) {
    zt::write_file(tmp.file("rules.json"), json);
    return load_rules(tmp.file("rules.json"));
  };
  // A key that is already built in replaces that rule in its slot, so the total stays 7, and the
  // missing label falls back to the key.
  const std::vector<Rule> fees = with(R"({"fees": {"patterns": ["charge"]}})");
  ASSERT_EQ(fees.size(), 7u);
  EXPECT_EQ(vove::pystr(fees[0].label), "fees");
  EXPECT_EQ(fees[0].patterns, std::vector<std::string>{"charge"});
  // An unknown key is appended after the seven built-in rules, which puts it at index 7.
  const std::vector<Rule> pets = with(R"({"pets": {"label": "pet care", "patterns": ["dog"]}})");
  ASSERT_EQ(pets.size(), 8u);
  EXPECT_EQ(pets[7].key, "pets");
  // Text in place of a list is walked character by character, as Python would do, so "ab" becomes
  // two patterns.
  EXPECT_EQ(with(R"({"x": {"patterns": "ab"}})")[7].patterns, (std::vector<std::string>{"a", "b"}));
  const std::string shape = " wants {\"key\": {\"label\": \"...\", \"patterns\": [\"regex\", ...]}}";
  EXPECT_EQ(failure([&] { with("[]"); }), "ScoutError 2: " + tmp.file("rules.json") + shape);
  EXPECT_EQ(failure([&] { with("{}"); }), "ScoutError 2: " + tmp.file("rules.json") + shape);
  for (const char* bad : {R"({"x": {"patterns": []}})", R"({"x": {"label": "X"}})", R"({"x": 5})"})
    EXPECT_EQ(failure([&] { with(bad); }), "ScoutError 2: rules 'x' needs a list of patterns") << bad;
  // The first 43 characters end just after "pattern: ", which leaves the regex engine's own
  // wording out of the comparison.
  EXPECT_EQ(failure([&] { with(R"({"x": {"patterns": ["("]}})"); }).substr(0, 43),
            "ScoutError 2: rules 'x' has a bad pattern: ");
  EXPECT_EQ(failure([&] { with(R"({"x": {"patterns": [5]}})"); }),
            "TypeError: first argument must be string or compiled pattern");
  EXPECT_EQ(failure([&] { load_rules(tmp.file("none.json")); }),
            "ScoutError 1: no rules file at " + tmp.file("none.json"));
}

TEST(ScoutThemes, Counting) {
  // The curly apostrophe becomes a plain one. Title and text are joined by a space, which remains
  // when either is missing.
  EXPECT_EQ(norm_text(vove::loads("{\"title\": \"Don\xE2\x80\x99t\"}")), "Don't ");
  EXPECT_EQ(norm_text(vove::loads("{}")), " ");
  const vove::Val reviews = vove::loads(R"([
    {"stars": 1, "title": "Bad", "text": "I want a refund, it CRASHED twice"},
    {"stars": 3, "text": "refund please"},
    {"stars": "2", "text": "nothing we know"},
    {"text": "no stars, a refund"},
    {"stars": null, "text": "refund"},
    {"stars": 2.9, "text": "way too expensive"}
  ])");
  // With a limit of 2, the stars 1, "2" and 2.9 (cut to 2) count as low. The 3 is above it, and
  // missing or null stars are read but not counted as low.
  const Stats st = theme_counts(reviews, load_rules(""), 2);
  EXPECT_EQ(st.reviews_read, 6);
  EXPECT_EQ(st.low_reviews, 3);
  EXPECT_EQ(st.unthemed, 1);
  // One review can count for several themes: "Bad" scores under bugs (index 3) and payments (index
  // 5), and "way too expensive" under fees (index 0).
  EXPECT_EQ(st.counts, (std::vector<long long>{1, 0, 0, 1, 0, 1, 0}));
  ASSERT_EQ(st.hits[5].size(), 1u);
  EXPECT_EQ(vove::S(st.hits[5][0], "title"), "Bad");
  // Without rules no theme can match, so the three low reviews are unthemed.
  const Stats none = theme_counts(reviews, {}, 2);
  EXPECT_EQ(none.unthemed, 3);
  EXPECT_TRUE(none.counts.empty());
  // Empty text is not treated like missing stars: it reaches the integer conversion and raises.
  EXPECT_EQ(failure([] { theme_counts(vove::loads(R"([{"stars": ""}])"), {}, 2); }),
            "ValueError: invalid literal for int() with base 10: ''");
  EXPECT_EQ(failure([] { theme_counts(vove::loads("[5]"), {}, 2); }),
            "AttributeError: 'int' object has no attribute 'get'");
}

}  // namespace
