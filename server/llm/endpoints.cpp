// Single model endpoints named by the environment: the configured one (or the
// gateway's hosted model), the fallback on this computer, the OpenCode layer.
// Nothing is cached: the variables never change while the server runs.
#include <cstdlib>

#include "server/base/base.h"
#include "server/llm/llm.h"

std::optional<ModelConfig> g_runtime_config;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

ModelConfig endpoint_from(const char* base, const char* key, const char* model) {
  ModelConfig c;
  c.base_url = strip_url(env_text(base));
  c.api_key = trim(env_text(key));
  c.model = trim(env_text(model));
  return c;
}

}  // namespace

std::string strip_url(const std::string& text) {
  std::string s = trim(text);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

ModelConfig model_config() {
  if (g_runtime_config) return *g_runtime_config;
  return endpoint_from("LLM_BASE_URL", "LLM_API_KEY", "LLM_MODEL");
}

ModelConfig fallback_config() { return endpoint_from("FALLBACK_BASE_URL", "FALLBACK_API_KEY", "FALLBACK_MODEL"); }

OpenCodeSettings opencode_settings() {
  OpenCodeSettings s;
  s.url = strip_url(env_text("OPENCODE_URL"));
  s.password = trim(env_text("OPENCODE_SERVER_PASSWORD"));
  return s;
}

std::string gateway_store_url() {
  const char* mirror = std::getenv("ZOLVA_SYNC_MIRROR");
  if (mirror && std::string(mirror) == "off") return "";
  const std::string url = env_text("LLM_CREDENTIALS_URL");
  if (url.empty()) return "";
  const size_t at = url.rfind("/credentials");
  if (at == std::string::npos) return "";
  return url.substr(0, at) + "/store";
}
