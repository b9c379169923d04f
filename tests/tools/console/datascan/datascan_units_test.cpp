// The data-file scanner's building blocks called directly: the integer
// option reader, floor arithmetic, the zlib check, sniffing, table detection,
// safe names and the Shift-JIS run decoder.
#include <gtest/gtest.h>

#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace ds = vevazizov::datascan;

namespace {

// Reads two digits per step and ignores a trailing odd one. A "00" pair becomes a real NUL byte in
// the result, so the length of the returned string counts, not its first NUL.
std::string hex(const char* h) {
  std::string out;
  for (; h[0] && h[1]; h += 2) out += char(std::stoi(std::string(h, 2), nullptr, 16));
  return out;
}

// Packs each word low byte first, so 2048 (0x800) becomes 00 08 00 00, whatever the byte order of
// the host.
std::string le(std::initializer_list<std::uint32_t> words) {
  std::string out;
  for (std::uint32_t w : words)
    for (int k = 0; k < 4; ++k) out += char((w >> (8 * k)) & 0xFF);
  return out;
}

TEST(DatascanUnits, IntegerOptionsTakeLiteralsOfEveryBase) {
  struct C {
    const char* text;
    long long value;
  } ok[] = {{"16", 16}, {" 16 ", 16}, {"+16", 16}, {"-16", -16}, {"0x10", 16}, {"0X10", 16},
            {"0o20", 16}, {"0b10000", 16}, {"1_000", 1000}, {"0x_ff", 255}, {"00", 0}, {"0", 0}};
  for (const C& c : ok) EXPECT_EQ(ds::int_arg(c.text).i, c.value) << c.text;
  // A leading zero is refused in "010" although "00" passes above: extra zeros are accepted only
  // when the value is zero. An underscore must stand singly between digits or right after a base
  // prefix.
  for (const char* bad : {"", "abc", "1__0", "_1", "1_", "010", "0x", "1.5"}) {
    try {
      ds::int_arg(bad);
      // Reached only when nothing was thrown; it records the failure and lets the loop go on to
      // the next text.
      ADD_FAILURE() << bad;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "ArgumentTypeError");
      EXPECT_EQ(std::string(e.what()), "not a number: " + std::string("'") + bad + "'");
    }
  }
}

TEST(DatascanUnits, FloorArithmeticAndNames) {
  // The remainder takes the sign of the divisor, unlike C++ %. Here the floored quotient is -1, so
  // -1 + 2048 = 2047; below, 5 / -3 floors to -2, so 5 - 6 = -1.
  EXPECT_EQ(ds::pymod(-1, 2048), 2047);
  EXPECT_EQ(ds::pymod(5, -3), -1);
  EXPECT_THROW(ds::pymod(5, 0), vove::PyErr);
  EXPECT_EQ(ds::floordiv(-1, 2048), -1);
  EXPECT_EQ(ds::floordiv(7, 2), 3);
  EXPECT_EQ(ds::ds_basename("a/b/c.afs"), "c.afs");
  EXPECT_EQ(ds::ds_basename("c.afs"), "c.afs");
  EXPECT_EQ(ds::ds_basename("a/b/"), "");
  EXPECT_EQ(ds::safe_name("BGM/TITLE.ADX", ""), "TITLE.ADX");
  EXPECT_EQ(ds::safe_name("A B.ADX", ""), "A_B.ADX");
  // Nothing is left once the dots are trimmed, so the second argument is used instead.
  EXPECT_EQ(ds::safe_name("...", "x"), "x");
  // A backslash separates directories as a slash does, and dots are trimmed from both ends.
  EXPECT_EQ(ds::safe_name("dir\\.hidden.", ""), "hidden");
  EXPECT_EQ(ds::safe_name(std::string(70, 'a'), "").size(), 64u);
  EXPECT_EQ(ds::human(1023), "1023 B");
  EXPECT_EQ(ds::human(1024), "1.0 KB");
  EXPECT_EQ(ds::human(1536), "1.5 KB");
  // One byte short of 1 MB: the unit is settled before rounding, so 1023.999 prints as 1024.0 KB
  // and does not move up to MB.
  EXPECT_EQ(ds::human(1048575), "1024.0 KB");
  EXPECT_EQ(ds::human(1073741824), "1.0 GB");
}

// Input that merely ends early passes; only bytes that contradict the format fail. In the last row
// 0xFD selects a dynamic block, and its top five bits give 31 + 257 = 288 codes, above the 286
// that deflate allows.
TEST(DatascanUnits, ZlibCheckAcceptsWhatDecodesSoFar) {
  struct C {
    std::string bytes;
    bool ok;
  } cases[] = {
      {hex("789c"), true},                      // header only: runs out at once
      {hex("789c030000000001"), true},          // empty fixed block and its Adler-32
      {hex("789c030000000002"), false},         // wrong Adler-32
      {hex("789c0300"), true},                  // complete block, checksum missing
      {hex("789c07"), false},                   // block type 3
      {hex("789c0105001234"), false},           // stored block whose NLEN is not ~LEN
      {hex("789c01ff0000ff41"), true},          // stored block longer than the sample
      {hex("789cfdffff"), false},               // dynamic block with 288 length codes
  };
  for (const C& c : cases) EXPECT_EQ(ds::zlib_sample_ok(c.bytes), c.ok) << vove::dumps(vove::Val(c.bytes));
}

TEST(DatascanUnits, SniffNamesKindsFromTheHead) {
  struct C {
    std::string head;
    // Equal to the length of the head in each row, so the head stands for the whole file.
    std::int64_t size;
    const char* kind;
    const char* detail;
  } cases[] = {
      {"", 0, "empty", ""},
      {"VAGi....", 8, "VAG", "ADPCM audio (/console-sound)"},
      {"IECSsreV", 8, "IECS", "Sony sound bank header (.hd/.sq); the samples live in the matching .bd"},
      {"IECSxxxx", 8, "IECS", "Sony sound data (IECS chunks)"},
      {"RIFF1234", 8, "RIFF", "RIFF"},
      {"RIFF1234WAVE", 12, "RIFF", "WAVE"},
      {"RIFF1234    ", 12, "RIFF", "RIFF"},
      {"\x1F\x8B\x08", 3, "gzip", "compressed"},
      {"x", 1, "text", "x"},
      {"\x78\x9C\xFF\xFF", 4, "text", "x\xC2\x9C\xC3\xBF\xC3\xBF"},
      {"ab\x1b", 3, "data", ""},
  };
  for (const C& c : cases) {
    auto [kind, detail] = ds::sniff("", c.head, c.size);
    EXPECT_EQ(kind, c.kind) << c.head;
    EXPECT_EQ(detail, c.detail) << c.head;
  }
  // 0xA0 and 0x85 are whitespace in Latin-1 and are stripped too. The literal is split because
  // "abc" would otherwise be read as more digits of the \xA0 escape.
  EXPECT_EQ(ds::latin1_strip(std::string(" \xA0" "abc\x85 ")), "abc");
  EXPECT_EQ(ds::latin1_strip("\xE9"), "\xC3\xA9");
  try {
    // Four bytes at offset 7 need 11, one more than the buffer holds.
    ds::u32(std::string(10, 'x'), 7);
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()),
              "unpack_from requires a buffer of at least 11 bytes for unpacking 4 bytes at offset 7 (actual buffer size "
              "is 10)");
  }
}

TEST(DatascanUnits, TableDetectionScoresTheWorkedExample) {
  // A count of 3, then three offset and size pairs: 7 words, hence a table end of 28. The last
  // entry ends at 6144 + 100 = 6244, exactly the file size passed below.
  std::string head = le({3, 2048, 100, 4096, 100, 6144, 100});
  std::vector<ds::Cand> c = ds::detect_toc(head, 6244, 5);
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].kind, "count+pairs");
  EXPECT_EQ(c[0].header, 0);
  EXPECT_EQ(c[0].table_end, 28);
  EXPECT_EQ(c[0].alignment, 2048);
  // The entries hold 300 of the 6244 bytes, about 0.04805, reported to three places.
  EXPECT_DOUBLE_EQ(c[0].coverage, 0.048);
  EXPECT_DOUBLE_EQ(c[0].score, 0.643);
  // Stored in sectors, the same table is found with an offset scale of 2048.
  c = ds::detect_toc(le({3, 1, 100, 2, 100, 3, 100}), 6244, 1);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].off_scale, 2048);
  EXPECT_EQ(c[0].size_scale, 1);
  EXPECT_TRUE(ds::detect_toc("abc", 100, 5).empty());
  // A single live entry is never scored.
  EXPECT_TRUE(ds::detect_toc(le({1, 64, 10}) + std::string(52, '\0'), 200, 5).empty());
  // With false as the second argument, alignment and coverage are left out. The text is compared
  // whole, so key order matters as well.
  EXPECT_EQ(vove::dumps(ds::cand_val(ds::detect_toc(head, 6244, 1)[0], false)),
            "{\"kind\": \"count+pairs\", \"header\": 0, \"count_at\": 0, \"table_at\": 4, \"n\": 3, \"off_scale\": 1, "
            "\"size_scale\": 1, \"sentinel\": false, \"table_end\": 28, \"score\": 0.643}");
}

TEST(DatascanUnits, ShiftJisRunsNeedMostlyJapanese) {
  auto sj = [](const char* utf8_hex) { return hex(utf8_hex); };
  // "ABCD" + hiragana "hiragana" in code page 932.
  std::string good = "ABCD" + sj("82d082e782aa82c8");
  // Four ASCII letters against four kana is still accepted, so a tie passes. A refused run would
  // turn into "-" and fail the comparison without touching an empty optional.
  EXPECT_EQ(ds::decode_run("sjis", good, 4).value_or("-"), "ABCD\xE3\x81\xB2\xE3\x82\x89\xE3\x81\x8C\xE3\x81\xAA");
  EXPECT_FALSE(ds::decode_run("sjis", "AB" + sj("82d0"), 0));                // a single wide character
  EXPECT_FALSE(ds::decode_run("sjis", "ABCDEF" + sj("82d082e7"), 0));       // more ASCII than Japanese
  EXPECT_FALSE(ds::decode_run("sjis", sj("b1b2b3b4"), 0));                  // half-width katakana
  EXPECT_FALSE(ds::decode_run("sjis", sj("8abf8e9a8abf8e9a8341"), 0));      // more ideographs than kana
  EXPECT_FALSE(ds::decode_run("sjis", sj("f040f040"), 0));                  // user-defined area: unmapped
  // The explicit length keeps the NULs, since a plain literal would end at the first one. Each run
  // is an offset and a length.
  auto runs = ds::find_runs(std::string("\0ABCD\0", 6), "ascii", 4);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], std::make_pair(std::uint64_t(1), std::uint64_t(4)));
  // The minimum of 3 counts characters, while the reported length counts bytes: three UTF-16 units
  // make 6.
  runs = ds::find_runs(std::string("A\0B\0C\0", 6), "utf16le", 3);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].second, 6u);
}

TEST(DatascanUnits, StreamedSha256MatchesTheWholeMessage) {
  // Padding needs at least 9 bytes, so 55 is the longest message that fits one 64-byte block and
  // 56 spills into a second. The others sit around the block edge or span many blocks.
  for (std::size_t n : {0u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
    std::string m(n, 'q');
    // Pieces of 7 do not divide 64, so partial blocks must be carried over between calls.
    for (std::size_t piece : {1u, 7u, 64u}) {
      vove::Sha256 h;
      for (std::size_t at = 0; at < n; at += piece) h.update(m.data() + at, std::min(piece, n - at));
      EXPECT_EQ(h.hex(), vove::sha256_hex(m)) << n << "/" << piece;
    }
  }
  // No update call at all. The fixed digest checks against a known value, where the loop only
  // shows that the two routes agree.
  vove::Sha256 e;
  EXPECT_EQ(e.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
