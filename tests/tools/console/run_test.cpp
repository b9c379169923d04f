// ruvozir-uzaved/run through the real binary with stand-in runners: the
// verdicts, the log and record files, soak and last, the refusals, and the
// runner never outliving the tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/run.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const RUN = "ruvozir-uzaved/run";

void script(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// The fixed time makes the stamp in each log name predictable, 20260102T090500Z. The input
// variable is planted so that a test can show the tool replaces an inherited value instead of
// passing it on.
zt::CmdOptions pinned(const std::string& dir) {
  zt::CmdOptions o;
  o.cwd = dir;
  o.env = {{"ZOLVA_TOOL_NOW", "2026-01-02T09:05:00Z"}, {"PS2X_INPUT_SCRIPT", "/inherited"}};
  return o;
}

TEST(RunTool, VerdictsLogsAndRecords) {
  zt::TempDir t;
  zt::write_file(t.file("game.elf"), "elf");
  zt::write_file(t.file("pad.txt"), "x");
  // One write for all three lines: the tool stops the runner as soon as the
  // expected line shows, so a line the runner wrote later might never exist.
  script(t.file("hang.sh"), "printf 'start %s %s\\n[main] booted\\r\\nbad \\377 byte\\n' \"$1\" \"$2\"\nexec sleep 1000\n");
  // The shell sends the signal to itself, so the runner really dies by SIGSEGV rather than exiting
  // with a code that stands for it.
  script(t.file("segv.sh"), "echo one\nkill -SEGV $$\n");
  // No line end on purpose: the last unfinished line must still reach the log, where it gets its
  // newline.
  script(t.file("word.sh"), "printf word\n");
  script(t.file("exit3.sh"), "exit 3\n");
  // Exits with 0 although it printed a fatal line, so the verdict has to come from the output and
  // not from the exit code. The second line shows which input script the runner was given.
  script(t.file("fatal.sh"), "echo '[terminate] boom'\necho \"script=$PS2X_INPUT_SCRIPT\"\nexit 0\n");
  script(t.file("branch.sh"), "echo '[guest-branch:missing-target] kind=j'\nexit 0\n");
  const zt::CmdOptions o = pinned(t.path);
  const std::string runs = t.file("console/runs");
  // All boots share one folder and one fixed time, so from the second on the log names get a
  // counter: the timeout is -2, the signal -3, the exit code -4 and the fatal line -5. Reordering
  // cases changes these names. "last" reports the word.sh run just before it. In the first log the
  // ELF path is absolute, CR LF became LF and the invalid byte became U+FFFD. The not-executable
  // case names an ELF that does not exist, which shows that the runner is checked first.
  zt::run_cli_cases(
      {
          {"expected line, stopped early",
           {RUN, "boot", "--runner", "hang.sh", "--elf", "game.elf", "--seconds", "30", "--expect", "booted",
            "--expect", "booted", "--until-expect", "--arg=-x", "--tail-chars", "0"},
           "", {},
           contains(" s\n  expect  yes  booted  (line 2)\n"
                    "  expect  yes  booted  (line 2)\n  issues  stubs 0, syscalls 0, missing functions 0, IOP 0\n"
                    "  log     " + runs + "/20260102T090500Z.log (3 lines)\n"),
           exact(""), 0, {{"console/runs/20260102T090500Z.log",
                           exact("start " + t.file("game.elf") + " -x\n[main] booted\nbad \xef\xbf\xbd byte\n")}}},
          {"timeout with an unseen line", {RUN, "boot", "--runner", "hang.sh", "--elf", "game.elf", "--seconds", "0.3",
                                           "--expect", "never", "--tail-chars", "12"},
           "", {},
           contains("HANG  timeout with no crash; never saw: never\n"), exact(""), 1,
           {{"console/runs/20260102T090500Z-2.log", contains("[main] booted")}}},
          {"signal", {RUN, "boot", "--runner", "segv.sh", "--elf", "game.elf"}, "", {},
           contains("CRASH  killed by SIGSEGV\n  runner  "), exact(""), 1},
          {"exit code", {RUN, "boot", "--runner", "exit3.sh", "--elf", "game.elf"}, "", {},
           contains("CRASH  exited with code 3\n"), exact(""), 1},
          {"fatal line; replay variables replaced", {RUN, "boot", "--runner", "fatal.sh", "--elf", "game.elf", "--input", "pad.txt"},
           "", {}, contains("CRASH  fatal line 1: [terminate] boom\n"), exact(""), 1},
          {"missing function then exit 0", {RUN, "boot", "--runner", "branch.sh", "--elf", "game.elf"}, "", {},
           contains("CRASH  stopped after jumping to a function the recompiler never emitted\n"), exact(""), 1},
          {"exits by itself", {RUN, "boot", "--runner", "word.sh", "--elf", "game.elf"}, "", {},
           contains("FAIL  exited by itself (code 0) before the timeout\n"), exact(""), 1},
          {"last", {RUN, "last"}, "", {}, contains("FAIL  exited by itself (code 0) before the timeout\n"), exact(""), 1},
          {"runner missing", {RUN, "boot", "--runner", "none.sh", "--elf", "game.elf", "--seconds", "0"}, "", {},
           exact(""), exact("error: runner not found: none.sh (build it first; see /vizader-izerurad plan)\n"), 2},
          {"not executable", {RUN, "boot", "--runner", "game.elf", "--elf", "none"}, "", {}, exact(""),
           exact("error: runner is not executable: game.elf\n"), 2},
          {"cannot start", {RUN, "boot", "--runner", "word.sh", "--elf", "game.elf", "--cwd", "nowhere"}, "", {},
           exact(""),
           exact("error: cannot start word.sh: [Errno 2] No such file or directory: 'nowhere'\n"), 2},
          {"bad regex", {RUN, "boot", "--runner", "word.sh", "--elf", "game.elf", "--expect", "(x"}, "", {}, exact(""),
           contains("error: --expect '(x' is not a valid regex: "), 2},
          {"keep", {RUN, "boot", "--runner", "word.sh", "--elf", "game.elf", "--keep", "9"}, "", {}, exact(""),
           exact("error: --keep must be at least 10\n"), 2},
          {"both pad options", {RUN, "boot", "--runner", "word.sh", "--elf", "game.elf", "--input", "pad.txt", "--record", "r"},
           "", {}, exact(""), exact("error: use --input or --record, not both\n"), 2},
      },
      t.path, o);
  vove::Val rec = vove::loads(zt::read_file(t.file("console/runs/latest.json")));
  std::vector<std::string> keys;
  for (const auto& kv : rec.d->items) keys.push_back(kv.first);
  // Order counts as well as names: the keys are compared as one joined string, so a new field in
  // the record must be added here at its place.
  EXPECT_EQ(vove::join(keys, ","),
            "result,reason,label,stamp,runner,elf,args,seconds,elapsed,timed_out,stopped_on_pass,exit_code,signal,"
            "expects,first_fatal,first_issue,counts,input,replay,replay_problem,record,log,lines,omitted,silent_for,"
            "notes");
  // Still the output of word.sh, so none of the refused boots that came after it replaced the
  // latest log.
  EXPECT_EQ(zt::read_file(t.file("console/runs/latest.log")), "word\n");
  // The fatal run saw only the run's own script path, never the inherited one.
  EXPECT_NE(zt::read_file(t.file("console/runs/20260102T090500Z-5.log")).find("script=" + t.file("pad.txt")),
            std::string::npos);
}

TEST(RunTool, SoakAndLastEdges) {
  zt::TempDir t;
  zt::write_file(t.file("game.elf"), "elf");
  // The counter file lies in the working directory that the runs share, so each run sees the
  // number left by the one before. Only the second prints the fatal line: one CRASH and two FAILs,
  // which is what makes the soak flaky.
  script(t.file("flaky.sh"),
         "n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo $n > count\n"
         "if [ $n = 2 ]; then echo 'Error during program execution: bad'; fi\nexit 0\n");
  const zt::CmdOptions o = pinned(t.path);
  // In the file that is not UTF-8, the ten bytes of {"result": fill positions 0 to 9, so the bad
  // byte is reported at 10. The list case shows the order of work in last: the JSON is printed
  // first, and only then does reading the verdict from it fail, so both streams have content.
  zt::run_cli_cases(
      {
          {"soak", {RUN, "soak", "--runner", "flaky.sh", "--elf", "game.elf", "--runs", "3"}, "", {},
           contains(" s  exited by itself (code 0) before the timeout\n\n"
                 "soak: 3 run(s): PASS 0, HANG 0, CRASH 1, FAIL 2\n"
                 "  FLAKY: the same boot gave different results. Timing-dependent bugs (threads, vsync, IOP) show up "
                 "like this; triage the odd run's log first.\n"
                 "  x1  Error during program execution: bad\n"
                 "  summary " + t.file("console/runs/soak-20260102T090500Z.json") + "\n"
                 "  Same boot, same input, many times: it finds crashes that come and go. It does not play the game "
                 "for you.\n"),
           exact(""), 1},
          {"runs below one", {RUN, "soak", "--runner", "flaky.sh", "--elf", "game.elf", "--runs", "0"}, "", {}, exact(""),
           exact("error: --runs must be at least 1\n"), 2},
          {"last of another folder", {RUN, "last", "--out", "logs"}, "", {}, exact(""),
           exact("error: no logs/latest.json yet: run boot first\n"), 2},
          {"last not UTF-8", {RUN, "last", "--out", "bad"}, "", {{"bad/latest.json", "{\"result\":\xff}"}}, exact(""),
           exact("error: cannot read bad/latest.json: 'utf-8' codec can't decode byte 0xff in position 10: invalid "
                 "start byte\n"),
           2},
          {"last of a list", {RUN, "last", "--out", "lst", "--json"}, "", {{"lst/latest.json", "[1]"}},
           exact("[\n  1\n]\n"), exact("ruvozir-uzaved/run: AttributeError: 'list' object has no attribute 'get'\n"), 1},
          {"no subcommand", {RUN}, "", {}, contains("usage: run [-h] command ..."), exact(""), 2},
      },
      t.path, o);
  vove::Val soak = vove::loads(zt::read_file(t.file("console/runs/soak-20260102T090500Z.json")));
  // One entry per distinct fatal line, in step with the x1 in the printed summary.
  EXPECT_EQ(vove::get(soak, "fatal_lines").l->size(), 1u);
  EXPECT_FALSE(soak.d->has("file"));
  EXPECT_TRUE(vove::B(soak, "flaky"));
}

// What the runner writes while it is being stopped (its TERM handler's last
// words) is read to the end of the pipe and kept in the log.
TEST(RunTool, OutputWrittenWhileStoppingIsKept) {
  zt::TempDir t;
  zt::write_file(t.file("game.elf"), "elf");
  // A shell runs its trap only after the current foreground command ends, so the loop sleeps in
  // steps of 0.05 seconds to answer TERM quickly. The redirection keeps the shell's own messages
  // from the loop out of the log.
  script(t.file("bye.sh"), "trap 'echo stopping; exit 0' TERM\nprintf 'start\\n[main] booted\\n'\n"
                           "while :; do sleep 0.05; done 2>/dev/null\n");
  zt::CmdResult r = zt::run_tool({RUN, "boot", "--runner", "bye.sh", "--elf", "game.elf", "--seconds", "30", "--expect",
                                  "booted", "--until-expect", "--json"},
                                 pinned(t.path));
  // The expected line was seen, so the run passes even though the runner was then stopped.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(zt::read_file(t.file("console/runs/latest.log")), "start\n[main] booted\nstopping\n");
}

// Signal 0 sends nothing and only asks whether the process exists. A killed process that has not
// been reaped yet still counts as alive, so callers have to allow some time.
bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// Killed by a caller's time limit (SIGTERM) or outright (SIGKILL), the tool
// never leaves the runner behind.
TEST(RunTool, RunnerDiesWithTheTool) {
  for (const char* sig : {"TERM", "KILL"}) {
    // A new folder for each signal, so the second round cannot take the pid file of the first for
    // its own.
    zt::TempDir t;
    zt::write_file(t.file("game.elf"), "elf");
    // exec keeps the process id, so the number written before it is also that of the sleep.
    script(t.file("hang.sh"), "echo $$ > " + t.file("pid") + "\nexec sleep 1000\n");
    // The signal comes once the runner is up, however slowly the tool starts
    // (a sanitizer build takes seconds); the shell's exit code is the tool's.
    const std::string tool = std::string("'") + zt::server_bin() + "' tool " + RUN + " boot --runner '" + t.file("hang.sh") +
                             "' --elf '" + t.file("game.elf") + "' --seconds 600";
    // The wait for a non-empty pid file is bounded: 3000 steps of 0.01 seconds, about 30 seconds.
    // $! is the tool itself, because it is the command put in the background, and wait hands its
    // status on as the shell's exit code.
    zt::CmdResult r = zt::run({"sh", "-c",
                               tool + " & t=$!; i=0; while [ ! -s '" + t.file("pid") +
                                   "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; kill -" + sig +
                                   " $t; wait $t"},
                              {"", t.path});
    // Only TERM can be caught, so only then is there a message and an exit code of the tool's own.
    // After KILL the test can check just that the runner is gone.
    if (std::string(sig) == "TERM") {
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(r.err, "interrupted\n");
    }
    const pid_t pid = std::atoi(zt::read_file(t.file("pid")).c_str());
    // Must stop the test at 0, which atoi returns for an empty file: kill with pid 0 addresses the
    // caller's whole process group, so the cleanup below would hit the test itself.
    ASSERT_GT(pid, 0);
    // The runner is our grandchild's child, reaped by init: give the kernel
    // a bounded moment to deliver the kill.
    for (int i = 0; i < 250 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Reached after at most 250 waits of 20 milliseconds, about 5 seconds.
    EXPECT_FALSE(alive(pid)) << sig;
    // Cleans up after a failure, so that no sleep of 1000 seconds is left running.
    if (alive(pid)) kill(pid, SIGKILL);
  }
}

// A runner that writes without line ends holds at most one capped line.
TEST(RunTool, EndlessLineIsCapped) {
  zt::TempDir t;
  zt::write_file(t.file("game.elf"), "elf");
  // Three million x's without a line end, then the end of that line and a short one. The first
  // line must stay longer than kMaxPendingLine for the test to reach the cap.
  script(t.file("spin.sh"), "head -c 3000000 /dev/zero | tr '\\0' 'x'\necho\necho after\n");
  zt::CmdResult r = zt::run_tool({RUN, "boot", "--runner", "spin.sh", "--elf", "game.elf", "--json"}, pinned(t.path));
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const std::string log = zt::read_file(t.file("console/runs/latest.log"));
  // What exceeds the cap is dropped up to the line end and not split into further lines, and the
  // next line comes through whole.
  EXPECT_EQ(log, std::string(vevazizov::console_run::kMaxPendingLine, 'x') + "\nafter\n");
}

TEST(RunTool, CaptureAndTextRules) {
  namespace cr = vevazizov::console_run;
  cr::Capture c(10, {"a", "a"});
  for (int i = 1; i <= 25; ++i) c.add("line " + std::to_string(i));
  auto [lines, omitted] = c.lines();
  EXPECT_EQ(omitted, 5);
  EXPECT_EQ(lines[10], "[run.py] ... 5 lines omitted (kept the first 10 and the last 10) ...");
  EXPECT_EQ(lines[11], "line 16");
  // No added line contains an "a", so seen holds one entry per distinct pattern whether or not it
  // matched, and the repeated pattern adds nothing.
  EXPECT_EQ(c.seen.size(), 1u);
  // Only whole lines are kept and the newlines between them count. With a limit of 5, "bb" and
  // "ccc" would need 6 characters, so "ccc" stands alone; all three lines need exactly 8.
  EXPECT_EQ(cr::tail_text({"a", "bb", "ccc"}, 5), "ccc");
  EXPECT_EQ(cr::tail_text({"a", "bb", "ccc"}, 8), "a\nbb\nccc");
  EXPECT_EQ(cr::signal_name(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(cr::signal_name(SIGBUS), "SIGBUS");
  // A number without a known name falls back to the plain number.
  EXPECT_EQ(cr::signal_name(99), "signal 99");
  struct U {
    std::string bytes, msg;
  };
  // An empty message marks valid text. The wording follows Python's decoder: the range covers the
  // bytes that formed a good start, so e2 82 gives 0-1 while e2 28 blames only position 0. The
  // later rows hold sequences that are well shaped but forbidden: c0 could only begin an overlong
  // form, ed a0 would be a surrogate, and f4 90 lies above U+10FFFF.
  const U cases[] = {
      {"", ""},
      {"a\xc3\xa9", ""},
      {"a\xc3", "'utf-8' codec can't decode byte 0xc3 in position 1: unexpected end of data"},
      {"\xe2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"\xe2\x28\xa1", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"\xe2\x82\x28", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"\xf0\x90\x80", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
      {"\xf0\x90\x80\x41", "'utf-8' codec can't decode bytes in position 0-2: invalid continuation byte"},
      {"\xc0\x80", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
      {"\xf5", "'utf-8' codec can't decode byte 0xf5 in position 0: invalid start byte"},
  };
  for (const U& u : cases) EXPECT_EQ(cr::utf8_error(u.bytes).value_or(""), u.msg) << u.msg;
}

}  // namespace
