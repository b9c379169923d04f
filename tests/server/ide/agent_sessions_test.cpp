// Saved agent sessions end to end: save, list, load, delete, refusals and
// pruning to the newest hundred.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "ide_client.h"

namespace {

using ide_test::Answer;
using ide_test::error_of;
using ide_test::obj;

// prefix followed by the number in decimal.
std::string numbered(const char* prefix, int i) {
  // The copy into a std::string matters: adding an int to the char pointer itself would move the
  // pointer, not append digits. numbered("s", 7) gives "s7".
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

// googletest builds a new fixture for each test, so a test begins with its own server and no
// sessions left by another. srv must stay the first member: the initializers of dir and store both
// use it, and members are initialized in declaration order. Through store the tests check the
// files on disk and plant files that a save would refuse or rewrite.
struct SessionsTest : ::testing::Test {
  zt::Server srv;
  std::string dir = ide_test::make_project(srv, "demo");
  std::string store = srv.data_dir + "/.zolva_agent/demo";

  // The body is taken by value, so adding the project does not change the caller's JSON; the table
  // in Refusals relies on this when it prints its bodies.
  Answer call(const std::string& action, Json body) {
    body["project"] = "demo";
    return ide_test::post(srv, "agent/" + action, body);
  }
  Answer save(const std::string& id, const std::string& data, const Json& meta) {
    return call("save", obj({{"id", id}, {"data", data}, {"meta", meta}}));
  }
  std::vector<std::string> listed_titles() {
    Answer a = call("list", obj({}));
    std::vector<std::string> out;
    // The loop walks an array inside a.body, so the answer has to stay in a named variable while
    // it runs. Titles keep the order the server sent, which the sorting checks depend on.
    for (const Json& s : a.body.get("sessions")->as_array()) out.push_back(get_string(s, "title"));
    return out;
  }
};

TEST_F(SessionsTest, SaveLoadListDelete) {
  EXPECT_EQ(call("list", obj({})).text, "{\"sessions\":[]}");
  // The text is neither valid JSON nor valid UTF-8, so the comparisons below fail if the data is
  // parsed or re-encoded anywhere between save, file and load.
  const std::string data = "{\"messages\": [1, 2, 3]} not even JSON \xff";
  Answer s = save("chat-1", data, obj({{"title", "first"}, {"updated", 5}, {"z", obj({{"b", 1}, {"a", 2}})}}));
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.text, "{\"ok\":true}");
  EXPECT_EQ(zt::read_file(store + "/chat-1.json"), data);
  // Metadata is stored compactly with sorted keys: z was built with b before a, and the file has a
  // before b.
  EXPECT_EQ(zt::read_file(store + "/chat-1.meta.json"), "{\"title\":\"first\",\"updated\":5,\"z\":{\"a\":2,\"b\":1}}");
  struct stat st;
  ASSERT_EQ(stat((store + "/chat-1.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Answer l = call("load", obj({{"id", "chat-1"}}));
  EXPECT_EQ(l.status, 200);
  EXPECT_EQ(get_string(l.body, "data"), data);

  save("b", "x", obj({{"title", "second"}, {"updated", 9}}));
  save("c", "x", obj({{"title", "third"}}));
  // The time here is a string. If it were read as the number 12, "fourth" would come before
  // "second" with its 9.
  save("d", "x", obj({{"title", "fourth"}, {"updated", "12"}}));
  // Both files are planted past the save route and must be skipped without failing the list. The
  // big one is valid JSON of just over 64,000 bytes; its 99 would put it first if it were listed.
  zt::write_file(store + "/broken.meta.json", "{not json");
  zt::write_file(store + "/big.meta.json", "{\"title\":\"" + std::string(64001, 'x') + "\",\"updated\":99}");
  std::vector<std::string> titles = listed_titles();
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], "second");
  EXPECT_EQ(titles[1], "first");
  // No "updated" number: both sort as 0, after the others.
  EXPECT_TRUE((titles[2] == "third" && titles[3] == "fourth") || (titles[2] == "fourth" && titles[3] == "third"));

  // Saving again replaces both files.
  save("chat-1", "new data", obj({{"title", "first again"}, {"updated", 1}}));
  EXPECT_EQ(get_string(call("load", obj({{"id", "chat-1"}})).body, "data"), "new data");

  EXPECT_EQ(call("delete", obj({{"id", "chat-1"}})).text, "{\"ok\":true}");
  EXPECT_FALSE(zt::file_exists(store + "/chat-1.json"));
  EXPECT_FALSE(zt::file_exists(store + "/chat-1.meta.json"));
  Answer gone = call("load", obj({{"id", "chat-1"}}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error_of(gone), "That session no longer exists.");
  // Deleting a session that is already gone still succeeds, unlike loading it.
  EXPECT_EQ(call("delete", obj({{"id", "chat-1"}})).text, "{\"ok\":true}");
}

TEST_F(SessionsTest, Refusals) {
  const std::string id48(48, 'a');
  // The rows also pin the order of checks: "foo" without an id gets the id error, and only with a
  // valid id the unknown action. Missing, empty or non-string data shares the answer for oversized
  // data. The id with a zero byte needs its explicit length 3, or the string would end after "a".
  // The last row's 59,993 characters plus 8 bytes of {"t":""} make 60,001, one over the limit.
  struct Case {
    std::string action;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"load", obj({}), 400, "Invalid session id."},
      {"load", obj({{"id", ""}}), 400, "Invalid session id."},
      {"load", obj({{"id", std::string(49, 'a')}}), 400, "Invalid session id."},
      {"load", obj({{"id", "a.b"}}), 400, "Invalid session id."},
      {"load", obj({{"id", "a/b"}}), 400, "Invalid session id."},
      {"load", obj({{"id", "../x"}}), 400, "Invalid session id."},
      {"load", obj({{"id", std::string("a\0b", 3)}}), 400, "Invalid session id."},
      {"load", obj({{"id", 12}}), 400, "Invalid session id."},
      {"foo", obj({}), 400, "Invalid session id."},
      {"foo", obj({{"id", "ok"}}), 404, "Unknown agent action."},
      {"list/x", obj({{"id", "ok"}}), 404, "Unknown agent action."},
      {"load", obj({{"id", id48}}), 404, "That session no longer exists."},
      {"save", obj({{"id", "s"}, {"meta", obj({})}}), 413, "The session is too large to save."},
      {"save", obj({{"id", "s"}, {"data", ""}, {"meta", obj({})}}), 413, "The session is too large to save."},
      {"save", obj({{"id", "s"}, {"data", 5}, {"meta", obj({})}}), 413, "The session is too large to save."},
      {"save", obj({{"id", "s"}, {"data", std::string(6000001, 'd')}, {"meta", obj({})}}), 413,
       "The session is too large to save."},
      {"save", obj({{"id", "s"}, {"data", "x"}}), 400, "Missing session meta."},
      {"save", obj({{"id", "s"}, {"data", "x"}, {"meta", "title"}}), 400, "Missing session meta."},
      {"save", obj({{"id", "s"}, {"data", "x"}, {"meta", JsonArray{}}}), 400, "Missing session meta."},
      {"save", obj({{"id", "s"}, {"data", "x"}, {"meta", obj({{"t", std::string(59993, 'm')}})}}), 413,
       "Session meta too large."},
  };
  for (const Case& c : cases) {
    Answer a = call(c.action, c.body);
    // The body is cut to 80 characters in the message because one row carries six million bytes.
    EXPECT_EQ(a.status, c.status) << c.action << " " << dump_json(c.body).substr(0, 80);
    EXPECT_EQ(error_of(a), c.error) << c.action << " " << dump_json(c.body).substr(0, 80);
  }
  // The save rows all use the id "s", so this one check shows that no refused save left a data
  // file.
  EXPECT_FALSE(zt::file_exists(store + "/s.json"));
}

TEST_F(SessionsTest, LimitsThatAreAccepted) {
  // 59,992 bytes of text give exactly 60,000 bytes of metadata.
  EXPECT_EQ(save(std::string(48, 'Z'), std::string(6000000, 'd'), obj({{"t", std::string(59992, 'm')}})).status,
            200);
  EXPECT_EQ(zt::read_file(store + "/" + std::string(48, 'Z') + ".json").size(), 6000000u);
  Answer l = call("load", obj({{"id", std::string(48, 'Z')}}));
  EXPECT_EQ(get_string(l.body, "data").size(), 6000000u);
  // A data file grown past the read limit is no longer loaded.
  zt::write_file(store + "/huge.json", std::string(6500001, 'h'));
  // An oversized file gets the same answer as a missing one. It is written directly because a save
  // stops at 6,000,000 bytes.
  EXPECT_EQ(error_of(call("load", obj({{"id", "huge"}}))), "That session no longer exists.");
}

TEST_F(SessionsTest, ProjectsKeepTheirOwnSessions) {
  ide_test::make_project(srv, "other");
  save("same", "demo data", obj({{"updated", 1}}));
  // This posts directly because save() always names "demo". It comes second, so a store shared
  // between projects would overwrite "demo data" and fail the next check.
  ide_test::post(srv, "agent/save", obj({{"project", "other"}, {"id", "same"}, {"data", "other data"}, {"meta", obj({})}}));
  EXPECT_EQ(get_string(call("load", obj({{"id", "same"}})).body, "data"), "demo data");
  Answer o = ide_test::post(srv, "agent/load", obj({{"project", "other"}, {"id", "same"}}));
  EXPECT_EQ(get_string(o.body, "data"), "other data");
}

TEST_F(SessionsTest, TheHundredAndFirstSaveRemovesTheOldest) {
  for (int i = 0; i < 100; ++i) ASSERT_EQ(save(numbered("s", i), "x", obj({{"updated", i}})).status, 200);
  // Make s7 the oldest by its metadata file's time, whatever its name or "updated".
  struct timeval old[2] = {{1000000, 0}, {1000000, 0}};
  // The time must be set before the next save, which does the pruning. Only the metadata file is
  // aged, yet the data file has to go with it.
  ASSERT_EQ(utimes((store + "/s7.meta.json").c_str(), old), 0);
  ASSERT_EQ(save("s100", "x", obj({{"updated", 100}})).status, 200);
  EXPECT_FALSE(zt::file_exists(store + "/s7.meta.json"));
  EXPECT_FALSE(zt::file_exists(store + "/s7.json"));
  // s0 has the lowest "updated", so it would be the one removed if pruning went by that number.
  EXPECT_TRUE(zt::file_exists(store + "/s0.meta.json"));
  EXPECT_TRUE(zt::file_exists(store + "/s100.json"));
  EXPECT_EQ(call("list", obj({})).body.get("sessions")->as_array().size(), 100u);
}

TEST_F(SessionsTest, ListShowsAtMostTwoHundred) {
  // The files are written directly, since saving would prune to a hundred. They have no data files
  // beside them, so the list works from metadata alone.
  for (int i = 0; i < 205; ++i)
    zt::write_file(store + "/" + numbered("m", i) + ".meta.json", numbered("{\"updated\":", i) + "}");
  Answer a = call("list", obj({}));
  const JsonArray& sessions = a.body.get("sessions")->as_array();
  ASSERT_EQ(sessions.size(), 200u);
  EXPECT_EQ(sessions.front().get("updated")->as_number(), 204);
  // The newest 200 of 0 to 204 run from 204 down to 5; 0 to 4 are cut off.
  EXPECT_EQ(sessions.back().get("updated")->as_number(), 5);
}

}  // namespace

namespace {

TEST(SessionsStore, AFailedWriteIsReported) {
  zt::Server srv;
  ide_test::make_project(srv, "demo");
  // The project's sessions folder cannot be made: a file stands in its place.
  zt::write_file(srv.data_dir + "/.zolva_agent/demo", "not a folder");
  // Every field is valid here, so the request passes the refusal checks and fails only at writing.
  Answer a = ide_test::post(srv, "agent/save", obj({{"project", "demo"}, {"id", "s"}, {"data", "x"}, {"meta", obj({})}}));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(error_of(a), "Could not save the session.");
  // Listing treats the unusable folder as having no sessions instead of reporting an error.
  EXPECT_EQ(ide_test::post(srv, "agent/list", obj({{"project", "demo"}})).text, "{\"sessions\":[]}");
}

}  // namespace
