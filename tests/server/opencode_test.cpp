// The OpenCode layer against the stand-in OpenCode server: answers with their
// events, errors and blocks, the requests of one attempt with the session's
// clean-up, and a client that goes away.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// The compact JSON of every event written on a socket (no response head: the
// attempt writes events only).
std::vector<std::string> events_of(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = bytes.find("\n\n", at)) != std::string::npos; at = end + 2)
    out.push_back(dump_json(parse_json(bytes.substr(at + 6, end - at - 6))));
  return out;
}

std::string ev(const char* key, const std::string& text) {
  Json o{JsonObject{}};
  o[key] = text;
  return dump_json(o);
}

std::string read_all(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
  return got;
}

// Script steps of the stand-in, as JSON text.
std::string event(const std::string& type, const std::string& props) {
  return R"({"event":{"type":")" + type + R"(","properties":{"sessionID":"$SID")" + (props.empty() ? "" : ",") +
         props + "}}}";
}
std::string message(const std::string& id, const std::string& role, const std::string& extra = "") {
  return event("message.updated", R"("info":{"id":")" + id + R"(","role":")" + role + "\"" + extra + "}");
}
std::string part(const std::string& id, const std::string& type) {
  return event("message.part.updated", R"("part":{"id":")" + id + R"(","type":")" + type + "\"}");
}
std::string delta(const std::string& msg, const std::string& prt, const std::string& text) {
  return event("message.part.delta",
               R"("messageID":")" + msg + R"(","partID":")" + prt + R"(","field":"text","delta":)" + json_escape(text));
}
std::string text(const std::string& t) { return R"({"text":)" + json_escape(t) + "}"; }
std::string idle() { return event("session.idle", ""); }
const char k_close[] = R"({"close":true})";

std::string script(const std::vector<std::string>& steps) {
  std::string s = "[";
  for (size_t i = 0; i < steps.size(); ++i) s += (i ? "," : "") + steps[i];
  return s + "]";
}

struct Attempt {
  AttemptResult result;
  std::vector<std::string> events;
};

struct OpenCodeTest : ::testing::Test {
  zt::FakeOpenCode fake;
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_block_mutex);
    g_blocked.clear();
  }
  // Runs one attempt of model_id with the given stand-in configuration.
  Attempt run(const std::string& model_id, const std::string& config, int wait = 30,
              const std::string& notice = "", const std::string& password = "") {
    fake.configure(config, true);
    fake.reset();
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    OpenCodeSettings settings{fake.url(), password};
    Attempt a;
    a.result = opencode_attempt(fds[0], settings, model_id, "Be brief.", "Say hi.", wait, notice);
    a.events = events_of(read_all(fds[1]));
    close(fds[0]);
    close(fds[1]);
    return a;
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    const Json all = parse_json(fake.requests_json());
    for (const Json& r : all.as_array())
      out.push_back(get_string(r, "method") + " " + get_string(r, "path"));
    return out;
  }
  static std::optional<std::pair<int64_t, std::string>> block_of(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_block_mutex);
    auto it = g_blocked.find(key);
    if (it == g_blocked.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(OpenCodeTest, AnswersAndTheirEvents) {
  struct Case {
    const char* name;
    std::string config;
    std::string notice;
    std::vector<std::string> events;
    bool truncated;
    bool aborted = false;
  };
  const std::string start = message("msg_a", "assistant") + "," + part("prt_t", "text");
  const Case cases[] = {
      {"plain answer, split in pieces", R"({"scripts":{"p/m":[{"answer":"Hello there"}]}})", "",
       {ev("delta", "Hell"), ev("delta", "o th"), ev("delta", "ere")}, false},
      {"notice before the first text", R"({"scripts":{"p/m":[{"answer":"Hi"}]}})", "Switched to m",
       {ev("notice", "Switched to m"), ev("delta", "Hi")}, false},
      {"reasoning before the text is shown, after it dropped",
       R"({"scripts":{"p/m":)" +
           script({start, part("prt_r", "reasoning"), delta("msg_a", "prt_r", "hmm"), delta("msg_a", "prt_t", "Yes"),
                   delta("msg_a", "prt_r", "later"), idle()}) +
           "}}",
       "", {ev("thinking", "hmm"), ev("delta", "Yes")}, false},
      {"unannounced part is text, user message, tool part and other sessions are not",
       R"({"scripts":{"p/m":)" +
           script({message("msg_u", "user"), delta("msg_u", "prt_x", "my question"), part("prt_tool", "tool"),
                   delta("msg_a", "prt_tool", "ls -l"),
                   R"({"event":{"type":"message.part.delta","properties":{"sessionID":"$OTHER","messageID":"m",)"
                   R"("partID":"p","delta":"not mine"}}})",
                   R"({"event":{"type":"session.idle","properties":{"sessionID":"$OTHER"}}})",
                   delta("msg_new", "prt_new", "Answer"), idle()}) +
           "}}",
       "", {ev("delta", "Answer")}, false},
      {"idle before the stream was connected is not the end",
       R"({"pre":[{"type":"session.idle","properties":{"sessionID":"$SID"}}],"scripts":{"p/m":[{"answer":"ok"}]}})",
       "", {ev("delta", "ok")}, false},
      {"an error after the text has begun cuts the answer short",
       R"({"scripts":{"p/m":)" +
           script({start, text("Part"), event("session.error", R"("error":{"name":"X"})"), text("never")}) + "}}",
       "", {ev("delta", "Part")}, true},
      {"a stream that ends after text without idle", R"({"scripts":{"p/m":)" + script({start, text("Half"), k_close}) + "}}",
       "", {ev("delta", "Half")}, true, true},
      {"a retry status after the text has begun does not stop it",
       R"({"scripts":{"p/m":)" +
           script({start, text("Go"),
                   event("session.status", R"("status":{"type":"retry","message":"busy"})"), text("on"),
                   event("session.status", R"("status":{"type":"idle"})")}) +
           "}}",
       "", {ev("delta", "Go"), ev("delta", "on")}, false},
  };
  for (const Case& c : cases) {
    Attempt a = run("p/m", c.config, 30, c.notice);
    EXPECT_EQ(a.events, c.events) << c.name;
    EXPECT_TRUE(a.result.ok) << c.name << ": " << a.result.error;
    EXPECT_TRUE(a.result.started) << c.name;
    EXPECT_EQ(a.result.truncated, c.truncated) << c.name;
    EXPECT_EQ(a.result.error, "") << c.name;
    EXPECT_FALSE(a.result.gone) << c.name;
    EXPECT_FALSE(block_of("p/m")) << c.name;
    // Only an answer that did not finish is aborted; the session is always removed.
    const std::vector<std::string> got = requests();
    ASSERT_GE(got.size(), 3u) << c.name;
    const std::string session = got[2].substr(5, got[2].find("/prompt_async") - 5);
    std::vector<std::string> want{"POST /session", "GET /event", "POST " + session + "/prompt_async"};
    if (c.aborted) want.push_back("POST " + session + "/abort");
    want.push_back("DELETE " + session);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(OpenCodeTest, FailuresTheirTextsAndBlocks) {
  struct Case {
    const char* name;
    std::string model;
    std::string config;
    int wait;
    std::string error;
    std::vector<std::string> events;
    std::string block_key;  // "" = nothing blocked
    std::string block_reason;
    int64_t block_ms;  // from now
  };
  // The retry time two hours ahead is filled in when its case starts: the
  // cases before it may take seconds on a loaded machine, and the block is
  // checked against the case's own start.
  const std::string in_two_hours = "@IN_TWO_HOURS@";
  const std::string an_hour_ago = std::to_string(now_ms() - 3600000);
  // 100 characters of three bytes: both cuts fall inside a character.
  std::string long_error;
  for (int i = 0; i < 100; ++i) long_error += "\xE2\x82\xAC";
  const Case cases[] = {
      {"no slash in the model id", "gpt", "{}", 30, "Invalid OpenCode model id.", {}, "", "", 0},
      {"session refused", "p/m", R"({"session_status":500})", 30, "The OpenCode layer is not reachable.", {}, "", "", 0},
      {"session without an id", "p/m", R"({"session_body":{"title":"x"}})", 30,
       "The OpenCode layer is not reachable.", {}, "", "", 0},
      {"session answer that is not JSON", "p/m", R"({"session_body":"<html>"})", 30,
       "The OpenCode layer is not reachable.", {}, "", "", 0},
      {"prompt refused", "p/m", R"({"prompt_status":500})", 30,
       "p/m: The OpenCode layer rejected the request (HTTP 500).", {}, "p/m",
       "p/m: The OpenCode layer rejected the request (HTTP 500).", 600000},
      {"session error before any text", "p/m",
       R"({"scripts":{"p/m":[)" + event("session.error", R"("error":{"name":"E","data":{"message":"Model exploded"}})") +
           "]}}",
       30, "p/m: Model exploded", {}, "p/m", "p/m: Model exploded", 600000},
      {"assistant message with an error, long text cut between characters", "p/m",
       R"({"scripts":{"p/m":[)" + message("msg_a", "assistant", R"(,"error":{"message":")" + long_error + "\"}") + "]}}",
       30, "p/m: " + long_error.substr(0, 198), {}, "p/m", "p/m: " + long_error.substr(0, 159), 600000},
      {"retry status before any text", "p/m",
       R"({"scripts":{"p/m":[)" + event("session.status", R"("status":{"type":"retry"})") + "]}}", 30,
       "p/m: The model is unavailable.", {}, "p/m", "p/m: The model is unavailable.", 600000},
      {"free tier used up, until the retry time", "opencode/x-free",
       R"({"scripts":{"opencode/x-free":[)" +
           event("session.status", R"("status":{"type":"retry","message":"limit","next":)" + in_two_hours +
                                       R"(,"action":{"reason":"free_tier_limit"}})") +
           "]}}",
       30, "OpenCode free models: daily limit reached (resets 00:00 UTC)", {}, FREE_POOL,
       "OpenCode free models: daily limit reached (resets 00:00 UTC)", 7200000},
      {"free tier used up, retry time past", "opencode/x-free",
       R"({"scripts":{"opencode/x-free":[)" +
           event("session.status", R"("status":{"type":"retry","message":"limit","next":)" + an_hour_ago +
                                       R"(,"action":{"reason":"free_tier_limit"}})") +
           "]}}",
       30, "OpenCode free models: daily limit reached (resets 00:00 UTC)", {}, FREE_POOL,
       "OpenCode free models: daily limit reached (resets 00:00 UTC)", 3600000},
      {"free tier used up, retry time beyond any clock", "opencode/x-free",
       R"({"scripts":{"opencode/x-free":[)" +
           event("session.status",
                 R"("status":{"type":"retry","message":"limit","next":1e300,"action":{"reason":"free_tier_limit"}})") +
           "]}}",
       30, "OpenCode free models: daily limit reached (resets 00:00 UTC)", {}, FREE_POOL,
       "OpenCode free models: daily limit reached (resets 00:00 UTC)", 3600000},
      {"stream ends without text or error", "p/m", R"({"scripts":{"p/m":[)" + std::string(k_close) + "]}}", 30,
       "p/m returned an empty answer.", {}, "", "", 0},
      {"reasoning only, then idle", "p/m",
       R"({"scripts":{"p/m":)" + script({part("prt_r", "reasoning"), delta("m", "prt_r", "hmm"), idle()}) + "}}", 30,
       "p/m returned an empty answer.", {ev("thinking", "hmm")}, "", "", 0},
      {"silent beyond the wait", "p/m", R"({"scripts":{"p/m":[{"sleep":30}]}})", 1,
       "p/m did not answer within 1 seconds.", {}, "", "", 0},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(g_block_mutex);
      g_blocked.clear();
    }
    const int64_t before = now_ms();
    std::string config = c.config;
    if (const size_t at = config.find(in_two_hours); at != std::string::npos)
      config.replace(at, in_two_hours.size(), std::to_string(before + 7200000));
    Attempt a = run(c.model, config, c.wait);
    EXPECT_EQ(a.result.error, c.error) << c.name;
    EXPECT_FALSE(a.result.ok) << c.name;
    EXPECT_FALSE(a.result.started) << c.name;
    EXPECT_FALSE(a.result.gone) << c.name;
    EXPECT_EQ(a.events, c.events) << c.name;
    std::lock_guard<std::mutex> lock(g_block_mutex);
    if (c.block_key.empty()) {
      EXPECT_TRUE(g_blocked.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(g_blocked.size(), 1u) << c.name;
    auto it = g_blocked.find(c.block_key);
    ASSERT_NE(it, g_blocked.end()) << c.name;
    EXPECT_EQ(it->second.second, c.block_reason) << c.name;
    EXPECT_GE(it->second.first, before + c.block_ms - 1000) << c.name;
    EXPECT_LE(it->second.first, now_ms() + c.block_ms + 1000) << c.name;
  }
}

TEST_F(OpenCodeTest, AFailedAttemptStillRemovesItsSession) {
  Attempt a = run("p/m", R"({"scripts":{"p/m":[)" + event("session.error", "") + "]}}");
  EXPECT_EQ(a.result.error, "p/m: OpenCode reported an error.");
  const std::vector<std::string> got = requests();
  ASSERT_EQ(got.size(), 5u);
  const std::string session = got[2].substr(5, got[2].find("/prompt_async") - 5);
  EXPECT_EQ(got[3], "POST " + session + "/abort");
  EXPECT_EQ(got[4], "DELETE " + session);
}

TEST_F(OpenCodeTest, WhatTheServerReceives) {
  run("opencode/", R"({"password":"s3cret","connected":3})", 30, "", "s3cret");
  const Json requests = parse_json(fake.requests_json());
  ASSERT_EQ(requests.as_array().size(), 4u);  // one prompt, however many connected events
  for (const Json& r : requests.as_array())
    EXPECT_EQ(get_string(r.get("headers"), "authorization"), "Basic b3BlbmNvZGU6czNjcmV0") << get_string(r, "path");
  const Json& create = requests.as_array()[0];
  EXPECT_EQ(get_string(create.get("headers"), "content-type"), "application/json");
  EXPECT_EQ(get_string(create, "body"), R"({"title":"Z.O.L.V.A AI chat"})");
  const Json& prompt = requests.as_array()[2];
  EXPECT_EQ(get_string(prompt, "body"),
            R"({"agent":"chat","model":{"modelID":"","providerID":"opencode"},)"
            R"("parts":[{"text":"Say hi.","type":"text"}],"system":"Be brief.","tools":{"*":false}})");
  EXPECT_EQ(get_string(requests.as_array()[3], "method"), "DELETE");
  EXPECT_EQ(get_string(requests.as_array()[3], "body"), "");

  // A wrong password is refused like any server that will not make a session.
  Attempt refused = run("p/m", R"({"password":"s3cret"})", 30, "", "wrong");
  EXPECT_EQ(refused.result.error, "The OpenCode layer is not reachable.");
}

TEST_F(OpenCodeTest, NoServerListening) {
  const int port = zt::free_port();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  OpenCodeSettings settings{"http://127.0.0.1:" + std::to_string(port), ""};
  AttemptResult r = opencode_attempt(fds[0], settings, "p/m", "", "hi", 30, "");
  EXPECT_EQ(r.error, "The OpenCode layer is not reachable.");
  std::lock_guard<std::mutex> lock(g_block_mutex);
  EXPECT_TRUE(g_blocked.empty());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(OpenCodeTest, AClientThatLeavesEndsTheAttemptAndItsSession) {
  fake.configure(R"({"scripts":{"p/m":[{"sleep":60}]}})", true);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  AttemptResult result;
  std::thread attempt([&] {
    result = opencode_attempt(fds[0], OpenCodeSettings{fake.url(), ""}, "p/m", "", "hi", 600, "");
  });
  // Wait until the prompt went out, then leave.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fake.hits("/prompt_async") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(fds[1]);
  attempt.join();
  close(fds[0]);
  EXPECT_TRUE(result.gone);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(fake.hits("/abort"), 1);
  const std::vector<std::string> got = requests();
  EXPECT_EQ(got.back().rfind("DELETE /session/ses_", 0), 0u) << got.back();
  std::lock_guard<std::mutex> lock(g_block_mutex);
  EXPECT_TRUE(g_blocked.empty());
}

TEST(OpenCodeErrorText, TakesTheFirstTextFound) {
  struct Case {
    const char* error;  // nullptr = no error object
    const char* text;
  };
  const Case cases[] = {
      {R"({"data":{"message":"A"},"message":"B","name":"C"})", "A"},
      {R"({"data":{"message":5},"message":"B","name":"C"})", "B"},
      {R"({"data":"x","name":"C"})", "C"},
      {R"({"name":7})", "OpenCode reported an error."},
      {R"("just text")", "OpenCode reported an error."},
      {nullptr, "OpenCode reported an error."},
  };
  for (const Case& c : cases) {
    if (!c.error) {
      EXPECT_EQ(opencode_error_text(nullptr), c.text);
      continue;
    }
    const Json e = parse_json(c.error);
    EXPECT_EQ(opencode_error_text(&e), c.text) << c.error;
  }
}

// One event of session ses_1 as the event stream carries it.
std::string stream_line(const std::string& type, const std::string& props) {
  return R"(data: {"type":")" + type + R"(","properties":{"sessionID":"ses_1")" + (props.empty() ? "" : ",") +
         props + "}}\n";
}

OpenCodeStream stream_of_ses_1(int sock) {
  OpenCodeStream st;
  st.sock = sock;
  st.session_id = "ses_1";
  st.prompt_sent = true;  // "server.connected" would post the prompt
  st.start_time = std::chrono::steady_clock::now();
  return st;
}

TEST(OpenCodeWrite, RetryTimesNoClockHoldsReadAsNone) {
  struct Case {
    const char* next;
    bool read;        // the line is an event at all
    int64_t retry_at;
  };
  const Case cases[] = {
      {"1735003600000", true, 1735003600000},
      {"1735003600000.9", true, 1735003600000},
      {"-5", true, -5},
      {"1e300", true, 0},
      {"-1e300", true, 0},
      {"9.3e18", true, 0},
      {"-9.3e18", true, 0},
      {"\"NaN\"", true, 0},
      {"null", true, 0},
      {"1e999", false, 0},  // no JSON number: the line is skipped
      {"NaN", false, 0},
      {"Infinity", false, 0},
  };
  for (const Case& c : cases) {
    OpenCodeStream st = stream_of_ses_1(-1);
    std::string line = stream_line("session.status", std::string(R"("status":{"type":"retry","message":"limit","next":)") +
                                                         c.next + R"(,"action":{"reason":"free_tier_limit"}})");
    EXPECT_EQ(opencode_write(line.data(), 1, line.size(), &st), c.read ? 0u : line.size()) << c.next;
    EXPECT_EQ(st.retry_at_ms, c.retry_at) << c.next;
    EXPECT_EQ(st.free_limit, c.read) << c.next;
    EXPECT_EQ(st.error, c.read ? "limit" : "") << c.next;
  }
}

// The events an OpenCode stream gives when fed in pieces of the given sizes
// (none: all at once), and the state it leaves.
struct OpenCodeFed {
  std::string events, rest;
  bool started, finished;
  size_t taken_all;  // pieces taken whole before the stream stopped
  std::map<std::string, std::string> parts;
};
OpenCodeFed feed_opencode(const std::string& body, const std::vector<size_t>& sizes) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  OpenCodeStream st = stream_of_ses_1(fds[0]);
  OpenCodeFed f;
  std::thread client([&] {
    char buf[65536];
    for (ssize_t n; (n = recv(fds[1], buf, sizeof buf, 0)) > 0;) f.events.append(buf, static_cast<size_t>(n));
  });
  size_t at = 0;
  f.taken_all = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    const size_t n = sizes.empty() ? body.size() : std::min(sizes[i % sizes.size()], body.size() - at);
    const size_t took = opencode_write(const_cast<char*>(body.data() + at), 1, n, &st);
    at += n;
    if (took != n) break;
    f.taken_all = at;
  }
  shutdown(fds[0], SHUT_WR);
  client.join();
  close(fds[0]);
  close(fds[1]);
  f.rest = st.line_buffer;
  f.started = st.started;
  f.finished = st.finished;
  f.parts = st.part_types;
  return f;
}

TEST(OpenCodeWrite, ManyLinesInOneReadGiveWhatTheyGiveOneByOne) {
  std::string body;
  std::vector<size_t> line_sizes;
  auto add = [&](const std::string& line) {
    body += line;
    line_sizes.push_back(line.size());
  };
  add(stream_line("message.updated", R"("info":{"id":"msg_a","role":"assistant"})"));
  add(stream_line("message.part.updated", R"("part":{"id":"prt_r","type":"reasoning"})"));
  for (int i = 0; i < 300; ++i)
    add(stream_line("message.part.delta", R"("messageID":"msg_a","partID":"prt_r","field":"text","delta":"r)" +
                                              std::to_string(i) + "\""));
  add(": keep-alive\r\n");
  for (int i = 0; i < 3000; ++i) {
    const std::string line = stream_line("message.part.delta", R"("messageID":"msg_a","partID":"prt_t","delta":"w)" +
                                                                   std::to_string(i) + " \"");
    add(i % 3 ? line : line.substr(0, line.size() - 1) + "\r\n");
  }
  // A line of real size, arriving in many reads.
  const std::string long_text(1 << 20, 'x');
  add(stream_line("message.part.delta", R"("messageID":"msg_a","partID":"prt_t","delta":")" + long_text + "\""));
  add(stream_line("session.idle", ""));
  const size_t idle_end = body.size();
  add(stream_line("message.part.delta", R"("messageID":"msg_a","partID":"prt_t","delta":"after idle")"));

  const OpenCodeFed whole = feed_opencode(body, {});
  EXPECT_TRUE(whole.started);
  EXPECT_TRUE(whole.finished);
  EXPECT_EQ(whole.events.find(R"(data: {"thinking":"r0"})"), 0u);
  EXPECT_NE(whole.events.find(R"(data: {"delta":"w0 "})"), std::string::npos);
  EXPECT_NE(whole.events.find(long_text), std::string::npos);
  EXPECT_EQ(whole.events.find("after idle"), std::string::npos);
  EXPECT_EQ(whole.parts.at("prt_r"), "reasoning");
  const std::vector<std::vector<size_t>> plans = {{1}, {7}, {4096}, {1, 300, 65536, 3}, line_sizes};
  for (const auto& plan : plans) {
    const OpenCodeFed f = feed_opencode(body, plan);
    EXPECT_EQ(f.events, whole.events) << plan[0];
    EXPECT_EQ(f.started, whole.started) << plan[0];
    EXPECT_EQ(f.finished, whole.finished) << plan[0];
    EXPECT_EQ(f.parts, whole.parts) << plan[0];
    EXPECT_TRUE(f.rest.empty()) << plan[0];
    // The stream stops in the read that holds the idle line's end.
    EXPECT_LT(f.taken_all, idle_end) << plan[0];
  }
}

}  // namespace
