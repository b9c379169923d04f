// Provider keys: the list the settings page shows (whether each key is set and
// where it comes from, never a value), the save into the keys file followed by
// a restart that loads it, and a one-line test of a provider.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "server/web/web.h"

namespace {

// Passed to read_small as the size limit for the catalogue file.
constexpr size_t k_max_catalogue = 8000000;
// In bytes, checked after the route has trimmed the value.
constexpr size_t k_max_key_value = 600;

// An empty value counts as not set.
bool secret_set(const std::string& name) { return !secret_value(name).empty(); }

// The first match wins, so a name held in several places is reported as "app" before "gateway"
// before "env". An empty name, as for a provider without a key, has no source.
std::string key_source(const std::string& key) {
  if (key.empty()) return "";
  if (g_app_keys.count(key)) return "app";
  if (g_keys.count(key)) return "gateway";
  if (std::getenv(key.c_str())) return "env";
  return "";
}

Json named_key(const char* name) {
  Json o{JsonObject{}};
  o["key"] = std::string(name);
  o["key_set"] = secret_set(name);
  return o;
}

// The names a save may write: four fixed ones plus those the provider catalogue mentions. The file
// is read again on each call. If it is missing, unparsable or has no "providers" array, the fixed
// names can still be saved. Names may repeat, which does no harm because the caller only tests
// membership.
std::vector<std::string> savable_names() {
  std::vector<std::string> names = {"TAVILY_API_KEY", "BRAVE_API_KEY", "ZOLVA_PAID_PROVIDERS", "FAL_KEY"};
  const char* env = std::getenv("PROVIDERS_FILE");
  // A variable that exists but is empty falls back to the default, as an unset one does.
  const std::string path = env && *env ? env : "providers.json";
  const std::optional<std::string> text = read_small(path, k_max_catalogue);
  if (!text) return names;
  const std::optional<Json> cat = try_parse_json(*text);
  if (!cat) return names;
  const Json* list = cat->get("providers");
  if (!list || !list->is_array()) return names;
  for (const Json& p : list->as_array()) {
    const std::string key = get_string(p, "key");
    if (!key.empty()) names.push_back(key);
    const Json* req = p.get("requires");
    if (req && req->is_array())
      for (const Json& r : req->as_array())
        if (r.is_string()) names.push_back(r.as_string());
    const std::string base = get_string(p, "base_url_key");
    if (!base.empty()) names.push_back(base);
  }
  return names;
}

// The keys file holds one NAME=value per line without escaping, so a line break inside a value
// would start another entry. An empty value passes, because the save route reads it as a removal.
// The bytes are taken as unsigned: where char is signed, UTF-8 bytes would be negative and fail
// the < 0x20 test.
bool key_value_ok(const std::string& v) {
  if (v.size() > k_max_key_value) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Saves are serialised and each starts from the keys of the previous save, so
// a second save before the restart keeps the first one's change.
std::mutex g_save_mutex;
// The map as last written to disk, guarded by g_save_mutex. It is needed because g_app_keys is not
// updated by a save here.
std::map<std::string, std::string> g_saved_keys;
// A separate flag, since an empty g_saved_keys is a valid state once the last key has been
// removed; testing for empty would bring the old keys back.
bool g_saved_keys_ready = false;

// Produces the whole file, not a change to it, so the map passed in must hold every key that is to
// survive. The map's ordering keeps the lines sorted by name.
std::string key_file_text(const std::map<std::string, std::string>& keys) {
  std::string out = "# Z.O.L.V.A AI provider keys saved from Settings -> Providers (never sent to browsers)\n";
  for (const auto& [name, value] : keys) out += name + "=" + value + "\n";
  return out;
}

// Runs on a detached thread so the route can return while the wait goes on. Each successful save
// starts one.
void schedule_restart() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Through stdio: the standard C++ streams would cost every tool run their
    // set-up before main.
    std::fputs("Restarting Z.O.L.V.A AI to load the new provider keys...\n", stdout);
    std::fflush(stdout);
    // Both ends go through the shutdown watcher, which stops the children
    // before the process ends; this thread never calls exit itself.
    if (zolva_request_restart()) return;
    // Reached when the restart request returns false. The process is then only asked to stop, and
    // the user has to start it again.
    std::fputs("Restart: please start Z.O.L.V.A AI again to load the new keys.\n", stderr);
    std::fflush(stderr);
    zolva_request_stop();
  }).detach();
}

}  // namespace

// For keys, only the name, a set flag and the source go out. Any new field added here reaches the
// browser, so it must not carry what secret_value returns for a key.
void send_keys_list(int fd) {
  Json providers{JsonArray{}};
  for (const ProviderInfo& p : g_providers) {
    Json o{JsonObject{}};
    o["id"] = p.id;
    o["name"] = p.name;
    o["key"] = p.key;
    o["keyless"] = p.keyless;
    o["connected"] = p.connected;
    o["models"] = static_cast<long long>(p.models);
    // Keeps the total from falling below the connected count: models 12 with models_total 0 is
    // sent as 12.
    o["models_total"] = static_cast<long long>(std::max(p.models, p.models_total));
    o["status"] = p.status;
    o["signup"] = p.signup;
    o["limits"] = p.limits;
    o["privacy"] = p.privacy;
    o["trains"] = p.trains;
    // The first test avoids looking up an empty name for a provider that has no key.
    o["key_set"] = !p.key.empty() && secret_set(p.key);
    o["key_source"] = key_source(p.key);
    Json req{JsonArray{}};
    for (const std::string& name : p.required_keys) {
      Json r{JsonObject{}};
      r["name"] = name;
      r["set"] = secret_set(name);
      req.push_back(std::move(r));
    }
    o["requires"] = std::move(req);
    o["paid"] = p.paid;
    o["local"] = p.local;
    o["paid_on"] = p.paid_on;
    if (!p.base_url_key.empty()) {
      o["base_url_key"] = p.base_url_key;
      o["base_url_default"] = p.base_url;
      // Unlike a key, the configured address is sent as it is, next to the default.
      o["base_url"] = trim(secret_value(p.base_url_key));
    }
    providers.push_back(std::move(o));
  }
  Json out{JsonObject{}};
  out["providers"] = std::move(providers);
  Json search{JsonArray{}};
  search.push_back(named_key("TAVILY_API_KEY"));
  search.push_back(named_key("BRAVE_API_KEY"));
  out["search"] = std::move(search);
  Json tools{JsonArray{}};
  tools.push_back(named_key("FAL_KEY"));
  out["tools"] = std::move(tools);
  send_json(fd, 200, out);
}

// An empty value removes the key: FAL_KEY with a value of two spaces is trimmed to nothing and
// erased. The new keys take effect through the restart, not in this process.
void save_key_route(int fd, const Json& body) {
  const std::string name = trim(get_string(body, "name"));
  const std::string value = trim(get_string(body, "value"));
  bool known = false;
  // Only listed names are accepted, so a request cannot put an arbitrary setting into the file. An
  // empty name never matches.
  for (const std::string& n : savable_names()) known = known || (!name.empty() && n == name);
  if (!known) {
    send_error(fd, 400, "Unknown key name.");
    return;
  }
  if (!key_value_ok(value)) {
    send_error(fd, 400, "That key looks invalid.");
    return;
  }
  {
    // Held from the copy through the write to the commit. Otherwise two saves could start from the
    // same map and the later write would lose the earlier change.
    std::lock_guard<std::mutex> lock(g_save_mutex);
    if (!g_saved_keys_ready) {
      g_saved_keys = g_app_keys;
      g_saved_keys_ready = true;
    }
    // The change is made on a copy, so a failed write leaves g_saved_keys matching the last
    // successful save and the refused change does not slip into the next one.
    std::map<std::string, std::string> next = g_saved_keys;
    if (value.empty())
      next.erase(name);
    else
      next[name] = value;
    if (!write_file_private(data_path(".zolva_keys.env"), key_file_text(next))) {
      send_error(fd, 500, "Could not save the key on the server.");
      return;
    }
    g_saved_keys = std::move(next);
  }
  Json ok{JsonObject{}};
  ok["ok"] = true;
  ok["restarting"] = true;
  // The answer goes out before the restart is scheduled, since the restart ends the process that
  // holds this connection.
  send_json(fd, 200, ok);
  schedule_restart();
}

// Once a route is found the HTTP answer is 200 even if the provider fails; the outcome is in "ok",
// with "reply" or "error" beside it. The 404 is only for a provider or model without a matching
// route.
void test_key_route(int fd, const Json& body) {
  const std::string provider = get_string(body, "provider");
  const std::string model = get_string(body, "model");
  const Route* route = nullptr;
  for (const Route& r : g_routes) {
    // Only "openai" routes fit, because the request below is built for /chat/completions. With no
    // model given, the provider's first such route is tested.
    if (r.provider != provider || r.kind != "openai") continue;
    if (!model.empty() && r.id != model) continue;
    route = &r;
    break;
  }
  if (!route) {
    send_error(fd, 404, "This provider has no connected model to test yet.");
    return;
  }
  std::vector<std::string> headers = {"Content-Type: application/json"};
  // A route without a key sends no Authorization header at all, rather than an empty Bearer.
  if (!route->api_key.empty()) headers.push_back("Authorization: Bearer " + route->api_key);
  Json msg{JsonObject{}};
  msg["content"] = std::string("Reply with exactly: OK");
  msg["role"] = std::string("user");
  Json messages{JsonArray{}};
  messages.push_back(std::move(msg));
  Json req{JsonObject{}};
  // Far more than "OK" needs, to leave room for models that spend tokens on reasoning before they
  // answer.
  req["max_tokens"] = 1500LL;
  req["messages"] = std::move(messages);
  // The request is matched on the route's id, but the provider is sent route->model and the page
  // gets route->label.
  req["model"] = route->model;
  req["stream"] = false;
  const auto start = std::chrono::steady_clock::now();
  // Local model servers are providers too, so private addresses are allowed.
  const FetchResult res = http_fetch(route->base_url + "/chat/completions", headers, dump_json(req), 45,
                                     1000000, false);
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start).count();
  const bool answered = res.error.empty() && res.status >= 200 && res.status <= 299;
  std::string reply;
  if (answered) {
    if (const std::optional<Json> parsed = try_parse_json(res.body))
      if (std::optional<std::string> text = extract_content(*parsed)) reply = *text;
    // A body with "choices" but no text still shows that the key and address work. Filling reply
    // makes the test a success, because everything below judges by whether reply is empty.
    if (reply.empty() && res.body.find("\"choices\"") != std::string::npos)
      reply = "(reachable: the model was still reasoning when the test budget ran out)";
  }
  const std::string status_text = "HTTP " + std::to_string(res.status);
  usage_record(route->provider, !reply.empty(), static_cast<long>(res.status),
               res.error.empty() ? status_text : res.error, ms);
  Json out{JsonObject{}};
  out["model"] = route->label;
  out["ms"] = static_cast<long long>(ms);
  out["ok"] = !reply.empty();
  if (!reply.empty()) {
    out["reply"] = cut_utf8_copy(reply, 200);
  } else {
    // A transport error comes first; otherwise the status and the start of the body, such as "HTTP
    // 401: ...". A 2xx answer without usable content also ends here.
    out["error"] = !res.error.empty() ? res.error : status_text + ": " + cut_utf8_copy(res.body, 240);
  }
  send_json(fd, 200, out);
}
