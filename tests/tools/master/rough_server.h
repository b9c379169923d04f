// The scripted HTTP server of rough_http.py, started for one test and
// stopped with it.
#pragma once

#include <string>

#include "support/harness.h"

// Runs the Python server as a child process for the object's lifetime: the constructor waits for
// the port file to appear and reads the port that url() builds on, and the destructor stops the
// child.
struct Rough {
  zt::TempDir tmp;
  pid_t pid = -1;
  int port = 0;
  Rough() {
    const std::string port_file = tmp.file("port");
    pid = zt::start_background({"python3", std::string(zt::source_dir()) + "/tests/tools/master/rough_http.py",
                                port_file},
                               tmp.file("log"), 20000, [&] { return zt::file_exists(port_file); }, "rough_http.py");
    port = std::stoi(zt::read_file(port_file));
  }
  ~Rough() { zt::stop_background(pid); }
  // A copy would hold the same pid, and both destructors would stop it.
  Rough(const Rough&) = delete;
  Rough& operator=(const Rough&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
