// Runs a parse in this process with standard output and error caught in
// temporary files, so a test sees exactly what a tool run would print.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/out.h"

namespace zt_ap {

struct Outcome {
  bool exited = false;
  int code = -1;  // the Exit code when exited
  std::string out, err;
  vove::Val result;
};

inline std::string slurp(FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline Outcome capture(const std::function<vove::Val()>& fn) {
  Outcome r;
  vove::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* fo = std::tmpfile();
  FILE* fe = std::tmpfile();
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fileno(fo), 1);
  dup2(fileno(fe), 2);
  try {
    r.result = fn();
  } catch (const vove::Exit& e) {
    r.exited = true;
    r.code = e.code;
  }
  vove::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  r.out = slurp(fo);
  r.err = slurp(fe);
  return r;
}

inline Outcome parse(vove::Parser& p, const std::vector<std::string>& words) {
  return capture([&] { return vove::parse_args(p, words); });
}

// COLUMNS for the life of one test; restored afterwards.
struct Columns {
  std::string old;
  bool had = false;
  explicit Columns(const char* value) {
    if (const char* v = std::getenv("COLUMNS")) old = v, had = true;
    if (value) setenv("COLUMNS", value, 1);
    else unsetenv("COLUMNS");
  }
  ~Columns() {
    if (had) setenv("COLUMNS", old.c_str(), 1);
    else unsetenv("COLUMNS");
  }
};

}  // namespace zt_ap
