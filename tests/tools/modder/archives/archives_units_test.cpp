// The archive units on their own: the LZO1X decoder on hand-written edge
// streams and on real python3-lzo blocks, the Latin-1 conversions, the
// FastFile scan, literals and path normalisation, and the zone cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/zlib.h"
#include "support/harness.h"
#include "tools/modder/qv_util.h"
#include "tools/vevazizov_modder/archives/archives.h"

namespace {

using namespace vevazizov::modder;

std::string gen() { return std::string(zt::source_dir()) + "/tests/tools/modder/archives/gen.py"; }

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

struct Lzo {
  const char* name;
  std::string in;
  std::size_t out_len;
  bool ok;
  std::string err;
  std::string out;  // expected output (its length too)
};

TEST(QvLzo, EdgeStreams) {
  const std::string eos = B({0x11, 0, 0});
  std::vector<Lzo> cases = {
      {"end of stream only", eos, 0, true, "", ""},
      {"end of stream, 5 expected", eos, 5, false, "decompressed 0 bytes, expected 5", ""},
      {"empty input", "", 3, false, "empty input", std::string(3, '\0')},
      {"trailing bytes", eos + "xy", 0, true, "input not consumed", ""},
      // First byte 18 + k: k literals, then a match instruction right away.
      {"18: one literal then distance 1 x 8",
       B({18, 'a', 0x20 | 6, 0, 0}) + eos, 9, true, "", "aaaaaaaaa"},
      {"21: four literals", B({21, 'w', 'x', 'y', 'z'}) + eos, 4, true, "", "wxyz"},
      {"21 cut short", B({21, 'w', 'x'}), 4, false, "input overrun", std::string(4, '\0')},
      {"21 longer than the output", B({21, 'w', 'x', 'y', 'z'}) + eos, 3, false, "input overrun",
       std::string(3, '\0')},
      // Literal run of 18 + 255 * 2 + 1 bytes through a length extension.
      {"length extension with zeros", B({0, 0, 0, 1}) + std::string(529, 'q') + eos, 529, true, "",
       std::string(529, 'q')},
      {"input ends in the zeros", B({0, 0, 0}), 529, false, "input overrun", std::string(529, '\0')},
      {"literal run past the input", B({5}) + "abc", 8, false, "input/output overrun", std::string(8, '\0')},
      {"cut after a match, before the end", B({18, 'a', 0x20 | 6, 0, 0}), 9, false, "input overrun",
       "aaaaaaaaa"},
      // A match that reaches before the output start.
      {"lookbehind of a long match", B({18, 'a', 0x20 | 6, 4, 0}) + eos, 9, false, "lookbehind or output overrun",
       "a" + std::string(8, '\0')},
      {"match longer than the room", B({18, 'a', 0x20 | 6, 0, 0}) + eos, 5, false, "lookbehind or output overrun",
       "a" + std::string(4, '\0')},
      // After a literal run a byte below 16 is a 3-byte match 2049+ back.
      {"three-byte match before the start", B({1, 'a', 'b', 'c', 'd', 0, 0}) + eos, 7, false,
       "lookbehind overrun", "abcd" + std::string(3, '\0')},
      // Low bits of a match's operand copy 1-3 literals, then any byte is a match.
      {"literal tail then a two-byte match", B({18, 'a', 0x20 | 1, 1, 0, 'b', 0x04, 0}) + eos, 7, true, "",
       "aaaabab"},
      {"two-byte match before the start", B({18, 'a', 0x20 | 1, 1, 0, 'b', 0x0C, 9}) + eos, 7, false,
       "lookbehind overrun", "aaaab" + std::string(2, '\0')},
  };
  for (const Lzo& c : cases) {
    std::string out = "junk";
    std::string err;
    const bool ok = upk::lzo1x_decompress(c.in, out, c.out_len, err);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(QvLzo, RealBlocks) {
  zt::TempDir t;
  ASSERT_EQ(zt::run({"python3", gen(), "lzo", t.path}).exit_code, 0);
  for (int i = 0; i < 6; ++i) {
    const std::string raw = zt::read_file(t.file(std::to_string(i) + ".raw"));
    const std::string in = zt::read_file(t.file(std::to_string(i) + ".lzo"));
    std::string out;
    std::string err;
    EXPECT_TRUE(upk::lzo1x_decompress(in, out, raw.size(), err)) << i << " " << err;
    EXPECT_EQ(out, raw) << i;
    EXPECT_EQ(err, "") << i;
    // One byte short of the stream is never read past, and never succeeds.
    if (in.size() > 3) {
      std::string cut_err;
      EXPECT_FALSE(upk::lzo1x_decompress(in.substr(0, in.size() - 1), out, raw.size(), cut_err)) << i;
    }
  }
}

TEST(QvLatin1, Conversions) {
  EXPECT_EQ(latin1_to_utf8(B({0x41, 0xE9, 0xFF})), B({0x41, 0xC3, 0xA9, 0xC3, 0xBF}));
  EXPECT_EQ(latin1_to_utf8(""), "");
  EXPECT_EQ(utf8_to_latin1("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(utf8_to_latin1(B({0xC3, 0x41})), B({0xC1}));
  EXPECT_EQ(utf8_to_latin1(B({0xC1, 0x81})), "A");
  EXPECT_EQ(utf8_to_latin1(B({0xC0, 0x80})), std::string(1, '\0'));
  for (const std::string& bad : {B({0xE2, 0x82, 0xAC}), B({0xC4, 0x80}), B({'a', 0xC3}), B({0x80})}) {
    try {
      utf8_to_latin1(bad);
      ADD_FAILURE() << "no error";
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "UnicodeEncodeError");
      EXPECT_STREQ(e.what(), "'latin-1' codec can't encode a character: only U+0000..U+00FF fit in a weapon file");
    }
  }
  EXPECT_EQ(strip_latin1(B({0x20, 0x09, 0x41, 0xA0, 0x42, 0x85, 0x0D})), B({0x41, 0xA0, 0x42}));
  EXPECT_EQ(strip_latin1(B({0x20, 0x85, 0xA0, 0x1C})), "");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(utf8_to_latin1(latin1_to_utf8(all)), all);
}

TEST(QvFastfile, ScanLiteralsAndPaths) {
  const std::string FF = "\xff\xff\xff\xff";
  auto rec = [&](const std::string& name, const std::string& content) {
    std::string len(4, '\0');
    for (int k = 0; k < 4; ++k) len[k] = static_cast<char>((content.size() >> (8 * k)) & 0xFF);
    return FF + len + FF + name + std::string(1, '\0') + content;
  };
  const std::string zone = rec("maps/a.gsc", "hello") + rec("x\\y.cfg", "one") + rec("x/y.cfg", "two") +
                           rec("readme", "r") + rec("a.", "r") + rec(".cfg", "r") + rec("a.g-c", "r") +
                           rec("zero.gsc", "");
  const std::vector<fastfile::RawFile> files = fastfile::extract_rawfiles(zone);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "maps/a.gsc");
  EXPECT_EQ(zone.substr(files[0].offset, files[0].length), "hello");
  EXPECT_EQ(files[1].name, "x/y.cfg");
  EXPECT_EQ(zone.substr(files[1].offset, files[1].length), "two");
  // A terminator that would lie past the end is no record.
  EXPECT_TRUE(fastfile::extract_rawfiles(FF + std::string(4, '\1') + FF + "a.gsc").empty());

  EXPECT_EQ(fastfile::bytes_lit("IWff0200"), "b'IWff0200'");
  EXPECT_EQ(fastfile::bytes_lit(B({'A', 0, 0xFF})), "b'A\\x00\\xff'");
  EXPECT_EQ(fastfile::bytes_lit(""), "b''");
  EXPECT_EQ(fastfile::bytes_lit("it's"), "b\"it's\"");
  EXPECT_EQ(fastfile::bytes_lit("'\"\\\t\n\r"), "b'\\'\"\\\\\\t\\n\\r'");

  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"a//b/./c/../d", "a/b/d"}, {"../x/../../y", "../../y"}, {"/../a", "/a"}, {"//a", "//a"},
           {"///a", "/a"}, {"", "."}, {"/", "/"}, {"a/..", "."}})
    EXPECT_EQ(fastfile::normpath_posix(in), want) << in;
  EXPECT_EQ(fastfile::stem_of("zone/english/patch.ff"), "patch");
  EXPECT_EQ(fastfile::stem_of("dir/.hidden"), ".hidden");
}

TEST(QvFastfile, ZoneCap) {
  // 64 KiB of zeros inflate past a cap of 4096 bytes: the run ends with the
  // zone-size message instead of growing without bound.
  const std::string bomb = vove::zip::zlib_compress(std::string(65536, '\0'));
  const std::string err = qvt::failure([&] { fastfile::inflate_zone(bomb, "z.ff", 4096); });
  EXPECT_EQ(err, "qv: failed to decompress z.ff: zone larger than 4096 bytes\n");
  EXPECT_EQ(fastfile::inflate_zone(bomb, "z.ff", 65536).size(), 65536u);
  EXPECT_EQ(fastfile::MAX_ZONE, 1073741824u);
}

}  // namespace
