// Packs of the library's main index (skills and plugins): installed
// all-or-nothing through a staging folder with every file's checksum
// checked, recorded in the receipts, updated in place and uninstalled by
// their receipts; and the "/api/dev/library/" routes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <cerrno>
#include <cstring>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/ide/search.h"
#include "server/install/install_job.h"
#include "server/install/library.h"
#include "server/workspace/workspace.h"

namespace {

// Installs and removes library items and answers the library routes through dev_library.
// lib_install looks an id up in the main index: an MCP server goes through install_mcp to
// lib_place_mcp_server, while a skill or plugin is downloaded into a staging folder, checked file
// by file and handed to lib_place_staged. An id the index lacks is looked up in the detail shards
// and passed to lib_install_community. Receipts link the two directions, since lib_uninstall works
// from what an install recorded. Installing a pack and uninstalling both hold g_lib_install_mu
// from reading the receipts until they are saved.
const char* const k_server_version = "2.0.0";


}  // namespace

// Each path part must start with a letter, digit or underscore, so hidden names fail; lib_install
// lets two dotted manifest paths through by exact name. A "hooks" folder or a "hooks.json" at any
// level is refused even though its extension is allowed, while "hooks.md" passes.
bool lib_file_ok(const std::string& path, bool scripted) {
  static const EcmaRegex re =
      ecma_compiled("^(?:[A-Za-z0-9_][A-Za-z0-9_.-]*/)*[A-Za-z0-9_][A-Za-z0-9_.-]*\\.(?:md|json|txt)$", false);
  static const EcmaRegex re_pack = ecma_compiled(
      "^(?:[A-Za-z0-9_][A-Za-z0-9_.-]*/)*[A-Za-z0-9_][A-Za-z0-9_.-]*\\.(?:md|json|txt|csv|tsv|mjs)$", false);
  static const EcmaRegex hooks = ecma_compiled("(^|/)hooks(/|\\.json$)", false);
  if (path.size() > 200 || path.find("..") != std::string::npos) return false;
  if (!rx_found(scripted ? re_pack : re, path)) return false;
  return !rx_found(hooks, path);
}

namespace {

// Numbers separated by "."; other characters skipped, missing parts are 0.
bool version_lower(const std::string& have, const std::string& need) {
  auto parts = [](const std::string& v) {
    std::vector<unsigned long long> out;
    size_t i = 0;
    // The "<=" lets the loop run once more after a final dot, so "2." gives the parts 2 and 0, and
    // an empty string gives a single 0.
    while (i <= v.size()) {
      size_t j = v.find('.', i);
      if (j == std::string::npos) j = v.size();
      unsigned long long n = 0;
      // Digits stop being added once n reaches 1000000000000, so a long run of digits cannot
      // overflow the 64-bit number.
      for (size_t k = i; k < j; ++k)
        if (v[k] >= '0' && v[k] <= '9' && n < 1000000000000ULL) n = n * 10 + static_cast<unsigned>(v[k] - '0');
      out.push_back(n);
      i = j + 1;
    }
    return out;
  };
  // The shorter list is padded with zeros: "2.0" against "2.0.1" compares 2,0,0 with 2,0,1 and is
  // lower, while "2.0" and "2.0.0" are equal. Parts compare as numbers, so 2.9 is lower than 2.10.
  auto a = parts(have), b = parts(need);
  const size_t n = std::max(a.size(), b.size());
  a.resize(n);
  b.resize(n);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}


// Collects the folders below dir, each parent ahead of its children. lstat keeps links to folders
// out of the list, so the walk stays inside the tree, and the depth limit bounds the recursion.
void gather_dirs(const std::string& dir, std::vector<std::string>& out, int depth) {
  if (depth > 64) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    const std::string p = dir + "/" + n;
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out.push_back(p);
      gather_dirs(p, out, depth + 1);
    }
  }
  ::closedir(d);
}

// Builds the definition for mcp.json in two steps: the user's inputs are checked and sorted into
// headers, environment and argument values, then the catalogue's template is checked and filled.
// Nothing is written until lib_place_mcp_server, so each refusal before that leaves the
// configuration as it was.
void install_mcp(int fd, const Json& body, const Json& item, const std::string& id, const std::string& kind,
                 const std::string& name, const std::string& version) {
  const Json* mcp = item.get("mcp");
  if (!mcp || !mcp->is_object()) return lib_fail(fd, 422, "The catalog entry has no server details.");
  const std::string type = get_string(mcp, "type");
  std::map<std::string, std::string> values, env, headers;
  const Json* given = body.get("inputs");
  if (const Json* inputs = item.get("inputs"); inputs && inputs->is_array())
    for (const Json& in : inputs->as_array()) {
      const std::string iname = get_string(in, "name"), ikind = get_string(in, "kind");
      const std::string label = get_string(in, "label", iname);
      const std::string value = trim(get_string(given, iname));
      // A blank optional input is skipped and gets no entry at all. If the argument list still has
      // a placeholder for it, the lookup further down answers "Missing value".
      if (value.empty()) {
        const Json* req = in.get("required");
        if (req && req->is_bool() && req->as_bool()) return lib_fail(fd, 400, label + " is required.");
        continue;
      }
      // Limits for every input: 4096 bytes and no control characters. Values that end up on the
      // npx command line must also be free of shell characters.
      bool bad = value.size() > 4096;
      for (unsigned char c : value) bad = bad || c < 0x20 || c == 0x7F;
      if (ikind == "arg" && value.find_first_of("&|<>^%\"`$;") != std::string::npos) bad = true;
      if (bad) return lib_fail(fd, 400, label + ": that value has characters that are not allowed.");
      if (ikind == "arg" && iname == "FOLDER") {
        struct stat st {};
        if (value[0] != '/' || ::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return lib_fail(fd, 400, "Choose an existing folder (a full path).");
        // Both paths are resolved before they are compared, so a link to the home folder or a
        // spelling such as "/home/u/." is recognised as the home folder too.
        char real[PATH_MAX], home_real[PATH_MAX];
        const char* home = std::getenv("HOME");
        const std::string r = ::realpath(value.c_str(), real) ? real : value;
        const bool is_home = home && *home && ::realpath(home, home_real) && r == home_real;
        if (is_home || r == "/") return lib_fail(fd, 400, "Pick a specific folder, not your whole home folder or drive.");
      }
      // Sorted by kind: a header is stored under its header name with the prefix in front, an env
      // input under its own name, and anything else waits in `values` for a placeholder. Headers
      // are used by http servers and env by stdio servers.
      if (ikind == "header") {
        const std::string h = get_string(in, "header");
        if (!h.empty()) headers[h] = get_string(in, "prefix") + value;
      } else if (ikind == "env") {
        env[iname] = value;
      } else {
        values[iname] = value;
      }
    }
  const auto as_object = [](const std::map<std::string, std::string>& m) {
    JsonObject o;
    for (const auto& [k, v] : m) o[k] = v;
    return Json(std::move(o));
  };
  Json def(JsonObject{});
  if (type == "http") {
    const std::string url = get_string(mcp, "url");
    if (!lib_https_url(url)) return lib_fail(fd, 422, "The catalog entry has an unsafe address.");
    def["type"] = "http";
    def["url"] = url;
    if (!headers.empty()) def["headers"] = as_object(headers);
  } else if (type == "stdio") {
    // The first two arguments must be "-y" and an exactly pinned package, so the version that runs
    // is the one the catalogue names and not whatever is newest.
    const auto args = json_str_list(mcp->get("args"));
    if (get_string(mcp, "command") != "npx" || args.size() < 2 || args[0] != "-y" || !lib_pkg_ok(args[1]))
      return lib_fail(fd, 422, "The catalog entry is not pinned to an exact package version, so it was not installed.");
    JsonArray out;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // This tests the catalogue's template before substitution. The user's value is not held to
      // lib_flag_ok, which would refuse a folder path; it passed the input checks above.
      if (i >= 2 && !lib_flag_ok(a)) return lib_fail(fd, 422, "The catalog entry has an unsafe argument.");
      // A placeholder is replaced as a whole argument: "{FOLDER}" is looked up as "FOLDER", and
      // the value stays one argument even with spaces in it.
      if (a.size() >= 3 && a.front() == '{' && a.back() == '}') {
        auto v = values.find(a.substr(1, a.size() - 2));
        if (v == values.end()) return lib_fail(fd, 400, "Missing value for " + a + ".");
        out.push_back(v->second);
      } else {
        out.push_back(a);
      }
    }
    def["command"] = "npx";
    def["args"] = Json(std::move(out));
    if (!env.empty()) def["env"] = as_object(env);
  } else {
    return lib_fail(fd, 422, "Unknown server type in the catalog.");
  }
  // Filled in by the call below from the receipts as they were before this install; the answer
  // reports it as "updated".
  bool had_receipt = false;
  if (!lib_place_mcp_server(fd, body, id, def, JsonObject{{"kind", kind}, {"name", name}, {"version", version}},
                            had_receipt))
    return;
  send_json(fd, 200,
            Json(JsonObject{{"ok", true}, {"id", id}, {"kind", kind}, {"version", version}, {"updated", had_receipt}}));
}

}  // namespace

void lib_fail(int fd, int status, const std::string& message, bool conflict) {
  Json e = error_json(message);
  if (conflict) e["conflict"] = true;
  send_json(fd, status, e);
}

// mcp.json is written before the receipts. The live connection is dropped only after both are
// saved, so a failed install leaves the running server alone.
bool lib_place_mcp_server(int fd, const Json& body, const std::string& id, const Json& def, JsonObject receipt,
                          bool& had_receipt) {
  std::lock_guard<std::mutex> lock(g_lib_install_mu);
  JsonObject receipts;
  if (!lib_receipts_read(receipts)) {
    lib_fail(fd, 500, "The library receipts cannot be read; nothing was installed.");
    return false;
  }
  // A receipt means the entry came from the library, so it may be overwritten without asking.
  // Without one, an entry of the same name is the user's own and needs "replace" set to true.
  had_receipt = receipts.count(id) > 0;
  std::string error;
  auto config = lib_mcp_load(error);
  if (!config) {
    lib_fail(fd, 409, error);
    return false;
  }
  Json servers = *config->get("mcpServers");
  const Json* replace = body.get("replace");
  if (!had_receipt && servers.get(id) && !(replace && replace->is_bool() && replace->as_bool())) {
    lib_fail(fd, 409, "You already have an MCP server named \"" + id + "\" that did not come from the library.", true);
    return false;
  }
  // Taken before the change, as the text to write back if the receipts cannot be saved.
  const std::string before = dump_json(*config);
  servers[id] = def;
  (*config)["mcpServers"] = servers;
  const std::string path = ext_root() + "/mcp.json";
  if (!write_file_private(path, dump_json(*config))) {
    lib_fail(fd, 500, "Could not save mcp.json.");
    return false;
  }
  receipt["installed_at"] = static_cast<double>(now_ms());
  receipt["mcp"] = id;
  receipts[id] = Json(std::move(receipt));
  if (!lib_save_receipts(receipts)) {
    // Without its receipt the server could never be uninstalled: put the
    // configuration back as it was.
    write_file_private(path, before);
    lib_fail(fd, 500, "Could not save the library receipts.");
    return false;
  }
  lib_mcp_forget(id);
  return true;
}

// A link counts even when its target is gone, since such a name would still be in the way of an
// install.
bool lib_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void lib_remove_below(const std::string& root, const std::string& rel) {
  BeneathRoot r;
  if (beneath_root(r, root)) beneath_remove_all(r, rel);
}

// Empties the whole staging folder and takes no lock. It must not run during an install, whose new
// files and set-aside copy both live there.
void lib_sweep_staging() { lib_remove_below(ext_root(), ".library-staging"); }

bool lib_read_plugins(const std::string& path, Json& out) {
  out = Json(JsonObject{});
  auto text = read_small(path, 200000);
  // A missing file gives true with an empty object. One that exists but cannot be read, for
  // instance because it is over the 200000-byte cap, gives false.
  if (!text) return !lib_exists(path);
  auto v = try_parse_json(*text);
  if (!v || !v->is_object()) return false;
  out = *v;
  return true;
}

// The caller must hold g_lib_install_mu and pass the receipts it read under that lock, because the
// map is changed here and saved whole. Staging and target both lie under the extensions folder, so
// the moves are renames and not copies.
bool lib_place_staged(const std::string& ext, const std::string& kind, const std::string& id,
                      const std::string& stage_root, const std::string& stage_name, JsonObject& receipts,
                      Json receipt, int& status, std::string& message) {
  const auto failed = [&](int st, std::string m) {
    status = st;
    message = std::move(m);
    return false;
  };
  const std::string kind_dir = ext + "/" + kind + "s", target = kind_dir + "/" + id;
  const std::string stage = stage_root + "/" + stage_name;
  Json plugins;
  const std::string plugins_path = ext + "/plugins.json";
  // Read before any folder moves, so an unusable plugins.json stops the install while nothing has
  // changed yet.
  if (kind == "plugin" && !lib_read_plugins(plugins_path, plugins))
    return failed(409, "plugins.json in the extensions folder is not a JSON object; fix or remove it, then install again.");

  // Into place, keeping the working copy aside until everything is recorded.
  std::string aside;
  if (lib_exists(target)) {
    // The earlier copy waits in the staging folder as "<stage_name>.old", outside the folder of
    // installed items.
    aside = stage + ".old";
    if (::rename(target.c_str(), aside.c_str()) != 0)
      return failed(500, std::string("Could not move the files into place: ") + std::strerror(errno));
  }
  // The target is removed first because rename cannot replace a folder that has files in it. On a
  // first install `aside` is empty, and removing the new files is all there is to do.
  const auto restore = [&] {
    lib_remove_below(kind_dir, id);
    if (!aside.empty()) ::rename(aside.c_str(), target.c_str());
  };
  if (::rename(stage.c_str(), target.c_str()) != 0) {
    // The text is saved before restore() runs, since its own system calls can change errno.
    const std::string why = std::strerror(errno);
    restore();
    return failed(500, "Could not move the files into place: " + why);
  }
  if (kind == "plugin") {
    plugins[id] = true;
    if (!write_file_private(plugins_path, dump_json(plugins))) {
      restore();
      return failed(500, "Could not save plugins.json.");
    }
  }
  receipts[id] = std::move(receipt);
  if (!lib_save_receipts(receipts)) {
    restore();
    return failed(500, "Could not save the library receipts.");
  }
  // The earlier copy is deleted only now, when the new one is in place and recorded; until here
  // restore() could still need it.
  if (!aside.empty()) lib_remove_below(stage_root, stage_name + ".old");
  lib_remove_below(stage_root, stage_name);
  return true;
}

void lib_install(int fd, const Json& body) {
  const std::string id = get_string(body, "id");
  if (!lib_id_ok(id)) return lib_fail(fd, 400, "Unknown library item.");
  std::string error;
  // Asks for a fresh index, though library_index may still return its older copy when the download
  // fails. `item` points into this value, so it must live until the function ends.
  const Json index = library_index(true, error);
  const Json* item = nullptr;
  if (const Json* items = index.get("items"); items && items->is_array())
    for (const Json& it : items->as_array())
      if (get_string(it, "id") == id) {
        item = &it;
        break;
      }
  if (!item) {
    std::string derr;
    // Tried even when the index could not be loaded, because the detail shards have a disk cache
    // of their own and may still know the id.
    if (auto detail = lib_v2_detail(id, derr)) return lib_install_community(fd, body, id, *detail);
    if (index.is_null()) return lib_fail(fd, 502, error);
    // This relies on the wording library_get uses for a failed connection. If that sentence
    // changes, an unreachable library is reported as a missing item, 404 instead of 502.
    if (derr.find("Could not reach") != std::string::npos) return lib_fail(fd, 502, derr);
    return lib_fail(fd, 404, "That item is not in the Z.O.L.V.A AI Library (it may have been removed).");
  }
  const std::string kind = get_string(item, "kind"), version = get_string(item, "version");
  const std::string name = get_string(item, "name", id);
  if (kind == "mcp") return install_mcp(fd, body, *item, id, kind, name, version);
  if (kind != "skill" && kind != "plugin") return lib_fail(fd, 422, "Unknown item type in the catalog.");
  const std::string scripts = get_string(item, "scripts");
  // A scripted plugin gets wider limits: 160 files instead of 80, 4000000 bytes instead of
  // 2000000, and the csv, tsv and mjs types. A skill does not, whatever its "scripts" field says.
  const bool scripted = kind == "plugin" && (scripts == "node" || scripts == "builtin");
  const std::string min_version = get_string(item, "min_version");
  if (!min_version.empty() && version_lower(k_server_version, min_version))
    return lib_fail(fd, 426, "This pack needs Z.O.L.V.A AI " + min_version + " or later (you have " + k_server_version +
                             "). Update in Settings > About, then install it again.");
  const Json* files = item->get("files");
  const size_t max_files = scripted ? 160 : 80;
  if (!files || !files->is_array() || files->as_array().empty() || files->as_array().size() > max_files)
    return lib_fail(fd, 422, "The catalog entry has no files.");
  const size_t max_total = scripted ? 4000000 : 2000000;

  const std::string ext = ext_root();
  const std::string kind_dir = ext + "/" + kind + "s", target = kind_dir + "/" + id;
  const std::string stage_root = ext + "/.library-staging";
  // The random ending gives each attempt a folder of its own, so leftovers of an interrupted
  // install do not mix with this one.
  const std::string stage_name = id + "-" + random_hex(6);
  const std::string stage = stage_root + "/" + stage_name;

  // One install or uninstall at a time: each reads, changes and writes the
  // receipts and plugins.json whole.
  std::lock_guard<std::mutex> lock(g_lib_install_mu);
  // Read after the lock is taken; receipts read earlier could miss another install's entry and
  // then erase it when saved.
  JsonObject receipts;
  if (!lib_receipts_read(receipts))
    return lib_fail(fd, 500, "The library receipts cannot be read; nothing was installed.");
  const bool had_receipt = receipts.count(id) > 0;
  const Json* replace = body.get("replace");
  const bool replace_ok = replace && replace->is_bool() && replace->as_bool();
  if (!had_receipt && lib_exists(target) && !replace_ok)
    return lib_fail(fd, 409, "You already have a " + kind + " named \"" + id + "\" that did not come from the library.",
                true);

  tools_mkdir(stage);
  // From here on failures go through this, so that the staging folder is removed before the answer
  // is sent.
  const auto failed = [&](int status, const std::string& message) {
    lib_remove_below(stage_root, stage_name);
    lib_fail(fd, status, message);
  };
  BeneathRoot sroot;
  if (!beneath_root(sroot, stage)) return failed(500, "Could not write " + stage);
  // Each file's address is this plus its path. With the default "files/", the skill "pdf-tools"
  // has its SKILL.md at files/skills/pdf-tools/SKILL.md beside the index.
  const std::string base = library_base_url() + get_string(index, "files_base", "files/") + kind + "s/" + id + "/";
  size_t total = 0;
  JsonArray installed;
  for (const Json& f : files->as_array()) {
    const std::string path = get_string(f, "path");
    const std::string sum = lower_copy(get_string(f, "sha256"));
    if (path != ".mcp.json" && path != ".claude-plugin/plugin.json" && !lib_file_ok(path, scripted))
      return failed(422, "The catalog lists a file type that is not allowed: " + path.substr(0, 80));
    // Only the length is tested. A 64-character text that is not a hash cannot equal the computed
    // sum and fails the comparison below.
    if (sum.size() != 64) return failed(422, "The catalog entry is missing a checksum.");
    if (path == ".mcp.json" && kind == "skill") return failed(422, "Only plugins can bundle MCP servers.");
    std::string err;
    const std::string data = library_get(base + path, 300000, err);
    // Tests the error and not the data, because an empty file is a valid download. `err` is new
    // for each file since library_get does not clear it.
    if (!err.empty()) return failed(502, err);
    if (sha256_hex(data) != sum)
      return failed(422, "Checksum mismatch for " + path + ". Nothing was installed. (The download was changed or corrupted.)");
    if (data.find('\0') != std::string::npos) return failed(422, "Binary content is not allowed: " + path);
    // Counted before the file is written, so staging never holds more than max_total.
    total += data.size();
    if (total > max_total) return failed(422, "The item is larger than allowed.");
    if (path.size() >= 6 && path.compare(path.size() - 5, 5, ".json") == 0) {
      auto parsed = try_parse_json(data);
      if (!parsed) return failed(422, path + " is not valid JSON.");
      if (path == ".mcp.json")
        if (const Json* servers = parsed->get("mcpServers"); servers && servers->is_object())
          for (const auto& [sname, s] : servers->as_object()) {
            const std::string url = get_string(s, "url");
            // A bundled server must be reached over https. A "command" is refused even beside a
            // valid address, so a plugin cannot bring in a local program this way.
            if (get_string(s, "type") != "http" || url.rfind("https://", 0) != 0 || s.get("command"))
              return failed(422, "Plugin MCP servers must be remote (https). \"" + sname + "\" is not.");
          }
    }
    const std::string rel = tools_safe_rel(path);
    // The path must already be in its normal form. The receipt stores it, and lib_uninstall passes
    // it through tools_safe_rel again, so both have to name the same file.
    if (rel.empty() || rel != path) return failed(422, "Unsafe file path: " + path);
    const size_t slash = rel.rfind('/');
    if (slash != std::string::npos) beneath_mkdirs(sroot, rel.substr(0, slash));
    std::string werr;
    if (!beneath_write_file(sroot, rel, data, werr)) return failed(500, "Could not write " + path);
    installed.push_back(path);
  }
  struct stat st {};
  // Checked on the staged files, at the top level of the skill, before anything reaches the
  // extensions folder.
  if (kind == "skill" && !(beneath_stat(sroot, "SKILL.md", st, false) && S_ISREG(st.st_mode)))
    return failed(422, "The skill has no SKILL.md.");

  int status = 0;
  std::string message;
  // `receipts` is the map read under the lock above. The list of files goes into the receipt
  // because lib_uninstall deletes by it.
  if (!lib_place_staged(ext, kind, id, stage_root, stage_name, receipts,
                        Json(JsonObject{{"kind", kind},
                                        {"name", name},
                                        {"version", version},
                                        {"installed_at", static_cast<double>(now_ms())},
                                        {"path", kind + "s/" + id},
                                        {"files", Json(std::move(installed))}}),
                        status, message))
    return failed(status, message);
  send_json(fd, 200,
            Json(JsonObject{{"ok", true}, {"id", id}, {"kind", kind}, {"version", version}, {"updated", had_receipt}}));
}

// Settings are changed first, then files, and the receipt goes last. A failure on the way leaves
// the receipt on file, so the uninstall can be run again; entries and files already gone do not
// stop it.
void lib_uninstall(int fd, const Json& body) {
  const std::string id = get_string(body, "id");
  if (!lib_id_ok(id)) return lib_fail(fd, 400, "Unknown library item.");
  std::lock_guard<std::mutex> lock(g_lib_install_mu);
  JsonObject receipts;
  // The result is not needed: unreadable receipts leave the map empty, so the lookup fails and the
  // function returns before anything could be saved over them.
  lib_receipts_read(receipts);
  auto it = receipts.find(id);
  if (it == receipts.end()) return lib_fail(fd, 404, "That item was not installed from the library.");
  const std::string kind = get_string(it->second, "kind");
  const std::string ext = ext_root();
  if (kind == "mcp") {
    std::string error;
    auto config = lib_mcp_load(error);
    if (!config) return lib_fail(fd, 409, error);
    Json servers = *config->get("mcpServers");
    servers.as_object().erase(id);
    (*config)["mcpServers"] = servers;
    if (!write_file_private(ext + "/mcp.json", dump_json(*config))) return lib_fail(fd, 500, "Could not save mcp.json.");
    lib_mcp_forget(id);
  }
  if (kind == "plugin") {
    Json plugins;
    if (!lib_read_plugins(ext + "/plugins.json", plugins))
      return lib_fail(fd, 409, "plugins.json in the extensions folder is not a JSON object; fix or remove it, then uninstall again.");
    plugins.as_object().erase(id);
    if (!write_file_private(ext + "/plugins.json", dump_json(plugins))) return lib_fail(fd, 500, "Could not save plugins.json.");
  }
  // A tool's folder is removed whole, unlike the folders of skills and plugins below.
  if (kind == "tool") {
    lib_remove_below(ext, "tools/" + id);
  } else if (kind == "skill" || kind == "plugin") {
    const std::string dir = ext + "/" + kind + "s/" + id;
    BeneathRoot r;
    if (beneath_root(r, dir)) {
      // Only the files the receipt lists; what the user added stays.
      for (const std::string& f : json_strings(it->second.get("files"))) {
        const std::string rel = tools_safe_rel(f);
        if (rel.empty()) continue;
        std::string name;
        // Yields the open parent folder of the file and its last name part, so the removal acts
        // inside that folder and not on a path looked up again. The descriptor must be closed on
        // each pass.
        int dfd = beneath_parent(r, rel, false, name);
        if (dfd < 0) continue;
        // If the entry cannot be removed as a file, it is tried as a folder, which succeeds only
        // when that folder is empty.
        if (::unlinkat(dfd, name.c_str(), 0) != 0) ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
        ::close(dfd);
      }
      std::vector<std::string> dirs;
      gather_dirs(dir, dirs, 0);
      // A folder's path is longer than its parent's, so sorting by length puts children first:
      // "a/b/c" goes before "a/b", which may be empty by then.
      std::sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
      // rmdir refuses a folder that still has something in it, which is what keeps the user's own
      // files and the folders that hold them.
      for (const std::string& d : dirs) ::rmdir(d.c_str());
      ::rmdir(dir.c_str());
    }
  }
  receipts.erase(it);
  if (!lib_save_receipts(receipts)) return lib_fail(fd, 500, "Could not save the library receipts.");
  // Runs after the receipt is gone and saved, and only for tools.
  if (kind == "tool") lib_tools_path_refresh();
  send_json(fd, 200, Json(JsonObject{{"ok", true}}));
}

void dev_library(int fd, const std::string& op, const Json& body) {
  if (op == "index") {
    const Json* r = body.get("refresh");
    std::string error;
    const Json index = library_index(r && r->is_bool() && r->as_bool(), error);
    // Sent with status 200 even when the catalogue cannot be loaded: "items" is then empty and
    // "error" says why, so the list of installed items still arrives.
    Json out(JsonObject{{"url", library_index_url()}, {"installed", Json(lib_receipts())}});
    if (index.is_null()) {
      out["items"] = Json(JsonArray{});
      out["error"] = error;
    } else {
      out["items"] = *index.get("items");
      out["generated"] = get_string(index, "generated");
    }
    out["node"] = have_tool("npx") || have_tool("node");
    send_json(fd, 200, out);
    return;
  }
  if (op == "v2" || op == "v3") {
    const Json* r = body.get("refresh");
    std::string error;
    const std::string text =
        lib_catalog_get(op == "v3" ? 3 : 2, get_string(body, "file"), r && r->is_bool() && r->as_bool(), error);
    if (text.empty()) return send_error(fd, 502, error);
    // The shard is sent on as the text it was unpacked to, without being parsed here.
    send_response(fd, 200, "application/json; charset=utf-8", text);
    return;
  }
  if (op == "detail") {
    const std::string id = get_string(body, "id");
    if (!lib_id_ok(id)) return send_error(fd, 400, "Unknown library item.");
    std::string error;
    auto item = lib_v2_detail(id, error);
    if (!item) return send_error(fd, 404, error);
    send_json(fd, 200, Json(JsonObject{{"item", *item}, {"installed", lib_receipts().count(id) > 0}}));
    return;
  }
  if (op == "installed") {
    send_json(fd, 200, Json(JsonObject{{"installed", Json(lib_receipts())}}));
    return;
  }
  if (op == "install") return lib_install(fd, body);
  if (op == "uninstall") return lib_uninstall(fd, body);
  send_error(fd, 404, "Not found.");
}
