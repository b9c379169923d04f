// qv upk, qv vpk, qv fastfile and qv weapon through the real binary, on files
// made by gen.py (real LZO1X-1 blocks from python3-lzo): images byte for byte,
// listings, extraction below one folder, weapon edits, and the hostile files
// (a 4 GiB image asked for by a 100-byte package, a 4 GiB VPK member, nested
// FastFile records, a backslash in a weapon value) refused with a message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Built from the source directory, so the generator is found whatever folder the test runs in.
std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/modder/archives/gen.py"; }

// Runs the generator for one kind of archive and lets it fill dir with samples and, for packages,
// their expected images. A failure is reported with the generator's own error output, but the
// assertion returns from this helper only and the calling test goes on. ASSERT_EQ also requires
// the helper to return void.
void make(const std::string& kind, const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", gen(), kind, dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(QvUpk, UnpackAndClearFlags) {
  zt::TempDir t;
  make("upk", t.path);
  const std::string ok = zt::read_file(t.file("ok.expected"));
  const std::string bs = zt::read_file(t.file("bs64k.expected"));
  // What --clear-flags must produce: the same image with the four bytes at 64 set to zero. 64 is
  // the 0x40 that the tool prints as the place of the flags field, and no other byte may differ.
  std::string cleared = ok;
  for (int k = 0; k < 4; ++k) cleared[64 + k] = '\0';
  // The line printed once the header and chunk table have been read. The table starts eight bytes
  // after the flags: 0x40 and 0x48 here, 0x41 and 0x49 for the table at 65, 0x3ff and 0x407 for
  // the one at 1023.
  const std::string okline = "version=868/0 compressionFlags=2@0x40 chunks=2 table@0x48 uncompressed=305104\n";
  // The same line for the small packages. Its 5088 is 88 more than the 5000 bytes that chunk 0 is
  // expected to give, and the two oversized packages further down show the same difference of 88.
  const std::string one = "version=868/0 compressionFlags=2@0x40 chunks=1 table@0x48 uncompressed=5088\n";
  // These packages must unpack. Several sit right on a limit that the refused list crosses by one:
  // flags at offset 1023 are found but at 1024 they are not, and compressed data may run 8 bytes
  // past the end but not 9. The case that unpacks a package onto itself needs the input to be read
  // completely before the output replaces it.
  std::vector<CliCase> cases = {
      {.name = "two chunks, blocks of 128 KiB", .args = {"qv", "upk", "unpack", "ok.upk", "out/ok.upk"},
       .out = exact(okline + "wrote out/ok.upk 305104 (set CompressionFlags@0x40 to 0 for UELib: "
                             "`qv upk clear-flags out/ok.upk 0x40`)\n"),
       .files_after = {{"out/ok.upk", exact(ok)}}},
      {.name = "with --clear-flags", .args = {"qv", "upk", "unpack", "ok.upk", "c.upk", "--clear-flags"},
       .out = exact(okline + "wrote c.upk 305104 (set CompressionFlags@0x40 to 0 for UELib: done, --clear-flags)\n"
                             "cleared CompressionFlags@0x40 in c.upk\n"),
       .files_after = {{"c.upk", exact(cleared)}}},
      {.name = "unaligned table at 65", .args = {"qv", "upk", "unpack", "at65.upk", "a.upk"},
       .out = contains("compressionFlags=2@0x41 chunks=1 table@0x49"),
       .files_after = {{"a.upk", exact(zt::read_file(t.file("at65.expected")))}}},
      {.name = "table at 1023", .args = {"qv", "upk", "unpack", "at1023.upk", "b.upk"},
       .out = contains("@0x3ff chunks=1 table@0x407"),
       .files_after = {{"b.upk", exact(zt::read_file(t.file("at1023.expected")))}}},
      {.name = "block size from the chunk header", .args = {"qv", "upk", "unpack", "bs64k.upk", "d.upk"},
       .files_after = {{"d.upk", exact(bs)}}},
      {.name = "bytes after the end marker are ignored", .args = {"qv", "upk", "unpack", "trailing.upk", "e.upk"},
       .files_after = {{"e.upk", exact(zt::read_file(t.file("trailing.expected")))}}},
      {.name = "compressed data up to 8 bytes past the end", .args = {"qv", "upk", "unpack", "past8.upk", "f.upk"},
       .out = contains("wrote f.upk 5088")},
      {.name = "onto itself", .args = {"qv", "upk", "unpack", "bs64k.upk", "bs64k.upk"},
       .files_after = {{"bs64k.upk", exact(bs)}}},
  };
  // A package that must be refused. The out field is what reaches standard output first: empty
  // when the header or the table is refused, and the summary line when the fault only shows in a
  // chunk. The msg field is the error text without the "qv: " in front and the newline behind.
  struct Bad {
    const char* file;
    std::string out;
    std::string msg;
  };
  // Every entry expects exit code 1 and no folder x at all, so neither a partial image nor an
  // empty folder may be left behind by a failed run. The messages name the chunk and, where it is
  // known, the block. Sizes are compared with what was really decoded: earlyend stops at 4998 of
  // 5000 bytes. A declared block size has its own ceiling of 16777216, which the 2 GiB claim
  // exceeds.
  for (const Bad& b : {
           Bad{"at1024.upk", "", "could not locate the compressed chunk table"},
           Bad{"past9.upk", "", "could not locate the compressed chunk table"},
           Bad{"zlib.upk", "",
               "CompressionFlags=1: only LZO (2) is handled here; use Brannoc's decompress for zlib (1) or LZX (4) "
               "packages"},
           Bad{"bigtag.upk", "", "not a UE3 package (tag C1832A9E)"},
           Bad{"seven.upk", "", "not a UE3 package (too short)"},
           Bad{"missing.upk", "", "no such file: missing.upk"},
           Bad{"out", "", "no such file: out"},
           Bad{"negblock.upk", one, "chunk 0: bad block size"},
           Bad{"hugeblock.upk", one, "chunk 0: bad block size"},
           Bad{"earlyend.upk", one, "chunk 0 block 0: got 4998 expected 5000"},
           Bad{"cut.upk", one, "chunk 0 block 0: LZO error: input overrun"},
           Bad{"nototal.upk", one, "chunk 0: decompressed 0 expected 5000"},
           // A 100-odd byte package whose table asks for a 4 GiB image, and a
           // block claiming 2 GiB: refused before anything is allocated.
           Bad{"bomb.upk", "version=868/0 compressionFlags=2@0x40 chunks=1 table@0x48 uncompressed=4294967128\n",
               "chunk 0: decompressed 0 expected 4294967040"},
           Bad{"blockbomb.upk", "version=868/0 compressionFlags=2@0x40 chunks=1 table@0x48 uncompressed=2147483735\n",
               "chunk 0 block 0: uncompressed size 2147483647 is above the block size 16777216"},
       })
    cases.push_back({.name = std::string("refused ") + b.file, .args = {"qv", "upk", "unpack", b.file, "x/bad.upk"},
                     .out = exact(b.out), .err = exact("qv: " + b.msg + "\n"), .exit_code = 1,
                     .files_after = {{"x", absent()}}});
  zt::run_cli_cases(cases, t.path);

}

TEST(QvUpk, ClearFlagsOffsets) {
  const std::string ten = "0123456789";
  // The ten digits with four zero bytes from the given offset, the width of the flags field:
  // zeroed(2) keeps 01 and 6789.
  auto zeroed = [&](int at) {
    std::string s = ten;
    for (int k = 0; k < 4; ++k) s[at + k] = '\0';
    return s;
  };
  std::vector<CliCase> cases;
  // All of these mean 2. Hex is accepted with either case of x, and a plus sign, leading zeros and
  // a leading space are allowed.
  for (const char* off : {"0x2", "0X2", "2", "002", "+2", " 2"})
    cases.push_back({.name = std::string("offset ") + off, .args = {"qv", "upk", "clear-flags", "f", off},
                     .files = {{"f", ten}}, .out = exact("cleared CompressionFlags@0x2 in f\n"),
                     .files_after = {{"f", exact(zeroed(2))}}});
  // A leading zero selects base 8. 06 has the same value in either base; it is the refusal of 08
  // in the list below that shows the base.
  cases.push_back({.name = "octal", .args = {"qv", "upk", "clear-flags", "f", "06"}, .files = {{"f", ten}},
                   .out = exact("cleared CompressionFlags@0x6 in f\n"), .files_after = {{"f", exact(zeroed(6))}}});
  // The whole text has to be a number that fits 64 bits. "0x" and "" have no digits, "12ab" and "2
  // " have something left over, 18446744073709551616 is 2^64 and one too large, and 8 is no octal
  // digit. The file must be unchanged after each of them.
  for (const char* off : {"0x", "12ab", "", "18446744073709551616", "2 ", "08"})
    cases.push_back({.name = std::string("bad offset '") + off + "'", .args = {"qv", "upk", "clear-flags", "f", off},
                     .files = {{"f", ten}}, .err = exact(std::string("qv: bad offset: ") + off + " (decimal or 0x hex)\n"),
                     .exit_code = 1, .files_after = {{"f", exact(ten)}}});
  // The field needs four bytes, so 6 is the last offset that fits in ten (6 + 4 = 10), and 7 would
  // end one byte past the file.
  cases.push_back({.name = "field past the end", .args = {"qv", "upk", "clear-flags", "f", "7"}, .files = {{"f", ten}},
                   .err = exact("qv: offset 0x7 is past the end of f\n"), .exit_code = 1,
                   .files_after = {{"f", exact(ten)}}});
  // -1 is accepted as a number and wraps to 2^64 - 1. The bounds check must hold there too: adding
  // 4 to that offset would wrap around to 3, which looks as if it lay inside the ten bytes.
  cases.push_back({.name = "an offset near 2^64", .args = {"qv", "upk", "clear-flags", "f", "-1"},
                   .files = {{"f", ten}}, .err = exact("qv: offset 0xffffffffffffffff is past the end of f\n"),
                   .exit_code = 1});
  // With no bytes at all even offset 0 is out of range, so an empty file is refused and not
  // extended.
  cases.push_back({.name = "empty file", .args = {"qv", "upk", "clear-flags", "e", "0"}, .files = {{"e", ""}},
                   .err = exact("qv: offset 0x0 is past the end of e\n"), .exit_code = 1});
  cases.push_back({.name = "missing file", .args = {"qv", "upk", "clear-flags", "nope", "0"},
                   .err = exact("qv: no such file: nope\n"), .exit_code = 1});
  zt::run_cli_cases(cases);
}

TEST(QvVpk, ListAndExtract) {
  zt::TempDir t;
  make("vpk", t.path);
  // Members are sorted by full path, and each size is the preload bytes plus the bytes in the
  // archive part: 16 + 100 = 116 for the portal gun. Listing relies on the directory alone, so the
  // 4 GiB claim, the member of a missing part and the one that overruns its part all show up
  // without an error. One listing serves versions 1, 2 and 3.
  const std::string listing =
      "big/huge.dat\t4294967295\n"
      "gone/missing.dat\t3\n"
      "gone/zero.dat\t12\n"
      "indir.txt\t11\n"
      "materials/a.vmt\t9\n"
      "models/weapons/v_portalgun.mdl\t116\n"
      "readme\t23\n"
      "scripts/manifest\t11\n"
      "short/past.dat\t100\n"
      "9 files\n";
  // The expected member joins both sources in order: 16 preload bytes from the directory, then 100
  // bytes with the values 0 to 99.
  std::string gun = "PRELOAD-16-BYTES";
  for (int k = 0; k < 100; ++k) gun += static_cast<char>(k);
  // Lookup ignores case and takes either slash, so two spellings of one member count as one file,
  // written under its lower-case path. The five members of the next extraction add up to 11 + 23 +
  // 11 + 12 + 9 = 66 bytes. An empty --find text selects nothing; it does not match everything.
  // The suffix test is case-sensitive, and for --all the oversized member sorts first, so nothing
  // after it is written.
  std::vector<CliCase> cases = {
      {.name = "list v2", .args = {"qv", "vpk", "list", "pak01_dir.vpk"}, .out = exact(listing)},
      {.name = "list v1", .args = {"qv", "vpk", "list", "v1/pak01_dir.vpk"}, .out = exact(listing)},
      {.name = "version 3 read as v2", .args = {"qv", "vpk", "list", "v3/pak01_dir.vpk"}, .out = exact(listing)},
      {.name = "find", .args = {"qv", "vpk", "list", "pak01_dir.vpk", "--find", "PortalGun"},
       .out = exact("models/weapons/v_portalgun.mdl\t116\n1 files matching PortalGun\n")},
      {.name = "one member under two spellings, default folder",
       .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "Models\\Weapons\\V_PortalGun.MDL",
                "models/weapons/v_portalgun.mdl"},
       .out = exact("extracted 1 files, 116 bytes -> .\n"),
       .files_after = {{"models/weapons/v_portalgun.mdl", exact(gun)}}},
      {.name = "members from the directory file, parts and preload only",
       .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "indir.txt", "readme", "scripts/manifest", "gone/zero.dat",
                "materials/a.vmt", "--out", "ex/"},
       .out = exact("extracted 5 files, 66 bytes -> ex\n"),
       .files_after = {{"ex/indir.txt", exact("<DIRDATA123")},
                       {"ex/readme", exact("top level, no extension")},
                       {"ex/scripts/manifest", exact("scriptdata!")},
                       {"ex/gone/zero.dat", exact("only preload")},
                       {"ex/materials/a.vmt", exact("presecond")}}},
      {.name = "find picks members", .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "--find", "MANIFEST", "--out", "f"},
       .out = exact("extracted 1 files, 11 bytes -> f\n")},
      {.name = "nothing to extract", .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "--find", ""},
       .err = exact("qv: nothing to extract: give paths, --find TEXT or --all\n"), .exit_code = 1},
      {.name = "not in the archive", .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "Nope.TXT"},
       .err = exact("qv: pak01_dir.vpk: no nope.txt in this archive (see `qv vpk list`)\n"), .exit_code = 1},
      {.name = "missing part", .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "gone/missing.dat"},
       .err = exact("qv: missing archive part pak01_005.vpk (needed for gone/missing.dat)\n"), .exit_code = 1},
      {.name = "short part", .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "short/past.dat"},
       .err = exact("qv: pak01_002.vpk: short/past.dat runs past the end of the file\n"), .exit_code = 1},
      // A record claiming 4 GiB in an 11-byte part is refused by the part's
      // size, before a buffer of that length exists.
      {.name = "a 4 GiB member in a short part", .args = {"qv", "vpk", "extract", "pak01_dir.vpk", "--all", "--out", "all"},
       .err = exact("qv: pak01_000.vpk: big/huge.dat runs past the end of the file\n"), .exit_code = 1,
       .files_after = {{"all/gone", absent()}}},
      {.name = "not a dir file", .args = {"qv", "vpk", "list", "pak01_000.vpk"},
       .err = exact("qv: pak01_000.vpk: pass the *_dir.vpk file\n"), .exit_code = 1},
      {.name = "upper-case suffix", .args = {"qv", "vpk", "list", "PAK01_DIR.VPK"},
       .err = exact("qv: PAK01_DIR.VPK: pass the *_dir.vpk file\n"), .exit_code = 1},
      {.name = "a folder", .args = {"qv", "vpk", "extract", "x_dir.vpk", "--all"}, .files = {{"x_dir.vpk/k", ""}},
       .err = exact("qv: no such file: x_dir.vpk\n"), .exit_code = 1},
  };
  // Damaged directories. Standard output must stay empty, so the tree has to be read to its end
  // before the first member is printed; otherwise a cut file would give a partial listing that
  // looks valid.
  for (auto [file, msg] : std::vector<std::pair<std::string, std::string>>{
           {"trunctree_dir.vpk", "truncated directory tree"},
           {"truncentry_dir.vpk", "truncated directory entry"},
           {"truncpre_dir.vpk", "truncated preload data"},
           {"eleven_dir.vpk", "not a VPK"},
           {"other_dir.vpk", "not a VPK"},
           {"short2_dir.vpk", "truncated directory tree"}})
    cases.push_back({.name = file, .args = {"qv", "vpk", "list", file}, .out = exact(""),
                     .err = exact("qv: " + file + ": " + msg + "\n"), .exit_code = 1});
  zt::run_cli_cases(cases, t.path);
}

TEST(QvVpk, OutputStaysBelowTheFolder) {
  zt::TempDir t;
  make("vpk", t.path);
  std::vector<CliCase> cases;
  // Ways to leave the output folder: a leading "..", an absolute path, a drive letter, a climb
  // hidden behind a normal folder, and the same climb with backslashes. Each is refused before the
  // folder o is created.
  for (const char* p : {"../evil.txt", "/etc/x", "c:/x", "a/../../b.txt", "a\\..\\..\\x.txt"})
    cases.push_back({.name = p, .args = {"qv", "vpk", "extract", "evil_dir.vpk", p, "--out", "o"},
                     .err = exact("qv: refusing to write outside --out: " +
                                  [&] {
                                    std::string s = p;
                                    // The message shows the path after backslashes have become
                                    // slashes, so the expected text needs the same change:
                                    // a\..\..\x.txt is reported as a/../../x.txt.
                                    for (char& c : s)
                                      if (c == '\\') c = '/';
                                    return s;
                                  }() + "\n"),
                     .exit_code = 1, .files_after = {{"o", absent()}}});
  cases.push_back({.name = "--all stops at the first unsafe member",
                   .args = {"qv", "vpk", "extract", "evil_dir.vpk", "--all", "--out", "o"},
                   .err = exact("qv: refusing to write outside --out: /etc/x.txt\n"), .exit_code = 1});
  // A backslash inside an archive's own name passes the guard as part of a
  // name, and the reader (which takes either separator) then finds nothing.
  cases.push_back({.name = "backslashes from the archive",
                   .args = {"qv", "vpk", "extract", "evil_dir.vpk", "--find", "\\..", "--out", "o"},
                   .err = exact("qv: evil_dir.vpk: no a\\..\\../x.txt in this archive (see `qv vpk list`)\n"),
                   .exit_code = 1, .files_after = {{"o", absent()}}});
  // Members are checked and written one at a time in sorted order. ok/fine.txt comes before the
  // refused name and stays on disk, so exit code 1 does not mean that nothing was written. The
  // second name would end up inside p once resolved (p/evil.txt) and is refused all the same: a
  // ".." part is enough.
  cases.push_back({.name = "sorted before the refusal stays written",
                   .args = {"qv", "vpk", "extract", "evil_dir.vpk", "ok/fine.txt", "z/../evil.txt", "--out", "p"},
                   .err = exact("qv: refusing to write outside --out: z/../evil.txt\n"), .exit_code = 1,
                   .files_after = {{"p/ok/fine.txt", exact("fine")}}});
  zt::run_cli_cases(cases, t.path);
  // Looks directly above the test's own folder, which the expectations in the table do not cover.
  EXPECT_FALSE(zt::file_exists(t.file("../b.txt")));
}

// Names from the archive reach the terminal with their control bytes
// escaped, and a FIFO in place of an archive part or a package is refused at
// once (a writer never comes; a run that waits is killed and fails its case).
TEST(QvVpk, ControlBytesInNamesAndFifoInputs) {
  zt::TempDir t;
  make("vpk", t.path);
  // Created after the generator has run. The directory names this part, so extracting a member
  // leads the tool to open a pipe that nobody writes to.
  ASSERT_EQ(::mkfifo(t.file("ctl_000.vpk").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(t.file("pipe.upk").c_str(), 0600), 0);
  zt::CmdOptions bounded;
  bounded.timeout_ms = 20000;
  // Bytes below 0x20, 0x7f and the C1 control 0x9b are printed as \x escapes, while accented and
  // Japanese letters pass through as they are. The escaping applies to error messages as well,
  // including a name that came from the command line and is in no archive. The member is asked for
  // with a capital J and reported with a small one, since names are kept in lower case. A refused
  // part must not leave the folder o behind.
  zt::run_cli_cases(
      {
          {.name = "list",
           .args = {"qv", "vpk", "list", "ctl_dir.vpk"},
           .out = exact("bell\\x07tab\\x09nl\\x0aend.txt\t3\n"
                        "c1\\x9b31m.txt\t3\n"
                        "caf\xc3\xa9 \xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96.txt\t3\n"
                        "del\\x7f.txt\t3\n"
                        "scr\\x1b[2j/a.txt\t4\n"
                        "5 files\n"),
           .err = exact("")},
          {.name = "a member in a FIFO part",
           .args = {"qv", "vpk", "extract", "ctl_dir.vpk", "scr\x1b[2J/a.txt", "--out", "o"},
           .err = exact("qv: ctl_000.vpk: Not a regular file (needed for scr\\x1b[2j/a.txt)\n"),
           .exit_code = 1,
           .files_after = {{"o", absent()}}},
          {.name = "a name not in the archive",
           .args = {"qv", "vpk", "extract", "ctl_dir.vpk", "\x1b]0;x\x07"},
           .err = exact("qv: ctl_dir.vpk: no \\x1b]0;x\\x07 in this archive (see `qv vpk list`)\n"),
           .exit_code = 1},
          {.name = "a FIFO as the package", .args = {"qv", "upk", "clear-flags", "pipe.upk", "0"},
           .err = exact("qv: no such file: pipe.upk\n"), .exit_code = 1},
      },
      t.path, bounded);
}

// The short samples stop at successive steps of reading the header. Seven bytes do not fill the
// magic, eight leave nothing for the four-byte version, and twelve end where the compressed data
// should begin, so each has its own message.
TEST(QvFastfile, ListAndDump) {
  zt::TempDir t;
  make("ff", t.path);
  // An unknown version only causes this warning, which goes to standard error. The listing still
  // follows on standard output, so scripts that read it are not disturbed.
  const std::string warn =
      "WARNING: FastFile version 6 detected in v6.ff.\n"
      "  This extractor targets World at War PC (v387) and Call of Duty 4 PC (v5).\n"
      "  Other titles lay out zones and RawFiles differently (MW2 zlib-compresses them,\n"
      "  Black Ops II compiles GSC to bytecode), so the scan may miss or misread files.\n";
  // The listing shows raw names in byte order, hence dots and slashes first and capitals before
  // small letters. The dump writes 6 of the 8 files: the two names that climb with ".." are left
  // out, which takes 2 and 6 bytes off the 49 and gives 41. The absolute name is kept but placed
  // below the folder as abs/x.cfg. In nested.ff, 2000 overlapping records claim about 1013 times
  // the size of the zone, so dumping is refused before the folder is made.
  std::vector<CliCase> cases = {
      {.name = "list", .args = {"qv", "fastfile", "list", "patch.ff"},
       .out = exact("FastFile: patch.ff (version 387, decompressed 418 bytes)\n"
                    "  found 8 RawFiles:\n"
                    "           2 B  ../evil.cfg\n"
                    "           3 B  /abs/x.cfg\n"
                    "           9 B  A.cfg\n"
                    "           6 B  a/../../x.cfg\n"
                    "           3 B  dup.csv\n"
                    "           5 B  maps/a.gsc\n"
                    "          10 B  maps/b.gsc\n"
                    "          11 B  menu/main.menu\n"
                    "  total raw content: 49 bytes across 8 files.\n"),
       .err = exact("")},
      {.name = "upper case first", .args = {"qv", "fastfile", "list", "cod4.ff"},
       .out = contains("(version 5, decompressed 38 bytes)\n  found 2 RawFiles:\n           1 B  A.cfg\n")},
      {.name = "other version warns and lists", .args = {"qv", "fastfile", "list", "v6.ff"},
       .out = contains("5 B  maps/a.gsc"), .err = exact(warn)},
      {.name = "no RawFiles", .args = {"qv", "fastfile", "list", "none.ff"},
       .out = exact("FastFile: none.ff (version 387, decompressed 190 bytes)\n"
                    "  no RawFiles (.gsc, .csc, .menu, .csv, .cfg) found in this FastFile.\n")},
      {.name = "wide sizes", .args = {"qv", "fastfile", "list", "big.ff"},
       .out = contains("\n    12,345,678 B  big.csv\n  total raw content: 12,345,678 bytes across 1 files.\n")},
      {.name = "dump without -o", .args = {"qv", "fastfile", "dump", "patch.ff"},
       .out = exact("Extracting 8 files from patch.ff (version 387) -> patch_extracted...\n"
                    "Successfully extracted 6 files (41 bytes) into patch_extracted/\n"),
       .files_after = {{"patch_extracted/maps/a.gsc", exact("hello")},
                       {"patch_extracted/maps/b.gsc", exact("main() {}\n")},
                       {"patch_extracted/dup.csv", exact("two")},
                       {"patch_extracted/abs/x.cfg", exact("abs")},
                       {"patch_extracted/A.cfg", exact("seta x 1\n")},
                       {"patch_extracted/menu/main.menu", exact("{ menuDef }")},
                       {"evil.cfg", absent()},
                       {"x.cfg", absent()}}},
      {.name = "dump -o with a slash", .args = {"qv", "fastfile", "dump", "cod4.ff", "-o", "ex/"},
       .out = exact("Extracting 2 files from cod4.ff (version 5) -> ex...\n"
                    "Successfully extracted 2 files (2 bytes) into ex/\n")},
      // Nested records list fine but would make a quadratic dump.
      {.name = "nested records list", .args = {"qv", "fastfile", "list", "nested.ff"},
       .out = contains("  total raw content: 45,474,505 bytes across 2000 files.\n")},
      {.name = "nested records refuse to dump", .args = {"qv", "fastfile", "dump", "nested.ff", "-o", "n"},
       .out = exact(""),
       .err = exact("qv: nested.ff: records overlap too much to dump (45474505 bytes of content in a 44890-byte "
                    "zone)\n"),
       .exit_code = 1, .files_after = {{"n", absent()}}},
      {.name = "missing", .args = {"qv", "fastfile", "list", "zone/nope.ff"},
       .err = exact("qv: FastFile not found: zone/nope.ff\n"), .exit_code = 1},
      {.name = "signed", .args = {"qv", "fastfile", "list", "signed.ff"},
       .err = exact("qv: signed.ff is a signed fastfile (IWff0100). qv fastfile reads unsigned PC zones (IWffu100) "
                    "only and never touches signatures.\n"),
       .exit_code = 1},
      {.name = "eight bytes", .args = {"qv", "fastfile", "list", "eight.ff"},
       .err = exact("qv: struct.error: unpack requires a buffer of 4 bytes\n"), .exit_code = 1},
      {.name = "twelve bytes", .args = {"qv", "fastfile", "dump", "twelve.ff"},
       .err = exact("qv: failed to decompress twelve.ff: Error -3 while decompressing data: incomplete or truncated "
                    "stream\n"),
       .exit_code = 1, .files_after = {{"twelve_extracted", absent()}}},
      {.name = "bad zlib", .args = {"qv", "fastfile", "list", "badzlib.ff"},
       .err = exact("qv: failed to decompress badzlib.ff: Error -3 while decompressing data: incorrect header "
                    "check\n"),
       .exit_code = 1},
      {.name = "seven bytes", .args = {"qv", "fastfile", "list", "seven.ff"},
       .err = exact("qv: unrecognized FastFile header magic: b'IWffu10' in seven.ff\n"), .exit_code = 1},
      {.name = "quoted magic", .args = {"qv", "fastfile", "list", "quote.ff"},
       .err = exact("qv: unrecognized FastFile header magic: b\"it's\\x00\\xff\\tX\" in quote.ff\n"), .exit_code = 1},
      {.name = "empty", .args = {"qv", "fastfile", "list", "empty.ff"},
       .err = exact("qv: unrecognized FastFile header magic: b'' in empty.ff\n"), .exit_code = 1},
  };
  zt::run_cli_cases(cases, t.path);
}

// A weapon file is one line of keys and values separated by backslashes. The accented letter is a
// single Latin-1 byte, which the tool prints as UTF-8. fireTime has an empty value, and the line
// ends in CR LF, which is gone from the files that set and clone write.
const std::string COLT = "WEAPONFILE\\displayName\\Colt \xe9\\weaponClass\\pistol\\damage\\40\\minDamage\\20"
                         "\\clipSize\\8\\fireTime\\\\\r\n";

// One diff line: each column padded to 24 characters (chars: the middle
// column's length in characters when it is not ASCII).
std::string row(const std::string& k, const std::string& a, const std::string& b, std::size_t chars = 0) {
  // n is the width already used, and it must not exceed 24, since the subtraction is unsigned and
  // would wrap to a huge count. "clipSize" gets 16 spaces. "Colt" with the accented letter is 7
  // bytes but 6 characters, so its row passes 6 and gets 18 spaces, not 17.
  auto pad = [](const std::string& s, std::size_t n) { return s + std::string(24 - n, ' '); };
  return "  " + pad(k, k.size()) + " | " + pad(a, chars ? chars : a.size()) + " -> " + pad(b, b.size()) + "\n";
}

// Four commands share the same parser, so the cases also pin what survives a read and a write: the
// order of the keys, empty values and Latin-1 bytes. An ordinary failure gives exit code 1, while
// a bad argument type gives 2.
TEST(QvWeapon, GetSetCloneDiff) {
  // A pair given to set is split at its first equals sign, so a=b=c stores b=c under a. Later
  // pairs win, but each argument is counted, hence 5 updates for four keys. Existing keys keep
  // their place and new ones go to the end. In clone, minDamage is a third of the damage (100
  // gives 33) and no lower than 10, as -7 shows. The outer explosion damage is three quarters of
  // the inner, and damage 0 falls back to 250. A repeated key counts once, and a last key without
  // a value is dropped.
  std::vector<CliCase> cases = {
      {.name = "summary", .args = {"qv", "weapon", "get", "colt"}, .files = {{"colt", COLT}},
       .out = exact("Weapon: colt (6 properties)\n"
                    "  displayName            = Colt \xc3\xa9\n"
                    "  weaponClass            = pistol\n"
                    "  damage                 = 40\n"
                    "  minDamage              = 20\n"
                    "  clipSize               = 8\n")},
      {.name = "one key", .args = {"qv", "weapon", "get", "colt", "displayName"}, .files = {{"colt", COLT}},
       .out = exact("displayName = Colt \xc3\xa9\n")},
      {.name = "empty value", .args = {"qv", "weapon", "get", "colt", "fireTime"}, .files = {{"colt", COLT}},
       .out = exact("fireTime = \n")},
      {.name = "keys are case-sensitive", .args = {"qv", "weapon", "get", "colt", "DAMAGE"},
       .files = {{"colt", COLT}}, .err = exact("qv: key 'DAMAGE' not found in colt\n"), .exit_code = 1},
      {.name = "a key beyond Latin-1", .args = {"qv", "weapon", "get", "colt", "\xe2\x82\xac"},
       .files = {{"colt", COLT}},
       .err = exact("qv: UnicodeEncodeError: 'latin-1' codec can't encode a character: only U+0000..U+00FF fit in a "
                    "weapon file\n"),
       .exit_code = 1},
      {.name = "missing file", .args = {"qv", "weapon", "get", "raw/nope"},
       .err = exact("qv: weapon file not found: raw/nope\n"), .exit_code = 1},
      {.name = "set needs a target", .args = {"qv", "weapon", "set", "colt", "damage=1"}, .files = {{"colt", COLT}},
       .err = exact("qv: pass -o <file> (your mod's copy) or --in-place; set never overwrites its input by default\n"),
       .exit_code = 1, .files_after = {{"colt", exact(COLT)}}},
      {.name = "set -o", .args = {"qv", "weapon", "set", "colt", " damage = 500 ", "a=b=c", "newKey=1", "damage=2",
                                  "displayName=Caf\xc3\xa9", "-o", "mod/colt"},
       .files = {{"colt", COLT}}, .out = exact("Updated 5 properties -> mod/colt\n"),
       .files_after = {{"colt", exact(COLT)},
                       {"mod/colt", exact("WEAPONFILE\\displayName\\Caf\xe9\\weaponClass\\pistol\\damage\\2\\minDamage"
                                          "\\20\\clipSize\\8\\fireTime\\\\a\\b=c\\newKey\\1\\")}}},
      {.name = "set --in-place", .args = {"qv", "weapon", "set", "colt", "clipSize=16", "--in-place"},
       .files = {{"colt", COLT}}, .out = exact("Updated 1 properties -> colt\n"),
       .files_after = {{"colt", exact("WEAPONFILE\\displayName\\Colt \xe9\\weaponClass\\pistol\\damage\\40\\minDamage"
                                      "\\20\\clipSize\\16\\fireTime\\\\")}}},
      {.name = "set without =", .args = {"qv", "weapon", "set", "colt", "damage=1", "oops", "-o", "o"},
       .files = {{"colt", COLT}}, .err = exact("qv: invalid property format: 'oops' (expected key=value)\n"),
       .exit_code = 1, .files_after = {{"o", absent()}}},
      // The format has no escape: a backslash would shift every later pair.
      {.name = "a backslash in a value", .args = {"qv", "weapon", "set", "colt", "name=a\\b", "--in-place"},
       .files = {{"colt", COLT}}, .err = exact("qv: invalid property format: 'name=a\\b' (expected key=value)\n"),
       .exit_code = 1, .files_after = {{"colt", exact(COLT)}}},
      {.name = "a backslash in a key", .args = {"qv", "weapon", "set", "colt", "x\\y=1", "-o", "o"},
       .files = {{"colt", COLT}}, .err = exact("qv: invalid property format: 'x\\y=1' (expected key=value)\n"),
       .exit_code = 1, .files_after = {{"o", absent()}}},
      {.name = "clone", .args = {"qv", "weapon", "clone", "colt", "mod/c", "--damage", "100", "--ammo", "90",
                                 "--explosive"},
       .files = {{"colt", COLT}}, .out = exact("Cloned colt -> mod/c (17 properties)\n"),
       .files_after = {{"mod/c", exact("WEAPONFILE\\displayName\\Colt \xe9\\weaponClass\\grenade\\damage\\100"
                                       "\\minDamage\\33\\clipSize\\8\\fireTime\\\\maxAmmo\\90\\startAmmo\\90"
                                       "\\weaponType\\projectile\\impactType\\rifle_grenade\\projectileModel"
                                       "\\projectile_usa_m9a1_riflegrenade\\projectileSpeed\\2400\\explosionRadius"
                                       "\\220\\explosionInnerDamage\\100\\explosionOuterDamage\\75\\projImpactExplode"
                                       "\\1\\projTrailEffect\\weapon/grenade/fx_trail_rifle_grenade\\")}}},
      {.name = "clone small and negative damage", .args = {"qv", "weapon", "clone", "w", "w", "--damage", "-7"},
       .files = {{"w", "WEAPONFILE\\a\\1\\a\\2\\b"}}, .out = exact("Cloned w -> w (3 properties)\n"),
       .files_after = {{"w", exact("WEAPONFILE\\a\\2\\a\\2\\damage\\-7\\minDamage\\10\\")}}},
      {.name = "clone explosive with damage 0", .args = {"qv", "weapon", "clone", "w", "v", "--damage", "0",
                                                         "--explosive"},
       .files = {{"w", ""}}, .out = exact("Cloned w -> v (12 properties)\n"),
       .files_after = {{"v", contains("\\explosionInnerDamage\\250\\")}}},
      {.name = "clone needs an integer", .args = {"qv", "weapon", "clone", "w", "v", "--clip", "x"},
       .err = contains("argument --clip: invalid int value: 'x'"), .exit_code = 2},
      {.name = "diff", .args = {"qv", "weapon", "diff", "colt", "other"},
       .files = {{"colt", COLT}, {"other", "WEAPONFILE\\damage\\40\\clipSize\\9\\x\\1\\"}},
       .out = exact("Comparing colt vs other (6 differences):\n" + row("clipSize", "8", "9") +
                    row("displayName", "Colt \xc3\xa9", "<absent>", 6) + row("fireTime", "", "<absent>") +
                    row("minDamage", "20", "<absent>") + row("weaponClass", "pistol", "<absent>") +
                    row("x", "<absent>", "1"))},
      {.name = "diff with itself", .args = {"qv", "weapon", "diff", "colt", "colt"}, .files = {{"colt", COLT}},
       .out = exact("Comparing colt vs colt (0 differences):\n")},
  };
  // 41 keys, k100 to k140, compared with an empty file give 41 differences, one more than diff
  // prints. The last row shown is therefore k139, with k140 left for the closing count. The
  // three-digit numbers keep the sorted order equal to the numeric order.
  std::string many = "WEAPONFILE\\";
  for (int k = 0; k < 41; ++k) many += "k" + std::to_string(100 + k) + "\\" + std::to_string(k) + "\\";
  cases.push_back({.name = "diff of 41 keys", .args = {"qv", "weapon", "diff", "many", "e"},
                   .files = {{"many", many}, {"e", ""}},
                   .out = contains(row("k139", "39", "<absent>") + "  ... and 1 more differences.\n")});
  zt::run_cli_cases(cases);
}

}  // namespace
