// The outreach template engine: replacement fields filled from a dictionary
// and each value formatted by its format code (the text after the colon), as Python's
// str.format_map and format() do, without attribute or index access.
#include <cmath>
#include <cstdio>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_seed/outreach.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

[[noreturn]] void value_error(const std::string& m) { throw vove::PyErr("ValueError", m); }

// A width or precision beyond this would ask for a string of gigabytes from
// one template field; it is refused like an over-long digit run.
constexpr std::int64_t MAX_WIDTH = 100000;

std::uint32_t decode_cp(const std::string& s) {
  std::vector<std::uint32_t> u = vove::ucase_detail::u32(s);
  return u.empty() ? 0 : u[0];
}

bool is_align(const std::string& c) { return c == "<" || c == ">" || c == "=" || c == "^"; }

std::string upper_ascii(const std::string& s) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(s)) vove::ucase_detail::map_full(out, cp, 1);
  return out;
}

}  // namespace

std::string char_name(std::uint32_t cp) {
  if (cp >= 33 && cp <= 126) return std::string(1, static_cast<char>(cp));
  char buf[16];
  snprintf(buf, sizeof buf, "\\x%x", cp);
  return buf;
}

std::int64_t spec_int(const std::vector<std::string>& cps, size_t& pos, bool& found) {
  std::int64_t v = 0;
  while (pos < cps.size()) {
    std::string d = seed::ascii_digits(cps[pos]);
    if (d.size() != 1 || d[0] < '0' || d[0] > '9') break;
    if (v > 461168601842738790LL) value_error("Too many decimal digits in format string");
    v = v * 10 + (d[0] - '0');
    if (v > MAX_WIDTH) value_error("Too many decimal digits in format string");
    found = true;
    ++pos;
  }
  return v;
}

Spec parse_spec(const std::string& text, std::uint32_t default_type, char default_align, const std::string& type_name) {
  Spec s;
  std::vector<std::string> c = vove::cps(text);
  size_t i = 0, n = c.size();
  if (n >= 2 && is_align(c[1])) {
    s.fill = c[0];
    s.align = c[1][0];
    s.fill_given = s.align_given = true;
    i = 2;
  } else if (n >= 1 && is_align(c[0])) {
    s.align = c[0][0];
    s.align_given = true;
    i = 1;
  }
  if (i < n && (c[i] == "+" || c[i] == "-" || c[i] == " ")) s.sign = c[i++][0];
  if (i < n && c[i] == "z") s.no_neg_zero = true, ++i;
  if (i < n && c[i] == "#") s.alternate = true, ++i;
  if (i < n && c[i] == "0" && !s.fill_given) {
    s.fill = "0";
    if (default_align == '>' && !s.align_given) s.align = '=';
    ++i;
  }
  bool found = false;
  std::int64_t w = spec_int(c, i, found);
  if (found) s.width = w;
  if (i < n && c[i] == ",") s.grouping = ',', ++i;
  if (i < n && c[i] == "_") {
    if (s.grouping == ',') value_error("Cannot specify both ',' and '_'.");
    s.grouping = '_';
    ++i;
    if (i < n && c[i] == ",") value_error("Cannot specify both ',' and '_'.");
  }
  if (i < n && c[i] == ".") {
    ++i;
    bool got = false;
    std::int64_t p = spec_int(c, i, got);
    if (!got) value_error("Format specifier missing precision");
    s.precision = p;
  }
  if (n - i >= 2) value_error("Invalid format specifier '" + text + "' for object of type '" + type_name + "'");
  s.type = n - i == 1 ? decode_cp(c[i]) : default_type;
  if (s.grouping) {
    std::uint32_t t = s.type;
    bool ok = t == 0 || t == '%' || t == 'E' || t == 'F' || t == 'G' || t == 'd' || t == 'e' || t == 'f' || t == 'g' ||
              ((t == 'b' || t == 'o' || t == 'x' || t == 'X') && s.grouping == '_');
    if (!ok) value_error(std::string("Cannot specify '") + s.grouping + "' with '" + char_name(t) + "'.");
  }
  return s;
}

std::string pad(const std::string& text, const Spec& spec, char default_align) {
  std::int64_t n = static_cast<std::int64_t>(vove::cplen(text));
  std::int64_t total = spec.width > n ? spec.width : n;
  char align = spec.align ? spec.align : default_align;
  std::int64_t extra = total - n;
  auto fill = [&](std::int64_t k) {
    std::string f;
    for (std::int64_t j = 0; j < k; ++j) f += spec.fill;
    return f;
  };
  if (align == '>') return fill(extra) + text;
  if (align == '^') return fill(extra / 2) + text + fill(extra - extra / 2);
  return text + fill(extra);
}

std::string group_digits(const std::string& digits, char sep, int size) {
  if (!sep || digits.empty()) return digits;
  std::string out(1, digits[0]);
  for (size_t i = 1; i < digits.size(); ++i) {
    if ((digits.size() - i) % static_cast<size_t>(size) == 0) out += sep;
    out += digits[i];
  }
  return out;
}

std::string num_layout(bool negative, const std::string& prefix, const std::string& digits, const std::string& rest,
                       const Spec& spec, int size) {
  std::string sign = negative ? "-" : spec.sign == '+' ? "+" : spec.sign == ' ' ? " " : "";
  std::string head = sign + prefix;
  if (spec.align != '=') return pad(head + group_digits(digits, spec.grouping, size) + rest, spec, '>');
  if (spec.fill == "0" && spec.grouping) {
    std::string d = digits;
    for (;;) {
      std::string r = head + group_digits(d, spec.grouping, size) + rest;
      if (spec.width < 0 || static_cast<std::int64_t>(vove::cplen(r)) >= spec.width) return r;
      d = "0" + d;
    }
  }
  std::string body = group_digits(digits, spec.grouping, size) + rest;
  std::int64_t k = spec.width - static_cast<std::int64_t>(vove::cplen(head) + vove::cplen(body));
  std::string fill;
  for (std::int64_t j = 0; j < k; ++j) fill += spec.fill;
  return head + fill + body;
}

std::string format_float(double x, const Spec& spec, bool from_int) {
  std::uint32_t t = spec.type;
  if (!(t == 0 || t == '%' || t == 'E' || t == 'F' || t == 'G' || t == 'e' || t == 'f' || t == 'g' || t == 'n'))
    value_error("Unknown format code '" + char_name(t) + "' for object of type '" + (from_int ? "int" : "float") + "'");
  std::uint32_t wt = t;
  if (t == 0 && spec.precision >= 0) wt = 'g';
  if (t == 'n') wt = 'g';
  std::string suffix;
  double v = x;
  if (t == '%') {
    v = x * 100;
    wt = 'f';
    suffix = "%";
  }
  int prec = spec.precision >= 0 ? static_cast<int>(spec.precision) : 6;
  double a = std::fabs(v);
  bool upper = t == 'E' || t == 'F' || t == 'G';
  std::string body;
  if (std::isnan(v)) {
    body = upper ? "NAN" : "nan";
  } else if (std::isinf(v)) {
    body = upper ? "INF" : "inf";
  } else if (wt == 0) {
    body = vove::float_repr(a);
  } else if (wt == 'e' || wt == 'E') {
    body = vove::fmt_e(a, prec);
  } else if (wt == 'f' || wt == 'F') {
    body = vove::fmt_f(a, prec);
  } else {
    body = vove::fmt_g(a, prec == 0 ? 1 : prec, spec.alternate);
  }
  if (upper) body = upper_ascii(body);
  bool finite = std::isfinite(v);
  if (t == 0 && spec.precision >= 0 && finite && body.find_first_of(".eEan") == std::string::npos) body += ".0";
  if (spec.alternate && finite && (wt == 'e' || wt == 'E' || wt == 'f' || wt == 'F') &&
      body.find('.') == std::string::npos) {
    size_t e = body.find_first_of("eE");
    if (e == std::string::npos)
      body += ".";
    else
      body.insert(e, ".");
  }
  bool negative = std::signbit(v) && !std::isnan(v);
  if (negative && spec.no_neg_zero && body.find_first_not_of("0.eE+-") == std::string::npos) negative = false;
  size_t run = 0;
  while (run < body.size() && body[run] >= '0' && body[run] <= '9') ++run;
  return num_layout(negative, "", body.substr(0, run), body.substr(run) + suffix, spec, 3);
}

std::string format_int(const vove::BigInt& n, const Spec& spec, const std::string& type_name) {
  std::uint32_t t = spec.type;
  bool integer = t == 'b' || t == 'c' || t == 'd' || t == 'n' || t == 'o' || t == 'x' || t == 'X';
  bool floaty = t == 'e' || t == 'E' || t == 'f' || t == 'F' || t == 'g' || t == 'G' || t == '%';
  if (!integer && !floaty)
    value_error("Unknown format code '" + char_name(t) + "' for object of type '" + type_name + "'");
  std::string mag = n.digits();
  if (mag.empty()) mag = "0";
  if (floaty) {
    if (mag.size() > 308) throw vove::PyErr("OverflowError", "int too large to convert to float");
    return format_float(*vove::parse_float((n.neg ? "-" : "") + mag), spec, true);
  }
  if (spec.precision >= 0) value_error("Precision not allowed in integer format specifier");
  if (spec.no_neg_zero) value_error("Negative zero coercion (z) not allowed in integer format specifier");
  if (t == 'c') {
    if (spec.sign) value_error("Sign not allowed with integer format specifier 'c'");
    if (spec.alternate) value_error("Alternate form (#) not allowed with integer format specifier 'c'");
    if (n.neg || mag.size() > 7 || std::stoll(mag) >= 0x110000)
      throw vove::PyErr("OverflowError", "%c arg not in range(0x110000)");
    return pad(vove::utf8(static_cast<std::uint32_t>(std::stoll(mag))), spec, '>');
  }
  if (t == 'd' || t == 'n') return num_layout(n.neg, "", mag, "", spec, 3);
  int base = t == 'b' ? 2 : t == 'o' ? 8 : 16;
  std::string digits;
  std::string q = mag;
  if (q == "0") digits = "0";
  while (!q.empty() && q != "0") {
    std::string next;
    int rem = 0;
    for (char ch : q) {
      int cur = rem * 10 + (ch - '0');
      int d = cur / base;
      rem = cur % base;
      if (!next.empty() || d) next += static_cast<char>('0' + d);
    }
    digits += "0123456789abcdef"[rem];
    q = next;
  }
  digits.assign(digits.rbegin(), digits.rend());
  if (t == 'X') digits = upper_ascii(digits);
  std::string prefix;
  if (spec.alternate) prefix = t == 'b' ? "0b" : t == 'o' ? "0o" : t == 'x' ? "0x" : "0X";
  return num_layout(n.neg, prefix, digits, "", spec, 4);
}

std::string format_value(const vove::Val& value, const std::string& spec) {
  if (spec.empty()) return vove::pystr(value);
  switch (value.kind) {
    case vove::Val::BOOL:
      return format_int(vove::BigInt(value.b ? 1LL : 0LL), parse_spec(spec, 'd', '>', "bool"), "bool");
    case vove::Val::INT:
      return format_int(value.s.empty() ? vove::BigInt(static_cast<long long>(value.i)) : vove::BigInt::parse(value.s),
                        parse_spec(spec, 'd', '>', "int"), "int");
    case vove::Val::FLOAT:
      return format_float(value.f, parse_spec(spec, 0, '>', "float"), false);
    case vove::Val::STR: {
      Spec s = parse_spec(spec, 's', '<', "str");
      if (s.type != 's') value_error("Unknown format code '" + char_name(s.type) + "' for object of type 'str'");
      if (s.sign == ' ') value_error("Space not allowed in string format specifier");
      if (s.sign) value_error("Sign not allowed in string format specifier");
      if (s.no_neg_zero) value_error("Negative zero coercion (z) not allowed in string format specifier");
      if (s.alternate) value_error("Alternate form (#) not allowed in string format specifier");
      if (s.align == '=') value_error("'=' alignment not allowed in string format specifier");
      std::string text = value.s;
      if (s.precision >= 0) text = vove::cpslice(text, 0, s.precision);
      return pad(text, s, '<');
    }
    default:
      throw vove::PyErr("TypeError",
                        std::string("unsupported format string passed to ") + vove::type_name(value) + ".__format__");
  }
}

std::vector<FmtPiece> fmt_parse(const std::string& t) {
  std::vector<FmtPiece> out;
  size_t pos = 0, n = t.size();
  while (pos < n) {
    FmtPiece p;
    size_t b = t.find_first_of("{}", pos);
    if (b == std::string::npos) {
      p.literal = t.substr(pos);
      out.push_back(p);
      break;
    }
    if (t[b] == '}') {
      if (b + 1 >= n || t[b + 1] != '}') value_error("Single '}' encountered in format string");
      p.literal = t.substr(pos, b + 1 - pos);
      pos = b + 2;
      out.push_back(p);
      continue;
    }
    if (b + 1 >= n) value_error("Single '{' encountered in format string");
    if (t[b + 1] == '{') {
      p.literal = t.substr(pos, b + 1 - pos);
      pos = b + 2;
      out.push_back(p);
      continue;
    }
    p.literal = t.substr(pos, b - pos);
    p.has_field = true;
    size_t i = b + 1;
    char stop = 0;
    while (i < n) {
      char c = t[i];
      if (c == '[') {
        size_t close = t.find(']', i + 1);
        if (close == std::string::npos) {
          i = n;
          break;
        }
        i = close + 1;
        continue;
      }
      if (c == '{') value_error("unexpected '{' in field name");
      if (c == '!' || c == ':' || c == '}') {
        stop = c;
        break;
      }
      ++i;
    }
    p.field_name = t.substr(b + 1, i - b - 1);
    if (!stop) value_error("expected '}' before end of string");
    pos = i + 1;
    if (stop == '!') {
      if (pos >= n) value_error("end of string while looking for conversion specifier");
      unsigned char lead = static_cast<unsigned char>(t[pos]);
      size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      p.conversion = t.substr(pos, len);
      p.has_conversion = true;
      pos += p.conversion.size();
      if (pos < n) {
        if (t[pos] == '}') {
          ++pos;
          out.push_back(p);
          continue;
        }
        if (t[pos] != ':') value_error("expected ':' after conversion specifier");
        ++pos;
      }
      stop = ':';
    }
    if (stop == ':') {
      int depth = 1;
      size_t j = pos;
      for (; j < n; ++j) {
        if (t[j] == '{') {
          ++depth;
          p.spec_nested = true;
        } else if (t[j] == '}') {
          if (--depth == 0) break;
        }
      }
      if (j >= n) value_error("unmatched '{' in format spec");
      p.format_spec = t.substr(pos, j - pos);
      pos = j + 1;
    }
    out.push_back(p);
  }
  return out;
}

std::string ascii_of(const std::string& text) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    char buf[16];
    if (cp <= 127)
      out += static_cast<char>(cp);
    else {
      if (cp <= 0xFF)
        snprintf(buf, sizeof buf, "\\x%02x", cp);
      else if (cp <= 0xFFFF)
        snprintf(buf, sizeof buf, "\\u%04x", cp);
      else
        snprintf(buf, sizeof buf, "\\U%08x", cp);
      out += buf;
    }
  }
  return out;
}

std::string format_map(const std::string& text, const vove::Val& mapping, int budget) {
  if (budget <= 0) value_error("Max string recursion exceeded");
  std::string out;
  for (const FmtPiece& p : fmt_parse(text)) {
    out += p.literal;
    if (!p.has_field) continue;
    size_t cut = p.field_name.find_first_of(".[");
    std::string key = p.field_name.substr(0, cut);
    std::string accessor = cut == std::string::npos ? "" : p.field_name.substr(cut);
    if (key.find_first_not_of("0123456789") == std::string::npos)
      value_error("Format string contains positional fields");
    const vove::Val* found = mapping.is_dict() ? mapping.d->get(key) : nullptr;
    if (!found) throw vove::PyErr("KeyError", vove::str_repr(key));
    vove::Val value = *found;
    if (!accessor.empty()) {
      std::string tn = vove::type_name(value);
      if (accessor[0] == '[') throw vove::PyErr("TypeError", "'" + tn + "' object is not subscriptable");
      std::string attr = accessor.substr(1, accessor.find_first_of(".[", 1) - 1);
      throw vove::PyErr("AttributeError", "'" + tn + "' object has no attribute '" + attr + "'");
    }
    if (p.has_conversion) {
      std::uint32_t cp = decode_cp(p.conversion);
      if (cp == 'r')
        value = vove::Val(vove::repr(value));
      else if (cp == 's')
        value = vove::Val(vove::pystr(value));
      else if (cp == 'a')
        value = vove::Val(ascii_of(vove::repr(value)));
      else
        value_error("Unknown conversion specifier " + char_name(cp));
    }
    std::string spec = p.spec_nested ? format_map(p.format_spec, mapping, budget - 1) : p.format_spec;
    out += format_value(value, spec);
  }
  return out;
}

std::string tidy(const std::string& text) {
  std::vector<std::string> lines = vove::split(text, "\n");
  for (std::string& l : lines) l = vove::rstrip(l);
  std::string s = vove::join(lines, "\n");
  s = vove::re::compile("[ \\t]{2,}").sub(" ", s);
  s = vove::re::compile("\\n{3,}").sub("\\n\\n", s);
  return vove::strip(s);
}

}  // namespace vevazizov::seed_closer
