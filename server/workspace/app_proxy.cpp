// The app proxy: "/app/KEY/project/path" reaches the project's own app server
// on its loopback port and the answer comes back rewritten so the app keeps
// working below that prefix, inside the same sandbox as the static preview.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/web_url.h"
#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/workspace/workspace.h"

using namespace zcurl;

namespace {

constexpr size_t kMaxUpstreamBody = 60000000;
constexpr size_t kHeadSearchBytes = 8000;
constexpr long kConnectTimeoutS = 4;
constexpr long kTotalTimeoutS = 120;
constexpr int64_t kStartingGraceMs = 60000;

constexpr const char kSandboxLine[] =
    "Content-Security-Policy: sandbox allow-scripts allow-forms allow-modals allow-popups allow-downloads "
    "allow-pointer-lock\r\n";

constexpr const char kOptionsAnswer[] =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\n"
    "Access-Control-Max-Age: 600\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The fixed part of the URL-fix shim, after "var P=" and the prefix. The
// browser has already written the host in its one form ("127.1" as
// "127.0.0.1", "[::ffff:127.0.0.1]" as "[::ffff:7f00:1]"), so a pattern on
// that form finds every loopback spelling.
constexpr const char kUrlFixScript[] =
    R"JS(;function fix(u){try{var a=new URL(String(u),location.href),h=a.hostname;if((a.origin===location.origin||h==="localhost"||h==="127.0.0.1"||h==="0.0.0.0"||/^((127|0)\.\d+\.\d+\.\d+|(.+\.)?localhost\.*|\[::(1|(ffff:)?(7f[0-9a-f]{2}|[0-9a-f]{1,2}):[0-9a-f]{1,4})?\])$/.test(h))&&a.pathname.indexOf(P)!==0&&(a.protocol==="http:"||a.protocol==="https:"))return location.origin+P+a.pathname+a.search+a.hash}catch(e){}return u}var F=window.fetch;if(F)window.fetch=function(i,o){try{if(i&&typeof i==="object"&&"url" in i){var f=fix(i.url);if(f!==i.url)i=new Request(f,i)}else i=fix(i)}catch(e){}return F.call(window,i,o)};var X=window.XMLHttpRequest&&XMLHttpRequest.prototype.open;if(X)XMLHttpRequest.prototype.open=function(m,u){var a=Array.prototype.slice.call(arguments);a[1]=fix(u);return X.apply(this,a)};if(window.EventSource){var E=window.EventSource,N=function(u,o){return new E(fix(u),o)};N.prototype=E.prototype;window.EventSource=N}document.addEventListener("submit",function(e){var f=e.target,a=f&&f.getAttribute&&f.getAttribute("action");if(a&&a.charAt(0)==="/"&&a.indexOf(P)!==0)f.setAttribute("action",P+a)},true);document.addEventListener("click",function(e){var t=e.target,l=t&&t.closest?t.closest("a[href]"):null;if(!l)return;var h=l.getAttribute("href");if(h&&h.charAt(0)==="/"&&h.charAt(1)!=="/"&&h.indexOf(P)!==0)l.setAttribute("href",P+h)},true)})();</script>)JS";

// Request headers that never reach the app: hop-by-hop ones, the body framing
// libcurl sets itself, and the caller's credentials for this server.
constexpr const char* kDroppedRequestHeaders[] = {
    "host", "connection", "content-length", "accept-encoding", "transfer-encoding", "upgrade", "x-zolva-token",
    "authorization", "te", "keep-alive", "expect", "origin", "referer"};

// Response headers of the app replaced by the proxy's own framing and sandbox,
// and Clear-Site-Data: every app shares the server's host name, so the
// cookies it would clear are the server's session and every other app's.
constexpr const char* kDroppedResponseHeaders[] = {
    "connection", "transfer-encoding", "content-length", "keep-alive", "content-encoding",
    "content-security-policy", "x-frame-options", "strict-transport-security", "access-control-allow-origin",
    "access-control-allow-credentials", "clear-site-data"};

template <size_t N>
bool listed(const char* const (&names)[N], const std::string& name) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// The whitespace of the rewriting rules: space, \t \n \v \f \r.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// True when text holds `word` (lower case) at `at`, compared without regard to case.
bool has_word_at(const std::string& text, size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

size_t skip_space(const std::string& text, size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// A "/" at `at` that is not the start of "//".
bool single_slash_at(const std::string& text, size_t at) {
  return at < text.size() && text[at] == '/' && (at + 1 >= text.size() || text[at + 1] != '/');
}

// The rewriting is done by hand rather than with std::regex: libstdc++'s
// matcher recurses per character and a page of megabytes (the cap is 60 MB)
// could exhaust the connection thread's stack. Each scanner finds the same
// matches, left to right and without overlap, as its expression would:
//   attributes  (\s(?:src|href|action|poster|data-src|formaction)\s*=\s*["'])/(?!/)
//   CSS         (url\(\s*["']?)/(?!/)
// and puts the prefix in front of the matched "/".
template <typename Match>
std::string insert_prefix(const std::string& text, const std::string& prefix, Match slash_of_match_at) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t slash = slash_of_match_at(i);
    if (slash == std::string::npos) continue;
    if (out.empty()) out.reserve(text.size() + 1024);
    out.append(text, copied, slash - copied);
    out += prefix;
    out += '/';
    copied = slash + 1;
    i = slash;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

std::string rewrite_attributes(const std::string& text, const std::string& prefix) {
  static constexpr std::string_view kNames[] = {"src", "href", "action", "poster", "data-src", "formaction"};
  return insert_prefix(text, prefix, [&](size_t i) -> size_t {
    if (!is_space(text[i])) return std::string::npos;
    for (std::string_view name : kNames) {
      if (!has_word_at(text, i + 1, name)) continue;
      size_t at = skip_space(text, i + 1 + name.size());
      if (at >= text.size() || text[at] != '=') return std::string::npos;
      at = skip_space(text, at + 1);
      if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::string::npos;
      return single_slash_at(text, at + 1) ? at + 1 : std::string::npos;
    }
    return std::string::npos;
  });
}

std::string rewrite_css_urls(const std::string& text, const std::string& prefix) {
  return insert_prefix(text, prefix, [&](size_t i) -> size_t {
    if (!has_word_at(text, i, "url(")) return std::string::npos;
    size_t at = skip_space(text, i + 4);
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) ++at;
    return single_slash_at(text, at) ? at : std::string::npos;
  });
}

struct CurlResp {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // arrival order, names lower-cased
  std::string body;
  bool too_big = false;
};

size_t curl_body_cb(char* data, size_t size, size_t count, void* user) {
  auto* resp = static_cast<CurlResp*>(user);
  const size_t n = size * count;
  if (resp->body.size() + n > kMaxUpstreamBody) {
    resp->too_big = true;
    return 0;
  }
  resp->body.append(data, n);
  return n;
}

size_t curl_head_cb(char* data, size_t size, size_t count, void* user) {
  auto* resp = static_cast<CurlResp*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new status line (an interim answer included): only the last
    // response's headers count.
    resp->headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    resp->headers.emplace_back(lower_copy(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return n;
}

void app_error_page(int fd, int status, const std::string& title, const std::string& text) {
  const std::string body =
      "<!doctype html><meta charset=utf-8><body style=\"font:15px system-ui;background:#0b0d14;color:#cdd3e0;"
      "display:grid;place-items:center;height:90vh;margin:0\"><div style=\"max-width:460px;text-align:center\">"
      "<h2 style=\"color:#fff;font-weight:600\">" +
      title + "</h2><p>" + text + "</p></div>";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n" + kSandboxLine + "\r\n";
  if (send_all(fd, head)) send_all(fd, body);
}

int64_t monotonic_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The blanks RFC 6265 trims around a cookie's name, value and attributes.
std::string trim_blanks(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
  return std::string(text.substr(a, b - a));
}

// A browser ends a header line at a bare carriage return too, and reads
// what follows as a header of its own (a Set-Cookie for the whole host, a
// Clear-Site-Data); other control bytes are read differently by each client.
// Such a line of the app's is dropped whole; a tab is ordinary white space.
bool clean_header_line(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (const std::string* text : {&name, &value})
    for (char ch : *text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
  return true;
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// libcurl's open-socket callback for a boxed app (`hold` its SandboxHold): a
// socket of the project's network, which nothing on the host's own loopback
// answers, or none.
curl_socket_t box_open_socket(void* hold, curlsocktype purpose, curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN || address->family != AF_INET || address->socktype != SOCK_STREAM)
    return CURL_SOCKET_BAD;
  const int fd = sandbox_box_socket(*static_cast<const SandboxHold*>(hold));
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

std::string rewrite_root_urls(const std::string& text, const std::string& prefix, bool css_only) {
  if (css_only) return rewrite_css_urls(text, prefix);
  return rewrite_css_urls(rewrite_attributes(text, prefix), prefix);
}

std::string rewrite_location(const std::string& value, const std::string& prefix, const std::string& own_host,
                             const std::string& base) {
  // Read as the browser will read it against the proxy's http address, so
  // that every spelling of a loopback host counts ("127.1", "0x7f.1",
  // "2130706433", "localhost.", "[::ffff:127.0.0.1]", userinfo, backslashes,
  // "//host" and "http:\\host"), and so does this server's own host. Behind
  // a front that speaks TLS the page is an https one, where "http:127.1/x"
  // names a host and "https:../x" is a relative path: the address is kept
  // below the prefix on either scheme.
  const std::string_view schemes[] = {"http", "https"};
  vove::web::HostRef refs[2];
  vove::web::RefKind kinds[2];
  for (int i = 0; i < 2; ++i) kinds[i] = vove::web::read_reference(value, schemes[i], refs[i]);

  // An address that names a loopback host or this server's, or a path from
  // the root, on either reading.
  for (int i = 0; i < 2; ++i) {
    const vove::web::HostRef& ref = refs[i];
    if (kinds[i] == vove::web::RefKind::host) {
      if (ref.scheme != "http" && ref.scheme != "https") continue;
      bool local = vove::web::loopback_host(ref.host);
      if (!local && !own_host.empty()) {
        vove::web::HostRef own;
        local = vove::web::read_reference("//" + own_host, "http", own) == vove::web::RefKind::host &&
                own.host.name == ref.host.name;
      }
      if (!local) continue;
    } else if (kinds[i] != vove::web::RefKind::path) {
      continue;
    }
    // The dot segments resolved here, so that "/../x" cannot climb out of
    // the prefix once it is put in front.
    const std::string v = vove::web::path_query_fragment(ref);
    const bool below = v.compare(0, prefix.size(), prefix) == 0 &&
                       (v.size() == prefix.size() || v[prefix.size()] == '/' || v[prefix.size()] == '?' ||
                        v[prefix.size()] == '#');
    return below ? v : prefix + v;
  }

  // A relative address ("next", "../../../api/x", "%2e%2e/", "..\\",
  // "?page=2") is resolved as the browser resolves it against the request's
  // own address, where climbing out of the app's folders would leave the
  // prefix: resolved against the app's own view of that address instead, it
  // stops at the app's root, as a root path does. Nothing at all is the page
  // itself and stays as it is.
  bool blank = true;
  for (char c : value) blank = blank && static_cast<unsigned char>(c) <= 0x20;
  if (blank) return value;
  const size_t q = base.find('?');
  for (int i = 0; i < 2; ++i) {
    if (kinds[i] != vove::web::RefKind::relative) continue;
    vove::web::HostRef at;
    at.scheme = std::string(schemes[i]);
    at.path = base.substr(0, q);
    if (at.path.empty() || at.path[0] != '/') at.path.insert(0, "/");
    if (q != std::string::npos) at.query = base.substr(q + 1);
    vove::web::HostRef resolved;
    if (vove::web::resolve_relative(value, at, resolved)) return prefix + vove::web::path_query_fragment(resolved);
  }
  // Other hosts, other schemes, and what the browser refuses.
  return value;
}

namespace {

// Where the address in a Refresh value ("5", "0; url=/x", "0,URL='/x'",
// "0;/x") begins and ends, as one of the two readings browsers use splits it:
// `standard` that of the HTML standard (a partial "url" and no "=" still skip
// to a quote; the address ends at the first closing quote), the other that of
// the engines that end it at the last one and keep a "url" without "=". None
// when that reading finds no address.
std::optional<std::pair<size_t, size_t>> refresh_url_span(const std::string& value, bool standard) {
  auto ws = [&](size_t at) {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == '\n' ||
                                 value[at] == '\f' || value[at] == '\r'))
      ++at;
    return at;
  };
  size_t at = ws(0);
  if (standard) {
    while (at < value.size() && ((value[at] >= '0' && value[at] <= '9') || value[at] == '.')) ++at;
    if (at < value.size() && value[at] != ';' && value[at] != ',' && !is_space(value[at])) return std::nullopt;
  } else {
    while (at < value.size() && value[at] != ';' && value[at] != ',' && !is_space(value[at])) ++at;
  }
  at = ws(at);
  if (at < value.size() && (value[at] == ';' || value[at] == ',')) at = ws(at + 1);
  if (at >= value.size()) return std::nullopt;
  if (standard) {
    size_t k = at;
    for (char c : std::string_view("url")) {
      if (k >= value.size() || lower(value[k]) != c) break;
      ++k;
    }
    if (k == at + 3) {
      k = ws(k);
      if (k < value.size() && value[k] == '=') k = ws(k + 1);
    }
    at = k;
  } else if (has_word_at(value, at, "url")) {
    const size_t eq = ws(at + 3);
    if (eq < value.size() && value[eq] == '=') at = ws(eq + 1);
  }
  size_t end = value.size();
  if (at < value.size() && (value[at] == '"' || value[at] == '\'')) {
    const size_t close = standard ? value.find(value[at], at + 1) : value.rfind(value[at]);
    ++at;
    if (close != std::string::npos && close >= at) end = close;
  }
  return std::make_pair(at, end);
}

}  // namespace

std::string rewrite_refresh(const std::string& value, const std::string& prefix, const std::string& own_host,
                            const std::string& base) {
  // The address is rewritten as a Location is. Where the two readings differ
  // on an address that needs it (a quote inside a quoted address, "url" with
  // no "="), no one value serves both, and the header goes.
  const auto spans = {refresh_url_span(value, true), refresh_url_span(value, false)};
  std::optional<std::pair<size_t, size_t>> changed;
  std::string fixed;
  for (const auto& span : spans) {
    if (!span) continue;
    const std::string url = value.substr(span->first, span->second - span->first);
    const std::string f = rewrite_location(url, prefix, own_host, base);
    if (f == url) continue;
    if (changed && *changed != *span) return std::string();
    changed = span;
    fixed = f;
  }
  if (changed) {
    for (const auto& span : spans)
      if (span && *span != *changed) return std::string();
    return value.substr(0, changed->first) + fixed + value.substr(changed->second);
  }
  return value;
}

std::string rewrite_set_cookie(const std::string& value, const std::string& prefix, const std::string& name_prefix) {
  // Read as the browser reads it: the line ends at a NUL; the name and value
  // are what comes before the first ';', split at the first '='; a pair
  // without '=' is a value with an empty name; each attribute's name is
  // trimmed and compared without regard to case. Every Domain and Path the
  // app gave goes, whatever its spelling, and the proxy's path comes last.
  const std::string_view line = std::string_view(value).substr(0, value.find('\0'));
  const size_t semi = line.find(';');
  const std::string_view pair = line.substr(0, semi);
  const size_t eq = pair.find('=');
  const std::string name = eq == std::string_view::npos ? std::string() : trim_blanks(pair.substr(0, eq));
  const std::string val = trim_blanks(eq == std::string_view::npos ? pair : pair.substr(eq + 1));
  if (name.empty() && val.empty()) return "";
  std::string out = name_prefix + name + "=" + val;
  size_t at = semi;
  while (at != std::string_view::npos) {
    const size_t next = line.find(';', at + 1);
    const std::string_view attr = line.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    const std::string attr_name = lower_copy(trim_blanks(attr.substr(0, attr.find('='))));
    if (attr_name == "path" || attr_name == "domain") continue;
    const std::string kept = trim_blanks(attr);
    if (!kept.empty()) out += "; " + kept;
  }
  return out + "; Path=" + prefix + "/";
}

std::string app_cookies(const std::string& value, const std::string& name_prefix) {
  std::string kept;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string piece = trim(value.substr(start, end - start));
    start = end + 1;
    if (piece.compare(0, name_prefix.size(), name_prefix) != 0) continue;
    piece.erase(0, name_prefix.size());
    // A cookie the app set without a name goes back as its bare value.
    if (!piece.empty() && piece[0] == '=') piece.erase(0, 1);
    if (piece.empty()) continue;
    if (!kept.empty()) kept += "; ";
    kept += piece;
  }
  return kept;
}

std::string app_project_key(const std::string& project) { return derived_key("app/" + project); }

std::string app_cookie_prefix(const std::string& project) {
  return "zolva_app_" + derived_key("app-cookie/" + project).substr(0, 16) + "_";
}

std::string url_fix_shim(const std::string& prefix) {
  return "<script>(function(){var P=" + json_escape(prefix) + kUrlFixScript;
}

bool serve_app_proxy(int fd, const HttpRequest& req) {
  static const std::string kRoot = "/app/";
  if (req.path.empty() || req.path.compare(0, kRoot.size(), kRoot) != 0) return false;

  const size_t key_end = req.path.find('/', kRoot.size());
  const std::string key = url_unescape(req.path.substr(kRoot.size(), key_end == std::string::npos
                                                                          ? std::string::npos
                                                                          : key_end - kRoot.size()));
  const size_t name_end = key_end == std::string::npos ? std::string::npos : req.path.find('/', key_end + 1);
  const std::string project =
      key_end == std::string::npos
          ? std::string()
          : url_unescape(req.path.substr(key_end + 1,
                                         name_end == std::string::npos ? std::string::npos : name_end - key_end - 1));
  if (key_end != std::string::npos && same_secret(key, preview_key())) {
    // The application holds the process's key; a page of the app sees only
    // its project's key, and with it reaches no other project's app, nor any
    // preview. Method and body go on with the redirect.
    std::string location = kRoot + app_project_key(project) + "/" + url_escape(project) +
                           (name_end == std::string::npos ? std::string() : req.path.substr(name_end));
    if (!req.query.empty()) location += "?" + req.query;
    send_key_redirect(fd, 307, location);
    return true;
  }
  if (key_end == std::string::npos || !same_secret(key, app_project_key(project))) {
    app_error_page(fd, 404, "Preview link expired", "Reopen the preview from the Workspace.");
    return true;
  }
  const std::string inner = name_end == std::string::npos ? std::string("/") : req.path.substr(name_end);
  const std::string prefix = kRoot + key + "/" + project;
  const std::string cookie_prefix = app_cookie_prefix(project);

  if (req.method == "OPTIONS") {
    send_all(fd, kOptionsAnswer);
    return true;
  }

  std::shared_ptr<AppProc> app;
  {
    std::lock_guard<std::mutex> lock(g_procs_mutex);
    auto it = g_procs.find(project);
    if (it != g_procs.end()) app = it->second;
  }
  if (!app || app->exited.load()) {
    app_error_page(fd, 502, "The app server is not running",
                   "Open a server file (for example <b>server.js</b> or <b>app.py</b>) and press <b>Run</b>. "
                   "Z.O.L.V.A AI starts it and shows it here.");
    return true;
  }
  app->last_use_s.store(monotonic_s());
  const int listening = app->listening.load();
  const int port = listening != 0 ? listening : app->port.load();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + inner;
  if (!req.query.empty()) url += "?" + req.query;

  CurlHandle curl;
  if (!curl.h) {
    app_error_page(fd, 500, "Proxy error", "Could not start the request.");
    return true;
  }
  for (const auto& [name, value] : req.headers) {
    if (listed(kDroppedRequestHeaders, name)) continue;
    std::string v = value;
    if (name == "cookie") {
      // Only the app's own cookies: not the server's session, not another
      // app's, not those of other services on the same host name.
      v = app_cookies(value, cookie_prefix);
      if (v.empty()) continue;
    }
    curl.headers = curl_slist_append(curl.headers, (name + ": " + v).c_str());
  }
  curl.headers = curl_slist_append(curl.headers, ("Host: 127.0.0.1:" + std::to_string(port)).c_str());
  curl.headers = curl_slist_append(curl.headers, "Accept-Encoding: identity");
  curl.headers = curl_slist_append(curl.headers, "Expect:");

  CurlResp resp;
  curl_easy_setopt(curl.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.method == "HEAD") curl_easy_setopt(curl.h, CURLOPT_NOBODY, 1L);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(curl.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(curl.h, CURLOPT_POSTFIELDS, req.body.data());
  }
  curl_easy_setopt(curl.h, CURLOPT_HTTPHEADER, curl.headers);
  curl_easy_setopt(curl.h, CURLOPT_WRITEFUNCTION, curl_body_cb);
  curl_easy_setopt(curl.h, CURLOPT_WRITEDATA, &resp);
  curl_easy_setopt(curl.h, CURLOPT_HEADERFUNCTION, curl_head_cb);
  curl_easy_setopt(curl.h, CURLOPT_HEADERDATA, &resp);
  curl_easy_setopt(curl.h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(curl.h, CURLOPT_TIMEOUT, kTotalTimeoutS);
  curl_easy_setopt(curl.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl.h, CURLOPT_FOLLOWLOCATION, 0L);
  // The app is on loopback: a proxy from the environment must not carry the
  // request elsewhere.
  curl_easy_setopt(curl.h, CURLOPT_NOPROXY, "*");
  // libcurl's own sockets are not close-on-exec; runs fork from other threads.
  // A boxed app is reached inside its project's network, where it listens.
  if (app->sandbox_hold) {
    curl_easy_setopt(curl.h, CURLOPT_OPENSOCKETFUNCTION, box_open_socket);
    curl_easy_setopt(curl.h, CURLOPT_OPENSOCKETDATA, app->sandbox_hold.get());
  } else {
    curl_easy_setopt(curl.h, CURLOPT_OPENSOCKETFUNCTION, cloexec_open_socket);
  }

  const CURLcode rc = curl_easy_perform(curl.h);
  curl_easy_getinfo(curl.h, CURLINFO_RESPONSE_CODE, &resp.status);
  if (rc != CURLE_OK || resp.status == 0) {
    if (now_ms() - app->started_ms.load() < kStartingGraceMs)
      app_error_page(fd, 502, "The app is starting\u2026",
                     "Give it a moment and reload. Its output is shown under <b>Server</b>.");
    else
      app_error_page(fd, 502, "The app did not answer",
                     "It is running but not answering on port " + std::to_string(port) +
                         ". Check the <b>Server</b> log for errors.");
    return true;
  }

  std::string type;
  for (const auto& [name, value] : resp.headers)
    if (name == "content-type") type = lower_copy(value);
  const bool head_only = req.method == "HEAD";
  if (!head_only) {
    if (type.find("text/html") != std::string::npos) {
      resp.body = rewrite_root_urls(resp.body, prefix, false);
      resp.body = inject_after_head(resp.body, preview_shims() + url_fix_shim(prefix), kHeadSearchBytes);
    } else if (type.find("text/css") != std::string::npos) {
      resp.body = rewrite_root_urls(resp.body, prefix, true);
    }
  } else {
    resp.body.clear();
  }

  std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason_phrase(static_cast<int>(resp.status)) +
                     "\r\n";
  const auto host = req.headers.find("host");
  const std::string own_host = host == req.headers.end() ? std::string() : host->second;
  // The address the browser resolves a relative Location or Refresh against,
  // as the app sees it.
  const std::string base = req.query.empty() ? inner : inner + "?" + req.query;
  for (const auto& [name, value] : resp.headers) {
    if (listed(kDroppedResponseHeaders, name) || !clean_header_line(name, value)) continue;
    std::string v = value;
    if (name == "location") v = rewrite_location(value, prefix, own_host, base);
    if (name == "refresh") {
      v = rewrite_refresh(value, prefix, own_host, base);
      if (v.empty()) continue;
    }
    if (name == "set-cookie") {
      v = rewrite_set_cookie(value, prefix, cookie_prefix);
      if (v.empty()) continue;
    }
    head += name + ": " + v + "\r\n";
  }
  head += "Content-Length: " + std::to_string(resp.body.size()) +
          "\r\nConnection: close\r\nCache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\n" + kSandboxLine +
          "\r\n";
  if (send_all(fd, head) && !head_only) send_all(fd, resp.body);
  return true;
}
