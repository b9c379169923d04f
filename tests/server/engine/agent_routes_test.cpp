/*
 * Drives the agent routes over HTTP and checks the request gates, the start settings, the session
 * actions, the session list, the model lists and the server stop. Each test starts its own server
 * through Agent, whose call() posts JSON and hands back status, parsed body and raw text. Sessions
 * started without a prompt stay idle, so most tests need no model; the one that sends prompts
 * waits with settled() before it looks at the result. Tests of saved state read the run files
 * under the data folder, or write such files before the server that must list them starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_client.h"
#include "server/base/base.h"

namespace fs = std::filesystem;
using agent_test::Agent;
using agent_test::Answer;
using agent_test::obj;

namespace {

// Every request here fails for a later reason too or passes the earlier gates, so the answers fix
// the order of the checks: client header, method, JSON body, session id, and last the action name.
TEST(AgentGate, PrefixClientHeaderPostBodyThenSession) {
  Agent a;
  EXPECT_EQ(a.srv.request("POST", "/api/agent", "{}").status, 404);  // not this router's
  // A GET without the header breaks two rules at once; 403 rather than 405 shows that the header
  // is checked first.
  auto no_client = a.srv.request("GET", "/api/agent/list", "", {}, false);
  EXPECT_EQ(no_client.status, 403);
  EXPECT_EQ(no_client.body, "{\"error\":\"Missing client header.\"}");
  auto get = a.srv.get("/api/agent/list");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "{\"error\":\"Use POST.\"}");
  auto empty = a.srv.post("/api/agent/list", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body.rfind("{\"error\":\"Invalid JSON: ", 0), 0u);
  // Neither the action nor the id is valid, and the answer is about the session, so the lookup
  // comes before the action name is judged.
  EXPECT_EQ(a.call("", obj({})).error(), "No agent session with that id.");
  EXPECT_EQ(a.call("nothing", obj({{"id", "../etc"}})).status, 404);
  a.project("demo");
  std::string id = a.start(obj({{"project", "demo"}}));
  Answer unknown = a.call("", obj({{"id", id}}));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.error(), "Unknown agent action.");
  // The action name comes from the path, so "GET" there is just another unknown action and has
  // nothing to do with the method.
  EXPECT_EQ(a.call("GET", obj({{"id", id}})).error(), "Unknown agent action.");
}

TEST(AgentStart, ValidatesAndStoresTheSettings) {
  Agent a;
  a.project("demo");
  // A name that climbs out of the projects folder counts as no choice at all, while a well-formed
  // name without a folder gives 404 and is repeated in the message.
  EXPECT_EQ(a.call("start", obj({{"project", "../x"}})).error(), "Choose a project.");
  Answer missing = a.call("start", obj({{"project", "nope"}}));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "Project not found: nope");

  // Steps are held between 1 and 200 and lose their fraction, so 7.9 is stored as 7 and 1e12 as
  // 200; the string "12" is not a number and gives 40. Modes match by exact case, so "PLAN" and
  // "x" both become "auto".
  const struct {
    Json max_steps;
    const char* mode;
    double stored_steps;
    const char* stored_mode;
  } cases[] = {{Json(0), "plan", 1, "plan"},      {Json(1000), "ask", 200, "ask"}, {Json(1e12), "PLAN", 200, "auto"},
               {Json("12"), "auto", 40, "auto"},  {Json(7.9), "x", 7, "auto"},     {Json(-5), "plan", 1, "plan"}};
  for (const auto& c : cases) {
    // "isolate" is the string "true" here, not a boolean, and must not switch isolation on. The
    // 200-letter model name is cut to 120.
    Answer r = a.call("start", obj({{"project", "demo"}, {"max_steps", c.max_steps}, {"mode", c.mode},
                                    {"model", std::string(200, 'm')}, {"isolate", "true"}}));
    ASSERT_EQ(r.status, 200) << r.text;
    std::string id = get_string(r.body, "id");
    EXPECT_EQ(get_string(r.body, "mode"), c.stored_mode);
    EXPECT_EQ(get_string(r.body, "model"), std::string(120, 'm'));
    EXPECT_FALSE(r.body.get("isolated")->as_bool());
    EXPECT_EQ(get_string(r.body, "status"), "idle");
    EXPECT_EQ(get_string(r.body, "title"), "New session");
    // The step limit is checked in the run file itself, which also shows that the settings reach
    // the disk before any run starts.
    Json file = parse_json(zt::read_file(a.srv.data_dir + "/.zolva_engine/runs/" + id + ".json"));
    EXPECT_EQ(file.get("max_steps")->as_number(), c.stored_steps) << dump_json(c.max_steps);
    EXPECT_TRUE(file.get("interactive")->as_bool());
  }
  // Runs of spaces, tabs and newlines in a title shrink to one space and the ends are trimmed; an
  // empty model name becomes "auto".
  Answer titled = a.call("start", obj({{"project", "demo"}, {"title", " My\n\ttask "}, {"model", ""},
                                      {"interactive", false}, {"review", true}}));
  EXPECT_EQ(get_string(titled.body, "title"), "My task");
  EXPECT_EQ(get_string(titled.body, "model"), "auto");
  EXPECT_TRUE(titled.body.get("review")->as_bool());
}

TEST(AgentRun, ARunWithoutAnyModelEndsInAnErrorAndFreesTheSession) {
  Agent a;
  a.project("demo");
  // No model is configured, so the run can only fail. That still has to leave a readable session
  // behind and not a stuck one.
  Answer r = a.call("start", obj({{"project", "demo"}, {"prompt", std::string(100, 'x')}}));
  ASSERT_EQ(r.status, 200);
  const std::string id = get_string(r.body, "id");
  // Without a title the prompt serves as one: its first 70 characters, then an ellipsis, which is
  // three bytes in UTF-8.
  EXPECT_EQ(get_string(r.body, "title"), std::string(70, 'x') + "\xE2\x80\xA6");
  Json v = a.settled(id);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(get_string(v, "status"), "error");
  const JsonArray& events = v.get("events")->as_array();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(get_string(events[0], "type"), "user");
  EXPECT_EQ(get_string(events.back(), "type"), "status");
  // The error comes just before the closing status event, so a client that reads up to the status
  // has already seen the reason.
  EXPECT_EQ(get_string(events[events.size() - 2], "type"), "error");
  EXPECT_EQ(get_string(events[events.size() - 2], "text").rfind("No model could answer (", 0), 0u);
  // Free again: another prompt starts another run, and delete works.
  Answer sent = a.call("send", obj({{"id", id}, {"prompt", "again"}, {"mode", "PLAN"}}));
  EXPECT_EQ(sent.status, 200);
  EXPECT_FALSE(sent.body.get("queued")->as_bool());
  // Waits for the second run to end, so that the calls below meet an idle session.
  a.settled(id);
  // "PLAN" in capitals is not plan mode, so the session still reports "auto".
  EXPECT_EQ(get_string(a.call("get", obj({{"id", id}})).body, "mode"), "auto");
  EXPECT_EQ(a.call("send", obj({{"id", id}, {"prompt", "  "}})).error(), "Write a message.");
  Answer deleted = a.call("delete", obj({{"id", id}}));
  EXPECT_EQ(deleted.status, 200) << deleted.error();
  EXPECT_EQ(a.call("get", obj({{"id", id}})).status, 404);
  // Deleting removes the run file as well; otherwise a later server would list the session again.
  EXPECT_FALSE(zt::file_exists(a.srv.data_dir + "/.zolva_engine/runs/" + id + ".json"));
}

TEST(AgentSession, GetModeAnswerStopAndEvents) {
  Agent a;
  a.project("demo");
  const std::string id = a.start(obj({{"project", "demo"}}));
  Answer mode = a.call("mode", obj({{"id", id}, {"mode", "ask"}, {"model", "r/one"}}));
  EXPECT_EQ(get_string(mode.body, "mode"), "ask");
  EXPECT_EQ(get_string(mode.body, "model"), "r/one");
  // The exact member count pins the shape of the session view, so a field added or dropped shows
  // up here and the number has to follow. The count for "events" below does the same.
  EXPECT_EQ(mode.body.as_object().size(), 22u);
  // An unknown mode is ignored and does not reset the session: "ask" from the call above stays.
  EXPECT_EQ(get_string(a.call("mode", obj({{"id", id}, {"mode", "bad"}})).body, "mode"), "ask");
  Answer ans = a.call("answer", obj({{"id", id}, {"answer", "yes"}}));
  EXPECT_EQ(ans.status, 409);
  EXPECT_EQ(ans.error(), "The agent is not waiting for that answer.");
  EXPECT_EQ(dump_json(a.call("stop", obj({{"id", id}})).body), "{\"ok\":true}");

  // An idle session answers at once whatever the wait.
  auto t0 = std::chrono::steady_clock::now();
  // "since" is not a number and "wait" is huge; the call must still succeed, and at once, because
  // no run is there to wait for.
  Answer ev = a.call("events", obj({{"id", id}, {"since", "abc"}, {"wait", 1e12}}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(ev.status, 200);
  EXPECT_EQ(ev.body.as_object().size(), 28u);
  EXPECT_EQ(a.call("get", obj({{"id", id}, {"since", -5}})).body.get("seq")->as_number(), 0);
}

TEST(AgentList, SortsFiltersAndReadsSavedSessions) {
  // Declared outside the block so that the folder outlives the first server and the second one
  // finds its sessions.
  zt::TempDir data;
  zt::ServerOptions o;
  o.data_dir = data.path;
  {
    // The block ends this server before the files below are written, so the second server has to
    // read all of its sessions from disk.
    Agent a(o);
    a.project("one");
    a.project("two");
    a.start(obj({{"project", "one"}, {"title", "first"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later "updated"
    a.start(obj({{"project", "two"}, {"title", "second"}}));
  }
  // Sessions of earlier runs of the server, one of them a discarded copy.
  write_file_private(data.file(".zolva_engine/runs/a0000000001.json"),
                     R"({"project":"one.agent-a00000","base":"one","discarded":true,"updated":5,"status":"running"})");
  write_file_private(data.file(".zolva_engine/runs/a0000000002.json"), R"({"project":"one","updated":"7"})");
  write_file_private(data.file(".zolva_engine/runs/a0000000001.manifest.json"), "{}");
  // Neither the manifest nor a file whose name is not a valid id may turn up as a session.
  write_file_private(data.file(".zolva_engine/runs/bad id.json"), R"({"project":"one"})");
  Agent a(o);
  Answer all = a.call("list", obj({}));
  ASSERT_EQ(all.status, 200);
  const JsonArray& list = all.body.get("sessions")->as_array();
  // Two sessions started above plus a0000000002; the discarded copy is left out unless "all" is
  // asked for. Its saved "running" does not count as a running agent either.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(get_string(list[0], "title"), "second");
  EXPECT_EQ(get_string(list[2], "id"), "a0000000002");
  EXPECT_EQ(all.body.get("running")->as_number(), 0);
  EXPECT_EQ(all.body.get("max")->as_number(), 8);
  // The discarded copy's own project is "one.agent-a00000"; it matches the filter through its
  // "base". With "all" it joins "first" and a0000000002, which makes three.
  Answer one = a.call("list", obj({{"project", "one"}, {"all", true}}));
  ASSERT_EQ(one.body.get("sessions")->as_array().size(), 3u);
  // A run saved as running by a server that has ended cannot still be going, so it is listed as
  // interrupted.
  EXPECT_EQ(get_string(one.body.get("sessions")->as_array()[2], "status"), "interrupted");
  EXPECT_EQ(a.call("list", obj({{"project", "two"}})).body.get("sessions")->as_array().size(), 1u);
}

TEST(AgentModels, EmptyRegistryAndTheServerStopGuard) {
  Agent a;
  Answer m = a.call("models", obj({}));
  EXPECT_EQ(dump_json(m.body), "{\"all\":[],\"ranked\":[]}");
  Answer refused = a.call("server-stop", obj({}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.error(), "This engine belongs to the Z.O.L.V.A AI app or a service; close it there.");

  zt::ServerOptions o;
  // With this variable set the server accepts the stop call: it answers first and then leaves with
  // exit code 0.
  o.env = {{"ZOLVA_CLI_SERVER", "1"}};
  Agent cli(o);
  EXPECT_EQ(dump_json(cli.call("server-stop", obj({})).body), "{\"ok\":true}");
  EXPECT_EQ(cli.srv.wait_exit(10000), 0);
}

}  // namespace

namespace {

TEST(AgentModels, RankedForCodingAndEveryRemoteRouteWithItsBlock) {
  zt::TempDir data;
  zt::write_file(data.file("providers.json"), R"({"providers":[
      {"id":"pa","keyless":true,"base_url":"http://127.0.0.1:9/v1","models":["plain-chat","qwen3-coder-30b","kimi-k2"]}]})");
  // Health entries are keyed by provider id and model name with a colon between. The block ends an
  // hour from now, so it holds for the whole test.
  zt::write_file(data.file("model_health.json"),
                 R"({"pa:kimi-k2":{"reason":"gone","until":)" + std::to_string(now_ms() + 3'600'000) + "}}");
  zt::ServerOptions o;
  o.data_dir = data.path;
  Agent a(o);
  Answer m = a.call("models", obj({}));
  ASSERT_EQ(m.status, 200);
  std::string ranked, all;
  for (const Json& r : m.body.get("ranked")->as_array()) ranked += get_string(r, "id") + " ";
  for (const Json& r : m.body.get("all")->as_array())
    all += get_string(r, "id") + (r.get("blocked")->as_bool() ? "(blocked) " : " ");
  // The ranked list puts the coding model ahead of the plain one and drops the blocked one. The
  // full list below keeps the configured order and only marks the block.
  EXPECT_EQ(ranked, "pa:qwen3-coder-30b pa:plain-chat ") << m.text;
  EXPECT_EQ(all, "pa:plain-chat pa:qwen3-coder-30b pa:kimi-k2(blocked) ") << m.text;
}

}  // namespace

namespace {

TEST(AgentList, AtMostTwoHundredOfTheMostRecentlyUpdated) {
  zt::TempDir data;
  for (int i = 0; i < 300; ++i) {
    char id[16];
    // The letter and ten zero-padded digits take 11 characters, so the id and its terminator fit
    // the 16-byte buffer.
    std::snprintf(id, sizeof id, "a%010d", i);
    write_file_private(data.file(std::string(".zolva_engine/runs/") + id + ".json"),
                       R"({"project":"p","updated":)" + std::to_string(1000 + i) + "}");
  }
  zt::ServerOptions o;
  o.data_dir = data.path;
  Agent a(o);
  // Copied by value, because the Answer that owns the array is gone at the end of this statement.
  const JsonArray list = a.call("list", obj({})).body.get("sessions")->as_array();
  ASSERT_EQ(list.size(), 200u);
  // File i is updated at 1000 + i, so the newest 200 of the 300 are 299 down to 100, and 99 is the
  // first one left out.
  EXPECT_EQ(get_string(list.front(), "id"), "a0000000299");
  EXPECT_EQ(get_string(list.back(), "id"), "a0000000100");
}

}  // namespace
