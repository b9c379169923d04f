// ruvozir-uzaved/run: options and checks, one run of the port with its log
// and record, the summary, soak runs, the last run, and the command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "runtime/argparse.h"
#include "runtime/children.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/run.h"
#include "tools/vevazizov_console/run_child.h"

namespace vevazizov::console_run {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

// These must match the strings classify returns, since soak counts by comparing them. Their order
// is also the order of the soak totals.
const char* const RESULTS[4] = {"PASS", "HANG", "CRASH", "FAIL"};

namespace {

// stat follows symbolic links, so a link to a regular file passes, while a folder or a missing
// path does not.
bool is_regular(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string json_text(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = true;
  return vove::dumps(v, o);
}

// The UTC time now as 20250102T030405Z; pinned with ZOLVA_TOOL_NOW in tests.
std::string utc_stamp() {
  std::time_t t = std::time_t(vove::now_us() / 1000000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

double round3(double x) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, 3).c_str(), nullptr);
}

// Uses the steady clock, so a change of the system time cannot shorten or stretch a timeout.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void add_vec(vove::Parser& s, const char* flag, const char* help, const char* metavar = nullptr) {
  vove::Arg& a = s.opt({flag});
  a.action = "append";
  // The empty list as default lets opts_of loop over the option even when it was not given.
  a.def(Val::list());
  a.help = help;
  if (metavar) {
    a.metavar = metavar;
    a.metavar_set = true;
  }
}

}  // namespace

// Options shared by boot and soak. opts_of reads them back by name, so an option renamed here must
// be renamed there too.
void common(vove::Parser& s) {
  vove::Arg& r = console_common::required_opt(s, "--runner");
  r.help = "ps2EntryRunner (from your build folder)";
  vove::Arg& e = console_common::required_opt(s, "--elf");
  e.help = "the game's main ELF in your extracted disc folder";
  vove::Arg& sec = s.opt({"--seconds"}).def(15.0);
  sec.type = "float";
  sec.help = "hard timeout (default 15)";
  add_vec(s, "--expect", "a log line that must appear (repeatable)", "REGEX");
  s.opt({"--until-expect"}).store_true().help = "stop as soon as every --expect has appeared";
  s.opt({"--input"}).help = "replay script for the pad (sets PS2X_INPUT_SCRIPT)";
  s.opt({"--record"}).help = "record live pad input to this file (sets PS2X_INPUT_RECORD)";
  s.opt({"--out"}).def(vove::path_join("console", "runs")).help = "log folder (default console/runs)";
  add_vec(s, "--arg", "extra argument for the runner");
  s.opt({"--cwd"}).help = "working folder for the runner";
  vove::Arg& k = s.opt({"--keep"}).def(2000);
  k.type = "int";
  k.help = "lines kept at each end of a huge log";
  s.opt({"--json"}).store_true();
}

// An --input or --record that was not given becomes an empty string, which the rest of the tool
// reads as absent. The working folder stays optional instead, so run_child can tell whether to
// change folder at all.
Opts opts_of(const Val& args) {
  Opts o;
  o.runner = vove::S(args, "runner");
  o.elf = vove::S(args, "elf");
  o.seconds = vove::to_float(vove::get(args, "seconds"));
  for (const Val& v : vove::iter(vove::get(args, "expect"))) o.expect.push_back(vove::pystr(v));
  if (!vove::get(args, "input").is_none()) o.input = vove::S(args, "input");
  if (!vove::get(args, "record").is_none()) o.record = vove::S(args, "record");
  o.out = vove::S(args, "out");
  for (const Val& v : vove::iter(vove::get(args, "arg"))) o.arg.push_back(vove::pystr(v));
  if (!vove::get(args, "cwd").is_none()) o.cwd = vove::S(args, "cwd");
  o.keep = vove::to_int(vove::get(args, "keep"));
  o.until_expect = vove::B(args, "until_expect");
  return o;
}

// Runs before run_once, so refused options leave no folder or log file behind.
void validate(const Opts& o) {
  if (!is_regular(o.runner)) throw UsageError("runner not found: " + o.runner + " (build it first; see /vizader-izerurad plan)");
  if (::access(o.runner.c_str(), X_OK) != 0) throw UsageError("runner is not executable: " + o.runner);
  if (!is_regular(o.elf)) throw UsageError("ELF not found: " + o.elf + " (the game's main ELF in your extracted disc folder)");
  // Written as a negation so that NaN is refused too; "seconds <= 0" would let it through, and the
  // timeout comparison would then never become true.
  if (!(o.seconds > 0)) throw UsageError("--seconds must be above 0");
  // Capture compiles the same patterns later. Trying them here turns a bad regex into a usage
  // error that names the pattern, before anything is started.
  for (const std::string& p : o.expect) {
    try {
      vove::re::compile(p, 0);
    } catch (const vove::PyErr& e) {
      throw UsageError("--expect " + vove::str_repr(p) + " is not a valid regex: " + e.what());
    }
  }
  if (!o.input.empty() && !is_regular(o.input)) throw UsageError("input script not found: " + o.input);
  if (!o.input.empty() && !o.record.empty()) throw UsageError("use --input or --record, not both");
  if (o.keep < 10) throw UsageError("--keep must be at least 10");
}

std::string unique_log_path(const std::string& dir, const std::string& stem) {
  struct stat st{};
  std::string p = vove::path_join(dir, stem + ".log");
  for (int n = 2; ::stat(p.c_str(), &st) == 0; ++n) p = vove::path_join(dir, cfmt("%s-%d.log", stem.c_str(), n));
  return p;
}

namespace {

// Claims a log name by creating it exclusively: two runs started in the same
// second into one folder never share a log file.
std::string claim_log_path(const std::string& dir, const std::string& stem) {
  // The first name has no number and the next is -2: stamp.log, stamp-2.log, stamp-3.log.
  for (int n = 1;; ++n) {
    std::string p = n == 1 ? vove::path_join(dir, stem + ".log") : vove::path_join(dir, cfmt("%s-%d.log", stem.c_str(), n));
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) continue;
    // O_EXCL makes the creation itself the deciding test. If another run takes the name after the
    // stat above, open fails with EEXIST and the loop moves on to the next number.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    // Other errors, such as a folder that cannot be written, would not go away with another
    // number, so they end the search instead of looping forever.
    if (errno != EEXIST) throw vove::OSError(errno, p);
  }
}

}  // namespace

// One whole run: claim a log name, start the runner, collect output until it exits or has to be
// stopped, reap it, drain the pipe, then write the log and the record. Returns the record and at
// most the last 200 kept lines. A failed start or an interrupt removes the claimed log and leaves
// by exception.
std::pair<Val, std::vector<std::string>> run_once(const Opts& o, const Val& label) {
  vove::makedirs(o.out);
  const std::string stamp = utc_stamp();
  const std::string log_path = claim_log_path(o.out, stamp);
  // The child changes to --cwd before it executes the runner, so relative paths would be looked up
  // in the wrong folder there. The runner and the ELF below are made absolute for the same reason.
  const std::string input = o.input.empty() ? "" : console_common::abspath(o.input);
  const std::string record = o.record.empty() ? "" : console_common::abspath(o.record);
  std::vector<std::string> argv = {console_common::abspath(o.runner), console_common::abspath(o.elf)};
  argv.insert(argv.end(), o.arg.begin(), o.arg.end());
  Capture cap(o.keep, o.expect);
  // Taken before the start, so the time spent starting the runner counts towards the timeout.
  const auto t0 = std::chrono::steady_clock::now();
  Child child;
  // Before the runner exists: a stop signal that comes while it starts must
  // still end the run the orderly way (the runner itself starts with the
  // default handlers).
  SigGuard guard;
  try {
    child.start(argv, child_env(input, record), o.cwd, o.runner);
  } catch (...) {
    ::unlink(log_path.c_str());
    throw;
  }
  // Holds the bytes since the last line end, across reads. While dropping is set, the start of an
  // overlong line has already been stored and the rest is skipped.
  std::string pending;
  bool dropping = false;
  auto add_line = [&](std::string bytes) {
    // Decoding waits for the whole line, so a character split between two reads is put together
    // first.
    std::string text = vove::decode_utf8_replace(bytes);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    cap.add(text);
  };
  // Splits raw chunks into lines. The chunks "ab\ncd" and "ef\n" store "ab" first, keep "cd"
  // pending, and then store "cdef".
  auto callback = [&](const char* data, std::size_t n) {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') continue;
      // While dropping, this line end only closes the overlong line, whose kept part was added
      // when it was cut.
      if (!dropping) {
        pending.append(data + start, i - start);
        add_line(std::move(pending));
      }
      // The string was moved from above, which leaves its content unspecified, so it has to be
      // emptied before reuse.
      pending.clear();
      dropping = false;
      start = i + 1;
    }
    if (!dropping) pending.append(data + start, n - start);
    // Checked once per chunk, so pending can pass the limit by no more than one read before it is
    // cut.
    if (pending.size() > kMaxPendingLine) {
      // Cut at a character boundary, so the kept part decodes cleanly.
      size_t cut = kMaxPendingLine;
      while (cut > 0 && (std::uint8_t(pending[cut]) & 0xC0) == 0x80) --cut;
      pending.resize(cut);
      add_line(std::move(pending));
      pending.clear();
      dropping = true;
    }
  };
  bool timed_out = false, stopped = false, at_eof = false;
  // The exit check comes before the timeout check, so a runner found to have ended by itself is
  // judged by its exit code, even if the time has run out meanwhile.
  for (;;) {
    if (interrupted) break;
    if (child.reaped) break;
    if (::waitpid(child.pid, &child.status, WNOHANG) == child.pid) {
      child.reaped = true;
      break;
    }
    const double elapsed = seconds_since(t0);
    if (elapsed >= o.seconds) {
      timed_out = true;
      break;
    }
    // all_seen is true from the start when there are no patterns; without the check for an empty
    // list, --until-expect alone would stop the run at once.
    if (o.until_expect && !o.expect.empty() && cap.all_seen) {
      stopped = true;
      break;
    }
    // Waits at most 50 ms so that exit, timeout and interrupt are noticed soon. Rounding up keeps
    // the last fraction from becoming a busy loop: 0.4 ms left gives a wait of 1 ms, not 0.
    const int wait_ms = int(std::ceil(std::min(std::max(o.seconds - elapsed, 0.0), 0.05) * 1000));
    // The output can end while the runner still lives. Polling a pipe at its end returns
    // immediately, so the loop sleeps instead and goes on checking for exit and timeout.
    if (at_eof) {
      if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    } else if (!child.read_some(wait_ms, callback)) {
      at_eof = true;
    }
  }
  // Tested again after the loop, so a stop signal that arrives just after another reason ended it
  // still discards the run.
  if (interrupted) {
    child.kill_tree();
    child.wait();
    ::killpg(child.pid, SIGKILL);
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    // The flag is global to the process, so it is cleared before the exception leaves; a later run
    // would otherwise end at its first check.
    interrupted = 0;
    ::unlink(log_path.c_str());
    throw Interrupted{};
  }
  if (timed_out || stopped) child.kill_tree();
  // kill_tree may already have reaped the runner, and so may the loop above. Otherwise this blocks
  // until the status is there, retrying when a signal interrupts the wait.
  while (!child.reaped) {
    pid_t r = ::waitpid(child.pid, &child.status, 0);
    if (r == child.pid) {
      child.reaped = true;
      break;
    }
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  const std::int64_t code = decode_status(child.status);
  ::killpg(child.pid, SIGKILL);
  // What left the runner's group (its own sessions) ends with it too.
  vevazizov::child_done(child.pid);
  vevazizov::end_orphans();
  // Output written just before the end may still sit in the pipe. read_some also returns true when
  // nothing arrives, so the loop ends at end of output or after about 5 seconds, in case some
  // process still holds the pipe open.
  if (!at_eof) {
    const auto d0 = std::chrono::steady_clock::now();
    while (child.read_some(50, callback) && seconds_since(d0) < 5.0) {
    }
  }
  // A last line without a line end still counts as a line; a fatal message may be exactly that.
  if (!pending.empty() && !dropping) add_line(std::move(pending));
  pending.clear();
  if (child.fd >= 0) ::close(child.fd);
  child.fd = -1;
  // Taken after stopping and draining, so the recorded elapsed time can be longer than --seconds.
  const auto t_end = std::chrono::steady_clock::now();

  auto [lines, omitted] = cap.lines();
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  // Written whole or reported: a full disk must not leave a truncated log
  // behind a verdict that looks fine.
  vove::write_replace(log_path, text);
  vove::write_replace(vove::path_join(o.out, "latest.log"), text);

  // Must come after the drain and the last pending line, because either can bring a fatal or an
  // expected line.
  auto [result, reason] = classify(timed_out, stopped, code, cap, !o.expect.empty());
  Val expects = Val::list();
  // Goes through the patterns as given, so a repeated one is listed twice with the same sighting.
  for (const auto& [pattern, rx] : cap.expects) {
    (void)rx;
    Val s = cap.seen_of(pattern);
    expects.l->push_back(dict_of({{"pattern", Val(pattern)},
                                  {"seen", Val(!s.is_none())},
                                  {"line", vove::get(s, "line")},
                                  {"text", vove::get(s, "text")}}));
  }
  // When the tool ended the run, the status shows its own signal and says nothing about the port,
  // so exit_code and signal are left null. A runner that died of SIGKILL by itself gets exit_code
  // -9 and signal "SIGKILL".
  const bool ended_by_tool = timed_out || stopped;
  // print_summary and cmd_soak look these keys up by name, and cmd_last reads them from
  // latest.json, so a renamed key must change there as well. silent_for is filled only for a
  // timeout and runs from the last captured line to this point.
  Val rec = dict_of({
      {"result", Val(result)},
      {"reason", Val(reason)},
      {"label", label},
      {"stamp", Val(stamp)},
      {"runner", Val(argv[0])},
      {"elf", Val(argv[1])},
      {"args", console_common::str_list(o.arg)},
      {"seconds", Val(o.seconds)},
      {"elapsed", Val(round3(std::chrono::duration<double>(t_end - t0).count()))},
      {"timed_out", Val(timed_out)},
      {"stopped_on_pass", Val(stopped)},
      {"exit_code", ended_by_tool ? Val() : Val((long long)code)},
      {"signal", ended_by_tool || code >= 0 ? Val() : Val(signal_name(-code))},
      {"expects", expects},
      {"first_fatal", cap.fatal},
      {"first_issue", cap.first_issue},
      {"counts", cap.counts_dict()},
      {"input", input.empty() ? Val() : Val(input)},
      {"replay", cap.replay_loaded},
      {"replay_problem", cap.replay_problem},
      {"record", record.empty() ? Val() : Val(record)},
      {"log", Val(console_common::abspath(log_path))},
      {"lines", Val((long long)cap.count)},
      {"omitted", Val((long long)omitted)},
      {"silent_for", timed_out ? Val(round3(seconds_since(cap.last_output))) : Val()},
  });
  Val notes = Val::list();
  if (!input.empty() && cap.replay_loaded.is_none())
    notes.l->push_back(Val(
        "--input was given but the pad never said '[pad-replay] loaded': the runtime's ps2_pad.cpp was not generated "
        "with padmap.py gen --replay, or the game never read the pad"));
  if (!cap.replay_problem.is_none()) notes.l->push_back(cap.replay_problem);
  rec.d->set("notes", notes);
  // Replaced whole, so `last` never reads half a record.
  vove::write_replace(vove::path_join(o.out, "latest.json"), json_text(rec) + "\n");
  // This trims only what is returned for printing; the log file was written above with every kept
  // line.
  if (lines.size() > 200) lines.erase(lines.begin(), lines.end() - 200);
  return {rec, lines};
}

// The record comes either straight from run_once or from latest.json by way of cmd_last, so value
// types are checked here rather than assumed.
void print_summary(const Val& r, std::int64_t tail_chars, const std::vector<std::string>& lines) {
  auto g = [&](const char* k) { return vove::get(r, k); };
  auto t = [&](const char* k) { return vove::pystr(g(k)); };
  // Null or any other non-integer value prints as 0.
  auto i = [](const Val& v) { return v.is_int() ? (long long)v.i : 0LL; };
  // A number read back from JSON may be an integer, so both kinds are accepted.
  Val el = g("elapsed");
  const double elapsed = el.is_float() ? el.f : el.is_int() ? double(el.i) : 0.0;
  console_common::say(t("result") + "  " + t("reason"));
  console_common::say("  runner  " + t("runner") + " " + t("elf"));
  // In these two cases the record has no exit code, so the line tells how long the run lasted
  // before the kill instead.
  if (vove::truthy(g("timed_out")) || vove::truthy(g("stopped_on_pass")))
    console_common::say("  run     " + cfmt("killed by run.py after %.1f s", elapsed));
  else
    console_common::say("  run     exit code " + (vove::truthy(g("signal")) ? t("signal") : t("exit_code")) +
                        cfmt(" after %.1f s", elapsed));
  Val ex = g("expects");
  if (ex.is_list())
    for (const Val& e : *ex.l) {
      const bool seen = vove::truthy(vove::get(e, "seen"));
      console_common::say(cfmt("  expect  %-4s ", seen ? "yes" : "NO") + vove::pystr(vove::get(e, "pattern")) +
                          (seen ? cfmt("  (line %lld)", i(vove::get(e, "line"))) : ""));
    }
  Val c = g("counts");
  // The two kinds of missing function are added up here, although the record keeps them apart.
  vove::print(cfmt("  issues  stubs %lld, syscalls %lld, missing functions %lld, IOP %lld", i(vove::get(c, "stub")),
                   i(vove::get(c, "syscall")), i(vove::get(c, "missing")) + i(vove::get(c, "missing_target")),
                   i(vove::get(c, "iop"))));
  Val f = g("first_fatal");
  if (vove::truthy(f))
    console_common::say(cfmt("  fatal   line %lld: ", i(vove::get(f, "line"))) + vove::pystr(vove::get(f, "text")));
  if (vove::truthy(g("input")))
    console_common::say("  input   " + t("input") + " (" +
                        (vove::truthy(g("replay")) ? t("replay") : "replay not confirmed") + ")");
  Val notes = g("notes");
  if (notes.is_list())
    for (const Val& n : *notes.l) console_common::say("  note    " + vove::pystr(n));
  console_common::say("  log     " + t("log") + cfmt(" (%lld lines", i(g("lines"))) +
                      (vove::truthy(g("omitted")) ? cfmt(", %lld omitted", i(g("omitted"))) : "") + ")");
  // cmd_last passes 0 and no lines, which leaves this part out.
  if (tail_chars > 0 && !lines.empty()) {
    vove::print(cfmt("  ---- last %lld characters ----", (long long)tail_chars));
    console_common::say(tail_text(lines, tail_chars));
  }
}

// The exit code is 0 for PASS and 1 for the other results. With --json the record is printed in
// place of the summary.
int cmd_boot(const Val& args) {
  Opts o = opts_of(args);
  validate(o);
  auto [rec, lines] = run_once(o, Val());
  if (vove::B(args, "json")) {
    vove::out(json_text(rec) + "\n");
    vove::flush();
  } else {
    print_summary(rec, vove::to_int(vove::get(args, "tail_chars")), lines);
  }
  return vove::S(rec, "result") == "PASS" ? 0 : 1;
}

// Runs the same options one after another and sums up the records. Every run goes through
// run_once, so latest.json and latest.log describe the last one afterwards. An interrupt leaves by
// exception, without a summary file.
int cmd_soak(const Val& args) {
  Opts o = opts_of(args);
  validate(o);
  const long long n = vove::to_int(vove::get(args, "runs"));
  // The minimum and maximum below start from the first record, so at least one run is needed.
  if (n < 1) throw UsageError("--runs must be at least 1");
  const bool json = vove::B(args, "json");
  std::vector<Val> recs;
  for (long long i = 1; i <= n; ++i) {
    Val rec = run_once(o, Val(cfmt("soak %lld/%lld", i, n))).first;
    recs.push_back(rec);
    if (!json) {
      Val el = vove::get(rec, "elapsed");
      vove::out(cfmt("run %3lld/%lld  %-5s %5.1f s  ", i, n, vove::S(rec, "result").c_str(),
                     el.is_float() ? el.f : double(el.i)) +
                vove::control_escape(vove::cpslice(vove::S(rec, "reason"), 0, 100)) + "\n");
      vove::flush();
    }
    // The crashing run is already in recs, so it counts in the totals even though the remaining
    // runs are skipped.
    if (vove::B(args, "stop_on_crash") && vove::S(rec, "result") == "CRASH") break;
  }
  Val totals = Val::dict();
  // Each result gets an entry, even with count 0, so the printing below can look up all of them.
  for (const char* name : RESULTS) {
    long long c = 0;
    for (const Val& r : recs) c += vove::S(r, "result") == name;
    totals.d->set(name, Val(c));
  }
  // Flaky means at least two different results. PASS and HANG together qualify, but two crashes
  // with different fatal lines do not.
  std::set<std::string> kinds;
  for (const Val& r : recs) kinds.insert(vove::S(r, "result"));
  const bool flaky = kinds.size() >= 2;
  // Groups fatal lines by their exact stored text, so lines that differ in an address or a counter
  // are tallied apart.
  std::vector<std::pair<std::string, long long>> tally;
  for (const Val& r : recs) {
    Val f = vove::get(r, "first_fatal");
    if (!vove::truthy(f)) continue;
    const std::string text = vove::S(f, "text");
    auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& p) { return p.first == text; });
    if (it == tally.end()) tally.emplace_back(text, 1);
    else ++it->second;
  }
  // The most frequent come first; the stable sort keeps equal counts in order of first appearance.
  // The lines A, B, B, C give B 2, A 1, C 1.
  std::stable_sort(tally.begin(), tally.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  auto el = [](const Val& r) { return vove::to_float(vove::get(r, "elapsed")); };
  double lo = el(recs.front()), hi = lo;
  for (const Val& r : recs) {
    if (el(r) < lo) lo = el(r);
    if (el(r) > hi) hi = el(r);
  }
  Val fatal_lines = Val::list(), results = Val::list();
  for (const auto& [text, count] : tally) fatal_lines.l->push_back(dict_of({{"text", Val(text)}, {"count", Val(count)}}));
  for (const Val& r : recs) {
    Val x = Val::dict();
    // Only a short extract of each record goes into the summary; the log path leads to the
    // details.
    for (const char* k : {"stamp", "result", "reason", "elapsed", "log"}) x.d->set(k, vove::get(r, k));
    results.l->push_back(x);
  }
  Val summary = dict_of({{"runs", Val((long long)recs.size())},
                         {"requested", Val(n)},
                         {"totals", totals},
                         {"flaky", Val(flaky)},
                         {"elapsed_min", Val(lo)},
                         {"elapsed_max", Val(hi)},
                         {"fatal_lines", fatal_lines},
                         {"results", results}});
  const std::string path = vove::path_join(o.out, "soak-" + utc_stamp() + ".json");
  vove::write_replace(path, json_text(summary) + "\n");
  // Added after the file is written, so the path appears in the printed JSON but not in the file
  // itself.
  summary.d->set("file", Val(console_common::abspath(path)));
  if (json) {
    vove::out(json_text(summary) + "\n");
  } else {
    vove::out("\n");
    std::vector<std::string> parts;
    for (const char* name : RESULTS) parts.push_back(cfmt("%s %lld", name, (long long)vove::get(totals, name).i));
    vove::out(cfmt("soak: %zu run(s): ", recs.size()) + vove::join(parts, ", ") + "\n");
    if (flaky)
      vove::out(
          "  FLAKY: the same boot gave different results. Timing-dependent bugs (threads, vsync, IOP) show up like "
          "this; triage the odd run's log first.\n");
    // The fatal lines are the game's log.
    for (const auto& [text, count] : tally)
      vove::out(cfmt("  x%lld  ", count) + vove::control_escape(vove::cpslice(text, 0, 140)) + "\n");
    vove::out("  summary " + vove::control_escape(console_common::abspath(path)) + "\n");
    vove::out("  Same boot, same input, many times: it finds crashes that come and go. It does not play the game for "
              "you.\n");
  }
  vove::flush();
  const long long passes = vove::get(totals, "PASS").i;
  // Compared with the requested number, so a soak cut short by --stop-on-crash cannot succeed.
  return passes == n && passes == (long long)recs.size() ? 0 : 1;
}

// Shows the stored record again without running anything, and its exit code repeats the stored
// verdict.
int cmd_last(const Val& args) {
  const std::string path = vove::path_join(vove::S(args, "out"), "latest.json");
  std::string bytes;
  try {
    bytes = vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    // A missing file normally means that nothing has run yet in this folder, so it gets its own
    // hint; other errors keep the system's message.
    if (e.err == ENOENT) throw UsageError("no " + path + " yet: run boot first");
    throw UsageError("cannot read " + path + ": " + e.what());
  }
  // Checked on the raw bytes before parsing, so a damaged file is reported with the position of
  // the bad byte.
  if (auto err = utf8_error(bytes)) throw UsageError("cannot read " + path + ": " + *err);
  Val rec;
  try {
    rec = vove::loads(bytes);
  } catch (const vove::PyErr& e) {
    throw UsageError("cannot read " + path + ": " + e.what());
  }
  if (vove::B(args, "json")) {
    vove::out(json_text(rec) + "\n");
    vove::flush();
  }
  if (!rec.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + (rec.is_list() ? "list" : rec.is_str() ? "str" : "object") +
                                            "' object has no attribute 'get'");
  if (!vove::B(args, "json")) print_summary(rec, 0, {});
  Val r = vove::get(rec, "result");
  // A record whose result is missing or not a string counts as not passed.
  return r.is_str() && r.s == "PASS" ? 0 : 1;
}

// Declares the three subcommands and hands the chosen one to its function. Interrupted has no base
// class, so handlers for std::exception let it pass and it is caught at the end.
int main(const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "run";
  p.description = "Run a PS2Recomp port with a hard timeout, capture the log, judge the run.";
  p.epilog =
      "Results: PASS (every --expect seen, or no crash for the whole timeout), HANG (timeout before the expected "
      "lines), CRASH (fatal line, non-zero exit or signal), FAIL (exited by itself without the expected lines). Exit 0 "
      "only on PASS.";
  p.subcommand_metavar = "command";
  vove::Parser& boot = p.sub("boot");
  boot.help = "one run with a hard timeout";
  common(boot);
  vove::Arg& tc = boot.opt({"--tail-chars"}).def(5000);
  tc.type = "int";
  tc.help = "characters of the log tail to print";
  vove::Parser& soak = p.sub("soak");
  soak.help = "the same boot N times, summed up";
  common(soak);
  soak.opt({"--runs"}).def(10).type = "int";
  soak.opt({"--stop-on-crash"}).store_true();
  vove::Parser& last = p.sub("last");
  last.help = "print console/runs/latest.json";
  last.opt({"--out"}).def(vove::path_join("console", "runs"));
  last.opt({"--json"}).store_true();

  try {
    return console_common::dispatch(p, argv, [](const std::string& cmd, const Val& args) {
      return console_common::guard("error", [&]() -> int {
        if (cmd == "boot") return cmd_boot(args);
        if (cmd == "soak") return cmd_soak(args);
        // The last of the three declared subcommands needs no test of its own; a fourth would need
        // one before this line.
        return cmd_last(args);
      });
    });
  } catch (const Interrupted&) {
    // Flushed first so that soak lines already printed appear before the message on standard
    // error.
    vove::flush();
    std::fprintf(stderr, "interrupted\n");
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace vevazizov::console_run

VEVAZIZOV_REG(reg_run, "ruvozir-uzaved/run", vevazizov::console_run::main);
