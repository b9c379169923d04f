// `qv win`: the group's frame (its subcommands and their dispatch) and the
// bridge to Windows from WSL (platform check, PowerShell runner, the group's
// folder and its PowerShell tools, Windows paths); process listing, kill by
// exact PID, launching a game or a Steam id, and registry reads and
// backed-up changes.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "runtime/argparse.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

const char* const DOC =
    "Windows games from an agent (native Windows, or WSL where most coding agents live).\n"
    "\n"
    "    qv win setup                                  # copy the PowerShell tools + fetch an ffmpeg with gfxcapture "
    "(SHA-256 checked)\n"
    "    qv win ps [name]                              # processes with windows: pid, name, title\n"
    "    qv win kill <pid>                             # by exact PID only (never by pattern)\n"
    "    qv win launch --steam 105600 [-- args]        # or: qv win launch \"C:\\\\Games\\\\Foo\\\\foo.exe\" -- "
    "-windowed\n"
    "    qv win shot --exe AoE2DE_s.exe out.png [--scale 0.33]    # one frame of the game window (GPU-safe capture)\n"
    "    qv win drive --proc AoE2DE_s \"focus\" \"click 640 360\" \"key 0x1B\"   # input (WinDrive protocol, see "
    "qv/ps1)\n"
    "    qv win record --exe Game.exe --out C:\\\\caps\\\\take1 --seconds 30  # video (gfxcapture) + game-only audio\n"
    "    qv video mux C:\\\\caps\\\\take1.mkv C:\\\\caps\\\\take1.audio.raw C:\\\\caps\\\\take1.json out.mp4\n"
    "    qv win reg get \"HKCU\\\\Software\\\\Foo\" [value] | qv win reg set KEY VALUE DATA [--type REG_DWORD]\n"
    "\n"
    "Why these tools: games render with the GPU, so GDI screen grabs are black - Windows.Graphics.Capture\n"
    "(ffmpeg's gfxcapture) gets the real frames of one window even when covered. Many games talk to WASAPI\n"
    "directly, so the only clean way to get just the game's sound is a process-loopback capture. Input goes\n"
    "through SendInput only while the game is the foreground window, so nothing leaks into other apps.\n"
    "Lessons: never block the game's main thread when stopping a recording; write .mkv (survives a kill);\n"
    "NVENC H.264 tops out at 4096 px wide (ultrawide: crop or use HEVC); a crashed game's crash reporter\n"
    "(BugSplat etc.) can make Steam refuse to relaunch - list and kill it by PID.\n";

namespace {

// Windows programs that do not answer within this long are taken as failed
// rather than holding the command forever.
constexpr int PROGRAM_TIMEOUT = 60;

// WSL finds a Windows program only under its full file name, so "taskkill" becomes "taskkill.exe"
// there.
std::string prog(const char* name) { return is_wsl() ? std::string(name) + ".exe" : name; }

// The text to show for a finished program: its standard output, or its error output when the first
// is empty, without the carriage returns of Windows line ends.
std::string shown(const master_mk::Proc& p) {
  const std::string& raw = !p.out.empty() ? p.out : p.err;
  return vove::strip(vove::replace_all(vove::decode_utf8_replace(raw), "\r", ""));
}

// A program that couldn't be started, ran out of time or returned a nonzero code counts as failed
// alike.
bool failed(const master_mk::Proc& p) { return p.err_no != 0 || p.timed_out || p.code != 0; }

// Inside single quotes PowerShell expands nothing, and a quote is written by doubling it: it's
// becomes 'it''s'. Text from the command line has to go through here before it joins a script.
std::string ps_quote(const std::string& s) { return "'" + vove::replace_all(s, "'", "''") + "'"; }

}  // namespace

void check_platform() {
  if (is_wsl()) return;
  vove::eprint(
      "qv: `qv win` drives Windows games (native Windows or WSL). On Linux use xdotool/ydotool + ffmpeg "
      "x11grab/pipewire; on macOS use screencapture + ffmpeg avfoundation (see skills/game-automation).");
  // Thrown rather than ending the process on the spot, so that ffmpeg_win can catch it and carry
  // on with the configured path alone.
  throw vove::Exit(1);
}

// A Windows program started from a Linux folder gets a \\wsl network path as its current folder,
// which cmd.exe doesn't accept. Starting from /mnt/c avoids that; an empty result is used when not
// under WSL or when that mount is absent.
std::string wsl_cwd() { return is_wsl() && vove::is_dir("/mnt/c") ? "/mnt/c" : ""; }

// Runs the script and returns its output with carriage returns removed but not stripped, so
// callers strip it themselves. Any failure ends the command through die, and callers never see a
// partial result.
std::string powershell(const std::string& script, int timeout_s) {
  check_platform();
  master_mk::Proc p = master_mk::run_proc(
      {ps_exe(), "-NoProfile", "-NonInteractive", "-Command", std::string(PS_UTF8) + script}, wsl_cwd(), nullptr,
      timeout_s);
  if (p.err_no != 0 || p.timed_out || p.code != 0) {
    const std::string err = vove::strip(vove::decode_utf8_replace(p.err));
    // Counts code points, since cpslice works in those: bytes of the form 10xxxxxx continue a
    // character and are skipped, so the two bytes of "é" count once. With 2000 code points the
    // slice is 500 to 2000, keeping the end of the message.
    std::int64_t n = 0;
    for (unsigned char c : err) n += (c & 0xC0) != 0x80;
    die("powershell failed: " + vove::cpslice(err, n > 1500 ? n - 1500 : 0, n));
  }
  return vove::replace_all(vove::decode_utf8_replace(p.out), "\r", "");
}

// Asks Windows for the folder on each call, which starts a PowerShell process every time, so keep
// the result where it is needed repeatedly. The folder exists on return, and the path is in POSIX
// form; use to_win before handing it to a Windows program.
std::string local_appdata() {
  const std::string base = to_posix(vove::strip(powershell("[Environment]::GetFolderPath('LocalApplicationData')", 60)));
  const std::string folder = vove::path_join(base, "quavik");
  vove::makedirs(folder);
  return folder;
}

// Splits by Windows rules even when running on Linux, so both separators count. "C:foo.exe" has
// none, and only its drive is cut, giving "foo.exe"; a path that ends in a separator gives an
// empty name.
std::string nt_basename(const std::string& p) {
  const std::size_t k = p.find_last_of("\\/");
  if (k != std::string::npos) return p.substr(k + 1);
  if (p.size() >= 2 && p[1] == ':') return p.substr(2);
  return p;
}

// The drive is set aside and put back at the end: "C:\Games\Foo\foo.exe" gives "C:\Games\Foo". A
// bare "foo.exe" gives an empty string, which launch takes as no folder to start in.
std::string nt_dirname(const std::string& p) {
  std::string drive, rest = p;
  if (p.size() >= 2 && p[1] == ':') {
    drive = p.substr(0, 2);
    rest = p.substr(2);
  }
  const std::size_t k = rest.find_last_of("\\/");
  if (k == std::string::npos) return drive;
  std::string head = rest.substr(0, k + 1);
  // Trailing separators are trimmed unless the head is nothing else. "C:\foo.exe" must give "C:\",
  // because "C:" alone means the current folder on that drive.
  if (head.find_first_not_of("\\/") != std::string::npos)
    while (!head.empty() && (head.back() == '\\' || head.back() == '/')) head.pop_back();
  return drive + head;
}

// The --exe option is a regex but may also be a full path. Only text that begins like a path (a
// drive with a separator, two backslashes, or "/") is cut to its file name; "Game\d+\.exe" holds
// backslashes too and must come through whole.
std::string exe_name(const std::string& p) {
  // Bytes stand in for code points here, which is enough because the pattern looks only at ASCII
  // characters at the start.
  const std::vector<std::uint32_t> cps(p.begin(), p.end());
  if (vove::re::compile("[A-Za-z]:[\\\\/]|\\\\\\\\|/").match_at(cps, 0).matched) return nt_basename(p);
  return p;
}

// weakly_canonical accepts a path whose last parts don't exist yet, so an output file can be
// resolved before it is written. If it fails, the plain absolute path is returned.
std::string resolve(const std::string& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(p), ec);
  std::filesystem::path canon = std::filesystem::weakly_canonical(abs, ec);
  return (ec ? abs : canon).string();
}

// Makes sure the script on disk matches the built-in text, then returns its Windows path for
// PowerShell. Any name other than "WinDrive.ps1" gets the loopback script's text, so a third tool
// needs its own case here.
std::string tool_path(const std::string& name) {
  const std::string& text = name == "WinDrive.ps1" ? windrive_ps1() : procloopback_ps1();
  const std::string path = vove::path_join(vove::path_join(local_appdata(), "tools"), name);
  vove::makedirs(vove::dirname(path));
  struct stat st;
  // An identical copy is left alone; an edited or missing one is replaced
  // whole, so a script that PowerShell is about to run is never half written.
  if (!(::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        vove::sha256_hex(slurp(path)) == vove::sha256_hex(text)))
    spit_replace(path, text);
  return to_win(path);
}

// Lists processes that own a main window, as a list of dicts with Id, ProcessName and
// MainWindowTitle. The name is matched as a prefix, so "AoE" is sent as 'AoE*'; an empty name
// lists them all.
vove::Val processes(const std::string& name) {
  std::string cmd = "Get-Process";
  if (!name.empty()) cmd += " -Name " + ps_quote(name + "*");
  cmd += " -ErrorAction SilentlyContinue | Where-Object { $_.MainWindowHandle -ne 0 } | Select-Object Id,ProcessName,"
         "MainWindowTitle | ConvertTo-Json -Compress";
  const std::string out = vove::strip(powershell(cmd, 60));
  // With no match the silenced Get-Process prints nothing, and empty text isn't valid JSON.
  if (out.empty()) return vove::Val::list();
  vove::Val v = vove::loads(out);
  // ConvertTo-Json writes a single result as a bare object, not an array of one; wrapping it lets
  // main_ loop over a list in every case.
  return v.is_list() ? v : vove::Val::list({v});
}

// Prints what taskkill said whether or not it worked, and returns false on failure so that main_
// can exit with 1.
bool kill_pid(std::int64_t pid) {
  master_mk::Proc p =
      master_mk::run_proc({prog("taskkill"), "/PID", std::to_string(pid), "/F"}, "", nullptr, PROGRAM_TIMEOUT);
  vove::out(vove::control_escape_text(shown(p) + "\n"));
  return !failed(p);
}

void launch(const std::string& target, const std::vector<std::string>& args, bool steam) {
  // cmd.exe parses its command line again: these characters would start
  // further commands or expand variables, even inside quotes.
  auto unsafe = [](const std::string& s) {
    for (unsigned char c : s)
      if (c == '&' || c == '|' || c == '<' || c == '>' || c == '^' || c == '%' || c == '"' || c < 0x20 || c == 0x7F)
        return true;
    return false;
  };
  for (const std::string& s : args)
    if (unsafe(s)) die("launch: " + s + " holds a character that cmd.exe would act on");
  // "start" takes a first quoted argument as the window title. The empty string fills that place,
  // or a quoted path would be read as the title and not run.
  std::vector<std::string> argv = {prog("cmd"), "/c", "start", ""};
  if (steam) {
    // The id becomes part of the address, so anything but digits is refused, including an empty
    // id.
    if (target.empty() || target.find_first_not_of("0123456789") != std::string::npos)
      die("launch: the Steam app id must be digits");
    std::string address;
    if (args.empty()) {
      address = "steam://rungameid/" + target;
    } else {
      std::string joined;
      for (std::size_t k = 0; k < args.size(); ++k) joined += (k ? " " : "") + args[k];
      address = "steam://run/" + target + "//" + joined + "/";
    }
    argv.push_back(address);
  } else {
    if (unsafe(target)) die("launch: " + target + " holds a character that cmd.exe would act on");
    const std::string winpath = to_win(target);
    // The path is checked again after conversion because this form, not the one typed, is what
    // cmd.exe will parse.
    if (unsafe(winpath)) die("launch: " + winpath + " holds a character that cmd.exe would act on");
    const std::string folder = nt_dirname(winpath);
    if (!folder.empty()) {
      // Many programs open their data files relative to the current folder, so the game is started
      // in its own.
      argv.push_back("/D");
      argv.push_back(folder);
    }
    argv.push_back(winpath);
    argv.insert(argv.end(), args.begin(), args.end());
  }
  // "start" returns once the program is launched, so the limit covers the handover and not the
  // time the game runs.
  master_mk::run_proc(argv, wsl_cwd(), nullptr, 30);
}

// Gets the id of one running process by exact name. Get-Process names have no extension, so
// "AoE2DE_s.exe" is looked up as "AoE2DE_s", with ".exe" recognised in any letter case. When
// several match, the first one listed is returned.
std::optional<std::int64_t> pid_of(const std::string& exe) {
  std::string name = exe;
  if (name.size() >= 4 && vove::lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
  const std::string out = vove::strip(powershell(
      "Get-Process -Name " + ps_quote(name) + " -ErrorAction SilentlyContinue | Select-Object -First 1 | "
      "ForEach-Object { $_.Id }",
      60));
  // Empty output means no such process. The length limit keeps stoll from overflowing: a number of
  // 18 digits always fits in 64 bits, while one of 19 may not.
  if (out.empty() || out.find_first_not_of("0123456789") != std::string::npos || out.size() > 18) return std::nullopt;
  return std::stoll(out);
}

// For "get", queries a whole key, or one value when it is named. Every other action is treated as
// a write, which the parser's choices limit to "set". A write exports the key first and goes ahead
// only if that worked or the key is new. Returns whether the final reg command succeeded.
bool reg_cmd(const std::string& action, const std::string& key, const std::string& value, const std::string& data,
             const std::string& type) {
  const std::string program = prog("reg");
  std::vector<std::string> argv;
  if (action == "get") {
    argv = {program, "query", key};
    if (!value.empty()) {
      argv.push_back("/v");
      argv.push_back(value);
    }
  } else {
    const std::string folder = vove::path_join(local_appdata(), "reg-backups");
    vove::makedirs(folder);
    std::string stem;
    // Turns the key into a file name: separators become "_" and colons are dropped, so
    // "HKCU\Software\Foo" gives "HKCU_Software_Foo". The local time is appended to keep earlier
    // backups of the same key.
    for (char c : key) {
      if (c == ':') continue;
      stem += (c == '\\' || c == '/') ? '_' : c;
    }
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", &tm);
    const std::string backup = vove::path_join(folder, stem + "-" + when + ".reg");
    // The reg program needs a Windows path for the file, while the message below shows the local
    // one. "/y" stops it from waiting for an answer if the file exists.
    master_mk::Proc ex = master_mk::run_proc(
        {program, "export", key, is_wsl() ? to_win(backup) : backup, "/y"}, "", nullptr, PROGRAM_TIMEOUT);
    if (failed(ex)) {
      // A key that exists but could not be exported would be changed with
      // no way back; only a key that does not exist yet goes ahead.
      master_mk::Proc q = master_mk::run_proc({program, "query", key}, "", nullptr, PROGRAM_TIMEOUT);
      if (!failed(q)) die("reg: could not back up " + key + "; nothing changed");
      vove::out("backup: none (new key)\n");
    } else {
      vove::out(vove::control_escape_text("backup: " + backup + "\n"));
    }
    // "/f" overwrites an existing value without asking; there is nobody at the prompt to answer.
    argv = {program, "add", key, "/v", value, "/t", type, "/d", data, "/f"};
  }
  master_mk::Proc p = master_mk::run_proc(argv, "", nullptr, PROGRAM_TIMEOUT);
  vove::out(vove::control_escape_text(shown(p) + "\n"));
  return !failed(p);
}

// Registers the "win" subcommands and their options with the parser; registry access is in
// reg_cmd. The names declared here are the keys main_ and its helpers read from args, with dashes
// as underscores ("--no-audio" is read as "no_audio"), so rename both sides together.
void reg(vove::Parser& p) {
  vove::Parser& g = group_parser(p, "win", DOC, "Windows/WSL: screenshots, recording with game-only audio, input, processes");
  vove::Parser& su = g.sub("setup", "");
  su.help = "install the PowerShell tools and a gfxcapture-capable ffmpeg";
  su.opt({"--force"}).store_true().help = "re-download ffmpeg";
  vove::Parser& ps = g.sub("ps", "");
  ps.help = "processes that have a window";
  ps.pos("name").nargs = "?";
  vove::Parser& kill = g.sub("kill", "");
  kill.help = "kill by exact PID";
  kill.pos("pid").type = "int";
  vove::Parser& la = g.sub("launch", "");
  la.help = "start a game (exe path or --steam APPID)";
  la.pos("target");
  la.pos("args").nargs = "*";
  la.opt({"--steam"}).store_true();
  // Window selection, shared by shot and record after their own options.
  auto window = [](vove::Parser& sp) {
    sp.opt({"--exe"}).help = "window's executable name, e.g. AoE2DE_s.exe (regex; a full path is cut to its file name)";
    sp.opt({"--hwnd"}).type = "int";
    sp.opt({"--title"}).help = "window title regex";
  };
  vove::Parser& sh = g.sub("shot", "");
  sh.help = "screenshot of a game window";
  sh.pos("output");
  vove::Arg& scale = sh.opt({"--scale"});
  scale.type = "float";
  scale.help = "also write a scaled copy (e.g. 0.33) that is cheap to look at";
  window(sh);
  vove::Parser& rec = g.sub("record", "");
  rec.help = "record a game window + its audio";
  vove::Arg& out = rec.opt({"--out"});
  out.required = true;
  out.required_set = true;
  out.help = "base path (Windows or WSL path); writes .mkv/.audio.raw/.json";
  rec.opt({"--seconds"}).type = "float";
  vove::Arg& fps = rec.opt({"--fps"});
  fps.type = "int";
  fps.def(30);
  rec.opt({"--no-audio"}).store_true();
  rec.opt({"--crop"}).help = "left:top:right:bottom px to cut (e.g. ultrawide -> centre 16:9)";
  vove::Arg& pid = rec.opt({"--pid"});
  pid.type = "int";
  pid.help = "process to capture audio from, when --exe is ambiguous (e.g. two java.exe)";
  window(rec);
  vove::Parser& dr = g.sub("drive", "");
  dr.help = "send WinDrive commands to a game window";
  vove::Arg& proc = dr.opt({"--proc"});
  proc.required = true;
  proc.required_set = true;
  proc.help = "process name without .exe";
  dr.pos("commands").nargs = "+";
  dr.opt({"--no-retry"}).store_true();
  vove::Parser& rg = g.sub("reg", "");
  rg.help = "read / set registry values (set backs the key up first)";
  // reg_cmd writes on anything that isn't "get", so this list is what keeps a mistyped action from
  // becoming a change.
  rg.pos("action").choices = {"get", "set"};
  rg.pos("key");
  rg.pos("value").nargs = "?";
  rg.pos("data").nargs = "?";
  rg.opt({"--type"}).def("REG_DWORD");
}

namespace {

// An option that wasn't given reads as 0, so the functions called with it can't tell a missing
// --hwnd or --pid from an explicit 0.
std::int64_t int_opt(const vove::Val& args, const char* key) {
  const vove::Val v = vove::get(args, key);
  return v.is_none() ? 0 : vove::to_int(v);
}

// A length of time from the command line: never NaN, infinite or negative.
double seconds_opt(const vove::Val& args, const char* key) {
  const vove::Val v = vove::get(args, key);
  if (v.is_none()) return 0;
  const double s = vove::to_float(v);
  if (!std::isfinite(s) || s < 0) die(std::string("--") + key + " must be a finite number of seconds, 0 or more");
  return s;
}

// Records until the time is up or Enter is pressed, then prints the result of stop() as JSON. Crop
// and duration are parsed before the Recorder is built, so a bad value fails with nothing started.
void record(const vove::Val& args) {
  std::vector<std::int64_t> crop;
  const std::string c = vove::S(args, "crop");
  // "240:0:240:0" becomes the four numbers 240, 0, 240, 0; without --crop the list stays empty.
  if (!c.empty())
    for (const std::string& piece : vove::split(c, ":")) crop.push_back(vove::to_int(vove::Val(vove::strip(piece))));
  const double seconds = seconds_opt(args, "seconds");
  Recorder rec(vove::S(args, "exe"), vove::S(args, "out"), int_opt(args, "hwnd"), vove::S(args, "title"),
               int_opt(args, "fps"), !vove::truthy(vove::get(args, "no_audio")), crop, int_opt(args, "pid"));
  rec.start();
  vove::DumpOpts opts;
  opts.indent = 1;
  try {
    // A duration of 0 means the same as none: wait for the user.
    if (seconds > 0) {
      sleep_s(seconds);
    } else {
      // Text already queued through the out functions has to appear before the prompt, which is
      // written straight to stdout and flushed because it has no newline.
      vove::flush();
      const std::string prompt = "recording - press Enter to stop ";
      ::fwrite(prompt.data(), 1, prompt.size(), stdout);
      std::fflush(stdout);
      std::string line;
      // End of input stops the recording just as Enter does, so with stdin closed it ends at once;
      // pass --seconds when running unattended.
      for (int ch; (ch = std::fgetc(stdin)) != EOF && ch != '\n';) line += static_cast<char>(ch);
    }
  } catch (...) {
    // An error while waiting must still stop the recording and report what was written, before the
    // error goes on to the caller.
    vove::out(vove::dumps(rec.stop(), opts) + "\n");
    throw;
  }
  vove::out(vove::dumps(rec.stop(), opts) + "\n");
  // No frames at all is a failed recording, whatever else was written.
  if (!rec.frames_ok) throw vove::Exit(1);
}

// Sends the commands in the order given over one Drive and prints each reply beside its command.
// The first one that throws ends the run, and the rest aren't sent.
void drive(const vove::Val& args) {
  Drive d(vove::S(args, "proc"));
  vove::out(vove::control_escape_text(d.ready + "\n"));
  const bool retry = !vove::truthy(vove::get(args, "no_retry"));
  try {
    const vove::Val cmds = vove::get(args, "commands");
    if (cmds.is_list())
      for (const vove::Val& c : *cmds.l) {
        const std::string line = vove::pystr(c);
        const std::string reply = d.cmd(line, retry);
        vove::out(vove::control_escape_text(line + " -> " + reply + "\n"));
      }
  } catch (...) {
    // The session is closed on this path too, and the error is passed on afterwards.
    d.close();
    throw;
  }
  d.close();
}

}  // namespace

// Runs the subcommand named in "cmd". Failures leave by throwing, with Exit(1) when kill or reg
// reports false, so the 0 at the end is reached only when nothing threw.
int main_(const vove::Val& args) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd == "ps") {
    const vove::Val list = processes(vove::S(args, "name"));
    // One row per process: the id right-aligned to 7 columns, the name padded to 28, then the
    // window title last because its length varies.
    for (const vove::Val& r : *list.l)
      vove::out(vove::control_escape_text(vove::rjust(vove::pystr(vove::get(r, "Id")), 7) + "  " +
                vove::ljust(vove::pystr(vove::get(r, "ProcessName")), 28) + " " +
                vove::pystr(vove::get(r, "MainWindowTitle")) + "\n"));
  } else if (cmd == "kill") {
    const vove::Val pid = vove::get(args, "pid");
    if (!kill_pid(pid.is_none() ? 0 : vove::to_int(pid))) throw vove::Exit(1);
  } else if (cmd == "launch") {
    std::vector<std::string> rest;
    const vove::Val a = vove::get(args, "args");
    if (a.is_list())
      for (const vove::Val& v : *a.l) rest.push_back(vove::pystr(v));
    launch(vove::S(args, "target"), rest, vove::truthy(vove::get(args, "steam")));
  } else if (cmd == "shot") {
    const vove::Val scale = vove::get(args, "scale");
    vove::out(vove::control_escape_text(shot(vove::S(args, "output"), vove::S(args, "exe"), int_opt(args, "hwnd"), vove::S(args, "title"),
                   scale.is_none() ? 0.0 : vove::to_float(scale), 20) +
              "\n"));
  } else if (cmd == "setup") {
    setup(args);
  } else if (cmd == "drive") {
    drive(args);
  } else if (cmd == "record") {
    record(args);
  } else if (cmd == "reg") {
    if (!reg_cmd(vove::S(args, "action"), vove::S(args, "key"), vove::S(args, "value"), vove::S(args, "data"),
                 vove::S(args, "type")))
      throw vove::Exit(1);
  }
  return 0;
}

}  // namespace vevazizov::modder::win
