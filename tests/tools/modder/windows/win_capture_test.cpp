// qv win setup, drive, shot and record on Linux with QV_FAKE_WSL=1 and the
// recording stand-ins of winstub.py for powershell.exe (with a WinDrive and
// a ProcLoopback that speak their protocols), reg.exe, wslpath and a Windows
// ffmpeg: the printed lines and exit codes, the argument vectors the Windows
// programs get, the files left behind, and the ffmpeg download checked
// against its published digest on the test network.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "runtime/digest.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;
using Env = std::vector<std::pair<std::string, std::string>>;

// Splits at newlines. A final newline adds no empty entry, but a blank line in between is kept:
// "a\n\nb\n" gives "a", "" and "b". A last line without a newline is kept too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t b = text.find('\n', a);
    out.push_back(text.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return out;
}

std::string stubs() { return std::string(zt::source_dir()) + "/tests/tools/modder/windows/bin"; }
std::string ffmpeg_stub() { return stubs() + "/ffmpeg.exe"; }

struct Win {
  zt::TempDir t;
  std::string appdata = t.file("appdata");
  std::string folder = appdata + "/quavik";
  std::string log = t.file("calls.jsonl");
  // The variables each case starts from. Keep QV_FFMPEG_WIN as the fifth entry: the download test
  // removes it by position to make setup fetch a build.
  Env env() const {
    return {{"QV_FAKE_WSL", "1"},
            {"PATH", stubs() + ":/usr/bin:/bin"},
            {"WIN_LOG", log},
            {"WIN_APPDATA", appdata},
            {"QV_FFMPEG_WIN", ffmpeg_stub()}};
  }
  // Adds the extra variables after the basic ones and doesn't remove a name that is already there.
  // The case with a path under /nowhere relies on this order, as its QV_FFMPEG_WIN has to override
  // the earlier one.
  Env with(const Env& more) const {
    Env e = env();
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  // Returns the logged calls of one program, oldest first, as raw JSON lines. The prefix includes
  // the closing quote, so only the exact program name matches. The log keeps growing through the
  // cases of a test, so the result covers every run made so far.
  std::vector<std::string> calls(const std::string& prog) const {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(zt::read_file(log)))
      if (line.rfind("[\"" + prog + "\"", 0) == 0) out.push_back(line);
    return out;
  }
  void clear_log() const { zt::write_file(log, ""); }
};

// Spells an argument vector as a JSON line, program name first, so that it can be compared with a
// log line as plain text. Such a match covers the order, the number and the exact spelling of the
// arguments.
std::string argv_json(const std::vector<std::string>& argv) {
  vove::Val l = vove::Val::list();
  for (const std::string& a : argv) l.l->push_back(vove::Val(a));
  return vove::dumps(l);
}

TEST(QvWinSetup, ToolsFfmpegAndEncoder) {
  Win w;
  // Both tool lines are expected in every successful run, also in the second case, where the files
  // are already in place from the first.
  const std::string tools = "tool " + w.folder + "/tools/WinDrive.ps1\ntool " + w.folder + "/tools/ProcLoopback.ps1\n";
  // The cases run in one folder and build on each other. The second has to find libx264 and store
  // it, although the first run had just settled on h264_amf: an earlier choice doesn't stop setup
  // from probing again.
  zt::run_cli_cases(
      {
          {.name = "an ffmpeg of the user's own; the second hardware encoder works",
           .args = {"qv", "win", "setup"},
           .out = exact(tools + "ffmpeg " + ffmpeg_stub() + " (gfxcapture ok)\nencoder h264_amf\n"),
           .env = w.with({{"FF_ENCODER", "h264_amf"}})},
          {.name = "a build without gfxcapture, no hardware encoder",
           .args = {"qv", "win", "setup"},
           .out = exact(tools + "ffmpeg " + ffmpeg_stub() + " (WARNING: no gfxcapture in this build)\nencoder libx264\n"),
           .files_after = {{"appdata/quavik/config.json", exact("{\"encoder\": \"libx264\"}")}},
           .env = w.with({{"FF_NO_GFX", "1"}})},
          {.name = "outside WSL", .args = {"qv", "win", "setup"}, .err = contains("qv: `qv win` drives Windows games"),
           .exit_code = 1, .env = {{"QV_FAKE_WSL", "0"}}},
      },
      w.t.path);
  // The probes stop at the first encoder that works.
  std::vector<std::string> encs;
  // The encoder probes are told apart from setup's other ffmpeg calls by their ending, because
  // they write to the null output.
  for (const std::string& c : w.calls("ffmpeg.exe"))
    if (c.find("\"null\", \"-\"]") != std::string::npos) encs.push_back(c);
  ASSERT_GE(encs.size(), 2u);
  // A probe encodes a tenth of a second of generated black picture and throws the result away. It
  // needs no window and no file, so its outcome depends on the encoder alone.
  EXPECT_EQ(encs[0], argv_json({"ffmpeg.exe", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=black:s=256x256:d=0.1", "-c:v", "h264_nvenc", "-f", "null", "-"}));
  EXPECT_NE(encs[1].find("h264_amf"), std::string::npos);
  EXPECT_EQ(encs.size(), 5u) << "2 probes, then all three";
  // The tools hold the embedded bytes; an identical copy is left alone and an
  // edited one is restored.
  namespace win = vevazizov::modder::win;
  const std::string drive = w.folder + "/tools/WinDrive.ps1";
  EXPECT_EQ(zt::read_file(drive), win::windrive_ps1());
  EXPECT_EQ(zt::read_file(w.folder + "/tools/ProcLoopback.ps1"), win::procloopback_ps1());
  // A modification time far in the past works as a marker: if setup wrote the file again, the time
  // would jump to the present, even with identical bytes.
  struct utimbuf old = {1000000000, 1000000000};
  ASSERT_EQ(::utime(drive.c_str(), &old), 0);
  std::string edited = win::procloopback_ps1();
  // Flips one bit and keeps the length, so a check of the file size alone would miss the edit.
  edited[10] ^= 1;
  zt::write_file(w.folder + "/tools/ProcLoopback.ps1", edited);
  zt::run_cli_cases({{.name = "again", .args = {"qv", "win", "setup"}, .out = contains("encoder libx264\n"),
                      .env = w.env()}},
                    w.t.path);
  struct stat st;
  ASSERT_EQ(::stat(drive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(zt::read_file(w.folder + "/tools/ProcLoopback.ps1"), win::procloopback_ps1());
}

// The release archive and its checksum list from the test network: checked,
// extracted member by member with the unsafe names left out, the old build
// replaced; a wrong digest leaves nothing behind.
TEST(QvWinSetup, DownloadsAndChecksTheRelease) {
  std::string why;
  // Without support for the test network the download can't be served locally, so the test is
  // skipped and the reason reported.
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  Win w;
  const std::string top = "ffmpeg-master-latest-win64-gpl";
  zt::TestNet net({"github.com"}, "{}");
  const std::string zip = net.file("release.zip");
  const zt::CmdResult made = zt::run(
      {"python3", "-c",
       "import sys, zipfile\n"
       "t = sys.argv[2]\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.writestr(t + '/', '')\n"
       "    z.writestr(t + '/bin/ffmpeg.exe', open(sys.argv[3], 'rb').read())\n"
       "    z.writestr(t + '/LICENSE.txt', 'GPL')\n"
       "    z.writestr(t + '/../escape.txt', 'x')\n"
       "    z.writestr(t + '/doc/a:b.txt', 'x')\n"
       "    z.writestr(t + '//abs.txt', 'x')\n"
       "    z.writestr('other/outside.txt', 'x')\n",
       zip, top, ffmpeg_stub()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The digest is taken from the finished archive and can't be a constant: zipfile stores the
  // current time with each member, so the bytes change from run to run.
  const std::string digest = vove::sha256_hex(zt::read_file(zip));
  const std::string base = "/BtbN/FFmpeg-Builds/releases/download/latest/";
  // Publishes a new checksum list next to the same archive. Each scenario below calls it before
  // its run, so only the list differs between them.
  auto site = [&](const std::string& sums) {
    zt::write_file(net.file("sums.txt"), sums);
    net.set_site(R"({"github.com": {")" + base + R"(ffmpeg-master-latest-win64-gpl.zip": {"file": "release.zip",
                   "type": "application/zip"}, ")" + base + R"(checksums.sha256": {"file": "sums.txt",
                   "type": "text/plain"}}})");
  };
  Env env = w.env();
  // The position refers to the list built by Win::env. The size check below confirms that five
  // entries became four, but it can't tell which one went.
  env.erase(env.begin() + 4);  // no ffmpeg of the user's own
  ASSERT_EQ(env.size(), 4u);
  // A leftover from an earlier build. It must be gone after the download, which shows that the
  // folder is replaced and not merged.
  zt::write_file(w.folder + "/ffmpeg/old.txt", "from the last build");
  const std::string url = "https://github.com" + base + "ffmpeg-master-latest-win64-gpl.zip";
  // The list tests how the line is picked. The first line names the archive but has a short digest
  // and an extra word, and the second belongs to another file. The third is the match, with the
  // "*" that sha256sum uses for binary mode. The fourth repeats the name with a wrong digest, so
  // the run succeeds only if the first proper match counts.
  site("0000  ffmpeg-master-latest-win64-gpl.zip extra\n" + std::string(64, 'f') + "  other.zip\n" + digest +
       " *ffmpeg-master-latest-win64-gpl.zip\n" + std::string(64, 'e') + "  ffmpeg-master-latest-win64-gpl.zip\n");
  net.run_cases({{.name = "download",
                  .args = {"qv", "win", "setup"},
                  .out = contains("downloading " + url + "\nsha256 ok " + digest + "\nffmpeg " + w.folder +
                                  "/ffmpeg/bin/ffmpeg.exe "),
                  .env = env}},
                w.t.path);
  EXPECT_EQ(zt::read_file(w.folder + "/ffmpeg/bin/ffmpeg.exe"), zt::read_file(ffmpeg_stub()));
  EXPECT_EQ(zt::read_file(w.folder + "/ffmpeg/LICENSE.txt"), "GPL");
  // These are the old build's file, the downloaded archive, the places where the refused members
  // could have landed, and the folder ffmpeg.new. The climbing name, for example, would end up
  // beside the ffmpeg folder as escape.txt.
  for (const char* gone : {"/ffmpeg/old.txt", "/ffmpeg.zip", "/escape.txt", "/ffmpeg/doc/a:b.txt", "/ffmpeg/abs.txt",
                           "/abs.txt", "/ffmpeg/outside.txt", "/ffmpeg.new"})
    EXPECT_FALSE(zt::file_exists(w.folder + gone)) << gone;

  // A pinned digest (upper case, blanks around it) skips the list.
  net.reset_requests();
  // The output still shows the digest in lower case, so the pinned text is trimmed and compared
  // without regard to case. The --force option makes setup download again although a build is in
  // place.
  Env pinned = env;
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pinned.push_back({"QV_FFMPEG_SHA256", "  " + upper + " "});
  net.run_cases({{.name = "pinned", .args = {"qv", "win", "setup", "--force"}, .out = contains("sha256 ok " + digest),
                  .env = pinned}},
                w.t.path);
  EXPECT_EQ(net.requests_json().find("checksums.sha256"), std::string::npos);

  // The listed digest has the right form and length but belongs to nothing, so the run gets as far
  // as comparing it with the archive it downloaded.
  site(std::string(64, 'a') + "  ffmpeg-master-latest-win64-gpl.zip\n");
  net.run_cases(
      {{.name = "a digest that differs",
        .args = {"qv", "win", "setup", "--force"},
        .err = exact("qv: ffmpeg download failed its checksum (got " + digest + ", expected " + std::string(64, 'a') +
                     "); deleted it. The daily build may have been replaced mid-download: run `qv win setup` again. If "
                     "it keeps failing, don't use this build.\n"),
        .exit_code = 1,
        .files_after = {{"appdata/quavik/ffmpeg.zip", absent()}},
        .env = env}},
      w.t.path);
  // The build already in place survived the failed download.
  EXPECT_TRUE(zt::file_exists(w.folder + "/ffmpeg/bin/ffmpeg.exe"));
  // The right digest under another file name doesn't help: the lookup goes by name, and without a
  // line for the archive setup stops and doesn't install an unchecked build.
  site(digest + "  something-else.zip\n");
  net.run_cases({{.name = "not listed",
                  .args = {"qv", "win", "setup", "--force"},
                  .err = exact("qv: ffmpeg-master-latest-win64-gpl.zip isn't listed in https://github.com" + base +
                               "checksums.sha256; set QV_FFMPEG_SHA256, or point QV_FFMPEG_WIN at an ffmpeg you "
                               "trust\n"),
                  .exit_code = 1,
                  .env = env}},
                w.t.path);
}

// Each case starts the drive script once and sends its commands in order. The printed lines show
// what the user sees, while the log checked at the end shows what was really sent, including
// commands that are repeated or held back.
TEST(QvWinDrive, CommandsRepliesAndTheForegroundRetry) {
  Win w;
  const std::string drive_log = w.t.file("drive.log");
  // All cases append to the same drive log, so the expected text further down depends on the order
  // of the cases.
  auto env = [&](const Env& more) {
    Env e = w.with(more);
    e.push_back({"WIN_DRIVE_LOG", drive_log});
    return e;
  };
  zt::run_cli_cases(
      {
          {.name = "three commands",
           .args = {"qv", "win", "drive", "--proc", "AoE2DE_s", "focus", "click 640 360", "key 0x1B"},
           .out = exact("ready window\nfocus -> ok\nclick 640 360 -> ok\nkey 0x1B -> ok\n"),
           .env = env({})},
          {.name = "another program in front: focus, then the same command again",
           .args = {"qv", "win", "drive", "--proc", "Game.exe", "key 0x41", "fg"},
           .out = exact("ready window\nkey 0x41 -> ok\nfg -> Game.exe\n"),
           .env = env({{"WIN_FG_OTHER", "1"}})},
          {.name = "no retry",
           .args = {"qv", "win", "drive", "--proc", "Game", "--no-retry", "move 1 2", "key 0x41", "key 0x42"},
           .out = exact("ready window\nmove 1 2 -> ok\n"),
           .err = exact("qv: RuntimeError: key 0x41: error target window is not in the foreground (foreground: "
                        "explorer)\n"),
           .exit_code = 1,
           .env = env({{"WIN_FG_OTHER", "1"}})},
          {.name = "a focus that fails is an answer, not an error",
           .args = {"qv", "win", "drive", "--proc", "Game", "focus", "sleep 10"},
           .out = exact("ready no-window\nfocus -> fail\nsleep 10 -> ok\n"),
           .env = env({{"WIN_FOCUS_FAILS", "1"}, {"WIN_NO_WINDOW", "1"}})},
          {.name = "an unknown command ends the run",
           .args = {"qv", "win", "drive", "--proc", "Game", "fg", "frobnicate", "fg"},
           .out = exact("ready window\nfg -> Game\n"),
           .err = exact("qv: RuntimeError: frobnicate: error unknown frobnicate\n"),
           .exit_code = 1,
           .env = env({})},
          {.name = "outside WSL", .args = {"qv", "win", "drive", "--proc", "Game", "fg"},
           .err = contains("qv: `qv win` drives Windows games"), .exit_code = 1, .env = {{"QV_FAKE_WSL", "0"}}},
      },
      w.t.path);
  // One group for each case. In the second, the refused key is followed by a focus and the same
  // key again, though the user sees just one line for it. In the third, --no-retry sends no focus
  // and 0x42 is not sent after the failure. The last stops at the unknown command, before the
  // second fg. The case outside WSL adds nothing.
  EXPECT_EQ(zt::read_file(drive_log),
            "focus\nclick 640 360\nkey 0x1B\n"
            "key 0x41\nfocus\nkey 0x41\nfg\n"
            "move 1 2\nkey 0x41\n"
            "focus\nsleep 10\n"
            "fg\nfrobnicate\n");
  // The log holds one start for each run, so the loop looks for the one that belongs to the first
  // case and accepts the others.
  const std::vector<std::string> ps = w.calls("powershell.exe");
  bool started = false;
  for (const std::string& c : ps)
    started |= c == argv_json({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                               w.folder + "/tools/WinDrive.ps1", "-Proc", "AoE2DE_s"});
  EXPECT_TRUE(started);
}

// Reads the size straight from the PNG header: 8 bytes of signature, 4 of chunk length and 4 of
// chunk name put the width at byte 16 and the height at byte 20. A file too short to hold both
// gives -1, -1, which no expected size matches.
std::pair<long, long> png_size(const std::string& path) {
  const std::string b = zt::read_file(path);
  if (b.size() < 24) return {-1, -1};
  // PNG stores numbers with the highest byte first. The casts to unsigned char keep bytes from
  // 0x80 up from turning negative before they are shifted and combined.
  auto be = [&](size_t at) {
    return (static_cast<unsigned char>(b[at]) << 24) | (static_cast<unsigned char>(b[at + 1]) << 16) |
           (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
  };
  return {be(16), be(20)};
}

TEST(QvWinShot, OneFrameAndItsSmallCopy) {
  Win w;
  const std::string dir = w.t.path;
  // Relative output names are printed as absolute paths under the folder the command runs in, with
  // the small copy first. The failing cases check that the message ends there, with no path
  // printed as if a picture had been taken.
  zt::run_cli_cases(
      {
          {.name = "a scaled copy",
           .args = {"qv", "win", "shot", "shots/out.png", "--exe", "C:\\Games\\Game.exe", "--scale", "0.33"},
           .out = exact(dir + "/shots/out_small.png\n" + dir + "/shots/out.png\n"),
           .env = w.with({{"FF_W", "1920"}, {"FF_H", "1080"}})},
          {.name = "a scale that would make a side 0", .args = {"qv", "win", "shot", "t.png", "--hwnd", "77", "--scale",
                                                                 "0.0001"},
           .out = exact(dir + "/t_small.png\n" + dir + "/t.png\n"), .env = w.env()},
          {.name = "capture fails",
           .args = {"qv", "win", "shot", "x.png", "--title", "Age of"},
           .err = exact("qv: capture failed (is the window open and not minimized?): [gfxcapture] window not found\n"),
           .exit_code = 1,
           .env = w.with({{"FF_FAIL", "1"}})},
          {.name = "no window named", .args = {"qv", "win", "shot", "x.png"},
           .err = exact("qv: give --exe, --hwnd or --title\n"), .exit_code = 1, .env = w.env()},
          {.name = "no ffmpeg yet", .args = {"qv", "win", "shot", "x.png", "--hwnd", "1"},
           .err = exact("qv: no Windows ffmpeg with gfxcapture yet: run `qv win setup`\n"), .exit_code = 1,
           .env = w.with({{"QV_FFMPEG_WIN", "/nowhere/ffmpeg.exe"}})},
      },
      dir);
  EXPECT_EQ(png_size(dir + "/shots/out.png"), std::make_pair(1920L, 1080L));
  // Sides are cut down, not rounded: 1920 * 0.33 = 633.6 becomes 633 and 1080 * 0.33 = 356.4
  // becomes 356. The next check covers the lower limit, where a scale of 0.0001 still leaves one
  // pixel a side.
  EXPECT_EQ(png_size(dir + "/shots/out_small.png"), std::make_pair(633L, 356L));
  EXPECT_EQ(png_size(dir + "/t_small.png"), std::make_pair(1L, 1L));
  // The full path given with --exe must shrink to its last part, since the filter's window_exe is
  // expected to be just Game.exe.
  bool seen = false;
  for (const std::string& c : w.calls("ffmpeg.exe"))
    seen |= c == argv_json({"ffmpeg.exe", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "gfxcapture=window_exe=Game.exe:capture_cursor=0:max_framerate=60,hwdownload,format=bgra",
                            "-frames:v", "1", dir + "/shots/out.png"});
  EXPECT_TRUE(seen);
}

// Windows' graphics preferences as reg.exe lists them, read in a private
// mount where /mnt/c exists (the query runs there).
TEST(QvWinShot, AutoHdrWarning) {
  // Tries the mounts with a harmless command first, because not every system lets an ordinary user
  // create them.
  if (zt::run({"bwrap", "--bind", "/", "/", "--tmpfs", "/mnt", "--dir", "/mnt/c", "true"}).exit_code != 0)
    GTEST_SKIP() << "bubblewrap cannot make a private /mnt here";
  Win w;
  zt::CmdOptions base;
  // Each case runs behind this prefix: the normal file system, but with an empty /mnt that holds
  // only a folder c. The final "--" ends bubblewrap's own options, so those of the command aren't
  // mistaken for them.
  base.prefix = {"bwrap", "--bind", "/", "/", "--dev", "/dev", "--tmpfs", "/mnt", "--dir", "/mnt/c", "--"};
  // The line breaks in these listings are the two characters backslash and n, not real newlines,
  // which keeps each listing a single line in its environment variable.
  const std::string header = "\\nHKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences\\n";
  // The listing has the name in capitals with its folder and extension, while the cases ask for
  // "Game", "game.exe" and "game". All three must find it, so the match ignores case, folder and a
  // missing extension.
  const std::string game = "    C:\\Games\\Foo\\GAME.EXE    REG_SZ    ";
  const std::string global = "    DirectXUserGlobalSettings    REG_SZ    ";
  const std::string warning =
      ". On an HDR display the capture of an SDR game comes out washed out (brighter, shifted colours). Turn Auto HDR "
      "off for the game while capturing: Settings > System > Display > Graphics > (the game) > Auto HDR.\n";
  std::vector<CliCase> cases;
  struct Case {
    std::string name, prefs;
    std::vector<std::string> select;
    std::string err;
  };
  // In these cases the odd values 2097, 1 and 3 bring the warning and the even 2096 does not. A
  // game's own AutoHDREnable decides before the global one, and an entry without that setting
  // leaves the decision to the global one. A handle names no program, so the entry for the game is
  // ignored there.
  for (const Case& c : std::vector<Case>{
           {"on for the game", header + game + "AutoHDREnable=2097;\\n", {"--exe", "Game"},
            "WARNING: Windows Auto HDR is on for Game" + warning},
           {"off for the game wins over the global setting",
            header + game + "AutoHDREnable=2096;\\n" + global + "AutoHDREnable=1;\\n", {"--exe", "game.exe"}, ""},
           {"the game says nothing: the global setting",
            header + game + "SwapEffectUpgradeEnable=1;\\n" + global + "AutoHDREnable=1;\\n", {"--exe", "game"},
            "WARNING: Windows Auto HDR is on for game" + warning},
           {"by handle only the global setting counts", header + game + "AutoHDREnable=1;\\n", {"--hwnd", "5"}, ""},
           {"by title, global on", header + global + "AutoHDREnable=3;\\n", {"--title", "Foo"},
            "WARNING: Windows Auto HDR is on" + warning},
       })
    cases.push_back({.name = c.name,
                     .args = [&] {
                       // The fixed arguments come first and the option that selects the window
                       // follows. The error text is compared exactly, so an empty one demands
                       // silence, and a warning still comes with a finished picture.
                       std::vector<std::string> a = {"qv", "win", "shot", "s.png"};
                       a.insert(a.end(), c.select.begin(), c.select.end());
                       return a;
                     }(),
                     .out = contains("/s.png\n"),
                     .err = exact(c.err),
                     .env = w.with({{"WIN_GPU_PREFS", c.prefs}})});
  // The third argument carries the bubblewrap prefix; without it the cases would run against the
  // machine's real /mnt.
  zt::run_cli_cases(cases, w.t.path, base);
  bool queried = false;
  for (const std::string& c : w.calls("reg.exe"))
    queried |= c == argv_json({"reg.exe", "query", "HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences"});
  EXPECT_TRUE(queried);
}

TEST(QvWinRecord, VideoAudioAndTheirJson) {
  Win w;
  const std::string dir = w.t.path;
  const std::string take = dir + "/caps/take1";
  // The space after .mkv belongs to the output: it stands where "(+ audio)" is appended when sound
  // was recorded too.
  const std::string video_only = "recorded " + dir + "/caps/v.mkv \n{\n \"video\": \"" + dir + "/caps/v.mkv\"\n}\n";
  // The first case leaves its output open at audio_offset_s because that number depends on timing
  // and is checked separately below. A recording without frames still writes its JSON but exits
  // with 1, and a failed audio script only costs the sound. With --seconds 0 the recording runs
  // until a line arrives on standard input.
  zt::run_cli_cases(
      {
          {.name = "video and the game's audio",
           .args = {"qv", "win", "record", "--exe", "Game.exe", "--out", "caps/take1", "--seconds", "0.2"},
           .out = contains("recorded " + take + ".mkv (+ audio)\n{\n \"video\": \"" + take +
                           ".mkv\",\n \"start_hns\": 123456789,\n \"rate\": 48000,\n \"channels\": 2,\n \"format\": "
                           "\"f32le\",\n \"audio\": \"" + take + ".audio.raw\",\n \"audio_offset_s\": "),
           .env = w.with({{"WIN_PID", "4321"}})},
          {.name = "no audio", .args = {"qv", "win", "record", "--exe", "Game.exe", "--out", "caps/v", "--seconds",
                                        "0.1", "--no-audio"},
           .out = exact(video_only), .env = w.env()},
          {.name = "a title gives no process for the audio",
           .args = {"qv", "win", "record", "--title", "Age of", "--out", "caps/v", "--seconds", "0.1"},
           .out = exact(video_only),
           .err = exact("no pid for audio capture (give --exe or --pid); recording video only\n"), .env = w.env()},
          {.name = "the audio script fails: an old take's audio is not claimed",
           .args = {"qv", "win", "record", "--pid", "99", "--hwnd", "5", "--out", "caps/v", "--seconds", "0.1"},
           .files = {{"caps/v.audio.raw", "older take"}},
           .out = exact(video_only),
           .err = exact("qv: warning: audio capture failed; recording video only\n"),
           .files_after = {{"caps/v.json", exact("{\n \"video\": \"" + dir + "/caps/v.mkv\"\n}")}},
           .env = w.with({{"WIN_AUDIO_FAIL", "1"}})},
          {.name = "no frames is a failure",
           .args = {"qv", "win", "record", "--hwnd", "5", "--out", "caps/n", "--seconds", "0.1", "--no-audio"},
           .out = contains("recorded " + dir + "/caps/n.mkv \n"),
           .err = exact("WARNING: no video frames were captured. gfxcapture only delivers a frame when the window "
                        "redraws: a game that is paused, minimized or showing a static menu produces nothing (and "
                        "ffmpeg can't react to 'q' until a frame arrives). Record while the game is actively "
                        "rendering.\nffmpeg: [gfxcapture] waiting for a frame\n"),
           .exit_code = 1,
           .files_after = {{"caps/n.json", contains("\"video\"")}},
           .env = w.with({{"FF_NO_FRAMES", "1"}})},
          {.name = "until Enter",
           .args = {"qv", "win", "record", "--hwnd", "5", "--out", "caps/e", "--no-audio", "--seconds", "0"},
           .stdin_data = "\n",
           .out = exact("recording - press Enter to stop recorded " + dir + "/caps/e.mkv \n{\n \"video\": \"" + dir +
                        "/caps/e.mkv\"\n}\n"),
           .env = w.env()},
          {.name = "a crop that is not a number", .args = {"qv", "win", "record", "--hwnd", "5", "--out", "caps/c",
                                                            "--crop", "1:x:3:4"},
           .err = contains("ValueError"), .exit_code = 1, .env = w.env()},
      },
      dir);
  const std::string json = zt::read_file(take + ".json");
  const vove::Val v = vove::loads(json);
  EXPECT_EQ(vove::S(v, "audio"), take + ".audio.raw");
  // The offset differs from run to run, so it is only held between 0.3 and 5 seconds.
  const double offset = vove::get(v, "audio_offset_s").num();
  EXPECT_GE(offset, 0.3);
  EXPECT_LT(offset, 5.0);
  // At 2 channels of 4-byte floats a sample frame takes 8 bytes, so the 800 bytes are 100 frames.
  EXPECT_EQ(zt::read_file(take + ".audio.raw").size(), 800u);
  // The older file must keep its content after the failed audio run: it is neither overwritten nor
  // deleted, and the new JSON leaves it out.
  EXPECT_EQ(zt::read_file(dir + "/caps/v.audio.raw"), "older take");
  // The crop rounds both sides down to even numbers, 1081 to 1080 for example, since yuv420p
  // stores colour for blocks of 2x2 pixels. The scale step converts to the same matrix and range
  // that the output options announce, so players decode the right colours.
  const std::string chain =
      "fps=30,crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
  bool video = false, audio = false;
  // Looks for the complete ffmpeg command of the first case. No config.json exists in this folder,
  // so the encoder is libx264, and without --fps the rate is 30.
  for (const std::string& c : w.calls("ffmpeg.exe"))
    video |= c == argv_json({"ffmpeg.exe", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "gfxcapture=window_exe=Game.exe:capture_cursor=0:max_framerate=60,hwdownload,format=bgra",
                             "-vf", chain, "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                             "yuv420p", "-colorspace", "bt709", "-color_range", "tv", "-flush_packets", "1",
                             take + ".mkv"});
  // The process number reported through WIN_PID has to reach the audio script, which records that
  // process.
  for (const std::string& c : w.calls("powershell.exe"))
    audio |= c == argv_json({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                             w.folder + "/tools/ProcLoopback.ps1", "-TargetPid", "4321", "-Out", take + ".audio.raw"});
  EXPECT_TRUE(video);
  EXPECT_TRUE(audio);
}

TEST(QvWinRecord, ChosenEncoderCropAndRefusedLengths) {
  Win w;
  // Stands in for an earlier setup run: record takes its encoder from this file, and the options
  // that go with it change as well.
  zt::write_file(w.folder + "/config.json", "{\"encoder\": \"h264_nvenc\"}");
  // The crop gives the pixels to cut from the left, top, right and bottom, in that order, and a
  // blank before a number is tolerated. The two refused lengths must fail before anything starts,
  // which the count of ffmpeg calls at the end confirms.
  zt::run_cli_cases(
      {
          {.name = "nvenc with a crop",
           .args = {"qv", "win", "record", "--exe", "g", "--out", "k", "--seconds", "0.1", "--no-audio", "--crop",
                    "440: 0:440:0", "--fps", "60"},
           .out = contains("recorded "), .env = w.env()},
          {.name = "not finite", .args = {"qv", "win", "record", "--exe", "g", "--out", "k", "--seconds", "nan"},
           .err = exact("qv: --seconds must be a finite number of seconds, 0 or more\n"), .exit_code = 1,
           .env = w.env()},
          {.name = "negative", .args = {"qv", "win", "record", "--exe", "g", "--out", "k", "--seconds", "-1"},
           .err = exact("qv: --seconds must be a finite number of seconds, 0 or more\n"), .exit_code = 1,
           .env = w.env()},
      },
      w.t.path);
  bool seen = false;
  // Only part of the command is compared. The name "g" gains its .exe, and this encoder gets an
  // extra step that limits the width to 4096; -2 keeps the proportions with an even height, so
  // 5120x1440 would become 4096x1152. The quotes around min() protect its comma, which would
  // otherwise end the filter.
  for (const std::string& c : w.calls("ffmpeg.exe"))
    seen |= c.find("\"gfxcapture=window_exe=g.exe:capture_cursor=0:max_framerate=60:crop_left=440:crop_top=0:"
                   "crop_right=440:crop_bottom=0,hwdownload,format=bgra\", \"-vf\", \"fps=60,scale='min(iw,4096)':-2,"
                   "crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p\", "
                   "\"-c:v\", \"h264_nvenc\", \"-preset\", \"p4\", \"-cq\", \"19\"") != std::string::npos;
  EXPECT_TRUE(seen) << zt::read_file(w.log);
  // Nothing was started for the refused lengths.
  EXPECT_EQ(w.calls("ffmpeg.exe").size(), 1u);
}

// An ffmpeg that never reacts to "q" is killed after its 20 seconds; the
// audio script, which does stop, is not.
TEST(QvWinRecord, AnFfmpegThatIgnoresQIsKilled) {
  Win w;
  // Expect this test to take over 20 seconds, as it waits out the real limit. The error text is
  // compared exactly, so a second message about the audio script would fail it, and the recording
  // must still be reported with its sound.
  zt::run_cli_cases({{.name = "ignored q",
                      .args = {"qv", "win", "record", "--exe", "Game.exe", "--out", "k", "--seconds", "0.1"},
                      .out = contains("recorded " + w.t.path + "/k.mkv (+ audio)\n"),
                      .err = exact("ffmpeg ignored q; killing it\n"),
                      .env = w.with({{"FF_IGNORE_Q", "1"}, {"WIN_PID", "12"}})}},
                    w.t.path);
}

}  // namespace
