// ruvozir-uzaved/triage through the real binary: a generated runtime log
// ranked into issues with owners and next steps, its reports, two runs
// compared, addresses named from a Ghidra map, and the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/triage.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Each case passes this name to the binary first, then a subcommand and its options, and checks
// stdout, stderr and the exit code. The code is 1 when a scan finds issues, a compare finds new
// ones or a lookup cannot name an address, and 2 for a refusal. The last test skips the binary and
// calls the function map directly.
const char* const TR = "ruvozir-uzaved/triage";

// One line of each kind the runtime writes, with repeats that must fold.
std::string runtime_log(const std::string& eol = "\n") {
  const char* lines[] = {
      "boot: loading",
      "Warning: Unimplemented PS2 stub called. name=scePadRead PC=0x100230, RA=0x100400",
      "Warning: Unimplemented PS2 stub called. name=scePadRead PC=0x100999, RA=0x100999",
      "Warning: Further calls to PS2 stub 'scePadRead' are suppressed after 20 warnings",
      "Warning: Unimplemented PS2 syscall called. PC=0x200000, RA=0x200010, Encoded=0x7c, v0=0x0, v1=0x0, Chosen=0x7c",
      "-> Unknown syscallId=0x7c hits=57",
      "[Syscall TODO] encoded=0x1 v1=0x0 v0=0x0 x pc=0x5 Error: No exact recompiled function for guest PC 0x9",
      "[guest-branch:missing-target] kind=jal op=jal source=0x1000 target=0x2000 pc=0x1000 ra=0x1008 codeRegion=no",
      "[guest-branch:missing-target] kind=jal op=jal source=0x1004 target=0x2000 pc=0x1004 ra=0x100c",
      "Error: No exact recompiled function for guest PC 0x2000 tableBase=0x0",
      "[IOP/RPC trace:unhandled] sid=0x80000001 rpc=0x5 pc=0x300 ra=0x304 loadedModules=[sio2man, padman]",
      "  ps2_stub fioOpen error: cannot open file 12 at 0x100",
      "  ps2_stub fioOpen error: cannot open file 7 at 0xff",
      "Error during program execution: Unimplemented PS2 stub called: sceMcInit",
      "[terminate] unhandled exception",
      "[terminate] std::runtime_error what=boom",
      "[MPEG] runtime built without FFmpeg",
      "Stub without owner: Warning: Unimplemented PS2 stub called. name=SomeStub PC=0x1, RA=0x2",
  };
  std::string out;
  // The last line gets its end too, so the log closes on a complete line and still counts as 18.
  for (const char* l : lines) out += std::string(l) + eol;
  return out;
}

// outer and inner start at the same address, so a lookup has to pick between nested ranges. outer
// has Size 0 but End 0x2000, which shows that End sets the range.
const char* const MAP = "Name,Start,End,Size\nmain_loop,0x100200,0x100500,0x300\nouter,0x1000,0x2000,0\n"
                        "inner,0x1000,0x1004,4\n";

TEST(TriageTool, ScanRanksFoldsAndNamesFunctions) {
  zt::TempDir t;
  zt::write_file(t.file("run.log"), runtime_log());
  zt::write_file(t.file("crlf.log"), runtime_log("\r\n"));
  zt::write_file(t.file("f.csv"), MAP);
  // The log and map names are relative, so the tool has to run inside the temporary folder.
  zt::CmdResult r = zt::run_tool({TR, "scan", "run.log", "--map", "f.csv", "--json"}, {"", t.path});
  ASSERT_EQ(r.exit_code, 1) << r.err;
  vove::Val doc = vove::loads(r.out);
  std::vector<std::string> keys;
  for (const vove::Val& i : vove::iter(vove::get(doc, "issues"))) keys.push_back(vove::S(i, "key"));
  EXPECT_EQ(vove::join(keys, " "),
            "stub:sceMcInit fatal:terminate missing:0x2000 stub:scePadRead stub:SomeStub syscall:0x7c "
            "iop:0x80000001:0x5 io:fioOpen:cannot open file N at N build:ffmpeg");
  auto issue = [&](size_t i) { return vove::get(doc, "issues").l->at(i); };
  EXPECT_EQ(vove::get(doc, "lines").i, 18);
  EXPECT_EQ(vove::S(issue(0), "owner"), "/console-saves");
  EXPECT_TRUE(vove::B(issue(0), "fatal"));
  // The two [terminate] lines are one crash: the second supplies the exception text and does not
  // raise the count.
  EXPECT_EQ(vove::get(issue(1), "count").i, 1);
  EXPECT_EQ(vove::repr(vove::get(issue(1), "details")), "{'exception': 'std::runtime_error what=boom'}");
  // Three lines name target 0x2000, but the count is 2: the two branch reports count and the later
  // "No exact recompiled function" error does not.
  EXPECT_EQ(vove::get(issue(2), "count").i, 2);
  EXPECT_EQ(vove::S(issue(2), "ra"), "0x0000100c");
  // 0x100c lies past inner, which ends at 0x1004, so outer gets the name: 0x100c - 0x1000 = 0xc.
  EXPECT_EQ(vove::S(issue(2), "caller"), "outer+0xc");
  // Details merge across repeats. source comes from the second branch line, while code_region
  // survives from the first because the second has none.
  EXPECT_EQ(vove::repr(vove::get(issue(2), "details")),
            "{'code_region': 'no', 'branch': 'jal', 'source': '0x00001004'}");
  // Just two warnings are in the log, but the suppression line says 20 were printed before the
  // cut, so the count is 21.
  EXPECT_EQ(vove::get(issue(3), "count").i, 21);
  // Here the first sighting wins: the second warning's 0x100999 does not replace it.
  EXPECT_EQ(vove::S(issue(3), "pc"), "0x00100230");
  EXPECT_EQ(vove::S(issue(3), "function"), "main_loop+0x30");
  EXPECT_EQ(vove::repr(vove::get(issue(3), "details")),
            "{'likely_file': 'ps2xRuntime/src/lib/Kernel/Stubs/Pad.cpp', 'suppressed': True}");
  // A stub with no known source file keeps a placeholder in its next step. Its warning also starts
  // in the middle of the line and is still found.
  EXPECT_NE(vove::S(issue(4), "next").find("<the matching file>.cpp"), std::string::npos);
  // The count is taken from hits=57 and not added to the warning before it, which would give 58.
  EXPECT_EQ(vove::get(issue(5), "count").i, 57);
  EXPECT_EQ(vove::get(issue(7), "count").i, 2);

  // CR LF line ends give the same issues and line numbers.
  zt::CmdResult c = zt::run_tool({TR, "scan", "crlf.log", "--map", "f.csv", "--json"}, {"", t.path});
  // The JSON quotes the log's name, so that is mapped back first; the rest must match byte for
  // byte.
  EXPECT_EQ(vove::replace_all(c.out, "crlf.log", "run.log"), r.out);

  zt::run_cli_cases(
      {
          {"top two, text", {TR, "scan", "run.log", "--top", "2"}, "", {},
           exact("triage: 1 log(s), 18 lines, 2 distinct issue(s)\n\n"
                 " 1. unimplemented stub sceMcInit [FATAL]  x1  -> /console-saves\n"
                 "    where: -\n"
                 "    first: run.log line 14: Error during program execution: Unimplemented PS2 stub called: sceMcInit\n"
                 "    next:  implement sceMcInit in the runtime or bind it by address\n\n"
                 " 2. unhandled C++ exception ([terminate]) [FATAL]  x1  -> /console-backend\n"
                 "    where: -\n"
                 "    first: run.log line 15: [terminate] unhandled exception\n"
                 "    next:  read the exception text and the lines before it: the cause comes first\n"),
           exact(""), 1},
          {"markdown, all but the last eight", {TR, "scan", "run.log", "--markdown", "--top", "-8"}, "", {},
           exact("| # | issue | where | count | first seen | owner | next step |\n"
                 "| --- | --- | --- | --- | --- | --- | --- |\n"
                 "| 1 | unimplemented stub sceMcInit (fatal) | - | 1 | run.log:14 | /console-saves | implement sceMcInit "
                 "in the runtime or bind it by address |\n"),
           exact(""), 1},
          {"nothing flagged", {TR, "scan", "quiet.log"}, "", {{"quiet.log", "hello\n"}},
           exact("triage: 1 log(s), 1 lines, 0 distinct issue(s)\n  nothing the runtime flagged. If the game still "
                 "misbehaves, compare against PCSX2 (abdiff.py).\n")},
          {"folder", {TR, "scan", "sub"}, "", {{"sub/x", ""}}, exact(""),
           exact("error: sub is a folder, not a log file\n"), 2},
          {"missing", {TR, "scan", "run.log", "none.log"}, "", {}, exact(""), exact("error: no such file: none.log\n"), 2},
          {"json and markdown", {TR, "scan", "run.log", "--json", "--markdown"}, "", {}, exact(""),
           contains("not allowed with argument"), 2},
          {"no subcommand", {TR}, "", {}, contains("usage: triage [-h] command ...\n"), exact(""), 2},
          {"bad map header", {TR, "scan", "run.log", "--map", "bad.csv"}, "", {{"bad.csv", "Function,Start,End\n"}},
           exact(""),
           exact("error: bad.csv is not a Ghidra function map (expected the header Name,Start,End,Size)\n"), 2},
          {"bad map row", {TR, "lookup", "--map", "row.csv", "0x1"}, "", {{"row.csv", "Name,Start,End\n,,,\nf,zz,1\n"}},
           exact(""), exact("error: row.csv line 3: Start and End must be hex like 0x00100230\n"), 2},
      },
      t.path);
}

TEST(TriageTool, CompareAndLookup) {
  zt::TempDir t;
  zt::write_file(t.file("f.csv"), MAP);
  const std::string before =
      "Warning: Unimplemented PS2 stub called. name=scePadRead PC=0x100230, RA=0x100400\n"
      "Warning: Unimplemented PS2 stub called. name=scePadRead PC=0x100230, RA=0x100400\n"
      "[MPEG] runtime built without FFmpeg\n";
  const std::string after =
      "Warning: Unimplemented PS2 stub called. name=scePadRead PC=0x100230, RA=0x100400\n"
      "Error: No exact recompiled function for guest PC 0x1002 codeRegion=yes\n";
  // The cases share one folder and run in order: the markdown case reads the new.log written by
  // the case before it. Comparing that log with itself leaves two issues standing but none new, so
  // it exits 0. In lookup, 0x1000 fits both nested ranges and gets inner, while 0x1004 gets outer
  // because End is exclusive. One unnamed address, 0x5, is enough for exit code 1.
  zt::run_cli_cases(
      {
          {"compare", {TR, "compare", "old.log", "new.log", "--map", "f.csv"}, "",
           {{"old.log", before}, {"new.log", after}},
           exact("compare: old.log -> new.log\n  fixed 1, still there 1, new 1\n"
                 "  FIXED  runtime built without FFmpeg: FMV shows stub frames\n"
                 "  STILL  unimplemented stub scePadRead  (x2 -> x1)\n"
                 "  NEW    no recompiled function at 0x00001002  -> /rizadad-udizivu  [pc 0x00001002 (inner+0x2)]\n"
                 "  New issues appeared: the change may have broken something, or the game got further and met the "
                 "next blocker. Read the first NEW line.\n"),
           exact(""), 1},
          {"compare markdown", {TR, "compare", "new.log", "new.log", "--markdown"}, "", {},
           contains("### new (0)\n\n\n### still (2)\n\n| # | issue |"), exact(""), 0},
          {"lookup", {TR, "lookup", "--map", "f.csv", "0x100230", "100230", "0X00001000", "0x1004", "0x5"}, "", {},
           exact("0x00100230  main_loop+0x30\n0x00100230  main_loop+0x30\n0x00001000  inner\n0x00001004  outer+0x4\n"
                 "0x00000005  (not in the map)\n"),
           exact(""), 1},
          {"lookup json", {TR, "lookup", "--json", "--map", "f.csv", "0x100200"}, "", {},
           exact("[\n  {\n    \"addr\": \"0x00100200\",\n    \"function\": \"main_loop\"\n  }\n]\n")},
          {"bad address", {TR, "lookup", "--map", "f.csv", "0x1", "main"}, "", {}, exact(""),
           exact("error: 'main' is not a hex address\n"), 2},
      },
      t.path);
}

// The search walks back at most 256 entries from the address.
TEST(TriageTool, MapLookupWalksBackAtMost256Entries) {
  namespace ct = vevazizov::console_triage;
  // big covers the address but starts before the small entries. With 255 of them it is the 256th
  // entry walking back and is found; with 256 it is the 257th and is out of reach.
  for (int small : {255, 256}) {
    zt::TempDir t;
    std::string csv = "Name,Start,End,Size\nbig,0x10000,0x90000,0\n";
    // Each small entry is 4 bytes long and 16 apart, s0 at 0x10010 and s255 at 0x11000, so none
    // contains 0x80000 and the walk must pass them.
    for (int i = 0; i < small; ++i) csv += "s" + std::to_string(i) + "," + std::to_string(0x10000 + 16 * (i + 1)) +
                                           "," + std::to_string(0x10000 + 16 * (i + 1) + 4) + ",4\n";
    // Written in hex without 0x: int16 reads them as hex, so convert.
    std::string hex_csv;
    for (const std::string& line : vove::split(csv, "\n")) {
      auto cells = vove::split(line, ",");
      // The header and the big row fail this test and are copied unchanged, since big is already
      // in hex.
      if (cells.size() == 4 && cells[0].rfind("s", 0) == 0) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s,0x%lx,0x%lx,4", cells[0].c_str(), std::stoul(cells[1]), std::stoul(cells[2]));
        hex_csv += std::string(buf) + "\n";
      } else if (!line.empty()) {
        // The split leaves an empty piece after the last line break, which is dropped here.
        hex_csv += line + "\n";
      }
    }
    zt::write_file(t.file("m.csv"), hex_csv);
    ct::FunctionMap m = ct::FunctionMap::load(t.file("m.csv"));
    vove::Val d = m.describe(0x80000);
    // The offset is 0x80000 - 0x10000. Past the limit the result is none, not a wrong name.
    if (small == 255) EXPECT_EQ(vove::pystr(d), "big+0x70000");
    else EXPECT_TRUE(d.is_none());
  }
}

}  // namespace
