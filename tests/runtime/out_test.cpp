/*
 * Checks how program output is buffered and ordered, how messages on standard error are escaped,
 * and what the error types carry. The output tests put a file in place of a standard stream
 * through Redirect and compare the file with the program's own buffer, outbuf. That buffer is
 * shared by the whole process, so the tests that inspect it clear it first. Text passes from
 * outbuf to the stream and then to the file, and a test must know which stage it is looking at.
 */
#include "runtime/out.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/errors.h"
#include "support/harness.h"

namespace {

// Points a standard stream of this process at a file for the test's length.
struct Redirect {
  FILE* stream;
  int fd;
  // A duplicate of the original descriptor, held until the destructor puts it back and closes it.
  int saved;
  std::string path;
  Redirect(FILE* s, const std::string& p) : stream(s), fd(fileno(s)), path(p) {
    // Whatever stdio still holds belongs to the old target, so it must leave before the descriptor
    // changes.
    std::fflush(stream);
    saved = dup(fd);
    int f = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Replaces the file behind the same descriptor number, so code writing to the stream notices
    // nothing.
    dup2(f, fd);
    close(f);
  }
  ~Redirect() {
    // Flushed while the file is still in place; otherwise the rest would land on the restored
    // stream.
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
  }
  // Flushes the stdio buffer but not outbuf, so text held back there does not show up in the
  // result.
  std::string text() const {
    std::fflush(stream);
    return zt::read_file(path);
  }
};

// The limit itself still fits: 65535 + 1 = 65536 bytes stay in the buffer, and the next byte sends
// out all 65537.
TEST(Out, BufferWritesOutOnlyPast64KiB) {
  zt::TempDir t;
  Redirect r(stdout, t.file("out"));
  vove::outbuf().clear();
  vove::out(std::string(65535, 'x'));
  vove::out("y");
  EXPECT_EQ(vove::outbuf().size(), 65536u);
  EXPECT_EQ(r.text(), "");
  vove::out("z");
  EXPECT_EQ(vove::outbuf().size(), 0u);
  std::string got = r.text();
  ASSERT_EQ(got.size(), 65537u);
  EXPECT_EQ(got.substr(65534), "xyz");

  vove::print("line");
  EXPECT_EQ(vove::outbuf(), "line\n");
  vove::flush();
  EXPECT_EQ(vove::outbuf(), "");
  EXPECT_EQ(r.text().substr(65537), "line\n");

  // A single large piece is appended whole and written at once.
  vove::out(std::string(200000, 'w'));
  EXPECT_EQ(vove::outbuf(), "");
  EXPECT_EQ(r.text().size(), 65537u + 5 + 200000);
}

TEST(Out, EprintFlushesStandardOutputFirst) {
  zt::TempDir t;
  // Both streams into one file, as a terminal or a joined capture sees them.
  Redirect o(stdout, t.file("both"));
  int saved_err = dup(2);
  // Both descriptors now share one open file and its offset, so writes follow each other instead
  // of overwriting.
  dup2(1, 2);
  vove::outbuf().clear();
  vove::print("a");
  vove::eprint("b");
  vove::print("c");
  // "c" came after the last eprint and is still in outbuf.
  vove::flush();
  std::fflush(stderr);
  dup2(saved_err, 2);
  close(saved_err);
  EXPECT_EQ(o.text(), "a\nb\nc\n");
}

// Every message on standard error is escaped by eprint itself, whichever
// caller built it, and a message its caller escaped already comes out the
// same: no backslash is doubled.
TEST(Out, EprintEscapesWhatWouldDriveTheTerminal) {
  struct Case {
    std::string given, shown;
  };
  const Case cases[] = {
      {"no pipeline at a\x1b]0;owned\x07.json", "no pipeline at a\\x1b]0;owned\\x07.json"},
      {"50%\rdone", "50%\\x0ddone"},
      {"csi \xc2\x9b" "31m, bad \xff", "csi \\x9b31m, bad \\xff"},
      {"b\xe2\x80\xaes\xe2\x81\xa6", "b\\u202es\\u2066"},
      {"already a\\x1b\\u202e escaped", "already a\\x1b\\u202e escaped"},
      {"two\n\tlines", "two\n\tlines"},
  };
  for (const Case& c : cases) {
    zt::TempDir t;
    std::string got;
    {
      // The inner scope gives standard error back before the result is checked.
      Redirect e(stderr, t.file("err"));
      vove::eprint(c.given);
      got = e.text();
    }
    EXPECT_EQ(got, c.shown + "\n");
  }
}

TEST(Errors, ErrnoTexts) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "[Errno 2] No such file or directory"}, {EACCES, "[Errno 13] Permission denied"},
      {EEXIST, "[Errno 17] File exists"},              {ENOTDIR, "[Errno 20] Not a directory"},
      {EISDIR, "[Errno 21] Is a directory"},           {EINVAL, "[Errno 22] Invalid argument"},
      {ENOSPC, "[Errno 28] No space left on device"},  {EROFS, "[Errno 30] Read-only file system"},
      {ENAMETOOLONG, "[Errno 36] File name too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(vove::errno_text(c.err), c.text);
  // These expectations take their wording from strerror; an unknown number such as 9999 still gets
  // the bracketed prefix.
  EXPECT_EQ(vove::errno_text(EPERM), std::string("[Errno 1] ") + std::strerror(EPERM));
  EXPECT_EQ(vove::errno_text(ENOTEMPTY), "[Errno 39] " + std::string(std::strerror(ENOTEMPTY)));
  EXPECT_EQ(vove::errno_text(9999), "[Errno 9999] " + std::string(std::strerror(9999)));
}

TEST(Errors, ErrorClasses) {
  vove::OSError e(2, "x.json");
  EXPECT_EQ(e.type, "OSError");
  EXPECT_EQ(e.err, 2);
  EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'x.json'");
  // The type name must survive being seen through the base class, as in a handler that catches
  // PyErr.
  const vove::PyErr& base = e;
  EXPECT_EQ(base.type, "OSError");
  vove::PyErr p("KeyError", "'k'");
  EXPECT_STREQ(p.what(), "'k'");
  static_assert(std::is_base_of_v<std::runtime_error, vove::PyErr>);
  // Exit stands outside std::exception, so a handler for ordinary errors does not swallow a
  // request to end the program.
  static_assert(!std::is_base_of_v<std::exception, vove::Exit>);
  EXPECT_EQ(vove::Exit(3).code, 3);
  EXPECT_EQ(vove::Exit{}.code, 0);
}

}  // namespace
