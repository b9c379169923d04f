// The "/api/agent/" router: its gate, the session routes (start, list, get,
// send, stop, answer, mode, delete), the long wait for events, the model list
// and the stop of a command-line server.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "server/base/base.h"
#include "server/engine/agent_routes.h"
#include "server/engine/engine.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/llm/llm.h"
#include "server/workspace/workspace.h"

namespace eng {

namespace {

constexpr size_t kModelMax = 120;
constexpr size_t kTitleMax = 70;
constexpr size_t kAnswerMax = 4000;
constexpr size_t kListMax = 200;
constexpr size_t kViewGet = 4000;
constexpr size_t kViewWait = 400;
constexpr int kWaitDefault = 20;
constexpr int kWaitMax = 25;
constexpr auto kClientCheck = std::chrono::milliseconds(250);

bool is_mode(const std::string& m) { return m == "plan" || m == "ask" || m == "auto"; }

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name, folder and copy checks come before the session enters g_sessions, so a start refused
// by them leaves no entry there. A run begins only if a prompt was given; without one the session
// is created idle.
void route_start(int fd, const Json& body) {
  const std::string project = get_string(body, "project");
  const std::string prompt = trim(get_string(body, "prompt"));
  if (!valid_project_name(project)) {
    send_error(fd, 400, "Choose a project.");
    return;
  }
  if (!is_dir(projects_root() + "/" + project)) {
    send_error(fd, 404, "Project not found: " + project);
    return;
  }
  // Nothing is made (no session, no copy) for a project that is going.
  if (life_ended(life_id(*project_life(project)))) throw ProjectEnding();
  auto s = std::make_shared<Session>();
  s->id = new_id();
  s->created = s->updated = now_ms();
  std::string mode = get_string(body, "mode", "auto");
  s->mode = (mode == "plan" || mode == "ask") ? mode : "auto";
  std::string model = get_string(body, "model", "auto").substr(0, kModelMax);
  s->model = model.empty() ? "auto" : model;
  if (const Json* m = body.get("max_steps"); m && m->is_number()) {
    double v = std::trunc(m->as_number());
    // Written as !(v >= 1) so that NaN also lands on 1; 0 gives 1, 3.9 gives 3 and 500 gives 200.
    s->max_steps = !(v >= 1) ? 1 : (v >= 200 ? 200 : static_cast<int>(v));
  }
  // Review needs an explicit true, whereas interactive stays on unless the body holds an explicit
  // false.
  s->review = body.get("review") && body.get("review")->is_bool() && body.get("review")->as_bool();
  s->interactive = !(body.get("interactive") && body.get("interactive")->is_bool()) ||
                   body.get("interactive")->as_bool();
  s->project = project;
  const std::string title = get_string(body, "title");
  if (!title.empty()) s->title = clip(one_line(title), kTitleMax);
  const Json* iso = body.get("isolate");
  if (iso && iso->is_bool() && iso->as_bool()) {
    // base keeps the original project's name, while project is replaced by the copy's below;
    // route_list filters on both, so the session still shows under its original.
    s->base = project;
    s->isolated = true;
    std::string err;
    std::string name = fork_project(*s, err);
    if (name.empty()) {
      send_error(fd, 500, err);
      return;
    }
    s->project = name;
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_sessions[s->id] = s;
  }
  save(*s);
  if (!prompt.empty()) start_run(s, prompt);
  send_json(fd, 200, session_view(*s, 0, kViewWait));
}

double updated_of(const Json& e) { return jnum(e.get("updated"), 0); }

// Joins the sessions in memory with those found only on disk. Memory is read first and its ids go
// into seen, so a live session is not listed again from its file, which may be older.
void route_list(int fd, const Json& body) {
  const std::string filter = get_string(body, "project");
  JsonArray all;
  std::set<std::string> seen;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const auto& [id, s] : g_sessions) {
      // The lock order is g_mu, then the session's mu; taking g_mu while holding a session's mu
      // could deadlock with this loop.
      std::lock_guard<std::mutex> sl(s->mu);
      seen.insert(id);
      all.push_back(meta_json(*s));
    }
  }
  if (DIR* d = opendir((engine_dir() + "/runs").c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // Six characters is the least that leaves an id before ".json"; names holding ".manifest."
      // are not sessions and are passed over.
      if (name.size() < 6 || name.compare(name.size() - 5, 5, ".json") != 0 ||
          name.find(".manifest.") != std::string::npos)
        continue;
      std::string id = name.substr(0, name.size() - 5);
      if (seen.count(id) || !valid_session_id(id)) continue;
      if (SessionPtr s = load_session(id)) all.push_back(meta_json(*s));
    }
    closedir(d);
  }
  // Sorting comes before the cap below, so the entries dropped are the oldest.
  std::stable_sort(all.begin(), all.end(), [](const Json& a, const Json& b) { return updated_of(a) > updated_of(b); });
  const bool show_all = body.get("all") && body.get("all")->is_bool() && body.get("all")->as_bool();
  JsonArray kept;
  for (Json& e : all) {
    if (kept.size() >= kListMax) break;
    if (!filter.empty() && get_string(e, "project") != filter && get_string(e, "base") != filter) continue;
    const Json* disc = e.get("discarded");
    const Json* merged = e.get("merged");
    bool discarded = disc && disc->is_bool() && disc->as_bool();
    bool was_merged = merged && merged->is_bool() && merged->as_bool();
    // A discarded session stays listed if it had been merged, or if the caller asks for all.
    if (!show_all && discarded && !was_merged) continue;
    kept.push_back(std::move(e));
  }
  Json o = obj({{"sessions", Json(std::move(kept))},
                {"running", g_running.load()},
                {"max", env_int("ZOLVA_MAX_AGENTS", 8, 1, 64)}});
  send_json(fd, 200, o);
}

// ranked holds what candidates gives for "auto", in its order; all holds g_routes without the
// local ones, and marks blocked routes rather than leaving them out.
void route_models(int fd) {
  JsonArray ranked, all;
  for (const Route& r : candidates("auto"))
    ranked.push_back(obj({{"id", r.id}, {"label", r.label}, {"provider", r.provider_name}}));
  for (const Route& r : g_routes) {
    if (r.local) continue;
    all.push_back(obj({{"id", r.id}, {"label", r.label}, {"paid", r.paid}, {"blocked", route_blocked(r).has_value()}}));
  }
  send_json(fd, 200, obj({{"ranked", Json(std::move(ranked))}, {"all", Json(std::move(all))}}));
}

void route_server_stop(int fd) {
  const char* v = std::getenv("ZOLVA_CLI_SERVER");
  if (!v || std::string(v) != "1") {
    send_error(fd, 403, "This engine belongs to the Z.O.L.V.A AI app or a service; close it there.");
    return;
  }
  send_json(fd, 200, obj({{"ok", true}}));
  // _exit after the children are stopped: exit() would run static
  // destructors under the feet of connection and run threads still working.
  std::thread([] {
    // The pause gives the reply just sent time to reach the client before the process ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zolva_shutdown_children();
    // _exit does not flush stdio buffers, so they are written out here.
    std::fflush(nullptr);
    _exit(0);
  }).detach();
}

void route_send(int fd, const SessionPtr& s, const Json& body) {
  const std::string prompt = trim(get_string(body, "prompt"));
  if (prompt.empty()) {
    send_error(fd, 400, "Write a message.");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->discarded) {
      send_error(fd, 409, "This agent's copy was discarded.");
      return;
    }
    const std::string mode = get_string(body, "mode");
    // An unknown or absent mode leaves the current one, unlike in route_start, which falls back to
    // "auto".
    if (is_mode(mode)) s->mode = mode;
    const std::string model = get_string(body, "model");
    if (!model.empty()) s->model = model.substr(0, kModelMax);
  }
  bool started = start_run(s, prompt);
  int64_t seq;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    seq = s->next_seq - 1;
  }
  send_json(fd, 200, obj({{"ok", true}, {"queued", !started}, {"seq", static_cast<double>(seq)}}));
}

void route_stop(int fd, const SessionPtr& s) {
  request_stop(*s);
  send_json(fd, 200, obj({{"ok", true}}));
}

// An empty qid answers whichever question is open. The check and the store happen under one lock,
// so the question cannot change between them. waiting is not cleared here, so a second answer to
// the same question can replace the first.
void route_answer(int fd, const SessionPtr& s, const Json& body) {
  std::lock_guard<std::mutex> lock(s->mu);
  const std::string qid = get_string(body, "qid");
  if (!s->waiting.empty() && (qid.empty() || qid == s->waiting)) {
    s->answer = get_string(body, "answer").substr(0, kAnswerMax);
    // route_events threads wait on this same condition, so waking just one thread could miss the
    // one that needs the answer.
    s->cv.notify_all();
    send_json(fd, 200, obj({{"ok", true}}));
    return;
  }
  send_error(fd, 409, "The agent is not waiting for that answer.");
}

void route_mode(int fd, const SessionPtr& s, const Json& body) {
  std::lock_guard<std::mutex> lock(s->mu);
  const std::string mode = get_string(body, "mode");
  if (is_mode(mode)) s->mode = mode;
  const std::string model = get_string(body, "model");
  if (!model.empty()) s->model = model.substr(0, kModelMax);
  // During a run this route changes the session in memory only; an idle session is written at
  // once, with mu still held for save_locked.
  if (!s->running) save_locked(*s);
  send_json(fd, 200, meta_json(*s));
}

void route_delete(int fd, const SessionPtr& s) {
  {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->running) {
      send_error(fd, 409, "Stop the agent first.");
      return;
    }
    if (s->busy) {
      send_error(fd, 409, "Another merge, discard or undo of this agent is still running.");
      return;
    }
    // Set under the same lock as the checks, so two deletes cannot both pass; it keeps the session
    // claimed while mu is released for the work below.
    s->busy = true;
  }
  Session view;
  bool has_copy;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    has_copy = s->isolated && !s->discarded;
    view.project = s->project;
    view.base = s->base;
    view.git = s->git;
  }
  if (has_copy) remove_copy(view, false);
  if (valid_session_id(s->id)) {
    release_blobs(s->id);
    // The files go before the map entry: were the entry erased first, a route_list in between
    // could find the file and list the session again.
    unlink(session_file(s->id).c_str());
    unlink(manifest_file(s->id).c_str());
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_sessions.erase(s->id);
  }
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->busy = false;
  }
  send_json(fd, 200, obj({{"ok", true}}));
}

void route_events(int fd, const SessionPtr& s, const Json& body) {
  const int64_t since = to_int64(std::trunc(jnum(body.get("since"), 0)));
  int wait = kWaitDefault;
  if (const Json* w = body.get("wait"); w && w->is_number()) {
    double v = std::trunc(w->as_number());
    // NaN and values below 1 mean no wait; 3.7 gives 3 and 60 gives 25.
    wait = !(v >= 1) ? 0 : (v > kWaitMax ? kWaitMax : static_cast<int>(v));
  }
  const std::string live = get_string(body, "live");
  {
    std::unique_lock<std::mutex> lock(s->mu);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    // News is an event numbered above since, live text differing from what the client has, or a
    // session that is not running, so an idle one is answered at once.
    auto news = [&] { return s->next_seq - 1 > since || (!s->live.empty() && s->live != live) || !s->running; };
    // A client that goes away (a closed page, a stopped in-process call) ends
    // the wait: nobody would read the answer, and the caller may be waiting
    // for this thread to end.
    while (!news()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Waiting releases the lock and ends at news, at the deadline or after 250 ms, whichever
      // comes first. Without the short slices a lost client could hold this thread for up to 25
      // seconds.
      if (s->cv.wait_until(lock, std::min(deadline, now + kClientCheck), news)) break;
      if (client_gone(fd)) return;
    }
  }
  send_json(fd, 200, session_view(*s, since, kViewWait));
}

void dispatch(int fd, const std::string& action, const Json& body) {
  if (action == "server-stop") return route_server_stop(fd);
  if (action == "models") return route_models(fd);
  if (action == "start") return route_start(fd, body);
  if (action == "list") return route_list(fd, body);
  // The actions above work without a session; from here an id is needed, so even an unknown action
  // gets the session error when its id is not found.
  SessionPtr s = get_session(get_string(body, "id"));
  if (!s) {
    send_error(fd, 404, "No agent session with that id.");
    return;
  }
  if (action == "get") {
    send_json(fd, 200, session_view(*s, to_int64(std::trunc(jnum(body.get("since"), 0))), kViewGet));
  } else if (action == "events") {
    route_events(fd, s, body);
  } else if (action == "send") {
    route_send(fd, s, body);
  } else if (action == "stop") {
    route_stop(fd, s);
  } else if (action == "answer") {
    route_answer(fd, s, body);
  } else if (action == "mode") {
    route_mode(fd, s, body);
  } else if (action == "delete") {
    route_delete(fd, s);
  } else if (!handle_review_route(fd, action, s, body)) {
    send_error(fd, 404, "Unknown agent action.");
  }
}

}  // namespace

}  // namespace eng

// Returns false only for paths outside the prefix, leaving them to the caller; a refused or failed
// request still counts as handled.
bool handle_engine_api(int fd, const HttpRequest& req) {
  static const std::string kPrefix = "/api/agent/";
  if (req.path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  if (!require_client_and_post(fd, req)) return true;
  auto body = parse_request_json(req, fd);
  if (!body) return true;
  try {
    eng::dispatch(fd, req.path.substr(kPrefix.size()), *body);
  } catch (const eng::ProjectEnding& e) {
    // A second response on top of one already begun would garble it, so an error after that point
    // is left unsent.
    if (!response_started()) send_error(fd, 409, e.what());
  } catch (const std::exception& e) {
    if (!response_started()) send_error(fd, 500, e.what());
  }
  return true;
}
