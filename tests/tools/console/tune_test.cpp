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

const char* const TU = "console-physics/tune";
const char* const WS = "zovedaz-arozavur/widescreen";

void build(const zt::TempDir& t, const std::string& extra = "") {
  zt::write_file(t.file("g.s"),
                 ".set noreorder\n.set noat\n.text\n.globl main\nmain:\n"
                 "  lui $gp, 0x0012\n  addiu $gp, $gp, 0x7FF0\n"
                 "  lui $at, 0x3F40\n  mtc1 $at, $f12\n"
                 "  lui $t0, 0x3FAA\n  ori $t0, $t0, 0xAAAB\n  mtc1 $t0, $f2\n"
                 "  lui $v0, 0x0012\n  lwc1 $f2, 0($v0)\n  lwc1 $f6, -32752($gp)\n"
                 "  lui $a0, 0x3FA0\n  mtc1 $a0, $f4\n  jr $ra\n  nop\n"
                 ".data\nspeed: .float 9.8\naspect: .float 1.3333334\nframe: .float 0.016666668\npal: .float 0.75\n" +
                     extra);
  zt::write_file(t.file("ps2.ld"),
                 "SECTIONS {\n  . = 0x100000;\n  .text : { *(.text*) }\n  . = 0x120000;\n  .data : { *(.data*) }\n"
                 "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) }\n}\n");
  zt::CmdResult c = zt::run({"clang", "--target=mipsel-unknown-none-elf", "-c", t.file("g.s"), "-o", t.file("g.o")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  c = zt::run({"ld.lld", "-m", "elf32ltsmip", "-e", "main", "-T", t.file("ps2.ld"), t.file("g.o"), "-o",
               t.file("SCUS_971.13")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
}

TEST(TuneTool, ScanAndFrameTiming) {
  zt::TempDir t;
  build(t);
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
  zt::CmdResult r = zt::run_tool({TU, "scan", t.file("SCUS_971.13"), "--value", "0.75", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val d = vove::loads(r.out);
  EXPECT_EQ(vove::S(d, "gp"), "0x00127FF0");
  EXPECT_EQ(vove::repr(vove::get(d, "hits")),
            "[{'kind': 'code', 'addr': '0x00100008', 'bits': '0x3F400000', 'value': '0.75', 'target': '0.75', "
            "'where': '.text', 'lui': '0x00100008', 'lo': None, 'lo_op': None, 'mtc1': '0x0010000C', 'freg': 12, "
            "'reg': 1}, {'kind': 'data', 'addr': '0x0012000C', 'bits': '0x3F400000', 'value': '0.75', 'target': "
            "'0.75', 'where': '.data', 'read_by': []}]");
}

TEST(TuneTool, EngineRules) {
  namespace ct = vevazizov::console_tune;
  using R = std::vector<std::pair<long long, long long>>;
  EXPECT_EQ(ct::pattern_ranges(1.0, 0), (R{{0x3F800000, 0x3F800000}}));
  EXPECT_EQ(ct::pattern_ranges(-1.0, 0), (R{{0xBF800000LL, 0xBF800000LL}}));
  EXPECT_EQ(ct::pattern_ranges(0.5, 1.0), (R{{0, 0x3FC00000}, {0x80000000LL, 0xBF000000LL}}));
  EXPECT_TRUE(ct::pattern_ranges(1e39, 1).empty());
  EXPECT_EQ(ct::describe(0x34218000, std::nullopt), "ori $at, $at, 0x8000");
  EXPECT_EQ(ct::describe(0xC7808010, std::nullopt), "lwc1 $f0, -32752($gp)");
  EXPECT_EQ(ct::describe(0x0C040000, 0x00100000), "jal 0x00100000");
  EXPECT_EQ(ct::describe(0x0C040000, std::nullopt), "jal");
  EXPECT_EQ(ct::describe(0x44C1F800, std::nullopt), "cop1");
  EXPECT_EQ(ct::describe(0x64010001, std::nullopt), "op19");
  EXPECT_EQ(ct::hex08u(-0x10), "-0000010");
  EXPECT_EQ(ct::pnach_line(1, 0x20123450, 0x3F800000), "patch=1,EE,20123450,word,3F800000");
  EXPECT_EQ(ct::ram_of(0xA0100000LL), 0x00100000);
  EXPECT_EQ(ct::ram_of(0x70000000LL), -1);
}

TEST(WidescreenTool, ScanWritesOneSectionPerTry) {
  zt::TempDir t;
  // A data section whose name holds "]" and a line break.
  build(t, ".section \"odd]\\nname\",\"aw\"\nodd: .float 0.875\n");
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
    if (vove::starts(line, "[")) EXPECT_EQ(line.find(']'), line.size() - 1) << line;
  for (const std::string& line : vove::split(pn, "\n"))
    EXPECT_TRUE(line.empty() || vove::starts(line, "[") || line.find('=') != std::string::npos) << line;
  zt::CmdResult r = zt::run_tool({WS, "scan", t.file("SCUS_971.13"), "--json"});
  ASSERT_EQ(r.exit_code, 0);
  vove::Val d = vove::loads(r.out);
  EXPECT_EQ(vove::S(d, "pcsx2_pnach").rfind("SCUS-97113_", 0), 0u);
  EXPECT_TRUE(vove::get(d, "out").is_none());
}

}  // namespace

namespace {

TEST(WidescreenTool, ValuesAndFieldOfView) {
  zt::TempDir t;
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
