// vexmora/search: text matching and ranking as functions (difflib's ratio as
// the oracle for the term similarity), and the command line, the domain and
// stack searches, the design system and its saved files through the real
// binary over a generated miniature skill folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "runtime/tool.h"
#include "tools/vevazizov_design/design.h"

namespace {

using namespace vevazizov::vexmo;
using zt::CliCase;
using zt::contains;
using zt::exact;

TEST(DesignText, TokensPhrasesAndSimilarity) {
  // The rows fix the token rules by example. Case is lowered and British spelling folded, so
  // "Colours" gives "colors", and short forms are written out, so "a11y" gives "accessibility" and
  // "q&a" gives two words. The "Mode" of "Dark-Mode" is dropped, while "scroll-triggered" keeps
  // both halves. Repeats stay and order is kept, so code that needs distinct terms must remove
  // doubles itself.
  const std::vector<std::pair<std::string, std::vector<std::string>>> tokens = {
      {"Colours and Dark-Mode", {"colors", "dark"}},
      {"a11y nav-bar", {"accessibility", "navigation", "bar"}},
      {"navigation", {"navigation"}},
      {"q&a", {"question", "answer"}},
      {"ux/ui x a", {"ux", "ui"}},
      {"card card", {"card", "card"}},
      {"scroll-triggered", {"scroll", "triggered"}},
      {"the and for", {}},
  };
  // The input is printed with a failure because the rows share one assertion, and the line number
  // alone would not tell which one broke.
  for (const auto& [text, want] : tokens) EXPECT_EQ(tokenize(text), want) << text;
  // An empty needle has no position, so the search answers -1, yet the phrase test on the next
  // line calls an empty phrase contained. A caller cannot replace one check with the other without
  // treating the empty string apart.
  EXPECT_EQ(find_bounded("abc", "", 0), -1);
  EXPECT_TRUE(contains_phrase("anything", ""));
  // A phrase made of punctuation needs no boundary: "#" is found although it stands between a
  // letter and a digit.
  EXPECT_TRUE(contains_phrase("brand#1", "#"));
  // The underscore counts as part of a word, so "hero" ends in the middle of one here. The hyphen
  // in the next line is a boundary, which makes the same phrase match.
  EXPECT_FALSE(contains_phrase("hero_section", "hero"));
  EXPECT_TRUE(contains_phrase("hero-section", "hero"));
  // The search must go on after a hit that fails the boundary test. At offset 0 "hero" runs on
  // into "heroes" and is refused, and the match is the separate word at offset 7.
  EXPECT_EQ(find_bounded("heroes hero", "hero", 0), 7);

  // Ratcliff/Obershelp on code points, as Python's difflib computes it.
  struct Ratio {
    std::string a, b;
    double want;
  };
  // The ratio is twice the matched length over the summed lengths. For "pricng" and "pricing" the
  // blocks "pric" and "ng" match 6 characters, giving 12 / 13; for "abcd" and "bcda" only "bcd"
  // counts, giving 6 / 8. The accented row tells code points from bytes: 3 matches in 4 + 4
  // characters make 0.75, where counting bytes would make 6 / 9. Two empty strings count as equal,
  // which also avoids dividing by zero.
  const std::vector<Ratio> ratios = {
      {"", "", 1.0},
      {"", "abc", 0.0},
      {"pricing", "pricing", 1.0},
      {"pricng", "pricing", 12.0 / 13},
      {"plns", "plans", 8.0 / 9},
      {"abcd", "bcda", 0.75},
      {"caf\xc3\xa9", "cafe", 0.75},
  };
  // Values such as 12 / 13 have no exact binary form, so the comparison allows a few units in the
  // last place instead of asking for identical bits.
  for (const Ratio& r : ratios) EXPECT_DOUBLE_EQ(seq_ratio(r.a, r.b), r.want) << r.a << " / " << r.b;

  EXPECT_TRUE(has_hex_color("use #fff here"));
  // Eight digits, a colour with alpha, are accepted as well as three.
  EXPECT_TRUE(has_hex_color("#ff000080"));
  // The refusals cover both ends of the run: two digits are too few and nine too many, a letter
  // right before the "#" spoils the match, and in "#abcdefg" six good digits are followed by a
  // letter that is no hex digit. Without the check on what follows, the last two would pass on
  // their first digits.
  EXPECT_FALSE(has_hex_color("#ff"));
  EXPECT_FALSE(has_hex_color("a#fff"));
  EXPECT_FALSE(has_hex_color("#abcdefg"));
  EXPECT_FALSE(has_hex_color("#123456789"));
}

TEST(DesignText, Bm25RanksAndCovers) {
  BM25 index;
  // The empty document sits in the middle on purpose: it must keep its index, so that the numbers
  // in the ranking still point at the caller's rows.
  index.fit({"glass cards", "", "glass glass blur"});
  // The result holds pairs of document index and score, best first. Document 2 has both query
  // words and "glass" twice, so it beats document 0, which has "glass" alone.
  const auto ranked = index.score("glass blur");
  // Documents that match nothing stay in the list with a score of 0, so callers have to drop them
  // themselves. The size is asserted fatally because the lines below index into the result.
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].first, 2u);
  EXPECT_EQ(ranked[2].first, 1u);
  EXPECT_EQ(ranked[2].second, 0.0);
  // Coverage is the share of distinct query terms that the index knows. "card" counts once and is
  // unknown, since the document says "cards", and "glass" is known, so 1 of 2 gives 0.5. Counting
  // the repeat would give 1 of 3.
  EXPECT_DOUBLE_EQ(coverage(index, "card card glass"), 0.5);
  EXPECT_DOUBLE_EQ(coverage(index, "the of"), 0.0);
  BM25 empty;
  empty.fit({"", ""});
  // The average length of empty documents would be 0, and BM25 divides by it when it normalises
  // for length, so 1.0 stands in.
  EXPECT_DOUBLE_EQ(empty.avg_doc_length, 1.0);
  // Equal scores keep document order.
  BM25 ties;
  ties.fit({"alpha", "alpha"});
  EXPECT_EQ(ties.score("alpha")[0].first, 0u);
}

TEST(DesignText, PalettesAndSlugs) {
  // The result is optional and is dereferenced directly here. The first three lines show what is
  // accepted: the three-digit form, digits without "#", and more than one "#" in front.
  EXPECT_DOUBLE_EQ(*luminance("#fff"), 1.0);
  EXPECT_DOUBLE_EQ(*luminance("FFFFFF"), 1.0);
  EXPECT_DOUBLE_EQ(*luminance("##ffffff"), 1.0);
  EXPECT_DOUBLE_EQ(*luminance("#000"), 0.0);
  // Five digits, letters outside the hex range and an empty string give no value at all, not a
  // luminance of 0, which would be taken for black.
  for (const char* bad : {"#12345", "#GGGGGG", ""}) EXPECT_FALSE(luminance(bad)) << bad;
  // In dark mode the list is split at the plus signs, the piece about dark mode goes, and the
  // empty piece between two signs goes with it before the rest is joined again.
  EXPECT_EQ(filter_anti("Bright colors + Dark mode toggle + + Low contrast", "dark"), "Bright colors + Low contrast");
  // In light mode the text comes back untouched, and even the empty piece survives, so this
  // function cannot be relied on to tidy a list.
  EXPECT_EQ(filter_anti("a + + b", "light"), "a + + b");
  Row light;
  // The ring and accent colours are chosen to force the fallback: #111111 is nearly as dark as the
  // derived background, while #FFFFFF stands out clearly. The row has no Card or Border cell, so
  // the function has to add them.
  light.cells = {{"Product Type", "SaaS"}, {"Background", "#FFFFFF"}, {"Ring", "#111111"}, {"Accent", "#FFFFFF"}};
  const Row dark = derive_dark(light);
  EXPECT_EQ(dark.get("Background"), "#0F172A");
  EXPECT_EQ(dark.get("Ring"), "#FFFFFF");  // the ring fails, the accent passes
  EXPECT_EQ(dark.get("Card"), "#111827");
  // Cells that the light row lacks are appended, which puts Border last, while cells already there
  // keep their place, as Product Type does at index 0. Cell order matters to code that prints a
  // row in sequence.
  EXPECT_EQ(dark.cells.back().first, "Border");
  EXPECT_EQ(dark.cells[0], (std::pair<std::string, std::string>{"Product Type", "SaaS"}));
  EXPECT_EQ(safe_slug("My Great App!", "x"), "my-great-app");
  // The space turns into a hyphen and the hyphen already there is kept, so the two are not merged.
  // Changing this would change the folder and file names of saved design systems.
  EXPECT_EQ(safe_slug("a -b", "x"), "a--b");
  // Letters outside ASCII are dropped. When nothing is left the second argument is used, so the
  // slug is not empty and can serve as a path component.
  EXPECT_EQ(safe_slug("\xc3\xa9\xc3\xa9", "page"), "page");
  EXPECT_EQ(safe_slug("", "default"), "default");
  EXPECT_EQ(split_plus(" a + + b +"), (std::vector<std::string>{"a", "b"}));
  // The replacement contains the text searched for, so the scan must go on behind what it
  // inserted; starting again at the same place would never end.
  EXPECT_EQ(replace_all("a-b-c", "-", "--"), "a--b--c");
  // The fatal check on the next line guards the dereference, because a dial may be absent.
  const auto dial = resolve_dial("density", 5);
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->spacing_scale[2], (std::pair<std::string, std::string>{"md", "16px"}));
  // A value above the range is lowered to 10, but 0 in the next line gives no dial, so the two
  // ends are treated differently. The command line refuses 11 before it gets this far.
  EXPECT_EQ(resolve_dial("variance", 15)->value, 10);
  EXPECT_FALSE(resolve_dial("motion", 0));
  // The condition looks for whole words in the query: "book an appointment" switches it on, but
  // the plural "appointments" alone does not. "must_have" holds even for an empty query, and an
  // unknown name such as "if_nothing" counts as inactive.
  EXPECT_TRUE(condition_active("if_booking", "book an appointment"));
  EXPECT_FALSE(condition_active("if_booking", "appointments"));
  EXPECT_TRUE(condition_active("must_have", ""));
  EXPECT_FALSE(condition_active("if_nothing", "anything"));
}

// The usage errors compare stderr in full against this text, so a new option, or a change in the
// indentation of the continuation lines, has to be made here too.
const std::string USAGE =
    "usage: vexmora/search [-h] [--domain DOMAIN] [--rtl [LEVEL]] [--stack STACK] [--max-results 1-20] [--json] "
    "[--full]\n"
    "                            [--design-system] [--project-name NAME] [--format {ascii,markdown}] [--persist] "
    "[--page PAGE]\n"
    "                            [--output-dir DIR] [--force] [--variance 1-10] [--motion 1-10] [--density 1-10] "
    "query\n";

// Builds a case for a refused command line: nothing on stdout, the usage and one error line on
// stderr, exit code 2. The arguments are taken by value because the tool's name is inserted in
// front of them.
CliCase usage_error(const std::string& name, std::vector<std::string> args, const std::string& message) {
  args.insert(args.begin(), "vexmora/search");
  return {.name = name, .args = args, .out = exact(""), .err = exact(USAGE + "vexmora/search: error: " + message + "\n"),
          .exit_code = 2};
}

TEST(DesignSearch, CommandLine) {
  // Several rows depend on the order of parsing. A bad option before "-h" wins, while "-h" after a
  // query prints the usage. "full" is swallowed as the level of "--rtl", but "Full" is not a level
  // and becomes the query, leaving "x" over. In the last row "-p" takes "--json" as its value, so
  // the error appears as plain text, and " 2_0 " passes as the number 20; the run then fails only
  // on the table.
  zt::run_cli_cases({
      usage_error("no arguments", {}, "the following arguments are required: query"),
      usage_error("an option error beats a later help", {"--bogus", "-h"}, "unrecognized arguments: --bogus"),
      usage_error("two words", {"dark", "mode"}, "unrecognized arguments: mode"),
      usage_error("a capitalised level is the query", {"--rtl", "Full", "x"}, "unrecognized arguments: x"),
      usage_error("a level and no query", {"--rtl", "full"}, "the following arguments are required: query"),
      usage_error("results 0", {"-n", "0", "q"}, "argument --max-results/-n: invalid choice: '0' (choose from 1-20)"),
      usage_error("results 21", {"--max-results", "21", "q"},
                  "argument --max-results/-n: invalid choice: '21' (choose from 1-20)"),
      usage_error("results word", {"-n", "many", "q"},
                  "argument --max-results/-n: invalid choice: 'many' (choose from 1-20)"),
      usage_error("results last", {"q", "-n"}, "argument --max-results/-n: expected one argument"),
      usage_error("variance 11", {"q", "--variance", "11"}, "argument --variance: invalid choice: '11' (choose from 1-10)"),
      usage_error("unknown domain", {"q", "--domain", "fonts"}, "argument --domain/-d: invalid choice: 'fonts'"),
      usage_error("domain last", {"q", "--domain"}, "argument --domain: expected one argument"),
      usage_error("stack last", {"q", "-s"}, "argument -s: expected one argument"),
      usage_error("format checked in any mode", {"q", "-f", "html"}, "argument --format/-f: invalid choice: 'html'"),
      usage_error("rtl without a domain", {"q", "--rtl"},
                  "--rtl is only supported with --domain style or --domain product; got no explicit domain"),
      usage_error("rtl with ux", {"q", "--rtl", "-d", "ux"},
                  "--rtl is only supported with --domain style or --domain product; got ux"),
      usage_error("rtl with a stack", {"q", "--rtl", "-s", "react"},
                  "--rtl cannot be combined with --stack; use --domain style or --domain product"),
      usage_error("rtl with a design system", {"q", "--rtl", "-ds"},
                  "--rtl is not supported with --design-system; run a separate --domain style or --domain product "
                  "query"),
      {.name = "help after a query", .args = {"vexmora/search", "q", "-h"}, .out = exact(USAGE), .err = exact("")},
      {.name = "a value is taken whatever it looks like",
       .args = {"vexmora/search", "q", "-p", "--json", "-n", " 2_0 ", "-d", "product"},
       .out = contains("Error: File not found: data/products.csv\n"), .exit_code = 1},
  });
}

// The tests that need data share this setup, but gtest builds a new fixture object for each one,
// so a test never sees files that another has changed.
class DesignSkill : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is generated by a script when the test starts, so the row names and numbers
    // expected below must be changed together with that script.
    const zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/design/skill_data.py",
                                     skill.path});
    // A fatal failure in SetUp makes gtest skip the test body, so a broken generator shows its own
    // stderr instead of a row of failed searches.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The fixed clock and time zone make the "Generated" lines of saved files predictable:
    // 14:05:09 on the first of March 2026 is expected literally further down.
    base.env = {{"ZOLVA_SKILL_DIR", skill.path}, {"ZOLVA_TOOL_NOW", "2026-03-01T14:05:09"}, {"TZ", "UTC"}};
  }
  zt::TempDir skill;
  zt::CmdOptions base;
};

TEST_F(DesignSkill, DomainSearches) {
  // The queries run with automatic detection unless "-d" is given. Naming a style or pattern
  // outright narrows the answer to one row, even with "-n 3", and the query is echoed with its
  // spaces although matching ignores them. The checklist row proves the exemption from cutting by
  // expecting 320 characters followed directly by the line end. For google-fonts the reported
  // domain stays as asked while the file shows the table really used.
  zt::run_cli_cases(
      {
          {.name = "a named style, detected",
           .args = {"vexmora/search", "  GLASS UI "},
           .out = contains("**Domain:** style (auto-detected) | **Query:**   GLASS UI \n**Source:** styles.csv | "
                           "**Found:** 1 results\n\n### Result 1\n- **Style ID:** glassmorphism\n")},
          {.name = "a retired style shows its parent",
           .args = {"vexmora/search", "old glass", "--json"},
           .out = contains("\"count\": 1,\n  \"results\": [\n    {\n      \"Style ID\": \"glassmorphism\","),
           .exit_code = 0},
          {.name = "a style retired into another domain",
           .args = {"vexmora/search", "hero style", "--json"},
           .out = exact("{\n  \"domain\": \"style\",\n  \"query\": \"hero style\",\n  \"file\": \"styles.csv\",\n"
                        "  \"count\": 0,\n  \"results\": [],\n  \"auto_detected\": true,\n"
                        "  \"redirect\": {\"domain\": \"landing\", \"id\": \"hero-centric-landing\"},\n"
                        "  \"suggestions\": []\n}\n")},
          {.name = "a redirect in Markdown",
           .args = {"vexmora/search", "hero style"},
           .out = contains("\n\nThis legacy style label is now modeled in the `landing` domain as "
                           "`hero-centric-landing`. Search that domain instead of treating a page composition as a "
                           "visual style.\n")},
          // A retired style shows the row its parent names, without following
          // that row's own parent.
          {.name = "a retired style's parent is shown as it stands",
           .args = {"vexmora/search", "loop a", "-d", "style"},
           .out = contains("**Found:** 1 results\n\n### Result 1\n- **Style ID:** loop-b\n")},
          {.name = "detection with a runner-up and a rewrite",
           .args = {"vexmora/search", "wcag contrast keyboard color"},
           .out = contains("**Domain:** ux (auto-detected, runner-up: color) | **Query:** wcag contrast keyboard color\n"
                           "**Source:** ux-guidelines.csv | **Found:** ")},
          {.name = "long values are cut unless full or exempt",
           .args = {"vexmora/search", "glass ui", "-d", "style"},
           .out = contains("- **Implementation Checklist:** " + std::string(320, 'x') + "\n")},
          {.name = "landing near misses",
           .args = {"vexmora/search", "pricng plns", "-d", "landing"},
           .out = contains("**Closest known terms:** pricing, Pricing Table, pricing-table, plans\n")},
          {.name = "a named landing pattern",
           .args = {"vexmora/search", "Big Hero", "-d", "landing", "-n", "3"},
           .out = contains("**Found:** 1 results\n\n### Result 1\n- **Pattern ID:** hero-centric-landing\n")},
          {.name = "right-to-left level refuses the named style",
           .args = {"vexmora/search", "glass ui", "--rtl", "partial", "-d", "style"},
           .out = contains("**Found:** 0 results")},
          {.name = "right-to-left level accepts it",
           .args = {"vexmora/search", "glass ui", "--rtl", "-d", "style"},
           .out = contains("- **rtl_level:** full\n")},
          {.name = "google fonts without its table runs on typography",
           .args = {"vexmora/search", "calm elegant relaxing wellness", "-d", "google-fonts", "--json"},
           .out = contains("\"domain\": \"google-fonts\",\n  \"query\": \"calm elegant relaxing wellness\",\n"
                           "  \"file\": \"typography.csv\",\n  \"count\": 1,")},
          {.name = "icons mentioning lucide show nothing",
           .args = {"vexmora/search", "lucide menu navigation", "-d", "icons", "--json"},
           .out = contains("\"count\": 0,")},
      },
      "", base);
}

TEST_F(DesignSkill, StyleNamesResolveToLiveRows) {
  // The library is called in this process here, so the folder is set directly; the fixture's
  // environment reaches only the runs of the binary. It has to be set before the first lookup
  // below.
  vevazizov::skill_dir_ref() = skill.path;
  // The name is matched without regard to case or outer spaces, and a retired style leads to the
  // live row it names.
  const Row* parent = resolve_style(" Old Glass ");
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->get("Style ID"), "glassmorphism");
  // Following parents has to stop on a cycle, and the answer is then null. The search above
  // behaves differently on the same name: it shows loop-b without following it further.
  EXPECT_FALSE(resolve_style("loop a"));  // two retired styles naming each other
  EXPECT_FALSE(resolve_style("no such style"));
  const std::vector<Row>& styles = load("styles.csv").rows;
  // A named term wins over scoring, even when the search did not return it.
  EXPECT_EQ(select_best({styles[2]}, {"Glassmorphic", "frosted glass"}).get("Style ID"), "glassmorphism");
  // No style has this name, so the candidates are scored on the words and the second one wins.
  // When nothing scores, as in the next line, the first candidate is returned, so the order of the
  // search results decides.
  EXPECT_EQ(select_best({styles[2], styles[3]}, {"bold raw"}).get("Style ID"), "brutalism");
  EXPECT_EQ(select_best({styles[2], styles[3]}, {"nothing"}).get("Style ID"), "flat-design");
  EXPECT_TRUE(style_dark_primary(styles[3]));  // " Dark " preferred mode
  // A row without any cells must give false, not fail on the missing column.
  EXPECT_FALSE(style_dark_primary(Row()));
}

TEST_F(DesignSkill, StackSearches) {
  // The first case overrides the fixture's folder with its own environment, so the full path in
  // the error is predictable. The others turn on intent: "legacy" brings up deprecated rows,
  // "migrate" in the same query cancels that, and naming a deprecated method without asking for
  // legacy finds nothing.
  zt::run_cli_cases(
      {
          {.name = "missing stack table", .args = {"vexmora/search", "x", "-s", "react", "--json"},
           .out = contains("\"error\": \"Stack file not found: /nonexistent/data/stacks/react.csv\",\n  \"domain\": "
                           "\"stack\",\n  \"stack\": \"react\","),
           .exit_code = 1,
           .env = {{"ZOLVA_SKILL_DIR", "/nonexistent"}}},
          {.name = "a one-word query naming one row",
           .args = {"vexmora/search", "cleanup", "-s", "react", "-n", "3"},
           .out = contains("**Stack:** react | **Query:** cleanup\n**Source:** stacks/react.csv | **Found:** 1 "
                           "results\n\n### Result 1\n- **Category:** Hooks\n- **Guideline:** Clean up effects\n")},
          {.name = "legacy requests see only deprecated rows",
           .args = {"vexmora/search", "legacy lifecycle methods", "-s", "react"},
           .out = contains("- **Guideline:** componentWillMount\n")},
          {.name = "a migration is no legacy request",
           .args = {"vexmora/search", "migrate legacy lifecycle methods", "-s", "react"},
           .out = contains("**Found:** 0 results")},
          {.name = "deprecated rows stay out of current answers",
           .args = {"vexmora/search", "componentWillMount", "-s", "react"},
           .out = contains("**Found:** 0 results")},
      },
      "", base);
}

TEST_F(DesignSkill, DesignSystemAndSavedFiles) {
  // The cases share this directory and must run in the order given: the second save and the
  // repeated page expect files left by the first, and the forced run overwrites them.
  zt::TempDir work;
  const std::string saas = "saas software subscription dashboard";
  // The note about the ignored stack goes to stderr, which leaves the JSON on stdout parseable. A
  // spacing scale appears only when a density is given, otherwise it is null. "ADMIN  DASHBOARD"
  // with two spaces yields the same slug as "Admin Dashboard", so it meets the existing page and
  // leaves it alone.
  zt::run_cli_cases(
      {
          {.name = "rules, dials and dark mode",
           .args = {"vexmora/search", saas, "-ds", "--json", "--density", "5", "-s", "react"},
           .out = contains("    \"category\": \"SaaS (B2B)\",\n    \"color_mode\": \"dark\",\n    \"pattern\": {\n"
                           "      \"name\": \"Feature Grid\",\n"),
           .err = exact("note: --stack react is ignored in --design-system mode; run a separate --stack query for "
                        "stack-specific guidelines\n")},
          {.name = "retired rule styles resolve, dark anti-patterns go",
           .args = {"vexmora/search", saas, "-ds", "--json"},
           .out = contains("    \"anti_patterns\": \"Cluttered layouts + Tiny text\",\n    \"constraints\": "
                           "[\"no-emoji\"],\n    \"reasoning_default\": false,\n    \"severity\": \"HIGH\",\n"
                           "    \"motion_snippet\": {},\n    \"spacing_scale\": null\n  },\n  \"persistence\": null\n}\n")},
          {.name = "markdown with dials and motion",
           .args = {"vexmora/search", saas, "--design-system", "--variance", "2", "--motion", "2", "-p", "Acme"},
           .out = contains("## Design System: Acme\n\n### Design Dials\n- **Variance:** 2/10 \xe2\x80\x94 Centered / "
                           "Minimal\n- **Motion:** 2/10 \xe2\x80\x94 Subtle\n\n### Pattern\n")},
          {.name = "save the master and a page",
           .args = {"vexmora/search", saas, "-ds", "-p", "My App!", "--persist", "-o", "out", "--page",
                    "Admin Dashboard"},
           .out = contains("============================================================\nDesign system saved to "
                           "out/design-system/my-app/\n   out/design-system/my-app/MASTER.md\n"
                           "   out/design-system/my-app/pages/admin-dashboard.md\n"),
           .files_after = {{"out/design-system/my-app/MASTER.md",
                            contains("**Project:** My App!\n**Generated:** 2026-03-01 14:05:09\n**Category:** SaaS "
                                     "(B2B)\n\n---\n")},
                           {"out/design-system/my-app/pages/admin-dashboard.md",
                            contains("# Admin Dashboard Page Overrides\n\n> **PROJECT:** My App!\n> **Generated:** "
                                     "2026-03-01 14:05:09\n> **Page Type:** Dashboard / Data View\n")}}},
          {.name = "a second save keeps the master",
           .args = {"vexmora/search", saas, "-ds", "-p", "My App!", "--persist", "-o", "out", "--json"},
           .out = contains("\"persistence\": {\"status\": \"skipped_exists\", \"design_system_dir\": "
                           "\"out/design-system/my-app\", \"master_file\": \"out/design-system/my-app/MASTER.md\", "
                           "\"created_files\": [], \"message\": \"out/design-system/my-app/MASTER.md already exists "
                           "and was not modified. Read it first to check for prior design decisions, then re-run "
                           "with --force to overwrite.\"}\n}\n")},
          {.name = "the same page again",
           .args = {"vexmora/search", saas, "-ds", "-p", "My App!", "--persist", "-o", "out", "--page",
                    "ADMIN  DASHBOARD"},
           .out = contains("Note: out/design-system/my-app/pages/admin-dashboard.md already exists and was not "
                           "modified.\n")},
          {.name = "forced",
           .args = {"vexmora/search", saas, "-ds", "-p", "My App!", "--persist", "-o", "out", "--force", "--json"},
           .out = contains("\"status\": \"success\", \"design_system_dir\": \"out/design-system/my-app\", "
                           "\"master_file\": \"out/design-system/my-app/MASTER.md\", \"created_files\": "
                           "[\"out/design-system/my-app/MASTER.md\"]}")},
          {.name = "persist without a design system writes nothing",
           .args = {"vexmora/search", "glass ui", "--persist", "-o", "none"},
           .files_after = {{"none", zt::absent()}}},
      },
      work.path, base);
}

TEST(DesignSearch, MissingDesignDataIsAFailure) {
  // This folder exists but holds no tables, which differs from a missing folder. The design system
  // run must fail before it creates "out", and it reports on stderr, while the plain search prints
  // its error on stdout.
  zt::TempDir empty;
  zt::CmdOptions base;
  base.env = {{"ZOLVA_SKILL_DIR", empty.path}};
  // Without the tables the generator would save a design system made of
  // defaults and later runs would keep it as "already exists".
  zt::run_cli_cases({{.name = "no style table",
                      .args = {"vexmora/search", "spa booking", "-ds", "--persist", "-o", "out"},
                      .out = exact(""),
                      .err = exact("vexmora/search: design data not found: " + empty.path + "/data/styles.csv\n"),
                      .exit_code = 1,
                      .files_after = {{"out", zt::absent()}}},
                     {.name = "a search without its table",
                      .args = {"vexmora/search", "spa booking", "-d", "product"},
                      .out = exact("Error: File not found: " + empty.path + "/data/products.csv\n"),
                      .exit_code = 1}},
                    "", base);
}

}  // namespace
