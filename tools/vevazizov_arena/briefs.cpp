// The briefs of the sub-agent jobs: the five templates of the skill's
// SKILL.md, the value map of each job, the filling of placeholders, and
// "prompts", which writes a phase's briefs and lists its jobs in waves.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

using vove::Val;

namespace {

// Builds the brief each sub-agent reads. load_templates takes the template texts from SKILL.md,
// render_job gathers the values that suit the job's template name, and fill puts them in, refusing
// a brief that would keep a gap. write_prompts does this for a whole phase and also prepares the
// folders and final answers its jobs rely on; cmd_prompts calls it first and then prints the
// unfinished jobs in waves. The state is the source of names and paths here and is not saved.
constexpr const char* TEMPLATE_BLOCK =
    "<!-- template:([a-z]+) -->\\s*```text\\n(.*?)\\n```\\s*<!-- /template:\\1 -->";
constexpr const char* PLACEHOLDER = "\\{\\{(\\w+)\\}\\}";

// Replaces the value of a known key in place and appends a new one, so a key occurs once, the last
// value wins and first-seen order is kept.
template <typename Map>
void set_entry(Map& map, const std::string& key, const std::string& value) {
  for (auto& kv : map)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  map.emplace_back(key, value);
}

// The result points into the given vector and holds only until that vector changes; an absent key
// gives null.
const std::string* find_entry(const std::vector<std::pair<std::string, std::string>>& map, const std::string& key) {
  for (const auto& kv : map)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

Val agent_record(const Val& state, const std::string& agent) { return item(item(state, "agents"), agent); }

std::string folder_of(const std::string& path) { return vove::dirname(path); }

// A path with no folder part gives an empty name, and then there is nothing to create.
void make_folder(const std::string& folder) {
  if (!folder.empty()) vove::makedirs(folder);
}

}  // namespace

// Repeated blocks of one name leave the last one in force, and names outside TEMPLATES are kept
// too. After a normal return each of the five required names is present.
Templates load_templates() {
  std::string text = vove::read_text_utf8(vevazizov::skill_file("SKILL.md"));
  Templates set;
  // DOTALL lets the body span lines, and the back reference makes the closing marker carry the
  // opening name. The body match is lazy but must be followed by that marker, so a code fence
  // inside a template does not end it early.
  const vove::re::Regex& block = vove::re::compile(TEMPLATE_BLOCK, vove::re::DOTALL);
  for (const vove::re::Match& m : block.finditer(text)) set_entry(set, m.group(1), m.group(2));
  // The absent names are gathered before throwing, so one error lists them all.
  std::vector<std::string> missing;
  for (std::string_view name : TEMPLATES)
    if (!find_entry(set, std::string(name))) missing.emplace_back(name);
  if (!missing.empty()) throw ArenaError("SKILL.md is missing prompt templates: " + vove::join(missing, ", "));
  return set;
}

// Strips every trailing newline of task.md, but no other white space, so that the template alone
// decides what follows the task text.
std::string read_task(const Val& state) {
  std::string text = vove::read_text_utf8(join({sitem(state, "dir"), "task.md"}));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Flattens a card into six values, such as "reasoning_name" and "reasoning_how", for the templates
// that describe the agent's own card.
void card_values(Values& values, const Val& card) {
  for (const char* part : {"reasoning", "workflow", "strategy"}) {
    Val p = item(card, part);
    set_entry(values, std::string(part) + "_name", sitem(p, "name"));
    set_entry(values, std::string(part) + "_how", sitem(p, "how"));
  }
}

// Checks all placeholders before replacing any. The set reports each unknown name once and in
// sorted order; values the template does not use are ignored.
std::string fill(const std::string& templ, const Values& values) {
  const vove::re::Regex& ph = vove::re::compile(PLACEHOLDER);
  std::set<std::string> missing;
  for (const vove::re::Match& m : ph.finditer(templ))
    if (!find_entry(values, m.group(1))) missing.insert(m.group(1));
  if (!missing.empty())
    throw ArenaError("no value for placeholder(s): " +
                     vove::join(std::vector<std::string>(missing.begin(), missing.end()), ", "));
  // The lookup cannot be null after the check above. Only the template is scanned, so a "{{word}}"
  // inside the task text is copied as it stands and not filled in.
  return ph.sub_fn([&](const vove::re::Match& m) { return *find_entry(values, m.group(1)); }, templ);
}

// Four values are shared by all jobs; each branch adds those of its own template. A new
// placeholder in a template needs a matching entry in its branch, or fill throws.
std::string render_job(const Val& state, const Job& job, const Templates& templates, const std::string& task) {
  std::string run = sitem(state, "dir");
  Values v;
  set_entry(v, "task", task);
  set_entry(v, "arena_dir", run);
  set_entry(v, "rubric", join({run, "rubric.md"}));
  set_entry(v, "n", sitem(state, "agents_n"));
  // A job without a round shows "None" in its brief, while the path helpers get 0.
  std::string round = job.round ? std::to_string(*job.round) : std::string("None");
  long long r = job.round.value_or(0);
  const std::string& t = job.template_name;
  // An output the job does not have becomes an empty text instead of a read past the end of the
  // list.
  auto out = [&](size_t i) { return i < job.outputs.size() ? job.outputs[i] : std::string(); };
  if (t == "competitor") {
    card_values(v, item(agent_record(state, job.agent), "card"));
    if (vove::truthy(vove::get(state, "has_baseline")))
      set_entry(v, "baseline_note",
                "The user already got an answer to this task and was NOT satisfied with it. It is at " +
                    join({run, "baseline.md"}) +
                    ". Read it first and work out exactly why it fell short. Then beat it. Do not just polish it: "
                    "the winner of this arena is compared with that answer at the end.");
    else
      set_entry(v, "baseline_note", "There is no earlier answer to beat. Start from the task.");
    set_entry(v, "agent", job.agent);
    set_entry(v, "out", out(0));
  } else if (t == "attacker") {
    Val own = agent_record(state, job.agent);
    card_values(v, item(own, "card"));
    set_entry(v, "agent", job.agent);
    set_entry(v, "target", job.target);
    set_entry(v, "match", job.match);
    set_entry(v, "round", round);
    set_entry(v, "own_solution", sitem(own, "solution"));
    set_entry(v, "target_solution", sitem(agent_record(state, job.target), "solution"));
    set_entry(v, "out", out(0));
  } else if (t == "defender") {
    // In a defender job the target field holds the opponent who attacked, hence its use for
    // "attacker" and for the attack file below.
    Val own = agent_record(state, job.agent);
    card_values(v, item(own, "card"));
    set_entry(v, "agent", job.agent);
    set_entry(v, "attacker", job.target);
    set_entry(v, "match", job.match);
    set_entry(v, "round", round);
    set_entry(v, "own_solution", sitem(own, "solution"));
    set_entry(v, "attacks", attack_out(run, r, job.match, job.target));
    set_entry(v, "defense_out", out(0));
    set_entry(v, "solution_out", out(1));
  } else if (t == "judge") {
    set_entry(v, "match", job.match);
    set_entry(v, "round", round);
    set_entry(v, "first", job.first);
    set_entry(v, "second", job.second);
    set_entry(v, "first_solution", revised_out(run, r, job.match, job.first));
    set_entry(v, "second_solution", revised_out(run, r, job.match, job.second));
    // Attack files are found by the agent who wrote them, so the two ids cross over: with first
    // a001 and second a002, the attacks on a001 are in a002's file. Defences and revised solutions
    // go by their own agent and do not cross.
    set_entry(v, "first_attacks", attack_out(run, r, job.match, job.second));
    set_entry(v, "second_attacks", attack_out(run, r, job.match, job.first));
    set_entry(v, "first_defense", defense_out(run, r, job.match, job.first));
    set_entry(v, "second_defense", defense_out(run, r, job.match, job.second));
    set_entry(v, "out", out(0));
  } else if (t == "final") {
    // The brief names the two answers only as X and Y and does not say which is the champion's.
    // write_prompts creates both files.
    set_entry(v, "rounds", std::to_string(rounds_played(state)));
    set_entry(v, "x_solution", join({run, "final", "X.md"}));
    set_entry(v, "y_solution", join({run, "final", "Y.md"}));
    set_entry(v, "out", out(0));
  }
  const std::string* body = find_entry(templates, t);
  if (!body) throw vove::PyErr("KeyError", vove::str_repr(t));
  return fill(*body, v);
}

// Returns all jobs of the phase, finished ones included, and rewrites their prompts on each call.
// Without jobs it returns before SKILL.md or the task is read.
std::vector<Job> write_prompts(const Val& state, const std::string& phase) {
  std::vector<Job> jobs = phase_jobs(state, phase);
  if (jobs.empty()) return jobs;
  Templates templates = load_templates();
  std::string task = read_task(state);
  for (const Job& j : jobs) {
    // The folders of the outputs are made along with that of the prompt, so they exist before a
    // sub-agent writes its reply there.
    for (const std::string& o : j.outputs) make_folder(folder_of(o));
    make_folder(folder_of(j.prompt));
    vove::write_text(j.prompt, render_job(state, j, templates, task) + "\n");
  }
  std::string run = sitem(state, "dir");
  if (phase == "spawn") {
    // Each agent in the state gets a scratch folder of its own.
    for (const std::string& name : keys(item(state, "agents"))) vove::makedirs(join({run, "scratch", name}));
  } else if (phase == "final") {
    std::string champion = sitem(agent_record(state, sitem(state, "champion")), "solution");
    std::string baseline = join({run, "baseline.md"});
    vove::makedirs(join({run, "final"}));
    Val fin = item(state, "final");
    for (const char* label : {"X", "Y"}) {
      // The state's "final" entry decides which answer hides behind each label. If X is "champion"
      // and Y is not, X.md gets the champion's solution and Y.md the text of baseline.md.
      std::string source = sitem(fin, label) == "champion" ? champion : baseline;
      vove::write_text(join({run, "final", std::string(label) + ".md"}), vove::read_text_utf8(source, true));
    }
  }
  return jobs;
}

// Writes the files first and reports afterwards. Having nothing to run is a normal outcome and
// returns 0.
int cmd_prompts(const Val& args) {
  Val state = load_state(args);
  std::string phase = vove::S(args, "phase");
  std::vector<Job> jobs = write_prompts(state, phase);
  if (jobs.empty()) {
    vove::print(vove::control_escape_text("nothing to run for " + phase + " right now. " + cmd({"next"})));
    return 0;
  }
  // Finished jobs count in the total but are left out of the waves, so a repeated call lists just
  // the remaining work.
  std::vector<Job> pending;
  for (const Job& j : jobs)
    if (!job_done(j)) pending.push_back(j);
  long long wave = as_int(item(state, "wave"));
  // A hand-edited wave below 1 would make no waves out of pending jobs and
  // read as "nothing to run"; one job per wave keeps every job listed.
  long long size = std::max(wave, 1LL);
  std::optional<Val> round = current_round(state);
  // Spawn and final have fixed labels; the open round is read for the other phases only.
  std::string label = phase == "spawn"   ? std::string("round 0")
                      : phase == "final" ? std::string("final")
                                         : "round " + sitem(*round, "n");
  // Division rounded up: 7 pending jobs in waves of 3 give (7 + 2) / 3 = 3 waves, of 3, 3 and 1
  // jobs. With none pending the result is 0 and the loop is skipped.
  size_t waves = (pending.size() + static_cast<size_t>(size) - 1) / static_cast<size_t>(size);
  std::string t = label + ", " + phase + ": " + std::to_string(jobs.size()) + " job(s), " +
                  std::to_string(pending.size()) + " still to run, " + std::to_string(waves) +
                  " wave(s) of up to " + std::to_string(size) + "\n";
  for (size_t w = 0; w < waves; ++w) {
    t += "wave " + std::to_string(w + 1) + "\n";
    for (size_t i = w * size; i < pending.size() && i < (w + 1) * size; ++i)
      t += "  " + vove::ljust(pending[i].id, 26) + " " + pending[i].prompt + "\n";
  }
  // The instructions for running a job appear only while a job is left; the closing hint to the
  // next step is printed either way.
  if (!pending.empty()) {
    t += "\n";
    t += "Each job is one task tool call, description \"arena <job id>\".\n";
    t += "  A sub-agent that can read and write files (a CLI agent such as \"claude\" or \"opencode\"): prompt "
         "\"Read <prompt path> and follow it exactly. It is your whole brief.\"\n";
    t += "  The built-in sub-agent cannot open files: run " + cmd({"show", "<job id>"}) +
         ", give its whole output as the prompt, write the reply to a file, then run " +
         cmd({"save", "<job id>", "<file>"}) + ".\n";
    t += "A wave is a batch of jobs. Finish every job in it before the next wave.\n";
  }
  t += "then: " + cmd({"next"}) + "\n";
  vove::out(vove::control_escape_text(t));
  return 0;
}

}  // namespace vevazizov::arena
