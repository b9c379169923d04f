// Outgoing HTTP(S) through libcurl (server/libcurl.h), with an optional guard that refuses every
// connection to a non-public address, and the two write callbacks that other
// libcurl requests of the server reuse. Also declares the network hooks that
// the built-in tools reach the network through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/libcurl.h"

struct sockaddr;

struct FetchResult {
  long long status = 0;      // HTTP status of the last response; 0 without one
  std::string body;          // decoded body, at most max_bytes bytes
  std::string content_type;  // of the last response, lower-cased
  std::string final_url;     // after redirects
  std::string error;         // empty on success
  bool truncated = false;    // the body reached max_bytes and the transfer stopped there
};

// Sink of capped_write.
struct CappedSink {
  std::string data;
  size_t cap = 0;
  bool truncated = false;
};

// GET (body absent) or POST of exactly `body`. `headers` are complete header
// lines ("Name: value"). HTTP error statuses are not failures: callers judge
// `status`. With `guard`, loopback, private, link-local, carrier-grade NAT,
// multicast and unspecified addresses are refused on every connection,
// redirects included, after name resolution.
// With https_redirects, a redirect may lead only to another https address
// (for bodies whose integrity rests on the transport, such as a catalogue
// that carries the checksums of what it lists).
FetchResult http_fetch(const std::string& url, const std::vector<std::string>& headers,
                       const std::optional<std::string>& body, double timeout_seconds,
                       size_t max_bytes, bool guard, bool https_redirects = false);

// libcurl write callbacks: `sink` is a std::string for curl_write and a
// CappedSink for capped_write. capped_write keeps up to the cap and then stops
// the transfer (returns 0) with the truncated flag set.
size_t curl_write(char* data, size_t size, size_t count, void* sink);
size_t capped_write(char* data, size_t size, size_t count, void* sink);

// libcurl open-socket callback of the guard: refuses connection sockets to
// addresses for which public_address is false.
zcurl::curl_socket_t safe_open_socket(void* client, zcurl::curlsocktype purpose,
                                      zcurl::curl_sockaddr* address);
// Open-socket callback without a guard; like safe_open_socket it makes the
// socket close-on-exec, which libcurl's own sockets are not.
zcurl::curl_socket_t cloexec_open_socket(void* client, zcurl::curlsocktype purpose,
                                         zcurl::curl_sockaddr* address);

// True when an IPv4 or IPv6 socket address may be contacted under the guard.
bool public_address(const struct sockaddr* address);

extern const char* const k_blocked_address_error;  // "Could not connect (private or blocked address)."
// The browser-like User-Agent of every outgoing request: some providers and
// sites refuse clients that do not look like a browser.
extern const char* const k_user_agent;

// The tool runtime's network hooks, installed by start-up before anything
// else (types in runtime/net.h).
namespace vevazizov {
struct HttpResp;
struct HttpExReq;
struct HttpExResp;
}  // namespace vevazizov

// Plain GET hook: http_fetch with the guard on and a 256 MiB cap; `body`
// null means GET.
vevazizov::HttpResp vevazizov_http_plain(const std::string& url, const std::vector<std::string>& headers,
                                         long timeout_seconds, const std::string* body);
// Extended hook: any method, body, redirects, time-out, certificate and
// header control; no address guard. A body cap of 0 keeps no body.
vevazizov::HttpExResp vevazizov_http_ex(const vevazizov::HttpExReq& request);
// Header callback: collects "name: value" pairs of the last response into a
// std::vector<std::pair<std::string, std::string>>.
size_t vevazizov_header_line(char* data, size_t size, size_t count, void* pairs);
