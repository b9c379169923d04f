// What both listeners share after accept: the open-file limit, the listen
// backlog, the cap on live connections (in all and per peer address) that
// makes room for a newcomer, the floor of pace every response is sent at, and
// the pool of connection threads.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/serving.h"
#include "server/base/base.h"
#include "server/http/http.h"

namespace {

// Descriptors kept out of the connection budget: the listeners, data files,
// logs, the shutdown pipe and what the libraries open.
constexpr rlim_t kReservedFds = 64;
// A connection may need more than its socket (a provider stream, a child's
// pipes), so the budget counts two descriptors for each.
constexpr rlim_t kFdsPerConnection = 2;
constexpr int kMinConnections = 32;
constexpr int kMaxConnections = 4096;
constexpr int kIoTimeoutSec = 30;
// One peer address may hold a quarter of the places (at least 16, as a
// browser opens several connections to one host): its own connections make
// room for each other, and the others keep theirs.
constexpr int kPeerShareDivisor = 4;
constexpr int kMinPerPeer = 16;
// An idle thread waits this long for another connection before it ends, so a
// burst leaves no crowd of threads behind.
constexpr auto kIdleRetire = std::chrono::seconds(30);
constexpr int kMaxDraining = 2;

struct Conn {
  vove::CapSlot slot;  // slot.fd >= 0 while a worker owns the connection
  ConnLimit* limit = nullptr;
  bool remote = false;
  // The response's floor of pace, on the worker's own thread only.
  int fd = -1;
  vove::SendPace pace;
  bool cut = false;  // sent too slowly: nothing more goes
};

struct Worker {
  std::condition_variable cv;
  std::atomic<int> notifying{0};  // hand-overs still touching cv
  Conn conn;
};

}  // namespace

struct ConnLimit {
  // Live connections, pushed-out ones until their thread ends. At the cap
  // (or a peer's), the place held longest (of that peer) gives way, whatever
  // it is doing: every answer may be asked for again, and the floor of pace
  // already cuts those that take theirs too slowly.
  vove::ConnCap cap;
  int accept_fd = -1;  // a non-blocking listening socket finished workers take more from
};

namespace {

// One lock for the pool and every limit: each connection takes it three times
// (admission, request read, end), far below what would make it contended.
std::mutex g_mu;
// Most recently idle last, so the oldest retire first. Never destroyed: the
// detached connection threads still use it while the process exits.
std::vector<Worker*>& g_idle = *new std::vector<Worker*>;
int g_workers = 0;

std::atomic<int> g_draining{0};  // finished workers trying to accept right now

// A place has come free, for a listener waiting with every place taken by
// connections already pushed out. Never destroyed, as g_idle.
std::condition_variable& g_room = *new std::condition_variable;
int g_room_waiters = 0;

thread_local Conn* t_conn = nullptr;

// The peer address a connection counts under: the one the sign-in throttle
// keys by, or "" (no peer's) for a socket of another kind.
std::string cap_peer(int fd) {
  std::string peer = sender_address(fd);
  return peer == "local" ? std::string() : peer;
}

// Makes room for one more connection under the limit and gives it to w;
// false when every live connection has been pushed out already and is still
// ending (the caller closes fd).
bool admit_locked(ConnLimit* limit, int fd, const std::string& peer, bool remote, Worker* w) {
  if (!vove::cap_admit(limit->cap, w->conn.slot, fd, peer)) return false;
  w->conn.limit = limit;
  w->conn.remote = remote;
  return true;
}

void run_connection(Conn* c, int fd, bool remote) {
  reset_connection_state();
  t_remote = remote;
  t_conn = c;
  c->fd = fd;
  c->pace = vove::SendPace{};
  c->cut = false;
  // Both directions time out, so a client that stops reading cannot hold its
  // thread (and whatever it runs) forever. The head and the body have their
  // own deadlines in the reader, and the response its floor of pace.
  timeval tv{kIoTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  try {
    handle_client(fd);
  } catch (...) {
    // handle_client answers and closes on its own; nothing may end the process.
  }
  t_conn = nullptr;
  t_remote = false;
}

void worker_main(Worker* w) {
  std::unique_lock<std::mutex> lk(g_mu);
  for (;;) {
    if (w->conn.slot.fd < 0) {
      auto until = std::chrono::steady_clock::now() + kIdleRetire;
      while (w->conn.slot.fd < 0) {
        if (w->cv.wait_until(lk, until) != std::cv_status::timeout || w->conn.slot.fd >= 0) continue;
        if (w->notifying.load(std::memory_order_acquire) != 0) {
          // A hand-over that came and went still has to leave cv.
          until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
          continue;
        }
        // Still on the idle list (a worker handed a connection leaves it
        // under this lock), so take it off and end.
        g_idle.erase(std::find(g_idle.begin(), g_idle.end(), w));
        --g_workers;
        lk.unlock();
        delete w;
        return;
      }
    }
    Conn* c = &w->conn;
    const int fd = c->slot.fd;
    const bool remote = c->remote;
    lk.unlock();
    run_connection(c, fd, remote);
    lk.lock();
    ConnLimit* limit = c->limit;
    // Released already when handle_client closed the socket (connection_release).
    if (c->slot.fd >= 0) vove::cap_release(limit->cap, c->slot);
    c->limit = nullptr;
    c->fd = -1;
    if (g_room_waiters > 0) g_room.notify_all();
    if (limit->accept_fd >= 0) {
      // A connection already waiting is taken here and now: handing it over
      // from the accepting thread would cost a wake-up of this one. Two
      // threads accepting at once may admit neighbours the other way round;
      // eviction order is the order of admission, near enough to the order
      // of arrival for a choice between requests that have waited for seconds.
      // A few at a time: a crowd of threads in accept only fights over the
      // listening socket's lock.
      lk.unlock();
      int next = -1;
      if (g_draining.fetch_add(1, std::memory_order_relaxed) < kMaxDraining)
        next = accept4(limit->accept_fd, nullptr, nullptr, SOCK_CLOEXEC);
      g_draining.fetch_sub(1, std::memory_order_relaxed);
      const std::string peer = next >= 0 ? cap_peer(next) : std::string();
      lk.lock();
      if (next >= 0) {
        if (admit_locked(limit, next, peer, remote, w)) continue;
        close(next);
      }
    }
    g_idle.push_back(w);
  }
}

}  // namespace

unsigned long raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    // Children get the limit the server was started with: programs written
    // for the usual 1,024 (select(), loops over every possible descriptor)
    // misbehave with a million.
    set_child_open_file_limit(lim.rlim_cur, lim.rlim_max);
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur;
}

int listen_backlog() {
  // listen() cuts a larger value down to this maximum, but only where the
  // kernel's own default is; read it so the figure in use is the real one.
  int n = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
    if (std::fscanf(f, "%d", &n) != 1) n = 0;
    std::fclose(f);
  }
  return n > 0 ? n : SOMAXCONN;
}

int connection_cap() {
  rlimit lim{};
  rlim_t nofile = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 1024;
  if (nofile == RLIM_INFINITY) return kMaxConnections;
  rlim_t budget = nofile > kReservedFds ? (nofile - kReservedFds) / kFdsPerConnection : 0;
  return static_cast<int>(std::clamp<rlim_t>(budget, kMinConnections, kMaxConnections));
}

ConnLimit* conn_limit_create(int cap) {
  auto* limit = new ConnLimit;
  limit->cap.cap = std::max(1, cap);
  limit->cap.per_peer = std::max(limit->cap.cap / kPeerShareDivisor, std::min(limit->cap.cap, kMinPerPeer));
  limit->cap.push_busy = true;
  return limit;
}

ConnCounts conn_limit_counts(const ConnLimit* limit) {
  std::lock_guard<std::mutex> lk(g_mu);
  return {limit->cap.live, limit->cap.waiting};
}

namespace {

// Gives fd (from peer) to an idle worker, or to a new one when none waits;
// the caller holds lk, which is released. Closes fd when it cannot be
// admitted.
void hand_over(std::unique_lock<std::mutex>& lk, ConnLimit* limit, int fd, const std::string& peer, bool remote) {
  Worker* w = nullptr;
  const bool spawn = g_idle.empty();
  if (spawn) {
    w = new (std::nothrow) Worker;
    if (!w) {
      lk.unlock();
      close(fd);
      return;
    }
  } else {
    w = g_idle.back();
  }
  if (!admit_locked(limit, fd, peer, remote, w)) {
    lk.unlock();
    if (spawn) delete w;
    close(fd);
    return;
  }
  if (!spawn) {
    g_idle.pop_back();
    // Woken after the lock is released, or the worker would wake only to wait
    // for it; meanwhile `notifying` keeps it from retiring and deleting w.
    w->notifying.fetch_add(1, std::memory_order_relaxed);
    lk.unlock();
    w->cv.notify_one();
    w->notifying.fetch_sub(1, std::memory_order_release);
    return;
  }
  ++g_workers;
  lk.unlock();
  try {
    std::thread(worker_main, w).detach();
  } catch (const std::exception& e) {
    lk.lock();
    vove::cap_release(limit->cap, w->conn.slot);
    --g_workers;
    lk.unlock();
    delete w;
    std::fprintf(stderr, "thread: %s\n", e.what());
    close(fd);
  }
}

}  // namespace

void serve_connection(ConnLimit* limit, int fd, bool remote) {
  const std::string peer = cap_peer(fd);
  std::unique_lock<std::mutex> lk(g_mu);
  hand_over(lk, limit, fd, peer, remote);
}

bool conn_limit_wait_room(ConnLimit* limit, int ms) {
  std::unique_lock<std::mutex> lk(g_mu);
  if (vove::cap_has_room(limit->cap)) return true;
  ++g_room_waiters;
  const bool room =
      g_room.wait_for(lk, std::chrono::milliseconds(ms), [&] { return vove::cap_has_room(limit->cap); });
  --g_room_waiters;
  return room;
}

void defer_accept(int listener) {
  int seconds = kHeadDeadlineMs / 1000;
  setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

void accept_loop(ConnLimit* limit, int listener) {
  defer_accept(listener);
  const int flags = fcntl(listener, F_GETFL);
  if (flags >= 0 && fcntl(listener, F_SETFL, flags | O_NONBLOCK) == 0) {
    std::lock_guard<std::mutex> lk(g_mu);
    limit->accept_fd = listener;
  }
  for (;;) {
    // Every place is held by a connection already pushed out and still
    // ending: newcomers wait in the listen queue until one has ended.
    if (!conn_limit_wait_room(limit, 200)) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      const std::string peer = cap_peer(fd);
      std::unique_lock<std::mutex> lk(g_mu);
      hand_over(lk, limit, fd, peer, false);
      continue;
    }
    int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      pollfd p{listener, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    std::fprintf(stderr, "accept: %s\n", std::strerror(err));
    // Out of descriptors or memory: a short pause instead of a busy loop.
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<bool> connection_send(int fd, std::string_view bytes) {
  Conn* c = t_conn;
  if (!c || c->fd != fd) return std::nullopt;
  if (c->cut) return false;
  if (bytes.empty()) return true;
  const vove::Sent sent = vove::send_paced(fd, bytes.data(), bytes.size(), c->pace);
  if (sent == vove::Sent::all) return true;
  // Too slow, or gone: shut down both ways, so that the work behind the
  // answer (a run, a stream, a command) sees the client gone and stops.
  c->cut = true;
  shutdown(fd, SHUT_RDWR);
  return false;
}

void connection_request_read() {
  Conn* c = t_conn;
  if (!c) return;
  std::lock_guard<std::mutex> lk(g_mu);
  vove::cap_request_read(c->limit->cap, c->slot);
}

bool connection_release() {
  Conn* c = t_conn;
  if (!c) return false;
  bool pushed_out = false;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (c->slot.fd < 0) return c->cut;
    pushed_out = c->slot.pushed_out;
    vove::cap_release(c->limit->cap, c->slot);
  }
  g_room.notify_all();
  return c->cut || pushed_out;
}
