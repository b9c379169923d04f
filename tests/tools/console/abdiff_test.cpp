// ruvozir-uzaved/abdiff through the real binary: register dumps in JSON and
// text form, memory dumps with ignored ranges and merged differences, and
// the integer and range readers the console tools share.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "console_fx.h"
#include "runtime/errors.h"
#include "tools/vevazizov_console/abdiff.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const AB = "ruvozir-uzaved/abdiff";

TEST(AbdiffTool, IntegerAndRangeReaders) {
  namespace ca = vevazizov::console_abdiff;
  struct C {
    const char* text;
    // Empty when the text is not a number, so a real 0 and a refusal stay apart.
    std::optional<std::int64_t> want;
  };
  // The rules are those of Python's int with base 0. One underscore may stand between digits or
  // right after a prefix, and a decimal with a leading zero is refused. Blanks around the number
  // are dropped, the no-break space included. Decimal digits of other scripts count, as the
  // Arabic-Indic 42 shows, but not after 0x. The limits are the same on both sides, so the lowest
  // 64-bit value is refused although it would fit.
  const C cases[] = {
      {"0x10", 16}, {"0XFF", 255}, {"0o17", 15}, {"0B101", 5}, {"1_000", 1000}, {"0x_ff", 255}, {"+7", 7}, {"-0", 0},
      {" \t42\xc2\xa0", 42}, {"\xd9\xa4\xd9\xa2", 42}, {"\xef\xbc\x91\xef\xbc\x92", 12},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775807", -INT64_MAX},
      {"", std::nullopt}, {"  ", std::nullopt}, {"-", std::nullopt}, {"0x", std::nullopt}, {"007", std::nullopt},
      {"0_7", std::nullopt}, {"1__0", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt},
      {"0x__1", std::nullopt}, {"- 1", std::nullopt}, {"12a", std::nullopt}, {"0b102", std::nullopt},
      {"0o8", std::nullopt}, {"00x1", std::nullopt}, {"+-1", std::nullopt}, {"0x-1", std::nullopt},
      {"0x\xd9\xa4", std::nullopt}, {"9223372036854775808", std::nullopt}, {"-9223372036854775808", std::nullopt},
  };
  for (const C& c : cases) EXPECT_EQ(ca::int0(c.text), c.want) << c.text;
  // Leading zeros are fine when the whole number is zero, unlike 007.
  EXPECT_EQ(ca::int0("000"), 0);
  // Colon and dash both separate the two ends, and blanks around either end are allowed. The
  // decimal range below is the same one: 2097152 is 0x200000.
  EXPECT_EQ(ca::parse_range(" 0x00200000 : 0x00200100 "), std::make_pair(std::int64_t(0x200000), std::int64_t(0x200100)));
  EXPECT_EQ(ca::parse_range("2097152-2097408"), std::make_pair(std::int64_t(2097152), std::int64_t(2097408)));
  // Keeps the two failures apart: a usage error gives its bare message, a Python-style error gets
  // its type in front. An accepted range gives an empty text and so fails the comparison.
  auto fails = [](const std::string& t) -> std::string {
    try {
      ca::parse_range(t);
    } catch (const ca::UsageError& e) {
      return e.what();
    } catch (const vove::PyErr& e) {
      return e.type + ": " + e.what();
    }
    return "";
  };
  // The shape is checked before the numbers are read, and it wants a small 0x, although int0
  // itself takes 0XFF.
  EXPECT_EQ(fails("0X200000-0x200100"), "--ignore-range '0X200000-0x200100' should look like 0x00200000-0x00200100");
  // The end is exclusive, so equal ends would cover nothing and are refused.
  EXPECT_EQ(fails("0x100-0x100"), "--ignore-range '0x100-0x100' ends before it starts");
  // Passes the shape check as plain digits and then fails in the number reader because of the
  // leading zero.
  EXPECT_EQ(fails("0100-0200"), "ValueError: invalid literal for int() with base 0: '0100'");
}

TEST(AbdiffTool, RegisterDumps) {
  // Shared by the cases below: a.json and c.txt are written once and read again by later ones, so
  // the order matters.
  zt::TempDir t;
  // The first case compares pc, a0, t0 and v1. Names are unified first, so r4 is a0 and S8 is fp,
  // while x_v0 is not read as v0. At 32 bits 0x0000000500000005 becomes 5 and equals A's a0, and
  // -1 equals 0xffffffff. Only t0 differs: 7 xor 8 is 0xf. The exit code is 0 for identical dumps
  // and 1 for a difference.
  zt::run_cli_cases(
      {
          {"width 32 masks the high bits",
           {AB, "regs", "a.json", "b.txt", "--width", "32"},
           "",
           {{"a.json", R"({"ee": {"pc": "0x100", "gpr": [{"name": "r4", "value": "0x5"}, {"name": "t0", "value": 7}]},)"
                       R"( "hi": 1.5, "v1": -1})"},
            {"b.txt", "pc=0x100 $a0 = 0x0000000500000005 t0: 8 x_v0=1 S8=0x1 r40=3 v1=0xffffffff\n"}},
           exact("registers: 4 compared at 32 bits (A = a.json, B = b.txt)\n"
                 "  first divergence: t0  A=0x00000007  B=0x00000008\n"
                 "  t0     A=0x00000007  B=0x00000008  xor=0x0000000f\n"
                 "  only in A: hi\n  only in B: fp, r40\n"),
           exact(""), 1},
          {"pc first", {AB, "regs", "a.json", "c.txt", "--only", "pc, t0", "--width", "64"}, "",
           {{"c.txt", "PC=0x104\nt0=9\n"}},
           exact("registers: 2 compared at 64 bits (A = a.json, B = c.txt)\n"
                 "  first divergence: pc  A=0x0000000000000100  B=0x0000000000000104\n"
                 "  pc differs: the dumps are not from the same point. Break at the same address on both sides first.\n"
                 "  pc     A=0x0000000000000100  B=0x0000000000000104  xor=0x0000000000000004\n"
                 "  t0     A=0x0000000000000007  B=0x0000000000000009  xor=0x000000000000000e\n"
                 "  only in A: v1, a0, hi\n"),
           exact(""), 1},
          {"identical", {AB, "regs", "c.txt", "c.txt"}, "", {},
           exact("registers: 2 compared at 128 bits (A = c.txt, B = c.txt)\n  identical\n")},
          {"nothing in common after filters", {AB, "regs", "c.txt", "c.txt", "--ignore", "r0,pc,t0"}, "", {}, exact(""),
           exact("error: no register appears in both dumps (after --only/--ignore)\n"), 2},
          {"width", {AB, "regs", "none", "none", "--width", "48"}, "", {}, exact(""),
           exact("error: --width must be 32, 64 or 128\n"), 2},
          {"broken JSON", {AB, "regs", "bad.json", "c.txt"}, "", {{"bad.json", "\n\n{\n \"pc\": ,\n}"}}, exact(""),
           exact("error: bad.json looks like JSON but is not valid (line 2: Expecting value)\n"), 2},
          {"no registers", {AB, "regs", "empty.json", "c.txt"}, "", {{"empty.json", "{}"}}, exact(""),
           exact("error: empty.json has no registers (JSON name -> value, or name=0x... text)\n"), 2},
          {"bool value", {AB, "regs", "bool.json", "c.txt"}, "", {{"bool.json", "{\"v0\": true}"}}, exact(""),
           exact("error: bool.json: v0: true/false is not a register value\n"), 2},
          {"float too large", {AB, "regs", "big.json", "c.txt"}, "", {{"big.json", "{\"f0\": 1e39}"}}, exact(""),
           exact("ruvozir-uzaved/abdiff: OverflowError: float too large to pack with f format\n"), 1},
          {"missing", {AB, "regs", "none.txt", "c.txt"}, "", {}, exact(""), exact("error: no such file: none.txt\n"), 2},
          {"no subcommand", {AB}, "", {}, contains("usage: abdiff [-h] command ...\n"), exact(""), 2},
      },
      t.path);
}

TEST(AbdiffTool, MemoryDumps) {
  zt::TempDir t;
  std::string a;
  // Each byte equals the low byte of its offset, so the expected hex lines can be checked by eye.
  for (int i = 0; i < 1024; ++i) a += char(i & 0xFF);
  std::string b = a;
  // Offsets 5 and 22 are close enough to be merged into one range, 0x05 up to 0x17. Its 18 bytes
  // include the equal ones in between, while the count of differing bytes does not.
  b[5] ^= 1;
  b[22] ^= 1;
  // Offset 100 is 0x64, the one byte that the ignored range 0x100064-0x100065 covers. Without that
  // option and with a gap of 0 it becomes a range of its own, which makes four with the tail.
  b[100] ^= 1;
  zt::write_file(t.file("a.bin"), a);
  // The three extra bytes start at offset 0x400 and count as different, which brings the total to
  // five: two changed and three in the tail.
  zt::write_file(t.file("b.bin"), b + "xyz");
  zt::write_file(t.file("a2.bin"), a);
  mkfifo(t.file("fifo").c_str(), 0644);
  // The word in the first case is little-endian: bytes 04 05 06 07 read as 0x07060504. With
  // --max-ranges 1 the count still says four and only the list is cut. The negative base is joined
  // with an equals sign so that it is not taken for an option.
  zt::run_cli_cases(
      {
          {"ranges, ignore, tail",
           {AB, "mem", "a.bin", "b.bin", "--base", "0x100000", "--ignore-range", "0x100064-0x100065"},
           "", {},
           exact("memory: A a.bin (1024 bytes), B b.bin (1027 bytes), base 0x00100000\n"
                 "  sizes differ: the extra tail counts as different. Dump the same range on both sides.\n"
                 "  first divergence at 0x00100005: A=0x05 B=0x04 (word at 0x00100004: A=0x07060504 B=0x07060404)\n"
                 "  A 0x00100000  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b "
                 "1c 1d 1e 1f\n"
                 "  B 0x00100000  00 01 02 03 04 04 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 17 17 18 19 1a 1b "
                 "1c 1d 1e 1f\n"
                 "  5 differing byte(s) in 2 range(s):\n"
                 "    0x00100005 - 0x00100017  18 bytes\n"
                 "    0x00100400 - 0x00100403  3 bytes\n"),
           exact(""), 1},
          {"one range listed", {AB, "mem", "a.bin", "b.bin", "--gap", "0", "--max-ranges", "1", "--json"}, "", {},
           contains("\"range_count\": 4,\n  \"ranges\": [\n    {\n      \"start\": \"0x00000005\",\n"), exact(""), 1},
          {"identical", {AB, "mem", "a.bin", "a2.bin"}, "", {},
           exact("memory: A a.bin (1024 bytes), B a2.bin (1024 bytes), base 0x00000000\n  identical\n")},
          {"bad gap", {AB, "mem", "a.bin", "none", "--gap", "-1"}, "", {}, exact(""),
           exact("error: --gap must be 0 or more and --max-ranges at least 1\n"), 2},
          {"negative base", {AB, "mem", "a.bin", "b.bin", "--base=-0x10"}, "", {}, exact(""),
           exact("error: --base must not be negative\n"), 2},
          {"bad base", {AB, "mem", "a.bin", "b.bin", "--base", "zz"}, "", {}, exact(""),
           exact("error: --base 'zz' is not a number (use hex like 0x00100000)\n"), 2},
          {"folder", {AB, "mem", ".", "b.bin"}, "", {}, exact(""), exact("error: . is a folder, not a memory dump\n"), 2},
          // A FIFO may never end: refused before anything is read.
          {"fifo", {AB, "mem", "a.bin", "fifo"}, "", {}, exact(""),
           exact("error: cannot read fifo: [Errno 22] Invalid argument: 'fifo'\n"), 2},
      },
      t.path);
}

}  // namespace
