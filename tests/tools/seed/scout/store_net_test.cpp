// The competitor scout on the network path through the real binary: the
// store's host stood in for inside the private test network, answering with
// gzip and plain pages, absent pages (400, 404), refusals (429, 500, 503),
// damaged gzip and pages that are not JSON; the requests' headers and their
// spacing; and the tools' network switched off.
#include <gtest/gtest.h>

#include <string>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using zt::contains;
using zt::exact;

const char* kTool = "radi-dazer/scout";
const std::string kStore = "https://itunes.apple.com";

std::string gzipped(const std::string& data) {
  zt::CmdOptions o;
  o.stdin_data = data;
  return zt::run({"gzip", "-c", "-n"}, o).out;
}

std::string feed_path(const std::string& id, int page) {
  return "/us/rss/customerreviews/page=" + std::to_string(page) + "/id=" + id + "/sortby=mostrecent/json";
}

std::string page_of(const std::string& id, int stars, const std::string& title) {
  return R"({"feed": {"entry": {"im:rating": {"label": ")" + std::to_string(stars) +
         R"("}, "updated": {"label": "2024-03-01T10:00:00-07:00"}, "id": {"label": ")" + id + R"("},
         "title": {"label": ")" + title + R"("}, "content": {"label": ""}}}})";
}

std::string site() {
  auto page = [](const std::string& fields) { return "{" + fields + "}"; };
  std::string t = "{\"itunes.apple.com\": {";
  t += "\"/search\": " + page(R"("type": "application/json", "file": "search.json")") + ",";
  // 123456: no lookup (404), a gzip first page, a plain second, and a third
  // that the store refuses as a bad request (400): two pages read.
  t += "\"/lookup?id=123456&country=us\": " + page(R"("status": 404)") + ",";
  t += "\"" + feed_path("123456", 1) + "\": " + page(R"("type": "application/json", "file": "p1.gz")") + ",";
  t += "\"" + feed_path("123456", 2) + "\": " + page(R"("type": "application/json", "file": "p2.json")") + ",";
  t += "\"" + feed_path("123456", 3) + "\": " + page(R"("status": 400)") + ",";
  for (const char* status : {"429", "500", "503"})
    t += "\"/lookup?id=" + std::string(status) + status + "&country=us\": " + page(std::string("\"status\": ") + status) +
         ",";
  t += "\"" + feed_path("777777", 1) + "\": " + page(R"("type": "application/json", "file": "damaged.gz")") + ",";
  t += "\"" + feed_path("888888", 1) + "\": " + page(R"("body": "<html>busy</html>")");
  return t + "}}";
}

TEST(ScoutStoreNet, TheStoreStoodIn) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"itunes.apple.com"}, site());
  zt::write_file(net.file("search.json"),
                 R"({"results": [{"trackId": 123456, "trackName": "Walkies - Dog Walker", "userRatingCount": 9}]})");
  zt::write_file(net.file("p1.gz"), gzipped(page_of("r1", 1, "Crashes")));
  zt::write_file(net.file("p2.json"), page_of("r2", 2, "Pricey"));
  zt::write_file(net.file("damaged.gz"), std::string("\x1f\x8b\x08\x00", 4) + "not really gzip");

  const zt::CmdResult reviews = net.run_tool({kTool, "reviews", "123456", "--pages", "5", "--json"});
  EXPECT_EQ(reviews.exit_code, 0) << reviews.err;
  EXPECT_NE(reviews.out.find("  \"pages\": 2,\n"), std::string::npos) << reviews.out;
  EXPECT_NE(reviews.out.find("\"title\": \"Crashes\""), std::string::npos);
  EXPECT_NE(reviews.out.find("\"title\": \"Pricey\""), std::string::npos);
  const vove::Val reqs = vove::loads(net.requests_json());
  ASSERT_EQ(reqs.l->size(), 4u) << net.requests_json();
  EXPECT_EQ(vove::S(reqs.l->at(0), "path"), "/lookup?id=123456&country=us");
  for (int page = 1; page <= 3; ++page) EXPECT_EQ(vove::S(reqs.l->at(page), "path"), feed_path("123456", page));
  for (const vove::Val& r : *reqs.l) {
    const vove::Val headers = vove::get(r, "headers");
    EXPECT_EQ(vove::S(headers, "accept"), "application/json");
    EXPECT_EQ(vove::S(headers, "accept-encoding"), "gzip");
    EXPECT_EQ(vove::S(headers, "user-agent").rfind("zolva-seed-tools/", 0), 0u);
    EXPECT_TRUE(vove::B(r, "tls"));
  }
  // Requests start at least a second apart. The stand-in stamps a request once
  // it has read it, after the handshake, so one gap alone can look shorter on
  // a loaded machine; two gaps together cannot be under one second unless the
  // spacing is missing.
  for (size_t i = 0; i + 2 < reqs.l->size(); ++i)
    EXPECT_GE(vove::get(reqs.l->at(i + 2), "time").num() - vove::get(reqs.l->at(i), "time").num(), 1.0) << i;

  net.run_cases({
      {.name = "a search", .args = {kTool, "find", "dog walker"}, .out = contains("Walkies - Dog Walker")},
      {.name = "429", .args = {kTool, "reviews", "429429"},
       .err = exact("scout: the App Store answered HTTP 429 for " + kStore + "/lookup\n"), .exit_code = 2},
      {.name = "500", .args = {kTool, "themes", "500500"},
       .err = exact("scout: the App Store answered HTTP 500 for " + kStore + "/lookup\n"), .exit_code = 2},
      {.name = "503", .args = {kTool, "compare", "503503", "123456"},
       .err = exact("scout: the App Store answered HTTP 503 for " + kStore + "/lookup\n"), .exit_code = 2},
      {.name = "damaged gzip", .args = {kTool, "reviews", "777777"}, .err = contains("scout: network error: "),
       .exit_code = 2},
      {.name = "not JSON", .args = {kTool, "reviews", "888888"},
       .err = exact("scout: the App Store sent something that is not JSON for reviews page 1\n"), .exit_code = 2},
      {.name = "compare over the network",
       .args = {kTool, "compare", "123456", "--pages", "2", "--write", "--today", "2024-03-06"},
       .out = contains("Wrote seed/competitors.json.\n"),
       .files_after = {{"seed/competitors.json",
                        contains("\"source\": \"" + kStore + feed_path("123456", 1) + " (pages 1-2)\"\n")}}},
  });

  net.reset_requests();
  net.run_cases({
      {.name = "the network switched off",
       .args = {kTool, "reviews", "123456"},
       .err = exact("scout: could not reach the App Store: network is off (ZOLVA_TOOL_OFFLINE=1)\n"),
       .exit_code = 2,
       .env = {{"ZOLVA_TOOL_OFFLINE", "1"}}},
  });
  EXPECT_EQ(vove::loads(net.requests_json()).l->size(), 0u) << net.requests_json();
}

}  // namespace
