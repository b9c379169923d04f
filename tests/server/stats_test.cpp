// Route statistics: the update after an attempt, the stored file, and the
// ranking penalty that reorders candidates.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/llm/llm.h"
#include "support/harness.h"

namespace {

// A fresh statistics store over its own data folder.
struct Stats {
  zt::TempDir dir;
  Stats() {
    // Has to come before the first load or save, which then use this folder. The 1 replaces a
    // value that is already set.
    setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
    reset();
  }
  ~Stats() {
    // The table is shared by the whole process; without this, records would leak into the next
    // test.
    reset();
    unsetenv("ZOLVA_DATA_DIR");
  }
  // Brings the store back to its state at process start: a cleared g_mstat_loaded lets the next
  // use read the file, and a g_mstat_saved of 0 lets the next record write at once. It takes
  // g_mstat_mu itself, so a caller holding that mutex would deadlock.
  static void reset() {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    g_mstat.clear();
    g_mstat_loaded = false;
    g_mstat_saved = 0;
  }
  std::string file() const { return zt::read_file(dir.file("model_stats.json")); }
};

std::vector<std::string> ids(const std::vector<Route>& routes) {
  std::vector<std::string> out;
  for (const Route& r : routes) out.push_back(r.id);
  return out;
}

// Only the id is filled in, as it is the key under which the statistics of a route are found.
std::vector<Route> routes_named(const std::vector<std::string>& names) {
  std::vector<Route> out;
  for (const std::string& n : names) {
    Route r;
    r.id = n;
    out.push_back(r);
  }
  return out;
}

TEST(ModelStats, Penalties) {
  // Passed on to model_stat_penalty as well, so the ages in the table are exact however long the
  // test takes.
  const int64_t now = now_ms();
  const int64_t ten_min = now - 600'000, thirty_one = now - 31 * 60'000;
  // The values are n, ok, fails_in_row, ewma_ms, last_at and last_ok_at. A recent streak costs 40
  // and a poor answer rate 25; with such a penalty, a fast route gets 2 off and a slow one 6 more.
  // "Everything wrong" is thus 40 + 25 + 6 = 71. Three attempts are too few for the rate to count,
  // and an average of 0 is not fast.
  const struct {
    std::string what;
    ModelStat s;
    int penalty;
  } cases[] = {
      {"no attempts", {}, 0},
      {"two failures ten minutes ago", {2, 0, 2, 0, ten_min, 0}, 40},
      {"two failures 31 minutes ago", {2, 0, 2, 0, thirty_one, 0}, 0},
      {"one failure is not a streak", {1, 0, 1, 0, now, 0}, 0},
      {"four attempts, one answer", {4, 1, 0, 0, thirty_one, 0}, 25},
      {"three attempts, none answered, recent", {3, 0, 3, 0, ten_min, 0}, 40},
      {"half answered is not below half", {4, 2, 0, 0, now, 0}, 0},
      {"fast and healthy is not negative", {5, 5, 0, 3000, now, now}, 0},
      {"slow and healthy stays at zero", {5, 5, 0, 50000, now, now}, 0},
      {"fast with a recent double failure", {5, 5, 2, 3000, ten_min, 0}, 38},
      {"slow with a recent double failure", {5, 5, 2, 50000, ten_min, 0}, 46},
      {"everything wrong", {10, 1, 5, 50000, now, 0}, 71},
      {"exactly 8 seconds is not fast", {10, 1, 0, 8000, now, 0}, 25},
  };
  for (const auto& c : cases) EXPECT_EQ(model_stat_penalty(c.s, now), c.penalty) << c.what;
}

TEST(ModelStats, ReorderIsStableAndKeepsThePinnedRoute) {
  Stats st;
  const int64_t now = now_ms();
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    // Marks the table as loaded, so that no file is read in place of these records.
    g_mstat_loaded = true;
    g_mstat["bad"] = {2, 0, 2, 0, now - 600'000, 0};   // 40
    g_mstat["poor"] = {4, 1, 0, 0, now - 600'000, 0};  // 25
    g_mstat["fast"] = {5, 5, 0, 100, now, now};        // 0
  }
  // Routes before start keep their places, so "bad" stays in front in the second case despite its
  // 40. The rest are sorted by penalty, and equals keep their order; "a" and "b" have no record
  // and count as 0. A start at or past the end changes nothing.
  const struct {
    std::vector<std::string> in;
    size_t start;
    std::vector<std::string> out;
  } cases[] = {
      {{"bad", "a", "poor", "b", "fast"}, 0, {"a", "b", "fast", "poor", "bad"}},
      {{"bad", "a", "poor", "b"}, 1, {"bad", "a", "b", "poor"}},
      {{"a", "bad"}, 1, {"a", "bad"}},
      {{"bad", "poor"}, 2, {"bad", "poor"}},
      {{"bad", "poor"}, 5, {"bad", "poor"}},
      {{}, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<Route> routes = routes_named(c.in);
    model_stats_reorder(routes, c.start);
    EXPECT_EQ(ids(routes), c.out);
  }
}

TEST(ModelStats, RecordUpdatesTheRecord) {
  Stats st;
  model_stats_record("r", true, 0);
  // A copy, which does not follow later calls, so it is taken again below.
  ModelStat s = g_mstat["r"];
  EXPECT_EQ(s.n, 1);
  EXPECT_EQ(s.ok, 1);
  EXPECT_DOUBLE_EQ(s.ewma_ms, 1.0);  // 0 and 1 ms count as 1 ms
  EXPECT_GT(s.last_ok_at, 0);
  model_stats_record("r", true, 1001);
  // 0.7 of the old average plus 0.3 of the new time: 0.7 + 300.3 = 301.
  EXPECT_DOUBLE_EQ(g_mstat["r"].ewma_ms, 0.7 * 1 + 0.3 * 1001);
  model_stats_record("r", false, 5);
  model_stats_record("r", false, 5);
  s = g_mstat["r"];
  EXPECT_EQ(s.n, 4);
  EXPECT_EQ(s.ok, 2);
  EXPECT_EQ(s.fails_in_row, 2);
  EXPECT_DOUBLE_EQ(s.ewma_ms, 0.7 * 1 + 0.3 * 1001);  // failures leave the average alone
  model_stats_record("r", true, 10);
  // One answer ends the streak of two failures.
  EXPECT_EQ(g_mstat["r"].fails_in_row, 0);
}

TEST(ModelStats, CountsShrinkPastFortyAttempts) {
  Stats st;
  // From 40 attempts on, n drops to 30 and ok to three quarters before the new attempt is added.
  // So 45 and 2 become 30 and 2, and a failure makes that 31 and 2. With 39 attempts nothing
  // shrinks yet.
  const struct {
    int n, ok;
    bool success;
    int n_after, ok_after;
  } cases[] = {
      {40, 20, true, 31, 16},  // 15 after the rescale, then one more answer
      {40, 20, false, 31, 15},
      {39, 39, false, 40, 39},
      {45, 2, false, 31, 2},  // 1.5 rounds away from zero
      {40, 0, true, 31, 1},
  };
  for (const auto& c : cases) {
    Stats::reset();
    {
      std::lock_guard<std::mutex> lock(g_mstat_mu);
      g_mstat_loaded = true;
      g_mstat["r"] = {c.n, c.ok, 0, 0, 0, 0};
    }
    model_stats_record("r", c.success, 100);
    EXPECT_EQ(g_mstat["r"].n, c.n_after) << c.n << "/" << c.ok;
    EXPECT_EQ(g_mstat["r"].ok, c.ok_after) << c.n << "/" << c.ok;
  }
}

TEST(ModelStats, FileIsLoadedOnceAndSavedAtMostEvery15Seconds) {
  Stats st;
  zt::write_file(st.dir.file("model_stats.json"),
                 R"({"models":{"old":{"n":7.9,"ok":"x","fails_in_row":1,"ewma_ms":1234.5,"last_at":1e20,)"
                 R"("last_ok_at":5,"ok_rate":9}},"schema":1,"updated":3})");
  // This one call does three things: it loads the file, adds the new route and, as nothing was
  // saved yet, writes the table back at once.
  model_stats_record("new", true, 2500);
  Json doc = parse_json(st.file());
  // Refers into doc, which has to stay alive and unchanged while it is used.
  const Json& old = *doc.get("models")->get("old");
  // The fraction is cut off, not rounded, unlike the average below.
  EXPECT_EQ(old.get("n")->as_number(), 7);
  EXPECT_EQ(old.get("ok")->as_number(), 0);
  EXPECT_EQ(old.get("ewma_ms")->as_number(), 1235);  // rounded half away from zero
  EXPECT_EQ(old.get("last_at")->as_number(), 0);     // out of range reads as 0
  EXPECT_EQ(old.get("last_ok_at")->as_number(), 5);
  // The 9 in the file is ignored: the rate is worked out from the counts, here 0 of 7.
  EXPECT_EQ(old.get("ok_rate")->as_number(), 0);
  const Json& fresh = *doc.get("models")->get("new");
  EXPECT_EQ(fresh.get("ok_rate")->as_number(), 1);
  EXPECT_EQ(fresh.get("ewma_ms")->as_number(), 2500);
  EXPECT_EQ(doc.get("schema")->as_number(), 1);
  // Tells milliseconds from seconds, which would be around 1.7e9.
  EXPECT_GT(doc.get("updated")->as_number(), 1e12);
  struct stat sb;
  ASSERT_EQ(stat(st.dir.file("model_stats.json").c_str(), &sb), 0);
  // The mask drops the file type bits; what remains lets only the owner read and write.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  // A second update within 15 seconds stays in memory only.
  model_stats_record("new", false, 10);
  EXPECT_EQ(parse_json(st.file()).get("models")->get("new")->get("n")->as_number(), 1);
  EXPECT_EQ(g_mstat["new"].n, 2);

  // Editing the file now changes nothing: it is read once per process.
  zt::write_file(st.dir.file("model_stats.json"), R"({"models":{"other":{"n":3}}})");
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    model_stats_load_locked();
  }
  // Uses count because operator[] would create the entry it asks about.
  EXPECT_EQ(g_mstat.count("other"), 0u);
}

TEST(ModelStats, UnusableFilesLeaveTheTableEmpty) {
  // The last text holds a valid record, so only the four million blanks after it can be why it is
  // refused.
  const std::string cases[] = {
      R"({"models":[{"n":3}]})",
      "not json",
      R"({"models":{"a":{"n":3}}})" + std::string(4'000'000, ' '),
  };
  for (const std::string& text : cases) {
    Stats st;
    zt::write_file(st.dir.file("model_stats.json"), text);
    // Declared after st and so released before st's destructor, whose reset takes the same mutex.
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    model_stats_load_locked();
    EXPECT_TRUE(g_mstat.empty()) << text.substr(0, 30);
    // A failed load counts as done too, so the file is not tried again.
    EXPECT_TRUE(g_mstat_loaded);
  }
}

TEST(ModelStats, StoredNumbersBeyondWhatTheServerWritesReadAsZeroAndTheNextCountHolds) {
  Stats st;
  zt::write_file(st.dir.file("model_stats.json"),
                 R"({"models":{)"
                 R"("max":{"n":2147483647,"ok":2147483647,"fails_in_row":2147483647,"ewma_ms":1e300,)"
                 R"("last_at":9.2e18,"last_ok_at":-5},)"
                 R"("low":{"n":-3,"ok":-1,"fails_in_row":-2147483648,"ewma_ms":-7,"last_at":-1e18},)"
                 R"("more_answers_than_attempts":{"n":5,"ok":6,"fails_in_row":1},)"
                 R"("full":{"n":40,"ok":40,"fails_in_row":0,"ewma_ms":100,"last_at":1700000000000,)"
                 R"("last_ok_at":1700000000000}}})");
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    model_stats_load_locked();
  }
  struct Want {
    const char* id;
    int n, ok, fails_in_row;
    double ewma_ms;
    int64_t last_at, last_ok_at;
  };
  // Attempt and answer counts too large to be the server's own read as 0, as do negative numbers.
  // 9.2e18 would fit an int64_t but is still no accepted time. Six answers to five attempts lose
  // the answers and keep the attempts. The streak may stand at the largest int, and "full" passes
  // unchanged.
  const Want loaded[] = {
      {"max", 0, 0, 2147483647, 0, 0, 0},
      {"low", 0, 0, 0, 0, 0, 0},
      {"more_answers_than_attempts", 5, 0, 1, 0, 0, 0},
      {"full", 40, 40, 0, 100, 1700000000000, 1700000000000},
  };
  for (const Want& w : loaded) {
    const ModelStat& s = g_mstat.at(w.id);
    EXPECT_EQ(s.n, w.n) << w.id;
    EXPECT_EQ(s.ok, w.ok) << w.id;
    EXPECT_EQ(s.fails_in_row, w.fails_in_row) << w.id;
    EXPECT_EQ(s.ewma_ms, w.ewma_ms) << w.id;
    EXPECT_EQ(s.last_at, w.last_at) << w.id;
    EXPECT_EQ(s.last_ok_at, w.last_ok_at) << w.id;
  }

  // One more failure of the route at the largest count keeps it there.
  model_stats_record("max", false, 10);
  model_stats_record("max", false, 10);
  // Adding one to the largest int would overflow, so the streak stops there.
  EXPECT_EQ(g_mstat["max"].fails_in_row, 2147483647);
  EXPECT_EQ(g_mstat["max"].n, 2);
  EXPECT_EQ(g_mstat["max"].ok, 0);
  // 40 for the recent streak alone; two attempts are too few for the answer rate to add its 25.
  EXPECT_EQ(model_stat_penalty(g_mstat["max"], now_ms()), 40);
  model_stats_record("low", true, 5);
  EXPECT_EQ(g_mstat["low"].n, 1);
  EXPECT_EQ(g_mstat["low"].ok, 1);
  // The first answer sets the average outright; mixed with the old 0 it would be 1.5.
  EXPECT_EQ(g_mstat["low"].ewma_ms, 5);
  model_stats_record("more_answers_than_attempts", true, 5);
  EXPECT_EQ(g_mstat["more_answers_than_attempts"].n, 6);
  EXPECT_EQ(g_mstat["more_answers_than_attempts"].ok, 1);
  model_stats_record("full", true, 100);
  // 40 shrinks to 30 for both counts, and the new answer makes 31.
  EXPECT_EQ(g_mstat["full"].n, 31);
  EXPECT_EQ(g_mstat["full"].ok, 31);

  // What is written back reads again as it stands, every rate a fraction.
  std::string written;
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    written = dump_json(model_stats_json_locked());
  }
  const Json reread = parse_json(written);
  for (const auto& [id, v] : reread.get("models")->as_object()) {
    const double rate = v.get("ok_rate")->as_number();
    EXPECT_TRUE(rate >= 0 && rate <= 1) << id;
  }
  // Copied because the reset below empties the table.
  const std::map<std::string, ModelStat> before = g_mstat;
  zt::write_file(st.dir.file("model_stats.json"), written);
  // Without this the load would do nothing, as the table is already marked as loaded.
  Stats::reset();
  {
    std::lock_guard<std::mutex> lock(g_mstat_mu);
    model_stats_load_locked();
  }
  for (const auto& [id, s] : before) {
    EXPECT_EQ(g_mstat.at(id).n, s.n) << id;
    EXPECT_EQ(g_mstat.at(id).ok, s.ok) << id;
    EXPECT_EQ(g_mstat.at(id).fails_in_row, s.fails_in_row) << id;
  }
}

}  // namespace
