// JSON calls of the real server's routes for the end-to-end tests: the answer
// keeps its status, its text and, when it is JSON, its parsed body.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/base/base.h"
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

// The body of the password routes: {"password": ...}.
inline std::string pw_body(const std::string& password) {
  Json o{JsonObject{}};
  o["password"] = password;
  return dump_json(o);
}

// Options of a server whose HOME is the given folder.
inline zt::ServerOptions with_home(const std::string& home) {
  zt::ServerOptions o;
  o.env = {{"HOME", home}};
  return o;
}

// One refused call of a route table: the action, its body, and the status
// and "error" text it must get.
struct Refusal {
  std::string action;
  Json body;
  int status;
  std::string error;
};

inline void expect_refusals(const std::vector<Refusal>& cases,
                            const std::function<Answer(const std::string&, const Json&)>& call) {
  for (const Refusal& c : cases) {
    auto a = call(c.action, c.body);
    EXPECT_EQ(a.status, c.status) << c.action << " " << dump_json(c.body).substr(0, 100) << " " << a.text.substr(0, 200);
    EXPECT_EQ(get_string(a.body, "error"), c.error) << c.action << " " << dump_json(c.body).substr(0, 100);
  }
}

}  // namespace json_calls
