// qv win (processes, launch, registry) on Linux with QV_FAKE_WSL=1 and
// recording stand-ins for powershell.exe, reg.exe, taskkill.exe, cmd.exe and
// wslpath: the exact argument vectors, the printed answers, exit code 1 when
// a kill or a registry change failed, launch texts that cmd.exe would act on
// refused, and a registry change refused when its existing key cannot be
// backed up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

std::string stubs() { return std::string(zt::source_dir()) + "/tests/tools/modder/windows/bin"; }

std::vector<std::string> log_lines(const std::string& path) {
  std::vector<std::string> out;
  const std::string text = zt::read_file(path);
  std::size_t a = 0;
  while (a < text.size()) {
    std::size_t b = text.find('\n', a);
    out.push_back(text.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

TEST(QvWin, ProcessesLaunchAndRegistry) {
  zt::TempDir t;
  const std::string appdata = t.file("appdata");
  const std::string log = t.file("calls.jsonl");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"QV_FAKE_WSL", "1"}, {"PATH", stubs() + ":/usr/bin:/bin"}, {"WIN_LOG", log}, {"WIN_APPDATA", appdata}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto e = env;
    e.insert(e.end(), more.begin(), more.end());
    return e;
  };
  const std::string refused = " holds a character that cmd.exe would act on\n";
  std::vector<CliCase> cases = {
      {.name = "ps", .args = {"qv", "win", "ps", "it's"},
       .out = exact("   1234  AoE2DE_s                     Age of Empires II: DE\n      8  x                            None\n"),
       .env = with({{"WIN_PS_JSON", R"([{"Id": 1234, "ProcessName": "AoE2DE_s", "MainWindowTitle": "Age of Empires II: )"
                                    R"(DE"}, {"Id": 8, "ProcessName": "x"}])"}})},
      {.name = "ps: one process", .args = {"qv", "win", "ps"}, .out = exact("     42  game                         Game\n"),
       .env = with({{"WIN_PS_JSON", R"({"Id": 42, "ProcessName": "game", "MainWindowTitle": "Game"})"}})},
      {.name = "ps: PowerShell fails", .args = {"qv", "win", "ps"}, .err = exact("qv: powershell failed: Get-Process : boom\n"),
       .exit_code = 1, .env = with({{"WIN_PS_FAIL", "1"}})},
      {.name = "kill", .args = {"qv", "win", "kill", "1234"},
       .out = exact("SUCCESS: The process with PID 1234 has been terminated.\n"), .env = env},
      {.name = "a kill that failed", .args = {"qv", "win", "kill", "999"},
       .out = exact("ERROR: The process \"999\" not found.\n"), .exit_code = 1, .env = env},
      {.name = "steam", .args = {"qv", "win", "launch", "--steam", "105600"}, .env = env},
      {.name = "steam with arguments", .args = {"qv", "win", "launch", "--steam", "105600", "--", "-windowed", "-x", "1"},
       .env = env},
      {.name = "an executable", .args = {"qv", "win", "launch", "C:\\Program Files (x86)\\Foo\\foo.exe", "--", "-windowed"},
       .env = env},
      {.name = "a bare name", .args = {"qv", "win", "launch", "foo.exe"}, .env = env},
      {.name = "an argument cmd.exe would run", .args = {"qv", "win", "launch", "C:\\g.exe", "--", "a&calc"},
       .err = exact("qv: launch: a&calc" + refused), .exit_code = 1, .env = env},
      {.name = "a variable cmd.exe would expand", .args = {"qv", "win", "launch", "C:\\%PATH%\\g.exe"},
       .err = exact("qv: launch: C:\\%PATH%\\g.exe" + refused), .exit_code = 1, .env = env},
      {.name = "a Steam id that is no number", .args = {"qv", "win", "launch", "--steam", "10|x"},
       .err = exact("qv: launch: the Steam app id must be digits\n"), .exit_code = 1, .env = env},
      {.name = "reg get", .args = {"qv", "win", "reg", "get", "HKCU\\Software\\Foo", "x"},
       .out = exact("HKEY_CURRENT_USER\\Software\\Foo\n    x    REG_DWORD    0x1\n"), .env = env},
      {.name = "reg get of a missing key", .args = {"qv", "win", "reg", "get", "HKCU\\Nope"},
       .out = exact("ERROR: The system was unable to find the specified registry key or value.\n"), .exit_code = 1,
       .env = with({{"WIN_REG_QUERY_FAIL", "1"}})},
      {.name = "reg set", .args = {"qv", "win", "reg", "set", "HKCU:\\Software/../Foo", "x", "1"},
       .out = contains("backup: " + appdata + "/quavik/reg-backups/HKCU_Software_.._Foo-"), .env = env},
      {.name = "an existing key that cannot be backed up is left alone",
       .args = {"qv", "win", "reg", "set", "HKCU\\Software\\Foo", "x", "2", "--type", "REG_SZ"},
       .out = exact(""), .err = exact("qv: reg: could not back up HKCU\\Software\\Foo; nothing changed\n"),
       .exit_code = 1, .env = with({{"WIN_REG_EXPORT_FAIL", "1"}})},
      {.name = "a new key has nothing to back up",
       .args = {"qv", "win", "reg", "set", "HKCU\\Software\\New", "x", "3"},
       .out = exact("backup: none (new key)\nThe operation completed successfully.\n"),
       .env = with({{"WIN_REG_EXPORT_FAIL", "1"}, {"WIN_REG_QUERY_FAIL", "1"}})},
      {.name = "a change that failed", .args = {"qv", "win", "reg", "set", "HKLM\\X", "v", "1"},
       .out = contains("\nERROR: Access is denied.\n"), .exit_code = 1, .env = with({{"WIN_REG_ADD_FAIL", "1"}})},
  };
  zt::run_cli_cases(cases, t.path);
  const std::vector<std::string> calls = log_lines(log);
  auto has = [&](const std::string& line) {
    for (const std::string& c : calls)
      if (c == line) return true;
    return false;
  };
  EXPECT_TRUE(has(R"(["powershell.exe", "-NoProfile", "-NonInteractive", "-Command", "try{[Console]::OutputEncoding=)"
                  R"([Text.Encoding]::UTF8}catch{};Get-Process -Name 'it''s*' -ErrorAction SilentlyContinue | )"
                  R"(Where-Object { $_.MainWindowHandle -ne 0 } | Select-Object Id,ProcessName,MainWindowTitle | )"
                  R"(ConvertTo-Json -Compress"])"));
  EXPECT_TRUE(has(R"(["taskkill.exe", "/PID", "1234", "/F"])"));
  EXPECT_TRUE(has(R"(["cmd.exe", "/c", "start", "", "steam://rungameid/105600"])"));
  EXPECT_TRUE(has(R"(["cmd.exe", "/c", "start", "", "steam://run/105600//-windowed -x 1/"])"));
  EXPECT_TRUE(has(R"(["cmd.exe", "/c", "start", "", "/D", "C:\\Program Files (x86)\\Foo", )"
                  R"("C:\\Program Files (x86)\\Foo\\foo.exe", "-windowed"])"));
  EXPECT_TRUE(has(R"(["reg.exe", "query", "HKCU\\Software\\Foo", "/v", "x"])"));
  EXPECT_TRUE(has(R"(["reg.exe", "add", "HKCU\\Software\\New", "/v", "x", "/t", "REG_DWORD", "/d", "3", "/f"])"));
  // Nothing reached cmd.exe for the refused launches, and the refused change
  // was never made.
  for (const std::string& c : calls) {
    EXPECT_EQ(c.find("calc"), std::string::npos) << c;
    EXPECT_EQ(c.find("%PATH%"), std::string::npos) << c;
    EXPECT_EQ(c.find(R"("add", "HKCU\\Software\\Foo", "/v", "x", "/t", "REG_SZ")"), std::string::npos) << c;
  }
}

TEST(QvWin, OutsideWsl) {
  zt::run_cli_cases({
      {.name = "the platform message", .args = {"qv", "win", "ps"},
       .err = exact("qv: `qv win` drives Windows games (native Windows or WSL). On Linux use xdotool/ydotool + ffmpeg "
                    "x11grab/pipewire; on macOS use screencapture + ffmpeg avfoundation (see skills/game-automation).\n"),
       .exit_code = 1, .env = {{"QV_FAKE_WSL", "0"}}},
      {.name = "the group's help", .args = {"qv", "win"}, .out = contains("Windows games from an agent")},
  });
}

}  // namespace
