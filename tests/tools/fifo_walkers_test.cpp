// A FIFO inside a folder a tool walks, with a writer blocked on it: the tool
// judges each entry before it opens it, so it never opens the FIFO (which
// would let the writer go on) and passes it over or reports it, whether the
// FIFO sits there itself or behind a link to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

struct WalkCase {
  std::string name;
  std::vector<std::string> args;                  // after `zolva-server tool`
  std::vector<std::pair<std::string, std::string>> files;  // written before
  std::vector<std::string> fifos;                 // made, each with a writer blocked on it
  std::vector<std::pair<std::string, std::string>> links;  // link -> target
  std::string out;
  std::string err;
  int code;
};

// Whether the process waits in the open of a FIFO (its kernel wait channel),
// or, where that is not shown, has had a moment to get there.
void wait_blocked(pid_t pid, const std::string& ready) {
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!zt::file_exists(ready) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  while (Clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string chan;
    std::getline(in, chan);
    if (chan.find("partner") != std::string::npos || chan.find("fifo") != std::string::npos) return;
    if (chan.empty() || chan == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(FifoWalkers, AWriterBlockedOnAFifoInTheFolderStaysBlocked) {
  const std::vector<WalkCase> cases = {
      {"targets guard",
       {"vizader-izerurad/targets", "guard", "pkg"},
       {{"pkg/readme.txt", "a port\n"}},
       {"pkg/pipe", "pkg/sub/pipe.iso.part"},
       {},
       "guard: pkg\n  ok: nothing that looks like game data\n",
       "",
       0},
      // A link in the package to a FIFO outside it is judged by what it
      // leads to, and never opened either.
      {"targets guard through a link",
       {"vizader-izerurad/targets", "guard", "pkg"},
       {{"pkg/readme.txt", "a port\n"}},
       {"outside"},
       {{"pkg/notes.txt", "../outside"}},
       "guard: pkg\n  ok: nothing that looks like game data\n",
       "",
       0},
      {"replica sweep",
       {"replica-brand/sweep", "t", "--avoid", "Kite"},
       {{"t/a.txt", "plain text\n"}},
       {"t/pipe.txt", "t/deep/x.js", "outside"},
       {{"t/linked.md", "../outside"}},
       "Clean. Nothing of the original's name, domain or colours found.\n",
       "",
       0},
      {"stop-motion frames",
       {"master-edit/stopmotion", "f", "-o", "out.mp4", "--size", "64x64"},
       {},
       {"f/frame.png"},
       {},
       "",
       "error: no images in f (png, jpg, webp, bmp, tif)\n",
       2},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    zt::TempDir t;
    for (const auto& [rel, data] : c.files) zt::write_file(t.file(rel), data);
    const std::vector<std::string>& all_fifos = c.fifos;
    for (const auto& [link, target] : c.links) {
      zt::write_file(t.file(link), "");
      ASSERT_EQ(unlink(t.file(link).c_str()), 0);
      ASSERT_EQ(symlink(target.c_str(), t.file(link).c_str()), 0);
    }
    std::vector<pid_t> writers;
    for (size_t k = 0; k < all_fifos.size(); ++k) {
      const std::string fifo = t.file(all_fifos[k]);
      zt::write_file(fifo, "");
      ASSERT_EQ(unlink(fifo.c_str()), 0);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      const std::string n = std::to_string(k);
      // The writer says it is about to open, then waits in the open until a
      // reader comes; the open done, it leaves its mark (whether or not the
      // reader is still there).
      writers.push_back(zt::start_background(
          {"/bin/sh", "-c",
           "echo > '" + t.file("ready" + n) + "'; exec 3> '" + fifo + "'; echo go > '" + t.file("released" + n) + "'"},
          t.file("writer" + n + ".log"), 5000, [] { return true; }, "writer"));
    }
    for (size_t k = 0; k < writers.size(); ++k) wait_blocked(writers[k], t.file("ready" + std::to_string(k)));
    zt::CmdOptions o;
    o.cwd = t.path;
    o.timeout_ms = 30000;
    const zt::CmdResult r = zt::run_tool(c.args, o);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // A writer let go leaves its mark at once; give it a moment to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (size_t k = 0; k < writers.size(); ++k) {
      EXPECT_FALSE(zt::file_exists(t.file("released" + std::to_string(k))))
          << "the tool opened " << all_fifos[k] << " and let its writer go";
      zt::stop_background(writers[k]);
    }
  }
}

}  // namespace
