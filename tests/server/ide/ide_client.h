// Calls of the "/api/ide/" routes against the real server, for the IDE tests.
#pragma once

#include <string>
#include <utility>

#include "server/base/base.h"
#include "support/harness.h"

namespace ide_test {

struct Answer {
  int status = 0;
  Json body;         // the parsed answer; null when it was not JSON
  std::string text;  // the answer as sent
};

inline Answer post(zt::Server& srv, const std::string& action, const Json& body) {
  auto r = srv.post("/api/ide/" + action, dump_json(body));
  Answer a;
  a.status = r.status;
  a.text = r.body;
  try {
    a.body = parse_json(r.body);
  } catch (...) {
  }
  return a;
}

inline Json obj(std::initializer_list<std::pair<const std::string, Json>> members) {
  return Json(JsonObject(members));
}

inline std::string error_of(const Answer& a) { return get_string(a.body, "error"); }

// Makes the project folder <data>/projects/<name> and returns its path.
inline std::string make_project(zt::Server& srv, const std::string& name) {
  std::string dir = srv.data_dir + "/projects/" + name;
  zt::write_file(dir + "/.keep", "");
  return dir;
}

}  // namespace ide_test
