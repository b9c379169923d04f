// Outgoing HTTP client and the private-address guard.
#include "server/base/base.h"

#include <sys/socket.h>

using namespace zcurl;

const char* const k_blocked_address_error = "Could not connect (private or blocked address).";
const char* const k_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 "
    "Safari/537.36 ZadavUV/1.0";

namespace {

// A limit for callers that pass none: no transfer may wait forever.
constexpr double k_fallback_timeout_seconds = 300;
// Longer limits are cut here so the conversion to milliseconds cannot overflow.
constexpr double k_longest_timeout_seconds = 7 * 24 * 3600;

}  // namespace

// libcurl makes sockets without close-on-exec; every socket of the server has
// it, so that children started meanwhile never inherit a connection.
curl_socket_t cloexec_open_socket(void*, curlsocktype, curl_sockaddr* address) {
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Set when the guard refused an address during the current transfer, so that
// only a real refusal is reported as a private address (a public site that
// refuses connections is not one). libcurl calls back on the calling thread.
static thread_local bool t_guard_refused = false;

curl_socket_t safe_open_socket(void* client, curlsocktype purpose, curl_sockaddr* address) {
  // Checked on the address libcurl is about to connect to, after resolution
  // and for every redirect, so a name that resolves (or re-resolves) to a
  // private address is refused like the literal address.
  if (purpose == CURLSOCKTYPE_IPCXN && !public_address(&address->addr)) {
    t_guard_refused = true;
    return CURL_SOCKET_BAD;
  }
  return cloexec_open_socket(client, purpose, address);
}

void set_socket_guard(CURL* h, bool guard) {
  t_guard_refused = false;
  if (guard) {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, safe_open_socket);
    // A proxy from the environment would be the address connected to, and
    // would then reach private hosts on our behalf.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else {
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
  }
}

bool guard_refused() { return t_guard_refused; }

size_t curl_write(char* data, size_t size, size_t count, void* sink) {
  size_t n = size * count;
  static_cast<std::string*>(sink)->append(data, n);
  return n;
}

size_t capped_write(char* data, size_t size, size_t count, void* sink) {
  auto* s = static_cast<CappedSink*>(sink);
  size_t n = size * count;
  size_t k = s->data.size();
  if (k <= s->cap && n <= s->cap - k) {
    s->data.append(data, n);
    return n;
  }
  if (k < s->cap) s->data.append(data, s->cap - k);
  s->truncated = true;
  return 0;  // libcurl stops the transfer with a write error
}

FetchResult http_fetch(const std::string& url, const std::vector<std::string>& headers,
                       const std::optional<std::string>& body, double timeout_seconds,
                       size_t max_bytes, bool guard, bool https_redirects) {
  FetchResult r;
  CURL* h = curl_easy_init();
  if (!h) {
    // A libcurl that could not be opened says so by name.
    r.error = curl_load_error().empty() ? "curl unavailable" : curl_load_error();
    return r;
  }
  curl_slist* list = nullptr;
  for (const auto& line : headers) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
  }
  CappedSink sink;
  sink.cap = max_bytes;
  if (!(timeout_seconds > 0)) timeout_seconds = k_fallback_timeout_seconds;
  if (timeout_seconds > k_longest_timeout_seconds) timeout_seconds = k_longest_timeout_seconds;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_USERAGENT, k_user_agent);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_redirects ? "https" : "http,https");
  // Empty text asks for every encoding libcurl can decode; the cap then counts
  // decoded bytes, so a small compressed answer cannot grow past it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_seconds * 1000.0));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  set_socket_guard(h, guard);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  }

  CURLcode rc = curl_easy_perform(h);

  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  r.status = code;
  const char* ctype = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ctype) == CURLE_OK && ctype) {
    r.content_type = ctype;
    for (char& c : r.content_type)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const char* eff = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) r.final_url = eff;
  r.body = std::move(sink.data);
  r.truncated = sink.truncated;

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.truncated)) {
    // success, or the cap stopped the transfer
  } else if (rc == CURLE_COULDNT_CONNECT && guard && t_guard_refused) {
    r.status = 0;  // a redirect's status must not look like an answer
    r.error = k_blocked_address_error;
  } else {
    r.error = curl_easy_strerror(rc);
  }

  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return r;
}
