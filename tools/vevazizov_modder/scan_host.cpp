// Host facts (OS, version, CPU, WSL, Rosetta) and the folders where a
// game's saves most likely are. Reads only; starts a few small programs.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/scan.h"

namespace vevazizov::modder::scan {

namespace {

// Called only in the macOS branch of host_info, hence maybe_unused. The exit code is not looked
// at, so callers must judge the text itself.
[[maybe_unused]] std::string run_text(const std::vector<std::string>& argv, const std::string& cwd, int timeout) {
  auto r = master_mk::run_proc(argv, cwd, nullptr, timeout);
  return vove::strip(vove::decode_utf8_replace(r.out));
}

// The distribution's name on Linux, else the kernel release.
std::string linux_version(const std::string& release) {
  // Only the first 64 KiB are read. Quotes are removed when the same mark stands at both ends, so
  // PRETTY_NAME="Debian GNU/Linux 12" gives Debian GNU/Linux 12; an empty name falls back to the
  // release.
  const std::string os = head_bytes("/etc/os-release", 65536);
  for (const std::string& line : vove::splitlines(os)) {
    if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
    std::string v = line.substr(12);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  return release;
}

// Follows links; a path that cannot be examined counts as no folder.
bool is_folder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Combines uname, the platform's version source and the QV_FAKE_HOST override into one record. The
// table folds the spellings of a CPU into x64, x86 or arm64; a machine it does not know is passed
// on in lower case.
vove::Val host_info() {
  static const std::map<std::string, std::string> A = {{"x86_64", "x64"}, {"amd64", "x64"}, {"x86", "x86"},
                                                       {"i386", "x86"},   {"i686", "x86"},  {"arm64", "arm64"},
                                                       {"aarch64", "arm64"}};
  // Zeroed first, so that a failed uname leaves empty strings rather than garbage.
  struct utsname u{};
  ::uname(&u);
  const std::string machine = vove::lower(u.machine);
  std::string os, version;
  bool translated = false;
#if defined(__APPLE__)
  os = "macos";
  version = run_text({"sw_vers", "-productVersion"}, "", 5);
  // Under Rosetta an arm64 Mac reports x86_64 to the process; the sysctl prints 1 in that case. An
  // Intel Mac gives some other output, so translated stays false.
  if (machine == "x86_64") translated = run_text({"sysctl", "-n", "sysctl.proc_translated"}, "", 5) == "1";
#else
  os = "linux";
  version = linux_version(u.release);
#endif
  auto it = A.find(machine);
  std::string arch = it == A.end() ? machine : it->second;
  // Reports the real processor, not the one Rosetta presents.
  if (translated) arch = "arm64";
  const char* fake = std::getenv("QV_FAKE_HOST");
  if (fake && *fake) {
    std::vector<std::string> f = vove::split(fake, ",", -1);
    // Takes "os,version,arch", for example "linux,test,arm64". Fewer than three parts are ignored
    // as a whole, and wsl and translated keep their real values.
    if (f.size() >= 3) os = f[0], version = f[1], arch = f[2];
  }
  return vove::obj({{"os", os},
                    {"os_version", version.empty() ? std::string("unknown") : version},
                    {"arch", arch},
                    {"wsl", is_wsl()},
                    {"translated", translated}});
}

// Asks PowerShell once per process for the user's Windows folders and keeps the answer. Outside
// WSL the map is empty. A folder that could not be found has no key, so callers must look keys up
// rather than assume all four.
const std::map<std::string, std::string>& win_folders() {
  static std::map<std::string, std::string> m;
  static bool computed = false;
  if (computed) return m;
  // Set before the work, so a failed PowerShell start is remembered as well and not paid for again
  // on each call.
  computed = true;
  if (!is_wsl()) return m;
  // Windows paths cannot contain "|", which makes it a sure separator. The order of the four
  // folders must match keys below.
  const std::string cmd = std::string(PS_UTF8) +
                          "$f=[Environment]; @($f::GetFolderPath('UserProfile'),$f::GetFolderPath('MyDocuments'),"
                          "$f::GetFolderPath('ApplicationData'),$f::GetFolderPath('LocalApplicationData')) -join '|'";
  auto r = master_mk::run_proc({ps_exe(), "-NoProfile", "-Command", cmd}, "/mnt/c", nullptr, 30);
  std::vector<std::string> parts;
  if (r.code == 0) parts = vove::split(vove::strip(vove::decode_utf8_replace(r.out)), "|", -1);
  // Pads short or failed output to four entries, so the loop can index all of them; the padding is
  // empty and adds no key.
  parts.resize(std::max<std::size_t>(parts.size(), 4));
  const char* keys[4] = {"profile", "documents", "appdata", "localappdata"};
  for (int i = 0; i < 4; ++i)
    if (!parts[i].empty()) m[keys[i]] = to_posix(parts[i]);
  return m;
}

// Keys must be in lower case and keep their punctuation, because save_hints looks up the lowered
// name before any cleaning. Placeholders must be keys of win_folders. An empty list is a valid row
// that adds no hint.
const std::map<std::string, std::vector<std::string>>& KNOWN_SAVES() {
  static const std::map<std::string, std::vector<std::string>> m = {
      {"call of duty: world at war", {"{localappdata}/Activision/CoDWaW/players"}},
      {"age of empires ii: definitive edition", {"{profile}/Games/Age of Empires 2 DE"}},
      {"terraria", {"{documents}/My Games/Terraria"}},
      {"tmodloader", {"{documents}/My Games/Terraria/tModLoader"}},
      {"stardew valley", {"{appdata}/StardewValley"}},
      {"the elder scrolls v: skyrim special edition", {"{documents}/My Games/Skyrim Special Edition"}},
      {"elden ring", {"{appdata}/EldenRing"}},
      {"grand theft auto v", {"{documents}/Rockstar Games/GTA V"}},
      {"grand theft auto v legacy", {"{documents}/Rockstar Games/GTA V"}},
      {"cyberpunk 2077", {"{profile}/Saved Games/CD Projekt Red/Cyberpunk 2077"}},
      {"counter-strike 2", {}},
  };
  return m;
}

// Placeholders with no entry in folders stay in the text, which is why save_hints checks them all
// before calling this.
std::string fmt_tpl(std::string tpl, const std::map<std::string, std::string>& folders) {
  for (const auto& [k, v] : folders) tpl = vove::replace_all(tpl, "{" + k + "}", v);
  return tpl;
}

// Builds guesses from the name, the product and the project, joins them to the usual save
// locations and returns those that exist. Guesses are added from most to least specific, and the
// result keeps that order.
std::vector<vove::Val> save_hints(const std::string& name, const vove::Val& info) {
  const auto& wf = win_folders();
  auto folder = [&](const char* k) {
    auto it = wf.find(k);
    return it == wf.end() ? std::string() : it->second;
  };
  const std::string profile = folder("profile"), documents = folder("documents"), appdata = folder("appdata"),
                    localappdata = folder("localappdata");
  std::vector<std::string> cands;
  // Drops empty and repeated spellings, so the cleaning steps below may yield the same text
  // without doubling the guesses.
  auto cand = [&](const std::string& c) {
    if (!c.empty() && std::find(cands.begin(), cands.end(), c) == cands.end()) cands.push_back(c);
  };
  cand(name);
  // Removes colons, which Windows does not allow in folder names, and the registered and trademark
  // signs, given here as UTF-8 bytes.
  const std::string cleaned = vove::re::compile("[:\xC2\xAE\xE2\x84\xA2]", 0).sub("", name, 0);
  cand(cleaned);
  auto dash = cleaned.find(" - ");
  // Cuts a subtitle: "Foo - Bar" also gives "Foo".
  cand(dash == std::string::npos ? cleaned : cleaned.substr(0, dash));
  // Takes one edition word off the end, so "foo legacy" also gives "foo".
  cand(vove::re::compile("\\s*(definitive edition|legacy|enhanced|remastered)$", 2).sub("", cleaned, 0));
  vove::Val product = vove::get(info, "product"), project = vove::get(info, "project");
  if (product.is_str()) cand(product.s);
  if (project.is_str()) cand(project.s);

  using vove::path_join;
  std::vector<std::string> hints;
  const auto& ks = KNOWN_SAVES();
  auto row = ks.find(vove::lower(name));
  if (row != ks.end()) {
    for (const std::string& t : row->second) {
      bool ok = true;
      // A template is used only if each folder it names is known; a half-filled one would be a
      // useless path.
      for (const std::string& key : vove::re::compile("\\{(\\w+)\\}", 0).findall(t))
        if (!wf.count(key)) ok = false;
      if (ok) hints.push_back(fmt_tpl(t, wf));
    }
  }
  vove::Val company = vove::get(info, "company");
  // Unity keeps its persistent data in AppData/LocalLow/company/product. LocalLow is not among the
  // folders queried, so it is built from the profile.
  if (vove::truthy(company) && vove::truthy(product) && !profile.empty())
    hints.push_back(path_join(path_join(path_join(profile, "AppData/LocalLow"), vove::pystr(company)), vove::pystr(product)));
  for (const std::string& n : cands) {
    std::vector<std::string> docs;
    if (!documents.empty()) docs.push_back(documents);
    // Documents may be redirected away from the profile, and some games still write to the old
    // place, so both are tried when they differ.
    if (!profile.empty() && path_join(profile, "Documents") != documents) docs.push_back(path_join(profile, "Documents"));
    for (const std::string& d : docs) {
      hints.push_back(path_join(path_join(d, "My Games"), n));
      hints.push_back(path_join(d, n));
    }
    if (!profile.empty()) {
      hints.push_back(path_join(path_join(profile, "Saved Games"), n));
      hints.push_back(path_join(path_join(profile, "Games"), n));
    }
    if (!appdata.empty()) hints.push_back(path_join(appdata, n));
    if (!localappdata.empty()) {
      hints.push_back(path_join(localappdata, n));
      // Unreal games commonly save under the project's Saved folder here.
      hints.push_back(path_join(path_join(localappdata, n), "Saved"));
    }
  }
  const std::string home = home_dir();
  for (const std::string& n : cands) hints.push_back(path_join(path_join(home, "Library/Application Support"), n));
  // Under WSL the game is taken to be a Windows one, so the Linux data folders are left out.
  if (!is_wsl()) {
    for (const std::string& n : cands) hints.push_back(path_join(path_join(home, ".local/share"), n));
    for (const std::string& n : cands) hints.push_back(path_join(path_join(home, ".config"), n));
  }
  std::vector<vove::Val> out;
  std::vector<std::string> kept;
  // Existence is tested only here, so the steps above can guess freely. The first of several equal
  // paths is kept, which preserves the ranking.
  for (const std::string& h : hints)
    if (is_folder(h) && std::find(kept.begin(), kept.end(), h) == kept.end()) {
      kept.push_back(h);
      out.push_back(vove::Val(h));
    }
  return out;
}

}  // namespace vevazizov::modder::scan
