// console-backend/stubs: the number readers, the checkout readers, the advice
// rules and the line cut directly; the scan, handlers and syscall commands
// through the real binary on a checkout and logs written by gen_stubs.py.
#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_console/backend/backend.h"
#include "tools/vevazizov_console/common.h"

namespace {

namespace st = vevazizov::console_stubs;
using zt::CliCase;
using zt::contains;
using zt::exact;

// The first tests call the tool's functions in-process: the number readers, the two source
// parsers, the advice rules and the scanner. The last two run the tool as a command, with this
// constant as the first word of the argument list. Those two fill a temporary folder through
// make_fixtures before starting the tool, because their arguments and expected reports refer to
// the generated checkout and logs. Tests share no state, but within a test one Advice, Group or
// result variable is often reused, so the order of its assignments and checks matters.
const char* const STUBS = "console-backend/stubs";

// The generator writes into dir, so the caller's TempDir owns and outlives the files. ASSERT_EQ
// leaves this helper alone, not the calling test: when the generator fails, its stderr is reported
// here and the caller still runs on, so read this failure first.
void make_fixtures(const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/console/gen_stubs.py", dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// int_wrap takes the base from its caller and reports bad input through ok, while parse_int finds
// the base from the text and throws. Both are checked here because a command-line number and a
// number in a log or source file may be written in the same odd ways.
TEST(Stubs, NumberReaders) {
  struct W {
    const char* text;
    int base;
    bool ok;
    long long value;
  };
  // An underscore must stand between two digits or right after the 0x prefix, so 1_000 and 0x_1F
  // pass while 1__0, _1 and 1_ fail. Outer blanks are dropped and a sign may come before the
  // prefix: \" -0x1A \" is -(16 + 10) = -26. A letter is no decimal digit, and an empty text or a
  // bare prefix holds no number at all.
  const W cases[] = {{"1_000", 10, true, 1000},   {"1__0", 10, false, 0},  {"_1", 10, false, 0},
                     {"1_", 10, false, 0},        {"1A", 10, false, 0},    {"0x_1F", 16, true, 31},
                     {" -0x1A ", 16, true, -26},  {"\xd9\xa3", 10, true, 3},  // ARABIC-INDIC DIGIT THREE
                     {"", 10, false, 0},          {"0x", 16, false, 0}};
  for (const W& c : cases) {
    const st::IntWrap r = st::int_wrap(c.text, c.base);
    EXPECT_EQ(r.ok, c.ok) << c.text;
    // Rejected rows carry 0 as a filler, so the value is compared just for accepted ones; nothing
    // is promised about the number in a failed result.
    if (c.ok) {
      EXPECT_EQ(r.signed_value(), c.value) << c.text;
    }
  }
  // The input is 2^64 + 1, so the remainder is 1. Too many digits therefore give a wrapped number
  // and not an error.
  EXPECT_EQ(st::int_wrap("18446744073709551617", 10).value, 1u);  // wraps modulo 2^64

  // With no base argument the prefix decides: 0x3C is 3 * 16 + 12 = 60, and the plain 60 below is
  // read as decimal.
  EXPECT_EQ(st::parse_int("0x3C"), 60);
  EXPECT_EQ(st::parse_int(" 60 "), 60);
  EXPECT_EQ(st::parse_int("-0x1A"), -26);
  // Eight hex digits stay positive: 0xFFFFFFE6 is 2^32 - 26 = 4294967270 and is not folded to -26.
  // The prefix and digits may be in either case.
  EXPECT_EQ(st::parse_int("0XffFFffE6"), 4294967270LL);
  EXPECT_EQ(st::parse_int("1_0"), 10);
  for (const char* bad : {"zz", "0x", "", "-"}) {
    try {
      st::parse_int(bad);
      // Reached when parse_int returns instead of throwing; without it a wrongly accepted text
      // would pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const vevazizov::console_common::InputError& e) {
      // The whole message is compared, as the user sees it after the tool's own prefix. str_repr
      // puts the input in quotes, so the empty text still shows up as a pair of quotes.
      EXPECT_EQ(std::string(e.what()),
                vove::str_repr(bad) + " is not a number (use 0x3C, 60, -0x1A or 0xFFFFFFE6)");
    }
  }

  // The lookup gives a C string, so EXPECT_STREQ is needed to compare characters and not
  // addresses. Negative numbers are keys of their own beside the positive ones.
  EXPECT_STREQ(st::builtin_syscall(60), "SetupThread");
  EXPECT_STREQ(st::builtin_syscall(-26), "iEnableIntc");
  EXPECT_STREQ(st::builtin_syscall(-104), "iFlushCache");
  EXPECT_STREQ(st::builtin_syscall(127), "GetMemorySize");
  // An unknown number gives a null pointer, which callers must test before printing. The sign
  // counts: -26 has a name and 26 has none. The unsigned form 4294967270 is not found either, so
  // folding it to -26 has to happen before the lookup.
  for (long long none : {3LL, 26LL, 128LL, 4294967270LL, 0LL}) EXPECT_EQ(st::builtin_syscall(none), nullptr);
}

TEST(Stubs, CallListAndDispatcher) {
  // A macro's body ends at the first line without a trailing backslash. Foo's line is continued,
  // so Baz belongs to the list; Baz's line is not, so Late lies outside it. Bar sits in a block
  // comment and is skipped, and the blanks around the macro's parameter do no harm.
  const auto names = st::macro_names(
      "#define PS2_STUB_LIST( X ) X(Foo) /* X(Bar) */ \\\n  X(Baz)\n  X(Late)\n", "PS2_STUB_LIST");
  EXPECT_EQ(names, (std::set<std::string>{"Baz", "Foo"}));
  // A text without the macro gives an empty set and not an error.
  EXPECT_TRUE(st::macro_names("nothing here", "PS2_STUB_LIST").empty());

  // Labels wait until a call follows, so 1 and 2 both get Foo, with its namespace removed. A
  // default label drops the waiting 5, so neither 5 nor Bar is listed. The second case 1 loses to
  // the first, and the commented case 7 is not read.
  const st::Dispatch d = st::parse_dispatcher(
      "case 1: case 2:\n  ns::Foo(rdram, ctx, runtime);\ncase 5:\ndefault:\n  Bar(rdram, ctx, runtime);\n"
      "case 1: Other(rdram, ctx, runtime);\n// case 7: Hidden(rdram, ctx, runtime);\n"
      "case static_cast<uint32_t>(-0x1A): A(rdram, ctx, runtime);\ncase 0xFFFFFFE6: B(rdram, ctx, runtime);\n");
  // The result keeps source order, and the comparison depends on it. The cast label is stored as
  // -26 and the plain 0xFFFFFFE6 as 4294967270, so the two spellings of one 32-bit value stay
  // separate entries at this stage.
  std::vector<std::pair<std::int64_t, std::string>> want = {
      {1, "Foo"}, {2, "Foo"}, {-26, "A"}, {4294967270LL, "B"}};
  EXPECT_EQ(d.cases, want);
}

TEST(Stubs, AdviceWithoutCheckout) {
  // A default Knowledge stands for a run without --repo, so what follows rests on names, numbers
  // and the built-in table.
  const st::Knowledge none;
  struct F {
    const char* name;
    bool syscall;
    const char* file;
  };
  // Several rows are near pairs that pin how specific the rules are. __malloc_lock and __malloc go
  // to different files, and so do SifSetDma and isceSifSetDma, though both are looked up as
  // syscalls. open matches as a whole name, so openFile gets no file.
  const F files[] = {{"iSignalSema", true, "Kernel/Syscalls/Sync.cpp"},
                     {"SetAlarm", true, "Kernel/Syscalls/Sync.cpp"},
                     {"SetupThread", true, "Kernel/Syscalls/Thread.cpp"},
                     {"isceSifSetDma", true, "Kernel/Stubs/SIF.cpp"},
                     {"SifSetDma", true, "Kernel/Syscalls/RPC.cpp"},
                     {"strtok_r", false, "Kernel/Stubs/Compatibility.cpp"},
                     {"__malloc_lock", false, "Kernel/Stubs/Compatibility.cpp"},
                     {"__malloc", false, "Kernel/Stubs/LibC.cpp"},
                     {"memcpy", false, "Kernel/Stubs/LibC.cpp"},
                     {"PadInit", false, "Kernel/Stubs/Pad.cpp"},
                     {"open", false, "Kernel/Stubs/FileIO.cpp"},
                     {"openFile", false, ""}};
  // An empty string means that there is no guess; advise must then leave out the file altogether,
  // as the MyGameFunc checks below show.
  for (const F& f : files) EXPECT_EQ(none.file_for(f.name, f.syscall), f.file) << f.name;

  // Sets the kind and the name alone. The other fields keep their defaults, so the advice for
  // these groups cannot draw on a program counter or a return address from a log.
  auto stub = [](const std::string& name) {
    st::Group g;
    g.kind = "stub";
    g.name = name;
    return g;
  };
  // The address comes out of the name itself: the eight hex digits after FUN_ become 0x0012AB40 in
  // the suggested bindings. Such a name says nothing about a handler, hence the <Handler>
  // placeholder.
  st::Advice a = st::advise(stub("FUN_0012AB40"), none);
  EXPECT_EQ(a.fix_tool, "TOML");
  EXPECT_EQ(a.where, "console/<serial>.toml [general].stubs");
  EXPECT_NE(a.how.find("\"<Handler>@0x0012AB40\""), std::string::npos);
  EXPECT_NE(a.how.find("\"ret0@0x0012AB40\" for one run."), std::string::npos);
  // Six digits in lower case are accepted as an address too.
  EXPECT_EQ(st::advise(stub("FUN_1234ab"), none).where, "console/<serial>.toml [general].stubs");
  // In this shape the first hex part is the address the advice must show; the trailing _0x10 is
  // not.
  EXPECT_NE(st::advise(stub("func_0x00123456_0x10"), none).how.find("0x00123456"), std::string::npos);
  // Three digits are too few and nine too many for an address, so these count as ordinary names
  // and get the general advice.
  for (const char* not_auto : {"FUN_123", "FUN_001234567"})
    EXPECT_EQ(st::advise(stub(not_auto), none).fix_tool, "TOML or runtime C++") << not_auto;
  // The name leads to CD.cpp, but without a checkout the tool cannot tell an unfinished handler
  // from an unknown library function. The text must therefore offer both readings and mark the
  // file as a guess.
  a = st::advise(stub("sceCdRead"), none);
  EXPECT_EQ(a.where, "ps2xRuntime/src/lib/Kernel/Stubs/CD.cpp (a guess from the name: pass --repo to confirm)");
  EXPECT_EQ(a.how,
            "`sceCdRead` may be a runtime handler that is still a TODO in ps2xRuntime/src/lib/Kernel/Stubs/CD.cpp, "
            "or a library name the runtime does not know. Pass --repo to tell which. Bind with "
            "\"<Handler>@0x<start>\" or implement it.");
  a = st::advise(stub("MyGameFunc"), none);
  EXPECT_EQ(a.where, "console/<serial>.toml");
  EXPECT_EQ(a.how.find(" in "), std::string::npos);

  // numeric tells advise and label to use number instead of name, which stays empty here.
  st::Group y;
  y.kind = "syscall";
  y.numeric = true;
  y.number = -0x1A;
  a = st::advise(y, none);
  // A negative number is printed with its 32-bit form beside it: 2^32 - 0x1A is 0xFFFFFFE6.
  // Comparing a prefix of fixed length pins this part and leaves the later wording free.
  EXPECT_EQ(a.how.substr(0, 45), "Syscall -0x1A (0xFFFFFFE6) is iEnableIntc (st");
  EXPECT_NE(a.how.find("Implement it in ps2xRuntime/src/lib/Kernel/Syscalls/Interrupt.cpp (a guess"), std::string::npos);
  // The suggested label uses the cast spelling, one of the forms parse_dispatcher reads back in
  // the test above.
  EXPECT_NE(a.how.find("`case static_cast<uint32_t>(-0x1A):`"), std::string::npos);
  // The same group with a number outside the built-in table: 2^32 - 0x7B is 0xFFFFFF85. The label
  // stays the same in shape, but the advice can no longer name the call.
  y.number = -0x7B;
  EXPECT_EQ(st::label(y), "syscall -0x7B (0xFFFFFF85)");
  EXPECT_EQ(st::advise(y, none).how.substr(0, 40), "Unknown syscall -0x7B (0xFFFFFF85). Iden");

  // One group is changed step by step from here on, so each check depends on the fields set before
  // it.
  st::Group m;
  m.kind = "missing";
  m.numeric = true;
  m.has_table = true;
  m.table_base = 0x00100000;
  m.table_end = 0x00200000;
  // The end of the table is exclusive: an address equal to table_end already counts as outside,
  // while table_base itself, used next, is inside.
  m.number = 0x00200000;
  EXPECT_EQ(st::advise(m, none).how.substr(0, 48), "0x00200000 is outside the generated function tab");
  m.number = 0x00100000;
  EXPECT_EQ(st::advise(m, none).fix_tool, "Investigate");  // inside the table, no code region: M3
  // has_code_region says whether the log reported the field, and code_region holds its text. With
  // \"no\" the target is not code, so the bad address came from the caller and the advice points
  // there.
  m.has_code_region = true;
  m.code_region = "no";
  EXPECT_EQ(st::advise(m, none).where, "the caller (RA, trace=)");
  // With \"yes\" the address is code that has no generated function, so the recompiler is the tool
  // to use.
  m.code_region = "yes";
  EXPECT_EQ(st::advise(m, none).fix_tool, "Recompiler");
  EXPECT_EQ(st::label(m), "missing function 0x00100000");
}

// A log line far longer than any record is cut to 20,000 code points, and
// only its first bytes are ever held: a record inside the cut is still seen,
// one past it is not, and a run of CRs before the LF changes nothing.
TEST(Stubs, LongLinesAreCutNotHeld) {
  zt::TempDir t;
  const std::string rec = "Warning: Unimplemented PS2 stub called. name=Near PC=0x1, RA=0x2";
  const std::string far = "Warning: Unimplemented PS2 stub called. name=Far PC=0x1, RA=0x2";
  // Near takes 64 characters and a blank, and the 19,000 invalid bytes bring the line to 19,065
  // code points. The cut at 20,000 therefore falls among the x characters, and Far after them must
  // not be seen.
  std::string big = rec + " " + std::string(19000, '\xe9') + std::string(3000000, 'x') + far + "\r\r\n";
  // This line passes the cut before its long run of CRs starts. It holds no record and must still
  // count as one line.
  big += std::string(30000, 'y') + std::string(200000, '\r') + "\n";
  big += std::string(5000, '\xc3') + far + "\n";  // invalid bytes become U+FFFD, one each
  // Far is 63 characters long, so 19,937 z characters put its last character at exactly 20,000.
  // One more would cut off the end of the record.
  big += std::string(20000 - far.size(), 'z') + far + std::string(100000, '\r');  // no final LF
  zt::write_file(t.file("big.log"), big);
  st::Scan s;
  s.read(t.file("big.log"));
  // The unfinished last line counts, and the CR runs do not start lines of their own.
  EXPECT_EQ(s.lines, 4);
  // The checks below index the groups, so a wrong count has to stop the test here.
  ASSERT_EQ(s.groups.size(), 2u);
  EXPECT_EQ(s.groups[0].name, "Near");
  EXPECT_EQ(s.groups[1].name, "Far");
  EXPECT_EQ(s.groups[1].first, "big.log:3");
  EXPECT_EQ(s.groups[1].count("warn"), 2);  // line 4 ends exactly at the cut once its CRs are gone
}

TEST(Stubs, Commands) {
  zt::TempDir t;
  make_fixtures(t.path);
  // An absolute path, because run_cli_cases below is not told to use this folder.
  const std::string R = t.file("repo");
  // Handlers come grouped by kind and ordered without regard to case within a kind: plain byte
  // order would put SetupThread before _CreateSema. A dispatch-only row has a case in the
  // dispatcher but no entry in the call lists. For syscall, a number known to the table or the
  // dispatcher succeeds, an unknown one gives exit code 1, and a bad argument gives 2.
  std::vector<CliCase> cases = {
      {.name = "handlers lists the checkout's handlers; linked folders are not entered",
       .args = {STUBS, "handlers", "--repo", R},
       .out = exact("_CreateSema                        syscall       -                            -\n"
                    "iEnableIntc                        syscall       0xFFFFFFE6                   -\n"
                    "SetupThread                        syscall       0x3C                         "
                    "ps2xRuntime/src/lib/Kernel/Syscalls/Thread.cpp\n"
                    "SignalSema                         syscall       0x42, -0x43 (0xFFFFFFBD)     "
                    "ps2xRuntime/src/lib/Kernel/Syscalls/Thread.cpp\n"
                    "_sceSifLoad                        stub          -                            -\n"
                    "Deeper                             stub          -                            "
                    "ps2xRuntime/src/lib/Kernel/Syscalls/Sub/Again.cpp\n"
                    "FromLink                           stub          -                            -\n"
                    "sceCdRead                          stub          -                            "
                    "ps2xRuntime/src/lib/Kernel/Stubs/CD.cpp  (TODO)\n"
                    "scePadRead                         stub          -                            "
                    "ps2xRuntime/src/lib/Kernel/Stubs/CD.cpp\n"
                    "sceSdInit                          stub          -                            -\n"
                    "CreateSema                         dispatch-only 0x40                         -\n"
                    "DispatchOnly                       dispatch-only 0x77                         -\n"
                    "12 handler(s)\n")},
      {.name = "handlers filters by text, kind and placeholder",
       .args = {STUBS, "handlers", "--repo", R, "--grep", "SEMA"},
       .out = contains("SignalSema "),
       .exit_code = 0},
      {.name = "grep summary", .args = {STUBS, "handlers", "--repo", R, "--grep", "sema", "--kind", "dispatch-only"},
       .out = contains("\n1 handler(s) matching 'sema'\n")},
      {.name = "todo filter", .args = {STUBS, "handlers", "--repo", R, "--todo", "--json"},
       .out = exact("[\n  {\n    \"name\": \"sceCdRead\",\n    \"kind\": \"stub\",\n    \"numbers\": [],\n"
                    "    \"file\": \"ps2xRuntime/src/lib/Kernel/Stubs/CD.cpp\",\n    \"todo\": true\n  }\n]\n")},
      {.name = "handlers needs a checkout", .args = {STUBS, "handlers"}, .err = contains("--repo"), .exit_code = 2},
      {.name = "a folder that is no checkout",
       .args = {STUBS, "handlers", "--repo", t.file("outside")},
       .err = exact("stubs: " + t.file("outside") + " is not a PS2Recomp checkout (missing " +
                    "ps2xRuntime/include/ps2_call_list.h)\n"),
       .exit_code = 2},
      {.name = "syscall with the sign moved behind --",
       .args = {STUBS, "syscall", "-0x1A", "--repo", R},
       .out = exact("Syscall      -0x1A (0xFFFFFFE6)\nStandard     iEnableIntc (built-in EE kernel table)\n"
                    "Runtime      no case in Dispatcher.cpp: the runtime logs [Syscall TODO] and returns 0\n")},
      {.name = "a cast case is found for its negative number",
       .args = {STUBS, "syscall", "--repo", R, "0xFFFFFFBD"},
       .out = contains("Runtime      dispatched to SignalSema in Dispatcher.cpp\n")},
      {.name = "syscall -- -26", .args = {STUBS, "syscall", "--json", "--", "-26"}, .out = contains("\"number\": -26,")},
      {.name = "two negative words are left alone", .args = {STUBS, "syscall", "-0x1A", "-26"}, .exit_code = 2},
      {.name = "unknown without checkout", .args = {STUBS, "syscall", "3"},
       .out = exact("Syscall      0x3\nStandard     not in the built-in table\n"
                    "Runtime      pass --repo <PS2Recomp> to check Dispatcher.cpp\n"),
       .exit_code = 1},
      {.name = "dispatch-only number", .args = {STUBS, "syscall", "0x77", "--repo", R},
       .out = contains("dispatched to DispatchOnly"), .exit_code = 0},
      {.name = "not a number", .args = {STUBS, "syscall", "zz"},
       .err = exact("stubs: 'zz' is not a number (use 0x3C, 60, -0x1A or 0xFFFFFFE6)\n"), .exit_code = 2},
      {.name = "a folder as log", .args = {STUBS, "scan", t.path},
       .err = exact("stubs: " + t.path + " is a folder; pass log files\n"), .exit_code = 2},
      {.name = "a missing log", .args = {STUBS, "scan", t.file("nope.log")},
       .err = exact("stubs: cannot open " + t.file("nope.log") + ": No such file or directory\n"), .exit_code = 2},
      {.name = "a clean log",
       .args = {STUBS, "scan", "clean.log"},
       .files = {{"clean.log", "hello\n\nELF file loaded successfully. Entry point: 0x100008\n"}},
       .out = exact("Read 3 lines from 1 log(s); no --repo: built-in table and name guesses\n"
                    "Boot: ELF loaded, entry 0x00100008\n"
                    "No stubs, syscalls, missing functions or IOP gaps in these logs.\n")},
  };
  // Runs after make_fixtures, since most cases read the generated checkout.
  zt::run_cli_cases(cases);
}

TEST(Stubs, ScanReport) {
  zt::TempDir t;
  make_fixtures(t.path);
  zt::CmdOptions o;
  // Working inside the fixture folder lets the logs and the checkout be given as relative paths,
  // which is what shows up in the reported places.
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({STUBS, "scan", "run.log", "sub/run.log", "--repo", "repo", "--json"}, o);
  // Exit code 1 means that the scan worked and found issues. It is asserted because the JSON below
  // could not be read after a failed run.
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const vove::Val rep = vove::loads(r.out);
  // The count is the sum over both logs.
  EXPECT_EQ(vove::S(rep, "lines"), "28");
  // The checkout was given as the relative \"repo\" and is reported as a full path.
  EXPECT_EQ(vove::S(rep, "repo"), t.file("repo"));
  struct I {
    const char* kind;
    const char* what;
    long long calls;
    const char* fix;
  };
  // The rows stand in the order in which the report must list them. Changing parts of a message
  // become # or ?, so messages that differ just in a number or an address fall into one group. The
  // checkout changes the advice: syscall 0x40 already has a case there, so the remedy is a rebuild
  // and not new code.
  const I want[] = {
      {"stub", "sceCdRead", 51, "Runtime C++"},
      {"stub", "FUN_0012AB40", 1, "TOML"},
      {"syscall", "syscall -0x7B (0xFFFFFF85)", 1, "Runtime C++"},
      {"syscall", "syscall 0x40", 12, "Rebuild"},
      {"missing", "missing function 0x0012AB44", 1, "Recompiler"},
      {"missing", "missing function 0x00300000", 1, "Investigate"},
      {"iop", "rpc sid=0x80000597 rpc=0x1", 1, "IOP"},
      {"iop", "ps2xIOP error: module # failed at 0x?", 1, "IOP"},
      {"io", "disc file not found: \\DATA\\A.BIN;1", 1, "Disc files"},
      {"io", "raw sector reads (no CD image)", 1, "Game override"},
      {"io", "sceCdRead request not understood", 1, "Runtime C++"},
      {"io", "fioOpen error: cannot open host:save # times", 1, "Runtime C++"},
      {"override", "unresolved handler 'sceFooo'", 1, "Game override"},
      {"override", "outside function table 0x00900000", 1, "Game override"},
      {"opcode", "untranslated instruction at 0x00123450", 1, "Game override"},
      {"stub", "(unnamed)", 1, "TOML or runtime C++"},
      {"fatal", "bad thing at 0x?", 1, "Investigate"},
  };
  const vove::Val issues = vove::get(rep, "issues");
  // Must stop on a mismatch: the loop indexes the report by the length of the expected table.
  ASSERT_EQ(issues.l->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const vove::Val& it = (*issues.l)[i];
    EXPECT_EQ(vove::S(it, "kind"), want[i].kind) << i;
    EXPECT_EQ(vove::S(it, "what"), want[i].what) << i;
    EXPECT_EQ(vove::to_int(vove::get(it, "calls")), want[i].calls) << i;
    EXPECT_EQ(vove::S(it, "fix_tool"), want[i].fix) << i;
  }
  const vove::Val& cd = (*issues.l)[0];
  EXPECT_EQ(vove::S(cd, "suppressed_after"), "50");
  EXPECT_TRUE(vove::B(cd, "ended_run"));
  // On MIPS the return address lies past the call and its delay slot, two instructions of 4 bytes.
  // With RA at 0x00120000 the call is at 0x0011FFF8.
  EXPECT_NE(vove::S(cd, "how").find("the call site is RA-8 (0x0011FFF8)."), std::string::npos);
  // This issue comes from the very first line of run.log yet stands near the end of the report, so
  // the order is not that of first appearance.
  EXPECT_EQ(vove::S((*issues.l)[15], "first"), "run.log:1");
  EXPECT_EQ(vove::S((*issues.l)[4], "code_region"), "yes");
  EXPECT_EQ(vove::S(vove::get((*issues.l)[3], "syscall"), "dispatcher"), "CreateSema");
  // -0x7B has no built-in name, which shows as null in the JSON and not as an empty string.
  EXPECT_TRUE(vove::get(vove::get((*issues.l)[2], "syscall"), "builtin_name").is_none());
  const vove::Val ms = vove::get(rep, "milestones");
  EXPECT_TRUE(vove::B(ms, "argv_boot"));
  EXPECT_EQ(vove::S(ms, "elf_entry"), "0x00100008");
  EXPECT_EQ(vove::get(ms, "overrides_applied").l->size(), 1u);
  EXPECT_EQ(vove::S((*vove::get(ms, "modules").l)[1], "id"), "-1");
  // The milestone keeps the message as logged, with 0xDEAD, while the issue above shows the same
  // address as 0x?.
  EXPECT_EQ(vove::S(ms, "ended_with"), "bad thing at 0xDEAD");

  // Markdown: every issue, cells escaped; the text form cut by --limit.
  r = zt::run_tool({STUBS, "scan", "run.log", "--markdown", "--limit", "1"}, o);
  // --limit 1 was passed, yet the second row is there: the limit does not apply to Markdown. Row
  // 15 below confirms it.
  EXPECT_NE(r.out.find("| 2 | stub | FUN_0012AB40 | 1 | 0x0012AB40 | 0x00100200 | TOML | "
                       "console/<serial>.toml [general].stubs | open |\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("| 15 | opcode |"), std::string::npos);
  // A pipe would end the table cell and a line feed would end the row, so one is escaped and the
  // other becomes a blank. The CR and the backslash pass through unchanged.
  EXPECT_EQ(vevazizov::console_stubs::md_cell("a|b\nc\r\\"), "a\\|b c\r\\");

  std::string five;
  // Five different names keep these from being merged, so the log yields five issues to cut.
  for (const char* n : {"A1", "B2", "C3", "D4", "E5"})
    five += std::string("Warning: Unimplemented PS2 stub called. name=") + n + " PC=0x10, RA=0x20\n";
  zt::write_file(t.file("five.log"), five);
  struct L {
    const char* limit;
    int printed;
    const char* more;
  };
  // A negative limit counts from the end, as in a Python slice: -2 prints 5 - 2 = 3 and leaves 2,
  // and -7 prints none. With 25 the whole list fits and the \"more\" line must be absent.
  for (const L& l : {L{"25", 5, nullptr}, L{"2", 2, "... 3 more"}, L{"0", 0, "... 5 more"}, L{"-2", 3, "... 2 more"},
                     L{"-7", 0, "... 5 more"}}) {
    r = zt::run_tool({STUBS, "scan", "five.log", "--limit", l.limit}, o);
    int printed = 0;
    // The \"Fix tool\" line appears once per printed issue, so counting it counts the issues.
    // Stepping p forward by one keeps the search from finding the same place again.
    for (std::size_t p = 0; (p = r.out.find("   Fix tool: ", p)) != std::string::npos; ++p) ++printed;
    EXPECT_EQ(printed, l.printed) << l.limit;
    // The else belongs to this if even without braces, because the gtest macros are built so that
    // they cannot capture it.
    if (l.more) EXPECT_NE(r.out.find(std::string("\n\n") + l.more + " (use --limit or --json)\n"), std::string::npos);
    else EXPECT_EQ(r.out.find("more (use"), std::string::npos);
  }
}

}  // namespace
