// Reply parsing of the agent: parse_reply over replies of 32 KB and 1 MB of
// the same mix (prose, tool blocks, code samples, a markup call, a done
// block), so the two sizes show whether the cost grows linearly; then the
// shapes that stress single scanners: one megabyte file block, a megabyte
// function-call markup block, tool blocks whose strings never close, and the
// final-answer audit over a megabyte report.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "server/engine/replies.h"

namespace {

const std::string F = "```";

std::string block(const std::string& info, const std::string& body) { return F + info + "\n" + body + "\n" + F + "\n"; }

// A turn as a coding model writes it, repeated until it reaches `size`:
// explanation, code samples and a tool call every 4 KB or so.
// Whole units while they fit, then prose up to exactly `size` bytes with
// the done block last, so the sizes compared are the sizes named.
template <class Unit>
std::string exact_reply(size_t size, const std::string& head, Unit unit) {
  const std::string tail = block("done", R"({"summary":"Fixed the header checks.","status":"complete"})");
  std::string r = head;
  for (int i = 0;; ++i) {
    std::string u = unit(std::to_string(i));
    if (r.size() + u.size() + tail.size() > size) break;
    r += u;
  }
  static const std::string filler = "More notes on the change follow here. ";
  while (r.size() + tail.size() < size) r += filler.substr(0, size - tail.size() - r.size());
  return r + tail;
}

std::string typical_reply(size_t size) {
  return exact_reply(size, "<think>Plan: read the failing test, fix the parser, run the suite.</think>",
                     [](const std::string& n) {
    std::string r;
    for (int k = 0; k < 6; ++k)
      r += "The parser in module " + n + " reads the header before it checks the length, so a short input runs "
           "past the end of the buffer; the test feeds it eleven bytes and expects a clean error.\n\n";
    r += block("c", "static int read_header(const uint8_t *p, size_t n, struct hdr *h) {\n"
                    "  if (n < sizeof *h) return -EINVAL;\n  memcpy(h, p, sizeof *h);\n  return 0;\n}\n"
                    "static int check(const struct hdr *h) { return h->len <= MAX_LEN ? 0 : -E2BIG; }");
    r += "Applying it:\n";
    r += block("tool", R"({"tool":"edit_file","path":"src/m)" + n +
                           R"(.c","old_str":"memcpy(h, p, sizeof *h);","new_str":"if (n < sizeof *h) return -EINVAL;\n  memcpy(h, p, sizeof *h);"})");
    return r;
  });
}

// A reply made almost only of calls (one every 150 bytes): the most work a
// byte can cause.
std::string mixed_reply(size_t size) {
  return exact_reply(size, "<think>Plan: read, edit, run.</think>", [](const std::string& n) {
    std::string r;
    r += "Next I look at module " + n + " and fix what the test reports.\n\n";
    r += block("tool", R"({"tool":"read_file","path":"src/m)" + n + R"(.c"})");
    r += "The function is missing a bound check; here is the fix:\n";
    r += block("c", "int get" + n + "(int *a, int n, int i) {\n  if (i < 0 || i >= n) return -1;\n  return a[i];\n}");
    r += block("tool", R"({"tool":"edit_file","path":"src/m)" + n +
                           R"(.c","old_str":"return a[i];","new_str":"if (i >= n) return -1;\n  return a[i];"})");
    r += "<tool_call>bash(command=\"make test MODULE=" + n + "\")</tool_call>\n";
    return r;
  });
}

void BM_ParseReply(benchmark::State& state) {
  std::string reply = typical_reply(static_cast<size_t>(state.range(0)));
  size_t calls = 0;
  for (auto _ : state) {
    eng::Parsed p = eng::parse_reply(reply);
    calls = p.calls.size();
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ParseReply)->Arg(32 * 1024)->Arg(1024 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_ParseReplyDense(benchmark::State& state) {
  std::string reply = mixed_reply(static_cast<size_t>(state.range(0)));
  size_t calls = 0;
  for (auto _ : state) {
    eng::Parsed p = eng::parse_reply(reply);
    calls = p.calls.size();
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ParseReplyDense)->Arg(32 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

void BM_ParseFileBlock1MB(benchmark::State& state) {
  std::string body;
  while (body.size() < 1024 * 1024) body += "plain text line of a large generated file\n";
  std::string reply = "Writing the file.\n" + block("txt path=data/big.txt", body);
  for (auto _ : state) benchmark::DoNotOptimize(eng::parse_reply(reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseFileBlock1MB)->Unit(benchmark::kMillisecond);

void BM_ParseMarkupCall1MB(benchmark::State& state) {
  std::string content;
  while (content.size() < 1024 * 1024) content += "a line, with = signs and {braces}\\n";
  std::string reply = "<tool_call>write_file(path=\"big.txt\", content=\"" + content + "\")</tool_call>";
  for (auto _ : state) benchmark::DoNotOptimize(eng::parse_reply(reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseMarkupCall1MB)->Unit(benchmark::kMillisecond);

void BM_ParseUnclosedStrings1MB(benchmark::State& state) {
  std::string reply;
  while (reply.size() < 1024 * 1024) reply += "```tool\n{\"x\\\"}\n```\n";
  for (auto _ : state) benchmark::DoNotOptimize(eng::parse_reply(reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseUnclosedStrings1MB)->Unit(benchmark::kMillisecond);

void BM_FinalAudit1MB(benchmark::State& state) {
  std::string report = mixed_reply(1024 * 1024);
  eng::AuditInputs in;
  in.request = "Fix the failing tests";
  for (int i = 0; i < 60; ++i) in.written.push_back({"src/f" + std::to_string(i) + ".c", mixed_reply(16 * 1024), ""});
  for (auto _ : state) {
    std::set<std::string> fired{"claim", "lazy"};
    benchmark::DoNotOptimize(eng::final_audit(in, fired, report, nullptr, 10));
  }
}
BENCHMARK(BM_FinalAudit1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
