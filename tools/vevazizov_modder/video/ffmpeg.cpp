// The process side of `qv video`: ffmpeg with one argument prefix and one
// way of reporting failure, the media probe (ffprobe's JSON, else ffmpeg's
// banner), private temporary folders, and the value helpers every video
// command shares.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/fs_text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace vevazizov::modder::video {

// Returns only when ffmpeg exits with 0; a missing program, a timeout or an error code ends in
// die. -y overwrites an existing output, where ffmpeg would otherwise stop to ask.
ProcResult ff(const std::vector<std::string>& args, bool quiet) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-y"};
  if (quiet) argv.insert(argv.end(), {"-loglevel", "error"});
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string exe = master_mk::which("ffmpeg");
  if (exe.empty())
    die("ffmpeg not found on PATH (qv video needs it: winget install Gyan.FFmpeg / brew install ffmpeg / apt install "
        "ffmpeg)");
  // Only the copy that is run gets the resolved path; argv keeps the plain name "ffmpeg" for the
  // error report.
  std::vector<std::string> run = argv;
  run[0] = exe;
  ProcResult r = master_mk::run_proc(run, "", nullptr, master_mk::RENDER_SECONDS);
  if (r.code == 0) return r;
  if (r.timed_out) die("ffmpeg failed: " + master_mk::no_answer(exe, master_mk::RENDER_SECONDS));
  std::string cmd = vove::join(argv, " ");
  if (vove::cplen(cmd) > 3000) cmd = vove::cpslice(cmd, 0, 3000);
  std::string err = vove::decode_utf8_replace(r.err);
  const auto n = static_cast<std::int64_t>(vove::cplen(err));
  // The command is cut to its first 3000 characters but the error text to its last 3000, since
  // ffmpeg prints the cause of a failure near the end. Cutting by code points avoids splitting a
  // UTF-8 character.
  if (n > 3000) err = vove::cpslice(err, n - 3000, n);
  die("ffmpeg failed:\n" + cmd + "\n" + err);
}

// Asks ffmpeg to open the file without naming an output. It then exits with an error even for a
// good file, so the code is not checked and the facts are read from the banner on stderr.
vove::Val probe_ffmpeg(const std::string& path) {
  const std::string exe = master_mk::which("ffmpeg");
  if (exe.empty()) die("ffmpeg not found on PATH");
  ProcResult r = master_mk::run_proc({exe, "-hide_banner", "-i", path}, "", nullptr, master_mk::PROBE_SECONDS);
  if (r.timed_out) die("cannot read " + path + ": " + master_mk::no_answer(exe, master_mk::PROBE_SECONDS));
  const std::string text = vove::decode_utf8_replace(r.err);
  if (text.find("Invalid data") != std::string::npos || text.find("No such file") != std::string::npos) {
    const auto lines = vove::splitlines(vove::strip(text));
    die("cannot read " + path + ": " + (lines.empty() ? std::string() : lines.back()));
  }
  vove::Val out = vove::Val::dict();
  out.d->set("path", path);
  double duration = 0.0;
  vove::re::Match m = vove::re::search("Duration: (\\d+):(\\d+):([\\d.]+)", text);
  if (m.matched) {
    // "00:01:23.50" gives 60 from the hours and minutes plus 23.5, so 83.5 seconds. A banner with
    // no readable duration leaves 0.
    const long long hm = std::stoll(m.group(1)) * 3600 + std::stoll(m.group(2)) * 60;
    duration = static_cast<double>(hm) + vove::parse_float(m.group(3)).value_or(0.0);
  }
  out.d->set("duration", duration);
  // At least two digits are required before the x, so a codec tag such as "0x31637661" is not
  // mistaken for a frame size.
  m = vove::re::search("Stream #\\S+.*Video: .*?(\\d{2,5})x(\\d{2,5})", text);
  out.d->set("width", m.matched ? vove::Val(std::stoll(m.group(1))) : vove::Val());
  out.d->set("height", m.matched ? vove::Val(std::stoll(m.group(2))) : vove::Val());
  m = vove::re::search("([\\d.]+) fps", text);
  out.d->set("fps", m.matched ? vove::Val(vove::parse_float(m.group(1)).value_or(0.0)) : vove::Val());
  m = vove::re::search("Stream #\\S+.*Audio: .*?(\\d+) Hz", text);
  out.d->set("audio", m.matched);
  out.d->set("audio_rate", m.matched ? vove::Val(std::stoll(m.group(1))) : vove::Val());
  return out;
}

namespace {

// Rounds by printing and parsing back, which gives the double closest to the decimal text.
// Infinities and NaN are returned as they are.
double round_to(double x, int digits) {
  if (!std::isfinite(x)) return x;
  return vove::parse_float(vove::fmt_f(x, digits)).value_or(x);
}

}  // namespace

// Fills the same keys as probe_ffmpeg, so a caller need not know which program answered. Values
// that could not be found are null, apart from the duration, which becomes 0.
vove::Val probe(const std::string& path) {
  const std::string exe = master_mk::which("ffprobe");
  if (exe.empty()) return probe_ffmpeg(path);
  ProcResult r = master_mk::run_proc({exe, "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path},
                                     "", nullptr, master_mk::PROBE_SECONDS);
  if (r.timed_out) die("ffprobe " + path + ": " + master_mk::no_answer(exe, master_mk::PROBE_SECONDS));
  if (r.code != 0) die("ffprobe " + path + ": " + vove::strip(vove::decode_utf8_replace(r.err)));
  const vove::Val data = vove::loads(vove::decode_utf8_replace(r.out));
  vove::Val video = vove::Val::dict(), audio;
  bool have_video = false, have_audio = false;
  for (const vove::Val& s : vove::iter(jg(data, "streams", vove::Val::list()))) {
    const std::string kind = vove::pystr(jg(s, "codec_type", vove::Val()));
    // The first stream of each kind wins, so a later video stream such as cover art does not
    // replace the footage.
    if (kind == "video" && !have_video) video = s, have_video = true;
    if (kind == "audio" && !have_audio) audio = s, have_audio = true;
  }
  const vove::Val r_ = jg(video, "avg_frame_rate", vove::Val());
  const std::string rate = vove::truthy(r_) ? vove::pystr(r_) : "0/1";
  const auto slash = rate.find('/');
  // The rate comes as a fraction: "30000/1001" gives 29.97. A rate without a slash is divided by
  // 1, and "0/0" has a zero denominator and makes fps null below.
  const double num = num_of(vove::Val(slash == std::string::npos ? rate : rate.substr(0, slash)));
  const double den = num_of(vove::Val(slash == std::string::npos ? std::string("1") : rate.substr(slash + 1)));
  const vove::Val fmt = jg(data, "format", vove::Val::dict());
  vove::Val d = jg(fmt, "duration", vove::Val());
  // The container's duration is preferred, then the video stream's, then 0.
  if (!vove::truthy(d)) d = jg(video, "duration", vove::Val());
  if (!vove::truthy(d)) d = vove::Val(0);
  vove::Val out = vove::Val::dict();
  out.d->set("path", path);
  out.d->set("duration", num_of(d, 0));
  out.d->set("width", jg(video, "width", vove::Val()));
  out.d->set("height", jg(video, "height", vove::Val()));
  out.d->set("fps", den != 0 ? vove::Val(round_to(num / den, 3)) : vove::Val());
  out.d->set("audio", have_audio);
  if (have_audio) {
    // ffprobe writes the sample rate as a string, which num_of parses; finite then keeps the cast
    // to an integer in range.
    const double sr = finite(num_of(jg(audio, "sample_rate", vove::Val()), 0), "sample_rate");
    out.d->set("audio_rate", static_cast<long long>(sr));
  } else {
    out.d->set("audio_rate", vove::Val());
  }
  return out;
}

std::string mkdtemp_qv(const std::string& prefix) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::random_device rd("/dev/urandom");
  for (int i = 0; i < 1000; ++i) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rd()));
    // Without a system temporary folder the name is relative, so the folder is made in the current
    // directory.
    const std::filesystem::path p = (ec ? std::filesystem::path() : base) / (prefix + hex);
    // A private folder: the segment files and overlays are the user's footage.
    if (::mkdir(p.c_str(), 0700) == 0) return u8native(p);
  }
  die("cannot create a temporary folder");
}

// The default stands in for a missing key or a value that is not an object. A key that is present
// with null returns null, so callers that cannot take null need a check of their own.
vove::Val jg(const vove::Val& d, const std::string& key, vove::Val def) {
  if (d.is_dict() && d.d->has(key)) return vove::get(d, key);
  return def;
}
vove::Val jg(const vove::Val& d, const std::string& key) { return jg(d, key, vove::Val()); }

// Follows Python's float(): booleans count as 1 and 0, strings are parsed, and lists or objects
// throw. def is used for null only, not for text that fails to parse.
double num_of(const vove::Val& v, double def) {
  switch (v.kind) {
    case vove::Val::NONE: return def;
    case vove::Val::BOOL: return v.b ? 1.0 : 0.0;
    case vove::Val::INT: return v.num();
    case vove::Val::FLOAT: return v.f;
    case vove::Val::STR: {
      auto p = vove::parse_float(v.s);
      if (!p) throw vove::PyErr("ValueError", "could not convert string to float: " + vove::repr(v));
      return *p;
    }
    default: throw vove::PyErr("TypeError", "float() argument must be a string or a real number");
  }
}

std::vector<double> frange(double start, double stop, double step) {
  std::vector<double> out;
  // The margin keeps the end point despite drift: from 0 to 0.3 by 0.1 the last sum is slightly
  // above 0.3 and still counts. Only the stored values are rounded; x itself is not.
  const double limit = stop + 1e-9;
  // Written as negations so that NaN also returns an empty list. A step of zero or less would
  // otherwise keep the loop from ending.
  if (!(start <= limit) || !(step > 0)) return out;
  double x = start;
  do {
    out.push_back(round_to(x, 3));
    x = x + step;
  } while (x <= limit);
  return out;
}

// Gives the text that goes into a filter graph or an argument. A numeric string is returned as
// written, so "0.50" stays "0.50"; null, lists, infinities and text that is not a number end in
// die.
std::string num_text(const vove::Val& v, const std::string& key) {
  if (v.is_int()) return vove::pystr(v);
  if (v.is_float() && std::isfinite(v.f)) return vove::pystr(v);
  if (v.is_str()) {
    auto p = vove::parse_float(v.s);
    if (p && std::isfinite(*p)) return v.s;
  }
  die(key + " must be a number");
}

double finite(double v, const std::string& key) {
  // The bound is 2 to the power 53, beyond which a double cannot hold every whole number. It also
  // keeps the callers' casts to long long well within range.
  if (!std::isfinite(v) || std::fabs(v) >= 9007199254740992.0) die(key + " must be a finite number");
  return v;
}

}  // namespace vevazizov::modder::video
