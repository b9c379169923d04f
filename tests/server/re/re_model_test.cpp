// The analyser's building blocks: bounded reads, JSON-safe text, address
// helpers, string extraction and the ZIP directory reader.
#include <gtest/gtest.h>

#include "server/re/re.h"

namespace {

using re::Rd;

// Reads outside the data give 0 or an empty string and do not throw. Offsets near UINT64_MAX are
// here because adding a length to them wraps round to a small number that would pass a plain end
// check.
TEST(ReModel, BoundedReads) {
  std::string d("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
  Rd le{d, true}, be{d, false};
  EXPECT_EQ(le.u32(0), 0x04030201u);
  EXPECT_EQ(be.u32(0), 0x01020304u);
  EXPECT_EQ(le.u32(7), 0u);  // three bytes left
  // Offset plus 4 wraps to 2, which is inside the ten bytes.
  EXPECT_EQ(le.u32(UINT64_MAX - 1), 0u);
  // A 64-bit read is two 32-bit reads, each with its own check. Six bytes are left at offset 4:
  // the low half is whole, the high half has two of its four bytes and counts as 0.
  EXPECT_EQ(le.u64(4), 0x0000000008070605ull);  // the high half lies past the end
  // The high half would start at offset 1 after wrapping, where four bytes do exist, so the result
  // is 0 only if the wrap is noticed.
  EXPECT_EQ(le.u64(UINT64_MAX - 2), 0u);
  EXPECT_EQ(le.u16(9), 0u);
  EXPECT_EQ(le.cstr(8, 100), std::string("\x09\x0a"));
  EXPECT_EQ(le.cstr(10, 100), "");
  // The explicit length keeps the bytes after the NUL, which the literal alone would lose.
  std::string z("ab\0cd", 5);
  EXPECT_EQ((Rd{z, true}.cstr(0, 100)), "ab");
  EXPECT_FALSE(le.fits(UINT64_MAX, 2));
}

TEST(ReModel, JsonSafeText) {
  struct Case {
    std::string in, out;
  };
  // Valid UTF-8, tabs and line ends pass unchanged. Other control bytes, and each byte of a broken
  // or cut sequence, become \x and two hex digits. The literal "A\x1b" "B" is split because B
  // would otherwise be read as another hex digit.
  const Case cases[] = {
      {std::string("A\x1b" "B"), "A\\x1bB"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"x\xc3", "x\\xc3"},
      {"\xf5\x80\x80", "\\xf5\\x80\\x80"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"tab\there\r\n", "tab\there\r\n"},
      {std::string("\0", 1), "\\x00"},
  };
  for (const auto& c : cases) EXPECT_EQ(re::jstr(c.in).as_string(), c.out);
  EXPECT_EQ(re::hex(0), "0x0");
  EXPECT_EQ(re::hex(4198400), "0x401000");
  EXPECT_EQ(re::hex(UINT64_MAX), "0xffffffffffffffff");
  EXPECT_TRUE(re::starts("abc", "bc", 1));
  EXPECT_FALSE(re::starts("abc", "bcd", 1));
  EXPECT_FALSE(re::starts("abc", "a", 9));
}

TEST(ReModel, AddressesAndSymbols) {
  EXPECT_EQ(re::parse_addr("0x401000"), 0x401000u);
  EXPECT_EQ(re::parse_addr("0X401000"), 0x401000u);
  EXPECT_EQ(re::parse_addr("4096"), 4096u);
  // A leading 0 means octal, as in C, so "010" is 8.
  EXPECT_EQ(re::parse_addr("010"), 8u);
  EXPECT_EQ(re::parse_addr("12zz"), 12u);
  EXPECT_EQ(re::parse_addr("0x"), 0u);  // the longest number at the start is the 0
  for (const char* bad : {"", "zz", "-5"}) {
    try {
      re::parse_addr(bad);
      // Reached only when parse_addr does not throw.
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Not an address: ") + bad);
    }
  }
  re::Report r;
  // File offset 0x410 lies 0x10 into .text, so it maps to 0x1000 + 0x10 = 0x1010. Offset 0x610
  // lies in .comment, which is not mapped, so the segment answers with 0x800 + 0x610 = 0xe10.
  re::Section text{".text", 0x1000, 0x400, 0x100, 0x100, "r-x", true};
  re::Section unmapped{".comment", 0, 0x600, 0x20, 0x20, "---", false};
  re::Section load{"LOAD", 0x800, 0x0, 0x1000, 0x1000, "r-x", true};
  r.sections = {text, unmapped};
  r.segments = {load};
  EXPECT_EQ(re::section_at(r, 0x410)->name, ".text");
  EXPECT_EQ(re::off_to_va(r, 0x410), 0x1010u);
  EXPECT_EQ(re::off_to_va(r, 0x610), 0xe10u);  // the unmapped section is skipped, the segment maps it
  EXPECT_EQ(re::va_to_off(r, 0x10), 0x610u);   // address 0 still takes part
  EXPECT_EQ(re::va_to_off(r, 0x5000), UINT64_MAX);
  r.symbols = {{"_main", "function", "global", "", 0x1000, 0, false, true},
               {"printf", "function", "global", "libc", 0, 0, true, false},
               {"Helper_Thing", "function", "local", "", 0x1040, 0, false, false}};
  EXPECT_EQ(re::find_symbol(r, "main")->name, "_main");
  // An import at address 0 has no code here to point at, so the lookup gives null although the
  // name is in the table.
  EXPECT_EQ(re::find_symbol(r, "printf"), nullptr);
  // Falls back to part of a name, ignoring case.
  EXPECT_EQ(re::find_symbol(r, "helper")->name, "Helper_Thing");
}

TEST(ReModel, Strings) {
  auto s = re::extract_strings(std::string("hello\0world", 11), 4, "");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].offset, 6u);
  EXPECT_EQ(s[1].enc, "ascii");
  std::string w(16, '\0');
  // The braces build a two-character string, the letter and a zero byte, which is UTF-16LE for
  // ASCII.
  for (char c : std::string("hello")) w += std::string{c, '\0'};
  w += std::string(4, '\0');
  s = re::extract_strings(w, 4, "");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text, "hello");
  EXPECT_EQ(s[0].enc, "utf-16le");
  EXPECT_EQ(s[0].offset, 16u);
  // A run is cut at 4000 characters and the character at the cut is dropped: 4000 + 1 + 999 =
  // 5000, so the second piece starts at 4001.
  s = re::extract_strings(std::string(5000, 'a'), 6, "");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].text.size(), 4000u);
  EXPECT_EQ(s[1].offset, 4001u);
  EXPECT_EQ(s[1].text.size(), 999u);
  s = re::extract_strings("..xABCx..", 3, "abc");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text, "..xABCx..");
  // The text is lowered before the comparison but the filter is not, so callers must pass it in
  // lower case.
  EXPECT_TRUE(re::extract_strings("..xABCx..", 3, "ABC").empty());
  EXPECT_EQ(re::string_tag("see https://example.org/x"), "url");
  EXPECT_EQ(re::string_tag("api_key=123"), "secret-like");
  EXPECT_EQ(re::string_tag("connect 10.0.0.1:8080"), "ip");
  EXPECT_EQ(re::string_tag("%s%d%x%s"), "");        // no space: no format tag
  EXPECT_EQ(re::string_tag("value is %d here"), "format");
  EXPECT_EQ(re::string_tag("\x01\x02\x03 https://a.b/c"), "");  // mostly not word-like
}

// Builds the 22-byte record that ends a ZIP file, with little-endian fields: n is the total number
// of entries, dir the offset of the directory, comment the declared comment length. The other
// fields stay zero.
std::string eocd(uint16_t n, uint32_t dir, uint16_t comment = 0) {
  std::string e("PK\x05\x06", 4);
  e += std::string(6, '\0');
  e += std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
  e += std::string(4, '\0');
  for (int i = 0; i < 4; ++i) e += static_cast<char>((dir >> (8 * i)) & 0xFF);
  e += std::string{static_cast<char>(comment & 0xFF), static_cast<char>(comment >> 8)};
  return e;
}

TEST(ReModel, ZipDirectory) {
  std::string err;
  // One byte less than the smallest possible archive, a lone end record.
  EXPECT_TRUE(re::zip_entries(std::string(21, 'x'), err).empty());
  EXPECT_EQ(err, "too small");
  err.clear();
  EXPECT_TRUE(re::zip_entries(eocd(0, 0), err).empty());
  EXPECT_EQ(err, "");
  EXPECT_TRUE(re::zip_entries(eocd(3, 0x500), err).empty());
  EXPECT_EQ(err, "central directory is damaged at 0x500");
  err.clear();
  // A comment length has 16 bits, so at most 65535 bytes can follow the record. With 65536 it lies
  // one byte beyond the reach of a search from the end.
  std::string far = eocd(0, 0) + std::string(65536, 'c');
  EXPECT_TRUE(re::zip_entries(far, err).empty());
  EXPECT_EQ(err, "no end-of-central-directory record");
}

}  // namespace
