// A stand-in model provider (tests/support/fake_provider.py) run as a child
// process on a loopback port, for tests of the registry and the chat stream.
// How it answers each model is described at the top of the script.
#pragma once

#include <sys/types.h>

#include <string>

namespace zt {

struct TempDir;

struct FakeProvider {
  // config_json: the script's initial configuration (an object), "" for none;
  // script: the stand-in to run, a file of tests/support.
  explicit FakeProvider(const std::string& config_json = "", const std::string& script = "fake_provider.py");
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  int port = 0;
  pid_t pid = -1;

  // "http://127.0.0.1:PORT/v1": what a providers.json "base_url" names.
  std::string base_url() const;
  // Merges an object into the configuration (replace: sets it whole).
  void configure(const std::string& json, bool replace = false);
  // Every recorded request as a JSON array of
  // {"method", "path", "headers" (lower-case names), "body", "json"}.
  std::string requests_json();
  // How many recorded requests had a path ending in path_suffix.
  int hits(const std::string& path_suffix);
  void reset();
  void stop();

 private:
  TempDir* tmp_ = nullptr;
};

// A stand-in OpenCode server (tests/support/fake_opencode.py), with the same
// control routes as the provider stand-in.
struct FakeOpenCode : FakeProvider {
  explicit FakeOpenCode(const std::string& config_json = "") : FakeProvider(config_json, "fake_opencode.py") {}
  // "http://127.0.0.1:PORT": what OPENCODE_URL names.
  std::string url() const;
  // How many event streams are open now.
  int open_streams();
};

}  // namespace zt
