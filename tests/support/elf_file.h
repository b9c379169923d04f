// The section headers and symbol names of a 64-bit ELF object or executable,
// for the tests that look at what the build put into the tool units.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zt {

struct ElfSection {
  std::string name;
  unsigned type = 0;  // SHT_*
  unsigned long long offset = 0;
  unsigned long long size = 0;
  unsigned link = 0;
};

struct ElfFile {
  std::string data;
  std::vector<ElfSection> sections;
};

// Empty when the file is not a readable 64-bit ELF file.
std::optional<ElfFile> read_elf(const std::string& path);

// The names of the file's symbol table (.symtab), mangled as stored.
std::vector<std::string> elf_symbols(const ElfFile& file);

}  // namespace zt
