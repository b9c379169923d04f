// The registry build: catalogue members, keys and environment turned into
// providers with status texts and routes in their order.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/llm/llm.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Environment changes undone at the end of a test, so cases do not leak.
struct ScopedEnv {
  // Holds the value each variable had before its first change. An empty optional means it did not
  // exist, which must be kept apart from an empty value, since for some settings mere existence
  // counts.
  std::map<std::string, std::optional<std::string>> saved;
  void set(const std::string& name, const std::string& value) {
    // The old value has to be saved before setenv overwrites it.
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }
  void remember(const std::string& name) {
    // Only the first change of a name is recorded. Without this check a second call would save the
    // test's own value and restore that at the end.
    if (saved.count(name)) return;
    const char* v = getenv(name.c_str());
    // The text is copied, because the pointer from getenv may no longer be valid once the variable
    // is changed.
    saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  ~ScopedEnv() {
    for (const auto& [name, v] : saved) {
      // A variable that did not exist before is removed again and not left behind empty.
      if (v) setenv(name.c_str(), v->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
};

// Builds the registry from a catalogue text with the given keys and settings.
struct Build {
  // Members are destroyed in reverse order, so the environment is restored before the directory it
  // points to is deleted.
  zt::TempDir dir;
  ScopedEnv env;
  std::string out;
  std::string err;

  // Everything happens in the constructor: the catalogue is written, the environment and the keys
  // are set, and the registry is built. A test then reads the global lists and the captured output
  // while the object is alive.
  Build(const std::string& catalogue, const Env& keys = {}, const Env& settings = {}) {
    zt::write_file(dir.file("providers.json"), catalogue);
    env.set("PROVIDERS_FILE", dir.file("providers.json"));
    // Settings from the shell that runs the tests would change the results, so they are removed
    // first; the case's own settings follow and may set the same names again.
    for (const char* name : {"LLM_BASE_URL", "LLM_MODEL", "LLM_API_KEY", "FALLBACK_BASE_URL", "FALLBACK_MODEL",
                             "FALLBACK_API_KEY", "OPENCODE_URL", "LLM_WAIT_SECONDS", "MAX_MODELS_PER_PROVIDER",
                             "ZOLVA_PAID_PROVIDERS"})
      env.unset(name);
    for (const auto& [k, v] : settings) env.set(k, v);
    g_keys.clear();
    // Keys go into the global table and not into the environment, so cases can tell the two
    // sources apart.
    for (const auto& [k, v] : keys) g_keys[k] = v;
    g_runtime_config.reset();
    // GoogleTest allows one capture per stream at a time, so both are ended within the
    // constructor, and a test can start its own afterwards.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    build_registry();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  ~Build() {
    // The keys and the runtime configuration are global and would otherwise reach the next test.
    // The provider and route lists are left as they are until the next build.
    g_keys.clear();
    g_runtime_config.reset();
  }
};

std::string one(const std::string& provider) { return "{\"providers\":[" + provider + "]}"; }

// The pointer leads into the global list and must not be kept across another build. An unknown id
// gives null.
const ProviderInfo* provider(const std::string& id) {
  for (const ProviderInfo& p : g_providers)
    if (p.id == id) return &p;
  return nullptr;
}

std::vector<std::string> route_ids() {
  std::vector<std::string> ids;
  for (const Route& r : g_routes) ids.push_back(r.id);
  return ids;
}

TEST(Registry, ProviderStatusTexts) {
  const struct {
    // Printed with failures; it also selects the one case that expects no provider at all.
    std::string what;
    // Entries of the wrong type are passed over: the number 7 among "a", "b" and "c" leaves three
    // models, and the 5 in "requires" does not appear in the status.
    std::string catalogue;
    // Keys are placed in the global table, settings in the environment. The same kind of base URL
    // can therefore be tried with its reference filled, empty or unclosed.
    Env keys;
    Env settings;
    // The text is compared whole. Missing secrets are joined with a plus sign, with the provider's
    // own key first, and one model is written in the singular.
    std::string status;
    // The route ids in order. For the local kind the catalogue's "a" and "b" are ignored and the
    // model from FALLBACK_MODEL is the only route, so the id is loc:llama3.2.
    std::vector<std::string> routes;
  } cases[] = {
      {"disabled even by an empty value",
       one(R"({"id":"acme","keyless":true,"base_url":"http://x/v1","models":["m"]})"), {},
       {{"DISABLE_PROVIDER_acme", ""}}, "Disabled by environment", {}},
      {"disabling is case-sensitive",
       one(R"({"id":"acme","keyless":true,"base_url":"http://x/v1","models":["m"]})"), {},
       {{"DISABLE_PROVIDER_ACME", "1"}}, "Connected: 1 model", {"acme:m"}},
      {"key and a required key missing",
       one(R"({"id":"acme","key":"ACME_KEY","requires":["ACME_ORG",5],"base_url":"http://x","models":["m"]})"),
       {}, {}, "Add secret ACME_KEY + ACME_ORG", {}},
      {"only a required key missing",
       one(R"({"id":"acme","key":"ACME_KEY","requires":["ACME_ORG"],"base_url":"http://x","models":["m"]})"),
       {{"ACME_KEY", "k"}}, {}, "Add secret ACME_ORG", {}},
      {"a base URL naming an empty key",
       one(R"({"id":"acme","keyless":true,"base_url":"https://${ACME_HOST}/v1","models":["m"]})"), {}, {},
       "Base URL is not configured", {}},
      {"an unclosed reference",
       one(R"({"id":"acme","keyless":true,"base_url":"https://${ACME_HOST/v1","models":["m"]})"),
       {{"ACME_HOST", "h"}}, {}, "Base URL is not configured", {}},
      {"base_url_key rescues an empty base URL",
       one(R"({"id":"acme","keyless":true,"base_url":"https://${NOPE}","base_url_key":"ACME_URL","models":["m"]})"),
       {{"ACME_URL", " http://h/v1// "}}, {}, "Connected: 1 model", {"acme:m"}},
      {"three models",
       one(R"({"id":"acme","keyless":true,"base_url":"http://x","models":["a","b",7,"c"]})"), {}, {},
       "Connected: 3 models", {"acme:a", "acme:b", "acme:c"}},
      {"no models listed", one(R"({"id":"acme","keyless":true,"base_url":"http://x","models":[]})"), {}, {},
       "Key found, but no chat models were listed", {}},
      {"opencode without its layer", one(R"({"id":"oc","kind":"opencode","models":["x/y"]})"), {}, {},
       "OpenCode layer not running (./start_opencode.sh)", {}},
      {"opencode with its layer", one(R"({"id":"oc","kind":"opencode","models":["x/y"]})"), {},
       {{"OPENCODE_URL", "http://127.0.0.1:9/"}}, "Connected: 1 model", {"oc:x/y"}},
      {"opencode with no models", one(R"({"id":"oc","kind":"opencode"})"), {},
       {{"OPENCODE_URL", "http://127.0.0.1:9"}}, "", {}},
      {"local kind without the fallback model", one(R"({"id":"loc","kind":"local","models":["a"]})"), {},
       {{"FALLBACK_BASE_URL", "http://127.0.0.1:9/v1"}}, "Local model not running (./start_local_ai.sh)", {}},
      {"local kind with the fallback model", one(R"({"id":"loc","kind":"local","models":["a","b"]})"), {},
       {{"FALLBACK_BASE_URL", "http://127.0.0.1:9/v1/"}, {"FALLBACK_MODEL", "llama3.2"}}, "Connected: 1 model",
       {"loc:llama3.2"}},
      {"an entry without an id is not listed",
       R"({"providers":[{"name":"No id","keyless":true,"base_url":"http://x","models":["m"]},"text"]})", {}, {}, "",
       {}},
  };
  for (const auto& c : cases) {
    Build b(c.catalogue, c.keys, c.settings);
    if (c.what == "an entry without an id is not listed") {
      EXPECT_TRUE(g_providers.empty()) << c.what;
    } else {
      // This stops the test before element 0 is read from an empty list.
      ASSERT_EQ(g_providers.size(), 1u) << c.what;
      EXPECT_EQ(g_providers[0].status, c.status) << c.what;
      // A provider counts as connected exactly when the case expects routes, so the flag and the
      // count need no columns of their own.
      EXPECT_EQ(g_providers[0].connected, !c.routes.empty()) << c.what;
      EXPECT_EQ(g_providers[0].models, static_cast<int>(c.routes.size())) << c.what;
    }
    EXPECT_EQ(route_ids(), c.routes) << c.what;
  }
}

TEST(Registry, RouteFieldsFromTheCatalogue) {
  // The entry sets nearly every member once, some with a wrong type, so that one build covers both
  // the values passed on and the ones ignored.
  Build b(R"({"providers":[{"id":"acme","name":"Acme","key":"ACME_KEY","base_url":"https://api.acme.test/v1/",
      "models":["org/m1:free","m2","m3",{"x":1}],"labels":{"m2":"Fast","m3":7},"vision_models":["m3"],
      "trains":true,"shared_quota":true,"parallel":2,"wait_seconds":5,"signup":"s","limits":"l","privacy":"p"}]})",
          {{"ACME_KEY", "sk-acme"}});
  // The fourth model is an object without an id and gives no route, although models_total below
  // still counts it and is 4.
  ASSERT_EQ(g_routes.size(), 3u);
  const Route& r1 = g_routes[0];
  EXPECT_EQ(r1.id, "acme:org/m1:free");
  // The short name is what follows the slash, without ":free"; the model sent to the provider
  // keeps both.
  EXPECT_EQ(r1.name, "m1");
  EXPECT_EQ(r1.label, "m1 (Acme)");
  EXPECT_EQ(r1.kind, "openai");
  EXPECT_EQ(r1.model, "org/m1:free");
  EXPECT_EQ(r1.provider_name, "Acme");
  // The route has the closing slash removed, while the provider entry below keeps the URL as it
  // was written.
  EXPECT_EQ(r1.base_url, "https://api.acme.test/v1");
  EXPECT_EQ(r1.api_key, "sk-acme");
  EXPECT_TRUE(r1.shared && r1.trains && r1.auto_);
  EXPECT_FALSE(r1.vision || r1.paid || r1.local);
  // The catalogue asks for 5 seconds, which is raised to the minimum of 10.
  EXPECT_EQ(r1.wait_seconds, 10);
  EXPECT_EQ(r1.parallel, 2);
  // A label from the catalogue replaces the short name, and the provider's name is still added in
  // brackets.
  EXPECT_EQ(g_routes[1].label, "Fast (Acme)");
  EXPECT_TRUE(g_routes[1].auto_);
  EXPECT_EQ(g_routes[2].name, "m3");  // a label that is not a string is ignored
  EXPECT_TRUE(g_routes[2].vision);
  EXPECT_FALSE(g_routes[2].auto_);  // only the first two are automatic by default
  const ProviderInfo& p = g_providers[0];
  EXPECT_EQ(p.models_total, 4);
  EXPECT_EQ(p.base_url, "https://api.acme.test/v1/");
  // Joining the three one-letter values checks all of them at once, and an exchanged pair would
  // show.
  EXPECT_EQ(p.signup + p.limits + p.privacy, "slp");
}

TEST(Registry, AutomaticRoutesAndPaidProviders) {
  // Providers "a" and "b" are paid, and "b" asks for three automatic models instead of the usual
  // two. "c" is free but asks for none, so it never appears among the automatic routes.
  const std::string catalogue = R"({"providers":[
      {"id":"a","paid":true,"keyless":true,"base_url":"http://x","models":["m1","m2"]},
      {"id":"b","paid":true,"keyless":true,"base_url":"http://x","models":["m1","m2","m3"],"auto_models":3},
      {"id":"c","keyless":true,"base_url":"http://x","models":["m1"],"auto_models":0}]})";
  // A paid provider gets automatic routes only when its id is in the list. The ids are compared
  // exactly, so "B" does not stand for "b".
  const struct {
    std::string paid;
    std::vector<std::string> automatic;
  } cases[] = {
      {"", {}},
      {"a,b", {"a:m1", "a:m2", "b:m1", "b:m2", "b:m3"}},
      {"a, b", {"a:m1", "a:m2"}},  // no blanks: " b" is not b
      {"B", {}},
  };
  for (const auto& c : cases) {
    // For the empty case the variable stays unset, as the constructor has removed it.
    Build b(catalogue, {}, c.paid.empty() ? Env{} : Env{{"ZOLVA_PAID_PROVIDERS", c.paid}});
    std::vector<std::string> automatic;
    for (const Route& r : g_routes)
      if (r.auto_) automatic.push_back(r.id);
    EXPECT_EQ(automatic, c.automatic) << c.paid;
    // The setting decides only what is automatic: all 2 + 3 + 1 = 6 routes exist in each case.
    EXPECT_EQ(g_routes.size(), 6u);
    EXPECT_TRUE(g_routes[0].paid);
  }
}

TEST(Registry, WaitAndModelCapSettings) {
  // The environment setting is held between 15 and 900 and the catalogue member between 10 and
  // 900, so 5 becomes 15 in one and 10 in the other. Text without a leading number and a member
  // that is a string both fall back to 60. " 200s" is read as 200, and 33.9 is cut to 33.
  const struct {
    Env settings;
    std::string member;
    int wait;
  } cases[] = {
      {{}, "", 60},
      {{{"LLM_WAIT_SECONDS", "abc"}}, "", 60},
      {{{"LLM_WAIT_SECONDS", "5"}}, "", 15},
      {{{"LLM_WAIT_SECONDS", "2000"}}, "", 900},
      {{{"LLM_WAIT_SECONDS", " 200s"}}, "", 200},
      {{}, R"(,"wait_seconds":5)", 10},
      {{}, R"(,"wait_seconds":5000)", 900},
      {{}, R"(,"wait_seconds":33.9)", 33},
      {{}, R"(,"wait_seconds":"40")", 60},
  };
  for (const auto& c : cases) {
    Build b(one(R"({"id":"a","keyless":true,"base_url":"http://x","models":["m"])" + c.member + "}"), {},
            c.settings);
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].wait_seconds, c.wait) << c.member;
  }
  Build local(one(R"({"id":"l","kind":"local"})"), {},
              {{"FALLBACK_BASE_URL", "http://127.0.0.1:9"}, {"FALLBACK_MODEL", "m"}, {"LLM_WAIT_SECONDS", "30"}});
  // A route of kind local waits 120 seconds here although the setting says 30. at() turns a
  // missing route into an exception instead of undefined behaviour.
  EXPECT_EQ(g_routes.at(0).wait_seconds, 120);
}

TEST(Registry, ConfiguredRouteComesFirst) {
  // The URL has blanks around it and two closing slashes, all of which must be gone in the route.
  Build b(one(R"({"id":"a","keyless":true,"base_url":"http://x","models":["m"]})"), {},
          {{"LLM_BASE_URL", " http://127.0.0.1:9/v1// "}, {"LLM_MODEL", "vendor/some-model:free"},
           {"LLM_API_KEY", "k"}, {"LLM_WAIT_SECONDS", "99"}});
  ASSERT_EQ(g_routes.size(), 2u);
  const Route& r = g_routes[0];
  // The route ids of this source start with "custom", and the full model name follows, including
  // its own slash and colon.
  EXPECT_EQ(r.id, "custom:vendor/some-model:free");
  EXPECT_EQ(r.name, "some-model");
  EXPECT_EQ(r.label, "some-model (configured)");
  EXPECT_EQ(r.provider, "custom");
  EXPECT_EQ(r.provider_name, "Configured model");
  EXPECT_EQ(r.base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(r.api_key, "k");
  EXPECT_TRUE(r.auto_);
  EXPECT_EQ(r.wait_seconds, 99);
  // The configured route is counted as a provider of its own, first as its
  // route is, so that the summary's count agrees with the models listed.
  ASSERT_EQ(g_providers.size(), 2u);
  const ProviderInfo& p = g_providers[0];
  EXPECT_EQ(p.id, "custom");
  EXPECT_EQ(p.name, "Configured model");
  EXPECT_EQ(p.key, "");
  // A key was given for the configured model, so it is not keyless.
  EXPECT_FALSE(p.keyless);
  EXPECT_TRUE(p.connected);
  EXPECT_EQ(p.models, 1);
  EXPECT_EQ(p.status, "Connected: 1 model");
  EXPECT_EQ(g_providers[1].id, "a");
  // Provider "a" has no name, so its id stands in the summary.
  EXPECT_EQ(b.out, "Z.O.L.V.A AI brain: 2 models from 2 connected provider(s) [Configured model: 1] [a: 1]\n");
}

TEST(Registry, HostedModelFillsTheKeysAndReplacesTheConfiguredRoute) {
  // The Build helper cannot be used here, because it resets the runtime configuration before
  // building and this test needs one in place. The environment, the keys and the capture are
  // therefore handled by hand.
  ScopedEnv env;
  env.set("LLM_BASE_URL", "http://127.0.0.1:9/v1");
  env.set("LLM_MODEL", "mine");
  zt::TempDir dir;
  zt::write_file(dir.file("providers.json"),
                 one(R"({"id":"nv","name":"Hosted","key":"NVIDIA_API_KEY","base_url_key":"NVIDIA_BASE_URL","models":["h"]})"));
  env.set("PROVIDERS_FILE", dir.file("providers.json"));
  g_keys = {{"NVIDIA_API_KEY", "from-file"}, {"NVIDIA_BASE_URL", "http://old"}};
  // The values are the address, the key and the model, and they take the place of the LLM_*
  // settings above.
  g_runtime_config = ModelConfig{"http://127.0.0.1:9/hosted", "gateway-key", "h"};
  // The capture only keeps the summary line out of the test output; its text is thrown away.
  testing::internal::CaptureStdout();
  build_registry();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_keys["NVIDIA_API_KEY"], "from-file");  // an existing key is kept
  // Unlike the key, an address already in the table is replaced by the hosted one.
  EXPECT_EQ(g_keys["NVIDIA_BASE_URL"], "http://127.0.0.1:9/hosted");
  // No route for "mine" may appear: with a runtime configuration the LLM_* route is not added.
  EXPECT_EQ(route_ids(), std::vector<std::string>{"nv:h"});
  // The catalogue entry has no base URL, so the address comes through its base_url_key.
  EXPECT_EQ(g_routes[0].base_url, "http://127.0.0.1:9/hosted");
  EXPECT_EQ(model_config().api_key, "gateway-key");
  // There is no helper here whose destructor would clear the globals.
  g_keys.clear();
  g_runtime_config.reset();
}

TEST(Registry, UnusableCatalogue) {
  // The message is expected only for text that is not JSON at all. An array, or providers given as
  // an object, parses well and gives an empty registry without a word.
  const struct {
    std::string text;
    bool message;
  } cases[] = {
      {"", true},
      {"{not json", true},
      {"[1,2]", false},
      {R"({"providers":{"id":"a"}})", false},
  };
  for (const auto& c : cases) {
    Build b(c.text);
    EXPECT_TRUE(g_providers.empty() && g_routes.empty()) << c.text;
    const std::string msg = "Provider registry " + b.dir.file("providers.json") +
                            " not found or invalid; using only LLM_* / FALLBACK_* settings.\n";
    // The comparison covers the whole error stream, so in the silent cases nothing may be written
    // to it.
    EXPECT_EQ(b.err, c.message ? msg : "") << c.text;
    EXPECT_EQ(b.out, "Z.O.L.V.A AI brain: 0 models from 0 connected provider(s)\n");
  }
  ScopedEnv env;
  // The helper only supplies a directory. The build that matters is the second one, after the path
  // has been turned to a file that does not exist.
  Build missing("{}");
  env.set("PROVIDERS_FILE", missing.dir.file("nothing-here.json"));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  build_registry();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nothing-here.json not found or invalid"),
            std::string::npos);
}

TEST(Registry, DiscoveryShapesTheModelList) {
  // The embedding model has the wanted owner but must not appear in any case, so it is left out
  // for its name and not through the owner filter.
  zt::FakeProvider fp(R"({"models":[{"id":"b","owned_by":"me"},{"id":"c","owned_by":"me"},
      {"id":"text-embedding-3","owned_by":"me"},{"id":"d","owned_by":"other"}]})");
  const std::string base = fp.base_url();
  // In the first case "a" is dropped since the server does not offer it, "c" stays in front as a
  // catalogue model, and "b" and "d" follow in order. The cap limits only the additions: with a
  // cap of 1, both "c" and "b" from the catalogue remain and "d" is not added. A cap of -4 counts
  // as 1.
  const struct {
    std::string what;
    std::string member;
    std::vector<std::string> routes;
  } cases[] = {
      {"catalogue first, then sorted additions", R"("models":["a","c"])", {"p:c", "p:b", "p:d"}},
      {"cap of one keeps the catalogue", R"("models":["c","b"],"max_models":1)", {"p:c", "p:b"}},
      {"cap below one is one", R"("max_models":-4)", {"p:b"}},
      {"owner filter", R"("discover_owned_by":"me")", {"p:b", "p:c"}},
  };
  for (const auto& c : cases) {
    Build b(one(R"({"id":"p","keyless":true,"discover":true,"base_url":")" + base + "\"," + c.member + "}"));
    EXPECT_EQ(route_ids(), c.routes) << c.what;
  }
}

TEST(Registry, DiscoveryCapIsAtMost500) {
  std::string models;
  // Starting at 1000 gives every name four digits, so sorting as text matches the numeric order
  // and m1000 is surely first.
  for (int i = 0; i < 600; ++i) models += (i ? ",\"m" : "\"m") + std::to_string(1000 + i) + "\"";
  zt::FakeProvider fp("{\"models\":[" + models + "]}");
  // A catalogue member is capped at 500, the environment setting at 200, and the default is 25.
  // The string "9" is not a number and leaves the default in force.
  const struct {
    std::string member;
    Env settings;
    size_t routes;
  } cases[] = {
      {R"(,"max_models":900)", {}, 500},
      {"", {}, 25},
      {"", {{"MAX_MODELS_PER_PROVIDER", "300"}}, 200},
      {"", {{"MAX_MODELS_PER_PROVIDER", "7"}}, 7},
      {R"(,"max_models":"9")", {}, 25},
  };
  for (const auto& c : cases) {
    Build b(one(R"({"id":"p","keyless":true,"discover":true,"base_url":")" + fp.base_url() + "\"" + c.member + "}"),
            {}, c.settings);
    EXPECT_EQ(g_routes.size(), c.routes) << c.member;
    EXPECT_EQ(g_routes.at(0).id, "p:m1000");
  }
}

TEST(Registry, DiscoveryRequestHeaders) {
  // One server records the requests of all three builds, so their order decides the index used in
  // the checks below.
  zt::FakeProvider fp;
  {
    // A header whose value is not a string, such as X-Num, must not be sent.
    Build keyless(one(R"({"id":"p","keyless":true,"discover":true,"base_url":")" + fp.base_url() +
                      R"(","discover_headers":{"X-Zed":"z","X-Alpha":"a","X-Num":5}})"));
  }
  {
    // The key table is cleared when the previous object ends, so this key belongs to this build
    // alone.
    Build keyed(one(R"({"id":"p","key":"P_KEY","discover":true,"base_url":")" + fp.base_url() + "\"}"),
                {{"P_KEY", "sk-p"}});
    EXPECT_EQ(route_ids(), (std::vector<std::string>{"p:model-a", "p:model-b"}));
  }
  {
    // No key and not keyless: the provider is not asked at all.
    Build unasked(one(R"({"id":"p","discover":true,"base_url":")" + fp.base_url() + "\"}"));
  }
  Json reqs = parse_json(fp.requests_json());
  // Three providers were built but only two requests arrived, which proves that the one without a
  // key was skipped.
  ASSERT_EQ(reqs.as_array().size(), 2u);
  const Json& h1 = *reqs.as_array()[0].get("headers");
  // A keyless provider must be asked without an authorization header. The recorded header names
  // are in lower case.
  EXPECT_EQ(h1.get("authorization"), nullptr);
  EXPECT_EQ(get_string(h1, "x-alpha"), "a");
  EXPECT_EQ(get_string(h1, "x-zed"), "z");
  EXPECT_EQ(h1.get("x-num"), nullptr);
  EXPECT_EQ(get_string(reqs.as_array()[0], "path"), "/v1/models");
  EXPECT_EQ(get_string(reqs.as_array()[1].get("headers"), "authorization"), "Bearer sk-p");
}

TEST(Registry, LocalEngineStatuses) {
  // The port is picked as free, so a connection to it is refused.
  const int dead_port = zt::free_port();
  zt::FakeProvider other(R"({"models":[{"id":"x","owned_by":"someone"}]})");
  zt::FakeProvider empty(R"({"models":[]})");
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port) + "/v1";
  // An engine that answers only with models of the wrong owner is taken for a different program on
  // the same address, and the advice names the base_url_key if the entry has one. An answer with
  // an empty list is a separate case, as the engine does run.
  const struct {
    std::string base;
    std::string extra;
    std::string status;
  } cases[] = {
      {dead, "", "Not running on this computer (" + dead + ")"},
      {other.base_url(), R"(,"discover_owned_by":"library","base_url_key":"LOCAL_URL")",
       "Another local engine is using " + other.base_url() + " (set LOCAL_URL to this one's address)"},
      {other.base_url(), R"(,"discover_exclude_owned_by":"someone")",
       "Another local engine is using " + other.base_url() + " (set its URL to this one's address)"},
      {empty.base_url(), "", "Running, but no models are loaded"},
  };
  for (const auto& c : cases) {
    Build b(one(R"({"id":"eng","local":true,"keyless":true,"discover":true,"base_url":")" + c.base + "\"" +
                c.extra + "}"));
    ASSERT_EQ(g_providers.size(), 1u);
    EXPECT_EQ(g_providers[0].status, c.status);
  }
  // A local engine that does not answer falls back to its catalogue models.
  Build fallback(one(R"({"id":"eng","local":true,"keyless":true,"discover":true,"base_url":")" + dead +
                     R"(","models":["m"]})"));
  EXPECT_EQ(route_ids(), std::vector<std::string>{"eng:m"});
  EXPECT_TRUE(g_routes[0].local);
}

TEST(Registry, SummaryLineNamesConnectedProviders) {
  Build b(R"({"providers":[{"id":"a","name":"Alpha","keyless":true,"base_url":"http://x","models":["1","2"]},
      {"id":"b","key":"NONE","base_url":"http://x","models":["1"]},
      {"id":"c","keyless":true,"base_url":"http://x","models":["1"]}]})");
  // The total adds 2 for "a" and 1 for "c". Provider "b" lacks its key and is neither counted nor
  // named.
  EXPECT_EQ(b.out, "Z.O.L.V.A AI brain: 3 models from 2 connected provider(s) [Alpha: 2] [c: 1]\n");
  EXPECT_EQ(provider("b")->status, "Add secret NONE");
}

TEST(Registry, ShortModelNames) {
  // The shortening never leaves an empty name: "org/", ":free" and "x/:free" come back whole
  // because nothing would remain. Only one ":free" is removed, so "m:free:free" becomes "m:free".
  const struct {
    std::string in, out;
  } cases[] = {
      {"org/model:free", "model"}, {"plain", "plain"},     {"org/", "org/"},   {"a/b/c", "c"},
      {":free", ":free"},          {"x/:free", "x/:free"}, {"m:free:free", "m:free"},
  };
  for (const auto& c : cases) EXPECT_EQ(short_model_name(c.in), c.out) << c.in;
}

TEST(Registry, IntegerSettings) {
  ScopedEnv env;
  // The default is 7 and the range 1 to 50. A number outside the range moves to the nearer bound,
  // so -3 gives 1 and 99 gives 50, but one too large for an int, such as 2147483648, gives the
  // default. "0x10" is read as 0 up to the x and then raised to 1.
  const struct {
    const char* value;
    int result;
  } cases[] = {
      {nullptr, 7}, {"", 7},      {"abc", 7},    {"12", 12},   {" +12abc", 12},          {"-3", 1},
      {"99", 50},   {"0x10", 1}, {"2147483648", 7}, {"-2147483649", 7}, {"9999999999999999999999", 7},
  };
  for (const auto& c : cases) {
    // A null value stands for a variable that does not exist, which is tried apart from an empty
    // one.
    if (c.value) env.set("ZT_INT_SETTING", c.value);
    else env.unset("ZT_INT_SETTING");
    EXPECT_EQ(env_int("ZT_INT_SETTING", 7, 1, 50), c.result) << (c.value ? c.value : "(unset)");
  }
}

TEST(Registry, SecretValues) {
  ScopedEnv env;
  env.set("ZT_SECRET_ENV", "  from-env \n");
  env.set("ZT_SECRET_BOTH", "env");
  // The key table comes before the environment, but an empty entry in it does not count, and the
  // environment is used then.
  g_keys = {{"ZT_SECRET_BOTH", "table"}, {"ZT_SECRET_EMPTY", ""}};
  env.set("ZT_SECRET_EMPTY", "env-wins-over-empty");
  // Blanks and the line end around an environment value are removed.
  EXPECT_EQ(secret_value("ZT_SECRET_ENV"), "from-env");
  EXPECT_EQ(secret_value("ZT_SECRET_BOTH"), "table");
  EXPECT_EQ(secret_value("ZT_SECRET_EMPTY"), "env-wins-over-empty");
  EXPECT_EQ(secret_value("ZT_SECRET_NONE"), "");
  EXPECT_EQ(secret_value(""), "");
  g_keys = {{"HOST", "h.test"}, {"PORT_NO", "81"}};
  EXPECT_EQ(expand_base_url("https://${HOST}:${PORT_NO}/v1/"), "https://h.test:81/v1");
  // One reference without a value makes the whole address empty, so no half-filled URL can be
  // used.
  EXPECT_EQ(expand_base_url("https://${HOST}/${MISSING_ONE}"), "");
  EXPECT_EQ(expand_base_url("https://${HOST"), "");
  // Without the opening brace this is no reference: the text is kept, and only the closing slash
  // is cut.
  EXPECT_EQ(expand_base_url("https://$HOST}/"), "https://$HOST}");
  g_keys.clear();
}

}  // namespace
