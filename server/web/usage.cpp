// The per-day usage ledger: calls per model provider and UTC day, kept in
// zolva_data/usage.json so that counts survive a restart within the day.
#include <map>
#include <mutex>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "server/web/web.h"

namespace {

struct UsageStats {
  int64_t requests = 0;
  int64_t ok = 0;
  int64_t failed = 0;
  int64_t limited = 0;
  int64_t total_ms = 0;
  int64_t last_at = 0;
  std::string last_error;
};

std::map<std::string, UsageStats> g_usage;
int64_t g_usage_day = -1;  // -1 until loaded
std::mutex g_usage_mutex;

constexpr size_t k_max_usage_file = 4000000;

int64_t utc_day(int64_t ms) { return ms / 86400000; }

std::string usage_path() { return data_path("zolva_data/usage.json"); }

// Counts, times and day numbers this ledger writes are never negative and
// stay below 2^53, where a double stops holding every whole number.
constexpr double k_max_written = 9007199254740992.0;

// A count of the file. One this ledger never writes (negative, or so large
// that the next call's `+= 1` or `+= elapsed` could overflow) marks a damaged
// entry and counts as none, as a missing one does.
int64_t whole(const Json& o, const char* key) {
  const Json* v = o.get(key);
  if (!v || !v->is_number()) return 0;
  const double d = v->as_number();
  return d >= 0 && d <= k_max_written ? static_cast<int64_t>(d) : 0;
}

void usage_load_locked() {
  if (g_usage_day >= 0) return;
  g_usage_day = utc_day(now_ms());
  std::optional<std::string> text = read_small(usage_path(), k_max_usage_file);
  if (!text) return;
  const std::optional<Json> file = try_parse_json(*text);
  if (!file) return;
  if (whole(*file, "day") != g_usage_day) return;
  const Json* providers = file->get("providers");
  if (!providers || !providers->is_object()) return;
  for (const auto& [id, entry] : providers->as_object()) {
    UsageStats s;
    s.requests = whole(entry, "requests");
    s.ok = whole(entry, "ok");
    s.failed = whole(entry, "failed");
    s.limited = whole(entry, "limited");
    s.total_ms = whole(entry, "total_ms");
    s.last_at = whole(entry, "last_at");
    s.last_error = get_string(entry, "last_error");
    g_usage[id] = std::move(s);
  }
}

void usage_day_change_locked(int64_t now) {
  const int64_t today = utc_day(now);
  if (today == g_usage_day) return;
  g_usage.clear();
  g_usage_day = today;
}

void usage_save_locked() {
  Json providers{JsonObject{}};
  for (const auto& [id, s] : g_usage) {
    Json o{JsonObject{}};
    o["requests"] = static_cast<long long>(s.requests);
    o["ok"] = static_cast<long long>(s.ok);
    o["failed"] = static_cast<long long>(s.failed);
    o["limited"] = static_cast<long long>(s.limited);
    o["total_ms"] = static_cast<long long>(s.total_ms);
    o["last_at"] = static_cast<long long>(s.last_at);
    o["last_error"] = s.last_error;
    providers[id] = std::move(o);
  }
  Json file{JsonObject{}};
  file["day"] = static_cast<long long>(g_usage_day);
  file["providers"] = std::move(providers);
  write_file_private(usage_path(), dump_json(file));
}

}  // namespace

void usage_record(const std::string& provider, bool ok, long status, const std::string& error,
                  int64_t elapsed_ms) {
  try {
    std::lock_guard<std::mutex> lock(g_usage_mutex);
    usage_load_locked();
    const int64_t now = now_ms();
    usage_day_change_locked(now);
    UsageStats& s = g_usage[provider];
    s.requests += 1;
    s.last_at = now;
    s.total_ms += elapsed_ms;
    if (ok) {
      s.ok += 1;
    } else {
      s.failed += 1;
      if (status == 402 || status == 429 || looks_rate_limited(error)) s.limited += 1;
      s.last_error = error;
      cut_utf8(s.last_error, 200);
    }
    usage_save_locked();
  } catch (...) {
    // Counting must never break the chat that called it.
  }
}

Json usage_report() {
  std::lock_guard<std::mutex> lock(g_usage_mutex);
  usage_load_locked();
  usage_day_change_locked(now_ms());
  Json list{JsonArray{}};
  for (const ProviderInfo& p : g_providers) {
    Json o{JsonObject{}};
    o["id"] = p.id;
    o["name"] = p.name;
    o["limits"] = p.limits;
    o["connected"] = p.connected;
    // A provider without calls today shows zeros; reading creates no entry.
    const auto it = g_usage.find(p.id);
    const UsageStats s = it == g_usage.end() ? UsageStats{} : it->second;
    o["requests"] = static_cast<long long>(s.requests);
    o["ok"] = static_cast<long long>(s.ok);
    o["failed"] = static_cast<long long>(s.failed);
    o["limited"] = static_cast<long long>(s.limited);
    o["avg_ms"] = static_cast<long long>(s.requests > 0 ? s.total_ms / s.requests : 0);
    o["last_error"] = s.last_error;
    list.push_back(std::move(o));
  }
  Json out{JsonObject{}};
  out["providers"] = std::move(list);
  out["day_utc"] = static_cast<long long>(g_usage_day);
  return out;
}

void usage_forget() {
  std::lock_guard<std::mutex> lock(g_usage_mutex);
  g_usage.clear();
  g_usage_day = -1;
}
