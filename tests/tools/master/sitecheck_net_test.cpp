// razeru-vidor/sitecheck against stand-in public sites on the test network:
// a bare domain checked over https, an http start that moves to https, off-site
// links and assets with --external, mixed content, a public page that
// points into this machine, which is flagged and never contacted, a name
// that moves to this machine between two lookups, and the offline switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

const char* const kSite = R"({
  "shop.example": {
    "/": {"status": 301, "headers": {"Location": "https://shop.example/home"}},
    "/home": {"body": "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Shop</title>\n<meta name=\"viewport\" content=\"width=device-width\"><meta name=\"description\" content=\"d\">\n<link rel=\"icon\" href=\"/i.png\"><meta property=\"og:image\" content=\"https://shop.example/i.png\">\n<script src=\"http://shop.example/a.js\"></script></head><body><h1>Shop</h1>\n<a href=\"https://cdn.example/gone\">gone</a>\n<a href=\"https://cdn.example/busy\">busy</a>\n<a href=\"http://127.0.0.1:1/admin\">admin</a>\n<img alt=\"\" width=\"1\" height=\"1\" src=\"https://dead.example/x.png\">\n<a href=\"http://shop.example/about\">about</a>\n</body></html>"},
    "/about": {"body": "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>About</title><meta name=\"viewport\" content=\"width=device-width\"><meta name=\"description\" content=\"d\"></head><body><h1>About</h1></body></html>"},
    "/i.png": {"type": "image/png", "body": "png"},
    "/a.js": {"type": "text/javascript", "body": "1"}
  },
  "cdn.example": {
    "/gone": {"status": 404},
    "/busy": {"status": 503}
  }
})";

TEST(SitecheckNet, PublicSiteOverHttps) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"shop.example", "cdn.example"}, kSite);
  const zt::CmdResult r = net.run_tool({"razeru-vidor/sitecheck", "http://shop.example/", "--external", "--json",
                                        "--timeout", "2"});
  ASSERT_EQ(r.exit_code, 1) << r.err << r.out;
  const vove::Val report = vove::loads(r.out);
  EXPECT_EQ(vove::S(report, "start_url"), "https://shop.example/home");
  std::vector<std::string> origins;
  for (const vove::Val& o : vove::iter(vove::get(report, "origins"))) origins.push_back(o.s);
  EXPECT_EQ(origins, (std::vector<std::string>{"http://shop.example", "https://shop.example"}));
  std::vector<std::string> seen;
  for (const vove::Val& f : vove::iter(vove::get(report, "findings")))
    seen.push_back(vove::S(f, "rule") + " " + vove::S(f, "url") + " | " + vove::S(f, "detail"));
  const std::vector<std::string> expected = {
      "external-link https://cdn.example/gone | HTTP 404, linked from /home line 5",
      "external-asset https://dead.example/x.png | domain does not resolve, used on /home line 8",
      "mixed-content http://shop.example/a.js | loaded over http at line 4",
      "local-url http://127.0.0.1:1/admin | link at line 7 points at a local address",
      "external-unverified https://cdn.example/busy | HTTP 503, linked from /home line 6",
      "external-unverified http://127.0.0.1:1/admin | blocked: local or private address, linked from /home line 7",
  };
  EXPECT_EQ(seen, expected);
  // The http page on the site's other origin was crawled too.
  EXPECT_EQ(vove::to_int(vove::get(vove::get(report, "stats"), "pages")), 2);

  // A bare domain is checked over https.
  const zt::CmdResult bare = net.run_tool({"razeru-vidor/sitecheck", "shop.example/about"});
  EXPECT_EQ(bare.exit_code, 0) << bare.err;  // warnings only
  EXPECT_NE(bare.out.find("sitecheck 1.0.0  https://shop.example/about\n"), std::string::npos) << bare.out;
}

// Redirects of https pages come back to the crawler hop by hop, so an https
// page that moves into this machine is refused like a link that points there:
// neither the link check nor the start page reaches the local address.
const char* const kHops = R"({
  "hop.example": {
    "/": {"body": "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Hop</title>\n<meta name=\"viewport\" content=\"width=device-width\"><meta name=\"description\" content=\"d\"><link rel=\"icon\" href=\"/i.png\"><meta property=\"og:image\" content=\"https://hop.example/i.png\"></head><body><h1>Hop</h1>\n<a href=\"https://cdn.example/jump\">jump</a>\n<a href=\"https://cdn.example/fine\">fine</a>\n</body></html>"},
    "/i.png": {"type": "image/png", "body": "png"},
    "/moved": {"status": 302, "headers": {"Location": "http://127.0.0.1:1/"}}
  },
  "cdn.example": {
    "/jump": {"status": 302, "headers": {"Location": "https://cdn.example/jump2"}},
    "/jump2": {"status": 307, "headers": {"Location": "http://127.0.0.1:1/admin"}},
    "/fine": {"status": 301, "headers": {"Location": "https://cdn.example/here"}},
    "/here": {"body": "ok"}
  }
})";

TEST(SitecheckNet, HttpsRedirectsIntoThisMachineAreBlocked) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"hop.example", "cdn.example"}, kHops);
  const zt::CmdResult r =
      net.run_tool({"razeru-vidor/sitecheck", "https://hop.example/", "--external", "--json", "--timeout", "2"});
  const vove::Val report = vove::loads(r.out);
  std::vector<std::string> seen;
  for (const vove::Val& f : vove::iter(vove::get(report, "findings")))
    seen.push_back(vove::S(f, "rule") + " " + vove::S(f, "url") + " | " + vove::S(f, "detail"));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "external-unverified https://cdn.example/jump | blocked: local or private address, linked "
                      "from / line 3"}))
      << r.err;
  // The redirect that stays public was followed to its end.
  std::vector<std::string> paths;
  for (const vove::Val& q : vove::iter(vove::loads(net.requests_json()))) paths.push_back(vove::S(q, "path"));
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/here"), paths.end());

  const zt::CmdResult start = net.run_tool({"razeru-vidor/sitecheck", "https://hop.example/moved", "--timeout", "2"});
  EXPECT_NE(start.exit_code, 0);
  EXPECT_NE((start.out + start.err).find("(blocked: local or private address)"), std::string::npos)
      << start.out << start.err;
}

// A public page shows two images from a name whose answer moves from the
// public address to this machine after its first lookup: each https fetch
// connects only where its guard looked, so nothing ever connects to
// 127.0.0.1, and the image that met this machine's address is refused.
const char* const kMoving = R"({
  "shop.example": {
    "/": {"body": "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Shop</title>\n<meta name=\"viewport\" content=\"width=device-width\"><meta name=\"description\" content=\"d\"><link rel=\"icon\" href=\"/i.png\"><meta property=\"og:image\" content=\"https://shop.example/i.png\"></head><body><h1>Shop</h1>\n<img alt=\"\" width=\"1\" height=\"1\" src=\"https://moving.example/a.png\">\n<img alt=\"\" width=\"1\" height=\"1\" src=\"https://moving.example/b.png\">\n</body></html>"},
    "/i.png": {"type": "image/png", "body": "png"}
  },
  "moving.example": {
    "/a.png": {"type": "image/png", "body": "png"},
    "/b.png": {"type": "image/png", "body": "png"}
  }
})";

TEST(SitecheckNet, NameMovingToThisMachineIsNeverReached) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({"shop.example"}, kMoving, {{"moving.example", {zt::TestNet::ADDRESS, "127.0.0.1"}}});
  const zt::CmdResult r =
      net.run_tool({"razeru-vidor/sitecheck", "https://shop.example/", "--external", "--json", "--timeout", "2"});
  EXPECT_EQ(net.loopback_connections(), "") << r.out << r.err;
  // Which image met which answer depends on the order of the parallel checks.
  std::vector<std::string> seen;
  for (const vove::Val& f : vove::iter(vove::get(vove::loads(r.out), "findings")))
    seen.push_back(vove::S(f, "rule") + " " + vove::S(f, "url") + " | " + vove::S(f, "detail"));
  ASSERT_EQ(seen.size(), 1u) << r.out << r.err;
  const bool a = seen[0].find("/a.png |") != std::string::npos;
  EXPECT_EQ(seen[0], std::string("external-unverified https://moving.example/") + (a ? "a" : "b") +
                         ".png | blocked: local or private address, used on / line " + (a ? "3" : "4"));
  std::vector<std::string> fetched;
  for (const vove::Val& q : vove::iter(vove::loads(net.requests_json())))
    if (vove::S(vove::get(q, "headers"), "host") == "moving.example") fetched.push_back(vove::S(q, "path"));
  EXPECT_EQ(fetched, std::vector<std::string>{a ? "/b.png" : "/a.png"}) << net.requests_json();
}

// Offline, an https check neither looks its name up nor sends anything.
TEST(SitecheckNet, OfflineSendsNothingAndResolvesNothing) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  zt::TestNet net({}, kMoving, {{"shop.example", {zt::TestNet::ADDRESS}}});
  zt::CmdOptions opt;
  opt.env = {{"ZOLVA_TOOL_OFFLINE", "1"}};
  // The https path goes through the hook, the plain one through the
  // checker's own sockets: neither looks a name up.
  for (const std::string url : {"https://shop.example/", "http://shop.example/"}) {
    const zt::CmdResult r = net.run_tool({"razeru-vidor/sitecheck", url, "--timeout", "2"}, opt);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE((r.out + r.err).find("could not load " + url + " (network is off (ZOLVA_TOOL_OFFLINE=1))"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(net.name_queries(), "") << url;
    EXPECT_EQ(net.requests_json(), "[]") << url;
  }
}

}  // namespace
