// The competitor table as functions: the weak point under the gap and the
// most-mentioned rules, the record built from reviews documents, the star
// wording, the equality the report uses, and the compare report itself over
// good and hand-broken tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "tools/vevazizov_seed/scout/scout.h"

namespace {

using namespace vevazizov::seed_scout;

// Builds the tallies of one app by hand: low is its number of low-star reviews and counts[i] the
// number of those that mention rule i. The hits stay empty but get one slot per rule, so both
// vectors have the same length.
Stats stats(long long low, std::vector<long long> counts) {
  Stats st;
  st.low_reviews = low;
  st.hits.assign(counts.size(), {});
  // The move comes last because the line above still needs counts.size(); a moved-from vector no
  // longer has a dependable size.
  st.counts = std::move(counts);
  return st;
}

// Flattens a Weak into one comparable string: the rule's index or "-" when there is no theme, then
// the wording of the rule, then the gap if one is set. Index 0 with a gap of 20 reads "0 sets it
// apart 20.0", while a most-mentioned result ends after the wording.
std::string weak_text(const Weak& w) {
  std::string out = w.theme ? std::to_string(*w.theme) : "-";
  out += " " + w.rule;
  if (w.gap) out += " " + vove::dumps(vove::Val(*w.gap));
  return out;
}

// Puts the result for a whole set of apps in one vector, in the order weak_points returns it, so a
// case can state its expectation as a list with one string per app.
std::vector<std::string> weak_of(const std::vector<Stats>& all, const std::string& by) {
  std::vector<std::string> out;
  for (const Weak& w : weak_points(all, by)) out.push_back(weak_text(w));
  return out;
}

TEST(ScoutTable, WeakPoints) {
  struct Case {
    const char* name;
    std::vector<Stats> apps;
    std::string by;
    std::vector<std::string> want;
  };
  // In the worked example A mentions crash in 10 of 40 (25%) and B in 1 of 20 (5%), a gap of 20.0;
  // price is 30% against 40%, so it cannot set A apart, but gives B 10.0. To qualify, a theme
  // needs at least two mentions, a share of at least 5% and a higher share than among the others;
  // failing that, the app falls back to its most mentioned theme without a gap. Others with no low
  // reviews count as a share of 0, which is how 2 of 3 yields 66.7.
  const std::vector<Case> cases = {
      // Two apps, crash then price: A's crash sets it apart although price is
      // its most mentioned; B's single crash never qualifies.
      {"the worked example", {stats(40, {10, 12}), stats(20, {1, 8})}, "gap",
       {"0 sets it apart 20.0", "1 sets it apart 10.0"}},
      {"by count", {stats(40, {10, 12}), stats(20, {1, 8})}, "count", {"1 most mentioned", "1 most mentioned"}},
      {"any other rule name is the gap rule", {stats(40, {10, 12}), stats(20, {1, 8})}, "whatever",
       {"0 sets it apart 20.0", "1 sets it apart 10.0"}},
      {"one app", {stats(40, {10, 12})}, "gap", {"1 most mentioned"}},
      {"no low reviews", {stats(0, {0, 0}), stats(20, {4, 8})}, "gap", {"- most mentioned", "1 sets it apart 40.0"}},
      {"nothing more frequent than among the others", {stats(10, {5, 5}), stats(10, {5, 5})}, "gap",
       {"0 most mentioned", "0 most mentioned"}},
      {"2 of 40 is 5.0% and qualifies", {stats(40, {2}), stats(40, {0})}, "gap", {"0 sets it apart 5.0", "- most mentioned"}},
      {"2 of 41 is 4.9% and does not", {stats(41, {2}), stats(40, {0})}, "gap", {"0 most mentioned", "- most mentioned"}},
      {"one mention never qualifies", {stats(4, {1}), stats(40, {0})}, "gap", {"0 most mentioned", "- most mentioned"}},
      // Equal gaps of 10 points: the theme with more mentions wins, and on
      // equal mentions the earlier rule stays.
      {"equal gaps, more mentions", {stats(20, {4, 6}), stats(10, {1, 2})}, "gap",
       {"1 sets it apart 10.0", "1 most mentioned"}},
      {"equal gaps, equal mentions", {stats(20, {4, 4}), stats(10, {1, 1})}, "gap",
       {"0 sets it apart 10.0", "0 most mentioned"}},
      {"equal maximal counts", {stats(10, {3, 3})}, "gap", {"0 most mentioned"}},
      {"no rules", {stats(10, {}), stats(5, {})}, "gap", {"- most mentioned", "- most mentioned"}},
      // The others' share pools their low reviews: (1 + 3) of 8 is 50%.
      {"three apps", {stats(5, {1, 3, 0}), stats(3, {3, 1, 0}), stats(5, {3, 0, 2})}, "gap",
       {"1 sets it apart 47.5", "0 sets it apart 60.0", "2 sets it apart 40.0"}},
      {"others without low reviews", {stats(3, {2}), stats(0, {0})}, "gap", {"0 sets it apart 66.7", "- most mentioned"}},
  };
  for (const Case& c : cases) EXPECT_EQ(weak_of(c.apps, c.by), c.want) << c.name;
}

// One star has its own wording, and other numbers go into "1-N star" as they are. The -4 case pins
// that the number is neither clamped nor rejected.
TEST(ScoutTable, StarsWord) {
  EXPECT_EQ(stars_word(1), "1-star");
  EXPECT_EQ(stars_word(2), "1-2 star");
  EXPECT_EQ(stars_word(3), "1-3 star");
  EXPECT_EQ(stars_word(-4), "1--4 star");
}

// Makes a minimal reviews document. The reviews text is spliced in raw, so it must be
// comma-separated JSON objects, or empty for an app without reviews. Rating, ratings, fetched and
// source are left out, which is why they come out as null in the table.
vove::Val doc(long long id, const std::string& reviews) {
  return vove::loads(R"({"app_id": )" + std::to_string(id) + R"(, "name": "App )" + std::to_string(id) +
                     R"(", "reviews": [)" + reviews + "]}");
}

TEST(ScoutTable, BuildCompetitors) {
  // A rule is a key, a label and its search words. Matching ignores case and accepts part of a
  // word: "crash" finds the title "Crash", and "pric" finds both "pricey" and "price".
  const std::vector<Rule> rules = {{"crash", vove::Val("crashes"), {"crash"}},
                                   {"price", vove::Val("prices"), {"pric"}}};
  // With low stars up to 2, the first two reviews are low: crash is counted once and price twice,
  // hence 2 of 2 and 100.0. The five-star review adds nothing to the themes, but still counts in
  // reviews_read and, being the oldest, sets reviews_from.
  const vove::Val one = doc(7, R"({"id": "1", "date": "2024-02-01", "stars": 1, "title": "Crash", "text": "pricey"},
                                  {"id": "2", "date": "2024-02-03", "stars": 2, "title": "", "text": "the price"},
                                  {"id": "3", "date": "2024-01-01", "stars": 5, "title": "fine", "text": ""})");
  // The last argument is a day count from 1970-01-01, and 19723 is 2024-01-01. The gap rule is
  // asked for, yet the table records "count", because a single app has no others to be compared
  // with.
  const vove::Val table = build_competitors({one}, rules, 2, "gap", 19723);
  // The whole dump is compared, so the order of the keys is part of the expectation as well as the
  // values. The examples come newest first: February 3 before February 1.
  EXPECT_EQ(vove::dumps(table),
            R"({"created_by": "radi-dazer", "generated": "2024-01-01", "low_stars": 2, "weak_point_by": "count", )"
            R"("theme_labels": {"crash": "crashes", "price": "prices"}, "apps": [{"name": "App 7", "app_name": null, )"
            R"("app_id": 7, "rating": null, "ratings": null, "reviews_read": 3, "low_reviews": 2, )"
            R"("themes": {"crash": 1, "price": 2}, "top_theme": "price", "weak_point": "prices", "weak_point_count": 2, )"
            R"("weak_point_share": 100.0, "weak_point_rule": "most mentioned", "gap_points": null, )"
            R"("most_mentioned": "price", "weak_point_line": "2 of 2 recent 1-2 star reviews mention prices", )"
            R"("examples": [{"title": "", "date": "2024-02-03", "stars": 2}, {"title": "Crash", "date": "2024-02-01", )"
            R"("stars": 1}], "reviews_from": "2024-01-01", "reviews_to": "2024-02-03", "fetched": null, "source": null}]})");

  // No rules: empty themes and labels, and no weak point anywhere.
  const vove::Val bare = build_competitors({one, doc(8, "")}, {}, 1, "gap", 0);
  EXPECT_EQ(vove::dumps(vove::get(bare, "theme_labels")), "{}");
  // With two apps the requested rule name is kept, even though there are no rules and so no gap to
  // find.
  EXPECT_EQ(vove::S(bare, "weak_point_by"), "gap");
  const vove::Val first = vove::get(bare, "apps").l->at(0);
  // Cuts the record from its "themes" key onward, since the fields before that do not depend on
  // the rules.
  EXPECT_EQ(vove::dumps(first).substr(vove::dumps(first).find("\"themes\"")),
            R"("themes": {}, "top_theme": null, "weak_point": null, "weak_point_count": 0, "weak_point_share": 0.0, )"
            R"("weak_point_rule": "most mentioned", "gap_points": null, "most_mentioned": null, )"
            R"("weak_point_line": "no theme matched", "examples": [], "reviews_from": "2024-01-01", )"
            R"("reviews_to": "2024-02-03", "fetched": null, "source": null})");
  // The second app was built from an empty review list, so there is no earliest date to report and
  // the field is null instead of an empty text.
  const vove::Val empty = vove::get(bare, "apps").l->at(1);
  EXPECT_EQ(vove::dumps(vove::get(empty, "reviews_from")), "null");

  // A label that is no text: itself in the labels and the weak point, its
  // text form in the sentence; a repeated key keeps its first place.
  const std::vector<Rule> odd = {{"crash", vove::loads("[1, 2]"), {"crash"}},
                                 {"price", vove::Val(5), {"pric"}},
                                 {"crash", vove::Val(true), {"nothing-here"}}};
  // At one star just the first review is low, and it matches the first crash rule and the price
  // rule once each. The tie goes to the earlier rule, so the weak point is that rule's label, [1,
  // 2].
  const vove::Val t = build_competitors({one}, odd, 1, "count", 0);
  EXPECT_EQ(vove::dumps(vove::get(t, "theme_labels")), R"({"crash": true, "price": 5})");
  const vove::Val e = vove::get(t, "apps").l->at(0);
  EXPECT_EQ(vove::dumps(vove::get(e, "weak_point")), "[1, 2]");
  EXPECT_EQ(vove::S(e, "weak_point_line"), "1 of 1 recent 1-star reviews mention [1, 2]");
  // Both crash rules write to the same key: the later one replaces the value, here a count of 0
  // and above the label true, while the key stays ahead of price. The weak point is taken from the
  // rule itself, so it still shows the first rule's label.
  EXPECT_EQ(vove::dumps(vove::get(e, "themes")), R"({"crash": 0, "price": 1})");

  // Under the gap rule the weak point and the most mentioned can differ.
  const vove::Val a = doc(1, R"({"stars": 1, "text": "crash"}, {"stars": 1, "text": "crash price"},
                                {"stars": 1, "text": "price"}, {"stars": 1, "text": "price"}, {"stars": 1, "text": "price"})");
  const vove::Val b = doc(2, R"({"stars": 1, "text": "price"}, {"stars": 1, "text": "price"})");
  // Crash is in 2 of A's 5 low reviews (40%) and in none of B's, a gap of 40.0. Price is in 4 of 5
  // (80%) but in both of B's (100%), so it is A's most mentioned theme without setting it apart.
  // The reviews carry just stars and text, so the other fields may be absent.
  const vove::Val ab = vove::get(build_competitors({a, b}, rules, 2, "gap", 0), "apps");
  EXPECT_EQ(vove::S(ab.l->at(0), "top_theme"), "crash");
  EXPECT_EQ(vove::S(ab.l->at(0), "most_mentioned"), "price");
  EXPECT_EQ(vove::dumps(vove::get(ab.l->at(0), "gap_points")), "40.0");
  EXPECT_EQ(vove::dumps(vove::get(ab.l->at(0), "weak_point_share")), "40.0");

  // A malformed document fails as its summary does, and no table comes back.
  EXPECT_THROW(build_competitors({vove::loads(R"({"reviews": []})")}, rules, 2, "gap", 0), vove::PyErr);
}

TEST(ScoutTable, Equality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Bare numbers and booleans compare by value across types, so 1, 1.0 and true are equal, but
  // inside a list 1 and 1.0 differ, and objects with the same pairs in another order differ too.
  // The last pair is 2^53 + 1 against 2^53 as a double: converting the integer to a double would
  // round it and make them look equal, so the comparison has to be exact.
  const std::vector<Case> cases = {
      {R"("x")", R"("x")", true},    {R"("1")", "1", false},          {"null", "null", true},
      {"null", "0", false},          {"1", "1.0", true},              {"1", "true", true},
      {"0", "false", true},          {"2", "2.5", false},             {"[1]", "[1]", true},
      {"[1]", "[1.0]", false},       {R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false},
      {R"({"a": [1]})", R"({"a": [1]})", true}, {"[]", "{}", false}, {"[1]", "1", false},
      {"9007199254740993", "9007199254740992.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(py_eq(vove::loads(c.a), vove::loads(c.b)), c.equal) << c.a << " " << c.b;
    // The swapped order must agree, since the two sides can have different types and the result
    // may not depend on which comes first.
    EXPECT_EQ(py_eq(vove::loads(c.b), vove::loads(c.a)), c.equal) << c.b << " " << c.a;
  }
  // NaN is unequal even to itself, whereas infinity equals itself, as in IEEE arithmetic.
  EXPECT_FALSE(py_eq(vove::Val(std::nan("")), vove::Val(std::nan(""))));
  EXPECT_TRUE(py_eq(vove::Val(HUGE_VAL), vove::Val(HUGE_VAL)));
}

// The report of a table, and the error that stopped it ("" when none).
std::pair<std::string, std::string> report(const vove::Val& table) {
  std::string error;
  // Empties the output buffer before the capture starts, so that text left from earlier does not
  // end up in this report.
  vove::flush();
  testing::internal::CaptureStdout();
  try {
    print_compare(table);
  } catch (const vove::PyErr& e) {
    error = e.type + ": " + e.what();
  }
  // Placed after the try block so that it runs on failure too: the lines printed before an error
  // reach the capture, and BrokenTables counts them. It must come before GetCapturedStdout, which
  // ends the capture.
  vove::flush();
  return {testing::internal::GetCapturedStdout(), error};
}

// The column headings, newline included, as they follow the title line. The expected rows in the
// tests below are spaced to these columns.
const char* kHeads =
    "  app            rating    ratings  low/read   weak point                  evidence\n";

TEST(ScoutCompareReport, AGoodTable) {
  // The two apps cover the formatting edges. 4.25 is an exact tie and prints as 4.2, 12345 gets a
  // comma, and a null rating or a fractional ratings count prints as "?". The long name is cut to
  // 14 characters in the table and 10 in the examples, with the two-byte first letter counted as
  // one. Stars of 3.9 are truncated to 3, a date that cannot be read is printed as it stands, and
  // the unknown "pricing" key is ignored.
  const vove::Val table = vove::loads(R"({
    "low_stars": 2, "weak_point_by": "gap", "theme_labels": {"crash": "crashes", "price": "prices"},
    "apps": [
      {"name": "A", "rating": 4.25, "ratings": 12345, "low_reviews": 40, "reviews_read": 500,
       "weak_point": "crashes", "weak_point_count": 10, "weak_point_share": 25.0, "most_mentioned": "price",
       "top_theme": "crash", "themes": {"crash": 10, "price": 12},
       "examples": [{"date": "2024-03-05", "stars": 1, "title": "Crash \u00e9"},
                    {"date": "2024-02-28T10:00:00Z", "stars": 2, "title": 5}], "pricing": "ignored"},
      {"name": "\u00c9tude Pomodoro Timer Plus", "rating": null, "ratings": 1.5, "low_reviews": 20, "reviews_read": 7,
       "weak_point": null, "weak_point_count": 0, "weak_point_share": 0.0, "most_mentioned": "price",
       "top_theme": "price", "themes": {}, "examples": [{"date": "soon", "stars": 3.9, "title": "x"}]}]})");
  const auto [out, error] = report(table);
  EXPECT_EQ(error, "");
  // A gets the extra note because its most_mentioned (price) differs from its top_theme (crash);
  // the 12 comes from its themes and the 40 from low_reviews. The second app has price for both,
  // so no note follows.
  EXPECT_EQ(out, std::string("Competitors: their most recent App Store reviews, 1-2 star only\n") + kHeads +
                     "  A                 4.2     12,345    40/500   crashes                     10 of 40 (25.0%)\n"
                     "  \xC3\x89tude Pomodoro      ?          ?      20/7   none                        0 of 20 (0.0%)\n"
                     "Weak point = the complaint that sets each app apart: its share of low reviews minus the others'.\n"
                     "  A: the most mentioned is prices (12 of 40), but the other apps get it about as often.\n"
                     "  A  Mar 5 2024   1 star  \"Crash \xC3\xA9\"\n"
                     "  A  Feb 28 2024  2 stars  \"5\"\n"
                     "  \xC3\x89tude Pomo  soon         3 stars  \"x\"\n");
}

TEST(ScoutCompareReport, HeadingsAndNotes) {
  struct Case {
    const char* name;
    std::string table;
    std::string out;    // the whole report when it starts with "Competitors", else a line it holds
    std::string error;  // "" when the report is whole
  };
  // The closing sentence for a table whose weak_point_by is "count"; the cases that compare a
  // whole report end with it.
  const std::string gap_line = "Weak point = the most mentioned complaint.\n";
  // The extra text lands inside the app's object, after its last field, so it must be empty or
  // begin with a comma.
  auto entry = [](const std::string& extra) {
    return R"({"name": "N", "rating": 1, "ratings": true, "low_reviews": 3, "reviews_read": 4, "weak_point": "w",
               "weak_point_count": 1, "weak_point_share": 33.3, "top_theme": "t", "themes": {"k": 2},
               "examples": [])" + extra + "}";
  };
  // Continues an object opened by the case with its low_stars number, and leaves the apps list
  // open: the case adds its entry and then closes both with "]}".
  const std::string one = R"(, "weak_point_by": "count", "theme_labels": {"k": null}, "apps": [)";
  // 1, 1.0 and true all give the one-star wording, while 3.7 is truncated to 3. A null apps value
  // is treated as an empty list. A label that is present but null prints as None, whereas a
  // missing label falls back to the key itself.
  const std::vector<Case> cases = {
      {"one star", R"({"low_stars": 1, "weak_point_by": "count", "apps": null})",
       std::string("Competitors: their most recent App Store reviews, 1-star only\n") + kHeads + gap_line, ""},
      {"one star as a float", R"({"low_stars": 1.0, "weak_point_by": 5, "apps": []})", "1-star only\n", ""},
      {"one star as true", R"({"low_stars": true, "weak_point_by": "gap ", "apps": []})", "1-star only\n", ""},
      {"three as a float", R"({"low_stars": 3.7, "weak_point_by": "x", "apps": []})", "1-3 star only\n", ""},
      {"a label of None", R"({"low_stars": 2)" + one + entry(R"(, "most_mentioned": "k")") + "]}",
       "  N: the most mentioned is None (2 of 3), but the other apps get it about as often.\n", ""},
      {"a key without a label",
       R"({"low_stars": 2, "weak_point_by": "count", "theme_labels": {}, "apps": [)" + entry(R"(, "most_mentioned": "k")") +
           "]}",
       "  N: the most mentioned is k (2 of 3)", ""},
      {"no note when equal", R"({"low_stars": 2)" + one + entry(R"(, "most_mentioned": "t")") + "]}",
       std::string("Competitors: their most recent App Store reviews, 1-2 star only\n") + kHeads +
           "  N                 1.0          1       3/4   w                           1 of 3 (33.3%)\n" + gap_line,
       ""},
  };
  for (const Case& c : cases) {
    const auto [out, error] = report(vove::loads(c.table));
    EXPECT_EQ(error, c.error) << c.name;
    // rfind from position 0 can match at the very start alone, so this is a prefix test that
    // decides between comparing the full report and looking for a fragment.
    if (c.out.rfind("Competitors", 0) == 0)
      EXPECT_EQ(out, c.out) << c.name;
    else
      EXPECT_NE(out.find(c.out), std::string::npos) << c.name << "\n" << out;
  }
}

TEST(ScoutCompareReport, BrokenTables) {
  // Kept without its outer braces so that a case can append a field again with a bad value. The
  // later of two equal keys wins when the text is loaded, so one field is broken while the rest
  // stays good.
  const std::string good =
      R"("name": "N", "rating": 4, "ratings": 1, "low_reviews": 1, "reviews_read": 2, "weak_point": "w",
         "weak_point_count": 1, "weak_point_share": 100.0, "top_theme": "t", "most_mentioned": "t", "themes": {},
         "examples": [])";
  // Wraps one app's fields into a table. The top argument replaces the rule name and labels
  // together, so a case that passes it has to supply both.
  auto table = [&](const std::string& entry, const std::string& top = R"("weak_point_by": "gap", "theme_labels": {})") {
    return R"({"low_stars": 2, )" + top + R"(, "apps": [{)" + entry + "}]}";
  };
  struct Case {
    std::string table;
    std::string error;
    size_t lines;  // lines printed before the failure
  };
  // The line counts show how far the report got: 0 before the title, 2 after title and headings, 3
  // after one app row, 4 after the closing sentence. A row that fails is not printed in part. The
  // errors also fix the order of reading: a bad rating is reported ahead of a bad name, and a bad
  // theme_labels ahead of the missing count for "k".
  const std::vector<Case> cases = {
      {"{}", "KeyError: 'low_stars'", 0},
      {"[]", "TypeError: 'list' object is not subscriptable", 0},
      {"null", "TypeError: 'NoneType' object is not subscriptable", 0},
      {R"({"low_stars": [2]})", "TypeError: unhashable type: 'list'", 0},
      {R"({"low_stars": {}})", "TypeError: unhashable type: 'dict'", 0},
      {R"({"low_stars": "2"})", "TypeError: %d format: a real number is required, not str", 0},
      {R"({"low_stars": 2})", "KeyError: 'apps'", 2},
      {R"({"low_stars": 2, "apps": 5})", "TypeError: 'int' object is not iterable", 2},
      {R"({"low_stars": 2, "apps": ["x"]})", "TypeError: 'str' object is not subscriptable", 2},
      {R"({"low_stars": 2, "apps": [{"name": "N"}]})", "KeyError: 'rating'", 2},
      // The missing rule name fails after every app line.
      {R"({"low_stars": 2, "apps": [{)" + good + "}]}", "KeyError: 'weak_point_by'", 3},
      {table(R"("name": 5, "rating": 1)"), "TypeError: 'int' object is not subscriptable", 2},
      {table(R"("rating": "4.5", "name": 5)"), "TypeError: must be real number, not str", 2},
      {table(good + R"(, "weak_point_share": "9")"), "TypeError: must be real number, not str", 2},
      {table(good + R"(, "low_reviews": null)"), "TypeError: %d format: a real number is required, not NoneType", 2},
      {table(good + R"(, "most_mentioned": 3)"), "TypeError: 'int' object is not a str key", 4},
      {table(good + R"(, "most_mentioned": "k")", R"("weak_point_by": "gap", "theme_labels": [])"),
       "AttributeError: 'list' object has no attribute 'get'", 4},
      {table(good + R"(, "most_mentioned": "k")"), "KeyError: 'k'", 4},
      {table(good + R"(, "examples": [{"date": null, "stars": 1, "title": "t"}])"),
       "TypeError: 'NoneType' object is not subscriptable", 4},
      {table(good + R"(, "examples": [{"date": "2024-01-01", "stars": "1", "title": "t"}])"),
       "TypeError: %d format: a real number is required, not str", 4},
      {table(good + R"(, "examples": [{"date": "2024-01-01", "stars": 1}])"), "KeyError: 'title'", 4},
      {table(good + R"(, "examples": 3)"), "TypeError: 'int' object is not iterable", 4},
  };
  for (const Case& c : cases) {
    const auto [out, error] = report(vove::loads(c.table));
    EXPECT_EQ(error, c.error) << c.table;
    // Counting newlines checks that the output stopped at the right place, which the error text
    // alone would not show.
    EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')), c.lines) << c.table << "\n" << out;
  }
}

}  // namespace
