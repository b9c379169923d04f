// researcher/brief through the real binary: on replayed pages (facts, the
// brief of a contact, every refusal) and live in the private test network
// (the requests it makes, the pause between pages, a start page that fails).
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "support/tool_calls.h"

namespace {

using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Runs researcher/brief as a command and compares its output, exit code and written files with
// expected text. One test feeds it saved pages through the OFFLINE variables; the other two serve
// pages from a private network set up by LiveSite and then examine the requests that network
// recorded. Both ways share the same page bodies, so a single BRIEF text is expected from each and
// only the list of sources after it differs. A change to a page body, to the pipeline or to the
// wording of the brief therefore has to be carried into BRIEF as well.
const char* const UA = "ZolvaResearcher/1.0 (+mailto:tools@zolva.dev; reads public pages only)";

std::vector<std::string> rb(std::vector<std::string> words) {
  return zt::tool_args("researcher/brief", std::move(words));
}

// Most pieces here feed one expected line of BRIEF. The title is broken across two lines on
// purpose: "Bright Smile\n Dental" must come out as "Bright Smile Dental". The rating comes from
// the JSON in the script tag, and the Facebook link is expected without its final slash. The order
// of the links matters too, since it decides which pages are read next: /about, /services,
// /doctors, and not /pricing.
const char* const HOME =
    "<html><head><title>Bright Smile\n Dental</title>\n"
    "<meta name=\"description\" content=\"Gentle care for the whole family\">\n"
    "<script type=\"application/ld+json\">{\"ratingValue\": \"4.8\", \"reviewCount\": \"212\"}</script></head>\n"
    "<body><h1>Bright Smile</h1><h2>Cleanings &amp; Whitening</h2>\n"
    "<a href=\"/\">Home</a> <a href=\"/about\">About us</a> <a href=\"/services\">Our <b>Services</b></a>\n"
    "<a href=\"/doctors\">Meet the Doctors</a> <a href=\"/pricing\">Pricing</a> <a href=\"/blog\">Blog</a>\n"
    "<p>Call (555) 123-4567. Family owned since 1987. <a href=\"https://www.facebook.com/brightsmile/\">fb</a></p>\n"
    "<p>Book now online.</p></body></html>\n";
// The address in this page appears nowhere in BRIEF, so the exact comparison also fails if the
// brief starts to list emails. The page has no links, which is why starting at /about gives a
// brief from one page.
const char* const ABOUT = "<h1>About Bright Smile</h1><p>Write to Hello@BrightSmile.example</p>";
// Repeats a heading of the home page, which BRIEF lists once, so duplicates across pages must be
// dropped while "Implants" is still added at the end. The live site serves this same body at
// /doctors.
const char* const SERVICES = "<h2>Cleanings &amp; Whitening</h2><h2>Implants</h2>";

const char* const PIPELINE = R"({"version": 1, "me": {"name": "Mo Diaz"},
  "contacts": [{"id": "ann", "name": "Ann Lee", "title": "Owner", "company": "Bright Smile Dental", "website": "dent.example"},
    {"id": "bo", "name": "Bo Chan", "company": "Bo's", "website": ""}],
  "deals": [{"id": "bright", "contact_id": "ann", "stage": "lead", "gaps": ["no-ads", "no-reviews"]},
    {"id": "bright-2", "contact_id": "ann", "stage": "lead", "gaps": ["slow"]}],
  "activities": [], "suppression": []})";

// Ends right after the Sources heading so that each test can append its own list. The headings
// follow the order in which pages are read: two from the home page, then "About Bright Smile",
// then "Implants".
const char* const BRIEF =
    "# Brief: Bright Smile Dental\n\nPrepared for the call with Ann Lee (Owner).\n\n## The business\n\n"
    "- Site title: Bright Smile Dental\n"
    "- How they describe themselves: \"Gentle care for the whole family\"\n"
    "- In business since 1987\n- Rating on their site: 4.8 from 212 reviews\n- Phone: (555) 123-4567\n"
    "- Social: https://www.facebook.com/brightsmile\n\n## What they offer (their own headings)\n\n"
    "- Bright Smile\n- Cleanings & Whitening\n- About Bright Smile\n- Implants\n\n## What we noticed\n\n"
    "- Seen on the site: booking\n- Not seen: ordering, google ads tag, chat widget (a hint, not proof: ask)\n"
    "- Prospector found: no-ads, no-reviews\n\n## Talking points\n\n"
    "- [Zolva: 3 specific, true points from the facts above]\n\n## Questions to ask\n\n"
    "- How do most new customers find you today?\n- What happens when someone wants to book after hours?\n"
    "- [Zolva: 2 more, specific to this business]\n\n## Sources\n\n";

// The folder is a relative path and has to match the "pages/" prefix of the files that the cases
// write.
const std::vector<std::pair<std::string, std::string>> OFFLINE = {{"ZOLVA_TOOL_OFFLINE", "1"},
                                                                  {"ZOLVA_TOOL_PAGES", "pages"}};

// A saved page is named after its host and path, with the slash turned into an underscore:
// dent.example/about is read from dent.example_about.html. There is deliberately no file for
// /doctors, so a build from the home page ends with three pages, not four.
std::vector<std::pair<std::string, std::string>> replay_files() {
  return {{"pages/dent.example.html", HOME},
          {"pages/dent.example_about.html", ABOUT},
          {"pages/dent.example_services.html", SERVICES},
          {"closer/pipeline.json", PIPELINE}};
}

const char* const SOURCES = "- https://dent.example\n- https://dent.example/about\n- https://dent.example/services\n";

// Refusals expect empty standard output, a message on standard error and exit code 1, while
// missing arguments give 2. Where a refusal could leave something behind, the case also checks the
// disk: the id "../x" would turn closer/research/../x.md into closer/x.md, so that path must be
// absent. The pipeline in "elsewhere" shows that the brief goes under closer/research in the
// working folder, not beside the file named by --file.
TEST(BriefTool, OnReplayedPages) {
  std::vector<CliCase> cases = {
      {"build: the doctors page is not saved and is left out",
       rb({"build", "--contact", "ann"}),
       "",
       replay_files(),
       exact("Wrote closer/research/ann.md from 3 pages.\n"),
       exact(""),
       0,
       {{"closer/research/ann.md", exact(std::string(BRIEF) + SOURCES)}}},
      {"an empty --url falls back to the website; another pipeline folder still writes here",
       rb({"--file", "elsewhere/p.json", "build", "--contact", "ann", "--url", ""}),
       "",
       {{"pages/dent.example.html", HOME}, {"elsewhere/p.json", PIPELINE}},
       exact("Wrote closer/research/ann.md from 1 pages.\n"),
       exact(""),
       0,
       {{"closer/research/ann.md", contains("## Sources\n\n- https://dent.example\n")},
        {"elsewhere/closer", zt::absent()}}},
      {"--url wins over the website",
       rb({"build", "--contact", "bo", "--url", "https://DENT.example/about"}),
       "",
       replay_files(),
       exact("Wrote closer/research/bo.md from 1 pages.\n"),
       exact(""),
       0,
       {{"closer/research/bo.md", contains("# Brief: Bo's\n\nPrepared for the call with Bo Chan (contact).")}}},
      {"facts need no pipeline",
       rb({"facts", "--url", "dent.example"}),
       "",
       {{"pages/dent.example.html", "<title>T</title>\n<p>caf\xc3\xa9</p>"}},
       exact("{\n  \"title\": \"T\",\n  \"description\": null,\n  \"headings\": [],\n  \"phones\": [],\n  \"emails\": "
             "[],\n  \"since\": null,\n  \"rating\": null,\n  \"socials\": [],\n  \"tools_seen\": [],\n  "
             "\"tools_missing\": [\n    \"booking\",\n    \"ordering\",\n    \"google ads tag\",\n    \"chat "
             "widget\"\n  ],\n  \"sources\": [\n    \"https://dent.example\"\n  ]\n}\n")},
      {"no contact by that id (names do not count)",
       rb({"build", "--contact", "Ann Lee"}),
       "",
       replay_files(),
       exact(""),
       exact("No contact Ann Lee\n"),
       1,
       {{"closer/research", zt::absent()}}},
      {"no website", rb({"build", "--contact", "bo"}), "", replay_files(), exact(""),
       exact("Bo Chan has no website. Pass --url.\n"), 1},
      {"the start page cannot be read",
       rb({"build", "--contact", "ann", "--url", "gone.example"}),
       "",
       replay_files(),
       exact(""),
       exact("Could not read the site: <urlopen error [Errno -2] Name or service not known>\n"),
       1,
       {{"closer/research", zt::absent()}}},
      {"no pipeline",
       rb({"build", "--contact", "ann"}),
       "",
       {},
       exact(""),
       exact("No closer/pipeline.json yet. Run: deals.py init\n"),
       1},
      {"a pipeline that is not JSON",
       rb({"build", "--contact", "ann"}),
       "",
       {{"closer/pipeline.json", "{"}},
       exact(""),
       contains("Could not read the site: Expecting property name enclosed in double quotes"),
       1},
      {"the research folder cannot be made",
       rb({"build", "--contact", "ann"}),
       "",
       {{"pages/dent.example.html", HOME}, {"closer/pipeline.json", PIPELINE}, {"closer/research", "a file"}},
       exact(""),
       contains("Could not read the site: [Errno 17] File exists"),
       1,
       {{"closer/research", exact("a file")}}},
      {"a contact id that would leave the research folder",
       rb({"build", "--contact", "../x"}),
       "",
       {{"pages/dent.example.html", HOME},
        {"closer/pipeline.json",
         R"({"contacts": [{"id": "../x", "name": "X", "website": "dent.example"}], "deals": []})"}},
       exact(""),
       exact("Contact id '../x' cannot name a brief file.\n"),
       1,
       {{"closer/x.md", zt::absent()}}},
      {"no subcommand",
       rb({}),
       "",
       {},
       exact(""),
       contains("brief.py: error: the following arguments are required: cmd"),
       2},
      {"build needs --contact",
       rb({"build"}),
       "",
       {},
       exact(""),
       contains("error: the following arguments are required: --contact"),
       2},
  };
  // Taken by reference, since a copy would lose the setting and the cases would then look for live
  // pages.
  for (CliCase& c : cases) c.env = OFFLINE;
  zt::run_cli_cases(cases);
}

// The home page of a live site links to four pages worth reading, of which
// the researcher reads the first three, one second apart.
struct LiveSite {
  // Stays null when the test network is not supported on this machine, so a test must check it and
  // skip before using it.
  std::unique_ptr<zt::TestNet> net;
  LiveSite() {
    std::string why;
    if (!zt::test_net_supported(&why)) return;
    vove::DumpOpts o;
    // The body goes through dumps because the HTML holds quotes and newlines that would break the
    // JSON around it. For example, page("down", 500) gives {"status": 500, "body": "down"}.
    auto page = [&](const std::string& body, int status = 200) {
      return "{\"status\": " + std::to_string(status) + ", \"body\": " + vove::dumps(Val(body), o, 0) + "}";
    };
    // /services fails while /doctors serves the SERVICES body, so the same headings are still
    // found and BRIEF holds unchanged. /pricing has a page ready so that a request for it would
    // succeed and show up in the recorded paths.
    net = std::make_unique<zt::TestNet>(std::vector<std::string>{"dent.example"},
                                        "{\"dent.example\": {\"/\": " + page(HOME) + ", \"/about\": " + page(ABOUT) +
                                            ", \"/services\": " + page("down", 500) + ", \"/doctors\": " +
                                            page(SERVICES) + ", \"/pricing\": " + page("never asked for") + "}}");
  }
};

// Keeps the recorded order and repeats, so comparing the result checks the sequence of requests as
// well as the set. The value must be a list, because its pointer is used without a check.
std::vector<std::string> paths(const Val& reqs) {
  std::vector<std::string> out;
  for (const Val& q : *reqs.l) out.push_back(vove::get(q, "path").s);
  return out;
}

TEST(BriefTool, LiveSite) {
  LiveSite site;
  if (!site.net) GTEST_SKIP() << "no test network here";
  zt::TestNet& net = *site.net;
  zt::TempDir dir;
  // Written here because the case below brings no files of its own and runs in this same folder.
  zt::write_file(dir.file("closer/pipeline.json"), PIPELINE);
  net.run_cases({{"build from the live site, a failing page left out",
                  rb({"build", "--contact", "ann"}),
                  "",
                  {},
                  exact("Wrote closer/research/ann.md from 3 pages.\n"),
                  exact(""),
                  0,
                  {{"closer/research/ann.md",
                    exact(std::string(BRIEF) +
                          "- https://dent.example\n- https://dent.example/about\n- https://dent.example/doctors\n")}}}},
                dir.path);
  const Val reqs = vove::loads(net.requests_json());
  // Four requests but three pages in the brief: the failed /services uses up one of the three
  // links and is not replaced by /pricing. An assert, so that the loop below does not run on an
  // unexpected list.
  ASSERT_EQ(paths(reqs), (std::vector<std::string>{"/", "/about", "/services", "/doctors"}));
  for (std::size_t i = 0; i < reqs.l->size(); i++) {
    const Val& q = (*reqs.l)[i];
    // The pipeline gives the website without a scheme, so this shows that the tool chose https by
    // itself.
    EXPECT_TRUE(vove::get(q, "tls").b);
    EXPECT_EQ(vove::get(vove::get(q, "headers"), "user-agent").s, UA);
    EXPECT_EQ(vove::get(vove::get(q, "headers"), "accept").s, "text/html");
    if (i > 0) {
      // The first request has no earlier one to measure from. The limit sits a little under the
      // one-second pause to leave room for timing error.
      EXPECT_GE(vove::get(q, "time").f - vove::get((*reqs.l)[i - 1], "time").f, 0.95) << "pause before " << i;
    }
  }
}

// A start page that fails ends the run with exit code 1, even though the same /services answer is
// merely left out when it is reached through a link. The path /nothing is not in the site's table,
// and the expected answer for it is 404.
TEST(BriefTool, LiveStartPageFailsAndPausesWithBothVariables) {
  LiveSite site;
  if (!site.net) GTEST_SKIP() << "no test network here";
  zt::TestNet& net = *site.net;
  zt::TempDir dir;
  net.run_cases({{"a start page answering 404",
                  rb({"facts", "--url", "http://dent.example/nothing"}),
                  "",
                  {},
                  exact(""),
                  exact("Could not read the site: HTTP Error 404: Not Found\n"),
                  1},
                 {"a start page answering 500",
                  rb({"facts", "--url", "https://dent.example/services"}),
                  "",
                  {},
                  exact(""),
                  exact("Could not read the site: HTTP Error 500: Internal Server Error\n"),
                  1}},
                dir.path);
  // Both variables present, but not the replay: the pages come live, and
  // (as with replay) without the pause between them.
  net.reset_requests();
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  // This test never creates a "pages" folder, so a tool that took "0" as a request for replay
  // would find no page to read.
  opt.env = {{"ZOLVA_TOOL_OFFLINE", "0"}, {"ZOLVA_TOOL_PAGES", "pages"}};
  const zt::CmdResult r = net.run_tool(rb({"facts", "--url", "dent.example"}), opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Val facts = vove::loads(r.out);
  // Only the sources are compared, as they are enough to show that the pages came from the live
  // site, where /services fails and /doctors answers.
  EXPECT_EQ(vove::dumps(vove::get(facts, "sources"), {}, 0),
            R"(["https://dent.example", "https://dent.example/about", "https://dent.example/doctors"])");
  const Val reqs = vove::loads(net.requests_json());
  // The count covers this run alone, because the requests of the two failing cases were cleared
  // above. It also guards the index 3 used below.
  ASSERT_EQ(reqs.l->size(), 4u);
  // Three pauses of one second would put at least about 3 seconds between the first and the fourth
  // request. Staying under 0.9 rules out even a single pause.
  EXPECT_LT(vove::get((*reqs.l)[3], "time").f - vove::get((*reqs.l)[0], "time").f, 0.9);
}

}  // namespace
