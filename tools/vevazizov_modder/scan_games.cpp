// Installed games of Steam, the Epic launcher and the Xbox app, and the
// resolution of a scan target (folder, name or store id) to one game record.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/scan.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::scan {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; a missing path or a
// failed call gives false.
bool is_folder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unset and empty variables both come back as "", so callers need one emptiness test for "not
// configured".
std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v && *v ? v : "";
}

// Store files are small; anything past this is not one.
std::string read_store_file(const std::string& p) { return vove::decode_utf8_replace(head_bytes(p, 16 << 20)); }

// A Steam manifest names its install folder under steamapps/common: one
// plain folder name, never a path that leads elsewhere.
bool plain_component(const std::string& s) {
  // An empty name or "." would stand for the common folder itself and ".." for steamapps. A NUL
  // would cut the path short once it reaches stat as a C string.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

// Runs reg.exe through WSL interop and picks the data column of a REG_SZ row out of its text. A
// failed run, a missing value or another value type gives "". The value name goes into the pattern
// as it is, so it must hold no regex metacharacters.
std::string reg_query(const std::string& key, const std::string& value) {
  auto r = master_mk::run_proc({"reg.exe", "query", key, "/v", value}, "/mnt/c", nullptr, 15);
  if (r.code != 0) return "";
  const std::string text = vove::decode_utf8_replace(r.out);
  vove::re::Match m = vove::re::compile(value + "\\s+REG_SZ\\s+(.+)", 0).search(vove::to_u32(text));
  if (!m.matched) return "";
  // The group runs to the end of the line, so strip takes off the carriage return that Windows
  // programs print.
  return vove::strip(m.group(1));
}

// QV_STEAM_ROOT wins over the registry on every host; the registry is asked only under WSL, and
// its Windows path is converted before use.
std::string steam_registry_root() {
  const std::string e = env("QV_STEAM_ROOT");
  if (!e.empty()) return e;
  if (is_wsl()) {
    std::string v = reg_query("HKCU\\Software\\Valve\\Steam", "SteamPath");
    return v.empty() ? "" : to_posix(v);
  }
  return "";
}

// Gives one spelling per folder, with links followed, so that paths can be compared as strings.
// weakly_canonical accepts a tail that does not exist; on an error the input comes back unchanged.
std::string resolve(const std::string& path) {
  std::error_code ec;
  fs::path a = fs::absolute(vove::fspath(path), ec);
  if (ec) return path;
  fs::path c = fs::weakly_canonical(a, ec);
  if (ec) return path;
  std::string s = c.string();
  // Trailing separators would make equal folders compare unequal: "/games/x/" becomes "/games/x".
  // The size test keeps "/" itself, and the check inside keeps a drive root such as "C:/", which
  // means something else without its slash.
  while (s.size() >= 2 && (s.back() == '/' || s.back() == '\\')) {
    if (s.size() == 3 && s[1] == ':') break;
    s.pop_back();
  }
  return s;
}

// Collects candidate roots, then keeps those that hold a steamapps folder, each once. The order is
// kept, so the configured or registry root comes before the usual places.
std::vector<std::string> steam_roots() {
  std::vector<std::string> cands;
  const std::string reg = steam_registry_root();
  if (!reg.empty()) cands.push_back(reg);
  // An explicit root replaces the usual places instead of adding to them, so a scan can be
  // confined to one Steam tree.
  if (env("QV_STEAM_ROOT").empty()) {
    if (is_wsl()) {
      cands.push_back("/mnt/c/Program Files (x86)/Steam");
      cands.push_back("/mnt/c/Program Files/Steam");
    }
    for (const char* s : {"Library/Application Support/Steam", ".steam/steam", ".local/share/Steam",
                          ".var/app/com.valvesoftware.Steam/.local/share/Steam"})
      cands.push_back(vove::path_join(home_dir(), s));
  }
  std::vector<std::string> out;
  for (const std::string& c : cands) {
    std::string r = resolve(c);
    // Candidates are often links to one another, so duplicates are looked for after resolve, not
    // before.
    if (is_folder(vove::path_join(r, "steamapps")) && std::find(out.begin(), out.end(), r) == out.end())
      out.push_back(r);
  }
  return out;
}

// Matches names in one folder without descending. A folder that cannot be opened gives an empty
// list, the same as no match.
std::vector<std::string> glob_dir(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (fnmatch_at(n, 0, pattern, 0)) out.push_back(vove::path_join(dir, n));
  }
  ::closedir(d);
  // readdir promises no order; sorting makes repeated scans list games alike.
  std::sort(out.begin(), out.end());
  return out;
}

// Parses Valve's quoted key and value text in one pass. A quoted string is a key when none is
// pending, otherwise the value for it; a brace opens a nested dict under the pending key.
// Characters outside quotes other than braces are skipped, and nothing is reported as an error.
vove::Val vdf(const std::string& text) {
  vove::Val root = vove::Val::dict();
  vove::Val cur = root;
  std::vector<vove::Val> stack;
  std::string key;
  bool pending = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      std::string s;
      ++i;
      while (i < n && text[i] != '"') {
        // An escape is copied as a pair, so an escaped quote does not end the string.
        if (text[i] == '\\' && i + 1 < n) {
          s += text[i];
          s += text[i + 1];
          i += 2;
          continue;
        }
        s += text[i++];
      }
      if (!pending) {
        key = s;
        pending = true;
      } else {
        // Only doubled backslashes are folded, and only in values: D:\\Games in the file becomes
        // D:\Games. Other escapes keep their backslash.
        cur.d->set(key, vove::Val(vove::replace_all(s, "\\\\", "\\")));
        pending = false;
      }
    } else if (c == '{') {
      vove::Val t = vove::Val::dict();
      // The new dict is stored in its parent while empty and filled through cur afterwards, which
      // relies on copies of a Val sharing one dict. A brace with no key before it is filed under
      // "None".
      cur.d->set(pending ? key : "None", t);
      stack.push_back(cur);
      cur = t;
      pending = false;
    } else if (c == '}') {
      // A surplus closing brace is ignored, since there is no parent to return to.
      if (!stack.empty()) {
        cur = stack.back();
        stack.pop_back();
      }
    }
  }
  return cur;
}

// The record shape shared by all stores. appid and name are passed as Val because a store may have
// none, and null then says so.
vove::Val game(const std::string& store, const vove::Val& appid, const vove::Val& name, const std::string& path) {
  return vove::obj({{"store", store}, {"appid", appid}, {"name", name}, {"path", path}});
}

// Works in two passes: first gather library folders from each root and its libraryfolders.vdf,
// then read the app manifests in each library. A game is listed only if its install folder exists.
std::vector<vove::Val> steam_games() {
  std::vector<std::string> libs;
  for (const std::string& root : steam_roots()) {
    libs.push_back(root);
    const std::string lf = vove::path_join(vove::path_join(root, "steamapps"), "libraryfolders.vdf");
    if (!is_file(lf)) continue;
    vove::Val t = vove::get(vdf(read_store_file(lf)), "libraryfolders");
    if (!t.is_dict()) continue;
    for (auto& [k, v] : t.d->items) {
      // Entries that are not blocks carry no "path" to read and are passed over.
      if (!v.is_dict()) continue;
      vove::Val p = vove::get(v, "path");
      if (p.is_str() && !p.s.empty()) libs.push_back(to_posix(p.s));
    }
  }
  std::vector<vove::Val> out;
  std::set<std::string> seen;
  for (const std::string& L : libs) {
    const std::string sa = vove::path_join(L, "steamapps");
    if (!is_folder(sa)) continue;
    const std::string rs = resolve(sa);
    // A root is usually listed in its own libraryfolders.vdf as well, so libraries are told apart
    // by their resolved steamapps path; otherwise its games would appear twice.
    if (seen.count(rs)) continue;
    seen.insert(rs);
    for (const std::string& mf : glob_dir(sa, "appmanifest_*.acf")) {
      // The empty dict as default lets a damaged manifest fall through: installdir is then "" and
      // the check below skips it.
      vove::Val st = vove::get(vdf(read_store_file(mf)), "AppState", vove::Val::dict());
      vove::Val idir = vove::get(st, "installdir");
      const std::string installdir = idir.is_str() ? idir.s : "";
      // A store file cannot point the scanner outside the library.
      if (!plain_component(installdir)) continue;
      const std::string install = vove::path_join(vove::path_join(sa, "common"), installdir);
      if (!is_folder(install)) continue;
      vove::Val aid = vove::get(st, "appid");
      const std::string appid = aid.is_str() ? aid.s : "";
      vove::Val rec = game("steam", aid, vove::get(st, "name"), install);
      const bool digits = std::all_of(appid.begin(), appid.end(), [](char c) { return c >= '0' && c <= '9'; });
      const std::string ws = vove::path_join(vove::path_join(vove::path_join(sa, "workshop"), "content"), appid);
      // The id becomes part of a path, so an id with anything but digits in it gets a null
      // workshop, as does a game with no workshop folder on disk.
      rec.d->set("workshop", digits && is_folder(ws) ? vove::Val(ws) : vove::Val());
      out.push_back(rec);
    }
  }
  return out;
}

// The manifests sit under ProgramData, reached through the C: mount under WSL. QV_EPIC_ROOT
// replaces that root and also enables the search on other hosts.
std::vector<vove::Val> epic_games() {
  std::string root = is_wsl() ? "/mnt/c/ProgramData" : "";
  if (!env("QV_EPIC_ROOT").empty()) root = env("QV_EPIC_ROOT");
  std::vector<vove::Val> out;
  if (root.empty()) return out;
  for (const std::string& f : glob_dir(vove::path_join(root, "Epic/EpicGamesLauncher/Data/Manifests"), "*.item")) {
    vove::Val j;
    try {
      j = vove::loads(read_store_file(f));
    } catch (const std::exception&) {
      // One unreadable manifest must not hide the remaining games.
      continue;
    }
    vove::Val l = vove::get(j, "InstallLocation");
    std::string loc = to_posix(l.is_str() ? l.s : "");
    // Manifests can outlive the game, so an entry whose folder is gone is dropped.
    if (loc.empty() || !is_folder(loc)) continue;
    out.push_back(game("epic", vove::get(j, "AppName"), vove::get(j, "DisplayName"), loc));
  }
  return out;
}

// Has no manifest to read: each folder under XboxGames on drives c to f counts as a game, its
// folder name serves as the name, and appid stays null.
std::vector<vove::Val> xbox_games() {
  std::vector<vove::Val> out;
  if (!is_wsl()) return out;
  for (const char* letter : {"c", "d", "e", "f"}) {
    const std::string gf = std::string("/mnt/") + letter + "/XboxGames";
    if (!is_folder(gf)) continue;
    std::vector<std::string> gs;
    DIR* d = ::opendir(gf.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (is_folder(vove::path_join(gf, n))) gs.push_back(vove::path_join(gf, n));
    }
    ::closedir(d);
    std::sort(gs.begin(), gs.end());
    for (const std::string& G : gs) {
      const std::string content = vove::path_join(G, "Content");
      // The game's files normally sit in Content, so that is the path when present; the name still
      // comes from the outer folder.
      out.push_back(game("xbox", vove::Val(), vove::Val(name_of_path(G)), is_folder(content) ? content : G));
    }
  }
  return out;
}

// The order Steam, Epic, Xbox matters: resolve_game takes the first path match and breaks ties
// between names by it.
std::vector<vove::Val> all_games() {
  std::vector<vove::Val> out = steam_games();
  for (auto& g : epic_games()) out.push_back(g);
  for (auto& g : xbox_games()) out.push_back(g);
  return out;
}

// Reduces a name to ASCII letters and digits so that punctuation and spacing do not matter:
// "Half-Life 2" and "half life 2" both give "halflife2". Other characters are dropped, so a name
// without any of these gives "".
std::string alnum_lower(const std::string& s) {
  std::string out;
  for (char c : vove::lower(s))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Tries the target as a folder first, then as an exact name or store id, then as part of a name.
// An existing folder is accepted even if no store knows it.
vove::Val resolve_game(const std::string& target) {
  const std::string p = expanduser(to_posix(target));
  if (is_folder(p)) {
    const std::string rp = resolve(p);
    for (const vove::Val& g : all_games()) {
      vove::Val gp = vove::get(g, "path");
      if (resolve(gp.is_str() ? gp.s : "") == rp) return g;
    }
    std::string name = fs::path(vove::fspath(p)).filename().string();
    // filename() is empty for a path ending in a slash; the resolved path has none, so it supplies
    // the name.
    if (name.empty()) name = fs::path(vove::fspath(rp)).filename().string();
    vove::Val rec = game("", vove::Val(), vove::Val(name), p);
    // game() takes the store as a string, so null, meaning no store, is put in afterwards.
    rec.d->set("store", vove::Val());
    return rec;
  }
  const std::string key = alnum_lower(target);
  const std::vector<vove::Val> games = all_games();
  std::vector<vove::Val> hits;
  for (const vove::Val& g : games) {
    vove::Val n = vove::get(g, "name"), a = vove::get(g, "appid");
    // Names are compared in reduced form, but an id must equal the target exactly as typed.
    if (alnum_lower(n.is_str() ? n.s : "") == key || (a.is_str() && a.s == target)) hits.push_back(g);
  }
  // Runs only when nothing matched exactly. The empty key is shut out because find("") succeeds in
  // every string and would match each game.
  if (hits.empty() && !key.empty()) {
    for (const vove::Val& g : games) {
      vove::Val n = vove::get(g, "name"), gp = vove::get(g, "path");
      const std::string hay =
          alnum_lower(n.is_str() ? n.s : "") + vove::lower(name_of_path(gp.is_str() ? gp.s : ""));
      if (hay.find(key) != std::string::npos) hits.push_back(g);
    }
  }
  // die must not return, as hits[0] is read below.
  if (hits.empty())
    die("no installed game matches " + vove::str_repr(target) +
        "; pass the install folder instead (`qv scan --list` shows what was found)");
  auto len = [](const vove::Val& g) -> std::size_t {
    vove::Val n = vove::get(g, "name");
    return n.is_str() ? vove::to_u32(n.s).size() : 0;
  };
  // The shortest name is the closest to what was typed: for "port", "Portal" (6) beats "Portal 2"
  // (8). Length is counted in code points, not bytes, and the stable sort leaves ties in store
  // order.
  std::stable_sort(hits.begin(), hits.end(), [&](const vove::Val& a, const vove::Val& b) { return len(a) < len(b); });
  return hits[0];
}

}  // namespace vevazizov::modder::scan
