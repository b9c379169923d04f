#include "support/harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace zt {

namespace fs = std::filesystem;

const char* server_bin() { return ZOLVA_SERVER_BIN; }
const char* source_dir() { return ZOLVA_SOURCE_DIR; }

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Fails the running test with the first line of a sanitizer report in text
// and what follows it.
void fail_on_report(const std::string& who, const std::string& text) {
  for (const char* mark : {"runtime error:", "Sanitizer:"}) {
    const size_t at = text.find(mark);
    if (at == std::string::npos) continue;
    const size_t from = text.rfind('\n', at);
    ADD_FAILURE() << who << " reported:\n" << text.substr(from == std::string::npos ? 0 : from + 1, 4000);
    return;
  }
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// In a child between fork and exec (async-signal-safe calls only): runs the
// program; ends with 127 and says why on standard error when it cannot. A
// program file that is still open for writing somewhere ("text file busy":
// a child another thread forked while the file was being written holds it
// until its own exec) is tried again for a moment.
[[noreturn]] void exec_child(char* const* argv, char* const* envp) {
  for (int tries = 0;; ++tries) {
    execvpe(argv[0], argv, envp);
    if (errno != ETXTBSY || tries >= 100) break;
    usleep(20000);
  }
  const char* why = strerrorname_np(errno);
  for (const char* part : {"test harness: cannot run ", static_cast<const char*>(argv[0]), ": ",
                           why ? why : "error", "\n"}) {
    ssize_t n = write(2, part, strlen(part));
    (void)n;
  }
  _exit(127);
}

// Writes to a child's input without SIGPIPE: a child that ends without reading
// all of it must fail its case, not end the whole test program.
ssize_t write_input(int fd, const char* data, size_t size) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t n = write(fd, data, size);
  const int saved = errno;
  if (n < 0 && errno == EPIPE) {
    const timespec none{0, 0};
    sigtimedwait(&pipe_only, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// Builds "NAME=value" strings: the current environment with changes applied.
std::vector<std::string> make_env(const std::vector<std::pair<std::string, std::string>>& set,
                                  const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const auto& u : unset) drop = drop || u == name;
    for (const auto& [k, v] : set) drop = drop || k == name;
    if (!drop) out.push_back(kv);
  }
  // A name given twice takes its last value, so callers can override defaults.
  for (size_t i = 0; i < set.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < set.size(); ++j) later = later || set[j].first == set[i].first;
    if (!later) out.push_back(set[i].first + "=" + set[i].second);
  }
  return out;
}

// Made before a fork: the child of a process whose other threads may hold
// the allocator's lock must not allocate before its exec.
std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

namespace {
thread_local uint32_t t_source = 0;  // host byte order; 0 = the system's choice
}  // namespace

FromAddress::FromAddress(const std::string& ipv4) : before_(t_source) {
  in_addr a{};
  if (inet_pton(AF_INET, ipv4.c_str(), &a) != 1) throw std::runtime_error("not an IPv4 address: " + ipv4);
  t_source = ntohl(a.s_addr);
}

FromAddress::~FromAddress() { t_source = before_; }

int connect_loopback(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (t_source != 0) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(t_source);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TempDir::TempDir() : TempDir([] {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp");
}()) {}

TempDir::TempDir(const std::string& base) {
  std::string tmpl = base + "/zolva-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

namespace {

// The file at path made empty for writing, its parent folders made first.
// Close-on-exec: a child that another thread starts meanwhile must not keep
// the file open for writing, or running it as a program fails ("text file
// busy") for as long as that child lives.
int create_for_write(const std::string& path) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool write_all(int fd, const char* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    const ssize_t n = write(fd, data + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void write_file(const std::string& path, const std::string& data) {
  const int fd = create_for_write(path);
  if (fd < 0) return;
  write_all(fd, data.data(), data.size());
  close(fd);
}

void copy_file(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  const int out = create_for_write(to);
  if (out >= 0) {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !write_all(out, buf, static_cast<size_t>(n))) break;
    }
    close(out);
  }
  close(in);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

long peak_rss_mib(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nVmHWM:");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + 7, nullptr, 10) / 1024;
}

namespace {

// What /proc/<pid>/stat says after the command name (which may hold spaces
// and parentheses itself): "S 1234 ...", the state first; "" when gone.
std::string stat_after_name(pid_t pid) {
  if (pid <= 0) return "";
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2);
}

}  // namespace

bool process_alive(pid_t pid) {
  const std::string rest = stat_after_name(pid);
  return !rest.empty() && rest[0] != 'Z' && rest[0] != 'X';
}

std::vector<pid_t> pids_in(const std::string& path) {
  std::vector<pid_t> pids;
  std::istringstream in(read_file(path));
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && *end == '\0') out.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return out;
}

pid_t parent_of(pid_t pid) {
  const std::string rest = stat_after_name(pid);
  int ppid = -1;
  return std::sscanf(rest.c_str(), "%*c %d", &ppid) == 1 ? static_cast<pid_t>(ppid) : -1;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Whether 127.0.0.1:port can be bound even without SO_REUSEADDR, so that
// no connection of an earlier user lingers on it either.
bool bindable(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Claims a port for this process until it exits: the claim is an abstract
// unix socket named after the port, which the kernel lets only one process
// hold and drops by itself when the process ends.
bool claim(int port) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string name = "zolva-test-port-" + std::to_string(port);
  std::memcpy(a.sun_path + 1, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    close(fd);
    return false;
  }
  return true;  // the descriptor stays open on purpose
}

}  // namespace

// Test programs run in parallel and each hands its ports to a server started
// a moment later. A port the kernel picked (bind to port 0) is free again as
// soon as it is closed, and the kernel may give it to another test in that
// gap, or use it as the source port of any outgoing connection; the two
// servers then answer each other's tests. So ports come from below the range
// the kernel picks from, each claimed for the whole test program.
int free_port() {
  int lo = 32768;
  {
    std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0, last = 0;
    if (f >> first >> last && first > 1024) lo = first;
  }
  const int base = 10000;
  if (lo - base >= 2000) {
    const int span = lo - base;
    const int start = static_cast<int>((static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(now_ms())) %
                                       static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
      int port = base + (start + i) % span;
      if (!bindable(port) || !claim(port)) continue;
      // Bound by someone else between the two checks: keep the claim (it
      // only costs a name) and look further.
      if (bindable(port)) return port;
    }
  }
  // No room below the kernel's range: its own pick, with the old gap.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

pid_t start_background(const std::vector<std::string>& argv_in, const std::string& log_file, int timeout_ms,
                       const std::function<bool()>& ready, const std::string& what) {
  std::vector<std::string> argv = argv_in;
  auto a = cstrs(argv);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int lf = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int nul = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(nul, 0);
    dup2(lf, 1);
    dup2(lf, 2);
    setpgid(0, 0);
    exec_child(a.data(), environ);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return pid;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = read_file(log_file);
  stop_background(pid);
  throw std::runtime_error(what + " did not start: " + log);
}

void stop_background(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  pid = -1;
}

CmdResult run(const std::vector<std::string>& argv_in, const CmdOptions& opt) {
  CmdResult r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env = make_env(opt.env, opt.unset_env);
  std::vector<std::string> argv = argv_in;
  auto a = cstrs(argv);
  auto e = cstrs(env);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setpgid(0, 0);
    if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
    exec_child(a.data(), e.data());
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  set_nonblock(in[1]);
  set_nonblock(out[0]);
  set_nonblock(err[0]);
  size_t written = 0;
  bool in_open = true;
  if (opt.stdin_data.empty()) {
    close(in[1]);
    in_open = false;
  }
  bool out_open = true, err_open = true;
  const long long deadline = now_ms() + opt.timeout_ms;
  bool killed = false;
  while (out_open || err_open) {
    std::vector<pollfd> p;
    if (out_open) p.push_back({out[0], POLLIN, 0});
    if (err_open) p.push_back({err[0], POLLIN, 0});
    if (in_open) p.push_back({in[1], POLLOUT, 0});
    long long left = deadline - now_ms();
    if (left <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    poll(p.data(), p.size(), static_cast<int>(std::min<long long>(left, 1000)));
    for (auto& q : p) {
      if (!q.revents) continue;
      if (q.fd == in[1]) {
        ssize_t n = write_input(in[1], opt.stdin_data.data() + written, opt.stdin_data.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN) written = opt.stdin_data.size();
        if (written >= opt.stdin_data.size()) {
          close(in[1]);
          in_open = false;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = read(q.fd, buf, sizeof buf);
      if (n > 0) {
        (q.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        if (q.fd == out[0]) out_open = false;
        else err_open = false;
      }
    }
  }
  if (in_open) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = killed ? 128 + SIGKILL : decode_status(status);
#if defined(ZOLVA_ASAN)
  // The undefined-behaviour checker beside AddressSanitizer reports only to
  // standard error and ends the process with an exit status that a case
  // expecting a tool to fail may take for the tool's own: a report in what a
  // child wrote fails the test whatever the case checks. Only sanitizer
  // builds look, where no tool of ours writes these words of its own accord.
  fail_on_report(argv.empty() ? std::string("child") : argv[0], r.err);
#endif
  return r;
}

CmdResult run_tool(const std::vector<std::string>& args, const CmdOptions& opt) {
  std::vector<std::string> argv = opt.prefix;
  argv.push_back(opt.bin.empty() ? server_bin() : opt.bin);
  argv.push_back("tool");
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, opt);
}

std::string http_raw(int port, const std::string& bytes, int timeout_ms, bool half_close) {
  int fd = connect_loopback(port, timeout_ms);
  if (fd < 0) return "";
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (half_close) shutdown(fd, SHUT_WR);
  std::string got;
  const long long deadline = now_ms() + timeout_ms;
  while (now_ms() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(deadline - now_ms());
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) break;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

HttpResponse http(int port, const std::string& method, const std::string& path,
                  const std::string& body,
                  const std::vector<std::pair<std::string, std::string>>& headers, int timeout_ms) {
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  bool has_len = false;
  for (const auto& [k, v] : headers) {
    req += k + ": " + v + "\r\n";
    has_len = has_len || lower(k) == "content-length";
  }
  if (!has_len && (!body.empty() || method == "POST" || method == "PUT"))
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n" + body;

  HttpResponse r;
  r.raw = http_raw(port, req, timeout_ms);
  size_t head_end = r.raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::string head = r.raw.substr(0, head_end);
  r.body = r.raw.substr(head_end + 4);
  std::istringstream hs(head);
  std::string line;
  std::getline(hs, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  r.status_line = line;
  if (line.size() >= 12) r.status = std::atoi(line.c_str() + 9);
  while (std::getline(hs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string k = lower(line.substr(0, c));
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    auto it = r.headers.find(k);
    if (it == r.headers.end()) r.headers[k] = v;
    else it->second += "\n" + v;
  }
  // Chunked bodies are joined so tests compare the payload alone.
  auto te = r.headers.find("transfer-encoding");
  if (te != r.headers.end() && lower(te->second).find("chunked") != std::string::npos) {
    std::string out;
    size_t pos = 0;
    while (pos < r.body.size()) {
      size_t eol = r.body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      size_t n = std::strtoul(r.body.substr(pos, eol - pos).c_str(), nullptr, 16);
      if (n == 0) break;
      out += r.body.substr(eol + 2, n);
      pos = eol + 2 + n + 2;
    }
    r.body = out;
  }
  return r;
}

Server::Server(const ServerOptions& opt) {
  if (opt.data_dir.empty()) {
    tmp_ = new TempDir();
    data_dir = tmp_->path;
  } else {
    data_dir = opt.data_dir;
  }
  log_path = data_dir + "/.server-test.log";
  port = free_port();
  std::vector<std::pair<std::string, std::string>> set{
      {"PORT", std::to_string(port)}, {"ZOLVA_BIND", "127.0.0.1"}, {"ZOLVA_DATA_DIR", data_dir}};
  bool names_auth = false;
  for (const auto& [k, v] : opt.env) names_auth = names_auth || k == "ZOLVA_AUTH";
  if (opt.auth_off && !names_auth) set.push_back({"ZOLVA_AUTH", "off"});
  for (const auto& kv : opt.env) set.push_back(kv);
  std::vector<std::string> env = make_env(set, {});
  std::string cwd = opt.cwd.empty() ? data_dir : opt.cwd;
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  if (opt.open_files_hard != 0) nofile.rlim_max = opt.open_files_hard;
  if (opt.open_files_soft != 0) nofile.rlim_cur = opt.open_files_soft;
  const bool set_nofile = opt.open_files_soft != 0 || opt.open_files_hard != 0;
  std::vector<std::string> argv = opt.prefix;
  argv.push_back(server_bin());
  auto a = cstrs(argv);
  auto e = cstrs(env);
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int lf = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    dup2(lf, 1);
    dup2(lf, 2);
    setpgid(0, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (set_nofile && setrlimit(RLIMIT_NOFILE, &nofile) != 0) _exit(125);
    exec_child(a.data(), e.data());
  }
  if (!opt.wait_ready) return;
  // Generous: the wait ends as soon as the port answers, and a loaded
  // machine can take many seconds to start a process.
  const long long deadline = now_ms() + 60000;
  while (now_ms() < deadline) {
    int fd = connect_loopback(port, 500);
    if (fd >= 0) {
      close(fd);
      return;
    }
    if (wait_exit(0) >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("zolva-server did not start; log:\n" + log());
}

Server::~Server() {
  // A failed test shows the tail of the server's own account, which is often
  // the only trace of why an answer was missing.
  if (::testing::Test::HasFailure()) {
    std::string text = log();
    if (text.size() > 6000) text = "..." + text.substr(text.size() - 6000);
    fprintf(stderr, "zolva-server log (pid %d, port %d):\n%s\n", static_cast<int>(pid), port, text.c_str());
  }
  if (!exited_ && pid > 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
  }
  // In a sanitizer build the undefined-behaviour checker reports only to
  // standard error, here the log, which goes away with the data folder; a
  // report fails the test even when every answer looked right.
  fail_on_report("zolva-server (pid " + std::to_string(pid) + ")", log());
  delete tmp_;
}

int Server::wait_exit(int timeout_ms) {
  if (exited_) return exit_code_;
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int st = 0;
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) {
      exited_ = true;
      exit_code_ = decode_status(st);
      return exit_code_;
    }
    if (now_ms() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Server::stop(int sig) {
  if (exited_) return exit_code_;
  kill(pid, sig);
  int code = wait_exit(10000);
  if (code < 0) {
    kill(-pid, SIGKILL);
    code = wait_exit(5000);
  }
  return code;
}

std::string Server::log() const { return read_file(log_path); }

HttpResponse Server::get(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  return request("GET", path, "", headers);
}

HttpResponse Server::post(const std::string& path, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
  return request("POST", path, body, headers);
}

HttpResponse Server::request(const std::string& method, const std::string& path,
                             const std::string& body,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             bool with_client) {
  auto h = headers;
  if (with_client) h.push_back({"x-zolva-client", "test"});
  return http(port, method, path, body, h);
}

}  // namespace zt
