// Host names in ASCII form: the telling cases, and generated names and code
// point lists against Python's "idna" and "punycode" codecs where the
// simplified mapping agrees with them.
#include <gtest/gtest.h>

#include <random>

#include "py_oracle.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "support/hex_text.h"

namespace {

using vove::urlp::idna_encode;
using vove::urlp::punycode;

TEST(Idna, Hosts) {
  struct Case {
    std::string host;
    const char* want;  // null: no value
  };
  const std::string long_ascii(63, 'a');
  const Case cases[] = {
      {"b\xC3\xBC" "cher.lan", "xn--bcher-kva.lan"},
      {"m\xC3\xBC" "nchen", "xn--mnchen-3ya"},
      {"\xE4\xBE\x8B\xE5\xAD\x90", "xn--fsqu00a"},
      {"B\xC3\xBC" "cher.LAN", "xn--bcher-kva.LAN"},  // the ASCII label keeps its capitals
      {"B\xC3\x9C" "CHER", "xn--bcher-kva"},
      {"stra\xC3\x9F" "e.lan", "strasse.lan"},
      {"\xE4\xBE\x8B\xE5\xAD\x90\xE3\x80\x82\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "xn--fsqu00a.xn--zckzah"},
      {"\xC3\xBC\xEF\xBC\x8E" "a\xEF\xBD\xA1" "b", "xn--tda.a.b"},
      {"\xE4\xBE\x8B\xE5\xAD\x90\xE3\x80\x82", "xn--fsqu00a."},
      {"\xC3\xBC.", "xn--tda."},
      {"b\xC3\xBC\xC2\xAD" "cher", "xn--bcher-kva"},        // soft hyphen
      {"b\xC3\xBC\xE2\x80\x8D" "cher", "xn--bcher-kva"},    // zero-width joiner
      {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xC2\xAD", "abc"},  // becomes ASCII: no prefix
      {"\xF0\x9D\x90\x80\xC3\xBC", "xn--A-eha"},  // normalised after lower-casing: stays upper-case
      {"\xCE\xA3\xCE\xB1\xCE\xA3", "xn--mxa8ab"},     // final sigma at the end of the label
      {"a..\xC3\xBC", nullptr},
      {"..\xC3\xBC", nullptr},
      {".", nullptr},
      {"\xC3\xBC..", nullptr},
      {"XN--b\xC3\xBC" "cher", nullptr},
      {"\xEF\xBD\x98\xEF\xBD\x8E--\xC3\xBC", nullptr},  // full-width "xn--" after normalisation
      {"\xC2\xAD\xE2\x80\x8B", nullptr},                  // nothing left of the label
  };
  for (const auto& c : cases) {
    auto got = idna_encode(c.host);
    if (c.want) {
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.host;
    } else {
      EXPECT_FALSE(got) << c.host << " -> " << *got;
    }
  }
  // Label lengths: 63 bytes pass, 64 do not, before and after encoding.
  EXPECT_EQ(idna_encode(long_ascii + ".\xC3\xBC").value_or("<none>"), long_ascii + ".xn--tda");
  EXPECT_FALSE(idna_encode(long_ascii + "a.\xC3\xBC"));
  EXPECT_EQ(idna_encode(std::string(55, 'a') + "\xC3\xBC").value_or("<none>"), "xn--" + std::string(55, 'a') + "-8yf");
  EXPECT_FALSE(idna_encode(std::string(56, 'a') + "\xC3\xBC"));
  std::vector<std::uint32_t> distinct;
  for (std::uint32_t i = 0; i < 30; ++i) distinct.push_back(0x4E00 + i * 37);
  EXPECT_FALSE(idna_encode(vove::from_u32(distinct)));  // 30 code points, more than 63 bytes encoded
  std::string same;
  for (int i = 0; i < 30; ++i) same += "\xE4\xBE\x8B";
  EXPECT_EQ(idna_encode(same).value_or("<none>").size(), 36u);  // repeats encode compactly
  std::string huge;
  for (int i = 0; i < 100000; ++i) huge += "\xC3\xBC";
  EXPECT_FALSE(idna_encode(huge));  // refused without encoding it
}

TEST(Idna, PunycodeSamples) {
  // Samples of the Punycode definition.
  struct Case {
    std::vector<std::uint32_t> cps;
    const char* want;
  };
  const Case cases[] = {
      {{0x644, 0x64A, 0x647, 0x645, 0x627, 0x628, 0x62A, 0x643, 0x644, 0x645, 0x648, 0x634, 0x639, 0x631, 0x628,
        0x64A, 0x61F},
       "egbpdaj6bu4bxfgehfvwxn"},
      {{0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}, "ihqwcrb4cv8a8dqg056pqjye"},
      {{'3', 0x5E74, 'B', 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}, "3B-ww4c5e180e575a65lsy2b"},
      {{'-', '>', ' ', '$', '1', '.', '0', '0', ' ', '<', '-'}, "-> $1.00 <--"},
      {{}, ""},
      {{'a'}, "a-"},
      {{0x10FFFF}, "dn32g"},
  };
  for (const auto& c : cases) EXPECT_EQ(punycode(c.cps), c.want) << c.want;
}

TEST(Idna, GeneratedAgreeWithPython) {
  // Characters whose simplified mapping equals the full nameprep: ASCII
  // letters and digits, Latin-1 and Cyrillic letters of both cases, CJK,
  // kana and Hangul; label separators of all four kinds.
  std::vector<std::string> pool = {"a", "z", "Q", "0", "-", "\xC3\xA9", "\xC3\x89", "\xC3\xBC", "\xC3\x9C",
                                   "\xC3\x9F", "\xC3\xB8", "\xD0\x96", "\xD0\xB6", "\xD1\x8F", "\xE4\xBE\x8B",
                                   "\xE5\xAD\x90", "\xE3\x83\x86", "\xE3\x81\x82", "\xED\x95\x9C", "\xEA\xB0\x80",
                                   "\xC2\xAD", "\xE2\x80\x8B", "\xEF\xBC\xA1", "\xEF\xBD\x81"};
  const char* seps[] = {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::mt19937 rng(3);
  auto below = [&](std::size_t n) { return rng() % n; };
  std::vector<std::string> hosts, cases;
  for (int i = 0; i < 3000; ++i) {
    std::string h;
    std::size_t labels = 1 + below(3);
    for (std::size_t l = 0; l < labels; ++l) {
      if (l) h += seps[below(4)];
      std::size_t n = below(8) == 0 ? 40 + below(40) : below(12);
      for (std::size_t k = 0; k < n; ++k) h += pool[below(pool.size())];
    }
    if (below(8) == 0) h += seps[below(4)];
    if (h.empty()) h.push_back('x');
    hosts.push_back(h);
    cases.push_back(zt_hex::to_hex(h));
  }
  const char* script = R"(
import sys
for line in sys.stdin:
    h = bytes.fromhex(line.strip()).decode("utf-8")
    try: print(h.encode("idna").decode("ascii"))
    except UnicodeError: print("<none>")
)";
  auto answers = zt_num::py_answers(script, cases);
  for (std::size_t i = 0; i < hosts.size(); ++i)
    EXPECT_EQ(idna_encode(hosts[i]).value_or("<none>"), answers[i]) << hosts[i];
}

TEST(Idna, PunycodeAgreesWithPython) {
  std::mt19937 rng(9);
  auto below = [&](std::size_t n) { return static_cast<std::uint32_t>(rng() % n); };
  std::vector<std::vector<std::uint32_t>> inputs;
  std::vector<std::string> cases;
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::uint32_t> cps(below(30));
    for (auto& c : cps) {
      switch (below(4)) {
        case 0: c = below(128); break;
        case 1: c = 0x80 + below(0x780); break;
        case 2: c = 0x3000 + below(0x7000); break;
        default: c = below(0x110000); break;
      }
    }
    std::string line;
    for (auto c : cps) line += std::to_string(c) + " ";
    inputs.push_back(cps);
    cases.push_back(line);
  }
  const char* script = R"(
import sys
for line in sys.stdin:
    print("".join(chr(int(x)) for x in line.split()).encode("punycode").hex())
)";
  auto answers = zt_num::py_answers(script, cases);
  for (std::size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(zt_hex::to_hex(punycode(inputs[i])), answers[i]) << cases[i];
}

}  // namespace
