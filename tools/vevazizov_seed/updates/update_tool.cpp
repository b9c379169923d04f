// The investor-update tool's command line and init.
#include <sys/stat.h>

#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace vevazizov::seed_updates {

// Builds the update tool's command line and carries out its init command. main declares the
// subcommands init, add and write, parses the arguments and hands run_command a function that
// picks the handler. cmd_init returns 1 and leaves an existing metrics file alone unless force is
// set; otherwise it copies metrics.example.json into its place. The example is parsed as JSON on
// the way but not passed through validate.
int cmd_init(const vove::Val& args) {
  const std::string target = metrics_path(args);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !vove::B(args, "force")) {
    vove::eprint("update.py: " + target +
                 " already exists. Add months with update.py add, or --force to start again from the example.");
    return 1;
  }
  const std::string example = seed::abspath(vevazizov::skill_file("metrics.example.json"));
  // The example is read in full before write_json starts, so a missing or broken example throws
  // while an existing metrics file is still untouched.
  write_json(target, read_json(example, "example metrics", true));
  vove::out(vove::control_escape_text("Wrote " + target + " (the Zaruzur example: replace the metrics and months with yours).\n"));
  vove::out("Next: each month, update.py add --month YYYY-MM --set key=value --cash N, then update.py write.\n");
  return 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "update.py";
  parser.description = "Investor Updates (vizi-rudorev): the monthly investor update.";
  parser.opt({"--dir"}).def("seed").help = "the seed/ folder (default ./seed)";
  parser.has_subcommand = true;
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  // Lets --dir stand before or after the subcommand. With no_default, leaving it out after the
  // subcommand does not put the default over a value given before it.
  auto dir_again = [](vove::Parser& p) { p.opt({"--dir"}).no_default = true; };
  auto value = [](vove::Parser& p, const char* flag, const char* help) -> vove::Arg& {
    vove::Arg& a = p.opt({flag});
    if (help) a.help = help;
    return a;
  };
  // Builds on value and switches the action to append, so a flag given several times collects a
  // list instead of keeping the last value.
  auto repeat = [&](vove::Parser& p, const char* flag, const char* help) -> vove::Arg& {
    vove::Arg& a = value(p, flag, help);
    a.action = "append";
    return a;
  };

  vove::Parser& init = parser.sub("init");
  init.help = "copy metrics.example.json into seed/metrics.json";
  init.opt({"--force"}).store_true();
  dir_again(init);

  vove::Parser& add = parser.sub("add");
  add.help = "record a month's numbers and notes in seed/metrics.json";
  vove::Arg& month = value(add, "--month", "YYYY-MM");
  month.required = true;
  month.required_set = true;
  vove::Arg& set = repeat(add, "--set", "a metric's value (repeat it)");
  set.metavar = "KEY=VALUE";
  set.metavar_set = true;
  value(add, "--cash", "cash in the bank at month end");
  value(add, "--money-in", "new funding that arrived this month (not burn)");
  value(add, "--net-burn", "override the computed net burn for this month");
  repeat(add, "--highlight", "repeat it");
  repeat(add, "--lowlight", "repeat it");
  repeat(add, "--ask", "repeat it");
  value(add, "--tldr", "your own TL;DR line");
  dir_again(add);

  vove::Parser& write = parser.sub("write");
  write.help = "write the month's update";
  value(write, "--month", "YYYY-MM (default: the latest month in metrics.json)");
  vove::Arg& to = write.opt({"--to"});
  to.choices = {"investors", "prospects"};
  to.def("investors");
  write.opt({"--stdout"}).store_true().help = "print it, write nothing";
  dir_again(write);

  const vove::Val args = vove::parse_args(parser, argv);
  // Whatever is neither init nor add goes to cmd_write, so a new subcommand needs its own test
  // above that last return.
  return seed::run_command<UpdateError>(parser, args, "update.py: ", [&](const std::string& cmd) {
    if (cmd == "init") return cmd_init(args);
    if (cmd == "add") return cmd_add(args);
    return cmd_write(args);
  });
}

VEVAZIZOV_REG(update_reg, "vizi-rudorev/update", main);

}  // namespace vevazizov::seed_updates
