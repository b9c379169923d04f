// The doctor: the host's build tools checked per target, against the live
// machine or a recorded description of another one (VEVAZIZOV_TARGETS_PROBE),
// so the whole report can be produced for a machine that is not present.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/state.h"
#include "tools/vevazizov_console/targets/targets.h"

// Reports which build tools a machine has for each port target and what to install for the rest.
// cmd_doctor loads one Probe, doctor picks the checks of each target, and every check becomes a
// small dictionary that is printed as text or JSON. The checks ask the Probe about programs, files
// and variables instead of the system, so they need not know whether the answers are live or
// recorded. A missing required item makes the exit code 1.
extern char** environ;

namespace vevazizov::targets {

using console_common::cfmt;

namespace {

// Holds up to three numbers, most significant first. found tells a version that could not be read
// from one that was.
struct Ver {
  bool found = false;
  std::vector<std::int64_t> parts;
};

// With recorded set, the lookups answer from tools, files, runs and paths; otherwise those four
// stay empty and the live system is asked. env is filled in both cases. runs keeps the order of
// the recording because the first matching entry wins.
struct Probe {
  std::string system, machine;
  std::vector<std::pair<std::string, std::string>> env;
  bool recorded = false;
  std::map<std::string, std::string> tools, files;
  std::vector<std::pair<std::string, RunOut>> runs;
  std::vector<std::string> paths;

  // An unset variable and one set to nothing both give the empty text. Callers that must tell them
  // apart use has_env.
  std::string getenv(const std::string& k) const {
    for (const auto& [n, v] : env)
      if (n == k) return v;
    return "";
  }
  bool has_env(const std::string& k) const {
    for (const auto& [n, v] : env)
      if (n == k) return true;
    return false;
  }
  std::string which(const std::string& name) const;
  RunOut run(const std::vector<std::string>& argv) const;
  bool exists(const std::string& path) const;
  std::string read(const std::string& path) const;
};

// The console tools' PATH lookup gives nothing where the doctor wants the
// empty text.
std::string which_on_path(const std::string& name) { return console_state::which(name).value_or(""); }

}  // namespace

// Child runs are bounded: their own process group killed whole at the time
// limit, at most 1 MiB of output kept.
RunOut real_run(const std::vector<std::string>& argv, int seconds) {
  RunOut r;
  vove::flush();
  vevazizov::RunSpec spec;
  // Some programs, java -version among them, print their version on stderr, so both streams are
  // read as one.
  spec.merge_stderr = true;
  spec.max_out = 1 << 20;
  vevazizov::RunEnd e = vevazizov::run_program(argv, seconds, spec);
  // A program that did not start, or did not end within the limit, gives the untouched default
  // result, and its partial output is dropped.
  if (!e.started || !e.ended) return r;
  r.ran = true;
  // Death by a signal becomes a negative code, for example -9 for signal 9, so it cannot be
  // mistaken for a normal exit code.
  r.rc = WIFSIGNALED(e.status) ? -std::int64_t(WTERMSIG(e.status)) : WEXITSTATUS(e.status);
  r.out = vove::decode_utf8_replace(e.out);
  return r;
}

namespace {

std::string Probe::which(const std::string& name) const {
  if (recorded) {
    auto it = tools.find(name);
    return it == tools.end() ? "" : it->second;
  }
  return which_on_path(name);
}

RunOut Probe::run(const std::vector<std::string>& argv) const {
  if (!recorded) return real_run(argv, 15);
  // The recording is searched by base name and arguments: {"/usr/bin/cmake", "--version"} becomes
  // "cmake --version". The blank after the name is there even without arguments. argv must hold at
  // least the program.
  std::string key = host_basename(argv[0]) + " ";
  for (std::size_t i = 1; i < argv.size(); ++i) key += (i > 1 ? " " : "") + argv[i];
  // A recorded entry matches when the command begins with it, so "cmake " answers each cmake call.
  // A more specific entry has to stand before a general one.
  for (const auto& [k, r] : runs)
    if (key.compare(0, k.size(), k) == 0) return r;
  return RunOut{};
}

bool Probe::exists(const std::string& path) const {
  // Paths are compared as plain text. A recording must list each path exactly as the checks build
  // it, and a listed file does not imply its parent folder.
  if (recorded) return std::find(paths.begin(), paths.end(), path) != paths.end();
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string Probe::read(const std::string& path) const {
  if (recorded) {
    auto it = files.find(path);
    return it == files.end() ? "" : it->second;
  }
  // A file that cannot be read counts as empty, since the checks just look for text in it.
  try {
    return vove::translate_newlines(vove::decode_utf8_replace(vove::read_text(path, false, true)));
  } catch (const vove::PyErr&) {
    return "";
  }
}

Probe load_probe() {
  Probe p;
  const char* file = std::getenv("VEVAZIZOV_TARGETS_PROBE");
  // An empty variable counts as unset. Errors in reading or parsing the recording are not caught
  // here, so a broken one does not fall back to the live machine.
  if (file && *file) {
    vove::Val doc = vove::loads(vove::read_text(file));
    p.recorded = true;
    // Defaults for a recording that leaves out the system or the machine.
    p.system = "Darwin";
    p.machine = "arm64";
    if (doc.is_dict()) {
      if (vove::get(doc, "system").is_str()) p.system = vove::S(doc, "system");
      if (vove::get(doc, "machine").is_str()) p.machine = vove::S(doc, "machine");
      vove::Val tools = vove::get(doc, "tools");
      if (tools.is_list())
        for (const vove::Val& t : *tools.l)
          if (t.is_str()) p.tools[t.s] = "/usr/bin/" + t.s;
      vove::Val runs = vove::get(doc, "runs");
      if (runs.is_dict())
        for (const auto& [k, v] : runs.d->items) {
          RunOut r;
          // Each run is a pair of exit code and output. A null code means that the program could
          // not be run, which checks treat differently from a failing exit.
          if (v.is_list() && v.l->size() == 2) {
            r.ran = !v.l->at(0).is_none();
            if (r.ran) r.rc = vove::to_int(v.l->at(0));
            r.out = v.l->at(1).is_str() ? v.l->at(1).s : "";
          }
          p.runs.push_back({k, r});
        }
      vove::Val paths = vove::get(doc, "paths");
      if (paths.is_list())
        for (const vove::Val& t : *paths.l)
          if (t.is_str()) p.paths.push_back(t.s);
      vove::Val env = vove::get(doc, "env");
      if (env.is_dict())
        for (const auto& [k, v] : env.d->items) p.env.push_back({k, vove::pystr(v)});
      vove::Val files = vove::get(doc, "files");
      if (files.is_dict())
        for (const auto& [k, v] : files.d->items) p.files[k] = vove::pystr(v);
    }
    // Gives a recording without variables a home folder, so the lookups below it have a fixed
    // place to start from.
    if (p.env.empty()) p.env.push_back({"HOME", "/home/u"});
    return p;
  }
  struct utsname u;
  if (::uname(&u) == 0) {
    p.system = u.sysname;
    // In lower case, because the checks compare it with names such as "x86_64" and "arm64".
    p.machine = vove::lower(u.machine);
  }
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c". If a name occurs
    // twice, the first entry is kept.
    std::size_t eq = entry.find('=');
    if (entry.empty() || eq == std::string::npos) continue;
    std::string k = entry.substr(0, eq);
    if (!p.has_env(k)) p.env.push_back({k, entry.substr(eq + 1)});
  }
  return p;
}

// The pattern's first group must enclose the version. "cmake version 3.28.1" gives 3, 28 and 1;
// numbers after the third are ignored.
Ver version_of(const std::string& text, const std::string& pattern) {
  Ver v;
  vove::re::Match m = vove::re::compile(pattern, 0).search(vove::to_u32(text), 0, false);
  if (!m.matched) return v;
  v.found = true;
  for (const std::string& digits : vove::re::compile(R"(\d+)", 0).findall(m.group(1))) {
    if (v.parts.size() == 3) break;
    v.parts.push_back(console_common::dec_int(digits));
  }
  return v;
}

std::string ver_str(const Ver& v) {
  std::vector<std::string> s;
  for (std::int64_t x : v.parts) s.push_back(std::to_string(x));
  return vove::join(s, ".");
}

// Whether the first numbers, compared in order, reach (major, minor).
bool at_least(const Ver& v, std::int64_t major, std::int64_t minor) {
  std::int64_t want[2] = {major, minor};
  for (std::size_t i = 0; i < 2; ++i) {
    // Text that stops too early does not qualify: 8 alone fails against 8.7. Otherwise the first
    // difference decides, so 4.0 passes 3.21 on its first number, and 8.10 passes 8.7 because 10
    // is compared with 7 as a number.
    if (i >= v.parts.size()) return false;
    if (v.parts[i] != want[i]) return v.parts[i] > want[i];
  }
  return true;
}

using Checks = std::vector<vove::Val>;

// The one record format of the doctor. cmd_doctor counts an item as missing when required is true
// and ok is false, and it prints fix for failed items, so a check may pass a fix text even when it
// succeeds.
vove::Val check(const std::string& name, bool ok, bool required, const std::string& found, const std::string& fix) {
  return console_common::dict_of({{"name", name}, {"ok", ok}, {"required", required}, {"found", found}, {"fix", fix}});
}

// Tries the name first and then the alternatives in order; the first one on PATH settles it and
// its path is reported. An empty label shows the name itself.
vove::Val check_tool(const Probe& p, const std::string& name, const std::string& label, bool required,
                     const std::string& fix, const std::vector<std::string>& alternatives = {}) {
  const std::string shown = label.empty() ? name : label;
  std::vector<std::string> all = {name};
  all.insert(all.end(), alternatives.begin(), alternatives.end());
  for (const std::string& n : all) {
    std::string path = p.which(n);
    if (!path.empty()) return check(shown, true, required, path, "");
  }
  return check(shown, false, required, "", fix);
}

// On Linux the apt command comes first, with the Fedora one in brackets if there is one. Systems
// other than Linux and macOS get the apt text, so callers with a Windows answer choose it
// themselves.
std::string pkg_hint(const Probe& p, const std::string& apt, const std::string& brew, const std::string& dnf) {
  if (p.system == "Linux") return dnf.empty() ? apt : apt + "  (Fedora: " + dnf + ")";
  if (p.system == "Darwin") return brew;
  return apt;
}

// An absolute second part replaces the first, and a slash is added just where one is missing:
// "/opt" and "/opt/" both give "/opt/x". It is a forward slash on Windows too, which a recording
// must copy in its paths.
std::string pj(const std::string& a, const std::string& b) {
  if (!b.empty() && b[0] == '/') return b;
  if (!a.empty() && a.back() != '/') return a + "/" + b;
  return a + b;
}
std::string pj(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  return pj(pj(pj(a, b), c), d);
}

vove::Val check_cmake(const Probe& p, std::int64_t major, std::int64_t minor) {
  const std::string name = cfmt("cmake %lld.%lld+", (long long)major, (long long)minor);
  const std::string path = p.which("cmake");
  if (path.empty()) {
    std::string fix = p.system == "Windows" ? "winget install Kitware.CMake"
                                            : pkg_hint(p, "sudo apt install cmake", "brew install cmake", "sudo dnf install cmake");
    return check(name, false, true, "", fix);
  }
  Ver v = version_of(p.run({path, "--version"}).out, R"(cmake version (\d+\.\d+(?:\.\d+)?))");
  bool ok = v.found && at_least(v, major, minor);
  // A cmake whose version cannot be read fails the check, though the report says "unknown version"
  // to show that the program is there.
  return check(name, ok, true, v.found ? ver_str(v) : "unknown version",
               ok ? "" : std::string("install a newer CMake (") + kCmakeDownload + ")");
}

vove::Val check_ffmpeg(const Probe& p) {
  // Without pkg-config there is no way to ask for the libraries, so both are reported as one
  // missing item.
  if (p.which("pkg-config").empty())
    return check("pkg-config + FFmpeg libraries", false, true, "",
                 pkg_hint(p,
                          "sudo apt install pkg-config libavcodec-dev libavformat-dev libavutil-dev libswresample-dev "
                          "libswscale-dev",
                          "brew install pkg-config ffmpeg", "") +
                     "   (or configure with -DPS2X_ENABLE_FFMPEG=OFF: cutscenes then show stub frames)");
  // The command succeeds if all five libraries are known to pkg-config. It prints no path, so the
  // report just says "found".
  RunOut r = p.run({"pkg-config", "--exists", "libavcodec", "libavformat", "libavutil", "libswresample", "libswscale"});
  bool ok = r.ran && r.rc == 0;
  return check("FFmpeg libraries (pkg-config)", ok, true, ok ? "found" : "",
               ok ? ""
                  : pkg_hint(p, "sudo apt install libavcodec-dev libavformat-dev libavutil-dev libswresample-dev libswscale-dev",
                             "brew install ffmpeg", "sudo dnf install ffmpeg-free-devel") +
                        "   (or -DPS2X_ENABLE_FFMPEG=OFF)");
}

std::string android_sdk(const Probe& p) {
  // The two variables are taken at their word, with ANDROID_HOME first. The usual folders of
  // macOS, Linux and Windows are tried after them and must exist to count.
  if (!p.getenv("ANDROID_HOME").empty()) return p.getenv("ANDROID_HOME");
  if (!p.getenv("ANDROID_SDK_ROOT").empty()) return p.getenv("ANDROID_SDK_ROOT");
  std::string home = p.getenv("HOME");
  if (home.empty()) home = p.getenv("USERPROFILE");
  for (const std::string& c : {pj(pj(pj(home, "Library"), "Android"), "sdk"), pj(pj(home, "Android"), "Sdk"),
                               pj(pj(p.getenv("LOCALAPPDATA"), "Android"), "Sdk")})
    if (!c.empty() && p.exists(c)) return c;
  return "";
}

bool ok_run(const RunOut& r) { return r.ran && r.rc == 0; }

Checks doctor_desktop(const Probe& p, const std::string& target) {
  // On the wrong host the report is this single item; checking that machine's compilers would say
  // nothing about the target.
  auto one = [](const std::string& name, const std::string& fix) { return Checks{check(name, false, true, "", fix)}; };
  if (target == "macos" && p.system != "Darwin") return one("a Mac", "build the macOS runner on a Mac (Apple silicon or Intel)");
  if (target == "linux" && p.system != "Linux") return one("a Linux machine", "build on a Linux machine (or WSL2 on Windows)");
  if (target == "steamdeck" && p.system != "Linux")
    return one("a Linux machine",
               "build on Linux x86_64: a PC, a VM, WSL2 on Windows, or the Steam Deck itself in Desktop Mode inside "
               "distrobox; or run the Windows build under Proton");
  if (target == "windows" && p.system != "Windows")
    return one("a Windows PC",
               "build the Windows runner on Windows (cross-compiling is not set up here), or use the steamdeck target / Proton");
  Checks c;
  if (target == "windows") {
    c.push_back(check_cmake(p, 3, 21));
    c.push_back(check_tool(p, "git", "", true, "winget install Git.Git"));
    // cl is on PATH inside a Visual Studio command prompt. From another shell vswhere, at its
    // fixed place under Program Files, is asked for an installation with the C++ tools.
    const std::string cl = p.which("cl");
    std::string pf = p.has_env("ProgramFiles(x86)") ? p.getenv("ProgramFiles(x86)") : "C:\\Program Files (x86)";
    const std::string vswhere = pj(pf, "Microsoft Visual Studio", "Installer", "vswhere.exe");
    std::string install;
    if (cl.empty() && p.exists(vswhere)) {
      RunOut r = p.run({vswhere, "-latest", "-products", "*", "-requires",
                        "Microsoft.VisualStudio.Component.VC.Tools.x86.x64", "-property", "installationPath"});
      // A successful run with no output means no suitable installation, so install stays empty and
      // the check fails.
      if (ok_run(r)) install = vove::strip(r.out);
    }
    c.push_back(check("MSVC (Visual Studio 2022, Desktop development with C++)", !cl.empty() || !install.empty(), true,
                      !cl.empty() ? cl : install,
                      "install Visual Studio 2022 or its Build Tools with the C++ workload, then use the 'x64 Native "
                      "Tools Command Prompt'"));
    c.push_back(check_tool(p, "clang-cl", "", false, "optional: the clang tools from the Visual Studio installer"));
    c.push_back(check_tool(p, "ninja", "", false, "optional: winget install Ninja-build.Ninja"));
    return c;
  }
  // Added as a failed item without ending the list, so the other Linux tools are still reported.
  // Both common names of the processor are accepted.
  if (target == "steamdeck" && p.machine != "x86_64" && p.machine != "amd64")
    c.push_back(check("x86_64 CPU", false, true, p.machine, "the Deck is x86_64: build on an x86_64 Linux machine"));
  if (p.system == "Darwin") {
    RunOut r = p.run({"xcode-select", "-p"});
    c.push_back(check("Xcode Command Line Tools", ok_run(r), true, ok_run(r) ? vove::strip(r.out) : "", "xcode-select --install"));
    c.push_back(check_tool(p, "clang++", "clang++ (C++20)", true, "xcode-select --install"));
    // A note for the reader that passes in every case and has no effect on the exit code.
    if (p.machine == "arm64" || p.machine == "aarch64")
      c.push_back(check("Apple silicon: sse2neon", true, false, "CMake fetches sse2neon automatically on arm64", ""));
  } else {
    c.push_back(check_tool(p, "c++", "C++20 compiler (g++ 11+ or clang++ 14+)", true,
                           "sudo apt install build-essential   (Fedora: sudo dnf install gcc-c++)", {"g++", "clang++"}));
  }
  c.push_back(check_cmake(p, 3, 21));
  c.push_back(check_tool(p, "git", "", true, pkg_hint(p, "sudo apt install git", "brew install git", "sudo dnf install git")));
  c.push_back(check_tool(p, "ninja", "", false,
                         pkg_hint(p, "sudo apt install ninja-build", "brew install ninja", "sudo dnf install ninja-build")));
  c.push_back(check_ffmpeg(p));
  if (p.system == "Linux") {
    // Stays false when pkg-config is absent, so missing headers are reported without trying to run
    // it.
    bool ok = false;
    if (!p.which("pkg-config").empty())
      ok = ok_run(p.run({"pkg-config", "--exists", "x11", "xrandr", "xinerama", "xcursor", "xi", "gl"}));
    c.push_back(check("raylib's X11 and OpenGL headers", ok, true, "",
                      "sudo apt install libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev libgl1-mesa-dev"));
    // SteamOS is recognised by its os-release file. The item is optional, because distrobox is a
    // way to get a build environment and not a tool the build itself calls.
    if (target == "steamdeck" && p.read("/etc/os-release").find("ID=steamos") != std::string::npos) {
      std::string db = p.which("distrobox");
      c.push_back(check("SteamOS: writable build environment", !db.empty(), false, db,
                        "SteamOS's system folders are read-only: build inside distrobox (distrobox create, then install "
                        "the packages there)"));
    }
  }
  return c;
}

Checks doctor_android(const Probe& p) {
  Checks c;
  const std::string java = p.which("java");
  if (java.empty()) {
    c.push_back(check("JDK 17", false, true, "", "install Android Studio (bundles a JDK) or JDK 17"));
  } else {
    // Reads the quoted version, such as "17.0.9". Old releases count from 1, so "1.8.0" means Java
    // 8 and the second number is used in that case.
    Ver v = version_of(p.run({java, "-version"}).out, "version \"(\\d+(?:\\.\\d+)*)");
    std::int64_t major = 0;
    if (v.found && !v.parts.empty()) major = (v.parts[0] == 1 && v.parts.size() > 1) ? v.parts[1] : v.parts[0];
    // The version must be exactly 17; a newer JDK such as 21 is reported as missing too.
    bool ok = v.found && major == 17;
    c.push_back(check("JDK 17", ok, true, v.found && major != 0 ? cfmt("Java %lld", (long long)major) : "unknown",
                      ok ? "" : "install JDK 17 (Android Studio bundles one; brew install openjdk@17 / sudo apt install openjdk-17-jdk)"));
  }
  std::string pf = p.has_env("ProgramFiles") ? p.getenv("ProgramFiles") : "C:\\Program Files";
  // Looks in the standard install places of macOS, Linux and Windows without asking which system
  // this is.
  bool studio = p.exists("/Applications/Android Studio.app") || p.exists("/opt/android-studio") ||
                p.exists(pj(pj(pf, "Android"), "Android Studio"));
  const std::string gradle = p.which("gradle");
  if (gradle.empty()) {
    c.push_back(check("Gradle 8.7+ (or Android Studio)", studio, true, studio ? "Android Studio" : "",
                      "install Android Studio (recommended) or Gradle 8.7+"));
  } else {
    Ver v = version_of(p.run({gradle, "--version"}).out, R"(Gradle (\d+\.\d+(?:\.\d+)?))");
    bool fresh = v.found && at_least(v, 8, 7);
    // Android Studio can stand in for Gradle, so an old Gradle beside it still passes, and the
    // report shows the version that was found.
    c.push_back(check("Gradle 8.7+ (or Android Studio)", fresh || studio, true, v.found ? "Gradle " + ver_str(v) : gradle,
                      fresh ? "" : "install Gradle 8.7+ or use Android Studio"));
  }
  const std::string sdk = android_sdk(p);
  c.push_back(check("Android SDK", !sdk.empty(), true, sdk, "install it with Android Studio, then export ANDROID_HOME=<sdk folder>"));
  // The parts of the SDK are checked once its folder is known. Otherwise one missing SDK would add
  // three more missing items.
  if (!sdk.empty()) {
    const std::string ndk = ANDROID_NDK;
    c.push_back(check("SDK platform 34", p.exists(pj(pj(sdk, "platforms"), "android-34")), true, "",
                      "sdkmanager \"platforms;android-34\""));
    c.push_back(check("NDK " + ndk + " (pinned in android/app/build.gradle)", p.exists(pj(pj(sdk, "ndk"), ndk)), true, "",
                      "sdkmanager \"ndk;" + ndk + "\"   (Android Studio installs it on first sync)"));
    c.push_back(check("CMake 3.22.1 from the SDK", p.exists(pj(pj(sdk, "cmake"), "3.22.1")), true, "",
                      "sdkmanager \"cmake;3.22.1\"   (Android Studio installs it on demand)"));
  }
  std::string adb = p.which("adb");
  // An adb inside the SDK counts even when PATH does not include it, and its full path is
  // reported.
  if (adb.empty() && !sdk.empty() && p.exists(pj(pj(sdk, "platform-tools"), "adb"))) adb = pj(pj(sdk, "platform-tools"), "adb");
  c.push_back(check("adb (to install and push files)", !adb.empty(), true, adb,
                    "sdkmanager platform-tools, then add <sdk>/platform-tools to PATH"));
  return c;
}

Checks doctor_vita(const Probe& p) {
  Checks c;
  // The remaining checks still run on Windows, and this item explains why the scripts cannot be
  // used there directly.
  if (p.system == "Windows")
    c.push_back(check("Linux or WSL", false, true, "",
                      "vita/setup.sh and vita/build.sh are bash scripts: run them in WSL2 (Ubuntu) or on Linux"));
  const std::string sdk = p.getenv("VITASDK");
  // Any non-empty value passes here; whether it points to a real VitaSDK shows in the toolchain
  // file check that follows.
  c.push_back(check("VITASDK set", !sdk.empty(), true, sdk,
                    std::string("install VitaSDK (") + kVitaSdkSite + ") and export VITASDK=/usr/local/vitasdk"));
  if (!sdk.empty()) {
    c.push_back(check("VitaSDK toolchain file", p.exists(pj(pj(sdk, "share"), "vita.toolchain.cmake")), true, "",
                      "reinstall VitaSDK: $VITASDK/share/vita.toolchain.cmake is missing"));
    std::string gcc = p.which("arm-vita-eabi-gcc");
    c.push_back(check("arm-vita-eabi-gcc in PATH", !gcc.empty(), true, gcc, "export PATH=$VITASDK/bin:$PATH"));
    const std::string inc = pj(pj(sdk, "arm-vita-eabi"), "include");
    // Both headers are needed, one from SDL2 and one from the PVR set, so a setup that stopped
    // halfway does not pass.
    bool gl = p.exists(pj(pj(inc, "SDL2"), "SDL.h")) && p.exists(pj(pj(inc, "gpu_es4"), "psp2_pvr_hint.h"));
    c.push_back(check("GL stack from vita/setup.sh (SDL2 + PVR headers)", gl, true, "",
                      "run ./vita/setup.sh once in the PS2Recomp checkout"));
  }
  for (const char* t : {"cmake", "curl", "unzip", "bash"})
    c.push_back(check_tool(p, t, "", true, pkg_hint(p, std::string("sudo apt install ") + t, std::string("brew install ") + t, "")));
  c.push_back(check_tool(p, "nproc", "nproc (used by setup.sh and build.sh)", true,
                         p.system == "Darwin" ? "brew install coreutils and put its gnubin folder first in PATH"
                                              : "sudo apt install coreutils"));
  // Shown on every Mac without testing which install is present, and optional, so it does not
  // change the exit code.
  if (p.system == "Darwin")
    c.push_back(check("GNU install (setup.sh uses install -D -t)", false, false, "",
                      "macOS's install lacks -D/-t: run setup.sh in Linux or WSL, or put GNU coreutils' gnubin first in PATH"));
  c.push_back(check_tool(p, "ninja", "", false, "optional: build.sh uses Ninja when present"));
  return c;
}

Checks doctor_web(const Probe& p) {
  Checks c;
  c.push_back(check_tool(p, "git", "", true, pkg_hint(p, "sudo apt install git", "brew install git", "")));
  c.push_back(check_cmake(p, 3, 20));
  // Required for the web target, while the desktop and Vita lists treat ninja as optional.
  c.push_back(check_tool(p, "ninja", "", true, pkg_hint(p, "sudo apt install ninja-build", "brew install ninja", "")));
  c.push_back(check_tool(p, "clang++", "C++20 compiler (clang preferred)", true,
                         pkg_hint(p, "sudo apt install clang", "xcode-select --install", ""), {"c++", "g++"}));
  c.push_back(check_tool(p, "python3", "", true, "install Python 3"));
  if (p.system == "Darwin") {
    std::string bash = p.which("bash");
    Ver v;
    if (!bash.empty()) v = version_of(p.run({bash, "--version"}).out, R"(version (\d+\.\d+))");
    // The first number alone decides, so the system's 3.2 fails and 5.2 passes. When bash is
    // absent or its version is unreadable, the item fails with nothing in the found column.
    c.push_back(check("bash 4+ (macOS ships 3.2)", v.found && !v.parts.empty() && v.parts[0] >= 4, true,
                      v.found ? ver_str(v) : "", "brew install bash"));
    c.push_back(check_tool(p, "7zz", "7-Zip (7zz)", true, "brew install sevenzip", {"7z"}));
  }
  c.push_back(check("Emscripten", true, false, "installed by scripts/port.sh on first run into tools/emsdk", ""));
  return c;
}

// A name that is not web, vita or android goes to the desktop checks, which tell their own targets
// apart.
Checks doctor(const Probe& p, const std::string& target) {
  if (target == "web") return doctor_web(p);
  if (target == "vita") return doctor_vita(p);
  if (target == "android") return doctor_android(p);
  return doctor_desktop(p, target);
}

}  // namespace

int cmd_doctor(const vove::Val& args) {
  const Probe p = load_probe();
  std::vector<std::string> names;
  vove::Val t = vove::get(args, "target");
  if (t.is_list())
    for (const vove::Val& x : *t.l) names.push_back(vove::pystr(x));
  // Without a target the host's own one is checked; a system that is neither Windows nor macOS
  // counts as Linux.
  if (names.empty()) names.push_back(p.system == "Windows" ? "windows" : p.system == "Darwin" ? "macos" : "linux");
  // "all" anywhere in the list replaces the whole list with every known target.
  if (std::find(names.begin(), names.end(), "all") != names.end()) names.assign(std::begin(TARGETS), std::end(TARGETS));
  vove::Val result = vove::Val::dict();
  std::int64_t missing = 0;
  for (const std::string& n : names) {
    Checks c = doctor(p, n);
    for (const vove::Val& r : c)
      if (vove::B(r, "required") && !vove::B(r, "ok")) ++missing;
    result.d->set(n, vove::Val::list(c));
  }
  if (flag(args, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(console_common::dict_of({{"host", console_common::dict_of({{"system", p.system}, {"machine", p.machine}})},
                                                     {"targets", result},
                                                     {"missing", (long long)missing}}),
                            o));
    // Text and JSON end with the same code, so a script can rely on it in either mode.
    return missing > 0 ? 1 : 0;
  }
  console_common::say("doctor: this machine is " + p.system + " " + p.machine);
  for (const auto& [n, list] : result.d->items) {
    vove::print("");
    console_common::say(n + ": " + target_title(n));
    for (const vove::Val& r : *list.l) {
      bool ok = vove::B(r, "ok"), req = vove::B(r, "required");
      // The three status words are padded to seven characters to keep the names in one column. A
      // failed optional item shows as "note", not as "MISSING".
      std::string line = std::string("  ") + (ok ? "ok     " : req ? "MISSING" : "note   ") + " " + vove::S(r, "name");
      if (!vove::S(r, "found").empty()) line += "  (" + vove::S(r, "found") + ")";
      console_common::say(line);
      if (!ok && !vove::S(r, "fix").empty()) console_common::say("          -> " + vove::S(r, "fix"));
    }
  }
  vove::print("");
  console_common::say(missing == 0 ? "all required tools found"
                                   : cfmt("%lld required item(s) missing", (long long)missing));
  return missing > 0 ? 1 : 0;
}

}  // namespace vevazizov::targets
