// Launch commands of language servers and the extension host, through the
// real server's "status", "start" and "exthost/list" answers: programs of the
// tool installer (its installed.json) come before the command path; an old
// TypeScript compiler or Node.js is not used; the JDT server's command is
// built from its installed folder.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../json_calls.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using json_calls::obj;

namespace {

void script(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

struct Rig {
  zt::TempDir data, fake, work;
  std::unique_ptr<zt::Server> srv;

  // installed: the tool installer's installed.json; programs in `fake` come
  // first on the command path, and the working folder holds web/.
  explicit Rig(const Json& installed) {
    zt::write_file(data.path + "/tools/installed.json", dump_json(installed));
    zt::write_file(work.path + "/web/exthost-node.js", "// stand-in\n");
  }
  void start() {
    zt::ServerOptions opt;
    opt.data_dir = data.path;
    opt.cwd = work.path;
    opt.env = {{"PATH", fake.path + ":/usr/local/bin:/usr/bin:/bin"}};
    srv = std::make_unique<zt::Server>(opt);
  }
  Json server_row(const std::string& lang) {
    const auto a = json_calls::post(*srv, "/api/dev/lsp/status", obj({}));
    EXPECT_EQ(a.status, 200) << a.text;
    for (const Json& r : json_get(&a.body, "servers")->as_array())
      if (get_string(r, "lang") == lang) return r;
    return Json();
  }
  Json exthost() { return json_calls::post(*srv, "/api/dev/exthost/list", obj({})).body; }
};

}  // namespace

TEST(LspCommands, InstalledProgramsComeFirst) {
  zt::TempDir tools;
  const std::string lua = tools.path + "/lua/bin", node = tools.path + "/node/bin", jdt = tools.path + "/jdtls";
  Rig rig(obj({{"lua-language-server", obj({{"bindirs", JsonArray{lua}}})},
               {"jdtls", obj({{"dir", jdt}})}}));
  script(lua + "/lua-language-server", "exit 0");
  script(node + "/node", "echo v18.0.0");
  // A launcher for another platform only (a dot after "launcher").
  zt::write_file(jdt + "/plugins/org.eclipse.equinox.launcher.cocoa.macosx_1.2.jar", "jar");
  script(rig.fake.file("tsc"), "echo Version 5.4.5");
  script(rig.fake.file("node"), "echo v16.20.2");
  const std::string args_file = rig.work.file("java-args");
  script(rig.fake.file("java"), "printf '%s\\n' \"$@\" > '" + args_file + "'");
  rig.start();

  Json row = rig.server_row("lua");
  EXPECT_TRUE(json_get(&row, "available")->as_bool()) << dump_json(row);
  EXPECT_EQ(get_string(row, "command"), lua + "/lua-language-server");
  row = rig.server_row("typescript");
  EXPECT_EQ(get_string(row, "why"), "Install TypeScript 7 (native) in Extensions \xE2\x80\xBA Tools.");
  row = rig.server_row("python");
  EXPECT_EQ(get_string(row, "why"), "Install Pyright in Extensions \xE2\x80\xBA Tools.");
  row = rig.server_row("java");
  EXPECT_EQ(get_string(row, "why"), "The JDT language server folder looks incomplete.");

  // The command path's Node.js is too old.
  Json list = rig.exthost();
  EXPECT_FALSE(json_get(&list, "ready")->as_bool());
  EXPECT_EQ(get_string(list, "why"),
            "The extension host needs Node.js 18 or newer (found v16.20.2). Install Node.js (LTS) in Extensions "
            "\xE2\x80\xBA Tools.");

  // The installer's Node.js stands before it.
  zt::write_file(rig.data.path + "/tools/installed.json",
                 dump_json(obj({{"lua-language-server", obj({{"bindirs", JsonArray{lua}}})},
                                {"node", obj({{"bindirs", JsonArray{node}}})},
                                {"jdtls", obj({{"dir", jdt}})}})));
  list = rig.exthost();
  EXPECT_TRUE(json_get(&list, "ready")->as_bool()) << dump_json(list);
  EXPECT_EQ(get_string(list, "node"), node + "/node");

  // With the launcher the JDT command is whole; each project has its data.
  zt::write_file(jdt + "/plugins/org.eclipse.equinox.launcher_1.6.900.jar", "jar");
  row = rig.server_row("java");
  EXPECT_EQ(get_string(row, "command"), rig.fake.file("java")) << dump_json(row);
  fs::create_directories(rig.data.path + "/projects/p");
  json_calls::post(*rig.srv, "/api/dev/lsp/start", obj({{"project", "p"}, {"lang", "java"}}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(args_file) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string data = rig.data.path + "/tools/.jdtls-data/p";
  EXPECT_EQ(zt::read_file(args_file),
            "-Declipse.application=org.eclipse.jdt.ls.core.id1\n-Dosgi.bundles.defaultStartLevel=4\n"
            "-Declipse.product=org.eclipse.jdt.ls.core.product\n-Xmx1G\n--add-modules=ALL-SYSTEM\n"
            "--add-opens\njava.base/java.util=ALL-UNNAMED\n--add-opens\njava.base/java.lang=ALL-UNNAMED\n-jar\n" +
                jdt + "/plugins/org.eclipse.equinox.launcher_1.6.900.jar\n-configuration\n" + jdt +
                "/config_linux\n-data\n" + data + "\n");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_directory(rig.data.path + "/tools/.jdtls-data/_")) << "the status request's project";
}

TEST(LspCommands, VersionsOnTheCommandPath) {
  struct Case {
    const char* tsc;
    bool used;
  } cases[] = {{"Version 7.0.0", true}, {"Version 6.9.9", false}, {"no digits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsc);
    Rig rig(obj({}));
    script(rig.fake.file("tsc"), std::string("echo '") + c.tsc + "'");
    script(rig.fake.file("node"), "echo 'node without a number'");
    rig.start();
    const Json row = rig.server_row("typescript");
    EXPECT_EQ(json_get(&row, "available")->as_bool(), c.used) << dump_json(row);
    if (c.used) {
      EXPECT_EQ(get_string(row, "command"), rig.fake.file("tsc"));
    }
    // A version line without digits passes the Node.js test.
    const Json list = rig.exthost();
    EXPECT_EQ(get_string(list, "node"), rig.fake.file("node")) << dump_json(list);
  }
}
