// duruvar-ovivadodev/padmap: the command line and the dispatch.
#include "runtime/tool.h"

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "tools/vevazizov_console/padmap/padmap.h"

namespace vevazizov::padmap {

namespace {

// Declares the command line and routes each parsed command to its handler. The parser is filled
// first, with the layout choices taken from the preset table, then the arguments are parsed and
// the command name picks the function to run. Handlers return the exit code themselves, while the
// two printing commands return 0. Usage errors thrown by a handler are caught in one place and
// become a message and exit code 2.
void build(vove::Parser& p) {
  p.prog = PROG;
  p.description = "Controller mapping for a PS2Recomp port: controls.json in, a drop-in ps2xRuntime/src/lib/ps2_pad.cpp out "
                  "(raylib, DualShock 2 report).";
  p.epilog = "Typical: padmap.py init --layout xbox; edit console/controls.json; padmap.py check; padmap.py gen --replay; "
             "padmap.py install --repo ~/PS2Recomp";
  p.has_subcommand = true;
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "command";
  const std::vector<std::string>& names = layouts();
  // Options common to check and gen. --layout gets no default here, unlike in init, so leaving it
  // out stays distinct from asking for a preset and the mapping file can decide.
  auto shared = [&](vove::Parser& s) {
    s.opt({"--config"}).def(DEFAULT_CONFIG).help =
        "mapping file (default console/controls.json; a preset is used if it is missing)";
    vove::Arg& layout = s.opt({"--layout"});
    layout.choices = names;
    layout.help = "override the layout preset";
    s.opt({"--json"}).store_true().help = "machine-readable output";
  };
  vove::Parser& init = p.sub("init");
  init.help = "write a starter console/controls.json from a preset";
  init.opt({"--layout"}).def("playstation").choices = names;
  init.opt({"--out"}).def(DEFAULT_CONFIG);
  init.opt({"--force"}).store_true().help = "replace an existing file";
  vove::Parser& check = p.sub("check");
  check.help = "validate a mapping (every DS2 button bound, no clashes, ranges)";
  shared(check);
  check.opt({"--script"}).help = "also validate an input replay script";
  check.opt({"--strict"}).store_true().help = "warnings fail the check too";
  vove::Parser& gen = p.sub("gen");
  gen.help = "write the drop-in ps2_pad.cpp";
  shared(gen);
  gen.opt({"--out"}).def("console/ps2_pad.cpp").help = "output file (default console/ps2_pad.cpp, - for stdout)";
  gen.opt({"--replay"}).store_true().help =
      "compile in input replay (PS2X_INPUT_SCRIPT) and recording (PS2X_INPUT_RECORD)";
  vove::Parser& install = p.sub("install");
  install.help = "back up the checkout's ps2_pad.cpp and copy the generated one over it";
  vove::Arg& repo = install.opt({"--repo"});
  repo.required = true;
  repo.required_set = true;
  repo.help = "your PS2Recomp checkout (explicit, never guessed)";
  // The value is stored under "source", so a handler must read that name and not "from".
  vove::Arg& from = install.opt({"--from"});
  from.dest = "source";
  from.def("console/ps2_pad.cpp");
  install.opt({"--backups"}).def("console/backups");
  vove::Parser& restore = p.sub("restore");
  restore.help = "put the stock ps2_pad.cpp back from the backup";
  vove::Arg& rrepo = restore.opt({"--repo"});
  rrepo.required = true;
  rrepo.required_set = true;
  restore.opt({"--backups"}).def("console/backups");
  vove::Parser& presets_p = p.sub("presets");
  presets_p.help = "print the playstation, xbox, switch and keyboard presets";
  // An optional positional: leaving it out yields an empty name, which main takes to mean all the
  // presets.
  vove::Arg& name = presets_p.pos("name");
  name.nargs = "?";
  name.choices = names;
  presets_p.opt({"--json"}).store_true();
  vove::Parser& table = p.sub("table");
  table.help = "print the DualShock 2 button bit table";
  table.opt({"--json"}).store_true();
}

}  // namespace

// Parsing happens outside the try block, so only errors raised while a command runs are turned
// into a message here. Exceptions other than UsageError pass through to the caller.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  build(p);
  const vove::Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  // Reached because the subcommand is declared optional: a bare call prints the help and still
  // returns 2, so scripts see it as a usage error.
  if (cmd.empty()) {
    vove::flush();
    vove::out(vove::ap::help_text(vove::ap::norm(p, PROG)));
    return 2;
  }
  try {
    if (cmd == "init") return cmd_init(args);
    if (cmd == "check") return cmd_check(args);
    if (cmd == "gen") return cmd_gen(args);
    if (cmd == "install") return cmd_install(args);
    if (cmd == "restore") return cmd_restore(args);
    if (cmd == "presets") {
      const std::string n = vove::S(args, "name");
      print_presets(n.empty() ? layouts() : std::vector<std::string>{n}, flag(args, "json"));
      return 0;
    }
    // The table command has no test of its own; it is whatever remains after the others. A new
    // subcommand needs its branch above this line, or it would print the table.
    print_table(flag(args, "json"));
    return 0;
  } catch (const UsageError& e) {
    // The message may contain text from the command line, such as the repository path that
    // repo_pad_path quotes, so it goes through the escaping step before it reaches the terminal.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::padmap

VEVAZIZOV_REG(reg_padmap, "duruvar-ovivadodev/padmap", vevazizov::padmap::main);
