// vovadev-oda/override and the "override" command of vovadev-oda/pnach
// through the real binary: modules scaffolded from a function map and a
// recompiler checkout, data patches written as a module with a frame hook,
// every generated module compiled against a small stand-in of the runtime's
// interface, and hostile names and paths that must stay where they belong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/override.h"
#include "tools/vevazizov_console/pnach.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The first two constants are the first argument of a command line, and name the tool the console
// binary should act as. The tests build a small ELF, plant a template folder, run the tool inside
// a temp folder, compare its output, exit code and files, then read the module back and put it
// through a compiler.
const char* const OV = "vovadev-oda/override";
const char* const PN = "vovadev-oda/pnach";

// main: jal tick, j tail; tick 0x00100010; tail 0x00100018 (reached only by
// j); frame 0x00100020 (reached by nothing). .data 0x00120000 (9.8f, 3),
// .bss 0x00120020 (64 bytes) in the data segment's zero-filled tail.
struct Game {
  // crc32 carries the 0x prefix so that it can be spliced into expected output as it stands, while
  // pcsx2 has none because it becomes part of a .pnach file name.
  std::string crc32, pcsx2;
};
// Builds the ELF under the name SLUS_203.12 in the temp folder and returns its two checksums.
// Expected texts elsewhere hard-code the addresses that result from this source, so an instruction
// added or removed here shifts them: main takes four words, hence tick at 0x00100010, and its j
// sits at 0x00100008.
Game build_game(const zt::TempDir& t) {
  // With noreorder the assembler leaves the delay slots to the source, so the written nops stay
  // and the addresses can be counted by hand. The lui in frame encodes as 3C013F80, the upper half
  // of 1.0f; the code patches used later write 3C014000, which makes it the upper half of 2.0f.
  console_test::build_mips(t,
                           ".set noreorder\n.set noat\n.text\n.globl main\nmain:\n  jal tick\n  nop\n  j tail\n"
                           "  nop\ntick:\n  jr $ra\n  nop\ntail:\n  jr $ra\n  nop\nframe:\n  lui $at, 0x3F80\n  jr $ra\n"
                           "  nop\n.data\nspeed: .float 9.8\nlives: .word 3\n.bss\ncounter: .space 64\n",
                           "SLUS_203.12", true);
  // The checksums are taken from the file just built, not hard-coded, so a toolchain that lays out
  // the ELF differently does not break the expected texts.
  const vove::Val d = console_test::crc_record(t.file("SLUS_203.12"));
  return {"0x" + vove::S(d, "crc32"), vove::S(d, "pcsx2_crc")};
}

// Names between @ signs are the fields the tools fill. MOD_NAME and ELF_NAME stand inside C string
// literals and so need escaping, while ENTRY and CRC32 stand bare and must be filled with complete
// literals such as 0x00100000u. APPLY_BODY is followed directly by the closing brace, which makes
// a leftover blank line at its end visible.
const char* const TEMPLATE =
    "// Game override module (generated).\n"
    "@NOTES@\n"
    "#include \"ps2_stub.h\"\n\n"
    "namespace @NAMESPACE@\n{\n"
    "@FUNCTIONS@\n"
    "void applyOverride(uint8_t *rdram, PS2Runtime &runtime)\n{\n    (void)rdram;\n@APPLY_BODY@\n}\n"
    "PS2_REGISTER_GAME_OVERRIDE(\"@MOD_NAME@\", \"@ELF_NAME@\", @ENTRY@, @CRC32@, &applyOverride);\n"
    "} // namespace @NAMESPACE@\n";

// What the generated code calls of the recompiler's runtime, enough to
// compile a module on its own.
const char* const STUB =
    "#pragma once\n#include <cstdint>\n#include <iostream>\n"
    "struct R5900Context { uint32_t pc = 0; };\n"
    "struct PS2Runtime {\n"
    "  using RecompiledFunction = void (*)(uint8_t *, R5900Context *, PS2Runtime *);\n"
    "  bool replaceFunction(uint32_t, RecompiledFunction) { return true; }\n"
    "  bool hasFunction(uint32_t) const { return true; }\n"
    "  RecompiledFunction lookupFunction(uint32_t) const { return nullptr; }\n};\n"
    "inline uint32_t getRegU32(R5900Context *, int) { return 0; }\n"
    "inline void setReturnU32(R5900Context *, uint32_t) {}\n"
    "inline uint32_t Ps2FastRead32(uint8_t *, uint32_t) { return 0; }\n"
    "inline void Ps2FastWrite8(uint8_t *, uint32_t, uint8_t) {}\n"
    "inline void Ps2FastWrite16(uint8_t *, uint32_t, uint16_t) {}\n"
    "inline void Ps2FastWrite32(uint8_t *, uint32_t, uint32_t) {}\n"
    "inline void Ps2FastWrite64(uint8_t *, uint32_t, uint64_t) {}\n"
    "namespace ps2_game_overrides {\n"
    "inline void bindAddressHandler(PS2Runtime &, uint32_t, const char *) {}\n}\n"
    "#define PS2_REGISTER_GAME_OVERRIDE(name, elf, entry, crc, fn) \\\n"
    "  [[maybe_unused]] static const bool kRegistered = (name)[0] + (elf)[0] + (entry) + (crc) + ((fn) != nullptr)\n";

zt::CmdOptions skill(const zt::TempDir& t) {
  // The tool reads this file on each run, which lets a later test replace or delete it to provoke
  // template errors.
  zt::write_file(t.file("skill/templates/override.cpp"), TEMPLATE);
  // CONSOLE_MODS_LOADED has no use in a build; it is a marker by which a test can tell that CMake
  // really read this file.
  zt::write_file(t.file("skill/templates/console_mods.cmake"),
                 "file(GLOB CONSOLE_MODS \"${CMAKE_CURRENT_LIST_DIR}/*.cpp\")\nset(CONSOLE_MODS_LOADED 1)\n");
  // The name matches the include line in TEMPLATE, and expect_compiles puts this folder on the
  // include path.
  zt::write_file(t.file("stub/ps2_stub.h"), STUB);
  zt::CmdOptions o;
  // The clock and time zone are pinned because the modules carry a "Generated by ... on
  // 2026-01-02" line that is compared literally.
  o.env = {{"ZOLVA_SKILL_DIR", t.file("skill")}, {"ZOLVA_TOOL_NOW", "2026-01-02T09:05:00"}, {"TZ", "UTC"}};
  return o;
}

// A module compiles, and no comment swallowed the line after it.
void expect_compiles(const zt::TempDir& t, const std::string& module) {
  // Syntax checking is enough because nothing gets linked or run. -Wall includes the warning about
  // a // comment continued by a backslash, and -Werror turns it into a failure, so a swallowed
  // line is caught even where the remaining code would still parse.
  zt::CmdResult c = zt::run({"g++", "-std=c++17", "-fsyntax-only", "-Wall", "-Werror", "-I", t.file("stub"), module});
  EXPECT_EQ(c.exit_code, 0) << module << "\n" << c.err;
}

// The tools print the resolved absolute folder, and the temp folder may itself lie behind a link,
// so expected paths have to be resolved the same way. canonical throws if the path does not exist,
// so the folder must be there first.
std::string real(const std::string& p) { return std::filesystem::canonical(p).string(); }

// Counts occurrences by restarting one character after each hit, so overlapping matches count too:
// "aa" is found twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t k = text.find(what); k != std::string::npos; k = text.find(what, k + 1)) ++n;
  return n;
}

// Calls the naming and escaping helpers directly, without the binary. The later tests check the
// same rules through whole modules, so a failure here points at the helper itself.
TEST(OverrideTool, NamesAndEscapes) {
  namespace co = vevazizov::console_override;
  // A slug is lower case, with runs of other characters turned into one underscore and none left
  // at the ends. A leading digit gets m_ in front, and an input with nothing usable becomes mod.
  // The last literal is split after \x9c because a hex escape would otherwise go on to take the b
  // and e of "ber" as digits; its two non-ASCII bytes are dropped.
  const std::pair<std::string, std::string> slugs[] = {{"Gold rifle", "gold_rifle"}, {"60 FPS unlock", "m_60_fps_unlock"},
                                                       {"__Init__", "init"},         {"!!!", "mod"},
                                                       {"", "mod"},                  {"\xc3\x9c" "ber Gun", "ber_gun"}};
  for (const auto& [in, out] : slugs) EXPECT_EQ(co::slugify(in), out) << in;
  // For a C string literal, quotes and backslashes are escaped, a line feed or carriage return
  // becomes a space, and a tab passes unchanged.
  EXPECT_EQ(co::c_string("a\"b\\c\nd\re\t"), "a\\\"b\\\\c d e\t");
  // ctx is no C++ keyword, but it is a parameter name in the generated functions, so it is
  // reserved as well.
  EXPECT_TRUE(co::cpp_keyword("ctx"));
  EXPECT_TRUE(co::cpp_keyword("new"));
  // The match is on the whole word and its case: Main and runtime2 pass although main and
  // runtime-like names are close by.
  EXPECT_FALSE(co::cpp_keyword("Main"));
  EXPECT_FALSE(co::cpp_keyword("runtime2"));
  // A backslash at the end of a // comment would join the next source line to it. The added space
  // and full stop make sure the backslash is no longer last.
  EXPECT_EQ(co::comment_text("path C:\\"), "path C:\\ .");
  // Blanks after the backslash do not help, since GCC still treats it as a line continuation, so
  // this form gets the full stop too.
  EXPECT_EQ(co::comment_text("x \\  "), "x \\   .");
  EXPECT_EQ(co::comment_text("a\nb\rc"), "a b c");
  // The explicit length of 6 is needed because the text holds a NUL, at which the plain
  // constructor would stop. Tab is kept, while NUL and DEL each become a question mark.
  EXPECT_EQ(co::comment_text(std::string("t\tn\0d\x7f", 6)), "t\tn?d?");
  // Inside a quoted CMake argument a dollar sign can start a variable reference and a backslash
  // starts an escape, so both are escaped along with the quote, and a line feed is written as \n.
  EXPECT_EQ(co::cmake_quoted("a\"b$c\\d\ne"), "a\\\"b\\$c\\\\d\\ne");
  // A handler name may differ from the listed one by a leading underscore, in either direction,
  // and the listed spelling is returned. No other prefix is guessed: open does not find sceOpen.
  std::set<std::string> h = {"sceOpen", "_exit"};
  EXPECT_EQ(co::resolve_handler("_sceOpen", h), "sceOpen");
  EXPECT_EQ(co::resolve_handler("exit", h), "_exit");
  EXPECT_FALSE(co::resolve_handler("open", h));
  namespace cp = vevazizov::console_pnach;
  // Only the last extension is removed, and a name with nothing but dots before it is kept whole,
  // so the result is not empty for .pnach.
  EXPECT_EQ(cp::stem("SLUS-20312_ABCDEF01.pnach"), "SLUS-20312_ABCDEF01");
  EXPECT_EQ(cp::stem("a.b.pnach"), "a.b");
  EXPECT_EQ(cp::stem(".pnach"), ".pnach");
  EXPECT_EQ(cp::stem("..pnach"), "..pnach");
}

// Covers the keys subcommand and the refusals of new. A refusal exits with 2, puts its message on
// stderr and leaves stdout empty, and the rows that could have written a module also check that
// none appeared.
TEST(OverrideTool, KeysAndRefusals) {
  zt::TempDir t;
  const Game g = build_game(t);
  zt::CmdOptions base = skill(t);
  // 51 bytes is one short of the 52-byte header of a 32-bit ELF, so a reader that touched the
  // header fields would run past the end.
  zt::write_file(t.file("short.elf"), std::string(51, 'x'));
  // Sparse files far larger than any game file: refused before reading.
  zt::write_file(t.file("huge.elf"), "");
  // truncate needs an existing file, hence the empty one written first.
  zt::write_file(t.file("huge.pnach"), "");
  // 300 << 20 is 314572800 bytes, the size quoted in the expected messages, and lies above the
  // limit of 268435456 (256 << 20). The result is asserted because a file left empty would be
  // refused for another reason and hide the size check.
  ASSERT_EQ(truncate(t.file("huge.elf").c_str(), 300 << 20), 0);
  ASSERT_EQ(truncate(t.file("huge.pnach").c_str(), 300 << 20), 0);
  // Handlers count when they stand as X(name) in one of the two lists, with blanks inside the
  // parentheses allowed. Bogus has the right form but belongs to the macro OTHER, so binding to it
  // is refused below; XX(Foo), FIX(Bar) and X(9abc) are near misses of the form.
  zt::write_file(t.file("repo/ps2xRuntime/include/ps2_call_list.h"),
                 "#define PS2_SYSCALL_LIST(X) \\\n  X(FlushCache) \\\n  X( _sceOpen )\n"
                 "#define PS2_STUB_LIST(X) X(ret0) XX(Foo) FIX(Bar) X(9abc)\n#define OTHER(X) X(Bogus)\n");
  // A folder link into the recompiler's generated code is that folder.
  zt::write_file(t.file("repo/ps2xRuntime/src/runner/keep.cpp"), "// generated\n");
  // The target is relative and so resolves from the temp folder that holds the link. The path
  // gen/m.cpp contains no trace of the runner folder, so the refusal has to come from resolving
  // the link and not from comparing the text.
  ASSERT_EQ(symlink("repo/ps2xRuntime/src/runner", t.file("gen").c_str()), 0);
  const std::string elf = t.file("SLUS_203.12");
  // Supplies a valid name and ELF, so that what a row adds, or leaves out, is the one reason for
  // its refusal.
  auto nw = [&](std::vector<std::string> more) {
    std::vector<std::string> a = {OV, "new", "--name", "Gold rifle", "--elf", elf};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Without --out the module goes to console/patches/, so a missing console folder shows that
  // neither the module nor the CMake file was written.
  const std::vector<std::pair<std::string, zt::Expect>> untouched = {{"console", zt::absent()}};
  // A row holds a label, the arguments, the expected stdout and stderr, the exit code and files to
  // check afterwards. Addresses are hex with or without 0x, so 0x1000 and 1000 collide in "address
  // twice", where both clashes are reported in ascending order. 0x1002 is refused because it is
  // not a multiple of 4. The .cpp ending is compared with its case, and the runner folder is
  // recognised with backslashes as separators too.
  zt::run_cli_cases(
      {
          {"no subcommand", {OV}, "", {},
           contains("    new       write a new override module\n"
                    "    keys      print the override keys (file name, entry, CRC-32) for an ELF\n"),
           exact(""), 2},
          {"keys", {OV, "keys", elf}, "", {},
           exact("PS2_REGISTER_GAME_OVERRIDE(\"your mod\", \"SLUS_203.12\", 0x00100000u, " + g.crc32 +
                 "u, &applyOverride)\n  file name SLUS_203.12, entry 0x00100000, CRC-32 " + g.crc32 +
                 " (standard CRC-32 of the whole ELF, not the PCSX2 CRC)\n"),
           exact(""), 0},
          {"keys of a folder", {OV, "keys", "."}, "", {}, exact(""), exact("override: error: ELF not found: .\n"), 2},
          {"keys of a short file", {OV, "keys", "short.elf"}, "", {}, exact(""),
           exact("override: error: short.elf is not an ELF file\n"), 2},
          {"huge ELF", {OV, "keys", "huge.elf"}, "", {}, exact(""),
           exact("override: error: huge.elf is 314572800 bytes: more than the 268435456 this tool reads\n"), 2},
          {"huge ELF to tune", {"console-physics/tune", "patch", "huge.elf", "--addr", "0x100000", "--float", "1"}, "",
           {}, exact(""), exact("tune: error: huge.elf is 314572800 bytes: more than the 268435456 this tool reads\n"), 2},
          {"huge pnach", {PN, "parse", "huge.pnach"}, "", {}, exact(""),
           exact("pnach: error: huge.pnach is 314572800 bytes: more than the 268435456 this tool reads\n"), 2},
          {"no name", {OV, "new", "--elf", elf, "--bind", "0x100010=ret0"}, "", {}, exact(""),
           contains("the following arguments are required: --name"), 2, untouched},
          {"no hook", nw({}), "", {}, exact(""),
           exact("override: error: give at least one --bind, --replace or --wrap (see --help)\n"), 2, untouched},
          {"no equals", nw({"--bind", "x"}), "", {}, exact(""),
           exact("override: error: --bind needs 0xADDR=name, got 'x'\n"), 2, untouched},
          {"not hex", nw({"--bind", "zz=f"}), "", {}, exact(""),
           exact("override: error: --bind address is not hex: 'zz'\n"), 2, untouched},
          {"too high", nw({"--wrap", "0x100000000=f"}), "", {}, exact(""),
           exact("override: error: --wrap address out of range: '0x100000000'\n"), 2, untouched},
          {"negative", nw({"--wrap=-0x4=f"}), "", {}, exact(""),
           exact("override: error: --wrap address out of range: '-0x4'\n"), 2, untouched},
          {"misaligned", nw({"--replace", "0x1002=fix"}), "", {}, exact(""),
           exact("override: error: --replace address 0x00001002 is not 4-byte aligned (functions start on a word)\n"), 2,
           untouched},
          {"not an identifier", nw({"--replace", "1000=1abc"}), "", {}, exact(""),
           exact("override: error: --replace name '1abc' is not a C++ identifier\n"), 2, untouched},
          {"reserved", nw({"--replace", "1000=main"}), "", {}, exact(""),
           exact("override: error: 'main' is a reserved name, pick another function name\n"), 2, untouched},
          {"name twice", nw({"--replace", "0x1000=fix", "--wrap", "0x2000=fix"}), "", {}, exact(""),
           exact("override: error: function name 'fix' is used twice\n"), 2, untouched},
          {"address twice",
           nw({"--bind", "0x2000=ret0", "--replace", "0x1000=a", "--wrap", "0x2000=b", "--wrap", "1000=c"}), "", {},
           exact(""), exact("override: error: address used twice: 0x00001000, 0x00002000\n"), 2, untouched},
          {"not a checkout", nw({"--bind", "0x100010=ret0", "--repo", "nothere"}), "", {}, exact(""),
           exact("override: error: no ps2xRuntime/include/ps2_call_list.h under nothere (is that a PS2Recomp "
                 "checkout?)\n"),
           2, untouched},
          {"unknown handler", nw({"--bind", "0x100010=Bogus", "--repo", "repo"}), "", {}, exact(""),
           exact("override: error: --bind handler 'Bogus' is not in PS2_SYSCALL_LIST or PS2_STUB_LIST of repo\n"), 2,
           untouched},
          {"map is a folder", nw({"--bind", "0x100010=ret0", "--map", "repo"}), "", {}, exact(""),
           exact("override: error: Ghidra map not found: repo\n"), 2, untouched},
          {"not a .cpp", nw({"--bind", "0x100010=ret0", "--out", "m.CPP"}), "", {}, exact(""),
           exact("override: error: the output must be a .cpp file: m.CPP\n"), 2, {{"m.CPP", zt::absent()}}},
          {"runner folder", nw({"--bind", "0x100010=ret0", "--out", "r\\ps2xRuntime\\src\\runner\\m.cpp"}), "", {},
           exact(""),
           exact("override: error: refusing to write into ps2xRuntime/src/runner/ (generated code): use "
                 "console/patches/\n"),
           2, {{"r", zt::absent()}}},
          {"runner folder through a link", nw({"--bind", "0x100010=ret0", "--out", "gen/m.cpp"}), "", {}, exact(""),
           exact("override: error: refusing to write into ps2xRuntime/src/runner/ (generated code): use "
                 "console/patches/\n"),
           2, {{"repo/ps2xRuntime/src/runner/m.cpp", zt::absent()}}},
      },
      t.path, base);
}

// Runs new with both sources of checks, a function map and a checkout, and follows one module from
// the first write through a refused and a forced rewrite to a compile. Exit code 1 here means that
// the module was written but warnings were printed; 0 means no warnings.
TEST(OverrideTool, NewModuleFromAMapAndACheckout) {
  zt::TempDir t;
  const Game g = build_game(t);
  zt::CmdOptions base = skill(t);
  // The list has _sceOpen while the command line asks for sceOpen, so the module must come out
  // with the listed spelling.
  zt::write_file(t.file("repo/ps2xRuntime/include/ps2_call_list.h"),
                 "#define PS2_SYSCALL_LIST(X) \\\n  X(FlushCache) \\\n  X( _sceOpen )\n#define PS2_STUB_LIST(X) X(ret0)\n");
  // The frame row gives its start without 0x, unlike the others. The row does not count as a start
  // at 0x00100020, which is what the first expected warning rests on.
  zt::write_file(t.file("map.csv"),
                 "Name,Start,End,Size\nmain,0x00100000,0x00100010,16\ntick,0x00100010,0x00100018,8\n"
                 "tail,0x00100018,0x00100020,8\nframe,100020,0x0010002C,12\n");
  const std::string dir = real(t.path);
  // Uses the three kinds of hook at four different addresses. 0x100018 is tail, which main reaches
  // with j and nothing reaches with jal, so replacing it must draw the tail jump warning.
  const std::vector<std::string> args = {OV,        "new",          "--name",          "Gold rifle",     "--elf",
                                         "SLUS_203.12", "--bind",   "0x100010=ret0",   "--bind",         "0x100020=sceOpen",
                                         "--replace", "0x100018=fix", "--wrap",        "0x100000=tick2", "--repo",
                                         "repo",      "--map",        "map.csv"};
  const std::string tail =
      "  (it adds the .cpp files to the ps2EntryRunner executable itself: inside the static ps2_runtime\n"
      "  library the linker would drop the self-registration)\n"
      "  then: cmake --build out/build --config Debug  (incremental, never clean)\n";
  // The address in brackets, 0x00100008, is the j itself: the third word of main, after the jal
  // and its delay slot.
  const std::string head = "wrote console/patches/gold_rifle.cpp  (keys: SLUS_203.12, entry 0x00100000, CRC-32 " +
                           g.crc32 +
                           ")\n"
                           "  warning: 0x00100020 is not a function start in the Ghidra map\n"
                           "  warning: 0x00100018 is the target of 1 j tail jump(s) (0x00100008): PS2Recomp emits those "
                           "as direct C++ calls that skip the function table, so your function does not run on those "
                           "paths; nothing reaches it with jal: pick the caller one level up\n";
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  // The rows share one folder and depend on their order: the second needs the module from the
  // first, and from the third on the CMake file is already there and is left alone. Without
  // --repo, sceOpen draws a "not checked" warning and exit code 1, while ret0 at a function
  // reached by jal ends with 0.
  zt::run_cli_cases(
      {
          {"first run", args, "", {},
           exact(head + "  install: wrote " + dir +
                 "/console/patches/console_mods.cmake; add once at the end of ps2xRuntime/CMakeLists.txt: include(\"" +
                 dir + "/console/patches/console_mods.cmake\" OPTIONAL)\n" + tail),
           exact(""), 1,
           {{"console/patches/console_mods.cmake", contains("set(CONSOLE_MODS_LOADED 1)")},
            {"console/patches/gold_rifle.cpp",
             contains("// Mod: Gold rifle\n"
                      "// Generated by vovadev-oda override.py new on 2026-01-02 for SLUS_203.12 (")}}},
          {"never over the user's code", args, "", {}, exact(""),
           exact("override: error: console/patches/gold_rifle.cpp exists: pass --force to overwrite it (it may hold "
                 "your own code)\n"),
           2},
          {"forced", forced, "", {},
           exact(head + "  install: console_mods.cmake already next to it\n" + tail), exact(""), 1},
          {"empty options count as absent",
           {OV, "new", "--name", "Tick", "--elf", "SLUS_203.12", "--bind", "0x100020=sceOpen", "--map", "", "--repo", "",
            "--out", ""},
           "", {},
           contains("wrote console/patches/tick.cpp  (keys: SLUS_203.12, entry 0x00100000, CRC-32 " + g.crc32 +
                    ")\n  warning: handler 'sceOpen' not checked: pass --repo <PS2Recomp> to verify it exists\n"
                    "  install: console_mods.cmake already next to it\n"),
           exact(""), 1},
          {"only notes, no warnings",
           {OV, "new", "--name", "Tick", "--elf", "SLUS_203.12", "--bind", "0x100010=ret0", "--out", "other/t.cpp"}, "",
           {}, contains("wrote other/t.cpp  (keys: SLUS_203.12"), exact(""), 0},
      },
      t.path, base);
  // This reads the module as the forced run left it, which must have the same hooks as the first
  // since the arguments differ only by --force.
  const std::string m = zt::read_file(t.file("console/patches/gold_rifle.cpp"));
  // The handler was given as sceOpen; the note and the bind call further down must both carry the
  // underscore, or the runtime would be asked for a name its list does not have.
  EXPECT_NE(m.find("//   bind    0x00100020 -> runtime handler _sceOpen\n"), std::string::npos);
  EXPECT_NE(m.find("//   0x00100018: reached by 0 jal and 1 j instruction(s) in the ELF\n"), std::string::npos);
  EXPECT_NE(m.find("namespace console_mod_gold_rifle\n{\n// --replace 0x00100018=fix: runs INSTEAD of the game's "
                   "function at 0x00100018.\nvoid fix(uint8_t *rdram, R5900Context *ctx, PS2Runtime *runtime)\n"),
            std::string::npos);
  EXPECT_NE(m.find("    ps2_game_overrides::bindAddressHandler(runtime, 0x00100020u, \"_sceOpen\");\n"), std::string::npos);
  // A wrap needs a place to keep the function it displaces, so each wrapped name gets its own
  // g_original_ pointer, typed as the runtime's function pointer.
  EXPECT_NE(m.find("PS2Runtime::RecompiledFunction g_original_tick2 = nullptr;\n"), std::string::npos);
  EXPECT_NE(m.find("            g_original_tick2 = current; // keep the game's function (safe if loadELF runs twice)\n"),
            std::string::npos);
  // The last hook block's empty line is dropped before the closing brace.
  EXPECT_NE(m.find("to wrap\" << std::endl;\n    }\n}\nPS2_REGISTER_GAME_OVERRIDE(\"Gold rifle\", \"SLUS_203.12\", "
                   "0x00100000u, " + g.crc32 + "u, &applyOverride);\n"),
            std::string::npos);
  expect_compiles(t, t.file("console/patches/gold_rifle.cpp"));
  expect_compiles(t, t.file("other/t.cpp"));
}

// Puts characters with a meaning in C++, CMake and the template syntax into the mod name, the ELF
// name and the output folder, then checks links at the two output files and two template faults.
TEST(OverrideTool, HostileNamesAndPathsStayInTheirPlace) {
  zt::TempDir t;
  build_game(t);
  zt::CmdOptions base = skill(t);
  // A file name with a quote and a line feed, a mod name that
  // ends its comment line in a backslash and names a template field, and an
  // output folder that CMake would expand.
  const std::string elf = "ev\"il\nname.elf";
  // A hard link gives the same ELF a second name without building it again. The tool takes the
  // registration name from the file name, so the quote and line feed end up in the module.
  ASSERT_EQ(link(t.file("SLUS_203.12").c_str(), t.file(elf).c_str()), 0);
  // Left as it is, the line feed would put "x = 1;" on a line of its own as code, and the final
  // backslash would pull the next line into the comment. @NOTES@ would be expanded if the
  // filled-in text were searched for fields again.
  const std::string name = "Evil \"mod\" @NOTES@ \\\nx = 1; \\";
  zt::CmdResult r = zt::run_tool({OV, "new", "--name", name, "--elf", elf, "--replace", "0x100018=fix", "--out",
                                  "we\"ird$dir/m.cpp"},
                                 [&] {
                                   // run_tool takes its working folder from the options, so a copy
                                   // of base gets cwd and base stays as it is for the table runs
                                   // below.
                                   zt::CmdOptions o = base;
                                   o.cwd = t.path;
                                   return o;
                                 }());
  // Exit code 1 is the expected success here: 0x100018 is reached by j, which gives a warning.
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const std::string m = zt::read_file(t.file("we\"ird$dir/m.cpp"));
  // The comment form of the name: line feed turned into a space, the inner backslash left alone,
  // and a full stop after the last one.
  EXPECT_NE(m.find("// Mod: Evil \"mod\" @NOTES@ \\ x = 1; \\ .\n// Generated by vovadev-oda override.py new on "
                   "2026-01-02 for ev\"il name.elf ("),
            std::string::npos)
      << m;
  // The same name as a C string: quotes and backslashes are escaped, and no full stop is added
  // because the doubled backslash already keeps the closing quote intact.
  EXPECT_NE(m.find("PS2_REGISTER_GAME_OVERRIDE(\"Evil \\\"mod\\\" @NOTES@ \\\\ x = 1; \\\\\", \"ev\\\"il name.elf\", "),
            std::string::npos);
  // A second "// Mod:" line would mean that @NOTES@ from the mod name had been replaced by the
  // notes block.
  EXPECT_EQ(count_of(m, "// Mod:"), 1);
  expect_compiles(t, t.file("we\"ird$dir/m.cpp"));
  // The printed include line loads the include file when CMake reads it.
  const size_t k = r.out.find("include(\"");
  // The search has to succeed before the line is cut out, because substr would throw on npos.
  ASSERT_NE(k, std::string::npos) << r.out;
  const std::string line = r.out.substr(k, r.out.find('\n', k) - k);
  // The printed include is OPTIONAL, so CMake says nothing if the escaped path names no file.
  // Testing the marker variable afterwards turns that silence into an error.
  zt::write_file(t.file("check.cmake"), line + "\nif(NOT CONSOLE_MODS_LOADED)\n  message(FATAL_ERROR \"not loaded\")\nendif()\n");
  // Script mode runs the include without configuring a project or needing a compiler.
  zt::CmdResult c = zt::run({"cmake", "-P", t.file("check.cmake")});
  EXPECT_EQ(c.exit_code, 0) << line << "\n" << c.err;

  // A link planted at the output or at the include file is never followed.
  ASSERT_EQ(symlink("../victim.cpp", t.file("we\"ird$dir/link.cpp").c_str()), 0);
  // The file has no use of its own; it brings the links folder into being so that the symlink
  // below can be placed in it.
  zt::write_file(t.file("links/.keep"), "");
  // The target does not exist. A plain existence test follows the link and reports nothing there,
  // and a write would then create victim.cmake outside the folder; the expected message shows that
  // the link counts as a file already present.
  ASSERT_EQ(symlink("../victim.cmake", t.file("links/console_mods.cmake").c_str()), 0);
  // Both link targets lie one folder up, in the temp folder itself, so the absent victim files
  // show that nothing was written through either link.
  zt::run_cli_cases(
      {
          {"link at the output", {OV, "new", "--name", "L", "--elf", "SLUS_203.12", "--bind", "0x100010=ret0", "--out",
                                  "we\"ird$dir/link.cpp", "--force"},
           "", {}, contains("install: console_mods.cmake already next to it\n"), exact(""), 0,
           {{"victim.cpp", zt::absent()}}},
          {"link at the include", {OV, "new", "--name", "L", "--elf", "SLUS_203.12", "--bind", "0x100010=ret0", "--out",
                                   "links/l.cpp"},
           "", {}, contains("install: console_mods.cmake already next to it\n"), exact(""), 0,
           {{"victim.cmake", zt::absent()}}},
      },
      t.path, base);
  // lstat looks at the entry itself, where stat would follow a link. A regular file therefore
  // means that --force replaced the link with the module.
  struct stat st{};
  ASSERT_EQ(lstat(t.file("we\"ird$dir/link.cpp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Template faults: nothing is written.
  zt::write_file(t.file("skill/templates/override.cpp"), std::string(TEMPLATE) + "// @ZED@ by @AUTHOR@ @x@ @1A@\n");
  // The earlier runs of this test all used --out, so the default console folder does not exist yet
  // and its absence still says that this run wrote nothing.
  zt::run_cli_cases(
      {
          {"unfilled fields", {OV, "new", "--name", "T", "--elf", "SLUS_203.12", "--bind", "0x100010=ret0"}, "", {},
           exact(""), exact("override: error: template still has unfilled fields: @AUTHOR@, @ZED@\n"), 2,
           {{"console", zt::absent()}}},
      },
      t.path, base);
  // With the template gone the tool must stop before it creates the output folder.
  unlink(t.file("skill/templates/override.cpp").c_str());
  zt::run_cli_cases(
      {
          {"no template", {OV, "new", "--name", "T", "--elf", "SLUS_203.12", "--bind", "0x100010=ret0"}, "", {},
           exact(""), exact("override: error: templates/override.cpp is missing (reinstall the vovadev-oda skill)\n"), 2,
           {{"console", zt::absent()}}},
      },
      t.path, base);
}

// ---- the pnach porter's override module

const char* const PNACH =
    "gametitle=Test [SLUS-20312]\n"
    "[Speed]\n"
    "patch=0,EE,00120000,word,41480000 // run speed 12.5\n"
    "patch=1,EE,00120004,word,00000063\n"
    "[Memory]\n"
    "patch=0,EE,00120020,short,1234\n"
    "patch=2,EE,00500000,byte,7\n"
    "patch=0,EE,00120008,extended,00ABCDEF\n"
    "patch=0,EE,00100020,word,3C014000\n"
    "patch=0,EE,00500010,bytes,010203\n"
    "patch=1,IOP,00001000,word,1\n"
    "patch=0,EE,00500020,word,2 // C:\\\n"
    "patch=0,EE,00500028,double,1122334455667788 // /* x */\n";

TEST(PnachOverride, ParseClassifyAndWriteTheModule) {
  zt::TempDir t;
  const Game g = build_game(t);
  zt::CmdOptions base = skill(t);
  const std::string pn = "SLUS-20312_" + g.pcsx2 + ".pnach";
  // Without --name the file and namespace are named after the .pnach: the dash becomes an
  // underscore and the hex digits turn lower case.
  const std::string slug = "slus_20312_" + vove::lower(g.pcsx2);
  zt::write_file(t.file(pn), PNACH);
  const std::string dir = real(t.path);
  const std::string module = "console/patches/" + slug + ".cpp";
  const std::string tail =
      "  1 code patch(es) are not in this file: run  pnach.py toml  and add them to the game's TOML\n"
      "  1 line(s) need a manual port (listed at the top of the file)\n";
  const std::string install_tail =
      "  (the include adds every .cpp in that folder to the ps2EntryRunner executable itself: in the static\n"
      "  ps2_runtime library the linker would drop the registration)\n";
  // The key is the standard CRC-32 of the ELF, a different number from the PCSX2 CRC in the file
  // name above.
  const std::string keys = "  (keys: SLUS_203.12, entry 0x00100000, CRC-32 " + g.crc32 + ")\n";
  // The IOP line that needs a manual port is why the successful runs exit with 1. "twice" repeats
  // the "override" row and relies on the file that row left behind.
  zt::run_cli_cases(
      {
          {"parse", {PN, "parse", pn}, "", {}, contains(pn + ": 9 write(s), 1 needing a manual port, 0 bad line(s)\n"),
           exact(""), 1},
          {"classify", {PN, "classify", pn, "--elf", "SLUS_203.12"}, "", {},
           contains("  line 6    BSS   0x00120020 0x1234             -> override: first frame\n"
                    "  line 7    HEAP  0x00500000 0x07               -> override: every frame\n"),
           exact(""), 1},
          {"override", {PN, "override", pn, "--elf", "SLUS_203.12", "--frame-hook", "0x100010"}, "", {},
           exact("wrote " + module + keys + "  at load 3, first frame 4, every frame 2\n" +
                 "  frame hook: 0x00100010 is reached by 1 jal and 0 j instruction(s) in the ELF.\n" + tail +
                 "  install: wrote " + dir +
                 "/console/patches/console_mods.cmake; add once at the end of ps2xRuntime/CMakeLists.txt: include(\"" +
                 dir + "/console/patches/console_mods.cmake\" OPTIONAL)\n" + install_tail),
           exact(""), 1},
          {"twice", {PN, "override", pn, "--elf", "SLUS_203.12", "--frame-hook", "0x100010"}, "", {}, exact(""),
           exact("pnach: error: " + module + " exists: pass --force to overwrite it (it may hold your own edits)\n"), 2},
      },
      t.path, base);
  const std::string m = zt::read_file(t.file(module));
  const std::string expected_head =
      "// Game override module (generated).\n"
      "// Source: " + pn + " (sections: Speed, Memory)\n"
      "// Generated by vovadev-oda pnach.py override on 2026-01-02.\n"
      "// Writes at load: 3, on the first frame: 4, every frame: 2.\n"
      "// Code patches are NOT here: 1 instruction patch(es) go in the game's TOML (pnach.py toml).\n"
      "// Frame hook: the game's function at 0x00100010 is wrapped. Only calls that go through the\n"
      "// runtime's function table see the wrapper (jal, jalr); a j tail jump to it is a direct C++ call.\n"
      "// 0x00100010 is reached by 1 jal and 0 j instruction(s) in the ELF.\n"
      "// Not ported (1, do these by hand):\n"
      "//   line 11: IOP patch: the port runs IRX modules in ps2xIOP; port by hand\n"
      "#include \"ps2_stub.h\"\n\n"
      "namespace console_mod_" + slug + "\n{\n"
      "// Data patches: written into RDRAM once, when the ELF is loaded (before the game's\n"
      "// first instruction).\n"
      "void applyLoadWrites(uint8_t *rdram)\n{\n    (void)rdram;\n"
      "    // [Speed] line 3 (once on load): patch=0,EE,00120000,word,41480000 // run speed 12.5\n"
      "    Ps2FastWrite32(rdram, 0x00120000u, 0x41480000u);\n"
      "    // [Speed] line 4 (continuously (every vsync)): patch=1,EE,00120004,word,00000063\n"
      "    Ps2FastWrite32(rdram, 0x00120004u, 0x00000063u);\n"
      "    // [Memory] line 8 (once on load): patch=0,EE,00120008,extended,00ABCDEF\n"
      "    Ps2FastWrite8(rdram, 0x00120008u, 0xEFu);\n}\n\n"
      "// Zero-filled (BSS) or heap memory the game clears during boot: written once,\n"
      "// on the first call of the frame hook, after boot cleared it.\n"
      "void applyFirstFrameWrites(uint8_t *rdram)\n{\n    (void)rdram;\n"
      "    // [Memory] line 6 (once on load): patch=0,EE,00120020,short,1234\n"
      "    Ps2FastWrite16(rdram, 0x00120020u, 0x1234u);\n"
      "    // [Memory] line 10 (once on load): patch=0,EE,00500010,bytes,010203\n"
      "    {\n        static const uint8_t kBytes[] = {0x01, 0x02, 0x03};\n"
      "        for (uint32_t i = 0; i < sizeof(kBytes); ++i)\n"
      "            Ps2FastWrite8(rdram, 0x00500010u + i, kBytes[i]);\n    }\n"
      "    // [Memory] line 12 (once on load): patch=0,EE,00500020,word,2 // C:\\ .\n"
      "    Ps2FastWrite32(rdram, 0x00500020u, 0x00000002u);\n"
      "    // [Memory] line 13 (once on load): patch=0,EE,00500028,double,1122334455667788 // /* x * /\n"
      "    Ps2FastWrite64(rdram, 0x00500028u, 0x1122334455667788ULL);\n}\n\n";
  // Compares a prefix, so the rest of the module is free to change as far as the searches below
  // allow.
  EXPECT_EQ(m.substr(0, expected_head.size()), expected_head);
  EXPECT_NE(m.find("// Patches PCSX2 re-applies every vsync (place 1 and 2) outside the code:\n"
                   "// written on every call of the frame hook, before the game's frame function runs.\n"
                   "void applyEveryFrameWrites(uint8_t *rdram)\n"),
            std::string::npos);
  EXPECT_NE(m.find("constexpr uint32_t kFrameHookAddress = 0x00100010u;\n"), std::string::npos);
  // The load writes come before the check of the hook, so they still happen if the recompiled game
  // has no function at that address; only the per-frame part is given up.
  EXPECT_NE(m.find("    applyLoadWrites(rdram);\n\n    if (!runtime.hasFunction(kFrameHookAddress))\n    {\n"
                   "        std::cerr << \"[vovadev-oda] pnach SLUS-20312_" + g.pcsx2 +
                   ": no recompiled function at frame hook 0x00100010, \"\n"
                   "                     \"per-frame patches are off\" << std::endl;\n"),
            std::string::npos);
  // With a hook the write functions are called, so none needs the attribute. It appears in the run
  // without a hook, checked further down.
  EXPECT_EQ(m.find("maybe_unused"), std::string::npos);
  expect_compiles(t, t.file(module));

  // Without a frame hook the per-frame writes are written but not wired up.
  zt::run_cli_cases(
      {
          {"no frame hook", {PN, "override", pn, "--elf", "SLUS_203.12", "--force", "--name", "Fast run"}, "", {},
           exact("wrote console/patches/fast_run.cpp" + keys + "  at load 3, first frame 4, every frame 2\n" +
                 "  WARNING: 6 write(s) need --frame-hook 0xADDR (a function the game calls once per frame)\n" + tail +
                 "  install: console_mods.cmake already next to it\n" + install_tail),
           exact(""), 1,
           {{"console/patches/fast_run.cpp",
             contains("// WARNING: 6 write(s) need a frame hook and are NOT wired up. Find a function the game\n")}}},
      },
      t.path, base);
  const std::string f = zt::read_file(t.file("console/patches/fast_run.cpp"));
  // The functions are still generated so that they can be wired up by hand, and the attribute
  // keeps the compiler from complaining that nothing calls them.
  EXPECT_NE(f.find("// NOT WIRED UP: no --frame-hook was given (see the note at the top).\n"
                   "[[maybe_unused]] void applyFirstFrameWrites(uint8_t *rdram)\n"),
            std::string::npos);
  EXPECT_NE(f.find("PS2_REGISTER_GAME_OVERRIDE(\"Fast run\", "), std::string::npos);
  expect_compiles(t, t.file("console/patches/fast_run.cpp"));
}

// Checks which addresses are accepted as a frame hook and what advice is printed for one that
// calls may not reach.
TEST(PnachOverride, FrameHookChecksAndAdvice) {
  zt::TempDir t;
  build_game(t);
  zt::CmdOptions base = skill(t);
  // One write to initialised data. It needs no hook, so the messages and exit codes in the rows
  // that use this file come from the options under test.
  zt::write_file(t.file("clean.pnach"), "patch=0,EE,00120000,word,41480000\n");
  // One write to zero-filled memory, which does need a hook.
  zt::write_file(t.file("bss.pnach"), "patch=0,EE,00120020,word,1\n");
  // Lists main alone, so a hook at 0x00100020 is not a known function start.
  zt::write_file(t.file("map.csv"), "Name,Start,End,Size\nmain,0x00100000,0x00100010,16\n");
  // The rows built with this share the output h/m.cpp. The refused ones must leave folder h
  // absent, so the row that does write there has to come after them.
  auto ov = [](std::vector<std::string> more) {
    std::vector<std::string> a = {PN, "override", "clean.pnach", "--elf", "SLUS_203.12", "--out", "h/m.cpp"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::vector<std::pair<std::string, zt::Expect>> none = {{"h", zt::absent()}};
  // Rows that succeed write to folders of their own, as an existing module would be refused.
  // 0x20100010 is tested as RAM offset 0x00100010 and accepted, yet its jal count is 0 because the
  // callers name the plain address. 0xC0100000 would also land in the code if its top bits were
  // dropped, and must be refused. The map warning goes to stderr and leaves the exit code at 0,
  // whereas a hook reached by j alone gives 1.
  zt::run_cli_cases(
      {
          {"misaligned", ov({"--frame-hook", "0x100012"}), "", {}, exact(""),
           exact("pnach: error: --frame-hook 0x00100012 is not 4-byte aligned\n"), 2, none},
          {"not hex", ov({"--frame-hook", "zz"}), "", {}, exact(""),
           exact("pnach: error: --frame-hook is not a hex number: 'zz'\n"), 2, none},
          {"negative", ov({"--frame-hook", "-4"}), "", {}, exact(""),
           exact("pnach: error: --frame-hook is out of range: '-4'\n"), 2, none},
          {"too high", ov({"--frame-hook", "0x100000000"}), "", {}, exact(""),
           exact("pnach: error: --frame-hook is out of range: '0x100000000'\n"), 2, none},
          {"data", ov({"--frame-hook", "0x120000"}), "", {}, exact(""),
           exact("pnach: error: --frame-hook 0x00120000 is not in the ELF's code\n"), 2, none},
          {"top bits", ov({"--frame-hook", "0xC0100000"}), "", {}, exact(""),
           exact("pnach: error: --frame-hook 0xC0100000 is not in the ELF's code\n"), 2, none},
          {"a header", {PN, "override", "clean.pnach", "--elf", "SLUS_203.12", "--out", "h/m.h"}, "", {}, exact(""),
           exact("pnach: error: refusing to write a header: header edits force a full rebuild\n"), 2, none},
          {"all at load", {PN, "override", "clean.pnach", "--elf", "SLUS_203.12", "--out", "a/m.cpp"}, "", {},
           contains("  at load 1, first frame 0, every frame 0\n  install: "), exact(""), 0},
          {"empty --out", {PN, "override", "clean.pnach", "--elf", "SLUS_203.12", "--out", ""}, "", {},
           contains("wrote console/patches/clean.cpp  (keys: "), exact(""), 0,
           {{"console/patches/clean.cpp", contains("PS2_REGISTER_GAME_OVERRIDE(\"pnach clean\", ")}}},
          {"a BSS write without a hook", {PN, "override", "bss.pnach", "--elf", "SLUS_203.12", "--out", "b/m.cpp"}, "",
           {}, contains("  WARNING: 1 write(s) need --frame-hook 0xADDR"), exact(""), 1},
          {"reached only by j", ov({"--frame-hook", "0x100018"}), "", {},
           contains("  frame hook: 0x00100018 is reached by 0 jal and 1 j instruction(s) in the ELF.\n"
                    "  frame hook: 1 j tail jump(s) to it (0x00100008) compile to a direct C++ call that skips the "
                    "function table: the hook does not run on those paths.\n"
                    "  frame hook: Nothing reaches it with jal: pick the caller one level up (a function called with "
                    "jal) or check the callers in Ghidra.\n"),
           exact(""), 1},
          {"reached by nothing, not in the map",
           {PN, "override", "clean.pnach", "--elf", "SLUS_203.12", "--out", "n/m.cpp", "--map", "map.csv",
            "--frame-hook", "0x100020"},
           "", {},
           contains("  frame hook: No direct jal or j: fine if it is called through a pointer (jalr goes through the "
                    "table); check its references in Ghidra.\n"),
           exact("warning: 0x00100020 is not a function start in the Ghidra map; the hook must be a function's first "
                 "instruction\n"),
           0},
          // The uncached mirror is checked at its RAM offset; the module keeps
          // the address as given.
          {"mirror", {PN, "override", "clean.pnach", "--elf", "SLUS_203.12", "--out", "w/m.cpp", "--frame-hook",
                      "0x20100010"},
           "", {}, contains("  frame hook: 0x20100010 is reached by 0 jal and 0 j instruction(s) in the ELF.\n"),
           exact(""), 0, {{"w/m.cpp", contains("constexpr uint32_t kFrameHookAddress = 0x20100010u;\n")}}},
      },
      t.path, base);
  expect_compiles(t, t.file("w/m.cpp"));

  // The notes list the first 40 lines that need a hand, then how many more.
  std::string iop;
  // 45 lines is 5 more than the notes list, so both the cut and the remainder get checked.
  for (int i = 0; i < 45; ++i) iop += "patch=1,IOP,00001000,word,1\n";
  zt::write_file(t.file("iop.pnach"), iop);
  zt::CmdOptions in_dir = base;
  // run_tool is given no folder, so the relative file names in the next call depend on this.
  in_dir.cwd = t.path;
  zt::CmdResult r = zt::run_tool({PN, "override", "iop.pnach", "--elf", "SLUS_203.12", "--out", "i/m.cpp"}, in_dir);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("  45 line(s) need a manual port (listed at the top of the file)\n"), std::string::npos);
  const std::string m = zt::read_file(t.file("i/m.cpp"));
  // The console total stays 45 while the module lists 40, so the limit applies to the listing and
  // not to the count.
  EXPECT_EQ(count_of(m, "//   line "), 40);
  EXPECT_NE(m.find("//   line 40: IOP patch: the port runs IRX modules in ps2xIOP; port by hand\n"
                   "//   ... and 5 more (pnach.py classify lists them all)\n"),
            std::string::npos);
}

// One read-write-execute segment and no sections: a code write there may be
// data too, so it goes to the TOML and into the module; the frame hook's
// callers are found in the segment.
TEST(PnachOverride, LowConfidenceCodeIsWrittenTooAndSegmentsAreScanned) {
  // The fixture's usual ELF keeps code and data apart, so this test links the same object again
  // into a layout where they cannot be told apart.
  zt::TempDir t;
  build_game(t);
  zt::CmdOptions base = skill(t);
  // FLAGS(7) is read, write and execute together (4 + 2 + 1), and both output sections go to that
  // one segment. Text still starts at 0x100000, so tick and frame keep their addresses. The
  // discarded sections would otherwise need a place of their own.
  zt::write_file(t.file("rwx.ld"),
                 "PHDRS { all PT_LOAD FLAGS(7); }\nSECTIONS {\n  . = 0x100000;\n  .text : { *(.text*) } :all\n"
                 "  .data : { *(.data*) } :all\n  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.bss*) }\n}\n");
  // g.o is the object that build_game leaves in the temp folder, so build_game has to run first.
  zt::CmdResult c = zt::run({"ld.lld", "-m", "elf32ltsmip", "-e", "main", "-T", t.file("rwx.ld"), t.file("g.o"), "-o",
                             t.file("rwx.elf")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  // Removes the section header table, so the tool has to fall back on the program headers both to
  // judge the write and to find calls to the hook.
  c = zt::run({"llvm-strip", "--strip-sections", t.file("rwx.elf")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  // Place 1 means the write is repeated every vsync, so the module gets it at load and again per
  // frame.
  zt::write_file(t.file("low.pnach"), "patch=1,EE,00100020,word,3C014000\n");
  // The single patch is counted three times: at load, every frame and as a code patch for the
  // TOML. Neither that nor the doubt about the segment raises the exit code.
  zt::run_cli_cases(
      {
          {"low confidence", {PN, "override", "low.pnach", "--elf", "rwx.elf", "--out", "low/m.cpp", "--frame-hook",
                              "0x100010"},
           "", {},
           contains("  at load 1, first frame 0, every frame 1\n"
                    "  frame hook: 0x00100010 is reached by 1 jal and 0 j instruction(s) in the ELF.\n"
                    "  1 code patch(es) are not in this file: run  pnach.py toml  and add them to the game's TOML\n"),
           exact(""), 0},
      },
      t.path, base);
  const std::string m = zt::read_file(t.file("low/m.cpp"));
  // There is no section header in the .pnach, so the comment starts with the line number and has
  // no bracketed name.
  const std::string write =
      "    // line 1 (continuously (every vsync)): patch=1,EE,00100020,word,3C014000\n"
      "    // also an instruction patch in the TOML; written here too because segment 0 is read-write-execute (code "
      "and data mixed, no sections)\n"
      "    Ps2FastWrite32(rdram, 0x00100020u, 0x3C014000u);\n";
  // One copy belongs to the load function and one to the per-frame function. The whole block is
  // searched, so the explaining comment must stand in both places.
  EXPECT_EQ(count_of(m, write), 2) << m;
  expect_compiles(t, t.file("low/m.cpp"));
}

// The same dangers as for the override tool, but coming from a .pnach: its file name, its section
// name and the comments on its patch lines.
TEST(PnachOverride, HostileFileNamesAndLinesCompile) {
  zt::TempDir t;
  build_game(t);
  zt::CmdOptions base = skill(t);
  // A .pnach whose name holds a quote and a line feed, whose section name
  // and comments end in backslashes.
  const std::string pn = "we\"ird\nname.pnach";
  zt::write_file(t.file(pn),
                 "[C:\\]\npatch=0,EE,00120000,word,1 // C:\\  \npatch=1,EE,00120004,word,2 // \\\n"
                 "patch=0,EE,00120008,word,3 // */ \\\n");
  zt::CmdResult r = zt::run_tool({PN, "override", pn, "--elf", "SLUS_203.12", "--out", "x/m.cpp", "--frame-hook", "0x100010"},
                                 [&] {
                                   // A copy with the working folder set, so that the .pnach and
                                   // the ELF can be given by bare name.
                                   zt::CmdOptions o = base;
                                   o.cwd = t.path;
                                   return o;
                                 }());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string m = zt::read_file(t.file("x/m.cpp"));
  // The backslash of the section name needs no full stop here, because the closing bracket already
  // follows it on the line.
  EXPECT_NE(m.find("// Source: we\"ird name.pnach (sections: C:\\)\n"), std::string::npos) << m;
  // The same name inside a string literal: the quote is escaped and the line feed has become a
  // space.
  EXPECT_NE(m.find("\"[vovadev-oda] pnach we\\\"ird name: no recompiled function at frame hook"), std::string::npos);
  EXPECT_EQ(count_of(m, "Ps2FastWrite32(rdram, "), 4) << m;
  expect_compiles(t, t.file("x/m.cpp"));
}

}  // namespace
