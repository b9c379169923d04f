// The seed tools' repeatable random generator: MT19937 seeded from a text the
// way Python's random.seed(str) does (the text's bytes followed by their
// SHA-512 digest, read as one big-endian integer), so that a seeded shuffle
// gives the same order on every machine. Not for security.
#include <string>

#include "runtime/digest.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed {

PyRandom::PyRandom(const std::string& seed) {
  // 32-bit words of the big-endian integer, least significant first. The
  // digest's 64 bytes are the low 16 words exactly, so its hex reads off in
  // groups of eight digits and the text's bytes start on a word of their own.
  const std::string digest = vove::sha512_hex(seed);
  std::vector<std::uint32_t> key;
  for (size_t end = digest.size(); end > 0; end -= 8)
    key.push_back(static_cast<std::uint32_t>(std::stoul(digest.substr(end - 8, 8), nullptr, 16)));
  for (size_t end = seed.size(); end > 0;) {
    size_t start = end >= 4 ? end - 4 : 0;
    std::uint32_t w = 0;
    for (size_t i = start; i < end; ++i) w = (w << 8) | static_cast<unsigned char>(seed[i]);
    key.push_back(w);
    end = start;
  }
  while (key.size() > 1 && key.back() == 0) key.pop_back();
  init_by_array(key);
}

void PyRandom::init_by_array(const std::vector<std::uint32_t>& key) {
  mt[0] = 19650218U;
  for (int i = 1; i < 624; ++i) mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  int i = 1;
  size_t j = 0;
  size_t n = key.size();
  for (size_t k = n > 624 ? n : 624; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
    ++i, ++j;
    if (i >= 624) {
      mt[0] = mt[623];
      i = 1;
    }
    if (j >= n) j = 0;
  }
  for (int k = 623; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= 624) {
      mt[0] = mt[623];
      i = 1;
    }
  }
  mt[0] = 0x80000000U;
  index = 624;
}

std::uint32_t PyRandom::genrand() {
  if (index >= 624) {
    for (int k = 0; k < 624; ++k) {
      std::uint32_t y = (mt[k] & 0x80000000U) | (mt[(k + 1) % 624] & 0x7fffffffU);
      mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
    }
    index = 0;
  }
  std::uint32_t y = mt[index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

std::uint64_t PyRandom::getrandbits(int k) {
  if (k <= 32) return genrand() >> (32 - k);
  std::uint64_t a = genrand();
  std::uint64_t b = genrand() >> (64 - k);
  return (b << 32) | a;
}

std::uint64_t PyRandom::randbelow(std::uint64_t n) {
  int k = 0;
  for (std::uint64_t v = n; v; v >>= 1) ++k;
  std::uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return r;
}

}  // namespace vevazizov::seed
