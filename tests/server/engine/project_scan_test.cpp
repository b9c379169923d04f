// The project scan: front matter of agent documents, names, plug-in states,
// scope order, and the scan route's absence.
#include <gtest/gtest.h>

#include <chrono>

#include "engine_fixture.h"
#include "server/engine/tools.h"

namespace {

// Keys come back in lower case ("Name" is read as name). A folded block joins its lines with
// single blanks and drops the empty line between them. Quotes come off only as a pair, so 'open
// keeps its lone mark.
TEST(Frontmatter, KeysBlocksQuotesAndBody) {
  auto [fm, body] = eng::frontmatter(
      "---\nName: pdf\ndescription: >\n  Reads PDF\n\n  files well.\ntitle: \"quoted\"\nhalf: 'open\n"
      "my key: ignored\nempty:\n---\nThe body.\n");
  EXPECT_EQ(fm["name"], "pdf");
  EXPECT_EQ(fm["description"], "Reads PDF files well.");
  EXPECT_EQ(fm["title"], "quoted");
  EXPECT_EQ(fm["half"], "'open");
  // A line whose key holds a blank is skipped whole, not shortened to its first word. The count is
  // checked because fm["my"] would insert an empty value and could not tell the two apart.
  EXPECT_EQ(fm.count("my"), 0u);
  EXPECT_EQ(fm["empty"], "");
  EXPECT_EQ(body, "The body.\n");

  // Without a closing marker there is no front matter: the text, opening marker included, comes
  // back as the body.
  auto [none, whole] = eng::frontmatter("---\nname: x\nno closing marker\n");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(whole, "---\nname: x\nno closing marker\n");
  // Carriage returns stay out of the value, and a closing marker with no line end after it still
  // counts.
  auto [crlf, b2] = eng::frontmatter("---\r\nname: win\r\n---");
  EXPECT_EQ(crlf["name"], "win");
  EXPECT_EQ(b2, "");
}

// The single time limit covers both parses. A scan that started again at each of the 2^20
// characters would need about 10^12 steps and miss it.
TEST(Frontmatter, AMegabyteLineIsReadInLinearTime) {
  const std::string big(1 << 20, 'a');
  auto t0 = std::chrono::steady_clock::now();
  auto [fm, body] = eng::frontmatter("---\ndescription: " + big + "\n---\nbody\n");
  EXPECT_EQ(fm["description"].size(), big.size());
  EXPECT_EQ(body, "body\n");
  // Here the key itself is a megabyte long, followed by a megabyte of empty lines before the
  // closing marker.
  auto [fm2, body2] = eng::frontmatter("---\n" + big + ": x\n" + std::string(1 << 20, '\n') + "---\n");
  EXPECT_EQ(fm2[big], "x");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// The extension is matched in any case and the folder is dropped. A name that is only an extension
// stays whole, as cutting it would leave nothing, and .txt is not among the endings removed.
TEST(StemOf, KnownExtensions) {
  EXPECT_EQ(eng::stem_of("agents/Reviewer.TOML"), "Reviewer");
  EXPECT_EQ(eng::stem_of("a/b/rule.mdc"), "rule");
  EXPECT_EQ(eng::stem_of("x.md"), "x");
  EXPECT_EQ(eng::stem_of(".md"), ".md");
  EXPECT_EQ(eng::stem_of("notes.txt"), "notes.txt");
}

TEST(ProjectScan, NamesScopesAndPluginStates) {
  Json reply = parse_json(R"({
    "files": [
      {"kind": "plugin-state", "content": "{\"off\": false, \"on\": true, \"odd\": 1}"},
      {"kind": "skill", "scope": "user", "path": "/home/u/.claude/skills/PDF/SKILL.md", "content": "Body of user pdf", "files": ["a.py", 3]},
      {"kind": "skill", "scope": "project", "path": ".zolva/skills/pdf/SKILL.md", "content": "---\ndescription: project pdf\n---\nx"},
      {"kind": "skill", "scope": "", "path": "loose.md", "content": "no front matter"},
      {"kind": "skill", "scope": "global", "path": "plugins/p/skills/gone/SKILL.md", "owner": "off", "content": "x"},
      {"kind": "agent", "scope": "global", "path": "agents/reviewer.toml", "content": "Reviews code carefully."},
      {"kind": "rule", "scope": "project", "path": "AGENTS.md", "content": "---\nname: r\n---\nAlways test."},
      {"kind": "other", "content": "x"}
    ],
    "agents_cli": [{"bin": "claude", "name": "Claude Code"}, {}]
  })");
  // Four skills go in and two come out. The user's PDF and the project's pdf share one name once
  // lower-cased, and the project's wins although it is listed later. The skill owned by "off" is
  // dropped because the plugin-state entry sets that plug-in to false.
  eng::Scan scan = eng::scan_of(reply);
  ASSERT_EQ(scan.skills.size(), 2u);
  EXPECT_EQ(scan.skills[0].name, "pdf");
  EXPECT_EQ(scan.skills[0].scope, "project");
  EXPECT_EQ(scan.skills[0].description, "project pdf");
  // A SKILL.md takes its name from its folder, other skill files from their own stem. With no
  // front matter the description comes from the body.
  EXPECT_EQ(scan.skills[1].name, "loose");
  EXPECT_EQ(scan.skills[1].description, "no front matter");
  ASSERT_EQ(scan.agents.size(), 1u);
  EXPECT_EQ(scan.agents[0].name, "reviewer");
  ASSERT_EQ(scan.rules.size(), 1u);
  EXPECT_EQ(scan.rules[0].body, "Always test.");
  // The name in a rule's front matter is not taken over, though the front matter is still cut from
  // the body.
  EXPECT_EQ(scan.rules[0].name, "");
  ASSERT_EQ(scan.clis.size(), 2u);
  EXPECT_EQ(scan.clis[0], std::make_pair(std::string("claude"), std::string("Claude Code")));
  // An entry without bin and name is kept as a pair of empty strings, so positions match the
  // reply.
  EXPECT_EQ(scan.clis[1], std::make_pair(std::string(), std::string()));
}

TEST(ProjectScan, AMissingRouteGivesAnEmptyScan) {
  eng_test::DataDir data;
  eng::Scan scan = eng::scan_project("demo");
  EXPECT_TRUE(scan.skills.empty() && scan.rules.empty() && scan.agents.empty() && scan.clis.empty());
}

}  // namespace
