// Overviews of the non-ELF formats over HTTP, on files that make_formats.py
// writes at test time.
#include "re_fixtures.h"

namespace {

using json_calls::obj;
using namespace re_fixtures;

// One member of the inspect answer and the text it must have. The comparison is on the whole JSON
// text, so a string carries its own quotes ("x86-64") where a number has none (64). The keys of a
// nested object must also stand in the order dump_json writes them, which is alphabetical in the
// objects expected below.
struct Expect {
  const char* key;
  const char* value;  // the member's compact JSON text
};

// One row of the table below. The file name serves twice: make_formats.py gets it as the choice of
// what to write, and the test opens the same name in the temporary directory, so both sides must
// agree on the spelling.
struct Case {
  const char* file;
  const char* format;
  const char* kind;
  std::vector<Expect> members;
  const char* finding;  // "" for none expected
};

// Each Case becomes a test of its own, with its own directory and server, so one format that fails
// does not hide the others.
class ReFormats : public ::testing::TestWithParam<Case> {};

// Writes one file, inspects it over HTTP and compares only the members its Case lists. Members of
// the answer that are not listed go unchecked, so a new member in the overview does not break
// these tests.
TEST_P(ReFormats, Overview) {
  const Case& c = GetParam();
  // Declared before the server and therefore destroyed after it: the file stays on disk for as
  // long as the server object lives.
  zt::TempDir dir;
  // The ASSERT inside python() returns from that helper only, so after a failed script the test
  // still runs on to the request below.
  python("make_formats.py", {dir.path, c.file});
  zt::Server s;
  auto a = call(s, "inspect", path_body(dir.file(c.file)));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "format"), c.format);
  EXPECT_EQ(get_string(a.body, "kind"), c.kind);
  for (const auto& m : c.members) {
    const Json* v = a.body.get(m.key);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer. The message holds
    // the whole answer, which shows what the member is called now if it was renamed.
    ASSERT_TRUE(v) << m.key << " in " << a.text;
    EXPECT_EQ(dump_json(*v), m.value) << m.key;
  }
  // An empty finding skips the comparison, it does not demand an empty list. app.apk relies on
  // this: its row has "" although the file yields three findings, which ManifestSignersAndLanguage
  // compares. A finding that is given must be the only one in the list.
  if (*c.finding) {
    EXPECT_EQ(json_strings(a.body.get("findings")), std::vector<std::string>{c.finding});
  }
  // Holds for every row: a reader that reports a limitation fails the test even when all listed
  // members match. Files that are meant to have limitations need a test of their own, as rust.elf
  // has below.
  EXPECT_TRUE(json_strings(a.body.get("limitations")).empty()) << a.text;
}

// Several expected values depend on each other and must change together. In model.safetensors the
// parameters are the sum of the dtypes, 16777216 + 4096 = 16781312, which the finding rounds to
// 0.02 billion. In mod.wasm the total is 4 and not 1 + 2 + 2, since a symbol can count under more
// than one heading. Backslashes are escaped once for C++ and once for JSON, so four in pdb_path
// stand for one in the path. The bytes \xe2\x80\xa6 are a UTF-8 ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Files, ReFormats,
    ::testing::Values(
        Case{"demo.dll", "PE", "DLL",
             {{"arch", "\"x86-64\""},
              {"bits", "64"},
              {"entry", "\"0x140001000\""},
              {"image_base", "\"0x140000000\""},
              {"libraries", "[\"KERNEL32.dll\"]"},
              {"imphash", "\"f9ade0aa18f660a34a4fa23392e21838\""},
              {"export_name", "\"demo.dll\""},
              {"pdb_path", "\"C:\\\\b\\\\demo.pdb\""},
              {"subsystem", "\"console\""},
              {"notes", "[\"Rich header present (built with Microsoft tools).\"]"},
              {"mitigations",
               "{\"aslr\":true,\"cfg\":false,\"dep_nx\":true,\"high_entropy_aslr\":true,\"no_seh\":false}"},
              {"exports_preview",
               "[{\"addr\":\"0x140001000\",\"kind\":\"function\",\"name\":\"DemoRun\",\"where\":\"export\"},"
               "{\"addr\":\"0x140002190\",\"kind\":\"forwarder\",\"lib\":\"NTDLL.RtlX\",\"name\":\"ordinal 2\","
               "\"where\":\"export\"}]"}},
             "No embedded Authenticode signature."},
        Case{"hello.macho", "Mach-O", "executable",
             {{"arch", "\"arm64\""},
              {"entry", "\"0x100003f00\""},
              {"libraries", "[\"/usr/lib/libSystem.B.dylib\"]"},
              {"uuid", "\"00112233-4455-6677-8899-AABBCCDDEEFF\""},
              {"platform", "\"macOS 11.3\""},
              {"mitigations",
               "{\"code_signature\":false,\"no_heap_execution\":false,\"pie\":true,\"stack_canary\":\"yes\"}"},
              {"symbol_counts", "{\"defined_functions\":0,\"exports\":1,\"imports\":2,\"total\":3}"}},
             ""},
        Case{"classes.dex", "DEX", "Android bytecode",
             {{"dex_version", "\"035\""}, {"strings", "900"}, {"types", "80"}, {"os", "\"Android\""}},
             "120 classes and 3456 method references. Decompile with JADX."},
        Case{"app.asar", "ASAR", "Electron app archive",
             {{"files", "3"},
              {"unpacked_files", "1"},
              {"native_addons", "[\"app/addon.node\"]"},
              {"app", "\"demo 1.2.3\""},
              {"main", "\"main.js\""},
              {"listing", "[{\"bytes\":5,\"path\":\"app/addon.node\"},{\"bytes\":10,\"path\":\"app/main.js\"},"
                          "{\"bytes\":55,\"path\":\"package.json\"}]"}},
             "Electron archive with 3 files. Its JavaScript is readable as-is: extract with \"npx @electron/asar "
             "extract app.asar out\" or read files through Zolva RE."},
        Case{"game.pck", "Godot PCK", "game data archive",
             {{"pack_format", "1"},
              {"godot_version", "\"3.5.1\""},
              {"files", "2"},
              {"listing", "[{\"bytes\":1234,\"offset\":\"0x200\",\"path\":\"res://icon.png\"},{\"bytes\":99,"
                          "\"offset\":\"0x800\",\"path\":\"res://main.tscn\"}]"}},
             ""},
        Case{"global-metadata.dat", "IL2CPP metadata", "Unity global-metadata.dat",
             {{"metadata_version", "29"}},
             "Unity IL2CPP metadata version 29. Pair it with libil2cpp.so / GameAssembly.dll in Il2CppDumper or "
             "Cpp2IL to recover type and method names."},
        Case{"app.js.map", "source map", "script or source",
             {{"sources", "[\"a.ts\",\"b.ts\"]"}, {"has_sources_content", "true"}, {"lines", "0"}},
             "Source map listing 2 original files with their full original source code embedded."},
        Case{"tool.js", "text", "script or source",
             {{"shebang", "\"#!/usr/bin/env node\""}, {"source_map", "\"app.js.map\""}, {"lines", "3"}},
             "References a source map: if it is shipped next to the file, the original sources and names can be "
             "recovered."},
        Case{"Main.class", "Java class", "JVM bytecode",
             {{"class_version", "61"}, {"java_release", "\"17\""}, {"language", "\"Java/Kotlin (JVM)\""}},
             "Java class file (class version 61). Decompile with JADX, CFR or Vineflower; Zolva RE can run JADX for "
             "you."},
        Case{"mod.wasm", "WebAssembly", "module",
             {{"arch", "\"wasm32\""},
              {"symbol_counts", "{\"defined_functions\":1,\"exports\":2,\"imports\":2,\"total\":4}"},
              {"exports_preview",
               "[{\"addr\":\"0x1\",\"kind\":\"function\",\"name\":\"run\",\"where\":\"export\"},{\"addr\":\"0x0\","
               "\"kind\":\"memory\",\"name\":\"memory\",\"where\":\"export\"}]"}},
             "WebAssembly module: imports show what the host provides (2), exports show the entry points."},
        Case{"model.gguf", "GGUF", "AI model (llama.cpp)",
             {{"arch", "\"llama\""},
              {"parameters", "131076096"},
              {"metadata",
               "{\"general.architecture\":\"llama\",\"general.tags\":\"[array of 2]\",\"llama.context_length\":"
               "\"4096\",\"x.scale\":\"0.5\"}"}},
             "GGUF v3 llama model, 2 tensors, about 0.13 billion parameters."},
        Case{"model.safetensors", "safetensors", "AI model weights",
             {{"tensors", "2"}, {"parameters", "16781312"}, {"dtypes", "{\"F16\":16777216,\"F32\":4096}"},
              {"metadata", "{\"format\":\"pt\"}"}},
             "2 tensors, about 0.02 billion parameters."},
        Case{"data.sqlite", "SQLite", "database",
             {{"page_size", "4096"}, {"text_encoding", "\"UTF-8\""}},
             "1 tables and 2 other schema objects (indexes, views, triggers). Long CREATE statements that spill to "
             "overflow pages end with \xe2\x80\xa6"},
        Case{"demo-1.0-py3-none-any.whl", "ZIP", "Python wheel",
             {{"entries", "3"}, {"by_extension", "{\"(none)\":1,\".py\":1,\".so\":1}"}}, ""},
        Case{"app.apk", "ZIP", "Android app (APK)",
             {{"os", "\"Android\""},
              {"native_libraries", "[\"lib/arm64-v8a/libgame.so\",\"lib/arm64-v8a/libflutter.so\"]"},
              {"dex", "[{\"bytes\":120,\"classes\":3,\"methods\":5,\"name\":\"classes.dex\",\"strings\":7,"
                      "\"version\":\"035\"}]"}},
             ""}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so
      // "demo-1.0-py3-none-any.whl" becomes "demo_1_0_py3_none_any_whl". The results must stay
      // distinct: two files that differ only in punctuation would clash.
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// The table above checks only the counts in the SQLite finding; this test looks at the rows behind
// them. One table and two other objects make the three rows expected here.
TEST(ReFormatsSchema, SqliteRows) {
  zt::TempDir dir;
  python("make_formats.py", {dir.path, "data.sqlite"});
  zt::Server s;
  auto a = call(s, "inspect", path_body(dir.file("data.sqlite")));
  const Json* schema = a.body.get("schema");
  // Checks for a missing member first, then for its type, before as_array() is used on it.
  ASSERT_TRUE(schema && schema->is_array());
  ASSERT_EQ(schema->as_array().size(), 3u);
  // The size check above must stay an ASSERT, as this index relies on it. The view is the third
  // row, so the order of the rows is part of what is tested.
  const Json& view = schema->as_array()[2];
  EXPECT_EQ(get_string(view, "type"), "view");
  // A view stores no rows of its own and so has no b-tree; SQLite records its root page as 0.
  EXPECT_EQ(get_string(view, "rootpage"), "0");
  EXPECT_EQ(get_string(view, "sql"), "CREATE VIEW v AS SELECT * FROM users");
}

// One file holds two slices. The test asks for each in turn, then disassembles by symbol name
// without choosing a slice.
TEST(ReFormatsMacho, UniversalSliceChoiceAndDisassembly) {
  zt::TempDir dir;
  python("make_formats.py", {dir.path, "universal.macho"});
  zt::Server s;
  const std::string fat = dir.file("universal.macho");
  // Hides the outer Case inside this test: the requested architecture, the one the answer must
  // show, and the file offset of that slice's first section.
  struct Case {
    const char* arch;
    const char* shown;
    const char* text_offset;
  };
  // An empty request gives arm64, and a name that is in the file gives that slice. A name that
  // matches no slice is not an error: "sparc" still answers 200, with the x86-64 slice and not the
  // arm64 one of the empty request.
  for (const Case& c : {Case{"", "arm64", "0xbf00"}, Case{"x86-64", "x86-64", "0x7f00"},
                        Case{"sparc", "x86-64", "0x7f00"}}) {
    auto a = call(s, "inspect", obj({{"path", fat}, {"arch", c.arch}}));
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(get_string(a.body, "arch"), c.shown) << c.arch;
    // The note must name the slice really shown, not the one asked for. For "sparc" it says
    // x86-64, which is how a caller learns that the request was not met.
    EXPECT_EQ(json_strings(a.body.get("notes")),
              std::vector<std::string>{std::string("Universal (fat) binary; showing the ") + c.shown +
                                       " slice. Pass \"arch\" to pick another."});
    // The offset differs between the slices, 0xbf00 against 0x7f00, so this catches an answer that
    // carries the right label over the other slice's contents.
    EXPECT_EQ(get_string(a.body.get("sections")->as_array()[0], "offset"), c.text_offset);
  }
  // Mach-O puts an underscore before C names. The request says "main", and the answer must report
  // the symbol it resolved to, "_main".
  auto d = call(s, "disasm", obj({{"path", dir.file("universal.macho")}, {"target", "main"}, {"count", 2}}));
  ASSERT_EQ(d.status, 200) << d.text;
  EXPECT_EQ(get_string(d.body, "target"), "_main");
  EXPECT_EQ(get_string(d.body, "address"), "0x100003f00");
}

// Covers what the table row for app.apk leaves out: the decoded manifest, the signing certificate
// and the findings.
TEST(ReFormatsApk, ManifestSignersAndLanguage) {
  zt::TempDir dir;
  python("make_formats.py", {dir.path, "app.apk"});
  zt::Server s;
  auto a = call(s, "inspect", path_body(dir.file("app.apk")));
  ASSERT_EQ(a.status, 200) << a.text;
  const Json& o = a.body;
  EXPECT_EQ(get_string(o, "package"), "com.example.demo");
  EXPECT_EQ(get_string(o, "version_code"), "42");
  EXPECT_EQ(get_string(o, "version_name"), "1.4");
  EXPECT_EQ(get_string(o, "min_sdk"), "24");
  EXPECT_EQ(get_string(o, "target_sdk"), "34");
  EXPECT_EQ(json_strings(o.get("permissions")), std::vector<std::string>{"android.permission.INTERNET"});
  // The three components cover three states of "exported": not set but implied by an intent
  // filter, not set and without a filter, and set to false. The first two must stay apart, because
  // only the filter makes the component reachable by default.
  EXPECT_EQ(dump_json(*o.get("components")),
            "[{\"exported\":\"implicit (has intent filters)\",\"name\":\".Main\",\"type\":\"activity\"},"
            "{\"exported\":\"unset\",\"name\":\".Sync\",\"type\":\"service\"},"
            "{\"exported\":\"false\",\"name\":\".Boot\",\"type\":\"receiver\"}]");
  EXPECT_EQ(dump_json(*o.get("signers")),
            "[{\"cert_bytes\":22,\"cert_sha256\":\"79:9F:48:08:EF:7D:17:CB:42:0D:10:95:AD:F9:F5:58:12:23:C7:40:8B:"
            "93:7B:D9:46:77:55:8F:8A:3E:2C:8D\",\"scheme\":\"v2\"}]");
  // The signer above comes from the v2 scheme, so a signer can be listed while there are no v1
  // signature files.
  EXPECT_EQ(o.get("v1_signature_files")->as_bool(), false);
  // The table row for this file lists libflutter.so, the Flutter engine, among the native
  // libraries.
  EXPECT_EQ(get_string(o, "language"), "Flutter (Dart)");
  EXPECT_EQ(json_strings(o.get("findings")),
            (std::vector<std::string>{"android:debuggable=\"true\": a debug build.",
                                      "allowBackup is not false: app data can be backed up.",
                                      "2 native libraries under lib/ (inspect them one by one after extracting)."}));
  std::string xml = get_string(o, "manifest_xml");
  // rfind with position 0 can match only at the start, so this is a prefix test and does not
  // search the rest of the text.
  EXPECT_EQ(xml.rfind("<manifest package=\"com.example.demo\" versionCode=\"42\"", 0), 0u) << xml;
  // Two spaces for each level: the activity has four and its intent filter six, which checks the
  // nesting as well as the names.
  EXPECT_NE(xml.find("\n    <activity name=\".Main\">\n      <intent-filter>\n"), std::string::npos) << xml;
}

// Go build information and a Rust dependency section in executables; the
// hardening line of a file without PT_GNU_STACK is the one limitation.
TEST(ReFormatsToolchains, GoAndRust) {
  zt::TempDir dir;
  // One run of the script writes both files.
  python("make_formats.py", {dir.path, "go.elf", "rust.elf"});
  zt::Server s;
  auto go = call(s, "inspect", path_body(dir.file("go.elf")));
  ASSERT_EQ(go.status, 200) << go.text;
  EXPECT_EQ(get_string(go.body, "language"), "Go");
  // A replaced module takes two entries, the module itself and a "replaced by" line after it. Both
  // are counted, hence the 2 module dependencies in the finding below.
  EXPECT_EQ(dump_json(*go.body.get("go")),
            "{\"build_settings\":[\"CGO_ENABLED=0\"],\"dependencies\":[\"golang.org/x/sys v0.1.0\",\"replaced by "
            "../sys (devel)\"],\"main_package\":\"example.com/cmd/demo\",\"module\":\"example.com (devel)\","
            "\"offset\":\"0x40\",\"version\":\"go1.22.1\"}");
  EXPECT_EQ(json_strings(go.body.get("findings")),
            std::vector<std::string>{"Go go1.22.1 binary with 2 module dependencies (embedded build info)."});
  auto rust = call(s, "inspect", path_body(dir.file("rust.elf")));
  EXPECT_EQ(get_string(rust.body, "language"), "Rust");
  // The source stands in parentheses only where there is one to show: serde has it, demo does not.
  EXPECT_EQ(json_strings(rust.body.get("rust_crates")),
            (std::vector<std::string>{"serde 1.0.0 (crates.io)", "demo 0.1.0"}));
  EXPECT_EQ(json_strings(rust.body.get("findings")),
            std::vector<std::string>{"Rust binary with a cargo-auditable dependency list: 2 crates."});
  EXPECT_EQ(json_strings(rust.body.get("limitations")),
            std::vector<std::string>{
                "No PT_GNU_STACK segment: NX is the platform default (non-executable on modern Linux)."});
}

TEST(ReFormatsPe, ImportsAndDisassembly) {
  zt::TempDir dir;
  python("make_formats.py", {dir.path, "demo.dll"});
  zt::Server s;
  const std::string dll = dir.file("demo.dll");
  // The filter is lower case and is no part of the symbol's name, ExitProcess. It finds the import
  // through its library, KERNEL32.dll, so the match covers library names and ignores case.
  auto imports = call(s, "symbols", obj({{"path", dll}, {"where", "import"}, {"filter", "kernel32"}}));
  ASSERT_EQ(imports.status, 200) << imports.text;
  ASSERT_EQ(imports.body.get("total")->as_number(), 1);
  const Json& sym = imports.body.get("symbols")->as_array()[0];
  EXPECT_EQ(get_string(sym, "name"), "ExitProcess");
  EXPECT_EQ(get_string(sym, "lib"), "KERNEL32.dll");
  EXPECT_EQ(get_string(sym, "addr"), "0x140002060");
  // Without a target the listing begins at the entry point, the same 0x140001000 that inspect
  // reports for this file.
  auto d = call(s, "disasm", obj({{"path", dll}, {"count", 3}}));
  ASSERT_EQ(d.status, 200) << d.text;
  EXPECT_EQ(get_string(d.body, "address"), "0x140001000");
  // Which disassembler answers depends on the machine, so the listing is only searched for the
  // mnemonic. With provider "none" the answer holds raw bytes instead, and 48 83 ec 28 is the
  // encoding of that same instruction, sub rsp, 0x28.
  if (get_string(d.body, "provider") != "none") {
    EXPECT_NE(get_string(d.body, "listing").find("sub"), std::string::npos) << d.text;
  } else {
    EXPECT_EQ(get_string(d.body, "bytes_hex").rfind("0x140001000: 48 83 ec 28 ", 0), 0u) << d.text;
  }
}

}  // namespace
