// The analyser's shared records and views: bounds-checked reads, JSON-safe
// text, the overview and symbol objects and the address conversions.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "server/base/base.h"
#include "server/re/re.h"

namespace re {

// Gives the format readers bounds-checked number and string reads, then turns the Report they fill
// into JSON and answers address and symbol lookups on it. A read out of range yields zero or an
// empty string instead of an error, so callers that must tell a stored zero from a missing one ask
// fits first. Names taken from a file pass through jstr on their way into the JSON. The address
// lookups try sections before segments, since sections are the narrower ranges.
uint16_t Rd::u16(uint64_t off) const {
  if (!fits(off, 2)) return 0;
  uint16_t a = static_cast<uint8_t>(data[off]), b = static_cast<uint8_t>(data[off + 1]);
  return le ? static_cast<uint16_t>(a | (b << 8)) : static_cast<uint16_t>((a << 8) | b);
}

uint32_t Rd::u32(uint64_t off) const {
  if (!fits(off, 4)) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + off);
  if (le) return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// A value cut off by the end of the data keeps the half that is present and reads zero for the
// other. The test before off + 4 keeps the sum from wrapping to the start.
uint64_t Rd::u64(uint64_t off) const {
  uint64_t a = u32(off), b = off > UINT64_MAX - 4 ? 0 : u32(off + 4);
  return le ? (a | (b << 32)) : ((a << 32) | b);
}

std::string Rd::cstr(uint64_t off, size_t max) const {
  if (off >= data.size()) return {};
  size_t n = std::min<uint64_t>(max, data.size() - off);
  const char* p = data.data() + off;
  const void* z = memchr(p, 0, n);
  return std::string(p, z ? static_cast<const char*>(z) - p : n);
}

std::string hex(uint64_t value) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

Json jstr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = s[i];
    if ((c >= 0x20 && c <= 0x7E) || c == 9 || c == 10 || c == 13) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char d = s[i + k];
      ok = d >= 0x80 && d <= 0xBF;
    }
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      // Only this one byte is escaped and the scan resumes at the next. The bytes C3 28 become the
      // text \xc3 and an opening parenthesis, because 28 is no continuation byte.
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    }
  }
  return Json(std::move(out));
}

bool starts(std::string_view bytes, std::string_view prefix, uint64_t pos) {
  return pos <= bytes.size() && prefix.size() <= bytes.size() - pos && bytes.compare(pos, prefix.size(), prefix) == 0;
}

std::string flagstr(bool r, bool w, bool x) {
  return std::string(r ? "r" : "-") + (w ? "w" : "-") + (x ? "x" : "-");
}

static double round3(double h) { return std::round(h * 1000.0) / 1000.0; }

// Shannon entropy in bits per byte, from 0 for one repeated value to 8 for an even spread. Two
// values that each fill half the input give 1.0.
double entropy(std::string_view bytes) {
  if (bytes.empty()) return 0;
  uint64_t count[256] = {};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  // Four tables break the store-to-load chain on runs of equal bytes.
  uint64_t c1[256] = {}, c2[256] = {}, c3[256] = {};
  for (; i + 4 <= n; i += 4) {
    ++count[p[i]];
    ++c1[p[i + 1]];
    ++c2[p[i + 2]];
    ++c3[p[i + 3]];
  }
  for (; i < n; ++i) ++count[p[i]];
  double h = 0, dn = static_cast<double>(n);
  for (int v = 0; v < 256; ++v) {
    uint64_t c = count[v] + c1[v] + c2[v] + c3[v];
    // An absent value must be skipped: log2(0) is minus infinity, and zero times that is not a
    // number.
    if (!c) continue;
    double q = c / dn;
    h -= q * std::log2(q);
  }
  return round3(h);
}

// Measures a range once and charges its length to the budget; a repeat is free. A range larger
// than what is left is refused without being charged, so a smaller one may still succeed later.
// The caller must keep off within the data, because substr throws past its end.
std::optional<double> EntropyMemo::of(const std::string& data, uint64_t off, uint64_t n) {
  auto key = std::make_pair(off, n);
  if (auto it = done.find(key); it != done.end()) return it->second;
  if (n > budget) {
    exhausted = true;
    return std::nullopt;
  }
  budget -= n;
  double h = entropy(std::string_view(data).substr(off, n));
  done.emplace(key, h);
  return h;
}

Json section_json(const Blob& b, const Section& s, EntropyMemo* memo) {
  Json o;
  o["name"] = jstr(s.name);
  o["addr"] = hex(s.addr);
  o["offset"] = hex(s.offset);
  o["size"] = Json(static_cast<double>(s.size));
  o["vsize"] = Json(static_cast<double>(s.vsize));
  o["flags"] = s.flags;
  if (s.size != 0) {
    // Clamped to the bytes present: size 0x400 at offset 0xF00 of a 0x1000-byte file measures
    // 0x100. A range wholly outside shows entropy 0, whereas one refused by the memo shows no
    // entropy.
    uint64_t n = s.offset >= b.data.size() ? 0 : std::min<uint64_t>(s.size, b.data.size() - s.offset);
    if (n == 0) {
      o["entropy"] = 0.0;
    } else if (memo) {
      if (auto h = memo->of(b.data, s.offset, n)) o["entropy"] = *h;
    } else {
      o["entropy"] = entropy(std::string_view(b.data).substr(s.offset, n));
    }
  }
  return o;
}

Json symbol_json(const Symbol& s) {
  Json o;
  o["name"] = jstr(s.name);
  o["kind"] = s.kind;
  o["addr"] = hex(s.addr);
  if (s.size) o["size"] = Json(static_cast<double>(s.size));
  if (!s.lib.empty()) o["lib"] = jstr(s.lib);
  o["where"] = s.imported ? "import" : s.exported ? "export" : "internal";
  return o;
}

Json json_string_list(const std::vector<std::string>& list) {
  JsonArray a;
  a.reserve(list.size());
  for (const auto& s : list) a.push_back(jstr(s));
  return Json(std::move(a));
}

Json overview_json(const Blob& b, const Report& r) {
  Json o;
  o["path"] = jstr(b.path);
  o["bytes"] = Json(static_cast<double>(b.size));
  o["sha256"] = b.sha256();
  if (b.truncated) o["sha256_note"] = "hash of the part that was read";
  o["format"] = r.format;
  o["kind"] = r.kind;
  // A model file names its own architecture: that text is the file's, not
  // one of the processor words the executable readers choose.
  if (!r.arch.empty()) o["arch"] = jstr(r.arch);
  if (r.bits) o["bits"] = Json(static_cast<double>(r.bits));
  if (!r.os.empty()) o["os"] = r.os;
  o["endian"] = r.endian;
  if (!r.language.empty()) o["language"] = r.language;
  if (r.has_entry) o["entry"] = hex(r.entry);
  if (r.has_image_base) o["image_base"] = hex(r.image_base);
  o["entropy"] = entropy(b.data);
  // Sections and segments share one budget of the file's length. Ranges that do not overlap fit in
  // it; a segment equal to a section costs nothing, and other overlaps are charged in full.
  EntropyMemo memo(b.data.size());
  if (!r.sections.empty()) {
    JsonArray a;
    for (const auto& s : r.sections) {
      if (a.size() >= 300) break;
      a.push_back(section_json(b, s, &memo));
    }
    o["sections"] = Json(std::move(a));
  }
  if (!r.segments.empty()) {
    JsonArray a;
    for (const auto& s : r.segments) {
      if (a.size() >= 100) break;
      a.push_back(section_json(b, s, &memo));
    }
    o["segments"] = Json(std::move(a));
  }
  if (!r.libraries.empty()) o["libraries"] = json_string_list(r.libraries);
  double total = 0, imports = 0, exports = 0, funcs = 0;
  JsonArray preview;
  for (const auto& s : r.symbols) {
    ++total;
    if (s.imported) ++imports;
    if (s.exported) {
      ++exports;
      if (preview.size() < 60) preview.push_back(symbol_json(s));
    }
    if (s.kind == "function" && !s.imported) ++funcs;
  }
  Json counts;
  counts["total"] = total;
  counts["imports"] = imports;
  counts["exports"] = exports;
  counts["defined_functions"] = funcs;
  o["symbol_counts"] = counts;
  if (!preview.empty()) o["exports_preview"] = Json(std::move(preview));
  if (!r.mitigations.empty()) o["mitigations"] = Json(JsonObject(r.mitigations.begin(), r.mitigations.end()));
  for (const auto& [k, v] : r.extra) o[k] = v;
  std::vector<std::string> limitations = r.limitations;
  if (memo.exhausted)
    limitations.push_back("Sections overlap too much to measure the entropy of each; some sections show none.");
  o["findings"] = json_string_list(r.findings);
  o["notes"] = json_string_list(r.notes);
  o["limitations"] = json_string_list(limitations);
  o["unknowns"] = json_string_list(r.unknowns);
  o["evidence_rule"] = "Facts come from the file's own structures at the offsets shown. Nothing here was executed.";
  return o;
}

// Comparing off - offset with size avoids a sum that could overflow. The result points into r, so
// it is valid only while those lists stay unchanged.
const Section* section_at(const Report& r, uint64_t off) {
  for (const auto* list : {&r.sections, &r.segments})
    for (const auto& s : *list)
      if (s.size && off >= s.offset && off - s.offset < s.size) return &s;
  return nullptr;
}

// An address of 0 is taken as not mapped and passed over. Offset 0x1234 in a range at offset
// 0x1000 and address 0x401000 gives 0x401234; UINT64_MAX means no match.
uint64_t off_to_va(const Report& r, uint64_t off) {
  for (const auto* list : {&r.sections, &r.segments})
    for (const auto& s : *list)
      if (s.size && s.addr && off >= s.offset && off - s.offset < s.size) return off - s.offset + s.addr;
  return UINT64_MAX;
}

// Uses the size in the file, not vsize: with address 0x5000, size 0x200 and vsize 0x1000, address
// 0x5300 has no byte in that range and the search goes on.
uint64_t va_to_off(const Report& r, uint64_t va) {
  for (const auto* list : {&r.sections, &r.segments})
    for (const auto& s : *list)
      if (s.size && va >= s.addr && va - s.addr < s.size) return va - s.addr + s.offset;
  return UINT64_MAX;
}

uint64_t parse_addr(const std::string& text) {
  int base = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 16 : 0;
  const char* p = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(p, &end, base);
  // strtoull accepts a sign; a user's address never has one.
  size_t k = 0;
  while (p[k] == ' ' || (p[k] >= 9 && p[k] <= 13)) ++k;
  // strtoull would turn -1 into the largest 64-bit value rather than fail, so the sign is looked
  // for after the same blanks it skips.
  if (end == p || errno == ERANGE || p[k] == '-' || p[k] == '+') throw std::runtime_error("Not an address: " + text);
  return v;
}

static std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Three passes run from strict to loose: the equal name, then equal but for one leading
// underscore, then a part of the name in any letter case. Thus main finds _main before Domain.
// Imports never match, and the loosest pass also needs a nonzero address.
const Symbol* find_symbol(const Report& r, const std::string& name) {
  for (const auto& s : r.symbols)
    if (!s.imported && s.name == name) return &s;
  for (const auto& s : r.symbols)
    if (!s.imported && (s.name == "_" + name || "_" + s.name == name)) return &s;
  std::string want = lower(name);
  for (const auto& s : r.symbols)
    if (!s.imported && s.addr != 0 && lower(s.name).find(want) != std::string::npos) return &s;
  return nullptr;
}

// Equal content shares a folder, named by the first 16 hex digits of its SHA-256. A failure to
// create it is swallowed and the path still returned, so the caller meets the error on use.
std::string re_cache_dir(const Blob& b) {
  std::string dir = re_root() + "/cache/" + b.sha256().substr(0, 16);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace re
