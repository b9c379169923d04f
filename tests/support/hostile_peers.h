// Attacks on the code under test that several test programs make: a folder
// that keeps changing places with a link, and a request dribbled a byte at a
// time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "support/harness.h"

namespace zt {

// Makes the paths a and b trade places over and over (one of them a link,
// say) from a thread of its own, from the tenth swap after construction
// until destruction.
struct Swapper {
  std::string a, b;
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread thread;
  Swapper(std::string first, std::string second) : a(std::move(first)), b(std::move(second)) {
    thread = std::thread([this] {
      while (!stop.load())
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    });
    while (swaps.load() < 10) std::this_thread::yield();
  }
  ~Swapper() {
    stop = true;
    thread.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
};

// Sends `opening` to 127.0.0.1:port, then a byte every 2 s, until the server
// answers and closes or give_up_s pass; returns the answer ("" when none
// came) and whether the server ended the connection.
inline std::pair<std::string, bool> dribble(int port, const std::string& opening, int give_up_s) {
  int fd = connect_loopback(port, 5000);
  if (fd < 0) return {"", false};
  send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(give_up_s);
  std::string answer;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < give_up) {
    send(fd, "a", 1, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) continue;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return {answer, ended};
}

}  // namespace zt
