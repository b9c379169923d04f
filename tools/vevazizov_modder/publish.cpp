// qv publish check: a lint of a mod folder before it is shared: copied game
// files, secrets, env files, decompiled code, large archives, user paths,
// README and credits. Reads only.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/kb.h"
#include "tools/vevazizov_modder/modder.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::publish {

const char* const DOC =
    "Check a mod folder before you share it: no game files, no decompiled code, no secrets, credits present.\n"
    "\n"
    "    qv publish check ./MyMod --game \"C:\\\\Program Files (x86)\\\\Steam\\\\steamapps\\\\common\\\\Terraria\"\n"
    "\n"
    "FAIL  files byte-identical to files in the game install (redistributing game files), leaked API keys\n"
    "      (FAL_KEY, Anthropic, GitHub, AWS...), .env files. This mod's own installed copy (Mods/<Id>/,\n"
    "      BepInEx/plugins/<name>/, named by Info.json, manifest.json or a .csproj) isn't compared; other mods are.\n"
    "WARN  decompiler fingerprints in source (FUN_xxxx / DAT_xxxx / sub_XXXX, \"// Decompiled with\", ILSpy/dnSpy\n"
    "      headers) - reimplement or reference instead of shipping decompiled code; big engine archives\n"
    "      (.pak/.bsa/.ba2/.vpk/.rpf/.utoc...) that may carry original assets; absolute user paths; no README /\n"
    "      credits; fal-generated assets listed in fal_manifest.jsonl without an attribution line\n"
    "It is a lint, not legal advice: when in doubt ship a patch/converter that\n"
    "runs on the user's own install (\"bring your own game files\") instead of the files themselves.\n";

// Built on first use: only the tool that reads it pays for it.
const std::set<std::string>& SKIP_DIRS() {
  // Allocated and never deleted, so the reference stays valid until the process ends, whatever
  // order other static objects are destroyed in.
  static const auto& t = *new std::set<std::string>{".git",          ".venv", "venv", "node_modules", "__pycache__",
                                                    ".pytest_cache", "obj",   ".vs",  ".idea"};
  return t;
}
constexpr auto TEXT_EXT =
    vove::word_set({".cs",  ".c",   ".cpp", ".h",   ".hpp", ".py",   ".lua",  ".js",   ".ts",   ".json", ".toml",
                    ".ini", ".cfg", ".txt", ".md",  ".xml", ".yaml", ".yml",  ".rs",   ".java", ".kt",   ".gd",
                    ".rpy", ".psc", ".sh",  ".ps1", ".bat", ".gml",  ".hlsl", ".glsl", ".env"});
constexpr auto CODE_EXT =
    vove::word_set({".cs", ".c",  ".cpp", ".h",   ".hpp", ".py",   ".lua",  ".js", ".ts", ".rs", ".java",
                    ".kt", ".gd", ".rpy", ".psc", ".gml", ".hlsl", ".glsl", ".as", ".vb", ".il"});
constexpr auto ARCHIVE_EXT = vove::word_set({".pak", ".utoc", ".ucas", ".bsa", ".ba2", ".vpk", ".rpf", ".pck",
                                             ".assets", ".bundle", ".sga", ".big", ".wad", ".bdt", ".archive"});
// Files where keys live without a text suffix of the table: key files,
// credentials and tool settings. Only the secret patterns run on these.
constexpr auto KEY_EXT = vove::word_set({".pem", ".key", ".npmrc", ".netrc", ".properties", ".conf", ".cnf", ".p8"});
// 1 MiB, the limit for files that are read only because they might hold a key. A larger file
// without a suffix is more likely to be data.
constexpr long long kSecretsOnlyMax = 1 << 20;
// Text past this size is not read whole: a multi-gigabyte .json in a mod
// folder would otherwise be held twice in memory.
constexpr long long kTextMax = 256ll << 20;

// Returns the last suffix with its dot, in lower case: "a.tar.GZ" gives ".gz". A name whose only
// dot comes first, such as ".env" or ".npmrc", gives an empty string, and so does one that ends in
// a dot. check relies on this and tests for such names separately.
std::string suffix_lower(const std::string& path) {
  const std::string name = name_of_path(path);
  auto d = name.rfind('.');
  if (d == std::string::npos || d == 0 || d + 1 == name.size()) return "";
  return vove::lower(name.substr(d));
}

std::string text_of(const std::string& path, bool strip_bom) {
  std::string b = slurp(path);
  // A leading byte order mark would otherwise be the first character of the text handed to the
  // JSON parser.
  if (strip_bom && b.compare(0, 3, "\xEF\xBB\xBF") == 0) b = b.substr(3);
  return vove::decode_utf8_replace(b);
}

// Collects, in lower case, the names under which this mod may be installed, from project files and
// manifests at any depth in the list. loader_folder returns lower case too, so the two can be
// compared directly.
std::set<std::string> own_names(const std::string& mod, const std::vector<std::string>& files) {
  std::set<std::string> out;
  for (const std::string& p : files) {
    const std::string name = vove::lower(name_of_path(p));
    const std::string full = vove::path_join(mod, p);
    if (name.size() >= 7 && name.compare(name.size() - 7, 7, ".csproj") == 0) {
      const std::string t = text_of(full, true);
      vove::re::Match m = vove::re::compile("<AssemblyName>\\s*([^<]+?)\\s*</AssemblyName>", 0).search(vove::to_u32(t));
      // An AssemblyName that holds "$(" is an MSBuild property whose value isn't known here, so
      // the project's file name is used instead, as it is when there is no such element.
      std::string n = m.matched && m.group(1).find("$(") == std::string::npos ? m.group(1) : stem_of(p);
      out.insert(vove::lower(n));
    } else if (name == "info.json" || name == "manifest.json") {
      vove::Val j;
      try {
        j = vove::loads(text_of(full, true));
      } catch (const vove::PyErr&) {
        // A manifest that doesn't parse just adds no name. The check goes on, and an installed
        // copy known only by that name is then compared like any game file.
        continue;
      }
      if (!j.is_dict()) continue;
      std::vector<const char*> keys = name == "info.json" ? std::vector<const char*>{"Id", "AssemblyName"}
                                                          : std::vector<const char*>{"name"};
      for (const char* k : keys) {
        vove::Val v = vove::get(j, k);
        if (!v.is_str() || vove::strip(v.s).empty()) continue;
        // The name may be written with its .dll ending, while the installed folder has none, so
        // the ending is cut off.
        out.insert(vove::lower(vove::re::compile("\\.dll$", 2).sub("", vove::strip(v.s), 0)));
      }
    }
  }
  return out;
}

// Tells which mod an installed file belongs to, as the path to exclude and the mod's name in lower
// case. "Mods/Foo/a.dll" gives "Mods/Foo/" and "foo"; "BepInEx/plugins/Foo.dll" gives the whole
// path and "foo". The first loader folder in the path settles the answer, and a loose file
// directly in Mods has no owner.
std::optional<std::pair<std::string, std::string>> loader_folder(const std::vector<std::string>& parts) {
  if (parts.size() < 2) return std::nullopt;
  for (std::size_t j = 0; j < parts.size(); ++j) {
    const std::string p = vove::lower(parts[j]);
    const bool mods = p == "mods";
    const bool bep = p == "plugins" && j > 0 && vove::lower(parts[j - 1]) == "bepinex";
    if (!mods && !bep) continue;
    // At least one part must follow the name after the loader folder, or that name is itself a
    // file and not a mod's folder.
    if (j + 2 < parts.size()) {
      std::string key;
      for (std::size_t k = 0; k <= j + 1; ++k) key += parts[k] + "/";
      return std::make_pair(key, vove::lower(parts[j + 1]));
    }
    if (bep && j + 2 == parts.size()) {
      const std::string last = vove::lower(parts[j + 1]);
      if (last.size() >= 4 && last.compare(last.size() - 4, 4, ".dll") == 0)
        return std::make_pair(vove::join(parts, "/"), last.substr(0, last.size() - 4));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Makes two paths comparable by resolving links and dots, even if the last parts don't exist. If
// that fails, the dots are removed from the text of the absolute path alone.
std::string canon(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(vove::fspath(p), ec);
  fs::path c = fs::weakly_canonical(a, ec);
  return ec ? a.lexically_normal().string() : c.string();
}

}  // namespace

// Returns 1 if there is at least one FAIL and 0 otherwise, so warnings alone do not make a script
// that calls it stop.
int check(const std::string& mod_in, const std::string& game_in) {
  const std::string mod = to_posix(mod_in);
  if (!vove::is_dir(mod)) die("not a folder: " + mod);
  const std::vector<std::string> files = rglob_files(mod, SKIP_DIRS());
  std::vector<std::string> F, W;
  if (!game_in.empty()) {
    const std::string game = to_posix(game_in);
    const std::string cm = canon(mod), cg = canon(game);
    std::string inside;
    const std::string rel = fs::path(cm).lexically_relative(cg).generic_string();
    // Set only when the mod folder lies inside the game folder. Its files are then left out of the
    // index, since each one would otherwise match itself and be reported as a copied game file.
    if (cm != cg && !rel.empty() && rel != "." && rel.compare(0, 2, "..") != 0) inside = rel;
    // Groups game files by size. Only files of equal size can be identical, so most of a large
    // install never has to be hashed.
    std::map<long long, std::vector<std::string>> index;
    for (const std::string& g : rglob_files(game, {})) {
      if (!inside.empty() && (g == inside || g.compare(0, inside.size() + 1, inside + "/") == 0)) continue;
      const long long s = size_of(vove::path_join(game, g));
      if (s >= 0) index[s].push_back(g);
    }
    const std::set<std::string> own = own_names(mod, files);
    std::set<std::string> excluded;
    for (auto& [s, paths] : index) {
      std::vector<std::string> keep;
      for (const std::string& g : paths) {
        auto lf = loader_folder(vove::split(g, "/", -1));
        // Only the mod's own folder is taken out. Files of other mods stay in the index, so
        // copying one of those is reported as well.
        if (lf && own.count(lf->second)) excluded.insert(lf->first);
        else keep.push_back(g);
      }
      paths = keep;
    }
    if (!excluded.empty())
      vove::out("note: not compared, this mod's own installed copy: " +
                vove::control_escape(vove::join(std::vector<std::string>(excluded.begin(), excluded.end()), ", ")) +
                "\n");
    // Game hashes are kept once computed: a size shared by many mod files
    // costs one read of each game file, not one per mod file.
    std::map<std::string, std::string> game_sha;
    for (const std::string& p : files) {
      const long long s = size_of(vove::path_join(mod, p));
      // Files under 64 bytes are not compared, since such small ones can easily be equal by
      // chance. This also drops a negative size.
      if (index.empty() || s < 64) continue;
      auto it = index.find(s);
      if (it == index.end() || it->second.empty()) continue;
      std::string mine;
      try {
        mine = sha1_file(vove::path_join(mod, p));
      } catch (const vove::OSError&) {
        W.push_back("cannot read " + p + ": not compared with the game");
        continue;
      }
      for (const std::string& g : it->second) {
        auto h = game_sha.find(g);
        if (h == game_sha.end()) {
          // An unreadable game file is stored with an empty hash. It then matches nothing, and its
          // warning appears once however many mod files have that size.
          std::string d;
          try {
            d = sha1_file(vove::path_join(game, g));
          } catch (const vove::OSError&) {
            // One locked file in the install does not end the whole check.
            W.push_back("cannot read game file " + g + ": not compared");
          }
          h = game_sha.emplace(g, d).first;
        }
        if (!h->second.empty() && h->second == mine) {
          F.push_back("game file copied verbatim: " + p + "  (== " + g + ")");
          // One match is enough: a mod file equal to several game files gives a single FAIL.
          break;
        }
      }
    }
  }
  const vove::re::Regex& user_path =
      vove::re::compile("[A-Z]:\\\\Users\\\\[^\\\\\\s\"']+|/home/[a-z_][a-z0-9_-]*/|/Users/[A-Za-z]+/", 0);
  for (const std::string& p : files) {
    const std::string name = name_of_path(p);
    const std::string suf = suffix_lower(p);
    const std::string full = vove::path_join(mod, p);
    // The name is tested as well as the ending so that "prod.env" and a plain ".env" are both
    // caught. The file is still read further down, so a key inside it is reported on its own line.
    const bool envf = name == ".env" || (name.size() >= 4 && name.compare(name.size() - 4, 4, ".env") == 0);
    if (envf) F.push_back("env file (secrets?): " + p);
    const long long size = size_of(full);
    // 5242880 bytes is 5 MB, so smaller archives pass without a warning. The size in the message
    // is rounded down to whole megabytes.
    if (ARCHIVE_EXT.count(suf) && size > 5242880)
      W.push_back("large engine archive (" + std::to_string(size / 1048576) + " MB): " + p +
                  " - make sure it holds only your own assets");
    const bool text = TEXT_EXT.count(suf) || CODE_EXT.count(suf) || name == ".env";
    // An empty suffix lets in names such as "id_rsa" and also ".npmrc", whose suffix comes back
    // empty. These files are searched for secrets and nothing else.
    const bool keyish = !text && (KEY_EXT.count(suf) || suf.empty()) && size >= 0 && size <= kSecretsOnlyMax;
    if (!text && !keyish) continue;
    if (size > kTextMax) {
      W.push_back("not scanned (" + std::to_string(size / 1048576) + " MB, too large to read): " + p);
      continue;
    }
    const std::string t = vove::decode_utf8_replace(slurp(full));
    // The finding names the kind of secret and the file but not the matched text, so the key isn't
    // repeated in the output.
    for (const Pat& s : SECRET_PATTERNS())
      if (pat_search(s, t)) F.push_back(s.label + " in " + p);
    if (keyish) continue;
    if (CODE_EXT.count(suf)) {
      for (const Pat& d : DECOMP_PATTERNS()) {
        if (!may_match(d, t)) continue;
        std::vector<std::string> all;
        // All matches are gathered so that the warning can give their number and quote the first
        // as an example. Each pattern adds at most one line per file.
        for (const vove::re::Match& m : vove::re::compile(d.pattern, d.flags).finditer(t)) all.push_back(m.group(0));
        if (!all.empty())
          W.push_back(d.label + " x" + std::to_string(all.size()) + " in " + p + " (e.g. " +
                      vove::str_repr(vove::strip(all[0])) + ")");
      }
    }
    // A plain search before the regular expression. Each of its three alternatives contains one of
    // these strings, so a text with none of them can't match and needn't be converted to code
    // points.
    const bool pre = (t.size() >= 8 && t.find(":\\Users\\") != std::string::npos) ||
                     (t.size() >= 6 && t.find("/home/") != std::string::npos) ||
                     (t.size() >= 7 && t.find("/Users/") != std::string::npos);
    if (pre && user_path.search(vove::to_u32(t)).matched) W.push_back("absolute user path in " + p);
  }
  // README and the manifest are looked for in all listed folders, so a README in a subfolder
  // counts too.
  bool readme = false, fal = false;
  for (const std::string& p : files) {
    if (vove::lower(name_of_path(p)).compare(0, 6, "readme") == 0) readme = true;
    if (name_of_path(p) == "fal_manifest.jsonl") fal = true;
  }
  if (!readme) W.push_back("no README (install steps, requirements, credits)");
  if (fal) {
    bool credited = false;
    for (const std::string& p : files) {
      const std::string n = vove::lower(name_of_path(p));
      if (n.compare(0, 6, "readme") != 0 && n.compare(0, 7, "credits") != 0) continue;
      if (vove::lower(vove::decode_utf8_replace(slurp(vove::path_join(mod, p)))).find("fal") != std::string::npos)
        credited = true;
    }
    if (!credited) W.push_back("fal-generated assets (fal_manifest.jsonl) but no credit line in README/CREDITS");
  }
  // Each finding names files of the mod or the game: their names are printed
  // with their control bytes escaped.
  for (const std::string& f : F) vove::out("FAIL  " + vove::control_escape(f) + "\n");
  for (const std::string& w : W) vove::out("WARN  " + vove::control_escape(w) + "\n");
  vove::out(vove::control_escape_text(std::string(!F.empty() ? "FAIL" : !W.empty() ? "WARN" : "PASS") + ": " + std::to_string(files.size()) +
            " files, " + std::to_string(F.size()) + " failures, " + std::to_string(W.size()) + " warnings\n"));
  return F.empty() ? 0 : 1;
}

void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "publish", DOC, "lint a mod folder before sharing (game files, decompiled code, secrets)");
  vove::Parser& c = g.sub("check");
  c.help = "check a mod folder";
  c.pos("mod");
  c.opt({"--game"}).help = "game install folder, to catch copied game files";
}

// The result of check becomes the result of the command.
int main_(const vove::Val& args) { return check(vove::S(args, "mod"), vove::S(args, "game")); }

}  // namespace vevazizov::modder::publish
