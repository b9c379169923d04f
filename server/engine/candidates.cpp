// Model candidates of an agent turn: the route the user named, then the
// usable routes ranked by a fixed list of coding-model names and re-sorted by
// their recorded health.
#include <algorithm>

#include "server/engine/engine.h"
#include "server/ide/search.h"
#include "server/llm/llm.h"

namespace eng {

namespace {

// Route ids and model names come from the provider catalogue: the patterns
// run on PCRE2 with its limits, so no entry of any length can make a search
// deep (one cut short ranks as no match).
constexpr size_t kMaxCandidates = 6;

const std::vector<EcmaRegex>& code_rank() {
  static const std::vector<EcmaRegex> patterns = [] {
    const char* src[] = {"deepseek-v4[^ ]*pro", "qwen3-coder-plus", "glm-5\\.3(?!-flash)",
                         "deepseek-v4",         "qwen3\\.8-max",    "kimi-k2",
                         "devstral",            "minimax-m3(?!\\.1-flash)", "qwen3\\.5-397b",
                         "nemotron-3-ultra",    "qwen3-coder",      "gpt-oss-120b",
                         "codestral",           "glm-5\\.3-flash",  "minimax-m3",
                         "qwen3\\.8",           "llama-3[._]3-70b"};
    std::vector<EcmaRegex> out;
    for (const char* p : src) out.push_back(ecma_compiled(p, true));
    return out;
  }();
  return patterns;
}

}  // namespace

int code_rank_of(const std::string& text, bool auto_route) {
  const auto& pats = code_rank();
  for (size_t i = 0; i < pats.size(); ++i)
    if (rx_found(pats[i], text)) return static_cast<int>(10 * i);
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
