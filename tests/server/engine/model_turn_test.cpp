// The model turn: the stream reader on hand-made pieces (framing, members,
// throttle, bounds), the live preview of a partial reply, and whole turns
// through the real chat route against the stand-in provider, in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../chat_rig.h"
#include "engine_fixture.h"
#include "server/engine/turns.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string data(const std::string& json) { return "data: " + json + "\n\n"; }

TEST(StreamReader, FramesEventsAndReadsTheirMembers) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string text, model, error;
    bool finished;
  };
  const std::string hel = data(R"({"delta":"Hel"})"), lo = data(R"({"delta":"lo"})");
  const Case cases[] = {
      {"three events", {hel + lo, data(R"({"done":true,"model":"m1"})")}, "Hello", "m1", "", true},
      {"split inside an event", {"data: {\"del", "ta\":\"Hel\"}\n\n"}, "Hel", "", "", false},
      {"split between the newlines", {"data: {\"delta\":\"a\"}\n", "\ndata: {\"delta\":\"b\"}\n\n"}, "ab", "", "",
       false},
      {"keep-alive comment", {": ping\n\n", hel}, "Hel", "", "", false},
      {"data without a blank", {"data:{\"delta\":\"x\"}\n\n"}, "", "", "", false},
      {"CRLF framing yields nothing", {"data: {\"delta\":\"x\"}\r\n\r\n"}, "", "", "", false},
      {"invalid JSON skipped", {"data: {nope\n\n", lo}, "lo", "", "", false},
      {"done as a string", {data(R"({"done":"true","model":"m"})")}, "", "", "", false},
      {"done without a model", {data(R"({"done":true})")}, "", "", "", true},
      {"error object", {data(R"({"error":{"message":"x"}})")}, "", "", "error", false},
      {"error text", {data(R"({"error":"quota"})")}, "", "", "quota", false},
      {"delta of another type", {data(R"({"delta":5})")}, "", "", "", false},
      {"unterminated last event lost", {hel, "data: {\"delta\":\"zz\"}"}, "Hel", "", "", false},
  };
  for (const Case& c : cases) {
    eng::TurnResult t;
    eng::StreamReader r(t, nullptr);
    for (const std::string& p : c.pieces) r.feed(p);
    EXPECT_EQ(t.text, c.text) << c.name;
    EXPECT_EQ(t.model, c.model) << c.name;
    EXPECT_EQ(t.error, c.error) << c.name;
    EXPECT_EQ(t.finished, c.finished) << c.name;
  }
}

TEST(StreamReader, ReportsStrictlyAfterTheThrottleAtMostOncePerPiece) {
  eng::TurnResult t;
  std::vector<std::string> reports;
  eng::StreamReader r(t, [&](const std::string& text) { reports.push_back(text); });
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  r.clock = [&] { return now; };
  r.last = now;  // the request starts here
  using ns = std::chrono::nanoseconds;

  now += ns(250000000);  // exactly 250 ms: not enough
  r.feed(data(R"({"delta":"a"})"));
  EXPECT_TRUE(reports.empty());
  now += ns(1);  // 250 ms and 1 ns: one report with the whole text, though two events came
  r.feed(data(R"({"delta":"b"})") + data(R"({"delta":"c"})"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "abc");
  now += ns(100000000);
  r.feed(data(R"({"delta":"d"})"));
  EXPECT_EQ(reports.size(), 1u);
  now += ns(200000000);  // a piece with no text still reports
  r.feed(": ping\n\n");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], "abcd");
}

TEST(StreamReader, AnEventThatNeverEndsIsDroppedAndReadingGoesOn) {
  eng::TurnResult t;
  eng::StreamReader r(t, nullptr);
  const std::string big(eng::StreamReader::kEventMax / 4, 'x');
  r.feed("data: {\"delta\":\"");
  for (int i = 0; i < 8; ++i) r.feed(big);
  EXPECT_LE(r.pending.size(), eng::StreamReader::kEventMax);
  r.feed("\"}\n");
  r.feed("\n" + data(R"({"delta":"after"})") + data(R"({"done":true,"model":"m"})"));
  EXPECT_EQ(t.text, "after");
  EXPECT_TRUE(t.finished);
}

TEST(StreamReader, TextBeyondItsBoundIsNotKept) {
  eng::TurnResult t;
  eng::StreamReader r(t, nullptr);
  const std::string piece = data("{\"delta\":\"" + std::string(512 * 1024, 'y') + "\"}");
  for (int i = 0; i < 12; ++i) r.feed(piece);
  EXPECT_LE(t.text.size(), eng::StreamReader::kTextMax);
  EXPECT_TRUE(r.text_cut);
}

TEST(LivePreview, ShowsTheProseWithoutCallsOrAFenceStillStreaming) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  struct Case {
    std::string partial, live;
  };
  const Case cases[] = {
      {"I'll look at the tests.\n```bash\nls", "I'll look at the tests."},
      {"Reading it.\n```tool\n{\"tool\":\"read_file\",\"path\":\"a.c\"}\n```\nThen more", "Reading it.\n\nThen more"},
      {"  plain prose  ", "plain prose"},
      {"``", "``"},
  };
  for (const Case& c : cases) {
    eng::live_preview(*s)(c.partial);
    std::lock_guard<std::mutex> lock(s->mu);
    EXPECT_EQ(s->live, c.live) << c.partial;
  }
  eng::clear_live(*s);
  EXPECT_TRUE(s->live.empty());
}

TEST(LivePreview, AWaitingEventsRequestAnswersWithTheNewLiveText) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  s->running = true;
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    eng::set_live(*s, "Working on it");
  });
  auto t0 = Clock::now();
  eng::CallResult r = eng::call("/api/agent/events", eng::obj({{"id", s->id}, {"since", 0}, {"wait", 10}}));
  later.join();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(get_string(r.json, "live"), "Working on it");
  std::lock_guard<std::mutex> lock(s->mu);
  s->running = false;
}

TEST(LivePreview, AMegabytePartialReplyIsShownWithoutItsCall) {
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  const std::string big(1 << 20, 'a');
  const std::string partials[] = {
      "Writing the file.\n<tool_call>write_file(path=\"a.txt\", content=\"" + big,
      "Writing the file.\n```tool\n{\"tool\":\"write_file\",\"path\":\"a.txt\",\"content\":\"" + big,
      "Writing the file.\n" + big,
  };
  for (const std::string& p : partials) {
    eng::set_live(*s, p);
    std::lock_guard<std::mutex> lock(s->mu);
    EXPECT_EQ(s->live.rfind("Writing the file.", 0), 0u);
    EXPECT_LE(s->live.size(), p.size());
  }
  std::lock_guard<std::mutex> lock(s->mu);
  EXPECT_EQ(s->live.size(), 18 + big.size());
}

struct ModelTurn : chat_rig::RoutesFixture {
  std::vector<std::pair<std::string, std::string>> msgs{{"user", "JOB: say hello"}};
};

TEST_F(ModelTurn, AWholeTurnThroughTheChatRoute) {
  fake.configure(R"({"behaviours": {"coder": {"text": "Hello there, this is the answer.", "chunk": 5}}})");
  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "coder")};
  eng::TurnResult t = eng::model_turn(msgs, "acme:coder", true, 8000, nullptr, nullptr);
  EXPECT_EQ(t.error, "");
  EXPECT_TRUE(t.finished);
  EXPECT_EQ(t.text, "Hello there, this is the answer.");
  EXPECT_FALSE(t.model.empty());
  // What the provider was asked: the conversation and the token limit.
  Json asked = parse_json(fake.requests_json());
  ASSERT_EQ(asked.as_array().size(), 1u);
  const Json* req = asked.as_array()[0].get("json");
  EXPECT_EQ(req->get("max_tokens")->as_number(), 8000);
  const JsonArray& m = req->get("messages")->as_array();
  EXPECT_EQ(get_string(m.back(), "content"), "JOB: say hello");

  // An empty model name is sent as "auto" and still reaches the only route.
  fake.reset();
  eng::TurnResult a = eng::model_turn(msgs, "", false, 1500, nullptr, nullptr);
  EXPECT_TRUE(a.finished) << a.error;
  EXPECT_EQ(a.text, "Hello there, this is the answer.");
}

TEST_F(ModelTurn, RepliesFollowTheConversationNotTheOrderOfRequests) {
  fake.configure(R"({"rules":[
    {"when":{"last_user_starts":"TOOL RESULTS:"},"behaviour":{"text":"It says hello.\n```done\n{\"summary\":\"read\"}\n```"}},
    {"when":{"first_user_starts":"JOB: "},"behaviour":{"text":"Reading.\n```tool\n{\"tool\":\"read_file\",\"path\":\"hello.txt\"}\n```"}}]})");
  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "coder")};
  auto later = msgs;
  later.emplace_back("assistant", "Reading.");
  later.emplace_back("user", "TOOL RESULTS:\n### [1] read_file hello.txt\nhello");
  eng::TurnResult second = eng::model_turn(later, "acme:coder", true, 8000, nullptr, nullptr);
  eng::TurnResult first = eng::model_turn(msgs, "acme:coder", true, 8000, nullptr, nullptr);
  eng::Parsed p1 = eng::parse_reply(first.text), p2 = eng::parse_reply(second.text);
  ASSERT_EQ(p1.calls.size(), 1u) << first.text;
  EXPECT_EQ(eng::sfield(p1.calls[0], "tool"), "read_file");
  EXPECT_FALSE(p1.done);
  EXPECT_TRUE(p2.calls.empty());
  ASSERT_TRUE(p2.done);
  EXPECT_EQ(get_string(*p2.done, "summary"), "read");
}

TEST_F(ModelTurn, ReasoningAndATrailingConfidenceMarkAreCleaned) {
  const std::string tail = "[[confidence: 0.9]]";
  const std::string far = std::string(100, 'z');
  fake.configure(R"({"behaviours": {"near": {"text": "<think>plan it</think>Done here. )" + tail +
                 R"("}, "far": {"text": "Kept. )" + tail + far + R"("}}})");
  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "near"), chat_rig::route_on(fake.base_url(), "acme", "far")};
  eng::TurnResult near = eng::model_turn(msgs, "acme:near", true, 8000, nullptr, nullptr);
  EXPECT_EQ(near.text, "Done here. ");
  eng::TurnResult kept = eng::model_turn(msgs, "acme:far", true, 8000, nullptr, nullptr);
  EXPECT_EQ(kept.text, "Kept. " + tail + far);
}

TEST_F(ModelTurn, FailuresAreTextsNotExceptions) {
  fake.configure(
      R"({"behaviours": {"cutter": {"text": "This answer will be cut off here", "chunk": 6, "cut_after": 2}}})");
  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "cutter")};
  eng::TurnResult cut = eng::model_turn(msgs, "acme:cutter", true, 8000, nullptr, nullptr);
  // The chat route ends a cut upstream stream itself; the turn keeps what came.
  EXPECT_EQ(cut.text.rfind("This answer", 0), 0u);

  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "fail-500")};
  eng::TurnResult failed = eng::model_turn(msgs, "acme:fail-500", true, 8000, nullptr, nullptr);
  EXPECT_FALSE(failed.finished);
  EXPECT_FALSE(failed.error.empty());
}

TEST_F(ModelTurn, LiveTextGrowsWhileTheModelWritesAndStopEndsTheTurn) {
  // 16 pieces 100 ms apart: the live text is reported a few times, never
  // more often than every 250 ms.
  fake.configure(R"({"behaviours": {"slowly": {"text": "I am reading the tests now.\n```tool\n{}", "chunk": 3,
                 "delay_ms": 100}}})");
  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "slowly")};
  eng_test::DataDir dir;
  auto s = eng_test::make_session();
  std::vector<std::pair<Clock::time_point, std::string>> seen;
  auto preview = eng::live_preview(*s);
  const auto t0 = Clock::now();
  eng::TurnResult t = eng::model_turn(msgs, "acme:slowly", true, 8000, nullptr, [&](const std::string& text) {
    seen.emplace_back(Clock::now(), text);
    preview(text);
  });
  EXPECT_TRUE(t.finished) << t.error;
  ASSERT_GE(seen.size(), 2u);
  EXPECT_GT(seen[0].first - t0, std::chrono::milliseconds(250));
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GT(seen[i].first - seen[i - 1].first, std::chrono::milliseconds(250));
    EXPECT_EQ(seen[i].second.compare(0, seen[i - 1].second.size(), seen[i - 1].second), 0);
  }
  {
    std::lock_guard<std::mutex> lock(s->mu);
    EXPECT_EQ(s->live.rfind("I am", 0), 0u) << s->live;
    EXPECT_EQ(s->live.find("```"), std::string::npos);
  }

  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop.store(true);
  });
  eng::TurnResult stopped = eng::model_turn(msgs, "acme:slowly", true, 8000, &stop, nullptr);
  stopper.join();
  EXPECT_FALSE(stopped.finished);
  EXPECT_EQ(stopped.error, "stopped");
}

TEST(SettleTurn, FailureTextsByStatusStopAndFinalEvent) {
  struct Case {
    const char* name;
    bool finished;
    std::string error;
    int status;
    bool stopped;
    std::string want;
  };
  const Case cases[] = {
      {"finished", true, "", 200, false, ""},
      {"error event kept", false, "quota", 503, false, "quota"},
      {"status without event", false, "", 503, false, "HTTP 503"},
      {"finished but status", true, "", 500, false, "HTTP 500"},
      {"no final event", false, "", 200, false, "the answer was interrupted"},
      {"nothing arrived", false, "", 0, false, "the answer was interrupted"},
      {"stopped", false, "", 200, true, "stopped"},
      {"finished and stopped", true, "", 200, true, ""},
  };
  for (const Case& c : cases) {
    eng::TurnResult t;
    t.finished = c.finished;
    t.error = c.error;
    t.text = "partial";
    std::atomic<bool> stop{c.stopped};
    eng::settle_turn(t, c.status, &stop);
    EXPECT_EQ(t.error, c.want) << c.name;
    EXPECT_EQ(t.text, "partial") << c.name;
  }
  eng::TurnResult t;
  eng::settle_turn(t, 0, nullptr);
  EXPECT_EQ(t.error, "the answer was interrupted");
}

TEST_F(ModelTurn, TheDemoAnswerOfAServerWithoutModelsIsNoReply) {
  g_routes.clear();
  eng::TurnResult t = eng::model_turn(msgs, "auto", true, 8000, nullptr, nullptr);
  EXPECT_FALSE(t.finished);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.error, "no model is configured (the chat route answers in demo mode)");
}

TEST_F(ModelTurn, NoCallbackForATurnThatEndsWithinTheThrottle) {
  fake.configure(R"({"behaviours": {"quick": {"text": "Quick answer with enough text."}}})");
  g_routes = {chat_rig::route_on(fake.base_url(), "acme", "quick")};
  int calls = 0;
  auto t0 = Clock::now();
  eng::TurnResult t = eng::model_turn(msgs, "acme:quick", true, 8000, nullptr, [&](const std::string&) { ++calls; });
  EXPECT_TRUE(t.finished);
  if (Clock::now() - t0 < std::chrono::milliseconds(250)) {
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
