// A strict JSON reader for the two inputs the duel does not control, the
// packet and the critic's reply: RFC 8259 over well-formed UTF-8, no byte
// order mark, no duplicate keys, nesting at most 900 deep.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "runtime/text.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

namespace {

void check_utf8(const std::string& t) {
  const auto* s = reinterpret_cast<const unsigned char*>(t.data());
  size_t n = t.size(), i = 0;
  auto cont = [&](size_t k, unsigned lo, unsigned hi) { return k < n && s[k] >= lo && s[k] <= hi; };
  while (i < n) {
    unsigned c = s[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1, 0x80, 0xBF)) throw JsonBad{};
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(i + 1, lo, hi) || !cont(i + 2, 0x80, 0xBF)) throw JsonBad{};
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(i + 1, lo, hi) || !cont(i + 2, 0x80, 0xBF) || !cont(i + 3, 0x80, 0xBF)) throw JsonBad{};
      i += 4;
    } else {
      throw JsonBad{};
    }
  }
  if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) throw JsonBad{};
}

struct StrictJson {
  const std::string& t;
  uint64_t pos = 0;

  bool at_end() const { return pos >= t.size(); }
  bool digit(uint64_t p) const { return p < t.size() && t[p] >= '0' && t[p] <= '9'; }
  void ws() {
    while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t' || t[pos] == '\n' || t[pos] == '\r')) ++pos;
  }
  bool literal(const char* word) {
    size_t k = std::char_traits<char>::length(word);
    if (t.compare(pos, k, word) != 0) return false;
    pos += k;
    return true;
  }

  int hex4(uint64_t p) const {
    if (p + 4 > t.size()) return -1;
    int v = 0;
    for (uint64_t k = p; k < p + 4; ++k) {
      char c = t[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  std::string str() {
    ++pos;  // the opening quotation mark
    std::string out;
    for (;;) {
      if (at_end()) throw JsonBad{};
      unsigned char c = static_cast<unsigned char>(t[pos]);
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c < 0x20) throw JsonBad{};
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos;
        continue;
      }
      if (pos + 1 >= t.size()) throw JsonBad{};
      char e = t[pos + 1];
      pos += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int v = hex4(pos);
          if (v < 0) throw JsonBad{};
          pos += 4;
          uint32_t cp = static_cast<uint32_t>(v);
          if (v >= 0xD800 && v <= 0xDBFF && pos + 1 < t.size() && t[pos] == '\\' && t[pos + 1] == 'u') {
            int lo = hex4(pos + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + (static_cast<uint32_t>(v) - 0xD800) * 1024 + (static_cast<uint32_t>(lo) - 0xDC00);
              pos += 6;
            }
          }
          out += vove::utf8(cp);
          break;
        }
        default:
          throw JsonBad{};
      }
    }
  }

  vove::Val number() {
    uint64_t start = pos;
    if (pos < t.size() && t[pos] == '-') ++pos;
    if (!digit(pos)) throw JsonBad{};
    if (t[pos] == '0') {
      ++pos;
    } else {
      while (digit(pos)) ++pos;
    }
    bool is_float = false;
    if (pos < t.size() && t[pos] == '.' && digit(pos + 1)) {
      pos += 1;
      while (digit(pos)) ++pos;
      is_float = true;
    }
    if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
      uint64_t p = pos + 1;
      if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
      if (digit(p)) {
        while (digit(p)) ++p;
        pos = p;
        is_float = true;
      }
    }
    std::string text = t.substr(start, pos - start);
    if (is_float) {
      // glibc's strtod rounds correctly and gives an infinity beyond the
      // largest double; tools run in the "C" locale.
      errno = 0;
      return vove::Val(std::strtod(text.c_str(), nullptr));
    }
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && ptr == text.data() + text.size()) return vove::Val(static_cast<long long>(v));
    return vove::Val::bigint(text);
  }

  vove::Val value(int depth) {
    if (depth >= 901) throw JsonBad{};
    ws();
    if (at_end()) throw JsonBad{};
    char c = t[pos];
    if (c == '"') return vove::Val(str());
    if (c == '[') {
      ++pos;
      vove::Val list = vove::Val::list();
      ws();
      if (!at_end() && t[pos] == ']') {
        ++pos;
        return list;
      }
      for (;;) {
        list.l->push_back(value(depth + 1));
        ws();
        if (at_end()) throw JsonBad{};
        if (t[pos] == ',') {
          ++pos;
          continue;
        }
        if (t[pos] == ']') {
          ++pos;
          return list;
        }
        throw JsonBad{};
      }
    }
    if (c == '{') {
      ++pos;
      vove::Val obj = vove::Val::dict();
      std::unordered_set<std::string> seen;
      ws();
      if (!at_end() && t[pos] == '}') {
        ++pos;
        return obj;
      }
      for (;;) {
        ws();
        if (at_end() || t[pos] != '"') throw JsonBad{};
        std::string key = str();
        ws();
        if (at_end() || t[pos] != ':') throw JsonBad{};
        ++pos;
        vove::Val v = value(depth + 1);
        // A packet may hold one object of many thousand members: past a
        // handful, the keys seen go into a hash set instead of a scan of
        // every earlier member.
        if (obj.d->items.size() < 16) {
          for (const auto& kv : obj.d->items)
            if (kv.first == key) throw JsonBad{};
        } else {
          if (seen.empty())
            for (const auto& kv : obj.d->items) seen.insert(kv.first);
          if (!seen.insert(key).second) throw JsonBad{};
        }
        obj.d->items.emplace_back(std::move(key), std::move(v));
        ws();
        if (at_end()) throw JsonBad{};
        if (t[pos] == ',') {
          ++pos;
          continue;
        }
        if (t[pos] == '}') {
          ++pos;
          obj.d->reindex();
          return obj;
        }
        throw JsonBad{};
      }
    }
    if (literal("null")) return vove::Val();
    if (literal("true")) return vove::Val(true);
    if (literal("false")) return vove::Val(false);
    return number();
  }

  vove::Val parse() {
    vove::Val v = value(0);
    ws();
    if (!at_end()) throw JsonBad{};
    return v;
  }
};

}  // namespace

vove::Val decode_json(const std::string& text) {
  check_utf8(text);
  StrictJson reader{text};
  return reader.parse();
}

}  // namespace vevazizov::duel
