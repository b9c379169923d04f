// ELF: headers, program and section headers, symbol tables, the dynamic
// section, notes and hardening facts. Every table is cut where it leaves the
// data, and symbol tables that a crafted file points at again and again are
// read once, so a small file cannot make the reader do billions of reads;
// all tables together keep a bounded number of entries and of name bytes.
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "server/re/re.h"

namespace re {

namespace {

struct Sh {
  uint32_t type = 0;
  uint64_t offset = 0, size = 0, link = 0, entsize = 0, addr = 0;
  std::string name;
};

// Symbol entries one file may make the reader visit, over all its tables.
constexpr uint64_t kSymbolBudget = 2000000;
// Bytes of symbol names kept, over all tables. Tables that overlap, each
// with its own string table, can make every entry a new 512-byte name; real
// files stay far below this within the per-table caps.
constexpr uint64_t kSymbolNameBytes = 128ull << 20;

// The symbols already kept, as indexes into the report's list, compared by
// name, value and whether they are imports: the de-duplication key without a
// second copy of every name.
struct SymbolRef {
  const std::vector<Symbol>* list;
  size_t operator()(size_t i) const {
    const Symbol& s = (*list)[i];
    return std::hash<std::string_view>{}(s.name) ^ (std::hash<uint64_t>{}(s.addr) * 0x9E3779B97F4A7C15ull) ^
           static_cast<size_t>(s.imported);
  }
  bool operator()(size_t a, size_t b) const {
    const Symbol &x = (*list)[a], &y = (*list)[b];
    return x.addr == y.addr && x.imported == y.imported && x.name == y.name;
  }
};
constexpr size_t kMaxNeeded = 10000;

std::string machine(uint16_t m) {
  switch (m) {
    case 2: return "sparc";
    case 3: return "x86";
    case 8: return "mips";
    case 20: return "powerpc";
    case 21: return "powerpc64";
    case 22: return "s390";
    case 40: return "arm";
    case 43: return "sparcv9";
    case 62: return "x86-64";
    case 183: return "arm64";
    case 190: return "cuda";
    case 224: return "amdgpu";
    case 243: return "riscv";
    case 247: return "bpf";
    case 258: return "loongarch";
    default: return "unknown";
  }
}

std::string segment_name(uint32_t t) {
  switch (t) {
    case 0: return "NULL";
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 6: return "PHDR";
    case 7: return "TLS";
    case 0x6474e550: return "GNU_EH_FRAME";
    case 0x6474e551: return "GNU_STACK";
    case 0x6474e552: return "GNU_RELRO";
    case 0x6474e553: return "GNU_PROPERTY";
    default: return hex(t);
  }
}

uint64_t round4(uint64_t v) { return v > UINT64_MAX - 3 ? UINT64_MAX : (v + 3) & ~uint64_t{3}; }

}  // namespace

void parse_elf(const Blob& b, Report& r) {
  const std::string& d = b.data;
  Rd rd{d, !(d.size() > 5 && static_cast<uint8_t>(d[5]) == 2)};
  uint8_t cls = rd.u8(4), data = rd.u8(5), osabi = rd.u8(7);
  bool is64 = cls == 2;
  r.format = "ELF";
  r.bits = is64 ? 64 : 32;
  r.endian = data == 2 ? "big" : "little";
  uint16_t e_type = rd.u16(16);
  r.arch = machine(rd.u16(18));
  r.kind = e_type == 1 ? "relocatable object"
           : e_type == 2 ? "executable"
           : e_type == 3 ? "shared object or PIE executable"
           : e_type == 4 ? "core dump"
                         : "other";
  static const char* const oses[] = {"System V/Linux", "HP-UX", "NetBSD",  "Linux", "GNU Hurd", "?",      "Solaris",
                                     "AIX",            "IRIX",  "FreeBSD", "Tru64", "Modesto",  "OpenBSD"};
  r.os = osabi <= 12 ? oses[osabi] : "other";
  uint64_t entry, phoff, shoff;
  uint16_t phentsize, phnum, shentsize, shnum, shstrndx;
  if (is64) {
    entry = rd.u64(24), phoff = rd.u64(32), shoff = rd.u64(40);
    phentsize = rd.u16(54), phnum = rd.u16(56), shentsize = rd.u16(58), shnum = rd.u16(60), shstrndx = rd.u16(62);
  } else {
    entry = rd.u32(24), phoff = rd.u32(28), shoff = rd.u32(32);
    phentsize = rd.u16(42), phnum = rd.u16(44), shentsize = rd.u16(46), shnum = rd.u16(48), shstrndx = rd.u16(50);
  }
  if (entry) {
    r.entry = entry;
    r.has_entry = true;
  }

  bool stack_seen = false, nx = true, relro_seen = false, interp_seen = false, dynamic_seen = false;
  uint64_t dyn_offset = 0, dyn_size = 0;
  for (uint32_t i = 0; i < std::min<uint32_t>(phnum, 4096); ++i) {
    uint64_t at = sat_add(phoff, static_cast<uint64_t>(i) * phentsize);
    if (!rd.fits(at, phentsize)) {
      r.limitations.push_back("Program header table runs past the end of the file.");
      break;
    }
    uint32_t type = rd.u32(at), flags;
    uint64_t off, va, filesz, memsz;
    if (is64) {
      flags = rd.u32(at + 4), off = rd.u64(at + 8), va = rd.u64(at + 16), filesz = rd.u64(at + 32),
      memsz = rd.u64(at + 40);
    } else {
      off = rd.u32(at + 4), va = rd.u32(at + 8), filesz = rd.u32(at + 16), memsz = rd.u32(at + 20),
      flags = rd.u32(at + 24);
    }
    Section s;
    s.name = segment_name(type);
    s.addr = va, s.offset = off, s.size = filesz, s.vsize = memsz;
    s.flags = flagstr(flags & 4, flags & 2, flags & 1);
    s.exec = flags & 1;
    r.segments.push_back(std::move(s));
    if (type == 0x6474e551) {
      stack_seen = true;
      nx = !(flags & 1);
    } else if (type == 0x6474e552) {
      relro_seen = true;
    } else if (type == 2) {
      dynamic_seen = true, dyn_offset = off, dyn_size = filesz;
    } else if (type == 3) {
      interp_seen = true;
      r.extra["interpreter"] = jstr(rd.cstr(off, 256));
    }
  }

  uint64_t names_off = 0;
  if (shstrndx < shnum) {
    uint64_t at = sat_add(shoff, static_cast<uint64_t>(shstrndx) * shentsize);
    if (rd.fits(at, shentsize)) names_off = is64 ? rd.u64(at + 24) : rd.u32(at + 16);
  }
  std::vector<Sh> shdrs;
  for (uint32_t i = 0; i < shnum; ++i) {
    uint64_t at = sat_add(shoff, static_cast<uint64_t>(i) * shentsize);
    if (!rd.fits(at, shentsize)) {
      r.limitations.push_back("Section header table runs past the end of the file.");
      break;
    }
    Sh h;
    uint32_t sh_name = rd.u32(at);
    uint64_t flags;
    h.type = rd.u32(at + 4);
    if (is64) {
      flags = rd.u64(at + 8), h.addr = rd.u64(at + 16), h.offset = rd.u64(at + 24), h.size = rd.u64(at + 32),
      h.link = rd.u32(at + 40), h.entsize = rd.u64(at + 56);
    } else {
      flags = rd.u32(at + 8), h.addr = rd.u32(at + 12), h.offset = rd.u32(at + 16), h.size = rd.u32(at + 20),
      h.link = rd.u32(at + 24), h.entsize = rd.u32(at + 36);
    }
    h.name = rd.cstr(sat_add(names_off, sh_name), 200);
    if (i != 0) {
      Section s;
      s.name = h.name;
      s.addr = h.addr, s.offset = h.offset, s.size = h.type == 8 ? 0 : h.size, s.vsize = h.size;
      s.flags = flagstr(flags & 2, flags & 1, flags & 4);
      s.exec = flags & 4;
      r.sections.push_back(std::move(s));
    }
    shdrs.push_back(std::move(h));
  }
  if (shnum == 0)
    r.limitations.push_back(
        "No section headers (stripped or packed): section-based facts are unavailable; segments are still listed.");

  // Symbol tables. A table already read (same place, size and entry size)
  // is not read again, and all tables together visit a bounded number of
  // entries.
  const SymbolRef by_key{&r.symbols};
  std::unordered_set<size_t, SymbolRef, SymbolRef> seen_keys(16, by_key, by_key);
  std::set<std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint32_t>> tables_read;
  uint64_t budget = kSymbolBudget, name_bytes = 0;
  bool over_budget = false, names_over = false;
  for (const Sh& t : shdrs) {
    if (names_over) break;
    if (t.type != 2 && t.type != 11) continue;
    if (t.link >= shdrs.size()) continue;
    uint64_t stroff = shdrs[t.link].offset;
    uint64_t es = t.entsize ? t.entsize : (is64 ? 24 : 16);
    uint64_t count = std::min<uint64_t>(t.size / es, 400000);
    if (count < 2) continue;
    if (!tables_read.insert({t.offset, t.size, es, stroff, t.type}).second) continue;
    bool dynsym = t.type == 11;
    for (uint64_t i = 1; i < count; ++i) {
      if (budget == 0) {
        over_budget = true;
        break;
      }
      --budget;
      uint64_t at = sat_add(t.offset, sat_mul(i, es));
      if (!rd.fits(at, is64 ? 24 : 16)) break;
      uint32_t st_name = rd.u32(at);
      uint8_t info;
      uint16_t shndx;
      uint64_t value, size;
      if (is64) {
        info = rd.u8(at + 4), shndx = rd.u16(at + 6), value = rd.u64(at + 8), size = rd.u64(at + 16);
      } else {
        value = rd.u32(at + 4), size = rd.u32(at + 8), info = rd.u8(at + 12), shndx = rd.u16(at + 14);
      }
      std::string name = rd.cstr(sat_add(stroff, st_name), 512);
      if (name.empty()) continue;
      int type = info & 0xF, bind = info >> 4;
      if (type == 3 || type == 4) continue;
      Symbol s;
      s.kind = type == 1 ? "object" : type == 2 ? "function" : type == 6 ? "tls" : type == 10 ? "ifunc" : "other";
      s.bind = bind == 1 ? "global" : bind == 2 ? "weak" : "local";
      s.addr = value, s.size = size;
      s.imported = shndx == 0;
      s.exported = shndx != 0 && bind != 0 && dynsym;
      s.name = std::move(name);
      r.symbols.push_back(std::move(s));
      const size_t idx = r.symbols.size() - 1;
      if (!seen_keys.insert(idx).second) {
        r.symbols.pop_back();
        continue;
      }
      name_bytes += r.symbols[idx].name.size();
      if (name_bytes > kSymbolNameBytes) {
        seen_keys.erase(idx);
        r.symbols.pop_back();
        names_over = true;
        break;
      }
    }
  }
  if (over_budget)
    r.limitations.push_back("The symbol tables hold more than " + std::to_string(kSymbolBudget) +
                            " entries in all; the rest were not read.");
  if (names_over)
    r.limitations.push_back("The symbol names take more than " + std::to_string(kSymbolNameBytes >> 20) +
                            " MiB in all; the rest were not read.");
  bool canary = false, fortify = false;
  for (const auto& s : r.symbols) {
    if (s.name == "__stack_chk_fail" || s.name == "__stack_chk_guard") canary = true;
    if (s.name.size() >= 7 && s.name.compare(s.name.size() - 4, 4, "_chk") == 0) fortify = true;
  }

  // Dynamic section.
  std::vector<uint64_t> needed;
  std::map<std::string, uint64_t> path_entries;
  uint64_t strtab_va = 0;
  bool bind_now = false, needed_cut = false;
  if (dynamic_seen) {
    uint64_t es = is64 ? 16 : 8, end = sat_add(dyn_offset, dyn_size);
    for (uint64_t at = dyn_offset; at <= end && es <= end - at; at += es) {
      if (!rd.fits(at, es)) break;
      int64_t tag;
      uint64_t val;
      if (is64) {
        tag = static_cast<int64_t>(rd.u64(at)), val = rd.u64(at + 8);
      } else {
        tag = static_cast<int32_t>(rd.u32(at)), val = rd.u32(at + 4);
      }
      if (tag == 0) break;
      if (tag == 1) {
        // A dynamic segment of millions of DT_NEEDED entries would make
        // millions of 300-byte names.
        if (needed.size() < kMaxNeeded) needed.push_back(val);
        else needed_cut = true;
      }
      else if (tag == 5) strtab_va = val;
      else if (tag == 14) path_entries["soname"] = val;  // the last entry of each kind wins
      else if (tag == 15) path_entries["rpath"] = val;
      else if (tag == 29) path_entries["runpath"] = val;
      else if (tag == 24) bind_now = true;
      else if (tag == 30 && (val & 8)) bind_now = true;
      else if (tag == 0x6ffffffb && (val & 1)) bind_now = true;
    }
  }
  const Section* strseg = nullptr;
  for (const auto& s : r.segments)
    if (s.name == "LOAD" && strtab_va >= s.addr && strtab_va - s.addr < s.size) {
      strseg = &s;
      break;
    }
  if (!strseg) {
    if (!needed.empty())
      r.limitations.push_back("DT_NEEDED entries exist but the dynamic string table could not be mapped to the file.");
  } else {
    uint64_t table = strtab_va - strseg->addr + strseg->offset;
    for (uint64_t v : needed) r.libraries.push_back(rd.cstr(sat_add(table, v), 300));
    for (const auto& [key, v] : path_entries) r.extra[key] = jstr(rd.cstr(sat_add(table, v), 1000));
    if (needed_cut)
      r.limitations.push_back("More than " + std::to_string(kMaxNeeded) +
                              " DT_NEEDED entries; the rest are not listed.");
  }

  // Notes, from note sections only.
  for (const Sh& s : shdrs) {
    if (s.type != 7) continue;
    uint64_t at = s.offset, end = sat_add(s.offset, s.size);
    while (at <= end && 12 <= end - at && rd.fits(at, 12)) {
      uint32_t namesz = rd.u32(at), descsz = rd.u32(at + 4), type = rd.u32(at + 8);
      std::string name = rd.cstr(at + 12, std::min<uint32_t>(namesz, 64));
      // The padding belongs to each note's name and descriptor sizes, not to
      // the file offset: a note section may start anywhere in the file.
      uint64_t desc = sat_add(at + 12, round4(namesz));
      if (desc > d.size() || descsz > d.size() - desc) break;
      if (name == "GNU" && type == 3) {
        std::string h;
        char buf[4];
        for (uint32_t k = 0; k < std::min<uint32_t>(descsz, 64); ++k) {
          snprintf(buf, sizeof buf, "%02x", static_cast<uint8_t>(d[desc + k]));
          h += buf;
        }
        r.extra["build_id"] = h;
        r.notes.push_back("GNU build-id " + h + " (" + s.name + ")");
      } else if (name == "Go" && type == 4) {
        r.notes.push_back("Go build id \"" + d.substr(desc, std::min<uint32_t>(descsz, 200)) + "\"");
      } else if (name == "GNU" && type == 1 && descsz >= 16) {
        uint32_t w0 = rd.u32(desc), w1 = rd.u32(desc + 4), w2 = rd.u32(desc + 8), w3 = rd.u32(desc + 12);
        static const char* const abi[] = {"Linux", "GNU Hurd", "Solaris", "FreeBSD"};
        r.notes.push_back(std::string("ABI tag: ") + (w0 < 4 ? abi[w0] : "?") + " " + std::to_string(w1) + "." +
                          std::to_string(w2) + "." + std::to_string(w3));
      } else {
        r.notes.push_back(name + " note type " + std::to_string(type) + " (" + s.name + ")");
      }
      at = sat_add(desc, round4(descsz));
      if (r.notes.size() >= 41) break;
    }
  }

  r.mitigations["nx"] = stack_seen ? nx : true;
  if (!stack_seen)
    r.limitations.push_back("No PT_GNU_STACK segment: NX is the platform default (non-executable on modern Linux).");
  r.mitigations["pie"] = e_type == 3 ? (interp_seen ? "yes" : "shared library") : "no";
  r.mitigations["relro"] = relro_seen && bind_now ? "full" : relro_seen ? "partial" : "none";
  r.mitigations["stack_canary"] = canary ? "yes (imports __stack_chk_fail)" : "not seen";
  r.mitigations["fortify"] = fortify ? "yes (_chk functions)" : "not seen";
}

}  // namespace re
