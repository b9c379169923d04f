// A checker over many files with one start. Starting a box costs more than
// most checks of one file (bash -n, php -l), so each checker kind gets one
// box per request and a small shell loop inside it runs the checker once per
// file, writing a separator after each run on both streams; the server then
// cuts the two streams back into one capture per file.
//
// The separator holds random bytes drawn for this batch, after the project's
// files were written: a file whose text a checker quotes back cannot know it,
// so it cannot end its own run early and have its lines read as another
// file's. The exit code stands after the separator, where only the loop
// writes.
#include "server/quality/checker_batch.h"

#include <algorithm>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

namespace {

// The exit codes of coreutils' timeout for a run it had to stop (124; 137
// when the run was killed).
bool stopped_by_timeout(int code) { return code == 124 || code == 137; }

std::string head(const std::string& text, size_t from, size_t to, size_t cap) {
  if (from >= text.size() || to <= from) return "";
  return text.substr(from, std::min(to - from, cap));
}

// The captures of the runs, cut out of the loop's two streams.
std::vector<Captured> split_batch(const Captured& whole, const std::string& sep, size_t count, size_t cap) {
  std::vector<Captured> runs;
  const std::string err_sep = sep + "\n";
  size_t out_from = 0, err_from = 0;
  for (size_t i = 0; i < count; ++i) {
    Captured c;
    const size_t at = whole.out.find(sep, out_from);
    const size_t nl = at == std::string::npos ? std::string::npos : whole.out.find('\n', at);
    if (nl == std::string::npos) {
      // The run the batch's time limit stopped, or none: the box did not
      // start, or the output ran past its cap.
      if (!whole.timed_out) break;
      c.timed_out = true;
      c.out = head(whole.out, out_from, whole.out.size(), cap);
      c.err = head(whole.err, err_from, whole.err.size(), cap);
      runs.push_back(std::move(c));
      break;
    }
    int code = 0;
    for (size_t k = at + sep.size() + 1; k < nl && code < 100000; ++k)
      if (whole.out[k] >= '0' && whole.out[k] <= '9') code = code * 10 + (whole.out[k] - '0');
    c.code = code;
    if (stopped_by_timeout(code)) {
      c.timed_out = true;
      c.code = -1;
    }
    c.out = head(whole.out, out_from, at, cap);
    out_from = nl + 1;
    const size_t err_at = whole.err.find(err_sep, err_from);
    c.err = head(whole.err, err_from, err_at == std::string::npos ? whole.err.size() : err_at, cap);
    err_from = err_at == std::string::npos ? whole.err.size() : err_at + err_sep.size();
    runs.push_back(std::move(c));
  }
  return runs;
}

}  // namespace

BatchResult run_checker_batch(const CheckerBatch& b, const std::string& root, ProjectLife* life,
                              std::string& box_why) {
  BatchResult res;
  if (b.last.empty()) return res;
  const std::string sep = "zolva-run-end-" + random_hex(16);
  // Each run under coreutils' timeout, so that one file that keeps its
  // checker waiting (an include of a pipe) costs only its own time limit.
  std::string loop = "sep=$1; shift\nfor f do\n  ";
  const std::string timeout = find_program("timeout");
  if (!timeout.empty()) loop += shell_quote(timeout) + " -s KILL " + std::to_string(b.seconds) + " ";
  loop += shell_quote(b.program);
  for (const std::string& a : b.fixed) loop += " " + shell_quote(a);
  loop +=
      " \"$f\"\n"
      "  c=$?\n"
      "  printf '%s %s\\n' \"$sep\" \"$c\"\n"
      "  printf '%s\\n' \"$sep\" >&2\n"
      "done\n";
  std::vector<std::string> argv = {"/bin/sh", "-c", loop, "sh", sep};
  argv.insert(argv.end(), b.last.begin(), b.last.end());

  BoxPlan plan;
  plan.work = root;
  plan.read_only = {root, b.program};
  plan.read_only.insert(plan.read_only.end(), b.shown.begin(), b.shown.end());
  plan.cpu_seconds = b.seconds;
  const size_t count = b.last.size();
  const int total_seconds = b.seconds * static_cast<int>(count) + 10;
  const size_t total_cap = (b.cap + sep.size() + 16) * count;

  Captured whole;
  bool boxed = false;
  if (box_why.empty()) {
    const std::vector<std::string> box = confine_plan(plan, argv, box_why);
    if (!box.empty()) {
      whole = run_capture(box, root, {}, total_seconds, total_cap, nullptr, -1, true, life);
      boxed = true;
    } else if (box_why.empty()) {
      box_why = "The sandbox cannot be made on this computer.";
    }
  }
  if (!boxed) {
    if (b.box_only) {
      res.refused = box_why;
      return res;
    }
    // The box's own limits, set by the shell before the loop starts.
    std::string limits;
    if (plan.memory_kib > 0) limits += "ulimit -v " + std::to_string(plan.memory_kib) + "; ";
    if (plan.file_blocks > 0) limits += "ulimit -f " + std::to_string(plan.file_blocks) + "; ";
    if (plan.cpu_seconds > 0) limits += "ulimit -t " + std::to_string(plan.cpu_seconds) + "; ";
    argv[2] = limits + loop;
    whole = run_capture(argv, root, {}, total_seconds, total_cap, nullptr, -1, false, life);
  }
  res.runs = split_batch(whole, sep, count, b.cap);
  return res;
}
