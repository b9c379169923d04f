// Several models ("minds") answering one request at once: each mind's
// streaming chat runs on a worker thread that writes into its own socket pair,
// and the request's thread multiplexes their events onto the client's
// connection, tagged with the mind's index.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"

namespace {

constexpr int k_poll_ms = 1000;
constexpr auto k_ping_after = std::chrono::seconds(10);
constexpr size_t k_read_size = 8192;

// What a worker copies from the request's thread: its thread-local options do
// not reach the worker's own thread.
struct MindOptions {
  std::string prompt_extra;
  std::vector<std::string> roles;
  int max_tokens = 0;
  bool patient = false;
  bool code = false;
  bool files = false;
  bool agentloop = false;
};

void run_mind(int fd, size_t index, const ChatMessages& messages, const std::string& context,
              const std::string& mode, const std::string& language, const std::string& model,
              const MindOptions& options) {
  try {
    // A mind answers with the model it was given: no fallback to others.
    t_strict = true;
    t_max_tokens = options.max_tokens;
    t_patient = options.patient;
    t_code = options.code;
    t_files = options.files;
    t_agentloop = options.agentloop;
    t_prompt_extra = options.prompt_extra;
    if (!options.roles.empty()) t_prompt_extra += "\n\nTEAM ROLE: " + options.roles[index % options.roles.size()];
    stream_chat(fd, messages, context, mode, language, model);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brain: mind %zu failed: %s\n", index, e.what());
    send_sse(fd, error_json("This model's answer failed on the server."));
  } catch (...) {
    std::fprintf(stderr, "brain: mind %zu failed\n", index);
    send_sse(fd, error_json("This model's answer failed on the server."));
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

void close_lane(MindLane& lane) {
  if (lane.fd < 0) return;
  shutdown(lane.fd, SHUT_RDWR);
  close(lane.fd);
  lane.fd = -1;
}

void append_tagged(std::string& out, size_t index, std::string_view event) {
  out += "data: {\"mind\":";
  out += std::to_string(index);
  out += ",\"ev\":";
  out += event;
  out += "}\n\n";
}

// Forwards the "data:" lines of one event block that carry a JSON object;
// comments (the keep-alives) and anything else are dropped.
void forward_block(std::string& out, size_t index, std::string_view block) {
  while (!block.empty()) {
    const size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (line.substr(0, 5) != "data:") continue;
    line.remove_prefix(5);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty() && line.front() == '{') append_tagged(out, index, line);
  }
}

// True when the client has closed its connection or it failed. Bytes it sends
// after its request mean nothing and are dropped, so that they do not keep the
// wait waking up at once.
bool client_left(int sock) {
  char buf[4096];
  const ssize_t n = recv(sock, buf, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  (void)!recv(sock, buf, sizeof buf, MSG_DONTWAIT);
  return false;
}

}  // namespace

void mind_lane_take(MindLane& lane, size_t index, std::string& out) {
  std::string& buf = lane.buffer;
  if (!lane.headers_done) {
    const size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return;
    buf.erase(0, end + 4);
    lane.headers_done = true;
    lane.scanned = 0;
  }
  size_t begin = 0;
  for (;;) {
    const size_t at = buf.find("\n\n", std::max(begin, lane.scanned));
    if (at == std::string::npos) break;
    forward_block(out, index, std::string_view(buf).substr(begin, at - begin));
    begin = at + 2;
  }
  buf.erase(0, begin);
  // A last '\n' may pair with the first byte of the next read.
  lane.scanned = buf.empty() ? 0 : buf.size() - 1;
}

void brain_stream(int sock, const ChatMessages& messages, const std::string& context, const std::string& mode,
                  const std::string& language, const std::vector<std::string>& models,
                  const std::string& prompt_extra, int max_tokens, bool patient,
                  const std::vector<std::string>& roles) {
  send_sse_head(sock);

  MindOptions options;
  options.prompt_extra = prompt_extra;
  options.roles = roles;
  options.max_tokens = max_tokens;
  options.patient = patient;
  options.code = t_code;
  options.files = t_files;
  options.agentloop = t_agentloop;

  const size_t count = std::min(models.size(), k_max_minds);
  std::vector<MindLane> lanes(count);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      lanes[i].alive = false;
      continue;
    }
    try {
      workers.emplace_back(run_mind, pair[1], i, std::cref(messages), std::cref(context), std::cref(mode),
                           std::cref(language), std::cref(models[i]), std::cref(options));
      lanes[i].fd = pair[0];
    } catch (const std::exception& e) {
      // No thread for this mind: it is treated like one whose pair failed.
      std::fprintf(stderr, "brain: could not start mind %zu: %s\n", i, e.what());
      close(pair[0]);
      close(pair[1]);
      lanes[i].alive = false;
    }
  }

  bool present = true;
  auto last_send = std::chrono::steady_clock::now();
  std::string out;
  // Everything one pass produced goes out in one write, in order.
  auto flush = [&] {
    if (!out.empty() && present) {
      if (!send_all(sock, out)) present = false;
      last_send = std::chrono::steady_clock::now();
    }
    out.clear();
  };

  std::vector<pollfd> waits;
  std::vector<size_t> which;
  char buf[k_read_size];
  for (;;) {
    waits.clear();
    which.clear();
    for (size_t i = 0; i < count; ++i) {
      if (!lanes[i].alive) continue;
      waits.push_back({lanes[i].fd, POLLIN, 0});
      which.push_back(i);
    }
    if (waits.empty() || !present) break;
    waits.push_back({sock, POLLIN, 0});
    const int ready = poll(waits.data(), waits.size(), k_poll_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready > 0) {
      if ((waits.back().revents & (POLLIN | POLLERR | POLLHUP)) && client_left(sock)) {
        present = false;
        break;
      }
      for (size_t k = 0; k < which.size(); ++k) {
        if (!(waits[k].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        const size_t i = which[k];
        MindLane& lane = lanes[i];
        const ssize_t n = recv(lane.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          lane.alive = false;
          close_lane(lane);
          out += "data: {\"mind\":" + std::to_string(i) + ",\"end\":true}\n\n";
          continue;
        }
        lane.buffer.append(buf, static_cast<size_t>(n));
        mind_lane_take(lane, i, out);
      }
      flush();
    }
    if (present && std::chrono::steady_clock::now() - last_send > k_ping_after) {
      out = ": ping\n\n";
      flush();
    }
  }

  if (present) {
    out += "data: {\"all_done\":true}\n\n";
    flush();
  }
  // A mind still answering now fails its next write and ends as for any
  // departed client.
  for (MindLane& lane : lanes) close_lane(lane);
  for (std::thread& w : workers) w.join();
}
