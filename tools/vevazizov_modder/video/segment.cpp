// One EDL segment into one intermediate file: a title card slowly zoomed, or
// a clip retimed and fitted to the frame with its overlays (title chip, hook
// text, counter badge) and its own sound. Also the segment length, the
// clip fill filters and the transform of the beat finder.
#include <cmath>
#include <cstdio>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace vevazizov::modder::video {

namespace {

// Turns one segment of the edit into a finished file by assembling a single ffmpeg command and
// running it once. A card segment returns early with a zoomed still; a clip segment is probed,
// checked against its source length, retimed, fitted to the frame and layered with stills drawn
// beforehand into tmp_dir. Inputs and filters grow side by side, so the position of an input in
// the list is the number its filters refer to. Both kinds share the output naming, the encoder
// settings and a stereo track, silent where there is no sound. seg_dur and fft stand apart and
// share no state with the renderer.
std::string nn(long long index) {
  char b[32];
  std::snprintf(b, sizeof b, "%02lld", index);
  return b;
}

// Two decimals are enough for fade times and error texts; cut lengths use three.
std::string f2(double x) { return vove::fmt_f(x, 2); }

}  // namespace

// Returns a chain with one open input and one open output, so the caller can put its own filters
// before and after it. The blur form uses the labels fa, fb, bgd and fgd, so a graph can hold it
// only once.
std::string fill_filter(const std::string& mode, long long W, long long H, const vove::Val& zoom,
                        const vove::Val& crop) {
  const std::string Ws = std::to_string(W), Hs = std::to_string(H);
  std::string prefix;
  // The EDL gives x, y, w, h but ffmpeg's crop wants w:h:x:y, hence the index order 2, 3, 0, 1.
  // For example [0, 140, 1920, 800] becomes crop=1920:800:0:140. Entries past the fourth are
  // ignored. The crop runs first, so the fit below works on the cropped picture.
  if (vove::truthy(crop)) {
    if (!crop.is_list() || crop.l->size() < 4) die("crop must be a list [x, y, w, h]");
    const auto& c = *crop.l;
    prefix = "crop=" + num_text(c[2], "crop") + ":" + num_text(c[3], "crop") + ":" + num_text(c[0], "crop") + ":" +
             num_text(c[1], "crop") + ",";
  }
  std::string suffix;
  bool zoomed = false;
  // Zoom 0 and 1 both mean no zoom, and so does a boolean. A non-empty text counts as a zoom and
  // is checked by num_text.
  if (zoom.is_int() || zoom.is_float()) {
    const double z = zoom.num();
    zoomed = z != 0 && z != 1;
  } else if (!zoom.is_bool() && vove::truthy(zoom)) {
    zoomed = true;
  }
  // Enlarges the fitted frame and cuts the centre back to W by H. Zoom 1.2 on 1920x1080 scales to
  // 2304x1296, then keeps the middle 1920x1080.
  if (zoomed) {
    const std::string Z = num_text(zoom, "zoom");
    suffix = ",scale=iw*" + Z + ":ih*" + Z + ",crop=" + Ws + ":" + Hs;
  }
  // Covers the frame and cuts what sticks out: a 1440x1080 clip in a 1920x1080 frame grows to
  // 1920x1440 and loses 180 rows at the top and at the bottom.
  if (mode == "crop")
    return prefix + "scale=" + Ws + ":" + Hs + ":force_original_aspect_ratio=increase:flags=lanczos,crop=" + Ws + ":" +
           Hs + suffix;
  // Fits the whole picture inside and fills the rest with black: the same 1440x1080 clip keeps its
  // size and gets bars of 240 pixels left and right.
  if (mode == "pad")
    return prefix + "scale=" + Ws + ":" + Hs + ":force_original_aspect_ratio=decrease:flags=lanczos,pad=" + Ws + ":" +
           Hs + ":(ow-iw)/2:(oh-ih)/2:color=black" + suffix;
  // Every other mode, an unknown name included, ends up here: one copy covers the frame, blurred
  // and darkened, and the other is fitted whole and centred on top.
  return prefix + "split[fa][fb];[fa]scale=" + Ws + ":" + Hs + ":force_original_aspect_ratio=increase,crop=" + Ws +
         ":" + Hs + ",boxblur=12:2," + "eq=brightness=-0.12:saturation=1.2,scale=" + Ws + ":" + Hs + "[bgd];[fb]scale=" +
         Ws + ":" + Hs + ":force_original_aspect_ratio=decrease:flags=lanczos[fgd];" + "[bgd][fgd]overlay=(W-w)/2:(H-h)/2" +
         suffix;
}

// Beats win over dur when both are present. 8 beats at 128 bpm give 8 * 60 / 128 = 3.75 seconds. A
// missing or zero bpm ends the run before the division, and a segment with neither key lasts 4
// seconds.
double seg_dur(const vove::Val& seg, const vove::Val& bpm) {
  if (seg.is_dict() && seg.d->has("beats")) {
    if (!vove::truthy(bpm)) die("segment uses 'beats' but the EDL has no 'bpm'");
    return num_of(jg(seg, "beats", vove::Val())) * 60 / bpm.num();
  }
  return num_of(jg(seg, "dur", vove::Val(4.0)));
}

// Forward transform in place, without scaling the result. The length must be a power of two: with
// 3 elements the first pass would already reach for a[3]. Lengths 0 and 1 come back unchanged.
void fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  if (n < 2) return;
  // Puts the elements in bit-reversed order, which the passes below rely on. j counts like i but
  // carries from the top bit down: for n = 8, i = 1, 2, 3, 4 pairs with j = 4, 2, 6, 1. The test i
  // < j swaps each pair once; without it the second visit would undo the first.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins neighbouring transforms of len / 2 into one of len, so the shorter ones must
  // be finished first.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * M_PI / static_cast<double>(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (std::size_t s = 0; s < n; s += len) {
      std::complex<double> w(1, 0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        // Both values are read before either slot is overwritten.
        const std::complex<double> u = a[s + k], v = a[s + k + len / 2] * w;
        a[s + k] = u + v;
        a[s + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Returns the path of the file written. dur is the length on the output timeline, not in the
// source. The transition lengths only move the title, badge and hook times; the picture itself is
// not faded here.
std::string render_segment(long long index, const vove::Val& seg, const vove::Val& edl, const std::string& tmp_dir,
                           long long width, long long height, const vove::Val& fps, double dur, double trans_in,
                           double trans_out, long long titled_total) {
  const vove::Val theme = jg(edl, "theme", vove::Val::dict());
  const std::string NN = nn(index);
  const std::string out = vove::path_join(tmp_dir, "seg_" + NN + ".mkv");
  const std::string fps_s = num_text(fps, "fps");
  const std::string dur3 = vove::fmt_f(dur, 3);
  // Cards and clips use the same codec, pixel format, frame rate and audio layout, so the segments
  // match each other when they are joined.
  const std::vector<std::string> venc = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-pix_fmt", "yuv420p",
                                         "-r", fps_s};
  const std::vector<std::string> aenc = {"-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2"};
  std::vector<std::string> args;
  if (seg.is_dict() && seg.d->has("card")) {
    const vove::Val cd = jg(seg, "card", vove::Val());
    const std::string png = vove::path_join(tmp_dir, "card_" + NN + ".png");
    card(cd, width, height, theme, png);
    // The frame count divides the zoom step below, so it is never less than 1. At 30 fps, 2.2
    // seconds give 66 frames.
    const double frames = std::nearbyint(finite(fps.num() * dur, "fps"));
    const long long n = frames >= 2 ? static_cast<long long>(frames) : 1;
    const std::string push = num_text(jg(cd, "push", vove::Val(0.04)), "push");
    // The still is doubled in size first because zoompan moves in whole pixels, and a larger
    // source makes the steps finer. The zoom grows evenly with the output frame number: push 0.04
    // ends close to 1.04. The x and y terms keep the centre fixed.
    const std::string filter = "scale=" + std::to_string(2 * width) + ":" + std::to_string(2 * height) +
                               ",zoompan=z='1+" + push + "*on/" + std::to_string(n) +
                               "':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=" + std::to_string(n) +
                               ":s=" + std::to_string(width) + "x" + std::to_string(height) + ":fps=" + fps_s +
                               ",format=yuv420p";
    args = {"-loop", "1", "-framerate", fps_s, "-t", dur3, "-i", png, "-f", "lavfi", "-t", dur3,
            "-i", "anullsrc=r=48000:cl=stereo", "-filter_complex", "[0:v]" + filter + "[v]", "-map", "[v]",
            "-map", "1:a", "-t", dur3};
    args.insert(args.end(), venc.begin(), venc.end());
    args.insert(args.end(), aenc.begin(), aenc.end());
    args.push_back(out);
    ff(args, true);
    return out;
  }
  // Speed divides the timestamps and drives the halving loops of the tempo chain, so zero,
  // negative and non-finite values must stop here.
  const double speed = num_of(jg(seg, "speed", vove::Val(1.0)));
  if (!std::isfinite(speed) || speed <= 0) die("segment " + std::to_string(index) + ": \"speed\" must be a positive number");
  const std::string src = vove::pystr(jg(seg, "clip", vove::Val()));
  const vove::Val info = probe(src);
  const double in = finite(num_of(jg(seg, "in", vove::Val(0.0))), "in");
  const double src_dur = num_of(jg(info, "duration", vove::Val()));
  // Source seconds used up by the segment: speed 2 for 4 seconds of output reads 8 seconds. The
  // check allows 0.05 seconds past the probed end.
  const double span = speed * dur;
  if (in + span > src_dur + 0.05)
    die("segment " + std::to_string(index) + ": " + src + " is " + f2(src_dur) + "s; in=" + vove::float_repr(in) +
        " + " + f2(span) + "s runs past the end");
  // Reads 0.1 seconds more than needed, so the output limit of dur decides the length and not the
  // end of the input.
  std::vector<std::string> inputs = {"-ss", vove::fmt_f(in, 3), "-t", vove::fmt_f(span + 0.1, 3), "-i", src};
  std::vector<std::string> filters;
  // The timestamps are retimed before fps picks frames, so the output rate holds at any speed.
  filters.push_back("[0:v]setpts=(PTS-STARTPTS)/" + vove::float_repr(speed) + ",fps=" + fps_s + "," +
                    fill_filter(vove::pystr(jg(seg, "fill", vove::Val("blur"))), width, height,
                                jg(seg, "zoom", vove::Val(1.0)), jg(seg, "crop", vove::Val())) +
                    ",setsar=1[base]");

  // Overlays: title chip, hook text, badge, each a looped still with fades.
  struct Ov {
    int kind;  // 0 title, 1 hook, 2 badge
    std::string png;
  };
  // The order of insertion is the stacking order: title, then hook, then badge on top.
  std::vector<Ov> ovs;
  const vove::Val title = jg(seg, "title");
  if (vove::truthy(title)) {
    const std::string png = vove::path_join(tmp_dir, "title_" + NN + ".png");
    const vove::Val credit = jg(seg, "credit");
    title_chip(vove::pystr(title), vove::truthy(credit) ? vove::pystr(credit) : "", width, height, theme, png);
    ovs.push_back({0, png});
  }
  const vove::Val hook = jg(seg, "hook");
  if (vove::truthy(hook)) {
    const std::string png = vove::path_join(tmp_dir, "hook_" + NN + ".png");
    hook_text(vove::pystr(hook), width, height, theme, png, num_of(jg(seg, "hook_size", vove::Val(112))));
    ovs.push_back({1, png});
  }
  // The badge needs a title too. Its number is the segment's own "index" if given, else the
  // argument, as in 03/12.
  if (vove::truthy(jg(edl, "counter")) && vove::truthy(title)) {
    const std::string png = vove::path_join(tmp_dir, "badge_" + NN + ".png");
    const double idx = finite(num_of(jg(seg, "index", vove::Val(index))), "index");
    char text[64];
    std::snprintf(text, sizeof text, "%02lld/%02lld", static_cast<long long>(idx), titled_total);
    badge(text, width, height, theme, png);
    ovs.push_back({2, png});
  }
  // With dur 4 and both transitions 0.3, hold_end is 3.6, the title enters at 0.5 and fades out
  // from 3.35 to 3.6, just before the next transition begins at 3.7. In a very short segment the
  // lower bound t_in + 0.3 keeps the fade-out behind the 0.25 second fade-in.
  const double hold_end = dur - trans_out - 0.1;
  const double t_in = num_of(jg(seg, "title_delay", vove::Val(0.2))) + trans_in;
  const double hold = num_of(jg(seg, "title_hold", vove::Val(99)));
  const double t_out = std::max(std::min(t_in + hold, hold_end) - 0.25, t_in + 0.3);
  // Hook times count from the start of the segment and do not wait for the transition. hook_out is
  // the moment the hook is gone, so its fade starts 0.3 seconds earlier.
  const double h_in = num_of(jg(seg, "hook_in", vove::Val(0.15)));
  const double h_out = std::max(num_of(jg(seg, "hook_out", vove::Val(hold_end))) - 0.3, h_in + 0.3);
  std::string cur = "base";
  // N is the number of the next ffmpeg input. Input 0 is the clip, so overlays start at 1, and
  // after the loop N is the slot for the silent track.
  long long N = 1;
  for (const Ov& o : ovs) {
    inputs.insert(inputs.end(), {"-loop", "1", "-framerate", fps_s, "-t", dur3, "-i", o.png});
    const std::string Ns = std::to_string(N);
    if (o.kind == 1) {
      filters.push_back("[" + Ns + ":v]format=rgba,fade=t=in:st=" + f2(h_in) + ":d=0.3:alpha=1,fade=t=out:st=" +
                        f2(h_out) + ":d=0.3:alpha=1[o" + Ns + "]");
      filters.push_back("[" + cur + "][o" + Ns + "]overlay=0:0:shortest=1[v" + Ns + "]");
    } else {
      filters.push_back("[" + Ns + ":v]format=rgba,fade=t=in:st=" + f2(t_in) + ":d=0.25:alpha=1,fade=t=out:st=" +
                        f2(t_out) + ":d=0.25:alpha=1[o" + Ns + "]");
      // The title slides in from 70 pixels to the left and slows down as it arrives: x is -70 at
      // t_in, -8.75 after 0.2 seconds and 0 from 0.4 seconds on. The badge only fades.
      const std::string X = o.kind == 0 ? "-70*pow(1-clip((t-" + f2(t_in) + ")/0.4\\,0\\,1)\\,3)" : "0";
      filters.push_back("[" + cur + "][o" + Ns + "]overlay=x='" + X + "':y=0:shortest=1[v" + Ns + "]");
    }
    cur = "v" + Ns;
    ++N;
  }
  filters.push_back("[" + cur + "]format=yuv420p[v]");

  // Audio: the clip's own sound retimed, or silence.
  std::string alabel;
  if (vove::truthy(jg(info, "audio"))) {
    // The segment's volume comes first, then the EDL's clip_volume, then 0.6.
    const double volume = finite(num_of(jg(seg, "volume", jg(edl, "clip_volume", vove::Val(0.6)))), "volume");
    std::vector<std::string> tempo;
    // Splits the speed into atempo stages between 0.5 and 2 whose product is the speed: 5 becomes
    // 2.0, 2.0, 1.25 and 0.2 becomes 0.5, 0.5, 0.8.
    double s = speed;
    while (s > 2.0) tempo.push_back("atempo=2.0"), s /= 2;
    while (s < 0.5) tempo.push_back("atempo=0.5"), s *= 2;
    tempo.push_back("atempo=" + vove::fmt_f(s, 4));
    const std::string loud = vove::truthy(jg(edl, "normalize_audio")) ? "loudnorm=I=-18:TP=-2:LRA=11," : "";
    // The second aresample is needed because loudnorm can raise the sample rate. The volume comes
    // after loudnorm, which would otherwise level it out again. apad adds endless silence, so a
    // short sound still fills the segment and -t ends it.
    filters.push_back("[0:a]asetpts=PTS-STARTPTS," + vove::join(tempo, ",") +
                      ",aresample=48000,aformat=channel_layouts=stereo," + loud + "aresample=48000,volume=" +
                      vove::float_repr(volume) + ",apad[a]");
    alabel = "[a]";
  } else {
    inputs.insert(inputs.end(), {"-f", "lavfi", "-t", dur3, "-i", "anullsrc=r=48000:cl=stereo"});
    // A raw input stream is mapped without brackets, unlike the filter output [a].
    alabel = std::to_string(N) + ":a";
  }
  args = inputs;
  args.insert(args.end(), {"-filter_complex", vove::join(filters, ";"), "-map", "[v]", "-map", alabel, "-t", dur3});
  args.insert(args.end(), venc.begin(), venc.end());
  args.insert(args.end(), aenc.begin(), aenc.end());
  args.push_back(out);
  ff(args, true);
  return out;
}

}  // namespace vevazizov::modder::video
