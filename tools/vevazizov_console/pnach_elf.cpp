// The pnach porter's view of the game's main ELF: loadable segments and
// allocated sections placed in main RAM, the code-or-data verdict, the
// Ghidra function map, the CRC keys and the R5900 describer.
#include <algorithm>
#include <cctype>

#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/pnach.h"

namespace vevazizov::console_pnach {

using console_common::cfmt;
using console_common::le16;
using console_common::le32;
using console_common::InputError;

// Parses the whole file up front, so is_code and read_ram work from segs, secs and data without
// touching the disk again. Each check that fails throws InputError with the file name in it. The
// section table is the exception: a missing or bad one only leaves secs empty.
Elf::Elf(const std::string& path) {
  const size_t k = path.find_last_of("/\\");
  name = k == std::string::npos ? path : path.substr(k + 1);
  data = read_input(path, "ELF");
  const std::string& b = data;
  const std::uint64_t size = b.size();
  // 52 bytes is the full ELF32 header, so the fixed header reads below, the last at offset 50,
  // stay inside the buffer once this has passed.
  if (size < 52) throw InputError(cfmt("%s is too short to be an ELF (%lld bytes)", name.c_str(), (long long)size));
  if (b.compare(0, 4, "\x7f" "ELF") != 0) throw InputError(name + " is not an ELF file (bad magic)");
  if (b[4] != 1) throw InputError(name + " is not a 32-bit ELF (PS2 game ELFs are ELF32)");
  if (b[5] != 1) throw InputError(name + " is not little-endian (PS2 EE ELFs are little-endian)");
  const std::uint32_t machine = le16(b, 18);
  if (machine != 8)
    throw InputError(cfmt("%s is not a MIPS ELF (machine %lld, the PS2 EE is 8)", name.c_str(), (long long)machine));
  entry = le32(b, 24);
  const std::uint64_t phoff = le32(b, 28), shoff = le32(b, 32);
  const std::uint32_t phentsize = le16(b, 42), phnum = le16(b, 44), shentsize = le16(b, 46), shnum = le16(b, 48),
                      shstrndx = le16(b, 50);
  if (phnum != 0 && phentsize < 32)
    throw InputError(cfmt("%s has a bad program header size (%lld)", name.c_str(), (long long)phentsize));
  // The sum is made in 64 bits because phoff comes straight from the file. In 32 bits a large
  // offset could wrap round to a small one and pass.
  if (phoff + std::uint64_t(phnum) * phentsize > size)
    throw InputError(name + " is truncated: program headers run past the end of the file");
  for (std::uint32_t i = 0; i < phnum; ++i) {
    const std::uint64_t p = phoff + std::uint64_t(i) * phentsize;
    const std::uint32_t type = le32(b, p), offset = le32(b, p + 4), vaddr = le32(b, p + 8), filesz = le32(b, p + 16),
                        memsz = le32(b, p + 20), flags = le32(b, p + 24);
    // Type 1 is PT_LOAD. A segment with memsz 0 takes up no memory, so it could hold no address
    // and is dropped.
    if (type != 1 || memsz == 0) continue;
    if (filesz > memsz) throw InputError(cfmt("%s segment %lld has filesz > memsz", name.c_str(), (long long)i));
    if (std::uint64_t(offset) + filesz > size)
      throw InputError(cfmt("%s is truncated: segment %lld runs past the end of the file", name.c_str(), (long long)i));
    // ram_offset runs once here. A negative ram marks a segment that is_code and read_ram skip.
    // The program header index is kept as well, because dropped headers make it differ from the
    // position in segs.
    segs.push_back(Seg{i, offset, vaddr, filesz, memsz, flags, ram_offset(vaddr)});
  }
  if (segs.empty()) throw InputError(name + " has no loadable (PT_LOAD) segments");
  // Sections are optional, since the verdict can fall back on the function map or the segment
  // flags. A table that is absent, has entries under 40 bytes or runs past the end of the file is
  // ignored and raises no error.
  if (shnum != 0 && shoff != 0 && shentsize >= 40 && shoff + std::uint64_t(shnum) * shentsize <= size) {
    for (const console_common::SectionHeader& h : console_common::section_headers(b, shoff, shnum, shentsize, shstrndx)) {
      // Flag 2 is SHF_ALLOC. Sections that are not loaded, such as symbol tables and debug data,
      // have no meaningful memory address and would match RAM addresses by accident. Empty ones
      // can contain nothing.
      if (!(h.w[2] & 2) || h.w[5] == 0) continue;
      Sec s;
      // A name cut short at the reach limit is kept as far as it goes.
      s.name = console_common::ascii_or_replacement(h.name);
      s.type = h.w[1];
      s.flags = h.w[2];
      s.addr = h.w[3];
      s.size = h.w[5];
      s.ram = ram_offset(h.w[3]);
      secs.push_back(std::move(s));
    }
  }
}

// Takes the best evidence first: sections, then the Ghidra map, then segment flags, with
// confidence falling from high to low. The first segment that holds the address settles which case
// applies. The third field is the reason, left empty when the address has no file bytes or its
// segment is not executable.
CodeTest Elf::is_code(std::int64_t ram, const FuncMap* map) const {
  const Seg* decider = nullptr;
  for (const Seg& s : segs) {
    if (s.ram < 0) continue;
    if (ram >= s.ram && ram < s.ram + s.filesz) {
      decider = &s;
      break;
    }
    // Past filesz but inside memsz is the zero-filled tail (BSS). It has no bytes in the file, so
    // it cannot hold code shipped with the ELF. With ram 0x100000, filesz 0x800 and memsz 0x1000,
    // address 0x100900 ends here.
    if (ram >= s.ram + s.filesz && ram < s.ram + s.memsz) return {false, "high", ""};
  }
  if (!decider) return {false, "high", ""};
  for (const Sec& c : secs) {
    if (c.ram < 0 || ram < c.ram || ram >= c.ram + c.size) continue;
    const std::string n = c.name.empty() ? "?" : c.name;
    // Flag 4 is SHF_EXECINSTR. An allocated section that contains the address overrides both the
    // map and the segment flags.
    if (c.flags & 4) return {true, "high", "section " + n + " is executable"};
    return {false, "high", "section " + n + " is data"};
  }
  if (map) {
    // The map is keyed by the addresses the ELF was linked at, not by RAM offsets, so the offset
    // is turned back into a virtual address through its own segment before the lookup.
    std::int64_t va = ram;
    for (const Seg& s : segs)
      if (s.ram >= 0 && ram >= s.ram && ram < s.ram + s.memsz) {
        va = std::int64_t(std::uint32_t(ram - s.ram + s.vaddr));
        break;
      }
    if (map->covers(va)) return {true, "high", "inside a function in the Ghidra map"};
    // Only medium, because a gap in the map may be a function Ghidra did not find.
    return {false, "medium", "no function in the Ghidra map covers it"};
  }
  if (!(decider->flags & 1)) return {false, "high", ""};
  // Flag 1 is execute and flag 2 is write. A segment with both may mix code and data, so its
  // execute flag says little about a single address.
  if (decider->flags & 2)
    return {true, "low",
            cfmt("segment %lld is read-write-execute (code and data mixed, no sections)", (long long)decider->index)};
  return {true, "medium", cfmt("segment %lld is executable", (long long)decider->index)};
}

// Returns bytes only when the whole range lies in the file part of one segment. A range that
// starts in file bytes and runs into the zero-filled tail gives nullopt, not a padded result, and
// so does a range that starts in the tail.
std::optional<std::string> Elf::read_ram(std::int64_t ram, std::int64_t count) const {
  for (const Seg& s : segs) {
    if (s.ram < 0) continue;
    if (ram >= s.ram && ram < s.ram + s.filesz) {
      if (ram + count > s.ram + s.filesz) return std::nullopt;
      return data.substr(size_t(s.offset + (ram - s.ram)), size_t(count));
    }
    if (ram >= s.ram + s.filesz && ram < s.ram + s.memsz) return std::nullopt;
  }
  return std::nullopt;
}

// Reads one function per line and builds three views: funcs sorted by start, starts for exact
// entry checks, and reach for covers. Any malformed line throws, so a map never loads in part.
FuncMap::FuncMap(const std::string& path) {
  const std::string text = vove::decode_utf8_replace(read_input(path, "Ghidra map"));
  int n = 0;
  for (const std::string& raw : vove::splitlines(text)) {
    // Counted before blank and heading lines are skipped, so the number in an error matches the
    // line in an editor.
    ++n;
    const std::string line = vove::strip(raw);
    if (line.empty() || vove::starts(vove::lower(line), "name,")) continue;
    std::vector<std::string> f = vove::split(line, ",");
    for (std::string& x : f) x = vove::strip(x);
    if (f.size() < 3) throw InputError(cfmt("Ghidra map line %d is not Name,Start,End,Size: ", n) + vove::str_repr(line));
    auto s = console_common::int16(f[1]), e = console_common::int16(f[2]);
    if (!s || !e) throw InputError(cfmt("Ghidra map line %d has a bad address: ", n) + vove::str_repr(line));
    // The end is exclusive, so a range whose end is not above its start covers nothing and is left
    // out. The Size column is never read.
    if (*s < *e) funcs.emplace_back(*s, *e, f[0]);
  }
  std::sort(funcs.begin(), funcs.end());
  for (const auto& f : funcs) {
    starts.insert(std::get<0>(f));
    // reach[i] is the largest end among funcs[0..i], which is why the sort must come first. It
    // lets covers deal with nested or overlapping functions without looking back through the list.
    reach.push_back(reach.empty() ? std::get<1>(f) : std::max(reach.back(), std::get<1>(f)));
  }
}

// Finds the n functions that start at or below the address and asks whether any of them ends
// beyond it. With 0x100-0x400 and 0x200-0x240, address 0x300 gives n = 2 and reach[1] = 0x400, so
// it is covered although the nearest function has already ended.
bool FuncMap::covers(std::int64_t address) const {
  // Every byte of a large write is looked up: a walk over all functions per
  // byte would be quadratic on a big map.
  const auto past = std::upper_bound(funcs.begin(), funcs.end(), address,
                                     [](std::int64_t a, const auto& f) { return a < std::get<0>(f); });
  const size_t n = size_t(past - funcs.begin());
  return n > 0 && reach[n - 1] > address;
}

// ---- CRC keys

std::uint32_t pcsx2_crc(const std::string& data) {
  std::uint32_t crc = 0;
  // XORs the little-endian 32-bit words of the file: 0x12345678 and 0x00000001 give 0x12345679.
  // One to three bytes left at the end are ignored. This is not the CRC-32 that the override
  // module is keyed by.
  for (size_t i = 0; i + 4 <= data.size(); i += 4) crc ^= le32(data, i);
  return crc;
}

// Accepts eight hex digits, with or without a serial in front: ABCD-12345_1A2B3C4D.pnach and
// 1A2B3C4D.pnach both give 0x1A2B3C4D. Any other name gives nullopt.
std::optional<std::int64_t> crc_from_pnach_name(const std::string& name) {
  vove::re::Match m = vove::re::compile(R"(^(?:[A-Za-z]{4}[-_]\d{5}_)?([0-9A-Fa-f]{8})\.pnach$)", vove::re::IGNORECASE)
                          .match_at(vove::to_u32(name), 0);
  if (!m.matched) return std::nullopt;
  return console_common::int16(m.group(1));
}

// There are three outcomes besides the throw: nullopt when the file name carries no CRC, true on a
// match, and false on a mismatch the user chose to ignore. Callers must tell nullopt from false.
std::optional<bool> check_crc(const Pnach& pnach, const Elf& elf, bool ignore) {
  auto want = crc_from_pnach_name(pnach.name);
  if (!want) return std::nullopt;
  const std::uint32_t have = pcsx2_crc(elf.data);
  const bool equal = std::uint32_t(*want) == have;
  if (equal || ignore) return equal;
  throw InputError(pnach.name + cfmt(" is for the build with PCSX2 CRC %08llX but ", (unsigned long long)*want) + elf.name +
                   cfmt(" has %08llX: the addresses will not line up (use --ignore-crc only if you are sure)",
                        (unsigned long long)have));
}

// Normalises a disc-style name to the dashed form: abcd_123.45 becomes ABCD-12345. The pattern is
// anchored only at the start, so anything may follow the last digit.
std::optional<std::string> serial_from_name(const std::string& name) {
  vove::re::Match m = vove::re::compile(R"(^([A-Za-z]{4})[_-](\d{3})\.?(\d{2}))").match_at(vove::to_u32(name), 0);
  if (!m.matched) return std::nullopt;
  std::string p = m.group(1);
  for (char& c : p) c = char(std::toupper(static_cast<unsigned char>(c)));
  return p + "-" + m.group(2) + m.group(3);
}

// ---- the R5900 describer

namespace {
const char* const* const REG = console_common::GPR_NAMES;
}  // namespace

// Returns nullptr for an opcode outside the table, 0 included. A caller that builds a string from
// the result must use an opcode known to be listed or test for null first, as describe does at its
// end.
const char* op_name(std::uint32_t opcode) {
  static const std::pair<std::uint32_t, const char*> T[] = {
      {1, "regimm"}, {2, "j"},      {3, "jal"},     {4, "beq"},     {5, "bne"},    {6, "blez"},  {7, "bgtz"},
      {8, "addi"},   {9, "addiu"},  {10, "slti"},   {11, "sltiu"},  {12, "andi"},  {13, "ori"},  {14, "xori"},
      {15, "lui"},   {16, "cop0"},  {17, "cop1"},   {18, "cop2"},   {20, "beql"},  {21, "bnel"}, {22, "blezl"},
      {23, "bgtzl"}, {24, "daddi"}, {25, "daddiu"}, {26, "ldl"},    {27, "ldr"},   {28, "mmi"},  {30, "lq"},
      {31, "sq"},    {32, "lb"},    {33, "lh"},     {34, "lwl"},    {35, "lw"},    {36, "lbu"},  {37, "lhu"},
      {38, "lwr"},   {39, "lwu"},   {40, "sb"},     {41, "sh"},     {42, "swl"},   {43, "sw"},   {44, "sdl"},
      {45, "sdr"},   {46, "swr"},   {47, "cache"},  {49, "lwc1"},   {51, "pref"},  {54, "lqc2"}, {55, "ld"},
      {57, "swc1"},  {62, "sqc2"},  {63, "sd"}};
  for (const auto& [k, v] : T)
    if (k == opcode) return v;
  return nullptr;
}

std::string special_name(std::uint32_t code) {
  static const std::pair<std::uint32_t, const char*> T[] = {
      {0, "sll"},   {2, "srl"},   {3, "sra"},   {4, "sllv"},   {6, "srlv"},  {7, "srav"},   {8, "jr"},
      {9, "jalr"},  {10, "movz"}, {11, "movn"}, {12, "syscall"}, {13, "break"}, {15, "sync"}, {16, "mfhi"},
      {17, "mthi"}, {18, "mflo"}, {19, "mtlo"}, {24, "mult"},  {25, "multu"}, {26, "div"},  {27, "divu"},
      {32, "add"},  {33, "addu"}, {34, "sub"},  {35, "subu"},  {36, "and"},   {37, "or"},   {38, "xor"},
      {39, "nor"},  {42, "slt"},  {43, "sltu"}, {45, "daddu"}, {47, "dsubu"}, {56, "dsll"}, {58, "dsrl"},
      {60, "dsll32"}, {62, "dsrl32"}, {63, "dsra32"}};
  for (const auto& [k, v] : T)
    if (k == code) return v;
  return "special";
}

// Gives a short text for one instruction word, for people to read and not to reassemble. The
// address is optional and only affects jump and branch targets.
std::string describe(std::uint32_t w, std::optional<std::int64_t> address) {
  if (w == 0) return "nop";
  const std::uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, imm = w & 0xFFFF;
  if (op == 0) {
    const std::uint32_t f = w & 63;
    if (f == 12) return "syscall";
    if (f == 8) return std::string("jr $") + REG[rs];
    // addu, or and daddu with the zero register as second operand just copy rs, so they are shown
    // as a move.
    if ((f == 33 || f == 37 || f == 45) && rt == 0) return std::string("move $") + REG[rd] + ", $" + REG[rs];
    return special_name(f);
  }
  if (op == 2 || op == 3) {
    // A jump carries 26 bits of word address and takes the top four bits from the instruction
    // after it, hence address + 4. The word 0x0C040000 has field 0x40000, times 4 is 0x00100000.
    // Without an address the top bits show as 0.
    const std::uint64_t base = address ? (std::uint64_t(*address + 4) & 0xFFFFFFFFu) & 0xF0000000u : 0;
    return std::string(op_name(op)) + cfmt(" 0x%08llX", (unsigned long long)((w & 0x03FFFFFF) * 4ull + base));
  }
  // The offset counts words from the instruction after the branch. At 0x00100000 an immediate of 3
  // gives 0x00100010. Without an address the same branch prints +16, measured from the branch
  // itself.
  const std::int64_t disp = std::int64_t(std::int16_t(imm)) * 4;
  auto target = [&]() {
    if (address) return cfmt("0x%08llX", (unsigned long long)(std::uint64_t(*address + 4 + disp) & 0xFFFFFFFFu));
    return cfmt("%+lld", (long long)(disp + 4));
  };
  if (op == 4 || op == 5 || op == 20 || op == 21)
    return std::string(op_name(op)) + " $" + REG[rs] + ", $" + REG[rt] + ", " + target();
  if (op == 6 || op == 7 || op == 22 || op == 23) return std::string(op_name(op)) + " $" + REG[rs] + ", " + target();
  if (op == 15) return std::string("lui $") + REG[rt] + cfmt(", 0x%04X", imm);
  // The immediate is shown as its raw 16 bits, even for the sign-extending adds: minus 16 prints
  // as 0xFFF0 here but as -0x10 in a load or store offset.
  if (op == 8 || op == 9 || op == 12 || op == 13 || op == 14)
    return std::string(op_name(op)) + " $" + REG[rt] + ", $" + REG[rs] + cfmt(", 0x%04X", imm);
  if (op == 17) {
    if (rs == 0) return std::string("mfc1 $") + REG[rt] + cfmt(", $f%u", rd);
    if (rs == 4) return std::string("mtc1 $") + REG[rt] + cfmt(", $f%u", rd);
    return "cop1";
  }
  static const std::uint32_t mem_ops[] = {32, 33, 35, 36, 37, 39, 40, 41, 43, 49, 55, 57, 63, 30, 31};
  if (std::find(std::begin(mem_ops), std::end(mem_ops), op) != std::end(mem_ops)) {
    // lwc1 and swc1 move floating-point registers, so rt is named $f there.
    const std::string data = (op == 49 || op == 57) ? cfmt("$f%u", rt) : std::string("$") + REG[rt];
    const std::string off = imm <= 0x7FFF ? cfmt("0x%llX", (unsigned long long)imm)
                                          : cfmt("-0x%llX", (unsigned long long)(0x10000 - imm));
    return std::string(op_name(op)) + " " + data + ", " + off + "($" + REG[rs] + ")";
  }
  const char* n = op_name(op);
  // What has no layout above prints as a bare mnemonic, and an opcode missing from the table
  // prints as its number, for example op3B for 59.
  return n ? n : cfmt("op%02X", op);
}

}  // namespace vevazizov::console_pnach
