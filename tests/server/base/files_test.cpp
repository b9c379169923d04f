/*
 * Exercises the data folder lookup, private file writing, whole-file and size-limited reading, and
 * two text helpers. The write tests work in a temporary folder and rely on the target's .tmp
 * neighbour: the new text goes there first and is then renamed over the target, so a failed write
 * leaves the old file as it was.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "server/base/base.h"
#include "support/harness.h"

namespace {

// Gives the permission bits alone, or -1 when stat fails, which equals no real mode.
int mode_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

TEST(DataDir, FollowsTheEnvironmentOnEveryCall) {
  unsetenv("ZOLVA_DATA_DIR");
  EXPECT_EQ(data_path("model_health.json"), "./model_health.json");
  // An empty value counts as unset and gives the current folder.
  setenv("ZOLVA_DATA_DIR", "", 1);
  EXPECT_EQ(data_dir(), ".");
  setenv("ZOLVA_DATA_DIR", "/tmp/d/", 1);
  // The folder and name are joined with a slash as they stand, so a trailing slash is doubled; the
  // path still names the same file.
  EXPECT_EQ(data_path("model_health.json"), "/tmp/d//model_health.json");
  unsetenv("ZOLVA_DATA_DIR");
}

TEST(WriteFilePrivate, CreatesFoldersAndAPrivateFileWithoutTemporaryLeft) {
  zt::TempDir dir;
  const std::string target = dir.file("a/b/c.json");
  ASSERT_TRUE(write_file_private(target, "{\"x\":1}"));
  EXPECT_EQ(zt::read_file(target), "{\"x\":1}");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_FALSE(zt::file_exists(target + ".tmp"));
  ASSERT_TRUE(write_file_private(target, ""));
  EXPECT_EQ(zt::read_file(target), "");
}

TEST(WriteFilePrivate, ForcesPrivateModeOnALeftoverTemporaryFile) {
  zt::TempDir dir;
  const std::string target = dir.file("secret.json");
  // The junk is longer than the new text, so its tail would survive if the temporary file weren't
  // truncated.
  zt::write_file(target + ".tmp", "old junk that is longer");
  // The mode passed to open applies only to a file it creates, so a leftover keeps 0644 unless the
  // writer changes it.
  chmod((target + ".tmp").c_str(), 0644);
  ASSERT_TRUE(write_file_private(target, "new"));
  EXPECT_EQ(zt::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600);
}

TEST(WriteFilePrivate, FailsAndKeepsTheOldFileWhenItsFolderCannotBeMade) {
  zt::TempDir dir;
  zt::write_file(dir.file("blocker"), "a file in the way");
  // A regular file stands where the parent folder should be, so the folder can't be created.
  EXPECT_FALSE(write_file_private(dir.file("blocker/state.json"), "x"));
  EXPECT_EQ(zt::read_file(dir.file("blocker")), "a file in the way");

  zt::write_file(dir.file("keep.json"), "old");
  mkdir(dir.file("keep.json.tmp").c_str(), 0700);  // the temporary name is taken by a folder
  EXPECT_FALSE(write_file_private(dir.file("keep.json"), "new"));
  EXPECT_EQ(zt::read_file(dir.file("keep.json")), "old");
}

TEST(WriteFilePrivate, AFailedRenameLeavesNoTemporaryFile) {
  zt::TempDir dir;
  // A folder where the file should go: writing the temporary file works, the
  // rename over the folder does not.
  mkdir(dir.file("state.json").c_str(), 0700);
  zt::write_file(dir.file("state.json/inside"), "x");
  EXPECT_FALSE(write_file_private(dir.file("state.json"), "new"));
  EXPECT_FALSE(zt::file_exists(dir.file("state.json.tmp")));
  EXPECT_EQ(zt::read_file(dir.file("state.json/inside")), "x");
}

TEST(ReadFiles, ReportAbsenceAsNothing) {
  zt::TempDir dir;
  zt::write_file(dir.file("ten"), "0123456789");
  zt::write_file(dir.file("empty"), "");
  EXPECT_EQ(read_file_text(dir.file("ten")), std::optional<std::string>("0123456789"));
  EXPECT_EQ(read_file_text(dir.file("empty")), std::optional<std::string>(""));
  EXPECT_EQ(read_file_text(dir.file("missing")), std::nullopt);
  EXPECT_EQ(read_file_text(dir.path), std::nullopt);
  EXPECT_EQ(read_small(dir.file("ten"), 10), std::optional<std::string>("0123456789"));
  // The limit is inclusive: ten bytes pass with 10, while with 9 the result is nothing, not a cut
  // text.
  EXPECT_EQ(read_small(dir.file("ten"), 9), std::nullopt);
  EXPECT_EQ(read_small(dir.file("missing"), 100), std::nullopt);
  EXPECT_EQ(read_small(dir.path, 1 << 20), std::nullopt);
}

TEST(TextHelpers, TrimAndLowerCase) {
  const struct {
    std::string in, trimmed;
  } trims[] = {
      {"", ""},
      {" \t ", ""},
      {"\r\n\v\f a b \t", "a b"},
      {"x", "x"},
      {"\xa0x\xa0", "\xa0x\xa0"},
  };
  for (const auto& c : trims) EXPECT_EQ(trim(c.in), c.trimmed) << "[" << c.in << "]";
  // The characters @ [ ` { are the direct neighbours of A-Z and a-z in ASCII, so a range off by
  // one would change them. The two bytes of the UTF-8 letter stay as they are.
  EXPECT_EQ(lower_copy("AbC-Z\xc3\x89@[`{"), "abc-z\xc3\x89@[`{");
}

}  // namespace
