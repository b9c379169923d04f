// Byte diffs: the changed ranges of two files with hex previews and values,
// and the comparison of two folders file by file.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <map>

#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

// Walks both files in step and returns half-open ranges [start, end) of differing bytes, for
// cmd_diff to print and diff_dirs to count. Just the part the files share is compared: where one
// is longer, its tail shows in size_a and size_b and adds neither a range nor a differing byte.
// differing_bytes counts the bytes that really differ, so it can be less than the summed lengths
// of merged ranges.
RangeDiff diff_ranges(const std::string& pa, const std::string& pb, std::int64_t gap, std::int64_t max) {
  RangeDiff r;
  r.size_a = getsize(pa);
  r.size_b = getsize(pb);
  BinFile fa(pa), fb(pb);
  std::int64_t pos = 0;
  // The open range lives outside the block loop, so a run of changes that crosses a block boundary
  // stays one range.
  bool open = false;
  std::int64_t rs = 0, re = 0;
  auto close = [&] {
    // Once max ranges are stored, later ones are just counted, which bounds the memory two very
    // different files can take. With max 2 and five ranges, two are kept and more_ranges ends at
    // 3.
    if (std::int64_t(r.ranges.size()) >= max) ++r.more_ranges;
    else r.ranges.push_back({rs, re});
  };
  // The block size can be set from the environment, so it is capped at 64 MiB here before two
  // buffers of that size are allocated.
  const std::size_t cs = std::size_t(std::min<std::int64_t>(chunk(), 1 << 26));
  std::string a(cs, '\0'), b(cs, '\0');
  for (;;) {
    std::int64_t na = fa.read_into(a.data(), std::int64_t(cs)), nb = fb.read_into(b.data(), std::int64_t(cs));
    std::int64_t n = std::min(na, nb);
    if (n == 0) break;
    // Equal blocks are passed over with one memcmp; the slow byte loop runs just for blocks that
    // hold a difference.
    if (std::memcmp(a.data(), b.data(), std::size_t(n)) != 0) {
      for (std::int64_t i = 0; i < n; ++i) {
        if (a[std::size_t(i)] == b[std::size_t(i)]) continue;
        std::int64_t p = pos + i;
        ++r.differing_bytes;
        if (!open) {
          open = true;
          rs = p;
          // `re` is one past the last differing byte, so p - re below is the number of equal bytes
          // in between. With gap 4, a range ending after byte 10 has re 11: a difference at 15
          // gives 4 and extends the range to 16, one at 16 gives 5 and starts a new range.
          re = p + 1;
        } else if (p - re <= gap) {
          re = p + 1;
        } else {
          close();
          rs = p;
          re = p + 1;
        }
      }
    }
    pos += n;
    // Unequal counts mean one file has ended, as read_into comes back short at the end of the
    // file. Going on would compare bytes at different offsets.
    if (na != nb) break;
  }
  // A range is stored when the next one starts, so the last is still open here and would be lost
  // without this call.
  if (open) close();
  return r;
}

// Gives two lowercase hex digits per byte, and fewer bytes than asked near the end of the file.
// The count does not depend on a range's length, so the preview of a short range also shows the
// bytes that follow it.
std::string preview(const std::string& path, std::int64_t offset, std::int64_t count) {
  BinFile f(path);
  f.seek(offset);
  std::string out;
  for (unsigned char c : f.read(count)) out += cfmt("%02x", c);
  return out;
}

// Reads up to four values around a range, on the grid of the type's width, so that a change in the
// middle of a number shows the whole number. Types other than u8, u16 and u32 are read as 4-byte
// floats.
ValuesAt values_of(const std::string& path, std::int64_t start, std::int64_t end, const std::string& type) {
  std::int64_t w = type == "u8" ? 1 : type == "u16" ? 2 : 4;
  ValuesAt v;
  // The start is rounded down and the end up to the width. For u32 and the range 0x1003 to 0x1005,
  // reading starts at 0x1000 and the end becomes 0x1008, which gives two values.
  v.at = start - pymod(start, w);
  if (w == 2 || w == 4) end = end + w - 1 - pymod(end + w - 1, w);
  BinFile f(path);
  f.seek(v.at);
  std::string bytes = f.read(std::min(4 * w, end - v.at));
  // A value cut off by the end of the file is left out, so the two files' lists may differ in
  // length.
  for (std::int64_t o = 0; o + w <= std::int64_t(bytes.size()); o += w) {
    if (type == "u8") {
      v.values.push_back(cfmt("%u", unsigned((unsigned char)bytes[std::size_t(o)])));
    } else if (type == "u16") {
      v.values.push_back(cfmt("%u", console_common::le16(bytes, std::uint64_t(o))));
    } else if (type == "u32") {
      v.values.push_back(cfmt("%lld", (long long)u32(bytes, o)));
    } else {
      float fl = console_common::float_of_bits(std::uint32_t(u32(bytes, o)));
      // printf may print a NaN with a sign, so it is spelled out here to read the same on both
      // sides.
      v.values.push_back(std::isnan(fl) ? "nan" : cfmt("%g", double(fl)));
    }
  }
  return v;
}

int diff_dirs(const vove::Val& args) {
  const std::string a = vove::S(args, "a"), b = vove::S(args, "b");
  // Keyed by relative path, so the same file is matched under both roots, and the sorted map gives
  // a stable report order whatever order the folders were read in.
  std::map<std::string, std::string> ma, mb;
  for (const Walked& w : walk(a, "/")) ma[w.rel] = w.path;
  for (const Walked& w : walk(b, "/")) mb[w.rel] = w.path;
  std::vector<std::string> added, removed;
  for (const auto& [k, p] : mb)
    if (!ma.count(k)) added.push_back(k);
  for (const auto& [k, p] : ma)
    if (!mb.count(k)) removed.push_back(k);
  const std::int64_t gap = vove::to_int(vove::get(args, "gap"));
  std::vector<vove::Val> changed;
  for (const auto& [k, pa] : ma) {
    auto it = mb.find(k);
    if (it == mb.end()) continue;
    const std::string& pb = it->second;
    std::int64_t sa = getsize(pa), sb = getsize(pb);
    // Hashing is skipped when the sizes differ, as that alone proves a change. Files of equal size
    // are hashed first, and the byte diff runs just for those that differ.
    if (sa == sb && sha256_file(pa) == sha256_file(pb)) continue;
    // The limit of 1000 bounds the stored ranges, not the reported number, which adds more_ranges
    // back.
    RangeDiff d = diff_ranges(pa, pb, gap, 1000);
    changed.push_back(console_common::dict_of({{"path", k},
                                               {"size_a", (long long)sa},
                                               {"size_b", (long long)sb},
                                               {"differing_bytes", (long long)d.differing_bytes},
                                               {"ranges", (long long)(std::int64_t(d.ranges.size()) + d.more_ranges)}}));
  }
  const bool same = added.empty() && removed.empty() && changed.empty();
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(console_common::dict_of({{"added", console_common::str_list(added)},
                                                     {"removed", console_common::str_list(removed)},
                                                     {"changed", vove::Val::list(changed)}}),
                            o));
    return same ? 0 : 1;
  }
  if (same) vove::print(cfmt("identical folders (%zu files)", ma.size()));
  for (const std::string& k : added) console_common::say("  added    " + k);
  for (const std::string& k : removed) console_common::say("  removed  " + k);
  for (const vove::Val& c : changed) {
    std::string line = "  changed  " + vove::S(c, "path") +
                       cfmt(": %lld bytes in %lld range(s)", (long long)vove::get(c, "differing_bytes").i,
                            (long long)vove::get(c, "ranges").i);
    // A file that merely grew reports 0 bytes in 0 ranges, so the size change is the part of the
    // line that explains it.
    if (vove::get(c, "size_a").i != vove::get(c, "size_b").i)
      line += cfmt(", size %lld -> %lld", (long long)vove::get(c, "size_a").i, (long long)vove::get(c, "size_b").i);
    console_common::say(line);
  }
  return same ? 0 : 1;
}

// Returns 0 for equal inputs and 1 for different ones, as diff does, while bad input leaves as a
// ToolError. Two folders are handed to diff_dirs, which ignores the max and as_type arguments.
int cmd_diff(const vove::Val& args) {
  const std::string a = vove::S(args, "a"), b = vove::S(args, "b");
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0) throw ToolError(a + " does not exist");
  if (::stat(b.c_str(), &sb) != 0) throw ToolError(b + " does not exist");
  if (S_ISDIR(sa.st_mode) != S_ISDIR(sb.st_mode)) throw ToolError("compare two files or two folders, not one of each");
  if (S_ISDIR(sa.st_mode)) return diff_dirs(args);
  const std::int64_t gap = vove::to_int(vove::get(args, "gap")), max = vove::to_int(vove::get(args, "max"));
  RangeDiff d = diff_ranges(a, b, gap, max);
  const std::string type = vove::S(args, "as_type");
  std::vector<vove::Val> ranges;
  for (const auto& [s, e] : d.ranges) {
    vove::Val r = console_common::dict_of({{"start", (long long)s},
                                           {"end", (long long)e},
                                           {"length", (long long)(e - s)},
                                           {"a", preview(a, s, 16)},
                                           {"b", preview(b, s, 16)}});
    if (!type.empty()) {
      // Both calls get the same range and type, so they align to the same offset and va.at stands
      // for both files.
      ValuesAt va = values_of(a, s, e, type), vb = values_of(b, s, e, type);
      r.d->set("values_at", (long long)va.at);
      r.d->set("a_values", console_common::str_list(va.values));
      r.d->set("b_values", console_common::str_list(vb.values));
    }
    ranges.push_back(r);
  }
  // Both tests are needed: when one file is a prefix of the other, no shared byte differs and just
  // the sizes tell them apart.
  const bool differ = d.size_a != d.size_b || d.differing_bytes != 0;
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::print(vove::dumps(console_common::dict_of({{"a", a},
                                                     {"b", b},
                                                     {"size_a", (long long)d.size_a},
                                                     {"size_b", (long long)d.size_b},
                                                     {"differing_bytes", (long long)d.differing_bytes},
                                                     {"ranges", vove::Val::list(ranges)},
                                                     {"more_ranges", (long long)d.more_ranges}}),
                            o));
    return differ ? 1 : 0;
  }
  if (!differ) {
    vove::print(cfmt("identical (%lld bytes)", (long long)d.size_a));
    return 0;
  }
  if (d.size_a != d.size_b)
    console_common::say("sizes differ: " + a + cfmt(" is %lld bytes, ", (long long)d.size_a) + b +
                        cfmt(" is %lld bytes (the last %lld bytes exist only in the %s file)", (long long)d.size_b,
                             (long long)std::llabs(d.size_a - d.size_b), d.size_a > d.size_b ? "first" : "second"));
  std::string summary = cfmt("%lld differing bytes in %lld range(s)", (long long)d.differing_bytes,
                             (long long)(std::int64_t(d.ranges.size()) + d.more_ranges));
  if (d.more_ranges) summary += cfmt(", first %zu shown", d.ranges.size());
  console_common::say(summary + cfmt(" (ranges closer than %lld bytes merged)", (long long)gap));
  for (const vove::Val& r : ranges) {
    std::int64_t s = vove::get(r, "start").i, e = vove::get(r, "end").i;
    // Ranges are half-open inside and in the JSON, but the text shows the last byte included:
    // start 0x10 and end 0x14 print as ending at 0x13, with a length of 4.
    console_common::say("  0x" + console_common::hex08(s) + "-0x" + console_common::hex08(e - 1) +
                        cfmt("  %6lld bytes  a=", (long long)(e - s)) + vove::S(r, "a") + "  b=" + vove::S(r, "b"));
    if (!type.empty()) {
      std::vector<std::string> av, bv;
      for (const vove::Val& x : *vove::get(r, "a_values").l) av.push_back(x.s);
      for (const vove::Val& x : *vove::get(r, "b_values").l) bv.push_back(x.s);
      console_common::say("      as " + type + cfmt(" from 0x%llx: a=[", (long long)vove::get(r, "values_at").i) +
                          vove::join(av, ", ") + "] b=[" + vove::join(bv, ", ") + "]");
    }
  }
  return 1;
}

}  // namespace vevazizov::datascan
