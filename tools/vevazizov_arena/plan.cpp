// "plan": the rounds, sub-agent calls and waves a tournament of n competitors
// costs, before any tournament exists. Each competitor spawns once; each
// match costs two attacks, two defences and one judge, and attacks, defences
// and judges run in waves of their own.
#include <cmath>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

namespace {

// ⌈a / b⌉ in double precision; exact for the sizes plan accepts.
long long ceil_div(long long a, long long b) {
  return static_cast<long long>(std::ceil(static_cast<double>(a) / static_cast<double>(b)));
}

std::string rj(long long x, size_t k) { return vove::rjust(std::to_string(x), k); }

constexpr long long kMaxAgents = 1000000000000LL;

}  // namespace

std::vector<long long> bracket_sizes(long long n) {
  std::vector<long long> sizes = {n};
  while (sizes.back() > 1) sizes.push_back((sizes.back() + 1) / 2);
  return sizes;
}

std::vector<PlanRow> plan_rows(long long n, long long wave) {
  std::vector<long long> sizes = bracket_sizes(n);
  std::vector<PlanRow> rows;
  for (size_t r = 1; r < sizes.size(); ++r) {
    PlanRow row{};
    row.round = static_cast<long long>(r);
    row.entrants = sizes[r - 1];
    row.matches = row.entrants / 2;
    row.byes = row.entrants % 2;
    row.calls = 5 * row.matches;
    row.waves = ceil_div(row.matches, wave) + 2 * ceil_div(2 * row.matches, wave);
    rows.push_back(row);
  }
  return rows;
}

vove::Val plan_totals(long long n, long long wave) {
  std::vector<PlanRow> rows = plan_rows(n, wave);
  long long calls = n, waves = ceil_div(n, wave);
  vove::Val list = vove::Val::list();
  for (const PlanRow& r : rows) {
    calls += r.calls;
    waves += r.waves;
    list.l->push_back(sdict({{"round", r.round},
                             {"alive", r.entrants},
                             {"matches", r.matches},
                             {"bye", r.byes},
                             {"calls", r.calls},
                             {"waves", r.waves}}));
  }
  return sdict({{"agents", n},
                {"rounds", static_cast<long long>(rows.size())},
                {"calls", calls},
                {"waves", waves},
                {"rows", list}});
}

std::string sizes_line(long long n) {
  std::string out;
  for (long long s : bracket_sizes(n)) {
    if (!out.empty()) out += " -> ";
    out += std::to_string(s);
  }
  return out;
}

int cmd_plan(const vove::Val& args) {
  long long n = agents_arg(args);
  if (n < 1) throw ArenaError("--agents must be at least 1");
  // Larger counts would overflow the call totals and make the rounded
  // divisions inexact.
  if (n > kMaxAgents) throw ArenaError("--agents must be at most 1000000000000");
  long long wave = as_int(vove::get(args, "wave"));
  if (wave == 0) throw ArenaError("--wave must not be 0");
  // init refuses a negative wave too; a plan for one would show wave counts
  // that no tournament can have.
  if (wave < 0) throw ArenaError("--wave must be at least 1");
  vove::Val plan = plan_totals(n, wave);
  if (vove::B(args, "json")) {
    vove::DumpOpts opts;
    opts.indent = 1;
    vove::out(vove::dumps(plan, opts) + "\n");
    return 0;
  }
  std::string t;
  t += std::to_string(n) + " agents, " + vove::pystr(item(plan, "rounds")) + " rounds, waves of " +
       std::to_string(wave) + "\n";
  t += "\n";
  t += "  round  alive  matches  bye  sub-agent calls  waves\n";
  t += "  spawn  " + rj(n, 5) + "  " + vove::rjust("-", 7) + "  " + vove::rjust("-", 3) + "  " + rj(n, 15) +
       "  " + rj(ceil_div(n, wave), 5) + "\n";
  for (const vove::Val& row : lst(item(plan, "rows"))) {
    t += "  " + rj(as_int(item(row, "round")), 5) + "  " + rj(as_int(item(row, "alive")), 5) + "  " +
         rj(as_int(item(row, "matches")), 7) + "  " +
         vove::rjust(as_int(item(row, "bye")) != 0 ? "yes" : "-", 3) + "  " + rj(as_int(item(row, "calls")), 15) +
         "  " + rj(as_int(item(row, "waves")), 5) + "\n";
  }
  t += vove::ljust("  total", 30) + rj(as_int(item(plan, "calls")), 15) + "  " +
       rj(as_int(item(plan, "waves")), 5) + "\n";
  t += "\n";
  t += "  alive per round: " + sizes_line(n) + "\n";
  t += "  plus 1 call for the final check when there is a rejected answer to beat\n";
  vove::out(vove::control_escape_text(t));
  return 0;
}

}  // namespace vevazizov::arena
