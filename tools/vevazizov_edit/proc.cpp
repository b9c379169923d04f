// Program lookup and child processes of the media kit, with the small text
// helpers that shape its failure messages.
#include "tools/vevazizov_edit/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "runtime/children.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

const char* const EXIT_CODES_HELP =
    "exit codes:\n"
    "  0  success\n"
    "  1  ffmpeg or runtime failure\n"
    "  2  bad input or arguments (missing file, no audio stream, ...)\n"
    "  3  a required program or feature is missing (ffmpeg, whisper.cpp, libass)";

const char* const FFMPEG_INSTALL_HINT =
    "Install ffmpeg first (macOS: brew install ffmpeg, Debian/Ubuntu: sudo apt install ffmpeg, Windows: "
    "winget install Gyan.FFmpeg), or point EDIT_FFMPEG / EDIT_FFPROBE at the binaries.";

namespace {

std::atomic<uint32_t> g_tmp_counter{0};

bool executable_file(const std::string& p) {
  struct stat st;
  if (p.empty() || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(p.c_str(), X_OK) == 0;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The search path when PATH is unset: the system's default, as execvp takes it.
std::string default_path() {
  size_t n = confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/usr/bin:/bin";
  std::string s(n, '\0');
  confstr(_CS_PATH, s.data(), n);
  s.resize(n - 1);
  return s;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

int run_main(const std::function<int()>& body) {
  try {
    return body();
  } catch (const EditError& e) {
    // A refusal names files and quotes the programs' own errors: neither
    // may drive the terminal.
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return e.code;
  }
}

std::string which(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return executable_file(name) ? name : "";
  const char* env = getenv("PATH");
  const std::string path = env ? std::string(env) : default_path();
  for (const std::string& piece : vove::split(path, ":")) {
    // An empty piece would mean the working folder, which is the user's
    // project: a program planted there must not be run in place of ffmpeg.
    if (piece.empty()) continue;
    std::string cand = vove::path_join(piece, name);
    if (executable_file(cand)) return cand;
  }
  return "";
}

std::string find_binary(const std::string& name, const char* variable) {
  const char* v = getenv(variable);
  if (v && *v) return v;
  std::string w = which(name);
  if (!w.empty()) return w;
  throw EditError(name + " not found on PATH. " + FFMPEG_INSTALL_HINT, 3);
}

std::string whisper_bin() {
  const char* v = getenv("EDIT_WHISPER");
  if (v && *v) return v;
  for (const char* n : {"whisper-cli", "whisper-cpp", "whisper.cpp"}) {
    std::string w = which(n);
    if (!w.empty()) return w;
  }
  return "";
}

Proc run_proc(const std::vector<std::string>& argv, const std::string& cwd, const OnStdout& on_stdout,
              int timeout_s) {
  return run_proc(argv, cwd, on_stdout, timeout_s, nullptr);
}

Proc run_proc(const std::vector<std::string>& argv, const std::string& cwd, const OnStdout& on_stdout,
              int timeout_s, const std::string* input) {
  Proc r;
  // No program runs without a limit: a caller that names none gets the
  // longest one, that of a whole encode.
  if (timeout_s < 1) timeout_s = RENDER_SECONDS;
  if (argv.empty()) {
    r.not_found = true;
    r.err_no = 2;
    return r;
  }
  // The program is resolved here rather than by execvp in the child, so that
  // the lookup follows `which` (no working-folder entries from PATH).
  std::string prog = argv[0];
  if (prog.find('/') == std::string::npos) {
    std::string w = which(prog);
    if (w.empty()) {
      r.not_found = true;
      r.err_no = 2;
      return r;
    }
    prog = w;
  }
  int po[2] = {-1, -1}, pe[2] = {-1, -1}, pr[2] = {-1, -1}, pi[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {po, pe, pr, pi}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (pipe2(po, O_CLOEXEC) != 0 || pipe2(pe, O_CLOEXEC) != 0 || pipe2(pr, O_CLOEXEC) != 0 ||
      (input && pipe2(pi, O_CLOEXEC) != 0)) {
    r.err_no = errno;
    close_all();
    return r;
  }
  // A larger output pipe lets a fast producer (ffmpeg decoding audio) write
  // long stretches without waiting for each 64 KiB read; failure is harmless.
  (void)fcntl(po[1], F_SETPIPE_SZ, 1 << 20);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const char* cprog = prog.c_str();
  const char* ccwd = cwd.empty() ? nullptr : cwd.c_str();
  const pid_t parent = getpid();
  vevazizov::ChildStart start;
  pid_t pid = fork();
  if (pid < 0) {
    r.err_no = errno;
    close_all();
    return r;
  }
  if (pid == 0) {
    // The child leads its own process group, so that the kill at the time
    // limit reaches what it started too (a shell's command, a program's
    // helpers): none of them may finish its work after the tool has given
    // up on it. Out of the terminal's group it no longer sees Ctrl-C, so it
    // goes with this process instead.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(po[1], 1);
    dup2(pe[1], 2);
    if (pi[0] >= 0) {
      dup2(pi[0], 0);
    } else {
      int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (nul >= 0) dup2(nul, 0);
    }
    signal(SIGPIPE, SIG_DFL);
    int e = 0;
    if (ccwd && chdir(ccwd) != 0) e = errno;
    if (!e) {
      execv(cprog, cargv.data());
      e = errno;
    }
    ssize_t w = write(pr[1], &e, sizeof e);
    (void)w;
    _exit(127);
  }
  setpgid(pid, pid);  // also from here, so a kill cannot come before the child's own call
  start.started(pid);
  close_fd(po[1]);
  close_fd(pe[1]);
  close_fd(pr[1]);
  close_fd(pi[0]);
  // The input is fed from the same loop that drains the output, so a child
  // that writes before it reads never deadlocks against us; a child that
  // stops reading early must not end this process with SIGPIPE.
  std::size_t fed = 0;
  if (pi[1] >= 0) {
    (void)fcntl(pi[1], F_SETFL, O_NONBLOCK);
    if (input->empty()) close_fd(pi[1]);
  }
  // SIGPIPE is held back only while the input is written, so that one sent
  // from outside still ends the tool (and its helpers) at once.
  sigset_t pipe_sig;
  sigemptyset(&pipe_sig);
  sigaddset(&pipe_sig, SIGPIPE);
  auto feed = [&]() -> ssize_t {
    sigset_t old_sig;
    pthread_sigmask(SIG_BLOCK, &pipe_sig, &old_sig);
    const ssize_t n = write(pi[1], input->data() + fed, input->size() - fed);
    const int e = errno;
    // The write's own SIGPIPE (the kernel gives this process as its sender)
    // is taken here; one another process sent meanwhile is passed on.
    bool sent = false;
    siginfo_t si{};
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_sig, &si, &zero) > 0)
      if (si.si_code != SI_USER || si.si_pid != getpid()) sent = true;
    pthread_sigmask(SIG_SETMASK, &old_sig, nullptr);
    if (sent) raise(SIGPIPE);
    errno = e;
    return n;
  };
  int child_errno = 0;
  {
    int buf = 0;
    ssize_t n;
    do {
      n = read(pr[0], &buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof buf) child_errno = buf;
    close_fd(pr[0]);
  }
  const int64_t deadline = now_ms() + int64_t(timeout_s < 0 ? 0 : timeout_s) * 1000;
  std::string chunk(65536, '\0');
  while (po[0] >= 0 || pe[0] >= 0 || pi[1] >= 0) {
    int wait_ms = 1000;
    int64_t left = deadline - now_ms();
    if (left < 1) {
      r.timed_out = true;
      break;
    }
    if (left < wait_ms) wait_ms = int(left);
    pollfd fds[3];
    int nf = 0;
    int which_fd[3];
    if (po[0] >= 0) fds[nf] = {po[0], POLLIN, 0}, which_fd[nf++] = 0;
    if (pe[0] >= 0) fds[nf] = {pe[0], POLLIN, 0}, which_fd[nf++] = 1;
    if (pi[1] >= 0) fds[nf] = {pi[1], POLLOUT, 0}, which_fd[nf++] = 2;
    int pr_ = poll(fds, nfds_t(nf), wait_ms);
    if (pr_ < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < nf; ++i) {
      if (which_fd[i] == 2) {
        if (!fds[i].revents) continue;
        ssize_t n = feed();
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) fed += size_t(n);
        if (n <= 0 || fed >= input->size()) close_fd(pi[1]);
        continue;
      }
      if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      int& fd = which_fd[i] == 0 ? po[0] : pe[0];
      ssize_t n = read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close_fd(fd);
        continue;
      }
      if (which_fd[i] == 0) {
        if (on_stdout) {
          on_stdout(chunk.data(), size_t(n));
          // A streaming producer writes a few KiB at a time; waking for every
          // write costs more than the work on the data. A short pause lets the
          // (enlarged) pipe fill, so the next read takes a whole chunk.
          if (size_t(n) < chunk.size() / 2) std::this_thread::sleep_for(std::chrono::microseconds(500));
        } else {
          r.out.append(chunk.data(), size_t(n));
        }
      } else {
        r.err.append(chunk.data(), size_t(n));
      }
    }
  }
  close_fd(po[0]);
  close_fd(pe[0]);
  close_fd(pi[1]);
  // At the limit the child's whole tree goes: its group, and what left the
  // group (setsid) while still below it.
  if (r.timed_out) vevazizov::end_tree(pid);
  // A child may close its output and keep running; the time limit still holds
  // for its end.
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, !r.timed_out ? WNOHANG : 0);
    if (w < 0 && errno == EINTR) continue;
    if (w == 0) {
      if (deadline - now_ms() < 1) {
        r.timed_out = true;
        vevazizov::end_tree(pid);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      continue;
    }
    break;
  }
  // Helpers the program left behind (adopted by this process once it
  // ended) never go on working after it.
  vevazizov::child_done(pid);
  vevazizov::end_orphans();
  if (child_errno != 0) {
    r.err_no = child_errno;
    r.not_found = child_errno == 2;
    r.code = -1;
    return r;
  }
  if (WIFEXITED(status))
    r.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.code = -WTERMSIG(status);
  return r;
}

std::string no_answer(const std::string& prog, int timeout_s) {
  return vove::basename(prog) + " gave no answer within " + std::to_string(timeout_s) + " s and was stopped";
}

Run run(const std::vector<std::string>& argv, const std::string& cwd, bool check, int timeout_s) {
  if (timeout_s < 1) timeout_s = RENDER_SECONDS;
  Proc p = run_proc(argv, cwd, nullptr, timeout_s);
  const std::string prog = argv.empty() ? "" : argv[0];
  if (p.err_no != 0) {
    int n = p.not_found ? 2 : p.err_no;
    std::string t = p.not_found ? "No such file or directory" : std::strerror(p.err_no);
    std::string about = (p.not_found && !cwd.empty() && !vove::is_dir(cwd)) ? cwd : prog;
    throw EditError("cannot run " + prog + ": [Errno " + std::to_string(n) + "] " + t + ": " +
                        vove::str_repr(about),
                    3);
  }
  Run r;
  r.code = p.code;
  r.out = vove::decode_utf8_replace(p.out);
  r.err = vove::decode_utf8_replace(p.err);
  r.timed_out = p.timed_out;
  if (check && r.timed_out) throw EditError(no_answer(prog, timeout_s) + "\ncommand: " + short_cmd(argv), 1);
  if (check && r.code != 0) {
    throw EditError(vove::basename(prog) + " failed (exit " + std::to_string(r.code) + "):\n" +
                        vove::strip(tail_cps(r.err, 2500)) + "\ncommand: " + short_cmd(argv),
                    1);
  }
  return r;
}

std::string tail_cps(const std::string& text, int64_t n) {
  int64_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  if (count > n) return vove::cpslice(text, count - n, count);
  return text;
}

std::string shlex_quote(const std::string& s) {
  if (s.empty()) return "''";
  bool safe = true;
  for (unsigned char c : s) {
    if (std::isalnum(c) && c < 0x80) continue;
    if (std::strchr("@%+=:,./-_", c) && c != 0) continue;
    safe = false;
    break;
  }
  if (safe) return s;
  std::string q = "'";
  q += vove::replace_all(s, "'", "'\"'\"'");
  q += '\'';
  return q;
}

std::string shlex_join(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    out += shlex_quote(argv[i]);
  }
  return out;
}

std::string short_cmd(const std::vector<std::string>& argv) {
  std::string s = shlex_join(argv);
  if (int64_t(vove::cplen(s)) < 1500) return s;
  return vove::cpslice(s, 0, 1500) + " ...";
}

void warn(const std::string& text) {
  vove::flush();
  std::string line = "warning: " + text + "\n";
  ssize_t w = write(2, line.data(), line.size());
  (void)w;
}

std::string abspath(const std::string& path) {
  std::string p = path.empty() ? "." : path;
  if (p[0] != '/') {
    char buf[4096];
    std::string cwd(getcwd(buf, sizeof buf) ? buf : "/");
    cwd += '/';
    cwd += p;
    p = std::move(cwd);
  }
  std::vector<std::string> parts;
  for (const std::string& c : vove::split(p, "/")) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  // POSIX leaves a leading "//" to the system, and Python keeps it.
  const bool two = p.size() >= 2 && p[1] == '/' && (p.size() == 2 || p[2] != '/');
  std::string res = two ? "//" : "/";
  res += vove::join(parts, "/");
  return res;
}

std::string media_path(const std::string& path) {
  if (path.empty()) return path;
  if (path[0] == '-') return "file:" + path;
  size_t colon = path.find(':');
  if (colon != std::string::npos && path.find('/') > colon) return "file:" + path;
  return path;
}

void render_into(std::vector<std::string> argv, const std::string& output, const std::string& tag,
                 const std::string& shown, const std::string& cwd) {
  static std::atomic<uint32_t> counter{0};
  const std::string abs = abspath(output);
  const std::string tmp = vove::path_join(vove::dirname(abs), "." + tag + "-" + std::to_string(getpid()) + "-" +
                                                                  std::to_string(counter.fetch_add(1)) + ".tmp" +
                                                                  vevazizov::master::splitext(output).second);
  argv.push_back(media_path(tmp));
  try {
    run(argv, cwd, true);
  } catch (...) {
    unlink(tmp.c_str());
    throw;
  }
  if (rename(tmp.c_str(), abs.c_str()) != 0) {
    const int e = errno;
    unlink(tmp.c_str());
    throw vove::OSError(e, shown);
  }
}

TempDir::TempDir(const std::string& prefix) {
  std::error_code ec;
  std::string base(std::filesystem::temp_directory_path(ec).string());
  if (ec || base.empty() || !vove::is_dir(base)) base.assign(1, '.');
  std::string tmpl = vove::path_join(base, prefix + "XXXXXX");
  if (mkdtemp(tmpl.data())) {
    path = tmpl;
    return;
  }
  int last = 0;
  for (int i = 0; i < 100; ++i) {
    uint64_t ns = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string name = prefix;
    name += std::to_string(ns % 1000000007ULL);
    name += '-';
    name += std::to_string(g_tmp_counter.fetch_add(1));
    std::string cand = vove::path_join(base, name);
    if (mkdir(cand.c_str(), 0700) == 0) {
      path = cand;
      return;
    }
    last = errno == EEXIST ? 0 : errno;
  }
  throw vove::OSError(last ? last : 17, base);
}

TempDir::~TempDir() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace vevazizov::master_mk
