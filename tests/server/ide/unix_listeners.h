// Unix sockets a test listens on as the host's services would, a folder
// they can lie in that a box sees as the host has it, and a mount namespace
// whose /run holds stand-ins of the host's services.
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// A Unix socket of the given type bound at the path (and listening, when a
// stream); -1 when the path does not fit an address or it cannot be made. It
// allocates nothing, so a child forked from the test's threads may call it.
inline int bound_unix(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A child a test forks to keep something up (a namespace, a socket in it)
// until the test releases it by closing its end of the hold pipe, which this
// object does at the latest, and then reaps it.
struct HeldChild {
  pid_t pid = -1;
  int release = -1;  // closed to let it end
  // In the parent once forked: keeps the writing end of the hold pipe.
  void take_release(int pipe_fds[2]) {
    close(pipe_fds[0]);
    release = pipe_fds[1];
  }
  // In the child: waits until released, then ends.
  [[noreturn]] static void until_released(int pipe_fds[2]) {
    char c;
    while (read(pipe_fds[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  // Forks the child, which runs set_up (returning "" once it holds what it
  // keeps, else what failed) and then waits until released. "" when the
  // child holds, else what failed.
  template <class SetUp>
  std::string start_held(SetUp set_up) {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return "no pipe";
    if (pipe2(hold, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return "no pipe";
    }
    pid = fork();
    if (pid < 0) {
      for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
      return "no fork";
    }
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      const std::string failed = set_up();
      const std::string said = failed.empty() ? std::string(kHolding) : failed;
      (void)!write(ready[1], said.data(), said.size());
      if (!failed.empty()) _exit(1);
      close(ready[1]);
      until_released(hold);
    }
    close(ready[1]);
    take_release(hold);
    std::string said;
    char buf[256];
    for (;;) {
      const ssize_t n = read(ready[0], buf, sizeof buf);
      if (n > 0) said.append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
    close(ready[0]);
    if (said == kHolding) return "";
    return said.empty() ? "the child ended before it held" : said;
  }
  ~HeldChild() {
    if (release >= 0) close(release);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }

 private:
  static constexpr const char* kHolding = "holding";
};

// A mount namespace of the test's own whose /usr/bin/bwrap is /bin/false: a
// wrapper that cannot make any box. The server enters it.
struct NoBox : HeldChild {
  bool start() {
    return start_held([]() -> std::string {
             if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("/bin/false", "/usr/bin/bwrap", nullptr, MS_BIND, nullptr) != 0)
               return "no namespace with a broken bwrap";
             return "";
           }).empty();
  }
  std::string ns() const { return "/proc/" + std::to_string(pid) + "/ns/mnt"; }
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
  l.fd = bound_unix(name, SOCK_STREAM);
  if (l.fd < 0) return false;
  l.path = name;
  return true;
}

// A mount namespace of its own whose /run is an empty tmpfs with stand-ins
// of the host's services, listening as long as it lives: the system bus, a
// database, a container engine, the journal's datagram socket and a user's
// session bus, and the resolver file of systemd-resolved (its stub on the
// host's loopback), which /etc (an overlay here) reaches through a link. The
// server enters it. Sockets elsewhere go into folders that are tmpfs mounts
// of this namespace alone, so no box of another test sees them go.
struct StandInRun : HeldChild {
  // "" when ready, else what failed.
  std::string start(const std::vector<std::string>& stream, const std::vector<std::string>& datagram,
                    const std::vector<std::string>& own_folders) {
    return start_held([&]() -> std::string {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "no mount namespace";
      if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return "no tmpfs on /run";
      for (const std::string& f : own_folders)
        if (mount("tmpfs", f.c_str(), "tmpfs", 0, "mode=0755") != 0) return "no tmpfs of its own";
      std::error_code ec;
      for (const char* d : {"/run/dbus", "/run/postgresql", "/run/systemd/journal", "/run/systemd/resolve",
                            "/run/user/0", "/run/.etc/upper", "/run/.etc/work"})
        std::filesystem::create_directories(d, ec);
      zt::write_file("/run/systemd/resolve/stub-resolv.conf", "nameserver 127.0.0.53\nsearch zolva-stand-in\n");
      if (mount("overlay", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=/run/.etc/upper,workdir=/run/.etc/work") !=
          0)
        return "no overlay on /etc";
      unlink("/etc/resolv.conf");
      if (symlink("../run/systemd/resolve/stub-resolv.conf", "/etc/resolv.conf") != 0) return "no link";
      for (size_t i = 0; i < stream.size() + datagram.size(); ++i) {
        const bool dgram = i >= stream.size();
        const std::string& path = dgram ? datagram[i - stream.size()] : stream[i];
        if (bound_unix(path, dgram ? SOCK_DGRAM : SOCK_STREAM) < 0) return "no socket";
      }
      return "";
    });
  }
  std::string ns() const { return "/proc/" + std::to_string(pid) + "/ns/mnt"; }
};

}  // namespace ide_test
