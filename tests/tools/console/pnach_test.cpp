// vovadev-oda/pnach through the real binary: a cheat-patch file parsed,
// classified against a MIPS executable built by clang and lld, and its
// code writes ported as TOML instruction patches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "console_fx.h"
#include "runtime/json.h"
#include "tools/vevazizov_console/pnach.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const PN = "vovadev-oda/pnach";

// .text at 0x00100000 (addiu, lui, mtc1, syscall, jr, nop); .data at
// 0x00120000 (9.8f, 3); .bss at 0x00120020 (64 bytes) in the tail of the
// data segment.
std::string build_elf(const zt::TempDir& t) {
  // The offsets in PNACH and in the expected reports rest on this layout of one four-byte word per
  // instruction: lui is at 0x00100004, mtc1 at 0x00100008 and syscall at 0x0010000C. The noreorder
  // setting stops the assembler from moving instructions or filling delay slots by itself, and
  // noat lets the source use $at. Adding or dropping an instruction shifts all later addresses.
  console_test::build_mips(t,
                           ".set noreorder\n.set noat\n.text\n.globl main\nmain:\n  addiu $sp, $sp, -32\n"
                           "  lui $at, 0x3F80\n  mtc1 $at, $f0\n  syscall\n  jr $ra\n  nop\n.data\nspeed: .float 9.8\n"
                           "lives: .word 3\n.bss\ncounter: .space 64\n",
                           "SLUS_203.12", true);
  // The caller puts this CRC into a pnach file name, so the name matches whatever clang and lld
  // produced. A fixed CRC would break with each change of toolchain.
  return vove::S(console_test::crc_record(t.file("SLUS_203.12")), "pcsx2_crc");
}

const char* const PNACH =
    "gametitle=Test Game [SLUS-20312]\n"
    "comment=made for tests\n"
    "\n"
    "[Physics]\n"
    "patch=0,EE,00100004,word,3C014000 // gravity 2.0\n"
    "patch=0,EE,0010000C,word,00000000\n"
    "patch=1,EE,00120000,word,41200000\n"
    "patch=1,EE,20120004,word,00000063\n"
    "[Memory]\n"
    "patch=0,EE,00120020,short,12345\n"
    "patch=2,EE,00500000,byte,7\n"
    "patch=0,EE,00001000,word,1\n"
    "patch=0,EE,70000010,word,1\n"
    "patch=1,IOP,00001000,word,1\n"
    "patch=0,EE,D0100000,extended,00000001\n"
    "patch=0,EE,2034ABCD,extended,1\n"
    "patch=0,EE,zz,word,1\n";

TEST(PnachTool, ParseReport) {
  zt::TempDir t;
  zt::write_file(t.file("a.pnach"), PNACH);
  zt::write_file(t.file("clean.pnach"), "[X]\npatch=1,EE,00100000,word,00000001\n");
  // The explicit length of 8 keeps the NUL after the seven visible characters. Without it the
  // string would end at the NUL and the file would be plain text, so the binary refusal would not
  // be reached.
  zt::write_file(t.file("bin.pnach"), std::string("patch=1\0", 8));
  // Exit code 1 still comes with a full report on stdout, while 2 goes with an error or the help
  // text. The --section case narrows the writes but still lists both sections and still exits with
  // 1, though the manual and bad lines all lie under [Memory]. Its bytes field is in memory order,
  // low byte first: 3C014000 becomes 0040013C.
  zt::run_cli_cases(
      {
          {"text", {PN, "parse", "a.pnach"}, "", {},
           exact("a.pnach: 8 write(s), 3 needing a manual port, 1 bad line(s)\n"
                 "  gametitle       Test Game [SLUS-20312]\n"
                 "  comment         made for tests\n"
                 "  sections        [Physics], [Memory]\n\n"
                 "[Physics]\n"
                 "  line 5    once on load               0x00100004 word     3C014000\n"
                 "  line 6    once on load               0x0010000C word     00000000\n"
                 "  line 7    continuously (every vsync) 0x00120000 word     41200000\n"
                 "  line 8    continuously (every vsync) 0x20120004 word     00000063\n\n"
                 "[Memory]\n"
                 "  line 10   once on load               0x00120020 short    12345\n"
                 "            note: value 0x12345 is wider than a short; PCSX2 keeps the low 2 bytes\n"
                 "  line 11   on load and continuously   0x00500000 byte     7\n"
                 "  line 12   once on load               0x00001000 word     1\n"
                 "  line 13   once on load               0x70000010 word     1\n\n"
                 "Needs a manual port:\n"
                 "  line 14   IOP patch: the port runs IRX modules in ps2xIOP; port by hand\n"
                 "  line 15   extended 16-bit conditional (gates the next code): needs a manual port\n"
                 "  line 16   32-bit write that only runs when the conditional on line 15 is true\n\n"
                 "Bad lines:\n"
                 "  line 17   address is not a hex number: 'zz': patch=0,EE,zz,word,1\n"),
           exact(""), 1},
          {"json of one section", {PN, "parse", "a.pnach", "--json", "--section", "Physics"}, "", {},
           contains("\"sections\": [\n    \"Physics\",\n    \"Memory\"\n  ],\n  \"writes\": [\n    {\n      \"line\": 5,\n"
                    "      \"section\": \"Physics\",\n      \"place\": 0,\n      \"type\": \"word\",\n"
                    "      \"cpu\": \"EE\",\n      \"address\": \"0x00100004\",\n      \"bytes\": \"0040013C\",\n"),
           exact(""), 1},
          {"clean", {PN, "parse", "clean.pnach"}, "", {}, contains("clean.pnach: 1 write(s), 0 needing"), exact(""), 0},
          {"missing section", {PN, "parse", "clean.pnach", "--section", "Main"}, "", {}, exact(""),
           exact("pnach: error: section(s) not in clean.pnach: Main (have: X)\n"), 2},
          {"binary", {PN, "parse", "bin.pnach"}, "", {}, exact(""),
           exact("pnach: error: bin.pnach looks binary, not a .pnach text file\n"), 2},
          {"missing", {PN, "parse", "none.pnach"}, "", {}, exact(""),
           exact("pnach: error: pnach not found: none.pnach\n"), 2},
          {"no subcommand", {PN}, "", {}, contains("Exit codes: 0 ok, 1 something needs a manual port or a bad line"),
           exact(""), 2},
      },
      t.path);
}

// Calls the parser and the disassembler directly, for rules that are easier to check on values
// than through printed reports.
TEST(PnachTool, ParserRules) {
  namespace cp = vevazizov::console_pnach;
  cp::Pnach p = cp::parse_pnach_text(
      "patch=01,ee,00100000,beword,1\n"
      "patch=+1,EE,00100000,bytes,0xDEADBEEF\n"
      "PATCH=1,EE,100000000,word,1\n"
      "patch=4,EE,0,word,1\n"
      "patch=1,EE,0,dword,1\n"
      "[unterminated\n"
      "[A]\n"
      "patch=0,EE,40100000,extended,00010001\n"
      "patch=0,EE,00000001,extended,00000000\n"
      "patch=0,EE,C0100000,extended,0\n"
      "patch=0,EE,2034ABCD,extended,1\n"
      "[A]\n"
      "patch=0,EE,60100000,extended,0\n"
      "patch=0,EE,00000004,extended,0\n"
      "patch=0,EE,00000001,extended,0\n"
      "patch=0,EE,00000001,extended,0\n"
      "patch=0,EE,2034ABCD,extended,1\n");
  ASSERT_EQ(p.writes.size(), 3u);
  // A beword is stored high byte first, so 1 gives 00000001. A plain word of the same value would
  // be stored low byte first, as 01000000.
  EXPECT_EQ(cp::bytes_hex(p.writes[0].bytes), "00000001");
  // The bytes type keeps the digits in the order written and accepts a 0x prefix.
  EXPECT_EQ(cp::bytes_hex(p.writes[1].bytes), "DEADBEEF");
  EXPECT_EQ(p.writes[2].extended, "32-bit write (code 2034ABCD 00000001)");
  // The second [A] header adds no second entry, and the header without a closing bracket opens no
  // section.
  EXPECT_EQ(p.sections, (std::vector<std::string>{"A"}));
  std::vector<std::string> bad;
  for (const auto& b : p.bad) bad.push_back(b.error);
  EXPECT_EQ(bad, (std::vector<std::string>{"address wider than 32 bits", "place must be 0, 1, 2 or 3",
                                          "unknown type 'dword'", "not key=value"}));
  std::vector<std::string> reasons;
  for (const auto& m : p.manual) reasons.push_back(m.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{
                         "extended serial (repeated) write: needs a manual port",
                         "second line of the serial (repeated) write code on line 8",
                         "extended 32-bit conditional (gates every following code): needs a manual port",
                         "32-bit write that only runs when the conditional on line 10 is true",
                         "extended pointer write: needs a manual port",
                         "second line of the pointer write code on line 13",
                         "second line of the pointer write code on line 13",
                         "second line of the pointer write code on line 13",
                     }));
  // These are the rules of Python's int(): blanks around the number are dropped and an underscore
  // is allowed only between digits, so a trailing one gives no value.
  EXPECT_EQ(cp::int10(" 1_000 "), 1000);
  EXPECT_FALSE(cp::int10("1_"));
  // The addiu immediate is printed as its raw 16 bits, so the -32 of the stack adjustment shows as
  // 0xFFE0. Load and store offsets are signed instead: 0xFFF0 in the sw below prints as -0x10.
  EXPECT_EQ(cp::describe(0x27BDFFE0, std::nullopt), "addiu $sp, $sp, 0xFFE0");
  // The word encodes addu $v0, $a0, $zero, which is shown under its usual alias move.
  EXPECT_EQ(cp::describe(0x00801021, std::nullopt), "move $v0, $a0");
  EXPECT_EQ(cp::describe(0x8FBF001C, std::nullopt), "lw $ra, 0x1C($sp)");
  EXPECT_EQ(cp::describe(0xAFB0FFF0, std::nullopt), "sw $s0, -0x10($sp)");
  // A branch offset counts words from the instruction after the branch. 0xFFFF is -1, so the
  // target is 4 - 4 = 0 bytes from the branch itself. With no address given, describe can print
  // only that distance; with 0x00100000 it prints the target, which is the branch's own address.
  EXPECT_EQ(cp::describe(0x1000FFFF, std::nullopt), "beq $zero, $zero, +0");
  EXPECT_EQ(cp::describe(0x1000FFFF, 0x00100000), "beq $zero, $zero, 0x00100000");
  EXPECT_EQ(cp::describe(0x44800000, std::nullopt), "mtc1 $zero, $f0");
  // An opcode without a mnemonic falls back to its top six bits in hex: 0x4C000000 shifted right
  // by 26 is 0x13.
  EXPECT_EQ(cp::describe(0x4C000000, std::nullopt), "op13");
  // A jal holds only 28 bits of its target. The index 0x040000 times 4 is 0x00100000, and the top
  // four bits come from the address of the jump, here 0x9, which gives 0x90100000.
  EXPECT_EQ(cp::describe(0x0C040000, 0x90000000), "jal 0x90100000");
}

// Covers the path from a patch line to a ported change: classify sorts each write by where its
// address falls in the ELF, and toml turns the code writes into instruction patches.
TEST(PnachTool, ClassifyAndTomlAgainstAClangBuild) {
  zt::TempDir t;
  const std::string crc = build_elf(t);
  // The file name below is built from this CRC, so a wrong length stops the test here instead of
  // failing every case that quotes the name.
  ASSERT_EQ(crc.size(), 8u);
  const std::string name = "SLUS-20312_" + crc + ".pnach";
  zt::write_file(t.file(name), PNACH);
  // Same patches under a CRC that the built ELF is not expected to have, for the refusal and for
  // --ignore-crc.
  zt::write_file(t.file("SLUS-20312_DEADBEEF.pnach"), PNACH);
  // A jal to bytes this pnach writes as data, with a return in them.
  zt::write_file(t.file("cave.pnach"),
                 "patch=0,EE,00100008,word,0C140000\n"
                 "patch=0,EE,00500000,word,03E00008\n"
                 "patch=0,EE,00500004,word,00000000\n");
  // The range covers the six instructions of main: 6 times 4 is 24 bytes, or 0x18, and the end
  // address is exclusive.
  zt::write_file(t.file("map.csv"), "Name,Start,End,Size\nmain,0x100000,0x100018,0x18\n");
  const std::string manual =
      "\nNeeds a manual port:\n"
      "  line 12   OUTSIDE: EE kernel memory at 0x00001000 (below 0x00080000): the port's kernel is high-level "
      "emulation, so this write does not do what it did on a PS2\n"
      "  line 13   OUTSIDE: scratchpad (16 KB at 0x70000000) at 0x70000010: no RDRAM write can reach it, port by hand\n"
      "  line 14   IOP patch: the port runs IRX modules in ps2xIOP; port by hand\n"
      "  line 15   extended 16-bit conditional (gates the next code): needs a manual port\n"
      "  line 16   32-bit write that only runs when the conditional on line 15 is true\n";
  zt::run_cli_cases(
      {
          {"classify", {PN, "classify", name, "--elf", "SLUS_203.12"}, "", {},
           exact(name + " on SLUS_203.12 (PCSX2 CRC " + crc + ", matches the file name)\n"
                 "  CODE 2, DATA 2, BSS 1, HEAP 1, manual 5\n\n"
                 "  line 5    CODE  0x00100004 0x3C014000         -> TOML instruction patch\n"
                 "  line 6    CODE  0x0010000C 0x00000000         -> TOML instruction patch\n"
                 "  line 7    DATA  0x00120000 0x41200000         -> override: at load + every frame\n"
                 "  line 8    DATA  0x00120004 0x00000063         -> override: at load + every frame\n"
                 "  line 10   BSS   0x00120020 0x2345             -> override: first frame\n"
                 "  line 11   HEAP  0x00500000 0x07               -> override: every frame\n\n"
                 "Code words after merging (original from the ELF -> new):\n"
                 "  0x00100004  0x3C013F80 lui $at, 0x3F80          -> 0x3C014000 lui $at, 0x4000\n"
                 "  0x0010000C  0x0000000C syscall                  -> 0x00000000 nop\n"
                 "      note: the original is a SYSCALL instruction: ps2_recomp only applies this patch when "
                 "patch_syscalls = true in [general]\n" +
                 manual),
           exact(""), 1},
          {"toml", {PN, "toml", name, "--elf", "SLUS_203.12", "--section", "Physics"}, "", {},
           exact("# Console skill: instruction patches from " + name + " for SLUS_203.12\n"
                 "# Paste at the end of the game's ps2_recomp TOML (as top-level [[patches.instructions]] blocks),\n"
                 "# then re-run ps2_recomp and rebuild. ps2_recomp only patches words inside functions it recompiles.\n\n"
                 "# [Physics] line 5: patch=0,EE,00100004,word,3C014000 // gravity 2.0\n"
                 "# original 0x3C013F80 (lui $at, 0x3F80) -> new 0x3C014000 (lui $at, 0x4000)\n"
                 "[[patches.instructions]]\naddress = \"0x00100004\"\nvalue = \"0x3C014000\"\n\n"
                 "# [Physics] line 6: patch=0,EE,0010000C,word,00000000\n"
                 "# original 0x0000000C (syscall) -> new 0x00000000 (nop)\n"
                 "# NOTE: the original is a SYSCALL instruction: ps2_recomp only applies this patch when "
                 "patch_syscalls = true in [general]\n"
                 "[[patches.instructions]]\naddress = \"0x0010000C\"\nvalue = \"0x00000000\"\n\n"
                 "# 2 data/BSS/heap write(s) are not instruction patches: use  pnach.py override  for them.\n"
                 "# Some originals are gated: set patch_syscalls = true in [general] or those patches are skipped.\n")},
          {"toml to a file", {PN, "toml", name, "--elf", "SLUS_203.12", "--out", "out/patches.toml"}, "", {}, exact(""),
           exact("wrote out/patches.toml\n"), 1, {{"out/patches.toml", contains("value = \"0x3C014000\"")}}},
          {"toml refuses to overwrite", {PN, "toml", name, "--elf", "SLUS_203.12", "--out", "out/patches.toml"}, "", {},
           exact(""),
           exact("pnach: error: out/patches.toml exists: pass --force to overwrite it (it may hold your own edits)\n"), 2},
          {"toml refuses headers", {PN, "toml", name, "--elf", "SLUS_203.12", "--out", "x.h", "--force"}, "", {},
           exact(""), exact("pnach: error: refusing to write a header: header edits force a full rebuild\n"), 2},
          {"toml refuses the runner folder",
           {PN, "toml", name, "--elf", "SLUS_203.12", "--out", "r/ps2xRuntime/src/runner/p.toml"}, "", {}, exact(""),
           exact("pnach: error: refusing to write into ps2xRuntime/src/runner/ (generated code): use console/patches/\n"),
           2, {{"r", zt::absent()}}},
          {"crc mismatch", {PN, "classify", "SLUS-20312_DEADBEEF.pnach", "--elf", "SLUS_203.12"}, "", {}, exact(""),
           exact("pnach: error: SLUS-20312_DEADBEEF.pnach is for the build with PCSX2 CRC DEADBEEF but SLUS_203.12 has " +
                 crc + ": the addresses will not line up (use --ignore-crc only if you are sure)\n"),
           2},
          {"crc ignored", {PN, "classify", "SLUS-20312_DEADBEEF.pnach", "--elf", "SLUS_203.12", "--ignore-crc"}, "", {},
           contains("(PCSX2 CRC " + crc + ", DOES NOT match the file name)\n"), exact(""), 1},
          {"cave", {PN, "classify", "cave.pnach", "--elf", "SLUS_203.12", "--map", "map.csv"}, "", {},
           contains("Needs a manual port:\n"
                    "  line 1    CAVE: jal to 0x00500000 lands in memory this pnach writes; rewrite its logic as an "
                    "override function (override.py new --replace or --wrap)\n"
                    "  line 2    CAVE: new code written at 0x00500000; rewrite its logic as an override function "
                    "(override.py new --replace or --wrap)\n"),
           exact(""), 1},
      },
      t.path);
  // A link planted at the output is not followed, and --force replaces the
  // file whole.
  zt::write_file(t.file("victim"), "keep");
  // Asserted, because without the link the run below would just create a new file and prove
  // nothing about links.
  ASSERT_EQ(symlink(t.file("victim").c_str(), t.file("link.toml").c_str()), 0);
  zt::CmdResult r = zt::run_tool({PN, "toml", name, "--elf", "SLUS_203.12", "--out", "link.toml", "--force"}, {"", t.path});
  // Exit code 1 is the expected result of a finished write here, since the manual lines of PNACH
  // remain. A refusal would give 2.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Both this check and the next are needed. Writing through the link would also make link.toml
  // read back as patches, but it would have changed victim.
  EXPECT_EQ(zt::read_file(t.file("victim")), "keep");
  EXPECT_NE(zt::read_file(t.file("link.toml")).find("[[patches.instructions]]"), std::string::npos);
}

}  // namespace

namespace {

// A Ghidra map with a long function around a nested one and a gap: coverage
// comes from any function that starts at or before the address and ends
// after it, however many shorter ones lie between.
TEST(PnachTool, MapCoverage) {
  zt::TempDir t;
  zt::write_file(t.file("map.csv"),
                 "Name,Start,End,Size\nouter,0x1000,0x2000,0x1000\ninner,0x1100,0x1200,0x100\n"
                 "late,0x3000,0x3010,0x10\nempty,0x4000,0x4000,0\n");
  const vevazizov::console_pnach::FuncMap m(t.file("map.csv"));
  // The end address is exclusive: 0x1FFF is inside outer and 0x2000 is not. 0x1300 is the hard
  // case: the nearest start before it is inner at 0x1100, which ended at 0x1200, so the lookup
  // must go on to outer. The function of size zero at 0x4000 covers nothing, not even its own
  // start.
  const std::pair<std::int64_t, bool> cases[] = {{0xFFF, false}, {0x1000, true},  {0x1150, true},  {0x1300, true},
                                                 {0x1FFF, true}, {0x2000, false}, {0x3008, true},  {0x3010, false},
                                                 {0x4000, false}};
  for (const auto& [a, in] : cases) EXPECT_EQ(m.covers(a), in) << std::hex << a;
}

}  // namespace

namespace {

// A write over several code words quotes its line under each word: a long
// line is cut after 200 characters, so the TOML of a large write stays
// linear in its size.
TEST(PnachTool, LongLinesAreCutInTheToml) {
  zt::TempDir t;
  // The returned CRC is not needed, as long.pnach carries none in its name. Only the ELF left in
  // the folder matters.
  build_elf(t);
  const std::string comment(300, 'x');
  // Sixteen hex digits are 8 bytes, so this one line patches the two code words at 0x00100000 and
  // 0x00100004 and is quoted twice.
  zt::write_file(t.file("long.pnach"), "patch=0,EE,00100000,bytes,0000000000000000 // " + comment + "\n");
  zt::CmdOptions in_dir;
  in_dir.cwd = t.path;
  zt::CmdResult r = zt::run_tool({PN, "toml", "long.pnach", "--elf", "SLUS_203.12"}, in_dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The text before the comment is 46 characters long, so 154 of the 300 x's fit before the cut at
  // 200.
  const std::string line = "# line 1: patch=0,EE,00100000,bytes,0000000000000000 // " + comment.substr(0, 154) + " ...\n";
  // Guards that sum: if the patch line above is edited, this fails first and points to the 154,
  // rather than to the tool.
  ASSERT_EQ(("patch=0,EE,00100000,bytes,0000000000000000 // " + comment.substr(0, 154)).size(), 200u);
  size_t first = r.out.find(line);
  ASSERT_NE(first, std::string::npos) << r.out;
  // The search restarts just after the first hit, so it proves a second quote, the one for the
  // second word.
  EXPECT_NE(r.out.find(line, first + 1), std::string::npos);
  // One x more than the cut allows must not turn up anywhere, which catches a quote that was left
  // whole.
  EXPECT_EQ(r.out.find(comment.substr(0, 155)), std::string::npos);
}

}  // namespace
