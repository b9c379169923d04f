// The content tools' shared value helpers (see master.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "runtime/pysum.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master {

using vove::PyErr;
using vove::Val;

// Accepts the code points that Python's str.isspace accepts, including the separators 0x1C to
// 0x1F, which C's isspace leaves out.
bool py_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool is_decimal(uint32_t cp) { return vove::ucase::in(vove::ucase::DECIMAL, cp); }

// The ASCII digit of a Unicode decimal digit: its distance from the zero that
// starts its run.
char digit_of(uint32_t cp) {
  // Walks back to the start of the run of decimal digits: U+0665 stops at U+0660, a distance of 5,
  // so the result is '5'.
  uint32_t s = cp;
  while (s > 0 && is_decimal(s - 1)) --s;
  // The remainder matters where several digit sets sit side by side. U+1D7D9 lies 11 past the
  // start of its run at U+1D7CE, and 11 % 10 gives '1'.
  return char('0' + (cp - s) % 10);
}

PyErr stats_err(const std::string& m) { return PyErr("statistics.StatisticsError", m); }

// Adds from the back because grow_expansion puts its running total last, with the rounding errors
// before it. An empty list gives 0.0.
double sum_down(const std::vector<double>& p) {
  double t = 0.0;
  for (size_t k = p.size(); k-- > 0;) t += p[k];
  return t;
}

}  // namespace

void need_hashable(const Val& v) {
  if (v.is_list() || v.is_dict())
    throw PyErr("TypeError", std::string("unhashable type: '") + vove::type_name(v) + "'");
}

// Follows Python's rule for dict keys, where 1, 1.0 and True are the same key, while a string
// equals only a string and None only None.
bool key_eq(const Val& a, const Val& b) {
  if (a.is_str() || b.is_str()) return a.is_str() && b.is_str() && a.s == b.s;
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  // An int with a non-empty s is compared by that text, so the comparison of i below is reached
  // only when neither side is such an int.
  const bool abig = a.is_int() && !a.s.empty(), bbig = b.is_int() && !b.s.empty();
  if (abig || bbig) return abig && bbig && a.s == b.s;
  if (a.is_float() || b.is_float()) return a.num() == b.num();
  const int64_t x = a.is_bool() ? int64_t(a.b) : a.i, y = b.is_bool() ? int64_t(b.b) : b.i;
  return x == y;
}

std::vector<Val> iterate(const Val& v) {
  if (v.is_none()) throw PyErr("TypeError", "'NoneType' object is not iterable");
  return vove::iter(v);
}

// The reference is to the dict that v points at, so a write through it changes that dict even
// though v is const.
vove::Dict& as_dict(const Val& v) {
  if (!v.is_dict())
    throw PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute 'get'");
  return *v.d;
}

const std::string& re_text(const Val& v) {
  if (!v.is_str())
    throw PyErr("TypeError",
                std::string("expected string or bytes-like object, got '") + vove::type_name(v) + "'");
  return v.s;
}

std::string ascii_digits(const std::string& text) {
  std::string out;
  // Only decimal digits change; every other character (a sign, an underscore,
  // a space) is copied, so int() and float() texts keep their shape.
  for (uint32_t cp : vove::to_u32(text)) {
    // ASCII digits are already in the wanted form, so only code points above 127 need the table
    // lookup.
    if (cp > 127 && is_decimal(cp))
      out += digit_of(cp);
    else
      vove::append_utf8(out, cp);
  }
  return out;
}

double py_float(const std::string& text) {
  std::string t;
  for (uint32_t cp : vove::to_u32(text)) {
    if (cp > 127 && is_decimal(cp))
      t += digit_of(cp);
    else
      vove::append_utf8(t, cp);
  }
  if (auto d = vove::parse_float(t)) return *d;
  // The message quotes the caller's text, not the copy with its digits replaced.
  throw PyErr("ValueError", "could not convert string to float: " + vove::str_repr(text));
}

std::string universal_newlines(const std::string& text) { return vove::translate_newlines(text); }

std::string read_stdin_text() {
  std::string all;
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = read(0, buf.data(), buf.size());
    // A read interrupted by a signal has not ended the input, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf.data(), size_t(n));
  }
  // Newlines are translated once the input is whole, so a "\r\n" split between two reads is still
  // seen as a pair.
  return universal_newlines(all);
}

// Treats chars as a set, not as a prefix or suffix, and compares code points so that a multi-byte
// character is removed whole or not at all.
std::string strip_chars(const std::string& text, const std::string& chars) {
  const std::vector<uint32_t> set = vove::to_u32(chars);
  const std::vector<uint32_t> cps = vove::to_u32(text);
  auto in = [&](uint32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); };
  size_t a = 0, b = cps.size();
  while (a < b && in(cps[a])) ++a;
  while (b > a && in(cps[b - 1])) --b;
  return vove::from_u32(cps, a, b);
}

std::string lstrip_ws(const std::string& text) {
  const std::vector<uint32_t> cps = vove::to_u32(text);
  size_t a = 0;
  while (a < cps.size() && py_space(cps[a])) ++a;
  return vove::from_u32(cps, a, cps.size());
}

// Splits at the last dot of the last path part: "a/b.tar.gz" gives "a/b.tar" and ".gz".
std::pair<std::string, std::string> splitext(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const size_t first = slash == std::string::npos ? 0 : slash + 1;
  // With "a.b/c" the last dot is at 1 and the file name starts at 4, so the dot belongs to the
  // directory. A name such as ".bashrc" also stops here.
  if (dot == std::string::npos || dot <= first) return {path, ""};
  // A dot starts an extension only if some other character comes before it in the name, so "..x"
  // has none.
  for (size_t k = first; k < dot; ++k)
    if (path[k] != '.') return {path.substr(0, dot), path.substr(dot)};
  return {path, ""};
}

std::string slop_pattern(const std::string& phrase) {
  return "\\b" + vove::replace_all(vove::re::escape(phrase), "\\ ", "\\s+") + "\\b";
}

std::string read_input(const std::string& src) {
  return src == "-" ? read_stdin_text() : vove::read_text_utf8(src);
}

vove::Arg& input_arg(vove::Parser& parser, const std::string& help) {
  // The argument may be left out, and its default "-" then makes read_input take standard input.
  vove::Arg& input = parser.pos("input");
  // A string rather than the literal: assigning "?" here draws a false -Wrestrict from g++ 12.
  input.nargs = std::string(1, '?');
  input.def("-");
  input.help = help;
  return input;
}

std::pair<std::vector<std::string>, bool> take_flag(const std::vector<std::string>& argv, const std::string& flag) {
  std::pair<std::vector<std::string>, bool> out{{}, false};
  for (const std::string& a : argv) {
    if (a == flag)
      out.second = true;
    else
      out.first.push_back(a);
  }
  return out;
}

std::optional<std::string> option_value(const std::vector<std::string>& args, const std::string& name) {
  // The first occurrence of name decides. If nothing follows it, arg_after throws IndexError;
  // nullopt means only that name is absent.
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) return arg_after(args, int32_t(i));
  return std::nullopt;
}

std::vector<std::string> plain_words(const std::vector<std::string>& args) {
  // Arguments made up of digits and dots, such as "12" or "1.5", are left out along with those
  // that start with "--".
  const vove::re::Regex& number = vove::re::compile("^[\\d.]+$");
  std::vector<std::string> out;
  for (const std::string& a : args)
    if (!vove::starts(a, "--") && !number.match_at(vove::to_u32(a)).matched) out.push_back(a);
  return out;
}

const std::string& arg_after(const std::vector<std::string>& args, int32_t i) {
  // Adding 1 to i, rather than taking 1 from size(), keeps the test right for an empty list, where
  // the unsigned size would wrap.
  if (i < 0 || size_t(i) + 1 >= args.size()) throw PyErr("IndexError", "list index out of range");
  return args[size_t(i) + 1];
}

void print_help_stderr(vove::Parser& parser) {
  // Pending output goes out first, so it comes before the help text when both streams share a
  // terminal.
  vove::flush();
  const std::string text = vove::ap::help_text(vove::ap::norm(parser, parser.prog));
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

Val load_hooks() {
  return vove::loads(vove::read_text(vevazizov::skill_file("tools/hook-formulas.json")));
}

// Adds x to a sum held as several doubles without losing the rounding error. With e = {1} and x =
// 1e16 the rounded sum is 1e16 and the error 1, so the result is {1, 1e16}.
std::vector<double> grow_expansion(const std::vector<double>& e, double x) {
  std::vector<double> out;
  out.reserve(e.size() + 1);
  double q = x;
  for (double c : e) {
    const double s = q + c;
    // These four steps recover exactly what rounding took from q + c. They rely on strict
    // floating-point evaluation, so letting the compiler reorder them would turn err into zero.
    const double bv = s - q;
    const double av = s - bv;
    const double err = (c - bv) + (q - av);
    if (err != 0.0 || std::isnan(err)) out.push_back(err);
    q = s;
  }
  out.push_back(q);
  return out;
}

double stat_mean(const std::vector<double>& data) {
  if (data.empty()) throw stats_err("mean requires at least one data point");
  std::vector<double> p;
  for (double x : data) p = grow_expansion(p, x);
  const double total = sum_down(p);
  const double n = double(data.size());
  const double m = total / n;
  // The rounded mean m is now checked against the data: subtracting m * n from the exact sum
  // leaves what m missed.
  const double g = -(m * n);
  p = grow_expansion(p, g);
  // The fused multiply-add gives the part of m * n that rounding dropped from g, so g and -e
  // together subtract the exact product.
  const double e = std::fma(m, n, g);
  p = grow_expansion(p, -e);
  return m + sum_down(p) / n;
}

double int_mean(const std::vector<int64_t>& data) {
  if (data.empty()) throw stats_err("mean requires at least one data point");
  int64_t s = 0;
  for (int64_t v : data) s += v;
  return double(s) / double(data.size());
}

// Stays in integers until the last line, so q * n and s * s must fit in int64_t. For {1, 3}, s is
// 4 and q is 10, giving sqrt((20 - 16) / 4) = 1.
double int_pstdev(const std::vector<int64_t>& data) {
  if (data.empty()) throw stats_err("pstdev requires at least one data point");
  int64_t s = 0, q = 0;
  const int64_t n = int64_t(data.size());
  for (int64_t v : data) s += v, q += v * v;
  return std::sqrt(double(q * n - s * s) / double(n * n));
}

}  // namespace vevazizov::master

namespace vevazizov::master {

double py_sum(const std::vector<double>& data) { return vove::py_sum(data); }

}  // namespace vevazizov::master
