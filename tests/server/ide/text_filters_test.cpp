// The byte-level text filters applied to command output.
#include <gtest/gtest.h>

#include "server/ide/ide.h"

namespace {

TEST(StripAnsi, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"a\r\nb", "a\nb"},
      {"10%\r20%\r", "10%\n20%\n"},
      {"\r", "\n"},
      {"x\x1b[?25", "x"},            // no final byte: dropped to the end
      {"x\x1b[", "x"},
      {"x\x1b", "x\x1b"},            // a lone escape is kept
      {"\x1b]0;title\x07", "\x1b]0;title\x07"},
      {"\x1b(B", "\x1b(B"},
      {"a\x1b[2Jb\x1b[10;5Hc", "abc"},
      {"\x1b[\x1b[m", "m"},          // "[" is itself a final byte
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(Utf8Clean, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\tb\nc", "a\tb\nc"},
      {"\xFF", "?"},
      {"x\xC3", "x?"},
      {"\xE2\x82", "??"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\r", "?"},
      {"\x1b\x07\x7f", "??\x7f"},
      {std::string("a\0b", 3), "a?b"},
      {"\xC0\x80", "\xC0\x80"},              // overlong forms pass
      {"\xED\xA0\x80", "\xED\xA0\x80"},      // so do surrogates
      {"\xF7\xBF\xBF\xBF", "\xF7\xBF\xBF\xBF"},
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\x80\xBF", "??"},
      {"\xC3" "A", "?A"},
      {"\xF0\x9F\x98", "???"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string got = utf8_clean(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_LE(got.size(), c.in.size());
  }
}

}  // namespace
