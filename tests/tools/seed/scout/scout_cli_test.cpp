// The competitor scout's find and reviews commands through the real binary,
// from folders of saved App Store answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::exact;

// Runs the scout's find, reviews, themes and pricing commands with their own files and compares
// output, exit code and the files left behind. The first test replays saved store answers: a
// search turns a name into an app id, a lookup describes the app, and numbered feed pages supply
// the reviews. The second works on a competitors file that has to exist before a price can be
// recorded. The helper here builds one feed record as JSON text in which the rating, day and id
// vary; its arguments go in unescaped, so they must not contain quotes or backslashes.
std::string entry(const std::string& id, int stars, const std::string& day) {
  return R"({"im:rating": {"label": ")" + std::to_string(stars) + R"("}, "updated": {"label": ")" + day +
         R"(T10:00:00-07:00"}, "id": {"label": ")" + id + R"("}, "title": {"label": "t"}, "content": {"label": "c"}})";
}

// The cases share one set of saved answers, so a change to a rating, date or id below shows up in
// several expected outputs at once.
TEST(ScoutTool, FindAndReviews) {
  const std::string tool = "radi-dazer/scout";
  // The second row has no sellerName, so its artistName fills the seller column, and its missing
  // rating and count print as question marks. The first row's 4.56 prints as 4.6.
  const std::string search = R"({"resultCount": 2, "results": [
    {"trackId": 547320928, "trackName": "Focus Timer - Pomodoro", "sellerName": "Tim Co", "averageUserRating": 4.56,
     "userRatingCount": 12345, "kind": "software"},
    {"trackId": 1234567, "trackName": "Timer", "artistName": "Art"}]})";
  // Reviews asked for by the name focus go through the search to find this id, and then read this
  // answer for the app's details.
  const std::string lookup = R"({"results": [{"trackId": 547320928, "trackName": "Focus Timer - Pomodoro",
    "sellerName": "Tim Co", "averageUserRating": 4.56, "userRatingCount": 12345}]})";
  // The dates are not in order, so the range in the summary cannot be read off the first and last
  // review: the oldest, January 9, sits in the middle of this page.
  const std::string page1 = R"({"feed": {"entry": [)" + entry("a", 5, "2024-03-05") + "," + entry("b", 1, "2024-01-09") +
                            "," + entry("c", 2, "2024-02-10") + "]}}";
  // Here entry is a single object instead of a list. It must still count as one review, which
  // brings the total to 4.
  const std::string page2 = R"({"feed": {"entry": )" + entry("d", 4, "2024-01-20") + "}}";
  // The two pages use different file name prefixes, rss and rev, and both must be found. There is
  // no page 3, so reading ends after 2 pages even though more may be asked for.
  const std::vector<std::pair<std::string, std::string>> saved = {{"saved/search.json", search},
                                                                  {"saved/lookup-547320928.json", lookup},
                                                                  {"saved/rss-547320928-1.json", page1},
                                                                  {"saved/rev-547320928-2.json", page2}};
  // The ratings are 5, 1, 2 and 4, so those four buckets hold one review and the 3 bucket stays at
  // 0. The 1 and the 2 make the 2 low reviews of 4.
  const std::string summary =
      "Focus Timer - Pomodoro (547320928): read 4 reviews, the most recent first (2 pages), Jan 9 2024 to Mar 5 2024\n"
      "  App Store: 4.6 stars from 12,345 ratings\n"
      "  Stars: 5: 1  4: 1  3: 0  2: 1  1: 1\n"
      "  1-2 star reviews: 2 of 4\n";
  // The offline argument may be a folder or the search file itself. A limit of 0 empties the
  // result and so ends like a search that found nothing, with exit code 1; the term it's is
  // printed in double quotes because it contains a single one. A fixed --today makes the fetched
  // day predictable. Listing one path twice in files_after checks two separate fragments of the
  // same file. February 29 2023 does not exist, so that day is refused with code 2, whereas an app
  // without reviews ends with code 1.
  zt::run_cli_cases({
      {.name = "find",
       .args = {tool, "find", "focus timer", "--offline", "saved", "--country", "gb"},
       .files = saved,
       .out = exact("App Store search 'focus timer' (GB), in the store's own order:\n"
                    "  app id      app                                rating    ratings  seller\n"
                    "  547320928   Focus Timer - Pomodoro                4.6     12,345  Tim Co\n"
                    "  1234567     Timer                                   ?          ?  Art\n"
                    "Next: scout reviews APP_ID --write for the ones that are real rivals (most ratings first).\n")},
      {.name = "find as JSON",
       .args = {tool, "find", "x", "--offline", "saved/search.json", "--json", "--limit", "1"},
       .files = saved,
       .out = contains("{\n  \"term\": \"x\",\n  \"apps\": [\n    {\n      \"app_id\": 547320928,\n")},
      {.name = "find nothing",
       .args = {tool, "find", "it's", "--offline", "saved", "--limit", "0"},
       .files = saved,
       .out = exact("No App Store apps for \"it's\". Try the words a customer would type.\n"),
       .exit_code = 1},
      {.name = "reviews by name, written",
       .args = {tool, "reviews", "focus", "--offline", "saved", "--write", "--today", "2024-03-06"},
       .files = saved,
       .out = exact(summary + "Wrote seed/reviews/547320928.json.\n"
                              "Next: scout themes 547320928, then scout compare with the other rivals.\n"),
       .files_after = {{"seed/reviews/547320928.json",
                        contains("{\n  \"created_by\": \"radi-dazer\",\n  \"app_id\": 547320928,\n  \"name\": \"Focus "
                                 "Timer\",\n")},
                       {"seed/reviews/547320928.json", contains("  \"fetched\": \"2024-03-06\",\n  \"pages\": 2,\n")}}},
      {.name = "reviews of one page as JSON",
       .args = {tool, "reviews", "547320928", "--offline", "saved", "--pages", "1", "--json", "--write", "--dir", "d"},
       .files = saved,
       .out = contains("  \"pages\": 1,\n"),
       .files_after = {{"d/reviews/547320928.json", contains("\"pages\": 1,")}}},
      {.name = "themes fetches and saves what it had to fetch",
       .args = {tool, "themes", "547320928", "--offline", "saved", "--write", "--json"},
       .files = saved,
       .out = contains("  \"reviews_read\": 4,\n  \"low_reviews\": 2,\n"),
       .files_after = {{"seed/reviews/547320928.json", contains("\"created_by\": \"radi-dazer\"")}}},
      {.name = "no reviews",
       .args = {tool, "reviews", "1234567", "--offline", "saved"},
       .files = saved,
       .out = exact(""),
       .err = exact("scout: no reviews for app 1234567 (a wrong id, or an app with no reviews in this country)\n"),
       .exit_code = 1},
      {.name = "a bad day",
       .args = {tool, "reviews", "1234567", "--offline", "saved", "--today", "2023-02-29"},
       .files = saved,
       .err = exact("scout: --today wants YYYY-MM-DD, not '2023-02-29'\n"),
       .exit_code = 2},
      {.name = "no saved search",
       .args = {tool, "find", "x", "--offline", "empty"},
       .err = exact("scout: offline: no empty/search.json\n"),
       .exit_code = 1},
      {.name = "no command", .args = {tool}, .out = contains("usage: scout"), .exit_code = 2},
  });
}

// The pricing command finds an app in the competitors file by id or name, checks the note and
// source, and rewrites the file when --write is given. Its cases cover the text printed as well as
// the exact bytes on disk.
TEST(ScoutTool, Pricing) {
  const std::string tool = "radi-dazer/scout";
  // The two names differ in case alone. A name lookup ignores case and outer spaces and takes the
  // first match, so TALLY reaches 111; the other app has to be asked for by its id, 222. App 111
  // has no pricing key yet, while 222 has an empty list.
  const std::string competitors = "{\n  \"created_by\": \"radi-dazer\",\n  \"apps\": [\n    {\n      \"app_id\": 111,\n"
                                  "      \"name\": \"Tally\"\n    },\n    {\n      \"app_id\": 222,\n"
                                  "      \"name\": \"tally\",\n      \"pricing\": []\n    }\n  ]\n}\n";
  // The expected file after recording: 111 gains a pricing list behind its name, the note has lost
  // its outer spaces, and read holds the day given with --today. The entry for 222 must come
  // through unchanged, empty list included.
  const std::string recorded = "{\n  \"created_by\": \"radi-dazer\",\n  \"apps\": [\n    {\n      \"app_id\": 111,\n"
                               "      \"name\": \"Tally\",\n      \"pricing\": [\n        {\n"
                               "          \"note\": \"Pro is $5 a month.\",\n"
                               "          \"source\": \"https://tally.example/pricing\",\n"
                               "          \"read\": \"2024-03-06\"\n        }\n      ]\n    },\n    {\n"
                               "      \"app_id\": 222,\n      \"name\": \"tally\",\n      \"pricing\": []\n    }\n  ]\n}\n";
  const std::vector<std::pair<std::string, std::string>> files = {{"seed/competitors.json", competitors}};
  // Without --write the file must stay byte for byte the same, although the price is still
  // printed. The scheme test is case sensitive, so a source starting with capital HTTPS is
  // refused, and a note of spaces counts as empty. A trailing slash on --dir does not double up in
  // the path shown. Problems with the content or the file end with code 1, while a missing
  // required option or an unknown one ends with 2. The offline option belongs to the unknown ones
  // here, since this command takes no store answers.
  zt::run_cli_cases({
      {.name = "recorded by short name",
       .args = {tool, "pricing", " TALLY ", "--note", "  Pro is $5 a month. ", "--source",
                "https://tally.example/pricing", "--today", "2024-03-06", "--write"},
       .files = files,
       .out = exact("Tally pricing: Pro is $5 a month. (https://tally.example/pricing)\n"
                    "Wrote seed/competitors.json.\n"),
       .files_after = {{"seed/competitors.json", exact(recorded)}}},
      {.name = "not saved without --write",
       .args = {tool, "pricing", "222", "--note", "Free.", "--source", "http://a.b"},
       .files = files,
       .out = exact("tally pricing: Free. (http://a.b)\nNot saved: add --write.\n"),
       .files_after = {{"seed/competitors.json", exact(competitors)}}},
      {.name = "a source without a scheme",
       .args = {tool, "pricing", "111", "--note", "x", "--source", "HTTPS://a.b"},
       .files = files,
       .err = exact("scout: --source needs the URL of the page you read (their pricing or help page)\n"),
       .exit_code = 1},
      {.name = "an empty note",
       .args = {tool, "pricing", "111", "--note", "  ", "--source", "https://a.b"},
       .files = files,
       .err = exact("scout: --note needs what the page says, in a sentence\n"),
       .exit_code = 1},
      {.name = "an app not compared",
       .args = {tool, "pricing", "Zed", "--note", "x", "--source", "https://a.b", "--dir", "seed/"},
       .files = files,
       .err = exact("scout: Zed is not in seed/competitors.json\n"),
       .exit_code = 1},
      {.name = "no competitors file",
       .args = {tool, "pricing", "111", "--note", "x", "--source", "https://a.b"},
       .err = exact("scout: no competitors.json (run scout compare --write first) at seed/competitors.json\n"),
       .exit_code = 1},
      {.name = "pricing reaches no network",
       .args = {tool, "pricing", "111", "--note", "x", "--source", "https://a.b", "--offline", "d"},
       .err = contains("unrecognized arguments: --offline d"),
       .exit_code = 2},
      {.name = "a note is required",
       .args = {tool, "pricing", "111", "--source", "https://a.b"},
       .err = contains("the following arguments are required: --note"),
       .exit_code = 2},
  });
}

}  // namespace
