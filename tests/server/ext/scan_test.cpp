// POST "/api/dev/scan" end to end, and the "/api/dev/" router's entry checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "server/base/base.h"
#include "server/json_calls.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace json_calls;

// Each test starts its own server on a temporary home folder, writes files into a project or that
// home, posts to the dev routes over HTTP and checks the answers. The scan helper reduces an
// answer to a set of "scope kind path" strings, so tests can ask for an entry without caring about
// its position. Files must be on disk before the scan that should see them.
struct Rig {
  // Declared before the server because members are built in this order: the server's options need
  // the home path. Destruction runs backwards, so the server goes before the folders.
  zt::TempDir home;
  zt::TempDir outside;
  zt::Server srv;
  Rig() : srv(with_home(home.path)) {}
  // Creates the folder under the server's data folder; the same bare name then goes into the
  // request's "project".
  std::string project(const std::string& name) {
    std::string dir = srv.data_dir + "/projects/" + name;
    fs::create_directories(dir);
    return dir;
  }
  // "scope kind path" of every entry.
  std::set<std::string> scan(const Json& body, Answer* keep = nullptr) {
    // A status other than 200 is recorded but does not stop the helper; an answer without "files"
    // gives an empty set.
    auto a = post(srv, "/api/dev/scan", body);
    EXPECT_EQ(a.status, 200) << a.text;
    // A set folds duplicates, so an entry listed twice would not show here.
    std::set<std::string> out;
    if (const Json* files = a.body.get("files"))
      for (const Json& f : files->as_array())
        out.insert(get_string(f, "scope") + " " + get_string(f, "kind") + " " + get_string(f, "path"));
    if (keep) *keep = a;
    return out;
  }
};

TEST(Scan, ListsAProjectsAgentFilesAndNothingOutsideIt) {
  Rig rig;
  const std::string p = rig.project("demo");
  zt::write_file(p + "/AGENTS.md", "Be brief.\r\n");
  zt::write_file(p + "/.claude/commands/git/commit.md", "commit");
  zt::write_file(p + "/.claude/agents/top.md", "agent");
  zt::write_file(p + "/.claude/agents/sub/x.md", "not taken: agents do not recurse");
  // The capital extension checks that matching .md ignores case; this file is expected in the
  // list.
  zt::write_file(p + "/.cursor/rules/notes.MD", "rule");
  zt::write_file(p + "/.claude/skills/pdf/SKILL.md", "---\nname: pdf\n---\n");
  zt::write_file(p + "/.claude/skills/pdf/scripts/run.sh", "echo");
  zt::write_file(p + "/.claude/settings.json", "{}");
  // The explicit length of 3 keeps the NUL byte; without it the string would end after "a" and the
  // file would be plain text.
  zt::write_file(p + "/.zolva/rules/bin.md", std::string("a\0b", 3));
  // Links out of the project: a secret file and a whole folder.
  zt::write_file(rig.outside.path + "/credentials.md", "SECRET-OUTSIDE");
  zt::write_file(rig.outside.path + "/rules/leak.md", "SECRET-FOLDER");
  fs::create_symlink(rig.outside.path + "/credentials.md", p + "/CLAUDE.md");
  fs::create_directories(p + "/.cursor");
  // The link needs .zolva/rules to exist already, which writing bin.md above took care of.
  fs::create_symlink(rig.outside.path + "/rules", p + "/.zolva/rules/linked");
  fs::create_symlink(rig.outside.path, p + "/.claude/commands/out");
  // A link that stays inside the project is fine.
  fs::create_symlink(p + "/AGENTS.md", p + "/GEMINI.md");
  // User scope: a rule, and a link inside ~/.claude that points elsewhere in HOME.
  zt::write_file(rig.home.path + "/.claude/CLAUDE.md", "user rule");
  zt::write_file(rig.home.path + "/.ssh/id_rsa.md", "SECRET-KEY");
  fs::create_directories(rig.home.path + "/.claude/commands");
  // The target is still under HOME but outside .claude, so staying within HOME is not enough for a
  // user entry.
  fs::create_symlink(rig.home.path + "/.ssh/id_rsa.md", rig.home.path + "/.claude/commands/key.md");

  Answer a;
  auto got = rig.scan(obj({{"project", "demo"}}), &a);
  for (const char* want : {"project rule AGENTS.md", "project rule GEMINI.md", "project command .claude/commands/git/commit.md",
                           "project agent .claude/agents/top.md", "project rule .cursor/rules/notes.MD",
                           "project skill .claude/skills/pdf/SKILL.md", "project hooks .claude/settings.json",
                           "user rule .claude/CLAUDE.md"})
    EXPECT_TRUE(got.count(want)) << want << "\n" << a.text;
  EXPECT_FALSE(got.count("project agent .claude/agents/sub/x.md"));
  EXPECT_FALSE(got.count("project rule .zolva/rules/bin.md"));
  // Searches the raw answer, so a leaked content is caught under whatever path or field it
  // appears.
  for (const char* secret : {"SECRET-OUTSIDE", "SECRET-FOLDER", "SECRET-KEY"})
    EXPECT_EQ(a.text.find(secret), std::string::npos) << secret << "\n" << a.text;
  for (const std::string& e : got) EXPECT_EQ(e.find(".."), std::string::npos) << e;

  for (const Json& f : a.body.get("files")->as_array()) {
    if (get_string(f, "path") == "AGENTS.md") {
      // The carriage return comes back as "?" while the line feed stays.
      EXPECT_EQ(get_string(f, "content"), "Be brief.?\n");
    }
    if (get_string(f, "kind") == "skill") {
      // A skill carries the other files of its folder by path; SKILL.md itself is not among them.
      EXPECT_EQ(dump_json(*f.get("files")), "[\".claude/skills/pdf/scripts/run.sh\"]");
    }
  }
  EXPECT_EQ(get_string(a.body, "ext_root"), rig.srv.data_dir + "/ext");
  EXPECT_NE(get_string(a.body, "tool").find(" tool"), std::string::npos);
  EXPECT_TRUE(a.body.get("agents_cli")->is_array());

  // "no_user" true leaves the home folder out; a bad project name is no error.
  auto no_user = rig.scan(obj({{"project", "demo"}, {"no_user", true}}));
  EXPECT_FALSE(no_user.count("user rule .claude/CLAUDE.md"));
  auto bad = rig.scan(obj({{"project", "../x"}, {"no_user", true}}));
  // rfind from position 0 can match only at the start, so this rejects entries of project scope.
  for (const std::string& e : bad) EXPECT_NE(e.rfind("project", 0), 0u) << e;
}

TEST(Scan, SizeLimits) {
  Rig rig;
  const std::string p = rig.project("big");
  // The limit is inclusive: 300000 bytes are listed, 300001 are not.
  zt::write_file(p + "/.claude/commands/exact.md", std::string(300000, 'a'));
  zt::write_file(p + "/.claude/commands/over.md", std::string(300001, 'a'));
  std::string late_nul(9000, 'b');
  // Index 8192 is the 8193rd byte. A NUL here leaves the file listed, while bin.md in the test
  // above, with its NUL at index 1, is dropped.
  late_nul[8192] = '\0';
  zt::write_file(p + "/.claude/commands/late.md", late_nul);
  auto got = rig.scan(obj({{"project", "big"}, {"no_user", true}}));
  EXPECT_TRUE(got.count("project command .claude/commands/exact.md"));
  EXPECT_FALSE(got.count("project command .claude/commands/over.md"));
  EXPECT_TRUE(got.count("project command .claude/commands/late.md"));
}

// The cases pin the order of the checks: a GET without the client header gets 403, not 405, and a
// GET to an unknown route gets 405, not 404. Methods are case-sensitive, and a longer name or a
// trailing slash does not match a route.
TEST(DevRouter, EntryChecksComeFirst) {
  Rig rig;
  struct Case {
    std::string method, path, body;
    bool client;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/api/dev/scan", "", false, 403, "Missing client header."},
      {"GET", "/api/dev/nothing", "", true, 405, "Use POST."},
      {"post", "/api/dev/scan", "{}", true, 405, "Use POST."},
      {"POST", "/api/dev/scan", "", true, 400, "Invalid JSON: Unexpected end of input"},
      {"POST", "/api/dev/mcp", "{}", true, 404, "Not found."},
      {"POST", "/api/dev/scanner", "{}", true, 404, "Not found."},
      {"POST", "/api/dev/fs/open/", "{}", true, 404, "Not found."},
  };
  for (const Case& c : cases) {
    auto r = rig.srv.request(c.method, c.path, c.body, {}, c.client);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    // A body that is not JSON becomes a null value here, so the case fails on its text instead of
    // throwing.
    EXPECT_EQ(get_string(try_parse_json(r.body).value_or(Json()), "error"), c.error) << c.path;
  }
  // The fetch route refuses everything off its allow-list before connecting.
  for (const char* url : {"http://github.com/x", "HTTPS://github.com/x", "https://github.com:443/x",
                          "https://u@github.com/x", "https://evilgithub.com/x", "https://127.0.0.1/x", ""}) {
    // The URLs vary one part at a time: scheme, its case, an explicit port, user info, a host that
    // merely ends in github.com, an IP address and no URL.
    auto r = rig.srv.post("/api/dev/fetch", dump_json(obj({{"url", url}})));
    EXPECT_EQ(r.status, 400) << url;
    EXPECT_EQ(get_string(parse_json(r.body), "error"),
              "Downloads are limited to Open VSX, GitHub, npm and the MCP registry.");
  }
  // The folder picker's routes still answer here.
  EXPECT_EQ(rig.srv.post("/api/dev/fs/browse", "{}").status, 200);
}

}  // namespace
