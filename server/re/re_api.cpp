// The analyser's routes under "/api/re/": upload, inspect, the listings
// (strings, symbols, hex, find), disassembly, decompilation and archives.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "server/base/base.h"
#include "server/http/http.h"
#include "server/re/re.h"

namespace {

using namespace re;

// A JSON number truncated toward zero to 32 bits; outside the range it is the
// smallest 32-bit value; absent (or not a number) gives the default.
int num(const Json& body, const char* key, int dflt) {
  // NaN and infinities also fail the range test below, so they come back as INT32_MIN, not as the
  // default.
  const Json* v = body.get(key);
  if (!v || !v->is_number()) return dflt;
  double d = std::trunc(v->as_number());
  if (!(d >= INT32_MIN && d <= INT32_MAX)) return INT32_MIN;
  return static_cast<int>(d);
}

// Values that num() could not hold arrive here as INT32_MIN and so end at lo: a "limit" of 1e12 in
// strings_route becomes 1, not 5000, while 9000 does become 5000.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Only a JSON true counts; the string "true", the number 1 and an absent key all read as false.
bool is_true(const Json& body, const char* key) {
  const Json* v = body.get(key);
  return v && v->is_bool() && v->as_bool();
}

// ASCII letters only, so the length stays the same and UTF-8 multibyte characters pass through
// unchanged. Filters go through this once, and each route then compares them with text lowered the
// same way.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Adds where a file offset lies. Both keys are optional: "section" is left out when no section
// covers the offset, and "addr" when off_to_va gives UINT64_MAX, its mark for no address.
void place(Json& o, const Report& r, uint64_t off) {
  if (const Section* s = section_at(r, off)) o["section"] = jstr(s->name);
  uint64_t va = off_to_va(r, off);
  if (va != UINT64_MAX) o["addr"] = hex(va);
}

Json providers() {
  Json o;
  o["rizin"] = which_any({"rizin"});
  o["llvm-objdump"] = which_any({"llvm-objdump"});
  o["objdump"] = which_any({"objdump"});
  o["otool"] = which_any({"otool"});
  // Tools that may be installed as a batch file are looked up under the .bat name as well.
  o["ghidra"] = which_any({"analyzeHeadless", "analyzeHeadless.bat"});
  o["jadx"] = which_any({"jadx", "jadx.bat"});
  o["java"] = which_any({"java"});
  o["node"] = which_any({"node"});
  o["install_hint"] =
      "Settings > Tools: rizin (Windows), JADX and Ghidra install portably; on Linux \"sudo apt install rizin "
      "binutils\", on macOS \"brew install rizin\".";
  return o;
}

// Pages through the strings by counting them as they stream past, so only the requested page is
// ever held in memory.
Json strings_route(const Blob& b, const Json& body) {
  Report r = analyse(b, "");
  int min = clamp(num(body, "min", 6), 3, 200);
  int limit = clamp(num(body, "limit", 300), 1, 5000);
  int offset = std::max(0, num(body, "offset", 0));
  std::string filter = lower(get_string(body, "filter"));
  bool interesting = is_true(body, "interesting");
  double total = 0;
  JsonArray list;
  // The 2000000 bounds the strings passing the text filter, before tags are looked at. With
  // "interesting" set, untagged strings use up that allowance too, although they are not in the
  // total.
  scan_strings(b.data, min, filter, 2000000, [&](uint64_t off, std::string_view text, const char* enc) {
    // Tags are decided only where they matter: every string when only tagged
    // ones count, otherwise the listed ones.
    std::string tag;
    if (interesting) {
      tag = string_tag(text);
      if (tag.empty()) return;
    }
    // Counting goes on after the page is full, so "total" covers every match the scan delivered.
    // As it is raised before the test below, offset 10 with limit 5 lists the 11th to the 15th
    // match.
    ++total;
    if (total <= offset || list.size() >= static_cast<size_t>(limit)) return;
    if (!interesting) tag = string_tag(text);
    Json o;
    o["offset"] = hex(off);
    // The view is valid only during this call, so the text has to be turned into JSON here. The
    // cut is at 1000 bytes, but the tag was decided on the whole string.
    o["text"] = jstr(text.substr(0, 1000));
    o["enc"] = enc;
    place(o, r, off);
    if (!tag.empty()) o["tag"] = tag;
    list.push_back(std::move(o));
  });
  Json out;
  out["total"] = total;
  // The size must be read before the list is moved out on the next line.
  out["returned"] = Json(static_cast<double>(list.size()));
  out["strings"] = Json(std::move(list));
  return out;
}

Json symbols_route(const Blob& b, const Json& body) {
  Report r = analyse(b, get_string(body, "arch"));
  std::string filter = lower(get_string(body, "filter"));
  std::string where = get_string(body, "where");
  int limit = clamp(num(body, "limit", 400), 1, 10000);
  int offset = std::max(0, num(body, "offset", 0));
  double total = 0;
  JsonArray list;
  for (const auto& s : r.symbols) {
    // The filter may match either the symbol's name or its library, so a library name lists what
    // is imported from it.
    if (!filter.empty() && lower(s.name).find(filter) == std::string::npos &&
        lower(s.lib).find(filter) == std::string::npos)
      continue;
    // A symbol that is both imported and exported shows up under either choice, and "internal"
    // takes those that are neither. Any other value of "where", the empty one included, lets all
    // symbols through.
    if (where == "import" && !s.imported) continue;
    if (where == "export" && !s.exported) continue;
    if (where == "internal" && (s.imported || s.exported)) continue;
    ++total;
    if (total > offset && list.size() < static_cast<size_t>(limit)) list.push_back(symbol_json(s));
  }
  Json out;
  out["total"] = total;
  out["returned"] = Json(static_cast<double>(list.size()));
  out["symbols"] = Json(std::move(list));
  return out;
}

// "addr" is a virtual address and wins over "at", which is a file offset; with neither, the dump
// starts at 0.
Json hex_route(const Blob& b, const Json& body) {
  Report r = analyse(b, "");
  std::string addr = get_string(body, "addr"), at = get_string(body, "at");
  int length = clamp(num(body, "length", 512), 16, 65536);
  uint64_t start = 0;
  if (!addr.empty()) {
    start = va_to_off(r, parse_addr(addr));
    if (start == UINT64_MAX) throw std::runtime_error("That address is not in the file.");
  } else if (!at.empty()) {
    start = parse_addr(at);
  }
  const std::string& d = b.data;
  std::string dump;
  // The saturating sum keeps a start near 2^64 from wrapping round to a small end. A start at or
  // past the end of the data skips the loop and gives an empty dump.
  uint64_t end = std::min<uint64_t>(sat_add(start, length), d.size());
  for (uint64_t line = start; line < end; line += 16) {
    char buf[32];
    snprintf(buf, sizeof buf, "%08llx  ", static_cast<unsigned long long>(line));
    dump += buf;
    std::string chars;
    // Rows begin at the start offset itself, not at a multiple of 16. A short last row is padded
    // with blanks, so its text column still lines up.
    for (int k = 0; k < 16; ++k) {
      uint64_t p = line + k;
      if (p < end) {
        // Unsigned matters here: as a signed char, 0xFF would be widened and printed as ffffffff.
        unsigned char c = d[p];
        snprintf(buf, sizeof buf, "%02x ", c);
        dump += buf;
        chars += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
      } else {
        dump += "   ";
      }
      if (k == 7) dump += ' ';
    }
    dump += " |" + chars + "|\n";
  }
  Json out;
  out["offset"] = hex(start);
  out["length"] = length;
  out["dump"] = dump;
  if (const Section* s = section_at(r, start)) out["section"] = jstr(s->name);
  return out;
}

Json find_route(const Blob& b, const Json& body) {
  Report r = analyse(b, "");
  std::string needle = get_string(body, "text");
  // "hex" is used only when "text" is empty. Everything but hex digits is dropped first, so "de
  // ad:be ef" gives the four bytes de ad be ef.
  if (needle.empty()) {
    std::string digits;
    for (char c : get_string(body, "hex"))
      if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) throw std::runtime_error("Odd number of hex digits.");
    for (size_t i = 0; i < digits.size(); i += 2)
      needle += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  if (needle.empty() || needle.size() > 4096)
    throw std::runtime_error("Give \"text\" or \"hex\" (up to 4096 bytes).");
  // A zero after each byte turns ASCII into UTF-16LE: "hi" becomes 68 00 69 00. The size limit was
  // checked before this, so the needle may now be up to 8192 bytes.
  if (is_true(body, "utf16")) {
    std::string w;
    for (char c : needle) w += std::string{c, '\0'};
    needle = w;
  }
  // memmem is linear in the data whatever the needle, so a crafted needle
  // over a large file cannot take quadratic time.
  const std::string& d = b.data;
  double total = 0;
  JsonArray hits;
  const char* p = d.data();
  const char* end = d.data() + d.size();
  while (p < end) {
    const void* h = memmem(p, end - p, needle.data(), needle.size());
    if (!h) break;
    uint64_t off = static_cast<const char*>(h) - d.data();
    ++total;
    // Only the first 500 hits are listed, but the loop runs on so that the total is complete.
    if (hits.size() < 500) {
      Json o;
      o["offset"] = hex(off);
      place(o, r, off);
      hits.push_back(std::move(o));
    }
    // Moving on by one byte, not by the needle's length, counts overlapping hits: "aa" in "aaaa"
    // is found at 0, 1 and 2.
    p = static_cast<const char*>(h) + 1;
  }
  Json out;
  out["total"] = total;
  out["hits"] = Json(std::move(hits));
  return out;
}

Json zip_route(const Blob& b, const Json& body) {
  std::string err;
  std::vector<ZipEntry> entries = zip_entries(b.data, err);
  // The error text matters only when no entry was read; an archive that gave some entries is still
  // served.
  if (entries.empty())
    throw std::runtime_error("Not a readable ZIP archive" + (err.empty() ? std::string() : ": " + err) + ".");
  std::string entry = get_string(body, "entry");
  if (!entry.empty()) {
    const ZipEntry* e = zip_find(entries, entry);
    if (!e) throw std::runtime_error("No entry named " + entry + ".");
    // At most 512 MiB is unpacked for one entry.
    auto bytes = zip_read(b.data, *e, 536870912ull);
    if (!bytes) throw std::runtime_error("Cannot extract " + entry + " (unsupported compression or too big).");
    auto [id, name] = store_extracted(entry, *bytes);
    Json out;
    // This is the form open_target accepts as "path", so the extracted entry can be inspected by a
    // further request.
    out["path"] = "upload:" + id;
    out["name"] = jstr(name);
    out["bytes"] = Json(static_cast<double>(bytes->size()));
    return out;
  }
  std::string filter = lower(get_string(body, "filter"));
  JsonArray listing;
  for (const auto& e : entries) {
    if (listing.size() >= 3000) break;
    if (!filter.empty() && lower(e.name).find(filter) == std::string::npos) continue;
    Json o;
    o["name"] = jstr(e.name);
    o["bytes"] = Json(static_cast<double>(e.usize));
    o["compressed"] = Json(static_cast<double>(e.csize));
    listing.push_back(std::move(o));
  }
  Json out;
  // Counts the whole archive, whatever the filter or the 3000-row cap left out of the listing.
  out["entries"] = Json(static_cast<double>(entries.size()));
  out["listing"] = Json(std::move(listing));
  return out;
}

}  // namespace

bool handle_re_api(int fd, const HttpRequest& req) {
  if (req.path.rfind("/api/re/", 0) != 0) return false;
  // Tested before any route is chosen, so a remote caller gets neither the tool list nor an
  // upload.
  if (t_remote) {
    send_error(fd, 403, "Zolva RE reads files on the computer, so it is not available from a phone.");
    return true;
  }
  // Answered before the method check and without a body, so a plain GET works here.
  if (req.path == "/api/re/providers") {
    send_json(fd, 200, providers());
    return true;
  }
  if (req.method != "POST") {
    send_error(fd, 405, "Use POST.");
    return true;
  }
  std::optional<Json> body = parse_request_json(req, fd);
  if (!body) return true;
  const std::string op = req.path.substr(8);
  try {
    // An upload names no existing file, so it has to be handled before open_target.
    if (op == "upload") {
      send_json(fd, 200, store_upload(*body));
      return true;
    }
    std::string path;
    const int file = open_target(*body, path);
    // load takes over the descriptor, so it is not closed here. The shared pointer keeps the bytes
    // alive until the answer is built, even if the cache lets go of them.
    BlobPtr blob = load(file, path);
    const Blob& b = *blob;
    // The routes only build this value and throw on failure, so an error met on the way is
    // answered by the catch below with nothing sent before it.
    Json out;
    if (op == "inspect") {
      out = overview_json(b, analyse(b, get_string(*body, "arch")));
    } else if (op == "strings") {
      out = strings_route(b, *body);
    } else if (op == "symbols") {
      out = symbols_route(b, *body);
    } else if (op == "hex") {
      out = hex_route(b, *body);
    } else if (op == "find") {
      out = find_route(b, *body);
    } else if (op == "disasm") {
      Report r = analyse(b, get_string(*body, "arch"));
      out = disasm(b, r, trim(get_string(*body, "target")), num(*body, "count", 60));
    } else if (op == "decompile") {
      Report r = analyse(b, get_string(*body, "arch"));
      out = decompile(b, r, trim(get_string(*body, "target")));
    } else if (op == "zip") {
      out = zip_route(b, *body);
    } else {
      send_error(fd, 404, "Unknown Zolva RE request.");
      return true;
    }
    send_json(fd, 200, out);
  } catch (const std::exception& e) {
    send_error(fd, 422, e.what());
  }
  return true;
}
