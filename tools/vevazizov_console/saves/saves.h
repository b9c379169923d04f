// console-saves/memcard: PS2 memory-card saves. Raw card images (read only),
// PCSX2 folder cards and the port's mc0 folder; exporting saves into mc0,
// .psu files, zip backups of mc0 and a cloud-folder sync. What the folder
// offers the tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_memcard {

// The audio tool's input error, shared: one function under two names.
using console_vag::fail;

// A refusal the user can lift with a flag or after a change: "refused: ",
// exit code 1.
struct Attention : std::runtime_error {
  // The message is given without "refused: ", which main puts in front when it prints it.
  explicit Attention(const std::string& m) : std::runtime_error(m) {}
};

// The type name that mc_get and bsha put into their Python-style error messages.
const char* mc_type_name(const vove::Val& value);

struct Tod {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct Dirent {
  std::uint32_t mode = 0, length = 0, cluster = 0, dir_entry = 0, attr = 0;
  Tod created, modified;
  std::string name;
};
Dirent unpack_dirent(const std::string& data, std::size_t offset);

// One type for both kinds of source: an image entry can carry its cluster, a folder entry its path
// on the host. Children are held by value, so a tree owns all its entries.
struct Entry {
  std::string name, raw_name;
  std::int32_t mode = 0;
  std::uint64_t size = 0;
  Tod created, modified;
  std::uint32_t cluster = 0, attr = 0;
  std::string host_path;
  std::vector<Entry> children;
};

// Lets code such as write_tree and psu_build work alike on a raw image and on a folder. The
// destructor is virtual because open_source hands out a pointer to this base.
struct Source {
  virtual ~Source() = default;
  virtual std::vector<Entry> tree() = 0;
  virtual std::string read_file(const Entry& entry) = 0;
};

// The trailing space belongs to the mark: 28 characters, so sizeof gives 29 with the closing zero.
inline constexpr char MAGIC[] = "Sony PS2 Memory Card Format ";

struct Card : Source {
  std::string path;
  std::uint64_t size = 0;
  int fd = -1;  // the image, read only, open while the Card lives
  std::string version;
  std::uint32_t page_len = 0, pages_per_cluster = 0, pages_per_block = 0, card_type = 0, card_flags = 0;
  std::uint32_t clusters_per_card = 0, alloc_offset = 0, alloc_end = 0, rootdir_cluster = 0;
  std::uint32_t backup_block1 = 0, backup_block2 = 0;
  std::uint32_t ifc_list[32] = {};
  std::uint64_t cluster_size = 0, raw_page_len = 0;
  bool ecc = false;
  // References to values in a std::map stay valid as more clusters are added, which lets
  // read_cluster return one without copying.
  std::map<unsigned, std::string> cluster_cache;
  std::string scratch;  // a cluster read once the cache is full

  explicit Card(const std::string& path);
  ~Card() override;
  // The Card owns fd; a copy would hold the same descriptor, and closing one would cut off the
  // other.
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;
  std::vector<Entry> tree() override;
  std::string read_file(const Entry& entry) override;
  std::vector<Dirent> root();
  // The entries of a folder; `seen` holds the folder clusters already listed
  // in this tree, so that a folder named twice (or its own parent) fails
  // instead of multiplying the tree.
  std::vector<Entry> children(const std::vector<Dirent>& dirents, int depth, std::set<unsigned>& seen);
  // The result may refer to scratch, which a later read can overwrite. Copy what is needed before
  // asking for another cluster.
  const std::string& read_cluster(unsigned cluster);
  std::int32_t fat(unsigned n);
  std::vector<unsigned> chain(unsigned first, unsigned long long count);
  std::string read_chain(unsigned first, unsigned long long nbytes);
  std::vector<Dirent> dirents(unsigned first, long long count);
};

// A missing path shows as exists being false, so test it before using the other fields; sync_files
// turns it into an OSError.
struct HostStat {
  bool exists = false, is_dir = false;
  std::int64_t size = 0;
  double mtime = 0;
  std::uint16_t mode = 0;
};

// Keeps only the path and no open handle, so unlike Card it may be copied.
struct FolderCard : Source {
  std::string root;
  explicit FolderCard(const std::string& r) : root(r) {}
  std::vector<Entry> tree() override;
  std::string read_file(const Entry& entry) override;
  static Entry entry(const std::string& path, const std::string& name, int depth);
};

// The caller owns the result and sees only the Source interface, whichever kind the path turned
// out to be.
std::unique_ptr<Source> open_source(const std::string& path);
bool skip_host(const std::string& name);
std::vector<std::string> sorted_lower(std::vector<std::string> names);
HostStat stat_of(const std::string& path);
std::string normpath_base(const std::string& path);
std::string read_or_fail(const std::string& path);
bool is_link(const std::string& path);

vove::Val save_summary(Source& source, const Entry& entry);
vove::Val icon_title(const std::string& data);
std::string cp932_decode(const std::string& bytes);
struct Serial {
  bool found = false;
  std::string serial, region;
};
Serial serial_of(const std::string& name);
std::string ljust(const std::string& text, std::size_t width);

std::string host_name(const std::string& raw);
std::string brepr(const std::string& raw);
long long write_tree(Source& source, const Entry& entry, const std::string& dest, std::vector<std::string>& skipped);
void stamp_path(const std::string& path, const Tod& tod);
void rmtree(const std::string& path);
void remove_file(const std::string& path);
std::string tod_text(const Tod& tod);

// A directory entry together with its content; the inherited fields describe the file whose bytes
// are in data.
struct PsuFile : Dirent {
  std::string data;
};
std::string tod_pack(const Tod& tod);
std::string pack_dirent(unsigned mode, unsigned long long length, const std::string& created,
                        const std::string& modified, const std::string& name);
std::string psu_build(Source& source, const Entry& folder);
Dirent psu_parse(const std::string& data, const std::string& label, std::vector<PsuFile>& files);

// Returns the text cmd_sync reports as the place of the backup. An empty prefix is allowed, and
// sync passes one.
std::string make_backup(const std::string& folder, const std::string& out_dir, long long keep,
                        const std::string& prefix);
std::string label_of(const std::string& folder);
std::string default_label(const std::string& folder);
// Pairs of host path and path relative to root, in that order. sync_files splits the second at
// "/", so that separator is part of the contract.
std::vector<std::pair<std::string, std::string>> host_files(const std::string& root);
void host_walk(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>& out);
void zip_write(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files);
std::vector<std::string> prune_backups(const std::string& out_dir, const std::string& prefix, long long keep,
                                       const std::string& current);
// Ends up in the name of a conflict folder as well as in last_sync, so it must stay usable as part
// of a file name.
std::string utc_stamp();

struct ZEntry {
  std::string name;
  std::uint16_t compress_type = 0, flag_bits = 0;
  std::uint32_t CRC = 0;
  std::uint64_t compress_size = 0, file_size = 0, header_offset = 0;
  std::uint32_t dos_time = 0, dos_date = 0;
};
std::vector<ZEntry> zip_entries(const std::string& data);
std::string safe_member(const std::string& name);
std::string zip_read(const std::string& data, const ZEntry& member);
// The most a restore unpacks in all: a memory card holds a few MiB.
constexpr std::uint64_t kMaxRestoreBytes = 1073741824;

// path is the full host path, while the key in Side is the relative one. sha means something only
// once hashed is true, so read it through hash_of. sync_files fills the fields by position, which
// makes their order matter.
struct SyncFile {
  std::string path;
  std::int64_t size = 0;
  double mtime = 0;
  std::string sha;
  bool hashed = false;
};
using Side = std::map<std::string, SyncFile>;
// action is one of same, push, pull, push-keep, pull-keep, conflict and skip. cmd_sync compares
// these as text, so a new word needs handling there too. plan_sync fills the three fields by
// position.
struct Step {
  std::string path, action, reason;
};
Side sync_files(const std::string& root, std::vector<std::string>& placeholders);
// files is the record dict of one manifest pair. A mode other than "push" or "pull" filters
// nothing, and an empty prefer leaves conflicts open.
std::vector<Step> plan_sync(Side& here, Side& cloud, const vove::Val& files, const std::string& mode,
                            const std::string& prefer);
vove::Val plan_json(const std::vector<Step>& steps);
vove::Val mc_get(const vove::Val& value, const std::string& key, const vove::Val& def);
vove::Val bsha(const vove::Val& record);
// Creates the target's folder when needed and replaces an existing dst.
void copy2(const std::string& src, const std::string& dst);
std::string rel_join(const std::string& root, const std::string& rel);
std::string device_name();

int cmd_info(const vove::Val& args);
int cmd_ls(const vove::Val& args);
int cmd_export(const vove::Val& args);
int cmd_psu_export(const vove::Val& args);
int cmd_psu_import(const vove::Val& args);
int cmd_psu_ls(const vove::Val& args);
int cmd_backup(const vove::Val& args);
int cmd_restore(const vove::Val& args);
int cmd_sync(const vove::Val& args);
// Lives in the namespace, so it is not the program's own entry point; the tool is reached through
// its registration.
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_memcard
