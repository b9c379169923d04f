#include "runtime/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "runtime/errors.h"
#include "runtime/fspath.h"
#include "support/harness.h"

namespace {

// The message and errno of the OSError that `fn` raises ("" when none).
template <class F>
std::string os_error(F fn, int* err = nullptr) {
  try {
    fn();
  } catch (const vove::OSError& e) {
    EXPECT_EQ(e.type, "OSError");
    if (err) *err = e.err;
    return e.what();
  }
  return "";
}

TEST(Files, ReadTextTranslatesNewlinesUnlessRaw) {
  zt::TempDir t;
  zt::write_file(t.file("a.txt"), "a\r\r\nb\rc\n");
  EXPECT_EQ(vove::read_text(t.file("a.txt")), "a\n\nb\nc\n");
  EXPECT_EQ(vove::read_text(t.file("a.txt"), false, true), "a\r\r\nb\rc\n");
  zt::write_file(t.file("bom.txt"), "\xEF\xBB\xBFx\r\n");
  EXPECT_EQ(vove::read_text(t.file("bom.txt"), true), "x\n");
  EXPECT_EQ(vove::read_text(t.file("bom.txt")), "\xEF\xBB\xBFx\n");
  std::string big(200000, 'z');
  zt::write_file(t.file("big"), big);
  EXPECT_EQ(vove::read_text(t.file("big")), big);
}

TEST(Files, ReadTextErrorsNameThePath) {
  zt::TempDir t;
  int err = 0;
  EXPECT_EQ(os_error([&] { vove::read_text(t.path); }, &err), "[Errno 21] Is a directory: '" + t.path + "'");
  EXPECT_EQ(err, 21);
  EXPECT_EQ(os_error([&] { vove::read_text(t.file("x.json")); }, &err),
            "[Errno 2] No such file or directory: '" + t.file("x.json") + "'");
  EXPECT_EQ(err, 2);
  EXPECT_EQ(os_error([&] { vove::read_text_utf8(t.file("it's.txt")); }),
            "[Errno 2] No such file or directory: \"" + t.file("it's.txt") + "\"");
}

TEST(Files, ReadTextUtf8) {
  zt::TempDir t;
  zt::write_file(t.file("bom"), "\xEF\xBB\xBF");
  EXPECT_EQ(vove::read_text_utf8(t.file("bom"), false, true), "");
  EXPECT_EQ(vove::read_text_utf8(t.file("bom")), "\xEF\xBB\xBF");
  zt::write_file(t.file("bad"), "ok\r\n\xE2\x82\x41");
  try {
    vove::read_text_utf8(t.file("bad"));
    ADD_FAILURE() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "UnicodeDecodeError");
    EXPECT_STREQ(e.what(), "'utf-8' codec can't decode bytes in position 4-5: invalid continuation byte");
  }
  EXPECT_EQ(vove::read_text_utf8(t.file("bad"), true), "ok\n\xEF\xBF\xBD" "A");
  EXPECT_EQ(vove::read_text_utf8(t.file("bad"), true, false, true), "ok\r\n\xEF\xBF\xBD" "A");
}

// Expected texts from CPython's bytes.decode("utf-8") in strict and replace mode.
TEST(Files, Utf8DecodeErrorsAndReplacement) {
  struct Case {
    std::string in, err, replaced;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"\xFF", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte", R},
      {"\xE2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data", R},
      {"\xE2(\xA1", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte", R + "(" + R},
      {"\xE2\x82" "A", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte", R + "A"},
      {"\xC3", "'utf-8' codec can't decode byte 0xc3 in position 0: unexpected end of data", R},
      {"\xF0\x9F\x98", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data", R},
      {"\xF0\x9F" "A", "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte", R + "A"},
      {"\xF0\x9F\x98" "A", "'utf-8' codec can't decode bytes in position 0-2: invalid continuation byte", R + "A"},
      {"ab\xED\xA0\x80", "'utf-8' codec can't decode byte 0xed in position 2: invalid continuation byte", "ab" + R + R + R},
      {"\x80", "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte", R},
      {"\xC0\xAF", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte", R + R},
      {"\xF4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte", R + R + R + R},
      {"\xF5", "'utf-8' codec can't decode byte 0xf5 in position 0: invalid start byte", R},
      {"a\xE0\x80", "'utf-8' codec can't decode byte 0xe0 in position 1: invalid continuation byte", "a" + R + R},
      {"\xE0\xA0", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data", R},
      {"ok\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "", "ok\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto err = vove::utf8_decode_error(c.in);
    EXPECT_EQ(err.value_or(""), c.err) << c.in;
    EXPECT_EQ(err.has_value(), !c.err.empty()) << c.in;
    EXPECT_EQ(vove::decode_utf8_replace(c.in), c.replaced) << c.in;
  }
}

TEST(Files, WriteTextWritesEveryByteAndReportsFailures) {
  zt::TempDir t;
  std::string data(300000, 'q');
  data += "\r\nend";
  vove::write_text(t.file("out.bin"), data);
  EXPECT_EQ(zt::read_file(t.file("out.bin")), data);
  vove::write_text(t.file("out.bin"), "short");
  EXPECT_EQ(zt::read_file(t.file("out.bin")), "short");

  int err = 0;
  // /dev/full refuses every write with ENOSPC, as a full disk does.
  EXPECT_EQ(os_error([&] { vove::write_text("/dev/full", "data"); }, &err),
            "[Errno 28] No space left on device: '/dev/full'");
  EXPECT_EQ(err, 28);
  EXPECT_EQ(os_error([&] { vove::write_text(t.path, "x"); }), "[Errno 21] Is a directory: '" + t.path + "'");
  EXPECT_EQ(os_error([&] { vove::write_text(t.file("no/such/dir.txt"), "x"); }),
            "[Errno 2] No such file or directory: '" + t.file("no/such/dir.txt") + "'");
}

TEST(Files, OsReplace) {
  zt::TempDir t;
  zt::write_file(t.file("new"), "new");
  zt::write_file(t.file("old"), "old");
  vove::os_replace(t.file("new"), t.file("old"));
  EXPECT_EQ(zt::read_file(t.file("old")), "new");
  EXPECT_FALSE(zt::file_exists(t.file("new")));

  // A failed rename names the destination and leaves it in place.
  int err = 0;
  EXPECT_EQ(os_error([&] { vove::os_replace(t.file("missing"), t.file("old")); }, &err),
            "[Errno 2] No such file or directory: '" + t.file("old") + "'");
  EXPECT_EQ(err, 2);
  EXPECT_EQ(zt::read_file(t.file("old")), "new");
  ASSERT_EQ(mkdir(t.file("dir").c_str(), 0755), 0);
  zt::write_file(t.file("dir/keep"), "k");
  zt::write_file(t.file("f"), "f");
  EXPECT_NE(os_error([&] { vove::os_replace(t.file("f"), t.file("dir")); }), "");
  EXPECT_EQ(zt::read_file(t.file("dir/keep")), "k");
  EXPECT_EQ(zt::read_file(t.file("f")), "f");
}

TEST(Files, Makedirs) {
  zt::TempDir t;
  vove::makedirs(t.file("a/b/c/"));
  EXPECT_TRUE(vove::is_dir(t.file("a/b/c")));
  vove::makedirs(t.file("a/b"));  // existing: no error
  zt::write_file(t.file("file"), "x");
  int err = 0;
  EXPECT_EQ(os_error([&] { vove::makedirs(t.file("file")); }, &err), "[Errno 17] File exists: '" + t.file("file") + "'");
  EXPECT_EQ(err, 17);
  EXPECT_EQ(os_error([&] { vove::makedirs(t.file("file/sub")); }),
            "[Errno 20] Not a directory: '" + t.file("file/sub") + "'");
}

TEST(Files, PathTexts) {
  struct Join {
    const char *a, *b, *want;
  };
  const Join joins[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "/b"},   {"", "b", "b"},
                        {"a", "", "a/"},   {"a\\", "b", "a\\b"}, {"a", "\\b", "\\b"}, {"", "", ""}};
  for (const auto& j : joins) EXPECT_EQ(vove::path_join(j.a, j.b), j.want) << j.a << " + " << j.b;

  struct Split {
    const char *p, *dir, *base;
  };
  const Split splits[] = {{"/x", "/", "x"},       {"a/b/", "a/b", ""},   {"x", "", "x"},
                          {"a\\b", "a", "b"},     {"a//b", "a/", "b"},   {"/", "/", ""},
                          {"", "", ""},           {"dir/file.txt", "dir", "file.txt"}};
  for (const auto& s : splits) {
    EXPECT_EQ(vove::dirname(s.p), s.dir) << s.p;
    EXPECT_EQ(vove::basename(s.p), s.base) << s.p;
  }
}

TEST(Files, IsDirAndExistsFollowLinks) {
  zt::TempDir t;
  zt::write_file(t.file("f"), "x");
  ASSERT_EQ(symlink(t.path.c_str(), t.file("to_dir").c_str()), 0);
  ASSERT_EQ(symlink(t.file("gone").c_str(), t.file("dangling").c_str()), 0);
  EXPECT_TRUE(vove::is_dir(t.file("to_dir")));
  EXPECT_FALSE(vove::is_dir(t.file("f")));
  EXPECT_TRUE(vove::exists(t.file("f")));
  EXPECT_FALSE(vove::exists(t.file("dangling")));
  EXPECT_FALSE(vove::exists(t.file("missing")));
  EXPECT_EQ(vove::fspath(t.file("f")).filename().string(), "f");
}

// A save renames a new file over the name while another run looks at it:
// the name must stay one file throughout, or an in-place edit would decide
// that its output is another file, go unlocked and lose a run's change.
TEST(Files, ANameStaysOneFileWhileASaveReplacesIt) {
  zt::TempDir t;
  const std::string f = t.file("f");
  zt::write_file(f, "0");
  zt::write_file(t.file("g"), "g");
  ASSERT_EQ(symlink(f.c_str(), t.file("to_f").c_str()), 0);
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    for (int k = 0; k < 200000 && !stop; ++k) {
      const std::string tmp = f + ".saving";
      zt::write_file(tmp, std::to_string(k));
      if (::rename(tmp.c_str(), f.c_str()) != 0) break;
    }
  });
  int unlocked = 0, apart = 0, merged = 0;
  for (int k = 0; k < 20000; ++k) {
    apart += !vove::same_file(f, f) + !vove::same_file(f, t.path + "/./f") + !vove::same_file(t.file("to_f"), f);
    merged += vove::same_file(f, t.file("g"));
    const vove::LockFile lock = vove::lock_in_place(f, f, [](const std::string& m) { ADD_FAILURE() << m; });
    unlocked += lock.file().empty();
  }
  stop = true;
  saver.join();
  EXPECT_EQ(apart, 0);
  EXPECT_EQ(unlocked, 0);
  EXPECT_EQ(merged, 0);
}

// A run that reads a state file without its lock while another run saves
// it (a new file renamed over the name) reads the old text or the new one:
// the name held a regular file all along.
TEST(Files, AReadRacingASaveReadsTheOldOrTheNewFile) {
  zt::TempDir t;
  const std::string f = t.file("state.json");
  zt::write_file(f, "0");
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    for (int k = 1; k < 200000 && !stop; ++k) {
      const std::string tmp = f + ".saving";
      zt::write_file(tmp, std::to_string(k));
      if (::rename(tmp.c_str(), f.c_str()) != 0) break;
    }
  });
  int refused = 0, empty = 0;
  for (int k = 0; k < 20000; ++k) {
    const int fd = vove::open_entry(f, false);
    if (fd < 0) {
      ++refused;
      continue;
    }
    char buf[16];
    empty += ::read(fd, buf, sizeof buf) <= 0;
    ::close(fd);
  }
  stop = true;
  saver.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(empty, 0);
}

TEST(Files, IsFileOnlyForRegularFiles) {
  zt::TempDir t;
  zt::write_file(t.file("f"), "x");
  ASSERT_EQ(symlink(t.file("f").c_str(), t.file("to_f").c_str()), 0);
  ASSERT_EQ(symlink(t.file("gone").c_str(), t.file("dangling").c_str()), 0);
  EXPECT_TRUE(vove::is_file(t.file("f")));
  EXPECT_TRUE(vove::is_file(t.file("to_f")));
  EXPECT_FALSE(vove::is_file(t.path));
  EXPECT_FALSE(vove::is_file(t.file("dangling")));
  EXPECT_FALSE(vove::is_file(t.file("missing")));
  EXPECT_FALSE(vove::is_file(""));
}

}  // namespace

namespace {

// Names in the folder other than the given ones (temporary files left over).
int entries(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(vove::fspath(dir))) n += e.exists();
  return n;
}

TEST(Files, ReplaceFileTakesTheNameOnlyWhenCommitted) {
  zt::TempDir t;
  const std::string path = t.file("out.bin");
  zt::write_file(path, "old");
  {
    vove::ReplaceFile f(path);
    f.write("new ", 4);
    f.write("bytes", 5);
    EXPECT_EQ(zt::read_file(path), "old");  // nothing shows before the commit
    f.commit(0600);
  }
  EXPECT_EQ(zt::read_file(path), "new bytes");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // A writer that gives up (an exception half-way) leaves the old file and
    // no temporary one.
    vove::ReplaceFile f(path);
    f.write("partial", 7);
  }
  EXPECT_EQ(zt::read_file(path), "new bytes");
  EXPECT_EQ(entries(t.path), 1);
  EXPECT_NE(os_error([&] { vove::ReplaceFile f(t.file("no/such/folder/x")); }), "");
}

}  // namespace

TEST(Files, LockFileMakesOverlappingRunsTakeTurns) {
  zt::TempDir tmp;
  const std::string path = tmp.file("state.json");
  {
    std::optional<vove::LockFile> held;
    held.emplace(path);
    EXPECT_FALSE(held->busy());
    EXPECT_TRUE(vove::is_file(path + ".lock"));
    // A second run with a time limit gives up while the first holds it.
    vove::LockFile other(path, 0.1);
    EXPECT_TRUE(other.busy());
    // One without a limit waits until the first lets go.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
      vove::LockFile next(path);
      got = true;
    });
    EXPECT_FALSE(got.load());
    held.reset();
    waiter.join();
    EXPECT_TRUE(got.load());
  }
  EXPECT_FALSE(vove::LockFile(path, 0).busy());
  // No folder yet: nothing to lose, no lock and no folder made.
  EXPECT_FALSE(vove::LockFile(tmp.file("none/state.json"), 0).busy());
  EXPECT_FALSE(vove::exists(tmp.file("none")));
}

// Runs that are all about to create the file in a folder not made yet must
// still find one lock to share.
TEST(Files, LockFileCanMakeTheFolderItLocksIn) {
  zt::TempDir tmp;
  const std::string path = tmp.file("new/deeper/state.json");
  vove::LockFile first(path, 0, true);
  EXPECT_FALSE(first.busy());
  EXPECT_TRUE(vove::is_file(path + ".lock"));
  EXPECT_TRUE(vove::LockFile(path, 0.1).busy());
  // The lock goes with the object it is moved to, and only ends with it.
  vove::LockFile moved = std::move(first);
  EXPECT_TRUE(vove::LockFile(path, 0.1).busy());
  moved = vove::LockFile();
  EXPECT_FALSE(vove::LockFile(path, 0).busy());
}

// A lock that cannot be taken says why, and holds nothing; one that may
// only be read still locks.
TEST(Files, LockFileTellsWhyItCannotOpenTheLock) {
  zt::TempDir tmp;
  const std::string path = tmp.file("state.json");
  ASSERT_EQ(::mkdir((path + ".lock").c_str(), 0755), 0);
  vove::LockFile folder(path, 0);
  EXPECT_EQ(folder.error(), path + ".lock cannot be opened: it is a folder");
  EXPECT_FALSE(folder.busy());
  ASSERT_EQ(::rmdir((path + ".lock").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", (path + ".lock").c_str()), 0);
  EXPECT_EQ(vove::LockFile(path, 0).error(), path + ".lock cannot be opened: it is a symbolic link, which is not followed");
  EXPECT_FALSE(vove::exists(tmp.file("elsewhere")));
  ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
  ASSERT_EQ(::mkfifo((path + ".lock").c_str(), 0644), 0);
  EXPECT_EQ(vove::LockFile(path, 0).error(), path + ".lock cannot be opened: it is not a regular file");
  ASSERT_EQ(::unlink((path + ".lock").c_str()), 0);
  // The error goes with a move, and lock_for_update reports it at once.
  ASSERT_EQ(::mkdir((path + ".lock").c_str(), 0755), 0);
  vove::LockFile moved = vove::LockFile(path, 0);
  EXPECT_FALSE(moved.error().empty());
  std::string failed;
  vove::lock_for_update(path, false, [&](const std::string& m) { failed = m; });
  EXPECT_EQ(failed, path + ".lock cannot be opened: it is a folder");
  ASSERT_EQ(::rmdir((path + ".lock").c_str()), 0);
  EXPECT_EQ(vove::LockFile(path, 0).error(), "");
}

TEST(Files, LinkTargetFollowsEveryLinkToItsEnd) {
  zt::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("b", tmp.file("a/one").c_str()), 0);
  ASSERT_EQ(::symlink("../c/end.json", tmp.file("a/b").c_str()), 0);
  EXPECT_EQ(vove::link_target(tmp.file("a/one")), tmp.file("a/../c/end.json"));
  EXPECT_EQ(vove::link_target(tmp.file("a/plain")), tmp.file("a/plain"));
  ASSERT_EQ(::symlink(tmp.file("abs").c_str(), tmp.file("a/abs").c_str()), 0);
  EXPECT_EQ(vove::link_target(tmp.file("a/abs")), tmp.file("abs"));
  ASSERT_EQ(::symlink("loop", tmp.file("a/loop").c_str()), 0);
  int err = 0;
  EXPECT_EQ(os_error([&] { vove::link_target(tmp.file("a/loop")); }, &err),
            "[Errno 40] Too many levels of symbolic links: '" + tmp.file("a/loop") + "'");
  EXPECT_EQ(err, ELOOP);
}

// Links used as folders of the path are followed too, and so are the links
// a link's target leads through.
TEST(Files, LinkTargetFollowsLinksUsedAsFolders) {
  zt::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", tmp.file("box").c_str()), 0);
  ASSERT_EQ(::symlink("box", tmp.file("via").c_str()), 0);
  EXPECT_EQ(vove::link_target(tmp.file("box/x.json")), tmp.file("real/x.json"));
  EXPECT_EQ(vove::link_target(tmp.file("via/x.json")), tmp.file("real/x.json"));
  EXPECT_EQ(vove::link_target(tmp.file("via/../real/x.json")), tmp.file("real/../real/x.json"));
  // The links of /proc are left to the system, which alone can follow them:
  // an output named through /dev/stdout, /dev/fd/N or a link to those.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string out = tmp.file("out");
  ASSERT_EQ(::symlink(("/dev/fd/" + std::to_string(fds[1])).c_str(), out.c_str()), 0);
  vove::write_text(out, "hi");
  char buf[8] = {};
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), "hi");
  ::close(fds[0]);
  ::close(fds[1]);
}

bool is_link(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A read that takes no lock judges the links on its path as the lock does:
// another user's in a shared folder, as a folder of the path or at its end,
// is refused by the readers and by exists/is_file alike (never "nothing
// there"); this user's own links, a path with none, and the links of /proc
// (/dev/stdin, /dev/fd/N) are read as before.
TEST(Files, AReadJudgesTheLinksOnItsPath) {
  zt::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("real").c_str(), 0755), 0);
  zt::write_file(tmp.file("real/x.json"), "x");
  ASSERT_EQ(::mkdir(tmp.file("shared").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(tmp.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(::symlink(tmp.file("real").c_str(), tmp.file("shared/box").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.file("real/x.json").c_str(), tmp.file("shared/x.json").c_str()), 0);
  const std::string plain = tmp.file("real/x.json");
  EXPECT_EQ(vove::locked_target(plain), plain);
  EXPECT_EQ(vove::locked_target(tmp.file("real/missing/y")), tmp.file("real/missing/y"));
  for (const std::string& p : {tmp.file("shared/box/x.json"), tmp.file("shared/x.json")}) {
    EXPECT_EQ(vove::read_text(p), "x") << p;
    EXPECT_TRUE(vove::is_file(p)) << p;
  }
  const int file = ::open(plain.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(vove::read_text("/dev/fd/" + std::to_string(file)), "x");
  ::close(file);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
  for (const char* link : {"shared/box", "shared/x.json"})
    ASSERT_EQ(::lchown(tmp.file(link).c_str(), 65534, 65534), 0) << link;
  for (const std::string& p : {tmp.file("shared/box/x.json"), tmp.file("shared/x.json"),
                               tmp.file("shared/box/missing.json")}) {
    const std::string refused = "[Errno 13] Permission denied: '" + p + "'";
    EXPECT_EQ(os_error([&] { vove::read_text(p); }), refused);
    EXPECT_EQ(os_error([&] { ::close(vove::open_read(p)); }), refused);
    EXPECT_EQ(os_error([&] { vove::exists(p); }), refused);
    EXPECT_EQ(os_error([&] { vove::is_file(p); }), refused);
  }
}

// While the lock of a file reached through links is held, the safe writer
// makes, then replaces, the file at their end and keeps every link; without
// the lock (an output, not a state file) a link is replaced by the new file.
TEST(Files, WriteReplaceKeepsTheLinksOfALockedFile) {
  zt::TempDir tmp;
  ASSERT_EQ(::mkdir(tmp.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(tmp.file("c").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("b", tmp.file("a/one").c_str()), 0);
  ASSERT_EQ(::symlink("../c/end.json", tmp.file("a/b").c_str()), 0);
  {
    const vove::LockFile lock(tmp.file("a/one"), 0);
    EXPECT_EQ(vove::replace_target(tmp.file("a/one")), tmp.file("a/../c/end.json"));
    vove::write_replace(tmp.file("a/one"), "x");
    EXPECT_EQ(zt::read_file(tmp.file("c/end.json")), "x");
    // The same file however it is named: through the other link, or moved.
    vove::LockFile moved = vove::LockFile(tmp.file("a/b"), 0);
    EXPECT_TRUE(moved.busy()) << "the lock is the one file's";
    vove::write_replace(tmp.file("a/b"), "y");
    EXPECT_EQ(zt::read_file(tmp.file("c/end.json")), "y");
    EXPECT_TRUE(is_link(tmp.file("a/one")));
    EXPECT_TRUE(is_link(tmp.file("a/b")));
    EXPECT_TRUE(vove::is_file(tmp.file("c/end.json.lock")));
  }
  EXPECT_EQ(vove::replace_target(tmp.file("a/one")), tmp.file("a/one"));
  vove::write_replace(tmp.file("a/one"), "z");
  EXPECT_FALSE(is_link(tmp.file("a/one")));
  EXPECT_EQ(zt::read_file(tmp.file("a/one")), "z");
  EXPECT_EQ(zt::read_file(tmp.file("c/end.json")), "y");
}

// A file past the whole-file cap is refused before any of it is read.
TEST(Files, ReadTextRefusesAFilePastTheCapAtOnce) {
  zt::TempDir tmp;
  const std::string path = tmp.file("big.bin");
  zt::write_file(path, "x");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(vove::kMaxReadBytes + 1)), 0);
  int err = 0;
  EXPECT_EQ(os_error([&] { vove::read_text(path, false, true); }, &err), "[Errno 27] File too large: '" + path + "'");
  EXPECT_EQ(err, EFBIG);
}

// A state file read under its lock, whether named itself or through a link
// to it, is bounded far below the whole-file cap: refused whole before any of
// it is read. The same file read without the lock is no state file read.
TEST(Files, AStateFileReadUnderItsLockIsBounded) {
  zt::TempDir tmp;
  const std::string path = tmp.file("pipeline.json");
  zt::write_file(path, "x");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(vove::kMaxStateBytes + 1)), 0);
  ASSERT_EQ(::symlink("pipeline.json", tmp.file("link.json").c_str()), 0);
  const std::string why = "[Errno 27] File too large for a state file: 268435457 bytes, more than the 268435456 a "
                          "state file may hold: '";
  for (const std::string& name : {path, tmp.file("link.json")}) {
    const vove::LockFile lock(name, 5);
    ASSERT_TRUE(lock.error().empty()) << lock.error();
    int err = 0;
    EXPECT_EQ(os_error([&] { vove::read_text(name); }, &err), why + name + "'");
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(os_error([&] { vove::read_text_utf8(name); }), why + name + "'");
  }
  // Small enough, it is read as any file.
  ASSERT_EQ(::truncate(path.c_str(), 3), 0);
  const vove::LockFile lock(path, 5);
  EXPECT_EQ(vove::read_text(path), std::string("x\0\0", 3));
}

// The opener of a file met in a walk opens only a regular file, and a link
// only when asked to follow it.
TEST(Files, OpenEntryOpensOnlyARegularFile) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("f.txt"), "abc");
  ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("f.txt", tmp.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("pipe", tmp.file("to_pipe").c_str()), 0);
  ASSERT_EQ(::mkdir(tmp.file("dir").c_str(), 0700), 0);
  struct Row {
    std::string path;
    bool follow;
    int err;  // 0: opened
  };
  const Row rows[] = {
      {tmp.file("f.txt"), false, 0},   {tmp.file("link"), true, 0},       {tmp.file("link"), false, ELOOP},
      {tmp.file("pipe"), true, EINVAL}, {tmp.file("to_pipe"), true, EINVAL}, {tmp.file("to_pipe"), false, ELOOP},
      {tmp.file("dir"), true, EISDIR},  {"/dev/null", true, EINVAL},          {tmp.file("none"), true, ENOENT},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path + (r.follow ? " followed" : ""));
    errno = 0;
    const int fd = vove::open_entry(r.path, r.follow);
    if (r.err == 0) {
      ASSERT_GE(fd, 0) << errno;
      char buf[4] = {};
      EXPECT_EQ(::read(fd, buf, sizeof buf), 3);
      EXPECT_EQ(std::string(buf, 3), "abc");
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, r.err);
    }
  }
}

namespace {

// While the readers run, a writer keeps trying to open the FIFO: should a
// reader wait in open() for one, it comes and lets the reader go on, so a
// reader that waits makes its case fail instead of hanging the test.
struct FifoRescue {
  explicit FifoRescue(std::string path) : path_(std::move(path)), t_([this] {
      while (!done_) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          rescued_ = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }) {}
  ~FifoRescue() {
    done_ = true;
    t_.join();
  }
  std::string path_;
  std::atomic<bool> done_{false}, rescued_{false};
  std::thread t_;
};

TEST(Files, InputReadersRefuseWhatIsNotARegularFile) {
  zt::TempDir t;
  const std::string fifo = t.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), t.file("to_pipe").c_str()), 0);
  FifoRescue rescue(fifo);
  const std::string refused = "[Errno 22] Not a regular file: '";
  int err = 0;
  for (const std::string& p : {fifo, t.file("to_pipe"), std::string("/dev/null")}) {
    EXPECT_EQ(os_error([&] { vove::read_text(p); }, &err), refused + p + "'");
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(os_error([&] { vove::read_text_utf8(p); }), refused + p + "'");
    EXPECT_EQ(os_error([&] { vove::read_file_head(p, 10); }), refused + p + "'");
    EXPECT_EQ(os_error([&] { ::close(vove::open_read(p)); }), refused + p + "'");
  }
  try {
    vove::open_read(fifo);
  } catch (const vove::OSError& e) {
    EXPECT_EQ(e.reason, "Not a regular file");
  }
  EXPECT_EQ(os_error([&] { vove::open_read(t.path); }), "[Errno 21] Is a directory: '" + t.path + "'");
  EXPECT_EQ(os_error([&] { vove::read_file_head(t.path, 1); }), "[Errno 21] Is a directory: '" + t.path + "'");
  EXPECT_FALSE(rescue.rescued_);
  // A regular file reads as before, and the descriptor blocks again.
  zt::write_file(t.file("f"), "abc\r\n");
  EXPECT_EQ(vove::read_file_head(t.file("f"), 2), "ab");
  EXPECT_EQ(vove::read_text(t.file("f")), "abc\n");
  const int fd = vove::open_read(t.file("f"));
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

TEST(Files, ControlEscape) {
  struct Case {
    std::string in, out, with_backslash;
  };
  const Case cases[] = {
      {"models/v_gun.mdl", "models/v_gun.mdl", "models/v_gun.mdl"},
      {"", "", ""},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f", "a\\x09b\\x0ac\\x0dd\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      // C1 controls as UTF-8 (U+009B is a one-character CSI); printable text stays.
      {"\xc2\x9b" "2J \xc2\x85 \xc2\xa0 caf\xc3\xa9 \xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96 \xf0\x9f\x8e\xae",
       "\\x9b2J \\x85 \xc2\xa0 caf\xc3\xa9 \xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96 \xf0\x9f\x8e\xae",
       "\\x9b2J \\x85 \xc2\xa0 caf\xc3\xa9 \xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96 \xf0\x9f\x8e\xae"},
      // Bytes that are not UTF-8 (a raw 0x9b is CSI on an 8-bit terminal).
      {"\x9b" "2J \xe9t\xe9 \xe3\x82 \xed\xa0\x80 \xff", "\\x9b2J \\xe9t\\xe9 \\xe3\\x82 \\xed\\xa0\\x80 \\xff",
       "\\x9b2J \\xe9t\\xe9 \\xe3\\x82 \\xed\\xa0\\x80 \\xff"},
      {"C:\\dir\\x1b", "C:\\dir\\x1b", "C:\\\\dir\\\\x1b"},
      // Every bidirectional embedding, override and isolate (behind a
      // right-to-left override "cv" U+202E "txt.exe" reads as "cvexe.txt");
      // their neighbours U+2029, U+202F, U+2065, U+206A and the zero-width
      // characters stay.
      {"a\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069b",
       "a\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069b",
       "a\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069b"},
      {"cv\u202etxt.exe", "cv\\u202etxt.exe", "cv\\u202etxt.exe"},
      {"\u2029\u202f\u2065\u206a\u200b\u200d\u200e\u200f\ufeff", "\u2029\u202f\u2065\u206a\u200b\u200d\u200e\u200f\ufeff",
       "\u2029\u202f\u2065\u206a\u200b\u200d\u200e\u200f\ufeff"},
      // A bidi control cut short is not UTF-8: its bytes are escaped one by one.
      {"x\xe2\x80", "x\\xe2\\x80", "x\\xe2\\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vove::control_escape(c.in), c.out) << c.in;
    EXPECT_EQ(vove::control_escape(c.in, true), c.with_backslash) << c.in;
  }
}

// A text of several lines keeps its line feeds and tabs; every other control
// is escaped as in a name.
TEST(Files, ControlEscapeText) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"# Note\n\n\tcode\n", "# Note\n\n\tcode\n"},
      {"line\x1b[31m red\r\nnext\x07\n", "line\\x1b[31m red\\x0d\nnext\\x07\n"},
      {"\xc2\x9b" "2J\n\x9b\xff caf\xc3\xa9\t\x7f", "\\x9b2J\n\\x9b\\xff caf\xc3\xa9\t\\x7f"},
      {std::string("a\0\vb\f", 5), "a\\x00\\x0bb\\x0c"},
      {"\u2067right\u2069\n\tcv\u202etxt.exe\n", "\\u2067right\\u2069\n\tcv\\u202etxt.exe\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(vove::control_escape_text(c.in), c.out) << c.in;
  EXPECT_EQ(vove::control_escape_text("C:\\x\n", true), "C:\\\\x\n");
}

}  // namespace

// The read and the save of a locked path go to the file the lock found,
// however the link has been re-aimed since; the link stays as it now is.
TEST(Files, ALockedPathIsReadAndSavedWhereTheLockFoundIt) {
  zt::TempDir tmp;
  zt::write_file(tmp.file("a.json"), "a");
  zt::write_file(tmp.file("b.json"), "b");
  const std::string link = tmp.file("p.json");
  ASSERT_EQ(::symlink("a.json", link.c_str()), 0);
  {
    const vove::LockFile lock(link, 0);
    EXPECT_EQ(lock.file(), tmp.file("a.json"));
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink("b.json", link.c_str()), 0);
    EXPECT_EQ(vove::locked_target(link), tmp.file("a.json"));
    EXPECT_EQ(vove::read_text(link), "a");
    vove::write_replace(link, "saved");
    EXPECT_EQ(zt::read_file(tmp.file("a.json")), "saved");
    EXPECT_EQ(zt::read_file(tmp.file("b.json")), "b");
    EXPECT_TRUE(is_link(link));
  }
  // Once the lock is gone the link is followed afresh, to where it points now.
  EXPECT_EQ(vove::locked_target(link), tmp.file("b.json"));
  EXPECT_EQ(vove::read_text(link), "b");
}

