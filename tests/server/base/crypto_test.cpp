/*
 * Checks the hashing, key derivation, comparison and random helpers on text and on binary data.
 * Fixed tables cover the edge cases, while SHA-256 and PBKDF2 are also compared with Python's
 * hashlib, which serves as an independent reference. Inputs go to Python in hexadecimal, one case
 * per line, and the answers come back in the same order, so results are matched by index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/base/base.h"
#include "support/harness.h"
#include "support/python_oracle.h"

namespace {

// Takes numbers rather than a literal so that a NUL can stand anywhere in the string without
// ending it.
std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(static_cast<char>(c));
  return s;
}

// Deterministic inputs of many lengths and every byte value, including NUL and
// bytes above 127, so hashing is checked on binary data and not only on text.
std::vector<std::string> generated_inputs() {
  std::vector<std::string> out;
  unsigned x = 12345;
  // The lengths sit around SHA-256's 64-byte blocks. Padding needs at least 9 bytes, so 55 bytes
  // still fit in one block and 56 spill into a second; 119 = 64 + 55 is the same edge one block
  // later.
  for (size_t len : {0, 1, 3, 31, 32, 55, 56, 63, 64, 65, 119, 128, 1000, 4097}) {
    std::string s;
    for (size_t i = 0; i < len; ++i) {
      // Unsigned arithmetic wraps, so the sequence is the same on every run.
      x = x * 1103515245u + 12345u;
      s.push_back(static_cast<char>((x >> 16) & 0xff));
    }
    out.push_back(s);
  }
  return out;
}

std::string hex_of(const std::string& s) {
  return hex_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

bool is_lower_hex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

TEST(Crypto, HexEncodeIsLowerCaseHighNibbleFirst) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {bytes_of({0}), "00"},
      {bytes_of({0xff, 0x0f, 0xa0, 0x01}), "ff0fa001"},
      {"AZ", "415a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(c.in), c.want);
}

TEST(Crypto, Sha256KnownValues) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Sha256AgreesWithPythonOnGeneratedInputs) {
  auto inputs = generated_inputs();
  std::string feed;
  // The empty input becomes an empty line. The script's [:-1] drops just the piece after the last
  // newline, so that empty line still gets its answer.
  for (const auto& s : inputs) feed += hex_of(s) + "\n";
  auto want = zt::python_lines(
      "import sys,hashlib\n"
      "for l in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(hashlib.sha256(bytes.fromhex(l)).hexdigest())\n",
      feed).lines;
  // Stops here on a short answer, since the loop below indexes want by input.
  ASSERT_EQ(want.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_EQ(sha256_hex(inputs[i]), want[i]) << "input length " << inputs[i].size();
}

TEST(Crypto, Pbkdf2AgreesWithPython) {
  struct Case {
    std::string password, salt;
    int iterations;
  };
  auto gen = generated_inputs();
  // gen is indexed by position in the length list: gen[4] has 32 bytes, gen[3] 31, gen[12] 1000
  // and gen[2] 3.
  std::vector<Case> cases = {
      {"password", "salt", 1},
      {"password", "salt", 2},
      {"", "", 1},
      {gen[4], gen[3], 3},       // binary password and salt
      {gen[12], gen[2], 5},      // password longer than one HMAC block
      {"correct horse", "0123456789abcdef0123456789abcdef", 1000},
      // The stored form: a 32-character hexadecimal salt text and 210000 rounds.
      {"secret-pass", "9f5ba20053f3e4cffb35eb4710a66388", 210000},
  };
  // With an empty password and salt the line is two spaces and the count; split(' ') keeps both
  // empty fields, where a bare split() would lose them.
  std::string feed;
  for (const auto& c : cases)
    feed += hex_of(c.password) + " " + hex_of(c.salt) + " " + std::to_string(c.iterations) + "\n";
  auto want = zt::python_lines(
      "import sys,hashlib\n"
      "for l in sys.stdin.read().split('\\n')[:-1]:\n"
      "    p,s,n=l.split(' ')\n"
      "    print(hashlib.pbkdf2_hmac('sha256',bytes.fromhex(p),bytes.fromhex(s),int(n),32).hex())\n",
      feed).lines;
  ASSERT_EQ(want.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string got = pbkdf2_hex(cases[i].password, cases[i].salt, cases[i].iterations);
    EXPECT_EQ(got.size(), 64u);
    EXPECT_EQ(got, want[i]) << "case " << i;
  }
}

// A count of zero or less gives an empty string, which can't equal a 64-character stored hash.
TEST(Crypto, Pbkdf2WithoutPositiveIterationsMatchesNothing) {
  for (int n : {0, -1, -210000}) EXPECT_EQ(pbkdf2_hex("password", "salt", n), "") << n;
}

TEST(Crypto, SameSecretComparesLengthAndEveryByte) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"xbc", "abc", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "a", false},
      {bytes_of({0, 1}), bytes_of({0, 1}), true},
      {bytes_of({0, 1}), bytes_of({0, 2}), false},
      {std::string(64, 'f'), std::string(64, 'f'), true},
      {std::string(63, 'f') + "e", std::string(64, 'f'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_secret(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(Crypto, RandomHexHasTheAskedLengthAndVaries) {
  EXPECT_EQ(random_hex(0), "");
  for (size_t n : {1, 6, 16, 32, 300}) {
    std::string a = random_hex(n), b = random_hex(n);
    EXPECT_EQ(a.size(), 2 * n);
    EXPECT_TRUE(is_lower_hex(a)) << a;
    // Shorter values may repeat by chance: two single random bytes agree once in 256 draws, six
    // bytes about once in 2^48.
    if (n >= 6) {
      EXPECT_NE(a, b);
    }
  }
}
