// Python's random generator: the Mersenne Twister (MT19937) seeded and drawn
// word for word as CPython's random.Random is, so that a tool seeded with the
// same int or text repeats the shuffle and the numbers of the program it
// stands for on every machine. Not for security.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vove {

struct PyRandom {
  std::array<std::uint32_t, 624> mt{};
  int index = 624;  // the next word of mt to hand out; at 624 the state is refilled first

  // Seeded as random.seed(0): a tool's draws never depend on the machine.
  PyRandom() { seed_int(0); }
  explicit PyRandom(std::int64_t n) { seed_int(n); }

  // random.seed(n) for an int: the key is |n| in 32-bit words, low first.
  void seed_int(std::int64_t n);
  // random.seed(s) for a str (given as its UTF-8) or bytes: the key is the big
  // integer of s followed by its SHA-512 digest.
  void seed_text(const std::string& s);
  // The reference set-up from a key of 32-bit words (at least one).
  void init_by_array(const std::vector<std::uint32_t>& key);

  // The next 32-bit word.
  std::uint32_t genrand_uint32();
  // random.random(): a double in [0, 1) from two words.
  double random();
  // random.uniform(lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * random(); }
  // random.getrandbits(k) for k in 0..64; other k raise ValueError.
  std::uint64_t getrandbits(int k);
  // random._randbelow(n): an int in [0, n), drawing k = n.bit_length() bits at
  // a time until one fits. n = 0 raises ValueError (Python would loop forever).
  std::uint64_t randbelow(std::uint64_t n);
  // random.shuffle(items) in place.
  template <class T>
  void shuffle(std::vector<T>& items) {
    for (std::uint64_t i = items.size(); i > 1; --i) {
      std::uint64_t j = randbelow(i);
      std::swap(items[i - 1], items[j]);
    }
  }
};

}  // namespace vove
