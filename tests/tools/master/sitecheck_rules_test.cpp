// The site checker's rule catalogue, its findings as JSON objects and the
// path helpers of its command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "runtime/json.h"
#include "runtime/val.h"
#include "tools/vevazizov_master/site/site.h"

namespace {

using namespace vevazizov::master_sitecheck;

TEST(SitecheckRules, CatalogueAndListing) {
  // Positions in the catalogue are pinned here, so inserting or moving a rule shows up as a
  // failure. The lookup is case-sensitive and gives -1 for an unknown name.
  EXPECT_EQ(rule_index("broken-link"), 0);
  EXPECT_EQ(rule_index("local-url"), 16);
  EXPECT_EQ(rule_index("external-unverified"), 29);
  EXPECT_EQ(rule_index("Broken-Link"), -1);
  int errors = 0;
  // Each comparison adds 0 or 1, so the sum is the number of rules that fail the check.
  for (int i = 0; i < kRuleCount; ++i) errors += std::string(rules()[i].severity) == "error";
  EXPECT_EQ(errors, 17);
  const std::string text = list_rules();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 60);  // 61 lines, no final newline
  // Steps over three newlines in turn, which leaves the heading, the first rule and its fix line
  // for the comparison below.
  const size_t third_line_end = text.find('\n', text.find('\n', text.find('\n') + 1) + 1);
  EXPECT_EQ(text.substr(0, third_line_end),
            "Rules (error = fails the check, warn = review before shipping):\n"
            "  broken-link          error  Link to a page that does not load\n" +
                std::string(30, ' ') + "fix: Fix the href or create the page. Paths are case-sensitive on most hosts.");
  EXPECT_NE(text.find("\n  missing-description  warn   No meta description\n"), std::string::npos);
  EXPECT_EQ(text.back(), '.');
}

TEST(SitecheckRules, FindingAsJson) {
  // Only the rule, page and url are set. The severity and the fix text in the expected JSON are
  // found through the rule name, and the other fields show their defaults. Comparing the whole
  // string also pins the order of the keys.
  Finding f;
  f.rule = "missing-description";
  f.page = "http://127.0.0.1:1/";
  f.url = f.page;
  vove::DumpOpts opts;
  opts.indent = -1;
  EXPECT_EQ(vove::dumps(f.to_dict(), opts, 0),
            "{\"severity\": \"warn\", \"rule\": \"missing-description\", \"page\": \"http://127.0.0.1:1/\", "
            "\"url\": \"http://127.0.0.1:1/\", \"line\": 0, \"detail\": \"\", \"also_on\": 0, \"fix\": \"Add <meta "
            "name=\\\"description\\\" content=\\\"one or two plain sentences\\\">; search results and link previews "
            "use it.\"}");
  // The severity follows the current rule name, so changing the name turns warn into error.
  f.rule = "broken-link";
  EXPECT_EQ(f.severity(), "error");
}

TEST(SitecheckRules, PathHelpers) {
  // Slashes at the end of HOME are dropped before the rest is joined on. With HOME set to a lone
  // slash, "~/x" comes out as "//x".
  setenv("HOME", "/home/u//", 1);
  EXPECT_EQ(expanduser("~"), "/home/u");
  EXPECT_EQ(expanduser("~/site"), "/home/u/site");
  EXPECT_EQ(expanduser("~bob/site"), "~bob/site");
  EXPECT_EQ(expanduser("a/~"), "a/~");
  setenv("HOME", "/", 1);
  EXPECT_EQ(expanduser("~/x"), "//x");
  EXPECT_EQ(dirname_of("/x"), "/");
  // The path is cut at the last separator only, so the first of the two slashes stays. Both kinds
  // of slash separate.
  EXPECT_EQ(dirname_of("a//b"), "a/");
  EXPECT_EQ(dirname_of("name"), "");
  EXPECT_EQ(dirname_of("a\\b"), "a");
  EXPECT_EQ(basename_of("a/b\\c"), "c");
  EXPECT_EQ(basename_of("c"), "c");
}

}  // namespace
