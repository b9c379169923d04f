// rizadad-udizivu/iso through the real binary on generated images: info,
// ls, extract (checked against xorriso's own extraction), raw-to-plain
// conversion and the boot information, with the refusals and the safe
// forms of writing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/iso.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Names the tool in the command lines below. The same text also starts the message for a failed
// system write, while the tool's own refusals start with the shorter "iso: ".
const char* const ISO = "rizadad-udizivu/iso";

// The root listing of game.iso, shared by the plain and raw cases. A folder shows "-" for its size
// and counts as an entry but adds no bytes: 3 entries, 2 files, 616 + 57 = 673 bytes.
const char* const ROOT_LS =
    "TESTVOL  (2048-byte sectors (plain ISO))\n"
    "  dir             -  lba 21       /DATA/\n"
    "  file          616  lba 23       /SLUS_203.12\n"
    "  file           57  lba 24       /SYSTEM.CNF\n"
    "3 entries, 2 files, 673 bytes\n";

// The exit code tells two outcomes apart. A short image still gets its full report on stdout and
// exits 1; input that can't be read as a disc image leaves stdout empty, explains itself on stderr
// and exits 2.
TEST(IsoTool, InfoOfPlainRawShortAndForeignFiles) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  // Builds the whole expected report so that each case names only what differs. The Image line
  // carries the full path although the command gets a relative one; the refusals below repeat the
  // argument as it was typed.
  auto info = [&](const std::string& name, const std::string& layout, const std::string& size_line,
                  const std::string& dump) {
    return "Image        " + t.file("fx/" + name) + "\nLayout       " + layout +
           "\nVolume       TESTVOL (system PLAYSTATION)\nSize         " + size_line + "\nDump         " + dump + "\n";
  };
  // Completeness compares the file size with volume blocks times the sector size of the layout: 28
  // * 2048 = 57344 for plain and 28 * 2352 = 65856 for raw. At 57343 bytes, short.iso misses the
  // first by exactly one.
  const std::string complete = "complete (the image is at least as big as the volume)";
  // tiny.bin is one byte under the size limit: the volume descriptor sits in sector 16, so 17
  // sectors of 2048 bytes, 34816 in all, are needed to hold it, and the file has 34815. The
  // relative paths work because the cases run inside t.path.
  zt::run_cli_cases(
      {
          {"plain", {ISO, "info", "fx/game.iso"}, "", {},
           exact(info("game.iso", "2048-byte sectors (plain ISO)", "57344 bytes, volume says 28 blocks (57344 bytes)",
                      complete))},
          {"mode 1", {ISO, "info", "fx/game_m1.bin"}, "", {},
           exact(info("game_m1.bin", "2352-byte raw sectors, Mode 1",
                      "65856 bytes, volume says 28 blocks (65856 bytes)", complete))},
          {"mode 2 form 1", {ISO, "info", "fx/game_m2.bin"}, "", {},
           exact(info("game_m2.bin", "2352-byte raw sectors, Mode 2 Form 1",
                      "65856 bytes, volume says 28 blocks (65856 bytes)", complete))},
          {"short", {ISO, "info", "fx/short.iso"}, "", {},
           exact(info("short.iso", "2048-byte sectors (plain ISO)", "57343 bytes, volume says 28 blocks (57344 bytes)",
                      "SHORT by 1 bytes: re-dump the disc, some files will be missing")),
           exact(""), 1},
          {"short json", {ISO, "info", "--json", "fx/short.iso"}, "", {},
           exact("{\n  \"image\": \"" + t.file("fx/short.iso") +
                 "\",\n  \"layout\": \"2048-byte sectors (plain ISO)\",\n  \"volume_id\": \"TESTVOL\",\n"
                 "  \"system_id\": \"PLAYSTATION\",\n  \"volume_blocks\": 28,\n  \"image_bytes\": 57343,\n"
                 "  \"expected_bytes\": 57344,\n  \"complete\": false\n}\n"),
           exact(""), 1},
          {"no names", {ISO, "info", "fx/noname.iso"}, "", {}, contains("Volume       (no name) (system ?)\n")},
          {"too small", {ISO, "info", "fx/tiny.bin"}, "", {}, exact(""),
           exact("iso: fx/tiny.bin is too small to be a disc image (34815 bytes)\n"), 2},
          {"not iso", {ISO, "info", "fx/notiso.bin"}, "", {}, exact(""),
           exact("iso: fx/notiso.bin is not an ISO 9660 image (no CD001 volume descriptor at sector 16)\n"), 2},
          {"missing", {ISO, "info", "fx/none.iso"}, "", {}, exact(""),
           exact("iso: cannot open fx/none.iso: No such file or directory\n"), 2},
          {"folder", {ISO, "info", "fx"}, "", {}, exact(""), exact("iso: cannot open fx: Is a directory\n"), 2},
          {"no subcommand", {ISO}, "", {}, exact(""), contains("iso: error: "), 2},
          {"plain has no json", {ISO, "plain", "fx/game_m1.bin", "--out", "x.iso", "--json"}, "", {}, exact(""),
           contains("unrecognized arguments: --json"), 2},
      },
      t.path);
}

// Lookups take a disc path in the form SYSTEM.CNF uses as well as a plain one, and the listing
// keeps the spelling on the disc: data finds /DATA. Going through a file as if it were a folder is
// reported as not found.
TEST(IsoTool, ListingsLookupsAndDamagedFolders) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  // Recursion prints a folder, then its contents, before the next sibling. In loop.iso the folder
  // UP is listed, but the next line is already /SLUS_203.12, so the walk didn't enter it again.
  // The big file of multi.iso gives one line with its total size: 673 + 2058 = 2731 bytes. For
  // truncdir.iso stdout stays empty, so no partial listing comes before the error.
  zt::run_cli_cases(
      {
          {"root", {ISO, "ls", "fx/game.iso"}, "", {}, exact(ROOT_LS)},
          {"slash from a raw image", {ISO, "ls", "fx/game_m2.bin", "/"}, "", {},
           exact(vove::replace_all(ROOT_LS, "2048-byte sectors (plain ISO)", "2352-byte raw sectors, Mode 2 Form 1"))},
          {"one file by its disc path", {ISO, "ls", "fx/game.iso", " cdrom0:\\system.cnf;1 "}, "", {},
           exact("TESTVOL  (2048-byte sectors (plain ISO))\n"
                 "  file           57  lba 24       /SYSTEM.CNF\n1 entries, 1 files, 57 bytes\n")},
          {"recursive", {ISO, "ls", "-r", "fx/game.iso", "data"}, "", {},
           exact("TESTVOL  (2048-byte sectors (plain ISO))\n"
                 "  file         3000  lba 25       /DATA/A.BIN\n"
                 "  dir             -  lba 22       /DATA/SUB/\n"
                 "  file           10  lba 27       /DATA/SUB/X.BIN\n"
                 "3 entries, 2 files, 3010 bytes\n")},
          {"json", {ISO, "ls", "--json", "fx/game.iso", "DATA"}, "", {},
           exact("[\n  {\n    \"path\": \"/DATA/A.BIN\",\n    \"name\": \"A.BIN\",\n    \"type\": \"file\",\n"
                 "    \"size\": 3000,\n    \"lba\": 25\n  },\n  {\n    \"path\": \"/DATA/SUB\",\n"
                 "    \"name\": \"SUB\",\n    \"type\": \"dir\",\n    \"size\": null,\n    \"lba\": 22\n  }\n]\n")},
          {"not a folder", {ISO, "ls", "fx/game.iso", "SYSTEM.CNF/X"}, "", {}, exact(""),
           exact("iso: not found on the disc: SYSTEM.CNF/X\n"), 2},
          {"multi-extent file is one entry", {ISO, "ls", "fx/multi.iso"}, "", {},
           contains("  file         2058  lba 25       /BIG.BIN\n4 entries, 3 files, 2731 bytes\n")},
          {"loop ends", {ISO, "ls", "-r", "fx/loop.iso"}, "", {},
           contains("  dir             -  lba 20       /DATA/SUB/UP/\n"
                    "  file          616  lba 23       /SLUS_203.12\n")},
          {"folder past the end", {ISO, "ls", "-r", "fx/truncdir.iso"}, "", {}, exact(""),
           exact("iso: directory /GONE points past the end of the image (truncated dump?)\n"), 2},
      },
      t.path);
}

// The disc reader's pure name rules.
TEST(IsoTool, NameRules) {
  namespace ci = vevazizov::console_iso;
  // The version suffix is a semicolon followed by digits at the very end of the name; it is
  // dropped and the rest is kept.
  EXPECT_EQ(ci::clean_name_s("ABCD_123.45;1"), "ABCD_123.45");
  // The suffix goes first, which leaves README. with a bare dot at the end, and then that dot goes
  // too.
  EXPECT_EQ(ci::clean_name_s("README.;1"), "README");
  // With no digits after the semicolon there is no version, so the name stays whole. The next case
  // shows the same for a letter.
  EXPECT_EQ(ci::clean_name_s("NAME;"), "NAME;");
  EXPECT_EQ(ci::clean_name_s("A;B"), "A;B");
  // Only the last suffix is removed; the stripping isn't repeated on the result.
  EXPECT_EQ(ci::clean_name_s("A;1;2"), "A;1");
  // A lone dot survives, as removing it would leave an empty name. Extraction relies on this to
  // report such a record as 'DATA/.' when it refuses it.
  EXPECT_EQ(ci::clean_name_s("."), ".");
  // The two bytes are the UTF-8 form of superscript two, which counts as a digit here, so the test
  // for digits is wider than 0 to 9.
  EXPECT_EQ(ci::clean_name_s("X;\xc2\xb2"), "X");
  // An empty list stands for the root folder, whether the path was only a device prefix or only a
  // slash.
  EXPECT_TRUE(ci::split_disc_path("cdrom0:\\").empty());
  EXPECT_TRUE(ci::split_disc_path("/").empty());
  // The prefix matches in any case, both kinds of slash separate, repeated separators make no
  // empty parts and the version is dropped. Letter case is kept, so ignoring case is left to the
  // lookup.
  EXPECT_EQ(ci::split_disc_path("CDROM:\\\\data//sub\\x.bin;1"), (std::vector<std::string>{"data", "sub", "x.bin"}));
  // The euro sign is three bytes in UTF-8 but becomes a single question mark, so the replacement
  // works by character and not by byte.
  EXPECT_EQ(ci::split_disc_path("\xe2\x82\xac.bin"), (std::vector<std::string>{"?.bin"}));
  EXPECT_TRUE(ci::safe_component("A.BIN"));
  // These names could leave the destination folder, be read as a separator or drive on some hosts,
  // or put a control byte into a path. The name is streamed so that a failure shows which one was
  // accepted.
  for (const char* bad : {"", ".", "..", "A:B", "a\\b", "a\x01"}) EXPECT_FALSE(ci::safe_component(bad)) << bad;
}

// Lists files and folders relative to dir, so trees under different roots can be compared as text.
// LC_ALL=C fixes the sort to byte order whatever the locale of the machine. The path is put
// between single quotes for the shell, so it must not contain one.
std::string tree_of(const std::string& dir) {
  zt::CmdResult r = zt::run({"sh", "-c", "cd '" + dir + "' && find . -print | LC_ALL=C sort"});
  return r.out;
}

// The cases build on each other in the shared folder out: the first fills it from the Mode 2
// image, the second plants an edit and sees it kept, and the third forces the disc contents back.
// The comparison with xorriso after them needs that last step, or A.BIN would still hold the edit.
TEST(IsoTool, ExtractEqualsXorrisoAndKeepsEdits) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  // The option -osirrox on lets xorriso write to the host file system, which extraction needs.
  zt::CmdResult xo = zt::run({"xorriso", "-osirrox", "on", "-indev", t.file("fx/game.iso"), "-extract", "/",
                              t.file("xo")});
  // Stops the test here, since without the reference tree the comparisons at the end would mean
  // nothing.
  ASSERT_EQ(xo.exit_code, 0) << xo.err;
  // These lines end the report of a whole-disc run even when no file was written, but a run with
  // --only leaves them out. The serial comes from the ELF name: the underscore becomes a hyphen
  // and the dot goes, so SLUS_203.12 gives SLUS-20312.
  const std::string boot_lines = "Boot ELF     " + t.file("out/SLUS_203.12") +
                                 "  (SLUS-20312)\nRun the port with that path as argv[1]: the runtime reads cdrom0: "
                                 "from this folder.\n";
  // The four files add up to 616 + 57 + 3000 + 10 = 3683 bytes. With --only, X.BIN is reached by
  // three overlapping targets yet is written and counted once, giving 2 files and 3010 bytes. The
  // refusals also check that the destination folder is absent: names, bounds and total size are
  // checked for the whole request before anything is created.
  zt::run_cli_cases(
      {
          {"whole disc from the raw image", {ISO, "extract", "fx/game_m2.bin", "--out", "out"}, "", {},
           exact("Extracted 4 files (3683 bytes) into " + t.file("out") + "\n" + boot_lines)},
          {"again keeps them", {ISO, "extract", "fx/game.iso", "--out", "out"}, "", {{"out/DATA/A.BIN", "my edit"}},
           exact("Extracted 0 files (0 bytes) into " + t.file("out") +
                 "\nKept 4 files that already existed (your edits stay; pass --force to overwrite them)\n" +
                 boot_lines),
           exact(""), 0, {{"out/DATA/A.BIN", exact("my edit")}}},
          {"force", {ISO, "extract", "fx/game_m1.bin", "--out", "out", "--force", "--json"}, "", {},
           exact("{\n  \"out\": \"" + t.file("out") +
                 "\",\n  \"written\": 4,\n  \"kept_existing\": 0,\n  \"bytes\": 3683,\n  \"boot_elf\": \"" +
                 t.file("out/SLUS_203.12") + "\",\n  \"serial\": \"SLUS-20312\"\n}\n")},
          {"only one deep file", {ISO, "extract", "fx/game.iso", "--out", "one", "--only", "cdrom0:\\DATA\\SUB\\X.BIN;1",
                                  "/data/sub/x.bin", "DATA"},
           "", {}, exact("Extracted 2 files (3010 bytes) into " + t.file("one") + "\n")},
          {"missing target writes nothing", {ISO, "extract", "fx/game.iso", "--out", "none", "--only", "NOPE"}, "", {},
           exact(""), exact("iso: not found on the disc: NOPE\n"), 2, {{"none", zt::absent()}}},
          {"unsafe name", {ISO, "extract", "fx/unsafe.iso", "--out", "u"}, "", {}, exact(""),
           exact("iso: refusing unsafe path on the disc: 'DATA/A:B' (nothing written)\n"), 2, {{"u", zt::absent()}}},
          {"parent name", {ISO, "extract", "fx/dotdot.iso", "--out", "d"}, "", {}, exact(""),
           exact("iso: refusing unsafe path on the disc: 'DATA/.' (nothing written)\n"), 2, {{"d", zt::absent()}}},
          {"truncated file", {ISO, "extract", "fx/truncfile.iso", "--out", "tr"}, "", {}, exact(""),
           exact("iso: /LOST.BIN points past the end of the image: the dump is truncated (nothing written; re-dump "
                 "the disc)\n"),
           2, {{"tr", zt::absent()}}},
          {"records sharing one extent", {ISO, "extract", "fx/amp.iso", "--out", "amp"}, "", {}, exact(""),
           contains("far more than the image holds (damaged image?) (nothing written)\n"), 2, {{"amp", zt::absent()}}},
      },
      t.path);
  // Compares the folders as well as the file names, so an extra, missing or leftover temporary
  // entry on either side fails.
  EXPECT_EQ(tree_of(t.file("out")), tree_of(t.file("xo")));
  // Equal trees say nothing about contents, so the bytes are compared too. After the forced run
  // they come from the Mode 1 image, while xorriso read the plain one.
  for (const char* f : {"SLUS_203.12", "SYSTEM.CNF", "DATA/A.BIN", "DATA/SUB/X.BIN"})
    EXPECT_EQ(zt::read_file(t.file(std::string("out/") + f)), zt::read_file(t.file(std::string("xo/") + f))) << f;
  // Parent folders are created for the chosen files, and the root files SLUS_203.12 and SYSTEM.CNF
  // stay out.
  EXPECT_EQ(tree_of(t.file("one")), ".\n./DATA\n./DATA/A.BIN\n./DATA/SUB\n./DATA/SUB/X.BIN\n");
}

// A link at a temporary name, a link out of the destination and a write
// that fails part-way: nothing outside is touched and no half file is
// renamed into place.
TEST(IsoTool, ExtractWritesSafely) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  zt::write_file(t.file("victim"), "keep me");
  // Makes the folder out exist, because symlink does not create parent folders. It also shows that
  // extracting into a folder that already has contents works.
  zt::write_file(t.file("out/.keep"), "");
  // Each file is first written under its own name plus .part. Opening this one through the link
  // would replace the contents of victim with the 57 bytes of SYSTEM.CNF.
  ASSERT_EQ(symlink(t.file("victim").c_str(), t.file("out/SYSTEM.CNF.part").c_str()), 0);
  zt::CmdResult r = zt::run_tool({ISO, "extract", t.file("fx/game.iso"), "--out", t.file("out")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(zt::read_file(t.file("victim")), "keep me");
  // The planted link doesn't stop the run: the file still arrives whole under its final name.
  EXPECT_EQ(zt::read_file(t.file("out/SYSTEM.CNF")).size(), 57u);

  zt::write_file(t.file("inside/.keep"), "");
  // The link may be made before its target, as symlink doesn't look at where it points.
  ASSERT_EQ(symlink(t.file("elsewhere").c_str(), t.file("inside/DATA").c_str()), 0);
  // With a real folder behind the link, a write through it would succeed, so the absence of A.BIN
  // below proves the refusal and not merely a dangling link.
  mkdir(t.file("elsewhere").c_str(), 0755);
  r = zt::run_tool({ISO, "extract", t.file("fx/game.iso"), "--out", t.file("inside")});
  EXPECT_EQ(r.exit_code, 2);
  // The destination and the disc path are named apart: DATA/A.BIN looks harmless as a name, and
  // only resolving the link on the host shows that it leads outside.
  EXPECT_EQ(r.err, "iso: refusing to write outside " + t.file("inside") + ": DATA/A.BIN\n");
  EXPECT_FALSE(zt::file_exists(t.file("elsewhere/A.BIN")));

  // 2 KiB per file at most: A.BIN (3000 bytes) cannot be written whole.
  r = zt::run({"bash", "-c",
               "ulimit -f 2; trap '' XFSZ; exec '" + std::string(zt::server_bin()) + "' tool " + ISO + " extract '" +
                   t.file("fx/game.iso") + "' --out '" + t.file("full") + "'"});
  // In bash ulimit -f counts units of 1024 bytes, so writing stops at 2048. Ignoring XFSZ is
  // inherited through exec; without it the signal would kill the process, and with it the write
  // fails with error 27, which the tool can report. A failed write exits 1, unlike the refusals
  // with 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "rizadad-udizivu/iso: OSError: [Errno 27] File too large: '" + t.file("full/DATA/A.BIN.part") +
                       "'\n");
  // The rename to the final name comes only after a complete write, so a file under its real name
  // is never half written.
  EXPECT_FALSE(zt::file_exists(t.file("full/DATA/A.BIN")));
  // The partial file stays behind under its temporary name, the one the error message gives.
  EXPECT_TRUE(zt::file_exists(t.file("full/DATA/A.BIN.part")));
}

TEST(IsoTool, PlainConversion) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  // The plain image is the reference: both raw layouts must convert to exactly these 57344 bytes,
  // 2048 from each of the 28 sectors.
  const std::string game = zt::read_file(t.file("fx/game.iso"));
  zt::write_file(t.file("victim"), "keep me");
  // The temporary name of the second conversion is taken by a link, as in the extraction test; the
  // case then checks both the new image and victim.
  ASSERT_EQ(symlink(t.file("victim").c_str(), t.file("m2.iso.part").c_str()), 0);
  // The order matters, since the first case creates m1.iso and later ones need it to exist. The
  // already plain case names that same file yet gets no complaint, so the layout is checked before
  // the output. Writing over the source is first refused with exit 1 because the file exists;
  // --force lifts that check but not the one for the same file, which exits 2, as the source would
  // be lost while being read.
  zt::run_cli_cases(
      {
          {"mode 1", {ISO, "plain", "fx/game_m1.bin", "--out", "m1.iso"}, "", {},
           exact("Wrote m1.iso: 28 sectors of 2048 bytes (57344 bytes)\n"
                 "It is a copy of your own disc: keep it on this machine.\n"),
           exact(""), 0, {{"m1.iso", exact(game)}, {"m1.iso.part", zt::absent()}}},
          {"mode 2 past a planted link", {ISO, "plain", "fx/game_m2.bin", "--out", "m2.iso"}, "", {},
           contains("Wrote m2.iso: 28 sectors"), exact(""), 0, {{"m2.iso", exact(game)}, {"victim", exact("keep me")}}},
          {"a partial sector at the end is dropped", {ISO, "plain", "fx/game_m1_tail.bin", "--out", "tail.iso"}, "", {},
           contains("28 sectors"), exact(""), 0, {{"tail.iso", exact(game)}}},
          {"already plain", {ISO, "plain", "fx/game.iso", "--out", "m1.iso"}, "", {},
           exact("fx/game.iso already has 2048-byte sectors: use it as it is.\n")},
          {"exists", {ISO, "plain", "fx/game_m1.bin", "--out", "m1.iso"}, "", {}, exact(""),
           exact("iso: m1.iso already exists (pass --force to replace it)\n"), 1},
          {"itself", {ISO, "plain", "fx/game_m1.bin", "--out", "fx/game_m1.bin"}, "", {}, exact(""),
           exact("iso: fx/game_m1.bin already exists (pass --force to replace it)\n"), 1},
          {"itself forced", {ISO, "plain", "fx/game_m1.bin", "--out", "fx/game_m1.bin", "--force"}, "", {}, exact(""),
           exact("iso: --out must be a new file, not the source image\n"), 2},
      },
      t.path);
}

// The boot command takes an image or an extracted folder. It exits 1 when the report is printed
// but the named executable is missing, and 2 when there is no usable BOOT2 value to report.
TEST(IsoTool, BootInformation) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  // BOOT2 and the files on the host differ in letter case, and the executable lies in a subfolder.
  // The Boot ELF line shows the bare name, the Found line the real host path, and the absent VER a
  // hyphen.
  zt::write_file(t.file("dir/system.cnf"), "BOOT2 = cdrom0:\\DATA\\SLES_512.34;1\nVMODE = PAL\n");
  zt::write_file(t.file("dir/data/sles_512.34"), "12345");
  // Both spellings exist side by side, which needs a file system that tells case apart. The serial
  // SLAJ-12345 shows that the exact name was read. That executable is not in the folder, hence the
  // exit code 1 of this case.
  zt::write_file(t.file("dir2/SYSTEM.CNF"), "BOOT2 = cdrom0:\\SLAJ_123.45;1\n");
  zt::write_file(t.file("dir2/system.cnf"), "BOOT2 = cdrom0:\\OTHER.ELF;1\n");
  // Only the first 64 KiB of SYSTEM.CNF are ever read.
  zt::write_file(t.file("big/SYSTEM.CNF"), std::string(65536, ' ') + "\nBOOT2 = cdrom0:\\SLUS_203.12;1\n");
  // In the folder big, 65536 spaces fill the part that is read, so the BOOT2 line after them gives
  // the same message as a file without one. A name that is not a serial, as in mainelf.iso, is no
  // error: the report still prints, with the region unknown.
  zt::run_cli_cases(
      {
          {"image", {ISO, "boot", "fx/game.iso"}, "", {},
           exact("BOOT2        cdrom0:\\SLUS_203.12;1\nBoot ELF     SLUS_203.12\nSerial       SLUS-20312\n"
                 "Region       USA\nVER          1.00\nVMODE        NTSC\nFound        /SLUS_203.12 (616 bytes)\n")},
          {"image json", {ISO, "boot", "--json", "fx/game_m1.bin"}, "", {},
           exact("{\n  \"boot2\": \"cdrom0:\\\\SLUS_203.12;1\",\n  \"ver\": \"1.00\",\n  \"vmode\": \"NTSC\",\n"
                 "  \"elf\": \"SLUS_203.12\",\n  \"serial\": \"SLUS-20312\",\n  \"prefix\": \"SLUS\",\n"
                 "  \"region\": \"USA\",\n  \"source\": \"" + t.file("fx/game_m1.bin") +
                 "\",\n  \"elf_found\": true,\n  \"elf_path\": \"/SLUS_203.12\",\n  \"elf_size\": 616,\n"
                 "  \"elf_lba\": 23\n}\n")},
          {"folder, names in any case", {ISO, "boot", "dir"}, "", {},
           exact("BOOT2        cdrom0:\\DATA\\SLES_512.34;1\nBoot ELF     SLES_512.34\nSerial       SLES-51234\n"
                 "Region       Europe\nVER          -\nVMODE        PAL\nFound        " + t.file("dir/data/sles_512.34") +
                 " (5 bytes)\n")},
          {"exact name wins in a folder", {ISO, "boot", "dir2"}, "", {},
           contains("Serial       SLAJ-12345\nRegion       unknown region prefix\n"), exact(""), 1},
          {"not a serial", {ISO, "boot", "fx/mainelf.iso"}, "", {},
           contains("Serial       (the ELF name is not a serial)\nRegion       unknown\nVER          1\n")},
          {"executable missing", {ISO, "boot", "fx/missing_elf.iso"}, "", {},
           contains("Found        NO: the boot ELF named in SYSTEM.CNF is not there\n"), exact(""), 1},
          {"playstation 1", {ISO, "boot", "fx/ps1.iso"}, "", {}, exact(""),
           exact("iso: this is a PlayStation 1 disc (SYSTEM.CNF has BOOT, not BOOT2); PS2Recomp ports PS2 games "
                 "only\n"),
           2},
          {"BOOT2 beyond 64 KiB", {ISO, "boot", "big"}, "", {}, exact(""), exact("iso: SYSTEM.CNF has no BOOT2 line\n"), 2},
          {"no such source", {ISO, "boot", "nothing"}, "", {}, exact(""),
           exact("iso: no such file or folder: nothing\n"), 2},
          {"folder without SYSTEM.CNF", {ISO, "boot", "fx"}, "", {}, exact(""),
           exact("iso: no SYSTEM.CNF in fx: is this the extracted disc folder?\n"), 2},
      },
      t.path);
}

// Labels, names and SYSTEM.CNF values from the disc reach the terminal with
// their control bytes escaped (the JSON forms are escaped by the JSON writer
// as before), and a FIFO named as the image is refused at once: no writer
// ever comes, and a run that waited would be killed and fail its case.
TEST(IsoTool, ControlBytesFromTheDiscAndFifoImages) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to be
  // checked without waiting for the open.
  ASSERT_EQ(mkfifo(t.file("pipe.iso").c_str(), 0600), 0);
  zt::CmdOptions bounded;
  // Twenty seconds is only an upper bound for a run that hangs; the refusals themselves don't
  // depend on it.
  bounded.timeout_ms = 20000;
  zt::run_cli_cases(
      {
          {"info", {ISO, "info", "fx/ctl.iso"}, "", {}, contains("\nVolume       VOL\\x1b[2J (system PS\\x9b2J)\n")},
          {"info json", {ISO, "info", "--json", "fx/ctl.iso"}, "", {},
           contains("  \"volume_id\": \"VOL\\u001b[2J\",\n  \"system_id\": \"PS\\u009b2J\",\n")},
          {"ls", {ISO, "ls", "-r", "fx/ctl.iso", "DATA"}, "", {},
           exact("VOL\\x1b[2J  (2048-byte sectors (plain ISO))\n"
                 "  file         3000  lba 25       /DATA/\\x1b]0;X\\x07.BIN\n"
                 "  dir             -  lba 22       /DATA/SUB/\n"
                 "  file           10  lba 27       /DATA/SUB/X.BIN\n"
                 "3 entries, 2 files, 3010 bytes\n")},
          {"boot", {ISO, "boot", "fx/ctl.iso"}, "", {}, contains("VER          1.00\\x1b[2J\nVMODE        NTSC\\x07\n")},
          {"info of a FIFO", {ISO, "info", "pipe.iso"}, "", {}, exact(""),
           exact("iso: cannot open pipe.iso: Not a regular file\n"), 2},
          {"ls of a FIFO", {ISO, "ls", "pipe.iso"}, "", {}, exact(""),
           exact("iso: cannot open pipe.iso: Not a regular file\n"), 2},
          {"extract from a FIFO", {ISO, "extract", "pipe.iso", "--out", "o"}, "", {}, exact(""),
           exact("iso: cannot open pipe.iso: Not a regular file\n"), 2, {{"o", zt::absent()}}},
      },
      t.path, bounded);
}

}  // namespace
