// Build plans: the steps from a PS2Recomp checkout to a runner for one
// target and on to a player package. Pure text: nothing on the host is read.
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/targets/targets.h"

namespace vevazizov::targets {

namespace {

// The plans build this with bare brace lists, so the order of the fields is part of their meaning:
// title, commands, notes. Commands and notes have the same type, and swapping them would still
// compile but print each under the other's mark.
struct Step {
  std::string title;
  // Either list may be empty. A step without commands is one done by hand, such as adding the
  // runner to Steam, and prints just its title and notes.
  std::vector<std::string> commands, notes;
};
using Plan = std::vector<Step>;

// Lists what the steps were drawn from, for the closing "from:" line or the JSON "sources" field.
// The last return has no test of its own: cmd_plan calls plan_steps first, which throws on an
// unknown target, so web is the one name left to reach it.
std::vector<std::string> plan_sources(const std::string& target) {
  if (target == "windows") return {"README.md (Build, Requirements)", "ps2xRuntime/CMakeLists.txt (runner target, FFmpeg DLLs)"};
  if (target == "macos")
    return {"README.md", "CMakeLists.txt (sse2neon on ARM)", "ps2xRuntime/CMakeLists.txt (FFmpeg via pkg-config)"};
  if (target == "linux") return {"README.md", "ps2xRuntime/CMakeLists.txt (FFmpeg via pkg-config, raylib 5.5 FetchContent)"};
  if (target == "steamdeck") return {"README.md", "ps2xRuntime/CMakeLists.txt"};
  if (target == "android")
    return {"android/README.md", "android/app/build.gradle", "android/gradle.properties",
            "ps2xRuntime/src/main.cpp (logcat redirect)", "ps2xRuntime/src/lib/ps2_android_runtime.cpp"};
  if (target == "vita")
    return {"vita/setup.sh", "vita/build.sh", "ps2xRuntime/Readme.md (Vita notes)", "ps2xRuntime/CMakeLists.txt (vpk, title id)",
            "ps2xRuntime/src/lib/ps2_vita_runtime.cpp"};
  return {std::string(kWebRecompAccount) + "/ps2-web-recomp README (third-party, not part of PS2Recomp)"};
}

// Covers four targets in three shapes: Windows and Steam Deck return their own plans early, while
// macOS and Linux share the rest. The build argument is the actual build folder for Windows, a
// mere mention in a note for macOS and Linux, and has no part in the Steam Deck plan.
Plan desktop(const std::string& target, const std::string& repo, const std::string& build, const std::string& elf) {
  const std::string clone = std::string("git clone --recurse-submodules ") + kPs2RecompClone;
  // Warns against a fresh clone because the recompiled game code lives inside the checkout; a new
  // clone would build a runner without it.
  const std::string note = "Your recompiled game code is already in " + repo +
                           "/ps2xRuntime/src/runner/ (from /rizadad-udizivu). The runner is built from it, so build in "
                           "the checkout you recompiled into, not a fresh clone.";
  // Shared by the Windows plan and the macOS and Linux one. The Steam Deck plan leaves it out, as
  // its build steps send the reader to the Linux or Windows plan, which has it.
  const Step get{"Get PS2Recomp (skip if you already have it)", {clone}, {note}};
  // The build step changes into the checkout, and the paths after it are relative to that folder.
  // The Release folder in them comes from --config Release, so the two must change together. The
  // command to try the runner turns slashes into backslashes: a build folder of out/build gives
  // out\build\ps2xRuntime\Release\ps2EntryRunner.exe. The package command keeps forward slashes,
  // and its .exe runner satisfies the extension check in cmd_package.
  if (target == "windows")
    return {{"Install the tools",
             {"winget install Kitware.CMake Git.Git"},
             {"Visual Studio 2022 (or its Build Tools) with 'Desktop development with C++'. The PS2Recomp README says it "
              "is tested mainly with MSVC.",
              "FFmpeg needs nothing: CMake downloads prebuilt LGPL DLLs and copies them next to the runner."}},
            get,
            {"Build the runner, Release (x64 Native Tools Command Prompt)",
             {"cd " + repo, "cmake -S . -B " + build, "cmake --build " + build + " --config Release --target ps2EntryRunner"},
             {"Optional at configure time: -DPS2X_SHOW_WINDOWS_CONSOLE=OFF hides the console window in Release builds; "
              "-DPS2X_ENABLE_DEBUG_UI=OFF drops the F1 debug panel.",
              "Never clean the build folder: an incremental build is minutes, a full one is an hour."}},
            {"Try it",
             {vove::replace_all(build, "/", "\\") + "\\ps2xRuntime\\Release\\ps2EntryRunner.exe C:\\games\\mygame\\" + elf},
             {"The runner takes the ELF path as its first argument. The disc's files sit next to the ELF (cdRoot is the "
              "ELF's folder) and saves go to mc0\\ beside it."}},
            {"Package it",
             {"python3 targets.py package --runner " + build + "/ps2xRuntime/Release/ps2EntryRunner.exe --target windows "
              "--elf-name " + elf + " --out console/dist/mygame-windows"},
             {"The FFmpeg DLLs next to the runner are copied too."}}};
  // Route A builds through the Linux plan, so the runner path written out in A2 has to match the
  // one that plan produces from its release folder; changing one means changing the other.
  // Packaging with --target steamdeck rather than linux makes cmd_package refuse an arm64 runner.
  // Route B leans on the Windows plan in the same way.
  if (target == "steamdeck")
    return {{"Pick a route", {}, {"A: a native Linux build (best). B: the Windows build under Proton."}},
            {"A1. Build for Linux x86_64",
             {"python3 targets.py plan --target linux"},
             {"On a Linux PC or VM, or on the Deck itself in Desktop Mode inside distrobox (SteamOS's system folders are "
              "read-only, distrobox gives you a normal distro).",
              "Build on a distro no newer than SteamOS, or inside distrobox on the Deck, so the C++ and FFmpeg libraries "
              "match. -DPS2X_ENABLE_FFMPEG=OFF removes the FFmpeg dependency entirely."}},
            {"A2. Package and copy it over",
             {"python3 targets.py package --runner out/release/ps2xRuntime/ps2EntryRunner --target steamdeck --elf-name " +
              elf + " --out console/dist/mygame-deck"},
             {"Copy the folder to the Deck (USB stick, scp, or Warpinator), e.g. to ~/Games/mygame. Put your extracted "
              "disc in game/."}},
            {"A3. Add it to Steam",
             {},
             {"Desktop Mode, Steam, Add a Non-Steam Game, browse to play.sh (show all file types).",
              "Steam Input presents the Deck's controls as an Xbox-style pad: use the xbox layout in /duruvar-ovivadodev."}},
            {"B. Proton instead",
             {"python3 targets.py plan --target windows"},
             {"Add ps2EntryRunner.exe as a non-Steam game, put game\\" + elf +
              " in its Launch Options, and force a Proton version under Compatibility. Not tested by this skill."}}};
  // Windows and Steam Deck have returned by now, so anything that is not macOS here is Linux.
  const bool mac = target == "macos";
  // A fixed folder, kept apart from the build argument. The configure, build, try and package
  // commands all take it from here, which keeps them pointing at the same runner.
  const std::string release = "out/release";
  // Both variants install FFmpeg and pkg-config before the configure step, since CMake looks for
  // FFmpeg through pkg-config on these systems. The PS2X_ENABLE_FFMPEG=OFF note is the way round
  // that dependency.
  Step tools = mac ? Step{"Install the tools",
                          {"xcode-select --install", "brew install cmake ninja pkg-config ffmpeg"},
                          {"Apple silicon works: CMake sees arm64 and fetches sse2neon itself (USE_SSE2NEON).",
                           "No FFmpeg wanted? Configure with -DPS2X_ENABLE_FFMPEG=OFF: cutscenes show stub frames."}}
                   : Step{"Install the tools",
                          {"sudo apt install build-essential cmake ninja-build git pkg-config libavcodec-dev libavformat-dev "
                           "libavutil-dev libswresample-dev libswscale-dev libx11-dev libxrandr-dev libxinerama-dev "
                           "libxcursor-dev libxi-dev libgl1-mesa-dev"},
                          {"Debian and Ubuntu names; Fedora has the same packages under dnf names.",
                           "The X11 and GL headers are for raylib, which CMake fetches (raylib 5.5).",
                           "No FFmpeg wanted? Configure with -DPS2X_ENABLE_FFMPEG=OFF."}};
  // Not const, because macOS adds a note below. Ninja builds one configuration per folder, so the
  // path has no Release folder in it, unlike the Windows one:
  // ./out/release/ps2xRuntime/ps2EntryRunner, run from the checkout.
  Step try_it{"Try it",
              {"./" + release + "/ps2xRuntime/ps2EntryRunner ~/games/mygame/" + elf},
              {"Or run it through /ruvozir-uzaved: run.py boot --runner ... --elf ..."}};
  // Has to come before the return, which copies try_it into the plan.
  if (mac)
    try_it.notes.push_back("A runner copied from another Mac may be quarantined by Gatekeeper: on your own Mac, xattr -dr "
                           "com.apple.quarantine <the folder>.");
  // The order is meant to be followed as it stands: the cd in the build step sets the folder for
  // the try and package commands. The target name goes into both --target and the output folder,
  // so Linux gets console/dist/mygame-linux, and cmd_package can check the runner against the same
  // target.
  return {tools,
          get,
          {"Build the runner, Release, in its own folder",
           {"cd " + repo, "cmake -S . -B " + release + " -G Ninja -DCMAKE_BUILD_TYPE=Release",
            "cmake --build " + release + " --target ps2EntryRunner"},
           {"A separate folder keeps your day-to-day build (" + build +
                ", the one in console/STATE.md) untouched. A folder never changes generator once configured.",
            "The README build (cmake -S . -B out/build; cmake --build out/build --config Debug) works too; the Release "
            "runner is faster to play.",
            "The README says PS2Recomp is tested mainly with MSVC: Mac and Linux builds work through the same CMake but "
            "get less testing."}},
          try_it,
          {"Package it",
           {"python3 targets.py package --runner " + release + "/ps2xRuntime/ps2EntryRunner --target " + target +
            " --elf-name " + elf + " --out console/dist/mygame-" + target},
           {"The runner links FFmpeg dynamically: the other machine needs FFmpeg installed too (PLAYERS.md says so), "
            "unless you built with -DPS2X_ENABLE_FFMPEG=OFF."}}};
}

// Handles Android and Vita in their own branches and web as the remaining case. There is no build
// argument because each of these toolchains uses its own output folder: app/build for Android,
// outvita for Vita, build/web-mygame for web.
Plan others(const std::string& target, const std::string& repo, const std::string& elf) {
  // Held as std::string so the pieces can be joined with +, which does not work between two string
  // literals.
  const std::string files = ANDROID_FILES, ndk = ANDROID_NDK, vita = VITA_DEFAULT_DIR;
  if (target == "android") {
    // The full path on the device, which is built into the APK. It is the folder the disc is
    // pushed to plus the ELF name, so the later adb push puts SLUS_203.12 exactly where the app
    // looks for it. Changing one side alone leaves the app without its ELF.
    const std::string device_elf = files + "/" + elf;
    // The build step changes into the android folder, so the install command gives the APK path
    // from there, while the package command spells it out from the repo argument. The folder on
    // the device is made before the push, and the "/." at the end of the source sends the disc's
    // contents rather than the folder around them. The .apk ending is what cmd_package asks of an
    // Android runner.
    return {{"Install the tools",
             {},
             {"From android/README.md: Android Studio (recommended) or Gradle 8.7+ and JDK 17; Android SDK 34 and the NDK "
              "(android/app/build.gradle pins ndkVersion " + ndk + "); CMake 3.22.1 from the SDK. Android Studio installs "
              "the NDK and CMake on first sync."}},
            {"Decide where the ELF will live on the device",
             {},
             {"Android has no command line, so the ELF path is baked in at build time through the ps2xBootElf Gradle "
              "property (it becomes PS2X_DEFAULT_BOOT_ELF).",
              "Use " + device_elf + " (keep the disc's real ELF name: the game database and game overrides key on it)."}},
            {"Build the APK",
             {"cd " + repo + "/android", "gradle wrapper --gradle-version 8.9", "./gradlew assembleRelease -Pps2xBootElf=" + device_elf},
             {"Or in Android Studio: set ps2xBootElf=" + device_elf + " in android/gradle.properties and run 'app'.",
              "Output: android/app/build/outputs/apk/release/app-release.apk (arm64-v8a and x86_64, minSdk 28). "
              "build.gradle signs release with the debug key: fine for your own devices."}},
            {"Install and copy your game",
             {"adb install app/build/outputs/apk/release/app-release.apk", "adb shell mkdir -p " + files,
              "adb push \"path/to/your/extracted/disc/.\" " + files + "/"},
             {"An Android TV box works the same way (adb connect <its IP>, then the same commands) with a Bluetooth "
              "controller. The manifest has no Android TV (LEANBACK_LAUNCHER) entry, so open it from Settings, Apps, or "
              "a sideload launcher."}},
            {"Logs and controls",
             {"adb logcat -s raylib ps2x"},
             {"main.cpp in this checkout forwards the runtime's stdout and stderr to logcat under the tag ps2x "
              "(android/README.md predates that and says they are not redirected).",
              "No on-screen controls: ps2_android_runtime.cpp is only a TODO for a touch overlay. Pair a controller; "
              "/duruvar-ovivadodev can add invisible touch zones."}},
            {"Package it",
             {"python3 targets.py package --runner " + repo +
              "/android/app/build/outputs/apk/release/app-release.apk --target android --elf-name " + elf +
              " --out console/dist/mygame-android"},
             {"The package adds install scripts that run the adb steps above."}}};
  }
  // The steps share one shell session: the exported VITASDK and PATH are needed by setup.sh and
  // build.sh, and the cd before setup.sh also serves build.sh and the package command. The path
  // given to build.sh is a path on the Vita, and the install step copies the disc to the same
  // folder, so the ELF ends up where the vpk expects it. The .vpk ending is what cmd_package asks
  // of a Vita runner.
  if (target == "vita")
    return {{"What you need",
             {},
             {"A PS Vita that already runs homebrew, with VitaShell.",
              "A Linux machine or WSL2: vita/setup.sh uses GNU install -D and nproc (on macOS put GNU coreutils first in "
              "PATH, or use a Linux VM)."}},
            {"Install VitaSDK",
             {"export VITASDK=/usr/local/vitasdk", "export PATH=$VITASDK/bin:$PATH"},
             {std::string(kVitaSdkSite) + " has the installer (vdpm)."}},
            {"Set up the GL stack, once",
             {"cd " + repo, "./vita/setup.sh"},
             {std::string("Downloads and installs into $VITASDK: PVR_PSP2 3.9 (GPU driver modules), gl4es4vita 1.1.4, SDL2 "
                          "2.32.2 rebuilt with PVR, and ") +
              kRaylibVitaMaker +
              " raylib 5.5 Vita port. It stages the .suprx modules into ps2xRuntime/vita/module/ so the vpk bundles them. "
              "Safe to re-run."}},
            {"Build the vpk",
             {"./vita/build.sh " + vita + "/" + elf},
             {"The argument is the ELF's path ON THE VITA, baked in (default " + vita +
                  "/game.elf; the PS2X_BOOT_ELF environment variable works too). Keep the disc's real ELF name.",
              "Build folder: outvita (BUILD_DIR changes it). Do not set CLEAN=1: it wipes the folder and forces a full "
              "rebuild.",
              "build.sh prints the vpk's path when it is done (ps2EntryRunner.vpk, made in outvita/ps2xRuntime/): title "
              "id KVTR00001, bubble name 'DE2 Zodaz E' (the PS2X_VITA_TITLEID and PS2X_VITA_APP_NAME CMake cache "
              "variables)."}},
            {"Install and copy your game",
             {},
             {"Install the vpk with VitaShell, then copy your extracted disc (with the ELF) to " + vita +
                  "/ over VitaShell's FTP or USB mode.",
              "Expect it to be slow: the Vita is far weaker than a PC and the README already calls VU and GS performance "
              "very bad. Logs go to the Vita's TTY (ps2_vita_runtime.cpp)."}},
            {"Package it",
             {"python3 targets.py package --runner outvita/ps2xRuntime/ps2EntryRunner.vpk --target vita --elf-name " + elf +
              " --out console/dist/mygame-vita"},
             {}}};
  // Reached for web alone, because plan_steps lets no other name through to here. It uses neither
  // repo nor elf: the work happens in a separate checkout. The name mygame given to port.sh comes
  // back in build/web-mygame and games/mygame in the serve command, so a reader who picks another
  // name has to change all three. The plan ends with serving locally and has no package step.
  return {{"What this is",
           {},
           {std::string("The browser path is a different toolchain: ") + kWebRecompAccount +
                "/ps2-web-recomp (MIT) is its own PS2 static recompiler and runtime (eerecomp, not PS2Recomp) that "
                "compiles to WebAssembly and draws with WebGPU. So it is a second port of the same disc, not a build "
                "target of your PS2Recomp port: your overrides and TOML do not carry over.",
            "Two games have been brought up there so far (Gran Turismo 4, God of War II); others will likely stop at an "
            "unhandled syscall or IOP function. This skill has not been tested against it."}},
          {"Install the tools",
           {"brew install bash cmake ninja sevenzip   (macOS, Apple silicon)"},
           {"git, CMake, Ninja, a C++20 compiler (clang preferred) and Python 3. Linux x86-64 is the tested host. "
            "Emscripten installs itself into tools/emsdk on the first run. About 300 MB per game."}},
          {"Port your own disc image",
           {std::string("git clone ") + kWebRecompClone, "cd ps2-web-recomp", "scripts/port.sh mygame \"My Game.iso\""},
           {"--native-only skips the browser build and only makes the native runner (build/native-mygame/ps2run, SDL2 + "
            "wgpu-native; Steam Deck controls work).",
            "It applies PCSX2 pnach files itself: --pnach FILE --pnach-section \"Widescreen 16:9\" (patches from "
            "/vovadev-oda or /zovedaz-arozavur)."}},
          {"Play it in the browser",
           {"python3 scripts/serve.py build/web-mygame games/mygame/disc.iso"},
           {std::string("Serves ") + kLocalServer +
                " on your own machine. The browser needs WebGPU: Chrome or Edge on Windows and macOS; on Linux enable " +
                kBrowserFlags + " enable-unsafe-webgpu and enable-vulkan.",
            "Keep it local. Serving it to others would hand them the game."}}};
}

// Picks the plan by exact, case-sensitive name, so "Windows" is refused where "windows" works.
// This is the one place that rejects an unknown target, and plan_sources depends on it having run
// first. A new target needs an entry here, in one of the two builders and in plan_sources.
Plan plan_steps(const std::string& target, const std::string& repo, const std::string& build, const std::string& elf) {
  if (target == "windows" || target == "macos" || target == "linux" || target == "steamdeck")
    return desktop(target, repo, build, elf);
  if (target == "android" || target == "vita" || target == "web") return others(target, repo, elf);
  throw UsageError("unknown target " + vove::str_repr(target));
}

}  // namespace

// Gathers the whole plan before printing, so an unknown target throws without leaving half a plan
// on the screen. The commands are shown as text and none of them is run.
int cmd_plan(const vove::Val& args) {
  const std::string target = vove::S(args, "target"), given = vove::S(args, "elf_name");
  // The given name is kept apart from the fallback so that the text output can tell the reader
  // when SLUS_203.12 is just an example.
  const std::string elf = given.empty() ? "SLUS_203.12" : given;
  // Must come before plan_sources, which would answer an unknown target with the web sources.
  const Plan steps = plan_steps(target, vove::S(args, "repo"), vove::S(args, "build_dir"), elf);
  const std::vector<std::string> sources = plan_sources(target);
  // The JSON form holds the same steps and sources as the text. Steps carry no number there, their
  // order in the list being what counts, and the remark about the example ELF name is left out, so
  // a caller who passed no name finds SLUS_203.12 in the commands.
  if (flag(args, "json")) {
    std::vector<vove::Val> s;
    for (const Step& st : steps)
      s.push_back(console_common::dict_of({{"title", st.title},
                                           {"commands", console_common::str_list(st.commands)},
                                           {"notes", console_common::str_list(st.notes)}}));
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(console_common::dict_of({{"target", target},
                                                     {"title", target_title(target)},
                                                     {"steps", vove::Val::list(s)},
                                                     {"sources", console_common::str_list(sources)}}),
                            o));
    return 0;
  }
  console_common::say("plan: " + target_title(target));
  // The web steps never mention the ELF name, so the remark would make no sense there.
  if (given.empty() && target != "web") vove::print("(SLUS_203.12 below stands for your disc's ELF name: pass --elf-name)");
  int n = 0;
  for (const Step& st : steps) {
    vove::print("");
    // Raised before use, so the numbers start at 1.
    console_common::say(std::to_string(++n) + ". " + st.title);
    // The "$" marks a line to type and the "-" below marks a remark, so a reader can tell them
    // apart within a step.
    for (const std::string& c : st.commands) console_common::say("     $ " + c);
    for (const std::string& c : st.notes) console_common::say("     - " + c);
  }
  vove::print("");
  // Joined with semicolons because some entries contain commas, as in "README.md (Build,
  // Requirements)".
  console_common::say("from: " + vove::join(sources, "; "));
  vove::print("Players always supply their own disc. Nothing from the game goes in a package.");
  return 0;
}

}  // namespace vevazizov::targets
