// SHA-512, SHA-256, SHA-1 and MD5: standard test vectors, the padding boundaries, and
// generated inputs of every length up to a few blocks against Python's hashlib.
#include "runtime/digest.h"

#include <gtest/gtest.h>

#include <random>

#include "runtime/text.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "support/hex_text.h"

namespace {

TEST(Digest, StandardVectors) {
  struct Case { std::string in, sha512, sha256, sha1, md5; };
  // The 56-byte text leaves no room for the padding byte and the 8-byte length in a 64-byte block,
  // so a second one is needed. A million bytes fill exactly 15625 such blocks, and the padding
  // then takes a block of its own.
  const Case cases[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
      // Bytes as they are: a text with a UTF-8 character is hashed as its bytes.
      {"\xC3\xA9",
       "9e2ad28633f24451bd4f3c1cb20586a21a44c3aeedbdc01b9cc8fa72917ea7bd689c82b8bf1fef89b911cf8cc46fa2c1ccc10087b2094fd4d3350ecd88526a2c",
       "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c",
       "bf15be717ac1b080b4f1c456692825891ff5073d", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
  };
  for (const auto& c : cases) {
    // Only the length is printed on failure, since an input may be a million bytes long.
    EXPECT_EQ(vove::sha512_hex(c.in), c.sha512) << c.in.size();
    EXPECT_EQ(vove::sha256_hex(c.in), c.sha256) << c.in.size();
    EXPECT_EQ(vove::sha1_hex(c.in), c.sha1) << c.in.size();
    EXPECT_EQ(vove::md5_hex(c.in), c.md5) << c.in.size();
  }
}

// Binds to the function itself, which works only while to_hex has no overloads.
constexpr auto& hex = zt_hex::to_hex;

TEST(DigestPython, EveryLengthAroundTheBlockBoundaries) {
  // The standard fixes what mt19937 yields for a seed, so a failing length can be reproduced.
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (int n = 0; n <= 200; ++n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(rng() & 0xFF);
    inputs.push_back(s);
  }
  // 55 bytes plus the padding byte and 8 length bytes fill a 64-byte block exactly; 56 spill into
  // the next.
  inputs.push_back(std::string(55, 'x'));
  inputs.push_back(std::string(56, 'x'));
  inputs.push_back(std::string(64, 'x'));
  // SHA-512 has 128-byte blocks and a 16-byte length, so its limit lies between 111 and 112.
  inputs.push_back(std::string(111, 'x'));
  inputs.push_back(std::string(112, 'x'));
  inputs.push_back(std::string(128, 'x'));
  // Zero bytes must be hashed by the string's size and not end it early.
  inputs.push_back(std::string(4096 + 9, '\0'));
  inputs.push_back("caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80");
  // Hex keeps line feeds and zero bytes out of the pipe. The empty input becomes a blank line,
  // which fromhex reads as no bytes, so it still gets its row.
  std::string in;
  for (const auto& s : inputs) {
    in += hex(s);
    in += '\n';
  }
  // The columns come as SHA-256, SHA-1, MD5, SHA-512, unlike the order in the table above; the
  // indexes into want follow this one.
  const char* script =
      "import sys, hashlib\n"
      "for line in sys.stdin:\n"
      "    b = bytes.fromhex(line.strip())\n"
      "    print(hashlib.sha256(b).hexdigest(), hashlib.sha1(b).hexdigest(), hashlib.md5(b).hexdigest(),\n"
      "          hashlib.sha512(b).hexdigest())\n";
  std::vector<std::string> rows = zt::python_lines(script, in).lines;
  // Stops here if a row is missing, as the loop would otherwise read past the end of rows.
  ASSERT_EQ(rows.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::vector<std::string> want = vove::split_ws(rows[i]);
    ASSERT_EQ(want.size(), 4u);
    EXPECT_EQ(vove::sha256_hex(inputs[i]), want[0]) << "length " << inputs[i].size();
    EXPECT_EQ(vove::sha1_hex(inputs[i]), want[1]) << "length " << inputs[i].size();
    EXPECT_EQ(vove::md5_hex(inputs[i]), want[2]) << "length " << inputs[i].size();
    EXPECT_EQ(vove::sha512_hex(inputs[i]), want[3]) << "length " << inputs[i].size();
  }
}

}  // namespace
