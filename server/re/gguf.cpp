// GGUF model files (llama.cpp / ggml): header, metadata and tensor infos.
// Every string, count and loop is capped before anything is allocated.
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "server/re/re.h"

namespace re {

namespace {

struct Gguf {
  const std::string& d;
  Rd rd{d, true};
  uint32_t version = 0;
  uint64_t pos = 0;

  uint64_t len() {
    uint64_t v = version == 1 ? rd.u32(pos) : rd.u64(pos);
    pos = sat_add(pos, version == 1 ? 4 : 8);
    return v;
  }

  std::string read_string() {
    uint64_t n = len();
    if (pos > d.size() || n > 1000000 || n > d.size() - pos) throw std::runtime_error("bad string");
    std::string s = d.substr(pos, n);
    pos += n;
    return s;
  }

  static std::string num(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
  }

  std::string value(uint32_t type) {
    static const uint8_t sz[13] = {1, 1, 2, 2, 4, 4, 4, 1, 0, 0, 8, 8, 8};
    if (type <= 7 || (type >= 10 && type <= 12)) {
      uint64_t at = pos;
      pos = sat_add(pos, sz[type]);
      bool in = rd.fits(at, sz[type]);
      switch (type) {
        case 0: return std::to_string(rd.u8(at));
        case 1: return std::to_string(static_cast<int8_t>(rd.u8(at)));
        case 2: return std::to_string(rd.u16(at));
        case 3: return std::to_string(static_cast<int16_t>(rd.u16(at)));
        case 4: return std::to_string(rd.u32(at));
        case 5: return std::to_string(static_cast<int32_t>(rd.u32(at)));
        case 6: {
          uint32_t bits = in ? rd.u32(at) : 0;
          float f;
          memcpy(&f, &bits, 4);
          return num(f);
        }
        case 7: return in && rd.u8(at) ? "true" : "false";
        case 10: return std::to_string(in ? rd.u64(at) : 0);
        case 11: return std::to_string(static_cast<int64_t>(in ? rd.u64(at) : 0));
        default: {
          uint64_t bits = in ? rd.u64(at) : 0;
          double v;
          memcpy(&v, &bits, 8);
          return num(v);
        }
      }
    }
    if (type == 8) return read_string();
    if (type == 9) {
      uint32_t et = rd.u32(pos);
      pos = sat_add(pos, 4);
      uint64_t count = len();
      if (et == 8) {
        for (uint64_t i = 0; i < count; ++i) {
          uint64_t n = len();
          if (pos > d.size() || n > d.size() - pos) throw std::runtime_error("bad array");
          pos += n;
        }
      } else if (et == 9 || et > 12) {
        throw std::runtime_error("nested array");
      } else {
        pos = sat_add(pos, sat_mul(sz[et], count));
      }
      return "[array of " + std::to_string(count) + "]";
    }
    throw std::runtime_error("unknown type");
  }
};

constexpr uint64_t kMaxJsonHeader = 16u << 20;

std::string billions(uint64_t total) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.2f", static_cast<double>(total) / 1e9);
  return buf;
}

}  // namespace

void parse_gguf(const Blob& b, Report& r) {
  r.format = "GGUF";
  r.kind = "AI model (llama.cpp)";
  Gguf g{b.data};
  uint64_t tensors = 0, meta = 0;
  if (b.data.size() < 8) {
    g.pos = 24;
  } else {
    g.version = g.rd.u32(4);
    if (g.version == 1) {
      tensors = g.rd.u32(8), meta = g.rd.u32(12), g.pos = 16;
    } else {
      tensors = g.rd.u64(8), meta = g.rd.u64(16), g.pos = 24;
    }
  }
  JsonObject stored;
  std::string arch;
  uint64_t total = 0;
  try {
    for (uint64_t i = 0; i < std::min<uint64_t>(meta, 100000); ++i) {
      std::string key = g.read_string();
      uint32_t type = g.rd.u32(g.pos);
      g.pos = sat_add(g.pos, 4);
      std::string v = g.value(type);
      if (stored.size() < 300) stored[jstr(key).as_string()] = jstr(std::string_view(v).substr(0, 500));
      if (key == "general.architecture") arch = v;
    }
    for (uint64_t i = 0; i < std::min<uint64_t>(tensors, 200000); ++i) {
      g.read_string();
      uint64_t elements = 1;
      if (!g.rd.fits(g.pos, 4)) {
        g.pos = sat_add(g.pos, 4);
      } else {
        uint32_t dims = g.rd.u32(g.pos);
        g.pos += 4;
        for (uint32_t k = 0; k < std::min<uint32_t>(dims, 8); ++k) {
          elements *= g.rd.u64(g.pos);
          g.pos = sat_add(g.pos, 8);
        }
      }
      g.pos = sat_add(g.pos, 12);
      total += elements;
    }
    r.extra["parameters"] = Json(static_cast<double>(total));
    r.findings.push_back("GGUF v" + std::to_string(g.version) + " " + arch + " model, " + std::to_string(tensors) +
                         " tensors, about " + billions(total) + " billion parameters.");
  } catch (const std::runtime_error& e) {
    r.limitations.push_back(std::string("GGUF metadata stopped early: ") + e.what());
  }
  r.extra["metadata"] = Json(std::move(stored));
  r.arch = arch.empty() ? "?" : arch;
}

void parse_safetensors(const Blob& b, Report& r) {
  r.format = "safetensors";
  r.kind = "AI model weights";
  Rd rd{b.data, true};
  uint64_t n = rd.u64(0);
  // A parsed JSON value takes about twenty times the memory of its text, so
  // only a header of a size real models have is parsed.
  if (n > kMaxJsonHeader && b.data.size() > 8 + kMaxJsonHeader) {
    r.limitations.push_back("Header is larger than 16 MiB; it was not read.");
    return;
  }
  std::string header = b.data.size() > 8 ? b.data.substr(8, n) : std::string();
  Json j;
  try {
    // The reader refuses nesting deeper than its limit, so a header of a
    // million brackets is an error here, not a stack overflow.
    j = parse_json(header);
  } catch (...) {
    r.limitations.push_back("Header is not valid JSON.");
    return;
  }
  uint64_t count = 0, total = 0;
  std::map<std::string, uint64_t> dtypes;
  if (j.is_object())
    for (const auto& [k, v] : j.as_object()) {
      if (k == "__metadata__") {
        r.extra["metadata"] = v;
        continue;
      }
      uint64_t el = 1;
      if (const Json* shape = v.get("shape"); shape && shape->is_array())
        for (const Json& x : shape->as_array()) {
          double d = x.is_number() ? x.as_number() : 0;
          el *= d >= 0 && d < 1.8446744073709552e19 ? static_cast<uint64_t>(d) : 0;
        }
      std::string dt = get_string(v, "dtype");
      total += el;
      dtypes[dt] += el;
      ++count;
    }
  r.extra["tensors"] = Json(static_cast<double>(count));
  r.extra["parameters"] = Json(static_cast<double>(total));
  Json dt = Json(JsonObject{});
  for (const auto& [k, v] : dtypes) dt[jstr(k).as_string()] = Json(static_cast<double>(v));
  r.extra["dtypes"] = dt;
  r.findings.push_back(std::to_string(count) + " tensors, about " + billions(total) + " billion parameters" +
                       (b.truncated ? " in this shard" : "") + ".");
}

}  // namespace re
