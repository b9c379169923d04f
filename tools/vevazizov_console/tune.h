// console-physics/tune and the float-constant engine it shares with the
// widescreen tool: the PS2 ELF image, the R5900 describer, the code
// analysis of constants built with lui/ori/addiu and moved with mtc1, and
// the search for float32 values in data and code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_tune {

// Holds the plain records and entry points that take a float constant from an ELF image to a
// report or a patch line. An Elf is loaded by its constructor, and analyze fills its cached
// Analysis, which search, xrefs_at and find_pair then consult. Addresses and bit patterns are held
// in long long, so -1 can mark an absent instruction or an address with no RAM offset beside the
// full 32-bit range.
struct Xref {
  long long at = 0;
  std::string insn, via;
};
struct Const {
  // lo stays -1 when the constant comes from a lone lui, and lo_op is then empty.
  long long lui = 0, lo = -1;
  std::string lo_op;
  long long mtc1 = 0;
  int freg = 0, reg = 0;
  // The whole float32 pattern after the low half was applied, not the immediate of the lui.
  long long bits = 0;
};
struct Analysis {
  std::optional<long long> gp;
  std::vector<Const> consts;
  std::map<long long, std::vector<Xref>> refs;
};
struct Region {
  long long addr = 0, offset = 0, size = 0;
};
struct Seg {
  // ram is negative when vaddr has no main RAM offset; the address lookups skip such a segment.
  long long index = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0, flags = 0, ram = -1;
};
struct Sec {
  std::string name;
  long long type = 0, flags = 0, addr = 0, size = 0, offset = 0, ram = -1;
};

struct Elf {
  std::string name, data;
  long long entry = 0;
  std::vector<Seg> segs;
  std::vector<Sec> secs;
  // Filled through a const Elf by the first analyze call and reused after that, so data, segs and
  // secs must not change once it is set.
  mutable std::optional<Analysis> analysis;
  explicit Elf(const std::string& path);
  std::pair<std::vector<Region>, std::vector<Region>> regions() const;
  std::string where(long long addr) const;
  std::optional<std::uint32_t> word(long long addr) const;
};

struct Target {
  std::string name;
  double value = 0, tol = 0;
};

struct Hit {
  std::string kind;
  long long addr = 0, bits = 0;
  double value = 0;
  std::string target, where;
  std::vector<Xref> read_by;
  long long lui = 0, lo = -1;
  std::string lo_op;
  long long mtc1 = 0;
  int freg = 0, reg = 0;
};

struct LuiPair {
  long long lui = 0, lo = -1;
  std::string lo_op;
  // Remains -1 when the pair was found by looking at neighbouring instructions instead of in the
  // analysis.
  long long mtc1 = -1;
  int freg = 0;
};

inline long long ram_of(long long addr) { return console_common::ram_offset(std::uint64_t(addr)); }
std::string describe(unsigned int word, std::optional<long long> pc);
const char* name_of(unsigned int opcode);
void check_value(double value);
const Analysis& analyze(const Elf& elf);
std::vector<Hit> search(const Elf& elf, const std::vector<Target>& targets, long long limit);
std::vector<std::pair<long long, long long>> pattern_ranges(double value, double tol);
std::vector<Xref> xrefs_at(const Elf& elf, long long addr);
std::optional<LuiPair> find_pair(const Elf& elf, long long addr);
std::vector<std::string> context(const Elf& elf, const Hit& hit, int before, int after);
std::string pnach_line(long long patch, long long addr, long long value);
std::string hex08u(long long v);
[[noreturn]] void none_error(const char* op);
vove::Val hit_json(const Hit& hit);
vove::Val xref_json(const Xref& x);
std::string fmt(double x);
std::uint32_t pcsx2_crc(const std::string& data);

void print_hits(const Elf& elf, const std::vector<Hit>& hits, const std::string& title, bool show_target);
vove::Val hits_json(const std::vector<Hit>& hits);
int cmd_scan(const vove::Val& args);
int cmd_fps(const vove::Val& args);
int cmd_patch(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_tune
