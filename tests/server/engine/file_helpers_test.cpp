#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "engine_fixture.h"
#include "server/base/base.h"
#include "server/engine/engine.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> walked(const std::string& root, size_t limit = 60000) {
  std::vector<std::string> out;
  eng::walk_files(root, [&](const std::string& rel, const std::string& full) {
    EXPECT_EQ(full, root + "/" + rel);
    out.push_back(rel);
  }, limit);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EngineWalk, LeavesOutLinksAndSkippedFoldersAndStopsAtTheLimit) {
  zt::TempDir outside, dir;
  zt::write_file(outside.file("secret.txt"), "s");
  zt::write_file(dir.file("a.txt"), "a");
  zt::write_file(dir.file("src/b.c"), "b");
  zt::write_file(dir.file(".git/config"), "x");
  zt::write_file(dir.file("node_modules/m/index.js"), "x");
  zt::write_file(dir.file("deep/__pycache__/c.pyc"), "x");
  zt::write_file(dir.file(".zolva/tools/t.json"), "{}");
  ASSERT_EQ(symlink(outside.path.c_str(), dir.file("out").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", dir.file("link.txt").c_str()), 0);
  EXPECT_EQ(walked(dir.path), (std::vector<std::string>{".zolva/tools/t.json", "a.txt", "src/b.c"}));
  EXPECT_EQ(walked(dir.path, 2).size(), 2u);
  EXPECT_TRUE(walked(dir.file("missing")).empty());
}

TEST(EngineFiles, PathRulesForStateReadBack) {
  for (const char* ok : {"a.txt", "src/a b.c", ".env", "a/.b/c", "..a"}) EXPECT_TRUE(eng::safe_rel_path(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "a//b", "a/", "a\\b", "."})
    EXPECT_FALSE(eng::safe_rel_path(bad)) << bad;
  EXPECT_FALSE(eng::safe_rel_path(std::string("a\0b", 3)));
  for (const char* s : {".env", "app/.env.local", ".ENV.production", "prod.env", "id_rsa", "x/server.key",
                        "cert.pem", ".npmrc", "auth.json", ".git-credentials"})
    EXPECT_TRUE(eng::secret_file_name(s)) << s;
  for (const char* s : {"env.js", "environment.ts", "src/keys.c", "README.md", ".envrc.sample.txt"})
    EXPECT_FALSE(eng::secret_file_name(s)) << s;
}

TEST(EngineFiles, ProjectFolderThroughALinkAndHashes) {
  eng_test::DataDir data;
  zt::TempDir target;
  fs::create_directories(data.file("projects"));
  ASSERT_EQ(symlink(target.path.c_str(), data.file("projects/linked").c_str()), 0);
  EXPECT_EQ(eng::project_dir("linked"), fs::canonical(target.path).string());
  EXPECT_EQ(eng::project_dir("missing"), data.file("projects") + "/missing");
  zt::write_file(target.file("f"), "hello");
  EXPECT_EQ(eng::file_hash(target.file("f")), sha256_hex("hello"));
  EXPECT_EQ(eng::file_hash(target.file("none")), sha256_hex(""));
  EXPECT_EQ(eng::read_all(target.file("f")), "hello");
  EXPECT_TRUE(eng::write_all(target.file("new/dir/g"), "x"));
  EXPECT_EQ(zt::read_file(target.file("new/dir/g")), "x");
}

TEST(EngineFiles, ThreeWayMergeCleanOrRefused) {
  eng_test::DataDir data;
  zt::TempDir dir;
  const std::string start = "one\ntwo\nthree\nfour\nfive\n";
  const std::string hash = sha256_hex(start);
  zt::write_file(eng::engine_dir() + "/blobs/" + hash, start);
  zt::write_file(dir.file("project"), "ONE\ntwo\nthree\nfour\nfive\n");
  zt::write_file(dir.file("agent"), "one\ntwo\nthree\nfour\nFIVE\n");
  std::string merged = "untouched";
  ASSERT_TRUE(eng::three_way(dir.file("project"), hash, dir.file("agent"), merged));
  EXPECT_EQ(merged, "ONE\ntwo\nthree\nfour\nFIVE\n");
  zt::write_file(dir.file("agent"), "Uno\ntwo\nthree\nfour\nfive\n");
  merged = "untouched";
  EXPECT_FALSE(eng::three_way(dir.file("project"), hash, dir.file("agent"), merged));
  EXPECT_EQ(merged, "untouched");
  EXPECT_FALSE(eng::three_way(dir.file("project"), "", dir.file("agent"), merged));
  EXPECT_FALSE(eng::three_way(dir.file("project"), "../../etc/passwd", dir.file("agent"), merged));
  EXPECT_FALSE(eng::three_way(dir.file("project"), std::string(64, 'a'), dir.file("agent"), merged));
  // A blob torn by a crash (its bytes no longer match its name) is no base.
  zt::write_file(eng::engine_dir() + "/blobs/" + hash, "one\ntwo\n");
  zt::write_file(dir.file("agent"), "one\ntwo\nthree\nfour\nFIVE\n");
  EXPECT_FALSE(eng::three_way(dir.file("project"), hash, dir.file("agent"), merged));
  EXPECT_EQ(merged, "untouched");
}

TEST(EngineFiles, GitRunsReportTheirExitAndOutput) {
  zt::TempDir dir;
  std::string out;
  EXPECT_TRUE(eng::git_ok(dir.path, {"init", "-q"}, nullptr, 30));
  EXPECT_TRUE(eng::git_ok(dir.path, {"rev-parse", "--git-dir"}, &out, 30));
  EXPECT_EQ(out, ".git\n");
  EXPECT_FALSE(eng::git_ok(dir.path, {"rev-parse", "--verify", "HEAD"}, &out, 30));
}

TEST(EngineFiles, CopiesNeverLeaveEitherFolder) {
  zt::TempDir src_dir, dst_dir, outside;
  zt::write_file(outside.file("secret"), "s");
  zt::write_file(src_dir.file("run.sh"), "#!/bin/sh\n");
  chmod(src_dir.file("run.sh").c_str(), 0755);
  ASSERT_EQ(symlink(outside.file("secret").c_str(), src_dir.file("leak").c_str()), 0);
  ASSERT_EQ(symlink(outside.path.c_str(), dst_dir.file("out").c_str()), 0);
  BeneathRoot src, dst;
  ASSERT_TRUE(beneath_root(src, src_dir.path));
  ASSERT_TRUE(beneath_root(dst, dst_dir.path));
  std::string err;
  ASSERT_TRUE(eng::copy_beneath(src, "run.sh", dst, "bin/run.sh", err)) << err;
  struct stat st;
  ASSERT_EQ(stat(dst_dir.file("bin/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(eng::copy_beneath(src, "leak", dst, "leak", err));
  EXPECT_FALSE(eng::copy_beneath(src, "run.sh", dst, "out/planted", err));
  EXPECT_FALSE(zt::file_exists(outside.file("planted")));
  EXPECT_FALSE(eng::remove_beneath(dst, "out/secret", err));
  EXPECT_TRUE(zt::file_exists(outside.file("secret")));
  EXPECT_TRUE(eng::remove_beneath(dst, "bin/none", err));
  EXPECT_TRUE(eng::remove_beneath(dst, "bin/run.sh", err));
  EXPECT_FALSE(zt::file_exists(dst_dir.file("bin/run.sh")));
}

TEST(EngineDiff, UnifiedDiffForms) {
  zt::TempDir dir;
  zt::write_file(dir.file("a/app.js"), "let x = 1;\n");
  zt::write_file(dir.file("b/app.js"), "let x = 2;\n");
  std::string d = eng::unified_diff(dir.file("a/app.js"), dir.file("b/app.js"), "app.js");
  EXPECT_EQ(d.substr(0, d.find("@@")), "diff --zolva a/app.js b/app.js\n--- a/app.js\n+++ b/app.js\n");
  EXPECT_NE(d.find("-let x = 1;\n+let x = 2;\n"), std::string::npos);

  zt::write_file(dir.file("b/new file.txt"), "n\n");
  d = eng::unified_diff(dir.file("a/new file.txt"), dir.file("b/new file.txt"), "new file.txt");
  EXPECT_EQ(d.substr(0, d.find("@@")), "diff --zolva a/new file.txt b/new file.txt\n--- /dev/null\n+++ b/new file.txt\n");
  d = eng::unified_diff(dir.file("b/app.js"), dir.file("b/gone.js"), "app.js");
  EXPECT_NE(d.find("+++ /dev/null\n"), std::string::npos);

  EXPECT_EQ(eng::unified_diff(dir.file("a/none"), dir.file("b/none"), "none"), "diff --zolva a/none b/none\n(added)\n");
  zt::write_file(dir.file("b/same.txt"), "s");
  zt::write_file(dir.file("a/same.txt"), "s");
  EXPECT_EQ(eng::unified_diff(dir.file("a/same.txt"), dir.file("b/same.txt"), "same.txt"),
            "diff --zolva a/same.txt b/same.txt\n(changed)\n");
  zt::write_file(dir.file("a/img.bin"), std::string("\0\1\2", 3));
  zt::write_file(dir.file("b/img.bin"), std::string("\0\1\3", 3));
  EXPECT_EQ(eng::unified_diff(dir.file("a/img.bin"), dir.file("b/img.bin"), "img.bin"),
            "diff --zolva a/img.bin b/img.bin\nBinary file img.bin changed\n");
}

}  // namespace

namespace {

TEST(EngineFork, CopiesStartedAtOnceNeverShareAFolder) {
  eng_test::DataDir data;
  for (int i = 0; i < 50; ++i) zt::write_file(data.file("projects/demo/f" + std::to_string(i)), "x");
  std::vector<std::unique_ptr<eng::Session>> sessions;
  std::vector<std::string> names(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    sessions.push_back(std::make_unique<eng::Session>());
    sessions.back()->id = "a12345678" + std::to_string(i) + "0";  // one shared six-character prefix
    sessions.back()->base = "demo";
  }
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      std::string err;
      names[i] = eng::fork_project(*sessions[i], err);
    });
  for (auto& t : threads) t.join();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"demo.agent-a12345", "demo.agent-a12345-2", "demo.agent-a12345-3",
                                             "demo.agent-a12345-4"}));
  for (const std::string& n : names) EXPECT_EQ(walked(data.file("projects/" + n)).size(), 50u) << n;
}

}  // namespace
