// The completion rules of a run: what the loop records after each tool call
// (changes, failures, check commands, inspections, written files, problems
// found after an edit), and what it does after each reply: go on, nudge the
// model to verify, hand over to another model, or accept the report once the
// audits of its evidence let it through.
//
// The two patterns run on PCRE2 with backtracking limits: a command is model
// text of up to 20,000 bytes, too long for std::regex's recursion.
#include <cmath>
#include <memory>

#include "server/base/base.h"
#include "server/engine/turns.h"
#include "server/ide/search.h"

namespace eng {

const char* const kVerifyMsg =
    "VERIFY FIRST: you changed files but have not run anything since, so nothing is checked yet. Run the tests or "
    "the program now (for example the project's test command) with bash and read the output. Fix what fails. Only "
    "send the ```done block after a real run shows it works, and report the real result.";
const char* const kFailedActionsMsg =
    "NOT DONE YET: some of the actions above failed (see TOOL RESULTS). Fix them, run the tests or the program, and "
    "only then send the ```done block.";
const char* const kSameReplyMsg =
    "NOT DONE YET: you sent the ```done block in the same reply as tool calls, before you could see their results, "
    "so your report is a guess. Read the TOOL RESULTS above, check the work for real, and send the report with the "
    "```done block in a reply of its own.";
const char* const kNoToolCallMsg =
    "TOOL RESULTS: (none \xE2\x80\x94 your reply had no tool call.) Continue the job with tool calls in ```tool "
    "blocks, or, if the job is completely done and verified, reply with the report and the ```done block.";
const char* const kHandoverMsg =
    "HANDOVER: the previous model stopped before the job was done (its last actions failed or nothing was "
    "changed). You are taking over now: read the TOOL RESULTS above, continue the JOB with tool calls (put the "
    "whole file in \"content\" for write_file), verify, and finish with the done block.";
const char* const kRepeatNote =
    "\nNOTE: this exact action has now failed 3 times. Stop repeating it: read the error, change the approach.";

namespace {

constexpr size_t kMaxWritten = 60;
constexpr size_t kWrittenTextMax = 200000;
constexpr size_t kMaxProblemLines = 12;
constexpr int kDiagnosticsLimitMs = 60000;
constexpr const char* kCheckingNote = "Checking the work before finishing.";

const EcmaRegex& check_rx() {
  static const EcmaRegex rx = ecma_compiled(R"RX((^|[\s;&|(])(npm|pnpm|yarn|bun)\s+(run\s+)?(test|build|lint|check)\b|node\s+--test|\b(jest|vitest|mocha|pytest|tsc|eslint|ctest|phpunit|rspec)\b|\b(cargo|go|dotnet|mvn|gradle)\s+(test|build)\b|(^|[\s;&|])make(\s|$))RX", false);
  return rx;
}

const EcmaRegex& code_rx() {
  static const EcmaRegex rx = ecma_compiled(R"RX(\.(js|mjs|cjs|jsx|ts|tsx|mts|py|c|cc|cpp|cxx|h|hpp|sh|bash|php|go|rs|json)$)RX", true);
  return rx;
}

bool found(const EcmaRegex& rx, const std::string& text) {
  thread_local std::unique_ptr<RxMatcher> m;
  if (!m) m = std::make_unique<RxMatcher>();
  return m->search(rx, text) == RxResult::Match;
}

// pref moves on to the next of the step's n routes.
void switch_model(Session& s, int n) {
  if (n < 1) return;
  std::lock_guard<std::mutex> lock(s.mu);
  s.pref = ((s.pref + 1) % n + n) % n;
}

void add_user(Session& s, const std::string& text, bool save) {
  std::lock_guard<std::mutex> lock(s.mu);
  s.convo.emplace_back("user", text);
  if (save) save_locked(s);
}

long long whole(const Json* v) {
  double n = jnum(v, 0);
  return std::isfinite(n) ? static_cast<long long>(to_int64(n)) : 0;
}

// "PROBLEMS in ..." for the errors the diagnostics route reports in a file
// just changed; "" when it reports none or cannot be asked.
std::string problems_after(Session& s, RunBook& book, const std::string& path) {
  JsonArray paths{Json(path)};
  JsonObject f;
  f["paths"] = Json(std::move(paths));
  Json body = P(s, std::move(f));
  CallResult r = book.diagnostics ? book.diagnostics(body)
                                  : call("/api/dev/diagnostics", body, nullptr, &s.stop, kDiagnosticsLimitMs);
  const Json* problems = r.json.get("problems");
  if (!r.json.is_object() || !problems || !problems->is_array()) return "";
  std::string lines;
  size_t taken = 0;
  for (const Json& p : problems->as_array()) {
    if (taken >= kMaxProblemLines) break;
    if (!p.is_object()) continue;
    const Json* sev = p.get("severity");
    if (!sev || !sev->is_string() || sev->as_string() != "error") continue;
    lines += get_string(p, "path") + ":" + std::to_string(whole(p.get("line"))) + ":" +
             std::to_string(whole(p.get("col"))) + " " + get_string(p, "message") + "\n";
    ++taken;
  }
  if (!taken) return "";
  return "\nPROBLEMS in " + path + " after this change (fix them):\n" + lines;
}

std::string report_of(const Parsed& p) {
  if (!p.text.empty()) return p.text;
  if (p.done) return get_string(*p.done, "summary");
  return "";
}

StepEnd finish_path(Session& s, RunBook& book, const Parsed& p, int remaining, std::string& report) {
  std::string r = report_of(p);
  const Json* done = p.done ? &*p.done : nullptr;
  if (!s.stop.load() && completion_check(s, book, r, done, remaining)) {
    book.no_call_replies = 0;
    return StepEnd::Next;
  }
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.ended_with_failures = !p.done && book.failed_in_reply;
  }
  report = r;
  return StepEnd::Finish;
}

}  // namespace

bool check_command(const std::string& command) { return found(check_rx(), command); }

bool code_path(const std::string& path) { return found(code_rx(), path); }

void begin_calls(RunBook& book) {
  book.tool_replies += 1;
  book.failed_in_reply = false;
}

void book_call(Session& s, RunBook& book, const Call& call, const std::string& label, CallRecord& rec,
               int n_routes) {
  const std::string tool = sfield(call, "tool");
  const bool file_tool = tool == "write_file" || tool == "edit_file" || tool == "delete_file";
  // 1. A failure of this reply.
  if (!rec.ok) book.failed_in_reply = true;
  // 2. File changes.
  if (file_tool && !rec.blocked) {
    std::lock_guard<std::mutex> lock(s.mu);
    (rec.ok ? s.changes_ok : s.changes_failed) += 1;
  }
  // 3. Empty writes.
  if (tool == "write_file" && !rec.ok && rec.err.find("has no \"content\"") != std::string::npos) {
    const int before = book.empty_write_streak;
    book.empty_write_streak += 1;
    if (before >= 1 && n_routes >= 2) {
      switch_model(s, n_routes);
      note(s, "Switching to another model: the last one kept sending empty file writes.");
      book.empty_write_streak = 0;
    }
  }
  // 4. Whether a change waits for a run.
  if (tool == "bash") {
    if ((rec.ok && !rec.blocked) || (!rec.ok && rec.err.empty())) book.changed = false;
  } else if (file_tool && rec.ok && !rec.blocked) {
    book.changed = true;
  }
  // 5. Check commands.
  if (tool == "bash" && !rec.blocked && check_command(sfield(call, "command"))) {
    book.tests_run = true;
    book.tests_passed = rec.ok;
    std::lock_guard<std::mutex> lock(s.mu);
    if (rec.ok) {
      s.failing_check.clear();
    } else if (rec.err.empty()) {
      s.failing_check = label;
    }
  }
  // 6. Inspections.
  if (rec.ok && !rec.blocked &&
      (tool == "read_file" || tool == "list_files" || tool == "glob" || tool == "search" || tool == "diagnostics" ||
       tool == "bash"))
    book.inspect_count += 1;
  // 7. Written files, for the placeholder audit.
  if (rec.ok && !rec.blocked && book.written.size() < kMaxWritten) {
    if (tool == "edit_file") {
      book.written.push_back({sfield(call, "path"), sfield(call, "new_text"), sfield(call, "old_text")});
    } else if (tool == "write_file") {
      book.written.push_back({sfield(call, "path"), clip(sfield(call, "content"), kWrittenTextMax), ""});
    }
  }
  // 8. Repeated failures.
  if (!rec.ok) {
    const std::string key = tool + "|" + sfield(call, "command") + sfield(call, "path");
    const int c = ++book.fail_counts[key];
    if (c >= 3) rec.text += kRepeatNote;
    if ((c == 5 || c == 9) && n_routes >= 2) {
      switch_model(s, n_routes);
      note(s, "Switching to another model: the same step kept failing.");
    }
  }
  // 9. Problems the change left in a source file.
  if ((tool == "write_file" || tool == "edit_file") && rec.ok && code_path(sfield(call, "path")))
    rec.text += problems_after(s, book, sfield(call, "path"));
}

StepEnd rules_with_calls(Session& s, RunBook& book, const Parsed& p, int remaining, int n_routes,
                         std::string& report) {
  (void)n_routes;
  if (!p.done || s.stop.load()) {
    book.no_call_replies = 0;
    return StepEnd::Next;
  }
  if (book.checks < 2) {
    std::string mode;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      mode = s.mode;
    }
    const char* msg = book.failed_in_reply              ? kFailedActionsMsg
                      : (book.changed && mode != "plan") ? kVerifyMsg
                                                         : kSameReplyMsg;
    add_user(s, msg, false);
    note(s, kCheckingNote);
    book.checks += 1;
    return StepEnd::Next;
  }
  if (completion_check(s, book, p.text, &*p.done, remaining)) return StepEnd::Next;
  report = p.text;
  return StepEnd::Finish;
}

StepEnd rules_without_calls(Session& s, RunBook& book, const Parsed& p, int remaining, int n_routes,
                            std::string& report) {
  std::string mode;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    mode = s.mode;
  }
  if (p.done) {
    if (book.checks < 2 && book.changed && mode != "plan") {
      add_user(s, kVerifyMsg, false);
      note(s, kCheckingNote);
      book.checks += 1;
      return StepEnd::Next;
    }
    return finish_path(s, book, p, remaining, report);
  }
  book.no_call_replies += 1;
  const int limit = book.tool_replies == 0 ? 3 : 2;
  if (book.no_call_replies < limit) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.convo.emplace_back("user", kNoToolCallMsg);
    }
    if (book.tool_replies == 0 && n_routes >= 1) switch_model(s, n_routes);
    {
      std::lock_guard<std::mutex> lock(s.mu);
      save_locked(s);
    }
    return StepEnd::Next;
  }
  bool attention;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    attention = book.failed_in_reply || (s.changes_failed > 0 && s.changes_ok == 0);
  }
  if (attention && book.handovers < 2 && n_routes >= 2) {
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.convo.emplace_back("user", kHandoverMsg);
    }
    switch_model(s, n_routes);
    note(s, "Switching to another model: the last one stopped before the job was done.");
    {
      std::lock_guard<std::mutex> lock(s.mu);
      save_locked(s);
    }
    book.handovers += 1;
    book.no_call_replies = 0;
    return StepEnd::Next;
  }
  return finish_path(s, book, p, remaining, report);
}

bool completion_check(Session& s, RunBook& book, const std::string& report, const Json* done, int remaining) {
  AuditInputs in;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    in.mode = s.mode;
    in.request = s.task;
  }
  in.inspections = book.inspect_count;
  in.check_ran = book.tests_run;
  in.check_passed = book.tests_passed;
  in.changed = book.changed;
  in.written = book.written;
  std::optional<AuditFired> fired = final_audit(in, book.audits_done, report, done, remaining);
  if (!fired) return false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.convo.emplace_back("user", fired->message);
  }
  note(s, fired->notice);
  std::lock_guard<std::mutex> lock(s.mu);
  save_locked(s);
  return true;
}

}  // namespace eng
