// qv scan: fake store libraries and installs made by the fixture script, run
// through the real binary; and the scanner's units: the index and its limits,
// the probes on hand-made headers, the KeyValues reader, names and reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"
#include "tools/vevazizov_modder/scan.h"

namespace fs = std::filesystem;
namespace sc = vevazizov::modder::scan;

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

using qvt::fixtures;

// A temporary folder filled by the fixture script, plus the environment that confines the binary
// to it. A failed script is recorded with EXPECT, because gtest's ASSERT macros cannot be used in
// a constructor; the test then goes on and its cases fail too.
struct Fx {
  zt::TempDir t;
  Fx() {
    zt::CmdResult r = zt::run({"python3", fixtures(), "games", t.path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  // Options that make a scan repeatable on any machine. They hold paths below t, so the Fx has to
  // outlive the runs that use them.
  zt::CmdOptions env() const {
    zt::CmdOptions o;
    // Targets such as games/MyGame are relative and resolve against this folder.
    o.cwd = t.path;
    // HOME and both store roots point into the fixture, so games installed on the developer's
    // machine do not enter the exact listings. The fake host fixes the host line:
    // "linux,6.8.0-45-generic,x64" is reported as "Linux 6.8.0-45-generic, x64".
    o.env = {{"HOME", t.path + "/home"},
             {"QV_STEAM_ROOT", t.path + "/steam"},
             {"QV_EPIC_ROOT", t.path + "/epic"},
             {"QV_FAKE_HOST", "linux,6.8.0-45-generic,x64"}};
    // Removed in case the caller's shell has it set, as a WSL host gets a different host line.
    o.unset_env = {"QV_FAKE_WSL"};
    return o;
  }
};

// Runs listing, fuzzy lookup, reports and refusals over the same set of fake installs, then reads
// the list again as JSON to check what must be absent from it.
TEST(QvScan, ListsAndFingerprints) {
  Fx fx;
  const std::string P = fx.t.path;
  // The exact list also fixes its columns: the id is right-aligned to ten places, so Fooapp and
  // 105600 end in the same column, while the 19 characters of ../../../../outside run over and
  // push the rest of that line to the right.
  std::vector<CliCase> cases = {
      {.name = "list, sorted by name; store files pointing out are skipped",
       .args = {"qv", "scan", "--list"},
       .out = exact("epic       Fooapp  Foo Game  ->  " + P + "/games/FooGame\n" +
                    "steam  ../../../../outside  Sneaky  ->  " + P + "/steam/steamapps/common/Sneaky\n" +
                    "steam      105600  Terraria  ->  " + P + "/steam/steamapps/common/Terraria\n")},
      {.name = "the fuzzy name of a Steam game",
       .args = {"qv", "scan", "terraria"},
       .out = exact("Terraria  (steam 105600)\n"
                    "  path:      " + P + "/steam/steamapps/common/Terraria\n"
                    "  host:      Linux 6.8.0-45-generic, x64\n"
                    "  engine:    XNA/FNA/MonoGame (.NET)  [95%]  evidence: fna.dll, terraria.exe\n"
                    "  exes:      terraria.exe [x86, .NET]\n"
                    "  anti-cheat: none found\n"
                    "  loaders:   none installed\n"
                    "  workshop:  " + P + "/steam/steamapps/workshop/content/105600\n"
                    "  saves:     " + P + "/home/.local/share/Terraria\n"
                    "  routes:\n"
                    "    1. tModLoader (free Steam app 1281930): C# ModItem/ModNPC/ModProjectile/ModSystem, hot "
                    "reload from ModSources  (known game; read references/engines/dotnet-xna.md)\n"
                    "    2. proxy-DLL loader + function hooks (MinHook/SafetyHook), memory reading; Ghidra/IDA + "
                    "x64dbg + Cheat Engine  (fallback when no loader reaches what you need; read "
                    "references/engines/native.md)\n"
                    "  WARNING:   the exes are Windows (PE) builds but this host is Linux 6.8.0-45-generic, x64: not "
                    "native, so it needs a compatibility layer (unless the folder also holds a build for this OS); "
                    "read skills/game-recon/references/compatibility.md\n")},
      {.name = "a Unity folder with a loader and anti-cheat",
       .args = {"qv", "scan", "games/MyGame"},
       .out = contains("  engine:    Unity (Mono)  [100%]  evidence: UnityPlayer + Managed/Assembly-CSharp.dll\n"
                       "             data_dir=mygame_data, version=2021.3.16f1, company=Acme, product=My Game\n"
                       "  exes:      mygame.exe [x64]\n"
                       "  anti-cheat: EasyAntiCheat\n"
                       "  loaders:   BepInEx\n"
                       "  mod dirs:  bepinex/plugins\n")},
      {.name = "known by its files, nearly empty",
       .args = {"qv", "scan", "games/Isaac Repentance"},
       .out = contains("(known game; read references/engines/isaac.md)\n    2. proxy-DLL")},
      {.name = "online-only warning",
       .args = {"qv", "scan", "games/Counter-Strike 2"},
       .out = contains("  WARNING:   'counter strike 2' is an online competitive game")},
      {.name = "an Epic game by its id",
       .args = {"qv", "scan", "Fooapp", "--json"},
       .out = contains("\"name\": \"Foo Game\",\n  \"store\": \"epic\",\n  \"appid\": \"Fooapp\",")},
      {.name = "no target", .args = {"qv", "scan"}, .err = exact("qv: give a game name or folder, or --list\n"), .exit_code = 1},
      {.name = "no match",
       .args = {"qv", "scan", "it's nothing"},
       .err = exact("qv: no installed game matches \"it's nothing\"; pass the install folder instead (`qv scan "
                    "--list` shows what was found)\n"),
       .exit_code = 1},
  };
  zt::run_cli_cases(cases, P, fx.env());

  // The folder a manifest tried to point at was never listed or scanned.
  zt::CmdResult r = zt::run_tool({"qv", "scan", "--list", "--json"}, fx.env());
  // Searched in the raw output rather than in the parsed fields, so the name would be found in
  // whatever field it leaked into.
  EXPECT_EQ(r.out.find("secret-game"), std::string::npos);
  vove::Val list = vove::loads(r.out);
  // Foo Game, Sneaky and Terraria. The loop below would pass on an empty list, so the count has to
  // hold first.
  ASSERT_EQ(list.l->size(), 3u);
  for (const vove::Val& g : *list.l)
    if (vove::S(g, "name") == "Sneaky") {
      // Sneaky's id is ../../../../outside; joined to the workshop content folder it would climb
      // out of the library, so no path is reported for it.
      EXPECT_TRUE(vove::get(g, "workshop").is_none());  // its appid is no folder name
    }
}

// With no installs to find, the JSON form must still be a valid empty array, and the text form a
// hint on stdout.
TEST(QvScan, EmptyListAndJson) {
  zt::TempDir t;
  zt::CmdOptions o;
  // The Steam root names a folder that does not exist, and HOME is an empty folder, so a lookup
  // below the home folder finds nothing either.
  o.env = {{"HOME", t.path}, {"QV_STEAM_ROOT", t.path + "/none"}};
  // QV_EPIC_ROOT is cleared rather than redirected, so a value in the caller's environment cannot
  // add games.
  o.unset_env = {"QV_FAKE_WSL", "QV_EPIC_ROOT"};
  std::vector<CliCase> cases = {
      {.name = "json", .args = {"qv", "scan", "--list", "--json"}, .out = exact("[]\n")},
      {.name = "text",
       .args = {"qv", "scan", "--list"},
       .out = exact("no Steam/Epic/Xbox installs found; pass a game folder to `qv scan <path>`\n")},
  };
  zt::run_cli_cases(cases, t.path, o);
}

// Fixes the order in which the index lists files, the depth at which it stops, and how it treats
// letter case and special folders.
TEST(QvScanIndex, WalkOrderAndLimits) {
  zt::TempDir t;
  // The names mix upper and lower case to tell sorting by disk name from sorting by lowered name.
  // The two deep files lie on either side of the depth limit: file.txt has six folders above it,
  // h.txt has seven.
  for (const char* f : {"B.txt", "a.txt", "Sub/x.dat", "data/y.dat", "a/b/c/d/e/f/file.txt", "a/b/c/d/e/f/g/h.txt",
                        ".GIT/config", "_CommonRedist/vc.exe"})
    zt::write_file(t.file(f), "");
  sc::Index ix(t.path);
  // On-disk byte order: "Sub" < "_CommonRedist" < "a" < "data".
  std::vector<std::string> want = {"b.txt", "a.txt", "sub/x.dat", "_commonredist/vc.exe", "a/b/c/d/e/f/file.txt",
                                   "data/y.dat"};
  // The files of a folder come before its subfolders, and the walk goes depth first: the file six
  // folders down in a is listed before data/y.dat. Sorting uses the names on disk and lowering
  // comes after, so B.txt precedes a.txt, although b would follow a.
  EXPECT_EQ(ix.files, want);
  // The sixth folder level is still entered; the seventh, g, is neither recorded nor searched,
  // which is why h.txt is missing from the list.
  EXPECT_TRUE(ix.dirs.count("a/b/c/d/e/f"));
  EXPECT_FALSE(ix.dirs.count("a/b/c/d/e/f/g"));
  EXPECT_FALSE(ix.dirs.count(".git"));
  // Redistributables stay in the file list and are told apart by this check, so code that walks
  // the files has to ask for it. A bare file name has no folder part and is not skipped.
  EXPECT_TRUE(sc::in_skip_dir("_commonredist/vc.exe"));
  EXPECT_FALSE(sc::in_skip_dir("vc.exe"));
  // Index keys are lower case, but opening a file needs the spelling on disk; on a case-sensitive
  // file system sub/x.dat would not exist.
  EXPECT_EQ(ix.path("sub/x.dat"), t.path + "/Sub/x.dat");
  // A missing root gives an empty index rather than an error, and does not count as truncated.
  sc::Index none(t.file("missing"));
  EXPECT_TRUE(none.files.empty());
  EXPECT_FALSE(none.truncated);
}

// Feeds the version and name probes with small strings and files made by hand, mostly at the edges
// where a reader could accept too much or run out of data.
TEST(QvScanIndex, Probes) {
  // The explicit length of 17 keeps the closing NUL in the string. The digits before the version
  // are a decoy: a search that settled on 2.0.2021 would miss 2021.3.16f1, which starts two
  // numbers later.
  EXPECT_EQ(sc::unity_version_in(std::string("x2.0.2021.3.16f1\0", 17)), "2021.3.16f1");
  EXPECT_EQ(sc::unity_version_in("5.6.7p4"), "5.6.7p4");
  EXPECT_EQ(sc::unity_version_in("6000.0.23f1 "), "6000.0.23f1");
  // Without a suffix such as f1 or p4 the text is not taken as a version, and neither is 3.4.1f1
  // despite its suffix, because of its major number.
  EXPECT_EQ(sc::unity_version_in("2022.3.10"), "");
  EXPECT_EQ(sc::unity_version_in("3.4.1f1"), "");
  // A dot at the start of the name does not begin an extension, so .hidden is kept whole;
  // otherwise just the last extension goes, and a.b.exe gives a.b.
  EXPECT_EQ(sc::stem_of("bin/.hidden"), ".hidden");
  EXPECT_EQ(sc::stem_of("a.b.exe"), "a.b");
  EXPECT_TRUE(sc::tool_exe("skyrimse_launcher"));
  // The short word fcs counts as a tool when it is the whole name, but not inside another one, as
  // myfcsgame shows.
  EXPECT_TRUE(sc::tool_exe("fcs"));
  EXPECT_FALSE(sc::tool_exe("myfcsgame"));
  EXPECT_FALSE(sc::tool_exe("creationkit"));

  zt::TempDir t;
  // An Unreal build string straddling the first 16 MiB chunk, in a sparse file.
  {
    std::string path = t.file("game.exe");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // The 17-character string starts 10 bytes before the 16 MiB mark, so "++UE5+Rele" lies in the
    // first chunk and "ase-5.3" in the second. A reader that searched the chunks separately would
    // find it in neither. Seeking past the end leaves a hole instead of writing 16 MiB.
    fseek(f, 16777216 - 10, SEEK_SET);
    // fputs stops at the NUL, so the file ends right after 5.3 and the version is closed by the
    // end of the data.
    fputs("++UE5+Release-5.3\0", f);
    fclose(f);
    EXPECT_EQ(sc::unreal_version(path, 8.0), "UE5+Release-5.3");
    // The same file with a limit of 0 gives an empty string, so an exhausted limit looks like a
    // version that was not found.
    EXPECT_EQ(sc::unreal_version(path, 0), "");
  }
  // The UTF-16LE form of ++UE4+Release-4.27 after two filler bytes. The literal is split before
  // the digits because "\0" followed directly by 4 would be read as one octal escape. Being an
  // array, it has a sizeof that counts the inner NULs; the one subtracted is the terminator.
  static const char wide[] = "xx+\0+\0U\0E\0" "4\0+\0R\0e\0l\0e\0a\0s\0e\0-\0" "4\0.\0" "2\0" "7\0" "5\0";
  zt::write_file(t.file("w.bin"), std::string(wide, sizeof wide - 1));
  EXPECT_EQ(sc::unreal_version(t.file("w.bin"), 8.0), "UE4+Release-4.27");
  // Godot: a pack header; a 19-byte file judged by its trailer; a hostile
  // trailer whose pack size is negative or past the file.
  std::string hdr = "GDPC";
  // Four 32-bit numbers after the magic make a 20-byte header: pack format 2, then version 4, 2,
  // 1. They are copied in the byte order of the machine running the test.
  for (unsigned v : {2u, 4u, 2u, 1u}) hdr += std::string(reinterpret_cast<const char*>(&v), 4);
  zt::write_file(t.file("g.pck"), hdr);
  EXPECT_EQ(sc::godot_pck(t.file("g.pck")), "4.2.1 (pack format 2)");
  // 4 + 15 = 19 bytes, one short of the header, so the fields must not be read even though the
  // magic at the front matches.
  zt::write_file(t.file("short.pck"), std::string("GDPC") + std::string(15, '\0'));
  EXPECT_EQ(sc::godot_pck(t.file("short.pck")), "");
  // Each file is 64 + 8 + 4 = 76 bytes, so even 1000 reaches back before its start. The sizes are
  // signed 64-bit values, and a start position computed from them without a check would lie
  // outside the file.
  for (long long pack : {-5LL, 0x7FFFFFFFFFFFFFF0LL, 1000LL}) {
    std::string body(64, 'x');
    body += std::string(reinterpret_cast<const char*>(&pack), 8) + "GDPC";
    zt::write_file(t.file("hostile.exe"), body);
    EXPECT_EQ(sc::godot_pck(t.file("hostile.exe")), "") << pack;
  }
  // A pack inside an executable is found from the end: 6 bytes of prefix, 20 of header, 8 of size
  // and 4 of magic make 38, and 38 - 12 - 20 = 6 is where the pack begins.
  std::string emb = "prefix" + hdr;
  long long pack = static_cast<long long>(hdr.size());
  emb += std::string(reinterpret_cast<const char*>(&pack), 8) + "GDPC";
  zt::write_file(t.file("emb.exe"), emb);
  EXPECT_EQ(sc::godot_pck(t.file("emb.exe")), "4.2.1 (embedded in exe)");
}

// Checks the PE reader on minimal headers: both optional header layouts, the .NET mark, an unknown
// machine, and header offsets that do not fit in the file.
TEST(QvScanIndex, PeHeaders) {
  zt::TempDir t;
  // Writes a 4096-byte file with just the fields a PE reader needs: the header offset at byte 60,
  // then signature, machine, magic, directory count and .NET directory relative to that offset.
  // When the header would not fit, the file keeps its MZ mark and the bad offset but gets no
  // header.
  auto pe = [&](const std::string& name, unsigned machine, unsigned magic, bool managed, unsigned lfanew = 64) {
    std::string b(4096, '\0');
    b[0] = 'M', b[1] = 'Z';
    memcpy(&b[60], &lfanew, 4);
    // The sum is made in 64 bits. In 32 bits 0xFFFFFF80 + 256 would wrap to 128, pass the check
    // and let the copies below write far outside the buffer.
    if (static_cast<std::uint64_t>(lfanew) + 256 <= b.size()) {
      memcpy(&b[lfanew], "PE\0\0", 4);
      memcpy(&b[lfanew + 4], &machine, 2);
      memcpy(&b[lfanew + 24], &magic, 2);
      // The 64-bit optional header has its directories 16 bytes later than the 32-bit one, so
      // moving the base from 24 to 40 lets the offsets 92 and 208 serve both. A nonzero address in
      // the .NET directory is what makes the file managed.
      unsigned base = magic == 0x10B ? lfanew + 24 : lfanew + 40, n = 16, clr = 0x2008;
      memcpy(&b[base + 92], &n, 4);
      if (managed) memcpy(&b[base + 208], &clr, 4);
    }
    zt::write_file(t.file(name), b);
  };
  pe("net.exe", 0x14C, 0x10B, true);
  pe("x64.exe", 0x8664, 0x20B, false);
  pe("odd.exe", 0x1C4, 0x10B, false);
  // 3900 + 256 = 4156 is more than 4096, so this file has an offset that lies inside it but no
  // header there.
  pe("far.exe", 0x8664, 0x20B, false, 3900);
  pe("wrap.exe", 0x8664, 0x20B, false, 0xFFFFFF80u);
  sc::PeInfo i = sc::pe_info(t.file("net.exe"));
  EXPECT_TRUE(i.ok && i.managed);
  EXPECT_EQ(i.arch, "x86");
  i = sc::pe_info(t.file("x64.exe"));
  EXPECT_TRUE(i.ok && !i.managed);
  EXPECT_EQ(i.arch, "x64");
  // A machine code without a name is reported as lower-case hex rather than making the file
  // invalid.
  EXPECT_EQ(sc::pe_info(t.file("odd.exe")).arch, "0x1c4");
  EXPECT_FALSE(sc::pe_info(t.file("far.exe")).ok);
  // An offset near 2^32 must not wrap past the bounds check.
  EXPECT_FALSE(sc::pe_info(t.file("wrap.exe")).ok);
  // 63 bytes cannot hold the header offset, which takes up bytes 60 to 63.
  zt::write_file(t.file("tiny.exe"), std::string(63, 'M'));
  EXPECT_FALSE(sc::pe_info(t.file("tiny.exe")).ok);
}

// Covers the scanner's text helpers: the KeyValues reader, the name forms used for matching, the
// engine key table, and the report with its host line.
TEST(QvScanUnits, KeyValuesNamesReports) {
  // In the file's text k holds x\\y, which is read as x\y, while the backslashes before the inner
  // quotes of q stay in the value. The last table has no key of its own and is stored under
  // "None".
  vove::Val v = sc::vdf("\"a\" { \"k\" \"x\\\\y\" \"q\" \"say \\\"hi\\\"\" { \"n\" \"1\" } }");
  vove::Val a = vove::get(v, "a");
  EXPECT_EQ(vove::S(a, "k"), "x\\y");
  EXPECT_EQ(vove::S(a, "q"), "say \\\"hi\\\"");
  EXPECT_EQ(vove::S(vove::get(a, "None"), "n"), "1");
  // A truncated file yields the innermost table.
  EXPECT_FALSE(vove::get(sc::vdf("\"AppState\" { \"x\" { \"appid\" \"1\""), "AppState").is_dict());

  EXPECT_EQ(sc::plain_name("Counter-Strike 2"), "counter strike 2");
  // The registered sign takes two bytes in UTF-8; together with the space after it, it shrinks to
  // a single space. The apostrophe becomes a space too, which leaves a lone s.
  EXPECT_EQ(sc::plain_name("Tom Clancy's Rainbow Six\xC2\xAE Siege"), "tom clancy s rainbow six siege");
  // The result is the plain name that matched, not a flag, so it can be quoted in the warning.
  EXPECT_EQ(sc::online_only("DOTA 2"), "dota 2");
  // Unlike plain_name, this form drops the separators, so half-life and half life compare equal.
  EXPECT_EQ(sc::alnum_lower("Half-Life 2"), "halflife2");
  EXPECT_TRUE(sc::is_engine("iw"));
  EXPECT_FALSE(sc::is_engine("unity"));
  auto keys = sc::engine_keys_sorted();
  // Adding or removing an engine key changes this count. It is asserted because front and back of
  // an empty list are undefined.
  ASSERT_EQ(keys.size(), 35u);
  EXPECT_EQ(keys.front(), "bannerlord");
  EXPECT_EQ(keys.back(), "zengin");

  // Name and path are the least a report is given here. A missing engine prints as blank with
  // None%, the lists get their "none" wording, the lines for host, exes and saves are left out,
  // and the text ends without a newline.
  EXPECT_EQ(sc::format_report(vove::obj({{"name", "X"}, {"path", "/p"}})),
            "X\n  path:      /p\n  engine:      [None%]  evidence: \n  anti-cheat: none found\n"
            "  loaders:   none installed\n  routes:");
  // Builds the host record from the three values that vary; the architecture stays x64.
  auto host = [](const char* os, const char* ver, bool wsl) {
    return sc::host_line(vove::obj({{"os", os}, {"os_version", ver}, {"arch", "x64"}, {"wsl", wsl}}));
  };
  EXPECT_EQ(host("macos", "14.5", false), "macOS 14.5, x64");
  // The WSL flag outranks the system name: even macos is reported as Windows.
  EXPECT_EQ(host("macos", "14.5", true), "Windows via WSL (14.5), x64");
  // A Linux version that already names its distribution is shown alone, whereas the bare kernel
  // version in the listing test gets "Linux" in front. An empty version leaves nothing before the
  // comma.
  EXPECT_EQ(host("linux", "Ubuntu 22.04.3 LTS", false), "Ubuntu 22.04.3 LTS, x64");
  EXPECT_EQ(host("windows", "10.0.22631", false), "Windows 10.0.22631, x64");
  EXPECT_EQ(host("linux", "", false), ", x64");
}

// One fixture per family of rules, each alone in its folder: the primary
// engine key the detector names.
TEST(QvScanDetect, RuleTable) {
  struct C {
    std::vector<std::string> files;
    std::string engine;
    int confidence;
  };
  // Files are created empty, so these rules have to decide by name and place. No files at all
  // gives native at 10, the fallback, and so does sub/re_chunk_000.pak, because a chunk in a
  // subfolder does not count as an engine sign.
  const std::vector<C> cases = {
      {{}, "native", 10},
      {{"MyGame/Content/Paks/pakchunk0-Windows.pak"}, "unreal", 70},
      {{"UnityPlayer.dll", "GameAssembly.dll"}, "unity-il2cpp", 100},
      {{"data.win", "game.unx"}, "gamemaker", 100},
      {{"js/rpg_core.js", "js/rmmz_core.js"}, "rpgmaker-mvmz", 100},
      {{"renpy/x.py", "game/script.rpy"}, "renpy", 100},
      {{"game/csgo/gameinfo.gi", "hl2/gameinfo.txt", "x_dir.vpk"}, "source2", 100},
      {{"Data/Skyrim.esm", "Data/Skyrim.bsa"}, "creation", 100},
      {{"regulation.bin"}, "fromsoft", 95},
      {{"GTA5.exe"}, "rage", 95},
      {{"index.html", "js/app.js"}, "electron", 50},
      {{"a.jar", "b.jar"}, "java", 60},
      {{"zone/english/mod.ff"}, "iw", 95},
      {{"sub/re_chunk_000.pak"}, "native", 10},
  };
  for (const C& c : cases) {
    // A new folder per case, so that files of one engine cannot add evidence to the next.
    zt::TempDir t;
    for (const std::string& f : c.files) zt::write_file(t.file(f), "");
    sc::Index ix(t.path);
    auto [hits, facts] = sc::detect(ix);
    // The lines below read the first hit, so an empty result has to stop the test here.
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].engine, c.engine) << (c.files.empty() ? "(empty)" : c.files[0]);
    EXPECT_EQ(hits[0].confidence, c.confidence) << (c.files.empty() ? "(empty)" : c.files[0]);
  }
}

}  // namespace

namespace {

// A 64-bit layout PE with its header at byte 64, for tests that also care about file size. The
// size must be at least 316 bytes, since the .NET directory is written at 104 + 208 with 4 bytes.
// The magic stays 0x20B even for machine 0x14C, so the directory offsets do not depend on the
// machine.
std::string pe_bytes(unsigned machine, bool managed, std::size_t size) {
  std::string b(size, '\0');
  b[0] = 'M', b[1] = 'Z';
  unsigned lfanew = 64, magic = 0x20B, n = 16, clr = 0x2008;
  memcpy(&b[60], &lfanew, 4);
  memcpy(&b[64], "PE\0\0", 4);
  memcpy(&b[68], &machine, 2);
  memcpy(&b[88], &magic, 2);
  memcpy(&b[104 + 92], &n, 4);
  if (managed) memcpy(&b[104 + 208], &clr, 4);
  return b;
}

// Adds the little-endian byte order mark and a zero after each character, which is correct UTF-16
// for ASCII input and not for other bytes.
std::string utf16le(const std::string& ascii) {
  std::string o = "\xFF\xFE";
  for (char c : ascii) o += c, o += '\0';
  return o;
}

// Rules that need file contents: the best hit must match in engine, confidence, evidence in its
// order, and the extra facts as JSON text, so a change in key order also fails.
TEST(QvScanDetect, RulesWithContent) {
  struct C {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string engine;
    int confidence;
    std::vector<std::string> evidence;
    std::string extra;  // the engine's extra dict as JSON
  };
  // Pack format 2 followed by 4, 3, 0, reported as 4.3.0.
  std::string pck = "GDPC";
  for (unsigned v : {2u, 4u, 3u, 0u}) pck += std::string(reinterpret_cast<const char*>(&v), 4);
  // Some rows rest on details of their data. The version value has spaces around it that must be
  // trimmed. In the mixed .NET case the native Game.exe is 8192 bytes against the launcher's 4096,
  // and the larger one decides. In the Unreal case one .pak and one .utoc give a paks count of 2,
  // and the .utoc sets iostore.
  const std::vector<C> cases = {
      {"bannerlord, UTF-16 version file",
       {{"bin/Win64_Shipping_Client/TaleWorlds.MountAndBlade.dll", ""},
        {"bin/Gaming.Desktop.x64_Shipping_Client/TaleWorlds.MountAndBlade.dll", ""},
        {"Modules/Native/SubModule.xml", ""},
        {"bin/Win64_Shipping_Client/Version.xml",
         utf16le("<?xml version=\"1.0\" encoding=\"utf-16\"?><Version><Singleplayer value=\" v1.2.9 \"/></Version>")}},
       "bannerlord",
       100,
       {"bin/win64_shipping_client/taleworlds.mountandblade.dll", "modules/native/submodule.xml"},
       R"J({"product": "Mount and Blade II Bannerlord", "version": "v1.2.9", "version_file": "bin/win64_shipping_client/version.xml"})J"},
      {"bannerlord, broken version file",
       {{"bin/win64_shipping_client/taleworlds.mountandblade.dll", ""},
        {"modules/native/submodule.xml", ""},
        {"bin/win64_shipping_client/version.xml", "<not xml"}},
       "bannerlord",
       100,
       {"bin/win64_shipping_client/taleworlds.mountandblade.dll", "modules/native/submodule.xml"},
       R"J({"product": "Mount and Blade II Bannerlord"})J"},
      {"godot pack", {{"game.pck", pck}}, "godot", 100, {"game.pck"}, R"J({"version": "4.3.0 (pack format 2)"})J"},
      {"zengin", {{"System/Gothic2.exe", ""}, {"Data/Anims.vdf", ""}}, "zengin", 95,
       {"system/gothic2.exe", "data/anims.vdf"}, "{}"},
      {"xna by content and a managed exe",
       {{"Content/a.xnb", ""}, {"Game.exe", pe_bytes(0x14C, true, 4096)}},
       "xna-fna",
       95,
       {"Content/*.xnb", "game.exe"},
       "{}"},
      {"managed tools beside a larger native game",
       {{"Launcher.exe", pe_bytes(0x8664, true, 4096)},
        {"Game.exe", pe_bytes(0x8664, false, 8192)},
        {"OgreMain.dll", ""}},
       "native",
       65,
       {"game.exe", "ogremain.dll"},
       R"J({"note": "managed exe(s) look like tools (launcher.exe); game binary is native"})J"},
      {"a managed game", {{"Game.exe", pe_bytes(0x8664, true, 4096)}}, "dotnet", 70, {"game.exe"}, "{}"},
      {"unreal shipping exe",
       {{"Foo/Binaries/Win64/Foo-Win64-Shipping.exe", std::string(100, 'x') + "++UE4+Release-4.27\0"},
        {"Foo/Content/Paks/a.pak", ""},
        {"Foo/Content/Paks/a.utoc", ""}},
       "unreal",
       100,
       {"*-Win64-Shipping.exe"},
       R"J({"project": "foo", "exe": "foo/binaries/win64/foo-win64-shipping.exe", "engine_version": "UE4+Release-4.27", "iostore": true, "paks": 2})J"},
  };
  for (const C& c : cases) {
    zt::TempDir t;
    for (const auto& [f, data] : c.files) zt::write_file(t.file(f), data);
    // The index is a temporary that is gone before the hits are read, so what detect returns must
    // not point into it.
    auto [hits, facts] = sc::detect(sc::Index(t.path));
    ASSERT_FALSE(hits.empty()) << c.name;
    EXPECT_EQ(hits[0].engine, c.engine) << c.name;
    EXPECT_EQ(hits[0].confidence, c.confidence) << c.name;
    EXPECT_EQ(hits[0].evidence, c.evidence) << c.name;
    vove::DumpOpts o;
    EXPECT_EQ(vove::dumps(hits[0].extra, o), c.extra) << c.name;
  }
}

}  // namespace
