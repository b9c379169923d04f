// URLs read the way a browser reads them (the WHATWG URL rules), for the
// schemes a browser treats as special (http, https, ws, wss, ftp): where a
// host begins and ends, what its text means (IPv4 in decimal, hex, octal or
// fewer than four parts, a trailing dot, percent escapes, full-width and other
// compatibility forms, IPv6 in brackets), and whether it names this computer.
// Python's reading (urllib.h) differs on each of these, and a rule that must
// hold for what a browser will open has to read an address as the browser
// does. No state is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vove::web {

// A host after the browser's host parser.
struct Host {
  enum Kind { domain, ipv4, ipv6 } kind = domain;
  std::string name;                     // the serialised host: "example.com", "127.0.0.1", "[::1]"
  std::uint32_t v4 = 0;                 // for ipv4
  std::array<std::uint8_t, 16> v6{};    // for ipv6, network order
};

// The host parser of a special scheme: the text between the userinfo and the
// port, not yet decoded. None where the browser fails the URL (a bad IPv4
// number, a forbidden code point, a name that has no ASCII form, brackets that
// hold no IPv6 address).
std::optional<Host> parse_host(std::string_view input);

// Whether a browser reaching this host reaches this computer: 127.0.0.0/8,
// 0.0.0.0/8, ::1, ::, those IPv4 forms mapped into (or written into) IPv6,
// "localhost" and every name below it, with or without trailing dots.
bool loopback_host(const Host& host);

// One address as the browser reads it against a base of a special scheme
// (its scheme given as `base_scheme`), when it names a host: an absolute URL
// of a special scheme ("http://h/", "HTTPS:\\h", "https:h" against an http
// base), or a scheme-relative one ("//h/", "\\h", "/\h"). The path comes with
// its dot segments resolved and backslashes read as slashes, the path, query
// and fragment percent-encoded as the browser sends them.
struct HostRef {
  std::string scheme;  // lower case; the base's for a scheme-relative reference
  Host host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // begins with "/"
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"
};

enum class RefKind {
  host,      // names a host: `ref` is filled in
  path,      // begins with one "/" (or "\"): stays on the base's host
  relative,  // any other reference the base resolves, or another scheme
  invalid,   // the browser fails it
};

// Reads `input` as above; fills `ref` for RefKind::host and, for
// RefKind::path, its path, query and fragment.
RefKind read_reference(std::string_view input, std::string_view base_scheme, HostRef& ref);

// A reference that read_reference finds relative, resolved against `base`
// (a URL of a special scheme, of which its scheme, host, port, path and query
// count) as the browser resolves it against the page's address: a path
// relative to the base's folder ("x", "../x", "..\x", "%2e%2e/x", ".%2E/x",
// "http:x" against an http base), a query ("?q"), a fragment ("#f") or
// nothing (the base itself). The path comes with its dot segments resolved,
// never above the base's "/". False, `ref` untouched, for anything else:
// another scheme's URL ("javascript:", "mailto:"), one that names a host or
// begins with a slash.
bool resolve_relative(std::string_view input, const HostRef& base, HostRef& ref);

// The URL's path, query and fragment as one text.
std::string path_query_fragment(const HostRef& ref);

}  // namespace vove::web
