// The command line of `arena/bracket`: one parser for every subcommand, the
// dispatch, and the report of the tool's refusals.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_arena/arena.h"

namespace vevazizov::arena {

namespace {

// Turns an argument vector into one call of a cmd_ function. main has build set up the parser
// tree, parses the arguments, and passes the result to dispatch, which chooses the handler by the
// name stored under "cmd". The names in build and in dispatch therefore have to agree. The
// handler's return value becomes main's own, while an ArenaError thrown on the way is printed as
// an error line and turned into 2.
void dir_opt(vove::Parser& p) {
  p.opt({"--dir"}).help = "the arena run directory (default: the one in .arena/LATEST)";
}

vove::Parser& sub(vove::Parser& p, const char* name, const char* help) {
  vove::Parser& s = p.sub(name);
  s.help = help;
  return s;
}

// The choices are copied from PHASES, the same list phase_jobs checks against, so a phase added
// there is accepted by "prompts" and "check" without a change here.
void phase_pos(vove::Parser& p) {
  vove::Arg& phase = p.pos("phase");
  for (std::string_view name : PHASES) phase.choices.emplace_back(name);
}

// Returns the Arg so the caller can chain a default or a help text. In build only --wave gets a
// default; --agents and --seed have none in the parser.
vove::Arg& int_opt(vove::Parser& p, const char* flag) {
  vove::Arg& a = p.opt({flag});
  a.type = "int";
  return a;
}

void build(vove::Parser& p) {
  p.prog = "bracket";
  p.description = "Tournament state for /arena.";
  p.has_subcommand = true;
  p.subcommand_required = true;
  // main reads the chosen name back under this key, so the two strings must stay equal.
  p.subcommand_dest = "cmd";

  vove::Parser& plan = sub(p, "plan", "rounds, sub-agent calls and waves for N agents");
  int_opt(plan, "--agents");
  plan.opt({"--quick"}).store_true();
  int_opt(plan, "--wave").def(10);
  plan.opt({"--json"}).store_true();

  vove::Parser& init = sub(p, "init", "deal the cards and write arena.json");
  dir_opt(init);
  int_opt(init, "--agents").help = "number of competitors (default 100)";
  init.opt({"--quick"}).store_true().help = "16 competitors";
  int_opt(init, "--seed").help = "fixes the cards and the pairings (default: random, recorded)";
  init.opt({"--task-file"}).help = "the task, word for word, as every competitor will get it";
  init.opt({"--task"}).help = "the task as a string, instead of --task-file";
  init.opt({"--baseline-file"}).help = "the answer the user was not satisfied with";
  int_opt(init, "--wave").def(10).help = "parallel sub-agents per wave (default 10)";

  dir_opt(sub(p, "next", "what to do now"));

  vove::Parser& prompts = sub(p, "prompts", "write the briefs for a phase and list the jobs left");
  dir_opt(prompts);
  phase_pos(prompts);

  vove::Parser& check = sub(p, "check", "list the jobs whose outputs are missing");
  dir_opt(check);
  phase_pos(check);

  vove::Parser& show =
      sub(p, "show", "one brief with the files it names pasted in (for a sub-agent that cannot read files)");
  dir_opt(show);
  show.pos("job_id");

  vove::Parser& save = sub(p, "save", "store a sub-agent's reply as that job's output file(s)");
  dir_opt(save);
  save.pos("job_id");
  save.pos("reply_file");

  vove::Parser& pairings = sub(p, "pairings", "this round's matches, including the bye");
  dir_opt(pairings);
  pairings.opt({"--json"}).store_true();

  vove::Parser& rec = sub(p, "record", "record a match result by hand");
  dir_opt(rec);
  rec.pos("match_id");
  rec.pos("winner_id");
  rec.opt({"--reason"});
  vove::Arg& survived = rec.opt({"--survived"});
  // Each --survived adds to a list instead of replacing the last one: two uses of the flag give
  // two attacks.
  survived.action = "append";
  survived.help = "an attack the winner survived (repeatable)";

  dir_opt(sub(p, "collect", "record every verdict the judges wrote"));

  dir_opt(sub(p, "advance", "close the round and pair the survivors"));

  vove::Parser& status = sub(p, "status", "alive and eliminated, per round");
  dir_opt(status);
  status.opt({"--json"}).store_true();

  vove::Parser& winner = sub(p, "winner", "the survivor and how it got there");
  dir_opt(winner);
  winner.opt({"--json"}).store_true();

  vove::Parser& card = sub(p, "card", "one competitor's strategy card");
  dir_opt(card);
  card.pos("agent_id");
}

// The last return serves "card" and takes whatever name is left, so a subcommand added in build
// needs its own line above it or it would run cmd_card.
int dispatch(const std::string& name, const vove::Val& args) {
  if (name == "plan") return cmd_plan(args);
  if (name == "init") return cmd_init(args);
  if (name == "next") return cmd_next(args);
  if (name == "prompts") return cmd_prompts(args);
  if (name == "check") return cmd_check(args);
  if (name == "show") return cmd_show(args);
  if (name == "save") return cmd_save(args);
  if (name == "collect") return cmd_collect(args);
  if (name == "pairings") return cmd_pairings(args);
  if (name == "record") return cmd_record(args);
  if (name == "advance") return cmd_advance(args);
  if (name == "status") return cmd_status(args);
  if (name == "winner") return cmd_winner(args);
  return cmd_card(args);
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  build(p);
  // Parsing stands before the try block, so whatever parse_args throws does not go through the
  // ArenaError handler below.
  vove::Val args = vove::parse_args(p, argv);
  try {
    return dispatch(vove::S(args, "cmd"), args);
  } catch (const ArenaError& e) {
    // A command may have printed some lines before it threw, so they are flushed first and the
    // error line comes after them.
    vove::flush();
    // The message can quote what the caller typed, such as the job id in find_job, so it is
    // escaped before it is printed.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::arena

VEVAZIZOV_REG(reg_arena_bracket, "arena/bracket", vevazizov::arena::main);
