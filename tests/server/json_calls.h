// JSON calls of the real server's routes for the end-to-end tests: the answer
// keeps its status, its text and, when it is JSON, its parsed body.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "server/json.h"
#include "support/harness.h"

namespace json_calls {

struct Answer {
  int status = 0;
  Json body;         // null when the answer was not JSON
  std::string text;  // the answer as sent
};

inline Answer post(zt::Server& srv, const std::string& path, const Json& body) {
  auto r = srv.post(path, dump_json(body));
  Answer a;
  a.status = r.status;
  a.text = r.body;
  a.body = try_parse_json(r.body).value_or(Json());
  return a;
}

inline Json obj(std::initializer_list<std::pair<const std::string, Json>> members) {
  return Json(JsonObject(members));
}

}  // namespace json_calls
