// Match results and the round advance: ids typed loosely by users and
// sub-agents ("2", "m02", "r9-m2", "A004"), the result fields of a match,
// and closing a round into the next one or the champion.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// Strips the whole leading run of c, so "mm2" becomes "2". Text made only of c gives an empty
// string, which both callers test for before treating the rest as a number.
std::string lstrip_char(const std::string& s, char c) {
  size_t i = 0;
  while (i < s.size() && s[i] == c) ++i;
  return s.substr(i);
}

// stat follows links, so a link to a non-empty file counts. An empty file does not, which keeps
// advance from taking a blank revision as a solution.
bool nonempty_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size != 0;
}

}  // namespace

std::string no_round(const Val& state) {
  std::string m = "no round is open";
  if (vove::truthy(item(state, "champion"))) m += " (the arena has a champion)";
  return m;
}

// Looks in the open round alone, first for the exact id and then by match number. The match
// returned shares its dict with the state, which is how record can write through it.
std::pair<Val, Val> find_match(const Val& state, const std::string& id) {
  std::optional<Val> round = current_round(state);
  if (!round) throw ArenaError(no_round(state));
  std::string want = vove::lower(vove::strip(id));
  std::vector<Val> matches = lst(item(*round, "matches"));
  for (const Val& m : matches)
    if (sitem(m, "id") == want) return {*round, m};
  // "m02" leaves "02" and "2" stays "2". Only the number after the last "-m" is compared, so the
  // round part of a typed id plays no role in this fallback.
  std::string rest = lstrip_char(last_split(want, "-m"), 'm');
  if (!rest.empty() && vove::isdigit_str(rest)) {
    std::string key = int_key(rest);
    for (const Val& m : matches)
      if (int_key(last_split(sitem(m, "id"), "-m")) == key) return {*round, m};
  }
  throw ArenaError("no match '" + id + "' in round " + sitem(*round, "n") + " (run pairings)");
}

// Turns a loosely typed name into a key of the agents dict, or throws. The exact lowercase key
// wins; otherwise the digits are compared as numbers, so "4" finds "a004" if the state holds that
// key.
std::string norm_agent(const Val& state, const Val& name) {
  std::string want = vove::lower(vove::strip(vove::pystr(name)));
  Val agents = item(state, "agents");
  if (agents.is_dict() && agents.d->has(want)) return want;
  std::string rest = lstrip_char(want, 'a');
  if (!rest.empty() && vove::isdigit_str(rest)) {
    std::string key = int_key(rest);
    // The first character of each key is its letter prefix and is skipped. An empty key is passed
    // over because substr(1) would throw on it.
    for (const std::string& k : keys(agents))
      if (!k.empty() && int_key(k.substr(1)) == key) return k;
  }
  throw ArenaError("no agent called '" + want + "'");
}

// Writes a result into the match and returns it with the winner it had before. Both lookups and
// the membership test come before the first put, so a wrong id leaves the match as it was. Nothing
// reaches the disk until the caller saves the state.
std::pair<Val, Val> record(const Val& state, const std::string& id, const Val& winner, const Val& reason,
                           const Val& survived, const Val& scores, const std::string& source) {
  Val match = find_match(state, id).second;
  std::string w = norm_agent(state, winner);
  std::string a = sitem(match, "a"), b = sitem(match, "b");
  if (w != a && w != b)
    throw ArenaError(w + " is not in " + sitem(match, "id") + " (" + a + " vs " + b + ")");
  // Must be read before the puts below, since a match may be recorded again and the old winner
  // would be lost.
  Val previous = item(match, "winner");
  // A fresh list, so the match does not share the caller's, and an absent or empty argument is
  // stored as an empty list.
  Val kept = Val::list();
  if (vove::truthy(survived)) kept = Val::list(lst(survived));
  put(match, "winner", Val(w));
  put(match, "loser", Val(w == a ? b : a));
  put(match, "reason", vove::truthy(reason) ? reason : Val());
  put(match, "survived", kept);
  put(match, "scores", scores);
  put(match, "source", Val(source));
  return {match, previous};
}

int cmd_record(const Val& args) {
  // The lock lives in held until the function returns, so it covers the load, the change and the
  // save together.
  Loaded held = load_state_for_update(args);
  Val& state = held.state;
  auto [match, previous] = record(state, vove::S(args, "match_id"), vove::get(args, "winner_id"),
                                  vove::get(args, "reason"), vove::get(args, "survived"), Val(), "manual");
  save_state(state);
  std::string note;
  // The note appears only when the winner really changed. A first recording has no previous
  // winner, and repeating the same result adds nothing.
  if (vove::truthy(previous) && vove::pystr(previous) != sitem(match, "winner"))
    note = " (was " + vove::pystr(previous) + ")";
  vove::out(vove::control_escape_text(sitem(match, "id") + ": " + sitem(match, "winner") + " beat " +
                                      sitem(match, "loser") + note + "\n"));
  return 0;
}

// Read-only, so it loads the state without taking the lock. With no round open, a crowned champion
// is a normal answer with exit code 0, while the lack of both is an error.
int cmd_pairings(const Val& args) {
  Val state = load_state(args);
  std::optional<Val> round = current_round(state);
  if (!round) {
    if (vove::truthy(item(state, "champion"))) {
      vove::out(
          vove::control_escape_text("No matches left. " + sitem(state, "champion") + " is the last one standing.\n"));
      return 0;
    }
    throw ArenaError("no round is open");
  }
  if (vove::B(args, "json")) {
    vove::DumpOpts opts;
    opts.indent = 1;
    vove::out(vove::dumps(*round, opts) + "\n");
    return 0;
  }
  Val agents = item(state, "agents");
  Val bye = item(*round, "bye");
  std::string n = sitem(*round, "n");
  std::string t = "round " + n + ": " + std::to_string(len(item(*round, "alive"))) + " alive, " +
                  std::to_string(len(item(*round, "matches"))) + " match(es), bye: " +
                  (vove::truthy(bye) ? vove::pystr(bye) : "none") + "\n";
  // Follows agent, card, reasoning, name. A missing step throws a KeyError from item, so the
  // listing needs each paired agent to have a full card.
  auto reasoning_name = [&](const std::string& id) {
    return sitem(item(item(item(agents, id), "card"), "reasoning"), "name");
  };
  for (const Val& m : lst(item(*round, "matches"))) {
    std::string a = sitem(m, "a"), b = sitem(m, "b");
    Val w = item(m, "winner");
    t += "  " + sitem(m, "id") + "  " + a + " vs " + b + "  (" + reasoning_name(a) + " vs " + reasoning_name(b) +
         ")  " + (vove::truthy(w) ? "winner " + vove::pystr(w) : std::string("open")) + "\n";
  }
  if (vove::truthy(bye)) t += "  bye     " + vove::pystr(bye) + " goes through without a match\n";
  vove::out(vove::control_escape_text(t));
  return 0;
}

// Closes the open round and opens the next one, or crowns the champion, and returns the ids that
// go through. The changes stay in memory, so if it throws midway the saved state is still the old
// one.
std::vector<std::string> advance(const Val& state) {
  std::optional<Val> open = current_round(state);
  if (!open) throw ArenaError(no_round(state));
  const Val& round = *open;
  std::vector<Val> matches = lst(item(round, "matches"));
  // All gaps are gathered before anything is changed, so the message can name every unrecorded
  // match at once and the round stays open.
  std::vector<std::string> missing;
  for (const Val& m : matches)
    if (!vove::truthy(item(m, "winner"))) missing.push_back(sitem(m, "id"));
  if (!missing.empty())
    throw ArenaError("round " + sitem(round, "n") + " has " + std::to_string(missing.size()) +
                     " unrecorded match(es): " + vove::join(missing, ", "));
  Val agents = item(state, "agents");
  std::string run = sitem(state, "dir");
  Val n_val = item(round, "n");
  long long n = as_int(n_val);
  std::vector<std::string> survivors;
  for (const Val& m : matches) {
    Val loser = item(agents, sitem(m, "loser"));
    put(loser, "alive", false);
    put(loser, "eliminated_in", n_val);
    put(loser, "eliminated_by", item(m, "winner"));
    // Both sides are handled, the loser too. An agent without a non-empty revision keeps the
    // solution path it already had.
    for (const char* side : {"a", "b"}) {
      std::string id = sitem(m, side);
      std::string path = revised_out(run, n, sitem(m, "id"), id);
      if (nonempty_regular(path)) put(item(agents, id), "solution", Val(path));
    }
    survivors.push_back(sitem(m, "winner"));
  }
  Val bye = item(round, "bye");
  if (vove::truthy(bye)) {
    std::string id = vove::pystr(bye);
    Val rec = item(agents, id);
    Val byes = item(rec, "byes");
    // The count is raised in its own number type: 1 becomes 2 and 1.0 becomes 2.0.
    put(rec, "byes", byes.is_float() ? Val(byes.f + 1.0) : Val(as_int(byes) + 1));
    survivors.push_back(id);
  }
  put(round, "closed", true);
  open_round(state, survivors);
  return survivors;
}

int cmd_advance(const Val& args) {
  Loaded held = load_state_for_update(args);
  Val& state = held.state;
  std::optional<Val> open = current_round(state);
  // Taken before advance runs, because afterwards the round just closed is no longer the open one.
  // If no round is open, advance throws and the empty text is never printed.
  std::string closed_n = open ? sitem(*open, "n") : "";
  std::vector<std::string> survivors = advance(state);
  save_state(state);
  // Each match removes one agent: five alive make two matches and a bye, so three go through and
  // two are eliminated.
  std::string t = "round " + closed_n + " closed: " + std::to_string(survivors.size()) + " through, " +
                  std::to_string(len(item(*open, "matches"))) + " eliminated\n";
  if (vove::truthy(item(state, "champion"))) {
    t += "CHAMPION: " + sitem(state, "champion") + ". " + cmd({"next"}) + "\n";
  } else {
    // With no champion set, open_round has just appended a round, so the list is not empty and its
    // last entry is the new one.
    std::vector<Val> rounds = lst(item(state, "rounds"));
    const Val& last = rounds.back();
    Val bye = item(last, "bye");
    t += "round " + sitem(last, "n") + " open: " + std::to_string(len(item(last, "matches"))) + " match(es)";
    if (vove::truthy(bye)) t += ", bye " + vove::pystr(bye);
    t += ". " + cmd({"next"}) + "\n";
  }
  vove::out(vove::control_escape_text(t));
  return 0;
}

}  // namespace vevazizov::arena
