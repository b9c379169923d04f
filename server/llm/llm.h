// Model providers and routes: the registry, endpoint settings and blocks.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Json;

// One provider of providers.json.
struct ProviderInfo {
  std::string id;
  std::string name;
  std::string key;  // the name of the provider's key, never its value
  std::string signup;
  std::string limits;
  std::string privacy;
  std::string status;
  std::string base_url_key;
  std::string base_url;
  std::vector<std::string> required_keys;  // "requires" in the catalogue; a keyword here
  bool connected = false;
  bool keyless = false;
  bool trains = false;
  bool paid = false;
  bool local = false;
  bool paid_on = false;
  int models = 0;
  int models_total = 0;
};

// One selectable model route.
struct Route {
  std::string id;
  std::string label;
  std::string name;
  std::string kind;
  std::string model;
  std::string provider;
  std::string provider_name;
  std::string base_url;
  std::string api_key;
  bool shared = false;
  bool auto_ = false;  // "auto" in the catalogue and the status; a keyword here
  bool vision = false;
  bool trains = false;
  bool paid = false;
  bool local = false;
  int wait_seconds = 60;
  int parallel = 0;
};

// One OpenAI-compatible chat endpoint.
struct ModelConfig {
  std::string base_url;  // without trailing '/'
  std::string api_key;
  std::string model;
};

// Filled once at start-up before any other thread exists; read without locks.
extern std::vector<Route> g_routes;
extern std::vector<ProviderInfo> g_providers;
extern std::optional<ModelConfig> g_runtime_config;

void build_registry();
// The hosted model when the gateway gave one, else LLM_BASE_URL/LLM_API_KEY/LLM_MODEL.
ModelConfig model_config();
// The sync store's address derived from LLM_CREDENTIALS_URL, or "".
std::string gateway_store_url();
// A named key's value: the key table first, then the environment (trimmed).
std::string secret_value(const std::string& name);
// An integer setting with default and bounds.
int env_int(const char* name, int fallback, int min, int max);

// Blocks: key to (until ms since the epoch, reason).
extern std::map<std::string, std::pair<int64_t, std::string>> g_blocked;
extern std::mutex g_block_mutex;
// Dead routes and model_health.json; g_dead_mu is taken before g_block_mutex.
extern std::map<std::string, std::pair<int64_t, std::string>> g_dead;
extern std::mutex g_dead_mu;

void block_route(const std::string& key, int64_t until, const std::string& reason);
// Why the route is blocked now, or nothing.
std::optional<std::string> route_blocked(const Route& route);
// Body of the model-health thread.
void model_health_loop();
