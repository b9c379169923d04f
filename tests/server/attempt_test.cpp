// One streamed provider attempt against the stand-in provider, and the
// blocks that a failed attempt sets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/llm/llm.h"
#include "socket_pair.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

using test_sockets::Pair;

Route route_on(const std::string& base_url, const std::string& model, const std::string& key = "") {
  Route r;
  // The id doubles as the key of a block on this one model: model "m" gives "acme:m", while a
  // block on the whole provider is keyed "provider:acme".
  r.id = "acme:" + model;
  r.label = model + " (Acme)";
  r.name = model;
  r.kind = "openai";
  r.model = model;
  r.provider = "acme";
  r.provider_name = "Acme";
  r.base_url = base_url;
  r.api_key = key;
  // Ten seconds by default; the timeout tests shorten it, and their expected messages quote the
  // shortened number.
  r.wait_seconds = 10;
  return r;
}

const ChatMessages k_history{{"user", "Say hello."}};

TEST(ProviderAttempt, OutcomesOfAnswersAndFailures) {
  zt::FakeProvider fake;
  const std::string long_message(1000, 'm');
  fake.configure(R"({"behaviours": {
      "only-thinking": {"text": "", "reasoning": "hmm"},
      "nothing": {"text": ""},
      "pay": {"status": 402, "body": {"error": {"message": "pay up"}}},
      "detail": {"status": 400, "body": {"detail": "bad request"}},
      "not-json": {"status": 400, "body": "oops"},
      "wordy": {"status": 500, "body": {"error": {"message": ")" + long_message + R"("}}},
      "late-error": {"text": "Hi", "stream_error": "boom"}}})");
  // ok and started are separate results: "late-error" sends "Hi" and then fails, so it has started
  // without being ok. An attempt that fails before any answer text must leave started false and
  // the client with nothing.
  struct Case {
    std::string model;
    bool ok, started, truncated;
    long http;
    std::string error;
    std::string text;  // the answer text the client received
  };
  // A 200 status can still be a failure, as when only reasoning, no text or an error event
  // arrives. For "wordy" the provider's 1000-character message must come back cut to 400.
  const Case cases[] = {
      {"plain", true, true, false, 200, "", "Hello from plain."},
      {"think-1", true, true, false, 200, "", "Hello from think-1."},
      {"cut-1", true, true, true, 200, "", "This answer "},
      {"only-thinking", false, false, false, 200, "The model used its whole length limit while thinking.", ""},
      {"nothing", false, false, false, 200, "The model returned an empty answer.", ""},
      {"error-in-stream", false, false, false, 200, "quota exceeded", ""},
      {"late-error", false, true, false, 200, "boom", "Hi"},
      {"fail-500", false, false, false, 500, "internal error", ""},
      {"missing-1", false, false, false, 404, "model not found", ""},
      {"limit-429", false, false, false, 429, "The free model is rate-limited right now. Wait a moment and try again.", ""},
      {"pay", false, false, false, 402, "The free daily token allowance is used up (it resets daily).", ""},
      {"detail", false, false, false, 400, "bad request", ""},
      {"not-json", false, false, false, 400, "Model provider returned HTTP 400.", ""},
      {"wordy", false, false, false, 500, std::string(400, 'm'), ""},
  };
  for (const Case& c : cases) {
    // A fresh pair for each case, so that the drained bytes hold this case's events and nothing
    // from the one before.
    Pair p;
    AttemptResult r = provider_attempt(p.server, route_on(fake.base_url(), c.model), k_history, "", "general",
                                       "auto", "");
    EXPECT_EQ(r.ok, c.ok) << c.model;
    EXPECT_EQ(r.started, c.started) << c.model;
    EXPECT_EQ(r.truncated, c.truncated) << c.model;
    EXPECT_EQ(r.http, c.http) << c.model;
    EXPECT_EQ(r.error, c.error) << c.model;
    EXPECT_FALSE(r.gone) << c.model;
    EXPECT_FALSE(r.timed_out) << c.model;
    std::string text;
    for (const std::string& block : [&] {
           std::vector<std::string> out;
           std::string all = p.drain();
           // Events end with a blank line. With "ab\n\ncd\n\n" the ends are found at 2 and 6,
           // giving "ab" and "cd", and the search from 8 finds nothing. A tail without its blank
           // line is left out.
           for (size_t at = 0, end; (end = all.find("\n\n", at)) != std::string::npos; at = end + 2)
             out.push_back(all.substr(at, end - at));
           return out;
         }()) {
      // Skips the six characters of "data: " before the JSON; substr would throw on a block
      // shorter than that.
      Json ev = parse_json(block.substr(6));
      text += get_string(ev, "delta");
    }
    EXPECT_EQ(text, c.text) << c.model;
  }
}

TEST(ProviderAttempt, RequestHeadersAndBody) {
  zt::FakeProvider fake;
  Pair p;
  // Set for both attempts and put back to 0 below, so that later tests do not inherit the limit.
  t_max_tokens = 300;
  provider_attempt(p.server, route_on(fake.base_url(), "plain", "sk-test"), k_history, "", "coding", "auto", "");
  provider_attempt(p.server, route_on(fake.base_url(), "plain"), k_history, "", "general", "auto", "");
  t_max_tokens = 0;
  const Json requests = parse_json(fake.requests_json());
  // Fatal on a mismatch, because elements 0 and 1 are read below. They come in the order of the
  // two attempts: with a key first, then without.
  ASSERT_EQ(requests.as_array().size(), 2u);
  const Json& keyed = requests.as_array()[0];
  EXPECT_EQ(get_string(keyed, "path"), "/v1/chat/completions");
  EXPECT_EQ(get_string(keyed.get("headers"), "authorization"), "Bearer sk-test");
  EXPECT_EQ(get_string(keyed.get("headers"), "accept"), "text/event-stream");
  EXPECT_EQ(get_string(keyed.get("headers"), "content-type"), "application/json");
  EXPECT_EQ(get_string(keyed.get("headers"), "user-agent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 "
            "Safari/537.36 ZadavUV/1.0");
  const Json* body = keyed.get("json");
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->get("stream")->as_bool());
  EXPECT_EQ(body->get("max_tokens")->as_number(), 300);
  // This is the body of the attempt made with "coding"; the "general" one is checked for its
  // missing header only.
  EXPECT_DOUBLE_EQ(body->get("temperature")->as_number(), 0.15);
  EXPECT_EQ(get_string(*body, "model"), "plain");
  // No key, no authorization header at all.
  EXPECT_EQ(requests.as_array()[1].get("headers")->get("authorization"), nullptr);
}

TEST(ProviderAttempt, UnreachableEndpoint) {
  Pair p;
  // A port just found free has no listener, so the connection fails before any HTTP status exists
  // and http stays 0.
  const int port = zt::free_port();
  AttemptResult r = provider_attempt(p.server, route_on("http://127.0.0.1:" + std::to_string(port) + "/v1", "x"),
                                     k_history, "", "general", "auto", "");
  EXPECT_EQ(r.error, "Could not reach the model endpoint.");
  EXPECT_EQ(r.http, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(ProviderAttempt, SilentProviderTimesOutAfterItsWait) {
  zt::FakeProvider fake;
  fake.configure(R"({"behaviours": {"silent": {"stall_before_headers": 40}}})");
  Pair p;
  // A short wait: the provider stays silent far longer whatever it is.
  Route route = route_on(fake.base_url(), "silent");
  route.wait_seconds = 3;
  const auto start = std::chrono::steady_clock::now();
  AttemptResult r = provider_attempt(p.server, route, k_history, "", "general", "auto", "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.error, "The hosted model did not respond within 3 seconds (its free queue is busy).");
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST(ProviderAttempt, KeepAlivesWithoutAnswerEndAtTheStallLimit) {
  zt::FakeProvider fake;
  fake.configure(R"({"behaviours": {"busy": {"keepalive": 40}}})");
  Pair p;
  // The keep-alives come every half second, well inside the wait even on a
  // busy machine, and last far longer than the stall limit (the wait + 5 s).
  Route route = route_on(fake.base_url(), "busy");
  // The stall limit is therefore 5 + 5 = 10 seconds, yet the message names the 5 seconds of the
  // wait.
  route.wait_seconds = 5;
  AttemptResult r = provider_attempt(p.server, route, k_history, "", "general", "auto", "");
  EXPECT_EQ(r.error, "The model made no progress for 5 seconds (stuck in its free queue).");
  EXPECT_TRUE(r.timed_out);
  // The provider's keep-alives must not be passed on to the client as output.
  EXPECT_EQ(p.drain(), "");
}

TEST(ProviderAttempt, ClientThatLeavesStopsTheTransfer) {
  zt::FakeProvider fake;
  Pair p;
  close(p.client);
  // The number is dropped along with the socket, since the system may give it to the next
  // descriptor opened.
  p.client = -1;
  const auto start = std::chrono::steady_clock::now();
  AttemptResult r = provider_attempt(p.server, route_on(fake.base_url(), "stall-2"), k_history, "", "general",
                                     "auto", "");
  EXPECT_TRUE(r.gone);
  EXPECT_FALSE(r.started);
  // Below the route's wait of 10 seconds, so an attempt that merely ran into its timeout would not
  // pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// One failure to classify and what must follow from it. The status, the error, shared (set on the
// route) and strict (set through t_strict) go in; the remaining fields are expected.
struct BlockCase {
  const char* what;
  long http;
  std::string error;
  bool shared, strict;
  std::string key;       // the block set, "" for none
  std::string reason;    // its reason
  int64_t length_ms;     // its length
  bool dead;             // a dead-route entry was written
};

TEST(ClassifyFailure, BlocksByStatusAndText) {
  zt::TempDir dir;
  // Points the saved model_health.json into the temporary folder, where each case can delete and
  // read it.
  setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
  const std::string label = "m (Acme)";
  const std::string gone_note = label + ": the provider says this model is not available";
  const std::string long_error(300, 'e');
  // A rejected key blocks the whole provider even on a route that is not shared, and a missing
  // model blocks only itself even on a shared one. Quota failures depend on shared: the provider
  // for 10 minutes, or else the model, for 90 seconds when strict. In "long error" the label and
  // ": " take 10 characters, so 190 of the e's fit into the 200 of the reason.
  const BlockCase cases[] = {
      {"401", 401, "invalid api key", false, false, "provider:acme",
       "Acme: key rejected or not allowed (check the secret)", 3600000, false},
      {"403 on a shared route", 403, "no", true, false, "provider:acme",
       "Acme: key rejected or not allowed (check the secret)", 3600000, false},
      {"429 shared", 429, "slow down", true, false, "provider:acme", "Acme: free quota or rate limit reached",
       600000, false},
      {"quota text shared", 500, "insufficient quota", true, false, "provider:acme",
       "Acme: free quota or rate limit reached", 600000, false},
      {"429 not shared", 429, "slow down", false, false, "acme:m", label + ": slow down", 600000, false},
      {"429 not shared strict", 429, "slow down", false, true, "acme:m", label + ": slow down", 90000, false},
      {"404", 404, "model not found", false, false, "acme:m", gone_note + " (skipped for 24 h)", 86400000, true},
      {"410", 410, "gone", true, false, "acme:m", gone_note + " (skipped for 24 h)", 86400000, true},
      {"phrase in a 500", 500, "The model x Does Not Exist", false, false, "acme:m",
       gone_note + " (skipped for 24 h)", 86400000, true},
      {"length limit", 200, "The model used its whole length limit while thinking.", false, false, "", "", 0, false},
      {"length limit shared", 200, "The model used its whole length limit while thinking.", true, false,
       "provider:acme", "Acme: free quota or rate limit reached", 600000, false},
      {"other", 500, "internal error", false, false, "acme:m", label + ": internal error", 600000, false},
      {"long error", 500, long_error, false, false, "acme:m", (label + ": " + std::string(200, 'e')).substr(0, 200),
       600000, false},
  };
  for (const BlockCase& c : cases) {
    {
      // Both tables are emptied so that the single entry checked below comes from this case. The
      // inner scope releases the locks before classify_failure runs.
      std::lock_guard<std::mutex> a(g_dead_mu);
      g_dead.clear();
      std::lock_guard<std::mutex> b(g_block_mutex);
      g_blocked.clear();
    }
    // A file left by an earlier dead-route case would break the check that no file was written.
    // Failure is ignored, as there may be none yet.
    unlink(dir.file("model_health.json").c_str());
    t_strict = c.strict;
    Route route = route_on("http://127.0.0.1:9/v1", "m");
    route.shared = c.shared;
    AttemptResult r;
    r.http = c.http;
    r.error = c.error;
    // Taken before the call, so the measured length cannot come out below the real one; the 5000
    // ms allowed on top cover the time the call takes.
    const int64_t before = now_ms();
    classify_failure(route, r);
    t_strict = false;
    // The call also rewrites the error itself, cutting the text to 200 characters before the label
    // is added, whereas the block's reason is cut after.
    EXPECT_EQ(r.error, label + ": " + c.error.substr(0, 200)) << c.what;
    std::lock_guard<std::mutex> lock(g_block_mutex);
    if (c.key.empty()) {
      EXPECT_TRUE(g_blocked.empty()) << c.what;
    } else {
      // Fatal, because begin() of an empty table must not be dereferenced.
      ASSERT_EQ(g_blocked.size(), 1u) << c.what;
      ASSERT_EQ(g_blocked.begin()->first, c.key) << c.what;
      EXPECT_EQ(g_blocked.begin()->second.second, c.reason) << c.what;
      // The entry's first member is the time the block ends, in milliseconds, and its second the
      // reason. A 600000 ms block must measure from 600000 up to, but not including, 605000.
      const int64_t length = g_blocked.begin()->second.first - before;
      EXPECT_GE(length, c.length_ms) << c.what;
      EXPECT_LT(length, c.length_ms + 5000) << c.what;
    }
    const std::string file = zt::read_file(dir.file("model_health.json"));
    if (c.dead) {
      const Json saved = parse_json(file);
      // The saved reason lacks the "(skipped for 24 h)" that the block's own reason carries.
      EXPECT_EQ(get_string(saved.get("acme:m"), "reason"), gone_note) << c.what;
    } else {
      EXPECT_EQ(file, "") << c.what;
    }
  }
  unsetenv("ZOLVA_DATA_DIR");
}

}  // namespace
