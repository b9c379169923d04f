/*
 * Checks the rules that decide whether a run may end with the report it gives. The first tests pin
 * the building blocks: numbered text patterns, the sentence splitter and the test for jobs that
 * ask about status. The later ones pass a request, evidence, written files and a report to the
 * final audit and expect either nothing or one finding with its key, notice and exact message.
 * Keys that have fired are remembered between calls on the same helper object, so the order of
 * calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/engine/replies.h"
#include "server/ide/search.h"

namespace {

// Patterns are addressed by index 0 to 11, and the loops in this file rely on that count. The
// explicit cast lets the check work even when the pattern type converts to bool only on request.
TEST(AuditPatternsTest, AllTwelveCompile) {
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(static_cast<bool>(eng::audit_rx(i))) << i;
}

// Near misses matter as much as hits here. The row "<input placeholder=..." matches both pattern 5
// (stub wording) and pattern 6 (real uses of a placeholder attribute), while "// placeholder for
// now" must miss 6. "src/latest/a.c" guards pattern 11 against taking "test" from the middle of a
// folder name.
TEST(AuditPatternsTest, Table) {
  struct Case {
    int rx;
    std::string text;
    bool match;
  } cases[] = {
      {0, "Is the login page working yet", true},
      {0, "how far along is it", true},
      {0, "what's left to do", true},
      {0, "Add a login page", false},
      {1, "Everything is done and fully working.", true},
      {1, "All tests pass; it is 100% complete.", true},
      {1, "It is production-ready.", true},
      {1, "I added the page.", false},
      {2, "Everything works but the export.", true},
      {2, "It isn't finished.", true},
      {2, "It isn\xE2\x80\x99t finished.", true},
      {2, "Everything works.", false},
      {3, "Would you like me to add tests?", true},
      {3, "I can implement the rest in a follow-up step later.", true},
      {3, "Let me know if you want more.", true},
      {3, "I added tests.", false},
      {4, "Once you give me an API key I can finish it.", true},
      {4, "needs your decision on colours", true},
      {4, "the rest of the pages", false},
      {5, "// TODO: handle errors", true},
      {5, "# FIXME later", true},
      {5, "throw new Error('not implemented')", true},
      {5, "return mock data;", true},
      {5, "<input placeholder=\"Name\">", true},
      {5, "int x = 1;", false},
      {6, "<input placeholder=\"Name\">", true},
      {6, "input::placeholder { color: red }", true},
      {6, "setPlaceholderText(x)", true},
      {6, "the placeholder text", false},
      {6, "el.placeholder = 'x'", true},
      {6, "// placeholder for now", false},
      {7, "Please audit the code", true},
      {7, "be honest: is it done?", true},
      {7, "add a button", false},
      {8, "Fix the parser", true},
      {8, "Is it done?", false},
      {9, "  Is it done", true},
      {9, "Tell me: is it done", false},
      {10, "In Progress", true},
      {10, "in_progress", true},
      {10, "done", false},
      {11, "README.md", true},
      {11, "src/tests/a.c", true},
      {11, "tests/a.c", true},
      {11, "src/latest/a.c", false},
      {11, "notes.md.bak", false},
  };
  // The streamed index and text identify the failing row, since the line number is the same for
  // the whole table.
  for (const Case& c : cases) EXPECT_EQ(eng::audit_match(c.rx, c.text), c.match) << c.rx << ": " << c.text;
}

// A terminator ends a sentence when white space follows it, and a line break ends one as well.
TEST(AuditSentencesTest, SplitsAtTerminatorsAndLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(eng::audit_sentences("One. Two! Three? Four"), (V{"One.", "Two!", "Three?", "Four"}));
  // The dot in "1.5" is followed by a digit, so it does not split; the dot before the line break
  // does.
  EXPECT_EQ(eng::audit_sentences("Version 1.5 works.\nNext line"), (V{"Version 1.5 works.", "Next line"}));
  EXPECT_EQ(eng::audit_sentences("Done.\tOk."), (V{"Done.", "Ok."}));
  // A closed fence is replaced by one blank. With the blank before it and the one after it, three
  // blanks remain between the words, and the claim inside the fence is gone.
  EXPECT_EQ(eng::audit_sentences("Before ```\nAll done and fully working.\n``` after."), (V{"Before   after."}));
  // Without a closing fence nothing is removed, so an unbalanced fence cannot swallow the rest of
  // a report.
  EXPECT_EQ(eng::audit_sentences("open ``` fence. Not closed."), (V{"open ``` fence.", "Not closed."}));
  EXPECT_EQ(eng::audit_sentences("  \n\n  "), V{});
}

// Size must change neither the result nor the outcome of a match. A regex engine that backtracks
// or recurses per character can run out of stack or give up on input of this length.
TEST(AuditSentencesTest, MegabyteReportWithAFencedBlock) {
  std::string code;
  while (code.size() < 1000000) code += "int f(void) { return 1; } // 100% complete\n";
  // The repeated code line contains "100% complete", which would look like a claim if the block
  // were not cut out before splitting.
  std::string report = "Here is the code:\n```c\n" + code + "```\nEverything is done.";
  auto s = eng::audit_sentences(report);
  EXPECT_EQ(s, (std::vector<std::string>{"Here is the code:", "Everything is done."}));
  // One megabyte sentence through every pattern.
  std::string one_line(1000000, 'a');
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(eng::audit_match(i, one_line)) << i;
  // A match after a megabyte of near misses is found, not given up on.
  std::string words;
  while (words.size() < 1000000) words += "is ";
  // The filler ends in "is ", so the appended text completes "is it done" at the very end, after
  // hundreds of thousands of starts that led nowhere.
  EXPECT_TRUE(eng::audit_match(0, words + "it done"));
  EXPECT_TRUE(eng::audit_match(1, words + "fully complete"));
  EXPECT_TRUE(eng::audit_match(3, words + "would you like me to"));
  EXPECT_TRUE(eng::audit_match(5, words + "// TODO"));
}

// A status topic alone is not enough: it needs a question mark or a question word at the start.
// Hence "Tell me whether the checkout is working" is false and the same text with "?" is true.
// Words such as "Audit" make the job an assessment without any question.
TEST(AssessJobTest, Table) {
  struct Case {
    const char* job;
    bool assess;
  } cases[] = {
      {"Audit the project", true},
      {"Be honest: how far along is this?", true},
      {"Is the checkout working?", true},
      {"Is the checkout working", true},
      {"Make the checkout work", false},
      {"Tell me whether the checkout is working", false},
      {"Tell me whether the checkout is working?", true},
  };
  for (const auto& c : cases) EXPECT_EQ(eng::audit_assess_job(c.job), c.assess) << c.job;
}

// Carries the state of one run across several audits. A test that needs a run with no history
// makes a new object.
struct AuditRun {
  eng::AuditInputs in;
  // Filled by final_audit with the key of what it reported; passing the same set again is what
  // keeps an audit from repeating.
  std::set<std::string> fired;

  // The default request is a plain building job, so the assessment audit stays out of the way
  // unless a test replaces it.
  AuditRun() { in.request = "Add a contact form"; }
  // A null done means the reply had no done block. The default of 10 steps left is above the limit
  // of 4 that the deferral audit needs.
  std::optional<eng::AuditFired> audit(const std::string& report, const Json* done = nullptr, int left = 10) {
    return eng::final_audit(in, fired, report, done, left);
  }
};

TEST(FinalAuditTest, AssessmentWantsInspections) {
  AuditRun r;
  r.in.request = "Is the app production ready?";
  auto f = r.audit("Yes.");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, "assess");
  EXPECT_EQ(f->notice, "Checking the real state of the project before answering.");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test that
  // does not scan the long message.
  EXPECT_EQ(f->message.rfind("ASSESS FOR REAL: the job asks about the real state of the work", 0), 0u);
  // The escapes are the UTF-8 bytes of a dash and an ellipsis, which must reach the model
  // unchanged.
  EXPECT_NE(f->message.find("STATUS REPORT \xE2\x80\x94 Verified working: \xE2\x80\xA6 / Not working:"),
            std::string::npos);
  EXPECT_NE(f->message.find("(for example \"7 of 10 requirements verified\"). Only say \"complete\" if"),
            std::string::npos);
  // The closing words are exactly 23 bytes long: 9 for "Then the ", 7 for the backticks and
  // "done", 7 for " block.". Change the number together with the text.
  EXPECT_EQ(f->message.substr(f->message.size() - 23), "Then the ```done block.");
  EXPECT_TRUE(r.fired.count("assess"));
  EXPECT_FALSE(r.audit("Yes."));  // fires once per run

  AuditRun looked;
  looked.in.request = "Is the app production ready?";
  // Two inspections are enough evidence for the same answer to pass.
  looked.in.inspections = 2;
  EXPECT_FALSE(looked.audit("Yes."));
}

TEST(FinalAuditTest, ClaimNeedsAPassingCheckAfterTheLastChange) {
  // The first sentence claims nothing, so the message below must quote the second one alone.
  const std::string report = "I added the form. Everything is done and fully working.";
  AuditRun r;
  auto f = r.audit(report);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, "claim");
  EXPECT_EQ(f->message,
            "UNSUPPORTED CLAIM: your report says \"Everything is done and fully working.\", but nothing run in this "
            "job proves it (no passing build or test run after the last change). Do not overstate. Either run the "
            "checks now and confirm each requirement with evidence, or rewrite the report as a calibrated status: "
            "what is verified (and how), what is not verified, what is missing. Give the honest answer now, so the "
            "user never has to ask \"be honest\".");
  EXPECT_EQ(f->notice, "Checking that claim against real evidence before accepting it.");

  AuditRun proved;
  proved.in.check_ran = proved.in.check_passed = true;
  EXPECT_FALSE(proved.audit(report));
  // A change after the passing check makes that check stale. The same object can be reused because
  // the quiet call before it recorded no key.
  proved.in.changed = true;
  EXPECT_TRUE(proved.audit(report));

  AuditRun hedged;
  // A claim that names its own exception counts as honest.
  EXPECT_FALSE(hedged.audit("Everything is done but the export."));
  AuditRun fenced;
  EXPECT_FALSE(fenced.audit("Result:\n```\nEverything is done.\n```\nI added the form."));
  AuditRun long_claim;
  // "Everything is done " takes 19 bytes, so 141 of the x's bring the quote to 160 bytes, where it
  // is cut and gets an ellipsis.
  auto lf = long_claim.audit("Everything is done " + std::string(300, 'x') + ".");
  ASSERT_TRUE(lf);
  EXPECT_NE(lf->message.find(std::string(141, 'x') + "\xE2\x80\xA6\", but"), std::string::npos);
}

TEST(FinalAuditTest, DeferralFromProseOrTheDoneBlock) {
  AuditRun r;
  auto f = r.audit("I added the form. Would you like me to add validation next?");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, "lazy");
  EXPECT_EQ(f->message,
            "DON'T STOP HALFWAY: your report leaves part of the job for later (\"Would you like me to add "
            "validation next?\"). The user wants the WHOLE job done in this run, without back-and-forth. Do every "
            "remaining part that is possible here now (track them with the todo tool), verify it, then finish. "
            "Leave something out only when it is truly blocked (needs the user's account, key, hardware or a "
            "decision only they can make) and say exactly why in the report. Do not end with offers like \"want me "
            "to continue?\".");

  AuditRun blocked;
  // Work that waits for something from the user is not treated as a deferral.
  EXPECT_FALSE(blocked.audit("Would you like me to finish it once you have an API key?"));

  // One value for each cleaning step: the status is put in lower case, the empty item is dropped,
  // the object is written as compact JSON and the padded item is trimmed.
  Json done = parse_json(R"({"status":"In Progress","remaining":["validation","",{"x":1},"  styling  "]})");
  AuditRun from_done;
  auto d = from_done.audit("I added the form.", &done);
  ASSERT_TRUE(d);
  EXPECT_NE(d->message.find("(\"status \"in progress\" with remaining: validation; {\"x\":1}; styling\")"),
            std::string::npos);

  // When everything that remains needs the user, there is nothing to send the model back for.
  Json only_user = parse_json(R"({"status":"partial","remaining":["needs your API key","needs a device"]})");
  AuditRun user;
  EXPECT_FALSE(user.audit("I added the form.", &only_user));

  // A status of "done" wins over a list of remaining items.
  Json finished = parse_json(R"({"status":"done","remaining":["validation"]})");
  AuditRun fin;
  EXPECT_FALSE(fin.audit("I added the form.", &finished));

  AuditRun few_steps;
  // Sending the model back is pointless when it has no room to act: 3 steps left keep the audit
  // quiet, 4 let it fire.
  EXPECT_FALSE(few_steps.audit("Would you like me to add validation?", nullptr, 3));
  EXPECT_TRUE(few_steps.audit("Would you like me to add validation?", nullptr, 4));

  AuditRun question;
  // For a pure question an offer of further work is a fair ending, and five inspections satisfy
  // the assessment audit.
  question.in.request = "Is the form working?";
  question.in.inspections = 5;
  EXPECT_FALSE(question.audit("Yes. Would you like me to add validation?"));
}

TEST(FinalAuditTest, DeferralListStopsGrowingPast159Bytes) {
  std::string text = R"({"status":"incomplete","remaining":[)";
  // Twenty items of 50 equal letters, a to t, with a comma before every item but the first.
  // Distinct letters show exactly which items got into the list.
  for (int i = 0; i < 20; ++i) text += (i ? ",\"" : "\"") + std::string(50, static_cast<char>('a' + i)) + "\"";
  Json done = parse_json(text + "]}");
  AuditRun r;
  auto f = r.audit("Added the form.", &done);
  ASSERT_TRUE(f);
  // Four items fit while the list is at most 159 bytes (50, 102, 154, then 206),
  // and the list is clipped to 160 bytes.
  std::string list = std::string(50, 'a') + "; " + std::string(50, 'b') + "; " + std::string(50, 'c') + "; " +
                     std::string(50, 'd');
  // Three items and their separators take 156 bytes, so four d's remain before the cut. The words
  // about the status stand outside the 160 bytes.
  std::string quote = "status \"incomplete\" with remaining: " + list.substr(0, 160) + "\xE2\x80\xA6";
  EXPECT_NE(f->message.find("(\"" + quote + "\")"), std::string::npos);
}

TEST(FinalAuditTest, PlaceholdersInWrittenFiles) {
  AuditRun r;
  r.in.written = {
      {"src/app.js", "function save() {\n  // TODO: save it\n}\n<input placeholder=\"Name\">\n", ""},
      {"tests/app.test.js", "// TODO in a test\n", ""},
      {"NOTES.md", "TODO # TODO\n", ""},
      {"src/edit.py", "x = 1\n# FIXME: old\n# FIXME: new\n", "  # FIXME: old  \n"},
      {"src/empty.c", "", ""},
  };
  auto f = r.audit("I added the form.");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, "stub");
  EXPECT_EQ(f->notice, "Replacing the placeholders it left in the code.");
  EXPECT_EQ(f->message,
            "PLACEHOLDERS LEFT: files you wrote in this job still contain stubs:\n"
            "- src/app.js:2  // TODO: save it\n"
            "- src/edit.py:3  # FIXME: new\n"
            "Implement them for real now and verify. If a line is intentional (or was already there before your "
            "change), keep it and say so in the report.");
}

TEST(FinalAuditTest, AtMostEightFindings) {
  AuditRun r;
  std::string text;
  for (int i = 0; i < 6; ++i) text += "// TODO " + std::to_string(i) + "\n";
  r.in.written = {{"a.c", text, ""}, {"b.c", text, ""}};
  auto f = r.audit("Done.");
  ASSERT_TRUE(f);
  size_t lines = 0;
  // The comparison adds 0 or 1 per character, which counts line feeds. The closing advice ends
  // without one.
  for (char c : f->message) lines += c == '\n';
  EXPECT_EQ(lines, 9u);  // the head line and eight findings
  EXPECT_NE(f->message.find("- b.c:2  // TODO 1\n"), std::string::npos);
  EXPECT_EQ(f->message.find("- b.c:3"), std::string::npos);
}

TEST(FinalAuditTest, PlanModeAndTheLimitOfThree) {
  AuditRun plan;
  plan.in.mode = "plan";
  // This request and report would trigger several audits in another mode.
  plan.in.request = "Is it done?";
  EXPECT_FALSE(plan.audit("Everything is done. Would you like me to continue?"));

  AuditRun r;
  // The request both orders work and asks a question, so the deferral audit applies here as well
  // as the assessment one.
  r.in.request = "Finish the app. Is it done?";
  r.in.written = {{"a.c", "// TODO\n", ""}};
  const std::string report = "Everything is done. Would you like me to add more?";
  std::vector<std::string> keys;
  while (auto f = r.audit(report)) keys.push_back(f->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"assess", "claim", "lazy"}));
  EXPECT_EQ(r.fired.size(), 3u);
}

}  // namespace
