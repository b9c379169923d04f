// Numbers the server reads back from its own files, through the real binary:
// a value it never writes (a sequence number of 1e19, a count of 1e10, a
// negative time) reads as the member's default, and the next event, save or
// count that uses it stays in range.
#include <gtest/gtest.h>

#include <string>

#include "server/base/base.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

// A status other than 200 is reported with the path and the body, but as an EXPECT, so the test
// goes on. An answer that does not parse comes back as a default Json.
Json post_json(zt::Server& s, const std::string& path, const Json& body) {
  zt::HttpResponse r = s.post(path, dump_json(body));
  EXPECT_EQ(r.status, 200) << path << " " << r.body;
  return try_parse_json(r.body).value_or(Json());
}

Json id_body(const std::string& id) {
  Json o{JsonObject{}};
  o["id"] = id;
  return o;
}

// A missing or non-numeric member gives -12345. No stored value or expected result equals it, so a
// member the server leaves out fails the equality and lower-bound checks instead of passing as 0.
double number_of(const Json& o, const char* key) {
  const Json* v = o.get(key);
  return v && v->is_number() ? v->as_number() : -12345;
}

// Each case goes through two steps: the damaged file is read and shown in the session view, then a
// mode change makes the server save the session and the file is read back. Two of the sessions
// then get a new prompt.
TEST(StoredNumbers, DamagedRunFileMembersReadAsDefaultsAndTheNextEventFollows) {
  zt::TempDir data;
  // Creates the project folder that every run file below names.
  zt::write_file(data.file("projects/demo/readme.txt"), "hi\n");
  // The session view does not show next_seq itself but seq, one less: a stored 41 is expected as
  // 40. A damaged next_seq therefore has to fall back to 1 to be shown as 0. The in-range cases
  // (41, 12 and the real time) show that good values are not reset along with the bad ones.
  const struct {
    const char* id;
    const char* members;  // besides "project" and "status"
    const char* key;      // member of the session view
    double expected;
  } cases[] = {
      {"a0000000001", R"("next_seq":1e19)", "seq", 0},
      {"a0000000002", R"("next_seq":-1e19)", "seq", 0},
      {"a0000000003", R"("next_seq":"1e19")", "seq", 0},
      {"a0000000004", R"("next_seq":0)", "seq", 0},
      {"a0000000005", R"("next_seq":41)", "seq", 40},
      {"a0000000006", R"("steps":1e10)", "steps", 0},
      {"a0000000007", R"("steps":-1)", "steps", 0},
      {"a0000000008", R"("steps":12)", "steps", 12},
      {"a0000000009", R"("tools":1e10,"files":1e10)", "tools", 0},
      {"a000000000a", R"("files":-2147483649)", "files", 0},
      {"a000000000b", R"("ms":1e300)", "ms", 0},
      {"a000000000c", R"("created":-1e19)", "created", 0},
      {"a000000000d", R"("created":1700000000000)", "created", 1700000000000},
      {"a000000000e", R"("pref":1e10)", "steps", 0},
  };
  // The id is both the file name and what the requests below ask for. The first case becomes
  // {"project":"demo","status":"done","next_seq":1e19}. The files are on disk before the server is
  // built, so the values can only come from there.
  for (const auto& c : cases)
    zt::write_file(data.file(std::string(".zolva_engine/runs/") + c.id + ".json"),
                   std::string(R"({"project":"demo","status":"done",)") + c.members + "}");
  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server s(o);

  for (const auto& c : cases) {
    const Json view = post_json(s, "/api/agent/get", id_body(c.id));
    EXPECT_EQ(number_of(view, c.key), c.expected) << c.members;
  }

  // Saving writes back what was read: in range, never the damaged value.
  for (const auto& c : cases) {
    // The mode is changed only to cause a save; the answer is not looked at beyond its status.
    Json body = id_body(c.id);
    body["mode"] = "ask";
    post_json(s, "/api/agent/mode", body);
    const Json file = parse_json(zt::read_file(data.file(std::string(".zolva_engine/runs/") + c.id + ".json")));
    for (const char* key : {"next_seq", "ms", "created"}) {
      const double v = number_of(file, key);
      EXPECT_GE(v, 0) << c.members << " " << key;
      // The bound is 2^53, up to which a double holds every whole number exactly, so these members
      // survive the trip through JSON. The stored time 1700000000000 is well below it.
      EXPECT_LE(v, 9007199254740992.0) << c.members << " " << key;
    }
    // Stricter than the loop above: a next_seq of 0 would make the seq shown to clients -1.
    EXPECT_GE(number_of(file, "next_seq"), 1) << c.members;
    for (const char* key : {"steps", "tools", "files"}) {
      const double v = number_of(file, key);
      EXPECT_GE(v, 0) << c.members << " " << key;
      // 1e9 fits a 32-bit int, while the stored 1e10 does not, so a damaged count written back
      // unchanged fails here.
      EXPECT_LE(v, 1e9) << c.members << " " << key;
    }
    // No case stores a route index this server would write.
    EXPECT_EQ(number_of(file, "pref"), 0) << c.members;
  }

  // The next event of a session whose stored sequence number was damaged is
  // numbered from the start, not past the 64-bit range.
  for (const char* id : {"a0000000001", "a0000000002"}) {
    // These two sessions had a sequence number too large and too small for a signed 64-bit
    // integer.
    Json body = id_body(id);
    body["prompt"] = "hello";
    const Json sent = post_json(s, "/api/agent/send", body);
    EXPECT_GE(number_of(sent, "seq"), 0) << id;
    EXPECT_LT(number_of(sent, "seq"), 1000) << id;
    // The run (which finds no model here) writes its events on its own
    // thread; the events route waits for the first.
    Json wait = id_body(id);
    // Asks for the events from the start, so the front one is the first this session ever
    // numbered.
    wait["since"] = 0;
    wait["wait"] = 20;
    const Json view = post_json(s, "/api/agent/events", wait);
    // These are ASSERTs because the next lines dereference the array and take its front element.
    ASSERT_TRUE(view.get("events") && view.get("events")->is_array()) << dump_json(view);
    ASSERT_FALSE(view.get("events")->as_array().empty()) << dump_json(view);
    EXPECT_EQ(number_of(view.get("events")->as_array().front(), "seq"), 1) << id;
    EXPECT_GE(number_of(view, "seq"), 1) << id;
    EXPECT_LT(number_of(view, "seq"), 1000) << id;
  }
}

// One damaged provider entry and one good one share the file. A single real call through the
// damaged entry shows that counting resumes from zero, and the good entry shows that the reset is
// not applied to the whole file.
TEST(StoredNumbers, DamagedUsageCountsReadAsNoneAndTheNextCallCountsFromThere) {
  zt::FakeProvider fp;
  zt::TempDir data;
  zt::write_file(data.file("providers.json"),
                 R"({"providers":[{"id":"fa","name":"Fake A","key":"FAKE_KEY","base_url":")" + fp.base_url() +
                     R"(","models":["model-a"]},{"id":"fb","name":"Fake B","key":"FB_KEY","base_url":"http://127.0.0.1:9/v1","models":["m"]}]})");
  zt::write_file(data.file(".zolva_keys.env"), "FAKE_KEY=sk-fake\n");
  // 86400000 is the number of milliseconds in a day, so the counts are stored under the current
  // day's number.
  const std::string day = std::to_string(now_ms() / 86400000);
  // 9.1e18 still fits a signed 64-bit integer, so requests and total_ms test the accepted range
  // and not only the conversion. The other bad counts are negative or too large to convert.
  zt::write_file(data.file("zolva_data/usage.json"),
                 R"({"day":)" + day +
                     R"(,"providers":{"fa":{"requests":9.1e18,"ok":-4,"failed":1e19,"limited":-1e300,"total_ms":9.1e18,"last_at":-1,"last_error":"old"},)"
                     R"("fb":{"requests":4,"ok":3,"failed":1,"limited":1,"total_ms":40,"last_at":1,"last_error":"x"}}})");
  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server s(o);

  Json test{JsonObject{}};
  test["provider"] = "fa";
  // The only call made through fa; the counts of 1 expected below come from it.
  const Json tested = post_json(s, "/api/keys/test", test);
  EXPECT_TRUE(tested.get("ok") && tested.get("ok")->as_bool()) << dump_json(tested);

  const Json usage = parse_json(s.get("/api/usage").body);
  // These point into the array held by usage, which has to stay alive and unchanged while they are
  // used.
  const Json* fa = nullptr;
  const Json* fb = nullptr;
  for (const Json& p : usage.get("providers")->as_array()) {
    if (get_string(p, "id") == "fa") fa = &p;
    if (get_string(p, "id") == "fb") fb = &p;
  }
  ASSERT_TRUE(fa && fb) << dump_json(usage);
  // 0 from the damaged entry plus the one successful call; the failed and limited counts stay at
  // 0.
  EXPECT_EQ(number_of(*fa, "requests"), 1);
  EXPECT_EQ(number_of(*fa, "ok"), 1);
  EXPECT_EQ(number_of(*fa, "failed"), 0);
  EXPECT_EQ(number_of(*fa, "limited"), 0);
  // Ten minutes in milliseconds: far more than one call to the fake provider takes, and far less
  // than the stored 9.1e18 would give.
  EXPECT_LT(number_of(*fa, "avg_ms"), 600000);
  // Only the bad numbers are dropped; the text beside them stays, even after a successful call.
  EXPECT_EQ(get_string(*fa, "last_error"), "old");
  // An entry in range is kept as stored.
  EXPECT_EQ(number_of(*fb, "requests"), 4);
  // 40 ms over 4 requests gives 10. The divisor is all requests, not the 3 that were ok.
  EXPECT_EQ(number_of(*fb, "avg_ms"), 10);
}

TEST(StoredNumbers, DamagedPhoneTimesReadAsNone) {
  zt::TempDir data;
  const std::string hash(64, 'a');
  zt::write_file(data.file(".zolva_phone.json"),
                 R"({"devices":[)"
                 R"({"created":-5,"hash":")" + hash + R"(","id":"dev-one-1","last_seen":9e18,"name":"one"},)"
                 R"({"created":1e300,"hash":")" + hash + R"(","id":"dev-two-2","last_seen":-1e19,"name":"two"},)"
                 R"({"created":1700000000000,"hash":")" + hash + R"(","id":"dev-ok-33","last_seen":1700000000001,"name":"ok"}],)"
                 R"("enabled":false,"port":4174})" "\n");
  zt::ServerOptions o;
  o.data_dir = data.path;
  zt::Server s(o);
  const Json state = parse_json(s.get("/api/phone").body);
  const Json* devices = state.get("devices");
  ASSERT_TRUE(devices && devices->is_array()) << dump_json(state);
  ASSERT_EQ(devices->as_array().size(), 3u);
  // Pairs of created and last_seen, in the order of the devices in the file.
  const double expected[][2] = {{0, 0}, {0, 0}, {1700000000000, 1700000000001}};
  for (size_t i = 0; i < 3; ++i) {
    const Json& d = devices->as_array()[i];
    EXPECT_EQ(number_of(d, "created"), expected[i][0]) << dump_json(d);
    EXPECT_EQ(number_of(d, "last_seen"), expected[i][1]) << dump_json(d);
  }
  // A save writes the times back in range.
  Json remove{JsonObject{}};
  // Removing the one good device forces a save and leaves only the two damaged ones, so every time
  // still in the file must be 0.
  remove["id"] = "dev-ok-33";
  EXPECT_EQ(s.post("/api/phone/devices/remove", dump_json(remove)).status, 200);
  const Json file = parse_json(zt::read_file(data.file(".zolva_phone.json")));
  ASSERT_EQ(file.get("devices")->as_array().size(), 2u);
  for (const Json& d : file.get("devices")->as_array()) {
    EXPECT_EQ(number_of(d, "created"), 0);
    EXPECT_EQ(number_of(d, "last_seen"), 0);
  }
}

}  // namespace
