// What the run tool keeps of a runner's log (head, tail, first sightings,
// counts) and the verdict it draws from it.
#include <csignal>

#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/run.h"

namespace vevazizov::console_run {

using console_common::cfmt;
using console_common::dict_of;
using vove::Val;

namespace {

// A line holding one of these becomes the run's fatal line, and classify then answers CRASH
// whatever the exit code or the expected lines say. Matching is by plain substring, so case and
// spacing must agree exactly with the log.
const char* const FATAL_MARKERS[] = {"Error during program execution:", "[main] fatal exception", "[terminate]",
                                     "Failed to initialize PS2 runtime", "Failed to initialize PS2 memory",
                                     "Failed to load ELF file",         "Failed to open ELF file"};

// The row index ties three places together: Capture::counts uses it, counts_dict takes its keys
// from the first column, and classify tests rows 2 and 3 by number. Moving or inserting a row
// means changing those as well.
const char* const ISSUE_MARKERS[5][2] = {{"stub", "Warning: Unimplemented PS2 stub called"},
                                         {"syscall", "Warning: Unimplemented PS2 syscall called"},
                                         {"missing", "Error: No exact recompiled function"},
                                         {"missing_target", "[guest-branch:missing-target]"},
                                         {"iop", "[IOP/RPC trace:unhandled]"}};

bool has(const std::string& line, const char* marker) { return line.find(marker) != std::string::npos; }

// Builds the record of a sighting. The line number counts from 1, because add raises count before
// calling this, and the text is cut to 300 characters.
Val first(std::int64_t n, const std::string& line) {
  return dict_of({{"line", Val((long long)n)}, {"text", Val(vove::cpslice(line, 0, 300))}});
}

}  // namespace

// The clock starts here so that a runner that never prints still has a starting point for its
// silence.
Capture::Capture(std::int64_t k, const std::vector<std::string>& patterns)
    : keep(k), last_output(std::chrono::steady_clock::now()) {
  for (const std::string& p : patterns) {
    // Just the address of the compiled regex is kept, so the referenced object must outlive this
    // Capture.
    expects.emplace_back(p, &vove::re::compile(p, 0));
    bool known = false;
    // A pattern given twice stays twice in expects but gets one entry in seen, so both share a
    // sighting and classify names it once.
    for (const auto& s : seen) known = known || s.first == p;
    if (!known) seen.emplace_back(p, Val());
  }
  // With no patterns there is nothing to look for, and add skips the regex work from the first
  // line on.
  all_seen = patterns.empty();
}

void Capture::add(const std::string& line) {
  ++count;
  // The first keep lines go to head, and later ones pass through tail, which drops its oldest.
  // With keep 10 and 25 lines, head holds 1-10 and tail holds 16-25.
  if (std::int64_t(head.size()) < keep) {
    head.push_back(line);
  } else {
    tail.push_back(line);
    if (std::int64_t(tail.size()) > keep) tail.pop_front();
  }
  last_output = std::chrono::steady_clock::now();
  if (!all_seen) {
    std::vector<std::uint32_t> cps;
    for (const auto& [pattern, rx] : expects) {
      Val& s = seen_of(pattern);
      if (!s.is_none()) continue;
      // The line is converted once, and just when some pattern is still unseen; the remaining
      // patterns reuse the result.
      if (cps.empty() && !line.empty()) cps = vove::to_u32(line);
      if (rx->search(cps, 0).matched) s = first(count, line);
    }
    // Once every pattern has a sighting this stays true, which ends the searching and is also what
    // --until-expect waits for.
    bool all = true;
    for (const auto& s : seen) all = all && !s.second.is_none();
    all_seen = all;
  }
  // The first fatal line is kept; later ones are often only consequences and must not replace it.
  if (fatal.is_none())
    for (const char* m : FATAL_MARKERS)
      if (has(line, m)) {
        fatal = first(count, line);
        break;
      }
  // There is no break: a line that matches two kinds raises both counts, while first_issue keeps
  // the first match in table order.
  for (int i = 0; i < 5; ++i)
    if (has(line, ISSUE_MARKERS[i][1])) {
      ++counts[i];
      if (first_issue.is_none())
        first_issue = dict_of({{"line", Val((long long)count)},
                               {"kind", Val(ISSUE_MARKERS[i][0])},
                               {"text", Val(vove::cpslice(line, 0, 300))}});
    }
  if (has(line, "[pad-replay] loaded")) {
    replay_loaded = Val(vove::strip(line));
  } else if (has(line, "[pad-replay]") && (has(line, "replay disabled") || has(line, "cannot open"))) {
    replay_problem = Val(vove::strip(line));
  }
}

// Joins head and tail with one marker line between them when something was dropped. For keep 10
// and 25 lines it returns 21 entries and an omitted count of 5.
std::pair<std::vector<std::string>, std::int64_t> Capture::lines() const {
  std::int64_t omitted = count - std::int64_t(head.size()) - std::int64_t(tail.size());
  if (omitted < 0) omitted = 0;
  std::vector<std::string> out = head;
  if (omitted > 0)
    out.push_back(cfmt("[run.py] ... %lld lines omitted (kept the first %zu and the last %zu) ...", (long long)omitted,
                       head.size(), tail.size()));
  out.insert(out.end(), tail.begin(), tail.end());
  return {out, omitted};
}

// Returns a reference so that add can store a sighting through it. An unknown pattern is a
// programming error, hence the logic_error.
Val& Capture::seen_of(const std::string& pattern) {
  for (auto& s : seen)
    if (s.first == pattern) return s.second;
  throw std::logic_error(pattern);
}

Val Capture::counts_dict() const {
  Val d = Val::dict();
  for (int i = 0; i < 5; ++i) d.d->set(ISSUE_MARKERS[i][0], Val((long long)counts[i]));
  return d;
}

std::string signal_name(long long n) {
  static const std::pair<const char*, int> NAMES[] = {
      {"SIGHUP", SIGHUP},     {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},   {"SIGILL", SIGILL},
      {"SIGTRAP", SIGTRAP},   {"SIGABRT", SIGABRT},     {"SIGBUS", SIGBUS},     {"SIGFPE", SIGFPE},
      {"SIGKILL", SIGKILL},   {"SIGUSR1", SIGUSR1},     {"SIGSEGV", SIGSEGV},   {"SIGUSR2", SIGUSR2},
      {"SIGPIPE", SIGPIPE},   {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},   {"SIGCHLD", SIGCHLD},
      {"SIGCONT", SIGCONT},   {"SIGSTOP", SIGSTOP},     {"SIGTSTP", SIGTSTP},   {"SIGTTIN", SIGTTIN},
      {"SIGTTOU", SIGTTOU},   {"SIGURG", SIGURG},       {"SIGXCPU", SIGXCPU},   {"SIGXFSZ", SIGXFSZ},
      {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},   {"SIGWINCH", SIGWINCH}, {"SIGIO", SIGIO},
      {"SIGSYS", SIGSYS},
#ifdef SIGEMT
      {"SIGEMT", SIGEMT},
#endif
#ifdef SIGINFO
      {"SIGINFO", SIGINFO},
#endif
  };
  for (const auto& [name, num] : NAMES)
    if (num == n) return name;
  // Numbers outside the table, such as real-time signals, still get a readable text.
  return cfmt("signal %lld", n);
}

// The order of the tests decides the verdict: a fatal line beats a complete set of expected lines,
// and so does a bad exit. Exit status and missing functions count only if the runner ended by
// itself, since otherwise the status comes from the tool's own kill.
std::pair<std::string, std::string> classify(bool timed_out, bool stopped_early, std::optional<std::int64_t> rc,
                                             const Capture& c, bool has_expects) {
  const bool by_itself = !timed_out && !stopped_early;
  bool every = true;
  std::vector<std::string> never;
  for (const auto& s : c.seen)
    if (s.second.is_none()) {
      every = false;
      never.push_back(s.first);
    }
  auto never_seen = [&] { return vove::join(never, ", "); };
  if (!c.fatal.is_none())
    return {"CRASH", cfmt("fatal line %lld: ", (long long)vove::get(c.fatal, "line").i) + vove::S(c.fatal, "text")};
  // A negative code is a signal number with its sign turned, as decode_status makes it: -9 gives
  // "killed by SIGKILL".
  if (by_itself && rc && *rc < 0) return {"CRASH", "killed by " + signal_name(-*rc)};
  if (by_itself && rc && *rc > 0) return {"CRASH", cfmt("exited with code %lld", (long long)*rc)};
  if (by_itself && (c.counts[2] != 0 || c.counts[3] != 0))
    return {"CRASH", "stopped after jumping to a function the recompiler never emitted"};
  if (every && has_expects) return {"PASS", "every expected line appeared"};
  if (has_expects || by_itself) {
    if (timed_out) return {"HANG", "timeout with no crash; never saw: " + never_seen()};
    if (!has_expects) return {"FAIL", "exited by itself (code 0) before the timeout"};
    return {"FAIL", "exited by itself (code 0) without: " + never_seen()};
  }
  return {"PASS", "ran the whole timeout without a crash"};
}

std::string tail_text(const std::vector<std::string>& lines, std::int64_t max_chars) {
  const std::string joined = vove::join(lines, "\n");
  const std::int64_t n = std::int64_t(vove::cplen(joined));
  if (n <= max_chars) return joined;
  // The cut may land inside a line, so everything up to the first line end is dropped.
  // "abc\ndefg\nhi" with a limit of 6 is cut to "efg\nhi" and returned as "hi".
  std::string cut = vove::cpslice(joined, n - max_chars, n);
  size_t lf = cut.find('\n');
  return lf == std::string::npos ? cut : cut.substr(lf + 1);
}

// Returns the message for the first bad sequence, or nothing when all bytes are valid. E2 82 41
// gives "bytes in position 0-1: invalid continuation byte", because 82 fits and 41 does not.
std::optional<std::string> utf8_error(const std::string& bytes) {
  const size_t n = bytes.size();
  auto b = [&](size_t i) { return std::uint8_t(bytes[i]); };
  for (size_t p = 0; p < n;) {
    const std::uint8_t lead = b(p);
    if (lead < 0x80) {
      ++p;
      continue;
    }
    size_t len = 0;
    // The range for the second byte narrows after some leads: E0 and F0 would otherwise admit
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) len = 2;
    else if (lead == 0xE0) len = 3, lo = 0xA0;
    else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) len = 3;
    else if (lead == 0xED) len = 3, hi = 0x9F;
    else if (lead == 0xF0) len = 4, lo = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) len = 4;
    else if (lead == 0xF4) len = 4, hi = 0x8F;
    if (len == 0)
      return cfmt("'utf-8' codec can't decode byte 0x%02x in position %zu: invalid start byte", lead, p);
    if (p + 1 >= n) return cfmt("'utf-8' codec can't decode byte 0x%02x in position %zu: unexpected end of data", lead, p);
    if (b(p + 1) < lo || b(p + 1) > hi)
      return cfmt("'utf-8' codec can't decode byte 0x%02x in position %zu: invalid continuation byte", lead, p);
    for (size_t k = p + 2; k < p + len; ++k) {
      if (k >= n) return cfmt("'utf-8' codec can't decode bytes in position %zu-%zu: unexpected end of data", p, n - 1);
      if (b(k) < 0x80 || b(k) > 0xBF)
        return cfmt("'utf-8' codec can't decode bytes in position %zu-%zu: invalid continuation byte", p, k - 1);
    }
    p += len;
  }
  return std::nullopt;
}

}  // namespace vevazizov::console_run
