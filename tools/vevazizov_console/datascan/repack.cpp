// Repack: a new archive from an unpacked folder, every entry at its old
// offset (keep) or placed anew at the old alignment (pack), with the table of
// contents and the AFS name table rewritten.
//
// The archive is described as a sequence of writes into a pad-filled buffer,
// in the order a byte-string build would make them, and only materialised
// when the file is written: entry files are copied in blocks, so memory stays
// small whatever the archive's size.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <cstring>
#include <deque>
#include <map>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

namespace {

// Shared by the checked arithmetic below and by the last length check in build_archive, so huge
// numbers in an index end in the same refusal whether a 64-bit sum overflows or the result
// outgrows its table.
const char* const kTooBig = "the rebuilt archive would not fit the sizes its table can hold; refusing";

// Offsets and lengths come from index.json and may lie near the 64-bit limits. Signed overflow is
// undefined in C++, so the builtin does the sum and reports it, and the build stops before a
// wrapped offset reaches the image.
std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw ToolError(kTooBig);
  return r;
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw ToolError(kTooBig);
  return r;
}

// Where the bytes of one written range come from.
struct Src {
  enum Kind { Pad, File, Mem } kind = Pad;
  int pad = 0;
  std::size_t file = 0;  // index into Image::files
  std::size_t mem = 0;   // index into Image::mems
  std::int64_t at = 0;   // offset in the file or the memory piece of the range's start
};

// Half-open range: the start is the key in Image::segs, and end is the first byte past it.
struct Seg {
  std::int64_t end;
  Src src;
};

// The archive as writes over a buffer of `length` pad bytes; later writes win.
struct Image {
  int pad = 0;
  std::int64_t length = 0;
  std::map<std::int64_t, Seg> segs;  // start -> segment, disjoint
  std::vector<std::string> files;
  std::deque<std::string> mems;

  // Cuts segments so that none crosses position p.
  void split(std::int64_t p) {
    auto it = segs.upper_bound(p);
    if (it == segs.begin()) return;
    --it;
    // A position on a segment's edge or in a gap needs no cut. Inside one, the tail keeps the same
    // source with its start moved on: cutting [0, 100) at 40 leaves [0, 40) and [40, 100), the
    // second reading from 40 bytes further into the source.
    if (it->first < p && it->second.end > p) {
      Seg tail = it->second;
      tail.src.at += p - it->first;
      it->second.end = p;
      segs.emplace(p, tail);
    }
  }
  // Lays [a, a + n) over whatever was there. With both ends cut first, segments that start inside
  // the range also end inside it and can be erased whole: put(10, 20) over [0, 100) leaves [0,
  // 10), [10, 30) and [30, 100). An empty range changes nothing.
  void put(std::int64_t a, std::int64_t n, Src src) {
    if (n <= 0) return;
    std::int64_t b = add(a, n);
    split(a);
    split(b);
    segs.erase(segs.lower_bound(a), segs.lower_bound(b));
    segs.emplace(a, Seg{b, src});
  }
  // Python's out[a:a + n] = blob for a >= 0: a start past the end appends.
  std::int64_t slice_start(std::int64_t a) const { return a > length ? length : a; }
  void grow_to(std::int64_t end) { length = std::max(length, end); }

  std::size_t file_of(const std::string& path) {
    files.push_back(path);
    return files.size() - 1;
  }
  // Returns the start really used, which differs from the one asked for when that lay past the
  // end: with a length of 1000, a write at 1200 lands at 1000. The caller needs it to put padding
  // right behind. The file is not opened here; n is a size measured earlier.
  std::int64_t write_file(std::int64_t a, const std::string& path, std::int64_t n) {
    a = slice_start(a);
    Src s;
    s.kind = Src::File;
    s.file = file_of(path);
    put(a, n, s);
    grow_to(add(a, n));
    return a;
  }
  void write_mem(std::int64_t a, std::string bytes) {
    a = slice_start(a);
    // The size has to be taken before the string is moved from on the next line.
    std::int64_t n = std::int64_t(bytes.size());
    mems.push_back(std::move(bytes));
    Src s;
    s.kind = Src::Mem;
    s.mem = mems.size() - 1;
    put(a, n, s);
    grow_to(add(a, n));
  }
  // The start is not clamped: the caller passes the end of a range just written, which is at most
  // the length.
  void write_pad(std::int64_t a, std::int64_t n) {
    Src s;
    s.kind = Src::Pad;
    s.pad = pad;
    put(a, n, s);
    grow_to(add(a, n));
  }

  // Bytes [a, a + n) as they stand now.
  std::string read(std::int64_t a, std::int64_t n) {
    // Starting from pad bytes means gaps between segments need no step of their own.
    std::string out(static_cast<std::size_t>(n), static_cast<char>(pad));
    auto it = segs.upper_bound(a);
    // The segment before this one may reach into the range. If it ends at or before a, the empty
    // overlap is skipped in the loop.
    if (it != segs.begin()) --it;
    for (; it != segs.end() && it->first < a + n; ++it) {
      std::int64_t s = std::max(a, it->first), e = std::min(a + n, it->second.end);
      if (s >= e) continue;
      const Src& src = it->second.src;
      std::int64_t from = src.at + (s - it->first);
      if (src.kind == Src::Pad) {
        std::memset(out.data() + (s - a), src.pad, std::size_t(e - s));
      } else if (src.kind == Src::Mem) {
        std::memcpy(out.data() + (s - a), mems[src.mem].data() + from, std::size_t(e - s));
      } else {
        BinFile f(files[src.file]);
        f.seek(from);
        std::string got = f.read(e - s);
        std::memcpy(out.data() + (s - a), got.data(), got.size());
      }
    }
    return out;
  }

  // Follows Python's struct.pack_into. A negative offset counts from the end, so -4 in a 100-byte
  // image means 96, while -3 to -1 leave no room for four bytes. The field must lie inside the
  // present length, so this call never extends the image.
  void pack_u32(std::int64_t offset, std::int64_t value) {
    if (offset >= -3 && offset <= -1)
      throw vove::PyErr("struct.error", cfmt("no space to pack 4 bytes at offset %lld", (long long)offset));
    std::int64_t at = offset;
    if (at < 0) {
      at += length;
      if (at < 0)
        throw vove::PyErr("struct.error", cfmt("offset %lld out of range for %lld-byte buffer", (long long)offset,
                                               (long long)length));
    }
    if (length - at < 4)
      throw vove::PyErr("struct.error",
                        cfmt("pack_into requires a buffer of at least %lld bytes for packing 4 bytes at offset %lld "
                             "(actual buffer size is %lld)",
                             (long long)(at + 4), (long long)at, (long long)length));
    if (value < 0 || value > 4294967295LL)
      throw vove::PyErr("struct.error", "'I' format requires 0 <= number <= 4294967295");
    std::string b(4, '\0');
    // Least significant byte first: 0x12345678 becomes 78 56 34 12.
    for (int k = 0; k < 4; ++k) b[k] = char((std::uint64_t(value) >> (8 * k)) & 0xFF);
    write_mem(at, b);
  }

  // Streams the image front to back. The map is ordered by start and its segments are disjoint, so
  // one pass is enough: fill the gap up to the next segment, write the segment, move pos to its
  // end.
  void save(OutFile& out) {
    std::int64_t pos = 0;
    std::string last_path;
    std::unique_ptr<BinFile> src;
    for (const auto& [start, seg] : segs) {
      if (start >= length) break;
      out.write_fill((unsigned char)pad, start - pos);
      std::int64_t n = std::min(seg.end, length) - start;
      if (seg.src.kind == Src::Pad) {
        out.write_fill((unsigned char)seg.src.pad, n);
      } else if (seg.src.kind == Src::Mem) {
        out.write(mems[seg.src.mem].data() + seg.src.at, std::size_t(n));
      } else {
        const std::string& p = files[seg.src.file];
        // Patched table fields cut the header file into several segments. Keeping the reader while
        // the path stays the same avoids reopening the file for each piece.
        if (!src || p != last_path) {
          src = std::make_unique<BinFile>(p);
          last_path = p;
        }
        // Lengths were measured when the image was planned. A file that is shorter now would shift
        // what follows away from its table offset, so the write stops.
        if (copy_range(*src, seg.src.at, n, &out, nullptr) != n) throw ToolError(p + " changed while the archive was written");
      }
      pos = start + n;
    }
    out.write_fill((unsigned char)pad, length - pos);
  }
};

// The index value in JSON form is the key of placement and written, which keeps the number 1 apart
// from the string "1". Entries with equal index values share one placement.
std::string key_of(const vove::Val& entry) { return vove::dumps(req(entry, "index")); }

}  // namespace

namespace {

struct Built {
  Image image;
  vove::Val report;
};

// Plans the whole archive without writing it. It measures the inputs, chooses keep or pack, fixes
// the offsets, then lays down header, entries, extra ranges, table of contents and name table. The
// order matters because later writes win: table fields must land on top of the saved header, and
// the header_seq rule reads them back.
Built build_archive(const std::string& folder, const std::string& layout_arg) {
  vove::Val index = load_index(folder);
  vove::Val layout = req(index, "layout");
  std::int64_t alignment = vove::to_int(opt(index, "alignment", 1));
  if (alignment == 0) alignment = 1;
  std::int64_t pad = vove::to_int(opt(index, "pad_byte", 0));
  auto header_path = inside(folder, req(index, "header_file"));
  if (!header_path) throw ToolError("missing " + vove::path_join(folder, "") + " (named in index.json)");
  const std::int64_t header_len = getsize(*header_path);
  const std::int64_t source_size = vove::to_int(req(index, "source_size"));
  vove::Val entries_v = req(index, "entries");
  if (!entries_v.is_list()) throw vove::PyErr("TypeError", "index.json entries is not a list");
  const std::vector<vove::Val>& entries = *entries_v.l;
  const std::size_t n = entries.size();
  std::vector<std::optional<std::string>> data(n);
  std::vector<std::int64_t> dlen(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // An entry without a file gets no placement and no bytes, yet it still holds its position, so
    // indexes into data, entries and tp stay in step.
    data[i] = inside(folder, opt(entries[i], "file", vove::Val()));
    if (data[i]) dlen[i] = getsize(*data[i]);
  }
  std::vector<vove::Val> changed;
  for (std::size_t i = 0; i < n; ++i) {
    if (!data[i]) continue;
    vove::Val sha = opt(entries[i], "sha256", vove::Val());
    // A missing or non-string hash counts as changed. The list only feeds the report; the layout
    // is chosen by length, not by hash.
    if (!(sha.is_str() && sha.s == sha256_file(*data[i]))) changed.push_back(req(entries[i], "index"));
  }
  // The room of an entry ends at its slot, and also where a kept range
  // outside the entries begins: keep writes those ranges after the entries,
  // so a grown entry running into one would lose its tail.
  vove::Val extras_v = opt(index, "extras", vove::Val::list());
  std::vector<std::int64_t> extra_starts;
  if (extras_v.is_list())
    for (const vove::Val& x : *extras_v.l) {
      vove::Val o = x.is_dict() ? opt(x, "offset", vove::Val()) : vove::Val();
      if (o.is_int() && o.s.empty()) extra_starts.push_back(o.i);
    }
  std::sort(extra_starts.begin(), extra_starts.end());
  bool fits = true;
  std::size_t first_misfit = n;
  std::int64_t misfit_room = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!data[i]) continue;
    std::int64_t room = ii(req(entries[i], "slot"));
    vove::Val off = opt(entries[i], "offset", vove::Val());
    if (off.is_int() && off.s.empty()) {
      // The first extra range strictly after the entry limits it. An entry at 0x800 with a slot of
      // 0x1000 and an extra range at 0x1400 has room for 0xC00 bytes. The search relies on the
      // starts being sorted.
      auto it = std::upper_bound(extra_starts.begin(), extra_starts.end(), off.i);
      if (it != extra_starts.end()) room = std::min(room, *it - off.i);
    }
    if (dlen[i] > room) {
      fits = false;
      if (first_misfit == n) {
        first_misfit = i;
        misfit_room = room;
      }
    }
  }
  if (layout_arg == "keep" && n > 0 && !fits)
    throw Refused("entry " + vove::pystr(req(entries[first_misfit], "index")) +
                  cfmt(" is now %zu bytes but its slot holds %lld; --layout keep cannot move anything (shrink it, or use "
                       "--layout pack if the game reads offsets from this table)",
                       std::size_t(dlen[first_misfit]), (long long)misfit_room));
  // An explicit keep with a misfit has already been refused; auto prefers keep and turns to pack
  // once one entry has outgrown its room.
  const bool keep = layout_arg == "keep" || (layout_arg == "auto" && fits);
  vove::Val afs = opt(index, "afs", vove::Val());
  if (!vove::truthy(afs)) afs = vove::Val::dict();
  const bool names_on = vove::truthy(opt(afs, "meta_where", vove::Val())) && n > 0;
  vove::Val meta_length = opt(afs, "meta_length", vove::Val());
  std::int64_t name_space = 0;
  // Name records take 48 bytes each, and the larger of the saved length and that need is reserved:
  // 100 entries need 4800 bytes, but a saved length of 6144 reserves 6144.
  if (names_on)
    name_space = std::max(vove::truthy(meta_length) ? vove::to_int(meta_length) : 0, mul(48, std::int64_t(n)));
  if (!extras_v.is_list()) throw vove::PyErr("TypeError", "index.json extras is not a list");
  const std::vector<vove::Val>& extras = *extras_v.l;
  std::map<std::string, std::int64_t> placement, written;
  std::map<std::size_t, std::int64_t> extra_place;
  vove::Val meta_offset;
  std::int64_t total = 0;
  auto align = [&](std::int64_t x) {
    if (alignment < 2) return x;
    // Rounds up to a multiple: for 5000 and an alignment of 2048, 7047 less its remainder 903
    // gives 6144. A value already on a boundary stays there.
    std::int64_t r = add(x, alignment - 1);
    return r - pymod(r, alignment);
  };
  if (keep) {
    // Keep takes over the old offsets and the old total, so a file that shrank leaves pad bytes
    // behind it and nothing after it shifts.
    for (std::size_t i = 0; i < n; ++i)
      if (data[i]) placement[key_of(entries[i])] = ii(req(entries[i], "offset"));
    meta_offset = opt(afs, "meta_offset", vove::Val());
    total = source_size;
  } else {
    // Pack places entries in index order from the end of the header. With a 2048-byte header, an
    // alignment of 2048 and files of 3000 and 100 bytes, they land at 2048 and 6144, since the
    // first ends at 5048. The name table and the extra ranges marked after_last follow.
    std::int64_t cursor = header_len;
    for (std::size_t i = 0; i < n; ++i) {
      if (!data[i]) continue;
      cursor = align(cursor);
      placement[key_of(entries[i])] = cursor;
      cursor = add(cursor, dlen[i]);
    }
    if (names_on) {
      cursor = align(cursor);
      meta_offset = vove::Val((long long)cursor);
      cursor = add(cursor, name_space);
    }
    for (std::size_t j = 0; j < extras.size(); ++j) {
      if (!vove::truthy(opt(extras[j], "after_last", vove::Val()))) continue;
      cursor = align(cursor);
      extra_place[j] = cursor;
      cursor = add(cursor, vove::to_int(req(extras[j], "length")));
    }
    total = align(cursor);
  }
  if (pad < 0 || pad > 255) throw vove::PyErr("ValueError", "byte must be in range(0, 256)");
  // slice_start only pulls back starts past the end, so a negative offset has to be refused here.
  for (const auto& [k, p] : placement)
    if (p < 0) throw ToolError(cfmt("index.json places entry %s at offset %lld; refusing", k.c_str(), (long long)p));
  Built b;
  Image& img = b.image;
  img.pad = int(pad);
  img.length = std::max<std::int64_t>(total, 0);
  img.write_file(0, *header_path, header_len);
  const std::int64_t size_scale = ii(req(layout, "size_scale"));
  for (std::size_t i = 0; i < n; ++i) {
    if (!data[i]) continue;
    std::int64_t padn = 0;
    // Fills the file up to a whole number of size units. For 3000 bytes and a unit of 2048, 2047
    // minus 951 (the remainder of 5047) gives 1096, and 3000 + 1096 = 4096. A size already on a
    // multiple gets 0.
    if (size_scale >= 2) padn = (size_scale - 1) - pymod(add(dlen[i], size_scale - 1), size_scale);
    std::string k = key_of(entries[i]);
    std::int64_t a = img.write_file(placement[k], *data[i], dlen[i]);
    img.write_pad(add(a, dlen[i]), padn);
    written[k] = dlen[i] + padn;
  }
  std::int64_t dropped = 0;
  for (std::size_t j = 0; j < extras.size(); ++j) {
    auto path = inside(folder, req(extras[j], "file"));
    if (!path) throw ToolError("missing " + vove::path_join(folder, "") + " (named in index.json)");
    std::int64_t len = getsize(*path);
    if (keep) {
      std::int64_t p = ii(req(extras[j], "offset"));
      if (p < 0) throw ToolError(cfmt("index.json places an extra range at offset %lld; refusing", (long long)p));
      img.write_file(p, *path, len);
    } else if (extra_place.count(j)) {
      img.write_file(extra_place[j], *path, len);
    } else {
      // Pack writes just the ranges placed above and adds up the rest; a nonzero sum makes
      // cmd_repack warn and return 1.
      dropped += len;
    }
  }
  const std::int64_t off_scale = ii(req(layout, "off_scale"));
  vove::Val kind_v = req(layout, "kind");
  const std::string kind = kind_v.is_str() ? kind_v.s : "";
  const bool pairs = kind == "count+pairs" || kind == "pairs" || kind == "afs";
  // Offset and padded size for the table; an entry without a file stays at 0, 0.
  std::vector<std::pair<std::int64_t, std::int64_t>> tp(n, {0, 0});
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = key_of(entries[i]);
    auto it = placement.find(k);
    if (it != placement.end()) tp[i] = {it->second, written[k]};
  }
  std::int64_t table_at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto [off, size] = tp[i];
    // The table stores offsets in units, and floordiv would drop a remainder. With a unit of 2048,
    // 6144 is stored as 3 while 5000 is refused.
    if (pymod(off, off_scale) != 0)
      throw ToolError(cfmt("entry %lld offset 0x%llx is not a multiple of the table's unit %lld", (long long)i,
                           (long long)off, (long long)off_scale));
    table_at = ii(req(layout, "table_at"));
    if (pairs) {
      // The bounds are those of the header, not of the image: a field beyond the header would
      // overwrite entry data.
      std::int64_t p = add(table_at, mul(8, std::int64_t(i)));
      if (p + 4 > header_len) throw ToolError(cfmt("table field at 0x%llx is outside the saved header", (long long)p));
      img.pack_u32(p, floordiv(off, off_scale));
      if (p + 8 > header_len) throw ToolError(cfmt("table field at 0x%llx is outside the saved header", (long long)(p + 4)));
      // The two negations turn floor division into rounding up: with a unit of 2048, 4096 bytes
      // give 2 and 4097 would give 3.
      img.pack_u32(p + 4, -floordiv(-size, size_scale));
    } else {
      std::int64_t p = add(table_at, mul(4, std::int64_t(i)));
      // In a table of offsets alone, an entry with neither offset nor size is written as 0, except
      // in the last position, where it receives the archive's total size.
      std::int64_t value = (off || size) ? off : (i + 1 == n ? total : 0);
      if (p + 4 > header_len) throw ToolError(cfmt("table field at 0x%llx is outside the saved header", (long long)p));
      img.pack_u32(p, floordiv(value, off_scale));
    }
  }
  // One more offset after the last entry marks the end of the data. It is the furthest end among
  // the entries, whatever their order, rounded up to the table's unit: 6244 with a unit of 2048
  // becomes 8192. Without entries the header's end is used.
  if (kind == "count+offsets" && vove::truthy(opt(layout, "sentinel", vove::Val()))) {
    std::int64_t end = header_len;
    if (n > 0) {
      end = INT64_MIN;
      for (const auto& [off, size] : tp) end = std::max(end, add(off, size));
    }
    if (off_scale >= 2) end = add(end, off_scale - 1) - pymod(add(end, off_scale - 1), off_scale);
    table_at = ii(req(layout, "table_at"));
    std::int64_t p = add(table_at, mul(4, std::int64_t(n)));
    if (p + 4 > header_len) throw ToolError(cfmt("table field at 0x%llx is outside the saved header", (long long)p));
    img.pack_u32(p, floordiv(end, off_scale));
  }
  if (names_on) {
    std::int64_t ptr = ii(req(afs, "meta_ptr_at"));
    if (add(ptr, 8) > img.length) throw ToolError("AFS name-table pointer position is outside the archive");
    if (meta_offset.is_none()) throw vove::PyErr("struct.error", "required argument is not an integer");
    std::int64_t mo = ii(meta_offset);
    img.pack_u32(ptr, mo);
    img.pack_u32(ptr + 4, vove::truthy(meta_length) ? vove::to_int(meta_length) : 48 * std::int64_t(n));
    vove::Val rule_v = opt(afs, "name_rule", vove::Val());
    std::string rule = rule_v.is_str() ? rule_v.s : "";
    vove::Val tail_v = opt(afs, "raw_tail", vove::Val());
    std::vector<vove::Val> tail = tail_v.is_list() ? *tail_v.l : std::vector<vove::Val>();
    for (std::size_t i = 0; i < n; ++i) {
      // Record layout: 32 bytes of name, six 16-bit date values at 32 to 43 and a 32-bit value at
      // 44. Bytes not filled stay zero.
      std::string rec(48, '\0');
      vove::Val name = opt(entries[i], "name", vove::Val());
      if (name.is_str() && !name.s.empty()) {
        std::string bytes;
        // One byte per character: code points up to 255 go in unchanged, higher ones become a
        // question mark. A name of 32 bytes or more fills the field with no closing zero.
        for (std::uint32_t cp : vove::ucase_detail::u32(name.s)) bytes += cp > 255 ? '?' : char(cp);
        if (bytes.size() > 32) bytes.resize(32);
        rec.replace(0, bytes.size(), bytes);
      } else if (vove::truthy(name)) {
        throw vove::PyErr("AttributeError", "name has no attribute 'encode'");
      }
      vove::Val date = opt(entries[i], "date", vove::Val());
      if (vove::truthy(date)) {
        if (!date.is_list()) throw vove::PyErr("TypeError", "date is not a list");
        if (date.l->size() != 6)
          throw vove::PyErr("struct.error", cfmt("pack_into expected 6 items for packing (got %zu)", date.l->size()));
        for (int k = 0; k < 6; ++k) {
          std::int64_t v = vove::to_int(date.l->at(std::size_t(k)));
          // Low byte first: 2004 is stored as D4 07.
          rec[std::size_t(32 + 2 * k)] = char(v & 0xFF);
          rec[std::size_t(33 + 2 * k)] = char((v >> 8) & 0xFF);
        }
      }
      std::int64_t last;
      if (rule == "size") last = tp[i].second;
      else if (rule == "offset") last = tp[i].first;
      else if (rule == "header_seq") {
        // Entry i takes the 32-bit word at 4 + 4 * i, so entry 0 reads bytes 4 to 7 and entry 3
        // reads 16 to 19. The read sees the patched table fields, so the table has to be finished
        // first.
        std::int64_t at = 4 + 4 * std::int64_t(i);
        if (at + 4 > img.length)
          throw vove::PyErr("struct.error", cfmt("unpack_from requires a buffer of at least %lld bytes for unpacking 4 "
                                                 "bytes at offset %lld (actual buffer size is %lld)",
                                                 (long long)(at + 4), (long long)at, (long long)img.length));
        last = u32(img.read(at, 4), 0);
      }
      else last = i < tail.size() ? ii(tail[i]) : 0;
      if (last < 0 || last > 4294967295LL) throw vove::PyErr("struct.error", "'I' format requires 0 <= number <= 4294967295");
      for (int k = 0; k < 4; ++k) rec[std::size_t(44 + k)] = char((std::uint64_t(last) >> (8 * k)) & 0xFF);
      img.write_mem(add(mo, mul(48, std::int64_t(i))), rec);
    }
  }
  // A table field holds 32 bits of off_scale units: an archive past that
  // could not be addressed, whatever a hand-edited index asks for.
  if (img.length > mul(4294967296LL, std::max<std::int64_t>(off_scale, 1))) throw ToolError(kTooBig);
  // Compared with the offsets in the index, so an entry that pack happens to place at its old
  // offset is not counted.
  std::int64_t moved = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (data[i] && placement[key_of(entries[i])] != ii(req(entries[i], "offset"))) ++moved;
  b.report = console_common::dict_of({{"layout", keep ? "keep" : "pack"},
                                      {"changed", vove::Val::list(changed)},
                                      {"size", (long long)img.length},
                                      {"original_size", (long long)source_size},
                                      {"dropped_extra_bytes", (long long)dropped},
                                      {"moved", (long long)moved}});
  return b;
}

}  // namespace

// Plans, writes, then checks the archive. Returns 0 only if the read-back check passed and no
// bytes were dropped, with JSON output as well, so a script can notice a lossy pack.
int cmd_repack(const vove::Val& args) {
  const std::string folder = vove::S(args, "folder"), out = vove::S(args, "out");
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ToolError(folder + " is not a folder");
  if (::stat(out.c_str(), &st) == 0 && !vove::truthy(vove::get(args, "force")))
    throw ToolError(out + " exists (pass --force to overwrite; never overwrite your only copy of the original)");
  // The plan is complete before the output's folder or temporary file is created, so a refusal
  // leaves the destination as it was.
  Built b = build_archive(folder, vove::S(args, "layout"));
  std::string abs = console_common::abspath(out);
  // A file directly under the root has its separator at 0, where substr would give an empty folder
  // name.
  std::size_t cut = abs.find_last_of("/\\");
  vove::makedirs(cut == 0 ? "/" : abs.substr(0, cut));
  {
    // Created afresh: a link left at the temporary name is removed, never
    // written through.
    OutFile tmp(out + ".tmp", true);
    b.image.save(tmp);
    tmp.close();
  }
  // The archive takes its final name only after it has been written and closed, so a failed write
  // leaves an existing output in place.
  console_common::replace_file(out + ".tmp", out);
  vove::Val index = load_index(folder);
  bool ok = verify(out, index, folder);
  vove::Val& r = b.report;
  std::int64_t changed = std::int64_t(vove::get(r, "changed").l->size()), moved = vove::get(r, "moved").i,
               dropped = vove::get(r, "dropped_extra_bytes").i;
  if (vove::truthy(vove::get(args, "json"))) {
    r.d->set("verified", ok);
    r.d->set("out", out);
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(r, o));
  } else {
    std::string line = "wrote " + out + ": " + human(vove::get(r, "size").i) + " (" +
                       human(vove::get(r, "original_size").i) + " before), layout " + vove::S(r, "layout") +
                       cfmt(", %lld entr%s changed", (long long)changed, changed == 1 ? "y" : "ies");
    if (moved) line += cfmt(", %lld moved to new offsets", (long long)moved);
    console_common::say(line);
    if (vove::S(r, "layout") == "pack" && moved)
      console_common::say(
          "note: offsets changed. Fine when the game reads this table; if it hard-codes offsets (in the ELF), "
          "shrink your edit and use --layout keep.");
    if (dropped) vove::print(cfmt("WARNING: %lld bytes found between entries were dropped by the pack layout", (long long)dropped));
    vove::print(ok ? "verified: every entry reads back" : "WARNING: read-back check failed");
  }
  return (!ok || dropped) ? 1 : 0;
}

}  // namespace vevazizov::datascan
