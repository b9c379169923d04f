// The small encoders and readers the network groups of qv share: a secret
// read without echo, pauses, form encoding, Base64, MIME types by extension,
// sizes written as N or WxH; and the one HTTP entry point, qv_http.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/net.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder {

std::string getpass_line(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios saved{};
  const bool tty = ::tcgetattr(0, &saved) == 0;
  // Ctrl-C while echo is off would leave the terminal silent: hold the
  // signals until the settings are back.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGTSTP);
  if (tty) {
    ::sigprocmask(SIG_BLOCK, &block, &old);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  std::string line;
  char c;
  // A secret is a line, not a file: stop at a generous length.
  while (line.size() < 65536) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  if (tty) {
    ::tcsetattr(0, TCSANOW, &saved);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  std::fputs("\n", stderr);
  std::fflush(stderr);
  return line;
}

void sleep_s(double seconds) {
  double ms = seconds * 1000.0;
  if (!(ms >= 1.0)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(ms)));
}

// urllib.parse.quote_plus: spaces kept by quote, then written as "+".
std::string urlencode(const std::string& s) {
  std::string out = vove::urlp::quote(s, " ");
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string alnum_runs(const std::string& lowered, const std::string& sep) {
  std::string out;
  bool gap = false;
  for (char c : lowered) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      if (gap && !out.empty()) out += sep;
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

std::string ext_lower(const std::string& path) {
  std::string last = name_of_path(path);
  if (last == "." || last == "..") return "";
  auto k = last.rfind('.');
  if (k == std::string::npos || k == 0) return "";
  return vove::lower(last.substr(k));
}

std::string guess_mime(const std::string& path) {
  static const std::map<std::string, std::string> table = {
      {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},      {".gif", "image/gif"},        {".bmp", "image/bmp"},
      {".tif", "image/tiff"},       {".tiff", "image/tiff"},      {".svg", "image/svg+xml"},
      {".mp3", "audio/mpeg"},       {".wav", "audio/x-wav"},      {".ogg", "audio/ogg"},
      {".flac", "audio/flac"},      {".m4a", "audio/mp4"},        {".mp4", "video/mp4"},
      {".webm", "video/webm"},      {".mov", "video/quicktime"},  {".mkv", "video/x-matroska"},
      {".json", "application/json"}, {".txt", "text/plain"},      {".zip", "application/zip"},
      {".obj", "model/obj"},        {".gltf", "model/gltf+json"}, {".fbx", "application/octet-stream"},
  };
  auto it = table.find(ext_lower(path));
  return it == table.end() ? "" : it->second;
}

std::pair<long long, long long> parse_size(const std::string& text) {
  auto num = [](const std::string& part) {
    auto v = vove::py_int(part);
    if (!v) throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(part));
    return *v;
  };
  std::string low = vove::lower(text);
  auto x = low.find('x');
  if (x != std::string::npos) return {num(low.substr(0, x)), num(low.substr(x + 1))};
  long long v = num(text);
  return {v, v};
}

namespace {

// Scheme, host and port of an address (the port filled in from the scheme),
// to tell whether a redirect leaves the server a key was meant for.
std::string origin_of(const std::string& url) {
  try {
    vove::urlp::SplitResult u = vove::urlp::urlsplit(url, "");
    std::optional<std::int64_t> port = u.port();
    const std::int64_t p = port ? *port : u.scheme == "https" ? 443 : u.scheme == "http" ? 80 : -1;
    return vove::lower(u.scheme) + "://" + u.hostname().value_or("") + ":" + std::to_string(p);
  } catch (const vove::PyErr&) {
    return "?" + url;
  }
}

bool is_key_line(const std::string& line) {
  const std::string l = vove::lower(line);
  return l.rfind("authorization:", 0) == 0 || l.rfind("x-api-key:", 0) == 0;
}

}  // namespace

QvResp qv_http(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::string* body, double timeout, Reach reach) {
  QvResp r;
  auto hook = vevazizov::http_ex_hook();
  if (!hook) {
    r.error = "this build of Z.O.L.V.A AI has no network client for pack tools";
    return r;
  }
  vevazizov::HttpExReq q;
  q.url = url;
  q.method = method;
  q.headers = headers;
  q.timeout = timeout;
  // Whole files come back through here (generated media, archives); the cap
  // only keeps a runaway answer from exhausting memory.
  q.max_bytes = std::uint64_t{4} << 30;
  q.insecure = false;
  if (body) {
    q.body = *body;
    q.has_body = true;
  }
  // Every hop is a request of its own, so that the hook judges each new
  // host's address as it connects to it (a public URL's redirect must not
  // lead into this machine or its network), and a request that carries a key
  // sends it only to the server it was meant for: a hop to another scheme,
  // host or port loses the key lines.
  q.follow_redirects = false;
  const std::string home = origin_of(url);
  q.public_only = reach == Reach::answered;
  vevazizov::HttpExResp resp = hook(q);
  for (int hop = 0; hop < 10; ++hop) {
    if (resp.status < 300 || resp.status > 399 || resp.status == 304) break;
    std::string location;
    for (const auto& [name, value] : resp.headers)
      if (vove::lower(name) == "location") location = value;
    if (location.empty()) break;
    try {
      q.url = vove::urlp::urljoin(q.url, location);
    } catch (const vove::PyErr&) {
      break;
    }
    // As browsers and curl do: a 303, or a POST answered by 301 or 302, is
    // fetched again with GET and no body.
    if (resp.status == 303 || ((resp.status == 301 || resp.status == 302) && q.method == "POST")) {
      q.method = "GET";
      q.body.clear();
      q.has_body = false;
    }
    if (origin_of(q.url) != home) {
      std::vector<std::string> kept;
      for (const std::string& h : q.headers)
        if (!is_key_line(h)) kept.push_back(h);
      q.headers = std::move(kept);
      q.public_only = true;
    }
    resp = hook(q);
  }
  r.status = resp.status;
  r.body = std::move(resp.body);
  r.error = std::move(resp.error);
  r.headers = std::move(resp.headers);
  return r;
}

}  // namespace vevazizov::modder
