// Calls of the "/api/agent/" routes against the real server, for the engine's
// route tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "server/base/base.h"
#include "support/harness.h"

namespace agent_test {

struct Answer {
  int status = 0;
  Json body;
  std::string text;
  std::string error() const { return get_string(body, "error"); }
};

inline Json obj(std::initializer_list<std::pair<const std::string, Json>> members) {
  return Json(JsonObject(members));
}

struct Agent {
  zt::Server srv;
  explicit Agent(const zt::ServerOptions& o = {}) : srv(o) {}
  Answer call(const std::string& action, const Json& body) {
    auto r = srv.post("/api/agent/" + action, dump_json(body));
    return Answer{r.status, try_parse_json(r.body).value_or(Json()), r.body};
  }
  std::string project(const std::string& name) {
    std::string dir = srv.data_dir + "/projects/" + name;
    std::filesystem::create_directories(dir);
    return dir;
  }
  // Starts a session and gives its id.
  std::string start(Json body) {
    Answer a = call("start", body);
    return get_string(a.body, "id");
  }
  // Waits until the session's run has ended (at most two minutes); its view
  // then, or null.
  Json settled(const std::string& id) {
    // Waiting "since" a number no event reaches makes each call block until the
    // run ends or its live text changes: with "since" 0 the events already
    // there answer at once, and a run thread slow to start would outlast the
    // loop. The live text last seen is sent back, so only a change wakes us.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::string live;
    while (std::chrono::steady_clock::now() < deadline) {
      Answer a = call("events", obj({{"id", id}, {"since", 1e15}, {"wait", 5}, {"live", live}}));
      const Json* running = a.body.get("running");
      if (running && running->is_bool() && !running->as_bool())
        return call("events", obj({{"id", id}, {"since", 0}, {"wait", 0}})).body;
      if (a.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      live = get_string(a.body, "live");
    }
    return Json();
  }
};

}  // namespace agent_test
