// Unix sockets a test listens on as the host's services would, and a
// folder they can lie in that a box sees as the host has it.
#pragma once

#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"

namespace ide_test {

// Where a stand-in home folder can go that a sandboxed command sees as the
// host has it: outside /tmp, /var/tmp and /run, which it has its own of. The
// first writable one of the user's home, the checkout and the working folder
// (a clean clone may well lie in /tmp), then of a few system folders.
inline std::string seen_by_the_box() {
  std::vector<std::string> candidates;
  if (const char* home = getenv("HOME"); home && *home) candidates.push_back(home);
  candidates.push_back(zt::source_dir());
  candidates.push_back(std::filesystem::current_path().string());
  candidates.insert(candidates.end(), {"/var/lib", "/opt", "/srv"});
  for (const std::string& c : candidates) {
    std::error_code ec;
    const std::string dir = std::filesystem::canonical(c, ec).string();
    if (ec || access(dir.c_str(), W_OK) != 0) continue;
    bool box_own = false;
    for (const std::string top : {"/tmp", "/var/tmp", "/run"}) {
      const std::string t = std::filesystem::weakly_canonical(top, ec).string();
      box_own = box_own || dir == t || dir.rfind(t + "/", 0) == 0;
    }
    if (!box_own) return dir;
  }
  return zt::source_dir();
}

// A listening socket, closed and its file removed at the end.
struct Listening {
  int fd = -1;
  std::string path;
  ~Listening() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

inline void listen_at(Listening& l, const std::string& path) {
  l.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(l.fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path << ": " << strerror(errno);
  l.path = path;
  ASSERT_EQ(listen(l.fd, 4), 0);
}

// A listener bound by the name as given, a relative one included; false
// when it does not fit an address or cannot be made.
inline bool listen_named(Listening& l, const std::string& name) {
  l.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (l.fd < 0 || name.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  if (bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(l.fd, 4) != 0) return false;
  l.path = name;
  return true;
}

}  // namespace ide_test
