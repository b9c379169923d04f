// One run of a bash command line for the user, its output streamed as events
// on the request's own connection while it runs.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/install/install.h"
#include "server/workspace/workspace.h"

namespace {

constexpr size_t kPieceBytes = 8192;
constexpr size_t kOutputCapBytes = 2000000;
constexpr int kPollMs = 250;
constexpr std::chrono::milliseconds kExitGrace{1000};
constexpr rlim_t kFileSizeLimit = 67108864;          // 64 MiB
constexpr rlim_t kAddressSpaceLimit = 2147483648ULL;  // 2 GiB
constexpr rlim_t kOpenFilesLimit = 256;
// The measuring program writes a small object; anything larger is not read.
constexpr size_t kMeasureMaxBytes = 1000000;

enum class End { Finished, TimeLimit, OutputCap, ClientGone };

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

Json event(const char* key, Json value) {
  Json o{JsonObject{}};
  o[key] = std::move(value);
  return o;
}

void send_setup_failure(int fd, const char* message) {
  Json done{JsonObject{}};
  done["error"] = message;
  done["exit"] = -1;
  send_sse(fd, done);
}

std::string without_prefix(const std::string& command, const std::string& prefix) {
  if (prefix.empty()) return command;
  std::string shown;
  size_t at = 0;
  for (size_t hit; (hit = command.find(prefix, at)) != std::string::npos; at = hit + prefix.size())
    shown.append(command, at, hit - at);
  shown.append(command, at, std::string::npos);
  return shown;
}

// Everything the child needs, built before the fork: between fork and exec the
// child of a multi-threaded process may not allocate or take locks.
struct ChildPlan {
  std::string folder;
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  std::vector<char*> argv;
  std::string command;
  rlimit cpu, fsize, as, nofile, core;
  bool limit_as = true;
};

[[noreturn]] void child_main(const ChildPlan& plan, int in_read, int out_write, int err_write) {
  // Started through fork_kept_child: default signal actions (the server's ignored
  // SIGPIPE would break pipelines like "yes | head") and an empty mask.
  setpgid(0, 0);
  if (dup2(in_read, 0) < 0 || dup2(out_write, 1) < 0 || dup2(err_write, 2) < 0) _exit(127);
  close_child_fds(3);
  if (chdir(plan.folder.c_str()) != 0) _exit(127);
  setrlimit(RLIMIT_CPU, &plan.cpu);
  setrlimit(RLIMIT_FSIZE, &plan.fsize);
  if (plan.limit_as) setrlimit(RLIMIT_AS, &plan.as);
  setrlimit(RLIMIT_NOFILE, &plan.nofile);
  setrlimit(RLIMIT_CORE, &plan.core);
  execve("/bin/bash", plan.argv.data(), plan.envp.data());
  _exit(127);
}

}  // namespace

void run_stream(int fd, const std::string& working_folder, const std::string& command, const std::string& input,
                int time_limit_s, bool no_address_space_limit, ProjectLife* life) {
  send_sse_head(fd);
  const std::string& prefix = measure_prefix();
  send_sse(fd, event("start", without_prefix(command, prefix)));

  // [0] is the read end, [1] the write end; the server keeps out[0], err[0]
  // and in[1], the child gets the other three.
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
    for (int* p : {out, err, in}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    send_setup_failure(fd, "Could not create pipes.");
    return;
  }

  const std::string home = run_home();
  const std::string measure_file = home + "/.measure-" + random_hex(8) + ".json";
  ChildPlan plan;
  plan.folder = working_folder;
  plan.command = command;
  plan.env_text = {
      "PATH=" + run_path(working_folder),
      "HOME=" + home,
      "LANG=C.UTF-8",
      "TERM=dumb",
      "PYTHONUNBUFFERED=1",
      "PYTHONDONTWRITEBYTECODE=1",
      "NO_COLOR=1",
      "FORCE_COLOR=0",
      "ZOLVA_MEASURE_OUT=" + measure_file,
      "NPM_CONFIG_UPDATE_NOTIFIER=false",
  };
  for (std::string& e : plan.env_text) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  static char bash_name[] = "bash", dash_c[] = "-c";
  plan.argv = {bash_name, dash_c, plan.command.data(), nullptr};
  const rlim_t t = time_limit_s > 0 ? static_cast<rlim_t>(time_limit_s) : 0;
  plan.cpu = {t + 5, t + 10};
  plan.fsize = {kFileSizeLimit, kFileSizeLimit};
  plan.as = {kAddressSpaceLimit, kAddressSpaceLimit};
  plan.nofile = {kOpenFilesLimit, kOpenFilesLimit};
  plan.core = {0, 0};
  plan.limit_as = !no_address_space_limit;

  const auto start = std::chrono::steady_clock::now();
  // A kept child: its whole tree ends with the run, and with the server.
  const pid_t pid = fork_kept_child(kKeepTreeUntilEmpty);
  if (pid == 0) child_main(plan, in[0], out[1], err[1]);
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (pid < 0) {
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    send_setup_failure(fd, "Could not start the process.");
    return;
  }
  // A project deleted meanwhile: the run is ended at once and ends as a
  // killed one.
  if (life) life_join(*life, pid);

  // The input goes in from the same wait loop as the output comes out, in
  // pieces as the child takes them: a child that never reads, or that prints
  // much before it reads, can neither stall the loop nor escape the limits.
  size_t input_sent = 0;
  if (input.empty())
    close_fd(in[1]);
  else
    fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);

  End end = End::Finished;
  size_t total = 0;
  const auto limit = std::chrono::seconds(time_limit_s);
  char buf[kPieceBytes];
  for (bool running = true; running;) {
    pollfd pfd[3];
    int n = 0;
    int out_at = -1, err_at = -1, in_at = -1;
    if (out[0] >= 0) pfd[out_at = n++] = {out[0], POLLIN, 0};
    if (err[0] >= 0) pfd[err_at = n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) pfd[in_at = n++] = {in[1], POLLOUT, 0};
    const int ready = poll(pfd, static_cast<nfds_t>(n), kPollMs);
    if (ready > 0) {
      for (int which : {out_at, err_at}) {
        if (which < 0 || !running || !(pfd[which].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int& rfd = which == out_at ? out[0] : err[0];
        ssize_t got = read(rfd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
          close_fd(rfd);
          continue;
        }
        total += static_cast<size_t>(got);
        if (total > kOutputCapBytes) {
          end = End::OutputCap;
          running = false;
          break;
        }
        Json piece{std::string(buf, static_cast<size_t>(got))};
        if (!send_sse(fd, event(which == out_at ? "out" : "err", std::move(piece)))) {
          end = End::ClientGone;
          running = false;
        }
      }
      if (running && in_at >= 0 && pfd[in_at].revents) {
        if (pfd[in_at].revents & POLLOUT) {
          ssize_t put = write(in[1], input.data() + input_sent, input.size() - input_sent);
          if (put > 0) input_sent += static_cast<size_t>(put);
          // EPIPE: the child closed its input; the rest of the text is dropped.
          else if (put < 0 && errno != EAGAIN && errno != EINTR)
            input_sent = input.size();
        } else {
          input_sent = input.size();  // error or hang-up: nobody reads any more
        }
        if (input_sent >= input.size()) close_fd(in[1]);
      }
    }
    if (!running) break;
    if (std::chrono::steady_clock::now() - start > limit) {
      end = End::TimeLimit;
      break;
    }
    if (client_gone(fd)) {
      end = End::ClientGone;
      break;
    }
    if (out[0] < 0 && err[0] < 0) break;
  }

  // Programs commonly close their output themselves just before they exit
  // (coreutils do it to report write errors), so the end of both streams can
  // come a moment before the exit. Killing at once would report an ordinary
  // exit as "Killed": give the child a short grace to end by itself, within
  // the time limit.
  if (end == End::Finished) {
    const auto grace_end = std::min(std::chrono::steady_clock::now() + kExitGrace, start + limit);
    for (;;) {
      if (child_ended(pid)) break;
      if (std::chrono::steady_clock::now() >= grace_end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Every ending kills the whole tree: background processes the command left
  // behind go with it. The keeper is not reaped yet, so its id is still its own.
  end_kept_child(pid, SIGKILL, 0);
  close_fd(out[0]);
  close_fd(err[0]);
  close_fd(in[1]);
  if (life) {
    wait_child_ended(pid);
    life_leave(*life, pid);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  Json done{JsonObject{}};
  const bool natural = end == End::Finished;
  done["exit"] = natural && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (natural && WIFSIGNALED(status)) done["signal"] = strsignal(WTERMSIG(status));
  done["ms"] = ms;
  // A measurement file that is not JSON leaves the run without measurements.
  if (auto text = read_small(measure_file, kMeasureMaxBytes)) {
    std::optional<Json> stats = try_parse_json(*text);
    if (stats && stats->is_object()) done["stats"] = std::move(*stats);
  }
  unlink(measure_file.c_str());
  if (end == End::TimeLimit) done["error"] = "Stopped after " + std::to_string(time_limit_s) + " s (time limit).";
  if (end == End::OutputCap) done["error"] = "Stopped: more than 2 MB of output.";
  send_sse(fd, done);
}
