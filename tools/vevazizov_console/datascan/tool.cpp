// console-levels/datascan: the command line, the dispatch to the subcommands
// and the tool's two error classes turned into messages and exit codes.
#include "runtime/tool.h"

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

namespace {

// Declares the datascan command line and passes the parsed arguments to one handler. main builds
// the parser, parses argv, picks the handler from the value stored under cmd and returns its
// result as the exit code. Handlers report failure by throwing: a ToolError ends as exit code 2
// and a Refused as 1. Integer options go through int_opt, which installs int_arg as the converter
// and returns the option so that a default or help text can be chained on.
vove::Arg& int_opt(vove::Parser& p, std::vector<std::string> flags) {
  vove::Arg& a = p.opt(std::move(flags));
  a.type = "custom";
  a.type_name = "_int";
  a.convert = int_arg;
  return a;
}

// The option names double as the keys the handlers look up: cmd_unpack reads force_toc for
// --force-toc. Renaming a flag here means changing its handler too.
void build(vove::Parser& p) {
  p.prog = "datascan";
  p.description = "Map a PS2 game's data files: inventory, archive unpack/repack, byte diffs, strings.";
  p.epilog = "Only for discs you own. Unpacked game files stay on your machine; never publish them.";
  p.has_subcommand = true;
  p.subcommand_required = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "command";

  vove::Parser& scan = p.sub("scan");
  scan.help = "inventory a folder or file: size, type, entropy, table-of-contents guess";
  scan.pos("target");
  scan.opt({"--embedded"}).store_true().help = "also count known signatures inside each file";
  scan.opt({"--sort"}).def("path").choices = {"path", "size"};
  int_opt(scan, {"--min-size"}).def(0);
  scan.opt({"--json"}).store_true();

  vove::Parser& unpack = p.sub("unpack");
  unpack.help = "split an AFS or detected table-of-contents archive into a folder + index.json";
  unpack.pos("file");
  console_common::required_opt(unpack, "--out").help = "folder to write (must be empty)";
  // cmd_unpack settles auto by the first four bytes: an AFS signature selects afs, anything else
  // toc.
  unpack.opt({"--format"}).def("auto").choices = {"auto", "afs", "toc"};
  vove::Arg& layout = unpack.opt({"--layout"});
  layout.choices = {"count+pairs", "count+offsets", "pairs", "offsets"};
  layout.help = "only consider this table layout";
  // No default is set, so cmd_unpack can tell an absent option from an explicit 0, which is a
  // valid header size.
  int_opt(unpack, {"--header"}).help = "table starts after this many header bytes (0, 4, 8, 12, 16)";
  // Lowers the required score from 0.6 to 0. With no candidate at all, cmd_unpack still refuses.
  unpack.opt({"--force-toc"}).store_true().help = "use the best guess even below the confidence threshold";
  unpack.opt({"--force"}).store_true().help = "write into a non-empty folder";
  unpack.opt({"--json"}).store_true();

  vove::Parser& repack = p.sub("repack");
  repack.help = "rebuild an archive from an unpacked folder (same order, original alignment)";
  repack.pos("folder");
  console_common::required_opt(repack, "--out").help = "new archive path (never your only copy of the original)";
  vove::Arg& rl = repack.opt({"--layout"}).def("auto");
  rl.choices = {"auto", "keep", "pack"};
  rl.help = "keep: every entry stays at its offset (refuse if one outgrew its slot); pack: recompute offsets; auto "
            "(default): keep when everything fits, else pack";
  repack.opt({"--force"}).store_true().help = "overwrite --out if it exists";
  repack.opt({"--json"}).store_true();

  vove::Parser& diff = p.sub("diff");
  diff.help = "changed byte ranges between two files (or two folders)";
  diff.pos("a");
  diff.pos("b");
  int_opt(diff, {"--gap"}).def(8).help = "merge ranges closer than this many bytes (default 8)";
  int_opt(diff, {"--max"}).def(200).help = "ranges to list (default 200)";
  // The value is stored as as_type, not under the name of the flag.
  vove::Arg& as = diff.opt({"--as"});
  as.dest = "as_type";
  as.choices = {"u8", "u16", "u32", "f32"};
  as.help = "also show the values";
  diff.opt({"--json"}).store_true();

  vove::Parser& strings = p.sub("strings");
  strings.help = "printable strings with offsets";
  strings.pos("file");
  int_opt(strings, {"-n", "--min"}).def(4).help = "minimum length (default 4)";
  strings.opt({"--encoding"}).def("ascii").choices = {"ascii", "sjis", "utf16le", "all"};
  strings.opt({"--grep"}).help = "only strings containing this text (case-insensitive)";
  int_opt(strings, {"--max"}).def(0).help = "stop after this many";
  strings.opt({"--json"}).store_true();

  vove::Parser& files = p.sub("files");
  files.help = "disc files the port looked up, from a PS2Recomp runtime log";
  files.pos("log");
  files.opt({"--json"}).store_true();
}

}  // namespace

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  build(p);
  const vove::Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  // Parsing happens before this block, so an exception thrown by parse_args is not turned into an
  // exit code here.
  try {
    if (cmd == "strings") return cmd_strings(args);
    if (cmd == "unpack") return cmd_unpack(args);
    if (cmd == "repack") return cmd_repack(args);
    if (cmd == "scan") return cmd_scan(args);
    if (cmd == "diff") return cmd_diff(args);
    // Reached for files, the one subcommand without a test above. A subcommand added to build but
    // not to this list would run cmd_files.
    return cmd_files(args);
  } catch (const ToolError& e) {
    // Messages can quote text from the command line, such as the folder name in cmd_unpack, so
    // control characters are escaped before printing.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  } catch (const Refused& e) {
    // A refusal has its own code, so a script can tell "no table of contents found" from a usage
    // error such as a non-empty folder.
    vove::eprint("refused: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::datascan

VEVAZIZOV_REG(reg_datascan, "console-levels/datascan", vevazizov::datascan::main);
