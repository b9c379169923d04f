// Model providers and routes: endpoint settings, the registry built from the
// provider catalogue, model discovery, blocks and model health, statistics.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Json;

// ---------------------------------------------------------------------------
// Endpoint settings (read from the environment on every call)

// One OpenAI-compatible chat endpoint.
struct ModelConfig {
  std::string base_url;  // without trailing '/'
  std::string api_key;
  std::string model;
};

// How to reach the OpenCode layer; an empty url means it is not configured.
struct OpenCodeSettings {
  std::string url;  // trimmed, without trailing '/'
  std::string password;
};

// The hosted model handed out by the credentials gateway, when it gave one.
// Filled once at start-up before any other thread exists; read without locks.
extern std::optional<ModelConfig> g_runtime_config;

// The hosted model when the gateway gave one, else LLM_BASE_URL/LLM_API_KEY/LLM_MODEL.
ModelConfig model_config();
// FALLBACK_BASE_URL/FALLBACK_API_KEY/FALLBACK_MODEL: a model on this computer.
ModelConfig fallback_config();
// OPENCODE_URL and OPENCODE_SERVER_PASSWORD.
OpenCodeSettings opencode_settings();
// The sync store's address derived from LLM_CREDENTIALS_URL, or "".
std::string gateway_store_url();
// Trimmed, then every trailing '/' removed ("///" becomes "").
std::string strip_url(const std::string& text);

// ---------------------------------------------------------------------------
// Registry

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
  std::string base_url;  // as written in the catalogue, before expansion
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

// Filled once at start-up before any other thread exists; read without locks.
extern std::vector<Route> g_routes;
extern std::vector<ProviderInfo> g_providers;

// Rebuilds g_providers and g_routes from the catalogue, the keys and the
// environment, and prints the summary line. Start-up only (takes no lock).
void build_registry();
// A named key's value: the key table first, then the environment (trimmed).
std::string secret_value(const std::string& name);
// An integer setting with default and bounds.
int env_int(const char* name, int fallback, int min, int max);
// "org/model:free" -> "model"; the whole id when nothing would be left.
std::string short_model_name(const std::string& model);
// Appends one route per model id to g_routes and updates info. `provider` is
// the catalogue object; `wait` the default wait of routes not of kind "local"
// (the LLM_WAIT_SECONDS value of this build).
void add_provider_routes(const Json& provider, ProviderInfo& info, const std::string& kind,
                         const std::vector<std::string>& models, const std::string& base_url,
                         const std::string& key, int wait);
// Replaces every "${NAME}" by secret_value(NAME); "" when a reference is
// unclosed or names an empty key. Trailing '/' removed.
std::string expand_base_url(const std::string& base_url);

// ---------------------------------------------------------------------------
// Model discovery

// Parts of model ids (lower case) that mark models not meant for chat:
// embeddings, speech, images, moderation and the like.
extern const char* const k_non_chat_markers[27];
// Largest model-list answer read; a larger one is refused as no answer.
constexpr size_t k_discovery_max_bytes = 8u << 20;

// GET base_url + "/models". Nothing when there is no usable answer. `owners`,
// when given, receives the "owned_by" of each id. `error`, when given,
// receives a sentence for the log when the answer was refused for its size
// (every other failure is silent).
std::optional<std::vector<std::string>> discover_models(const std::string& base_url,
                                                        const std::string& key,
                                                        const std::vector<std::string>& header_lines,
                                                        std::vector<std::string>* owners = nullptr,
                                                        std::string* error = nullptr);

struct DiscoveredModels {
  std::vector<std::string> models;
  bool owner_set_aside = false;  // an answered id was set aside by an owner filter
};

// The provider's model list from a discovery answer: the catalogue ids it
// holds, then the accepted answered ids (filters, sorted, preferred) up to cap.
DiscoveredModels choose_discovered_models(const Json& provider, const std::vector<std::string>& catalogue,
                                          const std::vector<std::string>& answered,
                                          const std::vector<std::string>& owners, int cap);
// Position of the first entry of prefer that id contains, or prefer.size().
size_t prefer_rank(const std::string& id, const std::vector<std::string>& prefer);

// ---------------------------------------------------------------------------
// Blocks and model health

// Every route of the free OpenCode pool is blocked while this key runs.
extern const char* const FREE_POOL;  // "$opencode-free-pool"

// Blocks: key to (until ms since the epoch, reason).
extern std::map<std::string, std::pair<int64_t, std::string>> g_blocked;
extern std::mutex g_block_mutex;
// Dead routes and model_health.json; g_dead_mu is taken before g_block_mutex.
extern std::map<std::string, std::pair<int64_t, std::string>> g_dead;
extern std::mutex g_dead_mu;

// Sets (or replaces) the block of key. Takes g_block_mutex.
void block_route(const std::string& key, int64_t until, const std::string& reason);
// Why the route is blocked now, or nothing. Takes g_block_mutex per key.
std::optional<std::string> route_blocked(const Route& route);
// True when the text speaks of a rate, quota, limit or something exceeded.
bool looks_rate_limited(const std::string& text);
// Writes g_dead to model_health.json whole; the caller holds g_dead_mu.
void dead_save_locked();
// One pass of the health thread: drops ended dead routes and lifts the block
// of every dead route whose model its provider lists again.
void model_health_pass(bool test_mode);
// Body of the model-health thread; never returns.
void model_health_loop();

// ---------------------------------------------------------------------------
// Statistics and ranking

struct ModelStat {
  int n = 0;
  int ok = 0;
  int fails_in_row = 0;
  double ewma_ms = 0;
  int64_t last_at = 0;
  int64_t last_ok_at = 0;
};

// Route id to record; g_mstat_mu guards it, the two flags and model_stats.json.
extern std::map<std::string, ModelStat> g_mstat;
extern std::mutex g_mstat_mu;
extern bool g_mstat_loaded;
extern int64_t g_mstat_saved;

// Reads model_stats.json once per process.
void model_stats_load_locked();
// The statistics object as model_stats.json holds it.
Json model_stats_json_locked();
// The update after one attempt. Takes g_mstat_mu itself: do not hold it.
void model_stats_record(const std::string& id, bool success, int64_t elapsed_ms);
// Stably moves routes from index start on behind healthier ones. Takes
// g_mstat_mu itself.
void model_stats_reorder(std::vector<Route>& routes, size_t start);
// The ranking penalty of a record at time now (ms since the epoch).
int model_stat_penalty(const ModelStat& stat, int64_t now);
