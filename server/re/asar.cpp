// Electron ASAR archives: the JSON header walked for files, unpacked files and
// native add-ons, and the application's top-level package.json.
#include <cmath>
#include <stdexcept>

#include "server/re/re.h"

namespace re {

namespace {

// Folders nested deeper than this are not walked; the JSON reader's own
// nesting limit keeps the header far below what would strain a stack.
constexpr int kMaxDepth = 200;

// Collects its totals in one recursive pass over the header. The two counters cover each file
// reached, while native stops at 200 paths and listing at 400, so a huge archive still gives a
// short report with full counts.
struct AsarWalk {
  uint64_t files = 0, unpacked = 0;
  JsonArray native, listing;
  std::string package;
  bool too_deep = false;

  // prefix is the folder's path without a trailing slash, empty at the root. A node whose "files"
  // is missing or not an object ends the descent quietly, so valid JSON of another shape reports
  // zero files.
  void walk(const Json& node, const std::string& prefix, int depth) {
    const Json* f = node.get("files");
    if (!f || !f->is_object()) return;
    // The root is depth 0, so a folder at depth 200 is still walked and one at 201 only sets the
    // flag.
    if (depth > kMaxDepth) {
      too_deep = true;
      return;
    }
    for (const auto& [name, entry] : f->as_object()) {
      std::string path = prefix.empty() ? name : prefix + "/" + name;
      // The "files" key alone marks a folder, which is not counted itself.
      if (entry.is_object() && entry.get("files")) {
        walk(entry, path, depth + 1);
        continue;
      }
      ++files;
      if (const Json* u = entry.get("unpacked"); u && u->is_bool() && u->as_bool()) ++unpacked;
      if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".node") == 0 && native.size() < 200)
        native.push_back(jstr(path));
      // Full paths are compared, so a package.json inside node_modules does not match.
      if (path == "package.json" && package.empty()) package = "package.json";
      if (listing.size() < 400) {
        Json o;
        o["path"] = jstr(path);
        const Json* size = entry.get("size");
        o["bytes"] = size && size->is_number() ? Json(std::trunc(size->as_number())) : Json(0);
        listing.push_back(std::move(o));
      }
    }
  }
};

}  // namespace

void parse_asar(const Blob& b, Report& r) {
  const std::string& d = b.data;
  r.format = "ASAR";
  r.kind = "Electron app archive";
  r.language = "JavaScript (Electron)";
  Rd rd{d, true};
  // The JSON's length is at byte 12 and its text starts at byte 16. The size test comes first in
  // the check below because d.size() - 16 would wrap on a shorter file.
  uint32_t j = d.size() < 16 ? 0 : rd.u32(12);
  if (d.size() < 16 || j > d.size() - 16) {
    r.limitations.push_back("ASAR header runs past the end of the file.");
    return;
  }
  // A parsed JSON value takes about twenty times the memory of its text;
  // real archive headers are a few megabytes.
  if (j > (16u << 20)) {
    r.limitations.push_back("ASAR header is larger than 16 MiB; it was not read.");
    return;
  }
  Json header;
  try {
    header = parse_json(d.substr(16, j));
  } catch (...) {
    r.limitations.push_back("ASAR header is not valid JSON.");
    return;
  }
  AsarWalk w;
  w.walk(header, "", 0);
  r.extra["files"] = Json(static_cast<double>(w.files));
  r.extra["unpacked_files"] = Json(static_cast<double>(w.unpacked));
  r.extra["listing"] = Json(std::move(w.listing));
  if (!w.native.empty()) r.extra["native_addons"] = Json(std::move(w.native));
  if (w.too_deep)
    r.limitations.push_back("The ASAR header nests folders deeper than " + std::to_string(kMaxDepth) +
                            " levels; deeper entries are not counted.");
  const Json* top = header.get("files");
  if (top && top->is_object())
    if (const Json* pkg = top->get("package.json")) {
      // File offsets are decimal strings in the header, counted from the start of the data area
      // rather than of the archive.
      uint64_t offset = std::stoull(get_string(*pkg, "offset", "0"));
      const Json* sz = pkg->get("size");
      double sd = sz && sz->is_number() ? std::trunc(sz->as_number()) : 0;
      // Converting an out-of-range double to an integer is undefined, so the range is tested
      // first; -1 makes the check below skip the read.
      int64_t size = sd >= INT32_MIN && sd <= INT32_MAX ? static_cast<int64_t>(sd) : -1;
      // The data area begins 8 bytes plus the length at byte 4 into the archive: a length of 1000
      // and an offset of "24" give 1032.
      uint64_t start = sat_add(8 + static_cast<uint64_t>(rd.u32(4)), offset);
      // Comparing size with the bytes left after start avoids a sum that could overflow.
      if (start <= d.size() && size >= 0 && static_cast<uint64_t>(size) <= d.size() - start) {
        try {
          Json p = parse_json(d.substr(start, size));
          r.extra["app"] = jstr(get_string(p, "name") + " " + get_string(p, "version"));
          r.extra["main"] = jstr(get_string(p, "main"));
        } catch (...) {
        }
      }
    }
  r.findings.push_back("Electron archive with " + std::to_string(w.files) +
                       " files. Its JavaScript is readable as-is: extract with \"npx @electron/asar extract app.asar "
                       "out\" or read files through Zolva RE.");
}

}  // namespace re
