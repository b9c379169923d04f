// Calls of the "/api/ide/" routes from the tests: one real server with a
// project folder, a JSON body in, the status and the parsed answer out.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "server/json.h"
#include "support/harness.h"

namespace zt_ide {

struct Answer {
  int status = 0;
  Json body;
  std::string text;
  std::string error() const { return get_string(body, "error"); }
};

inline Json obj(std::initializer_list<std::pair<const std::string, Json>> members) {
  return Json(JsonObject(members));
}

// A server with one empty project folder.
struct Ide {
  zt::Server srv;
  std::string project;
  std::string dir;
  explicit Ide(const std::string& name = "demo")
      : project(name), dir(srv.data_dir + "/projects/" + name) {
    std::filesystem::create_directories(dir);
  }
  Answer call(const std::string& action, Json body) {
    if (!body.get("project")) body["project"] = project;
    auto r = srv.post("/api/ide/" + action, dump_json(body));
    Answer a;
    a.status = r.status;
    a.text = r.body;
    try {
      a.body = parse_json(r.body);
    } catch (const std::exception&) {
    }
    return a;
  }
  std::string file(const std::string& rel) const { return dir + "/" + rel; }
  std::string history() const { return srv.data_dir + "/.zolva_history/" + project; }
};

}  // namespace zt_ide
