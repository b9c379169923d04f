// The X analytics export reader and the findings, as units: header matching,
// number and date cells, weekdays, ordering, ISO text and the comparison of
// groups.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/tool_calls.h"
#include "tools/vevazizov_master/timing.h"

namespace {

using namespace vevazizov::x_audit;

using zt::failure;

// Writes the mapping as field=index pairs in the order map_columns returns them, which is the
// order of the fields and not of the headers. A field without a column is absent.
std::string mapped(const std::vector<std::string>& headers) {
  std::string s;
  for (const auto& [f, i] : map_columns(headers)) s += f + "=" + std::to_string(i) + " ";
  return s;
}

TEST(XExport, Columns) {
  // "engagement rate" must not be taken for engagements, and the id column maps to nothing. This
  // older header set has no bookmarks or shares, so those fields are missing from the result.
  EXPECT_EQ(mapped({"Tweet id", "Tweet permalink", "Tweet text", "time", "impressions", "engagements",
                    "engagement rate", "retweets", "replies", "likes", "user profile clicks", "follows"}),
            "text=2 link=1 date=3 impressions=4 engagements=5 likes=9 replies=8 reposts=7 follows=11 visits=10 ");
  EXPECT_EQ(mapped({"Post id", "Date", "Post text", "Post Link", "Impressions", "Likes", "Engagements", "Bookmarks",
                    "Shares", "New follows", "Replies", "Reposts", "Profile visits"}),
            "text=2 link=3 date=1 impressions=4 engagements=6 likes=5 replies=10 reposts=11 bookmarks=7 shares=8 "
            "follows=9 visits=12 ");
  // Prefix and suffix rules; punctuation is deleted, not made a space.
  EXPECT_EQ(mapped({"Date (UTC)", "Video views", "Text"}), "text=2 date=0 impressions=1 ");
  // A header the second pass gave to one field is not given to a later one.
  EXPECT_EQ(mapped({"likes count", "replies count"}), "likes=0 replies=1 ");
  // One header serves one field at most: text comes first and takes it, so likes goes without.
  EXPECT_EQ(mapped({"text likes"}), "text=0 ");
}

TEST(XExport, Numbers) {
  EXPECT_EQ(to_num("1,234"), 1234.0);
  EXPECT_EQ(to_num(" 56 "), 56.0);
  EXPECT_EQ(to_num("1e3"), 1000.0);
  // The dereference relies on a value being there. Infinity is accepted as a number, as Python's
  // float() does.
  EXPECT_TRUE(std::isinf(*to_num("inf")));
  // An unreadable cell gives no value instead of 0, which lets the audit tell a missing count from
  // a real zero. Suffixes such as K or % are not interpreted.
  EXPECT_FALSE(to_num(""));
  EXPECT_FALSE(to_num("-"));
  EXPECT_FALSE(to_num("1.2K"));
  EXPECT_FALSE(to_num("12%"));
}

TEST(XExport, Dates) {
  struct Case {
    std::string cell, iso;  // "" = no date
  };
  // The formats are tried in turn, so 1/2/2025 is read month first and 13/2/2025 falls back to day
  // first because there is no month 13. After a space, Z is an offset and must be upper case; at
  // the end of the T form it is only a letter to match, so the result has no offset and z works
  // too. A time without seconds needs an offset in the dash form, but not in the slash form.
  // Impossible days, year 0 and second 60 are refused.
  const Case cases[] = {
      {"Sat, Jan 04, 2025", "2025-01-04T00:00:00"},
      {"Mon, Jan 04, 2025", "2025-01-04T00:00:00"},  // the weekday name is not checked
      {"2025-01-04 13:05 +0530", "2025-01-04T13:05:00+05:30"},
      {"2025-01-04 13:05 +05:30", "2025-01-04T13:05:00+05:30"},
      {"2025-01-04 13:05 +05:30:00", "2025-01-04T13:05:00+05:30"},
      {"2025-01-04 13:05 -08:00", "2025-01-04T13:05:00-08:00"},
      {"2025-01-04 13:05 +05:30:15.5", "2025-01-04T13:05:00+05:30:15.500000"},
      {"2025-01-04 13:05 +05:3000", ""},
      {"2025-01-04 13:05 +2400", ""},
      {"2025-01-04 13:05 Z", "2025-01-04T13:05:00+00:00"},
      {"2025-01-04 13:05 z", ""},
      {"2025-01-04 13:05 -0000", "2025-01-04T13:05:00+00:00"},
      {"2025-01-04T13:05:07.25Z", "2025-01-04T13:05:07.250000"},
      {"2025-01-04T13:05:07z", "2025-01-04T13:05:07"},
      {"2025-01-04 13:05:07", "2025-01-04T13:05:07"},
      {"2025-01-04 13:05", ""},
      {"1/2/2025", "2025-01-02T00:00:00"},
      {"13/2/2025", "2025-02-13T00:00:00"},
      {"2/30/2025", ""},
      {"03/05/2025 9:07", "2025-03-05T09:07:00"},
      {"Mar  5, 2025", "2025-03-05T00:00:00"},
      {"2024-02-29", "2024-02-29T00:00:00"},
      {"2023-02-29", ""},
      {"1900-02-29", ""},
      {"2000-02-29", "2000-02-29T00:00:00"},
      {"0000-01-01", ""},
      {"2025-01-04 23:59:60", ""},
      {"  2025-01-04  ", "2025-01-04T00:00:00"},
      {"yesterday", ""},
  };
  for (const Case& c : cases) {
    // No date and an empty expectation are treated as equal, so the refused forms go through the
    // same check as the rest.
    const std::optional<DT> d = read_date(c.cell);
    EXPECT_EQ(d ? isoformat(*d) : "", c.iso) << "cell '" << c.cell << "'";
  }
  // Directives become named groups and a space becomes one or more blanks, which is how "Mar  5,
  // 2025" matches. In the day group the two-digit forms come before the single digit; otherwise 31
  // would first match as 3.
  EXPECT_EQ(fmt_regex("%b %d, %Y"),
            "(?P<b>jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)\\s+(?P<d>3[0-1]|[1-2]\\d|0[1-9]|[1-9]| [1-9]),"
            "\\s+(?P<Y>\\d\\d\\d\\d)");
  EXPECT_EQ(fmt_regex("100%%"), "100%");
}

TEST(XExport, WeekdaysOrderAndJson) {
  EXPECT_EQ(weekday(*read_date("2025-01-04")), "Sat");
  EXPECT_EQ(weekday(*read_date("1970-01-01")), "Thu");
  // The day before the epoch has a negative day number, so the weekday calculation has to wrap
  // backwards correctly.
  EXPECT_EQ(weekday(*read_date("1969-12-31")), "Wed");
  // Compared as clock times, 13:05 would come after 08:00; the offsets have to be taken off first.
  const DT a = *read_date("2025-01-04 13:05 +05:30"), b = *read_date("2025-01-04 08:00 +00:00");
  EXPECT_TRUE(dt_less(a, b));  // 07:35 UTC before 08:00 UTC
  // The order must be strict, as sorting requires: a date is not less than itself.
  EXPECT_FALSE(dt_less(a, a));
  EXPECT_EQ(failure([&] { dt_less(a, *read_date("2025-01-04")); }),
            "TypeError: can't compare offset-naive and offset-aware datetimes");
  Post p;
  // All the counts are set to "no value" first, so they are written as null; the one set
  // afterwards shows that numbers are written as floats even when whole.
  for (const std::string n : NUMS) p.nums[n] = std::nullopt;
  p.nums["impressions"] = 1234;
  p.formula = vove::Val("unclassified");
  vove::DumpOpts o;
  EXPECT_EQ(vove::dumps(post_val(p), o),
            "{\"impressions\": 1234.0, \"engagements\": null, \"likes\": null, \"replies\": null, \"reposts\": null, "
            "\"bookmarks\": null, \"shares\": null, \"follows\": null, \"visits\": null, \"text\": \"\", \"link\": \"\", "
            "\"date\": null, \"er\": 0.0, \"replies_1k\": 0.0, \"shares_1k\": 0.0, \"bookmarks_1k\": 0.0, "
            "\"follows_1k\": 0.0, \"hook\": \"\", \"formula\": \"unclassified\", \"has_tco\": \"\", \"length\": \"\", "
            "\"weekday\": null}");
}

// Posts with the given (weekday key, engagement rate) pairs.
std::vector<Post> posts_of(const std::vector<std::pair<std::string, double>>& rows) {
  std::vector<Post> out;
  for (const auto& [key, er] : rows) {
    Post p;
    p.er = er;
    if (!key.empty()) p.weekday = key;
    p.formula = vove::Val(key.empty() ? vove::Val() : vove::Val(key));
    p.length = key;
    out.push_back(p);
  }
  return out;
}

std::string found(const std::vector<std::pair<std::string, double>>& rows, const std::string& key = "weekday") {
  // The pointers handed to findings point into this vector, so it must stay alive and unchanged
  // until the loop is done.
  const std::vector<Post> posts = posts_of(rows);
  std::vector<const Post*> ptrs;
  for (const Post& p : posts) ptrs.push_back(&p);
  std::string s;
  vove::DumpOpts o;
  // One line of JSON per finding, so an empty string means that nothing stood out.
  for (const Finding& f : findings(ptrs, key, "day of week")) s += vove::dumps(finding_val(f), o) + "\n";
  return s;
}

// A group is compared with the mean of all other posts, not with the overall mean. In the first
// case Monday has 1.4 / 1.0 = 1.4, while Tuesday's rest is (3 * 1.4 + 3 * 1) / 6 = 1.2 and its
// ratio 0.83 lies between the limits. The third weekday keeps the other two from standing out as
// well.
TEST(XFindings, Groups) {
  // Ratios of exactly 1.4 and 0.7 count; two groups both standing out keep
  // only the larger ratio.
  EXPECT_EQ(found({{"Mon", 1.4}, {"Mon", 1.4}, {"Mon", 1.4}, {"Tue", 1}, {"Tue", 1}, {"Tue", 1}, {"Wed", 1},
                   {"Wed", 1}, {"Wed", 1}}),
            "{\"dimension\": \"day of week\", \"group\": \"Mon\", \"n\": 3, \"mean_er\": 1.4, \"rest_er\": 1.0, "
            "\"ratio\": 1.4}\n");
  EXPECT_EQ(found({{"Mon", 0.7}, {"Mon", 0.7}, {"Mon", 0.7}, {"Tue", 1}, {"Tue", 1}, {"Tue", 1}, {"Wed", 1},
                   {"Wed", 1}, {"Wed", 1}}),
            "{\"dimension\": \"day of week\", \"group\": \"Mon\", \"n\": 3, \"mean_er\": 0.7, \"rest_er\": 1.0, "
            "\"ratio\": 0.7}\n");
  // Two groups that both stand out (1.5 and 0.667): only the larger ratio stays.
  EXPECT_EQ(found({{"Mon", 1.5}, {"Mon", 1.5}, {"Mon", 1.5}, {"Tue", 1}, {"Tue", 1}, {"Tue", 1}}),
            "{\"dimension\": \"day of week\", \"group\": \"Mon\", \"n\": 3, \"mean_er\": 1.5, \"rest_er\": 1.0, "
            "\"ratio\": 1.5}\n");
  // 1.39 and 0.71 do not.
  EXPECT_EQ(found({{"Mon", 0.139}, {"Mon", 0.139}, {"Mon", 0.139}, {"Tue", 0.1}, {"Tue", 0.1}, {"Tue", 0.1},
                   {"Wed", 0.1}, {"Wed", 0.1}, {"Wed", 0.1}}),
            "");
  // A group of two never counts; posts without a key are in every rest.
  EXPECT_EQ(found({{"Mon", 0.9}, {"Mon", 0.9}, {"", 0.1}, {"", 0.1}, {"", 0.1}}), "");
  // The rows are interleaved on purpose: groups are collected by key, not by runs of neighbours.
  // Tuesday has one post, too few for a group, but still counts in Monday's rest.
  const std::string three = found({{"Mon", 0.3}, {"", 0.1}, {"Mon", 0.3}, {"Mon", 0.3}, {"", 0.1}, {"Tue", 0.1}});
  // The ratio is the plain quotient of the two binary means, 0.3 / 0.1, and is left unrounded. A
  // different way of summing or dividing could change the last digit and fail here.
  EXPECT_EQ(three,
            "{\"dimension\": \"day of week\", \"group\": \"Mon\", \"n\": 3, \"mean_er\": 0.3, \"rest_er\": 0.1, "
            "\"ratio\": 2.9999999999999996}\n");
  // A rest whose mean is 0 gives nothing (Mon); the other side still can (Tue).
  EXPECT_EQ(found({{"Mon", 0.3}, {"Mon", 0.3}, {"Mon", 0.3}, {"Tue", 0}, {"Tue", 0}, {"Tue", 0}}),
            "{\"dimension\": \"day of week\", \"group\": \"Tue\", \"n\": 3, \"mean_er\": 0.0, \"rest_er\": 0.3, "
            "\"ratio\": 0.0}\n");
}

}  // namespace
