// What every console porting tool shares: the run guard that turns a refused
// input into exit code 2 and one line on standard error, the tools' input
// error, and small helpers for formatting, result values, paths, texts and
// numbers. All are free functions without state.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/val.h"

namespace vevazizov::console_common {

// Wrong input or a refused action: the user's to fix.
struct InputError : std::runtime_error {
  explicit InputError(const char* m) : std::runtime_error(m) {}
  explicit InputError(const std::string& m) : std::runtime_error(m) {}
};

// Runs body; an InputError becomes "prefix: message" on standard error (after
// standard output is flushed) and exit code 2. Nothing else is caught.
int guard(const std::string& prefix, const std::function<int()>& body);

std::string cfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
vove::Val dict_of(const std::vector<std::pair<std::string, vove::Val>>& pairs);
vove::Val str_list(const std::vector<std::string>& strings);
std::string path_error(const std::string& path);
std::string abspath(const std::string& path);
std::string realpath(const std::string& path);
void replace_file(const std::string& source, const std::string& target);
std::vector<std::string> listdir(const std::string& folder);
std::string latin1(const std::string& bytes);
std::string text_u(const std::string& bytes, bool keep_line_ends);
std::optional<std::int64_t> int16(const std::string& text);
std::int64_t dec_int(const std::string& text);
std::string hex08(std::int64_t value);
std::vector<std::string> lines_keep(const std::string& text);
std::string skill_data(const std::string& name);

// The whole file, for inputs the tools hold in memory (executables, patch
// files, templates, maps): more than kMaxInputBytes (256 MiB, far above any
// PS2 program or text a port uses) is refused with an InputError before it
// is read, and again if the file grew while it was read. Open and read
// failures raise vove::OSError, and so does a FIFO or a device (only a
// regular file is read).
constexpr std::uint64_t kMaxInputBytes = 268435456;
std::string read_capped(const std::string& path);

// Little-endian words of a byte string at offset p (the caller has checked
// the bounds), as the PS2's ELF files and memory hold them.
inline std::uint32_t le32(const std::string& b, std::uint64_t p) {
  return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[p + 2])) << 16 | std::uint32_t(std::uint8_t(b[p + 3])) << 24;
}
inline std::uint32_t le16(const std::string& b, std::uint64_t p) {
  return std::uint32_t(std::uint8_t(b[p])) | std::uint32_t(std::uint8_t(b[p + 1])) << 8;
}
inline float float_of_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline std::uint32_t bits_of_float(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The region a disc serial's four-letter prefix stands for ("SLUS": "USA");
// none for a prefix outside the known ones.
std::optional<std::string> serial_region(const std::string& prefix);

// One ELF32 section header: its ten words and its name's bytes from the
// section-name table, up to the name's NUL but at most kMaxSectionName bytes
// (a name running to the end of a huge string table must not be copied once
// per header); ended says the NUL was within that reach.
constexpr std::size_t kMaxSectionName = 256;
struct SectionHeader {
  std::uint32_t w[10] = {};
  std::string name;
  bool ended = false;
};
// The section headers of the little-endian ELF32 image b, whose table of
// shnum entries of shentsize (at least 40) bytes at shoff the caller has
// checked lies within b. A name table that runs past the end gives no names.
std::vector<SectionHeader> section_headers(const std::string& b, std::uint64_t shoff, std::uint32_t shnum,
                                           std::uint32_t shentsize, std::uint32_t shstrndx);
// The bytes with each one outside ASCII replaced by U+FFFD.
std::string ascii_or_replacement(const std::string& bytes);

// The R5900's general registers by number, by their ABI names.
extern const char* const GPR_NAMES[32];

// A guest address as "0x" and eight upper-case hex digits (its low 32 bits).
std::string a08(std::int64_t value);

// Offset in the 32 MiB of main RAM that a guest address reaches through
// kuseg, its uncached mirror or kseg0/kseg1; -1 for any other address.
std::int64_t ram_offset(std::uint64_t address);

// The console tools' subcommand entry: the subcommand is optional and
// stored as "cmd"; without one the help goes to standard output and the exit
// code is 2; otherwise body gets the subcommand's name and the parsed
// arguments.
int dispatch(vove::Parser& parser, const std::vector<std::string>& argv,
             const std::function<int(const std::string& cmd, const vove::Val& args)>& body);

// An option the user must give.
vove::Arg& required_opt(vove::Parser& parser, const char* flag);

// The JSON form every console tool prints: indent 2, keys in stored order,
// everything outside printable ASCII escaped; followed by a newline.
void print_json(const vove::Val& value);

// A line (or lines) of a report, followed by a newline. The console tools'
// reports name the user's files and quote what discs, executables, cards and
// logs hold, so every report goes out through here: its control bytes and
// bidirectional controls escaped, its line feeds and tabs kept.
void say(const std::string& text);

// Lexical normalisation of an absolute path ("." and ".." folded, repeated
// separators made one, trailing "/" dropped except for the root).
std::string normalise_abs(const std::string& path);


}  // namespace vevazizov::console_common
