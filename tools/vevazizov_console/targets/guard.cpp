// The game-data guard: every file of a folder judged by its path, size and
// head, so that no disc image, disc executable, IOP module or recompiled game
// code is zipped, pushed or packaged; an allow file excuses single files,
// each with a reason. The guard never passes what it could not look at: a
// link to a folder, a folder it cannot list and a file it cannot open are
// findings of their own, and only regular files are opened (a named pipe
// would block the scan for ever).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/run.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::targets {

using console_common::dict_of;

namespace {

// Entries are lower case and keep their dot, because classify_file lowers the name before it takes
// the extension; an entry in capitals would match nothing.
constexpr const char* DISC_EXTS[] = {".iso", ".bin", ".img", ".mdf", ".mds", ".nrg", ".chd", ".cso",
                                     ".zso", ".ecm", ".cue", ".ccd", ".sub", ".isz", ".dax"};
constexpr const char* SOURCE_EXTS[] = {".cpp", ".cc", ".cxx", ".c", ".h", ".hpp", ".hh"};
// Compared with the name as it is spelled, without lowering, unlike the extensions.
constexpr const char* RECOMP_NAMES[] = {"register_functions.cpp", "ps2_recompiled_functions.h", "ps2_recompiled_stubs.h"};
// The test against this is a strict "greater than", so a file of exactly 536870912 bytes goes on
// to the other checks.
constexpr std::int64_t kSizeLimit = 536870912;
// kHead has to reach past the farthest magic tested in classify_file: five bytes at 37657 end at
// 37662. A check added at a higher offset needs a larger head, or it silently never matches.
constexpr std::size_t kHead = 37664, kSourceHead = 262144;

template <std::size_t N>
bool in(const char* const (&set)[N], const std::string& s) {
  for (const char* x : set)
    if (s == x) return true;
  return false;
}

const char* const kLinkedFolder = "a link to a folder: not checked; archivers may follow it";
const char* const kUnreadableFolder = "a folder that cannot be read: not checked";
const char* const kUnreadableFile = "a file that cannot be read: not checked";

// The head of a regular file; nothing is opened that is not one, judged
// before the open (a FIFO in the package is never opened, so a writer
// blocked on it stays blocked; a device never acts). `opened` says whether
// the file could be read at all.
std::string regular_head(const std::string& path, std::size_t n, bool& opened) {
  // Stays false until the whole read has succeeded, so an early return reports the file as
  // unreadable unless the branch says otherwise.
  opened = false;
  int fd = vove::open_entry(path, true);
  if (fd < 0) {
    // Not a file to read: judged by its path alone.
    if (errno == EINVAL || errno == EISDIR) opened = true;
    return "";
  }
  // read may hand back fewer bytes than asked for, so the loop goes on until n bytes or the end of
  // the file; the buffer is then cut to what came. A 100-byte file asked for 37664 gives a string
  // of 100.
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::close(fd);
      // The bytes read so far are dropped and opened is still false, so a file that fails halfway
      // is a finding and is not judged on a partial head.
      return "";
    }
    if (r == 0) break;
    got += std::size_t(r);
  }
  ::close(fd);
  out.resize(got);
  opened = true;
  return out;
}

std::string lower_full(const std::string& s) { return vove::lower(s); }

// Files a finding in exactly one of the two lists. The first matching entry wins, in the order of
// the allow file, and its reason is the one recorded. The plain comparison lets a path with
// brackets be listed as it is: as a pattern "a[1].bin" matches "a1.bin", not itself.
void add_finding(const std::string& rel_path, const std::string& reason, const Allow& allow,
                 std::vector<vove::Val>& refused, std::vector<vove::Val>& allowed) {
  for (const auto& [pattern, why] : allow)
    if (fnmatchcase(rel_path, pattern) || rel_path == pattern) {
      allowed.push_back(dict_of({{"path", rel_path}, {"reason", reason}, {"allowed_because", why}}));
      return;
    }
  refused.push_back(dict_of({{"path", rel_path}, {"reason", reason}}));
}

}  // namespace

// Drops the opened flag, so a caller cannot tell an empty file from an unreadable one.
std::string read_head(const std::string& path, std::size_t n) {
  bool opened;
  return regular_head(path, n, opened);
}

// The size test must come first: compare throws when the offset lies beyond the end of the string.
// With it, a head too short for the magic is simply no match.
bool at(const std::string& data, std::size_t offset, const std::string& magic) {
  return data.size() >= offset + magic.size() && data.compare(offset, magic.size(), magic) == 0;
}

// Matches the whole name, and "*" also crosses "/". Only the latest star is remembered; on a
// mismatch it takes in one more character and matching resumes after it. For "aab" against "*ab",
// the star first takes nothing, "a" matches, "b" fails on the second "a"; the star then takes the
// first "a" and the rest fits.
bool fnmatchcase(const std::string& name_s, const std::string& pat_s) {
  const std::vector<std::string> name = vove::cps(name_s), pat = vove::cps(pat_s);
  std::size_t n = 0, p = 0, star_p = std::string::npos, star_n = 0;
  // The set starting at pat[i] ("["): its end index (the "]"), or npos.
  auto set_end = [&](std::size_t i) {
    std::size_t j = i + 1;
    // A "]" straight after "[" or "[!" is a member of the set and does not close it: "[]a]" ends
    // at index 3. Without a closing "]", the "[" is matched as an ordinary character.
    if (j < pat.size() && pat[j] == "!") ++j;
    if (j < pat.size() && pat[j] == "]") ++j;
    while (j < pat.size() && pat[j] != "]") ++j;
    return j < pat.size() ? j : std::string::npos;
  };
  auto set_match = [&](std::size_t i, std::size_t end, const std::string& c) {
    std::size_t j = i + 1;
    bool neg = false;
    if (j < end && pat[j] == "!") {
      neg = true;
      ++j;
    }
    std::uint32_t cc = vove::ucase_detail::u32(c)[0];
    bool hit = false;
    for (std::size_t k = j; k < end; ++k) {
      // A "-" makes a range when a character stands on both sides of it inside the set; in "[a-]"
      // it is an ordinary member. The jump by two, with the loop's own step, passes the upper
      // bound.
      if (k + 2 < end && pat[k + 1] == "-") {
        std::uint32_t lo = vove::ucase_detail::u32(pat[k])[0], hi = vove::ucase_detail::u32(pat[k + 2])[0];
        if (lo <= cc && cc <= hi) hit = true;
        k += 2;
      } else if (pat[k] == c) {
        hit = true;
      }
    }
    return hit != neg;
  };
  while (n < name.size()) {
    bool ok = false;
    if (p < pat.size()) {
      if (pat[p] == "*") {
        // The star starts by matching nothing; star_n marks where the text it covers ends.
        star_p = p++;
        star_n = n;
        continue;
      }
      if (pat[p] == "?") {
        ok = true;
        ++p;
      } else if (pat[p] == "[" && set_end(p) != std::string::npos) {
        std::size_t e = set_end(p);
        if (set_match(p, e, name[n])) {
          ok = true;
          p = e + 1;
        }
      } else if (pat[p] == name[n]) {
        ok = true;
        ++p;
      }
    }
    if (ok) {
      ++n;
      continue;
    }
    // Reached on a mismatch and also when the pattern is used up with name left over. Without a
    // star to stretch there is no other way to match.
    if (star_p == std::string::npos) return false;
    p = star_p + 1;
    n = ++star_n;
  }
  while (p < pat.size() && pat[p] == "*") ++p;
  return p == pat.size();
}

// No allow path gives an empty list, so nothing is excused. A file that cannot be read or parsed
// stops the command with a UsageError instead of being taken as empty.
Allow load_allow(const vove::Val& args) {
  const std::string path = vove::S(args, "allow");
  Allow out;
  if (path.empty()) return out;
  std::string bytes;
  try {
    bytes = vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    if (e.err == ENOENT) throw UsageError("no such allow file: " + path);
    throw UsageError("cannot read " + path + ": " + e.what());
  }
  if (auto bad = console_run::utf8_error(bytes)) throw UsageError("cannot read " + path + ": " + *bad);
  std::vector<std::string> lines = vove::splitlines(vove::translate_newlines(bytes));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = vove::strip(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    // The first "#" splits the line, so a pattern cannot contain one but a reason can: "a.bin  #
    // test # two" gives "a.bin" and "test # two".
    std::size_t h = line.find('#');
    const std::string where = path + " line " + std::to_string(i + 1);
    if (h == std::string::npos)
      throw UsageError(where + ": every allowed path needs a reason: '<path or pattern>  # why'");
    std::string pattern = vove::strip(line.substr(0, h)), reason = vove::strip(line.substr(h + 1));
    if (pattern.empty() || reason.empty()) throw UsageError(where + ": expected '<path or pattern>  # why'");
    // scan_dir joins relative paths with "/", so patterns must use it too. A backslash therefore
    // cannot serve as an escape in a pattern.
    std::replace(pattern.begin(), pattern.end(), '\\', '/');
    out.push_back({pattern, reason});
  }
  return out;
}

// Returns the first reason that applies, or an empty string for no finding. The path, name and
// size rules come before any read, so a file they refuse is never opened here.
std::string classify_file(const std::string& path, const std::string& rel, std::int64_t size) {
  const std::string name = host_basename(rel), lower = lower_full(name), ext = ext_of(lower);
  std::string r = rel;
  std::replace(r.begin(), r.end(), '\\', '/');
  std::vector<std::string> parts = vove::split(r, "/", -1);
  // "game/a/b.txt" is refused at any depth, while a plain file called "game" has one part and goes
  // on to the other rules.
  if (parts[0] == "game" && parts.size() > 1 && name != PLACEHOLDER)
    return "inside game/: ship that folder empty, the player adds their own disc";
  if (size > kSizeLimit) return "over 512 MB: only disc images and dumps are that big";
  if (in(DISC_EXTS, ext)) return "a disc image file (" + ext + ")";
  if (ext == ".irx") return "an IOP module (.IRX) from the disc";
  if (lower == "system.cnf") return "the disc's SYSTEM.CNF";
  // "ABCD_123.45;1" and "abcd-12345" match; "ABCD_1234.5" does not, since the dot may stand only
  // after the third digit.
  static const char* const kSerial = R"(^[A-Za-z]{4}[_-]\d{3}\.?\d{2}(;\d+)?$)";
  if (vove::re::compile(kSerial, 0).match_at(vove::to_u32(name), 0, false, false).matched)
    return "named like a disc's main ELF (" + name + ")";
  if (in(RECOMP_NAMES, name)) return "recompiled game code (" + name + ")";
  const bool source = in(SOURCE_EXTS, ext);
  // The last part is the file's own name and is left out; "src/Runner/a.cpp" matches through its
  // folder.
  if (source)
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
      if (lower_full(parts[i]) == "runner") return "a source file from a runner/ folder (recompiled game code)";
  bool opened;
  const std::string head = regular_head(path, kHead, opened);
  // A file the guard cannot open is not known to be harmless.
  if (!opened) return kUnreadableFile;
  // The length test guards the reads of bytes 18 and 19 below; byte 4 equal to 1 means a 32-bit
  // ELF.
  if (head.size() >= 20 && at(head, 0, "\x7F" "ELF") && head[4] == 1) {
    // Byte 5 gives the byte order of the machine field: little-endian 08 00 and big-endian 00 08
    // both give 8. The casts keep bytes above 0x7F from turning negative where char is signed.
    unsigned char b18 = (unsigned char)head[18], b19 = (unsigned char)head[19];
    unsigned machine = head[5] == 1 ? (b18 | b19 << 8) : (b18 << 8 | b19);
    if (machine == 8) return "a PS2 ELF or IRX (32-bit MIPS)";
  }
  if (at(head, 0, "MComprHD")) return "a CHD disc image";
  if (at(head, 0, "CISO") || at(head, 0, "ZISO")) return "a compressed ISO (CSO/ZSO)";
  // 2048-byte sectors, raw Mode 2 Form 1 and raw Mode 1 2352-byte sectors.
  if (at(head, 32769, "CD001") || at(head, 37657, "CD001") || at(head, 37649, "CD001")) return "an ISO 9660 disc image";
  if (source) {
    // Read again with the larger limit, as a reference may stand beyond the first kHead bytes.
    std::string big = regular_head(path, kSourceHead, opened);
    if (big.find("ps2_recompiled_functions.h") != std::string::npos ||
        big.find("g_ps2RecompiledFunctionTable") != std::string::npos)
      return "recompiled game code (references the generated function table)";
  }
  return "";
}

// rel is empty for the top folder and otherwise ends in "/", so names can be appended directly. A
// folder's own entries are judged before its subfolders.
void scan_dir(const std::string& dir, const std::string& rel, const Allow& allow, std::vector<vove::Val>& refused,
              std::vector<vove::Val>& allowed) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    std::string where = rel.empty() ? "." : rel.substr(0, rel.size() - 1);
    add_finding(where, kUnreadableFolder, allow, refused, allowed);
    return;
  }
  std::vector<std::string> files, folders, linked;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string name = e->d_name, full = vove::path_join(dir, name);
    struct stat st, lst;
    // stat follows links and lstat does not, so a link to a folder is told apart from a real one.
    // Entering it could loop or leave the tree.
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (::lstat(full.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
        linked.push_back(name);
      else
        folders.push_back(name);
    } else {
      // Also takes links to files, dangling links, pipes and devices; classify_file decides on
      // them.
      files.push_back(name);
    }
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  std::sort(linked.begin(), linked.end());
  // Links to folders sort among the files: they are reported, never entered.
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& f : files) entries.push_back({f, false});
  for (const auto& f : linked) entries.push_back({f, true});
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, is_link] : entries) {
    const std::string rel_path = rel + name, full = vove::path_join(dir, name);
    if (is_link) {
      add_finding(rel_path, kLinkedFolder, allow, refused, allowed);
      continue;
    }
    // The whole relative path is compared, so the same path further down the tree is still
    // classified.
    if (rel_path == DIST_MARKER) continue;
    struct stat st;
    // A failed stat counts as size 0, which keeps the size rule out of it and leaves the verdict
    // to the name and the open.
    std::int64_t size = ::stat(full.c_str(), &st) == 0 ? std::int64_t(st.st_size) : 0;
    std::string reason = classify_file(full, rel_path, size);
    if (!reason.empty()) add_finding(rel_path, reason, allow, refused, allowed);
  }
  // The directory stream is already closed here, so deep trees do not pile up open descriptors.
  for (const std::string& name : folders)
    scan_dir(vove::path_join(dir, name), rel + name + "/", allow, refused, allowed);
}

void print_findings(const std::vector<vove::Val>& refused, const std::vector<vove::Val>& allowed) {
  for (const vove::Val& f : refused) vove::print("  REFUSED  " + vove::S(f, "path") + ": " + vove::S(f, "reason"));
  for (const vove::Val& f : allowed)
    vove::print("  allowed  " + vove::S(f, "path") + ": " + vove::S(f, "reason") + " (allow file: " +
                vove::S(f, "allowed_because") + ")");
  if (!refused.empty())
    vove::print("Nothing from the game may be packaged or published: the disc, its ELF and IRX modules, its assets and "
                "the recompiled runner/ code stay on your machine.");
}

// The top folder may itself be a link, since stat follows it. The allow file is loaded before the
// scan, so a bad line in it ends the command before any file is judged.
int cmd_guard(const vove::Val& args) {
  const std::string folder = vove::S(args, "folder");
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw UsageError("not a folder: " + folder);
  Allow allow = load_allow(args);
  std::vector<vove::Val> refused, allowed;
  scan_dir(folder, "", allow, refused, allowed);
  if (flag(args, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(dict_of({{"folder", folder},
                                     {"refused", vove::Val::list(refused)},
                                     {"allowed", vove::Val::list(allowed)},
                                     {"ok", refused.empty()}}),
                            o));
  } else {
    vove::print("guard: " + folder);
    print_findings(refused, allowed);
    if (refused.empty()) vove::print("  ok: nothing that looks like game data");
  }
  // Allowed findings do not change the exit code, and it is the same with and without JSON.
  return refused.empty() ? 0 : 1;
}

}  // namespace vevazizov::targets
