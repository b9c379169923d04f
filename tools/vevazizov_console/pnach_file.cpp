// The .pnach file model and its parser: every line becomes meta, a section,
// a write, a manual-port entry or a bad line, never an error.
#include <sys/stat.h>

#include <cerrno>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/pnach.h"

namespace vevazizov::console_pnach {

using console_common::cfmt;
using console_common::InputError;

// Keys keep the order of their first appearance and a repeated key gathers its values, each with
// its section, so nothing is overwritten.
void Pnach::add_meta(const std::string& key, const std::string& section, const std::string& value) {
  for (MetaEntry& e : meta)
    if (e.key == key) {
      e.values.push_back({section, value});
      return;
    }
  meta.push_back({key, {{section, value}}});
}

// A missing or non-list argument gives an empty vector, which load_pnach takes as no filter.
std::vector<std::string> sections_arg(const vove::Val& args) {
  std::vector<std::string> out;
  vove::Val v = vove::get(args, "section");
  if (v.is_list())
    for (const vove::Val& s : *v.l) out.push_back(vove::pystr(s));
  return out;
}

std::string read_input(const std::string& path, const std::string& what) {
  struct stat st{};
  // A folder or other non-regular file is also reported as not found, and so is any path that stat
  // fails on.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw InputError(what + " not found: " + path);
  try {
    return console_common::read_capped(path);
  } catch (const vove::OSError& e) {
    // Rethrown as InputError so that the message names the kind of input and callers have one
    // error type for bad input files.
    throw InputError("cannot read " + what + " " + path + ": " + e.reason);
  }
}

namespace {

std::string lower_full(const std::string& s) {
  const auto cps = vove::ucase_detail::u32(s);
  std::string out;
  // Lowercasing gets the whole text and a position, not a lone code point, because the result can
  // depend on the neighbours, as with the Greek final sigma.
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

std::string upper_full(const std::string& s) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(s)) vove::ucase_detail::map_full(out, cp, 1);
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int decimal_value(std::uint32_t cp) {
  for (const auto& r : vove::ucase::DECIMAL)
    if (cp >= r[0] && cp <= r[1]) return int((cp - r[0]) % 10);
  return -1;
}

}  // namespace

// Parses a signed decimal after trimming, with single underscores allowed between digits: +1_0
// gives 10, while _1, 1_ and 1__0 give nullopt.
std::optional<std::int64_t> int10(const std::string& text) {
  const auto cps = vove::ucase_detail::u32(vove::strip(text));
  size_t i = 0;
  bool neg = false;
  if (i < cps.size() && (cps[i] == '+' || cps[i] == '-')) neg = cps[i++] == '-';
  if (i >= cps.size()) return std::nullopt;
  std::int64_t v = 0;
  bool prev_digit = false, any = false;
  for (; i < cps.size(); ++i) {
    if (cps[i] == '_') {
      if (!prev_digit || i + 1 == cps.size()) return std::nullopt;
      prev_digit = false;
      continue;
    }
    int d = decimal_value(cps[i]);
    if (d < 0) return std::nullopt;
    // Further digits are dropped once the value is this large, so the multiplication cannot
    // overflow. Such a result is not exact, only very large, which is enough for the range check
    // on place.
    if (v < 92233720368547758LL) v = v * 10 + d;
    prev_digit = any = true;
  }
  if (!any) return std::nullopt;
  return neg ? -v : v;
}

// Keeps the number as text so that any width can be held and measured. The result has no prefix,
// no leading zeros and upper-case digits: 0x0012ab becomes 12AB and 0000 becomes 0. The width
// checks and low both depend on that form.
Hex parse_hex(const std::string& text, const std::string& what) {
  std::string t = vove::strip(text);
  if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.erase(0, 2);
  bool ok = !t.empty();
  for (char c : t) ok = ok && is_hex_digit(c);
  if (!ok) throw InputError(what + " is not a hex number: " + vove::str_repr(text));
  size_t nz = t.find_first_not_of('0');
  t = nz == std::string::npos ? "0" : t.substr(nz);
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  return Hex{t};
}

// Reads the low n bytes, which are the last 2n digits: 123456 with n = 2 gives 0x3456. n must not
// exceed 8 or the result no longer fits in 64 bits.
std::uint64_t low(const Hex& hex, std::size_t n) {
  const std::string& d = hex.digits;
  const std::string tail = d.size() > 2 * n ? d.substr(d.size() - 2 * n) : d;
  std::uint64_t v = 0;
  for (char c : tail) v = v * 16 + std::uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
  return v;
}

Manual manual_of(const Write& w, const std::string& reason) { return Manual{w.line, w.section, reason, w.source}; }

// Zero means the type has no fixed size. The parser handles bytes before asking, so there a zero
// leaves only extended or an unknown type.
std::size_t size_of(const std::string& type) {
  if (type == "byte") return 1;
  if (type == "short" || type == "beshort") return 2;
  if (type == "word" || type == "beword") return 4;
  if (type == "double" || type == "bedouble") return 8;
  return 0;
}

// The command is the top four bits of a code. These texts end up in the reasons shown to the user,
// and the parser itself branches on the numbers.
std::string ext_name(std::int64_t command) {
  switch (command) {
    case 0: return "8-bit write";
    case 1: return "16-bit write";
    case 2: return "32-bit write";
    case 3: return "increment/decrement";
    case 4: return "serial (repeated) write";
    case 5: return "copy bytes";
    case 6: return "pointer write";
    case 7: return "bitwise operation";
    case 12: return "32-bit conditional (gates every following code)";
    case 13: return "16-bit conditional (gates the next code)";
    case 14: return "multi-line conditional";
    default: return cfmt("unsupported CodeBreaker command %llX", (unsigned long long)command);
  }
}

const char* place_text(int place) {
  static const char* const T[4] = {"once on load", "continuously (every vsync)", "on load and continuously",
                                   "on load or when enabled"};
  // The mask keeps the index inside the table for any int. The parser has already limited place to
  // 0 to 3.
  return T[place & 3];
}

// Walks the lines once while carrying state between them: the current section, how many
// continuation lines a multi-line code still expects (pending), and how many coming codes a
// conditional covers (gate, or gate_all without limit). Lines that cannot be read go to p.bad with
// their number, and parsing carries on.
Pnach parse_pnach_text(const std::string& text) {
  Pnach p;
  std::string section;
  std::int64_t pending = 0, gate = 0;
  std::int32_t pending_line = 0, cond_line = 0;
  std::string pending_name;
  bool pointer = false, gate_all = false;
  std::int32_t line_no = 0;
  for (const std::string& raw : vove::splitlines(text)) {
    ++line_no;
    const std::string line = vove::strip(raw);
    auto bad = [&](const std::string& msg) { p.bad.push_back(BadLine{line_no, line, msg}); };
    if (line.empty() || vove::starts(line, "//") || line[0] == '#' || line[0] == ';') continue;
    // An opening bracket without a closing one is not a header and falls through to the key=value
    // test.
    if (line[0] == '[' && line.find(']', 1) != std::string::npos) {
      section = vove::strip(line.substr(1, line.find(']', 1) - 1));
      bool known = false;
      for (const std::string& s : p.sections) known = known || s == section;
      if (!known) p.sections.push_back(section);
      // A header ends any unfinished code or open conditional, so neither can reach into the next
      // section.
      pending = gate = 0;
      pending_line = cond_line = 0;
      pending_name.clear();
      pointer = gate_all = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      bad("not key=value");
      continue;
    }
    const std::string key = lower_full(vove::strip(line.substr(0, eq)));
    const std::string value = vove::strip(line.substr(eq + 1));
    if (key == "dpatch") {
      p.manual.push_back(
          Manual{line_no, section, "dpatch (pattern-matched dynamic patch): port by hand once you know the address", line});
      continue;
    }
    if (key != "patch") {
      p.add_meta(key, section, value);
      continue;
    }
    std::string body = value;
    size_t cut = body.find("//");
    // The trailing comment is cut before splitting, otherwise commas in it would count as fields.
    // Metadata values are stored above this point, so a // inside them, as in a web address,
    // survives.
    if (cut != std::string::npos) body = body.substr(0, cut);
    body = vove::strip(body);
    std::vector<std::string> f = vove::split(body, ",");
    if (f.size() != 5) {
      bad("patch= needs 5 fields: place,cpu,address,type,value");
      continue;
    }
    for (std::string& x : f) x = vove::strip(x);
    const std::string type = lower_full(f[3]);
    const std::string cpu = upper_full(f[1]);
    const std::string vtext = f[4];
    auto place = int10(f[0]);
    if (!place || *place < 0 || *place > 3) {
      bad("place must be 0, 1, 2 or 3");
      continue;
    }
    if (cpu != "EE" && cpu != "IOP") {
      bad("cpu must be EE or IOP");
      continue;
    }
    Hex addr, val;
    try {
      addr = parse_hex(f[2], "address");
      // A bytes value is a string of bytes, not a number: its leading zeros count and it may be
      // any length. It gets its own check further down.
      if (type != "bytes") val = parse_hex(vtext, "value");
    } catch (const InputError& e) {
      bad(e.what());
      continue;
    }
    // Leading zeros are already gone, so 000000001234 passes as four digits.
    if (addr.digits.size() > 8) {
      bad("address wider than 32 bits");
      continue;
    }
    Write w;
    w.line = line_no;
    w.section = section;
    w.place = int(*place);
    w.cpu = cpu;
    w.type = type;
    w.source = line;
    w.value = vtext;
    if (cpu == "IOP") {
      p.manual.push_back(manual_of(w, "IOP patch: the port runs IRX modules in ps2xIOP; port by hand"));
      continue;
    }
    if (type == "bytes") {
      std::string v = vtext;
      if (vove::starts(vove::lower(v), "0x")) v = v.substr(2);
      bool ok = !v.empty() && v.size() % 2 == 0;
      for (char c : v) ok = ok && is_hex_digit(c);
      if (!ok) {
        bad("bytes value must be an even-length hex string");
        continue;
      }
      // Each pair of digits becomes one byte in the order written, with no swapping: 0A0B gives 0A
      // then 0B.
      for (size_t i = 0; i < v.size(); i += 2) w.bytes += char(std::stoi(v.substr(i, 2), nullptr, 16));
      w.address = low(addr, 4);
      p.writes.push_back(std::move(w));
      continue;
    }
    if (size_t n = size_of(type)) {
      // A value that is too wide is kept with a note and not rejected. For a short, 0x12345
      // becomes 0x2345.
      if (val.digits.size() > 2 * n)
        w.notes.push_back("value 0x" + val.digits + " is wider than a " + type + cfmt("; PCSX2 keeps the low %zu bytes", n));
      std::uint64_t x = low(val, n);
      for (size_t i = 0; i < n; ++i) w.bytes += char((x >> (8 * i)) & 0xFF);
      // The bytes were built in little-endian order, so the be types only need reversing: 0x2345
      // is stored as 45 23 for short and 23 45 for beshort.
      if (vove::starts(type, "be")) std::reverse(w.bytes.begin(), w.bytes.end());
      w.address = low(addr, 4);
      p.writes.push_back(std::move(w));
      continue;
    }
    if (type != "extended") {
      bad("unknown type " + vove::str_repr(type));
      continue;
    }
    // For extended lines the address field is the whole code: 0x2012ABCC is command 2 at address
    // 0x0012ABCC.
    const std::uint64_t code = low(addr, 4);
    const std::int64_t command = std::int64_t(code >> 28);
    // Continuation lines are claimed before any decoding, because their top bits are data and
    // would be misread as a command. They still use up the count of an open conditional.
    if (pending > 0) {
      --pending;
      if (pointer) {
        pointer = false;
        // The first continuation line of a pointer write tells how many more follow, taken from
        // its low 16 bits halved: 3 means one more line, 1 means none.
        pending += std::int64_t((code >> 1) & 0x7FFF);
      }
      if (gate > 0) --gate;
      p.manual.push_back(manual_of(w, "second line of the " + pending_name + cfmt(" code on line %d", pending_line)));
      continue;
    }
    // Read before the count goes down, so the last line a conditional covers still counts as
    // gated.
    const bool gated = gate > 0 || gate_all;
    if (gate > 0) --gate;
    const std::string name = ext_name(command);
    if (command >= 3) {
      std::string reason = "extended " + name + ": needs a manual port";
      if (gated) reason += cfmt(" (and it is gated by the conditional on line %d)", cond_line);
      const unsigned bits20 = unsigned((code >> 20) & 0xFF);
      // Command 3 needs a second line only when bits 20 to 27 are 4 or 5: 0x30400000 does,
      // 0x30100000 does not. Commands 4, 5 and 6 expect at least one.
      if ((command == 3 && (bits20 == 4 || bits20 == 5)) || command == 4 || command == 5 || command == 6) {
        pending = 1;
        pending_line = line_no;
        pending_name = name;
        if (command == 6) pointer = true;
      } else if (command == 12) {
        // Stays on until the next section header, since this conditional has no line count.
        gate_all = true;
        cond_line = line_no;
      } else if (command == 13) {
        gate += 1;
        cond_line = line_no;
      } else if (command == 14) {
        // Bits 16 to 23 hold the number of codes covered, so 0xE0030000 gates the next three. The
        // count is added to, not replaced, when conditionals overlap.
        gate += std::int64_t((code >> 16) & 0xFF);
        cond_line = line_no;
      }
      p.manual.push_back(manual_of(w, reason));
      continue;
    }
    // Such a write must not reach p.writes, because those are applied without any condition.
    if (gated) {
      p.manual.push_back(manual_of(w, name + cfmt(" that only runs when the conditional on line %d is true", cond_line)));
      continue;
    }
    // Only commands 0 to 2 get this far, so the width is 1, 2 or 4 bytes. The low 28 bits of the
    // code are the address.
    const size_t width = code < 0x10000000 ? 1 : command == 1 ? 2 : 4;
    const std::uint64_t x = low(val, width);
    for (size_t i = 0; i < width; ++i) w.bytes += char((x >> (8 * i)) & 0xFF);
    w.address = code & 0x0FFFFFFF;
    std::string vh = val.digits;
    while (vh.size() < 8) vh.insert(vh.begin(), '0');
    // The original code and its full value stay in the text, zero-padded to eight digits, even
    // when only the low one or two bytes are written.
    w.extended = name + cfmt(" (code %08llX ", (unsigned long long)code) + vh + ")";
    p.writes.push_back(std::move(w));
  }
  return p;
}

// Parses the whole file first and filters afterwards, so line numbers and conditionals do not
// depend on the chosen sections. Only writes and manual entries are filtered; metadata, bad lines
// and the section list stay complete.
Pnach load_pnach(const std::string& path, const std::vector<std::string>& sections) {
  const std::string bytes = read_input(path, "pnach");
  const size_t k = path.find_last_of("/\\");
  const std::string name = k == std::string::npos ? path : path.substr(k + 1);
  // A zero byte near the start marks the file as binary. UTF-16 text has such bytes too and is
  // refused as well.
  if (bytes.substr(0, 4096).find('\0') != std::string::npos)
    throw InputError(name + " looks binary, not a .pnach text file");
  Pnach p = parse_pnach_text(vove::decode_utf8_replace(bytes));
  p.name = name;
  if (sections.empty()) return p;
  std::vector<std::string> missing;
  for (const std::string& s : sections) {
    bool have = false;
    for (const std::string& x : p.sections) have = have || x == s;
    // An empty name is allowed without a matching header, because it selects the lines that come
    // before the first section.
    if (!s.empty() && !have) missing.push_back(s);
  }
  if (!missing.empty())
    throw InputError("section(s) not in " + name + ": " + vove::join(missing, ", ") + " (have: " +
                     (p.sections.empty() ? std::string("none") : vove::join(p.sections, ", ")) + ")");
  auto wanted = [&](const std::string& s) {
    for (const std::string& x : sections)
      if (x == s) return true;
    return false;
  };
  std::vector<Write> w;
  for (Write& x : p.writes)
    if (wanted(x.section)) w.push_back(std::move(x));
  std::vector<Manual> m;
  for (Manual& x : p.manual)
    if (wanted(x.section)) m.push_back(std::move(x));
  p.writes = std::move(w);
  p.manual = std::move(m);
  return p;
}

std::string bytes_hex(const std::string& bytes) {
  std::string out;
  // The loop variable must be unsigned: a signed char of FF would be widened to a negative int and
  // print as FFFFFFFF.
  for (unsigned char c : bytes) out += cfmt("%02X", c);
  return out;
}

vove::Val manual_json(const std::vector<Manual>& manual) {
  vove::Val l = vove::Val::list();
  for (const Manual& m : manual)
    l.l->push_back(console_common::dict_of({{"line", vove::Val(m.line)},
                                            {"section", vove::Val(m.section)},
                                            {"reason", vove::Val(m.reason)},
                                            {"source", vove::Val(m.source)}}));
  return l;
}

}  // namespace vevazizov::console_pnach
