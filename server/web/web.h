// Web tools, image description, keys and usage: what other folders use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Json;
struct HttpRequest;

// The router's entry to this folder (keys, usage, sync, vision, web): true
// when the path was this folder's and it answered (refusals included), false
// when nothing was sent.
bool handle_zolva_api(int fd, const HttpRequest& req);

// Counts one model call in the per-day usage ledger.
void usage_record(const std::string& provider, bool ok, long status, const std::string& error,
                  int64_t elapsed_ms);
// The answer text of a parsed chat-completions response, or nothing.
std::optional<std::string> extract_content(const Json& response);
// GET "/api/usage": today's counters of every registry provider.
Json usage_report();
// Forgets the ledger in memory, so that the next call reads the file again
// (the server itself reads it once; the fuzzer reads one file per input).
void usage_forget();

// The provider key routes: the list (never a value), a save that restarts the
// server, and a one-line test of a provider.
void send_keys_list(int fd);
void save_key_route(int fd, const Json& body);
void test_key_route(int fd, const Json& body);

// An image described by the vision routes in turn.
struct VisionResult {
  bool ok = false;
  std::string text;
  std::string model;  // label of the route that answered
  std::string error;  // a sentence for the user when not ok
};
VisionResult describe_image(const std::string& image, const std::string& prompt);
// POST "/api/vision".
void vision_route(int fd, const Json& body);

// HTML fragments: tags dropped, references decoded, both ends trimmed.
std::string strip_tags_inline(const std::string& text);
// HTML character references decoded (named ones of a small table, numeric ones).
std::string decode_entities(const std::string& text);
// One step of decode_entities at p (p < text.size()): appends what the byte or
// the reference there stands for and returns where the next step begins.
size_t decode_entity_step(std::string_view text, size_t p, std::string& out);
// The bytes between `open` (beginning at most max_gap bytes after `from`) and
// the next `close`; "" when either is missing. end_out gets where close begins.
std::string between(const std::string& text, size_t from, const std::string& open, const std::string& close,
                    size_t max_gap, size_t* end_out);

// One web page read as plain text.
struct ReadResult {
  bool ok = false;
  std::string title;
  std::string url;
  std::string text;
  std::string via;    // "direct" or "reader"
  std::string error;  // a sentence for the user when not ok
};
ReadResult web_read(const std::string& address);
// The readable text of an HTML document; title gets the page title when it has one.
std::string html_to_text(const std::string& html, std::string& title);

// One web search result.
struct SearchHit {
  std::string title;
  std::string url;
  std::string snippet;
};
// The hits of a result page of the two page sources, at most count, read
// from the page's markup (the search does the fetching).
std::vector<SearchHit> brave_page_hits(const std::string& page, int count);
std::vector<SearchHit> duckduckgo_hits(const std::string& page, int count);
// The label of the first source that found something, and its hits
// ("Wikipedia" with possibly no hits when every source failed).
std::pair<std::string, std::vector<SearchHit>> web_search(const std::string& query, int count);

// The settings sync store: GET and POST "/api/sync".
std::string gateway_token();
void sync_get_route(int fd);
void sync_post_route(int fd, const Json& body);
