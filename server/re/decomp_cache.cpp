// The decompilers' cache: the folders of ".zolva_re/cache" that Ghidra and
// JADX write their projects and output in, one per file content. A crafted
// file can make a decompiler write without end, so the cache is bounded: no
// file larger than an eighth of the bound (the decompilers' boxes stop their
// writes there), and after every run the folders of the least recently
// analysed files go until the whole fits. When they were analysed is kept by
// the server beside the cache, in a folder no box may write, so a program
// cannot make its own folder look fresher than it is.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "server/base/base.h"
#include "server/re/re.h"

namespace re {

namespace {

std::mutex g_use_mu;
// Cache folder name -> requests using it; built on first use, as a table at
// start-up would cost every tool run of this executable.
std::map<std::string, int>& in_use() {
  static std::map<std::string, int>* table = new std::map<std::string, int>;
  return *table;
}
std::mutex g_evict_mu;                // one eviction at a time

std::string cache_root() { return re_root() + "/cache"; }
std::string used_root() { return re_root() + "/cache-used"; }

// Caller holds g_use_mu.
bool in_use_locked(const std::string& hash) {
  auto it = in_use().find(hash);
  return it != in_use().end() && it->second > 0;
}

// A cache folder's name: 16 lowercase hexadecimal digits.
bool cache_name(const std::string& name) {
  if (name.size() != 16) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Every entry below the folder open on dir (which it closes), links never
// followed, folders entered relative to their parent. fn(parent, name, st)
// sees each one before its folder is entered, and may remove it (true: it
// did). The walk stops after `budget` entries, so a folder of millions of
// files costs no more than that.
template <typename Fn>
void walk_below(int dir, int depth, size_t& budget, const Fn& fn) {
  DIR* d = fdopendir(dir);
  if (!d) {
    close(dir);
    return;
  }
  std::vector<std::string> folders;
  while (budget > 0) {
    dirent* e = readdir(d);
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    --budget;
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (fn(dirfd(d), name, st)) continue;
    if (S_ISDIR(st.st_mode) && depth < 64) folders.push_back(name);
  }
  for (const std::string& name : folders) {
    if (budget == 0) break;
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) walk_below(sub, depth + 1, budget, fn);
  }
  closedir(d);
}

int open_folder(const std::string& dir) {
  return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// What an entry takes on the disk: its blocks, or its length where that is
// more (a file whose blocks are not counted yet).
uint64_t entry_bytes(const struct stat& st) {
  return std::max<uint64_t>(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size));
}

int64_t used_at(const std::string& hash) {
  struct stat st;
  if (lstat((used_root() + "/" + hash).c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

uint64_t decomp_cache_bound() {
  // The tests set a small bound, so that passing it costs a few MiB.
  static const uint64_t bound = [] {
    const char* v = getenv("ZOLVA_RE_CACHE_BYTES");
    const uint64_t n = v && *v ? strtoull(v, nullptr, 10) : 0;
    return n >= 8192 ? n : static_cast<uint64_t>(2) << 30;
  }();
  return bound;
}

uint64_t decomp_file_limit() { return decomp_cache_bound() / 8 / 512 * 512; }

CacheUse::CacheUse(std::string h) : hash(std::move(h)) {
  {
    std::lock_guard<std::mutex> lock(g_use_mu);
    ++in_use()[hash];
  }
  std::error_code ec;
  std::filesystem::create_directories(used_root(), ec);
  const int fd = open((used_root() + "/" + hash).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    futimens(fd, nullptr);
    close(fd);
  }
}

CacheUse::~CacheUse() {
  std::lock_guard<std::mutex> lock(g_use_mu);
  if (--in_use()[hash] <= 0) in_use().erase(hash);
}

uint64_t cache_bytes(const std::string& dir) {
  const int fd = open_folder(dir);
  if (fd < 0) return 0;
  uint64_t total = 0;
  size_t budget = 1000000;
  walk_below(fd, 0, budget, [&](int, const std::string&, const struct stat& st) {
    total += entry_bytes(st);
    return false;
  });
  return total;
}

bool drop_files_at_limit(const std::string& dir) {
  const int fd = open_folder(dir);
  if (fd < 0) return false;
  const uint64_t limit = decomp_file_limit();
  bool dropped = false;
  size_t budget = 1000000;
  walk_below(fd, 0, budget, [&](int parent, const std::string& name, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < limit) return false;
    dropped = true;
    unlinkat(parent, name.c_str(), 0);
    return true;
  });
  return dropped;
}

bool evict_decomp_cache(const std::string& keep) {
  std::lock_guard<std::mutex> lock(g_evict_mu);
  struct Entry {
    std::string hash;
    uint64_t bytes;
    int64_t used;
  };
  std::vector<Entry> entries;
  uint64_t total = 0, kept = 0;
  const std::string root = cache_root();
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (!cache_name(name)) continue;
      const uint64_t n = cache_bytes(root + "/" + name);
      total += n;
      if (name == keep) kept = n;
      entries.push_back({name, n, used_at(name)});
      if (entries.size() >= 100000) break;
    }
    closedir(d);
  }
  const uint64_t bound = decomp_cache_bound();
  if (total <= bound) return true;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used != b.used ? a.used < b.used : a.hash < b.hash;
  });
  BeneathRoot cache;
  if (!beneath_root(cache, root)) return kept <= bound;
  for (const Entry& e : entries) {
    if (total <= bound) break;
    if (e.hash == keep) continue;
    // Checked and removed under the lock a request takes to use a folder,
    // so none starts using it halfway through.
    std::lock_guard<std::mutex> use(g_use_mu);
    if (in_use_locked(e.hash)) continue;
    if (beneath_remove_all(cache, e.hash)) {
      total -= std::min(total, e.bytes);
      unlink((used_root() + "/" + e.hash).c_str());
    }
  }
  return kept <= bound;
}

}  // namespace re
