// qv win's pure parts: ffmpeg filter escapes and capture sources, the
// recording's filter chain and encoder arguments, the Auto HDR flag, the
// embedded PowerShell tools' bytes, and the Child process class (line
// reading, time-limited waits, programs that cannot start).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/digest.h"
#include "support/harness.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace {

namespace win = vevazizov::modder::win;

TEST(QvWinUnits, FfValueEscapesAtBothLevels) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"Age of", "Age of"},
           {"a:b,c", "a\\\\:b\\,c"},
           {"it's", "it\\\\\\'s"},
           {"x[1];y", "x\\[1\\]\\;y"},
           {"C:\\Games", "C\\\\:\\\\\\\\Games"},
       })
    EXPECT_EQ(win::ff_value(c.in), c.out) << c.in;
}

TEST(QvWinUnits, SourcesSelectByHandleExecutableOrTitle) {
  const std::string tail = ":capture_cursor=0:max_framerate=60";
  EXPECT_EQ(win::source("C:\\Games\\AoE2DE_s.exe", 0, "", false, {}),
            "gfxcapture=window_exe=AoE2DE_s.exe" + tail + ",hwdownload,format=bgra");
  EXPECT_EQ(win::source("game", 0, "", false, {}), "gfxcapture=window_exe=game.exe" + tail + ",hwdownload,format=bgra");
  EXPECT_EQ(win::source("Game.EXE", 0, "", false, {}),
            "gfxcapture=window_exe=Game.EXE" + tail + ",hwdownload,format=bgra");
  // A handle wins over the executable.
  EXPECT_EQ(win::source("game.exe", 132456, "", false, {}), "gfxcapture=hwnd=132456" + tail + ",hwdownload,format=bgra");
  EXPECT_EQ(win::source("", 0, "a:b,c", false, {440, 0, 440, 0}),
            "gfxcapture=window_title=a\\\\:b\\,c" + tail +
                ":crop_left=440:crop_top=0:crop_right=440:crop_bottom=0,hwdownload,format=bgra");
  // A crop of other than four values adds nothing.
  EXPECT_EQ(win::source("", 7, "", true, {10, 20}),
            "gfxcapture=hwnd=7:capture_cursor=1:max_framerate=60,hwdownload,format=bgra");
}

TEST(QvWinUnits, FilterChainAndEncoderArguments) {
  EXPECT_EQ(win::filter_chain("h264_nvenc", 30),
            "fps=30,scale='min(iw,4096)':-2,crop=trunc(iw/2)*2:trunc(ih/2)*2,"
            "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
  EXPECT_EQ(win::filter_chain("libx264", 60),
            "fps=60,crop=trunc(iw/2)*2:trunc(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
  using V = std::vector<std::string>;
  EXPECT_EQ(win::encoder_args("h264_nvenc", 19), (V{"-c:v", "h264_nvenc", "-preset", "p4", "-cq", "19"}));
  EXPECT_EQ(win::encoder_args("h264_amf", 19),
            (V{"-c:v", "h264_amf", "-quality", "quality", "-qp_i", "19", "-qp_p", "19"}));
  EXPECT_EQ(win::encoder_args("h264_qsv", 19), (V{"-c:v", "h264_qsv", "-global_quality", "19"}));
  EXPECT_EQ(win::encoder_args("whatever", 19), (V{"-c:v", "libx264", "-preset", "veryfast", "-crf", "18"}));
}

TEST(QvWinUnits, AutoHdrFlag) {
  struct Case {
    std::string data;
    std::optional<bool> flag;
  };
  for (const Case& c : std::vector<Case>{
           {"OtherKey=1;AutoHDREnable=2097;", true},
           {"AutoHDREnable=2096;", false},
           {"AutoHDREnable=;", std::nullopt},
           {"AutoHDREnable=abc", std::nullopt},
           {"autohdrenable=1", std::nullopt},
           {"AutoHDREnable=1;AutoHDREnable=2", false},
           {"AutoHDREnable=-1", std::nullopt},
           {"SwapEffectUpgradeEnable=1;", std::nullopt},
       })
    EXPECT_EQ(win::hdr_flag(c.data), c.flag) << c.data;
}

// The tools are written to Windows byte for byte: plain ASCII, LF line ends,
// no byte-order mark, and each starts its own Win32 class.
TEST(QvWinUnits, EmbeddedToolsArePlainAscii) {
  for (const std::string* text : {&win::windrive_ps1(), &win::procloopback_ps1()}) {
    ASSERT_GT(text->size(), 1000u);
    EXPECT_NE(static_cast<unsigned char>((*text)[0]), 0xEF);
    for (unsigned char c : *text) {
      ASSERT_LT(c, 0x80);
      ASSERT_NE(c, '\r');
    }
    EXPECT_EQ(text->back(), '\n');
  }
  EXPECT_NE(win::windrive_ps1().find("[WinDrive]::Run($Proc)"), std::string::npos);
  EXPECT_NE(win::procloopback_ps1().find("exit [ProcLoopback]::Run($TargetPid, $Out)"), std::string::npos);
  EXPECT_NE(win::procloopback_ps1().find("VAD\\\\Process_Loopback"), std::string::npos);
  // Pinned: the scripts run on Windows, where no test here reaches them, so
  // any change to their bytes must be deliberate (and checked by hand on a
  // real WSL machine, tools/vevazizov_modder/windows/MANUAL_CHECKS.md).
  EXPECT_EQ(vove::sha256_hex(win::windrive_ps1()), "ec79323d14bb8690e8663489ea13556b7c8e4038b55239f48cee6da9d7fcd1ed");
  EXPECT_EQ(vove::sha256_hex(win::procloopback_ps1()),
            "86aee9b524b40ea47f55a371eac78cccb061f0f014d372ff0af376688b8030e5");
  // The same object every call: built once.
  EXPECT_EQ(&win::windrive_ps1(), &win::windrive_ps1());
}

TEST(QvWinUnits, ChildReadsLinesAndWaitsWithALimit) {
  {
    win::Child c;
    ASSERT_TRUE(c.start({"printf", "a\\r\\nb\\nc"}, "", true, win::ErrTo::discard, ""));
    EXPECT_EQ(c.readline(), "a\n");
    EXPECT_EQ(c.readline(), "b\n");
    EXPECT_EQ(c.readline(), "c");
    EXPECT_EQ(c.readline(), "");
    EXPECT_TRUE(c.wait(5));
    EXPECT_EQ(c.pid, -1);
  }
  {
    // A child that ignores its input's end runs past the limit.
    win::Child c;
    ASSERT_TRUE(c.start({"sleep", "30"}, "", false, win::ErrTo::inherit, ""));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.wait(0.3));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    c.kill_now();
    EXPECT_EQ(c.pid, -1);
  }
  {
    // A program that does not exist starts, then ends with 127.
    win::Child c;
    ASSERT_TRUE(c.start({"no-such-program-here"}, "", false, win::ErrTo::discard, ""));
    int st = 0;
    ASSERT_EQ(::waitpid(c.pid, &st, 0), c.pid);
    EXPECT_EQ(WEXITSTATUS(st), 127);
    c.pid = -1;
  }
  {
    // Its input's end is what stops cat; a write after it ended fails
    // without ending the process.
    win::Child c;
    ASSERT_TRUE(c.start({"cat"}, "", true, win::ErrTo::inherit, ""));
    EXPECT_TRUE(c.send("hi\n"));
    EXPECT_EQ(c.readline(), "hi\n");
    ::close(c.in_fd);
    c.in_fd = -1;
    EXPECT_TRUE(c.wait(5));
    EXPECT_FALSE(c.send("late\n"));
  }
  {
    // An error file that cannot be created leaves standard error where it was.
    zt::TempDir t;
    win::Child c;
    ASSERT_TRUE(c.start({"sh", "-c", "echo oops >&2; echo fine"}, "", true, win::ErrTo::file,
                        t.file("missing/folder/err.log")));
    EXPECT_EQ(c.readline(), "fine\n");
    EXPECT_TRUE(c.wait(5));
    EXPECT_FALSE(zt::file_exists(t.file("missing/folder/err.log")));
  }
}

}  // namespace
