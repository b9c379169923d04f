// The console tools that read, change and write back one file, run many at
// once through the real binary: the project memory, a sync manifest shared
// by several cards, and files that take their pictures back in place.
// Every run's change stays, and a run that finds the file held past its
// wait is refused with the file as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "console_fx.h"
#include "support/cli_cases.h"
#include "support/harness.h"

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

const char* const STATE = "# G\n- Title: x\n\n## Session log\n";

using Words = std::vector<std::string>;

// The console tools' settings, which name the folder they run in.
void console_settings(const std::string& dir, zt::CmdOptions& o) { o.env = console_test::opts(dir).env; }

TEST(ConsoleStateFiles, RunsAtOnceKeepEveryChange) {
  // Runs are numbered from 1; run i makes change k = i - 1.
  std::vector<std::pair<std::string, std::string>> cards, pictures;
  std::string container;
  for (int k = 0; k < kRuns; ++k) {
    cards.emplace_back("p/" + std::to_string(k) + "/mc0/SAVE/a.bin", "save " + std::to_string(k));
    cards.emplace_back("c/" + std::to_string(k) + "/.keep", "");
    container += tm2('\0');
    pictures.emplace_back("e" + std::to_string(k) + ".tm2", tm2(char(k + 1)));
  }
  pictures.emplace_back("C.BIN", container);
  zt::run_parallel_cases(
      {
          // Log lines and strikes in turn: both read the whole file and write it back.
          {.name = "project memory",
           .files = {{"console/STATE.md", STATE}},
           .prepare = console_settings,
           .args =
               [](int i) {
                 const int k = i - 1;
                 if (k % 2) return Words{"rizadad-udizivu/state", "strike", "problem " + std::to_string(k), "tried"};
                 return Words{"rizadad-udizivu/state", "log", "entry " + std::to_string(k)};
               },
           .state = "console/STATE.md",
           .record =
               [](int i) {
                 const int k = i - 1;
                 return k % 2 ? "- [problem " + std::to_string(k) + "] 1/3 strike; last: tried"
                              : "  entry " + std::to_string(k) + "\n";
               }},
          {.name = "sync manifest of many cards",
           .files = cards,
           .prepare = console_settings,
           .args =
               [](int i) {
                 const std::string k = std::to_string(i - 1);
                 return Words{"console-saves/memcard", "sync", "p/" + k + "/mc0", "--cloud", "c/" + k, "--manifest", "sync.json"};
               },
           .state = "sync.json",
           .record = [](int i) { return "/p/" + std::to_string(i - 1) + "/mc0 -> "; }},
          {.name = "pictures put back into one container",
           .files = pictures,
           .prepare = console_settings,
           .args =
               [](int i) {
                 const int k = i - 1;
                 return Words{"zovedaz-arozavur/voz2", "insert", "C.BIN", "--offset", hex_offset(k),
                              "--tm2", "e" + std::to_string(k) + ".tm2", "--out", "C.BIN", "--force"};
               },
           .state = "C.BIN",
           .count =
               [](const std::string& file) {
                 std::size_t kept = 0;
                 for (int k = 0; k < kRuns; ++k) kept += file.substr(96 * std::size_t(k), 96) == tm2(char(k + 1));
                 return kept;
               }},
          // Each run rebuilds its own picture of one file from a PNG with one
          // pixel painted.
          {.name = "pictures rebuilt into their own file",
           .files = {{"M.tm2", tm2('\0', kRuns)}},
           .prepare =
               [](const std::string& dir, zt::CmdOptions& o) {
                 console_settings(dir, o);
                 ASSERT_EQ(zt::run_tool({"zovedaz-arozavur/voz2", "topng", dir + "/M.tm2", "--out", dir + "/png"}).exit_code, 0);
                 const std::string gen = std::string(zt::source_dir()) + "/tests/tools/console/gen_voz2.py";
                 for (int k = 0; k < kRuns; ++k)
                   ASSERT_EQ(zt::run({"python3", gen, "--paint", dir + "/png/M_" + std::to_string(k) + ".png",
                                      dir + "/p" + std::to_string(k) + ".png", "0", "0", "ff0000ff"})
                                 .exit_code,
                             0);
               },
           .args =
               [](int i) {
                 const std::string k = std::to_string(i - 1);
                 return Words{"zovedaz-arozavur/voz2", "frompng", "M.tm2", "p" + k + ".png", "--out", "M.tm2", "--force",
                              "--picture", k};
               },
           .state = "M.tm2",
           .count =
               [](const std::string& file) {
                 std::size_t kept = 0;
                 for (int k = 0; k < kRuns; ++k) kept += pixels_of(file, k) != std::string(32, '\0');
                 return kept;
               }},
      },
      kRuns);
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
  std::vector<zt::HeldLock> held;
  std::vector<std::vector<std::string>> runs;
  for (const Busy& c : cases) {
    held.emplace_back(work.file(c.held));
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
