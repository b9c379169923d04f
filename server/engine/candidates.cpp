// Model candidates of an agent turn: the route the user named, then the
// usable routes ranked by a fixed list of coding-model names and re-sorted by
// their recorded health.
#include <algorithm>
#include <regex>

#include "server/engine/engine.h"
#include "server/llm/llm.h"

namespace eng {

namespace {

// Route ids and model names are short catalogue texts; the search is capped
// anyway so no catalogue entry can make the pattern search deep.
constexpr size_t kRankTextMax = 512;
constexpr size_t kMaxCandidates = 6;

const std::vector<std::regex>& code_rank() {
  static const std::vector<std::regex> patterns = [] {
    const char* src[] = {"deepseek-v4[^ ]*pro", "qwen3-coder-plus", "glm-5\\.3(?!-flash)",
                         "deepseek-v4",         "qwen3\\.8-max",    "kimi-k2",
                         "devstral",            "minimax-m3(?!\\.1-flash)", "qwen3\\.5-397b",
                         "nemotron-3-ultra",    "qwen3-coder",      "gpt-oss-120b",
                         "codestral",           "glm-5\\.3-flash",  "minimax-m3",
                         "qwen3\\.8",           "llama-3[._]3-70b"};
    std::vector<std::regex> out;
    for (const char* p : src) out.emplace_back(p, std::regex::ECMAScript | std::regex::icase);
    return out;
  }();
  return patterns;
}

}  // namespace

int code_rank_of(const std::string& text, bool auto_route) {
  const std::string t = text.substr(0, kRankTextMax);
  const auto& pats = code_rank();
  for (size_t i = 0; i < pats.size(); ++i)
    if (std::regex_search(t, pats[i])) return static_cast<int>(10 * i);
  return auto_route ? 999 : 2000;
}

std::vector<Route> candidates(const std::string& model) {
  std::vector<Route> out;
  const Route* named = nullptr;
  if (!model.empty() && model != "auto") {
    for (const Route& r : g_routes)
      if (r.id == model) {
        named = &r;
        break;
      }
  }
  if (named) out.push_back(*named);
  struct Ranked {
    long long key;
    const Route* route;
  };
  std::vector<Ranked> ranked;
  long long order = 0;
  for (const Route& r : g_routes) {
    if (r.local) continue;
    if (r.paid && !r.auto_) continue;
    if (named && r.id == named->id) continue;
    if (route_blocked(r)) continue;
    int rank = code_rank_of(r.id + " " + r.name, r.auto_);
    ranked.push_back({static_cast<long long>(rank) * 1000 + order, &r});
    ++order;
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
  std::vector<Route> pool;
  pool.reserve(ranked.size());
  for (const Ranked& r : ranked) pool.push_back(*r.route);
  model_stats_reorder(pool, 0);
  for (const Route& r : pool) {
    if (out.size() >= kMaxCandidates) break;
    out.push_back(r);
  }
  return out;
}

}  // namespace eng
