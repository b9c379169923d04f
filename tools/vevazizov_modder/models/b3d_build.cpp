// `qv b3d build`: the model JSON as a skinned GLB in its bind pose (a rig
// node over the model's nodes, one joint per node below the root, one mesh
// per surface with four influences per vertex, one material per brush with
// its texture embedded) and a preview GLB that adds the key frames as one
// animation. Everything is checked before the output folder is made.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/files.h"
#include "runtime/fspath.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "tools/vevazizov_modder/fs_text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

namespace {

// Links are followed; a folder, a FIFO or a missing path gives false. brush_material asks this
// before slurp, which would return an empty string for such a path and hide the reason.
bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Bytes go out low first whatever the host's order, as glTF buffers require. Bits above the
// sixteenth are dropped, so 65536 would be written as 0; build limits the joint count for that
// reason.
void u16(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Rounds to the value a 32-bit float can hold, so that bounds are compared as the numbers the file
// stores.
float round32(double v) { return static_cast<float>(v); }

// Gives an empty value for a non-list or an index past the end, so short rows in the JSON are
// never read out of bounds.
vove::Val elem(const vove::Val& list, std::size_t i) {
  if (!list.is_list() || i >= list.l->size()) return vove::Val();
  return (*list.l)[i];
}

// The glTF arrays and binary data shared by both output files. build fills them surface by
// surface, then calls make_doc once per file. The reference members point at locals of build and
// must not outlive them. The first eight members are set by position there, so their order
// matters.
struct Build {
  const vove::Val& doc;
  const vove::Val& root;
  const std::vector<NodeRef>& refs;
  double scale;
  std::string name;
  const std::map<std::string, std::string>& texmap;
  std::string tex_dir;
  GlbWriter base;
  vove::Val nodes = vove::Val::list(), meshes = vove::Val::list(), materials = vove::Val::list(),
            textures = vove::Val::list(), images = vove::Val::list();
  vove::Val scene_roots = vove::Val::list();
  vove::Val skin = {}, asset = {};
  // Maps a brush number to its place in materials, so surfaces with the same brush share one
  // material and its texture is embedded once.
  std::map<unsigned long, std::int64_t> material_cache = {};

  // Returns the index of the brush's material and makes it on first use. Texture bytes are added
  // to base, so every call has to come before base is copied for the two files.
  std::int64_t brush_material(unsigned long b) {
    auto it = material_cache.find(b);
    if (it != material_cache.end()) return it->second;
    const vove::Val brus = vove::get(doc, "brus");
    const bool inside = brus.is_list() && b < brus.l->size();
    const vove::Val brush = inside ? (*brus.l)[b] : vove::Val();
    const vove::Val bn = vove::get(brush, "name");
    vove::Val material = vove::Val::dict();
    // A brush without a name, or a number past the end of the list, gets a name from its number: 7
    // gives "brush7".
    material.d->set("name", bn.is_str() && !bn.s.empty() ? bn.s : "brush" + std::to_string(b));
    vove::Val pbr = vove::Val::dict();
    const vove::Val rgba = vove::get(brush, "rgba");
    // The colour is used only when it has exactly four entries; anything else falls back to opaque
    // white.
    if (inside && rgba.is_list() && rgba.l->size() == 4) {
      std::vector<vove::Val> f;
      for (const vove::Val& x : *rgba.l) f.emplace_back(x.num());
      pbr.d->set("baseColorFactor", vove::Val::list(std::move(f)));
    } else {
      pbr.d->set("baseColorFactor", nums({1.0, 1.0, 1.0, 1.0}));
    }
    pbr.d->set("metallicFactor", 0.0);
    pbr.d->set("roughnessFactor", 0.8);
    int flags = 0;
    const std::string path = brush_texture(doc, b, texmap, tex_dir, &flags);
    if (!path.empty()) {
      if (!regular_file(path)) die("build: texture not found: " + path);
      std::string bytes = slurp(path);
      bool jpeg = false;
      // The empty branch is deliberate: PNG bytes are embedded unchanged with jpeg left false.
      // JPEG is also kept as it is, and any other format is decoded and written as PNG, since core
      // glTF accepts only these two.
      if (bytes.size() >= 8 && std::memcmp(bytes.data(), img::PNG_SIG, 8) == 0) {
      } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                 static_cast<unsigned char>(bytes[1]) == 0xD8) {
        jpeg = true;
      } else {
        const img::Image im = img::load(path);
        const img::Bytes png = img::encode_png_raw(im.w, im.h, 6, im.px);
        bytes.assign(png.begin(), png.end());
      }
      vove::Val image = vove::Val::dict();
      image.d->set("bufferView", static_cast<long long>(base.view(bytes, 0)));
      image.d->set("mimeType", jpeg ? "image/jpeg" : "image/png");
      image.d->set("name", u8native(vove::fspath(path).filename()));
      images.l->push_back(image);
      vove::Val texture = vove::Val::dict();
      // The image was just appended, so its index is the size less one; the texture index below is
      // found the same way.
      texture.d->set("source", static_cast<long long>(images.l->size() - 1));
      textures.l->push_back(texture);
      pbr.d->set("baseColorTexture", vove::obj({{"index", vove::Val(static_cast<long long>(textures.l->size() - 1))}}));
      // Bit 4 is tested first and wins over bit 2: flags of 6 give MASK with a cutoff of 0.5, not
      // BLEND. With neither bit the alpha mode is left out, which glTF reads as opaque.
      if (flags & 4) {
        material.d->set("alphaMode", "MASK");
        material.d->set("alphaCutoff", 0.5);
      } else if (flags & 2) {
        material.d->set("alphaMode", "BLEND");
      }
    }
    material.d->set("pbrMetallicRoughness", pbr);
    // Faces keep their outward winding through the mirror, so a brush culls
    // back faces as it would in the game.
    material.d->set("doubleSided", false);
    materials.l->push_back(material);
    const std::int64_t idx = static_cast<std::int64_t>(materials.l->size()) - 1;
    material_cache[b] = idx;
    return idx;
  }

  // Puts the shared arrays into one glTF document and returns the frame range through first and
  // last. For the preview it also appends key frame accessors to w, so w must be the writer that
  // is finished with this document.
  vove::Val make_doc(GlbWriter& w, bool preview, long long& first, long long& last) {
    vove::Val d = vove::Val::dict();
    d.d->set("asset", asset);
    d.d->set("scene", 0);
    vove::Val sc = vove::Val::dict();
    sc.d->set("nodes", vove::Val::list(*scene_roots.l));
    d.d->set("scenes", vove::Val::list({sc}));
    d.d->set("nodes", nodes);
    d.d->set("meshes", meshes);
    d.d->set("materials", materials);
    // glTF does not allow these arrays to be empty, so a model without textures leaves both out.
    if (!images.l->empty()) {
      d.d->set("images", images);
      d.d->set("textures", textures);
    }
    d.d->set("skins", vove::Val::list({skin}));
    // Stands before the early return so that the range is filled in for the plain file too.
    std::tie(first, last) = seq_range(root, false, "build");
    if (!preview) return d;
    const vove::Val fv = vove::get(vove::get(root, "anim"), "fps");
    double fps = fv.is_none() ? 20.0 : fv.num();
    // The floor keeps a zero or negative rate from breaking the division of frame numbers below.
    fps = std::max(fps, 0.000001);
    vove::Val samplers = vove::Val::list(), channels = vove::Val::list();
    // Starts at 1: the root gets no animation channels.
    for (std::size_t n = 1; n < refs.size(); ++n) {
      const vove::Val& node = refs[n].node;
      // The map sorts keys by frame, giving the increasing times glTF demands; of two keys on the
      // same frame the later one in the list stays.
      std::map<long long, vove::Val> keys;
      for (const vove::Val& k : vove::iter(vove::get(node, "keys"))) keys[ival(vove::get(k, "frame"))] = k;
      std::string times, trans, rots;
      long long k = 0;
      // Only the keys inside the range are walked: a range that spans the
      // whole int range costs nothing more than its keys.
      for (auto it = keys.lower_bound(first); it != keys.end() && it->first <= last; ++it) {
        const vove::Val& key = it->second;
        // A key with only a position or only a rotation takes the other from the node's rest pose,
        // not from the key before it.
        const vove::Val p = key.is_dict() && key.d->has("pos") ? vove::get(key, "pos") : vove::get(node, "pos");
        const vove::Val r = key.is_dict() && key.d->has("rot") ? vove::get(key, "rot") : vove::get(node, "rot");
        // The same conversion as for the rest pose in build, so animated and still nodes share one
        // mirrored space.
        const r3d::M4 m = mirror_x(blitz_local(vec3(p), vec4(r), scale));
        // Times count from the start of the range: frame 25 with first 10 at 30 fps is 15 / 30 =
        // 0.5 seconds. The subtraction is done in 128 bits so that far apart frames cannot
        // overflow.
        const double dt = static_cast<double>(static_cast<__int128>(it->first) - first);
        GlbWriter::f32(times, dt / fps);
        // The matrix is stored by rows, so the translation is the last entry of the first three
        // rows.
        GlbWriter::f32(trans, m.m[3]);
        GlbWriter::f32(trans, m.m[7]);
        GlbWriter::f32(trans, m.m[11]);
        for (double q : mat_quat(m)) GlbWriter::f32(rots, q);
        ++k;
      }
      // A node without keys in the range gets no channels and keeps its rest pose. It also
      // guarantees at least one time value for the copies below.
      if (k == 0) continue;
      float t0, t1;
      // The times are in ascending order, so the first and last are the minimum and maximum. They
      // are read back from the stored bytes to give the accessor exactly the rounded values.
      std::memcpy(&t0, times.data(), 4);
      std::memcpy(&t1, times.data() + times.size() - 4, 4);
      const std::int64_t ta = w.accessor(times, 5126, k, "SCALAR", 0, std::vector<double>{static_cast<double>(t0)},
                                         std::vector<double>{static_cast<double>(t1)});
      // Translation and rotation get a sampler each, and both use the one time accessor.
      for (int which = 0; which < 2; ++which) {
        const std::int64_t oa =
            w.accessor(which == 0 ? trans : rots, 5126, k, which == 0 ? "VEC3" : "VEC4", 0, std::nullopt, std::nullopt);
        vove::Val s = vove::Val::dict();
        s.d->set("input", static_cast<long long>(ta));
        s.d->set("output", static_cast<long long>(oa));
        s.d->set("interpolation", "LINEAR");
        samplers.l->push_back(s);
        vove::Val c = vove::Val::dict();
        c.d->set("sampler", static_cast<long long>(samplers.l->size() - 1));
        // Node 0 is the rig, so entry n of refs is node n + 1.
        c.d->set("target", vove::obj({{"node", vove::Val(static_cast<long long>(n + 1))},
                                      {"path", vove::Val(which == 0 ? "translation" : "rotation")}}));
        channels.l->push_back(c);
      }
    }
    if (!channels.l->empty()) {
      vove::Val a = vove::Val::dict();
      a.d->set("name", name + "_all");
      a.d->set("samplers", samplers);
      a.d->set("channels", channels);
      d.d->set("animations", vove::Val::list({a}));
    }
    return d;
  }
};

}  // namespace

// Computes the bind pose, lays out the nodes and joints, and writes each surface as its own
// skinned mesh. It then adds the inverse bind matrices and saves the plain and the preview file
// from the same data. Bad input ends the run through die.
void build(const vove::Val& args) {
  const std::string src = vove::S(args, "src"), out = vove::S(args, "out");
  const double scale = vove::get(args, "scale").num();
  const vove::Val td = vove::get(args, "tex_dir");
  const std::string tex_dir = td.is_str() ? td.s : "";
  const vove::Val doc = load_json(src);
  const vove::Val root = vove::get(doc, "root");
  const std::string name = u8native(vove::fspath(src).stem());
  const std::map<std::string, std::string> texmap = tex_map(args);
  const std::vector<NodeRef> refs = collect(root);
  const std::size_t n = refs.size();
  std::vector<r3d::M4> L(n), W(n);
  for (std::size_t i = 0; i < n; ++i) {
    L[i] = mirror_x(blitz_local(vec3(vove::get(refs[i].node, "pos")), vec4(vove::get(refs[i].node, "rot")), scale));
    // Each world matrix is the parent's times the local one, so refs must list a parent before its
    // children. A negative parent index marks the root, whose local matrix is already its world
    // matrix.
    W[i] = refs[i].parent_index < 0 ? L[i] : W[static_cast<std::size_t>(refs[i].parent_index)] * L[i];
  }
  if (!root.d->has("mesh")) die("build: the root node has no mesh");
  const vove::Val mesh = vove::get(root, "mesh");
  const vove::Val verts = vove::get(mesh, "verts");
  if (!verts.is_dict()) die("build: the root mesh has no vertices");
  // Joint indices are written as 16-bit numbers.
  if (n - 1 > 65535) die("build: more than 65535 bones");
  const vove::Val pos = vove::get(verts, "pos"), normal = vove::get(verts, "normal"), uv = vove::get(verts, "uv");

  Build B{doc, root, refs, scale, name, texmap, tex_dir, GlbWriter{}};
  vove::Val rig = vove::Val::dict();
  rig.d->set("name", name + "_rig");
  rig.d->set("children", vove::Val::list());
  // The rig must be the first node: the numbering i + 1, the skin's skeleton and the scene all
  // count on it being 0.
  B.nodes.l->push_back(rig);
  for (std::size_t i = 0; i < n; ++i) {
    vove::Val nd = vove::Val::dict();
    nd.d->set("name", refs[i].unique_name);
    put_trs(nd, L[i]);
    B.nodes.l->push_back(nd);
    // A parent index of -1 leads to node 0, the rig, and 0 leads to node 1, the root. The
    // reference is taken after the push, which may move the list's elements.
    vove::Val& parent = (*B.nodes.l)[static_cast<std::size_t>(refs[i].parent_index + 1)];
    if (!parent.d->has("children")) parent.d->set("children", vove::Val::list());
    parent.d->get("children")->l->emplace_back(static_cast<long long>(i + 1));
  }
  // Joint 0 is the rig node, used for vertices without a usable weight. The root gets no joint, so
  // from 1 on joint i is node i + 1. joints and bind must grow together, as the skin pairs them by
  // position.
  std::vector<long long> joints{0};
  std::vector<r3d::M4> bind{r3d::M4{}};
  std::map<std::string, long long> joint_map;
  for (std::size_t i = 1; i < n; ++i) {
    joint_map[refs[i].unique_name] = static_cast<long long>(joints.size());
    joints.push_back(static_cast<long long>(i + 1));
    bind.push_back(W[i]);
  }
  // Turns the per-bone vertex lists around: for each vertex, the joints that pull on it with their
  // weights, in node order.
  std::map<long long, std::vector<std::pair<long long, double>>> weights;
  for (std::size_t k = 1; k < n; ++k)
    for (const vove::Val& e : vove::iter(vove::get(refs[k].node, "bone"))) {
      double w = elem(e, 1).num();
      if (!std::isfinite(w)) w = 0;  // a weight that is not a number sorts nowhere
      weights[ival(elem(e, 0))].emplace_back(joint_map[refs[k].unique_name], w);
    }

  const std::size_t npos = count_of(pos), nnorm = count_of(normal), nuv = count_of(uv);
  // Normals are written only when there is one per position, because all attributes of a glTF
  // primitive must have the same count.
  const bool write_normals = nnorm == npos && nnorm != 0;
  const vove::Val brus = vove::get(doc, "brus");
  vove::Val rows = vove::Val::list();
  for (const vove::Val& surface : vove::iter(vove::get(mesh, "surfaces"))) {
    std::int64_t b = ival(vove::get(surface, "brush"));
    if (b < 0) b = 0;
    std::vector<std::array<long long, 3>> tris;
    for (const vove::Val& t : vove::iter(vove::get(surface, "tris")))
      tris.push_back({ival(elem(t, 0)), ival(elem(t, 1)), ival(elem(t, 2))});
    std::vector<long long> used;
    for (const auto& t : tris) used.insert(used.end(), t.begin(), t.end());
    // Leaves the distinct vertices of this surface in ascending order: triangles (7, 3, 9) and (3,
    // 9, 12) give 3, 7, 9, 12. The binary search in new_index needs this order.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    // Must come before the loop below, which indexes the position list without a check of its own.
    for (long long v : used)
      if (v < 0 || static_cast<std::uint64_t>(v) >= npos)
        die("build: triangle uses vertex " + std::to_string(v) + ", past the end of the vertex list");
    std::string P, Nd, T, J, Wd, I;
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    std::vector<long long> used_joints;
    for (long long v : used) {
      const std::size_t vi = static_cast<std::size_t>(v);
      const auto p = vec3((*pos.l)[vi]);
      const double c[3] = {-p[0] * scale, p[1] * scale, p[2] * scale};
      for (int a = 0; a < 3; ++a) {
        GlbWriter::f32(P, c[a]);
        const double r = round32(c[a]);
        mn[a] = std::min(mn[a], r);
        mx[a] = std::max(mx[a], r);
      }
      if (write_normals) {
        const auto nv = vec3((*normal.l)[vi]);
        const double len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
        // A normal too short to have a direction becomes (0, 0, 1), since glTF wants unit length
        // and dividing by it would give no usable number.
        if (len > 1e-20) {
          GlbWriter::f32(Nd, -nv[0] / len);
          GlbWriter::f32(Nd, nv[1] / len);
          GlbWriter::f32(Nd, nv[2] / len);
        } else {
          GlbWriter::f32(Nd, 0);
          GlbWriter::f32(Nd, 0);
          GlbWriter::f32(Nd, 1);
        }
      }
      // A vertex without texture coordinates gets (0, 0), so the buffer still has one pair per
      // vertex.
      const vove::Val t = uv.is_list() && vi < nuv ? (*uv.l)[vi] : vove::Val::list();
      const std::size_t tn = count_of(t);
      GlbWriter::f32(T, tn >= 1 ? elem(t, 0).num() : 0);
      GlbWriter::f32(T, tn >= 2 ? elem(t, 1).num() : 0);
      std::vector<std::pair<long long, double>> inf;
      auto wit = weights.find(v);
      if (wit != weights.end()) inf = wit->second;
      // The four strongest influences are kept and divided by their own sum: weights 4, 3, 2, 1, 1
      // become 0.4, 0.3, 0.2 and 0.1. The stable sort keeps node order among equal weights.
      std::stable_sort(inf.begin(), inf.end(), [](const auto& a, const auto& c2) { return a.second > c2.second; });
      if (inf.size() > 4) inf.resize(4);
      double sum = 0;
      for (const auto& [j, w] : inf) sum += w;
      // A vertex with no influence, or with weights that do not add up to more than zero, follows
      // the rig alone with full weight.
      if (inf.empty() || sum <= 0) {
        inf = {{0, 1.0}};
        sum = 1.0;
      }
      for (std::size_t s = 0; s < 4; ++s) {
        if (s < inf.size()) {
          u16(J, static_cast<std::uint32_t>(inf[s].first));
          GlbWriter::f32(Wd, inf[s].second / sum);
          if (inf[s].first >= 1) used_joints.push_back(inf[s].first);
        } else {
          // Unused slots are padded with joint 0 at weight 0, because each vertex must have
          // exactly four.
          u16(J, 0);
          GlbWriter::f32(Wd, 0);
        }
      }
    }
    std::sort(used_joints.begin(), used_joints.end());
    used_joints.erase(std::unique(used_joints.begin(), used_joints.end()), used_joints.end());
    auto new_index = [&](long long v) {
      return static_cast<std::uint32_t>(std::lower_bound(used.begin(), used.end(), v) - used.begin());
    };
    // Mirroring x reverses the winding, so the last two corners are swapped to keep faces pointing
    // outward. With 3, 7, 9, 12 in use, triangle (7, 3, 9) is written as 1, 2, 0.
    for (const auto& t : tris) {
      u32(I, new_index(t[0]));
      u32(I, new_index(t[2]));
      u32(I, new_index(t[1]));
    }
    const std::int64_t N = static_cast<std::int64_t>(used.size()), Tn = static_cast<std::int64_t>(tris.size());
    vove::Val attrs = vove::Val::dict();
    // glTF requires bounds on POSITION. The component type must fit the buffer: 5126 for f32, 5123
    // for u16 and 5125 for u32.
    attrs.d->set("POSITION", static_cast<long long>(B.base.accessor(P, 5126, N, "VEC3", 34962,
                                                                     std::vector<double>{mn[0], mn[1], mn[2]},
                                                                     std::vector<double>{mx[0], mx[1], mx[2]})));
    if (write_normals)
      attrs.d->set("NORMAL", static_cast<long long>(B.base.accessor(Nd, 5126, N, "VEC3", 34962, std::nullopt, std::nullopt)));
    attrs.d->set("TEXCOORD_0", static_cast<long long>(B.base.accessor(T, 5126, N, "VEC2", 34962, std::nullopt, std::nullopt)));
    attrs.d->set("JOINTS_0", static_cast<long long>(B.base.accessor(J, 5123, N, "VEC4", 34962, std::nullopt, std::nullopt)));
    attrs.d->set("WEIGHTS_0", static_cast<long long>(B.base.accessor(Wd, 5126, N, "VEC4", 34962, std::nullopt, std::nullopt)));
    const std::int64_t ia = B.base.accessor(I, 5125, 3 * Tn, "SCALAR", 34963, std::nullopt, std::nullopt);
    const std::int64_t mat = B.brush_material(static_cast<unsigned long>(b));
    const vove::Val bn = vove::get(elem(brus, static_cast<std::size_t>(b)), "name");
    const std::string mesh_name = bn.is_str() && !bn.s.empty() ? bn.s : "brush" + std::to_string(b);
    vove::Val prim = vove::Val::dict();
    prim.d->set("attributes", attrs);
    prim.d->set("indices", static_cast<long long>(ia));
    prim.d->set("material", static_cast<long long>(mat));
    vove::Val m = vove::Val::dict();
    m.d->set("name", mesh_name);
    m.d->set("primitives", vove::Val::list({prim}));
    B.meshes.l->push_back(m);
    vove::Val mn_node = vove::Val::dict();
    mn_node.d->set("name", mesh_name);
    mn_node.d->set("mesh", static_cast<long long>(B.meshes.l->size() - 1));
    mn_node.d->set("skin", 0);
    B.nodes.l->push_back(mn_node);
    // Mesh nodes are scene roots and not children of the rig; their place comes from the skin's
    // joints.
    B.scene_roots.l->emplace_back(static_cast<long long>(B.nodes.l->size() - 1));
    // Only a warning, with the mesh still written; exactly 20,000 triangles pass without one.
    if (Tn > 20000) {
      vove::flush();
      std::fprintf(stderr, "qv: warning: %s has %lld triangles; Roblox allows 20,000 per mesh\n",
                   vove::control_escape(mesh_name).c_str(),
                   static_cast<long long>(Tn));
      std::fflush(stderr);
    }
    rows.l->push_back(vove::Val::list({vove::Val(mesh_name), vove::Val(static_cast<long long>(Tn)),
                                       vove::Val(static_cast<long long>(N)),
                                       vove::Val(static_cast<long long>(used_joints.size()))}));
  }
  // The scene lists the rig node first, then the mesh nodes.
  B.scene_roots.l->insert(B.scene_roots.l->begin(), vove::Val(0));

  std::string ibm;
  for (const r3d::M4& m : bind) {
    const r3d::M4 inv = r3d::inverse(m);
    // glTF stores matrices by columns, so the column is the outer loop and the translation lands
    // in values 12 to 14.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) GlbWriter::f32(ibm, inv.m[static_cast<std::size_t>(4 * r + c)]);
  }
  const std::int64_t ibm_acc =
      B.base.accessor(ibm, 5126, static_cast<std::int64_t>(joints.size()), "MAT4", 0, std::nullopt, std::nullopt);
  B.skin = vove::Val::dict();
  B.skin.d->set("name", name + "_rig");
  B.skin.d->set("skeleton", 0);
  std::vector<vove::Val> jl;
  for (long long j : joints) jl.emplace_back(j);
  B.skin.d->set("joints", vove::Val::list(std::move(jl)));
  B.skin.d->set("inverseBindMatrices", static_cast<long long>(ibm_acc));
  B.asset = vove::obj({{"version", vove::Val("2.0")}, {"generator", vove::Val("quavik qv b3d build (C++)")}});

  // Geometry, textures and skin are complete here, so an error in any of them ends the run before
  // a folder is made.
  vove::makedirs(out);
  long long first = 1, last = 1;
  const std::string glb = vove::path_join(out, name + ".glb"), preview = vove::path_join(out, name + ".preview.glb");
  {
    // Each file gets a copy of the writer with its own view and accessor lists, so what make_doc
    // adds for the preview stays out of base. make_doc runs as the argument, before finish writes
    // anything.
    GlbWriter w = B.base;
    w.views = vove::Val::list(*B.base.views.l);
    w.accessors = vove::Val::list(*B.base.accessors.l);
    spit(glb, w.finish(B.make_doc(w, false, first, last)));
  }
  {
    GlbWriter w = B.base;
    w.views = vove::Val::list(*B.base.views.l);
    w.accessors = vove::Val::list(*B.base.accessors.l);
    spit(preview, w.finish(B.make_doc(w, true, first, last)));
  }
  vove::Val report = vove::Val::dict();
  // The root is not counted, and neither is the rig.
  report.d->set("bones", static_cast<long long>(n - 1));
  report.d->set("meshes", rows);
  report.d->set("frames", vove::Val::list({vove::Val(first), vove::Val(last)}));
  report.d->set("files", vove::Val::list({vove::Val(glb), vove::Val(preview)}));
  vove::DumpOpts o;
  o.indent = -1;
  o.ensure_ascii = false;
  // Printed: the paths are the user's; a reader of the line gets the same values.
  o.terminal = true;
  vove::out("VMBUILD " + vove::dumps(report, o) + "\n");
}

}  // namespace vevazizov::modder::b3d
