// The IDE janitor: one thread, started by the first IDE request, that reaps
// idle terminals and app servers once a minute.
#include "server/ide/janitor.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "server/ide/ide.h"

bool term_idle_due(bool closed, int64_t last_seen, int64_t now) {
  return !closed && last_seen < now - kTermIdleLimit;
}

bool app_idle_due(bool exited, int64_t last_seen, int64_t now) {
  return last_seen < now - kAppIdleLimit || (exited && last_seen < now - kEndedAppIdleLimit);
}

void janitor_sweep(int64_t now) {
  std::vector<std::shared_ptr<Term>> terms;
  {
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    for (const auto& [id, t] : g_terms)
      if (term_idle_due(t->closed, t->last_seen, now)) terms.push_back(t);
  }
  // Their reader threads then see the end and take them out of the table.
  for (const auto& t : terms) term_kill(t);

  // Taken out of the table in the same hold as the decision, so an app started
  // anew for the project meanwhile is never the one stopped.
  std::vector<std::shared_ptr<AppProc>> apps;
  {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    for (auto it = g_procs.begin(); it != g_procs.end();) {
      if (app_idle_due(it->second->exited, it->second->last_seen, now)) {
        apps.push_back(std::move(it->second));
        it = g_procs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : apps) app_end(p);
}

namespace {

void janitor_thread() {
  for (;;) {
    try {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      janitor_sweep(mono_seconds());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "janitor: %s\n", e.what());
    } catch (...) {
    }
  }
}

}  // namespace

void ide_janitor() {
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(janitor_thread).detach();
    } catch (const std::exception& e) {
      // The next request tries nothing more: call_once counts a return as done.
      std::fprintf(stderr, "janitor: %s\n", e.what());
    }
  });
}
