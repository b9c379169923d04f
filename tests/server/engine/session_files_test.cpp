/*
 * Checks how sessions and manifests go to disk and come back. A session is saved as JSON and
 * rebuilt by load_session, while get_session adds a check of the id and a table of loaded records,
 * so that repeated lookups share one object. Most tests write a hand-made file where the engine
 * expects it and then load it, to show how odd or damaged content is read. Each test creates its
 * DataDir first, because the files lie below it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "server/base/base.h"
#include "server/engine/engine.h"

namespace {

using eng_test::fields;

TEST(SessionFiles, SavesTheLastThreeThousandEventsAndContinuesNumbering) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  // 3500 events still fit in memory, so the cut happens in the save: numbers 1 to 500 are left
  // out, the file starts at 501, and the next number stays 3501.
  for (int i = 0; i < 3500; ++i) eng::note(*s, "n");
  s->convo = {{"user", "hi"}, {"assistant", "yes"}};
  s->status = "running";
  ASSERT_TRUE(eng::save(*s));
  Json file = parse_json(zt::read_file(eng::session_file(s->id)));
  EXPECT_EQ(file.as_object().size(), 30u);
  EXPECT_EQ(file.get("events")->as_array().size(), 3000u);
  EXPECT_EQ(file.get("events")->as_array()[0].get("seq")->as_number(), 501);
  EXPECT_EQ(file.get("next_seq")->as_number(), 3501);
  EXPECT_EQ(dump_json(*file.get("convo")), "[{\"content\":\"hi\",\"role\":\"user\"},{\"content\":\"yes\",\"role\":\"assistant\"}]");

  auto back = eng::load_session(s->id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->events.size(), 3000u);
  // The file said "running", but no run survives a reload, so the status becomes "interrupted".
  EXPECT_EQ(back->status, "interrupted");
  EXPECT_EQ(back->convo, s->convo);
  EXPECT_EQ(eng::push(*back, fields({{"type", "note"}})).get("seq")->as_number(), 3501);
}

TEST(SessionFiles, LoadsEachMemberOnItsOwn) {
  eng_test::DataDir data;
  const std::string id = "a0000000001";
  // Each member falls back by itself. The text "1234" is read as a number for created, but "7" is
  // not for steps; 7.9 and 12.7 are cut to 7 and 12; an interactive of 0 is no boolean and leaves
  // the default true. Statuses that need a live run, "waiting" and "queued", become "interrupted".
  const struct {
    const char* file;
    const char* status;
    const char* title;
    int64_t created;
    int steps;
    bool interactive;
    int max_steps;
  } cases[] = {
      {R"({"status":"paused"})", "paused", "Session", 0, 0, true, 40},
      {R"({"status":"waiting","title":"T","created":"1234","steps":"7"})", "interrupted", "T", 1234, 0, true, 40},
      {R"({"status":"done","interactive":0,"max_steps":500,"steps":7.9,"created":12.7})", "done", "Session", 12, 7,
       true, 500},
      {R"({"status":"queued","interactive":false,"created":"abc"})", "interrupted", "Session", 0, 0, false, 40},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_private(eng::session_file(id), c.file));
    auto s = eng::load_session(id);
    ASSERT_TRUE(s) << c.file;
    EXPECT_EQ(s->id, id);
    EXPECT_EQ(s->status, c.status) << c.file;
    EXPECT_EQ(s->title, c.title) << c.file;
    EXPECT_EQ(s->created, c.created) << c.file;
    EXPECT_EQ(s->steps, c.steps) << c.file;
    EXPECT_EQ(s->interactive, c.interactive) << c.file;
    EXPECT_EQ(s->max_steps, c.max_steps) << c.file;
    EXPECT_EQ(s->next_seq, 1);
  }
  // Valid JSON that is not an object, text that is not JSON and an empty file all give no session.
  for (const char* bad : {"[1]", "not json", ""}) {
    ASSERT_TRUE(write_file_private(eng::session_file(id), bad));
    EXPECT_FALSE(eng::load_session(id)) << bad;
  }
}

TEST(SessionFiles, LookupRefusesMalformedIdsAndKeepsOneRecordPerId) {
  eng_test::DataDir data;
  // A run file placed where a path-like id would lead must never be read.
  ASSERT_TRUE(write_file_private(data.file("x.json"), "{}"));
  for (const std::string& id : std::vector<std::string>{"../x", "", std::string(41, 'a'), "a/b", "a.b", "\xC3\xA9"})
    EXPECT_FALSE(eng::get_session(id)) << id;
  EXPECT_FALSE(eng::get_session("a1234567890"));
  // Failed lookups must not leave empty entries in the table.
  EXPECT_TRUE(eng::g_sessions.empty());
  ASSERT_TRUE(write_file_private(eng::session_file("a1234567890"), R"({"title":"x"})"));
  auto one = eng::get_session("a1234567890");
  ASSERT_TRUE(one);
  EXPECT_EQ(one, eng::get_session("a1234567890"));
}

TEST(SessionFiles, ManifestValuesThatAreNotTextReadAsEmpty) {
  eng_test::DataDir data;
  ASSERT_TRUE(write_file_private(eng::manifest_file("a1"), R"({"a.txt":"ff","b":3})"));
  auto m = eng::load_manifest("a1");
  // The size is checked first, because looking up a key with [] can itself add it.
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["a.txt"], "ff");
  EXPECT_EQ(m["b"], "");
  EXPECT_TRUE(eng::load_manifest("a2").empty());
}

TEST(SessionFiles, AFailedSaveIsToldOnceAndTheOldFileStays) {
  eng_test::DataDir data;
  auto s = eng_test::make_session();
  ASSERT_TRUE(eng::save(*s));
  const std::string before = zt::read_file(eng::session_file(s->id));
  // A folder where the temporary file would go makes every write fail.
  std::filesystem::create_directories(eng::session_file(s->id) + ".tmp");
  EXPECT_FALSE(eng::save(*s));
  EXPECT_FALSE(eng::save(*s));
  // Two failed saves give one event: save_failed remembers that the user was told, and the next
  // good save clears it.
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_EQ(get_string(s->events[0], "text"), "Could not save this session to disk.");
  EXPECT_EQ(zt::read_file(eng::session_file(s->id)), before);
  std::filesystem::remove(eng::session_file(s->id) + ".tmp");
  EXPECT_TRUE(eng::save(*s));
  EXPECT_FALSE(s->save_failed);
}

}  // namespace
