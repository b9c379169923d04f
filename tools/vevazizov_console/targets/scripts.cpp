// The launch and install scripts of a player folder and its players' guide.
// The scripts find the player's own disc in game/ beside them; nothing of the
// game is written into them.
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/run.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::targets {

namespace {
// Builds the text of the scripts and of the guide that go into a player folder. The script
// builders each pass a list of lines to joined, which puts the line ending between them; their
// last line is empty, so {"a", ""} with "\r\n" becomes "a\r\n" and the script ends with a line
// break. write_guide takes a separate path: it collects name and value pairs, adds the per-target
// wording from target_howto and has render fill the PLAYERS.md template. Only write_guide writes a
// file; the other functions return strings.
std::string joined(const std::vector<std::string>& lines, const char* eol) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += eol;
  }
  return out;
}
}  // namespace

// With a non-empty elf the script jumps straight to :run; with an empty one it reads the name from
// SYSTEM.CNF. Splitting "BOOT2 = cdrom0:\SLUS_203.12;1" at the first backslash leaves
// SLUS_203.12;1 in ELF. CHK starts as "#" plus that value, loses ;1, then each permitted character
// and blanks, and must end as a bare "#". The "#" keeps CHK from becoming empty, since cmd does
// not substitute inside an undefined variable.
std::string launch_bat(const std::string& runner, const std::string& elf) {
  // ELF is set before the inner setlocal, so endlocal discards CHK and delayed expansion but keeps
  // ELF. The carets before parentheses in the echo lines stop cmd from closing the if block early.
  return joined(
      {
          "@echo off",
          "rem Starts the game with YOUR disc: put your extracted disc in game\\ first (see PLAYERS.md).",
          "setlocal",
          "cd /d \"%~dp0\"",
          "set \"ELF=" + elf + "\"",
          "if not \"%ELF%\"==\"\" goto run",
          "if not exist \"game\\SYSTEM.CNF\" (",
          "  echo Put your extracted disc in game\\ first ^(see PLAYERS.md^).",
          "  exit /b 1",
          ")",
          "rem BOOT2 = cdrom0:\\SLUS_203.12;1 : keep what follows the first backslash, then drop ;1",
          "for /f \"tokens=1,* delims=\\\" %%A in ('findstr /b /i \"BOOT2\" \"game\\SYSTEM.CNF\"') do set \"ELF=%%B\"",
          // The value comes from a file on the player's disc: it is checked with
          // delayed expansion, which never re-parses it, before any line below
          // expands it where cmd would read & or ) as syntax.
          "setlocal EnableDelayedExpansion",
          "set \"CHK=#!ELF!\"",
          "set \"CHK=!CHK:;1=!\"",
          "for %%c in (A B C D E F G H I J K L M N O P Q R S T U V W X Y Z 0 1 2 3 4 5 6 7 8 9 _ .) do set "
          "\"CHK=!CHK:%%c=!\"",
          "set \"CHK=!CHK: =!\"",
          "if not \"!CHK!\"==\"#\" (echo The BOOT2 line in game\\SYSTEM.CNF holds unexpected characters.& exit /b 1)",
          "endlocal",
          "if \"%ELF%\"==\"\" (",
          "  echo No BOOT2 line in game\\SYSTEM.CNF: is this the whole extracted disc?",
          "  exit /b 1",
          ")",
          "set \"ELF=%ELF:;1=%\"",
          ":run",
          "if not exist \"game\\%ELF%\" (",
          "  echo game\\%ELF% not found. Put your extracted disc in game\\ ^(see PLAYERS.md^).",
          "  exit /b 1",
          ")",
          "\"%~dp0" + runner + "\" \"game\\%ELF%\" %*",
          "",
      },
      "\r\n");
}

// An empty elf again means that the name is read from the disc. For "BOOT2 = cdrom0:\DIR\NAME;1"
// the first sed leaves \DIR\NAME, tr turns it into /DIR/NAME, and the second sed drops the leading
// slash and trailing blanks, giving DIR/NAME. The carriage return has to be deleted first, or it
// would stay at the end of the line. exec replaces the shell, so the runner's exit status is what
// the caller sees, and "$@" hands on the player's own arguments.
std::string launch_posix(const std::string& runner, const std::string& elf) {
  return joined(
      {
          "#!/bin/sh",
          "# Starts the game with YOUR disc: put your extracted disc in game/ first (see PLAYERS.md).",
          "cd \"$(dirname \"$0\")\" || exit 1",
          "ELF=\"" + elf + "\"",
          "if [ -z \"$ELF\" ]; then",
          "  if [ ! -f game/SYSTEM.CNF ]; then",
          "    echo \"Put your extracted disc in game/ first (see PLAYERS.md).\" >&2",
          "    exit 1",
          "  fi",
          "  line=$(grep -i '^BOOT2' game/SYSTEM.CNF | head -n 1 | tr -d '\\r')",
          "  # BOOT2 = cdrom0:\\SLUS_203.12;1  ->  SLUS_203.12 (a subfolder becomes DIR/NAME)",
          "  ELF=$(printf '%s' \"$line\" | sed -e 's/^[^=]*=[[:space:]]*//' -e 's/^cdrom0://' -e 's/;.*$//' \\",
          "        | tr '\\\\' '/' | sed -e 's#^/*##' -e 's/[[:space:]]*$//')",
          "  if [ -z \"$ELF\" ]; then",
          "    echo \"No BOOT2 line in game/SYSTEM.CNF: is this the whole extracted disc?\" >&2",
          "    exit 1",
          "  fi",
          "fi",
          "if [ ! -f \"game/$ELF\" ]; then",
          "  echo \"game/$ELF not found. Put your extracted disc in game/ (see PLAYERS.md).\" >&2",
          "  exit 1",
          "fi",
          "exec \"./" + runner + "\" \"game/$ELF\" \"$@\"",
          "",
      },
      "\n");
}

// A game folder that holds nothing but the placeholder file counts as empty, which is why its name
// is filtered out of the listing. A failed install stops the script before anything is copied. The
// target folder is created before the push, and "game/." sends the contents of the folder instead
// of a folder named game.
std::string install_android_sh(const std::string& runner) {
  const std::string files = ANDROID_FILES;
  return joined(
      {
          "#!/bin/sh",
          "# Installs the port on a phone, tablet or TV box with USB or wireless debugging on,",
          "# then copies YOUR extracted disc from game/ to the folder the app reads.",
          "cd \"$(dirname \"$0\")\" || exit 1",
          "command -v adb >/dev/null || { echo \"adb not found: install Android platform-tools\" >&2; exit 1; }",
          std::string("if [ -z \"$(ls -A game 2>/dev/null | grep -v '") + PLACEHOLDER + "')\" ]; then",
          "  echo \"Put your extracted disc in game/ first (see PLAYERS.md).\" >&2",
          "  exit 1",
          "fi",
          "adb install -r \"" + runner + "\" || exit 1",
          "adb shell mkdir -p " + files,
          "adb push game/. " + files + "/",
          "",
      },
      "\n");
}

// Unlike the shell version, this one takes game\SYSTEM.CNF as the sign that a disc is in place, so
// the placeholder needs no special case. The parentheses inside the echo text are escaped because
// a plain closing one would end the block before exit /b 1.
std::string install_android_bat(const std::string& runner) {
  const std::string files = ANDROID_FILES;
  return joined(
      {
          "@echo off",
          "rem Installs the port with adb, then copies YOUR extracted disc from game\\ to the device.",
          "setlocal",
          "cd /d \"%~dp0\"",
          "where adb >nul 2>nul || (echo adb not found: install Android platform-tools & exit /b 1)",
          "if not exist \"game\\SYSTEM.CNF\" (echo Put your extracted disc in game\\ first ^(see PLAYERS.md^). & exit /b 1)",
          "adb install -r \"" + runner + "\" || exit /b 1",
          "adb shell mkdir -p " + files,
          "adb push game\\. " + files + "/",
          "",
      },
      "\r\n");
}

// Replaces one name after another in the order of pairs. A marker that arrives inside a value is
// therefore expanded only if its own pair comes later, and a marker without a pair stays in the
// text.
std::string render(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [name, value] : pairs) text = vove::replace_all(text, "{{" + name + "}}", value);
  return text;
}

// Returns how to run the port first and what it needs second. The first text still holds {{...}}
// markers, which the caller must render. Whatever is not one of the five names tested here gets
// the Vita wording.
std::pair<std::string, std::string> target_howto(const std::string& target) {
  if (target == "windows")
    return {"Double-click play.bat (or run it from a terminal). It starts {{RUNNER}} with game\\{{ELF_SHOWN}}.",
            "Windows 10 or 11, x64."};
  if (target == "macos")
    return {"Double-click play.command (or run ./play.command in Terminal). It starts {{RUNNER}} with "
            "game/{{ELF_SHOWN}}. If macOS blocks it the first time, right-click play.command and choose Open.",
            "A Mac of the same kind it was built on (Apple silicon or Intel)."};
  if (target == "linux") return {"Run ./play.sh. It starts {{RUNNER}} with game/{{ELF_SHOWN}}.", "Linux x86_64 with OpenGL."};
  if (target == "steamdeck")
    return {"Desktop Mode: Steam, Add a Non-Steam Game, pick play.sh (show all file types), then start it from Game "
            "Mode. Steam Input makes the Deck's controls an Xbox-style pad.",
            "Steam Deck (SteamOS) or any Linux x86_64 PC."};
  if (target == "android")
    return {"With USB debugging on (or wireless debugging plus adb connect), run install-android.sh (or "
            "install-android.bat on Windows). It installs {{RUNNER}} and copies game/ to {{ANDROID_FILES}}. The app "
            "looks for {{ANDROID_ELF}} there.",
            "Android 9 or newer, arm64 (x86_64 for emulators). Pair a controller: there are no on-screen buttons."};
  return {"Install {{RUNNER}} with VitaShell, then copy everything inside game/ to {{VITA_DIR}} on the Vita (VitaShell's "
          "FTP or USB mode). The vpk looks for {{VITA_ELF}}.",
          "A PS Vita that already runs homebrew, with VitaShell."};
}

void write_guide(const std::string& path, const std::string& target, const std::string& runner, const std::string& elf,
                 const std::string& name, const vove::Val& recomp, const std::vector<std::string>& hints,
                 const std::vector<std::string>& copied, const std::vector<std::string>& scripts) {
  // The title from the recomp record comes first, then the name passed in, then a neutral phrase,
  // so the guide has something to call the game in each case.
  std::string game = recomp.is_dict() ? vove::S(recomp, "game") : "";
  if (game.empty()) game = name;
  if (game.empty()) game = "this game";
  const std::string vita = VITA_DEFAULT_DIR, android = ANDROID_FILES;
  std::string serial = recomp.is_dict() ? vove::S(vove::get(recomp, "original"), "serial") : "";
  if (serial.empty()) serial = "the serial on your disc";
  std::string saves;
  if (target == "vita") saves = "`" + vita + "/mc0/` on the Vita";
  else if (target == "android") saves = "`" + android + "/mc0/` on the device";
  else if (target == "windows") saves = "`game\\mc0\\`";
  else saves = "`game/mc0/`";
  // With an empty elf the desktop text points to SYSTEM.CNF, which the launch script reads, while
  // the Android and Vita paths speak of the name the app was built with.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"GAME", game},
      {"TARGET", target_title(target)},
      {"RUNNER", runner},
      {"ELF_SHOWN", elf.empty() ? "<the ELF named in your disc's SYSTEM.CNF>" : elf},
      {"ANDROID_FILES", android},
      {"ANDROID_ELF", android + "/" + (elf.empty() ? "<the ELF name it was built with>" : elf)},
      {"VITA_DIR", vita + "/"},
      {"VITA_ELF", vita + "/" + (elf.empty() ? "<the ELF name it was built with>" : elf)},
      {"SERIAL", serial},
      {"SAVES", saves}};
  auto [how, needs] = target_howto(target);
  // The wording is rendered before it joins the list. HOW_TO_RUN comes after RUNNER and the
  // others, so when the template is filled their turn has passed and a raw {{RUNNER}} inside it
  // would reach the player.
  pairs.push_back({"HOW_TO_RUN", render(how, pairs)});
  // Hints are added to the fixed requirement as one sentence: "a" and "b" become " Also: a; b."
  if (!hints.empty()) needs += " Also: " + vove::join(hints, "; ") + ".";
  pairs.push_back({"NEEDS", needs});
  std::vector<std::string> files;
  for (const std::string& f : copied) files.push_back("- `" + f + "`");
  for (const std::string& f : scripts) files.push_back("- `" + f + "`");
  pairs.push_back({"FILES", vove::join(files, "\n")});
  const std::string tpl = console_common::skill_data("templates/PLAYERS.md");
  std::string bytes = vove::read_text(tpl, false, true);
  // The template is checked before any text is produced, so a badly encoded one raises an error
  // and the guide is not written.
  if (auto bad = console_run::utf8_error(bytes)) throw vove::PyErr("UnicodeDecodeError", *bad);
  vove::write_text(path, render(vove::translate_newlines(bytes), pairs));
}

}  // namespace vevazizov::targets
