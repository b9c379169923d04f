// Web search through the real binary, against stand-in search services in the
// private test network: each source in turn, the fallback between them, and
// the route's own checks.
#include <gtest/gtest.h>

#include <string>

#include "server/base/base.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

// The real names of the services, answered by the test network. They must match the keys that
// sites() writes.
const std::vector<std::string> kHosts = {"api.tavily.com", "api.search.brave.com", "search.brave.com",
                                         "html.duckduckgo.com", "en.wikipedia.org"};

// Goes through Json because the bodies are full of quotes that need escaping inside the site
// table.
std::string page(const std::string& body, int status = 200, const std::string& type = "text/html") {
  Json p{JsonObject{}};
  p["status"] = static_cast<long long>(status);
  p["body"] = body;
  p["type"] = type;
  return dump_json(p);
}

// One site table: each service's answer, "" for a 500.
std::string sites(const std::string& tavily, const std::string& brave_api, const std::string& brave_page,
                  const std::string& duck, const std::string& wiki) {
  // Only an empty string means a failing service. One that works but finds nothing is given a body
  // without hits, such as {"results":[]}, and the two cases are tested apart.
  auto or_fail = [](const std::string& body, const std::string& type) {
    return body.empty() ? page("down", 500) : page(body, 200, type);
  };
  return R"({"api.tavily.com":{"/search":)" + or_fail(tavily, "application/json") +
         R"(},"api.search.brave.com":{"/res/v1/web/search":)" + or_fail(brave_api, "application/json") +
         R"(},"search.brave.com":{"/search":)" + or_fail(brave_page, "text/html") +
         R"(},"html.duckduckgo.com":{"/html/":)" + or_fail(duck, "text/html") +
         R"(},"en.wikipedia.org":{"/w/api.php":)" + or_fail(wiki, "application/json") + "}}";
}

// Expects 200 even when no source had a result, since the route reports that as an empty list. The
// body is raw JSON, so a case can send any type for a field.
Json search(zt::Server& srv, const std::string& body) {
  zt::HttpResponse r = srv.post("/api/web/search", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return parse_json(r.body);
}

// Keeps order and repeats. Each URL is followed by a blank, so the expected strings end in one.
std::string urls(const Json& out) {
  std::string s;
  for (const Json& h : out.get("results")->as_array()) s += get_string(h, "url") + " ";
  return s;
}

TEST(WebSearch, FallsBackBetweenEngines) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const std::string wiki = R"({"query":{"search":[{"title":"New York","snippet":"<span>Big</span> &amp; busy"}]}})";
  zt::TestNet net(kHosts, sites("", "", "", "", wiki));
  zt::TestNet::Inside inside(net);
  zt::ServerOptions opt;
  opt.prefix = net.prefix();
  // With both keys set, the two keyed services are asked as well, ahead of the pages that need
  // none.
  opt.env = {{"TAVILY_API_KEY", "tv"}, {"BRAVE_API_KEY", "br"}};
  zt::Server srv(opt);

  // Every other source fails: Wikipedia answers.
  Json out = search(srv, R"({"q":"  new york  "})");
  EXPECT_EQ(get_string(out, "engine"), "Wikipedia");
  EXPECT_EQ(dump_json(out.get("results")->as_array().at(0)),
            R"x({"snippet":"Big & busy","title":"New York (Wikipedia)","url":"https://en.wikipedia.org/wiki/New_York"})x");
  // Tavily gets its key as a bearer token and Brave in a header of its own. The query arrives
  // trimmed and encoded, and 6 results are asked for when n is absent.
  const std::string sent = net.requests_json();
  for (const char* expected : {"\"x-subscription-token\": \"br\"", "Bearer tv", "q=new%20york", "srlimit=6"})
    EXPECT_NE(sent.find(expected), std::string::npos) << expected << "\n" << sent;

  // The first text is 600 letters long to show the cut at 500. The second result has no content
  // and is still listed.
  net.set_site(sites(R"({"results":[{"title":"T1","url":"https://a.test/1","content":")" + std::string(600, 'c') +
                         R"("},{"title":"T2","url":"https://a.test/2"}]})",
                     "", "", "", wiki));
  // Tavily's two results both come back although n is 1: its answer is not cut to the number asked
  // for.
  out = search(srv, R"({"q":"x","n":1})");
  EXPECT_EQ(get_string(out, "engine"), "Tavily");
  EXPECT_EQ(urls(out), "https://a.test/1 https://a.test/2 ");
  EXPECT_EQ(get_string(out.get("results")->as_array()[0], "snippet").size(), 500u);

  // Tavily answers properly but with an empty list, which leads on to the next source just as a
  // failure does.
  net.set_site(sites(R"({"results":[]})", R"({"web":{"results":[{"title":"<b>B</b>","url":"https://b.test/","description":"d"}]}})",
                     "", "", wiki));
  out = search(srv, R"({"q":"x"})");
  EXPECT_EQ(get_string(out, "engine"), "Brave Search API");
  EXPECT_EQ(get_string(out.get("results")->as_array()[0], "title"), "B");

  // The first block has only a relative link and is dropped, and the third repeats a link already
  // listed. A class may hold further words, as in "title t".
  const std::string brave_html =
      R"(<div data-type="web"><a href="/relative">r</a><div class="title">Rel</div></div>)"
      R"(<div data-type="web"><a href="https://c.test/?a=1&amp;b=2"><div class="title t">First</div></a><div class="snippet-description x">Snip <b>1</b></div></div>)"
      R"(<div data-type="web"><a href="https://c.test/?a=1&amp;b=2"><div class="title">Again</div></a></div>)"
      R"(<div data-type="web"><a href="https://c.test/2"><div class="title">Second</div></a><div class="content">C2</div></div>)"
      // The last block has no title: no hit.
      R"(<div data-type="web"><a href="https://c.test/none"></a></div>)";
  net.set_site(sites("", "", brave_html, "", wiki));
  out = search(srv, R"({"q":"x"})");
  EXPECT_EQ(get_string(out, "engine"), "Brave Search");
  EXPECT_EQ(urls(out), "https://c.test/?a=1&b=2 https://c.test/2 ");
  EXPECT_EQ(get_string(out.get("results")->as_array()[0], "snippet"), "Snip 1");
  // On the page reader n does limit the hits, unlike with Tavily above.
  out = search(srv, R"({"q":"x","n":1})");
  EXPECT_EQ(urls(out), "https://c.test/?a=1&b=2 ");

  // The first link is a redirect: the target is decoded from uddg and the rut part is dropped. A
  // link starting with // gets https. Here repeated links and empty titles are kept, unlike on the
  // Brave page.
  const std::string duck_html =
      R"(<a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fd.test%2Fp%3Fq%3D1&amp;rut=x">D <b>one</b></a>)"
      R"(<a class="result__snippet" href="x">snippet <b>one</b></a>)"
      R"(<a class="result__a" href="//e.test/"></a>)"
      R"(<a class="result__a" href="//e.test/"></a>)";
  // The Brave page loads but holds no result blocks, so the search moves on.
  net.set_site(sites("", "", "<p>nothing</p>", duck_html, wiki));
  out = search(srv, R"({"q":"x"})");
  EXPECT_EQ(get_string(out, "engine"), "DuckDuckGo");
  EXPECT_EQ(urls(out), "https://d.test/p?q=1 https://e.test/ https://e.test/ ");
  EXPECT_EQ(get_string(out.get("results")->as_array()[0], "title"), "D one");
  EXPECT_EQ(get_string(out.get("results")->as_array()[0], "snippet"), "snippet one");

  // When all sources fail, the answer still names Wikipedia, the last one tried, with no results.
  net.set_site(sites("", "", "", "", ""));
  out = search(srv, R"({"q":"x"})");
  EXPECT_EQ(dump_json(out), R"({"engine":"Wikipedia","results":[]})");

  // The number of results asked for reaches the service clamped.
  for (const auto& [n, limit] : std::vector<std::pair<std::string, std::string>>{
           {"0", "1"}, {"3.9", "3"}, {"25", "10"}, {"\"5\"", "6"}, {"-1e300", "1"}, {"1e300", "10"}}) {
    // Cleared each time so that an earlier limit cannot match. All sources still fail, so each
    // search gets as far as Wikipedia and its srlimit. Fractions are cut, 3.9 to 3, and a number
    // sent as text counts as absent and gives 6.
    net.reset_requests();
    search(srv, R"({"q":"x","n":)" + n + "}");
    // The closing & keeps a limit of 1 from matching srlimit=10.
    EXPECT_NE(net.requests_json().find("srlimit=" + limit + "&"), std::string::npos) << n;
  }
  // A blank query, a body that is not an object and a missing q are all refused in the same words.
  for (const char* body : {R"({"q":"   "})", "[1]", "{}"}) {
    zt::HttpResponse r = srv.post("/api/web/search", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(get_string(parse_json(r.body), "error"), "Type something to search for.");
  }
}

}  // namespace
