// Local stream sockets for the tests that run a streaming handler in-process:
// the handler writes on one end, the test reads the other.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_sockets {

// A client connection: the server writes on `server`, the test reads `client`.
struct Pair {
  int server = -1, client = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      server = fds[0];
      client = fds[1];
    }
  }
  ~Pair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  // Everything written so far, without waiting for more.
  std::string drain() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// Appends what arrives on fd to got until got holds marker, the writer
// closes or ms milliseconds pass; true when got holds marker.
inline bool read_until(int fd, const std::string& marker, std::string& got, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[8192];
  while (got.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return got.find(marker) != std::string::npos;
}

}  // namespace test_sockets
