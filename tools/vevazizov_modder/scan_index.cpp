// The bounded, case-folded file index of one game install and the probes
// that read a few bytes of chosen files: Unity and Unreal versions, Godot
// packs, PE headers. Nothing here writes or fails loudly.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/scan.h"

namespace vevazizov::modder::scan {

namespace {

// Walks one install folder into lower-cased relative paths held in memory, then answers pattern
// questions from them without going back to the disk. The constructor does the walk under a file
// limit and a depth limit; find, has_file and has_dir only match against what it gathered. Because
// the stored paths have lost their case, path() looks up the real spelling on disk before a file
// is opened. The probes read bounded parts of one file and return an empty string, or an info not
// marked ok, when nothing fits.
constexpr std::size_t kFileLimit = 80000;
// The root has depth 0 and "a/b/c/d/e" depth 5. Folders at depth 5 still pass on their subfolders,
// so files under six folders are indexed and anything deeper is not.
constexpr int kDepthLimit = 5;

// One level of a folder: names of folders (links followed) and of the rest.
bool list_dir(const std::string& abs, std::vector<std::string>& dirs, std::vector<std::string>& files) {
  DIR* d = ::opendir(abs.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    std::string full = vove::path_join(abs, n);
    // stat follows links, so a linked folder is walked like a real one and only the depth limit
    // ends a link loop. A dangling link fails stat and is listed as a file.
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(n);
    else files.push_back(n);
  }
  ::closedir(d);
  return true;
}

std::vector<std::string> entry_names(const std::string& abs) {
  std::vector<std::string> out;
  DIR* d = ::opendir(abs.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// A game file opened for reading, or -1: a FIFO or a device under the game's
// name is passed over rather than waited on.
int open_game_file(const std::string& path) {
  try {
    return vove::open_read(path);
  } catch (const vove::OSError&) {
    return -1;
  }
}

}  // namespace

Index::Index(const std::string& r) : root(r) {
  std::vector<std::pair<std::string, std::string>> stack = {{root, ""}};
  while (!stack.empty() && !truncated) {
    // This copies the pair; a reference into the stack would dangle after pop_back.
    auto [abs, rel] = stack.back();
    stack.pop_back();
    const int depth = rel.empty() ? 0 : static_cast<int>(std::count(rel.begin(), rel.end(), '/')) + 1;
    std::vector<std::string> ds, fs;
    list_dir(abs, ds, fs);
    // readdir gives no fixed order, so sorting makes the index, and with it the order of find(),
    // repeatable.
    std::sort(ds.begin(), ds.end());
    std::sort(fs.begin(), fs.end());
    if (depth > kDepthLimit) ds.clear();
    ds.erase(std::remove_if(ds.begin(), ds.end(),
                            [](const std::string& n) {
                              std::string l = vove::lower(n);
                              return l == ".git" || l == "__pycache__" || l == "shadercache";
                            }),
             ds.end());
    auto rel_of = [&rel = rel](const std::string& n) { return rel.empty() ? n : rel + "/" + n; };
    for (const std::string& n : ds) dirs.insert(vove::lower(rel_of(n)));
    for (const std::string& f : fs) {
      std::string s = vove::lower(rel_of(f));
      files.push_back(s);
      file_set.insert(s);
    }
    // The limit is tested after a whole folder is added, so the count can pass it: 79990 files
    // plus a folder of 30 gives 80020, and then the walk stops.
    if (files.size() > kFileLimit) {
      truncated = true;
      break;
    }
    // Pushed in reverse so that the stack pops "a" and its whole subtree before "b".
    for (auto it = ds.rbegin(); it != ds.rend(); ++it) stack.push_back({vove::path_join(abs, *it), rel_of(*it)});
  }
}

// Results follow index order, not pattern order, and the break keeps a file that fits two patterns
// from appearing twice. Patterns must be lower case, like the stored paths.
std::vector<std::string> Index::find(const std::vector<std::string>& patterns) const {
  std::vector<std::string> out;
  for (const std::string& f : files)
    for (const std::string& p : patterns)
      if (fnmatch_at(f, 0, p, 0)) {
        out.push_back(f);
        break;
      }
  return out;
}

bool Index::has_file(const std::vector<std::string>& patterns) const {
  for (const std::string& f : files)
    for (const std::string& p : patterns)
      if (fnmatch_at(f, 0, p, 0)) return true;
  return false;
}

bool Index::has_dir(const std::vector<std::string>& patterns) const {
  for (const std::string& d : dirs)
    for (const std::string& p : patterns)
      if (fnmatch_at(d, 0, p, 0)) return true;
  return false;
}

// Lists each folder on the way down and takes the first entry whose lower-cased name equals the
// piece, so "game_data/level0" can become "Game_Data/Level0". The argument must already be lower
// case. If a piece is not found, the root joined with the unchanged argument is returned, which
// may name no file.
std::string Index::path(const std::string& rel) const {
  std::string cur = root;
  std::size_t i = 0;
  while (true) {
    std::size_t j = rel.find('/', i);
    const std::string piece = rel.substr(i, j == std::string::npos ? std::string::npos : j - i);
    bool hit = false;
    for (const std::string& n : entry_names(cur))
      if (vove::lower(n) == piece) {
        cur = cur + "/" + n;
        hit = true;
        break;
      }
    if (!hit) return vove::path_join(root, rel);
    if (j == std::string::npos) return cur;
    i = j + 1;
  }
}

bool in_skip_dir(const std::string& rel) {
  static const std::set<std::string> SKIP = {"redist", "commonredist", "vcredist", "directx",
                                             "installer", "installers", "support"};
  std::vector<std::string> parts = vove::split(rel, "/", -1);
  if (parts.size() < 2) return false;
  // Only folders count, so the file name is dropped. Leading underscores go too:
  // "_commonredist/x.exe" is skipped through "commonredist", but "support_files/x.exe" is not,
  // since whole names are compared.
  parts.pop_back();
  for (std::string p : parts) {
    std::size_t k = p.find_first_not_of('_');
    p = k == std::string::npos ? "" : p.substr(k);
    if (SKIP.count(p)) return true;
  }
  return false;
}

// Scans by hand for year, minor, patch, release letter and build number. In "2021.3.5f1" q stops
// at 4, r at 6, s at 8 and t at 10, giving the whole text. digits() returns its own start when
// there are none, which is how an empty number is rejected.
std::string unity_version_in(const std::string& b) {
  const std::size_t n = b.size();
  auto digit = [&](std::size_t i) { return i < n && b[i] >= '0' && b[i] <= '9'; };
  auto digits = [&](std::size_t i) {
    std::size_t j = i;
    while (digit(j)) ++j;
    return j;
  };
  for (std::size_t p = 0; p < n; ++p) {
    std::size_t q;
    if (b.compare(p, 2, "20") == 0 && digit(p + 2) && digit(p + 3)) q = p + 4;
    else if (b.compare(p, 4, "6000") == 0) q = p + 4;
    else if (b[p] == '4' || b[p] == '5') q = p + 1;
    else continue;
    if (q >= n || b[q] != '.') continue;
    std::size_t r = digits(q + 1);
    if (r == q + 1 || r >= n || b[r] != '.') continue;
    std::size_t s = digits(r + 1);
    if (s == r + 1 || s >= n) continue;
    char c = b[s];
    if (c != 'a' && c != 'b' && c != 'f' && c != 'p' && c != 'x') continue;
    std::size_t t = digits(s + 1);
    if (t == s + 1) continue;
    return b.substr(p, t - p);
  }
  return "";
}

// Tries the files in this order and moves on when one is absent or has no version in its first 64
// KiB.
std::string unity_version(const Index& index, const std::string& data_dir) {
  for (const char* name : {"globalgamemanagers", "data.unity3d", "maindata", "resources.assets"}) {
    const std::string rel = data_dir + "/" + name;
    if (!index.exact(rel)) continue;
    std::string v = unity_version_in(head_bytes(index.path(rel), 65536));
    if (!v.empty()) return v;
  }
  return "";
}

std::string unreal_version(const std::string& file, double seconds) {
  const Fd f{open_game_file(file)};
  if (f.fd < 0) return "";
  const auto start = std::chrono::steady_clock::now();
  std::string carry;
  std::uint64_t offset = 0;
  constexpr std::size_t kChunk = 16777216;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Offsets below 400 MiB allow at most 25 full chunks. The time budget is tested only between
  // chunks, so one slow read can overrun it.
  while (offset <= 419430399) {
    const double elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
        1e9;
    if (!(elapsed < seconds)) break;
    std::size_t got = 0;
    // read may return less than asked, so the chunk is filled in a loop; an interrupted call is
    // retried.
    while (got < kChunk) {
      ssize_t r = ::read(f.fd, chunk.get() + got, kChunk - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (got == 0) return "";
    std::string buf = carry;
    buf.append(chunk.get(), got);
    const std::size_t n = buf.size();
    // "++UE5+Release-5.3" returns "UE5+Release-5.3". A marker cut off by the end of the buffer is
    // passed over here and met again through carry.
    for (std::size_t p = buf.find("++UE"); p != std::string::npos; p = buf.find("++UE", p + 1)) {
      if (p + 16 >= n) continue;
      if ((buf[p + 4] != '4' && buf[p + 4] != '5') || buf.compare(p + 5, 9, "+Release-") != 0) continue;
      if (!digit(buf[p + 14]) || buf[p + 15] != '.' || !digit(buf[p + 16])) continue;
      std::size_t e = p + 16;
      while (e < n && digit(buf[e])) ++e;
      return buf.substr(p + 2, e - p - 2);
    }
    // The same marker in UTF-16, two bytes per character. The explicit lengths are needed because
    // a plain literal would end at its first zero byte.
    static const std::string wide_plus("+\0+\0U\0E\0", 8);
    static const std::string wide_release("+\0R\0e\0l\0e\0a\0s\0e\0-\0", 18);
    for (std::size_t q = buf.find(wide_plus); q != std::string::npos; q = buf.find(wide_plus, q + 1)) {
      if (q + 33 >= n) continue;
      if ((buf[q + 8] != '4' && buf[q + 8] != '5') || buf[q + 9] != 0) continue;
      if (buf.compare(q + 10, 18, wide_release) != 0) continue;
      if (!digit(buf[q + 28]) || buf[q + 29] != 0 || buf[q + 30] != '.' || buf[q + 31] != 0 || !digit(buf[q + 32]) ||
          buf[q + 33] != 0)
        continue;
      std::size_t e = q + 34;
      // Takes a second minor digit if there is one, so both "4.9" and "4.27" come out whole.
      if (q + 35 < n && digit(buf[q + 34]) && buf[q + 35] == 0) e = q + 36;
      std::string r;
      for (std::size_t i = q; i < e; ++i)
        if (buf[i] != 0) r += buf[i];
      return r.substr(2);
    }
    // The last 256 bytes go in front of the next chunk, so a marker across the border is seen in
    // one piece.
    carry = n <= 256 ? buf : buf.substr(n - 256);
    offset += got;
  }
  return "";
}

std::string godot_pck(const std::string& file) {
  const Fd f{open_game_file(file)};
  if (f.fd < 0) return "";
  auto le32 = [](const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  };
  auto vers = [&](const unsigned char* h) {
    return std::to_string(le32(h + 8)) + "." + std::to_string(le32(h + 12)) + "." + std::to_string(le32(h + 16));
  };
  unsigned char h[20];
  // A standalone pack starts with the magic. Otherwise the last 12 bytes are tried: an 8-byte
  // little-endian pack size, then the same magic.
  if (::pread(f.fd, h, 20, 0) == 20 && std::memcmp(h, "GDPC", 4) == 0)
    return vers(h) + " (pack format " + std::to_string(le32(h + 4)) + ")";
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return "";
  const std::int64_t size = st.st_size;
  if (size < 12) return "";
  unsigned char t[12];
  if (::pread(f.fd, t, 12, size - 12) != 12 || std::memcmp(t + 8, "GDPC", 4) != 0) return "";
  std::int64_t pack = 0;
  for (int i = 7; i >= 0; --i) pack = static_cast<std::int64_t>(static_cast<std::uint64_t>(pack) << 8 | t[i]);
  // A pack size from the file is checked before any arithmetic with it: a
  // negative or huge one would wrap the offset.
  if (pack < 0 || pack > size - 12) return "";
  // The pack ends where the trailer begins: with a size of 1000 and a pack of 600, its header is
  // at 388.
  if (::pread(f.fd, h, 20, size - 12 - pack) == 20 && std::memcmp(h, "GDPC", 4) == 0) return vers(h) + " (embedded in exe)";
  return "";
}

PeInfo pe_info(const std::string& file) {
  PeInfo info;
  const std::string b = head_bytes(file, 4096);
  const std::uint64_t n = b.size();
  auto u16 = [&](std::uint64_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  auto u32 = [&](std::uint64_t at) { return u16(at) | u16(at + 2) << 16; };
  if (n < 64 || b[0] != 'M' || b[1] != 'Z') return info;
  const std::uint64_t lfanew = u32(60);
  // Keeps the fixed offsets below inside the buffer. The sum is 64-bit and cannot wrap, and a
  // header too far into the 4096 bytes read leaves the info not ok.
  if (lfanew + 256 > n) return info;
  if (b.compare(lfanew, 4, std::string("PE\0\0", 4)) != 0) return info;
  const std::uint32_t machine = u16(lfanew + 4);
  // PE32+ keeps the directory count and table 16 bytes later than PE32, so shifting base lets both
  // use offsets 92 and 208.
  const std::uint64_t base = u16(lfanew + 24) == 0x10B ? lfanew + 24 : lfanew + 40;
  info.managed = false;
  // Entry 14, the CLR header, exists only if the count is at least 15; a non-zero address there
  // means a .NET image.
  if (base + 216 <= n && u32(base + 92) >= 15) info.managed = u32(base + 208) != 0;
  if (machine == 0x8664) info.arch = "x64";
  else if (machine == 0x14C) info.arch = "x86";
  else if (machine == 0xAA64) info.arch = "arm64";
  else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", machine);
    info.arch = buf;
  }
  info.ok = true;
  return info;
}

bool tool_exe(const std::string& name) {
  // Matches anywhere in the name, and ".?" accepts "modtool" as well as "mod tool". The word
  // boundaries keep "fcs" and "kmm" from matching inside longer words. The pattern is lower case
  // with no flags set.
  const vove::re::Regex& r = vove::re::compile(
      "construction.?set|\\bfcs\\b|mod.?tool|mod.?manager|\\bkmm\\b|launcher|editor|setup|installer", 0);
  return r.search(vove::to_u32(name)).matched;
}

}  // namespace vevazizov::modder::scan
