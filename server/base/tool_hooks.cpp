// The two network hooks through which the built-in tools reach the network:
// a guarded plain GET over http_fetch, and a full libcurl request for tools
// that need methods, bodies, headers and failure details. Every tool's way to
// libcurl passes here, so the offline switch is kept here, before a name is
// looked up, whether or not the tool asked for it first.
#include <algorithm>
#include <utility>

#include "runtime/net.h"
#include "server/base/base.h"

using namespace zcurl;

namespace {

constexpr size_t k_plain_cap = 268435456;  // 256 MiB
// The extended hook keeps at most this much whatever cap a tool asks for, so
// one response can never take the whole memory of the process.
constexpr uint64_t k_ex_ceiling = uint64_t(1) << 30;
constexpr double k_fallback_timeout_seconds = 300;
constexpr double k_longest_timeout_seconds = 7 * 24 * 3600;  // keeps the milliseconds in range

}  // namespace

vevazizov::HttpResp vevazizov_http_plain(const std::string& url, const std::vector<std::string>& headers,
                                         long timeout_seconds, const std::string* body) {
  vevazizov::HttpResp off;
  if (vevazizov::net_off(off)) return off;
  std::optional<std::string> payload;
  if (body) payload = *body;
  FetchResult f = http_fetch(url, headers, payload, static_cast<double>(timeout_seconds), k_plain_cap, true);
  vevazizov::HttpResp r;
  r.status = f.status;
  r.body = std::move(f.body);
  r.error = f.truncated ? "the response was too large" : f.error;
  return r;
}

size_t vevazizov_header_line(char* data, size_t size, size_t count, void* pairs) {
  size_t n = size * count;
  auto* out = static_cast<std::vector<std::pair<std::string, std::string>>*>(pairs);
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    out->clear();  // a new response begins: keep only the last one's headers
    return n;
  }
  size_t colon = line.find(':');
  if (line.empty() || colon == std::string::npos) return n;
  size_t v = colon + 1;
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  out->emplace_back(line.substr(0, colon), line.substr(v));
  return n;
}

vevazizov::HttpExResp vevazizov_http_ex(const vevazizov::HttpExReq& req) {
  vevazizov::HttpExResp r;
  vevazizov::HttpResp off;
  if (vevazizov::net_off(off)) {
    r.error = std::move(off.error);
    return r;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    // A libcurl that could not be opened says so by name.
    r.error = curl_load_error().empty() ? "curl unavailable" : curl_load_error();
    return r;
  }
  // One byte over the cap lets the caller see that the body was longer; a
  // cap of 0 keeps nothing, so the first body byte ends the transfer.
  CappedSink sink;
  bool ceiling_cut = false;
  if (req.max_bytes > 0) {
    uint64_t keep = std::min<uint64_t>(req.max_bytes, k_ex_ceiling - 1) + 1;
    ceiling_cut = keep < req.max_bytes + 1 || req.max_bytes == UINT64_MAX;
    sink.cap = static_cast<size_t>(keep);
  }
  curl_slist* list = nullptr;
  for (const auto& line : req.headers) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
  }

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (req.has_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (!req.method.empty() && req.method != "GET" && req.method != "HEAD") {
    // No tool sends this today; sending the method asked for beats a silent GET.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  double seconds = req.timeout > 0 ? req.timeout : k_fallback_timeout_seconds;
  if (seconds > k_longest_timeout_seconds) seconds = k_longest_timeout_seconds;
  long ms = static_cast<long>(seconds * 1000.0);
  if (ms < 1) ms = 1;  // 0 would mean no limit at all
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  set_socket_guard(h, req.public_only);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, vevazizov_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
  if (req.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (req.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  r.status = code;
  const char* eff = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) r.final_url = eff;

  bool capped = rc == CURLE_WRITE_ERROR && sink.truncated;
  if (rc != CURLE_OK && !capped && rc != CURLE_TOO_MANY_REDIRECTS) {
    r.status = 0;
    r.dns_error = rc == CURLE_COULDNT_RESOLVE_HOST;
    r.connect_error = rc == CURLE_COULDNT_CONNECT;
    r.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    r.cert_error = rc == CURLE_PEER_FAILED_VERIFICATION;
    r.blocked = rc == CURLE_COULDNT_CONNECT && req.public_only && guard_refused();
    r.error = r.blocked ? k_blocked_address_error : curl_easy_strerror(rc);
  } else if (capped && ceiling_cut && sink.data.size() >= k_ex_ceiling) {
    // Cut by our own ceiling rather than the tool's cap: the length alone
    // would not tell the tool, so say it.
    r.error = "the response was too large";
  }
  r.body = std::move(sink.data);
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}
