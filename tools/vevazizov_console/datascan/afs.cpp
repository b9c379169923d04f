// CRI AFS archives: the entry table, the optional name table with its dates,
// and what the last field of each name record holds, so that repack can
// write it back the same way.
#include "runtime/errors.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

// Reads the entry table, finds where the data starts, then tries two places for a pointer to the
// name table. With a usable pointer it reads the 48-byte name records and works out which rule
// their last word follows. Without one it returns the entries alone, with has_meta not set here.
Afs parse_afs(const std::string& path) {
  Afs a;
  a.file_size = getsize(path);
  BinFile f(path);
  std::string head = f.read(8);
  // The length is passed explicitly because the magic's fourth byte is a NUL, at which a plain C
  // string would end.
  if (head.size() < 8 || head.compare(0, 4, std::string("AFS\0", 4)) != 0)
    throw ToolError(path + " is not an AFS archive (no 'AFS\\0' magic)");
  std::int64_t count = u32(head, 4);
  if (count == 0 || count > 65536) throw ToolError(cfmt("AFS entry count %lld is implausible", (long long)count));
  a.count = count;
  // Eight bytes beyond the entries are read because a name-table pointer may follow them. Only the
  // entries themselves have to be there.
  std::string table = f.read(8 * count + 8);
  if (std::int64_t(table.size()) < 8 * count) throw ToolError("AFS table of contents is truncated");
  const std::int64_t table_end = 8 * count + 8;
  std::int64_t first = -1;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t off = u32(table, 8 * i), size = u32(table, 8 * i + 4);
    a.entries.push_back({off, size});
    // An empty slot stays in entries to keep the numbering, but its zero offset must not count as
    // the start of the data.
    if (off == 0 && size == 0) continue;
    if (off < table_end || off + size > a.file_size)
      throw ToolError(cfmt("AFS entry %lld (offset 0x%llx, size %lld) points outside the file (%lld bytes): truncated?",
                           (long long)i, (long long)off, (long long)size, (long long)a.file_size));
    if (first < 0 || off < first) first = off;
  }
  // With only empty slots, the data start is taken as the table's end rounded up to 2048: three
  // entries end at 32 and give 2048.
  a.data_start = first >= 0 ? first : (table_end + 2047) / 2048 * 2048;
  struct MC {
    std::string label;
    std::int64_t at, offset, length;
  };
  std::vector<MC> cands;
  if (a.data_start >= 8 * count + 16 && std::int64_t(table.size()) == table_end)
    cands.push_back({"after_toc", table_end, u32(table, 8 * count), u32(table, 8 * count + 4)});
  // Tried only when these eight bytes start past the position right after the table, so the same
  // pointer is not considered twice.
  if (a.data_start - 8 > table_end) {
    f.seek(a.data_start - 8);
    std::string p = f.read(8);
    if (p.size() == 8) cands.push_back({"before_data", a.data_start - 8, u32(p, 0), u32(p, 4)});
  }
  const MC* pick = nullptr;
  // The first candidate that fits wins: the records must start at or after the data start, be
  // covered by the stated length and lie within the file.
  for (const MC& c : cands)
    if (c.offset >= a.data_start && c.length >= 48 * count && c.offset + 48 * count <= a.file_size) {
      pick = &c;
      break;
    }
  if (!pick) return a;
  a.has_meta = true;
  a.meta_offset = pick->offset;
  a.meta_length = pick->length;
  a.meta_ptr_at = pick->at;
  a.meta_where = pick->label;
  f.seek(a.meta_offset);
  std::string recs = f.read(48 * count);
  f.seek(0);
  std::string words = f.read(4 * count + 8);
  std::vector<std::int64_t> tails;
  for (std::int64_t i = 0; i < count; ++i) {
    std::int64_t at = 48 * i;
    if (at + 44 > std::int64_t(recs.size()))
      throw vove::PyErr("struct.error", "unpack_from requires a buffer of at least 44 bytes for unpacking 12 bytes at offset 32");
    std::string name = recs.substr(std::size_t(at), 32);
    std::size_t z = name.find('\0');
    if (z != std::string::npos) name.resize(z);
    a.names.push_back(name);
    std::vector<std::int64_t> d;
    // A record is 32 bytes of name, six 16-bit date fields and a 32-bit last word at byte 44.
    for (int k = 0; k < 6; ++k) d.push_back(console_common::le16(recs, std::uint64_t(at + 32 + 2 * k)));
    a.dates.push_back(d);
    tails.push_back(u32(recs, at + 44));
  }
  auto all = [&](auto pred) {
    for (std::int64_t i = 0; i < count; ++i)
      if (!pred(i)) return false;
    return true;
  };
  // A rule counts only if it holds for every record. Size is tested first, so it wins when several
  // rules fit.
  if (all([&](std::int64_t i) { return tails[i] == a.entries[i].second; })) {
    a.name_rule = "size";
  } else if (all([&](std::int64_t i) { return tails[i] == a.entries[i].first; })) {
    a.name_rule = "offset";
  } else if (std::int64_t(words.size()) == 4 * count + 8 &&
             all([&](std::int64_t i) { return tails[i] == u32(words, 4 + 4 * i); })) {
    a.name_rule = "header_seq";
  } else {
    // No rule reproduces the values, so they are kept as read.
    a.name_rule = "raw";
    a.raw = true;
    a.raw_tail = tails;
  }
  return a;
}

}  // namespace vevazizov::datascan
