// In-process chat tests: routes on the stand-in provider, a fixture with a
// fresh data folder and no routes or blocks, and a streaming handler run on
// its own thread as a connection thread would run it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "socket_pair.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace chat_rig {

// The compact JSON of one event {"key": text}.
inline std::string ev(const char* key, const std::string& text) {
  Json o{JsonObject{}};
  o[key] = text;
  return dump_json(o);
}

// An automatic route to model at base, named after its provider.
inline Route route_on(const std::string& base, const std::string& provider, const std::string& model,
                      int parallel = 0) {
  Route r;
  r.id = provider + ":" + model;
  r.name = model;
  r.label = model + " (" + provider + ")";
  r.kind = "openai";
  r.model = model;
  r.provider = provider;
  r.provider_name = provider;
  r.base_url = base;
  r.auto_ = true;
  r.wait_seconds = 30;
  r.parallel = parallel;
  return r;
}

struct RoutesFixture : ::testing::Test {
  zt::TempDir data;
  zt::FakeProvider fake;
  void SetUp() override {
    setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
    g_routes.clear();
    std::lock_guard<std::mutex> lock(g_block_mutex);
    g_blocked.clear();
  }
  void TearDown() override {
    g_routes.clear();
    unsetenv("ZOLVA_DATA_DIR");
  }
};

// A handler writing on `server` on its own thread; the test reads `client`,
// and what arrived so far is in `got`. The handler must not refer to the
// object that owns this one: that is gone before the thread is joined here.
struct StreamThread {
  int server = -1, client = -1;
  std::thread thread;
  std::string got;
  explicit StreamThread(std::function<void(int)> handler) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    server = fds[0];
    client = fds[1];
    thread = std::thread([fd = server, handler = std::move(handler)] {
      handler(fd);
      shutdown(fd, SHUT_RDWR);
    });
  }
  ~StreamThread() {
    if (thread.joinable()) thread.join();
    close(server);
    if (client >= 0) close(client);
  }
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;
  // Reads until the events so far hold `text` (or the stream ends).
  std::string read_until(const std::string& text, int ms) {
    test_sockets::read_until(client, text, got, ms);
    return got;
  }
};

}  // namespace chat_rig
