// The pieces of the turn loop that need no model: the message window with its
// summary of older steps, the test for thinking aloud, the loop's zero-step
// case, and the project brief built from a real project folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "server/engine/tools.h"
#include "server/engine/turns.h"

namespace {

using Convo = std::vector<std::pair<std::string, std::string>>;

TEST(TurnMessages, WindowAndSummary) {
  EXPECT_TRUE(eng::turn_messages({}).empty());

  Convo one = {{"user", "JOB: x"}};
  Convo m = eng::turn_messages(one);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (std::pair<std::string, std::string>{"user", "JOB: x"}));

  // 20 pairs alternating from pair 1 (assistant) on: pair 8 is an assistant
  // reply, so the window is pairs 8 to 19 and pairs 1 to 7 are summarised.
  Convo c = {{"user", "JOB: build it"}};
  for (int i = 1; i < 20; ++i) {
    if (i % 2) {
      c.emplace_back("assistant", "Step " + std::to_string(i) + "\n```tool\n{\"tool\":\"read_file\",\"path\":\"a.txt\"}\n```");
    } else {
      c.emplace_back("user", "TOOL RESULTS:\n### [1] read a.txt\nline " + std::to_string(i));
    }
  }
  // Pair 8 of an alternating list is a user pair; make it a reply so the
  // window starts there.
  c[8] = {"assistant", "Step 8"};
  // The job message and pairs 8 to 19 would make 13 messages; pairs 8 and 9 share a role and
  // merge, which leaves 12.
  m = eng::turn_messages(c);
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m[0].first, "user");
  // rfind with position 0 matches only at the very start, so this is a prefix test. The summary is
  // appended to the job message itself, and each summarised tool result is folded onto one line
  // under the step that caused it: pair 2 becomes the "Results" line of step 1.
  EXPECT_EQ(m[0].second.rfind("JOB: build it\n\nEARLIER STEPS IN THIS JOB (summary; the files on disk are the "
                              "source of truth):\n- You: Step 1 \xE2\x86\x92 read_file a.txt\n  Results: ### [1] read a.txt line 2\n",
                              0),
            0u)
      << m[0].second;
  // Pair 7 is the last one before the window, so it must be in the summary, while pair 8 must
  // appear only as a message of its own.
  EXPECT_NE(m[0].second.find("\n- You: Step 7 \xE2\x86\x92 read_file a.txt\n"), std::string::npos) << m[0].second;
  EXPECT_EQ(m[0].second.find("Step 8"), std::string::npos);
  // Pairs 8 and 9 are both replies: merged into one message.
  EXPECT_EQ(m[1].first, "assistant");
  EXPECT_EQ(m[1].second.rfind("Step 8\n\nStep 9", 0), 0u) << m[1].second;
  // Roles have to alternate through the whole list, which is why neighbours with the same role are
  // joined.
  for (size_t i = 1; i < m.size(); ++i) EXPECT_NE(m[i].first, m[i - 1].first);

  // Long texts are cut: the job message to 22,000 bytes, each recent one to
  // 20,000.
  Convo big = {{"user", std::string(30000, 'j')}, {"assistant", std::string(30000, 'a')}};
  m = eng::turn_messages(big);
  ASSERT_EQ(m.size(), 2u);
  // The limit applies to the kept text alone; the mark for the cut adds 3 bytes on top, so a cut
  // message is slightly longer than its limit.
  EXPECT_EQ(m[0].second.size(), 22000u + 3);
  EXPECT_EQ(m[1].second.size(), 20000u + 3);
}

TEST(TurnMessages, ThinkingAloud) {
  struct Case {
    const char* text;
    bool reasoning;
  };
  const Case cases[] = {
      {"We need to read the file first.", true},
      {"  the user wants a test", true},
      {"OK, so the plan is", true},
      {"Hmm, odd.", true},
      {"Thinking: about it", true},
      {"I need to check whether it builds", true},
      {"I'll create the file.", false},
      {"Weekly report", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(eng::looks_like_reasoning(c.text), c.reasoning) << c.text;
  // Only the first 200 bytes count, whatever follows.
  EXPECT_FALSE(eng::looks_like_reasoning(std::string(300, ' ') + "we need"));
  // A megabyte without a single space must still give a plain false, whatever the matching costs
  // on long input.
  EXPECT_FALSE(eng::looks_like_reasoning(std::string(1 << 20, 'x')));
}

TEST(TurnLoop, NoStepsAsksNoModel) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session("demo");
  // State left over from an earlier run. The loop has to clear both fields before its first step,
  // so they are reset even when no step is allowed.
  s->failing_check = "make";
  s->changes_failed = 3;
  std::string report = "unchanged";
  // Starts as true so that the false expected below proves the loop wrote it; the report text
  // starts non-empty to prove the opposite.
  bool changed = true;
  EXPECT_FALSE(eng::loop(*s, 0, report, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(report, "unchanged");
  EXPECT_TRUE(s->failing_check.empty());
  EXPECT_EQ(s->changes_failed, 0);
  EXPECT_EQ(s->steps, 0);
  EXPECT_TRUE(s->events.empty());
}

TEST(ProjectBrief, HeadMemoryModeAndProjectTools) {
  eng_test::DataDir dir;
  // The session named "demo" is described from this folder under the data directory, so the files
  // written here show up in its brief.
  const std::string root = dir.file("projects/demo");
  std::filesystem::create_directories(root + "/.zolva/tools");
  zt::write_file(root + "/hello.txt", "hello\n");
  auto s = eng_test::make_session("demo");
  // Without a checkpoint the model is told there is no undo.
  EXPECT_NE(eng::project_brief(*s).find("\n\nMODE: AUTO \xE2\x80\x94 you act on your own; no checkpoint could be "
                                        "saved, so the user cannot undo your changes: change only what the job needs."),
            std::string::npos);
  s->checkpoint = "cp1";
  const std::string brief = eng::project_brief(*s);
  EXPECT_EQ(brief.rfind("PROJECT \"demo\" \xE2\x80\x94 ", 0), 0u) << brief;
  // The size is in bytes: "hello" and its newline make 6.
  EXPECT_NE(brief.find("hello.txt (6 B)\n"), std::string::npos) << brief;
  // No memory file exists yet, so the section is left out, heading included.
  EXPECT_EQ(brief.find("PROJECT MEMORY"), std::string::npos);
  EXPECT_NE(brief.find("\n\nMODE: AUTO \xE2\x80\x94 you act on your own; a checkpoint was saved so the user can undo "
                       "everything."),
            std::string::npos);

  std::filesystem::create_directories(root + "/.workspace");
  // The file's existence decides, not its content: an empty memory still prints the heading, which
  // gives the three newlines in a row expected before MODE.
  zt::write_file(root + "/.workspace/memory.md", "");
  s->mode = "ask";
  s->interactive = false;
  s->isolated = true;
  // Only the name in the heading comes from the base project. The memory file is still found in
  // the folder of "demo".
  s->base = "origin";
  const std::string other = eng::project_brief(*s);
  EXPECT_EQ(other.rfind("PROJECT \"origin\" \xE2\x80\x94 ", 0), 0u) << other;
  EXPECT_NE(other.find("\n\nPROJECT MEMORY (obey):\n\n\nMODE: ASK \xE2\x80\x94 Z.O.L.V.A automatically shows"),
            std::string::npos)
      << other;
  EXPECT_NE(other.find(" You work in an isolated copy of the project"), std::string::npos);
  EXPECT_NE(other.find(" The user is not watching this run: never wait for answers"), std::string::npos);

  // The project's own tools, with their arguments and the read-only mark.
  zt::write_file(root + "/.zolva/tools/greet.json",
                 R"({"command":"echo hello {{who}} {{tone}}","description":"Greets.","args":{"who":"whom","tone":""},
                     "readonly":true})");
  // The folder is read again for each brief, so a tool file written after the previous call is
  // already listed.
  const std::string tooled = eng::project_brief(*s);
  // The match stops at the opening bracket and the next one resumes at the closing bracket, so the
  // way arguments are written between them is left open.
  EXPECT_NE(tooled.find("\n\nPROJECT TOOLS (defined in .zolva/tools; call with {\"tool\":\"<name>\",\"<arg>\":\"...\"}; "
                        "they run a fixed command in the project folder):\n- greet("),
            std::string::npos)
      << tooled;
  EXPECT_NE(tooled.find("): Greets. [read-only]\n    who: whom\n"), std::string::npos) << tooled;
  // An argument with an empty description gets no line of its own; "who" has one and is listed.
  EXPECT_EQ(tooled.find("    tone:"), std::string::npos);

  // Nothing is put in this project, so the brief goes straight from "empty folder" to the mode,
  // without failing.
  auto empty = eng_test::make_session("nothing-here");
  EXPECT_EQ(eng::project_brief(*empty).rfind("PROJECT \"nothing-here\" \xE2\x80\x94 empty folder\n\nMODE: AUTO", 0),
            0u);
}

TEST(ProjectBrief, RulesWithinTheirBudgetSkillsAndAgents) {
  eng::Scan scan;
  EXPECT_EQ(eng::brief_scan_sections(scan), "");
  auto rule = [](const std::string& scope, const std::string& path, size_t n) {
    eng::Doc d;
    d.scope = scope;
    d.path = path;
    d.body = std::string(n, 'r');
    return d;
  };
  // 4000 whole, 9000 cut to 5000 (+ mark), 4000 cut to the 2997 left, 100
  // not shown; a global rule comes after the project ones, named by scope.
  scan.rules = {rule("global", "g.md", 10), rule("project", "a.md", 4000), rule("project", "b.md", 9000),
                rule("project", "c.md", 4000), rule("project", "d.md", 100)};
  // The cut marks count towards the budget: 4000, then 5000 + 3, then 2997 + 3 make 12,000.
  // Nothing is left for d.md, nor for g.md, although g.md stands first in the list.
  std::string s = eng::brief_scan_sections(scan);
  const std::string mark = "\xE2\x80\xA6";
  EXPECT_EQ(s, "\n\nPROJECT RULES (obey them; project rules win over global ones):\n--- a.md ---\n" +
                   std::string(4000, 'r') + "\n--- b.md ---\n" + std::string(5000, 'r') + mark + "\n--- c.md ---\n" +
                   std::string(2997, 'r') + mark + "\n");
  // On its own the global rule fits, and its scope is put before the path; project rules show the
  // path alone.
  scan.rules = {rule("global", "g.md", 10)};
  EXPECT_EQ(eng::brief_scan_sections(scan),
            "\n\nPROJECT RULES (obey them; project rules win over global ones):\n--- global: g.md ---\n" +
                std::string(10, 'r') + "\n");

  scan.rules.clear();
  // The counts sit on both sides of the limits: 60 is the last with long descriptions, 61 the
  // first with short ones, and 200 is more than the list will show.
  for (int n : {60, 61, 200}) {
    scan.skills.clear();
    for (int i = 0; i < n; ++i) {
      eng::Doc d;
      d.name = "s" + std::to_string(i);
      d.description = std::string(300, 'd');
      scan.skills.push_back(d);
    }
    s = eng::brief_scan_sections(scan);
    // Up to 60 skills keep 200 bytes of description each; beyond that each keeps 110, and at most
    // 180 skills are listed.
    const size_t width = n < 61 ? 200 : 110;
    const size_t shown = n < 61 ? n : std::min(n, 180);
    EXPECT_EQ(s.rfind("\n\nSKILLS (load one with {\"tool\":\"skill\",\"name\":\"...\"} when the job matches its "
                      "description):\n- s0: " +
                          std::string(width, 'd') + mark + "\n",
                      0),
              0u)
        << n;
    // With 200 skills, s179 is the last one listed and s180 must be absent. The colon in the
    // pattern keeps s18 from passing for s180.
    EXPECT_NE(s.find("- s" + std::to_string(shown - 1) + ": "), std::string::npos) << n;
    EXPECT_EQ(s.find("- s" + std::to_string(shown) + ": "), std::string::npos) << n;
  }

  // The comparison below is for the whole text, so the skills must be gone first.
  scan.skills.clear();
  eng::Doc agent;
  agent.name = "tester";
  agent.description = "Runs tests.";
  scan.agents = {agent};
  scan.clis = {{"claude", "Claude Code"}};
  EXPECT_EQ(eng::brief_scan_sections(scan),
            "\n\nAGENTS for the task tool:\n- tester: Runs tests. (custom subagent)\n- Claude Code: claude installed on "
            "this computer (runs headless in the project folder)\n");
}

}  // namespace
