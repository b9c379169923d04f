// `qv render3d`: a model normalised to a pixel size, stood on the ground
// point and rendered from a game camera's preset for every animation,
// heading and frame, one PNG (and shadow pass) per job, jobs in parallel.
#include <cmath>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/fspath.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/fs_text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::render3d {

// Parameters are a short name/value list searched in order, so the first match wins. A name the
// motion does not list yields the caller's default, which is how pose supplies values the table
// leaves out.
double Motion::g(const char* name, double def) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return def;
}

// The key is what users write in --anims; the Motion's own kind is what pose branches on. Several
// keys may share a kind: "walk" is a "bob" with a pitch and two cycles. "still" maps to no motion
// at all.
const std::vector<std::pair<std::string, std::optional<Motion>>>& motions() {
  static const std::vector<std::pair<std::string, std::optional<Motion>>> table = {
      {"bob", Motion{"bob", {{"amp", 1}, {"cycles", 1}}}},
      {"walk", Motion{"bob", {{"amp", 0.8}, {"pitch", 0.8}, {"cycles", 2}}}},
      {"lunge", Motion{"lunge", {{"dist", 12}, {"pitch", -3}}}},
      {"die", Motion{"die", {{"roll", 80}, {"sink", 3}}}},
      {"wreck", Motion{"wreck", {{"roll", 80}, {"sink", 3}}}},
      {"spin", Motion{"spin", {{"turns", 1}}}},
      {"still", std::nullopt},
  };
  return table;
}

// Each item is name:frames:motion, and the last two parts are optional. "idle:10:bob,walk:12"
// gives idle ten bobbing frames and walk twelve frames with the "still" motion. Frame counts below
// 1 pass here and are rejected by render.
std::vector<Anim> parse_anims(const std::string& text) {
  std::vector<Anim> out;
  for (const std::string& item : vove::split(text, ",")) {
    const std::vector<std::string> parts = vove::split(item, ":");
    Anim a;
    a.name = parts[0];
    std::string motion = "still";
    if (parts.size() >= 2) {
      const std::optional<long long> n = vove::parse_int(vove::strip(parts[1]));
      if (!n) die("bad frame count in --anims: " + item);
      a.frames = *n;
    }
    if (parts.size() >= 3) motion = parts[2];
    for (const auto& [name, m] : motions())
      if (name == motion) a.motion = m;
    // A repeated name replaces the frames and motion of the earlier entry and keeps its place in
    // the list. Names must stay unique because render builds the output file names from them.
    bool found = false;
    for (Anim& e : out)
      if (e.name == a.name) {
        e.frames = a.frames;
        e.motion = a.motion;
        found = true;
      }
    if (!found) out.push_back(std::move(a));
  }
  return out;
}

// Computes the placement for phase t, which render keeps in [0, 1). The offset is in model pixels,
// since it applies after the model is scaled; rot holds radians about X (roll), Y (pitch) and Z
// (yaw).
void pose(const std::optional<Motion>& m, double t, double yaw, r3d::V3& offset, double rot[3]) {
  static const Motion none{};
  const Motion& mo = m ? *m : none;
  offset = {0, 0, mo.g("hover", 0)};
  rot[0] = 0, rot[1] = 0, rot[2] = yaw;
  const double pi = M_PI;
  // With a whole number of cycles the wave closes, so the last frame leads back into the first.
  // For "walk" (amp 0.8, cycles 2) the height peaks at +0.8 when t is 0.125. The pitch swing runs
  // one radian ahead of the height.
  if (mo.kind == "bob") {
    const double w = 2 * pi * t;
    offset.z += mo.g("amp", 1.5) * std::sin(mo.g("cycles", 1) * w);
    rot[1] += mo.g("pitch", 0) * pi / 180 * std::sin(mo.g("cycles", 1) * w + 1);
  } else if (mo.kind == "lunge") {
    // sin squared rises from 0 to 1 at t = 0.5 and falls back, with no jolt at either end. At t =
    // 0.25 it is 0.5, so a dist of 12 moves the model 6 px along its heading.
    const double s = std::sin(pi * t) * std::sin(pi * t);
    const double d = mo.g("dist", 12) * s;
    offset.x += d * std::cos(yaw);
    offset.y += d * std::sin(yaw);
    rot[1] += mo.g("pitch", -4) * pi / 180 * s;
    offset.z += mo.g("hop", 0) * s;
  } else if (mo.kind == "die") {
    // The fall finishes early and then holds: at speed 1.4, k reaches 1 at about t = 0.71. With 20
    // frames, frame 14 has k = 0.98 and frames 15 to 19 show the final pose.
    const double k = std::min(mo.g("speed", 1.4) * t, 1.0);
    rot[0] += mo.g("roll", 70) * pi / 180 * k;
    offset.z -= mo.g("hover", 0) * k + mo.g("sink", 2) * k;
  } else if (mo.kind == "wreck") {
    // The end pose of "die", held for every frame. Assigning offset.z, instead of subtracting,
    // discards any hover, just as "die" has cancelled it once k is 1.
    rot[0] += mo.g("roll", 70) * pi / 180;
    offset.z = -mo.g("sink", 2);
  } else if (mo.kind == "spin") {
    // Because t stops short of 1, the last frame is one step before the full turn and the loop has
    // no doubled frame: 24 frames at one turn advance 15 degrees each.
    rot[2] += mo.g("turns", 1) * 2 * pi * t;
  }
}

const std::array<Preset, 6>& presets() {
  static constexpr std::array<Preset, 6> table = {{
      {"aoe2", true, 30, 16, 0, true, 35},
      {"iso8", true, 30, 8, 0, true, 35},
      {"trueiso", true, 35.264, 8, 0, true, 35},
      {"topdown", true, 89.9, 8, 0, true, 35},
      {"side", true, 0.01, 2, 0, true, 35},
      {"turntable", false, 20, 24, 0, false, 30},
  }};
  return table;
}

namespace {

using r3d::M4;
using r3d::V3;

// The matrix helpers write just the cells they need and rely on a new M4 being the identity.
// Storage is row by row with points as columns, so the translation sits in cells 3, 7 and 11.
M4 translate(double x, double y, double z) {
  M4 m;
  m.m[3] = x, m.m[7] = y, m.m[11] = z;
  return m;
}
// A positive angle turns +X towards +Y, which is counter-clockwise seen from above.
M4 rz(double a) {
  M4 m;
  m.m[0] = std::cos(a), m.m[1] = -std::sin(a), m.m[4] = std::sin(a), m.m[5] = std::cos(a);
  return m;
}
// A positive angle tips the +X end down, so the negative pitch of "lunge" raises the model's front
// once --forward-yaw has turned it to +X.
M4 ry(double a) {
  M4 m;
  m.m[0] = std::cos(a), m.m[2] = std::sin(a), m.m[8] = -std::sin(a), m.m[10] = std::cos(a);
  return m;
}
M4 rx(double a) {
  M4 m;
  m.m[5] = std::cos(a), m.m[6] = -std::sin(a), m.m[9] = std::sin(a), m.m[10] = std::cos(a);
  return m;
}

// The format must take exactly two long long values. Output is cut to the 64-byte buffer, which
// the frame suffix cannot fill even with the largest numbers.
std::string fmt_ll(const char* f, long long a, long long b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

}  // namespace

// Options are checked first, then the model is loaded once, and the camera and light are set up
// once for all images. Only the pose changes from job to job. Returns the absolute output folder.
std::string render(const Opts& o) {
  const std::string out = u8native(std::filesystem::absolute(vove::fspath(o.out)));
  // The folder has to exist before load_glb, which is given it as the place for temporary texture
  // files.
  vove::makedirs(out);
  const Preset* found = nullptr;
  for (const Preset& p : presets())
    if (o.preset == p.name) found = &p;
  if (!found) die("unknown preset " + o.preset);
  Preset pr = *found;
  if (o.elevation) pr.elevation = *o.elevation;
  if (o.headings) pr.headings = *o.headings;
  if (pr.headings < 1) die("--headings must be at least 1");
  const auto [W, H] = parse_size(o.canvas);
  if (W < 1 || H < 1 || W > 8192 || H > 8192) die("--canvas must be between 1 and 8192 px");
  std::optional<double> ground = o.ground_y;
  // The side view puts the ground near the bottom edge instead of the centre: a 128 px high canvas
  // gets 117.76. An explicit --ground-y wins.
  if (!ground && o.preset == "side") ground = 0.92 * static_cast<double>(H);
  const std::vector<Anim> anims = parse_anims(o.anims);
  for (const Anim& a : anims)
    if (a.frames < 1) die("each animation needs at least 1 frame: " + a.name);
  // A value that is not a number would reach the rasteriser's integer loops.
  const std::pair<const char*, std::optional<double>> floats[] = {
      {"length", o.length},         {"forward-yaw", o.forward_yaw}, {"sun", o.sun},
      {"ambient", o.ambient},       {"sun-elev", o.sun_elev},       {"sun-azim", o.sun_azim},
      {"softness", o.softness},     {"elevation", o.elevation},     {"ground-y", o.ground_y}};
  for (const auto& [name, v] : floats)
    if (v && !std::isfinite(*v)) die(std::string("--") + name + " must be a finite number");
  // Samples become a square grid per pixel: 40 has a root of 6.32, so ss is 7 and each pixel gets
  // 49. The loop below then lowers ss until the whole grid fits 16 million samples; a 1024x1024
  // canvas drops to 3, and ss never goes below 1.
  int ss = static_cast<int>(std::min(8.0, std::ceil(std::sqrt(std::max<double>(1, static_cast<double>(o.samples))))));
  while (ss > 1 && static_cast<double>(W) * static_cast<double>(H) * ss * ss > 16000000.0) --ss;

  const r3d::Scene scene = r3d::load_glb(o.glb, out);
  // The limits start inverted so that the first point replaces both. load_glb refuses a model
  // without triangles, so there is at least one point to read.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const V3& b : scene.bounds) {
    const double v[3] = {b.x, b.y, b.z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
  const double height = hi[2] - lo[2];
  // The length is the longer of the X and Y extents, taken before --forward-yaw turns the model.
  const double measured = o.measure == "length" ? std::max(hi[0] - lo[0], hi[1] - lo[1]) : height;
  // The floor keeps a model with no extent in the measured direction, such as a flat plane
  // measured by height, from dividing by zero. A model 2 units long at --length 80 gets s = 40.
  const double s = o.length / std::max(1e-6, measured);
  M4 S;
  S.m[0] = S.m[5] = S.m[10] = s;
  // Scales first, then moves the centre of the footprint to the origin and the lowest point to z =
  // 0, so the offsets are already multiplied by s. With x from 1 to 3 and s = 40, the scaled 40 to
  // 120 shifts by -80 to -40 to 40.
  const M4 N = translate(-(lo[0] + hi[0]) / 2 * s, -(lo[1] + hi[1]) / 2 * s, -lo[2] * s) * S;
  const M4 F = rz(o.forward_yaw * M_PI / 180);
  const double h_px = height * s;

  r3d::Cam cam;
  const double e = pr.elevation * M_PI / 180;
  cam.persp = !pr.ortho;
  // The camera stands on the -Y side, looks towards +Y and tilts down by e, with +X to the right.
  // At 30 degrees up is (0, 0.5, 0.866) and fwd is (0, 0.866, -0.5); the two stay perpendicular
  // for any e.
  cam.right = {1, 0, 0};
  cam.up = {0, std::sin(e), std::cos(e)};
  cam.fwd = {0, std::cos(e), -std::sin(e)};
  double D;
  // One model unit covers one canvas pixel, so --length is a true pixel size. cx and cy count
  // subsamples, hence the factor ss. The eye's axis passes through the origin, so the ground point
  // lands exactly at (cx, cy).
  if (pr.ortho) {
    D = 2000;
    cam.scale = ss;
    cam.cx = static_cast<double>(W) * ss * 0.5;
    cam.cy = ground ? *ground * ss : static_cast<double>(H) * ss * 0.5;
    cam.near = 0.0001;
  } else {
    // The distance leaves a 1.3 margin around the larger of height and length: 80 px at a 30
    // degree field of view gives about 194. The field of view spans the longer canvas side.
    const double t = std::tan(pr.fov * M_PI / 180 * 0.5);
    D = std::max(h_px, o.length) * 1.3 / (2 * t);
    cam.scale = static_cast<double>(std::max(W, H)) * ss * 0.5 / t;
    cam.cx = static_cast<double>(W) * ss * 0.5;
    cam.cy = static_cast<double>(H) * ss * 0.5;
    cam.near = D * 0.0001;
  }
  // The eye backs away from its target along fwd. In perspective the target is half the model's
  // height, so the model is centred on the canvas and not its feet.
  cam.eye = {0, -D * std::cos(e), D * std::sin(e) + (pr.ortho ? 0.0 : h_px / 2)};

  r3d::Light light;
  const double el = o.sun_elev * M_PI / 180, az = o.sun_azim * M_PI / 180;
  // Points from the sun towards the ground. At azimuth 0 the light comes from behind the camera,
  // and a positive azimuth moves the sun to the viewer's right.
  light.dir = {-std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), -std::sin(el)};
  light.sun = o.sun;
  light.ambient = o.ambient;
  // --softness is the sun's full angular width and the light takes half of it in radians: 8
  // degrees becomes about 0.07.
  light.angle = 0.5 * o.softness * M_PI / 180;
  light.shadow = true;

  struct Job {
    std::int64_t a, h, f;
  };
  // Each animation, heading and frame appears once, so parallel jobs write to different file
  // names.
  std::vector<Job> jobs;
  for (std::size_t a = 0; a < anims.size(); ++a)
    for (std::int64_t h = 0; h < pr.headings; ++h)
      for (std::int64_t f = 0; f < anims[a].frames; ++f) jobs.push_back({static_cast<std::int64_t>(a), h, f});
  const std::size_t images = jobs.size() * (o.shadows ? 2 : 1);
  // Estimates the memory of one job: its subsamples, its transformed vertices (two vectors of
  // three doubles are 48 bytes) and a fixed share.
  const int T = r3d::default_threads(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) *
                                         static_cast<std::size_t>(ss * ss) * 16 +
                                     48 * scene.verts.size() + 16777216);
  vove::out(vove::control_escape_text("rendering " + std::to_string(images) + " images with the built-in renderer (" + std::to_string(ss) + "x" +
            std::to_string(ss) + " samples per pixel, " + std::to_string(T) + (T == 1 ? " thread" : " threads") +
            ") -> " + out + "\n"));
  r3d::Target target;
  target.w = static_cast<int>(W);
  target.h = static_cast<int>(H);
  target.ss = ss;
  target.opaque = false;
  // Clockwise presets step the yaw downwards. With 16 headings each step is -22.5 degrees, so
  // heading 0 faces +X and heading 4 faces -Y, towards the camera.
  const double dsign = pr.clockwise ? -1.0 : 1.0;
  const double y0 = pr.yaw0 * M_PI / 180;

  // Jobs share the scene, camera, light and target by reference and only read them. Whatever a job
  // changes must stay local to this function, because several run at once.
  r3d::parallel_jobs(jobs.size(), T, [&](std::size_t i) {
    const Job& j = jobs[i];
    const Anim& an = anims[static_cast<std::size_t>(j.a)];
    const double t = static_cast<double>(j.f) / static_cast<double>(an.frames);
    const double yaw = static_cast<double>(j.h) * (2 * M_PI * dsign) / static_cast<double>(pr.headings) + y0;
    V3 off;
    double rot[3];
    pose(an.motion, t, yaw, off, rot);
    // Applied right to left: roll, pitch, yaw, then the offset. Roll and pitch therefore follow
    // the model's own axes, while the offset is in world directions, which is why "lunge" works
    // out its own cosine and sine of yaw.
    const M4 P = translate(off.x, off.y, off.z) * rz(rot[2]) * ry(rot[1]) * rx(rot[0]);
    // N must come first, so that the turns in F and P go round the centred footprint.
    const M4 M = P * F * N;
    // Normals need only the turning and scaling part. The loop below multiplies by the transpose
    // of its inverse, which is why it reads cells 0, 4 and 8 together.
    M4 M3 = M;
    M3.m[3] = M3.m[7] = M3.m[11] = 0;
    M3.m[12] = M3.m[13] = M3.m[14] = 0;
    M3.m[15] = 1;
    const M4 NI = r3d::inverse(M3);
    std::vector<V3> wp(scene.verts.size()), wn(scene.verts.size());
    const auto& m = M.m;
    const auto& n = NI.m;
    for (std::size_t k = 0; k < scene.verts.size(); ++k) {
      const V3& p = scene.verts[k].pos;
      double x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
      double y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
      double z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
      const double w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
      if (w != 0 && w != 1) x /= w, y /= w, z /= w;
      wp[k] = {x, y, z};
      const V3& q = scene.verts[k].nrm;
      V3 r{n[0] * q.x + n[4] * q.y + n[8] * q.z, n[1] * q.x + n[5] * q.y + n[9] * q.z,
           n[2] * q.x + n[6] * q.y + n[10] * q.z};
      const double l = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
      // A normal too short to scale becomes straight up, which avoids dividing by almost nothing.
      wn[k] = l > 1e-20 ? V3{r.x / l, r.y / l, r.z / l} : V3{0, 0, 1};
    }
    r3d::ShadowMap map;
    // Without sun the map stays unbuilt but is still passed on, so both passes have to accept it
    // in that state.
    if (light.sun > 0) map.build(wp, light, 2048);
    // Heading 3, frame 7 gives "_03_007". The widths are minimums, so larger numbers simply grow
    // longer.
    const std::string suffix = fmt_ll("_%02lld_%03lld", j.h, j.f);
    const img::Image im = r3d::render_main(scene, wp, wn, cam, light, &map, target);
    img::save_bytes_as(vove::path_join(out, an.name + suffix + ".png"), img::encode_png_raw(im.w, im.h, 6, im.px));
    if (o.shadows) {
      const img::Image sh = r3d::render_shadow(cam, light, map, target);
      img::save_bytes_as(vove::path_join(out, an.name + suffix + "_s.png"), img::encode_png_raw(sh.w, sh.h, 6, sh.px));
    }
  });
  vove::out(vove::control_escape_text("rendered " + std::to_string(images) + " images -> " + out + "\n"));
  return out;
}

const char* const DOC =
    "Render a 3D model (GLB) into sprite frames from a game's camera.\n"
    "\n"
    "    qv render3d model.glb out/ --preset aoe2 --length 80 --anims "
    "idle:10:bob,walk:12:bob,attack:16:lunge,death:20:die --shadows\n"
    "    qv render3d model.glb out/ --preset side --canvas 128 --length 110            # platformer: facing right + "
    "left\n"
    "    qv render3d model.glb out/ --preset iso8 --canvas 256x256 --length 150\n"
    "\n"
    "Made for an Age of Empires II civilisation mod: concept art from fal -> `qv fal model3d` (image-to-3D)\n"
    "-> these renders -> the engine's sprite format. Rendering from 3D keeps every facing and frame consistent,\n"
    "which per-frame image generation can't. Presets (camera elevation, headings, direction order):\n"
    "  aoe2      ortho 30 deg, 16 headings clockwise from east (AoE2 DE / Genie unit order)\n"
    "  iso8      ortho 30 deg (2:1 diamond tiles), 8 headings clockwise from east\n"
    "  trueiso   ortho 35.264 deg, 8 headings\n"
    "  topdown   ortho 90 deg, 8 headings (twin-stick / top-down shooters)\n"
    "  side      ortho 0 deg, 2 headings: facing right, facing left (platformers, Terraria-style)\n"
    "  turntable persp 20 deg, 24 headings (icons, previews, promo spins)\n"
    "Renders with its own built-in software rasteriser: no Blender, no scripting runtime. Sun with soft\n"
    "shadows, uniform ambient light, supersampled edges on a transparent background; no bounce light, so it\n"
    "looks flatter than Cycles. Reads GLB/glTF 2.0 (textures: PNG built in; JPEG/WebP need ffmpeg; Draco/meshopt\n"
    "compressed meshes must be decompressed first). Frames: <out>/<anim>_<heading>_<frame>.png (+ _s shadow pass).\n"
    "Pack them with `qv sprite sheet`, or with an engine-specific writer.\n";

// main_ reads these options back with underscores in place of inner dashes, so --sun-elev is
// "sun_elev". Options registered without a default arrive as None, which main_ and render take as
// "use the preset or the built-in choice".
void reg(vove::Parser& p) {
  vove::Parser& s = p.sub("render3d", DOC);
  s.help = "render a GLB into sprite frames from a game's camera (built-in renderer)";
  s.raw = true;
  s.pos("glb");
  s.pos("out");
  vove::Arg& preset = s.opt({"--preset"});
  preset.def("aoe2");
  // Taken from the table render searches, so a new preset needs no second entry here.
  for (const Preset& pr : presets()) preset.choices.push_back(pr.name);
  s.opt({"--canvas"}).def("200").help = "frame size px: N or WxH";
  // Registers a float option; passing nullopt as the default leaves the option unset when the user
  // omits it.
  auto fl = [&](const char* flag, std::optional<double> def, const char* help) {
    vove::Arg& a = s.opt({flag});
    a.type = "float";
    if (def) a.def_float(*def);
    a.help = help;
  };
  fl("--length", 80.0, "model's longest horizontal side (or height with --measure height) in px");
  vove::Arg& measure = s.opt({"--measure"});
  measure.def("length");
  measure.choices = {"length", "height"};
  fl("--forward-yaw", 0.0, "degrees to turn the model so its front faces +X (east)");
  std::string names;
  for (const auto& [name, m] : motions()) names += (names.empty() ? "" : ",") + name;
  s.opt({"--anims"}).def("idle:1").help = "name:frames:motion,... motions: " + names;
  s.opt({"--shadows"}).store_true().help = "also render a shadow-only pass (_s.png)";
  vove::Arg& samples = s.opt({"--samples"});
  samples.type = "int";
  samples.def(40).help = "anti-aliasing: about this many samples per pixel (supersampling, up to 8x8)";
  vove::Arg& engine = s.opt({"--engine"});
  // The value reaches Opts, but render does not read it.
  engine.def("cycles");
  engine.choices = {"cycles", "eevee"};
  engine.help = "kept for compatibility: both use the built-in renderer";
  fl("--elevation", std::nullopt, "override camera elevation (deg)");
  vove::Arg& headings = s.opt({"--headings"});
  headings.type = "int";
  headings.help = "override number of facings";
  fl("--sun", 4.0, "");
  fl("--ambient", 0.9, "");
  fl("--sun-elev", 40.0, "sun elevation (deg)");
  fl("--sun-azim", 40.0, "sun azimuth (deg)");
  fl("--softness", 8.0, "sun angular size (deg): bigger = softer shadow edges");
  fl("--ground-y", std::nullopt, "px from the top where the ground point lands (default: canvas centre)");
}

int main_(const vove::Val& args) {
  Opts o;
  o.glb = vove::S(args, "glb");
  o.out = vove::S(args, "out");
  o.preset = vove::S(args, "preset");
  o.canvas = vove::S(args, "canvas");
  o.anims = vove::S(args, "anims");
  o.engine = vove::S(args, "engine");
  o.measure = vove::S(args, "measure");
  // Options that may be None are tested before this is used on them; the others all have defaults.
  auto num = [&](const char* key) { return vove::get(args, key).num(); };
  o.length = num("length");
  o.forward_yaw = num("forward_yaw");
  o.sun = num("sun");
  o.ambient = num("ambient");
  o.sun_elev = num("sun_elev");
  o.sun_azim = num("sun_azim");
  o.softness = num("softness");
  o.samples = vove::get(args, "samples").i;
  o.shadows = vove::truthy(vove::get(args, "shadows"));
  if (!vove::get(args, "elevation").is_none()) o.elevation = num("elevation");
  if (!vove::get(args, "ground_y").is_none()) o.ground_y = num("ground_y");
  if (!vove::get(args, "headings").is_none()) o.headings = vove::get(args, "headings").i;
  render(o);
  return 0;
}

}  // namespace vevazizov::modder::render3d
