// console-physics/tune and zovedaz-arozavur/widescreen through the real
// binary, on a MIPS executable built by clang and lld with float constants
// planted in data and built in code by lui, lui+ori and $gp-relative loads.
#include <gtest/gtest.h>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/tune.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The cases under this name run on the executable from build(), and their expected text quotes
// absolute addresses: code from 0x00100000 and data from 0x00120000. That layout is shared by the
// tests in this file, so a change to build() reaches nearly all of them.
const char* const TU = "console-physics/tune";
// The scan cases for this name use the same executable; the values cases need no ELF and run in an
// empty folder.
const char* const WS = "zovedaz-arozavur/widescreen";

// more_code lands after the nop, at 0x00100038, so it moves no earlier instruction. extra follows
// the four floats, from 0x00120010, and may switch to another section.
void build(const zt::TempDir& t, const std::string& extra = "", const std::string& more_code = "") {
  // noreorder keeps the instructions in written order, so each address can be counted by hand at 4
  // bytes apiece, and noat lets the code use $at itself. $gp becomes 0x00120000 + 0x7FF0 =
  // 0x00127FF0, so -32752($gp) reaches back to 0x00120000, the same float that 0($v0) reads. That
  // gives speed two readers, one found through lui and one through $gp.
  console_test::build_mips(t,
                           ".set noreorder\n.set noat\n.text\n.globl main\nmain:\n"
                           "  lui $gp, 0x0012\n  addiu $gp, $gp, 0x7FF0\n"
                           "  lui $at, 0x3F40\n  mtc1 $at, $f12\n"
                           "  lui $t0, 0x3FAA\n  ori $t0, $t0, 0xAAAB\n  mtc1 $t0, $f2\n"
                           "  lui $v0, 0x0012\n  lwc1 $f2, 0($v0)\n  lwc1 $f6, -32752($gp)\n"
                           "  lui $a0, 0x3FA0\n  mtc1 $a0, $f4\n  jr $ra\n  nop\n" + more_code +
                               ".data\nspeed: .float 9.8\naspect: .float 1.3333334\nframe: .float 0.016666668\n"
                               "pal: .float 0.75\n" + extra,
                           "SCUS_971.13", false);
}

TEST(TuneTool, ScanAndFrameTiming) {
  zt::TempDir t;
  build(t);
  // Without --tol the window is a thousandth of the value, 0.0098 for 9.8. With --tol 0 the search
  // for 9.8 finds nothing, because the stored float is 9.80000019. In the code listing, > marks
  // the instructions that build and move the constant, with two more on each side for context. The
  // negative tolerance is refused before the file is looked for: that case names an ELF that does
  // not exist and still gets the --tol error.
  zt::run_cli_cases(
      {
          {"data float with its readers", {TU, "scan", "SCUS_971.13", "--value", "9.8"}, "", {},
           exact("9.8 (+/- 0.0098) in SCUS_971.13: 1 in data, 0 built in code\n\n"
                 "DATA  0x00120000  .data                  9.80000019 (0x411CCCCD)\n"
                 "      read by: lwc1 $f2, 0($v0) at 0x00100020 (lui), lwc1 $f6, -32752($gp) at 0x00100024 ($gp)\n\n"
                 "Next: try one in PCSX2:  tune.py patch SCUS_971.13 --addr <address> --float <new value>\n")},
          {"constant built by lui and ori", {TU, "scan", "SCUS_971.13", "--value", "1.3333", "--tol", "0.001"}, "", {},
           exact("1.3333 (+/- 0.001) in SCUS_971.13: 1 in data, 1 built in code\n\n"
                 "CODE  0x00100010  .text                  1.33333337 (0x3FAAAAAB) built by lui + ori, then mtc1 into $f2\n"
                 "        0x00100008  3C013F40  lui $at, 0x3F40\n"
                 "        0x0010000C  44816000  mtc1 $at, $f12\n"
                 "      > 0x00100010  3C083FAA  lui $t0, 0x3FAA\n"
                 "      > 0x00100014  3508AAAB  ori $t0, $t0, 0xAAAB\n"
                 "      > 0x00100018  44881000  mtc1 $t0, $f2\n"
                 "        0x0010001C  3C020012  lui $v0, 0x0012\n"
                 "        0x00100020  C4420000  lwc1 $f2, 0($v0)\n\n"
                 "DATA  0x00120004  .data                  1.33333337 (0x3FAAAAAB)\n"
                 "      read by: nothing found by lui or $gp addressing (check xrefs in Ghidra)\n\n"
                 "Next: try one in PCSX2:  tune.py patch SCUS_971.13 --addr <address> --float <new value>\n")},
          {"nothing", {TU, "scan", "SCUS_971.13", "--value", "9.8", "--tol", "0"}, "", {},
           contains(": 0 in data, 0 built in code\n\nNothing. Try a wider --tol"), exact(""), 1},
          {"zero", {TU, "scan", "SCUS_971.13", "--value", "0"}, "", {}, exact(""),
           exact("tune: error: 0.0 is in every zero word: search for a non-zero value (the one the game shows, or 1.0)\n"), 2},
          {"too big", {TU, "scan", "SCUS_971.13", "--value", "3.41e38"}, "", {}, exact(""),
           exact("tune: error: 3.41e+38 does not fit in a float32\n"), 2},
          {"negative tolerance", {TU, "scan", "none", "--value", "1", "--tol", "-1"}, "", {}, exact(""),
           exact("tune: error: --tol must be zero or more\n"), 2},
          {"missing ELF", {TU, "fps", "none"}, "", {}, exact(""), exact("tune: error: ELF not found: none\n"), 2},
          {"fps", {TU, "fps", "SCUS_971.13"}, "", {},
           contains("Frame-timing candidates in SCUS_971.13: 1 in data, 0 built in code\n\n"
                    "DATA  0x00120008  .data                  0.0166666675 (0x3C888889)  [1/60 s, one NTSC frame]\n"),
           exact(""), 0},
          {"no subcommand", {TU}, "", {}, contains("Exit codes: 0 ok, 1 nothing found or an approximation was used"),
           exact(""), 2},
      },
      t.path);
  // This run is given no working folder, so the ELF is passed by its full path.
  zt::CmdResult r = zt::run_tool({TU, "scan", t.file("SCUS_971.13"), "--value", "0.75", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val d = vove::loads(r.out);
  EXPECT_EQ(vove::S(d, "gp"), "0x00127FF0");
  // 0.75 is 0x3F400000, whose low half is zero, so one lui can build it and lo and lo_op stay
  // None. The same value also sits in data as pal, which no instruction loads, so read_by is an
  // empty list and not a missing key. Code hits come before data hits.
  EXPECT_EQ(vove::repr(vove::get(d, "hits")),
            "[{'kind': 'code', 'addr': '0x00100008', 'bits': '0x3F400000', 'value': '0.75', 'target': '0.75', "
            "'where': '.text', 'lui': '0x00100008', 'lo': None, 'lo_op': None, 'mtc1': '0x0010000C', 'freg': 12, "
            "'reg': 1}, {'kind': 'data', 'addr': '0x0012000C', 'bits': '0x3F400000', 'value': '0.75', 'target': "
            "'0.75', 'where': '.data', 'read_by': []}]");
}

TEST(TuneTool, EngineRules) {
  namespace ct = vevazizov::console_tune;
  using R = std::vector<std::pair<long long, long long>>;
  // A result is a list of inclusive bit-pattern ranges, so a zero tolerance on an exactly
  // representable value gives one range with equal ends.
  EXPECT_EQ(ct::pattern_ranges(1.0, 0), (R{{0x3F800000, 0x3F800000}}));
  EXPECT_EQ(ct::pattern_ranges(-1.0, 0), (R{{0xBF800000LL, 0xBF800000LL}}));
  // The window runs from -0.5 to 1.5 and crosses zero. Negative floats have the top bit set and
  // their patterns grow with magnitude, so one range cannot cover both signs: 0 to 1.5 is 0 to
  // 0x3FC00000, and -0 to -0.5 is 0x80000000 to 0xBF000000.
  EXPECT_EQ(ct::pattern_ranges(0.5, 1.0), (R{{0, 0x3FC00000}, {0x80000000LL, 0xBF000000LL}}));
  // A value beyond float32 has no pattern to search for, so the list is empty.
  EXPECT_TRUE(ct::pattern_ranges(1e39, 1).empty());
  // ori takes its immediate as unsigned, so 0x8000 is printed as it stands.
  EXPECT_EQ(ct::describe(0x34218000, std::nullopt), "ori $at, $at, 0x8000");
  // A load offset is signed: the low half 0x8010 becomes 0x8010 - 0x10000 = -32752.
  EXPECT_EQ(ct::describe(0xC7808010, std::nullopt), "lwc1 $f0, -32752($gp)");
  // A jal holds just the low part of its target, 0x40000 * 4 = 0x00100000, and takes the top four
  // bits from its own address. Without that address, as in the next check, no target can be
  // printed.
  EXPECT_EQ(ct::describe(0x0C040000, 0x00100000), "jal 0x00100000");
  EXPECT_EQ(ct::describe(0x0C040000, std::nullopt), "jal");
  // A coprocessor word that is not spelled out falls back to the name of its group.
  EXPECT_EQ(ct::describe(0x44C1F800, std::nullopt), "cop1");
  // The fallback for an unnamed opcode prints its number in hex: 0x64010001 >> 26 is 0x19, or 25
  // in decimal.
  EXPECT_EQ(ct::describe(0x64010001, std::nullopt), "op19");
  // The minus sign counts towards the eight characters, so seven digits follow it.
  EXPECT_EQ(ct::hex08u(-0x10), "-0000010");
  // The address goes into the line as given, with its leading 2 kept.
  EXPECT_EQ(ct::pnach_line(1, 0x20123450, 0x3F800000), "patch=1,EE,20123450,word,3F800000");
  // 0xA0100000 is the uncached MIPS view of the same memory, so the segment bits drop away. An
  // address that does not map to main RAM gives -1, as the next check shows.
  EXPECT_EQ(ct::ram_of(0xA0100000LL), 0x00100000);
  EXPECT_EQ(ct::ram_of(0x70000000LL), -1);
}

TEST(WidescreenTool, ScanWritesOneSectionPerTry) {
  zt::TempDir t;
  // A data section whose name holds "]" and a line break.
  build(t, ".section \"odd]\\nname\",\"aw\"\nodd: .float 0.875\n");
  // The first case creates the missing folders and the file that the second then refuses to
  // overwrite, so their order matters. In try 02, 1.77777779 is 0x3FE38E39, split over lui and
  // ori, so both patch lines are needed together. In try 03, 1.66666663 is 0x3FD55555 but a lone
  // lui holds just the upper half, and 0x3FD50000 is 1.6640625. A --limit of -100 cuts from the
  // end of the list and leaves it empty, which exits with 1.
  zt::run_cli_cases(
      {
          {"scan", {WS, "scan", "SCUS_971.13", "--out", "some/new/dir/widescreen-try.pnach"}, "", {},
           contains("\ntry 02  CODE 0x00100010  lui+ori -> mtc1 $f2   1.33333337 (4:3 width/height) -> 1.77777779\n"
                    "        patch=1,EE,00100010,word,3C083FE3\n"
                    "        patch=1,EE,00100014,word,35088E39\n\n"
                    "try 03  CODE 0x00100028  lui -> mtc1 $f4   1.25 (640/512 PAL frame) -> 1.6640625\n"
                    "        patch=1,EE,00100028,word,3C043FD5\n"
                    "        note: a lone lui cannot hold 1.66666663 exactly: uses 1.6640625\n"),
           exact(""), 0},
          {"exists", {WS, "scan", "SCUS_971.13", "--out", "some/new/dir/widescreen-try.pnach"}, "", {}, exact(""),
           exact("widescreen: error: some/new/dir/widescreen-try.pnach exists: pass --force to overwrite it\n"), 2},
          {"no candidates", {WS, "scan", "SCUS_971.13", "--limit", "-100"}, "", {},
           contains("Widescreen candidates in SCUS_971.13: 0\n\nThese are candidates."), exact(""), 1},
      },
      t.path);
  const std::string pn = zt::read_file(t.file("some/new/dir/widescreen-try.pnach"));
  // rfind with position 0 can match only at the start, so this pins the beginning of the file and
  // leaves the later sections to the loops below. The first try is exact: 0.75 * 3/4 = 0.5625 is
  // 0x3F100000, which fits in one lui.
  EXPECT_EQ(pn.rfind("gametitle=SCUS_971.13 widescreen candidates (zovedaz-arozavur widescreen.py)\n"
                     "comment=Enable ONE section at a time. Each changes one 4:3 value to its 16:9 value.\n\n"
                     "[Widescreen try 01: 0.75 at 0x00100008 (code, lui)]\n"
                     "author=zovedaz-arozavur widescreen.py\n"
                     "description=3:4 height/width 0.75 -> 0.5625. Right if the view widens without stretching.\n"
                     "gsaspectratio=16:9\npatch=1,EE,00100008,word,3C013F10\n\n",
                     0),
            0u)
      << pn;
  // Every header line ends at its own "]"; the odd section name cannot
  // start a line or end the header early.
  for (const std::string& line : vove::split(pn, "\n"))
    if (vove::starts(line, "[")) {
      // The first "]" must also be the last character of the line, so a bracket copied from the
      // section name would fail here.
      EXPECT_EQ(line.find(']'), line.size() - 1) << line;
    }
  // What remains must be a key=value line. The tail of a name broken over two lines would have no
  // "=" and be caught.
  for (const std::string& line : vove::split(pn, "\n"))
    EXPECT_TRUE(line.empty() || vove::starts(line, "[") || line.find('=') != std::string::npos) << line;
  zt::CmdResult r = zt::run_tool({WS, "scan", t.file("SCUS_971.13"), "--json"});
  ASSERT_EQ(r.exit_code, 0);
  vove::Val d = vove::loads(r.out);
  // The serial is rewritten from the ELF's name: the underscore becomes a dash and the dot goes,
  // so SCUS_971.13 gives SCUS-97113. What follows the underscore is not checked here.
  EXPECT_EQ(vove::S(d, "pcsx2_pnach").rfind("SCUS-97113_", 0), 0u);
  // Without --out the key is still present in the JSON, with none as its value.
  EXPECT_TRUE(vove::get(d, "out").is_none());
}

}  // namespace

namespace {

TEST(WidescreenTool, ValuesAndFieldOfView) {
  zt::TempDir t;
  // For 90 degrees tan(45) is 1, so the result is 2*atan(4/3) = 106.2602. In the table, 1.25 * 4/3
  // gives 1.66666663 and 0.8 * 3/4 gives 0.600000024, the nearest float32 values. The limit of 180
  // is itself excluded, because half of it is 90 degrees, where the tangent has no finite value;
  // 179.9 still passes.
  zt::run_cli_cases(
      {
          {"table and fov", {WS, "values", "--fov", "90"}, "", {},
           contains("640/512 PAL frame  1.25          0x3FA00000  ->  1.66666663   0x3FD55555  x4/3\n"
                    "512/640 PAL frame  0.800000012   0x3F4CCCCD  ->  0.600000024  0x3F19999A  x3/4\n\n"
                    "Width/height ratios get x4/3, height/width ratios get x3/4. A horizontal projection scale (focal\n"
                    "length in x) gets x0.75; a vertical one stays. A horizontal FOV angle a becomes "
                    "2*atan(tan(a/2)*4/3).\n\n"
                    "Horizontal FOV 90 deg at 4:3 -> 106.2602 deg at 16:9 (1.5707963 -> 1.8545904 radians)\n")},
          {"json", {WS, "values", "--fov", "60", "--json"}, "", {},
           contains("\"fov\": {\n    \"horizontal_4_3\": 60.0,\n    \"horizontal_16_9\": 75.1782,\n"
                    "    \"radians_4_3\": 1.0471976,\n    \"radians_16_9\": 1.3121067\n  }\n}\n")},
          {"179.9 is an angle", {WS, "values", "--fov", "179.9"}, "", {}, contains("Horizontal FOV 179.9 deg")},
          {"180 is not", {WS, "values", "--fov", "180"}, "", {}, exact(""),
           exact("widescreen: error: --fov must be an angle between 0 and 180 degrees\n"), 2},
      },
      t.path);
}

}  // namespace

namespace {

// After the function: a lui + addiu pair whose low half is negative, and a
// lone lui near the top of the float32 range.
const char* const MORE =
    "  lui $t1, 0x4001\n  addiu $t1, $t1, -0x8000\n  mtc1 $t1, $f8\n  lui $t2, 0x7F00\n  mtc1 $t2, $f10\n";

// A plan depends on what the address holds. Code constants are rewritten in their instructions,
// data floats as one word, and memory that the ELF does not fill gets a pnach line alone. Exit
// code 1 means the plan had to approximate, and 2 means there is no plan.
TEST(TuneTool, PatchPlans) {
  zt::TempDir t;
  // The addiu pair starts at 0x00100038 and the high lone lui is at 0x00100044. The .bss block
  // gives the zero-filled case an address, 0x00120020, that belongs to the ELF but has no stored
  // bytes.
  build(t, ".bss\nzeroed: .space 64\n", MORE);
  // This heading is printed even when the constant already holds the value; in that case no patch
  // line follows it and there is no port block.
  const std::string pcsx2 = "\nTest in PCSX2 first (add to the game's .pnach, see /vovadev-oda pnach.py crc):\n";
  // This block goes with code constants. It repeats the instruction words from the pnach lines,
  // one TOML entry per word, so a lui + ori pair needs two entries.
  const std::string port = "\nThen the port: paste into the game's ps2_recomp TOML, re-run ps2_recomp, rebuild:\n";
  // Data has no instruction to replace, so this text leads to a memory write. That write uses the
  // plain RAM address: for 0x80120004 the pnach line keeps the address as typed, but the override
  // writes 0x00120004.
  const std::string data_port =
      "\nThen the port: it is data, so a game override writes it at load. Put the pnach line in a .pnach and\n"
      "run /vovadev-oda: pnach.py override <file.pnach> --elf SCUS_971.13, or by hand in an override:\n";
  // 9.8 is 0x411CCCCD. A lone lui rounds it to 0x411D0000, 9.8125, unless --exact forbids that.
  // With ori the halves go in unchanged, 0x411C and 0xCCCD. addiu sign-extends 0xCCCD to -0x3333,
  // so its lui must hold 0x411D: 0x411D0000 - 0x3333 = 0x411CCCCD. Either address of a pair
  // selects both instructions. Without --place, code and runtime values use 1 and data uses 0. The
  // refusals also fix the order of checks: the ELF first, then the address, as the cases with two
  // bad arguments show.
  zt::run_cli_cases(
      {
          {"lone lui, exact value", {TU, "patch", "SCUS_971.13", "--addr", "0x100008", "--float", "12.5"}, "", {},
           exact("0x00100008  code lui in SCUS_971.13\n"
                 "  value       0.75 -> 12.5 (0x41480000)\n"
                 "  0x00100008  0x3C013F40  lui $at, 0x3F40          -> 0x3C014148  lui $at, 0x4148\n"
                 "  used by     mtc1 $f12 at 0x0010000C\n" +
                 pcsx2 + "  patch=1,EE,00100008,word,3C014148\n" + port +
                 "  [[patches.instructions]]\n  address = \"0x00100008\"\n  value = \"0x3C014148\"\n"),
           exact(""), 0},
          {"lone lui rounds", {TU, "patch", "SCUS_971.13", "--addr", "0x100028", "--float", "9.8"}, "", {},
           exact("0x00100028  code lui in SCUS_971.13\n"
                 "  value       1.25 -> 9.8125 (0x411D0000)\n"
                 "  0x00100028  0x3C043FA0  lui $a0, 0x3FA0          -> 0x3C04411D  lui $a0, 0x411D\n"
                 "  used by     mtc1 $f4 at 0x0010002C\n"
                 "  NOTE: 9.8 needs a low half but this constant is a lone lui: using the nearest value it can hold, "
                 "9.8125 (off by 0.0125). For the exact value, write the C++ by hand (/vovadev-oda).\n" +
                 pcsx2 + "  patch=1,EE,00100028,word,3C04411D\n" + port +
                 "  [[patches.instructions]]\n  address = \"0x00100028\"\n  value = \"0x3C04411D\"\n"),
           exact(""), 1},
          {"lone lui with --exact", {TU, "patch", "SCUS_971.13", "--addr", "0x100028", "--float", "9.8", "--exact"}, "",
           {}, exact(""),
           exact("tune: error: 9.8 needs a low half (0x411CCCCD) but this constant is a lone lui with no room for one; "
                 "the nearest lui-only value is 9.8125\n"),
           2},
          {"lui + ori from the ori", {TU, "patch", "SCUS_971.13", "--addr", "0x100014", "--float", "9.8", "--place", "2"},
           "", {},
           exact("0x00100014  code lui+ori in SCUS_971.13\n"
                 "  value       1.33333337 -> 9.80000019 (0x411CCCCD)\n"
                 "  0x00100010  0x3C083FAA  lui $t0, 0x3FAA          -> 0x3C08411C  lui $t0, 0x411C\n"
                 "  0x00100014  0x3508AAAB  ori $t0, $t0, 0xAAAB     -> 0x3508CCCD  ori $t0, $t0, 0xCCCD\n"
                 "  used by     mtc1 $f2 at 0x00100018\n" +
                 pcsx2 + "  patch=2,EE,00100010,word,3C08411C\n  patch=2,EE,00100014,word,3508CCCD\n" + port +
                 "  [[patches.instructions]]\n  address = \"0x00100010\"\n  value = \"0x3C08411C\"\n"
                 "  [[patches.instructions]]\n  address = \"0x00100014\"\n  value = \"0x3508CCCD\"\n"),
           exact(""), 0},
          {"lui + addiu carries into the upper half", {TU, "patch", "SCUS_971.13", "--addr", "0x10003c", "--float", "9.8", "--json"},
           "", {},
           exact("{\n  \"elf\": \"SCUS_971.13\",\n  \"addr\": \"0x0010003C\",\n  \"new_value\": \"9.80000019\",\n"
                 "  \"new_bits\": \"0x411CCCCD\",\n  \"kind\": \"code lui+addiu\",\n  \"old_value\": \"2.0078125\",\n"
                 "  \"words\": [\n    {\n      \"addr\": \"0x00100038\",\n      \"original\": \"0x3C094001\",\n"
                 "      \"new\": \"0x3C09411D\",\n      \"original_asm\": \"lui $t1, 0x4001\",\n"
                 "      \"new_asm\": \"lui $t1, 0x411D\"\n    },\n    {\n      \"addr\": \"0x0010003C\",\n"
                 "      \"original\": \"0x25298000\",\n      \"new\": \"0x2529CCCD\",\n"
                 "      \"original_asm\": \"addiu $t1, $t1, 0x8000\",\n      \"new_asm\": \"addiu $t1, $t1, 0xCCCD\"\n"
                 "    }\n  ],\n  \"pnach\": [\n    \"patch=1,EE,00100038,word,3C09411D\",\n"
                 "    \"patch=1,EE,0010003C,word,2529CCCD\"\n  ],\n  \"toml\": [\n"
                 "    \"[[patches.instructions]]\\naddress = \\\"0x00100038\\\"\\nvalue = \\\"0x3C09411D\\\"\",\n"
                 "    \"[[patches.instructions]]\\naddress = \\\"0x0010003C\\\"\\nvalue = \\\"0x2529CCCD\\\"\"\n  ],\n"
                 "  \"used_by\": \"mtc1 $f8 at 0x00100040\"\n}\n"),
           exact(""), 0},
          {"already holds it", {TU, "patch", "SCUS_971.13", "--addr", "0x100008", "--float", "0.75"}, "", {},
           exact("0x00100008  code lui in SCUS_971.13\n"
                 "  value       0.75 -> 0.75 (0x3F400000)\n"
                 "  0x00100008  0x3C013F40  lui $at, 0x3F40          -> 0x3C013F40  lui $at, 0x3F40\n"
                 "  used by     mtc1 $f12 at 0x0010000C\n"
                 "  NOTE: the constant already holds this value: nothing to patch\n" +
                 pcsx2),
           exact(""), 0},
          {"data float with two readers", {TU, "patch", "SCUS_971.13", "--addr", "0x120000", "--float", "12.5"}, "", {},
           exact("0x00120000  data in SCUS_971.13\n"
                 "  value       9.80000019 -> 12.5 (0x41480000)\n"
                 "  read by     lwc1 $f2, 0($v0) at 0x00100020, lwc1 $f6, -32752($gp) at 0x00100024\n"
                 "  NOTE: 2 instructions read this constant: changing it changes every one of them. To change only "
                 "one, patch that instruction's code instead (Ghidra).\n" +
                 pcsx2 + "  patch=0,EE,00120000,word,41480000\n" + data_port +
                 "  Ps2FastWrite32(rdram, 0x00120000u, 0x41480000u); // 12.5f\n"),
           exact(""), 0},
          {"data in the cached segment", {TU, "patch", "SCUS_971.13", "--addr", "0x80120004", "--float", "2", "--place", "2"},
           "", {},
           exact("0x80120004  data in SCUS_971.13\n"
                 "  value       1.33333337 -> 2 (0x40000000)\n" +
                 pcsx2 + "  patch=2,EE,80120004,word,40000000\n" + data_port +
                 "  Ps2FastWrite32(rdram, 0x00120004u, 0x40000000u); // 2f\n"),
           exact(""), 0},
          {"outside the ELF", {TU, "patch", "SCUS_971.13", "--addr", "0x300000", "--float", "1"}, "", {},
           exact("0x00300000  runtime in SCUS_971.13\n"
                 "  NOTE: 0x00300000 is outside the ELF: the game sets this value while it runs, so nothing in the ELF "
                 "to change. Write it every frame: put the pnach line in a .pnach and run /vovadev-oda pnach.py override "
                 "--frame-hook.\n" +
                 pcsx2 + "  patch=1,EE,00300000,word,3F800000\n"),
           exact(""), 0},
          {"zero-filled", {TU, "patch", "SCUS_971.13", "--addr", "0x120020", "--float", "2", "--place", "0"}, "", {},
           exact("0x00120020  runtime in SCUS_971.13\n"
                 "  NOTE: 0x00120020 is zero-filled (BSS): the game sets this value while it runs, so nothing in the "
                 "ELF to change. Write it every frame: put the pnach line in a .pnach and run /vovadev-oda pnach.py "
                 "override --frame-hook.\n" +
                 pcsx2 + "  patch=0,EE,00120020,word,40000000\n"),
           exact(""), 0},
          {"not a constant", {TU, "patch", "SCUS_971.13", "--addr", "0x100030", "--float", "1"}, "", {}, exact(""),
           exact("tune: error: 0x00100030 holds 'jr $ra', not part of a float constant: give a data float or the "
                 "lui/ori/addiu of a constant (tune.py scan lists them)\n"),
           2},
          {"misaligned", {TU, "patch", "SCUS_971.13", "--addr", "0x100002", "--float", "1"}, "", {}, exact(""),
           exact("tune: error: --addr 0x00100002 is not 4-byte aligned\n"), 2},
          {"not main RAM", {TU, "patch", "SCUS_971.13", "--addr", "0x04000000", "--float", "1"}, "", {}, exact(""),
           exact("tune: error: 0x04000000 is not main RAM\n"), 2},
          {"not hex", {TU, "patch", "SCUS_971.13", "--addr", "zz", "--float", "1e39"}, "", {}, exact(""),
           exact("tune: error: --addr is not a hex address: 'zz'\n"), 2},
          {"too big", {TU, "patch", "SCUS_971.13", "--addr", "0x100008", "--float", "1e39"}, "", {}, exact(""),
           exact("tune: error: --float must be a finite float32 value\n"), 2},
          {"ELF first", {TU, "patch", "none", "--addr", "zz", "--float", "1"}, "", {}, exact(""),
           exact("tune: error: ELF not found: none\n"), 2},
          {"place 3", {TU, "patch", "SCUS_971.13", "--addr", "0x100008", "--float", "1", "--place", "3"}, "", {},
           exact(""), contains("invalid choice"), 2},
          {"no --float", {TU, "patch", "SCUS_971.13", "--addr", "0x100008"}, "", {}, exact(""),
           contains("the following arguments are required: --float"), 2},
          // Rounding up from just under the float32 limit would write
          // infinity into the game: the plan keeps the largest finite value.
          {"never infinity", {TU, "patch", "SCUS_971.13", "--addr", "0x100044", "--float", "3.4e38"}, "", {},
           exact("0x00100044  code lui in SCUS_971.13\n"
                 "  value       1.70141183e+38 -> 3.38953139e+38 (0x7F7F0000)\n"
                 "  0x00100044  0x3C0A7F00  lui $t2, 0x7F00          -> 0x3C0A7F7F  lui $t2, 0x7F7F\n"
                 "  used by     mtc1 $f10 at 0x00100048\n"
                 "  NOTE: 3.4e+38 needs a low half but this constant is a lone lui: using the nearest finite value it "
                 "can hold, 3.38953139e+38 (off by 1.04686107e+36). For the exact value, write the C++ by hand "
                 "(/vovadev-oda).\n" +
                 pcsx2 + "  patch=1,EE,00100044,word,3C0A7F7F\n" + port +
                 "  [[patches.instructions]]\n  address = \"0x00100044\"\n  value = \"0x3C0A7F7F\"\n"),
           exact(""), 1},
      },
      t.path);
}

}  // namespace
