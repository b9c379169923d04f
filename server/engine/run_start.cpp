// Starting a run: one run thread per session at a time; a prompt sent while
// one works waits in the session's queue. Also the agent slots all runs share.
#include <system_error>
#include <thread>

#include "server/engine/engine.h"

namespace eng {

std::atomic<int> g_running{0};
std::mutex g_slot_mu;
std::condition_variable g_slot_cv;

void wake_slot_waiters() {
  // Taking the lock orders this wake-up after any waiter's test of its stop
  // flag, so the waiter is either already waiting or sees the flag.
  { std::lock_guard<std::mutex> lock(g_slot_mu); }
  g_slot_cv.notify_all();
}

bool start_run_with(const SessionPtr& s, const std::string& prompt,
                    const std::function<void(std::function<void()>)>& launch) {
  std::unique_lock<std::mutex> lock(s->mu);
  if (s->running) {
    s->queue.push_back(prompt);
    s->cv.notify_all();
    return false;
  }
  s->running = true;
  s->stop.store(false);
  s->status = "running";
  if (s->title == "New session") s->title = clip(one_line(prompt), 70);
  try {
    SessionPtr keep = s;
    std::string p = prompt;
    launch([keep, p]() mutable { run(std::move(keep), std::move(p)); });
  } catch (const std::exception& e) {
    // No thread will ever clear `running`: without this the session could
    // be neither stopped, sent to, nor deleted again.
    s->running = false;
    s->status = "error";
    JsonObject ev;
    ev["type"] = "error";
    ev["text"] = std::string("The agent could not start: ") + e.what();
    push_locked(*s, std::move(ev));
    save_locked(*s);
    s->cv.notify_all();
    throw;
  }
  return true;
}

bool start_run(const SessionPtr& s, const std::string& prompt) {
  return start_run_with(s, prompt, [](std::function<void()> body) {
    std::thread([body = std::move(body)]() {
      try {
        body();
      } catch (...) {
      }
    }).detach();
  });
}

}  // namespace eng
