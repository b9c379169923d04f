// Multi-model answers: the forwarding of one mind's stream, the route through
// the real binary against the stand-in provider and OpenCode server, and the
// workers run in-process for what the route cannot show (a client that leaves,
// provider slots and retries of patient minds).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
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

using chat_rig::ev;

// A multi-model event stream taken apart: each mind's events (compact JSON)
// in order, which minds ended, and the order of the tags.
struct Brain {
  // Keyed by mind number. The tests read it with at(), which throws for a mind that sent nothing.
  std::map<int, std::vector<std::string>> events;
  // In the order the minds finished, which can differ from run to run.
  std::vector<int> ended;
  // Set by all_done and cleared again by a later data block, so it stays true only if no data
  // follows; a ping does not clear it.
  bool all_done_last = false;
  int all_done = 0;
  std::string bad;  // the first block that is none of the three kinds
};

// Accepts a whole HTTP response or bare events: with no blank line ending a head, parsing starts
// at 0. Blocks end at an empty line, and an unfinished one at the end is ignored, so a stream that
// is still running can be parsed too.
Brain parse_brain(const std::string& body) {
  Brain b;
  const size_t head = body.find("\r\n\r\n");
  size_t at = head == std::string::npos ? 0 : head + 4;
  for (size_t end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string block = body.substr(at, end - at);
    if (block.rfind("data: ", 0) != 0) {
      // Pings are legal and carry nothing. Only the first bad block is kept, as later ones may
      // just follow from it.
      if (block != ": ping" && b.bad.empty()) b.bad = block;
      continue;
    }
    const Json e = parse_json(block.substr(6));
    b.all_done_last = false;
    if (e.get("all_done")) {
      b.all_done += 1;
      b.all_done_last = true;
      continue;
    }
    const int mind = static_cast<int>(e.get("mind")->as_number());
    if (e.get("end")) {
      b.ended.push_back(mind);
    } else if (const Json* inner = e.get("ev")) {
      // An event that arrives after its mind's end breaks the protocol. It is marked as bad but
      // still stored.
      if (std::find(b.ended.begin(), b.ended.end(), mind) != b.ended.end() && b.bad.empty()) b.bad = "after end: " + block;
      b.events[mind].push_back(dump_json(*inner));
    } else if (b.bad.empty()) {
      b.bad = block;
    }
  }
  return b;
}

// The closing event of a successful answer, for example label "one (Alpha)", provider "Alpha",
// route "pa:one". It is compared as text, so the order of the keys matters.
std::string done(const std::string& label, const std::string& provider, const std::string& route) {
  return R"({"done":true,"mode":"live","model":")" + label + R"(","provider":")" + provider + R"(","route":")" + route +
         "\"}";
}

TEST(MindLane, ForwardsWholeEventBlocksInOrder) {
  struct Case {
    const char* name;
    // The pieces in which the upstream response arrives, cut at awkward places on purpose.
    std::vector<std::string> reads;
    std::string out;
    std::string left;  // what stays in the buffer
  };
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
  // The HTTP head is swallowed, and each JSON object is wrapped with its mind number, 3 here. In
  // the third case the head lacks its last newline, so nothing may be consumed yet. In the last
  // case one newline does not end an event, so its text stays in the buffer for the next read.
  const Case cases[] = {
      {"head and two events in one read", {head + "data: {\"delta\":\"a\"}\n\ndata: {\"done\":true}\n\n"},
       "data: {\"mind\":3,\"ev\":{\"delta\":\"a\"}}\n\ndata: {\"mind\":3,\"ev\":{\"done\":true}}\n\n", ""},
      {"head and event split over reads",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/", "event-stream\r\n\r", "\ndata: {\"delta\":\"a", "b\"}\n", "\n"},
       "data: {\"mind\":3,\"ev\":{\"delta\":\"ab\"}}\n\n", ""},
      {"nothing before the head is complete", {"HTTP/1.1 200 OK\r\n\r"}, "", "HTTP/1.1 200 OK\r\n\r"},
      {"comments, non-objects and other fields are dropped",
       {head + ": keep-alive\n\ndata: [DONE]\n\nevent: x\ndata:{\"n\":1}\nid: 4\n\ndata:    {\"n\":2}\n\n"},
       "data: {\"mind\":3,\"ev\":{\"n\":1}}\n\ndata: {\"mind\":3,\"ev\":{\"n\":2}}\n\n", ""},
      {"an unfinished event waits", {head + "data: {\"n\":1}\n\ndata: {\"n\":", "2}\n"},
       "data: {\"mind\":3,\"ev\":{\"n\":1}}\n\n", "data: {\"n\":2}\n"},
  };
  for (const Case& c : cases) {
    MindLane lane;
    std::string out;
    // The same lane serves all reads of a case, since it must remember between calls that the head
    // has gone by. Output is appended to out, so the comparison covers the reads together.
    for (const std::string& r : c.reads) {
      lane.buffer += r;
      mind_lane_take(lane, 3, out);
    }
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(lane.buffer, c.left) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Through the real binary

const char k_hi[] = R"({"messages":[{"role":"user","content":"hi"}])";

// k_hi leaves its object open; this adds further members and the closing brace. The extra text
// needs at least one member, or the comma would be left dangling.
std::string body_with(const std::string& extra) { return std::string(k_hi) + "," + extra + "}"; }

// Pastes its arguments in without escaping: models is a ready JSON array, extra is one or more
// members without braces.
std::string provider(const std::string& id, const std::string& name, const std::string& base,
                     const std::string& models, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","keyless":true,"base_url":")" + base +
         R"(","models":)" + models + (extra.empty() ? "" : "," + extra) + "}";
}

// A server with its own data directory. The directory is declared first and so destroyed last,
// after the server that uses it. The provider file is written before the server is created.
struct BrainServer {
  zt::TempDir data;
  std::unique_ptr<zt::Server> srv;
  BrainServer(const std::string& providers, std::vector<std::pair<std::string, std::string>> env = {}) {
    zt::write_file(data.file("providers.json"), "{\"providers\":" + providers + "}");
    zt::ServerOptions opt;
    opt.data_dir = data.path;
    opt.env = std::move(env);
    srv = std::make_unique<zt::Server>(opt);
  }
  // Sends one request and checks what holds for each good stream: status 200, the event type, no
  // stray block, and one all_done at the very end. Tests then look only at the minds.
  Brain brain(const std::string& body) {
    zt::HttpResponse r = srv->post("/api/brain/stream", body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.headers["content-type"], "text/event-stream; charset=utf-8");
    // Parses the raw response, head included, which parse_brain skips.
    Brain b = parse_brain(r.raw);
    EXPECT_EQ(b.bad, "");
    EXPECT_EQ(b.all_done, 1);
    EXPECT_TRUE(b.all_done_last);
    return b;
  }
};

TEST(BrainStream, MindsAnswerSideBySideWithTheirRoles) {
  zt::FakeProvider fake;
  BrainServer s("[" + provider("pa", "Alpha", fake.base_url(), R"(["one","two","fail-500-x"])") + "]");
  const Brain b = s.brain(body_with(
      R"("models":["pa:one","pa:two","pa:fail-500-x"],"roles":["critic","builder"],"max_tokens":100,"code":true)"));

  // Minds are numbered by their place in the models list, not by who answers first.
  EXPECT_EQ(b.events.at(0), (std::vector<std::string>{ev("delta", "Hello fr"), ev("delta", "om one."),
                                                      done("one (Alpha)", "Alpha", "pa:one")}));
  EXPECT_EQ(b.events.at(1), (std::vector<std::string>{ev("delta", "Hello fr"), ev("delta", "om two."),
                                                      done("two (Alpha)", "Alpha", "pa:two")}));
  // A mind keeps to its model: the failure is its own, with no other route tried.
  EXPECT_EQ(b.events.at(2), (std::vector<std::string>{ev(
                                "error", "No model route is available right now: fail-500-x (Alpha): internal error")}));
  // Sorted because the minds run side by side and may end in different orders.
  std::vector<int> ended = b.ended;
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<int>{0, 1, 2}));

  // Roles are dealt out in turn; every mind asks for the request's token limit.
  const Json requests = parse_json(fake.requests_json());
  // Requests reach the provider in no fixed order, so they are looked up by model and not by
  // position.
  std::map<std::string, std::string> system_of;
  for (const Json& r : requests.as_array()) {
    const Json* j = r.get("json");
    ASSERT_TRUE(j && j->is_object());
    EXPECT_EQ(j->get("max_tokens")->as_number(), 100);
    system_of[get_string(j, "model")] = get_string(j->get("messages")->as_array()[0], "content");
  }
  ASSERT_EQ(system_of.size(), 3u);
  struct RoleCase {
    const char* model;
    const char* role;
    const char* not_role;
  };
  // Two roles for three minds: mind 0 gets critic, mind 1 builder, and mind 2 starts over with
  // critic.
  for (const RoleCase& c : {RoleCase{"one", "critic", "builder"}, RoleCase{"two", "builder", "critic"},
                            RoleCase{"fail-500-x", "critic", "builder"}}) {
    const std::string& sys = system_of[c.model];
    // The role must stand in a paragraph of its own after the general system text.
    EXPECT_NE(sys.find(std::string("\n\nTEAM ROLE: ") + c.role), std::string::npos) << c.model;
    EXPECT_EQ(sys.find(std::string("TEAM ROLE: ") + c.not_role), std::string::npos) << c.model;
  }
}

TEST(BrainStream, ALongRoleIsCutBetweenCharacters) {
  zt::FakeProvider fake;
  BrainServer s("[" + provider("pa", "Alpha", fake.base_url(), R"(["one"])") + "]");
  // 299 bytes, then a two-byte character across the 300-byte limit.
  const std::string role = std::string(299, 'r') + "\xC3\xA9";
  s.brain(body_with(R"("models":["pa:one"],"roles":[)" + json_escape(role) + "]"));
  const Json requests = parse_json(fake.requests_json());
  ASSERT_EQ(requests.as_array().size(), 1u);
  const std::string system = get_string(requests.as_array()[0].get("json")->get("messages")->as_array()[0], "content");
  // The role is 301 bytes long. A plain cut at 300 would keep the first half of the last character
  // and send broken UTF-8, so the whole character goes and 299 bytes remain.
  const std::string line = "TEAM ROLE: " + std::string(299, 'r');
  ASSERT_GE(system.size(), line.size());
  // Compares the very end of the system text, so a leftover half character would show up here.
  EXPECT_EQ(system.substr(system.size() - line.size()), line);
}

TEST(BrainStream, HowManyModelsARequestMayName) {
  zt::FakeProvider fake;
  std::string catalogue = "[";
  // Seventeen models, m0 to m16, so the request over the limit names only models that exist and is
  // refused for their number alone.
  for (int i = 0; i < 17; ++i) catalogue += (i ? ",\"m" : "\"m") + std::to_string(i) + "\"";
  catalogue += "]";
  BrainServer s("[" + provider("pa", "Alpha", fake.base_url(), catalogue) + "]");
  // Builds a list of n route ids, with optional junk entries in front; the first id gets a comma
  // only if junk precedes it.
  auto ids = [](int n, const std::string& junk) {
    std::string list = "[" + junk;
    for (int i = 0; i < n; ++i) list += std::string(i || !junk.empty() ? "," : "") + "\"pa:m" + std::to_string(i) + "\"";
    return list + "]";
  };
  zt::HttpResponse over = s.srv->post("/api/brain/stream", body_with("\"models\":" + ids(17, "")));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"error":"Give the brain at most 16 models."})");

  // Empty strings and other values do not count.
  const Brain b = s.brain(body_with("\"models\":" + ids(16, R"("",3,null,"")")));
  EXPECT_EQ(b.ended.size(), 16u);
  // The list had 20 entries, 4 of them junk at the front. Junk takes no mind number either: m0 is
  // still mind 0.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(b.events.count(i), 1u) << i;
    EXPECT_EQ(b.events.at(i).back(),
              done("m" + std::to_string(i) + " (Alpha)", "Alpha", "pa:m" + std::to_string(i)));
  }
}

// OpenCode routes answer inside the streaming chat and inside minds alike.
TEST(BrainStream, OpenCodeRoutesInChatsAndMinds) {
  zt::FakeProvider fake;
  // The scripted model sends the text "Par" and then a session error, to show what happens to an
  // answer that has already begun.
  zt::FakeOpenCode oc(R"({"scripts":{"zen/broken":[
      {"event":{"type":"message.part.delta","properties":{"sessionID":"$SID","messageID":"m","partID":"p","delta":"Par"}}},
      {"event":{"type":"session.error","properties":{"sessionID":"$SID","error":{"name":"Boom"}}}}]}})");
  // The OpenCode provider has an empty base_url; its address comes from OPENCODE_URL, given here
  // with a trailing slash that the server has to cope with.
  BrainServer s("[" + provider("oc", "OpenCode", "", R"(["zen/alpha","zen/broken"])", R"("kind":"opencode")") + "," +
                    provider("pa", "Alpha", fake.base_url(), R"(["one"])") + "]",
                {{"OPENCODE_URL", oc.url() + "/"}});

  struct Case {
    const char* model;
    std::vector<std::string> events;
  };
  const Case chats[] = {
      {"oc:zen/alpha", {ev("delta", "Hell"), ev("delta", "o fr"), ev("delta", "om z"), ev("delta", "en/a"),
                        ev("delta", "lpha"), ev("delta", "."), done("alpha (OpenCode)", "OpenCode", "oc:zen/alpha")}},
      // A session that fails after its text began gives a cut-short answer.
      {"oc:zen/broken",
       {ev("delta", "Par"),
        R"x({"done":true,"mode":"live","model":"broken (OpenCode)","provider":"OpenCode","route":"oc:zen/broken","truncate":true})x"}},
  };
  for (const Case& c : chats) {
    zt::HttpResponse r = s.srv->post("/api/chat/stream", body_with(std::string("\"model\":\"") + c.model + "\""));
    std::vector<std::string> got;
    // The plain chat stream has no mind wrapper, so parse_brain does not fit. This walks from one
    // "data: " to the next and stops at an unfinished event.
    for (size_t at = r.body.find("data: "), end; at != std::string::npos && (end = r.body.find("\n\n", at)) != std::string::npos;
         at = r.body.find("data: ", end))
      got.push_back(dump_json(parse_json(r.body.substr(at + 6, end - at - 6))));
    EXPECT_EQ(got, c.events) << c.model;
  }

  const Brain b = s.brain(body_with(R"("models":["oc:zen/alpha","pa:one"])"));
  EXPECT_EQ(b.events.at(0).back(), done("alpha (OpenCode)", "OpenCode", "oc:zen/alpha"));
  EXPECT_EQ(b.events.at(1).back(), done("one (Alpha)", "Alpha", "pa:one"));
  // Every session made was removed again.
  EXPECT_EQ(oc.hits("/session"), 3);
  int deleted = 0;
  const Json requests = parse_json(oc.requests_json());
  for (const Json& r : requests.as_array()) deleted += get_string(r, "method") == "DELETE";
  EXPECT_EQ(deleted, 3);
}

// ---------------------------------------------------------------------------
// In-process

using chat_rig::route_on;

// brain_stream on its own thread, as a connection thread would run it.
struct InProcess : chat_rig::StreamThread {
  InProcess(std::vector<std::string> ids, bool patient)
      : StreamThread([models = std::move(ids), patient](int fd) {
          // The id list was moved into the lambda, so the thread owns it and does not refer to a
          // constructor argument that is soon gone.
          const ChatMessages history{{"user", "hi"}};
          brain_stream(fd, history, "", "general", "auto", models, "", 0, patient, {});
        }) {}
  std::string read_until(const std::string& text, int ms = 30000) { return StreamThread::read_until(text, ms); }
};

struct BrainInProcess : chat_rig::RoutesFixture {};

TEST_F(BrainInProcess, AQuietStreamIsPingedAndAClientThatLeavesStopsEveryMind) {
  // Set before the thread starts, because the ids below name these routes by provider and model.
  g_routes = {route_on(fake.base_url(), "acme", "stall-1"), route_on(fake.base_url(), "acme", "stall-2"),
              route_on(fake.base_url(), "acme", "one")};
  InProcess run({"acme:stall-1", "acme:stall-2", "acme:one"}, false);
  // Mind 2 finishes while the other two hang, so one stalled mind does not hold up another.
  run.read_until("{\"mind\":2,\"end\":true}");
  // Both stalled minds have reached the provider.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The deadline keeps a mind that never calls the provider from hanging the test.
  while (fake.hits("/chat/completions") < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A quiet stream is kept open with a comment; the client sees no event.
  EXPECT_NE(run.read_until("\n: ping\n\n", 25000).find("\n: ping\n\n"), std::string::npos);
  EXPECT_EQ(parse_brain(run.got).bad, "");
  // Closing this end is how the client leaves. The -1 keeps the old descriptor number, which the
  // system may hand out again, from being used later.
  close(run.client);
  run.client = -1;
  // The stalled answers would take two minutes; the request's thread returns,
  // every worker joined, as soon as the minds have noticed.
  const auto start = std::chrono::steady_clock::now();
  // Joined here and not left to cleanup, so that the time it takes can be measured.
  run.thread.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Covers what was read before the close: the stream had not declared itself finished while two
  // minds were still waiting.
  EXPECT_EQ(run.got.find("all_done"), std::string::npos);
}

TEST_F(BrainInProcess, PatientMindsShareProviderSlotsAndRetry) {
  // The 200 ms delay makes the two slow-a requests overlap, so they compete for the slot. The
  // other model returns reasoning but no text, which counts as running out of room.
  fake.configure(R"({"behaviours": {"slow-a": {"delay_ms": 200, "text": "one two three"},
                                    "deep": {"text": "", "reasoning": "hmm"}}})");
  // The last argument, 1, lets acme serve one request at a time; solo gets no such limit.
  g_routes = {route_on(fake.base_url(), "acme", "slow-a", 1), route_on(fake.base_url(), "solo", "deep")};
  const std::string queued = ev("notice", "Queued: acme allows 1 request at a time, waiting for a turn");
  const std::string retried =
      ev("notice", "Trying again: deep (solo) ran out of room while thinking, now with 2048 tokens (try 2 of 4)");
  struct Case {
    bool patient;
    int queued;       // minds that waited for a slot
    int deep_tries;   // requests of the model that thinks too long
  };
  // Patient minds queue and retry, giving 2 + 3 = 5 provider requests. Impatient ones do neither:
  // both slow-a requests go out without a notice and the other model is asked once, 2 + 1 = 3.
  for (const Case& c : {Case{true, 1, 3}, Case{false, 0, 1}}) {
    // Starts the request count again from zero, so that the hits below belong to this case alone.
    fake.reset();
    InProcess run({"acme:slow-a", "acme:slow-a", "solo:deep"}, c.patient);
    const Brain b = parse_brain(run.read_until("all_done"));
    EXPECT_EQ(b.bad, "") << c.patient;
    EXPECT_EQ(b.all_done, 1);
    int waited = 0;
    // Either mind may win the slot, so the test counts how many waited and does not say which. A
    // mind that waited reports first that it is queued and next that it has started.
    for (int mind : {0, 1}) {
      const std::vector<std::string>& events = b.events.at(mind);
      EXPECT_EQ(events.back(), done("slow-a (acme)", "acme", "acme:slow-a")) << c.patient;
      if (events.front() == queued) {
        waited += 1;
        EXPECT_EQ(events[1], ev("notice", "Started: slow-a (acme) got its turn"));
      }
    }
    EXPECT_EQ(waited, c.queued) << c.patient;
    const std::vector<std::string>& deep = b.events.at(2);
    // The notice for try 2 must appear exactly once. Retrying does not rescue the answer, so both
    // cases end in the same error.
    EXPECT_EQ(std::count(deep.begin(), deep.end(), retried), c.patient ? 1 : 0);
    EXPECT_EQ(deep.back(), ev("error", "No model route is available right now: deep (solo): The model used its whole "
                                       "length limit while thinking."));
    EXPECT_EQ(fake.hits("/chat/completions"), 2 + c.deep_tries) << c.patient;
  }
}

}  // namespace
