// Page reading through the real binary: a test page inside the private test
// network, the reader fallback, the site's own errors and the refusal of
// private addresses.
#include <gtest/gtest.h>

#include <string>

#include "server/base/base.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

// These names must equal the keys of the site table below, which are written out by hand.
constexpr const char* kPages = "pages.zolva.test";
constexpr const char* kReader = "reader.zolva.test";

TEST(WebRead, ReadsPagesFallsBackAndRefusesPrivate) {
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // Long enough for the page to be taken as read directly, while the few letters of /short send it
  // to the reader.
  const std::string para(450, 'w');
  // The \n in the reader's body are JSON escapes, as the raw string leaves them alone. The title
  // comes from its "Title:" line and the text from what follows "Markdown Content:", trimmed.
  const std::string site = std::string(R"({"pages.zolva.test": {
      "/page": {"body": "<html><head><title>Test page</title></head><body><nav>menu</nav><p>)") + para +
                           R"(</p><p>Fish &amp; chips</p></body></html>"},
      "/short": {"body": "<p>tiny</p>"},
      "/plain": {"type": "text/plain", "body": "  as is  "},
      "/gone": {"status": 404, "body": "no"}},
    "reader.zolva.test": {
      "/r/https://pages.zolva.test/short": {"type": "text/plain",
          "body": "Title: Short page\nURL Source: x\n\nMarkdown Content:\n  The longer reader text.  "}}})";
  zt::TestNet net({kPages, kReader}, site);
  // Declared before the server and so destroyed after it: the server starts and stops while this
  // is in effect.
  zt::TestNet::Inside inside(net);
  zt::ServerOptions opt;
  opt.prefix = net.prefix();
  opt.env = {{"ZOLVA_READER_URL", "https://reader.zolva.test/r/"}};
  zt::Server srv(opt);

  // An address without a scheme is accepted and its outer blanks are dropped. Plain text keeps its
  // blanks and, having no title, shows its URL instead. A 422 row with an empty error accepts any
  // message that is not empty.
  const struct {
    std::string url;
    int status;
    std::string title, text, via, error;
  } cases[] = {
      {"  pages.zolva.test/page ", 200, "Test page", para + "\n\nFish & chips", "direct", ""},
      {"https://pages.zolva.test/short", 200, "Short page", "The longer reader text.", "reader", ""},
      {"http://pages.zolva.test/plain", 200, "http://pages.zolva.test/plain", "  as is  ", "direct", ""},
      {"https://pages.zolva.test/gone", 422, "", "", "", "The site answered HTTP 404."},
      {"http://127.0.0.1:9/", 422, "", "", "", "That address is private or blocked, so Z.O.L.V.A AI will not open it."},
      {"", 422, "", "", "", ""},
      // A public host that refuses the connection is not called private.
      {"http://pages.zolva.test:81/", 422, "", "", "", "Could not open the page: Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    // Built as Json so that the URL is escaped properly.
    Json body{JsonObject{}};
    body["url"] = c.url;
    zt::HttpResponse r = srv.post("/api/web/read", dump_json(body));
    EXPECT_EQ(r.status, c.status) << c.url << " " << r.body;
    const Json out = parse_json(r.body);
    if (c.status == 200) {
      EXPECT_EQ(get_string(out, "title"), c.title) << c.url;
      EXPECT_EQ(get_string(out, "text"), c.text) << c.url;
      EXPECT_EQ(get_string(out, "via"), c.via) << c.url;
    } else if (!c.error.empty()) {
      EXPECT_EQ(get_string(out, "error"), c.error) << c.url;
    } else {
      EXPECT_FALSE(get_string(out, "error").empty()) << r.body;
    }
  }
  // The private address was never handed to the reader.
  EXPECT_EQ(net.requests_json().find("127.0.0.1"), std::string::npos) << net.requests_json();
}

}  // namespace
