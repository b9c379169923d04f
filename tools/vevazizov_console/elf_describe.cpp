// The description of a boot executable: header facts, loadable segments,
// sections, both checksums, the serial from the file name, and the IOP
// modules and device paths named anywhere in its bytes.
#include <unordered_set>
#include <set>
#include <map>

#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/elf.h"

namespace vevazizov::console_elf {

using console_common::cfmt;
using vove::Val;

// Builds the description of a boot ELF from its parsed headers and raw bytes. describe gathers the
// loadable segments, both checksums, the serial that parse_serial reads from the file name and the
// names that find_references collects. That search passes over the bytes twice, first for paths
// with a device prefix through device_at, then for plain module names through bare_at, leaving out
// those the first pass already covered. Matching works on single bytes with ASCII rules, so binary
// data around the text does no harm.
std::string region_of(const std::string& prefix) {
  return console_common::serial_region(prefix).value_or("unknown region prefix");
}

std::string gs(const Val& dict, const std::string& key) { return vove::pystr(vove::get(dict, key)); }

// A value that is not an integer reads as 0, so callers cannot tell it from a stored zero.
std::int64_t gi(const Val& dict, const std::string& key) {
  Val v = vove::get(dict, key);
  return v.is_int() ? v.i : 0;
}

// XORs the file as little-endian 32-bit words, so words 1 and 3 give 2. One to three bytes at the
// end that do not fill a word are ignored: of 10 bytes, 8 count.
std::uint32_t pcsx2_crc(const std::string& bytes) {
  std::uint32_t crc = 0;
  const size_t n = bytes.size() / 4 * 4;
  for (size_t i = 0; i < n; i += 4)
    crc ^= std::uint32_t(std::uint8_t(bytes[i])) | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[i + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 3])) << 24;
  return crc;
}

// Accepts the boot file name form, with or without a path and version, and the loose form such as
// "slus 12345" or "SLUS12345". Both give SLUS-12345 and SLUS_123.45; anything else gives no value.
std::optional<Serial> parse_serial(const std::string& text) {
  // Only the last piece matters: "cdrom0:\SLUS_123.45;1" leaves "SLUS_123.45;1".
  std::vector<std::string> pieces = vove::re::compile(R"([\\/:])").split(vove::strip(text));
  const auto cps = vove::to_u32(pieces.back());
  vove::re::Match m = vove::re::compile(R"(^([A-Za-z]{4})_(\d{3})\.(\d{2})(?:;\d+)?$)").match_at(cps, 0);
  Serial s;
  if (m.matched) {
    s.prefix = vove::upper(m.group(1));
    s.serial = s.prefix + "-" + m.group(2) + m.group(3);
    s.elf_name = s.prefix + "_" + m.group(2) + "." + m.group(3);
    return s;
  }
  m = vove::re::compile(R"(^([A-Za-z]{4})[-_ ]?(\d{5})$)").match_at(cps, 0);
  if (!m.matched) return std::nullopt;
  s.prefix = vove::upper(m.group(1));
  const std::string d = m.group(2);
  s.serial = s.prefix + "-" + d;
  // The large end bound simply means the rest of the digits: 12345 splits into 123 and 45.
  s.elf_name = s.prefix + "_" + vove::cpslice(d, 0, 3) + "." + vove::cpslice(d, 3, 0x40000000);
  return s;
}

namespace {

bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Admits the semicolon of a version suffix but neither colon nor space, so a path ends there.
bool path_char(unsigned char c) {
  return letter(c) || digit(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ';' || c == '\\';
}
// Has no dot, so a bare name stops right at its extension.
bool name_char(unsigned char c) { return letter(c) || digit(c) || c == '-' || c == '_'; }
// Characters that, standing before a name, show it is the tail of something longer, such as the
// slash in "modules/sio2man.irx".
bool joining(unsigned char c) {
  return letter(c) || digit(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\';
}
char low(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string lower_ascii(std::string s) {
  for (char& c : s) c = low(c);
  return s;
}

// Case-blind match of an ASCII word at pos; the length matched or 0.
size_t word_at(const std::string& b, size_t pos, const char* w) {
  // Only the scanned bytes are lowered, so the word itself must be given in lower case.
  size_t i = 0;
  for (; w[i]; ++i)
    if (pos + i >= b.size() || low(b[pos + i]) != w[i]) return 0;
  return i;
}

}  // namespace

// Needs a known device, a colon and then a slash or at least one path character; at most 120
// characters follow. "cdrom0:\A.IRX;1" gives 15.
size_t device_at(const std::string& b, size_t pos) {
  if (pos >= b.size()) return 0;
  size_t p = 0;
  if (size_t n = word_at(b, pos, "cdrom")) {
    // The digit is optional for cdrom and host, while rom0 and mc0 include it in the word.
    p = pos + n;
    if (p < b.size() && b[p] == '0') ++p;
  } else if (size_t n2 = word_at(b, pos, "rom0")) {
    p = pos + n2;
  } else if (size_t n3 = word_at(b, pos, "host")) {
    p = pos + n3;
    if (p < b.size() && b[p] == '0') ++p;
  } else if (size_t n4 = word_at(b, pos, "mc0")) {
    p = pos + n4;
  } else {
    return 0;
  }
  if (p >= b.size() || b[p] != ':') return 0;
  ++p;
  bool sep = p < b.size() && (b[p] == '\\' || b[p] == '/');
  if (sep) ++p;
  size_t body = 0;
  while (body < 120 && p + body < b.size() && path_char(std::uint8_t(b[p + body]))) ++body;
  // "host:" followed by nothing usable is rejected, but "host:/" is accepted.
  if (!sep && body == 0) return 0;
  return p + body - pos;
}

size_t bare_at(const std::string& b, size_t pos) {
  // Callers step one byte at a time after a miss, so without this test the tail of a rejected name
  // would match on its own.
  if (pos != 0 && pos <= b.size() && joining(std::uint8_t(b[pos - 1]))) return 0;
  if (pos >= b.size()) return 0;
  size_t n = 0;
  while (pos + n < b.size() && name_char(std::uint8_t(b[pos + n]))) {
    ++n;
    // Names above 40 characters are dropped whole, since every later start inside them fails the
    // test on the preceding character.
    if (n > 40) return 0;
  }
  if (n == 0) return 0;
  size_t p = pos + n;
  if (p + 4 > b.size() || b[p] != '.' || low(b[p + 1]) != 'i' || low(b[p + 2]) != 'r' || low(b[p + 3]) != 'x')
    return 0;
  size_t len = n + 4;
  // A version suffix counts only with its digit: "sio2man.irx;1" gives 13, "sio2man.irx;" gives
  // 11.
  if (p + 6 <= b.size() && b[p + 4] == ';' && digit(std::uint8_t(b[p + 5]))) len += 2;
  return len;
}

// Both lists keep the order of first appearance. Device paths must be collected first, so that a
// module already listed with its path is not listed again by its bare name.
std::pair<std::vector<std::string>, std::vector<std::string>> find_references(const std::string& b) {
  std::vector<std::string> irx, paths;
  std::set<std::string> taken;
  // Every text a bare name could be found inside: a bare name always ends
  // in ".irx" or ".irx;d", so only the few windows that end there count.
  // Looking them up keeps the covered test constant time per name.
  std::unordered_set<std::string> windows;
  // From "rom0:SIO2MAN.IRX" this stores "n.irx", "an.irx" and so on, including "sio2man.irx". The
  // limit of 40 matches the longest name bare_at accepts, so the two must change together.
  auto add_windows = [&](const std::string& entry) {
    const std::string l = lower_ascii(entry);
    for (size_t q = l.find(".irx"); q != std::string::npos; q = l.find(".irx", q + 1))
      for (size_t k = 1; k <= 40 && k <= q; ++k) {
        windows.insert(l.substr(q - k, k + 4));
        if (q + 6 <= l.size()) windows.insert(l.substr(q - k, k + 6));
      }
  };
  for (size_t pos = 0; pos < b.size();) {
    size_t n = device_at(b, pos);
    if (n == 0) {
      ++pos;
      continue;
    }
    // Trailing dots are removed from the stored text, as when a path ends a sentence, but the scan
    // still moves past them by n.
    std::string s = b.substr(pos, n);
    while (!s.empty() && s.back() == '.') s.pop_back();
    if (taken.insert(s).second) {
      const std::string l = lower_ascii(s);
      // Everything on rom0: is listed as a module, even without the extension.
      if (l.find(".irx") != std::string::npos || l.rfind("rom0:", 0) == 0) {
        irx.push_back(s);
        add_windows(s);
      } else {
        paths.push_back(s);
      }
    }
    pos += n;
  }
  for (size_t pos = 0; pos < b.size();) {
    size_t n = bare_at(b, pos);
    if (n == 0) {
      ++pos;
      continue;
    }
    std::string s = b.substr(pos, n);
    // The first test is exact, the second ignores case, so "SIO2MAN.IRX" is dropped once
    // "rom0:sio2man.irx" is known.
    if (!taken.count(s) && !windows.count(lower_ascii(s))) {
      taken.insert(s);
      irx.push_back(s);
      add_windows(s);
    }
    pos += n;
  }
  return {irx, paths};
}

Val describe(const std::string& path, const std::string& bytes, const Elf& elf) {
  std::vector<std::string> warnings = elf.warnings;
  std::vector<std::string> names;
  for (const Sec& s : elf.sections)
    if (!s.name.empty()) names.push_back(s.name);
  Val segs = Val::list();
  for (const Seg& s : elf.segments) {
    // Type 1 is a loadable segment; the others take no memory of their own.
    if (s.type != 1) continue;
    // The end is added in 64 bits so that it cannot wrap. bss is the part of memory without file
    // bytes: 0x1800 in memory against 0x1000 in the file gives 2048, and never less than 0.
    segs.l->push_back(console_common::dict_of({
        {"vaddr", Val(cfmt("0x%08X", s.vaddr))},
        {"end", Val(cfmt("0x%08llX", (unsigned long long)s.vaddr + s.memsz))},
        {"filesz", Val((long long)s.filesz)},
        {"memsz", Val((long long)s.memsz)},
        {"bss", Val((long long)(s.memsz < s.filesz ? 0 : s.memsz - s.filesz))},
        {"offset", Val(cfmt("0x%X", s.offset))},
        {"flags", Val(seg_flags(s.flags))},
    }));
    // Masking the top three bits gives the physical address. A segment ending exactly at 32 MB
    // passes; 0x200000 bytes from 0x01F00000 do not.
    if (std::uint64_t(s.vaddr & 0x1FFFFFFF) + s.memsz > 0x2000000)
      warnings.push_back(cfmt("segment at 0x%08X runs past the 32 MB of RDRAM", s.vaddr));
  }
  const std::string pnach = cfmt("%08X", pcsx2_crc(bytes));
  auto serial = parse_serial(vove::basename(path));
  auto refs = find_references(bytes);
  const std::uint32_t crc = vove::zip::crc32(bytes);
  // Without a serial in the file name a placeholder takes its place, while the serial and region
  // fields below are null.
  const std::string pnach_file = (serial ? serial->serial : std::string("<SERIAL>")) + "_" + pnach + ".pnach";
  return console_common::dict_of({
      {"file", Val(console_common::abspath(path))},
      {"name", Val(vove::basename(path))},
      {"bytes", Val((long long)bytes.size())},
      {"type", Val(et_name(elf.type))},
      {"machine", Val(cfmt("MIPS (%u)", elf.machine))},
      {"entry", Val(cfmt("0x%08X", elf.entry))},
      {"flags", Val(cfmt("0x%08X", elf.flags))},
      {"is_irx", Val(elf.is_irx)},
      {"segments", segs},
      {"sections", console_common::str_list(names)},
      {"section_count", Val((long long)elf.sections.size())},
      {"symbols", Val((long long)elf.symbol_count)},
      {"stripped", Val(!elf.has_symtab)},
      {"debug_info", Val(elf.has_debug)},
      {"crc32", Val(cfmt("0x%08X", crc))},
      {"pnach_crc", Val("0x" + pnach)},
      {"serial", serial ? Val(serial->serial) : Val()},
      {"region", serial ? Val(region_of(serial->prefix)) : Val()},
      {"pnach_file", Val(pnach_file)},
      {"warnings", console_common::str_list(warnings)},
      {"irx_modules", console_common::str_list(refs.first)},
      {"disc_paths", console_common::str_list(refs.second)},
  });
}

}  // namespace vevazizov::console_elf
