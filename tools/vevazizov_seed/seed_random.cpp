// The seed tools' repeatable random generator: MT19937 seeded from a text the
// way Python's random.seed(str) does (the text's bytes followed by their
// SHA-512 digest, read as one big-endian integer), so that a seeded shuffle
// gives the same order on every machine. Not for security.
#include <cstring>

#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed {

namespace {

// A text seed becomes a reproducible stream of numbers in a fixed chain. The constructor joins the
// seed with its sha512 digest, cuts the bytes into 32-bit words and hands them to init_by_array,
// which fills the 624-word state mt and sets index. From then on genrand is the single source of
// output and advances index; getrandbits and randbelow draw from it. Results therefore depend on
// the exact number and order of draws, and any change to these steps changes every seeded order.
const std::uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// The count must be from 1 to 63, because a shift by 64 is undefined; the calls here use 1 to 61.
inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace

std::string sha512(const std::string& data) {
  std::uint64_t h[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                        0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  std::string msg = data;
  // The length is taken from the input before padding, and in bits, as SHA-512 requires.
  std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Padding is a 0x80 byte, then zeros up to 112 modulo 128, which leaves 16 bytes for the length.
  // A 3-byte text fills one block (3 + 1 + 108 + 16 = 128), while a 112-byte one spills into a
  // second.
  msg += static_cast<char>(0x80);
  while (msg.size() % 128 != 112) msg += '\0';
  // The length field is 128 bits wide; its upper half is zero because the count fits in 64 bits.
  msg.append(8, '\0');
  for (int i = 7; i >= 0; --i) msg += static_cast<char>((bits >> (i * 8)) & 0xFF);
  for (size_t off = 0; off < msg.size(); off += 128) {
    std::uint64_t w[80];
    for (int t = 0; t < 16; ++t) {
      std::uint64_t v = 0;
      // The unsigned cast matters: a negative char would be sign-extended and overwrite the bytes
      // already gathered.
      for (int b = 0; b < 8; ++b) v = (v << 8) | static_cast<unsigned char>(msg[off + t * 8 + b]);
      w[t] = v;
    }
    for (int t = 16; t < 80; ++t) {
      std::uint64_t s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7);
      std::uint64_t s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 80; ++t) {
      std::uint64_t t1 = hh + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + K512[t] + w[t];
      std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
      // The registers move down from last to first so that each reads its neighbour's old value; e
      // must take d before d is overwritten.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the block's result to h, rather than replacing h, carries the state into the next
    // block.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::string out;
  // The digest is 64 raw bytes, high byte first, not hex text.
  for (std::uint64_t v : h)
    for (int i = 7; i >= 0; --i) out += static_cast<char>((v >> (i * 8)) & 0xFF);
  return out;
}

PyRandom::PyRandom(const std::string& seed) {
  std::string bytes = seed + sha512(seed);
  std::vector<std::uint32_t> key;
  // 32-bit words of the big-endian integer, least significant first.
  for (size_t end = bytes.size(); end > 0;) {
    // Words are cut from the end, so the leftover bytes form the top word. A one-byte seed gives
    // 65 bytes: 16 full words and a last word holding the seed byte alone.
    size_t start = end >= 4 ? end - 4 : 0;
    std::uint32_t w = 0;
    for (size_t i = start; i < end; ++i) w = (w << 8) | static_cast<unsigned char>(bytes[i]);
    key.push_back(w);
    end = start;
  }
  while (key.size() > 1 && key.back() == 0) key.pop_back();
  // Zero words at the top were dropped because the key's length steers the mixing. The key is
  // never empty, since at least one word is kept, and init_by_array relies on that when it reads
  // key[0].
  init_by_array(key);
}

void PyRandom::init_by_array(const std::vector<std::uint32_t>& key) {
  mt[0] = 19650218U;
  for (int i = 1; i < 624; ++i) mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  int i = 1;
  size_t j = 0;
  size_t n = key.size();
  // There is a step for each state word or each key word, whichever are more; a shorter key is
  // reused from its start.
  for (size_t k = n > 624 ? n : 624; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
    ++i, ++j;
    if (i >= 624) {
      // Slot 0 takes the last word before i returns to 1, so the next step, which reads mt[i - 1],
      // continues the chain.
      mt[0] = mt[623];
      i = 1;
    }
    if (j >= n) j = 0;
  }
  // i carries on from the first pass and must not be reset. With a key of up to 624 words it
  // starts at 2, and 623 steps touch each slot from 1 to 623 once.
  for (int k = 623; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= 624) {
      mt[0] = mt[623];
      i = 1;
    }
  }
  // A fixed top bit guarantees that the state is not all zero, from which the generator would
  // yield only zeros.
  mt[0] = 0x80000000U;
  // An index of 624 marks the state as used up, so the first genrand call regenerates it.
  index = 624;
}

std::uint32_t PyRandom::genrand() {
  if (index >= 624) {
    // The state is renewed in place and in ascending order: from k = 227 on, (k + 397) % 624
    // points at words already renewed in this pass.
    for (int k = 0; k < 624; ++k) {
      std::uint32_t y = (mt[k] & 0x80000000U) | (mt[(k + 1) % 624] & 0x7fffffffU);
      mt[k] = mt[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
    }
    index = 0;
  }
  std::uint32_t y = mt[index++];
  // These shifts scramble only the returned copy; mt keeps the raw word that the next renewal
  // needs.
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

// k must be from 1 to 64. Above 32 the first draw gives the low word and the second the high bits,
// so for k = 40 the second is shifted right by 24 and 8 bits remain.
std::uint64_t PyRandom::getrandbits(int k) {
  if (k <= 32) return genrand() >> (32 - k);
  std::uint64_t a = genrand();
  std::uint64_t b = genrand() >> (64 - k);
  return (b << 32) | a;
}

// Draws as many bits as n has and rejects results that are too large, which keeps every value
// equally likely where a remainder would not. For n = 5 it draws 3 bits, 0 to 7, and retries on 5,
// 6 or 7. n must be at least 1, and the number of draws consumed varies.
std::uint64_t PyRandom::randbelow(std::uint64_t n) {
  int k = 0;
  for (std::uint64_t v = n; v; v >>= 1) ++k;
  std::uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return r;
}

}  // namespace vevazizov::seed
