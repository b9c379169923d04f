// Environments of the desktop's children: what the server is told, and what a
// program opened for the user must not inherit.
#include <cctype>
#include <string_view>

#include "desktop/desktop.h"

extern char** environ;

namespace desktop {

EnvPairs server_env(int port, const std::string& data_dir, const std::string& data_name,
                    const std::string& resources) {
  EnvPairs e = {{"PORT", std::to_string(port)},
                {"ZOLVA_BIND", "127.0.0.1"},
                {"ZOLVA_DATA_DIR", data_dir},
                {"ZOLVA_AUTH", "off"},
                {"ZOLVA_SYNC_MIRROR", "off"},
                {"ZOLVA_SUPERVISED", "1"},
                {"ZOLVA_DESKTOP", "1"},
                {"ZOLVA_INSTANCE", data_name}};
  if (path_exists(resources + "/library-v3/manifest.json"))
    e.emplace_back("ZOLVA_LIBRARY_V3_DIR", resources + "/library-v3");
  return e;
}

bool secret_env_name(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto starts = [&](std::string_view p) { return n.size() >= p.size() && n.compare(0, p.size(), p) == 0; };
  auto ends = [&](std::string_view s) {
    return n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
  };
  // The gateway settings, the fallback provider, the side-car's wiring and
  // the server's own settings (its auth switch among them).
  for (std::string_view p : {"LLM_", "FALLBACK_", "ZOLVA_", "TARNEL_", "OPENCODE_"})
    if (starts(p)) return true;
  for (std::string_view s : {"_API_KEY", "_API_TOKEN", "_SECRET_KEY", "_ACCESS_TOKEN", "_PASSWORD"})
    if (ends(s)) return true;
  for (std::string_view e : {"GH_TOKEN", "GITHUB_TOKEN", "HF_TOKEN", "NPM_TOKEN", "FAL_KEY", "AWS_SECRET_ACCESS_KEY",
                             "AWS_SESSION_TOKEN", "ELECTRON_RUN_AS_NODE"})
    if (n == e) return true;
  return false;
}

std::vector<std::string> opener_env(const std::vector<std::string>& base) {
  std::vector<std::string> out;
  for (const std::string& e : base) {
    size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (!secret_env_name(e.substr(0, eq))) out.push_back(e);
  }
  return out;
}

std::vector<std::string> merge_env(const std::vector<std::string>& base, const EnvPairs& set) {
  std::vector<std::string> out = base;
  for (const auto& [k, v] : set) {
    const std::string prefix = k + "=";
    bool done = false;
    for (std::string& e : out)
      if (e.compare(0, prefix.size(), prefix) == 0) {
        e = prefix + v;
        done = true;
      }
    if (!done) out.push_back(prefix + v);
  }
  return out;
}

std::vector<std::string> current_env() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace desktop
