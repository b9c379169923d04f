// The HTML text helpers and the page-to-text conversion.
#include <gtest/gtest.h>

#include <string>

#include "server/web/web.h"

namespace {

TEST(HtmlText, StripAndDecode) {
  const struct {
    std::string in, stripped;
  } strip[] = {
      {"<b>Fish</b> &amp; chips", "Fish & chips"},
      {"a < b and c > d", "a  d"},
      {"5 > 3", "5  3"},
      {"x <unclosed", "x"},
      {"  &nbsp;x&nbsp;  ", "x"},
      {"&lt;b&gt;", "<b>"},
  };
  // Tags are removed before entities are decoded, so "&lt;b&gt;" ends as the text "<b>". In "a < b
  // and c > d" the part from "<" to ">" counts as a tag, and the spaces on both sides of it stay.
  for (const auto& c : strip) EXPECT_EQ(strip_tags_inline(c.in), c.stripped) << c.in;
  const struct {
    std::string in, decoded;
  } decode[] = {
      {"&#x41;&#66;&#X43;", "ABC"},
      {"&#160;", " "},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x110000;", ""},
      {"&AMP; &unknown; &#; &#xZZ;", "&AMP; &unknown; &#; &#xZZ;"},
      {"&#65abc;", "A"},
      {"Q&A", "Q&A"},
      {"&abcdefghij; x", "&abcdefghij; x"},
      {"&amp;lt;", "&lt;"},
      {"&euro;&times;&hellip;", "\xE2\x82\xAC\xC3\x97\xE2\x80\xA6"},
      {"&#0;", std::string(1, '\0')},
  };
  // Decoding is a single pass: "&amp;lt;" gives "&lt;" and not "<". A number ends at its first
  // other character, so "&#65abc;" is 65, "A", while 0x110000, one past the last code point, gives
  // nothing. Names are case-sensitive.
  for (const auto& c : decode) EXPECT_EQ(decode_entities(c.in), c.decoded) << c.in;
}

TEST(HtmlText, BetweenKeepsToTheGap) {
  size_t end = 7;
  // The opening mark starts at 3000, so the text is at 3003 and the closing mark at 3004, which is
  // what end reports. A gap equal to the limit still counts; one more dot is too far.
  const std::string at = std::string(3000, '.') + "<a>x</a>";
  EXPECT_EQ(between(at, 0, "<a>", "</a>", 3000, &end), "x");
  EXPECT_EQ(end, 3004u);
  end = 7;
  EXPECT_EQ(between("." + at, 0, "<a>", "</a>", 3000, &end), "");
  EXPECT_EQ(between("<a>x", 0, "<a>", "</a>", 10, &end), "");
  // Neither failed call above touched end.
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(between("ab", 3, "", "", 10, nullptr), "");
  // An empty match returns the same "" as no match; only end, moved to 3, tells them apart.
  EXPECT_EQ(between("<a></a>", 0, "<a>", "</a>", 10, &end), "");
  EXPECT_EQ(end, 3u);
}

TEST(HtmlText, PageToText) {
  // Long enough to count as running text: six short list items ahead of it are dropped as a menu,
  // four are kept, and so are five that follow it.
  const std::string para(130, 'w');
  const struct {
    std::string html, text, title;
  } cases[] = {
      {"<html><head><title>T &amp; U</title><style>x{}</style></head><body><p>Hi <b>there</b></p>"
       "<script>var a='<p>';</script><!-- note -->ok</body></html>",
       "Hi there\nok", "T & U"},
      {"<header>Top</header><head>gone</head>x", "Top\nx", ""},
      {"a<script>never closed <p>b", "a", ""},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "| a | | b |", ""},
      {"one<h2>Head</h2>two", "one\n\n## Head\ntwo", ""},
      {"<ul><li>a</li><li>b</li><li>c</li><li>d</li><li>e</li><li>f</li></ul><p>" + para + "</p>", para, ""},
      {"<ul><li>a</li><li>b</li><li>c</li><li>d</li></ul><p>" + para + "</p>", "- a\n\n- b\n\n- c\n\n- d\n\n" + para, ""},
      {"<p>" + para + "</p><ul><li>a</li><li>b</li><li>c</li><li>d</li><li>e</li></ul>",
       para + "\n\n- a\n\n- b\n\n- c\n\n- d\n\n- e", ""},
      {"<a href=\"x>y\" title='>'>link</a>\r\n\n\n\n  spaced   out  ", "link\n\nspaced out", ""},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so a title found in an earlier page cannot show up where none is
    // expected.
    std::string title;
    EXPECT_EQ(html_to_text(c.html, title), c.text) << c.html;
    EXPECT_EQ(title, c.title) << c.html;
  }
  // A long enough article is all that is kept; a short one is ignored.
  const std::string body(1600, 'a');
  std::string title;
  EXPECT_EQ(html_to_text("menu<article>" + body + "</article>foot", title), body);
  EXPECT_EQ(html_to_text("menu<article>short</article>foot", title), "menu\nshort\nfoot");
}

TEST(HtmlText, ResultPages) {
  const std::string brave =
      R"(<div data-type="web"><a href="https://example.com/p"><div class="title x">Ex &amp; Co</div></a>)"
      R"(<div class="snippet-description">An <b>example</b>.</div></div>)"
      R"(<div data-type="web"><a href="/relative"><div class="title">No</div></a></div>)"
      R"(<div data-type="web"><a href="https://example.com/p"><div class="title">Again</div></a></div>)";
  // Only one of three blocks survives: the second has a relative address and the third repeats the
  // first one's.
  const auto b = brave_page_hits(brave, 10);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].title, "Ex & Co");
  EXPECT_EQ(b[0].url, "https://example.com/p");
  EXPECT_EQ(b[0].snippet, "An example.");
  const std::string duck =
      R"(<a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fx&amp;rut=1">Org <b>x</b></a>)"
      R"(<a class="result__snippet" href="y">A <b>snip</b></a>)"
      R"(<a class="result__a" href="https://example.net/">Net</a><a class="result__a" href="ftp://no">No</a>)";
  // The first address is the percent-decoded uddg value, cut before "&amp;rut"; the ftp link is
  // dropped.
  const auto d = duckduckgo_hits(duck, 10);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].url, "https://example.org/x");
  EXPECT_EQ(d[0].title, "Org x");
  EXPECT_EQ(d[0].snippet, "A snip");
  EXPECT_EQ(d[1].url, "https://example.net/");
  EXPECT_EQ(duckduckgo_hits(duck, 1).size(), 1u);
}

}  // namespace
