// Android DEX headers and Unity IL2CPP metadata: header counts and a pointer
// to the tools that read the rest.
#include "server/re/re.h"

namespace re {

// Reads only fixed header fields, little-endian, and follows none of the tables they describe.
void parse_dex(const Blob& b, Report& r) {
  r.format = "DEX";
  r.kind = "Android bytecode";
  r.language = "Java/Kotlin (DEX)";
  r.os = "Android";
  Rd rd{b.data, true};
  // The magic is "dex", a newline, then three version digits, so a file starting "dex\n035" yields
  // "035". substr throws when its start lies past the end, hence the length test.
  r.extra["dex_version"] = jstr(b.data.size() > 4 ? b.data.substr(4, 3) : std::string());
  // The method count covers references, including methods the file calls but does not define.
  uint32_t strings = rd.u32(56), types = rd.u32(64), methods = rd.u32(88), classes = rd.u32(96);
  r.extra["strings"] = Json(static_cast<double>(strings));
  r.extra["types"] = Json(static_cast<double>(types));
  r.extra["methods"] = Json(static_cast<double>(methods));
  r.extra["classes"] = Json(static_cast<double>(classes));
  r.findings.push_back(std::to_string(classes) + " classes and " + std::to_string(methods) +
                       " method references. Decompile with JADX.");
}

// Reports just the version word at byte 4; a file under 8 bytes is reported as version 0.
void parse_il2cpp(const Blob& b, Report& r) {
  r.format = "IL2CPP metadata";
  r.kind = "Unity global-metadata.dat";
  r.language = "Unity (IL2CPP)";
  Rd rd{b.data, true};
  uint32_t v = b.data.size() < 8 ? 0 : rd.u32(4);
  r.extra["metadata_version"] = Json(static_cast<double>(v));
  r.findings.push_back("Unity IL2CPP metadata version " + std::to_string(v) +
                       ". Pair it with libil2cpp.so / GameAssembly.dll in Il2CppDumper or Cpp2IL to recover type and "
                       "method names.");
}

}  // namespace re
