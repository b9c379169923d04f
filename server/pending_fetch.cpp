// Placeholder until the outgoing HTTP client lands: the two write callbacks
// are real, fetching reports that no client is available.
#include <cstring>

#include "server/fetch.h"

// Gathers response bytes into strings, with or without a cap, while each fetch reports that curl
// is unavailable. The plain helper goes through http_fetch and translates its result; the extended
// one fails directly.
size_t curl_write(char* data, size_t size, size_t count, void* sink) {
  size_t n = size * count;
  static_cast<std::string*>(sink)->append(data, n);
  return n;
}

size_t capped_write(char* data, size_t size, size_t count, void* sink) {
  auto* s = static_cast<CappedSink*>(sink);
  size_t n = size * count;
  size_t k = s->data.size();
  // A chunk that fills the cap exactly still fits. With a cap of 10 and 6 held, 4 more pass; 5
  // more keep 4, set truncated and return 0, which makes libcurl stop.
  if (k + n <= s->cap) {
    s->data.append(data, n);
    return n;
  }
  if (k < s->cap) s->data.append(data, s->cap - k);
  s->truncated = true;
  return 0;
}

FetchResult http_fetch(const std::string&, const std::vector<std::string>&,
                       const std::optional<std::string>&, long, size_t, bool) {
  FetchResult r;
  r.error = "curl unavailable";
  return r;
}

vevazizov::HttpResp vevazizov_http_plain(const std::string& url, const std::vector<std::string>& headers,
                                         long timeout, const std::string* body) {
  std::optional<std::string> b;
  // A null pointer means no body at all, which stays distinct from an empty one.
  if (body) b = *body;
  FetchResult f = http_fetch(url, headers, b, timeout, 268435456, true);
  vevazizov::HttpResp r;
  r.status = f.status;
  r.body = std::move(f.body);
  r.error = f.truncated ? "the response was too large" : f.error;
  return r;
}

vevazizov::HttpExResp vevazizov_http_ex(const vevazizov::HttpExReq&) {
  vevazizov::HttpExResp r;
  r.error = "curl unavailable";
  return r;
}
