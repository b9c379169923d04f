// The competitor scout's App Store source and app search as functions: saved
// answers (plain and gzip), and the network path through a stand-in hook for
// the statuses, bodies, headers and spacing of real answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace {

using namespace vevazizov::seed_scout;

// Calls the scout's functions directly, in three layers: a Source that fetches raw answers,
// find_apps and parse_feed that turn them into records, and resolve and load_app that combine
// both. Answers come either from files in a temporary folder or from Fake, which HookGuard
// installs as the HTTP hook for the length of a scope. Fake's queue and logs are static, so a
// guard has to be set up before the requests it should observe. The helper here turns a thrown
// ScoutError or PyErr into one string with its code or type, and returns an empty string when
// nothing was thrown, so errors can be compared like values.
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

// Pipes the data through the gzip program, which must therefore be installed. The -n flag keeps a
// name and time out of the header, so equal input gives equal bytes.
std::string gzipped(const std::string& data) {
  zt::CmdOptions o;
  o.stdin_data = data;
  return zt::run({"gzip", "-c", "-n"}, o).out;
}

// Of these four rows two survive find_apps: the ebook is dropped for its kind and the third row
// for its missing id. The last row has no kind and a text id, yet it is kept and its id becomes
// the number 333. The empty sellerName in the first row makes artistName the seller.
const char* kSearch = R"({"resultCount": 4, "results": [
  {"trackId": 111, "trackName": "Focus Timer - Pomodoro", "sellerName": "", "artistName": "Tim Co",
   "averageUserRating": 4.25, "userRatingCount": 1234567, "primaryGenreName": "Productivity",
   "formattedPrice": "Free", "trackViewUrl": "https://apps.example/app/id111?uo=4", "kind": "software"},
  {"trackId": 222, "trackName": "A book", "kind": "ebook", "wrapperType": "track"},
  {"trackName": "No id"},
  {"trackId": "333", "trackName": "Plain"}
]})";

// Replays prepared answers in order and logs what was asked. The hook is a static function without
// an object, so its state has to live in static storage.
struct Fake {
  // A status of 0 with an error text plays a request that got no response at all.
  struct Answer {
    long status;
    std::string body;
    std::string error;
  };
  static std::vector<Answer>& answers() {
    static std::vector<Answer> a;
    return a;
  }
  static std::vector<std::pair<std::string, std::string>>& seen() {
    static std::vector<std::pair<std::string, std::string>> s;
    return s;
  }
  // Start times in seconds on the steady clock, which does not jump when the system time is
  // changed, so differences between them are reliable.
  static std::vector<double>& starts() {
    static std::vector<double> t;
    return t;
  }
  // The last two parameters are ignored, so neither is checked by these tests.
  static vevazizov::HttpResp get(const std::string& url, const std::vector<std::string>& headers, long,
                                 const std::string*) {
    std::string h;
    // Joins the header lines in the order given, so one string comparison covers their content,
    // number and order.
    for (const std::string& line : headers) h += (h.empty() ? "" : ", ") + line;
    seen().emplace_back(url, h);
    starts().push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    // The answer is copied before its queue entry is erased, as a reference to the front would no
    // longer be valid. An empty queue answers 404, so an unplanned request does not fail by
    // itself; tests notice it through the count in seen.
    Answer a = answers().empty() ? Answer{404, "", ""} : answers().front();
    if (!answers().empty()) answers().erase(answers().begin());
    vevazizov::HttpResp r;
    r.status = a.status;
    r.body = a.body;
    r.error = a.error;
    return r;
  }
};

struct HookGuard {
  // This initializer runs before the constructor body, so it captures the previous hook before
  // Fake replaces it.
  vevazizov::HttpHook saved = vevazizov::http_hook();
  // Clearing the logs lets a test index them from 0, whatever an earlier guard left behind.
  explicit HookGuard(std::vector<Fake::Answer> answers) {
    Fake::answers() = std::move(answers);
    Fake::seen().clear();
    Fake::starts().clear();
    vevazizov::http_hook() = &Fake::get;
  }
  // Restoring in the destructor also covers an ASSERT that returns from the test early.
  ~HookGuard() { vevazizov::http_hook() = saved; }
};

TEST(ScoutSource, SavedAnswers) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("saved/search.json"), kSearch);
  // The compressed answer has the same .json ending as a plain one, so the reader has to tell them
  // apart by content.
  zt::write_file(tmp.file("saved/lookup-111.json"), gzipped(R"({"resultCount": 1, "results": [{"trackId": 111}]})"));
  // The country is given in capitals and must be stored in lower case.
  Source src(tmp.file("saved"), "US");
  EXPECT_EQ(src.country, "us");
  const std::vector<vove::Val> apps = find_apps(src, "anything", 10);
  ASSERT_EQ(apps.size(), 2u);
  vove::DumpOpts o;
  o.ensure_ascii = false;
  // The rating 4.25 becomes 4.3, so a half is rounded up and not to the even digit, which would
  // give 4.2. The short name ends before the dash, and the address loses its query part.
  EXPECT_EQ(vove::dumps(apps[0], o),
            R"({"app_id": 111, "app_name": "Focus Timer - Pomodoro", "name": "Focus Timer", "seller": "Tim Co", )"
            R"("rating": 4.3, "ratings": 1234567, "genre": "Productivity", "price": "Free", )"
            R"("url": "https://apps.example/app/id111"})");
  // Missing fields become null, except the url, which becomes an empty string.
  EXPECT_EQ(vove::dumps(apps[1], o),
            R"({"app_id": 333, "app_name": "Plain", "name": "Plain", "seller": null, "rating": null, )"
            R"("ratings": null, "genre": null, "price": null, "url": ""})");
  EXPECT_EQ(find_apps(src, "x", 1).size(), 1u);
  // A negative limit counts from the end like a Python slice, so -1 leaves one app here, and the 0
  // below leaves none.
  EXPECT_EQ(find_apps(src, "x", -1).size(), 1u);
  EXPECT_EQ(find_apps(src, "x", 0).size(), 0u);
  EXPECT_EQ(vove::dumps(src.lookup("111")), R"({"resultCount": 1, "results": [{"trackId": 111}]})");
  // A lookup without a saved file gives none, whereas a search without one throws, as checked
  // further down.
  EXPECT_TRUE(src.lookup("999").is_none());
  // A saved search named directly is replayed for every term.
  Source file_src(tmp.file("saved/search.json"), "us");
  EXPECT_EQ(find_apps(file_src, "other", 10).size(), 2u);
  Source empty(tmp.file("none"), "us");
  EXPECT_EQ(failure([&] { empty.search("x", 10); }), "ScoutError 1: offline: no " + tmp.file("none") + "/search.json");
  // Answers of the wrong shape surface as PyErr with Python's wording: a list at the top has no
  // get, and in the next case a number as the name is not a string.
  zt::write_file(tmp.file("bad/search.json"), "[{\"trackId\": 1, \"trackName\": 5}]");
  Source bad(tmp.file("bad"), "us");
  EXPECT_EQ(failure([&] { find_apps(bad, "x", 10); }), "AttributeError: 'list' object has no attribute 'get'");
  zt::write_file(tmp.file("bad2/search.json"), "{\"results\": [{\"trackId\": 1, \"trackName\": 5}]}");
  Source bad2(tmp.file("bad2"), "us");
  EXPECT_EQ(failure([&] { find_apps(bad2, "x", 10); }), "TypeError: 'int' object is not a string");
}

TEST(ScoutSource, TheNetworkPath) {
  {
    // Three searches use these up in order. A 404 and a JSON null both read as an empty result,
    // and the compressed body is unpacked before parsing.
    HookGuard hook({{404, "", ""}, {200, "null", ""}, {200, gzipped(kSearch), ""}});
    // An empty first argument selects the network instead of saved files. The space in the country
    // shows that it is encoded too.
    Source src("", "u s");
    EXPECT_EQ(vove::dumps(src.search("a b&c/\xC3\xA9", 5)), R"({"resultCount": 0, "results": []})");
    EXPECT_EQ(vove::dumps(src.search("x", 5)), R"({"resultCount": 0, "results": []})");
    EXPECT_EQ(find_apps(src, "x", 5).size(), 2u);
    ASSERT_EQ(Fake::seen().size(), 3u);
    // In the query a space becomes a plus, while the ampersand, the slash and the two UTF-8 bytes
    // of the accented letter become percent codes. Unescaped, the ampersand would start a new
    // parameter.
    EXPECT_EQ(Fake::seen()[0].first,
              std::string(STORE_BASE) +
                  "/search?term=a+b%26c%2F%C3%A9&country=u+s&media=software&entity=software&limit=5");
    EXPECT_EQ(Fake::seen()[0].second,
              std::string("User-Agent: ") + UA + ", Accept: application/json, Accept-Encoding: gzip");
    // Requests start at least a second apart.
    EXPECT_GE(Fake::starts()[1] - Fake::starts()[0], 0.99);
    // The wait applies between later requests as well, not just after the first. The bound of 0.99
    // leaves a little room in the measurement.
    EXPECT_GE(Fake::starts()[2] - Fake::starts()[1], 0.99);
  }
  // The expected texts are prefixes, which matters for the last row, whose tail is left open. That
  // body begins with the gzip marker but cannot be unpacked. Its literal is split because the
  // letters d and a are hex digits and would otherwise be read as part of the escape before them.
  const std::vector<std::pair<Fake::Answer, std::string>> failures = {
      {{0, "", "connection refused"}, "ScoutError 2: could not reach the App Store: connection refused"},
      {{503, "", ""}, std::string("ScoutError 2: the App Store answered HTTP 503 for ") + STORE_BASE + "/search"},
      {{429, "", ""}, std::string("ScoutError 2: the App Store answered HTTP 429 for ") + STORE_BASE + "/search"},
      {{200, "<html>", ""}, "ScoutError 2: the App Store sent something that is not JSON for the search"},
      {{200, "\x1f\x8b" "damaged", ""}, "ScoutError 2: network error: "},
  };
  for (const auto& [answer, message] : failures) {
    // A fresh guard per row keeps an unused answer from reaching the next one.
    HookGuard hook({answer});
    Source src("", "us");
    const std::string got = failure([&] { src.search("x", 5); });
    EXPECT_EQ(got.substr(0, message.size()), message);
  }
  {
    // A lookup takes 400 as no such app and returns none, but 500 is an error. The slashes in the
    // country must be encoded in both the query and the feed path, or they would change which path
    // is requested.
    HookGuard hook({{400, "", ""}, {500, "", ""}});
    Source src("", "us/../x");
    EXPECT_TRUE(src.lookup("42").is_none());
    EXPECT_EQ(Fake::seen()[0].first, std::string(STORE_BASE) + "/lookup?id=42&country=us%2F..%2Fx");
    EXPECT_EQ(failure([&] { src.lookup("42"); }),
              std::string("ScoutError 2: the App Store answered HTTP 500 for ") + STORE_BASE + "/lookup");
    EXPECT_EQ(src.rss(3, "42"), std::string(STORE_BASE) + "/us%2F..%2Fx/rss/customerreviews/page=3/id=42/sortby=mostrecent/json");
  }
  {
    // The store's address and the User-Agent are settings; a User-Agent with
    // a line break is not sent.
    HookGuard hook({{404, "", ""}, {404, "", ""}});
    // The trailing slash is dropped when addresses are built; otherwise they would contain a
    // double slash before lookup.
    setenv("ZOLVA_APP_STORE_BASE", "https://store.example/v2/", 1);
    setenv("ZOLVA_SCOUT_USER_AGENT", "probe/2", 1);
    Source src("", "us");
    EXPECT_TRUE(src.lookup("7").is_none());
    // The same Source is used again after this change and then sends the default User-Agent, so
    // the setting is read per request and not once at construction.
    setenv("ZOLVA_SCOUT_USER_AGENT", "probe/2\r\nX-Extra: 1", 1);
    EXPECT_TRUE(src.lookup("8").is_none());
    EXPECT_EQ(src.rss(1, "7"), "https://store.example/v2/us/rss/customerreviews/page=1/id=7/sortby=mostrecent/json");
    // Both settings are removed before the ASSERT below, which could leave the test early and let
    // them leak into later tests.
    unsetenv("ZOLVA_APP_STORE_BASE");
    unsetenv("ZOLVA_SCOUT_USER_AGENT");
    ASSERT_EQ(Fake::seen().size(), 2u);
    EXPECT_EQ(Fake::seen()[0].first, "https://store.example/v2/lookup?id=7&country=us");
    EXPECT_EQ(Fake::seen()[0].second, "User-Agent: probe/2, Accept: application/json, Accept-Encoding: gzip");
    EXPECT_EQ(Fake::seen()[1].second,
              std::string("User-Agent: ") + UA + ", Accept: application/json, Accept-Encoding: gzip");
  }
  {
    // With the tools' network switched off the hook is never asked.
    HookGuard hook({});
    // If the hook were asked, its empty queue would answer 404 and the search would return an
    // empty result, so the error itself shows the request was stopped earlier. The setting is
    // removed again before the checks.
    setenv("ZOLVA_TOOL_OFFLINE", "1", 1);
    Source src("", "us");
    const std::string got = failure([&] { src.search("x", 5); });
    unsetenv("ZOLVA_TOOL_OFFLINE");
    EXPECT_EQ(got.substr(0, 45), "ScoutError 2: could not reach the App Store: ");
    EXPECT_TRUE(Fake::seen().empty());
  }
}

TEST(ScoutFeed, PagesAndRecords) {
  zt::TempDir tmp;
  // The record has no title, and the accented letter is written as a JSON escape, so both the
  // default and the decoding show in the result.
  const std::string entry =
      R"({"im:rating": {"label": "4"}, "updated": {"label": "2024-05-01T10:20:30-07:00"}, "im:voteSum": {"label": "3"},
          "id": {"label": "r1"}, "content": {"label": "Crashes \u00e9"}, "im:version": {"label": "2.0"}})";
  // This page combines three variations: the rev prefix, compression, and a single object in place
  // of a list.
  zt::write_file(tmp.file("saved/rev-123-2.json"), gzipped(R"({"feed": {"entry": )" + entry + "}}"));
  zt::write_file(tmp.file("saved/rss-123-1.json"), "not json");
  // Invalid UTF-8 in a saved copy reads as U+FFFD.
  zt::write_file(tmp.file("saved/rss-123-3.json"),
                 "{\"feed\": {\"entry\": [{\"im:rating\": {\"label\": \"5\"}, \"title\": {\"label\": \"a\xff\"}}]}}");
  Source src(tmp.file("saved"), "us");
  EXPECT_EQ(failure([&] { src.page("123", 1); }),
            "ScoutError 2: the App Store sent something that is not JSON for reviews page 1");
  const std::vector<vove::Val> two = parse_feed(src.page("123", 2));
  ASSERT_EQ(two.size(), 1u);
  vove::DumpOpts o;
  o.ensure_ascii = false;
  // The date is the first ten characters of updated, without conversion to another time zone.
  // Stars and votes turn from text into numbers, the version stays text, and the missing title
  // becomes an empty string.
  EXPECT_EQ(vove::dumps(two[0], o),
            "{\"id\": \"r1\", \"date\": \"2024-05-01\", \"updated\": \"2024-05-01T10:20:30-07:00\", \"stars\": 4, "
            "\"title\": \"\", \"text\": \"Crashes \xC3\xA9\", \"version\": \"2.0\", \"votes\": 3}");
  EXPECT_EQ(vove::S(parse_feed(src.page("123", 3)).at(0), "title"), "a\xEF\xBF\xBD");
  // A page that was not saved is none, and parse_feed makes an empty list of it, so the end of the
  // feed needs no special handling by the caller.
  EXPECT_TRUE(src.page("123", 4).is_none());
  EXPECT_TRUE(parse_feed(src.page("123", 4)).empty());
  // None of these yields a review: either there is no entry, or the entry's rating is missing,
  // empty or not a number.
  for (const char* empty : {"null", "{}", R"({"feed": {}})", R"({"feed": {"entry": [{"updated": {"label": "x"}}]}})",
                            R"({"feed": {"entry": [{"im:rating": {"label": ""}}, {"im:rating": {"label": "five"}}]}})"})
    EXPECT_TRUE(parse_feed(vove::loads(empty)).empty()) << empty;
  // The argument is raw JSON, so a text label has to bring its own quotes.
  auto votes = [](const char* label) {
    return parse_feed(vove::loads(std::string(R"({"feed": {"entry": {"im:rating": {"label": "1"}, "im:voteSum": {"label": )") +
                                  label + "}}}}"));
  };
  // A negative count is kept, and text that is not a whole number counts as 0. The double minus
  // further down is different: it throws instead of falling back to 0.
  EXPECT_EQ(vove::pystr(vove::get(votes("\"-2\"")[0], "votes")), "-2");
  EXPECT_EQ(vove::pystr(vove::get(votes("\"abc\"")[0], "votes")), "0");
  EXPECT_EQ(vove::pystr(vove::get(votes("\"1.5\"")[0], "votes")), "0");
  EXPECT_EQ(failure([&] { votes("\"--2\""); }), "ValueError: invalid literal for int() with base 10: '--2'");
  // The date is cut from updated, so a number there fails at the slicing step instead of being
  // skipped.
  EXPECT_EQ(failure([] { parse_feed(vove::loads(R"({"feed": {"entry": {"im:rating": {"label": "1"}, "updated": {"label": 5}}}})")); }),
            "TypeError: 'int' object is not subscriptable");
  // The comparison follows Python's dictionary keys: 1 equals true and 2 equals 2.0, but the text
  // 1 is not the number 1, none is not 0, and NaN does not match another NaN. A list or dict is
  // refused on either side.
  EXPECT_TRUE(same_key(vove::Val(1), vove::Val(true)));
  EXPECT_TRUE(same_key(vove::Val(2), vove::Val(2.0)));
  EXPECT_TRUE(same_key(vove::Val(), vove::Val()));
  EXPECT_FALSE(same_key(vove::Val("1"), vove::Val(1)));
  EXPECT_FALSE(same_key(vove::Val(), vove::Val(0)));
  EXPECT_FALSE(same_key(vove::Val(std::nan("")), vove::Val(std::nan(""))));
  EXPECT_EQ(failure([] { same_key(vove::loads("[1]"), vove::Val(1)); }), "TypeError: unhashable type: 'list'");
  EXPECT_EQ(failure([] { same_key(vove::Val(1), vove::Val::dict()); }), "TypeError: unhashable type: 'dict'");
}

// The first character of an id doubles as the day, so 2a is dated May 2 2024. Ids must therefore
// start with a digit from 1 to 9 to give a real date.
std::string page_of(const std::vector<std::string>& ids) {
  std::string entries;
  for (const std::string& id : ids)
    entries += std::string(entries.empty() ? "" : ", ") + R"({"im:rating": {"label": "2"}, "updated": {"label": "2024-05-0)" +
               id.substr(0, 1) + R"(T00:00:00Z"}, "id": {"label": ")" + id + R"("}, "content": {"label": "text"}})";
  return R"({"feed": {"entry": [)" + entries + "]}}";
}

TEST(ScoutApps, ResolveAndLoad) {
  zt::TempDir tmp;
  const std::string saved = tmp.file("saved");
  // Two of the apps tie at 50 ratings. Asking for NOTES ignores case and gives 111111, the earlier
  // of the two, and not My Notes, which stands first in the answer with 10.
  zt::write_file(saved + "/search.json",
                 R"({"results": [{"trackId": 547320928, "trackName": "My Notes", "userRatingCount": 10},
                                 {"trackId": 111111, "trackName": "Notes Pro", "userRatingCount": 50},
                                 {"trackId": 222222, "trackName": "Other notes", "userRatingCount": 50},
                                 {"trackId": 333333, "trackName": "Timer"}]})");
  // The name, rating and count differ from the search row, so the result shows that the document
  // takes its details from the lookup: 51 ratings, not 50.
  zt::write_file(saved + "/lookup-111111.json",
                 R"({"results": [{"trackId": 111111, "trackName": "Notes Pro: Daily", "sellerName": "N Inc",
                                  "averageUserRating": 4.56, "userRatingCount": 51}]})");
  zt::write_file(saved + "/rss-111111-1.json", page_of({"1a", "1b"}));
  // The id 1b appears on both pages, as it can when reviews shift between requests, and must end
  // up in the document once.
  zt::write_file(saved + "/rss-111111-2.json", gzipped(page_of({"2a", "1b"})));
  zt::write_file(saved + "/rss-547320-1.json", page_of({"1z"}));
  Source src(saved, "us");
  for (const char* id : {"547320928", " 547320928 ", "id547320928"}) EXPECT_EQ(resolve(src, id).first, "547320928");
  // The id prefix and the leading zeros are both removed.
  EXPECT_EQ(resolve(src, "id0000547320").first, "547320");
  EXPECT_EQ(resolve(src, "NOTES").first, "111111");
  // The message offers three apps in the order of the answer; the fourth, Timer, is left out.
  EXPECT_EQ(failure([&] { resolve(src, "zebra"); }),
            "ScoutError 1: no app named 'zebra' in the search; use its id: My Notes (547320928), Notes Pro (111111), "
            "Other notes (222222)");
  // Day 19723 counted from January 1 1970 is January 1 2024, which appears as the fetched day. Up
  // to 10 pages are allowed, but page 3 is not saved, so the document records 2.
  auto [doc, fetched] = load_app(src, "notes", 10, "", 19723);
  EXPECT_TRUE(fetched);
  vove::DumpOpts o;
  o.ensure_ascii = false;
  const std::string text = vove::dumps(doc, o);
  // The raw string with the x delimiter is needed because its text contains a closing parenthesis
  // followed by a quote, which would end an ordinary one.
  EXPECT_EQ(text.substr(0, text.find("\"reviews\"")),
            R"({"created_by": "radi-dazer", "app_id": 111111, "name": "Notes Pro", "app_name": "Notes Pro: Daily", )"
            R"("seller": "N Inc", "rating": 4.6, "ratings": 51, "country": "us", "fetched": "2024-01-01", "pages": 2, )"
            R"("source": ")" + std::string(STORE_BASE) +
                R"x(/us/rss/customerreviews/page=1/id=111111/sortby=mostrecent/json (pages 1-2)", )x");
  std::vector<std::string> ids;
  for (const vove::Val& r : *vove::get(doc, "reviews").l) ids.push_back(vove::S(r, "id"));
  // The repeated 1b keeps its first place. The order is that of the pages: 2a has the latest date
  // and still comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"1a", "1b", "2a"}));
  // An id whose lookup gives nothing gets a row made of the id.
  auto [bare, f2] = load_app(src, "547320", 1, "", 0);
  EXPECT_EQ(vove::dumps(bare, o).substr(0, 159),
            R"({"created_by": "radi-dazer", "app_id": 547320, "name": "547320", "app_name": "547320", "seller": null, )"
            R"("rating": null, "ratings": null, "country": "us", "fetch)");
  EXPECT_EQ(failure([&] { load_app(src, "333333", 10, "", 0); }),
            "ScoutError 1: no reviews for app 333333 (a wrong id, or an app with no reviews in this country)");
  EXPECT_EQ(failure([&] { load_app(src, "111111", 11, "", 0); }),
            "ScoutError 2: --pages is 1 to 10 (the feed stops at 10 pages of 50: the 500 most recent)");
  // A saved reviews file is used as it is, unless the run replays saved answers.
  zt::write_file(tmp.file("seed/reviews/547320.json"), R"({"app_id": 547320, "kept": true})");
  Source live("", "us");
  // The 99 is outside the allowed 1 to 10 and still passes, because the saved file is returned
  // before the page count matters.
  auto [kept, f3] = load_app(live, "547320", 99, tmp.file("seed"), 0);
  EXPECT_FALSE(f3);
  EXPECT_EQ(vove::dumps(kept), R"({"app_id": 547320, "kept": true})");
  EXPECT_TRUE(load_app(src, "547320", 1, tmp.file("seed"), 0).second);
}

TEST(ScoutApps, DatesAndOrder) {
  // Sends a text through today_of and formats the resulting day again, so accepted variants show
  // up in normal form.
  auto day = [](const char* t) {
    return vove::date_iso(today_of(vevazizov::seed::obj({{"today", vove::Val(t)}})));
  };
  EXPECT_EQ(day("2024-02-29"), "2024-02-29");
  EXPECT_EQ(day("2024-2-9"), "2024-02-09");
  // A space in place of the leading zero is accepted as well.
  EXPECT_EQ(day("2024-2- 9"), "2024-02-09");
  // Refused are days missing from the calendar, the year 0, a two-digit year, and a space or line
  // break after the day. The comparison covers the first 45 characters, up to the opening quote of
  // the rejected value.
  for (const char* bad : {"2023-02-29", "2024-04-31", "0000-01-01", "24-01-05", "2024-01-05 ", "2024-01-05\n"})
    EXPECT_EQ(failure([&] { day(bad); }).substr(0, 45), "ScoutError 2: --today wants YYYY-MM-DD, not '") << bad;
  EXPECT_EQ(today_of(vove::loads("{}")), vevazizov::seed::today_days());
  EXPECT_EQ(nice_date(vove::Val("2024-03-05")), "Mar 5 2024");
  EXPECT_EQ(nice_date(vove::Val("2024-03-05T10:00:00-07:00")), "Mar 5 2024");
  // The day is not checked against the month, so 45 passes through. A month outside 1 to 12 or an
  // incomplete date returns the input unchanged.
  EXPECT_EQ(nice_date(vove::Val("2024-02-45")), "Feb 45 2024");
  for (const char* same : {"2024-00-10", "2024-13-01", "2024-03", "soon"}) EXPECT_EQ(nice_date(vove::Val(same)), same);
  EXPECT_EQ(failure([] { nice_date(vove::Val()); }), "TypeError: 'NoneType' object is not subscriptable");
  // Texts compare character by character, so 10 sorts before 9, while numbers compare by value
  // across whole and decimal ones. Mixing text and numbers throws instead of choosing an order.
  EXPECT_TRUE(py_lt(vove::Val("10"), vove::Val("9")));
  EXPECT_TRUE(py_lt(vove::Val(2), vove::Val(10.5)));
  EXPECT_EQ(failure([] { py_lt(vove::Val(1), vove::Val("1")); }),
            "TypeError: '<' not supported between instances of 'int' and 'str'");
}

}  // namespace
