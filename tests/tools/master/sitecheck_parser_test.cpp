// The site checker's page parser on small pages: references and their kinds,
// images, ids in and out of templates, accessible names of links and
// buttons, form controls and labels, titles, styles and srcset candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tools/vevazizov_master/site/site.h"

namespace {

using namespace vevazizov::master_sitecheck;

// Feeds the page in one piece and calls finish() before handing the parser back, so markup still
// open at the end of the text has been dealt with by the time a test reads the fields.
PageParser parse(const std::string& html) {
  PageParser p;
  p.feed(html);
  p.finish();
  return p;
}

std::vector<std::string> refs_of(const PageParser& p) {
  std::vector<std::string> out;
  for (const Ref& r : p.refs)
    out.push_back(r.category + "/" + r.kind + " " + r.url + " @" + std::to_string(r.line) +
                  (r.image_index ? " #" + std::to_string(*r.image_index) : ""));
  return out;
}

TEST(SitecheckParser, ReferencesAndKinds) {
  const PageParser p = parse(
      "<!DOCTYPE html>\n<html lang=en><head>\n"
      "<link rel=\"Shortcut Icon\" href=\"/f.ico\"><link rel=apple-touch-icon href=/t.png>\n"
      "<link rel=icon href=\" \"><link rel=preload as=FONT href=/f.woff2><link rel=modulepreload href=/m.js>\n"
      "<link rel=preload as=fetch href=/d.json><link rel=stylesheet href=s.css><link rel=canonical href=/c>\n"
      "<script src=\"\"></script><script>var a = '<a href=x>';</script></head><body>\n"
      "<img src=a.png src=b.png><img><img src=\"\" srcset=\"x.png 1x, y.png 2x\">\n"
      "<iframe src=\"\"></iframe><video src=v.mp4 poster=p.jpg></video><object data=o.swf></object>\n"
      "<form action=/go></form><a href=\"#top\">Top</a><source srcset=\"a.png,b.png\">\n"
      "<template><a href=#t id=tid>t</a><p style=\"color:red\"></p></template>\n");
  EXPECT_EQ(p.doctype, "DOCTYPE html");
  EXPECT_EQ(p.lang, "en");
  // Three links name an icon but the count is one. The one with a blank href gives no reference
  // below either.
  EXPECT_EQ(p.icon_links, 1);
  // An empty script src still yields a reference with an empty URL, while an empty iframe src, the
  // canonical link and the markup inside the script string yield none. A repeated src keeps its
  // first value. The img without src has no reference but takes image index 1, so the next one is
  // #2.
  const std::vector<std::string> want = {
      "asset/img /f.ico @3",      "asset/img /t.png @3",       "asset/font /f.woff2 @4", "asset/js /m.js @4",
      "asset/other /d.json @5",   "asset/css s.css @5",        "asset/js  @6",           "asset/img a.png @7 #0",
      "asset/img  @7 #2",         "asset/img x.png @7",        "asset/img y.png @7",     "asset/media v.mp4 @8",
      "asset/img p.jpg @8",       "asset/frame o.swf @8",      "form/form /go @9",       "link/page #top @9",
      "asset/img a.png,b.png @9", "link/page #t @10",
  };
  EXPECT_EQ(refs_of(p), want);
  ASSERT_EQ(p.images.size(), 3u);
  EXPECT_EQ(p.images[0].src, "a.png");
  EXPECT_FALSE(p.images[1].src.has_value());
  // The page's one id sits inside the template and is left out, though the link and the style
  // attribute in there are recorded.
  EXPECT_TRUE(p.ids.empty());
  ASSERT_EQ(p.style_attrs.size(), 1u);
  EXPECT_EQ(p.style_attrs[0].second, 10);
}

TEST(SitecheckParser, AccessibleNames) {
  const PageParser p = parse(
      "<a href=/ ><img src=h.png alt=Home></a>\n"
      "<a href=/x><img src=h.png alt=\"\"></a>\n"
      "<a href=/y aria-label=Home></a>\n"
      "<a name=\" sec \">no href</a>\n"
      "<button><a href=/z>Go</a></button>\n"
      "<button><a href=/w></button>x</a>\n"
      "<area href=/m><input type=image src=go.png>\n"
      "<a href=/open>\n");
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"link", 2}, {"button", 6}, {"link", 7}, {"button", 7}, {"link", 8}};
  EXPECT_EQ(p.unnamed, want);
  EXPECT_EQ(p.anchor_names, std::set<std::string>({"sec"}));
}

TEST(SitecheckParser, ControlsIdsTitlesAndStyles) {
  const PageParser p = parse(
      "<title>A</title><title>B</title><svg><title>Icon</title></svg>\n"
      "<label>Name <input id=n></label><label for=\" n \">x</label>\n"
      "<input type=\"SUBMIT \"><input type=\" \" placeholder=\" Search \"><select id=s aria-label=S></select>\n"
      "<p id=a></p><div id=\" a \"></div><h1>x</h1><h1>y</h1>\n"
      "<img src=q.png style=\"WIDTH: 10px; height:5px\"><img src=r.png role=Presentation style=\"aspect-ratio:1\">\n"
      "<style>b{color:red}\n</style><style>i{}");
  EXPECT_EQ(p.title, "AB");
  EXPECT_NE(p.text_parts.end(), std::find(p.text_parts.begin(), p.text_parts.end(), "Icon"));
  // The submit input is skipped despite its capitals and trailing space, which leaves the text
  // input, the blank-typed one and the select.
  ASSERT_EQ(p.controls.size(), 3u);
  EXPECT_EQ(p.controls[0].type, "text");
  EXPECT_TRUE(p.controls[0].in_label);
  EXPECT_EQ(p.controls[0].id, "n");
  EXPECT_EQ(p.controls[1].type, "");
  EXPECT_TRUE(p.controls[1].has_placeholder);
  EXPECT_EQ(p.controls[2].tag, "select");
  EXPECT_FALSE(p.controls[2].type.has_value());
  EXPECT_TRUE(p.controls[2].has_aria_name);
  EXPECT_EQ(p.label_for, std::set<std::string>({"n"}));
  ASSERT_EQ(p.ids.size(), 3u);
  EXPECT_EQ(p.ids[0].first, "n");
  EXPECT_EQ(p.ids[1].first, "s");
  EXPECT_EQ(p.ids[2].first, "a");
  EXPECT_EQ(p.ids[2].second, std::vector<int64_t>({4, 4}));
  EXPECT_EQ(p.h1_count, 2);
  ASSERT_EQ(p.images.size(), 2u);
  EXPECT_TRUE(p.images[0].css_sized);
  EXPECT_TRUE(p.images[1].css_sized);
  EXPECT_TRUE(p.images[1].decorative);
  ASSERT_EQ(p.style_blocks.size(), 2u);
  EXPECT_EQ(p.style_blocks[0], std::make_pair(std::string("b{color:red}\n"), int64_t(6)));
  // The last style block is never closed, yet it is kept with the line it starts on.
  EXPECT_EQ(p.style_blocks[1].second, 7);
}

TEST(SitecheckParser, SrcsetCandidatesAndTextCap) {
  EXPECT_EQ(parse_srcset("a.png 1x, b.png 2x"), std::vector<std::string>({"a.png", "b.png"}));
  // A comma with no space after it belongs to the URL, so this is one candidate. On the next line
  // the space makes it two.
  EXPECT_EQ(parse_srcset("a.png,b.png"), std::vector<std::string>({"a.png,b.png"}));
  EXPECT_EQ(parse_srcset("a.png, b.png"), std::vector<std::string>({"a.png", "b.png"}));
  EXPECT_EQ(parse_srcset("x.png 100w (max-width: 5px, y) , z.png"), std::vector<std::string>({"x.png", "z.png"}));
  EXPECT_EQ(parse_srcset("  ,, "), std::vector<std::string>());
  std::string big;
  for (int i = 0; i < 300; ++i) big += "<p>" + std::string(2000, 'w') + "</p>";
  const PageParser p = parse(big);
  // 300 paragraphs of 2000 characters go in and 200 are kept: 200 * 2000 = 400000.
  EXPECT_EQ(p.text_parts.size(), 200u);
  EXPECT_EQ(p.text_chars, 400000);
}

}  // namespace
