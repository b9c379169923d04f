// What a language server (or the editor-extension host) writes, entering
// where its bytes enter: the payload arrives in the chunks the input chooses
// (see Plan in far_end.h) and the connection's reader cuts Content-Length
// frames off what it holds after every read. Whatever the splits, the same
// bodies must come out, the same bytes stay unframed and a refused frame
// ends the connection at the same point. Each body is then handled as the
// reader does (read as JSON, else kept as cleaned text) and written as the
// "recv" answer writes it; that text must read back as the same value. A
// frame made the way "send" makes one must come back as its body.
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

Outcome frames(const Plan& plan, bool whole) {
  Outcome o;
  std::string buf;
  plan.run(whole, [&](const char* p, size_t n) {
    buf.append(p, n);
    if (!lsp_take_frames(buf, o.bodies)) {
      if (!buf.empty()) fail("a refused frame left bytes behind");
      o.ended = true;
      return false;
    }
    return true;
  });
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
  const Plan plan = Plan::of(data, size);
  if (plan.payload.size() > kMaxPayload) return 0;
  const Outcome whole = frames(plan, true);
  if (!(frames(plan, false) == whole)) fail("the chunks changed the outcome");
  for (const std::string& body : whole.bodies) relay(body);
  return 0;
}
