// The library of packs: the extensions folder, item ids, receipts, and the
// catalogue index read from the library host.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/zlib.h"
#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/ide/search.h"
#include "server/install/library.h"

// Locates the extensions folder, loads and saves the receipts, loads mcp.json, and fetches the
// library's catalogue over HTTP. Fetches go through library_get, which checks the address before
// connecting. library_index keeps the main index as text in memory, while lib_catalog_get keeps
// shard files on disk and uses an old one when a download fails; lib_v2_detail reads those shards,
// version 3 before version 2. The pattern checks towards the end hold the rules for names,
// packages and arguments. No function here takes this mutex: a caller that reads receipts or
// mcp.json in order to change them holds it until they are saved.
std::mutex g_lib_install_mu;

namespace {

// Guards the cached index text and its time. It stays held during the download, so callers that
// arrive together on a stale cache wait for one fetch and then share its result.
std::mutex g_lib_mu;
std::string g_lib_cache;
// Time of the last successful download, in milliseconds. A failed download leaves it alone, so the
// next call tries again.
int64_t g_lib_cache_at = 0;

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string cut120(const std::string& s) { return s.size() > 120 ? s.substr(0, 120) : s; }

}  // namespace

std::string ext_path() {
  std::string base = data_dir();
  // A relative data folder is joined to the working directory: "data" under /srv/app gives
  // /srv/app/data/ext, and "." gives /srv/app/ext.
  if (base.empty() || base[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) base = std::string(cwd) + (base == "." ? "" : "/" + base);
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/ext";
}

std::string ext_root() {
  // Dropping the last four characters removes the "/ext" that ext_path appends. That parent is
  // made first because mkdir creates one level at a time.
  const std::string root = ext_path();
  ::mkdir(root.substr(0, root.size() - 4).c_str(), 0755);
  ::mkdir(root.c_str(), 0755);
  for (const char* sub : {"skills", "commands", "agents", "plugins", "themes", "snippets"})
    ::mkdir((root + "/" + sub).c_str(), 0755);
  return root;
}

// An id becomes a folder name and a key in the JSON files, so dots, slashes and capitals are
// refused. "pdf-tools" passes; "-x", "a/b" and a 49-character id do not.
bool lib_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 48 || id[0] == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string lib_receipt_path() { return ext_path() + "/library.json"; }

bool lib_receipts_read(JsonObject& out) {
  // Cleared before anything can fail, so a false return leaves an empty map and not the caller's
  // old entries.
  out.clear();
  auto text = read_small(lib_receipt_path(), 2000000);
  if (!text) {
    struct stat st {};
    // Missing is an empty library; present but unreadable is not.
    return ::stat(lib_receipt_path().c_str(), &st) != 0;
  }
  auto v = try_parse_json(*text);
  if (!v || !v->is_object()) return false;
  const Json* items = v->get("items");
  if (!items || !items->is_object()) return false;
  out = items->as_object();
  return true;
}

// For listings: an unreadable file looks the same as an empty library here. Code about to save a
// changed map needs lib_receipts_read and its result instead.
JsonObject lib_receipts() {
  JsonObject m;
  lib_receipts_read(m);
  return m;
}

bool lib_save_receipts(const JsonObject& items) {
  return write_file_private(lib_receipt_path(), dump_json(Json(JsonObject{{"schema", 1}, {"items", Json(items)}})));
}

std::string library_index_url() {
  return env_or("ZOLVA_LIBRARY_URL", "https://zadavuv.com/zolva-ai/library/index.json");
}

// Keeps everything up to the last slash, so an index at /lib/index.json gives a base ending in
// /lib/. Pack files and version 2 shards are found below it, so changing the index address moves
// them too.
std::string library_base_url() {
  const std::string u = library_index_url();
  const size_t s = u.rfind('/');
  return s == std::string::npos ? "" : u.substr(0, s + 1);
}

bool library_url_ok(const std::string& url, bool& local) {
  static const EcmaRegex rx = ecma_compiled("^(https?)://([A-Za-z0-9.-]+)(:\\d+)?/[A-Za-z0-9._~%/-]*$", false);
  thread_local RxMatcher m;
  if (m.search(rx, url) != RxResult::Match) return false;
  const std::string host = lower_copy(std::string(m.group(url, 2)));
  local = host == "127.0.0.1" || host == "localhost";
  return m.group(url, 1) == "https" || local;
}

// A failure gives "" with error set, but an empty file answered with status 200 also gives "" and
// leaves error untouched. To tell them apart, pass in an empty error and test that, as lib_install
// does.
std::string library_get(const std::string& url, size_t max_bytes, std::string& error) {
  bool local = false;
  if (!library_url_ok(url, local)) {
    error = "The library address is not allowed: " + cut120(url);
    return "";
  }
  FetchResult r = http_fetch(url, {"Accept: application/json, text/plain, */*", "Cache-Control: no-cache"},
                             std::nullopt, 40, max_bytes, !local, !local);
  if (!r.error.empty()) {
    error = "Could not reach the Z.O.L.V.A AI Library: " + r.error;
    return "";
  }
  if (r.truncated) {
    error = "A library file is larger than allowed.";
    return "";
  }
  if (r.status != 200) {
    error = "The Z.O.L.V.A AI Library answered HTTP " + std::to_string(r.status) + " for " + cut120(url);
    return "";
  }
  return r.body;
}

Json library_index(bool refresh, std::string& error) {
  std::lock_guard<std::mutex> lock(g_lib_mu);
  // The text is kept for 300000 ms, five minutes, unless a refresh is asked for.
  if (refresh || g_lib_cache.empty() || now_ms() - g_lib_cache_at > 300000) {
    std::string body = library_get(library_index_url(), 4000000, error);
    if (!body.empty()) {
      g_lib_cache = std::move(body);
      g_lib_cache_at = now_ms();
    } else if (g_lib_cache.empty()) {
      return Json();
    } else {
      // The download failed but an older copy is held: that one is used, and the error is dropped
      // so that it does not accompany a usable answer.
      error.clear();
    }
  }
  Json v;
  try {
    v = parse_json(g_lib_cache);
  } catch (const std::exception& e) {
    error = std::string("The library catalog is not valid: ") + e.what();
    return Json();
  }
  // Both are checked here so that a result that is not null has an "items" array; dev_library
  // dereferences it without looking again.
  const Json* schema = v.get("schema");
  const Json* items = v.get("items");
  // Schema 1 read as a whole number (1.5 too), never converted: a huge number
  // would make the conversion undefined.
  if (schema && schema->is_number() && schema->as_number() >= 1 && schema->as_number() < 2 && items &&
      items->is_array())
    return v;
  error = "The library catalog has an unknown format. Update Z.O.L.V.A AI.";
  return Json();
}

namespace {

// The text of a catalogue file: gzip undone when the bytes carry its
// signature (a server may have undone it already), whole streams only.
bool unpack(const std::string& file, const std::string& bytes, std::string& out) {
  const bool gz = file.size() >= 4 && file.compare(file.size() - 3, 3, ".gz") == 0;
  if (!gz || bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b) {
    out = bytes;
    return true;
  }
  try {
    out = vove::zip::gunzip(bytes, 64000000);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool fresh(const std::string& path, int64_t lifetime) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Age in whole seconds. A file time in the future gives a negative age and counts as stale, so a
  // clock set back cannot keep an old file in use.
  const int64_t age = now_ms() / 1000 - static_cast<int64_t>(st.st_mtime);
  return age >= 0 && age < lifetime;
}

}  // namespace

std::string lib_v2_cache_dir() { return data_path(".zolva_library_cache"); }

// Sources are tried in order: the offline folder (version 3), a fresh disk copy unless refresh is
// set, the download, then a disk copy of any age. The name is checked before all of them because
// it is joined to folder paths and to the address.
std::string lib_catalog_get(int version, const std::string& file, bool refresh, std::string& error) {
  const bool v3 = version == 3;
  if (!lib_catalog_file_ok(file, v3)) {
    error = "Unknown catalog file.";
    return "";
  }
  // The cache is one flat folder: version 3's "detail/0ab.json.gz" is stored as
  // "v3_detail_0ab.json.gz". The prefix keeps the two versions' manifests apart.
  std::string flat = file;
  for (char& c : flat)
    if (c == '/') c = '_';
  const std::string cache = lib_v2_cache_dir() + "/" + (v3 ? "v3_" : "") + flat;
  std::string text;
  const auto unpacked = [&](const std::string& bytes) {
    if (!unpack(file, bytes, text)) {
      error = "A catalog file is damaged.";
      return std::string();
    }
    return text;
  };
  if (v3) {
    const std::string dir = env_or("ZOLVA_LIBRARY_V3_DIR", "");
    struct stat st {};
    // A manifest.json in the offline folder makes it the sole source: refresh has no effect, and a
    // missing shard is an error, not a reason to go to the network.
    if (!dir.empty() && ::stat((dir + "/manifest.json").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto bytes = read_small(dir + "/" + file, 40000000);
      if (!bytes) {
        error = "That file is missing from the offline Library copy.";
        return "";
      }
      return unpacked(*bytes);
    }
  }
  // One hour for the manifest, six hours for the shards.
  const int64_t lifetime = file == "manifest.json" ? 3600 : 21600;
  if (!refresh && fresh(cache, lifetime))
    if (auto bytes = read_small(cache, 40000000)) {
      std::string t;
      // A cached file that is damaged or empty is passed over and downloaded again.
      if (unpack(file, *bytes, t) && !t.empty()) return t;
    }
  std::string base;
  if (v3) {
    const std::string set = env_or("ZOLVA_LIBRARY_V3_URL", "");
    bool local = false;
    // The "x" stands for a file name, so that the address pattern can test a folder address. The
    // real name is later appended as it is, so the variable has to end in a slash. An address that
    // fails is ignored and the next choice applies.
    if (!set.empty() && library_url_ok(set + "x", local)) base = set;
    else if (!env_or("ZOLVA_LIBRARY_URL", "").empty()) base = library_base_url() + "v3/";
    else base = "https://zadavuv.com/zolva-library/v3/";
  } else {
    base = library_base_url() + "v2/";
  }
  const std::string body = library_get(base + file, 40000000, error);
  if (!body.empty()) {
    // Unpacked before it is stored, so a damaged download does not replace a good cached copy. The
    // disk gets the bytes as received, which are unpacked again on each read.
    std::string t = unpacked(body);
    if (t.empty()) return "";
    ::mkdir(lib_v2_cache_dir().c_str(), 0755);
    // Each writer has a file of its own until the rename, so two requests
    // storing the same shard never tear it.
    const std::string mine = cache + "." + random_hex(4);
    if (write_file_private(mine, body) && ::rename(mine.c_str(), cache.c_str()) != 0) ::unlink(mine.c_str());
    return t;
  }
  if (auto bytes = read_small(cache, 40000000)) {
    error.clear();
    return unpacked(*bytes);
  }
  if (error.empty()) error = "The catalog file is empty.";
  return "";
}

// The shard is chosen by the first hex digits of the id's SHA-256: three for version 3 (4096
// shards), two for version 2 (256). Each version is tried twice, the second time with refresh, so
// an item newer than the cached shard is still found.
std::optional<Json> lib_v2_detail(const std::string& id, std::string& error) {
  const std::string hash = sha256_hex(id);
  std::string quiet;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string text = lib_catalog_get(3, "detail/" + hash.substr(0, 3) + ".json.gz", attempt == 1, quiet);
    // Version 3 is unavailable, so move on to version 2. Its message stays in `quiet`; the caller
    // gets the one from version 2.
    if (text.empty()) break;
    auto v = try_parse_json(text);
    if (v)
      if (const Json* d = v->get(id); d && d->is_object()) return *d;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string text = lib_catalog_get(2, "detail/" + hash.substr(0, 2) + ".json", attempt == 1, error);
    if (text.empty()) return std::nullopt;
    try {
      const Json v = parse_json(text);
      if (const Json* d = v.get(id); d && d->is_object()) return *d;
    } catch (const std::exception& e) {
      error = std::string("The catalog is not valid: ") + e.what();
    }
  }
  if (error.empty()) error = "That item is not in the Z.O.L.V.A AI Library (it may have been removed).";
  return std::nullopt;
}

bool lib_https_url(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled("^https://[A-Za-z0-9.-]+(:\\d+)?/[^\\s\"'<>]*$", false);
  return rx_found(rx, text);
}

bool lib_catalog_file_ok(const std::string& file, bool v3) {
  static const EcmaRegex rx3 = ecma_compiled(
      "^(?:manifest\\.json|list/(?:mcp|skill|plugin|tool)-\\d{1,4}\\.json\\.gz|detail/[0-9a-f]{3}\\.json\\.gz|q/"
      "[a-z0-9]{2}\\.json\\.gz)$", false);
  static const EcmaRegex rx2 = ecma_compiled(
      "^(?:manifest\\.json|list/(?:mcp|skill|plugin|tool)-\\d{1,3}\\.json|detail/[0-9a-f]{2}\\.json)$", false);
  return rx_found(v3 ? rx3 : rx2, file);
}

bool lib_pypi_pinned(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled("^[A-Za-z0-9][A-Za-z0-9._-]*==[0-9][0-9A-Za-z.+!-]*$", false);
  return rx_found(rx, text);
}

// The tag or digest is mandatory, so a bare "redis" fails. Any ":latest" in the text fails as
// well, including "redis:latest-alpine".
bool lib_image_pinned(const std::string& text) {
  static const EcmaRegex rx =
      ecma_compiled("^[a-z0-9][a-z0-9._/-]*(?::[A-Za-z0-9._-]{1,128}|@sha256:[a-f0-9]{64})$", false);
  return rx_found(rx, text) && text.find(":latest") == std::string::npos;
}

// Without "/", "?", "&" or "%", a typed value cannot add a path segment or a parameter to the
// address it is put into.
bool lib_url_value_ok(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled("^[A-Za-z0-9._~-]{1,200}$", false);
  return rx_found(rx, text);
}

bool lib_header_name_ok(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled("^[A-Za-z0-9_-]{1,64}$", false);
  return rx_found(rx, text);
}

bool lib_env_name_ok(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled("^[A-Za-z_][A-Za-z0-9_]{0,63}$", false);
  return rx_found(rx, text);
}

// The class allows dots, so "../x" would match the pattern; the separate search for ".." refuses
// it. The commit must be the full lower-case hash, not a short form.
bool lib_source_ok(const std::string& repo, const std::string& commit) {
  static const EcmaRegex repo_rx = ecma_compiled("^[A-Za-z0-9_.-]{1,100}/[A-Za-z0-9_.-]{1,100}$", false);
  static const EcmaRegex commit_rx = ecma_compiled("^[0-9a-f]{40}$", false);
  return rx_found(repo_rx, repo) && repo.find("..") == std::string::npos && rx_found(commit_rx, commit);
}

bool lib_pkg_ok(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled(
      "^(?:@[a-z0-9][a-z0-9._-]*/)?[a-z0-9][a-z0-9._-]*@\\d+\\.\\d+\\.\\d+(?:-[0-9A-Za-z.-]+)?$", false);
  return rx_found(rx, text);
}

// Three shapes pass: an option such as "--port=8080", a whole placeholder such as "{FOLDER}", and
// a lower-case word of up to 32 characters. A placeholder inside an option, "--dir={FOLDER}",
// fails because the value part has no braces.
bool lib_flag_ok(const std::string& text) {
  static const EcmaRegex rx = ecma_compiled(
      "^(?:--?[A-Za-z0-9][A-Za-z0-9-]*(?:=[A-Za-z0-9._:/-]*)?|\\{[A-Z][A-Z0-9_]*\\}|[a-z][a-z0-9-]{0,31})$", false);
  return rx_found(rx, text);
}

std::optional<Json> lib_mcp_load(std::string& error) {
  auto text = read_small(ext_root() + "/mcp.json", 1000000);
  if (!text || trim(*text).empty()) {
    struct stat st {};
    // Present but over the cap is not an empty configuration: writing one
    // back would drop every server in it.
    if (!text && ::stat((ext_root() + "/mcp.json").c_str(), &st) == 0) {
      error = "Your mcp.json has an error (it is larger than allowed). Fix it in Extensions \xE2\x86\x92 MCP \xE2\x86\x92 Edit mcp.json first.";
      return std::nullopt;
    }
    return Json(JsonObject{{"mcpServers", Json(JsonObject{})}});
  }
  Json v;
  try {
    v = parse_json(*text);
  } catch (const std::exception& e) {
    error = std::string("Your mcp.json has an error (") + e.what() +
            "). Fix it in Extensions \xE2\x86\x92 MCP \xE2\x86\x92 Edit mcp.json first.";
    return std::nullopt;
  }
  if (!v.is_object()) {
    error = "Your mcp.json has an error (not an object). Fix it in Extensions \xE2\x86\x92 MCP \xE2\x86\x92 Edit mcp.json first.";
    return std::nullopt;
  }
  // Callers dereference "mcpServers" without a check, so it is made an object here.
  const Json* s = v.get("mcpServers");
  if (!s || !s->is_object()) v["mcpServers"] = Json(JsonObject{});
  return v;
}

void lib_mcp_forget(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mcp_mu);
  auto it = g_mcp.find("*/" + name);
  if (it == g_mcp.end()) return;
  if (it->second) {
    // Locks are taken in the order g_mcp_mu, then the connection's own. The inner guard ends with
    // its block, before erase drops the map's hold on the connection that owns that mutex.
    std::lock_guard<std::mutex> conn(it->second->mu);
    mcp_kill(*it->second);
  }
  g_mcp.erase(it);
}
