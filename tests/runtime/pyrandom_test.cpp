// Python's random generator against python3's own: int seeds and text seeds
// (random.seed(str), the seeding of the seed tools), the raw words across the
// state refills, random(), uniform(), getrandbits at the word edges,
// randrange and shuffle.
#include "runtime/pyrandom.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"

namespace {

// Each case line is "i <int>" or "t <hex of the seed text>"; each answer line
// holds every draw of one freshly seeded generator.
const char* const kScript = R"(import sys, random
for line in sys.stdin:
    kind, _, arg = line.rstrip('\n').partition(' ')
    if kind == 'i':
        random.seed(int(arg))
    else:
        b = bytes.fromhex(arg)
        try:
            random.seed(b.decode())
        except UnicodeDecodeError:
            random.seed(b)
    out = [str(random.getrandbits(32)) for _ in range(1300)]
    out += [repr(random.random()), repr(random.uniform(-3, 7))]
    out += [str(random.getrandbits(k)) for k in (0, 1, 7, 31, 32, 33, 63, 64)]
    out += [str(random.randrange(n)) for n in (1, 2, 3, 10, 2**32 - 1, 2**32, 2**32 + 1, 2**63 + 5, 2**64 - 1)]
    x = list(range(12))
    random.shuffle(x)
    out += [str(v) for v in x]
    print(' '.join(out))
)";

std::string draws(vove::PyRandom& r) {
  std::string out;
  auto add = [&out](const std::string& w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  for (int n = 0; n < 1300; ++n) add(std::to_string(r.genrand_uint32()));
  add(vove::float_repr(r.random()));
  add(vove::float_repr(r.uniform(-3, 7)));
  for (int k : {0, 1, 7, 31, 32, 33, 63, 64}) add(std::to_string(r.getrandbits(k)));
  for (std::uint64_t n : {std::uint64_t(1), std::uint64_t(2), std::uint64_t(3), std::uint64_t(10),
                          std::uint64_t(0xFFFFFFFFu), std::uint64_t(1) << 32, (std::uint64_t(1) << 32) + 1,
                          (std::uint64_t(1) << 63) + 5, std::numeric_limits<std::uint64_t>::max()})
    add(std::to_string(r.randbelow(n)));
  std::vector<int> x{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  r.shuffle(x);
  for (int v : x) add(std::to_string(v));
  return out;
}

TEST(PyRandom, MatchesPythonForIntAndTextSeeds) {
  std::vector<std::int64_t> ints = {0, 1, -1, 42, -5, 4294967295LL, 4294967296LL, -4294967296LL,
                                    std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  std::vector<std::string> texts = {"", "abc", "x", "caf\xC3\xA9 \xE2\x82\xAC", std::string(5, '\0'),
                                    std::string("\0\0ab", 4), "\xFF\xFE not UTF-8", std::string(3000, 'q')};
  std::mt19937_64 gen(20261218);
  for (int n = 0; n < 20; ++n) ints.push_back(static_cast<std::int64_t>(gen() >> (gen() % 64)));
  for (int n = 0; n < 12; ++n) {
    // Lengths around the four-byte word edges, and some past the 624 words of
    // the state, which take the longer mixing loop.
    std::size_t len = n < 9 ? n : 2490 + gen() % 20;
    std::string t;
    for (std::size_t i = 0; i < len; ++i) t.push_back(static_cast<char>(gen() & 0xFF));
    texts.push_back(t);
  }
  std::string input;
  for (std::int64_t i : ints) input += "i " + std::to_string(i) + "\n";
  for (const std::string& t : texts) input += "t " + zt_hex::to_hex(t) + "\n";
  zt::PythonRun py = zt::python_lines(kScript, input, 120000);
  ASSERT_EQ(py.lines.size(), ints.size() + texts.size()) << py.err;
  for (std::size_t k = 0; k < ints.size(); ++k) {
    vove::PyRandom r(ints[k]);
    EXPECT_EQ(draws(r), py.lines[k]) << "seed " << ints[k];
  }
  for (std::size_t k = 0; k < texts.size(); ++k) {
    vove::PyRandom r;
    r.seed_text(texts[k]);
    EXPECT_EQ(draws(r), py.lines[ints.size() + k]) << "text seed " << zt_hex::to_hex(texts[k]);
  }
}

TEST(PyRandom, DefaultSeedAndBadArguments) {
  vove::PyRandom unseeded, zero(0);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(unseeded.genrand_uint32(), zero.genrand_uint32());
  auto failure = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const vove::PyErr& e) {
      return e.type + ": " + e.what();
    }
    return std::string("no error");
  };
  vove::PyRandom r(7);
  EXPECT_EQ(failure([&] { r.getrandbits(-1); }), "ValueError: number of bits must be non-negative");
  EXPECT_EQ(failure([&] { r.getrandbits(65); }), "ValueError: number of bits must be at most 64 here");
  EXPECT_EQ(failure([&] { r.randbelow(0); }), "ValueError: empty range for randrange()");
  // A failed call draws nothing.
  vove::PyRandom fresh(7);
  EXPECT_EQ(r.genrand_uint32(), fresh.genrand_uint32());
}

}  // namespace
