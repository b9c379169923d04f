// The disc image reader and the disc tool: plain 2048-byte and raw
// 2352-byte (Mode 1, Mode 2 Form 1) ISO 9660 images, read sector by sector
// through one open file, never whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::console_iso {

// Declares the disc reader and the functions built on it. An IsoImage is opened from a path and
// holds the volume's details and its root Entry, from which folders are listed, walked or
// searched. An Entry found that way leads to its data through its extents, whose block numbers go
// to iter_extent. The boot functions and the commands work on top of these calls.
struct Extent {
  std::int64_t lba = 0;
  std::int64_t size = 0;
};

// One file or folder as callers see it. Its data may lie in several extents, so size describes the
// entry as a whole and a single extent may hold only part of it.
struct Entry {
  std::string name;
  std::string raw_name;
  std::string path;
  bool is_dir = false;
  std::vector<Extent> extents;
  std::int64_t size = 0;
};

// A single directory record before it becomes an Entry. ISO 9660 splits a large file over several
// records, and multi_extent marks one that has more to follow.
struct DirRecord {
  std::int64_t lba = 0;
  std::int64_t size = 0;
  bool is_dir = false;
  bool multi_extent = false;
  std::string name;
};

// Most entries one walk gathers: a damaged or crafted image whose folders
// point at each other must not grow a listing without bound.
constexpr std::size_t kMaxWalkEntries = 2000000;

// Holds an open file descriptor, which is why copying is deleted: two objects with the same fd_
// would both be responsible for it.
class IsoImage {
 public:
  std::string path;
  std::string layout;
  std::string volume_id;
  std::string system_id;
  std::int64_t image_bytes = 0;
  // The defaults describe a plain image, with 2048 bytes per sector and the data right at the
  // start of it.
  std::int64_t sector_size = 2048;
  std::int64_t data_offset = 0;
  std::int64_t volume_blocks = 0;
  Entry root;

  explicit IsoImage(const std::string& path);
  ~IsoImage();
  IsoImage(const IsoImage&) = delete;
  IsoImage& operator=(const IsoImage&) = delete;

  std::optional<std::string> raw(std::int64_t offset, std::int64_t length) const;
  std::string read_block(std::int64_t n) const;
  void detect_layout();
  std::string find_pvd() const;
  void parse_pvd(const std::string& block);
  std::vector<Entry> list_dir(const Entry& folder) const;
  // out and visited are passed by reference, so one list and one set of block numbers can serve
  // the whole walk.
  void walk(const Entry& folder, std::vector<Entry>& out, int depth, std::set<std::int64_t>& visited) const;
  std::optional<Entry> find(const std::string& disc_path) const;
  // Hands the data to sink piece by piece, so a large file need not be in memory at once.
  // boot_from_iso joins the pieces itself.
  void iter_extent(std::int64_t lba, std::int64_t length, const std::function<void(const std::string&)>& sink) const;

 private:
  // -1 stands for no open file.
  int fd_ = -1;
};

std::optional<DirRecord> parse_record(const std::string& block, std::size_t p);
std::vector<std::string> split_disc_path(const std::string& text);
std::string clean_name_s(const std::string& name);
std::string latin1_replace(const std::string& text);
bool str_isdigit(const std::string& text);
vove::Val entry_json(const Entry& e);

// Boot information of SYSTEM.CNF.
vove::Val boot_from_iso(const IsoImage& image);
vove::Val boot_from_dir(const std::string& folder);
vove::Val boot_info_from_cnf(const std::string& text);
std::vector<std::pair<std::string, std::string>> parse_system_cnf(const std::string& text);
vove::Val field(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key);
std::optional<std::string> serial_from_elf_name(const std::string& name);
std::string region_of(const std::string& prefix);
std::optional<std::string> find_in_dir_ci(const std::string& folder, const std::string& name);

std::vector<Entry> collect_targets(const IsoImage& image, const std::vector<std::string>& targets);
bool safe_component(const std::string& text);

int cmd_info(const vove::Val& args);
int cmd_ls(const vove::Val& args);
int cmd_extract(const vove::Val& args);
int cmd_plain(const vove::Val& args);
int cmd_boot(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_iso
