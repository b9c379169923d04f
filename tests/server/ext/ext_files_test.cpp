// "/api/dev/ext/" end to end: files of the extensions folder and of a
// project, and read-only access to the agents' folders in the home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "server/base/base.h"
#include "server/json_calls.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace json_calls;

// Member order matters: members are built in the order declared, and the server's setup needs the
// path of the home folder. They are destroyed in reverse, so the server goes before the folder it
// uses.
struct Rig {
  zt::TempDir home;
  zt::Server srv;
  Rig() : srv(with_home(home.path)) {}
  // A body without "scope" addresses the extensions folder; the "user" and "project" scopes have
  // to be named.
  Answer ext(const std::string& action, const Json& body) { return post(srv, "/api/dev/ext/" + action, body); }
};

TEST(ExtFiles, WriteReadListDeleteInTheExtensionsFolder) {
  Rig rig;
  // The test does not create skills/new, so the write has to make the parent folders.
  auto w = rig.ext("write", obj({{"path", "skills/new/SKILL.md"}, {"content", "hello\r\n"}}));
  ASSERT_EQ(w.status, 200) << w.text;
  EXPECT_EQ(zt::read_file(rig.srv.data_dir + "/ext/skills/new/SKILL.md"), "hello\r\n");
  auto r = rig.ext("read", obj({{"path", "skills/new/SKILL.md"}}));
  // The carriage return is kept on disk, as checked above, but the text sent back shows it as "?".
  EXPECT_EQ(get_string(r.body, "content"), "hello?\n");
  EXPECT_FALSE(r.body.get("binary")->as_bool());
  auto l = rig.ext("list", obj({{"path", "skills"}}));
  EXPECT_EQ(dump_json(*l.body.get("entries")), "[{\"dir\":true,\"name\":\"new\"}]");
  // Listing a folder that does not exist gives an empty list, not an error.
  EXPECT_EQ(rig.ext("list", obj({{"path", "missing"}})).text, "{\"entries\":[]}");

  // base64 writes bytes; a binary file reads as binary.
  ASSERT_EQ(rig.ext("write", obj({{"path", "themes/x.bin"}, {"content", "AAEC"}, {"base64", true}})).status, 200);
  EXPECT_TRUE(rig.ext("read", obj({{"path", "themes/x.bin"}})).body.get("binary")->as_bool());
  // One base64 character carries 6 bits, less than a byte, so "A" alone cannot be decoded.
  auto bad64 = rig.ext("write", obj({{"path", "a.txt"}, {"content", "A"}, {"base64", true}}));
  EXPECT_EQ(bad64.status, 500);
  EXPECT_EQ(get_string(bad64.body, "error"), "File data is not valid base64.");

  // A rewrite keeps the file's mode and leaves no temporary file behind.
  const std::string f = rig.srv.data_dir + "/ext/commands/run.md";
  zt::write_file(f, "old");
  // An unusual mode, so that a file recreated with common default permissions would be noticed.
  chmod(f.c_str(), 0640);
  ASSERT_EQ(rig.ext("write", obj({{"path", "commands/run.md"}, {"content", "new"}})).status, 200);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(zt::read_file(f), "new");
  EXPECT_EQ(dump_json(*rig.ext("list", obj({{"path", "commands"}})).body.get("entries")),
            "[{\"dir\":false,\"name\":\"run.md\"}]");

  // The folder still contains SKILL.md, so delete has to remove a whole tree. Deleting something
  // that is not there also answers ok, which makes a repeated delete harmless.
  EXPECT_TRUE(rig.ext("delete", obj({{"path", "skills/new"}})).body.get("ok")->as_bool());
  EXPECT_FALSE(fs::exists(rig.srv.data_dir + "/ext/skills/new"));
  EXPECT_TRUE(rig.ext("delete", obj({{"path", "skills/none"}})).body.get("ok")->as_bool());
}

TEST(ExtFiles, Refusals) {
  Rig rig;
  // These files really exist, so a refusal below comes from the path rules and not from a missing
  // file.
  zt::write_file(rig.home.path + "/.claude/settings.json", "{\"a\":1}");
  zt::write_file(rig.home.path + "/.profile", "secret profile");
  zt::write_file(rig.home.path + "/.ssh/id_rsa", "SECRET-KEY");
  // Both links lie inside a permitted folder but lead out of it. A check of the path text alone
  // would accept them, so the target has to be resolved too.
  fs::create_symlink(rig.home.path + "/.ssh/id_rsa", rig.home.path + "/.claude/key");
  fs::create_directories(rig.srv.data_dir + "/projects/p");
  fs::create_symlink("/etc", rig.srv.data_dir + "/projects/p/etc");
  const std::string deny = "Only Claude Code / Codex / OpenCode / Cursor / Gemini folders can be read.";
  const std::string mcp = "MCP and plugin settings are changed in Extensions \xE2\x80\xBA MCP, not as files.";
  // The cases also fix the order of the checks. "move" with an empty path answers "Bad path." and
  // with a good path "Unknown action.", so the path is judged before the action. Names count
  // wherever they lie: .mcp.json is refused inside a plugin folder as well. Scope names are
  // case-sensitive, so "User" is unknown.
  const std::vector<Refusal> cases = {
      {"read", obj({{"scope", "User"}, {"path", "x"}}), 400, "Unknown scope."},
      {"read", obj({{"scope", "project"}, {"project", ".p"}, {"path", "x"}}), 400, "Invalid project."},
      {"read", obj({{"scope", "user"}, {"path", ".profile"}}), 403, deny},
      {"read", obj({{"scope", "user"}, {"path", ".claude"}}), 403, deny},
      {"read", obj({{"scope", "user"}, {"path", ".claude/../.profile"}}), 403, deny},
      {"list", obj({{"scope", "user"}, {"path", ".claude/skills"}}), 403, deny},
      {"read", obj({{"scope", "user"}, {"path", ".claude/key"}}), 400, "Bad path."},
      {"read", obj({{"path", std::string(501, 'a')}}), 400, "Bad path."},
      {"read", obj({{"path", "a\\b"}}), 400, "Bad path."},
      {"read", obj({{"path", "/etc/passwd"}}), 400, "Bad path."},
      {"read", obj({{"path", "a/../../b"}}), 400, "Bad path."},
      {"read", obj({{"scope", "project"}, {"project", "p"}, {"path", "etc/passwd"}}), 400, "Bad path."},
      {"write", obj({{"scope", "project"}, {"project", "p"}, {"path", "etc/zolva-x"}}), 400, "Bad path."},
      {"read", obj({{"path", "nothing.md"}}), 404, "Not found."},
      {"read", obj({{"path", "skills"}}), 404, "Not found."},
      {"delete", obj({{"path", "."}}), 400, "Bad path."},
      {"delete", obj({{"path", "x/.."}}), 400, "Bad path."},
      {"write", obj({{"path", "mcp.json"}, {"content", "{}"}}), 403, mcp},
      {"write", obj({{"path", "plugins/x/.mcp.json"}, {"content", "{}"}}), 403, mcp},
      {"delete", obj({{"path", "plugins.json"}}), 403, mcp},
      {"move", obj({{"path", "a.md"}}), 404, "Unknown action."},
      {"move", obj({{"path", ""}}), 400, "Bad path."},
  };
  expect_refusals(cases, [&](const std::string& action, const Json& body) { return rig.ext(action, body); });
  // Reading a permitted file in the same scope must work, which shows that the refusals above do
  // not simply block the whole scope.
  auto ok = rig.ext("read", obj({{"scope", "user"}, {"path", ".claude/settings.json"}}));
  EXPECT_EQ(get_string(ok.body, "content"), "{\"a\":1}");
}

}  // namespace
