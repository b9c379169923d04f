// Recognition of a file by its leading bytes, the reader it goes to, and what
// holds across formats afterwards: Go and Rust facts, packer names, code that
// looks encrypted, and the truncation remark.
#include <cstring>
#include <exception>
#include <set>
#include <unordered_set>

#include "runtime/zlib.h"
#include "server/re/re.h"

namespace re {

namespace {

// A ready-made verdict for input that goes to no reader; a null finding or unknown adds nothing to
// the report.
struct Fixed {
  const char* format;
  const char* kind;
  const char* finding;
  const char* unknown;
};

void fixed(Report& r, const Fixed& f) {
  r.format = f.format;
  r.kind = f.kind;
  if (f.finding) r.findings.push_back(f.finding);
  if (f.unknown) r.unknowns.push_back(f.unknown);
}

// Lists the slices of a fat Mach-O file and parses one of them. The header is big-endian: the
// count at byte 4, then 20-byte entries from byte 8, with cpu type at +0, offset at +8 and size at
// +12.
void universal(const Blob& b, Report& r, const std::string& arch) {
  Rd be{b.data, false};
  uint32_t n = b.data.size() < 8 ? 0 : be.u32(4);
  JsonArray list;
  uint64_t chosen_off = 0;
  std::string chosen;
  bool have = false;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t at = 8 + 20ull * i;
    std::string name = b.data.size() >= at + 8 ? macho_cpu_name(be.u32(at)) : "unknown";
    uint32_t off = be.u32(at + 8), size = be.u32(at + 12);
    Json o;
    o["arch"] = name;
    o["offset"] = hex(off);
    o["bytes"] = Json(static_cast<double>(size));
    list.push_back(o);
    // The first entry is the fallback, so an arch that matches nothing still shows a slice. After
    // that a match with arch wins, or arm64 when arch is empty.
    if (!have || chosen_off == 0) {
      chosen = name;
      chosen_off = off;
      have = true;
    } else if (name == arch || (arch.empty() && name == "arm64")) {
      chosen = name;
      chosen_off = off;
    }
  }
  parse_macho_at(b, r, chosen_off);
  r.extra["universal_arches"] = Json(std::move(list));
  r.notes.push_back("Universal (fat) binary; showing the " + chosen + " slice. Pass \"arch\" to pick another.");
}

// Looks at the first 4096 bytes: control bytes outside 0x09 to 0x0D must stay under one percent.
// With 4096 bytes, 40 of them pass (4000 < 4096) and 41 do not. Bytes from 0x80 up do not count,
// so UTF-8 text passes.
bool text_test(const std::string& d) {
  if (d.empty()) return false;
  size_t n = std::min<size_t>(d.size(), 4096), ctl = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = d[i];
    if (c < 0x09 || (c >= 0x0E && c <= 0x1F)) ++ctl;
  }
  return ctl * 100 < n;
}

// Hands the data to the first match, which ends the search. The order matters where tests overlap,
// as with the number shared by Mach-O and Java and the text test near the end.
void recognise(const Blob& b, Report& r, const std::string& arch) {
  const std::string& d = b.data;
  Rd be{d, false}, le{d, true};
  auto begins = [&](std::string_view p) { return starts(d, p, 0); };
  if (begins("\x7f" "ELF")) return parse_elf(b, r);
  if (d.size() >= 65 && begins("MZ")) return parse_pe(b, r);
  // Fat Mach-O and Java class files share this number. In a fat file the next word is the slice
  // count; in a class file it holds the minor and major version, and majors start at 45. So 2
  // means two slices, while 52 (Java 8) falls through to the class test below.
  if (be.u32(0) == 0xCAFEBABE && (d.size() < 8 || be.u32(4) <= 39)) return universal(b, r, arch);
  if (d.size() >= 4) {
    uint32_t m = be.u32(0);
    if (m == 0xFEEDFACE || m == 0xFEEDFACF || m == 0xCEFAEDFE || m == 0xCFFAEDFE) return parse_macho_at(b, r, 0);
  }
  if (be.u32(0) == 0xCAFEBABE) return parse_java_class(b, r);
  if (begins(std::string_view("PK\x03\x04", 4)) || begins(std::string_view("PK\x05\x06", 4))) return parse_zip(b, r);
  if (d.size() > 16 && le.u32(0) == 4 && d[16] == '{') return parse_asar(b, r);
  // The explicit length is needed because the text starts with a zero byte; taken as a C string it
  // would be empty.
  if (begins(std::string_view("\0asm", 4))) return parse_wasm(b, r);
  if (begins("GGUF")) return parse_gguf(b, r);
  if (d.size() > 10) {
    // A safetensors file starts with a 64-bit header length and then JSON. Testing n against the
    // file size first also keeps n + 8 below from wrapping.
    uint64_t n = le.u64(0);
    if (n < d.size() && d[8] == '{') {
      // Linear search, and only as far as the header can reach.
      size_t limit = std::min<uint64_t>(d.size(), n + 8 + 7);
      std::string_view head(d.data() + 8, limit - 8);
      size_t at = head.find("\"dtype\"");
      // The hit is counted from byte 8, so this asks that the key starts inside the n header
      // bytes. The 7 extra bytes in limit let a key that starts on the last header byte still be
      // found.
      if (at != std::string_view::npos && at + 8 < n + 8) return parse_safetensors(b, r);
    }
  }
  if (begins(std::string_view("SQLite format 3\0", 16))) return parse_sqlite(b, r);
  if (begins("dex\n")) return parse_dex(b, r);
  if (begins("GDPC")) return parse_pck(b, r);
  if (le.u32(0) == 0xFAB11BAF) return parse_il2cpp(b, r);
  if (begins("MDMP"))
    return fixed(r, {"Windows minidump", "crash dump",
                     "Windows minidump: open it in WinDbg or ask Zolva to read the module list from strings.", nullptr});
  if (begins("%PDF")) return fixed(r, {"PDF", "document", nullptr, nullptr});
  if (begins("\x1f\x8b")) return fixed(r, {"gzip", "compressed data", nullptr, nullptr});
  if (begins("BC\xc0\xde"))
    return fixed(r, {"LLVM bitcode", "compiler IR", "LLVM bitcode: llvm-dis turns it into readable IR.", nullptr});
  // Comes after the signatures because some of those formats, PDF for one, can begin with enough
  // readable bytes to pass as text.
  if (text_test(d)) return parse_script(b, r);
  fixed(r, {"unknown", "data", nullptr,
            "The format is not recognised. Look at the hex view and strings, and check the entropy: near 8.0 means "
            "compressed or encrypted data."});
}

// Inflates a zlib stream in 64 KiB steps; nothing when it fails or would pass
// the limit before its end.
std::optional<std::string> inflate_limited(std::string_view in, size_t limit) {
  try {
    std::string out = vove::zip::zlib_decompress(std::string(in), limit + 65536);
    // The decompressor gets one step more than the limit, and output that fills this allowance
    // counts as too long. For a limit of 8000000 the cut is at 8065536 bytes.
    if (out.size() >= limit + 65536) return std::nullopt;
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

// Looks for two signs of Rust: a cargo-auditable section, which settles the language whatever was
// set before, and marker strings, which count only when there is no such section and no language
// yet. It therefore has to run after go_buildinfo.
void rust_check(const Blob& b, Report& r) {
  const Section* dep = nullptr;
  for (const auto& s : r.sections)
    if (s.name == ".dep-v0" || s.name == "__DATA,.dep-v0" || s.name == "__DATA,__dep_v0") {
      dep = &s;
      break;
    }
  bool marker = false;
  std::string_view d(b.data);
  for (const char* m : {"/rustc/", "rust_panic", "RUST_BACKTRACE"})
    if (memmem(d.data(), d.size(), m, strlen(m))) {
      marker = true;
      break;
    }
  if (dep) {
    r.language = "Rust";
    // Size is compared with what is left after offset, so a huge section size cannot wrap the sum.
    if (dep->offset <= d.size() && dep->size <= d.size() - dep->offset) {
      auto text = inflate_limited(d.substr(dep->offset, dep->size), 8000000);
      if (!text || text->empty()) {
        r.limitations.push_back("The .dep-v0 section did not decompress.");
        return;
      }
      Json j;
      try {
        j = parse_json(*text);
      } catch (...) {
        r.limitations.push_back("The cargo-auditable JSON did not parse.");
        return;
      }
      JsonArray crates;
      if (const Json* p = j.get("packages"); p && p->is_array())
        for (const Json& e : p->as_array()) {
          if (crates.size() >= 3000) break;
          std::string line = get_string(e, "name") + " " + get_string(e, "version");
          std::string src = get_string(e, "source");
          if (!src.empty()) line += " (" + src + ")";
          crates.push_back(jstr(line));
        }
      // Has to come before the move below, which may leave crates empty.
      r.findings.push_back("Rust binary with a cargo-auditable dependency list: " + std::to_string(crates.size()) +
                           " crates.");
      r.extra["rust_crates"] = Json(std::move(crates));
    }
    return;
  }
  if (marker && r.language.empty()) {
    r.language = "Rust";
    r.findings.push_back("Rust markers found (rustc paths / panic machinery); no cargo-auditable dependency section.");
  }
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The first hit ends the chain, so a section gives at most one finding. UPX is matched anywhere in
// the lowercased name, so UPX0 and UPX1 each report.
void packer_names(const Section& s, Report& r) {
  std::string l = lower(s.name);
  if (l.find("upx") != std::string::npos)
    r.findings.push_back("Packed with UPX (section " + s.name + "): unpack with \"upx -d\" before analysing.");
  else if (l == ".vmp0" || l == ".vmp1" || l.rfind("vmp", 0) == 0)
    r.findings.push_back("VMProtect section " + s.name +
                         ": code is virtualised; static disassembly will not show the original logic.");
  else if (l == ".themida" || l == ".winlice")
    r.findings.push_back("Themida/WinLicense section " + s.name + ".");
  else if (l == ".enigma1" || l == ".enigma2")
    r.findings.push_back("Enigma Protector section " + s.name + ".");
}

// Reads an unsigned LEB128 number: seven bits a byte, lowest first, the high bit meaning that more
// follows. AC 02 gives 0x2C + (2 << 7) = 300. Input that ends early or goes on past the tenth byte
// sets ok to false and returns 0.
uint64_t uleb(const std::string& d, uint64_t& pos, bool& ok) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= d.size()) {
      ok = false;
      return 0;
    }
    unsigned char c = d[pos++];
    v |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
    if (!(c & 0x80)) {
      ok = true;
      return v;
    }
  }
  ok = false;
  return 0;
}

}  // namespace

// Finds the build info block by its marker, then reads two length-prefixed strings from byte 32 of
// it: the Go version and the module text. A language set earlier is kept, but the findings are
// added all the same.
void go_buildinfo(const Blob& b, Report& r) {
  const std::string& d = b.data;
  static const char magic[] = "\xff Go buildinf:";
  const void* hit = memmem(d.data(), d.size(), magic, 14);
  if (!hit) return;
  uint64_t at = static_cast<const char*>(hit) - d.data();
  if (r.language.empty()) r.language = "Go";
  // The bit of value 2 says that the strings follow inline. A block cut off before this byte
  // counts as the older format.
  unsigned char flags = at + 15 < d.size() ? d[at + 15] : 0;
  if (!(flags & 2)) {
    r.findings.push_back("Go binary (build info at " + hex(at) +
                         ", pre-1.18 pointer format: version and modules not decoded).");
    return;
  }
  std::string version, mod;
  uint64_t pos = at + 32;
  if (pos < d.size()) {
    bool ok = false;
    uint64_t n = uleb(d, pos, ok);
    if (ok) {
      if (n <= d.size() - pos) {
        version = d.substr(pos, n);
        pos += n;
      }
      uint64_t m = uleb(d, pos, ok);
      if (ok && m <= d.size() - pos) mod = d.substr(pos, m);
    }
  }
  // The module text is wrapped in 16 marker bytes at each end, with a newline before the closing
  // ones. A size of 100 keeps 67 bytes from offset 16; the smallest size let in, 33, gives an
  // empty string instead of wrapping.
  if (mod.size() > 32) mod = mod.substr(16, mod.size() - 33);
  Json go;
  JsonArray deps, build;
  std::string main_pkg, module;
  bool have_path = false, have_mod = false;
  size_t start = 0;
  // The <= gives an empty text one pass too. Each pass puts at least one field in f, so f[0] below
  // exists.
  while (start <= mod.size()) {
    size_t end = mod.find('\n', start);
    if (end == std::string::npos) end = mod.size();
    std::vector<std::string> f;
    size_t s = start;
    for (;;) {
      size_t t = mod.find('\t', s);
      if (t == std::string::npos || t > end) {
        f.push_back(mod.substr(s, end - s));
        break;
      }
      f.push_back(mod.substr(s, t - s));
      s = t + 1;
    }
    if (f[0] == "path" && f.size() >= 2) {
      main_pkg = f[1];
      have_path = true;
    } else if (f[0] == "mod" && f.size() >= 3) {
      module = f[1] + " " + f[2];
      have_mod = true;
    } else if (f[0] == "dep" && f.size() >= 3) {
      if (deps.size() < 2000) deps.push_back(jstr(f[1] + " " + f[2]));
    } else if (f[0] == "=>" && f.size() >= 3) {
      if (deps.size() < 2000) deps.push_back(jstr("replaced by " + f[1] + " " + f[2]));
    } else if (f[0] == "build" && f.size() >= 2) {
      if (build.size() < 100) build.push_back(jstr(f[1]));
    }
    if (end == mod.size()) break;
    start = end + 1;
  }
  size_t ndeps = deps.size();
  go["version"] = jstr(version);
  go["offset"] = hex(at);
  if (have_path) go["main_package"] = jstr(main_pkg);
  if (have_mod) go["module"] = jstr(module);
  go["dependencies"] = Json(std::move(deps));
  go["build_settings"] = Json(std::move(build));
  r.extra["go"] = go;
  r.findings.push_back("Go " + version + " binary with " + std::to_string(ndeps) +
                       " module dependencies (embedded build info).");
}

void parse_script(const Blob& b, Report& r) {
  const std::string& d = b.data;
  r.format = "text";
  r.kind = "script or source";
  if (starts(d, "#!")) {
    std::string head = d.substr(0, 200);
    r.extra["shebang"] = jstr(head.substr(0, head.find('\n')));
  }
  static const char ref[] = "sourceMappingURL=";
  const char* last = nullptr;
  // Keeps the last reference, as the one that counts stands at the end of a script and bundled
  // code may carry others.
  for (const char* p = d.data(); p < d.data() + d.size();) {
    const void* h = memmem(p, d.data() + d.size() - p, ref, 17);
    if (!h) break;
    last = static_cast<const char*>(h);
    p = last + 1;
  }
  if (last) {
    // The address ends at a space, a newline or the star that closes a block comment. The report
    // keeps 300 bytes, as an inline data URL can hold a whole map.
    size_t s = last - d.data() + 17, e = s;
    while (e < d.size() && d[e] != ' ' && d[e] != '\n' && d[e] != '*') ++e;
    r.extra["source_map"] = jstr(d.substr(s, std::min<size_t>(e - s, 300)));
    r.findings.push_back(
        "References a source map: if it is shipped next to the file, the original sources and names can be "
        "recovered.");
  }
  // Only a source map of reasonable size is parsed whole: a parsed value
  // takes about twenty times the memory of its text.
  if (d.size() >= 9 && d.size() <= (16u << 20) && memmem(d.data(), d.size(), "\"sources\"", 9) &&
      memmem(d.data(), d.size(), "\"mappings\"", 10)) {
    // The format changes after parsing succeeds, so text that merely contains both words but is
    // not JSON stays "text", and the line count below still runs.
    try {
      Json j = parse_json(d);
      r.format = "source map";
      JsonArray src;
      if (const Json* s = j.get("sources"); s && s->is_array())
        for (const Json& e : s->as_array()) {
          if (src.size() >= 2000) break;
          src.push_back(e);
        }
      size_t n = src.size();
      r.extra["sources"] = Json(std::move(src));
      bool content = j.is_object() && j.as_object().count("sourcesContent");
      r.extra["has_sources_content"] = content;
      r.findings.push_back("Source map listing " + std::to_string(n) + " original files" +
                           (content ? " with their full original source code embedded." : "."));
    } catch (...) {
    }
  }
  size_t lines = 0;
  for (const char* p = d.data(); (p = static_cast<const char*>(memchr(p, '\n', d.data() + d.size() - p))); ++p)
    ++lines;
  r.extra["lines"] = Json(static_cast<double>(lines));
  if (lines < 30 && d.size() > 50000)
    r.findings.push_back("Very long lines: the code is minified. Ask Zolva to pretty-print it before reading.");
}

Report analyse(const Blob& b, const std::string& arch) {
  Report r;
  try {
    recognise(b, r, arch);
  } catch (const std::exception& e) {
    // What the reader stored before it stopped stays in the report, so the steps below work on a
    // partial result.
    r.limitations.push_back(std::string("Parsing stopped: ") + e.what());
  }
  if (r.format == "ELF" || r.format == "PE" || r.format == "Mach-O") {
    go_buildinfo(b, r);
    rust_check(b, r);
  }
  EntropyMemo memo(b.data.size());
  for (const auto& s : r.sections) {
    packer_names(s, r);
    // The offset test also guards the subtraction on the next line, which would wrap for a section
    // that starts past the data.
    if (!s.exec || s.size <= 4096 || s.offset >= b.data.size()) continue;
    uint64_t n = std::min<uint64_t>(s.size, b.data.size() - s.offset);
    auto h = memo.of(b.data, s.offset, n);
    if (!h || *h <= 7.4) continue;
    char buf[32];
    // Six decimals cut to four characters: 7.996 prints as "7.996000" and shows as "7.99", where
    // rounding would give 8.00.
    snprintf(buf, sizeof buf, "%f", *h);
    r.findings.push_back("Executable section " + s.name + " has entropy " + std::string(buf).substr(0, 4) +
                         ": likely packed or encrypted code.");
  }
  if (memo.exhausted)
    r.limitations.push_back("Too many overlapping executable sections to test each for packed code.");
  std::unordered_set<std::string> seen;
  std::vector<std::string> notes;
  // Repeated notes are dropped and the first of each keeps its place. seen holds its own copy, so
  // n can be moved afterwards.
  for (auto& n : r.notes)
    if (seen.insert(n).second) notes.push_back(std::move(n));
  r.notes = std::move(notes);
  if (b.truncated)
    r.limitations.push_back("Only the first " + std::to_string(kReadLimit >> 20) +
                            " MiB were read; facts past that point are missing.");
  return r;
}

}  // namespace re
