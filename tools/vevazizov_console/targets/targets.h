// vizader-izerurad/targets: a PS2Recomp port's build tools checked per target
// platform, build plans printed, player folders packaged around a built
// runner with no game data inside, any folder guarded against game data, and
// the optional .recomp.json written. padmap's install shares copy2.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::targets {

// Bad arguments or an input refused: "error: " and the message, exit code 2.
struct UsageError : std::runtime_error {
  explicit UsageError(const std::string& m) : std::runtime_error(m) {}
};

inline constexpr const char* TARGETS[7] = {"windows", "macos", "linux", "steamdeck", "android", "vita", "web"};
inline constexpr const char* PACKAGE_TARGETS[6] = {"windows", "macos", "linux", "steamdeck", "android", "vita"};
inline constexpr const char* STATUSES[6] = {"exploring", "in-progress", "playable", "released", "complete", "paused"};
inline constexpr const char* PROG = "targets";
inline constexpr const char* ANDROID_FILES = "/storage/emulated/0/Android/data/rer.id2u.zivize/files";
inline constexpr const char* ANDROID_NDK = "28.2.13676358";
inline constexpr const char* VITA_DEFAULT_DIR = "ux0:data/ps2x";
inline constexpr const char* PLACEHOLDER = "PUT-YOUR-GAME-HERE.txt";
inline constexpr const char* DIST_MARKER = ".console-dist.json";

// Addresses and names the texts cite, kept in one place so that a moved
// repository or site is changed once.
inline constexpr const char* kPs2RecompClone = "https://github.com/ran-j/PS2Recomp.git";
inline constexpr const char* kWebRecompAccount = "ps2-web-recomp";
inline constexpr const char* kWebRecompRepo = "ps2-web-recomp/ps2-web-recomp";
inline constexpr const char* kWebRecompClone = "https://github.com/ps2-web-recomp/ps2-web-recomp.git";
inline constexpr const char* kVitaSdkSite = "https://vitasdk.org";
inline constexpr const char* kRaylibVitaMaker = "the port maintainers'";
inline constexpr const char* kCmakeDownload = "https://cmake.org/download/";
inline constexpr const char* kRecompSchema = "https://recomp.directory/schema/v1.json";
inline constexpr const char* kRecompListHost = "recomp.directory";
inline constexpr const char* kLocalServer = "http://localhost:8620/";
inline constexpr const char* kBrowserFlags = "chrome://flags";


std::string target_title(const std::string& name);
std::string host_basename(const std::string& path);
std::string ext_of(const std::string& name);

// ---- file helpers
void rmtree(const std::string& path, bool ignore_errors);
void make_dirs(const std::string& path);
void copy2(const std::string& src, const std::string& dst);
// The whole file through a temporary file beside it and a rename, keeping
// the permission bits of a file it replaces.
void write_whole(const std::string& path, const std::string& data);

// ---- game-data guard
using Allow = std::vector<std::pair<std::string, std::string>>;
Allow load_allow(const vove::Val& args);
void scan_dir(const std::string& dir, const std::string& rel, const Allow& allow, std::vector<vove::Val>& refused,
              std::vector<vove::Val>& allowed);
std::string classify_file(const std::string& path, const std::string& rel, std::int64_t size);
std::string read_head(const std::string& path, std::size_t n);
bool at(const std::string& data, std::size_t offset, const std::string& magic);
bool fnmatchcase(const std::string& name, const std::string& pattern);
void print_findings(const std::vector<vove::Val>& refused, const std::vector<vove::Val>& allowed);
int cmd_guard(const vove::Val& args);

// ---- .recomp.json
vove::Val build_recomp_json(const std::string& game, const std::string& serial, const std::string& status,
                            const std::string& region, const vove::Val& existing);
std::string normalize_serial(const std::string& serial);
std::string region_of(const std::string& prefix);
void game_file_links(const vove::Val& value, const std::string& path, std::vector<std::string>& out);
int cmd_recomp_json(const vove::Val& args);

// ---- scripts and the players' guide
std::string launch_bat(const std::string& runner, const std::string& elf);
std::string launch_posix(const std::string& runner, const std::string& elf);
std::string install_android_sh(const std::string& runner);
std::string install_android_bat(const std::string& runner);
std::string render(std::string text, const std::vector<std::pair<std::string, std::string>>& pairs);
std::pair<std::string, std::string> target_howto(const std::string& target);
void write_guide(const std::string& path, const std::string& target, const std::string& runner, const std::string& elf,
                 const std::string& name, const vove::Val& recomp, const std::vector<std::string>& hints,
                 const std::vector<std::string>& copied, const std::vector<std::string>& scripts);

// ---- package
std::string detect_binary(const std::string& path);
bool needs_ffmpeg(const std::string& path);
int cmd_package(const vove::Val& args);

// ---- doctor and plans

// One program run of the doctor: ran is true when it started and ended
// within the time limit; rc is its exit status or minus the signal number;
// out holds standard output and error as they came.
struct RunOut {
  bool ran = false;
  std::int64_t rc = 0;
  std::string out;
};
RunOut real_run(const std::vector<std::string>& argv, int seconds);
int cmd_doctor(const vove::Val& args);
int cmd_plan(const vove::Val& args);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::targets
