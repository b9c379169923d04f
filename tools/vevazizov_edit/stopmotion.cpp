// master-edit/stopmotion: frame listing in natural order, normalisation to the
// canvas, the jitter chain, and the run for a frames folder or a live clip.
#include "tools/vevazizov_edit/stopmotion.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <tuple>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_edit/words.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_stopmotion {

using master_mk::EditError;
using vove::Val;

namespace {


int cmp_bytes(const std::string& a, const std::string& b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// "007" becomes "7" and "000" becomes "", so zero is shorter than any other number and natural_cmp
// can compare numbers by length first.
std::string strip_zeros(const std::string& d) {
  size_t k = 0;
  while (k < d.size() && d[k] == '0') ++k;
  return d.substr(k);
}

// A path directly under the root gives "/", and one without a separator gives ".", so the result
// is never empty.
std::string folder_of(const std::string& abs) {
  const size_t k = abs.find_last_of("/\\");
  if (k == std::string::npos) return ".";
  return k == 0 ? "/" : abs.substr(0, k);
}

// An option that is absent or not text comes back as "", which lets callers test for "not given"
// with empty().
std::string text_opt(const Val& a, const char* k) {
  const Val v = vove::get(a, k, Val());
  return v.is_str() ? v.s : "";
}

// Renders into a temporary file beside the output and moves it into place
// only when ffmpeg succeeded.
void encode_to(std::vector<std::string> argv, const std::string& output) {
  master_mk::render_into(std::move(argv), output, "stopmotion", output);
}

}  // namespace

// The captured digits stay in the split, so even pieces are text and odd pieces are digit runs.
// For "frame2.png" and "frame10.png" the text "frame" ties, then "2" is shorter than "10", so
// frame2 comes first. Names that differ just in case or leading zeros compare as equal.
int natural_cmp(const std::string& a, const std::string& b) {
  const vove::re::Regex& re = vove::re::compile("(\\d+)");
  const std::vector<std::string> A = re.split(a), B = re.split(b);
  for (size_t i = 0; i < A.size() && i < B.size(); ++i) {
    int c;
    if (i % 2 == 0) {
      c = cmp_bytes(vove::lower(A[i]), vove::lower(B[i]));
    } else {
      const std::string x = strip_zeros(vevazizov::master::ascii_digits(A[i]));
      const std::string y = strip_zeros(vevazizov::master::ascii_digits(B[i]));
      // With leading zeros gone, the longer digit string is the larger number, and equal lengths
      // compare byte by byte. No integer is parsed, so a very long run of digits cannot overflow.
      c = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : cmp_bytes(x, y);
    }
    if (c != 0) return c;
  }
  // When all shared pieces tie, the name with fewer pieces goes first.
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

std::vector<std::string> list_frames(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EditError("not a folder: " + folder, 2);
  std::vector<std::string> names;
  // A folder that exists but cannot be opened leaves the list empty and ends in the "no images"
  // error below.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // This drops "." and ".." along with hidden files.
      if (n.empty() || n[0] == '.') continue;
      // A FIFO, socket or device is never a frame: ffmpeg would open it, a
      // FIFO letting its waiting writer go on, a device acting.
      struct stat fst;
      const std::string full = vove::path_join(folder, n);
      const bool special = stat(full.c_str(), &fst) == 0 && !S_ISREG(fst.st_mode) && !S_ISDIR(fst.st_mode);
      if (master_mk::is_image_file(n) && !special) names.push_back(n);
    }
    closedir(d);
  }
  // The byte sort settles names that natural_cmp calls equal, such as "1.png" and "01.png". The
  // stable sort after it keeps that order, so the result does not depend on the order in which
  // readdir returns entries.
  std::sort(names.begin(), names.end());
  std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return natural_cmp(x, y) < 0; });
  if (names.empty()) throw EditError("no images in " + folder + " (png, jpg, webp, bmp, tif)", 2);
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(vove::path_join(folder, n));
  return out;
}

void normalize(const std::string& src, const std::string& dst, int64_t w, int64_t h, const std::string& fit,
               const std::string& bg) {
  const std::string W = std::to_string(w), H = std::to_string(h);
  // The picture is scaled in proportion and laid centred on a canvas of the background colour. A
  // 1000x1000 image on 1080x1920 becomes 1920x1920 with "cover", at x = (1080-1920)/2 = -420, so
  // the canvas cuts off its sides. Otherwise it becomes 1080x1080 at y = 420, with background
  // above and below. The rgba step keeps transparency, so the background also shows through the
  // picture's clear parts.
  const std::string graph = "color=c=" + bg + ":s=" + W + "x" + H + ":d=1[bg];[0:v]scale=" + W + ":" + H +
                            ":force_original_aspect_ratio=" + (fit == "cover" ? "increase" : "decrease") +
                            ",format=rgba[fg];[bg][fg]overlay=(W-w)/2:(H-h)/2:format=auto,format=rgb24";
  // A failing ffmpeg, or one that reaches the frame time limit, surfaces here as an EditError,
  // which the worker in run_stop stores.
  master_mk::run({master_mk::find_binary("ffmpeg", "EDIT_FFMPEG"), "-nostdin", "-hide_banner", "-v", "error", "-y", "-i",
                  master_mk::media_path(src), "-filter_complex", graph, "-frames:v", "1", master_mk::media_path(dst)},
                 "", true, master_mk::FRAME_SECONDS);
}

// Builds ffmpeg expression text, not a number: the fractional part of a scaled sine, which lies in
// [0, 1). It depends on index, freq and phase alone, so equal index values give equal results and
// a rerun repeats the same movement.
std::string hash_expr(const std::string& index, double freq, double phase) {
  const std::string S = "sin(" + index + "*" + vove::fmt_f(freq, 4) + "+" + vove::fmt_f(phase, 4) + ")*43758.5453";
  return "(" + S + "-floor(" + S + "))";
}

// Pixels to cut from each side so that neither the turned picture's empty corners nor the shifted
// crop window can show. For 1080x1920, a wobble of 5.4 and 0.5 degrees: 960 * sin(0.5°) is about
// 8.38, plus 5.4 and 2 makes 15.78, rounded up to 16. An odd result goes up by one.
int64_t jitter_margin(int64_t width, int64_t height, double wobble, double rotate) {
  const double L = double(std::max(width, height));
  // A rotation that is off adds nothing (a negative one would shrink the margin).
  const double s = rotate > 0 ? std::sin(rotate * 0.017453292519943295) : 0.0;
  const int64_t c = int64_t(std::ceil(L * 0.5 * s + (wobble > 0 ? wobble : 0.0) + 2));
  return c % 2 == 0 ? c : c + 1;
}

// Joins the filters in a fixed order: rotate, crop, scale back, brightness. The index expression
// decides how long a random position lasts, since frames for which it has the same value get the
// same offsets.
std::string jitter_chain(int64_t width, int64_t height, double wobble, double rotate, double flicker, int64_t seed,
                         const std::string& index) {
  master_mk::PyRandom rng(seed);
  double u[4];
  // All four phases are drawn even when an effect is off, so switching one effect off leaves the
  // random pattern of the others unchanged for the same seed.
  for (double& x : u) x = rng.random() * 100 + 0;
  std::vector<std::string> pieces;
  // The 2*h-1 form turns the hash's 0..1 into -1..1, and the angle is given in radians: 0.5
  // degrees is written as 0.008727. The frame keeps its size, so turning leaves black corners for
  // the crop below to remove.
  if (rotate > 0)
    pieces.push_back("rotate=a='" + vove::fmt_f(rotate * 3.141592653589793 / 180, 6) + "*(2*" +
                     hash_expr(index, 12.9898, u[0]) + "-1)':c=black:ow=iw:oh=ih");
  // Rotation alone also needs the crop, to remove those corners. The crop offset is the margin
  // plus or minus the wobble, and the margin exceeds a positive wobble by at least 2, so the
  // window stays inside the frame.
  if (rotate > 0 || wobble > 0) {
    const int64_t M = jitter_margin(width, height, wobble, rotate);
    const std::string m = std::to_string(M), m2 = std::to_string(2 * M);
    pieces.push_back("crop=w=iw-" + m2 + ":h=ih-" + m2 + ":x='" + m + "+" + vove::fmt_f(wobble, 3) + "*(2*" +
                     hash_expr(index, 78.233, u[1]) + "-1)':y='" + m + "+" + vove::fmt_f(wobble, 3) + "*(2*" +
                     hash_expr(index, 39.3468, u[2]) + "-1)'");
    // With a margin of 16, a 1080x1920 frame is cropped to 1048x1888 and enlarged back to full
    // size here.
    pieces.push_back("scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bicubic");
  }
  // The eq filter evaluates its expressions once by default; eval=frame is what makes the
  // brightness follow the frame index.
  if (flicker > 0)
    pieces.push_back("eq=brightness='" + vove::fmt_f(flicker, 4) + "*(2*" + hash_expr(index, 93.9898, u[3]) +
                     "-1)':eval=frame");
  // The cropped area has a slightly different shape from the canvas, and scale would record that
  // as non-square pixels; this resets them to square. It also keeps the chain from being empty
  // when all effects are off.
  pieces.push_back("setsar=1");
  return vove::join(pieces, ",");
}

// The faststart flag puts the file's index ahead of the media data, so a player can begin before
// it has the whole file.
std::vector<std::string> encode_args(int64_t crf) {
  return {"-c:v", "libx264", "-crf", std::to_string(crf), "-preset", "medium", "-pix_fmt", "yuv420p", "-movflags", "+faststart"};
}

bool colour_token(const std::string& bg) {
  return vove::re::fullmatch("(?:#|0x|0X)[0-9a-fA-F]{6}(?:[0-9a-fA-F]{2})?|[A-Za-z]+(?:@(?:0x[0-9a-fA-F]{2}|[0-9]*\\.?[0-9]+))?", bg)
      .matched;
}

namespace {

// The margin is cut from both sides, so twice its size must stay below the shorter side. A 64x64
// canvas with a wobble of 30 and no rotation has a margin of 32, and 64 >= 64 is refused.
void check_canvas(int64_t W, int64_t H, double wobble, double rotate) {
  if (!(rotate > 0 || wobble > 0)) return;
  const int64_t M = jitter_margin(W, H, wobble, rotate);
  if (2 * M >= std::min(W, H))
    throw EditError("the wobble (--jitter/--rotate) leaves no picture on a " + std::to_string(W) + "x" +
                        std::to_string(H) + " canvas",
                    2);
}

// Expects exactly one of frames and clip to be non-empty, as main checks. Either branch builds one
// ffmpeg command, passes it to encode_to and adds its figures to the summary, which is printed at
// the end. Failures leave as exceptions, so a return means the output is in place.
int run_stop(const Val& a, const std::string& frames, const std::string& clip, const std::string& output, double fps,
             int64_t hold) {
  // 12 drawings a second held for 2 frames give a 24 fps output.
  const double rate = fps * double(hold);
  const std::string rate_text = vove::fmt_g(rate, 6, false);
  const int64_t crf = vove::get(a, "crf", Val()).i, seed = vove::get(a, "seed", Val()).i;
  const double rotate = vove::get(a, "rotate", Val()).num(), flicker = vove::get(a, "flicker", Val()).num();
  const double end_hold = vove::get(a, "end_hold", Val()).num();
  const std::string fit = vove::S(a, "fit"), bg = vove::S(a, "bg");
  const Val jitter = vove::get(a, "jitter", Val());
  const std::string out_abs = master_mk::abspath(output);
  // The encoder's temporary file is created beside the output, so this folder must exist before
  // encode_to runs.
  vove::makedirs(folder_of(out_abs));
  Val sum = Val::dict();
  sum.d->set("output", Val(out_abs));
  sum.d->set("drawing_fps", Val(fps));
  sum.d->set("hold", Val(hold));
  sum.d->set("output_fps", Val(rate));
  sum.d->set("seed", Val(seed));
  if (!clip.empty()) {
    const Val info = master_mk::probe(clip);
    const Val v = vove::get(info, "video", Val());
    if (!vove::truthy(v)) throw EditError("that file has no video", 2);
    // An output that is the clip under another name would be truncated while it is read.
    struct stat s1, s2;
    char r1[PATH_MAX];
    // The device and inode pair catches hard and symbolic links to the clip. If the output does
    // not exist yet, its stat fails and the comparison of resolved paths is left to decide.
    if ((stat(clip.c_str(), &s1) == 0 && stat(out_abs.c_str(), &s2) == 0 && s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino) ||
        (realpath(clip.c_str(), r1) && std::string(r1) == out_abs))
      throw EditError("output would overwrite the input: " + output, 2);
    int64_t W, H;
    if (!text_opt(a, "size").empty())
      std::tie(W, H) = master_mk::parse_size(text_opt(a, "size"));
    else
      W = vove::get(v, "display_width", Val()).i, H = vove::get(v, "display_height", Val()).i;
    // Rounded down to even numbers, 853 to 852, because yuv420p stores colour at half the width
    // and height.
    W = (W / 2) * 2, H = (H / 2) * 2;
    // An absent --jitter means 0.5% of the shorter side, 5.4 px for 1080, while an explicit 0
    // turns the wobble off. That is why the test is for none and not for zero.
    const double wobble = jitter.is_none() ? double(std::min(W, H)) * 0.005 : jitter.num();
    check_canvas(W, H, wobble, rotate);
    const std::string Ws = std::to_string(W), Hs = std::to_string(H);
    std::string vf = "scale=" + Ws + ":" + Hs + ":force_original_aspect_ratio=" + (fit == "cover" ? "increase" : "decrease");
    vf += "," + std::string(fit == "cover" ? "crop" : "pad") + "=" + Ws + ":" + Hs;
    if (fit != "cover") vf += ":(ow-iw)/2:(oh-ih)/2:color=" + bg;
    // The order of the two fps filters matters. The first reduces the clip to the drawing rate, so
    // "n" in the jitter chain counts drawings; the last one repeats each jittered drawing up to
    // the output rate. At 12 drawings held for 2, the picture moves 12 times a second in a 24 fps
    // file. Jitter after the last fps would move the held frames too.
    vf += ",fps=" + vove::fmt_g(fps, 6, false);
    vf += "," + jitter_chain(W, H, wobble, rotate, flicker, seed, "n");
    vf += ",fps=" + rate_text + ",format=yuv420p";
    // The question mark in "0:a?" makes sound optional, so a silent clip does not fail.
    std::vector<std::string> argv = {master_mk::find_binary("ffmpeg", "EDIT_FFMPEG"), "-nostdin", "-hide_banner", "-v",
                                     "error", "-y", "-i", master_mk::media_path(clip), "-map", "0:v:0", "-map", "0:a?",
                                     "-vf", vf};
    for (const auto& x : encode_args(crf)) argv.push_back(x);
    const Val au = vove::get(info, "audio", Val());
    const Val codec = vove::get(au, "codec", Val());
    // AAC sound is copied without loss; other codecs are encoded to AAC.
    if (vove::truthy(au) && codec.is_str() && codec.s == "aac")
      argv.insert(argv.end(), {"-c:a", "copy"});
    else
      argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "256k"});
    encode_to(argv, output);
    sum.d->set("mode", Val("from-video"));
    sum.d->set("size", Val(Ws + "x" + Hs));
  } else {
    const std::string size = text_opt(a, "size");
    auto [W, H] = master_mk::parse_size(size.empty() ? "1080x1920" : size);
    const double wobble = jitter.is_none() ? double(std::min(W, H)) * 0.005 : jitter.num();
    const std::vector<std::string> images = list_frames(frames);
    const size_t N = images.size();
    std::vector<size_t> order;
    for (size_t i = 0; i < N; ++i) order.push_back(i);
    // The way back leaves out both end drawings, so a repeat does not show them twice in a row:
    // four images play as 0 1 2 3 2 1. Under three images there is nothing between the ends, and
    // with one image N - 2 would wrap round, as it is unsigned.
    if (vove::B(a, "pingpong") && N >= 3)
      for (size_t i = N - 2; i >= 1; --i) order.push_back(i);
    // Values below 1 count as one pass. The limit check that follows multiplies as doubles, so a
    // huge count cannot overflow before it is refused.
    const int64_t loop = std::max<int64_t>(vove::get(a, "loop", Val()).i, 1);
    // A runaway loop count would make millions of links and a film without end.
    if (double(loop) * double(order.size()) * double(hold) > 1e6)
      throw EditError("loop x drawings x hold would make more than 1000000 frames", 2);
    std::vector<size_t> drawing;
    for (int64_t k = 0; k < loop; ++k) drawing.insert(drawing.end(), order.begin(), order.end());
    check_canvas(W, H, wobble, rotate);
    // Holds the normalised pictures and the numbered sequence. Its destructor deletes them, so it
    // must stay in scope until encode_to has returned.
    master_mk::TempDir tmp("stopmotion-");
    const std::string base = master_mk::abspath(tmp.path);  // link targets must not depend on the link's folder
    const std::string norm = vove::path_join(base, "norm"), seq = vove::path_join(base, "seq");
    vove::makedirs(norm);
    vove::makedirs(seq);
    std::vector<std::string> npaths;
    char buf[64];
    for (size_t i = 0; i < N; ++i) {
      std::snprintf(buf, sizeof buf, "%05zu.png", i);
      npaths.push_back(vove::path_join(norm, buf));
    }
    std::vector<std::exception_ptr> errs(N);
    std::atomic<uint64_t> next{0};
    // Workers take image numbers from a shared atomic counter, so no image is handled twice. Each
    // writes to its own errs slot and its own output path, which is why no lock is needed. An
    // exception leaving a thread would end the process, so it is stored instead, and the other
    // images still get processed.
    auto work = [&, &W = W, &H = H] {
      for (;;) {
        const uint64_t i = next.fetch_add(1);
        if (i >= N) return;
        try {
          normalize(images[i], npaths[i], W, H, fit, bg);
        } catch (...) {
          errs[i] = std::current_exception();
        }
      }
    };
    unsigned cap = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown. The cap matters because each
    // worker has an ffmpeg process running at a time.
    cap = cap == 0 ? 2 : std::min(cap, 8u);
    const size_t T = std::min<size_t>(N, cap);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < T; ++t) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the workers already started (or this thread) take the rest
      }
    }
    // If no thread could be started, this thread does all the work itself.
    if (workers.empty()) work();
    // All workers must be joined before anything is rethrown: they use this function's locals, and
    // destroying a joinable thread ends the process.
    for (auto& t : workers) t.join();
    // The error reported is that of the first failing image in frame order, whichever worker
    // failed first.
    for (auto& e : errs)
      if (e) std::rethrow_exception(e);
    // Numbers the sequence without gaps and ends as the total frame count. With a hold of 2, files
    // 000000 and 000001 show the first drawing, 000002 and 000003 the second. The limit of 1000000
    // frames keeps the highest number at 999999, within six digits.
    int64_t c = 0;
    for (size_t k : drawing) {
      for (int64_t j = 0; j < hold; ++j) {
        std::snprintf(buf, sizeof buf, "%06lld.png", static_cast<long long>(c + j));
        const std::string entry = vove::path_join(seq, buf);
        // A link avoids storing the picture again for each held frame; where links cannot be made,
        // the file is copied.
        if (symlink(npaths[k].c_str(), entry.c_str()) != 0) {
          std::error_code ec;
          std::filesystem::copy_file(npaths[k], entry, ec);
          if (ec) throw vove::OSError(ec.value(), npaths[k]);
        }
      }
      c += hold;
    }
    // Dividing the frame number by hold gives held frames the same index, so they stand still
    // together. The number keeps rising across loops, so a repeated drawing gets a new wobble.
    std::string vf = jitter_chain(W, H, wobble, rotate, flicker, seed, "floor(n/" + std::to_string(hold) + ")");
    // The padding comes after the jitter chain, so it clones the last finished frame and the
    // picture stays still during the end hold.
    if (end_hold > 0) vf += ",tpad=stop_mode=clone:stop_duration=" + vove::fmt_g(end_hold, 6, false);
    vf += ",format=yuv420p";
    // The -framerate before -i sets the speed at which the numbered pictures are read; without it
    // ffmpeg would assume its own default rate.
    std::vector<std::string> argv = {master_mk::find_binary("ffmpeg", "EDIT_FFMPEG"), "-nostdin", "-hide_banner", "-v",
                                     "error", "-y", "-framerate", rate_text, "-i", vove::path_join(seq, "%06d.png"),
                                     "-vf", vf, "-r", rate_text};
    for (const auto& x : encode_args(crf)) argv.push_back(x);
    encode_to(argv, output);
    sum.d->set("mode", Val("frames"));
    sum.d->set("images", Val(int64_t(N)));
    sum.d->set("drawings", Val(int64_t(drawing.size())));
    sum.d->set("frames", Val(c));
    sum.d->set("size", Val(std::to_string(W) + "x" + std::to_string(H)));
    const double dur = double(c) / rate + end_hold;
    // Formatting to three decimals and parsing back rounds the value. 24 frames at 24 fps with an
    // end hold of 1 give 2.0.
    sum.d->set("duration_s", Val(std::strtod(vove::fmt_f(dur, 3).c_str(), nullptr)));
  }
  if (vove::B(a, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;  // printed, with the paths of the user's files
    vove::out(vove::dumps(sum, o) + "\n");
  } else {
    // The output path may hold control characters, so the text is escaped before it reaches the
    // terminal.
    vove::out(vove::control_escape_text("stopmotion: " + vove::pystr(vove::get(sum, "mode", Val())) + ", " + vove::fmt_g(fps, 6, false) +
              " drawings/s held " + std::to_string(hold) + " -> " + rate_text + " fps, " +
              vove::pystr(vove::get(sum, "size", Val())) + "\n  wrote: " + vove::pystr(vove::get(sum, "output", Val())) + "\n"));
  }
  return 0;
}

}  // namespace

// Checks the arguments' ranges first, through the parser's own failure path, and then starts the
// work inside run_main, which turns an EditError into a message and exit code.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "stopmotion";
  p.description = "Stop motion with ffmpeg filters only.";
  p.epilog = master_mk::EXIT_CODES_HELP;
  p.raw = true;
  vove::Arg& fr = p.pos("frames");
  fr.nargs = "?";
  fr.help = "folder of frame images";
  vove::Arg& fv = p.opt({"--from-video"});
  fv.metavar = "CLIP";
  fv.metavar_set = true;
  fv.help = "turn a live clip into a stop-motion look";
  vove::Arg& out = p.opt({"-o", "--output"});
  out.required = true;
  out.required_set = true;
  out.help = "output .mp4/.mov";
  auto num = [&](const char* name, const char* type, Val def, const char* help) {
    vove::Arg& x = p.opt({name});
    // A none default is left unset, which is how run_stop can tell that --jitter was not given.
    if (!def.is_none()) x.def(def);
    x.type = type;
    x.help = help;
  };
  num("--fps", "float", Val(12.0), "drawings per second: 8, 10 or 12 (default 12)");
  num("--hold", "int", Val(2), "frames each drawing is held (2 = on twos)");
  p.opt({"--size"}).help = "canvas WxH (frames default 1080x1920; video keeps its size)";
  vove::Arg& fit = p.opt({"--fit"}).def("cover");
  fit.choices = {"cover", "contain"};
  fit.help = "fit images to the canvas";
  p.opt({"--bg"}).def("#F4EFE6").help = "background colour for contain / transparent PNGs";
  num("--jitter", "float", Val(), "max position wobble in px (default 0.5%% of the short side)");
  num("--rotate", "float", Val(0.5), "max rotation wobble in degrees");
  num("--flicker", "float", Val(0.0), "exposure flicker, e.g. 0.01 (off by default)");
  num("--seed", "int", Val(1), "same seed, same wobble");
  num("--loop", "int", Val(1), "play the frames N times (wobble differs per pass)");
  p.opt({"--pingpong"}).store_true().help = "forward then backward (seamless loop)";
  num("--end-hold", "float", Val(0.0), "hold the last frame this many seconds");
  num("--crf", "int", Val(18), "H.264 quality (0 = lossless)");
  p.opt({"--json"}).store_true().help = "print a JSON summary";
  const Val a = vove::parse_args(p, args);
  const std::string frames = text_opt(a, "frames"), clip = text_opt(a, "from_video"), output = vove::S(a, "output");
  vove::ap::P prepared = vove::ap::norm(p, p.prog);
  // The two are equal both when neither source is given and when both are, so one test refuses
  // both cases.
  if (frames.empty() == clip.empty()) vove::ap::fail(prepared, "give a frames folder or --from-video CLIP (one of them)");
  const double fps = vove::get(a, "fps", Val()).num();
  const int64_t hold = vove::get(a, "hold", Val()).i;
  // Written as a negated range so that a NaN, for which every comparison is false, is refused too.
  if (!(fps >= 1 && fps <= 30) || hold < 1 || hold > 8) vove::ap::fail(prepared, "--fps must be 1-30 and --hold 1-8");
  // Both values can be in range and still be refused together: 30 x 2 = 60 passes, 30 x 3 = 90
  // does not.
  if (fps * double(hold) > 60) vove::ap::fail(prepared, "fps x hold must be <= 60");
  const double end_hold = vove::get(a, "end_hold", Val()).num();
  if (!(end_hold >= 0 && end_hold <= 3600)) vove::ap::fail(prepared, "--end-hold must be 0-3600 seconds");
  // This must come before run_stop, which puts the colour into filter text unquoted.
  if (!colour_token(vove::S(a, "bg")))
    vove::ap::fail(prepared, "--bg must be a colour such as #F4EFE6, 0xF4EFE6 or white");
  return master_mk::run_main([&] { return run_stop(a, frames, clip, output, fps, hold); });
}

}  // namespace vevazizov::master_stopmotion

VEVAZIZOV_REG(reg_stopmotion, "master-edit/stopmotion", vevazizov::master_stopmotion::main);
