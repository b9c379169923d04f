// The machine's python3 as an oracle: runs a script on generated input and
// gives back its answer lines.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zt {

// What `python3 -c script` printed, line by line, and its error output.
struct PythonRun {
  std::vector<std::string> lines;
  std::string err;
};

// Runs script with input on its standard input; a script that fails fails
// the test.
inline PythonRun python_lines(const std::string& script, const std::string& input,
                              int timeout_ms = CmdOptions{}.timeout_ms) {
  // A script that dies early must fail the test, not kill it with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  CmdOptions opt;
  opt.stdin_data = input;
  opt.timeout_ms = timeout_ms;
  CmdResult r = run({"python3", "-c", script}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  PythonRun out;
  out.err = r.err;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    out.lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace zt
