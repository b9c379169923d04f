// The in-process call: one request of the server's own API answered by the
// "/api/" router on a worker thread, read back over a local socket pair.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/http/http.h"

namespace eng {

namespace {

constexpr size_t kReadPiece = 16384;
constexpr size_t kMaxHeaderBlock = 65536;
constexpr int kPollMs = 300;
// How long a call that was stopped or ran out of time waits for its worker.
// Every slow route watches its client (a command is killed within a poll of
// its runner, a model stream within a second of its transfer), so this is
// only reached by a route that does not.
constexpr auto kWorkerGrace = std::chrono::seconds(10);

// The worker's end, shared by both threads so a worker left behind after the
// grace never touches anything of the call that started it.
struct WorkerEnd {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void worker(HttpRequest req, int fd, std::shared_ptr<WorkerEnd> end) {
  t_internal_call = true;
  try {
    handle_api(fd, req);
  } catch (...) {
  }
  t_internal_call = false;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  std::lock_guard<std::mutex> lock(end->mu);
  end->done = true;
  end->cv.notify_all();
}

// Ends the call's side and waits for the worker, also when the caller's
// chunk callback throws. A call that returned while its worker went on would
// let the route run past the caller's stop (the command still running when a
// stopped tool returns) and, at the exit of a process, read the globals that
// are being destroyed.
class WorkerHold {
 public:
  WorkerHold(int fd, std::thread t, std::shared_ptr<WorkerEnd> end)
      : fd_(fd), thread_(std::move(t)), end_(std::move(end)) {}
  WorkerHold(const WorkerHold&) = delete;
  WorkerHold& operator=(const WorkerHold&) = delete;
  ~WorkerHold() {
    // The closed socket is what tells the route its client has gone.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    bool done;
    {
      std::unique_lock<std::mutex> lock(end_->mu);
      done = end_->cv.wait_for(lock, kWorkerGrace, [this] { return end_->done; });
    }
    // A stop must not wait without bound: a worker past the grace is let go.
    // It owns its request, its socket end and its share of end_.
    if (done) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  int fd_;
  std::thread thread_;
  std::shared_ptr<WorkerEnd> end_;
};

}  // namespace

std::string CallResult::error() const {
  if (const Json* e = json.get("error"); e && e->is_string() && !e->as_string().empty()) return e->as_string();
  if (status != 0) return "HTTP " + std::to_string(status);
  return "no response";
}

CallResult call(const std::string& path, const Json& body, const std::function<void(const std::string&)>& on_chunk,
                const std::atomic<bool>* stop, int time_limit_ms) {
  CallResult r;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    r.body = "socketpair failed";
    return r;
  }
  HttpRequest req;
  req.method = "POST";
  req.path = path;
  req.body = dump_json(body);
  req.headers.emplace("x-zolva-client", "1");
  req.headers.emplace("content-type", "application/json");
  auto end = std::make_shared<WorkerEnd>();
  std::thread thread;
  try {
    thread = std::thread(worker, std::move(req), sv[1], end);
  } catch (...) {
    close(sv[0]);
    close(sv[1]);
    throw;
  }
  std::optional<WorkerHold> hold(std::in_place, sv[0], std::move(thread), std::move(end));
  const auto started = std::chrono::steady_clock::now();
  std::string acc;
  bool headers_done = false;
  char buf[kReadPiece];
  for (;;) {
    if (stop && stop->load()) break;
    if (time_limit_ms > 0 &&
        std::chrono::steady_clock::now() - started > std::chrono::milliseconds(time_limit_ms))
      break;
    pollfd p{sv[0], POLLIN, 0};
    int pr = poll(&p, 1, kPollMs);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (pr == 0) continue;
    ssize_t n = recv(sv[0], buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    acc.append(buf, static_cast<size_t>(n));
    if (!headers_done) {
      size_t end = acc.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (acc.size() > kMaxHeaderBlock) break;
        continue;
      }
      size_t sp = acc.find(' ');
      if (sp != std::string::npos && sp < end) r.status = std::atoi(acc.c_str() + sp + 1);
      acc.erase(0, end + 4);
      headers_done = true;
    }
    if (on_chunk && !acc.empty()) {
      on_chunk(acc);
      acc.clear();
    }
  }
  hold.reset();
  if (!on_chunk) {
    r.body = std::move(acc);
    if (auto j = try_parse_json(r.body)) r.json = std::move(*j);
  }
  return r;
}

}  // namespace eng
