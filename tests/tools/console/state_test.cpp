// rizadad-udizivu/state through the real binary: a project's memory from
// init through set, phase, log, strike, show and design, the refusals, and
// the safe forms of writing STATE.md.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/text.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const ST = "rizadad-udizivu/state";

// The cases share one workspace and run as a story, so each relies on the STATE.md its
// predecessors left. Moving, dropping or adding a case shifts strike counts, the "was" phase and
// the session log compared after the table.
TEST(StateTool, ProjectStoryFromInitToStrikes) {
  zt::TempDir t;
  const std::string ws = t.file("game");
  // The placeholder file brings the game folder into being, because the table runs its commands in
  // there before init has created anything.
  zt::write_file(ws + "/.keep", "");
  // Each stamp expected below reads 2026-01-02 09:05, so these options have to pin the tool's
  // clock; with real time the exact comparisons would fail.
  const zt::CmdOptions o = console_test::opts(t.path);
  const std::string state = ws + "/console/STATE.md";
  // Init is given only a title and a serial, yet region and boot ELF name are absent from this
  // list because they are derived from the serial. A new field in the tool that starts out empty
  // would have to be added here in the tool's own order.
  const std::string unknown =
      "Still unknown: disc_image, disc_dir, elf_path, ps2recomp, toml, ghidra_csv, recomp_output, build_dir, "
      "generator, compiler, build_type, runner_exe, runner_cpp_count\n"
      "Ask the user once, then record each with `state set <key> <value>`.\n";
  // Printed on stdout by the third strike, together with exit code 1, so a calling script can
  // notice the stop without parsing the text.
  const std::string stop =
      "STRIKE 3 of 3 on [PC 0x10 hang]: STOP. Do not guess again.\n"
      "1. Re-read STATE.md and reference/guardrails.md (/rizadad-udizivu).\n"
      "2. Load the reference for this subsystem, read the original MIPS in Ghidra.\n"
      "3. A/B against PCSX2 if it is available: the first divergence is the bug.\n"
      "4. Still stuck: write the user one specific question with what you know and tried.\n";
  // Strike names are compared after runs of blanks collapse: "PC  0x10\thang" becomes "PC 0x10
  // hang" and raises that count from 1 to 2. Letter case is kept, so "pc 0x10 hang" starts its own
  // count at 1. The runner command is treated differently from other values: only its outer blanks
  // go, while the inner line break and indent stay. Its \1 must come through literally, which
  // would fail if the value were used as a regex replacement pattern. Refusals of bad input expect
  // code 2, while init or design over an existing file expects 1.
  zt::run_cli_cases(
      {
          {"init", {ST, "init", "--game", "Test Game", "--serial", " slus-203.12 "}, "", {},
           exact("Created " + state + "\nCreated " + ws +
                 "/console/.gitignore (keeps disc/, output/ and other game-derived folders out of git)\n" + unknown),
           exact("")},
          {"init refuses to start over", {ST, "init"}, "", {}, exact(""),
           exact("state: " + state + " already exists; read it (`state show`) instead of starting over\n"), 1},
          {"set normalises the key and collapses blanks", {ST, "set", "Build-Dir", "/b \n  x"}, "", {},
           exact("build_dir = /b x\n")},
          {"phase is not settable", {ST, "set", "phase", "3"}, "", {}, exact(""),
           contains("state: unknown field 'phase'; fields: title, serial, region,"), 2},
          {"blank value", {ST, "set", "title", "   "}, "", {}, exact(""), exact("state: empty value for title\n"), 2},
          {"a fence line inside the runner command is refused", {ST, "set", "runner_cmd", "a\n```\nb"}, "", {},
           exact(""), exact("state: the runner command cannot hold a line that starts with ```\n"), 2},
          {"runner command keeps its lines", {ST, "set", "runner_cmd", "  ./run \\1\n  --x  "}, "", {},
           exact("runner_cmd = ./run \\1\n  --x\n")},
          {"phase", {ST, "phase", " Recompile "}, "", {},
           exact("Phase: PHASE_RECOMPILE (3 of 5: recompile) (was PHASE_SETUP (0 of 5: toolchain))\n"
                 "Done when: ps2_recomp finished, its report is read (unhandled instructions, warnings, errors) and "
                 "the generated files are in the runtime.\n")},
          {"unknown phase", {ST, "phase", "6"}, "", {}, exact(""),
           exact("state: unknown phase '6': use one of PHASE_SETUP, PHASE_EXTRACT, PHASE_FUNCTION_MAP, "
                 "PHASE_RECOMPILE, PHASE_BUILD_RUN, PHASE_IO_MENUS (or 0..5)\n"),
           2},
          {"superscript digit", {ST, "phase", "\xc2\xb2"}, "", {}, exact(""),
           exact("rizadad-udizivu/state: ValueError: invalid literal for int() with base 10: '\xc2\xb2'\n"), 1},
          {"log", {ST, "log", "booted", "to   menu"}, "", {}, exact("Logged: booted to menu\n")},
          {"empty log", {ST, "log", " "}, "", {}, exact(""), exact("state: empty log line\n"), 2},
          {"strike 1", {ST, "strike", "PC 0x10 hang", "tried a"}, "", {}, exact("Strike 1 of 3 on [PC 0x10 hang].\n")},
          {"strike 2, same problem with other spacing", {ST, "strike", "PC  0x10\thang"}, "", {},
           exact("Strike 2 of 3 on [PC 0x10 hang]. Before the next attempt, load the reference for this subsystem "
                 "and re-read the original code. No third guess without new information.\n")},
          {"strike 3 stops", {ST, "strike", "PC 0x10 hang", "tried c"}, "", {}, exact(stop), exact(""), 1},
          {"other case is another problem", {ST, "strike", "pc 0x10 hang"}, "", {},
           exact("Strike 1 of 3 on [pc 0x10 hang].\n")},
          {"list", {ST, "strike", "--list", "ignored"}, "", {},
           exact("[PC 0x10 hang] 3/3  last: tried c (2026-01-02 09:05)\n[pc 0x10 hang] 1/3  last: no note "
                 "(2026-01-02 09:05)\n"),
           exact(""), 1},
          {"brackets", {ST, "strike", "a[b]"}, "", {}, exact(""),
           exact("state: the problem name cannot contain [ or ]\n"), 2},
          {"no name", {ST, "strike"}, "", {}, exact(""),
           exact("state: name the problem: state strike \"PC 0x00123456 hang\" \"what you tried\"\n"), 2},
          {"clear", {ST, "strike", "--clear", "pc 0x10 hang"}, "", {}, exact("Cleared [pc 0x10 hang].\n")},
          {"clear absent", {ST, "strike", "--clear", "nothing"}, "", {},
           exact("No strikes recorded for [nothing].\n")},
          {"section by prefix in any case", {ST, "show", "--section", "active RUNNER"}, "", {},
           exact("## Active runner command\n```\n./run \\1\n  --x\n```\n")},
          {"missing section", {ST, "show", "--section", "Nope"}, "", {}, exact(""),
           exact("state: no section 'Nope' in " + state + "\n"), 2},
          {"design", {ST, "design"}, "", {}, exact("Created " + ws + "/console/design.md\n")},
          {"design twice", {ST, "design"}, "", {}, exact(""),
           exact("state: " + ws + "/console/design.md already exists; edit it instead\n"), 1},
      },
      ws, o);

  // The title and the normalised serial both come from the state file, so this also shows that
  // design reads what init stored and not the raw " slus-203.12 ".
  EXPECT_EQ(zt::read_file(ws + "/console/design.md"), "# Design of Test Game (SLUS-20312)\n\nNotes for Test Game.\n");
  // Only the length is pinned, so a change to the ignore list that alters its size needs this
  // number updated too.
  EXPECT_EQ(zt::read_file(ws + "/console/.gitignore").size(), 300u);
  const std::string text = zt::read_file(state);
  // One serial feeds three lines: " slus-203.12 " is trimmed, upper-cased and loses its dot to
  // give SLUS-20312, the region follows as USA, and the ELF name puts an underscore after the
  // letters and a dot after the third digit.
  EXPECT_NE(text.find("- Title: Test Game\n- Serial: SLUS-20312\n- Region: USA\n- Boot ELF name: SLUS_203.12\n"),
            std::string::npos);
  EXPECT_NE(text.find("- Build dir: /b x\n"), std::string::npos);
  EXPECT_NE(text.find("- Phase: PHASE_RECOMPILE (3 of 5: recompile)\n"), std::string::npos);
  EXPECT_NE(text.find("## Active runner command\n```\n./run \\1\n  --x\n```\n"), std::string::npos);
  // The block is matched as one piece from the heading to the breaker entry, so an extra line
  // anywhere fails it. That proves the refused commands logged nothing, and neither did setting
  // build_dir, while setting the runner command did. Clearing without a note records "fixed", and
  // the cleared problem is gone from the breaker section although its strike stays in the log.
  EXPECT_NE(text.find("## Session log\n"
                      "- 2026-01-02 09:05  state file created by state init\n"
                      "- 2026-01-02 09:05  active runner command set\n"
                      "- 2026-01-02 09:05  phase -> PHASE_RECOMPILE\n"
                      "- 2026-01-02 09:05  booted to menu\n"
                      "- 2026-01-02 09:05  strike 1/3 on [PC 0x10 hang]: tried a\n"
                      "- 2026-01-02 09:05  strike 2/3 on [PC 0x10 hang]: no note\n"
                      "- 2026-01-02 09:05  strike 3/3 on [PC 0x10 hang]: tried c\n"
                      "- 2026-01-02 09:05  strike 1/3 on [pc 0x10 hang]: no note\n"
                      "- 2026-01-02 09:05  circuit breaker cleared for [pc 0x10 hang]: fixed\n"
                      "- 2026-01-02 09:05  design.md created\n\n"
                      "## Circuit breaker\n"
                      "- [PC 0x10 hang] 3/3 strikes; last: tried c (2026-01-02 09:05)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("[pc 0x10 hang]] "), std::string::npos);

  // The options carry no working folder here, so the workspace is named explicitly.
  zt::CmdResult r = zt::run_tool({ST, "show", "--json", "--workspace", ws}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val j = vove::loads(r.out);
  EXPECT_EQ(vove::S(j, "build_dir"), "/b x");
  EXPECT_EQ(vove::S(j, "runner_cmd"), "./run \\1\n  --x");
  EXPECT_EQ(vove::S(j, "state"), state);
  // The repr form compares the whole list at once: one entry must remain, its count must be a
  // number and not a string, and the note and stamp are joined in one field.
  EXPECT_EQ(vove::repr(vove::get(j, "strikes")),
            "[{'key': 'PC 0x10 hang', 'strikes': 3, 'last': 'tried c (2026-01-02 09:05)'}]");
}

// A STATE.md written by hand: CR LF line ends, a long session log, a
// heading in capitals; show trims the log and an edit normalises the ends.
TEST(StateTool, ShowTrimsTheLogAndEditsNormaliseLineEnds) {
  zt::TempDir t;
  // Twenty numbered entries, zero-padded so the minutes stay two digits wide; the trailing e1 to
  // e20 tells which ones survive the trim.
  std::string log;
  for (int i = 1; i <= 20; ++i) log += "- 2026-01-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "  e" +
                                       std::to_string(i) + "\r\n";
  // The whitespace-only lines between the log and the next heading matter: a trimmed view drops
  // them, while --all must give them back.
  const std::string file = "# G\r\n- Title: \r\n\r\n## SESSION LOG (newest last)\r\n" + log + "\r\n   \r\n\r\n## Next\r\nx\r\n";
  // The default view keeps the newest 15 of the 20 entries, e6 to e20, which is why the expected
  // note says 5 are hidden.
  std::string kept;
  for (int i = 6; i <= 20; ++i) kept += "- 2026-01-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "  e" +
                                        std::to_string(i) + "\n";
  const zt::CmdOptions o = console_test::opts(t.path);
  // Only the first case writes the file; the rest read that same copy. The set case has to stay
  // last, since it rewrites the file and the --all case before it still compares with the original
  // text. Asking for 50 lines when there are 20 hides nothing, so no note is printed.
  zt::run_cli_cases(
      {
          {"trimmed", {ST, "show"}, "", {{"console/STATE.md", file}},
           exact("# G\n- Title: \n\n## SESSION LOG (newest last)\n(5 earlier log lines hidden; --all shows them)\n" +
                 kept + "## Next\nx\n")},
          {"zero lines", {ST, "show", "--log-lines", "0"}, "", {},
           contains("(20 earlier log lines hidden; --all shows them)\n## Next\n")},
          {"more than the log", {ST, "show", "--log-lines", "50"}, "", {},
           exact("# G\n- Title: \n\n## SESSION LOG (newest last)\n" +
                 [&] {
                   std::string all;
                   for (int i = 1; i <= 20; ++i)
                     all += "- 2026-01-01 10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "  e" +
                            std::to_string(i) + "\n";
                   return all;
                 }() + "## Next\nx\n")},
          {"all", {ST, "show", "--all"}, "", {}, exact(vove::replace_all(file, "\r\n", "\n"))},
          {"title without value is set", {ST, "set", "title", "G2"}, "", {}, exact("title = G2\n")},
      },
      t.path, o);
  // Only the title was edited, yet no CR may remain anywhere, because an edit writes the whole
  // file back with LF ends.
  const std::string after = zt::read_file(t.file("console/STATE.md"));
  EXPECT_EQ(after.find('\r'), std::string::npos);
  EXPECT_NE(after.find("- Title: G2\n"), std::string::npos);
}

}  // namespace

namespace {

// Two runs that edit STATE.md at the same time: each writes its own
// temporary file, so the file always reads whole with one of the two
// entries, and no temporary file is left behind.
TEST(StateTool, OverlappingRunsNeverCorruptTheFile) {
  zt::TempDir t;
  const zt::CmdOptions o = console_test::opts(t.path);
  std::string base = "# G\n- Title: x\n\n## Session log\n";
  // The filler brings the file to about 87 KB, so reading and writing take longer and the two runs
  // are likelier to overlap; a partly written file would also show more easily.
  for (int i = 0; i < 2000; ++i) base += "- 2026-01-01 10:00  filler line number " + std::to_string(i) + "\n";
  for (int round = 0; round < 20; ++round) {
    // Starting each round from the same base means whatever follows it can only come from this
    // round's two runs.
    zt::write_file(t.file("console/STATE.md"), base);
    zt::CmdOptions oa = o, ob = o;
    oa.cwd = ob.cwd = t.path;
    // Each thread fills its own result, and neither is read until both joins are done, so no
    // locking is needed.
    zt::CmdResult ra, rb;
    std::thread a([&] { ra = zt::run_tool({ST, "log", "from A"}, oa); });
    std::thread b([&] { rb = zt::run_tool({ST, "log", "from B"}, ob); });
    a.join();
    b.join();
    ASSERT_EQ(ra.exit_code, 0) << ra.err;
    ASSERT_EQ(rb.exit_code, 0) << rb.err;
    const std::string text = zt::read_file(t.file("console/STATE.md"));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: every filler line must have survived unchanged.
    ASSERT_EQ(text.rfind(base, 0), 0u) << "round " << round;
    // Overlapping runs leave one whole file: the later rename wins, or, when
    // the runs happen not to overlap at all, the second appends to the first.
    const std::string from_a = "- 2026-01-02 09:05  from A\n", from_b = "- 2026-01-02 09:05  from B\n";
    const std::string tail = text.substr(base.size());
    EXPECT_TRUE(tail == from_a || tail == from_b || tail == from_a + from_b || tail == from_b + from_a) << tail;
  }
  // The -A switch also lists dot files, so a leftover temporary file would show up even if hidden.
  // The lock file is expected to stay after the runs.
  EXPECT_EQ(zt::run({"ls", "-A", t.file("console")}).out, "STATE.md\nSTATE.md.lock\n");
}

TEST(StateTool, SafeFormsOfEditing) {
  zt::TempDir t;
  const zt::CmdOptions o = console_test::opts(t.path);
  // The bad byte sits at offset 16: 4 bytes for the first line, 9 for "- Title: " and 3 for "caf".
  // In UTF-8 0xe9 opens a three-byte sequence, and the line break after it cannot continue one,
  // hence the expected decoder message.
  const std::string bad = "# G\n- Title: caf\xe9\n\n## Session log\n";
  // Editing and reading differ on purpose: log refuses the file and must leave its bytes as they
  // were, while show prints U+FFFD in place of the bad byte. The table also creates
  // console/STATE.md and sub/deeper, which the run after it needs.
  zt::run_cli_cases(
      {
          // An edit would replace the Latin-1 byte everywhere in the file.
          {"not UTF-8", {ST, "log", "--workspace", "bad", "x"}, "", {{"bad/console/STATE.md", bad}}, exact(""),
           contains("is not valid UTF-8 ('utf-8' codec can't decode byte 0xe9 in position 16: invalid continuation byte)"), 2,
           {{"bad/console/STATE.md", exact(bad)}}},
          {"show still reads it", {ST, "show", "--workspace", "bad"}, "", {}, contains("- Title: caf\xef\xbf\xbd\n")},
          // Run from below a project: the ancestor's file is named on stderr.
          {"ancestor named", {ST, "log", "--workspace", "", "from below"}, "",
           {{"console/STATE.md", "# P\n"}, {"sub/deeper/.keep", ""}}, exact("Logged: from below\n"),
           exact("")},
          {"missing file", {ST, "log", "--workspace", "none", "x"}, "", {}, exact(""),
           exact("state: no state file at " + t.file("none/console/STATE.md") + ": run `state init` first\n"), 2},
      },
      t.path, o);
  // With no --workspace given, the tool has to climb two levels, from sub/deeper through sub, to
  // reach the project's file.
  zt::CmdOptions below = o;
  below.cwd = t.file("sub/deeper");
  zt::CmdResult r = zt::run_tool({ST, "log", "deep"}, below);
  EXPECT_EQ(r.exit_code, 0);
  // The notice goes to stderr while the run still succeeds, so the user learns which file was
  // changed.
  EXPECT_EQ(r.err, "state: using " + t.file("console/STATE.md") + " (found above the working folder)\n");
  // The two leading blanks are the gap between stamp and text in a log entry, so the match needs a
  // real entry and not just the word.
  EXPECT_NE(zt::read_file(t.file("console/STATE.md")).find("  deep\n"), std::string::npos);
}

}  // namespace
