// vizader-izerurad/targets through the real binary: the command line, the
// game-data guard on real disc images (raw Mode 1 copies too) beside named
// pipes, links and unreadable files, .recomp.json, the launch scripts, the
// player package with its refusals, the doctor on recorded probes and
// stand-in programs, and the build plans.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// First argument of each command line here: Fx::run puts it in front of its arguments, while the
// CliCase tables and direct zt::run_tool calls spell it out. The tool also prints this name before
// an error that carries a Python-style type, as in the "original text" case of RecompJson.
const char* const TG = "vizader-izerurad/targets";

// A temp folder filled by a Python generator, for tests that need disc images, runners or the
// skill folder. The generated tree lies under fx/, and tests add their own files beside it. The
// temp folder is also the tool's working directory, so arguments such as "scan" or
// "fx/runners/lin/ps2EntryRunner" are relative to it.
struct Fx {
  zt::TempDir t;
  Fx() {
    zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/console/targets/gen_targets.py",
                               t.file("fx")});
    // EXPECT rather than ASSERT, because an ASSERT returns from the enclosing function and does
    // not compile in a constructor. After a failed generator the test body therefore still runs,
    // and its later failures are only a consequence of this one.
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  // Options for one run of the tool inside the temp folder, with ZOLVA_SKILL_DIR pointing at the
  // generated skill folder instead of a real one. The caller's pairs are added after that entry.
  zt::CmdOptions opts(std::vector<std::pair<std::string, std::string>> env = {}) const {
    zt::CmdOptions o;
    o.cwd = t.path;
    o.env = {{"ZOLVA_SKILL_DIR", t.file("fx/skill")}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return o;
  }
  // Runs the tool with TG in front of the given arguments. The exit code is not checked here,
  // since many tests expect a refusal, so each caller has to look at exit_code, out or err itself.
  zt::CmdResult run(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) const {
    std::vector<std::string> a = {TG};
    a.insert(a.end(), args.begin(), args.end());
    return zt::run_tool(a, opts(std::move(env)));
  }
  std::string file(const std::string& rel) const { return zt::read_file(t.file(rel)); }
};

// Flattens the "refused" list of a guard run into "path: reason" lines. The run must have used
// --json, because its output is parsed as such. The list's order is kept, so comparing the text
// also pins the order in which the guard reports, and a clean folder gives an empty string.
std::string guard_lines(const zt::CmdResult& r) {
  std::string out;
  for (const vove::Val& f : vove::iter(vove::get(vove::loads(r.out), "refused")))
    out += vove::S(f, "path") + ": " + vove::S(f, "reason") + "\n";
  return out;
}

// Usage mistakes and a folder that does not exist exit with 2, while asking for help exits with 0.
// The helpers below the table are called directly, since their corner cases are hard to see
// through the command line.
TEST(Targets, CommandLine) {
  std::vector<CliCase> cases = {
      {.name = "no arguments", .args = {TG}, .out = contains("Build and package a PS2Recomp port"), .err = exact(""), .exit_code = 2},
      {.name = "plan needs a target", .args = {TG, "plan"}, .exit_code = 2},
      {.name = "web is not packaged", .args = {TG, "package", "--runner", "r", "--target", "web", "--out", "o"}, .exit_code = 2},
      {.name = "help", .args = {TG, "guard", "--help"}, .out = contains("allow file: '<path or pattern> # reason' per line"), .exit_code = 0},
      {.name = "not a folder", .args = {TG, "guard", "nope"}, .out = exact(""), .err = exact("error: not a folder: nope\n"), .exit_code = 2},
  };
  zt::run_cli_cases(cases);
  // ext_of returns the last suffix with its dot and its case unchanged, so code that compares it
  // with ".iso" has to fold the case itself. Dots at the start of a name do not begin a suffix,
  // which is why ".profile" and "..x" both give an empty string.
  EXPECT_EQ(vevazizov::targets::ext_of("DISC.ISO"), ".ISO");
  EXPECT_EQ(vevazizov::targets::ext_of("a.tar.gz"), ".gz");
  EXPECT_EQ(vevazizov::targets::ext_of(".profile"), "");
  EXPECT_EQ(vevazizov::targets::ext_of("..x"), "");
  // A trailing slash leaves nothing after the last separator, so the result is empty and not "b".
  EXPECT_EQ(vevazizov::targets::host_basename("a/b/"), "");
  // Target keys are matched with their case: "Windows" is not the key "windows" and gets the same
  // answer as an empty key.
  EXPECT_EQ(vevazizov::targets::target_title("Windows"), vevazizov::targets::target_title(""));
}

TEST(Targets, GuardNamesGameData) {
  Fx fx;
  const std::string d = fx.t.file("scan");
  // These files all hold the same harmless text, so whatever is refused among them is refused for
  // its name or place. Near misses are mixed in and must not show up below: SLUS_203.12.bak, a
  // runner.cpp outside a runner/ folder, runner/notes.txt, GAME/x.bin.txt, whose last suffix is
  // .txt and whose folder is not lower-case game/, and the placeholder in game/.
  for (const char* f : {"SLUS_203.12", "slus-203.12", "SLUS_20312", "SCES_123.45;1", "SLUS_203.12.bak", "runner.cpp",
                        "Runner/foo.CPP", "runner/notes.txt", "GAME/x.bin.txt", "game/PUT-YOUR-GAME-HERE.txt",
                        "game/mc0/save.dat", "register_functions.cpp", "src/uses.cpp", "IOP/SIO2MAN.IRX",
                        "disc/system.cnf", "sub/.console-dist.json", ".console-dist.json", "notes.md"})
    zt::write_file(d + "/" + f, "plain text\n");
  // Replaces the plain text written by the loop. Neither the name nor the folder of this file is
  // suspicious, so it can only be refused for the generated header it includes.
  zt::write_file(d + "/src/uses.cpp", "#include \"ps2_recompiled_functions.h\"\n");
  // The reverse of the loop above: real image and ELF headers under names that say nothing (.dat,
  // .part). The guard has to read the content to recognise them, and each copy exercises a
  // different format.
  ASSERT_EQ(system(("cp " + fx.t.file("fx/images/plain.dat") + " " + d + "/cover.dat && cp " + fx.t.file("fx/images/track.raw") +
                    " " + d + "/track.dat && cp " + fx.t.file("fx/images/mode1.raw") + " " + d + "/mode1.dat && cp " +
                    fx.t.file("fx/images/disc.chd.part") + " " + d + "/a.part && cp " + fx.t.file("fx/images/disc.cso.part") +
                    " " + d + "/b.part && cp " + fx.t.file("fx/runners/mips/ps2EntryRunner") + " " + d + "/mips.dat")
                       .c_str()),
            0);
  // Exactly the limit passes; one byte more is refused whatever the name.
  zt::write_file(d + "/exact.dat", "");
  // truncate sets only the length, so on a file system with sparse files no half gigabyte is
  // written. The limit is 512 * 1024 * 1024 = 536870912 bytes, and big.dat is one byte longer.
  ASSERT_EQ(truncate((d + "/exact.dat").c_str(), 536870912), 0);
  zt::write_file(d + "/big.dat", "");
  ASSERT_EQ(truncate((d + "/big.dat").c_str(), 536870913), 0);
  zt::CmdResult r = fx.run({"guard", "scan", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The files of a folder come first, in byte order, and its subfolders follow. Capitals therefore
  // sort before small letters (SLUS_20312 before a.part), and IOP/SIO2MAN.IRX comes after
  // track.dat. The mode1.dat line shows that a raw Mode 1 copy is recognised like the plain image.
  EXPECT_EQ(guard_lines(r),
            "SCES_123.45;1: named like a disc's main ELF (SCES_123.45;1)\n"
            "SLUS_203.12: named like a disc's main ELF (SLUS_203.12)\n"
            "SLUS_20312: named like a disc's main ELF (SLUS_20312)\n"
            "a.part: a CHD disc image\n"
            "b.part: a compressed ISO (CSO/ZSO)\n"
            "big.dat: over 512 MB: only disc images and dumps are that big\n"
            "cover.dat: an ISO 9660 disc image\n"
            "mips.dat: a PS2 ELF or IRX (32-bit MIPS)\n"
            "mode1.dat: an ISO 9660 disc image\n"
            "register_functions.cpp: recompiled game code (register_functions.cpp)\n"
            "slus-203.12: named like a disc's main ELF (slus-203.12)\n"
            "track.dat: an ISO 9660 disc image\n"
            "IOP/SIO2MAN.IRX: an IOP module (.IRX) from the disc\n"
            "Runner/foo.CPP: a source file from a runner/ folder (recompiled game code)\n"
            "disc/system.cnf: the disc's SYSTEM.CNF\n"
            "game/mc0/save.dat: inside game/: ship that folder empty, the player adds their own disc\n"
            "src/uses.cpp: recompiled game code (references the generated function table)\n");
  // An empty folder is fine.
  zt::write_file(fx.t.file("empty/.keep"), "");
  // write_file created the folder along with the file, so removing the file leaves a folder that
  // is really empty.
  unlink(fx.t.file("empty/.keep").c_str());
  r = fx.run({"guard", "empty"});
  EXPECT_EQ(r.out, "guard: empty\n  ok: nothing that looks like game data\n");
  EXPECT_EQ(r.exit_code, 0);
}

// The guard must not hang on a named pipe, and what it cannot look at (a
// link to a folder, a folder it cannot list, a file it cannot open) is a
// finding, not a pass.
TEST(Targets, GuardNeverFailsOpen) {
  Fx fx;
  const std::string d = fx.t.file("share");
  zt::write_file(d + "/readme.txt", "hello\n");
  // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here.
  // The expected list below has no line for this pipe, so it is passed over without a finding.
  ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0644), 0);
  // A pipe with the name of a disc image is still refused, on its name alone, because there is no
  // content to read.
  ASSERT_EQ(mkfifo((d + "/disc.iso").c_str(), 0644), 0);
  zt::write_file(fx.t.file("outside/SLUS_203.12"), "x");
  // The folder behind the link holds a file named like a main ELF. The expected findings name the
  // link but not that file, which shows that the scan reports the link and does not walk through
  // it.
  ASSERT_EQ(symlink(fx.t.file("outside").c_str(), (d + "/images").c_str()), 0);
  zt::write_file(d + "/locked/x.iso", "x");
  zt::write_file(d + "/secret.dat", "x");
  zt::write_file(d + "/note.txt", "x");
  // With no rights left, the guard can neither list locked/ nor open secret.dat. It must then
  // report the folder itself: locked/x.iso cannot appear in the findings, since its name is never
  // seen.
  chmod((d + "/locked").c_str(), 0);
  chmod((d + "/secret.dat").c_str(), 0);
  // Tests run as root, who reads everything: the scan runs as nobody.
  chmod(fx.t.path.c_str(), 0755);
  // Opens the generated tree and the two harmless files to everybody; the capital X adds the
  // execute bit only to folders and to files that already have one. locked/ and secret.dat are
  // left out on purpose, since a recursive chmod over the whole share would undo the two lines
  // above.
  ASSERT_EQ(system(("chmod -R a+rX " + fx.t.file("fx") + " " + d + "/readme.txt " + d + "/note.txt").c_str()), 0);
  zt::CmdOptions o = fx.opts();
  // Changing the user id this way needs root. The supplementary groups are cleared too, otherwise
  // the process would keep group rights that come from root's session.
  o.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  // A guard stuck on a pipe is stopped here after 20 seconds instead of blocking the whole suite.
  // The check below is stricter and wants the run done within 10.
  o.timeout_ms = 20000;
  auto start = std::chrono::steady_clock::now();
  zt::CmdResult r = zt::run_tool({TG, "guard", "share", "--json"}, o);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // The link is listed among the files, between disc.iso and secret.dat. The unreadable folder
  // comes after them, although "locked" sorts before "secret.dat", because it is reported only
  // when the scan gets to the subfolders.
  EXPECT_EQ(guard_lines(r),
            "disc.iso: a disc image file (.iso)\n"
            "images: a link to a folder: not checked; archivers may follow it\n"
            "secret.dat: a file that cannot be read: not checked\n"
            "locked: a folder that cannot be read: not checked\n");
  // Each of them can be excused like any finding.
  zt::write_file(fx.t.file("allow.txt"), "images  # a link to our own docs\nlocked # empty on purpose\nsecret.dat # key\n"
                                         "*.iso # test pipe\n");
  // The scan runs as another user and must be able to read this new file, whatever the umask gave
  // it. Otherwise the run would end with an error about the allow file.
  chmod(fx.t.file("allow.txt").c_str(), 0644);
  r = zt::run_tool({TG, "guard", "share", "--allow", "allow.txt"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  allowed  images: a link to a folder: not checked; archivers may follow it (allow file: a link to our own docs)\n"),
            std::string::npos)
      << r.out;
  // Gives the folder its rights back, so that clearing the temp folder does not depend on being
  // root.
  chmod((d + "/locked").c_str(), 0755);
}

TEST(Targets, AllowFiles) {
  Fx fx;
  zt::write_file(fx.t.file("s/deep/er/x.iso"), "x");
  zt::write_file(fx.t.file("s/odd[1].iso"), "x");
  zt::write_file(fx.t.file("s/win/a.bin"), "x");
  // One star also matches slashes, so "*.iso" covers both deep/er/x.iso and odd[1].iso. The
  // backslash in the second line is taken as a folder separator and has to match win/a.bin.
  zt::write_file(fx.t.file("a1"), "*.iso  # test images\nwin\\a.bin # windows style\n");
  // Read as a pattern, "odd[1].iso" matches "odd1.iso" and not the file of that very name. The
  // guard therefore also accepts a line that equals the path. That run still exits with 1, because
  // the other two files have no excuse.
  zt::write_file(fx.t.file("a2"), "odd[1].iso # brackets\n");
  zt::write_file(fx.t.file("bad1"), "# comment\n\n   \nx.iso\n");
  zt::write_file(fx.t.file("bad2"), "x.iso #   \n");
  // "x.iso # " takes 8 bytes, at offsets 0 to 7, so the bad byte sits at position 8, as the
  // expected message says.
  zt::write_file(fx.t.file("bad3"), "x.iso # \xff\n");
  std::vector<CliCase> cases = {
      {.name = "star crosses folders", .args = {TG, "guard", "s", "--allow", "a1"},
       .out = exact("guard: s\n  allowed  odd[1].iso: a disc image file (.iso) (allow file: test images)\n"
                    "  allowed  deep/er/x.iso: a disc image file (.iso) (allow file: test images)\n"
                    "  allowed  win/a.bin: a disc image file (.bin) (allow file: windows style)\n"
                    "  ok: nothing that looks like game data\n")},
      {.name = "brackets by equality", .args = {TG, "guard", "s", "--allow", "a2", "--json"},
       .out = contains("\"allowed_because\": \"brackets\""), .exit_code = 1},
      {.name = "no reason", .args = {TG, "guard", "s", "--allow", "bad1"},
       .err = exact("error: bad1 line 4: every allowed path needs a reason: '<path or pattern>  # why'\n"), .exit_code = 2},
      {.name = "empty reason", .args = {TG, "guard", "s", "--allow", "bad2"},
       .err = exact("error: bad2 line 1: expected '<path or pattern>  # why'\n"), .exit_code = 2},
      {.name = "not utf-8", .args = {TG, "guard", "s", "--allow", "bad3"},
       .err = exact("error: cannot read bad3: 'utf-8' codec can't decode byte 0xff in position 8: invalid start byte\n"),
       .exit_code = 2},
      {.name = "missing", .args = {TG, "guard", "s", "--allow", "nope"}, .err = exact("error: no such allow file: nope\n"), .exit_code = 2},
  };
  zt::run_cli_cases(cases, fx.t.path);
  // The matcher follows Python's fnmatch rules without case folding. "!" negates a set, a "]"
  // right after the opening bracket is a member of the set, a bracket that is never closed stands
  // for itself, a range that runs backwards matches nothing, and a row of stars also matches an
  // empty text.
  EXPECT_TRUE(vevazizov::targets::fnmatchcase("a/b.iso", "*.iso"));
  EXPECT_TRUE(vevazizov::targets::fnmatchcase("x1", "x[!a-c]"));
  EXPECT_FALSE(vevazizov::targets::fnmatchcase("xb", "x[!a-c]"));
  EXPECT_TRUE(vevazizov::targets::fnmatchcase("x]", "x[]]"));
  EXPECT_TRUE(vevazizov::targets::fnmatchcase("[ab", "[ab"));
  EXPECT_FALSE(vevazizov::targets::fnmatchcase("b", "[z-a]"));
  EXPECT_TRUE(vevazizov::targets::fnmatchcase("", "**"));
}

TEST(Targets, RecompJson) {
  zt::TempDir t;
  zt::CmdOptions o;
  o.cwd = t.path;
  // Takes the arguments by value, so the two leading words can be put in front without touching
  // the caller's list.
  auto run = [&](std::vector<std::string> a) {
    a.insert(a.begin(), {TG, "recomp-json"});
    return zt::run_tool(a, o);
  };
  // The title loses its outer blanks. The serial is brought into one form: slus_203.12;1 is
  // upper-cased, loses the ;1 and the dot, and gets a dash for the underscore, giving SLUS-20312.
  // The region comes from the prefix, the status falls back to in-progress, and the folders in
  // --out are created.
  zt::CmdResult r = run({"--game", "  Some Game ", "--serial", "slus_203.12;1", "--out", "deep/er/.recomp.json"});
  EXPECT_EQ(r.out, "wrote deep/er/.recomp.json: Some Game (SLUS-20312, USA), status in-progress\n"
                   "Optional file: PS2Recomp does not read it; recomp lists such as recomp.directory do. Update the "
                   "status when the project moves on.\n");
  // Merging keeps the user's keys and their places; the file keeps its mode.
  zt::write_file(t.file("r.json"), "{\"links\": [\"https://example.org/page\"], \"status\": \"x\", \"original\": {\"note\": 1}}");
  // A mode that a newly created file would hardly get by itself, so a rewrite that forgets to
  // carry the old mode over is noticed below.
  chmod(t.file("r.json").c_str(), 0640);
  // --region is needed here: the SLAJ prefix does not tell the region, and the "unknown prefix"
  // case below shows the same serial refused without it.
  r = run({"--game", "G", "--serial", "SLAJ-20312", "--region", "Asia", "--status", "playable", "--out", "r.json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 51), "updated r.json: G (SLAJ-20312, Asia), status playab");
  // Parsing and dumping again removes the file's layout from the comparison but keeps the order of
  // the keys. status changes its value in its old place, original keeps its note and gains two
  // keys, and keys that were not there before go to the end.
  EXPECT_EQ(vove::dumps(vove::loads(zt::read_file(t.file("r.json")))),
            "{\"links\": [\"https://example.org/page\"], \"status\": \"playable\", \"original\": {\"note\": 1, \"region\": "
            "\"Asia\", \"serial\": \"SLAJ-20312\"}, \"$schema\": \"https://recomp.directory/schema/v1.json\", \"game\": \"G\", "
            "\"system\": \"PS2\", \"type\": \"recomp\", \"toolchain\": \"PS2Recomp\"}");
  struct stat st;
  ASSERT_EQ(stat(t.file("r.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Two of these values count as links to game files. In links[1] the query is ignored and .ISO is
  // matched without regard to case, and in m the magnet link is found in the middle of a sentence.
  // The address under ok ends in .html, so it passes although it contains .iso.
  zt::write_file(t.file("l.json"), "{\"links\": [\"x\", \"http://h/game.ISO?dl=1\"], \"m\": \"see magnet:?xt=1\", \"ok\": \"http://h/a.iso.html\"}");
  // Kept to show that a refusal happens before anything is written: the existing file must still
  // be the same, byte for byte.
  const std::string before = zt::read_file(t.file("l.json"));
  std::vector<CliCase> cases = {
      {.name = "links", .args = {TG, "recomp-json", "--game", "G", "--serial", "SLUS-20312", "--out", "l.json"},
       .err = exact("error: refusing: 2 link(s) to a game file or archive ($.links[1], $.m). Never put a game file, or a "
                    "link to one, in .recomp.json\n"),
       .exit_code = 2, .files_after = {{"l.json", exact(before)}}},
      {.name = "bad serial", .args = {TG, "recomp-json", "--game", "G", "--serial", "SLUS-2031", "--out", "x.json"},
       .err = exact("error: 'SLUS-2031' is not a disc serial like SLUS-20312 or SLUS_203.12\n"), .exit_code = 2,
       .files_after = {{"x.json", zt::absent()}}},
      {.name = "unknown prefix", .args = {TG, "recomp-json", "--game", "G", "--serial", "SLAJ-20312"},
       .err = exact("error: cannot tell the region from SLAJ-20312: pass --region\n"), .exit_code = 2},
      {.name = "blank title", .args = {TG, "recomp-json", "--game", "  ", "--serial", "SLUS-20312"},
       .err = exact("error: --game needs the title as it shipped\n"), .exit_code = 2},
      {.name = "bom", .args = {TG, "recomp-json", "--game", "G", "--serial", "SLUS-20312", "--out", "b.json"},
       .files = {{"b.json", "\xEF\xBB\xBF{}"}},
       .err = exact("error: b.json exists but is not valid JSON (Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 "
                    "column 1 (char 0)); fix or remove it\n"),
       .exit_code = 2},
      {.name = "not an object", .args = {TG, "recomp-json", "--game", "G", "--serial", "SLUS-20312", "--out", "a.json"},
       .files = {{"a.json", "[]"}}, .err = exact("error: a.json exists but is not a JSON object\n"), .exit_code = 2},
      {.name = "original text", .args = {TG, "recomp-json", "--game", "G", "--serial", "SLUS-20312", "--out", "o.json"},
       .files = {{"o.json", "{\"original\": \"x\"}"}},
       .err = exact("vizader-izerurad/targets: ValueError: dictionary update sequence element #0 has the wrong length\n"),
       .exit_code = 1},
  };
  zt::run_cli_cases(cases, t.path);
}

TEST(Targets, LaunchScripts) {
  namespace tg = vevazizov::targets;
  const std::string bat = tg::launch_bat("ps2EntryRunner.exe", "SLUS_203.12");
  // Splitting at CR LF also checks the line ends: a line that ended in a bare LF would stay glued
  // to the next one and lower the count. 30 lines plus the empty rest make 31.
  std::vector<std::string> lines = vove::split(bat, "\r\n");
  ASSERT_EQ(lines.size(), 31u);  // the last line is empty: the text ends with CR LF
  EXPECT_EQ(lines[4], "set \"ELF=SLUS_203.12\"");
  // The backslash is the only delimiter, so "BOOT2 = cdrom0:\SLUS_203.12;1" is cut at the first
  // one. The part up to cdrom0: goes to %%A, and the rest, SLUS_203.12;1, becomes ELF.
  EXPECT_EQ(lines[11], "for /f \"tokens=1,* delims=\\\" %%A in ('findstr /b /i \"BOOT2\" \"game\\SYSTEM.CNF\"') do set \"ELF=%%B\"");
  // The BOOT2 value is checked with delayed expansion before any line expands it.
  EXPECT_EQ(lines[12], "setlocal EnableDelayedExpansion");
  // CHK is a copy that loses each permitted character in turn: "#SLUS_203.12;1" becomes
  // "#SLUS_203.12" and then just "#". The leading # keeps the variable defined once the name is
  // used up, because cmd's replace form does not work on an undefined variable.
  EXPECT_EQ(lines[13], "set \"CHK=#!ELF!\"");
  EXPECT_EQ(lines[14], "set \"CHK=!CHK:;1=!\"");
  // Capitals are enough in this list, since cmd's replacement ignores case.
  EXPECT_EQ(lines[15], "for %%c in (A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 0 1 2 3 4 5 6 7 8 9 _ .) do set \"CHK=!CHK:%%c=!\"");
  EXPECT_EQ(lines[16], "set \"CHK=!CHK: =!\"");
  // Whatever is left besides # was not in the permitted set, for example an ampersand or a quote,
  // and the script stops before such text could be run as part of a command.
  EXPECT_EQ(lines[17], "if not \"!CHK!\"==\"#\" (echo The BOOT2 line in game\\SYSTEM.CNF holds unexpected characters.& exit /b 1)");
  // Drops CHK together with the local scope. ELF was set before setlocal, so it survives, and the
  // %ELF% lines that follow must stay below this point, after the check.
  EXPECT_EQ(lines[18], "endlocal");
  EXPECT_EQ(lines[19], "if \"%ELF%\"==\"\" (");
  // %~dp0 is the script's own folder and already ends in a backslash, so the runner's name follows
  // directly. %* hands the player's extra arguments on.
  EXPECT_EQ(lines[29], "\"%~dp0ps2EntryRunner.exe\" \"game\\%ELF%\" %*");
  EXPECT_EQ(lines[30], "");
  const std::string sh = tg::launch_posix("my runner", "");
  std::vector<std::string> sl = vove::split(sh, "\n");
  ASSERT_EQ(sl.size(), 24u);
  // An empty name makes the script read SYSTEM.CNF when it is started, which is the path the real
  // run below takes.
  EXPECT_EQ(sl[3], "ELF=\"\"");
  // Disc text files end their lines in CR LF. Without the tr, the carriage return would stay at
  // the end of the line and become part of the file name.
  EXPECT_EQ(sl[9], "  line=$(grep -i '^BOOT2' game/SYSTEM.CNF | head -n 1 | tr -d '\\r')");
  EXPECT_EQ(sl[12], "        | tr '\\\\' '/' | sed -e 's#^/*##' -e 's/[[:space:]]*$//')");
  // exec replaces the shell, so the caller gets the runner's own exit code. The quotes let a
  // runner name with a space work, and "$@" keeps each extra argument whole.
  EXPECT_EQ(sl[22], "exec \"./my runner\" \"game/$ELF\" \"$@\"");
  // The shell script really finds the ELF named in SYSTEM.CNF, in a subfolder too.
  zt::TempDir t;
  zt::write_file(t.file("play.sh"), tg::launch_posix("runner", ""));
  zt::write_file(t.file("runner"), "#!/bin/sh\necho \"ran with $1 $2\"\n");
  chmod(t.file("runner").c_str(), 0755);
  zt::write_file(t.file("game/SYSTEM.CNF"), "BOOT2 = cdrom0:\\DATA\\SLUS_203.12;1\r\nVER = 1.00\r\n");
  zt::write_file(t.file("game/DATA/SLUS_203.12"), "x");
  // The script is started by its full path and no working folder is set, while it uses game/ and
  // the runner by relative path. It therefore has to change to its own folder first.
  zt::CmdResult r = zt::run({"sh", t.file("play.sh"), "extra"});
  EXPECT_EQ(r.out, "ran with game/DATA/SLUS_203.12 extra\n") << r.err;
  const std::string ish = tg::install_android_sh("app-release.apk");
  // The placeholder file is filtered out, so a game folder that holds nothing else still counts as
  // empty.
  EXPECT_NE(ish.find("if [ -z \"$(ls -A game 2>/dev/null | grep -v 'PUT-YOUR-GAME-HERE.txt')\" ]; then\n"), std::string::npos);
  // The dot after game/ pushes the content of the folder. Without it adb could create a game
  // folder inside files/ instead.
  EXPECT_NE(ish.find("adb push game/. /storage/emulated/0/Android/data/rer.id2u.zivize/files/\n"), std::string::npos);
  EXPECT_EQ(tg::install_android_bat("a.apk").substr(tg::install_android_bat("a.apk").size() - 2), "\r\n");
}

TEST(Targets, PackageStory) {
  Fx fx;
  // A Linux package with libraries beside the runner, the recomp document and an ELF name.
  zt::CmdResult r = fx.run({"package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out",
                            "dist/linux", "--elf-name", "SLUS_203.12", "--game", "Some Game", "--serial", "SLUS-20312",
                            "--lib", "fx/runners/win/avcodec-61.dll"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string out = fx.t.file("dist/linux");
  // The four library names come from two sources: the .so files lie beside the runner and are
  // picked up by themselves, while avcodec-61.dll was named with --lib. This listing is in byte
  // order, but PLAYERS.md below puts the runner first, then its neighbours, the --lib files and
  // the script.
  EXPECT_EQ(r.out, "packaged " + out + " for Linux (x86_64)\n  .recomp.json\n  LIBBAZ.SO\n  PLAYERS.md\n  avcodec-61.dll\n"
                   "  libbar.so.2\n  libfoo.so\n  play.sh\n  ps2EntryRunner\n"
                   "  game/  (empty: the player puts their own extracted disc here)\n"
                   "The runner is built from your game's recompiled code: this folder is for your own devices. Do not "
                   "upload or share it.\n");
  EXPECT_EQ(fx.file("dist/linux/game/PUT-YOUR-GAME-HERE.txt"),
            "Put the files from YOUR OWN disc here (the whole extracted disc: SYSTEM.CNF, the main ELF SLUS_203.12, the "
            "folders).\nSee PLAYERS.md. Nothing from the game ships with this folder.\n");
  EXPECT_EQ(fx.file("dist/linux/PLAYERS.md"),
            "# Some Game on Linux (x86_64)\n\nRun ./play.sh. It starts ps2EntryRunner with game/SLUS_203.12.\n\n"
            "Needs: Linux x86_64 with OpenGL. Also: FFmpeg's libraries: sudo apt install ffmpeg (or your distro's ffmpeg "
            "package).\n\nSaves: `game/mc0/`\n\nSerial: SLUS-20312\nELF: SLUS_203.12 / "
            "/storage/emulated/0/Android/data/rer.id2u.zivize/files/SLUS_203.12 / ux0:data/ps2x/SLUS_203.12\n\nFiles:\n"
            "- `ps2EntryRunner`\n- `LIBBAZ.SO`\n- `libbar.so.2`\n- `libfoo.so`\n- `avcodec-61.dll`\n- `play.sh`\n{{VERSION}}\n");
  vove::Val m = vove::loads(fx.file("dist/linux/.console-dist.json"));
  EXPECT_EQ(vove::S(m, "elf"), "SLUS_203.12");
  // The manifest lists neither itself nor the placeholder in game/.
  EXPECT_EQ(vove::dumps(vove::get(m, "files")), "[\".recomp.json\", \"LIBBAZ.SO\", \"PLAYERS.md\", \"avcodec-61.dll\", "
                                                "\"libbar.so.2\", \"libfoo.so\", \"play.sh\", \"ps2EntryRunner\"]");
  struct stat st;
  ASSERT_EQ(stat((out + "/play.sh").c_str(), &st), 0);
  // Execute permission for owner, group and others, so the script starts whoever copied the
  // folder.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  // A rebuild needs --replace, keeps nothing foreign and never touches a game folder with a disc in it.
  r = fx.run({"package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "dist/linux"});
  EXPECT_EQ(r.err, "error: " + out + " already holds a package; pass --replace to rebuild it\n");
  // A file the manifest does not know. --replace may only remove what an earlier run wrote, so the
  // user's settings stop the rebuild and stay as they are.
  zt::write_file(out + "/settings.ini", "mine");
  r = fx.run({"package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "dist/linux", "--replace"});
  EXPECT_EQ(r.err, "error: " + out + " holds files this tool did not write (settings.ini); move them away or pick another --out\n");
  EXPECT_EQ(fx.file("dist/linux/settings.ini"), "mine");
  unlink((out + "/settings.ini").c_str());
  // Stands for a player's saves. Even --replace must refuse then, since rebuilding the folder
  // would delete them. The placeholder alone does not count as content, and the rebuild succeeds
  // once mc0 is removed.
  zt::write_file(out + "/game/mc0/save", "progress");
  r = fx.run({"package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "dist/linux", "--replace"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("/game/ holds files (your disc, or saves in mc0/)"), std::string::npos) << r.err;
  EXPECT_EQ(fx.file("dist/linux/game/mc0/save"), "progress");
  zt::run({"rm", "-r", out + "/game/mc0"});
  r = fx.run({"package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "dist/linux", "--replace", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // This rebuild passes neither --elf-name nor --game and --serial. The manifest's elf is null and
  // .recomp.json is gone, so a rebuild starts afresh and takes nothing over from the previous
  // package.
  EXPECT_TRUE(vove::get(vove::get(vove::loads(r.out), "manifest"), "elf").is_none());
  EXPECT_FALSE(zt::file_exists(out + "/.recomp.json"));
  EXPECT_FALSE(zt::file_exists(out + ".old-" + std::to_string(getpid())));
  // A guard refusal leaves the existing package as it was and no staging folder.
  const std::string before = fx.file("dist/linux/.console-dist.json");
  zt::write_file(fx.t.file("disc.iso"), "x");
  r = fx.run({"package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "dist/linux",
              "--replace", "--lib", "disc.iso", "--json"});
  // Exit code 1 means the guard refused, unlike the 2 for wrong arguments or an unusable --out.
  // The refusal is printed as plain text even though --json was given.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "package REFUSED: 1 file(s) look like game data\n  REFUSED  disc.iso: a disc image file (.iso)\n"
                   "Nothing from the game may be packaged or published: the disc, its ELF and IRX modules, its assets and "
                   "the recompiled runner/ code stay on your machine.\n");
  EXPECT_EQ(fx.file("dist/linux/.console-dist.json"), before);
  // The glob finds nothing, so ls complains on stderr, which is discarded, and wc counts 0 lines.
  EXPECT_EQ(zt::run({"sh", "-c", "ls -d " + out + ".staging-* 2>/dev/null | wc -l"}).out, "0\n");
}

TEST(Targets, PackageRefusals) {
  Fx fx;
  zt::write_file(fx.t.file("foreign/x"), "x");
  const std::string abs = fx.t.path;
  // These refusals concern the arguments or the files they name, and all exit with 2. Where "o" is
  // expected to be absent, the check must come before the output folder is created. The binary's
  // type is read from its content: the MIPS, ARM and x86_64 runners here share one file name.
  std::vector<CliCase> cases = {
      {.name = "missing runner", .args = {TG, "package", "--runner", "nope", "--target", "linux", "--out", "o"},
       .err = exact("error: runner not found: nope (build it first: targets.py plan --target linux)\n"), .exit_code = 2},
      {.name = "windows ending", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "windows", "--out", "o"},
       .err = exact("error: the Windows runner is ps2EntryRunner.exe\n"), .exit_code = 2},
      {.name = "mips", .args = {TG, "package", "--runner", "fx/runners/mips/ps2EntryRunner", "--target", "linux", "--out", "o"},
       .err = exact("error: fx/runners/mips/ps2EntryRunner is a PS2 (MIPS) ELF: that is the game, not the runner\n"), .exit_code = 2},
      {.name = "linux runner for mac", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "macos", "--out", "o"},
       .err = exact("error: fx/runners/lin/ps2EntryRunner looks like a linux binary, not a macos one\n"), .exit_code = 2},
      {.name = "arm for the deck", .args = {TG, "package", "--runner", "fx/runners/arm/ps2EntryRunner", "--target", "steamdeck", "--out", "o"},
       .err = exact("error: fx/runners/arm/ps2EntryRunner looks like a arm64-linux binary, not a steamdeck one\n"), .exit_code = 2},
      // Names that would reach a shell or cmd through the scripts.
      {.name = "elf with a command", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux",
                                              "--out", "o", "--elf-name", "SLUS$(reboot)"},
       .err = exact("error: --elf-name is just the ELF's file name, like SLUS_203.12\n"), .exit_code = 2,
       .files_after = {{"o", zt::absent()}}},
      {.name = "elf with a path", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux",
                                           "--out", "o", "--elf-name", "game\\SLUS_203.12"},
       .err = exact("error: --elf-name is just the ELF's file name, like SLUS_203.12\n"), .exit_code = 2},
      {.name = "runner name", .args = {TG, "package", "--runner", "fx/runners/bad name$(x)/ps2Entry$Runner", "--target", "linux", "--out", "o"},
       .err = exact("error: ps2Entry$Runner: the runner's file name may not hold a double quote, a dollar sign, a backquote, a "
                    "backslash, a percent sign or a control character\n"),
       .exit_code = 2, .files_after = {{"o", zt::absent()}}},
      {.name = "missing lib", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "o", "--lib", "x.so"},
       .err = exact("error: --lib file not found: x.so\n"), .exit_code = 2},
      {.name = "half recomp", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "o", "--game", "G"},
       .err = exact("error: --game and --serial go together (they fill .recomp.json)\n"), .exit_code = 2},
      {.name = "foreign folder", .args = {TG, "package", "--runner", "fx/runners/lin/ps2EntryRunner", "--target", "linux", "--out", "foreign"},
       .err = exact("error: " + abs + "/foreign is not empty and was not made by this tool; pick another --out\n"), .exit_code = 2},
  };
  zt::run_cli_cases(cases, fx.t.path);
  // Android and Vita ship nothing from the runner's folder; an unknown desktop runner is packaged with a warning.
  zt::CmdResult r = fx.run({"package", "--runner", "fx/runners/app-release.apk", "--target", "android", "--out", "a"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The manifest is sorted, so the .bat precedes the .sh, while PLAYERS.md below names the .sh
  // first. No neighbours of the apk are listed, unlike in the desktop packages.
  EXPECT_EQ(vove::dumps(vove::get(vove::loads(fx.file("a/.console-dist.json")), "files")),
            "[\"PLAYERS.md\", \"app-release.apk\", \"install-android.bat\", \"install-android.sh\"]");
  EXPECT_NE(fx.file("a/PLAYERS.md").find("- `app-release.apk`\n- `install-android.sh`\n- `install-android.bat`\n"), std::string::npos);
  r = fx.run({"package", "--runner", "fx/runners/odd/ps2EntryRunner", "--target", "linux", "--out", "w"});
  EXPECT_EQ(r.out.substr(0, 95), "warning: fx/runners/odd/ps2EntryRunner is not a recognised executable; check it is the runner b");
  r = fx.run({"package", "--runner", "fx/runners/win/ps2EntryRunner.exe", "--target", "windows", "--out", "win"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The same 31 pieces as in LaunchScripts, although no ELF name was given: an empty name changes
  // the value in the script, not its number of lines.
  EXPECT_EQ(vove::split(fx.file("win/play.bat"), "\r\n").size(), 31u);
  // Copied without --lib, because it lies beside the Windows runner.
  EXPECT_TRUE(zt::file_exists(fx.t.file("win/avcodec-61.dll")));
}

TEST(Targets, ChildRunsAreBoundedAndReaped) {
  namespace tg = vevazizov::targets;
  // Both streams are collected into one text, in the order they were written. A non-zero exit
  // still counts as having run: ran says whether the program started and finished, rc how it
  // ended.
  tg::RunOut r = tg::real_run({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(r.out, "out\nerr\n");
  r = tg::real_run({"sh", "-c", "kill -TERM $$"}, 5);
  EXPECT_TRUE(r.ran);
  // A death by signal is given as the negative signal number, as Python's subprocess does it:
  // SIGTERM is 15, so rc is -15.
  EXPECT_EQ(r.rc, -15);
  EXPECT_FALSE(tg::real_run({"no-such-program-here"}, 5).ran);
  // A time-out kills the whole group: the grandchild holding the pipe goes too.
  zt::TempDir t;
  auto start = std::chrono::steady_clock::now();
  // The shell stores the id of the background sleep and waits for it. sleep inherits the output
  // pipe, so if only the shell were killed, a reader waiting for the end of the output would hang
  // for the remaining seconds of the sleep.
  r = tg::real_run({"sh", "-c", "sleep 30 & echo $! > " + t.file("pid") + "; wait"}, 1);
  EXPECT_FALSE(r.ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string pid = vove::strip(zt::read_file(t.file("pid")));
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for its new parent to reap it.
  usleep(200000);
  // An empty text means the process has no entry left. State Z is accepted as well, because a
  // killed orphan stays listed until its new parent collects it, and that moment is not in the
  // test's hands.
  const std::string status = zt::read_file("/proc/" + pid + "/status");
  EXPECT_TRUE(status.empty() || status.find("State:\tZ") != std::string::npos) << status.substr(0, 80);
  // A flood of output keeps 1 MiB.
  r = tg::real_run({"sh", "-c", "head -c 5000000 /dev/zero"}, 10);
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.out.size(), 1048576u);
}

TEST(Targets, DoctorOnRecordedProbes) {
  zt::TempDir t;
  // Recorded answers in place of the machine's own. Commands are matched by their beginning: the
  // query for libavcodec and its companions meets the "--exists libav" entry and fails, while the
  // one for x11 falls through to plain "pkg-config" and succeeds. The empty ANDROID_HOME must be
  // passed over in favour of ANDROID_SDK_ROOT.
  zt::write_file(t.file("linux.json"),
                 R"({"system": "Linux", "machine": "aarch64", "tools": ["cmake", "git", "g++", "pkg-config", "java", "gradle"],
  "runs": {"cmake --version": [0, "cmake version 3.20.6\n"], "pkg-config --exists libav": [1, ""], "pkg-config": [0, ""],
           "java -version": [0, "openjdk version \"21.0.1\" 2023"], "gradle --version": [0, "Gradle 8.5\n"]},
  "paths": ["/opt/android-studio", "/sdk/platforms/android-34"], "env": {"ANDROID_HOME": "", "ANDROID_SDK_ROOT": "/sdk"},
  "files": {"/etc/os-release": "ID=steamos\n"}})");
  // Names neither system nor machine, so the defaults apply, which the last checks show to be
  // Darwin arm64.
  zt::write_file(t.file("mac.json"), R"({"tools": ["bash", "7z"], "runs": {"bash --version": [0, "GNU bash, version 3.2.57"]}})");
  zt::CmdOptions o;
  o.cwd = t.path;
  o.env = {{"VEVAZIZOV_TARGETS_PROBE", t.file("linux.json")}};
  zt::CmdResult r = zt::run_tool({TG, "doctor", "--target", "steamdeck", "--target", "android", "--target", "windows"}, o);
  EXPECT_EQ(r.exit_code, 1);
  // Only MISSING rows count towards the total, not notes such as ninja: 3 for the Deck (CPU,
  // cmake, FFmpeg), 4 for Android (JDK, NDK, CMake, adb) and 1 for Windows make 8. Gradle 8.5 is
  // below 8.7 but passes, because the recorded paths include Android Studio.
  EXPECT_EQ(r.out,
            "doctor: this machine is Linux aarch64\n\nsteamdeck: Steam Deck (SteamOS, Linux x86_64)\n"
            "  MISSING x86_64 CPU  (aarch64)\n          -> the Deck is x86_64: build on an x86_64 Linux machine\n"
            "  ok      C++20 compiler (g++ 11+ or clang++ 14+)  (/usr/bin/g++)\n"
            "  MISSING cmake 3.21+  (3.20.6)\n          -> install a newer CMake (https://cmake.org/download/)\n"
            "  ok      git  (/usr/bin/git)\n"
            "  note    ninja\n          -> sudo apt install ninja-build  (Fedora: sudo dnf install ninja-build)\n"
            "  MISSING FFmpeg libraries (pkg-config)\n          -> sudo apt install libavcodec-dev libavformat-dev libavutil-dev "
            "libswresample-dev libswscale-dev  (Fedora: sudo dnf install ffmpeg-free-devel)   (or -DPS2X_ENABLE_FFMPEG=OFF)\n"
            "  ok      raylib's X11 and OpenGL headers\n"
            "  note    SteamOS: writable build environment\n          -> SteamOS's system folders are read-only: build inside "
            "distrobox (distrobox create, then install the packages there)\n"
            "\nandroid: Android phone, tablet or TV box\n"
            "  MISSING JDK 17  (Java 21)\n          -> install JDK 17 (Android Studio bundles one; brew install openjdk@17 / "
            "sudo apt install openjdk-17-jdk)\n"
            "  ok      Gradle 8.7+ (or Android Studio)  (Gradle 8.5)\n"
            "  ok      Android SDK  (/sdk)\n  ok      SDK platform 34\n"
            "  MISSING NDK 28.2.13676358 (pinned in android/app/build.gradle)\n          -> sdkmanager \"ndk;28.2.13676358\"   "
            "(Android Studio installs it on first sync)\n"
            "  MISSING CMake 3.22.1 from the SDK\n          -> sdkmanager \"cmake;3.22.1\"   (Android Studio installs it on demand)\n"
            "  MISSING adb (to install and push files)\n          -> sdkmanager platform-tools, then add <sdk>/platform-tools to PATH\n"
            "\nwindows: Windows (x64)\n  MISSING a Windows PC\n          -> build the Windows runner on Windows (cross-compiling "
            "is not set up here), or use the steamdeck target / Proton\n\n8 required item(s) missing\n");
  // "all" on a default (Darwin) probe; the same target twice counts twice.
  o.env = {{"VEVAZIZOV_TARGETS_PROBE", t.file("mac.json")}};
  r = zt::run_tool({TG, "doctor", "--target", "web", "--target", "all", "--json"}, o);
  vove::Val doc = vove::loads(r.out);
  std::string names;
  for (const auto& [k, v] : vove::get(doc, "targets").d->items) names += k + " ";
  // web was asked for first and again through "all", yet it appears once and last.
  EXPECT_EQ(names, "windows macos linux steamdeck android vita web ");
  std::string web;
  for (const vove::Val& c : vove::iter(vove::get(vove::get(doc, "targets"), "web")))
    web += vove::S(c, "name") + "=" + (vove::B(c, "ok") ? "ok" : "no") + ":" + vove::S(c, "found") + "\n";
  // A row can fail and still say what was found: bash is there, but 3.2 is below 4. For 7-Zip the
  // older program name 7z is accepted in place of 7zz.
  EXPECT_EQ(web, "git=no:\ncmake 3.20+=no:\nninja=no:\nC++20 compiler (clang preferred)=no:\npython3=no:\n"
                 "bash 4+ (macOS ships 3.2)=no:3.2\n7-Zip (7zz)=ok:/usr/bin/7z\nEmscripten=ok:installed by scripts/port.sh "
                 "on first run into tools/emsdk\n");
  r = zt::run_tool({TG, "doctor"}, o);
  EXPECT_EQ(r.out.substr(0, 60), "doctor: this machine is Darwin arm64\n\nmacos: macOS (Apple si");
  o.env = {{"VEVAZIZOV_TARGETS_PROBE", t.file("missing.json")}};
  EXPECT_EQ(zt::run_tool({TG, "doctor"}, o).exit_code, 1);
}

// The live probe runs the programs it finds on PATH: stand-ins answer as the
// real ones would.
TEST(Targets, DoctorRunsStandInPrograms) {
  zt::TempDir t;
  zt::write_file(t.file("bin/cmake"), "#!/bin/sh\necho 'cmake version 3.28.1'\n");
  // Logs its arguments and succeeds only if the first library asked for is x11. The FFmpeg query
  // therefore fails and the raylib one passes, and the log shows both queries with their exact
  // library lists.
  zt::write_file(t.file("bin/pkg-config"), "#!/bin/sh\necho \"$@\" >> " + t.file("pkg.log") + "\n[ \"$2\" = x11 ] && exit 0\nexit 1\n");
  // Prints nothing and is the only compiler on PATH: c++ is accepted when neither g++ nor clang++
  // is there, and the row shows its path instead of a version.
  zt::write_file(t.file("bin/c++"), "#!/bin/sh\n");
  zt::write_file(t.file("bin/git"), "#!/bin/sh\n");
  // Writes to stderr, where the real java -version writes too. The version is only found if both
  // streams are read.
  zt::write_file(t.file("bin/java"), "#!/bin/sh\necho 'openjdk version \"17.0.9\"' >&2\n");
  // Ends by a signal without naming a version. The row keeps the path of the program but is not
  // ok.
  zt::write_file(t.file("bin/gradle"), "#!/bin/sh\nkill -TERM $$\n");
  for (const char* b : {"cmake", "pkg-config", "c++", "git", "java", "gradle"}) chmod(t.file(std::string("bin/") + b).c_str(), 0755);
  zt::CmdOptions o;
  o.cwd = t.path;
  o.env = {{"PATH", t.file("bin")}, {"HOME", t.file("home")}};
  // A value inherited from the developer's shell would lead the doctor to a real SDK, or to a
  // recorded probe instead of the live one.
  o.unset_env = {"ANDROID_HOME", "ANDROID_SDK_ROOT", "VEVAZIZOV_TARGETS_PROBE"};
  zt::CmdResult r = zt::run_tool({TG, "doctor", "--target", "linux", "--target", "android", "--json"}, o);
  vove::Val doc = vove::loads(r.out);
  std::string rows;
  for (const auto& [k, list] : vove::get(doc, "targets").d->items)
    for (const vove::Val& c : vove::iter(list))
      rows += vove::S(c, "name") + "=" + (vove::B(c, "ok") ? "ok" : "no") + ":" + vove::S(c, "found") + "\n";
  // Without an Android SDK the rows for the platform, the NDK and the SDK's own CMake are left
  // out, while the recorded run above, which has one, lists them.
  EXPECT_EQ(rows, "C++20 compiler (g++ 11+ or clang++ 14+)=ok:" + t.file("bin/c++") + "\ncmake 3.21+=ok:3.28.1\ngit=ok:" +
                      t.file("bin/git") + "\nninja=no:\nFFmpeg libraries (pkg-config)=no:\nraylib's X11 and OpenGL headers=ok:\n"
                      "JDK 17=ok:Java 17\nGradle 8.7+ (or Android Studio)=no:" + t.file("bin/gradle") +
                      "\nAndroid SDK=no:\nadb (to install and push files)=no:\n");
  EXPECT_EQ(zt::read_file(t.file("pkg.log")),
            "--exists libavcodec libavformat libavutil libswresample libswscale\n--exists x11 xrandr xinerama xcursor xi gl\n");
}

TEST(Targets, Plans) {
  // Only the telling part of each plan is compared. Without --elf-name a sample ELF name is used
  // and the plan says so; the web plan needs no such line. The Windows plan turns the slashes of
  // --build-dir into backslashes, so out/my build becomes out\my build, and the Vita plan puts the
  // ELF name behind the device path ux0:data/ps2x/.
  std::vector<CliCase> cases = {
      {.name = "web", .args = {TG, "plan", "--target", "web"},
       .out = contains("plan: web browser (ps2-web-recomp/ps2-web-recomp, a separate toolchain)\n\n1. What this is\n")},
      {.name = "no elf line for web", .args = {TG, "plan", "--target", "web"}, .out = contains("\nfrom: ps2-web-recomp/ps2-web-recomp README (third-party, not part of PS2Recomp)\n"
                                                                                           "Players always supply their own disc. Nothing from the game goes in a package.\n")},
      {.name = "windows try", .args = {TG, "plan", "--target", "windows", "--build-dir", "out/my build"},
       .out = contains("(SLUS_203.12 below stands for your disc's ELF name: pass --elf-name)\n\n1. Install the tools\n     $ winget install Kitware.CMake Git.Git\n"
                       "     - Visual Studio 2022")},
      {.name = "windows backslashes", .args = {TG, "plan", "--target", "windows", "--build-dir", "out/my build"},
       .out = contains("\n4. Try it\n     $ out\\my build\\ps2xRuntime\\Release\\ps2EntryRunner.exe C:\\games\\mygame\\SLUS_203.12\n")},
      {.name = "vita", .args = {TG, "plan", "--target", "vita", "--elf-name", "SCES_500.51"},
       .out = contains("\n4. Build the vpk\n     $ ./vita/build.sh ux0:data/ps2x/SCES_500.51\n     - The argument is the ELF's path ON THE VITA, baked in (default ux0:data/ps2x/game.elf;")},
      {.name = "json", .args = {TG, "plan", "--target", "vita", "--json"},
       .out = contains("{\n  \"target\": \"vita\",\n  \"title\": \"PS Vita (homebrew)\",\n  \"steps\": [\n    {\n      \"title\": \"What you need\",\n      \"commands\": [],\n")},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
