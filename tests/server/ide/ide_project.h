// One real server with one project folder, for the git and history tests:
// calls an IDE action on that project and returns the status and the answer.
#pragma once

#include <filesystem>
#include <string>

#include "ide_client.h"

namespace zt_ide {

using ide_test::obj;

struct Answer {
  int status = 0;
  Json body;
  std::string text;
  std::string error() const { return get_string(body, "error"); }
};

struct Ide {
  zt::Server srv;
  std::string project;
  std::string dir;
  explicit Ide(const std::string& name = "demo") : project(name), dir(srv.data_dir + "/projects/" + name) {
    std::filesystem::create_directories(dir);
  }
  Answer call(const std::string& action, Json body) {
    if (!body.get("project")) body["project"] = project;
    ide_test::Answer r = ide_test::post(srv, action, body);
    return Answer{r.status, std::move(r.body), std::move(r.text)};
  }
  std::string file(const std::string& rel) const { return dir + "/" + rel; }
  std::string history() const { return srv.data_dir + "/.zolva_history/" + project; }
};

}  // namespace zt_ide
