// The console tools that read, change and write back one file, run many at
// once through the real binary: the project memory, a sync manifest shared
// by several cards, and files that take their pictures back in place.
// Every run's change stays, and a run that finds the file held past its
// wait is refused with the file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console_fx.h"
#include "support/harness.h"
#include "support/overlap.h"

namespace {

constexpr int kRuns = 24;

std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += char(v >> (8 * i) & 0xFF);
  return out;
}

// A VOZ2 file of `count` 4x4 16-bit pictures (80 bytes each after the
// 16 of the file head) whose pixels all hold the given byte.
std::string tm2(char shade, int count = 1) {
  const std::string picture = le(80, 4) + le(0, 4) + le(32, 4) + le(48, 2) + le(0, 2) + le(0, 1) + le(1, 1) +
                              le(0, 1) + le(1, 1) + le(4, 2) + le(4, 2) + le(0, 8) + le(0x60, 8) + le(0x00808000, 4) +
                              le(0, 4) + std::string(32, shade);
  std::string file = "VOZ2" + le(3, 1) + le(0, 1) + le(std::uint64_t(count), 2) + std::string(8, '\0');
  for (int k = 0; k < count; ++k) file += picture;
  return file;
}

std::string pixels_of(const std::string& file, int k) { return file.substr(16 + 80 * std::size_t(k) + 48, 32); }

std::string hex_offset(int k) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", 96 * k);
  return b;
}

struct Store {
  const char* name;
  std::function<void(const zt::TempDir&)> prepare;
  std::function<std::vector<std::string>(int)> run;
  // Whether run k's change is in the folder after all the runs.
  std::function<bool(const zt::TempDir&, int)> kept;
};

const char* const STATE = "# G\n- Title: x\n\n## Session log\n";

std::vector<Store> stores() {
  return {
      // Log lines and strikes in turn: both read the whole file and write it back.
      {"project memory",
       [](const zt::TempDir& t) { zt::write_file(t.file("console/STATE.md"), STATE); },
       [](int k) {
         if (k % 2) return std::vector<std::string>{"rizadad-udizivu/state", "strike", "problem " + std::to_string(k), "tried"};
         return std::vector<std::string>{"rizadad-udizivu/state", "log", "entry " + std::to_string(k)};
       },
       [](const zt::TempDir& t, int k) {
         const std::string text = zt::read_file(t.file("console/STATE.md"));
         return text.find(k % 2 ? "- [problem " + std::to_string(k) + "] 1/3 strike; last: tried" : "  entry " + std::to_string(k) + "\n") !=
                std::string::npos;
       }},
      {"sync manifest of many cards",
       [](const zt::TempDir& t) {
         for (int k = 0; k < kRuns; ++k) {
           zt::write_file(t.file("p/" + std::to_string(k) + "/mc0/SAVE/a.bin"), "save " + std::to_string(k));
           zt::write_file(t.file("c/" + std::to_string(k) + "/.keep"), "");
         }
       },
       [](int k) {
         return std::vector<std::string>{"console-saves/memcard", "sync", "p/" + std::to_string(k) + "/mc0", "--cloud",
                                         "c/" + std::to_string(k), "--manifest", "sync.json"};
       },
       [](const zt::TempDir& t, int k) {
         return zt::read_file(t.file("sync.json")).find("/p/" + std::to_string(k) + "/mc0 -> ") != std::string::npos;
       }},
      {"pictures put back into one container",
       [](const zt::TempDir& t) {
         std::string container;
         for (int k = 0; k < kRuns; ++k) {
           container += tm2('\0');
           zt::write_file(t.file("e" + std::to_string(k) + ".tm2"), tm2(char(k + 1)));
         }
         zt::write_file(t.file("C.BIN"), container);
       },
       [](int k) {
         return std::vector<std::string>{"zovedaz-arozavur/voz2", "insert", "C.BIN", "--offset", hex_offset(k),
                                         "--tm2", "e" + std::to_string(k) + ".tm2", "--out", "C.BIN", "--force"};
       },
       [](const zt::TempDir& t, int k) { return zt::read_file(t.file("C.BIN")).substr(96 * k, 96) == tm2(char(k + 1)); }},
      // Each run rebuilds its own picture of one file from a PNG with one
      // pixel painted.
      {"pictures rebuilt into their own file",
       [](const zt::TempDir& t) {
         zt::write_file(t.file("M.tm2"), tm2('\0', kRuns));
         ASSERT_EQ(zt::run_tool({"zovedaz-arozavur/voz2", "topng", t.file("M.tm2"), "--out", t.file("png")}).exit_code, 0);
         const std::string gen = std::string(zt::source_dir()) + "/tests/tools/console/gen_voz2.py";
         for (int k = 0; k < kRuns; ++k)
           ASSERT_EQ(zt::run({"python3", gen, "--paint", t.file("png/M_" + std::to_string(k) + ".png"),
                              t.file("p" + std::to_string(k) + ".png"), "0", "0", "ff0000ff"})
                         .exit_code,
                     0);
       },
       [](int k) {
         return std::vector<std::string>{"zovedaz-arozavur/voz2", "frompng", "M.tm2", "p" + std::to_string(k) + ".png", "--out",
                                         "M.tm2", "--force", "--picture", std::to_string(k)};
       },
       [](const zt::TempDir& t, int k) { return pixels_of(zt::read_file(t.file("M.tm2")), k) != std::string(32, '\0'); }},
  };
}

TEST(ConsoleStateFiles, RunsAtOnceKeepEveryChange) {
  for (const Store& s : stores()) {
    zt::TempDir work;
    s.prepare(work);
    zt::CmdOptions o = console_test::opts(work.path);
    o.cwd = work.path;
    std::vector<std::vector<std::string>> runs;
    for (int k = 0; k < kRuns; ++k) runs.push_back(s.run(k));
    const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
    int kept = 0;
    for (int k = 0; k < kRuns; ++k) {
      EXPECT_EQ(results[k].exit_code, 0) << s.name << " run " << k << ": " << results[k].err;
      kept += s.kept(work, k);
    }
    EXPECT_EQ(kept, kRuns) << s.name;
  }
}

// Each file held by another run: the commands wait out their ten seconds
// together, then refuse with their own message and exit code, and nothing
// is written.
TEST(ConsoleStateFiles, AFileHeldTooLongIsBusy) {
  zt::TempDir work;
  zt::write_file(work.file("console/STATE.md"), STATE);
  zt::write_file(work.file("p/mc0/SAVE/a.bin"), "save");
  zt::write_file(work.file("c/.keep"), "");
  zt::write_file(work.file("sync.json"), "{}");
  zt::write_file(work.file("C.BIN"), tm2('\0'));
  zt::write_file(work.file("e.tm2"), tm2('\1'));
  struct Busy {
    const char* held;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Busy> cases = {
      {"console/STATE.md", {"rizadad-udizivu/state", "log", "an entry"},
       "state: " + work.file("console/STATE.md") + " is busy: another state command is writing it; try again\n"},
      {"sync.json", {"console-saves/memcard", "sync", "p/mc0", "--cloud", "c", "--manifest", "sync.json"},
       "error: sync.json is busy: another memcard sync is writing it; try again\n"},
      {"C.BIN", {"zovedaz-arozavur/voz2", "insert", "C.BIN", "--offset", "0", "--tm2", "e.tm2", "--out", "C.BIN",
                 "--force"},
       "voz2: error: C.BIN is busy: another voz2 insert is writing it; try again\n"},
      {"e.tm2", {"zovedaz-arozavur/voz2", "frompng", "e.tm2", "e.png", "--out", "e.tm2", "--force"},
       "voz2: error: e.tm2 is busy: another voz2 frompng is writing it; try again\n"},
  };
  std::vector<std::unique_ptr<zt::HeldLock>> held;
  std::vector<std::vector<std::string>> runs;
  for (const Busy& c : cases) {
    held.push_back(std::make_unique<zt::HeldLock>(work.file(c.held)));
    runs.push_back(c.args);
  }
  zt::CmdOptions o = console_test::opts(work.path);
  o.cwd = work.path;
  const std::vector<zt::CmdResult> results = zt::run_tools_at_once(runs, o);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].err, cases[i].err) << cases[i].args[0];
    EXPECT_EQ(results[i].exit_code, 2) << cases[i].args[0];
  }
  EXPECT_EQ(zt::read_file(work.file("console/STATE.md")), STATE);
  EXPECT_EQ(zt::read_file(work.file("sync.json")), "{}");
  EXPECT_FALSE(zt::file_exists(work.file("c/SAVE/a.bin")));
  EXPECT_EQ(zt::read_file(work.file("C.BIN")), tm2('\0'));
  EXPECT_EQ(zt::read_file(work.file("e.tm2")), tm2('\1'));
}

}  // namespace
