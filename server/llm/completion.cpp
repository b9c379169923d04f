// Single blocking completions: one endpoint, and the "/api/chat" answer with
// its one fallback to the model on this computer.

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "server/llm/model_post.h"
#include "server/web/web.h"

using namespace zcurl;

namespace {

// Asks a model for one whole answer and blocks until the exchange is over. call_model_with makes a
// single request to a given endpoint and reports each outcome as a CompletionResult, failures
// carrying a sentence made for the user. call_model runs it on the configured endpoint and, if
// that fails, on the fallback, whose result is used only when it succeeds.
CompletionResult failed(const std::string& error) {
  CompletionResult r;
  r.error = error;
  return r;
}

}  // namespace

CompletionResult call_model_with(const ModelConfig& config, long timeout_seconds,
                                 const ChatMessages& messages, const std::string& context,
                                 const std::string& mode, const std::string& language) {
  // Both checks come before the curl handle exists, so these returns have nothing to free.
  if (config.base_url.empty()) return failed("No model endpoint configured.");
  if (config.model.empty()) return failed("Set LLM_MODEL to a model name supported by your endpoint.");
  const std::string body = build_model_body(config, messages, context, mode, language, false);
  const std::string url = model_endpoint(config);

  CURL* curl = curl_easy_init();
  if (!curl) return failed("Could not initialize the model connection.");
  curl_slist* headers = model_post_setup(curl, url, config.api_key, body, "application/json");

  // A broken or hostile endpoint could otherwise grow the answer without end
  // for the whole time limit.
  CappedSink sink;
  sink.cap = k_completion_body_cap;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // Tested before rc, so an answer stopped at the cap is reported as too large and not as an
  // unreachable endpoint.
  if (sink.truncated) return failed("The model endpoint sent an answer larger than 8 MB.");
  if (rc != CURLE_OK) return failed("Could not reach the model endpoint. Check its URL and that it is running.");

  const std::string http_text = "Model provider returned HTTP " + std::to_string(status) + ".";
  const std::optional<Json> parsed = try_parse_json(sink.data);
  // Error pages are often not JSON: an HTML body with status 502 gives "Model provider returned
  // HTTP 502.", while the same body with status 200 is called an invalid response.
  if (!parsed) return failed(status < 400 ? "The model endpoint returned an invalid response." : http_text);
  if (status < 400) {
    std::optional<std::string> text = extract_content(*parsed);
    if (text && !text->empty()) {
      CompletionResult r;
      r.ok = true;
      r.text = std::move(*text);
      return r;
    }
    return failed("The model endpoint returned an empty answer.");
  }
  // Only statuses from 400 up get here. {"error":{"message":"bad key"}} gives "bad key"; without a
  // message the HTTP sentence is used.
  const Json* error = parsed->get("error");
  const Json* message = json_get(error, "message");
  if (message) {
    std::string text = message->is_string() ? message->as_string() : std::string();
    cut_utf8(text, 400);
    return failed(text);
  }
  return failed(http_text);
}

CompletionResult call_model(const ChatMessages& messages, const std::string& context,
                            const std::string& mode, const std::string& language) {
  const ModelConfig primary = model_config();
  const int wait = env_int("LLM_WAIT_SECONDS", 150, 15, 900);
  // The transfer limit is the configured wait plus two minutes: a wait of 150 allows 270 seconds.
  // With the fallback's 180 seconds, one call can hold its thread for about 450.
  CompletionResult r1 = call_model_with(primary, wait + 120, messages, context, mode, language);
  if (r1.ok) return r1;
  const ModelConfig fallback = fallback_config();
  // With no primary address the fallback is not tried, and the caller gets the "No model endpoint
  // configured." failure.
  if (primary.base_url.empty() || fallback.base_url.empty() || fallback.model.empty()) return r1;
  CompletionResult r2 = call_model_with(fallback, 180, messages, context, mode, language);
  // When both fail, the first error is returned, since it concerns the endpoint the user set up.
  if (!r2.ok) return r1;
  // The note becomes part of the answer text, so the reader sees which model replied and why the
  // first did not.
  r2.text = "_The hosted model failed (" + r1.error + "), so the local model (" + fallback.model +
            ") answered._\n\n" + r2.text;
  return r2;
}
