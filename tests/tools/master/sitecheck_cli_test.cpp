// razeru-vidor/sitecheck through the real binary: its command line, its
// usage errors and a folder checked through the background preview server.
#include <gtest/gtest.h>

#include <string>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::exact;

const std::string kGood =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Home</title>"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<meta name=\"description\" content=\"d\"><link rel=\"icon\" href=\"/i.svg\">"
    "<meta property=\"og:image\" content=\"https://cdn.example/card.png\"></head>"
    "<body><h1>Home</h1></body></html>";

// Exit codes tell the outcomes apart: 2 for a command line that can't be used, 1 for a check that
// ran and failed. The bad-option cases name the target "site" without creating any files, yet
// expect the option's own message, so options must be judged before the target is looked up.
TEST(SitecheckCli, UsageErrors) {
  std::string no_icon = kGood;
  // The second literal only supplies the length to cut, so it must stay identical to the tag in
  // kGood. If the tag were no longer found, erase would throw std::out_of_range. The page left
  // over yields exactly one warning, which passes by default and fails under --strict.
  no_icon.erase(no_icon.find("<link rel=\"icon\""), std::string("<link rel=\"icon\" href=\"/i.svg\">").size());
  // Shared by three cases: a time-out of -1, one of nan and an image budget of -1. A nan compares
  // false against both bounds, so it checks that the range test does not let it slip through.
  const std::string range = "sitecheck: --timeout must be above 0 and at most 3600, --max-image-kb from 0 to 1048576\n";
  // In the unknown-rules case "zz,,aa" splits into zz, an empty piece and aa. Names are
  // case-sensitive, so broken-link is accepted while Broken-Link is not, and byte order puts the
  // capital B ahead of aa.
  zt::run_cli_cases({
      {.name = "rules listing ignores everything else",
       .args = {"razeru-vidor/sitecheck", "--list-rules", "--depth", "-5", "x"},
       .out = contains("Rules (error = fails the check, warn = review before shipping):\n  broken-link  ")},
      {.name = "version", .args = {"razeru-vidor/sitecheck", "--version"}, .out = exact("sitecheck 1.0.0\n")},
      {.name = "no target",
       .args = {"razeru-vidor/sitecheck", "--ignore", "nonsense"},
       .err = contains("usage: sitecheck [-h]"),
       .exit_code = 2},
      {.name = "no target message",
       .args = {"razeru-vidor/sitecheck"},
       .err = contains("\nsitecheck: give a URL, a folder or an .html file (or --list-rules)\n"),
       .exit_code = 2},
      {.name = "unknown rules sorted, empty pieces dropped",
       .args = {"razeru-vidor/sitecheck", "site", "--ignore", "zz,,aa", "--ignore", "broken-link,Broken-Link"},
       .err = exact("sitecheck: unknown rule(s): Broken-Link, aa, zz (see --list-rules)\n"),
       .exit_code = 2},
      {.name = "bad exclude pattern",
       .args = {"razeru-vidor/sitecheck", "site", "--exclude", "(a"},
       .err = contains("sitecheck: bad --exclude regex: missing ), unterminated subpattern"),
       .exit_code = 2},
      {.name = "limit 0",
       .args = {"razeru-vidor/sitecheck", "site", "--limit", "0"},
       .err = exact("sitecheck: --depth must be >= 0, --limit and --workers >= 1\n"),
       .exit_code = 2},
      {.name = "negative depth",
       .args = {"razeru-vidor/sitecheck", "site", "--depth", "-1"},
       .err = exact("sitecheck: --depth must be >= 0, --limit and --workers >= 1\n"),
       .exit_code = 2},
      {.name = "too many workers",
       .args = {"razeru-vidor/sitecheck", "site", "--workers", "65"},
       .err = exact("sitecheck: --workers must be at most 64\n"),
       .exit_code = 2},
      {.name = "negative time-out would wait forever",
       .args = {"razeru-vidor/sitecheck", "site", "--timeout", "-1"},
       .err = exact(range),
       .exit_code = 2},
      {.name = "time-out that is not a number",
       .args = {"razeru-vidor/sitecheck", "site", "--timeout", "nan"},
       .err = exact(range),
       .exit_code = 2},
      {.name = "negative image budget",
       .args = {"razeru-vidor/sitecheck", "site", "--max-image-kb", "-1"},
       .err = exact(range),
       .exit_code = 2},
      {.name = "missing path that is no domain",
       .args = {"razeru-vidor/sitecheck", "nosuchdir"},
       .out = exact(""),
       .err = exact("sitecheck: no such file, folder or URL: nosuchdir\n"),
       .exit_code = 2},
      {.name = "a folder that passes",
       .args = {"razeru-vidor/sitecheck", "site"},
       .files = {{"site/index.html", kGood}, {"site/i.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}},
       .out = contains("\nNot checked: 1 external URL (add --external to include them).\n\nPASS: 0 errors, 0 "
                       "warnings.\n")},
      {.name = "warnings alone pass",
       .args = {"razeru-vidor/sitecheck", "site"},
       .files = {{"site/index.html", no_icon}},
       .out = contains("\nPASS: 0 errors, 1 warnings. Review the warnings before you ship.\n")},
      {.name = "warnings fail with strict",
       .args = {"razeru-vidor/sitecheck", "site", "--strict"},
       .files = {{"site/index.html", no_icon}},
       .out = contains("\nFAIL: 0 errors, 1 warnings. Fix the warnings (--strict), then run sitecheck again.\n"),
       .exit_code = 1},
  });
}

TEST(SitecheckCli, FolderReportFileAndFileTargets) {
  zt::TempDir tmp;
  // The anchor points at a file that is never written, so the server's 404 for it becomes the
  // expected finding.
  zt::write_file(tmp.file("my site/page.html"), kGood + "<a href=\"/gone.html\">x</a>");
  // Gives the icon link a target, leaving the dead anchor as the sole finding.
  zt::write_file(tmp.file("my site/i.svg"), "<svg/>");
  zt::CmdOptions o;
  // The relative report path resolves against this directory. Nothing here creates out/deep, so
  // the tool has to make both levels itself.
  o.cwd = tmp.path;
  // The space is percent-encoded in the URL and must be decoded to reach "my site" on disk.
  const std::string target = "file://" + tmp.path + "/my%20site/page.html";
  const zt::CmdResult r =
      zt::run_tool({"razeru-vidor/sitecheck", target, "--json", "--report", "out/deep/r.json"}, o);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Stops the test here on empty output, since back() and size() - 1 below need at least one
  // character.
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  // Standard output carries one newline more than the report file; the rest must match byte for
  // byte.
  EXPECT_EQ(zt::read_file(tmp.file("out/deep/r.json")), r.out.substr(0, r.out.size() - 1));
  const vove::Val report = vove::loads(r.out);
  ASSERT_TRUE(report.is_dict());
  // Reads the dictionary's items in order, so this pins served_from as the last key.
  EXPECT_EQ(report.d->items.back().first, "served_from");
  EXPECT_EQ(vove::S(report, "served_from"), tmp.path + "/my site");
  const std::string start = vove::S(report, "start_url");
  // Compares only the last path segment, leaving the server's address and port out of it. The page
  // sits directly under the root because its parent folder is what gets served.
  EXPECT_EQ(start.substr(start.rfind('/')), "/page.html");
  const vove::Val findings = vove::get(report, "findings");
  // Must hold before at(0) is used below.
  ASSERT_EQ(findings.l->size(), 1u);
  EXPECT_EQ(vove::S(findings.l->at(0), "rule"), "broken-link");
  EXPECT_EQ(vove::S(findings.l->at(0), "detail"), "HTTP 404, linked from /page.html line 1");
  // Searches the raw text because parsing would lose the two-space indent.
  EXPECT_NE(r.out.find("\n  \"tool\": \"sitecheck\",\n  \"version\": \"1.0.0\",\n"), std::string::npos);
}

}  // namespace
