// Editor extensions from the Open VSX registry: install (through the tool
// installer's guarded downloader, its job table and its ZIP reader), list,
// switch on or off and remove; the manifest ext/vscode/installed.json.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"
#include "server/ide/search.h"
#include "server/install/install.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kManifestMax = 4000000;

// The registry's base address; a setting so that a mirror can stand in. The
// installer's host list still decides what may be fetched.
std::string registry_base() {
  const char* v = std::getenv("ZOLVA_OPENVSX_URL");
  std::string base = v && *v ? v : "https://open-vsx.org";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string manifest_path() { return vscode_ext_root() + "/installed.json"; }

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A whole folder from one place to another: rename, else a recursive copy.
void move_into_place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    throw std::runtime_error("Could not move the extension into place: " + ec.message());
  }
}

// An id that names one folder directly inside the extension folder.
bool vsx_id_ok(const std::string& id) {
  static const EcmaRegex re = ecma_compiled("^[A-Za-z0-9][A-Za-z0-9._-]{0,200}$", false);
  return rx_found(re, id);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

bool vsx_name_ok(const std::string& text) {
  static const EcmaRegex re = ecma_compiled("^[A-Za-z0-9][A-Za-z0-9._-]{0,80}$", false);
  return rx_found(re, text);
}

Json vscode_manifest_locked() {
  auto text = read_small(manifest_path(), kManifestMax);
  if (!text) return Json(JsonObject{});
  auto parsed = try_parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json(JsonObject{});
  return *parsed;
}

bool vscode_manifest_save_locked(const Json& manifest) {
  return write_file_private(manifest_path(), dump_json(manifest));
}

namespace {

void install(int fd, const Json& body) {
  const std::string ns = get_string(body, "namespace"), name = get_string(body, "name");
  if (!vsx_name_ok(ns) || !vsx_name_ok(name)) {
    send_error(fd, 400, "Invalid extension id.");
    return;
  }
  // Fetch or parse errors leave as exceptions (500 through the router).
  const Json meta = parse_json(tools_get_text(registry_base() + "/api/" + ns + "/" + name));
  const Json* files = json_get(&meta, "files");
  std::string download, checksum_url;
  if (meta.is_object() && files && files->is_object()) {
    download = get_string(files, "download");
    checksum_url = get_string(files, "sha256");
  }
  const std::string version = get_string(meta, "version");
  if (download.empty()) {
    send_error(fd, 404, "Open VSX has no download for this extension.");
    return;
  }
  const std::string id = ns + "." + name, job_id = "vsx-" + id;
  const std::string root = vscode_ext_root();
  const fs::path stage = fs::path(tools_root()) / (".stage-" + job_id);
  const fs::path file = fs::path(tools_root()) / (".dl-" + job_id);
  const fs::path target = fs::path(root) / id;
  const fs::path aside = fs::path(root) / (".old-" + id);
  {
    // A second install of the same id would share the stage, the download
    // file and the job entry with the first.
    std::lock_guard<std::mutex> lock(g_tools_mu);
    auto it = g_tool_jobs.find(job_id);
    if (it != g_tool_jobs.end() && (it->second.state == "running" || it->second.state == "cancel")) {
      send_error(fd, 409, "That extension is already being installed.");
      return;
    }
    ToolJob job;
    job.step.clear();
    g_tool_jobs[job_id] = job;
  }
  bool moved_old = false;
  try {
    // Only after the job entry is ours: a refused second install must not
    // wipe the stage of the one that runs.
    remove_quietly(stage);
    std::error_code ec;
    fs::create_directories(stage, ec);
    if (ec) throw std::runtime_error("Could not create " + stage.string());
    const std::string digest = tools_download(job_id, download, file.string());
    std::string expected;
    if (!checksum_url.empty()) {
      const std::string text = tools_get_text(checksum_url);
      expected = lower_copy(text.substr(0, text.find_first_of(" \t\r\n")));
    }
    if (!expected.empty() && expected != digest)
      throw std::runtime_error(
          "Checksum mismatch: the download was not what Open VSX lists. Nothing was installed.");
    size_t refused = 0;
    tools_extract_zip(file.string(), stage.string(), k_unpack_limit, &refused);
    remove_quietly(file);
    // Published archives come from third parties: one that tries to reach
    // outside its folder is not installed at all, not installed in part.
    if (refused > 0)
      throw std::runtime_error(
          "This extension's archive has entries that lead outside its folder. Nothing was installed.");
    auto pkg_text = read_small((stage / "extension" / "package.json").string(), kManifestMax);
    if (!pkg_text) throw std::runtime_error("This file is not a VS Code extension (no extension/package.json).");
    const Json pkg = parse_json(*pkg_text);
    const std::string main = get_string(pkg, "main");
    if (main.empty()) {
      if (pkg.is_object() && pkg.get("browser"))
        throw std::runtime_error(
            "This is a web-only extension; the extension host runs desktop (Node) extensions.");
      throw std::runtime_error(
          "This extension has no code to run. Themes and snippets install from the Themes and Snippets tabs.");
    }
    // The installed folder is kept aside until the new one is in place, so
    // a failed move never leaves the manifest pointing at nothing.
    remove_quietly(aside);
    if (fs::exists(fs::symlink_status(target, ec))) {
      fs::rename(target, aside, ec);
      if (ec) throw std::runtime_error("Could not move the extension into place: " + ec.message());
      moved_old = true;
    }
    move_into_place(stage / "extension", target);
    remove_quietly(stage);

    JsonObject entry{{"id", id},
                     {"version", version},
                     {"dir", target.string()},
                     {"enabled", true},
                     {"main", main},
                     {"displayName", meta.is_object() && json_get(&meta, "displayName") &&
                                             json_get(&meta, "displayName")->is_string()
                                         ? get_string(meta, "displayName")
                                         : name},
                     {"description", get_string(meta, "description")},
                     {"verified", expected.empty() ? "https-only" : "sha256"},
                     {"at", static_cast<long long>(now_seconds())}};
    const Json* engines = json_get(&pkg, "engines");
    if (engines && engines->is_object() && engines->get("vscode")) entry["engine"] = *engines->get("vscode");
    {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      Json manifest = vscode_manifest_locked();
      manifest.as_object()[id] = Json(entry);
      if (!vscode_manifest_save_locked(manifest)) {
        // Unrecorded, the new folder goes and the old one comes back.
        remove_quietly(target);
        if (moved_old) fs::rename(aside, target, ec);
        moved_old = false;
        throw std::runtime_error("Could not record the install in installed.json. Nothing was installed.");
      }
      g_tool_jobs.erase(job_id);
    }
    if (moved_old) remove_quietly(aside);
    send_json(fd, 200, Json(entry));
  } catch (const std::exception& e) {
    remove_quietly(stage);
    remove_quietly(file);
    if (moved_old) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(target, ec))) fs::rename(aside, target, ec);
    }
    {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      g_tool_jobs.erase(job_id);
    }
    send_error(fd, 422, e.what());
  }
}

}  // namespace

void dev_exthost(int fd, const std::string& action, const Json& body) {
  if (action == "install") {
    install(fd, body);
    return;
  }
  if (action == "list") {
    Json manifest;
    {
      std::lock_guard<std::mutex> lock(g_tools_mu);
      manifest = vscode_manifest_locked();
    }
    std::string why;
    const std::vector<std::string> cmd = lsp_command(*lsp_lang("exthost"), "_", why);
    JsonObject out{{"extensions", manifest}, {"ready", !cmd.empty()}};
    if (cmd.empty())
      out["why"] = why;
    else
      out["node"] = cmd.front();
    send_json(fd, 200, Json(out));
    return;
  }
  if (action == "remove" || action == "toggle") {
    const std::string id = get_string(body, "id");
    std::lock_guard<std::mutex> lock(g_tools_mu);
    Json manifest = vscode_manifest_locked();
    auto& members = manifest.as_object();
    auto it = members.find(id);
    if (it == members.end()) {
      send_error(fd, 404, "Not installed.");
      return;
    }
    if (action == "remove") {
      const std::string dir = get_string(it->second, "dir");
      const std::string root = vscode_ext_root();
      // Only the extension's own folder: directly in the extension folder
      // and named by the id, never "." or "..", whatever a changed manifest
      // says.
      if (!dir.empty() && dir == root + "/" + id && vsx_id_ok(id)) {
        BeneathRoot r;
        if (beneath_root(r, root)) beneath_remove_all(r, id);
      }
      members.erase(it);
    } else {
      if (!it->second.is_object()) throw std::runtime_error("The manifest entry of " + id + " is not an object.");
      const Json* on = body.get("on");
      it->second.as_object()["enabled"] = on && on->is_bool() && on->as_bool();
    }
    if (!vscode_manifest_save_locked(manifest)) {
      send_error(fd, 500, "Could not save installed.json.");
      return;
    }
    send_json(fd, 200, Json(JsonObject{{"ok", true}}));
    return;
  }
  send_error(fd, 404, "Unknown exthost action.");
}
