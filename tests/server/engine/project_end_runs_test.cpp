// An agent run ends with its project: deleting or renaming the project stops
// every run in it (or in a copy of it) as the user's stop would, before the
// answer, no run starts while the project ends, and a run of the old project
// never acts on a project made later under the same name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_client.h"
#include "engine_fixture.h"
#include "server/ide/ide.h"
#include "support/fake_provider.h"

namespace {

using agent_test::Agent;
using agent_test::Answer;
using agent_test::obj;

// A model that answers every turn with the same write, a little slowly, so a
// run keeps acting on its project until something ends it.
const char* const kKeepsWriting =
    R"({"default":{"text":"Writing it.\n```tool\n)"
    R"({\"tool\":\"write_file\",\"path\":\"left.txt\",\"content\":\"from the old run\"})"
    R"(\n```\n","chunk":16,"delay_ms":10}})";

int count_of(const Json& view, const std::string& type) {
  int n = 0;
  for (const Json& e : view.get("events")->as_array()) n += get_string(e, "type") == type;
  return n;
}

std::string last_note(const Json& view) {
  std::string last;
  for (const Json& e : view.get("events")->as_array())
    if (get_string(e, "type") == "note") last = get_string(e, "text");
  return last;
}

TEST(ProjectEndRuns, DeletingOrRenamingStopsTheRunAndANewProjectOfTheNameIsUntouched) {
  struct Case {
    const char* what;
    const char* route;  // "delete" or "rename"
    bool isolate;       // the run works in a copy of the project
  };
  const Case cases[] = {
      {"delete", "delete", false},
      {"rename", "rename", false},
      {"delete under a copy's run", "delete", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zt::FakeProvider fake(kKeepsWriting);
    zt::ServerOptions o;
    o.env = {{"LLM_BASE_URL", fake.base_url()}, {"LLM_MODEL", "fake-coder"}, {"ZOLVA_SANDBOX", "off"}};
    Agent a(o);
    const std::string demo = a.project("demo");
    zt::write_file(demo + "/hello.txt", "hello\n");
    Answer started = a.call("start", obj({{"project", "demo"}, {"prompt", "Keep writing left.txt"},
                                          {"max_steps", 200}, {"isolate", c.isolate}}));
    ASSERT_EQ(started.status, 200) << started.text;
    const std::string id = get_string(started.body, "id");
    const std::string worked_in = a.srv.data_dir + "/projects/" + get_string(started.body, "project");

    // Busy: it has written at least once where it works.
    bool busy = false;
    for (int i = 0; i < 1500 && !busy; ++i) {
      busy = std::filesystem::exists(worked_in + "/left.txt");
      if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(busy);

    const std::string route = std::string("/api/fs/project/") + c.route;
    const Json body = c.route == std::string("rename") ? obj({{"project", "demo"}, {"to", "moved"}})
                                                        : obj({{"project", "demo"}});
    auto ended = a.srv.post(route, dump_json(body));
    ASSERT_EQ(ended.status, 200) << ended.body;

    // Ended by the answer, the way the user's stop ends a run.
    Json v = a.call("get", obj({{"id", id}})).body;
    EXPECT_FALSE(v.get("running")->as_bool()) << dump_json(v);
    EXPECT_EQ(get_string(v, "status"), "stopped");
    EXPECT_EQ(last_note(v), "Stopped by you.");
    const int tools = count_of(v, "tool");
    const int turns = fake.hits("/chat/completions");

    // A project made again under the name: nothing of the old run reaches it,
    // and the run neither asks the model nor calls a tool any more.
    auto made = a.srv.post("/api/fs/project/create", dump_json(obj({{"project", "demo"}})));
    ASSERT_EQ(made.status, 200) << made.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(demo + "/left.txt"));
    v = a.call("get", obj({{"id", id}})).body;
    EXPECT_EQ(count_of(v, "tool"), tools);
    EXPECT_EQ(fake.hits("/chat/completions"), turns);
    EXPECT_FALSE(v.get("running")->as_bool());

    // The new project's own agent works as ever.
    Answer fresh = a.call("start", obj({{"project", "demo"}, {"prompt", "Write left.txt"}, {"max_steps", 1}}));
    ASSERT_EQ(fresh.status, 200) << fresh.text;
    Json done = a.settled(get_string(fresh.body, "id"));
    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(get_string(done, "status"), "paused");
    EXPECT_EQ(zt::read_file(demo + "/left.txt"), "from the old run\n");
  }
}

// In-process: while a project's life ends no run of it starts (in place or in
// a copy of it), and a run bound to the ended life stays cut off from the
// name's next life.
TEST(ProjectEndRuns, NoRunStartsWhileTheProjectEndsAndTheOldRunIsCutOff) {
  eng_test::DataDir data;
  const std::string name = "ending-" + eng::new_id();
  eng::SessionPtr s = eng_test::make_session(name);
  eng::SessionPtr copy = eng_test::make_session(name + ".agent-x");
  copy->isolated = true;
  copy->base = name;
  int launched = 0;
  auto launch = [&](std::function<void()>) { ++launched; };
  {
    ProjectEnd end(name);
    EXPECT_THROW(eng::start_run_with(s, "go", launch), eng::ProjectEnding);
    EXPECT_THROW(eng::start_run_with(copy, "go", launch), eng::ProjectEnding);
    EXPECT_EQ(launched, 0);
    EXPECT_FALSE(s->running);
    EXPECT_EQ(s->status, "idle");
  }
  ASSERT_TRUE(eng::start_run_with(s, "go", launch));
  EXPECT_EQ(launched, 1);
  EXPECT_FALSE(eng::project_gone(*s));
  // Stands in for the run thread: it ends once stopped.
  std::thread run([&] {
    std::unique_lock<std::mutex> lock(s->mu);
    s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->stop.load(); });
    s->running = false;
    s->cv.notify_all();
  });
  {
    ProjectEnd end(name);
    std::lock_guard<std::mutex> lock(s->mu);
    EXPECT_TRUE(s->stop.load());
    EXPECT_FALSE(s->running);
  }
  run.join();
  // The name lives again, but not the run's life.
  (void)project_life(name);
  EXPECT_TRUE(eng::project_gone(*s));
}

}  // namespace
