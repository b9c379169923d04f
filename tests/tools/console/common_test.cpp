// The console family's shared helpers: the number, text and path rules that
// every console tool relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "runtime/errors.h"
#include "runtime/val.h"
#include "support/harness.h"
#include "tools/vevazizov_console/common.h"

namespace cc = vevazizov::console_common;

// These tests call the shared helpers directly, with no tool process. Most give a literal and
// compare the exact result, so they pin what happens on bad, empty, oversized or odd input. The
// folder test uses a temporary directory for real system errors, and the section test builds a
// small header table in memory, reads it, then changes one size field and reads it again.
TEST(ConsoleCommon, Int16ReadsHexLiterals) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // The prefix is optional, since the base is fixed at 16. Numbers that do not fit are clamped and
  // not wrapped: 8000000000000000 is 2^63, one more than INT64_MAX, and becomes INT64_MAX, while
  // its negative fits exactly. Malformed text gives an empty optional, so it cannot be taken for
  // 0.
  const Case cases[] = {
      {"ff", 255},
      {"  -0x1F \t", -31},
      {"0x_1f", 31},
      {"1_f", 31},
      {"_1f", std::nullopt},
      {"1__f", std::nullopt},
      {"1f_", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"0x-1", std::nullopt},
      {"g", std::nullopt},
      {"8000000000000000", INT64_MAX},
      {"-8000000000000000", INT64_MIN},
      {"ffffffffffffffffff", INT64_MAX},
      {"7fffffffffffffff", INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(cc::int16(c.text), c.want) << c.text;
}

TEST(ConsoleCommon, Hex08PadsToEightWithTheSign) {
  EXPECT_EQ(cc::hex08(0), "00000000");
  EXPECT_EQ(cc::hex08(255), "000000ff");
  // The sign counts towards the width of eight, which leaves seven digits. Longer numbers are not
  // cut.
  EXPECT_EQ(cc::hex08(-1), "-0000001");
  EXPECT_EQ(cc::hex08(-0x80000000LL), "-80000000");
  EXPECT_EQ(cc::hex08(0x123456789LL), "123456789");
  // The size of INT64_MIN does not fit in a signed 64-bit integer, so a plain negation before
  // printing would overflow.
  EXPECT_EQ(cc::hex08(INT64_MIN), "-8000000000000000");
}

TEST(ConsoleCommon, LinesAndTextDecoding) {
  EXPECT_EQ(cc::lines_keep("a\nb"), (std::vector<std::string>{"a\n", "b"}));
  // Line ends stay attached, so joining the parts gives back the input and a blank line is just
  // \"\\n\".
  EXPECT_EQ(cc::lines_keep("a\n\n"), (std::vector<std::string>{"a\n", "\n"}));
  EXPECT_TRUE(cc::lines_keep("").empty());
  // With false, CR LF and a lone CR both become LF; with true, line ends stay as they are.
  EXPECT_EQ(cc::text_u("a\r\nb\rc", false), "a\nb\nc");
  EXPECT_EQ(cc::text_u("a\r\nb\rc", true), "a\r\nb\rc");
  EXPECT_EQ(cc::text_u("a\xff", false), "a\xef\xbf\xbd");
  EXPECT_EQ(cc::latin1("A\xe9"), "A\xc3\xa9");
}

TEST(ConsoleCommon, DecimalDigitsAnyScriptAndNoOverflowTrap) {
  // No digits count as 0 here and are not an error.
  EXPECT_EQ(cc::dec_int(""), 0);
  EXPECT_EQ(cc::dec_int("0042"), 42);
  EXPECT_EQ(cc::dec_int("\xd9\xa3\xd9\xa7"), 37);  // Arabic-Indic three, seven
}

TEST(ConsoleCommon, PathsAndFormatting) {
  EXPECT_EQ(cc::abspath("/a/b/../c/"), "/a/c");
  EXPECT_EQ(cc::abspath("/"), "/");
  // A double slash at the start collapses to one, and .. at the root stays at the root.
  EXPECT_EQ(cc::abspath("//x/./y"), "/x/y");
  EXPECT_EQ(cc::abspath("/.."), "/");
  EXPECT_EQ(vove::errno_reason(2), "No such file or directory");
  EXPECT_EQ(vove::errno_reason(21), "Is a directory");
  EXPECT_EQ(cc::cfmt("%s-%05d", "x", 42), "x-00042");
  // An empty format is allowed, though g++ warns of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  EXPECT_EQ(cc::cfmt(""), "");
#pragma GCC diagnostic pop
  // The repeated key keeps its first position and takes its last value.
  vove::Val d = cc::dict_of({{"a", vove::Val(1)}, {"b", vove::Val(2)}, {"a", vove::Val(3)}});
  EXPECT_EQ(vove::repr(d), "{'a': 3, 'b': 2}");
}

TEST(ConsoleCommon, ListdirAndSkillData) {
  zt::TempDir t;
  EXPECT_TRUE(cc::listdir(t.path).empty());
  try {
    cc::listdir(t.file("missing"));
    ADD_FAILURE() << "no error";
  } catch (const vove::PyErr& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
  }
  EXPECT_EQ(cc::path_error(t.path), "No such file or directory");
  EXPECT_EQ(cc::path_error(t.file("nope/x")), "No such file or directory");
  zt::write_file(t.file("a.txt"), "x");
  // Using a file as a folder gives a different reason from a missing path.
  EXPECT_EQ(cc::path_error(t.file("a.txt/x")), "Not a directory");
}

// The section table reader behind the pnach, tune and elf tools: each name
// ends at its NUL or at the reach limit (and says which), a name outside the
// name table is empty, and a name table past the end of the file gives none.
TEST(ConsoleCommon, SectionHeadersAndTheirNames) {
  // Writes little-endian, lowest byte first.
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  // The first name takes 5 bytes and a NUL, so the second starts at 6. The table is 306 bytes
  // long, which puts the third offset, 400, outside it.
  const std::string names = std::string(".t\xe9xt") + '\0' + std::string(300, 'A');
  // The names are padded to 512 bytes, followed by three headers of 40 bytes.
  std::string b = names + std::string(512 - names.size(), '\0') + std::string(3 * 40, '\0');
  const std::uint32_t offsets[3] = {0, 6, 400};
  for (int i = 0; i < 3; ++i) put32(b, 512 + 40 * i, offsets[i]);
  // Section 0 doubles as the name table, which is what the last argument of section_headers
  // selects.
  put32(b, 512 + 16, 0);                                 // the name table's offset
  put32(b, 512 + 20, std::uint32_t(names.size()));      // and size
  std::vector<cc::SectionHeader> h = cc::section_headers(b, 512, 3, 40, 0);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].name, ".t\xe9xt");
  EXPECT_TRUE(h[0].ended);
  EXPECT_EQ(cc::ascii_or_replacement(h[0].name), ".t\xef\xbf\xbdxt");
  EXPECT_EQ(h[1].name, std::string(cc::kMaxSectionName, 'A'));
  EXPECT_FALSE(h[1].ended);
  EXPECT_EQ(h[2].name, "");
  // w holds the header's 32-bit words, so w[5] is the size field at byte 20.
  EXPECT_EQ(h[0].w[5], names.size());
  // One byte more than the file holds makes the whole name table unusable, so even the sound first
  // name comes back empty.
  put32(b, 512 + 20, std::uint32_t(b.size() + 1));
  for (const cc::SectionHeader& s : cc::section_headers(b, 512, 3, 40, 0)) EXPECT_EQ(s.name, "");
}
