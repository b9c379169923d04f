// razeru-vidor/sitecheck through the real binary over a generated site that
// plants every problem a site served from this machine can have: checked as
// a folder, as one file, and over http against razeru-vidor/serve, with the
// same findings each way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/harness.h"

namespace {

// Builds a PNG that is only a believable header: signature, IHDR with the two sides, then filler
// up to the exact number of bytes. No pixel data or checksum is written, so it serves for reading
// the size and weight, not for decoding. The size must be at least 29, or resize would cut into
// the header.
std::string png(uint32_t width, uint32_t height, size_t bytes) {
  auto be = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + "IHDR" + be(width) + be(height);
  // The explicit length keeps the zero bytes, at which a plain literal would stop.
  out += std::string("\x08\x02\0\0\0", 5);
  out.resize(bytes, 'x');
  return out;
}

// Writes the site into <dir>/site.
void plant(const std::string& dir) {
  const std::string site = dir + "/site/";
  // The findings quote line numbers, so adding or removing a line in this page changes the
  // expected texts in the test. The numbers at the right are the lines of the page, not of the
  // source.
  zt::write_file(site + "index.html",
                 "<html><head><title> </title>\n"
                 "<meta name=\"viewport\" content=\"width=device-width, user-scalable=no\">\n"
                 "<meta name=\"robots\" content=\"noindex\"><meta property=\"og:image\" content=\"/card.png\">\n"
                 "<link rel=\"stylesheet\" href=\"/style.css\"></head><body>\n"
                 "<a href=\"/about.html\">About</a>\n"                         // 5
                 "<a href=\"/missing.html\">Missing</a>\n"                     // 6
                 "<a href=\"/about.html#nowhere\">Anchor</a>\n"                // 7
                 "<a href=\"#\">Nothing</a> <a href=\"file:///etc/hosts\">hosts</a>\n"  // 8
                 "<a href=\"/caf%C3%A9 menu.html\">Menu</a> <a href=\"../outside.html\">Out</a>\n"  // 9
                 "<a href=\"/links.html\">All</a>\n"                           // 10
                 "<a href=\"/x.html\"><img src=\"/big.png\" width=\"100\"></a>\n"  // 11
                 "<button></button> <input type=\"text\">\n"                  // 12
                 "<p id=\"d\">1</p><p id=\"d\">2</p>\n"                        // 13
                 "<img src=\"/nope.png\" alt=\"x\" width=\"1\" height=\"1\">\n"  // 14
                 "<p>Lorem ipsum dolor.</p>\n"                                 // 15
                 "</body></html>\n");
  // A head with nothing to complain about except that it sets no viewport. It is left open so that
  // each page can add one. about.html does not, and that is what makes missing-viewport appear.
  const std::string clean_head =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>About</title>"
      "<meta name=\"description\" content=\"d\"><link rel=\"icon\" href=\"/card.png\">";
  zt::write_file(site + "about.html", clean_head + "</head><body><h1 id=\"top-part\">About</h1></body></html>\n");
  zt::write_file(site + "x.html", clean_head + "<meta name=\"viewport\" content=\"width=device-width\"></head>"
                                               "<body><h1>X</h1></body></html>\n");
  zt::write_file(site + "caf\xC3\xA9 menu.html",
                 clean_head + "<meta name=\"viewport\" content=\"width=device-width\"></head><body><h1>Menu</h1>"
                              "</body></html>\n");
  std::string links = clean_head + "<meta name=\"viewport\" content=\"width=device-width\"></head><body><h1>All</h1>\n";
  for (int i = 0; i < 1000; ++i) links += "<a href=\"/p" + std::to_string(i % 10) + ".html\">p</a>\n";
  // Stops at p8, which leaves p9.html as the one broken target among the ten.
  for (int i = 0; i < 9; ++i)
    zt::write_file(site + "p" + std::to_string(i) + ".html",
                   clean_head + "<meta name=\"viewport\" content=\"width=device-width\"></head><body><h1>P</h1>"
                                "</body></html>\n");
  zt::write_file(site + "links.html", links + "</body></html>\n");
  // A custom error page. The missing targets must still be reported as HTTP 404 with it in place.
  zt::write_file(site + "404.html", "<!doctype html><title>Not here</title>");
  zt::write_file(site + "style.css", "@import \"more.css\";\nbody { background: url(bg-missing.png) }\n");
  zt::write_file(site + "more.css", ".a { background: url('card.png') }\n");
  zt::write_file(site + "card.png", png(1200, 630, 2000));
  // 600 * 1024 bytes is over the 500 KB budget, and 4000 pixels shown at width 100 is 40 times too
  // wide, so one image triggers both image rules.
  zt::write_file(site + "big.png", png(4000, 3000, 600 * 1024));
  // This page exists next to the site folder, not in it. The link ../outside.html must end in a
  // 404 and not reach it.
  zt::write_file(dir + "/outside.html", "<!doctype html><title>outside</title>");
}

struct Found {
  std::string rule, where, detail;
  // Needed by std::find and by the comparison of whole vectors in the test.
  bool operator==(const Found& o) const { return rule == o.rule && where == o.where && detail == o.detail; }
};

std::vector<Found> findings_of(const std::string& json_text, const std::string& origin) {
  const vove::Val report = vove::loads(json_text);
  std::vector<Found> out;
  for (const vove::Val& f : vove::iter(vove::get(report, "findings"))) {
    std::string url = vove::S(f, "url");
    if (url.rfind(origin, 0) == 0) url = url.substr(origin.size());
    out.push_back({vove::S(f, "rule"), url, vove::S(f, "detail")});
  }
  return out;
}

// Takes the first entry of the origins list, which is needed before the findings can be made
// independent of the port.
std::string origin_of_report(const std::string& json_text) {
  const vove::Val report = vove::loads(json_text);
  return vove::iter(vove::get(report, "origins")).at(0).s;
}

TEST(SitecheckSite, EveryPlantedProblemFolderFileAndHttp) {
  zt::TempDir tmp;
  plant(tmp.path);
  zt::CmdOptions o;
  o.cwd = tmp.path;
  const zt::CmdResult folder = zt::run_tool({"razeru-vidor/sitecheck", "site", "--json"}, o);
  // Findings give exit code 1. Any other code means the report is not worth parsing, so the test
  // stops with the tool's error text.
  ASSERT_EQ(folder.exit_code, 1) << folder.err;
  const std::string origin = origin_of_report(folder.out);
  const std::vector<Found> got = findings_of(folder.out, origin);

  std::vector<std::string> rules;
  for (const Found& f : got) rules.push_back(f.rule);
  // unique() merges neighbours only. The comparison therefore also requires all findings of a rule
  // to stand together, in exactly this order of rules.
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  EXPECT_EQ(rules, (std::vector<std::string>{
                       "broken-link", "broken-anchor", "broken-asset", "missing-title", "missing-viewport",
                       "zoom-disabled", "missing-lang", "missing-doctype", "img-missing-alt", "unlabeled-field",
                       "unnamed-link", "unnamed-button", "duplicate-id", "local-url", "missing-description",
                       "missing-charset", "missing-h1", "img-missing-size", "image-heavy", "image-oversized",
                       "placeholder-link", "lorem-ipsum", "noindex", "missing-favicon", "relative-og-image"}));
  auto has = [&](const Found& f) { return std::find(got.begin(), got.end(), f) != got.end(); };
  EXPECT_TRUE(has({"broken-link", "/missing.html", "HTTP 404, linked from / line 6"}));
  EXPECT_TRUE(has({"broken-link", "/outside.html", "HTTP 404, linked from / line 9"}));
  EXPECT_TRUE(has({"broken-anchor", "/about.html#nowhere", "no id=\"nowhere\" on /about.html, linked from / line 7"}));
  EXPECT_TRUE(has({"broken-asset", "/nope.png", "HTTP 404, used on / line 14"}));
  EXPECT_TRUE(has({"broken-asset", "/bg-missing.png", "HTTP 404, used on /style.css line 2"}));
  EXPECT_TRUE(has({"image-heavy", "/big.png", "600 KB (4000x3000), over the 500 KB budget, used on / line 11"}));
  EXPECT_TRUE(has({"image-oversized", "/big.png",
                   "4000x3000 pixels shown at width=100 on / line 11 (about 40x too large)"}));
  EXPECT_TRUE(has({"local-url", "file:///etc/hosts", "link at line 8 points at a file:// path"}));
  // The page named with a space and an accent was crawled, and the thousand
  // links made ten distinct targets, nine of them pages.
  const vove::Val report = vove::loads(folder.out);
  std::vector<std::string> pages;
  for (const vove::Val& p : vove::iter(vove::get(report, "pages"))) pages.push_back(vove::S(p, "url"));
  EXPECT_NE(std::find(pages.begin(), pages.end(), origin + "/caf%C3%A9%20menu.html"), pages.end());
  // p0 to p8 loaded; p9 was linked as well but does not count as a page.
  EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [](const std::string& u) { return u.find("/p") != u.npos; }), 9);
  EXPECT_EQ(vove::to_int(vove::get(vove::get(report, "stats"), "links")), 16);
  EXPECT_TRUE(has({"broken-link", "/p9.html", "HTTP 404, linked from /links.html line 11"}));

  // The same site over http from the preview server, as a live URL.
  const std::string log = tmp.file("serve.log");
  // Port 0 lets the system pick a free port, so the address has to be read from the log. The wait
  // lasts until "Logging" appears there, for at most 20 seconds.
  pid_t serve = zt::start_background({zt::server_bin(), "tool", "razeru-vidor/serve", tmp.file("site"), "--port", "0"},
                                     log, 20000,
                                     [&] { return zt::read_file(log).find("Logging") != std::string::npos; },
                                     "razeru-vidor/serve");
  const std::string banner = zt::read_file(log);
  const size_t at = banner.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << banner;
  const std::string url = banner.substr(at, banner.find('\n', at) - at);
  const zt::CmdResult live = zt::run_tool({"razeru-vidor/sitecheck", url, "--json"}, o);
  // Stopped before the result is asserted, so a failed run does not end the test with the server
  // still up.
  zt::stop_background(serve);
  ASSERT_EQ(live.exit_code, 1) << live.err;
  // Equal vectors mean the same findings in the same order, not just the same set.
  EXPECT_EQ(findings_of(live.out, origin_of_report(live.out)), got);
  EXPECT_EQ(vove::loads(live.out).d->items.back().first, "pages");  // no served_from for a URL

  // One file as the target: the crawl starts at it, and only the start page
  // is asked for its share image.
  const zt::CmdResult file = zt::run_tool({"razeru-vidor/sitecheck", "site/about.html", "--json"}, o);
  std::vector<std::string> file_rules;
  for (const Found& f : findings_of(file.out, origin_of_report(file.out))) file_rules.push_back(f.rule);
  // about.html lacks a viewport in both modes. The share image finding is new because in the
  // folder run this page was not the start page.
  EXPECT_EQ(file_rules, (std::vector<std::string>{"missing-viewport", "missing-og-image"})) << file.out;
  EXPECT_EQ(file.exit_code, 1);
}

}  // namespace
