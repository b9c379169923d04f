// The "/api/" router: its gates in order, the family entry checks, the status
// route and the glue of its own routes, over HTTP against the real binary.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/base/base.h"
#include "support/harness.h"

namespace {

TEST(ApiStatus, ReportsADemoServerWithoutModels) {
  zt::Server srv;
  auto r = srv.get("/api/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
  // The body is compared as text, so field order and spacing count too: a new field in the status
  // answer means changing this string.
  EXPECT_EQ(r.body,
            "{\"app\":\"Z.O.L.V.A AI\",\"auth\":false,\"configured\":false,\"mode\":\"demo\",\"model\":\"Demo "
            "responder\",\"models\":[],\"providers\":[],\"sync_mirror\":false,\"version\":\"2.0.0\"}");
}

// "auth" says whether anything guards the API: a password, or an app token,
// which holds also where ZOLVA_AUTH=off would have switched sign-in off.
TEST(ApiStatus, AuthSaysWhetherThePasswordOrTheAppTokenGuardsTheApi) {
  const std::string token(40, 't');
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool auth_off;
    bool password;  // sign in with ZOLVA_PASSWORD first
    // Serves twice below: whether a request without credentials gets 401, and the value "auth"
    // must have.
    bool guarded;
  } cases[] = {
      {"sign-in off", {}, true, false, false},
      {"app token, sign-in off", {{"ZOLVA_APP_TOKEN", token}}, true, false, true},
      {"app token", {{"ZOLVA_APP_TOKEN", token}}, false, false, true},
      {"password", {{"ZOLVA_PASSWORD", "a long passphrase"}}, false, true, true},
  };
  for (const auto& c : cases) {
    zt::ServerOptions o;
    o.env = c.env;
    o.auth_off = c.auth_off;
    zt::Server srv(o);
    // Stays empty for the unguarded row. Otherwise it holds one x-zolva-token header, whose value
    // is either the app token itself or the token that a login returns.
    std::vector<std::pair<std::string, std::string>> who;
    for (const auto& [k, v] : c.env)
      if (k == "ZOLVA_APP_TOKEN") who = {{"x-zolva-token", v}};
    if (c.password) {
      auto login = srv.post("/api/auth/login", "{\"password\":\"a long passphrase\"}");
      // Stops the test here if sign-in fails; otherwise a missing token would surface later as a
      // puzzling 401.
      ASSERT_EQ(login.status, 200) << c.name << login.body;
      who = {{"x-zolva-token", get_string(parse_json(login.body), "token")}};
    }
    // The unguarded row is left out because its status route answers 200 without any credentials.
    if (c.guarded) EXPECT_EQ(srv.get("/api/status").status, 401) << c.name;
    auto r = srv.get("/api/status", who);
    ASSERT_EQ(r.status, 200) << c.name << r.body;
    const Json status = parse_json(r.body);
    const Json* auth = status.get("auth");
    // Presence and type are checked before as_bool, so a missing or non-boolean field fails with
    // the row's name.
    ASSERT_TRUE(auth && auth->is_bool()) << c.name;
    EXPECT_EQ(auth->as_bool(), c.guarded) << c.name;
  }
}

TEST(ApiStatus, ReportsTheInstanceTheEndpointAndTheSyncStore) {
  zt::ServerOptions o;
  // The base URL carries blanks around it and surplus slashes at its end, and must still count as
  // configured and switch the mode to "live". The credentials URL alone, with no ZOLVA_SYNC_MIRROR
  // given here, is expected to turn sync_mirror on.
  o.env = {{"ZOLVA_INSTANCE", "desk-7"},
           {"LLM_BASE_URL", " http://127.0.0.1:9/v1// "},
           {"LLM_MODEL", "some-model"},
           {"LLM_CREDENTIALS_URL", "http://127.0.0.1:9/api/credentials"}};
  zt::Server srv(o);
  auto r = srv.get("/api/status");
  ASSERT_EQ(r.status, 200);
  Json s = parse_json(r.body);
  EXPECT_EQ(get_string(s, "instance"), "desk-7");
  EXPECT_TRUE(s.get("configured")->as_bool());
  EXPECT_EQ(get_string(s, "mode"), "live");
  EXPECT_TRUE(s.get("sync_mirror")->as_bool());

  zt::ServerOptions off;
  // The credentials URL is the same as above, so a false sync_mirror can be put down to the "off"
  // switch.
  off.env = {{"ZOLVA_INSTANCE", ""},
             {"LLM_CREDENTIALS_URL", "http://127.0.0.1:9/api/credentials"},
             {"ZOLVA_SYNC_MIRROR", "off"}};
  zt::Server srv2(off);
  Json s2 = parse_json(srv2.get("/api/status").body);
  // An empty ZOLVA_INSTANCE counts as unset: the field is absent, not an empty string.
  EXPECT_EQ(s2.get("instance"), nullptr);
  EXPECT_FALSE(s2.get("sync_mirror")->as_bool());
}

TEST(ApiGates, SignedOutRequestsGet401ButAuthRoutesPass) {
  zt::ServerOptions o;
  // Has to be set: with the harness's default options the status route answers without sign-in.
  o.auth_off = false;
  zt::Server srv(o);
  // An unknown path gets 401 rather than 404, so sign-in is checked before the route is looked up.
  // A bare "/api/auth" is held back too; the exemption is tested with a path below it.
  for (const char* path : {"/api/status", "/api/auth", "/api/ide/x", "/api/nope"}) {
    auto r = srv.get(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, "{\"auth\":true,\"error\":\"Sign in to Z.O.L.V.A AI first.\"}") << path;
  }
  // Checks only that the sign-in gate lets the request through, not what the route answers.
  EXPECT_NE(srv.get("/api/auth/state").status, 401);
}

TEST(ApiGates, FamiliesCheckTheClientHeaderThenPostThenTheBody) {
  zt::Server srv;
  for (const char* path : {"/api/ide/term/list", "/api/agent/sessions", "/api/dev/fs/browse"}) {
    // The final false leaves out the client header. Method and body are in order, so the 403 can
    // only come from the missing header.
    auto no_client = srv.request("POST", path, "{}", {}, false);
    EXPECT_EQ(no_client.status, 403) << path;
    EXPECT_EQ(no_client.body, "{\"error\":\"Missing client header.\"}") << path;
    auto get = srv.get(path);
    EXPECT_EQ(get.status, 405) << path;
    EXPECT_EQ(get.body, "{\"error\":\"Use POST.\"}") << path;
    // The text ends right after the colon, where a value is due, which gives the "end of input"
    // wording.
    auto bad = srv.post(path, "{\"a\":");
    EXPECT_EQ(bad.status, 400) << path;
    EXPECT_EQ(bad.body, "{\"error\":\"Invalid JSON: Unexpected end of input\"}") << path;
  }
  auto re = srv.get("/api/re/open");
  EXPECT_EQ(re.status, 405);
  EXPECT_EQ(re.body, "{\"error\":\"Use POST.\"}");
}

TEST(ApiGates, OwnRoutesReadTheBodyBeforeThePath) {
  zt::Server srv;
  // The two "/api/nope" rows show the order: with "{}" the path decides and gives 404, with "[1,]"
  // the parse error comes first and gives 400. A known path with the wrong method is 404 here, not
  // the 405 of the families.
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"DELETE", "/api/status", "", 404, "{\"error\":\"Not found.\"}"},
      {"POST", "/api/status", "{}", 404, "{\"error\":\"Not found.\"}"},
      {"GET", "/api/calc", "", 404, "{\"error\":\"Not found.\"}"},
      {"POST", "/api/nope", "{}", 404, "{\"error\":\"Not found.\"}"},
      {"POST", "/api/nope", "[1,]", 400, "{\"error\":\"Invalid JSON: Unexpected value\"}"},
      {"POST", "/api/chat", "{", 400, "{\"error\":\"Invalid JSON: Expected object key\"}"},
  };
  for (const auto& c : cases) {
    // The client header is sent by default. Without it the DELETE row would get 403 instead of
    // 404.
    auto r = srv.request(c.method, c.path, c.body, {});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
  }
}

TEST(ApiGates, OnlyStatelessRoutesAndReadsPassWithoutTheClientHeader) {
  zt::Server srv;
  // A null answer means that only the status is compared. In the extract rows "QUJD" is valid
  // base64 (it decodes to "ABC"), so the first two are refused for their names, which end in a
  // slash or a backslash and leave no file name; the third has no data. Their 400 shows that the
  // route itself answered, not the header gate.
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"GET", "/api/status", "", 200, nullptr},
      {"HEAD", "/api/nope", "", 404, nullptr},
      {"POST", "/api/extract", "{\"filename\":\"dir/\",\"data_base64\":\"QUJD\"}", 400,
       "{\"error\":\"Provide a filename and base64-encoded file data.\"}"},
      {"POST", "/api/extract", "{\"filename\":\"a\\\\\",\"data_base64\":\"QUJD\"}", 400,
       "{\"error\":\"Provide a filename and base64-encoded file data.\"}"},
      {"POST", "/api/extract", "{\"filename\":\"a.pdf\"}", 400,
       "{\"error\":\"Provide a filename and base64-encoded file data.\"}"},
      {"POST", "/api/calc", "{\"expression\":\"2*21\"}", 200, "{\"result\":\"42\"}"},
      // Everything else that is not a read needs the header, whatever the
      // method, also where nothing would be found.
      {"POST", "/api/nope", "{}", 403, "{\"error\":\"Missing client header.\"}"},
      {"DELETE", "/api/status", "", 403, "{\"error\":\"Missing client header.\"}"},
      {"PUT", "/api/phone/enable", "{}", 403, "{\"error\":\"Missing client header.\"}"},
      {"PATCH", "/api/auth/password", "{}", 403, "{\"error\":\"Missing client header.\"}"},
      {"OPTIONS", "/api/chat", "", 403, "{\"error\":\"Missing client header.\"}"},
  };
  for (const auto& c : cases) {
    auto r = srv.request(c.method, c.path, c.body, {}, false);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body;
    // Needed because a null pointer must not be compared with a std::string.
    if (c.answer) {
      EXPECT_EQ(r.body, c.answer) << c.method << " " << c.path << " " << c.body;
    }
  }
  // The calculator's refusals are 400 with its sentence as the error.
  auto calc = srv.request("POST", "/api/calc", "{\"expression\":\"\"}", {}, false);
  EXPECT_EQ(calc.status, 400);
  // Only the presence of an error is required, so the calculator's wording may change freely.
  EXPECT_NE(parse_json(calc.body).get("error"), nullptr);
}

TEST(ApiGates, StaticPathsAreNotApiPaths) {
  zt::Server srv;
  // Shares the letters "/api" but not the closing slash of the prefix. The plain text body,
  // instead of the router's JSON error, tells that the request never reached the API routes.
  auto r = srv.get("/apix/status");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not found.");
}

}  // namespace
