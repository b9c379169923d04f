// The run thread's body until the run loop is part of the engine: it ends the
// run at once, saying so, exactly as a run that fails before its first turn
// does, so the session is free again for the next prompt, a stop or a delete.
#include "server/engine/engine.h"

namespace eng {

void run(SessionPtr s, std::string prompt) {
  (void)prompt;
  std::lock_guard<std::mutex> lock(s->mu);
  JsonObject ev;
  ev["type"] = "error";
  ev["text"] = "The agent cannot run yet: this server has no run loop for agent sessions.";
  push_locked(*s, std::move(ev));
  s->status = "error";
  JsonObject st;
  st["type"] = "status";
  st["status"] = "error";
  push_locked(*s, std::move(st));
  s->running = false;
  s->allow_all = false;
  s->allow_risky = false;
  s->live.clear();
  s->queue.clear();
  save_locked(*s);
  s->cv.notify_all();
}

}  // namespace eng
