// 3D model tools: the software renderer and its glTF loader (`r3d`), the
// `qv render3d` sprite renderer (`render3d`) and the Blitz3D viewmodel
// commands of `qv b3d` (`b3d`).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"
#include "tools/vevazizov_modder/img.h"

namespace vove {
struct Parser;
}  // namespace vove

namespace vevazizov::modder {

namespace r3d {

struct V3 {
  double x = 0, y = 0, z = 0;
};

// Row-major 4x4 acting on column vectors: element (r, c) is m[4r + c], the
// translation sits in m[3], m[7], m[11], and A * B applies B first.
struct M4 {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
M4 operator*(const M4& a, const M4& b);
// The inverse by Gauss-Jordan elimination; the identity for a singular matrix.
M4 inverse(const M4& m);

// 256 linear values of the sRGB-encoded bytes, filled once on first use.
const std::array<float, 256>& srgb_lut();

struct Tex {
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::vector<std::uint8_t> px;  // RGBA8, top row first, colours as stored
  bool repeat_s = false;
  bool repeat_t = false;
  bool mirror_s = false;
  bool mirror_t = false;
  // Bilinear between texel centres: linear RGB (through the sRGB table) and
  // alpha at (u, v), (0, 0) the top-left corner. Opaque white without texels.
  void sample(double u, double v, float* out) const;
};

// Standard Base64 with padding, no line breaks.
std::string b64encode(const std::string& bytes);

// ---- glTF documents

// The read-only view of one glTF 2.0 asset (GLB or .gltf) with its buffers.
struct Gltf {
  vove::Val doc;
  std::vector<std::string> bufs;
  std::string dir;
  std::string path;

  void open(const std::string& path);
  const vove::Val& arr(const std::string& name) const;
  static double num(const vove::Val& v, const std::string& name, double def);
  static std::int64_t inum(const vove::Val& v, const std::string& name, std::int64_t def);
  static int comps(const vove::Val& type);
  static double read_one(const std::string& bytes, std::uint64_t offset, std::int64_t component_type, bool normalized);
  std::string view_bytes(std::int64_t index, std::int64_t& stride) const;
  std::string uri_bytes(const std::string& uri) const;
  std::vector<double> accessor(std::int64_t index, int& comps) const;
  M4 local(const vove::Val& node) const;
};

// A double held to the 64-bit range (NaN gives 0), then truncated: numbers
// from files become indices and counts without undefined conversions.
std::int64_t to_i64(double v);

// ---- scenes

struct Vtx {
  V3 pos;
  V3 nrm;
  std::array<float, 2> uv{0, 0};
  std::array<float, 4> rgba{1, 1, 1, 1};
};

struct Mat {
  std::array<float, 4> base{1, 1, 1, 1};
  int base_tex = -1;
  std::array<float, 3> emissive{0, 0, 0};
  int emissive_tex = -1;
  int alpha_mode = 0;  // 0 opaque, 1 mask, 2 blend
  float alpha_cutoff = 0.5f;
  bool unlit = false;
};

struct Scene {
  std::vector<Vtx> verts;  // three corners per triangle
  std::vector<int> tri_mat;
  std::vector<std::uint8_t> tri_flat;
  std::vector<Mat> mats;
  std::vector<Tex> texs;
  std::vector<V3> bounds;
};

Tex decode_image(const std::string& bytes, const std::string& hint, const std::string& label,
                 const std::string& tmp_dir);
Scene load_glb(const std::string& path, const std::string& tmp_dir);

// ---- the rasteriser

struct Cam {
  bool persp = false;
  V3 eye, right{1, 0, 0}, up{0, 1, 0}, fwd{0, 0, 1};
  double scale = 1, cx = 0, cy = 0, near = 0.0001;
};

struct Light {
  V3 dir{0, 0, -1};
  double sun = 0, ambient = 0, angle = 0;
  bool shadow = false;
};

struct Target {
  int w = 0, h = 0, ss = 1;
  bool opaque = false;
  std::array<double, 3> bg{0, 0, 0};
};

struct ShadowMap {
  int size = 0;
  V3 right, up, dir;
  double ox = 0, oy = 0, texel = 1, zmin = 0;
  std::vector<float> depth;

  void build(const std::vector<V3>& pos, const Light& light, int size);
  double vis(V3 p, V3 n, double angle, double rot) const;
};

// The sample hash of the alpha and shadow patterns: a 32-bit seed to [0, 1).
double sample_hash(std::uint32_t h);

img::Image render_main(const Scene& scene, const std::vector<V3>& pos, const std::vector<V3>& nrm, const Cam& cam,
                       const Light& light, const ShadowMap* map, const Target& target);
img::Image render_shadow(const Cam& cam, const Light& light, const ShadowMap& map, const Target& target);
// Calls f(x, y, w0, w1, w2) for every sample of the width x height grid that
// the triangle covers (centres, no tie rule; both windings).
void raster_tri(double x0, double y0, double x1, double y1, double x2, double y2, int width, int height,
                const std::function<void(int, int, double, double, double)>& f);

// ---- jobs

int default_threads(std::size_t bytes_per_job);
void parallel_jobs(std::size_t job_count, int threads, const std::function<void(std::size_t)>& job);

}  // namespace r3d

namespace render3d {

struct Motion {
  std::string kind;
  std::vector<std::pair<std::string, double>> params;
  double g(const char* name, double def) const;
};

struct Anim {
  std::string name;
  std::int64_t frames = 1;
  std::optional<Motion> motion;
};

const std::vector<std::pair<std::string, std::optional<Motion>>>& motions();
std::vector<Anim> parse_anims(const std::string& text);
void pose(const std::optional<Motion>& m, double t, double yaw, r3d::V3& offset, double rot[3]);

struct Preset {
  const char* name;
  bool ortho;
  double elevation;
  std::int64_t headings;
  double yaw0;
  bool clockwise;
  double fov;
};
const std::array<Preset, 6>& presets();

struct Opts {
  std::string glb, out, preset = "aoe2", canvas = "200", anims = "idle:1", engine = "cycles", measure = "length";
  double length = 80, forward_yaw = 0, sun = 4, ambient = 0.9, sun_elev = 40, sun_azim = 40, softness = 8;
  std::int64_t samples = 40;
  bool shadows = false;
  std::optional<double> elevation, ground_y;
  std::optional<std::int64_t> headings;
};

std::string render(const Opts& opts);
extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace render3d

namespace b3d {

// A cursor over the bytes of one .b3d file: reads stop at the file's end,
// chunk loops at the chunk's end.
struct Reader {
  const std::string& data;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  int depth = 0;  // NODE nesting

  void need(std::uint64_t n) const;
  std::int64_t i32();
  double f32();
  std::string cstr();
  vove::Val f32s(int n);
  void chunks(const std::function<void(const std::string&, Reader&)>& handler);
};

std::string latin1(const std::string& bytes);
vove::Val read_texs(Reader& r);
vove::Val read_brus(Reader& r);
vove::Val read_node(Reader& r);
vove::Val read_mesh(Reader& r);
vove::Val ints(const std::vector<std::int64_t>& values);
// The model document of a .b3d file's bytes (ends the run on a bad file).
vove::Val read_model(const std::string& bytes);
std::string tuple_repr(const std::vector<std::string>& items);
void walk(const vove::Val& node, int depth);
void dump(const std::string& src, const std::string& dst);

struct NodeRef {
  vove::Val node;
  std::string unique_name;
  int parent_index = -1;
};

vove::Val load_json(const std::string& path);
std::vector<NodeRef> collect(const vove::Val& root);
std::array<double, 3> vec3(const vove::Val& v);
std::array<double, 4> vec4(const vove::Val& v);
vove::Val nums(std::initializer_list<double> values);
std::pair<long long, long long> seq_range(const vove::Val& root, bool required, const std::string& who);
r3d::M4 blitz_local(const std::array<double, 3>& p, const std::array<double, 4>& q, double s);
std::array<double, 4> mat_quat(const r3d::M4& m);
std::map<std::string, std::string> tex_map(const vove::Val& args);
std::string brush_texture(const vove::Val& doc, unsigned long b, const std::map<std::string, std::string>& overrides,
                          const std::string& folder, int* flags);
// The integer slot of a value: an int's value, 0 for every other kind.
std::int64_t ival(const vove::Val& v);

// The binary buffer, buffer views and accessors of one GLB file. A copy
// copies the buffer and shares the two lists (vove values), so of a writer
// and its copies only one may go on adding entries.
struct GlbWriter {
  std::string bin;
  vove::Val views = vove::Val::list();
  vove::Val accessors = vove::Val::list();

  static void f32(std::string& out, double value);
  std::int64_t view(const std::string& data, std::int64_t target);
  std::int64_t accessor(const std::string& data, std::int64_t component_type, std::int64_t count,
                        const std::string& type, std::int64_t target, const std::optional<std::vector<double>>& min,
                        const std::optional<std::vector<double>>& max);
  std::string finish(vove::Val doc);
};

r3d::M4 mirror_x(const r3d::M4& m);
void put_trs(vove::Val& node, const r3d::M4& m);

void build(const vove::Val& args);
void anim(const std::string& json_path, const std::string& out_path, double scale, const std::string& name);
void render(const vove::Val& args);

extern const char* const DOC;
void reg(vove::Parser& p);
int main_(const vove::Val& args);

}  // namespace b3d

}  // namespace vevazizov::modder
