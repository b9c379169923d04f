// Whole agent runs over HTTP: the real server, a project folder, real bash,
// and the stand-in model provider answering each turn by what the request
// holds, so the script does not depend on the order requests arrive in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_client.h"
#include "support/fake_provider.h"

namespace {

using agent_test::Agent;
using agent_test::Answer;
using agent_test::obj;

// Gives a JSON object as text, ready to be spliced into a provider configuration. dump_json
// escapes the newlines and quotes of the reply, which would otherwise break the surrounding JSON.
std::string behaviour(const std::string& text) { return dump_json(obj({{"text", text}})); }

// Puts the call into a fenced tool block on lines of its own. The call goes in as it stands, so a
// caller can close the fence and open another inside it to send several calls in one reply.
std::string tool_reply(const std::string& prose, const std::string& call) {
  return prose + "\n```tool\n" + call + "\n```\n";
}

// The runs holding an agent slot, once the count settles: a run gives its
// slot back just after it cleared its session's running flag.
int running_runs(Agent& a) {
  // Polls for up to about ten seconds and returns the last count seen, so a slot that is never
  // given back fails the caller's comparison with the real number.
  int n = -1;
  for (int i = 0; i < 500; ++i) {
    n = static_cast<int>(a.call("list", obj({})).body.get("running")->as_number());
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

// A server whose only model is the stand-in, with the stand-in's rules.
struct Rig {
  // Declared before the server, so it is destroyed after it: a run still in progress never talks
  // to a provider that is already gone.
  zt::FakeProvider fake;
  std::unique_ptr<Agent> a;
  explicit Rig(const std::string& config) : fake(config) {
    zt::ServerOptions o;
    o.env = {{"LLM_BASE_URL", fake.base_url()}, {"LLM_MODEL", "fake-coder"}, {"ZOLVA_SANDBOX", "off"}};
    a = std::make_unique<Agent>(o);
    // The project has to exist before a session can start in it. The six bytes of hello.txt appear
    // again in the project brief that a test below compares.
    zt::write_file(a->project("demo") + "/hello.txt", "hello\n");
  }
  // The event types in the order they were recorded; it reads only the view it is given, so a view
  // from another server works too.
  std::vector<std::string> types(const Json& view) {
    std::vector<std::string> out;
    for (const Json& e : view.get("events")->as_array()) out.push_back(get_string(e, "type"));
    return out;
  }
  std::vector<std::string> notes(const Json& view) {
    std::vector<std::string> out;
    for (const Json& e : view.get("events")->as_array())
      if (get_string(e, "type") == "note") out.push_back(get_string(e, "text"));
    return out;
  }
  // The chat requests the stand-in saw, as their last user message.
  std::vector<std::string> last_user_messages() {
    std::vector<std::string> out;
    // Kept in a variable: a range over a member of a temporary would dangle.
    const Json requests = parse_json(fake.requests_json());
    for (const Json& r : requests.as_array()) {
      // Other requests are skipped, so that entry n of the result is the nth chat turn; the tests
      // index into it on that basis.
      if (get_string(r, "path") != "/v1/chat/completions") continue;
      std::string last;
      // A named variable for the same reason as above: the loop below walks an array inside it.
      const Json body = parse_json(get_string(r, "body"));
      for (const Json& m : body.get("messages")->as_array())
        if (get_string(m, "role") == "user") last = get_string(m, "content");
      // One entry per chat request even when it held no user message, which keeps the positions in
      // step with the turns.
      out.push_back(last);
    }
    return out;
  }
};

// A whole job in three turns. The first request holds no tool results and gets the default, a
// write; the results of write_file bring the cat command; its "exit code 0" brings the closing
// reply.
TEST(AgentRunLoop, WritesRunsReadsBackAndFinishes) {
  const std::string write = tool_reply("I'll create the file.", R"({"tool":"write_file","path":"notes.txt","content":"hi"})");
  const std::string cat = tool_reply("Now check it.", R"({"tool":"bash","command":"cat notes.txt"})");
  const std::string final = "Created notes.txt containing hi.\n```done\n{\"summary\":\"Created notes.txt\"}\n```\n";
  const std::string config = R"({"default":)" + behaviour(write) + R"(,"rules":[
      {"when":{"last_user_starts":"TOOL RESULTS:","last_user_contains":"exit code 0"},"behaviour":)" +
                             behaviour(final) + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] write_file"},"behaviour":)" + behaviour(cat) + "}]}";
  Rig rig(config);
  Answer started = rig.a->call("start", obj({{"project", "demo"}, {"prompt", "Create notes.txt with the text hi"},
                                             {"max_steps", 10}}));
  ASSERT_EQ(started.status, 200) << started.text;
  // The start call answers while the run goes on in the background, so the session already reads
  // "running" and its outcome needs settled().
  EXPECT_EQ(get_string(started.body, "status"), "running");
  const std::string id = get_string(started.body, "id");
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());

  EXPECT_EQ(get_string(v, "status"), "done") << dump_json(v);
  // The model sent "hi" without a line end; the file on disk has one added.
  EXPECT_EQ(zt::read_file(rig.a->srv.data_dir + "/projects/demo/notes.txt"), "hi\n");
  const std::vector<std::string> types = rig.types(v);
  // Notes may fall between the other events, so they are left out before the order is compared.
  std::vector<std::string> main;
  for (const std::string& t : types)
    if (t != "note") main.push_back(t);
  // Each working turn gives its prose, the call and the call's result. The last turn has no call,
  // so its prose is followed by the done event and the closing status.
  EXPECT_EQ(main, (std::vector<std::string>{"user", "say", "tool", "tool_done", "say", "tool", "tool_done", "say",
                                            "done", "status"}))
      << dump_json(v);
  const JsonArray& events = v.get("events")->as_array();
  for (const Json& e : events) {
    const std::string t = get_string(e, "type");
    if (t == "tool_done") {
      EXPECT_TRUE(e.get("ok")->as_bool()) << dump_json(e);
      EXPECT_FALSE(e.get("blocked")->as_bool());
      EXPECT_EQ(get_string(e, "id").size(), 10u);
    }
    if (t == "done") {
      // The report is the prose in front of the done block, not the "summary" inside it.
      EXPECT_EQ(get_string(e, "text"), "Created notes.txt containing hi.");
      EXPECT_EQ(e.get("steps")->as_number(), 3);
    }
    if (t == "status") {
      EXPECT_EQ(get_string(e, "status"), "done");
    }
  }
  // Steps count model replies and tools count calls: three replies, of which the first two each
  // made one call.
  EXPECT_EQ(v.get("steps")->as_number(), 3);
  EXPECT_EQ(v.get("tools")->as_number(), 2);
  EXPECT_FALSE(v.get("running")->as_bool());

  // The job message: the prompt, the project brief, the closing line.
  const std::vector<std::string> asked = rig.last_user_messages();
  // ASSERT, not EXPECT, since the lines below index the first three requests.
  ASSERT_GE(asked.size(), 3u);
  // The brief was made before the model wrote anything, so it lists hello.txt alone.
  EXPECT_EQ(asked[0].rfind("JOB: Create notes.txt with the text hi\n\nPROJECT \"demo\" \xE2\x80\x94 1 files:\nhello.txt (6 B)\n", 0),
            0u)
      << asked[0];
  EXPECT_NE(asked[0].find("\n\nMODE: AUTO \xE2\x80\x94 you act on your own; a checkpoint was saved so the user can "
                          "undo everything."),
            std::string::npos);
  // 68 is the length of the closing line with its two leading newlines, so this checks that
  // nothing follows it. Change the number together with the text.
  EXPECT_EQ(asked[0].substr(asked[0].size() - 68),
            "\n\nStart now: act with tools, verify, and finish with the done block.");
  // The second request ends with the result of the first turn's call, numbered from 1 within its
  // reply.
  EXPECT_EQ(asked[1].rfind("TOOL RESULTS:\n### [1] write_file notes.txt\ncreated notes.txt (1 lines, +1 ", 0), 0u)
      << asked[1];
  // The third request carries the result of cat, which proves that real bash read the file the
  // earlier turn wrote.
  EXPECT_NE(asked[2].find("exit code 0"), std::string::npos) << asked[2];
  EXPECT_NE(asked[2].find("\nhi"), std::string::npos) << asked[2];

  // Saved: the run file says done, and the session is listed.
  Json file = parse_json(zt::read_file(rig.a->srv.data_dir + "/.zolva_engine/runs/" + id + ".json"));
  EXPECT_EQ(get_string(file, "status"), "done");
  EXPECT_NE(rig.a->call("list", obj({})).text.find(id), std::string::npos);
}

// The model tries to write although the session is in plan mode. The refusal goes back to it as an
// ordinary tool result, which triggers the rule that ends the job with a plan.
TEST(AgentRunLoop, PlanModeRefusesChangesAndSaysSo) {
  const std::string write = tool_reply("Writing.", R"({"tool":"write_file","path":"notes.txt","content":"hi"})");
  const std::string final = "1. Create notes.txt.\n```done\n{\"summary\":\"plan\"}\n```\n";
  Rig rig(R"({"default":)" + behaviour(write) + R"(,"rules":[{"when":{"last_user_starts":"TOOL RESULTS:"},"behaviour":)" +
          behaviour(final) + "}]}");
  const std::string id = rig.a->start(obj({{"project", "demo"}, {"prompt", "Plan notes"}, {"mode", "plan"}}));
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "done") << dump_json(v);
  EXPECT_FALSE(zt::file_exists(rig.a->srv.data_dir + "/projects/demo/notes.txt"));
  bool refused = false;
  for (const Json& e : v.get("events")->as_array()) {
    if (get_string(e, "type") == "tool_done") {
      // A refusal is both "blocked" and not "ok". A call that ran and failed is not blocked, as
      // the test with the missing file shows.
      refused = e.get("blocked")->as_bool() && !e.get("ok")->as_bool() &&
                get_string(e, "summary").rfind("BLOCKED: Plan mode is read-only:", 0) == 0;
    }
    if (get_string(e, "type") == "done") {
      // A write refused by plan mode is the expected course, so the done event must not report it
      // as a failure or as something to look at.
      EXPECT_EQ(e.get("failing"), nullptr);
      EXPECT_EQ(e.get("attention"), nullptr);
    }
  }
  EXPECT_TRUE(refused) << dump_json(v);
  const std::vector<std::string> notes = rig.notes(v);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "Plan mode: nothing was changed. Review the plan, then run it in Ask or Auto mode."),
            notes.end());
}

TEST(AgentRunLoop, AskModeWaitsForTheApprovalAndTakesADenial) {
  const std::string write = tool_reply("Writing.", R"({"tool":"write_file","path":"notes.txt","content":"hi"})");
  const std::string final = "I could not write the file.\n```done\n{\"summary\":\"denied\"}\n```\n";
  // The closing reply depends on the denial text reaching the model. Without it the default would
  // answer and the model would ask to write again.
  Rig rig(R"({"default":)" + behaviour(write) +
          R"(,"rules":[{"when":{"last_user_contains":"BLOCKED: The user denied this action."},"behaviour":)" +
          behaviour(final) + "}]}");
  const std::string id = rig.a->start(obj({{"project", "demo"}, {"prompt", "Write notes"}, {"mode", "ask"}}));
  std::string qid;
  // Polls with "get" for about ten seconds and more. settled() would not do here: the run cannot
  // end before the question is answered.
  for (int i = 0; i < 200 && qid.empty(); ++i) {
    Json view = rig.a->call("get", obj({{"id", id}})).body;
    if (get_string(view, "status") == "waiting") {
      EXPECT_EQ(get_string(view, "waiting_kind"), "approval");
      qid = get_string(view, "waiting");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_EQ(qid.size(), 10u);
  // An answer with another question's id is refused and leaves the question open, so the right id
  // still works just after.
  Answer wrong = rig.a->call("answer", obj({{"id", id}, {"qid", "wrong"}, {"answer", "y"}}));
  EXPECT_EQ(wrong.status, 409);
  EXPECT_EQ(wrong.error(), "The agent is not waiting for that answer.");
  // Spaces and a capital letter around the word do not matter; it is still taken as a denial.
  EXPECT_EQ(rig.a->call("answer", obj({{"id", id}, {"qid", qid}, {"answer", " Deny "}})).status, 200);
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "done") << dump_json(v);
  EXPECT_FALSE(zt::file_exists(rig.a->srv.data_dir + "/projects/demo/notes.txt"));
  std::vector<std::string> kinds;
  for (const Json& e : v.get("events")->as_array()) {
    const std::string t = get_string(e, "type");
    if (t == "approval") {
      EXPECT_EQ(get_string(e, "text"), "Write notes.txt?");
      // The question shows the content to be written, so the user can judge the call before
      // anything touches the disk.
      EXPECT_EQ(get_string(e, "preview"), "hi");
      EXPECT_EQ(get_string(e, "id"), qid);
    }
    if (t == "tool_done") {
      EXPECT_TRUE(e.get("blocked")->as_bool());
      EXPECT_EQ(get_string(e, "summary"),
                "BLOCKED: The user denied this action. Choose another approach, or ask_user what they want.");
    }
    if (t == "approval" || t == "answered" || t == "tool" || t == "tool_done") kinds.push_back(t);
  }
  // The call is announced before the question, and its result is recorded only after the answer.
  EXPECT_EQ(kinds, (std::vector<std::string>{"tool", "approval", "answered", "tool_done"}));
}

TEST(AgentRunLoop, AtMostSixCallsARepeatOnceAndAFailureAsAnError) {
  // One reply with nine calls: a missing file, the same read twice under different ids, then six
  // reads with offsets 2 to 7. The pieces close and reopen the fence themselves; tool_reply adds
  // the outermost one.
  std::string calls = R"({"tool":"read_file","path":"missing.txt"})"
                      "\n```\n```tool\n"
                      R"({"tool":"read_file","path":"hello.txt","id":"a"})"
                      "\n```\n```tool\n"
                      R"({"tool":"read_file","path":"hello.txt","id":"b"})";
  // The offsets make each of these a different call, so they are not repeats of the two reads
  // above.
  for (int i = 2; i <= 7; ++i)
    calls += "\n```\n```tool\n{\"tool\":\"read_file\",\"path\":\"hello.txt\",\"offset\":" + std::to_string(i) + "}";
  const std::string final = "Read hello.txt.\n```done\n{\"summary\":\"read\"}\n```\n";
  Rig rig(R"({"default":)" + behaviour(tool_reply("We need to read the files first.", calls)) +
          R"(,"rules":[{"when":{"last_user_starts":"TOOL RESULTS:"},"behaviour":)" + behaviour(final) + "}]}");
  const std::string id = rig.a->start(obj({{"project", "demo"}, {"prompt", "Read everything"}}));
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  int tools = 0, dones = 0;
  for (const Json& e : v.get("events")->as_array()) {
    const std::string t = get_string(e, "type");
    tools += t == "tool";
    // The counter moves only on tool_done events, because && stops at the type test otherwise. The
    // checks apply to the first result alone, the missing file: it failed but was not blocked.
    if (t == "tool_done" && dones++ == 0) {
      EXPECT_FALSE(e.get("ok")->as_bool());
      EXPECT_FALSE(e.get("blocked")->as_bool());
      EXPECT_EQ(get_string(e, "summary"), "missing.txt does not exist.");
    }
  }
  // The cap takes the calls in order: the missing file, both plain reads and offsets 2 to 4.
  // Offsets 5 to 7 are not run.
  EXPECT_EQ(tools, 6);
  EXPECT_EQ(dones, 6);
  // Thinking aloud in a reply that works is not shown.
  EXPECT_EQ(v.get("events")->as_array().at(1).get("type")->as_string(), "tool");
  const std::vector<std::string> asked = rig.last_user_messages();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[1].rfind("TOOL RESULTS:\n### [1] read_file missing.txt\nERROR: missing.txt does not exist.\n\n"
                           "### [2] read_file hello.txt\n",
                           0),
            0u)
      << asked[1];
  // The repeated read still has its own numbered entry, so the numbers in the results match the
  // calls in the reply.
  EXPECT_NE(asked[1].find("### [3] read_file hello.txt"), std::string::npos);
  EXPECT_EQ(asked[1].find("### [7]"), std::string::npos);
  // 67 is the length of this notice, so it has to be the very end of the message. It tells the
  // model that the remaining calls were not run.
  EXPECT_EQ(asked[1].substr(asked[1].size() - 67),
            "(Only the first 6 tool calls ran; send the rest in the next reply.)");
}

// A server on the stand-in model that runs one agent at a time.
zt::ServerOptions one_slot(const zt::FakeProvider& fake) {
  zt::ServerOptions o;
  o.env = {{"LLM_BASE_URL", fake.base_url()}, {"LLM_MODEL", "fake-coder"}, {"ZOLVA_SANDBOX", "off"},
           {"ZOLVA_MAX_AGENTS", "1"}};
  return o;
}

TEST(AgentRunLoop, OneSlotQueuesTheSecondSessionAndASentPromptContinuesTheJob) {
  const std::string slow = "Working on it, slowly and surely.\n```done\n{\"summary\":\"ok\"}\n```\n";
  // The 63 characters in chunks of 4 with 60 ms delays make a reply last about a second, long
  // enough for the next calls to find the first job still running.
  zt::FakeProvider fake(R"({"default":{"text":)" + dump_json(Json(slow)) + R"(,"chunk":4,"delay_ms":60}})");
  Agent a(one_slot(fake));
  a.project("demo");
  const std::string first = a.start(obj({{"project", "demo"}, {"prompt", "First job"}}));
  // A prompt sent to a running session is kept for later and not refused. If the first job had
  // ended already, "queued" would be false.
  Answer queued = a.call("send", obj({{"id", first}, {"prompt", "Second job"}}));
  EXPECT_TRUE(queued.body.get("queued")->as_bool()) << queued.text;
  const std::string other = a.start(obj({{"project", "demo"}, {"prompt", "Other session"}}));
  // The waiting state is short-lived, so it is polled for; it lasts while the first session holds
  // the only slot.
  bool saw_queued = false;
  for (int i = 0; i < 100 && !saw_queued; ++i) {
    saw_queued = get_string(a.call("get", obj({{"id", other}})).body, "status") == "queued";
    if (!saw_queued) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(saw_queued);
  // The first session counts as running until its queued prompt is done too, so this one wait
  // covers both jobs.
  Json v1 = a.settled(first);
  Json v2 = a.settled(other);
  ASSERT_TRUE(v1.is_object() && v2.is_object());
  EXPECT_EQ(get_string(v1, "status"), "done");
  EXPECT_EQ(get_string(v2, "status"), "done");
  int users = 0;
  for (const Json& e : v1.get("events")->as_array()) users += get_string(e, "type") == "user";
  // Both prompts are recorded in the one session, which shows that the second did not open a
  // session of its own.
  EXPECT_EQ(users, 2);
  bool waited = false;
  for (const Json& e : v2.get("events")->as_array())
    waited = waited || get_string(e, "text") == "Waiting for a free agent slot (1 agents run at once).";
  EXPECT_TRUE(waited);
  bool continued = false;
  // The bodies are searched as raw JSON text, where a newline is a backslash and an n; hence the
  // doubled backslashes in the text looked for.
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array())
    continued = continued || get_string(r, "body").find("JOB: Second job\\n\\nThis continues an earlier job in the "
                                                         "same session; the earlier steps are summarised below.") !=
                                 std::string::npos;
  EXPECT_TRUE(continued);
  EXPECT_EQ(running_runs(a), 0);
}

// With one slot, sessions started one after another run in that order, however
// their run threads happen to be scheduled.
TEST(AgentRunLoop, QueuedSessionsTakeTheSlotInTheOrderTheyStarted) {
  const std::string reply = "Done here.\n```done\n{\"summary\":\"ok\"}\n```\n";
  // The delay keeps each run in the slot for a while, so the later sessions really queue up behind
  // the first.
  zt::FakeProvider fake(R"({"default":{"text":)" + dump_json(Json(reply)) + R"(,"chunk":4,"delay_ms":20}})");
  Agent a(one_slot(fake));
  a.project("demo");
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(a.start(obj({{"project", "demo"}, {"prompt", "Job number " + std::to_string(i)}})));
  // Waits for all five before the requests are read, so that the order below is complete.
  for (const std::string& id : ids) EXPECT_EQ(get_string(a.settled(id), "status"), "done");
  std::vector<int> order;
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array()) {
    const std::string body = get_string(r, "body");
    const size_t at = body.find("JOB: Job number ");
    // "JOB: Job number " is 16 characters long, so the digit of the job follows at that offset. It
    // is read as one character, which limits the loop above to ten sessions.
    if (at != std::string::npos) order.push_back(body[at + 16] - '0');
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A server with two models of the stand-in, so one can review the other.
zt::ServerOptions two_models(zt::TempDir& data, zt::FakeProvider& fake) {
  zt::write_file(data.file("providers.json"), R"({"providers":[{"id":"pa","keyless":true,"base_url":")" +
                                                  fake.base_url() + R"(","models":["fake-coder","fake-reviewer"]}]})");
  zt::ServerOptions o;
  o.data_dir = data.path;
  o.env = {{"ZOLVA_SANDBOX", "off"}};
  return o;
}

// A review whose answer breaks off (the provider reports an error, or its
// stream is cut after a few deltas) gave no verdict, even when its first
// words read like one.
TEST(AgentRunLoop, AReviewThatFailsMidwayIsSkippedNotPassed) {
  const std::string write = tool_reply("Creating.", R"({"tool":"write_file","path":"notes.txt","content":"hi"})");
  const std::string cat = tool_reply("Checking.", R"({"tool":"bash","command":"cat notes.txt"})");
  const std::string final = "Created notes.txt containing hi.\n```done\n{\"summary\":\"ok\"}\n```\n";
  // Two ways to break off. The first ends in a provider error without a verdict. The second is cut
  // after two deltas of 8 characters, and those 16 already hold the whole "VERDICT: PASS"; it must
  // not count all the same.
  const char* const breaks[] = {
      R"({"text":"Looking at the changes, the save button","chunk":8,"stream_error":"boom"})",
      R"({"text":"VERDICT: PASS\nLooks fine, but the save button","chunk":8,"cut_after":2})",
  };
  for (const char* review : breaks) {
    SCOPED_TRACE(review);
    // The review request is known by how its first user message opens. The other two rules and the
    // default lead the working model through write, check and finish.
    zt::FakeProvider fake(R"({"default":)" + behaviour(write) + R"(,"rules":[
      {"when":{"first_user_starts":"Review the work of"},"behaviour":)" + review + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:","last_user_contains":"exit code 0"},"behaviour":)" +
                          behaviour(final) + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] write_file"},"behaviour":)" + behaviour(cat) + "}]}");
    // Declared between the provider and the server, so the server goes first when the loop body
    // ends, and both its folder and its provider are still there until then.
    zt::TempDir data;
    Agent a(two_models(data, fake));
    zt::write_file(a.project("demo") + "/hello.txt", "hello\n");
    const std::string id = a.start(obj({{"project", "demo"}, {"prompt", "Create notes.txt"}, {"review", true}}));
    Json v = a.settled(id);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(get_string(v, "status"), "done");
    std::string verdict, report;
    for (const Json& e : v.get("events")->as_array()) {
      if (get_string(e, "type") == "review") verdict = get_string(e, "verdict");
      if (get_string(e, "type") == "done") report = get_string(e, "text");
    }
    // A failed review leaves the job as it was: still done, with the worker's own report, and only
    // the verdict says that nobody judged it.
    EXPECT_EQ(verdict, "SKIPPED") << dump_json(v);
    EXPECT_EQ(report, "Created notes.txt containing hi.");
  }
}

// After write, check and finish, the reviewer asks for a fix. Its findings go back to the first
// model as a message that opens with "REVIEW", and the reply to that becomes the final report.
TEST(AgentRunLoop, ASecondModelReviewsAndAFixPassReplacesTheReport) {
  const std::string write = tool_reply("I'll create the file.", R"({"tool":"write_file","path":"notes.txt","content":"hi"})");
  const std::string cat = tool_reply("Now check it.", R"({"tool":"bash","command":"cat notes.txt"})");
  const std::string final = "Created notes.txt containing hi.\n```done\n{\"summary\":\"Created notes.txt\"}\n```\n";
  const std::string fixed = "Looked at the save button again; notes.txt holds hi.\n```done\n{\"summary\":\"checked\"}\n```\n";
  // The bold marks are there to be read through: the verdict must still be found, and the event
  // below keeps only the finding, without the verdict line.
  const std::string verdict = "**VERDICT: FIX**\n- the save button does nothing";
  zt::FakeProvider fake(R"({"default":)" + behaviour(write) + R"(,"rules":[
      {"when":{"first_user_starts":"Review the work of"},"behaviour":)" + behaviour(verdict) + R"(},
      {"when":{"last_user_starts":"REVIEW \u2014 "},"behaviour":)" + behaviour(fixed) + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:","last_user_contains":"exit code 0"},"behaviour":)" +
                        behaviour(final) + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] write_file"},"behaviour":)" + behaviour(cat) + "}]}");
  zt::TempDir data;
  Agent a(two_models(data, fake));
  zt::write_file(a.project("demo") + "/hello.txt", "hello\n");
  const std::string id = a.start(obj({{"project", "demo"}, {"prompt", "Create notes.txt with the text hi"},
                                      {"review", true}}));
  Json v = a.settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "done") << dump_json(v);
  bool noted = false, reviewed = false;
  std::string report;
  for (const Json& e : v.get("events")->as_array()) {
    const std::string t = get_string(e, "type");
    noted = noted || (t == "note" && get_string(e, "text") == "A second model is reviewing the work.");
    if (t == "review") {
      reviewed = true;
      EXPECT_EQ(get_string(e, "verdict"), "FIX");
      EXPECT_EQ(get_string(e, "text"), "- the save button does nothing");
    }
    // Each done event overwrites the one before, so what remains is the report that stands at the
    // end, after the fix pass.
    if (t == "done") report = get_string(e, "text");
  }
  EXPECT_TRUE(noted);
  EXPECT_TRUE(reviewed) << dump_json(v);
  EXPECT_EQ(report, "Looked at the save button again; notes.txt holds hi.");
  bool handed_back = false;
  // Searched as raw JSON again: the dash appears as its UTF-8 bytes and the newlines as escapes,
  // unlike in the rule above.
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array())
    handed_back = handed_back || get_string(r, "body").find("REVIEW \xE2\x80\x94 a second model reviewed your work and "
                                                             "found problems:\\n- the save button does nothing\\n\\nFix "
                                                             "every real problem") != std::string::npos;
  EXPECT_TRUE(handed_back);
}

TEST(AgentRunLoop, AFailedCheckpointIsSaid) {
  const std::string final = "Nothing to do.\n```done\n{\"summary\":\"none\"}\n```\n";
  Rig rig(R"({"default":)" + behaviour(final) + "}");
  // Past the history's size limit (sparse files take no disk).
  const std::string dir = rig.a->srv.data_dir + "/projects/demo";
  // Nine files of 9,500,000 bytes make 85.5 million, past the 80 MB that the message names; eight
  // would make 76 million and stay below it.
  for (int i = 0; i < 9; ++i) {
    zt::write_file(dir + "/part" + std::to_string(i), "");
    std::filesystem::resize_file(dir + "/part" + std::to_string(i), 9500000);
  }
  const std::string id = rig.a->start(obj({{"project", "demo"}, {"prompt", "Look around"}}));
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  const std::vector<std::string> notes = rig.notes(v);
  // The job goes on without the checkpoint, but the user has to be told why there will be no undo.
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "Could not save a checkpoint (The project is too large for a checkpoint (over 80 MB of "
                      "files).); undo will not be available for this job."),
            notes.end())
      << dump_json(v);
  // An empty checkpoint in the view is how a client sees that there is nothing to go back to.
  EXPECT_EQ(get_string(v, "checkpoint"), "");
  // The model hears the same: its job message promises no undo.
  const std::vector<std::string> asked = rig.last_user_messages();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].find("a checkpoint was saved"), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("\n\nMODE: AUTO \xE2\x80\x94 you act on your own; no checkpoint could be saved, so the "
                          "user cannot undo your changes: change only what the job needs."),
            std::string::npos)
      << asked[0];
}

// The whole road of a real fix: in an isolated copy of a small C project whose
// test fails, the model reads the test, runs it, edits the source, runs it
// again and finishes; the change list shows the edit and a merge brings it
// into the project.
TEST(AgentRunLoop, FixesAFailingCTestInACopyAndMergesIt) {
  auto step = [](const std::string& prose, const std::string& call) { return behaviour(tool_reply(prose, call)); };
  const std::string final = "Fixed add() in calc.c; make test now passes.\n```done\n{\"summary\":\"fixed add\"}\n```\n";
  // Each rule looks at the last tool result, so the five turns follow from the work itself: read
  // test.c, make test fails, edit calc.c, make test passes, finish. Two rules share the bash
  // heading; "exit code 0" against "FAIL" separates the passing run from the failing one.
  const std::string config =
      R"({"default":)" + step("Let me read the test.", R"({"tool":"read_file","path":"test.c"})") + R"(,"rules":[
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] bash","last_user_contains":"exit code 0"},"behaviour":)" +
      behaviour(final) + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] bash","last_user_contains":"FAIL"},"behaviour":)" +
      step("add() subtracts.", R"({"tool":"edit_file","path":"calc.c","old_text":"a - b","new_text":"a + b"})") + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] read_file test.c"},"behaviour":)" +
      step("Run it.", R"({"tool":"bash","command":"make test"})") + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:\n### [1] edit_file"},"behaviour":)" +
      step("Run it again.", R"({"tool":"bash","command":"make test"})") + "}]}";
  Rig rig(config);
  const std::string dir = rig.a->project("calc");
  zt::write_file(dir + "/calc.c", "int add(int a, int b) { return a - b; }\n");
  zt::write_file(dir + "/test.c",
                 "#include <stdio.h>\nint add(int a, int b);\nint main(void) {\n  if (add(2, 3) != 5) { "
                 "puts(\"FAIL add\"); return 1; }\n  puts(\"ok\");\n  return 0;\n}\n");
  // The test program is removed again, so the change list holds the edit only.
  zt::write_file(dir + "/Makefile", "test:\n\tcc -o t test.c calc.c && ./t; r=$$?; rm -f t; exit $$r\n");
  // "isolate" has to be the JSON boolean. The run then works on a copy, and the folder above stays
  // as it was written.
  Answer started = rig.a->call("start", obj({{"project", "calc"}, {"prompt", "make test fails; fix it"},
                                             {"isolate", true}}));
  ASSERT_EQ(started.status, 200) << started.text;
  const std::string id = get_string(started.body, "id");
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "done") << dump_json(v);
  std::string report, files;
  for (const Json& e : v.get("events")->as_array()) {
    if (get_string(e, "type") != "done") continue;
    report = get_string(e, "text");
    // The file list is compared as a whole, so a leftover test program or a second changed file
    // would fail the test just as a missing edit would.
    files = dump_json(*e.get("files"));
    EXPECT_EQ(e.get("attention"), nullptr);
  }
  EXPECT_EQ(report, "Fixed add() in calc.c; make test now passes.");
  EXPECT_EQ(files, R"([{"path":"calc.c","status":"modified"}])");
  // One step for each of the five turns: read, failing test, edit, passing test, closing reply.
  EXPECT_EQ(v.get("steps")->as_number(), 5);
  const std::vector<std::string> notes = rig.notes(v);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "This agent worked in an isolated copy. Review with `zolva diff " + id +
                          "`, then merge or discard."),
            notes.end())
      << dump_json(v);
  // The project itself is untouched until the merge.
  EXPECT_EQ(zt::read_file(dir + "/calc.c"), "int add(int a, int b) { return a - b; }\n");
  // The change list can still be asked for after the run has ended, and it has to be asked before
  // the merge here to show what the merge will bring.
  Answer changes = rig.a->call("changes", obj({{"id", id}}));
  EXPECT_NE(changes.text.find(R"({"path":"calc.c","status":"modified"})"), std::string::npos) << changes.text;
  Answer merged = rig.a->call("merge", obj({{"id", id}}));
  ASSERT_EQ(merged.status, 200) << merged.text;
  // The edit reaches the project through the merge alone: the same file was checked unchanged just
  // above.
  EXPECT_EQ(zt::read_file(dir + "/calc.c"), "int add(int a, int b) { return a + b; }\n");
}

TEST(AgentRunLoop, StoppingAQueuedRunEndsItWithoutAJob) {
  // 400 characters in chunks of 4 with 100 ms delays keep a reply going for about ten seconds, so
  // the first run still holds the slot while the second is stopped.
  Rig rig(R"({"default":{"text":")" + std::string(400, 'z') + R"(","chunk":4,"delay_ms":100}})");
  // A second server with one slot, on the same stand-in.
  zt::ServerOptions o;
  o.env = {{"LLM_BASE_URL", rig.fake.base_url()}, {"LLM_MODEL", "fake-coder"}, {"ZOLVA_MAX_AGENTS", "1"}};
  Agent a(o);
  a.project("demo");
  // Started first, so it takes the only slot; the session on the next line has to wait.
  const std::string busy = a.start(obj({{"project", "demo"}, {"prompt", "Hold the slot"}}));
  const std::string queued = a.start(obj({{"project", "demo"}, {"prompt", "Wait for it"}}));
  bool waiting = false;
  // Generous: a loaded machine can take seconds to start the first run.
  for (int i = 0; i < 1500 && !waiting; ++i) {
    waiting = get_string(a.call("get", obj({{"id", queued}})).body, "status") == "queued";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Without this the stop below might hit a session that is not queued yet, and the test would
  // check something else.
  ASSERT_TRUE(waiting);
  EXPECT_EQ(a.call("stop", obj({{"id", queued}})).status, 200);
  Json v = a.settled(queued);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "stopped");
  // No checkpoint was saved, because the job itself never began.
  EXPECT_EQ(get_string(v, "checkpoint"), "");
  const std::vector<std::string> types = rig.types(v);
  // The prompt is on record although no job came of it, so the user can see what was stopped.
  EXPECT_EQ(std::count(types.begin(), types.end(), "user"), 1);
  EXPECT_EQ(rig.notes(v).back(), "Stopped by you.");
  // The other run still holds its slot, then gives it back when stopped.
  EXPECT_TRUE(a.call("get", obj({{"id", busy}})).body.get("running")->as_bool());
  // Stopping the busy run saves the test from waiting for the rest of its slow reply.
  a.call("stop", obj({{"id", busy}}));
  a.settled(busy);
  EXPECT_EQ(running_runs(a), 0);
}

TEST(AgentRunLoop, StepLimitPausesWithoutADoneEvent) {
  const std::string read = tool_reply("Reading.", R"({"tool":"read_file","path":"hello.txt"})");
  // The model asks for the same read in every turn and never sends a done block, so the step limit
  // is the one thing that ends this run.
  Rig rig(R"({"default":)" + behaviour(read) + "}");
  const std::string id =
      rig.a->start(obj({{"project", "demo"}, {"prompt", "Keep reading"}, {"max_steps", 2}}));
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "paused");
  const std::vector<std::string> notes = rig.notes(v);
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "Reached the limit of 2 steps for one run. Send \"continue\" to let the agent keep going."),
            notes.end());
  const std::vector<std::string> types = rig.types(v);
  // Reaching the limit is a pause and not an end: there is no report, and the session can be
  // continued with another prompt.
  EXPECT_EQ(std::count(types.begin(), types.end(), "done"), 0);
  EXPECT_EQ(v.get("steps")->as_number(), 2);
  EXPECT_EQ(running_runs(*rig.a), 0);
}

TEST(AgentRunLoop, StopEndsAStreamingTurnAndFreesTheSlot) {
  // A full reply would take 100 chunks with 200 ms delays, about 20 seconds. That is well past the
  // ten seconds allowed below, so a run that merely finished would not pass.
  Rig rig(R"({"default":{"text":")" + std::string(400, 'z') + R"(","chunk":4,"delay_ms":200}})");
  const std::string id = rig.a->start(obj({{"project", "demo"}, {"prompt", "Take your time"}}));
  // Wait until the turn streams, then stop.
  for (int i = 0; i < 100 && rig.fake.hits("/chat/completions") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The clock starts once the provider has the request, so a slow start of the run does not count
  // against the stop.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dump_json(rig.a->call("stop", obj({{"id", id}})).body), "{\"ok\":true}");
  Json v = rig.a->settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(get_string(v, "status"), "stopped");
  const std::vector<std::string> notes = rig.notes(v);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), "Stopped by you.");
  // A reply cut off halfway is not a finished turn and does not count as a step.
  EXPECT_EQ(v.get("steps")->as_number(), 0);
  EXPECT_EQ(running_runs(*rig.a), 0);
}

TEST(AgentRunLoop, NoModelEndsTheRunWithAnError) {
  struct Case {
    const char* behaviour;
    const char* error;  // "" when only the frame is known
  };
  // The first case is a provider that answers with an error status, the second one that answers
  // normally but with almost nothing. Both have to end the run in the same way.
  const Case cases[] = {
      {R"({"status":500,"body":{"error":{"message":"boom"}}})", ""},
      // Two bytes are no answer, even from a stream that finished.
      {R"({"text":" ok "})", "No model could answer (empty answer)."},
  };
  for (const Case& c : cases) {
    // A fresh provider and server for each case, so a model that failed in one case cannot affect
    // the next.
    Rig rig(std::string(R"({"default":)") + c.behaviour + "}");
    const std::string id = rig.a->start(obj({{"project", "demo"}, {"prompt", "Anything"}}));
    Json v = rig.a->settled(id);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(get_string(v, "status"), "error");
    std::string error;
    for (const Json& e : v.get("events")->as_array())
      if (get_string(e, "type") == "error") error = get_string(e, "text");
    EXPECT_EQ(error.rfind("No model could answer (", 0), 0u) << error;
    // The opening and closing of the message are checked for both cases, since the reason between
    // them is known for one only. The size test keeps substr from being given a wrapped-around
    // position when no error was recorded.
    EXPECT_EQ(error.substr(error.size() < 2 ? 0 : error.size() - 2), ").");
    // An empty string in the table means that the exact text is not compared.
    if (*c.error) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(v.get("running")->as_bool());
    EXPECT_EQ(v.get("steps")->as_number(), 0);
    EXPECT_EQ(running_runs(*rig.a), 0);
  }
}

TEST(AgentRunLoop, AFailingModelHandsTheStepToTheNextAndStaysBehind) {
  const std::string read = tool_reply("Reading.", R"({"tool":"read_file","path":"hello.txt"})");
  // The default answers for any model except the one named under "behaviours", which fails with
  // status 500 each time it is asked.
  zt::FakeProvider fake(R"({"default":)" + behaviour(read) +
                        R"(,"behaviours":{"qwen3-coder-plus":{"status":500,"body":{"error":{"message":"boom"}}}}})");
  zt::TempDir data;
  // plain-chat is listed first on purpose: if the coding model is asked first all the same, that
  // is due to the ranking and not to the order in the file.
  zt::write_file(data.file("providers.json"), R"({"providers":[{"id":"pa","keyless":true,"base_url":")" +
                                                  fake.base_url() + R"(","models":["plain-chat","qwen3-coder-plus"]}]})");
  zt::ServerOptions o;
  o.data_dir = data.path;
  o.env = {{"ZOLVA_SANDBOX", "off"}};
  Agent a(o);
  a.project("demo");
  const std::string id = a.start(obj({{"project", "demo"}, {"prompt", "Read"}, {"max_steps", 2}}));
  Json v = a.settled(id);
  ASSERT_TRUE(v.is_object());
  // The model only ever reads, so the run ends at its limit of two steps and not in an error: one
  // failing model does not fail the run.
  EXPECT_EQ(get_string(v, "status"), "paused");
  std::vector<std::string> models;
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array())
    if (get_string(r, "path") == "/v1/chat/completions")
      models.push_back(get_string(parse_json(get_string(r, "body")), "model"));
  // The coding model ranks first and fails once; the step goes to the next,
  // which then starts the following step.
  ASSERT_GE(models.size(), 3u);
  EXPECT_EQ(models[0], "qwen3-coder-plus");
  EXPECT_EQ(models[1], "plain-chat");
  // The second step goes straight to the model that worked. Trying the failed one first again
  // would put its name here.
  EXPECT_EQ(models[2], "plain-chat");
  // Three requests but two steps: the failed attempt does not use up any of the limit.
  EXPECT_EQ(v.get("steps")->as_number(), 2);
}

}  // namespace

TEST(AgentRunLoop, AGeneralSubagentGetsOneTurnWithTheNamedFilesAndReports) {
  // The sub-task names hello.txt, and that is what brings the text of the file into the helper's
  // prompt.
  const std::string ask = tool_reply("Let me ask a helper.", R"({"tool":"task","prompt":"Review hello.txt for typos"})");
  const std::string report = "hello.txt has no typos.";
  const std::string final = "The helper found no typos.\n```done\n{\"summary\":\"Reviewed\"}\n```\n";
  // The helper's request is known by its "SUB-TASK:" line and gets a plain report without tools or
  // a done block. The main model gets the closing reply once the tool result is back.
  Rig rig(R"({"default":)" + behaviour(ask) + R"(,"rules":[
      {"when":{"last_user_contains":"SUB-TASK: Review hello.txt for typos"},"behaviour":)" + behaviour(report) + R"(},
      {"when":{"last_user_starts":"TOOL RESULTS:"},"behaviour":)" + behaviour(final) + "}]}");
  Answer started = rig.a->call("start", obj({{"project", "demo"}, {"prompt", "Check the text"}, {"max_steps", 5}}));
  ASSERT_EQ(started.status, 200) << started.text;
  Json v = rig.a->settled(get_string(started.body, "id"));
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "done") << dump_json(v);
  bool reported = false;
  for (const Json& e : v.get("events")->as_array())
    if (get_string(e, "type") == "tool_done") {
      EXPECT_TRUE(e.get("ok")->as_bool()) << dump_json(e);
      // The result event says who did the work, so a client can tell a helper's report from an
      // ordinary tool result.
      EXPECT_EQ(get_string(e, "agent"), "subagent") << dump_json(e);
      reported = true;
    }
  EXPECT_TRUE(reported) << dump_json(v);
  // The sub-agent's one prompt: the fixed opening, the sub-task, the file
  // list and the text of the file it names; its report reaches the main turn.
  const std::vector<std::string> asked = rig.last_user_messages();
  // In order: the main model's first turn, the helper's single turn, and the main model's turn
  // with the report. The helper is therefore entry 1.
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[1].rfind("You are a focused subagent of Z.O.L.V.A AI's coding agent. Do the sub-task below", 0), 0u)
      << asked[1];
  EXPECT_NE(asked[1].find("\n\nPROJECT FILES (1):\nhello.txt\n\n\nFILE CONTENTS:\n--- hello.txt ---\nhello"),
            std::string::npos)
      << asked[1];
  // The helper's words reach the main model unchanged under their own heading, as part of the tool
  // result.
  EXPECT_NE(asked[2].find("Subagent report:\nhello.txt has no typos."), std::string::npos) << asked[2];
}
