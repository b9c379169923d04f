// A small health record per route (attempts, answers, failures in a row, a
// smoothed answer time), kept in model_stats.json, and the ranking that moves
// failing or slow routes behind healthy ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "server/base/base.h"
#include "server/llm/llm.h"

std::map<std::string, ModelStat> g_mstat;
std::mutex g_mstat_mu;
bool g_mstat_loaded = false;
int64_t g_mstat_saved = 0;

namespace {

constexpr size_t k_stats_max_bytes = 4'000'000;
constexpr int64_t k_save_gap_ms = 15'000;
constexpr int64_t k_recent_ms = 1'799'999;
// The record never holds more attempts than this: the update shrinks it first.
constexpr double k_most_attempts = 40;
// Times are milliseconds since the epoch and durations milliseconds; no value
// the server writes comes near the largest whole number a double holds exactly.
constexpr double k_most_ms = 9007199254740992.0;  // 2^53

// A number member truncated toward zero; 0 when absent, not a number, or
// outside lo..hi, which is all the server itself ever writes there: a
// damaged value reads as a member of the wrong type does, and the next update
// cannot overflow on it.
double whole_member(const Json& object, const char* key, double lo, double hi) {
  const Json* v = object.get(key);
  if (!v || !v->is_number()) return 0;
  const double d = std::trunc(v->as_number());
  if (!(d >= lo && d <= hi)) return 0;
  return d;
}

}  // namespace

void model_stats_load_locked() {
  if (g_mstat_loaded) return;
  g_mstat_loaded = true;
  auto text = read_small(data_path("model_stats.json"), k_stats_max_bytes);
  if (!text) return;
  const std::optional<Json> doc = try_parse_json(*text);
  if (!doc) return;
  const Json* models = doc->get("models");
  if (!models || !models->is_object()) return;
  for (const auto& [id, v] : models->as_object()) {
    ModelStat s;
    s.n = static_cast<int>(whole_member(v, "n", 0, k_most_attempts));
    // Answers are counted among the attempts, so there are never more of them.
    s.ok = static_cast<int>(whole_member(v, "ok", 0, s.n));
    s.fails_in_row = static_cast<int>(whole_member(v, "fails_in_row", 0, INT32_MAX));
    const Json* e = v.get("ewma_ms");
    s.ewma_ms = e && e->is_number() && e->as_number() >= 0 && e->as_number() <= k_most_ms ? e->as_number() : 0;
    s.last_at = static_cast<int64_t>(whole_member(v, "last_at", 0, k_most_ms));
    s.last_ok_at = static_cast<int64_t>(whole_member(v, "last_ok_at", 0, k_most_ms));
    g_mstat[id] = s;
  }
}

Json model_stats_json_locked() {
  Json models{JsonObject{}};
  for (const auto& [id, s] : g_mstat) {
    Json o{JsonObject{}};
    o["ewma_ms"] = std::round(s.ewma_ms);
    o["fails_in_row"] = s.fails_in_row;
    o["last_at"] = static_cast<long long>(s.last_at);
    o["last_ok_at"] = static_cast<long long>(s.last_ok_at);
    o["n"] = s.n;
    o["ok"] = s.ok;
    o["ok_rate"] = s.n > 0 ? static_cast<double>(s.ok) / s.n : 0.0;
    models[id] = std::move(o);
  }
  Json doc{JsonObject{}};
  doc["models"] = std::move(models);
  doc["schema"] = 1;
  doc["updated"] = static_cast<long long>(now_ms());
  return doc;
}

void model_stats_record(const std::string& id, bool success, int64_t elapsed_ms) {
  std::lock_guard<std::mutex> lock(g_mstat_mu);
  model_stats_load_locked();
  const int64_t now = now_ms();
  ModelStat& s = g_mstat[id];
  // Past 40 attempts the counts shrink to 30 with the ratio kept, so recent
  // attempts weigh more than old ones.
  if (s.n >= 40) {
    s.ok = static_cast<int>(std::lround(s.ok * 0.75));
    s.n = 30;
  }
  s.n += 1;
  s.last_at = now;
  if (success) {
    s.ok += 1;
    s.fails_in_row = 0;
    s.last_ok_at = now;
    const double e = elapsed_ms < 2 ? 1.0 : static_cast<double>(elapsed_ms);
    s.ewma_ms = s.ewma_ms > 0 ? 0.7 * s.ewma_ms + 0.3 * e : e;
  } else if (s.fails_in_row < INT32_MAX) {
    // A route that never answers again stays at the largest count.
    s.fails_in_row += 1;
  }
  // At most one write per 15 seconds; a write failure is retried by the next save.
  if (now - g_mstat_saved > k_save_gap_ms) {
    g_mstat_saved = now;
    write_file_private(data_path("model_stats.json"), dump_json(model_stats_json_locked()));
  }
}

int model_stat_penalty(const ModelStat& s, int64_t now) {
  int p = (s.fails_in_row >= 2 && now - s.last_at <= k_recent_ms) ? 40 : 0;
  if (s.n > 3 && static_cast<double>(s.ok) / s.n < 0.5) p += 25;
  if (s.ewma_ms > 0 && s.ewma_ms < 8000) p -= 2;
  if (s.ewma_ms > 40000) p += 6;
  // Speed alone never reorders healthy routes: it only ranks failing ones.
  return p <= 9 ? 0 : p;
}

void model_stats_reorder(std::vector<Route>& routes, size_t start) {
  if (start >= routes.size() || routes.size() - start < 2) return;
  std::lock_guard<std::mutex> lock(g_mstat_mu);
  model_stats_load_locked();
  const int64_t now = now_ms();
  std::vector<std::pair<int, Route>> ranked;
  ranked.reserve(routes.size() - start);
  for (size_t i = start; i < routes.size(); ++i) {
    auto it = g_mstat.find(routes[i].id);
    ranked.emplace_back(it == g_mstat.end() ? 0 : model_stat_penalty(it->second, now), std::move(routes[i]));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < ranked.size(); ++i) routes[start + i] = std::move(ranked[i].second);
}
