// The glTF 2.0 document: GLB chunks or .gltf JSON, buffers from the binary
// chunk, data URIs or files beside the model, buffer views, accessors (with
// sparse substitution) and node transforms.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/base64.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::r3d {

namespace {

// Follows symbolic links, and answers false for folders, devices and paths that cannot be read by
// stat.
bool regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Does no bounds check, so the caller must make sure four bytes exist at that offset.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a relative path, joined to a folder and normalised by its text
// alone, stays inside that folder.
bool stays_inside(const std::string& rel) {
  // Counts how deep the path is below the folder and fails as soon as it drops under zero.
  // "a/../b" goes 1, 0, 1 and passes; "a/../../b" reaches -1 and fails, even though it goes down
  // again later.
  long depth = 0;
  std::size_t i = 0;
  while (i <= rel.size()) {
    // Both slashes separate parts, so a path written with backslashes is counted the same way.
    std::size_t j = rel.find_first_of("/\\", i);
    if (j == std::string::npos) j = rel.size();
    const std::string part = rel.substr(i, j - i);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = j + 1;
  }
  return true;
}

// Also catches a drive prefix such as "C:", with or without a slash after it.
bool absolute_uri(const std::string& p) {
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

// Bytes per component for the glTF component codes; 0 marks a code that accessor refuses.
int comp_size(std::int64_t ct) {
  switch (ct) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return 0;
  }
}

}  // namespace

// Casting a double outside the integer's range is undefined in C++, so large values are clamped to
// the limits first and NaN becomes 0.
std::int64_t to_i64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Loads the document and then all its buffers. path and dir are set first because error messages
// and uri_bytes use them, and doc must be parsed before arr can find the buffers.
void Gltf::open(const std::string& p) {
  path = p;
  dir = vove::dirname(p);
  if (dir.empty()) dir = ".";
  if (!regular_file(p)) die("no such file: " + p);
  const std::string data = slurp(p);
  std::optional<std::string> bin;
  if (data.size() >= 12 && data.compare(0, 4, "glTF") == 0) {
    const std::uint32_t version = le32(data, 4);
    if (version != 2) die(p + ": only glTF 2.0 GLB files are supported (version " + std::to_string(version) + ")");
    std::string json;
    std::uint64_t at = 12;
    while (at + 8 <= data.size()) {
      const std::uint64_t len = le32(data, at);
      const std::uint32_t type = le32(data, at + 4);
      // The offset is 64 bits wide, so adding a 32-bit chunk length cannot wrap round and slip
      // past this test.
      if (at + 8 + len > data.size()) die(p + ": truncated GLB chunk");
      // The codes are "JSON" and "BIN" plus a zero byte read as little-endian numbers. A later
      // JSON chunk replaces an earlier one, while only the first binary chunk is kept; other chunk
      // types are skipped.
      if (type == 0x4E4F534Au) json = data.substr(at + 8, len);
      else if (type == 0x004E4942u && !bin) bin = data.substr(at + 8, len);
      // Chunks start on 4-byte boundaries, so a length of 13 moves on by 8 + 16.
      at += 8 + ((len + 3) / 4) * 4;
    }
    if (json.empty()) die(p + ": GLB without a JSON chunk");
    doc = vove::loads(json);
  } else {
    bool ok = true;
    try {
      doc = vove::loads(data);
    } catch (const vove::Exit&) {
      throw;
    } catch (...) {
      ok = false;
    }
    if (!ok) die(p + ": not a GLB or glTF file");
  }
  if (!doc.is_dict()) die(p + ": not a glTF document");
  for (const char* name :
       {"KHR_draco_mesh_compression", "EXT_meshopt_compression", "KHR_mesh_quantization_unsupported"}) {
    // Only required extensions stop the load; one merely listed as used does not.
    for (const vove::Val& e : vove::iter(vove::get(doc, "extensionsRequired")))
      if (e.is_str() && e.s == name)
        die(p + ": uses " + name +
            ", which this renderer doesn't decode: write the GLB without mesh compression (Blender: untick "
            "Draco; or `gltf-transform copy in.glb out.glb` after decompressing)");
  }
  bufs.clear();
  const vove::Val& buffers = arr("buffers");
  for (std::size_t i = 0; i < buffers.l->size(); ++i) {
    // A uri comes first. Without one, only buffer 0 may take the GLB's binary chunk, and any other
    // buffer is an error.
    const vove::Val uri = vove::get((*buffers.l)[i], "uri");
    if (uri.is_str()) bufs.push_back(uri_bytes(uri.s));
    else if (i == 0 && bin) bufs.push_back(*bin);
    else die(p + ": buffer " + std::to_string(i) + " has no data");
  }
}

// Always yields a list, so callers can use .l without a check. The reference points into doc or at
// a shared empty list, so it must not be kept across another open.
const vove::Val& Gltf::arr(const std::string& name) const {
  static const vove::Val empty = vove::Val::list();
  if (doc.is_dict()) {
    const vove::Val* v = doc.d->get(name);
    if (v && v->is_list()) return *v;
  }
  return empty;
}

// A missing key or a value that is not a number gives def; booleans count as numbers.
double Gltf::num(const vove::Val& v, const std::string& name, double def) {
  if (!v.is_dict()) return def;
  const vove::Val* x = v.d->get(name);
  if (!x || !(x->is_bool() || x->is_int() || x->is_float())) return def;
  return x->num();
}

std::int64_t Gltf::inum(const vove::Val& v, const std::string& name, std::int64_t def) {
  if (!v.is_dict()) return def;
  const vove::Val* x = v.d->get(name);
  if (!x || !(x->is_bool() || x->is_int() || x->is_float())) return def;
  // Plain integers are returned directly, which keeps values above 2^53 exact. Everything else
  // goes through a double and the clamp in to_i64.
  if (x->is_int() && x->s.empty()) return x->i;
  return to_i64(x->num());
}

// Components per element; an unknown type gives 0, which accessor refuses.
int Gltf::comps(const vove::Val& type) {
  if (!type.is_str()) return 0;
  const std::string& t = type.s;
  if (t == "SCALAR") return 1;
  if (t == "VEC2") return 2;
  if (t == "VEC3") return 3;
  if (t == "VEC4" || t == "MAT2") return 4;
  if (t == "MAT3") return 9;
  if (t == "MAT4") return 16;
  return 0;
}

// Reads one component without checking bounds, so callers test the offset first. The multi-byte
// cases use memcpy because the offset may not be aligned for the type.
double Gltf::read_one(const std::string& b, std::uint64_t o, std::int64_t ct, bool norm) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + o;
  switch (ct) {
    case 5120: {
      const double v = static_cast<std::int8_t>(p[0]);
      // The signed range has one extra negative step: -128 / 127 is about -1.008, so it is held at
      // -1. The 16-bit case does the same.
      return norm ? std::max(v / 127.0, -1.0) : v;
    }
    case 5121: {
      const double v = p[0];
      return norm ? v / 255.0 : v;
    }
    case 5122: {
      std::int16_t x;
      std::memcpy(&x, p, 2);
      return norm ? std::max(x / 32767.0, -1.0) : x;
    }
    case 5123: {
      std::uint16_t x;
      std::memcpy(&x, p, 2);
      return norm ? x / 65535.0 : x;
    }
    case 5125: {
      std::uint32_t x;
      std::memcpy(&x, p, 4);
      return norm ? x / 4294967295.0 : x;
    }
    case 5126: {
      float x;
      std::memcpy(&x, p, 4);
      return x;
    }
    default: return 0;
  }
}

// Returns a copy of the view's bytes and passes its stride out unchanged, so 0 still means tightly
// packed and the caller has to handle it.
std::string Gltf::view_bytes(std::int64_t index, std::int64_t& stride) const {
  const vove::Val& views = arr("bufferViews");
  if (index < 0 || index >= static_cast<std::int64_t>(views.l->size())) die(path + ": bad bufferView index");
  const vove::Val& v = (*views.l)[static_cast<std::size_t>(index)];
  const std::int64_t buf = inum(v, "buffer", 0), off = inum(v, "byteOffset", 0), len = inum(v, "byteLength", 0);
  if (buf < 0 || buf >= static_cast<std::int64_t>(bufs.size())) die(path + ": bad buffer index");
  const std::string& b = bufs[static_cast<std::size_t>(buf)];
  // Negative values are ruled out before the unsigned casts, and the sum is taken in 128 bits so
  // that it cannot wrap.
  if (off < 0 || len < 0 || static_cast<unsigned __int128>(off) + static_cast<unsigned __int128>(len) > b.size())
    die(path + ": bufferView past the end of its buffer");
  stride = inum(v, "byteStride", 0);
  return b.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len));
}

// Returns the bytes behind a uri: decoded from a data URI, or read from a file under the model's
// folder.
std::string Gltf::uri_bytes(const std::string& uri) const {
  if (uri.compare(0, 5, "data:") == 0) {
    const std::size_t comma = uri.find(',');
    if (comma == std::string::npos) die(path + ": bad data URI");
    const std::string head = uri.substr(0, comma), payload = uri.substr(comma + 1);
    // Leniently: both alphabets, and padding, blanks and line breaks passed over.
    if (head.find(";base64") != std::string::npos)
      return *vove::b64::decode(payload, {.url_safe_too = true, .lone_char_fails = false});
    return payload;
  }
  // Percent escapes are decoded before the path checks, so those see the same text that is opened:
  // "%20" becomes a space. A malformed escape is kept as written.
  std::string dec;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const int a = hexval(uri[i + 1]), b = hexval(uri[i + 2]);
      if (a >= 0 && b >= 0) {
        dec += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    dec += uri[i];
  }
  // A model names files beside it; one that reaches elsewhere on the disk
  // would be read into frames or copies the user publishes.
  if (absolute_uri(dec) || !stays_inside(dec)) die(path + ": external file outside the model folder: " + uri);
  const std::string file = vove::path_join(dir, dec);
  if (!regular_file(file)) die(path + ": missing external file " + dec);
  return slurp(file);
}

// Reads an accessor into a flat array of doubles, count times comps_out long, with element i
// starting at i * comps_out. Sparse entries are laid over the base values at the end.
std::vector<double> Gltf::accessor(std::int64_t index, int& comps_out) const {
  const vove::Val& accs = arr("accessors");
  if (index < 0 || index >= static_cast<std::int64_t>(accs.l->size())) die(path + ": bad accessor index");
  const vove::Val& a = (*accs.l)[static_cast<std::size_t>(index)];
  const int c = comps(vove::get(a, "type"));
  // An absent componentType is read as 5126, the code for floats.
  const std::int64_t ct = inum(a, "componentType", 5126), count = inum(a, "count", 0);
  const bool norm = vove::truthy(vove::get(a, "normalized"));
  comps_out = c;
  const int cs = comp_size(ct);
  if (ct == 5124 || cs == 0 || c == 0 || count < 0) die(path + ": unsupported accessor layout");
  const bool has_view = a.is_dict() && a.d->has("bufferView");
  std::string data;
  std::int64_t offset = 0, stride = 0;
  // Size of one packed element: a VEC3 of floats is 3 * 4 = 12 bytes.
  const std::int64_t elem = static_cast<std::int64_t>(cs) * c;
  if (has_view) {
    data = view_bytes(inum(a, "bufferView", 0), stride);
    offset = inum(a, "byteOffset", 0);
    if (stride == 0) stride = elem;
    // The count is held against the view before anything is allocated for it.
    if (count > 0) {
      // The last element needs only its own bytes, not a whole stride: three 12-byte elements at
      // stride 16 end at 2 * 16 + 12 = 44. The 128-bit sum keeps huge counts from wrapping.
      const __int128 last = static_cast<__int128>(offset) + static_cast<__int128>(stride) * (count - 1) + elem;
      if (offset < 0 || stride < 0 || last > static_cast<__int128>(data.size()))
        die(path + ": accessor past the end of its bufferView");
    }
  } else if (static_cast<unsigned __int128>(count) * static_cast<unsigned>(c) > (std::uint64_t{1} << 28)) {
    // Without a view there are no bytes to hold the count against, so the total is capped at 2^28
    // values before the array is allocated.
    die(path + ": unsupported accessor layout");
  }
  // Starts as zeros, which is also the base for an accessor that has no view, with or without
  // sparse entries.
  std::vector<double> out(static_cast<std::size_t>(count) * static_cast<std::size_t>(c), 0.0);
  if (has_view) {
    for (std::int64_t i = 0; i < count; ++i)
      for (int k = 0; k < c; ++k)
        out[static_cast<std::size_t>(i * c + k)] =
            read_one(data, static_cast<std::uint64_t>(offset + i * stride + static_cast<std::int64_t>(k) * cs), ct, norm);
  }
  const vove::Val sparse = vove::get(a, "sparse");
  if (sparse.is_dict()) {
    const std::int64_t n = inum(sparse, "count", 0);
    const vove::Val ind = vove::get(sparse, "indices"), val = vove::get(sparse, "values");
    std::int64_t s1 = 0, s2 = 0;
    const std::string ib = view_bytes(inum(ind, "bufferView", 0), s1);
    const std::string vb = view_bytes(inum(val, "bufferView", 0), s2);
    const std::int64_t ioff = inum(ind, "byteOffset", 0), voff = inum(val, "byteOffset", 0);
    const std::int64_t ict = inum(ind, "componentType", 5125);
    const int isz = comp_size(ict);
    for (std::int64_t i = 0; i < n; ++i) {
      // Indices are read back to back from their own offset; the view strides in s1 and s2 play no
      // part.
      const __int128 at = static_cast<__int128>(ioff) + static_cast<__int128>(i) * isz;
      if (at < 0 || at + isz > static_cast<__int128>(ib.size())) die(path + ": sparse indices out of range");
      const std::int64_t idx = to_i64(read_one(ib, static_cast<std::uint64_t>(at), ict, false));
      // An index outside the accessor is passed over, while running out of index or value bytes
      // ends the load.
      if (idx < 0 || idx >= count) continue;
      for (int k = 0; k < c; ++k) {
        // Values are packed too: with c = 3 and 4-byte components, entry i = 2, k = 1 lies (2 * 3
        // + 1) * 4 = 28 bytes after voff.
        const __int128 vat = static_cast<__int128>(voff) + (static_cast<__int128>(i) * c + k) * cs;
        if (vat < 0 || vat + cs > static_cast<__int128>(vb.size())) die(path + ": sparse values out of range");
        out[static_cast<std::size_t>(idx * c + k)] = read_one(vb, static_cast<std::uint64_t>(vat), ct, norm);
      }
    }
  }
  return out;
}

// Builds the node's matrix relative to its parent. A matrix of 16 numbers wins over the separate
// parts; a part that is absent or has the wrong length is ignored, which relies on a default M4
// being the identity.
M4 Gltf::local(const vove::Val& node) const {
  auto list = [&](const char* key, std::size_t n) -> const std::vector<vove::Val>* {
    const vove::Val v = vove::get(node, key);
    if (v.is_list() && v.l->size() == n) return v.l.get();
    return nullptr;
  };
  M4 out;
  if (const auto* m = list("matrix", 16)) {
    // glTF stores matrices by column and M4 by row, so this transposes: k = 12, the x translation,
    // goes to (12 % 4) * 4 + 12 / 4 = 3.
    for (int k = 0; k < 16; ++k) out.m[(k % 4) * 4 + k / 4] = (*m)[static_cast<std::size_t>(k)].num();
    return out;
  }
  M4 T, R, S;
  if (const auto* t = list("translation", 3)) {
    T.m[3] = (*t)[0].num();
    T.m[7] = (*t)[1].num();
    T.m[11] = (*t)[2].num();
  }
  if (const auto* r = list("rotation", 4)) {
    double x = (*r)[0].num(), y = (*r)[1].num(), z = (*r)[2].num(), w = (*r)[3].num();
    // The formula below holds for unit quaternions only, so the length is divided out first. An
    // all-zero one leaves R as it was.
    const double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (len > 0) {
      x /= len, y /= len, z /= len, w /= len;
      R.m = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),     0,
             2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),     0,
             2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y), 0,
             0,                       0,                       0,                       1};
    }
  }
  if (const auto* s = list("scale", 3)) {
    S.m[0] = (*s)[0].num();
    S.m[5] = (*s)[1].num();
    S.m[10] = (*s)[2].num();
  }
  // Vectors are columns, so the rightmost factor acts first: scale, then rotate, then translate.
  return T * R * S;
}

}  // namespace vevazizov::modder::r3d
