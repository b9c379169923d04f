// The model JSON as the b3d commands read it back: loading, the flattened
// node list with unique names, vectors read without running off short lists,
// the animation range, Blitz3D transforms and quaternions, and textures.
#include <sys/stat.h>

#include <cmath>

#include "runtime/files.h"
#include "runtime/json.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

namespace {

// Gives the b3d commands tolerant access to a dumped model and the maths to place its nodes.
// load_json stops on a document without a root node; after that, missing or mistyped fields mostly
// read as zero or empty. collect flattens the tree so that a parent is known by its index, and
// blitz_local turns a node's position and quaternion into a matrix. mirror_x flips such a matrix
// to the other handedness, and put_trs writes one into a node as translation and rotation. Texture
// lookup combines the --tex overrides from tex_map with a folder search.
bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <std::size_t N>
std::array<double, N> vecn(const vove::Val& v) {
  std::array<double, N> out{};
  if (!v.is_list()) return out;
  for (std::size_t k = 0; k < N && k < v.l->size(); ++k) out[k] = (*v.l)[k].num();
  return out;
}

}  // namespace

// Anything but an integer reads as 0, and that includes a number stored as a float.
std::int64_t ival(const vove::Val& v) { return v.is_int() ? v.i : 0; }

vove::Val load_json(const std::string& path) {
  if (!regular_file(path)) die("no such file: " + path);
  vove::Val doc = vove::loads(slurp(path));
  if (!vove::get(doc, "root").is_dict()) die(path + ": not a `qv b3d dump` JSON (no root node)");
  return doc;
}

std::vector<NodeRef> collect(const vove::Val& root) {
  std::vector<NodeRef> out;
  std::map<std::string, long long> seen;
  // Pre-order with an explicit stack: children pushed in reverse.
  std::vector<std::pair<vove::Val, int>> stack{{root, -1}};
  while (!stack.empty()) {
    auto [node, parent] = std::move(stack.back());
    stack.pop_back();
    const vove::Val nm = vove::get(node, "name");
    std::string name = nm.is_str() ? nm.s : "";
    auto it = seen.find(name);
    if (it == seen.end()) {
      seen.emplace(name, 0);
    } else {
      // The counter belongs to the name as stored in the JSON: three nodes called arm come out as
      // arm, arm_1 and arm_2. A node without a name counts as the empty string, so the second of
      // those becomes _1.
      name += "_" + std::to_string(++it->second);
    }
    out.push_back({node, name, parent});
    const int me = static_cast<int>(out.size()) - 1;
    const vove::Val ch = vove::get(node, "children");
    if (ch.is_list())
      for (auto c = ch.l->rbegin(); c != ch.l->rend(); ++c) stack.emplace_back(*c, me);
  }
  return out;
}

std::array<double, 3> vec3(const vove::Val& v) { return vecn<3>(v); }
std::array<double, 4> vec4(const vove::Val& v) { return vecn<4>(v); }

vove::Val nums(std::initializer_list<double> values) {
  std::vector<vove::Val> l;
  for (double d : values) l.emplace_back(d);
  return vove::Val::list(std::move(l));
}

// Spans the sequences from the lowest first to the highest last: 1-40 and 30-90 give 1-90. Without
// sequences it stops if the caller requires them, and otherwise returns the single frame 1.
std::pair<long long, long long> seq_range(const vove::Val& root, bool required, const std::string& who) {
  const vove::Val seqs = vove::get(root, "seqs");
  if (seqs.is_list() && !seqs.l->empty()) {
    bool first_seen = false;
    long long lo = 0, hi = 0;
    for (const vove::Val& s : *seqs.l) {
      const long long f = ival(vove::get(s, "first")), l = ival(vove::get(s, "last"));
      if (!first_seen) lo = f, hi = l, first_seen = true;
      lo = std::min(lo, f);
      hi = std::max(hi, l);
    }
    return {lo, hi};
  }
  if (required)
    die(who +
        ": the root node has no seqs: add one to the JSON first, e.g. \"seqs\": [{\"name\": \"all\", \"first\": "
        "<first keyed frame>, \"last\": <last>}]");
  return {1, 1};
}

// q is w first. Only the translation is multiplied by s, so the rotation part stays free of scale.
r3d::M4 blitz_local(const std::array<double, 3>& p, const std::array<double, 4>& q, double s) {
  double w = q[0], x = q[1], y = q[2], z = q[3];
  const double len = std::sqrt(w * w + x * x + y * y + z * z);
  // An all-zero quaternion, which vec4 returns for a missing rotation, skips the division by zero
  // and yields the identity rotation below.
  if (len > 0) w /= len, x /= len, y /= len, z /= len;
  r3d::M4 m;
  // Row-major, with the translation at indices 3, 7 and 11. The signs of the w terms are the
  // reverse of the usual column-vector form, so the matrix turns the opposite way: w = z = 0.7071
  // puts 1 at index 1 and -1 at index 4.
  m.m = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     s * p[0],
         2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     s * p[1],
         2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), s * p[2],
         0,                       0,                       0,                       1};
  return m;
}

// Returns x, y, z, w, unlike the w-first input of blitz_local. With a trace of 0 or less it starts
// from the largest diagonal term, which keeps the divisor S away from zero: a half turn about x
// has diagonal 1, -1, -1, so S is 4 and x is 1.
std::array<double, 4> mat_quat(const r3d::M4& M) {
  const auto& m = M.m;
  const double m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[4], m11 = m[5], m12 = m[6], m20 = m[8], m21 = m[9],
               m22 = m[10];
  const double tr = m00 + m11 + m22;
  double x, y, z, w;
  if (tr > 0) {
    const double S = 2 * std::sqrt(tr + 1);
    w = S / 4, x = (m21 - m12) / S, y = (m02 - m20) / S, z = (m10 - m01) / S;
  } else if (m00 > m11 && m00 > m22) {
    const double S = 2 * std::sqrt(1 + m00 - m11 - m22);
    x = S / 4, y = (m01 + m10) / S, z = (m02 + m20) / S, w = (m21 - m12) / S;
  } else if (m11 > m22) {
    const double S = 2 * std::sqrt(1 + m11 - m00 - m22);
    x = (m01 + m10) / S, y = S / 4, z = (m12 + m21) / S, w = (m02 - m20) / S;
  } else {
    const double S = 2 * std::sqrt(1 + m22 - m00 - m11);
    x = (m02 + m20) / S, y = (m12 + m21) / S, z = S / 4, w = (m10 - m01) / S;
  }
  // q and -q are the same rotation; picking w >= 0 gives one form for both.
  if (w < 0) x = -x, y = -y, z = -z, w = -w;
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  return {x / len, y / len, z / len, w / len};
}

std::map<std::string, std::string> tex_map(const vove::Val& args) {
  std::map<std::string, std::string> out;
  const vove::Val tex = vove::get(args, "tex");
  if (!tex.is_list()) return out;
  for (const vove::Val& item : *tex.l) {
    const std::string t = vove::pystr(item);
    const std::size_t eq = t.find('=');
    if (t.empty() || eq == std::string::npos) die("--tex wants BRUSH=PATH, got " + t);
    // Splits at the first '=', so a path may contain more of them. A later entry for the same
    // brush replaces the earlier one.
    out[t.substr(0, eq)] = t.substr(eq + 1);
  }
  return out;
}

// Only the brush's first texture is considered. An override wins over the folder, and an empty
// result means no texture was found. When b is past the brush list, flags is left as the caller
// set it.
std::string brush_texture(const vove::Val& doc, unsigned long b, const std::map<std::string, std::string>& overrides,
                          const std::string& folder, int* flags) {
  const vove::Val brus = vove::get(doc, "brus");
  if (!brus.is_list() || b >= brus.l->size()) return "";
  const vove::Val& brush = (*brus.l)[b];
  const vove::Val nm = vove::get(brush, "name");
  const std::string name = nm.is_str() ? nm.s : "";
  const vove::Val textures = vove::get(brush, "textures");
  const std::int64_t t = textures.is_list() && !textures.l->empty() ? ival((*textures.l)[0]) : -1;
  const vove::Val texs = vove::get(doc, "texs");
  const std::int64_t nt = texs.is_list() ? static_cast<std::int64_t>(texs.l->size()) : 0;
  // Set before the override lookup, so a brush with a replacement image still reports the flags of
  // its original texture.
  if (flags)
    *flags = t >= 0 && t < nt ? static_cast<int>(ival(vove::get((*texs.l)[static_cast<std::size_t>(t)], "flags"))) : 0;
  auto it = overrides.find(name);
  if (it != overrides.end()) return it->second;
  if (folder.empty() || t < 0 || t >= nt) return "";
  const vove::Val file = vove::get((*texs.l)[static_cast<std::size_t>(t)], "file");
  std::string f = file.is_str() ? file.s : "";
  for (char& c : f)
    if (c == '\\') c = '/';
  const std::size_t slash = f.rfind('/');
  // Only the file name is kept: `art\arms.png` is looked up as arms.png directly in the folder.
  if (slash != std::string::npos) f = f.substr(slash + 1);
  const std::string cand = vove::path_join(folder, f);
  return regular_file(cand) ? cand : "";
}

// Equals negating x on both sides of the matrix. Index 0 would change sign twice and so stays, the
// translation (2, 3, 4) becomes (-2, 3, 4), and a rotation remains a rotation.
r3d::M4 mirror_x(const r3d::M4& m) {
  r3d::M4 o = m;
  for (int i : {1, 2, 3, 4, 8, 12}) o.m[static_cast<std::size_t>(i)] = -o.m[static_cast<std::size_t>(i)];
  return o;
}

// node must already be a dict. The rotation goes out as x, y, z, w, the order glTF uses.
void put_trs(vove::Val& node, const r3d::M4& m) {
  node.d->set("translation", nums({m.m[3], m.m[7], m.m[11]}));
  const auto q = mat_quat(m);
  node.d->set("rotation", nums({q[0], q[1], q[2], q[3]}));
}

}  // namespace vevazizov::modder::b3d
