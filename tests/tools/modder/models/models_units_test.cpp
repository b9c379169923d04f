// The 3D side's shared units: matrix inverse, texture sampling with its wrap
// modes and sRGB table, and the GLB writer's views, accessors and container.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/json.h"
#include "tools/vevazizov_modder/models/models.h"

namespace r3d = vevazizov::modder::r3d;
namespace b3d = vevazizov::modder::b3d;

namespace {

std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) s += d[c >> 4], s += d[c & 15];
  return s;
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(QvR3d, Inverse) {
  r3d::M4 rt;  // a rotation of 90 degrees about z and a translation
  rt.m = {0, -1, 0, 5, 1, 0, 0, -2, 0, 0, 1, 3, 0, 0, 0, 1};
  const r3d::M4 inv = r3d::inverse(rt);
  const r3d::M4 id = rt * inv;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(id.m[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;
  EXPECT_NEAR(inv.m[3], 2, 1e-12);
  EXPECT_NEAR(inv.m[7], 5, 1e-12);
  r3d::M4 flat;
  flat.m[10] = 0;  // no extent along z
  EXPECT_EQ(r3d::inverse(flat).m, r3d::M4{}.m);
  r3d::M4 zero_row;
  zero_row.m[4] = zero_row.m[5] = zero_row.m[6] = zero_row.m[7] = 0;
  EXPECT_EQ(r3d::inverse(zero_row).m, r3d::M4{}.m);
  r3d::M4 nan;
  nan.m[0] = NAN;
  EXPECT_EQ(r3d::inverse(nan).m, r3d::M4{}.m);
}

TEST(QvR3d, TextureSampling) {
  float out[4];
  r3d::Tex none;
  none.sample(0.3, 0.7, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[3], 1.0f);
  const auto& lut = r3d::srgb_lut();
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_EQ(lut[255], 1.0f);
  EXPECT_EQ(lut[10], static_cast<float>(10 / 255.0 / 12.92));
  // A 1x1 texture is its texel everywhere; alpha is not converted.
  r3d::Tex one{1, 1, {200, 100, 50, 128}};
  for (bool rep : {false, true}) {
    one.repeat_s = one.repeat_t = rep;
    one.sample(-7.3, 12.9, out);
    EXPECT_EQ(out[0], lut[200]);
    EXPECT_EQ(out[3], 128 / 255.0f);
  }
  // A 4x1 strip of red values 0, 60, 120, 180.
  r3d::Tex strip{4, 1, {}};
  strip.px.assign(16, 0);
  for (int i = 0; i < 4; ++i) {
    strip.px[4 * i] = static_cast<std::uint8_t>(60 * i);
    strip.px[4 * i + 3] = 255;
  }
  strip.sample(0.5 / 4, 0.5, out);
  EXPECT_EQ(out[0], lut[0]);
  strip.sample(-3, 0.5, out);  // clamped to the left column
  EXPECT_EQ(out[0], lut[0]);
  strip.sample(1.5 / 4, 0.5, out);
  EXPECT_EQ(out[0], lut[60]);
  float a[4], b[4];
  strip.repeat_s = true;
  strip.sample(0.3, 0.5, a);
  strip.sample(1.3, 0.5, b);
  EXPECT_FLOAT_EQ(a[0], b[0]);
  // Half way between the last and (wrapped) first texel.
  strip.sample(1.0, 0.5, out);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(0.5 * lut[180] + 0.5 * lut[0]));
  strip.repeat_s = false;
  strip.mirror_s = true;
  strip.sample(0.0, 0.5, out);  // x0 = -1 mirrors to column 0
  EXPECT_EQ(out[0], lut[0]);
  strip.sample(1.0, 0.5, out);  // x0 + 1 = 4 mirrors to column 3
  EXPECT_EQ(out[0], lut[180]);
  strip.sample(NAN, 0.5, out);  // held to a defined index, no crash
}

TEST(QvGlb, WriterAndContainer) {
  std::string f;
  b3d::GlbWriter::f32(f, 0.1);
  b3d::GlbWriter::f32(f, -2.0);
  EXPECT_EQ(hex(f), "cdcccc3d000000c0");

  b3d::GlbWriter w;
  EXPECT_EQ(w.view("abcde", 0), 0);
  EXPECT_EQ(w.view("xy", 34962), 1);
  EXPECT_EQ(w.bin.size(), 10u);
  EXPECT_EQ(w.bin.substr(5, 3), std::string(3, '\0'));
  EXPECT_EQ(w.view("", 0), 2);
  EXPECT_EQ(w.bin.size(), 12u);
  EXPECT_EQ(w.accessor(std::string(12, 'p'), 5126, 1, "VEC3", 0, std::vector<double>{0, 1, 2}, std::nullopt), 0);
  EXPECT_EQ(w.accessor(std::string(4, 'i'), 5125, 1, "SCALAR", 34963, std::vector<double>{0.5},
                       std::vector<double>{1}),
            1);
  vove::DumpOpts o;
  o.compact = true;
  EXPECT_EQ(vove::dumps(w.views, o),
            "[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":5},{\"buffer\":0,\"byteOffset\":8,\"byteLength\":2,"
            "\"target\":34962},{\"buffer\":0,\"byteOffset\":12,\"byteLength\":0},{\"buffer\":0,\"byteOffset\":12,"
            "\"byteLength\":12},{\"buffer\":0,\"byteOffset\":24,\"byteLength\":4,\"target\":34963}]");
  EXPECT_EQ(vove::dumps(w.accessors, o),
            "[{\"bufferView\":3,\"componentType\":5126,\"count\":1,\"type\":\"VEC3\"},{\"bufferView\":4,"
            "\"componentType\":5125,\"count\":1,\"type\":\"SCALAR\",\"min\":[0.5],\"max\":[1.0]}]");

  // A copy adds its view after the source's padded end and shares the lists.
  b3d::GlbWriter c = w;
  c.view("z", 0);
  EXPECT_EQ(w.views.l->size(), 6u);
  EXPECT_EQ(w.bin.size(), 28u);
  vove::Val doc = vove::Val::dict();
  doc.d->set("asset", vove::obj({{"version", vove::Val("2.0")}, {"generator", vove::Val("é")}}));
  const std::string glb = c.finish(doc);
  EXPECT_EQ(glb.substr(0, 4), "glTF");
  EXPECT_EQ(le32(glb, 4), 2u);
  EXPECT_EQ(le32(glb, 8), glb.size());
  const std::uint32_t J = le32(glb, 12);
  EXPECT_EQ(J % 4, 0u);
  EXPECT_EQ(glb.substr(16, 4), "JSON");
  const vove::Val back = vove::loads(glb.substr(20, J));
  EXPECT_EQ(vove::dumps(vove::get(back, "buffers"), o), "[{\"byteLength\":32}]");
  EXPECT_EQ(glb.substr(20, 26), "{\"asset\":{\"version\":\"2.0\",");
  EXPECT_NE(glb.find("\"generator\":\"é\""), std::string::npos);  // raw UTF-8
  EXPECT_EQ(le32(glb, 20 + J), 32u);
  EXPECT_EQ(glb.substr(24 + J, 4), std::string("BIN\0", 4));
  EXPECT_EQ(glb.size(), 28 + J + 32);
  // The document the caller passed sees the keys finish set.
  EXPECT_TRUE(doc.d->has("bufferViews"));

  // No views at all: empty lists and a BIN chunk of length 0.
  b3d::GlbWriter e;
  const std::string g = e.finish(vove::Val::dict());
  EXPECT_EQ(g.substr(20, le32(g, 12)), "{\"buffers\":[{\"byteLength\":0}],\"bufferViews\":[],\"accessors\":[]}  ");
  EXPECT_EQ(g.substr(g.size() - 8), std::string("\0\0\0\0BIN\0", 8));
  // 97 bytes of JSON get three blanks.
  vove::Val pad = vove::Val::dict();
  pad.d->set("k", std::string(28, 'x'));
  const std::string p = b3d::GlbWriter().finish(pad);
  const std::string text = p.substr(20, le32(p, 12));
  EXPECT_EQ(le32(p, 12), 100u) << text;
  EXPECT_EQ(text.substr(97), "   ");
}

}  // namespace
