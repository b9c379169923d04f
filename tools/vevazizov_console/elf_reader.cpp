// Reading a boot executable: the whole file (bounded), its ELF header,
// program headers and section headers, with the fatal checks in a fixed
// order and the soft problems kept as warnings.
#include <sys/stat.h>

#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/elf.h"

namespace vevazizov::console_elf {

using console_common::cfmt;
using console_common::le16;
using console_common::le32;
using console_common::InputError;

// Turns a PS2 boot executable into an in-memory Elf record. load() chains the two main steps:
// read_file() returns the bytes of a regular file of at most kMaxElfBytes, and parse_elf() checks
// the header and fills in segments and sections from those bytes. Whatever makes the file unusable
// throws InputError, while softer problems are added to the record's warnings. seg_flags() and
// et_name() only turn raw numbers into text for display.
std::string read_file(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw InputError("cannot open " + path + ": " + console_common::path_error(path));
  if (S_ISDIR(st.st_mode)) throw InputError(path + " is a folder, not an ELF file");
  // A FIFO or a device has no size to check and may never end: only
  // regular files are read.
  if (!S_ISREG(st.st_mode)) throw InputError("cannot open " + path + ": not a regular file");
  // Checked before any byte is read, so an oversized file costs no memory.
  if (std::uint64_t(st.st_size) > kMaxElfBytes)
    throw InputError(cfmt("%s is %llu bytes: too big to be a PS2 program", path.c_str(),
                          (unsigned long long)st.st_size));
  std::string data;
  try {
    // One byte more than the limit is asked for, so that a file which grew since stat() shows up
    // as too long below instead of being cut off silently.
    data = vove::read_file_head(path, kMaxElfBytes + 1);
  } catch (const vove::PyErr&) {
    throw InputError("cannot open " + path + ": " + console_common::path_error(path));
  }
  // The file grew after the size check.
  if (data.size() > kMaxElfBytes)
    throw InputError(cfmt("%s is %llu bytes: too big to be a PS2 program", path.c_str(),
                          (unsigned long long)data.size()));
  return data;
}

Elf parse_elf(const std::string& b, const std::string& name) {
  const std::uint64_t size = b.size();
  // 52 bytes is the whole ELF32 header. The fixed offsets read below end at byte 51, so none of
  // them needs its own bounds check.
  if (size < 52) throw InputError(cfmt("%s is too short to be an ELF (%zu bytes)", name.c_str(), b.size()));
  // The literal is split because E is a hex digit: written as one string, the escape would swallow
  // it.
  if (b.compare(0, 4, "\x7f" "ELF") != 0) throw InputError(name + " is not an ELF file (no 0x7F 'ELF' magic)");
  if (b[4] != 1) throw InputError(name + " is a 64-bit ELF; PS2 programs are ELF32");
  if (b[5] != 1) throw InputError(name + " is big-endian; PS2 programs are little-endian");
  const std::uint32_t machine = le16(b, 18);
  if (machine != 8) throw InputError(cfmt("%s is not a MIPS program (machine %u, expected 8)", name.c_str(), machine));
  Elf e;
  e.type = le16(b, 16);
  e.machine = 8;
  e.entry = le32(b, 24);
  e.flags = le32(b, 36);
  e.is_irx = e.type == 0xFF80;
  // Both offsets are widened to 64 bits, so the table end sums below cannot wrap round and pass as
  // small values.
  const std::uint64_t phoff = le32(b, 28), shoff = le32(b, 32);
  const std::uint32_t phentsize = le16(b, 42), phnum = le16(b, 44), shentsize = le16(b, 46), shnum = le16(b, 48),
                      shstrndx = le16(b, 50);
  if (phnum != 0) {
    if (phentsize < 32) throw InputError(cfmt("%s has a bad program header size (%u)", name.c_str(), phentsize));
    // With phoff 52 and two entries of 32 bytes the table ends at 116, so a file of 100 bytes is
    // refused here.
    if (phoff == 0 || phoff + std::uint64_t(phnum) * phentsize > size)
      throw InputError(name + " is truncated: program headers run past the end of the file");
    for (std::uint32_t i = 0; i < phnum; ++i) {
      // Steps by the size the file states, not by 32: larger entries are accepted and their extra
      // bytes skipped.
      const std::uint64_t p = phoff + std::uint64_t(i) * phentsize;
      Seg s;
      s.index = i;
      s.type = le32(b, p);
      s.offset = le32(b, p + 4);
      s.vaddr = le32(b, p + 8);
      s.paddr = le32(b, p + 12);
      s.filesz = le32(b, p + 16);
      s.memsz = le32(b, p + 20);
      s.flags = le32(b, p + 24);
      s.align = le32(b, p + 28);
      // Only loadable segments (type 1) must have their bytes in the file. Other types are stored
      // unchecked, so code that uses their offset has to check it first.
      if (s.type == 1) {
        // Offset 0x1000 with filesz 0x200 ends at 0x1200. Adding in 32 bits could wrap for a large
        // offset.
        const std::uint64_t end = std::uint64_t(s.offset) + s.filesz;
        if (end > size)
          throw InputError(cfmt("%s is truncated: segment %u needs bytes up to 0x%llX, the file has 0x%zX", name.c_str(),
                                i, (unsigned long long)end, b.size()));
        if (s.memsz < s.filesz) e.warnings.push_back(cfmt("segment %u has memsz < filesz", i));
      }
      e.segments.push_back(s);
    }
  }
  // Sections are optional here: a bad table adds a warning and is skipped, and the segments read
  // above stay usable.
  if (shoff != 0 && shnum != 0) {
    if (shentsize < 40) {
      e.warnings.push_back(cfmt("bad section header size %u: sections ignored", shentsize));
    } else if (shoff + std::uint64_t(shnum) * shentsize > size) {
      e.warnings.push_back("section headers run past the end of the file: sections ignored");
    } else {
      const std::vector<console_common::SectionHeader> hdr =
          console_common::section_headers(b, shoff, shnum, shentsize, shstrndx);
      for (std::uint32_t i = 0; i < shnum; ++i) {
        const console_common::SectionHeader& h = hdr[i];
        Sec s;
        s.index = i;
        s.name = console_common::latin1(h.name);
        s.type = h.w[1];
        s.flags = h.w[2];
        s.addr = h.w[3];
        s.offset = h.w[4];
        s.size = h.w[5];
        s.entsize = h.w[9];
        if (s.type == 2) {
          e.has_symtab = true;
          // An entry size of zero would divide by zero below, so the ELF32 symbol size of 16
          // stands in for it.
          std::uint32_t ent = s.entsize ? s.entsize : 16;
          std::uint32_t count = s.size / ent;
          // The first entry of a symbol table is the reserved null symbol and is not counted: 160
          // bytes at 16 each give 10 entries, so 9 symbols. The floor of 1 keeps an empty table
          // from wrapping below zero.
          e.symbol_count += (count > 1 ? count : 1) - 1;
        }
        // rfind with position 0 is a prefix test, so .debug_info and .debug_line both match.
        if (s.name.rfind(".debug", 0) == 0 || s.name == ".mdebug") e.has_debug = true;
        // A second way to recognise an IRX, for modules whose ELF type is not 0xFF80.
        if (s.name == ".iopmod") e.is_irx = true;
        e.sections.push_back(std::move(s));
      }
    }
  }
  return e;
}

// Errors from read_file() show the path as given, those from parse_elf() only its last part. The
// bytes are returned with the record because callers pass both on to describe().
std::pair<std::string, Elf> load(const std::string& path) {
  std::string bytes = read_file(path);
  Elf e = parse_elf(bytes, vove::basename(path));
  return {std::move(bytes), std::move(e)};
}

// A value of 5 has bits 4 and 1 set and gives R-X.
std::string seg_flags(std::uint32_t f) {
  return std::string(1, (f & 4) ? 'R' : '-') + ((f & 2) ? 'W' : '-') + ((f & 1) ? 'X' : '-');
}

std::string et_name(std::uint32_t type) {
  switch (type) {
    case 0: return "NONE";
    case 1: return "REL (relocatable)";
    case 2: return "EXEC (executable)";
    case 3: return "DYN (shared object)";
    case 4: return "CORE";
    case 0xFF80: return "SCE IOP relocatable (IRX module)";
    default: return cfmt("0x%04X", type);
  }
}

}  // namespace vevazizov::console_elf
