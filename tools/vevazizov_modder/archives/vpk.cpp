// `qv vpk`: the directory tree of a Valve VPK (v1/v2) read once into an index
// by lower-case path; members listed, or extracted below one folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/archives/archives.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::vpk {

// Reads the directory tree of a VPK archive into memory and serves single members from it.
// open_vpk checks the header, walks the tree and fills two structures that must agree: a list of
// entries in file order, and an index from lower-case path to position in that list. read_entry
// looks a path up there and joins the bytes kept in the tree with those in a numbered part or the
// directory file. main_ opens the archive first for either command, then lists matching entries or
// writes the wanted ones below the output folder. Bad input ends the run through die.
const char* const DOC =
    "Valve VPK v1/v2 archives (`*_dir.vpk` + `*_NNN.vpk`): list and extract.\n"
    "\n"
    "    qv vpk list pak01_dir.vpk [--find portalgun]\n"
    "    qv vpk extract pak01_dir.vpk models/weapons/v_portalgun.mdl ... --out extracted/\n"
    "\n"
    "Paths are matched case-insensitively, like the game. Extract from your own install only, and keep what you\n"
    "extract out of anything you share.\n";

namespace {

// An archive index with this value marks a member whose body is in the directory file itself
// rather than in a numbered part.
constexpr std::uint32_t IN_DIR = 0x7FFF;

// Reads a little-endian number from its highest byte down: bytes 34 12 with width 2 give 0x12,
// then 0x1234. The cast stops bytes from 0x80 up being sign-extended. There is no bounds check, so
// callers first make sure that at + width lies within the string.
std::uint32_t le(const std::string& d, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int k = width - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(d[at + k]);
  return v;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The index is padded to at least three digits: prefix pak01 with index 7 gives pak01_007.vpk, and
// index 1000 gives pak01_1000.vpk.
std::string part_name(const std::string& prefix, std::uint32_t index) {
  char b[24];
  std::snprintf(b, sizeof b, "_%03u", index);
  return prefix + b + ".vpk";
}

}  // namespace

Archive open_vpk(const std::string& path) {
  static constexpr char SUFFIX[] = "_dir.vpk";
  // The length test comes first because size() - 8 would wrap around on a shorter path.
  if (path.size() <= 7 || path.compare(path.size() - 8, 8, SUFFIX) != 0)
    die(path + ": pass the *_dir.vpk file");
  if (!is_regular(path)) die("no such file: " + path);
  Archive a;
  a.path = path;
  // Dropping the eight characters of the suffix leaves the stem that part_name builds on:
  // pak01_dir.vpk becomes pak01.
  a.prefix = path.substr(0, path.size() - 8);
  // Only the header and the directory tree are read: the members stored in
  // the directory file after its tree are read by range when extracted, so a
  // directory file of any size lists as quickly as its tree allows.
  const std::string head = head_bytes(path, 12);
  if (head.size() < 12 || le(head, 0, 4) != 0x55AA1234u) die(path + ": not a VPK");
  const std::uint32_t version = le(head, 4, 4);
  const std::uint64_t header = version == 1 ? 12 : 28;
  // The tree size at byte 8 counts from the end of the header, so a v2 file with a 1000-byte tree
  // has data_start 1028. Offsets of members kept in the directory file count from here.
  a.data_start = header + le(head, 8, 4);
  a.dir_data = head_bytes(path, static_cast<std::size_t>(a.data_start));
  const std::string& d = a.dir_data;
  // The second read must begin with the same 12 bytes as the first, since the sizes in use were
  // taken from that first header.
  if (d.size() < 12 || d.compare(0, 12, head) != 0) die(path + ": not a VPK");
  std::size_t pos = header;
  // Returns the NUL-terminated string at pos and moves pos just past its NUL. Running out of data
  // is fatal, so pos never exceeds d.size() and the subtractions below cannot wrap.
  auto next = [&]() {
    if (pos >= d.size()) die(path + ": truncated directory tree");
    const std::size_t nul = d.find('\0', pos);
    if (nul == std::string::npos) die(path + ": truncated directory tree");
    std::string s = d.substr(pos, nul - pos);
    pos = nul + 1;
    return s;
  };
  // The tree has three levels, extension, folder and name, and an empty string closes each. The
  // strings mdl, models/weapons and v_portalgun make models/weapons/v_portalgun.mdl.
  for (std::string ext = next(); !ext.empty(); ext = next()) {
    for (std::string folder = next(); !folder.empty(); folder = next()) {
      for (std::string name = next(); !name.empty(); name = next()) {
        if (d.size() - pos < 18) die(path + ": truncated directory entry");
        Entry e;
        // The fixed record is 18 bytes, of which bytes 4 to 15 are used here. The preload bytes
        // follow it directly and must be stepped over as well, or the next name would be read from
        // the middle of them.
        const std::uint32_t preload = le(d, pos + 4, 2);
        e.archive_index = le(d, pos + 6, 2);
        e.offset = le(d, pos + 8, 4);
        e.length = le(d, pos + 12, 4);
        pos += 18;
        if (d.size() - pos < preload) die(path + ": truncated preload data");
        e.preload = d.substr(pos, preload);
        pos += preload;
        // A single space stands for no folder, or for no extension below, because an empty string
        // would end the level.
        std::string full = folder == " " ? "" : folder + "/";
        full += name;
        if (ext != " ") full += "." + ext;
        full = vove::lower(full);
        auto it = a.index.find(full);
        // When a path occurs again, also in another letter case, the later record replaces the
        // earlier one in its old position, so entries holds each path once.
        if (it != a.index.end()) {
          a.entries[it->second].second = std::move(e);
        } else {
          // The order matters: entries.size() is the new entry's position only before the append,
          // and full must be copied into the index before it is moved from.
          a.index.emplace(full, a.entries.size());
          a.entries.emplace_back(std::move(full), std::move(e));
        }
      }
    }
  }
  return a;
}

// Returns the whole member, preload bytes first and then the body. The name may be in any letter
// case and use backslashes, as it is brought to the form of the index keys before the lookup.
std::string read_entry(const Archive& a, const std::string& name) {
  const std::string key = vove::lower(vove::replace_all(name, "\\", "/"));
  const std::string shown = vove::control_escape(name);
  auto it = a.index.find(key);
  if (it == a.index.end()) die(a.path + ": no " + shown + " in this archive (see `qv vpk list`)");
  const Entry& e = a.entries[it->second].second;
  // A member held wholly in the tree needs no other file, so it can be read even when its numbered
  // part is absent.
  if (e.length == 0) return e.preload;
  // A member kept in the directory file itself lies after its tree.
  const bool in_dir = e.archive_index == IN_DIR;
  const std::string part = in_dir ? a.path : part_name(a.prefix, e.archive_index);
  // Offsets in a numbered part count from the start of that file. The sum is taken in 64 bits, so
  // an offset near 4 GiB does not wrap here or in the size check.
  const std::uint64_t start = in_dir ? a.data_start + e.offset : e.offset;
  int fd = -1;
  try {
    fd = vove::open_read(part);
  } catch (const vove::OSError& err) {
    if (err.err == ENOENT && !in_dir) die("missing archive part " + part + " (needed for " + shown + ")");
    die(part + ": " + err.reason + " (needed for " + shown + ")");
  }
  Fd guard(fd);
  // The part's size decides before the buffer does: a record may claim 4 GiB.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || start + e.length > static_cast<std::uint64_t>(st.st_size))
    die(part + ": " + shown + " runs past the end of the file");
  std::string out = e.preload;
  const std::size_t head = out.size();
  out.resize(head + e.length);
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so the loop goes on from got until the body is
  // complete. An interrupted call is repeated, and a return of zero, as when the file shrinks
  // after the size check, ends the run.
  while (got < e.length) {
    const ssize_t r = ::pread(fd, out.data() + head + got, e.length - got, static_cast<off_t>(start + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) die(part + ": " + shown + " runs past the end of the file");
    got += static_cast<std::size_t>(r);
  }
  return out;
}

bool safe_rel(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) return false;
  for (const std::string& c : vove::split(name, "/", -1))
    if (c == "..") return false;
  return true;
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "vpk", DOC, "Valve VPK archives: list and extract");
  vove::Parser& l = g.sub("list");
  l.help = "every file (lower-case path) and its size";
  l.pos("vpk");
  l.opt({"--find"}).def("").help = "only paths containing this text";
  vove::Parser& x = g.sub("extract");
  x.help = "copy files out of the archive";
  x.pos("vpk");
  x.pos("paths").nargs = "*";
  x.opt({"--out"}).def(".").help = "folder to write into (keeps the archive's folders)";
  x.opt({"--find"}).def("").help = "also every path containing this text";
  x.opt({"--all"}).store_true().help = "every file";
}

int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  const Archive a = open_vpk(vove::S(args, "vpk"));
  const std::string find = vove::S(args, "find");
  const std::string needle = vove::lower(find);
  if (cmd == "list") {
    std::vector<const std::pair<std::string, Entry>*> hits;
    // An empty needle is found in every path, so list without --find shows the whole archive.
    for (const auto& pe : a.entries)
      if (pe.first.find(needle) != std::string::npos) hits.push_back(&pe);
    std::sort(hits.begin(), hits.end(), [](auto* x, auto* y) { return x->first < y->first; });
    // Member names come from the file: shown with their control bytes escaped.
    for (const auto* pe : hits)
      vove::out(vove::control_escape(pe->first) + "\t" +
                std::to_string(pe->second.preload.size() + std::uint64_t(pe->second.length)) + "\n");
    std::string sum = std::to_string(hits.size()) + " files";
    if (!needle.empty()) sum += " matching " + find;
    vove::out(vove::control_escape_text(sum + "\n"));
    return 0;
  }
  std::vector<std::string> wanted;
  for (const vove::Val& v : vove::iter(vove::get(args, "paths", vove::Val::list())))
    wanted.push_back(vove::lower(vove::replace_all(v.s, "\\", "/")));
  const bool all = vove::truthy(vove::get(args, "all"));
  // Here an empty needle must add nothing, unlike in list, or extracting one named path would pull
  // out everything.
  if (all || !needle.empty())
    for (const auto& pe : a.entries)
      if (all || pe.first.find(needle) != std::string::npos) wanted.push_back(pe.first);
  if (wanted.empty()) die("nothing to extract: give paths, --find TEXT or --all");
  // A path both typed and matched by --find is extracted once, and the count printed at the end
  // stays right.
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const std::string out = vove::S(args, "out");
  std::uint64_t bytes = 0;
  for (const std::string& rel : wanted) {
    // Members are checked, read and written one at a time in sorted order, so a failure leaves
    // those before it on disk.
    if (!safe_rel(rel)) die("refusing to write outside --out: " + vove::control_escape(rel));
    const std::string data = read_entry(a, rel);
    // A backslash in a member's name is part of a file name here, never a
    // separator, so the runtime's two-separator path helpers are not used.
    const std::string dest = out.empty() ? rel : out.back() == '/' ? out + rel : out + "/" + rel;
    // The member's folders must exist before the write: extracted/models/a.mdl needs
    // extracted/models. A slash at position 0 means the parent is the root, which needs no
    // creating.
    const std::size_t slash = dest.rfind('/');
    if (slash != std::string::npos && slash > 0) vove::makedirs(dest.substr(0, slash));
    spit(dest, data);
    bytes += data.size();
  }
  vove::out(vove::control_escape_text("extracted " + std::to_string(wanted.size()) + " files, " + std::to_string(bytes) + " bytes -> " +
            path_str(out) + "\n"));
  return 0;
}

}  // namespace vevazizov::modder::vpk
