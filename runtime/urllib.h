// URLs as Python's urllib.parse handles them: splitting, joining and
// reassembly, percent-encoding, and the ASCII form of internationalised host
// names. Text is UTF-8 in byte strings and positions are bytes; every
// delimiter is ASCII, so a multi-byte character is never cut. Failures are
// vove::PyErr "ValueError" with Python's messages. No state is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vove::urlp {

// The five components of a URL; a missing one is the empty text.
struct SplitResult {
  std::string scheme, netloc, path, query, fragment;

  // Host text and port text of the network location (after the last "@"); the
  // port only when its text is not empty.
  std::pair<std::string, std::optional<std::string>> hostinfo() const;
  // The host lower-cased (an IPv6 zone after "%" keeps its case); none when
  // empty.
  std::optional<std::string> hostname() const;
  // The port as a number 0-65535; none when absent. Raises ValueError
  // "Port could not be cast to integer value as '...'" or
  // "Port out of range 0-65535".
  std::optional<std::int64_t> port() const;
};

// The six components of urlparse: the path's last segment parameters apart.
struct ParseResult {
  std::string scheme, netloc, path, params, query, fragment;
};

// Constant lists, so that they are usable from any other static initialiser.
// Schemes whose last path segment may carry ";" parameters.
inline constexpr std::array<std::string_view, 16> uses_params = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtsps", "rtspu", "sip", "sips",
    "mms", "sftp", "tel"};
// Schemes whose relative references urljoin resolves.
inline constexpr std::array<std::string_view, 20> uses_relative = {
    "", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https", "shttp", "mms", "prospero", "rtsp",
    "rtsps", "rtspu", "sftp", "svn", "svn+ssh", "ws", "wss"};
// Schemes that carry a network location.
inline constexpr std::array<std::string_view, 27> uses_netloc = {
    "", "ftp", "http", "gopher", "nntp", "telnet", "imap", "wais", "file", "mms", "https", "shttp", "snews",
    "prospero", "rtsp", "rtsps", "rtspu", "rsync", "svn", "svn+ssh", "sftp", "nfs", "git", "git+ssh", "ws", "wss",
    "itms-services"};

// urllib.parse.urlsplit: `scheme` is the default when the URL names none.
// Fragments are always split off.
SplitResult urlsplit(std::string url, std::string scheme);
// urllib.parse.urlparse.
ParseResult urlparse(std::string url, std::string scheme);

// The checks urlsplit runs on a network location; both raise ValueError.
void check_bracketed_netloc(const std::string& netloc);
void check_netloc(const std::string& netloc);
// Whether a bracketed host looks like an IPv6 address (a form check only).
bool ipv6_like(const std::string& host);
// Text before the first `ch` and text after it; the whole text and "" when
// `ch` does not occur.
std::pair<std::string, std::string> partition(const std::string& text, char ch);

// urllib.parse.urlunsplit / urlunparse.
std::string urlunsplit(const std::string& scheme, const std::string& netloc, std::string url,
                       const std::string& query, const std::string& fragment);
std::string urlunparse(const ParseResult& parts);
// urllib.parse.urljoin; raises what urlparse raises for either argument.
std::string urljoin(const std::string& base, const std::string& url);
// (the URL without its fragment, the fragment).
std::pair<std::string, std::string> urldefrag(const std::string& url);

// urllib.parse.quote(string, safe) on the bytes of the text: letters, digits,
// "_.-~" and the ASCII characters of `safe` stay, every other byte becomes
// "%XX" with upper-case digits.
std::string quote(const std::string& string, const std::string& safe);
// urllib.parse.unquote: escape runs are decoded as UTF-8 (invalid sequences
// become U+FFFD); raw non-ASCII bytes pass through untouched.
std::string unquote(const std::string& string);

// The ASCII form of a non-empty host name in the manner of the "idna" codec
// (IDNA 2003 ToASCII with a simplified nameprep); none when a label comes out
// empty or longer than 63 bytes, or is already an ACE label after mapping.
std::optional<std::string> idna_encode(const std::string& host);
// RFC 3492 Punycode of the code points, without the "xn--" prefix.
std::string punycode(const std::vector<std::uint32_t>& code_points);

}  // namespace vove::urlp
