// What a language server (or the editor-extension host) writes, entering
// where its bytes enter: the payload arrives in the chunks the input chooses
// (see Plan in far_end.h) and the connection's reader cuts Content-Length
// frames off what it holds after every read. Whatever the splits, the same
// bodies must come out, the same bytes stay unframed and a refused frame
// ends the connection at the same point. Each body is then handled as the
// reader does (read as JSON, else kept as cleaned text) and written as the
// "recv" answer writes it; that text must read back as the same value. A
// frame made the way "send" makes one must come back as its body. Grown
// inputs (grown_payload in far_end.h) bring the reader its real sizes, up to
// past its limit, in the reads of a pipe.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/far_end.h"
#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/ide/ide.h"

namespace {

constexpr size_t kMaxPayload = 1 << 20;
// The most a connection's reader holds unframed.
constexpr size_t kFrameCap = 64000000;
// Bodies of a grown input relayed: the first ones tell as much as all.
constexpr size_t kRelayed = 1000;

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "lsp_fuzz: %s\n", why);
  std::abort();
}

struct Outcome {
  std::vector<std::string> bodies;
  std::string rest;
  bool ended = false;
  bool operator==(const Outcome&) const = default;
};

// Through one framer kept across the reads, as the connection's reader
// keeps it.
template <class Run>
Outcome frames(Run&& run) {
  Outcome o;
  LspFramer framer;
  run([&](const char* p, size_t n) {
    if (!framer.feed(p, n, o.bodies)) {
      if (framer.unframed() != 0) fail("a refused frame left bytes behind");
      o.ended = true;
      return false;
    }
    return true;
  });
  o.rest = framer.rest();
  return o;
}

// The whole payload at once.
Outcome frames_whole(const std::string& payload) {
  Outcome o;
  std::string buf = payload;
  o.ended = !lsp_take_frames(buf, o.bodies);
  if (o.ended && !buf.empty()) fail("a refused frame left bytes behind");
  o.rest = buf;
  return o;
}

void relay(const std::string& body) {
  std::optional<Json> parsed = try_parse_json(body);
  Json msg = parsed ? std::move(*parsed) : Json(utf8_clean(body));
  std::string out;
  dump_json_to(msg, out);
  std::optional<Json> back = try_parse_json(out);
  if (!back || !(*back == msg)) fail("a relayed message does not read back as itself");

  const std::string text = dump_json(msg);
  std::string frame = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  std::vector<std::string> got;
  if (!lsp_take_frames(frame, got) || got.size() != 1 || got[0] != text || !frame.empty())
    fail("a frame as send writes it does not come back whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string grown;
  if (grown_payload(data, size, kFrameCap, grown)) {
    const Outcome whole = frames_whole(grown);
    if (!(frames([&](auto&& feed) { run_reads(grown, feed); }) == whole)) fail("the reads changed the outcome");
    for (size_t i = 0; i < whole.bodies.size() && i < kRelayed; ++i) relay(whole.bodies[i]);
    return 0;
  }
  const Plan plan = Plan::of(data, size);
  if (plan.payload.size() > kMaxPayload) return 0;
  const Outcome whole = frames_whole(plan.payload);
  if (!(frames([&](auto&& feed) { plan.run(false, feed); }) == whole)) fail("the chunks changed the outcome");
  for (const std::string& body : whole.bodies) relay(body);
  return 0;
}
