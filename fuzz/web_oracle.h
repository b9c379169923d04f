// The plain forms of the web text helpers and the result-page readers: each
// marker and each ";" looked for to the end of the page, as the first
// versions did. They are slow on hostile pages and kept only as references
// the fast forms must agree with, in the tests and in the webtext target.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/web/web.h"

namespace web_oracle {

// Appends v as one to four UTF-8 bytes; 0x20AC, for example, becomes E2 82 AC. A value above
// 0x10FFFF appends nothing, so its reference vanishes from the decoded text.
inline void oracle_utf8(std::string& out, unsigned long long v) {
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
inline std::string oracle_decode(const std::string& text) {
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
    // The search starts again at every "&", so a text with many of them and no ";" costs quadratic
    // time.
    const size_t s = text.find(';', p);
    // A name has at most nine characters. When none fits, only the "&" is copied and p moves one
    // byte, so a reference starting just after it is still found.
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
      // Only a number without a leading digit or out of range is kept as text. Characters after
      // the digits are ignored, so "&#65x;" gives "A".
      if (end == digits.c_str() || errno == ERANGE) {
        out += text[p++];
        continue;
      }
      // Code 160, the no-break space, becomes a plain space.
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

// Tags go before entities are decoded, so "&lt;b&gt;" survives as "<b>". A ">" outside a tag is
// dropped too, and an unclosed "<" swallows the rest.
inline std::string oracle_strip(const std::string& text) {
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
inline std::string oracle_between(const std::string& text, size_t from, const std::string& open, const std::string& close,
                           size_t max_gap, size_t* end_out) {
  if (from > text.size()) return "";
  const size_t i = text.find(open, from);
  // The gap runs from from to the start of the marker, and exactly max_gap still passes. The
  // closing marker has no such limit.
  if (i == std::string::npos || i - from > max_gap) return "";
  const size_t start = i + open.size();
  const size_t j = text.find(close, start);
  if (j == std::string::npos) return "";
  // Written only on success, as the position of the closing marker; on failure the caller's value
  // stays.
  if (end_out) *end_out = j;
  return text.substr(start, j - start);
}

// Markers such as class="title end inside a tag, so the cut still begins with the rest of that
// tag. Without a ">" the text is returned whole.
inline std::string after_gt(const std::string& s) {
  const size_t p = s.find('>');
  return p == std::string::npos ? s : s.substr(p + 1);
}

inline std::vector<SearchHit> oracle_brave(const std::string& page, int count) {
  std::vector<SearchHit> hits;
  size_t pos = 0;
  while (static_cast<int>(hits.size()) < count) {
    const size_t i = page.find("data-type=\"web\"", pos);
    if (i == std::string::npos) break;
    // 15 is the marker's length. Moving on before the checks keeps each continue below from
    // finding the same marker again.
    pos = i + 15;
    std::string url = oracle_between(page, i, "href=\"", "\"", 3000, nullptr);
    if (url.rfind("http", 0) != 0) continue;
    std::string title = after_gt(oracle_between(page, i, "class=\"title", "</div>", 6000, nullptr));
    std::string snippet = oracle_between(page, i, "class=\"snippet-description", "</div>", 9000, nullptr);
    // The next class is tried only while the snippet is empty, so this order decides which one
    // wins.
    if (snippet.empty()) snippet = oracle_between(page, i, "class=\"generic-snippet", "</div>", 9000, nullptr);
    if (snippet.empty()) snippet = oracle_between(page, i, "class=\"content", "</div>", 9000, nullptr);
    snippet = after_gt(snippet);
    title = cut_utf8_copy(oracle_strip(title), 200);
    url = oracle_decode(url);
    snippet = cut_utf8_copy(oracle_strip(snippet), 400);
    // Tested after stripping, so a title made only of tags or blanks also drops the hit.
    if (title.empty()) continue;
    bool seen = false;
    // Addresses are compared decoded, so "a&amp;b" and "a&b" count as one and the first hit stays.
    for (const SearchHit& h : hits) seen = seen || h.url == url;
    if (!seen) hits.push_back({title, url, snippet});
  }
  return hits;
}

// Unlike the Brave reader, this one keeps repeated addresses and empty titles.
inline std::vector<SearchHit> oracle_duck(const std::string& page, int count) {
  std::vector<SearchHit> hits;
  size_t pos = 0;
  while (static_cast<int>(hits.size()) < count) {
    const size_t i = page.find("class=\"result__a\"", pos);
    if (i == std::string::npos) break;
    pos = i + 17;
    std::string url = oracle_between(page, i, "href=\"", "\"", 400, nullptr);
    // The first ">" after the class attribute ends the link's opening tag, so the title starts
    // right behind it.
    std::string title = oracle_between(page, i, ">", "</a>", 600, nullptr);
    std::string snippet = oracle_between(page, i, "class=\"result__snippet\"", "</a>", 4000, nullptr);
    const size_t u = url.find("uddg=");
    if (u != std::string::npos) {
      const size_t amp = url.find('&', u + 5);
      // Takes the value between "uddg=" and the next "&": in "x?uddg=ab&c", u is 2 and amp is 9,
      // which leaves two characters, "ab".
      url = url_unescape(url.substr(u + 5, amp == std::string::npos ? std::string::npos : amp - u - 5));
    }
    // Must come before the http test, which would refuse an address starting with "//".
    if (url.rfind("//", 0) == 0) url = "https:" + url;
    if (url.rfind("http", 0) != 0) continue;
    snippet = after_gt(snippet);
    hits.push_back({cut_utf8_copy(oracle_strip(title), 200), url, cut_utf8_copy(oracle_strip(snippet), 400)});
  }
  return hits;
}

}  // namespace web_oracle
