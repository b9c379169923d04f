// The web text helpers and the result-page readers read every page in time
// linear in its size. Their answers must not change for that: the plain,
// quadratic forms they had are kept here as oracles and run beside them over
// tables of cases and many random pages built from the pieces that matter.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/web/web.h"

namespace {

// ---------------------------------------------------------------- oracles

void oracle_utf8(std::string& out, unsigned long long v) {
  if (v <= 0x7F) {
    out += static_cast<char>(v);
  } else if (v <= 0x7FF) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v <= 0xFFFF) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// The decoder as it was: the ";" looked for to the end of the text.
std::string oracle_decode(const std::string& text) {
  static const std::map<std::string, std::string> table = {
      {"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
      {"apos", "'"},        {"nbsp", " "},        {"ndash", "\u2013"},  {"mdash", "\u2014"},
      {"hellip", "\u2026"}, {"rsquo", "\u2019"},  {"lsquo", "\u2018"},  {"rdquo", "\u201D"},
      {"ldquo", "\u201C"},  {"copy", "\u00A9"},   {"reg", "\u00AE"},    {"deg", "\u00B0"},
      {"middot", "\u00B7"}, {"bull", "\u2022"},   {"times", "\u00D7"},  {"euro", "\u20AC"},
  };
  std::string out;
  size_t p = 0;
  while (p < text.size()) {
    if (text[p] != '&') {
      out += text[p++];
      continue;
    }
    const size_t s = text.find(';', p);
    if (s == std::string::npos || s - p >= 11) {
      out += text[p++];
      continue;
    }
    const std::string name = text.substr(p + 1, s - p - 1);
    if (!name.empty() && name[0] == '#') {
      const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
      const std::string digits = name.substr(hex ? 2 : 1);
      char* end = nullptr;
      errno = 0;
      const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
      if (end == digits.c_str() || errno == ERANGE) {
        out += text[p++];
        continue;
      }
      oracle_utf8(out, v == 160 ? 32 : v);
      p = s + 1;
      continue;
    }
    const auto it = table.find(name);
    if (it == table.end()) {
      out += text[p++];
      continue;
    }
    out += it->second;
    p = s + 1;
  }
  return out;
}

std::string oracle_strip(const std::string& text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return trim(oracle_decode(out));
}

// The cut as it was: the opening marker looked for to the end of the text.
std::string oracle_between(const std::string& text, size_t from, const std::string& open, const std::string& close,
                           size_t max_gap, size_t* end_out) {
  if (from > text.size()) return "";
  const size_t i = text.find(open, from);
  if (i == std::string::npos || i - from > max_gap) return "";
  const size_t start = i + open.size();
  const size_t j = text.find(close, start);
  if (j == std::string::npos) return "";
  if (end_out) *end_out = j;
  return text.substr(start, j - start);
}

std::string after_gt(const std::string& s) {
  const size_t p = s.find('>');
  return p == std::string::npos ? s : s.substr(p + 1);
}

std::vector<SearchHit> oracle_brave(const std::string& page, int count) {
  std::vector<SearchHit> hits;
  size_t pos = 0;
  while (static_cast<int>(hits.size()) < count) {
    const size_t i = page.find("data-type=\"web\"", pos);
    if (i == std::string::npos) break;
    pos = i + 15;
    std::string url = oracle_between(page, i, "href=\"", "\"", 3000, nullptr);
    if (url.rfind("http", 0) != 0) continue;
    std::string title = after_gt(oracle_between(page, i, "class=\"title", "</div>", 6000, nullptr));
    std::string snippet = oracle_between(page, i, "class=\"snippet-description", "</div>", 9000, nullptr);
    if (snippet.empty()) snippet = oracle_between(page, i, "class=\"generic-snippet", "</div>", 9000, nullptr);
    if (snippet.empty()) snippet = oracle_between(page, i, "class=\"content", "</div>", 9000, nullptr);
    snippet = after_gt(snippet);
    title = cut_utf8_copy(oracle_strip(title), 200);
    url = oracle_decode(url);
    snippet = cut_utf8_copy(oracle_strip(snippet), 400);
    if (title.empty()) continue;
    bool seen = false;
    for (const SearchHit& h : hits) seen = seen || h.url == url;
    if (!seen) hits.push_back({title, url, snippet});
  }
  return hits;
}

std::vector<SearchHit> oracle_duck(const std::string& page, int count) {
  std::vector<SearchHit> hits;
  size_t pos = 0;
  while (static_cast<int>(hits.size()) < count) {
    const size_t i = page.find("class=\"result__a\"", pos);
    if (i == std::string::npos) break;
    pos = i + 17;
    std::string url = oracle_between(page, i, "href=\"", "\"", 400, nullptr);
    std::string title = oracle_between(page, i, ">", "</a>", 600, nullptr);
    std::string snippet = oracle_between(page, i, "class=\"result__snippet\"", "</a>", 4000, nullptr);
    const size_t u = url.find("uddg=");
    if (u != std::string::npos) {
      const size_t amp = url.find('&', u + 5);
      url = url_unescape(url.substr(u + 5, amp == std::string::npos ? std::string::npos : amp - u - 5));
    }
    if (url.rfind("//", 0) == 0) url = "https:" + url;
    if (url.rfind("http", 0) != 0) continue;
    snippet = after_gt(snippet);
    hits.push_back({cut_utf8_copy(oracle_strip(title), 200), url, cut_utf8_copy(oracle_strip(snippet), 400)});
  }
  return hits;
}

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
