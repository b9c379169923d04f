// Reading a provider's streamed chat completion: lines, chunks, and their
// re-emission as the server's own chat events.
#include <algorithm>
#include <utility>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"

namespace {

// Turns the bytes of a provider's stream into chat events for the client. stream_write cuts each
// chunk into lines and hands them to process_stream_line, whose events are queued in state.out and
// then sent in one write. stream_progress watches the same StreamState for a client that has left
// and a provider that has gone quiet. Both callbacks stop the transfer through their return value
// and leave the cause in a flag of the state.
constexpr size_t k_raw_keep = 8192;
// Reasoning beyond this is not forwarded; it still counts as progress.
constexpr size_t k_thinking_cap = 60000;

Json one_member(const char* key, Json value) {
  Json o{JsonObject{}};
  o[key] = std::move(value);
  return o;
}

// One chat event {"key": text}, the same bytes send_sse writes for it: queued
// while a chunk is being handled, else written at once.
void emit(StreamState& state, const char* key, const std::string& text) {
  std::string local;
  // While batching, a failed write shows up only in stream_write, after the whole chunk has been
  // handled.
  std::string& out = state.batching ? state.out : local;
  out += "data: {\"";
  out += key;
  out += "\":";
  json_escape_to(text, out);
  out += "}\n\n";
  if (!state.batching && !send_all(state.sock, out)) state.gone = true;
}

// A missing member and one that is not a string, such as a null content, both read as empty.
std::string delta_string(const Json* delta, const char* key) {
  const Json* v = json_get(delta, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

bool flush_prefix(int sock, std::string& pending_notice) {
  if (pending_notice.empty()) return true;
  Json event = one_member("notice", pending_notice);
  // Cleared before the write, so the notice goes out at most once even if sending fails.
  pending_notice.clear();
  return send_sse(sock, event);
}

void process_stream_line(StreamState& state, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Blank lines, comments and other event fields carry no chunk and are skipped.
  if (line.compare(0, 5, "data:") != 0) return;
  const std::string payload = trim(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return;
  const std::optional<Json> chunk = try_parse_json(payload);
  // A damaged chunk is dropped without ending the stream.
  if (!chunk || !chunk->is_object()) return;

  // Accepts an object with a message or a plain string; other shapes keep the general text.
  if (const Json* error = chunk->get("error")) {
    std::string text = "The model reported an error.";
    if (const Json* message = error->get("message")) {
      if (message->is_string()) text = message->as_string();
    } else if (error->is_string()) {
      text = error->as_string();
    }
    state.error = std::move(text);
    return;
  }

  const Json* choices = chunk->get("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return;
  const Json* delta = choices->as_array()[0].get("delta");
  if (!delta) return;

  std::string content = delta_string(delta, "content");
  if (!content.empty()) {
    // The notice waits for the first answer text and must come before it.
    if (!state.started && !state.pending_notice.empty()) {
      emit(state, "notice", state.pending_notice);
      state.pending_notice.clear();
      if (state.gone) return;
    }
    state.started = true;
    state.last_progress = std::chrono::steady_clock::now();
    state.text += content;
    emit(state, "delta", content);
    return;
  }

  // The second name is used only when the first is absent, not when it is merely empty.
  std::string reasoning =
      delta->get("reasoning_content") ? delta_string(delta, "reasoning_content") : delta_string(delta, "reasoning");
  if (reasoning.empty() || state.started) return;
  state.thought = true;
  state.last_progress = std::chrono::steady_clock::now();
  // Tested before adding, so the last piece may pass the cap: at 59990 a piece of 50 is still
  // sent, and the next one is dropped.
  if (state.thinking_total >= k_thinking_cap) return;
  state.thinking_total += reasoning.size();
  emit(state, "thinking", reasoning);
}

size_t stream_write(char* ptr, size_t size, size_t count, void* user) {
  StreamState& state = *static_cast<StreamState*>(user);
  const size_t n = size * count;
  if (n > 0) state.last_byte = std::chrono::steady_clock::now();
  // Keeps only the start of the response: with 8000 bytes held, 500 more add 192.
  if (state.raw.size() < k_raw_keep) state.raw.append(ptr, std::min(n, k_raw_keep - state.raw.size()));
  state.batching = true;
  split_lines(state.line, state.line_scanned, ptr, n, [&state](std::string line) {
    process_stream_line(state, std::move(line));
    return true;
  });
  state.batching = false;
  if (!state.out.empty()) {
    if (!send_all(state.sock, state.out)) state.gone = true;
    state.out.clear();
  }
  if (state.gone) {
    state.line.clear();
    state.line_scanned = 0;
    // Returning less than n makes libcurl abort the transfer.
    return 0;
  }
  // A provider that never ends its line would otherwise grow this buffer for
  // the whole transfer time.
  if (state.line.size() > k_stream_line_cap) {
    state.overflow = true;
    state.line.clear();
    state.line_scanned = 0;
    return 0;
  }
  return n;
}

int stream_progress(void* user, int64_t, int64_t, int64_t, int64_t) {
  StreamState& state = *static_cast<StreamState*>(user);
  if (client_gone(state.sock)) {
    state.gone = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // Any byte resets last_byte, but only answer text or reasoning resets last_progress. A provider
  // sending nothing but keep-alive lines therefore passes this test and fails the next one. A
  // limit of zero turns either test off.
  if (state.silence_seconds > 0 && now - state.last_byte >= std::chrono::seconds(state.silence_seconds)) {
    state.silent = true;
    return 1;
  }
  if (state.stall_seconds > 0 && now - state.last_progress > std::chrono::seconds(state.stall_seconds)) {
    state.stalled = true;
    return 1;
  }
  return 0;
}
