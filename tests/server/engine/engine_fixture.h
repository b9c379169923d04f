// A private data folder for the engine's unit tests, set as ZOLVA_DATA_DIR for
// the test's life, with an empty session map before and after.
#pragma once

#include <stdlib.h>

#include <string>

#include "server/engine/engine.h"
#include "support/harness.h"

namespace eng_test {

struct DataDir {
  zt::TempDir dir;
  DataDir() {
    setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
    clear();
  }
  ~DataDir() {
    clear();
    unsetenv("ZOLVA_DATA_DIR");
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(eng::g_mu);
    eng::g_sessions.clear();
  }
  std::string file(const std::string& rel) const { return dir.file(rel); }
};

// A registered session of a project folder made below the data folder.
inline eng::SessionPtr make_session(const std::string& project = "demo") {
  auto s = std::make_shared<eng::Session>();
  s->id = eng::new_id();
  s->project = project;
  std::lock_guard<std::mutex> lock(eng::g_mu);
  eng::g_sessions[s->id] = s;
  return s;
}

inline JsonObject fields(std::initializer_list<std::pair<const std::string, Json>> members) {
  return JsonObject(members);
}

}  // namespace eng_test
