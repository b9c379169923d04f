/*
 * Reads a 64-bit ELF file into memory and lists its sections and symbol names. read_elf keeps the
 * raw bytes beside the section table, and elf_symbols uses the recorded offsets to go back into
 * those same bytes, so the two must stay together. Headers are copied out with memcpy because the
 * bytes in a string need not be aligned for them.
 */
#include "support/elf_file.h"

#include <elf.h>

#include <cstring>

#include "support/harness.h"

namespace zt {

std::optional<ElfFile> read_elf(const std::string& path) {
  ElfFile f;
  f.data = read_file(path);
  const std::string& data = f.data;
  // The size test comes first, so the magic and class bytes are there to be read.
  if (data.size() < sizeof(Elf64_Ehdr) || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0 ||
      data[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  Elf64_Ehdr eh;
  std::memcpy(&eh, data.data(), sizeof eh);
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > data.size() ||
      eh.e_shstrndx >= eh.e_shnum)
    return std::nullopt;
  auto shdr = [&](unsigned k) {
    Elf64_Shdr s;
    std::memcpy(&s, data.data() + eh.e_shoff + k * sizeof(Elf64_Shdr), sizeof s);
    return s;
  };
  const Elf64_Shdr strtab = shdr(eh.e_shstrndx);
  if (strtab.sh_offset + strtab.sh_size > data.size()) return std::nullopt;
  for (unsigned k = 0; k < eh.e_shnum; ++k) {
    const Elf64_Shdr s = shdr(k);
    if (s.sh_name >= strtab.sh_size) return std::nullopt;
    f.sections.push_back({std::string(data.data() + strtab.sh_offset + s.sh_name), s.sh_type, s.sh_offset, s.sh_size,
                          s.sh_link});
  }
  return f;
}

std::vector<std::string> elf_symbols(const ElfFile& file) {
  std::vector<std::string> out;
  for (const ElfSection& s : file.sections) {
    // A symbol table's link is the index of the section that holds its names.
    if (s.type != SHT_SYMTAB || s.link >= file.sections.size()) continue;
    const ElfSection& names = file.sections[s.link];
    if (s.offset + s.size > file.data.size() || names.offset + names.size > file.data.size()) continue;
    // A partial entry at the end is left out: with 24-byte entries, 50 bytes give two.
    for (unsigned long long at = s.offset; at + sizeof(Elf64_Sym) <= s.offset + s.size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data.data() + at, sizeof sym);
      if (sym.st_name == 0 || sym.st_name >= names.size) continue;
      const char* p = file.data.data() + names.offset + sym.st_name;
      out.emplace_back(p, strnlen(p, names.size - sym.st_name));
    }
  }
  return out;
}

}  // namespace zt
