// razeru-vidor/serve under load against python3's ThreadingHTTPServer on the
// same folder: 200 idle connections are opened and held, then 1,000 GETs of
// a 1 MB file start at once; the time until every body has arrived gives the
// throughput. Target: at least 3x python3's.
// Usage: build-bench/bench/serve_load_bench [path/to/zolva-server]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kIdle = 200, kGets = 1000;
constexpr size_t kFile = 1 << 20;

struct Child {
  pid_t pid = -1;
  int port = 0;
};

// Starts argv with its standard output on a pipe and reads lines until one
// holds the port after `marker`.
Child start(const std::vector<std::string>& argv, const std::string& marker) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(fds[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("server did not start: " + argv[0]);
    text.append(buf, static_cast<size_t>(n));
    const size_t at = text.find(marker);
    if (at != std::string::npos) {
      const size_t end = text.find_first_not_of("0123456789", at + marker.size());
      if (end != std::string::npos) {
        c.port = std::atoi(text.c_str() + at + marker.size());
        break;
      }
    }
  }
  return c;
}

int connect_to(int port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

struct Outcome {
  double seconds = 0;
  int short_bodies = 0;  // connections that ended before the whole file
};

// kGets simultaneous GETs of the file, every body read to its end.
Outcome load(int port) {
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(connect_to(port, true));
  const std::string request = "GET /f.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<pollfd> fds;
  std::vector<size_t> got(kGets, 0);
  std::vector<bool> sent(kGets, false);
  for (int i = 0; i < kGets; ++i) fds.push_back({connect_to(port, false), POLLOUT, 0});
  int open_count = kGets;
  std::vector<char> buf(1 << 16);
  size_t total = 0;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), 60000) <= 0) throw std::runtime_error("stalled");
    for (int i = 0; i < kGets; ++i) {
      pollfd& p = fds[i];
      if (p.fd < 0 || !p.revents) continue;
      if (!sent[i] && (p.revents & POLLOUT)) {
        if (::send(p.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
          sent[i] = true;
          p.events = POLLIN;
        }
        continue;
      }
      const ssize_t n = ::recv(p.fd, buf.data(), buf.size(), 0);
      if (n > 0) {
        got[i] += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      ::close(p.fd);
      p.fd = -1;
      total += got[i];
      --open_count;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (int fd : idle) ::close(fd);
  Outcome o{seconds, 0};
  for (size_t g : got) o.short_bodies += g < kFile;
  (void)total;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string server = argc > 1 ? argv[1] : "build/zolva-server";
  char dir_template[] = "/tmp/serve-load-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  {
    FILE* f = std::fopen((dir + "/f.bin").c_str(), "wb");
    std::string block(kFile, 'x');
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  const Child ours = start({server, "tool", "razeru-vidor/serve", dir, "--port", "0"}, "http://127.0.0.1:");
  // The peer gets the same listen queue as ours: with its default of five,
  // dropped connects stall it for minutes and measure nothing but that.
  const std::string peer_code =
      "import functools, http.server, sys\n"
      "http.server.ThreadingHTTPServer.request_queue_size = 4096\n"
      "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
      "h.log_message = lambda *a: None\n"
      "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
      "print('port', s.server_address[1], '.', flush=True)\n"
      "s.serve_forever()\n";
  const Child peer = start({"python3", "-c", peer_code, dir}, "port ");
  Outcome best_ours{1e9, 0}, best_peer{1e9, 0};
  for (int round = 0; round < 3; ++round) {
    const Outcome a = load(ours.port), b = load(peer.port);
    if (a.seconds < best_ours.seconds) best_ours = a;
    if (b.seconds < best_peer.seconds) best_peer = b;
  }
  ::kill(ours.pid, SIGINT);
  ::kill(peer.pid, SIGTERM);
  ::waitpid(ours.pid, nullptr, 0);
  ::waitpid(peer.pid, nullptr, 0);
  std::remove((dir + "/f.bin").c_str());
  ::rmdir(dir.c_str());
  std::printf("%d GETs of 1 MB with %d idle connections open (best of 3)\n", kGets, kIdle);
  std::printf("  razeru-vidor/serve: %.2f s, %.0f requests/s, %d cut short\n", best_ours.seconds,
              kGets / best_ours.seconds, best_ours.short_bodies);
  std::printf("  python3 http.server: %.2f s, %.0f requests/s, %d cut short\n", best_peer.seconds,
              kGets / best_peer.seconds, best_peer.short_bodies);
  std::printf("  ratio: %.2fx\n", best_peer.seconds / best_ours.seconds);
  return 0;
}
