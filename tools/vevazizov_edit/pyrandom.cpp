// Python's Mersenne Twister, seeded as random.seed(n) seeds it, and the
// image-file test of the frame folders.
#include <set>

#include "runtime/text.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

// The seed's sign is dropped, so 5 and -5 give the same sequence. The magnitude is cut into 32-bit
// words, lowest first: 2^32 + 7 becomes the key {7, 1}.
PyRandom::PyRandom(int64_t seed) {
  mti = 625;
  std::vector<uint32_t> key;
  // Negating after the cast to unsigned keeps the smallest int64_t from overflowing.
  uint64_t mag = seed < 0 ? uint64_t(0) - uint64_t(seed) : uint64_t(seed);
  // Seed 0 still needs one word, because init_by_array reads key[0].
  if (mag == 0) key.push_back(0);
  while (mag) {
    key.push_back(uint32_t(mag & 0xFFFFFFFFu));
    mag >>= 32;
  }
  init_by_array(key);
}

void PyRandom::init_by_array(const std::vector<uint32_t>& key) {
  mt[0] = 19650218u;
  for (uint32_t i = 1; i < 624; ++i) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + i;
  // A full count makes the first genrand() renew the whole block before it hands out a word.
  mti = 624;
  const size_t K = key.size();
  size_t i = 1, j = 0;
  for (size_t k = std::max<size_t>(624, K); k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + uint32_t(j);
    ++i, ++j;
    if (i >= 624) mt[0] = mt[623], i = 1;
    if (j >= K) j = 0;
  }
  for (size_t k = 623; k; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - uint32_t(i);
    ++i;
    if (i >= 624) mt[0] = mt[623], i = 1;
  }
  mt[0] = 0x80000000u;
}

uint32_t PyRandom::genrand() {
  if (mti >= 624) {
    // The renewal runs in place: near the end, the wrapped indexes read words already renewed in
    // this pass, so the loop must go upwards.
    for (size_t k = 0; k < 624; ++k) {
      const uint32_t y = (mt[k] & 0x80000000u) | (mt[(k + 1) % 624] & 0x7FFFFFFFu);
      mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    }
    mti = 0;
  }
  uint32_t y = mt[size_t(mti++)];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

double PyRandom::random() {
  // 27 high bits and 26 high bits join into one 53-bit integer, which is scaled to [0, 1). The
  // draw for a must come before the one for b.
  const uint32_t a = genrand() >> 5, b = genrand() >> 6;
  return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
}

bool is_image_file(const std::string& path) {
  static const std::set<std::string> EXTS = {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".tif", ".tiff"};
  return EXTS.count(vove::lower(vevazizov::master::splitext(path).second)) > 0;
}

}  // namespace vevazizov::master_mk
