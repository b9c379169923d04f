// prospector/leads fetching live pages through the runtime's guarded GET, in
// the private test network: the request it sends, the failure texts of
// HTTP errors, redirects, the 2,000,000-byte cut, plain http and https with
// the test authority, and the private-address guard kept on redirects.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "support/test_net.h"

namespace {

using vove::Val;

// Compared in full with the header of each recorded request, so a change to the tool's user agent
// has to be made here too.
const char* const UA = "ZolvaProspector/1.0 (+mailto:tools@zolva.dev; one public page per site)";

// Every marker the audit looks for, so a page made of it has no gap.
const char* const COMPLETE =
    "<html><head><meta name=\"viewport\" content=\"width=device-width\"><title>Shop</title>"
    "<script src=\"https://www.googleadservices.com/pagead/conversion.js\"></script></head>"
    "<body><a href=\"https://calendly.com/shop\">Book now</a> 40 reviews</body></html>";

// Returns the text as a quoted JSON string. The pages hold double quotes, which would otherwise
// end the string in the site description early.
std::string json_text(const std::string& s) {
  vove::DumpOpts o;
  return vove::dumps(Val(s), o, 0);
}

// A page of `size` bytes of filler with `marker` placed to end at byte `end`.
std::string big_page(std::size_t size, const std::string& marker, std::size_t end) {
  std::string page(size, 'x');
  // Overwrites as many bytes as it inserts, so the page keeps its size and the marker fills the
  // bytes from end - marker.size() up to but not including `end`. The marker must fit in front of
  // `end`, since the subtraction is unsigned.
  page.replace(end - marker.size(), marker.size(), marker);
  return page;
}

// The audit's first line carries the fetch time, which a live fetch cannot pin.
std::string masked(const std::string& out) { return std::regex_replace(out, std::regex(R"(\(\d+\.\d s\))"), "(T s)"); }

// Describes and starts the test site and owns it for the length of a test. `net` stays null where
// the machine can't provide the network, so a test must check it, and skip, before using it.
struct Site {
  std::unique_ptr<zt::TestNet> net;
  Site() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    // The viewport tag's last byte is the last one kept, so it is seen; the
    // reviews word begins with the first byte dropped, so it is not.
    std::string big = big_page(3000000, "<meta name=\"viewport\" content=\"x\">", 2000000);
    // Offsets count from zero, so position 2,000,000 is the first byte past the cut. Seven is the
    // length of "reviews", which keeps the page size unchanged.
    big.replace(2000000, 7, "reviews");
    const std::string head = "<title>Big</title><script src=\"https://www.googleadservices.com/x.js\"></script>";
    // The title and the ads tag sit at the very start, well inside the part that is read, so the
    // missing reviews are the one gap left to report.
    big.replace(0, head.size(), head);
    // Maps each path to its answer. /bare301 has the status of a redirect but no Location header,
    // and /big is served from a file instead of an inline body.
    const std::string site = std::string(R"({"shop.example": {)") + R"("/": {"body": )" + json_text(COMPLETE) + "}," +
                             R"("/dentist": {"body": "<title>Smile</title><p>Family dentist</p>"},)" +
                             R"("/moved": {"status": 301, "headers": {"Location": "/dentist"}},)" +
                             R"("/bare301": {"status": 301, "body": )" + json_text(COMPLETE) + "}," +
                             R"("/gone": {"status": 451, "body": "blocked here"},)" +
                             R"("/to-private": {"status": 302, "headers": {"Location": "http://127.0.0.1/"}},)" +
                             R"("/empty": {"body": ""},)" + R"("/big": {"file": "big.html"}}})";
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"shop.example"}, site);
    // Written after the network is created, because only that object knows where its files live.
    zt::write_file(net->file("big.html"), big);
  }
};

TEST(ProspectLive, AuditThroughTheNetwork) {
  Site site;
  // The skip returns from the test, so the dereference below is reached only with a working
  // network.
  if (!site.net) GTEST_SKIP() << "no test network here";
  zt::TestNet& net = *site.net;
  // `paths` lists what the server must have seen, in order, so a followed redirect shows as two
  // entries. `tls` says whether those requests came over https.
  struct Case {
    std::string name, url, type, out;
    std::vector<std::string> paths;  // requested, in order
    bool tls;
  };
  // The gaps depend on the business type: the dentist lacks online booking, the cafe online
  // ordering, and the hardware shop is asked for neither. A page that can't be loaded has the
  // single gap "No website found". After a 451 the text ends in a colon and a space, because the
  // reason is empty. For the private redirect only /to-private is recorded, so the second request
  // never reached the test server.
  const Case cases[] = {
      {"a complete page over plain http",
       "http://shop.example/",
       "Dental clinic",
       "http://shop.example/  (T s)\n  no gaps found\n",
       {"/"},
       false},
      {"no scheme means https, trusted through the test authority",
       "shop.example",
       "Dental clinic",
       "shop.example  (T s)\n  no gaps found\n",
       {"/"},
       true},
      {"a page with nothing",
       "https://shop.example/dentist",
       "Family Dentistry",
       "https://shop.example/dentist  (T s)\n  gap: No online booking\n  gap: Site not mobile-friendly\n  gap: No "
       "Google Ads tag on the site\n  gap: No reviews on site\n",
       {"/dentist"},
       true},
      {"301 is followed to its target",
       "http://shop.example/moved",
       "Hardware",
       "http://shop.example/moved  (T s)\n  gap: Site not mobile-friendly\n  gap: No Google Ads tag on the site\n  "
       "gap: No reviews on site\n",
       {"/moved", "/dentist"},
       false},
      {"301 without a target is a page",
       "http://shop.example/bare301",
       "",
       "http://shop.example/bare301  (T s)\n  no gaps found\n",
       {"/bare301"},
       false},
      {"404",
       "http://shop.example/nothing-here",
       "",
       "http://shop.example/nothing-here  could not load: HTTP Error 404: Not Found\n  gap: No website found\n",
       {"/nothing-here"},
       false},
      {"451 has no reason phrase",
       "https://shop.example/gone",
       "Bakery",
       "https://shop.example/gone  could not load: HTTP Error 451: \n  gap: No website found\n",
       {"/gone"},
       true},
      {"an empty page lacks everything",
       "http://shop.example/empty",
       "Cafe",
       "http://shop.example/empty  (T s)\n  gap: Site not mobile-friendly\n  gap: No online ordering\n  gap: No "
       "Google Ads tag on the site\n  gap: No reviews on site\n",
       {"/empty"},
       false},
      {"only the first 2,000,000 bytes are read",
       "http://shop.example/big",
       "",
       "http://shop.example/big  (T s)\n  gap: No reviews on site\n",
       {"/big"},
       false},
      {"a redirect to a private address stays refused",
       "http://shop.example/to-private",
       "",
       "http://shop.example/to-private  could not load: <urlopen error Could not connect (private or blocked "
       "address).>\n  gap: No website found\n",
       {"/to-private"},
       false},
  };
  for (const Case& c : cases) {
    // Clears the record from the case before, since the number of requests is compared exactly.
    net.reset_requests();
    std::vector<std::string> args{"prospector/leads", "audit", c.url};
    // An empty type means the option is left out altogether, not passed as an empty string.
    if (!c.type.empty()) args.insert(args.end(), {"--type", c.type});
    zt::TempDir dir;
    zt::CmdOptions opt;
    opt.cwd = dir.path;
    const zt::CmdResult r = net.run_tool(args, opt);
    // A page that could not be loaded is still a finished audit, so the exit code is 0 in those
    // cases as well.
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(masked(r.out), c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const Val reqs = vove::loads(net.requests_json());
    // Stops here on a wrong count, because the loop below indexes the requests by the expected
    // paths.
    ASSERT_EQ(reqs.l->size(), c.paths.size()) << c.name << "\n" << net.requests_json();
    for (std::size_t i = 0; i < c.paths.size(); i++) {
      const Val& q = (*reqs.l)[i];
      EXPECT_EQ(vove::get(q, "method").s, "GET") << c.name;
      EXPECT_EQ(vove::get(q, "path").s, c.paths[i]) << c.name;
      EXPECT_EQ(vove::get(q, "tls").b, c.tls) << c.name;
      const Val headers = vove::get(q, "headers");
      // The recorded header names are looked up in lower case.
      EXPECT_EQ(vove::get(headers, "user-agent").s, UA) << c.name;
      EXPECT_EQ(vove::get(headers, "accept").s, "text/html") << c.name;
      EXPECT_EQ(vove::get(headers, "host").s, "shop.example") << c.name;
    }
  }
}

TEST(ProspectLive, UnknownHostAndTheTitleOfALivePage) {
  Site site;
  if (!site.net) GTEST_SKIP() << "no test network here";
  zt::TestNet& net = *site.net;
  zt::TempDir dir;
  // The three sites give one failed lookup, one complete page and one page with a single gap. The
  // last row has an empty type, so it is not checked for booking or ordering.
  zt::write_file(dir.file("leads.csv"),
                 "name,website,type,who\n"
                 "Shop,http://shop.example/,Salon,Ann Lee\n"
                 "Nowhere,http://nowhere.example/,Salon,Bo Chan\n"
                 "Big,http://shop.example/big,,Cy Ray\n");
  // Progress goes to standard error in the order of the CSV, while the table is sorted by score,
  // highest first, so Nowhere moves from second place to the top.
  net.run_cases({{"rank live pages",
                  {"prospector/leads", "rank", "--csv", "leads.csv", "--wait", "0"},
                  "",
                  {},
                  zt::exact("  4  Nowhere                        Bo Chan              No website found\n"
                            "  1  Big                            Cy Ray               No reviews on site\n"
                            "  0  Shop                           Ann Lee              -\n"
                            "Saved 3 leads to closer/leads.json\n"),
                  zt::exact("  checked Shop\n  checked Nowhere\n  checked Big\n")}},
                dir.path);
  const Val leads = vove::loads(zt::read_file(dir.file("closer/leads.json")));
  ASSERT_EQ(leads.l->size(), 3u);
  // The saved list keeps the ranked order and not the CSV order, so index 0 is Nowhere, 1 is Big
  // and 2 is Shop.
  const Val nowhere = vove::get((*leads.l)[0], "audit");
  // The lead is saved even though its host doesn't resolve. Its audit then carries the error text.
  EXPECT_EQ(vove::get(nowhere, "error").s, "<urlopen error Couldn't resolve host name>");
  EXPECT_EQ(vove::get(vove::get((*leads.l)[1], "audit"), "title").s, "Big");
  EXPECT_EQ(vove::get(vove::get((*leads.l)[2], "audit"), "title").s, "Shop");
}

}  // namespace
