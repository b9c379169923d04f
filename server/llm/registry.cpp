// The least registry: no catalogue is read yet, so there are no providers and
// routes; the endpoint settings and blocks are real.
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "server/files.h"
#include "server/keys.h"
#include "server/llm/llm.h"

std::vector<Route> g_routes;
std::vector<ProviderInfo> g_providers;
std::optional<ModelConfig> g_runtime_config;
std::map<std::string, std::pair<int64_t, std::string>> g_blocked;
std::mutex g_block_mutex;
std::map<std::string, std::pair<int64_t, std::string>> g_dead;
std::mutex g_dead_mu;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void build_registry() {
  g_routes.clear();
  g_providers.clear();
}

ModelConfig model_config() {
  if (g_runtime_config) return *g_runtime_config;
  ModelConfig c;
  c.base_url = strip_slashes(trim(env_text("LLM_BASE_URL")));
  c.api_key = trim(env_text("LLM_API_KEY"));
  c.model = trim(env_text("LLM_MODEL"));
  return c;
}

std::string gateway_store_url() {
  const char* mirror = std::getenv("ZOLVA_SYNC_MIRROR");
  if (mirror && std::string(mirror) == "off") return "";
  std::string url = env_text("LLM_CREDENTIALS_URL");
  if (url.empty()) return "";
  size_t at = url.rfind("/credentials");
  if (at == std::string::npos) return "";
  return url.substr(0, at) + "/store";
}

std::string secret_value(const std::string& name) {
  if (name.empty()) return "";
  auto it = g_keys.find(name);
  if (it != g_keys.end() && !it->second.empty()) return it->second;
  const char* v = std::getenv(name.c_str());
  return v ? trim(v) : std::string();
}

int env_int(const char* name, int fallback, int min, int max) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(v, &end, 10);
  if (end == v || errno == ERANGE || n < INT_MIN || n > INT_MAX) return fallback;
  if (n < min) return min;
  if (n > max) return max;
  return static_cast<int>(n);
}

void block_route(const std::string& key, int64_t until, const std::string& reason) {
  std::lock_guard<std::mutex> lock(g_block_mutex);
  g_blocked[key] = {until, reason};
}

namespace {
// The running block of key, erasing an expired one; caller holds g_block_mutex.
std::optional<std::string> block_of_locked(const std::string& key, int64_t now) {
  auto it = g_blocked.find(key);
  if (it == g_blocked.end()) return std::nullopt;
  if (now < it->second.first) return it->second.second;
  g_blocked.erase(it);
  return std::nullopt;
}
}  // namespace

std::optional<std::string> route_blocked(const Route& route) {
  std::vector<std::string> keys{route.id};
  if (route.kind == "opencode") keys.push_back(route.model);
  keys.push_back("provider:" + route.provider);
  for (const std::string& key : keys) {
    const int64_t now = now_ms();
    std::lock_guard<std::mutex> lock(g_block_mutex);
    if (!key.empty()) {
      if (auto r = block_of_locked(key, now)) return r;
    }
    bool free_pool = (key.size() >= 6 && key.compare(key.size() - 5, 5, "-free") == 0) ||
                     key == "opencode/big-pickle";
    if (free_pool) {
      if (auto r = block_of_locked("$opencode-free-pool", now)) return r;
    }
  }
  return std::nullopt;
}

void model_health_loop() {}
