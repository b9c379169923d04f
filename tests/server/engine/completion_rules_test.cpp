// The completion rules: bookkeeping after each call (changes, check
// commands, repeated failures, empty writes, problems after an edit) and the
// rules after each reply (nudges, no-call replies, hand-overs, the audited
// finish).
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "server/engine/turns.h"

namespace {

// Returned by value, so the call outlives the parsed document it is taken from. The text must be a
// JSON object.
eng::Call call_of(const char* json) { return parse_json(json).as_object(); }

// The members are, in order: success, blocked, error and the text for the model. The rules tell
// outcomes apart by the first three and may add to the last.
eng::CallRecord ok_record(const std::string& text = "done") { return eng::CallRecord{true, false, "", text}; }
// The plain error and the prefixed text are separate on purpose: a set error means the call itself
// failed, not that a command ran and returned a bad exit code.
eng::CallRecord failed(const std::string& err) { return eng::CallRecord{false, false, err, "ERROR: " + err}; }

// Copies the notes under the session's lock. The mutex is not recursive, so the caller must not
// hold it.
std::vector<std::string> notes(eng::Session& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::string> out;
  for (const Json& e : s.events)
    if (get_string(e, "type") == "note") out.push_back(get_string(e, "text"));
  return out;
}

// Searches from the newest entry backwards, as the rules add their messages at the end. An empty
// result means that no user message exists.
std::string last_user(eng::Session& s) {
  std::lock_guard<std::mutex> lock(s.mu);
  for (auto it = s.convo.rbegin(); it != s.convo.rend(); ++it)
    if (it->first == "user") return it->second;
  return "";
}

// A check command must stand where a command starts: after "&&", ";" or "(" is fine, but "echo
// makefile" and "cmake .." do not count as make.
TEST(CompletionRules, CheckCommandsAndCodePaths) {
  struct Case {
    const char* command;
    bool check;
  };
  const Case cases[] = {
      {"npm run test", true},  {"cd web && pnpm build", true}, {"make", true},
      {"ls; make -j4", true},  {"cmake ..", false},            {"pytest -q tests", true},
      {"node --test", true},   {"go test ./...", true},         {"echo makefile", false},
      {"cat README.md", false}, {"(yarn lint)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(eng::check_command(c.command), c.check) << c.command;
  // A long run of blanks before the command must not stop the search.
  EXPECT_TRUE(eng::check_command(std::string(1000000, ' ') + "; make"));
  // The extension is compared without regard to case, and the last one decides, so "main.c.orig"
  // is not code.
  EXPECT_TRUE(eng::code_path("src/App.TS"));
  EXPECT_TRUE(eng::code_path("main.c"));
  EXPECT_FALSE(eng::code_path("notes.md"));
  EXPECT_FALSE(eng::code_path("main.c.orig"));
}

TEST(CompletionRules, BookkeepingOfChangesChecksAndInspections) {
  // Declared before the session and therefore destroyed after it, so the data folder outlives what
  // uses it.
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  eng::RunBook book;
  // Marks the start of a reply with calls: it counts the reply and clears the failure flag. The
  // calls of that reply are booked after it.
  eng::begin_calls(book);

  eng::CallRecord w = ok_record("created notes.txt");
  eng::book_call(*s, book, call_of(R"({"tool":"write_file","path":"notes.txt","content":"hi"})"), "write_file notes.txt",
                 w, 1);
  EXPECT_TRUE(book.changed);
  EXPECT_EQ(s->changes_ok, 1);
  ASSERT_EQ(book.written.size(), 1u);
  EXPECT_EQ(book.written[0].path, "notes.txt");
  EXPECT_EQ(book.written[0].text, "hi");
  EXPECT_EQ(book.inspect_count, 0);

  // A blocked call is not held against the session's count of failed changes, yet it still marks
  // the reply as having a failure.
  eng::CallRecord blocked{false, true, "BLOCKED: no", "BLOCKED: no"};
  eng::book_call(*s, book, call_of(R"({"tool":"edit_file","path":"a.c"})"), "edit_file a.c", blocked, 1);
  EXPECT_EQ(s->changes_failed, 0);
  EXPECT_TRUE(book.failed_in_reply);

  // Success is false but the error is empty, which is how a command that ran and exited with 1 is
  // told from one that never started.
  eng::CallRecord test_fail{false, false, "", "exit code 1 · 10 ms\nFAIL"};
  // The run clears "changed" even though the tests failed: the flag asks whether anything was run
  // since the last change, and the result is kept separately.
  eng::book_call(*s, book, call_of(R"({"tool":"bash","command":"npm run test"})"), "bash `npm run test`", test_fail, 1);
  EXPECT_FALSE(book.changed);  // the command ran
  EXPECT_TRUE(book.tests_run);
  EXPECT_FALSE(book.tests_passed);
  EXPECT_EQ(s->failing_check, "bash `npm run test`");

  eng::CallRecord test_ok = ok_record("exit code 0 · 10 ms\nok");
  // The command differs from the one that failed, and its success still clears the failing check.
  eng::book_call(*s, book, call_of(R"({"tool":"bash","command":"npm test"})"), "bash `npm test`", test_ok, 1);
  EXPECT_TRUE(book.tests_passed);
  EXPECT_EQ(s->failing_check, "");
  // Of the four calls booked so far, one counts as an inspection.
  EXPECT_EQ(book.inspect_count, 1);

  // A bash call that failed with an error of its own did not run.
  eng::book_call(*s, book, call_of(R"({"tool":"write_file","path":"b.txt","content":"x"})"), "w", w, 1);
  eng::CallRecord refused = failed("Give a command to run.");
  eng::book_call(*s, book, call_of(R"({"tool":"bash"})"), "bash ``", refused, 1);
  // The write just before set the flag again, and the refused command must not clear it, or an
  // untested change would look tested.
  EXPECT_TRUE(book.changed);

  eng::begin_calls(book);
  EXPECT_FALSE(book.failed_in_reply);
  EXPECT_EQ(book.tool_replies, 2);
}

// Two separate counters lead to a model switch: the same call failing five times, and two writes
// in a row without content.
TEST(CompletionRules, RepeatedFailuresAndEmptyWritesSwitchTheModel) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  eng::RunBook book;
  const eng::Call cmd = call_of(R"({"tool":"bash","command":"./build.sh"})");
  std::vector<std::string> texts;
  for (int i = 0; i < 5; ++i) {
    // A new record each round, because book_call adds to its text; reusing one would pile up the
    // repeat note.
    eng::CallRecord r = failed("The command could not start.");
    eng::book_call(*s, book, cmd, "bash `./build.sh`", r, 2);
    texts.push_back(r.text);
  }
  // The texts are indexed from 0, so this is the second failure, still without the note. The third
  // is the first to carry it.
  EXPECT_EQ(texts[1], "ERROR: The command could not start.");
  EXPECT_EQ(texts[2], std::string("ERROR: The command could not start.") + eng::kRepeatNote);
  EXPECT_EQ(texts[3], texts[2]);
  EXPECT_EQ(s->pref, 1);  // switched on the fifth failure
  EXPECT_EQ(notes(*s), std::vector<std::string>{"Switching to another model: the same step kept failing."});

  // There is no "content" member at all, which is what makes this an empty write.
  const eng::Call empty = call_of(R"({"tool":"write_file","path":"a.c"})");
  const std::string why = "write_file for a.c has no \"content\". Put the whole new file in \"content\".";
  eng::CallRecord r1 = failed(why), r2 = failed(why);
  eng::book_call(*s, book, empty, "write_file a.c", r1, 2);
  EXPECT_EQ(s->pref, 1);
  eng::book_call(*s, book, empty, "write_file a.c", r2, 2);
  // With two routes the preference wraps round: 0 became 1 above, and 1 becomes 0 here.
  EXPECT_EQ(s->pref, 0);
  EXPECT_EQ(notes(*s).back(), "Switching to another model: the last one kept sending empty file writes.");
  // The streak starts again after a switch, so the next model is not blamed for the last one's
  // writes.
  EXPECT_EQ(book.empty_write_streak, 0);

  // With one route the rules only count.
  eng::RunBook one;
  eng::CallRecord a = failed(why), b = failed(why);
  eng::book_call(*s, one, empty, "write_file a.c", a, 1);
  eng::book_call(*s, one, empty, "write_file a.c", b, 1);
  // Nobody is left to switch to, so the streak is not reset.
  EXPECT_EQ(one.empty_write_streak, 2);
  EXPECT_EQ(s->pref, 0);
}

TEST(CompletionRules, ProblemsAfterAnEditOfASourceFile) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  eng::RunBook book;
  // Keeps the request body for the checks below. The lambda holds a reference to it, so it must
  // live as long as the book uses that lambda.
  Json asked;
  // Stands in for the diagnostics route, so the test chooses both status and answer.
  book.diagnostics = [&](const Json& body) {
    asked = body;
    eng::CallResult r;
    r.status = 200;
    r.json = parse_json(R"({"problems":[
      {"path":"src/app.TS","line":3,"col":5,"severity":"error","message":"Type 'x' is not assignable.","source":"tsc"},
      {"path":"src/app.TS","line":"9","col":1,"severity":"warning","message":"unused","source":"tsc"},
      "not an object",
      {"path":"src/app.TS","line":12,"severity":"error","message":"Missing return."}]})");
    return r;
  };
  eng::CallRecord r = ok_record("edited src/app.TS");
  eng::book_call(*s, book, call_of(R"({"tool":"edit_file","path":"src/app.TS","old_text":"a","new_text":"b"})"), "e",
                 r, 1);
  // Of four entries two are reported: the warning and the entry that is no object are skipped, and
  // a missing column is printed as 0. The tool's own result stays in front.
  EXPECT_EQ(r.text,
            "edited src/app.TS\nPROBLEMS in src/app.TS after this change (fix them):\n"
            "src/app.TS:3:5 Type 'x' is not assignable.\nsrc/app.TS:12:0 Missing return.\n");
  EXPECT_EQ(dump_json(asked), R"({"paths":["src/app.TS"],"project":"demo"})");

  // Not a source file: no call; a route without "problems": nothing added.
  asked = Json();
  eng::CallRecord doc = ok_record("created notes.md");
  eng::book_call(*s, book, call_of(R"({"tool":"write_file","path":"notes.md","content":"x"})"), "w", doc, 1);
  EXPECT_TRUE(asked.is_null());
  book.diagnostics = [](const Json&) {
    eng::CallResult r;
    r.status = 404;
    r.json = parse_json(R"({"error":"Not found."})");
    return r;
  };
  eng::CallRecord c = ok_record("created main.c");
  eng::book_call(*s, book, call_of(R"({"tool":"write_file","path":"main.c","content":"x"})"), "w", c, 1);
  EXPECT_EQ(c.text, "created main.c");

  // Without a stand-in the call goes to the server's own route, which is not
  // there yet: the result stays as it was.
  eng::RunBook real;
  eng::CallRecord d = ok_record("created util.c");
  eng::book_call(*s, real, call_of(R"({"tool":"write_file","path":"util.c","content":"x"})"), "w", d, 1);
  EXPECT_EQ(d.text, "created util.c");
}

// Builds a reply as the parser would hand it over. Without done_json the done member keeps its
// default, which stands for no done block. The calls are dummies, of which the rules here need
// just the presence.
eng::Parsed reply(const std::string& text, const char* done_json = nullptr, size_t calls = 0) {
  eng::Parsed p;
  p.text = text;
  if (done_json) p.done = parse_json(done_json);
  for (size_t i = 0; i < calls; ++i) p.calls.push_back(call_of(R"({"tool":"read_file","path":"a"})"));
  return p;
}

TEST(CompletionRules, NudgesBeforeADoneBlockSentWithCalls) {
  eng_test::DataDir dir;
  struct Case {
    bool changed, failed;
    std::string mode;
    const char* message;
  };
  // The rows fix the priority. A failure in the reply comes before an untested change, and plan
  // mode does not ask for verification even when something changed.
  const Case cases[] = {
      {true, false, "auto", eng::kVerifyMsg},
      {false, false, "auto", eng::kSameReplyMsg},
      {true, true, "auto", eng::kFailedActionsMsg},
      {true, false, "plan", eng::kSameReplyMsg},
  };
  for (const Case& c : cases) {
    // Session and book are new for each row, because the nudge count and the messages would carry
    // over.
    auto s = eng_test::make_session();
    s->mode = c.mode;
    eng::RunBook book;
    book.changed = c.changed;
    book.failed_in_reply = c.failed;
    std::string report;
    EXPECT_EQ(eng::rules_with_calls(*s, book, reply("Done.", R"({"summary":"x"})", 1), 20, 1, report),
              eng::StepEnd::Next);
    EXPECT_EQ(last_user(*s), c.message);
    EXPECT_EQ(notes(*s), std::vector<std::string>{"Checking the work before finishing."});
    // The nudge is counted in the book, and this count later decides when nudging ends.
    EXPECT_EQ(book.checks, 1);
  }

  // No done block: on to the next step, nothing said.
  auto s = eng_test::make_session();
  eng::RunBook book;
  std::string report;
  EXPECT_EQ(eng::rules_with_calls(*s, book, reply("Reading.", nullptr, 1), 20, 1, report), eng::StepEnd::Next);
  EXPECT_TRUE(s->convo.empty());

  // After two nudges the done block meets the audits: an unproven claim
  // goes back, an honest report is accepted.
  book.checks = 2;
  EXPECT_EQ(eng::rules_with_calls(*s, book, reply("All tests pass and everything is done.", R"({"summary":"x"})", 1),
                                  20, 1, report),
            eng::StepEnd::Next);
  EXPECT_EQ(last_user(*s).rfind("UNSUPPORTED CLAIM: your report says \"All tests pass and everything is done.\"", 0), 0u);
  EXPECT_EQ(notes(*s).back(), "Checking that claim against real evidence before accepting it.");
  // The claim audit has already fired on this book, and this text claims nothing, so the run may
  // finish with it as its report.
  EXPECT_EQ(eng::rules_with_calls(*s, book, reply("Created notes.txt.", R"({"summary":"x"})", 1), 20, 1, report),
            eng::StepEnd::Finish);
  EXPECT_EQ(report, "Created notes.txt.");
}

TEST(CompletionRules, RepliesWithoutCalls) {
  eng_test::DataDir dir;
  // A changed project and a done block: verify first.
  auto s = eng_test::make_session();
  eng::RunBook book;
  book.changed = true;
  std::string report;
  EXPECT_EQ(eng::rules_without_calls(*s, book, reply("Done.", R"({"summary":"x"})"), 20, 1, report),
            eng::StepEnd::Next);
  EXPECT_EQ(last_user(*s), eng::kVerifyMsg);

  // Plan mode: the done block finishes at once, the audits stay quiet.
  auto plan = eng_test::make_session();
  plan->mode = "plan";
  eng::RunBook pb;
  // A change would ask for verification in the normal mode, as the case above shows.
  pb.changed = true;
  EXPECT_EQ(eng::rules_without_calls(*plan, pb, reply("", R"({"summary":"The plan."})"), 20, 1, report),
            eng::StepEnd::Finish);
  // The reply had no text, so the summary of the done block becomes the report.
  EXPECT_EQ(report, "The plan.");

  // Three replies without calls and no tool reply yet: two reminders with a
  // model switch each, then the finish.
  auto q = eng_test::make_session();
  eng::RunBook qb;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(eng::rules_without_calls(*q, qb, reply("Sure."), 20, 3, report), eng::StepEnd::Next);
    EXPECT_EQ(last_user(*q), eng::kNoToolCallMsg);
  }
  // Each of the two reminders moved the preference one step along the three routes. This happens
  // without a note to the user, as the next line checks.
  EXPECT_EQ(q->pref, 2);
  EXPECT_TRUE(notes(*q).empty());
  // Clears the report left from the plan case, so the check below can pass only on a value set by
  // this call.
  report.clear();
  EXPECT_EQ(eng::rules_without_calls(*q, qb, reply("Sure."), 20, 3, report), eng::StepEnd::Finish);
  EXPECT_EQ(report, "Sure.");
  EXPECT_FALSE(q->ended_with_failures);
  // The reminders were saved with the session.
  Json saved = parse_json(zt::read_file(eng::session_file(q->id)));
  EXPECT_EQ(saved.get("convo")->as_array().size(), 2u);
}

TEST(CompletionRules, HandOversAfterFailuresThenTheFinish) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  eng::RunBook book;
  // Pretends that one reply with calls came before. This lowers the limit for replies without
  // calls and stops the silent model switch.
  book.tool_replies = 1;
  // An open failure is what makes a hand-over possible instead of the finish.
  book.failed_in_reply = true;
  std::string report;
  // After a reply with calls the limit is two replies without.
  EXPECT_EQ(eng::rules_without_calls(*s, book, reply("Hmm."), 20, 2, report), eng::StepEnd::Next);
  EXPECT_EQ(last_user(*s), eng::kNoToolCallMsg);
  EXPECT_EQ(s->pref, 0);  // no switch once a tool reply was seen
  // Each round is a hand-over followed by a reminder to the new model, as the count of replies
  // without calls starts again after a hand-over.
  for (int h = 0; h < 2; ++h) {
    EXPECT_EQ(eng::rules_without_calls(*s, book, reply("Hmm."), 20, 2, report), eng::StepEnd::Next);
    EXPECT_EQ(last_user(*s), eng::kHandoverMsg);
    EXPECT_EQ(notes(*s).back(), "Switching to another model: the last one stopped before the job was done.");
    EXPECT_EQ(eng::rules_without_calls(*s, book, reply("Hmm."), 20, 2, report), eng::StepEnd::Next);
  }
  EXPECT_EQ(book.handovers, 2);
  // The sixth reply without calls in a row. Both hand-overs are used up, so the run ends although
  // the failure is still open.
  EXPECT_EQ(eng::rules_without_calls(*s, book, reply("I could not finish."), 20, 2, report), eng::StepEnd::Finish);
  EXPECT_EQ(report, "I could not finish.");
  // The finish records that the work stopped on a failure; in the test before this one the same
  // kind of finish left the flag false.
  EXPECT_TRUE(s->ended_with_failures);

  // With one route there is nobody to hand over to.
  auto one = eng_test::make_session();
  eng::RunBook ob;
  ob.tool_replies = 1;
  ob.failed_in_reply = true;
  // The reminder still comes first; the second reply then finishes where two routes would have
  // handed over.
  EXPECT_EQ(eng::rules_without_calls(*one, ob, reply("Hmm."), 20, 1, report), eng::StepEnd::Next);
  EXPECT_EQ(eng::rules_without_calls(*one, ob, reply("Stuck."), 20, 1, report), eng::StepEnd::Finish);
}

// A result of true means that the report was sent back and a message was added for the model. The
// three calls pass identical input, so the difference comes from the audits already recorded in
// the book.
TEST(CompletionRules, EachAuditFiresOnceAndSaysSo) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  s->task = "Add a login page";
  eng::RunBook book;
  book.written.push_back({"src/login.js", "function login() {\n  // TODO: implement this\n}\n", ""});
  const std::string claim = "Everything is done and fully working.";
  EXPECT_TRUE(eng::completion_check(*s, book, claim, nullptr, 20));
  EXPECT_TRUE(book.audits_done.count("claim"));
  // The claim is as unproven as before, but its audit is spent, so the check moves on to the stub.
  EXPECT_TRUE(eng::completion_check(*s, book, claim, nullptr, 20));
  EXPECT_TRUE(book.audits_done.count("stub"));
  EXPECT_EQ(last_user(*s).rfind("PLACEHOLDERS LEFT:", 0), 0u);
  // Neither fault was repaired, yet the report is accepted. Firing once per audit is what keeps a
  // stubborn model from looping until its steps run out.
  EXPECT_FALSE(eng::completion_check(*s, book, claim, nullptr, 20));
  // One note per audit that fired; the accepted report adds none.
  EXPECT_EQ(notes(*s).size(), 2u);
}

}  // namespace
