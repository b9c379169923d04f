#include <gtest/gtest.h>

#include <stdlib.h>

#include "server/auth/auth.h"
#include "server/base/base.h"
#include "server/llm/llm.h"
#include "server/startup.h"
#include "support/harness.h"

namespace {

Route route(const std::string& id) {
  Route r;
  r.id = id;
  r.provider = id.substr(0, id.find(':'));
  return r;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(KeyFile, ParsesLinesAsTheServerReadsThem) {
  const struct {
    std::string text;
    Entries entries;
  } cases[] = {
      {"# comment\n\nSAMPLE_KEY = abc \nEMPTY=\n", {{"SAMPLE_KEY", "abc"}}},
      {"A=b=c", {{"A", "b=c"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"  # not a comment=1\n", {{"# not a comment", "1"}}},
      {"export X=\"q\"\n", {{"export X", "\"q\""}}},
      {"no equals sign\n=value\nname=  \n", {}},
      {"A=1\nA=2", {{"A", "1"}, {"A", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key_file(c.text), c.entries) << c.text;
}

TEST(Port, TakesOneToFiveDigitsElseTheDefault) {
  const struct {
    const char* text;
    int port;
  } cases[] = {
      {nullptr, 4173}, {"", 4173},       {"0", 4173},      {"70000", 4173}, {"-80", 4173},
      {"abc", 4173},   {"8080", 8080},   {" +8080", 8080}, {"8080abc", 8080}, {"65535", 65535},
      {"1", 1},        {"99999999999999999999", 4173},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << (c.text ? c.text : "(unset)");
}

// Root's boxes keep root's reach over every file they see, so a server run
// as root says so; any other user hears nothing of it.
TEST(RootWarning, OnlyRootIsWarned) {
  EXPECT_EQ(root_warning(0),
            "Warning: this server runs as root, so its sandboxed commands and boxes run as root too, without "
            "capabilities: they can read every file root may read that a box does not hide (such as /etc/shadow). "
            "Run the server as your own user.");
  for (uid_t uid : {1u, 1000u, 65534u}) EXPECT_EQ(root_warning(uid), "") << uid;
}

TEST(ModelBlocks, RestoresOnlyBlocksThatHaveNotEnded) {
  zt::TempDir dir;
  setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
  // A block is set for a day: one ending later than that was not written by
  // the server and keeps no route blocked.
  const long long until = now_ms() + 3600000;
  zt::write_file(dir.file("model_health.json"),
                 "{\"p:gone\":{\"reason\":\"P: the provider says this model is not available\","
                 "\"until\":" + std::to_string(until) + "},\"p:old\":{\"reason\":\"old\",\"until\":1000},"
                 "\"p:odd\":\"not an object\",\"p:forever\":{\"reason\":\"x\",\"until\":99999999999999}}");
  restore_model_blocks();
  ASSERT_EQ(g_dead.size(), 1u);
  EXPECT_EQ(g_dead["p:gone"].first, until);
  EXPECT_EQ(route_blocked(route("p:gone")),
            std::optional<std::string>("P: the provider says this model is not available (skipped for 24 h)"));
  EXPECT_EQ(route_blocked(route("p:old")), std::nullopt);
  unsetenv("ZOLVA_DATA_DIR");
}

TEST(ModelBlocks, IgnoresAHealthFileThatIsNotJson) {
  zt::TempDir dir;
  setenv("ZOLVA_DATA_DIR", dir.path.c_str(), 1);
  zt::write_file(dir.file("model_health.json"), "{not json");
  g_dead.clear();  // what an earlier test of this process restored
  EXPECT_NO_THROW(restore_model_blocks());
  EXPECT_TRUE(g_dead.empty());
  unsetenv("ZOLVA_DATA_DIR");
}

}  // namespace
