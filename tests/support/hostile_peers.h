// Attacks on the code under test that several test programs make: a folder
// that keeps changing places with a link, a request dribbled a byte at a
// time, a response taken a little at a time, and a crowd of connections
// dribbling together.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Whether the server is done with a connection: it answered, ended it or
// reset it. Never waits.
inline bool peer_closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char buf[512];
  const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// A reader that fetches a big file and takes a little of it now and then:
// its socket's receive buffer kept small, so the kernel holds little for it.
// `from`, when not empty, is the loopback address it connects from.
struct SlowReader {
  int fd = -1;
  size_t got = 0;
  bool ended = false;
  SlowReader(int port, const std::string& from, const std::string& path, int rcvbuf = 8192) {
    std::optional<FromAddress> source;
    if (!from.empty()) source.emplace(from);
    fd = connect_loopback(port, 5000);
    if (fd < 0) return;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    const std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) ended = true;
  }
  ~SlowReader() {
    if (fd >= 0) close(fd);
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  // Takes up to n bytes of what has come, without waiting.
  void take(size_t n) {
    char buf[4096];
    while (fd >= 0 && !ended && n > 0) {
      const ssize_t r = recv(fd, buf, std::min(n, sizeof buf), MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
      if (r <= 0) return;
      got += static_cast<size_t>(r);
      n -= static_cast<size_t>(r);
    }
  }
};

// Up to `count` connections to 127.0.0.1:port, each sending `opening`, then
// one more byte every `period` from a thread of its own until destruction.
// fds holds the ones that connected, in the order they did.
struct Crowd {
  std::vector<int> fds;
  std::atomic<bool> stop{false};
  std::thread dribbler;

  Crowd(int port, int count, const std::string& opening, std::chrono::milliseconds period) {
    for (int i = 0; i < count; ++i) {
      // A server that stopped accepting leaves the rest waiting for a
      // handshake: no point in trying them all.
      const int fd = connect_loopback(port, 2000);
      if (fd < 0) break;
      send(fd, opening.data(), opening.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      fds.push_back(fd);
    }
    dribbler = std::thread([this, period] {
      const auto slices = std::max<long>(1, static_cast<long>(period.count() / 100));
      while (!stop) {
        for (long i = 0; i < slices && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int fd : fds) send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    });
  }
  ~Crowd() {
    stop = true;
    dribbler.join();
    for (int fd : fds) close(fd);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;
};

}  // namespace zt
