// `qv win shot` and `qv win record`: one frame, or a video, of one game
// window through ffmpeg's gfxcapture source, which sees the real frames of a
// GPU-drawn window even when it is covered; a recording also takes the
// game's own sound through the process-loopback script. The game itself is
// never signalled or waited on: only our own children are asked to stop
// (a request on their standard input) and killed when they do not.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/img.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

namespace {

// Builds gfxcapture command lines for ffmpeg and runs them, once for a still and as a long-lived
// child for a recording. source picks the window for both; filter_chain and encoder_args shape the
// recording only. Recorder::start launches the audio script before ffmpeg and notes a steady clock
// time for each, and Recorder::stop turns the difference into the audio offset written to the JSON
// file. stop therefore depends on the children, times and audio_ok flag that start left behind.
// Paths exist in two forms under WSL: Windows form for the child programs, POSIX form for files
// opened here.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The last n code points of a text.
std::string tail_cps(const std::string& text, std::int64_t n) {
  // Counts code points by skipping UTF-8 continuation bytes, whose top bits are 10, so a two-byte
  // letter counts once and the cut never splits a character.
  std::int64_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count > n ? vove::cpslice(text, count - n, count) : text;
}

// The length test comes first because substr would throw on a start position below zero. Upper
// case such as GAME.EXE is accepted.
bool ends_with_exe(const std::string& s) { return s.size() >= 4 && vove::lower(s.substr(s.size() - 4)) == ".exe"; }

std::string escape_chars(const std::string& text, const char* chars) {
  std::string out;
  for (char c : text) {
    // strchr also finds the terminating zero of chars, so a zero byte in the text has to be
    // excluded by hand.
    if (std::strchr(chars, c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// ffmpeg unescapes a value twice, once for the filter graph and once for the option, so it is
// escaped for the option first and for the graph second. A title a:b becomes a\:b and then a\\:b.
// In the opposite order the backslashes would not survive the two readings.
std::string ff_value(const std::string& text) { return escape_chars(escape_chars(text, "':\\"), "',;[\\]"); }

// The window is chosen by handle first, then by program name, then by title; the first one given
// wins and the others are ignored. With none of them the run ends.
std::string source(const std::string& exe, std::int64_t hwnd, const std::string& title, bool cursor,
                   const std::vector<std::int64_t>& crop) {
  std::string sel;
  if (hwnd != 0) {
    sel = "hwnd=" + std::to_string(hwnd);
  } else if (!exe.empty()) {
    std::string name = exe_name(exe);
    // The name may be given without its extension: game becomes game.exe.
    if (!ends_with_exe(name)) name += ".exe";
    sel = "window_exe=" + ff_value(name);
  } else if (!title.empty()) {
    sel = "window_title=" + ff_value(title);
  } else {
    die("give --exe, --hwnd or --title");
  }
  std::string c;
  // The four numbers are pixels to cut from the left, top, right and bottom edges, not a
  // rectangle. A list of any other length means no crop.
  if (crop.size() == 4)
    c = ":crop_left=" + std::to_string(crop[0]) + ":crop_top=" + std::to_string(crop[1]) +
        ":crop_right=" + std::to_string(crop[2]) + ":crop_bottom=" + std::to_string(crop[3]);
  // The captured frames live in GPU memory, and hwdownload copies them to normal memory, where the
  // software filters and encoders can use them.
  return "gfxcapture=" + sel + ":capture_cursor=" + (cursor ? "1" : "0") + ":max_framerate=60" + c +
         ",hwdownload,format=bgra";
}

std::string shot(const std::string& output, const std::string& exe, std::int64_t hwnd, const std::string& title,
                 double scale, int limit) {
  // An empty name stays empty, so source can move on to the title.
  const std::string name = exe.empty() ? exe : exe_name(exe);
  const std::string ffmpeg = *ffmpeg_win(true);
  warn_auto_hdr(name);
  const std::string path = resolve(output);
  make_parents(path);
  // ffmpeg is a Windows program, so under WSL it gets the Windows form of the path, while the
  // checks below use the local one.
  const master_mk::Proc p = master_mk::run_proc(
      {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source(name, hwnd, title, false, {}),
       "-frames:v", "1", is_wsl() ? to_win(path) : path},
      "", nullptr, limit);
  // An exit code of 0 is not enough: the picture must also exist. The error shows the last 800
  // code points of ffmpeg's output, where the final message stands.
  struct stat st;
  if (p.err_no != 0 || p.timed_out || p.code != 0 || ::stat(path.c_str(), &st) != 0)
    die("capture failed (is the window open and not minimized?): " +
        tail_cps(vove::strip(vove::decode_utf8_replace(p.err)), 800));
  // A scale of 0 or less skips the small copy. Sizes are cut to whole pixels but never below 1:
  // 1080 at 0.33 gives 356.
  if (scale > 0) {
    const img::Image im = img::load(path);
    const auto side = [&](std::int64_t v) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(v * scale)); };
    const img::Image small = img::resize(im, side(im.w), side(im.h), img::LANCZOS);
    // shots/a.png gets shots/a_small.png beside it. Its path is printed here, while the full
    // picture's path is returned.
    const std::string small_path = vove::path_join(vove::dirname(path), stem_of(path) + "_small.png");
    img::save_bytes_as(small_path, img::encode_png_raw(small.w, small.h, 6, small.px));
    vove::out(vove::control_escape_text(small_path + "\n"));
  }
  return path;
}

std::string filter_chain(const std::string& enc, std::int64_t fps) {
  std::vector<std::string> parts = {"fps=" + std::to_string(fps)};
  // NVENC's H.264 encoder takes at most 4096 pixels of width.
  if (enc == "h264_nvenc") parts.push_back("scale='min(iw,4096)':-2");
  // yuv420p stores colour for blocks of 2 by 2 pixels, so both sides must be even: 1365x767
  // becomes 1364x766. It follows the optional scale, which may leave an odd width.
  parts.push_back("crop=trunc(iw/2)*2:trunc(ih/2)*2");
  // Converts to BT.709 in limited range, matching the colour tags that Recorder::start puts on the
  // stream. Changing one without the other would shift the colours on playback.
  parts.push_back("scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
  return vove::join(parts, ",");
}

// Each hardware encoder has its own option for quality. Any other name falls back to libx264 with
// a fixed crf of 18, where the quality argument has no effect.
std::vector<std::string> encoder_args(const std::string& enc, std::int64_t quality) {
  const std::string q = std::to_string(quality);
  if (enc == "h264_nvenc") return {"-c:v", "h264_nvenc", "-preset", "p4", "-cq", q};
  if (enc == "h264_amf") return {"-c:v", "h264_amf", "-quality", "quality", "-qp_i", q, "-qp_p", q};
  if (enc == "h264_qsv") return {"-c:v", "h264_qsv", "-global_quality", q};
  return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18"};
}

// out is a base path: .mkv, .audio.raw, .json and .ffmpeg.log are appended to it later. Under WSL
// it is turned into Windows form unless its second character is a colon, as in C:\takes\one.
Recorder::Recorder(const std::string& exe_, const std::string& out_, std::int64_t hwnd_, const std::string& title_,
                   std::int64_t fps_, bool audio, const std::vector<std::int64_t>& crop_, std::int64_t pid_)
    : exe(exe_.empty() ? exe_ : exe_name(exe_)),
      title(title_),
      out(out_),
      hwnd(hwnd_),
      fps(fps_),
      pid(pid_),
      want_audio(audio),
      crop(crop_),
      audio_info(vove::Val::dict()) {
  if (is_wsl() && !(out.size() >= 2 && out[1] == ':')) out = to_win(resolve(out));
}

void Recorder::start() {
  const std::string ffmpeg = *ffmpeg_win(true);
  warn_auto_hdr(exe);
  const std::string enc = encoder();
  const std::string chain = filter_chain(enc, fps);
  const std::vector<std::string> enc_args = encoder_args(enc, quality);
  // ffmpeg and the audio script write into the base path's folder but do not
  // make it.
  make_parents(to_posix(out));
  t_audio = now_ns();
  if (want_audio) {
    // A given pid wins over the lookup by program name. 0 means no target, and then the recording
    // goes on without sound.
    std::int64_t target = pid;
    if (target == 0 && !exe.empty()) {
      const auto found = pid_of(exe);
      if (found && *found != 0) target = *found;
    }
    if (target == 0) {
      vove::eprint("no pid for audio capture (give --exe or --pid); recording video only");
    } else {
      // The child is kept even if its start line turns out to be unusable, so that stop can still
      // end it.
      audio_child = std::make_unique<Child>();
      if (!audio_child->start({ps_exe(), "-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                               tool_path("ProcLoopback.ps1"), "-TargetPid", std::to_string(target), "-Out",
                               out + ".audio.raw"},
                              wsl_cwd(), true, ErrTo::discard, ""))
        die("could not start PowerShell for the audio capture");
      // Waits for the script's first line before going on, so ffmpeg starts after the audio side
      // has answered. No line at all is read as an empty object, which leaves audio_ok false. The
      // time is taken again here because launching PowerShell may take a while.
      std::string line = vove::strip(audio_child->readline());
      if (line.empty()) line = "{}";
      audio_info = vove::loads(line);
      t_audio = now_ns();
      // Only a start line that names its start time vouches for a fresh audio
      // file: an older take's file must never be muxed as this one's.
      audio_ok = audio_info.is_dict() && !vove::get(audio_info, "start_hns").is_none();
      if (!audio_ok) vove::eprint("qv: warning: audio capture failed; recording video only");
    }
  }
  t_video = now_ns();
  // The log is opened on this side, so it needs the POSIX form, while the .mkv path goes to ffmpeg
  // as it is.
  log = to_posix(out) + ".ffmpeg.log";
  std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   source(exe, hwnd, title, false, crop), "-vf", chain};
  argv.insert(argv.end(), enc_args.begin(), enc_args.end());
  // Flushing after each packet puts the data on disk as it comes, so a child that has to be killed
  // leaves behind what it has written. Matroska can be read even when the file was not closed
  // properly.
  for (const char* a : {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_range", "tv", "-flush_packets", "1"})
    argv.push_back(a);
  argv.push_back(out + ".mkv");
  video_child = std::make_unique<Child>();
  if (!video_child->start(argv, "", false, ErrTo::file, log)) die("could not start ffmpeg: " + ffmpeg);
}

vove::Val Recorder::stop() {
  if (video_child) {
    // q is ffmpeg's own quit key and lets it finish the file. It gets 20 seconds before it is
    // killed.
    video_child->send("q");
    if (!video_child->wait(20)) {
      vove::eprint("ffmpeg ignored q; killing it");
      video_child->kill_now();
    }
  }
  vove::Val result = vove::Val::dict();
  result.d->set("video", vove::Val(out + ".mkv"));
  if (audio_child) {
    // A line break asks the audio script to end. If it cannot be sent, or the script is still
    // running after 10 seconds, the child is killed.
    if (!audio_child->send("\n") || !audio_child->wait(10)) audio_child->kill_now();
    // audio_ok is set only when audio_info is a dictionary, which is what makes reading its items
    // valid here.
    if (audio_ok) {
      for (const auto& [k, v] : audio_info.d->items) result.d->set(k, v);
      result.d->set("audio", vove::Val(out + ".audio.raw"));
      // Nanoseconds between the two starts become seconds, plus a fixed 0.3: a gap of 450000000
      // gives 0.75. The value is rounded to three decimals through its text form.
      const double off = static_cast<double>(t_video - t_audio) / 1e9 + 0.3;
      result.d->set("audio_offset_s", std::isfinite(off) ? vove::Val(std::stod(vove::fmt_f(off, 3))) : vove::Val(off));
    }
  }
  vove::DumpOpts opts;
  opts.indent = 1;
  // Written for a recording without sound too; it then holds only the video path.
  spit(to_posix(out) + ".json", vove::dumps(result, opts));
  const std::string mkv = to_posix(out) + ".mkv";
  struct stat st;
  // An empty file counts as no frames, since ffmpeg may create the file before the first frame
  // arrives. This only warns, and the result is still returned.
  frames_ok = ::stat(mkv.c_str(), &st) == 0 && st.st_size > 0;
  if (!frames_ok) {
    std::string warning =
        "WARNING: no video frames were captured. gfxcapture only delivers a frame when the window redraws: a game "
        "that is paused, minimized or showing a static menu produces nothing (and ffmpeg can't react to 'q' until "
        "a frame arrives). Record while the game is actively rendering.";
    struct stat ls;
    if (::stat(log.c_str(), &ls) == 0 && S_ISREG(ls.st_mode)) {
      const std::string text = vove::strip(vove::decode_utf8_replace(slurp(log)));
      if (!text.empty()) warning += "\nffmpeg: " + tail_cps(text, 600);
    }
    vove::eprint(warning);
  }
  vove::out(vove::control_escape_text("recorded " + out + ".mkv " + (audio_ok ? "(+ audio)" : "") + "\n"));
  return result;
}

}  // namespace vevazizov::modder::win
