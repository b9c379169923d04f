// `qv b3d render`: chosen key frames of a viewmodel from the viewmodel camera
// (Blitz3D's origin, looking along +z): the scene is built once from the
// model JSON, and each frame job poses the nodes, skins the mesh and renders.
#include <cmath>
#include <cstdio>
#include <set>

#include "runtime/files.h"
#include "runtime/out.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

namespace {

// Returns a default Val when list is not a list or i is past its end, so a short triangle, uv pair
// or bone entry never indexes outside its storage.
vove::Val elem(const vove::Val& list, std::size_t i) {
  if (!list.is_list() || i >= list.l->size()) return vove::Val();
  return (*list.l)[i];
}

// Holds what the frame jobs share. The reference members point at locals of render, so a Frames
// must not outlive that call. Both methods are const and keep their working arrays local, which
// lets several jobs use one object at once; cam, light and target have to be filled in before the
// jobs start.
struct Frames {
  const std::vector<NodeRef>& nodes;
  double scale;
  const std::vector<r3d::M4>& bind;
  const r3d::Scene& scene;
  const std::vector<std::vector<std::pair<unsigned long, double>>>& weights;
  // Maps each scene vertex back to its index in the model's vertex list. It is needed because the
  // scene stores a separate vertex per triangle corner while weights is indexed by model vertex.
  const std::vector<unsigned long>& source;
  r3d::Cam cam;
  r3d::Light light;
  r3d::Target target;
  std::string out;

  // Gives the node's matrix relative to its parent at frame f: an exact key is used as it is,
  // frames outside the keys hold the nearest end key, and frames between two keys blend position
  // linearly and rotation along the arc.
  r3d::M4 pose_node(std::size_t k, long long f) const {
    const vove::Val& node = nodes[k].node;
    const auto rest_p = vec3(vove::get(node, "pos"));
    const auto rest_r = vec4(vove::get(node, "rot"));
    const vove::Val keys = vove::get(node, "keys");
    // The root stays in its rest pose even if it has keys, and so does a node without keys.
    if (k == 0 || !keys.is_list() || keys.l->empty()) return blitz_local(rest_p, rest_r, scale);
    const std::vector<vove::Val>& ks = *keys.l;
    // A key may carry only a position or only a rotation. The absent part comes from the rest
    // pose, not from the key before it.
    auto kp = [&](const vove::Val& key) {
      return key.is_dict() && key.d->has("pos") ? vec3(vove::get(key, "pos")) : rest_p;
    };
    auto kr = [&](const vove::Val& key) {
      return key.is_dict() && key.d->has("rot") ? vec4(vove::get(key, "rot")) : rest_r;
    };
    // Finds the first key at or after f, which needs the keys in ascending frame order. With keys
    // at 0, 10 and 20, frame 15 stops at i = 2 and blends keys 1 and 2.
    std::size_t i = 0;
    while (i < ks.size() && ival(vove::get(ks[i], "frame")) < f) ++i;
    if (i < ks.size() && ival(vove::get(ks[i], "frame")) == f) return blitz_local(kp(ks[i]), kr(ks[i]), scale);
    if (i == 0) return blitz_local(kp(ks[0]), kr(ks[0]), scale);
    if (i == ks.size()) return blitz_local(kp(ks.back()), kr(ks.back()), scale);
    const vove::Val& a = ks[i - 1];
    const vove::Val& b = ks[i];
    const double fa = static_cast<double>(ival(vove::get(a, "frame"))), fb = static_cast<double>(ival(vove::get(b, "frame")));
    // Here a lies strictly before f and b strictly after it, so the divisor is above zero. Keys at
    // 10 and 20 give t = 0.3 for frame 13.
    const double t = (static_cast<double>(f) - fa) / (fb - fa);
    const auto pa = kp(a), pb = kp(b);
    std::array<double, 3> p;
    for (int c = 0; c < 3; ++c) p[static_cast<std::size_t>(c)] = pa[static_cast<std::size_t>(c)] + (pb[static_cast<std::size_t>(c)] - pa[static_cast<std::size_t>(c)]) * t;
    auto qa = kr(a), qb = kr(b);
    double d = 0;
    for (int c = 0; c < 4; ++c) d += qa[static_cast<std::size_t>(c)] * qb[static_cast<std::size_t>(c)];
    // A quaternion and its negation are the same rotation, so flipping one when the dot product is
    // negative makes the blend take the shorter way round.
    if (d < 0) {
      for (double& x : qb) x = -x;
      d = -d;
    }
    std::array<double, 4> q;
    // Nearly equal rotations are blended linearly, because the other branch divides by sin(th),
    // which goes to zero as they meet. The normalisation below restores unit length.
    if (d > 0.9995) {
      for (int c = 0; c < 4; ++c) q[static_cast<std::size_t>(c)] = qa[static_cast<std::size_t>(c)] + (qb[static_cast<std::size_t>(c)] - qa[static_cast<std::size_t>(c)]) * t;
    } else {
      const double th = std::acos(std::min(d, 1.0));
      const double sa = std::sin((1 - t) * th) / std::sin(th), sb = std::sin(t * th) / std::sin(th);
      for (int c = 0; c < 4; ++c) q[static_cast<std::size_t>(c)] = qa[static_cast<std::size_t>(c)] * sa + qb[static_cast<std::size_t>(c)] * sb;
    }
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len > 0)
      for (double& x : q) x /= len;
    return blitz_local(p, q, scale);
  }

  // Poses all nodes, skins every scene vertex into fresh arrays and writes one PNG; the shared
  // scene stays in its bind pose for the other jobs.
  void render_frame(long long f) const {
    const std::size_t n = nodes.size();
    std::vector<r3d::M4> world(n), skin(n);
    for (std::size_t k = 0; k < n; ++k) {
      const r3d::M4 L = pose_node(k, f);
      // Parents must come before their children in nodes, since world[parent] is read here in the
      // same pass that fills it.
      world[k] = nodes[k].parent_index < 0 ? L : world[static_cast<std::size_t>(nodes[k].parent_index)] * L;
      // The inverse bind matrix takes a vertex from the bind pose into the node's space and world
      // carries it to the posed place. A node standing in its bind pose therefore moves nothing.
      skin[k] = world[k] * r3d::inverse(bind[k]);
    }
    const std::size_t nv = scene.verts.size();
    std::vector<r3d::V3> P(nv), N(nv);
    for (std::size_t i = 0; i < nv; ++i) {
      const r3d::V3& p = scene.verts[i].pos;
      const r3d::V3& nr = scene.verts[i].nrm;
      const auto& W = weights[source[i]];
      // A vertex that no bone claims keeps its bind position and normal.
      if (W.empty()) {
        P[i] = p;
        N[i] = nr;
        continue;
      }
      double sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0}, tot = 0;
      for (const auto& [j, w] : W) {
        const auto& m = skin[j].m;
        double x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
        double y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
        double z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
        const double h = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
        if (h != 1 && h != 0) x /= h, y /= h, z /= h;
        sp[0] += w * x, sp[1] += w * y, sp[2] += w * z;
        // Normals take only the 3x3 part, as a direction must not pick up the translation; their
        // length is corrected after the sum.
        sn[0] += w * (m[0] * nr.x + m[1] * nr.y + m[2] * nr.z);
        sn[1] += w * (m[4] * nr.x + m[5] * nr.y + m[6] * nr.z);
        sn[2] += w * (m[8] * nr.x + m[9] * nr.y + m[10] * nr.z);
        tot += w;
      }
      // Dividing by the total means the weights need not add up to 1: 0.5 and 0.3 are divided by
      // 0.8. A total of zero or less keeps the bind position.
      P[i] = tot > 0 ? r3d::V3{sp[0] / tot, sp[1] / tot, sp[2] / tot} : p;
      const double l = std::sqrt(sn[0] * sn[0] + sn[1] * sn[1] + sn[2] * sn[2]);
      N[i] = l > 1e-20 ? r3d::V3{sn[0] / l, sn[1] / l, sn[2] / l} : r3d::V3{0, 0, 1};
    }
    const img::Image im = r3d::render_main(scene, P, N, cam, light, nullptr, target);
    char name[64];
    // Three digits are a minimum width: frame 7 becomes f007.png and frame 1234 becomes f1234.png.
    std::snprintf(name, sizeof name, "f%03lld.png", f);
    img::save_bytes_as(vove::path_join(out, name), img::encode_png_raw(im.w, im.h, 6, im.px));
  }
};

}  // namespace

// Checks the numeric options before loading the model, then builds the bind matrices, scene and
// weights once and runs one job for each distinct frame.
void render(const vove::Val& args) {
  const std::string src = vove::S(args, "src"), out = vove::S(args, "out");
  const double hfov = vove::get(args, "hfov").num(), scale = vove::get(args, "scale").num();
  std::vector<long long> frames;
  for (const vove::Val& f : vove::iter(vove::get(args, "frames"))) frames.push_back(f.i);
  const auto [W, H] = parse_size(vove::S(args, "size"));
  if (W < 1 || H < 1 || W > 8192 || H > 8192) die("--size must be between 1 and 8192 px");
  // Written as a negated range so that NaN is refused too. The open ends matter because the camera
  // scale divides by the tangent of half this angle.
  if (!(hfov > 0 && hfov < 180)) die("hfov must be between 0 and 180 degrees");
  if (!std::isfinite(scale)) die("--scale must be a finite number");
  const vove::Val doc = load_json(src);
  const vove::Val root = vove::get(doc, "root");
  if (!root.d->has("mesh")) die("render: the root node has no mesh");
  const std::map<std::string, std::string> texmap = tex_map(args);
  const vove::Val td = vove::get(args, "tex_dir");
  const std::string folder = td.is_str() ? td.s : "";
  const std::vector<NodeRef> nodes = collect(root);
  // The bind pose is built from the rest transforms with the same scale and parent-first order as
  // render_frame, so the two cancel for an unmoved node.
  std::vector<r3d::M4> bind(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const r3d::M4 L = blitz_local(vec3(vove::get(nodes[k].node, "pos")), vec4(vove::get(nodes[k].node, "rot")), scale);
    bind[k] = k == 0 ? L : bind[static_cast<std::size_t>(nodes[k].parent_index)] * L;
  }
  const vove::Val mesh = vove::get(root, "mesh");
  const vove::Val verts = vove::get(mesh, "verts");
  const vove::Val pos = vove::get(verts, "pos"), normal = vove::get(verts, "normal"), uv = vove::get(verts, "uv");
  // A pos that is not a list counts as zero vertices, so any triangle is then refused below.
  const std::size_t np = count_of(pos) * (pos.is_list() ? 1 : 0), nn = normal.is_list() ? normal.l->size() : 0;
  const std::size_t nuv = count_of(uv) * (uv.is_list() ? 1 : 0);
  r3d::Scene scene;
  std::vector<unsigned long> source;
  // Maps a brush number to its material index, so surfaces sharing a brush share one material and
  // its texture is loaded once.
  std::map<long long, int> mat_of;
  for (const vove::Val& surface : vove::iter(vove::get(mesh, "surfaces"))) {
    long long b = ival(vove::get(surface, "brush"));
    if (b < 0) b = 0;
    auto it = mat_of.find(b);
    int mi;
    if (it != mat_of.end()) {
      mi = it->second;
    } else {
      int flags = 0;
      const std::string path = brush_texture(doc, static_cast<unsigned long>(b), texmap, folder, &flags);
      r3d::Mat m;
      if (!path.empty()) {
        img::Image im = img::load(path);
        r3d::Tex t;
        t.w = im.w;
        t.h = im.h;
        t.px = std::move(im.px);
        t.repeat_s = t.repeat_t = true;
        scene.texs.push_back(std::move(t));
        m.base = {1, 1, 1, 1};
        m.base_tex = static_cast<int>(scene.texs.size()) - 1;
        // Bit 4 is tested before bit 2, so flags of 6 give mode 1.
        m.alpha_mode = flags & 4 ? 1 : flags & 2 ? 2 : 0;
      } else {
        m.base = {0.8f, 0.8f, 0.8f, 1};
      }
      scene.mats.push_back(m);
      mi = static_cast<int>(scene.mats.size()) - 1;
      mat_of[b] = mi;
    }
    for (const vove::Val& tri : vove::iter(vove::get(surface, "tris"))) {
      for (std::size_t c = 0; c < 3; ++c) {
        const long long v = ival(elem(tri, c));
        if (v < 0 || !pos.is_list() || static_cast<unsigned long long>(v) >= np)
          die("render: triangle uses a vertex past the end of the vertex list");
        const std::size_t vi = static_cast<std::size_t>(v);
        r3d::Vtx x;
        const auto p = vec3((*pos.l)[vi]);
        x.pos = {p[0] * scale, p[1] * scale, p[2] * scale};
        // Normals are used only when there is exactly one per position; otherwise the triangles
        // are marked flat below.
        if (nn == np) {
          const auto q = vec3((*normal.l)[vi]);
          x.nrm = {q[0], q[1], q[2]};
        }
        if (vi < nuv) {
          const vove::Val t = (*uv.l)[vi];
          x.uv = {static_cast<float>(elem(t, 0).num()), static_cast<float>(elem(t, 1).num())};
        }
        scene.verts.push_back(x);
        // Pushed together with the vertex, so source and scene.verts keep the same length and
        // order.
        source.push_back(static_cast<unsigned long>(vi));
      }
      scene.tri_mat.push_back(mi);
      scene.tri_flat.push_back(nn != np ? 1 : 0);
    }
  }
  // Each bone lists the vertices it moves; this turns that round into a list of bones per vertex.
  // The loop starts at 1, so the root never carries weights.
  std::vector<std::vector<std::pair<unsigned long, double>>> weights(np);
  for (std::size_t k = 1; k < nodes.size(); ++k)
    for (const vove::Val& e : vove::iter(vove::get(nodes[k].node, "bone"))) {
      const long long v = ival(elem(e, 0));
      // Entries naming a vertex outside the list are passed over, whereas a triangle doing the
      // same ends the run.
      if (v >= 0 && static_cast<unsigned long long>(v) < np)
        weights[static_cast<std::size_t>(v)].emplace_back(static_cast<unsigned long>(k), elem(e, 1).num());
    }
  vove::makedirs(out);
  // The braces fill the members in declaration order, so reordering the fields of Frames means
  // changing this line as well.
  Frames fr{nodes, scale, bind, scene, weights, source, {}, {}, {}, out};
  fr.cam.persp = true;
  fr.cam.eye = {0, 0, 0};
  fr.cam.right = {1, 0, 0};
  fr.cam.up = {0, 1, 0};
  fr.cam.fwd = {0, 0, 1};
  // The camera works in supersampled pixels, so the factor 3 here and in the scale must match
  // target.ss. A width of 1280 puts the centre at 1920.
  fr.cam.cx = 3.0 * static_cast<double>(W) * 0.5;
  fr.cam.cy = 3.0 * static_cast<double>(H) * 0.5;
  // Pixels per unit at distance 1: with W = 1280 and hfov = 90 it is 1920 / tan(45 degrees) =
  // 1920. The height plays no part, so the vertical angle follows from the aspect ratio.
  fr.cam.scale = (static_cast<double>(W) * 3 * 0.5) / std::tan(hfov * M_PI / 180 * 0.5);
  fr.cam.near = 0.001;
  fr.light.dir = {0.29319773580418684, -0.4607392991208651, 0.837707816583391};
  fr.light.sun = 1.7;
  fr.light.ambient = 0.42;
  fr.light.angle = 0.06981317007977318;
  fr.light.shadow = false;
  fr.target.w = static_cast<int>(W);
  fr.target.h = static_cast<int>(H);
  fr.target.ss = 3;
  fr.target.opaque = true;
  fr.target.bg = {0.05, 0.05, 0.05};
  const int T = r3d::default_threads(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 144 +
                                     48 * scene.verts.size());
  // A frame number given twice is rendered once: two jobs never write one file.
  std::vector<long long> distinct;
  std::set<long long> seen;
  for (long long f : frames)
    if (seen.insert(f).second) distinct.push_back(f);
  r3d::parallel_jobs(distinct.size(), T, [&](std::size_t i) { fr.render_frame(distinct[i]); });
  vove::out(vove::control_escape_text("rendered " + std::to_string(frames.size()) + " frames -> " + out +
            "  (pack a contact sheet with `qv sprite sheet`)\n"));
}

}  // namespace vevazizov::modder::b3d
