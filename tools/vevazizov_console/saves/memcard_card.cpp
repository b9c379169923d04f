// Raw memory-card images, read only: the superblock and geometry (with or
// without ECC spare bytes), clusters, the two-level FAT, cluster chains and
// the directory tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using console_common::cfmt;
using console_common::le16;
using console_common::le32;

// Opens a card image, checks its superblock and presents its contents as a tree of entries whose
// data can be read on demand. The constructor must settle the geometry first, since every later
// read depends on it. From there tree goes through root and children to dirents, which, like
// read_file, uses read_chain; that follows chain and fat down to read_cluster. Chains count
// clusters from alloc_offset, while read_cluster and the FAT's own clusters count from the start
// of the card. Damage ends in fail rather than in partial results.
const char* mc_type_name(const vove::Val& v) { return vove::type_name(v); }

namespace {

Tod tod_at(const std::string& b, std::size_t p) {
  Tod t;
  t.second = std::uint8_t(b[p + 1]);
  t.minute = std::uint8_t(b[p + 2]);
  t.hour = std::uint8_t(b[p + 3]);
  t.day = std::uint8_t(b[p + 4]);
  t.month = std::uint8_t(b[p + 5]);
  t.year = le16(b, p + 6);
  return t;
}

// Reads up to n bytes at offset; fewer at the end of the file.
std::string read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  // pread may return less than asked, so the loop goes on until n bytes are in. An error ends it
  // just like the end of the file, so callers must check the length.
  while (got < n) {
    const ssize_t r = ::pread(fd, buf.data() + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  buf.resize(got);
  return buf;
}

}  // namespace

// Reads up to o + 96, so b must hold the entry from o on. The 32-byte name field is cut at its
// first NUL, if it has one.
Dirent unpack_dirent(const std::string& b, std::size_t o) {
  Dirent d;
  d.mode = le16(b, o);
  d.length = le32(b, o + 4);
  d.created = tod_at(b, o + 8);
  d.cluster = le32(b, o + 16);
  d.dir_entry = le32(b, o + 20);
  d.modified = tod_at(b, o + 24);
  d.attr = le32(b, o + 32);
  std::string name = b.substr(o + 64, 32);
  const std::size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  d.name = name;
  return d;
}

Card::Card(const std::string& p) : path(p) {
  struct stat st{};
  errno = 0;
  if (::stat(path.c_str(), &st) != 0) fail("cannot read " + path + ": " + console_common::path_error(path));
  if (S_ISDIR(st.st_mode)) fail("cannot read " + path + ": " + vove::errno_reason(21));
  // Only a regular file, opened without waiting for a FIFO's writer.
  try {
    fd = vove::open_read(path);
  } catch (const vove::OSError& e) {
    fail("cannot read " + path + ": " + e.reason);
  }
  ::fstat(fd, &st);  // the size of the file opened; the name's answer above stands if this fails
  size = std::uint64_t(st.st_size);
  const std::string sb = read_at(fd, 0, 340);
  if (sb.size() < 340 || sb.compare(0, 28, MAGIC) != 0)
    fail(path + " is not a PS2 memory card image (no 'Sony PS2 Memory Card Format' superblock)");
  std::string v = sb.substr(0x1C, 12);
  const std::size_t nul = v.find('\0');
  if (nul != std::string::npos) v.resize(nul);
  // Each byte outside ASCII becomes one U+FFFD, which keeps version valid UTF-8.
  for (char c : v) version += std::uint8_t(c) < 0x80 ? std::string(1, c) : std::string("\xEF\xBF\xBD");
  page_len = le16(sb, 0x28);
  pages_per_cluster = le16(sb, 0x2A);
  pages_per_block = le16(sb, 0x2C);
  clusters_per_card = le32(sb, 0x30);
  alloc_offset = le32(sb, 0x34);
  alloc_end = le32(sb, 0x38);
  rootdir_cluster = le32(sb, 0x3C);
  backup_block1 = le32(sb, 0x40);
  backup_block2 = le32(sb, 0x44);
  for (int i = 0; i < 32; ++i) ifc_list[i] = le32(sb, 0x50 + 4 * std::size_t(i));
  card_type = std::uint8_t(sb[0x150]);
  card_flags = std::uint8_t(sb[0x151]);
  const char* p_ = path.c_str();
  if (page_len % 128 != 0 || page_len < 128 || page_len > 8192 || pages_per_cluster < 1 || pages_per_cluster > 16)
    fail(cfmt("%s: implausible page size %u / pages per cluster %u", p_, page_len, pages_per_cluster));
  if (clusters_per_card < 16 || clusters_per_card > 4194304)
    fail(cfmt("%s: implausible cluster count %u", p_, clusters_per_card));
  // The sum is made in 64 bits so that it cannot wrap. Because alloc_end is a count from
  // alloc_offset, any chain cluster below alloc_end then lies on the card once alloc_offset is
  // added.
  if (std::uint64_t(alloc_offset) + alloc_end > clusters_per_card ||
      rootdir_cluster >= std::max<std::uint32_t>(alloc_end, 1))
    fail(cfmt("%s: allocation area (%u + %u clusters) does not fit the card", p_, alloc_offset, alloc_end));
  cluster_size = std::uint64_t(page_len) * pages_per_cluster;
  const std::uint64_t pages = std::uint64_t(clusters_per_card) * pages_per_cluster;
  // The spare area is 4 bytes per 128, and only the exact file size tells whether it is there:
  // 8192 clusters of two 512-byte pages make 8388608 bytes plain or 8650752 with ECC.
  const std::uint64_t with_ecc = (page_len + page_len / 32) * pages, plain = std::uint64_t(page_len) * pages;
  if (size == with_ecc) {
    ecc = true;
    raw_page_len = page_len + page_len / 32;
  } else if (size == plain) {
    raw_page_len = page_len;
  } else {
    fail(cfmt("%s is %llu bytes; a card with this superblock is %llu bytes (no ECC) or %llu (with ECC): truncated or "
              "not a raw card dump",
              p_, (unsigned long long)size, (unsigned long long)plain, (unsigned long long)with_ecc));
  }
}

Card::~Card() {
  if (fd >= 0) ::close(fd);
}

const std::string& Card::read_cluster(unsigned c) {
  if (c >= clusters_per_card) fail(cfmt("cluster %u is past the end of the card: the card is damaged", c));
  auto it = cluster_cache.find(c);
  if (it != cluster_cache.end()) return it->second;
  std::string bytes;
  if (ecc) {
    for (std::uint64_t p = std::uint64_t(c) * pages_per_cluster; p < (std::uint64_t(c) + 1) * pages_per_cluster; ++p)
      bytes += read_at(fd, p * raw_page_len, page_len);
  } else {
    bytes = read_at(fd, std::uint64_t(c) * cluster_size, std::size_t(cluster_size));
  }
  if (bytes.size() != cluster_size) fail(cfmt("short read at cluster %u", c));
  // The first 4096 clusters read stay cached; later ones share scratch. A returned reference may
  // therefore be overwritten by the next call, so use or copy the bytes before reading another
  // cluster.
  if (cluster_cache.size() <= 4095) return cluster_cache.emplace(c, std::move(bytes)).first->second;
  scratch = std::move(bytes);
  return scratch;
}

// Looks n up in two steps: ifc_list leads to an indirect cluster, that to a FAT cluster, and that
// to the entry. With 1024-byte clusters E is 256, so n = 70000 gives s = 112, k = 273, i = 1 and j
// = 17.
std::int32_t Card::fat(unsigned n) {
  const std::uint64_t E = cluster_size / 4;
  const std::uint64_t s = n % E, k = n / E, i = k / E, j = k % E;
  if (i > 31 || ifc_list[i] == 0)
    fail(cfmt("FAT entry %u is outside the indirect FAT list: the card is damaged", n));
  const std::uint32_t f = le32(read_cluster(ifc_list[i]), j * 4);
  if (f == 0 || f >= clusters_per_card) fail(cfmt("indirect FAT points at cluster %u: the card is damaged", f));
  return std::int32_t(le32(read_cluster(f), s * 4));
}

std::vector<unsigned> Card::chain(unsigned first, unsigned long long count) {
  std::vector<unsigned> out;
  // No valid chain is longer than the allocation area, whatever size an
  // entry claims.
  out.reserve(std::size_t(std::min<unsigned long long>(count, alloc_end)));
  std::set<unsigned> visited;
  unsigned c = first;
  while (out.size() < count) {
    if (c >= alloc_end)
      fail(cfmt("a cluster chain points past the allocation area (cluster %u): the card is damaged", c));
    if (!visited.insert(c).second)
      fail(cfmt("a cluster chain loops back on itself at cluster %u: the card is damaged", c));
    out.push_back(c);
    // Stops before reading the last cluster's FAT entry, so a chain that runs on past count is
    // accepted.
    if (out.size() == count) break;
    const std::int32_t e = fat(c);
    // The top bit marks a cluster in use, which makes the entry negative; the other 31 bits name
    // the next one, so 0x80000005 leads to 5. All 31 bits set marks the end.
    if (e >= 0) fail(cfmt("a cluster chain runs into a free cluster after cluster %u: the card is damaged", c));
    c = std::uint32_t(e) & 0x7FFFFFFFu;
    if (c == 0x7FFFFFFFu)
      fail(cfmt("a chain ends after %zu clusters but its entry needs %llu: the card is damaged", out.size(), count));
  }
  return out;
}

std::string Card::read_chain(unsigned first, unsigned long long nbytes) {
  if (nbytes == 0) return "";
  // Rounds up to whole clusters: 1025 bytes need two of 1024. The resize below drops the unused
  // tail.
  const unsigned long long count = (nbytes + cluster_size - 1) / cluster_size;
  std::string out;
  for (unsigned x : chain(first, count)) out += read_cluster(alloc_offset + x);
  out.resize(std::size_t(nbytes));
  return out;
}

std::vector<Dirent> Card::dirents(unsigned first, long long count) {
  // Checked before the multiplication, so a damaged count cannot ask for more than 16384 * 512
  // bytes, or 8 MiB.
  if (count < 1 || count > 16384) fail(cfmt("a directory claims %lld entries: the card is damaged", count));
  const std::string bytes = read_chain(first, (unsigned long long)count * 512);
  std::vector<Dirent> out;
  for (long long i = 0; i < count; ++i) out.push_back(unpack_dirent(bytes, std::size_t(i) * 512));
  return out;
}

std::vector<Dirent> Card::root() {
  // No parent entry gives the root's size, so its first entry is read alone, and the length found
  // there says how many to read.
  const Dirent dot = dirents(rootdir_cluster, 1)[0];
  if (!(dot.mode & 0x20)) fail("the root directory's first entry is not a directory: not formatted, or damaged");
  if (dot.length < 2)
    fail(cfmt("the root directory claims %u entries (at least . and .. are needed): the card is damaged", dot.length));
  return dirents(rootdir_cluster, dot.length);
}

std::vector<Entry> Card::children(const std::vector<Dirent>& ds, int depth, std::set<unsigned>& seen) {
  std::vector<Entry> out;
  for (std::size_t i = 2; i < ds.size(); ++i) {
    const Dirent& d = ds[i];
    if (!(d.mode & 0x8000) || d.name == "." || d.name == "..") continue;
    Entry e;
    e.name = e.raw_name = d.name;
    e.mode = std::int32_t(d.mode);
    e.size = d.length;
    e.created = d.created;
    e.modified = d.modified;
    e.cluster = d.cluster;
    e.attr = d.attr;
    // Folders below the eighth level are still listed, but without children.
    if (depth <= 7 && (d.mode & 0x20)) {
      // seen is shared by the whole walk and filled before descending, so a folder that points
      // back at one already visited fails instead of recursing forever.
      if (!seen.insert(d.cluster).second)
        fail(cfmt("folder cluster %u is used by two folders: the card is damaged", d.cluster));
      e.children = children(dirents(d.cluster, d.length), depth + 1, seen);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<Entry> Card::tree() {
  // The root's own cluster is entered first, so a subfolder cannot lead back to it.
  std::set<unsigned> seen{rootdir_cluster};
  return children(root(), 0, seen);
}

// Meant for files: a folder's size counts entries, not bytes.
std::string Card::read_file(const Entry& e) { return read_chain(e.cluster, e.size); }

}  // namespace vevazizov::console_memcard
