// Formats the analyser recognises but does not read in detail yet: the
// report names the format and says that its structures were not read.
#include "server/re/re.h"

namespace re {

namespace {
void named(Report& r, const char* format, const char* kind) {
  r.format = format;
  r.kind = kind;
  r.limitations.push_back(std::string("The ") + format + " structures are not read by this analyser yet; use strings and the hex view.");
}
}  // namespace

void parse_asar(const Blob&, Report& r) { named(r, "ASAR", "Electron archive"); }
void parse_dex(const Blob&, Report& r) { named(r, "DEX", "Android bytecode"); }
void parse_pck(const Blob&, Report& r) { named(r, "Godot PCK", "game data"); }
void parse_il2cpp(const Blob&, Report& r) { named(r, "IL2CPP metadata", "game metadata"); }

}  // namespace re
