// console-saves/memcard: names, titles, .psu files and zips directly; the
// commands through the real binary on card images, an mc0 folder and zips
// written by gen_memcard.py. unzip lists and tests the backups; damaged cards
// and hostile zips each have a fixture of their own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/cp932.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/saves/saves.h"

namespace {

namespace mc = vevazizov::console_memcard;
using zt::CliCase;
using zt::contains;
using zt::exact;

// First argument of the runs of the real binary below; the cases spell it out, and the run lambda
// in Story puts it in front by itself.
const char* const MC = "console-saves/memcard";

// The generator writes into the caller's temporary folder, so the tests that change cards or
// folders do not share them. ASSERT_EQ needs a void function and returns from this helper alone:
// when the script fails, its stderr is reported, the test counts as failed and the caller carries
// on.
void make_fixtures(const std::string& dir) {
  zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/console/gen_memcard.py", dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Turns an expected exception into its text, so one EXPECT_EQ checks both that f threw and what it
// said. The closing text matches no expected message, so a call that wrongly succeeds shows up as
// "(no error)" in the failure. Something thrown that is not a std::exception passes through.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Memcard, NamesTitlesAndSerials) {
  // The literal is split after \xff because C is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(mc::brepr("AB\xff" "C"), "b'AB\\xffC'");
  // As in Python's repr of bytes, a name holding a single quote is put in double quotes instead of
  // being escaped.
  EXPECT_EQ(mc::brepr("it's"), "b\"it's\"");
  EXPECT_EQ(mc::brepr(""), "b''");
  // 31 bytes is the longest name accepted; the next line adds one byte and is refused.
  EXPECT_EQ(mc::host_name(std::string(31, 'a')), std::string(31, 'a'));
  EXPECT_EQ(refusal([] { mc::host_name(std::string(32, 'a')); }), "name b'" + std::string(32, 'a') + "' is longer than 31 bytes");
  // This name breaks two rules: it has a colon and is 43 bytes long. The message about characters
  // wins, so that check has to stay ahead of the length check.
  EXPECT_EQ(refusal([] { mc::host_name("a:b" + std::string(40, 'x')); }),
            "name b'a:b" + std::string(40, 'x') + "' has characters a host folder cannot hold");
  EXPECT_EQ(refusal([] { mc::host_name(".."); }), "empty or dot name");
  // Bytes that are not valid UTF-8 are still a legal host name and come back unchanged.
  EXPECT_EQ(mc::host_name("\xe9t\xe9"), "\xe9t\xe9");

  struct S {
    const char* name;
    const char* serial;
    const char* region;
  };
  // The first two letters are a region prefix and are dropped, and text after the five digits is
  // ignored. Separators are normalised: SCES_123.45 and SLPM12345 both come out as four letters, a
  // hyphen and five digits. An unknown second letter (BX) or lower case gives an empty serial and
  // region, not an error.
  for (const S& s : {S{"BASLUS-99999GAME", "SLUS-99999", "USA"}, S{"BESCES_123.45", "SCES-12345", "Europe"},
                     S{"BISLPM12345", "SLPM-12345", "Japan/Asia"}, S{"BXSLUS-99999", "", ""}, S{"basLUS-99999", "", ""}}) {
    const mc::Serial got = mc::serial_of(s.name);
    EXPECT_EQ(got.serial, s.serial) << s.name;
    EXPECT_EQ(got.region, s.region) << s.name;
  }
  EXPECT_EQ(mc::ljust("ab", 5), "ab   ");
  // Text wider than the column is returned whole, never cut: an e with acute accent plus bcdef is
  // six characters against a width of five. The literal is split because b would extend the hex
  // escape.
  EXPECT_EQ(mc::ljust("\xc3\xa9" "bcdef", 5), "\xc3\xa9" "bcdef");

  // CP932 against Python's codec.
  EXPECT_EQ(vove::cp932::decode("\x82\x20\x81"), "\xef\xbf\xbd \xef\xbf\xbd");
  // F040 and F9FC are the ends of the user-defined range: 10 lead bytes times 188 trail bytes are
  // 1880 codes, U+E000 to U+E757. The single bytes A0, FD and 80 map to U+F8F0, U+F8F1 and U+0080
  // instead of the replacement character.
  EXPECT_EQ(vove::cp932::decode("\xf0\x40\xf9\xfc\xa0\xfd\x80"),
            "\xee\x80\x80\xee\x9d\x97\xef\xa3\xb0\xef\xa3\xb1\xc2\x80");
  // For every byte from 81 to FC this adds two pairs: one with a second byte between 40 and FC,
  // one with 20, 21 or 22, which cannot be a trail byte. For b = 0x81 that is 81 D3 and 81 20. The
  // second kind checks how many bytes an invalid pair uses up before decoding resumes.
  std::string in;
  for (int b = 0x81; b <= 0xFC; ++b) {
    in += char(b);
    in += char(0x40 + (b * 7) % 0xBD);
    in += char(b);
    in += char(0x20 + b % 3);
  }
  // Hex carries arbitrary bytes through the command line unharmed, and %02x gives fromhex its two
  // digits per byte.
  std::string hex;
  for (unsigned char c : in) hex += vevazizov::console_common::cfmt("%02x", c);
  // Python writes through sys.stdout.buffer, so its locale cannot change the encoding and no
  // newline is added to the text that is compared.
  const std::string py = zt::run({"python3", "-c",
                                  "import sys;sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]).decode('cp932','replace')"
                                  ".encode())",
                                  hex})
                             .out;
  EXPECT_EQ(vove::cp932::decode(in), py);

  // A blank icon.sys with just the fields icon_title needs: the magic, the byte offset of the line
  // break at 6 and the Shift-JIS title at 192.
  std::string icon(964, '\0');
  icon.replace(0, 4, "PS2D");
  const std::string l1 = "\x82\x60\x82\x61", l2 = "\x81\x40\x81\x40";  // full-width AB, two ideographic spaces
  icon[6] = char(l1.size());
  // The replaced range is as long as the new text, so the file keeps its 964 bytes and nothing
  // behind the title moves.
  icon.replace(192, l1.size() + l2.size(), l1 + l2);
  // The break offset is 4, the length of the first line. Full-width letters are folded to ASCII,
  // and the second line, nothing but spaces, leaves no " / " behind.
  EXPECT_EQ(mc::icon_title(icon).s, "AB");
  icon[6] = 0;
  // Without a break offset the title is one line, and the trailing ideographic spaces are trimmed
  // to the same result.
  EXPECT_EQ(mc::icon_title(icon).s, "AB");
  // A file that ends inside the title area gives no title at all, not a partial one.
  EXPECT_TRUE(mc::icon_title(icon.substr(0, 259)).is_none());
}

TEST(Memcard, PsuFiles) {
  zt::TempDir t;
  zt::write_file(t.file("SAVE/a"), std::string(10, 'a'));
  zt::write_file(t.file("SAVE/b"), std::string(2000, 'b'));
  mc::FolderCard fc(t.path);
  // The entry is built from a host folder, so a .psu can be made and parsed again without any card
  // image.
  const mc::Entry e = mc::FolderCard::entry(t.file("SAVE"), "SAVE", 0);
  const std::string psu = mc::psu_build(fc, e);
  // Five headers of 512 bytes (the folder, its two dot entries, a and b) make 2560. File data is
  // padded to 1024: 10 bytes take 1024 and 2000 take 2048, 5632 in all.
  EXPECT_EQ(psu.size(), 5632u);
  std::vector<mc::PsuFile> files;
  // The folder's own header is the return value; files receives the real files, without the two
  // dot entries.
  const mc::Dirent head = mc::psu_parse(psu, "x.psu", files);
  EXPECT_EQ(head.name, "SAVE");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].data, std::string(2000, 'b'));
  EXPECT_EQ(files[1].mode, 0x8497u);
  // The header of b starts at 1536 + 512 + 1024 = 3072 and its data at 3584, so a cut at 3600
  // leaves 16 of the 2000 bytes.
  EXPECT_EQ(refusal([&] { mc::psu_parse(psu.substr(0, 3600), "x.psu", files); }),
            "x.psu is truncated inside b'b' (2000 bytes expected, 16 present)");
  // 3000 falls in the padding after a, before the header at 3072. File a is complete, so the
  // message names the second header.
  EXPECT_EQ(refusal([&] { mc::psu_parse(psu.substr(0, 3000), "x.psu", files); }),
            "x.psu is truncated: header 2 of 2 is missing");
  // The three leading headers alone take 1536 bytes; 1500 cannot hold them.
  EXPECT_EQ(refusal([&] { mc::psu_parse(psu.substr(0, 1500), "x.psu", files); }), "x.psu is too short to be a .psu");
  mc::Tod bad;
  // 300 does not fit the one-byte month field. The value is refused with the text of Python's
  // struct module instead of being cut to 44.
  bad.month = 300;
  EXPECT_EQ(refusal([&] { mc::tod_pack(bad); }), "ubyte format requires 0 <= number <= 255");
}

TEST(Memcard, ZipNamesAndLimits) {
  // A path is refused when one of its parts is "..", when it starts at a root or when it names a
  // drive. Backslashes count as separators here, or a\..\b would pass as one harmless name.
  for (const char* bad : {"../x", "a/../b", "a\\..\\b", "/etc/x", "\\x", "C:x", "c:/x"})
    EXPECT_NE(refusal([&] { mc::safe_member(bad); }).find("backup contains an unsafe path "), std::string::npos) << bad;
  // Dots inside a longer name are ordinary characters, and a leading "./" is accepted and kept as
  // it is.
  for (const char* ok : {"a/b", "./a", "a..b", "..a"}) EXPECT_EQ(mc::safe_member(ok), ok);
  EXPECT_EQ(mc::safe_member("a\\b"), "a/b");
  // More members than the 16-bit count holds: refused before the archive is
  // read or written.
  zt::TempDir t;
  // 65536 is one more than a 16-bit count can hold. The source path does not exist, so if
  // zip_write opened its inputs before counting them, a different error would arrive.
  std::vector<std::pair<std::string, std::string>> many(65536, {t.file("none"), "x"});
  try {
    mc::zip_write(t.file("big.zip"), many);
    // Reached when zip_write returns normally; without it a missing exception would let the test
    // pass.
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(e.type, "zipfile.LargeZipFile");
    EXPECT_EQ(std::string(e.what()), "Filesize would require ZIP64 extensions");
  }
  EXPECT_FALSE(zt::file_exists(t.file("big.zip")));
  // The label joins the last two folder names, since mc0 alone would be the same for nearly every
  // game.
  EXPECT_EQ(mc::label_of("/games/Racer/mc0"), "Racer-mc0");
  EXPECT_EQ(mc::label_of("/mc/Mein Spiel"), "mc-Mein_Spiel");
  EXPECT_EQ(mc::default_label("/games/Racer/mc0").substr(0, 10), "Racer-mc0-");
  // Both paths shorten to game-mc0, so the suffix has to come from the rest of the path. Pruning
  // in Story relies on this to keep two such folders apart.
  EXPECT_NE(mc::default_label("/a/game/mc0"), mc::default_label("/b/game/mc0"));
}

TEST(Memcard, CardsAndDamage) {
  zt::TempDir t;
  make_fixtures(t.path);
  const std::string d = t.path + "/";
  // Sizes in the messages: 16384 pages of 512 bytes are 8388608, and 16 ECC bytes per page make
  // 8650752; short.ps2 lacks one byte. 16385 entries is one past the limit, and 4 GiB in clusters
  // of 1024 bytes are 4194304 clusters. In these cases exit code 2 means the request or the card
  // as a whole was refused, and 1 means a single save was skipped with a warning. Missing names
  // are listed sorted, whatever their order on the command line.
  std::vector<CliCase> cases = {
      {.name = "info without ECC",
       .args = {MC, "info", d + "card.ps2"},
       .out = contains(": PS2 memory card, format 1.2.0.0, 8 MB, no ECC\n  free ")},
      {.name = "info with ECC", .args = {MC, "info", d + "ecc.ps2", "--json"}, .out = contains("\"ecc\": true,")},
      {.name = "a truncated image",
       .args = {MC, "info", d + "short.ps2"},
       .err = exact("error: " + d + "short.ps2 is 8388607 bytes; a card with this superblock is 8388608 bytes (no ECC) or "
                                    "8650752 (with ECC): truncated or not a raw card dump\n"),
       .exit_code = 2},
      {.name = "info of a folder", .args = {MC, "info", t.path},
       .err = exact("error: cannot read " + t.path + ": Is a directory\n"), .exit_code = 2},
      {.name = "ls of a missing path", .args = {MC, "ls", d + "nope"}, .err = exact("error: " + d + "nope does not exist\n"),
       .exit_code = 2},
      {.name = "a folder named twice cannot multiply the tree",
       .args = {MC, "ls", d + "cycle.ps2"},
       .err = exact("error: folder cluster 0 is used by two folders: the card is damaged\n"),
       .exit_code = 2},
      {.name = "a directory of 16385 entries", .args = {MC, "ls", d + "huge.ps2"},
       .err = exact("error: a directory claims 16385 entries: the card is damaged\n"), .exit_code = 2},
      {.name = "a looping chain is one save's warning",
       .args = {MC, "export", d + "loop.ps2", "--to", "mc0", "--only", "MYSAVE"},
       .out = contains("WARNING: skipped MYSAVE, nothing written for it: a cluster chain loops back on itself at cluster"),
       .exit_code = 1,
       .files_after = {{"mc0/MYSAVE", zt::absent()}}},
      {.name = "a chain past the allocation area",
       .args = {MC, "export", d + "past.ps2", "--to", "mc0", "--only", "MYSAVE"},
       .out = contains("a cluster chain points past the allocation area (cluster 9000): the card is damaged"),
       .exit_code = 1},
      {.name = "an entry claiming 4 GiB on a short chain",
       .args = {MC, "export", d + "claims.ps2", "--to", "mc0", "--only", "MYSAVE"},
       .out = contains("a chain ends after 1 clusters but its entry needs 4194304: the card is damaged"),
       .exit_code = 1},
      {.name = "not on the card", .args = {MC, "export", d + "card.ps2", "--to", "mc0", "--only", "ZZ", "AA"},
       .err = exact("error: not on the card: AA, ZZ\n"), .exit_code = 2},
      {.name = "psu from a card needs --save", .args = {MC, "psu", "export", d + "card.ps2"},
       .err = exact("error: exporting from a card image needs --save <folder name> (see memcard ls)\n"), .exit_code = 2},
      {.name = "a .psu holds no subfolder", .args = {MC, "psu", "export", d + "card.ps2", "--save", "NESTED"},
       .err = exact("error: NESTED has a subfolder; the .psu format holds one folder of files\n"), .exit_code = 2},
      {.name = "sync push and pull together", .args = {MC, "sync", "m", "--cloud", "c", "--push", "--pull"},
       .err = contains("not allowed with argument"), .exit_code = 2},
  };
  zt::run_cli_cases(cases);

  zt::CmdOptions o;
  o.cwd = t.path;
  zt::CmdResult r = zt::run_tool({MC, "ls", "ecc.ps2"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The two title lines are joined with " / ". A save without a serial shows "-", and one without
  // a title still ends in the column's spaces. NESTED counts 0 files because ls counts those
  // directly in the folder, while export later reports the 1 inside its subfolder.
  EXPECT_EQ(r.out,
            "save folder            files      size  modified         serial      title\n"
            "BASLUS-20001RACE           2        4K  2004-06-01 12:00 SLUS-20001  SUPER Racer / \xe3\x83\xac\xe3\x83\xbc"
            "\xe3\x82\xb9\n"
            "MYSAVE                     2        1K  2004-06-01 12:00 -           \n"
            "NESTED                     0        0K  2004-06-01 12:00 -           \n"
            "3 save(s). Card times are the PS2 clock (Japan time, UTC+9).\n");
  r = zt::run_tool({MC, "ls", "card.ps2", "--json"}, o);
  const vove::Val list = vove::loads(r.out);
  EXPECT_EQ(vove::S((*list.l)[0], "region"), "USA");
  // The mode is a hex string in the JSON, not a number, so a reader of the list has to parse it.
  EXPECT_EQ(vove::S((*vove::get((*list.l)[1], "file_list").l)[0], "mode"), "0x8497");
}

// One working folder, the way a user goes: saves from a card into mc0, a
// .psu out and back in, backups (checked with unzip), a restore and syncs.
TEST(Memcard, Story) {
  // The steps build on each other: port/mc0, the .psu and the zip made early are the input of
  // later steps, so moving or dropping one changes what the rest sees.
  zt::TempDir t;
  make_fixtures(t.path);
  zt::CmdOptions o;
  o.cwd = t.path;
  // args is taken by value, so the inserted command name stays local to the call. Running in
  // t.path keeps relative paths and default outputs such as console/saves inside the temporary
  // folder.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), MC);
    return zt::run_tool(args, o);
  };
  zt::CmdResult r = run({"export", "card.ps2", "--to", "port/mc0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "exported BASLUS-20001RACE (2 files) -> port/mc0/BASLUS-20001RACE\n"
            "exported MYSAVE (2 files) -> port/mc0/MYSAVE\n"
            "exported NESTED (1 file) -> port/mc0/NESTED\n"
            "3 save(s) in port/mc0. The port reads them as mc0:/<folder>/... (slot 2 is the sibling mc1 folder).\n");
  EXPECT_EQ(zt::read_file(t.file("port/mc0/MYSAVE/a.bin")), "0123456789");
  struct stat st{};
  ASSERT_EQ(::stat(t.file("port/mc0/MYSAVE/a.bin").c_str(), &st), 0);
  // The card clock is UTC+9, so noon there is 03:00 UTC. An export that took the time as local or
  // as UTC would be hours off.
  EXPECT_EQ(st.st_mtime, 1086058800);  // 2004-06-01 12:00 Japan time

  // One existing save is enough to stop the export; all three are named and nothing is written.
  r = run({"export", "card.ps2", "--to", "port/mc0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "refused: already in port/mc0: BASLUS-20001RACE, MYSAVE, NESTED. Nothing written. Pass --force to "
                   "replace them (mc0 is backed up first).\n");
  // A leftover temporary folder that is a link: removed as a link, its
  // target left alone.
  zt::write_file(t.file("keepme/precious"), "mine");
  // The link has to carry exactly the temporary name that export uses for MYSAVE. If that prefix
  // changes, change it here too, or this step passes without testing anything.
  ASSERT_EQ(::symlink(t.file("keepme").c_str(), t.file("port/mc0/.console-tmp-MYSAVE").c_str()), 0);
  r = run({"export", "card.ps2", "--to", "port/mc0", "--only", "MYSAVE", "--force", "--backups", "bk"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("before replacing 1 save(s)\n"), std::string::npos);
  EXPECT_EQ(zt::read_file(t.file("keepme/precious")), "mine");

  // The trailing slash must not turn the save's name into an empty string.
  r = run({"psu", "export", "port/mc0/MYSAVE/"});
  // 3584 is five headers (2560) plus 1024 for the 10 bytes of a.bin; the empty b.bin has a header
  // but no data block.
  EXPECT_EQ(r.out, "wrote console/saves/MYSAVE.psu: MYSAVE, 2 file(s), 3584 bytes\n");
  r = run({"psu", "ls", "console/saves/MYSAVE.psu"});
  EXPECT_EQ(r.out, "MYSAVE  (2004-06-01 12:00)\n    a.bin                                10 bytes\n"
                   "    b.bin                                 0 bytes\n");
  // Import obeys the same rule as export: an existing save is not replaced without --force.
  r = run({"psu", "import", "console/saves/MYSAVE.psu", "--to", "port/mc0"});
  EXPECT_EQ(r.exit_code, 1);
  r = run({"psu", "import", "console/saves/MYSAVE.psu", "--to", "other/mc0"});
  EXPECT_EQ(r.out, "imported MYSAVE (2 file(s)) -> other/mc0/MYSAVE\n");

  // Backups: unzip agrees; two cards with the same folder names keep their
  // own backups apart.
  r = run({"backup", "port/mc0", "--to", "bk2", "--keep", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The zip's name has a suffix that the test cannot know beforehand, so it is cut out of the
  // output, between " to " and the semicolon.
  const std::string zip = vove::split(vove::split(r.out, " to ")[1], ";")[0];
  EXPECT_NE(r.out.find("(5 files) to bk2/port-mc0-"), std::string::npos) << r.out;
  // unzip -t unpacks every member and compares its CRC, independently of the project's own zip
  // code.
  zt::CmdResult u = zt::run({"unzip", "-t", t.file(zip)});
  EXPECT_EQ(u.exit_code, 0) << u.out;
  EXPECT_NE(u.out.find("No errors detected"), std::string::npos);
  u = zt::run({"unzip", "-l", t.file(zip)});
  EXPECT_NE(u.out.find("MYSAVE/a.bin"), std::string::npos);
  EXPECT_NE(u.out.find("5 files"), std::string::npos);
  // This second card also ends in port/mc0, so both labels begin with port-mc0-. With --keep 1 and
  // a shared label, its backup would push out the first one.
  ASSERT_EQ(::mkdir(t.file("elsewhere").c_str(), 0755), 0);
  r = run({"export", "card.ps2", "--to", "elsewhere/port/mc0"});
  r = run({"backup", "elsewhere/port/mc0", "--to", "bk2", "--keep", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(zt::file_exists(t.file(zip))) << "the other card's backup was pruned";

  r = run({"restore", zip, "--to", "restored"});
  EXPECT_EQ(r.out, "restored 5 file(s) from " + zip + " into restored\n");
  EXPECT_EQ(zt::read_file(t.file("restored/MYSAVE/a.bin")), "0123456789");
  // The restore above filled the folder, so the same command is now refused.
  r = run({"restore", zip, "--to", "restored"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "refused: restored is not empty. Nothing written. Pass --force to replace its contents (it is backed "
                   "up first).\n");

  // Hostile zips leave the target untouched.
  zt::write_file(t.file("target/keep"), "k");
  struct Z {
    const char* zip;
    const char* err;
    int code;
  };
  for (const Z& z : {Z{"evil.zip", "error: backup contains an unsafe path '../evil'; refusing to restore\n", 2},
                     Z{"drive.zip", "error: backup contains an unsafe path 'C:x'; refusing to restore\n", 2},
                     Z{"big.zip", "error: big.zip would unpack to more than 1 GiB: not a memory-card backup\n", 2}}) {
    // --force lifts the refusal for a folder that is not empty, so the error has to come from the
    // zip itself. The file keep shows that the zip is judged before the target is cleared.
    r = run({"restore", z.zip, "--to", "target", "--force", "--backups", "bk3"});
    EXPECT_EQ(r.err, z.err);
    EXPECT_EQ(r.exit_code, z.code);
    EXPECT_EQ(zt::read_file(t.file("target/keep")), "k");
  }
  // A member that inflates past what it declares stops at one byte more.
  r = run({"restore", "bomb.zip", "--to", "bombed"});
  // The damage shows up while unpacking, so this ends with 1, unlike the zips above that are
  // refused up front with 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Bad CRC-32 for file 'SAVE/bomb'"), std::string::npos) << r.err;
  r = run({"restore", "slashes.zip", "--to", "sl"});
  EXPECT_EQ(r.out, "restored 1 file(s) from slashes.zip into sl\n");
  EXPECT_EQ(zt::read_file(t.file("sl/SAVE/DATA")), "z");

  // Sync: first push, a change in the cloud pulled back, then a conflict.
  r = run({"sync", "port/mc0", "--cloud", "cloud/x"});
  // Neither cloud/x nor cloud exists yet, which looks like a mistyped path. The next run names
  // cloud itself, whose parent exists, and the folder is created.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "error: cloud/x does not exist (and neither does its parent): check the cloud path\n");
  r = run({"sync", "port/mc0", "--cloud", "cloud"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("push       MYSAVE/a.bin  (new here)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5 pushed, 0 pulled, 0 already the same, 0 conflict(s), 0 skipped\n"), std::string::npos);
  zt::write_file(t.file("cloud/MYSAVE/a.bin"), "changed in the cloud");
  // A pull overwrites local saves, so mc0 is backed up before the file is replaced.
  r = run({"sync", "port/mc0", "--cloud", "cloud", "--backups", "bk4"});
  EXPECT_NE(r.out.find("pull       MYSAVE/a.bin  (changed in the cloud since the last sync)\n"), std::string::npos);
  EXPECT_NE(r.out.find("mc0 was backed up first: bk4/"), std::string::npos);
  EXPECT_EQ(zt::read_file(t.file("port/mc0/MYSAVE/a.bin")), "changed in the cloud");
  // Both sides now differ from the last synced text and from each other, in length too: 10 and 11
  // bytes against 20.
  zt::write_file(t.file("cloud/MYSAVE/a.bin"), "cloud side");
  zt::write_file(t.file("port/mc0/MYSAVE/a.bin"), "local side!");
  // Without --prefer a conflict changes neither side and the run ends with 1.
  r = run({"sync", "port/mc0", "--cloud", "cloud"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("conflict   MYSAVE/a.bin  (changed on both sides since the last sync)\n"), std::string::npos);
  EXPECT_EQ(zt::read_file(t.file("port/mc0/MYSAVE/a.bin")), "local side!");
  EXPECT_EQ(zt::read_file(t.file("cloud/MYSAVE/a.bin")), "cloud side");

  // A folder link on the cloud side is never written through.
  zt::write_file(t.file("outside/untouched"), "u");
  zt::write_file(t.file("port/mc0/LINKED/x.bin"), "x");
  // cloud/LINKED leads to outside, so a plain push of LINKED/x.bin would create outside/x.bin.
  ASSERT_EQ(::symlink(t.file("outside").c_str(), t.file("cloud/LINKED").c_str()), 0);
  // Even with the local side preferred, the file behind the link is skipped with a warning.
  r = run({"sync", "port/mc0", "--cloud", "cloud", "--prefer", "local"});
  EXPECT_NE(r.out.find("WARNING: LINKED/x.bin: a symbolic link lies on the way"), std::string::npos) << r.out;
  EXPECT_FALSE(zt::file_exists(t.file("outside/x.bin")));
  EXPECT_EQ(r.exit_code, 1);
}

// Names and titles from a card or a .psu reach the terminal with their
// control bytes escaped (JSON is escaped by its writer as before), and a
// FIFO named as a card, a .psu or a backup is refused at once: no writer ever
// comes, and a run that waited would be killed and fail its case.
TEST(Memcard, ControlBytesFromCardsAndFifoInputs) {
  zt::TempDir t;
  make_fixtures(t.path);
  // The escape sequence sits in a real file name, so it reaches the .psu the way a name from a
  // host folder would.
  zt::write_file(t.file("src/SAVE/d\x1b[2J.bin"), "x");
  mc::FolderCard fc(t.file("src"));
  // The entry's name is given apart from its path: the folder on disk is SAVE, while the .psu
  // header says SAVE plus a bell byte.
  zt::write_file(t.file("ctl.psu"), mc::psu_build(fc, mc::FolderCard::entry(t.file("src/SAVE"), "SAVE\x07", 0)));
  for (const char* f : {"pipe.ps2", "pipe.psu", "pipe.zip"}) ASSERT_EQ(mkfifo(t.file(f).c_str(), 0600), 0);
  zt::CmdOptions bounded;
  bounded.timeout_ms = 20000;
  const std::string refused = ": Not a regular file\n";
  zt::run_cli_cases(
      {
          {.name = "ls",
           .args = {MC, "ls", "ctl.ps2", "--files"},
           .out = contains("BASLUS-20002\\x1b]0;X\\x07     2        1K  2004-06-01 12:00 SLUS-20002  "
                           "Race\\x1b[2J / two\\x07\n"
                           "    icon.sys                            964 bytes  mode 0x8497\n"
                           "    d\\x1b[2J.bin                          1 bytes  mode 0x8497\n")},
          {.name = "ls json", .args = {MC, "ls", "ctl.ps2", "--json"},
           .out = contains("\"name\": \"BASLUS-20002\\u001b]0;X\\u0007\",")},
          {.name = "psu ls",
           .args = {MC, "psu", "ls", "ctl.psu"},
           .out = contains("SAVE\\x07  (")},
          {.name = "psu ls, the file", .args = {MC, "psu", "ls", "ctl.psu"},
           .out = contains("\n    d\\x1b[2J.bin                          1 bytes\n")},
          {.name = "ls of a FIFO", .args = {MC, "ls", "pipe.ps2"}, .err = exact("error: cannot read pipe.ps2" + refused),
           .exit_code = 2},
          {.name = "info of a FIFO", .args = {MC, "info", "pipe.ps2"},
           .err = exact("error: cannot read pipe.ps2" + refused), .exit_code = 2},
          {.name = "psu ls of a FIFO", .args = {MC, "psu", "ls", "pipe.psu"},
           .err = exact("error: cannot read pipe.psu" + refused), .exit_code = 2},
          {.name = "psu import of a FIFO", .args = {MC, "psu", "import", "pipe.psu", "--to", "mc0"},
           .err = exact("error: cannot read pipe.psu" + refused), .exit_code = 2,
           .files_after = {{"mc0", zt::absent()}}},
          {.name = "restore from a FIFO", .args = {MC, "restore", "pipe.zip", "--to", "mc0"},
           .err = exact("error: pipe.zip is not a readable zip: [Errno 22] Not a regular file: 'pipe.zip'\n"),
           .exit_code = 2, .files_after = {{"mc0", zt::absent()}}},
      },
      t.path, bounded);
}

}  // namespace
