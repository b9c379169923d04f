// Small byte-wise helpers for pieces of HTML cut out of web pages: tags
// dropped, character references decoded, text cut between two markers.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string_view>
#include <map>

#include "server/base/base.h"
#include "server/web/web.h"

namespace {

void append_utf8(std::string& out, unsigned long long v) {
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

// Looked up by a view of the page: no name is copied out for the lookup.
const std::map<std::string, std::string, std::less<>>& entity_table() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
      {"apos", "'"},        {"nbsp", " "},        {"ndash", "\u2013"},  {"mdash", "\u2014"},
      {"hellip", "\u2026"}, {"rsquo", "\u2019"},  {"lsquo", "\u2018"},  {"rdquo", "\u201D"},
      {"ldquo", "\u201C"},  {"copy", "\u00A9"},   {"reg", "\u00AE"},    {"deg", "\u00B0"},
      {"middot", "\u00B7"}, {"bull", "\u2022"},   {"times", "\u00D7"},  {"euro", "\u20AC"},
  };
  return table;
}

// A numeric reference's value (the name after "&", without ";"), or nothing.
std::optional<unsigned long long> numeric_reference(const std::string& name) {
  const bool hex = name.size() >= 2 && (name[1] == 'x' || name[1] == 'X');
  const std::string digits = name.substr(hex ? 2 : 1);
  const char* begin = digits.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(begin, &end, hex ? 16 : 10);
  if (end == begin || errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace

size_t decode_entity_step(std::string_view text, size_t p, std::string& out) {
  if (text[p] != '&') {
    out += text[p];
    return p + 1;
  }
  // A reference is at most 11 bytes with its "&" and ";": the ";" is looked
  // for only that far, so a page of "&" costs no more than plain text.
  const size_t window = std::min<size_t>(11, text.size() - p);
  const void* semi = std::memchr(text.data() + p, ';', window);
  if (!semi) {
    out += '&';
    return p + 1;
  }
  const size_t s = static_cast<size_t>(static_cast<const char*>(semi) - text.data());
  const std::string_view name = text.substr(p + 1, s - p - 1);
  if (!name.empty() && name[0] == '#') {
    const std::optional<unsigned long long> v = numeric_reference(std::string(name));
    if (!v) {
      out += '&';
      return p + 1;
    }
    append_utf8(out, *v == 160 ? 32 : *v);
    return s + 1;
  }
  const auto& table = entity_table();
  const auto it = table.find(name);
  if (it == table.end()) {
    out += '&';
    return p + 1;
  }
  out += it->second;
  return s + 1;
}

std::string decode_entities(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The next ";" is kept while the walk has not passed it: an "&" 11 bytes or
  // more before it is copied at once, so a run of "&" takes no search each.
  size_t semi = 0;
  bool semi_known = false;
  size_t p = 0;
  while (p < text.size()) {
    if (text[p] != '&') {
      out += text[p++];
      continue;
    }
    if (!semi_known || (semi != std::string::npos && semi < p)) {
      semi = text.find(';', p);
      semi_known = true;
    }
    if (semi == std::string::npos || semi - p >= 11) {
      out += text[p++];
      continue;
    }
    p = decode_entity_step(text, p, out);
  }
  return out;
}

std::string strip_tags_inline(const std::string& text) {
  std::string out;
  out.reserve(text.size());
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
  return trim(decode_entities(out));
}

std::string between(const std::string& text, size_t from, const std::string& open, const std::string& close,
                    size_t max_gap, size_t* end_out) {
  if (from > text.size()) return "";
  // The opening marker must begin within max_gap bytes of `from`: the search
  // reads no further, so scanning a page block by block stays linear.
  const size_t reach = max_gap >= text.size() - from ? text.size() - from : max_gap + open.size();
  const size_t found = std::string_view(text).substr(from, reach).find(open);
  if (found == std::string_view::npos || found > max_gap) return "";
  const size_t i = from + found;
  const size_t start = i + open.size();
  const size_t j = text.find(close, start);
  if (j == std::string::npos) return "";
  if (end_out) *end_out = j;
  return text.substr(start, j - start);
}
