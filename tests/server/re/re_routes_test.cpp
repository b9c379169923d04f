// The analyser's routes over HTTP against the real server, on executables
// built here by gcc.
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "re_fixtures.h"

namespace {

using json_calls::obj;
using namespace re_fixtures;

// The result points into the object and is null when the member is absent, so tests assert on it
// first where a missing member should be reported as a failure.
const Json* member(const Json& o, const std::string& k) { return o.get(k); }

// Anything that is not an array gives an empty list, so a wrong type shows up as a missing name in
// the caller's check.
std::vector<std::string> names_of(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const Json& e : list.as_array()) out.push_back(get_string(e, "name"));
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(ReRoutes, InspectPieExecutable) {
  zt::TempDir dir;
  // Each flag feeds one of the mitigation checks below: the protector gives the canary,
  // _FORTIFY_SOURCE the _chk functions (it needs optimisation, hence -O1), -pie with -fPIE the pie
  // entry, and relro together with now makes relro "full" and not partial.
  std::string exe = gcc(dir, "prog", kProgram, {"-O1", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-pie",
                                               "-fPIE", "-Wl,-z,relro,-z,now"});
  zt::Server s;
  auto a = call(s, "inspect", path_body(exe));
  ASSERT_EQ(a.status, 200) << a.text;
  const Json& o = a.body;
  EXPECT_EQ(get_string(o, "format"), "ELF");
  EXPECT_EQ(get_string(o, "kind"), "shared object or PIE executable");
  EXPECT_EQ(get_string(o, "arch"), "x86-64");
  EXPECT_EQ(member(o, "bits")->as_number(), 64);
  EXPECT_EQ(get_string(o, "endian"), "little");
  EXPECT_EQ(get_string(o, "path"), exe);
  // A SHA-256 digest is 32 bytes, written as 64 hex digits.
  EXPECT_EQ(get_string(o, "sha256").size(), 64u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the loader's path may differ between systems.
  EXPECT_EQ(get_string(o, "interpreter").rfind("/lib", 0), 0u);
  EXPECT_TRUE(get_string(o, "entry").rfind("0x", 0) == 0);
  // Forty hex digits stand for a build-id of 20 bytes.
  EXPECT_EQ(get_string(o, "build_id").size(), 40u);
  ASSERT_TRUE(member(o, "libraries"));
  // The whole list is compared, so an additional library fails the test just as a missing one
  // does.
  EXPECT_EQ(json_strings(member(o, "libraries")), std::vector<std::string>{"libc.so.6"});
  const Json* m = member(o, "mitigations");
  ASSERT_TRUE(m);
  EXPECT_EQ(get_string(m, "pie"), "yes");
  EXPECT_EQ(get_string(m, "relro"), "full");
  EXPECT_EQ(get_string(m, "stack_canary"), "yes (imports __stack_chk_fail)");
  EXPECT_EQ(get_string(m, "fortify"), "yes (_chk functions)");
  EXPECT_TRUE(json_get(m, "nx")->as_bool());
  auto sections = names_of(*member(o, "sections"));
  EXPECT_TRUE(contains(sections, ".text"));
  EXPECT_TRUE(contains(sections, ".dynsym"));
  for (const Json& sec : member(o, "sections")->as_array()) {
    if (get_string(sec, "name") == ".text") {
      EXPECT_EQ(get_string(sec, "flags"), "r-x");
      // Only a lower bound is checked, since the exact bytes of the code depend on the compiler
      // that built the program.
      EXPECT_GT(json_get(&sec, "entropy")->as_number(), 3.0);
    }
    // A .bss section takes up memory but no bytes in the file, and the size expected here is the
    // one in the file.
    if (get_string(sec, "name") == ".bss") {
      EXPECT_EQ(json_get(&sec, "size")->as_number(), 0);
    }
  }
  EXPECT_TRUE(contains(names_of(*member(o, "segments")), "GNU_STACK"));
  EXPECT_GT(json_get(member(o, "symbol_counts"), "defined_functions")->as_number(), 1);
  EXPECT_EQ(get_string(o, "evidence_rule"),
            "Facts come from the file's own structures at the offsets shown. Nothing here was executed.");
  // The digits of the id change with the toolchain, so only the start of the note and the section
  // it names are compared.
  bool build_note = false;
  for (const auto& n : json_strings(member(o, "notes")))
    build_note |= n.rfind("GNU build-id ", 0) == 0 && n.find("(.note.gnu.build-id)") != std::string::npos;
  EXPECT_TRUE(build_note);
}

TEST(ReRoutes, StaticAndSharedElf) {
  zt::TempDir dir;
  // A static program carries the C library inside itself. That is why no libraries and no
  // interpreter are expected for it below, and why its symbol count passes 500 although the source
  // is small.
  std::string st = gcc(dir, "static", kProgram, {"-static", "-O1"});
  std::string so = gcc(dir, "libz.so", kLibrary, {"-shared", "-fPIC", "-Wl,-soname,libzolva.so.1"});
  zt::Server s;
  auto a = call(s, "inspect", path_body(st));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "kind"), "executable");
  EXPECT_EQ(get_string(json_get(&a.body, "mitigations"), "pie"), "no");
  // Members that do not apply are left out of the reply altogether; they are not sent as empty
  // lists or strings.
  EXPECT_EQ(a.body.get("libraries"), nullptr);
  EXPECT_EQ(a.body.get("interpreter"), nullptr);
  EXPECT_GT(json_get(json_get(&a.body, "symbol_counts"), "total")->as_number(), 500);

  auto b = call(s, "inspect", path_body(so));
  ASSERT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(get_string(json_get(&b.body, "mitigations"), "pie"), "shared library");
  EXPECT_EQ(get_string(b.body, "soname"), "libzolva.so.1");
  auto preview = names_of(*b.body.get("exports_preview"));
  EXPECT_TRUE(contains(preview, "zolva_exported_fn"));
  EXPECT_FALSE(contains(preview, "hidden"));

  // Symbols: filter, where, paging.
  auto e = call(s, "symbols", obj({{"path", so}, {"where", "export"}, {"filter", "EXPORT"}}));
  ASSERT_EQ(e.status, 200) << e.text;
  auto exported = names_of(*e.body.get("symbols"));
  // The order of the symbols in the reply is not part of the check, so the names are sorted before
  // the exact comparison.
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, (std::vector<std::string>{"other_export", "zolva_exported_fn"}));
  for (const Json& sym : e.body.get("symbols")->as_array()) {
    EXPECT_EQ(get_string(sym, "where"), "export");
    EXPECT_EQ(get_string(sym, "kind"), "function");
  }
  auto all = call(s, "symbols", obj({{"path", so}}));
  double total = all.body.get("total")->as_number();
  // Starting at total - 2 leaves two symbols to return, and a limit of 0 is expected to act as 1.
  // One returned symbol therefore proves the limit was raised to 1 and not taken as "no limit",
  // which would have given two.
  auto page = call(s, "symbols", obj({{"path", so}, {"offset", total - 2}, {"limit", 0}}));
  // The total counts every match, whatever part of the list the page shows.
  EXPECT_EQ(page.body.get("total")->as_number(), total);
  EXPECT_EQ(page.body.get("returned")->as_number(), 1);
  // Only the status is checked, because a static program may have no imports to list.
  auto imports = call(s, "symbols", obj({{"path", st}, {"where", "import"}}));
  EXPECT_EQ(imports.status, 200);
}

// One ELF note: header, then name and descriptor, each padded to 4 bytes.
std::string elf_note(const std::string& name, uint32_t type, const std::string& desc) {
  // Shifting writes the low byte first on any host: 7 becomes 07 00 00 00.
  auto u32 = [](uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  // The outer modulo keeps sizes that already fit from growing: 6 bytes get (4 - 2) % 4 = 2 zeros,
  // while 8 bytes get (4 - 0) % 4 = 0 and not 4.
  auto padded = [](std::string b) { return b.append((4 - b.size() % 4) % 4, '\0'); };
  // The stored name includes its closing zero, and the size field counts it: "Zolva" has size 6
  // and is padded to 8, "GNU" has size 4 and needs no padding.
  const std::string n = name + '\0';
  // The sizes are written without the padding, so a reader must round each one up to 4 to find the
  // next part. The descriptor "abc" says 3 and takes 4 bytes.
  return u32(static_cast<uint32_t>(n.size())) + u32(static_cast<uint32_t>(desc.size())) + u32(type) + padded(n) +
         padded(desc);
}

// objcopy places an added note section wherever the file ends, also at an
// offset that is no multiple of 4: the notes are read from there all the same.
TEST(ReRoutes, NotesOfASectionAtAnyFileOffset) {
  zt::TempDir dir;
  std::string so = gcc(dir, "libz.so", kLibrary, {"-shared", "-fPIC"});
  // Two notes follow each other in one section. The second is found only if the padding of the
  // first has been skipped correctly.
  zt::write_file(dir.file("notes"), elf_note("Zolva", 7, "abc") + elf_note("GNU", 3, "\xde\xad\xbe\xef"));
  zt::Server s;
  // Holds the remainder modulo 4 of each start offset seen, so four distinct entries mean that all
  // four possible positions came up.
  std::set<uint64_t> offsets;
  // Each round makes the pad one byte longer, which moves the start of the notes by one byte; four
  // rounds in a row cover all four remainders.
  for (int pad = 1; pad <= 4; ++pad) {
    zt::write_file(dir.file("pad"), std::string(static_cast<size_t>(pad), 'p'));
    const std::string out = dir.file("noted" + std::to_string(pad) + ".so");
    // Added sections land in the reverse order of the options: the pad first.
    auto r = zt::run({"objcopy", "--add-section", ".note.zolva=" + dir.file("notes"), "--set-section-alignment",
                      ".note.zolva=1", "--add-section", ".zpad=" + dir.file("pad"), "--set-section-alignment",
                      ".zpad=1", so, out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto a = call(s, "inspect", path_body(out));
    ASSERT_EQ(a.status, 200) << a.text;
    // The offset arrives as hexadecimal text, hence base 16 when it is turned into a number. It is
    // read from the reply because objcopy decides where the section lands.
    for (const Json& sec : member(a.body, "sections")->as_array())
      if (get_string(sec, "name") == ".note.zolva") offsets.insert(std::stoull(get_string(sec, "offset"), nullptr, 16) % 4);
    // The library may have notes of its own from the linker, so only those naming the added
    // section are kept, in the order reported.
    std::vector<std::string> ours;
    for (const auto& n : json_strings(member(a.body, "notes")))
      if (n.find("(.note.zolva)") != std::string::npos) ours.push_back(n);
    // A note with an unfamiliar owner is described by name and number, whereas type 3 of owner GNU
    // is decoded: its four bytes de ad be ef appear as the id deadbeef.
    EXPECT_EQ(ours, (std::vector<std::string>{"Zolva note type 7 (.note.zolva)", "GNU build-id deadbeef (.note.zolva)"}))
        << "pad " << pad << ": " << a.text;
  }
  // Every alignment of the section's start was tried.
  EXPECT_EQ(offsets.size(), 4u);
}

TEST(ReRoutes, StringsHexFind) {
  zt::TempDir dir;
  std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  zt::Server s;
  // The filter differs in case from the text in the program, and the single hit shows that case is
  // ignored.
  auto a = call(s, "strings", obj({{"path", exe}, {"min", 8}, {"filter", "UPDATES.example"}}));
  ASSERT_EQ(a.status, 200) << a.text;
  // This has to stop the test on failure, because the next line takes element 0 of the list.
  ASSERT_EQ(a.body.get("total")->as_number(), 1);
  const Json& str = a.body.get("strings")->as_array()[0];
  EXPECT_EQ(get_string(str, "text"), "Connect to https://updates.example.com/v1 now");
  EXPECT_EQ(get_string(str, "tag"), "url");
  EXPECT_EQ(get_string(str, "section"), ".rodata");
  EXPECT_EQ(get_string(str, "enc"), "ascii");
  // Kept for the hex request below, which must land on exactly this string.
  std::string off = get_string(str, "offset");

  auto interesting = call(s, "strings", obj({{"path", exe}, {"interesting", true}, {"limit", 5000}}));
  for (const Json& x : interesting.body.get("strings")->as_array()) EXPECT_FALSE(get_string(x, "tag").empty());
  // A limit of 1 cuts the returned list but not the total, so the total can be compared with that
  // of the interesting strings, which must be the smaller one.
  auto every = call(s, "strings", obj({{"path", exe}, {"limit", 1}}));
  EXPECT_EQ(every.body.get("returned")->as_number(), 1);
  EXPECT_GT(every.body.get("total")->as_number(), interesting.body.get("total")->as_number());

  auto h = call(s, "hex", obj({{"path", exe}, {"at", off}, {"length", 20}}));
  ASSERT_EQ(h.status, 200) << h.text;
  std::string dump = get_string(h.body, "dump");
  // Rows hold 16 bytes, so 20 bytes make one full row and one of 4, each ended by a newline.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2);
  // The first 16 characters of the string end exactly after "https", which leaves "://u" for the
  // second row.
  EXPECT_NE(dump.find("|Connect to https|\n"), std::string::npos) << dump;
  // The run of blanks stands where the 12 absent bytes would be, so the text column of a short row
  // stays in line with the full rows.
  EXPECT_NE(dump.find("                                       |://u|\n"), std::string::npos) << dump;
  EXPECT_EQ(get_string(h.body, "section"), ".rodata");
  EXPECT_EQ(h.body.get("length")->as_number(), 20);
  // An offset beyond the end is no error: the dump is empty, and the length in the reply is still
  // the default of 512 that was asked for, not the number of bytes found.
  auto past = call(s, "hex", obj({{"path", exe}, {"at", "0x7fffffff"}}));
  EXPECT_EQ(get_string(past.body, "dump"), "");
  EXPECT_EQ(past.body.get("length")->as_number(), 512);
  // "addr" is looked up as an address of the loaded program, unlike "at", which is a position in
  // the file. An address the file does not map is refused.
  auto by_addr = call(s, "hex", obj({{"path", exe}, {"addr", "0x7fffffff0000"}}));
  EXPECT_EQ(by_addr.status, 422);
  EXPECT_EQ(get_string(by_addr.body, "error"), "That address is not in the file.");
  auto bad = call(s, "hex", obj({{"path", exe}, {"at", "zz"}}));
  EXPECT_EQ(get_string(bad.body, "error"), "Not an address: zz");

  auto f = call(s, "find", obj({{"path", exe}, {"text", "updates.example"}}));
  ASSERT_EQ(f.status, 200);
  EXPECT_EQ(f.body.get("total")->as_number(), 1);
  EXPECT_EQ(get_string(f.body.get("hits")->as_array()[0], "section"), ".rodata");
  // The G is not a hex digit and is not counted, nor are the blanks. That leaves 7, f, 4, 5 and 4,
  // five digits, so the complaint is about an odd number.
  auto fh = call(s, "find", obj({{"path", exe}, {"hex", "7f 45 4G"}}));
  EXPECT_EQ(get_string(fh.body, "error"), "Odd number of hex digits.");
  auto fe = call(s, "find", obj({{"path", exe}}));
  EXPECT_EQ(get_string(fe.body, "error"), "Give \"text\" or \"hex\" (up to 4096 bytes).");
  // These four bytes are the ELF signature at the start of the file, so the first hit must be
  // offset 0.
  auto fx = call(s, "find", obj({{"path", exe}, {"hex", "7f454c46"}}));
  EXPECT_EQ(get_string(fx.body.get("hits")->as_array()[0], "offset"), "0x0");

  // Overlapping hits and the UTF-16 form on a file of known bytes.
  std::string raw = dir.file("raw.bin");
  // The length is given explicitly because the text contains zero bytes, at which a plain C string
  // would end.
  zt::write_file(raw, std::string("aaa\0\0A\0B\0", 9));
  // "aa" occurs in "aaa" at offsets 0 and 1, so the search must move on by one byte after a hit
  // and not by the length of the pattern.
  EXPECT_EQ(call(s, "find", obj({{"path", raw}, {"text", "aa"}})).body.get("total")->as_number(), 2);
  // In UTF-16 with the low byte first, "AB" is 41 00 42 00, which lies at offset 5 and reaches the
  // last byte of the file.
  EXPECT_EQ(call(s, "find", obj({{"path", raw}, {"text", "AB"}, {"utf16", true}})).body.get("total")->as_number(), 1);
}

TEST(ReRoutes, Disassembly) {
  zt::TempDir dir;
  std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  zt::Server s;
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  auto a = call(s, "disasm", obj({{"path", exe}, {"target", "helper_add"}, {"count", 5}}));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "target"), "helper_add");
  std::string provider = get_string(a.body, "provider");
  // A provider of "none" still comes with status 200; the limitation text in the reply then
  // becomes the reason for skipping.
  if (provider == "none") GTEST_SKIP() << get_string(a.body, "limitation");
  EXPECT_TRUE(provider == "llvm-objdump" || provider == "objdump") << provider;
  std::string listing = get_string(a.body, "listing");
  EXPECT_NE(listing.find("Disassembly of"), std::string::npos);
  EXPECT_NE(listing.find("<helper_add>"), std::string::npos) << listing;

  // Without a target the listing starts at the entry point.
  auto entry = call(s, "disasm", obj({{"path", exe}}));
  EXPECT_EQ(get_string(entry.body, "target"), "entry point");
  // The address reported for the entry point is sent back as the target, which shows that a number
  // in text form is taken as an address and leads to the same place.
  auto by_number = call(s, "disasm", obj({{"path", exe}, {"target", get_string(entry.body, "address")}}));
  EXPECT_EQ(get_string(by_number.body, "address"), get_string(entry.body, "address"));

  struct Case {
    Json body;
    // Left empty for a request that must succeed; otherwise it is the exact message expected with
    // status 422.
    std::string error;
  };
  const Case cases[] = {
      {obj({{"path", exe}, {"target", "no_such_function_here"}}),
       "No defined symbol matches \"no_such_function_here\". List symbols first (stripped binaries have few)."},
      {obj({{"path", exe}, {"target", "12zz"}}), ""},
      {obj({{"path", dir.file("prog.c")}}), "Disassembly works on ELF, PE and Mach-O files. This is text."},
  };
  for (const auto& c : cases) {
    auto r = call(s, "disasm", c.body);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << r.text;  // 12 is an address outside every section: a disassembler may list it
      continue;
    }
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(get_string(r.body, "error"), c.error);
  }
}

TEST(ReRoutes, RouterRules) {
  zt::TempDir dir;
  // The text is longer than the 22 bytes of the smallest ZIP end record, so the zip case below
  // fails because the search finds nothing and not because the file is too short. Its single
  // newline gives the one line counted at the end.
  zt::write_file(dir.file("a.txt"), "plain text, long enough to look for an archive's end record\n");
  zt::Server s;
  auto p = s.get("/api/re/providers");
  ASSERT_EQ(p.status, 200);
  Json pj = parse_json(p.body);
  // The member must be there as a string for each tool, but it may be empty; only objdump is
  // required to have a value.
  for (const char* k : {"rizin", "llvm-objdump", "objdump", "otool", "ghidra", "jadx", "java", "node"})
    EXPECT_TRUE(pj.get(k) && pj.get(k)->is_string()) << k;
  EXPECT_NE(get_string(pj, "objdump"), "");
  // Inspect does not answer GET, unlike the provider list above.
  EXPECT_EQ(s.get("/api/re/inspect").status, 405);

  struct Case {
    std::string op;
    Json body;
    int status;
    std::string error;
  };
  // The two "nonsense" cases fix the order of the checks: a missing path is reported before the
  // unknown operation. Among the upload ids, "ABC" is refused for its form, while "abc123" is well
  // formed but names nothing stored.
  const Case cases[] = {
      {"nonsense", path_body(dir.file("a.txt")), 404, "Unknown Zolva RE request."},
      {"nonsense", obj({}), 422, "Give a \"path\" to the file."},
      {"inspect", path_body("relative/file"), 422, "Use an absolute path (or pick a project file)."},
      {"inspect", path_body("upload:"), 422, "Bad upload id."},
      {"inspect", path_body("upload:ABC"), 422, "Bad upload id."},
      {"inspect", path_body("upload:abc123"), 422, "That upload is gone; upload the file again."},
      {"inspect", path_body(dir.path), 422, "Not a file: " + dir.path},
      {"decompile", path_body(dir.file("a.txt")), 422,
       "Decompilation works on ELF, PE, Mach-O (Ghidra) and APK, DEX, JAR, class files (JADX)."},
      {"zip", path_body(dir.file("a.txt")), 422, "Not a readable ZIP archive: no end-of-central-directory record."},
  };
  for (const auto& c : cases) {
    auto r = call(s, c.op, c.body);
    EXPECT_EQ(r.status, c.status) << c.op << " " << r.text;
    EXPECT_EQ(get_string(r.body, "error"), c.error) << c.op;
  }
  auto t = call(s, "inspect", path_body(dir.file("a.txt")));
  EXPECT_EQ(get_string(t.body, "format"), "text");
  EXPECT_EQ(t.body.get("lines")->as_number(), 1);
}

TEST(ReRoutes, UploadPiecesAndQuota) {
  zt::ServerOptions opt;
  // The quota is set to 100 bytes so that a few short strings are enough to reach it.
  opt.env = {{"ZOLVA_RE_UPLOAD_QUOTA", "100"}};
  zt::Server s(opt);
  // The piece for offset 10 is sent first, so pieces need not arrive in order. Its data is
  // "hello". The directories in the name are dropped and the colon is removed, which leaves
  // weird.bin.
  auto a = call(s, "upload", obj({{"name", "C:\\dir\\we:ird.bin"}, {"data", "aGVsbG8="}, {"offset", 10}}));
  ASSERT_EQ(a.status, 200) << a.text;
  std::string id = get_string(a.body, "id");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(get_string(a.body, "name"), "weird.bin");
  EXPECT_EQ(get_string(a.body, "path"), "upload:" + id);
  // Passing the id adds to the upload already there. "ABC" goes to offset 0, and the bytes stored
  // before it stay.
  auto b = call(s, "upload", obj({{"id", id}, {"name", "weird.bin"}, {"data", "QUJD"}, {"offset", 0}}));
  ASSERT_EQ(b.status, 200);
  std::string stored = zt::read_file(s.data_dir + "/.zolva_re/uploads/" + id + "/weird.bin");
  // Offsets 3 to 9 were never sent and read as zeros: 3 + 7 + 5 makes 15 bytes. The explicit
  // length keeps those zeros in the expected string.
  EXPECT_EQ(stored, std::string("ABC\0\0\0\0\0\0\0hello", 15));
  auto h = call(s, "hex", obj({{"path", "upload:" + id}, {"length", 16}}));
  EXPECT_NE(get_string(h.body, "dump").find("41 42 43 00"), std::string::npos);

  struct Case {
    Json body;
    std::string error;
  };
  const Case cases[] = {
      {obj({{"id", "XYZ"}, {"data", ""}}), "Bad upload id."},
      {obj({{"data", "!!"}}), "File data is not valid base64."},
      {obj({{"data", "QQ=="}, {"offset", 3e9}}), "Files over 2 GB are not accepted."},
      {obj({{"data", "QQ=="}, {"offset", 1999999999.5}}), ""},  // quota refuses the gap first
  };
  for (const auto& c : cases) {
    auto r = call(s, "upload", c.body);
    EXPECT_EQ(r.status, 422) << r.text;
    // A case without a message checks the status alone.
    if (!c.error.empty()) {
      EXPECT_EQ(get_string(r.body, "error"), c.error);
    }
  }
  // The quota: 15 bytes stored of 100.
  std::string many_x;
  // These 120 bytes exceed the quota of 100 by themselves, so the refusal does not depend on what
  // is stored already.
  for (int i = 0; i < 40; ++i) many_x += "eHh4";  // 120 bytes of "x"
  auto q = call(s, "upload", obj({{"data", many_x}}));
  EXPECT_EQ(q.status, 422);
  EXPECT_NE(get_string(q.body, "error").find("The upload area is full"), std::string::npos) << q.text;
}

TEST(ReRoutes, ZipListingAndExtraction) {
  zt::TempDir dir;
  python("make_formats.py", {dir.path, "app.jar"});
  std::string jar = dir.file("app.jar");
  zt::Server s;
  auto a = call(s, "inspect", path_body(jar));
  ASSERT_EQ(a.status, 200) << a.text;
  // The format names the container, while the kind says what the archive is used as.
  EXPECT_EQ(get_string(a.body, "format"), "ZIP");
  EXPECT_EQ(get_string(a.body, "kind"), "Java archive (JAR)");
  EXPECT_NE(get_string(a.body, "jar_manifest").find("Main-Class: demo.Main"), std::string::npos);
  EXPECT_EQ(a.body.get("entries")->as_number(), 3);
  EXPECT_EQ(json_get(json_get(&a.body, "by_extension"), ".class")->as_number(), 1);

  auto l = call(s, "zip", obj({{"path", jar}, {"filter", "CLASS"}}));
  ASSERT_EQ(l.status, 200) << l.text;
  // The entry count is that of the whole archive even when a filter is given. Only the listing
  // shrinks, here to the one name that matches "CLASS" without regard to case.
  EXPECT_EQ(l.body.get("entries")->as_number(), 3);
  ASSERT_EQ(l.body.get("listing")->as_array().size(), 1u);
  // Extraction answers with the bare file name and with a path that later requests accept, so the
  // class can be inspected without a separate upload.
  auto x = call(s, "zip", obj({{"path", jar}, {"entry", "demo/Main.class"}}));
  ASSERT_EQ(x.status, 200) << x.text;
  EXPECT_EQ(get_string(x.body, "name"), "Main.class");
  auto inner = call(s, "inspect", path_body(get_string(x.body, "path")));
  EXPECT_EQ(get_string(inner.body, "format"), "Java class");
  auto missing = call(s, "zip", obj({{"path", jar}, {"entry", "nope"}}));
  EXPECT_EQ(get_string(missing.body, "error"), "No entry named nope.");
}

// Several requests for one large new file at once share one read: the
// server holds one copy, not one per request.
TEST(ReRoutes, ConcurrentLoadsShareOneRead) {
  zt::TempDir dir;
  const std::string big = dir.file("big.bin");
  // The comma expression first creates the file and then yields its path. truncate then extends it
  // to 300 MiB of zeros, which on most file systems takes hardly any disk space.
  ASSERT_EQ(truncate((zt::write_file(big, "x"), big.c_str()), 300ll << 20), 0);
  zt::Server s;
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and each thread writes only its own
  // element, so no lock is needed.
  std::vector<int> status(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      zt::Server& srv = s;
      status[i] = call(srv, "hex", obj({{"path", big}, {"length", 16}})).status;
    });
  // The statuses may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (int st : status) EXPECT_EQ(st, 200);
  const long rss = zt::peak_rss_mib(s.pid);
  // The lower bound proves that the file really was loaded, without which the upper bound would
  // say nothing. Six separate copies would need about 1800 MiB.
  EXPECT_GT(rss, 250);
  // The upper bound is checked only in builds where the harness says that memory figures can be
  // relied on.
  if (zt::kMemoryBoundsHold) {
    EXPECT_LT(rss, 700) << "peak memory in MiB: more than one copy of the file was read";
  }
}

}  // namespace
