// Questions to the user (answered through the real answer route, stopped,
// timed out) and the project reads through the file routes, in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine_fixture.h"
#include "server/engine/turns.h"

namespace {

using namespace std::chrono_literals;

// Goes through the route and not the session's fields, so the tests see the same checks and status
// codes as the application: 200 when taken, 409 when no matching question is open.
eng::CallResult answer(const eng::SessionPtr& s, const std::string& qid, const std::string& text) {
  return eng::call("/api/agent/answer", eng::obj({{"id", s->id}, {"qid", qid}, {"answer", text}}));
}

// Waits until the session shows the open question.
void until_waiting(const eng::SessionPtr& s) {
  // Gives up after 500 tries of 5 ms, about 2.5 seconds. The lock is released before each sleep,
  // or the waiting thread could not open its question.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (!s->waiting.empty()) return;
    }
    std::this_thread::sleep_for(5ms);
  }
  FAIL() << "the question never opened";
}

TEST(WaitAnswer, AnAnswerToTheOpenQuestionEndsTheWait) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  s->status = "running";
  eng::Waited got;
  // The thread writes got without a lock, so it may be read only after the join. The 20 second
  // limit keeps a lost answer from hanging the test.
  std::thread run([&] { got = eng::wait_answer_for(*s, "q1", "approval", 20s); });
  until_waiting(s);
  {
    std::lock_guard<std::mutex> lock(s->mu);
    EXPECT_EQ(s->status, "waiting");
    EXPECT_EQ(s->waiting_kind, "approval");
  }
  // The application sees the open question in the session's view.
  eng::CallResult view = eng::call("/api/agent/get", eng::obj({{"id", s->id}}));
  EXPECT_EQ(get_string(view.json, "status"), "waiting");
  EXPECT_EQ(get_string(view.json, "waiting"), "q1");
  EXPECT_EQ(get_string(view.json, "waiting_kind"), "approval");
  // A refused answer must leave the question open: the one for q1 just below still has to reach
  // the wait.
  eng::CallResult wrong = answer(s, "q0", "y");
  EXPECT_EQ(wrong.status, 409);
  EXPECT_EQ(wrong.error(), "The agent is not waiting for that answer.");
  EXPECT_EQ(answer(s, "q1", " Allow ").status, 200);
  run.join();
  ASSERT_TRUE(got.answer);
  // The text arrives with its blanks and capitals unchanged, so reading it as a yes or no is up to
  // the caller.
  EXPECT_EQ(*got.answer, " Allow ");
  EXPECT_FALSE(got.timed_out);
  std::lock_guard<std::mutex> lock(s->mu);
  EXPECT_EQ(s->status, "running");
  EXPECT_TRUE(s->waiting.empty());
  EXPECT_TRUE(s->waiting_kind.empty());
}

TEST(WaitAnswer, AnEmptyQidAnswersTheOpenQuestionAndALateAnswerIsRefused) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  // A leftover answer must not end the new wait. If it did, got would hold this text and not
  // "blue".
  s->answer = "an answer to an earlier question";
  std::optional<std::string> got;
  std::thread run([&] { got = eng::wait_answer(*s, "q2", "question"); });
  until_waiting(s);
  // An empty qid stands for whichever question is open, here q2.
  EXPECT_EQ(answer(s, "", "blue").status, 200);
  run.join();
  EXPECT_EQ(got.value_or("-"), "blue");
  // Once the wait has ended, even the right qid is refused, so a late answer cannot be stored for
  // a later question.
  EXPECT_EQ(answer(s, "q2", "again").status, 409);
}

TEST(WaitAnswer, AStopBeforeOrDuringTheWaitGivesNothing) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  // With the stop already set, the wait has to return at once and not sit until someone answers;
  // the one second bound checks that.
  s->stop.store(true);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(eng::wait_answer(*s, "q3", "approval"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  // Lowered by hand, since a stop still set would end the next wait before its question could be
  // seen.
  s->stop.store(false);
  eng::Waited got;
  std::thread run([&] { got = eng::wait_answer_for(*s, "q4", "approval", 20s); });
  until_waiting(s);
  EXPECT_EQ(eng::call("/api/agent/stop", eng::obj({{"id", s->id}})).status, 200);
  run.join();
  EXPECT_FALSE(got.answer);
  // Neither an answer nor a timeout is how a caller recognises a stop.
  EXPECT_FALSE(got.timed_out);

  // An answer stored in the same moment as the stop does not count.
  s->stop.store(false);
  std::thread both([&] { got = eng::wait_answer_for(*s, "q5", "approval", 20s); });
  until_waiting(s);
  {
    // Both fields change under one lock, so the waiting thread wakes to see them together and has
    // to choose: the stop wins over the answer.
    std::lock_guard<std::mutex> lock(s->mu);
    s->answer = "y";
    s->stop.store(true);
    s->cv.notify_all();
  }
  both.join();
  EXPECT_FALSE(got.answer);
  std::lock_guard<std::mutex> lock(s->mu);
  EXPECT_EQ(s->status, "running");
}

// Added to the current time, a limit this large could overflow into a deadline already past, and
// the wait would end at once as timed out.
TEST(WaitAnswer, TheLongestLimitStillEndsOnAnAnswer) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  eng::Waited got;
  std::thread run([&] { got = eng::wait_answer_for(*s, "q7", "question", std::chrono::milliseconds::max()); });
  until_waiting(s);
  EXPECT_EQ(answer(s, "q7", "ok").status, 200);
  run.join();
  EXPECT_EQ(got.answer.value_or("-"), "ok");
}

TEST(WaitAnswer, AQuestionNobodyAnswersEndsAfterItsLimit) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  auto t0 = std::chrono::steady_clock::now();
  eng::Waited got = eng::wait_answer_for(*s, "q6", "question", 300ms);
  // Only the lower bound is checked: the wait may run longer than its limit but must not end
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_TRUE(got.timed_out);
  EXPECT_FALSE(got.answer);
  EXPECT_EQ(answer(s, "q6", "too late").status, 409);
  std::lock_guard<std::mutex> lock(s->mu);
  // The test never sets a status, so this value comes from the wait, which leaves the session
  // running after a timeout too.
  EXPECT_EQ(s->status, "running");
  EXPECT_TRUE(s->waiting.empty());
}

TEST(ProjectReads, TreeAndTextFilesThroughTheFileRoutes) {
  eng_test::DataDir dir;
  const std::string root = dir.file("projects/demo");
  std::filesystem::create_directories(root + "/src");
  zt::write_file(root + "/hello.txt", "hello\n");
  zt::write_file(root + "/src/main.c", "int main(void) { return 0; }\n");
  zt::write_file(root + "/empty.txt", "");
  // The length is passed because a plain literal would end at the zero byte, and that byte is what
  // makes the file binary.
  zt::write_file(root + "/blob.bin", std::string("ab\0cd", 5));
  auto s = eng_test::make_session("demo");

  std::vector<eng::TreeFile> files = eng::tree(*s);
  std::map<std::string, double> sizes;
  for (const auto& f : files) sizes[f.path] = f.size;
  EXPECT_EQ(sizes["hello.txt"], 6);
  EXPECT_EQ(sizes["src/main.c"], 29);
  EXPECT_EQ(sizes["empty.txt"], 0);
  // Four files and no fifth entry: the folder src shows only as part of a path.
  EXPECT_EQ(files.size(), 4u);

  EXPECT_EQ(eng::read_text(*s, "hello.txt", nullptr).value_or("-"), "hello\n");
  // The flag tells a refused binary file from other failures. A missing file and a path leading
  // out of the project also give no text, but leave it false.
  bool binary = false;
  EXPECT_EQ(eng::read_text(*s, "empty.txt", &binary).value_or("-"), "");
  EXPECT_FALSE(binary);
  EXPECT_FALSE(eng::read_text(*s, "missing.txt", &binary));
  EXPECT_FALSE(binary);
  EXPECT_FALSE(eng::read_text(*s, "../outside.txt", &binary));
  EXPECT_FALSE(binary);
  EXPECT_FALSE(eng::read_text(*s, "blob.bin", &binary));
  EXPECT_TRUE(binary);
}

// tree gives an empty list both for a failed listing and for an empty project. tree_checked
// separates them: no value and an error text for the first, an empty list for the second.
TEST(ProjectReads, AFailedListingIsNotAnEmptyProject) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session("no-such-project");
  EXPECT_TRUE(eng::tree(*s).empty());
  std::string error;
  EXPECT_FALSE(eng::tree_checked(*s, error));
  EXPECT_FALSE(error.empty());

  std::filesystem::create_directories(dir.file("projects/empty"));
  auto e = eng_test::make_session("empty");
  error.clear();
  auto listed = eng::tree_checked(*e, error);
  ASSERT_TRUE(listed) << error;
  EXPECT_TRUE(listed->empty());
}

}  // namespace
