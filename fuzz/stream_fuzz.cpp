// Streamed model answers, entering where the network bytes enter: the
// payload is fed, whole and in the chunks the input chooses (see Plan in
// far_end.h), to each stream reader the server has:
//   - the provider stream of an OpenAI-compatible endpoint (stream_write, the
//     transfer's write callback, then the last unterminated line as the
//     attempt passes it), whose chat events go to a socket standing in for
//     the browser;
//   - the OpenCode server's event stream (opencode_write), its events to the
//     same socket;
//   - one mind's lane of a multi-model answer (its response head, then event
//     blocks retagged);
//   - the agent engine's reader of the chat route's own event stream, with
//     the live preview parsing the partial reply at every piece.
// A payload that begins with a NUL byte (no stream does) is grown: the next
// two bytes give a repeat count (1 to 65,536) and the rest is repeated that
// often, up to 6 MB when it holds no line feed (one line past the readers'
// 4 MB line cap) and up to 128 KiB of lines otherwise (every event costs a
// parse, and the fuzzer would spend its time there). So the provider and
// OpenCode readers meet lines of the sizes a transfer really brings, in reads
// of such sizes too: the plan's chunk lengths times 64 (64 bytes to 16 KiB).
//
// A stream reader must come to the same result whatever the chunk splits:
// every split must give the same events, texts and flags as the whole. The
// events written to the browser must each be one JSON object, a notice only
// before the answer, thinking only before the answer, and the deltas must
// add up to the answer text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/far_end.h"
#include "server/base/base.h"
#include "server/engine/turns.h"
#include "server/llm/llm.h"

namespace {

constexpr size_t kMaxPayload = 1 << 20;
constexpr size_t kMaxGrown = 6 << 20;
constexpr size_t kMaxGrownLines = 128 << 10;

// The plan of a grown payload (see above), or the plan itself.
Plan grown(const Plan& plan) {
  const std::string& p = plan.payload;
  if (p.size() < 4 || p[0] != '\0') return plan;
  const size_t times = 1 + (static_cast<unsigned char>(p[1]) << 8 | static_cast<unsigned char>(p[2]));
  const std::string unit = p.substr(3);
  Plan big;
  big.scale = 64;
  big.lengths = plan.lengths;
  const size_t most = unit.find('\n') == std::string::npos ? kMaxGrown : kMaxGrownLines;
  for (size_t i = 0; i < times && big.payload.size() + unit.size() <= most; ++i) big.payload += unit;
  return big;
}

[[noreturn]] void fail(const char* reader, const char* why) {
  std::fprintf(stderr, "stream_fuzz: %s: %s\n", reader, why);
  std::abort();
}

FarEnd& browser() {
  static FarEnd* end = new FarEnd(true);
  return *end;
}

// The chat events of one stream, checked against the order the browser
// relies on; returns the concatenated deltas.
std::string check_events(const char* reader, const std::string& wire) {
  std::string deltas;
  bool answered = false;
  size_t at = 0;
  while (at < wire.size()) {
    size_t end = wire.find("\n\n", at);
    if (end == std::string::npos) fail(reader, "an event without its blank line");
    std::string event = wire.substr(at, end - at);
    at = end + 2;
    if (event.compare(0, 6, "data: ") != 0) fail(reader, "an event without \"data: \"");
    std::optional<Json> v = try_parse_json(event.substr(6));
    if (!v || !v->is_object() || v->as_object().size() != 1) fail(reader, "an event that is not one member");
    if (const Json* d = v->get("delta")) {
      if (!d->is_string()) fail(reader, "a delta that is no text");
      answered = true;
      deltas += d->as_string();
    } else if (const Json* n = v->get("notice")) {
      if (!n->is_string() || answered) fail(reader, "a notice after the answer began");
    } else if (const Json* t = v->get("thinking")) {
      if (!t->is_string() || answered) fail(reader, "thinking after the answer began");
    } else {
      fail(reader, "an event of an unknown kind");
    }
  }
  return deltas;
}

// ---------------------------------------------------------------- OpenAI-compatible

struct ProviderOutcome {
  std::string wire, text, raw, error;
  bool gone, started, thought, overflow;
  size_t thinking_total;
  bool operator==(const ProviderOutcome&) const = default;
};

ProviderOutcome provider(const Plan& plan, bool whole) {
  StreamState st;
  st.sock = browser().fd();
  st.pending_notice = "The first model was busy, so another one answers.";
  st.last_progress = st.last_byte = std::chrono::steady_clock::now();
  plan.run(whole, [&](const char* p, size_t n) {
    size_t took = stream_write(const_cast<char*>(p), 1, n, &st);
    if (took != 0 && took != n) fail("provider", "the write callback took part of a chunk");
    if (st.line.size() > k_stream_line_cap || st.line_scanned > st.line.size())
      fail("provider", "the line buffer outgrew its cap or its searched part");
    return took == n;
  });
  if (!st.gone && !st.line.empty()) process_stream_line(st, st.line);
  ProviderOutcome o{browser().take(), st.text,    st.raw,      st.error,         st.gone,
                    st.started,       st.thought, st.overflow, st.thinking_total};
  if (check_events("provider", o.wire) != o.text) fail("provider", "the deltas do not add up to the text");
  if (o.raw != plan.payload.substr(0, 8192)) fail("provider", "the raw copy is not the start of the body");
  return o;
}

// ---------------------------------------------------------------- OpenCode

struct OpenCodeOutcome {
  std::string wire, error;
  std::map<std::string, std::string> parts, roles;
  bool finished, started, gone, free_limit, broken, overflow;
  int64_t retry_at_ms;
  bool operator==(const OpenCodeOutcome&) const = default;
};

OpenCodeOutcome opencode(const Plan& plan, bool whole) {
  OpenCodeStream st;
  st.sock = browser().fd();
  st.session_id = "ses_1";
  st.pending_notice = "The first model was busy, so another one answers.";
  // The prompt counts as sent: "server.connected" would otherwise post it to
  // the OpenCode server, and this target makes no requests.
  st.prompt_sent = true;
  st.start_time = std::chrono::steady_clock::now();
  plan.run(whole, [&](const char* p, size_t n) {
    size_t took = opencode_write(const_cast<char*>(p), 1, n, &st);
    if (took != 0 && took != n) fail("opencode", "the write callback took part of a chunk");
    if (st.line_buffer.size() > k_stream_line_cap || st.line_scanned > st.line_buffer.size())
      fail("opencode", "the line buffer outgrew its cap or its searched part");
    return took == n;
  });
  OpenCodeOutcome o{browser().take(), st.error,     st.part_types, st.message_roles, st.finished, st.started,
                    st.gone,          st.free_limit, st.broken,    st.overflow,      st.retry_at_ms};
  check_events("opencode", o.wire);
  return o;
}

// ---------------------------------------------------------------- a mind's lane

struct LaneOutcome {
  std::string out, rest;
  bool headers_done;
  bool operator==(const LaneOutcome&) const = default;
};

LaneOutcome lane(const Plan& plan, bool whole) {
  MindLane l;
  LaneOutcome o;
  plan.run(whole, [&](const char* p, size_t n) {
    l.buffer.append(p, n);
    mind_lane_take(l, 3, o.out);
    return true;
  });
  o.rest = l.buffer;
  o.headers_done = l.headers_done;
  return o;
}

// ---------------------------------------------------------------- the engine's reader

struct TurnOutcome {
  std::string text, model, error;
  bool finished, cut, text_cut;
  bool operator==(const TurnOutcome&) const = default;
};

TurnOutcome engine_turn(const Plan& plan, bool whole) {
  static eng::Session* session = new eng::Session;
  eng::TurnResult turn;
  eng::StreamReader reader(turn, eng::live_preview(*session));
  // Every piece comes more than the throttle after the last: each one shows
  // the partial reply in the live preview.
  auto now = std::chrono::steady_clock::time_point{};
  reader.clock = [&now] { return now += std::chrono::milliseconds(300); };
  reader.last = reader.clock();
  plan.run(whole, [&](const char* p, size_t n) {
    reader.feed(std::string(p, n));
    return true;
  });
  const bool text_cut = reader.text_cut;
  eng::settle_turn(turn, 200, nullptr);
  eng::clear_live(*session);
  return {turn.text, turn.model, turn.error, turn.finished, turn.cut, text_cut};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Plan plan = Plan::of(data, size);
  if (plan.payload.size() > kMaxPayload) return 0;
  const Plan big = grown(plan);
  if (!(provider(big, true) == provider(big, false))) fail("provider", "the chunks changed the outcome");
  if (!(opencode(big, true) == opencode(big, false))) fail("opencode", "the chunks changed the outcome");
  if (!(lane(plan, true) == lane(plan, false))) fail("lane", "the chunks changed the outcome");
  if (!(engine_turn(plan, true) == engine_turn(plan, false))) fail("engine", "the chunks changed the outcome");
  return 0;
}
