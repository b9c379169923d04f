// The preview server's command line, listener, accept loop and background
// start, and the small path and error-text helpers the site checker shares.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "runtime/argparse.h"
#include "runtime/beneath.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/serving.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_serve {

namespace {

// Runs a local preview server over a folder in one of two ways. main parses the command line,
// finds a free port and runs accept_loop on the calling thread until SIGINT sets this flag; start
// runs the same loop on a background thread until stop is called. The loop gives each admitted
// connection a Handler on its own detached thread. The loop and its handlers share a read-only Cfg
// and one Conns, whose mutex guards the count of places.
volatile sig_atomic_t g_stop = 0;

// Runs in signal context, where little is allowed, so it just sets a flag that the accept loop
// tests between waits.
void on_sigint(int) { g_stop = 1; }

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// read counts as no folder.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Bounds on connections: the whole head of a request must come within
// kHeadTime (site.h), a response must leave at its floor of pace (site.h),
// and at most kMaxHandlers connections are live at once, kPerPeer of them
// from one address. Past either cap a newcomer pushes out the connection that
// has held its place longest (the same peer's, at that peer's cap), so slow
// readers can never keep a new visitor out: every response may be fetched
// again.
constexpr int kMaxHandlers = 256;
constexpr int kPerPeer = 32;

// Flushes at once, so the banner appears before the server blocks, even when stdout is a pipe.
void write_stdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Shared by the accept loop and its handlers through a shared_ptr, so it lives until the last of
// them is done. Hold m while touching cap or a handler's slot.
struct Conns {
  std::mutex m;
  std::condition_variable freed;  // a place has come free
  vove::ConnCap cap;
};

// Gives the connection's place back and wakes the accept loop if it is waiting for one. A handler
// without conns is not counted, so there is nothing to do.
void Handler::release() {
  if (!conns) return;
  {
    std::lock_guard<std::mutex> lock(conns->m);
    vove::cap_release(conns->cap, slot);
  }
  // Notified after the lock is dropped, so the woken loop does not run straight into a held mutex.
  conns->freed.notify_one();
}

void Handler::head_read() {
  if (!conns) return;
  std::lock_guard<std::mutex> lock(conns->m);
  vove::cap_request_read(conns->cap, slot);
}

// The slot is also handed to the cap functions on the accept thread, so the flag is read under the
// same mutex.
bool Handler::pushed_out() {
  if (!conns) return false;
  std::lock_guard<std::mutex> lock(conns->m);
  return slot.pushed_out;
}

// Resolver codes have their own numbering and messages, so they need gai_strerror and must not go
// through errno_text.
std::string gai_text(int code) { return "[Errno " + std::to_string(code) + "] " + ::gai_strerror(code); }

std::string errno_text(int value) { return "[Errno " + std::to_string(value) + "] " + std::strerror(value); }

// Cleans a path as text, without looking at the disk: "a/./b/../c" becomes "a/c". Since links are
// not resolved, removing ".." after a linked folder can name a different place than the system
// would reach.
std::string normpath(const std::string& path) {
  if (path.empty()) return ".";
  std::string lead;
  // Exactly two leading slashes are kept, as POSIX lets them have a special meaning; one slash, or
  // three and more, become one.
  if (path[0] == '/') lead = (path.size() >= 2 && path[1] == '/' && (path.size() == 2 || path[2] != '/')) ? "//" : "/";
  std::vector<std::string> parts;
  size_t i = 0;
  // The bound includes path.size() so a final empty part is still visited; it is then skipped,
  // which drops a trailing slash.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the part before it unless that is itself a kept "..", so "../../x" stays
      // whole.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (parts.empty() && !lead.empty()) {
        // ".." directly under the root stays at the root
      } else {
        // A relative path may climb above its start, so the ".." has to stay.
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = lead;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", means the current folder.
  return out.empty() ? "." : out;
}

std::string abspath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return normpath(path);
  std::string cwd;
  // Given a null buffer, getcwd allocates one of the right size, which must be freed here.
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  }
  return normpath(cwd + "/" + path);
}

// Adds a slash unless a already ends in a separator. b is appended as it is, even when it starts
// with a slash.
std::string path_join2(const std::string& a, const std::string& b) {
  if (!a.empty() && (a.back() == '/' || a.back() == '\\')) return a + b;
  return a + "/" + b;
}

// Tests the port by trying to connect: true means something accepted. A name that does not resolve
// gives false, which leaves the error for bind_listen to report.
bool port_in_use(const std::string& host, int port) {
  // The wildcard address is something to listen on, not to call, so the probe goes to loopback.
  const std::string target = (host.empty() || host == "0.0.0.0") ? "127.0.0.1" : host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(target.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
  bool answered = false;
  for (addrinfo* a = res; a && !answered; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      answered = true;
    } else if (errno == EINPROGRESS) {
      // The connect is non-blocking, so a silent address costs at most 250 ms before the next one
      // is tried.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 250) > 0) {
        // A socket also turns writable when its connect fails; SO_ERROR tells the two apart.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) answered = true;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return answered;
}

// Opens an IPv4 listening socket that the caller must close. On failure it returns -1 and fills
// error; bound_port is set on success alone. The port must already be within 0 to 65535, as it is
// narrowed to 16 bits.
int bind_listen(const std::string& host, int port, std::string& error, int& bound_port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (host.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    // The host is not a dotted address, so it is resolved as a name and the first IPv4 result is
    // used.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
      error = gai_text(rc != 0 ? rc : EAI_NONAME);
      if (res) ::freeaddrinfo(res);
      return -1;
    }
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    error = errno_text(errno);
    return -1;
  }
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // A queue of five drops the connects of the site checker's own eight
  // workers; a dropped connect waits a second for its retry and can time out
  // as a false broken link. The kernel caps the queue at its own limit.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // Read before close, which may change errno.
    error = errno_text(errno);
    ::close(fd);
    return -1;
  }
  // Port 0 asks the kernel to choose, so the real number has to be read back from the socket.
  sockaddr_in got{};
  socklen_t len = sizeof got;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len);
  bound_port = ntohs(got.sin_port);
  return fd;
}

// Finds this machine's address on the local network, or an empty string if there is none to offer.
std::string lan_ip() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1);
  ::inet_pton(AF_INET, "10.255.255.255", &to.sin_addr);
  std::string out;
  // Connecting a UDP socket sends no packet; it makes the kernel pick a route and with it the
  // local address, which getsockname then reads.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in me{};
    socklen_t len = sizeof me;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0 &&
        ::inet_ntop(AF_INET, &me.sin_addr, text, sizeof text))
      out = text;
  }
  ::close(fd);
  // A loopback address would be of no use to a phone.
  if (out.rfind("127.", 0) == 0) return "";
  return out;
}

// The url is placed between single quotes in a shell command, so it must not contain one. main
// passes its own loopback url, where just the port varies.
void open_browser(const std::string& url) {
  // xdg-open is the desktop's URL opener on Linux; `open` there may be openvt.
  // The browser it starts is the user's and outlives the preview, so it is
  // handed over outside the tool's runners (which end what they start): the
  // shell returns at once and leaves the opener to the desktop.
  const std::string cmd = "xdg-open '" + url + "' >/dev/null 2>&1 &";
  int rc = std::system(cmd.c_str());
  (void)rc;
}

// Blocks until stop_test returns true, which it checks at least about every 200 ms while idle. The
// caller keeps ownership of fd and closes it afterwards. Returning does not wait for the detached
// handlers; they hold cfg and conns through shared pointers and may finish later.
void accept_loop(int fd, std::shared_ptr<const Cfg> cfg, const std::function<bool()>& stop_test) {
  auto conns = std::make_shared<Conns>();
  conns->cap.cap = kMaxHandlers;
  conns->cap.per_peer = kPerPeer;
  conns->cap.push_busy = true;
  while (!stop_test()) {
    {
      // Every place is taken by a connection already pushed out and not yet
      // ended: newcomers wait in the listen queue until one ends.
      std::unique_lock<std::mutex> lock(conns->m);
      if (!vove::cap_has_room(conns->cap)) {
        // The wait is bounded so that stop_test is still checked when no place comes free; after
        // it the loop looks for room again.
        conns->freed.wait_for(lock, std::chrono::milliseconds(200));
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    // Zero is a timeout and a negative result an error, such as the interruption by SIGINT; both
    // lead back to stop_test.
    if (::poll(&p, 1, 200) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int sock = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (sock < 0) continue;
    auto h = std::make_shared<Handler>();
    h->sock = sock;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    h->client_ip = text;
    h->client_port = ntohs(peer.sin_port);
    h->cfg = cfg;
    h->conns = conns;
    // The clock starts at accept, so the time taken to start the thread counts against the request
    // head.
    h->head_deadline = std::chrono::steady_clock::now() + kHeadTime;
    {
      std::lock_guard<std::mutex> lock(conns->m);
      // A refused connection is closed before any thread exists for it. The slot belongs to the
      // handler, which is why the handler is made first.
      if (!vove::cap_admit(conns->cap, h->slot, sock, h->client_ip)) {
        ::close(sock);
        continue;
      }
    }
    try {
      // The handler gives its place back before it closes the socket.
      std::thread([h]() mutable {
        h->run();
        h.reset();
      }).detach();
    } catch (const std::system_error&) {
      // No thread for this connection: drop it and keep serving the others.
      {
        // run() will not happen for this handler, so its place is returned here; otherwise each
        // failed start would use up one place for good.
        std::lock_guard<std::mutex> lock(conns->m);
        vove::cap_release(conns->cap, h->slot);
      }
      ::close(sock);
    }
  }
}

// Starts a preview on loopback and returns once the socket is listening, so the url can be used at
// once. Failures are thrown as PyErr. Pass the handle to stop to end the thread and close the
// socket.
std::shared_ptr<Background> start(const std::string& folder, bool spa, bool clean_urls, bool quiet) {
  if (!is_dir(folder)) throw vove::PyErr("FileNotFoundError", "not a directory: " + folder);
  auto cfg = std::make_shared<Cfg>();
  // Made absolute now, so a later change of working directory does not alter the root.
  cfg->root = abspath(folder);
  if (!vove::beneath_root(cfg->folder, cfg->root))
    throw vove::PyErr("FileNotFoundError", "not a directory: " + folder);
  cfg->spa = spa;
  cfg->clean_urls = clean_urls;
  cfg->quiet = quiet;
  auto handle = std::make_shared<Background>();
  std::string error;
  int port = 0;
  // Port 0 lets several previews run side by side; port receives the number chosen, which goes
  // into the url.
  handle->fd = bind_listen("127.0.0.1", 0, error, port);
  if (handle->fd < 0) throw vove::PyErr("OSError", "could not bind 127.0.0.1:0 (" + error + ")");
  handle->url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // The thread gets a plain pointer, so it does not keep its own handle alive. The handle must
  // therefore exist until the thread has been joined.
  Background* raw = handle.get();
  std::shared_ptr<const Cfg> shared = cfg;
  try {
    handle->thread = std::thread([raw, shared]() {
      accept_loop(raw->fd, shared, [raw]() { return raw->stop.load(); });
    });
  } catch (...) {
    ::close(handle->fd);
    // Marks the handle as holding no socket, the same sign stop leaves and tests for.
    handle->fd = -1;
    throw;
  }
  return handle;
}

// Ends a background preview. Null or already stopped handles are ignored, so a repeated call does
// nothing.
void stop(const std::shared_ptr<Background>& handle) {
  if (!handle || handle->fd == -1) return;
  handle->stop.exchange(true);
  // Join before closing: the loop still polls fd, and a closed number could be reused for
  // something else in the meantime. The wait is usually short, as the loop checks its stop test
  // between waits.
  if (handle->thread.joinable()) handle->thread.join();
  ::close(handle->fd);
  handle->fd = -1;
}

// Serves until interrupted and then returns 0; a bad folder or a failure to bind returns 2.
int main(const std::vector<std::string>& args) {
  vove::Parser parser;
  parser.prog = "serve";
  parser.description =
      "Preview a static site locally the way static hosts serve it (no-cache, modern MIME types, byte ranges, "
      "host-style 404s).";
  parser.epilog = "Example: serve site/ --lan   (then open the printed URL)";
  {
    vove::Arg& a = parser.pos("dir");
    a.nargs = "?";
    a.def(".");
    a.help = "folder to serve (default: current folder)";
  }
  {
    vove::Arg& a = parser.opt({"--port"});
    a.type = "int";
    a.def(8000);
    a.help = "port to try first (default 8000; 0 = any free port)";
  }
  parser.opt({"--host"}).def("127.0.0.1").help = "address to bind (default 127.0.0.1, this computer only)";
  parser.opt({"--lan"}).store_true().help = "also listen on your Wi-Fi so a phone can open the site";
  parser.opt({"--spa"}).store_true().help = "serve index.html for unknown routes (single-page apps)";
  parser.opt({"--clean-urls"}).store_true().help = "serve about.html for /about (like Netlify, GitHub Pages)";
  parser.opt({"--open"}).store_true().help = "open the site in your default browser";
  parser.opt({"--verbose"}).store_true().help = "log every request (default: only 404s and errors)";
  {
    vove::Arg& a = parser.opt({"--version"});
    a.action = "version";
    a.version = "serve 1.0.0";
    a.help = "show program's version number and exit";
  }
  const vove::Val a = vove::parse_args(parser, args);

  const std::string dir = vove::S(a, "dir");
  auto cfg = std::make_shared<Cfg>();
  cfg->root = abspath(dir);
  if (!is_dir(cfg->root) || !vove::beneath_root(cfg->folder, cfg->root)) {
    vove::eprint("serve: not a folder: " + dir);
    return 2;
  }
  const bool lan = vove::B(a, "lan");
  cfg->spa = vove::B(a, "spa");
  cfg->clean_urls = vove::B(a, "clean_urls");
  cfg->verbose = vove::B(a, "verbose");
  // --lan takes precedence over --host.
  const std::string host = lan ? "0.0.0.0" : vove::S(a, "host");
  const int64_t port = vove::to_int(vove::get(a, "port"));

  // Port 8000 gives the candidates 8000 to 8019, tried in order; 0 stands alone, since the kernel
  // then picks a free port.
  std::vector<int64_t> candidates;
  if (port == 0) {
    candidates.push_back(0);
  } else {
    for (int64_t p = port; p < port + 20; ++p) candidates.push_back(p);
  }
  std::string last_error;
  int fd = -1, bound = 0;
  for (int64_t c : candidates) {
    // Checked per candidate, so starting at 65530 still tries the six valid ports and throws on
    // reaching 65536.
    if (c < 0 || c > 65535) throw vove::PyErr("OverflowError", "getsockaddrarg: port must be 0-65535.");
    if (c != 0 && port_in_use(host, static_cast<int>(c))) {
      last_error = "port " + std::to_string(c) + " is in use";
      continue;
    }
    std::string error;
    fd = bind_listen(host, static_cast<int>(c), error, bound);
    if (fd >= 0) break;
    // The message names the port first asked for, together with the reason the last candidate
    // failed.
    last_error = error;
  }
  if (fd < 0) {
    vove::eprint("serve: could not bind " + host + ":" + std::to_string(port) + " (" + last_error + ")");
    return 2;
  }
  // Uses the bound port, which differs from the requested one when that was 0 or taken.
  const std::string local = "http://127.0.0.1:" + std::to_string(bound) + "/";
  std::string banner = "Serving " + cfg->root + "\n  Local:  " + local + "\n";
  if (lan) {
    const std::string ip = lan_ip();
    if (!ip.empty())
      banner += "  Phone:  http://" + ip + ":" + std::to_string(bound) + "/   (same Wi-Fi)\n";
    else
      banner += "  Phone:  no Wi-Fi address found\n";
  }
  // With the spa fallback on, the note is left out.
  if (!is_file(path_join2(cfg->root, "index.html")) && !cfg->spa)
    banner += "  Note:   no index.html in this folder, so / will 404\n";
  std::vector<std::string> modes;
  if (cfg->spa) modes.push_back("spa fallback");
  if (cfg->clean_urls) modes.push_back("clean urls");
  if (!modes.empty()) banner += "  Mode:   " + vove::join(modes, ", ") + "\n";
  banner += "Logging 404s and errors. Ctrl+C to stop.\n";
  vove::flush();
  write_stdout(vove::control_escape_text(banner));
  // The accept loop has not started yet, but the socket is listening, so an early browser
  // connection waits in the queue.
  if (vove::B(a, "open")) open_browser(local);

  // Cleared before the handler is installed, so a stop left over from an earlier run in this
  // process does not end this one.
  g_stop = 0;
  struct sigaction sa{}, old{};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &old);
  // The previous SIGINT action is put back once this returns, so Ctrl+C behaves as before for
  // whatever runs next.
  accept_loop(fd, cfg, []() { return g_stop != 0; });
  ::sigaction(SIGINT, &old, nullptr);
  write_stdout("\nStopped.\n");
  ::close(fd);
  return 0;
}

VEVAZIZOV_REG(serve_reg, "razeru-vidor/serve", main);

}  // namespace vevazizov::master_serve
