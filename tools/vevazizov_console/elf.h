// The boot executable tool: reading a PS2 boot ELF (ELF32, little-endian,
// MIPS), its description with both checksums and the modules and device
// paths it names, disc serials, and the starter recompiler configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::console_elf {

// Declares the records and functions for reading a PS2 boot ELF and describing it. load returns
// the raw bytes together with the parsed Elf, because describe needs both: the headers come from
// the Elf, the checksums and embedded names from the bytes. The resulting dictionary is the form
// that later steps read by key.
struct Seg {
  std::uint32_t index = 0, type = 0, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0, align = 0;
};

// The name may be empty; describe then leaves it out of the name list but still counts the
// section.
struct Sec {
  std::uint32_t index = 0;
  std::string name;
  std::uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, entsize = 0;
};

// Warnings travel with the record; describe copies them and adds its own about segments.
struct Elf {
  std::uint32_t type = 0, machine = 0, entry = 0, flags = 0;
  std::vector<Seg> segments;
  std::vector<Sec> sections;
  std::uint64_t symbol_count = 0;
  bool has_symtab = false, has_debug = false, is_irx = false;
  std::vector<std::string> warnings;
};

// For "slus_123.45;1" the fields are SLUS-12345, SLUS_123.45 and SLUS.
struct Serial {
  std::string serial;
  std::string elf_name;
  std::string prefix;
};

// The largest file read: no PS2 program comes near it.
constexpr std::uint64_t kMaxElfBytes = 268435456;

std::string read_file(const std::string& path);
Elf parse_elf(const std::string& bytes, const std::string& name);
std::pair<std::string, Elf> load(const std::string& path);
std::string seg_flags(std::uint32_t flags);
std::string et_name(std::uint32_t type);

vove::Val describe(const std::string& path, const std::string& bytes, const Elf& elf);
std::string region_of(const std::string& prefix);
std::string gs(const vove::Val& dict, const std::string& key);
std::int64_t gi(const vove::Val& dict, const std::string& key);
std::uint32_t pcsx2_crc(const std::string& bytes);

// Both matchers return the length of the match starting at pos, or 0 for none.
std::size_t device_at(const std::string& bytes, std::size_t pos);
std::size_t bare_at(const std::string& bytes, std::size_t pos);
// The module names come first, the other device paths second.
std::pair<std::vector<std::string>, std::vector<std::string>> find_references(const std::string& bytes);

std::optional<Serial> parse_serial(const std::string& text);

std::string render_toml(const std::string& elf_path, const vove::Val& desc, const std::string& csv,
                        const std::string& output_dir, std::int64_t rows);
std::int64_t count_csv(const std::string& path);
std::string toml_str(const std::string& text);

int cmd_info(const vove::Val& args);
int cmd_crc(const vove::Val& args);
int cmd_serial(const vove::Val& args);
int cmd_toml(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_elf
