// Splitting URLs into their components, with the checks Python runs on the
// network location, and the host and port of a split URL.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "runtime/unicodedata.h"
#include "runtime/urllib.h"

namespace vove::urlp {

namespace {

[[noreturn]] void value_error(const std::string& msg) { throw PyErr("ValueError", msg); }

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool contains(const std::string& s, char c) { return s.find(c) != std::string::npos; }

// Cuts at the last "@", so user information may itself contain one: "u@v@host" gives "host".
std::string after_last_at(const std::string& netloc) {
  std::size_t at = netloc.rfind('@');
  return at == std::string::npos ? netloc : netloc.substr(at + 1);
}

bool all_ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Splits at the first ch and drops it. When ch is absent the whole text comes first and the second
// part is empty, just as when ch ends the text.
std::pair<std::string, std::string> partition(const std::string& text, char ch) {
  std::size_t i = text.find(ch);
  if (i == std::string::npos) return {text, ""};
  return {text.substr(0, i), text.substr(i + 1)};
}

bool ipv6_like(const std::string& host) {
  std::string addr = partition(host, '%').first;  // a zone identifier does not count
  if (addr.empty() || !contains(addr, ':') || addr.find(":::") != std::string::npos) return false;
  return std::all_of(addr.begin(), addr.end(),
                     [](char c) { return is_hex(static_cast<unsigned char>(c)) || c == ':' || c == '.'; });
}

void check_bracketed_netloc(const std::string& netloc) {
  std::string hostport = after_last_at(netloc);
  std::string host;
  std::size_t open = hostport.find('[');
  if (open != std::string::npos) {
    // The bracket must open right after the user information, and only a port may follow the
    // closing one.
    if (open != 0) value_error("Invalid IPv6 URL");
    std::size_t close = hostport.find(']', 1);
    if (close == std::string::npos) {
      host = hostport.substr(1);
    } else {
      host = hostport.substr(1, close - 1);
      if (close + 1 < hostport.size() && hostport[close + 1] != ':') value_error("Invalid IPv6 URL");
    }
  } else {
    // Reached when the "[" stands before the last "@". The host must still pass the tests below,
    // so "[x]@host" raises.
    host = partition(hostport, ':').first;
  }
  if (!host.empty() && (host[0] == 'v' || host[0] == 'V')) {
    // "v" hex-digits "." something: the IPvFuture form.
    std::size_t i = 1;
    while (i < host.size() && is_hex(static_cast<unsigned char>(host[i]))) ++i;
    // Needs at least one hex digit, the dot and one more character: "v1.a" passes, "v1." and "v.a"
    // do not.
    if (i == 1 || i >= host.size() || host[i] != '.' || i + 1 >= host.size())
      value_error("IPvFuture address is invalid");
    return;
  }
  // Such a host has no colon and would fail the last test as well; this one gives the clearer
  // message.
  if (!host.empty() && std::count(host.begin(), host.end(), '.') == 3 &&
      std::all_of(host.begin(), host.end(), [](char c) { return is_digit(static_cast<unsigned char>(c)) || c == '.'; }))
    value_error("An IPv4 address cannot be in brackets");
  if (!ipv6_like(host)) value_error(str_repr(host) + " does not appear to be an IPv4 or IPv6 address");
}

void check_netloc(const std::string& netloc) {
  if (netloc.empty() || all_ascii(netloc)) return;
  std::string n;
  // These delimiters may rightly stand in a network location. They are taken out first, so one
  // found after normalizing was produced by it: U+2100, for example, turns into "a/c".
  for (char c : netloc)
    if (c != '@' && c != ':' && c != '#' && c != '?') n.push_back(c);
  std::string norm = uni::normalize("NFKC", n);
  if (norm == n) return;
  if (norm.find_first_of("/?#@:") != std::string::npos)
    value_error("netloc '" + netloc + "' contains invalid characters under NFKC normalization");
}

SplitResult urlsplit(std::string url, std::string scheme) {
  std::size_t lead = 0;
  while (lead < url.size() && static_cast<unsigned char>(url[lead]) <= 0x20) ++lead;
  url.erase(0, lead);
  // Removed everywhere, not just at the edges, and before the scheme is looked for, so a line
  // break inside "https" does not hide it.
  url.erase(std::remove_if(url.begin(), url.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }),
            url.end());

  SplitResult r;
  r.scheme = std::move(scheme);
  std::size_t colon = url.find(':');
  // The text before the colon is a scheme only if it starts with a letter and holds nothing but
  // these characters. Otherwise the default scheme stays and the colon remains in the text:
  // "a/b:c" is all path.
  if (colon != std::string::npos && colon > 0 && is_alpha(static_cast<unsigned char>(url[0])) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return is_alpha(b) || is_digit(b) || c == '+' || c == '-' || c == '.';
      })) {
    r.scheme = url.substr(0, colon);
    for (char& c : r.scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    url.erase(0, colon + 1);
  }
  if (url.compare(0, 2, "//") == 0) {
    // The search starts after the two slashes, which would otherwise end the network location at
    // once.
    std::size_t end = url.find_first_of("/?#", 2);
    if (end == std::string::npos) end = url.size();
    r.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    if (!r.netloc.empty()) {
      bool open = contains(r.netloc, '['), close = contains(r.netloc, ']');
      if (open != close) value_error("Invalid IPv6 URL");
      if (open) check_bracketed_netloc(r.netloc);
    }
  }
  // The fragment has to be cut off before the query, because a "?" after the "#" belongs to the
  // fragment: "p#a?b" has the fragment "a?b" and no query.
  std::size_t hash = url.find('#');
  if (hash != std::string::npos) {
    r.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  std::size_t q = url.find('?');
  if (q != std::string::npos) {
    r.query = url.substr(q + 1);
    url.erase(q);
  }
  check_netloc(r.netloc);
  r.path = std::move(url);
  return r;
}

ParseResult urlparse(std::string url, std::string scheme) {
  SplitResult s = urlsplit(std::move(url), std::move(scheme));
  ParseResult r{std::move(s.scheme), std::move(s.netloc), std::move(s.path), "", std::move(s.query),
                std::move(s.fragment)};
  if (contains(r.path, ';') && std::find(uses_params.begin(), uses_params.end(), r.scheme) != uses_params.end()) {
    std::size_t slash = r.path.rfind('/');
    // Only the last path segment can carry parameters: "/a;x/b;y" gives the path "/a;x/b" and the
    // parameters "y", while "/a;x/b" stays whole.
    std::size_t semi = slash == std::string::npos ? r.path.find(';') : r.path.find(';', slash);
    if (semi != std::string::npos) {
      r.params = r.path.substr(semi + 1);
      r.path.erase(semi);
    }
  }
  return r;
}

// Splits host and port as text, without checking the port. "[::1]:80" gives "::1" and "80"; the
// brackets keep the address's own colons from being taken for the port's.
std::pair<std::string, std::optional<std::string>> SplitResult::hostinfo() const {
  std::string hostport = after_last_at(netloc);
  std::string host, port;
  std::size_t open = hostport.find('[');
  if (open != std::string::npos) {
    std::size_t close = hostport.find(']', open + 1);
    if (close == std::string::npos) {
      host = hostport.substr(open + 1);
    } else {
      host = hostport.substr(open + 1, close - open - 1);
      port = partition(hostport.substr(close + 1), ':').second;
    }
  } else {
    auto hp = partition(hostport, ':');
    host = std::move(hp.first);
    port = std::move(hp.second);
  }
  // "host:" with nothing after the colon counts as having no port.
  if (port.empty()) return {host, std::nullopt};
  return {host, port};
}

std::optional<std::string> SplitResult::hostname() const {
  std::string host = hostinfo().first;
  if (host.empty()) return std::nullopt;
  std::size_t pct = host.find('%');
  if (pct == std::string::npos) return lower(host);
  // Only the address is lower-cased; the zone identifier keeps its case: "FE80::1%Eth0" becomes
  // "fe80::1%Eth0".
  return lower(host.substr(0, pct)) + host.substr(pct);
}

std::optional<std::int64_t> SplitResult::port() const {
  std::optional<std::string> text = hostinfo().second;
  if (!text) return std::nullopt;
  // Digits only, so a sign or a space raises here and the conversion below always gets a plain
  // number.
  for (char c : *text)
    if (!is_digit(static_cast<unsigned char>(c)))
      value_error("Port could not be cast to integer value as " + str_repr(*text));
  // Leading zeros never make a port too large, however many there are.
  std::size_t i = 0;
  while (i + 1 < text->size() && (*text)[i] == '0') ++i;
  // Tested on the length first, so that a long run of digits raises this ValueError instead of
  // overflowing the conversion. Five digits can still reach 99999, hence the second test.
  if (text->size() - i > 5) value_error("Port out of range 0-65535");
  std::int64_t v = std::stoll(text->substr(i));
  if (v > 65535) value_error("Port out of range 0-65535");
  return v;
}

}  // namespace vove::urlp
