// The strategy catalogue and the deal: every competitor gets a distinct
// (reasoning, workflow, strategy) card, the lists used evenly, and, where the
// numbers allow, no two cards sharing a reasoning style or a workflow share a
// strategy (a proper edge colouring of the reasoning-workflow graph).
#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/pyrandom.h"
#include "runtime/tool.h"
#include "tools/vevazizov_arena/arena.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::arena {

using vove::Val;

// Checks the strategy catalogue and deals from it, giving each card as three list indices.
// load_strategies makes sure that the three lists have entries, with unique ids, names and hows.
// deal pairs reasoning with workflow by position and then picks strategies, through edge_colour
// where the strategy list is long enough and by a least-used choice otherwise. One seeded random
// stream drives all shuffles, so their order and number are part of the result: the same seed,
// count and list lengths give the same cards.
Val load_strategies() {
  Val doc = vove::loads(vove::read_text_utf8(vevazizov::skill_file("strategies.json")));
  for (const char* key : {"reasoning", "workflows", "strategies"}) {
    if (!doc.is_dict())
      throw vove::PyErr("AttributeError",
                        std::string("'") + vove::type_name(doc) + "' object has no attribute 'get'");
    Val member = vove::get(doc, key);
    if (!vove::truthy(member)) throw ArenaError(std::string("strategies.json has no '") + key + "' entries");
    std::vector<Val> entries = lst(member);
    std::vector<Val> ids;
    ids.reserve(entries.size());
    for (const Val& e : entries) ids.push_back(item(e, "id"));
    for (const Val& id : ids) vevazizov::master::need_hashable(id);
    for (size_t i = 0; i < ids.size(); ++i)
      for (size_t j = i + 1; j < ids.size(); ++j)
        if (vevazizov::master::key_eq(ids[i], ids[j]))
          throw ArenaError(std::string("strategies.json has a duplicate id in '") + key + "'");
    for (size_t i = 0; i < entries.size(); ++i) {
      bool ok = vove::truthy(vove::get(entries[i], "name")) && vove::truthy(vove::get(entries[i], "how"));
      if (!ok)
        throw ArenaError("strategies.json entry '" + vove::pystr(ids[i]) + "' needs a name and a how");
    }
  }
  return doc;
}

// The number of distinct cards, for example 3 * 4 * 5 = 60; deal refuses to go above the same
// product.
long long combo_count(const Val& catalogue) {
  return len(item(catalogue, "reasoning")) * len(item(catalogue, "workflows")) *
         len(item(catalogue, "strategies"));
}

// Pads all ids to one width of at least three digits, so text order equals number order: 12 agents
// give a001 to a012, 1000 give a0001 to a1000. Zero or less gives an empty list.
std::vector<std::string> agent_ids(long long n) {
  std::vector<std::string> ids;
  if (n <= 0) return ids;
  size_t width = std::max<size_t>(3, std::to_string(n).size());
  ids.reserve(static_cast<size_t>(n));
  for (long long i = 1; i <= n; ++i) {
    std::string num = std::to_string(i);
    ids.push_back("a" + std::string(width - num.size(), '0') + num);
  }
  return ids;
}

namespace {

// A partial edge colouring with an index for lookup by vertex. The index holds one edge for each
// colour at a vertex, so two edges of the same colour must not meet; colour and at have to change
// together.
struct Colouring {
  std::vector<std::pair<int, int>> edges;
  std::vector<int> colour;
  std::map<int, std::map<int, int>> at[2];  // side -> vertex -> colour -> edge

  int end(int e, int side) const { return side == 0 ? edges[e].first : edges[e].second; }

  // The colour must be free at both ends, since an entry already there would be overwritten.
  void assign(int e, int c) {
    colour[e] = c;
    at[0][edges[e].first][c] = e;
    at[1][edges[e].second][c] = e;
  }
  // Finds the index entries through the edge's present colour, so it has to run before assign
  // gives the edge a new one.
  void release(int e) {
    at[0][edges[e].first].erase(colour[e]);
    at[1][edges[e].second].erase(colour[e]);
  }
  // Follows edges coloured a, b, a and so on from vertex x, changing sides at each step, until the
  // wanted colour is absent. The search for a repeated edge ends the walk if the path closes into
  // a ring.
  std::vector<int> walk(int side, int x, int a, int b) {
    std::vector<int> p;
    int want = a;
    for (;;) {
      auto& m = at[side][x];
      auto it = m.find(want);
      if (it == m.end()) break;
      int e = it->second;
      if (std::find(p.begin(), p.end(), e) != p.end()) break;
      p.push_back(e);
      x = end(e, 1 - side);
      side = 1 - side;
      want = want == a ? b : a;
    }
    return p;
  }
  // All edges are released before one is assigned. Neighbours on the path share a vertex: if the
  // first went from a to b at once, releasing the second, still b, would erase the first one's new
  // entry.
  void flip(const std::vector<int>& p, int a, int b) {
    std::vector<int> fresh;
    fresh.reserve(p.size());
    for (int e : p) fresh.push_back(colour[e] == a ? b : a);
    for (int e : p) release(e);
    for (size_t i = 0; i < p.size(); ++i) assign(p[i], fresh[i]);
  }
};

[[noreturn]] void index_error() { throw vove::PyErr("IndexError", "list index out of range"); }

}  // namespace

// Colours the edges one by one, then evens out how often each colour is used. Result i belongs to
// edge i. No vertex may have more edges than there are colours, or a free list can run empty and
// IndexError follows. The two numbers of an edge are vertices of separate sides, so equal numbers
// do not mean the same vertex.
std::vector<int> edge_colour(const std::vector<std::pair<int, int>>& edges, int colours) {
  Colouring g;
  g.edges = edges;
  g.colour.assign(edges.size(), -1);
  const int C = colours;
  for (int e = 0; e < static_cast<int>(edges.size()); ++e) {
    if (C <= 0) index_error();
    auto& mu = g.at[0][edges[e].first];
    auto& mv = g.at[1][edges[e].second];
    std::vector<int> free_u, free_v;
    // Counting upwards leaves both lists sorted, which the binary search needs, and makes the
    // lowest shared colour win.
    for (int c = 0; c < C; ++c) {
      if (!mu.count(c)) free_u.push_back(c);
      if (!mv.count(c)) free_v.push_back(c);
    }
    if (free_u.empty()) index_error();
    int common = -1;
    for (int c : free_u)
      if (std::binary_search(free_v.begin(), free_v.end(), c)) {
        common = c;
        break;
      }
    if (common >= 0) {
      g.assign(e, common);
      continue;
    }
    if (free_v.empty()) index_error();
    // Colour a is free at the first end and b at the second. Swapping them along the path from the
    // second end frees a there. That path enters the first side only by a-edges, so it cannot
    // reach the first end, and a stays free there. With a = 0 and b = 1, the second end's 0-edge
    // becomes 1 and the new edge takes 0.
    int a = free_u[0], b = free_v[0];
    g.flip(g.walk(1, edges[e].second, a, b), a, b);
    g.assign(e, a);
  }
  // Each pass moves one edge from the most used colour to the least used one, until the counts
  // differ by at most 1: counts 5 and 2 become 4 and 3.
  for (;;) {
    std::vector<long long> count(static_cast<size_t>(std::max(C, 0)), 0);
    for (int c : g.colour)
      if (c >= 0 && c < C) ++count[static_cast<size_t>(c)];
    if (count.empty()) return g.colour;
    int hi = 0, lo = 0;
    for (int c = 1; c < C; ++c) {
      if (count[c] > count[hi]) hi = c;
      if (count[c] < count[lo]) lo = c;
    }
    if (count[hi] - count[lo] < 2) return g.colour;
    bool flipped = false;
    for (int side = 0; side < 2 && !flipped; ++side) {
      std::vector<int> vertices;
      for (const auto& kv : g.at[side]) vertices.push_back(kv.first);
      for (int x : vertices) {
        const auto& m = g.at[side][x];
        // A vertex with hi but without lo is the end of an alternating path, so swapping the whole
        // path keeps the colouring proper.
        if (!m.count(hi) || m.count(lo)) continue;
        std::vector<int> p = g.walk(side, x, hi, lo);
        long long nh = 0, nl = 0;
        for (int e : p) (g.colour[e] == hi ? nh : nl) += 1;
        // Only a path that both starts and ends with hi has one hi edge more than lo; swapping one
        // of even length would leave the counts unchanged.
        if (nh > nl) {
          g.flip(p, hi, lo);
          flipped = true;
          break;
        }
      }
    }
    if (!flipped) throw ArenaError("could not balance the strategy cards");
  }
}

std::vector<Triple> deal(long long n, const std::string& seed, const Val& catalogue) {
  const long long R = len(item(catalogue, "reasoning"));
  const long long W = len(item(catalogue, "workflows"));
  const long long S = len(item(catalogue, "strategies"));
  const long long total = R * W * S;
  if (n < 1 || n > total)
    throw ArenaError("can deal between 1 and " + std::to_string(total) + " cards, not " + std::to_string(n));
  vove::PyRandom rng;
  rng.seed_text("arena-deal:" + seed);
  auto iota = [](long long k) {
    std::vector<int> v(static_cast<size_t>(k));
    std::iota(v.begin(), v.end(), 0);
    return v;
  };
  // Pairs and strategies are worked out on plain positions and go through these permutations only
  // when the cards are built, so the seed decides which entries are used.
  std::vector<int> rp = iota(R), wp = iota(W), sp = iota(S);
  rng.shuffle(rp);
  rng.shuffle(wp);
  rng.shuffle(sp);

  // The least common multiple, after which i % R and i % W together would repeat. Adding i / L
  // shifts the workflow instead: with R = 4 and W = 6, L is 12 and card 12 gets pair (0, 1), not
  // (0, 0) again.
  const long long L = R / std::gcd(R, W) * W;
  std::vector<std::pair<int, int>> pairs;
  pairs.reserve(static_cast<size_t>(n));
  std::vector<long long> per_r(static_cast<size_t>(R), 0), per_w(static_cast<size_t>(W), 0);
  for (long long i = 0; i < n; ++i) {
    int r = static_cast<int>(i % R);
    int w = static_cast<int>((i + i / L) % W);
    pairs.emplace_back(r, w);
    ++per_r[static_cast<size_t>(r)];
    ++per_w[static_cast<size_t>(w)];
  }
  // The most cards that share one reasoning style or one workflow. For 12 cards with R = 3 and W =
  // 4 these are 4 and 3, so colouring needs at least 4 strategies.
  const long long dR = *std::max_element(per_r.begin(), per_r.end());
  const long long dW = *std::max_element(per_w.begin(), per_w.end());

  std::vector<int> strategy(static_cast<size_t>(n), 0);
  if (S < dR || S < dW) {
    std::set<std::tuple<int, int, int>> dealt;
    std::vector<long long> load(static_cast<size_t>(S), 0);
    std::vector<std::vector<long long>> rk(static_cast<size_t>(R), std::vector<long long>(S, 0));
    std::vector<std::vector<long long>> wk(static_cast<size_t>(W), std::vector<long long>(S, 0));
    for (long long i = 0; i < n; ++i) {
      auto [r, w] = pairs[static_cast<size_t>(i)];
      if (S == 0) throw vove::PyErr("ValueError", "min() arg is an empty sequence");
      long long low = *std::min_element(load.begin(), load.end());
      int best = -1;
      std::tuple<long long, long long, long long, int> best_key;
      for (int k = 0; k < S; ++k) {
        // Repeated strategies are unavoidable in this branch, but a whole triple may not repeat.
        if (dealt.count({r, w, k})) continue;
        // Overall use counts first, then use with this reasoning, then with this workflow, then
        // the lower index. With loads 2, 1, 1 and reasoning counts 1, 1, 0 the third strategy
        // wins.
        auto key = std::make_tuple(load[k] - low, rk[r][k], wk[w][k], k);
        if (best < 0 || key < best_key) best = k, best_key = key;
      }
      if (best < 0) throw vove::PyErr("ValueError", "min() arg is an empty sequence");
      dealt.insert({r, w, best});
      ++load[best];
      ++rk[r][best];
      ++wk[w][best];
      strategy[static_cast<size_t>(i)] = best;
    }
  } else {
    // edge_colour depends on the order of its edges, so the seed shuffles them. The order also
    // leads back: if order[0] is 5, the first colour belongs to card 5.
    std::vector<long long> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0LL);
    rng.shuffle(order);
    std::vector<std::pair<int, int>> edges;
    edges.reserve(order.size());
    for (long long o : order) edges.push_back(pairs[static_cast<size_t>(o)]);
    std::vector<int> colours = edge_colour(edges, static_cast<int>(S));
    for (size_t j = 0; j < order.size(); ++j) strategy[static_cast<size_t>(order[j])] = colours[j];
  }

  std::vector<Triple> cards;
  cards.reserve(static_cast<size_t>(n));
  for (long long i = 0; i < n; ++i) {
    auto [r, w] = pairs[static_cast<size_t>(i)];
    cards.push_back(Triple{rp[r], wp[w], sp[strategy[static_cast<size_t>(i)]]});
  }
  // Before this, card i has the reasoning at position i % R; the shuffle breaks that link between
  // an agent's number and its card.
  rng.shuffle(cards);
  return cards;
}

}  // namespace vevazizov::arena
