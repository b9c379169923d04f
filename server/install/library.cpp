// The library of packs: the extensions folder, item ids, receipts, and the
// catalogue index read from the library host.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "server/fetch.h"
#include "server/files.h"
#include "server/install/library.h"
#include "server/json.h"

std::mutex g_lib_install_mu;

namespace {

std::mutex g_lib_mu;
std::string g_lib_cache;
int64_t g_lib_cache_at = 0;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string cut120(const std::string& s) { return s.size() > 120 ? s.substr(0, 120) : s; }

}  // namespace

std::string ext_root() {
  std::string base = data_dir();
  if (base.empty() || base[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) base = std::string(cwd) + (base == "." ? "" : "/" + base);
  }
  const std::string root = base + "/ext";
  ::mkdir(base.c_str(), 0755);
  ::mkdir(root.c_str(), 0755);
  for (const char* sub : {"skills", "commands", "agents", "plugins", "themes", "snippets"})
    ::mkdir((root + "/" + sub).c_str(), 0755);
  return root;
}

bool lib_id_ok(const std::string& id) {
  if (id.empty() || id.size() > 48 || id[0] == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string lib_receipt_path() { return ext_root() + "/library.json"; }

bool lib_receipts_read(JsonObject& out) {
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

std::string library_base_url() {
  const std::string u = library_index_url();
  const size_t s = u.rfind('/');
  return s == std::string::npos ? "" : u.substr(0, s + 1);
}

bool library_url_ok(const std::string& url, bool& local) {
  static const std::regex rx("^(https?)://([A-Za-z0-9.-]+)(:\\d+)?/[A-Za-z0-9._~%/-]*$");
  std::smatch m;
  if (!std::regex_match(url, m, rx)) return false;
  const std::string host = lower_copy(m[2].str());
  local = host == "127.0.0.1" || host == "localhost";
  return m[1].str() == "https" || local;
}

std::string library_get(const std::string& url, size_t max_bytes, std::string& error) {
  bool local = false;
  if (!library_url_ok(url, local)) {
    error = "The library address is not allowed: " + cut120(url);
    return "";
  }
  FetchResult r = http_fetch(url, {"Accept: application/json, text/plain, */*", "Cache-Control: no-cache"},
                             std::nullopt, 40, max_bytes, !local);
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
  if (refresh || g_lib_cache.empty() || now_ms() - g_lib_cache_at > 300000) {
    std::string body = library_get(library_index_url(), 4000000, error);
    if (!body.empty()) {
      g_lib_cache = std::move(body);
      g_lib_cache_at = now_ms();
    } else if (g_lib_cache.empty()) {
      return Json();
    } else {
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
  const Json* schema = v.get("schema");
  const Json* items = v.get("items");
  if (schema && schema->is_number() && static_cast<long long>(schema->as_number()) == 1 && items &&
      items->is_array())
    return v;
  error = "The library catalog has an unknown format. Update Z.O.L.V.A AI.";
  return Json();
}
