// Outgoing HTTP and HTTPS through libcurl, with a guard against private and
// other non-public addresses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runtime/net.h"

struct FetchResult {
  long long status = 0;      // status of the last response; 0 without one
  std::string body;          // at most max_bytes bytes, content encoding decoded
  std::string content_type;  // lower-cased; empty when none
  std::string final_url;     // after redirects
  std::string error;         // empty on success
  bool truncated = false;    // the body reached max_bytes and the transfer stopped
};

// headers: complete header lines; body: absent means GET, present means POST.
FetchResult http_fetch(const std::string& url, const std::vector<std::string>& headers,
                       const std::optional<std::string>& body, long timeout_seconds,
                       size_t max_bytes, bool guard);

// libcurl write callbacks: keep everything (sink: std::string*), or keep up to
// a cap (sink: CappedSink*).
struct CappedSink {
  std::string data;
  size_t cap = 0;
  bool truncated = false;
};
size_t curl_write(char* data, size_t size, size_t count, void* sink);
size_t capped_write(char* data, size_t size, size_t count, void* sink);

// The tool runtime's network hooks, set by start-up before any tool runs: a
// plain GET over http_fetch with the guard on, and the extended request.
vevazizov::HttpResp vevazizov_http_plain(const std::string& url, const std::vector<std::string>& headers,
                                         long timeout, const std::string* body);
vevazizov::HttpExResp vevazizov_http_ex(const vevazizov::HttpExReq& req);
