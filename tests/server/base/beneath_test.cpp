// Changes below a folder held open: folders made, trees removed, renames and
// whole-file writes through links inside only, every way out refused, on both
// the openat2 path and the walk that stands in for it.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "server/base/base.h"
#include "support/beneath_layout.h"
#include "support/harness.h"
#include "support/hostile_peers.h"

namespace {

namespace fs = std::filesystem;
using namespace beneath_layout;

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a temporary
// file left behind shows up in the comparisons.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// Follows links and keeps the permission bits with setuid, setgid and sticky. A failed stat gives
// -1, which equals no real mode.
int mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(Beneath, MakesRemovesAndRenamesWithoutLeaving) {
  both_ways([] {
    // Built inside the lambda, so each of the two runs starts from an untouched layout.
    Layout l;
    EXPECT_TRUE(beneath_mkdirs(l.root, "new/deep"));
    // Making a folder that already exists counts as success.
    EXPECT_TRUE(beneath_mkdirs(l.root, "new/deep"));
    EXPECT_TRUE(fs::is_directory(l.proj + "/new/deep"));
    // Through a link inside: the folder appears where it leads.
    EXPECT_TRUE(beneath_mkdirs(l.root, "dir-link/made"));
    EXPECT_TRUE(fs::is_directory(l.proj + "/sub/made"));
    EXPECT_FALSE(beneath_mkdirs(l.root, "a.txt/sub"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(beneath_mkdirs(l.root, "out/made"));
    EXPECT_EQ(errno, EXDEV);
    EXPECT_FALSE(fs::exists(l.outside + "/made"));

    // A link is removed itself, never what it points at.
    EXPECT_TRUE(beneath_remove_all(l.root, "out"));
    EXPECT_TRUE(beneath_remove_all(l.root, "dir-link"));
    EXPECT_EQ(zt::read_file(l.outside + "/secret.txt"), "SECRET");
    EXPECT_EQ(zt::read_file(l.proj + "/sub/inner.txt"), "INNER");
    zt::write_file(l.proj + "/tree/x/y.txt", "y");
    // Removing the tree must unlink this entry without descending into it, or the outside folder
    // would be emptied along with the tree.
    fs::create_directory_symlink(l.outside, l.proj + "/tree/x/escape");
    EXPECT_TRUE(beneath_remove_all(l.root, "tree"));
    EXPECT_FALSE(fs::exists(l.proj + "/tree"));
    EXPECT_EQ(zt::read_file(l.outside + "/secret.txt"), "SECRET");
    // A path that is already gone counts as removed, even when its parent is missing too.
    EXPECT_TRUE(beneath_remove_all(l.root, "never/was"));
    EXPECT_FALSE(beneath_remove_all(l.root, "abs-out/../secret.txt"));

    EXPECT_TRUE(beneath_rename(l.root, "a.txt", "new/deep/a2.txt"));
    EXPECT_EQ(zt::read_file(l.proj + "/new/deep/a2.txt"), "A");
    // A rename does not replace an existing target, unlike plain rename(2); it fails with EEXIST.
    EXPECT_FALSE(beneath_rename(l.root, "new/deep/a2.txt", "sub/inner.txt"));
    EXPECT_EQ(errno, EEXIST);
    // Here the destination leads out, and in the next call the source does. The listing after them
    // shows that nothing was put outside or taken from there.
    EXPECT_FALSE(beneath_rename(l.root, "new/deep/a2.txt", "abs-out/../stolen.txt"));
    EXPECT_FALSE(beneath_rename(l.root, "sub/up/../secret.txt", "stolen.txt"));
    EXPECT_EQ(names_in(l.outside), std::vector<std::string>{"secret.txt"});
  });
}

TEST(BeneathWrite, CreatesReplacesAndKeepsTheMode) {
  both_ways([] {
    zt::TempDir dir;
    BeneathRoot root;
    ASSERT_TRUE(beneath_root(root, dir.path));
    std::string why;
    ASSERT_TRUE(beneath_write_file(root, "a.txt", "first", why)) << why;
    EXPECT_EQ(zt::read_file(dir.file("a.txt")), "first");
    chmod(dir.file("a.txt").c_str(), 0750);
    // The length 7 is given explicitly because a string built from the bare literal would end at
    // the zero byte after "bin".
    ASSERT_TRUE(beneath_write_file(root, "a.txt", std::string("bin\0ary", 7), why)) << why;
    EXPECT_EQ(zt::read_file(dir.file("a.txt")), std::string("bin\0ary", 7));
    // The replaced file must take over the 0750 set above, not the mode of a newly created one.
    EXPECT_EQ(mode_of(dir.file("a.txt")), 0750);
    ASSERT_TRUE(beneath_write_file(root, "a.txt", "", why)) << why;
    EXPECT_EQ(zt::read_file(dir.file("a.txt")), "");
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.txt"});
  });
}

TEST(BeneathWrite, WritesThroughLinksThatStayInsideOnly) {
  both_ways([] {
    Layout l;
    std::string why;
    ASSERT_TRUE(beneath_write_file(l.root, "link-in", "new", why)) << why;
    // The write lands in the link's target, and the link must not be replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(l.proj + "/link-in"));
    EXPECT_EQ(zt::read_file(l.proj + "/sub/inner.txt"), "new");
    // This link's target, sub/new.txt, does not exist yet; the write creates it there.
    ASSERT_TRUE(beneath_write_file(l.root, "dangling-in", "made", why)) << why;
    EXPECT_TRUE(fs::is_symlink(l.proj + "/dangling-in"));
    EXPECT_EQ(zt::read_file(l.proj + "/sub/new.txt"), "made");
    for (const char* rel : {"abs-out", "dangling-out", "out/secret.txt", "sub/up", "magic"}) {
      EXPECT_FALSE(beneath_write_file(l.root, rel, "pwned", why)) << rel;
      EXPECT_EQ(errno, EXDEV) << rel;
    }
    // A file created through dangling-out would show up here as a second name.
    EXPECT_EQ(names_in(l.outside), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(zt::read_file(l.outside + "/secret.txt"), "SECRET");
  });
}

TEST(BeneathWrite, AFailedWriteLeavesTheOldFileWhole) {
  zt::TempDir dir;
  BeneathRoot root;
  ASSERT_TRUE(beneath_root(root, dir.path));
  zt::write_file(dir.file("keep.txt"), "precious content");
  // A file-size limit makes the write fail halfway, as a full disk would.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // By default SIGXFSZ kills the process; once it is ignored, the write beyond the limit fails
  // with EFBIG instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops to 4096 bytes. The hard limit is kept, because an unprivileged
  // process could not raise it again afterwards.
  struct rlimit small = {4096, old_limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string why;
  const bool ok = beneath_write_file(root, "keep.txt", std::string(100000, 'x'), why);
  // Restored before any check on the result, since the limit covers every file this process
  // writes, and a failing check may write output.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "File too large");
  EXPECT_EQ(zt::read_file(dir.file("keep.txt")), "precious content");
  // The half-written temporary file must be gone as well.
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"keep.txt"});
  // Missing parent folders are not created by a write; that is left to beneath_mkdirs.
  EXPECT_FALSE(beneath_write_file(root, "no/such/folder/a.txt", "x", why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(BeneathWrite, StaleTemporaryFilesGoWithTheNextWriteIntoTheirFolder) {
  zt::TempDir dir;
  BeneathRoot root;
  ASSERT_TRUE(beneath_root(root, dir.path));
  const std::string stale = ".zolva-write-0123456789abcdef.tmp";
  zt::write_file(dir.file("sub/" + stale), "half a file");
  zt::write_file(dir.file("other/" + stale), "half a file");
  // One that a writer still holds (its lock taken) is not stale.
  const std::string live = ".zolva-write-fedcba9876543210.tmp";
  zt::write_file(dir.file("sub/" + live), "being written");
  // flock belongs to the open file description, so this lock also conflicts with one tried through
  // another open in the same process. That lets the test act as a second writer.
  int held = open(dir.file("sub/" + live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Names that only look alike are the user's.
  zt::write_file(dir.file("sub/.zolva-write-.tmp.txt"), "mine");
  zt::write_file(dir.file("sub/zolva-write-1.tmp"), "mine");

  std::string why;
  ASSERT_TRUE(beneath_write_file(root, "sub/x.txt", "x", why)) << why;
  EXPECT_EQ(names_in(dir.file("sub")),
            (std::vector<std::string>{".zolva-write-.tmp.txt", live, "x.txt", "zolva-write-1.tmp"}));
  // The sweep covers only the folder written to, so the same stale name in "other" survives.
  EXPECT_EQ(names_in(dir.file("other")), std::vector<std::string>{stale});
  // Closing the only descriptor drops the lock, which makes the live file stale for the next
  // write.
  close(held);
  ASSERT_TRUE(beneath_write_file(root, "sub/x.txt", "y", why)) << why;
  EXPECT_EQ(names_in(dir.file("sub")),
            (std::vector<std::string>{".zolva-write-.tmp.txt", "x.txt", "zolva-write-1.tmp"}));
}

TEST(BeneathWrite, ConcurrentWritesIntoOneFolderNeverTakeEachOthersFiles) {
  zt::TempDir dir;
  BeneathRoot root;
  ASSERT_TRUE(beneath_root(root, dir.path));
  // Each thread rewrites its own file, f0 to f5, so the 360 writes meet only in the shared folder.
  // As a write also sweeps stale temporary files there, a sweep that took another writer's file
  // would show up as a failed write.
  constexpr int kThreads = 6, kWrites = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string why, name = "f";
      name += std::to_string(t);
      for (int i = 0; i < kWrites; ++i)
        if (!beneath_write_file(root, name, std::string(20000, static_cast<char>('a' + t)), why)) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Six names for six threads means that no temporary file was left over.
  EXPECT_EQ(names_in(dir.path).size(), static_cast<size_t>(kThreads));
}

TEST(BeneathWrite, IsWriteTempName) {
  // At least one character must stand between the prefix and ".tmp", and ".tmp" must end the name.
  // The "x" case shows that the middle need not be hexadecimal.
  const struct {
    const char* name;
    bool temp;
  } cases[] = {{".zolva-write-ab12.tmp", true}, {".zolva-write-x.tmp", true}, {".zolva-write-.tmp", false},
               {".zolva-write-ab.tmpx", false}, {"zolva-write-ab.tmp", false}, {"a.tmp", false}};
  for (const auto& c : cases) EXPECT_EQ(is_write_temp_name(c.name), c.temp) << c.name;
}

// A folder that keeps changing places with a link to the outside while reads
// and writes go through: none of them may reach the outside.
TEST(Beneath, AFolderSwappedForALinkNeverLeadsOut) {
  both_ways([] {
    Layout l;
    // Has the same name as the file outside but different content, so what a read returns tells
    // which side it came from: "inside" here, "SECRET" there.
    zt::write_file(l.proj + "/swap/secret.txt", "inside");
    fs::create_directory_symlink(l.outside, l.proj + "/swap-link");
    auto swapper = std::make_unique<zt::Swapper>(l.proj + "/swap", l.proj + "/swap-link");
    int read_ok = 0, refused = 0;
    std::string why;
    for (int i = 0; i < 3000; ++i) {
      int fd = beneath_open(l.root, "swap/secret.txt", O_RDONLY);
      if (fd >= 0) {
        EXPECT_EQ(read_fd(fd), "inside");
        close(fd);
        ++read_ok;
      } else {
        // A refusal is fine, since the name may be the link at that moment; how often it happens
        // depends on timing.
        ++refused;
      }
      // The results of these three calls are ignored because either outcome is allowed. What
      // counts is the outside folder at the end, where planted.txt or made would show up.
      beneath_write_file(l.root, "swap/planted.txt", "pwned", why);
      beneath_mkdirs(l.root, "swap/made");
      beneath_remove_all(l.root, "swap/secret-copy");
    }
    // The swapper is destroyed before the outside folder is inspected.
    swapper.reset();
    EXPECT_EQ(read_ok + refused, 3000);
    EXPECT_EQ(names_in(l.outside), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(zt::read_file(l.outside + "/secret.txt"), "SECRET");
  });
}

}  // namespace
