// console-sound/vag: the command line.
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/abdiff.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_vag {

using vove::Val;

// Describes the vag command line, parses it into one Val and hands that to the cmd_ function of
// the chosen subcommand. Integer options are converted by parse_int_arg, which raises
// ArgumentTypeError for text that int0 does not accept. Many of them default to 0, which the
// shared helpers read as "not given". The parser has to be complete before parse_args runs, and
// the commands run inside guard after it.
Val parse_int_arg(const std::string& text) {
  const auto v = console_abdiff::int0(text);
  if (!v) throw vove::PyErr("ArgumentTypeError", "not a number: " + vove::str_repr(text));
  return Val((long long)*v);
}

int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "vag";
  p.description =
      "PS2 SPU2 ADPCM (VAG) audio: decode to WAV, encode your own WAV to VAG, find VAGs in bigger files.";
  p.epilog = "Rip only from discs you own; never publish ripped game audio. Outputs go under console/audio/ by default.";
  p.has_subcommand = true;
  // A missing subcommand is refused while parsing, so the dispatch below can count on cmd having a
  // value.
  p.subcommand_required = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "command";
  // Returns a reference, so that options added later land in the parser owned by p and not in a
  // copy.
  auto sub = [&](const char* name, const char* help) -> vove::Parser& {
    vove::Parser& s = p.sub(name, "");
    s.help = help;
    return s;
  };
  // Returns the Arg so that a caller can chain def or mark the option required.
  auto int_opt = [](vove::Parser& s, const char* flag, const char* help) -> vove::Arg& {
    vove::Arg& a = s.opt({flag});
    a.type = "custom";
    a.type_name = "_int";
    a.convert = parse_int_arg;
    a.help = help;
    return a;
  };
  auto flag = [](vove::Parser& s, const char* f, const char* help) { s.opt({f}).store_true().help = help; };
  auto text = [](vove::Parser& s, const char* f, const char* help) { s.opt({f}).help = help; };

  vove::Parser& info = sub("info", "header, rate, length, loop points of a VAG (or raw ADPCM with --rate)");
  info.pos("file");
  int_opt(info, "--offset", "byte offset of the VAG or raw data (default 0)").def(0);
  // With 0, source_of uses the header's rate; for data without a header it refuses to go on,
  // because nothing else tells the rate.
  int_opt(info, "--rate", "sample rate (required for raw ADPCM)").def(0);
  info.opt({"--json"}).store_true();

  vove::Parser& towav = sub("towav", "decode a VAG (or raw ADPCM) to a 16-bit WAV");
  towav.pos("file");
  text(towav, "--out", "WAV path (default console/audio/<name>.wav)");
  int_opt(towav, "--rate", "sample rate: overrides the header, required for raw ADPCM").def(0);
  int_opt(towav, "--offset", "byte offset of the VAG or raw data").def(0);
  int_opt(towav, "--channels", "2 for interleaved stereo").def(1);
  int_opt(towav, "--interleave", "bytes per channel block for stereo (multiple of 16)").def(0);
  flag(towav, "--all", "decode every frame, ignoring end flags");
  flag(towav, "--no-loop-chunk", "do not write loop points into a smpl chunk");

  vove::Parser& fromwav = sub("fromwav", "encode a 16-bit PCM WAV to a VAG");
  fromwav.pos("wav");
  text(fromwav, "--out", "VAG path (default console/audio/<name>.vag)");
  int_opt(fromwav, "--rate", "resample to this rate first").def(0);
  text(fromwav, "--like",
       "the original VAG you are replacing: copy its rate, header and looping, refuse if bigger");
  flag(fromwav, "--allow-bigger", "with --like, write even if bigger than the original");
  flag(fromwav, "--loop", "loop the whole sound");
  // Unlike its neighbours this option has no default, because 0 is a real loop position. Code that
  // must tell "omitted" from 0 has to look at the value itself, since I() returns 0 for both.
  int_opt(fromwav, "--loop-start", "loop back to this sample (implies a loop)");
  flag(fromwav, "--no-loop", "never loop, even if the WAV has a smpl loop");
  flag(fromwav, "--mono", "mix stereo down to one channel");
  // The parser rejects words other than these two. The default named in the help is not set here,
  // so an omitted option does not arrive as "split".
  vove::Arg& stereo = fromwav.opt({"--stereo"});
  stereo.choices = {"split", "interleave"};
  stereo.help = "stereo input: two mono files (default) or one interleaved file";
  int_opt(fromwav, "--interleave", "bytes per channel block for --stereo interleave").def(0);
  text(fromwav, "--name", "name stored in the header (16 characters)");
  flag(fromwav, "--no-lead-frame", "omit the silent first frame Sony tools write");
  flag(fromwav, "--exhaustive", "try all 13 shifts for every filter (slower)");

  vove::Parser& scan = sub("scan", "find VAGp headers inside a bigger file (archive, bank, disc file)");
  scan.pos("file");
  vove::Arg& ex = scan.opt({"--extract"});
  ex.metavar = "DIR";
  ex.metavar_set = true;
  ex.help = "write each VAG found to DIR";
  flag(scan, "--all", "also list implausible headers");
  scan.opt({"--json"}).store_true();

  vove::Parser& split = sub("split", "split headerless ADPCM (a .bd sound bank) into WAVs at end flags (heuristic)");
  split.pos("file");
  // Required because headerless data carries no rate and there is no header for a fallback.
  vove::Arg& rate = int_opt(split, "--rate", "sample rate to write (banks do not store it in the .bd)");
  rate.required = rate.required_set = true;
  vove::Arg& out = split.opt({"--out"});
  out.required = out.required_set = true;
  out.help = "folder for the WAVs and split.json";
  int_opt(split, "--offset", "").def(0);
  flag(split, "--vag", "also write each sound as a VAG with a header");
  split.opt({"--json"}).store_true();

  // Parsing stays outside guard, so usage errors are left to the parser, while errors thrown by
  // the commands pass through guard.
  const Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  return console_common::guard("error", [&]() -> int {
    if (cmd == "fromwav") return cmd_fromwav(args);
    if (cmd == "towav") return cmd_towav(args);
    if (cmd == "info") return cmd_info(args);
    if (cmd == "scan") return cmd_scan(args);
    // The last subcommand needs no test: the parser accepts only the five declared above, and four
    // are handled by now.
    return cmd_split(args);
  });
}

}  // namespace vevazizov::console_vag

// Ties main to the tool name; a new subcommand needs no change here, only a parser entry and a
// dispatch line.
VEVAZIZOV_REG(reg_vag, "console-sound/vag", vevazizov::console_vag::main);
