// The settings sync store through the real binary: the version check, the
// stored text answered as it is, and the client header on saves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/base/base.h"
#include "support/harness.h"

namespace {

TEST(SyncRoute, StoresNewerVersionsAndAnswersConflicts) {
  zt::TempDir data;
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  zt::Server srv(opt);
  const std::string file = data.file("zolva_data/store.json");
  EXPECT_EQ(srv.get("/api/sync").body, R"({"updated":0})");

  const struct {
    std::string stored;  // "" = no file
    std::string body;
    int status;
  } cases[] = {
      {"", R"({"updated":"1","data":{}})", 400},
      {"", R"({"updated":1,"data":[]})", 400},
      {"", R"({"updated":1})", 400},
      {R"({"data":{},"updated":5})", R"({"updated":6,"data":{"a":1}})", 200},
      {R"({"data":{},"updated":7})", R"({"updated":8,"base":7,"data":{}})", 200},
      {R"({"data":{},"updated":7})", R"({"updated":8,"base":6,"data":{}})", 409},
      {R"({"data":{},"updated":7})", R"({"updated":8,"base":6,"force":true,"data":{}})", 200},
      {R"({"data":{},"updated":7})", R"({"updated":8,"base":6,"force":"true","data":{}})", 409},
      {R"({"data":{},"updated":7})", R"({"updated":3,"data":{}})", 409},
      {"not json", R"({"updated":1,"data":{"b":2}})", 200},
  };
  for (const auto& c : cases) {
    std::remove(file.c_str());
    if (!c.stored.empty()) zt::write_file(file, c.stored);
    zt::HttpResponse r = srv.post("/api/sync", c.body);
    EXPECT_EQ(r.status, c.status) << c.stored << " " << c.body << " " << r.body;
    if (c.status == 409) {
      EXPECT_EQ(r.body, c.stored);
      EXPECT_EQ(zt::read_file(file), c.stored);
    } else if (c.status == 400) {
      EXPECT_EQ(get_string(parse_json(r.body), "error"), "Send {updated, data}.");
    } else {
      const Json sent = parse_json(c.body);
      EXPECT_EQ(r.body, R"({"mirrored":false,"ok":true,"updated":)" + dump_json(*sent.get("updated")) + "}");
      EXPECT_EQ(zt::read_file(file),
                R"({"data":)" + dump_json(*sent.get("data")) + R"(,"updated":)" + dump_json(*sent.get("updated")) + "}");
    }
  }
  // GET answers the stored bytes as they are, JSON or not.
  zt::write_file(file, "not json at all");
  EXPECT_EQ(srv.get("/api/sync").body, "not json at all");
  // A page of another local site cannot replace the settings.
  EXPECT_EQ(srv.request("POST", "/api/sync", R"({"updated":99,"data":{}})", {}, false).status, 403);
  EXPECT_EQ(zt::read_file(file), "not json at all");
}

}  // namespace
