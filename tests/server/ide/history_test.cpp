// Checkpoint ids and the project walk, in-process.
#include "server/ide/history.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/harness.h"

namespace {

// Calls the checkpoint functions directly, without a server, to pin down what the routes rely on:
// which strings count as an id, which files a walk of the project visits, and that a creation
// whose metadata cannot be written returns an empty id with an error. The last test changes the
// environment and limits of the whole process and has to put them back before it checks anything.
TEST(CheckpointIds, OnlyTheFormTheServerMakes) {
  // An id is 1 to 19 digits, a dash and exactly six lowercase hex digits. The lists try both
  // edges: 19 digits pass and 20 fail, six hex digits pass while five and seven fail.
  for (const std::string& ok :
       std::vector<std::string>{"1700000000000-0a1b2c", "0-000000", "1234567890123456789-ffffff"})
    EXPECT_TRUE(valid_checkpoint_id(ok)) << ok;
  // Strings with a NUL are built with an explicit length, since a plain literal would end there
  // and "1700000000000-0a1b2c" would then be valid.
  for (const std::string& bad : std::vector<std::string>{
           "", "-", "-0a1b2c", "1700000000000", "1700000000000-", "1700000000000-0a1b2", "1700000000000-0a1b2c3",
           "1700000000000-0A1B2C", "1700000000000-0a1b2g", "12345678901234567890-000000", "..", "a/b", "x..y",
           std::string("\0", 1), std::string("1700000000000-0a1b2c\0", 21), std::string("1\0-000000", 9),
           "1700000000000-0a1b2c/..", " 1700000000000-0a1b2c", "+1-000000"})
    EXPECT_FALSE(valid_checkpoint_id(bad)) << bad;
}

TEST(ProjectWalk, SkipsFoldersLinksAndStopsAtTheLimit) {
  // "keep.zolva" only ends like a skipped folder's name and must be walked, so names are matched
  // whole.
  zt::TempDir t;
  for (const std::string rel : {"a.txt", "sub/b.txt", "sub/deep/c.txt", ".zolva/conf", "node_modules/x/y.js",
                                ".git/HEAD", ".venv/z", "__pycache__/q.pyc", ".build/o", ".cache/k", "keep.zolva/d"})
    zt::write_file(t.file(rel), "x");
  ASSERT_EQ(symlink(t.file("a.txt").c_str(), t.file("link.txt").c_str()), 0);
  ASSERT_EQ(symlink(t.file("sub").c_str(), t.file("linkdir").c_str()), 0);
  // A pipe is not a regular file; opening one for reading could block until a writer came.
  ASSERT_EQ(mkfifo(t.file("pipe").c_str(), 0600), 0);

  std::set<std::string> seen;
  // The root ends in a slash here and has none in the next call. The callback checks that the
  // paths still come out with a single slash.
  walk_project(
      t.path + "/",
      [&](const std::string& path, const std::string& rel) {
        EXPECT_EQ(path, t.path + "/" + rel);
        seen.insert(rel);
      },
      100);
  EXPECT_EQ(seen, (std::set<std::string>{"a.txt", "sub/b.txt", "sub/deep/c.txt", "keep.zolva/d"}));

  size_t n = 0;
  walk_project(
      t.path, [&](const std::string&, const std::string&) { ++n; }, 2);
  // Four files qualify, so the count of 2 comes from the limit.
  EXPECT_EQ(n, 2u);
  n = 0;
  walk_project(
      t.file("a.txt"), [&](const std::string&, const std::string&) { ++n; }, 100);
  walk_project(
      t.file("missing"), [&](const std::string&, const std::string&) { ++n; }, 100);
  // A root that is a file or doesn't exist gives no callbacks and no exception.
  EXPECT_EQ(n, 0u);
}

// A checkpoint without its metadata would be invisible, so an id handed out
// for it would name nothing. The write is made to fail with a file-size
// limit (the signal it raises is ignored, so the write itself fails).
TEST(HistoryCreate, UnwrittenMetadataFailsTheCreation) {
  zt::TempDir data;
  const std::string dir = data.path + "/projects/p";
  std::filesystem::create_directories(dir);
  const char* old = getenv("ZOLVA_DATA_DIR");
  // Copied into a string because setenv may invalidate the pointer that getenv returned. Later,
  // old only tells whether the variable was set at all.
  const std::string saved = old ? old : "";
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);

  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  const std::string id = history_create("p", dir, "label", "", err);
  // Undone before the expectations, because the limit applies to every file this process writes.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);
  if (old)
    setenv("ZOLVA_DATA_DIR", saved.c_str(), 1);
  else
    unsetenv("ZOLVA_DATA_DIR");

  EXPECT_EQ(id, "");
  EXPECT_EQ(err, "Could not write the checkpoint's details.");
  const std::string folder = data.path + "/.zolva_history/p";
  // The failed creation has to clean up after itself: no folder with an id may be left.
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

}  // namespace
