// The binary analyser over one uploaded file, the way the "/api/re/" routes
// see it: the bytes become a Blob, re::analyse picks the reader by the leading
// bytes, and every view that runs no outside program is built from the
// Blob and the Report (overview, symbols, strings with their tags, the
// address conversions of the hex and find views, the archive listing with
// its extraction). Disassembly and decompilation start outside tools and are
// left out.
//
// One target covers every format: recognition dispatches on magic bytes, so
// the seeds (one real file per format) lead the fuzzer into each reader. Two
// readers sit deep inside a container, and are also fed directly:
//   - Android binary XML is read only from an APK's manifest, behind a ZIP
//     directory and an inflate; decode_axml runs on every input too (it
//     looks at nothing unless the input starts like binary XML), so a
//     manifest seed mutates without its ZIP around it.
//   - A member of an archive is a file of its own once extracted (the "zip"
//     route stores it as a new upload, which is then inspected), so the
//     first members are analysed again, one level down.
// Universal binaries are read once per slice name they list, as a request
// naming that "arch" would.
//
// Beyond "no crash, no leak, bounded": a reader that stops with an
// exception must stop with a message of its own (not one of the standard
// library's), and every text in a view must already be JSON-safe as jstr
// makes it, except the values the overview copies from a JSON document in
// the file as they are and an Android component's "exported" text, which is
// shown as decoded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "server/base/base.h"
#include "server/re/re.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "re fuzz: %s\n", what.c_str());
  abort();
}

// The messages that end a reader on purpose; anything else that stops a
// reader is a fault of that reader. The ASAR reader's package.json offset is
// converted by the standard library, whose failure ends that reader by design.
bool own_stop(const std::string& limitation) {
  static const char kStop[] = "Parsing stopped: ";
  if (limitation.rfind(kStop, 0) != 0) return true;
  std::string_view m = std::string_view(limitation).substr(sizeof kStop - 1);
  return m.rfind("Not a Mach-O image at 0x", 0) == 0 || m == "MZ header without a PE signature (DOS program?)" ||
         m == "stoull";
}

bool clean(const std::string& s) { return re::jstr(s).as_string() == s; }

void check_clean(const Json& v, const std::string& where) {
  // An Android component's "exported" is shown as the manifest decodes it.
  if (where == "components[].exported") return;
  if (v.is_string()) {
    if (!clean(v.as_string())) fail("text not made JSON-safe at " + where + ": " + re::jstr(v.as_string()).as_string());
  } else if (v.is_array()) {
    for (const Json& e : v.as_array()) check_clean(e, where + "[]");
  } else if (v.is_object()) {
    for (const auto& [k, e] : v.as_object()) {
      if (!clean(k)) fail("key not made JSON-safe in " + where + ": " + re::jstr(k).as_string());
      check_clean(e, where + "." + k);
    }
  }
}

void check_overview(const re::Report& r, const Json& o) {
  for (const auto& l : r.limitations)
    if (!own_stop(l)) fail("a reader stopped on a fault of its own: " + l);
  for (const auto& [k, v] : o.as_object()) {
    // Copied as they are from a JSON document inside the file.
    if (k == "sources" || k == "extension_main" || (k == "metadata" && r.format == "safetensors")) continue;
    check_clean(v, k);
  }
}

// The inspect and symbols routes (the overview, every listed symbol) and
// the address conversions that the hex and disassembly views start from.
re::Report report_views(const re::Blob& b, const std::string& arch) {
  re::Report r = re::analyse(b, arch);
  Json o = re::overview_json(b, r);
  check_overview(r, o);
  dump_json(o);

  size_t listed = 0;
  for (const auto& s : r.symbols) {
    if (listed++ >= 10000) break;
    check_clean(re::symbol_json(s), "symbol");
  }
  re::find_symbol(r, "main");
  if (!r.symbols.empty()) re::find_symbol(r, r.symbols.front().name.substr(0, 8));

  if (r.has_entry) re::va_to_off(r, r.entry);
  size_t places = 0;
  for (const auto* list : {&r.sections, &r.segments})
    for (const auto& s : *list) {
      if (places++ >= 64) break;
      re::va_to_off(r, s.addr);
      re::off_to_va(r, s.offset);
      re::section_at(r, s.offset);
    }
  return r;
}

// The strings route: every string is tagged (the "interesting" filter), the
// first page is placed in its section. The scan depends on the bytes only,
// so it runs once per file, not once per slice.
void string_views(const re::Blob& b, const re::Report& r) {
  size_t seen = 0;
  re::scan_strings(b.data, 6, "", 2000000, [&](uint64_t off, std::string_view text, const char*) {
    re::string_tag(text);
    if (seen++ >= 300) return;
    re::jstr(text.substr(0, 1000));
    re::section_at(r, off);
    re::off_to_va(r, off);
  });
  re::extract_strings(std::string_view(b.data).substr(0, 4096), 3, "a");
}

re::Report views(const re::Blob& b, const std::string& arch) {
  re::Report r = report_views(b, arch);
  string_views(b, r);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  re::Blob b;
  b.path = "/uploads/0123456789abcdef/upload.bin";
  b.data.assign(reinterpret_cast<const char*>(data), size);
  b.size = size;

  re::Report r = views(b, "");
  if (const auto it = r.extra.find("universal_arches"); it != r.extra.end() && it->second.is_array()) {
    std::set<std::string> names;
    for (const Json& s : it->second.as_array())
      if (const Json* a = s.get("arch"); a && a->is_string() && names.size() < 4) names.insert(a->as_string());
    for (const auto& a : names) report_views(b, a);
  }

  re::Axml x = re::decode_axml(b.data);
  re::jstr(x.xml);

  // The archive view: the listing, and extraction of the first members,
  // each of which is then analysed as the upload it becomes.
  std::string err;
  std::vector<re::ZipEntry> entries = re::zip_entries(b.data, err);
  size_t listed = 0, read = 0;
  for (const auto& e : entries) {
    if (listed++ >= 3000) break;
    re::jstr(e.name);
    if (read >= 4) continue;
    ++read;
    const re::ZipEntry* found = re::zip_find(entries, e.name);
    if (!found) fail("a listed entry is not found by its name");
    std::optional<std::string> bytes = re::zip_read(b.data, *found, 1u << 20);
    if (!bytes) continue;
    // A stored entry is its compressed bytes as they are; an inflated one
    // never outgrows the size the directory declares.
    if (found->method == 8 && bytes->size() > found->usize) fail("an entry inflated past its declared size");
    re::Blob inner;
    inner.path = "/uploads/fedcba9876543210/" + e.name;
    inner.data = std::move(*bytes);
    inner.size = inner.data.size();
    views(inner, "");
  }
  return 0;
}
