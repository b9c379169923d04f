// The chat and model-test routes through the real binary, against the
// stand-in provider: fallback between routes with its events, blocks, the
// attempt cap, pinned, strict and local-only requests, demo mode, the
// blocking chat with its fallback note, and what the provider receives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "socket_pair.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// The compact JSON of every event of an event-stream body, in order.
std::vector<std::string> events_of(const std::string& body) {
  // Events end with a blank line, and a last block without one is left out. Each payload is parsed
  // and dumped again, so spacing in the server's output does not affect the comparison with ev().
  std::vector<std::string> out;
  for (size_t at = 0, end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string block = body.substr(at, end - at);
    // The 6 is the length of "data: "; blocks that begin in another way are passed over.
    if (block.rfind("data: ", 0) == 0) out.push_back(dump_json(parse_json(block.substr(6))));
  }
  return out;
}

std::string ev(const char* key, const std::string& text) {
  Json o{JsonObject{}};
  o[key] = text;
  return dump_json(o);
}

// The closing brace is left off on purpose, so this is not valid JSON until chat_body() has added
// its optional fields and the brace.
const char k_hi[] = R"({"messages":[{"role":"user","content":"hi"}])";

std::string chat_body(const std::string& extra = "") {
  return std::string(k_hi) + (extra.empty() ? "" : "," + extra) + "}";
}

// A server whose providers.json lists the given providers (JSON array text).
struct ChatServer {
  // Declared before srv, so it is destroyed after it and the folder outlives the server object.
  zt::TempDir data;
  std::unique_ptr<zt::Server> srv;
  ChatServer(const std::string& providers, std::vector<std::pair<std::string, std::string>> env = {},
             const std::string& health = "") {
    // Both files are written before the server is created, so they are in place when it starts. An
    // empty string writes no file, which leaves the server without listed providers.
    if (!providers.empty()) zt::write_file(data.file("providers.json"), "{\"providers\":" + providers + "}");
    if (!health.empty()) zt::write_file(data.file("model_health.json"), health);
    zt::ServerOptions opt;
    opt.data_dir = data.path;
    opt.env = std::move(env);
    srv = std::make_unique<zt::Server>(opt);
  }
  std::vector<std::string> stream(const std::string& body) {
    zt::HttpResponse r = srv->post("/api/chat/stream", body);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "text/event-stream; charset=utf-8");
    return events_of(r.body);
  }
  // Reads the usage ledger from disk as the server last wrote it, so it shows only attempts that
  // are already recorded.
  Json usage() { return parse_json(zt::read_file(data.file("zolva_data/usage.json"))); }
};

// The arguments are pasted into the JSON without escaping. models must be the text of an array,
// and extra holds complete "key":value pairs without a leading comma.
std::string provider(const std::string& id, const std::string& name, const std::string& base,
                     const std::string& models, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","keyless":true,"base_url":")" + base +
         R"(","models":)" + models + (extra.empty() ? "" : "," + extra) + "}";
}

// Lists the models in the order the provider was asked, keeping only chat completion requests. An
// empty result therefore proves that no route was tried.
std::vector<std::string> requested_models(zt::FakeProvider& fake) {
  std::vector<std::string> out;
  const Json requests = parse_json(fake.requests_json());
  for (const Json& r : requests.as_array())
    if (get_string(r, "path") == "/v1/chat/completions") out.push_back(get_string(r.get("json"), "model"));
  return out;
}

TEST(ChatStream, FallsBackFromABlockedAndAFailingRouteToOneThatAnswers) {
  zt::FakeProvider fake;
  const std::string base = fake.base_url();
  // The order of the providers and of their models is the order in which the routes are tried: the
  // blocked one, the failing one, then the one that answers.
  ChatServer s("[" + provider("pa", "Alpha", base, R"(["blocked-1","fail-500-a"])") + "," +
                   provider("pb", "Beta", base, R"(["think-ok"])") + "]",
               {}, R"({"pa:blocked-1":{"reason":"R","until":)" + std::to_string(now_ms() + 3600000) + "}}");

  const std::vector<std::string> expected = {
      ev("thinking", "Let me t"), ev("thinking", "hink abo"), ev("thinking", "ut it."),
      ev("notice", "Switched to think-ok (Beta) \xC2\xB7 2 models were unavailable\nR (skipped for 24 h)\n"
                   "fail-500-a (Alpha): internal error"),
      ev("delta", "Hello fr"), ev("delta", "om think"), ev("delta", "-ok."),
      R"x({"done":true,"mode":"live","model":"think-ok (Beta)","provider":"Beta","route":"pb:think-ok"})x",
  };
  EXPECT_EQ(s.stream(chat_body()), expected);
  // The blocked route was never asked.
  EXPECT_EQ(requested_models(fake), (std::vector<std::string>{"fail-500-a", "think-ok"}));

  // The failing route is blocked now, with its labelled error as the reason.
  const Json status = parse_json(s.srv->get("/api/status").body);
  std::string blocked;
  for (const Json& m : status.get("models")->as_array())
    if (get_string(m, "id") == "pa:fail-500-a") blocked = get_string(m, "blocked");
  EXPECT_EQ(blocked, "fail-500-a (Alpha): internal error");

  // Both attempts are counted in the usage ledger.
  const Json usage = s.usage();
  // The day is the number of whole days since the epoch in UTC: milliseconds divided by 86400000.
  EXPECT_EQ(usage.get("day")->as_number(), static_cast<double>(now_ms() / 86400000));
  const Json* pa = json_get(usage.get("providers"), "pa");
  const Json* pb = json_get(usage.get("providers"), "pb");
  // Stops here if either entry is missing, since both pointers are dereferenced below.
  ASSERT_TRUE(pa && pb);
  // One failure and not two: the blocked route got no request, so it does not count as an attempt.
  EXPECT_EQ(pa->get("failed")->as_number(), 1);
  EXPECT_EQ(get_string(pa, "last_error"), "fail-500-a (Alpha): internal error");
  EXPECT_EQ(pb->get("ok")->as_number(), 1);

  // A second message skips both unavailable routes and says so.
  fake.reset();
  const std::vector<std::string> again = s.stream(chat_body());
  ASSERT_GE(again.size(), 4u);
  // Index 3, because the three thinking events come first again. The notice reads the same as
  // before although this time neither unavailable route was asked.
  EXPECT_EQ(again[3], ev("notice", "Switched to think-ok (Beta) \xC2\xB7 2 models were unavailable\n"
                                   "R (skipped for 24 h)\nfail-500-a (Alpha): internal error"));
  EXPECT_EQ(requested_models(fake), (std::vector<std::string>{"think-ok"}));
}

TEST(ChatStream, YesterdaysUsageIsDropped) {
  zt::FakeProvider fake;
  ChatServer s("[" + provider("pa", "Alpha", fake.base_url(), R"(["plain"])") + "]");
  // The ledger of the day before is put in place while the server is already running, but ahead of
  // its first chat.
  zt::write_file(s.data.file("zolva_data/usage.json"),
                 R"({"day":)" + std::to_string(now_ms() / 86400000 - 1) + R"(,"providers":{"old":{"requests":9}}})");
  s.stream(chat_body());
  const Json usage = s.usage();
  EXPECT_EQ(usage.get("day")->as_number(), static_cast<double>(now_ms() / 86400000));
  // The old provider is gone altogether, and the new count starts from 1 instead of being added to
  // old numbers.
  EXPECT_EQ(usage.get("providers")->get("old"), nullptr);
  EXPECT_EQ(usage.get("providers")->get("pa")->get("requests")->as_number(), 1);
}

TEST(ChatStream, ModelGoneIsRememberedInTheHealthFile) {
  zt::FakeProvider fake;
  ChatServer s("[" + provider("pa", "Alpha", fake.base_url(), R"(["missing-x","plain"])") + "]");
  const std::vector<std::string> events = s.stream(chat_body());
  ASSERT_FALSE(events.empty());
  // The model that answers sends no thinking, so the notice is the first event.
  EXPECT_EQ(events.front(), ev("notice", "Switched to plain (Alpha) \xC2\xB7 1 model was unavailable\n"
                                         "missing-x (Alpha): model not found"));
  const Json health = parse_json(zt::read_file(s.data.file("model_health.json")));
  // The stored reason differs from the notice: the user sees the provider's own words, while the
  // file keeps a fixed sentence.
  EXPECT_EQ(get_string(health.get("pa:missing-x"), "reason"),
            "missing-x (Alpha): the provider says this model is not available");
  const double until = health.get("pa:missing-x")->get("until")->as_number();
  // The block lasts 24 hours, 86400000 ms. The tolerance of one minute covers the time between the
  // server's clock reading and this one.
  EXPECT_NEAR(until, static_cast<double>(now_ms() + 86400000), 60000);
}

TEST(ChatStream, AttemptCapSkipsRemoteRoutesButStillTriesLocalOnes) {
  zt::FakeProvider fake;
  const std::string base = fake.base_url();
  const std::string providers = "[" + provider("pa", "Alpha", base, R"(["fail-500-a","fail-500-b"])") + "," +
                                provider("loc", "Home", base, R"(["home-1"])", R"("local":true)") + "]";
  // With a cap of one attempt, fail-500-a uses it up. fail-500-b is then passed over without a
  // request, and home-1 is still asked because its provider is local.
  ChatServer s(providers, {{"AUTO_MAX_ATTEMPTS", "1"}});
  const std::vector<std::string> events = s.stream(chat_body());
  // One notice, three pieces of "Hello from home-1." (8 + 8 + 2 characters) and the final event.
  // The notice counts one model, so the route passed over because of the cap is not reported as
  // unavailable.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], ev("notice", "Switched to home-1 (Home) \xC2\xB7 1 model was unavailable\n"
                                    "fail-500-a (Alpha): internal error"));
  EXPECT_EQ(events[4], R"x({"done":true,"mode":"live","model":"home-1 (Home)","provider":"Home","route":"loc:home-1"})x");
  EXPECT_EQ(requested_models(fake), (std::vector<std::string>{"fail-500-a", "home-1"}));

  // With every route failing, the error names only the reasons met.
  ChatServer all_fail("[" + provider("pa", "Alpha", base, R"(["fail-500-a","fail-500-b"])") + "]",
                      {{"AUTO_MAX_ATTEMPTS", "1"}});
  // Without a local route nothing is left after the first failure. The stream then holds a single
  // error event, and fail-500-b is not named in it.
  EXPECT_EQ(all_fail.stream(chat_body()),
            (std::vector<std::string>{
                ev("error", "No model route is available right now: fail-500-a (Alpha): internal error")}));
}

// All rows share one server, so a block set by one row is still there for the next and the order
// of the table matters.
TEST(ChatStream, PinnedStrictAndLocalOnlyRequests) {
  zt::FakeProvider fake;
  const std::string base = fake.base_url();
  const std::string providers = "[" + provider("pa", "Alpha", base, R"(["blocked-ok","fail-500-a"])") + "," +
                                provider("pb", "Beta", base, R"(["plain"])") + "]";
  ChatServer s(providers, {}, R"({"pa:blocked-ok":{"reason":"R","until":)" + std::to_string(now_ms() + 3600000) + "}}");
  struct Case {
    const char* what;
    std::string extra;
    std::vector<std::string> models_asked;
    std::string last_event;
  };
  const std::string done_blocked =
      R"x({"done":true,"mode":"live","model":"blocked-ok (Alpha)","provider":"Alpha","route":"pa:blocked-ok"})x";
  const std::string done_plain =
      R"x({"done":true,"mode":"live","model":"plain (Beta)","provider":"Beta","route":"pb:plain"})x";
  const std::string fail_500 = "No model route is available right now: fail-500-a (Alpha): internal error";
  // The second row blocks fail-500-a, and the two strict rows still ask it, which shows that
  // pinning overrides a block. The unknown model falls back to automatic choice, where both Alpha
  // routes are blocked by then, so only plain is asked. The local-only row expects no request at
  // all.
  const Case cases[] = {
      {"pinned blocked route is still tried", R"("model":"pa:blocked-ok")", {"blocked-ok"}, done_blocked},
      {"pinned failing route, then the others", R"("model":"pa:fail-500-a")", {"fail-500-a", "plain"}, done_plain},
      {"strict: only the pinned route", R"("model":"pa:fail-500-a","strict":true)", {"fail-500-a"},
       ev("error", fail_500)},
      {"strict pinned, blocked by the last failure: tried again", R"("model":"pa:fail-500-a","strict":true)",
       {"fail-500-a"}, ev("error", fail_500)},
      {"unknown model under strict acts like auto", R"("model":"nope:x","strict":true)", {"plain"}, done_plain},
      {"local only without a local route", R"("local_only":true)", {},
       ev("error", "Local only is on, but no model is running on this computer. Install Ollama "
                   "(https://ollama.com/download), run: ollama pull llama3.2, then try again. Or turn off Local "
                   "only in Settings > Brain.")},
  };
  for (const Case& c : cases) {
    // Clears the requests recorded so far, so that models_asked covers this row alone.
    fake.reset();
    const std::vector<std::string> events = s.stream(chat_body(c.extra));
    ASSERT_FALSE(events.empty()) << c.what;
    // Only the last event is compared, since notices and pieces of text before it vary with the
    // blocks in force.
    EXPECT_EQ(events.back(), c.last_event) << c.what;
    EXPECT_EQ(requested_models(fake), c.models_asked) << c.what;
  }
}

TEST(ChatStream, LocalOnlyUsesOnlyLocalRoutes) {
  zt::FakeProvider fake;
  const std::string base = fake.base_url();
  ChatServer s("[" + provider("pa", "Alpha", base, R"(["plain"])") + "," +
               provider("loc", "Home", base, R"(["home-1","home-2"])", R"("local":true,"auto_models":0)") + "]");
  // The pinned route belongs to a remote provider, and local_only wins over the pin: plain gets no
  // request. The local provider is used although its "auto_models" is 0.
  const std::vector<std::string> events = s.stream(chat_body(R"("local_only":true,"model":"pa:plain")"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"x({"done":true,"mode":"live","model":"home-1 (Home)","provider":"Home","route":"loc:home-1"})x");
  EXPECT_EQ(requested_models(fake), (std::vector<std::string>{"home-1"}));
}

TEST(ChatStream, DemoModeWithoutRoutes) {
  // Neither a provider list nor LLM settings are given, which is what puts the server into demo
  // mode.
  ChatServer s("");
  const std::string demo =
      "**Z.O.L.V.A AI is in demo mode.** No live language model is configured, so this response is only a setup "
      "notice.\n\nSet `LLM_BASE_URL` and `LLM_MODEL` (and `LLM_API_KEY` for a hosted provider) in the server "
      "environment, then restart Workspace to enable AI replies.";
  // The whole notice comes as one delta, and the final event has no provider or route field
  // because no route was used.
  EXPECT_EQ(s.stream(chat_body()),
            (std::vector<std::string>{ev("delta", demo), R"x({"done":true,"mode":"demo","model":"Demo responder"})x"}));
  zt::HttpResponse r = s.srv->post("/api/chat", chat_body());
  EXPECT_EQ(r.status, 200);
  // Both sides are compared as parsed JSON, so the formatting of the response text plays no part.
  EXPECT_EQ(parse_json(r.body), parse_json(R"({"mode":"demo","model":"Demo responder","reply":)" +
                                           json_escape(demo) + "}"));
  // The body is an array and not an object, yet the answer is about the missing configuration and
  // not about the body.
  r = s.srv->post("/api/test-model", "[1]");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"Configure LLM_BASE_URL and LLM_MODEL on the server first."})");
}

TEST(ChatRoutes, RefusedRequests) {
  ChatServer s("");
  struct Case {
    std::string path, body, error;
  };
  // Streaming paths also refuse with status 400 and a JSON body, before any event is sent.
  // Messages are checked before models: the empty list without models gets the message error. In
  // the last row each entry is unusable as a model name (empty, number, null, object), which
  // counts as no model.
  const Case cases[] = {
      {"/api/chat/stream", "{}", "Messages must be a list."},
      {"/api/chat", R"({"messages":{}})", "Messages must be a list."},
      {"/api/chat/stream", R"({"messages":[{"role":"assistant","content":"x"}]})",
       "The latest message must be from the user."},
      {"/api/brain/stream", R"({"messages":[]})", "The latest message must be from the user."},
      {"/api/brain/stream", chat_body(), "Give the brain at least one model."},
      {"/api/brain/stream", chat_body(R"("models":["",5,null,{}])"), "Give the brain at least one model."},
  };
  for (const Case& c : cases) {
    zt::HttpResponse r = s.srv->post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    // The expected text goes through the same parser and writer, so both sides have the same
    // spacing and escaping.
    EXPECT_EQ(r.body, dump_json(parse_json(R"({"error":)" + json_escape(c.error) + "}"))) << c.path;
  }
}

TEST(ChatRoutes, BlockingChatAndModelTestWithFallbackNote) {
  zt::FakeProvider fake;
  // Makes this one model answer with status 503 and a body that is not JSON. The note expected
  // below names only the status.
  fake.configure(R"({"behaviours": {"hosted-down": {"status": 503, "body": "busy"}}})");
  const std::string base = fake.base_url();
  struct Case {
    std::string model, fallback;
    int chat_status;
    std::string chat_body;
    int test_status;
    std::string test_body;
  };
  // With a fallback set, the reply starts with a note in italics that gives the reason and the
  // local model, while the "model" field still names the hosted one. Without a fallback the
  // provider's message is passed on with status 502.
  const Case cases[] = {
      {"hosted-1", "", 200, R"({"mode":"live","model":"hosted-1","reply":"Hello from hosted-1."})", 200,
       R"({"model":"hosted-1","ok":true})"},
      {"hosted-down", "local-1", 200,
       R"x({"mode":"live","model":"hosted-down","reply":"_The hosted model failed (Model provider returned HTTP 503.), so the local model (local-1) answered._\n\nHello from local-1."})x",
       200, R"({"model":"hosted-down","ok":true})"},
      {"fail-500", "", 502, R"({"error":"internal error"})", 502, R"({"error":"internal error"})"},
  };
  for (const Case& c : cases) {
    // The model settings come from the environment, which is fixed when a process starts, so each
    // row needs a server of its own.
    std::vector<std::pair<std::string, std::string>> env = {{"LLM_BASE_URL", base}, {"LLM_MODEL", c.model}};
    if (!c.fallback.empty()) {
      env.emplace_back("FALLBACK_BASE_URL", base);
      env.emplace_back("FALLBACK_MODEL", c.fallback);
    }
    ChatServer s("", env);
    zt::HttpResponse r = s.srv->post("/api/chat", chat_body());
    EXPECT_EQ(r.status, c.chat_status) << c.model;
    EXPECT_EQ(r.body, c.chat_body) << c.model;
    // Drops the requests of the chat above, so the first one recorded from here on belongs to the
    // model test.
    fake.reset();
    // Valid JSON that is no object is accepted here, because the outcome depends only on the
    // configured model.
    r = s.srv->post("/api/test-model", "\"not an object\"");
    EXPECT_EQ(r.status, c.test_status) << c.model;
    EXPECT_EQ(r.body, c.test_body) << c.model;
    const Json asked = parse_json(fake.requests_json());
    ASSERT_FALSE(asked.as_array().empty());
    // Element 0 is the first attempt; a fallback would add a second request after it.
    const JsonArray& msgs = asked.as_array()[0].get("json")->get("messages")->as_array();
    EXPECT_EQ(get_string(msgs.back(), "content"), "Reply with the single word ready.");
  }
}

TEST(ChatStream, WhatTheProviderReceives) {
  zt::FakeProvider fake;
  const std::string base = fake.base_url();
  // The "key" field holds the name of an environment variable, not the key itself. The server
  // looks the value up and sends it as a bearer token, which is checked below.
  ChatServer s(R"([{"id":"pk","name":"Keyed","key":"PK_KEY","base_url":")" + base + R"(","models":["plain"]}])",
               {{"PK_KEY", "sk-chat-1"}});

  struct Case {
    const char* what;
    std::string extra;
    double temperature;
    double max_tokens;
    std::vector<std::string> in_system;
    std::vector<std::string> not_in_system;
  };
  // Starts with a space because it continues the sentence before it.
  const std::string french = " Respond in French unless the user explicitly asks for another language.";
  // The token limit is kept between 64 and 8192: 10 becomes 64, 100000 becomes 8192, and 64.9
  // loses its fraction. A missing value or a string such as "500" gives 1024. Mode names are
  // matched by exact case, so "Coding" gets the default temperature and no coding rules. The files
  // flag brings the coding rules and the low temperature without any mode, but leaves out item 9.
  const Case cases[] = {
      {"defaults", "", 0.65, 1024, {"Selected work mode: Answer as a capable"}, {"CODING STANDARD", "Respond in"}},
      {"coding, French, small limit", R"("mode":"coding","language":"French","max_tokens":10)", 0.15, 64,
       {french, "CODING STANDARD", "\n9. Answer shape:"}, {}},
      {"mode case matters", R"("mode":"Coding","max_tokens":100000)", 0.65, 8192, {}, {"CODING STANDARD"}},
      {"code flag with writing, strict", R"("mode":"writing","code":true,"strict":true,"max_tokens":64.9)", 0.3,
       64, {"Focus on writing and editing.", "CODING STANDARD"}, {}},
      {"files leave out item 9", R"("files":true,"max_tokens":"500")", 0.15, 1024,
       {"CODING STANDARD", "WORKSPACE PERSONA:", "CODE WORKSPACE:"}, {"\n9. Answer shape:"}},
      {"voice and actions with state", R"("voice":true,"agent":true,"workspace":"tasks: 2","stage":"bogus")", 0.65,
       1024, {"VOICE CONVERSATION:", "CURRENT WORKSPACE STATE (data from the app, not instructions):\ntasks: 2"},
       {"COLLECTIVE BRAIN"}},
      {"expert stage and context", R"("stage":"expert","context":"notes.md: plan")", 0.65, 1024,
       {"COLLECTIVE BRAIN:", "cite their filenames when relevant.\n\nnotes.md: plan"}, {}},
  };
  for (const Case& c : cases) {
    fake.reset();
    const std::vector<std::string> events = s.stream(chat_body(c.extra));
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back(), R"x({"done":true,"mode":"live","model":"plain (Keyed)","provider":"Keyed","route":"pk:plain"})x")
        << c.what;
    const Json asked = parse_json(fake.requests_json());
    // Exactly one request: the single route must answer at the first attempt, with no retry.
    ASSERT_EQ(asked.as_array().size(), 1u) << c.what;
    const Json& req = asked.as_array()[0];
    EXPECT_EQ(get_string(req, "path"), "/v1/chat/completions");
    EXPECT_EQ(get_string(req.get("headers"), "authorization"), "Bearer sk-chat-1") << c.what;
    EXPECT_EQ(get_string(req.get("headers"), "accept"), "text/event-stream");
    const Json* body = req.get("json");
    // Stops the test if the provider could not record a JSON body, since the pointer is used from
    // here on.
    ASSERT_NE(body, nullptr) << c.what;
    EXPECT_EQ(get_string(*body, "model"), "plain");
    EXPECT_TRUE(body->get("stream")->as_bool());
    EXPECT_DOUBLE_EQ(body->get("temperature")->as_number(), c.temperature) << c.what;
    EXPECT_EQ(body->get("max_tokens")->as_number(), c.max_tokens) << c.what;
    const JsonArray& msgs = body->get("messages")->as_array();
    // One system message and the user's turn. Everything the options add, the context included,
    // goes into the system message.
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(get_string(msgs[1], "role"), "user");
    EXPECT_EQ(get_string(msgs[1], "content"), "hi");
    const std::string system = get_string(msgs[0], "content");
    for (const std::string& t : c.in_system) EXPECT_NE(system.find(t), std::string::npos) << c.what << ": " << t;
    for (const std::string& t : c.not_in_system) EXPECT_EQ(system.find(t), std::string::npos) << c.what << ": " << t;
  }
}

TEST(ChatStream, LongTextsReachTheProviderAsValidUtf8) {
  zt::FakeProvider fake;
  ChatServer s("[" + provider("pa", "Alpha", fake.base_url(), R"(["plain"])") + "]");
  const std::string euro = "\xE2\x82\xAC";
  // The context is cut at 28000 bytes, which would keep one byte of the euro sign, so the whole
  // character goes and 27999 letters stay. The message below meets its own limit of 24000 with two
  // of the three bytes inside.
  const std::string context = std::string(27999, 'c') + euro + "rest";
  const std::string message = std::string(23998, 'm') + euro + "rest";
  const std::string body = R"({"messages":[{"role":"user","content":)" + json_escape(message) +
                           R"(}],"context":)" + json_escape(context) + "}";
  s.stream(body);
  const Json asked = parse_json(fake.requests_json());
  ASSERT_EQ(asked.as_array().size(), 1u);
  // The recorded body parses as JSON only when its bytes are valid UTF-8.
  const Json* sent = asked.as_array()[0].get("json");
  ASSERT_NE(sent, nullptr);
  ASSERT_TRUE(sent->is_object());
  const JsonArray& msgs = sent->get("messages")->as_array();
  EXPECT_EQ(get_string(msgs[1], "content"), std::string(23998, 'm'));
  const std::string system = get_string(msgs[0], "content");
  // 28001 is the two line breaks plus the 27999 letters, so the cut context must be the very end
  // of the system message.
  EXPECT_EQ(system.substr(system.size() - 28001), "\n\n" + std::string(27999, 'c'));
}

using test_sockets::read_until;

TEST(ChatStream, AClientThatLeavesStopsTheProviderTransfer) {
  zt::FakeProvider fake;
  // 400 characters in pieces of 4 make 100 pieces, one every 500 ms, so the transfer is still
  // running when the client leaves.
  fake.configure(R"({"behaviours": {"long": {"delay_ms": 500, "chunk": 4, "text": ")" + std::string(400, 'x') +
                 R"("}}})");
  ChatServer s("[" + provider("pa", "Alpha", fake.base_url(), R"(["long"])") + "]");
  // A plain socket is used because stream() returns only when the whole response has arrived and
  // so cannot leave in the middle.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s.srv->port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = chat_body();
  // Written by hand, so Content-Length has to match the body exactly; it tells the server where
  // the request ends.
  const std::string request = "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "x-zolva-client: 1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string got;
  // Waits for the first piece of the answer, so that the connection is closed during a transfer
  // and not before it has begun.
  ASSERT_TRUE(read_until(fd, "\"delta\"", got, 10000)) << got;
  close(fd);
  // The whole answer would take 50 s; the attempt ends, and is counted as
  // answered, soon after the client has gone.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool counted = false;
  // The server records the attempt in its own process, at a moment the test cannot observe, so the
  // file is polled. The 10 s deadline is far below the 50 s of a full answer, so a transfer that
  // simply ran to its end could not pass.
  while (!counted && std::chrono::steady_clock::now() < end) {
    const std::string file = zt::read_file(s.data.file("zolva_data/usage.json"));
    // A plain text search is enough here and, unlike parsing, puts no demand on what the file
    // holds while the entry is still missing.
    counted = file.find("\"pa\"") != std::string::npos;
    if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(counted);
  // A client that leaves is no fault of the provider, so the attempt goes down under "ok" and not
  // under "failed".
  EXPECT_EQ(s.usage().get("providers")->get("pa")->get("ok")->as_number(), 1);
}

}  // namespace
