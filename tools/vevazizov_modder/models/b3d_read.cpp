// The Blitz3D chunk reader and `qv b3d dump`: one forward pass over the file
// into the model JSON (textures, brushes, the node tree with meshes, bone
// weights, merged key frames, animation header and sequences), and the
// printed summary of the tree.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_modder/modder.h"
#include "tools/vevazizov_modder/models/models.h"

namespace vevazizov::modder::b3d {

namespace {

// Every node level costs two JSON levels in the model JSON; 256 keeps each
// model the reader accepts within what the JSON reader and writer take.
constexpr int kMaxNodeDepth = 256;

vove::Val list() { return vove::Val::list(); }

}  // namespace

// Reads each byte as one Latin-1 character and writes it as UTF-8, so names with high bytes become
// valid text for the JSON. Byte 0xE9 turns into 0xC3 0xA9.
std::string latin1(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void Reader::need(std::uint64_t n) const {
  // pos is compared first because a chunk with an overstated size can move it past the data, where
  // the unsigned subtraction would wrap. The limit is the end of the file, not of the chunk; the
  // record loops test end themselves, between records.
  if (pos > data.size() || data.size() - pos < n) die("b3d: unexpected end of file at offset " + std::to_string(pos));
}

std::int64_t Reader::i32() {
  need(4);
  std::int32_t v;
  // memcpy avoids an unaligned read, since strings of odd length put the numbers at arbitrary
  // offsets. The bytes are taken in the host's order.
  std::memcpy(&v, data.data() + pos, 4);
  pos += 4;
  return v;
}

double Reader::f32() {
  need(4);
  float v;
  std::memcpy(&v, data.data() + pos, 4);
  pos += 4;
  return static_cast<double>(v);
}

std::string Reader::cstr() {
  const std::size_t z = pos < data.size() ? data.find('\0', static_cast<std::size_t>(pos)) : std::string::npos;
  if (z == std::string::npos) die("b3d: unterminated string at offset " + std::to_string(pos));
  std::string s = data.substr(static_cast<std::size_t>(pos), z - static_cast<std::size_t>(pos));
  // Steps over the terminator too, so the next field starts right after it.
  pos = z + 1;
  return latin1(s);
}

vove::Val Reader::f32s(int n) {
  std::vector<vove::Val> l;
  for (int k = 0; k < n; ++k) l.emplace_back(f32());
  return vove::Val::list(std::move(l));
}

// Hands each chunk in the range to handler as a Reader of its own, placed on the payload. With a
// header at offset 100 and size 20, the payload is 108 to 128 and the next header is at 128. Fewer
// than 8 trailing bytes can't hold a header and are ignored.
void Reader::chunks(const std::function<void(const std::string&, Reader&)>& handler) {
  while (pos < end && end - pos >= 8) {
    const std::uint64_t start = pos;
    const std::string tag = latin1(data.substr(static_cast<std::size_t>(start), 4));
    std::int32_t size;
    std::memcpy(&size, data.data() + start + 4, 4);
    // Has to come before the casts below, which would turn a negative size into a huge unsigned
    // one.
    if (size < 0) die("b3d: negative chunk size in " + tag);
    // The end is clamped to the file, so a loop over a truncated chunk stops at the last byte
    // present. depth is copied, so a change the handler makes doesn't reach the sibling chunks.
    Reader sub{data, start + 8, std::min<std::uint64_t>(start + 8 + static_cast<std::uint64_t>(size), data.size()),
               depth};
    // Moved before the handler runs, so the next chunk is found however much of this one the
    // handler reads. Unknown chunks are skipped this way.
    pos = start + 8 + static_cast<std::uint64_t>(size);
    handler(tag, sub);
  }
}

vove::Val ints(const std::vector<std::int64_t>& values) {
  std::vector<vove::Val> l;
  for (std::int64_t v : values) l.emplace_back(static_cast<long long>(v));
  return vove::Val::list(std::move(l));
}

// Records have no length or count: they follow each other until the chunk ends, and the fields
// must be read in exactly this order.
vove::Val read_texs(Reader& r) {
  vove::Val out = list();
  while (r.pos < r.end) {
    vove::Val t = vove::Val::dict();
    t.d->set("file", r.cstr());
    t.d->set("flags", static_cast<long long>(r.i32()));
    t.d->set("blend", static_cast<long long>(r.i32()));
    t.d->set("pos", r.f32s(2));
    t.d->set("scale", r.f32s(2));
    t.d->set("rot", r.f32());
    out.l->push_back(t);
  }
  return out;
}

vove::Val read_brus(Reader& r) {
  vove::Val out = list();
  // The number of texture slots is stored once, ahead of the brushes, and applies to each of them.
  // The slots hold indices into texs, and brush_texture treats a negative one as no texture.
  const std::int64_t n = r.i32();
  while (r.pos < r.end) {
    vove::Val b = vove::Val::dict();
    b.d->set("name", r.cstr());
    b.d->set("rgba", r.f32s(4));
    b.d->set("shininess", r.f32());
    b.d->set("blend", static_cast<long long>(r.i32()));
    b.d->set("fx", static_cast<long long>(r.i32()));
    vove::Val tex = list();
    for (std::int64_t k = 0; k < n; ++k) tex.l->emplace_back(static_cast<long long>(r.i32()));
    b.d->set("textures", tex);
    out.l->push_back(b);
  }
  return out;
}

namespace {

vove::Val read_vrts(Reader& r) {
  const std::int64_t flags = r.i32(), sets = r.i32(), size = r.i32();
  // A size below 1 still reads one float per set.
  const std::int64_t per = std::max<std::int64_t>(size, 1);
  vove::Val pos = list(), normal = list(), color = list(), uv = list();
  while (r.pos < r.end) {
    pos.l->push_back(r.f32s(3));
    // Bit 1 of flags adds a normal and bit 2 a colour to each vertex, so those lists are either
    // empty or as long as pos. With flags 1 and one set of size 2, a vertex takes 3 + 3 + 2
    // floats, which is 32 bytes.
    if (flags & 1) normal.l->push_back(r.f32s(3));
    if (flags & 2) color.l->push_back(r.f32s(4));
    if (sets >= 1) {
      std::vector<vove::Val> first;
      for (std::int64_t k = 0; k < per; ++k) first.emplace_back(r.f32());
      uv.l->push_back(vove::Val::list(std::move(first)));
      // The other sets are read and dropped: skipped whole, failing where
      // the first float past the file's end would have been read.
      const unsigned __int128 rest = static_cast<unsigned __int128>(sets - 1) * static_cast<std::uint64_t>(per) * 4;
      const std::uint64_t left = r.data.size() - r.pos;
      if (rest > left) {
        // With 10 bytes left and 16 wanted, pos moves on by 8 and the check for 4 more fails
        // there, so the message gives that offset.
        r.pos += left / 4 * 4;
        r.need(4);
      }
      r.pos += static_cast<std::uint64_t>(rest);
    } else {
      // A placeholder keeps uv the same length as pos for meshes without texture coordinates.
      uv.l->push_back(vove::Val::list({vove::Val(0.0), vove::Val(0.0)}));
    }
  }
  vove::Val v = vove::Val::dict();
  v.d->set("pos", pos);
  v.d->set("normal", normal);
  v.d->set("color", color);
  v.d->set("uv", uv);
  return v;
}

}  // namespace

// verts stays null until a VRTS chunk arrives, and a second one would replace the first. Each TRIS
// chunk adds a surface with its own brush and its triangles as triples of vertex indices. Other
// tags are passed over.
vove::Val read_mesh(Reader& r) {
  vove::Val m = vove::Val::dict();
  m.d->set("brush", static_cast<long long>(r.i32()));
  m.d->set("verts", vove::Val());
  m.d->set("surfaces", list());
  r.chunks([&](const std::string& tag, Reader& sub) {
    if (tag == "VRTS") {
      m.d->set("verts", read_vrts(sub));
    } else if (tag == "TRIS") {
      vove::Val s = vove::Val::dict();
      s.d->set("brush", static_cast<long long>(sub.i32()));
      vove::Val tris = list();
      while (sub.pos < sub.end) {
        const std::int64_t a = sub.i32(), b = sub.i32(), c = sub.i32();
        tris.l->push_back(ints({a, b, c}));
      }
      s.d->set("tris", tris);
      m.d->get("surfaces")->l->push_back(s);
    }
  });
  return m;
}

// Reads the fixed fields first, since the chunks only start after them, and then lets each chunk
// add its part to the node. Child nodes recurse through the NODE branch, so the children keep
// their file order.
vove::Val read_node(Reader& r) {
  vove::Val node = vove::Val::dict();
  node.d->set("name", r.cstr());
  node.d->set("pos", r.f32s(3));
  node.d->set("scale", r.f32s(3));
  node.d->set("rot", r.f32s(4));
  node.d->set("children", list());
  // Key frames gathered over all KEYS chunks of the node. where maps a frame number to its index
  // in table, so each frame has one entry.
  std::vector<std::pair<std::int64_t, vove::Val>> table;
  std::map<std::int64_t, std::size_t> where;
  bool has_keys = false;
  r.chunks([&](const std::string& tag, Reader& sub) {
    if (tag == "MESH") {
      node.d->set("mesh", read_mesh(sub));
    } else if (tag == "BONE") {
      // The list is set even when the chunk is empty, so the presence of the field marks a node
      // that had a BONE chunk.
      vove::Val pairs = list();
      while (sub.pos < sub.end) {
        const std::int64_t v = sub.i32();
        const double w = sub.f32();
        pairs.l->push_back(vove::Val::list({vove::Val(static_cast<long long>(v)), vove::Val(w)}));
      }
      node.d->set("bone", pairs);
    } else if (tag == "KEYS") {
      if (!has_keys) {
        // Null for now; the merged list replaces it after the last chunk, as later KEYS chunks can
        // still add to it.
        node.d->set("keys", vove::Val());
        has_keys = true;
      }
      const std::int64_t flags = sub.i32();
      while (sub.pos < sub.end) {
        const std::int64_t frame = sub.i32();
        vove::Val fresh = vove::Val::dict();
        fresh.d->set("frame", static_cast<long long>(frame));
        // flags covers the whole chunk and tells which parts follow each frame number: 1 position,
        // 2 scale, 4 rotation. A key with flags 5 is therefore 4 + 12 + 16 = 32 bytes.
        if (flags & 1) fresh.d->set("pos", sub.f32s(3));
        if (flags & 2) fresh.d->set("scale", sub.f32s(3));
        if (flags & 4) fresh.d->set("rot", sub.f32s(4));
        auto it = where.find(frame);
        if (it == where.end()) {
          vove::Val k = vove::Val::dict();
          k.d->set("frame", static_cast<long long>(frame));
          where.emplace(frame, table.size());
          table.emplace_back(frame, k);
          it = where.find(frame);
        }
        // Taken after the insertion, because growing table can move its entries. If one chunk
        // gives frame 10 a position and another a rotation, both end up in one key; a part given
        // twice keeps the later value.
        vove::Val& obj = table[it->second].second;
        for (const auto& [key, val] : fresh.d->items) obj.d->set(key, val);
      }
    } else if (tag == "ANIM") {
      vove::Val a = vove::Val::dict();
      a.d->set("flags", static_cast<long long>(sub.i32()));
      a.d->set("frames", static_cast<long long>(sub.i32()));
      a.d->set("fps", sub.f32());
      node.d->set("anim", a);
    } else if (tag == "SEQS") {
      const std::string name = sub.cstr();
      // The string may have run past the chunk's end, and the comparison keeps the unsigned
      // subtraction from wrapping. A payload of "idle" with its terminator and three integers is
      // 17 bytes, so n is (17 - 5) / 4 = 3: first, last and one value for rest.
      const std::uint64_t n = sub.end > sub.pos ? (sub.end - sub.pos) / 4 : 0;
      // The first two values are read as v[0] and v[1] below, so both have to exist.
      if (n < 2) die("b3d: SEQS chunk with fewer than two frame numbers");
      std::vector<std::int64_t> v;
      for (std::uint64_t k = 0; k < n; ++k) v.push_back(sub.i32());
      if (!node.d->has("seqs")) node.d->set("seqs", list());
      vove::Val s = vove::Val::dict();
      s.d->set("name", name);
      s.d->set("first", static_cast<long long>(v[0]));
      s.d->set("last", static_cast<long long>(v[1]));
      s.d->set("rest", ints(std::vector<std::int64_t>(v.begin() + 2, v.end())));
      node.d->get("seqs")->l->push_back(s);
    } else if (tag == "NODE") {
      // sub.depth is still the parent's level, with the root at 1. Checking before the recursion
      // also bounds the call stack. pos - 8 is the offset of the chunk's header.
      if (sub.depth + 1 > kMaxNodeDepth)
        die("b3d: nodes nested deeper than " + std::to_string(kMaxNodeDepth) + " at offset " +
            std::to_string(sub.pos - 8));
      ++sub.depth;
      node.d->get("children")->l->push_back(read_node(sub));
    } else {
      if (!node.d->has("unknown")) node.d->set("unknown", list());
      // Only the tag is recorded, not the payload, so the JSON shows what was left out of the
      // dump.
      node.d->get("unknown")->l->emplace_back(tag);
    }
  });
  if (has_keys) {
    // Chunks may give frames in any order; the JSON lists them ascending.
    std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    vove::Val keys = list();
    for (auto& [f, k] : table) keys.l->push_back(k);
    node.d->set("keys", keys);
  }
  return node;
}

// texs, brus and root exist from the start, so a file lacking one of these chunks still gives an
// empty list or a null root. Input too short for one chunk header passes through here with a null
// root, and dump rejects it.
vove::Val read_model(const std::string& bytes) {
  vove::Val model = vove::Val::dict();
  model.d->set("texs", list());
  model.d->set("brus", list());
  model.d->set("root", vove::Val());
  Reader top{bytes, 0, bytes.size(), 0};
  top.chunks([&](const std::string& tag, Reader& sub) {
    if (tag != "BB3D") die("not a Blitz3D file: top chunk " + vove::repr(vove::Val(tag)) + " (expected 'BB3D')");
    // The version sits between the BB3D header and the inner chunks, so it must be read before
    // they are walked.
    model.d->set("version", static_cast<long long>(sub.i32()));
    sub.chunks([&](const std::string& t, Reader& c) {
      if (t == "TEXS") model.d->set("texs", read_texs(c));
      else if (t == "BRUS") model.d->set("brus", read_brus(c));
      else if (t == "NODE") {
        // Level 1 is the root; read_node counts its nesting limit from here.
        c.depth = 1;
        model.d->set("root", read_node(c));
      }
    });
  });
  return model;
}

// Formats like a Python tuple, where a single item keeps a trailing comma: (5,).
std::string tuple_repr(const std::vector<std::string>& items) {
  if (items.empty()) return "()";
  if (items.size() == 1) return "(" + items[0] + ",)";
  return "(" + vove::join(items, ", ") + ")";
}

// Prints one line per node, parent before children, indented by two spaces a level. A node at
// depth 1 with a mesh and 30 keys reads "  arm MESH 24 verts, surfaces [(0, 12)] | keys 30", where
// 0 is the surface's brush and 12 its triangle count.
void walk(const vove::Val& node, int depth) {
  std::vector<std::string> parts;
  const vove::Val mesh = vove::get(node, "mesh");
  if (node.is_dict() && node.d->has("mesh")) {
    const vove::Val verts = vove::get(mesh, "verts");
    std::vector<std::string> surf;
    for (const vove::Val& s : vove::iter(vove::get(mesh, "surfaces")))
      surf.push_back(tuple_repr({vove::pystr(vove::get(s, "brush")), std::to_string(count_of(vove::get(s, "tris")))}));
    parts.push_back("MESH " + std::to_string(count_of(vove::get(verts, "pos"))) + " verts, surfaces [" +
                    vove::join(surf, ", ") + "]");
  }
  if (node.is_dict() && node.d->has("bone")) parts.push_back("bone " + std::to_string(count_of(vove::get(node, "bone"))));
  if (node.is_dict() && node.d->has("keys")) parts.push_back("keys " + std::to_string(count_of(vove::get(node, "keys"))));
  if (node.is_dict() && node.d->has("anim")) parts.push_back("anim " + vove::repr(vove::get(node, "anim")));
  if (node.is_dict() && node.d->has("seqs")) {
    std::vector<std::string> seqs;
    for (const vove::Val& s : vove::iter(vove::get(node, "seqs")))
      seqs.push_back(tuple_repr({vove::repr(vove::get(s, "name")), vove::pystr(vove::get(s, "first")),
                                 vove::pystr(vove::get(s, "last"))}));
    parts.push_back("seqs [" + vove::join(seqs, ", ") + "]");
  }
  const vove::Val nm = vove::get(node, "name");
  // A node's name is the file's to choose: its control bytes are escaped.
  vove::out(std::string(static_cast<std::size_t>(2 * depth), ' ') +
            vove::control_escape(nm.is_str() ? nm.s : vove::pystr(nm)) + " " +
            vove::join(parts, " | ") + "\n");
  for (const vove::Val& c : vove::iter(vove::get(node, "children"))) walk(c, depth + 1);
}

void dump(const std::string& src, const std::string& dst) {
  struct stat st;
  if (::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die("no such file: " + src);
  const std::string bytes = slurp(src);
  const vove::Val model = read_model(bytes);
  vove::DumpOpts o;
  o.indent = -1;
  o.ensure_ascii = false;
  spit(dst, vove::dumps(model, o));
  std::vector<std::string> files;
  for (const vove::Val& t : vove::iter(vove::get(model, "texs"))) files.push_back(vove::repr(vove::get(t, "file")));
  vove::out(vove::control_escape_text("texs [" + vove::join(files, ", ") + "]\n"));
  std::vector<std::string> brus;
  for (const vove::Val& b : vove::iter(vove::get(model, "brus")))
    brus.push_back(tuple_repr({vove::repr(vove::get(b, "name")), vove::repr(vove::get(b, "textures")),
                               vove::pystr(vove::get(b, "blend")), vove::pystr(vove::get(b, "fx"))}));
  vove::out(vove::control_escape_text("brus [" + vove::join(brus, ", ") + "]\n"));
  const vove::Val root = vove::get(model, "root");
  // Comes after the JSON and the texture and brush lists are out, so those are still there to
  // inspect when the root is absent. load_json refuses such a JSON.
  if (root.is_none()) die("the file has no root NODE");
  walk(root, 0);
}

}  // namespace vevazizov::modder::b3d
