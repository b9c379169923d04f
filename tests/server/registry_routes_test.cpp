// The registry through the real binary: the start-up summary, the providers
// and routes of "/api/status", and dead-route blocks across restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/base/base.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// Looks for the text every 50 ms until the time is up and returns false then, so callers print the
// log themselves. The steady clock keeps a change of the system time from shortening or stretching
// the wait.
bool wait_for_log(const zt::Server& srv, const std::string& text, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (srv.log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The result points into the given status and is lost when that object is replaced, so it has to
// be looked up again after each new request. The list itself must be present, as it is used
// without a check.
const Json* find_by_id(const Json& status, const char* list, const std::string& id) {
  for (const Json& item : status.get(list)->as_array())
    if (get_string(item, "id") == id) return &item;
  return nullptr;
}

TEST(RegistryRoutes, StatusListsProvidersAndRoutes) {
  // The model list mixes plain names with an object that has an id, and both forms must be
  // understood. The key required here is the one written to the key file below.
  zt::FakeProvider fp(R"({"require_key":"sk-fake","models":["model-a",{"id":"model-b","owned_by":"x"},"embed-1"]})");
  zt::TempDir data;
  zt::write_file(data.file(".zolva_keys.env"), "FAKE_KEY=sk-fake\n");
  // Each entry stands for one outcome: "fa" has its key and asks the fake server, "fb" lacks its
  // key, "fc" is disabled through the environment, and the last has no id and must not be listed.
  zt::write_file(data.file("providers.json"), R"({"providers":[
      {"id":"fa","name":"Fake A","key":"FAKE_KEY","base_url":")" + fp.base_url() + R"(","discover":true,
       "vision_models":["model-b"],"parallel":2,"trains":true,"signup":"https://signup.test"},
      {"id":"fb","name":"Fake B","key":"FAKE_B_KEY","base_url":"http://127.0.0.1:9/v1","models":["m"]},
      {"id":"fc","keyless":true,"base_url":"http://127.0.0.1:9/v1","models":["m"]},
      {"name":"no id"}]})");
  // A dead route recorded by an earlier run stays blocked.
  zt::write_file(data.file("model_health.json"),
                 R"({"fa:model-b":{"reason":"model-b (Fake A): the provider says this model is not available","until":)" +
                     std::to_string(now_ms() + 3'600'000) + "}}");
  // The files are written before the server starts, because it reads them while starting.
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  // The variable only has to exist: an empty value disables the provider too.
  opt.env = {{"DISABLE_PROVIDER_fc", ""}};
  zt::Server srv(opt);

  // Two models are counted out of the three offered, because embed-1 is not taken as a chat model.
  EXPECT_TRUE(wait_for_log(srv, "Z.O.L.V.A AI brain: 2 models from 1 connected provider(s) [Fake A: 2]\n", 5000))
      << srv.log();
  zt::HttpResponse r = srv.get("/api/status");
  ASSERT_EQ(r.status, 200);
  Json status = parse_json(r.body);
  EXPECT_EQ(status.get("configured")->as_bool(), true);
  EXPECT_EQ(get_string(status, "mode"), "live");
  EXPECT_EQ(get_string(status, "model"), "Auto");
  ASSERT_EQ(status.get("providers")->as_array().size(), 3u);

  // "fb" and "fc" list a model in the catalogue but are expected to report 0, as only models of
  // connected providers count.
  const struct {
    std::string id, status, secret;
    bool connected, key_set;
    int models;
  } providers[] = {
      {"fa", "Connected: 2 models", "FAKE_KEY", true, true, 2},
      {"fb", "Add secret FAKE_B_KEY", "FAKE_B_KEY", false, false, 0},
      {"fc", "Disabled by environment", "", false, false, 0},
  };
  for (const auto& p : providers) {
    const Json* o = find_by_id(status, "providers", p.id);
    ASSERT_NE(o, nullptr) << p.id;
    EXPECT_EQ(get_string(o, "status"), p.status);
    EXPECT_EQ(get_string(o, "secret"), p.secret);
    EXPECT_EQ(o->get("connected")->as_bool(), p.connected) << p.id;
    EXPECT_EQ(o->get("key_set")->as_bool(), p.key_set) << p.id;
    EXPECT_EQ(o->get("models")->as_number(), p.models) << p.id;
  }
  EXPECT_EQ(get_string(find_by_id(status, "providers", "fa"), "signup"), "https://signup.test");
  EXPECT_EQ(r.body.find("sk-fake"), std::string::npos);  // key values are never shown

  const Json* a = find_by_id(status, "models", "fa:model-a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get_string(a, "label"), "model-a (Fake A)");
  EXPECT_EQ(get_string(a, "provider_name"), "Fake A");
  EXPECT_EQ(get_string(a, "kind"), "openai");
  EXPECT_TRUE(a->get("auto")->as_bool());
  EXPECT_FALSE(a->get("local")->as_bool());
  // Vision and blocked are left out when they do not apply, while local is sent as false, so the
  // checks differ.
  EXPECT_EQ(a->get("vision"), nullptr);
  EXPECT_EQ(a->get("blocked"), nullptr);
  EXPECT_TRUE(a->get("trains")->as_bool());
  EXPECT_EQ(a->get("parallel")->as_number(), 2);
  const Json* b = find_by_id(status, "models", "fa:model-b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->get("vision")->as_bool());
  EXPECT_EQ(get_string(b, "blocked"), "model-b (Fake A): the provider says this model is not available (skipped for 24 h)");
  EXPECT_EQ(find_by_id(status, "models", "fa:embed-1"), nullptr);
  // Starting up and answering the status request together ask the provider for its models once.
  EXPECT_EQ(fp.hits("/v1/models"), 1);
}

TEST(RegistryRoutes, DeadRoutesSurviveRestartsUntilListedAgain) {
  // The fake server lists model-a but not gone-model, which decides below which of the two blocks
  // is lifted.
  zt::FakeProvider fp(R"({"models":["model-a","model-b"]})");
  zt::TempDir data;
  zt::write_file(data.file("providers.json"), R"({"providers":[{"id":"fa","name":"Fake A","keyless":true,
      "base_url":")" + fp.base_url() + R"(","models":["model-a","gone-model"]}]})");
  const std::string until = std::to_string(now_ms() + 3'600'000);
  // Two blocks end an hour from now and the third ended long ago, as times are in milliseconds
  // since 1970.
  zt::write_file(data.file("model_health.json"),
                 R"({"fa:gone-model":{"reason":"G","until":)" + until + R"(},"fa:model-a":{"reason":"A","until":)" +
                     until + R"(},"fa:ended":{"reason":"E","until":1000}})");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  // The presence of this variable turns on the test mode, whose early health pass the test waits
  // for.
  opt.env = {{"ZOLVA_HEALTH_TEST", ""}};
  {
    zt::Server srv(opt);
    Json status = parse_json(srv.get("/api/status").body);
    // Right after the start both blocks come from the file, before any health pass has run.
    EXPECT_EQ(get_string(find_by_id(status, "models", "fa:model-a"), "blocked"), "A (skipped for 24 h)");
    EXPECT_EQ(get_string(find_by_id(status, "models", "fa:gone-model"), "blocked"), "G (skipped for 24 h)");
    // In test mode the first health pass runs 20 seconds after the start.
    ASSERT_TRUE(wait_for_log(srv, "Model health: model-a (Fake A) is listed again; trying it again.\n", 60000))
        << srv.log();
    // The status is a snapshot, so it is requested again to see what the health pass changed.
    status = parse_json(srv.get("/api/status").body);
    EXPECT_EQ(find_by_id(status, "models", "fa:model-a")->get("blocked"), nullptr);
    EXPECT_NE(find_by_id(status, "models", "fa:gone-model")->get("blocked"), nullptr);
    // The server is stopped before its file is read, and the end of the block keeps it from
    // running beside the second one on the same data directory.
    srv.stop();
  }
  // The exact text shows three things: the block of model-a is gone, the expired record is
  // dropped, and gone-model keeps its original end time and is not extended.
  EXPECT_EQ(zt::read_file(data.file("model_health.json")),
            R"({"fa:gone-model":{"reason":"G","until":)" + until + "}}");
  // Without the test variable there is no early health pass, so what the second server shows comes
  // from the saved file.
  opt.env.clear();
  zt::Server again(opt);
  Json status = parse_json(again.get("/api/status").body);
  EXPECT_EQ(find_by_id(status, "models", "fa:model-a")->get("blocked"), nullptr);
  EXPECT_EQ(get_string(find_by_id(status, "models", "fa:gone-model"), "blocked"), "G (skipped for 24 h)");
}

TEST(RegistryRoutes, WithoutCatalogueTheConfiguredModelIsTheOnlyRoute) {
  zt::ServerOptions opt;
  // No key is given here, which is why the provider is expected below to be keyless and without a
  // key set.
  opt.env = {{"LLM_BASE_URL", "http://127.0.0.1:9/v1/"}, {"LLM_MODEL", "vendor/some-model:free"}};
  zt::Server srv(opt);
  EXPECT_TRUE(wait_for_log(srv, "providers.json not found or invalid; using only LLM_* / FALLBACK_* settings.\n", 5000));
  EXPECT_TRUE(wait_for_log(srv, "Z.O.L.V.A AI brain: 1 models from 1 connected provider(s) [Configured model: 1]\n",
                           5000))
      << srv.log();
  Json status = parse_json(srv.get("/api/status").body);
  ASSERT_EQ(status.get("models")->as_array().size(), 1u);
  const Json& r = status.get("models")->as_array()[0];
  // The id keeps the full model name after "custom:", while the label drops the vendor and the
  // ":free" ending.
  EXPECT_EQ(get_string(r, "id"), "custom:vendor/some-model:free");
  EXPECT_EQ(get_string(r, "label"), "some-model (configured)");
  EXPECT_EQ(get_string(r, "provider_name"), "Configured model");
  // Its provider is listed, and the list counts the model shown.
  ASSERT_EQ(status.get("providers")->as_array().size(), 1u);
  const Json& p = status.get("providers")->as_array()[0];
  EXPECT_EQ(get_string(p, "id"), "custom");
  EXPECT_EQ(get_string(p, "name"), "Configured model");
  EXPECT_TRUE(p.get("connected")->as_bool());
  EXPECT_EQ(p.get("models")->as_number(), 1);
  EXPECT_EQ(get_string(p, "status"), "Connected: 1 model");
  EXPECT_TRUE(p.get("keyless")->as_bool());
  EXPECT_FALSE(p.get("key_set")->as_bool());
}

}  // namespace
