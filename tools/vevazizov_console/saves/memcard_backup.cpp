// Zip backups of an mc0 folder: naming, the archive writer, pruning per card;
// and reading a backup back for restore.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace vevazizov::console_memcard {

using console_common::cfmt;

namespace {

// Turns a folder into one deflated zip, built by hand in memory, and reads such archives back.
// make_backup drives the writing half: it gathers files with host_files, has zip_write store them
// under a temporary name, renames the result, and then prunes older archives of the same label.
// The reading half works on the bytes of a whole archive: zip_entries lists the members,
// safe_member checks a name before it becomes a path, and zip_read unpacks one member and checks
// its CRC. Numbers in the archive are little-endian.
void put16(std::string& s, std::uint32_t v) {
  s += char(v);
  s += char(v >> 8);
}
// Keeps the low four bytes and silently drops the rest, so zip_write compares sizes and offsets
// with 0xFFFFFFFF before they are relied on.
void put32(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void large_zip() { throw vove::PyErr("zipfile.LargeZipFile", "Filesize would require ZIP64 extensions"); }

}  // namespace

std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // Every field has a fixed width, so comparing two stamps as text also orders them by time;
  // prune_backups relies on that.
  return cfmt("%04lld%02lld%02lldT%02lld%02lld%02lldZ", (long long)tm.tm_year + 1900, (long long)tm.tm_mon + 1,
              (long long)tm.tm_mday, (long long)tm.tm_hour, (long long)tm.tm_min, (long long)tm.tm_sec);
}

// Joins the names of the parent and the folder, so /games/My Card/mc0 gives My_Card-mc0. An empty
// parent name becomes card.
std::string label_of(const std::string& folder) {
  const std::string a = console_common::abspath(folder);
  const std::size_t cut = a.find_last_of("/\\");
  const std::string parent = cut == std::string::npos ? "" : cut == 0 ? a.substr(0, 1) : a.substr(0, cut);
  std::string p = vove::basename(parent);
  if (p.empty()) p = "card";
  return vove::re::compile("[^A-Za-z0-9_.-]").sub("_", p + "-" + vove::basename(a));
}

// Two cards with the same folder names (two ports of one game) must not
// share a label, or backing up one would prune the other's backups.
std::string default_label(const std::string& folder) {
  // The hash covers the full path before any character is replaced, which tells apart folders such
  // as "a b" and "a_b" whose labels come out the same.
  return label_of(folder) + "-" + vove::sha256_hex(console_common::abspath(folder)).substr(0, 8);
}

void host_walk(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>& out) {
  std::vector<std::string> names;
  try {
    names = console_common::listdir(dir);
  } catch (const vove::PyErr&) {
    names.clear();
  }
  std::vector<std::string> files, folders;
  for (const std::string& n : names) (is_dir(vove::path_join(dir, n)) ? folders : files).push_back(n);
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const std::string& n : files) {
    const std::string p = vove::path_join(dir, n);
    // Links are left out so that nothing from elsewhere is pulled in; for folders below, this also
    // stops a link to a parent from recursing without end. Only files are recorded, so an empty
    // folder leaves no trace.
    if (!is_link(p)) out.emplace_back(p, rel.empty() ? n : rel + "/" + n);
  }
  for (const std::string& n : folders) {
    const std::string p = vove::path_join(dir, n);
    if (!is_link(p)) host_walk(p, rel.empty() ? n : rel + "/" + n, out);
  }
}

std::vector<std::pair<std::string, std::string>> host_files(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (is_dir(root)) host_walk(root, "", out);
  return out;
}

void zip_write(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  // The record holds 16-bit counts and 32-bit sizes and offsets: an archive
  // that would wrap them is refused before anything is written, as such a
  // backup would restore as a few files.
  if (files.size() > 65535) large_zip();
  std::string local, central;
  for (const auto& [host, name] : files) {
    const std::string data = vove::read_text(host, false, true);
    const HostStat st = stat_of(host);
    std::time_t t = std::time_t(std::floor(st.mtime));
    std::tm tm{};
    ::localtime_r(&t, &tm);
    int year = tm.tm_year + 1900, mon = tm.tm_mon + 1, day = tm.tm_mday, hour = tm.tm_hour, min = tm.tm_min,
        sec = tm.tm_sec;
    // The DOS year field has 7 bits counted from 1980 and ends at 2107, so times outside that
    // range are pinned to its nearest end.
    if (year < 1980) year = 1980, mon = 1, day = 1, hour = 0, min = 0, sec = 0;
    else if (year > 2107) year = 2107, mon = 12, day = 31, hour = 23, min = 59, sec = 59;
    // Seconds have only 5 bits and are stored halved: 13:45:31 becomes 13 << 11 | 45 << 5 | 15 =
    // 0x6DAF and reads back as 13:45:30.
    const std::uint32_t dos_time = std::uint32_t(hour << 11 | min << 5 | sec / 2);
    const std::uint32_t dos_date = std::uint32_t((year - 1980) << 9 | mon << 5 | day);
    const std::uint32_t crc = vove::zip::crc32(data);
    const std::string z = vove::zip::zlib_compress(data);
    // A zip member holds a bare deflate stream, so the 2-byte zlib header and the 4-byte checksum
    // at the end are cut off.
    const std::string deflated = z.substr(2, z.size() - 6);
    std::uint32_t flags = 0;
    for (unsigned char c : name)
      if (c >= 0x80) flags = 0x0800;
    if (deflated.size() > 0xFFFFFFFFULL || data.size() > 0xFFFFFFFFULL || local.size() > 0xFFFFFFFFULL) large_zip();
    const std::uint64_t offset = local.size();
    local += "PK\x03\x04";
    put16(local, 20);
    put16(local, flags);
    put16(local, 8);
    put16(local, dos_time);
    put16(local, dos_date);
    put32(local, crc);
    put32(local, deflated.size());
    put32(local, data.size());
    put16(local, std::uint32_t(name.size()));
    put16(local, 0);
    local += name;
    local += deflated;
    central += "PK\x01\x02";
    // The high byte 3 means Unix, which tells readers that the upper half of the external
    // attributes written below holds the file mode.
    put16(central, 0x0314);
    put16(central, 20);
    put16(central, flags);
    put16(central, 8);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, deflated.size());
    put32(central, data.size());
    put16(central, std::uint32_t(name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, std::uint64_t(st.mode) << 16);
    put32(central, offset);
    central += name;
  }
  // The loop tests local before adding each member, so its size after the last one still has to be
  // tested here.
  if (local.size() > 0xFFFFFFFFULL || central.size() > 0xFFFFFFFFULL) large_zip();
  std::string end = "PK\x05\x06";
  put16(end, 0);
  put16(end, 0);
  put16(end, std::uint32_t(files.size()));
  put16(end, std::uint32_t(files.size()));
  put32(end, central.size());
  put32(end, local.size());
  put16(end, 0);
  vove::write_text(path, local + central + end);
}

// Deletes the oldest backups beyond the newest keep and returns their names: with 5 backups and
// keep 3, indexes 0 and 1 go. current is spared even if it sorts among the old ones, as after a
// clock set back. keep must not be negative, because it is converted to an unsigned size.
std::vector<std::string> prune_backups(const std::string& out_dir, const std::string& prefix, long long keep,
                                       const std::string& current) {
  const vove::re::Regex& pat =
      vove::re::compile("^" + vove::re::escape(prefix) + "-(\\d{8}T\\d{6}Z)(?:-(\\d+))?\\.zip$");
  struct Mine {
    std::string stamp;
    long long seq;
    std::string name;
  };
  std::vector<Mine> mine;
  for (const std::string& n : console_common::listdir(out_dir)) {
    const vove::re::Match m = pat.match_at(vove::to_u32(n), 0);
    if (!m.matched) continue;
    // A name without a number counts as 1, matching make_backup, whose suffixes start at -2.
    // Comparing numbers puts -10 after -9.
    mine.push_back({m.group(1), m.group(2).empty() ? 1 : (long long)console_common::dec_int(m.group(2)), n});
  }
  std::sort(mine.begin(), mine.end(), [](const Mine& a, const Mine& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    if (a.seq != b.seq) return a.seq < b.seq;
    return a.name < b.name;
  });
  std::vector<std::string> deleted;
  if ((long long)mine.size() <= keep) return deleted;
  for (std::size_t i = 0; i < mine.size() - std::size_t(keep); ++i) {
    if (mine[i].name == current) continue;
    remove_file(vove::path_join(out_dir, mine[i].name));
    deleted.push_back(mine[i].name);
  }
  return deleted;
}

std::string make_backup(const std::string& folder, const std::string& out, long long keep, const std::string& pre) {
  if (!is_dir(folder)) fail(folder + " is not a folder");
  const std::string out_dir = out.empty() ? vove::path_join(vove::path_join("console", "saves"), "backups") : out;
  const std::string A = console_common::abspath(out_dir), B = console_common::abspath(folder);
  // The added slash compares whole path parts: for /cards/mc0, /cards/mc0-backups is allowed and
  // /cards/mc0/old is refused.
  if (A == B || vove::starts(A, B + "/"))
    fail("put backups outside the card folder (the game would see them in " + folder + ")");
  vove::makedirs(out_dir);
  const std::string prefix = pre.empty() ? default_label(folder) : pre;
  const std::string stamp = utc_stamp();
  const vove::re::Regex& pat = vove::re::compile("^" + vove::re::escape(prefix) + "-" + stamp + "(?:-(\\d+))?\\.zip$");
  // Looks for the highest number already used in this second. The new archive takes the next one,
  // not the first gap, so that it also sorts as the newest: with the plain name and -3 present it
  // becomes -4.
  long long best = 0;
  for (const std::string& n : console_common::listdir(out_dir)) {
    const vove::re::Match m = pat.match_at(vove::to_u32(n), 0);
    if (!m.matched) continue;
    best = std::max(best, m.group(1).empty() ? 1 : (long long)console_common::dec_int(m.group(1)));
  }
  const long long number = best + 1;
  const std::string name = prefix + "-" + stamp + (number != 1 ? cfmt("-%lld", number) : "") + ".zip";
  const std::string path = vove::path_join(out_dir, name);
  // The final name appears only once the archive is complete; a failed write leaves at most a .tmp
  // file, which the name patterns do not match.
  zip_write(path + ".tmp", host_files(folder));
  console_common::replace_file(path + ".tmp", path);
  if (keep > 0) prune_backups(out_dir, prefix, keep, vove::basename(path));
  return path;
}

// Adds DOS time and date to the parsed members by walking the directory a second time. cd moves
// one record per member, so this depends on members arriving in directory order with none left
// out.
std::vector<ZEntry> zip_entries(const std::string& data) {
  const std::vector<vove::zip::Member> members = vove::zip::members(data);
  const std::size_t n = data.size();
  std::size_t p = std::string::npos;
  // The end record takes at least 22 bytes and may carry a comment of up to 65535, hence 65536
  // positions to try, starting from the last possible one.
  if (n >= 22)
    for (std::size_t k = 0, at = n - 22; k < 65536; ++k, --at) {
      if (data.compare(at, 4, "PK\x05\x06") == 0) {
        p = at;
        break;
      }
      if (at == 0) break;
    }
  std::uint64_t cd = p == std::string::npos ? 0 : vove::zip::le(data, p + 16, 4);
  // These all-ones values mean the real ones are in the ZIP64 records. The 20-byte locator before
  // the end record gives the position r of the ZIP64 end record, which holds the directory offset
  // at r + 48.
  if (p != std::string::npos && p > 19 && (vove::zip::le(data, p + 10, 2) == 0xFFFF || cd == 0xFFFFFFFFULL) &&
      data.compare(p - 20, 4, "PK\x06\x07") == 0) {
    const std::uint64_t r = vove::zip::le(data, p - 12, 8);
    if (n >= r + 56 && data.compare(std::size_t(r), 4, "PK\x06\x06") == 0) cd = vove::zip::le(data, r + 48, 8);
  }
  std::vector<ZEntry> out;
  for (const vove::zip::Member& m : members) {
    ZEntry e;
    e.name = m.filename;
    const std::size_t nul = e.name.find('\0');
    if (nul != std::string::npos) e.name.resize(nul);
    e.compress_type = m.compress_type;
    e.flag_bits = m.flag_bits;
    e.CRC = m.CRC;
    e.compress_size = m.compress_size;
    e.file_size = m.file_size;
    e.header_offset = m.header_offset;
    e.dos_time = std::uint32_t(vove::zip::le(data, cd + 12, 2));
    e.dos_date = std::uint32_t(vove::zip::le(data, cd + 14, 2));
    // A record is 46 fixed bytes plus name, extra field and comment: a 10-byte name with neither
    // of the others moves cd by 56.
    cd += 46 + vove::zip::le(data, cd + 28, 2) + vove::zip::le(data, cd + 30, 2) + vove::zip::le(data, cd + 32, 2);
    out.push_back(e);
  }
  return out;
}

// Backslashes become slashes first, so both separators meet the same tests. The refused forms
// could lead out of the restore folder; only a part that is exactly ".." counts, so "a..b" passes.
std::string safe_member(const std::string& name) {
  const std::string s = vove::replace_all(name, "\\", "/");
  bool bad = vove::starts(s, "/") || s.find('\0') != std::string::npos ||
             vove::re::compile("^[A-Za-z]:").match_at(vove::to_u32(s), 0).matched;
  for (const std::string& piece : vove::split(s, "/"))
    if (piece == "..") bad = true;
  if (bad) fail("backup contains an unsafe path " + vove::str_repr(name) + "; refusing to restore");
  return s;
}

std::string zip_read(const std::string& data, const ZEntry& m) {
  const std::uint64_t h = m.header_offset;
  if (data.size() < h + 30 || data.compare(std::size_t(h), 4, "PK\x03\x04") != 0)
    throw vove::zip::BadZipFile("Bad magic number for file header");
  if (m.flag_bits & 1)
    throw vove::PyErr("RuntimeError", "File " + vove::str_repr(m.name) + " is encrypted, password required for extraction");
  // These lengths come from the local header because its extra field may differ in length from the
  // directory's; sizes and CRC come from the directory entry.
  const std::uint64_t start = h + 30 + vove::zip::le(data, h + 26, 2) + vove::zip::le(data, h + 28, 2);
  if (data.size() < start + m.compress_size) throw vove::zip::BadZipFile("Truncated file data");
  std::string out;
  if (m.compress_type == 8) {
    // A member inflates to at most what it declares (one byte more shows a
    // lie): a small download cannot grow into gigabytes before its CRC check.
    vove::zip::Inflate z;
    z.data = reinterpret_cast<const unsigned char*>(data.data()) + start;
    z.size = m.compress_size;
    z.max_out = m.file_size + 1;
    try {
      z.run_into();
    } catch (const vove::PyErr& e) {
      // Hitting max_out means the member holds more than it declares, so it is reported like a
      // wrong CRC; other errors pass through unchanged.
      if (vove::starts(e.what(), "Decompressed data would exceed"))
        throw vove::zip::BadZipFile("Bad CRC-32 for file " + vove::str_repr(m.name));
      throw;
    }
    out = std::move(z.out);
    if (out.size() > m.file_size) throw vove::zip::BadZipFile("Bad CRC-32 for file " + vove::str_repr(m.name));
  } else if (m.compress_type == 0) {
    out = data.substr(std::size_t(start), std::size_t(m.compress_size));
  } else {
    throw vove::PyErr("NotImplementedError", "That compression method is not supported");
  }
  if (vove::zip::crc32(out) != m.CRC) throw vove::zip::BadZipFile("Bad CRC-32 for file " + vove::str_repr(m.name));
  return out;
}

}  // namespace vevazizov::console_memcard
