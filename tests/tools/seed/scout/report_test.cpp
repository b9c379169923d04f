// The scout's themes report and the themes command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/out.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/scout/scout.h"

namespace {

using namespace vevazizov::seed_scout;
using zt::contains;
using zt::exact;

// Checks the themes report at two levels, first as functions and then as a command. The first test
// fills a Stats and a rule list by hand and compares what print_themes, examples_of and counts_val
// make of them. The second gives the tool saved reviews files through run_cli_cases, so reading
// the file, matching themes and counting happen before the output is compared. In the hand-made
// data, counts and hits run parallel to rules: position i in one belongs to position i in the
// others, so reordering one list means reordering all three.
TEST(ScoutReport, ThemesReport) {
  // This order is not the order of the printed table. The table ranks by count, so bugs with 12
  // moves above support with 5, while fees and bugs tie at 12 and keep their order here. The first
  // of the tie also becomes the most mentioned theme.
  std::vector<Rule> rules = {{"fees", vove::Val("fees and pricing"), {}},
                             {"support", vove::Val("customer support"), {}},
                             {"bugs", vove::Val("bugs and app quality"), {}}};
  Stats st;
  // The mentions add up to 29 and 15 reviews have no theme, which makes 44 for 40 low reviews.
  // That is consistent because one review may count under several themes. Shares are taken of the
  // 40: 12 gives 30.0% and 5 gives 12.5%.
  st.counts = {12, 5, 12};
  st.low_reviews = 40;
  st.reviews_read = 500;
  st.unthemed = 15;
  // The dates are out of order on purpose of the check: newest first must come from sorting. With
  // two examples allowed, January 5 drops out. The table's 12 comes from counts, not from the
  // three hits held here.
  st.hits = {{vove::loads(R"({"date": "2024-02-28", "stars": 2, "title": "expensive", "id": "a"})"),
              vove::loads(R"({"date": "2024-03-05", "stars": 1, "title": "overpriced", "id": "b"})"),
              vove::loads(R"({"date": "2024-01-05", "stars": 1, "title": "old", "id": "c"})")},
             {},
             {}};
  st.app_id = vove::Val(123456);
  st.app_name = vove::Val("Acme Notes");
  st.rating = vove::Val(4.5);
  st.ratings = vove::Val(12345);
  st.reviews_from = vove::Val("2024-01-03");
  st.reviews_to = vove::Val("2024-03-05");
  // Flushing before the capture keeps earlier buffered output out of it; the flush after
  // print_themes gets the report into it before it is read.
  vove::flush();
  testing::internal::CaptureStdout();
  print_themes(st, rules, 2, 2);
  vove::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Acme Notes (123456): 40 of the 500 most recent reviews are 1 or 2 stars (Jan 3 2024 to Mar 5 2024)\n"
            "  App Store: 4.5 stars from 12,345 ratings\n"
            "  theme                           low reviews   share\n"
            "  fees and pricing                  12 of 40     30.0%\n"
            "  bugs and app quality              12 of 40     30.0%\n"
            "  customer support                   5 of 40     12.5%\n"
            "  (no theme)                        15 of 40     37.5%\n"
            "Most mentioned: fees and pricing, 12 of 40 low reviews.\n"
            "Examples (fees and pricing, newest first):\n"
            "  Mar 5 2024   1 star  \"overpriced\"\n"
            "  Feb 28 2024  2 stars  \"expensive\"\n"
            "A review can mention several themes. Read the examples before you quote a theme.\n");
  // A limit of -1 acts like a Python slice end: the three sorted hits lose their last, the one
  // from January 5. The id is left out of the result.
  const vove::Val ex = examples_of(st.hits[0], -1);
  EXPECT_EQ(vove::dumps(ex), R"([{"title": "overpriced", "date": "2024-03-05", "stars": 1}, )"
                             R"({"title": "expensive", "date": "2024-02-28", "stars": 2}])");
  // Unlike the table, this object keeps the order of the rules, so support comes before bugs.
  EXPECT_EQ(vove::dumps(counts_val(st, rules)), R"({"fees": 12, "support": 5, "bugs": 12})");
}

TEST(ScoutTool, Themes) {
  const std::string tool = "radi-dazer/scout";
  // Review 1 counts for fees. Review 2 counts for fees by its title and for bugs by its text.
  // Review 3 matches nothing, and review 4 has too many stars to be low. That gives 3 low reviews,
  // fees 2, bugs 1 and 1 unthemed. The null rating means the App Store line is left out of the
  // text report.
  const std::string doc = R"({"app_id": 123456, "name": "Acme", "app_name": "Acme Notes", "rating": null,
    "reviews": [
      {"id": "1", "date": "2024-03-05", "updated": "2024-03-05T10:00:00Z", "stars": 1, "title": "overpriced", "text": ""},
      {"id": "2", "date": "2024-02-28", "updated": "2024-02-28T10:00:00Z", "stars": 2, "title": "expensive",
       "text": "and it crashes"},
      {"id": "3", "date": "2024-01-03", "stars": 2, "title": "meh", "text": "nothing"},
      {"id": "4", "date": "2024-02-01", "stars": 5, "title": "great", "text": "love it"}]})";
  // Exit code 1 means there were no low reviews to report; 2 means a bad option or rules file.
  // With --stars 1 the one review left has a theme, hence 0 of 1 without one.
  zt::run_cli_cases({
      {.name = "a saved reviews file",
       .args = {tool, "themes", "acme.json", "--examples", "1"},
       .files = {{"acme.json", doc}},
       .out = contains("Acme Notes (123456): 3 of the 4 most recent reviews are 1 or 2 stars (Jan 3 2024 to Mar 5 "
                       "2024)\n  theme ")},
      {.name = "as JSON",
       .args = {tool, "themes", "acme.json", "--json"},
       .files = {{"acme.json", doc}},
       .out = exact("{\n  \"app_id\": 123456,\n  \"name\": \"Acme\",\n  \"reviews_read\": 4,\n  \"low_reviews\": 3,\n"
                    "  \"themes\": {\n    \"fees\": 2,\n    \"cancellations\": 0,\n    \"support\": 0,\n    \"bugs\": 1,\n"
                    "    \"trust\": 0,\n    \"payments\": 0,\n    \"availability\": 0\n  },\n  \"unthemed\": 1,\n"
                    "  \"most_mentioned\": \"fees\",\n  \"examples\": [\n    {\n      \"title\": \"overpriced\",\n"
                    "      \"date\": \"2024-03-05\",\n      \"stars\": 1\n    },\n    {\n      \"title\": \"expensive\",\n"
                    "      \"date\": \"2024-02-28\",\n      \"stars\": 2\n    }\n  ]\n}\n")},
      {.name = "one star and below",
       .args = {tool, "themes", "acme.json", "--stars", "1"},
       .files = {{"acme.json", doc}},
       .out = contains("(no theme)                         0 of 1       0.0%\n")},
      {.name = "no low reviews",
       .args = {tool, "themes", "acme.json", "--stars", "1"},
       .files = {{"acme.json", R"({"app_id": 1, "app_name": "Fine", "reviews": [{"stars": 5}]})"}},
       .out = exact("Fine has no reviews at 1 stars or under among the 1 read.\n"),
       .exit_code = 1},
      {.name = "stars out of range",
       .args = {tool, "themes", "acme.json", "--stars", "4"},
       .files = {{"acme.json", doc}},
       .err = exact("scout: --stars is 1, 2 or 3 (the low reviews are the ones at or under it)\n"),
       .exit_code = 2},
      {.name = "a broken rules file",
       .args = {tool, "themes", "acme.json", "--rules", "r.json"},
       .files = {{"acme.json", doc}, {"r.json", R"({"x": {"patterns": ["("]}})"}},
       .err = contains("scout: rules 'x' has a bad pattern: "),
       .exit_code = 2},
  });
}

}  // namespace
