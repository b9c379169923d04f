// The provider registry: providers.json, the key table and the environment
// become g_providers (one entry per catalogue provider, with a status text)
// and g_routes (one entry per selectable model).
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/llm/llm.h"

// Rebuilt as a whole by build_registry, so a reference or iterator into it does not outlive the
// next build. The order carries meaning: routes follow the catalogue's provider order and each
// provider's model order, with the configured model, if there is one, put in front.
std::vector<Route> g_routes;
// Holds providers that made no route too; their status then tells the user what is missing.
std::vector<ProviderInfo> g_providers;

namespace {

// The catalogue is a hand-edited local file; anything larger is not one.
constexpr size_t k_catalogue_max_bytes = 16u << 20;

// Absent members and non-boolean values read as false, so "keyless": "true" written as a string
// does not set the flag.
bool flag_member(const Json& object, const char* key) {
  const Json* v = object.get(key);
  return v && v->is_bool() && v->as_bool();
}

// A JSON number cut toward zero; values beyond int saturate instead of
// overflowing the conversion.
std::optional<int> int_member(const Json& object, const char* key) {
  const Json* v = object.get(key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = std::trunc(v->as_number());
  // NaN fails both range tests below and would reach the cast, where converting it to int is
  // undefined.
  if (std::isnan(d)) return std::nullopt;
  if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

// Expects lo <= hi.
int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Settings read once per build.
struct BuildSettings {
  // Filled by build_registry before the first provider is processed, so the providers of one build
  // see the same values.
  OpenCodeSettings opencode;
  ModelConfig fallback;
  int wait = 60;
  int max_models = 25;
};

// Takes the entry by value and moves it into the list, so a caller must finish editing info first
// and not read it afterwards.
void list_provider(ProviderInfo info) { g_providers.push_back(std::move(info)); }

// Turns one catalogue entry into a g_providers entry plus zero or more routes. Each exit after the
// id check lists the provider, so an unusable one still appears with its reason. Routes are added
// before info is listed, because add_provider_routes writes the model count and status into info.
void process_provider(const Json& p, const BuildSettings& settings) {
  ProviderInfo info;
  if (const Json* models = p.get("models"); models && models->is_array())
    info.models_total = static_cast<int>(models->as_array().size());
  info.id = get_string(p, "id");
  info.name = get_string(p, "name", info.id);
  info.key = get_string(p, "key");
  info.signup = get_string(p, "signup");
  info.limits = get_string(p, "limits");
  info.privacy = get_string(p, "privacy");
  info.keyless = flag_member(p, "keyless");
  info.trains = flag_member(p, "trains");
  info.required_keys = json_strings(p.get("requires"));
  info.paid = flag_member(p, "paid");
  info.local = flag_member(p, "local");
  info.base_url_key = get_string(p, "base_url_key");
  info.base_url = get_string(p, "base_url");
  // The commas on both sides make this a whole-name match: with "ab,cd" the text searched is
  // ",ab,cd,", which contains ",cd," but not ",c,". A space after a comma counts as part of the
  // name.
  if (info.paid)
    info.paid_on = ("," + secret_value("ZOLVA_PAID_PROVIDERS") + ",").find("," + info.id + ",") != std::string::npos;
  const std::string kind = get_string(p, "kind", "openai");
  // An entry without an id is dropped silently, since route ids and the disable variable are built
  // from it.
  if (info.id.empty()) return;

  // Only the variable's presence counts, so a value of "0" disables the provider as well.
  if (std::getenv(("DISABLE_PROVIDER_" + info.id).c_str())) {
    info.status = "Disabled by environment";
    list_provider(std::move(info));
    return;
  }
  if (kind == "opencode") {
    if (settings.opencode.url.empty()) info.status = "OpenCode layer not running (./start_opencode.sh)";
    else add_provider_routes(p, info, kind, json_strings(p.get("models")), "", "", settings.wait);
    list_provider(std::move(info));
    return;
  }
  // This kind gets exactly one route, built from the fallback settings; the entry's own model list
  // only feeds models_total.
  if (kind == "local") {
    const ModelConfig& fb = settings.fallback;
    if (fb.base_url.empty() || fb.model.empty()) info.status = "Local model not running (./start_local_ai.sh)";
    else add_provider_routes(p, info, kind, {fb.model}, fb.base_url, fb.api_key, settings.wait);
    list_provider(std::move(info));
    return;
  }

  const std::string key_value = secret_value(info.key);
  // Collects the names of absent secrets for the status. If key A and required B are unset while
  // required C is set, it becomes "A + B".
  std::string missing;
  if (key_value.empty() && !info.keyless) missing = info.key;
  for (const std::string& name : info.required_keys) {
    if (!secret_value(name).empty()) continue;
    if (!missing.empty()) missing += " + ";
    missing += name;
  }
  std::string base_url = expand_base_url(info.base_url);
  if (!info.base_url_key.empty()) {
    // The override is used as it stands, without ${...} expansion, and wins even when the
    // catalogue address expanded to nothing.
    const std::string over = strip_url(secret_value(info.base_url_key));
    if (!over.empty()) base_url = over;
  }
  // Tested before the address, because an unset secret can also empty the expanded URL, and naming
  // the secret tells the user more.
  if (!missing.empty()) {
    info.status = "Add secret " + missing;
    list_provider(std::move(info));
    return;
  }
  if (base_url.empty()) {
    info.status = "Base URL is not configured";
    list_provider(std::move(info));
    return;
  }

  const std::vector<std::string> catalogue = json_strings(p.get("models"));
  int cap = settings.max_models;
  if (auto m = int_member(p, "max_models")) cap = *m;
  // The entry's own max_models replaces the global setting and may go above that setting's limit
  // of 200: 300 stays 300, 900 becomes 500 and 0 becomes 1.
  cap = clamp_int(cap, 1, 500);
  std::vector<std::string> header_lines;
  if (const Json* hs = p.get("discover_headers"); hs && hs->is_object())
    for (const auto& [name, value] : hs->as_object())
      if (value.is_string()) header_lines.push_back(name + ": " + value.as_string());

  // Starting from the catalogue list means a failed discovery still leaves those models
  // selectable.
  std::vector<std::string> models = catalogue;
  bool not_answering = false;
  bool owner_set_aside = false;
  if (flag_member(p, "discover") && (!key_value.empty() || info.keyless)) {
    std::vector<std::string> owners;
    std::string error;
    // An answer with an empty list still counts as answered, which keeps "not running" apart from
    // "no models are loaded" in the status below.
    if (auto answered = discover_models(base_url, key_value, header_lines, &owners, &error)) {
      DiscoveredModels chosen = choose_discovered_models(p, catalogue, *answered, owners, cap);
      models = std::move(chosen.models);
      owner_set_aside = chosen.owner_set_aside;
    } else {
      not_answering = true;
      if (!error.empty()) std::fprintf(stderr, "Model discovery for %s: %s\n", info.name.c_str(), error.c_str());
    }
  }
  add_provider_routes(p, info, kind, models, base_url, key_value, settings.wait);
  // Reached without a route, so the status add_provider_routes would have set is absent. A failed
  // discovery and a set-aside owner exclude each other, since the latter is set only after an
  // answer.
  if (!info.connected) {
    if (!info.local) info.status = "Key found, but no chat models were listed";
    else if (not_answering) info.status = "Not running on this computer (" + base_url + ")";
    else if (owner_set_aside)
      info.status = "Another local engine is using " + base_url + " (set " +
                    (info.base_url_key.empty() ? std::string("its URL") : info.base_url_key) +
                    " to this one's address)";
    else info.status = "Running, but no models are loaded";
  }
  list_provider(std::move(info));
}

}  // namespace

// A non-empty entry in g_keys wins over the environment; an empty one falls through to it. Only
// the environment value is trimmed here.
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
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good value look bad.
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  // Unreadable or overflowing text gives the fallback, while a readable number outside the range
  // is clamped: with 15..900, "abc" gives the fallback, "5" gives 15 and "5000" gives 900.
  // Trailing text is ignored, so "30s" reads as 30.
  if (end == v || errno == ERANGE || n < INT_MIN || n > INT_MAX) return fallback;
  return clamp_int(static_cast<int>(n), min, max);
}

std::string short_model_name(const std::string& model) {
  const size_t slash = model.rfind('/');
  std::string name = slash == std::string::npos ? model : model.substr(slash + 1);
  if (name.size() >= 5 && name.compare(name.size() - 5, 5, ":free") == 0) name.resize(name.size() - 5);
  // "org/model-a:free" becomes "model-a"; a name that ends up empty, as from "org/", is shown in
  // full instead.
  return name.empty() ? model : name;
}

std::string expand_base_url(const std::string& base_url) {
  std::string out;
  size_t pos = 0;
  while (pos < base_url.size()) {
    const size_t open = base_url.find("${", pos);
    if (open == std::string::npos) {
      out.append(base_url, pos, std::string::npos);
      break;
    }
    const size_t close = base_url.find('}', open + 2);
    if (close == std::string::npos) return "";
    const std::string value = secret_value(base_url.substr(open + 2, close - open - 2));
    if (value.empty()) return "";
    out.append(base_url, pos, open - pos);
    out += value;
    // Scanning resumes after the brace, so a "${" inside a substituted value is not expanded
    // again.
    pos = close + 1;
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Appends one route per model to g_routes and records the outcome in info. The id, name, paid,
// paid_on and local members must already be filled in, as they are copied into the routes.
void add_provider_routes(const Json& p, ProviderInfo& info, const std::string& kind,
                         const std::vector<std::string>& models, const std::string& base_url,
                         const std::string& key, int wait) {
  const int auto_models = int_member(p, "auto_models").value_or(2);
  const bool shared = flag_member(p, "shared_quota");
  const std::vector<std::string> vision = json_strings(p.get("vision_models"));
  const bool trains = flag_member(p, "trains");
  const int parallel = int_member(p, "parallel").value_or(0);
  const Json* labels = p.get("labels");
  // Precedence is the entry's wait_seconds, then 120 for the local kind, then the global wait; the
  // result is held to 10..900.
  int route_wait = kind == "local" ? 120 : wait;
  if (auto w = int_member(p, "wait_seconds")) route_wait = *w;
  route_wait = clamp_int(route_wait, 10, 900);

  int made = 0;
  for (size_t i = 0; i < models.size(); ++i) {
    const std::string& m = models[i];
    Route r;
    // The health record in stats.cpp is looked up by this id, so changing its form would cut
    // routes off from their saved history.
    r.id = info.id + ":" + m;
    r.model = m;
    r.kind = kind;
    r.provider = info.id;
    r.provider_name = info.name;
    r.base_url = base_url;
    r.api_key = key;
    const Json* label = labels && labels->is_object() ? labels->get(m) : nullptr;
    r.name = label && label->is_string() ? label->as_string() : short_model_name(m);
    r.label = r.name + " (" + info.name + ")";
    r.shared = shared;
    // Only the first auto_models entries qualify, so list order matters. A paid provider's routes
    // are still made when it is not opted in, but none is marked automatic. The signed cast keeps
    // a negative auto_models from comparing as a huge number.
    r.auto_ = static_cast<long long>(i) < auto_models && (!info.paid || info.paid_on);
    for (const std::string& v : vision) r.vision = r.vision || v == m;
    r.trains = trains;
    r.paid = info.paid;
    r.local = info.local;
    r.wait_seconds = route_wait;
    r.parallel = parallel;
    g_routes.push_back(std::move(r));
    ++made;
  }
  if (made > 0) {
    info.models = made;
    info.connected = true;
    info.status = "Connected: " + std::to_string(made) + (made == 1 ? " model" : " models");
  } else {
    info.models = 0;
    info.connected = false;
  }
}

void build_registry() {
  g_routes.clear();
  g_providers.clear();
  const char* file_env = std::getenv("PROVIDERS_FILE");
  const std::string path = file_env && *file_env ? file_env : "providers.json";

  BuildSettings settings;
  settings.opencode = opencode_settings();
  settings.fallback = fallback_config();
  settings.wait = env_int("LLM_WAIT_SECONDS", 60, 15, 900);
  settings.max_models = env_int("MAX_MODELS_PER_PROVIDER", 25, 1, 200);

  if (g_runtime_config) {
    // Must run before the providers are processed, since they read g_keys through secret_value.
    // emplace keeps a key that is already in the table, whereas the base URL is overwritten.
    g_keys.emplace("NVIDIA_API_KEY", g_runtime_config->api_key);
    g_keys["NVIDIA_BASE_URL"] = g_runtime_config->base_url;
  }

  // A missing or invalid catalogue is not fatal: the list stays empty and the configured model
  // below can still be added.
  std::optional<Json> catalogue;
  if (auto text = read_small(path, k_catalogue_max_bytes)) catalogue = try_parse_json(*text);
  if (!catalogue)
    std::fprintf(stderr, "Provider registry %s not found or invalid; using only LLM_* / FALLBACK_* settings.\n",
                 path.c_str());
  if (const Json* list = catalogue ? catalogue->get("providers") : nullptr; list && list->is_array())
    for (const Json& p : list->as_array()) process_provider(p, settings);

  if (!g_runtime_config) {
    const ModelConfig mc = model_config();
    if (!mc.base_url.empty() && !mc.model.empty()) {
      Route r;
      r.id = "custom:" + mc.model;
      r.name = short_model_name(mc.model);
      r.label = r.name + " (configured)";
      r.kind = "openai";
      r.model = mc.model;
      r.provider = "custom";
      r.provider_name = "Configured model";
      r.base_url = mc.base_url;
      r.api_key = mc.api_key;
      r.auto_ = true;
      r.wait_seconds = settings.wait;
      // Inserted after the catalogue was processed, yet placed at the front, so it precedes the
      // catalogue's routes.
      g_routes.insert(g_routes.begin(), std::move(r));
      // Listed as a provider of its own, first as its route is, so that the
      // summary line, the status and the usage lists count the model they
      // show. Its key is read from LLM_API_KEY alone, never saved in the app.
      ProviderInfo info;
      info.id = "custom";
      info.name = "Configured model";
      info.keyless = mc.api_key.empty();
      info.connected = true;
      info.models = 1;
      info.models_total = 1;
      info.status = "Connected: 1 model";
      g_providers.insert(g_providers.begin(), std::move(info));
    }
  }

  int connected = 0;
  std::string detail;
  for (const ProviderInfo& info : g_providers) {
    if (!info.connected) continue;
    ++connected;
    detail += " [" + info.name + ": " + std::to_string(info.models) + "]";
  }
  std::printf("Z.O.L.V.A AI brain: %zu models from %d connected provider(s)%s\n", g_routes.size(), connected,
              detail.c_str());
  // Stdout is usually block-buffered when it goes to a file or pipe; the flush makes the line
  // appear at once.
  std::fflush(stdout);
}
