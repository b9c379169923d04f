// The in-process call, model candidates and the start of a run, in the test
// process itself (the router runs here on the call's worker thread).
#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

#include "engine_fixture.h"
#include "server/base/base.h"
#include "server/engine/engine.h"
#include "server/llm/llm.h"

namespace {

TEST(EngineCall, AnswersOfTheRouterWithStatusAndJson) {
  eng_test::DataDir data;
  eng::CallResult nope = eng::call("/api/nope", Json(JsonObject{}));
  EXPECT_EQ(nope.status, 404);
  EXPECT_EQ(nope.error(), "Not found.");
  eng::CallResult list = eng::call("/api/agent/list", Json(JsonObject{}));
  EXPECT_EQ(list.status, 200);
  ASSERT_TRUE(list.json.get("sessions"));
  EXPECT_TRUE(list.json.get("sessions")->is_array());

  std::string pieces;
  int calls = 0;
  eng::CallResult streamed = eng::call("/api/agent/list", Json(JsonObject{}), [&](const std::string& piece) {
    pieces += piece;
    ++calls;
  });
  EXPECT_EQ(streamed.status, 200);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(pieces, list.body);
  EXPECT_TRUE(streamed.body.empty());
  EXPECT_TRUE(streamed.json.is_null());
}

TEST(EngineCall, ErrorTextsOfAResult) {
  eng::CallResult r;
  EXPECT_EQ(r.error(), "no response");
  r.status = 500;
  EXPECT_EQ(r.error(), "HTTP 500");
  r.json = parse_json(R"({"error":""})");
  EXPECT_EQ(r.error(), "HTTP 500");
  r.json = parse_json(R"([1,2])");
  EXPECT_EQ(r.error(), "HTTP 500");
  r.json = parse_json(R"({"error":"Broken."})");
  EXPECT_EQ(r.error(), "Broken.");
}

TEST(EngineCall, StopFlagAndTimeLimitEndTheWait) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  s->running = true;  // the events route then waits its whole time
  const Json body = eng::obj({{"id", s->id}, {"since", 0}, {"wait", 5}});
  std::atomic<bool> stop{true};
  auto t0 = std::chrono::steady_clock::now();
  eng::CallResult stopped = eng::call("/api/agent/events", body, nullptr, &stop);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(stopped.body.empty());
  EXPECT_TRUE(stopped.json.is_null());
  eng::CallResult timed = eng::call("/api/agent/events", body, nullptr, nullptr, 400);
  EXPECT_EQ(timed.status, 0);
  EXPECT_EQ(timed.error(), "no response");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->running = false;
    s->cv.notify_all();
  }
}

Route route(const std::string& id, const std::string& name, bool auto_ = true, bool paid = false,
            bool local = false) {
  Route r;
  r.id = id;
  r.label = id;
  r.name = name;
  r.provider_name = "p";
  r.auto_ = auto_;
  r.paid = paid;
  r.local = local;
  return r;
}

std::vector<std::string> ids(const std::vector<Route>& routes) {
  std::vector<std::string> out;
  for (const Route& r : routes) out.push_back(r.id);
  return out;
}

struct Routes {
  explicit Routes(std::vector<Route> r) { g_routes = std::move(r); }
  ~Routes() { g_routes.clear(); }
};

TEST(Candidates, RanksByCodingModelNamesThenRegistryOrder) {
  Routes set({route("a/plain-auto", "x"), route("b/other", "y", false), route("z/glm-5.3-flash", "m"),
              route("y/qwen3-coder-plus", "m"), route("x/deepseek-v4-pro", "m"), route("c/DevStral-Small", "m"),
              route("d/local", "qwen3-coder", true, false, true), route("e/paid", "kimi-k2", false, true),
              route("f/paid-auto", "kimi-k2", true, true)});
  EXPECT_EQ(eng::code_rank_of("z/glm-5.3-flash m", true), 130);
  EXPECT_EQ(eng::code_rank_of("glm-5.3 m", true), 20);
  EXPECT_EQ(eng::code_rank_of("c/DevStral-Small m", true), 60);
  EXPECT_EQ(eng::code_rank_of("nothing", true), 999);
  EXPECT_EQ(eng::code_rank_of("nothing", false), 2000);
  EXPECT_EQ(ids(eng::candidates("auto")), (std::vector<std::string>{"x/deepseek-v4-pro", "y/qwen3-coder-plus",
                                                                     "f/paid-auto", "c/DevStral-Small",
                                                                     "z/glm-5.3-flash", "a/plain-auto"}));
  EXPECT_EQ(ids(eng::candidates("")), ids(eng::candidates("auto")));
  EXPECT_EQ(ids(eng::candidates("no/such")), ids(eng::candidates("auto")));
  // A named route comes first whatever its flags, and only once.
  auto named = ids(eng::candidates("d/local"));
  EXPECT_EQ(named[0], "d/local");
  EXPECT_EQ(named.size(), 6u);
  auto again = ids(eng::candidates("c/DevStral-Small"));
  EXPECT_EQ(again[0], "c/DevStral-Small");
  EXPECT_EQ(std::count(again.begin(), again.end(), "c/DevStral-Small"), 1);
}

TEST(Candidates, ABlockedRouteIsLeftOutUnlessNamed) {
  Routes set({route("a/one", "deepseek-v4"), route("b/two", "x")});
  block_route("a/one", now_ms() + 600000, "test");
  EXPECT_EQ(ids(eng::candidates("auto")), (std::vector<std::string>{"b/two"}));
  EXPECT_EQ(ids(eng::candidates("a/one")), (std::vector<std::string>{"a/one", "b/two"}));
  std::lock_guard<std::mutex> lock(g_block_mutex);
  g_blocked.clear();
}

TEST(StartRun, QueuesBehindARunAndRetitlesOnce) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  int launched = 0;
  auto launch = [&](std::function<void()>) { ++launched; };
  const std::string prompt(100, 'p');
  EXPECT_TRUE(eng::start_run_with(s, "  " + prompt + "\n", launch));
  EXPECT_EQ(s->title, std::string(70, 'p') + "\xE2\x80\xA6");
  EXPECT_TRUE(s->running);
  EXPECT_EQ(s->status, "running");
  EXPECT_TRUE(s->events.empty());
  EXPECT_FALSE(eng::start_run_with(s, "second", launch));
  EXPECT_EQ(launched, 1);
  EXPECT_EQ(s->queue.size(), 1u);
  EXPECT_EQ(eng::meta_json(*s).get("queued")->as_number(), 1);
  s->running = false;
  s->status = "done";
  s->title = "Kept";
  EXPECT_TRUE(eng::start_run_with(s, "third", launch));
  EXPECT_EQ(s->title, "Kept");
  EXPECT_EQ(s->status, "running");
}

TEST(StartRun, AThreadThatCannotStartLeavesTheSessionFree) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  auto refuse = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  };
  EXPECT_THROW(eng::start_run_with(s, "go", refuse), std::system_error);
  EXPECT_FALSE(s->running);
  EXPECT_EQ(s->status, "error");
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_EQ(get_string(s->events[0], "type"), "error");
  EXPECT_NE(get_string(s->events[0], "text").find("could not start"), std::string::npos);
  EXPECT_TRUE(zt::file_exists(eng::session_file(s->id)));
}

TEST(StartRun, ARunWithoutAnyModelEndsInAnErrorAndGivesItsSlotBack) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  const int before = eng::g_running.load();
  ASSERT_TRUE(eng::start_run(s, "hello"));
  std::unique_lock<std::mutex> lock(s->mu);
  ASSERT_TRUE(s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return !s->running; }));
  EXPECT_EQ(s->status, "error");
  EXPECT_EQ(get_string(s->events.at(0), "type"), "user");
  std::string error;
  for (const Json& e : s->events)
    if (get_string(e, "type") == "error") error = get_string(e, "text");
  EXPECT_EQ(error.rfind("No model could answer (", 0), 0u) << error;
  EXPECT_TRUE(s->queue.empty());
  lock.unlock();
  // The slot is given back just after running clears.
  for (int i = 0; i < 200 && eng::g_running.load() != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(eng::g_running.load(), before);
}

}  // namespace
