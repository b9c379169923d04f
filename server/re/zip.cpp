// ZIP archives and the packages built on them (APK, AAB, IPA, VSIX, wheels,
// Office, JAR), read in memory from the central directory. Entries are
// inflated only when looked into, with the output growing as data arrives, so
// a tiny declared size or a zip bomb costs no more than the caller's limit.
#include <algorithm>
#include <cstring>

#include "runtime/zlib.h"
#include "server/re/re.h"

namespace re {

namespace {

// Inflates raw deflate data with the runtime's decoder; nothing when the
// stream is damaged, does not end within the input, or would produce more
// than limit bytes (the output grows as data arrives, whatever size the
// directory declares).
std::optional<std::string> inflate_raw(std::string_view in, uint64_t limit) {
  vove::zip::Inflate z;
  z.data = reinterpret_cast<const unsigned char*>(in.data());
  z.size = in.size();
  z.max_out = limit;
  // Anything the decoder throws, running out of memory included, becomes an empty result, so one
  // bad entry does not end the whole analysis.
  try {
    z.run_into();
  } catch (...) {
    return std::nullopt;
  }
  return std::move(z.out);
}

// Where an entry's data begins, or nothing.
std::optional<uint64_t> data_start(const std::string& d, const ZipEntry& e) {
  Rd rd{d, true};
  if (!rd.fits(e.local, 30) || rd.u32(e.local) != 0x04034b50) return std::nullopt;
  // The name and extra lengths come from the local header, as they may differ from those in the
  // central directory. A header at 100 with an 8-byte name and 4 extra bytes puts the data at 100
  // + 30 + 8 + 4 = 142.
  uint64_t start = e.local + 30 + rd.u16(e.local + 26) + rd.u16(e.local + 28);
  // The compressed size is the directory's; once this passes, callers can take csize bytes from
  // start without another check.
  if (start > d.size() || e.csize > d.size() - start) return std::nullopt;
  return start;
}

std::string extension(const std::string& name) {
  size_t dot = name.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "a.b/readme" gives "(none)",
  // while "lib/X.SO" gives ".so".
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "(none)";
  std::string x = name.substr(dot);
  for (char& c : x)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return x;
}

}  // namespace

// Finds the end record, follows it to the central directory and walks that entry by entry. On
// damage err is set and the entries read until then are still returned, so callers can use both.
std::vector<ZipEntry> zip_entries(const std::string& d, std::string& err) {
  std::vector<ZipEntry> out;
  if (d.size() < 22) {
    err = "too small";
    return out;
  }
  Rd rd{d, true};
  // The end record is 22 bytes plus a comment of at most 65535, hence the 65557 bytes searched.
  // The walk goes backwards, so the match nearest the end wins.
  uint64_t last = d.size() - 22, first = d.size() > 65557 ? d.size() - 65557 : 0;
  uint64_t eocd = UINT64_MAX;
  // The test comes before the decrement, so p takes every value from last down to first and the
  // unsigned counter does not wrap when first is 0.
  for (uint64_t p = last + 1; p-- > first;)
    if (d[p] == 'P' && rd.u32(p) == 0x06054b50) {
      eocd = p;
      break;
    }
  if (eocd == UINT64_MAX) {
    err = "no end-of-central-directory record";
    return out;
  }
  uint64_t total = rd.u16(eocd + 10), dir = rd.u32(eocd + 16);
  // All ones in a field means the real value is in the ZIP64 record. Its 20-byte locator sits
  // right before the end record and holds the record's offset at byte 8.
  if ((total == 0xFFFF || dir == 0xFFFFFFFF) && eocd >= 20 && rd.u32(eocd - 20) == 0x07064b50) {
    uint64_t rec = rd.u64(eocd - 20 + 8);
    if (rd.fits(rec, 4) && rd.u32(rec) == 0x06064b50) {
      total = rd.u64(sat_add(rec, 32));
      dir = rd.u64(sat_add(rec, 48));
    }
  }
  total = std::min<uint64_t>(total, kZipMaxEntries);
  uint64_t at = dir;
  for (uint64_t i = 0; i < total; ++i) {
    if (!rd.fits(at, 46) || rd.u32(at) != 0x02014b50) {
      err = "central directory is damaged at " + hex(at);
      return out;
    }
    ZipEntry e;
    e.method = rd.u16(at + 10);
    e.flags = rd.u16(at + 8);
    e.csize = rd.u32(at + 20);
    e.usize = rd.u32(at + 24);
    uint16_t nlen = rd.u16(at + 28), xlen = rd.u16(at + 30), clen = rd.u16(at + 32);
    e.local = rd.u32(at + 42);
    uint64_t name_at = at + 46;
    // The fixed part fits, so name_at is within the data; a name running past the end is clipped.
    // The step to the next entry uses the full length, so the next header check then fails.
    e.name = d.substr(name_at, std::min<uint64_t>(nlen, d.size() - name_at));
    uint64_t x = name_at + nlen, xend = x + xlen;
    while (x + 4 <= xend) {
      uint16_t id = rd.u16(x), sz = rd.u16(x + 2);
      if (id == 1) {
        uint64_t v = x + 4;
        // The ZIP64 field holds values only for the sizes and offset that are all ones, in this
        // fixed order. With usize and local all ones but csize 500, usize is at v and local at v +
        // 8, so these lines must not be reordered.
        if (e.usize == 0xFFFFFFFF) e.usize = rd.u64(v), v += 8;
        if (e.csize == 0xFFFFFFFF) e.csize = rd.u64(v), v += 8;
        if (e.local == 0xFFFFFFFF) e.local = rd.u64(v), v += 8;
      }
      // Even an empty field moves x by 4, so the loop ends.
      x += 4 + sz;
    }
    out.push_back(std::move(e));
    at = name_at + nlen + xlen + clen;
  }
  return out;
}

// The first of several entries with the same name wins. The pointer leads into the caller's vector
// and lasts only while that is unchanged; null means no such entry.
const ZipEntry* zip_find(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

std::optional<std::string> zip_read(const std::string& d, const ZipEntry& e, uint64_t max) {
  auto start = data_start(d, e);
  if (!start || e.usize > max) return std::nullopt;
  std::string_view in(d.data() + *start, e.csize);
  if (e.method == 0) return std::string(in);
  if (e.method != 8) return std::nullopt;
  // The declared size, already checked against max, is the output limit, so an entry inflating
  // past its own declaration gives nothing.
  return inflate_raw(in, e.usize);
}

void parse_zip(const Blob& b, Report& r) {
  const std::string& d = b.data;
  std::string err;
  std::vector<ZipEntry> entries = zip_entries(d, err);
  if (!err.empty()) r.limitations.push_back("ZIP: " + err + ".");
  r.format = "ZIP";
  bool manifest = false, dex = false, arsc = false, aab = false, ipa = false, vsix = false, wheel = false,
       office = false, jar = false;
  for (const auto& e : entries) {
    const std::string& n = e.name;
    manifest |= n == "AndroidManifest.xml";
    dex |= n == "classes.dex";
    arsc |= n == "resources.arsc";
    aab |= n == "base/manifest/AndroidManifest.xml";
    ipa |= n.rfind("Payload/", 0) == 0 && n.find(".app/") != std::string::npos;
    vsix |= n == "extension.vsixmanifest";
    wheel |= n.find(".dist-info/WHEEL") != std::string::npos;
    office |= n == "[Content_Types].xml";
    jar |= n == "META-INF/MANIFEST.MF";
  }
  // A manifest alone is not enough for an APK: compiled code or a resource table must be there
  // too.
  bool apk = manifest && (dex || arsc);
  // The first match wins, so the order matters: a signed APK can also hold META-INF/MANIFEST.MF
  // and must not be called a JAR. The flags stay independent, and the manifest is still read
  // below.
  r.kind = apk      ? "Android app (APK)"
           : aab    ? "Android App Bundle (AAB)"
           : ipa    ? "iOS app (IPA)"
           : vsix   ? "VS Code extension (VSIX)"
           : wheel  ? "Python wheel"
           : office ? "Office document"
           : jar    ? "Java archive (JAR)"
                    : "ZIP archive";
  if (apk) r.os = "Android";
  if (ipa) r.os = "iOS";
  // Sizes are summed as a double because they come from the archive: huge ZIP64 values lose
  // precision instead of wrapping around.
  double total = 0;
  std::map<std::string, double> by_ext;
  JsonArray natives, dexes;
  // All DEX headers of one analysis together inflate at most this much.
  uint64_t inflate_budget = 512ull << 20;
  bool budget_hit = false;
  for (const auto& e : entries) {
    total += static_cast<double>(e.usize);
    std::string x = extension(e.name);
    by_ext[x] += 1;
    if (e.name.rfind("lib/", 0) == 0 && x == ".so" && natives.size() < 200) natives.push_back(jstr(e.name));
    if (x == ".dex" && dexes.size() < 100) {
      Json o;
      o["name"] = jstr(e.name);
      o["bytes"] = Json(static_cast<double>(e.usize));
      // Only the header is wanted, but the entry is checked whole (end of
      // stream, declared size); all DEX entries of one analysis together
      // inflate at most the budget.
      std::string head;
      bool ok = false;
      auto start = data_start(d, e);
      if (start && e.usize <= 268435456ull) {
        std::string_view in(d.data() + *start, e.csize);
        if (e.method == 0) {
          head.assign(in.substr(0, 113));
          ok = true;
        } else if (e.method == 8) {
          // The declared size must fit what is left. After two entries of 200 MiB, 112 MiB remain,
          // so a third of 200 MiB is skipped while a later one of 50 MiB is still read.
          if (e.usize > inflate_budget) {
            budget_hit = true;
          } else {
            auto full = inflate_raw(in, e.usize);
            ok = full.has_value();
            if (ok) head.assign(*full, 0, 113);
            // A failed entry is charged its full declared size, since the decoder may have done
            // that much work; a good one is charged what it produced.
            inflate_budget -= std::min(inflate_budget, ok ? full->size() : e.usize);
          }
        }
      }
      // The last header field read below ends at byte 100, well within the 113 bytes required
      // here.
      if (ok && head.size() >= 113 && starts(head, "dex\n")) {
        Rd hr{head, true};
        o["classes"] = Json(static_cast<double>(hr.u32(96)));
        o["methods"] = Json(static_cast<double>(hr.u32(88)));
        o["strings"] = Json(static_cast<double>(hr.u32(56)));
        o["version"] = jstr(head.substr(4, 3));
      }
      dexes.push_back(o);
    }
  }
  if (budget_hit) r.limitations.push_back("DEX entries hold more than 512 MiB in all; the headers of the rest were not read.");
  // Pointers are sorted so that no names are copied and entries keeps its order; only the first 15
  // places are put in order.
  std::vector<const ZipEntry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  size_t top = std::min<size_t>(15, sorted.size());
  std::partial_sort(sorted.begin(), sorted.begin() + top, sorted.end(),
                    [](const ZipEntry* a, const ZipEntry* b) { return a->usize > b->usize; });
  JsonArray largest;
  for (size_t i = 0; i < top; ++i) {
    Json o;
    o["name"] = jstr(sorted[i]->name);
    o["bytes"] = Json(static_cast<double>(sorted[i]->usize));
    largest.push_back(o);
  }
  r.extra["entries"] = Json(static_cast<double>(entries.size()));
  r.extra["uncompressed_bytes"] = total;
  Json ext = Json(JsonObject{});
  for (const auto& [k, v] : by_ext) ext[std::string(jstr(k).as_string())] = v;
  r.extra["by_extension"] = ext;
  r.extra["largest"] = Json(std::move(largest));
  // Counted before the list is moved into the report, which would leave nothing to count. The list
  // stops at 200, and so does this number.
  size_t native_count = natives.size();
  if (!natives.empty()) r.extra["native_libraries"] = Json(std::move(natives));
  if (!dexes.empty()) r.extra["dex"] = Json(std::move(dexes));
  if (apk || aab) android_facts(b, r, entries, apk, aab, native_count);
  if (jar)
    if (const ZipEntry* m = zip_find(entries, "META-INF/MANIFEST.MF"))
      if (auto text = zip_read(d, *m, 1000000)) r.extra["jar_manifest"] = jstr(text->substr(0, 4000));
  if (vsix)
    if (const ZipEntry* p = zip_find(entries, "extension/package.json"))
      if (auto text = zip_read(d, *p, 4000000)) {
        // These details are optional: when something here throws, the keys not yet set are left
        // out and the rest of the report stands.
        try {
          Json j = parse_json(*text);
          r.extra["extension"] = jstr(get_string(j, "publisher") + "." + get_string(j, "name") + " " +
                                      get_string(j, "version"));
          if (const Json* m = j.get("main")) r.extra["extension_main"] = m->is_string() ? jstr(m->as_string()) : *m;
        } catch (...) {
        }
      }
}

}  // namespace re
