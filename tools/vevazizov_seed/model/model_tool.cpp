// The model tool's command line, init and run.
#include <sys/stat.h>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/model/model.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_model {

// Defines the model tool's command line and carries out init and run. main builds one subparser
// per command, parses the arguments and lets run_command call the matching cmd function. cmd_init
// puts the example assumptions where cmd_run reads them, and refuses to replace an existing file
// without --force. cmd_run computes the model, saves it when asked, then prints it as JSON or as
// the summary. The usual order is init, edit, run --write, since the csv command works from the
// saved file.
int cmd_init(const vove::Val& args) {
  const std::string path = assumptions_path(args);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !vove::truthy(vove::get(args, "force"))) {
    vove::eprint("model.py: " + path + " already exists. Edit it, or use --force to start again from the example.");
    return 1;
  }
  const std::string example = seed::abspath(vevazizov::skill_file("assumptions.example.json"));
  // The example is parsed before the write starts, so a failed read leaves the existing
  // assumptions untouched.
  write_json(path, read_json(example, "example assumptions"));
  vove::out(vove::control_escape_text("Wrote " + path + " (the Zaruzur example: replace every number with yours).\n"));
  vove::out("Next: edit it with the founder, then model.py run --write.\n");
  return 0;
}

int cmd_run(const vove::Val& args) {
  const vove::Val raw = read_json(assumptions_path(args), "assumptions (run model.py init first)");
  const vove::Val model = run_model(raw);
  const std::string model_path = seed::join_path(vove::S(args, "dir"), "model.json");
  const bool write = vove::truthy(vove::get(args, "write"));
  const bool months = vove::truthy(vove::get(args, "months"));
  // Saving comes first because the JSON branch returns early. That branch does not mention the
  // write, so its output stays pure JSON.
  if (write) write_json(model_path, model);
  if (vove::truthy(vove::get(args, "json"))) {
    vove::Val shown = model;
    // Only the printed copy loses its months; the file saved above keeps them, and the csv command
    // needs them there.
    if (!months) {
      shown = vove::Val::dict();
      for (const auto& kv : model.d->items)
        if (kv.first != "months") shown.d->set(kv.first, kv.second);
    }
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the labels of the user's assumptions
    vove::out(vove::dumps(shown, o) + "\n");
    return 0;
  }
  for (const std::string& line : describe(model, months)) vove::out(vove::control_escape_text(line + "\n"));
  if (write) {
    vove::out(vove::control_escape_text("Wrote " + model_path + ".\n"));
    vove::out("Next: /doze-vodu pulls these numbers into the business plan, then /riru-didi.\n");
  } else {
    vove::out(vove::control_escape_text("Nothing written. Add --write to save " + model_path + ".\n"));
  }
  return 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "model.py";
  parser.description = "Financial Modeler (didu-duviz): the 36-month model behind the raise.";
  parser.opt({"--dir"}).def("seed").help = "the seed/ folder (default ./seed)";
  vove::Arg& top_assumptions = parser.opt({"--assumptions"});
  top_assumptions.metavar = "PATH";
  top_assumptions.metavar_set = true;
  top_assumptions.help = "default <dir>/assumptions.json";
  parser.has_subcommand = true;
  // A call without a subcommand gets through parsing, and run_command deals with it.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  // Given after the subcommand, --dir and --assumptions win; left out there,
  // they leave the top level's values alone.
  auto shared = [](vove::Parser& p) {
    // With --dir x before the subcommand and none after it, x has to survive; a default here would
    // replace it.
    p.opt({"--dir"}).no_default = true;
    vove::Arg& a = p.opt({"--assumptions"});
    a.metavar = "PATH";
    a.metavar_set = true;
    a.no_default = true;
  };
  auto flag = [](vove::Parser& p, const char* name, const char* help) {
    vove::Arg& a = p.opt({name}).store_true();
    if (help) a.help = help;
  };

  vove::Parser& init = parser.sub("init");
  init.help = "copy the example assumptions into seed/assumptions.json";
  flag(init, "--force", "overwrite an existing assumptions.json");
  shared(init);

  vove::Parser& run = parser.sub("run");
  run.help = "run the 36 months and print the summary";
  flag(run, "--write", "write <dir>/model.json");
  flag(run, "--months", "print every month too");
  flag(run, "--json", nullptr);
  shared(run);

  vove::Parser& funds = parser.sub("funds");
  funds.help = "check the use of funds adds up to the raise";
  flag(funds, "--json", nullptr);
  shared(funds);

  vove::Parser& csv = parser.sub("csv");
  csv.help = "export <dir>/model.json as a CSV";
  // Has no default of its own, because the fallback depends on --dir; cmd_csv builds that path
  // when the option is empty.
  vove::Arg& out = csv.opt({"--out"});
  out.metavar = "PATH";
  out.metavar_set = true;
  out.help = "default <dir>/model.csv; - prints it";
  shared(csv);

  const vove::Val args = vove::parse_args(parser, argv);
  return seed::run_command<ModelError>(parser, args, "model.py: ", [&](const std::string& cmd) {
    if (cmd == "init") return cmd_init(args);
    if (cmd == "run") return cmd_run(args);
    if (cmd == "funds") return cmd_funds(args);
    // The last return stands for csv. A new subcommand needs its own test above this line, or it
    // would run the CSV export.
    return cmd_csv(args);
  });
}

// Here main is an ordinary function in the namespace, not the program's entry point, so it is
// reached through this registration.
VEVAZIZOV_REG(model_reg, "didu-duviz/model", main);

}  // namespace vevazizov::seed_model
