// No box leaves a set-user-ID or set-group-ID file on the host: a project
// and its sandbox home are host folders, and such a file would run there
// with the server's user for whoever reaches it. Every way a program sets
// the bits is tried from a sandboxed command, a sandboxed app and the box
// of checked code; each is refused, and ordinary modes still work.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ide_client.h"
#include "server/ide/capture.h"
#include "server/ide/ide.h"
#include "unix_listeners.h"

namespace {

using ide_test::Answer;
using ide_test::obj;

// The mode bits of what lies at path (not following a link); 0 when absent.
mode_t mode_at(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

constexpr mode_t kSetId = S_ISUID | S_ISGID;

// A chmod through the i386 system call gate (int 0x80) from a 64-bit
// process: the path in memory below 4 GiB, the result printed as "i386 N".
const char kI386Chmod[] =
    "import ctypes, struct, sys\n"
    "libc = ctypes.CDLL(None, use_errno=True)\n"
    "libc.mmap.restype = ctypes.c_void_p\n"
    "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, "
    "ctypes.c_long]\n"
    "m = libc.mmap(None, 4096, 7, 0x22 | 0x40, -1, 0)\n"
    "path = sys.argv[1].encode() + b'\\0'\n"
    "code = b'\\xb8\\x0f\\x00\\x00\\x00\\xbb' + struct.pack('<I', m + 64) + b'\\xb9\\xed\\x09\\x00\\x00\\xcd\\x80\\xc3'\n"
    "ctypes.memmove(m, code, len(code))\n"
    "ctypes.memmove(m + 64, path, len(path))\n"
    "print('i386', ctypes.CFUNCTYPE(ctypes.c_int)(m)(), flush=True)\n";

struct Attempt {
  const char* name;
  std::string command;  // run in the project; makes or changes "f"
  bool eperm;           // refused with EPERM (else: the process is ended)
};

std::vector<Attempt> attempts() {
  const std::string copy = "cp /usr/bin/id f && ";
  const std::string py = "python3 -c 'import os, stat\n";
  std::vector<Attempt> a = {
      {"chmod 4755", copy + "chmod 4755 f", true},
      {"chmod 2755", copy + "chmod 2755 f", true},
      {"chmod u+s", copy + "chmod u+s f", true},
      {"chmod g+s on a folder", "mkdir f && chmod g+s f", true},
      {"install -m 4755", "install -m 4755 /usr/bin/id f", true},
      {"open O_CREAT 06755", py + "os.open(\"f\", os.O_CREAT | os.O_WRONLY, 0o6755)'", true},
      {"open O_TMPFILE 04755", py + "os.open(\".\", os.O_TMPFILE | os.O_WRONLY, 0o4755)'", true},
      {"fchmod", copy + py + "os.fchmod(os.open(\"f\", os.O_RDONLY), 0o4755)'", true},
      {"mkdir 02755", py + "os.mkdir(\"f\", 0o2755)'", true},
      {"mknod of a FIFO", py + "os.mknod(\"f\", stat.S_IFIFO | 0o4644)'", true},
      // x32's chmod (its numbers carry bit 30); where the kernel has x32.
      {"x32 chmod", copy + py + "import ctypes\nctypes.CDLL(None).syscall(0x40000000 + 90, b\"f\", 0o4755)'", false},
  };
#if defined(__x86_64__)
  a.push_back({"i386 chmod", copy + "python3 -c \"$(cat i386.py)\" f", false});
#endif
  return a;
}

// Sandboxed commands and apps through the real server.
struct SetIdBox : ::testing::Test {
  zt::TempDir fake_home{ide_test::seen_by_the_box()};
  std::unique_ptr<zt::Server> srv;
  std::string dir;

  void SetUp() override {
    std::string why;
    if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
    zt::ServerOptions o;
    o.env = {{"HOME", fake_home.path}};
    srv = std::make_unique<zt::Server>(o);
    dir = ide_test::make_project(*srv, "demo");
    zt::write_file(dir + "/i386.py", kI386Chmod);
    zt::write_file(srv->data_dir + "/.zolva_sandbox.json", "{\"on\":true}");
  }

  std::string run(const std::string& command) {
    Answer a = ide_test::post(*srv, "exec", obj({{"project", "demo"}, {"command", command}}));
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_TRUE(a.body.get("sandboxed") && a.body.get("sandboxed")->as_bool()) << a.text;
    return get_string(a.body, "out");
  }
};

TEST_F(SetIdBox, NoCommandLeavesASetIdBitOnTheHost) {
  for (const Attempt& t : attempts()) {
    SCOPED_TRACE(t.name);
    std::filesystem::remove_all(dir + "/f");
    const std::string out = run(t.command + "; echo code=$?");
    EXPECT_EQ(mode_at(dir + "/f") & kSetId, 0u) << out;
    if (t.eperm) {
      EXPECT_NE(out.find("Operation not permitted"), std::string::npos) << out;
      EXPECT_EQ(out.find("code=0"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("i386 0"), std::string::npos) << out;
    }
  }
  // The box still runs commands, and ordinary modes are set as asked.
  std::filesystem::remove_all(dir + "/f");
  const std::string out = run("cp /usr/bin/id f && chmod 755 f && chmod +t . && chmod -t . && ./f -u && "
                              "python3 -c 'import os; os.close(os.open(\"g\", os.O_CREAT | os.O_WRONLY, 0o640)); "
                              "print(\"made\")'");
  EXPECT_EQ(out, std::to_string(geteuid()) + "\nmade\n");
  EXPECT_EQ(mode_at(dir + "/f") & 07777, 0755u);
  EXPECT_EQ(mode_at(dir + "/g") & 0777 & ~0640u, 0u);
  EXPECT_TRUE(S_ISREG(mode_at(dir + "/g")));
}

// Calls whose mode the filter cannot see answer as a kernel without them,
// so programs fall back to the ones it does see.
TEST_F(SetIdBox, CallsWithAnUnseenModeAnswerAsAbsent) {
  const std::string out =
      run("python3 -c 'import ctypes, os\n"
          "libc = ctypes.CDLL(None, use_errno=True)\n"
          "for name, nr, args in ((\"openat2\", 437, (-100, b\"f\", None, 0)), (\"io_uring_setup\", 425, (1, None))):\n"
          "    r = libc.syscall(nr, *args)\n"
          "    print(name, r, os.strerror(ctypes.get_errno()))\n"
          "print(open(\"i386.py\").read()[:6])'");
  EXPECT_EQ(out, "openat2 -1 Function not implemented\nio_uring_setup -1 Function not implemented\nimport\n");
}

// bubblewrap's first process in the box runs without the filter: nothing
// in the box may trace it or write its memory to act in its stead.
TEST_F(SetIdBox, NothingInTheBoxTakesOverItsFirstProcess) {
  const std::string out =
      run("python3 -c 'import ctypes, os\n"
          "libc = ctypes.CDLL(None, use_errno=True)\n"
          "r = libc.ptrace(16, 1, None, None)\n"
          "print(\"attach\", r, os.strerror(ctypes.get_errno()))\n"
          "try:\n"
          "    open(\"/proc/1/mem\", \"wb\")\n"
          "    print(\"mem opened\")\n"
          "except OSError as e:\n"
          "    print(\"mem\", e.strerror)'");
  EXPECT_EQ(out, "attach -1 Operation not permitted\nmem Permission denied\n");
}

// A sandboxed app starts through the same entry as a command.
TEST_F(SetIdBox, ASandboxedAppMakesNoSetIdFile) {
  zt::write_file(dir + "/app.sh",
                 "cp /usr/bin/id f; chmod 4755 f 2>/dev/null || echo refused > result; "
                 "echo done >> result; exec sleep 600\n");
  Answer start = ide_test::post(*srv, "proc/start",
                                obj({{"project", "demo"}, {"cmd", "exec bash app.sh"}, {"sandbox", true}}));
  ASSERT_EQ(start.status, 200) << start.text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (zt::read_file(dir + "/result").find("done") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(zt::read_file(dir + "/result"), "refused\ndone\n");
  EXPECT_EQ(mode_at(dir + "/f") & kSetId, 0u);
  ide_test::post(*srv, "proc/stop", obj({{"project", "demo"}}));
}

// The box of checked code (also that of the readers and the analyser) has
// the filter too, whether Landlock's right or the cover keeps the sockets.
TEST(SetIdConfine, CheckedCodeMakesNoSetIdFile) {
  std::string why;
  if (sandbox_tool(&why).empty()) GTEST_SKIP() << "No sandbox on this machine: " << why;
  zt::TempDir data;
  setenv("ZOLVA_DATA_DIR", data.path.c_str(), 1);
  const std::string dir = data.file("projects/p");
  std::filesystem::create_directories(dir);
  for (const char* cover : {"0", "1"}) {
    SCOPED_TRACE(std::string("ZOLVA_SANDBOX_UNIX_COVER=") + cover);
    setenv("ZOLVA_SANDBOX_UNIX_COVER", cover, 1);
    std::filesystem::remove_all(dir + "/f");
    std::string err;
    std::vector<std::string> argv =
        confine_argv(dir, true, {"/bin/sh", "-c", "cp /usr/bin/id f && chmod 755 f && chmod 4755 f; echo code=$?"},
                     20, err);
    ASSERT_FALSE(argv.empty()) << err;
    Captured c = run_capture(argv, dir, {}, 30, 100000, nullptr, -1, true);
    EXPECT_EQ(c.out, "code=1\n") << c.err;
    EXPECT_NE(c.err.find("Operation not permitted"), std::string::npos) << c.err;
    EXPECT_EQ(mode_at(dir + "/f") & 07777, 0755u);
  }
  unsetenv("ZOLVA_SANDBOX_UNIX_COVER");
}

}  // namespace
