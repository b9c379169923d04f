// Starting a run: one run thread per session at a time; a prompt sent while
// one works waits in the session's queue. Also the agent slots all runs share.
#include <chrono>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "server/engine/engine.h"
#include "server/ide/ide.h"

namespace eng {

std::atomic<int> g_running{0};
std::mutex g_slot_mu;
std::condition_variable g_slot_cv;

namespace {

// How long the end of a project waits for its runs: past the grace of an
// in-process call that ignores its stop, so such a call does not outlast it.
constexpr auto kRunEndWait = std::chrono::seconds(15);

bool ended(std::uint64_t life) { return life != 0 && life_ended(life); }

// Tickets of started runs that have no slot yet, oldest first. Its mutex is
// a leaf: taken under s.mu or g_slot_mu, never the other way round. Never
// destroyed: a detached run thread may give its ticket back while the
// process exits.
struct Line {
  std::mutex mu;
  std::set<std::uint64_t> waiting;
  std::uint64_t last = 0;
};
Line& line() {
  static Line* l = new Line;
  return *l;
}

// Owned by the run's thread body: a body that is dropped unrun (the thread
// could not start) gives its place in line back.
struct SlotTicket {
  std::uint64_t id;
  explicit SlotTicket(std::uint64_t i) : id(i) {}
  SlotTicket(const SlotTicket&) = delete;
  SlotTicket& operator=(const SlotTicket&) = delete;
  ~SlotTicket() { drop_slot_ticket(id); }
};

}  // namespace

std::uint64_t take_slot_ticket() {
  Line& l = line();
  std::lock_guard<std::mutex> lock(l.mu);
  l.waiting.insert(++l.last);
  return l.last;
}

void drop_slot_ticket(std::uint64_t ticket) {
  bool was_waiting;
  {
    Line& l = line();
    std::lock_guard<std::mutex> lock(l.mu);
    was_waiting = l.waiting.erase(ticket) > 0;
  }
  // The next in line may go now; its periodic wake-up bounds a missed one.
  if (was_waiting) g_slot_cv.notify_all();
}

bool first_in_line(std::uint64_t ticket) {
  Line& l = line();
  std::lock_guard<std::mutex> lock(l.mu);
  return l.waiting.empty() || *l.waiting.begin() == ticket;
}

void wake_slot_waiters() {
  // Taking the lock orders this wake-up after any waiter's test of its stop
  // flag, so the waiter is either already waiting or sees the flag.
  { std::lock_guard<std::mutex> lock(g_slot_mu); }
  g_slot_cv.notify_all();
}

void request_stop(Session& s) {
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stop.store(true);
    s.queue.clear();
    s.cv.notify_all();
  }
  wake_slot_waiters();
}

bool project_gone(const Session& s) { return ended(s.life.load()) || ended(s.base_life.load()); }

void end_project_runs(const std::string& project) {
  std::vector<SessionPtr> runs;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const auto& [id, s] : g_sessions) {
      std::lock_guard<std::mutex> sl(s->mu);
      if (s->running && (s->project == project || (s->isolated && s->base == project))) runs.push_back(s);
    }
  }
  // The life has ended before this is called, so no run of the project
  // starts after this look: each one that may act on it is in the list.
  for (const SessionPtr& s : runs) request_stop(*s);
  const auto deadline = std::chrono::steady_clock::now() + kRunEndWait;
  for (const SessionPtr& s : runs) {
    std::unique_lock<std::mutex> lock(s->mu);
    s->cv.wait_until(lock, deadline, [&] { return !s->running; });
  }
}

bool start_run_with(const SessionPtr& s, const std::string& prompt,
                    const std::function<void(std::function<void()>)>& launch) {
  std::unique_lock<std::mutex> lock(s->mu);
  // Tested under mu: the end of a life marks it ended first and then stops
  // the running sessions under their mu, so a start either sees the mark or
  // is running by the time it is stopped.
  const std::uint64_t life = life_id(*project_life(s->project));
  const std::uint64_t base_life = s->isolated ? life_id(*project_life(s->base)) : 0;
  if (ended(life) || ended(base_life)) throw ProjectEnding();
  if (s->running) {
    s->queue.push_back(prompt);
    s->cv.notify_all();
    return false;
  }
  s->running = true;
  s->stop.store(false);
  s->life.store(life);
  s->base_life.store(base_life);
  s->status = "running";
  if (s->title == "New session") s->title = clip(one_line(prompt), 70);
  try {
    SessionPtr keep = s;
    std::string p = prompt;
    auto ticket = std::make_shared<SlotTicket>(take_slot_ticket());
    launch([keep, p, ticket]() mutable { run(std::move(keep), std::move(p), ticket->id); });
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
