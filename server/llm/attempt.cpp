// One streamed attempt on a route's OpenAI-compatible endpoint, and the
// classification of its failure into blocks of the route or its provider.

#include <chrono>
#include <type_traits>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "server/llm/model_post.h"

using namespace zcurl;

// Makes one streaming request to a route and then sorts a failure into blocks of that route or its
// provider. provider_attempt builds the body, lets libcurl drive stream_write and stream_progress,
// and reads the outcome from the StreamState that both callbacks share. classify_failure works on
// such a result: it depends on http and error as provider_attempt left them, puts the route's
// label before the error, and records its block through block_route. A model judged gone is also
// entered in g_dead, which is saved at once.
static_assert(std::is_same_v<curl_off_t, int64_t>, "stream_progress takes curl_off_t counters as int64_t");

namespace {

constexpr int64_t k_hour_ms = 3600000;
constexpr int64_t k_ten_minutes_ms = 600000;
constexpr int64_t k_day_ms = 86400000;
// Takes the place of the ten-minute route block while t_strict is set on the calling thread.
constexpr int64_t k_strict_block_ms = 90000;

// Phrases with which providers say that a model is gone (compared in lower case).
const char* const k_gone_phrases[] = {
    "model_not_found",  "model not found",    "does not exist",      "decommission",
    "no longer supported", "no longer available", "unknown model",   "invalid model",
    "not a valid model", "no endpoints found", "model is deprecated", "has been deprecated",
};

// The provider's own message from the first bytes of an error body, if any.
std::optional<std::string> error_body_message(const std::string& raw) {
  const std::optional<Json> body = try_parse_json(raw);
  if (!body || !body->is_object()) return std::nullopt;
  const Json* error = body->get("error");
  // A message inside an error object wins over a top-level "detail". For example
  // {"error":{"message":"quota"},"detail":"x"} gives "quota", while {"error":"quota","detail":"x"}
  // gives "x" because error is no object there. A body cut off in the middle does not parse and
  // gives nothing, so the caller keeps its own HTTP sentence.
  const Json* taken = error && error->is_object() && error->get("message") ? error->get("message") : body->get("detail");
  if (!taken || !taken->is_string()) return std::nullopt;
  return taken->as_string();
}

}  // namespace

AttemptResult provider_attempt(int sock, const Route& route, const ChatMessages& messages,
                               const std::string& context, const std::string& mode,
                               const std::string& language, const std::string& pending_notice) {
  AttemptResult result;
  const ModelConfig config{route.base_url, route.api_key, route.model};
  const std::string body = build_model_body(config, messages, context, mode, language, true);
  const std::string url = model_endpoint(config);
  int wait = route.wait_seconds;
  // A patient thread raises short waits only: a route with 60 seconds gets 240, one with 300 keeps
  // 300.
  if (t_patient && wait < 240) wait = 240;

  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "Could not initialize the model connection.";
    return result;
  }
  curl_slist* headers = model_post_setup(curl, url, route.api_key, body, "text/event-stream");

  StreamState state;
  state.sock = sock;
  state.pending_notice = pending_notice;
  state.last_progress = std::chrono::steady_clock::now();
  // Both clocks start at the same instant but have different limits: with a wait of 60, silence is
  // allowed 60 seconds and missing progress 65.
  state.stall_seconds = wait + 5;
  state.last_byte = state.last_progress;
  state.silence_seconds = wait;

  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stream_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stream_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  // libcurl calls the progress function only while this option is 0; without it stream_progress
  // would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 900L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(wait));
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl keeps a pointer to the header list, not a copy, so the list can be freed only once the
  // transfer is over.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  result.gone = state.gone;
  // A stream may end without a final line break, which leaves its last line unprocessed in
  // state.line. Handling it here can still change gone, started or error, so the results are taken
  // from state after this step.
  if (!state.gone && !state.line.empty()) process_stream_line(state, state.line);
  result.gone = state.gone;
  result.started = state.started;
  result.http = status;
  const std::string w = std::to_string(wait);

  // Also covers status 0, when no response arrived at all. The order decides the outcome: an
  // overlong line fails even after text has begun, while stalls, timeouts and connection errors
  // count only before it. Once text has started and no stream error was noted, a broken transfer
  // is still ok, only marked truncated.
  if (status < 400) {
    if (state.overflow) {
      result.error = "The model sent a line longer than 4 MB, so its answer was stopped.";
    } else if (state.stalled && !state.started) {
      result.error = "The model made no progress for " + w + " seconds (stuck in its free queue).";
      result.timed_out = true;
    } else if ((rc == CURLE_OPERATION_TIMEDOUT || state.silent) && !state.started) {
      result.error = "The hosted model did not respond within " + w + " seconds (its free queue is busy).";
      result.timed_out = true;
    } else if (rc != CURLE_OK && !state.started) {
      result.error = "Could not reach the model endpoint.";
    } else if (!state.error.empty()) {
      result.error = cut_utf8_copy(state.error, 400);
    } else if (state.started) {
      result.ok = true;
      result.truncated = rc != CURLE_OK;
    } else {
      result.error = state.thought ? "The model used its whole length limit while thinking."
                                   : "The model returned an empty answer.";
    }
    return result;
  }

  // Later assignments win: the provider's own message replaces the HTTP sentence, and the fixed
  // texts for 429 and 402 replace both. A 400 or 404 thus keeps the provider's words, which
  // classify_failure searches.
  result.error = "Model provider returned HTTP " + std::to_string(status) + ".";
  if (auto message = error_body_message(state.raw)) result.error = cut_utf8_copy(*message, 400);
  if (status == 429) result.error = "The free model is rate-limited right now. Wait a moment and try again.";
  if (status == 402) result.error = "The free daily token allowance is used up (it resets daily).";
  return result;
}

void classify_failure(const Route& route, AttemptResult& result) {
  const int64_t now = now_ms();
  // text refers to this shortened, labelled string, so the phrase searches below see the label and
  // at most 200 of the message.
  result.error = route.label + ": " + cut_utf8_copy(result.error, 200);
  const std::string& text = result.error;
  const long status = result.http;
  if (status == 401 || status == 403) {
    block_route("provider:" + route.provider, now + k_hour_ms,
                route.provider_name + ": key rejected or not allowed (check the secret)");
    return;
  }
  // Only a shared route passes its limit on to the whole provider. A 429 on a route that is not
  // shared goes on to the tests below and normally ends in a block of that route alone.
  if ((status == 402 || status == 429 || looks_rate_limited(text)) && route.shared) {
    block_route("provider:" + route.provider, now + k_ten_minutes_ms,
                route.provider_name + ": free quota or rate limit reached");
    return;
  }
  bool gone = status == 404 || status == 410;
  const std::string lower = lower_copy(text);
  for (const char* phrase : k_gone_phrases)
    if (!gone && lower.find(phrase) != std::string::npos) gone = true;
  if (gone) {
    const int64_t until = now + k_day_ms;
    const std::string note = route.label + ": the provider says this model is not available";
    block_route(route.id, until, note + " (skipped for 24 h)");
    // The same end time goes into the block and the g_dead entry, so both run out together. The
    // lock is held across the change and the save, so no other holder of g_dead_mu can alter the
    // table in between.
    std::lock_guard<std::mutex> lock(g_dead_mu);
    g_dead[route.id] = {until, note};
    dead_save_locked();
    return;
  }
  // Matches provider_attempt's sentence about a model that spent its length limit on thinking. The
  // route did answer in that case, so it is not blocked.
  if (text.find("length limit") != std::string::npos) return;
  block_route(route.id, now + (t_strict ? k_strict_block_ms : k_ten_minutes_ms), cut_utf8_copy(text, 200));
}
