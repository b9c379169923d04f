// Printable strings with their offsets, in ASCII, UTF-16LE and Shift-JIS,
// read chunk by chunk with a carried tail so that a string split across two
// reads is found whole.
#include <algorithm>
#include <cstring>
#include <queue>

#include "runtime/cp932.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {

using console_common::cfmt;

namespace {

constexpr const char* kPassNames[3] = {"ascii", "utf16le", "sjis"};

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF); }
bool sjis_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
bool sjis_single(unsigned char c) { return printable(c) || (c >= 0xA1 && c <= 0xDF); }

bool tail_byte(int pass, unsigned char c) {
  if (printable(c)) return true;
  if (pass == 1) return c == 0x00;
  if (pass == 2) return c >= 0x81 && c <= 0xFC;
  return false;
}

std::string lower_full(const std::string& text) {
  std::vector<std::uint32_t> cps = vove::ucase_detail::u32(text);
  std::string out;
  for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> find_runs(const std::string& data, const std::string& encoding,
                                                              std::int64_t min) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  const unsigned char* d = (const unsigned char*)data.data();
  const std::uint64_t size = data.size();
  if (encoding == "sjis") {
    std::uint64_t i = 0;
    while (i < size) {
      std::uint64_t j = i;
      while (j < size) {
        if (sjis_single(d[j])) {
          ++j;
        } else if (sjis_lead(d[j]) && j + 1 < size && sjis_trail(d[j + 1])) {
          j += 2;
        } else {
          break;
        }
      }
      if (j == i) {
        ++i;
      } else {
        runs.push_back({i, j - i});
        i = j;
      }
    }
    return runs;
  }
  const bool wide = encoding != "ascii";
  const std::uint64_t umin = min < 0 ? 0 : std::uint64_t(min);
  std::uint64_t p = 0;
  while (p <= size) {
    std::uint64_t c = 0;
    if (!wide) {
      while (p + c < size && printable(d[p + c])) ++c;
    } else {
      while (p + 2 * c + 1 < size && printable(d[p + 2 * c]) && d[p + 2 * c + 1] == 0) ++c;
    }
    if (c < umin) {
      p += c == 0 ? 1 : (wide ? 2 * c : c);
    } else if (c == 0) {
      runs.push_back({p, 0});
      p += 1;
    } else {
      runs.push_back({p, wide ? 2 * c : c});
      p += wide ? 2 * c : c;
    }
  }
  return runs;
}

std::optional<std::string> decode_run(const std::string& encoding, const std::string& bytes, std::int64_t min) {
  if (encoding == "utf16le") {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) out += bytes[i];
    return out;
  }
  if (encoding == "ascii") return bytes;
  std::vector<std::uint32_t> cps;
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char c = (unsigned char)bytes[i];
    if (c < 0x80) {
      cps.push_back(c);
      ++i;
    } else if (c >= 0xA1 && c <= 0xDF) {
      cps.push_back(c + 0xFEC0u);
      ++i;
    } else {
      if (i + 1 >= bytes.size()) return std::nullopt;
      unsigned char t = (unsigned char)bytes[i + 1];
      int row = (c >= 0x81 && c <= 0x9F) ? c - 0x81 : (c >= 0xE0 && c <= 0xFC) ? c - 0xC1 : -1;
      if (row < 0 || t < 0x40 || t > 0xFC) return std::nullopt;
      std::uint16_t cp = vove::cp932::DBCS[row][t - 0x40];
      if (!cp) return std::nullopt;
      cps.push_back(cp);
      i += 2;
    }
  }
  std::int64_t total = std::int64_t(cps.size()), wide = 0, kana = 0;
  for (std::uint32_t cp : cps) {
    if (cp < 0x80) continue;
    ++wide;
    bool full = cp >= 0xFF01 && cp <= 0xFF5E, jp = cp >= 0x3000 && cp <= 0x30FF, han = cp >= 0x4E00 && cp <= 0x9FFF;
    if (!full && !jp && !han) return std::nullopt;
    if (full || jp) ++kana;
  }
  if (wide < 2 || total < min || 2 * wide < total) return std::nullopt;
  if (2 * kana < wide) return std::nullopt;
  std::string out;
  for (std::uint32_t cp : cps) out += vove::utf8(cp);
  return out;
}

void iter_strings(const std::string& path, std::int64_t min, const std::string& encoding,
                  void (*take)(void* user, StrRow&& row), void* user) {
  std::vector<int> passes;
  if (encoding == "ascii") passes = {0};
  else if (encoding == "utf16le") passes = {1};
  else if (encoding == "sjis") passes = {2};
  else if (encoding == "all") passes = {0, 1, 2};
  BinFile f(path);
  for (int pass : passes) {
    const std::string name = kPassNames[pass];
    f.seek(0);
    std::string carry, buffer;
    std::int64_t base = 0;
    for (;;) {
      std::string piece = f.read(chunk());
      buffer = carry;
      buffer += piece;
      if (buffer.empty()) break;
      std::int64_t cut = std::int64_t(buffer.size());
      if (!piece.empty()) {
        const std::int64_t floor = std::max<std::int64_t>(0, std::int64_t(buffer.size()) - 1048576);
        while (cut > floor && tail_byte(pass, (unsigned char)buffer[std::size_t(cut - 1)])) --cut;
      }
      for (const auto& [start, len] : find_runs(buffer, name, min)) {
        if (!piece.empty() && std::int64_t(start) >= cut) break;
        std::string bytes = buffer.substr(std::size_t(start), std::size_t(len));
        if (auto text = decode_run(name, bytes, min)) take(user, StrRow{base + std::int64_t(start), pass, std::move(*text)});
      }
      if (piece.empty()) break;
      carry = buffer.substr(std::size_t(cut));
      base += cut;
    }
  }
}

namespace {

struct Collect {
  std::string needle;
  std::int64_t max = 0;
  std::int64_t kept = 0;
  std::uint64_t seq = 0;
  // With a positive --max only the first max rows by (offset, pass) can be
  // shown: a bounded heap holds them and the rest are only counted, so a
  // file of gigabytes cannot fill memory with rows.
  struct Item {
    std::int64_t offset;
    int pass;
    std::uint64_t seq;
    std::string text;
    bool operator<(const Item& o) const {
      if (offset != o.offset) return offset < o.offset;
      if (pass != o.pass) return pass < o.pass;
      return seq < o.seq;
    }
  };
  std::priority_queue<Item> heap;
  std::vector<Item> all;
};

void collect(void* user, StrRow&& row) {
  Collect& c = *static_cast<Collect*>(user);
  if (!c.needle.empty() && lower_full(row.text).find(c.needle) == std::string::npos) return;
  ++c.kept;
  Collect::Item it{row.offset, row.pass, c.seq++, std::move(row.text)};
  if (c.max > 0) {
    if (std::int64_t(c.heap.size()) < c.max) {
      c.heap.push(std::move(it));
    } else if (it < c.heap.top()) {
      c.heap.pop();
      c.heap.push(std::move(it));
    }
  } else {
    c.all.push_back(std::move(it));
  }
}

}  // namespace

int cmd_strings(const vove::Val& args) {
  const std::string file = vove::S(args, "file");
  need_file(file);
  const std::int64_t min = vove::to_int(vove::get(args, "min"));
  if (min < 0) throw ToolError("--min must be 0 or more");
  const std::string encoding = vove::S(args, "encoding"), grep = vove::S(args, "grep");
  Collect c;
  if (!grep.empty()) c.needle = lower_full(grep);
  c.max = vove::to_int(vove::get(args, "max"));
  iter_strings(file, min, encoding, collect, &c);
  std::vector<Collect::Item> rows;
  if (c.max > 0) {
    while (!c.heap.empty()) {
      rows.push_back(std::move(const_cast<Collect::Item&>(c.heap.top())));
      c.heap.pop();
    }
    std::reverse(rows.begin(), rows.end());
  } else {
    rows = std::move(c.all);
    std::stable_sort(rows.begin(), rows.end(), [](const Collect::Item& a, const Collect::Item& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.pass < b.pass;
    });
    if (c.max < 0) rows.resize(std::size_t(std::max<std::int64_t>(0, std::int64_t(rows.size()) + c.max)));
  }
  const std::int64_t shown = std::int64_t(rows.size());
  if (vove::truthy(vove::get(args, "json"))) {
    std::vector<vove::Val> out;
    for (auto& r : rows)
      out.push_back(console_common::dict_of({{"offset", (long long)r.offset}, {"encoding", kPassNames[r.pass]}, {"text", r.text}}));
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    vove::print(vove::dumps(vove::Val::list(out), o));
    return 0;
  }
  for (const auto& r : rows) {
    std::string col = encoding == "ascii" ? "" : cfmt("%-7s ", kPassNames[r.pass]);
    vove::out("0x" + console_common::hex08(r.offset) + "  " + col + r.text + "\n");
  }
  if (shown < c.kept) vove::print(cfmt("... %zu more (raise --max)", std::size_t(c.kept - shown)));
  return 0;
}

}  // namespace vevazizov::datascan
