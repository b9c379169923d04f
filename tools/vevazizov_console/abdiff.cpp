// ruvozir-uzaved/abdiff: integer and range readers, the register dump
// reader and diff, the streaming memory dump diff, and the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/abdiff.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_abdiff {

using console_common::cfmt;
using vove::Val;

namespace {

// Decimal value of a Unicode decimal digit, or -1.
int decimal_digit(std::uint32_t cp) {
  // Binary search for the first row that starts after cp; the row before it is the only one that
  // can hold cp. This needs the rows sorted by their start. The remainder by 10 lets one row span
  // several runs of ten digits: offset 13 in a row gives digit 3.
  const auto& t = vove::ucase::DECIMAL;
  size_t lo = 0, hi = 64;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (t[mid][0] <= cp) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return -1;
  const auto& r = t[lo - 1];
  if (cp > r[1]) return -1;
  return int((cp - r[0]) % 10);
}

std::string json_text(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = true;
  return vove::dumps(v, o);
}

}  // namespace

// ---- integers and ranges

std::optional<std::int64_t> int0(const std::string& text) {
  // Reads an integer whose base comes from its prefix, as Python's int(text, 0) does, but limited
  // to 64 bits. Anything malformed or too large gives nullopt, and the callers turn that into
  // their own error.
  std::string t = vove::strip(text);
  if (t.empty()) return std::nullopt;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  unsigned base = 10;
  bool prefixed = false;
  // strchr also finds the terminating zero of its list, so a zero byte in the text has to be ruled
  // out separately.
  if (t.size() >= 2 && t[0] == '0' && std::strchr("xXoObB", t[1]) && t[1] != '\0') {
    base = (t[1] == 'x' || t[1] == 'X') ? 16 : (t[1] == 'o' || t[1] == 'O') ? 8 : 2;
    t.erase(0, 2);
    // One underscore may follow the prefix, so "0x_10" is 16, while "0x__10" still begins with an
    // underscore afterwards and is refused below.
    if (!t.empty() && t[0] == '_') t.erase(0, 1);
    prefixed = true;
  }
  if (t.empty() || t.front() == '_' || t.back() == '_' || t.find("__") != std::string::npos) return std::nullopt;
  std::uint64_t acc = 0;
  bool first_zero = false, any_nonzero = false, any = false;
  for (std::uint32_t cp : vove::ucase_detail::u32(t)) {
    if (cp == '_') continue;
    int d = -1;
    if (cp >= '0' && cp <= '9') d = int(cp - '0');
    else if (cp >= 'a' && cp <= 'f') d = int(cp - 'a' + 10);
    else if (cp >= 'A' && cp <= 'F') d = int(cp - 'A' + 10);
    else if (base == 10 && cp >= 0x80) d = decimal_digit(cp);
    if (d < 0 || unsigned(d) >= base) return std::nullopt;
    // Tested before the multiplication so that acc can't pass INT64_MAX. After 922337203685477580
    // in base 10 a 7 still fits and an 8 does not. The limit applies to the magnitude, so the
    // negation at the end can't overflow, and the lowest 64-bit value, -9223372036854775808, is
    // refused.
    if (acc > (std::uint64_t(INT64_MAX) - unsigned(d)) / base) return std::nullopt;
    acc = acc * base + unsigned(d);
    if (!any) first_zero = d == 0;
    any = true;
    if (d != 0) any_nonzero = true;
  }
  // A plain decimal may not start with a zero unless it is all zeros: "007" is refused, "000" is
  // 0, and "0x007" is fine.
  if (!prefixed && first_zero && any_nonzero) return std::nullopt;
  return neg ? -std::int64_t(acc) : std::int64_t(acc);
}

std::int64_t parse_int(const std::string& text, const std::string& option) {
  auto v = int0(text);
  if (!v) throw UsageError(option + " " + vove::str_repr(text) + " is not a number (use hex like 0x00100000)");
  return *v;
}

std::pair<std::int64_t, std::int64_t> parse_range(const std::string& text) {
  static const std::string RX = R"(\s*(0x[0-9a-fA-F]+|\d+)\s*[-:]\s*(0x[0-9a-fA-F]+|\d+)\s*)";
  vove::re::Match m = vove::re::compile(RX, 0).match_at(vove::to_u32(text), 0, false, true);
  if (!m.matched) throw UsageError("--ignore-range " + vove::str_repr(text) + " should look like 0x00200000-0x00200100");
  std::int64_t v[2];
  for (int g = 1; g <= 2; ++g) {
    // The pattern lets through numbers that int0 refuses, such as "010" or one beyond 64 bits, so
    // its result still has to be checked.
    auto n = int0(m.group(g));
    if (!n) throw vove::PyErr("ValueError", "invalid literal for int() with base 0: " + vove::str_repr(m.group(g)));
    v[g - 1] = *n;
  }
  // The end is exclusive, as diff_mem tests it, so equal bounds would cover nothing and are
  // refused as well.
  if (v[1] <= v[0]) throw UsageError("--ignore-range " + vove::str_repr(text) + " ends before it starts");
  return {v[0], v[1]};
}

// ---- register dumps

std::string U128::hex(int digits) const {
  // Once the high half is printed, the low half needs all its 16 digits, or zeros in the middle
  // would vanish: hi 1 and lo 2 give a 1, fifteen zeros and a 2. The digits argument is a minimum
  // width; a longer value is not cut.
  std::string s = hi ? cfmt("%llx%016llx", (unsigned long long)hi, (unsigned long long)lo)
                     : cfmt("%llx", (unsigned long long)lo);
  while (int(s.size()) < digits) s.insert(s.begin(), '0');
  return s;
}

// The order in which registers are reported. sort_names uses 38, the length of this list, as the
// rank of every other name, so the two have to change together.
const std::vector<std::string>& order() {
  static const std::vector<std::string> names = {
      "pc", "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "s0", "s1",
      "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra", "hi", "lo", "hi1", "lo1", "sa"};
  return names;
}

// Every failure to open or read becomes a UsageError naming the path. If stat itself fails, the
// read that follows reports why.
std::string read_text_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw UsageError("cannot read " + path + ": " + vove::OSError(EISDIR, path).what());
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    // A FIFO or a device may never end: dumps are regular files.
    throw UsageError("cannot read " + path + ": " + vove::OSError(EINVAL, path).what());
  try {
    return console_common::text_u(vove::read_text(path, false, true), false);
  } catch (const vove::OSError& e) {
    if (e.err == ENOENT) throw UsageError("no such file: " + path);
    throw UsageError("cannot read " + path + ": " + e.what());
  }
}

// Brings the spellings of one register to a single name, so dumps from different tools can be
// matched: case and leading dollar signs go, and "$R29", "gpr[29]" and "r29" all become
// GPR_NAMES[29]. Names it doesn't know come back in lower case.
std::string canonical(const std::string& name) {
  const auto cps = vove::ucase_detail::u32(vove::strip(name));
  std::string t;
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(t, cps, i);
  size_t d = 0;
  while (d < t.size() && t[d] == '$') ++d;
  t.erase(0, d);
  vove::re::Match m = vove::re::compile(R"((?:r|gpr)\[?(\d{1,2})\]?)").match_at(vove::to_u32(t), 0, false, true);
  if (m.matched) {
    std::int64_t n = console_common::dec_int(m.group(1));
    // Two digits can go up to 99, past the 32 names; "r40" stays as it is instead of reading
    // beyond the table.
    if (n < 32) return console_common::GPR_NAMES[n];
  }
  if (t == "s8") return "fp";
  return t;
}

// Collects the registers of a JSON document in document order. Each item keeps its bare key and
// the dotted path to it, so {"cpu": {"pc": 1}} gives key "pc" with path "cpu.pc". load_regs falls
// back on the path when a key alone is ambiguous.
void flatten(const Val& value, std::vector<Item>& items, const std::string& prefix) {
  if (value.is_list()) {
    for (const Val& el : *value.l) {
      // List elements that are not objects carry no register name, so they are passed over.
      if (!el.is_dict()) continue;
      if (el.d->has("name") && el.d->has("value")) {
        const std::string key = vove::pystr(el.d->at("name"));
        items.push_back(Item{key, prefix + key, el.d->at("value")});
      } else {
        flatten(el, items, prefix);
      }
    }
  } else if (value.is_dict()) {
    for (const auto& [key, entry] : value.d->items) {
      // A list is searched for registers only when its first element is an object, and its key
      // does not enter the path. Any other list, such as four 32-bit words, is itself a register's
      // value and is left to parse_value.
      if (entry.is_list() && !entry.l->empty() && entry.l->front().is_dict()) flatten(entry, items, prefix);
      else if (entry.is_dict()) flatten(entry, items, prefix + key + ".");
      else items.push_back(Item{key, prefix + key, entry});
    }
  }
}

// Expects text the caller has already checked: a character that is no digit counts as 0 here and
// raises nothing.
U128 from_digits(const std::string& text, unsigned base) {
  U128 v;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    int d = 0;
    if (cp >= '0' && cp <= '9') d = int(cp - '0');
    else if (cp >= 'a' && cp <= 'f') d = int(cp - 'a' + 10);
    else if (cp >= 'A' && cp <= 'F') d = int(cp - 'A' + 10);
    else d = std::max(0, decimal_digit(cp));
    // value * base + d, modulo 2^128.
    unsigned __int128 x = (unsigned __int128)v.hi << 64 | v.lo;
    x = x * base + unsigned(d);
    v.hi = std::uint64_t(x >> 64);
    v.lo = std::uint64_t(x);
  }
  return v;
}

namespace {
// Two's complement over the full 128 bits, so 1 becomes all ones in both halves.
U128 negate(U128 v) {
  unsigned __int128 x = (unsigned __int128)v.hi << 64 | v.lo;
  x = ~x + 1;
  return U128{std::uint64_t(x >> 64), std::uint64_t(x)};
}
}  // namespace

U128 parse_value(const Val& value, const std::string& context) {
  // JSON true and false are refused outright, so that they can't pass as 1 and 0.
  if (value.is_bool()) throw UsageError(context + ": true/false is not a register value");
  if (value.is_int()) {
    // An int that carries its digits as text is read from that text, which keeps values wider than
    // 64 bits.
    if (!value.s.empty()) {
      if (value.s[0] == '-') return negate(from_digits(value.s.substr(1), 10));
      return from_digits(value.s, 10);
    }
    // A negative number is sign-extended into the high half, so -1 equals a register dumped as 32
    // hex f digits.
    return U128{value.i < 0 ? ~std::uint64_t(0) : 0, std::uint64_t(value.i)};
  }
  if (value.is_float()) {
    // A float stands for its 32-bit single-precision pattern, so 1.0 becomes 0x3f800000. A finite
    // number too large for single precision is an error, while an infinity given as such keeps its
    // own pattern.
    const float f = float(value.f);
    if (std::isfinite(value.f) && std::isinf(f)) throw vove::PyErr("OverflowError", "float too large to pack with f format");
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return U128{0, bits};
  }
  if (value.is_str()) {
    // Text is read as hex even without a prefix, so "10" is 16. Underscores and spaces that group
    // the digits are dropped first.
    std::string s = vove::replace_all(vove::replace_all(vove::strip(value.s), "_", ""), " ", "");
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.erase(0, 2);
    // Starts out false for empty text, so a bare "0x" is refused too.
    bool ok = !s.empty();
    for (char c : s) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) throw UsageError(context + ": " + vove::repr(value) + " is not a hex value");
    return from_digits(s, 16);
  }
  if (value.is_list()) {
    U128 v;
    for (size_t i = 0; i < value.l->size(); ++i) {
      // Each element is parsed before its index is looked at, so a bad fifth element still raises
      // an error although its value would be dropped.
      U128 e = parse_value((*value.l)[i], context);
      if (i >= 4) continue;
      // The first word is the least significant: [1, 2, 3, 4] gives lo 0x0000000200000001 and hi
      // 0x0000000400000003. Cutting to 32 bits keeps a sign-extended negative word from spilling
      // into its neighbours.
      std::uint64_t w = e.lo & 0xFFFFFFFFu;
      if (i < 2) v.lo |= w << (32 * i);
      else v.hi |= w << (32 * (i - 2));
    }
    return v;
  }
  throw UsageError(context + ": unsupported value " + vove::repr(value));
}

// Takes JSON or name=value text and returns the registers in order of first appearance, each name
// once. The first character decides whether JSON is tried at all.
RegList load_regs(const std::string& path) {
  const std::string text = read_text_file(path);
  const std::string s = vove::strip(text);
  RegList regs;
  auto put = [&](const std::string& name, const U128& v, bool replace) {
    for (auto& r : regs)
      if (r.first == name) {
        // The new value takes the old one's place in the list, so for a name repeated in JSON the
        // last value counts.
        if (replace) r.second = v;
        return;
      }
    regs.emplace_back(name, v);
  };
  bool json_done = false;
  if (!s.empty() && (s[0] == '{' || s[0] == '[')) {
    Val doc;
    bool parsed = false;
    try {
      doc = vove::loads(s);
      parsed = true;
    } catch (const vove::JSONDecodeError& e) {
      // Text that starts with a brace is taken for JSON and its error is reported. A leading
      // bracket may just as well open a line of a text dump, so that case goes on to the pair
      // search below.
      if (s[0] == '{') {
        const std::string before = vove::cpslice(s, 0, std::int64_t(e.pos));
        long long line = 1 + (long long)std::count(before.begin(), before.end(), '\n');
        throw UsageError(cfmt("%s looks like JSON but is not valid (line %lld: %s)", path.c_str(), line, e.msg.c_str()));
      }
    }
    if (parsed) {
      std::vector<Item> items;
      flatten(doc, items, "");
      std::map<std::string, int> counts;
      // Counted in a pass of its own, because a name is known to be ambiguous only after all items
      // were seen. With {"a": {"pc": 1}, "b": {"pc": 2}} both are stored by path, as "a.pc" and
      // "b.pc", and neither as "pc".
      for (const Item& it : items) ++counts[canonical(it.key)];
      for (const Item& it : items) {
        std::string name = canonical(it.key);
        if (counts[name] != 1) name = vove::lower(it.path);
        put(name, parse_value(it.value, path + ": " + it.path), true);
      }
      json_done = true;
    }
  }
  if (!json_done) {
    // The lookbehind keeps a name from starting inside a word or right after an opening bracket.
    // The alternatives are tried in order, so eight or more bare digits are taken as hex before
    // the decimal form gets a chance.
    static const std::string PAIR =
        R"((?<![\w\[])\$?([A-Za-z][A-Za-z0-9]*)\s*[=:]\s*(0x[0-9a-fA-F_]+|[0-9a-fA-F]{8,32}\b|\d+\b))";
    const auto& rx = vove::re::compile(PAIR);
    for (const vove::re::Match& m : rx.finditer(text)) {
      const std::string raw = m.group(1), vtext = m.group(2);
      const std::string name = canonical(raw);
      bool exists = false;
      for (const auto& r : regs) exists = exists || r.first == name;
      // In text the first value of a name stands and later ones are ignored, the opposite of the
      // JSON branch.
      if (exists) continue;
      const auto cps = vove::ucase_detail::u32(vtext);
      // Fewer than eight characters, all digits, is decimal; the rest goes to parse_value as hex.
      // So "a0=10" is 10, "a0=00000010" is 16, and "a0=0x10" is 16 because the x is no digit.
      bool decimal = cps.size() < 8;
      for (std::uint32_t cp : cps) decimal = decimal && decimal_digit(cp) >= 0;
      U128 v = decimal ? U128{0, std::uint64_t(console_common::dec_int(vtext))}
                       : parse_value(Val(vtext), path + ": " + raw);
      regs.emplace_back(name, v);
    }
  }
  // Also reached by valid JSON without named values, such as {} or [1, 2].
  if (regs.empty()) throw UsageError(path + " has no registers (JSON name -> value, or name=0x... text)");
  return regs;
}

std::vector<std::string> sort_names(std::vector<std::string> names) {
  auto rank = [](const std::string& n) {
    const auto& o = order();
    auto it = std::find(o.begin(), o.end(), n);
    // Names outside order(), such as the dotted paths from load_regs, share the last rank and are
    // then sorted alphabetically.
    return it == o.end() ? 38 : int(it - o.begin());
  };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    return a < b;
  });
  return names;
}

// Compares the registers present in both lists, cut to the low width bits. keep narrows only that
// comparison, while skip also removes names from the two lists of registers found on one side.
Val diff_regs(const RegList& a, const RegList& b, int width, const std::optional<std::vector<std::string>>& keep,
              const std::vector<std::string>& skip) {
  std::uint64_t mlo, mhi;
  if (width <= 64) {
    // Shifting a 64-bit value by 64 is undefined, so full halves are set directly. Width 32 gives
    // mlo 0xffffffff and mhi 0.
    mlo = width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;
    mhi = 0;
  } else if (width < 128) {
    mlo = ~std::uint64_t(0);
    mhi = (std::uint64_t(1) << (width - 64)) - 1;
  } else {
    mlo = mhi = ~std::uint64_t(0);
  }
  // Four bits to a hex digit: 8 digits at width 32, 32 digits at width 128.
  const int digits = std::max(1, width / 4);
  auto in = [](const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); };
  auto find = [](const RegList& l, const std::string& n) -> const U128* {
    for (const auto& r : l)
      if (r.first == n) return &r.second;
    return nullptr;
  };
  std::vector<std::string> compared, only_a, only_b;
  for (const auto& [name, v] : a) {
    (void)v;
    if (!find(b, name)) {
      if (!in(skip, name)) only_a.push_back(name);
    } else if (!((keep && !in(*keep, name)) || in(skip, name))) {
      compared.push_back(name);
    }
  }
  for (const auto& [name, v] : b) {
    (void)v;
    if (!find(a, name) && !in(skip, name)) only_b.push_back(name);
  }
  compared = sort_names(compared);
  only_a = sort_names(only_a);
  only_b = sort_names(only_b);
  Val diffs = Val::list();
  for (const std::string& n : compared) {
    // Both pointers can be followed unchecked, because compared holds only names found in a and b.
    U128 x = *find(a, n), y = *find(b, n);
    // Masked before the comparison, so at width 32 a difference in the upper 96 bits neither
    // counts nor shows in the output.
    x.lo &= mlo, x.hi &= mhi, y.lo &= mlo, y.hi &= mhi;
    if (x == y) continue;
    U128 z{x.hi ^ y.hi, x.lo ^ y.lo};
    diffs.l->push_back(console_common::dict_of({{"name", Val(n)},
                                                {"a", Val("0x" + x.hex(digits))},
                                                {"b", Val("0x" + y.hex(digits))},
                                                {"xor", Val("0x" + z.hex(digits))}}));
  }
  Val first;
  // The first difference is copied into a dict of its own rather than shared with the list; it
  // stays None when nothing differs.
  if (!diffs.l->empty()) {
    first = Val::dict();
    *first.d = *diffs.l->front().d;
  }
  return console_common::dict_of({{"compared", Val((long long)compared.size())},
                                  {"width", Val(width)},
                                  {"differences", diffs},
                                  {"first", first},
                                  {"only_in_a", console_common::str_list(only_a)},
                                  {"only_in_b", console_common::str_list(only_b)}});
}

// Exits with 0 when no compared register differs and 1 when one does. Registers found in only one
// dump are listed but don't affect that result.
int cmd_regs(const Val& args) {
  const long long width = vove::to_int(vove::get(args, "width"));
  if (width != 32 && width != 64 && width != 128) throw UsageError("--width must be 32, 64 or 128");
  const RegList a = load_regs(vove::S(args, "a"));
  const RegList b = load_regs(vove::S(args, "b"));
  auto names = [&](const char* key) -> std::optional<std::vector<std::string>> {
    Val v = vove::get(args, key);
    // An empty option counts as not given, so an empty --only doesn't shut out every register.
    if (v.is_none() || vove::S(args, key).empty()) return std::nullopt;
    std::vector<std::string> out;
    // The names go through canonical like those of the dumps, so "--only r4" finds the register
    // under whichever spelling a dump used.
    for (const std::string& p : vove::split(vove::S(args, key), ",")) out.push_back(canonical(p));
    return out;
  };
  auto keep = names("only");
  auto skip = names("ignore").value_or(std::vector<std::string>{});
  Val r = diff_regs(a, b, int(width), keep, skip);
  // With nothing compared there would be no differences either, and the run would report identical
  // dumps; hence an error.
  if (vove::get(r, "compared").i == 0)
    throw UsageError(std::string("no register appears in both dumps") +
                     (keep || !skip.empty() ? " (after --only/--ignore)" : ""));
  const Val diffs = vove::get(r, "differences");
  if (vove::B(args, "json")) {
    vove::out(json_text(r) + "\n");
  } else {
    // The dumps' names as given and the registers' names as the dumps hold them.
    vove::out(cfmt("registers: %lld compared at %lld bits (A = %s, B = %s)\n", (long long)vove::get(r, "compared").i,
                   width, vove::control_escape(vove::S(args, "a")).c_str(),
                   vove::control_escape(vove::S(args, "b")).c_str()));
    if (diffs.l->empty()) {
      vove::out("  identical\n");
    } else {
      const Val& f = diffs.l->front();
      vove::out(vove::control_escape("  first divergence: " + vove::S(f, "name") + "  A=" + vove::S(f, "a") +
                                     "  B=" + vove::S(f, "b")) +
                "\n");
      // pc stands first in order(), so when it was compared and differs it is always the first
      // divergence. The other registers then say little, as they were taken at different points.
      if (vove::S(f, "name") == "pc")
        vove::out("  pc differs: the dumps are not from the same point. Break at the same address on both sides first.\n");
      for (const Val& d : *diffs.l)
        vove::out(vove::control_escape("  " + vove::ljust(vove::S(d, "name"), 6) + " A=" + vove::S(d, "a") +
                                       "  B=" + vove::S(d, "b") + "  xor=" + vove::S(d, "xor")) +
                  "\n");
    }
    for (const auto& [key, label] : {std::pair{"only_in_a", "  only in A: "}, std::pair{"only_in_b", "  only in B: "}}) {
      std::vector<std::string> ns;
      for (const Val& n : vove::iter(vove::get(r, key))) ns.push_back(n.s);
      if (!ns.empty()) vove::out(label + vove::control_escape(vove::join(ns, ", ")) + "\n");
    }
  }
  vove::flush();
  return diffs.l->empty() ? 0 : 1;
}

// ---- memory dumps

namespace {

// Owns one descriptor for its lifetime. Copying is deleted because two owners would close the same
// descriptor twice.
struct File {
  int fd = -1;
  explicit File(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw UsageError(path + " is a folder, not a memory dump");
    // A FIFO or a device that yields bytes forever would never end the diff.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw UsageError("cannot read " + path + ": " + vove::OSError(EINVAL, path).what());
    // Opened without waiting, should a FIFO have taken the name since.
    try {
      fd = vove::open_read(path);
    } catch (const vove::OSError& e) {
      if (e.err == ENOENT) throw UsageError("no such file: " + path);
      throw UsageError("cannot read " + path + ": " + e.what());
    }
    this->path = path;
  }
  ~File() {
    if (fd >= 0) ::close(fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::string path;
  // At most n bytes; a read error is reported, never taken for the end.
  std::string read(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    // A single ::read may return less than asked. The loop goes on until n bytes are there or the
    // file ends, so a short result means the end; diff_mem relies on this when it takes unequal
    // chunk lengths for unequal file sizes.
    while (got < n) {
      ssize_t r = ::read(fd, out.data() + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw UsageError("cannot read " + path + ": " + vove::OSError(errno, path).what());
      if (r == 0) break;
      got += size_t(r);
    }
    out.resize(got);
    return out;
  }
  // Moves the position that read continues from, so diff_mem uses it only after its pass through
  // both files is done.
  std::string read_at(std::int64_t off, size_t n) {
    ::lseek(fd, off_t(off), SEEK_SET);
    return read(n);
  }
};

std::string h08(std::int64_t v) { return "0x" + console_common::hex08(v); }

}  // namespace

std::string hexs(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned, since a byte from 0x80 up could otherwise be negative and index outside the
  // digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string hexdump_line(const std::string& hex, std::int64_t address) {
  std::vector<std::string> pairs;
  // Cuts the hex text into bytes of two digits, so "0102ff" prints as "01 02 ff".
  for (size_t i = 0; i + 1 < hex.size() + 1 && i < hex.size(); i += 2) pairs.push_back(hex.substr(i, 2));
  return h08(address) + "  " + vove::join(pairs, " ");
}

// Reads both dumps side by side in chunks, so memory use doesn't grow with their size. All
// positions are file offsets until the result is built, where base turns them into guest
// addresses. Where one dump is longer, its extra bytes count as differing.
Val diff_mem(const std::string& pa, const std::string& pb, std::int64_t base, std::int64_t gap, std::int64_t max_ranges,
             const std::vector<std::pair<std::int64_t, std::int64_t>>& ignore, std::int64_t context) {
  File fa(pa);
  File fb(pb);
  std::int64_t pos = 0, size_a = 0, size_b = 0, differing = 0, range_count = 0;
  std::optional<std::int64_t> first;
  // The range still being extended, as a start and an exclusive end.
  std::optional<std::pair<std::int64_t, std::int64_t>> open;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  auto close_open = [&] {
    if (!open) return;
    // Every range is counted but only the first max_ranges are kept, so the total stays exact and
    // a larger count marks the result as truncated.
    ++range_count;
    if (std::int64_t(ranges.size()) < max_ranges) ranges.push_back(*open);
    open.reset();
  };
  // Must be called with rising offsets. A byte at an ignored address is neither counted nor used
  // to extend a range.
  auto byte_rule = [&](std::int64_t o) {
    const std::int64_t addr = base + o;
    for (const auto& [s, e] : ignore)
      if (s <= addr && addr < e) return;
    if (!first) first = o;
    ++differing;
    // With a gap of 16 and an open range of 100 to 101, a difference at 117 joins it and makes it
    // 100 to 118, while one at 118 starts a new range. Equal bytes in between add to the range's
    // length but not to differing.
    if (open && o - open->second <= gap) {
      open->second = o + 1;
    } else {
      close_open();
      open = std::make_pair(o, o + 1);
    }
  };
  const size_t CHUNK = 1048576;
  for (;;) {
    const std::string ca = fa.read(CHUNK), cb = fb.read(CHUNK);
    if (ca.empty() && cb.empty()) break;
    const size_t n = std::min(ca.size(), cb.size()), m = std::max(ca.size(), cb.size());
    // Equal chunks are settled by one memcmp, and in unequal ones equal blocks of 64 bytes are
    // passed over, so single bytes are looked at only near a difference.
    if (std::memcmp(ca.data(), cb.data(), n) != 0) {
      for (size_t blk = 0; blk < n; blk += 64) {
        const size_t len = std::min<size_t>(64, n - blk);
        if (std::memcmp(ca.data() + blk, cb.data() + blk, len) == 0) continue;
        for (size_t i = blk; i < blk + len; ++i)
          if (ca[i] != cb[i]) byte_rule(pos + std::int64_t(i));
      }
    }
    if (m > n) {
      // Without ignored ranges the whole tail differs, so it is added in one step with the same
      // outcome as calling byte_rule for each byte. With them, each address has to be tested.
      if (ignore.empty()) {
        const std::int64_t s = pos + std::int64_t(n), e = pos + std::int64_t(m);
        if (!first) first = s;
        differing += e - s;
        if (open && s - open->second <= gap) {
          open->second = e;
        } else {
          close_open();
          open = std::make_pair(s, e);
        }
      } else {
        for (size_t i = n; i < m; ++i) byte_rule(pos + std::int64_t(i));
      }
    }
    size_a += std::int64_t(ca.size());
    size_b += std::int64_t(cb.size());
    // Advances by the longer chunk. As long as both files last the chunks are equally long; after
    // that only the longer file still moves on.
    pos += std::int64_t(m);
  }
  // The last range has no later difference to close it, so it is closed here.
  close_open();
  Val first_rec;
  if (first) {
    const std::int64_t f = *first;
    // The window starts context bytes before the difference, or at 0 near the start of the file,
    // and idx is where the differing byte lies in it. With context 16, offset 100 gives c 84 and
    // idx 16; offset 5 gives c 0 and idx 5.
    const std::int64_t c = f - context > 0 ? f - context : 0;
    const std::int64_t idx = std::min(f, context);
    // Rounds down to a multiple of four, so offset 103 shows the word at 100.
    const std::int64_t w = f / 4 * 4;
    const std::string xa = fa.read_at(c, size_t(2 * context)), xb = fb.read_at(c, size_t(2 * context));
    const std::string wa = fa.read_at(w, 4), wb = fb.read_at(w, 4);
    auto byte_of = [&](const std::string& x) {
      // None when this dump ends before the differing byte, as happens when one file is a prefix
      // of the other.
      return std::int64_t(x.size()) > idx ? Val(cfmt("0x%02x", (unsigned char)x[size_t(idx)])) : Val();
    };
    auto word_of = [&](const std::string& x) {
      if (x.size() < 4) return Val();
      // Little-endian: the bytes 78 56 34 12 read as 0x12345678. Going through uint8_t keeps high
      // bytes from being sign-extended over the others.
      std::uint32_t v = std::uint32_t(std::uint8_t(x[0])) | std::uint32_t(std::uint8_t(x[1])) << 8 |
                        std::uint32_t(std::uint8_t(x[2])) << 16 | std::uint32_t(std::uint8_t(x[3])) << 24;
      return Val(h08(v));
    };
    first_rec = console_common::dict_of({{"address", Val(h08(base + f))},
                                         {"offset", Val((long long)f)},
                                         {"a_byte", byte_of(xa)},
                                         {"b_byte", byte_of(xb)},
                                         {"a_word", word_of(wa)},
                                         {"b_word", word_of(wb)},
                                         {"word_address", Val(h08(base + w))},
                                         {"context_address", Val(h08(base + c))},
                                         {"a_context", Val(hexs(xa))},
                                         {"b_context", Val(hexs(xb))}});
  }
  Val rl = Val::list();
  for (const auto& [s, e] : ranges)
    rl.l->push_back(console_common::dict_of(
        {{"start", Val(h08(base + s))}, {"end", Val(h08(base + e))}, {"length", Val((long long)(e - s))}}));
  return console_common::dict_of({{"a", Val(pa)},
                                  {"b", Val(pb)},
                                  {"base", Val(h08(base))},
                                  {"size_a", Val((long long)size_a)},
                                  {"size_b", Val((long long)size_b)},
                                  {"differing_bytes", Val((long long)differing)},
                                  {"range_count", Val((long long)range_count)},
                                  {"ranges", rl},
                                  {"truncated", Val(range_count > std::int64_t(ranges.size()))},
                                  {"first", first_rec}});
}

int cmd_mem(const Val& args) {
  const std::int64_t base = parse_int(vove::S(args, "base"), "--base");
  if (base < 0) throw UsageError("--base must not be negative");
  const long long gap = vove::to_int(vove::get(args, "gap")), max_ranges = vove::to_int(vove::get(args, "max_ranges"));
  if (gap < 0 || max_ranges < 1) throw UsageError("--gap must be 0 or more and --max-ranges at least 1");
  // Parsed before the dumps are opened, so a malformed range fails at once and not after a long
  // comparison.
  std::vector<std::pair<std::int64_t, std::int64_t>> ignore;
  for (const Val& t : vove::iter(vove::get(args, "ignore_range"))) ignore.push_back(parse_range(vove::pystr(t)));
  Val r = diff_mem(vove::S(args, "a"), vove::S(args, "b"), base, gap, max_ranges, ignore, 16);
  const Val first = vove::get(r, "first");
  if (vove::B(args, "json")) {
    vove::print(json_text(r));
    // The same exit code as the text output: 0 when nothing outside the ignored ranges differs,
    // else 1.
    return first.is_none() ? 0 : 1;
  }
  console_common::say(cfmt("memory: A %s (%lld bytes), B %s (%lld bytes), base %s", vove::S(r, "a").c_str(),
                           (long long)vove::get(r, "size_a").i, vove::S(r, "b").c_str(),
                           (long long)vove::get(r, "size_b").i, vove::S(r, "base").c_str()));
  if (vove::get(r, "size_a").i != vove::get(r, "size_b").i)
    vove::print("  sizes differ: the extra tail counts as different. Dump the same range on both sides.");
  if (first.is_none()) {
    console_common::say(std::string("  identical") + (ignore.empty() ? "" : " (outside the ignored ranges)"));
    return 0;
  }
  auto p = [&](const char* k) { return vove::pystr(vove::get(first, k)); };
  console_common::say("  first divergence at " + p("address") + ": A=" + p("a_byte") + " B=" + p("b_byte") +
                      " (word at " + p("word_address") + ": A=" + p("a_word") + " B=" + p("b_word") + ")");
  // The address comes back from diff_mem as hex text, and hexdump_line needs it as a number.
  const std::int64_t caddr = console_common::int16(p("context_address")).value_or(0);
  console_common::say("  A " + hexdump_line(p("a_context"), caddr));
  console_common::say("  B " + hexdump_line(p("b_context"), caddr));
  const Val ranges = vove::get(r, "ranges");
  std::string summary = cfmt("  %lld differing byte(s) in %lld range(s)", (long long)vove::get(r, "differing_bytes").i,
                             (long long)vove::get(r, "range_count").i);
  if (vove::B(r, "truncated")) summary += cfmt(" (first %zu shown)", ranges.l->size());
  console_common::say(summary + ":");
  for (const Val& rg : *ranges.l)
    console_common::say("    " + vove::S(rg, "start") + " - " + vove::S(rg, "end") +
                        cfmt("  %lld bytes", (long long)vove::get(rg, "length").i));
  return 1;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "abdiff";
  p.description =
      "A/B compare PCSX2 (A, the original running) against the port (B): register dumps or binary memory dumps. The "
      "first divergence is where to look.";
  p.subcommand_metavar = "command";
  vove::Parser& regs = p.sub("regs");
  regs.help = "compare two register dumps (JSON or name=value text)";
  regs.pos("a").help = "side A: PCSX2 (ground truth)";
  regs.pos("b").help = "side B: the port";
  vove::Arg& w = regs.opt({"--width"}).def(128);
  w.type = "int";
  w.help = "compare only the low 32, 64 or 128 bits (default 128; use 32 when the port logs u32)";
  regs.opt({"--only"}).help = "comma list of registers to compare, like v0,a0,sp,ra";
  regs.opt({"--ignore"}).help = "comma list of registers to skip, like k0,k1";
  regs.opt({"--json"}).store_true();
  vove::Parser& mem = p.sub("mem");
  mem.help = "compare two binary memory dumps";
  mem.pos("a");
  mem.pos("b");
  // Kept as text, since cmd_mem reads it with parse_int, which accepts the 0x form shown in the
  // help.
  mem.opt({"--base"}).def("0").help = "guest address of the first byte (like 0x00100000)";
  vove::Arg& g = mem.opt({"--gap"}).def(16);
  g.type = "int";
  g.help = "merge differences closer than this many bytes";
  mem.opt({"--max-ranges"}).def(50).type = "int";
  vove::Arg& ir = mem.opt({"--ignore-range"});
  ir.action = "append";
  // An empty list as the default lets cmd_mem loop over the option without a check for None.
  ir.def(Val::list());
  ir.metavar = "START-END";
  ir.metavar_set = true;
  ir.help = "guest address range to ignore (timers, counters); repeatable";
  mem.opt({"--json"}).store_true();

  return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
    return console_common::guard("error", [&]() -> int {
      // Only two commands are declared above, so whatever is not regs is mem; a third would need
      // its own test here.
      if (cmd == "regs") return cmd_regs(args);
      return cmd_mem(args);
    });
  });
}

}  // namespace vevazizov::console_abdiff

VEVAZIZOV_REG(reg_abdiff, "ruvozir-uzaved/abdiff", vevazizov::console_abdiff::main);
