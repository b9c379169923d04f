// WebAssembly modules: the section list, imports and exports. A module of
// millions of tiny sections or repeated import sections is cut at a total
// cap, so the report stays small whatever the file says.
#include "server/re/re.h"

namespace re {

namespace {

constexpr size_t kMaxSections = 100000;
constexpr size_t kMaxSymbols = 200000;

// Decodes an unsigned LEB128 number, seven bits a byte with the lowest group first, and moves pos
// past it. The bytes E5 8E 26 give 101 + 14*128 + 38*16384 = 624485. False means the data ended or
// the tenth byte still asked for another; v then holds the bits read so far.
bool leb(const std::string& d, uint64_t& pos, uint64_t& v) {
  v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= d.size()) return false;
    unsigned char c = d[pos++];
    if (i < 10) v |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
    if (!(c & 0x80)) return true;
  }
  return false;
}

// A value inside an entry: cut short, it keeps what was read.
uint64_t leb_lenient(const std::string& d, uint64_t& pos) {
  uint64_t v = 0;
  leb(d, pos, v);
  return v;
}

// Reads a length and then that many bytes. When the length exceeds what is left, the result is
// empty and pos stays just after the length, so the bytes are not skipped.
std::string read_wasm_name(const std::string& d, uint64_t& pos) {
  uint64_t n;
  if (!leb(d, pos, n)) return "";
  if (n > d.size() - pos) return "";
  std::string s = d.substr(pos, n);
  pos += n;
  return s;
}

const char* section_name(unsigned id) {
  static const char* const names[] = {"custom", "type",   "import", "function", "table",     "memory", "global",
                                      "export", "start",  "element", "code",    "datacount", "tag"};
  // Ids 11 to 13 are answered before the table, which is indexed for 0 to 10 only.
  if (id == 11) return "data";
  if (id == 12) return "datacount";
  if (id == 13) return "tag";
  return id <= 10 ? names[id] : "unknown";
}

}  // namespace

void parse_wasm(const Blob& b, Report& r) {
  const std::string& d = b.data;
  r.format = "WebAssembly";
  r.kind = "module";
  r.bits = 32;
  r.arch = "wasm32";
  bool capped = false;
  if (d.size() > 8) {
    uint64_t pos = 8;
    bool broken = false;
    // A section needs at least an id byte and one size byte; a single byte left over ends the loop
    // and is reported below as truncated.
    while (pos + 1 < d.size()) {
      unsigned id = static_cast<unsigned char>(d[pos++]);
      uint64_t size;
      // The size is compared with what remains, not added to pos, so a huge value cannot wrap
      // around. After this check start + size lies within the data.
      if (!leb(d, pos, size) || size > d.size() - pos) {
        broken = true;
        break;
      }
      uint64_t start = pos;
      if (r.sections.size() >= kMaxSections) {
        capped = true;
        break;
      }
      Section s;
      s.offset = start;
      s.size = s.vsize = size;
      s.exec = id == 10;
      if (id == 0) {
        uint64_t p = start;
        s.name = "custom:" + read_wasm_name(d, p);
      } else {
        s.name = section_name(id);
      }
      r.sections.push_back(std::move(s));
      if ((id == 2 || id == 7) && start < d.size()) {
        uint64_t p = start, end = start + size;
        // The declared count is only an upper bound: the loop also stops at the section's end.
        uint64_t count = std::min<uint64_t>(leb_lenient(d, p), 50000);
        for (uint64_t i = 0; i < count && p < end; ++i) {
          if (r.symbols.size() >= kMaxSymbols) {
            // This leaves only the entry loop; later sections are still listed.
            capped = true;
            break;
          }
          Symbol sym;
          if (id == 2) {
            std::string mod = read_wasm_name(d, p), field = read_wasm_name(d, p);
            unsigned kind = p < d.size() ? static_cast<unsigned char>(d[p]) : 0;
            ++p;
            // The length of an unknown kind's description is not known, so the next import could
            // not be found.
            if (kind >= 4) break;
            sym.name = field;
            sym.lib = mod;
            sym.imported = true;
            sym.kind = kind == 0 ? "function" : kind == 1 ? "table" : kind == 2 ? "memory" : "global";
            // Limits are a flags value, a minimum and, when bit 0 of the flags is set, a maximum.
            auto limits = [&] {
              uint64_t flags = leb_lenient(d, p);
              leb_lenient(d, p);
              if (flags & 1) leb_lenient(d, p);
            };
            // Each description must be stepped over exactly, or the next name is read from the
            // wrong place: a type index for a function, an element type byte and limits for a
            // table, two bytes for a global.
            if (kind == 0) leb_lenient(d, p);
            else if (kind == 1) ++p, limits();
            else if (kind == 2) limits();
            else p += 2;
          } else {
            sym.name = read_wasm_name(d, p);
            unsigned kind = p < d.size() ? static_cast<unsigned char>(d[p]) : 0;
            ++p;
            // For an export this is an index into the module's functions, tables, memories or
            // globals, not a byte address.
            sym.addr = leb_lenient(d, p);
            sym.exported = true;
            sym.kind = kind == 0 ? "function" : kind == 1 ? "table" : kind == 2 ? "memory" : "global";
          }
          r.symbols.push_back(std::move(sym));
        }
      }
      // The next section is found from the declared size, however far the entries were read, so a
      // bad entry does not upset the sections after it.
      pos = start + size;
    }
    if (capped)
      r.limitations.push_back("The module holds more than " + std::to_string(kMaxSections) + " sections or " +
                              std::to_string(kMaxSymbols) + " imports and exports; the rest were not read.");
    else if (broken || pos < d.size())
      r.limitations.push_back("Truncated section.");
  }
  size_t imports = 0;
  for (const auto& s : r.symbols) imports += s.imported;
  r.findings.push_back("WebAssembly module: imports show what the host provides (" + std::to_string(imports) +
                       "), exports show the entry points.");
}

}  // namespace re
