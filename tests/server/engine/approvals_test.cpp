// The approval guards of a tool call: plan and ask modes, money calls and
// risky commands, with the user's answers given through the real answer
// route while the guard waits. The tool layer's judges are small stand-ins
// here; what the guards do with their verdicts is the subject.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "server/engine/turns.h"

namespace {

using namespace std::chrono_literals;

// Builds a new hook set on every call, so a test may change one field, as the timeout test does
// with answer_wait, and leave the other tests alone.
eng::GuardHooks judges() {
  eng::GuardHooks h;
  h.is_mutating = [](const eng::Call& c) {
    const std::string tool = eng::sfield(c, "tool");
    if (tool == "bash") {
      const std::string cmd = eng::sfield(c, "command");
      // rfind(prefix, 0) == 0 matches only at the start of the command. So "make" counts as a
      // change, while "env sudo rm -rf /x" does not; the plan mode test needs that second result
      // to reach the risky check with a command judged read-only.
      return !(cmd.rfind("ls", 0) == 0 || cmd.rfind("cat ", 0) == 0 || cmd.rfind("env ", 0) == 0);
    }
    if (tool == "lint") return false;  // a project tool that calls itself read-only
    if (tool == "task") return true;
    // Tools named nowhere here, such as read_file, fall out as not mutating. An "mcp" call counts
    // as a change whatever remote tool it names.
    return tool == "write_file" || tool == "edit_file" || tool == "delete_file" || tool == "mcp" ||
           tool == "start_server" || tool == "stop_server" || tool == "remember";
  };
  // The returned words are spliced into longer sentences, as in "Risky command: it runs with
  // administrator rights. Run it?", so they must start with a lower-case verb and carry no full
  // stop. An empty string means the command is not risky.
  h.risky_reason = [](const std::string& cmd) -> std::string {
    // The first match wins: a command with both "sudo " and "rm -rf /" reports the administrator
    // reason.
    if (cmd.find("sudo ") != std::string::npos) return "runs with administrator rights";
    if (cmd.find("rm -rf /") != std::string::npos) return "deletes files recursively outside the project (/, ~, .., * or .)";
    return "";
  };
  h.money_tool = [](const std::string& name) { return name.find("order") != std::string::npos; };
  // An empty optional means the call is no project tool. For lint, the string returned is the
  // command line that the question previews and the risky check reads.
  h.custom_command = [](const eng::Call& c) -> std::optional<std::string> {
    if (eng::sfield(c, "tool") == "lint") return "run-lint '" + eng::sfield(c, "target") + "'";
    return std::nullopt;
  };
  h.edit_preview = [](const std::string& a, const std::string& b) { return "- " + a + "\n+ " + b; };
  // An upper bound on how long a test can hang if an expected answer does not arrive; answered
  // questions end far sooner.
  h.answer_wait = 20s;
  return h;
}

// The approvals and the answered count are gathered from the session's whole event list, so a
// second guard run on the same session also reports the questions of the first.
struct Outcome {
  eng::GuardVerdict verdict;
  JsonArray approvals;
  int answered = 0;
  eng::Call call;
};

// Runs the guards on call, answering each question in turn with the next of
// answers through the answer route.
Outcome guard(const eng::SessionPtr& s, eng::Call call, std::vector<std::string> answers,
              const eng::GuardHooks& hooks = judges()) {
  std::atomic<bool> done{false};
  // guard_call blocks its own thread until an answer, a stop or the timeout, so the answers have
  // to come from a second thread.
  std::thread responder([&] {
    size_t next = 0;
    while (!done.load()) {
      // The id is copied out under the lock and used after the lock is released, so that the
      // answer route can take s->mu itself.
      std::string id;
      {
        // An open question whose slot is still empty: each question of a call
        // carries the call's id, so the id alone cannot tell them apart.
        std::lock_guard<std::mutex> lock(s->mu);
        if (!s->waiting.empty() && !s->answer) id = s->waiting;
      }
      // Once the answers are used up the loop only polls. A question beyond the list stays open
      // until the guard ends it through a stop or the timeout, and it still shows up in approvals.
      if (!id.empty() && next < answers.size())
        eng::call("/api/agent/answer", eng::obj({{"id", s->id}, {"qid", id}, {"answer", answers[next++]}}));
      std::this_thread::sleep_for(5ms);
    }
  });
  Outcome o;
  o.verdict = eng::guard_call(*s, call, "c0ffee1234", hooks);
  // Must come before the join, because the responder loops until it sees this flag.
  done.store(true);
  responder.join();
  // Copied after the guard has run, so tests can see what it changed in the call, such as setting
  // or removing "money_ok".
  o.call = call;
  std::lock_guard<std::mutex> lock(s->mu);
  for (const Json& e : s->events) {
    if (get_string(e, "type") == "approval") o.approvals.push_back(e);
    if (get_string(e, "type") == "answered") ++o.answered;
  }
  return o;
}

eng::Call call_of(const char* json) { return parse_json(json).as_object(); }

// An interactive value of false stands for a run that nobody watches, where the guards must decide
// without asking.
eng::SessionPtr session(const std::string& mode, bool interactive = true) {
  auto s = eng_test::make_session();
  s->mode = mode;
  s->interactive = interactive;
  return s;
}

TEST(Approvals, PlanModeRefusesChangesAndNeverAsks) {
  eng_test::DataDir dir;
  struct Case {
    const char* call;
    bool pass;
  };
  const Case cases[] = {
      {R"({"tool":"bash","command":"ls -la src"})", true},
      {R"({"tool":"read_file","path":"a.c"})", true},
      {R"({"tool":"write_file","path":"a.c","content":"x"})", false},
      {R"({"tool":"bash","command":"make"})", false},
      // Read-only to the judge, yet risky: no inspection runs that.
      {R"({"tool":"bash","command":"env sudo rm -rf /x"})", false},
      // A project tool that calls itself read-only is judged by its command.
      {R"({"tool":"lint","target":"src"})", false},
  };
  for (const Case& c : cases) {
    // A new session for each case, so neither events nor permissions carry over from the one
    // before.
    auto s = session("plan");
    Outcome o = guard(s, call_of(c.call), {});
    EXPECT_EQ(o.verdict.kind, c.pass ? eng::GuardVerdict::Pass : eng::GuardVerdict::Refused) << c.call;
    if (!c.pass) {
      EXPECT_EQ(o.verdict.refusal, eng::kPlanRefusal) << c.call;
    }
    EXPECT_TRUE(o.approvals.empty()) << c.call;
  }
}

TEST(Approvals, AskModeQuestionsAndAnswers) {
  eng_test::DataDir dir;
  struct Case {
    const char* call;
    std::string answer;
    eng::GuardVerdict::Kind kind;
    std::string refusal, question, preview;
    // True only for an answer that covers the run: " Allow All " matches despite its spaces and
    // capitals, while "y" passes the single call and leaves the session flag unset.
    bool allow_all_after;
  };
  const Case cases[] = {
      {R"({"tool":"write_file","path":"notes.txt","content":"hi"})", " Allow All ", eng::GuardVerdict::Pass, "",
       "Write notes.txt?", "hi", true},
      {R"({"tool":"write_file","path":"notes.txt","content":"hi"})", "y", eng::GuardVerdict::Pass, "",
       "Write notes.txt?", "hi", false},
      {R"({"tool":"delete_file","path":"old.c"})", " Deny ", eng::GuardVerdict::Refused, eng::kUserDenied,
       "Delete old.c?", "", false},
      {R"({"tool":"bash","command":"make test"})", "not now", eng::GuardVerdict::Refused,
       "BLOCKED: The user denied this action and said: not now", "Run this command?", "$ make test", false},
      {R"({"tool":"edit_file","path":"a.c","old_text":"x","new_text":"y"})", "yes", eng::GuardVerdict::Pass, "",
       "Edit a.c?", "- x\n+ y", false},
      {R"({"tool":"mcp","server":"docs","name":"fetch_doc","arguments":{"q":1}})", "allow", eng::GuardVerdict::Pass,
       "", "Call the MCP tool docs \xC2\xB7 fetch_doc?", R"({"q":1})", false},
      {R"({"tool":"lint","target":"src"})", "n", eng::GuardVerdict::Refused, eng::kUserDenied,
       "Run the project tool lint?", "$ run-lint 'src'", false},
      {R"({"tool":"task","subagent_type":"codex","prompt":"Fix the build."})", "y", eng::GuardVerdict::Pass, "",
       "Let codex work on the project?", "Fix the build.", false},
      {R"({"tool":"remember","fact":"Tests run with make check."})", "y", eng::GuardVerdict::Pass, "",
       "Save this to the project memory?", "Tests run with make check.", false},
      {R"({"tool":"stop_server"})", "y", eng::GuardVerdict::Pass, "", "Stop the app server?", "", false},
  };
  for (const Case& c : cases) {
    auto s = session("ask");
    Outcome o = guard(s, call_of(c.call), {c.answer});
    EXPECT_EQ(o.verdict.kind, c.kind) << c.call;
    EXPECT_EQ(o.verdict.refusal, c.refusal) << c.call;
    // ASSERT rather than EXPECT, since the lines below index approvals[0] and would read past an
    // empty vector.
    ASSERT_EQ(o.approvals.size(), 1u) << c.call;
    EXPECT_EQ(get_string(o.approvals[0], "text"), c.question);
    EXPECT_EQ(get_string(o.approvals[0], "preview"), c.preview);
    EXPECT_EQ(get_string(o.approvals[0], "id"), "c0ffee1234");
    // A plain ask mode question carries no "risky" field; money and risky command questions fill
    // it with their reason.
    EXPECT_FALSE(o.approvals[0].get("risky"));
    EXPECT_EQ(o.answered, 1);
    EXPECT_EQ(s->allow_all, c.allow_all_after) << c.call;
    // The session must be back to "running" after the question, whether the answer allowed or
    // refused the call.
    EXPECT_EQ(s->status, "running");
  }
}

TEST(Approvals, APreviewOfAnyLengthIsClipped) {
  eng_test::DataDir dir;
  auto s = session("ask");
  eng::Call c;
  c["tool"] = "bash";
  // 1 << 20 is 1,048,576 characters, far above the 3000 that the preview may keep.
  c["command"] = "echo " + std::string(1 << 20, 'x');
  Outcome o = guard(s, c, {"n"});
  ASSERT_EQ(o.approvals.size(), 1u);
  const std::string preview = get_string(o.approvals[0], "preview");
  // The expected text is joined first and clipped second, so the "$ " prefix counts towards the
  // 3000.
  EXPECT_EQ(preview, eng::clip("$ echo " + std::string(1 << 20, 'x'), 3000));
  EXPECT_EQ(o.verdict.refusal, eng::kUserDenied);
}

TEST(Approvals, AskModeWithoutAWatcherOrAfterAllowAll) {
  eng_test::DataDir dir;
  auto unwatched = session("ask", false);
  // With no watcher the guard refuses at once: no approval event is written and no wait begins.
  Outcome o = guard(unwatched, call_of(R"({"tool":"write_file","path":"a","content":"x"})"), {});
  EXPECT_EQ(o.verdict.refusal, eng::kAskUnwatched);
  EXPECT_TRUE(o.approvals.empty());

  auto s = session("ask");
  // Set directly, as if an earlier question of this run had been answered with "allow all"; the
  // write then passes without a question.
  s->allow_all = true;
  o = guard(s, call_of(R"({"tool":"write_file","path":"a","content":"x"})"), {});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Pass);
  EXPECT_TRUE(o.approvals.empty());
  o = guard(s, call_of(R"({"tool":"bash","command":"ls"})"), {});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Pass);
  EXPECT_TRUE(o.approvals.empty());
}

TEST(Approvals, MoneyCallsNeedTheUsersYesForThatCall) {
  eng_test::DataDir dir;
  // The call arrives with "money_ok" already true, so the refused cases prove that the guard
  // clears the claim, and the passing ones that it is set again after the yes.
  const char* order = R"({"tool":"mcp","server":"broker","name":"place_order","arguments":{"qty":5},"money_ok":true})";
  struct Case {
    std::string answer;
    eng::GuardVerdict::Kind kind;
    std::string refusal;
  };
  const Case cases[] = {
      {"allow all", eng::GuardVerdict::Pass, ""},
      {"Y", eng::GuardVerdict::Pass, ""},
      {"no", eng::GuardVerdict::Refused,
       "BLOCKED: The user did not approve this money action. Do not retry it unless they ask."},
      {"later", eng::GuardVerdict::Refused,
       "BLOCKED: The user did not approve this money action: later Do not retry it unless they ask."},
  };
  for (const Case& c : cases) {
    // In auto mode a write would raise no question, so the one seen here comes from the money
    // judge alone.
    auto s = session("auto");
    Outcome o = guard(s, call_of(order), {c.answer});
    EXPECT_EQ(o.verdict.kind, c.kind) << c.answer;
    EXPECT_EQ(o.verdict.refusal, c.refusal) << c.answer;
    ASSERT_EQ(o.approvals.size(), 1u);
    EXPECT_EQ(get_string(o.approvals[0], "text"), "Money action: broker \xE2\x86\x92 place_order. Approve this exact call?");
    EXPECT_EQ(get_string(o.approvals[0], "preview"), R"({"qty":5})");
    EXPECT_EQ(get_string(o.approvals[0], "risky"), "can place an order or move money");
    // The model's own "money_ok" never counts; only the user's yes sets it.
    const bool ok = o.call.count("money_ok") && o.call.at("money_ok").is_bool() && o.call.at("money_ok").as_bool();
    EXPECT_EQ(ok, c.kind == eng::GuardVerdict::Pass) << c.answer;
    // "allow all" approves this one call only.
    EXPECT_FALSE(s->allow_all);
  }

  auto unwatched = session("auto", false);
  Outcome o = guard(unwatched, call_of(order), {});
  EXPECT_EQ(o.verdict.refusal, eng::kMoneyUnwatched);

  auto s = session("auto");
  o = guard(s, call_of(R"({"tool":"mcp","server":"docs","name":"search_docs","money_ok":true})"), {});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Pass);
  // The key is gone altogether, not just false, even though search_docs is no money tool and was
  // passed without a question.
  EXPECT_FALSE(o.call.count("money_ok"));
  EXPECT_TRUE(o.approvals.empty());
}

TEST(Approvals, RiskyCommandsAreAskedAbout) {
  eng_test::DataDir dir;
  const char* sudo = R"({"tool":"bash","command":"sudo make install"})";
  struct Case {
    std::string answer;
    eng::GuardVerdict::Kind kind;
    std::string refusal;
    // Only the run-wide answer "a" sets the flag; "allow" lets this one command through and the
    // next risky one would be asked about again.
    bool allow_risky_after;
  };
  const Case cases[] = {
      {"a", eng::GuardVerdict::Pass, "", true},
      {"allow", eng::GuardVerdict::Pass, "", false},
      {"No", eng::GuardVerdict::Refused, "BLOCKED: The user did not allow this risky command. Choose a safer approach.",
       false},
      {"use a container", eng::GuardVerdict::Refused,
       "BLOCKED: The user did not allow this risky command: use a container Choose a safer approach.", false},
  };
  for (const Case& c : cases) {
    auto s = session("auto");
    Outcome o = guard(s, call_of(sudo), {c.answer});
    EXPECT_EQ(o.verdict.kind, c.kind) << c.answer;
    EXPECT_EQ(o.verdict.refusal, c.refusal) << c.answer;
    ASSERT_EQ(o.approvals.size(), 1u);
    EXPECT_EQ(get_string(o.approvals[0], "text"), "Risky command: it runs with administrator rights. Run it?");
    EXPECT_EQ(get_string(o.approvals[0], "preview"), "sudo make install");
    EXPECT_EQ(get_string(o.approvals[0], "risky"), "runs with administrator rights");
    EXPECT_EQ(get_string(o.approvals[0], "tool"), "bash");
    EXPECT_EQ(s->allow_risky, c.allow_risky_after);
    // Once allowed for the run, the next risky command is not asked about.
    if (c.allow_risky_after) {
      // Runs on the same session with no answers to give, so a second question would wait out the
      // 20 seconds and raise the approval count to 2.
      Outcome again = guard(s, call_of(R"({"tool":"bash","command":"sudo reboot"})"), {});
      EXPECT_EQ(again.verdict.kind, eng::GuardVerdict::Pass);
      EXPECT_EQ(again.approvals.size(), 1u);  // only the first question
    }
  }

  auto unwatched = session("auto", false);
  Outcome o = guard(unwatched, call_of(sudo), {});
  EXPECT_EQ(o.verdict.refusal,
            "BLOCKED: This command runs with administrator rights, and nobody is here to approve it. Find a safer "
            "way, or explain in the report what the user should run themselves.");

  // The whole command is judged, not its first 4000 bytes.
  auto s = session("auto", false);
  // The padding puts "sudo" at offset 5003: one "#", 5000 spaces, a newline and a space come
  // before it. The newline also ends the shell comment, so the last line is a real command.
  std::string padded = "#" + std::string(5000, ' ') + "\n sudo rm -rf /x";
  eng::Call long_call;
  long_call["tool"] = "bash";
  long_call["command"] = padded;
  o = guard(s, long_call, {});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Refused);

  // A project tool's command passes the same check.
  o = guard(s, call_of(R"({"tool":"lint","target":"x' ; sudo rm -rf / ; '"})"), {});
  // The quote in the target closes the argument early, and the command becomes run-lint 'x' ; sudo
  // rm -rf / ; ''. The judge finds "sudo " in it, and with nobody watching the call is refused.
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Refused);
}

TEST(Approvals, TheAllowRiskySettingIsExactlyOne) {
  eng_test::DataDir dir;
  const char* sudo = R"({"tool":"bash","command":"sudo ls"})";
  setenv("ZOLVA_ALLOW_RISKY", "1", 1);
  // The session is unwatched, so a pass can only come from the setting and not from an answer.
  Outcome o = guard(session("auto", false), call_of(sudo), {});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Pass);
  setenv("ZOLVA_ALLOW_RISKY", "true", 1);
  o = guard(session("auto", false), call_of(sudo), {});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Refused);
  // The environment belongs to the whole process, so a value left behind would change the result
  // of later risky command tests.
  unsetenv("ZOLVA_ALLOW_RISKY");
}

TEST(Approvals, AskModeAndRiskyMeanTwoQuestionsAtMost) {
  eng_test::DataDir dir;
  auto s = session("ask");
  // The general question comes first and the risk question second. The first "y" covers only its
  // own question, so a second one is needed.
  Outcome o = guard(s, call_of(R"({"tool":"bash","command":"sudo make install"})"), {"y", "y"});
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Pass);
  ASSERT_EQ(o.approvals.size(), 2u);
  EXPECT_EQ(get_string(o.approvals[0], "text"), "Run this command?");
  EXPECT_EQ(get_string(o.approvals[1], "text"), "Risky command: it runs with administrator rights. Run it?");
  EXPECT_EQ(o.answered, 2);
}

TEST(Approvals, AStopOrNoAnswerEndsTheQuestion) {
  eng_test::DataDir dir;
  auto s = session("ask");
  // Waits up to 400 times 5 ms, about two seconds, for the question to open, then stops the run. A
  // stop sent earlier would not test an interrupted wait. The break leaves the inner block, which
  // frees the lock before the route is called.
  std::thread stopper([&] {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard<std::mutex> lock(s->mu);
        if (!s->waiting.empty()) break;
      }
      std::this_thread::sleep_for(5ms);
    }
    eng::call("/api/agent/stop", eng::obj({{"id", s->id}}));
  });
  Outcome o = guard(s, call_of(R"({"tool":"write_file","path":"a","content":"x"})"), {});
  stopper.join();
  // A stop is a verdict of its own, separate from a refusal, and it adds no "answered" event.
  EXPECT_EQ(o.verdict.kind, eng::GuardVerdict::Stopped);
  EXPECT_EQ(o.approvals.size(), 1u);
  EXPECT_EQ(o.answered, 0);

  // The question was saved with the session before the wait.
  Json saved = parse_json(zt::read_file(eng::session_file(s->id)));
  bool found = false;
  for (const Json& e : saved.get("events")->as_array()) found |= get_string(e, "type") == "approval";
  EXPECT_TRUE(found);

  auto t = session("ask");
  eng::GuardHooks quick = judges();
  // Short enough to let the wait run out within the test, as no answer is supplied.
  quick.answer_wait = 200ms;
  o = guard(t, call_of(R"({"tool":"write_file","path":"a","content":"x"})"), {}, quick);
  EXPECT_EQ(o.verdict.refusal, eng::kAnswerTimedOut);
  std::lock_guard<std::mutex> lock(t->mu);
  // A timeout refuses only this call: the run goes on, the open question is cleared, and the last
  // event tells the user why nothing happened.
  EXPECT_EQ(t->status, "running");
  EXPECT_TRUE(t->waiting.empty());
  EXPECT_EQ(get_string(t->events.back(), "text"), "No answer came in time, so the action did not run.");
}

// Answers are trimmed and compared without case, but as a whole: "yes please" and "allow all
// files" are Other, not a yes. Other refuses the call and passes the user's words on, as with "not
// now" in ask mode. A blank answer counts as a denial.
TEST(Approvals, AnswerClasses) {
  struct Case {
    const char* answer;
    eng::AnswerKind kind;
  };
  const Case cases[] = {
      {"a", eng::AnswerKind::AllowAll},       {" Allow All In This Run ", eng::AnswerKind::AllowAll},
      {"Y", eng::AnswerKind::Allow},          {"yes", eng::AnswerKind::Allow},
      {"allow", eng::AnswerKind::Allow},      {"n", eng::AnswerKind::Deny},
      {"NO", eng::AnswerKind::Deny},          {"deny", eng::AnswerKind::Deny},
      {"  ", eng::AnswerKind::Deny},          {"yes please", eng::AnswerKind::Other},
      {"allow all files", eng::AnswerKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(eng::classify_answer(c.answer), c.kind) << c.answer;
}

}  // namespace
