// POST "/api/dev/fetch": one HTTPS download for the extension screens, from
// the registries and code hosts on a fixed allow-list only. Every connection,
// redirects included, goes through the address guard, so an allowed host's
// redirect cannot reach a service on this machine or the local network.

#include "runtime/base64.h"
#include "server/base/base.h"
#include "server/ext/ext.h"
#include "server/http/http.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"

using namespace zcurl;

namespace {

constexpr curl_off_t kMaxBody = 41943040;

const char* const kAllowedHosts[] = {
    "open-vsx.org",                   // Open VSX web and API
    "openvsxorg.blob.core.windows.net",  // Open VSX file storage
    "github.com",
    "codeload.github.com",
    "api.github.com",
    "raw.githubusercontent.com",
    "objects.githubusercontent.com",  // release assets
    "registry.npmjs.org",
    "registry.modelcontextprotocol.io",
};

}  // namespace

bool dev_fetch_allowed(const std::string& url) {
  static const EcmaRegex pattern = ecma_compiled("^https://([A-Za-z0-9.-]+)(/|$)", false);
  thread_local RxMatcher m;
  if (m.search(pattern, url) != RxResult::Match) return false;
  const std::string host = lower_copy(std::string(m.group(url, 1)));
  for (const char* h : kAllowedHosts) {
    const std::string allowed = h;
    if (host == allowed) return true;
    if (host.size() > allowed.size() + 1 && host.compare(host.size() - allowed.size(), allowed.size(), allowed) == 0 &&
        host[host.size() - allowed.size() - 1] == '.')
      return true;
  }
  return false;
}

void dev_fetch(int fd, const Json& body) {
  const std::string url = get_string(body, "url");
  if (!dev_fetch_allowed(url))
    return send_error(fd, 400, "Downloads are limited to Open VSX, GitHub, npm and the MCP registry.");
  CURL* c = curl_easy_init();
  if (!c) return send_error(fd, 500, curl_load_error().empty() ? "curl init failed" : curl_load_error());
  curl_slist* h = nullptr;
  h = curl_slist_append(h, "User-Agent: ZadavUV/3.0 (+https://zadavuv.app)");
  h = curl_slist_append(h, "Accept: application/json, application/octet-stream, */*");
  CappedSink sink;
  sink.cap = static_cast<size_t>(kMaxBody);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 6L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 90L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, kMaxBody);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, capped_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  set_socket_guard(c, true);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const char* final_url = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
  const std::string final_s = final_url ? final_url : url;
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) {
    // One byte over the cap ends the transfer in the write callback; say so
    // in libcurl's own words for an oversized file.
    if (sink.truncated) rc = CURLE_FILESIZE_EXCEEDED;
    return send_error(fd, 502, std::string("Download failed: ") + curl_easy_strerror(rc));
  }
  Json o = JsonObject{};
  o["status"] = static_cast<double>(status);
  o["url"] = final_s;
  const Json* bin = body.get("binary");
  if (bin && bin->is_bool() && bin->as_bool())
    o["base64"] = vove::b64::encode(sink.data);
  else
    o["text"] = utf8_clean(sink.data);
  send_json(fd, 200, o);
}
