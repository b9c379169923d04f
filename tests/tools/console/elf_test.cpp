// rizadad-udizivu/elf through the real binary: a generated boot executable
// (checksums against zlib's and a word XOR computed by the generator), one
// built by clang and lld and read back by readelf, the fatal checks in
// order, serials, and the starter recompiler configuration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console_fx.h"
#include "runtime/json.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/elf.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const ELF = "rizadad-udizivu/elf";

TEST(ElfTool, InfoAndCrcOfTheBootExecutable) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  const vove::Val f = console_test::facts(t.path);
  const std::string crc = vove::S(f, "elf_crc32"), pn = vove::S(f, "elf_pnach");
  // The segment has 0x70 bytes in the file and 0x1A0 of zero fill, so it ends at 0x00100000 +
  // 0x210. Five sections are counted but four names printed, since the null section that opens an
  // ELF section table has no name. A rom0 path counts as a module without an .IRX ending. The name
  // main.elf holds no serial, so the pnach name keeps a placeholder. Section headers past the end
  // are only a warning: the sections are dropped and the rest is still reported.
  zt::run_cli_cases(
      {
          {"info", {ELF, "info", "fx/SLUS_203.12"}, "", {},
           exact("File         SLUS_203.12 (616 bytes)\n"
                 "Serial       SLUS-20312 (USA)\n"
                 "Type         EXEC (executable), MIPS (8), ELF32 little-endian\n"
                 "Entry        0x00100008\n"
                 "Segments     1 PT_LOAD\n"
                 "  R-X  0x00100000-0x00100210  file 0x70 bytes at 0x54  (+0x1A0 zero-filled bss)\n"
                 "Sections     5: .text .symtab .mdebug .shstrtab\n"
                 "Symbols      9 in .symtab\n"
                 "Debug info   yes: ps2_analyzer can read function names and bounds from it\n"
                 "CRC-32       " + crc + "  (PS2_REGISTER_GAME_OVERRIDE key; standard CRC-32 of the whole file)\n"
                 "PCSX2 CRC    0x" + pn + "  (pnach file: SLUS-20312_" + pn + ".pnach)\n"
                 "IRX modules  3 referenced:\n"
                 "  cdrom0:\\MODULES\\SIO2MAN.IRX;1\n"
                 "  rom0:LIBSD\n"
                 "  PADMAN.IRX\n"
                 "Disc paths   2 other device paths (first 20):\n"
                 "  host0:data/level1.bin\n"
                 "  cdrom0:\\DATA\\A.BIN;1\n")},
          {"crc without a serial", {ELF, "crc", "fx/main.elf"}, "", {},
           exact("CRC-32     " + crc + "  (runtime override key)\nPCSX2 CRC  0x" + pn + "  (<SERIAL>_" + pn +
                 ".pnach)\nEntry      0x00100008   ELF name main.elf\n")},
          {"bare header", {ELF, "info", "fx/hdronly.elf"}, "", {},
           contains("Segments     0 PT_LOAD\nSections     none (no section headers)\n"
                    "Symbols      none: stripped. Use the Ghidra export (ExportPS2Functions.java) for function bounds\n")},
          {"iop module", {ELF, "info", "fx/irx.elf"}, "", {},
           contains("Type         SCE IOP relocatable (IRX module), MIPS (8), ELF32 little-endian\n"
                    "             This is an IOP module (IRX), not the game's main program. ps2xIOP runs it.\n")},
          {"sections past the end", {ELF, "info", "fx/shpast.elf"}, "", {},
           contains("Warning      section headers run past the end of the file: sections ignored\n")},
      },
      t.path);
  zt::CmdResult r = zt::run_tool({ELF, "info", "--json", t.file("fx/SLUS_203.12")});
  ASSERT_EQ(r.exit_code, 0);
  vove::Val d = vove::loads(r.out);
  std::vector<std::string> keys;
  for (const auto& kv : d.d->items) keys.push_back(kv.first);
  EXPECT_EQ(vove::join(keys, ","),
            "file,name,bytes,type,machine,entry,flags,is_irx,segments,sections,section_count,symbols,stripped,"
            "debug_info,crc32,pnach_crc,serial,region,pnach_file,warnings,irx_modules,disc_paths");
  // Addresses and the file offset are hex strings, while sizes stay integers: memsz 528 minus
  // filesz 112 leaves the 416 bytes of bss, and 0x00100000 + 528 is the end, 0x00100210.
  EXPECT_EQ(vove::repr(vove::get(d, "segments")),
            "[{'vaddr': '0x00100000', 'end': '0x00100210', 'filesz': 112, 'memsz': 528, 'bss': 416, 'offset': '0x54', "
            "'flags': 'R-X'}]");
  EXPECT_EQ(vove::S(d, "flags"), "0x20924001");
}

TEST(ElfTool, FatalChecksInOrder) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  zt::write_file(t.file("big.elf"), "");
  // One byte above 256 MiB (268435456). truncate only sets the length, so on a file system with
  // sparse files the big file takes almost no disk space.
  ASSERT_EQ(truncate(t.file("big.elf").c_str(), 268435457), 0);
  ASSERT_EQ(mkfifo(t.file("pipe.elf").c_str(), 0644), 0);
  // The refused files exit with 2, leave standard output empty and give one line of error text.
  // Two inputs sit right on a limit: an ELF32 header takes 52 bytes, so 51 is one short, and
  // trunc.elf ends at 0x93 where its segment needs 0x94. The header checks hold for more than
  // info, as be.elf shows through crc.
  zt::run_cli_cases(
      {
          {"51 bytes", {ELF, "info", "fx/short51.elf"}, "", {}, exact(""),
           exact("elf: short51.elf is too short to be an ELF (51 bytes)\n"), 2},
          {"no magic", {ELF, "info", "fx/game.iso"}, "", {}, exact(""),
           exact("elf: game.iso is not an ELF file (no 0x7F 'ELF' magic)\n"), 2},
          {"64-bit", {ELF, "info", "fx/e64.elf"}, "", {}, exact(""),
           exact("elf: e64.elf is a 64-bit ELF; PS2 programs are ELF32\n"), 2},
          {"big-endian", {ELF, "crc", "fx/be.elf"}, "", {}, exact(""),
           exact("elf: be.elf is big-endian; PS2 programs are little-endian\n"), 2},
          {"arm", {ELF, "info", "fx/arm.elf"}, "", {}, exact(""),
           exact("elf: arm.elf is not a MIPS program (machine 40, expected 8)\n"), 2},
          {"program header size", {ELF, "info", "fx/badph.elf"}, "", {}, exact(""),
           exact("elf: badph.elf has a bad program header size (16)\n"), 2},
          {"program headers at 0", {ELF, "info", "fx/noph.elf"}, "", {}, exact(""),
           exact("elf: noph.elf is truncated: program headers run past the end of the file\n"), 2},
          {"segment past the end", {ELF, "info", "fx/trunc.elf"}, "", {}, exact(""),
           exact("elf: trunc.elf is truncated: segment 0 needs bytes up to 0x94, the file has 0x93\n"), 2},
          {"folder", {ELF, "info", "fx"}, "", {}, exact(""), exact("elf: fx is a folder, not an ELF file\n"), 2},
          {"missing", {ELF, "info", "fx/none"}, "", {}, exact(""),
           exact("elf: cannot open fx/none: No such file or directory\n"), 2},
          {"too big", {ELF, "info", "big.elf"}, "", {}, exact(""),
           exact("elf: big.elf is 268435457 bytes: too big to be a PS2 program\n"), 2},
          // A FIFO has no size and might never end: refused, not read.
          {"not a regular file", {ELF, "info", "pipe.elf"}, "", {}, exact(""),
           exact("elf: cannot open pipe.elf: not a regular file\n"), 2},
          {"no subcommand", {ELF}, "", {}, exact(""), contains("elf: error: "), 2},
      },
      t.path);
}

// Hostile executables stay cheap: names that never end are cut, and many
// distinct bare module names are checked in constant time each.
TEST(ElfTool, HostileNameTablesAndModuleLists) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  zt::CmdResult r = zt::run_tool({ELF, "info", "--json", t.file("fx/namebomb.elf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val d = vove::loads(r.out);
  EXPECT_EQ(vove::get(d, "section_count").i, 200);
  // A name is cut at 256 characters, so the 200 sections give 51,200 characters of names however
  // long the run of letters in the file is.
  for (const vove::Val& n : vove::iter(vove::get(d, "sections"))) EXPECT_EQ(n.s, std::string(256, 'A'));
  r = zt::run_tool({ELF, "info", t.file("fx/bare.elf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A duplicate check that compared a name with all earlier ones would need about 200 million
  // comparisons for these 20,000 distinct names.
  EXPECT_NE(r.out.find("IRX modules  20000 referenced:\n  A00000.IRX\n"), std::string::npos);
}

// Section names from the file reach the terminal with their control bytes
// escaped; the JSON form is escaped by its writer as before.
TEST(ElfTool, ControlBytesInSectionNames) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  zt::run_cli_cases(
      {
          {"info", {ELF, "info", "fx/ctlsec.elf"}, "", {},
           contains("\nSections     5: .text .symtab .\\x1b[2Jx\\x07 .shstrtab\n")},
          {"info json", {ELF, "info", "--json", "fx/ctlsec.elf"}, "", {}, contains("\".\\u001b[2Jx\\u0007\"")},
      },
      t.path);
}

TEST(ElfTool, ReferenceScanRules) {
  namespace ce = vevazizov::console_elf;
  using V = std::vector<std::string>;
  // find_references returns a pair: first the IRX modules, second the remaining device paths.
  // device_at gives the length of the device path that starts at the given position, with 0 for no
  // match.
  auto refs = [](const std::string& b) { return ce::find_references(b); };
  // The match ends after the version ;1, so the full stop behind it is left out. Without an .IRX
  // ending this path belongs to the second list.
  EXPECT_EQ(refs("cdrom0:\\SLUS_203.12;1.").second, V{"cdrom0:\\SLUS_203.12;1"});
  // The explicit length keeps the zero bytes, at which a plain literal would end. Device names
  // match in either case, and a rom0 name needs no .IRX to count as a module.
  EXPECT_EQ(refs(std::string("x ROM0:LIBSD\0host: a\0ghost:x\0", 26)).first, V{"ROM0:LIBSD"});
  // Matching may start inside a word: ghost:x yields host:x.
  EXPECT_EQ(refs(std::string("ghost:x\0mc0:/SAVE01/data", 24)).second, (V{"host:x", "mc0:/SAVE01/data"}));
  EXPECT_EQ(ce::device_at(std::string("cdrom0:\\\0", 9), 0), 8u);
  EXPECT_EQ(ce::device_at("mc1:/x", 0), 0u);
  EXPECT_EQ(ce::device_at("cdrom1:x", 0), 0u);
  // Two bare names are dropped as repeats: sio2man.irx, whose module is already listed with its
  // full path in capitals, and the second PADMAN.IRX. The version keeps a single digit, so ;12 is
  // read as ;1.
  EXPECT_EQ(refs("cdrom0:\\MODULES\\SIO2MAN.IRX;1 sio2man.irx PADMAN.IRX;12 \\PADMAN.IRX").first,
            (V{"cdrom0:\\MODULES\\SIO2MAN.IRX;1", "PADMAN.IRX;1"}));
  EXPECT_EQ(refs("padman.irx;x").first, V{"padman.irx"});
  EXPECT_TRUE(refs(std::string(41, 'A') + ".IRX").first.empty());
  // After the six characters of host0: at most 120 more are taken: 6 + 120 = 126 of the 136 given.
  EXPECT_EQ(ce::device_at("host0:" + std::string(130, 'a'), 0), 126u);
  EXPECT_TRUE(refs("").first.empty());
}

TEST(ElfTool, SerialConversion) {
  namespace ce = vevazizov::console_elf;
  // Ways to write one serial: boot file names in either case, with a folder, device or version
  // around them, and the plain form with a hyphen, underscore, space or nothing between letters
  // and digits. They must collapse to the same three fields.
  for (const char* s : {"SLUS_203.12", "SLUS_203.12;1", "slus_203.12", "console/disc/SLUS_203.12;1", "SLUS-20312",
                        "SLUS20312", "SLUS 20312", "SLUS_20312", "slus-20312", " cdrom0:\\SLUS_203.12;1 "}) {
    auto r = ce::parse_serial(s);
    ASSERT_TRUE(r) << s;
    EXPECT_EQ(r->serial + "|" + r->elf_name + "|" + r->prefix, "SLUS-20312|SLUS_203.12|SLUS") << s;
  }
  // Near misses: the dotted form wants an underscore, the dot after three digits and a version
  // number after a semicolon; the plain form takes one separator at most, and a sixth digit is too
  // many. Nothing else may follow the serial, so a .bak copy is refused.
  for (const char* s : {"SLUS-203.12", "SLUS_2031.2", "SLUS_203.12;", "SLUS_203.12.bak", "SLU_203.12", "SLUS--20312",
                        "SLUS_203120", "console/disc/", ""})
    EXPECT_FALSE(ce::parse_serial(s)) << s;
  zt::TempDir t;
  // A prefix without a known region is still a valid serial, only its region is reported as
  // unknown. The refused argument is printed in the Python manner: it contains a single quote, so
  // it is wrapped in double quotes.
  zt::run_cli_cases(
      {
          {"serial", {ELF, "serial", "slus_203.12;1"}, "", {},
           exact("Serial     SLUS-20312\nELF name   SLUS_203.12\nRegion     USA\n")},
          {"unknown prefix json", {ELF, "serial", "--json", "SLAJ-12345"}, "", {},
           exact("{\n  \"serial\": \"SLAJ-12345\",\n  \"elf_name\": \"SLAJ_123.45\",\n  \"prefix\": \"SLAJ\",\n"
                 "  \"region\": \"unknown region prefix\"\n}\n")},
          {"no serial", {ELF, "serial", "disc/it's.elf"}, "", {}, exact(""),
           exact("elf: \"disc/it's.elf\" is not a PS2 serial (expected SLUS-20312, SLUS_203.12 or SLUS20312)\n"), 2},
      },
      t.path);
}

TEST(ElfTool, StarterConfiguration) {
  zt::TempDir t;
  console_test::make_fixtures(t.path);
  const vove::Val f = console_test::facts(t.path);
  // The map has three function rows, f, g and h; the empty line and the one of two spaces must not
  // be counted.
  zt::write_file(t.file("map.csv"), "Name , Start,End , SIZE\nf,1,2,1\n\ng,2,3,1\r\nh,3,4,1\n  \n");
  zt::write_file(t.file("semi.csv"), "Name;Start;End;Size\n");
  const std::string head =
      "# PS2Recomp starter config for SLUS-20312, written by rizadad-udizivu elf.\n"
      "# Every key below is one ps2xRecomp/src/lib/config_manager.cpp reads (PS2Recomp, Oct 2026).\n"
      "# Prefer the TOML that ps2xRecomp/tools/ghidra/ExportPS2Functions.java writes from Ghidra:\n"
      "# it fills `stubs` with the runtime handlers it recognises. Merge your own lines into it.\n"
      "# Run: ps2_recomp <this file>   (the executable prints its usage as `ps2recomp`)\n"
      "# ELF: entry 0x00100008, CRC-32 " + vove::S(f, "elf_crc32") + ", 1 PT_LOAD segments, 9 symbols.\n\n"
      "[general]\n"
      "input = \"" + t.file("fx/SLUS_203.12") + "\"\n";
  // The cases share one folder and depend on their order: the first writes
  // console/SLUS-20312.toml, the second must refuse to touch it with exit status 1, and the third
  // replaces it with --force. Wrong input exits with 2, and a bad map is found before x.toml is
  // created. Without a serial the output is named after the ELF, hdronly.elf giving
  // hdronly_elf.toml.
  zt::run_cli_cases(
      {
          {"default path", {ELF, "toml", "fx/SLUS_203.12"}, "", {},
           exact("Wrote console/SLUS-20312.toml\nGenerated C++ will go to " + t.file("console/output") +
                 "\nNext: ps2_recomp console/SLUS-20312.toml\n"),
           exact(""), 0, {{"console/SLUS-20312.toml", contains(head + "# Generated C++ lands here.")}}},
          {"exists", {ELF, "toml", "fx/SLUS_203.12"}, "", {}, exact(""),
           exact("elf: console/SLUS-20312.toml already exists; not overwriting your edits (pass --force to replace "
                 "it)\n"),
           1},
          {"with a map", {ELF, "toml", "fx/SLUS_203.12", "--force", "--ghidra-csv", "map.csv", "--output-dir", "gen"},
           "", {}, contains("Wrote console/SLUS-20312.toml\nGenerated C++ will go to " + t.file("gen") + "\n"),
           exact(""), 0,
           {{"console/SLUS-20312.toml",
             contains("output = \"" + t.file("gen") +
                      "\"\n# Ghidra function map (Name,Start,End,Size): 3 functions. Its bounds win over heuristics.\n"
                      "ghidra_output = \"" + t.file("map.csv") + "\"\nsingle_file_output = false")}}},
          {"map header", {ELF, "toml", "fx/SLUS_203.12", "--out", "x.toml", "--ghidra-csv", "semi.csv"}, "", {},
           exact(""),
           exact("elf: semi.csv does not look like an ExportPS2Functions.java map (header 'Name;Start;End;Size', "
                 "expected 'Name,Start,End,Size')\n"),
           2, {{"x.toml", zt::absent()}}},
          {"no map", {ELF, "toml", "fx/SLUS_203.12", "--out", "x.toml", "--ghidra-csv", "none.csv"}, "", {}, exact(""),
           exact("elf: no such Ghidra CSV: none.csv\n"), 2},
          {"stripped, no serial", {ELF, "toml", "fx/hdronly.elf"}, "", {},
           exact("Wrote console/hdronly_elf.toml\nGenerated C++ will go to " + t.file("console/output") +
                 "\nStripped ELF: export functions from Ghidra (ExportPS2Functions.java) and pass --ghidra-csv,\n"
                 "or use the TOML the export writes. ps2_analyzer is the quick fallback.\n"
                 "Next: ps2_recomp console/hdronly_elf.toml\n")},
          {"iop module", {ELF, "toml", "fx/irx.elf"}, "", {}, exact(""),
           exact("elf: fx/irx.elf is an IRX module; recompile the EE boot ELF instead\n"), 2},
          {"relocatable", {ELF, "toml", "fx/rel.elf"}, "", {}, exact(""),
           exact("elf: fx/rel.elf is not an executable ELF (type REL (relocatable))\n"), 2},
      },
      t.path);
  const std::string toml = zt::read_file(t.file("console/SLUS-20312.toml"));
  // The 48 is the length of the two expected lines, 25 and 23 characters with their line breaks,
  // so it must change together with the text.
  EXPECT_EQ(toml.substr(toml.size() - 48), "# address = \"0x00100230\"\n# value = \"0x00000000\"\n") << toml;

  // A folder holding a quote, a backslash and a line break: the written
  // strings stay one TOML string each, and no key is injected.
  const std::string odd = t.file("we\"ird\\\nname = \"x");
  zt::write_file(odd + "/SLUS_203.12", zt::read_file(t.file("fx/SLUS_203.12")));
  zt::CmdResult r = zt::run_tool({ELF, "toml", odd + "/SLUS_203.12", "--out", t.file("odd.toml")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(zt::read_file(t.file("odd.toml")).find("input = \"" + vove::replace_all(t.path, "\\", "\\\\") +
                                                   "/we\\\"ird\\\\\\nname = \\\"x/SLUS_203.12\"\n"),
            std::string::npos);
  EXPECT_EQ(vevazizov::console_elf::toml_str("a\tb\x01"), "\"a\\tb\\u0001\"");

  // A write that fails leaves the existing configuration whole.
  const std::string before = zt::read_file(t.file("console/SLUS-20312.toml"));
  // The shell limits written files to 1 KiB, less than the configuration needs. Ignoring XFSZ
  // matters: by default the signal would kill the process, whereas now the write returns an error
  // that the tool can report. The ignored signal survives exec.
  r = zt::run({"bash", "-c",
               "ulimit -f 1; trap '' XFSZ; cd '" + t.path + "' && exec '" + std::string(zt::server_bin()) +
                   "' tool " + ELF + " toml fx/SLUS_203.12 --force"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "elf: cannot write console/SLUS-20312.toml: No such file or directory\n");
  EXPECT_EQ(zt::read_file(t.file("console/SLUS-20312.toml")), before);
  // The listing shows that the failed write left no partial or temporary file beside the two
  // configurations.
  EXPECT_EQ(zt::run({"ls", t.file("console")}).out, "SLUS-20312.toml\nhdronly_elf.toml\n");
}

// An executable built by clang and lld for little-endian MIPS, read by
// readelf as an independent check of the header and the loadable segments.
TEST(ElfTool, ClangBuiltExecutableMatchesReadelf) {
  zt::TempDir t;
  zt::write_file(t.file("x.c"),
                 "const char *mods[] = {\"cdrom0:\\\\MODULES\\\\SIO2MAN.IRX;1\", \"rom0:PADMAN\", \"LIBSD.IRX\","
                 " \"host0:log.txt\"};\nint counter[64];\n"
                 "int main(void) { return (int)(long)mods[counter[3]] + counter[5]; }\n");
  zt::CmdResult c = zt::run({"clang", "--target=mipsel-unknown-none-elf", "-O1", "-c", t.file("x.c"), "-o",
                             t.file("x.o")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  // No start-up code is linked in, so main serves as the entry point. The output name carries the
  // serial that the tool must find, SLES-51234.
  c = zt::run({"ld.lld", "-m", "elf32ltsmip", "-e", "main", t.file("x.o"), "-o", t.file("SLES_512.34")});
  ASSERT_EQ(c.exit_code, 0) << c.err;
  zt::CmdResult re = zt::run({"readelf", "-h", "-l", "-W", t.file("SLES_512.34")});
  ASSERT_EQ(re.exit_code, 0) << re.err;
  zt::CmdResult r = zt::run_tool({ELF, "info", "--json", t.file("SLES_512.34")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  vove::Val d = vove::loads(r.out);
  const auto& entry_re = vove::re::compile(R"(Entry point address:\s+0x([0-9a-f]+))");
  vove::re::Match m = entry_re.search(vove::to_u32(re.out), 0);
  ASSERT_TRUE(m.matched);
  // readelf prints the entry without padding and in lower case, while the tool gives eight
  // upper-case digits. A 32-bit entry has at most eight digits, so the subtraction cannot wrap.
  EXPECT_EQ(vove::S(d, "entry"), "0x" + vove::upper(std::string(8 - m.group(1).size(), '0') + m.group(1)));
  std::vector<std::string> want;
  // The captured columns are offset, virtual address, file size, memory size and flags; the
  // physical address is matched but skipped.
  for (const vove::re::Match& l : vove::re::compile(
           R"(LOAD\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+ 0x([0-9a-f]+) 0x([0-9a-f]+) ([RWE ]{3}))")
                                      .finditer(re.out)) {
    unsigned long off = std::stoul(l.group(1), nullptr, 16), va = std::stoul(l.group(2), nullptr, 16),
                  fs = std::stoul(l.group(3), nullptr, 16), ms = std::stoul(l.group(4), nullptr, 16);
    std::string fl = l.group(5);
    std::string flags = std::string(fl[0] == 'R' ? "R" : "-") + (fl[1] == 'W' ? "W" : "-") + (fl[2] == 'E' ? "X" : "-");
    char buf[200];
    snprintf(buf, sizeof buf, "0x%08lX-0x%08lX %lu 0x%lX %s", va, va + ms, fs, off, flags.c_str());
    want.push_back(buf);
  }
  std::vector<std::string> got;
  for (const vove::Val& s : vove::iter(vove::get(d, "segments")))
    got.push_back(vove::S(s, "vaddr") + "-" + vove::S(s, "end") + " " + vove::S(s, "filesz") + " " +
                  vove::S(s, "offset") + " " + vove::S(s, "flags"));
  // If the pattern found no LOAD row, two empty lists would compare equal and the test would prove
  // nothing.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(got, want) << re.out;
  EXPECT_EQ(vove::S(d, "serial"), "SLES-51234");
  EXPECT_EQ(vove::repr(vove::get(d, "irx_modules")), "['cdrom0:\\\\MODULES\\\\SIO2MAN.IRX;1', 'rom0:PADMAN', 'LIBSD.IRX']");
  EXPECT_EQ(vove::repr(vove::get(d, "disc_paths")), "['host0:log.txt']");
}

}  // namespace
