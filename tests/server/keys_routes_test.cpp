// The provider key routes and the usage report through the real binary: the
// list never carries a value, a save rewrites the keys file and ends the
// process through the shutdown path, a test asks the provider one line and is
// counted in the ledger.
#include <gtest/gtest.h>

#include <string>

#include "server/base/base.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

const Json* by_id(const Json& list, const std::string& id) {
  for (const Json& item : list.as_array())
    if (get_string(item, "id") == id) return &item;
  return nullptr;
}

std::string catalogue(const std::string& base_url) {
  return R"({"providers":[
      {"id":"fa","name":"Fake A","key":"FAKE_KEY","base_url":")" + base_url + R"(","models":["model-a","unauth-1","model-empty"],
       "signup":"https://signup.test","limits":"10 a day"},
      {"id":"fb","name":"Fake B","key":"FB_KEY","base_url":"http://127.0.0.1:9/v1","models":["m"],"requires":["FB_ACCOUNT"]},
      {"id":"fl","name":"Local","keyless":true,"base_url_key":"LOCAL_URL","base_url":"http://127.0.0.1:9/v1","models":["m"]}]})";
}

TEST(KeysRoutes, ListTellsWhereKeysComeFromWithoutValues) {
  zt::FakeProvider fp;
  zt::TempDir data;
  zt::write_file(data.file(".zolva_keys.env"), "FAKE_KEY=sk-app-secret\nTAVILY_API_KEY=tv-secret\n");
  zt::write_file(data.file("providers.json"), catalogue(fp.base_url()));
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  opt.env = {{"FB_KEY", "fb-env-secret"}, {"LOCAL_URL", "  http://127.0.0.1:11434/v1 "}};
  zt::Server srv(opt);
  zt::HttpResponse r = srv.get("/api/keys");
  ASSERT_EQ(r.status, 200) << r.body;
  for (const char* secret : {"sk-app-secret", "tv-secret", "fb-env-secret"})
    EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
  const Json list = parse_json(r.body);
  const Json& providers = *list.get("providers");
  ASSERT_EQ(providers.as_array().size(), 3u);
  const Json* fa = by_id(providers, "fa");
  ASSERT_TRUE(fa);
  EXPECT_EQ(get_string(*fa, "key_source"), "app");
  EXPECT_TRUE(fa->get("key_set")->as_bool());
  EXPECT_TRUE(fa->get("connected")->as_bool());
  EXPECT_EQ(fa->get("models")->as_number(), 3);
  EXPECT_EQ(get_string(*fa, "limits"), "10 a day");
  EXPECT_EQ(fa->get("base_url_key"), nullptr);
  const Json* fb = by_id(providers, "fb");
  ASSERT_TRUE(fb);
  EXPECT_EQ(get_string(*fb, "key_source"), "env");
  EXPECT_TRUE(fb->get("key_set")->as_bool());
  EXPECT_EQ(dump_json(*fb->get("requires")), R"([{"name":"FB_ACCOUNT","set":false}])");
  const Json* fl = by_id(providers, "fl");
  ASSERT_TRUE(fl);
  EXPECT_EQ(get_string(*fl, "key_source"), "");
  EXPECT_FALSE(fl->get("key_set")->as_bool());
  EXPECT_EQ(get_string(*fl, "base_url_key"), "LOCAL_URL");
  EXPECT_EQ(get_string(*fl, "base_url_default"), "http://127.0.0.1:9/v1");
  EXPECT_EQ(get_string(*fl, "base_url"), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(dump_json(*list.get("search")),
            R"([{"key":"TAVILY_API_KEY","key_set":true},{"key":"BRAVE_API_KEY","key_set":false}])");
  EXPECT_EQ(dump_json(*list.get("tools")), R"([{"key":"FAL_KEY","key_set":false}])");
}

TEST(KeysRoutes, RefusedSavesLeaveTheFileAlone) {
  zt::TempDir data;
  zt::write_file(data.file("providers.json"), catalogue("http://127.0.0.1:9/v1"));
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  zt::Server srv(opt);
  const struct {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"name":"NOT_A_KEY","value":"x"})", 400, "Unknown key name."},
      {R"({"value":"x"})", 400, "Unknown key name."},
      {R"([1])", 400, "Unknown key name."},
      {R"({"name":"FAKE_KEY","value":")" + std::string(601, 'a') + R"("})", 400, "That key looks invalid."},
      {R"({"name":"FAKE_KEY","value":"a\tb"})", 400, "That key looks invalid."},
      {R"({"name":"FAKE_KEY","value":"a\u007fb"})", 400, "That key looks invalid."},
  };
  for (const auto& c : cases) {
    zt::HttpResponse r = srv.post("/api/keys", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(get_string(parse_json(r.body), "error"), c.error) << c.body;
  }
  // A page of another local site cannot save a key.
  zt::HttpResponse forged = srv.request("POST", "/api/keys", R"({"name":"FAKE_KEY","value":"x"})", {}, false);
  EXPECT_EQ(forged.status, 403);
  EXPECT_FALSE(zt::file_exists(data.file(".zolva_keys.env")));
  EXPECT_EQ(srv.wait_exit(800), -1);  // nothing asked for a restart
}

TEST(KeysRoutes, SaveWritesTheFileAndStopsUnsupervised) {
  zt::TempDir data;
  zt::write_file(data.file("providers.json"), catalogue("http://127.0.0.1:9/v1"));
  zt::write_file(data.file(".zolva_keys.env"), "ZZ_OLD=1\n");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  zt::Server srv(opt);
  const std::string value(594, 'v');  // with "a=b #c": exactly 600 bytes
  zt::HttpResponse r = srv.post("/api/keys", R"({"name":" FB_ACCOUNT ","value":" a=b #c)" + value + R"( "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true,"restarting":true})");
  // A second save before the process ends keeps the first one's change.
  ASSERT_EQ(srv.post("/api/keys", R"({"name":"TAVILY_API_KEY","value":"tv"})").status, 200);
  EXPECT_EQ(srv.wait_exit(10000), 0);
  EXPECT_EQ(zt::read_file(data.file(".zolva_keys.env")),
            "# Z.O.L.V.A AI provider keys saved from Settings -> Providers (never sent to browsers)\n"
            "FB_ACCOUNT=a=b #c" + value + "\nTAVILY_API_KEY=tv\nZZ_OLD=1\n");
  EXPECT_NE(srv.log().find("Restarting Z.O.L.V.A AI to load the new provider keys...\n"), std::string::npos);
  EXPECT_NE(srv.log().find("Restart: please start Z.O.L.V.A AI again to load the new keys.\n"), std::string::npos);
}

TEST(KeysRoutes, EmptyValueRemovesTheKeyAndRestartsSupervised) {
  zt::TempDir data;
  zt::write_file(data.file("providers.json"), catalogue("http://127.0.0.1:9/v1"));
  zt::write_file(data.file(".zolva_keys.env"), "FAKE_KEY=old\nFAL_KEY=f\n");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  opt.env = {{"ZOLVA_SUPERVISED", "1"}};
  zt::Server srv(opt);
  ASSERT_EQ(srv.post("/api/keys", R"({"name":"FAKE_KEY","value":""})").status, 200);
  EXPECT_EQ(srv.wait_exit(10000), 75);
  EXPECT_EQ(zt::read_file(data.file(".zolva_keys.env")),
            "# Z.O.L.V.A AI provider keys saved from Settings -> Providers (never sent to browsers)\nFAL_KEY=f\n");
  EXPECT_EQ(srv.log().find("Restart: please start"), std::string::npos);
}

TEST(KeysRoutes, TestAsksTheProviderAndCountsInTheLedger) {
  zt::FakeProvider fp(R"({"behaviours":{"model-empty":{"text":""}}})");
  zt::TempDir data;
  zt::write_file(data.file("providers.json"), catalogue(fp.base_url()));
  zt::write_file(data.file(".zolva_keys.env"), "FAKE_KEY=sk-fake\n");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  zt::Server srv(opt);

  Json ok = parse_json(srv.post("/api/keys/test", R"({"provider":"fa"})").body);
  EXPECT_TRUE(ok.get("ok")->as_bool()) << dump_json(ok);
  EXPECT_EQ(get_string(ok, "reply"), "Hello from model-a.");
  Json sent = parse_json(fp.requests_json()).as_array().back();
  EXPECT_EQ(get_string(*sent.get("headers"), "authorization"), "Bearer sk-fake");
  EXPECT_EQ(dump_json(*sent.get("json")),
            R"({"max_tokens":1500,"messages":[{"content":"Reply with exactly: OK","role":"user"}],"model":"model-a","stream":false})");

  Json denied = parse_json(srv.post("/api/keys/test", R"({"provider":"fa","model":"fa:unauth-1"})").body);
  EXPECT_FALSE(denied.get("ok")->as_bool()) << dump_json(denied);
  EXPECT_EQ(get_string(denied, "error").rfind("HTTP 401: ", 0), 0u) << dump_json(denied);

  Json empty = parse_json(srv.post("/api/keys/test", R"({"provider":"fa","model":"fa:model-empty"})").body);
  EXPECT_TRUE(empty.get("ok")->as_bool()) << dump_json(empty);
  EXPECT_EQ(get_string(empty, "reply"), "(reachable: the model was still reasoning when the test budget ran out)");

  for (const char* body : {R"({"provider":"fa","model":"fa:none"})", R"({"provider":"nobody"})"}) {
    zt::HttpResponse r = srv.post("/api/keys/test", body);
    EXPECT_EQ(r.status, 404) << body;
    EXPECT_EQ(get_string(parse_json(r.body), "error"), "This provider has no connected model to test yet.");
  }

  Json usage = parse_json(srv.get("/api/usage").body);
  EXPECT_EQ(usage.get("day_utc")->as_number(), static_cast<double>(now_ms() / 86400000));
  const Json* fa = by_id(*usage.get("providers"), "fa");
  ASSERT_TRUE(fa) << dump_json(usage);
  EXPECT_EQ(fa->get("requests")->as_number(), 3);
  EXPECT_EQ(fa->get("ok")->as_number(), 2);
  EXPECT_EQ(fa->get("failed")->as_number(), 1);
  EXPECT_EQ(get_string(*fa, "last_error"), "HTTP 401");
  EXPECT_EQ(get_string(*fa, "limits"), "10 a day");
  const Json* fb = by_id(*usage.get("providers"), "fb");
  ASSERT_TRUE(fb);
  EXPECT_EQ(dump_json(*fb), R"({"avg_ms":0,"connected":false,"failed":0,"id":"fb","last_error":"","limited":0,"limits":"","name":"Fake B","ok":0,"requests":0})");
}

TEST(KeysRoutes, OtherMethodsAreNotServedHere) {
  zt::Server srv;
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/keys/test"}, {"PUT", "/api/keys"}, {"POST", "/api/usage"}}) {
    zt::HttpResponse r = srv.request(method, path, "{}");
    EXPECT_EQ(r.status, 404) << method << " " << path;
  }
  zt::HttpResponse bad = srv.post("/api/keys/test", "{nope");
  EXPECT_EQ(bad.status, 400);
}

}  // namespace
