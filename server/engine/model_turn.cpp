// One model turn of the agent: the conversation posted to the server's own
// streaming chat route, its events read as they arrive, the growing answer
// shown as the session's live text, and the finished text cleaned.
#include <exception>

#include "server/base/base.h"
#include "server/engine/turns.h"

namespace eng {

namespace {

// A turn waits for the chat route, which has its own limits per provider;
// this only ends a turn whose peer never finishes.
constexpr int kTurnLimitMs = 20 * 60 * 1000;
constexpr size_t kConfidenceTail = 80;
constexpr const char* kDemoError = "no model is configured (the chat route answers in demo mode)";

void read_event(TurnResult& turn, const std::string& event, bool& text_cut) {
  if (event.compare(0, 6, "data: ") != 0) return;
  std::optional<Json> v = try_parse_json(event.substr(6));
  if (!v || !v->is_object()) return;
  if (const Json* d = v->get("delta"); d && d->is_string()) {
    if (turn.text.size() + d->as_string().size() <= StreamReader::kTextMax) {
      turn.text += d->as_string();
    } else {
      text_cut = true;
    }
  }
  if (const Json* done = v->get("done"); done && done->is_bool() && done->as_bool()) {
    if (get_string(*v, "mode") == "demo") {
      // With no model configured the chat route answers with a fixed demo
      // text. That is no model's work: taken as a reply, the agent would
      // "finish" the job with it.
      turn.text.clear();
      turn.error = kDemoError;
      return;
    }
    turn.finished = true;
    turn.model = get_string(*v, "model");
    if (const Json* t = v->get("truncate"); t && t->is_bool() && t->as_bool()) turn.cut = true;
  }
  if (const Json* e = v->get("error")) turn.error = e->is_string() ? e->as_string() : "error";
}

}  // namespace

StreamReader::StreamReader(TurnResult& t, ProgressFn p)
    : turn(t), progress(std::move(p)), clock([] { return std::chrono::steady_clock::now(); }), last(clock()) {}

void StreamReader::feed(const std::string& piece) {
  pending += piece;
  size_t from = 0;
  for (;;) {
    size_t sep = pending.find("\n\n", from);
    if (sep == std::string::npos) break;
    if (skipping) {
      skipping = false;  // the end of the oversized event: it is dropped
    } else {
      read_event(turn, pending.substr(from, sep - from), text_cut);
    }
    from = sep + 2;
  }
  pending.erase(0, from);
  // An event that never ends must not grow without bound: past the limit it
  // is dropped up to its blank line. A last "\n" is kept, as it may be the
  // first half of that blank line.
  if (pending.size() > kEventMax) {
    skipping = true;
    pending.erase(0, pending.size() - 1);
    if (pending != "\n") pending.clear();
  } else if (skipping && pending.size() > 1) {
    pending.erase(0, pending.size() - 1);
    if (pending != "\n") pending.clear();
  }
  if (progress) {
    auto now = clock();
    if (now - last > kThrottle) {
      last = now;
      progress(turn.text);
    }
  }
}

TurnResult model_turn(const std::vector<std::pair<std::string, std::string>>& messages, const std::string& model,
                      bool agentloop, int max_tokens, const std::atomic<bool>* stop, const ProgressFn& on_text) {
  JsonArray msgs;
  msgs.reserve(messages.size());
  for (const auto& [role, content] : messages) msgs.push_back(obj({{"role", role}, {"content", content}}));
  Json body = obj({{"messages", Json(std::move(msgs))},
                   {"mode", "coding"},
                   {"agentloop", agentloop},
                   {"max_tokens", max_tokens},
                   {"model", model.empty() ? std::string("auto") : model}});
  TurnResult turn;
  StreamReader reader(turn, on_text);
  reader.last = reader.clock();
  CallResult r;
  try {
    r = call("/api/chat/stream", body, [&reader](const std::string& piece) { reader.feed(piece); }, stop,
             kTurnLimitMs);
  } catch (const std::exception&) {
    // The call could not start its worker: nothing arrived, which the rules
    // below report as an interrupted answer.
  }
  settle_turn(turn, r.status, stop);
  return turn;
}

void settle_turn(TurnResult& turn, int status, const std::atomic<bool>* stop) {
  if (status != 0 && status != 200 && turn.error.empty()) turn.error = "HTTP " + std::to_string(status);
  if (!turn.finished && turn.error.empty())
    turn.error = (stop && stop->load()) ? "stopped" : "the answer was interrupted";
  turn.text = strip_reasoning(std::move(turn.text));
  size_t mark = turn.text.rfind("[[confidence");
  if (mark != std::string::npos && turn.text.size() - mark < kConfidenceTail) turn.text.erase(mark);
}

void set_live(Session& s, const std::string& partial) {
  std::string prose = parse_reply(partial).text;
  std::lock_guard<std::mutex> lock(s.mu);
  if (prose.size() > 2) {
    size_t fence = prose.find("```");
    if (fence != std::string::npos) prose.erase(fence);
  }
  s.live = trim(prose);
  s.cv.notify_all();
}

ProgressFn live_preview(Session& s) {
  return [&s](const std::string& partial) { set_live(s, partial); };
}

void clear_live(Session& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  s.live.clear();
  s.cv.notify_all();
}

}  // namespace eng
