// The router of keys, usage, sync, vision and web routes. Routes whose family
// has not landed yet are left to handle_api (404); extract_content is the
// reply reader the key test and the vision route share.
#include <algorithm>
#include <cmath>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/web/web.h"

namespace {

void read_route(int fd, const Json& body) {
  const ReadResult r = web_read(get_string(body, "url"));
  if (!r.ok) {
    send_json(fd, 422, error_json(r.error));
    return;
  }
  Json out{JsonObject{}};
  out["title"] = r.title;
  out["url"] = r.url;
  out["text"] = r.text;
  out["via"] = r.via;
  send_json(fd, 200, out);
}

void search_route(int fd, const Json& body) {
  // Trimmed before the cut, so leading blanks do not use up the 400, and a query of blanks alone
  // is refused below.
  const std::string query = cut_utf8_copy(trim(get_string(body, "q")), 400);
  if (query.empty()) {
    send_error(fd, 400, "Type something to search for.");
    return;
  }
  int count = 6;
  if (const Json* n = body.get("n"); n && n->is_number()) {
    // Clamped as a double first: a huge or infinite number must not overflow.
    const double v = n->as_number();
    // Only NaN differs from itself; it would pass through the clamp, and converting it to int is
    // undefined. Otherwise 3.9 gives 3, -2 gives 1 and 1e300 gives 10.
    count = v != v ? 1 : static_cast<int>(std::clamp(std::trunc(v), 1.0, 10.0));
  }
  const auto [engine, hits] = web_search(query, count);
  Json results{JsonArray{}};
  for (const SearchHit& h : hits) {
    Json o{JsonObject{}};
    o["title"] = h.title;
    o["url"] = h.url;
    o["snippet"] = h.snippet;
    results.push_back(std::move(o));
  }
  Json out{JsonObject{}};
  out["engine"] = engine;
  out["results"] = std::move(results);
  send_json(fd, 200, out);
}

}  // namespace

bool handle_zolva_api(int fd, const HttpRequest& req) {
  if (req.method == "GET" && req.path == "/api/keys") {
    send_keys_list(fd);
    return true;
  }
  if (req.method == "GET" && req.path == "/api/sync") {
    sync_get_route(fd);
    return true;
  }
  if (req.method == "GET" && req.path == "/api/usage") {
    send_json(fd, 200, usage_report());
    return true;
  }
  if (req.method != "POST") return false;
  // Unknown paths leave before the body is parsed, because parsing may itself answer on fd and
  // false promises that nothing was sent. Keep this list in step with the chain below: a path
  // added here without its own branch would run as a search.
  if (req.path != "/api/keys" && req.path != "/api/keys/test" && req.path != "/api/vision" &&
      req.path != "/api/web/read" && req.path != "/api/web/search" && req.path != "/api/sync")
    return false;
  std::optional<Json> body = parse_request_json(req, fd);
  // The parser was given fd and has refused the request itself, so true stops the caller from
  // answering a second time.
  if (!body) return true;
  // A valid body that is not an object reads as one without members.
  const Json members = body->is_object() ? *body : Json{JsonObject{}};
  if (req.path == "/api/keys")
    save_key_route(fd, members);
  else if (req.path == "/api/keys/test")
    test_key_route(fd, members);
  else if (req.path == "/api/vision")
    vision_route(fd, members);
  else if (req.path == "/api/sync")
    sync_post_route(fd, members);
  else if (req.path == "/api/web/read")
    read_route(fd, members);
  else
    search_route(fd, members);
  return true;
}

// Reads the first choice only, whose content may be a string or an array of parts. Nothing means
// the shape did not fit; an empty string means it fitted but held no text, so callers must check
// for both.
std::optional<std::string> extract_content(const Json& response) {
  const Json* choices = response.get("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
  const Json* content = json_get(choices->as_array()[0].get("message"), "content");
  if (!content) return std::nullopt;
  if (content->is_string()) return trim(content->as_string());
  if (!content->is_array()) return std::nullopt;
  std::string out;
  bool any = false;
  for (const Json& part : content->as_array()) {
    const Json* t = part.get("text");
    // Parts without a text string are skipped and add no line break: "a", an image part and "b"
    // give "a" and "b" on two adjacent lines.
    if (!t || !t->is_string()) continue;
    if (any) out += '\n';
    out += t->as_string();
    any = true;
  }
  return trim(out);
}
