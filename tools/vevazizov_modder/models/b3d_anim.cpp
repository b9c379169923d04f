// `qv b3d anim`: the key frames of a model JSON as a Luau data module: per
// node below the root its rest pose, whether it moves, and its pose at every
// frame of the animation range, quantised to int16 and packed as Base64.
#include <cmath>

#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

namespace {

// x, y, z of the position and w, x, y, z of the quaternion, converted.
using Sample = std::array<double, 7>;

Sample convert(const std::array<double, 3>& p, std::array<double, 4> q, double s) {
  double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A rotation without a direction is taken as none, as the build does.
  if (!(n > 0) || !std::isfinite(n)) q = {1, 0, 0, 0}, n = 1;
  Sample r{-p[0] * s, p[1] * s, p[2] * s, q[0] / n, -q[1] / n, q[2] / n, q[3] / n};
  if (r[3] < 0)
    for (int k = 3; k < 7; ++k) r[k] = -r[k];
  return r;
}

bool luau_name(const std::string& s) {
  static constexpr const char* kReserved[] = {"and",   "break", "do",   "else", "elseif", "end",
                                              "false", "for",   "function", "if", "in",  "local",
                                              "nil",   "not",   "or",   "repeat", "return", "then",
                                              "true",  "until", "while"};
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!(alpha || (i > 0 && c >= '0' && c <= '9'))) return false;
  }
  for (const char* r : kReserved)
    if (s == r) return false;
  return true;
}

// A Luau string literal that reads back as the text: backslash, quote and
// control characters escaped (three-digit decimal escapes).
std::string luau_str(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03u", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

void anim(const std::string& json_path, const std::string& out_path, double scale, const std::string& name) {
  const vove::Val doc = load_json(json_path);
  const vove::Val root = vove::get(doc, "root");
  const vove::Val seqs = vove::get(root, "seqs");
  const auto [first, last] = seq_range(root, true, "anim");
  // Every moving node writes 14 bytes per frame of the range.
  if (static_cast<__int128>(last) - first + 1 > 100000)
    die("anim: the frame range " + std::to_string(first) + ".." + std::to_string(last) + " is too long");
  const std::vector<NodeRef> refs = collect(root);
  std::string blob;
  std::vector<std::string> node_lines;
  long long n_static = 0;
  for (std::size_t k = 1; k < refs.size(); ++k) {
    const vove::Val& node = refs[k].node;
    std::map<long long, vove::Val> keys;
    for (const vove::Val& key : vove::iter(vove::get(node, "keys"))) keys[ival(vove::get(key, "frame"))] = key;
    auto cur_p = vec3(vove::get(node, "pos"));
    auto cur_r = vec4(vove::get(node, "rot"));
    std::vector<Sample> samples;
    const long long span = last >= first ? last - first + 1 : 0;
    for (long long i = 0; i < span; ++i) {
      const long long f = first + i;
      auto it = keys.find(f);
      if (it != keys.end() && it->second.is_dict()) {
        if (it->second.d->has("pos")) cur_p = vec3(vove::get(it->second, "pos"));
        if (it->second.d->has("rot")) cur_r = vec4(vove::get(it->second, "rot"));
      }
      samples.push_back(convert(cur_p, cur_r, scale));
    }
    for (std::size_t j = 1; j < samples.size(); ++j) {
      double d = 0;
      for (int c = 3; c < 7; ++c) d += samples[j - 1][static_cast<std::size_t>(c)] * samples[j][static_cast<std::size_t>(c)];
      if (d < 0)
        for (int c = 3; c < 7; ++c) samples[j][static_cast<std::size_t>(c)] = -samples[j][static_cast<std::size_t>(c)];
    }
    bool is_static = true;
    for (const Sample& s : samples)
      for (int c = 0; c < 7; ++c)
        if (!(std::fabs(s[static_cast<std::size_t>(c)] - samples[0][static_cast<std::size_t>(c)]) < 1e-6)) is_static = false;
    auto record = [&](const Sample& s) {
      // record order: position x, y, z, then quaternion x, y, z, w
      const int order[7] = {0, 1, 2, 4, 5, 6, 3};
      for (int c = 0; c < 7; ++c) {
        const double q = s[static_cast<std::size_t>(order[c])] * (c < 3 ? 16000.0 : 32767.0);
        const double r = std::nearbyint(q);
        if (!(r >= -32768 && r <= 32767))
          die("anim: value out of int16 range for node " + refs[k].unique_name + " (lower --scale)");
        const std::uint16_t u = static_cast<std::uint16_t>(static_cast<std::int16_t>(r));
        blob += static_cast<char>(u & 0xFF);
        blob += static_cast<char>(u >> 8);
      }
    };
    if (is_static) {
      if (!samples.empty()) record(samples[0]);
      ++n_static;
    } else {
      for (const Sample& s : samples) record(s);
    }
    const Sample rest = convert(vec3(vove::get(node, "pos")), vec4(vove::get(node, "rot")), scale);
    auto f6 = [](double v) { return vove::fmt_f(v, 6); };
    node_lines.push_back("\t\t{ " + luau_str(refs[k].unique_name) + ", " + std::to_string(refs[k].parent_index) +
                         ", { " + f6(rest[0]) + ", " + f6(rest[1]) + ", " + f6(rest[2]) + " }, { " + f6(rest[4]) +
                         ", " + f6(rest[5]) + ", " + f6(rest[6]) + ", " + f6(rest[3]) + " }, " +
                         (is_static ? "true" : "false") + " },");
  }
  const vove::Val fv = vove::get(vove::get(root, "anim"), "fps");
  const std::string fps = fv.is_int() || fv.is_float() ? vove::pystr(fv) : "20";
  vove::DumpOpts jo;
  jo.ensure_ascii = false;
  std::vector<std::string> lines = {
      "-- GENERATED by vm_anim_data from the " + name +
          " model's keyframes; keep the model's credit and licence with it.",
      "-- Do not edit: re-run the tool. Layout and spaces: see the tool's docstring.",
      "return {",
      "\tName = " + vove::dumps(vove::Val(name), jo) + ",",
      "\tScale = " + vove::float_repr(scale) + ",",
      "\tFps = " + fps + ",",
      "\tFirst = " + std::to_string(first) + ",",
      "\tLast = " + std::to_string(last) + ",",
      "\tPosQ = " + vove::float_repr(16000.0) + ",",
      "\tSeqs = {",
  };
  for (const vove::Val& s : vove::iter(seqs)) {
    const vove::Val sn = vove::get(s, "name");
    const std::string text = sn.is_str() ? sn.s : vove::pystr(sn);
    const std::string key = luau_name(text) ? text : "[" + luau_str(text) + "]";
    lines.push_back("\t\t" + key + " = { " + std::to_string(ival(vove::get(s, "first"))) + ", " +
                    std::to_string(ival(vove::get(s, "last"))) + " },");
  }
  lines.push_back("\t},");
  lines.push_back("\t-- { name, parent (0 = mesh root), rest pos, rest quat {x, y, z, w}, static }");
  lines.push_back("\tNodes = {");
  lines.insert(lines.end(), node_lines.begin(), node_lines.end());
  lines.push_back("\t},");
  lines.push_back("\tBlob = \"" + r3d::b64encode(blob) + "\",");
  lines.push_back("}");
  const std::string text = vove::join(lines, "\n") + "\n";
  spit(out_path, text);
  vove::Val summary = vove::Val::dict();
  summary.d->set("nodes", static_cast<long long>(refs.size() - 1));
  summary.d->set("static", n_static);
  summary.d->set("bytes", static_cast<long long>(blob.size()));
  summary.d->set("luau_chars", static_cast<long long>(vove::cplen(text)));
  vove::DumpOpts shown;
  shown.terminal = true;  // printed, as every JSON of the tools is
  vove::out(vove::dumps(summary, shown) + "\n");
}

}  // namespace vevazizov::modder::b3d
