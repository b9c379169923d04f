// Addresses read as a browser reads them: the host parser and the part of the
// URL parser that finds the host of a reference, for the special schemes.
#include "runtime/web_url.h"

#include <arpa/inet.h>

#include <vector>

#include "runtime/urllib.h"

namespace vove::web {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (ascii_digit(c)) return c - '0';
  c = ascii_lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
// The separators of a special scheme's path: "\" counts as "/".
bool slash(char c) { return c == '/' || c == '\\'; }

struct Special {
  std::string_view scheme;
  int port;
};
constexpr Special kSpecial[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};

const Special* special(std::string_view scheme) {
  for (const Special& s : kSpecial)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Strict UTF-8: the browser decodes a host's bytes with replacement, and a
// replacement character fails the host, so any invalid sequence fails it.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || (n == 1 && c < 0xC2) || i + n >= s.size() + (n ? 0 : 1)) return false;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// The label separators of the host parser: "." and the ideographic and
// full-width full stops.
size_t separator_at(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  if (s.compare(i, 3, "\xE3\x80\x82") == 0 || s.compare(i, 3, "\xEF\xBC\x8E") == 0 ||
      s.compare(i, 3, "\xEF\xBD\xA1") == 0)
    return 3;
  return 0;
}

// Domain to ASCII: ASCII labels lower-cased, the others through the
// runtime's IDNA mapping (case folding, compatibility forms such as
// full-width digits, characters mapped to nothing) and Punycode.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::string out, label;
  auto flush = [&]() -> bool {
    bool ascii = true;
    for (char c : label)
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) {
      for (char c : label) out.push_back(ascii_lower(c));
    } else {
      const std::optional<std::string> encoded = urlp::idna_encode(label);
      if (!encoded) return false;
      for (char c : *encoded) out.push_back(ascii_lower(c));
    }
    label.clear();
    return true;
  };
  for (size_t i = 0; i < domain.size();) {
    if (const size_t n = separator_at(domain, i)) {
      if (!flush()) return std::nullopt;
      out.push_back('.');
      i += n;
    } else {
      label.push_back(domain[i++]);
    }
  }
  if (!flush() || out.empty()) return std::nullopt;
  return out;
}

bool forbidden_domain_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c <= 0x20 || c == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|"))
    if (ch == f) return true;
  return false;
}

// One part of an IPv4 address: "0x" hexadecimal, a leading "0" octal, else
// decimal. None when it holds a digit its base lacks.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : s) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    // Past 2^32 the number fails either way; stop growing it.
    if (value <= 0xFFFFFFFFull) value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether the browser takes the name for an IPv4 address: its last label
// (a trailing dot aside) is all digits or a "0x" number.
bool ends_in_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && ascii_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    const std::optional<uint64_t> n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

std::string dotted(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

bool loopback_v4(uint32_t v) { return (v >> 24) == 127 || (v >> 24) == 0; }

// Percent-encodes the bytes of `s` that the browser encodes in that part.
void encode_into(std::string& out, std::string_view s, std::string_view also) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || also.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool single_dot(std::string_view seg) {
  return seg == "." || (seg.size() == 3 && seg[0] == '%' && seg[1] == '2' && ascii_lower(seg[2]) == 'e');
}
bool double_dot(std::string_view seg) {
  auto dot = [](std::string_view s) { return s == "." || single_dot(s); };
  if (seg == "..") return true;
  for (size_t cut : {1u, 3u})
    if (seg.size() > cut && dot(seg.substr(0, cut)) && dot(seg.substr(cut))) return true;
  return false;
}

// The path, query and fragment of a special-scheme URL from `at` (the path's
// first separator, "?", "#" or the end).
void read_rest(std::string_view s, size_t at, HostRef& ref) {
  size_t end = at;
  while (end < s.size() && s[end] != '?' && s[end] != '#') ++end;
  std::string_view path = s.substr(at, end - at);
  if (!path.empty() && slash(path[0])) path.remove_prefix(1);
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    size_t stop = start;
    while (stop < path.size() && !slash(path[stop])) ++stop;
    const bool last = stop >= path.size();
    std::string seg;
    encode_into(seg, path.substr(start, stop - start), "\"#<>?`{}");
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(seg));
    }
    if (last) break;
    start = stop + 1;
  }
  ref.path.clear();
  for (const std::string& seg : segments) ref.path += "/" + seg;
  if (ref.path.empty()) ref.path = "/";
  ref.query.reset();
  ref.fragment.reset();
  if (end < s.size() && s[end] == '?') {
    const size_t hash = s.find('#', end);
    std::string q;
    encode_into(q, s.substr(end + 1, hash == std::string_view::npos ? std::string_view::npos : hash - end - 1),
                "\"#<>'");
    ref.query = std::move(q);
    end = hash == std::string_view::npos ? s.size() : hash;
  }
  if (end < s.size() && s[end] == '#') {
    std::string f;
    encode_into(f, s.substr(end + 1), "\"<>`");
    ref.fragment = std::move(f);
  }
}

}  // namespace

std::optional<Host> parse_host(std::string_view input) {
  Host host;
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const std::string inner(input.substr(1, input.size() - 2));
    in6_addr a6{};
    if (inner.find('%') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
    host.kind = Host::ipv6;
    for (size_t i = 0; i < 16; ++i) host.v6[i] = a6.s6_addr[i];
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a6, text, sizeof text);
    host.name = std::string("[") + text + "]";
    return host;
  }
  const std::string domain = percent_decode(input);
  if (!valid_utf8(domain)) return std::nullopt;
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_byte(c)) return std::nullopt;
  if (ends_in_number(*ascii)) {
    const std::optional<uint32_t> v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    host.kind = Host::ipv4;
    host.v4 = *v4;
    host.name = dotted(*v4);
    return host;
  }
  host.name = std::move(*ascii);
  return host;
}

bool loopback_host(const Host& host) {
  switch (host.kind) {
    case Host::ipv4:
      return loopback_v4(host.v4);
    case Host::ipv6: {
      const auto& b = host.v6;
      for (size_t i = 0; i < 10; ++i)
        if (b[i] != 0) return false;
      const uint32_t tail = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
      // ::ffff:a.b.c.d reaches the IPv4 address; ::a.b.c.d, :: and ::1 are
      // the unspecified and loopback addresses or written like IPv4 ones.
      if (b[10] == 0xFF && b[11] == 0xFF) return loopback_v4(tail);
      if (b[10] != 0 || b[11] != 0) return false;
      return tail <= 1 || (tail >> 24) == 127;
    }
    case Host::domain: {
      std::string_view name = host.name;
      while (!name.empty() && name.back() == '.') name.remove_suffix(1);
      if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
      // "127.0.0.1.." is a name to the browser, but a resolver may still
      // read the address in it.
      if (name.empty() || !ends_in_number(name)) return false;
      const std::optional<uint32_t> v4 = parse_ipv4(name);
      return v4 && loopback_v4(*v4);
    }
  }
  return false;
}

namespace {

// The input as the URL parser takes it: leading and trailing C0 controls
// and spaces go; tabs and line breaks go wherever they are.
std::string cleaned(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string s;
  s.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  return s;
}

// The scheme at the start of s, lower-cased, with where what follows its
// ":" begins; "" and 0 when s has none.
std::string scheme_of(const std::string& s, size_t& at) {
  at = 0;
  std::string scheme;
  if (!s.empty() && ascii_alpha(s[0])) {
    size_t j = 1;
    while (j < s.size() && (ascii_alpha(s[j]) || ascii_digit(s[j]) || s[j] == '+' || s[j] == '-' || s[j] == '.'))
      ++j;
    if (j < s.size() && s[j] == ':') {
      for (size_t k = 0; k < j; ++k) scheme.push_back(ascii_lower(s[k]));
      at = j + 1;
    }
  }
  return scheme;
}

}  // namespace

RefKind read_reference(std::string_view input, std::string_view base_scheme, HostRef& ref) {
  const std::string s = cleaned(input);
  size_t at = 0;
  std::string scheme = scheme_of(s, at);
  bool authority = false;
  if (!scheme.empty()) {
    if (!special(scheme)) return RefKind::relative;
    // Another special scheme: whatever slashes follow (none included), the
    // host comes next.
    authority = scheme != base_scheme;
  } else {
    scheme = std::string(base_scheme);
  }
  if (!authority) {
    if (at + 1 < s.size() && slash(s[at]) && slash(s[at + 1])) {
      authority = true;
    } else if (at < s.size() && slash(s[at])) {
      ref.scheme = scheme;
      read_rest(s, at, ref);
      return RefKind::path;
    } else {
      return RefKind::relative;  // "http:x" against an http base: a relative path
    }
  }
  while (at < s.size() && slash(s[at])) ++at;
  size_t end = at;
  while (end < s.size() && !slash(s[end]) && s[end] != '?' && s[end] != '#') ++end;
  std::string_view auth = std::string_view(s).substr(at, end - at);
  const size_t user_end = auth.rfind('@');
  if (user_end != std::string_view::npos) auth.remove_prefix(user_end + 1);
  // The host ends at the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < auth.size(); ++i) {
    if (auth[i] == '[') in_brackets = true;
    if (auth[i] == ']') in_brackets = false;
    if (auth[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = auth.substr(0, colon);
  if (host_text.empty()) return RefKind::invalid;
  ref.port.reset();
  if (colon != std::string_view::npos && colon + 1 < auth.size()) {
    uint32_t port = 0;
    for (char c : auth.substr(colon + 1)) {
      if (!ascii_digit(c)) return RefKind::invalid;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return RefKind::invalid;
    }
    if (static_cast<int>(port) != special(scheme)->port) ref.port = static_cast<uint16_t>(port);
  }
  std::optional<Host> host = parse_host(host_text);
  if (!host) return RefKind::invalid;
  ref.scheme = scheme;
  ref.host = std::move(*host);
  read_rest(s, end, ref);
  return RefKind::host;
}

bool resolve_relative(std::string_view input, const HostRef& base, HostRef& ref) {
  const std::string s = cleaned(input);
  size_t at = 0;
  const std::string scheme = scheme_of(s, at);
  // "http:x" against an http base is a relative path; any other scheme names
  // a URL of its own.
  if (!scheme.empty() && scheme != base.scheme) return false;
  const std::string_view rest = std::string_view(s).substr(at);
  if (!rest.empty() && slash(rest[0])) return false;
  const std::string base_query = base.query ? "?" + *base.query : std::string();
  std::string joined;
  if (rest.empty()) {
    joined = base.path + base_query;
  } else if (rest[0] == '?') {
    joined = base.path + std::string(rest);
  } else if (rest[0] == '#') {
    joined = base.path + base_query + std::string(rest);
  } else {
    // The base's last segment gives way to the reference.
    size_t cut = 0;
    for (size_t i = 0; i < base.path.size(); ++i)
      if (slash(base.path[i])) cut = i + 1;
    joined = (cut == 0 ? std::string("/") : base.path.substr(0, cut)) + std::string(rest);
  }
  if (joined.empty() || !slash(joined[0])) joined.insert(0, "/");
  ref.scheme = base.scheme;
  ref.host = base.host;
  ref.port = base.port;
  read_rest(joined, 0, ref);
  return true;
}

std::string path_query_fragment(const HostRef& ref) {
  std::string out = ref.path;
  if (ref.query) out += "?" + *ref.query;
  if (ref.fragment) out += "#" + *ref.fragment;
  return out;
}

}  // namespace vove::web
