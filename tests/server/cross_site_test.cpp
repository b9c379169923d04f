// Forged requests from a page on another local port: such a page is the same
// site for cookies, so the browser sends the session cookie along, but it can
// send only what a form may (a POST of text/plain, no header of its own)
// without a preflight this server never grants. Every route that changes
// something refuses that request and changes nothing; the same request with
// the client header works.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json_calls.h"
#include "server/base/base.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const char kPassword[] = "correct horse";
const char kModel[] = "tiny-chat";

using json_calls::pw_body;

Json body_of(const zt::HttpResponse& r) { return try_parse_json(r.body).value_or(Json()); }

bool accepts(int port) {
  int fd = zt::connect_loopback(port, 2000);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool wait_for(const std::function<bool()>& ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

// The server of the whole story: a password, a model behind the fake
// provider, and the phone listener on a port of the test's choosing.
struct Rig {
  zt::FakeProvider provider;
  int phone_port = zt::free_port();
  zt::Server srv{options()};
  std::string token;  // a signed-in session of this browser

  zt::ServerOptions options() {
    zt::ServerOptions o;
    o.auth_off = false;
    o.env = {{"ZOLVA_PASSWORD", kPassword},
             {"LLM_BASE_URL", provider.base_url()},
             {"LLM_MODEL", kModel},
             {"ZOLVA_PHONE_PORT", std::to_string(phone_port)}};
    return o;
  }

  Rig() {
    auto r = srv.post("/api/auth/login", pw_body(kPassword));
    EXPECT_EQ(r.status, 200) << r.body;
    token = get_string(body_of(r), "token");
  }

  Headers cookie() const { return {{"cookie", "zolva_session=" + token}}; }

  // What a page on another port can send: the cookie rides along, the body
  // is text/plain, and there is no client header.
  zt::HttpResponse forged(const std::string& path, const std::string& body) {
    return srv.request("POST", path, body,
                       {{"cookie", "zolva_session=" + token},
                        {"content-type", "text/plain;charset=UTF-8"},
                        {"origin", "http://127.0.0.1:" + std::to_string(zt::free_port())}},
                       false);
  }

  // The application's own request: the same, with the client header.
  zt::HttpResponse real(const std::string& path, const std::string& body) {
    return srv.request("POST", path, body, {{"cookie", "zolva_session=" + token}}, true);
  }

  Json phone_state() { return body_of(srv.get("/api/phone", cookie())); }
  bool signed_in(const std::string& t) {
    return srv.get("/api/status", {{"cookie", "zolva_session=" + t}}).status == 200;
  }
  int model_calls() { return provider.hits("/chat/completions"); }
};

struct Case {
  const char* path;
  std::function<std::string(Rig&)> body;    // the request body
  std::function<void(Rig&)> before;         // brings the state the route acts on
  std::function<std::string(Rig&)> state;   // what the route would change
  std::function<void(Rig&, const zt::HttpResponse&)> worked;  // after the real request
};

const char kChat[] = R"({"messages":[{"role":"user","content":"Hi"}]})";

}  // namespace

TEST(CrossSite, EveryChangingRouteRefusesAForgedPostAndTakesTheRealOne) {
  Rig rig;
  ASSERT_FALSE(rig.token.empty());
  auto same = [](const char* s) { return [s](Rig&) { return std::string(s); }; };
  auto none = [](Rig&) {};
  auto phone_file = [](Rig& r) { return zt::read_file(r.srv.data_dir + "/.zolva_phone.json"); };
  auto sessions = [](Rig& r) { return zt::read_file(r.srv.data_dir + "/.zolva_sessions"); };
  auto calls = [](Rig& r) { return std::to_string(r.model_calls()); };
  auto ok200 = [](Rig&, const zt::HttpResponse& res) { EXPECT_EQ(res.status, 200) << res.body; };

  const std::vector<Case> cases = {
      {"/api/auth/login", same(R"({"password":"correct horse"})"), none, sessions,
       [](Rig&, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_NE(res.headers.count("set-cookie"), 0u);
       }},
      {"/api/phone/enable", same(R"({"enabled":true})"), none,
       [](Rig& r) { return dump_json(*r.phone_state().get("enabled")) + (accepts(r.phone_port) ? " open" : ""); },
       [](Rig& r, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_TRUE(body_of(res).get("enabled")->as_bool());
         EXPECT_TRUE(wait_for([&] { return accepts(r.phone_port); }));
       }},
      {"/api/phone/pairing", same("{}"), none, [](Rig& r) { return dump_json(r.phone_state()); },
       [](Rig&, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_NE(body_of(res).get("pairing"), nullptr);
       }},
      {"/api/phone/pairing/cancel", same("{}"), none,
       [](Rig& r) { return std::to_string(r.phone_state().get("pairing") != nullptr); },
       [](Rig&, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_EQ(body_of(res).get("pairing"), nullptr);
       }},
      {"/api/phone/devices/remove",
       [](Rig& r) { return R"({"id":")" + get_string(r.phone_state().get("devices")->as_array()[0], "id") + "\"}"; },
       [](Rig& r) {
         // A phone pairs through its own listener with a fresh code.
         auto code = r.real("/api/phone/pairing", "{}");
         Json pair{JsonObject{}};
         pair["code"] = get_string(body_of(code).get("pairing"), "code");
         pair["name"] = "Pixel";
         auto paired = zt::http(r.phone_port, "POST", "/api/phone/pair", dump_json(pair), {{"Content-Type", "application/json"}});
         ASSERT_EQ(paired.status, 200) << paired.body;
       },
       phone_file,
       [](Rig& r, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_TRUE(r.phone_state().get("devices")->as_array().empty());
       }},
      {"/api/chat", same(kChat), none, calls,
       [](Rig&, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_EQ(get_string(body_of(res), "reply"), "Hello from tiny-chat.");
       }},
      {"/api/chat/stream", same(kChat), none, calls,
       [](Rig&, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200);
         EXPECT_NE(res.body.find("\"done\":true"), std::string::npos) << res.body;
       }},
      {"/api/brain/stream", same(R"({"messages":[{"role":"user","content":"Hi"}],"models":["custom:tiny-chat"]})"),
       none, calls,
       [](Rig&, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200);
         EXPECT_NE(res.body.find("\"done\":true"), std::string::npos) << res.body;
       }},
      {"/api/test-model", same("{}"), none, calls, ok200},
      {"/api/auth/password", same(R"({"password":"correct horse","new_password":"battery staple"})"), none,
       [](Rig& r) { return zt::read_file(r.srv.data_dir + "/.zolva_auth.json"); },
       [](Rig& r, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         // The new password ends other sessions; this browser keeps one.
         r.token = get_string(body_of(res), "token");
       }},
      {"/api/auth/logout", same("{}"), none,
       [sessions](Rig& r) { return std::to_string(r.signed_in(r.token)) + sessions(r); },
       [](Rig& r, const zt::HttpResponse& res) {
         EXPECT_EQ(res.status, 200) << res.body;
         EXPECT_FALSE(r.signed_in(r.token));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    c.before(rig);
    const std::string body = c.body(rig);
    const std::string was = c.state(rig);
    auto refused = rig.forged(c.path, body);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(get_string(body_of(refused), "error"), "Missing client header.");
    EXPECT_EQ(refused.headers.count("set-cookie"), 0u);
    EXPECT_EQ(c.state(rig), was);
    c.worked(rig, rig.real(c.path, body));
    EXPECT_NE(c.state(rig), was) << "the real request changed nothing";
  }
}

TEST(CrossSite, TheFirstPasswordCannotBeSetByAnotherLocalPage) {
  zt::ServerOptions o;
  o.auth_off = false;
  zt::Server srv(o);
  const std::string body = pw_body(kPassword);
  auto refused = srv.request("POST", "/api/auth/setup", body, {{"content-type", "text/plain"}}, false);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(get_string(body_of(refused), "error"), "Missing client header.");
  EXPECT_EQ(srv.get("/api/auth/state").body, R"({"enabled":true,"ok":false,"setup":true})");
  EXPECT_FALSE(zt::file_exists(srv.data_dir + "/.zolva_auth.json"));

  auto made = srv.post("/api/auth/setup", body);
  EXPECT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(srv.get("/api/auth/state").body, R"({"enabled":true,"ok":false,"setup":false})");
}
