// The turn loop's own cost per step: 100 steps of a job whose model answers
// at once (an in-process loopback server that streams one fixed reply: read a
// small file), against 100 bare model turns through the same chat route with
// the same reply. The difference per step is what the loop adds around the
// model: the message window, parsing, guards, the tool call through the file
// route, bookkeeping, events and the save of the run file. One iteration is
// the 100 steps: its time in ms divided by 100 is the time of one step.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "server/base/base.h"
#include "server/engine/turns.h"
#include "server/llm/llm.h"

namespace {

constexpr int kSteps = 100;

// Answers every request on its connection with the reply as one streamed
// delta, then closes; never reads past the request's body.
struct InstantModel {
  int fd = -1;
  int port = 0;
  std::thread th;

  InstantModel() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    listen(fd, 64);
    th = std::thread([this] { serve(); });
    th.detach();
  }

  void serve() {
    const std::string reply = "Reading.\n```tool\n{\"tool\":\"read_file\",\"path\":\"hello.txt\"}\n```\n";
    const std::string chunk = "{\"id\":\"f\",\"object\":\"chat.completion.chunk\",\"model\":\"instant\",\"choices\":[{"
                              "\"index\":0,\"delta\":{\"content\":" +
                              json_escape(reply) + "},\"finish_reason\":null}]}";
    const std::string stop = "{\"id\":\"f\",\"object\":\"chat.completion.chunk\",\"model\":\"instant\",\"choices\":[{"
                             "\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}";
    const std::string body = "data: " + chunk + "\n\ndata: " + stop + "\n\ndata: [DONE]\n\n";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    for (;;) {
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[65536];
      size_t need = std::string::npos;
      while (need == std::string::npos || req.size() < need) {
        ssize_t k = read(c, buf, sizeof buf);
        if (k <= 0) break;
        req.append(buf, static_cast<size_t>(k));
        const size_t end = req.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          const std::string low = eng::lower(req.substr(0, end));
          const size_t cl = low.find("content-length:");
          need = end + 4 + (cl == std::string::npos ? 0 : std::strtoul(low.c_str() + cl + 15, nullptr, 10));
        }
      }
      const std::string out = head + body;
      ssize_t w = write(c, out.data(), out.size());
      (void)w;
      close(c);
    }
  }
};

InstantModel& model() {
  static InstantModel* m = [] {
    char tmpl[] = "/tmp/zolva-loop-bench-XXXXXX";
    const std::string data = mkdtemp(tmpl);
    setenv("ZOLVA_DATA_DIR", data.c_str(), 1);
    std::filesystem::create_directories(data + "/projects/demo");
    write_file_private(data + "/projects/demo/hello.txt", "hello\n");
    auto* im = new InstantModel();
    Route r;
    r.id = "bench:instant";
    r.name = "instant";
    r.label = "instant (bench)";
    r.kind = "openai";
    r.model = "instant";
    r.provider = "bench";
    r.provider_name = "bench";
    r.base_url = "http://127.0.0.1:" + std::to_string(im->port) + "/v1";
    r.auto_ = true;
    r.wait_seconds = 30;
    g_routes = {r};
    return im;
  }();
  return *m;
}

void BM_ModelTurns(benchmark::State& state) {
  model();
  const std::vector<std::pair<std::string, std::string>> msgs = {{"user", "JOB: read hello.txt"}};
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) {
      eng::TurnResult t = eng::model_turn(msgs, "bench:instant", true, 8000, nullptr, nullptr);
      if (!t.finished) state.SkipWithError(("turn failed: " + t.error).c_str());
    }
  }
}
BENCHMARK(BM_ModelTurns)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoopSteps(benchmark::State& state) {
  model();
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_shared<eng::Session>();
    s->id = eng::new_id();
    s->project = "demo";
    s->convo.emplace_back("user", "JOB: read hello.txt again and again");
    {
      std::lock_guard<std::mutex> lock(eng::g_mu);
      eng::g_sessions[s->id] = s;
    }
    state.ResumeTiming();
    std::string report;
    bool changed = false;
    if (eng::loop(*s, kSteps, report, changed) || s->steps != kSteps) state.SkipWithError("the loop ended early");
    state.PauseTiming();
    {
      std::lock_guard<std::mutex> lock(eng::g_mu);
      eng::g_sessions.erase(s->id);
    }
    std::error_code ec;
    std::filesystem::remove(eng::session_file(s->id), ec);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoopSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
