// SQLite databases: header fields and the schema table walked from page 1.
// The walk keeps its own stack and stops after a fixed number of page
// visits, so cycles and deep trees in a crafted file end quickly. A page may
// claim 65,535 cells and be named again and again, so the cells are bounded
// over the whole walk as well, and only the children that can still be
// visited are kept.
#include "server/re/re.h"

namespace re {

namespace {

constexpr int kMaxVisits = 2000;
constexpr size_t kMaxRows = 1000;
// Leaf cells decoded in one walk. A real schema stores a row from every
// cell, and the rows stop at kMaxRows, so only cells without a row (a
// damaged or crafted file) ever use up more than a few thousand of these.
constexpr uint64_t kMaxCells = 200000;
const char kEllipsis[] = "\xe2\x80\xa6";

uint64_t varint(const std::string& d, uint64_t& p) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    unsigned char c = p < d.size() ? d[p] : 0;
    ++p;
    if (i == 8) return (v << 8) | c;
    v = (v << 7) | (c & 0x7F);
    if (!(c & 0x80)) return v;
  }
  return v;
}

// One leaf cell's record, values as text; the page ends at page_end.
std::vector<std::string> record(const std::string& d, uint64_t cell, uint64_t page_end) {
  uint64_t p = cell;
  varint(d, p);  // payload length
  varint(d, p);  // row id
  uint64_t rec = p;
  uint64_t hsize = varint(d, p);
  uint64_t hend = sat_add(rec, hsize);
  std::vector<uint64_t> types;
  while (p < hend && p < d.size() && types.size() < 64) types.push_back(varint(d, p));
  // A schema row is made of the first five values: a shorter record is
  // not one, and the values after the fifth are never shown.
  if (types.size() < 5) return {};
  types.resize(5);
  std::vector<std::string> out;
  uint64_t v = hend;
  Rd be{d, false};
  for (uint64_t t : types) {
    std::string text;
    uint64_t n = 0;
    if (t >= 1 && t <= 6) {
      static const int sizes[] = {0, 1, 2, 3, 4, 6, 8};
      n = sizes[t];
      int64_t x = 0;
      for (uint64_t k = 0; k < n; ++k) x = (x << 8) | be.u8(v + k);
      if (n < 8 && (x >> (8 * n - 1)) & 1) x -= int64_t{1} << (8 * n);
      text = std::to_string(x);
    } else if (t == 8 || t == 9) {
      text = t == 8 ? "0" : "1";
    } else if (t == 7) {
      n = 8;
    } else if (t >= 12) {
      n = (t - 12) / 2;
      if (v < page_end && v < d.size()) {
        uint64_t avail = std::min(page_end, static_cast<uint64_t>(d.size())) - v;
        text = d.substr(v, std::min(n, avail));
        if (n > avail) text += kEllipsis;
      }
    }
    out.push_back(std::move(text));
    v = sat_add(v, n);
  }
  return out;
}

}  // namespace

void parse_sqlite(const Blob& b, Report& r) {
  const std::string& d = b.data;
  r.format = "SQLite";
  r.kind = "database";
  Rd be{d, false};
  uint64_t page = d.size() < 18 ? 0 : be.u16(16);
  if (page == 1) page = 65536;
  r.extra["page_size"] = Json(static_cast<double>(page));
  r.extra["pages"] = Json(static_cast<double>(d.size() < 32 ? 0 : be.u32(28)));
  uint32_t enc = d.size() < 60 ? 0 : be.u32(56);
  r.extra["text_encoding"] = enc == 1 ? "UTF-8" : enc == 2 ? "UTF-16le" : "UTF-16be";
  JsonArray rows;
  size_t tables = 0;
  // Every page named counts as a visit, page 0 and pages outside the file
  // included, so of the pages waiting only the next (kMaxVisits - visits)
  // can still be read: the stack holds no more than those.
  std::vector<uint64_t> stack = {1};
  int visits = 0;
  uint64_t cells_left = kMaxCells;
  while (!stack.empty() && visits < kMaxVisits && cells_left > 0) {
    uint64_t n = stack.back();
    stack.pop_back();
    ++visits;
    if (n == 0) continue;
    uint64_t start = sat_mul(n - 1, page);
    uint64_t head = sat_add(start, n == 1 ? 100 : 0);
    if (!be.fits(head, 12)) continue;
    uint8_t type = be.u8(head);
    uint16_t cells = be.u16(head + 3);
    if (cells == 0) continue;
    uint64_t ptrs = head + (type == 5 ? 12 : 8), page_end = sat_add(start, page);
    if (type == 5) {
      // The children in order (the cells', then the right-most one), as
      // many as can still be visited; they go first, before the pages that
      // were waiting already.
      const size_t room = static_cast<size_t>(kMaxVisits - visits);
      std::vector<uint64_t> kids;
      for (uint32_t i = 0; i < cells && kids.size() < room; ++i)
        kids.push_back(be.u32(sat_add(start, be.u16(ptrs + 2ull * i))));
      if (kids.size() < room) kids.push_back(be.u32(head + 8));
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
      if (stack.size() > room) stack.erase(stack.begin(), stack.end() - room);
    } else if (type == 13) {
      for (uint32_t i = 0; i < cells && rows.size() < kMaxRows && cells_left > 0; ++i, --cells_left) {
        auto vals = record(d, sat_add(start, be.u16(ptrs + 2ull * i)), page_end);
        if (vals.size() < 5) continue;
        Json row;
        row["type"] = jstr(vals[0]);
        row["name"] = jstr(vals[1]);
        row["table"] = jstr(vals[2]);
        row["rootpage"] = jstr(vals[3]);
        row["sql"] = jstr(std::string_view(vals[4]).substr(0, 4000));
        if (vals[0] == "table") ++tables;
        rows.push_back(std::move(row));
      }
    }
  }
  size_t others = rows.size() - tables;
  r.extra["schema"] = Json(std::move(rows));
  r.findings.push_back(std::to_string(tables) + " tables and " + std::to_string(others) +
                       " other schema objects (indexes, views, triggers). Long CREATE statements that spill to "
                       "overflow pages end with " + kEllipsis);
}

}  // namespace re
