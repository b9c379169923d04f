// Scene loading: the glTF materials with their decoded textures, the node
// hierarchy (skins posed as the nodes describe them), triangle lists, strips
// and fans in the renderer's Z-up model space, and the model's extent.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cmath>
#include <random>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::r3d {

namespace {

// One counter for the whole process. It is atomic so that threads creating files at the same time
// get different numbers.
std::atomic<std::uint64_t>& tex_counter() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// Creates the temporary texture file exclusively, so that two runs into one
// folder, or a link planted under the name, never share it.
std::string create_temp(const std::string& tmp_dir, const std::string& ext, const std::string& bytes) {
  // The counter separates files within this process, and the random part separates processes that
  // share a folder. The caller owns the returned file and must delete it.
  const std::uint64_t n = ++tex_counter();
  std::random_device rd;
  // Only a name that already exists leads to another try; any other error is thrown at once with
  // its errno.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char part[16];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
    const std::string path = vove::path_join(tmp_dir, ".qv-r3d-tex-" + std::to_string(n) + "-" + part + ext);
    // Mode 0600 keeps the file readable by its owner alone, and O_CLOEXEC keeps the descriptor out
    // of programs started while it is open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw vove::OSError(errno, path);
    }
    std::size_t done = 0;
    // write may take only part of the data, so the loop continues from done. An interrupted call
    // is simply repeated.
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Saved first, because close and unlink can overwrite errno before the exception is built.
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw vove::OSError(e, path);
      }
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    return path;
  }
  throw vove::OSError(EEXIST, vove::path_join(tmp_dir, ".qv-r3d-tex-" + std::to_string(n)));
}

// Treats the point as a column with w = 1 and reads the matrix row by row. The division matters
// only for matrices whose last row is not 0, 0, 0, 1; a w of zero leaves the result undivided.
V3 xform(const M4& a, const V3& p) {
  const auto& m = a.m;
  double x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
  double y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
  double z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
  const double w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
  if (w != 0 && w != 1) x /= w, y /= w, z /= w;
  return {x, y, z};
}

// Takes the inverse ready-made, so a caller can invert once for a whole mesh. Plain multiplication
// would tilt normals under uneven scaling: with x stretched by 2, a (1, 1, 0) direction must
// become (0.447, 0.894, 0).
V3 xnormal(const M4& inv, const V3& n) {
  // transpose of the inverse's upper 3x3
  const auto& m = inv.m;
  V3 r{m[0] * n.x + m[4] * n.y + m[8] * n.z, m[1] * n.x + m[5] * n.y + m[9] * n.z,
       m[2] * n.x + m[6] * n.y + m[10] * n.z};
  const double len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  // Written as a negation so that a NaN length also gets the upward fallback.
  if (!(len > 1e-20)) return {0, 0, 1};
  return {r.x / len, r.y / len, r.z / len};
}

// True only for a list of exactly n numbers or booleans, so callers can convert every element.
// When it fails they keep the defaults already in the material.
bool list_of(const vove::Val& v, std::size_t n) {
  if (!v.is_list() || v.l->size() != n) return false;
  for (const vove::Val& x : *v.l)
    if (!(x.is_int() || x.is_float() || x.is_bool())) return false;
  return true;
}

}  // namespace

// PNG data is recognised by its signature, whatever the hint says, and decoded in memory. Other
// formats go through a temporary file in tmp_dir, because img::load takes a path.
Tex decode_image(const std::string& bytes, const std::string& hint, const std::string& label,
                 const std::string& tmp_dir) {
  Tex t;
  img::Image im;
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), img::PNG_SIG, 8) == 0) {
    im = img::decode_png(img::Bytes(bytes.begin(), bytes.end()), label);
  } else {
    std::string ext = ".img";
    if (hint.find("jpeg") != std::string::npos || hint.find("jpg") != std::string::npos) ext = ".jpg";
    else if (hint.find("webp") != std::string::npos) ext = ".webp";
    else if (hint.find("ktx2") != std::string::npos) ext = ".ktx2";
    // JPEG data is known by its first two bytes, which overrule a wrong or missing hint. This also
    // applies when the hint named KTX2, so it must come before the check below.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
      ext = ".jpg";
    if (ext == ".ktx2")
      die("texture " + label +
          " is KTX2/Basis (KHR_texture_basisu): convert the textures to PNG or JPEG first (for example "
          "`gltf-transform png in.glb out.glb`)");
    const std::string file = create_temp(tmp_dir, ext, bytes);
    // The temporary file is removed on both paths: before the error is passed on, and after a
    // successful load.
    try {
      im = img::load(file);
    } catch (...) {
      ::unlink(file.c_str());
      throw;
    }
    ::unlink(file.c_str());
  }
  t.w = im.w;
  t.h = im.h;
  t.px = std::move(im.px);
  // Repeating is the glTF default. load_glb replaces it when the texture names a valid sampler.
  t.repeat_s = t.repeat_t = true;
  return t;
}

// Works in order: materials and textures, a world matrix for every node, the set of drawn nodes,
// then the triangles. Node and skin transforms are applied to the vertices here, so the returned
// scene has no hierarchy left.
Scene load_glb(const std::string& path, const std::string& tmp_dir) {
  Gltf g;
  g.open(path);
  Scene sc;
  const vove::Val& textures = g.arr("textures");
  const vove::Val& images = g.arr("images");
  const vove::Val& samplers = g.arr("samplers");
  // One slot per image: -2 means not looked at yet, -1 means no data, and anything else is an
  // index into sc.texs. An image used by several materials is decoded once.
  std::vector<int> cache(images.l->size(), -2);
  auto valid = [](std::int64_t i, const vove::Val& list) {
    return i >= 0 && i < static_cast<std::int64_t>(list.l->size());
  };
  // Turns a material's texture reference into an index into sc.texs, or -1 when any link from
  // texture to image is missing or out of range.
  auto resolve = [&](const vove::Val& info) -> int {
    if (!info.is_dict()) return -1;
    const std::int64_t ti = Gltf::inum(info, "index", -1);
    if (!valid(ti, textures)) return -1;
    const vove::Val& t = (*textures.l)[static_cast<std::size_t>(ti)];
    std::int64_t source = Gltf::inum(t, "source", -1);
    // The plain source is preferred, and the extensions are consulted only without one. If several
    // are present, the last name in the list decides.
    if (source < 0) {
      const vove::Val ext = vove::get(t, "extensions");
      for (const char* name : {"EXT_texture_webp", "KHR_texture_basisu", "MSFT_texture_dds"})
        if (ext.is_dict() && ext.d->has(name)) source = Gltf::inum(vove::get(ext, name), "source", -1);
    }
    if (!valid(source, images)) return -1;
    int& slot = cache[static_cast<std::size_t>(source)];
    if (slot != -2) return slot;
    const vove::Val& im = (*images.l)[static_cast<std::size_t>(source)];
    std::string bytes;
    if (im.is_dict() && im.d->has("bufferView")) {
      std::int64_t stride = 0;
      bytes = g.view_bytes(Gltf::inum(im, "bufferView", 0), stride);
    } else if (vove::get(im, "uri").is_str()) {
      bytes = g.uri_bytes(vove::get(im, "uri").s);
    }
    // A missing image is remembered as -1, so it is not looked up again and the material goes
    // without that texture.
    if (bytes.empty()) return slot = -1;
    const vove::Val mime = vove::get(im, "mimeType"), uri = vove::get(im, "uri");
    const std::string hint = mime.is_str() ? mime.s : uri.is_str() ? uri.s : "";
    Tex tex = decode_image(bytes, hint, path + " image " + std::to_string(source), tmp_dir);
    const std::int64_t si = Gltf::inum(t, "sampler", -1);
    if (valid(si, samplers)) {
      const vove::Val& s = (*samplers.l)[static_cast<std::size_t>(si)];
      // 10497 is repeat and 33648 is mirrored repeat in the glTF sampler values. Any other value
      // leaves both flags off.
      const std::int64_t ws = Gltf::inum(s, "wrapS", 10497), wt = Gltf::inum(s, "wrapT", 10497);
      tex.repeat_s = ws == 10497;
      tex.mirror_s = ws == 33648;
      tex.repeat_t = wt == 10497;
      tex.mirror_t = wt == 33648;
    }
    sc.texs.push_back(std::move(tex));
    return slot = static_cast<int>(sc.texs.size()) - 1;
  };

  for (const vove::Val& m : *g.arr("materials").l) {
    Mat mat;
    const vove::Val pbr = vove::get(m, "pbrMetallicRoughness");
    const vove::Val bcf = vove::get(pbr, "baseColorFactor");
    if (list_of(bcf, 4))
      for (int k = 0; k < 4; ++k) mat.base[k] = static_cast<float>((*bcf.l)[static_cast<std::size_t>(k)].num());
    mat.base_tex = resolve(vove::get(pbr, "baseColorTexture"));
    const vove::Val ext = vove::get(m, "extensions");
    const vove::Val sg = vove::get(ext, "KHR_materials_pbrSpecularGlossiness");
    if (sg.is_dict()) {
      const vove::Val df = vove::get(sg, "diffuseFactor");
      if (list_of(df, 4))
        for (int k = 0; k < 4; ++k) mat.base[k] = static_cast<float>((*df.l)[static_cast<std::size_t>(k)].num());
      // The older specular-glossiness colour replaces the base factor, but its texture is used
      // only if no base colour texture was found.
      if (mat.base_tex == -1) mat.base_tex = resolve(vove::get(sg, "diffuseTexture"));
    }
    const vove::Val ef = vove::get(m, "emissiveFactor");
    if (list_of(ef, 3))
      for (int k = 0; k < 3; ++k) mat.emissive[k] = static_cast<float>((*ef.l)[static_cast<std::size_t>(k)].num());
    const vove::Val es = vove::get(ext, "KHR_materials_emissive_strength");
    if (es.is_dict()) {
      // Scales the factor copied just above, so it has to follow it: an emissive 0.5 with strength
      // 4 becomes 2.
      const double st = Gltf::num(es, "emissiveStrength", 1);
      for (float& e : mat.emissive) e = static_cast<float>(e * st);
    }
    mat.emissive_tex = resolve(vove::get(m, "emissiveTexture"));
    const vove::Val am = vove::get(m, "alphaMode");
    const std::string mode = am.is_str() ? am.s : "OPAQUE";
    mat.alpha_mode = mode == "BLEND" ? 2 : mode == "MASK" ? 1 : 0;
    mat.alpha_cutoff = static_cast<float>(Gltf::num(m, "alphaCutoff", 0.5));
    mat.unlit = ext.is_dict() && ext.d->has("KHR_materials_unlit");
    sc.mats.push_back(mat);
  }
  // Counted before the default material is added, so nmat is also the index of that default.
  // Primitives without a valid material point to it.
  const int nmat = static_cast<int>(sc.mats.size());
  Mat def;
  def.base = {0.8f, 0.8f, 0.8f, 1};
  sc.mats.push_back(def);

  // Node hierarchy: parents first, with an explicit stack (hierarchies may be
  // deeper than the call stack allows).
  const vove::Val& nodes = g.arr("nodes");
  const std::size_t n = nodes.l->size();
  // -1 marks a node without a parent. Child numbers outside the list are ignored, and a node
  // listed under two parents keeps the later one.
  std::vector<std::int64_t> parent(n, -1);
  for (std::size_t i = 0; i < n; ++i)
    for (const vove::Val& c : vove::iter(vove::get((*nodes.l)[i], "children"))) {
      const std::int64_t ci = to_i64(c.num());
      if (ci >= 0 && ci < static_cast<std::int64_t>(n)) parent[static_cast<std::size_t>(ci)] = static_cast<std::int64_t>(i);
    }
  std::vector<M4> world(n);
  // 0 is untouched, 1 is on the chain being walked, 2 means the world matrix is ready.
  std::vector<int> mark(n, 0);
  for (std::size_t start = 0; start < n; ++start) {
    if (mark[start] == 2) continue;
    std::vector<std::size_t> chain;
    std::size_t cur = start;
    // Walk up to the first finished (or parentless) ancestor.
    while (true) {
      // Every finished chain is marked 2, so meeting a 1 means the walk has come back to a node of
      // its own chain.
      if (mark[cur] == 1) die(path + ": node hierarchy has a cycle");
      if (mark[cur] == 2) break;
      mark[cur] = 1;
      chain.push_back(cur);
      if (parent[cur] < 0) break;
      cur = static_cast<std::size_t>(parent[cur]);
    }
    // Runs from the topmost ancestor down, because each node multiplies its parent's finished
    // matrix. A chain collected as 5, 3, 0 is computed as 0, 3, 5.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const std::size_t i = *it;
      const M4 L = g.local((*nodes.l)[i]);
      world[i] = parent[i] < 0 ? L : world[static_cast<std::size_t>(parent[i])] * L;
      mark[i] = 2;
    }
  }

  // Only nodes reachable from the chosen scene are drawn. World matrices were still computed for
  // all nodes, since a skin may use joints outside that scene.
  std::vector<char> drawn(n, 0);
  std::vector<std::int64_t> roots;
  const vove::Val& scenes = g.arr("scenes");
  if (!scenes.l->empty()) {
    std::int64_t s = Gltf::inum(g.doc, "scene", 0);
    const std::int64_t ns = static_cast<std::int64_t>(scenes.l->size());
    // An out-of-range scene number is clamped: 7 in a file with two scenes selects scene 1, and a
    // negative one selects scene 0.
    s = s < 0 ? 0 : s > ns - 1 ? ns - 1 : s;
    for (const vove::Val& r : vove::iter(vove::get((*scenes.l)[static_cast<std::size_t>(s)], "nodes")))
      roots.push_back(to_i64(r.num()));
  } else {
    // Without any scenes, every node that has no parent acts as a root.
    for (std::size_t i = 0; i < n; ++i)
      if (parent[i] < 0) roots.push_back(static_cast<std::int64_t>(i));
  }
  for (std::int64_t r : roots) {
    std::vector<std::int64_t> st{r};
    while (!st.empty()) {
      const std::int64_t i = st.back();
      st.pop_back();
      // Filters bad root and child numbers in one place. Skipping nodes already drawn keeps a
      // shared child from being visited twice.
      if (i < 0 || i >= static_cast<std::int64_t>(n) || drawn[static_cast<std::size_t>(i)]) continue;
      drawn[static_cast<std::size_t>(i)] = 1;
      for (const vove::Val& c : vove::iter(vove::get((*nodes.l)[static_cast<std::size_t>(i)], "children")))
        st.push_back(to_i64(c.num()));
    }
  }

  M4 C;
  // Turns glTF's Y-up axes into Z-up: (x, y, z) becomes (x, -z, y), so (1, 2, 3) lands at (1, -3,
  // 2).
  C.m = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const vove::Val& meshes = g.arr("meshes");
  const vove::Val& skins = g.arr("skins");
  for (std::size_t ni = 0; ni < n; ++ni) {
    const vove::Val& node = (*nodes.l)[ni];
    const std::int64_t mi = Gltf::inum(node, "mesh", -1);
    if (!drawn[ni] || !valid(mi, meshes)) continue;
    std::vector<M4> joints;
    const std::int64_t si = Gltf::inum(node, "skin", -1);
    if (valid(si, skins)) {
      const vove::Val& skin = (*skins.l)[static_cast<std::size_t>(si)];
      std::vector<double> ibm;
      bool mat4 = false;
      if (skin.is_dict() && skin.d->has("inverseBindMatrices")) {
        int c = 0;
        ibm = g.accessor(Gltf::inum(skin, "inverseBindMatrices", 0), c);
        mat4 = c == 16;
      }
      const std::vector<vove::Val> jl = vove::iter(vove::get(skin, "joints"));
      for (std::size_t j = 0; j < jl.size(); ++j) {
        const std::int64_t jn = to_i64(jl[j].num());
        // A bad joint number still adds an entry, with the identity as its world matrix, because
        // JOINTS_0 refers to joints by their position in this list.
        const M4 W = jn >= 0 && jn < static_cast<std::int64_t>(n) ? world[static_cast<std::size_t>(jn)] : M4{};
        M4 B;
        // glTF stores matrices column by column, while M4 is row by row. Element 12, the x
        // translation, goes to cell 3. Joints beyond the end of the data keep an identity bind
        // matrix.
        if (mat4 && ibm.size() >= 16 * (j + 1))
          for (int k = 0; k < 16; ++k) B.m[(k % 4) * 4 + k / 4] = ibm[16 * j + static_cast<std::size_t>(k)];
        joints.push_back(W * B);
      }
    }
    const M4 M = C * world[ni];
    // Inverted once per node for the normals of its unskinned vertices.
    const M4 Minv = inverse(M);
    V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    bool any_unskinned = false;
    std::vector<V3> skinned_pts;
    for (const vove::Val& prim : vove::iter(vove::get((*meshes.l)[static_cast<std::size_t>(mi)], "primitives"))) {
      const std::int64_t mode = Gltf::inum(prim, "mode", 4);
      // 4 is a triangle list, 5 a strip and 6 a fan. Points and lines have no surface and are
      // skipped.
      if (mode != 4 && mode != 5 && mode != 6) continue;
      const vove::Val attrs = vove::get(prim, "attributes");
      if (!attrs.is_dict() || !attrs.d->has("POSITION")) continue;
      int c = 0;
      const std::vector<double> P = g.accessor(Gltf::inum(attrs, "POSITION", 0), c);
      if (c != 3) continue;
      const std::size_t nv = P.size() / 3;
      // Returns an attribute only if its component count is accepted and it has one entry per
      // vertex, so the loop below can index it without further checks. Otherwise it is treated as
      // absent. Testing good first also keeps a component count of zero out of the division.
      auto opt = [&](const char* key, std::initializer_list<int> ok, int& comps) -> std::vector<double> {
        if (!attrs.d->has(key)) return {};
        std::vector<double> v = g.accessor(Gltf::inum(attrs, key, 0), comps);
        bool good = false;
        for (int o : ok) good = good || comps == o;
        if (!good || v.size() / static_cast<std::size_t>(comps) != nv) return {};
        return v;
      };
      int cn = 0, ct = 0, cc = 0, cj = 0, cw = 0;
      const std::vector<double> N = opt("NORMAL", {3}, cn);
      const std::vector<double> T = opt("TEXCOORD_0", {2}, ct);
      const std::vector<double> Col = opt("COLOR_0", {3, 4}, cc);
      const bool has_n = !N.empty() || (nv == 0 && attrs.d->has("NORMAL") && cn == 3);
      std::vector<double> J, Wt;
      bool skinned = false;
      if (!joints.empty() && attrs.d->has("JOINTS_0") && attrs.d->has("WEIGHTS_0")) {
        J = opt("JOINTS_0", {4}, cj);
        Wt = opt("WEIGHTS_0", {4}, cw);
        skinned = (!J.empty() && !Wt.empty()) || (nv == 0 && cj == 4 && cw == 4);
      }
      std::vector<Vtx> vx(nv);
      for (std::size_t v = 0; v < nv; ++v) {
        const V3 p{P[3 * v], P[3 * v + 1], P[3 * v + 2]};
        M4 A = M, Ainv = Minv;
        // A skinned vertex is placed by the weighted sum of its joint matrices. The mesh node's
        // own transform is left out, as glTF prescribes, and serves only as the fallback for a
        // vertex without usable weights.
        if (skinned) {
          M4 S;
          S.m.fill(0);
          double wsum = 0;
          for (int k = 0; k < 4; ++k) {
            const double w = Wt[4 * v + static_cast<std::size_t>(k)];
            const std::int64_t j = to_i64(J[4 * v + static_cast<std::size_t>(k)]);
            // The negated test drops NaN weights along with zero and negative ones.
            if (!(w > 0) || j < 0 || j >= static_cast<std::int64_t>(joints.size())) continue;
            for (int e = 0; e < 16; ++e) S.m[e] += w * joints[static_cast<std::size_t>(j)].m[e];
            wsum += w;
          }
          if (wsum <= 0) S = world[ni];
          else if (std::fabs(wsum - 1) > 1e-6)
            for (double& e : S.m) e /= wsum;
          // The blend differs from vertex to vertex, so its inverse for the normal cannot be
          // shared like Minv.
          A = C * S;
          Ainv = inverse(A);
        }
        Vtx& out = vx[v];
        out.pos = xform(A, p);
        // Only a placeholder when the mesh has no normals; tri marks such triangles in tri_flat.
        const V3 nn = has_n ? V3{N[3 * v], N[3 * v + 1], N[3 * v + 2]} : V3{0, 0, 1};
        out.nrm = xnormal(Ainv, nn);
        if (!T.empty()) out.uv = {static_cast<float>(T[2 * v]), static_cast<float>(T[2 * v + 1])};
        if (!Col.empty()) {
          const std::size_t b = static_cast<std::size_t>(cc) * v;
          out.rgba = {static_cast<float>(Col[b]), static_cast<float>(Col[b + 1]), static_cast<float>(Col[b + 2]),
                      cc == 4 ? static_cast<float>(Col[b + 3]) : 1.0f};
        }
        // Skinned vertices go into the extent at their final positions. For the others only a box
        // in the mesh's own space is kept, and its corners are transformed after the loop.
        if (skinned) {
          skinned_pts.push_back(out.pos);
        } else {
          any_unskinned = true;
          lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
          hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
      }
      std::vector<std::int64_t> idx;
      if (prim.is_dict() && prim.d->has("indices")) {
        int ci = 0;
        for (double d : g.accessor(Gltf::inum(prim, "indices", 0), ci)) idx.push_back(to_i64(d));
      } else {
        // Without indices the vertices are used in the order they are stored.
        for (std::size_t v = 0; v < nv; ++v) idx.push_back(static_cast<std::int64_t>(v));
      }
      const std::int64_t mat = Gltf::inum(prim, "material", -1);
      const int mat_i = mat >= 0 && mat < nmat ? static_cast<int>(mat) : nmat;
      // Drops the whole triangle if any index is out of range. Vertices are not shared: triangle i
      // owns verts 3i to 3i+2 plus entry i of tri_mat and tri_flat, so all three lists must grow
      // together.
      auto tri = [&](std::int64_t a, std::int64_t b, std::int64_t c3) {
        for (std::int64_t k : {a, b, c3})
          if (k < 0 || k >= static_cast<std::int64_t>(nv)) return;
        sc.verts.push_back(vx[static_cast<std::size_t>(a)]);
        sc.verts.push_back(vx[static_cast<std::size_t>(b)]);
        sc.verts.push_back(vx[static_cast<std::size_t>(c3)]);
        sc.tri_mat.push_back(mat_i);
        sc.tri_flat.push_back(has_n ? 0 : 1);
      };
      const std::size_t Nn = idx.size();
      if (Nn >= 3) {
        if (mode == 4) {
          // Leftover indices are ignored: seven of them make two triangles.
          for (std::size_t k = 2; k < Nn; k += 3) tri(idx[k - 2], idx[k - 1], idx[k]);
        } else if (mode == 5) {
          // Every second triangle swaps its first two corners so that all keep the same winding:
          // indices 0 1 2 3 give (0, 1, 2) and (2, 1, 3).
          for (std::size_t k = 0; k + 2 < Nn; ++k) {
            if (k % 2 == 0) tri(idx[k], idx[k + 1], idx[k + 2]);
            else tri(idx[k + 1], idx[k], idx[k + 2]);
          }
        } else {
          // All triangles share the first index: five indices give (0, 1, 2), (0, 2, 3) and (0, 3,
          // 4).
          for (std::size_t k = 2; k < Nn; ++k) tri(idx[0], idx[k - 1], idx[k]);
        }
      }
    }
    // The bits of corner choose the high or low side per axis, so corner 5 is high x, low y, high
    // z. For a rotated node this box can be larger than the mesh itself.
    if (any_unskinned)
      for (int corner = 0; corner < 8; ++corner)
        sc.bounds.push_back(xform(M, {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z}));
    sc.bounds.insert(sc.bounds.end(), skinned_pts.begin(), skinned_pts.end());
  }
  // Also guarantees the caller a non-empty bounds list, since every stored triangle comes from
  // vertices counted above.
  if (sc.tri_mat.empty()) die(path + ": no triangle meshes in the scene");
  return sc;
}

}  // namespace vevazizov::modder::r3d
