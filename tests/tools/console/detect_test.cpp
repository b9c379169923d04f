// The workspace detection behind `state detect` and `state init`: a game
// workspace with an extracted disc, images, configurations and function
// maps beside a PS2Recomp checkout with two configured builds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console_fx.h"
#include "runtime/json.h"
#include "tools/vevazizov_console/state.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const ST = "rizadad-udizivu/state";

// The execute bits are what make the stub count as a tool: bin/git is written without them and
// must not be reported.
void exe(const std::string& path) {
  zt::write_file(path, "#!/bin/sh\nexit 0\n");
  chmod(path.c_str(), 0755);
}

// root/game is the workspace, root/PS2Recomp the checkout, root/bin the
// programs on PATH.
void make_world(const std::string& root) {
  const std::string ws = root + "/game";
  // The boot line names SLUS_203.12 in capitals while the disc holds slus_203.12, so the boot file
  // is found only by a lookup that ignores case. The CRLF line ends must not stick to the name.
  zt::write_file(ws + "/console/disc/system.cnf", "BOOT2 = cdrom0:\\SLUS_203.12;1\r\nVER = 1.00\r\n");
  zt::write_file(ws + "/console/disc/slus_203.12", "elf");
  zt::write_file(ws + "/Game.ISO", "x");
  zt::write_file(ws + "/console/track.bin", "x");
  // The escaped string decodes to gen\out "x", and the comment after it must be cut off. The
  // second output line must lose to the first, and the path under ghidra_output must not show up
  // among the Ghidra maps.
  zt::write_file(ws + "/console/a.toml", "[general]\noutput = \"gen\\\\out \\\"x\\\"\"  # where\noutput = \"no\"\n"
                                         "ghidra_output = \"/maps/f.csv\"\n");
  zt::write_file(ws + "/console/b.toml", "output = \"b\"\n");
  zt::write_file(ws + "/console/map.csv", "Name , Start,End , SIZE\r\nf,1,2,1\r\n");
  // The same columns after a UTF-8 byte order mark are not recognised, so bom.csv must stay out of
  // the list of maps.
  zt::write_file(ws + "/console/bom.csv", "\xef\xbb\xbfName,Start,End,Size\n");
  const std::string repo = root + "/PS2Recomp";
  zt::write_file(repo + "/ps2xRuntime/CMakeLists.txt", "");
  zt::write_file(repo + "/ps2xRecomp/x.cpp", "");
  zt::write_file(repo + "/build/CMakeCache.txt", "CMAKE_GENERATOR:INTERNAL=Unix Makefiles\n");
  // The commented CMAKE_BUILD_TYPE line must not be read as Debug. With the real entry empty, the
  // report falls back on the configuration types and prints multi-config (Debug;Release).
  zt::write_file(repo + "/out/build/x64-Debug/CMakeCache.txt",
                 "//CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_GENERATOR:INTERNAL=Ninja\n"
                 "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++\nCMAKE_BUILD_TYPE:STRING=\n"
                 "CMAKE_CONFIGURATION_TYPES:STRING=Debug;Release\n");
  // The runners here and on the next line differ in both configuration and suffix; the report and
  // the command written by init must name the Debug one.
  zt::write_file(repo + "/out/build/x64-Debug/ps2xRuntime/Release/ps2EntryRunner.exe", "");
  zt::write_file(repo + "/out/build/x64-Debug/ps2xRuntime/Debug/ps2EntryRunner", "");
  zt::write_file(repo + "/out/build/x64-Debug/ps2xRecomp/ps2_recomp", "");
  zt::write_file(repo + "/ps2xRuntime/src/runner/a.cpp", "");
  zt::write_file(repo + "/ps2xRuntime/src/runner/b.cpp", "");
  // The extension match is case-sensitive: a.cpp and b.cpp are counted, c.CPP is not, which gives
  // the 2 in the report.
  zt::write_file(repo + "/ps2xRuntime/src/runner/c.CPP", "");
  exe(root + "/bin/ninja");
  exe(root + "/bin/cmake");
  zt::write_file(root + "/bin/git", "not executable");
  // A directory can carry execute bits too, so the search must also check the type of the entry,
  // or it would report g++ as installed.
  mkdir((root + "/bin/g++").c_str(), 0755);
}

TEST(StateDetect, FindsDiscCheckoutAndBuild) {
  zt::TempDir t;
  make_world(t.path);
  const std::string ws = t.file("game"), repo = t.file("PS2Recomp");
  zt::CmdOptions o = console_test::opts(t.path);
  o.env.push_back({"PATH", t.file("bin") + ":" + t.file("bin")});
  const std::string bd = repo + "/out/build/x64-Debug";
  // The host line is asked from the library because it differs between machines; the rest of the
  // text is fixed. The state file is still marked as not yet there, because only the init run
  // further down writes it.
  zt::run_cli_cases(
      {{"report",
        {ST, "detect", "--workspace", ws},
        "",
        {},
        exact("Game workspace         " + ws + "\n"
              "State file             " + ws + "/console/STATE.md (not yet)\n"
              "Host                   " + vevazizov::console_state::host_name() + "\n"
              "Extracted disc         " + ws + "/console/disc\n"
              "Boot ELF               " + ws + "/console/disc/slus_203.12\n"
              "Serial                 SLUS-20312 (USA)\n"
              "Disc images            " + ws + "/Game.ISO, " + ws + "/console/track.bin\n"
              "TOML configs           " + ws + "/console/a.toml, " + ws + "/console/b.toml\n"
              "Ghidra maps            " + ws + "/console/map.csv\n"
              "Generated C++          gen\\out \"x\"\n"
              "PS2Recomp              " + repo + "\n"
              "Build dir              " + bd + "\n"
              "Generator              Ninja\n"
              "C++ compiler           /usr/bin/c++\n"
              "Build type             multi-config (Debug;Release)\n"
              "ps2_recomp             " + bd + "/ps2xRecomp/ps2_recomp\n"
              "ps2_analyzer           -\n"
              "ps2EntryRunner         " + bd + "/ps2xRuntime/Debug/ps2EntryRunner\n"
              "Runner .cpp files      2\n"
              "Tools on PATH          cmake, ninja\n"
              "Note: more than one build dir: " + bd + ", " + repo +
              "/build. Ask which one is real, never delete one.\n"),
        exact("")}},
      ws, o);

  zt::CmdResult r = zt::run_tool({ST, "detect", "--json", "--workspace", ws}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val rec = vove::loads(r.out);
  EXPECT_EQ(vove::repr(vove::get(rec, "ghidra_csvs")), "['" + ws + "/console/map.csv']");
  EXPECT_EQ(vove::repr(vove::get(rec, "build_dirs")), "['" + bd + "', '" + repo + "/build']");
  EXPECT_EQ(vove::S(rec, "recomp_output"), "gen\\out \"x\"");
  EXPECT_EQ(vove::get(rec, "runner_cpp_count").i, 2);
  const vove::Val tools = vove::get(rec, "tools");
  ASSERT_TRUE(tools.is_dict());
  // The dictionary has ten entries although just cmake and ninja exist here: a tool that was
  // looked for and not found stays in it with None, as git and g++ do.
  EXPECT_EQ(tools.d->items.size(), 10u);
  EXPECT_EQ(tools.d->items[0].first, "cmake");
  EXPECT_TRUE(vove::get(tools, "git").is_none());
  EXPECT_TRUE(vove::get(tools, "g++").is_none());
  EXPECT_EQ(rec.d->items.back().first, "recomp_output");
  EXPECT_EQ(rec.d->items.size(), 25u);
  EXPECT_FALSE(zt::file_exists(ws + "/console/STATE.md"));

  // init takes the runner and the boot file from the detection; each path is
  // quoted for a POSIX shell, so a quote or $( in a path stays literal.
  r = zt::run_tool({ST, "init", "--workspace", ws}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = zt::read_file(ws + "/console/STATE.md");
  EXPECT_NE(text.find("```\n'" + bd + "/ps2xRuntime/Debug/ps2EntryRunner' '" + ws + "/console/disc/slus_203.12'\n```"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("- Runner .cpp count (count only, never list): 2\n"), std::string::npos);
  EXPECT_NE(text.find("- Boot ELF name: SLUS_203.12\n"), std::string::npos);
}

TEST(StateDetect, EmptyWorkspaceAndAWrongCheckout) {
  zt::TempDir t;
  zt::write_file(t.file("ws/.keep"), "");
  zt::CmdOptions o = console_test::opts(t.path);
  o.env.push_back({"PATH", ""});
  zt::run_cli_cases(
      {{"nothing found",
        {ST, "detect", "--ps2recomp", "nowhere"},
        "",
        {},
        contains("Runner .cpp files      -\nTools on PATH          -\n"
                 "Note: nowhere is not a PS2Recomp checkout (no ps2xRuntime/CMakeLists.txt)\n"
                 "Not found: disc_dir, elf_path, ps2recomp, build_dir. Ask the user once, then record it with "
                 "`state set`.\n"),
        exact("")}},
      t.file("ws"), o);
}

// A runner path holding quote characters and a command substitution.
TEST(StateDetect, RunnerCommandQuotesHostilePaths) {
  // Inside single quotes a POSIX shell treats only the quote itself as special, so it's becomes
  // 'it'\''s': close, escaped quote, reopen. The $( and the double quotes pass unchanged.
  vove::Val rec = vove::obj({{"runner_exe", vove::Val("/a/it's $(rm -rf x)/run")}, {"elf_path", vove::Val("/b/\"e\"")}});
  EXPECT_EQ(vevazizov::console_state::runner_cmd_for(rec).value_or(""), "'/a/it'\\''s $(rm -rf x)/run' '/b/\"e\"'");
  // Without a boot file there is no command at all rather than half of one.
  EXPECT_FALSE(vevazizov::console_state::runner_cmd_for(vove::obj({{"runner_exe", vove::Val("x")}})));
}

TEST(StateDetect, ProbesOfCheckoutCacheAndPath) {
  namespace cs = vevazizov::console_state;
  zt::TempDir t;
  zt::write_file(t.file("c/CMakeCache.txt"),
                 "CMAKE_BUILD_TYPE:STRING=Release\nOTHER:STRING=x\nCMAKE_BUILD_TYPE:STRING=Debug\n");
  // OTHER is not kept, so the size is 1. A repeated key takes its last value, unlike output in the
  // TOML files, where the first one wins.
  auto cache = cs::read_cmake_cache(t.file("c/CMakeCache.txt"));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache["CMAKE_BUILD_TYPE"], "Debug");
  // Writing x below it makes CMakeLists.txt a directory; the checkout test must want a regular
  // file there.
  zt::write_file(t.file("r/ps2xRuntime/CMakeLists.txt/x"), "");
  mkdir(t.file("r/ps2xRecomp").c_str(), 0755);
  EXPECT_FALSE(cs::is_ps2recomp(t.file("r")));
  // A missing folder gives None, shown as a dash in the report, while an existing one without .cpp
  // files gives a real 0.
  EXPECT_TRUE(cs::count_cpp(t.file("missing")).is_none());
  EXPECT_EQ(cs::count_cpp(t.file("c")).i, 0);
  auto cnf = cs::parse_cnf("/nonexistent/SYSTEM.CNF");
  EXPECT_FALSE(cnf);
  // Keys are matched without regard to case and the last boot line wins. MAIN.ELF holds no serial,
  // and the one in the first line must not be carried over.
  zt::write_file(t.file("s/SYSTEM.CNF"), "BOOT2 = cdrom0:\\SLAJ_123.45;1\nboot2=cdrom0:\\MAIN.ELF;1\n");
  cnf = cs::parse_cnf(t.file("s/SYSTEM.CNF"));
  ASSERT_TRUE(cnf);
  EXPECT_EQ(cnf->elf, "MAIN.ELF");
  EXPECT_FALSE(cnf->serial);
  // A BOOT2 line past the first 64 KiB is not seen.
  zt::write_file(t.file("s/SYSTEM.CNF"), std::string(65536, ' ') + "\nBOOT2 = cdrom0:\\SLUS_203.12;1\n");
  EXPECT_FALSE(cs::parse_cnf(t.file("s/SYSTEM.CNF")));
}

}  // namespace
