// rizadad-udizivu/elf: info, crc, serial and toml for a PS2 boot executable.
#include <sys/stat.h>

#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/elf.h"

namespace vevazizov::console_elf {

using console_common::cfmt;
using console_common::InputError;
using vove::Val;

// Command line front end for inspecting a PS2 boot ELF and writing a starter recompiler config.
// main() parses the arguments and runs one cmd_ function inside guard(). The info, crc and toml
// commands load the file, pass it to describe() and take their output from the resulting
// dictionary, whereas serial works on its text argument alone. The toml command also checks an
// optional Ghidra CSV with count_csv() and has render_toml() build the text before anything is
// written. Input problems are thrown as InputError, and with --json each command prints one
// document in place of its text report.
int cmd_info(const Val& args) {
  const std::string path = vove::S(args, "elf");
  auto [bytes, elf] = load(path);
  Val d = describe(path, bytes, elf);
  // The JSON form is the whole dictionary. The text below shortens some of its lists, so a script
  // should read the JSON.
  if (vove::B(args, "json")) {
    console_common::print_json(d);
    return 0;
  }
  console_common::say(cfmt("File         %s (%lld bytes)", gs(d, "name").c_str(), (long long)gi(d, "bytes")));
  // Serial and region share one line, which is left out when the file gave no serial.
  if (vove::truthy(vove::get(d, "serial")))
    console_common::say("Serial       " + gs(d, "serial") + " (" + gs(d, "region") + ")");
  console_common::say("Type         " + gs(d, "type") + ", " + gs(d, "machine") + ", ELF32 little-endian");
  if (vove::truthy(vove::get(d, "is_irx")))
    vove::print("             This is an IOP module (IRX), not the game's main program. ps2xIOP runs it.");
  console_common::say("Entry        " + gs(d, "entry"));
  const std::vector<Val> segs = vove::iter(vove::get(d, "segments"));
  vove::print(cfmt("Segments     %zu PT_LOAD", segs.size()));
  for (const Val& s : segs) {
    long long bss = gi(s, "bss");
    // The suffix appears only for a segment that has memory beyond its file bytes.
    std::string suffix = bss ? cfmt("  (+0x%llX zero-filled bss)", bss) : "";
    console_common::say(cfmt("  %s  %s-%s  file 0x%llX bytes at %s%s", gs(s, "flags").c_str(), gs(s, "vaddr").c_str(),
                             gs(s, "end").c_str(), (long long)gi(s, "filesz"), gs(s, "offset").c_str(),
                             suffix.c_str()));
  }
  const std::vector<Val> secs = vove::iter(vove::get(d, "sections"));
  // The printed count comes from section_count, while the names come from the separate sections
  // list.
  if (gi(d, "section_count") != 0) {
    std::vector<std::string> first;
    // Section names come from the file: shown with their control bytes escaped.
    for (size_t i = 0; i < secs.size() && i < 16; ++i) first.push_back(vove::control_escape(vove::pystr(secs[i])));
    // The dots appear from the 17th name on: with 20 names, 16 are shown and then the dots.
    console_common::say(cfmt("Sections     %lld: ", (long long)gi(d, "section_count")) + vove::join(first, " ") +
                        (secs.size() >= 17 ? " ..." : ""));
  } else {
    vove::print("Sections     none (no section headers)");
  }
  if (vove::truthy(vove::get(d, "stripped")))
    vove::print("Symbols      none: stripped. Use the Ghidra export (ExportPS2Functions.java) for function bounds");
  else
    vove::print(cfmt("Symbols      %lld in .symtab", (long long)gi(d, "symbols")));
  if (vove::truthy(vove::get(d, "debug_info")))
    vove::print("Debug info   yes: ps2_analyzer can read function names and bounds from it");
  console_common::say("CRC-32       " + gs(d, "crc32") +
                      "  (PS2_REGISTER_GAME_OVERRIDE key; standard CRC-32 of the whole file)");
  console_common::say("PCSX2 CRC    " + gs(d, "pnach_crc") + "  (pnach file: " + gs(d, "pnach_file") + ")");
  const std::vector<Val> irx = vove::iter(vove::get(d, "irx_modules"));
  if (irx.empty()) {
    vove::print("IRX modules  none named in the strings");
  } else {
    vove::print(cfmt("IRX modules  %zu referenced:", irx.size()));
    // The line above gives the full count, but at most 40 names are listed.
    for (size_t i = 0; i < irx.size() && i < 40; ++i) console_common::say("  " + vove::pystr(irx[i]));
  }
  const std::vector<Val> paths = vove::iter(vove::get(d, "disc_paths"));
  if (!paths.empty()) {
    vove::print(cfmt("Disc paths   %zu other device paths (first 20):", paths.size()));
    for (size_t i = 0; i < paths.size() && i < 20; ++i) console_common::say("  " + vove::pystr(paths[i]));
  }
  for (const Val& w : vove::iter(vove::get(d, "warnings"))) console_common::say("Warning      " + vove::pystr(w));
  return 0;
}

int cmd_crc(const Val& args) {
  const std::string path = vove::S(args, "elf");
  // Even for the checksums the file must pass parse_elf(), so a file that is not a PS2 ELF gets an
  // error and no CRC.
  auto [bytes, elf] = load(path);
  Val d = describe(path, bytes, elf);
  // Both output forms read this smaller dictionary, so the text and the JSON cannot disagree. The
  // ELF's name is stored here under elf_name, not name.
  Val r = console_common::dict_of({{"crc32", vove::get(d, "crc32")},
                                   {"pnach_crc", vove::get(d, "pnach_crc")},
                                   {"pnach_file", vove::get(d, "pnach_file")},
                                   {"entry", vove::get(d, "entry")},
                                   {"elf_name", vove::get(d, "name")}});
  if (vove::B(args, "json")) {
    console_common::print_json(r);
    return 0;
  }
  console_common::say("CRC-32     " + gs(r, "crc32") + "  (runtime override key)");
  console_common::say("PCSX2 CRC  " + gs(r, "pnach_crc") + "  (" + gs(r, "pnach_file") + ")");
  console_common::say("Entry      " + gs(r, "entry") + "   ELF name " + gs(r, "elf_name"));
  return 0;
}

// Opens no file: the argument is only text, so a serial can be converted without having the disc's
// files.
int cmd_serial(const Val& args) {
  const std::string name = vove::S(args, "name");
  auto s = parse_serial(name);
  // The rejected text is quoted with str_repr(), which makes stray spaces or an empty argument
  // visible in the message.
  if (!s) throw InputError(vove::str_repr(name) + " is not a PS2 serial (expected SLUS-20312, SLUS_203.12 or SLUS20312)");
  const std::string region = region_of(s->prefix);
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({{"serial", Val(s->serial)},
                                                        {"elf_name", Val(s->elf_name)},
                                                        {"prefix", Val(s->prefix)},
                                                        {"region", Val(region)}}));
    return 0;
  }
  console_common::say("Serial     " + s->serial);
  console_common::say("ELF name   " + s->elf_name);
  console_common::say("Region     " + region);
  return 0;
}

// ---- the starter recompiler configuration

std::string toml_str(const std::string& text) {
  // Control characters are escaped too: a path holding a line break would
  // otherwise end the string and let the rest become keys of [general].
  std::string out = "\"";
  // The byte must be unsigned: as a signed char, the bytes of a UTF-8 letter would be negative,
  // fall below 0x20 and be escaped one by one instead of being copied through.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // The remaining control bytes have no short form: 0x1B becomes a backslash, u and 001B.
        if (c < 0x20 || c == 0x7F) out += cfmt("\\u%04X", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

// Returns the number of non-blank lines after the header, and throws unless the header has the
// expected four columns. The rows themselves are not parsed, so a malformed row still counts.
std::int64_t count_csv(const std::string& path) {
  std::string bytes;
  try {
    bytes = vove::read_text(path, false, true);
  } catch (const vove::PyErr&) {
    throw InputError("cannot read the Ghidra CSV " + path + ": " + console_common::path_error(path));
  }
  const std::vector<std::string> lines = vove::bytes_splitlines(vove::decode_utf8_replace(bytes));
  // An empty file gives an empty header, which then fails the header check below. A file with just
  // the header passes and returns 0.
  const std::string header = lines.empty() ? "" : vove::strip(lines[0]);
  std::int64_t rows = 0;
  // Starts after the header. Two functions followed by a blank line count as 2.
  for (size_t i = 1; i < lines.size(); ++i)
    if (!vove::strip(lines[i]).empty()) ++rows;
  // Case and spaces are ignored, so a header written as "Name, Start, End, Size" is accepted too.
  // The order of the columns is not.
  if (vove::lower(vove::replace_all(header, " ", "")) != "name,start,end,size")
    throw InputError(path + " does not look like an ExportPS2Functions.java map (header " +
                     vove::str_repr(vove::cpslice(header, 0, 40)) + ", expected 'Name,Start,End,Size')");
  return rows;
}

// Only builds the text and leaves checking and writing to cmd_toml(). An empty csv means no
// function map, and rows is then unused.
std::string render_toml(const std::string& elf_path, const Val& desc, const std::string& csv,
                        const std::string& output_dir, std::int64_t rows) {
  // The serial is preferred as the title, with the file's name as the fallback.
  const std::string title = vove::truthy(vove::get(desc, "serial")) ? gs(desc, "serial") : gs(desc, "name");
  const std::string sym = vove::truthy(vove::get(desc, "stripped")) ? std::string("stripped")
                                                                       : cfmt("%lld symbols", (long long)gi(desc, "symbols"));
  // Paths are made absolute, so the config does not depend on the folder the recompiler is started
  // from, and go through toml_str() so that quotes or backslashes in them stay inside the string.
  std::vector<std::string> l = {
      "# PS2Recomp starter config for " + title + ", written by rizadad-udizivu elf.",
      "# Every key below is one ps2xRecomp/src/lib/config_manager.cpp reads (PS2Recomp, Oct 2026).",
      "# Prefer the TOML that ps2xRecomp/tools/ghidra/ExportPS2Functions.java writes from Ghidra:",
      "# it fills `stubs` with the runtime handlers it recognises. Merge your own lines into it.",
      "# Run: ps2_recomp <this file>   (the executable prints its usage as `ps2recomp`)",
      cfmt("# ELF: entry %s, CRC-32 %s, %zu PT_LOAD segments, %s.", gs(desc, "entry").c_str(), gs(desc, "crc32").c_str(),
           vove::iter(vove::get(desc, "segments")).size(), sym.c_str()),
      "",
      "[general]",
      "input = " + toml_str(console_common::abspath(elf_path)),
      "# Generated C++ lands here. Copy the .cpp files into ps2xRuntime/src/runner/ and the two",
      "# generated headers (ps2_recompiled_functions.h, ps2_recompiled_stubs.h) into ps2xRuntime/include/.",
      "# It is derived from the game's code: never publish it.",
      "output = " + toml_str(console_common::abspath(output_dir)),
  };
  // With a map the key is written live. Without one it appears only as a commented example, so the
  // recompiler is not pointed at a file that does not exist.
  if (!csv.empty()) {
    l.push_back(cfmt("# Ghidra function map (Name,Start,End,Size): %lld functions. Its bounds win over heuristics.",
                     (long long)rows));
    l.push_back("ghidra_output = " + toml_str(console_common::abspath(csv)));
  } else {
    l.push_back("# Recommended for stripped retail ELFs: the CSV ExportPS2Functions.java writes.");
    l.push_back("# ghidra_output = \"/path/to/functions.csv\"");
  }
  // These keys follow ghidra_output and still belong to [general], since no other table is opened
  // in between. The patches table is shown last and only in comments: a live one placed higher up
  // would take over the keys after it.
  const char* tail[] = {
      "single_file_output = false   # one .cpp per function keeps rebuilds incremental",
      "low_memory_mode = false",
      "output_worker_threads = 0    # 0 = one less than your CPU threads",
      "patch_syscalls = false       # leave false: SYSCALL patches only apply when this is true",
      "patch_cop0 = true            # recompiler default; COP0 patches apply only when true",
      "patch_cache = true           # recompiler default; CACHE patches apply only when true",
      "",
      "# Bind a function start to a runtime handler by name: \"sceCdRead@0x00123456\".",
      "# The name must exist in PS2_SYSCALL_LIST or PS2_STUB_LIST (ps2xRuntime/include/ps2_call_list.h).",
      "# Temporary triage handlers: \"ret0@0x...\", \"ret1@0x...\", \"reta0@0x...\" (record each in STATE.md).",
      "stubs = [",
      "]",
      "",
      "# Extra function starts the recompiler should emit, for example \"0x00123456\" after the runtime",
      "# logs `Error: No exact recompiled function for guest PC 0x00123456 ... codeRegion=yes`.",
      "entry_points = [",
      "]",
      "",
      "# Legacy. A skipped function is NOT stepped over: calling it logs",
      "# `Unimplemented PS2 stub called` and stops the run. Use ret0@/ret1@ stubs instead.",
      "skip = []",
      "",
      "# Instruction patches: the raw 32-bit replacement word at an address, applied before translation.",
      "# Plain patches always apply; SYSCALL/COP0/CACHE patches only when patch_syscalls/patch_cop0/patch_cache",
      "# are true. Example (a MIPS nop):",
      "# [[patches.instructions]]",
      "# address = \"0x00100230\"",
      "# value = \"0x00000000\"",
      "",
  };
  for (const char* t : tail) l.push_back(t);
  // The separator goes only between lines. The empty string that ends the tail is what gives the
  // file its final line break.
  return vove::join(l, "\n");
}

// Checks run before writes: the ELF, the existing config and the CSV are all examined before a
// folder or file is created. An unusable input therefore leaves the disk as it was.
int cmd_toml(const Val& args) {
  const std::string elf_path = vove::S(args, "elf");
  auto [bytes, elf] = load(elf_path);
  // Tested before the type, so that an IRX gets the advice to use the EE boot ELF and not the
  // general message about its type.
  if (elf.is_irx) throw InputError(elf_path + " is an IRX module; recompile the EE boot ELF instead");
  if (elf.type != 2) throw InputError(elf_path + " is not an executable ELF (type " + et_name(elf.type) + ")");
  Val d = describe(elf_path, bytes, elf);
  std::string path;
  Val out = vove::get(args, "out");
  if (out.is_none()) {
    // Without a serial the file's own name is used with its dots replaced: main.elf gives
    // console/main_elf.toml.
    std::string stem = vove::truthy(vove::get(d, "serial")) ? gs(d, "serial")
                                                             : vove::replace_all(vove::basename(elf_path), ".", "_");
    path = vove::path_join("console", stem + ".toml");
  } else {
    path = vove::pystr(out);
  }
  struct stat st{};
  // Anything already at that path counts, a folder included. A failed stat() is taken as nothing
  // there, and other trouble with the path then surfaces when writing.
  if (::stat(path.c_str(), &st) == 0 && !vove::B(args, "force")) {
    // Flushed first so that earlier normal output comes before the message on stderr.
    vove::flush();
    // The path is escaped because control bytes in it would otherwise reach the terminal.
    std::fprintf(stderr, "elf: %s already exists; not overwriting your edits (pass --force to replace it)\n",
                 vove::control_escape(path).c_str());
    return 1;
  }
  const std::string csv = vove::S(args, "ghidra_csv");
  std::int64_t rows = 0;
  if (!csv.empty()) {
    // st is reused, as the earlier result is no longer needed. The mode is looked at only when
    // stat() succeeded, because the left side of the test ends it otherwise.
    if (::stat(csv.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw InputError("no such Ghidra CSV: " + csv);
    rows = count_csv(csv);
  }
  std::string output_dir = vove::S(args, "output_dir");
  // The path is made absolute before its folder is taken, so a bare game.toml resolves to the
  // current folder. A config at console/SLUS-20312.toml gets console/output.
  if (output_dir.empty()) output_dir = vove::path_join(vove::dirname(console_common::abspath(path)), "output");
  // Rendered in full before the write, so an error while building the text cannot touch an
  // existing config.
  const std::string text = render_toml(elf_path, d, csv, output_dir, rows);
  try {
    // Creates the folder of the config only. The output folder is named in the text but not
    // created here.
    vove::makedirs(vove::dirname(console_common::abspath(path)));
    // Replaced whole: a failed write must not leave the porter's config
    // truncated.
    vove::write_replace(path, text);
  } catch (const vove::PyErr&) {
    throw InputError("cannot write " + path + ": " + console_common::path_error(path));
  }
  if (vove::B(args, "json")) {
    // The paths are reported in absolute form, and ghidra_rows is 0 when no CSV was given.
    console_common::print_json(console_common::dict_of({{"toml", Val(console_common::abspath(path))},
                                                        {"output", Val(console_common::abspath(output_dir))},
                                                        {"ghidra_rows", Val((long long)rows)},
                                                        {"entry", vove::get(d, "entry")},
                                                        {"crc32", vove::get(d, "crc32")}}));
    return 0;
  }
  console_common::say("Wrote " + path);
  console_common::say("Generated C++ will go to " + console_common::abspath(output_dir));
  // The hint is shown only when both sources of function bounds are lacking: the ELF has no
  // symbols and no CSV was passed.
  if (csv.empty() && vove::truthy(vove::get(d, "stripped"))) {
    vove::print("Stripped ELF: export functions from Ghidra (ExportPS2Functions.java) and pass --ghidra-csv,");
    vove::print("or use the TOML the export writes. ps2_analyzer is the quick fallback.");
  }
  console_common::say("Next: ps2_recomp " + path);
  return 0;
}

// Each option declared here is read back by name in the cmd_ functions, with dashes turned into
// underscores: --ghidra-csv is read as ghidra_csv. Renaming one means changing both places.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "elf";
  p.description =
      "Read a PS2 boot ELF (ELF32 LE MIPS): segments, CRCs, IRX modules; write a starter PS2Recomp TOML.";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "COMMAND";
  // Shared by the four subcommands, since each cmd_ function reads json from its arguments.
  auto json = [](vove::Parser& s) { s.opt({"--json"}).store_true().help = "machine-readable output"; };
  // Kept as a reference: options added to a copy would not reach the parser that p holds.
  vove::Parser& info = p.sub("info");
  info.help = "segments, sections, symbols, CRC-32 and PCSX2 CRC, IRX modules";
  info.pos("elf").help = "the boot ELF, e.g. console/disc/SLUS_203.12";
  json(info);
  vove::Parser& crc = p.sub("crc");
  crc.help = "CRC-32 (runtime override key) and PCSX2 pnach CRC";
  crc.pos("elf").help = "the boot ELF";
  json(crc);
  vove::Parser& toml = p.sub("toml");
  toml.help = "write a starter PS2Recomp config (refuses to overwrite)";
  toml.pos("elf").help = "the boot ELF";
  toml.opt({"--out"}).help = "config path (default console/<serial>.toml)";
  vove::Arg& g = toml.opt({"--ghidra-csv"});
  g.metavar = "PATH";
  // Set together with metavar, here and for --output-dir; the two fields belong together.
  g.metavar_set = true;
  g.help = "function map from ExportPS2Functions.java";
  vove::Arg& o = toml.opt({"--output-dir"});
  o.metavar = "DIR";
  o.metavar_set = true;
  o.help = "where ps2_recomp writes C++ (default: an output/ folder next to the TOML)";
  toml.opt({"--force"}).store_true().help = "overwrite an existing config";
  json(toml);
  vove::Parser& serial = p.sub("serial");
  serial.help = "convert SLUS_203.12 <-> SLUS-20312 and name the region";
  serial.pos("name").help = "a serial or boot ELF name (a path is fine)";
  json(serial);
  Val args = vove::parse_args(p, argv);
  const std::string cmd = vove::S(args, "cmd");
  // The commands run inside guard() so that an InputError from any depth passes through it.
  // Argument parsing has already happened outside.
  return console_common::guard("elf", [&]() -> int {
    if (cmd == "crc") return cmd_crc(args);
    if (cmd == "info") return cmd_info(args);
    if (cmd == "toml") return cmd_toml(args);
    // Serial is the fallthrough case. A new subcommand needs its own test above this line, or it
    // would run as serial.
    return cmd_serial(args);
  });
}

}  // namespace vevazizov::console_elf

// Stands outside the namespace, so main is given with its full name. This registers it under the
// tool's path, while the parser's prog is just elf.
VEVAZIZOV_REG(reg_elf, "rizadad-udizivu/elf", vevazizov::console_elf::main);
