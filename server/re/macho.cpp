// Mach-O images, thin or one slice of a universal file: load commands,
// segments and sections, symbols, libraries, identity and hardening facts.
// A crafted image may repeat segment and symbol-table commands thousands of
// times; sections, symbol entries and the bytes of symbol names are capped
// per image, and a symbol table already read is not read again.
#include <set>
#include <stdexcept>
#include <tuple>

#include "server/re/re.h"

namespace re {

// Reads one Mach-O image that starts at a given offset of a blob and fills a Report from it. The
// magic settles byte order and width first, because the later field positions and reads depend on
// them. One pass over the load commands then collects segments, sections, symbols and libraries,
// and facts that need several commands, such as the entry address, are completed after it. The
// limits span the whole image, so their counters live outside the loop.
std::string macho_cpu_name(uint32_t cpu) {
  switch (cpu) {
    case 7: return "x86";
    case 12: return "arm";
    case 18: return "powerpc";
    case 0x01000007: return "x86-64";
    case 0x0100000C: return "arm64";
    case 0x0200000C: return "arm64_32";
    default: return "unknown";
  }
}

namespace {

constexpr size_t kMaxSections = 65536;
constexpr uint64_t kSymbolBudget = 2000000;
// Bytes of symbol names kept over all symbol tables: tables that overlap,
// each with its own string table, can make every entry a new 512-byte name.
constexpr uint64_t kSymbolNameBytes = 128ull << 20;

const char* filetype(uint32_t t) {
  switch (t) {
    case 1: return "object";
    case 2: return "executable";
    case 6: return "dynamic library";
    case 7: return "dynamic linker";
    case 8: return "bundle";
    case 10: return "debug symbols (dSYM)";
    case 11: return "kext";
    default: return "other";
  }
}

}  // namespace

void parse_macho_at(const Blob& b, Report& r, uint64_t pos) {
  const std::string& d = b.data;
  Rd rd{d, true};
  if (!rd.fits(pos, 4)) throw std::runtime_error("Not a Mach-O image at " + hex(pos));
  uint32_t m = rd.u32(pos);
  // 0xFEEDFACE and 0xFEEDFACF differ only in the lowest bit, so one masked compare accepts both
  // widths. If it fails, the same four bytes are read again in the other order before the image is
  // refused.
  if ((m & ~1u) != 0xFEEDFACE) {
    rd.le = false;
    m = rd.u32(pos);
    if (m != 0xFEEDFACE && m != 0xFEEDFACF) throw std::runtime_error("Not a Mach-O image at " + hex(pos));
  }
  bool is64 = m == 0xFEEDFACF;
  r.format = "Mach-O";
  r.bits = is64 ? 64 : 32;
  r.endian = rd.le ? "little" : "big";
  r.os = "Apple (macOS/iOS)";
  r.arch = macho_cpu_name(rd.u32(pos + 4));
  uint32_t ftype = rd.u32(pos + 12), ncmds = rd.u32(pos + 16), flags = rd.u32(pos + 24);
  r.kind = filetype(ftype);
  r.mitigations["pie"] = (flags & 0x200000) != 0;
  r.mitigations["no_heap_execution"] = (flags & 0x1000000) != 0;
  uint64_t text_vmaddr = 0;
  bool main_seen = false, has_signature = false, encrypted = false, sections_capped = false, symbols_capped = false;
  uint64_t budget = kSymbolBudget, name_bytes = 0;
  bool names_over = false;
  std::set<std::tuple<uint64_t, uint64_t, uint64_t>> symtabs;
  uint64_t at = pos + (is64 ? 32 : 28);
  // The name's position is stored relative to the start of its command, hence c is added. A
  // position past the data gives an empty name.
  auto lib = [&](uint64_t c, const char* suffix) {
    r.libraries.push_back(rd.cstr(sat_add(c, rd.u32(c + 8)), 1024) + suffix);
  };
  for (uint32_t i = 0; i < std::min<uint32_t>(ncmds, 4096); ++i) {
    if (!rd.fits(at, 8)) {
      r.limitations.push_back("Load commands run past the end of the file.");
      break;
    }
    uint32_t cmd = rd.u32(at), size = rd.u32(at + 4);
    // The size includes the command's own 8-byte head. A size of zero would leave at in place and
    // read the same command again on each turn.
    if (size < 8) break;
    uint64_t c = at;
    switch (cmd) {
      case 0x1:
      case 0x19: {
        std::string seg = rd.cstr(c + 8, 16);
        uint64_t vmaddr, vmsize, fileoff, filesize;
        uint32_t prot, nsects;
        if (is64) {
          vmaddr = rd.u64(c + 24), vmsize = rd.u64(c + 32), fileoff = rd.u64(c + 40), filesize = rd.u64(c + 48);
          prot = rd.u32(c + 60), nsects = rd.u32(c + 64);
        } else {
          vmaddr = rd.u32(c + 24), vmsize = rd.u32(c + 28), fileoff = rd.u32(c + 32), filesize = rd.u32(c + 36);
          prot = rd.u32(c + 44), nsects = rd.u32(c + 48);
        }
        Section s;
        s.name = seg;
        // File offsets in the image count from its own start. Adding pos makes them offsets into
        // the blob, which matters for a slice that does not begin at zero.
        s.addr = vmaddr, s.offset = fileoff + pos, s.size = filesize, s.vsize = vmsize;
        s.flags = flagstr(prot & 1, prot & 2, prot & 4);
        s.exec = prot & 4;
        r.segments.push_back(s);
        if (seg == "__TEXT") text_vmaddr = vmaddr;
        uint64_t rec = c + (is64 ? 72 : 56), rsize = is64 ? 80 : 68;
        for (uint32_t k = 0; k < std::min<uint32_t>(nsects, 512); ++k, rec += rsize) {
          // 4,096 commands with 512 sections each would allow 2,097,152 records, so the total is
          // checked before each one is read.
          if (r.sections.size() >= kMaxSections) {
            sections_capped = true;
            break;
          }
          Section t;
          t.name = rd.cstr(rec + 16, 16) + "," + rd.cstr(rec, 16);
          uint32_t sflags;
          if (is64) {
            t.addr = rd.u64(rec + 32), t.size = t.vsize = rd.u64(rec + 40), t.offset = rd.u32(rec + 48) + pos;
            sflags = rd.u32(rec + 64);
          } else {
            t.addr = rd.u32(rec + 32), t.size = t.vsize = rd.u32(rec + 36), t.offset = rd.u32(rec + 40) + pos;
            sflags = rd.u32(rec + 56);
          }
          // Zero-filled sections have an address range but no bytes in the file. With size 0 they
          // are skipped by offset lookups and entropy, while vsize keeps their extent.
          if ((sflags & 0xFF) == 1 || (sflags & 0xFF) == 12) t.size = 0;
          t.flags = s.flags;
          t.exec = s.exec;
          r.sections.push_back(std::move(t));
        }
        break;
      }
      case 0x2: {
        uint64_t symoff = rd.u32(c + 8), nsyms = rd.u32(c + 12), stroff = rd.u32(c + 16);
        if (nsyms == 0 || names_over || !symtabs.insert({symoff, nsyms, stroff}).second) break;
        uint64_t es = is64 ? 16 : 12, base = pos + symoff;
        for (uint64_t k = 0; k < std::min<uint64_t>(nsyms, 400000); ++k) {
          if (budget == 0) {
            symbols_capped = true;
            break;
          }
          // Skipped entries are charged as well, since the budget limits the reading and not just
          // the symbols kept. Five tables at 400,000 entries each use it up.
          --budget;
          uint64_t e = base + k * es;
          if (!rd.fits(e, es)) break;
          uint8_t type = rd.u8(e + 4);
          // A value above 0x1F has one of the top three bits set, which marks a debugging entry
          // rather than a linker symbol.
          if (type > 0x1F) continue;
          std::string name = rd.cstr(pos + stroff + rd.u32(e), 512);
          if (name.empty()) continue;
          uint8_t t = type & 0x0F;
          if (t == 0) continue;
          // Without this limit, 2,000,000 names of 512 bytes could take 1,024,000,000 bytes. The
          // flag also keeps later tables from being opened.
          if (name_bytes + name.size() > kSymbolNameBytes) {
            names_over = true;
            break;
          }
          name_bytes += name.size();
          Symbol s;
          s.name = std::move(name);
          s.addr = is64 ? rd.u64(e + 8) : rd.u32(e + 8);
          // The lowest bit means external and the next three give the kind: 0x01 is an undefined
          // global, so an import; 0x0F is defined and global, so an export; 0x0E is defined but
          // local.
          s.kind = (type & 0x0E) == 0 ? "undefined" : (type & 0x0E) == 0x0E ? "defined" : "other";
          s.bind = (type & 1) ? "global" : "local";
          s.imported = t == 1;
          s.exported = t == 0x0F;
          r.symbols.push_back(std::move(s));
        }
        break;
      }
      case 0xC: lib(c, ""); break;
      case 0x80000018: lib(c, " (weak)"); break;
      case 0x8000001F: lib(c, " (re-export)"); break;
      case 0x80000023: lib(c, " (upward)"); break;
      case 0xD: r.extra["install_name"] = jstr(rd.cstr(sat_add(c, rd.u32(c + 8)), 1024)); break;
      case 0x1B: {
        std::string u;
        char buf[4];
        for (int k = 0; k < 16; ++k) {
          snprintf(buf, sizeof buf, "%02X", rd.u8(c + 8 + k));
          u += buf;
          if (k == 3 || k == 5 || k == 7 || k == 9) u += "-";
        }
        r.extra["uuid"] = u;
        break;
      }
      case 0x1D: has_signature = true; break;
      case 0x21:
      case 0x2C:
        if (rd.u32(c + 16) != 0) encrypted = true;
        break;
      case 0x32: {
        static const char* const pl[] = {"?",       "macOS",          "iOS",               "tvOS",
                                         "watchOS", "bridgeOS",       "Mac Catalyst",      "iOS simulator",
                                         "tvOS simulator", "watchOS simulator", "DriverKit", "visionOS",
                                         "visionOS simulator"};
        uint32_t platform = rd.u32(c + 8), minos = rd.u32(c + 12);
        // The version packs major, minor and patch as 16, 8 and 8 bits: 0x000D0100 gives 13.1, and
        // the patch is dropped. The bound on platform keeps the index inside the 13 names.
        r.extra["platform"] = std::string(platform <= 12 ? pl[platform] : "other") + " " +
                              std::to_string(minos >> 16) + "." + std::to_string((minos >> 8) & 0xFF);
        break;
      }
      case 0x8000001C: r.notes.push_back("rpath " + rd.cstr(sat_add(c, rd.u32(c + 8)), 1024)); break;
      case 0x80000028:
        r.entry = rd.u64(c + 8);
        r.has_entry = true;
        main_seen = true;
        break;
      default: break;
    }
    at = sat_add(at, size);
  }
  if (sections_capped)
    r.limitations.push_back("The image declares more than " + std::to_string(kMaxSections) +
                            " sections; the rest were not read.");
  if (symbols_capped)
    r.limitations.push_back("The symbol tables hold more than " + std::to_string(kSymbolBudget) +
                            " entries in all; the rest were not read.");
  if (names_over)
    r.limitations.push_back("The symbol names take more than " + std::to_string(kSymbolNameBytes >> 20) +
                            " MiB in all; the rest were not read.");
  // The command stores an offset from the start of the image, and __TEXT may come after it, so the
  // base is added only now. With 0x3F50 and __TEXT at 0x100000000 the entry is 0x100003F50.
  if (main_seen) r.entry += text_vmaddr;
  r.mitigations["code_signature"] = has_signature;
  if (encrypted) {
    r.mitigations["encrypted"] = true;
    r.limitations.push_back(
        "The code is FairPlay-encrypted (App Store build): disassembly of the encrypted range is meaningless.");
  }
  bool canary = false;
  for (const auto& s : r.symbols) canary |= s.name == "___stack_chk_guard" || s.name == "___stack_chk_fail";
  // The negative answer is worded as text because a missing name proves nothing: a stripped image
  // may list no such symbol.
  r.mitigations["stack_canary"] = canary ? "yes" : "not seen";
}

}  // namespace re
