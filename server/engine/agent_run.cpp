// The body of a run thread: it waits for an agent slot, then works through
// the session's prompts one job at a time (checkpoint, job message with the
// project brief, the turn loop, the "done" event and its notes), and on every
// way out gives the session and the slot back.
#include <chrono>
#include <memory>
#include <stdexcept>

#include "server/base/base.h"
#include "server/engine/turns.h"
#include "server/ide/search.h"
#include "server/llm/llm.h"

namespace eng {

namespace {

constexpr const char* kContinuation =
    "\n\nThis continues an earlier job in the same session; the earlier steps are summarised below.";
constexpr const char* kClosing = "\n\nStart now: act with tools, verify, and finish with the done block.";

constexpr int kCheckpointLimitMs = 600000;

int slot_limit() { return env_int("ZOLVA_MAX_AGENTS", 8, 1, 64); }

// A report is model text of any length: the pattern runs on PCRE2 with its
// backtracking limits.
bool claims_checked(const std::string& report) {
  static const EcmaRegex rx = ecma_compiled(R"RX(\b(tests?|specs?)\b[^.\n]{0,40}\b(pass|passed|passing|green|succeed)|\bverified\b|\bworks\b)RX", true);
  thread_local std::unique_ptr<RxMatcher> m;
  if (!m) m = std::make_unique<RxMatcher>();
  return m->search(rx, report) == RxResult::Match;
}

int64_t ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

void take_checkpoint(Session& s, const std::string& prompt) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.checkpoint.empty() || s.isolated) return;
  }
  JsonObject f;
  f["label"] = "Before agent: " + clip(one_line(prompt), 90);
  f["kind"] = "ai";
  // A stop ends the wait; the limit only ends a copy that never finishes.
  CallResult r = call("/api/ide/history/create", P(s, std::move(f)), nullptr, &s.stop, kCheckpointLimitMs);
  std::string id = r.status >= 200 && r.status <= 299 ? get_string(r.json, "id") : "";
  if (id.empty()) {
    // A stop cut the copy short: the run ends at once, with nothing to undo.
    if (s.stop.load()) return;
    // The brief tells the model a checkpoint was saved, and the user relies
    // on undo: a missing one must be said. The next job tries again.
    note(s, "Could not save a checkpoint (" + (r.status >= 200 && r.status <= 299 ? "no id" : r.error()) +
                "); undo will not be available for this job.");
    return;
  }
  std::lock_guard<std::mutex> lock(s.mu);
  s.checkpoint = id;
}

void finish_job(Session& s, const std::string& report, bool changed, std::chrono::steady_clock::time_point start) {
  const std::vector<Change> changes = change_list(s);
  JsonObject done;
  std::string mode, failing, id;
  bool nothing_changed = false, stalled = false, isolated;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.files = static_cast<int>(changes.size());
    JsonArray files;
    for (const Change& c : changes) files.push_back(obj({{"path", c.path}, {"status", c.status}}));
    done["type"] = "done";
    done["text"] = report;
    done["files"] = Json(std::move(files));
    done["steps"] = s.steps;
    done["ms"] = static_cast<double>(s.ms + ms_since(start));
    done["model"] = s.last_model;
    mode = s.mode;
    failing = s.failing_check;
    nothing_changed = changes.empty() && s.changes_failed > 0;
    stalled = s.ended_with_failures;
    isolated = s.isolated;
    id = s.id;
  }
  if (mode != "plan") {
    if (!failing.empty()) done["failing"] = failing;
    if (!failing.empty() || nothing_changed || stalled) done["attention"] = true;
  }
  push(s, std::move(done));
  if (mode != "plan") {
    if (!failing.empty()) {
      note(s, "Needs attention: the last check still fails (" + failing + "). Review the changes before using them.");
    } else if (nothing_changed) {
      note(s,
           "Needs attention: nothing was changed. Every file change the agent tried failed. Send \"continue\" or try "
           "again; a different model will pick it up.");
    } else if (stalled) {
      note(s,
           "Needs attention: the agent stopped right after a failed step without fixing it. Check the failed steps, "
           "then send \"continue\".");
    }
  }
  if (mode == "plan") {
    note(s, "Plan mode: nothing was changed. Review the plan, then run it in Ask or Auto mode.");
  } else if (changed && !changes.empty()) {
    note(s, claims_checked(report) ? "Heads up: the report says the work was checked, but nothing was run after the "
                                     "last change. Treat it as untested."
                                   : "Nothing was run after the last change, so this result is not tested yet.");
  }
  if (isolated && !changes.empty())
    note(s, "This agent worked in an isolated copy. Review with `zolva diff " + id + "`, then merge or discard.");
  set_status(s, "done");
}

// One job: finished with its "done" event, or paused when the steps ran out.
void run_job(Session& s, const std::string& prompt, std::chrono::steady_clock::time_point start) {
  if (s.stop.load() || project_gone(s)) throw Stopped{};
  take_checkpoint(s, prompt);
  const std::string brief = project_brief(s);
  int max_steps;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    const std::string job = "JOB: " + prompt + (s.convo.empty() ? "" : kContinuation) + "\n\n" + brief + kClosing;
    s.convo.emplace_back("user", job);
    s.task = prompt;
    max_steps = s.max_steps;
    save_locked(s);
  }
  std::string report;
  bool changed = false;
  if (!loop(s, max_steps, report, changed)) {
    note(s, "Reached the limit of " + std::to_string(max_steps) +
                " steps for one run. Send \"continue\" to let the agent keep going.");
    set_status(s, "paused");
    return;
  }
  bool review;
  std::string mode;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    review = s.review;
    mode = s.mode;
  }
  if (review && mode != "plan" && !s.stop.load()) review_job(s, prompt, report, changed);
  finish_job(s, report, changed, start);
}

}  // namespace

void run(SessionPtr sp, std::string prompt, std::uint64_t ticket) {
  Session& s = *sp;
  // A. The slot, in the order runs were started; lock order g_slot_mu before
  // s.mu.
  {
    std::unique_lock<std::mutex> lock(g_slot_mu);
    auto must_wait = [&] { return g_running.load() >= slot_limit() || !first_in_line(ticket); };
    if (must_wait()) {
      set_status(s, "queued");
      note(s, "Waiting for a free agent slot (" + std::to_string(slot_limit()) + " agents run at once).");
    }
    // The stop route wakes g_slot_cv after it set the flag, taking
    // g_slot_mu first, so the test below cannot miss it; the periodic
    // wake-up only bounds the wait.
    while (must_wait() && !s.stop.load()) g_slot_cv.wait_for(lock, std::chrono::seconds(5));
    g_running.fetch_add(1);
    // Out of line now, under g_slot_mu so no waiter misses it: the next run
    // may take a slot that is still free.
    drop_slot_ticket(ticket);
  }
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> held(s.mu, std::defer_lock);
  try {
    set_status(s, "running");
    {
      JsonObject ev;
      ev["type"] = "user";
      ev["text"] = prompt;
      push(s, std::move(ev));
    }
    for (;;) {
      run_job(s, prompt, start);
      // E. The next prompt, or the end with mu still held, so a prompt sent
      // now is either taken up here or starts a new run once running clears.
      held.lock();
      if (s.queue.empty() || s.stop.load()) break;
      prompt = s.queue.front();
      s.queue.pop_front();
      JsonObject ev;
      ev["type"] = "user";
      ev["text"] = prompt;
      ev["seq"] = static_cast<double>(s.next_seq++);
      ev["t"] = static_cast<double>(now_ms());
      s.events.emplace_back(std::move(ev));
      s.status = "running";
      held.unlock();
    }
  } catch (const Stopped&) {
    if (held.owns_lock()) held.unlock();
    note(s, "Stopped by you.");
    set_status(s, "stopped");
  } catch (const std::exception& e) {
    if (held.owns_lock()) held.unlock();
    JsonObject ev;
    ev["type"] = "error";
    ev["text"] = e.what();
    push(s, std::move(ev));
    set_status(s, "error");
  } catch (...) {
    if (held.owns_lock()) held.unlock();
    JsonObject ev;
    ev["type"] = "error";
    ev["text"] = "The run failed.";
    push(s, std::move(ev));
    set_status(s, "error");
  }
  // F. Every way out.
  if (!held.owns_lock()) held.lock();
  s.ms += ms_since(start);
  s.running = false;
  s.allow_all = false;
  s.allow_risky = false;
  s.live.clear();
  s.queue.clear();
  save_locked(s);
  s.cv.notify_all();
  held.unlock();
  {
    std::lock_guard<std::mutex> lock(g_slot_mu);
    g_running.fetch_sub(1);
  }
  g_slot_cv.notify_all();
}

}  // namespace eng
