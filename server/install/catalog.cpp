// The built-in catalogue of outside tools and the tools page's listing.
#include <climits>
#include <cstdlib>
#include <string_view>

#include "server/base/base.h"
#include "server/install/install.h"

namespace {

// The piper release lists no checksums, so its digests are pinned here from
// a verified copy. Until a copy has been verified they are all zeros, which
// no download matches: an unpinned archive is never installed.
#define ZOLVA_UNPINNED "0000000000000000000000000000000000000000000000000000000000000000"

// Keeps the list of outside tools as one JSON text, parses it on first use and builds the tools
// page from it. tools_list_json copies the manifest and the running jobs under g_tools_mu, then
// joins them by id to the catalogue entries. Which download or instruction applies depends on the
// key from tools_platform, so the platform names in this text must match that function's spelling.
// tool_spec and tools_plat_entry return pointers into the parsed tree, not copies. The text is a
// raw string, so a double backslash is a JSON escape: "\\.zip" reaches the regex as "\.zip".
const char* const k_catalog = R"JSON([
{"id":"piper","name":"Natural voice (Piper)","group":"Voice","kind":"voice","bins":["piper"],
 "desc":"Offline neural text-to-speech: replies are read aloud in a natural voice generated on your computer. About 90 MB with the English voice. Piper is MIT-licensed and the English (US) voice is public domain. Z.O.L.V.A AI pins the checksums because the release lists none.",
 "src":{"type":"pinned","version":"2023.11.14-2","files":{
  "linux-x64":{"url":"https://github.com/rhasspy/piper/releases/download/2023.11.14-2/piper_linux_x86_64.tar.gz","sha256":")JSON" ZOLVA_UNPINNED R"JSON("},
  "linux-arm64":{"url":"https://github.com/rhasspy/piper/releases/download/2023.11.14-2/piper_linux_aarch64.tar.gz","sha256":")JSON" ZOLVA_UNPINNED R"JSON("},
  "mac-arm64":{"url":"https://github.com/rhasspy/piper/releases/download/2023.11.14-2/piper_macos_aarch64.tar.gz","sha256":")JSON" ZOLVA_UNPINNED R"JSON("},
  "mac-x64":{"url":"https://github.com/rhasspy/piper/releases/download/2023.11.14-2/piper_macos_x64.tar.gz","sha256":")JSON" ZOLVA_UNPINNED R"JSON("},
  "win-x64":{"url":"https://github.com/rhasspy/piper/releases/download/2023.11.14-2/piper_windows_amd64.zip","sha256":")JSON" ZOLVA_UNPINNED R"JSON("}}},
 "extras":[
  {"url":"https://huggingface.co/rhasspy/piper-voices/resolve/v1.0.0/en/en_US/lessac/medium/en_US-lessac-medium.onnx","sha256":")JSON" ZOLVA_UNPINNED R"JSON(","path":"voices/en_US-lessac-medium.onnx"},
  {"url":"https://huggingface.co/rhasspy/piper-voices/resolve/v1.0.0/en/en_US/lessac/medium/en_US-lessac-medium.onnx.json","sha256":")JSON" ZOLVA_UNPINNED R"JSON(","path":"voices/en_US-lessac-medium.onnx.json"}],
 "bindirs":["piper","*"]},
{"id":"piper-voice-fr","name":"French voice (Piper)","group":"Voice","kind":"voice","bins":[],
 "desc":"French voice for the natural voice, about 63 MB. Needs the Natural voice (Piper) entry. Voice from the SIWIS database (CC BY 4.0).",
 "src":{"type":"files","version":"siwis-medium"},
 "extras":[
  {"url":"https://huggingface.co/rhasspy/piper-voices/resolve/v1.0.0/fr/fr_FR/siwis/medium/fr_FR-siwis-medium.onnx","sha256":")JSON" ZOLVA_UNPINNED R"JSON(","path":"voices/fr_FR-siwis-medium.onnx"},
  {"url":"https://huggingface.co/rhasspy/piper-voices/resolve/v1.0.0/fr/fr_FR/siwis/medium/fr_FR-siwis-medium.onnx.json","sha256":")JSON" ZOLVA_UNPINNED R"JSON(","path":"voices/fr_FR-siwis-medium.onnx.json"}]},
{"id":"piper-voice-ar","name":"Arabic voice (Piper)","group":"Voice","kind":"voice","bins":[],
 "desc":"Arabic (Jordan) voice for the natural voice, about 63 MB. Needs the Natural voice (Piper) entry. The dataset states no licence, so use it for personal purposes only.",
 "src":{"type":"files","version":"kareem-medium"},
 "extras":[
  {"url":"https://huggingface.co/rhasspy/piper-voices/resolve/v1.0.0/ar/ar_JO/kareem/medium/ar_JO-kareem-medium.onnx","sha256":")JSON" ZOLVA_UNPINNED R"JSON(","path":"voices/ar_JO-kareem-medium.onnx"},
  {"url":"https://huggingface.co/rhasspy/piper-voices/resolve/v1.0.0/ar/ar_JO/kareem/medium/ar_JO-kareem-medium.onnx.json","sha256":")JSON" ZOLVA_UNPINNED R"JSON(","path":"voices/ar_JO-kareem-medium.onnx.json"}]},
{"id":"clangd","name":"clangd","group":"C / C++","kind":"lsp","bins":["clangd"],
 "desc":"Completion, errors, hover, go-to-definition and formatting for C and C++ (LLVM).",
 "src":{"type":"github","repo":"clangd/clangd","asset":{"linux-x64":"^clangd-linux-[0-9.]+\\.zip$","mac-arm64":"^clangd-mac-[0-9.]+\\.zip$","mac-x64":"^clangd-mac-[0-9.]+\\.zip$","win-x64":"^clangd-windows-[0-9.]+\\.zip$"}},
 "bindirs":["*/bin"]},
{"id":"cpp-compiler","name":"C / C++ compiler","group":"C / C++","kind":"compiler","bins":["clang++","g++","c++","cl"],
 "desc":"Builds and runs C and C++. On Windows: LLVM-MinGW (clang, clang++, gcc and g++ names). On Linux and macOS the system compiler is used.",
 "src":{"type":"github","repo":"mstorsjo/llvm-mingw","asset":{"win-x64":"^llvm-mingw-[0-9]+-ucrt-x86_64\\.zip$"}},
 "bindirs":["*/bin"],
 "system":{"linux-x64":"sudo apt install build-essential    (Fedora: sudo dnf install gcc-c++ make)","mac-arm64":"xcode-select --install","mac-x64":"xcode-select --install"}},
{"id":"cmake","name":"CMake","group":"C / C++","kind":"build","bins":["cmake"],
 "desc":"Cross-platform build system generator.",
 "src":{"type":"github","repo":"Kitware/CMake","asset":{"linux-x64":"^cmake-[0-9.]+-linux-x86_64\\.tar\\.gz$","mac-arm64":"^cmake-[0-9.]+-macos-universal\\.tar\\.gz$","mac-x64":"^cmake-[0-9.]+-macos-universal\\.tar\\.gz$","win-x64":"^cmake-[0-9.]+-windows-x86_64\\.zip$"}},
 "bindirs":["*/bin","*/CMake.app/Contents/bin"]},
{"id":"ninja","name":"Ninja","group":"C / C++","kind":"build","bins":["ninja"],
 "desc":"Small, fast build tool (used by CMake).",
 "src":{"type":"github","repo":"ninja-build/ninja","asset":{"linux-x64":"^ninja-linux\\.zip$","mac-arm64":"^ninja-mac\\.zip$","mac-x64":"^ninja-mac\\.zip$","win-x64":"^ninja-win\\.zip$"}},
 "bindirs":["."]},
{"id":"node","name":"Node.js (LTS)","group":"JavaScript / TypeScript","kind":"runtime","bins":["node","npm","npx"],
 "desc":"JavaScript runtime with npm. Also runs the npm-based language servers and the extension host.",
 "src":{"type":"node"},"bindirs":["*/bin","*"]},
{"id":"typescript","name":"TypeScript 7 (native)","group":"JavaScript / TypeScript","kind":"lsp","bins":["tsc"],
 "desc":"The TypeScript compiler and its built-in language server: completion, errors, hover and go-to-definition for .js .jsx .ts .tsx.",
 "src":{"type":"npm","packages":["typescript"]}},
{"id":"vscode-langservers","name":"HTML, CSS & JSON servers","group":"Web","kind":"lsp","bins":["vscode-html-language-server","vscode-css-language-server","vscode-json-language-server"],
 "desc":"The language servers VS Code uses for HTML, CSS/SCSS/Less and JSON.",
 "src":{"type":"npm","packages":["vscode-langservers-extracted"]}},
{"id":"python","name":"Python 3.13 (portable)","group":"Python","kind":"runtime","bins":["python3","python"],
 "desc":"A standalone CPython build (python-build-standalone) for running your Python projects.",
 "src":{"type":"github","repo":"astral-sh/python-build-standalone","asset":{"linux-x64":"^cpython-3\\.13\\.[0-9]+\\+[0-9]+-x86_64-unknown-linux-gnu-install_only\\.tar\\.gz$","mac-arm64":"^cpython-3\\.13\\.[0-9]+\\+[0-9]+-aarch64-apple-darwin-install_only\\.tar\\.gz$","mac-x64":"^cpython-3\\.13\\.[0-9]+\\+[0-9]+-x86_64-apple-darwin-install_only\\.tar\\.gz$","win-x64":"^cpython-3\\.13\\.[0-9]+\\+[0-9]+-x86_64-pc-windows-msvc-install_only\\.tar\\.gz$"}},
 "bindirs":["python/bin","python"]},
{"id":"pyright","name":"Pyright","group":"Python","kind":"lsp","bins":["pyright-langserver","pyright"],
 "desc":"Fast type checker and language server for Python.",
 "src":{"type":"npm","packages":["pyright"]}},
{"id":"rust-analyzer","name":"rust-analyzer","group":"Rust","kind":"lsp","bins":["rust-analyzer"],
 "desc":"The Rust language server.",
 "src":{"type":"github","repo":"rust-lang/rust-analyzer","asset":{"linux-x64":"^rust-analyzer-x86_64-unknown-linux-gnu\\.gz$","mac-arm64":"^rust-analyzer-aarch64-apple-darwin\\.gz$","mac-x64":"^rust-analyzer-x86_64-apple-darwin\\.gz$","win-x64":"^rust-analyzer-x86_64-pc-windows-msvc\\.zip$"}},
 "bindirs":["."]},
{"id":"rust","name":"Rust toolchain","group":"Rust","kind":"compiler","bins":["cargo","rustc"],
 "desc":"rustc and cargo. Rust's own installer (rustup) is the supported way to get them.",
 "src":{"type":"system"},
 "system":{"*":"Install with rustup (https://rustup.rs). On Linux and macOS: curl --proto '=https' --tlsv1.2 -sSf https://sh.rustup.rs | sh"}},
{"id":"go","name":"Go","group":"Go","kind":"runtime","bins":["go","gofmt"],
 "desc":"The Go toolchain.","src":{"type":"go"},"bindirs":["go/bin"]},
{"id":"gopls","name":"gopls","group":"Go","kind":"lsp","bins":["gopls"],
 "desc":"The Go language server.","src":{"type":"goinstall","package":"golang.org/x/tools/gopls@latest"}},
{"id":"jdk","name":"Java 21 JDK (Temurin)","group":"Java","kind":"runtime","bins":["java","javac"],
 "desc":"Eclipse Temurin JDK from Adoptium.","src":{"type":"adoptium","feature":21},
 "bindirs":["*/bin","*/Contents/Home/bin"]},
{"id":"jdtls","name":"Eclipse JDT language server","group":"Java","kind":"lsp","bins":[],
 "desc":"The Java language server (needs a JDK 21+).",
 "src":{"type":"url","url":"https://download.eclipse.org/jdtls/snapshots/jdt-language-server-latest.tar.gz","sha256_url":"https://download.eclipse.org/jdtls/snapshots/jdt-language-server-latest.tar.gz.sha256"},
 "bindirs":[]},
{"id":"bash-language-server","name":"Bash language server","group":"Shell","kind":"lsp","bins":["bash-language-server"],
 "desc":"Completion and errors for shell scripts.","src":{"type":"npm","packages":["bash-language-server"]}},
{"id":"yaml-language-server","name":"YAML language server","group":"YAML","kind":"lsp","bins":["yaml-language-server"],
 "desc":"Validation and completion for YAML (with JSON schemas).","src":{"type":"npm","packages":["yaml-language-server"]}},
{"id":"lua-language-server","name":"Lua language server","group":"Lua","kind":"lsp","bins":["lua-language-server"],
 "desc":"The Lua language server (LuaLS).",
 "src":{"type":"github","repo":"LuaLS/lua-language-server","asset":{"linux-x64":"^lua-language-server-[0-9.]+-linux-x64\\.tar\\.gz$","mac-arm64":"^lua-language-server-[0-9.]+-darwin-arm64\\.tar\\.gz$","mac-x64":"^lua-language-server-[0-9.]+-darwin-x64\\.tar\\.gz$","win-x64":"^lua-language-server-[0-9.]+-win32-x64\\.zip$"}},
 "bindirs":["bin"]},
{"id":"rizin","name":"rizin","group":"Reverse engineering","kind":"analyzer","bins":["rizin","rz-bin","rz-asm"],
 "desc":"Disassembler and binary analysis framework (LGPL-3.0). Zolva RE uses it for disassembly.",
 "src":{"type":"github","repo":"rizinorg/rizin","asset":{"win-x64":"^rizin-windows-shared64-v[0-9.]+\\.zip$"}},
 "bindirs":["*/bin","bin"],
 "system":{"linux-x64":"sudo apt install rizin    (objdump from binutils also works: sudo apt install binutils)","linux-arm64":"sudo apt install rizin","mac-arm64":"brew install rizin","mac-x64":"brew install rizin"}},
{"id":"jadx","name":"JADX","group":"Reverse engineering","kind":"analyzer","bins":["jadx"],
 "desc":"Android DEX/APK and Java decompiler (Apache-2.0). Zolva RE uses it to turn APK, DEX and JAR files into Java source. Needs a JDK (Java 21 above).",
 "src":{"type":"github","repo":"skylot/jadx","asset":{"*":"^jadx-[0-9.]+\\.zip$"}},"bindirs":["bin"]},
{"id":"ghidra","name":"Ghidra","group":"Reverse engineering","kind":"analyzer","bins":["analyzeHeadless"],
 "desc":"The NSA's open-source reverse engineering suite (Apache-2.0), about 570 MB. Zolva RE runs it headless to decompile native functions into C-like pseudocode. Needs Java 21 (above).",
 "src":{"type":"github","repo":"NationalSecurityAgency/ghidra","asset":{"*":"^ghidra_[0-9.]+_PUBLIC_[0-9]+\\.zip$"}},"bindirs":["*/support"]},
{"id":"intelephense","name":"Intelephense (PHP)","group":"PHP","kind":"lsp","bins":["intelephense"],
 "desc":"PHP language server (the free features).","src":{"type":"npm","packages":["intelephense"]}}
])JSON";

#undef ZOLVA_UNPINNED

// Turns an entry's source type into the text shown as its origin. Only the github case reads
// further data from the entry; the others return fixed words. jdtls is the one entry of type
// "url", which is why its host can be written out here. A new source type needs a branch of its
// own or it falls through to the last line.
std::string src_label(const Json& src) {
  const std::string type = get_string(src, "type");
  // The two escaped bytes are the UTF-8 form of a middle dot. The space after them also ends the
  // hex escape: a letter from a to f or a digit placed there would be read as part of it.
  if (type == "github") return "GitHub \xC2\xB7 " + get_string(src, "repo");
  if (type == "pinned" || type == "files") return "GitHub / Hugging Face (pinned SHA-256)";
  if (type == "node") return "nodejs.org";
  if (type == "go") return "go.dev";
  if (type == "url") return "download.eclipse.org";
  if (type == "npm") return "npm";
  if (type == "goinstall") return "go install";
  if (type == "adoptium") return "Adoptium";
  // Reached by type "system", which the rust entry uses, and by a missing or unknown type.
  return "official installer";
}

}  // namespace

// Names the platform the server was built for, decided by the preprocessor and not by asking the
// machine, so an x64 build running under emulation still answers x64. The result is a string
// literal that lives as long as the program and serves as a key into the "asset", "files" and
// "system" maps.
const char* tools_platform() {
#if defined(__APPLE__)
#if defined(__aarch64__)
  return "mac-arm64";
#else
  return "mac-x64";
#endif
#elif defined(_WIN32)
#if defined(__aarch64__) || defined(_M_ARM64)
  // Microsoft's compiler announces 64-bit ARM with _M_ARM64, while GCC and Clang use __aarch64__,
  // hence the double test. No catalogue entry has a win-arm64 key; tools_plat_entry supplies the
  // fallback.
  return "win-arm64";
#else
  return "win-x64";
#endif
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  // The case without a test of its own: a target that is neither Apple, Windows nor 64-bit ARM
  // gets this key.
  return "linux-x64";
#endif
}

// The local static is built by the first caller, and C++ makes other threads wait until that is
// done. After that the tree is only read, so callers can share it without a lock and keep pointers
// into it until the program ends.
const Json& tools_catalog() {
  static const Json catalog = [] {
    auto v = try_parse_json(k_catalog);
    // If the text does not parse or is not an array, an empty array takes its place.
    // tools_list_json relies on this, as it calls as_array without a check. A typing mistake in
    // the JSON therefore shows up as an empty tools page, not as an error message.
    return v && v->is_array() ? *v : Json(JsonArray{});
  }();
  return catalog;
}

// Searches the entries from first to last, so with a duplicate id the earlier one wins. The
// pointer belongs to the shared catalogue and must not be freed; an unknown id gives nullptr.
const Json* tool_spec(const std::string& id) {
  const Json& cat = tools_catalog();
  if (!cat.is_array()) return nullptr;
  for (const Json& e : cat.as_array()) {
    const Json* v = e.get("id");
    // An entry whose id is missing or not a string is passed over, so as_string is never called on
    // another type.
    if (v && v->is_string() && v->as_string() == id) return &e;
  }
  return nullptr;
}

// Picks the value for a platform from a map such as "asset" or "files". The exact key comes first,
// then the Windows substitute, then "*". For example, jadx lists just "*" and so matches on each
// platform, while clangd has neither linux-arm64 nor "*" and gives nullptr there.
const Json* tools_plat_entry(const Json* map, const std::string& platform) {
  // Callers may hand over the result of a lookup that found nothing, so a null or non-object map
  // counts as having no match.
  if (!map || !map->is_object()) return nullptr;
  if (const Json* v = map->get(platform)) return v;
  // Windows 11 on ARM can run x64 programs through emulation, so the x64 download is a usable
  // second choice: ninja on win-arm64 resolves to its win-x64 pattern. This has to come before
  // "*", as the closer match should win.
  if (platform == "win-arm64")
    if (const Json* v = map->get("win-x64")) return v;
  return map->get("*");
}

// Builds the tools page's answer with one object per catalogue entry, adding the optional parts
// only when there is something to tell. With detect false the search for programs and their
// versions is skipped, and no entry gets a "found" field.
Json tools_list_json(bool detect) {
  Json manifest;
  std::map<std::string, ToolJob> jobs;
  {
    // Both copies are taken under one lock so that they describe the same moment. The loop below
    // then works on the copies and does not block running installs while it looks for programs.
    // tools_manifest_locked is called inside this block because the lock must already be held.
    std::lock_guard<std::mutex> lock(g_tools_mu);
    manifest = tools_manifest_locked();
    jobs = g_tool_jobs;
  }
  const std::string plat = tools_platform();
  JsonArray list;
  for (const Json& e : tools_catalog().as_array()) {
    Json t(JsonObject{});
    // Only these five fields are copied. Download addresses, digests and folder patterns stay on
    // the server, so a new catalogue field does not reach the page until it is added here.
    for (const char* k : {"id", "name", "group", "kind", "desc"})
      if (const Json* v = e.get(k)) t[k] = *v;
    const std::string id = get_string(e, "id");
    const Json* src = e.get("src");
    const std::string type = get_string(src, "type");
    // Starts as true because types such as npm, node, go and url have no platform table to consult
    // here. The github and pinned types need a match for this platform. On linux-x64 the
    // cpp-compiler entry lists just win-x64, so it becomes false and the page shows its apt
    // command instead.
    bool installable = true;
    if (type == "system") installable = false;
    else if (type == "github") installable = tools_plat_entry(json_get(src, "asset"), plat) != nullptr;
    else if (type == "pinned") installable = tools_plat_entry(json_get(src, "files"), plat) != nullptr;
    t["installable"] = installable;
    // An entry without "src" has nothing for src_label to read, so it gets the same wording as
    // that function's fallback.
    t["source"] = src ? src_label(*src) : std::string("official installer");
    if (const Json* sys = e.get("system")) {
      // Manual instructions use the exact key or "*" and do not borrow the win-x64 text for
      // win-arm64. They are attached whether or not the entry is installable.
      const Json* ins = sys->get(plat);
      if (!ins) ins = sys->get("*");
      if (ins) t["instructions"] = *ins;
    }
    // Points into the local manifest copy, which outlives the loop, so it can still be used in the
    // detection step below.
    const Json* rec = manifest.get(id);
    if (rec) t["installed"] = *rec;
    auto jt = jobs.find(id);
    if (jt != jobs.end()) {
      const ToolJob& j = jt->second;
      // The byte counts are sent as doubles, the number type of JSON in practice, which hold whole
      // numbers exactly up to 2 to the power 53.
      t["job"] = Json(JsonObject{{"state", j.state},
                                 {"step", j.step},
                                 {"message", j.message},
                                 {"progress", j.progress},
                                 {"bytes", static_cast<double>(j.bytes)},
                                 {"total", static_cast<double>(j.total)}});
    }
    if (detect) {
      std::string found;
      // The order of "bins" is the order of preference: for cpp-compiler, clang++ is tried before
      // g++, c++ and cl. An entry with an empty list, such as jdtls or a voice, leaves found empty
      // and so gets no "found" field, even when it is installed.
      for (const std::string& b : json_strings(e.get("bins"))) {
        found = tools_which(b);
        if (!found.empty()) break;
      }
      if (!found.empty()) {
        // Installed programs are found through the links folder, so the
        // program's real place is what is compared with the tool's folders.
        bool ours = false;
        char real[PATH_MAX];
        // realpath follows the links and needs a buffer of PATH_MAX bytes. When it fails it
        // returns null, and the path as found is compared instead.
        const std::string where = ::realpath(found.c_str(), real) ? std::string(real) : found;
        // Without a manifest record the program did not come from this installer, so ours stays
        // false, as for a clangd that the system's package manager put on the PATH.
        if (rec)
          for (const std::string& d : json_strings(rec->get("bindirs")))
            if (where.compare(0, d.size(), d) == 0 || found.compare(0, d.size(), d) == 0) ours = true;
        t["found"] = Json(JsonObject{{"path", found}, {"version", tools_version_of(found, id)}, {"ours", ours}});
      }
    }
    list.push_back(std::move(t));
  }
  return Json(JsonObject{{"tools", Json(std::move(list))}, {"platform", plat}, {"root", tools_root()}});
}
