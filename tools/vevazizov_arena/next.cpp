// "next": where the tournament stands and the exact commands to run now,
// derived from the state and from which job outputs exist.
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// Decides the next step from the state and the files on disk, then prints it with the commands to
// run. next_action returns the step, the jobs still to run and the whole job list of that phase;
// cmd_next only words that answer. not_done does the filtering, keeping the jobs that job_done
// turns down.
std::vector<Job> not_done(const std::vector<Job>& jobs) {
  std::vector<Job> out;
  for (const Job& j : jobs)
    if (!job_done(j)) out.push_back(j);
  return out;
}

}  // namespace

// A step is offered only when the ones before it have nothing pending. As nothing is remembered
// between calls, removing an output file of an undecided match sends the answer back to the phase
// that writes it.
NextAction next_action(const Val& state) {
  std::vector<Job> spawn = phase_jobs(state, "spawn");
  std::vector<Job> pending = not_done(spawn);
  if (!pending.empty()) return {"spawn", pending, spawn};
  if (vove::truthy(item(state, "champion"))) {
    Val fin = vove::get(state, "final");
    if (vove::truthy(fin) && !vove::truthy(vove::get(fin, "result"))) {
      std::vector<Job> jobs = phase_jobs(state, "final");
      pending = not_done(jobs);
      if (!pending.empty()) return {"final", pending, jobs};
      // The final verdict is on disk but its result is not in the state yet, so it still has to be
      // collected.
      return {"collect", {}, jobs};
    }
    return {"done", {}, {}};
  }
  // Once every match has a winner, all three lists are empty and the loop falls through to the
  // checks below.
  for (const char* phase : {"attack", "defend", "judge"}) {
    std::vector<Job> jobs = phase_jobs(state, phase);
    pending = not_done(jobs);
    if (!pending.empty()) return {phase, pending, jobs};
  }
  std::optional<Val> round = current_round(state);
  // With no champion and no open round there is no step to name. Throwing here also keeps the loop
  // below from reading an empty optional.
  if (!round) throw vove::PyErr("TypeError", "'NoneType' object is not subscriptable");
  // All judge outputs exist by this point, so a match without a winner means its verdict is not
  // recorded yet. One such match is enough to ask for "collect".
  for (const Val& m : lst(item(*round, "matches")))
    if (!vove::truthy(item(m, "winner"))) return {"collect", {}, {}};
  return {"advance", {}, {}};
}

int cmd_next(const Val& args) {
  Val state = load_state(args);
  NextAction next = next_action(state);
  std::optional<Val> round = current_round(state);
  // bracket_sizes includes the starting count, hence the minus one: 10 agents give 10, 5, 3, 2, 1,
  // which is five sizes and four rounds.
  long long rounds = static_cast<long long>(bracket_sizes(as_int(item(state, "agents_n"))).size()) - 1;
  // Line by line: a damaged state fails where its key is read, after the
  // lines before it.
  if (next.step == "spawn") {
    vove::print(vove::control_escape_text("spawn: " + sitem(state, "agents_n") + " competitors, then " +
                                          std::to_string(rounds) + " round(s)"));
  } else if (round) {
    vove::print(vove::control_escape_text("round " + sitem(*round, "n") + " of " + std::to_string(rounds) + ", " +
                                          std::to_string(len(item(*round, "alive"))) + " alive"));
  } else if (vove::truthy(item(state, "champion"))) {
    vove::print(vove::control_escape_text("champion: " + sitem(state, "champion") + " after " +
                                          std::to_string(rounds_played(state)) + " round(s)"));
  }
  // Separates the steps that have jobs to launch from "collect", "advance" and "done", which have
  // a single command each.
  bool phase = false;
  for (std::string_view p : PHASES) phase = phase || p == next.step;
  if (phase) {
    vove::print(vove::control_escape_text("NEXT: " + next.step + ". " + std::to_string(next.pending.size()) + " of " +
                                          std::to_string(next.jobs.size()) + " job(s) to run."));
    vove::print(vove::control_escape_text("  1. " + cmd({"prompts", next.step})));
    vove::print(
        vove::control_escape_text("  2. launch the jobs it lists, one wave of " + sitem(state, "wave") + " at a time"));
    vove::print(vove::control_escape_text("  3. " + cmd({"next"})));
  } else if (next.step == "collect") {
    vove::print("NEXT: collect. Every verdict for this step is on disk.");
    vove::print(vove::control_escape_text("  " + cmd({"collect"})));
  } else if (next.step == "advance") {
    // next_action returns "advance" only when a round is open, so round holds a value here.
    vove::print(
        vove::control_escape_text("NEXT: advance. Every match in round " + sitem(*round, "n") + " has a winner."));
    vove::print(vove::control_escape_text("  " + cmd({"advance"})));
  } else {
    vove::print(vove::control_escape_text("DONE. " + cmd({"winner"})));
  }
  return 0;
}

}  // namespace vevazizov::arena
