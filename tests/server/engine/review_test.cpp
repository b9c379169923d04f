// The review by a second model: the verdict and its line, and the prompt the
// reviewer reads (actions, changed files, contents within their budget).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "server/engine/turns.h"

namespace {

// Covers how a reviewer's reply is split into verdict and body, and how the prompt for that
// reviewer is put together. The splitting functions take plain text, so a table of replies is
// enough. The prompt draws on a session's events, the job, the agent's report and a list of
// changes, and reads the changed files from the project folder, so that test prepares real files
// first.
TEST(Review, VerdictAndBody) {
  struct Case {
    const char* answer;
    const char* verdict;
    const char* body;
  };
  // Letter case and asterisks around the verdict do not matter, and a reply without one counts as
  // PASS. A verdict on a later line still decides, but the body loses its verdict line only when
  // that line opens the reply.
  const Case cases[] = {
      {"**VERDICT: FIX**\n- the save button does nothing", "FIX", "- the save button does nothing"},
      {"verdict: fix", "FIX", ""},
      {"VERDICT : ** PASS\nfine", "PASS", "fine"},
      {"Looks good, no verdict", "PASS", "Looks good, no verdict"},
      {"Summary first\nVERDICT: FIX\n- broken", "FIX", "Summary first\nVERDICT: FIX\n- broken"},
      {"", "PASS", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eng::review_verdict(c.answer), c.verdict) << c.answer;
    EXPECT_EQ(eng::review_body(c.answer), c.body) << c.answer;
  }
  // Linear on a megabyte with no verdict.
  EXPECT_EQ(eng::review_verdict(std::string(1 << 20, 'V')), "PASS");
}

TEST(Review, PromptShowsActionsFilesAndContentsWithinBudget) {
  eng_test::DataDir dir;
  const std::string root = dir.file("projects/demo");
  std::filesystem::create_directories(root + "/.workspace");
  // Contents run from 'b' for f1 to 'g' for f6, so a cut piece shows which file it came from: 'd'
  // is f3 and 'e' is f4.
  for (int i = 1; i <= 6; ++i) zt::write_file(root + "/f" + std::to_string(i) + ".c", std::string(5000, 'a' + i));
  zt::write_file(root + "/Main.PY", "print(1)\n");
  zt::write_file(root + "/.workspace/memory.md", "secret-ish\n");
  auto s = eng_test::make_session("demo");
  eng::push(*s, JsonObject{{"type", Json("tool_done")}, {"label", Json("bash `make`")}, {"ok", Json(true)}});
  // The failed action's 200-character summary is longer than the prompt allows; 120 characters and
  // an ellipsis are expected.
  eng::push(*s, JsonObject{{"type", Json("tool_done")}, {"label", Json("read x")}, {"ok", Json(false)},
                           {"summary", Json(std::string(200, 's'))}});
  std::vector<eng::Change> changes = {{"gone.c", "deleted"}, {"Main.PY", "added"}, {".workspace/memory.md", "modified"}};
  for (int i = 1; i <= 6; ++i) changes.push_back({"f" + std::to_string(i) + ".c", "modified"});
  const std::string p = eng::review_prompt(*s, "Fix it", "", changes);
  EXPECT_EQ(p.rfind("Review the work of Z.O.L.V.A AI's autonomous agent and decide whether the job is fully and "
                    "correctly done.\n\nJOB: Fix it\n\nAGENT REPORT:\n(none)\n\nACTIONS (latest last):\n- bash "
                    "`make` \xE2\x86\x92 ok\n- read x \xE2\x86\x92 FAILED: " +
                        std::string(120, 's') + "\xE2\x80\xA6\n\nFILES CHANGED (9): gone.c [deleted], Main.PY [added], "
                                                ".workspace/memory.md [modified], f1.c [modified]",
                    0),
            0u)
      << p.substr(0, 600);
  EXPECT_NE(p.find("\n--- Main.PY (added) ---\nprint(1)\n\n"), std::string::npos);
  // The memory file is listed among the changes, but its content must stay out of the prompt.
  EXPECT_EQ(p.find("secret-ish"), std::string::npos);
  EXPECT_EQ(p.find("--- gone.c"), std::string::npos);
  // 12,000 bytes: Main.PY takes 9, f1..f3 3,503 each (with the mark), f4 the
  // 1,482 left.
  EXPECT_NE(p.find("--- f3.c (modified) ---\n" + std::string(3500, 'd') + "\xE2\x80\xA6\n"), std::string::npos);
  EXPECT_NE(p.find("--- f4.c (modified) ---\n" + std::string(1482, 'e') + "\xE2\x80\xA6\n"), std::string::npos);
  // The budget is used up by f4, so f5 does not even get a heading.
  EXPECT_EQ(p.find("--- f5.c"), std::string::npos);
  // The closing instructions take up these 39 characters at the very end, so cutting file contents
  // to the budget must not cut them.
  EXPECT_EQ(p.substr(p.size() - 39), "for PASS you may add brief suggestions.");

  // A deleted file has nothing to show, so with no other change the section says so instead of
  // being left empty.
  const std::string none = eng::review_prompt(*s, "Job", "done", {{"gone.c", "deleted"}});
  EXPECT_NE(none.find("\n\nCURRENT CONTENT OF CHANGED FILES: (none readable)\n\nReply with"), std::string::npos);
}

}  // namespace
