// Blocks on failing routes, the dead-route file model_health.json, and the
// health thread that lifts a dead route's block once its provider lists the
// model again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/llm/llm.h"

// Keeps two tables of routes: blocks that route_blocked consults, and dead routes that are also
// saved to disk. Blocks are lazy: an ended one is erased when a lookup meets it. The health loop
// runs passes over the dead table, asks providers for their current model lists, and clears both
// tables for a route whose model is offered again. Each table has its own mutex, and functions
// ending in _locked expect the caller to hold it.
const char* const FREE_POOL = "$opencode-free-pool";

std::map<std::string, std::pair<int64_t, std::string>> g_blocked;
std::mutex g_block_mutex;
std::map<std::string, std::pair<int64_t, std::string>> g_dead;
std::mutex g_dead_mu;

namespace {

constexpr int64_t k_day_ms = 86'400'000;
constexpr int64_t k_six_hours_ms = 21'600'000;

// The running block of key, erasing an ended one.
std::optional<std::string> block_of_locked(const std::string& key, int64_t now) {
  auto it = g_blocked.find(key);
  if (it == g_blocked.end()) return std::nullopt;
  // The end time is exclusive: at now == until the block has already ended.
  if (now < it->second.first) return it->second.second;
  g_blocked.erase(it);
  return std::nullopt;
}

bool in_free_pool(const std::string& key) {
  // The size check demands at least one character before the suffix, so "-free" alone (5
  // characters) does not match.
  return (key.size() >= 6 && key.compare(key.size() - 5, 5, "-free") == 0) || key == "opencode/big-pickle";
}

}  // namespace

void block_route(const std::string& key, int64_t until, const std::string& reason) {
  std::lock_guard<std::mutex> lock(g_block_mutex);
  // The newest call wins, even when its end time is earlier than the running one.
  g_blocked[key] = {until, reason};
}

std::optional<std::string> route_blocked(const Route& route) {
  std::vector<std::string> keys{route.id};
  // OpenCode routes can also be blocked by bare model id, which is also tested for pool membership
  // below.
  if (route.kind == "opencode") keys.push_back(route.model);
  keys.push_back("provider:" + route.provider);
  for (const std::string& key : keys) {
    const int64_t now = now_ms();
    std::lock_guard<std::mutex> lock(g_block_mutex);
    if (!key.empty()) {
      if (auto why = block_of_locked(key, now)) return why;
    }
    if (in_free_pool(key)) {
      if (auto why = block_of_locked(FREE_POOL, now)) return why;
    }
  }
  return std::nullopt;
}

bool looks_rate_limited(const std::string& text) {
  const std::string low = lower_copy(text);
  for (const char* word : {"rate", "quota", "limit", "exceeded"})
    if (low.find(word) != std::string::npos) return true;
  return false;
}

void dead_save_locked() {
  Json doc{JsonObject{}};
  for (const auto& [id, entry] : g_dead) {
    Json e{JsonObject{}};
    e["until"] = static_cast<long long>(entry.first);
    e["reason"] = entry.second;
    doc[id] = std::move(e);
  }
  // A failed write leaves the previous file whole; the table in memory stays right.
  write_file_private(data_path("model_health.json"), dump_json(doc));
}

void model_health_pass(bool test_mode) {
  const int64_t now = now_ms();
  std::set<std::string> noted;
  {
    std::lock_guard<std::mutex> lock(g_dead_mu);
    for (auto it = g_dead.begin(); it != g_dead.end();) {
      const int64_t until = it->second.first;
      if (now >= until) {
        it = g_dead.erase(it);
        continue;
      }
      // Takes until minus one day as the entry's start. With until 20 hours ahead, 4 hours have
      // passed and the route waits; with 17 hours ahead, 7 have passed and it is checked.
      if (test_mode || now - (until - k_day_ms) >= k_six_hours_ms) noted.insert(it->first);
      ++it;
    }
  }
  if (noted.empty()) return;

  std::map<std::string, std::vector<const Route*>> groups;  // provider id, sorted
  for (const Route& r : g_routes)
    if (r.kind == "openai" && noted.count(r.id)) groups[r.provider].push_back(&r);

  // One request serves all noted routes of a provider, using the first route's address and key.
  for (const auto& [provider, routes] : groups) {
    // The listing runs without any lock held: it may take up to 15 seconds.
    auto listed = discover_models(routes.front()->base_url, routes.front()->api_key, {});
    // No answer or an empty list proves nothing, so the entries stay for a later pass.
    if (!listed || listed->empty()) continue;
    const std::set<std::string> offered(listed->begin(), listed->end());
    for (const Route* r : routes) {
      if (!offered.count(r->model)) continue;
      {
        std::lock_guard<std::mutex> lock(g_block_mutex);
        // Only the route's own block goes; one on its provider or the free pool keeps running.
        g_blocked.erase(r->id);
      }
      {
        std::lock_guard<std::mutex> lock(g_dead_mu);
        // The entry may have gone while the listing ran; the file is rewritten only if something
        // was removed.
        if (g_dead.erase(r->id)) dead_save_locked();
      }
      std::printf("Model health: %s is listed again; trying it again.\n", r->label.c_str());
      std::fflush(stdout);
    }
  }
}

void model_health_loop() {
  const bool test_mode = std::getenv("ZOLVA_HEALTH_TEST") != nullptr;
  std::this_thread::sleep_for(std::chrono::seconds(test_mode ? 20 : 120));
  for (;;) {
    // One failed pass must not end the checks for the rest of the process.
    try {
      model_health_pass(test_mode);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Model health: %s\n", e.what());
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::seconds(test_mode ? 15 : 6 * 3600));
  }
}
