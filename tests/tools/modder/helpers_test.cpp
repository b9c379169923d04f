// The shared helpers of qv as units: path texts, WSL forms, the glob matcher,
// the listing, whole-file writes and the small encoders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "runtime/errors.h"
#include "support/harness.h"
#include "tools/vevazizov_modder/modder.h"

namespace m = vevazizov::modder;

namespace {

// Sets or removes one environment variable until the end of the scope. The environment belongs to
// the whole process, so without the restore one test would change the next. Guards on the same
// name may be nested, as they are undone in reverse order.
struct EnvGuard {
  std::string name;
  std::string old;
  // Tells a variable that was not set from one set to an empty value; old alone cannot.
  bool had;
  // A null v removes the variable. The old value is copied first, since the pointer from getenv
  // may no longer hold after setenv or unsetenv.
  EnvGuard(const char* n, const char* v) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    if (o) old = o;
    if (v) setenv(n, v, 1);
    else unsetenv(n);
  }
  ~EnvGuard() {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(QvHelpers, PathStr) {
  // Repeated slashes, single dots and a trailing slash go, but ".." stays, because removing it
  // could change the target where a link is involved. Exactly two leading slashes are kept, while
  // three become one. A backslash is an ordinary character.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"a//b/./c/", "a/b/c"}, {"/x/../y", "/x/../y"}, {"//srv/x", "//srv/x"},
      {"///x", "/x"},     {"./", "."},            {"/", "/"},             {"a/./b/", "a/b"},
      {"a\\b", "a\\b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(m::path_str(in), want) << in;
}

TEST(QvHelpers, HomeAndWslForms) {
  {
    // With no HOME the home is "/", and the rest is appended unchanged, which gives the double
    // slash in "//x".
    EnvGuard h("HOME", nullptr);
    EXPECT_EQ(m::expanduser("~"), "/");
    EXPECT_EQ(m::expanduser("~/x"), "//x");
  }
  EnvGuard h("HOME", "/home/me");
  // A backslash ends the tilde just as a slash does, and is kept.
  EXPECT_EQ(m::expanduser("~\\x"), "/home/me\\x");
  EXPECT_EQ(m::expanduser("~bob/x"), "~bob/x");
  {
    // The inner scope restores the variable before the next guard sets it, so the same kind of
    // path is seen unchanged here and translated below.
    EnvGuard w("QV_FAKE_WSL", nullptr);
    EXPECT_EQ(m::to_posix("C:\\a\\b"), "C:\\a\\b");
  }
  EnvGuard w("QV_FAKE_WSL", "1");
  EXPECT_EQ(m::to_posix("C:\\Games\\Foo"), "/mnt/c/Games/Foo");
  EXPECT_EQ(m::to_posix("D:"), "/mnt/d");
  EXPECT_EQ(m::to_win("/mnt/c/Games/Foo"), "C:\\Games\\Foo");
  // A drive root keeps its backslash, since "C:" alone means the current directory of that drive.
  EXPECT_EQ(m::to_win("/mnt/c/"), "C:\\");
  EXPECT_EQ(m::to_win("/mnt/d"), "D:\\");
  // The single character after /mnt/ is taken as the drive without a check that it is a letter.
  EXPECT_EQ(m::to_win("/mnt/1"), "1:\\");
  EXPECT_EQ(m::to_win("E:\\x"), "E:\\x");
}

TEST(QvHelpers, Glob) {
  struct C {
    const char* name;
    const char* pattern;
    bool match;
  };
  // A dash at the end of a set and a "]" at its start stand for themselves, and a "[" that is
  // never closed is literal. The two bytes C3 A9 are one character to "?", but C3 alone does not
  // match. Matching respects case and must use up the whole name, so "ab" fails against "a?b".
  const C cases[] = {
      {"a/b.txt", "*.txt", true},   {"abc", "a[!b]c", false}, {"axc", "a[!b]c", true},
      {"a-c", "a[a-]c", true},      {"[x", "[x", true},       {"\xC3\xA9", "?", true},
      {"\xC3", "?", false},         {"a]c", "a[]]c", true},   {"abc", "a*", true},
      {"", "*", true},              {"ab", "a?b", false},     {"Data.PAK", "*.pak", false},
  };
  for (const C& c : cases) EXPECT_EQ(m::fnmatch_at(c.name, 0, c.pattern, 0), c.match) << c.name << " " << c.pattern;
}

TEST(QvHelpers, ListingKeepsLinkNamesInside) {
  zt::TempDir t;
  zt::write_file(t.file("root/B.txt"), "b");
  zt::write_file(t.file("root/a.txt"), "a");
  zt::write_file(t.file("root/.git/x"), "x");
  zt::write_file(t.file("root/sub/.git"), "file named .git");
  zt::write_file(t.file("outside/secret"), "s");
  ASSERT_EQ(symlink((t.path + "/outside/secret").c_str(), t.file("root/link").c_str()), 0);
  ASSERT_EQ(symlink((t.path + "/outside").c_str(), t.file("root/dirlink").c_str()), 0);
  // Byte order puts B before a. The exclusion applies to the directory .git, not to the file of
  // that name under sub. The link to a file is listed by its own name, and the linked directory is
  // not entered, so nothing from outside appears.
  std::vector<std::string> want = {"B.txt", "a.txt", "link", "sub/.git"};
  EXPECT_EQ(m::rglob_files(t.file("root"), {".git"}), want);
  EXPECT_TRUE(m::rglob_files(t.file("missing"), {}).empty());
}

TEST(QvHelpers, FilesWholeOrError) {
  zt::TempDir t;
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  // Neither deep nor deep/er exists yet, so spit has to create them.
  m::spit(t.file("deep/er/f.bin"), std::string("a\0b", 3));
  EXPECT_EQ(m::slurp(t.file("deep/er/f.bin")), std::string("a\0b", 3));
  EXPECT_EQ(m::head_bytes(t.file("deep/er/f.bin"), 2), std::string("a\0", 2));
  EXPECT_EQ(m::slurp(t.file("missing")), "");
  EXPECT_THROW(m::spit(t.file("deep"), "x"), vove::OSError);
  // A full disk is an error, not a short file taken for success.
  try {
    // Every write to /dev/full fails with error 28. With buffered output that may show up only on
    // flush or close, so those results count too.
    m::spit("/dev/full", "data");
    ADD_FAILURE() << "no error";
  } catch (const vove::OSError& e) {
    EXPECT_STREQ(e.what(), "[Errno 28] No space left on device: '/dev/full'");
  }
  EXPECT_TRUE(m::pexists(t.file("deep")));
  ASSERT_EQ(symlink("nowhere", t.file("dangling").c_str()), 0);
  // The link itself exists, but pexists follows it and finds no target.
  EXPECT_FALSE(m::pexists(t.file("dangling")));
}

TEST(QvHelpers, Encoders) {
  EXPECT_EQ(m::urlencode("a b/~\xC3\xA9-._"), "a+b%2F~%C3%A9-._");
  // The lengths 0 to 4 cover each remainder by three: one byte left over gives two padding signs,
  // two give one.
  const std::pair<const char*, const char*> b[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                                   {"foob", "Zm9vYg=="}};
  for (auto [in, want] : b) EXPECT_EQ(m::b64(in), want);
  EXPECT_EQ(m::guess_mime("photo.JPG"), "image/jpeg");
  EXPECT_EQ(m::guess_mime("archive.tar.gz"), "");
  // A name that is just a dot and letters has no extension, so .png here is not taken as an image
  // type.
  EXPECT_EQ(m::guess_mime("dir/.png"), "");
  EXPECT_EQ(m::guess_mime("model.gltf"), "model/gltf+json");
  // One number stands for both sides. As "-3" below shows, the sign is parsed and no range is
  // checked, so callers have to do that.
  EXPECT_EQ(m::parse_size("64"), std::make_pair(64LL, 64LL));
  EXPECT_EQ(m::parse_size("640X480"), std::make_pair(640LL, 480LL));
  EXPECT_EQ(m::parse_size("-3"), std::make_pair(-3LL, -3LL));
  try {
    // The part after the x is empty, and the message is the one Python's int() gives for it.
    m::parse_size("12x");
    ADD_FAILURE() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "ValueError");
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: ''");
  }
  EXPECT_THROW(m::parse_size("1x2x3"), vove::PyErr);
}

TEST(QvHelpers, HttpWithoutNetworkClient) {
  // The test program installs no request hook, as a tool run without the server would.
  std::string body;
  // Status 0 means that no HTTP answer came at all, and the reason is in error, so a caller must
  // look at that before the body. The call returns this instead of throwing.
  m::QvResp r = m::qv_http("POST", "https://example.invalid/", {"User-Agent: qv"}, &body, 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.error, "this build of Z.O.L.V.A AI has no network client for pack tools");
}

}  // namespace
