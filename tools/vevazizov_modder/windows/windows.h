// Windows game automation from WSL: `qv win` (the bridge to Windows programs,
// setup of the PowerShell tools and a capture-capable ffmpeg, processes,
// launching games, input, screenshots, recordings and registry values).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove {
struct Parser;
}  // namespace vove

namespace vevazizov::modder::win {

extern const char* const DOC;
// Ends the run with the platform message unless this is WSL.
void check_platform();
// One PowerShell command text; its standard output (carriage returns
// removed). A failure ends the run with PowerShell's error text.
std::string powershell(const std::string& script, int timeout_s);
std::string wsl_cwd();
// The group's folder in the Windows user's local application data, created.
std::string local_appdata();
std::string nt_basename(const std::string& p);
std::string nt_dirname(const std::string& p);
std::string exe_name(const std::string& p);
std::string resolve(const std::string& p);
// The embedded PowerShell tools, written to disk byte for byte.
const std::string& windrive_ps1();
const std::string& procloopback_ps1();
// Writes the embedded tool into the group's tools folder when its bytes
// differ (or it is missing) and gives its Windows path.
std::string tool_path(const std::string& name);

// ---- setup and the Windows ffmpeg
extern const char* const FFMPEG_URL;
extern const char* const FFMPEG_SUMS;
void setup(const vove::Val& args);
// The Windows ffmpeg to run; none (or the end of the run when `must`).
std::optional<std::string> ffmpeg_win(bool must);
std::string download_ffmpeg(const std::string& path);
std::string ffmpeg_sha256();
std::string pick_encoder(const std::string& ffmpeg);
std::string encoder();

// ---- graphics preferences (Auto HDR)
std::vector<std::pair<std::string, std::string>> gpu_prefs();
std::optional<bool> hdr_flag(const std::string& data);
bool auto_hdr_on(const std::string& exe);
void warn_auto_hdr(const std::string& exe);

// ---- long-running children (the PowerShell tools, ffmpeg)
enum class ErrTo { inherit = 0, discard = 1, file = 2 };
struct Child {
  bool started = false;
  int pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  std::string pending;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  bool start(const std::vector<std::string>& argv, const std::string& cwd, bool capture, ErrTo err_to,
             const std::string& err_path);
  // The next output line with its "\n" (CRLF read as LF); what is left, then
  // "", once the output has ended.
  std::string readline();
  // True once the child has ended (reaped); false when it still runs after
  // `limit` seconds.
  bool wait(double limit);
  // The whole text to the child's standard input; false when it could not be
  // written (a child that has gone away never ends the tool).
  bool send(const std::string& text);
  // SIGKILL and reap.
  void kill_now();
};

// ---- WinDrive input
struct Drive {
  Child child;
  std::string ready;
  explicit Drive(const std::string& proc);
  std::string cmd(const std::string& line, bool retry);
  void close();
};

// ---- screenshots and recordings
std::string ff_value(const std::string& text);
std::string source(const std::string& exe, std::int64_t hwnd, const std::string& title, bool cursor,
                   const std::vector<std::int64_t>& crop);
std::string shot(const std::string& output, const std::string& exe, std::int64_t hwnd, const std::string& title,
                 double scale, int limit);
// The video filter chain and encoder arguments for an encoder name.
std::string filter_chain(const std::string& enc, std::int64_t fps);
std::vector<std::string> encoder_args(const std::string& enc, std::int64_t quality);

struct Recorder {
  std::string exe, title, out, log;
  std::int64_t hwnd = 0, fps = 30, pid = 0, quality = 19;
  bool want_audio = true;
  std::vector<std::int64_t> crop;
  std::unique_ptr<Child> video_child, audio_child;
  vove::Val audio_info;  // the audio script's start line
  std::int64_t t_video = 0, t_audio = 0;
  bool audio_ok = false;    // the start line named its start time
  bool frames_ok = true;    // set by stop(): the video file has bytes
  Recorder(const std::string& exe, const std::string& out, std::int64_t hwnd, const std::string& title,
           std::int64_t fps, bool audio, const std::vector<std::int64_t>& crop, std::int64_t pid);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  void start();
  vove::Val stop();
};

vove::Val processes(const std::string& name);
// Prints taskkill's answer; false when the process was not ended.
bool kill_pid(std::int64_t pid);
// Refuses targets and arguments that cmd.exe would act on.
void launch(const std::string& target, const std::vector<std::string>& args, bool steam);
std::optional<std::int64_t> pid_of(const std::string& exe);
// Prints the registry tool's answer; false when it failed. A change first
// exports the key; an existing key that cannot be exported is not changed.
bool reg_cmd(const std::string& action, const std::string& key, const std::string& value, const std::string& data,
             const std::string& type);

void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace vevazizov::modder::win
