// Checkpoint ids and the project walk, in-process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "server/ide/history.h"
#include "support/harness.h"

namespace {

TEST(CheckpointIds, OnlyTheFormTheServerMakes) {
  for (const std::string& ok : std::vector<std::string>{"1700000000000-0a1b2c", "0-000000", "1234567890123456789-ffffff"})
    EXPECT_TRUE(valid_checkpoint_id(ok)) << ok;
  for (const std::string& bad : std::vector<std::string>{
           "", "-", "-0a1b2c", "1700000000000", "1700000000000-", "1700000000000-0a1b2", "1700000000000-0a1b2c3",
           "1700000000000-0A1B2C", "1700000000000-0a1b2g", "12345678901234567890-000000", "..", "a/b", "x..y",
           std::string("\0", 1), std::string("1700000000000-0a1b2c\0", 21), std::string("1\0-000000", 9),
           "1700000000000-0a1b2c/..", " 1700000000000-0a1b2c", "+1-000000"})
    EXPECT_FALSE(valid_checkpoint_id(bad)) << bad;
}

TEST(ProjectWalk, SkipsFoldersLinksAndStopsAtTheLimit) {
  zt::TempDir t;
  for (const std::string rel : {"a.txt", "sub/b.txt", "sub/deep/c.txt", ".zolva/conf", "node_modules/x/y.js",
                                ".git/HEAD", ".venv/z", "__pycache__/q.pyc", ".build/o", ".cache/k", "keep.zolva/d"})
    zt::write_file(t.file(rel), "x");
  ASSERT_EQ(symlink(t.file("a.txt").c_str(), t.file("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(t.file("sub").c_str(), t.file("linkdir").c_str()), 0);
  ASSERT_EQ(mkfifo(t.file("pipe").c_str(), 0600), 0);

  std::set<std::string> seen;
  walk_project(
      t.path + "/",
      [&](const std::string& path, const std::string& rel) {
        EXPECT_EQ(path, t.path + "/" + rel);
        seen.insert(rel);
      },
      100);
  EXPECT_EQ(seen, (std::set<std::string>{"a.txt", "sub/b.txt", "sub/deep/c.txt", "keep.zolva/d"}));

  size_t n = 0;
  walk_project(t.path, [&](const std::string&, const std::string&) { ++n; }, 2);
  EXPECT_EQ(n, 2u);
  n = 0;
  walk_project(t.file("a.txt"), [&](const std::string&, const std::string&) { ++n; }, 100);
  walk_project(t.file("missing"), [&](const std::string&, const std::string&) { ++n; }, 100);
  EXPECT_EQ(n, 0u);
}

}  // namespace
