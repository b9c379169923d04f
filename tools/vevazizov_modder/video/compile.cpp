// `qv video compile`: an EDL (edit decision list) into one finished video.
// The document is checked and its timeline fixed before anything is made;
// then every segment is rendered into the work folder, and one ffmpeg graph
// joins them with crossfades or cuts, the watermark, the final fade and the
// soundtrack. Values the EDL hands to ffmpeg are checked to be numbers or
// plain names first, so a document can only describe an edit, never add
// filters of its own.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/val.h"
#include "tools/vevazizov_modder/fs_text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/video/video.h"

namespace fs = std::filesystem;

namespace vevazizov::modder::video {

namespace {

// The join between one segment and the next. dur drives the timeline arithmetic, while dur_value
// keeps the value as the EDL gave it, for printing into the filter graph. A cut holds zero in
// both.
struct Tr {
  std::string type;
  double dur = 0;
  vove::Val dur_value;
};

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// In the default rounding mode a half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
long long round_even(double v) { return static_cast<long long>(std::nearbyint(v)); }

}  // namespace

// Paths and title numbers are written back into the segment objects before those are handed to
// render_segment, so the rewriting below must stay ahead of the render loop. preview halves the
// frame and picks a faster encode; keep leaves the work folder on disk.
void compile_edl(const std::string& edl_path, const std::string& out_path, bool preview, bool keep) {
  vove::Val edl = vove::loads(slurp(edl_path));
  if (!edl.is_dict()) die("the EDL must be a JSON object");
  const std::string folder = fs::path(edl_path).parent_path().string();
  // Resolves a path against the EDL's own folder, so an edit gives the same result from another
  // working directory. Falsy values and rooted paths come back unchanged. If the path cannot be
  // canonicalised the absolute form is used, and if even that fails, the plain join.
  auto rel_path = [&](const vove::Val& v) -> vove::Val {
    if (!vove::truthy(v)) return v;
    const std::string t = vove::pystr(v);
    if (fs::path(t).has_root_directory()) return v;
    std::error_code ec;
    fs::path p = fs::absolute(folder.empty() ? fs::path(t) : fs::path(folder) / t, ec);
    if (ec) return vove::Val(folder.empty() ? t : vove::path_join(folder, t));
    fs::path c = fs::weakly_canonical(p, ec);
    return vove::Val(u8native(ec ? p : c));
  };
  // The override table outlives this call, so it is emptied first; otherwise fonts from an earlier
  // EDL would carry over into this one.
  font_overrides().clear();
  const vove::Val theme = jg(edl, "theme", vove::Val::dict());
  for (auto [key, role] : {std::pair<const char*, const char*>{"title_font", "title"}, {"body_font", "body"},
                           {"mono_font", "mono"}}) {
    const vove::Val v = jg(theme, key);
    if (vove::truthy(v)) font_overrides()[role] = vove::pystr(rel_path(v));
  }
  const vove::Val segments = jg(edl, "segments");
  if (!segments.is_list() || segments.l->empty()) die("the EDL needs a non-empty \"segments\" list");
  for (vove::Val& seg : *segments.l) {
    if (!seg.is_dict()) continue;
    if (seg.d->has("clip")) seg.d->set("clip", rel_path(vove::get(seg, "clip")));
    if (seg.d->has("card")) {
      vove::Val cd = vove::get(seg, "card");
      if (cd.is_dict())
        for (const char* k : {"bg", "logo"}) {
          const vove::Val v = jg(cd, k);
          // A value starting with "#" is a colour, not a file, and must not get the folder put in
          // front of it.
          if (vove::truthy(v) && !vove::starts(vove::pystr(v), "#")) cd.d->set(k, rel_path(v));
        }
    }
  }
  const vove::Val size = jg(edl, "size", vove::Val::list({vove::Val(1920), vove::Val(1080)}));
  if (!size.is_list() || size.l->size() < 2) die("size must be a list [width, height]");
  // finite runs before the cast because converting an out-of-range double to an integer is
  // undefined. The cast drops the fraction, so 1920.7 becomes 1920.
  long long width = static_cast<long long>(finite(num_of((*size.l)[0]), "size"));
  long long height = static_cast<long long>(finite(num_of((*size.l)[1]), "size"));
  if (width < 2 || width > 8192 || height < 2 || height > 8192)
    die("size " + std::to_string(width) + "x" + std::to_string(height) + ": width and height must be between 2 and 8192");
  if (width % 2 != 0 || height % 2 != 0)
    die("size " + std::to_string(width) + "x" + std::to_string(height) +
        ": width and height must be even (yuv420p H.264 refuses odd sizes)");
  vove::Val fps = jg(edl, "fps", vove::Val(30));
  if (preview) {
    // Dividing by 4 and then doubling keeps the halved side even: 1082 gives 540, where a plain
    // half would give 541, which yuv420p cannot take.
    width = width / 4 * 2;
    height = height / 4 * 2;
    if ((fps.is_int() || fps.is_float()) && fps.num() > 30.0) fps = vove::Val(30);
  }
  // The rate is held twice: as text for the graph and the command line, and as a number for the
  // frame-length test below.
  const std::string fps_s = num_text(fps, "fps");
  const double fps_d = num_of(fps);

  // ---- timeline
  const std::size_t n = segments.l->size();
  const vove::Val bpm = jg(edl, "bpm");
  // The built-in 0.3 second fade applies only when the key is absent. An explicit null leaves the
  // defaults empty, so joins with no settings of their own get duration 0 and become cuts.
  vove::Val deftr = edl.d->has("transition")
                        ? vove::get(edl, "transition")
                        : vove::obj({{"type", vove::Val("fade")}, {"duration", vove::Val(0.3)}});
  std::vector<double> nominal(n), len(n), incoming(n, 0), outgoing(n, 0), offset(n, 0);
  for (std::size_t k = 0; k < n; ++k) nominal[k] = finite(seg_dur((*segments.l)[k], bpm), "dur");
  std::vector<Tr> trs;
  for (std::size_t k = 1; k < n; ++k) {
    // The defaults go in first and the segment's own keys on top, so a segment can change one
    // setting and keep the rest: a default fade of 0.3 with an own duration of 0.5 gives a fade of
    // 0.5. Segment k describes the join that leads into it, stored as trs[k - 1].
    vove::Val merged = vove::Val::dict();
    if (deftr.is_dict())
      for (auto& [key, v] : deftr.d->items) merged.d->set(key, v);
    const vove::Val own = jg((*segments.l)[k], "transition", vove::Val::dict());
    if (own.is_dict())
      for (auto& [key, v] : own.d->items) merged.d->set(key, v);
    Tr t;
    if (vove::pystr(jg(merged, "type")) == "cut") {
      t = {"cut", 0.0, vove::Val(0.0)};
    } else {
      const double d = num_of(jg(merged, "duration", vove::Val(0)));
      // A transition shorter than one and a half frames is turned into a cut. At 30 fps the limit
      // is 0.05 seconds, so 0.04 becomes a cut and 0.1 stays. NaN fails this comparison and is
      // stopped by finite further down.
      if (1.5 / fps_d > d) {
        t = {"cut", 0.0, vove::Val(0.0)};
      } else {
        t.type = merged.d->has("type") ? vove::pystr(vove::get(merged, "type")) : "fade";
        // The name goes into the graph as it is: an xfade name, nothing more.
        if (!vove::re::fullmatch("[a-z0-9_]+", t.type).matched)
          die("transition type " + t.type + ": not an xfade name");
        t.dur = finite(d, "duration");
        t.dur_value = vove::get(merged, "duration");
        // Called for its check alone: a duration that cannot be printed ends the run here instead
        // of after the segments have been rendered.
        num_text(t.dur_value, "duration");
      }
    }
    trs.push_back(t);
  }
  for (std::size_t k = 0; k < n; ++k) {
    // Transition k - 1 leads into segment k and transition k leads out of it, so the first segment
    // has no incoming overlap and the last no outgoing one.
    incoming[k] = k > 0 ? trs[k - 1].dur : 0.0;
    outgoing[k] = k + 1 < n ? trs[k].dur : 0.0;
  }
  const bool lock = vove::truthy(jg(edl, "beat_lock"));
  // Each crossfade overlaps two segments and shortens the total. With beat_lock a segment is
  // lengthened by its outgoing overlap, so the next one starts where the nominal lengths say.
  // Three 2 second segments with 0.5 second fades start at 0, 1.5 and 3 without the lock, and at
  // 0, 2 and 4 with it.
  for (std::size_t k = 0; k < n; ++k) len[k] = lock ? nominal[k] + outgoing[k] : nominal[k];
  double cum = len[0];
  for (std::size_t k = 1; k < n; ++k) {
    // cum is the length of everything joined so far, and the next segment begins one transition
    // before its end. With the locked lengths 2.5, 2.5 and 2, the offsets are 2 and 4 and cum ends
    // at 6.
    offset[k] = cum - trs[k - 1].dur;
    cum = cum + len[k] - trs[k - 1].dur;
  }
  const double T = cum;
  // A speed that is not a positive number would never leave the tempo loop.
  for (std::size_t k = 0; k < n; ++k) {
    const vove::Val& seg = (*segments.l)[k];
    if (seg.is_dict() && seg.d->has("card")) continue;
    const double sp = num_of(jg(seg, "speed", vove::Val(1.0)));
    if (!std::isfinite(sp) || sp <= 0) die("segment " + std::to_string(k) + ": \"speed\" must be a positive number");
  }
  const vove::Val fade_v = jg(edl, "fade_out", vove::Val(0.8));
  // Both the picture and the sound start fading at T minus this value, so they go out together.
  const double fade_out = finite(num_of(fade_v), "fade_out");
  const std::string fade_s = fade_v.is_none() ? "None" : num_text(fade_v, "fade_out");

  // ---- segment renders
  const std::string work = mkdtemp_qv("qv_video_");
  // Counted in a pass of its own because each render is given the total, including the first.
  long long titled = 0;
  for (const vove::Val& seg : *segments.l)
    if (vove::truthy(jg(seg, "title"))) ++titled;
  std::vector<std::string> files;
  long long running = 0;
  for (std::size_t k = 0; k < n; ++k) {
    vove::Val& seg = (*segments.l)[k];
    // Numbers only the segments with a title, from 1: with titles on the first and third of three
    // segments, they get 1 and 2 while titled is 2. A truthy title also proves that seg is an
    // object, so writing to it is valid here.
    if (vove::truthy(jg(seg, "title"))) seg.d->set("index", ++running);
    const bool is_card = seg.is_dict() && seg.d->has("card");
    const std::string label = is_card ? "card" : name_of_path(vove::pystr(jg(seg, "clip")));
    vove::out(vove::control_escape_text("  segment " + std::to_string(k + 1) + "/" + std::to_string(n) + ": " + label + " " +
              vove::fmt_f(len[k], 2) + "s\n"));
    // Pushes the progress line out before the render, which may take long.
    vove::flush();
    files.push_back(render_segment(static_cast<long long>(k), seg, edl, work, width, height, fps, len[k], incoming[k],
                                   outgoing[k], titled));
  }

  // ---- graph
  std::vector<std::string> inputs, chains;
  // The order of inputs fixes their numbers in the graph. Segment files take 0 to n - 1, so
  // anything added later must come after them.
  for (const std::string& f : files) inputs.insert(inputs.end(), {"-i", f});
  // xfade needs both sides to share a frame rate and a time base, and the offsets assume streams
  // that start at zero. This step gives the segments all three.
  for (std::size_t k = 0; k < n; ++k)
    chains.push_back("[" + std::to_string(k) + ":v]setpts=PTS-STARTPTS,fps=" + fps_s + ",settb=AVTB[s" +
                     std::to_string(k) + "]");
  // v and a name the streams joined so far. Each step consumes them and puts its own output labels
  // in their place: with three segments, s0 and s1 make xv1, then xv1 and s2 make xv2.
  std::string v = "s0", a = "0:a";
  for (std::size_t k = 1; k < n; ++k) {
    const Tr& t = trs[k - 1];
    const std::string ks = std::to_string(k);
    if (t.type == "cut") {
      chains.push_back("[" + v + "][s" + ks + "]concat=n=2:v=1:a=0[xv" + ks + "]");
      chains.push_back("[" + a + "][" + ks + ":a]concat=n=2:v=0:a=1[xa" + ks + "]");
    } else {
      const std::string dv = num_text(t.dur_value, "duration");
      chains.push_back("[" + v + "][s" + ks + "]xfade=transition=" + t.type + ":duration=" + dv +
                       ":offset=" + vove::fmt_f(offset[k], 4) + "[xv" + ks + "]");
      // The sound overlaps by the same duration as the picture, so both tracks shrink equally and
      // stay in step at later joins.
      chains.push_back("[" + a + "][" + ks + ":a]acrossfade=d=" + dv + ":c1=tri:c2=tri[xa" + ks + "]");
    }
    v = "xv" + ks;
    a = "xa" + ks;
  }
  // The number of the next free ffmpeg input. It has to move on with each input appended below, or
  // later labels would point at the wrong file.
  long long N = static_cast<long long>(n);
  const vove::Val wm = jg(edl, "watermark");
  if (wm.is_dict() && !wm.d->items.empty()) {
    const std::string path = vove::pystr(rel_path(jg(wm, "path")));
    // A watermark file that does not exist is passed over, leaving v and N as they were.
    if (exists(path)) {
      img::Image im = img::load(path);
      const double scale = static_cast<double>(height) / 1080.0;
      // Height and margin are given for a 1080-line frame: the default 54 becomes 27 at 540 lines.
      // The width then follows from the picture's own proportions.
      const long long h = round_even(finite(num_of(jg(wm, "height", vove::Val(54))), "height") * scale);
      const long long w = round_even(static_cast<double>(h) * static_cast<double>(im.w) / static_cast<double>(im.h));
      im = img::resize(im, w, h, img::LANCZOS);
      const double opacity = std::clamp(finite(num_of(jg(wm, "opacity", vove::Val(0.9))), "opacity"), 0.0, 1.0);
      // Starts at 3 and steps by 4 to touch only the alpha bytes. Opacity 0.9 turns 255 into 229;
      // the clamp above keeps the product within a byte.
      for (std::size_t i = 3; i < im.px.size(); i += 4)
        im.px[i] = static_cast<std::uint8_t>(static_cast<long long>(im.px[i] * opacity));
      const std::string png = vove::path_join(work, "wm.png");
      img::save_bytes_as(png, img::encode_png_raw(im.w, im.h, 6, im.px));
      // A still is one frame, so it is looped at the output rate and cut off at the length of the
      // whole video.
      inputs.insert(inputs.end(), {"-loop", "1", "-framerate", fps_s, "-t", vove::fmt_f(T, 3), "-i", png});
      const std::string m = std::to_string(round_even(finite(num_of(jg(wm, "margin", vove::Val(40))), "margin") * scale));
      const std::string corner = vove::pystr(jg(wm, "corner", vove::Val("br")));
      // In an overlay position W and H are the frame's size and w and h the watermark's, so
      // "W-w-40" leaves 40 pixels on the right.
      std::string pos;
      if (corner == "br") pos = "W-w-" + m + ":H-h-" + m;
      else if (corner == "bl") pos = m + ":H-h-" + m;
      else if (corner == "tr") pos = "W-w-" + m + ":" + m;
      else if (corner == "tl") pos = m + ":" + m;
      else throw vove::PyErr("KeyError", vove::repr(vove::Val(corner)));
      std::vector<std::string> terms;
      double t0 = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        const vove::Val& seg = (*segments.l)[k];
        const vove::Val wmk = jg(seg, "watermark");
        // Cards hide the watermark, and so does an explicit false on a segment. Null or a missing
        // key leaves it showing.
        const bool hidden = seg.is_dict() && (seg.d->has("card") || (wmk.is_bool() && !wmk.b));
        if (hidden) terms.push_back("between(t," + vove::fmt_f(t0, 2) + "," + vove::fmt_f(t0 + len[k], 2) + ")");
        // The next segment starts before this one ends by the length of the overlap, the same step
        // that produced offset.
        t0 = t0 + len[k] - outgoing[k];
      }
      // between() gives 1 inside its window and 0 outside, so the sum is non-zero while some
      // hidden segment is on screen and not() switches the overlay off. With no windows, "0" keeps
      // it on throughout. The single quotes stop the commas from being read as filter separators.
      const std::string expr = terms.empty() ? "0" : vove::join(terms, "+");
      chains.push_back("[" + v + "][" + std::to_string(n) + ":v]overlay=" + pos + ":enable='not(" + expr + ")'[wmv]");
      v = "wmv";
      N = static_cast<long long>(n) + 1;
    }
  }
  chains.push_back("[" + v + "]fade=t=out:st=" + vove::fmt_f(T - fade_out, 3) + ":d=" + fade_s + ",format=yuv420p[vout]");

  // ---- soundtrack
  std::vector<std::string> mix = {a};
  const vove::Val sfx = jg(edl, "sfx");
  if (sfx.is_list()) {
    for (std::size_t j = 0; j < sfx.l->size(); ++j) {
      const vove::Val& e = (*sfx.l)[j];
      const std::string path = vove::pystr(rel_path(jg(e, "path")));
      // A missing sound takes no input number, though its place in the list still counts: if the
      // first of two is missing, the second is labelled fx1 and uses input N.
      if (!exists(path)) continue;
      inputs.insert(inputs.end(), {"-i", path});
      // adelay takes milliseconds per channel, so 1.25 seconds becomes "1250|1250". The forced
      // stereo layout makes sure there are two channels for the two values.
      const long long D = static_cast<long long>(finite(num_of(jg(e, "at", vove::Val(0))) * 1000, "at"));
      const std::string js = std::to_string(j);
      chains.push_back("[" + std::to_string(N) + ":a]aresample=48000,aformat=channel_layouts=stereo,volume=" +
                       num_text(jg(e, "volume", vove::Val(0.8)), "volume") + ",adelay=" + std::to_string(D) + "|" +
                       std::to_string(D) + "[fx" + js + "]");
      mix.push_back("fx" + js);
      ++N;
    }
  }
  if (mix.size() > 1) {
    std::string c;
    for (const std::string& l : mix) c += "[" + l + "]";
    // duration=first ends the mix with the segments' own sound, so an effect that runs long cannot
    // extend the video. normalize=0 stops amix from turning the inputs down as more are added.
    chains.push_back(c + "amix=inputs=" + std::to_string(mix.size()) + ":duration=first:normalize=0[sfxmix]");
    a = "sfxmix";
  }
  const vove::Val music = jg(edl, "music");
  std::string mpath;
  if (music.is_dict() && !music.d->items.empty()) mpath = vove::pystr(rel_path(jg(music, "path")));
  // Sums of unscaled inputs can go beyond full scale, so the limiter comes last and holds peaks to
  // 0.95. Both branches below end in this tail.
  const std::string tail = "afade=t=out:st=" + vove::fmt_f(T - fade_out, 3) + ":d=" + fade_s + ",alimiter=limit=0.95[aout]";
  if (!mpath.empty() && exists(mpath)) {
    // Placed before -i, -ss seeks within the music file, so the part from "start" onwards plays
    // from the beginning of the video.
    inputs.insert(inputs.end(), {"-ss", num_text(jg(music, "start", vove::Val(0)), "start"), "-i", mpath});
    chains.push_back("[" + std::to_string(N) + ":a]aresample=48000,aformat=channel_layouts=stereo,volume=" +
                     num_text(jg(music, "volume", vove::Val(0.8)), "volume") + ",afade=t=in:d=" +
                     num_text(jg(music, "fade_in", vove::Val(0.2)), "fade_in") + ",atrim=0:" + vove::fmt_f(T, 3) +
                     "[mus]");
    chains.push_back("[" + a + "][mus]amix=inputs=2:duration=first:normalize=0," + tail);
  } else {
    chains.push_back("[" + a + "]" + tail);
  }

  // ---- encode
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"-filter_complex", vove::join(chains, ";"), "-map", "[vout]", "-map", "[aout]", "-t",
                           vove::fmt_f(T, 3), "-c:v", "libx264", "-preset", preview ? "veryfast" : "slow", "-crf",
                           preview ? "23" : "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-movflags",
                           "+faststart", out_path});
  // ff does not return from a failed run, so the clean-up and the closing message below follow a
  // successful encode.
  ff(args, true);
  if (!keep) {
    // The error code is dropped on purpose: a folder that cannot be removed must not turn a
    // finished video into a failure.
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  vove::print(vove::control_escape_text("wrote " + out_path + "  (" + vove::fmt_f(T, 2) + "s, " + std::to_string(width) + "x" +
              std::to_string(height) + "@" + fps_s + ")"));
}

}  // namespace vevazizov::modder::video
