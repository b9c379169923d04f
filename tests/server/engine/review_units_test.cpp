// Rules of the review routes and the events wait that need a session in a
// state no run can be held in yet (running, busy), driven in this process
// through the in-process call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine_fixture.h"
#include "server/engine/engine.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Sets up an agent that works in its own copy of "demo": isolated is on, base names the project it
// came from, and both checkpoints are filled. The two folders really exist on disk, so a test can
// tell from the file system alone whether a route removed the copy.
eng::SessionPtr isolated_session(eng_test::DataDir& data) {
  auto s = eng_test::make_session("demo.agent-aaaaaa");
  s->isolated = true;
  s->base = "demo";
  s->checkpoint = "1-abcdef";
  s->merge_checkpoint = "1-abcdef";
  fs::create_directories(data.file("projects/demo"));
  fs::create_directories(data.file("projects/demo.agent-aaaaaa"));
  return s;
}

TEST(ReviewRules, OneMergeDiscardUndoOrDeleteAtATime) {
  eng_test::DataDir data;
  auto s = isolated_session(data);
  // Setting busy by hand stands for an operation in progress, so no second thread is needed. The
  // four calls share one session, which also shows that a refused call leaves busy set: if it
  // cleared the flag, the next action would get through.
  s->busy = true;
  for (const char* action : {"merge", "discard", "undo", "delete"}) {
    eng::CallResult r = eng::call(std::string("/api/agent/") + action, eng::obj({{"id", s->id}}));
    EXPECT_EQ(r.status, 409) << action;
    EXPECT_EQ(r.error(), "Another merge, discard or undo of this agent is still running.") << action;
  }
  // The refusal has to come before any file work, since both discard and delete are among the
  // actions tried.
  EXPECT_TRUE(fs::exists(data.file("projects/demo.agent-aaaaaa")));
}

TEST(ReviewRules, MergeAndInPlaceUndoWaitForTheRun) {
  eng_test::DataDir data;
  auto s = isolated_session(data);
  s->running = true;
  eng::CallResult merge = eng::call("/api/agent/merge", eng::obj({{"id", s->id}}));
  EXPECT_EQ(merge.status, 409);
  EXPECT_EQ(merge.error(), "The agent is still working. Stop it or wait until it finishes.");
  // This session is not isolated: it works in the project folder itself, so its undo has to wait
  // for the run just as the merge of a copy does.
  auto in_place = eng_test::make_session("demo");
  in_place->checkpoint = "1-abcdef";
  in_place->running = true;
  eng::CallResult undo = eng::call("/api/agent/undo", eng::obj({{"id", in_place->id}}));
  EXPECT_EQ(undo.status, 409);
  EXPECT_EQ(eng::call("/api/agent/delete", eng::obj({{"id", in_place->id}})).error(), "Stop the agent first.");
  s->running = in_place->running = false;
}

TEST(ReviewRules, DiscardKeepsTheCopyWhileTheRunWillNotEnd) {
  eng_test::DataDir data;
  auto s = isolated_session(data);
  s->running = true;  // a run that ignores its stop flag
  auto t0 = Clock::now();
  eng::CallResult r = eng::call("/api/agent/discard", eng::obj({{"id", s->id}}));
  // The lower bound shows that the route gives the run time to end before it refuses. It also
  // makes this test take at least nine seconds.
  EXPECT_GE(Clock::now() - t0, std::chrono::seconds(9));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "The agent is still stopping; try again.");
  // After the refusal the stop flag stays up, so the run is still asked to end, while discarded
  // and busy are both down, so a later discard can be tried again.
  EXPECT_TRUE(s->stop.load());
  EXPECT_FALSE(s->discarded);
  EXPECT_FALSE(s->busy);
  EXPECT_TRUE(fs::exists(data.file("projects/demo.agent-aaaaaa")));
  s->running = false;
}

TEST(ReviewRules, DiscardOfAStoppedRunMarksItBeforeRemoving) {
  eng_test::DataDir data;
  auto s = isolated_session(data);
  // Only the status text says "running" here, the running flag is not raised. The route therefore
  // has no run to wait for and must correct the status to "stopped" itself.
  s->status = "running";
  eng::CallResult r = eng::call("/api/agent/discard", eng::obj({{"id", s->id}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(s->discarded);
  EXPECT_EQ(s->status, "stopped");
  EXPECT_FALSE(fs::exists(data.file("projects/demo.agent-aaaaaa")));
  // Only the copy goes; the base project stays.
  EXPECT_TRUE(fs::exists(data.file("projects/demo")));
}

TEST(EventsWait, EndsOnANewEventOrNewLiveTextOrTheDeadline) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  // This event gets number 1, so the call below with since 1 finds nothing newer and has to wait
  // for "second", which the thread adds after about 300 ms. Ending within 5 of the 20 seconds
  // asked for shows that the event woke it, not the deadline.
  eng::note(*s, "first");
  s->running = true;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    eng::note(*s, "second");
  });
  auto t0 = Clock::now();
  eng::CallResult r = eng::call("/api/agent/events", eng::obj({{"id", s->id}, {"since", 1}, {"wait", 20}}));
  // The join comes before the first ASSERT, because ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  later.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.json.get("events")->as_array().size(), 1u);
  EXPECT_EQ(get_string(r.json.get("events")->as_array()[0], "text"), "second");

  {
    std::lock_guard<std::mutex> lock(s->mu);
    s->live = "streaming";
  }
  t0 = Clock::now();
  // No event is newer than 2, but the caller does not say which live text it already has, so
  // "streaming" counts as new and is answered without a long wait.
  r = eng::call("/api/agent/events", eng::obj({{"id", s->id}, {"since", 2}}));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(get_string(r.json, "live"), "streaming");

  t0 = Clock::now();
  // Now the caller has both the last event and the live text, so only the deadline can end the
  // wait. The bounds of 1.9 and 2.9 seconds show that 2.9 is cut to 2 whole seconds.
  r = eng::call("/api/agent/events", eng::obj({{"id", s->id}, {"since", 2}, {"live", "streaming"}, {"wait", 2.9}}));
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(2900));
  EXPECT_TRUE(r.json.get("events")->as_array().empty());
  t0 = Clock::now();
  // A negative wait means no wait at all.
  eng::call("/api/agent/events", eng::obj({{"id", s->id}, {"since", 2}, {"live", "streaming"}, {"wait", -3}}));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  s->running = false;
}

TEST(EventsWait, StopWakesARunWaitingForASlot) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  // A run waiting for a slot tests its stop flag under the slot lock, then waits.
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(eng::g_slot_mu);
    // The stop route has to raise the flag and also notify this condition variable. Without the
    // notification the waiter would sleep on for up to 20 seconds, well past the 5 allowed below.
    eng::g_slot_cv.wait_for(lock, std::chrono::seconds(20), [&] { return s->stop.load(); });
    woke = s->stop.load();
  });
  // Gives the waiter time to fall asleep. If it is slower than that, the predicate sees the flag
  // at once, so the test still passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = Clock::now();
  EXPECT_EQ(eng::call("/api/agent/stop", eng::obj({{"id", s->id}})).status, 200);
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace

namespace {

TEST(SessionRoutes, AnswersQueuedPromptsAndStopWhileARunHoldsTheSession) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  s->running = true;
  s->waiting = "q1";
  s->waiting_kind = "approval";
  Json v = eng::call("/api/agent/get", eng::obj({{"id", s->id}})).json;
  EXPECT_EQ(get_string(v, "waiting"), "q1");
  EXPECT_EQ(get_string(v, "waiting_kind"), "approval");
  // An answer that names another question than the waiting "q1" is refused and must not be stored.
  // The next call names no question, so it goes to the one that is waiting, and its 5000
  // characters are cut to 4000.
  EXPECT_EQ(eng::call("/api/agent/answer", eng::obj({{"id", s->id}, {"qid", "q2"}, {"answer", "no"}})).status, 409);
  EXPECT_FALSE(s->answer.has_value());
  EXPECT_EQ(eng::call("/api/agent/answer", eng::obj({{"id", s->id}, {"answer", std::string(5000, 'y')}})).status, 200);
  ASSERT_TRUE(s->answer.has_value());
  EXPECT_EQ(s->answer->size(), 4000u);
  EXPECT_EQ(s->waiting, "q1");  // cleared by the waiting run, not by the route

  // Prompts sent during a run are queued, and the second answer still says seq 0, so queuing the
  // first did not raise the number. The mode sent along takes effect on the session at once.
  for (const char* prompt : {"one", "two"}) {
    eng::CallResult r = eng::call("/api/agent/send", eng::obj({{"id", s->id}, {"prompt", prompt}, {"mode", "plan"}}));
    EXPECT_EQ(dump_json(r.json), "{\"ok\":true,\"queued\":true,\"seq\":0}");
  }
  EXPECT_EQ(s->queue.size(), 2u);
  EXPECT_EQ(s->mode, "plan");
  EXPECT_EQ(eng::call("/api/agent/get", eng::obj({{"id", s->id}})).json.get("queued")->as_number(), 2);
  // A running session is saved by its run, not by the mode route.
  eng::call("/api/agent/mode", eng::obj({{"id", s->id}, {"mode", "ask"}}));
  EXPECT_FALSE(zt::file_exists(eng::session_file(s->id)));
  // Stop also empties the queue, so the two waiting prompts do not start new work after the run
  // ends.
  EXPECT_EQ(eng::call("/api/agent/stop", eng::obj({{"id", s->id}})).status, 200);
  EXPECT_TRUE(s->queue.empty());
  EXPECT_TRUE(s->stop.load());
  s->running = false;
}

}  // namespace
