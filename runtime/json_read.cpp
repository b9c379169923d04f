// json.loads: works on bytes and byte offsets; positions in errors are turned
// into code points only when an error is raised.
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"

namespace vove {

JSONDecodeError::JSONDecodeError(const std::string& m, uint64_t p, const std::string& full)
    : PyErr("json.decoder.JSONDecodeError", full), msg(m), pos(p) {}

namespace {

// Python's own limit lies near 1000 frames; deeper input comes from a broken
// or hostile producer, and recursing on it would overflow the stack.
constexpr int kMaxDepth = 1000;

struct Reader {
  const std::string& text;
  const char* s;
  size_t n;
  size_t p = 0;

  const LoadOpts& opts;

  Reader(const std::string& t, const LoadOpts& o) : text(t), s(t.data()), n(t.size()), opts(o) {}

  [[noreturn]] void fail(const char* message, size_t byte_pos) const {
    size_t end = byte_pos < n ? byte_pos : n;
    uint64_t cp = 0, line = 1, last_lf_cp = 0;
    bool seen_lf = false;
    for (size_t i = 0; i < end; i++) {
      unsigned char c = (unsigned char)s[i];
      if (c == '\n') {
        line++;
        last_lf_cp = cp;
        seen_lf = true;
      }
      if ((c & 0xC0) != 0x80) cp++;
    }
    uint64_t col = seen_lf ? cp - last_lf_cp : cp + 1;
    std::string full = std::string(message) + ": line " + std::to_string(line) + " column " +
                       std::to_string(col) + " (char " + std::to_string(cp) + ")";
    throw JSONDecodeError(message, cp, full);
  }

  void skip_ws() {
    while (p < n) {
      char c = s[p];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      p++;
    }
  }

  bool at(const char* lit, size_t len) const { return n - p >= len && std::memcmp(s + p, lit, len) == 0; }

  Val value(int depth) {
    if (p >= n) fail("Expecting value", p);
    if (opts.max_depth >= 0 && depth > opts.max_depth) fail("Nesting too deep", p);
    char c = s[p];
    if (c == '{') return object(depth + 1);
    if (c == '[') return array(depth + 1);
    if (c == '"') return Val(string());
    if (c == 'n' && at("null", 4)) {
      p += 4;
      return Val();
    }
    if (c == 't' && at("true", 4)) {
      p += 4;
      return Val(true);
    }
    if (c == 'f' && at("false", 5)) {
      p += 5;
      return Val(false);
    }
    if (!opts.constants) return number();
    if (c == 'N' && at("NaN", 3)) {
      p += 3;
      return Val(std::nan(""));
    }
    if (c == 'I' && at("Infinity", 8)) {
      p += 8;
      return Val(HUGE_VAL);
    }
    if (c == '-' && at("-Infinity", 9)) {
      p += 9;
      return Val(-HUGE_VAL);
    }
    return number();
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  Val number() {
    size_t start = p, q = p;
    if (q < n && s[q] == '-') q++;
    if (q < n && s[q] == '0') {
      q++;
    } else if (q < n && s[q] >= '1' && s[q] <= '9') {
      while (q < n && digit(s[q])) q++;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    if (q + 1 < n && s[q] == '.' && digit(s[q + 1])) {
      q += 2;
      while (q < n && digit(s[q])) q++;
      is_float = true;
    }
    if (q < n && (s[q] == 'e' || s[q] == 'E')) {
      size_t r = q + 1;
      if (r < n && (s[r] == '+' || s[r] == '-')) r++;
      if (r < n && digit(s[r])) {
        while (r < n && digit(s[r])) r++;
        q = r;
        is_float = true;
      }
    }
    p = q;
    if (is_float) return Val(detail::read_decimal(std::string_view(s + start, q - start)));
    long long v = 0;
    auto res = std::from_chars(s + start, s + q, v);
    if (res.ec == std::errc()) return Val(v);
    // Outside the 64-bit range: an int that keeps the literal's digits.
    Val big;
    big.kind = Val::INT;
    big.s.assign(s + start, q - start);
    return big;
  }

  static int hex4(const char* h) {
    int v = 0;
    for (int i = 0; i < 4; i++) {
      char c = h[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Called with p at the opening quote; leaves p behind the closing one.
  std::string string() {
    const size_t q = p;
    size_t i = p + 1;
    std::string out;
    for (;;) {
      size_t run = i;
      while (i < n) {
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\' || c < 0x20) break;
        i++;
      }
      out.append(s + run, i - run);
      if (i >= n) fail("Unterminated string starting at", q);
      unsigned char c = (unsigned char)s[i];
      if (c == '"') {
        p = i + 1;
        return out;
      }
      if (c < 0x20) fail("Invalid control character at", i);
      // A backslash.
      if (i + 1 >= n) fail("Unterminated string starting at", q);
      char e = s[i + 1];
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
          if (i + 6 >= n) fail("Invalid \\uXXXX escape", i + 1);
          int u = hex4(s + i + 2);
          if (u < 0) fail("Invalid \\uXXXX escape", i + 1);
          if (u >= 0xD800 && u <= 0xDBFF && i + 12 < n && s[i + 6] == '\\' && s[i + 7] == 'u') {
            int lo = hex4(s + i + 8);
            if (lo < 0) fail("Invalid \\uXXXX escape", i + 7);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              out += utf8(0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(lo) - 0xDC00));
              i += 12;
              continue;
            }
          }
          out += utf8(uint32_t(u));
          i += 6;
          continue;
        }
        default: fail("Invalid \\escape", i);
      }
      i += 2;
    }
  }

  [[noreturn]] void too_deep(const char* what) const {
    throw PyErr("RecursionError", std::string("maximum recursion depth exceeded while decoding a JSON ") +
                                      what + " from a unicode string");
  }

  Val object(int depth) {
    if (depth > kMaxDepth) too_deep("object");
    p++;
    Val result = Val::dict();
    Dict& d = *result.d;
    skip_ws();
    if (p < n && s[p] == '}') {
      p++;
      return result;
    }
    for (;;) {
      if (p >= n || s[p] != '"') fail("Expecting property name enclosed in double quotes", p);
      const size_t key_at = p;
      std::string key = string();
      if (!opts.duplicate_keys && d.has(key)) fail("Duplicate key", key_at);
      skip_ws();
      if (p >= n || s[p] != ':') fail("Expecting ':' delimiter", p);
      p++;
      skip_ws();
      d.set(key, value(depth));
      skip_ws();
      if (p < n && s[p] == '}') {
        p++;
        return result;
      }
      if (p >= n || s[p] != ',') fail("Expecting ',' delimiter", p);
      size_t comma = p++;
      skip_ws();
      if (p < n && s[p] == '}') fail("Illegal trailing comma before end of object", comma);
    }
  }

  Val array(int depth) {
    if (depth > kMaxDepth) too_deep("array");
    p++;
    std::vector<Val> items;
    skip_ws();
    if (p < n && s[p] == ']') {
      p++;
      return Val::list(std::move(items));
    }
    for (;;) {
      items.push_back(value(depth));
      skip_ws();
      if (p < n && s[p] == ']') {
        p++;
        return Val::list(std::move(items));
      }
      if (p >= n || s[p] != ',') fail("Expecting ',' delimiter", p);
      size_t comma = p++;
      skip_ws();
      if (p < n && s[p] == ']') fail("Illegal trailing comma before end of array", comma);
    }
  }
};

}  // namespace

Val loads(const std::string& text) { return loads(text, LoadOpts()); }

Val loads(const std::string& text, const LoadOpts& opts) {
  Reader r(text, opts);
  if (text.size() >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
      (unsigned char)text[2] == 0xBF)
    r.fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  r.skip_ws();
  Val v = r.value(0);
  r.skip_ws();
  if (r.p != r.n) r.fail("Extra data", r.p);
  return v;
}

}  // namespace vove
