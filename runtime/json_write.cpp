// json.dumps: everything is appended to one output string, so a large
// document is written in time proportional to its size.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "runtime/floatfmt.h"
#include "runtime/json.h"

namespace vove {

namespace {

// Nesting this deep can only come from a structure built by code; Python
// stops near 1000 frames as well.
constexpr int kMaxDepth = 2000;

const char kHex[] = "0123456789abcdef";

void put_u4(std::string& out, uint32_t c) {
  // "\u%04x": at least four lowercase hexadecimal digits.
  char buf[16];
  int len = 0;
  do {
    buf[len++] = kHex[c & 0xF];
    c >>= 4;
  } while (c != 0);
  while (len < 4) buf[len++] = '0';
  out += "\\u";
  while (len > 0) out += buf[--len];
}

// Escape of one code point below U+0020 or a quote or backslash; false when
// the code point needs none of these.
bool put_special(std::string& out, uint32_t c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\f': out += "\\f"; return true;
    case '\r': out += "\\r"; return true;
    default: break;
  }
  if (c < 0x20) {
    put_u4(out, c);
    return true;
  }
  return false;
}

// Whether a code-point piece of `len` bytes at s is one well-formed UTF-8
// character (the piece holds a lead byte and every continuation byte after it).
bool well_formed(const unsigned char* s, size_t len, uint32_t cp) {
  return (len == 1 && s[0] < 0x80) || (len == 2 && s[0] >= 0xC2 && s[0] <= 0xDF) ||
         (len == 3 && s[0] >= 0xE0 && s[0] <= 0xEF && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
         (len == 4 && s[0] >= 0xF0 && s[0] <= 0xF4 && cp >= 0x10000 && cp <= 0x10FFFF);
}

// DEL, a C1 control or a bidirectional control: printed raw, each would act
// on a terminal or reorder what it shows.
bool acts_on_terminal(uint32_t cp) {
  return (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void put_str(std::string& out, const std::string& text, bool ensure_ascii, bool terminal = false) {
  out += '"';
  const unsigned char* s = (const unsigned char*)text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    while (i < n && s[i] >= 0x20 && s[i] < 0x7F && s[i] != '"' && s[i] != '\\') i++;
    out.append(text, run, i - run);
    if (i >= n) break;
    // One code-point piece: this byte and the continuation bytes after it,
    // decoded by its length (invalid UTF-8 included, so an overlong form of
    // a control character is still escaped).
    size_t b = i++;
    if (s[b] >= 0x80) {
      while (i < n && (s[i] & 0xC0) == 0x80) i++;
    }
    size_t len = i - b;
    uint32_t cp;
    if (len == 1)
      cp = s[b];
    else if (len == 2)
      cp = ((s[b] & 0x1Fu) << 6) | (s[b + 1] & 0x3Fu);
    else if (len == 3)
      cp = ((s[b] & 0x0Fu) << 12) | ((s[b + 1] & 0x3Fu) << 6) | (s[b + 2] & 0x3Fu);
    else
      cp = ((s[b] & 0x07u) << 18) | ((s[b + 1] & 0x3Fu) << 12) | ((s[b + 2] & 0x3Fu) << 6) |
           (s[b + 3] & 0x3Fu);
    if (put_special(out, cp)) continue;
    if (terminal && !well_formed(s + b, len, cp)) {
      for (size_t k = 0; k < len; ++k) put_u4(out, 0xFFFD);
    } else if (terminal && acts_on_terminal(cp)) {
      put_u4(out, cp);
    } else if (!ensure_ascii) {
      out.append(text, b, len);
    } else if (cp < 0x10000) {
      put_u4(out, cp);
    } else {
      put_u4(out, 0xD800 + ((cp - 0x10000) >> 10));
      put_u4(out, 0xDC00 + (cp & 0x3FF));
    }
  }
  out += '"';
}

struct Writer {
  const DumpOpts& o;
  std::string& out;
  std::vector<const void*> open;  // containers being written, to catch cycles

  void brk(int level) {
    if (o.indent < 0) return;
    out += '\n';
    out.append(size_t(o.indent) * size_t(level), ' ');
  }

  void enter(const void* container, int level) {
    if (level >= kMaxDepth)
      throw PyErr("RecursionError", "maximum recursion depth exceeded while encoding a JSON object");
    if (std::find(open.begin(), open.end(), container) != open.end())
      throw PyErr("ValueError", "Circular reference detected");
    open.push_back(container);
  }

  void write(const Val& v, int level) {
    switch (v.kind) {
      case Val::BOOL: out += v.b ? "true" : "false"; return;
      case Val::INT: {
        if (!v.s.empty()) {
          out += v.s;
          return;
        }
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.i);
        out.append(buf, size_t(r.ptr - buf));
        return;
      }
      case Val::FLOAT:
        if (std::isnan(v.f))
          out += "NaN";
        else if (std::isinf(v.f))
          out += v.f > 0 ? "Infinity" : "-Infinity";
        else
          out += float_repr(v.f);
        return;
      case Val::STR: put_str(out, v.s, o.ensure_ascii, o.terminal); return;
      case Val::LIST: write_list(*v.l, level); return;
      case Val::DICT: write_dict(*v.d, level); return;
      default: out += "null"; return;
    }
  }

  const char* item_sep() const { return o.indent >= 0 || o.compact ? "," : ", "; }

  void write_list(const std::vector<Val>& items, int level) {
    if (items.empty()) {
      out += "[]";
      return;
    }
    enter(&items, level);
    out += '[';
    const char* sep = item_sep();
    for (size_t k = 0; k < items.size(); k++) {
      if (k) out += sep;
      brk(level + 1);
      write(items[k], level + 1);
    }
    brk(level);
    out += ']';
    open.pop_back();
  }

  void write_dict(const Dict& d, int level) {
    if (d.items.empty()) {
      out += "{}";
      return;
    }
    enter(&d, level);
    std::vector<const std::pair<std::string, Val>*> entries;
    entries.reserve(d.items.size());
    for (const auto& e : d.items) entries.push_back(&e);
    if (o.sort_keys) {
      // std::string compares as unsigned bytes: code-point order for UTF-8.
      std::stable_sort(entries.begin(), entries.end(),
                       [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    out += '{';
    const char* sep = item_sep();
    const char* key_sep = o.compact ? ":" : ": ";
    for (size_t k = 0; k < entries.size(); k++) {
      if (k) out += sep;
      brk(level + 1);
      put_str(out, entries[k]->first, o.ensure_ascii, o.terminal);
      out += key_sep;
      write(entries[k]->second, level + 1);
    }
    brk(level);
    out += '}';
    open.pop_back();
  }
};

}  // namespace

std::string dumps(const Val& value, const DumpOpts& opts, int32_t level) {
  std::string out;
  Writer w{opts, out, {}};
  w.write(value, level);
  return out;
}

std::string jstr(const std::string& text, bool ensure_ascii, bool terminal) {
  std::string out;
  out.reserve(text.size() + 2);
  put_str(out, text, ensure_ascii, terminal);
  return out;
}

}  // namespace vove
