// The site checker's walk and its site-wide checks against real servers on
// loopback: the preview server over a folder, and the scripted server for
// redirects, refused HEAD requests and dead links.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/val.h"
#include "support/harness.h"
#include "tools/master/rough_server.h"
#include "tools/vevazizov_master/site/site.h"

namespace {

using namespace vevazizov::master_sitecheck;

// Drives a Crawler from its start URL to the printed report and compares the public fields it
// leaves behind with values worked out by hand. The crawl tests put up a loopback server, either a
// folder of files served by Site or the scripted Rough server, then call run() and inspect the
// crawler or the error it threw. The later tests start no server: they fill in pages, origins and
// findings themselves and call classify, group, judge_image or report directly. Findings gather in
// one vector on the crawler, so a test that reuses a crawler clears it between cases.
std::string page(const std::string& body, const std::string& head = "") {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T</title>" + head +
         "</head><body><h1>H</h1>\n" + body + "</body></html>";
}

// A folder served in the background for one test.
struct Site {
  // Members are destroyed in reverse order after the destructor body has run, so the folder
  // outlives both the stop call and the server handle.
  zt::TempDir tmp;
  std::shared_ptr<vevazizov::master_serve::Background> server;
  explicit Site(const std::vector<std::pair<std::string, std::string>>& files) {
    // Every file is written before the server starts, so the first request already sees the whole
    // site. Names are relative to the served folder, without a leading slash.
    for (const auto& [name, content] : files) zt::write_file(tmp.file("site/" + name), content);
    server = vevazizov::master_serve::start(tmp.file("site"), false, false, true);
  }
  // Stopping here, in the destructor body, also covers a test that leaves early through a failed
  // ASSERT.
  ~Site() { vevazizov::master_serve::stop(server); }
  // The server's URL ends in a slash and path begins with one, so the last character is cut to
  // avoid a double slash. The result has to match the crawler's own keys exactly, because tests
  // look up page_info, assets and final_of with it.
  std::string url(const std::string& path) const { return server->url.substr(0, server->url.size() - 1) + path; }
};

// Turns the crawled URLs into short paths in visiting order. This keeps the random port of the
// loopback server out of the expected values.
std::vector<std::string> paths(const Crawler& c) {
  std::vector<std::string> out;
  for (const std::string& p : c.pages) out.push_back(display(p, c.origins));
  return out;
}

// Returns the earliest finding of a rule, or null when the rule was not raised. The pointer leads
// into c.findings, so it is good only until that vector changes or the crawler goes away.
const Finding* first(const Crawler& c, const std::string& rule) {
  for (const Finding& f : c.findings)
    if (f.rule == rule) return &f;
  return nullptr;
}

// The short timeout, in line with a loopback server, keeps a failing test from hanging; the
// defaults of depth 3 and limit 100 are wide enough for the small sites here.
Options opts(int64_t depth = 3, int64_t limit = 100) {
  Options o;
  o.depth = depth;
  o.limit = limit;
  o.timeout = 2;
  return o;
}

// Builds a start page linking to p1 to p5, each of which links to deep.html, so the site has seven
// pages on three levels. Three crawlers walk the same server, each with different bounds.
TEST(SitecheckCrawl, DepthAndLimit) {
  std::string links;
  for (int i = 1; i <= 5; ++i) links += "<a href=\"/p" + std::to_string(i) + ".html\">p</a>\n";
  std::vector<std::pair<std::string, std::string>> files = {{"index.html", page(links)}};
  for (int i = 1; i <= 5; ++i) files.push_back({"p" + std::to_string(i) + ".html", page("<a href=\"/deep.html\">d</a>")});
  files.push_back({"deep.html", page("")});
  Site site(files);

  Crawler limited(opts(1, 3));
  limited.run(site.url("/"));
  // Depth 1 would admit all five linked pages, but the limit of 3 counts the start page too,
  // leaving room for p1 and p2 in link order.
  EXPECT_EQ(paths(limited), (std::vector<std::string>{"/", "/p1.html", "/p2.html"}));
  EXPECT_EQ(limited.link_order.size(), 6u);  // five from the start page, deep.html from p1 and p2
  // Links beyond the limit are still recorded and checked without being crawled as pages; as their
  // targets exist, none may be reported.
  EXPECT_FALSE(first(limited, "broken-link"));

  Crawler none(opts(0));
  const vove::Val report = none.run(site.url("/"));
  // Depth 0 keeps the walk on the start page, yet its five links still count in the statistics.
  EXPECT_EQ(paths(none), std::vector<std::string>{"/"});
  EXPECT_EQ(vove::to_int(vove::get(vove::get(report, "stats"), "links")), 5);

  Crawler all(opts());
  all.run(site.url("/"));
  EXPECT_EQ(all.pages.size(), 7u);
  // Depth is the number of links from the start: index to p1 is 1, p1 to deep.html is 2. Five
  // pages lead to deep.html, but it appears once among the seven.
  EXPECT_EQ(all.page_info.at(site.url("/deep.html")).depth, 2);
}

// Three distinct addresses are referenced four times, because a.pdf is linked twice, and the
// counter must reach 4. The pattern is searched for within the URL, so b.pdf?x matches although it
// does not end in .pdf. Excluded references reach neither the link list nor the asset list.
TEST(SitecheckCrawl, ExcludeCountsEveryReference) {
  Site site({{"index.html", page("<a href=\"/a.pdf\">a</a><a href=\"/b.pdf?x\">b</a>\n"
                                 "<img alt=\"\" width=1 height=1 src=\"/c.pdf\"><a href=\"/a.pdf\">again</a>")}});
  Options o = opts();
  o.exclude = {"\\.pdf"};
  Crawler c(o);
  c.run(site.url("/"));
  EXPECT_EQ(c.excluded, 4);
  EXPECT_TRUE(c.link_order.empty());
  EXPECT_TRUE(c.asset_order.empty());
}

TEST(SitecheckCrawl, StylesheetReferencesAreFollowed) {
  Site site({{"index.html", page("", "<link rel=\"stylesheet\" href=\"/s.css\"><link rel=\"icon\" href=\"/s.css\">")},
             {"s.css", "body {}\n.a { background: url(missing.png) }\n"}});
  Crawler c(opts());
  c.run(site.url("/"));
  const Finding* f = first(c, "broken-asset");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->url, site.url("/missing.png"));
  EXPECT_EQ(f->page, site.url("/s.css"));
  EXPECT_EQ(f->detail, "HTTP 404, used on /s.css line 2");
  EXPECT_EQ(c.assets.at(site.url("/s.css")).kind, "css");
}

TEST(SitecheckCrawl, LinksRedirectsAndAnchors) {
  Rough srv;
  Crawler c(opts());
  c.run(srv.url("/site/"));
  // Refused HEAD, then a good GET: fine. Both redirects lead to one page,
  // analysed once.
  std::vector<std::string> rules;
  // The rule names are copied out so that std::count can show a finding was raised exactly once;
  // first() alone would not notice a duplicate.
  for (const Finding& f : c.findings) rules.push_back(f.rule);
  EXPECT_EQ(std::count(rules.begin(), rules.end(), "broken-link"), 1);
  const Finding* dead = first(c, "broken-link");
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->url, srv.url("/gone"));
  EXPECT_EQ(dead->detail, "HTTP 404, linked from /site/ line 4");
  EXPECT_EQ(paths(c), (std::vector<std::string>{"/site/", "/site/target.html"}));
  // final_of maps a requested address to the one its redirects end at. Both r1 and r2 end at
  // target.html, which is why the page list above holds it only once.
  EXPECT_EQ(c.final_of.at(srv.url("/site/r1")), srv.url("/site/target.html"));
  EXPECT_EQ(c.final_of.at(srv.url("/site/r2")), srv.url("/site/target.html"));
  const Finding* anchor = first(c, "broken-anchor");
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->url, srv.url("/site/target.html#missing"));
  EXPECT_EQ(anchor->detail, "no id=\"missing\" on /site/target.html, linked from /site/ line 6");
  EXPECT_EQ(std::count(rules.begin(), rules.end(), "broken-anchor"), 1);
}

// A start URL that cannot be crawled makes run() throw StartError, and the text is compared in
// full. The cases cover a wrong scheme, a port above 65535, an HTTP error and a response without a
// content type.
TEST(SitecheckCrawl, StartErrors) {
  Rough srv;
  struct Case {
    std::string url, message;
  };
  const std::vector<Case> cases = {
      {"ftp://example.com/", "not a valid http(s) URL: ftp://example.com/"},
      {"http://127.0.0.1:99999/", "not a valid http(s) URL: http://127.0.0.1:99999/"},
      {srv.url("/gone"), "could not load " + srv.url("/gone") + " (HTTP 404)"},
      {srv.url("/nolength"), srv.url("/nolength") + " is not an HTML page (content-type: unknown)"},
  };
  for (const Case& c : cases) {
    Crawler crawler(opts());
    try {
      crawler.run(c.url);
      // Reached only when run() returns normally, which is a failure for every case here.
      ADD_FAILURE() << c.url << " started";
    } catch (const StartError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(SitecheckChecks, ClassifyGroupAndDisplay) {
  // Builds a Result with only the fields the table varies. Status 0 stands for no HTTP answer at
  // all, and dns tells an unresolved name from other connection failures.
  auto result = [](int64_t status, bool dns = false) {
    Result r;
    r.status = status;
    r.dns_failed = dns;
    return r;
  };
  struct Case {
    Result r;
    bool internal;
    std::string kind;
    std::string rule;  // "" = loads
  };
  const std::vector<Case> cases = {
      {result(200), true, "link", ""},           {result(301), false, "asset", ""},
      {result(410), true, "link", "broken-link"}, {result(0), true, "asset", "broken-asset"},
      {result(404), false, "link", "external-link"}, {result(0, true), false, "asset", "external-asset"},
      {result(403), false, "link", "external-unverified"}, {result(503), false, "asset", "external-unverified"},
      {result(0), false, "link", "external-unverified"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Crawler::classify(c.r, c.internal, c.kind).value_or(""), c.rule) << c.r.status << " " << c.kind;

  // The first place supplies page and line, and also_on counts the other distinct pages. The
  // second use on p1 adds nothing, so p2 and p3 give 2.
  const Crawler::Group g = Crawler::group({{"p1", 3, false, 0}, {"p1", 9, false, 0}, {"p2", 1, false, 0},
                                           {"p3", 2, false, 0}});
  EXPECT_EQ(g.page, "p1");
  EXPECT_EQ(g.line, 3);
  EXPECT_EQ(g.also_on, 2);

  const std::set<std::string> origins = {"https://a.example"};
  // An address on one of the site's origins loses that origin, and a bare origin becomes a slash.
  // Addresses elsewhere stay whole.
  EXPECT_EQ(display("https://a.example", origins), "/");
  EXPECT_EQ(display("https://a.example/a?b=1#c", origins), "/a?b=1#c");
  EXPECT_EQ(display("https://b.example/a", origins), "https://b.example/a");
  EXPECT_EQ(display("", origins), "");
}

TEST(SitecheckChecks, ImageWeightAndSize) {
  Crawler c(opts());
  c.origins = {"https://a.example"};
  auto info = std::make_shared<PageAnalysis>();
  ImgInfo wide;
  wide.width = "800px";
  ImgInfo offered;
  offered.width = "100";
  offered.srcset = "a.png 1x";
  info->images = {offered, wide};
  c.page_info["https://a.example/"] = PageInfo{"https://a.example/", 200, 0, "", info};
  // The eight signature bytes are followed by the chunk length 13 and the name IHDR. The explicit
  // count of 8 is needed because the literal starts with zero bytes, which would otherwise end the
  // string at once.
  std::string png = std::string("\x89PNG\r\n\x1a\n") + std::string("\0\0\0\x0dIHDR", 8);
  // PNG stores its dimensions as four bytes, highest first: 2400 is 0x960 and becomes 00 00 09 60.
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  png += be(2400) + be(1200);

  struct Case {
    int64_t size;
    std::string heavy;  // "" = not heavy
  };
  // The budget is inclusive: 512000 bytes pass and one more byte is heavy, though both would print
  // as 500 KB. 3670016 is 3.5 times 1048576.
  const std::vector<Case> cases = {
      {500 * 1024, ""},
      {500 * 1024 + 1, "500 KB (2400x1200), over the 500 KB budget, used on / line 12"},
      {3670016, "3.5 MB (2400x1200), over the 500 KB budget, used on / line 12"},
  };
  const std::vector<PlaceRef> places = {{"https://a.example/", 12, true, 0}, {"https://a.example/", 20, true, 1}};
  for (const Case& k : cases) {
    c.findings.clear();
    Result r;
    r.status = 200;
    r.has_size = true;
    r.size = k.size;
    r.body = png;
    c.judge_image("https://a.example/big.png", r, places, Crawler::group(places), "/ line 12");
    ASSERT_FALSE(c.findings.empty());
    const Finding& last = c.findings.back();
    EXPECT_EQ(last.rule, "image-oversized");
    EXPECT_EQ(last.line, 20);
    EXPECT_EQ(last.detail, "2400x1200 pixels shown at width=800 on / line 20 (about 3x too large)");
    if (k.heavy.empty()) {
      EXPECT_EQ(c.findings.size(), 1u);
    } else {
      ASSERT_EQ(c.findings.size(), 2u);
      EXPECT_EQ(c.findings[0].rule, "image-heavy");
      EXPECT_EQ(c.findings[0].detail, k.heavy);
    }
  }
  // Kilobytes round to even; an image of unknown format has no size text.
  c.max_image_kb = 0;
  // 1536 bytes are 1.5 KB and 2560 are 2.5 KB, and both print as 2. The zero budget makes every
  // size heavy, and without known dimensions no oversized finding can join it.
  for (const auto& [size, text] : std::vector<std::pair<int64_t, std::string>>{{1536, "2 KB"}, {2560, "2 KB"},
                                                                              {1048576, "1.0 MB"}}) {
    c.findings.clear();
    Result r;
    r.status = 200;
    r.has_size = true;
    r.size = size;
    r.body = "<svg/>";
    c.judge_image("https://a.example/i.svg", r, places, Crawler::group(places), "/ line 12");
    ASSERT_EQ(c.findings.size(), 1u);
    EXPECT_EQ(c.findings[0].detail, text + ", over the 0 KB budget, used on / line 12");
  }
}

TEST(SitecheckReport, OrderFilterAndVerdict) {
  Crawler c(opts());
  c.root = "https://a.example/";
  c.origins = {"https://a.example"};
  c.pages = {"https://a.example/", "https://a.example/b"};
  for (const std::string& p : c.pages) c.page_info[p] = PageInfo{p, 200, 0, "t", std::make_shared<PageAnalysis>()};
  // The fields are rule, page, url, line, detail and the number of further pages. The entries are
  // deliberately out of order, and one names a page that was never crawled.
  c.findings = {
      {"missing-og-image", "https://a.example/", "https://a.example/", 0, "no og:image meta tag", 0},
      {"broken-link", "https://a.example/b", "https://a.example/z", 4, "HTTP 404, linked from /b line 4", 0},
      {"broken-link", "https://elsewhere.example/", "https://a.example/y", 1, "x", 0},
      {"broken-link", "https://a.example/", "https://a.example/y", 4, "HTTP 404, linked from / line 4", 1},
      {"broken-link", "https://a.example/", "https://a.example/x", 4, "HTTP 404, linked from / line 4", 0},
      {"missing-h1", "https://a.example/b", "https://a.example/b", 0, "no <h1>", 0},
  };
  c.ignore = {"missing-og-image"};
  const vove::Val report = c.report("https://a.example", 0.125);
  std::vector<std::string> order;
  for (const vove::Val& f : vove::iter(vove::get(report, "findings"))) order.push_back(vove::S(f, "url"));
  EXPECT_EQ(order, (std::vector<std::string>{"https://a.example/x", "https://a.example/y", "https://a.example/z",
                                             "https://a.example/y", "https://a.example/b"}));
  const vove::Val summary = vove::get(report, "summary");
  EXPECT_EQ(vove::to_int(vove::get(summary, "errors")), 4);
  EXPECT_EQ(vove::to_int(vove::get(summary, "warnings")), 1);
  EXPECT_EQ(vove::S(summary, "result"), "fail");
  // 0.125 is an exact tie at two decimals, and the report rounds it up to 0.13.
  EXPECT_DOUBLE_EQ(vove::to_float(vove::get(vove::get(report, "stats"), "seconds")), 0.13);

  const std::string text = format_text(report);
  EXPECT_EQ(text.substr(0, text.find('\n')), "sitecheck 1.0.0  https://a.example/");
  EXPECT_NE(text.find("\nERRORS (4)\n  broken-link: Link to a page that does not load\n    /x  HTTP 404, linked from / "
                      "line 4\n    /y  HTTP 404, linked from / line 4 (+1 more page)\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nWARNINGS (1)\n  missing-h1: Page has no <h1>\n    /b  no <h1>\n    fix: "),
            std::string::npos);
  // The verdict is whatever follows the last newline, so the text must not end in one.
  EXPECT_EQ(text.substr(text.rfind('\n') + 1),
            "FAIL: 4 errors, 1 warnings. Fix every error, then run sitecheck again.");

  // Warnings alone pass, unless strict.
  c.findings = {{"missing-h1", "https://a.example/b", "https://a.example/b", 0, "", 2}};
  const std::string pass = format_text(c.report("t", 0.25));
  // 0.25 is a tie at one decimal, and the text shows 0.2.
  EXPECT_NE(pass.find("in 0.2s."), std::string::npos);
  // The detail is empty here, so its surrounding spaces meet and three blanks stand before the
  // count.
  EXPECT_NE(pass.find("    /b   (+2 more pages)\n"), std::string::npos);
  EXPECT_EQ(pass.substr(pass.rfind('\n') + 1), "PASS: 0 errors, 1 warnings. Review the warnings before you ship.");
  c.strict = true;
  const std::string strict = format_text(c.report("t", 0));
  EXPECT_EQ(strict.substr(strict.rfind('\n') + 1),
            "FAIL: 0 errors, 1 warnings. Fix the warnings (--strict), then run sitecheck again.");
  c.findings.clear();
  c.pages = {"https://a.example/"};
  c.external_skipped = {"https://b.example/"};
  // With nothing found, both finding sections vanish and the whole text can be compared. It also
  // fixes the singular forms for one page and one external URL.
  EXPECT_EQ(format_text(c.report("t", 0)),
            "sitecheck 1.0.0  https://a.example/\n"
            "Checked 1 page (depth 3, limit 100), 0 links and 0 assets in 0.0s.\n"
            "Not checked: 1 external URL (add --external to include them).\n"
            "\n"
            "PASS: 0 errors, 0 warnings.");
}

}  // namespace
