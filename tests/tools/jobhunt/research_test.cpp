// roduvi-research/brief through the real binary with saved SEC and feed
// answers: the command line, the loop, sec and feeds reports, and a brief
// written, refused over an existing one, rebuilt and printed. A bad remote
// document costs its source a note; the brief is still written.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/tool_calls.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Takes the words by value so they can be moved on: a case may hand over a temporary or a local it
// has finished with. The tool's name is put in front here, in one place.
std::vector<std::string> brief(std::vector<std::string> w) {
  return zt::tool_args("roduvi-research/brief", std::move(w));
}

// ZOLVA_SKILL_DIR is a relative path and has to match the skill/ prefix of the names in files().
// Rename one without the other and the tool no longer finds its data.
const std::vector<std::pair<std::string, std::string>> ENV = {{"ZOLVA_SKILL_DIR", "skill"}, {"SEC_USER_AGENT", ""}};

// Each company drives one path through the SEC lookup: Acme Corp goes by ticker, Private Co has
// neither ticker nor cik, Listed Co has a numeric cik, Broken Co a text cik whose saved answer is
// malformed, and Sneaky Co a cik that is not digits. The cases ask for "acme corp" and the brief
// still prints "Acme Corp", so names match without regard to case and the spelling of this key is
// the one shown.
const std::string COMPANIES = R"({"companies": {
  "Acme Corp": {"ticker": "ACME", "careers": "https://acme.example/careers",
    "feeds": [{"id": "blog", "name": "Acme Blog", "url": "https://blog.acme.example/feed"},
              {"id": "bad", "name": "Bad Feed", "url": "https://bad.example/rss"}]},
  "Private Co": {"feeds": []},
  "Listed Co": {"cik": 77, "feeds": []},
  "Broken Co": {"cik": "43", "feeds": []},
  "Sneaky Co": {"cik": "../../etc/x", "feeds": []}}})";
// The community note comes first on purpose: the reports must print the official one ahead of it,
// so an order copied straight from the file would fail. Only the official note has a source, which
// its printed line carries.
const std::string LOOPS = R"({"verified": "2025-01", "companies": {"acme corp": {"reel_summary": "Two rounds.",
  "notes": [{"kind": "community", "text": "Live coding"},
            {"kind": "official", "text": "Recruiter call", "source": "https://acme.example/hiring"}],
  "prep_pages": [{"title": "How We Hire", "url": "https://acme.example/hire"}]}}})";
// There is no placeholder for the build notes. BRIEF ends with a "Notes from the build" section
// all the same, because the tool appends it after the filled template.
const std::string TEMPLATE =
    "# {{company}}{{for_line}} ({{today}})\nRole: {{role}} on {{team}}\n## Business\n{{business}}\n## News\n{{news}}\n"
    "## Culture\n{{culture}}\n## Team\n{{team_section}}\n## Loop\n{{loop}}\n## Sources\n{{sources}}\n";
// ACME is the second entry, so the lookup has to go past the first. AAPL serves the --ticker case:
// 320193 is padded to CIK0000320193, and files() holds no answer under that name, which gives the
// expected note.
const std::string TICKERS = R"({"0": {"cik_str": 320193, "ticker": "AAPL"}, "1": {"cik_str": 42, "ticker": "ACME"}})";
// The lists under "recent" are columns of one table: index 0 of each describes the 8-K, index 1
// the 10-K. Keep them the same length when adding a filing. The links drop the dashes of the
// accession number, so 0000000042-25-000002 becomes 000000004225000002.
const std::string SUBMISSIONS = R"({"cik": "42", "name": "ACME CORP", "tickers": ["ACME"], "exchanges": ["Nasdaq"],
  "sicDescription": "Software.", "fiscalYearEnd": "1231",
  "addresses": {"business": {"street1": "1 MAIN ST", "city": "SPRINGFIELD", "stateOrCountry": "IL"}},
  "filings": {"recent": {"form": ["8-K", "10-K"], "filingDate": ["2025-06-01", "2025-02-01"],
    "reportDate": ["", "2024-12-31"], "accessionNumber": ["0000000042-25-000002", "0000000042-25-000001"],
    "primaryDocument": ["a.htm", "k.htm"], "items": ["2.02,9.01", ""]}}})";
// 23:30 on 27 May at -0500 is 04:30 UTC on 28 May, so the reports must say 2025-05-28. That is 33
// days before the fixed day of 2025-06-30, so the default window has to reach at least that far
// back.
const std::string FEED = R"(<rss><channel>
<item><title>Launch</title><link>https://blog.acme.example/launch</link><pubDate>Tue, 27 May 2025 23:30:00 -0500</pubDate></item>
</channel></rss>)";

// Names under off/ are the ones the tool looks up when offline: the ten-digit CIK for submissions
// and the feed's id for feeds. A feed given by --feed is looked up as feed-extra-1.xml, which is
// left out here so that those cases end in a note.
std::vector<std::pair<std::string, std::string>> files() {
  return {{"skill/companies.json", COMPANIES},
          {"skill/loops.json", LOOPS},
          {"skill/brief.template.md", TEMPLATE},
          {"off/company_tickers.json", TICKERS},
          {"off/submissions-CIK0000000042.json", SUBMISSIONS},
          // A short "items" column and a feed date of month 13: each costs its source a note.
          {"off/submissions-CIK0000000043.json",
           R"({"filings": {"recent": {"form": ["8-K", "8-K"], "items": ["1.01"]}}})"},
          {"off/feed-blog.xml", FEED},
          {"off/feed-bad.xml", "<rss><item><title>x</title><pubDate>2024-13-05T10:00:00Z</pubDate></item></rss>"}};
}

// Three cases expect this whole text, so a change in the tool's wording is made once, here.
// Filings come before blog posts in the news, and Bad Feed stays among the sources although
// reading it failed. The name Ada comes from --candidate in one case and from the profile in the
// others.
const std::string BRIEF =
    "# Acme Corp for Ada (2025-06-30)\nRole: PM on the team\n## Business\n"
    "- ACME CORP (ACME on Nasdaq). Industry code: Software. Headquarters on file with the SEC: 1 Main St, "
    "Springfield, IL. Fiscal year ends December 31.\n"
    "- Annual report: 10-K for the year ended 2024-12-31, filed 2025-02-01: "
    "https://www.sec.gov/Archives/edgar/data/42/000000004225000001/k.htm. Item 1 (Business) says what the company "
    "does and how it makes money; Item 1A lists its risks.\n"
    "- (fill in) Two or three lines in your own words from Item 1, including the segment this team sits in.\n"
    "## News\n"
    "- 2025-06-01 8-K: earnings results https://www.sec.gov/Archives/edgar/data/42/000000004225000002/a.htm\n"
    "- Latest results: the 8-K of 2025-06-01 (item 2.02) carries the press release as an exhibit. Quote revenue and "
    "growth from it, never from memory.\n"
    "- 2025-05-28 Acme Blog: Launch https://blog.acme.example/launch\n"
    "- (fill in) What this news means for the team you'd join, in one line.\n"
    "## Culture\n- Read the company's own words: How We Hire (https://acme.example/hire)\n"
    "- (fill in) What the company says it values, from its own pages, and what employees say in public talks or "
    "posts (label those as personal views).\n"
    "## Team\n- (fill in) The team, from the posting.\n"
    "- (fill in) What the team builds, its stack and its recent launches, from the posting, the team's engineering "
    "blog posts and public talks.\n"
    "- (fill in) The hiring manager, if public: /roduvi-connector researches them from public professional sources "
    "only.\n"
    "## Loop\nIn one line (community summary): Two rounds.\n- Recruiter call [source: https://acme.example/hiring]\n"
    "- Community-reported, not confirmed by the company: Live coding\n"
    "## Sources\n"
    "- SEC EDGAR filings for ACME CORP: https://www.sec.gov/cgi-bin/browse-edgar?action=getcompany&CIK=0000000042\n"
    "- Acme Blog (feed): https://blog.acme.example/feed\n- Bad Feed (feed): https://bad.example/rss\n"
    "- Careers site: https://acme.example/careers\n- How We Hire: https://acme.example/hire\n"
    "\n## Notes from the build\n\n"
    "- Bad Feed: time data '2024-13-05 10:00:00' does not match format '%Y-%m-%d %H:%M:%S'\n";
// The counts follow from the fixtures: the 8-K and the 10-K are the 2 filings, Launch is the 1
// post, and the official and community notes make 2. The feed's failure is reported here as well
// as inside the brief.
const std::string WROTE =
    "Wrote roduvi/companies/acme-corp.md: 2 filings, 1 blog posts, 2 loop notes. Fill the (fill in) lines from the "
    "sources.\nnote: Bad Feed: time data '2024-13-05 10:00:00' does not match format '%Y-%m-%d %H:%M:%S'\n";

// Every case lists the files it needs, so cases can be added or reordered freely, unlike the steps
// of BriefStory.
TEST(ResearchCli, CommandLineAndReports) {
  // The fixed day keeps the date windows from moving with the clock, and the saved answers take
  // the place of the network.
  const std::vector<std::string> off = {"--offline", "off", "--today", "2025-06-30"};
  // Cases about fetched data go through this. The case without an identity must not: offline runs
  // need no identity, so with --offline it would never reach the message it expects.
  auto with = [&off](std::vector<std::string> w) {
    w.insert(w.end(), off.begin(), off.end());
    return brief(std::move(w));
  };
  // The exit code tells the outcomes apart: 0 when there is something to report, 1 when nothing
  // was found or the tool failed, 2 for a wrong command line. Notes alone do not make a failure:
  // "feeds" loses two of its three feeds and still ends with 0, because one post was read. A feed
  // from --feed is named after its host, as news.example, or after the text itself when that is no
  // URL, as plain.
  std::vector<CliCase> cases = {
      {"no subcommand", brief({}), "", {}, contains("usage: brief [-h] {build,loop,sec,feeds} ...\n"), exact(""), 2},
      {"company required", brief({"sec"}), "", {}, exact(""),
       contains("brief sec: error: the following arguments are required: --company\n"), 2},
      {"days not a number", brief({"loop", "--company", "x", "--days", "many"}), "", {}, exact(""),
       contains("brief loop: error: argument --days: invalid int value: 'many'\n"), 2},
      {"loop", brief({"loop", "--company", "ACME corp"}), "", files(),
       exact("acme corp interview loop (verified 2025-01)\nIn one line (community summary): Two rounds.\n"
             "- Recruiter call [source: https://acme.example/hiring]\n"
             "- Community-reported, not confirmed by the company: Live coding\n"),
       exact(""), 0, {}, ENV},
      {"loop missing as json", brief({"loop", "--company", "Nope", "--json"}), "", files(),
       exact("{\n  \"company\": \"Nope\",\n  \"loop\": null\n}\n"), exact(""), 1, {}, ENV},
      {"loops file not an object", brief({"loop", "--company", "x"}), "", {{"skill/loops.json", "[1]"}}, exact(""),
       exact("roduvi-research/brief: AttributeError: 'list' object has no attribute 'get'\n"), 1, {}, ENV},
      {"sec", with({"sec", "--company", "acme corp"}), "", files(),
       exact("- ACME CORP (ACME on Nasdaq). Industry code: Software. Headquarters on file with the SEC: 1 Main St, "
             "Springfield, IL. Fiscal year ends December 31.\n"
             "- Annual report: 10-K for the year ended 2024-12-31, filed 2025-02-01: "
             "https://www.sec.gov/Archives/edgar/data/42/000000004225000001/k.htm. Item 1 (Business) says what the "
             "company does and how it makes money; Item 1A lists its risks.\n"
             "- (fill in) Two or three lines in your own words from Item 1, including the segment this team sits in.\n"
             "- 2025-06-01 8-K: earnings results https://www.sec.gov/Archives/edgar/data/42/000000004225000002/a.htm\n"
             "- Latest results: the 8-K of 2025-06-01 (item 2.02) carries the press release as an exhibit. Quote "
             "revenue and growth from it, never from memory.\n"),
       exact(""), 0, {}, ENV},
      {"sec of a private company", with({"sec", "--company", "Private Co"}), "", files(),
       exact("(fill in) No SEC filings in this brief. Private companies do not file with the SEC: use the company's "
             "own about, press and blog pages.\n"
             "(fill in) Nothing fetched. Check the company's newsroom and blog.\n"
             "note: Private Co is not in companies.json and no --ticker was given: no SEC filings (private companies "
             "do not file)\n"),
       exact(""), 1, {}, ENV},
      {"sec without identity online", brief({"sec", "--company", "Listed Co", "--json"}), "", files(),
       exact("{\n  \"sec\": null,\n  \"notes\": [\n    \"SEC filings skipped: pass --user-agent \\\"Your Name "
             "you@example.com\\\", set SEC_USER_AGENT, or add sec_user_agent to roduvi/profile.json (SEC asks every "
             "script to identify itself)\"\n  ]\n}\n"),
       exact(""), 1, {}, ENV},
      {"short column becomes a note", with({"sec", "--company", "Broken Co"}), "", files(),
       contains("note: SEC: list index out of range\n"), exact(""), 1, {}, ENV},
      {"a cik that is no number never reaches a path", with({"sec", "--company", "Sneaky Co"}), "", files(),
       contains("note: SEC: --cik must be 1 to 10 digits, got '../../etc/x'\n"), exact(""), 1, {}, ENV},
      {"ticker from the command line", with({"sec", "--company", "Someone", "--ticker", "aapl", "--json"}), "",
       files(), contains("\"notes\": [\n    \"SEC: offline: no file submissions-CIK0000320193.json\"\n  ]\n"),
       exact(""), 1, {}, ENV},
      {"feeds", with({"feeds", "--company", "Acme Corp", "--feed", "https://news.example/x/rss"}), "", files(),
       exact("2025-05-28  Acme Blog                Launch\n            https://blog.acme.example/launch\n"
             "note: Bad Feed: time data '2024-13-05 10:00:00' does not match format '%Y-%m-%d %H:%M:%S'\n"
             "note: news.example: offline: no file feed-extra-1.xml\n"),
       exact(""), 0, {}, ENV},
      {"feeds as json", with({"feeds", "--company", "Private Co", "--json", "--feed", "plain"}), "", files(),
       exact("{\n  \"posts\": [],\n  \"notes\": [\n    \"plain: offline: no file feed-extra-1.xml\"\n  ]\n}\n"),
       exact(""), 1, {}, ENV},
      {"no feed posts", with({"feeds", "--company", "Private Co"}), "", files(), exact("No posts in the window.\n"),
       exact(""), 1, {}, ENV},
  };
  // No directory is passed, whereas BriefStory passes one so that its steps can share it.
  zt::run_cli_cases(cases);
}

// The order of the steps matters, because each one works on what the earlier ones left in the same
// directory.
TEST(ResearchCli, BriefStory) {
  const zt::TempDir tmp;
  // Written once for the whole story, so a step lists only the files it adds or changes.
  for (const auto& [path, text] : files()) zt::write_file(tmp.file(path), text);
  const std::vector<std::string> base = {"build", "--company", "acme corp", "--offline", "off", "--today",
                                         "2025-06-30", "--role", "PM"};
  // The extra words follow the base ones, and the later of two equal options wins. The last step
  // relies on this: its "--today someday" replaces 2025-06-30. Each call copies base, so one
  // step's options do not leak into the next.
  auto run = [&base](std::vector<std::string> more) {
    std::vector<std::string> w = base;
    w.insert(w.end(), more.begin(), more.end());
    return brief(std::move(w));
  };
  // The refusal has its own exit code, 3, so a script can tell a brief that was kept from a
  // failure.
  const std::string exists =
      "brief: roduvi/companies/acme-corp.md already exists (it may hold your edits). Use --stdout to compare or "
      "--force to rebuild it.\n";
  // Printing first must leave no file behind. The write step adds the profile, which later steps
  // still read: the print beside an existing brief says "for Ada" without --candidate. "my edits"
  // is then put in place of the brief and must survive both the refusal and --stdout, until
  // --force rebuilds the full text. Without --team the role line says "the team"; with it, "Core".
  std::vector<CliCase> story = {
      {"print only", run({"--stdout", "--candidate", "Ada"}), "", {}, exact(BRIEF), exact(""), 0,
       {{"roduvi/companies/acme-corp.md", absent()}}, ENV},
      {"write", run({}), "", {{"roduvi/profile.json", R"({"name": "Ada"})"}}, exact(WROTE), exact(""), 0,
       {{"roduvi/companies/acme-corp.md", exact(BRIEF)}}, ENV},
      {"kept without force", run({"--candidate", "Bob"}), "", {{"roduvi/companies/acme-corp.md", "my edits"}},
       exact(""), exact(exists), 3, {{"roduvi/companies/acme-corp.md", exact("my edits")}}, ENV},
      {"print beside an existing brief", run({"--stdout"}), "", {}, contains("# Acme Corp for Ada (2025-06-30)\n"),
       exact(""), 0, {{"roduvi/companies/acme-corp.md", exact("my edits")}}, ENV},
      {"force", run({"--force"}), "", {}, exact(WROTE), exact(""), 0,
       {{"roduvi/companies/acme-corp.md", exact(BRIEF)}}, ENV},
      {"out elsewhere", run({"--out", "deep/er/b.md", "--team", "Core"}), "", {},
       contains("Wrote deep/er/b.md: 2 filings,"), exact(""), 0,
       {{"deep/er/b.md", contains("Role: PM on Core\n")}}, ENV},
      {"no day to date the brief", run({"--today", "someday", "--stdout"}), "", {}, exact(""),
       exact("roduvi-research/brief: TypeError: unsupported operand type(s) for -: 'NoneType' and "
             "'datetime.date'\n"),
       1, {}, ENV},
  };
  // Passing tmp.path is what makes the steps share one directory. Without it the profile and the
  // edited brief would not carry over.
  zt::run_cli_cases(story, tmp.path);
}

}  // namespace
