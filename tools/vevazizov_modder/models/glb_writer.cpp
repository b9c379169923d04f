// The GLB writer of the Blitz3D build: one binary buffer with 4-byte aligned
// views, accessors over them, and the container around the JSON document.
#include <cstring>

#include "runtime/json.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

namespace {

// Appends the value low byte first whatever the host's byte order: 28 becomes 1C 00 00 00.
void u32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Narrows to single precision, then copies the bits out so they can go through the same
// little-endian writer.
void GlbWriter::f32(std::string& out, double value) {
  const float f = static_cast<float>(value);
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  u32(out, bits);
}

// Appends data to the buffer and returns the index of its new view. Padding goes in before the
// offset is taken: a 10-byte buffer grows to 12 and the view starts at 12. The padding belongs to
// no view.
std::int64_t GlbWriter::view(const std::string& data, std::int64_t target) {
  while (bin.size() % 4 != 0) bin += '\0';
  vove::Val v = vove::Val::dict();
  v.d->set("buffer", 0);
  v.d->set("byteOffset", static_cast<long long>(bin.size()));
  v.d->set("byteLength", static_cast<long long>(data.size()));
  // A target of 0 means none, and the key is left out.
  if (target != 0) v.d->set("target", static_cast<long long>(target));
  bin += data;
  views.l->push_back(v);
  return static_cast<std::int64_t>(views.l->size()) - 1;
}

std::int64_t GlbWriter::accessor(const std::string& data, std::int64_t component_type, std::int64_t count,
                                 const std::string& type, std::int64_t target,
                                 const std::optional<std::vector<double>>& min,
                                 const std::optional<std::vector<double>>& max) {
  const std::int64_t v = view(data, target);
  vove::Val a = vove::Val::dict();
  a.d->set("bufferView", static_cast<long long>(v));
  a.d->set("componentType", static_cast<long long>(component_type));
  a.d->set("count", static_cast<long long>(count));
  a.d->set("type", type);
  // Bounds are written only when both ends are given.
  if (min && max) {
    std::vector<vove::Val> lo, hi;
    for (double x : *min) lo.emplace_back(x);
    for (double x : *max) hi.emplace_back(x);
    a.d->set("min", vove::Val::list(std::move(lo)));
    a.d->set("max", vove::Val::list(std::move(hi)));
  }
  accessors.l->push_back(a);
  return static_cast<std::int64_t>(accessors.l->size()) - 1;
}

// Call it after the last view or accessor, since it writes the totals and lists as they stand.
std::string GlbWriter::finish(vove::Val doc) {
  while (bin.size() % 4 != 0) bin += '\0';
  vove::Val buf = vove::Val::dict();
  buf.d->set("byteLength", static_cast<long long>(bin.size()));
  doc.d->set("buffers", vove::Val::list({buf}));
  doc.d->set("bufferViews", views);
  doc.d->set("accessors", accessors);
  vove::DumpOpts o;
  o.indent = -1;
  o.ensure_ascii = false;
  o.compact = true;
  // The buffer length and both lists must be in doc before this dump. The text is then padded with
  // spaces, which JSON ignores.
  std::string json = vove::dumps(doc, o);
  while (json.size() % 4 != 0) json += ' ';
  std::string out = "glTF";
  u32(out, 2);
  // The 28 is the 12-byte file header plus two 8-byte chunk headers.
  u32(out, static_cast<std::uint32_t>(28 + json.size() + bin.size()));
  u32(out, static_cast<std::uint32_t>(json.size()));
  out += "JSON";
  out += json;
  u32(out, static_cast<std::uint32_t>(bin.size()));
  // The explicit length keeps the closing zero byte, which a plain C string would drop.
  out += std::string("BIN\0", 4);
  out += bin;
  return out;
}

}  // namespace vevazizov::modder::b3d
