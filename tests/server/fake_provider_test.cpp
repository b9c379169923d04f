// The stand-in provider that chat and registry tests talk to: its answers must
// be what a real OpenAI-compatible provider sends, or those tests prove nothing.
#include "support/fake_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "support/harness.h"

namespace {

// The model name is pasted in without JSON escaping, so it must not contain quotes or backslashes.
std::string chat_body(const std::string& model, bool stream) {
  return "{\"model\":\"" + model + "\",\"stream\":" + (stream ? "true" : "false") +
         ",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";
}

// Concatenates the delta contents (or reasoning) of an event-stream body.
std::string joined(const std::string& body, const std::string& member, bool* done = nullptr) {
  // The caller must set *done to false beforehand, since it is only ever changed to true here.
  std::string out;
  size_t pos = 0;
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    // Each event is taken to be a single line. If the last line has no newline, end is npos, the
    // payload runs to the end of the body and the next search finds nothing.
    size_t end = body.find('\n', pos);
    std::string payload = body.substr(pos + 6, end - pos - 6);
    pos = end;
    // The end marker is not JSON, so it has to be caught before parse_json sees it.
    if (payload == "[DONE]") {
      if (done) *done = true;
      continue;
    }
    Json j = parse_json(payload);
    const Json* d = nullptr;
    if (const Json* ch = j.get("choices"); ch && ch->is_array() && !ch->as_array().empty())
      d = ch->as_array()[0].get("delta");
    out += get_string(d, member);
  }
  return out;
}

TEST(FakeProvider, ListsConfiguredModelsWithOwners) {
  // A model may be given as a bare string or as an object that also names its owner; both forms
  // have to appear in the listing in the order configured.
  zt::FakeProvider fp(R"({"models":["m-1",{"id":"m-2","owned_by":"acme"}]})");
  zt::HttpResponse r = zt::http(fp.port, "GET", "/v1/models");
  ASSERT_EQ(r.status, 200);
  Json j = parse_json(r.body);
  ASSERT_TRUE(j.get("data")->is_array());
  const JsonArray& data = j.get("data")->as_array();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(get_string(data[0], "id"), "m-1");
  EXPECT_EQ(get_string(data[1], "owned_by"), "acme");

  fp.configure(R"({"models_status":503})");
  EXPECT_EQ(zt::http(fp.port, "GET", "/v1/models").status, 503);
  // The status is put back to 200 together with the raw body, and the listing is then read under
  // the longer /api/v1 prefix, which must answer as well.
  fp.configure(R"({"models_status":200,"models_body":"not json"})");
  EXPECT_EQ(zt::http(fp.port, "GET", "/api/v1/models").body, "not json");
}

TEST(FakeProvider, AnswersByModelName) {
  zt::FakeProvider fp;
  struct Case {
    std::string model;
    int status;
    std::string body_part;
  };
  // No behaviours are configured, so the model name alone picks the answer: "plain" is echoed in
  // the text, and the others bring the failure their name suggests.
  const std::vector<Case> cases = {
      {"plain", 200, "Hello from plain."},
      {"fail-500", 500, "internal error"},
      {"missing-x", 404, "model not found"},
      {"limit-429", 429, "rate limit"},
      {"unauth", 401, "invalid api key"},
  };
  for (const Case& c : cases) {
    zt::HttpResponse r = zt::http(fp.port, "POST", "/v1/chat/completions", chat_body(c.model, false));
    EXPECT_EQ(r.status, c.status) << c.model;
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << c.model << ": " << r.body;
  }
  // A 429 also has to carry the waiting time, as clients that retry read it from this header.
  EXPECT_EQ(zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("limit-429", false))
                .headers["retry-after"],
            "30");
}

TEST(FakeProvider, StreamsTextAndReasoningWithoutSplittingCharacters) {
  // Pieces of 1 byte would split every multi-byte character; the fake widens
  // them to whole characters so a delta is always valid UTF-8.
  zt::FakeProvider fp(R"({"behaviours":{"m":{"text":"h\u00e9 \u20ac\ud83d\ude00!","reasoning":"r\u00e9","chunk":1}}})");
  // The text holds characters of two, three and four bytes, the last written as a surrogate pair
  // in the configuration. The body is then read twice, once for each member of the deltas.
  zt::HttpResponse r = zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("m", true));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/event-stream");
  bool done = false;
  EXPECT_EQ(joined(r.body, "content", &done), "h\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80!");
  EXPECT_EQ(joined(r.body, "reasoning_content"), "r\xc3\xa9");
  EXPECT_TRUE(done);
}

TEST(FakeProvider, CutStreamEndsWithoutTheLastChunk) {
  zt::FakeProvider fp;
  zt::HttpResponse r = zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("cut", true));
  ASSERT_EQ(r.status, 200);
  bool done = false;
  EXPECT_EQ(joined(r.body, "content", &done), "This answer ");  // two pieces of 6 bytes
  EXPECT_FALSE(done);
  // In chunked transfer a zero-length chunk marks a complete body. Its absence from the raw bytes
  // shows that the connection was dropped and the answer did not merely end early; the 200 had
  // already been sent by then.
  EXPECT_EQ(r.raw.find("\r\n0\r\n\r\n"), std::string::npos);
}

TEST(FakeProvider, StallHoldsTheStreamSilent) {
  zt::FakeProvider fp(R"({"default":{"stall":30},"behaviours":{"short":{"stall":0.3}}})");
  // The last argument limits the wait, so the call returns long before the stall of 30 is over.
  // The status has arrived, which means that a stalled stream sends its headers first and then no
  // event.
  zt::HttpResponse r = zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("any", true), {}, 700);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("data:"), std::string::npos);
  // After the stall the connection is closed without an answer.
  r = zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("short", false), {}, 10000);
  // Without streaming nothing is sent before the stall, so the closed connection shows as status 0
  // and an empty raw answer.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.raw, "");
}

TEST(FakeProvider, KeepAliveCommentsComeBeforeTheAnswer) {
  zt::FakeProvider fp(R"({"default":{"keepalive":0.6,"text":"ok"}})");
  zt::HttpResponse r = zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("any", true));
  ASSERT_EQ(r.status, 200);
  // A line starting with a colon is a comment in an event stream. It does not contain "data: ", so
  // joined passes over it and returns the answer's text alone.
  const size_t comment = r.body.find(": keep-alive\n\n");
  ASSERT_NE(comment, std::string::npos);
  EXPECT_LT(comment, r.body.find("data:"));
  EXPECT_EQ(joined(r.body, "content"), "ok");
}

TEST(FakeProvider, RecordsRequestsAndCountsHits) {
  zt::FakeProvider fp(R"({"require_key":"sk-1"})");
  EXPECT_EQ(zt::http(fp.port, "GET", "/v1/models").status, 401);
  EXPECT_EQ(zt::http(fp.port, "GET", "/v1/models", "", {{"Authorization", "Bearer sk-1"}}).status, 200);
  zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("a", false),
           {{"Authorization", "Bearer sk-1"}, {"X-Extra", "yes"}});
  // The request refused with 401 is counted too, which makes two for the models path.
  EXPECT_EQ(fp.hits("/models"), 2);
  EXPECT_EQ(fp.hits("/chat/completions"), 1);
  Json reqs = parse_json(fp.requests_json());
  ASSERT_EQ(reqs.as_array().size(), 3u);
  // Requests are kept in order of arrival, so the chat request is third, after the two listings.
  // Its header was sent as X-Extra and is recorded in lower case.
  const Json& chat = reqs.as_array()[2];
  EXPECT_EQ(get_string(chat, "method"), "POST");
  EXPECT_EQ(get_string(chat.get("headers"), "x-extra"), "yes");
  EXPECT_EQ(get_string(chat.get("json"), "model"), "a");
  fp.reset();
  EXPECT_EQ(fp.hits("/models"), 0);
}

}  // namespace

namespace {

// The messages argument is a finished JSON array, inserted as it stands. The model is "any", so
// the rule that looks at the model name does not apply to these requests.
std::string messages_body(const std::string& messages) {
  return R"({"model":"any","stream":false,"messages":)" + messages + "}";
}

TEST(FakeProvider, RulesChooseTheAnswerByTheRequestsContent) {
  // The first rule that fits wins, so the narrower one must come first: a result with "exit code
  // 0" fits the first two rules and gets "passed", while "exit code 1" falls through to "results
  // seen". In the second case the system message is not counted as the first user message, so
  // "JOB: " still matches.
  zt::FakeProvider fp(R"({"rules":[
    {"when":{"last_user_starts":"TOOL RESULTS:","last_user_contains":"exit code 0"},"behaviour":{"text":"passed"}},
    {"when":{"last_user_starts":"TOOL RESULTS:"},"behaviour":{"text":"results seen"}},
    {"when":{"first_user_starts":"JOB: ","not_contains":"TOOL RESULTS:"},"behaviour":{"text":"first step"}},
    {"when":{"model":"other"},"behaviour":{"status":500}}],
    "default":{"text":"no rule"}})");
  struct Case {
    std::string messages, reply;
  };
  // Asked in an order unlike the conversation's: each answer follows its content.
  const Case cases[] = {
      {R"([{"role":"user","content":"JOB: fix"},{"role":"assistant","content":"a"},
           {"role":"user","content":"TOOL RESULTS:\nexit code 0"}])", "passed"},
      {R"([{"role":"system","content":"be brief"},{"role":"user","content":"JOB: fix"}])", "first step"},
      {R"([{"role":"user","content":"JOB: fix"},{"role":"assistant","content":"a"},
           {"role":"user","content":"TOOL RESULTS:\nexit code 1"}])", "results seen"},
      {R"([{"role":"user","content":"hello"}])", "no rule"},
  };
  for (const Case& c : cases) {
    zt::HttpResponse r = zt::http(fp.port, "POST", "/v1/chat/completions", messages_body(c.messages));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json answer = parse_json(r.body);
    const Json* msg = answer.get("choices")->as_array()[0].get("message");
    EXPECT_EQ(get_string(msg, "content"), c.reply) << c.messages;
  }
  // A rule's status also applies when streaming was asked for: the failure comes as a plain 500
  // and not inside an event stream.
  std::string other = R"({"model":"other","stream":true,"messages":[{"role":"user","content":"x"}]})";
  EXPECT_EQ(zt::http(fp.port, "POST", "/v1/chat/completions", other).status, 500);
  // When no rule fits, the model name decides as before.
  EXPECT_EQ(zt::http(fp.port, "POST", "/v1/chat/completions", chat_body("fail-500", false)).status, 500);
}

}  // namespace
