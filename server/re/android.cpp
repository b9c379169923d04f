// Android packages: the binary XML manifest, the facts a reviewer wants first
// (package, SDKs, permissions, components, risky switches), the signers of
// the APK Signing Block, v1 signature files and the app framework.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "server/base/base.h"
#include "server/re/re.h"

namespace re {

namespace {

// Limits of one decoded document over all its string pools: a crafted pool
// can make every string point at the same megabytes of text.
constexpr size_t kMaxPoolStrings = 200000;
constexpr uint64_t kMaxPoolBytes = 16u << 20;
constexpr size_t kMaxValue = 65536;     // bytes of one attribute value kept
constexpr size_t kMaxLine = 2100000;    // bytes of one start-tag line

// One UTF-16 unit as UTF-8 at w (surrogate halves one by one); returns the
// end of what was written.
char* put_utf8(char* w, uint32_t u) {
  if (u < 0x80) {
    *w++ = static_cast<char>(u);
  } else if (u < 0x800) {
    *w++ = static_cast<char>(0xC0 | (u >> 6));
    *w++ = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *w++ = static_cast<char>(0xE0 | (u >> 12));
    *w++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  return w;
}

}  // namespace

// Walks the chunks of a compiled XML file: string pools fill pool, start tags become elements and
// text, end tags close them, and other types are skipped by their size. Input that does not start
// with type 3 gives an empty result, which android_facts uses to tell a protobuf manifest.
Axml decode_axml(const std::string& d) {
  Axml out;
  Rd rd{d, true};
  if (d.size() < 8 || rd.u16(0) != 3) return out;
  std::vector<std::string> pool;
  uint64_t pool_bytes = 0;
  bool pool_full = false;
  std::vector<std::string> stack;
  int depth = 0;
  // An index outside the pool, such as 0xFFFFFFFF for no string, gives an empty string; it is
  // static because a reference is returned.
  auto str = [&](uint32_t i) -> const std::string& {
    static const std::string empty;
    return i < pool.size() ? pool[i] : empty;
  };
  char buf[32];
  auto hexs = [&](uint32_t v) {
    snprintf(buf, sizeof buf, "0x%" PRIx32, v);
    return std::string(buf);
  };
  uint64_t pos = rd.u16(2);
  for (;;) {
    if (!rd.fits(pos, 8)) break;
    uint16_t type = rd.u16(pos), hsize = rd.u16(pos + 2);
    uint32_t csize = rd.u32(pos + 4);
    // A size of at least 8 makes every round move forward, and the upper bound keeps the next
    // position within the data.
    if (csize < 8 || csize > d.size() - pos) break;
    uint64_t c = pos;
    if (type == 0x0001 && !pool_full) {
      uint32_t count = std::min<uint32_t>(rd.u32(c + 8), 200000);
      bool utf8 = rd.u32(c + 16) & 0x100;
      uint64_t base = c + rd.u32(c + 20);
      for (uint32_t i = 0; i < count; ++i) {
        if (pool.size() >= kMaxPoolStrings || pool_bytes >= kMaxPoolBytes) {
          pool_full = true;
          break;
        }
        uint64_t at = sat_add(base, rd.u32(c + hsize + 4ull * i));
        std::string s;
        if (utf8) {
          uint64_t p = at;
          // UTF-8 strings carry two lengths, the first in characters, which is skipped, and the
          // second in bytes. Each takes one byte, or two if the high bit is set: 81 05 means (1 <<
          // 8) | 5 = 261.
          p += (rd.u8(p) & 0x80) ? 2 : 1;
          uint32_t n = rd.u8(p);
          if (n & 0x80) {
            n = ((n & 0x7F) << 8) | rd.u8(p + 1);
            p += 2;
          } else {
            p += 1;
          }
          if (rd.fits(p, n)) s = d.substr(p, n);
        } else if (rd.fits(at, 2)) {
          uint64_t p = at;
          uint32_t n = rd.u16(p);
          // Same idea in 16-bit units: 0x8001 then 0x0002 means (1 << 16) | 2 = 65538.
          if (n & 0x8000) {
            n = ((n & 0x7FFF) << 16) | rd.u16(p + 2);
            p += 4;
          } else {
            p += 2;
          }
          // Units past the end of the input, or past what the document may
          // still hold in its pools, are not read.
          const uint64_t room = (kMaxPoolBytes - pool_bytes) / 3 + 1;
          const uint64_t avail = p < d.size() ? (d.size() - p) / 2 : 0;
          const uint64_t units = std::min<uint64_t>({n, room, avail});
          // With no units to read, p may lie past the end, so the pointer then stays at the start
          // of the data.
          const auto* q = reinterpret_cast<const unsigned char*>(d.data()) + (units ? p : 0);
          // Measured first, then written in place.
          uint64_t bytes = 0;
          // These thresholds must match put_utf8, which writes into a buffer of exactly this size.
          for (uint64_t k = 0; k < units; ++k) {
            const uint32_t u = q[2 * k] | (q[2 * k + 1] << 8);
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
          }
          s.resize(static_cast<size_t>(bytes));
          char* w = s.data();
          for (uint64_t k = 0; k < units; ++k) w = put_utf8(w, q[2 * k] | (q[2 * k + 1] << 8));
        }
        pool_bytes += s.size();
        // A string that does not fit the input is pushed as empty, so that later strings keep
        // their index.
        pool.push_back(std::move(s));
      }
    } else if (type == 0x0102) {
      Axml::Element e;
      e.name = str(rd.u32(c + 20));
      std::string line(static_cast<size_t>(depth) * 2, ' ');
      line += "<" + e.name;
      // The attribute offset counts from the end of the 16-byte node header. An entry is taken as
      // 20 bytes when no size is given, with the name at +4, the raw text at +8, the type byte at
      // +15 and the value at +16.
      uint64_t astart = c + 16 + rd.u16(c + 24);
      uint32_t asize = rd.u16(c + 26) ? rd.u16(c + 26) : 20, acount = std::min<uint32_t>(rd.u16(c + 28), 500);
      for (uint32_t n = 0; n < acount; ++n) {
        uint64_t a = astart + static_cast<uint64_t>(n) * asize;
        std::string name = str(rd.u32(a + 4));
        uint32_t raw = rd.u32(a + 8), data = rd.u32(a + 16);
        uint8_t dt = rd.u8(a + 15);
        std::string v;
        // The text as written in the source wins; without it the typed value is printed. Type 16
        // with 0xFFFFFFFF gives -1, type 18 gives true for any nonzero value, and types not listed
        // fall back to hex.
        if (raw != 0xFFFFFFFF) v = str(raw);
        else if (dt == 1) v = "@" + hexs(data);
        else if (dt == 2) v = "?attr/" + hexs(data);
        else if (dt == 3) v = str(data);
        else if (dt == 16) v = std::to_string(static_cast<int32_t>(data));
        else if (dt == 18) v = data ? "true" : "false";
        else v = hexs(data);
        // One huge pool string named by 500 attributes of thousands of tags
        // must not be copied into the text or the records each time.
        if (v.size() > kMaxValue) v.resize(kMaxValue);
        if (line.size() < kMaxLine) line += " " + name + "=\"" + v + "\"";
        e.attrs[name] = std::move(v);
      }
      // Has to be read before the push, or the element would be its own parent.
      e.parent = stack.empty() ? "" : stack.back();
      stack.push_back(e.name);
      out.elements.push_back(std::move(e));
      out.xml += line + ">\n";
      ++depth;
    } else if (type == 0x0103) {
      if (depth > 0) --depth;
      if (!stack.empty()) stack.pop_back();
      // Closing tags stop earlier than opening ones; android_facts shows the first 60000 bytes, so
      // the gap is not seen there.
      if (out.xml.size() <= 399999)
        out.xml += std::string(static_cast<size_t>(depth) * 2, ' ') + "</" + str(rd.u32(c + 20)) + ">\n";
    }
    pos += csize;
    if (out.xml.size() > 2000000) break;
  }
  return out;
}

void android_facts(const Blob& b, Report& r, const std::vector<ZipEntry>& entries, bool apk, bool aab,
                   size_t native_libs) {
  const std::string& d = b.data;
  const ZipEntry* m = zip_find(entries, apk ? "AndroidManifest.xml" : "base/manifest/AndroidManifest.xml");
  std::optional<std::string> bytes;
  if (m) bytes = zip_read(d, *m, 67108864ull);
  if (bytes) {
    Axml x = decode_axml(*bytes);
    if (x.xml.empty() && aab)
      r.limitations.push_back("The AAB manifest is protobuf-encoded; Zolva RE does not decode it yet.");
    auto attr = [](const Axml::Element& e, const char* k) {
      auto it = e.attrs.find(k);
      return it == e.attrs.end() ? std::string() : it->second;
    };
    // The default "exported" of each component, from the elements after it,
    // worked out in one backward pass.
    std::vector<std::string> dflt(x.elements.size());
    std::string next = "unset";
    // Each slot gets the state before its own element changes it. For application, activity,
    // intent-filter, service the pass goes: service takes unset, the filter sets implicit,
    // activity takes implicit and, as a child of application, resets to unset. So a filter marks
    // just the component that holds it.
    for (size_t i = x.elements.size(); i-- > 0;) {
      dflt[i] = next;
      const auto& e = x.elements[i];
      if (e.parent == "application") next = "unset";
      else if (e.name == "intent-filter") next = "implicit (has intent filters)";
    }
    JsonArray perms, comps;
    for (size_t i = 0; i < x.elements.size(); ++i) {
      const auto& e = x.elements[i];
      if (e.name == "manifest") {
        r.extra["package"] = jstr(attr(e, "package"));
        r.extra["version_name"] = jstr(attr(e, "versionName"));
        r.extra["version_code"] = jstr(attr(e, "versionCode"));
      } else if (e.name == "uses-sdk") {
        r.extra["min_sdk"] = jstr(attr(e, "minSdkVersion"));
        r.extra["target_sdk"] = jstr(attr(e, "targetSdkVersion"));
      } else if (e.name == "uses-permission" || e.name == "uses-permission-sdk-23") {
        perms.push_back(jstr(attr(e, "name")));
      } else if (e.name == "activity" || e.name == "activity-alias" || e.name == "service" ||
                 e.name == "receiver" || e.name == "provider") {
        Json o;
        o["type"] = e.name;
        o["name"] = jstr(attr(e, "name"));
        std::string ex = attr(e, "exported");
        o["exported"] = ex.empty() ? dflt[i] : ex;
        comps.push_back(std::move(o));
      } else if (e.name == "application") {
        if (attr(e, "debuggable") == "true") r.findings.push_back("android:debuggable=\"true\": a debug build.");
        if (attr(e, "usesCleartextTraffic") == "true") r.findings.push_back("Allows cleartext (http) traffic.");
        // attr gives an empty string for a missing attribute, so leaving allowBackup out is
        // reported too.
        if (attr(e, "allowBackup") != "false")
          r.findings.push_back("allowBackup is not false: app data can be backed up.");
      }
    }
    r.extra["permissions"] = Json(std::move(perms));
    r.extra["components"] = Json(std::move(comps));
    r.extra["manifest_xml"] = jstr(std::string_view(x.xml).substr(0, 60000));
    if (x.xml.size() > 60000) r.limitations.push_back("manifest_xml is cut to 60 000 characters.");
  }

  // APK Signing Block, just before the central directory.
  JsonArray signers;
  Rd rd{d, true};
  if (d.size() >= 22) {
    // The end record is 22 bytes plus a comment of up to 65535, so its start lies within the last
    // 65557 bytes. The scan goes backwards and takes the match nearest the end.
    uint64_t last = d.size() - 22, first = d.size() > 65557 ? d.size() - 65557 : 0, eocd = UINT64_MAX;
    for (uint64_t p = last + 1; p-- > first;)
      if (rd.u32(p) == 0x06054b50) {
        eocd = p;
        break;
      }
    uint64_t dir = eocd == UINT64_MAX ? 0 : rd.u32(eocd + 16);
    // The block ends with a 64-bit size at dir - 24 and a 16-byte magic, right before the
    // directory.
    if (eocd != UINT64_MAX && dir >= 24 && dir <= d.size() && d.compare(dir - 16, 16, "APK Sig Block 42") == 0) {
      uint64_t size = rd.u64(dir - 24);
      // The size leaves out the block's leading 8-byte size field, so going back by it lands on
      // the first pair. The min keeps a size larger than dir from wrapping.
      uint64_t pair = dir - std::min(size, dir);
      while (pair + 12 <= dir - 24 && signers.size() < 8) {
        uint64_t len = rd.u64(pair);
        uint32_t id = rd.u32(pair + 8);
        // The length covers the 4-byte id but not itself, so a pair takes 8 + len bytes; the bound
        // keeps the next pair from passing the directory.
        if (len < 4 || len > dir - pair - 8) break;
        const char* scheme = id == 0x7109871a ? "v2" : id == 0xf05368c0 ? "v3" : id == 0x1b93ad61 ? "v3.1" : nullptr;
        if (scheme) {
          uint64_t seq = pair + 12, seq_end = sat_add(seq + 4, rd.u32(seq));
          uint64_t s = pair + 16;
          while (s + 4 <= seq_end && rd.fits(s, 4) && signers.size() < 8) {
            uint32_t slen = rd.u32(s);
            uint64_t dlen = rd.u32(s + 8);
            // A signer is its length, the length of the signed data, then the digests with their
            // length at s + 8. Behind them come the certificates, again with a total length first
            // and one length each, so the first certificate's bytes start at certs + 8.
            uint64_t certs = s + 12 + dlen;
            if (rd.u32(certs) >= 4) {
              uint64_t clen = rd.u32(certs + 4), cat = certs + 8;
              if (rd.fits(cat, clen)) {
                std::string h = sha256_hex(d.substr(cat, clen)), pretty;
                // Turns a1b2 into A1:B2; 64 hex digits become 95 characters.
                for (size_t k = 0; k < h.size(); k += 2) {
                  if (k) pretty += ':';
                  pretty += static_cast<char>(toupper(h[k]));
                  pretty += static_cast<char>(toupper(h[k + 1]));
                }
                Json o;
                o["scheme"] = scheme;
                o["cert_sha256"] = pretty;
                o["cert_bytes"] = Json(static_cast<double>(clen));
                signers.push_back(std::move(o));
              }
            }
            // slen leaves out its own four bytes, so even a zero length moves on.
            s = s + 4 + slen;
          }
        }
        pair += 8 + len;
      }
    }
  }
  bool empty_signers = signers.empty();
  r.extra["signers"] = Json(std::move(signers));
  bool v1 = false;
  for (const auto& e : entries) {
    const std::string& n = e.name;
    auto ends = [&](const char* x) {
      size_t k = strlen(x);
      return n.size() >= k && n.compare(n.size() - k, k, x) == 0;
    };
    // Judged by name alone: the signature inside is not checked.
    if (n.rfind("META-INF/", 0) == 0 && (ends(".RSA") || ends(".DSA") || ends(".EC"))) v1 = true;
  }
  r.extra["v1_signature_files"] = v1;
  if (empty_signers && !v1) r.findings.push_back("No APK signature found (unsigned build).");
  if (native_libs == 0)
    r.findings.push_back("No native .so libraries: all code is in DEX (Java/Kotlin).");
  else
    r.findings.push_back(std::to_string(native_libs) +
                         " native libraries under lib/ (inspect them one by one after extracting).");
  r.language = "Java/Kotlin (DEX)";
  // A part of the path is enough for the libraries, so the processor directory does not matter;
  // the React Native bundle must match in full. Without a match the default above stays.
  for (const auto& e : entries) {
    const std::string& n = e.name;
    if (n.find("libflutter.so") != std::string::npos) r.language = "Flutter (Dart)";
    else if (n.find("libreactnativejni") != std::string::npos) r.language = "React Native";
    else if (n == "assets/index.android.bundle") r.language = "React Native";
    else if (n.find("libunity.so") != std::string::npos) r.language = "Unity";
    else if (n.find("libil2cpp.so") != std::string::npos) r.language = "Unity (IL2CPP)";
    else if (n.find("libmonodroid") != std::string::npos) r.language = ".NET MAUI/Xamarin";
  }
}

}  // namespace re
