// The float-constant engine: the PS2 ELF image, the R5900 describer, the
// one-time code analysis and the search for float32 patterns.
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/tune.h"

namespace vevazizov::console_tune {

using console_common::bits_of_float;
using console_common::cfmt;
using console_common::le16;
using console_common::le32;
using console_common::float_of_bits;
using console_common::InputError;
using vove::Val;

namespace {

// Loads a PS2 executable, finds the float32 constants in it and renders them as text, JSON values
// or patch lines. The Elf constructor checks the headers and fills segs and secs; regions, word
// and where then map addresses to file bytes through RAM offsets. analyze walks the code regions
// once and caches its result on the Elf. search joins those code constants with a sweep of the
// data regions, using the bit ranges from pattern_ranges, while find_pair adds a short local scan
// for instructions the analysis did not tie to an mtc1.
const char* const* const REG = console_common::GPR_NAMES;

}  // namespace

Elf::Elf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw InputError("ELF not found: " + path);
  data = console_common::read_capped(path);
  name = vove::basename(path);
  const std::string& b = data;
  const std::uint64_t size = b.size();
  // 52 bytes is the size of a 32-bit ELF header, so the fixed-offset header reads below stay
  // inside the file.
  if (size < 52 || b.compare(0, 4, "\x7f" "ELF") != 0) throw InputError(name + " is not an ELF file");
  if (b[4] != 1 || b[5] != 1) throw InputError(name + " is not a 32-bit little-endian ELF (PS2 EE ELFs are)");
  entry = le32(b, 24);
  const std::uint32_t machine = le16(b, 18);
  if (machine != 8)
    throw InputError(cfmt("%s is not a MIPS ELF (machine %lld, the PS2 EE is 8)", name.c_str(), (long long)machine));
  const std::uint64_t phoff = le32(b, 28), shoff = le32(b, 32);
  const std::uint32_t phentsize = le16(b, 42), phnum = le16(b, 44), shentsize = le16(b, 46), shnum = le16(b, 48),
                      shstrndx = le16(b, 50);
  if (phnum != 0) {
    // The product is taken in 64 bits so a large table cannot wrap past the size check. An entry
    // of at least 32 bytes covers the last field read, at p + 24.
    if (phentsize < 32 || phoff + std::uint64_t(phnum) * phentsize > size)
      throw InputError(name + " is truncated or has a bad program header table");
    for (std::uint32_t i = 0; i < phnum; ++i) {
      const std::uint64_t p = phoff + std::uint64_t(i) * phentsize;
      const std::uint32_t type = le32(b, p), off = le32(b, p + 4), va = le32(b, p + 8), fs = le32(b, p + 16),
                          ms = le32(b, p + 20), fl = le32(b, p + 24);
      // Type 1 is PT_LOAD. Other entries are skipped before the bounds check, so they cannot make
      // the load fail.
      if (type != 1 || ms == 0) continue;
      // word() and analyze() read at offsets derived from the segment without checking the file
      // size again, so they depend on this check.
      if (fs > ms || std::uint64_t(off) + fs > size)
        throw InputError(cfmt("%s is truncated: segment %lld runs past the end of the file", name.c_str(), (long long)i));
      segs.push_back(Seg{i, off, va, fs, ms, fl, ram_of(va)});
    }
  }
  if (segs.empty()) throw InputError(name + " has no loadable (PT_LOAD) segments");
  // The section table is optional: one that is missing or does not fit the file leaves secs empty
  // instead of failing, and regions() then works from the segments.
  if (shnum != 0 && shoff != 0 && shentsize >= 40 && shoff + std::uint64_t(shnum) * shentsize <= size) {
    for (const console_common::SectionHeader& h : console_common::section_headers(b, shoff, shnum, shentsize, shstrndx)) {
      // Flag 2 is SHF_ALLOC. Sections that take no memory at run time, such as symbol or debug
      // tables, and empty sections have no address worth naming.
      if (!(h.w[2] & 2) || h.w[5] == 0) continue;
      Sec s;
      // A name without its end within reach is taken as having none.
      if (h.ended) s.name = console_common::ascii_or_replacement(h.name);
      s.type = h.w[1];
      s.flags = h.w[2];
      s.addr = h.w[3];
      s.offset = h.w[4];
      s.size = h.w[5];
      s.ram = ram_of(h.w[3]);
      secs.push_back(std::move(s));
    }
  }
}

// Gives the code regions first and the data regions second, each with its address, file offset and
// the number of bytes backed by the file.
std::pair<std::vector<Region>, std::vector<Region>> Elf::regions() const {
  std::vector<Region> code, data_regions;
  for (const Sec& c : secs) {
    // Type 8 is SHT_NOBITS, which has no bytes in the file to search.
    if (c.type == 8 || c.ram < 0) continue;
    for (const Seg& s : segs) {
      if (s.ram < 0) continue;
      if (c.ram >= s.ram && c.ram < s.ram + s.filesz) {
        // The file offset comes from the enclosing segment, not from the section header, and the
        // size is cut where the segment's file bytes end. A section at RAM 0x1100 in a segment at
        // RAM 0x1000 with file offset 0x80 starts at file offset 0x180.
        Region r{c.addr, c.ram - s.ram + s.offset, std::min(c.size, s.ram + s.filesz - c.ram)};
        (c.flags & 4 ? code : data_regions).push_back(r);
        break;
      }
      // The section starts in the segment's zero-filled tail, so it yields no region.
      if (c.ram >= s.ram + s.filesz && c.ram < s.ram + s.memsz) break;
    }
  }
  // A single region found through sections is enough to ignore the segments; mixing both would
  // list the same bytes twice.
  if (!code.empty() || !data_regions.empty()) return {code, data_regions};
  for (const Seg& s : segs) {
    if (s.filesz == 0) continue;
    Region r{s.vaddr, s.offset, s.filesz};
    if (s.flags & 1) code.push_back(r);
    // Executable segments that are not writable count as code only. One that is both goes into
    // both lists, so floats stored among its code are still found by the data sweep.
    if (!((s.flags & 1) && !(s.flags & 2))) data_regions.push_back(r);
  }
  return {code, data_regions};
}

// Reads one word by address, and gives nullopt when the address has no main RAM offset or no file
// bytes behind it.
std::optional<std::uint32_t> Elf::word(long long addr) const {
  const long long r = ram_of(addr);
  if (r < 0) return std::nullopt;
  for (const Seg& s : segs) {
    if (s.ram < 0) continue;
    if (r >= s.ram && r < s.ram + s.filesz) {
      // All four bytes must come from the file; a word that runs on into the zero-filled tail is
      // refused, not padded.
      if (r + 4 > s.ram + s.filesz) return std::nullopt;
      return le32(data, std::uint64_t(s.offset + (r - s.ram)));
    }
    if (r >= s.ram + s.filesz && r < s.ram + s.memsz) return std::nullopt;
  }
  return std::nullopt;
}

// Names the place of an address for reports: the first section that covers it, else the segment
// with its R, W and X flags, else a fixed phrase.
std::string Elf::where(long long addr) const {
  const long long r = ram_of(addr);
  if (r < 0) return "outside the ELF";
  for (const Sec& c : secs)
    if (c.ram >= 0 && r >= c.ram && r < c.ram + c.size) return c.name.empty() ? "section" : c.name;
  for (const Seg& s : segs) {
    if (s.ram < 0 || r < s.ram || r >= s.ram + s.memsz) continue;
    std::string f = std::string(s.flags & 4 ? "R" : "") + (s.flags & 2 ? "W" : "") + (s.flags & 1 ? "X" : "");
    return cfmt("segment %lld (", s.index) + f + ")" + (r >= s.ram + s.filesz ? " zero-filled" : "");
  }
  return "outside the ELF";
}

// ---- describer

const char* name_of(unsigned int opcode) {
  static const std::map<unsigned, const char*> T = {
      {0x01, "regimm"}, {0x02, "j"},   {0x03, "jal"},  {0x04, "beq"},  {0x05, "bne"},  {0x06, "blez"}, {0x07, "bgtz"},
      {0x0A, "slti"},   {0x0C, "andi"}, {0x10, "cop0"}, {0x12, "cop2"}, {0x14, "beql"}, {0x15, "bnel"}, {0x1C, "mmi"},
      {0x1E, "lq"},     {0x1F, "sq"},  {0x20, "lb"},   {0x21, "lh"},   {0x23, "lw"},   {0x24, "lbu"},  {0x25, "lhu"},
      {0x28, "sb"},     {0x29, "sh"},  {0x2B, "sw"},   {0x31, "lwc1"}, {0x37, "ld"},   {0x39, "swc1"}, {0x3F, "sd"}};
  auto it = T.find(opcode);
  return it == T.end() ? nullptr : it->second;
}

std::string describe(unsigned int w, std::optional<long long> pc) {
  const unsigned op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, fs = (w >> 11) & 31, imm = w & 0xFFFF;
  // Immediates are signed for load and store offsets: 0xFFF0 prints as -16.
  const long long off = std::int16_t(imm);
  if (w == 0) return "nop";
  if (op == 0x09 || op == 0x0D)
    return std::string(op == 0x09 ? "addiu" : "ori") + " $" + REG[rt] + ", $" + REG[rs] + cfmt(", 0x%04X", imm);
  if (op == 0x0F) return std::string("lui $") + REG[rt] + cfmt(", 0x%04X", imm);
  if (op == 0x11 && rs == 4) return std::string("mtc1 $") + REG[rt] + cfmt(", $f%u", fs);
  if (op == 0x11 && rs == 0) return std::string("mfc1 $") + REG[rt] + cfmt(", $f%u", fs);
  // The mask leaves out bit 3 of the opcode, so this one test takes both lw (0x23) and sw (0x2B).
  // The next does the same for lwc1 (0x31) and swc1 (0x39). All four are in name_of, so its result
  // is not null here.
  if ((w & 0xDC000000u) == 0x8C000000u)
    return std::string(name_of(op)) + " $" + REG[rt] + cfmt(", %lld($", off) + REG[rs] + ")";
  if ((w & 0xDC000000u) == 0xC4000000u) return std::string(name_of(op)) + cfmt(" $f%u, %lld($", rt, off) + REG[rs] + ")";
  // A jump keeps the top four bits of the address after it and takes the rest from its 26-bit
  // index times 4. With pc 0x00100000 the word 0x0C040010 prints as jal 0x00100040. Without a pc
  // only the mnemonic is returned, further down.
  if ((op == 0x02 || op == 0x03) && pc)
    return std::string(name_of(op)) +
           cfmt(" 0x%08llX", (unsigned long long)((((std::uint64_t(*pc) + 4) & 0xF0000000u) + (w & 0x03FFFFFFu) * 4ull) &
                                                   0xFFFFFFFFu));
  if (op == 0) {
    switch (w & 63) {
      case 0: return "sll";
      case 8: return std::string("jr $") + REG[rs];
      case 9: return "jalr";
      case 12: return "syscall";
      case 33: return "addu";
      case 37: return "or";
      case 45: return "daddu";
      default: return "special";
    }
  }
  if (op == 0x11) return "cop1";
  if (const char* n = name_of(op)) return n;
  return cfmt("op%02X", op);
}

// ---- analysis and search

void check_value(double value) {
  if (!std::isfinite(value)) throw InputError("the value must be a finite number");
  if (value == 0.0) throw InputError("0.0 is in every zero word: search for a non-zero value (the one the game shows, or 1.0)");
  // The cutoff lies just under the largest float32, about 3.4028e38, so narrowing an accepted
  // value cannot give infinity.
  if (std::fabs(value) > 3.4e38) throw InputError(vove::float_repr(value) + " does not fit in a float32");
}

namespace {

// Returns the general register that the instruction is taken to overwrite, or -1 for none. analyze
// uses it to forget stale values and find_pair uses it to stop looking.
int written_reg(std::uint32_t w) {
  const unsigned op = w >> 26, funct = w & 63;
  if (op == 0) {
    static const unsigned none[] = {8, 12, 13, 15, 17, 19, 24, 25, 26, 27};
    return std::find(std::begin(none), std::end(none), funct) != std::end(none) ? -1 : int((w >> 11) & 31);
  }
  if ((op >= 8 && op <= 15) || (op >= 24 && op <= 27) || op == 30 || (op >= 32 && op <= 39) || op == 55)
    return int((w >> 16) & 31);
  // jal leaves its return address in register 31.
  if (op == 3) return 31;
  // mfc1 and cfc1 move from the float unit into a general register, so the destination is rt.
  if (op == 17 && (((w >> 21) & 31) == 0 || ((w >> 21) & 31) == 2)) return int((w >> 16) & 31);
  if (op == 28) return int((w >> 11) & 31);
  return -1;
}

// analyze uses this to end a scan after the delay slot, the instruction that MIPS runs after a
// branch.
bool is_branch(std::uint32_t w) {
  const unsigned op = w >> 26;
  if (op == 0) return (w & 63) == 8 || (w & 63) == 9;
  return op == 1 || (op >= 2 && op <= 7) || (op >= 20 && op <= 23);
}

}  // namespace

const Analysis& analyze(const Elf& elf) {
  // The returned reference points into the Elf and is valid only as long as that object lives.
  if (elf.analysis) return *elf.analysis;
  Analysis a;
  for (const Region& rg : elf.regions().first) {
    if (rg.size < 4) continue;
    const long long n = rg.size / 4;
    auto W = [&](long long j) { return le32(elf.data, std::uint64_t(rg.offset + 4 * j)); };
    auto addr = [&](long long j) { return rg.addr + 4 * j; };
    if (!a.gp) {
      // Startup code normally sets $gp, so the 256 words from the entry point are tried first and
      // the whole region after them. If the entry lies elsewhere, the search begins at the start
      // of this region.
      long long s = (elf.entry >= rg.addr && elf.entry < rg.addr + rg.size) ? (elf.entry - rg.addr) / 4 : 0;
      std::vector<long long> order;
      for (long long i = s; i < std::min(s + 256, n); ++i) order.push_back(i);
      for (long long i = 0; i < n; ++i) order.push_back(i);
      for (long long i : order) {
        const std::uint32_t w = W(i);
        if ((w >> 26) != 15 || ((w >> 16) & 31) != 28) continue;
        // The low half must follow within four words and both read and write $28, otherwise the
        // lui is not taken as the $gp setup.
        for (long long j = i + 1; j <= i + 4 && j < n; ++j) {
          const std::uint32_t x = W(j);
          if (((x >> 26) == 9 || (x >> 26) == 13) && ((x >> 21) & 31) == 28 && ((x >> 16) & 31) == 28) {
            const std::uint32_t hi = (w & 0xFFFF) << 16;
            // addiu sign-extends its immediate and ori does not. For lui 0x0040 with low half
            // 0x8000, ori gives 0x00408000 but addiu gives 0x003F8000.
            a.gp = (x >> 26) == 13 ? (hi | (x & 0xFFFF)) : std::uint32_t(hi + std::uint32_t(std::int32_t(std::int16_t(x & 0xFFFF))));
            break;
          }
        }
        if (a.gp) break;
      }
    }
    struct K {
      // What a register is known to hold while following one lui: its value, and the address of
      // the instruction that added the low half, or -1 while only the high half is set.
      long long value, lo;
      std::string lo_op;
    };
    for (long long i = 0; i < n; ++i) {
      const std::uint32_t w = W(i);
      const unsigned rt0 = (w >> 16) & 31;
      // Writes to $zero are discarded by the CPU, and $gp is handled on its own below.
      if ((w >> 26) != 15 || rt0 == 0 || rt0 == 28) continue;
      std::map<int, K> m = {{int(rt0), K{(long long)((w & 0xFFFF) << 16), -1, ""}}};
      long long delay = -1;
      // Follows each lui for at most eight further instructions, which bounds the work and limits
      // matches to nearby code.
      for (long long j = i + 1; j < std::min(i + 9, n); ++j) {
        const std::uint32_t x = W(j);
        const unsigned op = x >> 26, rs = (x >> 21) & 31, rt = (x >> 16) & 31;
        const std::uint32_t imm = x & 0xFFFF;
        // A value takes a low half once only. A second addiu or ori on a finished value falls
        // through to the last branch, where its destination is forgotten.
        if ((op == 9 || op == 13) && m.count(int(rs)) && m[int(rs)].lo == -1 && rt != 0) {
          const K base = m[int(rs)];
          // Example for addiu: lui 0x3DCD and low half 0xCCCD, which is -0x3333, give 0x3DCCCCCD,
          // the float32 nearest to 0.1.
          const long long v = op == 13 ? (base.value | imm)
                                       : (long long)std::uint32_t(std::uint32_t(base.value) +
                                                                  std::uint32_t(std::int32_t(std::int16_t(imm))));
          // When rt differs from rs the source register stays known as well, so one lui can serve
          // several constants.
          m[int(rt)] = K{v, addr(j), op == 13 ? "ori" : "addiu"};
        } else if (op == 17 && rs == 4 && m.count(int(rt))) {
          bool named = false;
          // Each mtc1 address is recorded once, and the first constant found for it stays.
          for (const Const& c : a.consts) named = named || c.mtc1 == addr(j);
          if (!named) {
            const K& k = m[int(rt)];
            a.consts.push_back(Const{addr(i), k.lo, k.lo_op, addr(j), int((x >> 11) & 31), int(rt), k.value});
          }
        } else if ((op == 49 || op == 35) && m.count(int(rs))) {
          const K& k = m[int(rs)];
          // The sum wraps at 32 bits as on the CPU: lui 0x0045 with offset -16 reads 0x0044FFF0.
          const long long ea = std::uint32_t(std::uint32_t(k.value) + std::uint32_t(std::int32_t(std::int16_t(imm))));
          a.refs[ea].push_back(Xref{addr(j), describe(x, std::nullopt), k.lo == -1 ? "lui" : "lui+" + k.lo_op});
          // lw replaces its general register, so what was known of it is gone. lwc1 writes a float
          // register and leaves the map as it is.
          if (op == 35) m.erase(int(rt));
        } else {
          // Forgetting overwritten registers keeps a later mtc1 or load from being paired with a
          // value that is no longer there.
          int r = written_reg(x);
          if (r >= 0) m.erase(r);
        }
        if (m.empty()) break;
        // The delay slot still runs before control leaves, so a branch at j lets the scan handle j
        // + 1 and then ends it. Another branch in that slot does not extend it.
        if (delay >= 0 && j >= delay) break;
        if (is_branch(x) && delay < 0) delay = j + 1;
      }
    }
    if (a.gp) {
      // Loads through $gp need no lui nearby, so every word of the region is checked against the
      // fixed $gp value.
      for (long long k = 0; k < n; ++k) {
        const std::uint32_t x = W(k);
        const unsigned op = x >> 26;
        if ((op != 49 && op != 35) || ((x >> 21) & 31) != 28) continue;
        const long long ea = std::uint32_t(std::uint32_t(*a.gp) + std::uint32_t(std::int32_t(std::int16_t(x & 0xFFFF))));
        auto& list = a.refs[ea];
        bool have = false;
        // Keeps one entry per instruction and address when the load is already in the list.
        for (const Xref& r : list) have = have || r.at == addr(k);
        if (!have) list.push_back(Xref{addr(k), describe(x, std::nullopt), "$gp"});
      }
    }
  }
  elf.analysis = std::move(a);
  return *elf.analysis;
}

// Turns value plus or minus tol into inclusive ranges of bit patterns, so a sweep can compare
// integers. This works because float32 patterns of one sign are ordered by magnitude; an interval
// across zero therefore needs two ranges.
std::vector<std::pair<long long, long long>> pattern_ranges(double value, double tol) {
  // This is the largest float32; clamping to it keeps the conversions below finite.
  const double FMAX = 3.4028234663852886e38;
  const double hi = std::min(value + tol, FMAX), lo = std::max(value - tol, -FMAX);
  std::vector<std::pair<long long, long long>> out;
  // Smallest pattern whose value is not below m, for m of zero or more. The cast rounds to nearest
  // and may land under m, and the next pattern is then the right one.
  auto up = [](double m) {
    float f = float(m);
    long long b = bits_of_float(f);
    if (double(f) < m) ++b;
    return b;
  };
  // The counterpart of up: the largest pattern whose value is not above m.
  auto down = [](double m) {
    float f = float(m);
    long long b = bits_of_float(f);
    if (double(f) > m) --b;
    return b;
  };
  if (hi >= 0) {
    long long first = up(std::max(lo, 0.0)), last = std::min<long long>(down(hi), 0x7F7FFFFF);
    // The range is empty when no float32 lies in the interval. For the double 0.1 with tol 0, up
    // gives 0x3DCCCCCD and down gives 0x3DCCCCCC, so nothing is added.
    if (last >= first) out.emplace_back(first, last);
  }
  if (lo < 0) {
    // Negative patterns grow away from zero, so the ends swap. For -1.5 with tol 0.5 the range
    // runs from 0xBF800000 (-1.0) to 0xC0000000 (-2.0).
    long long first = 0x80000000LL | up(std::max(-hi, 0.0));
    long long last = 0x80000000LL | std::min<long long>(0x7F7FFFFF, down(-lo));
    if (last >= first) out.emplace_back(first, last);
  }
  return out;
}

// Looks up the address exactly as the loading code computes it, not by RAM offset. No known reader
// gives an empty list.
std::vector<Xref> xrefs_at(const Elf& elf, long long addr) {
  const Analysis& a = analyze(elf);
  auto it = a.refs.find(addr);
  return it == a.refs.end() ? std::vector<Xref>{} : it->second;
}

std::optional<LuiPair> find_pair(const Elf& elf, long long addr) {
  auto w = elf.word(addr);
  if (!w) return std::nullopt;
  // The analysis comes first because it also knows the mtc1, and any of the three instruction
  // addresses may be given.
  for (const Const& c : analyze(elf).consts)
    if (c.lui == addr || (c.lo >= 0 && c.lo == addr) || c.mtc1 == addr) return LuiPair{c.lui, c.lo, c.lo_op, c.mtc1, c.freg};
  const unsigned op = *w >> 26;
  if (op == 0x0F) {
    const int R = int((*w >> 16) & 31);
    for (long long a = addr + 4; a <= addr + 32; a += 4) {
      auto x = elf.word(a);
      if (!x) break;
      const unsigned xo = *x >> 26;
      // This test must come before the overwrite check: an addiu that reads and writes the same
      // register would otherwise end the loop as an overwrite.
      if ((xo == 0x09 || xo == 0x0D) && int((*x >> 21) & 31) == R) return LuiPair{addr, a, xo == 0x09 ? "addiu" : "ori", -1, 0};
      if (written_reg(*x) == R) break;
    }
    // No low half within eight words, or the register was replaced first: the lui is reported as
    // standing alone.
    return LuiPair{addr, -1, "", -1, 0};
  }
  if (op == 0x09 || op == 0x0D) {
    const int R = int((*w >> 21) & 31);
    // From a low half, the nearest earlier lui of its source register within eight words is taken.
    for (long long a = addr - 4; a >= addr - 32; a -= 4) {
      auto x = elf.word(a);
      if (!x) return std::nullopt;
      if ((*x >> 26) == 0x0F && int((*x >> 16) & 31) == R) return LuiPair{a, addr, op == 0x0D ? "ori" : "addiu", -1, 0};
    }
  }
  return std::nullopt;
}

std::vector<Hit> search(const Elf& elf, const std::vector<Target>& targets, long long limit) {
  const Analysis& an = analyze(elf);
  const auto regs = elf.regions();
  struct R {
    long long lo, hi;
    std::string label;
  };
  std::vector<R> rs;
  for (const Target& t : targets)
    for (const auto& [lo, hi] : pattern_ranges(t.value, t.tol)) rs.push_back(R{lo, hi, t.name});
  std::vector<Hit> hits;
  if (rs.empty()) return hits;
  // The span over all ranges is a cheap first test that rejects most words before label_of goes
  // through the list.
  long long low = rs[0].lo, high = rs[0].hi;
  for (const R& r : rs) low = std::min(low, r.lo), high = std::max(high, r.hi);
  auto label_of = [&](long long b) -> const R* {
    // Where targets overlap, the first one in the caller's order gives the label.
    for (const R& r : rs)
      if (b >= r.lo && b <= r.hi) return &r;
    return nullptr;
  };
  for (const Region& rg : regs.second) {
    // Moves to the next 4-byte boundary of the address, since only aligned words are compared: an
    // address ending in 2 skips 2 bytes, an aligned one skips none.
    const long long skip = (4 - (rg.addr & 3)) & 3;
    const long long n = (rg.size - skip) / 4;
    for (long long k = 0; k < n; ++k) {
      const long long b = le32(elf.data, std::uint64_t(rg.offset + skip + 4 * k));
      if (b < low || b > high) continue;
      const R* r = label_of(b);
      if (!r) continue;
      Hit h;
      h.kind = "data";
      h.addr = rg.addr + skip + 4 * k;
      h.bits = b;
      h.value = float_of_bits(std::uint32_t(b));
      h.target = r->label;
      h.where = elf.where(h.addr);
      h.read_by = xrefs_at(elf, h.addr);
      hits.push_back(std::move(h));
    }
  }
  for (const Const& c : an.consts) {
    const R* r = label_of(c.bits);
    if (!r) continue;
    Hit h;
    h.kind = "code";
    // A code constant is listed under its lui, which is also an address find_pair accepts.
    h.addr = c.lui;
    h.bits = c.bits;
    h.value = float_of_bits(std::uint32_t(c.bits));
    h.target = r->label;
    h.where = elf.where(c.lui);
    h.lui = c.lui;
    h.lo = c.lo;
    h.lo_op = c.lo_op;
    h.mtc1 = c.mtc1;
    h.freg = c.freg;
    h.reg = c.reg;
    hits.push_back(std::move(h));
  }
  // At equal addresses "code" sorts before "data"; the stable sort keeps the order of discovery
  // for the rest.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.addr != b.addr) return a.addr < b.addr;
    return a.kind < b.kind;
  });
  const long long count = (long long)hits.size();
  // A limit of 0 keeps all hits and a positive one keeps the first that many. A negative one drops
  // hits from the end: of 10 hits, -3 keeps 7 and -20 keeps none.
  long long keep = limit == 0 ? count : limit > 0 ? std::min(count, limit) : std::max(0LL, count + limit);
  hits.resize(size_t(keep));
  return hits;
}

// Lists the instructions around a code hit and marks those that build the constant. Addresses
// without file bytes are left out, so the list can be shorter than asked.
std::vector<std::string> context(const Elf& elf, const Hit& h, int before, int after) {
  std::vector<std::string> out;
  const long long first = h.lui - 4LL * before;
  // The window ends after the later of low half and mtc1; a missing lo of -1 loses to the other
  // values. With mtc1 at 0x100008 and after 2, the last line is 0x100010.
  const long long end = std::max({h.lo, h.mtc1, 0LL}) + 4LL * after + 4;
  for (long long a = first; a < end; a += 4) {
    auto w = elf.word(a);
    if (!w) continue;
    const bool mark = a == h.lui || a == h.lo || a == h.mtc1;
    out.push_back(std::string(mark ? ">" : " ") + " " + cfmt("0x%08llX", (unsigned long long)(a & 0xFFFFFFFF)) +
                  cfmt("  %08X  ", *w) + describe(*w, a));
  }
  return out;
}

std::string hex08u(long long v) {
  // Negating in unsigned arithmetic is defined even for the most negative long long.
  const unsigned long long mag = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
  std::string s = cfmt("%llX", mag);
  while (s.size() + (v < 0 ? 1 : 0) < 8) s.insert(s.begin(), '0');
  // The sign counts towards the eight characters, so -1 becomes -0000001.
  return (v < 0 ? "-" : "") + s;
}

std::string pnach_line(long long patch, long long addr, long long value) {
  // For patch 1, address 0x100000 and the bits of 1.0 this gives
  // patch=1,EE,00100000,word,3F800000.
  return cfmt("patch=%lld,EE,", patch) + hex08u(addr) + ",word," + hex08u(value);
}

void none_error(const char* op) {
  throw vove::PyErr("TypeError", std::string("unsupported operand type(s) for ") + op + ": 'NoneType' and 'int'");
}

std::string fmt(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Nine significant digits are enough to tell any two float32 values apart.
  return cfmt("%.9g", x);
}

Val xref_json(const Xref& x) {
  return console_common::dict_of({{"at", Val(cfmt("0x%08llX", (unsigned long long)(x.at & 0xFFFFFFFF)))},
                                  {"insn", Val(x.insn)},
                                  {"via", Val(x.via)}});
}

Val hit_json(const Hit& h) {
  auto a = [](long long v) { return Val(cfmt("0x%08llX", (unsigned long long)(v & 0xFFFFFFFF))); };
  Val d = console_common::dict_of({{"kind", Val(h.kind)},
                                   {"addr", a(h.addr)},
                                   {"bits", a(h.bits)},
                                   {"value", Val(fmt(h.value))},
                                   {"target", Val(h.target)},
                                   {"where", Val(h.where)}});
  // Data hits carry their readers and code hits their instructions. A lone lui has lo and lo_op
  // present but without a value, so the set of keys stays the same.
  if (h.kind == "data") {
    Val l = Val::list();
    for (const Xref& x : h.read_by) l.l->push_back(xref_json(x));
    d.d->set("read_by", l);
  } else {
    d.d->set("lui", a(h.lui));
    d.d->set("lo", h.lo < 0 ? Val() : a(h.lo));
    d.d->set("lo_op", h.lo < 0 ? Val() : Val(h.lo_op));
    d.d->set("mtc1", a(h.mtc1));
    d.d->set("freg", Val(h.freg));
    d.d->set("reg", Val(h.reg));
  }
  return d;
}

// XORs the file as little-endian words; one to three bytes left at the end do not count.
std::uint32_t pcsx2_crc(const std::string& data) {
  std::uint32_t crc = 0;
  for (size_t i = 0; i + 4 <= data.size(); i += 4) crc ^= le32(data, i);
  return crc;
}

}  // namespace vevazizov::console_tune
