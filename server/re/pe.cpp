// PE/COFF images: headers, sections, imports with their import hash,
// exports, certificates, managed-code marker, debug path and Rich header.
// Import tables that a crafted file points at again and again are walked
// once, and all imports together are capped, so a small file cannot make
// millions of symbols.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>

#include "runtime/digest.h"
#include "server/re/re.h"

namespace re {

namespace {

// Reads a PE image into a Report: parse_pe checks the signature, takes the header facts, appends
// the sections and then follows the data directories. Directories that hold RVAs need the section
// list to find their bytes, so the Pe helper indexes it once, and imports, exports and debug data
// are resolved through that index. Pe also carries what the ordinary and delay-load import walks
// share: the lists already read and the symbol count. An object without an optional header stops
// before the sections are read.
constexpr size_t kMaxImportSymbols = 200000;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Pe {
  Pe(const std::string& data, Report& report) : d(data), r(report) {}

  const std::string& d;
  Report& r;
  // Needs d, so it must stay declared after it: members are initialised in declaration order.
  Rd rd{d, true};
  bool plus = false;
  uint64_t base = 0;
  std::string imphash_text;
  // Holds file offsets rather than RVAs, so two RVAs that map to one place count as the same list.
  std::set<uint64_t> lists_walked;
  size_t import_symbols = 0;
  bool imports_capped = false;

  // The RVA ranges of the sections cut into pieces at every range's start
  // and end, each piece with the first section (in table order) that covers
  // it, or kNone: an RVA is mapped by one binary search instead of a walk
  // over up to 1,000 sections, and tables of 100,000 entries map every one.
  static constexpr size_t kNone = SIZE_MAX;
  std::vector<uint64_t> cuts;  // piece i is [cuts[i], cuts[i + 1]); the last runs to 2^64
  std::vector<size_t> owner;   // per piece

  // Call once, after the last section is added, because owner holds indexes into r.sections. With
  // sections [0x1000, 0x3000) and [0x2000, 0x4000) the cuts are 0x1000, 0x2000, 0x3000 and 0x4000,
  // and the pieces belong to the first, the first, the second and none.
  void index_sections() {
    auto range = [&](const Section& s) {
      uint64_t sec = s.addr - base, span = std::max(s.size, s.vsize);
      return std::make_pair(sec, span);
    };
    for (const auto& s : r.sections) {
      auto [sec, span] = range(s);
      if (span == 0) continue;
      cuts.push_back(sec);
      if (span <= UINT64_MAX - sec) cuts.push_back(sec + span);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    owner.assign(cuts.size(), kNone);
    // The pieces still without an owner, found past the owned ones in one
    // step each ("next free" links with path halving).
    std::vector<size_t> next(cuts.size() + 1);
    for (size_t i = 0; i < next.size(); ++i) next[i] = i;
    auto free_from = [&](size_t i) {
      while (next[i] != i) i = next[i] = next[next[i]];
      return i;
    };
    for (size_t k = 0; k < r.sections.size(); ++k) {
      auto [sec, span] = range(r.sections[k]);
      if (span == 0) continue;
      size_t first = std::lower_bound(cuts.begin(), cuts.end(), sec) - cuts.begin();
      size_t last = span <= UINT64_MAX - sec ? std::lower_bound(cuts.begin(), cuts.end(), sec + span) - cuts.begin()
                                             : cuts.size();
      // Taking only free pieces is what lets the earlier section win an overlap.
      for (size_t i = free_from(first); i < last; i = free_from(i)) {
        owner[i] = k;
        next[i] = i + 1;
      }
    }
  }

  // File offset of an RVA, or UINT64_MAX: the first section whose range
  // [addr - base, addr - base + max(size, vsize)) holds it; outside every
  // section the header page maps to itself.
  uint64_t rva_to_off(uint64_t rva) const {
    size_t piece = std::upper_bound(cuts.begin(), cuts.end(), rva) - cuts.begin();
    if (piece > 0 && owner[piece - 1] != kNone) {
      const Section& s = r.sections[owner[piece - 1]];
      uint64_t off = s.offset + (rva - (s.addr - base));
      // Refusing such an offset keeps small sums in the callers, like off + 12, from wrapping. A
      // returned offset can still lie past the end of the file, so reads go through rd.
      return off >= (uint64_t{1} << 63) ? UINT64_MAX : off;
    }
    return rva < 0x1000 ? rva : UINT64_MAX;
  }

  // Walks one descriptor table until a zero name, a name that maps nowhere, the end of the data,
  // the symbol cap or 4,096 entries. Both layouts are handled: 20 bytes with the name at 12 for
  // ordinary imports, 32 bytes with the name at 4 for delay-load.
  void imports(uint64_t dir_rva, bool delay) {
    uint64_t at = rva_to_off(dir_rva);
    if (at == UINT64_MAX) return;
    uint64_t step = delay ? 32 : 20, es = plus ? 8 : 4;
    for (int k = 0; k < 4096; ++k, at = sat_add(at, step)) {
      if (!rd.fits(at, 20)) return;
      uint32_t name_rva = rd.u32(at + (delay ? 4 : 12));
      uint32_t list_rva = delay ? rd.u32(at + 16) : (rd.u32(at) ? rd.u32(at) : rd.u32(at + 16));
      uint32_t iat_rva = delay ? rd.u32(at + 12) : rd.u32(at + 16);
      if (name_rva == 0) return;
      uint64_t name_off = rva_to_off(name_rva);
      if (name_off == UINT64_MAX) return;
      std::string lib = rd.cstr(name_off, 260);
      r.libraries.push_back(delay ? lib + " (delay-load)" : lib);
      uint64_t list = rva_to_off(list_rva);
      if (list == UINT64_MAX) continue;
      // The same list walked again adds nothing a real image would have.
      if (!lists_walked.insert(list).second) continue;
      std::string modbase = lower(lib);
      for (const char* ext : {".dll", ".ocx", ".sys"})
        if (modbase.size() > 4 && modbase.compare(modbase.size() - 4, 4, ext) == 0)
          modbase.resize(modbase.size() - 4);
      for (uint64_t i = 0; i < 20000; ++i) {
        uint64_t e = plus ? rd.u64(sat_add(list, i * es)) : rd.u32(sat_add(list, i * es));
        if (e == 0) break;
        if (import_symbols >= kMaxImportSymbols) {
          imports_capped = true;
          return;
        }
        // The top bit of an entry marks an import by number; otherwise the low 31 bits are the RVA
        // of a 2-byte hint with the name after it.
        bool by_ord = plus ? (e >> 63) : (e >> 31);
        Symbol s;
        std::string item;
        if (by_ord) {
          s.name = "ordinal " + std::to_string(e & 0xFFFF);
          item = "ord" + std::to_string(e & 0xFFFF);
        } else {
          uint64_t hn = rva_to_off(e & 0x7FFFFFFF);
          s.name = hn == UINT64_MAX ? "?" : rd.cstr(sat_add(hn, 2), 512);
          item = lower(s.name);
        }
        s.kind = "function";
        s.bind = "import";
        s.lib = lib;
        // This is the import address table slot, which code calls through, and not the function
        // itself: base 0x140000000, table 0x2000 and i = 3 give 0x140002018 in a 64-bit image.
        s.addr = base + iat_rva + i * es;
        s.imported = true;
        r.symbols.push_back(std::move(s));
        ++import_symbols;
        // The hash text covers ordinary imports in table order, in the form
        // kernel32.createfilew,ws2_32.ord23. A change of order or letter case would change the
        // hash.
        if (!delay) {
          if (!imphash_text.empty()) imphash_text += ",";
          imphash_text += modbase + "." + item;
        }
      }
    }
  }
};

const char* subsystem(uint16_t v) {
  switch (v) {
    case 1: return "native";
    case 2: return "Windows GUI";
    case 3: return "console";
    case 9: return "Windows CE";
    case 10: return "EFI application";
    case 14: return "Xbox";
    case 16: return "boot application";
    default: return "other";
  }
}

std::string pe_machine(uint16_t m) {
  switch (m) {
    case 0x014C: return "x86";
    case 0x01C0:
    case 0x01C4: return "arm";
    case 0x0200: return "ia64";
    case 0x8664: return "x86-64";
    case 0xA641: return "arm64ec";
    case 0xAA64: return "arm64";
    default: return "unknown";
  }
}

}  // namespace

void parse_pe(const Blob& b, Report& r) {
  const std::string& d = b.data;
  Pe pe{d, r};
  Rd& rd = pe.rd;
  uint64_t p = d.size() < 64 ? 0 : rd.u32(0x3C);
  // fits comes first because compare throws when p is past the end. The explicit length 4 keeps
  // the two NUL bytes in the signature.
  if (!rd.fits(p, 4) || d.compare(p, 4, std::string("PE\0\0", 4)) != 0)
    throw std::runtime_error("MZ header without a PE signature (DOS program?)");
  uint16_t machine = rd.u16(p + 4), nsec = rd.u16(p + 6), opt = rd.u16(p + 20), chars = rd.u16(p + 22);
  pe.plus = rd.u16(p + 24) == 0x20B;
  r.format = "PE";
  r.arch = pe_machine(machine);
  r.bits = pe.plus ? 64 : 32;
  r.os = "Windows";
  r.kind = (chars & 0x2000) ? "DLL" : (chars & 0x0002) ? "executable" : "object";
  r.extra["timestamp"] = Json(static_cast<double>(rd.u32(p + 8)));
  if (opt == 0) {
    r.limitations.push_back("No optional header (COFF object).");
    return;
  }
  pe.base = pe.plus ? rd.u64(p + 48) : rd.u32(p + 52);
  uint32_t entry = rd.u32(p + 40);
  r.image_base = pe.base;
  r.has_image_base = true;
  if (entry) {
    r.entry = pe.base + entry;
    r.has_entry = true;
  }
  r.extra["subsystem"] = subsystem(rd.u16(p + 92));
  uint16_t dllc = rd.u16(p + 94);
  r.mitigations["aslr"] = (dllc & 0x0040) != 0;
  r.mitigations["high_entropy_aslr"] = (dllc & 0x0020) != 0;
  r.mitigations["dep_nx"] = (dllc & 0x0100) != 0;
  r.mitigations["cfg"] = (dllc & 0x4000) != 0;
  r.mitigations["no_seh"] = (dllc & 0x0400) != 0;
  // Four stack and heap sizes before this count are 8 bytes wide in the 64-bit header instead of
  // 4, which moves it by 16.
  uint32_t ndirs = rd.u32(p + (pe.plus ? 132 : 116));
  uint64_t dirs = p + (pe.plus ? 136 : 120);
  // Gives false for an index beyond the declared count, where the bytes can already belong to the
  // section table, and for a zero address or size.
  auto dir = [&](uint32_t i, uint32_t& rva, uint32_t& size) {
    rva = size = 0;
    if (ndirs <= i) return false;
    rva = rd.u32(dirs + 8ull * i), size = rd.u32(dirs + 8ull * i + 4);
    return rva != 0 && size != 0;
  };
  for (uint32_t k = 0; k < std::min<uint32_t>(nsec, 1000); ++k) {
    uint64_t at = p + 24 + opt + 40ull * k;
    if (!rd.fits(at, 40)) {
      r.limitations.push_back("Section table runs past the end of the file.");
      break;
    }
    Section s;
    s.name = rd.cstr(at, 8);
    s.vsize = rd.u32(at + 8);
    s.addr = pe.base + rd.u32(at + 12);
    s.size = rd.u32(at + 16);
    s.offset = rd.u32(at + 20);
    uint32_t c = rd.u32(at + 36);
    s.flags = flagstr(c & 0x40000000, c & 0x80000000, c & 0x20000000);
    s.exec = c & 0x20000000;
    r.sections.push_back(std::move(s));
  }
  // Has to run before the first rva_to_off; with no index only the header page would map.
  pe.index_sections();
  uint32_t rva, size;
  // Ordinary imports go first, so a list that both tables share is counted as ordinary and enters
  // the hash.
  if (dir(1, rva, size)) pe.imports(rva, false);
  if (dir(13, rva, size)) pe.imports(rva, true);
  if (pe.imports_capped)
    r.limitations.push_back("The import tables name more than " + std::to_string(kMaxImportSymbols) +
                            " functions; the rest were not read.");
  if (!pe.imphash_text.empty()) r.extra["imphash"] = vove::md5_hex(pe.imphash_text);

  if (dir(0, rva, size)) {
    uint32_t dir_rva = rva, dir_size = size;
    uint64_t off = pe.rva_to_off(rva);
    if (off != UINT64_MAX && rd.fits(off, 40)) {
      uint64_t name = pe.rva_to_off(rd.u32(off + 12));
      if (name != UINT64_MAX) r.extra["export_name"] = jstr(rd.cstr(name, 260));
      uint32_t ebase = rd.u32(off + 16), nfun = rd.u32(off + 20), nnames = rd.u32(off + 24);
      uint64_t funcs = pe.rva_to_off(rd.u32(off + 28)), names = pe.rva_to_off(rd.u32(off + 32)),
               ords = pe.rva_to_off(rd.u32(off + 36));
      uint32_t count = std::min<uint32_t>(nfun, 100000);
      std::vector<std::string> fn(count);
      if (names != UINT64_MAX && ords != UINT64_MAX)
        for (uint32_t i = 0; i < std::min<uint32_t>(nnames, 100000); ++i) {
          // The ordinal table gives an index into the function table, without the base. With base
          // 5, an entry of 2 names function 2, whose public ordinal is 7. If two names share an
          // index, the later one stays.
          uint16_t ord = rd.u16(sat_add(ords, 2ull * i));
          uint64_t n = pe.rva_to_off(rd.u32(sat_add(names, 4ull * i)));
          if (ord < count && n != UINT64_MAX) fn[ord] = rd.cstr(n, 512);
        }
      if (funcs != UINT64_MAX)
        for (uint32_t i = 0; i < count; ++i) {
          uint64_t at = sat_add(funcs, 4ull * i);
          if (!rd.fits(at, 4)) continue;
          uint32_t f = rd.u32(at);
          if (f == 0) continue;
          Symbol s;
          s.name = fn[i].empty() ? "ordinal " + std::to_string(static_cast<uint32_t>(ebase + i)) : fn[i];
          s.kind = "function";
          s.bind = "export";
          s.addr = pe.base + f;
          s.exported = true;
          // An address inside the export directory is not code but text naming a function in
          // another DLL, and lib keeps that text.
          if (f >= dir_rva && f - dir_rva < dir_size) {
            s.kind = "forwarder";
            uint64_t fo = pe.rva_to_off(f);
            if (fo != UINT64_MAX) s.lib = rd.cstr(fo, 260);
          }
          r.symbols.push_back(std::move(s));
        }
    }
  }
  // Unlike the other directories followed here, number 4 holds a file offset, so it is not mapped
  // through the sections.
  if (ndirs >= 5 && rd.u32(dirs + 32) != 0 && rd.u32(dirs + 36) != 0) {
    uint64_t pos = rd.u32(dirs + 32), end = pos + rd.u32(dirs + 36);
    JsonArray certs;
    while (rd.fits(pos, 8) && certs.size() < 8) {
      uint32_t len = rd.u32(pos);
      uint16_t rev = rd.u16(pos + 4), type = rd.u16(pos + 6);
      if (len < 8) break;
      Json c;
      c["offset"] = hex(pos);
      c["length"] = Json(static_cast<double>(len));
      c["revision"] = hex(rev);
      c["type"] = type == 1 ? "X.509" : type == 2 ? "PKCS#7 SignedData (Authenticode)" : hex(type);
      certs.push_back(c);
      // Entries are aligned to 8 bytes: a length of 0x1235 moves on by 0x1238. Widening first
      // keeps the rounding from wrapping.
      pos += (static_cast<uint64_t>(len) + 7) & ~uint64_t{7};
      if (pos + 8 > end) break;
    }
    size_t n = certs.size();
    r.extra["certificates"] = Json(std::move(certs));
    r.findings.push_back("Has an embedded Authenticode signature block (" + std::to_string(n) +
                         " entry). Zolva RE reports its presence; it does not verify the chain.");
  } else {
    r.findings.push_back("No embedded Authenticode signature.");
  }
  if (dir(14, rva, size)) {
    r.language = ".NET (CLR)";
    r.extra["clr_header_rva"] = hex(rva);
    r.findings.push_back(
        "Managed .NET assembly: use a .NET decompiler (ILSpy, dnSpy) for C# code; native disassembly will only show "
        "the loader stub.");
  }
  if (dir(2, rva, size)) r.extra["has_resources"] = true;
  if (dir(9, rva, size)) r.extra["has_tls_callbacks_directory"] = true;
  if (dir(6, rva, size)) {
    uint64_t off = pe.rva_to_off(rva);
    if (off != UINT64_MAX && size >= 28)
      for (uint32_t k = 0; k < std::min<uint32_t>(size / 28, 16); ++k) {
        uint64_t e = sat_add(off, 28ull * k);
        // Type 2 is CodeView data. The field at 24 in the same 28-byte record is already a file
        // offset, not an RVA.
        if (!rd.fits(e + 12, 4) || rd.u32(e + 12) != 2) continue;
        uint64_t ptr = rd.u32(e + 24);
        if (ptr + 4 <= d.size() && d.compare(ptr, 4, "RSDS") == 0) r.extra["pdb_path"] = jstr(rd.cstr(ptr + 24, 400));
      }
  }
  if (d.size() >= 132) {
    const void* rich = memmem(d.data() + 0x80, d.size() - 0x80, "Rich", 4);
    // A match counts only before the PE header; later on the same four letters are ordinary data.
    if (rich && static_cast<uint64_t>(static_cast<const char*>(rich) - d.data()) < p)
      r.notes.push_back("Rich header present (built with Microsoft tools).");
  }
}

}  // namespace re
