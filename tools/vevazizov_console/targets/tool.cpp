// vizader-izerurad/targets: the command line, the target table and the
// small helpers every subcommand shares.
#include "runtime/tool.h"

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::targets {

// Defines the command line and routes it to the subcommands. main has build fill a parser, parses
// the arguments and uses the cmd value to pick a handler, whose return value becomes the exit
// code. A UsageError thrown on the way is printed and becomes exit code 2. The small helpers
// beside it deal with titles, paths and extensions; target_title gives the browser text for a name
// that is not in its table, so web has no entry there.
std::string target_title(const std::string& name) {
  static constexpr std::pair<const char*, const char*> titles[] = {
      {"windows", "Windows (x64)"},
      {"macos", "macOS (Apple silicon or Intel)"},
      {"linux", "Linux (x86_64)"},
      {"steamdeck", "Steam Deck (SteamOS, Linux x86_64)"},
      {"android", "Android phone, tablet or TV box"},
      {"vita", "PS Vita (homebrew)"}};
  for (const auto& [n, t] : titles)
    if (name == n) return t;
  return std::string("web browser (") + kWebRecompRepo + ", a separate toolchain)";
}

// Cuts at the last forward slash only. A path without one comes back whole, and one that ends in a
// slash gives an empty string.
std::string host_basename(const std::string& path) {
  std::size_t k = path.rfind('/');
  return k == std::string::npos ? path : path.substr(k + 1);
}

// Keeps the dot and takes only the last part: "a.tar.gz" gives ".gz".
std::string ext_of(const std::string& name) {
  std::size_t k = name.rfind('.');
  if (k == std::string::npos) return "";
  // Leading dots do not start an extension. In ".profile" the first other character is at 1, after
  // the dot at 0, so the result is empty; a name made only of dots finds no such character, and
  // npos passes the test too.
  if (name.find_first_not_of('.') >= k) return "";
  return name.substr(k);
}

namespace {

void build(vove::Parser& p) {
  p.prog = PROG;
  p.description =
      "Build and package a PS2Recomp port for Windows, Mac, Linux, Steam Deck, Android and PS Vita, with no game files "
      "inside.";
  p.epilog = "Typical: targets.py doctor --target android; targets.py plan --target android --elf-name SLUS_203.12; "
             "targets.py package --runner app-release.apk --target android --elf-name SLUS_203.12 --out "
             "console/dist/mygame-android";
  p.has_subcommand = true;
  // Leaving the subcommand optional lets a bare call through the parser, so that main can answer
  // it with the help text.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "command";
  std::vector<std::string> targets(std::begin(TARGETS), std::end(TARGETS));
  std::vector<std::string> packs(std::begin(PACKAGE_TARGETS), std::end(PACKAGE_TARGETS));
  std::vector<std::string> statuses(std::begin(STATUSES), std::end(STATUSES));

  vove::Parser& doctor = p.sub("doctor");
  doctor.help = "check this machine's tools for a target";
  vove::Arg& dt = doctor.opt({"--target"});
  dt.action = "append";
  dt.choices = targets;
  // "all" is added to the doctor's own copy of the choices, so plan, which uses the same list,
  // does not offer it.
  dt.choices.push_back("all");
  dt.help = "repeatable; default: this machine's own OS";
  doctor.opt({"--json"}).store_true();

  // Sets both flags together and returns the same argument, so choices or help can be chained onto
  // the call.
  auto required = [](vove::Arg& a) -> vove::Arg& {
    a.required = true;
    a.required_set = true;
    return a;
  };
  vove::Parser& plan = p.sub("plan");
  plan.help = "print the build steps for a target";
  required(plan.opt({"--target"})).choices = targets;
  plan.opt({"--repo"}).def("PS2Recomp").help = "your PS2Recomp checkout (default PS2Recomp)";
  plan.opt({"--build-dir"}).def("out/build").help = "your build folder (default out/build)";
  plan.opt({"--elf-name"}).help = "the disc's main ELF name, like SLUS_203.12";
  plan.opt({"--json"}).store_true();

  vove::Parser& package = p.sub("package");
  package.help = "build a player folder with no game files inside";
  required(package.opt({"--runner"})).help = "ps2EntryRunner(.exe), the APK, or the .vpk";
  // The packaging list has no web entry, so web can be checked and planned but not packaged.
  required(package.opt({"--target"})).choices = packs;
  required(package.opt({"--out"})).help = "output folder, like console/dist/mygame-windows";
  package.opt({"--elf-name"}).help = "the ELF name the launch script passes (else read from SYSTEM.CNF)";
  package.opt({"--name"}).help = "what PLAYERS.md calls the game";
  package.opt({"--game"}).help = "title as it shipped (for .recomp.json)";
  package.opt({"--serial"}).help = "disc serial, like SLUS-20312 (for .recomp.json)";
  package.opt({"--status"}).def("in-progress").choices = statuses;
  package.opt({"--region"}).help = "only if the serial prefix does not say";
  vove::Arg& lib = package.opt({"--lib"});
  lib.action = "append";
  // An empty list as the default spares the packaging code a separate case for a call without
  // --lib.
  lib.def(vove::Val::list());
  lib.help = "an extra library to ship next to the runner";
  package.opt({"--allow"}).help = "allow file: '<path or pattern>  # reason' per line";
  package.opt({"--replace"}).store_true().help = "rebuild a package this tool made before";
  package.opt({"--json"}).store_true();

  vove::Parser& guard = p.sub("guard");
  guard.help = "check any folder for game data before you zip or push it";
  guard.pos("folder");
  guard.opt({"--allow"}).help = "allow file: '<path or pattern>  # reason' per line";
  guard.opt({"--json"}).store_true();

  vove::Parser& rj = p.sub("recomp-json");
  rj.help = "write the optional .recomp.json";
  required(rj.opt({"--game"})).help = "title as it shipped";
  required(rj.opt({"--serial"})).help = "like SLUS-20312 or SLUS_203.12";
  rj.opt({"--status"}).def("in-progress").choices = statuses;
  rj.opt({"--region"}).help = "only if the serial prefix does not say";
  rj.opt({"--out"}).def(".recomp.json");
}

}  // namespace

// Only UsageError is turned into a message here; other exceptions pass on to the caller.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  build(p);
  const vove::Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  // No subcommand was given: the full help goes to standard output, yet the exit code is 2, as for
  // a usage error.
  if (cmd.empty()) {
    vove::flush();
    vove::out(vove::ap::help_text(vove::ap::norm(p, PROG)));
    return 2;
  }
  try {
    if (cmd == "doctor") return cmd_doctor(args);
    if (cmd == "plan") return cmd_plan(args);
    if (cmd == "package") return cmd_package(args);
    if (cmd == "guard") return cmd_guard(args);
    // recomp-json is the one declared subcommand left at this point. A new one needs its own test
    // above, or it would end up here.
    return cmd_recomp_json(args);
  } catch (const UsageError& e) {
    // The message can quote arguments and text taken from files, so control characters are escaped
    // before it reaches the terminal.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::targets

VEVAZIZOV_REG(reg_targets, "vizader-izerurad/targets", vevazizov::targets::main);
