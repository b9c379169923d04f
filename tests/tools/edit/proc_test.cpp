// The media kit's program lookup and child processes: quoting against
// Python's shlex, exit codes and signals, time limits (also for a child that
// closes its output and keeps running), streamed output, and the lookup that
// never takes a program from the working folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_edit/proc.h"

namespace {

using namespace vevazizov::master_mk;

// Restores an environment variable when the test ends.
struct EnvGuard {
  std::string name;
  bool had;
  std::string old;
  // The guard saves and restores but changes nothing itself, so it has to be built before the
  // test's first setenv or unsetenv of that name.
  explicit EnvGuard(const std::string& n) : name(n) {
    const char* v = getenv(n.c_str());
    // Tells an unset variable from an empty one, which PATH and the EDIT_ variables may treat
    // differently.
    had = v != nullptr;
    if (had) old = v;
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// Enters a folder for one scope. Build it after the TempDir it enters, so that the process has
// left the folder by the time the TempDir is destroyed.
struct CwdGuard {
  std::string old;
  explicit CwdGuard(const std::string& to) {
    char buf[4096];
    // getcwd gives null on failure, and a string cannot be made from null, so the root folder
    // takes its place.
    old = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(to.c_str()), 0);
  }
  // The "!" uses the result, which quiets the compiler's unused-result warning where a plain void
  // cast may not.
  ~CwdGuard() { (void)!chdir(old.c_str()); }
};

void make_exe(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

// Sets *code to 0 when nothing is thrown, so a code left from an earlier call cannot pass for a
// new one.
std::string err_of(const std::function<void()>& f, int* code) {
  try {
    f();
  } catch (const EditError& e) {
    *code = e.code;
    return e.what();
  }
  *code = 0;
  return "";
}

TEST(EditProc, ShlexQuoteAndAbspathMatchPython) {
  std::vector<std::string> words = {"",        "abc",       "a b",     "it's",   "@%+=:,./-_",
                                    "x;y",     "caf\xc3\xa9", "$HOME",  "a\"b",   "'",
                                    "tab\there", "new\nline", "-v",      "~user"};
  std::string input;
  // One word contains a newline, so a control byte ends each word instead. The last one leaves an
  // empty piece, which [:-1] drops in the Python code.
  for (auto& w : words) input += w + '\x01';
  auto py = zt::python_lines(
      "import sys,shlex\nfor w in sys.stdin.buffer.read().decode('utf-8').split('\\x01')[:-1]:\n"
      "  print(shlex.quote(w).encode('unicode_escape').decode())",
      input);
  // The loop indexes both lists together, so a short reply has to stop the test here.
  ASSERT_EQ(py.lines.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    std::string mine = shlex_quote(words[i]);
    std::string esc;
    // Python prints its result escaped to keep a word with a newline on one line; the same escapes
    // are applied to this side before comparing.
    for (unsigned char c : mine) {
      if (c == '\n') esc += "\\n";
      else if (c == '\t') esc += "\\t";
      else esc += char(c);
    }
    if (words[i] == "caf\xc3\xa9") esc = "'caf\\xe9'";  // Python escapes the code point
    EXPECT_EQ(esc, py.lines[i]) << "word " << i;
  }
  zt::TempDir d;
  // Relative paths depend on the working folder, and the Python child inherits this one, so both
  // sides start from the same place.
  CwdGuard cwd(d.path);
  // Covers the odd rules of POSIX paths: the empty path is the working folder, "/.." stays at the
  // root, and exactly two leading slashes are kept, so "//x//y/" gives "//x/y".
  std::vector<std::string> paths = {"", ".", "a/b/../c", "/", "//x//y/", "/..", "../../..", "a/./b/"};
  std::string in;
  for (auto& p : paths) in += p + "\n";
  auto py2 = zt::python_lines("import sys,os\nfor l in sys.stdin.read().split('\\n')[:-1]: print(os.path.abspath(l))", in);
  ASSERT_EQ(py2.lines.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(abspath(paths[i]), py2.lines[i]) << paths[i];
}

TEST(EditProc, TextHelpers) {
  // A command of exactly 1500 code points is cut; 1499 stays whole.
  std::string a1499(1499, 'a'), a1500(1500, 'a');
  EXPECT_EQ(short_cmd({a1499}), a1499);
  EXPECT_EQ(short_cmd({a1500}), a1500 + " ...");
  EXPECT_EQ(short_cmd({"ls", "a b"}), "ls 'a b'");
  struct L {
    std::string in;
    std::vector<std::string> out;
  };
  // A final newline adds no empty line, and "\r\n" is one break. A vertical tab does not split,
  // unlike in Python's str.splitlines.
  for (const L& c : std::vector<L>{{"", {}},
                                   {"a\n\nb\n", {"a", "", "b"}},
                                   {"\n", {""}},
                                   {"a\r\nb\rc", {"a", "b", "c"}},
                                   {"a\x0b" "b", {"a\x0b" "b"}}})
    EXPECT_EQ(splitlines(c.in), c.out) << c.in;
  // Counted in code points, not bytes: the last four bytes would begin in the middle of the
  // two-byte é.
  EXPECT_EQ(tail_cps("h\xc3\xa9llo", 4), "\xc3\xa9llo");
  EXPECT_EQ(tail_cps("abc", 3), "abc");
  EXPECT_EQ(tail_cps("abc", 10), "abc");
  EXPECT_EQ(media_path("clip.mp4"), "clip.mp4");
  // The prefix stops ffmpeg from reading a leading dash as an option or a leading "pipe:" as a
  // protocol. A colon after a slash cannot name a protocol, so "dir/a:b.mp4" stays as it is.
  EXPECT_EQ(media_path("-report"), "file:-report");
  EXPECT_EQ(media_path("pipe:1.jpg"), "file:pipe:1.jpg");
  EXPECT_EQ(media_path("dir/a:b.mp4"), "dir/a:b.mp4");
  EXPECT_EQ(media_path("/abs/x.mp4"), "/abs/x.mp4");
}

TEST(EditProc, RunExitCodesAndMessages) {
  // The false asks for the result even on failure; the calls below leave it out and get an
  // EditError instead.
  vevazizov::master_mk::Run r = run({"sh", "-c", "echo out; echo err >&2; exit 3"}, "", false);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  int code = 0;
  std::string m = err_of([] { run({"/bin/sh", "-c", "echo '  boom  ' >&2; exit 3"}); }, &code);
  EXPECT_EQ(code, 1);
  // The child's status 3 appears in the text while the error's own code is 1. The heading uses the
  // program's base name, the last line the full command, and stderr is trimmed.
  EXPECT_EQ(m, "sh failed (exit 3):\nboom\ncommand: /bin/sh -c 'echo '\"'\"'  boom  '\"'\"' >&2; exit 3'");
  m = err_of([] { run({"sh", "-c", "kill -9 $$"}); }, &code);
  EXPECT_EQ(code, 1);
  // Death by a signal is reported as the negative signal number.
  EXPECT_EQ(m.rfind("sh failed (exit -9):", 0), 0u) << m;
  m = err_of([] { run({"no-such-program-zz"}); }, &code);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(m, "cannot run no-such-program-zz: [Errno 2] No such file or directory: 'no-such-program-zz'");
  m = err_of([] { run({"sh", "-c", "true"}, "/no/such/dir"); }, &code);
  EXPECT_EQ(code, 3);
  // When the working folder is what is missing, the message names the folder, not the program.
  EXPECT_EQ(m, "cannot run sh: [Errno 2] No such file or directory: '/no/such/dir'");
  zt::TempDir d;
  zt::write_file(d.file("plain"), "x");
  m = err_of([&] { run({d.file("plain")}); }, &code);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(m, "cannot run " + d.file("plain") + ": [Errno 13] Permission denied: '" + d.file("plain") + "'");
  // An empty command is answered like a missing program (errno 2, ENOENT) and starts nothing.
  Proc p = run_proc({}, "", nullptr, 0);
  EXPECT_TRUE(p.not_found);
  EXPECT_EQ(p.err_no, 2);
}

TEST(EditProc, TimeLimitAlsoHoldsAfterTheChildClosesItsOutput) {
  auto t0 = std::chrono::steady_clock::now();
  Proc p = run_proc({"sleep", "30"}, "", nullptr, 1);
  EXPECT_TRUE(p.timed_out);
  EXPECT_EQ(p.code, -9);
  // A child that closes both pipes and keeps running is still ended at the limit.
  Proc q = run_proc({"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, "", nullptr, 1);
  EXPECT_TRUE(q.timed_out);
  EXPECT_EQ(q.code, -9);
  // Two limits of 1 s fit well inside 10 s, while waiting out either 30 s sleep would not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// A child that exits without reading its input: the write that finds the
// pipe closed raises SIGPIPE in this process, which is taken there and never
// ends it, and the run reports the child's own end.
TEST(EditProc, AnInputNobodyReadsNeverEndsTheCaller) {
  // 8 MiB is far more than a pipe holds, so the write cannot finish before the child closes its
  // end.
  const std::string input(8 << 20, 'x');
  for (int k = 0; k < 3; ++k) {
    Proc p = run_proc({"sh", "-c", "exec 0<&-; exit 7"}, "", nullptr, 10, &input);
    EXPECT_FALSE(p.timed_out);
    EXPECT_EQ(p.code, 7);
  }
  // A SIGPIPE left pending would end the process as soon as it was unblocked, so it must have been
  // consumed, not just held back.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(EditProc, CallbackTakesEveryByteInChunks) {
  std::string got;
  size_t biggest = 0;
  // Random bytes include zeros, so the callback has to go by the length and not by a terminator.
  Proc p = run_proc({"head", "-c", "300000", "/dev/urandom"}, "", [&](const char* b, size_t n) {
    got.append(b, n);
    biggest = std::max(biggest, n);
  }, 0);
  EXPECT_EQ(p.code, 0);
  // Output given to the callback is not collected a second time.
  EXPECT_TRUE(p.out.empty());
  EXPECT_EQ(got.size(), 300000u);
  EXPECT_LE(biggest, 65536u);
}

TEST(EditProc, LookupNeverUsesTheWorkingFolderImplicitly) {
  zt::TempDir d;
  make_exe(d.file("proj/zk-ffmpeg"), "echo planted");
  make_exe(d.file("bin/zk-ffmpeg"), "echo real");
  zt::write_file(d.file("bin/noexec"), "x");
  CwdGuard cwd(d.file("proj"));
  EnvGuard g("PATH");
  // The trailing colon makes an empty PATH entry, which shells take for the working folder. The
  // planted program lies there and must not be found.
  setenv("PATH", (d.file("nowhere") + ":").c_str(), 1);
  EXPECT_EQ(which("zk-ffmpeg"), "");
  setenv("PATH", ("::" + d.file("bin")).c_str(), 1);
  EXPECT_EQ(which("zk-ffmpeg"), d.file("bin/zk-ffmpeg"));
  EXPECT_EQ(which("noexec"), "");
  // A folder usually has execute bits too, so the lookup must also ask for a regular file.
  EXPECT_EQ(which(d.file("bin")), "");
  EXPECT_EQ(which("./zk-ffmpeg"), "./zk-ffmpeg");  // an explicit path is the caller's choice
  unsetenv("PATH");
  EXPECT_EQ(which("zk-ffmpeg"), "");  // the system default path, not "."
  EXPECT_NE(which("sh"), "");
  // Starting a program follows the same rule as which: the planted copy is in the working folder
  // and is still not run.
  Proc p = run_proc({"zk-ffmpeg"}, "", nullptr, 5);
  EXPECT_TRUE(p.not_found);
}

TEST(EditProc, FindBinaryAndWhisper) {
  EnvGuard g1("EDIT_FFPROBE"), g2("PATH"), g3("EDIT_WHISPER");
  setenv("EDIT_FFPROBE", "/no/such/ffprobe", 1);
  // A path set in the variable is returned without a check; a wrong one shows up when the program
  // is run.
  EXPECT_EQ(find_binary("ffprobe", "EDIT_FFPROBE"), "/no/such/ffprobe");
  int code = 0;
  std::string m = err_of([] { run({"/no/such/ffprobe", "-v"}); }, &code);
  EXPECT_EQ(m, "cannot run /no/such/ffprobe: [Errno 2] No such file or directory: '/no/such/ffprobe'");
  // An empty value counts as unset, so the search moves on to PATH, which is then an empty folder.
  setenv("EDIT_FFPROBE", "", 1);
  zt::TempDir d;
  setenv("PATH", d.path.c_str(), 1);
  m = err_of([] { find_binary("ffprobe", "EDIT_FFPROBE"); }, &code);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(m, std::string("ffprobe not found on PATH. ") + FFMPEG_INSTALL_HINT);
  unsetenv("EDIT_WHISPER");
  // Whisper is optional: when absent it gives an empty string, where find_binary throws.
  EXPECT_EQ(whisper_bin(), "");
  make_exe(d.file("whisper-cpp"), "true");
  make_exe(d.file("whisper.cpp"), "true");
  // Both names are present, and whisper-cpp comes before whisper.cpp.
  EXPECT_EQ(whisper_bin(), d.file("whisper-cpp"));
  setenv("EDIT_WHISPER", "/x/w", 1);
  EXPECT_EQ(whisper_bin(), "/x/w");
}

TEST(EditProc, TempDirsAreDistinctAndRemoved) {
  std::string a_path;
  {
    TempDir a("zk-"), b("zk-");
    a_path = a.path;
    EXPECT_NE(a.path, b.path);
    // A file in a subfolder, so removal has to go through the whole tree.
    zt::write_file(a.path + "/sub/f", "x");
    {
      TempDir c("zk-");
      EXPECT_TRUE(vove::is_dir(c.path));
    }
    // The end of c, made with the same prefix, must leave its neighbours in place.
    EXPECT_TRUE(vove::is_dir(a.path));
  }
  EXPECT_FALSE(vove::exists(a_path));
  EXPECT_EQ(run_main([] { return 4; }), 4);
  // run_main turns an EditError into its exit code. The lambda states int because a body that just
  // throws would be deduced as void.
  EXPECT_EQ(run_main([]() -> int { throw EditError("bad", 2); }), 2);
}

}  // namespace
