// The group's long-running children: the WinDrive and audio scripts and the
// recording ffmpeg. Each gets a pipe to its standard input (the way it is
// asked to stop), optionally a pipe from its standard output, and a chosen
// place for its standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/children.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

Child::~Child() {
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  in_fd = out_fd = -1;
}

bool Child::start(const std::vector<std::string>& argv, const std::string& cwd, bool capture, ErrTo err_to,
                  const std::string& err_path) {
  // A child that has gone away must never end the tool through SIGPIPE when
  // its stop request is written.
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec ends, so that a later child (ffmpeg beside the audio script)
  // never holds an earlier one's input open; dup2 clears the flag on the
  // child's own copies.
  int in[2], out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (capture && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  vevazizov::ChildStart hold;
  const pid_t p = ::fork();
  if (p < 0) {
    ::close(in[0]);
    ::close(in[1]);
    if (capture) {
      ::close(out[0]);
      ::close(out[1]);
    }
    return false;
  }
  if (p == 0) {
    ::dup2(in[0], 0);
    if (capture) ::dup2(out[1], 1);
    if (err_to == ErrTo::file) {
      const int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
    } else if (err_to == ErrTo::discard) {
      const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::dup2(fd, 2);
    }
    ::signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  hold.started(p);
  ::close(in[0]);
  in_fd = in[1];
  if (capture) {
    ::close(out[1]);
    out_fd = out[0];
  }
  pid = p;
  started = true;
  return true;
}

std::string Child::readline() {
  for (;;) {
    const std::size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
      return line;
    }
    if (out_fd < 0) break;
    char buf[4096];
    const ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
  }
  std::string rest;
  rest.swap(pending);
  return rest;
}

bool Child::wait(double limit) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<long long>(limit > 0 ? limit * 1000.0 : 0));
  for (;;) {
    if (pid < 0) return true;
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      vevazizov::child_done(pid);
      pid = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Child::send(const std::string& text) {
  if (in_fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(in_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Child::kill_now() {
  if (pid < 0) return;
  vevazizov::end_tree(pid);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  vevazizov::child_done(pid);
  pid = -1;
}

}  // namespace vevazizov::modder::win
