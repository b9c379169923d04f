// The web text helpers and the result-page readers read every page in time
// linear in its size. Their answers must not change for that: the plain,
// quadratic forms they had (fuzz/web_oracle.h) run beside them over tables of
// cases and many random pages built from the pieces that matter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/web_oracle.h"
#include "server/web/web.h"

namespace {

using namespace web_oracle;

// ---------------------------------------------------------------- inputs

// A text of n pieces drawn from the given ones, with random filler between.
std::string pieces_text(std::mt19937& rng, const std::vector<std::string>& pieces, size_t n, size_t filler) {
  std::string s;
  for (size_t k = 0; k < n; ++k) {
    s += pieces[rng() % pieces.size()];
    const size_t f = rng() % (filler + 1);
    for (size_t i = 0; i < f; ++i) s += "ab x.;&# "[rng() % 9];
  }
  return s;
}

bool same_hits(const std::vector<SearchHit>& a, const std::vector<SearchHit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].title != b[i].title || a[i].url != b[i].url || a[i].snippet != b[i].snippet) return false;
  return true;
}

// ---------------------------------------------------------------- tests

TEST(HtmlTextLinear, DecodingMatchesThePlainDecoder) {
  const std::string table[] = {
      "", "&", ";", "&;", "&amp", "&amp;", "&amp ;", "&&amp;", "&&&&&&&&&&&amp;", "&abcdefghi;", "&abcdefghij;",
      "&#123456789;", "&#1234567890;", "&#x10FFFF;", "&#x110000;", "&#xFFFFFFFFF;", "&# 65;", "&#-1;", "&#+66;",
      "&#x0x41;", "&#X;", "&#x;", "&#;", "&#160;&nbsp;", "&#0;", "&#65", "tail &amp", "&lt;&gt;&quot;&apos;",
      std::string(100, '&') + "amp;", "&" + std::string(9, 'a') + ";&" + std::string(10, 'a') + ";",
      std::string("&\0amp;", 6), "\xC3\xA9&eacute;&euro;",
  };
  for (const std::string& t : table) EXPECT_EQ(decode_entities(t), oracle_decode(t)) << t;
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"&",     ";",     "#",   "x",    "X",     "amp",  "lt",  "nbsp",
                                           "euro",  "1",     "60",  "160",  "fffff", "-",    " ",   "0x",
                                           "hellip", "&#x", "&#", "&amp;", "9999999999999999999999", "\n"};
  for (int round = 0; round < 3000; ++round) {
    const std::string t = pieces_text(rng, pieces, rng() % 40, 3);
    ASSERT_EQ(decode_entities(t), oracle_decode(t)) << t;
    ASSERT_EQ(strip_tags_inline("<b>" + t + "</b>" + t), oracle_strip("<b>" + t + "</b>" + t)) << t;
  }
}

TEST(HtmlTextLinear, BetweenMatchesThePlainCut) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"<a>", "</a>", "<", ">", "a", "aa", "</", "<a", "x", ""};
  const std::vector<std::pair<std::string, std::string>> markers = {
      {"<a>", "</a>"}, {"", ""}, {"a", "a"}, {"", "</a>"}, {"<a>", ""}, {"aa", ">"}};
  for (int round = 0; round < 3000; ++round) {
    const std::string t = pieces_text(rng, pieces, rng() % 30, 2);
    const auto& [open, close] = markers[rng() % markers.size()];
    const size_t from = rng() % (t.size() + 3);
    const size_t gap = rng() % 2 ? rng() % 12 : static_cast<size_t>(-1) - rng() % 3;
    size_t got_end = 12345, want_end = 12345;
    ASSERT_EQ(between(t, from, open, close, gap, &got_end), oracle_between(t, from, open, close, gap, &want_end))
        << t << " from " << from << " gap " << gap;
    ASSERT_EQ(got_end, want_end) << t;
  }
}

TEST(HtmlTextLinear, ResultPagesMatchThePlainReaders) {
  const std::vector<std::string> brave_pieces = {
      "<div data-type=\"web\">", "data-type=\"web\"", "<a href=\"https://e.com/", "href=\"/rel", "href=\"http",
      "\">", "\"", "<div class=\"title\">", "class=\"title", "T &amp; t", "</div>", "<b>", "</b>", ">",
      "<div class=\"snippet-description\">", "class=\"generic-snippet\">", "class=\"content\">", "&amp;", "words",
      "https://e.com/a", "&#x41;"};
  const std::vector<std::string> duck_pieces = {
      "<a class=\"result__a\"", "class=\"result__a\"", " href=\"//d.com/l/?uddg=https%3A%2F%2Fo.org%2F", "&amp;rut=1",
      " href=\"https://n.net/", " href=\"ftp://", "\"", ">", "Title <b>x</b>", "</a>",
      "<a class=\"result__snippet\" href=\"y\">", "snip", "&lt;", "%41"};
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    const int count = 1 + static_cast<int>(rng() % 10);
    // Small filler keeps markers within their gaps; large filler (every few
    // rounds) pushes some of them out.
    const size_t filler = round % 5 == 0 ? 4000 : 6;
    const std::string b = pieces_text(rng, brave_pieces, rng() % 60, filler);
    ASSERT_TRUE(same_hits(brave_page_hits(b, count), oracle_brave(b, count))) << b;
    const std::string d = pieces_text(rng, duck_pieces, rng() % 60, round % 5 == 0 ? 700 : 6);
    ASSERT_TRUE(same_hits(duckduckgo_hits(d, count), oracle_duck(d, count))) << d;
  }
}

TEST(HtmlTextLinear, TitlesThatStripToNothingMatchThePlainReader) {
  // Blocks with links of their own whose titles share one far end, made of
  // white space, references that decode to it (or nearly do), and tags: most
  // titles strip to nothing, a few do not, and where they meet is what the
  // reader must get right.
  const std::vector<std::string> filler = {" ",      "&nbsp;", "&#32;", "&#160;", "&#x20;", "&nbsp", ";",    "&",
                                           "<",      ">",      "<i>",   "</i>",   "\t",    "\n",    "a",    "&amp;",
                                           "&#9;",   "&#xA0;", "&#",    "nbsp;",  "#32;",   "&&",     "<b",   "x>",
                                           "&",      "#",      "3",     "2",      ";",      "n",      "b",    "s",
                                           "p",      "<i>",    " ",     "x"};
  std::mt19937 rng(3);
  for (int round = 0; round < 6000; ++round) {
    std::string page;
    const int blocks = 1 + static_cast<int>(rng() % 12);
    for (int b = 0; b < blocks; ++b) {
      page += rng() % 2 ? "<s data-type=\"web\" href=\"https://e.com/" : "data-type=\"web\" href=\"https://e.com/";
      page += std::to_string(rng() % 6) + "\" class=\"title";
      page += rng() % 3 ? "\">" : "";
      const size_t n = rng() % 40;
      for (size_t k = 0; k < n; ++k) page += filler[rng() % filler.size()];
      if (rng() % 8 == 0) page += "</div>";
    }
    page += rng() % 4 ? "</div>" : "";
    for (int count : {2, 10})
      ASSERT_TRUE(same_hits(brave_page_hits(page, count), oracle_brave(page, count))) << page;
  }
  // At the cap: every title strips to nothing, and each has its own link.
  std::string quiet;
  for (int n = 0; quiet.size() < 3000000; ++n)
    quiet += "<s data-type=\"web\" href=\"https://e.com/" + std::to_string(n) + "\" class=\"title\"> &nbsp;<i>";
  EXPECT_TRUE(brave_page_hits(quiet + "</div>", 10).empty());
}

TEST(HtmlTextLinear, PagesOfMarkersAndAmpersandsAtTheirCaps) {
  // The shapes that took seconds to minutes: 4 MiB of "&", and result pages
  // of markers whose other markers never come. Each reads in one pass now;
  // a quadratic reading of these would not finish within the test's time.
  const std::string amps(4u << 20, '&');
  EXPECT_EQ(decode_entities(amps), amps);
  EXPECT_EQ(strip_tags_inline(amps), amps);
  std::string brave;
  while (brave.size() < 3000000) brave += "data-type=\"web\"";
  EXPECT_TRUE(brave_page_hits(brave, 10).empty());
  std::string linked;
  while (linked.size() < 3000000) linked += "data-type=\"web\" href=\"https://a\" class=\"title";
  EXPECT_TRUE(brave_page_hits(linked, 10).empty());
  // Blocks that share one link and one far-away end of title: the first is
  // the hit, and the others, already listed by their link, are not read.
  std::string shared;
  while (shared.size() < 3000000) shared += "data-type=\"web\" href=\"https://a\" class=\"title\">T ";
  const auto one = brave_page_hits(shared + "</div>", 10);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].url, "https://a");
  EXPECT_EQ(one[0].title.rfind("T data-type=", 0), 0u);
  EXPECT_EQ(one[0].title.size(), 200u);
  std::string duck;
  while (duck.size() < 2000000) duck += "class=\"result__a\"";
  EXPECT_TRUE(duckduckgo_hits(duck, 10).empty());
}

}  // namespace
