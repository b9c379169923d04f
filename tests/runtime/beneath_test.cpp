// Lookups below a folder held open: links inside followed, every way out
// refused, on both the openat2 path and the walk that stands in for it.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/beneath.h"
#include "support/beneath_layout.h"
#include "support/harness.h"

namespace {

using namespace vove;
using namespace beneath_layout;

// One lookup of a parent folder. follow_last says whether a link in the last place is resolved;
// when parent is null, name is not read.
struct ParentCase {
  const char* rel;
  bool follow_last;
  const char* parent;  // "sub" or "root"; nullptr: refused with err
  const char* name;
  int err;
};

// beneath_parent of each case: the folder holding the last entry and its
// name, or the refusal.
void expect_parents(const Layout& l, const std::vector<ParentCase>& cases) {
  // A descriptor doesn't tell which path it came from, so folders are recognised by inode number.
  // Both are looked up with plain stat, independently of the code under test.
  struct stat sub_st, root_st;
  ASSERT_EQ(stat((l.proj + "/sub").c_str(), &sub_st), 0);
  ASSERT_EQ(stat(l.proj.c_str(), &root_st), 0);
  for (const auto& c : cases) {
    std::string name;
    // Cleared for each case, so that an error left by an earlier call can't satisfy the check on
    // errno.
    errno = 0;
    int fd = beneath_parent(l.root, c.rel, c.follow_last, name);
    if (!c.parent) {
      EXPECT_LT(fd, 0) << c.rel << " follow_last " << c.follow_last;
      if (fd >= 0) close(fd);
      EXPECT_EQ(errno, c.err) << c.rel << ": " << strerror(errno);
      continue;
    }
    // A failed ASSERT returns from this helper only, skipping its remaining cases; the calling
    // test goes on.
    ASSERT_GE(fd, 0) << c.rel << ": " << strerror(errno);
    struct stat st;
    fstat(fd, &st);
    close(fd);
    EXPECT_EQ(st.st_ino, std::string(c.parent) == "sub" ? sub_st.st_ino : root_st.st_ino) << c.rel;
    EXPECT_EQ(name, c.name) << c.rel;
  }
}

TEST(Beneath, OpensInsideAndRefusesEveryWayOut) {
  Layout l;
  // The outcome depends on where the path ends up, not on how it is written: "sub/../a.txt" climbs
  // but stays inside, and an absolute link is followed if its target is inside. Leaving is EXDEV
  // even when the target doesn't exist, as with "dangling-out", so the error differs from the
  // ENOENT of an entry missing inside.
  const struct {
    const char* rel;
    const char* content;  // nullptr: refused with err
    int err;
  } cases[] = {
      {"a.txt", "A", 0},
      {"sub/inner.txt", "INNER", 0},
      {"sub/./inner.txt", "INNER", 0},
      {"sub/../a.txt", "A", 0},
      {"link-in", "INNER", 0},
      {"dir-link/inner.txt", "INNER", 0},
      {"abs-in", "INNER", 0},
      {"self/sub/inner.txt", "INNER", 0},
      {"dotdot-back", "A", 0},
      {"out/secret.txt", nullptr, EXDEV},
      {"out", nullptr, EXDEV},
      {"abs-out", nullptr, EXDEV},
      {"sub/up", nullptr, EXDEV},
      {"magic", nullptr, EXDEV},
      {"dangling-out", nullptr, EXDEV},
      {"../outside/secret.txt", nullptr, EXDEV},
      {"sub/../../outside/secret.txt", nullptr, EXDEV},
      {"/etc/hostname", nullptr, EXDEV},
      {"loop", nullptr, ELOOP},
      {"missing.txt", nullptr, ENOENT},
      {"a.txt/x", nullptr, ENOTDIR},
  };
  // The table is shared by both lookup paths, so they must agree on the error codes as well as on
  // success.
  both_ways([&] {
    for (const auto& c : cases) {
      errno = 0;
      int fd = beneath_open(l.root, c.rel, O_RDONLY);
      if (c.content) {
        ASSERT_GE(fd, 0) << c.rel << ": " << strerror(errno);
        EXPECT_EQ(read_fd(fd), c.content) << c.rel;
        close(fd);
      } else {
        EXPECT_LT(fd, 0) << c.rel;
        if (fd >= 0) close(fd);
        EXPECT_EQ(errno, c.err) << c.rel << ": " << strerror(errno);
      }
    }
    // "", "." and a climb back to the start open the root itself.
    for (const char* rel : {"", ".", "sub/.."}) {
      // O_DIRECTORY makes the open fail if the result is anything but a folder; the inode then
      // shows that it is the root.
      int fd = beneath_open(l.root, rel, O_RDONLY | O_DIRECTORY);
      ASSERT_GE(fd, 0) << rel;
      struct stat a, b;
      fstat(fd, &a);
      stat(l.proj.c_str(), &b);
      EXPECT_EQ(a.st_ino, b.st_ino) << rel;
      close(fd);
    }
  });
}

// Links such as cwd, exe and fd/N in /proc jump straight to a kernel object instead of giving a
// path to walk, so checking their text for ".." or a leading slash would not be enough to keep a
// lookup inside.
TEST(Beneath, NeverFollowsMagicLinks) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("secret.txt"), "SECRET");
  // This descriptor must stay open until both runs are over, since /proc/self/fd lists it only
  // while it is open.
  int secret = open(tmp.file("secret.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(secret, 0);
  both_ways([&] {
    // A root inside /proc: its entries are the kernel's magic links.
    BeneathRoot proc;
    ASSERT_TRUE(beneath_root(proc, "/proc/self"));
    // "root" is joined to the file's path by that path's own leading slash, giving a route through
    // /proc/self/root to the secret file.
    for (std::string rel : {std::string("root") + tmp.file("secret.txt"), std::string("cwd"),
                            "fd/" + std::to_string(secret), std::string("exe")}) {
      errno = 0;
      int fd = beneath_open(proc, rel, O_RDONLY);
      EXPECT_LT(fd, 0) << rel;
      if (fd >= 0) close(fd);
      // Either code is accepted, because a magic link may be refused as a way out (EXDEV) or as a
      // link that must not be followed (ELOOP).
      EXPECT_TRUE(errno == EXDEV || errno == ELOOP) << rel << ": " << strerror(errno);
    }
  });
  close(secret);
}

TEST(Beneath, ParentAndNameOfTheLastEntry) {
  Layout l;
  // With follow_last, "link-in" gives sub and inner.txt; without it, the root and link-in itself.
  // The last entry may be missing ("sub/not-yet"), but a missing folder before it is ENOENT.
  // follow_last spares only the last link, so "out/x" is refused even when it is false. "" and
  // "sub/.." end at the root, which has no name below itself, hence EINVAL.
  const std::vector<ParentCase> cases = {
      {"sub/inner.txt", true, "sub", "inner.txt", 0},
      {"link-in", true, "sub", "inner.txt", 0},
      {"link-in", false, "root", "link-in", 0},
      {"dangling-in", true, "sub", "new.txt", 0},
      {"sub/not-yet", true, "sub", "not-yet", 0},
      {"dir-link/.", true, "root", "sub", 0},
      {"abs-in", true, "sub", "inner.txt", 0},
      {"dangling-out", false, "root", "dangling-out", 0},
      {"out", false, "root", "out", 0},
      {"dangling-out", true, nullptr, nullptr, EXDEV},
      {"out/x", false, nullptr, nullptr, EXDEV},
      {"missing/x", true, nullptr, nullptr, ENOENT},
      {"", true, nullptr, nullptr, EINVAL},
      {"sub/..", true, nullptr, nullptr, EINVAL},
  };
  both_ways([&] { expect_parents(l, cases); });
}

TEST(Beneath, ATrailingSlashAsksForAFolder) {
  Layout l;
  // Here the slash is in the link's target and not in the path asked for, so the demand for a
  // folder has to survive following the link.
  fs::create_symlink("a.txt/", l.proj + "/file-as-folder");
  struct stat sub_st;
  ASSERT_EQ(stat((l.proj + "/sub").c_str(), &sub_st), 0);
  // With O_CREAT a trailing slash gives EISDIR whether the folder exists ("sub/") or not ("new/"),
  // since such an open can only create a regular file.
  const struct {
    const char* rel;
    int flags;
    int err;  // 0: opens sub
  } opens[] = {
      {"sub/", O_RDONLY, 0},
      {"sub//", O_RDONLY, 0},
      // The slash follows a final link whatever the flags say.
      {"dir-link/", O_RDONLY | O_NOFOLLOW, 0},
      {"dir-link/", O_PATH | O_NOFOLLOW, 0},
      {"a.txt/", O_RDONLY, ENOTDIR},
      {"a.txt//", O_RDONLY, ENOTDIR},
      {"a.txt/", O_PATH | O_NOFOLLOW, ENOTDIR},
      {"link-in/", O_RDONLY, ENOTDIR},
      {"link-in/", O_RDONLY | O_NOFOLLOW, ENOTDIR},
      {"file-as-folder", O_RDONLY, ENOTDIR},
      {"missing/", O_RDONLY, ENOENT},
      {"new/", O_WRONLY | O_CREAT, EISDIR},
      {"sub/", O_WRONLY | O_CREAT, EISDIR},
  };
  // The slash is dropped from the returned name but still checked: an existing non-folder is
  // ENOTDIR, while a name that doesn't exist yet passes, as "sub/not-yet/" shows.
  const std::vector<ParentCase> parents = {
      {"sub/", false, "root", "sub", 0},
      {"dir-link/", true, "root", "sub", 0},
      {"sub/not-yet/", true, "sub", "not-yet", 0},
      {"a.txt/", true, nullptr, nullptr, ENOTDIR},
      {"a.txt/", false, nullptr, nullptr, ENOTDIR},
      {"link-in/", true, nullptr, nullptr, ENOTDIR},
      {"file-as-folder", true, nullptr, nullptr, ENOTDIR},
      // Unfollowed, a link is what the name holds, and it is no folder.
      {"link-in/", false, nullptr, nullptr, ENOTDIR},
      {"dir-link/", false, nullptr, nullptr, ENOTDIR},
  };
  both_ways([&] {
    for (const auto& c : opens) {
      errno = 0;
      // The mode matters only for the cases with O_CREAT.
      int fd = beneath_open(l.root, c.rel, c.flags, 0644);
      if (c.err) {
        EXPECT_LT(fd, 0) << c.rel;
        if (fd >= 0) close(fd);
        EXPECT_EQ(errno, c.err) << c.rel << ": " << strerror(errno);
        continue;
      }
      ASSERT_GE(fd, 0) << c.rel << ": " << strerror(errno);
      struct stat st;
      fstat(fd, &st);
      close(fd);
      EXPECT_EQ(st.st_ino, sub_st.st_ino) << c.rel;
    }
    struct stat st;
    // The refused "new/" must not have created anything; lstat would also notice a dangling link
    // left under that name.
    EXPECT_NE(lstat((l.proj + "/new").c_str(), &st), 0);
    // beneath_stat has to keep the same slash rule as the open.
    EXPECT_FALSE(beneath_stat(l.root, "a.txt/", st));
    EXPECT_EQ(errno, ENOTDIR);
    expect_parents(l, parents);
  });
}

TEST(Beneath, InsideFollowsEveryLinkToItsEnd) {
  Layout l;
  // Missing entries don't count as outside: "missing/deeper/x" and "dangling-in" are inside
  // because nothing on their way leaves the root. A loop has no end that could be shown to be
  // inside, so it gives false, also with more path after it.
  const struct {
    const char* rel;
    bool inside;
  } cases[] = {
      {"a.txt", true},        {"dangling-in", true},   {"missing/deeper/x", true}, {"abs-in", true},
      {"self", true},         {"dotdot-back", true},   {"out", false},             {"out/x", false},
      {"dangling-out", false}, {"sub/up", false},      {"magic", false},           {"loop", false},
      {"loop/x", false},
  };
  both_ways([&] {
    for (const auto& c : cases) EXPECT_EQ(beneath_inside(l.root, c.rel), c.inside) << c.rel;
  });
}

}  // namespace
