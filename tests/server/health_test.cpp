// Blocks, the dead-route file and the health pass that lifts blocks of models
// their provider lists again.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// Tests which keys block a route, how dead routes are saved and when the health pass lifts a
// block. The tests fill the process-wide stores g_blocked, g_dead and g_routes, directly or
// through block_route, then compare what route_blocked returns and what is printed and written to
// disk. Tests that touch those stores hold a CleanStores, so no entry carries over to the next
// test. Those that save the dead routes point ZOLVA_DATA_DIR at a temporary folder first and unset
// it at the end.
Route make_route(const std::string& id, const std::string& kind = "openai", const std::string& model = "") {
  Route r;
  r.id = id;
  r.provider = id.substr(0, id.find(':'));
  r.kind = kind;
  // With "p:m" the provider is "p" and the model "m". Without a colon find returns npos, and npos
  // + 1 wraps to 0, so provider and model would both be the whole id.
  r.model = model.empty() ? id.substr(id.find(':') + 1) : model;
  r.label = r.model + " (" + r.provider + ")";
  return r;
}

// A route whose only non-empty key is its id.
Route bare_route(const std::string& id) {
  Route r;
  r.id = id;
  r.kind = "openai";
  return r;
}

// Empties the stores on entry and on exit, so a test that stops at a failed ASSERT still leaves
// nothing behind. clear is static so that a table loop can also reset between rows.
struct CleanStores {
  CleanStores() { clear(); }
  ~CleanStores() { clear(); }
  static void clear() {
    g_blocked.clear();
    g_dead.clear();
    g_routes.clear();
  }
};

TEST(Blocks, RouteBlockedConsultsItsKeysInOrder) {
  CleanStores clean;
  // An hour ahead, so that no block ends while the table runs.
  const int64_t later = now_ms() + 3'600'000;
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::string>> blocks;  // key, reason
    Route route;
    std::optional<std::string> reason;
  } cases[] = {
      {"nothing blocked", {}, make_route("p:m"), std::nullopt},
      {"the route id", {{"p:m", "R"}}, make_route("p:m"), "R"},
      {"the provider", {{"provider:p", "P"}}, make_route("p:m"), "P"},
      {"the route before the provider", {{"provider:p", "P"}, {"p:m", "R"}}, make_route("p:m"), "R"},
      {"an openai route is not tested on its model", {{"up/model", "U"}}, make_route("p:x", "openai", "up/model"),
       std::nullopt},
      {"an opencode route is", {{"up/model", "U"}}, make_route("p:x", "opencode", "up/model"), "U"},
      {"a route id ending in -free is in the pool", {{FREE_POOL, "F"}}, make_route("p:m-free"), "F"},
      {"big-pickle is in the pool", {{FREE_POOL, "F"}}, make_route("oc:x", "opencode", "opencode/big-pickle"), "F"},
      {"big-pickle only counts as the model of an opencode route", {{FREE_POOL, "F"}},
       make_route("oc:x", "openai", "opencode/big-pickle"), std::nullopt},
      {"-free alone is too short", {{FREE_POOL, "F"}}, bare_route("-free"), std::nullopt},
      {"six bytes are enough", {{FREE_POOL, "F"}}, bare_route("x-free"), "F"},
      {"its own block before the pool", {{FREE_POOL, "F"}, {"p:m-free", "R"}}, make_route("p:m-free"), "R"},
      {"other routes are not in the pool", {{FREE_POOL, "F"}}, make_route("p:m"), std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this a FREE_POOL or provider block of one row would still be there for the rows
    // after it.
    CleanStores::clear();
    // All blocks of a row end at the same time, so only the key can decide which reason comes
    // back. One row adds the provider's block first and still expects the route's own reason.
    for (const auto& [key, reason] : c.blocks) block_route(key, later, reason);
    EXPECT_EQ(route_blocked(c.route), c.reason) << c.what;
  }
}

TEST(Blocks, EndedBlocksAreErasedAndNewerBlocksReplace) {
  CleanStores clean;
  block_route("p:m", now_ms() - 1, "old");
  EXPECT_EQ(route_blocked(make_route("p:m")), std::nullopt);
  // Looked up only after route_blocked has run: by then the ended entry must be gone from the map,
  // not merely ignored.
  EXPECT_EQ(g_blocked.count("p:m"), 0u);

  block_route("provider:p", now_ms() + 3'600'000, "hour");
  // The newer block ends sooner than the one it replaces: the last call wins, not the longest
  // block.
  block_route("provider:p", now_ms() + 600'000, "ten minutes");
  ASSERT_EQ(g_blocked.count("provider:p"), 1u);
  // now_ms() is read later here than in the block_route call, so the bound holds however slow the
  // machine is, while the replaced hour would exceed it.
  EXPECT_LE(g_blocked["provider:p"].first, now_ms() + 600'000);
  EXPECT_EQ(route_blocked(make_route("p:m")), "ten minutes");
}

TEST(Blocks, RateLimitWording) {
  const struct {
    std::string text;
    bool limited;
  } cases[] = {
      {"Too Many Requests: rate exceeded", true},
      {"insufficient QUOTA", true},
      {"Failed to generate", true},
      {"The model used its whole length limit while thinking.", true},
      {"Request EXCEEDED", true},
      {"Could not reach the model endpoint.", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_rate_limited(c.text), c.limited) << c.text;
}

TEST(Blocks, DeadRouteFileIsWrittenWholeAndPrivate) {
  CleanStores clean;
  zt::TempDir dir;
  setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
  {
    // The lock covers both the changes and the save, and the inner scope releases it before the
    // file is read.
    std::lock_guard<std::mutex> lock(g_dead_mu);
    // Entered before "a:x" but expected after it in the file, whose keys come out sorted.
    g_dead["z:b"] = {1700000000123, "B (z): the provider says this model is not available"};
    g_dead["a:x"] = {42, "X \"quoted\""};
    dead_save_locked();
  }
  EXPECT_EQ(zt::read_file(dir.file("model_health.json")),
            R"({"a:x":{"reason":"X \"quoted\"","until":42},)"
            R"("z:b":{"reason":"B (z): the provider says this model is not available","until":1700000000123}})");
  struct stat st;
  ASSERT_EQ(stat(dir.file("model_health.json").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(zt::file_exists(dir.file("model_health.json.tmp")));
  unsetenv("ZOLVA_DATA_DIR");
}

TEST(ModelHealth, PassLiftsBlocksOfModelsListedAgain) {
  CleanStores clean;
  zt::TempDir dir;
  setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
  zt::FakeProvider listed(R"({"models":["back","other"]})");
  // Answers the model listing with status 500, which must not count as a sign that a model is back
  // or gone.
  zt::FakeProvider silent(R"({"models_status":500})");
  const int64_t now = now_ms();
  auto route_at = [](const std::string& id, const std::string& base, const std::string& kind = "openai") {
    Route r = make_route(id, kind);
    r.base_url = base;
    return r;
  };
  // Only p:back may be lifted. Each of the others has one reason to stay: p:gone is not in the
  // listing, q:back's provider fails, r:back is an opencode route, and p:young was blocked too
  // recently.
  g_routes = {route_at("p:back", listed.base_url()), route_at("p:gone", listed.base_url()),
              route_at("q:back", silent.base_url()), route_at("r:back", listed.base_url(), "opencode"),
              route_at("p:young", listed.base_url())};
  // A block lasts 24 hours and only its end is stored, so its age follows from the end: 24 h less
  // 6 h and 1 s remain, 64,799,000 ms.
  const int64_t old_until = now + 86'400'000 - 6 * 3'600'000 - 1000;  // blocked 6 hours and a second ago
  for (const char* id : {"p:back", "p:gone", "q:back", "r:back"}) {
    g_dead[id] = {old_until, std::string(id) + " dead"};
    block_route(id, old_until, std::string(id) + " dead (skipped for 24 h)");
  }
  g_dead["p:young"] = {now + 86'400'000 - 60'000, "young"};  // blocked a minute ago
  // Already over, so the pass drops it without a message; no route has this id.
  g_dead["p:ended"] = {now - 1, "ended"};
  block_route("p:young", now + 86'400'000 - 60'000, "young (skipped for 24 h)");

  testing::internal::CaptureStdout();
  model_health_pass(false);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "Model health: back (p) is listed again; trying it again.\n");
  EXPECT_EQ(route_blocked(g_routes[0]), std::nullopt);
  // Starts at 1 because g_routes[0] is p:back, the one route just lifted.
  for (size_t i = 1; i < g_routes.size(); ++i) EXPECT_NE(route_blocked(g_routes[i]), std::nullopt) << g_routes[i].id;
  EXPECT_EQ(g_dead.count("p:back"), 0u);
  EXPECT_EQ(g_dead.count("p:ended"), 0u);
  // p:gone, q:back, r:back and p:young remain.
  EXPECT_EQ(g_dead.size(), 4u);
  // Reading the file back shows that the pass saved its changes and did not only alter the map.
  Json file = parse_json(zt::read_file(dir.file("model_health.json")));
  EXPECT_EQ(file.get("p:back"), nullptr);
  EXPECT_NE(file.get("p:gone"), nullptr);
  EXPECT_EQ(listed.hits("/models"), 1);  // one listing per provider
  EXPECT_EQ(silent.hits("/models"), 1);

  // Test mode re-lists young entries at once.
  listed.configure(R"({"models":["young"]})");
  testing::internal::CaptureStdout();
  model_health_pass(true);
  // p:gone stays silent because the new listing does not name it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Model health: young (p) is listed again; trying it again.\n");
  EXPECT_EQ(g_dead.count("p:young"), 0u);
  unsetenv("ZOLVA_DATA_DIR");
}

}  // namespace
