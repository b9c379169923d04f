// The helper commands of `qv video`: the contact sheet for choosing in and
// out points, the first real frame of a recording, the beat finder and the
// recorder mux.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace vevazizov::modder::video {

namespace {

// Follows symbolic links; a path that cannot be examined counts as not a regular file.
bool regular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Rounds by printing with the given digits and parsing the text back, so the result is the double
// nearest to that decimal. Infinities and NaN pass through unchanged.
double round_to(double x, int digits) {
  if (!std::isfinite(x)) return x;
  return vove::parse_float(vove::fmt_f(x, digits)).value_or(x);
}

}  // namespace

// Samples the recording at even steps, then lays the frames out row by row under time labels.
// Short ranges are decoded in one ffmpeg run, long or dense ones with a seek per frame.
void contact(const std::string& input, const std::string& output, double every, long long cols, long long width,
             double start, const vove::Val& end) {
  // Written as a negation so that NaN is refused as well.
  if (!(every > 0)) die("--every must be > 0");
  if (cols < 1) die("--cols must be at least 1");
  if (width < 1) die("--width must be at least 1");
  const vove::Val info = probe(input);
  const double duration = num_of(jg(info, "duration", vove::Val()), 0);
  // An end that is absent or 0 means the whole recording, and an end past the duration is cut back
  // to it.
  const double stop = vove::truthy(end) ? num_of(end) : duration;
  const double last = std::min(duration, stop);
  // Counted before the list is built: a tiny step would list without end.
  const double count = (last - 0.05 - start) / every;
  if (count > 10000) die("--every gives too many frames (" + std::to_string(static_cast<long long>(count) + 1) + ")");
  const std::vector<double> times = frange(start, last - 0.05, every);
  const std::string tmp = mkdtemp_qv("qv_contact_");
  const vove::Val hv = jg(info, "height"), wv = jg(info, "width");
  // A missing or zero size falls back to 16:9, which also keeps W from being a zero divisor.
  const double H = vove::truthy(hv) ? hv.num() : 9, W = vove::truthy(wv) ? wv.num() : 16;
  const double q = H * static_cast<double>(width) / W * 0.5;
  // Halving, rounding and doubling gives an even height: 1920x1080 at width 480 gives q = 135 and
  // h = 270.
  const long long h = 2 * static_cast<long long>(std::nearbyint(q));
  if (h < 2 || h > 8192 || width > 8192) die("--width gives frames of " + std::to_string(width) + "x" + std::to_string(h));
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(h);
  std::vector<std::pair<double, img::Image>> frames;
  // One pass has to decode the whole range, so it is used up to 600 seconds and 240 steps. A range
  // of 300 s at every 5 s is 60 steps and qualifies; at every 1 s it is 300 and does not.
  if (last - start <= 600 && (last - start) / every <= 240) {
    ff({"-ss", vove::fmt_f(start, 3), "-t", vove::fmt_f(last - start, 3), "-i", input, "-vf",
        "fps=1/" + vove::float_repr(every) + "," + scale, vove::path_join(tmp, "%04d.png")},
       true);
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(tmp, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
      if (ext_lower(it->path().string()) == ".png") names.push_back(it->path().string());
    // Directory order is arbitrary. The zero-padded numbers make name order equal time order, and
    // the next loop derives each time from the position in this list.
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The fourth frame (i = 3) with start 10 and every 5 is labelled 25 s.
      const double t = static_cast<double>(i) * every + start;
      if (t <= last) frames.emplace_back(t, img::load(names[i]));
    }
  } else {
    for (std::size_t i = 0; i < times.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%04zu.png", i);
      const std::string p = vove::path_join(tmp, name);
      ff({"-ss", vove::fmt_f(times[i], 3), "-i", input, "-frames:v", "1", "-vf", scale, p}, true);
      // A seek may yield no picture, so the file is checked first; the sheet then simply has one
      // cell fewer.
      if (regular(p)) frames.emplace_back(times[i], img::load(p));
    }
  }
  if (frames.empty()) die("no frames extracted");
  const long long n = static_cast<long long>(frames.size());
  // Rounds up so that a part-filled row gets its space: 10 frames in 4 columns need 3 rows.
  const long long rows = (n + cols - 1) / cols;
  img::Image sheet(cols * width, rows * (h + 22), {12, 14, 18, 255});
  const img::SizedFont f = font("mono", 15);
  for (long long k = 0; k < n; ++k) {
    // Each cell is the frame height plus a 22-pixel strip on top for the label. Frame 5 in 4
    // columns lands in column 1, row 1.
    const long long x0 = (k % cols) * width, y0 = (k / cols) * (h + 22);
    const img::Image& fr = frames[static_cast<std::size_t>(k)].second;
    for (long long y = 0; y < fr.h; ++y)
      for (long long x = 0; x < fr.w; ++x) {
        const long long sx = x0 + x, sy = y0 + 22 + y;
        // Loaded frames keep their own size, so copying is clipped to the sheet instead of
        // trusting them to match width and h.
        if (sx < 0 || sy < 0 || sx >= sheet.w || sy >= sheet.h) continue;
        std::uint8_t* d = &sheet.px[static_cast<std::size_t>((sy * sheet.w + sx) * 4)];
        const std::uint8_t* s = &fr.px[static_cast<std::size_t>((y * fr.w + x) * 4)];
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      }
    char label[64];
    std::snprintf(label, sizeof label, "%6.1fs", frames[static_cast<std::size_t>(k)].first);
    img::draw_text(sheet, static_cast<double>(x0 + 6), static_cast<double>(y0 + 3), label, f, {182, 255, 59, 255}, true);
  }
  img::save_rgb(sheet, output);
  std::error_code ec;
  // The error code form does not throw on a file system error, so failed cleanup does not lose a
  // sheet that is already saved.
  std::filesystem::remove_all(tmp, ec);
  vove::print(vove::control_escape_text(output + " " + std::to_string(n) + " frames, " + vove::fmt_f(start, 1) + "-" + vove::fmt_f(last, 1) +
              "s every " + vove::float_repr(every) + "s"));
}

// Steps through the recording and returns the first time whose picture is bright and varied
// enough. It returns 0.0 when the samples run out or the limit is reached, so 0.0 can also mean
// that nothing was found. The step must be positive for the loop to advance.
double first_frame(const std::string& input, double start, double step, double limit, double min_mean,
                   double min_dev) {
  const std::string exe = master_mk::which("ffmpeg");
  if (exe.empty()) die("ffmpeg not found on PATH");
  for (double t = start; t < limit; t += step) {
    // Each sample is shrunk to 160x90 with one grey byte per pixel, so a full frame is 14400 bytes
    // and a pixel sits at row * 160 + col.
    const ProcResult r = master_mk::run_proc({exe, "-v", "error", "-ss", vove::fmt_f(t, 2), "-i", input, "-frames:v", "1",
                                              "-vf", "scale=160:90,format=gray", "-f", "rawvideo", "-"},
                                             "", nullptr, master_mk::FRAME_SECONDS);
    const std::size_t n = r.out.size();
    if (n == 0) {
      // Nothing at the very first sample and a failed run: the input itself
      // cannot be read, which must not look like a recording fine from 0.
      if (t == start && r.code != 0) die("cannot read " + input);
      return 0.0;
    }
    // 1760 bytes are 11 rows, the fewest that leave a row once five are cut from the top and
    // bottom.
    if (n < 1760) continue;
    double s = 0, q = 0, c = 0;
    const long long last_row = static_cast<long long>(n / 160) - 6;
    // Borders are left out of the measurement: a full frame uses rows 5 to 84 and columns 20 to
    // 139, which is 9600 pixels.
    for (long long row = 5; row <= last_row; ++row)
      for (long long col = 20; col <= 139; ++col) {
        const double v = static_cast<std::uint8_t>(r.out[static_cast<std::size_t>(row * 160 + col)]);
        s += v;
        q += v * v;
        c += 1;
      }
    if (c == 0) continue;
    const double mean = s / c, var = q / c - mean * mean;
    // Rounding can push the variance of a flat picture just below zero, where the square root
    // would give NaN.
    const double dev = var < 0 ? 0 : std::sqrt(var);
    // Both tests are needed: a plain white screen has a high mean but a deviation of 0.
    if (mean > min_mean && dev > min_dev) return t;
  }
  return 0.0;
}

// Estimates tempo and first beat. The audio becomes a curve of how much the spectrum rises from
// frame to frame; the delay at which that curve best matches itself is the beat length, and the
// best offset within it is the first beat.
vove::Val beats(const std::string& input) {
  const std::string exe = master_mk::which("ffmpeg");
  if (exe.empty()) die("ffmpeg not found on PATH");
  const ProcResult r = master_mk::run_proc(
      {exe, "-v", "error", "-i", input, "-ac", "1", "-ar", "22050", "-f", "f32le", "-"}, "", nullptr,
      master_mk::RENDER_SECONDS);
  const std::size_t n = r.out.size() / 4;
  // Needs one second of mono samples at four bytes each, 88200 bytes.
  if (r.out.size() < 22050 * 4) die("audio too short");
  std::vector<float> x(n);
  std::memcpy(x.data(), r.out.data(), n * 4);
  std::vector<double> win(1024);
  // A Hann window, zero at both ends, so that cutting the audio into frames does not add false
  // high frequencies.
  for (int k = 0; k < 1024; ++k) win[k] = 0.5 - 0.5 * std::cos(2 * M_PI * k / 1023);
  std::vector<std::complex<double>> buf(1024);
  std::vector<double> prev(513), cur(513), env;
  // Frames of 1024 samples start 512 apart and must fit completely: 22050 samples give 42 frames
  // and so 41 curve values.
  const std::size_t frames = n >= 1024 ? (n - 1024) / 512 + 1 : 0;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int k = 0; k < 1024; ++k) buf[k] = std::complex<double>(static_cast<double>(x[i * 512 + k]) * win[k], 0);
    fft(buf);
    // For real input the upper half of the spectrum mirrors the lower, so bins 0 to 512 suffice.
    // The logarithm keeps loud parts from drowning quiet ones.
    for (int k = 0; k <= 512; ++k) cur[k] = std::log1p(std::hypot(buf[k].real(), buf[k].imag()));
    if (i > 0) {
      double flux = 0;
      // Only increases count, so the start of a note registers and its fading does not.
      for (int k = 0; k <= 512; ++k) flux += std::max(0.0, cur[k] - prev[k]);
      env.push_back(flux);
    }
    std::swap(prev, cur);
  }
  const std::size_t L = env.size();
  if (L < 2) die("audio too short");
  double sum = 0;
  for (double v : env) sum += v;
  const double mean = sum / static_cast<double>(L);
  double ss = 0;
  for (double v : env) ss += (v - mean) * (v - mean);
  // The small constant avoids a division by zero on silence, where the whole curve is flat.
  const double dev = std::sqrt(ss / static_cast<double>(L)) + 1e-9;
  for (double& v : env) v = (v - mean) / dev;
  long long best_lag = -1;
  double best = 0;
  for (std::size_t k = 0; k < L; ++k) {
    // The curve has 22050 / 512 = 43.06640625 values a second, times 60 is 2583.984375 a minute.
    // Tempos of 70 to 180 therefore allow lags 15 to 36. Lags are whole, so results come in steps:
    // 21 gives 123.05 and 22 gives 117.45.
    const double tempo = 2583.984375 / static_cast<double>(std::max<std::size_t>(k, 1));
    if (tempo < 70 || tempo > 180) continue;
    double sc = 0;
    for (std::size_t j = 0; j + k < L; ++j) sc += env[j + k] * env[j];
    // The strict comparison keeps the shorter lag, the faster tempo, when scores tie.
    if (best_lag < 0 || sc > best) best = sc, best_lag = static_cast<long long>(k);
  }
  if (best_lag < 0) die("audio too short to find a tempo");
  const std::size_t lag = static_cast<std::size_t>(best_lag);
  std::size_t bp = 0;
  double bsum = 0;
  // Tries each start within one beat and sums the curve at beat spacing from there; the largest
  // sum marks the phase.
  for (std::size_t p = 0; p < lag; ++p) {
    double s = 0;
    for (std::size_t i = p; i < L; i += lag) s += env[i];
    if (p == 0 || s > bsum) bsum = s, bp = p;
  }
  vove::Val out = vove::Val::dict();
  out.d->set("bpm", round_to(2583.984375 / static_cast<double>(lag), 2));
  // Converts curve steps to seconds: bp = 10 gives 0.232.
  out.d->set("first_beat", round_to(static_cast<double>(bp) / 43.06640625, 3));
  out.d->set("duration", round_to(static_cast<double>(n) / 22050, 2));
  return out;
}

// Joins a recorded video with its raw audio, encoding both anew. The raw stream has no header, so
// its format, rate and channel count come from the JSON side file, with defaults for absent keys.
void mux(const std::string& video, const std::string& audio, const std::string& meta, const std::string& output,
         const vove::Val& offset) {
  const vove::Val side = vove::loads(slurp(meta));
  const vove::Val info = probe(video);
  const double length = finite(num_of(jg(info, "duration", vove::Val()), 0), "duration");
  // An offset given by the caller takes precedence over the one in the side file.
  const double off = offset.is_none() ? num_of(jg(side, "audio_offset_s", vove::Val(0.0))) : offset.num();
  // Option order matters: the format options and -ss stand before the audio's -i and so apply to
  // that input, trimming the start of the sound and not the picture. A negative offset is treated
  // as 0. The later -t limits the output to the video's length.
  ff({"-i", video, "-f", vove::pystr(jg(side, "format", vove::Val("f32le"))), "-ar",
      vove::pystr(jg(side, "rate", vove::Val(48000))), "-ac", vove::pystr(jg(side, "channels", vove::Val(2))), "-ss",
      vove::fmt_f(std::max(off, 0.0), 3), "-i", audio, "-map", "0:v", "-map", "1:a", "-t", vove::fmt_f(length, 3),
      "-c:v", "libx264", "-preset", "slow", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
      "-movflags", "+faststart", output},
     true);
  vove::print(vove::control_escape_text(output));
}

}  // namespace vevazizov::modder::video
