// Endpoint settings read from the environment: the configured, fallback and
// OpenCode endpoints, and the sync store's address.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "server/llm/llm.h"

namespace {

// Sets the named variables (nullptr unsets) for one case and restores them.
struct EnvCase {
  // The value each variable held before the case, or nullopt if it was unset. An empty string and
  // an unset variable stay different, so the destructor can restore either one.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // The old value is copied into a std::string before setenv runs, because the pointer from getenv
  // may not survive a change to the environment. Name each variable once: restoring goes front to
  // back, so a second entry for a name would put back the case's own value.
  explicit EnvCase(const std::vector<std::pair<const char*, const char*>>& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    }
  }
  ~EnvCase() {
    for (const auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
};

TEST(Endpoints, ConfiguredAndFallbackEndpoints) {
  // One row feeds both the LLM_ and the FALLBACK_ variables, so both readers must clean alike:
  // outer spaces go, then trailing slashes, and "///" leaves an empty base. Unset and empty both
  // read as "".
  const struct {
    const char *base, *key, *model;
    std::string want_base, want_key, want_model;
  } cases[] = {
      {" http://127.0.0.1:9/v1// ", " k ", " m ", "http://127.0.0.1:9/v1", "k", "m"},
      {"///", nullptr, "m", "", "", "m"},
      {nullptr, nullptr, nullptr, "", "", ""},
      {"http://h/v1", "", "", "http://h/v1", "", ""},
  };
  for (const auto& c : cases) {
    EnvCase env({{"LLM_BASE_URL", c.base}, {"LLM_API_KEY", c.key}, {"LLM_MODEL", c.model},
                 {"FALLBACK_BASE_URL", c.base}, {"FALLBACK_API_KEY", c.key}, {"FALLBACK_MODEL", c.model}});
    // A hosted configuration left set would win over the variables in model_config().
    g_runtime_config.reset();
    for (const ModelConfig& got : {model_config(), fallback_config()}) {
      EXPECT_EQ(got.base_url, c.want_base);
      EXPECT_EQ(got.api_key, c.want_key);
      EXPECT_EQ(got.model, c.want_model);
    }
  }
}

TEST(Endpoints, HostedModelWinsOverTheEnvironment) {
  EnvCase env({{"LLM_BASE_URL", "http://env/v1"}, {"LLM_API_KEY", "env"}, {"LLM_MODEL", "env-model"}});
  // The spaces around the model name show that a hosted configuration skips the trimming that
  // environment values get.
  g_runtime_config = ModelConfig{"https://hosted/v1", "hosted-key", " hosted model "};
  const ModelConfig got = model_config();
  EXPECT_EQ(got.base_url, "https://hosted/v1");
  EXPECT_EQ(got.api_key, "hosted-key");
  EXPECT_EQ(got.model, " hosted model ");  // handed back unchanged
  // The hosted endpoint must not leak into the fallback. This case leaves the FALLBACK_ variables
  // alone, so it expects them to be unset where the tests run.
  EXPECT_EQ(fallback_config().base_url, "");
  // The global outlives the test, so it is cleared for whatever runs next in this process.
  g_runtime_config.reset();
}

TEST(Endpoints, OpenCodeSettings) {
  const struct {
    const char *url, *password;
    std::string want_url, want_password;
  } cases[] = {
      {" http://127.0.0.1:4096/ ", " pw ", "http://127.0.0.1:4096", "pw"},
      {"////", nullptr, "", ""},
      {nullptr, "x", "", "x"},
  };
  for (const auto& c : cases) {
    // The password is trimmed like the URL and is read even when no URL is set, as the last row
    // shows.
    EnvCase env({{"OPENCODE_URL", c.url}, {"OPENCODE_SERVER_PASSWORD", c.password}});
    const OpenCodeSettings s = opencode_settings();
    EXPECT_EQ(s.url, c.want_url);
    EXPECT_EQ(s.password, c.want_password);
  }
}

TEST(Endpoints, SyncStoreAddress) {
  // The last path segment, if it starts with "credentials", becomes "store" and the query is
  // dropped; an earlier "credentials" segment stays. A URL without such a segment gives no
  // address. The mirror variable turns the address off only as lower-case "off"; "OFF" and "no"
  // change nothing.
  const struct {
    const char *url, *mirror;
    std::string store;
  } cases[] = {
      {"https://gw.test/api/credentials", nullptr, "https://gw.test/api/store"},
      {"https://gw.test/credentials/x/credentials?a=1", nullptr, "https://gw.test/credentials/x/store"},
      {"https://gw.test/credentialsfoo", nullptr, "https://gw.test/store"},
      {"https://gw.test/keys", nullptr, ""},
      {"", nullptr, ""},
      {nullptr, nullptr, ""},
      {"https://gw.test/api/credentials", "off", ""},
      {"https://gw.test/api/credentials", "OFF", "https://gw.test/api/store"},
      {"https://gw.test/api/credentials", "no", "https://gw.test/api/store"},
  };
  for (const auto& c : cases) {
    EnvCase env({{"LLM_CREDENTIALS_URL", c.url}, {"ZOLVA_SYNC_MIRROR", c.mirror}});
    EXPECT_EQ(gateway_store_url(), c.store) << (c.url ? c.url : "(unset)");
  }
}

}  // namespace
