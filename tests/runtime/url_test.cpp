// URL splitting, joining and reassembly: the telling cases, every error text,
// and many generated URLs against Python's urllib.parse.
#include <gtest/gtest.h>

#include <random>

#include "py_oracle.h"
#include "runtime/errors.h"
#include "runtime/urllib.h"
#include "support/hex_text.h"

namespace {

using namespace vove::urlp;

// The separators are written even around empty components, so a value that lands in the wrong
// place changes the text: "http|h||q|" has an empty path and an empty fragment.
std::string fields(const SplitResult& s) {
  return s.scheme + "|" + s.netloc + "|" + s.path + "|" + s.query + "|" + s.fragment;
}
// Six components here against five above: the params stand between path and query.
std::string fields(const ParseResult& s) {
  return s.scheme + "|" + s.netloc + "|" + s.path + "|" + s.params + "|" + s.query + "|" + s.fragment;
}

// "ValueError: message" for a raised error, else the result.
template <class F>
std::string outcome(F f) {
  // Only vove::PyErr becomes text. Other exceptions pass through and fail the test, so a crash of
  // another kind cannot be mistaken for an expected error.
  try {
    return f();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
}

TEST(UrlSplit, Components) {
  struct Case {
    std::string url, scheme, want;
  };
  const Case cases[] = {
      {"HTTP://MyHost:80/a;b?q#f", "", "http|MyHost:80|/a;b|q|f"},
      {"  \thttp://a\n/b ", "", "http|a|/b ||"},
      {"\x01\x1f http://h/\r\np?q\t#f", "", "http|h|/p|q|f"},
      {"1a:b", "", "||1a:b||"},
      {"a:b", "", "a||b||"},
      {"a+B.c-D:x", "", "a+b.c-d||x||"},
      {"a_b:x", "", "||a_b:x||"},
      {":x", "", "||:x||"},
      {"localhost:8080", "", "localhost||8080||"},
      {"//host", "", "|host|||"},
      {"//", "", "||||"},
      {"", "", "||||"},
      {"path?q?r#f#g", "", "||path|q?r|f#g"},
      {"http://h#f?q", "", "http|h|||f?q"},
      {"http://h?q#", "", "http|h||q|"},
      {"x/y", " HTTP ", " HTTP ||x/y||"},  // the default scheme is used as passed
      {"ftp://u@v@h:1", "http", "ftp|u@v@h:1|||"},
      {"http://[::1]:8080/p", "", "http|[::1]:8080|/p||"},
      {"http://[v1.x]/", "", "http|[v1.x]|/||"},
      {"http://u@[::1]@[fe80::1%eth0]:5/", "", "http|u@[::1]@[fe80::1%eth0]:5|/||"},
      {"http://\xEF\xBD\x85xample.com/", "", "http|\xEF\xBD\x85xample.com|/||"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] { return fields(urlsplit(c.url, c.scheme)); }), c.want) << c.url;
}

TEST(UrlSplit, Errors) {
  struct Case {
    std::string url, want;
  };
  const Case cases[] = {
      {"http://[1.2.3.4]/", "An IPv4 address cannot be in brackets"},
      {"http://[999.1.1.1]/", "An IPv4 address cannot be in brackets"},
      {"http://[v.x]/", "IPvFuture address is invalid"},
      {"http://[v1.]/", "IPvFuture address is invalid"},
      {"http://[v1x]/", "IPvFuture address is invalid"},
      {"http://[::1]x/", "Invalid IPv6 URL"},
      {"http://a[::1]/", "Invalid IPv6 URL"},
      {"http://a]b/", "Invalid IPv6 URL"},
      {"http://a[b/", "Invalid IPv6 URL"},
      {"http://[::1/", "Invalid IPv6 URL"},
      {"http://[a:::b]/", "'a:::b' does not appear to be an IPv4 or IPv6 address"},
      {"http://[]/", "'' does not appear to be an IPv4 or IPv6 address"},
      {"http://[1.2.3]/", "'1.2.3' does not appear to be an IPv4 or IPv6 address"},
      {"http://[g::1]/", "'g::1' does not appear to be an IPv4 or IPv6 address"},
      {"http://[::1]@h/", "'h' does not appear to be an IPv4 or IPv6 address"},
      {"http://[it's]/", "\"it's\" does not appear to be an IPv4 or IPv6 address"},
      {"http://a\xE2\x84\x80" "b/", "netloc 'a\xE2\x84\x80" "b' contains invalid characters under NFKC normalization"},
      {"http://h\xEF\xBC\x83x/", "netloc 'h\xEF\xBC\x83x' contains invalid characters under NFKC normalization"},
      {"http://u:p@h\xEF\xBC\x8F:80/", "netloc 'u:p@h\xEF\xBC\x8F:80' contains invalid characters under NFKC normalization"},
      // The bracket checks come first.
      {"http://[1.2.3.4]\xE2\x84\x80/", "Invalid IPv6 URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return fields(urlsplit(c.url, "")); }), "ValueError: " + c.want) << c.url;
    // The same text is expected from urlparse, so an error raised while splitting must come
    // through it unchanged.
    EXPECT_EQ(outcome([&] { return fields(urlparse(c.url, "")); }), "ValueError: " + c.want) << c.url;
  }
  // Forms that pass the form-only checks.
  for (const char* ok : {"http://[1:2]/", "http://[::ffff:1.2.3.4]/", "http://[V1F.a]/", "http://[fe80::1%25x]/"})
    EXPECT_NO_THROW(urlsplit(ok, "")) << ok;
}

TEST(UrlParse, Params) {
  struct Case {
    std::string url, want;
  };
  // Params are cut from the last path segment, at its first semicolon: "/p;a/b;c" keeps ";a" in
  // the path and yields "c", while "a;b;c" yields "b;c". This depends on the scheme, so
  // "mailto:x;y" keeps its semicolon in the path.
  const Case cases[] = {
      {"HTTP://MyHost:80/a;b?q#f", "http|MyHost:80|/a|b|q|f"},
      {"mailto:x;y", "mailto||x;y|||"},
      {"http://h/p;a/b;c", "http|h|/p;a/b|c||"},
      {"http://h/p;a/b", "http|h|/p;a/b|||"},
      {"a;b;c", "||a|b;c||"},
      {"tel:+1;ext=2", "tel||+1|ext=2||"},
      {"http://h/;", "http|h|/|||"},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(urlparse(c.url, "")), c.want) << c.url;
  // The size pins the scheme list, so an entry added or lost by accident fails here even if no row
  // above uses it.
  EXPECT_EQ(uses_params.size(), 16u);
}

TEST(UrlSplit, HostnameAndPort) {
  struct Case {
    std::string url;
    const char* host;  // null: none
    std::string port;  // "-": none; otherwise the number or the error
  };
  // Host names are lowered except for the zone after "%". Leading zeros in a port are dropped
  // however many there are, so "000000080" is 80, and a number too long for an integer type must
  // still report the range error.
  const Case cases[] = {
      {"HTTP://MyHost:80/a", "myhost", "80"},
      {"http://[::1]:8080/", "::1", "8080"},
      {"http://[fe80::AB%Zone]/", "fe80::ab%Zone", "-"},
      {"http://u:p@h:8/", "h", "8"},
      {"http://host:/", "host", "-"},
      {"http:///p", nullptr, "-"},
      {"http://:80", nullptr, "80"},
      {"http://B\xC3\x9C" "CHER.de", "b\xC3\xBC" "cher.de", "-"},
      {"http://h:0080", "h", "80"},
      {"http://h:000000080", "h", "80"},
      {"http://h:0", "h", "0"},
      {"http://h:00000", "h", "0"},
      {"http://h:65535", "h", "65535"},
      {"http://h:65536", "h", "ValueError: Port out of range 0-65535"},
      {"http://h:123456", "h", "ValueError: Port out of range 0-65535"},
      {"http://h:99999999999999999999999", "h", "ValueError: Port out of range 0-65535"},
      {"http://h:8a", "h", "ValueError: Port could not be cast to integer value as '8a'"},
      {"http://h:-1", "h", "ValueError: Port could not be cast to integer value as '-1'"},
      {"http://h: 1", "h", "ValueError: Port could not be cast to integer value as ' 1'"},
      {"http://h:1:2", "h", "ValueError: Port could not be cast to integer value as '1:2'"},
      {"http://h:\xD9\xA1", "h", "ValueError: Port could not be cast to integer value as '\xD9\xA1'"},
  };
  for (const auto& c : cases) {
    // The split stands outside outcome because a bad port must not make it fail; the error is due
    // only when port() is asked.
    SplitResult s = urlsplit(c.url, "");
    auto h = s.hostname();
    EXPECT_EQ(h.has_value(), c.host != nullptr) << c.url;
    // Both sides are checked before use: an unexpected presence or absence has already been
    // reported above, and must not lead to reading an empty optional or a null pointer.
    if (h && c.host) {
      EXPECT_EQ(*h, c.host) << c.url;
    }
    std::string port = outcome([&] {
      auto p = s.port();
      return p ? std::to_string(*p) : std::string("-");
    });
    EXPECT_EQ(port, c.port) << c.url;
  }
  // hostinfo without a closing bracket (only reachable on a record built by hand).
  SplitResult raw{"http", "[::1", "", "", ""};
  // Without a closing bracket everything after "[" counts as the host, and the colons in it are
  // not taken for a port.
  EXPECT_EQ(raw.hostinfo().first, "::1");
  EXPECT_FALSE(raw.hostinfo().second);
}

TEST(UrlSplit, Helpers) {
  // The cut is at the first separator. When there is none the whole text comes first and the
  // second half is empty.
  EXPECT_EQ(partition("a:b:c", ':'), std::make_pair(std::string("a"), std::string("b:c")));
  EXPECT_EQ(partition("abc", ':'), std::make_pair(std::string("abc"), std::string("")));
  struct Case {
    const char* host;
    bool like;
  };
  // Only the form is judged, not whether the address is complete: "1:2" passes with two groups. A
  // colon is required before any zone, so "%x:1" fails, and the zone itself may be empty, as in
  // "1:2%".
  const Case cases[] = {{"::1", true},      {"1:2", true},          {"fe80::1%zone", true}, {"a:b.c", true},
                        {"", false},        {"%x:1", false},        {"1.2.3.4", false},     {"a:::b", false},
                        {"g::1", false},    {"::1 ", false},        {"1:2%", true}};
  for (const auto& c : cases) EXPECT_EQ(ipv6_like(c.host), c.like) << c.host;
}

TEST(UrlJoin, AgainstTheCommonBase) {
  // A relative path replaces the last segment of the base, here "d;p", and is then resolved:
  // "../g" becomes /b/c/../g and so /b/g. Steps above the root are dropped, so "../../../../g" is
  // /g. An empty reference keeps the query, while "?y" replaces it and keeps "d;p".
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<std::string, std::string> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"http:g", "http://a/b/c/g"},
      {"mailto:x", "mailto:x"},
      {"ftp://h/", "ftp://h/"},
      {"FTP://h/ ", "FTP://h/ "},  // another scheme: returned exactly as written
      {"g//h/../x", "http://a/b/c/g/x"},
      {"HTTP://A/b", "http://A/b"},  // rebuilt from its own parts
  };
  for (const auto& c : cases) EXPECT_EQ(urljoin(base, c.first), c.second) << c.first;
  // Schemes outside the relative list are never resolved, even when equal.
  EXPECT_EQ(urljoin("mailto:a@b", "mailto:c@d"), "mailto:c@d");
  EXPECT_EQ(urljoin("tel:1", "2"), "2");
  EXPECT_EQ(urljoin("", "x/y"), "x/y");
  // With a single segment, or no path at all, the result still gets its slash after the host.
  EXPECT_EQ(urljoin("http://a/b", "g"), "http://a/g");
  EXPECT_EQ(urljoin("http://a", "g"), "http://a/g");
  // Empty segments in the middle are dropped from both sides, so "/b//c/" and "d//e" join as
  // /b/c/d/e.
  EXPECT_EQ(urljoin("http://a/b//c/", "d//e"), "http://a/b/c/d/e");
  EXPECT_EQ(urljoin("svn+ssh://h/a/b", "c"), "svn+ssh://h/a/c");
  EXPECT_EQ(uses_relative.size(), 20u);
  EXPECT_EQ(uses_netloc.size(), 27u);
  // The errors of either side come through.
  EXPECT_EQ(outcome([] { return urljoin("http://[x]/", "g"); }),
            "ValueError: 'x' does not appear to be an IPv4 or IPv6 address");
  EXPECT_EQ(outcome([] { return urljoin("http://a/", "//a]/"); }), "ValueError: Invalid IPv6 URL");
}

TEST(UrlJoin, Reassembly) {
  struct Case {
    std::string scheme, netloc, url, query, fragment, want;
  };
  const Case cases[] = {
      {"file", "", "/x", "", "", "file:///x"},
      {"file", "", "", "", "", "file://"},
      {"mailto", "", "a@b", "", "", "mailto:a@b"},
      {"", "", "//x", "", "", "////x"},
      {"http", "h", "p", "", "", "http://h/p"},
      {"x", "", "", "q", "f", "x:?q#f"},
      {"", "h", "", "", "", "//h"},
      {"", "", "p", "", "", "p"},
      {"itms-services", "", "/a", "", "", "itms-services:///a"},
      {"tel", "", "/a", "", "", "tel:/a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(urlunsplit(c.scheme, c.netloc, c.url, c.query, c.fragment), c.want) << c.want;
  // The params rejoin the path behind a semicolon, which is left out when they are empty.
  EXPECT_EQ(urlunparse({"http", "h", "/p", "x", "q", "f"}), "http://h/p;x?q#f");
  EXPECT_EQ(urlunparse({"http", "h", "/p", "", "", ""}), "http://h/p");
}

TEST(UrlJoin, Defrag) {
  struct Case {
    std::string url, rest, frag;
  };
  // A URL with "#" is taken apart and rebuilt, which lowers the scheme and drops the leading
  // blank. The cut is at the first "#", so "#f#g" gives the fragment "f#g". An empty fragment
  // loses its "#".
  const Case cases[] = {
      {"HTTP://a/b#c", "http://a/b", "c"},
      {"http://a/b", "http://a/b", ""},
      {"http://a/b#", "http://a/b", ""},
      {" HTTP://a/b;p?q#f#g", "http://a/b;p?q", "f#g"},
      {" x y", " x y", ""},  // no "#": returned unchanged
  };
  for (const auto& c : cases) {
    auto d = urldefrag(c.url);
    EXPECT_EQ(d.first, c.rest) << c.url;
    EXPECT_EQ(d.second, c.frag) << c.url;
  }
}

// Random URLs built from the pieces that matter to the splitter: schemes
// valid and not, network locations with user info, ports and brackets,
// paths with parameters and dot segments, queries, fragments, control bytes
// and non-ASCII text.
struct UrlGen {
  // The standard fixes the sequence of this engine for a given seed, and below() uses a plain
  // remainder instead of a library distribution, so a failing case comes back on each run.
  std::mt19937 rng;
  explicit UrlGen(unsigned seed) : rng(seed) {}
  // n must not be zero, as it is the divisor; pick therefore needs a list with at least one entry.
  std::size_t below(std::size_t n) { return rng() % n; }
  std::string pick(std::initializer_list<const char*> a) { return *(a.begin() + below(a.size())); }

  // Repeated entries raise the odds: 4 of the 18 are empty, so about two URLs in nine have no
  // scheme.
  std::string scheme() {
    return pick({"http:", "HTTP:", "https:", "ftp:", "mailto:", "file:", "a+b.c-d:", "1a:", "tel:", "svn+ssh:",
                 "git:", "x:", "Ws:", "itms-services:", "", "", "", ""});
  }
  // Many of these hosts are invalid on purpose, so that the error texts are compared with Python's
  // as well as the results.
  std::string host() {
    return pick({"a", "Host.Example", "b\xC3\xBC" "cher.de", "\xE4\xBE\x8B.jp", "[::1]", "[fe80::1]", "[v1.x]",
                 "127.0.0.1", "", "h-1", "\xEF\xBD\x85x", "x y", "a\xE2\x84\x80", "[1.2.3.4]", "[v.x]",
                 "a]", "\xEF\xBC\xA1"});
  }
  std::string netloc() {
    std::string n;
    if (below(4) == 0) n += pick({"u@", "u:p@", "@", "a@b@", "u%40@"});
    n += host();
    if (below(3) == 0) n += pick({":80", ":", ":0080", ":x", ":65536", "::"});
    return n;
  }
  std::string segment() {
    return pick({"a", "b", ".", "..", "", "c;p", ";x", "d=1", "%2F", "\xC3\xA9", "g.", "..g", "x:y", " "});
  }
  // Joins zero to four segments. A segment may be empty, so doubled slashes occur, and with
  // absolute set the path can even begin with "//".
  std::string path(bool absolute) {
    std::string p = absolute ? "/" : "";
    std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) p += "/";
      p += segment();
    }
    return p;
  }
  std::string url() {
    std::string u;
    // One draw decides both cases: 0 puts a blank and a control byte in front, 1 a tab, and 2 to 7
    // nothing.
    std::size_t lead = below(8);
    if (lead == 0) u += " \x01";
    if (lead == 1) u += "\t";
    u += scheme();
    bool net = below(3) != 0;
    if (net) u += "//" + netloc();
    // After a network location the path has to start with a slash, or its first segment would run
    // into the host or port.
    u += path(net || below(2));
    if (below(3) == 0) u += "?" + pick({"q", "", "a=1&b=2", "x?y", "/../"});
    if (below(4) == 0) u += "#" + pick({"f", "", "a#b", "s?t"});
    if (below(10) == 0) {
      // The position may equal the length, which appends the character at the end.
      std::size_t at = below(u.size() + 1);
      // Never inside a character, and never right before or after a bracketed
      // host, where Python 3.11 accepts text that the splitter refuses.
      while (at < u.size() && ((static_cast<unsigned char>(u[at]) & 0xC0) == 0x80 || u[at] == '[' ||
                               (at && u[at - 1] == ']')))
        ++at;
      u.insert(at, pick({"\n", "\r", "\t", " "}));
    }
    return u;
  }
};

// Python 3.11 reassembles a path without a network location differently from
// later versions ("http:" + "..g" gives "http:///..g" there) and does not yet
// list "itms-services" as a scheme with a network location; the oracle takes
// the later forms, which are what the module implements.
const char* kPyHelpers = R"(
import sys, urllib.parse as up
def urlunsplit(components):
    scheme, netloc, url, query, fragment = components
    if netloc:
        if url and url[:1] != '/': url = '/' + url
        url = '//' + netloc + url
    elif url[:2] == '//':
        url = '//' + url
    elif scheme and scheme in up.uses_netloc and (not url or url[:1] == '/'):
        url = '//' + url
    if scheme: url = scheme + ':' + url
    if query: url = url + '?' + query
    if fragment: url = url + '#' + fragment
    return url
up.urlunsplit = urlunsplit
up.uses_netloc.append("itms-services")
def h(s): return s.encode("utf-8", "surrogateescape").hex()
def uh(x): return bytes.fromhex(x).decode("utf-8")
def run(f):
    try: return "ok " + " ".join(h(x) for x in f())
    except ValueError as e: return "err " + h(str(e))
)";

// Formats a result the way run() does in the script: "ok", then a blank and the hex text of each
// part. An empty part leaves just its blank, on both sides, so the number of parts is still
// compared.
std::string mine(const std::vector<std::string>& parts) {
  std::string out = "ok";
  for (const auto& p : parts) {
    out += ' ';
    out += zt_hex::to_hex(p);
  }
  return out;
}

// The counterpart of run(): an error becomes "err" and its message in hex. The error type is not
// included, so only the texts are compared.
template <class F>
std::string mine_or_error(F f) {
  try {
    return mine(f());
  } catch (const vove::PyErr& e) {
    return "err " + zt_hex::to_hex(e.what());
  }
}

TEST(UrlSplit, GeneratedUrlsAgreeWithPython) {
  UrlGen g(7);
  std::vector<std::string> urls, cases;
  for (int i = 0; i < 4000; ++i) {
    urls.push_back(g.url());
    // Hex keeps each case on one line, since the URLs themselves may contain line ends, tabs and
    // blanks.
    cases.push_back(zt_hex::to_hex(urls.back()));
  }
  std::string script = std::string(kPyHelpers) + R"(
for line in sys.stdin:
    u = uh(line.strip())
    def f():
        s = up.urlsplit(u)
        p = up.urlparse(u)
        try: port = str(s.port) if s.port is not None else "-"
        except ValueError as e: port = "E" + str(e)
        return list(s) + list(p) + [s.hostname or "-", port]
    print(run(f))
)";
  // Answers are matched to URLs by position, so the script has to print exactly one line for each
  // line it reads.
  auto answers = zt_num::py_answers(script, cases);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    std::string got = mine_or_error([&] {
      SplitResult s = urlsplit(urls[i], "");
      ParseResult p = urlparse(urls[i], "");
      std::string port;
      // A bad port is caught here and written as "E" plus the message, as the script does. Left to
      // the outer handler it would replace the whole answer and hide the other twelve values.
      try {
        auto v = s.port();
        port = v ? std::to_string(*v) : "-";
      } catch (const vove::PyErr& e) {
        port = std::string("E") + e.what();
      }
      // The order must follow the script: five parts of the split, six of the parse, then host and
      // port.
      return std::vector<std::string>{s.scheme, s.netloc, s.path, s.query, s.fragment, p.scheme, p.netloc, p.path,
                                      p.params, p.query, p.fragment, s.hostname().value_or("-"), port};
    });
    EXPECT_EQ(got, answers[i]) << urls[i];
  }
}

TEST(UrlJoin, GeneratedReferencesAgreeWithPython) {
  UrlGen g(11);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> cases;
  const char* bases[] = {"http://a/b/c/d;p?q", "http://a/b/", "http://a", "file:///x/y", "ftp://u@h:21/d/f",
                         "mailto:a@b", "", "HTTP://A/b//c/./d?x#y", "svn+ssh://h/r/t/", "rel/path", "/abs/p"};
  for (int i = 0; i < 4000; ++i) {
    // One base in three is generated; the rest come from the fixed list, which also has an empty
    // base and relative ones.
    std::string base = i % 3 ? bases[g.below(std::size(bases))] : g.url();
    // Two references in three are bare paths, mostly relative, because those exercise the merging
    // with the base; the others are whole URLs.
    std::string ref = g.below(3) ? g.path(g.below(3) == 0) : g.url();
    // The reference may already hold a "?" or "#"; the second one then becomes part of the query
    // or fragment, which is a case worth comparing too.
    if (g.below(5) == 0) ref.append("?").append(g.segment());
    if (g.below(6) == 0) ref.append("#").append(g.segment());
    pairs.emplace_back(base, ref);
    // An empty base leaves the line starting with the blank. The script therefore removes just the
    // line end and cuts at the first blank; stripping the line would turn the reference into the
    // base.
    cases.push_back(zt_hex::to_hex(base) + " " + zt_hex::to_hex(ref));
  }
  std::string script = std::string(kPyHelpers) + R"(
for line in sys.stdin:
    b, _, r = line.rstrip("\n").partition(" ")
    b, r = uh(b), uh(r)
    def f():
        joined = up.urljoin(b, r)
        return [joined, up.urlunsplit(up.urlsplit(r)), up.urlunparse(up.urlparse(r)), *up.urldefrag(r)]
    print(run(f))
)";
  auto answers = zt_num::py_answers(script, cases);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [b, r] = pairs[i];
    // The names of a structured binding cannot portably be captured as they are in C++17, so the
    // lambda makes its own references to them.
    std::string got = mine_or_error([&b = b, &r = r] {
      // The join comes first, as in the script: when base and reference are both invalid, the
      // error that gets compared is the one met first.
      std::string joined = urljoin(b, r);
      SplitResult s = urlsplit(r, "");
      auto d = urldefrag(r);
      return std::vector<std::string>{joined, urlunsplit(s.scheme, s.netloc, s.path, s.query, s.fragment),
                                      urlunparse(urlparse(r, "")), d.first, d.second};
    });
    EXPECT_EQ(got, answers[i]) << "base " << b << " ref " << r;
  }
}

}  // namespace
