// Base64: the encoder, and the decoder under each set of rules its users pick.
// The rules differ where the callers did before they shared one decoder:
// uploads are strict, mail headers skip what is not base64 but refuse a lone
// leftover character, and the desktop program also reads the URL-safe
// alphabet and never refuses.
#include "runtime/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace b64 = vove::b64;

constexpr b64::DecodeRules kUpload{.strict = true};
constexpr b64::DecodeRules kMail{};
constexpr b64::DecodeRules kDesktop{.url_safe_too = true, .lone_char_fails = false};

const std::optional<std::string> kRefused;

TEST(Base64, EncodesPaddedWithoutLineBreaks) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"Hello", "SGVsbG8="},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const Case& c : cases) EXPECT_EQ(b64::encode(c.in), c.out) << c.in;
}

TEST(Base64, DecodesUnderEachSetOfRules) {
  struct Case {
    std::string in;
    std::optional<std::string> upload, mail, desktop;
  };
  const std::vector<Case> cases{
      {"", "", "", ""},
      {"YWJj", "abc", "abc", "abc"},
      {"YWI=", "ab", "ab", "ab"},
      {"YQ==", "a", "a", "a"},
      // Bits below the last whole byte are dropped, whatever their value.
      {"YR==", "a", "a", "a"},
      {"/+8=", "\xff\xef", "\xff\xef", "\xff\xef"},
      // Missing padding.
      {"YQ", kRefused, "a", "a"},
      {"YWI", kRefused, "ab", "ab"},
      {"YQ=", kRefused, "a", "a"},
      // Padding out of place.
      {"Y===", kRefused, kRefused, ""},
      {"====", kRefused, "", ""},
      {"Y=Q=", kRefused, "a", "a"},
      {"AB=C", kRefused, std::string("\0\x10", 2), std::string("\0\x10", 2)},
      {"YQ==YQ==", kRefused, "a\x06\x10", "a\x06\x10"},
      // White space and line breaks.
      {"YW J", kRefused, "ab", "ab"},
      {"SGVs bG8=\n", kRefused, "Hello", "Hello"},
      {"a G\nk=", kRefused, "hi", "hi"},
      // A lone character left over after the groups of four.
      {"A", kRefused, kRefused, ""},
      {"AAAAA", kRefused, kRefused, std::string(3, '\0')},
      // The URL-safe alphabet.
      {"-_8", kRefused, kRefused, "\xfb\xff"},
      {"-_8=", kRefused, kRefused, "\xfb\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b64::decode(c.in, kUpload), c.upload) << "upload: " << c.in;
    EXPECT_EQ(b64::decode(c.in, kMail), c.mail) << "mail: " << c.in;
    EXPECT_EQ(b64::decode(c.in, kDesktop), c.desktop) << "desktop: " << c.in;
  }
}

TEST(Base64, EveryByteStringComesBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t n = 0; n <= all.size(); n += 17) {
    const std::string bytes = all.substr(0, n);
    const std::string text = b64::encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    for (const b64::DecodeRules& rules : {kUpload, kMail, kDesktop}) EXPECT_EQ(b64::decode(text, rules), bytes) << n;
  }
}

}  // namespace
