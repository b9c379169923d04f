// Image description: an attached image (a data URL) is described by the
// vision-capable model routes in registry order, at most four attempts.
#include <chrono>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "server/web/web.h"

namespace {

// Measured on the data URL, not the decoded picture: base64 turns 6,000,000 bytes into 8,000,000
// characters, which leaves room for the prefix.
constexpr size_t k_max_image = 9000000;
constexpr size_t k_max_prompt = 2000;
constexpr int k_max_attempts = 4;

// Builds one user message with two content parts, the prompt and then the image. Streaming is off
// because the caller parses the reply as a single JSON document.
Json vision_body(const Route& route, const std::string& image, const std::string& prompt) {
  Json text{JsonObject{}};
  text["text"] = prompt;
  text["type"] = std::string("text");
  Json url{JsonObject{}};
  url["url"] = image;
  Json picture{JsonObject{}};
  picture["image_url"] = std::move(url);
  picture["type"] = std::string("image_url");
  Json content{JsonArray{}};
  content.push_back(std::move(text));
  content.push_back(std::move(picture));
  Json msg{JsonObject{}};
  msg["content"] = std::move(content);
  msg["role"] = std::string("user");
  Json messages{JsonArray{}};
  messages.push_back(std::move(msg));
  Json body{JsonObject{}};
  body["max_tokens"] = 900LL;
  body["messages"] = std::move(messages);
  body["model"] = route.model;
  body["stream"] = false;
  body["temperature"] = 0.2;
  return body;
}

}  // namespace

// Tries one route after another and returns at the first non-empty text. The calls block the
// caller for up to 75 seconds each, so four slow routes can take about 300 seconds.
VisionResult describe_image(const std::string& image, const std::string& prompt) {
  VisionResult out;
  std::string first_note;
  int attempts = 0;
  for (const Route& route : g_routes) {
    // Routes skipped here or as blocked do not count as attempts, so they leave the limit of four
    // to routes that are really called.
    if (!route.vision || route.kind != "openai") continue;
    if (route_blocked(route)) continue;
    if (attempts >= k_max_attempts) break;
    ++attempts;
    std::vector<std::string> headers = {"Content-Type: application/json"};
    if (!route.api_key.empty()) headers.push_back("Authorization: Bearer " + route.api_key);
    for (std::string& h : attribution_headers(route.base_url + "/")) headers.push_back(std::move(h));
    const auto start = std::chrono::steady_clock::now();
    // Local model servers describe images too, so private addresses are allowed.
    const FetchResult res = http_fetch(route.base_url + "/chat/completions", headers,
                                       dump_json(vision_body(route, image, prompt)), 75, 2000000, false);
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start).count();
    std::string text;
    // A transport error, a status outside 200 to 299, an unparsable body and a reply without
    // content all leave the text empty, which is the one sign of failure used below.
    if (res.error.empty() && res.status >= 200 && res.status <= 299)
      if (const std::optional<Json> parsed = try_parse_json(res.body))
        if (std::optional<std::string> t = extract_content(*parsed)) text = *t;
    const std::string status_text = "HTTP " + std::to_string(res.status);
    // Success is judged by the text, not the status: a 200 with an empty answer is counted as
    // failed, with "HTTP 200" as its error.
    usage_record(route.provider, !text.empty(), static_cast<long>(res.status),
                 res.error.empty() ? status_text : res.error, ms);
    if (!text.empty()) {
      out.ok = true;
      out.text = std::move(text);
      out.model = route.label;
      return out;
    }
    // Keeps the first failure and ignores later ones, so the final error names the earliest route
    // tried.
    if (first_note.empty())
      first_note = route.label + ": " +
                   (!res.error.empty() ? res.error : status_text + " " + cut_utf8_copy(res.body, 120));
  }
  // Zero attempts means that no route passed the filters, so there is no failure note to show.
  out.error = attempts > 0 ? "Vision models failed: " + cut_utf8_copy(first_note, 300)
                           : "No vision model is available right now.";
  return out;
}

void vision_route(int fd, const Json& body) {
  const std::string image = get_string(body, "image");
  if (!image.starts_with("data:image/") || image.size() > k_max_image) {
    send_error(fd, 400, "Attach a PNG, JPEG, WebP or GIF image under 6 MB.");
    return;
  }
  std::string prompt = cut_utf8_copy(get_string(body, "prompt"), k_max_prompt);
  if (prompt.empty())
    prompt = "Describe this image in detail. Transcribe any visible text exactly. Mention charts, numbers, people, "
             "objects and layout.";
  const VisionResult r = describe_image(image, prompt);
  Json out{JsonObject{}};
  if (!r.ok) {
    send_json(fd, 502, error_json(r.error));
    return;
  }
  out["text"] = r.text;
  out["model"] = r.model;
  send_json(fd, 200, out);
}
