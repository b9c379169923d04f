// The site checker's page rules: which findings one page raises, with which
// details, and what it hands on to the site-wide checks.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/vevazizov_master/site/site.h"

namespace {

using namespace vevazizov::master_sitecheck;

// Feeds small HTML strings to analyze() and compares the findings, links, assets and anchors it
// returns; nothing is fetched. Most tests wrap a fragment with good_page(), which raises no
// page-wide finding of its own, so whatever appears comes from the fragment. run() supplies the
// usual arguments, and first() or rules_of() picks out the findings to compare. The address is
// https on a public name, because mixed-content and local-url depend on where the page is served.
const std::string kPage = "https://site.example/";
// A page that passes every page-wide rule, with a slot for the body.
std::string good_page(const std::string& body, const std::string& head = "") {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>T</title>"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta name=\"description\" content=\"d\">" +
         head + "</head><body><h1>H</h1>\n" + body + "</body></html>";
}

// Keeps order and duplicates, so a comparison also catches a rule raised twice or in a different
// place.
std::vector<std::string> rules_of(const PageAnalysis& a) {
  std::vector<std::string> out;
  for (const Finding& f : a.findings) out.push_back(f.rule);
  return out;
}

// Returns the earliest finding of a rule, or null. It points into a.findings, so with a temporary
// analysis the result may only be tested for null, not read afterwards.
const Finding* first(const PageAnalysis& a, const std::string& rule) {
  for (const Finding& f : a.findings)
    if (f.rule == rule) return &f;
  return nullptr;
}

// Calls analyze() with its arguments reordered, so that the ones tests seldom change can be left
// out. By default the page is neither the start page nor served from this machine, and has no
// headers or charset from the server.
PageAnalysis run(const std::string& html, const std::string& url = kPage, bool start = false, bool local = false,
                 const std::map<std::string, std::string>& headers = {}, const std::string& charset = "") {
  return analyze(html, url, charset, headers, start, local);
}

// Compares the complete list of page-wide rules for each document, in the order they are raised.
// The table pins down the near misses too: a robots name with a leading blank is not robots, and a
// none header is not taken for noindex.
TEST(SitecheckPage, PageWideRules) {
  struct Case {
    std::string name, html;
    std::map<std::string, std::string> headers;
    std::string charset;
    std::vector<std::string> rules;
  };
  // The XHTML case swaps the doctype by cutting the first 15 characters, which is exactly the
  // length of the one good_page() begins with; changing that doctype means changing the number.
  const std::vector<Case> cases = {
      {"clean page", good_page(""), {}, "", {}},
      {"xhtml doctype in capitals",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x\">" + good_page("").substr(15), {}, "", {}},
      {"bare page", "<p>hi</p>", {}, "",
       {"missing-doctype", "missing-lang", "missing-title", "missing-viewport", "missing-description",
        "missing-charset", "missing-h1"}},
      {"blank description and a bare charset attribute",
       "<!doctype html><html lang=en><title>t</title><meta charset><meta name=viewport content=x>"
       "<meta name=description content='  '><h1>h</h1>",
       {}, "", {"missing-description"}},
      {"http-equiv without charset does not declare one",
       "<!doctype html><html lang=en><title>t</title><meta http-equiv=Content-Type content=text/html>"
       "<meta name=viewport content=x><meta name=description content=d><h1>h</h1>",
       {}, "", {"missing-charset"}},
      {"byte-order mark declares UTF-8",
       "\xEF\xBB\xBF<!doctype html><html lang=en><title>t</title><meta name=viewport content=x>"
       "<meta name=description content=d><h1>h</h1>",
       {}, "", {}},
      {"robots meta NOINDEX", good_page("", "<meta name=robots content='NOINDEX, follow'>"), {}, "", {"noindex"}},
      {"googlebot meta", good_page("", "<meta name=googlebot content=noindex>"), {}, "", {"noindex"}},
      {"robots name with a blank is not robots", good_page("", "<meta name=' robots' content=noindex>"), {}, "", {}},
      {"header noindex", good_page(""), {{"x-robots-tag", "NoIndex"}}, "", {"noindex"}},
      {"header none is not noindex", good_page(""), {{"x-robots-tag", "none"}}, "", {}},
  };
  for (const Case& c : cases) {
    // The pages are analysed as start pages and none has an og:image, so each raises
    // missing-og-image. That finding is dropped below to keep it out of every expected list.
    const PageAnalysis a = run(c.html, kPage, true, false, c.headers, c.charset);
    std::vector<std::string> got;
    for (const std::string& r : rules_of(a))
      if (r != "missing-og-image") got.push_back(r);
    EXPECT_EQ(got, c.rules) << c.name;
  }
}

// Tests the viewport parser alone first, then through a whole page.
TEST(SitecheckPage, ViewportZoom) {
  // A maximum-scale of 1 blocks zoom even beside user-scalable=yes, while 2.0 does not. Values
  // that are not numbers are disregarded, and where maximum-scale is given twice the result
  // follows the later 3, not the 1.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"width=device-width, initial-scale=1", false},
      {"width=device-width, maximum-scale=1", true},
      {"user-scalable = NO", true},
      {"user-scalable=0", true},
      {"user-scalable=yes, maximum-scale=1", true},
      {"maximum-scale=2.0", false},
      {"maximum-scale=abc", false},
      {"maximum-scale=none", false},
      {"maximum-scale=1; maximum-scale=3", false},
  };
  for (const auto& [content, blocked] : cases) EXPECT_EQ(viewport_blocks_zoom(content), blocked) << content;
  const std::string html =
      "<!doctype html><html lang=en><title>t</title><meta charset=utf-8>"
      "<meta name=viewport content=' Width=device-width, Maximum-Scale=1 '><meta name=description content=d><h1>h</h1>";
  const PageAnalysis a = run(html);
  // The ASSERT guards the dereference that follows. Names match in either case, and the detail
  // quotes the content as written, with only the outer blanks trimmed.
  ASSERT_TRUE(first(a, "zoom-disabled"));
  EXPECT_EQ(first(a, "zoom-disabled")->detail, "viewport is \"Width=device-width, Maximum-Scale=1\"");
  EXPECT_FALSE(first(a, "missing-viewport"));
}

// Each case puts one faulty element into a good page and checks every field of the resulting
// finding. Only the named rule is looked up, so other findings on the same page do not matter.
TEST(SitecheckPage, ElementRules) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "<p id=\"main\">x</p>\n";
  // url is the offending address when the element has one, and otherwise the page or a short
  // description such as <img>. line is 0 for a finding about the page text as a whole, as with
  // lorem ipsum.
  struct Case {
    std::string name, body, rule, url, detail;
    int64_t line;
  };
  const std::vector<Case> cases = {
      {"id used ten times", ten, "duplicate-id", kPage,
       "id=\"main\" is used 10 times (lines 2, 3, 4, 5, 6, 7, 8, 9)", 2},
      {"data image without alt", "<img src='data:image/png;base64,AA' width=1 height=1>", "img-missing-alt",
       "inline data: image", "line 2", 2},
      {"image without src", "<img width=1 height=1>", "img-missing-alt", "<img>", "line 2", 2},
      {"image with only a width", "<img alt='' src='/a.png' width=3>", "img-missing-size",
       "https://site.example/a.png", "line 2", 2},
      {"empty src", "<img alt='' src='  ' width=1 height=1>", "broken-asset", kPage,
       "<img> at line 2 has an empty src", 2},
      {"placeholder in an unlabelled field", "<input type=email placeholder='you@x'>", "unlabeled-field", kPage,
       "<input type=\"email\"> at line 2 (has a placeholder, but a placeholder is not a label)", 2},
      {"unlabelled select", "<select></select>", "unlabeled-field", kPage, "<select> at line 2", 2},
      {"icon link", "<a href='/x'><svg></svg></a>", "unnamed-link", kPage, "<a> at line 2", 2},
      {"icon button", "<button></button>", "unnamed-button", kPage, "<button> at line 2", 2},
      {"hash link", "<a href='#'>x</a>", "placeholder-link", kPage, "href=\"#\" at line 2", 2},
      {"javascript link", "<a href='javascript:void(0)'>x</a>", "placeholder-link", kPage,
       "href=\"javascript:void(0)\" at line 2", 2},
      {"empty href", "<a href=''>x</a>", "placeholder-link", kPage, "href=\"\" at line 2", 2},
      {"lorem over a line break", "<p>Lorem\n   Ipsum</p>", "lorem-ipsum", kPage,
       "lorem ipsum found in the page text", 0},
      {"script over http", "<script src='http://cdn.example/a.js'></script>", "mixed-content",
       "http://cdn.example/a.js", "loaded over http at line 2", 2},
      {"form to http", "<form action='http://site.example/f'></form>", "mixed-content", "http://site.example/f",
       "form submits over http at line 2", 2},
      {"css url over http", "<div style=\"background:url('http://cdn.example/b.png')\"></div>", "mixed-content",
       "http://cdn.example/b.png", "CSS loads it over http at line 2", 2},
      {"loopback link on a public site", "<a href='http://127.0.0.1:8080/admin'>a</a>", "local-url",
       "http://127.0.0.1:8080/admin", "link at line 2 points at a local address", 2},
      {"file path resource", "<img alt='' width=1 height=1 src='file:///home/me/a.png'>", "local-url",
       "file:///home/me/a.png", "resource at line 2 points at a file:// path", 2},
  };
  for (const Case& c : cases) {
    const PageAnalysis a = run(good_page(c.body));
    const Finding* f = first(a, c.rule);
    // A missing finding ends the test here, since the checks below read through the pointer.
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->url, c.url) << c.name;
    EXPECT_EQ(f->detail, c.detail) << c.name;
    EXPECT_EQ(f->line, c.line) << c.name;
    EXPECT_EQ(f->page, kPage) << c.name;
  }
}

// These fragments come close to a rule without breaking it, so the whole list of findings must be
// empty. For example, dolorem ipsum contains the placeholder phrase but not as separate words, and
// a link to an http page only navigates, so it is not mixed content.
TEST(SitecheckPage, WhatPassesQuietly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty alt", "<img alt='' src='/a.png' width=1 height=1>"},
      {"presentation role", "<img role=presentation src='/a.png' width=1 height=1>"},
      {"wrapped in a label", "<label>Mail <input type=email></label>"},
      {"label for", "<label for=m>Mail</label><input id=m>"},
      {"image without src is no empty src", "<img alt='' width=1 height=1>"},
      {"dolorem ipsum", "<p>dolorem ipsum loremipsum</p>"},
      {"plain link to http", "<a href='http://other.example/'>o</a>"},
      {"top anchor", "<a href='#top'>up</a>"},
  };
  for (const auto& [name, body] : cases) {
    const PageAnalysis a = run(good_page(body));
    EXPECT_EQ(rules_of(a), std::vector<std::string>{}) << name;
  }
  // On a site served from this machine, local addresses are the site's own.
  const PageAnalysis local = run(good_page("<a href='http://localhost:3000/x'>x</a>"), "http://127.0.0.1:5/", false,
                                 true);
  EXPECT_FALSE(first(local, "local-url"));
  // On plain http nothing is mixed.
  const PageAnalysis plain = run(good_page("<script src='http://cdn.example/a.js'></script>"), "http://site.example/");
  // The same script tag raises mixed-content in ElementRules, where the page is https; only the
  // page address differs here.
  EXPECT_FALSE(first(plain, "mixed-content"));
}

// Checks what a page hands on for crawling: resolved links, assets and anchor names. The base tag
// makes relative addresses resolve under /docs/, while the og:image path starts with a slash and
// so stays at the root of the site.
TEST(SitecheckPage, LinksAssetsAndAnchors) {
  const PageAnalysis a = run(good_page("<base href='/docs/'>\n"
                                       "<a href='guide#Intro'>g</a> <a name='legacy' href='mailto:x@y'>m</a>\n"
                                       "<img id='hero' alt='' src='hero.png' width=1 height=1>\n"
                                       "<style>\nb { background: url(bg.png) }</style>",
                                       "<meta property='og:image' content='/img/card.png'>"),
                             kPage, true);
  // Only the guide link is kept, as mailto is nothing to crawl. Its fragment is split from the URL
  // with its capital intact, and raw keeps the text as written.
  ASSERT_EQ(a.links.size(), 1u);
  EXPECT_EQ(a.links[0].url, "https://site.example/docs/guide");
  EXPECT_EQ(a.links[0].fragment.value_or("?"), "Intro");
  EXPECT_EQ(a.links[0].raw, "guide#Intro");
  ASSERT_EQ(a.assets.size(), 3u);
  EXPECT_EQ(a.assets[0].url, "https://site.example/docs/hero.png");
  // The index ties the asset to its entry in the page's images, which the image size check needs.
  // The fallback 99 makes a missing index fail instead of passing as 0.
  EXPECT_EQ(a.assets[0].image_index.value_or(99), 0u);
  EXPECT_EQ(a.assets[1].url, "https://site.example/docs/bg.png");
  EXPECT_EQ(a.assets[1].line, 6);  // the line after the style tag
  // The og:image comes last although its tag stands in the head, before the other two.
  EXPECT_EQ(a.assets[2].url, "https://site.example/img/card.png");
  EXPECT_EQ(a.assets[2].kind, "img");
  // Both an id and the name of an <a> are link targets, even when that <a> itself leads to a
  // mailto address.
  EXPECT_EQ(a.anchors, (std::set<std::string>{"hero", "legacy"}));
  const Finding* og = first(a, "relative-og-image");
  ASSERT_TRUE(og);
  EXPECT_EQ(og->url, "https://site.example/img/card.png");
  EXPECT_EQ(og->detail, "og:image is \"/img/card.png\"");
  // og:image is looked at on the start page only.
  EXPECT_FALSE(first(run(good_page("")), "missing-og-image"));
  EXPECT_TRUE(first(run(good_page(""), kPage, true), "missing-og-image"));
}

// Decides from the address alone. No extension, a trailing slash or a page extension in either
// case counts as a page, and the query is left out of the decision, so index.PHP?x=1 qualifies.
TEST(SitecheckPage, LooksLikePage) {
  for (const char* url : {"https://a.example/about", "https://a.example/guide/", "https://a.example/index.PHP?x=1",
                          "https://a.example/a.shtml"})
    EXPECT_TRUE(looks_like_page(url)) << url;
  for (const char* url : {"https://a.example/file.pdf", "https://a.example/logo.svg"})
    EXPECT_FALSE(looks_like_page(url)) << url;
}

}  // namespace
