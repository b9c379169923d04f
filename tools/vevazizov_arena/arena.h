// The arena tool `arena/bracket`: a seeded single-elimination tournament of
// sub-agents, each holding a distinct strategy card. The state half (command
// line, arena.json, plan, deal, pairing, results, advance, reports) and the
// job half (the sub-agent jobs of each phase) share this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/files.h"
#include "runtime/val.h"

namespace vevazizov::arena {

// Every refusal of the tool: printed as "error: " and the message, exit 2.
struct ArenaError : std::runtime_error {
  explicit ArenaError(const char* m) : std::runtime_error(m) {}
  explicit ArenaError(const std::string& m) : std::runtime_error(m) {}
};

// One match handled by "collect".
struct Result {
  std::string match;
  std::string outcome;  // "recorded", "missing" or "unreadable"
  std::string detail;
};

inline constexpr const char* ROOT = ".arena";
inline constexpr const char* STATE_FILE = "arena.json";
inline constexpr const char* LATEST = "LATEST";

inline constexpr std::array<std::string_view, 5> PHASES = {"spawn", "attack", "defend", "judge", "final"};
inline constexpr std::array<std::string_view, 5> TEMPLATES = {"competitor", "attacker", "defender", "judge",
                                                              "final"};
struct Weight {
  std::string_view criterion;
  int weight;
};
inline constexpr std::array<Weight, 5> WEIGHTS = {
    {{"correctness", 30}, {"completeness", 25}, {"specificity", 15}, {"robustness", 20}, {"clarity", 10}}};

// ---- value helpers with Python's semantics and error texts
long long agents_arg(const vove::Val& args);
long long as_int(const vove::Val& v);
vove::Val item(const vove::Val& v, const std::string& key);
inline vove::Val item(const vove::Val& v, const char* key) { return item(v, std::string(key)); }
vove::Val item(const vove::Val& v, std::uint64_t index);
std::string sitem(const vove::Val& v, const std::string& key);
std::vector<vove::Val> lst(const vove::Val& v);
std::vector<std::string> keys(const vove::Val& v);
long long len(const vove::Val& v);
void put(const vove::Val& v, const std::string& key, vove::Val value);
vove::Val copy_dict(const vove::Val& v);
bool py_eq(const vove::Val& a, const vove::Val& b);
std::string abspath(const std::string& p);
std::string join(const std::vector<std::string>& parts);
vove::Val sdict(std::vector<std::pair<std::string, vove::Val>> pairs);
vove::Val strs(const std::vector<std::string>& texts);
// The command line that runs this tool again with the given words.
std::string cmd(const std::vector<std::string>& words);

// ---- state file and run folder
std::string run_dir_from(const vove::Val& args);
vove::Val load_state(const vove::Val& args);
// The state of a run that changes it, read while the lock beside arena.json
// is held; the lock stays with it until the run ends, after its save, so
// that parallel runs on one tournament take turns and none loses another's
// result. Past ten seconds' wait: ArenaError "<path> is busy: another run is
// writing it; try again".
struct Loaded {
  vove::LockFile lock;
  vove::Val state;
};
Loaded load_state_for_update(const vove::Val& args);
void save_state(const vove::Val& state);

// ---- bracket plan
struct PlanRow {
  long long round, entrants, matches, byes, calls, waves;
};
std::vector<long long> bracket_sizes(long long n);
std::vector<PlanRow> plan_rows(long long n, long long wave);
vove::Val plan_totals(long long n, long long wave);
std::string sizes_line(long long n);

// ---- strategy catalogue and dealing
vove::Val load_strategies();
long long combo_count(const vove::Val& catalogue);
struct Triple {
  int r = 0, w = 0, s = 0;
};
std::vector<std::string> agent_ids(long long n);
std::vector<Triple> deal(long long n, const std::string& seed, const vove::Val& catalogue);
std::vector<int> edge_colour(const std::vector<std::pair<int, int>>& edges, int colours);

// ---- rounds, creation, results
void open_round(const vove::Val& state, std::vector<std::string> alive);
std::pair<vove::Val, vove::Val> pair_round(const vove::Val& state, long long n,
                                           const std::vector<std::string>& alive);
vove::Val new_state(long long n, const vove::Val& seed, const vove::Val& catalogue, const std::string& dir,
                    long long wave, bool has_baseline);
std::pair<vove::Val, vove::Val> find_match(const vove::Val& state, const std::string& id);
std::string norm_agent(const vove::Val& state, const vove::Val& name);
std::string no_round(const vove::Val& state);
std::pair<vove::Val, vove::Val> record(const vove::Val& state, const std::string& id, const vove::Val& winner,
                                       const vove::Val& reason, const vove::Val& survived,
                                       const vove::Val& scores, const std::string& source);
std::vector<std::string> advance(const vove::Val& state);

// ---- reports
vove::Val status_rows(const vove::Val& state);
std::vector<std::string> alive_ids(const vove::Val& state);
std::string card_line(const vove::Val& card);
vove::Val winner_report(const vove::Val& state);

// ---- jobs of a phase
struct Job {
  std::string id;
  std::string template_name;
  std::optional<long long> round;
  std::string agent, target, match, first, second;
  std::vector<std::string> outputs;
  std::string prompt;
};
std::vector<Job> phase_jobs(const vove::Val& state, const std::string& phase);
bool job_done(const Job& job);
std::pair<std::string, Job> find_job(const vove::Val& state, const std::string& id);
// The open round (shared with the state), or nothing.
std::optional<vove::Val> current_round(const vove::Val& state);
long long rounds_played(const vove::Val& state);
std::string spawn_out(const std::string& run, const std::string& agent);
std::string attack_out(const std::string& run, long long round, const std::string& match, const std::string& agent);
std::string defense_out(const std::string& run, long long round, const std::string& match,
                        const std::string& agent);
std::string revised_out(const std::string& run, long long round, const std::string& match,
                        const std::string& agent);
std::string verdict_out(const std::string& run, long long round, const std::string& match);
std::string final_out(const std::string& run);
std::string prompt_path(const std::string& run, std::optional<long long> round, const std::string& id);
std::string last_split(const std::string& text, const std::string& sep);
std::string int_key(const std::string& text);

// ---- the next step
struct NextAction {
  std::string step;
  std::vector<Job> pending;
  std::vector<Job> jobs;
};
NextAction next_action(const vove::Val& state);

// ---- briefs, prompt files and inline briefs
// Template name -> template text, from the skill's SKILL.md.
using Templates = std::vector<std::pair<std::string, std::string>>;
Templates load_templates();
std::string read_task(const vove::Val& state);
using Values = std::vector<std::pair<std::string, std::string>>;
void card_values(Values& values, const vove::Val& card);
std::string fill(const std::string& templ, const Values& values);
std::string render_job(const vove::Val& state, const Job& job, const Templates& templates, const std::string& task);
std::vector<Job> write_prompts(const vove::Val& state, const std::string& phase);
std::string show_job(const vove::Val& state, const std::string& job_id);
void run_files(const std::string& folder, const std::string& root, std::vector<std::string>& files);

// ---- replies
Job save_reply(const vove::Val& state, const std::string& job_id, const std::string& reply_file);
std::string universal_nl(const std::string& text);
std::string read_stdin_all();
std::string rstrip_ws(const std::string& text);

// ---- verdicts
struct Decision {
  std::string winner;
  vove::Val scores;
  std::string reason;
};
Decision decide(const vove::Val& verdict, const std::string& a, const std::string& b);
vove::Val weighted_total(const vove::Val& side);
bool truthy_word(const vove::Val& v);
bool word_in(const std::string& name, const std::string& text);
vove::Val lower_keys(const vove::Val& d);
std::vector<Result> collect(const vove::Val& state);
vove::Val extract_json(const std::string& text);
vove::Val str_list(const vove::Val& v, std::size_t limit);

// ---- subcommands
int cmd_plan(const vove::Val& args);
int cmd_init(const vove::Val& args);
int cmd_pairings(const vove::Val& args);
int cmd_record(const vove::Val& args);
int cmd_advance(const vove::Val& args);
int cmd_status(const vove::Val& args);
int cmd_winner(const vove::Val& args);
int cmd_card(const vove::Val& args);
int cmd_next(const vove::Val& args);
int cmd_prompts(const vove::Val& args);
int cmd_check(const vove::Val& args);
int cmd_show(const vove::Val& args);
int cmd_save(const vove::Val& args);
int cmd_collect(const vove::Val& args);

int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::arena
