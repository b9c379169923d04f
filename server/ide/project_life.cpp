// Project lives: the processes the IDE services start for a project, counted
// in the project's life, and the end of that life when the project is
// deleted or renamed.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <vector>

#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/ide/ide.h"
#include "server/ide/janitor.h"

struct ProjectLife {
  uint64_t id = 0;
  // Under the lives' mutex.
  bool ended = false;
  int ends = 0;            // ProjectEnd objects holding the name
  std::set<int> keepers;   // kept children of the life not yet reaped
};

namespace {

// What an ended life's processes get first; whatever is left then is killed.
constexpr int kEndGraceMs = 300;
// How long an end waits for the last of them (a process stuck in the kernel
// ends only when it comes out).
constexpr auto kEndWait = std::chrono::seconds(5);

struct Lives {
  std::mutex mu;
  std::condition_variable cv;  // a kept child has left its life
  std::map<std::string, std::shared_ptr<ProjectLife>> by_name;
  uint64_t next_id = 1;
};

// Allocated once and never freed: kept children leave their lives from
// detached threads that may outlive static destruction at exit.
Lives& lives() {
  static Lives* all = new Lives;
  return *all;
}

std::shared_ptr<ProjectLife> life_locked(Lives& all, const std::string& project) {
  std::shared_ptr<ProjectLife>& slot = all.by_name[project];
  if (!slot) {
    slot = std::make_shared<ProjectLife>();
    slot->id = all.next_id++;
  }
  return slot;
}

}  // namespace

std::shared_ptr<ProjectLife> project_life(const std::string& project) {
  Lives& all = lives();
  std::lock_guard<std::mutex> lock(all.mu);
  return life_locked(all, project);
}

uint64_t life_id(const ProjectLife& life) { return life.id; }

bool life_ended(uint64_t id) {
  Lives& all = lives();
  std::lock_guard<std::mutex> lock(all.mu);
  for (const auto& [name, life] : all.by_name)
    if (life->id == id) return life->ended;
  return true;
}

bool life_join(ProjectLife& life, int keeper) {
  Lives& all = lives();
  std::lock_guard<std::mutex> lock(all.mu);
  if (life.ended) {
    // Started while its project was being deleted or renamed: it goes too.
    end_kept_child(keeper, SIGKILL, 0);
    return false;
  }
  life.keepers.insert(keeper);
  return true;
}

void life_leave(ProjectLife& life, int keeper) {
  Lives& all = lives();
  std::lock_guard<std::mutex> lock(all.mu);
  if (life.keepers.erase(keeper)) all.cv.notify_all();
}

ProjectEnd::ProjectEnd(const std::string& project) : project_(project) {
  Lives& all = lives();
  {
    std::lock_guard<std::mutex> lock(all.mu);
    life_ = life_locked(all, project);
    life_->ended = true;
    ++life_->ends;
    // Under the lock: a child leaves its life before it is reaped, so each
    // of these ids is still the keeper's own.
    for (int keeper : life_->keepers) end_kept_child(keeper, SIGTERM, kEndGraceMs);
    ended_ = static_cast<int>(life_->keepers.size());
  }
  // The agent's runs in the project, or in a copy of it, are stopped as the
  // user would stop them; none can start now that the life has ended, and
  // their commands are ending with the rest.
  eng::end_project_runs(project);
  // The app and the terminals out of their tables: nothing shows them, nor
  // serves them under the name, once the project has gone. No new life can
  // put one there while this end holds the name.
  std::shared_ptr<AppProc> app;
  {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    auto it = g_procs.find(project);
    if (it != g_procs.end()) {
      app = std::move(it->second);
      g_procs.erase(it);
    }
  }
  std::vector<std::shared_ptr<Term>> terms;
  {
    std::lock_guard<std::mutex> lock(g_terms_mutex);
    for (auto it = g_terms.begin(); it != g_terms.end();) {
      if (it->second->project == project) {
        terms.push_back(std::move(it->second));
        it = g_terms.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& t : terms) term_kill(t);
  if (app) app_end(app);
  {
    std::unique_lock<std::mutex> lock(all.mu);
    all.cv.wait_for(lock, kEndWait, [&] { return life_->keepers.empty(); });
  }
  end_box_net(life_->id);
}

ProjectEnd::~ProjectEnd() {
  Lives& all = lives();
  std::lock_guard<std::mutex> lock(all.mu);
  if (--life_->ends > 0) return;
  auto it = all.by_name.find(project_);
  if (it != all.by_name.end() && it->second == life_) all.by_name.erase(it);
}
