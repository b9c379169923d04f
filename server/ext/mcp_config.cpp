// MCP configuration files, header expansion, the collected server list and
// project trust.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/ext/ext.h"

namespace fs = std::filesystem;

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Accepts 1 to 64 letters, digits or underscores. Anything else between the braces makes
// mcp_expand_header leave the text as written.
bool valid_ref_name(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  for (unsigned char c : n)
    if (!(std::isalnum(c) || c == '_')) return false;
  return true;
}

// Addresses whose header values may carry expanded keys: TLS, or this machine.
// A loopback beginning followed by userinfo ("http://localhost:1@host/")
// names another computer, so an "@" before the path leaves the keys out.
bool expands_headers(const std::string& url) {
  if (starts_with(url, "https://")) return true;
  static const char* const k[] = {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                  "http://[::1]:"};
  for (const char* p : k)
    if (starts_with(url, p)) {
      const size_t path = url.find_first_of("/?#", 7);
      return url.find('@') >= path;
    }
  return false;
}

}  // namespace

// Values that aren't strings are dropped, not converted: {"A": "x", "B": 80} yields only A. Null
// or a non-object yields an empty list.
StrPairs json_str_map(const Json* value) {
  StrPairs out;
  if (!value || !value->is_object()) return out;
  for (const auto& [k, v] : value->as_object())
    if (v.is_string()) out.emplace_back(k, v.as_string());
  return out;
}

// Works in one pass from left to right, and substituted text is not scanned again, so a value that
// itself contains "${X}" stays literal.
std::string mcp_expand_header(const std::string& value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    if (value.compare(i, 2, "${") == 0) {
      size_t close = value.find('}', i + 2);
      if (close == std::string::npos) {
        // Only the "$" is emitted and the scan moves on by one, so the rest is copied literally
        // while a later well-formed reference still expands.
        out += '$';
        ++i;
        continue;
      }
      std::string ref = value.substr(i + 2, close - i - 2), name = ref, def;
      // The first ":-" splits name from default: "A:-b:-c" gives name A and default "b:-c".
      size_t d = ref.find(":-");
      if (d != std::string::npos) {
        name = ref.substr(0, d);
        def = ref.substr(d + 2);
      }
      if (!valid_ref_name(name)) {
        out += '$';
        ++i;
        continue;
      }
      std::string val;
      // g_keys is asked before the environment. An entry found there but empty does not fall
      // through to the environment; it takes the default.
      auto it = g_keys.find(name);
      if (it != g_keys.end()) {
        val = it->second;
      } else if (const char* e = std::getenv(name.c_str())) {
        val = e;
      }
      out += val.empty() ? def : val;
      i = close + 1;
      continue;
    }
    out += value[i++];
  }
  return out;
}

void mcp_parse_config(const std::string& text, const std::string& scope, const std::string& source,
                      std::vector<McpSpec>& out) {
  auto doc = try_parse_json(text);
  if (!doc || !doc->is_object()) return;
  const Json* servers = doc->get("mcpServers");
  // The first of the three keys that is present decides. If its value isn't an object, the later
  // ones are not tried.
  if (!servers) servers = doc->get("servers");
  if (!servers) servers = doc->get("mcp");
  if (!servers || !servers->is_object()) return;
  for (const auto& [name, v] : servers->as_object()) {
    if (!v.is_object() || name.empty() || name.size() > 60) continue;
    McpSpec s;
    s.name = name;
    s.scope = scope;
    s.source = source;
    std::string kind = lower_copy(get_string(v, "type"));
    const Json* cmd = v.get("command");
    // An array holds program and arguments together: ["npx", "-y", "pkg"] gives command "npx" and
    // args "-y", "pkg". "args" is then read only if the array left no arguments.
    if (cmd && cmd->is_array()) {
      auto parts = json_str_list(cmd);
      if (!parts.empty()) {
        s.command = parts[0];
        s.args.assign(parts.begin() + 1, parts.end());
      }
    } else {
      s.command = get_string(v, "command");
    }
    if (s.args.empty()) s.args = json_str_list(v.get("args"));
    s.env = json_str_map(v.get("env"));
    for (auto& p : json_str_map(v.get("environment"))) s.env.push_back(p);
    s.url = get_string(v, "url");
    if (s.url.empty()) s.url = get_string(v, "serverUrl");
    // The unexpanded text is kept because mcp_fingerprint uses it. A changed key therefore doesn't
    // void an approval, and expanded keys stay out of the trust file.
    s.raw_headers = json_str_map(v.get("headers"));
    s.headers = s.raw_headers;
    if (expands_headers(s.url))
      for (auto& h : s.headers) h.second = mcp_expand_header(h.second);
    // "disabled": true settles it; otherwise "enabled": false also disables. With neither, the
    // server is on.
    const Json* dis = v.get("disabled");
    if (dis && dis->is_bool() && dis->as_bool()) {
      s.disabled = true;
    } else {
      const Json* en = v.get("enabled");
      s.disabled = en && en->is_bool() && !en->as_bool();
    }
    bool http_kind = kind == "sse" || kind == "http" || kind == "remote" || kind == "streamable-http";
    // A URL makes the entry "http" whatever its type or command says.
    s.type = (!s.url.empty() || http_kind) ? "http" : "stdio";
    if (s.type == "http") {
      if (!starts_with(s.url, "https://") && !starts_with(s.url, "http://")) continue;
    } else if (s.command.empty()) {
      continue;
    }
    out.push_back(std::move(s));
  }
}


// Collection order is precedence: global file, plugins by name, then project files as listed,
// later ones replacing earlier ones of the same name. Disabled entries are kept, so they too can
// replace an earlier one.
std::vector<McpSpec> mcp_collect_specs(const std::string& project, const std::string& project_dir) {
  std::vector<McpSpec> all;
  const fs::path ext = ext_root();
  if (auto t = read_small((ext / "mcp.json").string(), 1000000)) mcp_parse_config(*t, "global", "Zolva (global)", all);
  Json switches = JsonObject{};
  if (auto t = read_small((ext / "plugins.json").string(), 200000))
    if (auto j = try_parse_json(*t); j && j->is_object()) switches = *j;
  std::error_code ec;
  std::vector<std::string> plugins;
  for (fs::directory_iterator it(ext / "plugins", ec), end; !ec && it != end; it.increment(ec))
    plugins.push_back(it->path().filename().string());
  // Sorted, so which of two plugins naming the same server wins does not
  // depend on the file system's listing order.
  std::sort(plugins.begin(), plugins.end());
  for (const std::string& p : plugins) {
    const Json* sw = switches.get(p);
    // Only an explicit false switches a plugin off; one without an entry is loaded.
    if (sw && sw->is_bool() && !sw->as_bool()) continue;
    if (auto t = read_small((ext / "plugins" / p / ".mcp.json").string(), 1000000))
      mcp_parse_config(*t, "global", "plugin " + p, all);
  }
  if (!project.empty()) {
    for (const char* rel : {".mcp.json", ".zolva/mcp.json", ".cursor/mcp.json", ".vscode/mcp.json", "opencode.json"})
      if (auto t = read_small((fs::path(project_dir) / rel).string(), 1000000)) mcp_parse_config(*t, "project", rel, all);
  }
  // One entry per name: the last one collected, at its own place.
  std::map<std::string, size_t> last;
  // For names a, b, a this leaves a=2 and b=1, so the result is b, then the second a.
  for (size_t i = 0; i < all.size(); ++i) last[all[i].name] = i;
  std::vector<McpSpec> out;
  for (size_t i = 0; i < all.size(); ++i)
    if (last[all[i].name] == i) out.push_back(std::move(all[i]));
  return out;
}

// ---------------------------------------------------------------- trust

namespace {
// Held across the whole load, change and write in mcp_trust_update, so that two threads can't both
// start from the old file and lose one change.
std::mutex g_trust_mu;

// Arrays of pairs, unlike an object, keep both order and repeated names in the fingerprint.
Json pairs_json(const StrPairs& pairs) {
  JsonArray a;
  for (const auto& [k, v] : pairs) a.push_back(JsonArray{Json(k), Json(v)});
  return a;
}
}  // namespace

std::string mcp_trust_file() { return data_path(".zolva_mcp_trust.json"); }

// The result is the full JSON text, compared exactly. Changing the fields or their order here
// voids every stored approval.
std::string mcp_fingerprint(const McpSpec& spec) {
  JsonArray args;
  for (const auto& a : spec.args) args.push_back(a);
  JsonArray fp{Json(spec.type), Json(spec.command), Json(spec.url), Json(args), pairs_json(spec.env),
               pairs_json(spec.raw_headers)};
  return dump_json(Json(fp));
}

// Resolving links and dots lets different spellings of one folder share an approval.
std::string mcp_trust_key(const std::string& project_dir, const std::string& name) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(project_dir, ec);
  if (ec) p = fs::path(project_dir).lexically_normal();
  return p.string() + "|" + name;
}

// Only "project" entries are looked up. A server edited after approval no longer matches its
// stored fingerprint and needs approving again.
bool mcp_trusted(const std::string& project_dir, const McpSpec& spec) {
  if (spec.scope != "project") return true;
  auto text = read_small(mcp_trust_file(), 16000000);
  if (!text) return false;
  auto doc = try_parse_json(*text);
  if (!doc) return false;
  return get_string(*doc, mcp_trust_key(project_dir, spec.name)) == mcp_fingerprint(spec);
}

bool mcp_trust_update(const std::string& project_dir, const McpSpec& spec, bool trust) {
  std::lock_guard<std::mutex> lock(g_trust_mu);
  Json doc = JsonObject{};
  // Existing entries are loaded first because the whole file is rewritten below.
  if (auto text = read_small(mcp_trust_file(), 16000000))
    if (auto j = try_parse_json(*text); j && j->is_object()) doc = *j;
  const std::string key = mcp_trust_key(project_dir, spec.name);
  if (trust)
    doc[key] = mcp_fingerprint(spec);
  else
    doc.as_object().erase(key);
  return write_file_private(mcp_trust_file(), dump_json(doc));
}

// ---------------------------------------------------------------- helpers

long long clamp_number(const Json* value, long long lo, long long hi, long long def) {
  if (!value || !value->is_number()) return def;
  double d = value->as_number();
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return def;
  // Bounds are tested before the cast because converting an out-of-range double is undefined. With
  // lo 1 and hi 10, 0.5 gives 1, 7.9 gives 7 and 1e300 gives 10.
  if (d <= static_cast<double>(lo)) return lo;
  if (d >= static_cast<double>(hi)) return hi;
  return static_cast<long long>(d);
}
