// Web tools, image description, keys and usage: what other folders use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Json;
struct HttpRequest;

// Counts one model call in the per-day usage ledger.
void usage_record(const std::string& provider, bool ok, long status, const std::string& error,
                  int64_t elapsed_ms);
// The answer text of a parsed chat-completions response, or nothing.
std::optional<std::string> extract_content(const Json& response);
// GET "/api/usage": today's counters of every registry provider.
Json usage_report();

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
