// vovadev-oda/pnach: PCSX2 cheat-patch files ported to a PS2Recomp port.
// The file model and parser, the patch-target ELF, the write
// classification and the commands.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_console/common.h"

namespace vevazizov::console_pnach {

// Declares the data that flows from a pnach file to the generated output, and the functions that
// pass it along. Text is parsed into a Pnach, the game's ELF is loaded beside it, and classify
// combines the two, with an optional function map, into a Result of items, code words and manual
// entries. The TOML and override writers then work from that Result. Results refer to writes by
// their index in the Pnach, so the same Pnach must travel with them and its list of writes must
// not be reordered after classification.
struct MetaValue {
  std::string section, value;
};
// One key can gather several values, each remembering the section it came from.
struct MetaEntry {
  std::string key;
  std::vector<MetaValue> values;
};

// One patch write. The line number is more than a label: classify keys its notes by it, so
// whatever applies to one line applies to every write on that line.
struct Write {
  std::int32_t line = 0;
  std::string section;
  // When the write is applied. write_bucket treats 1 and 2 as writes to be repeated and other
  // values as one-time writes.
  std::int32_t place = 0;
  std::string cpu, type, source, value;
  std::uint64_t address = 0;
  // The raw payload in memory order, one char per byte: bytes[k] lands k bytes after the address.
  // Its length is the size of the write.
  std::string bytes;
  std::string extended;
  std::vector<std::string> notes;
};

// A write or line left for a person to port, with the reason. classify returns these in line
// order.
struct Manual {
  std::int32_t line = 0;
  std::string section, reason, source;
};

struct BadLine {
  std::int32_t line = 0;
  std::string text, error;
};

struct Pnach {
  std::vector<MetaEntry> meta;
  std::vector<std::string> sections;
  std::vector<Write> writes;
  std::vector<Manual> manual;
  std::vector<BadLine> bad;
  std::string name;
  void add_meta(const std::string& key, const std::string& section, const std::string& value);
};

struct Hex {
  std::string digits;
};

Pnach load_pnach(const std::string& path, const std::vector<std::string>& sections);
std::vector<std::string> sections_arg(const vove::Val& args);
std::string read_input(const std::string& path, const std::string& what);
Pnach parse_pnach_text(const std::string& text);
std::optional<std::int64_t> int10(const std::string& text);
Hex parse_hex(const std::string& text, const std::string& what);
std::uint64_t low(const Hex& hex, std::size_t n);
Manual manual_of(const Write& w, const std::string& reason);
std::size_t size_of(const std::string& type);
std::string ext_name(std::int64_t command);
const char* place_text(int place);

// The patch-target ELF.
using console_common::ram_offset;

// ram is the segment's offset in main RAM, with a negative value meaning that it has none. The
// first filesz bytes come from the file, and the stretch from there up to memsz is zero-filled.
struct Seg {
  std::int64_t index = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0, flags = 0, ram = -1;
};
// type is the ELF section type. classify tests for 8, SHT_NOBITS, to recognise sections that
// occupy memory but hold no file data.
struct Sec {
  std::string name;
  std::int64_t type = 0, flags = 0, addr = 0, size = 0, ram = -1;
};
// confidence matters beyond the report: write_bucket handles CODE with "low" confidence like data,
// as a write at load.
struct CodeTest {
  bool code = false;
  std::string confidence, why;
};
// Functions may overlap or nest, which is why reach exists. With functions 0 to 100 and 10 to 20,
// address 50 lies past the end of the last one that starts before it, but the stored reach of 100
// still shows that it is covered.
struct FuncMap {
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> funcs;
  std::set<std::int64_t> starts;
  // reach[i]: the largest end among funcs[0..i] (sorted by start), so one
  // binary search tells whether any function covers an address.
  std::vector<std::int64_t> reach;
  explicit FuncMap(const std::string& path);
  bool covers(std::int64_t address) const;
};
struct Elf {
  std::string name, data;
  std::int64_t entry = 0;
  std::vector<Seg> segs;
  std::vector<Sec> secs;
  explicit Elf(const std::string& path);
  // The map may be null when no function map was given; classify passes its own pointer straight
  // through.
  CodeTest is_code(std::int64_t ram, const FuncMap* map) const;
  // An empty result means the bytes could not be supplied. code_words then takes the original word
  // as zero.
  std::optional<std::string> read_ram(std::int64_t ram, std::int64_t count) const;
};

// CRC keys.
std::uint32_t pcsx2_crc(const std::string& data);
std::optional<std::int64_t> crc_from_pnach_name(const std::string& name);
std::optional<bool> check_crc(const Pnach& pnach, const Elf& elf, bool ignore);
std::optional<std::string> serial_from_name(const std::string& name);

// The R5900 describer.
std::string describe(std::uint32_t word, std::optional<std::int64_t> address);
const char* op_name(std::uint32_t opcode);
std::string special_name(std::uint32_t code);

// Classification.
struct Item {
  // write is the index into Pnach::writes and ram the main-RAM offset of the first byte. A write
  // that crosses from one kind of memory to another yields several items with the same index.
  std::int64_t write = 0, ram = 0;
  // bucket is CODE, DATA, BSS, HEAP or CAVE; classify sets CAVE only in its last pass, over the
  // bucket it chose first.
  std::string bytes, bucket, confidence, why;
};
// One aligned four-byte instruction word, with all the writes that touch it combined. ram is the
// offset in main RAM, while address is where the segment places it in the program's address space.
struct CodeWord {
  std::int64_t ram = 0, address = 0;
  std::uint32_t original = 0, patched = 0;
  // Runs in parallel with sources: the two grow together, so entry i of one belongs to entry i of
  // the other.
  std::vector<std::int32_t> lines;
  // Per line, the index of its write in the .pnach: the line's text is
  // looked up there, not copied into each of the words a long write covers.
  std::vector<std::size_t> sources;
  std::vector<std::string> sections;
  std::string confidence, why;
  std::vector<std::string> notes;
};
struct Result {
  std::vector<Item> items;
  // Built from CODE items alone, so writes moved to CAVE are absent here and appear in manual
  // instead.
  std::vector<CodeWord> words;
  std::vector<Manual> manual;
};
Result classify(const Pnach& pnach, const Elf& elf, const FuncMap* map);
std::vector<std::pair<std::int64_t, std::int64_t>> merge_ranges(std::vector<std::pair<std::int64_t, std::int64_t>> ranges);
// Names the override lists a write belongs to: "load", "first" or "every". An empty answer means
// the override module does not apply the write.
std::vector<std::string> write_bucket(const Item& item, const Pnach& pnach);
std::vector<CodeWord> code_words(const std::vector<Item>& items, const Pnach& pnach, const Elf& elf);

// Keeps together what the commands share. map is empty when no function map was loaded, which is
// the case classify expects as a null pointer.
struct Common {
  Pnach pnach;
  Elf elf;
  std::optional<FuncMap> map;
  std::optional<bool> crc;
  Result result;
};
Common common(const vove::Val& args);
std::string value_text(const std::string& bytes);
std::string toml_text(const Pnach& pnach, const Elf& elf, const Result& result);
void guard_out(const std::string& path);
void write_out(const std::string& path, const std::string& text, bool force);

// The data-patch override module and its frame hook.
struct HookAdvice {
  std::vector<std::string> lines;
  bool warn = false;
};
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> call_sites(const Elf& elf, std::int64_t target);
HookAdvice hook_advice(const Elf& elf, std::int64_t target);
struct Parts {
  std::vector<std::string> functions, apply_body;
  std::vector<std::pair<std::string, std::size_t>> counts;
  std::size_t count(const std::string& list) const;
};
Parts override_parts(const Pnach& pnach, const Result& result, std::optional<std::int64_t> frame_hook,
                     const std::string& mod_name);
void emit_write(std::vector<std::string>& lines, const Item& item, const Pnach& pnach, const std::string& indent);
std::string override_text(const Pnach& pnach, const Elf& elf, const Result& result, std::optional<std::int64_t> frame_hook,
                          const std::string& mod_name, const std::string& slug, const Parts& parts);
std::int64_t parse_addr_arg(const std::string& text, const std::string& label);
std::string stem(const std::string& name);

std::string bytes_hex(const std::string& bytes);
vove::Val manual_json(const std::vector<Manual>& manual);

int cmd_parse(const vove::Val& args);
int cmd_classify(const vove::Val& args);
int cmd_toml(const vove::Val& args);
int cmd_override(const vove::Val& args);
int cmd_crc(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_pnach
