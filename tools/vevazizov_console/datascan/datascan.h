// console-levels/datascan: a PS2 game's data files mapped (inventory, type
// sniffing, entropy, tables of contents), AFS and detected archives unpacked
// into a folder with index.json and rebuilt from it, byte diffs of files and
// folders, printable strings, and the disc files a port looked up.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/digest.h"
#include "runtime/val.h"

namespace vevazizov::datascan {

// Bad input: "error: " and the message, exit code 2.
struct ToolError : std::runtime_error {
  explicit ToolError(const std::string& m) : std::runtime_error(m) {}
};
// A request declined as asked: "refused: " and the message, exit code 1.
struct Refused : std::runtime_error {
  explicit Refused(const std::string& m) : std::runtime_error(m) {}
};

// ---- file access

// A file opened for binary reading. read() returns fewer bytes at the end;
// the position is the caller's to move with seek().
struct BinFile {
  int fd = -1;
  std::int64_t pos = 0;
  std::string path;
  explicit BinFile(const std::string& path);
  ~BinFile();
  BinFile(const BinFile&) = delete;
  BinFile& operator=(const BinFile&) = delete;
  std::string read(std::int64_t n);
  // Up to n bytes into buf; the count read (0 at the end).
  std::int64_t read_into(char* buf, std::int64_t n);
  void seek(std::int64_t at) { pos = at < 0 ? 0 : at; }
  std::int64_t tell() const { return pos; }
};

// A new file written whole: a link found at its name is removed first, never
// followed; close errors are reported. Failures raise vove::OSError.
struct OutFile {
  int fd = -1;
  std::string path;
  explicit OutFile(const std::string& path, bool exclusive = false);
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  void write(const char* data, std::size_t n);
  void write(const std::string& data) { write(data.data(), data.size()); }
  void write_fill(unsigned char byte, std::int64_t n);
  void close();
};

struct Walked {
  std::string path, rel;
};

std::int64_t chunk();
std::int64_t getsize(const std::string& path);
std::vector<Walked> walk(const std::string& root, const std::string& sep);
void walk_dir(const std::string& dir, const std::string& rel, const std::string& sep, std::vector<Walked>& out);
vove::Val int_arg(const std::string& text);
std::string ds_basename(const std::string& path);
void need_file(const std::string& path);
void write_bytes(const std::string& path, const std::string& data);
std::string sha256_file(const std::string& path);
// Copies n bytes of src from offset `at` to dst in chunk() blocks, feeding
// each block to hash when given; the count copied (short at the file's end).
using Sha256 = vove::Sha256;
std::int64_t copy_range(BinFile& src, std::int64_t at, std::int64_t n, OutFile* dst, Sha256* hash);

// ---- sniffing

std::string read_head(const std::string& path, std::int64_t n);
std::pair<std::string, std::string> sniff(const std::string& path, const std::string& head, std::int64_t size);
std::pair<std::string, std::string> elf_kind(const std::string& path, const std::string& head);
bool elf_has_iopmod(const std::string& path, const std::string& head);
bool looks_text(const std::string& bytes);
std::string latin1_strip(const std::string& bytes);
std::int64_t u32(const std::string& bytes, std::int64_t offset);
double sample_entropy(const std::string& path, std::int64_t size, std::int64_t window);
vove::Val embedded_signatures(const std::string& path);
struct Sig {
  const char* magic;
  std::size_t len;
  const char* name;
};
struct SigTable {
  const Sig* rows;
  std::size_t n;
};
SigTable embed_sigs();

// A sample that begins like a zlib stream: true when it decodes without an
// error as far as it goes (a sample that simply runs out counts as valid).
bool zlib_sample_ok(const std::string& sample);

// ---- AFS archives

struct Afs {
  std::int64_t count = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> entries;
  std::int64_t data_start = 0;
  bool has_meta = false;
  std::int64_t meta_offset = 0, meta_length = 0, meta_ptr_at = 0;
  std::string meta_where;
  std::vector<std::string> names;
  std::vector<std::vector<std::int64_t>> dates;
  std::string name_rule;
  bool raw = false;
  std::vector<std::int64_t> raw_tail;
  std::int64_t file_size = 0;
};
Afs parse_afs(const std::string& path);

// ---- table-of-contents detection

struct Score {
  double score = 0;
  std::int64_t alignment = 1;
  double coverage = 0;
};
struct Cand {
  std::string kind;
  std::int64_t header = 0, count_at = -1, table_at = 0, n = 0, off_scale = 1, size_scale = 1;
  bool sentinel = false;
  std::int64_t table_end = 0;
  double score = 0;
  std::int64_t alignment = 1;
  double coverage = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> entries;
};
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
std::optional<Pairs> read_pairs(const std::string& head, std::int64_t at, std::int64_t n, std::int64_t off_scale,
                                std::int64_t size_scale, std::int64_t min_start, std::int64_t limit);
std::optional<std::vector<std::int64_t>> read_offsets(const std::string& head, std::int64_t at, std::int64_t n,
                                                      std::int64_t scale, std::int64_t min, std::int64_t max);
std::optional<Score> score_of(const Pairs& entries, std::int64_t table_end, std::int64_t size, double weight);
std::vector<Cand> detect_toc(const std::string& head, std::int64_t size, std::size_t limit);
vove::Val cand_val(const Cand& cand, bool full);
std::int64_t pymod(std::int64_t a, std::int64_t b);
// A double rounded to `digits` decimals through its fixed-point text.
double round_text(double x, int digits);
// "%lld B", "%.1f KB", "%.1f MB" or "%.1f GB".
std::string human(std::int64_t n);

// ---- subcommands

vove::Val scan_file(const std::string& path, bool embedded);
int cmd_scan(const vove::Val& args);
std::string safe_name(const std::string& name, const std::string& fallback);
std::string guess_ext(const std::string& data, std::int64_t length);
int cmd_unpack(const vove::Val& args);

// index.json access for repack.
vove::Val load_index(const std::string& folder);
vove::Val req(const vove::Val& value, const std::string& key);
vove::Val opt(const vove::Val& value, const std::string& key, const vove::Val& def);
std::int64_t ii(const vove::Val& value);
std::optional<std::string> inside(const std::string& folder, const vove::Val& name);
bool verify(const std::string& archive_path, const vove::Val& index, const std::string& folder);
std::int64_t floordiv(std::int64_t a, std::int64_t b);
int cmd_repack(const vove::Val& args);

struct RangeDiff {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t differing_bytes = 0, size_a = 0, size_b = 0, more_ranges = 0;
};
RangeDiff diff_ranges(const std::string& a, const std::string& b, std::int64_t gap, std::int64_t max);
std::string preview(const std::string& path, std::int64_t offset, std::int64_t count);
struct ValuesAt {
  std::int64_t at = 0;
  std::vector<std::string> values;
};
ValuesAt values_of(const std::string& path, std::int64_t start, std::int64_t end, const std::string& type);
int diff_dirs(const vove::Val& args);
int cmd_diff(const vove::Val& args);

struct StrRow {
  std::int64_t offset = 0;
  int pass = 0;  // 0 ascii, 1 utf16le, 2 sjis
  std::string text;
};
std::vector<std::pair<std::uint64_t, std::uint64_t>> find_runs(const std::string& data, const std::string& encoding,
                                                              std::int64_t min);
std::optional<std::string> decode_run(const std::string& encoding, const std::string& bytes, std::int64_t min);
// Every row of every pass, handed to `take` in pass order, each pass by offset.
void iter_strings(const std::string& path, std::int64_t min, const std::string& encoding,
                  void (*take)(void* user, StrRow&& row), void* user);
int cmd_strings(const vove::Val& args);
int cmd_files(const vove::Val& args);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::datascan
