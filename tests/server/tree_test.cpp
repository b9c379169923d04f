/*
 * Checks the listing tree_json gives for a project folder: its dirs, its files and its truncated
 * flag. Each test builds real files under a temporary folder, calls tree_json directly and reads
 * the result through dirs_of, files_of or file_entry. The first two helpers return sets, which
 * lose order and repeats, so a test that depends on either reads the raw lists instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "server/workspace/workspace.h"
#include "support/harness.h"
#include "support/hostile_peers.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> dirs_of(const Json& tree) {
  auto v = json_strings(tree.get("dirs"));
  return {v.begin(), v.end()};
}

std::set<std::string> files_of(const Json& tree) {
  std::set<std::string> out;
  for (const Json& f : tree.get("files")->as_array()) out.insert(get_string(f, "path"));
  return out;
}

// The pointer leads into the given tree, so it is valid only while that tree lives. A path that is
// not listed gives nullptr.
const Json* file_entry(const Json& tree, const std::string& path) {
  for (const Json& f : tree.get("files")->as_array())
    if (get_string(f, "path") == path) return &f;
  return nullptr;
}

// The folder is made first, so it exists even when n is 0. The files are empty: only their number
// matters.
void make_files(const std::string& folder, int n) {
  fs::create_directories(folder);
  for (int i = 0; i < n; ++i) zt::write_file(folder + "/f" + std::to_string(i), "");
}

TEST(Tree, AnEmptyProjectAndAMissingFolderGiveEmptyLists) {
  zt::TempDir dir;
  // The whole answer is compared as text, so an extra key would fail as well as a wrong value.
  const char* empty = "{\"dirs\":[],\"files\":[],\"truncated\":false}";
  EXPECT_EQ(dump_json(tree_json(dir.path)), empty);
  EXPECT_EQ(dump_json(tree_json(dir.file("missing"))), empty);
}

TEST(Tree, ListsFoldersBeforeTheirContentWithSizesAndTimes) {
  zt::TempDir dir;
  zt::write_file(dir.file("src/app.js"), "let a = 1;\n");
  zt::write_file(dir.file("src/lib/util.js"), "");
  fs::create_directories(dir.file("docs"));
  Json tree = tree_json(dir.path);
  EXPECT_EQ(dirs_of(tree), (std::set<std::string>{"src", "src/lib", "docs"}));
  EXPECT_EQ(files_of(tree), (std::set<std::string>{"src/app.js", "src/lib/util.js"}));
  struct stat st;
  ASSERT_EQ(stat(dir.file("src/app.js").c_str(), &st), 0);
  const Json* app = file_entry(tree, "src/app.js");
  ASSERT_NE(app, nullptr);
  // The text has 10 characters and a newline, 11 bytes.
  EXPECT_EQ(app->get("size")->as_number(), 11);
  // Times are listed in whole seconds; the nanoseconds of st_mtim are left out.
  EXPECT_EQ(app->get("mtime")->as_number(), static_cast<double>(st.st_mtim.tv_sec));
  // An entry holds path, size and mtime and nothing else.
  EXPECT_EQ(app->as_object().size(), 3u);
  EXPECT_EQ(file_entry(tree, "src/lib/util.js")->get("size")->as_number(), 0);
  // Pre-order: a folder comes before anything inside it.
  auto dirs = json_strings(tree.get("dirs"));
  auto src = std::find(dirs.begin(), dirs.end(), "src");
  // If "src/lib" were not listed, find would give the end and the order check would still pass;
  // the set comparison above rules that out.
  auto lib = std::find(dirs.begin(), dirs.end(), "src/lib");
  EXPECT_LT(src, lib);
}

TEST(Tree, LeavesOutSkippedFoldersAtAnyDepth) {
  zt::TempDir dir;
  zt::write_file(dir.file("node_modules/pkg/index.js"), "x");
  zt::write_file(dir.file("a/b/node_modules/x.js"), "x");
  zt::write_file(dir.file("a/.git/HEAD"), "x");
  zt::write_file(dir.file("__pycache__/m.pyc"), "x");
  // The skipped names match by exact case, so this folder stays. Likewise .gitignore is kept
  // although it begins with the skipped name .git.
  zt::write_file(dir.file("Node_modules/kept.js"), "x");
  zt::write_file(dir.file(".gitignore"), "x");
  Json tree = tree_json(dir.path);
  EXPECT_EQ(dirs_of(tree), (std::set<std::string>{"a", "a/b", "Node_modules"}));
  EXPECT_EQ(files_of(tree), (std::set<std::string>{"Node_modules/kept.js", ".gitignore"}));
}

TEST(Tree, StopsAtThreeThousandFiles) {
  // Exactly 3000 files already count as truncated, although none is left out: the flag tells that
  // the limit was reached, not that something is missing.
  const struct {
    int files;
    size_t listed;
    bool truncated;
  } cases[] = {{2999, 2999, false}, {3000, 3000, true}, {3500, 3000, true}};
  for (const auto& c : cases) {
    zt::TempDir dir;
    // The files are split over two folders, 1750 and 1750 for 3500, so neither reaches the limit
    // alone. The count must carry over from one folder to the next.
    make_files(dir.file("a"), c.files / 2);
    make_files(dir.file("b"), c.files - c.files / 2);
    Json tree = tree_json(dir.path);
    EXPECT_EQ(tree.get("files")->as_array().size(), c.listed) << c.files;
    EXPECT_EQ(tree.get("truncated")->as_bool(), c.truncated) << c.files;
  }
}

TEST(Tree, ShowsSymbolicLinksWhereTheyLeadWithoutEnteringFolders) {
  zt::TempDir dir;
  zt::TempDir outside;
  zt::write_file(dir.file("real/data.bin"), "12345");
  zt::write_file(outside.file("o.txt"), "o");
  // A relative target is resolved from the folder that holds the link, so this leads to the "real"
  // beside it.
  fs::create_directory_symlink("real", dir.file("folder-link"));
  fs::create_symlink("real/data.bin", dir.file("file-link"));
  fs::create_symlink("nowhere", dir.file("dangling"));
  fs::create_directory_symlink(outside.path, dir.file("out"));
  Json tree = tree_json(dir.path);
  auto dirs = json_strings(tree.get("dirs"));
  // Links are shown by the place they resolve to: the folder link as "real".
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), "real"), 2);
  // "real" itself, the link shown as "real", and the outside folder. The dangling link adds
  // nothing here, nor to the files below.
  EXPECT_EQ(dirs.size(), 3u);
  // The project path is resolved first because the temporary folder may itself lie behind a link,
  // which would change the number of ".." steps.
  const std::string out_rel = fs::path(outside.path).lexically_relative(fs::weakly_canonical(dir.path)).generic_string();
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), out_rel), 1);
  EXPECT_EQ(out_rel.rfind("..", 0), 0u);
  // The outside folder's file is not walked into.
  auto files = tree.get("files")->as_array();
  // The file and the link to it. Both carry the target's path and its size of 5 bytes, not the
  // size of the link.
  ASSERT_EQ(files.size(), 2u);
  for (const Json& f : files) {
    EXPECT_EQ(get_string(f, "path"), "real/data.bin");
    EXPECT_EQ(f.get("size")->as_number(), 5);
  }
}

TEST(Tree, LeavesOutTheTemporaryFilesOfUnfinishedWrites) {
  zt::TempDir dir;
  // The middle part is made of hex digits and its length may vary, as the two names here show.
  zt::write_file(dir.file(".zolva-write-0123456789abcdef.tmp"), "half");
  zt::write_file(dir.file("src/.zolva-write-00ff.tmp"), "half");
  zt::write_file(dir.file("src/app.js"), "x");
  // Names that only look alike are the user's own files.
  zt::write_file(dir.file("src/.zolva-write-.tmp"), "mine");
  zt::write_file(dir.file("src/.zolva-write-1.tmp.bak"), "mine");
  Json tree = tree_json(dir.path);
  EXPECT_EQ(dirs_of(tree), std::set<std::string>{"src"});
  EXPECT_EQ(files_of(tree),
            (std::set<std::string>{"src/app.js", "src/.zolva-write-.tmp", "src/.zolva-write-1.tmp.bak"}));
}

// A folder swapped for a link to the outside between the look at it and its
// opening is not entered.
TEST(Tree, NeverEntersAFolderSwappedForALink) {
  zt::TempDir dir;
  zt::TempDir outside;
  zt::write_file(outside.file("outside-only.txt"), "o");
  zt::write_file(dir.file("sub/inside.txt"), "i");
  fs::create_directory_symlink(outside.path, dir.file("sub-link"));
  zt::Swapper swapper(dir.file("sub"), dir.file("sub-link"));
  // Many listings give the swap many chances to fall at the critical moment. Whether inside.txt is
  // listed depends on the timing, so only the absence of the outside file is checked.
  for (int i = 0; i < 500; ++i) {
    Json tree = tree_json(dir.path);
    for (const std::string& f : files_of(tree)) EXPECT_EQ(f.find("outside-only"), std::string::npos) << f;
  }
}

TEST(Tree, AnUnreadableFolderIsListedWithoutItsContent) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  zt::TempDir dir;
  zt::write_file(dir.file("locked/secret.txt"), "x");
  zt::write_file(dir.file("open/a.txt"), "x");
  chmod(dir.file("locked").c_str(), 0);
  Json tree = tree_json(dir.path);
  // Access is restored before the checks, so that the folder can be entered again when it is
  // cleaned up.
  chmod(dir.file("locked").c_str(), 0755);
  EXPECT_EQ(dirs_of(tree), (std::set<std::string>{"locked", "open"}));
  EXPECT_EQ(files_of(tree), (std::set<std::string>{"open/a.txt"}));
}

}  // namespace
