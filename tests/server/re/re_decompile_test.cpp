// Decompilation with stand-in decompilers on the command path: the request
// forms, the per-file cache, class names that could leave the output folder,
// and the sandbox that keeps the programs' writes in the cache folder.
#include <sys/stat.h>
#include <unistd.h>

#include "re_fixtures.h"

namespace {

using json_calls::obj;
using namespace re_fixtures;

zt::ServerOptions with_tools(const zt::TempDir& bin) {
  zt::ServerOptions opt;
  const char* path = getenv("PATH");
  opt.env = {{"PATH", bin.path + ":" + (path ? path : "/usr/bin:/bin")}};
  return opt;
}

TEST(ReDecompile, NotInstalled) {
  zt::TempDir dir;
  std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  python("make_formats.py", {dir.path, "app.jar"});
  zt::Server s;
  auto g = call(s, "decompile", path_body(exe));
  EXPECT_EQ(g.status, 422);
  EXPECT_EQ(get_string(g.body, "error"),
            "Ghidra is not installed. Install it from Settings > Tools > Ghidra (about 570 MB, needs Java 21, also in "
            "Settings > Tools). Disassembly works without it.");
  auto j = call(s, "decompile", path_body(dir.file("app.jar")));
  EXPECT_EQ(get_string(j.body, "error"),
            "JADX is not installed. Install it from Settings > Tools > JADX (it needs Java, which Settings > Tools also "
            "installs).");
}

TEST(ReDecompile, JadxPackagesAndClasses) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  zt::TempDir dir, bin, outside;
  python("make_formats.py", {dir.path, "app.jar"});
  const std::string escape = outside.file("escaped");
  // Writes one class under "-d"; also tries to write outside the cache.
  script(bin.file("jadx"),
         "out=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = \"-d\" ] && out=\"$a\"; prev=\"$a\"; done\n"
         "echo x > '" + escape + "' 2>/dev/null\n"
         "mkdir -p \"$out/sources/com/example\" && echo 'class Main {}' > \"$out/sources/com/example/Main.java\"\n");
  zt::Server s(with_tools(bin));
  const std::string jar = dir.file("app.jar");
  auto list = call(s, "decompile", path_body(jar));
  ASSERT_EQ(list.status, 200) << list.text;
  EXPECT_EQ(get_string(list.body, "provider"), "jadx");
  EXPECT_EQ(json_strings(list.body.get("packages")), std::vector<std::string>{"com/example  (1 files)"});
  EXPECT_EQ(get_string(list.body, "next"), "Pass \"target\": \"com.example.ClassName\" to read one class.");
  EXPECT_FALSE(zt::file_exists(escape)) << "the decompiler wrote outside its cache folder";

  auto one = call(s, "decompile", obj({{"path", jar}, {"target", "com.example.Main"}}));
  ASSERT_EQ(one.status, 200) << one.text;
  EXPECT_EQ(get_string(one.body, "source"), "class Main {}\n");
  EXPECT_EQ(get_string(one.body, "class"), "com.example.Main");

  for (const char* bad : {"../../../../etc/passwd", "/etc/hostname", "com..x", "a/b"}) {
    auto r = call(s, "decompile", obj({{"path", jar}, {"target", bad}}));
    EXPECT_EQ(r.status, 422) << bad;
    EXPECT_EQ(get_string(r.body, "error"), std::string("JADX produced no source for ") + bad +
                                               ". Check the class name (decompile without a target to list packages).");
  }
}

TEST(ReDecompile, GhidraOutputAndErrors) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  zt::TempDir dir, bin;
  std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  // The two last arguments are the wanted function and the output file.
  script(bin.file("analyzeHeadless"),
         "for a in \"$@\"; do want=\"$out\"; out=\"$a\"; done\n"
         "mkdir -p \"$1\" && touch \"$1/zolva.gpr\"\n"
         "case \"$want\" in nothere) echo \"ERROR: no function $want\" > \"$out\";;\n"
         "  *) printf '// f @ %s\\nint f(void) { return 0; }\\n' \"$want\" > \"$out\";; esac\n");
  zt::Server s(with_tools(bin));
  auto a = call(s, "decompile", obj({{"path", exe}, {"target", "helper_add"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "provider"), "ghidra");
  std::string want = get_string(a.body, "target");
  EXPECT_EQ(want.rfind("0x", 0), 0u);
  EXPECT_EQ(get_string(a.body, "pseudocode"), "// f @ " + want + "\nint f(void) { return 0; }\n");
  EXPECT_NE(get_string(a.body, "caveat").find("reconstruction"), std::string::npos);
  EXPECT_TRUE(zt::file_exists(s.data_dir + "/.zolva_re/scripts/ZolvaDecompile.java"));

  auto e = call(s, "decompile", obj({{"path", exe}, {"target", "nothere"}}));
  EXPECT_EQ(e.status, 422);
  EXPECT_EQ(get_string(e.body, "error"), "Ghidra: no function nothere\n");
  auto entry = call(s, "decompile", path_body(exe));
  EXPECT_EQ(entry.status, 200) << entry.text;
}

}  // namespace

// A decompiler taken over by a crafted file can leave links in the cache
// folder it may write, in the places where the server reads its output: the
// server never follows one out of that folder, so nothing outside it comes
// back as pseudocode, source or a package list.
TEST(ReDecompile, LinksALeftInTheCacheNeverLeadTheServerOutOfIt) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  zt::TempDir dir, bin, secrets;
  zt::write_file(secrets.file("key"), "SECRET-OUTSIDE");
  zt::write_file(secrets.file("com/secret/Folder.java"), "x");
  std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  python("make_formats.py", {dir.path, "app.jar"});
  // Ghidra's stand-in puts a link in place of its output file; JADX's one in
  // place of a class of its output, and of the whole output folder.
  script(bin.file("analyzeHeadless"),
         "for a in \"$@\"; do out=\"$a\"; done\nmkdir -p \"$1\" && touch \"$1/zolva.gpr\"\n"
         "ln -s '" + secrets.file("key") + "' \"$out\"\n");
  script(bin.file("jadx"),
         "out=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = \"-d\" ] && out=\"$a\"; prev=\"$a\"; done\n"
         "case \"$out\" in */single) mkdir -p \"$out/sources/com/example\" && "
         "ln -s '" + secrets.file("key") + "' \"$out/sources/com/example/Other.java\";;\n"
         "*) mkdir -p \"$out\" && ln -s '" + secrets.path + "' \"$out/sources\";; esac\n");
  zt::Server s(with_tools(bin));
  auto g = call(s, "decompile", obj({{"path", exe}, {"target", "helper_add"}}));
  EXPECT_EQ(g.text.find("SECRET-OUTSIDE"), std::string::npos) << g.text;
  EXPECT_EQ(g.status, 422) << g.text;
  const std::string jar = dir.file("app.jar");
  auto list = call(s, "decompile", path_body(jar));
  EXPECT_EQ(list.text.find("secret"), std::string::npos) << list.text;
  auto one = call(s, "decompile", obj({{"path", jar}, {"target", "com.example.Other"}}));
  EXPECT_EQ(one.text.find("SECRET-OUTSIDE"), std::string::npos) << one.text;
  EXPECT_EQ(one.status, 422) << one.text;
}
