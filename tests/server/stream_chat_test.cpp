// The streaming chat run in-process on a socket pair, for what the routes
// cannot reach: patient requests (slots and retries) and the ordering of
// candidates by recorded health.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "chat_rig.h"
#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// Both flags are set on the chat's own thread right before stream_chat runs, which takes neither
// as a parameter.
struct Options {
  bool patient = false;
  bool strict = false;
};

const ChatMessages k_history{{"user", "hi"}};

// A chat running on its own thread, as a connection thread would run it.
struct Chat : chat_rig::StreamThread {
  // The lambda holds copies of the model and the options, because it runs on the thread and may do
  // so after the constructor's arguments are gone.
  Chat(const std::string& model, Options o)
      : StreamThread([model, o](int fd) {
          t_patient = o.patient;
          t_strict = o.strict;
          stream_chat(fd, k_history, "", "general", "auto", model);
        }) {}
  std::string read_until(const std::string& text, int ms = 20000) { return StreamThread::read_until(text, ms); }
  // Waits for a text no event contains, so everything up to the end of the stream is collected.
  // The response head is skipped, then each event runs to its blank line and loses its 6-byte
  // "data: " prefix: for a 13-byte event holding {"a":1}, 13 - 6 leaves the 7 bytes of JSON.
  // Parsing and dumping again puts it in the form dump_json gives. Without a complete head the
  // result is empty, and a tail without its blank line is left out.
  std::vector<std::string> events() {
    read_until("\x01never");
    std::vector<std::string> out;
    size_t at = got.find("\r\n\r\n");
    if (at == std::string::npos) return out;
    at += 4;
    for (size_t end; (end = got.find("\n\n", at)) != std::string::npos; at = end + 2)
      out.push_back(dump_json(parse_json(got.substr(at + 6, end - at - 6))));
    return out;
  }
};

using chat_rig::ev;
using chat_rig::route_on;

// One limit per request, in the order the fake provider lists them. Each request body must have a
// max_tokens member, since the pointer is not checked.
std::vector<double> asked_token_limits(zt::FakeProvider& fake) {
  std::vector<double> out;
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array()) out.push_back(r.get("json")->get("max_tokens")->as_number());
  return out;
}

// The model names in the order asked, which shows both the ranking of the routes and whether one
// was tried twice.
std::vector<std::string> asked_models(zt::FakeProvider& fake) {
  std::vector<std::string> out;
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array()) out.push_back(get_string(r.get("json"), "model"));
  return out;
}

struct StreamChatTest : chat_rig::RoutesFixture {};

// The model only ever thinks and never answers. Each try doubles the limit, 1024, 2048, 4096, and
// streams its thinking again, so "hmm" comes three times. After the third try the chat ends with
// an error and no further notice.
TEST_F(StreamChatTest, PatientRetryWithMoreTokensAfterThinkingRanOutOfRoom) {
  fake.configure(R"({"behaviours": {"deep": {"text": "", "reasoning": "hmm"}}})");
  g_routes = {route_on(fake.base_url(), "acme", "deep")};
  Options o;
  o.patient = true;
  Chat chat("auto", o);
  const std::string label = "deep (acme)";
  const std::vector<std::string> expected = {
      ev("thinking", "hmm"),
      ev("notice", "Trying again: " + label + " ran out of room while thinking, now with 2048 tokens (try 2 of 4)"),
      ev("thinking", "hmm"),
      ev("notice", "Trying again: " + label + " ran out of room while thinking, now with 4096 tokens (try 3 of 4)"),
      ev("thinking", "hmm"),
      ev("error", "No model route is available right now: " + label +
                      ": The model used its whole length limit while thinking."),
  };
  EXPECT_EQ(chat.events(), expected);
  EXPECT_EQ(asked_token_limits(fake), (std::vector<double>{1024, 2048, 4096}));
}

// Each route is asked exactly once, in the order of g_routes, and no notice is sent. The final
// error joins both reasons with a semicolon.
TEST_F(StreamChatTest, PatientRequestsDoNotRetryRefusals) {
  fake.configure(R"({"behaviours": {"bad-422": {"status": 422, "body": {"error": {"message": "bad input"}}}}})");
  g_routes = {route_on(fake.base_url(), "acme", "missing-1"), route_on(fake.base_url(), "acme", "bad-422")};
  Options o;
  o.patient = true;
  Chat chat("auto", o);
  EXPECT_EQ(chat.events(),
            (std::vector<std::string>{ev("error", "No model route is available right now: missing-1 (acme): model "
                                                  "not found; bad-422 (acme): bad input")}));
  EXPECT_EQ(asked_models(fake), (std::vector<std::string>{"missing-1", "bad-422"}));
}

TEST_F(StreamChatTest, PatientRequestsWaitForAProviderSlot) {
  fake.configure(R"({"behaviours": {"slow-a": {"delay_ms": 300, "text": "one two three"}}})");
  Route r = route_on(fake.base_url(), "acme", "slow-a");
  r.parallel = 1;
  g_routes = {r};
  Options o;
  o.patient = true;
  Chat first("auto", o);
  // The first delta proves that the first chat holds the only slot. Started earlier, the second
  // could take the slot itself and no "Queued" notice would come.
  first.read_until("\"delta\"");
  Chat second("auto", o);
  const std::vector<std::string> events = second.events();
  // An ASSERT, because the lines below index the first two events and the last.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], ev("notice", "Queued: acme allows 1 request at a time, waiting for a turn"));
  EXPECT_EQ(events[1], ev("notice", "Started: slow-a (acme) got its turn"));
  // The raw string needs its own delimiter x: the JSON contains a closing parenthesis followed by
  // a quote, which would end a plain one.
  EXPECT_EQ(events.back(), R"x({"done":true,"mode":"live","model":"slow-a (acme)","provider":"acme","route":"acme:slow-a"})x");
  EXPECT_EQ(first.events().back(), events.back());
}

// A queued chat has to notice that its client has left, end without waiting for a turn, and leave
// the chat that holds the slot undisturbed.
TEST_F(StreamChatTest, AClientThatLeavesWhileQueuedGetsNothingMore) {
  fake.configure(R"({"behaviours": {"slow-a": {"delay_ms": 500, "chunk": 2, "text": "a long answer for the test"}}})");
  Route r = route_on(fake.base_url(), "acme", "slow-a");
  r.parallel = 1;
  g_routes = {r};
  Options o;
  o.patient = true;
  Chat first("auto", o);
  first.read_until("\"delta\"");
  Chat second("auto", o);
  second.read_until("Queued");
  close(second.client);
  // The descriptor is closed by hand above. Its number can be given to another file at once, so it
  // must not be used or closed again.
  second.client = -1;
  const auto start = std::chrono::steady_clock::now();
  // Joining returns only when stream_chat has ended on that thread, so the time measured here is
  // how long the queued chat took to give up.
  second.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(first.events().back(), R"x({"done":true,"mode":"live","model":"slow-a (acme)","provider":"acme","route":"acme:slow-a"})x");
}

// Every route fails, so a chat works through all of its candidates and the requests received spell
// out the whole order. The local route sits second in g_routes, so finding it last shows it was
// moved.
TEST_F(StreamChatTest, CandidatesAreOrderedByHealthWithLocalRoutesLast) {
  const std::string base = fake.base_url();
  Route local = route_on(base, "home", "fail-500-l");
  local.local = true;
  g_routes = {route_on(base, "acme", "fail-500-a"), local, route_on(base, "beta", "fail-500-b")};
  struct Case {
    const char* what;
    std::string model;
    Options options;
    std::vector<std::string> asked;
  };
  Options strict;
  strict.strict = true;
  // The cases build on each other: recorded failures stay from one to the next. In the third,
  // strict keeps a before b although a has more failures by then. In the last, pinning puts the
  // local route first while the others are still ranked by health.
  const Case cases[] = {
      {"auto, no records", "auto", {}, {"fail-500-a", "fail-500-b", "fail-500-l"}},
      {"auto after two recent failures of a", "auto", {}, {"fail-500-b", "fail-500-a", "fail-500-l"}},
      {"strict is not reordered", "nope", strict, {"fail-500-a", "fail-500-b", "fail-500-l"}},
      {"pinned local route stays first", "home:fail-500-l", {}, {"fail-500-l", "fail-500-b", "fail-500-a"}},
  };
  bool first = true;
  for (const Case& c : cases) {
    // Two more failures are recorded for a before each case but the first, on top of those the
    // chats cause themselves.
    if (!first) {
      model_stats_record("acme:fail-500-a", false, 10);
      model_stats_record("acme:fail-500-a", false, 10);
    }
    first = false;
    {
      // The failures of the previous chat may have left routes blocked, and a blocked route would
      // be missing from the order. The list is shared with the chat threads, so the mutex is held.
      std::lock_guard<std::mutex> lock(g_block_mutex);
      g_blocked.clear();
    }
    // Forgets the requests of the previous case, so that asked_models sees only this chat's.
    fake.reset();
    Chat chat(c.model, c.options);
    const std::vector<std::string> events = chat.events();
    // The single event is the final error: moving from one failed route to the next is not
    // announced here.
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(asked_models(fake), c.asked) << c.what;
  }
}

}  // namespace
