// Godot resource packs: format, engine version and the file directory.
#include "server/re/re.h"

namespace re {

// Reads the header of a Godot pack into the report and, unless the directory is marked encrypted,
// walks its variable-length entries in order and lists the first 500.
void parse_pck(const Blob& b, Report& r) {
  const std::string& d = b.data;
  r.format = "Godot PCK";
  r.kind = "game data archive";
  r.language = "Godot";
  Rd rd{d, true};
  uint32_t f = rd.u32(4);
  r.extra["pack_format"] = Json(static_cast<double>(f));
  r.extra["godot_version"] =
      std::to_string(rd.u32(8)) + "." + std::to_string(rd.u32(12)) + "." + std::to_string(rd.u32(16));
  if (f >= 2 && (rd.u32(20) & 1)) {
    r.limitations.push_back("The PCK directory is encrypted: file names cannot be listed without the game's key.");
    return;
  }
  // The count follows 64 more bytes: in format 2 it sits at 96 and the first entry at 100.
  uint64_t l = f < 2 ? 20 : f == 2 ? 32 : 40;
  uint32_t n = 0;
  JsonArray listing;
  if (rd.fits(l + 64, 4)) {
    n = rd.u32(l + 64);
    uint64_t pos = l + 68;
    for (uint32_t i = 0; i < std::min<uint32_t>(n, 100000); ++i) {
      if (!rd.fits(pos, 4)) break;
      uint32_t p = rd.u32(pos);
      pos += 4;
      // Testing pos first keeps the subtraction from wrapping, so a huge path length ends the
      // walk.
      if (pos > d.size() || p > d.size() - pos) break;
      std::string path = rd.cstr(pos, p);
      uint64_t off = rd.u64(pos + p), size = rd.u64(pos + p + 8);
      if (listing.size() < 500) {
        Json o;
        o["path"] = jstr(path);
        o["offset"] = hex(off);
        o["bytes"] = Json(static_cast<double>(size));
        listing.push_back(std::move(o));
      }
      // Each entry ends with offset, size and a 16-byte MD5, and from format 2 also four bytes of
      // flags.
      pos += static_cast<uint64_t>(p) + (f >= 2 ? 36 : 32);
    }
  }
  r.extra["files"] = Json(static_cast<double>(n));
  r.extra["listing"] = Json(std::move(listing));
  if (f >= 3) r.limitations.push_back("Format 3 offsets are relative to the files base; listed offsets are as stored.");
}

}  // namespace re
