// The front-matter YAML reader and writer. Block structure goes by
// indentation line by line; quoted scalars and flow collections are read
// from gathered text. Nesting is bounded (a note of a hundred thousand
// brackets is an error, not a crashed search), and multi-line scalars are
// scanned once, so reading stays linear in the length of the text.
#include "tools/vevazizov_modder/yaml.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"

namespace vevazizov::modder {

namespace yaml_detail {

namespace {

std::string line_no(int n) { return " (line " + std::to_string(n) + ")"; }

bool all_of(const std::string& t, std::size_t from, const char* chars) {
  for (std::size_t i = from; i < t.size(); ++i)
    if (!std::strchr(chars, t[i]) || t[i] == '\0') return false;
  return true;
}

std::string no_us(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != '_') o += c;
  return o;
}

// Digits of a base into a 64-bit value; past the range is the standard
// conversion's out-of-range error, as the integer conversion reports it.
long long digits_value(const std::string& d, int base) {
  unsigned long long v = 0;
  for (char c : d) {
    int x = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (v > (std::numeric_limits<unsigned long long>::max() - x) / base) throw std::out_of_range("stoll");
    v = v * base + x;
  }
  if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) throw std::out_of_range("stoll");
  return static_cast<long long>(v);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool float_form(const std::string& t) {
  std::size_t i = 0, n = t.size();
  auto digits_us = [&](bool need_digit_first) {
    std::size_t s = i;
    if (need_digit_first) {
      if (i >= n || !is_digit(t[i])) return false;
      ++i;
    }
    while (i < n && (is_digit(t[i]) || t[i] == '_')) ++i;
    return i >= s;
  };
  if (i < n && is_digit(t[i])) {
    digits_us(true);
    if (i >= n || t[i] != '.') return false;
    ++i;
    digits_us(false);
  } else if (i < n && t[i] == '.') {
    ++i;
    if (!digits_us(true)) return false;
  } else {
    return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i >= n || (t[i] != '+' && t[i] != '-')) return false;
    ++i;
    if (i >= n || !is_digit(t[i])) return false;
    while (i < n && is_digit(t[i])) ++i;
  }
  return i == n;
}

}  // namespace

vove::Val resolve_plain(const std::string& text) {
  static const std::set<std::string> nulls = {"", "~", "null", "Null", "NULL"};
  static const std::set<std::string> yes = {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const std::set<std::string> no = {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  if (nulls.count(text)) return vove::Val();
  if (yes.count(text)) return vove::Val(true);
  if (no.count(text)) return vove::Val(false);
  std::string t = text;
  long long sign = 1;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    if (t[0] == '-') sign = -1;
    t = t.substr(1);
  }
  if (t.size() > 2 && t.compare(0, 2, "0b") == 0 && all_of(t, 2, "01_")) {
    std::string d = no_us(t.substr(2));
    if (!d.empty()) return vove::Val(sign * digits_value(d, 2));
  }
  if (t.size() > 2 && t.compare(0, 2, "0x") == 0 && all_of(t, 2, "0123456789abcdefABCDEF_")) {
    std::string d = no_us(t.substr(2));
    if (!d.empty()) return vove::Val(sign * digits_value(d, 16));
  }
  if (t.size() > 1 && t[0] == '0' && all_of(t, 1, "01234567_")) {
    std::string d = no_us(t.substr(1));
    return vove::Val(d.empty() ? 0LL : sign * digits_value(d, 8));
  }
  if (t == "0") return vove::Val(0LL);
  if (!t.empty() && t[0] >= '1' && t[0] <= '9' && all_of(t, 0, "0123456789_")) {
    std::string d = no_us(t);
    if (d.size() > 18) {
      // The digit form, also for values that would fit in 64 bits.
      vove::Val big(0LL);
      big.s = (sign < 0 ? "-" : "") + d;
      return big;
    }
    return vove::Val(sign * std::stoll(d));
  }
  if (!t.empty() && t[0] >= '1' && t[0] <= '9' && t.find(':') != std::string::npos && all_of(t, 0, "0123456789_:")) {
    bool ok = true;
    long long v = 0;
    for (const std::string& part : vove::split(t, ":", -1)) {
      std::string d = no_us(part);
      if (d.empty()) {
        ok = false;
        break;
      }
      long long p = digits_value(d, 10);
      if (__builtin_mul_overflow(v, 60LL, &v) || __builtin_add_overflow(v, p, &v)) throw std::out_of_range("stoll");
    }
    if (ok) return vove::Val(sign * v);
  }
  if (t == ".inf" || t == ".Inf" || t == ".INF") return vove::Val(sign * std::numeric_limits<double>::infinity());
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return vove::Val(std::numeric_limits<double>::quiet_NaN());
  if (float_form(t)) return vove::Val(static_cast<double>(sign) * std::strtod(no_us(t).c_str(), nullptr));
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    bool digits = true;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (!is_digit(text[i])) digits = false;
    if (digits) {
      long long y = std::stoll(text.substr(0, 4)), m = std::stoll(text.substr(5, 2)), d = std::stoll(text.substr(8, 2));
      if (m < 1 || m > 12) throw YamlError("month must be in 1..12");
      if (vove::valid_ymd(y, m, d)) return ydate(text);
      throw YamlError("day is out of range for month");
    }
  }
  return vove::Val(text);
}

std::string strip_comment(const std::string& text) {
  char run = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (run == '\'') {
      if (c == '\'') {
        if (i + 1 < n && text[i + 1] == '\'') ++i;
        else run = 0;
      }
      continue;
    }
    if (run == '"') {
      if (c == '\\') ++i;
      else if (c == '"') run = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      if (i == 0 || std::strchr(" ,:[{", text[i - 1])) run = c;
      continue;
    }
    if (c == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) return vove::rstrip(text.substr(0, i));
  }
  return vove::rstrip(text);
}

std::string quoted(const std::string& text, std::size_t& pos, int number) {
  const char q = text[pos];
  std::size_t i = pos + 1;
  const std::size_t n = text.size();
  std::string out;
  if (q == '\'') {
    while (true) {
      if (i >= n) throw YamlError("while scanning a quoted scalar, found unexpected end of stream at line " + std::to_string(number));
      if (text[i] == '\'') {
        if (i + 1 < n && text[i + 1] == '\'') {
          out += '\'';
          i += 2;
          continue;
        }
        pos = i + 1;
        return out;
      }
      out += text[i++];
    }
  }
  const std::size_t start = i;
  while (true) {
    if (i >= n) throw YamlError("while scanning a quoted scalar, found unexpected end of stream at line " + std::to_string(number));
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') break;
    ++i;
  }
  pos = i + 1;
  return dq_unescape(text.substr(start, i - start), number);
}

std::string dq_unescape(const std::string& raw, int number) {
  std::string out;
  out.reserve(raw.size());
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    if (i + 1 >= n) {
      out += '\\';
      break;
    }
    const char c = raw[++i];
    switch (c) {
      case 't': case '\t': out += '\t'; break;
      case ' ': case '"': case '/': case '\\': out += c; break;
      case '0': out += '\0'; break;
      case 'a': out += '\x07'; break;
      case 'b': out += '\x08'; break;
      case 'e': out += '\x1B'; break;
      case 'f': out += '\x0C'; break;
      case 'n': out += '\x0A'; break;
      case 'r': out += '\x0D'; break;
      case 'v': out += '\x0B'; break;
      case 'N': out += "\xC2\x85"; break;
      case '_': out += "\xC2\xA0"; break;
      case 'x': case 'u': case 'U': {
        const int k = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (int j = 1; j <= k; ++j) {
          const char h = i + j < n ? raw[i + j] : '\0';
          int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (i + j >= n || v < 0)
            throw YamlError("expected escape sequence of " + std::to_string(k) + " hexadecimal numbers at line " +
                            std::to_string(number));
          cp = cp << 4 | static_cast<std::uint32_t>(v);
        }
        out += vove::utf8(cp);
        i += k;
        break;
      }
      default:
        throw YamlError(std::string("found unknown escape character '") + c + "' at line " + std::to_string(number));
    }
  }
  return out;
}

namespace {

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n'; }
void skip_ws(const std::string& t, std::size_t& p) {
  while (p < t.size() && ws(t[p])) ++p;
}

std::string key_text(const vove::Val& v) { return v.is_str() ? v.s : vove::pystr(v); }

vove::Val flow_node(const std::string& t, std::size_t& p, int number, bool& plain, std::string& plain_text, int depth) {
  skip_ws(t, p);
  plain = false;
  const std::size_t n = t.size();
  if (p < n && (t[p] == '[' || t[p] == '{')) return flow(t, p, number, depth + 1);
  if (p < n && (t[p] == '"' || t[p] == '\'')) return vove::Val(quoted(t, p, number));
  std::string s;
  while (p < n) {
    const char c = t[p];
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') break;
    if (c == '#' && (s.empty() || s.back() == ' ')) break;
    if (c == ':' && (p + 1 >= n || std::strchr(" ,\n]}", t[p + 1]))) break;
    s += c == '\n' ? ' ' : c;
    ++p;
  }
  s = vove::strip(s);
  std::string c;
  for (char ch : s)
    if (!(ch == ' ' && !c.empty() && c.back() == ' ')) c += ch;
  plain = true;
  plain_text = c;
  return resolve_plain(c);
}

}  // namespace

vove::Val flow(const std::string& t, std::size_t& p, int number, int depth) {
  if (depth >= kYamlMaxDepth) throw YamlError("collections are too deeply nested" + line_no(number));
  const char open = t[p++];
  const std::size_t n = t.size();
  bool plain;
  std::string ptext;
  if (open == '[') {
    vove::Val list = vove::Val::list();
    const std::string eos = "while parsing a flow sequence, expected ',' or ']', but got end of stream" + line_no(number);
    while (true) {
      skip_ws(t, p);
      if (p >= n) throw YamlError(eos);
      if (t[p] == ']') {
        ++p;
        return list;
      }
      const std::size_t before = p;
      vove::Val item = flow_node(t, p, number, plain, ptext, depth);
      const bool empty_plain = plain && ptext.empty() && p == before;
      skip_ws(t, p);
      if (p < n && t[p] == ':') {
        ++p;
        skip_ws(t, p);
        vove::Val v;
        if (!(p < n && (t[p] == ']' || t[p] == ','))) v = flow_node(t, p, number, plain, ptext, depth);
        skip_ws(t, p);
        vove::Val d = vove::Val::dict();
        d.d->set(key_text(item), v);
        item = d;
      } else if (empty_plain) {
        throw YamlError("while parsing a flow sequence, expected ',' or ']'" + line_no(number));
      }
      list.l->push_back(item);
      if (p >= n) throw YamlError(eos);
      if (t[p] == ',') {
        ++p;
        continue;
      }
      if (t[p] == ']') {
        ++p;
        return list;
      }
      throw YamlError("while parsing a flow sequence, expected ',' or ']', but got '" + std::string(1, t[p]) + "'" +
                      line_no(number));
    }
  }
  vove::Val dict = vove::Val::dict();
  while (true) {
    skip_ws(t, p);
    if (p >= n) throw YamlError("while parsing a flow mapping, expected ',' or '}', but got end of stream" + line_no(number));
    if (t[p] == '}') {
      ++p;
      return dict;
    }
    vove::Val key = flow_node(t, p, number, plain, ptext, depth);
    skip_ws(t, p);
    vove::Val v;
    if (p < n && t[p] == ':') {
      ++p;
      skip_ws(t, p);
      if (p < n && !(t[p] == '}' || t[p] == ',')) v = flow_node(t, p, number, plain, ptext, depth);
    }
    dict.d->set(key_text(key), v);
    skip_ws(t, p);
    if (p < n && t[p] == ',') {
      ++p;
      continue;
    }
    if (p < n && t[p] == '}') {
      ++p;
      return dict;
    }
    throw YamlError("while parsing a flow mapping, expected ',' or '}'" + line_no(number));
  }
}

// ---- the block reader

struct Line {
  int indent = -1;
  std::string text;
  int number = 0;
};

struct Doc {
  std::vector<Line> lines;
  std::size_t pos = 0;
  // The made-up line of a sequence entry that opens a mapping: it stands at
  // pos until consumed (kept aside rather than inserted, so a long list of
  // such entries costs no copying of the lines after it).
  std::optional<Line> made;

  explicit Doc(const std::string& text) {
    int number = 0;
    for (const std::string& piece : vove::splitlines(text)) {
      ++number;
      const std::string s = vove::strip(piece);
      if (s.empty() && piece.find('\t') != std::string::npos) continue;
      Line l;
      l.number = number;
      if (s.empty() || s[0] == '#') {
        lines.push_back(l);
        continue;
      }
      std::size_t k = 0;
      while (k < piece.size() && piece[k] == ' ') ++k;
      l.indent = static_cast<int>(k);
      l.text = piece.substr(k);
      lines.push_back(std::move(l));
    }
  }

  bool has() const { return made || pos < lines.size(); }
  const Line& cur() const { return made ? *made : lines[pos]; }
  void next() {
    if (made) made.reset();
    else ++pos;
  }
  void skip_blank() {
    while (has() && cur().indent < 0) next();
  }
  static bool entry(const Line& l) { return l.indent >= 0 && (l.text.compare(0, 2, "- ") == 0 || l.text == "-"); }
  static std::string ltrim(const std::string& t) {
    std::size_t k = t.find_first_not_of(' ');
    return k == std::string::npos ? "" : t.substr(k);
  }

  bool split_key(const std::string& text, std::string& key, std::string& rest, int number) const {
    if (text.empty()) return false;
    if (text[0] == '"' || text[0] == '\'') {
      std::size_t p = 0;
      key = quoted(text, p, number);
      while (p < text.size() && ws(text[p])) ++p;
      if (p < text.size() && text[p] == ':' && (p + 1 == text.size() || text[p + 1] == ' ')) {
        rest = text.substr(p + 1);
        return true;
      }
      return false;
    }
    if (text[0] == ':' && (text.size() == 1 || text[1] == ' ')) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '#' && text[i - 1] == ' ') return false;
      if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) {
        key = vove::rstrip(text.substr(0, i));
        rest = text.substr(i + 1);
        return !key.empty();
      }
    }
    return false;
  }

  vove::Val node(int min, int depth) {
    if (depth >= kYamlMaxDepth) throw YamlError("collections are too deeply nested" + line_no(has() ? cur().number : 0));
    skip_blank();
    if (!has() || cur().indent < min) return vove::Val();
    const int ind = cur().indent;
    if (entry(cur())) {
      vove::Val list = vove::Val::list();
      while (true) {
        skip_blank();
        if (!has() || cur().indent != ind || !entry(cur())) break;
        const Line l = cur();
        next();
        const std::string item = l.text.size() >= 2 ? l.text.substr(2) : "";
        const std::string s = vove::strip(item);
        std::string k, r;
        if (s.empty()) {
          list.l->push_back(node(ind + 1, depth + 1));
        } else if (s[0] != '[' && s[0] != '{' && split_key(strip_comment(s), k, r, l.number)) {
          Line m;
          m.indent = ind + 2 + static_cast<int>(item.size() - ltrim(item).size());
          m.text = s;
          m.number = l.number;
          made = m;
          list.l->push_back(node(m.indent, depth + 1));
        } else {
          list.l->push_back(scalar_value(item, ind + 1, l.number, depth));
        }
      }
      return list;
    }
    vove::Val dict = vove::Val::dict();
    while (true) {
      skip_blank();
      if (!has()) break;
      const Line& h = cur();
      if (h.indent < ind) break;
      if (h.indent > ind) throw YamlError("mapping values are not allowed here" + line_no(h.number));
      if (h.text.compare(0, 2, "- ") == 0) throw YamlError("expected <block end>, but found '-'" + line_no(h.number));
      std::string key, rest;
      if (!split_key(h.text, key, rest, h.number)) throw YamlError("could not find expected ':'" + line_no(h.number));
      const int number = h.number;
      next();
      const std::string v = vove::strip(strip_comment(rest));
      vove::Val value;
      if (!v.empty()) {
        value = scalar_value(rest, ind + 1, number, depth);
      } else {
        skip_blank();
        if (has() && cur().indent > ind) value = node(cur().indent, depth + 1);
        else if (has() && cur().indent == ind && entry(cur())) value = node(ind, depth + 1);
      }
      dict.d->set(key, value);
    }
    return dict;
  }

  // Appends the continuation lines of a plain scalar.
  std::string gather_plain(std::string t, int min) {
    while (true) {
      skip_blank();
      if (!has()) break;
      const Line& l = cur();
      if (l.indent < min || entry(l)) break;
      const char f = l.text.empty() ? ' ' : l.text[0];
      if (!std::strchr(" '\"[]{}#", f)) {
        std::size_t c = l.text.find(':');
        if (c != std::string::npos && (c + 1 == l.text.size() || l.text[c + 1] == ' ' || l.text[c + 1] == '\t')) break;
      }
      t += ' ';
      t += vove::strip(strip_comment(l.text));
      next();
    }
    return t;
  }

  // Appends lines while brackets are open, scanning each added piece once.
  std::string gather_flow(std::string t) {
    int count = 0;
    char run = 0;
    char last = 0;  // last character other than space, tab, newline
    std::size_t i = 0;
    bool pending_quote = false;  // a single quote at the end of the text so far
    auto scan = [&]() {
      const std::size_t n = t.size();
      if (pending_quote) {
        pending_quote = false;
        if (i < n && t[i] == '\'') {
          ++i;  // two single quotes: the run stays open
        } else {
          run = 0;
        }
      }
      for (; i < n; ++i) {
        const char c = t[i];
        if (run == '\'') {
          if (c == '\'') {
            if (i + 1 >= n) {
              pending_quote = true;
              ++i;
              break;
            }
            if (t[i + 1] == '\'') ++i;
            else run = 0;
          }
          continue;
        }
        if (run == '"') {
          if (c == '\\') ++i;
          else if (c == '"') run = 0;
          continue;
        }
        if ((c == '\'' || c == '"') && (last == 0 || std::strchr(",:[{", last))) {
          run = c;
          last = c;
          continue;
        }
        if (c == '[' || c == '{') ++count;
        else if (c == ']' || c == '}') --count;
        if (!ws(c)) last = c;
      }
      if (i > n) i = n;
    };
    t = strip_comment(t);
    if (t.empty()) return t;
    scan();
    while (count > 0 && has()) {
      const Line l = cur();
      next();
      if (l.indent >= 0) {
        t += '\n';
        t += strip_comment(l.text);
      }
      scan();
    }
    return t;
  }

  // Whether a quoted scalar starting at t[0] closes within t, resumably.
  struct QuoteScan {
    std::size_t i = 1;
    bool closed = false;
  };
  static void scan_quote(const std::string& t, QuoteScan& s) {
    const char q = t[0];
    const std::size_t n = t.size();
    while (s.i < n) {
      if (q == '\'') {
        if (t[s.i] == '\'') {
          // At the end it closes: a continuation always begins with a space.
          if (s.i + 1 < n && t[s.i + 1] == '\'') {
            s.i += 2;
            continue;
          }
          s.closed = true;
          return;
        }
        ++s.i;
      } else {
        if (t[s.i] == '\\') {
          if (s.i + 1 >= n) return;
          s.i += 2;
          continue;
        }
        if (t[s.i] == '"') {
          s.closed = true;
          return;
        }
        ++s.i;
      }
    }
  }

  vove::Val scalar_value(const std::string& text, int min, int number, int depth) {
    std::string t = vove::strip(text);
    while (!t.empty() && (t[0] == '!' || t[0] == '&')) {
      auto sp = t.find(' ');
      t = sp == std::string::npos ? "" : vove::strip(t.substr(sp + 1));
    }
    if (t.empty()) return vove::Val();
    const char c = t[0];
    if (c == '"' || c == '\'') {
      QuoteScan qs;
      scan_quote(t, qs);
      while (!qs.closed) {
        if (!has()) break;  // the reader's own end-of-stream error stands
        skip_blank();
        if (!has()) throw YamlError("while scanning a quoted scalar, found unexpected end of stream" + line_no(number));
        t += ' ';
        t += vove::strip(cur().text);
        next();
        scan_quote(t, qs);
      }
      std::size_t p = 0;
      std::string v = quoted(t, p, number);
      const std::string after = vove::strip(t.substr(p));
      if (!after.empty() && after[0] != '#')
        throw YamlError("expected <block end>, but found '<scalar>'" + line_no(number));
      return vove::Val(v);
    }
    if (c == '*') throw YamlError("found undefined alias '" + t.substr(1) + "'" + line_no(number));
    if (c == '|' || c == '>') return block_scalar(t.substr(1), c == '|', min);
    if (c == '@' || c == '`')
      throw YamlError(std::string("found character '") + c + "' that cannot start any token" + line_no(number));
    if (c == '[' || c == '{') {
      const std::string g = gather_flow(t);
      std::size_t p = 0;
      vove::Val v = flow(g, p, number, depth + 1);
      skip_ws(g, p);
      if (p < g.size() && g[p] != '#')
        throw YamlError("expected <block end>, but found '" + std::string(1, g[p]) + "'" + line_no(number));
      return v;
    }
    if (c == '%') throw YamlError("found character '%' that cannot start any token" + line_no(number));
    const std::string joined = gather_plain(strip_comment(t), min);
    if (joined.find(": ") != std::string::npos) throw YamlError("mapping values are not allowed here" + line_no(number));
    return resolve_plain(vove::strip(joined));
  }

  vove::Val block_scalar(const std::string& header, bool literal, int min) {
    std::vector<std::string> out;
    int B = -1;
    while (has()) {
      const Line& l = cur();
      if (l.indent < 0) {
        out.emplace_back();
        next();
        continue;
      }
      if (l.indent < min) break;
      if (B < 0) B = l.indent;
      if (l.indent < B) break;
      out.push_back(std::string(static_cast<std::size_t>(l.indent - B), ' ') + l.text);
      next();
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    std::string s;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i) s += literal ? "\n" : (!out[i - 1].empty() && !out[i].empty() ? " " : "\n");
      s += out[i];
    }
    if (!out.empty() && header.find('-') == std::string::npos) s += '\n';
    return vove::Val(s);
  }
};

}  // namespace yaml_detail

vove::Val ydate(const std::string& text) {
  vove::Val v(text);
  v.i = DATE_MARK;
  return v;
}

vove::Val yaml_load(const std::string& text) {
  yaml_detail::Doc doc(text);
  doc.skip_blank();
  if (!doc.has()) return vove::Val();
  const yaml_detail::Line& first = doc.cur();
  std::string k, r;
  const bool key_line = !first.text.empty() && first.text[0] != '[' && first.text[0] != '{' &&
                        doc.split_key(first.text, k, r, first.number);
  if (yaml_detail::Doc::entry(first) || key_line) {
    vove::Val v = doc.node(first.indent, 0);
    doc.skip_blank();
    if (doc.has()) throw YamlError("expected <block end>, but found something else (line " + std::to_string(doc.cur().number) + ")");
    return v;
  }
  const int number = first.number;
  std::string joined;
  bool any = false;
  while (doc.has()) {
    if (doc.cur().indent >= 0) {
      if (any) joined += ' ';
      joined += vove::strip(doc.cur().text);
      any = true;
    }
    doc.next();
  }
  return doc.scalar_value(joined, 0, number, 0);
}

// ---- the writer

namespace yaml_detail {

bool plain_ok(const std::string& text) {
  if (text.empty() || text != vove::strip(text)) return false;
  try {
    vove::Val v = resolve_plain(text);
    if (!v.is_str() || is_date(v) || v.s != text) return false;
  } catch (...) {
    return false;
  }
  static const char* first_bad = "-?:,[]{}#&*!|>'\"%@`";
  if (std::strchr(first_bad, text[0])) {
    if (!(text[0] == '-' || text[0] == '?' || text[0] == ':') || text.size() < 2 || text[1] == ' ') return false;
  }
  if (text.find(": ") != std::string::npos || text.find(" #") != std::string::npos) return false;
  if (text.back() == ':') return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  // Line separators outside ASCII would split the line for the reader.
  if (text.find("\xC2\x85") != std::string::npos || text.find("\xE2\x80\xA8") != std::string::npos ||
      text.find("\xE2\x80\xA9") != std::string::npos)
    return false;
  return true;
}

std::string dump_str(const std::string& text) {
  if (plain_ok(text)) return text;
  bool ctrl = false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) ctrl = true;
  const bool seps = text.find("\xC2\x85") != std::string::npos || text.find("\xE2\x80\xA8") != std::string::npos ||
                    text.find("\xE2\x80\xA9") != std::string::npos;
  if (!ctrl && !seps) return "'" + vove::replace_all(text, "'", "''") + "'";
  std::string o = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') o += "\\t";
    else if (c == '\n') o += "\\n";
    else if (c == '"') o += "\\\"";
    else if (c == '\\') o += "\\\\";
    else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      o += b;
    } else if (text.compare(i, 2, "\xC2\x85") == 0) {
      o += "\\N";
      ++i;
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      o += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      o += "\\u2029";
      i += 2;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

std::string dump_scalar(const vove::Val& v) {
  if (is_date(v)) return v.s;
  switch (v.kind) {
    case vove::Val::NONE: return "null";
    case vove::Val::BOOL: return v.b ? "true" : "false";
    case vove::Val::INT: return vove::pystr(v);
    case vove::Val::FLOAT: {
      if (std::isnan(v.f)) return ".nan";
      if (std::isinf(v.f)) return v.f < 0 ? "-.inf" : ".inf";
      std::string s = vove::float_repr(v.f);
      if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s += ".0";
      return s;
    }
    case vove::Val::STR: return dump_str(v.s);
    default: return "";
  }
}

void dump_map(std::string& out, const vove::Val& value, int indent) {
  if (!value.is_dict()) return;
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  for (auto& [k, v] : value.d->items) {
    out += pad + dump_str(k) + ":";
    if (v.is_dict()) {
      if (v.d->empty()) out += " {}\n";
      else {
        out += "\n";
        dump_map(out, v, indent + 2);
      }
    } else if (v.is_list()) {
      if (v.l->empty()) {
        out += " []\n";
        continue;
      }
      out += "\n";
      for (const vove::Val& item : *v.l) {
        out += pad + "-";
        if (item.is_dict() && !item.d->empty()) {
          std::string sub;
          dump_map(sub, item, indent + 2);
          out += " " + sub.substr(static_cast<std::size_t>(indent + 2));
        } else if (item.is_list()) {
          out += " []\n";
        } else {
          out += " " + dump_scalar(item) + "\n";
        }
      }
    } else {
      out += " " + dump_scalar(v) + "\n";
    }
  }
}

}  // namespace yaml_detail

std::string yrepr(const vove::Val& v) {
  if (is_date(v)) {
    auto num = [&](int from, int len) { return std::to_string(vove::py_int(v.s.substr(from, len)).value_or(0)); };
    return "datetime.date(" + num(0, 4) + ", " + num(5, 2) + ", " + num(8, 2) + ")";
  }
  if (v.is_str()) return vove::str_repr(v.s);
  return vove::repr(v);
}

}  // namespace vevazizov::modder
