// Relay cost of the streaming chat: a compiled stand-in provider streams many
// small deltas; the same stream is read once straight from the provider and
// once through the real server's "/api/chat/stream", which parses every chunk
// and writes it again as a chat event. Reports events per second and the time
// to the first answer byte. The same answer also comes from 8 models at once
// through "/api/brain/stream", which forwards every mind's events. Loopback only.
//
//   chat_relay_bench [deltas=100000] [runs=5]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int listen_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    perror("listen");
    exit(1);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int free_port() {
  int port = 0;
  close(listen_loopback(port));
  return port;
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The provider's whole answer: one role chunk, `deltas` one-word content
// chunks, the finish chunk and [DONE], close-delimited.
std::string provider_answer(int deltas) {
  std::string s =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
  s += "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n";
  for (int i = 0; i < deltas; ++i)
    s += "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"tok \"},"
         "\"finish_reason\":null}]}\n\n";
  s += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return s;
}

// Reads the request head and its body (by Content-Length), then answers.
void answer_one(int c, const std::string* answer) {
  std::string got;
  char buf[65536];
  size_t need = std::string::npos;
  for (;;) {
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    size_t head = got.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    if (need == std::string::npos) {
      size_t cl = got.find("ontent-Length: ");
      if (cl == std::string::npos) cl = got.find("ontent-length: ");
      need = head + 4 + (cl == std::string::npos ? 0 : std::strtoul(got.c_str() + cl + 15, nullptr, 10));
    }
    if (got.size() >= need) break;
  }
  send_all(c, *answer);
  shutdown(c, SHUT_WR);
  close(c);
}

// Each connection on its own thread, so that several minds stream at once.
void serve_provider(int listen_fd, const std::string* answer, std::atomic<bool>* stop) {
  while (!*stop) {
    int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::thread(answer_one, c, answer).detach();
  }
}

struct Run {
  double first_ms = 0;   // request sent -> first answer text byte
  double total_ms = 0;   // request sent -> connection closed
  long events = 0;       // "data: " lines with answer text
};

// Posts `body` to `path` and reads until the server closes; `marker` is what
// the first answer text looks like on that stream.
Run measure(int port, const std::string& path, const std::string& body, const std::string& marker) {
  Run r;
  int fd = connect_loopback(port);
  if (fd < 0) {
    fprintf(stderr, "cannot connect to %d\n", port);
    exit(1);
  }
  const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "x-zolva-client: bench\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto start = Clock::now();
  send_all(fd, req);
  std::string tail;  // the last bytes, so a marker split over reads is found
  bool first = false;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::string chunk = tail + std::string(buf, static_cast<size_t>(n));
    for (size_t at = 0; (at = chunk.find(marker, at)) != std::string::npos; at += marker.size()) {
      if (at + marker.size() <= tail.size()) continue;  // counted in the previous read
      if (!first) {
        first = true;
        r.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      ++r.events;
    }
    tail = chunk.size() > 64 ? chunk.substr(chunk.size() - 64) : chunk;
  }
  r.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(fd);
  return r;
}

std::string self_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// curl reading the provider straight: its own total time, as a second peer.
double curl_total_ms(int port) {
  const std::string cmd = "curl -s -N -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' "
                          "--data '{}' http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char out[64] = {0};
  size_t n = fread(out, 1, sizeof out - 1, p);
  pclose(p);
  return n ? std::atof(out) * 1000 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int deltas = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  signal(SIGPIPE, SIG_IGN);

  int provider_port = 0;
  const int listen_fd = listen_loopback(provider_port);
  const std::string answer = provider_answer(deltas);
  std::atomic<bool> stop{false};
  std::thread provider(serve_provider, listen_fd, &answer, &stop);
  provider.detach();

  char tmpl[] = "/tmp/zolva_relay_XXXXXX";
  const std::string data = mkdtemp(tmpl);
  const std::string providers = "{\"providers\":[{\"id\":\"bench\",\"name\":\"Bench\",\"keyless\":true,\"base_url\":"
                                "\"http://127.0.0.1:" + std::to_string(provider_port) + "/v1\",\"models\":[\"relay\"]}]}";
  FILE* f = fopen((data + "/providers.json").c_str(), "w");
  fputs(providers.c_str(), f);
  fclose(f);

  const int server_port = free_port();
  const std::string server = self_dir() + "/../zolva-server";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(data.c_str()) != 0) _exit(127);
    int nul = open("/dev/null", O_RDWR);
    dup2(nul, 1);
    dup2(nul, 2);
    setenv("PORT", std::to_string(server_port).c_str(), 1);
    setenv("ZOLVA_BIND", "127.0.0.1", 1);
    setenv("ZOLVA_DATA_DIR", data.c_str(), 1);
    setenv("ZOLVA_AUTH", "off", 1);
    execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    int fd = connect_loopback(server_port);
    if (fd >= 0) {
      close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  const std::string chat = R"({"messages":[{"role":"user","content":"go"}]})";
  const int minds = 8;
  std::string brain = R"({"messages":[{"role":"user","content":"go"}],"models":[)";
  for (int i = 0; i < minds; ++i) brain += std::string(i ? "," : "") + "\"bench:relay\"";
  brain += "]}";
  std::vector<double> d_first, d_total, s_first, s_total, c_total, b_first, b_total;
  long d_events = 0, s_events = 0, b_events = 0;
  for (int i = 0; i < runs; ++i) {
    Run d = measure(provider_port, "/v1/chat/completions", "{}", "\"content\":\"tok \"");
    Run s = measure(server_port, "/api/chat/stream", chat, "{\"delta\":\"tok \"}");
    d_first.push_back(d.first_ms);
    d_total.push_back(d.total_ms);
    s_first.push_back(s.first_ms);
    s_total.push_back(s.total_ms);
    c_total.push_back(curl_total_ms(provider_port));
    Run b = measure(server_port, "/api/brain/stream", brain, "\"ev\":{\"delta\":\"tok \"}");
    b_first.push_back(b.first_ms);
    b_total.push_back(b.total_ms);
    d_events = d.events;
    s_events = s.events;
    b_events = b.events;
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  stop = true;

  printf("deltas %d, runs %d (medians)\n", deltas, runs);
  printf("%-34s %10s %12s %14s\n", "path", "events", "first (ms)", "events/s");
  printf("%-34s %10ld %12.2f %14.0f\n", "provider direct (own reader)", d_events, median(d_first),
         d_events / (median(d_total) / 1000));
  printf("%-34s %10ld %12s %14.0f\n", "provider direct (curl)", static_cast<long>(deltas), "-",
         deltas / (median(c_total) / 1000));
  printf("%-34s %10ld %12.2f %14.0f\n", "through /api/chat/stream", s_events, median(s_first),
         s_events / (median(s_total) / 1000));
  printf("%-34s %10ld %12.2f %14.0f\n", ("through /api/brain/stream, " + std::to_string(minds) + " minds").c_str(),
         b_events, median(b_first), b_events / (median(b_total) / 1000));
  const std::string rm = "rm -rf '" + data + "'";
  if (system(rm.c_str()) != 0) return 1;
  return s_events == deltas && b_events == static_cast<long>(deltas) * minds ? 0 : 1;
}
