// Test support shared by every test program: temporary folders, free loopback
// ports, the real zolva-server binary started as a child, and a small HTTP
// client. Everything here talks to 127.0.0.1 only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/sanitizers.h"

namespace zt {

// Path of the built zolva-server executable and of the source tree.
const char* server_bin();
const char* source_dir();

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it.
struct TempDir {
  std::string path;
  TempDir();
  // In `base` instead of $TMPDIR or /tmp, e.g. a folder under $HOME for one
  // that a sandboxed command, whose /tmp and /var/tmp are its own, must see.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& rel) const { return path + "/" + rel; }
};

void write_file(const std::string& path, const std::string& data);  // makes parent folders
std::string read_file(const std::string& path);                    // "" when missing
// A copy made a piece at a time, for files as large as a sanitizer build's
// binary (hundreds of MiB, several times that in memory under a sanitizer).
void copy_file(const std::string& from, const std::string& to);  // makes parent folders
bool file_exists(const std::string& path);

// Peak resident memory of a process in MiB (VmHWM), -1 when unknown.
long peak_rss_mib(pid_t pid);

// Whether the process exists and has not ended; a zombie that its parent
// has not reaped yet has ended.
bool process_alive(pid_t pid);
// The process ids a file lists (whole numbers apart by white space), as
// stand-in programs record themselves; none when it is missing.
std::vector<pid_t> pids_in(const std::string& path);
// The ids of every process that can be seen in /proc now.
std::vector<pid_t> all_pids();
// The parent of a process, -1 when it has gone.
pid_t parent_of(pid_t pid);
// Memory bounds mean something only without a sanitizer: their shadow memory
// multiplies what every process holds.
constexpr bool kMemoryBoundsHold =
#if defined(ZOLVA_ASAN) || defined(ZOLVA_TSAN)
    false;
#else
    true;
#endif

// A loopback port that was free a moment ago.
int free_port();

struct CmdResult {
  int exit_code = -1;  // exit status, or 128 + signal when killed by one
  std::string out;
  std::string err;
};

// Every member has its default here, so that {"", dir} leaves the rest as
// they are without a warning.
struct CmdOptions {
  std::string stdin_data = {};
  std::string cwd = {};                                     // "" = current folder
  std::vector<std::pair<std::string, std::string>> env = {};  // added to (or replacing in) the environment
  std::vector<std::string> unset_env = {};
  int timeout_ms = 60000;  // killed after this, exit_code then 128 + SIGKILL
  // Words put before the server binary by run_tool, e.g. the test network's
  // nsenter command (support/test_net.h).
  std::vector<std::string> prefix = {};
  // The binary run_tool starts when not the build's own: a copy another user
  // can reach (support/unprivileged.h).
  std::string bin = {};
};

// Runs argv (argv[0] found through PATH unless it holds a '/').
CmdResult run(const std::vector<std::string>& argv, const CmdOptions& opt = {});
// Runs `zolva-server tool <args...>`.
CmdResult run_tool(const std::vector<std::string>& args, const CmdOptions& opt = {});

// A stand-in server (a script of tests/support, say) started in the
// background in its own process group, input from /dev/null and output
// appended to log_file. `ready` is asked every 20 ms; the pid comes back once
// it says yes. When the child exits first or timeout_ms pass, the child is
// killed and the exception names `what` with the log.
pid_t start_background(const std::vector<std::string>& argv, const std::string& log_file, int timeout_ms,
                       const std::function<bool()>& ready, const std::string& what);
// Kills the process group of a start_background child and reaps it; pid
// then -1 (nothing done when it is already -1).
void stop_background(pid_t& pid);

struct HttpResponse {
  int status = 0;  // 0 when no answer could be read
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased; repeats joined with "\n"
  std::string body;
  std::string raw;  // everything the server sent
};

// A TCP connection to 127.0.0.1:port whose sends and receives give up after
// timeout_ms; -1 when nothing accepts it.
int connect_loopback(int port, int timeout_ms = 30000);

// While one lives, connect_loopback (and so http and http_raw) on this thread
// connects from the given address of 127.0.0.0/8: another sender on the same
// computer, for the throttles that count per sender.
struct FromAddress {
  explicit FromAddress(const std::string& ipv4);
  ~FromAddress();
  FromAddress(const FromAddress&) = delete;
  FromAddress& operator=(const FromAddress&) = delete;

 private:
  uint32_t before_;
};

// One request on a fresh connection; reads until the server closes it.
HttpResponse http(int port, const std::string& method, const std::string& path,
                  const std::string& body = "",
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  int timeout_ms = 30000);
// Sends bytes as they are and returns what comes back until close or time-out.
// With half_close the sending side is closed after the bytes, so the server
// reads an end of input where the request stops.
std::string http_raw(int port, const std::string& bytes, int timeout_ms = 30000, bool half_close = false);

// The real server as a child process on a free loopback port with its own data
// folder. The constructor waits until the port accepts connections.
struct ServerOptions {
  std::vector<std::pair<std::string, std::string>> env;  // extra environment
  std::string data_dir;  // "" = a fresh temporary folder
  std::string cwd;       // "" = the data folder
  bool auth_off = true;  // sets ZOLVA_AUTH=off unless env names ZOLVA_AUTH
  bool wait_ready = true;
  // The open-file limit the server starts with (as `prlimit --nofile`); 0
  // keeps the test's own. A hard limit of 0 keeps the current hard limit.
  unsigned long open_files_soft = 0;
  unsigned long open_files_hard = 0;
  // Words put before the server binary (found through PATH), e.g. the test
  // network's nsenter command; the caller then talks to the server from
  // inside that network (TestNet::Inside).
  std::vector<std::string> prefix;
};

struct Server {
  explicit Server(const ServerOptions& opt = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port = 0;
  pid_t pid = -1;
  std::string data_dir;
  std::string log_path;  // standard output and error of the server

  // Requests carry "x-zolva-client: test" unless with_client is false.
  HttpResponse get(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});
  HttpResponse post(const std::string& path, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});
  HttpResponse request(const std::string& method, const std::string& path, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       bool with_client = true);

  std::string log() const;         // what the server printed so far
  int stop(int sig = 15);          // signals it and returns its exit code (as CmdResult)
  int wait_exit(int timeout_ms);   // exit code, or -1 when still running after timeout

 private:
  TempDir* tmp_ = nullptr;
  bool exited_ = false;
  int exit_code_ = -1;
};

}  // namespace zt
