// The critic endpoint, model and key, checked before any packet is read or
// any byte is sent. Plain http is for the loopback host spellings only, and a
// base URL carries neither credentials, a query nor a fragment.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

namespace {

constexpr const char* kDefaultBase = "https://api.openai.com/v1";
constexpr const char* kOpenAiHost = "api.openai.com";
constexpr const char* kDefaultModel = "gpt-5";

// Keeps an unset variable (nullopt) apart from one set to an empty string. configured_model()
// depends on the difference; env_stripped() drops it.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string env_stripped(const char* name) { return vove::strip(env(name).value_or("")); }

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower_ascii(std::string s) {
  for (char& c : s) c = lower_ascii(c);
  return s;
}
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void invalid() { throw DuelError("DUEL_BASE_URL is not a valid URL."); }
[[noreturn]] void not_https() {
  throw DuelError("DUEL_BASE_URL must use https (plain http is allowed for localhost only).");
}

}  // namespace

// Resolves "." and ".." segments with a stack. The path must begin with '/', because scanning
// starts at index 1; endpoint() ensures this. "/v1/../api/." pushes v1, pops it, pushes api, then
// adds an empty last segment, giving "/api/".
std::string remove_dots(const std::string& path) {
  std::vector<std::string> stack;
  size_t i = 1;
  while (true) {
    size_t j = path.find('/', i);
    bool last = j == std::string::npos;
    std::string seg = path.substr(i, last ? std::string::npos : j - i);
    std::string low = lower_ascii(seg);
    // Percent-encoded dots count as dots, in either case through the lowered copy. Other segments
    // are pushed with their original spelling.
    bool one = low == "." || low == "%2e";
    bool two = low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
    if (one || two) {
      // At the root there is nothing to pop, so "/../v1" becomes "/v1".
      if (two && !stack.empty()) stack.pop_back();
      // The empty segment keeps the trailing slash that a final dot segment implies.
      if (last) stack.emplace_back();
    } else {
      stack.push_back(seg);
    }
    if (last) break;
    i = j + 1;
  }
  std::string out;
  for (const std::string& s : stack) out += "/" + s;
  return out.empty() ? "/" : out;
}

// Splits the URL by hand and rebuilds it from the checked parts, so base_url, url and path all
// agree with the host that was tested. Any problem throws DuelError.
Endpoint endpoint() {
  std::string text = env_stripped("DUEL_BASE_URL");
  if (text.empty()) text = kDefaultBase;
  Endpoint e;
  // Text before the first colon is taken as the scheme, so "localhost:8080" has the scheme
  // "localhost" and gets the https message.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) invalid();
  std::string scheme = text.substr(0, colon);
  if (!is_alpha(scheme[0])) invalid();
  for (char c : scheme)
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') invalid();
  scheme = lower_ascii(scheme);
  if (scheme == "https")
    e.tls = true;
  else if (scheme == "http")
    e.tls = false;
  else
    not_https();

  std::string after = text.substr(colon + 1);
  for (char& c : after)
    if (c == '\\') c = '/';
  size_t p = 0;
  while (p < after.size() && after[p] == '/') ++p;
  size_t end = after.find_first_of("/?#", p);
  if (end == std::string::npos) end = after.size();
  std::string authority = after.substr(p, end - p);
  std::string rest = after.substr(end);

  bool credentials = false;
  std::string hostport = authority;
  // The last '@' ends the user information, so "a@b@c" has the host "c".
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    credentials = at > 0;
    hostport = authority.substr(at + 1);
  }
  std::string host, port_text;
  // An IPv6 literal contains colons, so its port is looked for only after the bracket.
  // "[::1]:8080" gives host "[::1]", brackets kept, and port text "8080".
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close == std::string::npos) invalid();
    host = hostport.substr(0, close + 1);
    std::string tail = hostport.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') invalid();
      port_text = tail.substr(1);
    }
  } else {
    size_t c = hostport.rfind(':');
    if (c == std::string::npos) {
      host = hostport;
    } else {
      host = hostport.substr(0, c);
      port_text = hostport.substr(c + 1);
    }
  }
  host = lower_ascii(host);
  if (host.empty() || host.find_first_of("\t\n\r %<>^|") != std::string::npos) invalid();
  int default_port = e.tls ? 443 : 80;
  int port = default_port;
  // An empty port, as in "host:", keeps the scheme's default.
  if (!port_text.empty()) {
    // Five digits hold the sum to 99999, which cannot overflow an int. Then 65535 passes, 70000 is
    // refused, and "00443" is read as 443.
    if (port_text.size() > 5) invalid();
    port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) invalid();
      port = port * 10 + (c - '0');
    }
    if (port >= 65536) invalid();
  }

  // The fragment is cut first, because a '?' after '#' belongs to it. A bare trailing '?' or '#'
  // also counts as present and is refused below.
  size_t hash = rest.find('#');
  bool fragment = hash != std::string::npos;
  std::string before_hash = rest.substr(0, hash);
  size_t q = before_hash.find('?');
  bool query = q != std::string::npos;
  std::string path = before_hash.substr(0, q);
  if (path.empty()) path = "/";
  path = remove_dots(path);

  e.host = host;
  e.port = port;
  e.authority = port != default_port ? host + ":" + std::to_string(port) : host;
  e.is_local = host == "localhost" || host == "127.0.0.1" || host == "[::1]";
  if (!e.tls && !e.is_local) not_https();
  if (credentials || query || fragment)
    throw DuelError("DUEL_BASE_URL must not contain credentials, a query or a fragment.");
  std::string base = scheme + "://" + e.authority + path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  e.base_url = base;
  // An exact match with the lowered host. It selects the default style, the default model, the
  // label and the fallback key variable.
  e.is_openai = host == kOpenAiHost;
  e.label = e.is_openai ? "OpenAI" : e.authority;

  std::string style = lower_ascii(env_stripped("DUEL_API_STYLE"));
  if (style.empty()) style = e.is_openai ? "responses" : "chat";
  if (style != "responses" && style != "chat")
    throw DuelError("DUEL_API_STYLE must be \"responses\" or \"chat\".");
  e.api_style = style;
  e.url = e.base_url + (style == "responses" ? "/responses" : "/chat/completions");
  e.path = e.url.substr(scheme.size() + 3 + e.authority.size());
  return e;
}

std::string configured_model(const vove::Val& override_model, const Endpoint& endpoint) {
  std::string model;
  if (override_model.is_none()) {
    // A variable that is set but empty is still chosen here and then fails the check below; it
    // does not fall through to the next source.
    if (auto m = env("DUEL_MODEL")) {
      model = *m;
    } else if (auto o = env("DUEL_OPENAI_MODEL")) {
      model = *o;
    } else if (endpoint.is_openai) {
      model = kDefaultModel;
    } else {
      throw DuelError("Set DUEL_MODEL (or pass --model) to the critic model " + endpoint.label + " should use.");
    }
  } else {
    model = vove::pystr(override_model);
  }
  // The first character must be a letter or digit, so "-x" and "/x" fail while "org/model:tag"
  // passes. The loop stops at the first bad character.
  bool ok = !model.empty() && model.size() <= 128 && (is_alpha(model[0]) || is_digit(model[0]));
  for (size_t i = 1; ok && i < model.size(); ++i) {
    char c = model[i];
    ok = is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '@' || c == '_';
  }
  if (!ok) throw DuelError("Model must be a nonempty model ID of at most 128 characters.");
  return model;
}

std::string key_name(const Endpoint& endpoint) {
  if (!env_stripped("DUEL_API_KEY").empty() || !endpoint.is_openai) return "DUEL_API_KEY";
  return "OPENAI_API_KEY";
}

std::string configured_key(const Endpoint& endpoint) {
  std::string name = key_name(endpoint);
  std::string value = env_stripped(name.c_str());
  if (!value.empty()) {
    // The outer whitespace is already stripped, so this refuses only what lies inside. The key
    // goes into a header line, which a line break would split.
    for (unsigned char c : value)
      if (c >= 0x80 || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (c >= 0x1C && c <= 0x1F) ||
          c == ' ')
        throw DuelError(name + " has invalid whitespace or characters.");
    return value;
  }
  // An empty result makes fetch_critique() leave out the Authorization header.
  if (endpoint.is_local) return "";
  throw DuelError(std::string(endpoint.is_openai ? "OPENAI_API_KEY (or DUEL_API_KEY)" : "DUEL_API_KEY") +
                  " is not configured. Set it before requesting a critique.");
}

}  // namespace vevazizov::duel
