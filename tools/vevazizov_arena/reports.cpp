// The reports that only read a tournament: status per round, one
// competitor's card, and the champion's path through the bracket.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// Builds the read-only views of a tournament from the loaded state, without writing to it.
// status_rows and winner_report gather their figures into values first, and cmd_status and
// cmd_winner then print these either as JSON or as aligned text, so both forms show the same data.
// cmd_card goes straight from one agent's record to text. The text forms pass through
// control_escape_text, because names, reasons and attacks come from the state.
void print_json(const Val& v) {
  vove::DumpOpts opts;
  opts.indent = 1;
  vove::out(vove::dumps(v, opts) + "\n");
}

// A score that is absent shows as "?", which keeps it apart from a real score of 0.
std::string score_text(const Val& v) { return v.is_none() ? "?" : vove::fmt_g(v.num(), 6, false); }

}  // namespace

// One count serves as both "recorded" and "eliminated", since each decided match knocks out one
// competitor and a bye knocks out none. An open round with 5 alive has 2 matches and a bye; after
// one result the row says 1 eliminated and "open, 1 of 2 recorded".
Val status_rows(const Val& state) {
  Val rows = Val::list();
  for (const Val& r : lst(item(state, "rounds"))) {
    Val matches = item(r, "matches");
    long long recorded = 0;
    for (const Val& m : lst(matches))
      if (vove::truthy(item(m, "winner"))) ++recorded;
    long long count = len(matches);
    // This is the round's own list, so the row shows how many entered the round and not how many
    // are left now.
    long long alive = len(item(r, "alive"));
    std::string word = vove::truthy(item(r, "closed"))
                           ? "closed"
                           : "open, " + std::to_string(recorded) + " of " + std::to_string(count) + " recorded";
    rows.l->push_back(sdict({{"round", item(r, "n")},
                             {"alive", alive},
                             {"matches", count},
                             {"bye", item(r, "bye")},
                             {"eliminated", recorded},
                             {"state", word}}));
  }
  return rows;
}

// Reads the flag on each agent rather than a round's list, so it gives the standing now. Sorting
// makes the result independent of key order.
std::vector<std::string> alive_ids(const Val& state) {
  Val agents = item(state, "agents");
  std::vector<std::string> out;
  for (const std::string& id : keys(agents))
    if (vove::truthy(item(item(agents, id), "alive"))) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

int cmd_status(const Val& args) {
  Val state = load_state(args);
  Val rows = status_rows(state);
  std::vector<std::string> alive = alive_ids(state);
  long long n = as_int(item(state, "agents_n"));
  // Counted over the whole tournament, unlike the figure in each row: 16 agents with 5 alive give
  // 11.
  long long eliminated = n - static_cast<long long>(alive.size());
  if (vove::B(args, "json")) {
    print_json(sdict({{"dir", item(state, "dir")},
                      {"seed", item(state, "seed")},
                      {"agents", item(state, "agents_n")},
                      {"alive", static_cast<long long>(alive.size())},
                      {"eliminated", eliminated},
                      {"champion", item(state, "champion")},
                      {"rounds", rows}}));
    return 0;
  }
  vove::out(vove::control_escape_text("arena " + sitem(state, "dir") + "\n"));
  vove::out(vove::control_escape_text("seed " + sitem(state, "seed") + ", " + sitem(state, "agents_n") +
                                      " agents, waves of " + sitem(state, "wave") + ", " +
                                      sitem(state, "cards_available") + " distinct cards available\n"));
  std::string t = "  round  alive  matches  bye     eliminated  state\n";
  for (const Val& row : lst(rows)) {
    Val bye = item(row, "bye");
    // The widths repeat those of the header line above, so a column changed in one has to change
    // in the other. A round without a bye shows "-".
    t += "  " + vove::rjust(sitem(row, "round"), 5) + "  " + vove::rjust(sitem(row, "alive"), 5) + "  " +
         vove::rjust(sitem(row, "matches"), 7) + "  " + vove::ljust(vove::truthy(bye) ? vove::pystr(bye) : "-", 6) +
         "  " + vove::rjust(sitem(row, "eliminated"), 10) + "  " + sitem(row, "state") + "\n";
  }
  vove::out(vove::control_escape_text(t));
  std::string now = "now: " + std::to_string(alive.size()) + " alive, " + std::to_string(eliminated) + " eliminated";
  Val champion = item(state, "champion");
  if (vove::truthy(champion)) now += ", champion " + vove::pystr(champion);
  vove::out(vove::control_escape_text(now + "\n"));
  return 0;
}

// All three parts of the card are read with their names, and winner_report uses the result as its
// one-line summary.
std::string card_line(const Val& card) {
  return sitem(item(card, "reasoning"), "name") + " + " + sitem(item(card, "workflow"), "name") + " + " +
         sitem(item(card, "strategy"), "name");
}

int cmd_card(const Val& args) {
  Val state = load_state(args);
  // The typed id is first turned into the form used as a key in "agents"; the lookup below depends
  // on that.
  std::string id = norm_agent(state, vove::get(args, "agent_id"));
  Val rec = item(item(state, "agents"), id);
  Val card = item(rec, "card");
  std::string t = id + "  ";
  // The round and the opponent of the defeat are read only for an agent that is out.
  if (vove::truthy(item(rec, "alive")))
    t += "alive";
  else
    t += "eliminated in round " + sitem(rec, "eliminated_in") + " by " + sitem(rec, "eliminated_by");
  t += "\n";
  for (const char* key : {"reasoning", "workflow", "strategy"}) {
    Val entry = item(card, key);
    // Nine is the length of "reasoning", the longest of the three keys, so the names line up.
    t += "  " + vove::ljust(key, 9) + " " + sitem(entry, "name") + ". " + sitem(entry, "how") + "\n";
  }
  t += "  solution  " + sitem(rec, "solution") + "\n";
  vove::out(vove::control_escape_text(t));
  return 0;
}

// Returns an empty value while there is no champion, which cmd_winner takes as "no winner yet".
// Otherwise it walks the rounds in stored order and collects the champion's byes and matches into
// one path.
Val winner_report(const Val& state) {
  Val champion = item(state, "champion");
  if (!vove::truthy(champion)) return Val();
  std::string c = vove::pystr(champion);
  Val rec = item(item(state, "agents"), c);
  Val path = Val::list(), attacks = Val::list();
  long long won = 0;
  for (const Val& r : lst(item(state, "rounds"))) {
    // A bye enters the path but not the count of wins. In a bracket of 5, 3, 2, 1 a champion with
    // a bye in the first round has three path entries and two matches won.
    if (py_eq(item(r, "bye"), champion)) path.l->push_back(sdict({{"round", item(r, "n")}, {"bye", true}}));
    for (const Val& m : lst(item(r, "matches"))) {
      std::string a = sitem(m, "a"), b = sitem(m, "b"), other;
      // Finds the champion on either side of the match and skips matches between others. The
      // match's winner is not read: in single elimination a champion has won every match it
      // played.
      if (a == c)
        other = b;
      else if (b == c)
        other = a;
      else
        continue;
      Val scores = vove::get(m, "scores");
      // A match can lack scores, for "record" has no option for them. An empty dict takes their
      // place so that the two lookups by agent id below still have something to read.
      if (!vove::truthy(scores)) scores = Val::dict();
      Val survived = vove::get(m, "survived");
      if (!vove::truthy(survived)) survived = Val::list();
      path.l->push_back(sdict({{"round", item(r, "n")},
                               {"bye", false},
                               {"beat", other},
                               {"match", item(m, "id")},
                               {"score", vove::get(scores, c)},
                               {"opponent_score", vove::get(scores, other)},
                               {"reason", vove::get(m, "reason")},
                               {"survived", survived}}));
      // Attacks are kept twice: per match in the path, and here in one flat list over all matches.
      for (const Val& x : lst(survived)) attacks.l->push_back(x);
      ++won;
    }
  }
  Val card = item(rec, "card");
  return sdict({{"champion", champion},
                {"card", card},
                {"card_line", card_line(card)},
                {"solution", item(rec, "solution")},
                {"rounds", rounds_played(state)},
                {"agents", item(state, "agents_n")},
                {"matches_won", won},
                {"path", path},
                {"attacks_survived", attacks},
                {"final", vove::get(vove::get(state, "final"), "result")}});
}

int cmd_winner(const Val& args) {
  Val state = load_state(args);
  Val report = winner_report(state);
  // Without a champion the command prints where the tournament stands and returns 1, so a script
  // can tell this from a finished one. The round shows as "?" when none is open.
  if (report.is_none()) {
    std::optional<Val> round = current_round(state);
    vove::out(vove::control_escape_text("no winner yet: round " + (round ? sitem(*round, "n") : std::string("?")) +
                                        ", " + std::to_string(alive_ids(state).size()) + " alive. " + cmd({"next"}) +
                                        "\n"));
    return 1;
  }
  if (vove::B(args, "json")) {
    print_json(report);
    return 0;
  }
  std::string t;
  t += "CHAMPION  " + sitem(report, "champion") + "\n";
  t += "card      " + sitem(report, "card_line") + "\n";
  t += "solution  " + sitem(report, "solution") + "\n";
  t += "rounds    " + sitem(report, "rounds") + " played, " + sitem(report, "agents") + " agents in, 1 left, " +
       sitem(report, "matches_won") + " match(es) won\n";
  for (const Val& e : lst(item(report, "path"))) {
    // Bye entries hold just the round and the flag, so the loop must move on before it reads the
    // opponent and the scores.
    if (vove::truthy(item(e, "bye"))) {
      t += "  round " + sitem(e, "round") + "  bye\n";
      continue;
    }
    Val reason = item(e, "reason");
    t += "  round " + sitem(e, "round") + "  beat " + sitem(e, "beat") + ", " + score_text(item(e, "score")) +
         " to " + score_text(item(e, "opponent_score")) + ". " + (vove::truthy(reason) ? vove::pystr(reason) : "") +
         "\n";
    for (const Val& x : lst(item(e, "survived"))) t += "           survived: " + vove::pystr(x) + "\n";
  }
  vove::out(vove::control_escape_text(t));
  Val fin = item(report, "final");
  // There is a result only after a final check has been collected. Without one this part is left
  // out and the command still returns 0.
  if (vove::truthy(fin)) {
    // The wording follows the "better" field of the result, not a comparison of the two totals
    // printed beside it.
    std::string verdict = sitem(fin, "better") == "champion" ? "the winner beats it"
                                                              : "the answer you rejected scored higher. Say so";
    vove::out(vove::control_escape_text(
        "vs the answer you rejected: winner " + score_text(item(fin, "champion_total")) + ", rejected " +
        score_text(item(fin, "baseline_total")) + ", " + verdict + ". " + sitem(fin, "reason") + "\n"));
  }
  return 0;
}

}  // namespace vevazizov::arena
