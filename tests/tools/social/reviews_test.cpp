// The review ranker: loading reviews and themes, the small parsers, quote
// snippets and id order, the weighted analysis, the Markdown report and the
// command line with its exit codes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace {

namespace rv = vevazizov::rp_reviews;
using vove::Val;
using zt::contains;
using zt::exact;

// Month and day are printed without zero padding, so expected values read "2024-5-6" for the input
// "2024-05-06".
std::string date_text(const std::optional<rv::Date>& d) {
  if (!d) return "none";
  return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day);
}

// Turns a Python-style error into "Type: message", so that one comparison checks both. A call that
// returns normally yields "no error", which then shows up in the failed comparison. Exceptions of
// other types are not caught here and fail the test by themselves.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "no error";
}

TEST(ReviewParsers, Dates) {
  // An impossible day falls back to the first of its month ("2023-02-30" gives 2023-2-1), while an
  // impossible month or the year 0 gives no date. A time is tolerated after a padded date of ten
  // characters, but "2024-5-6 10:00" gives none. Ambiguous forms such as "06/05/2024" are refused
  // rather than guessed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-05-06", "2024-5-6"},      {"  2024-5-6 ", "2024-5-6"},     {"2024-05", "2024-5-1"},
      {"2024-5", "2024-5-1"},          {"2024-05-06 10:00", "2024-5-6"}, {"2024-05-06T09:30", "2024-5-6"},
      {"2024-5-6 10:00", "none"},      {"2024-02-29", "2024-2-29"},     {"2023-02-29", "2023-2-1"},
      {"2100-02-29", "2100-2-1"},      {"2000-02-29", "2000-2-29"},     {"2023-02-30", "2023-2-1"},
      {"0000-01-01", "none"},          {"06/05/2024", "none"},          {"May 2024", "none"},
      {"", "none"},                    {"2024-13-01", "none"},          {"2024-1- 5", "2024-1-5"},
      {"\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-03-04", "2024-3-4"},  // Arabic-Indic digits
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(date_text(rv::parse_date(text)), want) << text;
  EXPECT_EQ(rv::month_len(2024, 2), 29);
  // A century year is a leap year when it divides by 400, so 1900 has 28 days in February; the
  // 2000 and 2100 rows above check the same rule through parse_date.
  EXPECT_EQ(rv::month_len(1900, 2), 28);
  EXPECT_EQ(rv::month_len(2023, 12), 31);
}

TEST(ReviewParsers, RatingsAndHosts) {
  // The number at the start counts and what follows it is ignored, so "4/5" is 4. It must lie from
  // 1 to 5, both ends included: 0.99 and 5.01 are refused. "10" must not be read as a 1 followed
  // by other text, and ".5" has no digit to start from. The dash stands for no rating.
  const std::vector<std::pair<std::string, std::string>> ratings = {
      {"4", "4"},   {"4.5 stars", "4.5"}, {"4/5", "4"},     {"5.0", "5"},   {"1", "1"},     {"3.50", "3.5"},
      {"0", "-"},   {"6", "-"},           {"10", "-"},      {".5", "-"},    {"-3", "-"},    {"four", "-"},
      {"0.99", "-"}, {"5.01", "-"},       {"", "-"},        {"  2 ", "2"},
  };
  for (const auto& [text, want] : ratings) {
    const std::optional<double> r = rv::parse_rating(text);
    // Both sides go through pystr, so an absent rating can be compared as text and "3.50" equals
    // 3.5. The dash is tested before std::stod, which would throw on it.
    EXPECT_EQ(r ? vove::pystr(Val(*r)) : "-", want == "-" ? "-" : vove::pystr(Val(std::stod(want)))) << text;
  }
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"https://www.example.com/path/x", "example.com"},
      {"http://shop.example:8080?q=1#f", "shop.example:8080?q=1#f"},
      {"https://WWW.example.com/a", "WWW.example.com"},
      {"ftp://example.com/", "unknown"},
      {"HTTPS://example.com/", "unknown"},
  };
  for (const auto& [url, want] : hosts) EXPECT_EQ(rv::host(url), want) << url;
}

TEST(ReviewQuotes, Snippets) {
  // Flag 2 makes the match ignore case; the "Dr. Crash" check below depends on it.
  const vove::re::Regex& crash = vove::re::compile("crash", 2);
  const std::string filler(300, 'a');
  // A sentence of exactly 220 code points after stripping comes back whole.
  std::string s220 = "crash" + std::string(215, 'x');
  EXPECT_EQ(rv::snippet("  " + s220 + "  ", crash, 220), s220);
  std::string s221 = s220 + "y";
  // One code point over the width is enough to cut: the first 220 stay and the dots come on top,
  // so a result can be longer than 220.
  EXPECT_EQ(rv::snippet(s221, crash, 220), s220 + "...");
  // A match at offset 110 keeps the start; one at 111 opens with dots from offset 1.
  const std::string at110 = std::string(110, 'b') + "crash" + std::string(200, 'c');
  // The window starts 110 code points before the match, half the width, but not before 0. Offset
  // 110 gives start 0 and therefore no leading dots.
  EXPECT_EQ(rv::snippet(at110, crash, 220), vove::cpslice(at110, 0, 220) + "...");
  const std::string at111 = std::string(111, 'b') + "crash" + std::string(200, 'c');
  EXPECT_EQ(rv::snippet(at111, crash, 220), "..." + vove::cpslice(at111, 1, 221) + "...");
  // Near the end the window runs out and still ends in dots.
  const std::string late = std::string(300, 'b') + "crash";
  // The match is at 300, so the window is 190 to 410 in a text of 305 code points. It is not moved
  // back to fill the width, and the quote holds 115 code points.
  EXPECT_EQ(rv::snippet(late, crash, 220), "..." + vove::cpslice(late, 190, 410) + "...");
  // Line feeds and sentence ends split; an abbreviation ends a sentence too.
  EXPECT_EQ(rv::snippet("All good here\n  then it would crash  \n", crash, 220), "then it would crash");
  // "Ask Dr." counts as a sentence of its own, so the quote starts at "Crash".
  EXPECT_EQ(rv::snippet("Ask Dr. Crash about it. Fine.", crash, 220), "Crash about it.");
  // No match: the stripped text, cut at the width.
  EXPECT_EQ(rv::snippet(" " + filler + " ", vove::re::compile("zzz", 2), 220), std::string(220, 'a') + "...");
  EXPECT_EQ(rv::snippet(" short text ", vove::re::compile("zzz", 2), 220), "short text");
  // The cut at 220 leaves one space after the 219 letters, and it has to go before the dots are
  // added.
  EXPECT_EQ(rv::snippet(std::string(219, 'a') + "  bbbb", vove::re::compile("zzz", 2), 220),
            std::string(219, 'a') + "...");
  // Empty text gives an empty quote, without dots.
  EXPECT_EQ(rv::snippet("", crash, 220), "");
  // Code points, not bytes: a window never cuts a character.
  std::string wide;
  // Each character here takes two bytes, so byte offsets and code point offsets differ. The match
  // is at code point 150 but byte 300; counted in code points the window is 40 to 260.
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  const std::string multi = wide + "crash" + wide;
  EXPECT_EQ(rv::snippet(multi, crash, 220), "..." + vove::cpslice(multi, 40, 260) + "...");
  // A pattern that needs the stripped whitespace fails only for a long sentence.
  const vove::re::Regex& lead = vove::re::compile("^\\s+x", 2);
  // The pattern matches the sentence before stripping. A sentence that fits the width is returned
  // at once, so the pattern is not needed again.
  EXPECT_EQ(rv::snippet(" x" + std::string(10, 'y'), lead, 220), "x" + std::string(10, 'y'));
  // A long sentence is searched again after stripping to place the window. The leading space is
  // gone by then, nothing matches, and the error has the wording Python gives for calling start on
  // None.
  EXPECT_EQ(error_of([&] { rv::snippet(" x" + std::string(300, 'y'), lead, 220); }),
            "AttributeError: 'NoneType' object has no attribute 'start'");
}

TEST(ReviewQuotes, IdOrder) {
  // A boolean orders as a number, with true as 1.
  EXPECT_TRUE(rv::id_lt(Val(true), Val(2)));
  EXPECT_FALSE(rv::id_lt(Val(2.5), Val(2)));
  // Strings compare character by character, not by numeric value: "1" sorts before "9", and
  // likewise "b10" before "b2".
  EXPECT_TRUE(rv::id_lt(Val("10"), Val("9")));
  EXPECT_TRUE(rv::id_lt(Val("b10"), Val("b2")));
  // The order is strict, as a sort comparator needs: equal ids are not less than each other.
  EXPECT_FALSE(rv::id_lt(Val("same"), Val("same")));
  // No locale is involved: the accented letter sorts after "z" because its code point, and its
  // first byte, is larger.
  EXPECT_TRUE(rv::id_lt(Val("z"), Val("\xc3\xa9")));
  // A comparison with NaN is false, as in Python, and does not raise an error.
  EXPECT_FALSE(rv::id_lt(Val(std::nan("")), Val(1)));
  EXPECT_EQ(error_of([] { rv::id_lt(Val("a"), Val(1)); }),
            "TypeError: '<' not supported between instances of 'str' and 'int'");
  // Two ids of the same type still fail if that type has no order, as with None.
  EXPECT_EQ(error_of([] { rv::id_lt(Val(), Val()); }),
            "TypeError: '<' not supported between instances of 'NoneType' and 'NoneType'");
}

rv::Review review(int64_t row, const std::string& source, std::optional<double> rating, const std::string& text,
                  std::optional<rv::Date> date = std::nullopt) {
  return rv::Review{row, source, "https://x.example/" + std::to_string(row), date, rating, text};
}

// The id is given as JSON text, so that tests can pass ids of different types: "\"c\"" is a
// string, "7" a number and "[1]" a list. The label starts out equal to the id, and patterns are
// compiled with compile_pat, as the request patterns in these tests are.
rv::Theme theme(const std::string& json_id, const std::vector<std::string>& patterns, const char* kind = "complaint") {
  rv::Theme t;
  t.id = vove::loads(json_id);
  t.label = t.id;
  t.kind = Val(kind);
  for (const std::string& p : patterns) t.patterns.push_back(rv::compile_pat(Val(p)));
  return t;
}

// Returns a reference into the record, so it must not be used after the record is gone or assigned
// again. The index is the position after ranking, not the order in which the themes were passed
// in.
const Val& theme_of(const Val& rec, size_t i) { return (*vove::get(rec, "themes").l)[i]; }

TEST(ReviewAnalysis, WeightsAndAges) {
  const rv::Date today{2024, 6, 1};
  // The weight is (6 - rating) / 5, so one star gives 1.0, five stars 0.2 and 4.5 stars 0.3. A
  // missing rating weighs the same as 3 stars, 0.6. The weight is halved when the review is more
  // than months * 30.4 days old, so 18 months allow 547.2 days. An age exactly on the limit keeps
  // full weight, and an undated review is not halved.
  const struct {
    std::optional<double> rating;
    std::optional<rv::Date> date;
    // A limit of 0 halves a review that is a single day old.
    int64_t months;
    double score;
  } cases[] = {
      {1, {}, 18, 1.0},
      {2, {}, 18, 0.8},
      {3, {}, 18, 0.6},
      {4, {}, 18, 0.4},
      {5, {}, 18, 0.2},
      {std::nullopt, {}, 18, 0.6},
      {4.5, {}, 18, 0.3},
      {1, rv::Date{2022, 12, 2}, 18, 1.0},  // 547 days, limit 547.2
      {1, rv::Date{2022, 12, 1}, 18, 0.5},  // 548 days
      {1, rv::Date{2022, 10, 10}, 18, 0.5},
      {1, rv::Date{2024, 1, 1}, 5, 1.0},  // 152 days, limit exactly 152
      {1, rv::Date{2023, 12, 31}, 5, 0.5},
      {1, rv::Date{2030, 1, 1}, 0, 1.0},  // after today: never halved
      {1, rv::Date{2024, 5, 31}, 0, 0.5},
  };
  // One review and one theme per case, so the theme's score is that review's weight and index 0 is
  // the only entry.
  for (const auto& c : cases) {
    const Val rec = rv::analyse({review(2, "s", c.rating, "it crashed", c.date)}, {theme("\"c\"", {"crash"})}, {},
                                today, c.months);
    EXPECT_EQ(vove::get(theme_of(rec, 0), "score").f, c.score) << date_text(c.date) << " " << c.months;
  }
}

TEST(ReviewAnalysis, ThemesQuotesRankingAndRequests) {
  const rv::Date today{2024, 6, 1};
  // Quotes: ratings 5, 1, none, 1 with quotes of 50, 80, 20 and 30 code points.
  std::vector<rv::Review> rs = {
      review(2, "a", 5, "crash" + std::string(45, 'q')),
      review(3, "b", 1, "crash" + std::string(75, 'r')),
      review(4, "a", std::nullopt, "crash" + std::string(15, 's')),
      review(5, "a", 1, "crash" + std::string(25, 't')),
  };
  // Both patterns match each review because case is ignored, which makes this the check that a
  // review counts once per theme.
  Val rec = rv::analyse(rs, {theme("\"c\"", {"crash", "CRASH"})}, {}, today, 18);
  const Val& t = theme_of(rec, 0);
  // Offset 2 lies just behind the opening "[{", so the first quote in the list is the one of 30
  // code points and "quote" is its first key.
  EXPECT_EQ(vove::dumps(vove::get(t, "quotes"), {}).find("\"quote\": \"crash" + std::string(25, 't')), 2u);
  std::vector<std::string> quotes;
  // The texts are plain ASCII, so the size in bytes equals the number of code points.
  for (const Val& q : *vove::get(t, "quotes").l) quotes.push_back(std::to_string(vove::S(q, "quote").size()));
  // Lower ratings come first and, between equal ratings, the shorter quote: 30 before 80, both
  // with one star. The unrated review follows them, and the five-star quote of 50 is cut because a
  // theme keeps three.
  EXPECT_EQ(vove::join(quotes, ","), "30,80,20");
  EXPECT_EQ(vove::get(t, "count").i, 4);  // two patterns of one theme count once
  EXPECT_EQ(vove::get(t, "share_pct").f, 100.0);
  // The unrated review is left out of the mean: (5 + 1 + 1) / 3 = 2.33. It still counts as a
  // match.
  EXPECT_EQ(vove::get(t, "avg_rating").f, 2.33);
  // Four matches from the two sources a and b are enough on both counts.
  EXPECT_FALSE(vove::get(t, "thin").b);
  EXPECT_EQ(vove::get(rec, "rated").i, 3);

  // Ranking: equal scores, the larger count first; then ids in byte order.
  rs = {review(2, "a", 3, "alpha beta"), review(3, "b", 3, "alpha"), review(4, "c", 3, "gamma"),
        review(5, "c", 3, "delta"), review(6, "c", 5, "alpha")};
  // "alpha" matches ratings 3, 3 and 5: 0.6 + 0.6 + 0.2 = 1.40, and 3 of 5 reviews are 60%. The
  // other three matched themes tie at 0.60 with one review each, so their ids decide, and b10
  // comes before b2. "omega" matches nothing and gets no entry.
  rec = rv::analyse(rs,
                    {theme("\"b2\"", {"beta"}), theme("\"b10\"", {"gamma"}), theme("\"g\"", {"alpha"}),
                     theme("\"d\"", {"delta"}), theme("\"none\"", {"omega"})},
                    {}, today, 18);
  std::vector<std::string> order;
  // Each theme is flattened to id:score:count:share, so one string comparison checks the order and
  // the figures together.
  for (const Val& x : *vove::get(rec, "themes").l)
    order.push_back(vove::S(x, "id") + ":" + vove::fmt_f(vove::get(x, "score").f, 2) + ":" +
                    std::to_string(vove::get(x, "count").i) + ":" + vove::fmt_f(vove::get(x, "share_pct").f, 1));
  EXPECT_EQ(vove::join(order, " "), "g:1.40:3:60.0 b10:0.60:1:20.0 b2:0.60:1:20.0 d:0.60:1:20.0");

  // Thin: 3 matches from one source, or 2 from two; 3 from 2 is not.
  for (const auto& [sources, thin] : std::vector<std::pair<std::string, bool>>{{"aaa", true}, {"ab", true}, {"aab", false}}) {
    std::vector<rv::Review> v;
    // Each letter is the source of one review, so "aab" stands for three reviews from two sources.
    for (size_t i = 0; i < sources.size(); ++i) v.push_back(review(int64_t(i) + 2, sources.substr(i, 1), 3, "x"));
    EXPECT_EQ(vove::get(theme_of(rv::analyse(v, {theme("1", {"x"})}, {}, today, 18), 0), "thin").b, thin) << sources;
  }

  // A repeated id: one entry in the first place, the later label and kind, both patterns feeding it.
  rv::Theme first = theme("\"dup\"", {"one"});
  rv::Theme other = theme("\"x\"", {"never"});
  rv::Theme again = theme("\"dup\"", {"two"}, "request");
  again.label = Val("Second");
  // The entries sharing an id are matched separately and added up. The first review matches both
  // "one" and "two" and counts twice, the second once, which gives a count of 3 and a score of 3 *
  // 0.6 = 1.8.
  rec = rv::analyse({review(2, "a", 3, "one two"), review(3, "a", 3, "two")}, {first, other, again}, {}, today, 18);
  // An assertion that stops the test, because the next check indexes the list. The theme that
  // never matched must not appear in it.
  ASSERT_EQ(vove::get(rec, "themes").l->size(), 1u);
  EXPECT_EQ(vove::dumps(theme_of(rec, 0), {}).substr(0, 82),
            "{\"id\": \"dup\", \"label\": \"Second\", \"kind\": \"request\", \"score\": 1.8, \"count\": 3, \"sha");

  // Requests in every review, the first matching pattern quoted; low ratings without a theme.
  rec = rv::analyse({review(2, "a", 1, "Please add dark mode. It crashes."), review(3, "a", 2, "meh"),
                     review(4, "a", 2.1, "meh too"), review(5, "a", std::nullopt, "I wish for sync")},
                    {theme("\"c\"", {"crash"})},
                    {rv::compile_pat(Val("wish")), rv::compile_pat(Val("please add"))}, today, 18);
  // The quote is the matching sentence and not the whole review. The first review is listed here
  // although it also matched a theme, and a missing rating is written as null.
  EXPECT_EQ(vove::dumps(vove::get(rec, "requests"), {}),
            "[{\"quote\": \"Please add dark mode.\", \"url\": \"https://x.example/2\", \"source\": \"a\", \"rating\": "
            "1.0}, {\"quote\": \"I wish for sync\", \"url\": \"https://x.example/5\", \"source\": \"a\", \"rating\": "
            "null}]");
  // A low rating is one of at most 2, so 2 is listed and 2.1 is not. The one-star review matched a
  // theme, and a review without a rating does not count as low.
  EXPECT_EQ(vove::dumps(vove::get(rec, "unthemed_negative"), {}),
            "[{\"url\": \"https://x.example/3\", \"source\": \"a\", \"rating\": 2.0, \"text\": \"meh\"}]");

  // Ids that cannot be ordered, tied on score and count, stop the run.
  EXPECT_EQ(error_of([&] {
              rv::analyse({review(2, "a", 3, "p q")}, {theme("\"p\"", {"p"}), theme("7", {"q"})}, {}, today, 18);
            }),
            "TypeError: '<' not supported between instances of 'int' and 'str'");
  // There are no reviews here, so the id is rejected before anything is matched: it serves as a
  // key, and a list cannot be hashed in Python.
  EXPECT_EQ(error_of([&] { rv::analyse({}, {theme("[1]", {"p"})}, {}, today, 18); }),
            "TypeError: unhashable type: 'list'");
  // An empty-matching pattern matches every review; no reviews give an empty record.
  rec = rv::analyse({review(2, "a", 3, "anything")}, {theme("\"e\"", {"z*"})}, {}, today, 18);
  EXPECT_EQ(vove::get(theme_of(rec, 0), "count").i, 1);
  EXPECT_EQ(vove::dumps(rv::analyse({}, {}, {}, today, 18), {}),
            "{\"reviews\": 0, \"sources\": [], \"rated\": 0, \"themes\": [], \"requests\": [], "
            "\"unthemed_negative\": []}");
}

// Builds one theme entry by hand, so that render can be tested with exact figures and without
// analyse. The average is a Val so that it can be none. Sources and quotes are given as numbers
// and filled with s0, s1 and q0, q1, and the quotes have a null rating, which prints as a dash.
Val theme_row(const std::string& kind, const std::string& label, double score, int count, double share,
              const Val& avg, int sources, bool thin, int quotes) {
  Val q = Val::list();
  for (int i = 0; i < quotes; ++i)
    q.l->push_back(vove::loads(R"({"quote": "q)" + std::to_string(i) +
                               R"(", "url": "https://u", "source": "s", "rating": null})"));
  Val src = Val::list();
  for (int i = 0; i < sources; ++i) src.l->push_back(Val("s" + std::to_string(i)));
  return vove::obj({{"kind", Val(kind)}, {"label", Val(label)}, {"score", Val(score)}, {"count", Val(count)},
                    {"share_pct", Val(share)}, {"avg_rating", avg}, {"sources", src}, {"thin", Val(thin)},
                    {"quotes", q}});
}

TEST(ReviewReport, Render) {
  EXPECT_EQ(rv::stars(Val(4)), "4*");
  // A whole number loses its decimals whether it is stored as an integer or as a float.
  EXPECT_EQ(rv::stars(Val(4.0)), "4*");
  EXPECT_EQ(rv::stars(Val(4.5)), "4.5*");
  EXPECT_EQ(rv::stars(Val(3.25)), "3.25*");
  EXPECT_EQ(rv::stars(Val()), "-");

  // This record sits on the edges: 30 reviews is the first size without the small-sample note, and
  // a single empty source name is still counted as 1 but printed as "none".
  Val rec = vove::loads(R"({"reviews": 30, "sources": [""], "rated": 0, "themes": [], "requests": [],
                            "unthemed_negative": []})");
  // With zero dropped rows and zero duplicates, neither line is printed. The sections for own
  // words and for reading by hand are left out when their lists are empty.
  EXPECT_EQ(rv::render(rec, 0, 0),
            "# What users of the original hate and want\n\n30 reviews from 1 sources (none). 0 had star ratings.\n\n"
            "## What they hate\n\nNothing matched. Read the reviews by hand.\n\n## What they ask for\n\n"
            "Nothing matched. Read the reviews by hand.\n");

  Val themes = Val::list();
  // Eight complaints exceed the number that get quotes. C0 is the thin one and carries the
  // rounding cases 12.5 and 2.25, and C1 has no quotes.
  for (int i = 0; i < 8; ++i)
    themes.l->push_back(theme_row("complaint", "C" + std::to_string(i), 2.44, 2, i == 0 ? 12.5 : 13.5,
                                  i == 0 ? Val(2.25) : Val(), 2, i == 0, i == 1 ? 0 : 1));
  themes.l->push_back(theme_row("request", "R|x", 1.0, 3, 5.1, Val(1.5), 1, false, 2));
  // This kind is neither complaint nor request. It has the highest score, so a filter that failed
  // would put it at the top of a table.
  themes.l->push_back(theme_row("other", "Hidden", 9.0, 9, 9.0, Val(), 1, false, 1));
  Val requests = Val::list();
  // Thirty requests, to go past the 25 that are printed.
  for (int i = 0; i < 30; ++i)
    requests.l->push_back(vove::loads(R"({"quote": "say \"hi\" )" + std::to_string(i) +
                                      R"(", "url": "https://r", "source": "store", "rating": 1})"));
  Val negative = Val::list();
  // Twenty low ratings, to go past the 15 that are printed.
  for (int i = 0; i < 20; ++i)
    negative.l->push_back(vove::loads(R"({"url": "https://n", "source": "forum", "rating": 2.0, "text": "bad )" +
                                      std::to_string(i) + "\"}"));
  // 29 reviews is the largest sample that still gets the small-sample note.
  rec = vove::obj({{"reviews", Val(29)}, {"sources", vove::strlist({"forum", "store"})}, {"rated", Val(3)},
                   {"themes", themes}, {"requests", requests}, {"unthemed_negative", negative}});
  const std::string report = rv::render(rec, 1, 1);
  // Searching backwards from position 0 can match just at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(report.rfind(
                "# What users of the original hate and want\n\n29 reviews from 2 sources (forum, store). 3 had star "
            "ratings.\n1 rows dropped: no link or no text. Nothing is counted without its source.\n1 duplicate "
            "reviews removed.\n\nSmall sample. Under 30 reviews supports a direction, not a ranking. Collect more "
            "before you bet the roadmap on it.\n\n## What they hate\n\n| rank | theme | score | reviews | share | "
            "avg stars | sources |\n| --- | --- | --- | --- | --- | --- | --- |\n",
                0),
            0u);
  // Halves round to the even neighbour: 12.5 becomes 12, 13.5 becomes 14 and 2.25 becomes 2.2. A
  // missing average prints as a dash.
  EXPECT_NE(report.find("| 1 | C0 (thin) | 2.4 | 2 | 12% | 2.2 | 2 |\n| 2 | C1 | 2.4 | 2 | 14% | - | 2 |\n"),
            std::string::npos);
  // The table lists all eight complaints; the limit on quotes does not shorten it.
  EXPECT_NE(report.find("| 8 | C7 | 2.4 |"), std::string::npos);
  // A theme without quotes still gets its heading, followed directly by the next one.
  EXPECT_NE(report.find("**C0**\n- \"q0\" (s, -) https://u\n\n**C1**\n\n**C2**\n"), std::string::npos);
  EXPECT_NE(report.find("**C5**"), std::string::npos);
  // Quotes stop after the six highest ranked themes, C0 to C5.
  EXPECT_EQ(report.find("**C6**"), std::string::npos);
  // Requests have a table of their own, so the rank starts again at 1.
  EXPECT_NE(report.find("## What they ask for\n\n| rank | theme | score | reviews | share | avg stars | sources |\n"
                        "| --- | --- | --- | --- | --- | --- | --- |\n| 1 | R|x | 1.0 | 3 | 5% | 1.5 | 1 |\n"),
            std::string::npos);
  EXPECT_EQ(report.find("Hidden"), std::string::npos);
  EXPECT_NE(report.find("\n## Asked for in their own words\n\n- \"say \"hi\" 0\" (store, 1*) https://r\n"),
            std::string::npos);
  EXPECT_NE(report.find("say \"hi\" 24\""), std::string::npos);
  EXPECT_EQ(report.find("say \"hi\" 25\""), std::string::npos);
  EXPECT_NE(report.find("\n## Read these by hand\n\nLow ratings that matched no theme. Either noise, or a theme "
                        "themes.json does not have yet. Often the most useful part.\n\n- (forum, 2*) https://n: "
                        "\"bad 0\"\n"),
            std::string::npos);
  const std::string last = "- (forum, 2*) https://n: \"bad 14\"\n";
  // Entry 14 is the fifteenth, and nothing follows it: the list stops there and this section
  // closes the report.
  EXPECT_EQ(report.substr(report.size() - last.size()), last);
}

// The entries leave out keys on purpose. Without a kind a theme is a complaint, so crash and ads
// go into the first table; without a label it shows its id, as sync does. The backslashes are
// doubled for JSON, not for C++, because this is a raw string: a single \b would be read as a
// backspace character instead of a word boundary. The boundaries keep "ads" from matching inside a
// word such as "loads".
const char* THEMES = R"({"themes": [
 {"id": "crash", "label": "Crashes", "patterns": ["crash", "freez"]},
 {"id": "ads", "label": "Too many ads", "patterns": ["\\bads?\\b"]},
 {"id": "sync", "kind": "request", "patterns": ["sync"]}
],
 "request_patterns": ["\\bplease add\\b", "\\bwish\\b"]})";

// Seven rows hold data. The ftp link is dropped, and r/7 repeats r/5 once case and punctuation are
// ignored, so five remain. r/1 is no duplicate because "Every time." is part of its text. The
// forum row without a source takes the host of its link, which adds forum.example as a third
// source.
const char* CSV =
    "Source , URL ,date,RATING,text\n"
    "store,https://apps.example/r/1,2024-05-06,1,Crashes on launch!! Every time.\n"
    "forum,https://www.forum.example/t/2,2024-5,2,\"Freezes and then the ads. Please add sync.\"\n"
    ",https://www.forum.example/t/3,,4.5 stars,I wish it had sync across devices.\n"
    "store,ftp://x/4,2024-01-01,1,bad\n"
    "\n"
    "store,https://apps.example/r/5,2022-01-01,1,crashes on launch\n"
    "store,https://apps.example/r/6,2022-01-01,1.5,Terrible experience overall\n"
    "store,https://apps.example/r/7,2024-01-01,1,\"CRASHES -- on launch!!!\"\n";

// Crashes scores 1.0 for r/1, 0.8 for the forum post and 0.5 for r/5, whose 2022 date halves it:
// 2.3. For sync it is 0.8 + 0.3 = 1.1, and its average of 3.25 prints as 3.2. The two one-star
// quotes are ordered by length, so r/5 stands before r/1. The fixed --today of 2024-06-01 keeps
// these figures stable.
const char* REPORT =
    "# What users of the original hate and want\n"
    "\n"
    "5 reviews from 3 sources (forum, forum.example, store). 5 had star ratings.\n"
    "1 rows dropped: no link or no text. Nothing is counted without its source.\n"
    "1 duplicate reviews removed.\n"
    "\n"
    "Small sample. Under 30 reviews supports a direction, not a ranking. Collect more before you bet the roadmap on "
    "it.\n"
    "\n"
    "## What they hate\n"
    "\n"
    "| rank | theme | score | reviews | share | avg stars | sources |\n"
    "| --- | --- | --- | --- | --- | --- | --- |\n"
    "| 1 | Crashes | 2.3 | 3 | 60% | 1.3 | 2 |\n"
    "| 2 | Too many ads (thin) | 0.8 | 1 | 20% | 2.0 | 1 |\n"
    "\n"
    "**Crashes**\n"
    "- \"crashes on launch\" (store, 1*) https://apps.example/r/5\n"
    "- \"Crashes on launch!!\" (store, 1*) https://apps.example/r/1\n"
    "- \"Freezes and then the ads.\" (forum, 2*) https://www.forum.example/t/2\n"
    "\n"
    "**Too many ads**\n"
    "- \"Freezes and then the ads.\" (forum, 2*) https://www.forum.example/t/2\n"
    "\n"
    "## What they ask for\n"
    "\n"
    "| rank | theme | score | reviews | share | avg stars | sources |\n"
    "| --- | --- | --- | --- | --- | --- | --- |\n"
    "| 1 | sync (thin) | 1.1 | 2 | 40% | 3.2 | 2 |\n"
    "\n"
    "**sync**\n"
    "- \"Please add sync.\" (forum, 2*) https://www.forum.example/t/2\n"
    "- \"I wish it had sync across devices.\" (forum.example, 4.5*) https://www.forum.example/t/3\n"
    "\n"
    "## Asked for in their own words\n"
    "\n"
    "- \"Please add sync.\" (forum, 2*) https://www.forum.example/t/2\n"
    "- \"I wish it had sync across devices.\" (forum.example, 4.5*) https://www.forum.example/t/3\n"
    "\n"
    "## Read these by hand\n"
    "\n"
    "Low ratings that matched no theme. Either noise, or a theme themes.json does not have yet. Often the most useful "
    "part.\n"
    "\n"
    "- (store, 1.5*) https://apps.example/r/6: \"Terrible experience overall\"\n";

// Input errors the tool handles start with "reviews:" and exit with 2, as usage errors do. Errors
// of the wrong type, such as a list where an object is needed, reach the runner, which prints the
// full tool name and exits with 1. The exact texts matter, since many of them follow Python's own
// wording.
TEST(ReviewTool, StoryAndRefusals) {
  // The key is the path the case writes to. One case puts the same text under skill/ instead,
  // where it is found through --skill-dir without --themes.
  const std::pair<std::string, std::string> t{"themes.json", THEMES};
  const std::pair<std::string, std::string> r{"r.csv", CSV};
  const std::string tool = "replica-entrepreneur/reviews";
  // With --months 0 the three crash reviews give 0.5 + 0.4 + 0.5 = 1.4. JSON keeps the average at
  // 1.33 where the report prints 1.3. Themes are loaded first, so with both files missing the
  // error names none.json. A theme without an id prints just the missing key, 'id'. The pattern
  // string "qz" becomes two patterns, and the z in "Freezes" gives the single match with 0.8. For
  // tied ids of two kinds the check stops before the type names, so it does not depend on which is
  // compared first.
  zt::run_cli_cases({
      {.name = "the Markdown report on standard output",
       .args = {tool, "r.csv", "--themes", "themes.json", "--today", "2024-06-01"},
       .files = {t, r},
       .out = exact(REPORT),
       .err = exact("")},
      {.name = "the report written to a file",
       .args = {tool, "r.csv", "--themes", "themes.json", "--today", "2024-06-01", "--out", "report.md"},
       .files = {t, r},
       .out = exact("wrote report.md\n"),
       .files_after = {{"report.md", exact(REPORT)}}},
      {.name = "the themes file from the skill folder; an impossible --today falls back within its month",
       .args = {"--skill-dir", "skill", tool, "r.csv", "--today", "2024-06-31", "--json"},
       .files = {{"skill/themes.json", THEMES}, r},
       .out = contains("\"avg_rating\": 1.33,")},
      {.name = "json ends with the counts and ignores --out",
       .args = {tool, "r.csv", "--themes", "themes.json", "--today", "2024-06-01", "--json", "--out", "x.md"},
       .files = {t, r},
       .out = contains("    }\n  ],\n  \"dropped\": 1,\n  \"duplicates\": 1\n}\n"),
       .files_after = {{"x.md", zt::absent()}}},
      {.name = "months 0 halves every earlier review",
       .args = {tool, "r.csv", "--themes", "themes.json", "--today", "2024-06-01", "--months", "0", "--json"},
       .files = {t, r},
       .out = contains("\"score\": 1.4,")},
      {.name = "no usable rows",
       .args = {tool, "n.csv", "--themes", "themes.json"},
       .files = {t, {"n.csv", "url,text\nwww.example.com,hi\nhttps://x,   \n"}},
       .out = exact(""),
       .err = exact("reviews: no usable rows. Every row needs a url (http...) and the review text.\n"),
       .exit_code = 2},
      {.name = "a header only",
       .args = {tool, "h.csv", "--themes", "themes.json"},
       .files = {t, {"h.csv", "url,text\n"}},
       .err = exact("reviews: no usable rows. Every row needs a url (http...) and the review text.\n"),
       .exit_code = 2},
      {.name = "an empty file (a byte order mark only)",
       .args = {tool, "e.csv", "--themes", "themes.json"},
       .files = {t, {"e.csv", "\xEF\xBB\xBF"}},
       .err = exact("reviews: e.csv is empty\n"),
       .exit_code = 2},
      {.name = "no url column",
       .args = {tool, "c.csv", "--themes", "themes.json"},
       .files = {t, {"c.csv", "source,text\na,b\n"}},
       .err = exact("reviews: c.csv has no 'url' column. Every review needs the link it came from and its exact "
                    "text: source,url,date,rating,text\n"),
       .exit_code = 2},
      {.name = "no text column",
       .args = {tool, "c.csv", "--themes", "themes.json"},
       .files = {t, {"c.csv", "url\nhttps://a\n"}},
       .err = exact("reviews: c.csv has no 'text' column. Every review needs the link it came from and its exact "
                    "text: source,url,date,rating,text\n"),
       .exit_code = 2},
      {.name = "a missing themes file stops before the reviews are read",
       .args = {tool, "nope.csv", "--themes", "none.json"},
       .err = exact("reviews: [Errno 2] No such file or directory: 'none.json'\n"),
       .exit_code = 2},
      {.name = "a theme without id",
       .args = {tool, "r.csv", "--themes", "k.json"},
       .files = {r, {"k.json", R"({"themes": [{"label": "x"}]})"}},
       .err = exact("reviews: 'id'\n"),
       .exit_code = 2},
      {.name = "a pattern that does not compile",
       .args = {tool, "r.csv", "--themes", "p.json"},
       .files = {r, {"p.json", R"({"themes": [{"id": "x", "patterns": ["(unclosed"]}]})"}},
       .err = contains("reviews: missing ), unterminated subpattern"),
       .exit_code = 2},
      {.name = "a themes file with a byte order mark",
       .args = {tool, "r.csv", "--themes", "b.json"},
       .files = {r, {"b.json", "\xEF\xBB\xBF{}"}},
       .err = exact("reviews: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\n"),
       .exit_code = 2},
      {.name = "invalid UTF-8 in the reviews",
       .args = {tool, "u.csv", "--themes", "themes.json"},
       .files = {t, {"u.csv", "url,text\nhttps://a,\xff\n"}},
       .err = contains("reviews: 'utf-8' codec can't decode byte 0xff"),
       .exit_code = 2},
      {.name = "a themes file that is a list ends in the runner",
       .args = {tool, "r.csv", "--themes", "l.json"},
       .files = {r, {"l.json", "[]"}},
       .err = exact("replica-entrepreneur/reviews: AttributeError: 'list' object has no attribute 'get'\n"),
       .exit_code = 1},
      {.name = "a theme that is a string",
       .args = {tool, "r.csv", "--themes", "s.json"},
       .files = {r, {"s.json", R"({"themes": ["crash"]})"}},
       .err = exact("replica-entrepreneur/reviews: TypeError: string indices must be integers, not 'str'\n"),
       .exit_code = 1},
      {.name = "null patterns",
       .args = {tool, "r.csv", "--themes", "n.json"},
       .files = {r, {"n.json", R"({"request_patterns": null})"}},
       .err = exact("replica-entrepreneur/reviews: TypeError: 'NoneType' object is not iterable\n"),
       .exit_code = 1},
      {.name = "a pattern that is a number",
       .args = {tool, "r.csv", "--themes", "n.json"},
       .files = {r, {"n.json", R"({"themes": [{"id": 1, "patterns": [5]}]})"}},
       .err = exact("replica-entrepreneur/reviews: TypeError: first argument must be string or compiled pattern\n"),
       .exit_code = 1},
      {.name = "a string of patterns is one pattern per character",
       .args = {tool, "r.csv", "--themes", "c.json", "--json", "--today", "2024-06-01"},
       .files = {r, {"c.json", R"({"themes": [{"id": "z", "patterns": "qz"}]})"}},
       .out = contains("\"id\": \"z\",\n      \"label\": \"z\",\n      \"kind\": \"complaint\",\n"
                       "      \"score\": 0.8,\n      \"count\": 1,")},
      {.name = "a row longer than the header",
       .args = {tool, "w.csv", "--themes", "themes.json"},
       .files = {t, {"w.csv", "url,text\nhttps://a,b,c\n"}},
       .err = exact("replica-entrepreneur/reviews: AttributeError: 'list' object has no attribute 'strip'\n"),
       .exit_code = 1},
      {.name = "ids of two kinds tied on score and count",
       .args = {tool, "r.csv", "--themes", "i.json", "--today", "2024-06-01"},
       .files = {r, {"i.json", R"({"themes": [{"id": "a", "patterns": ["sync"]}, {"id": 2, "patterns": ["sync"]}]})"}},
       .err = contains("TypeError: '<' not supported between instances of '"),
       .exit_code = 1},
      {.name = "a bad --months is a usage error",
       .args = {tool, "r.csv", "--months", "many"},
       .err = contains("reviews: error: argument --months: invalid int value: 'many'"),
       .exit_code = 2},
  });
}

TEST(ReviewLoad, RowsDropsAndDuplicates) {
  const zt::TempDir dir;
  const std::string path = dir.file("r.csv");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before load_reviews opens it. The columns are in another order than in CSV above, and date and
  // rating are missing, so fields have to be found by name.
  std::ofstream(path) << "text,url,source\n"
                         "Crashes on launch!!,https://www.a.example/x,\n"
                         "x,,s\n"
                         "crashes   on launch,https://b.example/,s\n"
                         "!!!,https://c.example,\n"
                         "...,https://d.example,\n"
                         " hi ,http://e.example:81?q, \n";
  const rv::ReviewBatch b = rv::load_reviews(path);
  // Stops the test if the size is wrong, because the checks below index up to 2.
  ASSERT_EQ(b.reviews.size(), 3u);
  // This is row 3, which has text but no link.
  EXPECT_EQ(b.dropped, 1);
  // Row 4 repeats row 2 once case, spacing and punctuation are ignored. Row 6 repeats row 5: "!!!"
  // and "..." both come down to nothing, so they count as the same text.
  EXPECT_EQ(b.duplicates, 2);
  EXPECT_EQ(b.reviews[0].row, 2);
  EXPECT_EQ(b.reviews[0].source, "a.example");
  // The row number is the position in the file, counting the header as 1. The dropped row 3 and
  // the duplicate row 4 still use up their numbers.
  EXPECT_EQ(b.reviews[1].row, 5);
  EXPECT_EQ(b.reviews[1].source, "c.example");
  EXPECT_EQ(b.reviews[2].text, "hi");
  // The source cell holds a single space, which counts as empty, so the host is used. No slash
  // follows it, so the port and query remain.
  EXPECT_EQ(b.reviews[2].source, "e.example:81?q");
  EXPECT_FALSE(b.reviews[2].rating.has_value());

  // A dropped row does not claim its text; blank lines are not counted as rows.
  std::ofstream(path, std::ios::trunc) << "url,text,rating\n"
                                          "ftp://x,Same words,1\n"
                                          "\n"
                                          "https://a,Same words,2\n"
                                          "https://b,same   WORDS!,5\n";
  // The same path is read again after being truncated, so none of the first file's rows may show
  // up, nor may the texts seen in the first load count as duplicates.
  const rv::ReviewBatch c = rv::load_reviews(path);
  ASSERT_EQ(c.reviews.size(), 1u);
  // The ftp row is 2 and the blank line has no number, so this review is row 3 although it stands
  // on the fourth line of the file.
  EXPECT_EQ(c.reviews[0].row, 3);
  EXPECT_EQ(*c.reviews[0].rating, 2.0);
  EXPECT_EQ(c.dropped, 1);
  EXPECT_EQ(c.duplicates, 1);
}

}  // namespace
