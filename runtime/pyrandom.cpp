// Python's Mersenne Twister: the reference MT19937 with Python's init_by_array
// seeding and its ways of building ints and floats from the 32-bit words.
#include "runtime/pyrandom.h"

#include "runtime/digest.h"
#include "runtime/errors.h"

namespace vove {

namespace {
constexpr int N = 624;
constexpr int M = 397;
}  // namespace

void PyRandom::seed_int(std::int64_t n) {
  // Python seeds with abs(n); the magnitude of the most negative value still
  // fits an unsigned word pair.
  std::uint64_t mag = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
  std::vector<std::uint32_t> key;
  while (mag) {
    key.push_back(static_cast<std::uint32_t>(mag & 0xFFFFFFFFu));
    mag >>= 32;
  }
  if (key.empty()) key.push_back(0);
  init_by_array(key);
}

void PyRandom::seed_text(const std::string& s) {
  // 32-bit words of the big-endian integer s + sha512(s), least significant
  // first. The digest's 64 bytes are the low 16 words exactly, so its hex reads
  // off in groups of eight digits and the text's bytes start on a word of
  // their own.
  const std::string digest = sha512_hex(s);
  std::vector<std::uint32_t> key;
  for (std::size_t end = digest.size(); end > 0; end -= 8)
    key.push_back(static_cast<std::uint32_t>(std::stoul(digest.substr(end - 8, 8), nullptr, 16)));
  for (std::size_t end = s.size(); end > 0;) {
    std::size_t start = end >= 4 ? end - 4 : 0;
    std::uint32_t w = 0;
    for (std::size_t i = start; i < end; ++i) w = (w << 8) | static_cast<unsigned char>(s[i]);
    key.push_back(w);
    end = start;
  }
  // Leading zero bytes of the text add nothing to the integer, so its word
  // count is that of its highest set bit.
  while (key.size() > 1 && key.back() == 0) key.pop_back();
  init_by_array(key);
}

void PyRandom::init_by_array(const std::vector<std::uint32_t>& key) {
  // An empty key seeds as the key {0}, the key of the int 0.
  static const std::vector<std::uint32_t> zero{0};
  const std::vector<std::uint32_t>& words = key.empty() ? zero : key;
  mt[0] = 19650218u;
  for (int i = 1; i < N; ++i)
    mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  const std::size_t n = words.size();
  int i = 1;
  std::size_t j = 0;
  for (std::size_t k = n > std::size_t(N) ? n : std::size_t(N); k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + words[j] + static_cast<std::uint32_t>(j);
    ++i, ++j;
    if (i >= N) {
      mt[0] = mt[N - 1];
      i = 1;
    }
    if (j >= n) j = 0;
  }
  for (int k = N - 1; k > 0; --k) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= N) {
      mt[0] = mt[N - 1];
      i = 1;
    }
  }
  mt[0] = 0x80000000u;  // a non-zero state whatever the key
  index = N;
}

std::uint32_t PyRandom::genrand_uint32() {
  if (index >= N) {
    // The reference refill in three runs, so that no word needs a modulo:
    // the refill runs once per 624 outputs of every seeded simulation.
    auto twist = [&](int k, int next, int far) {
      std::uint32_t y = (mt[k] & 0x80000000u) | (mt[next] & 0x7FFFFFFFu);
      mt[k] = mt[far] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
    };
    int k = 0;
    for (; k < N - M; ++k) twist(k, k + 1, k + M);
    for (; k < N - 1; ++k) twist(k, k + 1, k + M - N);
    twist(N - 1, 0, M - 1);
    index = 0;
  }
  std::uint32_t y = mt[index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

double PyRandom::random() {
  const std::uint32_t a = genrand_uint32() >> 5, b = genrand_uint32() >> 6;
  return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
}

std::uint64_t PyRandom::getrandbits(int k) {
  if (k < 0) throw PyErr("ValueError", "number of bits must be non-negative");
  if (k > 64) throw PyErr("ValueError", "number of bits must be at most 64 here");
  if (k == 0) return 0;
  if (k <= 32) return genrand_uint32() >> (32 - k);
  // Words fill the result from its low end; the last one keeps its top bits.
  const std::uint64_t low = genrand_uint32();
  const std::uint64_t high = genrand_uint32() >> (64 - k);
  return (high << 32) | low;
}

std::uint64_t PyRandom::randbelow(std::uint64_t n) {
  if (n == 0) throw PyErr("ValueError", "empty range for randrange()");
  int k = 0;
  for (std::uint64_t v = n; v; v >>= 1) ++k;
  std::uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return r;
}

}  // namespace vove
