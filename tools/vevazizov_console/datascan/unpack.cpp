// Unpack: an AFS or detected archive split into a folder, one file per entry,
// the header and every non-padding range outside the entries kept beside
// them, and index.json describing the whole for repack.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

// Splits an archive into numbered files, a header, the leftover byte ranges and an index that
// describes them. cmd_unpack gets the entry table from parse_afs or detect_toc, derives the
// alignment and header length, copies each used entry while hashing it, then looks for bytes that
// no entry covers. pad_byte and is_pad decide which of those ranges are mere filler and which must
// be kept. File names come from the archive through safe_name, or from the entry number with an
// extension that guess_ext picks from the content.
std::string safe_name(const std::string& name, const std::string& fallback) {
  // Cutting at the last slash of either kind keeps a stored name from choosing a directory:
  // "..\dir/a b.tm2" becomes "a b.tm2", and the loop below makes that "a_b.tm2".
  std::size_t k = name.find_last_of("/\\");
  std::string s = k == std::string::npos ? name : name.substr(k + 1);
  for (char& c : s) {
    unsigned char u = (unsigned char)c;
    bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_';
    if (!ok) c = '_';
  }
  // Leading and trailing dots are trimmed. An empty name, or one of dots only such as "..", has
  // nothing left and yields the fallback.
  std::size_t a = s.find_first_not_of('.');
  if (a == std::string::npos) return fallback;
  std::size_t b = s.find_last_not_of('.');
  s = s.substr(a, b - a + 1);
  if (s.size() > 64) s.resize(64);
  return s.empty() ? fallback : s;
}

// length is the size of the whole entry, while data may be just its beginning; at most 64 bytes of
// it are sniffed. A zero length gives the kind "empty", which has no row in the table and so ends
// as .bin.
std::string guess_ext(const std::string& data, std::int64_t length) {
  std::string kind = length == 0 ? "empty" : sniff("", data.substr(0, std::min<std::size_t>(64, data.size())), length).first;
  // The keys must match the spelling of the kinds sniff returns, because they are compared
  // exactly.
  static constexpr std::pair<const char*, const char*> table[] = {
      {"VOZ2", ".tm2"}, {"VAG", ".vag"}, {"AFS", ".afs"},   {"ELF", ".elf"},   {"IRX", ".irx"},
      {"MPEG-PS", ".pss"}, {"IECS", ".hd"}, {"gzip", ".gz"}, {"ZIP", ".zip"}, {"RIFF", ".riff"},
      {"text", ".txt"}, {"PNG", ".png"}, {"icon.sys", ".sys"}};
  for (const auto& [k, ext] : table)
    if (kind == k) return ext;
  return ".bin";
}

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;

// Finds the most frequent byte in the gaps, looking at no more than the first 4096 bytes of each.
// With no gap bytes to count the answer is 0.
int pad_byte(BinFile& f, const std::vector<Range>& gaps) {
  std::int64_t counts[256] = {};
  std::vector<int> order;
  for (const Range& g : gaps) {
    if (g.first >= g.second) continue;
    f.seek(g.first);
    std::string s = f.read(std::min<std::int64_t>(g.second - g.first, 4096));
    for (unsigned char c : s) {
      // Remembers byte values in order of first appearance, which makes the choice between equal
      // counts repeatable.
      if (counts[c]++ == 0) order.push_back(c);
    }
  }
  if (order.empty()) return 0;
  int best = order[0];
  for (int v : order) {
    // On a tie the value seen first stays, except that zero beats any other: ten FF bytes followed
    // by ten zero bytes give 0.
    if (counts[v] > counts[best] || (counts[v] == counts[best] && v == 0 && best != 0)) best = v;
  }
  return best;
}

// True when the range holds nothing but the given byte; an empty range counts as padding. Reading
// goes in 64 KB blocks, so a large gap does not have to fit in memory.
bool is_pad(BinFile& f, std::int64_t start, std::int64_t end, int byte) {
  if (start >= end) return true;
  f.seek(start);
  std::string buf(65536, '\0');
  while (start < end) {
    std::int64_t want = std::min<std::int64_t>(end - start, 65536);
    std::int64_t got = f.read_into(buf.data(), want);
    // The file ended before the range did and no byte so far differed, so the range passes as
    // padding.
    if (got <= 0) return true;
    for (std::int64_t i = 0; i < got; ++i)
      if ((unsigned char)buf[std::size_t(i)] != byte) return false;
    start += got;
  }
  return true;
}

}  // namespace

// Returns 0 on success and reports problems by throwing. The refusals in this function all come
// before makedirs, so an archive turned down here leaves no new folder behind.
int cmd_unpack(const vove::Val& args) {
  const std::string input = vove::S(args, "file"), folder = vove::S(args, "out");
  need_file(input);
  const std::int64_t size = getsize(input);
  struct stat st;
  // A folder that does not exist yet is fine, since makedirs creates it later. With --force
  // nothing already in the folder is removed, so files of an earlier run can remain beside the new
  // ones.
  if (::stat(folder.c_str(), &st) == 0) {
    if (!console_common::listdir(folder).empty() && !vove::truthy(vove::get(args, "force")))
      throw ToolError(folder + " is not empty (pass --force to write into it)");
  }
  std::string head = read_head(input, 1048576);
  std::string format = vove::S(args, "format");
  // The signature is built with an explicit length of 4, because a plain C string would stop
  // before the zero byte and match only three characters.
  if (format == "auto") format = head.size() >= 4 && head.compare(0, 4, std::string("AFS\0", 4)) == 0 ? "afs" : "toc";
  if (format != "afs") format = "toc";
  vove::Val index = console_common::dict_of({{"tool", "datascan.py"},
                                             {"version", 1},
                                             {"format", format},
                                             {"source", ds_basename(input)},
                                             {"source_size", (long long)size},
                                             {"source_sha256", sha256_file(input)}});
  Pairs entries;
  vove::Val layout;
  std::int64_t floor_scale = 1, header_len = 0;
  std::vector<Range> extra_cover;
  Afs afs;
  bool named = false;
  std::string what;
  if (format == "afs") {
    afs = parse_afs(input);
    entries = afs.entries;
    // Entries may overlap freely in an AFS table; a small file whose entries
    // all point at the same bytes would otherwise fill the disk.
    std::int64_t used = 0;
    for (const auto& e : entries) used += e.second;
    // Some overlap is tolerated: entries of a 1000-byte file may add up to 4000 bytes before this
    // refuses.
    if (used > 4 * size)
      throw ToolError(cfmt("AFS entries overlap (%lld bytes from an %lld-byte file); refusing", (long long)used,
                           (long long)size));
    // The AFS table has a fixed shape, with the count at byte 4 and offset and size pairs from
    // byte 8, both in bytes, so most of this is constant. It uses the same keys as a detected
    // table.
    layout = console_common::dict_of({{"kind", "afs"},
                                      {"n", (long long)afs.count},
                                      {"table_at", 8},
                                      {"count_at", 4},
                                      {"off_scale", 1},
                                      {"size_scale", 1},
                                      {"sentinel", false}});
    if (afs.has_meta) {
      // Stays null unless the raw values are in use, so the index keeps "no raw tail" apart from
      // an empty list.
      vove::Val tail;
      if (afs.raw) {
        std::vector<vove::Val> t;
        for (std::int64_t v : afs.raw_tail) t.emplace_back((long long)v);
        tail = vove::Val::list(t);
      }
      index.d->set("afs", console_common::dict_of({{"meta_where", afs.meta_where},
                                                   {"meta_ptr_at", (long long)afs.meta_ptr_at},
                                                   {"meta_offset", (long long)afs.meta_offset},
                                                   {"meta_length", (long long)afs.meta_length},
                                                   {"name_rule", afs.name_rule},
                                                   {"raw_tail", tail}}));
      // Counts the metadata block, 48 bytes per entry, as covered. Otherwise it would be saved
      // again as an extra range, although its names and dates go into the index. Its start also
      // limits the slot of the entry before it.
      extra_cover.push_back({afs.meta_offset, afs.meta_offset + 48 * afs.count});
      named = true;
    } else {
      index.d->set("afs", console_common::dict_of({{"meta_where", vove::Val()}}));
    }
    header_len = afs.data_start;
    what = "AFS";
  } else {
    std::vector<Cand> cands = detect_toc(head, size, 5);
    vove::Val want_header = vove::get(args, "header");
    std::string want_layout = vove::S(args, "layout");
    // The options select among the candidates already found and keep their order, so cands[0]
    // stays the first of those that match.
    if (!want_header.is_none() || !want_layout.empty()) {
      std::vector<Cand> kept;
      for (Cand& c : cands)
        if ((want_header.is_none() || c.header == vove::to_int(want_header)) &&
            (want_layout.empty() || c.kind == want_layout))
          kept.push_back(std::move(c));
      cands = std::move(kept);
    }
    // Zero accepts any candidate with a non-negative score, but an empty list is still refused
    // below.
    double threshold = vove::truthy(vove::get(args, "force_toc")) ? 0.0 : 0.6;
    if (cands.empty() || cands[0].score < threshold)
      throw Refused(cfmt("no table of contents found in %s (best guess scored %.2f, need %.2f). This format needs "
                         "per-game work: find the loader in Ghidra, or try --layout/--header with --force-toc.",
                         input.c_str(), cands.empty() ? 0.0 : cands[0].score, 0.6));
    const Cand& c = cands[0];
    entries = c.entries;
    layout = console_common::dict_of({{"kind", c.kind},
                                      {"n", (long long)c.n},
                                      {"header", (long long)c.header},
                                      {"count_at", c.count_at < 0 ? vove::Val() : vove::Val((long long)c.count_at)},
                                      {"table_at", (long long)c.table_at},
                                      {"off_scale", (long long)c.off_scale},
                                      {"size_scale", (long long)c.size_scale},
                                      {"sentinel", c.sentinel},
                                      {"table_end", (long long)c.table_end},
                                      {"score", c.score}});
    floor_scale = c.off_scale;
    // -1 means no used entry seen yet. The header runs up to the lowest offset of a used entry:
    // offsets 6144 and 2048 give 2048. Entries of 0/0 must be left out or they would pull it down
    // to 0. If every entry is empty, the end of the table is used.
    header_len = -1;
    for (const auto& e : entries)
      if ((e.first || e.second) && (header_len < 0 || e.first < header_len)) header_len = e.first;
    if (header_len < 0) header_len = c.table_end;
    what = cfmt("%s table at 0x%llx (confidence %.2f)", c.kind.c_str(), (long long)c.table_at, c.score);
  }
  std::int64_t alignment = 1;
  bool any_used = false;
  for (const auto& e : entries) any_used = any_used || e.first || e.second;
  // Without this test a table of empty entries would pass the first divisor and report 2048
  // instead of 1.
  if (any_used)
    for (std::int64_t a : {2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2}) {
      bool ok = true;
      // The largest divisor shared by all used offsets wins. Offsets 2048, 6144 and 6656 fail at
      // 2048 and 1024, because 6656 leaves 512, and settle on 512.
      for (const auto& e : entries)
        if ((e.first || e.second) && pymod(e.first, a) != 0) ok = false;
      if (ok) {
        alignment = a;
        break;
      }
    }
  // A table that stores offsets in units of off_scale cannot express a finer position, so the
  // alignment must not drop below that unit.
  alignment = std::max(alignment, floor_scale);
  index.d->set("layout", layout);
  index.d->set("alignment", (long long)alignment);

  vove::makedirs(vove::path_join(folder, "files"));
  BinFile f(input);
  {
    OutFile h(vove::path_join(folder, "_header.bin"));
    copy_range(f, 0, header_len, &h, nullptr);
    h.close();
  }
  index.d->set("header_file", "_header.bin");
  // Sorted starts of everything that may follow an entry, with the file size as the final stop.
  // The slot of each entry is measured against these.
  std::set<std::int64_t> bounds;
  for (const auto& e : entries)
    if (e.first || e.second) bounds.insert(e.first);
  for (const Range& r : extra_cover) bounds.insert(r.first);
  bounds.insert(size);
  std::set<std::string> used_names;
  std::vector<vove::Val> records;
  std::int64_t written = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [off, sz] = entries[i];
    vove::Val rec = console_common::dict_of({{"index", (long long)i}, {"offset", (long long)off}, {"size", (long long)sz}});
    if (format == "afs") {
      if (named) {
        rec.d->set("name", console_common::latin1(afs.names[i]));
        std::vector<vove::Val> d;
        for (std::int64_t v : afs.dates[i]) d.emplace_back((long long)v);
        rec.d->set("date", vove::Val::list(d));
      } else {
        rec.d->set("name", vove::Val());
        rec.d->set("date", vove::Val());
      }
    }
    // An empty table position writes no file but still gets a record, so the position in the list
    // stays equal to the index in the table.
    if (off == 0 && sz == 0) {
      rec.d->set("file", vove::Val());
      rec.d->set("slot", 0);
      rec.d->set("empty", true);
      records.push_back(rec);
      continue;
    }
    // Strictly greater than off, so entries sharing an offset share the same slot. With starts
    // 2048 and 6144 in a 10000-byte file, the slots are 4096 and 3856. An entry of size 0 gets
    // slot 0.
    auto up = bounds.upper_bound(off);
    std::int64_t slot = sz == 0 ? 0 : (up == bounds.end() ? size : *up) - off;
    rec.d->set("slot", (long long)slot);
    f.seek(off);
    std::string lead = f.read(std::min<std::int64_t>(sz, 64));
    std::string name;
    // The empty fallback makes an unusable stored name take the same path as a missing one.
    std::string safe = named && !afs.names[i].empty() ? safe_name(afs.names[i], "") : "";
    // Entry 7 stored as "a.tm2" becomes "0007_a.tm2"; without a name it is "0007" plus the guessed
    // extension. The length passed to guess_ext is cut to what the file still holds after off, so
    // an entry starting at or past the end counts as empty.
    if (!safe.empty())
      name = cfmt("%04zu_", i) + safe;
    else
      name = cfmt("%04zu", i) + guess_ext(lead, std::min<std::int64_t>(sz, std::max<std::int64_t>(0, size - off)));
    while (used_names.count(name)) name = "_" + name;
    used_names.insert(name);
    // Copied in blocks while hashing: an entry may be a movie of gigabytes.
    Sha256 hash;
    OutFile out(vove::path_join(vove::path_join(folder, "files"), name));
    copy_range(f, off, sz, &out, &hash);
    out.close();
    rec.d->set("file", "files/" + name);
    rec.d->set("sha256", hash.hex());
    records.push_back(rec);
    // Counts files, not table positions, so the totals printed at the end leave out 0/0 entries.
    ++written;
  }
  std::vector<Range> cover = extra_cover;
  for (const auto& e : entries)
    if (e.first || e.second) cover.push_back({e.first, e.first + e.second});
  std::sort(cover.begin(), cover.end());
  std::vector<Range> gaps;
  // Walks the sorted ranges with cursor at the furthest byte covered so far, which also copes with
  // overlaps. With a header of 2048, entries at 2048-3000 and 4096-5000 and a file of 6144 bytes,
  // the gaps are 3000-4096 and 5000-6144.
  std::int64_t cursor = header_len, data_end = header_len;
  for (const Range& r : cover) {
    if (r.first > cursor) gaps.push_back({cursor, r.first});
    cursor = std::max(cursor, r.second);
    data_end = std::max(data_end, r.second);
  }
  if (cursor < size) gaps.push_back({cursor, size});
  // One value serves the whole archive and must be known before the gaps are judged. A gap filled
  // evenly with a different byte is therefore saved as an extra.
  int pad = pad_byte(f, gaps);
  std::vector<vove::Val> extras;
  for (const Range& g : gaps) {
    if (is_pad(f, g.first, g.second, pad)) continue;
    // The name carries the start offset in hex: a gap at 5000 is saved as _extra_00001388.bin.
    std::string name = cfmt("_extra_%08llx.bin", (long long)g.first);
    OutFile out(vove::path_join(folder, name));
    copy_range(f, g.first, g.second - g.first, &out, nullptr);
    out.close();
    // after_last marks data behind the end of all covered ranges, as opposed to data between two
    // of them.
    extras.push_back(console_common::dict_of({{"offset", (long long)g.first},
                                              {"length", (long long)(g.second - g.first)},
                                              {"file", name},
                                              {"after_last", g.first >= data_end}}));
  }
  index.d->set("pad_byte", pad);
  index.d->set("extras", vove::Val::list(extras));
  index.d->set("entries", vove::Val::list(records));
  vove::DumpOpts o;
  o.indent = 1;
  // Written after the files it names, so a failure earlier in the run leaves no new index for a
  // half-finished folder.
  write_bytes(vove::path_join(folder, "index.json"), vove::dumps(index, o));
  // Returns before the plain messages below, so that the output holds nothing but the JSON.
  if (vove::truthy(vove::get(args, "json"))) {
    vove::DumpOpts j;
    j.indent = 2;
    vove::print(vove::dumps(console_common::dict_of({{"out", folder},
                                                     {"format", format},
                                                     {"entries", (long long)written},
                                                     {"alignment", (long long)alignment},
                                                     {"extras", (long long)extras.size()}}),
                            j));
    return 0;
  }
  console_common::say(cfmt("unpacked %lld entries from ", (long long)written) + input + " (" + what +
                      cfmt(", %lld-byte alignment) into ", (long long)alignment) + folder);
  if (!extras.empty())
    vove::print(cfmt("kept %zu byte range(s) outside the entries as _extra_*.bin (repack puts them back)", extras.size()));
  console_common::say("edit the files (same names), then: datascan.py repack " + folder + " --out <new archive>");
  return 0;
}

}  // namespace vevazizov::datascan
