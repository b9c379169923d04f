// The media kit's foundation: finding outside programs, running them as child
// processes with their output captured, and the error type whose code becomes
// the tool's exit code. The game-modding tools start their programs through
// `which` and `run_proc` too, so this header stands on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace vevazizov::master_mk {

// A failure the user sees as "error: <message>"; code 1 (ffmpeg or runtime),
// 2 (bad input or arguments) or 3 (a required program or feature missing).
class EditError : public std::runtime_error {
 public:
  EditError(const std::string& message, int code) : std::runtime_error(message), code(code) {}
  int32_t code;
};

extern const char* const EXIT_CODES_HELP;
extern const char* const FFMPEG_INSTALL_HINT;

struct Proc {
  int32_t code = -1;  // exit status, minus the signal number, or -1
  std::string out;
  std::string err;
  bool not_found = false;
  int32_t err_no = 0;
  bool timed_out = false;
};
using ProcResult = Proc;

struct Run {
  int32_t code = -1;
  std::string out;  // decoded as UTF-8 with replacement
  std::string err;
  bool timed_out = false;  // stopped at its time limit (code -1)
};

// The time limits of the programs the tools run, by their work. A probe
// reads a file's head (ffprobe, "ffmpeg -i", a version or filter list): a
// playlist naming a FIFO or a stalled mount must not hold it. A render reads
// or writes whole media (an encode, a transcription, a loudness pass).
constexpr int PROBE_SECONDS = 15;
// One picture made from one picture or frame.
constexpr int FRAME_SECONDS = 120;
constexpr int RENDER_SECONDS = 6 * 3600;

using OnStdout = std::function<void(const char*, std::size_t)>;

// Runs the tool's body; an EditError becomes "error: ..." on standard error and its code.
int run_main(const std::function<int()>& body);
// Full path of an executable regular file, "" when none. Empty PATH pieces and
// an unset PATH never mean the current folder (tools run inside user projects).
std::string which(const std::string& name);
// $variable when set and not empty, else which(name), else EditError 3.
std::string find_binary(const std::string& name, const char* variable);
std::string whisper_bin();
// Never throws. The child leads its own process group; at timeout_s (below
// 1: RENDER_SECONDS) its whole tree is killed, and helpers it leaves behind
// end with it.
Proc run_proc(const std::vector<std::string>& argv, const std::string& cwd, const OnStdout& on_stdout,
              int timeout_s);
// The same with `input` fed to the child's standard input (then closed)
// instead of the null device; null input means the null device.
Proc run_proc(const std::vector<std::string>& argv, const std::string& cwd, const OnStdout& on_stdout,
              int timeout_s, const std::string* input);
// At the time limit an EditError (code 1) when `check`, else timed_out.
Run run(const std::vector<std::string>& argv, const std::string& cwd = "", bool check = true,
        int timeout_s = RENDER_SECONDS);
// What a caller says of a program stopped at its limit: "<name> gave no answer within N s".
std::string no_answer(const std::string& prog, int timeout_s);

std::string tail_cps(const std::string& text, int64_t n);
std::string short_cmd(const std::vector<std::string>& argv);
std::string shlex_join(const std::vector<std::string>& argv);
std::string shlex_quote(const std::string& s);
// A program's output split as Python's bytes.splitlines() splits it.
inline std::vector<std::string> splitlines(const std::string& text) { return vove::bytes_splitlines(text); }
void warn(const std::string& text);
std::string abspath(const std::string& path);

// A caller's path as an ffmpeg/ffprobe argument: ffmpeg reads "-x" as an option
// and "name:rest" as a protocol, so such paths go through the file protocol.
std::string media_path(const std::string& path);

// Runs ffmpeg's argv with a temporary file beside `output` appended as its
// output (".<tag>-<pid>-<n>.tmp" plus output's extension, so the same
// muxer) and moves that onto output only once ffmpeg succeeded; the
// temporary file never stays. A failed move is an OSError naming `shown`.
void render_into(std::vector<std::string> argv, const std::string& output, const std::string& tag,
                 const std::string& shown, const std::string& cwd = "");

class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

}  // namespace vevazizov::master_mk
