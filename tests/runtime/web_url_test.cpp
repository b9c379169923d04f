// Hosts and references read as a browser reads them: every spelling of an
// IPv4 or IPv6 address and of a name that the browser accepts, the ones it
// refuses, and where a reference's host begins against an http base.
#include <gtest/gtest.h>

#include <string>

#include "runtime/web_url.h"

namespace {

using namespace vove::web;

// "name" and "local" or "-", or "fail".
std::string host_outcome(const std::string& input) {
  const std::optional<Host> h = parse_host(input);
  if (!h) return "fail";
  return h->name + (loopback_host(*h) ? " local" : " -");
}

TEST(WebHost, ReadsEverySpellingABrowserAccepts) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1 local"},
      {"127.1", "127.0.0.1 local"},
      {"127.0.1", "127.0.0.1 local"},
      {"2130706433", "127.0.0.1 local"},
      {"0x7f.0.0.1", "127.0.0.1 local"},
      {"0X7F000001", "127.0.0.1 local"},
      {"0177.0.0.1", "127.0.0.1 local"},
      {"017700000001", "127.0.0.1 local"},
      {"127.0.0.1.", "127.0.0.1 local"},
      {"127.16777215", "127.255.255.255 local"},
      {"127.0x.0.1", "127.0.0.1 local"},
      {"0", "0.0.0.0 local"},
      {"0x", "0.0.0.0 local"},
      {"0.0.0.0", "0.0.0.0 local"},
      {"%31%32%37.0.0.1", "127.0.0.1 local"},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", "127.0.0.1 local"},  // full-width digits
      {"127\xE3\x80\x82" "0\xE3\x80\x82" "0\xE3\x80\x82" "1", "127.0.0.1 local"},  // ideographic full stops
      {"127.0.0\xE2\x92\x88", "127.0.0.1 local"},  // "1." as one character, then nothing after it
      {"LOCALHOST", "localhost local"},
      {"localhost.", "localhost. local"},
      {"localhost..", "localhost.. local"},
      {"app.localhost", "app.localhost local"},
      {"a.b.LocalHost.", "a.b.localhost. local"},
      {"local%68ost", "localhost local"},
      {"\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94",
       "localhost local"},  // full-width letters
      {"local\xC2\xADhost", "localhost local"},  // a soft hyphen is mapped to nothing
      {"127.0.0.1..", "127.0.0.1.. local"},      // a name, but one the resolver reads as the address
      {"[::1]", "[::1] local"},
      {"[0:0:0:0:0:0:0:1]", "[::1] local"},
      {"[::]", "[::] local"},
      {"[::ffff:127.0.0.1]", "[::ffff:127.0.0.1] local"},
      {"[::FFFF:7f00:2]", "[::ffff:127.0.0.2] local"},
      {"[::127.0.0.1]", "[::127.0.0.1] local"},
      {"[::ffff:0.0.0.0]", "[::ffff:0.0.0.0] local"},
      // Other hosts.
      {"128.0.0.1", "128.0.0.1 -"},
      {"10.0.0.1", "10.0.0.1 -"},
      {"1.0x", "1.0.0.0 -"},
      {"example.com", "example.com -"},
      {"localhost.example.com", "localhost.example.com -"},
      {"xlocalhost", "xlocalhost -"},
      {"127.0.0.1.nip.io", "127.0.0.1.nip.io -"},
      {"0x7f.example", "0x7f.example -"},
      {"[::2]", "[::2] -"},
      {"[::ffff:8.8.8.8]", "[::ffff:8.8.8.8] -"},
      {"[fe80::1]", "[fe80::1] -"},
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example -"},
      // What the browser refuses.
      {"", "fail"},
      {"1.2.3.4.5", "fail"},
      {"256.0.0.1", "fail"},
      {"127.0.0.256", "fail"},
      {"127.16777216", "fail"},
      {"4294967296", "fail"},
      {"08", "fail"},
      {"0x7g.0.0.1", "fail"},
      {"127..0.1", "fail"},
      {"ex ample", "fail"},
      {"a%2fb", "fail"},
      {"a%00b", "fail"},
      {"a<b", "fail"},
      {"%ff", "fail"},
      {"[::1", "fail"},
      {"[::1]x", "fail"},
      {"[fe80::1%25eth0]", "fail"},
      {"[127.0.0.1]", "fail"},
  };
  for (const auto& c : cases) EXPECT_EQ(host_outcome(c.in), c.want) << c.in;
}

std::string ref_outcome(const std::string& input, const std::string& base = "http") {
  HostRef r;
  switch (read_reference(input, base, r)) {
    case RefKind::host:
      return "host " + r.scheme + " " + r.host.name + (r.port ? ":" + std::to_string(*r.port) : "") + " " +
             path_query_fragment(r);
    case RefKind::path:
      return "path " + path_query_fragment(r);
    case RefKind::relative:
      return "relative";
    case RefKind::invalid:
      return "invalid";
  }
  return "?";
}

TEST(WebReference, FindsTheHostWhereABrowserFindsIt) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://127.1:5000/x", "host http 127.0.0.1:5000 /x"},
      {"HTTP://LOCALHOST:80/a?b#c", "host http localhost /a?b#c"},
      {"https://h:443", "host https h /"},
      {"https://h:0080/", "host https h:80 /"},
      {"http://h:/", "host http h /"},
      {"http:\\\\127.1\\x\\y", "host http 127.0.0.1 /x/y"},
      {"http:/\\127.1/x", "host http 127.0.0.1 /x"},
      {"http:///127.1/x", "host http 127.0.0.1 /x"},
      {"//127.1/x", "host http 127.0.0.1 /x"},
      {"\\\\127.1/x", "host http 127.0.0.1 /x"},
      {"/\\127.1/x", "host http 127.0.0.1 /x"},
      {"\\/127.1/x", "host http 127.0.0.1 /x"},
      // Another special scheme than the base's needs no slashes at all.
      {"https:127.1/x", "host https 127.0.0.1 /x"},
      {"https:\\127.1", "host https 127.0.0.1 /"},
      {"http://u:p@127.1/", "host http 127.0.0.1 /"},
      {"http://a@b@127.1/", "host http 127.0.0.1 /"},
      {"http://127.1@example.com/", "host http example.com /"},
      {"http://127.1#@example.com/", "host http 127.0.0.1 /#@example.com/"},
      {"http://127.1?@example.com/", "host http 127.0.0.1 /?@example.com/"},
      {"http://[::1]:8/x", "host http [::1]:8 /x"},
      {" \t\x01http://127.1/ ", "host http 127.0.0.1 /"},
      {"ht\ttp://127\n.1/\r", "host http 127.0.0.1 /"},
      {"http://h/a/../../b/./c/.", "host http h /b/c/"},
      {"http://h/a/%2e%2E/b/.%2e/c", "host http h /c"},
      {"http://h/a b\"<>`{}\xC3\xA9?q 'x#f `", "host http h /a%20b%22%3C%3E%60%7B%7D%C3%A9?q%20%27x#f%20%60"},
      {"/x/../../y", "path /y"},
      {"/a/%2e%2e", "path /"},
      {"\\x\\y", "path /x/y"},
      {"http:/x", "path /x"},
      {"/", "path /"},
      // Resolved against the base, on its host.
      {"http:127.1/x", "relative"},
      {"x", "relative"},
      {"?x", "relative"},
      {"#x", "relative"},
      {"", "relative"},
      {"javascript:alert(1)", "relative"},
      {"mailto:a@127.0.0.1", "relative"},
      {"file://127.0.0.1/etc/passwd", "relative"},
      // The browser refuses these.
      {"http://h:99999/", "invalid"},
      {"http://h:8a/", "invalid"},
      {"http://:80/", "invalid"},
      {"http://u@/", "invalid"},
      {"http://", "invalid"},
      {"https:", "invalid"},
      {"http://256.0.0.1/", "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(ref_outcome(c.in), c.want) << c.in;
  // Against an https base, an "http:" without slashes names its host.
  EXPECT_EQ(ref_outcome("http:127.1/x", "https"), "host http 127.0.0.1 /x");
  EXPECT_EQ(ref_outcome("https:127.1/x", "https"), "relative");
}

// A relative reference resolved against a page's address as the browser
// resolves it: every spelling of a dot segment counts, and none climbs above
// the root.
TEST(WebReference, ResolvesARelativeReferenceAsABrowserDoes) {
  const struct {
    const char* in;
    const char* base;  // path and query of an http page
    const char* want;  // "" when it is no relative reference
  } cases[] = {
      {"x", "/a/b", "/a/x"},
      {"x", "/a/b/", "/a/b/x"},
      {"../x", "/a/b/c", "/a/x"},
      {"../../../../x", "/a/b", "/x"},
      {"%2e%2e/%2E%2e/x", "/a/b/c", "/x"},
      {".%2e/x", "/a/b/c", "/a/x"},
      {"%2e./x", "/a/b/c", "/a/x"},
      {"..\\..\\x", "/a/b/c", "/x"},
      {"./x/./y/.", "/a/", "/a/x/y/"},
      {"..", "/a/b/c", "/a/"},
      {"http:../x", "/a/b", "/x"},
      {"?q=1", "/a/b?old", "/a/b?q=1"},
      {"#f", "/a/b?old", "/a/b?old#f"},
      {"", "/a/b?old#gone", "/a/b?old"},
      {" \tx\n ", "/a/", "/a/x"},
      {"a b?c d#e f", "/", "/a%20b?c%20d#e%20f"},
      {"/x", "/a/", ""},
      {"\\x", "/a/", ""},
      {"//h/x", "/a/", ""},
      {"https:x", "/a/", ""},
      {"javascript:alert(1)", "/a/", ""},
  };
  for (const auto& c : cases) {
    HostRef base;
    std::string b = c.base;
    const size_t hash = b.find('#');
    if (hash != std::string::npos) {
      base.fragment = b.substr(hash + 1);
      b.resize(hash);
    }
    const size_t q = b.find('?');
    base.scheme = "http";
    base.path = b.substr(0, q);
    if (q != std::string::npos) base.query = b.substr(q + 1);
    HostRef out;
    const std::string got = resolve_relative(c.in, base, out) ? path_query_fragment(out) : "";
    EXPECT_EQ(got, c.want) << c.in << " at " << c.base;
  }
  // Against an https page "https:x" is the relative one.
  HostRef base, out;
  base.scheme = "https";
  base.path = "/a/b";
  ASSERT_TRUE(resolve_relative("https:../../x", base, out));
  EXPECT_EQ(path_query_fragment(out), "/x");
  EXPECT_FALSE(resolve_relative("http:x", base, out));
}

}  // namespace
