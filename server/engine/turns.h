// The pieces of one agent step that sit around the tool executor: the model
// turn with its stream reader and live preview, questions to the user and the
// two project reads that go through the file routes, the approval guards of a
// tool call, and the completion rules with their per-run bookkeeping. Private
// to server/engine.
//
// The turn loop strings them together, per step:
//   model_turn(messages, candidate, true, 8000, &s.stop, live_preview(s)),
//   then clear_live(s);
//   for a reply with calls: begin_calls(book); per call guard_call(s, call,
//   id, hooks) (Stopped ends the run, Refused becomes the call's blocked
//   result with the refusal as its text), the executor, book_call(s, book,
//   call, label, record, routes); then, once the results are appended and
//   saved, rules_with_calls(...);
//   for a reply without calls: rules_without_calls(...).
// Finish sets the loop's report. The hooks come from the tool layer: its
// mutating and risky judges, the project's own tools, the edit preview, and
// the MCP money test.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/engine/engine.h"
#include "server/engine/replies.h"

namespace eng {

struct Scan;

// ---------------------------------------------------------------- model turn

// One model turn: the gathered answer (cleaned once the stream ended), the
// model named by the final event, the reason it failed ("" on success) and
// whether the final event arrived.
struct TurnResult {
  std::string text;
  std::string model;
  std::string error;
  bool finished = false;
  // The chat route finished the answer but its provider's stream broke after
  // some text: the text is a fragment, not the model's whole reply.
  bool cut = false;
};

using Turn = TurnResult;
using ProgressFn = std::function<void(const std::string&)>;

// Frames the chat route's event stream ("data: {json}" and a blank line) into
// a TurnResult and reports the text so far to `progress`: only after more
// than 250 ms since the last report (or since `last`, which the caller sets
// just before the request), at most once per piece. Holds no lock.
struct StreamReader {
  // Bounds of what one turn may keep: a model turn of 8,000 tokens is some
  // 32 KB, so these are reached only by a broken peer.
  static constexpr size_t kTextMax = 4 * 1024 * 1024;
  static constexpr size_t kEventMax = 1024 * 1024;
  static constexpr std::chrono::nanoseconds kThrottle{250000000};

  TurnResult& turn;
  ProgressFn progress;
  // Test seam: the monotonic clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::chrono::steady_clock::time_point last;
  std::string pending;
  bool skipping = false;  // inside an event past kEventMax, dropped whole
  bool text_cut = false;  // deltas past kTextMax were dropped

  StreamReader(TurnResult& t, ProgressFn p);
  void feed(const std::string& piece);
};

// Posts the messages to "/api/chat/stream" and reads the answer. `model` ""
// is sent as "auto". The stop flag ends the wait; errors are texts in the
// result ("stopped", "the answer was interrupted", "HTTP <status>" or the
// stream's own), never exceptions.
TurnResult model_turn(const std::vector<std::pair<std::string, std::string>>& messages, const std::string& model,
                      bool agentloop, int max_tokens, const std::atomic<bool>* stop, const ProgressFn& on_text);

// What model_turn does once the call returned: the failure texts for the
// call's status, the stop flag and a missing final event; reasoning removed
// and a confidence mark in the last 80 bytes cut.
void settle_turn(TurnResult& turn, int status, const std::atomic<bool>* stop);

// The live preview: the prose of a partial reply (without its calls and
// without a fenced block still streaming), trimmed, as the session's live
// text; wakes the session's waiters. Parses before it takes the lock.
void set_live(Session& s, const std::string& partial);
ProgressFn live_preview(Session& s);
// Empties the live text after a turn (and wakes the waiters).
void clear_live(Session& s);

// ---------------------------------------------------------------- questions and project reads

// How long a question waits for its answer when the caller names no limit:
// an unanswered question holds an agent slot, so it cannot wait for ever.
constexpr std::chrono::milliseconds kAnswerWait{60 * 60 * 1000};

struct Waited {
  std::optional<std::string> answer;  // nothing: stopped or timed out
  bool timed_out = false;
};

// Opens question qid of kind ("approval" or "question"), with status
// "waiting", and waits until the answer route fills the slot, the run is
// stopped or the limit passes; then status "running" again. A stop wins
// over an answer that came at the same moment.
Waited wait_answer_for(Session& s, const std::string& qid, const std::string& kind, std::chrono::milliseconds limit);
// The same with kAnswerWait; nothing when stopped or timed out.
std::optional<std::string> wait_answer(Session& s, const std::string& qid, const std::string& kind);

struct TreeFile {
  std::string path;
  double size = 0;
};
// The project's files as "/api/fs/tree" lists them; empty on any failure.
std::vector<TreeFile> tree(Session& s);
// The same, but a failed listing is nothing with its reason in `error`, so an
// unreadable project is not taken for an empty one.
std::optional<std::vector<TreeFile>> tree_checked(Session& s, std::string& error);
// One text file through "/api/fs/read": nothing when it cannot be read or is
// binary (too large counts as binary); *binary is set, never cleared.
std::optional<std::string> read_text(Session& s, const std::string& path, bool* binary);

// ---------------------------------------------------------------- approvals

// Refusal texts the model receives; the tool guards' own texts sit with them.
extern const char* const kPlanRefusal;
extern const char* const kAskUnwatched;
extern const char* const kUserDenied;
extern const char* const kUserDeniedSaid;  // + the answer
extern const char* const kMoneyUnwatched;
extern const char* const kAnswerTimedOut;

// What the guards ask of the tool layer. The loop fills them with the tool
// guards, the MCP money test and the project's own tools.
struct GuardHooks {
  std::function<bool(const Call&)> is_mutating;
  // The reason a command is risky, "" when it is not; sees the whole command.
  std::function<std::string(const std::string&)> risky_reason;
  std::function<bool(const std::string&)> money_tool;
  // The command line of the project's own tool that the call names; nothing
  // for any other call.
  std::function<std::optional<std::string>(const Call&)> custom_command;
  std::function<std::string(const std::string&, const std::string&)> edit_preview;
  std::chrono::milliseconds answer_wait = kAnswerWait;
};

enum class AnswerKind { AllowAll, Allow, Deny, Other };
AnswerKind classify_answer(const std::string& answer);

struct GuardVerdict {
  enum Kind { Pass, Refused, Stopped } kind = Pass;
  std::string refusal;  // "BLOCKED: ..." for Refused
};

// Runs the guards on one call in their order (plan, ask, money_ok removed,
// money, risky), asking the user where a guard needs an approval. The call
// may gain "money_ok": true. Stopped: the run was stopped during a question.
GuardVerdict guard_call(Session& s, Call& call, const std::string& id, const GuardHooks& hooks);

// ---------------------------------------------------------------- completion rules

// Texts given to the model as user messages.
extern const char* const kVerifyMsg;
extern const char* const kFailedActionsMsg;
extern const char* const kSameReplyMsg;
extern const char* const kNoToolCallMsg;
extern const char* const kHandoverMsg;
extern const char* const kRepeatNote;  // appended to a result's text

// The loop's view of one handled call, after the guards and the executor.
struct CallRecord {
  bool ok = true;
  bool blocked = false;
  std::string err;
  std::string text;  // the bookkeeping may append to it
};

// The per-loop state the completion rules keep (zero at each loop call).
struct RunBook {
  int tool_replies = 0;
  int no_call_replies = 0;
  int checks = 0;
  int handovers = 0;
  int empty_write_streak = 0;
  bool failed_in_reply = false;
  std::map<std::string, int> fail_counts;
  int inspect_count = 0;
  bool tests_run = false;
  bool tests_passed = false;
  std::vector<AuditWritten> written;
  std::set<std::string> audits_done;
  bool changed = false;
  // Test seam: the diagnostics call; unset, it posts "/api/dev/diagnostics".
  std::function<CallResult(const Json&)> diagnostics;
};

// Whether a command tests, builds, lints or checks the project.
bool check_command(const std::string& command);
// Whether a path is a source file worth a diagnostics run.
bool code_path(const std::string& path);

// At the start of the calls of a reply that has some.
void begin_calls(RunBook& book);
// Bookkeeping after one call; n_routes: routes of the current step.
void book_call(Session& s, RunBook& book, const Call& call, const std::string& label, CallRecord& rec,
               int n_routes);

enum class StepEnd { Next, Finish };
// After the results of a reply with calls were appended and saved.
StepEnd rules_with_calls(Session& s, RunBook& book, const Parsed& p, int remaining, int n_routes,
                         std::string& report);
// After a reply without calls was appended.
StepEnd rules_without_calls(Session& s, RunBook& book, const Parsed& p, int remaining, int n_routes,
                            std::string& report);
// The final-answer audit of the run's evidence: true when it sent the model
// back with a message (the report is not accepted).
bool completion_check(Session& s, RunBook& book, const std::string& report, const Json* done, int remaining);

// ---------------------------------------------------------------- the loop and the run

// Whether the first 200 bytes of a reply's prose read as the model thinking
// aloud (kept out of the user's view when the reply also does work).
bool looks_like_reasoning(const std::string& text);
// The messages of one model turn: the job message with a summary of the older
// steps, then the recent part of the conversation, same roles merged.
std::vector<std::pair<std::string, std::string>> turn_messages(
    const std::vector<std::pair<std::string, std::string>>& convo);
// The guard hooks wired to the tool layer's judges and the MCP money test.
GuardHooks tool_guard_hooks();
// One job, step by step, up to max_steps model replies: true with the report
// when the completion rules finished it, false when the steps ran out.
// `changed`: files changed and nothing run since. Throws Stopped on a stop
// and std::runtime_error "No model could answer (...)." when no candidate
// answers.
bool loop(Session& s, int max_steps, std::string& report, bool& changed);
// The review of a finished job by a second model: on FIX the agent gets one
// more loop of at most 16 steps, whose report and flag replace the first
// ones when it finishes.
void review_job(Session& s, const std::string& prompt, std::string& report, bool& changed);
// The reviewer's prompt; takes mu itself while it reads the events.
std::string review_prompt(Session& s, const std::string& job, const std::string& report,
                          const std::vector<Change>& changes);
// The verdict of a reviewer's answer: "FIX" or "PASS" (also without one).
std::string review_verdict(const std::string& answer);
// The answer without a verdict on its first line, trimmed.
std::string review_body(const std::string& answer);
// The project brief of the job message, built afresh from live sources;
// every source that fails leaves its part out.
std::string project_brief(Session& s);
// The brief's rules, skills and agents sections of a scan, each after "\n\n"
// (none for an empty scan).
std::string brief_scan_sections(const Scan& scan);

}  // namespace eng
