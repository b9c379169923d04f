// The renderer's units: coverage, the resolve of opaque and transparent
// frames, alpha tests, the shadow map, the job pool and its thread count, the
// motions and the --anims parser; and the model-JSON helpers of qv b3d.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"
#include "tools/vevazizov_modder/models/models.h"

namespace r3d = vevazizov::modder::r3d;
namespace render3d = vevazizov::modder::render3d;
namespace b3d = vevazizov::modder::b3d;

namespace {

int covered(double x0, double y0, double x1, double y1, double x2, double y2, int w, int h) {
  int n = 0;
  r3d::raster_tri(x0, y0, x1, y1, x2, y2, w, h, [&](int, int, double, double, double) { ++n; });
  return n;
}

TEST(QvR3dRaster, Coverage) {
  // Half of a 4x4 grid: the samples on the diagonal are offered too.
  EXPECT_EQ(covered(0, 0, 4, 0, 0, 4, 4, 4), 10);
  EXPECT_EQ(covered(0, 0, 0, 4, 4, 0, 4, 4), 10);  // the other winding
  EXPECT_EQ(covered(0, 0, 2, 2, 4, 4, 4, 4), 0);   // edge-on
  EXPECT_EQ(covered(-9, -9, -5, -9, -9, -5, 4, 4), 0);
  // Coordinates that are not numbers, or huge, are skipped or clamped
  // without a runaway loop.
  EXPECT_EQ(covered(NAN, 0, 4, 0, 0, 4, 4, 4), 0);
  EXPECT_EQ(covered(0, 0, INFINITY, 0, 0, 4, 4, 4), 0);
  EXPECT_EQ(covered(-1e30, -1e30, 1e30, -1e30, 0, 1e30, 4, 4), 16);
  double sum = 0;
  r3d::raster_tri(0, 0, 4, 0, 0, 4, 4, 4, [&](int x, int y, double a, double b, double c) {
    if (x == 0 && y == 0) sum = a + b + c;
  });
  EXPECT_DOUBLE_EQ(sum, 1.0);
}

// A 3x3-sample pixel seen by an orthographic camera that maps world (x, y)
// to the sample (x, y).
struct Frame {
  r3d::Scene scene;
  std::vector<r3d::V3> pos, nrm;
  r3d::Cam cam;
  r3d::Light light;
  r3d::Target target;
  Frame() {
    cam.eye = {0, 0, -10};
    cam.right = {1, 0, 0};
    cam.up = {0, -1, 0};
    cam.fwd = {0, 0, 1};
    target.w = target.h = 1;
    target.ss = 3;
    r3d::Mat m;
    m.base = {0.5f, 0.5f, 0.5f, 1};
    m.unlit = true;
    scene.mats.push_back(m);
  }
  void tri(r3d::V3 a, r3d::V3 b, r3d::V3 c) {
    for (const r3d::V3& p : {a, b, c}) {
      r3d::Vtx v;
      v.pos = p;
      scene.verts.push_back(v);
      pos.push_back(p);
      nrm.push_back({0, 0, -1});
    }
    scene.tri_mat.push_back(0);
    scene.tri_flat.push_back(0);
  }
  vevazizov::modder::img::Image render() { return r3d::render_main(scene, pos, nrm, cam, light, nullptr, target); }
};

TEST(QvR3dRaster, Resolve) {
  Frame f;
  f.target.opaque = true;
  f.target.bg = {0.05, 0.05, 0.05};
  auto im = f.render();
  EXPECT_EQ(std::vector<int>(im.px.begin(), im.px.end()), (std::vector<int>{63, 63, 63, 255}));
  // The left column of samples: 3 of 9 covered.
  Frame g;
  g.tri({0, 0, 0}, {1, 0, 0}, {0, 3, 0});
  g.tri({1, 0, 0}, {1, 3, 0}, {0, 3, 0});
  im = g.render();
  EXPECT_EQ(std::vector<int>(im.px.begin(), im.px.end()), (std::vector<int>{188, 188, 188, 85}));
  g.target.opaque = true;
  im = g.render();  // black * 2/3 + 0.5 * 1/3, sRGB-encoded
  EXPECT_EQ(im.px[0], 113);
  EXPECT_EQ(im.px[3], 255);
  // Nothing drawn for a target of no pixels.
  g.target.w = 0;
  EXPECT_TRUE(g.render().px.empty());
}

TEST(QvR3dRaster, AlphaTests) {
  Frame f;
  f.target.w = f.target.h = 8;
  f.target.ss = 1;
  f.tri({0, 0, 0}, {20, 0, 0}, {0, 20, 0});
  f.scene.mats[0].alpha_mode = 1;
  f.scene.mats[0].base[3] = 0.5f;
  EXPECT_EQ(f.render().px[3], 255);  // exactly the cutoff is kept
  f.scene.mats[0].base[3] = 0.49f;
  EXPECT_EQ(f.render().px[3], 0);
  f.scene.mats[0].alpha_mode = 2;
  f.scene.mats[0].base[3] = 0.25f;
  const auto a = f.render(), b = f.render();
  EXPECT_EQ(a.px, b.px);  // the hashed pattern is the same every time
  int kept = 0;
  for (std::size_t p = 3; p < a.px.size(); p += 4) kept += a.px[p] == 255;
  EXPECT_GT(kept, 4);
  EXPECT_LT(kept, 32);
}

// A perspective camera clips at its near plane: a triangle wholly behind it
// draws nothing, one with a corner behind it still draws its visible part.
TEST(QvR3dRaster, NearPlane) {
  Frame f;
  f.cam.persp = true;
  f.cam.eye = {0, 0, 0};
  f.cam.near = 1;
  f.cam.scale = 4;
  f.cam.cx = f.cam.cy = 12;
  f.target.w = f.target.h = 8;
  f.target.ss = 3;
  f.tri({-1, -1, 0.5}, {1, -1, 0.5}, {0, 1, 0.9});
  auto covered_px = [&] {
    int n = 0;
    const auto im = f.render();
    for (std::size_t p = 3; p < im.px.size(); p += 4) n += im.px[p] != 0;
    return n;
  };
  EXPECT_EQ(covered_px(), 0);
  f.pos[2] = f.scene.verts[2].pos = {0, 1, 3};  // one corner in front: a clipped piece
  const int part = covered_px();
  EXPECT_GT(part, 0);
  f.pos[0] = f.scene.verts[0].pos = {-1, -1, 3};
  f.pos[1] = f.scene.verts[1].pos = {1, -1, 3};
  EXPECT_GT(covered_px(), 0);
  f.cam.persp = false;  // an orthographic camera draws what lies behind its eye
  f.cam.eye = {0, 0, 10};
  f.cam.scale = 2;
  EXPECT_GT(covered_px(), 0);
}

TEST(QvR3dShadow, MapAndVisibility) {
  std::vector<r3d::V3> tri = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  r3d::Light down;
  down.dir = {0, 0, -1};
  r3d::ShadowMap m;
  m.build(tri, down, 64);
  EXPECT_EQ(m.size, 64);
  EXPECT_DOUBLE_EQ(m.right.x * m.up.x + m.right.y * m.up.y + m.right.z * m.up.z, 0.0);
  EXPECT_NEAR(m.texel * 64, 1.04, 1e-12);
  // Under the triangle the ground is dark, beside it lit, far away lit.
  EXPECT_EQ(m.vis({0.2, 0.2, 0}, {0, 0, 1}, 0, 0), 0.0);
  EXPECT_EQ(m.vis({0.9, 0.9, 0}, {0, 0, 1}, 0, 0), 1.0);
  EXPECT_EQ(m.vis({50, 50, 0}, {0, 0, 1}, 0, 0), 1.0);
  EXPECT_EQ(m.vis({NAN, 0, 0}, {0, 0, 1}, 0, 0), 1.0);
  r3d::ShadowMap none;
  none.build({}, down, 64);
  EXPECT_EQ(none.size, 0);
  EXPECT_EQ(none.vis({0, 0, 0}, {0, 0, 1}, 0, 0), 1.0);
  // The ground-only pass: transparent with the sun below the horizon.
  r3d::Cam cam;
  cam.eye = {0.3, 0.3, 5};
  cam.fwd = {0, 0, -1};
  cam.up = {0, 1, 0};
  cam.scale = 8;
  r3d::Target t;
  t.w = t.h = 2;
  r3d::Light up = down;
  up.dir = {0, 0, 1};
  up.sun = 4;
  for (std::uint8_t v : r3d::render_shadow(cam, up, m, t).px) EXPECT_EQ(v, 0);
  down.sun = 4;
  down.ambient = 0;  // a fully shadowed ground sample reaches 255
  const auto s = r3d::render_shadow(cam, down, m, t);
  EXPECT_EQ(s.px[3], 255);
  EXPECT_EQ(s.px[0], 0);
}

TEST(QvR3dJobs, ThreadsAndFailures) {
  ::unsetenv("QV_RENDER_THREADS");
  EXPECT_EQ(r3d::default_threads(std::size_t{1} << 40), 1);
  EXPECT_GE(r3d::default_threads(1), 1);
  EXPECT_LE(r3d::default_threads(1), 16);
  for (const auto& [text, want] : std::vector<std::pair<const char*, int>>{{"200", 64}, {"3", 3}}) {
    ::setenv("QV_RENDER_THREADS", text, 1);
    EXPECT_EQ(r3d::default_threads(std::size_t{1} << 40), want) << text;
  }
  for (const char* text : {"0", "-3", "abc", ""}) {
    ::setenv("QV_RENDER_THREADS", text, 1);
    EXPECT_EQ(r3d::default_threads(std::size_t{1} << 40), 1) << text;
  }
  ::unsetenv("QV_RENDER_THREADS");

  std::vector<std::size_t> order;
  r3d::parallel_jobs(5, 1, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  r3d::parallel_jobs(0, 8, [&](std::size_t) { FAIL(); });
  std::atomic<int> runs{0};
  r3d::parallel_jobs(100, 8, [&](std::size_t) { ++runs; });
  EXPECT_EQ(runs.load(), 100);
  try {
    r3d::parallel_jobs(2, 2, [&](std::size_t i) { throw std::runtime_error("job " + std::to_string(i)); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()) == "job 0" || std::string(e.what()) == "job 1");
  }
}

TEST(QvRender3d, AnimsAndPoses) {
  auto a = render3d::parse_anims("a:3:bob,b:2,a:5:spin");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].name, "a");
  EXPECT_EQ(a[0].frames, 5);
  EXPECT_EQ(a[0].motion->kind, "spin");
  EXPECT_FALSE(a[1].motion);
  a = render3d::parse_anims("walk: 12 :bob,x:1: bob,,idle");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].frames, 12);
  EXPECT_EQ(a[0].motion->kind, "bob");
  EXPECT_FALSE(a[1].motion);
  EXPECT_EQ(a[2].name, "");
  EXPECT_EQ(a[3].frames, 1);
  EXPECT_EQ(qvt::failure([] { render3d::parse_anims("walk:x:bob"); }), "qv: bad frame count in --anims: walk:x:bob\n");

  r3d::V3 off;
  double rot[3];
  auto motion = [](const char* name) {
    for (const auto& [n, m] : render3d::motions())
      if (n == name) return m;
    return std::optional<render3d::Motion>();
  };
  for (const char* n : {"bob", "lunge", "die", "spin", "still"}) {
    render3d::pose(motion(n), 0, 0.5, off, rot);
    EXPECT_EQ(off.x, 0) << n;
    EXPECT_EQ(off.z, 0) << n;
    EXPECT_EQ(rot[0], 0) << n;
    EXPECT_EQ(rot[1], 0) << n;
    EXPECT_EQ(rot[2], 0.5) << n;
  }
  render3d::pose(motion("walk"), 0, 0, off, rot);
  EXPECT_NEAR(rot[1] * 180 / M_PI, 0.8 * std::sin(1.0), 1e-12);
  render3d::pose(motion("wreck"), 0.3, 0, off, rot);
  EXPECT_EQ(off.z, -3);
  EXPECT_NEAR(rot[0], 80 * M_PI / 180, 1e-12);
  render3d::pose(motion("spin"), 1.0 / 8, 0, off, rot);
  EXPECT_NEAR(rot[2], M_PI / 4, 1e-12);
  render3d::pose(motion("lunge"), 0.5, 0, off, rot);
  EXPECT_NEAR(off.x, 12, 1e-12);
}

vove::Val J(const std::string& text) { return vove::loads(text); }

TEST(QvB3dModel, NamesRangesAndTransforms) {
  const vove::Val root = J(
      R"({"name": "arm", "children": [{"name": "arm", "children": [{"name": "arm_1"}, {}]}, {"name": "arm"}, {}]})");
  const auto refs = b3d::collect(root);
  std::vector<std::string> names;
  std::vector<int> parents;
  for (const auto& r : refs) names.push_back(r.unique_name), parents.push_back(r.parent_index);
  EXPECT_EQ(names, (std::vector<std::string>{"arm", "arm_1", "arm_1", "", "arm_2", "_1"}));
  EXPECT_EQ(parents, (std::vector<int>{-1, 0, 1, 1, 0, 0}));

  EXPECT_EQ(b3d::seq_range(J(R"({"seqs": [{"first": 10, "last": 20}, {"first": 1, "last": 5}]})"), true, "x"),
            (std::pair<long long, long long>{1, 20}));
  EXPECT_EQ(b3d::seq_range(J(R"({"seqs": []})"), false, "x"), (std::pair<long long, long long>{1, 1}));
  EXPECT_EQ(qvt::failure([] { b3d::seq_range(J("{}"), true, "anim"); }),
            "qv: anim: the root node has no seqs: add one to the JSON first, e.g. \"seqs\": [{\"name\": \"all\", "
            "\"first\": <first keyed frame>, \"last\": <last>}]\n");

  // Short or missing lists read as zeros instead of past their end.
  EXPECT_EQ(b3d::vec3(J("[1, true]")), (std::array<double, 3>{1, 1, 0}));
  EXPECT_EQ(b3d::vec4(J("\"x\"")), (std::array<double, 4>{0, 0, 0, 0}));

  const r3d::M4 m = b3d::blitz_local({1, 2, 3}, {2, 0, 0, 0}, 2);
  EXPECT_EQ(m.m, (std::array<double, 16>{1, 0, 0, 2, 0, 1, 0, 4, 0, 0, 1, 6, 0, 0, 0, 1}));
  EXPECT_EQ(b3d::blitz_local({0, 0, 0}, {0, 0, 0, 0}, 1).m, r3d::M4{}.m);
  const r3d::M4 r = b3d::blitz_local({0, 0, 0}, {std::cos(0.5), std::sin(0.5), 0, 0}, 1);
  EXPECT_NEAR(r.m[5], std::cos(1.0), 1e-15);
  EXPECT_NEAR(r.m[6], std::sin(1.0), 1e-15);
  EXPECT_NEAR(r.m[9], -std::sin(1.0), 1e-15);
  r3d::M4 flip;
  flip.m[0] = -1, flip.m[10] = -1;
  EXPECT_EQ(b3d::mat_quat(flip), (std::array<double, 4>{0, 1, 0, 0}));
  const auto q = b3d::mat_quat(b3d::blitz_local({0, 0, 0}, {-0.6, 0.8, 0, 0}, 1));
  EXPECT_NEAR(q[0], 0.8, 1e-12);  // the conjugate, sign made w >= 0
  EXPECT_NEAR(q[3], 0.6, 1e-12);
  // The mirror into glTF space: a turn about y or z reverses, about x stays.
  const r3d::M4 mx = b3d::mirror_x(b3d::blitz_local({1, 2, 3}, {std::cos(0.3), 0, std::sin(0.3), 0}, 1));
  EXPECT_EQ(mx.m[3], -1);
  EXPECT_NEAR(mx.m[2], -b3d::blitz_local({0, 0, 0}, {std::cos(0.3), 0, std::sin(0.3), 0}, 1).m[2], 1e-15);
  vove::Val node = vove::Val::dict();
  b3d::put_trs(node, r3d::M4{});
  vove::DumpOpts o;
  o.compact = true;
  EXPECT_EQ(vove::dumps(node, o), "{\"translation\":[0.0,0.0,0.0],\"rotation\":[0.0,0.0,0.0,1.0]}");

  const auto tm = b3d::tex_map(J(R"({"tex": ["arms=a.png", "arms=b.png", "a=b=c", "=e.png"]})"));
  EXPECT_EQ(tm.at("arms"), "b.png");
  EXPECT_EQ(tm.at("a"), "b=c");
  EXPECT_EQ(tm.at(""), "e.png");
  EXPECT_EQ(qvt::failure([] { b3d::tex_map(J(R"({"tex": ["arms"]})")); }), "qv: --tex wants BRUSH=PATH, got arms\n");
}

TEST(QvB3dModel, BrushTextures) {
  zt::TempDir t;
  zt::write_file(t.file("tex/Arms.PNG"), "x");
  const vove::Val doc = J(R"({"texs": [{"file": "C:\\art\\Arms.PNG", "flags": 6}, {"file": "gone.png", "flags": 2}],
      "brus": [{"name": "arms", "textures": [0]}, {"name": "b", "textures": [1]}, {"name": "c", "textures": []}]})");
  int flags = -1;
  EXPECT_EQ(b3d::brush_texture(doc, 0, {}, t.file("tex"), &flags), t.file("tex") + "/Arms.PNG");
  EXPECT_EQ(flags, 6);
  EXPECT_EQ(b3d::brush_texture(doc, 1, {}, t.file("tex"), &flags), "");
  EXPECT_EQ(flags, 2);
  EXPECT_EQ(b3d::brush_texture(doc, 0, {}, "", &flags), "");
  EXPECT_EQ(b3d::brush_texture(doc, 2, {{"c", "nowhere.png"}}, "", &flags), "nowhere.png");
  EXPECT_EQ(flags, 0);
  flags = 7;
  EXPECT_EQ(b3d::brush_texture(doc, 9, {}, t.file("tex"), &flags), "");
  EXPECT_EQ(flags, 7);
}

// Accessors of a small .gltf written beside the test: component types,
// normalisation, strides and sparse values.
TEST(QvGltf, Accessors) {
  zt::TempDir t;
  // bytes: 0..3 u16 65535 and 0; 4..7 i8 -128, 127, 0, 0; 8..19 three floats
  const std::string bin = "//8AAIB/AAAAAIA/AAAAQAAAQEA=";
  zt::write_file(t.file("a.gltf"), R"({"buffers": [{"uri": "data:;base64,)" + bin + R"("}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 4}, {"buffer": 0, "byteOffset": 4, "byteLength": 4},
                    {"buffer": 0, "byteOffset": 8, "byteLength": 12, "byteStride": 0}, {"buffer": 0, "byteOffset": 20, "byteLength": 1}],
    "accessors": [{"bufferView": 0, "componentType": 5123, "normalized": true, "count": 2, "type": "SCALAR"},
                  {"bufferView": 1, "componentType": 5120, "normalized": true, "count": 2, "type": "SCALAR"},
                  {"bufferView": 2, "componentType": 5126, "count": 1, "type": "VEC3"},
                  {"bufferView": 2, "componentType": 5126, "count": 1, "type": "VEC2", "byteOffset": 4},
                  {"bufferView": 2, "componentType": 5126, "count": 1, "type": "VEC3", "byteOffset": -4},
                  {"bufferView": 0, "componentType": 5124, "count": 1, "type": "SCALAR"},
                  {"bufferView": 3, "componentType": 5121, "count": 1, "type": "SCALAR"}],
    "nodes": [{"matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1], "translation": [9, 9, 9]}, {"rotation": [0, 0, 0, 2]}]})");
  r3d::Gltf g;
  g.open(t.file("a.gltf"));
  int c = 0;
  EXPECT_EQ(g.accessor(0, c), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(g.accessor(1, c), (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(g.accessor(2, c), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(c, 3);
  EXPECT_EQ(g.accessor(3, c), (std::vector<double>{2, 3}));
  EXPECT_EQ(qvt::failure([&] { g.accessor(4, c); }), "qv: " + t.file("a.gltf") + ": accessor past the end of its bufferView\n");
  EXPECT_EQ(qvt::failure([&] { g.accessor(5, c); }), "qv: " + t.file("a.gltf") + ": unsupported accessor layout\n");
  EXPECT_EQ(qvt::failure([&] { g.accessor(7, c); }), "qv: " + t.file("a.gltf") + ": bad accessor index\n");
  EXPECT_EQ(qvt::failure([&] { g.accessor(6, c); }), "qv: " + t.file("a.gltf") + ": bufferView past the end of its buffer\n");
  const r3d::M4 m = g.local((*g.arr("nodes").l)[0]);
  EXPECT_EQ(m.m[3], 5);
  EXPECT_EQ(m.m[11], 7);
  EXPECT_EQ(g.local((*g.arr("nodes").l)[1]).m, r3d::M4{}.m);
  EXPECT_EQ(r3d::Gltf::num(J(R"({"x": true})"), "x", 5), 1);
  EXPECT_EQ(r3d::Gltf::num(J(R"({"x": "3"})"), "x", 5), 5);
}

// Scenes from the generated models: the change of basis to Z up, strips and
// fans, skins posed by their joints, sparse positions, samplers, and extents.
TEST(QvGltf, SceneLoading) {
  zt::TempDir t;
  ASSERT_EQ(zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/modder/models/gen.py", "gltf", t.path})
                .exit_code,
            0);
  auto corners = [](const r3d::Scene& sc) {
    std::vector<std::array<double, 3>> v;
    for (const r3d::Vtx& x : sc.verts) v.push_back({x.pos.x, x.pos.y, x.pos.z});
    return v;
  };
  using P = std::vector<std::array<double, 3>>;
  r3d::Scene sc = r3d::load_glb(t.file("tri.glb"), t.path);
  // glTF +Y becomes +Z, glTF +Z becomes -Y.
  EXPECT_EQ(corners(sc), (P{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(sc.tri_flat, (std::vector<std::uint8_t>{1}));
  ASSERT_EQ(sc.mats.size(), 1u);  // the default material alone
  EXPECT_EQ(sc.mats[0].base, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1}));
  EXPECT_EQ(sc.bounds.size(), 8u);

  sc = r3d::load_glb(t.file("strip.glb"), t.path);
  EXPECT_EQ(corners(sc), (P{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 0, 2}}));
  sc = r3d::load_glb(t.file("fan.glb"), t.path);
  EXPECT_EQ(corners(sc), (P{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 0, 0}, {1, 0, 1}, {0, 0, 2}}));
  sc = r3d::load_glb(t.file("sparse.gltf"), t.path);
  EXPECT_EQ(corners(sc), (P{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}));
  // Joint 1 (translated by 0.5 along glTF y) carries the third vertex; every
  // skinned vertex is an extent point.
  sc = r3d::load_glb(t.file("skin.glb"), t.path);
  EXPECT_EQ(corners(sc), (P{{0, 0, 0}, {1, 0, 0}, {0, 0, 1.5}}));
  EXPECT_EQ(sc.bounds.size(), 3u);
  // A data URI and a file beside the model named with a blank.
  sc = r3d::load_glb(t.file("uri.gltf"), t.path);
  EXPECT_EQ(corners(sc), (P{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, -1, 0}, {0, -1, 1}}));
  // One texture, mirrored horizontally by its sampler, repeated vertically.
  sc = r3d::load_glb(t.file("cube.glb"), t.path);
  ASSERT_EQ(sc.texs.size(), 1u);
  EXPECT_TRUE(sc.texs[0].mirror_s);
  EXPECT_FALSE(sc.texs[0].repeat_s);
  EXPECT_TRUE(sc.texs[0].repeat_t);
  EXPECT_EQ(sc.mats.size(), 3u);
  EXPECT_EQ(sc.mats[0].base_tex, 0);
  EXPECT_EQ(sc.tri_mat.size(), 24u);
  EXPECT_EQ(sc.bounds.size(), 16u);
}

}  // namespace
