// The sub-agent jobs of each phase, derived afresh from the state and from
// the output files on disk: a job is done exactly when its outputs are there.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

// Works out which jobs a phase has and whether they are finished, keeping no progress record of
// its own. phase_jobs builds the list from the state, the path helpers name each job's files, and
// job_done looks for those files on disk; find_job searches the lists of all phases for one id.
// Match jobs hang on current_round, which yields the last round only while it is open and no
// champion is set, so between rounds there are none.
std::optional<Val> current_round(const Val& state) {
  if (vove::truthy(item(state, "champion"))) return std::nullopt;
  Val rounds = item(state, "rounds");
  if (!vove::truthy(rounds)) return std::nullopt;
  std::vector<Val> all = lst(rounds);
  Val last = all.back();
  if (vove::truthy(item(last, "closed"))) return std::nullopt;
  return last;
}

// Counts closed rounds only: with two rounds closed and a third open the result is 2.
long long rounds_played(const Val& state) {
  long long n = 0;
  for (const Val& r : lst(item(state, "rounds")))
    if (vove::truthy(item(r, "closed"))) ++n;
  return n;
}

// The first answers live in r0, as if they came from a round before the first. phase_jobs gives
// spawn jobs round 0 to match, which puts their prompts under prompts/r0.
std::string spawn_out(const std::string& run, const std::string& agent) {
  return join({run, "r0", agent + ".md"});
}
// The agent in the name is the one who attacks, not the one attacked. Round 2, match "m" and agent
// "x" give r2/m.x.attack.md.
std::string attack_out(const std::string& run, long long round, const std::string& match, const std::string& agent) {
  return join({run, "r" + std::to_string(round), match + "." + agent + ".attack.md"});
}
std::string defense_out(const std::string& run, long long round, const std::string& match,
                        const std::string& agent) {
  return join({run, "r" + std::to_string(round), match + "." + agent + ".defense.md"});
}
std::string revised_out(const std::string& run, long long round, const std::string& match,
                        const std::string& agent) {
  return join({run, "r" + std::to_string(round), match + "." + agent + ".solution.md"});
}
// One judge serves the whole match, so the name carries no agent.
std::string verdict_out(const std::string& run, long long round, const std::string& match) {
  return join({run, "r" + std::to_string(round), match + ".verdict.json"});
}
std::string final_out(const std::string& run) { return join({run, "final.verdict.json"}); }
// An absent round selects the "final" folder, so a job outside the rounds still gets a prompt
// path.
std::string prompt_path(const std::string& run, std::optional<long long> round, const std::string& id) {
  return join({run, "prompts", round ? "r" + std::to_string(*round) : std::string("final"), id + ".md"});
}

// Gives the text after the last separator: "a/b/c" split at "/" gives "c", and "a/" gives an empty
// string. Text without the separator comes back whole.
std::string last_split(const std::string& text, const std::string& sep) {
  if (sep.empty()) return "";
  size_t at = text.rfind(sep);
  if (at == std::string::npos) return text;
  return text.substr(at + sep.size());
}

// Normalises a decimal number but keeps it as text, so its length cannot overflow an integer:
// "007" becomes "7". Digits found in the DECIMAL ranges are mapped to ASCII, a character outside
// them throws, and empty text stays empty.
std::string int_key(const std::string& text) {
  std::string digits;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    const auto& table = vove::ucase::DECIMAL;
    const std::uint32_t(*hit)[2] = nullptr;
    for (const auto& range : table)
      if (cp >= range[0] && cp <= range[1]) {
        hit = &range;
        break;
      }
    if (!hit) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(text));
    // The modulo lets one range hold several runs of ten digits, as long as the range starts at a
    // zero digit.
    digits += static_cast<char>('0' + (cp - (*hit)[0]) % 10);
  }
  // Stops before the last digit, so "000" becomes "0" and not an empty string.
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

// Lists the jobs of a phase whether or not their outputs exist; callers filter with job_done. An
// empty list is a normal result, for instance for "attack" when no round is open.
std::vector<Job> phase_jobs(const Val& state, const std::string& phase) {
  // An unknown name must stop here, because further down anything not tested for by name would be
  // built as a defender job.
  if (std::find(PHASES.begin(), PHASES.end(), std::string_view(phase)) == PHASES.end()) {
    std::string all;
    for (std::string_view p : PHASES) all += (all.empty() ? "" : ", ") + std::string(p);
    throw ArenaError("unknown phase '" + phase + "' (one of: " + all + ")");
  }
  std::string run = sitem(state, "dir");
  std::vector<Job> jobs;
  if (phase == "spawn") {
    std::vector<std::string> ids = keys(item(state, "agents"));
    // Sorting makes the job order independent of the order of the keys in the state.
    std::sort(ids.begin(), ids.end());
    for (const std::string& a : ids) {
      Job j;
      j.id = a + ".spawn";
      j.template_name = "competitor";
      j.round = 0;
      j.agent = a;
      j.outputs = {spawn_out(run, a)};
      jobs.push_back(j);
    }
  } else if (phase == "final") {
    // The final job exists only while there is a champion, a "final" entry, and no result in it
    // yet.
    Val fin = vove::get(state, "final");
    if (vove::truthy(item(state, "champion")) && vove::truthy(fin) &&
        !vove::truthy(vove::get(fin, "result"))) {
      Job j;
      j.id = "final.judge";
      j.template_name = "final";
      j.outputs = {final_out(run)};
      jobs.push_back(j);
    }
  } else {
    std::optional<Val> round = current_round(state);
    if (round) {
      long long n = as_int(item(*round, "n"));
      for (const Val& m : lst(item(*round, "matches"))) {
        // A decided match yields no more jobs, so the list shrinks as winners are recorded. With
        // three matches and one winner, "judge" gives two jobs and "attack" gives four.
        if (vove::truthy(item(m, "winner"))) continue;
        std::string a = sitem(m, "a"), b = sitem(m, "b"), id = sitem(m, "id");
        if (phase == "judge") {
          Job j;
          j.id = id + ".judge";
          j.template_name = "judge";
          j.round = n;
          j.match = id;
          j.first = a;
          j.second = b;
          j.outputs = {verdict_out(run, n, id)};
          jobs.push_back(j);
          continue;
        }
        // Each match gives two mirrored jobs: first a acts with b as its target, then b acts with
        // a as its target.
        for (int side = 0; side < 2; ++side) {
          const std::string& me = side == 0 ? a : b;
          const std::string& other = side == 0 ? b : a;
          Job j;
          j.round = n;
          j.agent = me;
          j.target = other;
          j.match = id;
          if (phase == "attack") {
            j.id = id + "." + me + ".attack";
            j.template_name = "attacker";
            j.outputs = {attack_out(run, n, id, me)};
          } else {
            j.id = id + "." + me + ".defend";
            j.template_name = "defender";
            // The order is a contract with save_reply, which writes the defense to the first path
            // and the revised solution to the second.
            j.outputs = {defense_out(run, n, id, me), revised_out(run, n, id, me)};
          }
          jobs.push_back(j);
        }
      }
    }
  }
  // Done last, since the path is built from the round and id set above.
  for (Job& j : jobs) j.prompt = prompt_path(run, j.round, j.id);
  return jobs;
}

// Every output has to be a regular file with some content. An empty file counts as missing, and a
// defender with only one of its two files is not done.
bool job_done(const Job& job) {
  for (const std::string& path : job.outputs) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  }
  return true;
}

// Ids are compared without outer whitespace and without regard to case. The disk is not consulted,
// so a job whose outputs already exist is still found and its reply can be saved again; once its
// match has a winner, the id is no longer found.
std::pair<std::string, Job> find_job(const Val& state, const std::string& id) {
  std::string want = vove::lower(vove::strip(id));
  for (std::string_view phase : PHASES)
    for (const Job& j : phase_jobs(state, std::string(phase)))
      if (vove::lower(j.id) == want) return {std::string(phase), j};
  throw ArenaError("no open job called '" + id + "'. " + cmd({"next"}) + " shows what is open");
}

}  // namespace vevazizov::arena
