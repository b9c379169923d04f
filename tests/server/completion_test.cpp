// Single blocking completions against the stand-in provider.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// Runs blocking completions against a fake provider on loopback and compares each result,
// flattened to one string by outcome, with an exact expected text. The first test passes a config
// straight to call_model_with and covers replies, provider errors and transport failures. The
// second reads back the request the provider recorded. The third goes through call_model, which
// takes its endpoints from environment variables, so it sets them before each call and removes
// them at the end.
const ChatMessages k_history{{"user", "Say hello."}};

std::string outcome(const CompletionResult& r) { return r.ok ? "ok: " + r.text : "error: " + r.error; }

TEST(CallModelWith, AnswersAndErrors) {
  zt::FakeProvider fake;
  const std::string long_message(1000, 'w');
  // The raw string is closed and reopened to splice in generated text. The "huge" answer is 9 <<
  // 20 = 9437184 bytes, enough to pass the 8 MB limit, and "wordy" carries 1000 characters so that
  // the cut to 400 shows.
  fake.configure(R"({"behaviours": {
      "blank": {"text": "  \n "},
      "created": {"status": 201, "body": "not json"},
      "unavailable": {"status": 503, "body": "<html>busy</html>"},
      "odd-message": {"status": 400, "body": {"error": {"message": 5}}},
      "plain-error": {"status": 400, "body": {"error": "no"}},
      "wordy": {"status": 422, "body": {"error": {"message": ")" + long_message + R"("}}},
      "huge": {"text": ")" + std::string(9 << 20, 'h') + R"("},
      "broken": {"cut_after": 1}}})");
  const std::string base = fake.base_url();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(zt::free_port()) + "/v1";
  struct Case {
    ModelConfig config;
    std::string expected;
  };
  // A 201 counts as success, so "created" fails only when its body is parsed. An error body
  // without a message inside an error object, as in "plain-error", falls back to the status line.
  const Case cases[] = {
      {{"", "", "m"}, "error: No model endpoint configured."},
      {{base, "", ""}, "error: Set LLM_MODEL to a model name supported by your endpoint."},
      {{base, "", "plain"}, "ok: Hello from plain."},
      {{base, "", "think-1"}, "ok: Hello from think-1."},
      {{base, "", "blank"}, "error: The model endpoint returned an empty answer."},
      {{base, "", "created"}, "error: The model endpoint returned an invalid response."},
      {{base, "", "unavailable"}, "error: Model provider returned HTTP 503."},
      {{base, "", "fail-500"}, "error: internal error"},
      {{base, "", "odd-message"}, "error: "},
      {{base, "", "plain-error"}, "error: Model provider returned HTTP 400."},
      {{base, "", "wordy"}, "error: " + std::string(400, 'w')},
      {{base, "", "huge"}, "error: The model endpoint sent an answer larger than 8 MB."},
      {{base, "", "broken"}, "error: Could not reach the model endpoint. Check its URL and that it is running."},
      {{nowhere, "", "x"}, "error: Could not reach the model endpoint. Check its URL and that it is running."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(call_model_with(c.config, 30, k_history, "", "general", "auto")), c.expected)
        << c.config.model;
  }
}

TEST(CallModelWith, RequestHeadersAndBody) {
  zt::FakeProvider fake;
  // The result is dropped on purpose, since only the recorded request matters here.
  call_model_with({fake.base_url(), "sk-1", "plain"}, 30, k_history, "ctx", "general", "French");
  const Json requests = parse_json(fake.requests_json());
  ASSERT_EQ(requests.as_array().size(), 1u);
  const Json& r = requests.as_array()[0];
  EXPECT_EQ(get_string(r.get("headers"), "accept"), "application/json");
  EXPECT_EQ(get_string(r.get("headers"), "authorization"), "Bearer sk-1");
  const Json* body = r.get("json");
  ASSERT_NE(body, nullptr);
  // A blocking call leaves the member out altogether instead of sending false.
  EXPECT_EQ(body->get("stream"), nullptr);
  const std::string system = get_string(body->get("messages")->as_array()[0], "content");
  EXPECT_NE(system.find(" Respond in French unless the user explicitly asks for another language."),
            std::string::npos);
  EXPECT_NE(system.find("cite their filenames when relevant.\n\nctx"), std::string::npos);
}

TEST(CallModel, FallsBackOnceWithANote) {
  zt::FakeProvider fake;
  fake.configure(R"({"behaviours": {"unavailable": {"status": 503, "body": "busy"}}})");
  struct Case {
    std::string primary, fallback_base, fallback_model;
    std::string expected;
  };
  const std::string base = fake.base_url();
  // If the fallback fails too, the primary's error is the one reported. An empty fallback URL or
  // model means no fallback at all.
  const Case cases[] = {
      {"plain", base, "local-1", "ok: Hello from plain."},
      {"unavailable", base, "local-1",
       "ok: _The hosted model failed (Model provider returned HTTP 503.), so the local model (local-1) "
       "answered._\n\nHello from local-1."},
      {"unavailable", base, "fail-500", "error: Model provider returned HTTP 503."},
      {"unavailable", "", "local-1", "error: Model provider returned HTTP 503."},
      {"unavailable", base, "", "error: Model provider returned HTTP 503."},
  };
  for (const Case& c : cases) {
    // The leading space and trailing slashes must be trimmed from the URL, or even the "plain" row
    // would fail.
    setenv("LLM_BASE_URL", (" " + base + "//").c_str(), 1);
    setenv("LLM_MODEL", c.primary.c_str(), 1);
    setenv("FALLBACK_BASE_URL", c.fallback_base.c_str(), 1);
    setenv("FALLBACK_MODEL", c.fallback_model.c_str(), 1);
    EXPECT_EQ(outcome(call_model(k_history, "", "general", "auto")), c.expected) << c.primary << " " << c.fallback_model;
  }
  // Without a primary endpoint the fallback is not asked.
  setenv("LLM_BASE_URL", "", 1);
  // The last row left FALLBACK_BASE_URL set, so this completes a usable fallback and only the
  // missing primary can keep it from being asked.
  setenv("FALLBACK_MODEL", "local-1", 1);
  // The rows above already reached this provider, so its count must start over for the zero below
  // to mean anything.
  fake.reset();
  EXPECT_EQ(outcome(call_model(k_history, "", "general", "auto")), "error: No model endpoint configured.");
  EXPECT_EQ(fake.hits("/chat/completions"), 0);
  // The environment belongs to the whole process, so leftovers would reach later tests.
  for (const char* name : {"LLM_BASE_URL", "LLM_MODEL", "FALLBACK_BASE_URL", "FALLBACK_MODEL"}) unsetenv(name);
}

}  // namespace
