// What a game workspace already holds, found without asking: the disc
// folder and its SYSTEM.CNF, images, recompiler configurations and function
// maps, the PS2Recomp checkout with its build, and the build tools on PATH.
// Every search is shallow and nothing here writes.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/common_fs.h"
#include "tools/vevazizov_console/state.h"

namespace vevazizov::console_state {

namespace fs = std::filesystem;
using vove::Val;

namespace {

// stat follows symlinks, so a link to a folder counts as a folder. A missing or unreachable path
// is simply false, which lets detect() probe paths without handling errors.
bool is_dir_p(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_reg_p(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder that cannot be listed gives no names instead of an error. Sorting makes the results
// independent of the order in which the file system returns entries.
std::vector<std::string> sorted_names(const std::string& folder) {
  std::vector<std::string> names;
  try {
    names = console_common::listdir(folder);
  } catch (const vove::PyErr&) {
    return {};
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first line of a file, read no further than its first line feed and
// 64 KiB: a large CSV is not read whole to test its header.
std::optional<std::string> first_line(const std::string& path) {
  std::string head;
  try {
    head = vove::read_file_head(path, 65536);
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
  // The line feed is kept, so callers strip the result; detect() does so before it compares the
  // header. Without a line feed in the first 64 KiB the whole piece is returned.
  size_t lf = head.find('\n');
  if (lf != std::string::npos) head.resize(lf + 1);
  return console_common::text_u(head, false);
}

}  // namespace

// ---- probes of the checkout, its build and PATH

bool is_ps2recomp(const std::string& path) {
  // Asks for both a file and a folder of the checkout, so a folder that merely has the right name
  // is not taken. The empty path is refused first, as joining onto it would test relative to the
  // current folder.
  if (path.empty()) return false;
  return is_reg_p(vove::path_join(vove::path_join(path, "ps2xRuntime"), "CMakeLists.txt")) &&
         is_dir_p(vove::path_join(path, "ps2xRecomp"));
}

// Picks four settings out of a CMakeCache.txt. A file that cannot be read gives an empty map, the
// same as one without these keys, so callers must check for each key.
std::map<std::string, std::string> read_cmake_cache(const std::string& path) {
  static const std::set<std::string> wanted = {"CMAKE_GENERATOR", "CMAKE_CXX_COMPILER", "CMAKE_BUILD_TYPE",
                                               "CMAKE_CONFIGURATION_TYPES"};
  std::map<std::string, std::string> out;
  auto text = read_text(path);
  if (!text) return out;
  // Cache entries look like CMAKE_BUILD_TYPE:STRING=Release, giving the name and the value as
  // groups 1 and 2. Comment lines start with # or // and do not match. If a key is repeated, the
  // last one wins.
  const auto& re = vove::re::compile("^([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)$");
  for (const std::string& line : vove::split(*text, "\n")) {
    vove::re::Match m = re.match_at(vove::to_u32(line), 0);
    if (m.matched && wanted.count(m.group(1))) out[m.group(1)] = m.group(2);
  }
  return out;
}

// Looks for a program first directly in its folder, where single-configuration generators put it,
// then in the folder per configuration that multi-configuration generators add. The first file
// found wins, so Debug comes before Release if both were built. Null means not built.
Val find_binary(const std::string& build_dir, const std::string& subdir, const std::string& name) {
  const std::string base = vove::path_join(build_dir, subdir);
  std::vector<std::string> cands = {vove::path_join(base, name), vove::path_join(base, name + ".exe")};
  for (const char* conf : {"Debug", "Release", "RelWithDebInfo", "MinSizeRel"}) {
    std::string f = vove::path_join(base, conf);
    cands.push_back(vove::path_join(f, name + ".exe"));
    cands.push_back(vove::path_join(f, name));
  }
  for (const std::string& c : cands)
    if (is_reg_p(c)) return Val(c);
  return Val();
}

// Tells two cases apart: null when the folder is missing or cannot be read, and 0 when it is there
// without .cpp files.
Val count_cpp(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(vove::fspath(folder), ec);
  if (ec) return Val();
  long long n = 0;
  // The error_code form of increment does not throw. After an error the iterator equals the end
  // iterator, so the loop just stops; the test after the loop is what keeps a partial count from
  // being returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Val();
    std::string name = console_common::u8(it->path().filename());
    // The suffix is compared with its case, so X.CPP is not counted.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".cpp") == 0) ++n;
  }
  if (ec) return Val();
  return Val(n);
}

namespace {
bool runnable(const std::string& p) {
  struct stat st{};
  // Folders are excluded because execute permission on a folder means it may be entered, and
  // access() would accept it.
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

// Finds a program the way a shell does: a name with a slash is tested as it stands, other names
// are tried in each PATH entry from left to right, and the first runnable one wins.
std::optional<std::string> which(const std::string& name) {
  if (!name.empty() && name.find('/') != std::string::npos)
    return runnable(name) ? std::optional<std::string>(name) : std::nullopt;
  const char* env = std::getenv("PATH");
  // An unset PATH falls back to the usual system folders, while one that is set but empty finds
  // nothing.
  std::string path = env ? env : "/bin:/usr/bin";
  if (path.empty()) return std::nullopt;
  std::set<std::string> tried;
  for (const std::string& entry : vove::split(path, ":")) {
    // Skips an entry that was already tried, since PATH often repeats folders.
    if (!tried.insert(entry).second) continue;
    std::string cand = vove::path_join(entry, name);
    if (runnable(cand)) return cand;
  }
  return std::nullopt;
}

// ---- the workspace

std::string host_name() {
  struct utsname u{};
  // The trailing space keeps the form of the normal result, which is system name, space, machine.
  if (::uname(&u) != 0) return "unknown ";
  std::string sys = u.sysname;
  return (sys.empty() ? std::string("unknown") : sys) + " " + u.machine;
}

// Folders that hold build results, dependencies or generated code. Descending into them would cost
// time and could bring up copies instead of the user's files. Names are matched exactly, including
// case.
bool skip_dir(const std::string& name) {
  static const std::set<std::string> skip = {"runner", "node_modules", ".git",  "out",
                                             "build",  "build64",      "outvita", "__pycache__"};
  return skip.count(name) > 0;
}

// Returns the full paths of the folders one level down, in sorted order. detect() takes the first
// match in several places, so this order decides which folder wins.
std::vector<std::string> shallow_dirs(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& name : sorted_names(folder)) {
    if (name.empty() || name[0] == '.' || skip_dir(name)) continue;
    std::string p = vove::path_join(folder, name);
    if (is_dir_p(p)) out.push_back(p);
  }
  return out;
}

// Disc files may have been copied with either case, so "system.cnf" is found when SYSTEM.CNF is
// asked for. The returned path has the spelling on disk, which a case-sensitive file system needs.
std::optional<std::string> find_ci(const std::string& folder, const std::string& name) {
  std::vector<std::string> names;
  try {
    names = console_common::listdir(folder);
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
  const std::string want = vove::lower(name);
  for (const std::string& n : names)
    if (vove::lower(n) == want) return vove::path_join(folder, n);
  return std::nullopt;
}

// Only the name is lowered, so the suffix must be passed in lower case: ".ISO" would not match.
bool ends_with_ci(const std::string& name, const std::string& suffix) {
  std::string l = vove::lower(name);
  return l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::string> region_of(const std::string& prefix) { return console_common::serial_region(prefix); }

std::optional<Cnf> parse_cnf(const std::string& path) {
  std::string bytes;
  try {
    bytes = vove::read_file_head(path, 65536);
  } catch (const vove::PyErr&) {
    return std::nullopt;
  }
  std::string boot;
  // Latin-1 gives a character to each byte, so stray bytes in the file cannot make the decoding
  // fail.
  for (const std::string& line : vove::splitlines(console_common::latin1(bytes))) {
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key is compared whole, so the BOOT line of a PS1 disc does not count. If BOOT2 occurs
    // twice, the later line wins.
    if (vove::upper(vove::strip(line.substr(0, eq))) == "BOOT2") boot = vove::strip(line.substr(eq + 1));
  }
  if (boot.empty()) return std::nullopt;
  Cnf c;
  c.boot = boot;
  std::vector<std::string> pieces = vove::re::compile(R"([\\/:])").split(boot);
  // The last piece after a slash, backslash or colon is the file name. The ";1" behind it is the
  // ISO 9660 version number, which files copied to disk usually lack.
  c.elf = vove::re::compile(R"(;\d+$)").sub("", pieces.back());
  vove::re::Match m = vove::re::compile(R"(^([A-Za-z]{4})_(\d{3})\.(\d{2})$)").match_at(vove::to_u32(c.elf), 0);
  if (m.matched) {
    c.serial = vove::upper(m.group(1)) + "-" + m.group(2) + m.group(3);
    c.region = region_of(vove::cpslice(*c.serial, 0, 4));
  }
  return c;
}

// Picks two path settings out of a recompiler configuration line by line, without a full TOML
// parser. It sees values in double quotes on a single line and takes no notice of the table they
// stand in.
std::vector<std::pair<std::string, std::string>> read_toml_paths(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto text = read_text(path);
  if (!text) return out;
  const auto& re = vove::re::compile(R"re(^\s*(output|ghidra_output)\s*=\s*"((?:[^"\\]|\\.)*)")re");
  const auto& unescape = vove::re::compile(R"(\\(.))");
  for (const std::string& line : vove::split(*text, "\n")) {
    vove::re::Match m = re.match_at(vove::to_u32(line), 0);
    if (!m.matched) continue;
    bool have = false;
    // The first setting of a key is kept and later ones are ignored, in contrast to
    // read_cmake_cache.
    for (const auto& [k, v] : out)
      if (k == m.group(1)) have = true;
    // Drops the backslash of an escape and keeps the character after it, so a path written as
    // "C:\\out" becomes C:\out.
    if (!have) out.emplace_back(m.group(1), unescape.sub("\\1", m.group(2)));
  }
  return out;
}

// Collects what the workspace holds into one dictionary. The steps build on each other: the
// configurations found in the file scan supply the output paths, and the checkout must be known
// before its build folders are searched. What is missing stays null or an empty list instead of
// raising an error.
Val detect(const std::string& workspace, const std::string& ps2recomp) {
  const std::string ws = console_common::abspath(workspace.empty() ? console_common::abspath(".") : workspace);
  const std::string cdir = vove::path_join(ws, "console");
  // The keys are created up front with empty values, so readers of the record can rely on them
  // being there whatever was found.
  Val rec = console_common::dict_of({
      {"workspace", Val(ws)},
      {"console_dir", Val(cdir)},
      {"state_exists", Val(is_reg_p(vove::path_join(cdir, "STATE.md")))},
      {"host", Val(host_name())},
      {"disc_dir", Val()},
      {"elf_name", Val()},
      {"elf_path", Val()},
      {"serial", Val()},
      {"region", Val()},
      {"disc_images", Val::list()},
      {"tomls", Val::list()},
      {"ghidra_csvs", Val::list()},
      {"ps2recomp", Val()},
      {"build_dirs", Val::list()},
      {"build_dir", Val()},
      {"generator", Val()},
      {"compiler", Val()},
      {"build_type", Val()},
      {"runner_exe", Val()},
      {"ps2_recomp", Val()},
      {"ps2_analyzer", Val()},
      {"runner_cpp_count", Val()},
      {"tools", Val::dict()},
      {"notes", Val::list()},
  });
  // A reference into rec, so what is set through r ends up in the returned value.
  vove::Dict& r = *rec.d;
  auto note = [&](const std::string& t) { r.get("notes")->l->push_back(Val(t)); };

  // Disc folder.
  std::vector<std::string> cands = {vove::path_join(cdir, "disc"), ws, cdir};
  // The order is the priority: console/disc, the workspace, console, then the subfolders of the
  // workspace and of console. The first folder with a usable SYSTEM.CNF ends the search.
  for (const std::string& p : shallow_dirs(ws)) cands.push_back(p);
  for (const std::string& p : shallow_dirs(cdir)) cands.push_back(p);
  std::set<std::string> handled;
  for (const std::string& cand : cands) {
    // console itself and console/disc come up again as subfolders, and this keeps them from being
    // examined twice.
    if (handled.count(cand)) continue;
    if (!is_dir_p(cand)) continue;
    handled.insert(cand);
    auto cnf_path = find_ci(cand, "SYSTEM.CNF");
    if (!cnf_path || !is_reg_p(*cnf_path)) continue;
    auto cnf = parse_cnf(*cnf_path);
    // A SYSTEM.CNF without a BOOT2 value does not end the search; the next folder gets its turn.
    if (!cnf) continue;
    r.set("disc_dir", Val(cand));
    r.set("elf_name", Val(cnf->elf));
    r.set("serial", cnf->serial ? Val(*cnf->serial) : Val());
    r.set("region", cnf->region ? Val(*cnf->region) : Val());
    // The boot file may be absent from the folder. Then elf_path stays null while elf_name and the
    // serial are still reported.
    auto elf = find_ci(cand, cnf->elf);
    if (elf && is_reg_p(*elf)) r.set("elf_path", Val(*elf));
    break;
  }

  // File scan.
  static const char* const image_suffixes[] = {".iso", ".bin", ".img", ".mdf", ".nrg", ".chd", ".cso"};
  for (const std::string& root : {ws, cdir}) {
    std::vector<std::string> names;
    try {
      names = console_common::listdir(root);
    } catch (const vove::PyErr&) {
      // An unreadable root is passed over, which is also what happens when console does not exist
      // yet.
      continue;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string p = vove::path_join(root, name);
      if (!is_reg_p(p)) continue;
      bool image = false;
      for (const char* s : image_suffixes) image = image || ends_with_ci(name, s);
      if (image) {
        r.get("disc_images")->l->push_back(Val(p));
      } else if (root == cdir && ends_with_ci(name, ".toml")) {
        r.get("tomls")->l->push_back(Val(p));
      } else if (root == cdir && ends_with_ci(name, ".csv")) {
        // CSV files can hold anything, so the header decides. Blanks are removed and case is
        // ignored: "Name, Start, End, Size" is accepted, while a file with one more column is not.
        auto head = first_line(p);
        if (head && vove::lower(vove::strip(vove::replace_all(*head, " ", ""))) == "name,start,end,size")
          r.get("ghidra_csvs")->l->push_back(Val(p));
      }
    }
  }

  r.set("recomp_output", Val());
  if (!r.get("tomls")->l->empty()) {
    // Only the first configuration by name is read when there are several, because the names were
    // sorted before the scan.
    for (const auto& [k, v] : read_toml_paths(r.get("tomls")->l->front().s)) {
      if (k == "output") r.set("recomp_output", Val(v));
      // A map found in console takes precedence. The path from the configuration is used as
      // written, without a test that the file is there.
      if (k == "ghidra_output" && r.get("ghidra_csvs")->l->empty() && !v.empty())
        r.get("ghidra_csvs")->l->push_back(Val(v));
    }
  }

  // Checkout.
  static const char* const checkout_names[] = {"PS2Recomp", "ps2recomp", "PS2RECOMP"};
  std::vector<std::string> repos;
  // A path given by the caller is the sole candidate. If it is not a checkout, the result stays
  // null and a note says so, rather than a different checkout being picked silently.
  if (!ps2recomp.empty()) {
    repos.push_back(ps2recomp);
  } else {
    size_t k = ws.find_last_of("/\\");
    // The parent is needed because the checkout often lies beside the workspace. For
    // /home/games/foo it is /home/games, and for a folder directly under the root it is "/".
    std::string parent = k == std::string::npos ? "" : (k == 0 ? ws.substr(0, 1) : ws.substr(0, k));
    for (const char* n : checkout_names) repos.push_back(vove::path_join(ws, n));
    for (const char* n : checkout_names) repos.push_back(vove::path_join(parent, n));
    // Comes last, for a workspace that is itself the checkout.
    repos.push_back(ws);
  }
  for (const std::string& c : repos)
    if (!c.empty() && is_ps2recomp(c)) {
      r.set("ps2recomp", Val(console_common::abspath(c)));
      break;
    }
  if (!ps2recomp.empty() && r.get("ps2recomp")->is_none())
    note(ps2recomp + " is not a PS2Recomp checkout (no ps2xRuntime/CMakeLists.txt)");

  // Build.
  if (r.get("ps2recomp")->is_str()) {
    const std::string repo = r.get("ps2recomp")->s;
    std::vector<std::string> dirs;
    // The order matters, since the first folder with a CMakeCache.txt becomes build_dir. out/build
    // is also searched one level deeper, where a setup with several configurations keeps a folder
    // for each.
    for (const char* bn : {"out/build", "build", "build64", "out", "outvita"}) {
      std::string folder = repo;
      for (const std::string& piece : vove::split(bn, "/")) folder = vove::path_join(folder, piece);
      if (is_reg_p(vove::path_join(folder, "CMakeCache.txt"))) dirs.push_back(folder);
      if (std::string(bn) == "out/build" && is_dir_p(folder))
        for (const std::string& sub : shallow_dirs(folder))
          if (is_reg_p(vove::path_join(sub, "CMakeCache.txt"))) dirs.push_back(sub);
    }
    r.set("build_dirs", console_common::str_list(dirs));
    if (dirs.empty()) {
      note("no configured build dir yet (no CMakeCache.txt): Phase 0 configures one");
    } else {
      const std::string bd = dirs.front();
      auto cache = read_cmake_cache(vove::path_join(bd, "CMakeCache.txt"));
      // Tests with count first, because operator[] would insert an empty entry for a missing key.
      auto cv = [&](const char* k) { return cache.count(k) ? Val(cache[k]) : Val(); };
      r.set("build_dir", Val(bd));
      r.set("generator", cv("CMAKE_GENERATOR"));
      r.set("compiler", cv("CMAKE_CXX_COMPILER"));
      // Multi-configuration generators leave CMAKE_BUILD_TYPE empty or unset, so an empty value
      // counts as missing. The list of configurations is shown instead, for example "multi-config
      // (Debug;Release)".
      if (cache.count("CMAKE_BUILD_TYPE") && !cache["CMAKE_BUILD_TYPE"].empty())
        r.set("build_type", Val(cache["CMAKE_BUILD_TYPE"]));
      else if (cache.count("CMAKE_CONFIGURATION_TYPES") && !cache["CMAKE_CONFIGURATION_TYPES"].empty())
        r.set("build_type", Val("multi-config (" + cache["CMAKE_CONFIGURATION_TYPES"] + ")"));
      else
        r.set("build_type", Val());
      r.set("runner_exe", find_binary(bd, "ps2xRuntime", "ps2EntryRunner"));
      r.set("ps2_recomp", find_binary(bd, "ps2xRecomp", "ps2_recomp"));
      r.set("ps2_analyzer", find_binary(bd, "ps2xAnalyzer", "ps2_analyzer"));
      // The first folder is used anyway; the note leaves the choice to the user.
      if (dirs.size() > 1)
        note("more than one build dir: " + vove::join(dirs, ", ") + ". Ask which one is real, never delete one.");
    }
    // Outside the branch for build folders, because the generated sources lie in the checkout and
    // can be there before a build is configured.
    r.set("runner_cpp_count",
          count_cpp(vove::path_join(vove::path_join(vove::path_join(repo, "ps2xRuntime"), "src"), "runner")));
  }

  // Tools.
  for (const char* t : {"cmake", "ninja", "git", "c++", "clang++", "g++", "clang-cl", "cl", "pkg-config", "xcrun"}) {
    auto p = which(t);
    // A tool that is not on PATH keeps its key with a null value, so absent can be told from not
    // looked for.
    r.get("tools")->d->set(t, p ? Val(*p) : Val());
  }
  return rec;
}

}  // namespace vevazizov::console_state
