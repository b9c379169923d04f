/*
 * Checks the parts of a session that work in memory: the numbered event log, status changes, the
 * JSON views built from them, and the small text and number helpers. Events get their number and
 * time from push, and the views pick a window of them by number, so the numbering has to go on
 * unbroken even after old events are dropped. Most tests use a plain Session without any files.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "server/engine/engine.h"

namespace {

using eng_test::fields;

int64_t seq_of(const Json& e) { return static_cast<int64_t>(e.get("seq")->as_number()); }

TEST(SessionLog, NumbersEventsAndOverwritesTheCallersStamps) {
  eng::Session s;
  Json first = eng::push(s, fields({{"type", "note"}, {"seq", 99}, {"t", "x"}}));
  EXPECT_EQ(seq_of(first), 1);
  EXPECT_TRUE(first.get("t")->is_number());
  EXPECT_EQ(s.next_seq, 2);
  EXPECT_EQ(s.updated, static_cast<int64_t>(first.get("t")->as_number()));
}

TEST(SessionLog, DropsTheOldestFiveHundredPastFourThousand) {
  eng::Session s;
  // The 4001st event passes the limit of 4000, so the oldest 500 go and 3501 remain, numbered 501
  // to 4001. Numbers are not reused.
  for (int i = 0; i < 4001; ++i) eng::note(s, "n");
  ASSERT_EQ(s.events.size(), 3501u);
  EXPECT_EQ(seq_of(s.events.front()), 501);
  EXPECT_EQ(seq_of(s.events.back()), 4001);
  EXPECT_EQ(seq_of(eng::push(s, fields({{"type", "note"}}))), 4002);
}

TEST(SessionLog, StatusEventOnlyOnAChange) {
  eng::Session s;
  // A new session is already "idle", so this is no change and logs nothing.
  eng::set_status(s, "idle");
  EXPECT_TRUE(s.events.empty());
  eng::set_status(s, "done");
  ASSERT_EQ(s.events.size(), 1u);
  EXPECT_EQ(get_string(s.events[0], "type"), "status");
  EXPECT_EQ(get_string(s.events[0], "status"), "done");
  eng::set_status(s, "done");
  EXPECT_EQ(s.events.size(), 1u);
}

TEST(EngineHelpers, TextHelpers) {
  // The limit counts bytes. Two bytes would end inside the two-byte "é", so the whole character is
  // left out and only "h" stays before the ellipsis.
  EXPECT_EQ(eng::clip("h\xC3\xA9llo", 2), "h\xE2\x80\xA6");
  EXPECT_EQ(eng::clip("hello", 5), "hello");
  EXPECT_EQ(eng::clip("hello", 3), "hel\xE2\x80\xA6");
  EXPECT_EQ(eng::clip("\xC3\xA9", 1), "\xE2\x80\xA6");
  EXPECT_EQ(eng::one_line(" a\t\tb \r\n c "), "a b c");
  // Only ASCII letters are lowered; the bytes of "É" stay as they are.
  EXPECT_EQ(eng::lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(eng::fmt_bytes(1023.9), "1023 B");
  EXPECT_EQ(eng::fmt_bytes(1024), "1.0 KB");
  EXPECT_EQ(eng::fmt_bytes(1536), "1.5 KB");
  EXPECT_EQ(eng::fmt_bytes(1048576), "1.0 MB");
}

TEST(EngineHelpers, JsonHelpers) {
  Json t("12abc"), a("abc"), b(true), n(3.5), sp("  7");
  // Text counts by its leading number, so "12abc" gives 12. Text without one, a boolean and a null
  // pointer give the fallback.
  EXPECT_EQ(eng::jnum(&t, -1), 12);
  EXPECT_EQ(eng::jnum(&a, -1), -1);
  EXPECT_EQ(eng::jnum(&b, -1), -1);
  EXPECT_EQ(eng::jnum(&n, -1), 3.5);
  EXPECT_EQ(eng::jnum(&sp, -1), 7);
  EXPECT_EQ(eng::jnum(nullptr, -1), -1);
  // When a key is given twice, the first value wins.
  EXPECT_EQ(dump_json(eng::obj({{"a", 1}, {"a", 2}, {"b", "x"}})), "{\"a\":1,\"b\":\"x\"}");
  eng::Session s;
  s.project = "mine";
  // The session's own project replaces the one in the call, so a call cannot choose another
  // project.
  EXPECT_EQ(dump_json(eng::P(s, fields({{"project", "x"}, {"path", "p"}}))), "{\"path\":\"p\",\"project\":\"mine\"}");
  // Values out of range are clamped, because a plain cast of them to an integer is undefined in
  // C++.
  EXPECT_EQ(eng::to_int64(1e300), INT64_MAX);
  EXPECT_EQ(eng::to_int64(-1e300), INT64_MIN);
  EXPECT_EQ(eng::to_int64(-2.9), -2);
}

TEST(SessionViews, NewSessionAndWindows) {
  eng::Session s;
  Json v = eng::session_view(s, 0, 400);
  EXPECT_EQ(v.as_object().size(), 28u);
  EXPECT_EQ(eng::meta_json(s).as_object().size(), 22u);
  EXPECT_TRUE(v.get("events")->as_array().empty());
  EXPECT_EQ(v.get("seq")->as_number(), 0);
  EXPECT_FALSE(v.get("running")->as_bool());
  EXPECT_EQ(get_string(v, "live"), "");
  EXPECT_EQ(get_string(v, "waiting_kind"), "");
  EXPECT_EQ(v.get("queued")->as_number(), 0);
  EXPECT_EQ(get_string(v, "title"), "New session");

  for (int i = 0; i < 10; ++i) eng::note(s, "n");
  s.queue = {"a", "b"};
  // Since 3 with a limit of 4 gives the first four newer events, 4 to 7, not the latest four. The
  // seq member still reports the newest number, 10.
  v = eng::session_view(s, 3, 4);
  ASSERT_EQ(v.get("events")->as_array().size(), 4u);
  EXPECT_EQ(seq_of(v.get("events")->as_array()[0]), 4);
  EXPECT_EQ(seq_of(v.get("events")->as_array()[3]), 7);
  EXPECT_EQ(v.get("seq")->as_number(), 10);
  EXPECT_EQ(v.get("queued")->as_number(), 2);
  EXPECT_TRUE(eng::session_view(s, 10, 400).get("events")->as_array().empty());
  EXPECT_EQ(eng::session_view(s, -1, 4000).get("events")->as_array().size(), 10u);
}

TEST(SessionIds, FreshIdsHaveTheirForm) {
  eng_test::DataDir data;
  for (int i = 0; i < 20; ++i) {
    std::string id = eng::new_id();
    ASSERT_EQ(id.size(), 11u);
    EXPECT_EQ(id[0], 'a');
    // The search starts at position 1, after the fixed "a".
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), std::string::npos);
    EXPECT_TRUE(eng::valid_session_id(id));
  }
}

}  // namespace
