// console-levels/datascan through the real binary, on fixtures from
// gen_datascan.py: the command line, the inventory, unpack and repack round
// trips, diffs, strings and a port's file lookups, and the hostile inputs
// (overlapping AFS entries, hand-edited indexes, planted links, crafted ELF
// heads) that must neither fill the disk nor write through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Each test prepares a temporary folder, either with the generated fixtures through Fx or with
// files written by hand, and runs the tool there. It then compares exit codes and output and,
// where files are written, reads them back. The central path is unpack, which writes the entries
// and an index.json, followed by an edit and repack, which rebuilds the archive from that folder.
// Tests therefore unpack before they repack and give each run its own output name, since existing
// output is refused without --force. A chunk-size variable is set small in several tests so that
// data falls across read borders.
const char* const DS = "console-levels/datascan";

// A temporary folder holding the fixtures under fx/.
struct Fx {
  // Owns the folder in which run executes the tool, so paths in arguments and in expected messages
  // can be relative to it.
  zt::TempDir t;
  Fx() {
    zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/console/datascan/gen_datascan.py",
                               t.file("fx")});
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from its function and cannot
    // be used in a constructor. A failed generator is reported here and the test goes on.
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  // Puts the tool's name before the arguments and works inside the temporary folder. env is how a
  // test sets the chunk size.
  zt::CmdResult run(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
    zt::CmdOptions o;
    o.cwd = t.path;
    o.env = std::move(env);
    std::vector<std::string> a = {DS};
    a.insert(a.end(), args.begin(), args.end());
    return zt::run_tool(a, o);
  }
  std::string file(const std::string& rel) const { return zt::read_file(t.file(rel)); }
};

TEST(Datascan, CommandLine) {
  // A command line that cannot be parsed and a missing target both give exit code 2. In the last
  // case 0x10 is 16 and big has exactly 16 bytes, so the size limit is inclusive.
  std::vector<CliCase> cases = {
      {.name = "no arguments", .args = {DS}, .err = contains("the following arguments are required: command"), .exit_code = 2},
      {.name = "unknown subcommand",
       .args = {DS, "list"},
       .err = contains("argument command: invalid choice: 'list' (choose from 'scan', 'unpack', 'repack', 'diff', "
                       "'strings', 'files')"),
       .exit_code = 2},
      {.name = "help", .args = {DS, "--help"}, .out = contains("Only for discs you own."), .exit_code = 0},
      {.name = "converter's own text",
       .args = {DS, "scan", ".", "--min-size", "abc"},
       .err = contains("argument --min-size: not a number: 'abc'"),
       .exit_code = 2},
      {.name = "sort choices", .args = {DS, "scan", ".", "--sort", "name"}, .exit_code = 2},
      {.name = "unpack needs --out", .args = {DS, "unpack", "x"}, .exit_code = 2},
      {.name = "missing target", .args = {DS, "scan", "nope"}, .out = exact(""), .err = exact("error: nope does not exist\n"), .exit_code = 2},
      {.name = "hex and underscores",
       .args = {DS, "scan", ".", "--min-size", "0x10", "--json"},
       .files = {{"small", "123456789012345"}, {"big", "1234567890123456"}},
       .out = contains("\"path\": \"big\""),
       .exit_code = 0},
  };
  zt::run_cli_cases(cases);
}

TEST(Datascan, ScanReportsKindsTablesAndSummary) {
  Fx fx;
  zt::CmdResult r = fx.run({"scan", "fx/toc"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole table is compared, so column widths and rounding are fixed too. pairs.bin and
  // sectors.bin get the same guess, for the table's shape does not say in which unit its offsets
  // count.
  EXPECT_EQ(r.out,
            "size       kind      ent   table of contents        path\n"
            "22.5 KB    data      2.66  count+offsets n=5 (0.83) offsets.bin\n"
            "6.1 KB     data      0.37  count+pairs n=3 (0.64)   pairs.bin\n"
            "6.1 KB     data      0.37  count+pairs n=3 (0.64)   sectors.bin\n"
            "\n3 files, 34.7 KB. By kind: data 3 (34.7 KB)\n"
            "Biggest: offsets.bin (22.5 KB), pairs.bin (6.1 KB), sectors.bin (6.1 KB)\n");
  r = fx.run({"scan", "fx/afs", "--json", "--sort", "size"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val rows = vove::loads(r.out);
  // Keyed by path so that the checks below do not depend on the row order, which is tested
  // separately with big.afs.
  std::map<std::string, vove::Val> by;
  for (const vove::Val& row : vove::iter(rows)) by[vove::S(row, "path")] = row;
  EXPECT_EQ(vove::S(rows.l->at(0), "path"), "big.afs");
  EXPECT_EQ(vove::dumps(vove::get(by["named.afs"], "toc")), "{\"kind\": \"AFS\", \"n\": 12, \"score\": 1.0, \"names\": true}");
  // A damaged archive stays in the listing with its error in place of a score, and the scan as a
  // whole still succeeds.
  EXPECT_EQ(vove::dumps(vove::get(by["count0.afs"], "toc")),
            "{\"kind\": \"AFS\", \"error\": \"AFS entry count 0 is implausible\"}");
  // Offset 0x10 plus size 100 ends at byte 116, far past the 20 bytes of the file.
  EXPECT_EQ(vove::S(vove::get(by["outside.afs"], "toc"), "error"),
            "AFS entry 0 (offset 0x10, size 100) points outside the file (20 bytes): truncated?");
  // A single file: its path as given, "1 files", and its signatures inside.
  r = fx.run({"scan", "fx/afs/extra.afs", "--embedded"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("fx/afs/extra.afs  [CRI archive (unpack works)]\n           inside: AFS x1 (first 0x0), VAG x1 (first 0x800)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 files, 6.0 KB."), std::string::npos);
  // Kinds of the ELF heads, the crafted one answered from a few small reads.
  r = fx.run({"scan", "fx/elf", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string kinds;
  for (const vove::Val& row : vove::iter(vove::loads(r.out)))
    kinds += vove::S(row, "path") + "=" + vove::S(row, "kind") + ":" + vove::S(row, "detail") + "\n";
  // A module is recognised in two ways, by its .iopmod section or by ELF type 0xFF80. Other ELF
  // files keep the kind ELF even when they are truncated, 64-bit or for another machine, and the
  // detail gives the reason.
  EXPECT_EQ(kinds,
            "class2.elf=ELF:not 32-bit little-endian\n"
            "crafted.elf=ELF:MIPS executable (EE)\n"
            "ee.elf=ELF:MIPS executable (EE)\n"
            "iopmod.irx=IRX:IOP module (.iopmod section)\n"
            "iopmodx.elf=ELF:MIPS relocatable (an overlay or library?)\n"
            "irx_type.irx=IRX:IOP module (ELF type 0xFF80)\n"
            "rel.elf=ELF:MIPS relocatable (an overlay or library?)\n"
            "short.elf=ELF:truncated header\n"
            "type3.elf=ELF:MIPS, type 0x3\n"
            "x86.elf=ELF:machine 62, not MIPS\n");
}

// Signatures counted across chunk borders, without overlaps, five offsets at most.
TEST(Datascan, EmbeddedSignatures) {
  zt::TempDir t;
  // With 5-byte chunks the first read ends right after the V at offset 4, so the signature is
  // found only if bytes are carried over to the next read.
  zt::write_file(t.file("a.bin"), "xxxxVOZ2");
  zt::write_file(t.file("b.bin"), "VAGpVAGp");
  std::string ten;
  // Ten copies take 40 bytes: the count must reach 10 while the offsets stop at the fifth, 16.
  for (int i = 0; i < 10; ++i) ten += "PS2D";
  zt::write_file(t.file("c.bin"), ten);
  // The length 20 is given because the NUL bytes would otherwise end the string early. The literal
  // is split after \\x01 because the escape would swallow the A that follows. AFS with a 1 byte is
  // a near miss, so the first hit is at 4.
  zt::write_file(t.file("d.bin"), std::string("AFS\x01" "AFS\0" "IECSsreV" "\0\0\x01\xBA", 20));
  // The tiny chunk forces borders inside signatures and the large one reads each file at once;
  // both must give the same counts and offsets.
  for (const char* chunk : {"5", "4194304"}) {
    zt::CmdOptions o;
    o.cwd = t.path;
    o.env = {{"VEVAZIZOV_DATASCAN_CHUNK", chunk}};
    zt::CmdResult r = zt::run_tool({DS, "scan", ".", "--embedded", "--json"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string got;
    for (const vove::Val& row : vove::iter(vove::loads(r.out)))
      got += vove::S(row, "path") + " " + vove::dumps(vove::get(row, "embedded")) + "\n";
    EXPECT_EQ(got,
              "a.bin {\"VOZ2\": {\"count\": 1, \"first_offsets\": [4]}}\n"
              "b.bin {\"VAG\": {\"count\": 2, \"first_offsets\": [0, 4]}}\n"
              "c.bin {\"icon.sys\": {\"count\": 10, \"first_offsets\": [0, 4, 8, 12, 16]}}\n"
              "d.bin {\"AFS\": {\"count\": 1, \"first_offsets\": [4]}, \"IECS\": {\"count\": 1, \"first_offsets\": [8]}, "
              "\"MPEG-PS\": {\"count\": 1, \"first_offsets\": [16]}}\n")
        << "chunk " << chunk;
  }
}

TEST(Datascan, WalkOrderSkipsLinksAndKeepsFilesFirst) {
  zt::TempDir t;
  for (const char* f : {"b.bin", "A.bin", ".hidden", "sub/x.bin", "a/1.bin", "z.bin"}) zt::write_file(t.file(f), "x");
  // The targets are relative, so they resolve from the folder that holds the links. Were links
  // followed, z.bin would appear twice and sub/x.bin again under linkdir.
  ASSERT_EQ(symlink("z.bin", t.file("link.bin").c_str()), 0);
  ASSERT_EQ(symlink("sub", t.file("linkdir").c_str()), 0);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({DS, "scan", ".", "--json"}, o);
  std::string order;
  for (const vove::Val& row : vove::iter(vove::loads(r.out))) order += vove::S(row, "path") + " ";
  // The files of a folder come before its subfolders: z.bin stands ahead of a/1.bin although a
  // sorts first. Hidden files are included.
  EXPECT_EQ(order, ".hidden A.bin b.bin z.bin a/1.bin sub/x.bin ");
}

// Every fixture archive comes back byte for byte from its unpacked folder,
// also when the copies run in tiny chunks.
TEST(Datascan, UnpackAndRepackRoundTrip) {
  Fx fx;
  // Gives each of the 18 runs its own folder, since unpack refuses one that is not empty.
  int run = 0;
  for (const char* f : {"afs/named.afs", "afs/before.afs", "afs/seq.afs", "afs/raw.afs", "afs/plain.afs",
                        "afs/extra.afs", "toc/pairs.bin", "toc/sectors.bin", "toc/offsets.bin"}) {
    // The empty value leaves the chunk size at its default. With 7, no copy lines up with the
    // 2048-byte blocks, which shows up errors at the end of a piece.
    for (const char* chunk : {"", "7"}) {
      std::vector<std::pair<std::string, std::string>> env;
      if (*chunk) env.push_back({"VEVAZIZOV_DATASCAN_CHUNK", chunk});
      std::string dir = "u" + std::to_string(run++);
      zt::CmdResult u = fx.run({"unpack", std::string("fx/") + f, "--out", dir}, env);
      ASSERT_EQ(u.exit_code, 0) << f << u.err;
      zt::CmdResult r = fx.run({"repack", dir, "--out", dir + ".out"}, env);
      ASSERT_EQ(r.exit_code, 0) << f << r.out << r.err;
      EXPECT_EQ(fx.file(dir + ".out"), fx.file(std::string("fx/") + f)) << f;
      // No layout was asked for, and with nothing changed the tool picks keep.
      EXPECT_NE(r.out.find("layout keep, 0 entries changed\nverified: every entry reads back\n"), std::string::npos) << r.out;
      // The archive is built under the output name plus .tmp, and that name must be gone after
      // success.
      EXPECT_FALSE(zt::file_exists(fx.t.file(dir + ".out.tmp")));
    }
  }
  zt::CmdResult u = fx.run({"unpack", "fx/afs/named.afs", "--out", "n"});
  EXPECT_EQ(u.out,
            "unpacked 12 entries from fx/afs/named.afs (AFS, 2048-byte alignment) into n\n"
            "edit the files (same names), then: datascan.py repack n --out <new archive>\n");
  // A file name is the entry's number in four digits and a cleaned form of its name, so equal or
  // unusable names cannot collide. In the fifth one each accented letter became an underscore.
  for (const char* f : {"n/files/0000_TITLE.ADX", "n/files/0001_A_B.ADX", "n/files/0002.txt", "n/files/0003.txt",
                        "n/files/0004__t_.bin", "n/files/0011_F11.DAT", "n/_header.bin", "n/index.json"})
    EXPECT_TRUE(zt::file_exists(fx.t.file(f))) << f;
  vove::Val index = vove::loads(fx.file("n/index.json"));
  // The numbers follow from 12 entries: 8 header bytes and 12 pairs of 8 bytes put the pointer at
  // 104, and 12 name records of 48 bytes make 576. Repack needs these places to rebuild the file
  // exactly.
  EXPECT_EQ(vove::dumps(vove::get(index, "afs")),
            "{\"meta_where\": \"after_toc\", \"meta_ptr_at\": 104, \"meta_offset\": 26624, \"meta_length\": 576, "
            "\"name_rule\": \"size\", \"raw_tail\": null}");
  // The index keeps the true name in UTF-8 even though the file on disk has a simplified one.
  EXPECT_EQ(vove::S(vove::get(index, "entries").l->at(4), "name"), "\xC3\xA9t\xC3\xA9.bin");
  EXPECT_EQ(fx.file("n/index.json").find("\"name\": \"\\u00e9t\\u00e9.bin\""), fx.file("n/index.json").find("\"name\": \"\\u00e9"));
  EXPECT_EQ(fx.file("n/index.json").back(), '}');
  u = fx.run({"unpack", "fx/afs/extra.afs", "--out", "e", "--json"});
  EXPECT_EQ(u.out, "{\n  \"out\": \"e\",\n  \"format\": \"afs\",\n  \"entries\": 2,\n  \"alignment\": 2048,\n  \"extras\": 1\n}\n");
  // The first entry ends at 2048 + 64 = 2112, and the next block starts at 4096, which leaves 1984
  // bytes that belong to no entry. They are saved under their offset, 0x840, so that repack can
  // put them back.
  EXPECT_EQ(vove::dumps(vove::get(vove::loads(fx.file("e/index.json")), "extras")),
            "[{\"offset\": 2112, \"length\": 1984, \"file\": \"_extra_00000840.bin\", \"after_last\": false}]");
  EXPECT_TRUE(zt::file_exists(fx.t.file("e/files/0000.vag")));
  u = fx.run({"unpack", "fx/toc/pairs.bin", "--out", "p"});
  EXPECT_EQ(u.out,
            "unpacked 3 entries from fx/toc/pairs.bin (count+pairs table at 0x4 (confidence 0.64), 2048-byte alignment) "
            "into p\nedit the files (same names), then: datascan.py repack p --out <new archive>\n");
}

TEST(Datascan, UnpackRefusals) {
  Fx fx;
  // Any file makes the folder count as not empty, even a hidden one without content.
  zt::write_file(fx.t.file("full/.keep"), "");
  // A file whose format the tool cannot handle is \"refused\" with exit code 1, while wrong input
  // or a broken archive is an \"error\" with 2. The absent() checks show that the refusal comes
  // before anything is created.
  std::vector<CliCase> cases = {
      {.name = "not empty", .args = {DS, "unpack", "fx/afs/named.afs", "--out", "full"},
       .err = exact("error: full is not empty (pass --force to write into it)\n"), .exit_code = 2,
       .files_after = {{"full/index.json", zt::absent()}}},
      {.name = "no table", .args = {DS, "unpack", "fx/text/hello.bin", "--out", "o1"},
       .err = exact("refused: no table of contents found in fx/text/hello.bin (best guess scored 0.00, need 0.60). This "
                    "format needs per-game work: find the loader in Ghidra, or try --layout/--header with --force-toc.\n"),
       .exit_code = 1, .files_after = {{"o1", zt::absent()}}},
      {.name = "layout not among the best", .args = {DS, "unpack", "fx/toc/pairs.bin", "--out", "o2", "--layout", "offsets"},
       .err = contains("best guess scored 0.00, need 0.60"), .exit_code = 1},
      {.name = "afs format on another file", .args = {DS, "unpack", "fx/toc/pairs.bin", "--out", "o3", "--format", "afs"},
       .err = exact("error: fx/toc/pairs.bin is not an AFS archive (no 'AFS\\0' magic)\n"), .exit_code = 2},
      // Entries that all point at the same bytes would write 64 MiB from a 50 KiB file.
      {.name = "overlapping entries", .args = {DS, "unpack", "fx/afs/bomb.afs", "--out", "o4"},
       .err = exact("error: AFS entries overlap (67108864 bytes from an 51200-byte file); refusing\n"), .exit_code = 2,
       .files_after = {{"o4", zt::absent()}}},
      {.name = "missing input", .args = {DS, "unpack", "nope", "--out", "o5"}, .err = exact("error: nope does not exist\n"), .exit_code = 2},
      {.name = "folder input", .args = {DS, "unpack", "fx", "--out", "o6"}, .err = exact("error: fx is not a file\n"), .exit_code = 2},
  };
  // The cases share the fixture folder, so each names its own output.
  zt::run_cli_cases(cases, fx.t.path);
}

// With --force, a link planted at a name unpack writes is replaced, never
// written through.
TEST(Datascan, UnpackNeverWritesThroughALink) {
  Fx fx;
  zt::write_file(fx.t.file("victim"), "precious");
  // Creates o/files in advance, so that links can be placed there. It also makes the folder not
  // empty, which is why --force is needed.
  zt::write_file(fx.t.file("o/files/.x"), "");
  // 0000.txt is the name unpack gives to the first entry and index.json is the one it writes
  // besides, so both kinds of write meet a link to the victim.
  ASSERT_EQ(symlink(fx.t.file("victim").c_str(), fx.t.file("o/files/0000.txt").c_str()), 0);
  ASSERT_EQ(symlink(fx.t.file("victim").c_str(), fx.t.file("o/index.json").c_str()), 0);
  zt::CmdResult r = fx.run({"unpack", "fx/toc/pairs.bin", "--out", "o", "--force"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fx.file("victim"), "precious");
  struct stat st;
  // lstat looks at the name itself. stat would follow a link and report a regular file even if the
  // link were still in place.
  ASSERT_EQ(lstat(fx.t.file("o/index.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Datascan, RepackLayoutsAndReports) {
  Fx fx;
  ASSERT_EQ(fx.run({"unpack", "fx/afs/named.afs", "--out", "u"}).exit_code, 0);
  // Shrunk entry: keep leaves the rest of its slot padded, one entry changed.
  zt::write_file(fx.t.file("u/files/0001_A_B.ADX"), "short");
  // Five bytes fit in the old slot, so the automatic choice is keep and the archive keeps its
  // size.
  zt::CmdResult r = fx.run({"repack", "u", "--out", "k.afs"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote k.afs: 28.0 KB (28.0 KB before), layout keep, 1 entry changed\nverified: every entry reads back\n");
  std::string k = fx.file("k.afs");
  // Entry 0 starts at 2048 and entry 1 at 4096. The sixth byte must be padding, not a remnant of
  // the old content.
  EXPECT_EQ(k.substr(4096, 6), std::string("short\0", 6));
  // Entry 1's record starts at 8 + 8 = 16, after the header and entry 0's pair; its size field
  // follows the 4-byte offset, at 20.
  EXPECT_EQ(k.substr(20, 4), std::string("\x05\0\0\0", 4));  // the size field holds the new length
  // Grown past its slot: keep refuses before writing, auto packs.
  zt::write_file(fx.t.file("u/files/0001_A_B.ADX"), std::string(3000, 'G'));
  // 3000 bytes exceed the 2048-byte slot, and keep has to say so before it creates the output.
  r = fx.run({"repack", "u", "--out", "x.afs", "--layout", "keep"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "refused: entry 1 is now 3000 bytes but its slot holds 2048; --layout keep cannot move anything "
                   "(shrink it, or use --layout pack if the game reads offsets from this table)\n");
  EXPECT_FALSE(zt::file_exists(fx.t.file("x.afs")));
  // The missing folders out/deep are created on the way.
  r = fx.run({"repack", "u", "--out", "out/deep/p.afs", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  vove::Val rep = vove::loads(r.out);
  // 3000 bytes need two blocks instead of one, so the archive grows by 2048 from 28672 to 30720.
  // Entries 2 to 11 move up behind it, which makes 10 moved.
  EXPECT_EQ(vove::dumps(rep), "{\"layout\": \"pack\", \"changed\": [1], \"size\": 30720, \"original_size\": 28672, "
                              "\"dropped_extra_bytes\": 0, \"moved\": 10, \"verified\": true, \"out\": \"out/deep/p.afs\"}");
  r = fx.run({"repack", "u", "--out", "out/deep/p.afs"});
  // An existing output is an error, so a careless run cannot replace an original archive; the next
  // run shows --force lifting this.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: out/deep/p.afs exists (pass --force to overwrite; never overwrite your only copy of the original)\n");
  r = fx.run({"repack", "u", "--out", "out/deep/p.afs", "--force"});
  EXPECT_EQ(r.out, "wrote out/deep/p.afs: 30.0 KB (28.0 KB before), layout pack, 1 entry changed, 10 moved to new offsets\n"
                   "note: offsets changed. Fine when the game reads this table; if it hard-codes offsets (in the ELF), "
                   "shrink your edit and use --layout keep.\nverified: every entry reads back\n");
  // The packed archive reads back as an AFS with the grown entry and its names.
  r = fx.run({"unpack", "out/deep/p.afs", "--out", "again", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Reading the packed archive back checks the new offsets and sizes by their use and not by the
  // tool's own \"verified\" line.
  EXPECT_EQ(fx.file("again/files/0001_A_B.ADX"), std::string(3000, 'G'));
  EXPECT_EQ(vove::S(vove::get(vove::loads(fx.file("again/index.json")), "afs"), "name_rule"), "size");
}

// A kept range inside an entry's slot is a boundary too: an entry grown into
// it cannot stay put, so auto packs and keep refuses.
TEST(Datascan, RepackKeepsExtrasIntact) {
  Fx fx;
  ASSERT_EQ(fx.run({"unpack", "fx/afs/extra.afs", "--out", "u"}).exit_code, 0);
  // The new content is 4 + 200 = 204 bytes. The kept range starts 64 bytes into the block, so the
  // slot is 64 bytes and not 2048.
  zt::write_file(fx.t.file("u/files/0000.vag"), "VAGp" + std::string(200, '\1'));
  zt::CmdResult r = fx.run({"repack", "u", "--out", "k.afs", "--layout", "keep"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "refused: entry 0 is now 204 bytes but its slot holds 64; --layout keep cannot move anything "
                   "(shrink it, or use --layout pack if the game reads offsets from this table)\n");
  r = fx.run({"repack", "u", "--out", "a.afs"});
  // The archive is written and verified all the same; the exit code signals the loss to a script
  // that does not read the warning.
  EXPECT_EQ(r.exit_code, 1);  // pack drops the range between entries
  EXPECT_NE(r.out.find("layout pack"), std::string::npos);
  EXPECT_NE(r.out.find("WARNING: 1984 bytes found between entries were dropped by the pack layout\n"
                       "verified: every entry reads back\n"),
            std::string::npos)
      << r.out;
}

TEST(Datascan, RepackRefusesHostileIndexes) {
  Fx fx;
  ASSERT_EQ(fx.run({"unpack", "fx/toc/pairs.bin", "--out", "u"}).exit_code, 0);
  // The untouched index. Each case starts from it again, so edits do not pile up.
  const std::string good = fx.file("u/index.json");
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    std::size_t k = s.find(from);
    EXPECT_NE(k, std::string::npos) << from;
    // The guard keeps a text that was not found from reaching replace, which throws for a position
    // past the end. The failure above has already been reported.
    if (k != std::string::npos) s.replace(k, from.size(), to);
    zt::write_file(fx.t.file("u/index.json"), s);
  };
  struct C {
    const char* from;
    const char* to;
    const char* err;
    int code;
    // Pack is the default because most of these edits do not depend on the old layout; the huge
    // source_size needs keep, which preserves the file's size.
    const char* layout = "pack";
  } cases[] = {
      // Keep would fill terabytes of pad bytes; pack would overflow.
      {"\"source_size\": 6244", "\"source_size\": 9000000000000000000",
       "error: the rebuilt archive would not fit the sizes its table can hold; refusing\n", 2, "keep"},
      {"\"alignment\": 2048", "\"alignment\": 9223372036854775807",
       "error: the rebuilt archive would not fit the sizes its table can hold; refusing\n", 2},
      {"\"file\": \"files/0000.txt\"", "\"file\": \"../../etc/passwd\"",
       "error: index.json names a path outside the folder: '../../etc/passwd'\n", 2},
      {"\"file\": \"files/0000.txt\"", "\"file\": \"files\"", "error: missing u/files (named in index.json)\n", 2},
      {"\"slot\": 2048", "\"slot\": 3.0", "console-levels/datascan: TypeError: index.json: expected an integer, got 3.0\n", 1},
      {"\"pad_byte\": 0", "\"pad_byte\": 256", "console-levels/datascan: ValueError: byte must be in range(0, 256)\n", 1},
      {"\"tool\": \"datascan.py\"", "\"tool\": \"other\"", "error: u/index.json was not written by datascan.py unpack\n", 2},
  };
  // An index may be edited by hand, so each field is checked for type, range and place before use.
  // A folder named as an entry's file is reported as missing. Wrong types and byte values give
  // exit code 1 and the checked errors 2, and no output may be left in either case.
  for (const C& c : cases) {
    with(c.from, c.to);
    zt::CmdResult r = fx.run({"repack", "u", "--out", "r.bin", "--layout", c.layout});
    EXPECT_EQ(r.err, c.err) << c.to;
    EXPECT_EQ(r.exit_code, c.code) << c.to;
    EXPECT_FALSE(zt::file_exists(fx.t.file("r.bin"))) << c.to;
  }
  // Valid JSON of the wrong shape: a list where an object is expected.
  zt::write_file(fx.t.file("u/index.json"), "[1]");
  EXPECT_EQ(fx.run({"repack", "u", "--out", "r.bin"}).err,
            "console-levels/datascan: AttributeError: 'list' object has no attribute 'get'\n");
  // A byte order mark before the object makes the file invalid JSON, even though the object itself
  // is fine.
  zt::write_file(fx.t.file("u/index.json"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(fx.run({"repack", "u", "--out", "r.bin"}).err, "error: u/index.json is not valid JSON\n");
  EXPECT_EQ(fx.run({"repack", "fx", "--out", "r.bin"}).err, "error: fx has no index.json (run unpack first)\n");
}

// A link planted at the temporary name is removed, never followed.
TEST(Datascan, RepackNeverWritesThroughItsTemporaryName) {
  Fx fx;
  ASSERT_EQ(fx.run({"unpack", "fx/toc/pairs.bin", "--out", "u"}).exit_code, 0);
  zt::write_file(fx.t.file("victim"), "precious");
  // The output r.bin is built as r.bin.tmp, so a link at that name would lead the first write into
  // the victim. The output itself must still be complete.
  ASSERT_EQ(symlink(fx.t.file("victim").c_str(), fx.t.file("r.bin.tmp").c_str()), 0);
  zt::CmdResult r = fx.run({"repack", "u", "--out", "r.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fx.file("victim"), "precious");
  EXPECT_EQ(fx.file("r.bin"), fx.file("fx/toc/pairs.bin"));
}

TEST(Datascan, DiffFilesAndFolders) {
  zt::TempDir t;
  std::string a(64, 'a');
  // The changes are at 3, 12 and 40. The first two merge into one range; 27 equal bytes lie before
  // the third, so it stays apart.
  std::string b = a;
  b[3] = 'X';
  b[12] = 'Y';  // 8 equal bytes between: one range of 10
  b[40] = 'Z';
  zt::write_file(t.file("a.bin"), a);
  zt::write_file(t.file("b.bin"), b);
  // The same 64 bytes with 5 more. The shared part shows no difference, but the files still count
  // as different.
  zt::write_file(t.file("c.bin"), a + "12345");
  zt::write_file(t.file("A/same"), "1");
  zt::write_file(t.file("A/grow"), "abc");
  zt::write_file(t.file("A/gone"), "x");
  zt::write_file(t.file("B/same"), "1");
  zt::write_file(t.file("B/grow"), "abcd");
  zt::write_file(t.file("B/new/x"), "x");
  // Little-endian floats: 0x3F800000 is 1 and 0x7FC00000 is NaN; the next line has 2 and a NaN
  // with the sign bit set. Both NaNs must print as nan. The lengths are given because of the NUL
  // bytes.
  std::string f1 = std::string("\0\0\x80\x3F", 4) + std::string("\0\0\xC0\x7F", 4);
  std::string f2 = std::string("\0\0\0\x40", 4) + std::string("\0\0\xC0\xFF", 4);
  zt::write_file(t.file("f1"), f1);
  zt::write_file(t.file("f2"), f2);
  // Exit code 1 means different, 0 the same and 2 a usage error. The 16 bytes shown start at the
  // range, so X, Y and Z appear as 58, 59 and 5a. A gap of -1 merges nothing and leaves three
  // ranges, and --max 0 hides them but keeps the totals.
  std::vector<CliCase> cases = {
      {.name = "ranges", .args = {DS, "diff", "a.bin", "b.bin"},
       .out = exact("3 differing bytes in 2 range(s) (ranges closer than 8 bytes merged)\n"
                    "  0x00000003-0x0000000c      10 bytes  a=61616161616161616161616161616161  b=58616161616161616159616161616161\n"
                    "  0x00000028-0x00000028       1 bytes  a=61616161616161616161616161616161  "
                    "b=5a616161616161616161616161616161\n"),
       .exit_code = 1},
      {.name = "identical", .args = {DS, "diff", "a.bin", "a.bin"}, .out = exact("identical (64 bytes)\n"), .exit_code = 0},
      {.name = "tail only", .args = {DS, "diff", "a.bin", "c.bin"},
       .out = exact("sizes differ: a.bin is 64 bytes, c.bin is 69 bytes (the last 5 bytes exist only in the second file)\n"
                    "0 differing bytes in 0 range(s) (ranges closer than 8 bytes merged)\n"),
       .exit_code = 1},
      {.name = "max 0", .args = {DS, "diff", "a.bin", "b.bin", "--max", "0", "--gap", "-1"},
       .out = exact("3 differing bytes in 3 range(s), first 0 shown (ranges closer than -1 bytes merged)\n"), .exit_code = 1},
      {.name = "floats", .args = {DS, "diff", "f1", "f2", "--as", "f32", "--json"},
       .out = contains("\"values_at\": 0,\n      \"a_values\": [\n        \"1\",\n        \"nan\"\n      ],\n"
                       "      \"b_values\": [\n        \"2\",\n        \"nan\"\n      ]"),
       .exit_code = 1},
      {.name = "one of each", .args = {DS, "diff", "a.bin", "A"},
       .err = exact("error: compare two files or two folders, not one of each\n"), .exit_code = 2},
      {.name = "missing", .args = {DS, "diff", "nope", "nada"}, .err = exact("error: nope does not exist\n"), .exit_code = 2},
      {.name = "folders", .args = {DS, "diff", "A", "B"},
       .out = exact("  added    new/x\n  removed  gone\n  changed  grow: 0 bytes in 0 range(s), size 3 -> 4\n"), .exit_code = 1},
      {.name = "same folder", .args = {DS, "diff", "A", "A", "--json"},
       .out = exact("{\n  \"added\": [],\n  \"removed\": [],\n  \"changed\": []\n}\n"), .exit_code = 0},
  };
  zt::run_cli_cases(cases, t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({DS, "diff", "a.bin", "b.bin", "--as", "u32"}, o);
  // The values start at the word that holds the first changed byte, so a range from 3 is shown
  // from 0. X at byte 3 is the top byte of its word, 0x58616161 = 1482776929, while Y at byte 12
  // is the lowest of its own, 0x61616159 = 1633771865. The second range touches one word, so one
  // value is listed.
  EXPECT_NE(r.out.find("      as u32 from 0x0: a=[1633771873, 1633771873, 1633771873, 1633771873] "
                       "b=[1482776929, 1633771873, 1633771873, 1633771865]\n"
                       "  0x00000028-0x00000028       1 bytes  a=61616161616161616161616161616161  "
                       "b=5a616161616161616161616161616161\n      as u32 from 0x28: a=[1633771873] b=[1633771866]\n"),
            std::string::npos)
      << r.out;
}

TEST(Datascan, StringsInThreeEncodings) {
  Fx fx;
  // HELLO has 5 characters, so a minimum of 6 drops it. Each word in many.bin takes 7 bytes, which
  // puts word09 at 9 * 7 = 0x3f, and the search ignores case. A negative maximum drops that many
  // from the end: 10 - 8 leaves 2. With 2-byte reads HELLO must still come out whole.
  std::vector<CliCase> cases = {
      {.name = "ascii", .args = {DS, "strings", "fx/text/hello.bin"}, .out = exact("0x00000000  HELLO\n")},
      {.name = "min 6", .args = {DS, "strings", "fx/text/hello.bin", "-n", "6"}, .out = exact("")},
      {.name = "utf16", .args = {DS, "strings", "fx/text/utf16.bin", "--encoding", "utf16le"}, .out = exact("0x00000010  utf16le ABCD\n")},
      {.name = "all passes", .args = {DS, "strings", "fx/text/sjis.bin", "--encoding", "all"},
       .out = exact("0x00000001  ascii   ABCD\n0x00000001  sjis    ABCD\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA\n")},
      {.name = "sjis json", .args = {DS, "strings", "fx/text/sjis.bin", "--encoding", "sjis", "--json"},
       .out = exact("[\n  {\n    \"offset\": 1,\n    \"encoding\": \"sjis\",\n    \"text\": \"ABCD\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA\"\n  }\n]\n")},
      {.name = "rejected sjis", .args = {DS, "strings", "fx/text/sjis_bad.bin", "--encoding", "sjis"}, .out = exact("")},
      {.name = "max", .args = {DS, "strings", "fx/text/many.bin", "--max", "3"},
       .out = exact("0x00000000  word00\n0x00000007  word01\n0x0000000e  word02\n... 7 more (raise --max)\n")},
      {.name = "negative max", .args = {DS, "strings", "fx/text/many.bin", "--max", "-8"},
       .out = exact("0x00000000  word00\n0x00000007  word01\n... 8 more (raise --max)\n")},
      {.name = "grep", .args = {DS, "strings", "fx/text/many.bin", "--grep", "WORD09"}, .out = exact("0x0000003f  word09\n")},
      {.name = "negative min", .args = {DS, "strings", "fx/text/many.bin", "-n", "-1"}, .err = exact("error: --min must be 0 or more\n"), .exit_code = 2},
      {.name = "split across chunks", .args = {DS, "strings", "fx/text/hello.bin"}, .out = exact("0x00000000  HELLO\n"),
       .env = {{"VEVAZIZOV_DATASCAN_CHUNK", "2"}}},
  };
  zt::run_cli_cases(cases, fx.t.path);
}

TEST(Datascan, FilesLookedUpByAPort) {
  Fx fx;
  // One expected table serves the three kinds of line end, so the line numbers 2, 5 and 7 must not
  // shift. Paths are listed by first lookup, and x3 counts repeated lookups of one path.
  const std::string table = "line 2       found    1024.0 KB  x3    \\DATA\\A.AFS;1\n"
                            "line 5       missing  -          x1    \\MOVIE\\OP.PSS;1\n"
                            "line 7       found    1023 B     x1    \\SYSTEM.CNF;1\n"
                            "3 file(s) looked up, 1 missing. The runtime traces the first 128 lookups, then every 512th.\n";
  // A missing file gives exit code 1, so a script can tell a run with gaps from a complete one. A
  // log without lookups is no error: the text form explains what to check, and the JSON form is an
  // empty list.
  std::vector<CliCase> cases = {
      {.name = "lf", .args = {DS, "files", "fx/logs/run.log"}, .out = exact(table), .exit_code = 1},
      {.name = "crlf", .args = {DS, "files", "fx/logs/crlf.log"}, .out = exact(table), .exit_code = 1},
      {.name = "lone cr", .args = {DS, "files", "fx/logs/cr.log"}, .out = exact(table), .exit_code = 1},
      // Read a few bytes at a time: a CR LF split between two reads is one line end.
      {.name = "small reads", .args = {DS, "files", "fx/logs/crlf.log"}, .out = exact(table), .exit_code = 1,
       .env = {{"VEVAZIZOV_DATASCAN_CHUNK", "3"}}},
      {.name = "all found", .args = {DS, "files", "fx/logs/found.log", "--json"},
       .out = exact("[\n  {\n    \"path\": \"\\\\SYSTEM.CNF;1\",\n    \"first_line\": 1,\n    \"lookups\": 1,\n    \"status\": "
                    "\"found\",\n    \"size\": 1023,\n    \"lsn\": 24\n  }\n]\n"),
       .exit_code = 0},
      {.name = "none", .args = {DS, "files", "fx/logs/none.log"},
       .out = exact("no sceCdSearchFile lines in fx/logs/none.log (runtime logs need PS2X_ENABLE_RUNTIME_LOGS, on by default)\n")},
      {.name = "none json", .args = {DS, "files", "fx/logs/none.log", "--json"}, .out = exact("[]\n")},
      {.name = "missing log", .args = {DS, "files", "x.log"}, .err = exact("error: x.log does not exist\n"), .exit_code = 2},
  };
  zt::run_cli_cases(cases, fx.t.path);
}

// Disc paths read from a port's log reach the terminal with their control
// bytes escaped, and a FIFO given to diff is refused at once (a run that
// waited for a writer would be killed and fail its case).
TEST(Datascan, ControlBytesInLoggedPathsAndFifoInputs) {
  Fx fx;
  // The FIFO has no writer, so opening it for reading in the usual way would block.
  ASSERT_EQ(mkfifo(fx.t.file("pipe").c_str(), 0600), 0);
  zt::CmdOptions bounded;
  // Bounds each run at 20 seconds, so a tool that did wait would fail its case instead of hanging
  // the tests.
  bounded.timeout_ms = 20000;
  // The path holds an escape sequence that clears a terminal and a bell byte. The numbers are
  // logged in hex: 0x3ff is the 1023 bytes shown below.
  const std::string log = "[sceCdSearchFile:ok] path=\"\\DATA\\\x1b[2J\x07.BIN;1\" lsn=0x18 size=0x3ff\n";
  zt::run_cli_cases(
      {
          {.name = "files", .args = {DS, "files", "ctl.log"}, .files = {{"ctl.log", log}},
           .out = exact("line 1       found    1023 B     x1    \\DATA\\\\x1b[2J\\x07.BIN;1\n"
                        "1 file(s) looked up, 0 missing. The runtime traces the first 128 lookups, then every 512th.\n")},
          {.name = "files json", .args = {DS, "files", "ctl.log", "--json"}, .files = {{"ctl.log", log}},
           .out = contains("\"path\": \"\\\\DATA\\\\\\u001b[2J\\u0007.BIN;1\",")},
          {.name = "diff with a FIFO", .args = {DS, "diff", "a.bin", "pipe"}, .files = {{"a.bin", "abc"}},
           .err = exact("console-levels/datascan: OSError: [Errno 22] Not a regular file: 'pipe'\n"), .exit_code = 1},
      },
      fx.t.path, bounded);
}

}  // namespace
