// Creating a tournament and opening its rounds: the deal, the seeded pairing
// of the competitors alive (bye by fewest byes, a different reasoning card
// where possible, sides drawn), and the champion with its final set-up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/pyrandom.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// The same text gives the same sequence of draws, which makes pairings and the final's sides
// repeatable from the stored seed.
vove::PyRandom seeded(const std::string& text) {
  vove::PyRandom rng;
  rng.seed_text(text);
  return rng;
}

// "YYYY-MM-DDTHH:MM:SS" of the runtime's clock (pinned in tests).
std::string local_now() { return vove::now_local_iso(); }

// Zero doubles as the failure mark: a failed open, a short read or a drawn zero all lead to the
// fallback, which mixes the clock in microseconds with the process id.
std::uint32_t random_word() {
  std::uint32_t x = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::read(fd, &x, sizeof x) != static_cast<ssize_t>(sizeof x)) x = 0;
    ::close(fd);
  }
  if (x == 0) x = static_cast<std::uint32_t>(vove::now_us() ^ (static_cast<long long>(::getpid()) << 20));
  return x;
}

}  // namespace

// Builds the matches and the bye of round n without changing the state. The draws happen in a
// fixed order, the shuffle and then one per match for the sides, so adding or moving a draw would
// change the pairings an existing seed produces.
std::pair<Val, Val> pair_round(const Val& state, long long n, const std::vector<std::string>& alive) {
  Val agents = item(state, "agents");
  // The round number is part of the text, so seed 7 uses "arena-pair:7:1" and then
  // "arena-pair:7:2", and each round gets its own shuffle.
  vove::PyRandom rng = seeded("arena-pair:" + vove::pystr(item(state, "seed")) + ":" + std::to_string(n));
  std::vector<std::string> pool = alive;
  // Sorting first makes the shuffle depend on who is alive and not on the order in which the
  // caller listed them.
  std::sort(pool.begin(), pool.end());
  rng.shuffle(pool);
  Val bye;
  // An odd pool gives up one agent here, which leaves an even number for the pairing loop.
  if (pool.size() % 2 == 1) {
    std::vector<double> counts;
    for (const std::string& id : pool) {
      Val b = item(item(agents, id), "byes");
      // A byes value that is not a number counts as zero.
      counts.push_back(b.is_bool() || b.is_int() || b.is_float() ? b.num() : 0.0);
    }
    double least = *std::min_element(counts.begin(), counts.end());
    // The first agent in shuffled order with the lowest count gets the bye, so ties are settled by
    // the seed. With counts 1, 0, 0 the second agent is taken.
    for (size_t i = 0; i < pool.size(); ++i)
      if (counts[i] == least) {
        bye = Val(pool[i]);
        pool.erase(pool.begin() + static_cast<long>(i));
        break;
      }
  }
  // Match numbers are padded to at least two digits. 100 alive make 50 matches and ids such as
  // "r1-m01"; 200 alive make 100 matches and "r1-m001".
  size_t width = std::max<size_t>(2, std::to_string(pool.size() / 2).size());
  Val matches = Val::list();
  long long m = 0;
  while (!pool.empty()) {
    std::string a = pool.front();
    pool.erase(pool.begin());
    Val a_reason = item(item(item(item(agents, a), "card"), "reasoning"), "id");
    // Index 0 is the default partner, used when everyone left has the same reasoning card as a.
    // Otherwise the first agent with a different card is chosen.
    size_t pick = 0;
    bool found = false;
    for (size_t i = 0; i < pool.size(); ++i) {
      Val r = item(item(item(item(agents, pool[i]), "card"), "reasoning"), "id");
      if (!py_eq(r, a_reason)) {
        pick = i;
        found = true;
        break;
      }
    }
    (void)found;
    // The pool was even before a was taken out, so at least one agent is left here and the index
    // is valid.
    std::string b = pool[pick];
    pool.erase(pool.begin() + static_cast<long>(pick));
    std::string side_a = a, side_b = b;
    // Without this draw the agent at the front of the pool would always be side a.
    if (rng.random() < 0.5) side_a = b, side_b = a;
    std::string num = std::to_string(++m);
    if (num.size() < width) num = std::string(width - num.size(), '0') + num;
    std::string id = "r";
    id += std::to_string(n);
    id += "-m";
    id += num;
    matches.l->push_back(sdict({{"id", id},
                                {"a", side_a},
                                {"b", side_b},
                                {"winner", Val()},
                                {"loser", Val()},
                                {"reason", Val()},
                                {"survived", Val::list()},
                                {"scores", Val()},
                                {"source", Val()}}));
  }
  return {matches, bye};
}

// Expects the ids still in play. One id ends the tournament and adds no round; otherwise a new
// round is paired and appended. It can be reached straight from new_state, where a single agent
// becomes champion at once.
void open_round(const Val& state, std::vector<std::string> alive) {
  std::sort(alive.begin(), alive.end());
  if (alive.size() == 1) {
    put(state, "champion", Val(alive[0]));
    // The final is set up only for a run with a baseline, and an existing one is kept so that its
    // sides and result are not drawn anew.
    if (vove::truthy(vove::get(state, "has_baseline")) && !vove::truthy(vove::get(state, "final"))) {
      vove::PyRandom rng = seeded("arena-final:" + vove::pystr(item(state, "seed")));
      // X and Y hide which solution is which behind a seeded draw; the mapping is kept in the
      // state so the result can be read back.
      std::string x = rng.random() < 0.5 ? "champion" : "baseline";
      std::string y = x == "champion" ? "baseline" : "champion";
      put(state, "final", sdict({{"X", x}, {"Y", y}, {"result", Val()}}));
    }
    return;
  }
  Val rounds = item(state, "rounds");
  // Rounds count from 1, so the number is also the position in the list plus one.
  long long n = len(rounds) + 1;
  auto [matches, bye] = pair_round(state, n, alive);
  Val round = sdict({{"n", n}, {"alive", strs(alive)}, {"matches", matches}, {"bye", bye}, {"closed", false}});
  // len also accepts strings and dicts, so the type has to be checked before the list pointer is
  // used.
  if (!rounds.is_list()) throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(rounds) +
                                                                  "' object has no attribute 'append'");
  rounds.l->push_back(round);
}

// Builds the whole state in memory, with the first round already open. The caller must keep n
// between 1 and the number of cards, as cmd_init does.
Val new_state(long long n, const Val& seed, const Val& catalogue, const std::string& dir_in, long long wave,
              bool has_baseline) {
  std::string dir = abspath(dir_in);
  std::vector<std::string> ids = agent_ids(n);
  // Cards and ids go together by index: the agent at ids[i] gets cards[i], whose three numbers are
  // positions in the catalogue lists.
  std::vector<Triple> cards = deal(n, vove::pystr(seed), catalogue);
  Val agents = Val::dict();
  Val reasoning = item(catalogue, "reasoning"), workflows = item(catalogue, "workflows"),
      strategies = item(catalogue, "strategies");
  for (size_t i = 0; i < ids.size(); ++i) {
    const Triple& t = cards[i];
    // Each agent gets its own copy of the dicts, so a later put on one card does not show up in
    // the catalogue or on another agent.
    Val card = sdict({{"reasoning", copy_dict(item(reasoning, static_cast<std::uint64_t>(t.r)))},
                      {"workflow", copy_dict(item(workflows, static_cast<std::uint64_t>(t.w)))},
                      {"strategy", copy_dict(item(strategies, static_cast<std::uint64_t>(t.s)))}});
    agents.d->set(ids[i], sdict({{"card", card},
                                 {"solution", spawn_out(dir, ids[i])},
                                 {"alive", true},
                                 {"eliminated_in", Val()},
                                 {"eliminated_by", Val()},
                                 {"byes", 0}}));
  }
  std::string now = local_now();
  // Takes the ten characters of the date and the eight of the time, replacing the "T" between them
  // with a space.
  std::string created = now.substr(0, 10) + " " + now.substr(11, 8);
  Val state = sdict({{"version", 1},
                     {"created", created},
                     {"seed", seed},
                     {"agents_n", n},
                     {"cards_available", combo_count(catalogue)},
                     {"wave", wave},
                     {"dir", dir},
                     {"has_baseline", has_baseline},
                     {"agents", agents},
                     {"rounds", Val::list()},
                     {"champion", Val()},
                     {"final", Val()}});
  // Has to come last, since it reads the agents, seed, rounds and baseline flag from the finished
  // dict.
  open_round(state, ids);
  return state;
}

// The arguments are checked before the folder is locked or written to, so a bad call leaves no
// half-made run behind.
int cmd_init(const Val& args) {
  long long n = agents_arg(args);
  long long wave = as_int(vove::get(args, "wave"));
  if (wave < 1) throw ArenaError("--wave must be at least 1");
  Val catalogue = load_strategies();
  long long cards = combo_count(catalogue);
  if (n < 1 || n > cards)
    throw ArenaError("--agents must be between 1 and " + std::to_string(cards) + " (the number of distinct cards)");
  std::string task_file = vove::S(args, "task_file");
  // A task file takes precedence over task text when both are given.
  std::string task = task_file.empty() ? vove::S(args, "task") : vove::read_text_utf8(task_file);
  task = vove::strip(task);
  if (task.empty()) throw ArenaError("the task is empty. Pass --task-file or --task");
  std::string baseline;
  std::string baseline_file = vove::S(args, "baseline_file");
  if (!baseline_file.empty()) {
    baseline = vove::strip(vove::read_text_utf8(baseline_file));
    if (baseline.empty()) throw ArenaError("the baseline file is empty");
  }
  bool has_baseline = !baseline.empty();
  Val seed = vove::get(args, "seed");
  // The remainder is 0 to 999998, so the drawn seed lies between 1 and 999999. It is stored and
  // printed, which lets the same deal be asked for again.
  if (seed.is_none()) seed = Val(static_cast<long long>(random_word() % 999999u + 1u));
  std::string dir = vove::S(args, "dir");
  bool named_here = dir.empty();
  if (named_here) {
    std::string now = local_now();
    // Cuts the separators out of the clock text to give YYYYMMDD-HHMMSS for the folder name.
    std::string stamp = now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2) + "-" + now.substr(11, 2) +
                        now.substr(14, 2) + now.substr(17, 2);
    dir = join({ROOT, "run-" + stamp + "-s" + vove::pystr(seed)});
  }
  std::string run = abspath(dir);
  // Two runs that start one tournament at once must not both find the
  // folder free.
  const vove::LockFile lock = vove::lock_for_update<ArenaError>(join({run, STATE_FILE}), true);
  // lstat does not follow links, so even a dangling link under this name counts as taken. The test
  // is valid only while the lock above is held.
  struct stat st;
  if (::lstat(join({run, STATE_FILE}).c_str(), &st) == 0)
    throw ArenaError(run + " already has an arena in it. Pick another --dir");
  vove::makedirs(run);
  vove::write_text(join({run, "task.md"}), task + "\n");
  if (has_baseline) vove::write_text(join({run, "baseline.md"}), baseline + "\n");
  vove::write_text(join({run, "rubric.md"}), vove::read_text_utf8(vevazizov::skill_file("rubric.md")));
  Val state = new_state(n, seed, catalogue, run, wave, has_baseline);
  // Saved after the text files, so a run that has its state file also has the task and rubric that
  // go with it.
  save_state(state);
  // Only a folder named here becomes the latest run, the one that run_dir_from falls back to. A
  // run made with --dir has to be named by --dir again later.
  if (named_here) {
    vove::makedirs(ROOT);
    vove::write_text(join({ROOT, LATEST}), run + "\n");
  }
  Val totals = plan_totals(n, wave);
  // The check against the baseline adds one call and one wave to the planned totals.
  long long b = has_baseline ? 1 : 0;
  std::string t;
  t += "arena ready: " + run + "\n";
  t += "seed " + vove::pystr(seed) + ". " + std::to_string(n) + " agents, " + std::to_string(n) +
       " distinct cards dealt from " + std::to_string(cards) + ", no repeats.\n";
  t += vove::pystr(item(totals, "rounds")) + " rounds (" + sizes_line(n) + "). " +
       std::to_string(as_int(item(totals, "calls")) + b) + " sub-agent calls in " +
       std::to_string(as_int(item(totals, "waves")) + b) + " waves of " + std::to_string(wave) +
       (b ? ", including the final check" : "") + ".\n";
  t += "next: " + cmd({"next"}) + "\n";
  vove::out(vove::control_escape_text(t));
  return 0;
}

}  // namespace vevazizov::arena
