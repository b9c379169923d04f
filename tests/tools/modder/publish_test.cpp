// qv publish check through the real binary: a mod folder with planted
// secrets (built here from pieces, never stored whole in the source),
// decompiled code, env files and archives; a game install with copied files,
// the mod's own installed copy and an unreadable file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Has the form of an AWS key id: a four-letter prefix and 16 capitals, 20 characters in all.
std::string aws() { return std::string("AK") + "IA" + "QWERTYUIOPASDFGH"; }
// A four-character prefix and 36 filler characters give the 40 characters of a GitHub token.
std::string ghtok() { return std::string("gh") + "p_" + std::string(36, 'x'); }
// The opening line is followed by a dummy body and no closing line, so the check has to recognise
// a key file by its header.
std::string pem() { return std::string("-----BEGIN ") + "OPENSSH PRIVATE" + " KEY-----\nabc\n"; }

// The expected output is compared whole, which fixes its order too: failures come before warnings,
// both sorted by path, then the summary line. Warnings alone keep the exit code of a pass, while a
// failure makes it 1. In the large case the key id stands twice in Plugin.cs but is reported once,
// and the three auto-names share one line with a count. The names .env.local and x.ENV do not
// count as env files; x.ENV is listed for its content.
TEST(QvPublish, Findings) {
  std::vector<CliCase> cases = {
      {.name = "empty mod folder",
       .args = {"qv", "publish", "check", "mod"},
       .files = {{"mod/.keep/.x", ""}},
       .out = exact("WARN  no README (install steps, requirements, credits)\n"
                    "WARN: 1 files, 0 failures, 1 warnings\n")},
      {.name = "readme only",
       .args = {"qv", "publish", "check", "mod"},
       .files = {{"mod/ReadMe.txt", "hi"}},
       .out = exact("PASS: 1 files, 0 failures, 0 warnings\n")},
      {.name = "secrets, env files, decompiled code, archives, user paths",
       .args = {"qv", "publish", "check", "mod"},
       .files = {{"mod/README.md", "credits: fallback art"},
                 {"mod/fal_manifest.jsonl", "{}"},
                 {"mod/src/Plugin.cs", "// Decompiled with ILSpy\nint FUN_00401000; int DAT_00402000; int PTR_00403000;\n"
                                       "string k = \"" + aws() + "\"; string k2 = \"" + aws() + "\";\n"},
                 {"mod/config.json", "{\"token\": \"" + ghtok() + "\", \"p\": \"/home/player/x\"}"},
                 {"mod/.env", "FAL_KEY=" + std::string(24, 'a') + "\n"},
                 {"mod/settings.env", "x"},
                 {"mod/.env.local", "x"},
                 {"mod/keys/id_ed25519", pem()},
                 {"mod/keys/server.pem", pem()},
                 {"mod/x.ENV", aws()}},
       .out = exact("FAIL  env file (secrets?): .env\n"
                    "FAIL  FAL_KEY assignment in .env\n"
                    "FAIL  GitHub token in config.json\n"
                    "FAIL  private key in keys/id_ed25519\n"
                    "FAIL  private key in keys/server.pem\n"
                    "FAIL  env file (secrets?): settings.env\n"
                    "FAIL  AWS key id in src/Plugin.cs\n"
                    "FAIL  AWS key id in x.ENV\n"
                    "WARN  absolute user path in config.json\n"
                    "WARN  Ghidra auto-name x3 in src/Plugin.cs (e.g. 'FUN_00401000')\n"
                    "WARN  decompiler header x1 in src/Plugin.cs (e.g. '// Decompiled with')\n"
                    "FAIL: 10 files, 8 failures, 3 warnings\n"),
       .exit_code = 1},
  };
  // Each case brings its own files: the first two both expect a count of 1, so nothing may carry
  // over from one case to the next.
  zt::run_cli_cases(cases);
}

// Game files are matched by content, not by name: copied.xnb is traced to a.xnb. The second half
// repeats the check with a game file that cannot be read, and runs only when the test itself runs
// as root.
TEST(QvPublish, GameInstall) {
  zt::TempDir t;
  // The two sizes lie on either side of a limit. The 64-byte copy is reported, while the 63-byte
  // copy of b.xnb goes without a finding.
  const std::string same(64, 'g'), small(63, 's');
  zt::write_file(t.file("game/Content/a.xnb"), same);
  zt::write_file(t.file("game/Content/b.xnb"), small);
  zt::write_file(t.file("game/Content/c.bin"), std::string(64, 'c'));
  // The mod holds an identical MyMod.dll, yet no failure is expected for it, because Mods/MyMod/
  // is this mod's own installed copy. Other.dll has the same size but belongs to another mod, so
  // its copy does fail.
  zt::write_file(t.file("game/Mods/MyMod/MyMod.dll"), std::string(100, 'm'));
  zt::write_file(t.file("game/Mods/Other/Other.dll"), std::string(100, 'o'));
  zt::write_file(t.file("mod/README.md"), "x");
  zt::write_file(t.file("mod/Info.json"), "{\"Id\": \"MyMod\"}");
  zt::write_file(t.file("mod/copied.xnb"), same);
  zt::write_file(t.file("mod/small.xnb"), small);
  zt::write_file(t.file("mod/MyMod.dll"), std::string(100, 'm'));
  zt::write_file(t.file("mod/other.dll"), std::string(100, 'o'));
  zt::write_file(t.file("mod/DATA.PAK"), "");
  // Grows the empty file to 10 x 1,048,576 = 10,485,760 bytes, reported as 10 MB, without building
  // that much data in memory. The capitals in its name check that the archive is recognised
  // regardless of case.
  fs::resize_file(t.file("mod/DATA.PAK"), 10 << 20);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({"qv", "publish", "check", "mod", "--game", "game"}, o);
  EXPECT_EQ(r.out,
            "note: not compared, this mod's own installed copy: Mods/MyMod/\n"
            "FAIL  game file copied verbatim: copied.xnb  (== Content/a.xnb)\n"
            "FAIL  game file copied verbatim: other.dll  (== Mods/Other/Other.dll)\n"
            "WARN  large engine archive (10 MB): DATA.PAK - make sure it holds only your own assets\n"
            "FAIL: 7 files, 2 failures, 1 warnings\n")
      << r.err;
  EXPECT_EQ(r.exit_code, 1);

  // A game file that cannot be read is reported and the check goes on.
  if (geteuid() == 0) {
    // Root reads anything, so the check runs as another user, for whom the
    // game file is unreadable.
    zt::CmdResult who = zt::run({"sh", "-c", "command -v setpriv"});
    // Ends the test as skipped from this point on; the comparison above has already run.
    if (who.exit_code != 0) GTEST_SKIP() << "setpriv is not installed";
    // The other user must be able to enter the temporary folder itself, which the recursive walk
    // below does not visit.
    fs::permissions(t.path, fs::perms::all);
    for (auto& e : fs::recursive_directory_iterator(t.path))
      fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0644));
    // Has to come after the loop, which would otherwise make the file readable again.
    fs::permissions(t.file("game/Content/c.bin"), fs::perms::none);
    // Holds the same 64 bytes as c.bin, so a readable c.bin would give a copied-verbatim failure
    // instead of the warning expected below.
    zt::write_file(t.file("mod/c2.bin"), std::string(64, 'c'));
    // Written after the loop, so it needs its own mode: a strict umask could otherwise hide it
    // from the other user.
    fs::permissions(t.file("mod/c2.bin"), fs::perms(0644));
    // setpriv has to wrap the program, so the server binary is started directly with its tool
    // argument. Clearing the groups drops root's extra memberships, and o keeps the same working
    // folder.
    zt::CmdResult n = zt::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", zt::server_bin(), "tool",
                               "qv", "publish", "check", "mod", "--game", "game"},
                              o);
    EXPECT_NE(n.out.find("WARN  cannot read game file Content/c.bin: not compared\n"), std::string::npos)
        << n.out << n.err;
    // The summary line ends in this word, so finding it shows that the check reached its end
    // despite the unreadable file.
    EXPECT_NE(n.out.find("warnings\n"), std::string::npos);
  }
}

// A missing folder is refused by the check itself with code 1, a missing argument by the option
// parser with code 2. The bare group name is no error: it prints its help on standard output.
TEST(QvPublish, Refusals) {
  std::vector<CliCase> cases = {
      {.name = "not a folder", .args = {"qv", "publish", "check", "nope"}, .err = exact("qv: not a folder: nope\n"), .exit_code = 1},
      {.name = "no mod", .args = {"qv", "publish", "check"}, .err = contains("qv publish check: error:"), .exit_code = 2},
      {.name = "group help", .args = {"qv", "publish"}, .out = contains("Check a mod folder before you share it")},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
