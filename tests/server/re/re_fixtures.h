// Files for the analyser tests, built at test time: executables from gcc,
// archives and other formats from small python3 generators.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../json_calls.h"
#include "support/harness.h"

namespace re_fixtures {

inline const char* kProgram = R"(#include <stdio.h>
#include <string.h>
int helper_add(int a, int b) { return a * 3 + b; }
const char banner[] = "Connect to https://updates.example.com/v1 now";
int main(int argc, char** argv) {
  char buf[32];
  strcpy(buf, argv[0]);
  printf("%s %d\n", buf, helper_add(argc, 4));
  return 0;
}
)";

inline const char* kLibrary = R"(int zolva_exported_fn(int x) { return x + 1; }
static int hidden(int x) { return x * 2; }
int other_export(int y) { return hidden(y); }
)";

// Compiles source with gcc and the given flags into dir/name; fails the test
// when gcc fails.
inline std::string gcc(const zt::TempDir& dir, const std::string& name, const std::string& source,
                       std::vector<std::string> flags) {
  std::string src = dir.file(name + ".c");
  zt::write_file(src, source);
  std::vector<std::string> argv = {"gcc"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-o", dir.file(name), src});
  auto r = zt::run(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return dir.file(name);
}

// Runs tests/server/re/<script> with the arguments.
inline void python(const std::string& script, std::vector<std::string> args) {
  std::vector<std::string> argv = {"python3", std::string(zt::source_dir()) + "/tests/server/re/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = zt::run(argv, {.timeout_ms = 120000});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

inline json_calls::Answer call(zt::Server& s, const std::string& op, Json body) {
  return json_calls::post(s, "/api/re/" + op, body);
}

inline Json path_body(const std::string& path) {
  Json b{JsonObject{}};
  b["path"] = path;
  return b;
}

// A stand-in program: a shell script, executable.
inline void script(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

}  // namespace re_fixtures
