// The second opinion on a finished job: a model other than the one that did
// the work reads the job, the report, the recent actions and the changed
// files, and answers PASS or FIX; a FIX goes back to the agent for one more
// short turn loop.
//
// Beyond the letter of the rules: a reviewer turn that was cut off or failed
// is recorded as SKIPPED, never as PASS, since the verdict it would have given
// is unknown.
#include <algorithm>
#include <memory>

#include "server/base/base.h"
#include "server/engine/turns.h"
#include "server/ide/search.h"
#include "server/llm/llm.h"

namespace eng {

namespace {

constexpr size_t kActionLines = 40;
// Characters of file content shared by the whole prompt; signed, because the running remainder is
// tested for having dropped to zero or below.
constexpr long kContentBudget = 12000;
constexpr size_t kFileMax = 3500;
constexpr size_t kReportMax = 2500;
constexpr size_t kBodyMax = 4000;
constexpr int kFixSteps = 16;

// Unanchored, so a verdict counts wherever it stands in the reply; the optional asterisks also
// accept "VERDICT: **FIX**".
const EcmaRegex& verdict_rx() {
  static const EcmaRegex rx = ecma_compiled(R"RX(VERDICT\s*:\s*\**\s*(PASS|FIX))RX", true);
  return rx;
}

const EcmaRegex& verdict_line_rx() {
  static const EcmaRegex rx = ecma_compiled(R"RX(^.*VERDICT\s*:\s*\**\s*(PASS|FIX)\**\s*\n?)RX", true);
  return rx;
}

const EcmaRegex& code_ext_rx() {
  static const EcmaRegex rx = ecma_compiled(
      R"RX(\.(c|cc|cpp|h|hpp|js|mjs|cjs|ts|py|java|go|rs|rb|php|sh|html|css|json|md|txt|yml|yaml|toml|sql)$)RX", true);
  return rx;
}

// One matcher per thread, built on first use. It holds the groups of its latest search, so read
// them before the same thread searches again.
RxMatcher& matcher() {
  thread_local std::unique_ptr<RxMatcher> m;
  if (!m) m = std::make_unique<RxMatcher>();
  return *m;
}

}  // namespace

// Anything but a readable FIX comes out as PASS, including an empty reply or one without a
// verdict. The caller must therefore check separately that the reply is there and complete.
std::string review_verdict(const std::string& answer) {
  RxMatcher& m = matcher();
  if (m.search(verdict_rx(), answer) != RxResult::Match || !m.has(1)) return "PASS";
  return lower(std::string(m.group(answer, 1))) == "fix" ? "FIX" : "PASS";
}

// For "**VERDICT: FIX**\n- bug" this gives "- bug"; a reply that does not open with a verdict line
// is only trimmed.
std::string review_body(const std::string& answer) {
  // Anchored at the start and "." stays on one line: only a verdict on the
  // first line goes, with what stands before it there.
  RxMatcher& m = matcher();
  if (m.search(verdict_line_rx(), answer) != RxResult::Match) return trim(answer);
  return trim(answer.substr(m.end(0)));
}

// Takes s.mu itself to copy the events, so the caller must not hold it. Files are read after the
// lock is released.
std::string review_prompt(Session& s, const std::string& job, const std::string& report,
                          const std::vector<Change>& changes) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    for (const Json& e : s.events) {
      if (get_string(e, "type") != "tool_done") continue;
      const Json* ok = e.get("ok");
      // A missing or non-boolean "ok" is shown to the reviewer as a failure.
      const bool good = ok && ok->is_bool() && ok->as_bool();
      lines.push_back("- " + get_string(e, "label") + " \xE2\x86\x92 " +
                      (good ? std::string("ok") : "FAILED: " + clip(get_string(e, "summary"), 120)));
    }
  }
  std::string actions;
  // Keeps the newest lines: with 55 actions it starts at index 15. The size test comes first
  // because the unsigned subtraction would wrap on a shorter list.
  for (size_t i = lines.size() > kActionLines ? lines.size() - kActionLines : 0; i < lines.size(); ++i)
    actions += lines[i] + "\n";
  std::string list;
  for (const Change& c : changes) list += (list.empty() ? "" : ", ") + c.path + " [" + c.status + "]";
  std::string contents;
  long budget = kContentBudget;
  for (const Change& c : changes) {
    // Files passed over in this loop still appear in the list of changed files, so the reviewer
    // knows of them without seeing their text.
    if (c.status == "deleted" || budget <= 0) continue;
    if (c.path.rfind(".workspace/", 0) == 0 || matcher().search(code_ext_rx(), c.path) != RxResult::Match) continue;
    auto content = read_text(s, c.path, nullptr);
    if (!content) continue;
    // The budget is positive here, so the cast cannot wrap. With four long files the first three
    // take 3500 each and the fourth gets the remaining 1500.
    const std::string chunk = clip(*content, std::min<size_t>(static_cast<size_t>(budget), kFileMax));
    contents += "\n--- " + c.path + " (" + c.status + ") ---\n" + chunk + "\n";
    budget -= static_cast<long>(chunk.size());
  }
  return "Review the work of Z.O.L.V.A AI's autonomous agent and decide whether the job is fully and correctly "
         "done.\n\nJOB: " +
         job + "\n\nAGENT REPORT:\n" + (report.empty() ? std::string("(none)") : clip(report, kReportMax)) +
         "\n\nACTIONS (latest last):\n" + actions + "\nFILES CHANGED (" + std::to_string(changes.size()) +
         "): " + list + "\n\nCURRENT CONTENT OF CHANGED FILES:" + (contents.empty() ? " (none readable)" : contents) +
         "\n\nReply with the first line exactly \"VERDICT: PASS\" or \"VERDICT: FIX\". Then at most 8 short bullets: "
         "real problems (bugs, missing requirements, claims that were not verified, broken run commands) and how to "
         "fix each. Check every requirement of the JOB against the actions and files: anything asked for but not "
         "done, stubbed or left \"for later\" without a real blocker is FIX. Check honesty: a report that claims "
         "more than the actions prove (e.g. \"100% complete\", \"all tests pass\" with no passing run) or that "
         "hides failures is FIX. Use FIX only for problems that matter; for PASS you may add brief suggestions.";
}

// Both report and changed are in-out: they keep the first run's values unless a fix loop runs and
// returns true.
void review_job(Session& s, const std::string& prompt, std::string& report, bool& changed) {
  const std::vector<Change> changes = change_list(s);
  std::string last;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    last = s.last_model;
  }
  std::string reviewer;
  for (const Route& r : candidates("auto")) {
    // Candidates are tried in order, and the last model is recognised by label or by name, since
    // either may be what was stored.
    if (r.label != last && r.name != last) {
      reviewer = r.id;
      break;
    }
  }
  // A job that changed nothing is reviewed only when its request asks for an assessment; without a
  // second model there is no review at all.
  if ((changes.empty() && !audit_assess_job(prompt)) || reviewer.empty()) return;
  note(s, "A second model is reviewing the work.");
  const std::string text = review_prompt(s, prompt, report, changes);
  TurnResult answer = model_turn({{"user", text}}, reviewer, false, 1500, &s.stop, nullptr);
  // A reply cut short may already contain a verdict, so completeness is decided apart from the
  // text.
  const bool whole = answer.finished && answer.error.empty() && !answer.cut;
  const std::string verdict = review_verdict(answer.text);
  const std::string body = review_body(answer.text);
  JsonObject ev;
  ev["type"] = "review";
  ev["verdict"] = answer.text.empty() || !whole ? "SKIPPED" : verdict;
  ev["text"] = body;
  ev["model"] = answer.model;
  push(s, std::move(ev));
  // The event is already pushed, so a review that leads to no fix is still recorded. A stop
  // requested during the review also ends here, before the conversation is touched.
  if (verdict != "FIX" || answer.text.empty() || !whole || s.stop.load()) return;
  {
    // The block ends the lock before loop is called with the same session.
    std::lock_guard<std::mutex> lock(s.mu);
    s.convo.emplace_back("user", "REVIEW \xE2\x80\x94 a second model reviewed your work and found problems:\n" +
                                     clip(body, kBodyMax) +
                                     "\n\nFix every real problem (verify each fix by running or testing), then "
                                     "finish again with the report and the done block. If a point is wrong, say "
                                     "why in the report.");
  }
  std::string fix_report;
  bool fix_changed = false;
  // One round only: the result of the fix loop is not reviewed again here.
  if (loop(s, kFixSteps, fix_report, fix_changed)) {
    report = fix_report;
    changed = fix_changed;
  }
}

}  // namespace eng
