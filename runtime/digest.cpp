/*
 * Computes MD5, SHA-1, SHA-256 and SHA-512 digests and returns them as lower-case hex. The
 * one-shot MD5 and SHA-2 functions build a padded copy of the whole message and run the rounds
 * over it, while the Sha256 and Sha1 objects take data in pieces and hold back at most an
 * unfinished 64-byte block between calls. Their hex() sends the padding through update() and so
 * changes the state: call it once, after the last piece. On x86-64 the Sha256 object uses the
 * processor's SHA instructions when present and otherwise falls back to portable rounds with the
 * same result.
 */
#include "runtime/digest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vove {
namespace {

// n must lie strictly between 0 and the word's width, because a shift by the full width is
// undefined; the rotation amounts used in the SHA-2 code all do.
template <class Word>
Word rotr(Word x, int n) { return (x >> n) | (x << (8 * sizeof(Word) - n)); }
std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The message with its padding: 0x80, zeros up to 56 mod 64, and the bit
// length as a 64-bit number, big-endian (the SHA family) or little-endian (MD5).
// SHA-512 works on 128-byte blocks with a 128-bit length: zeros up to 112 mod
// 128, then the length's high 64 bits (zero for any string we can hold).
std::string padded(const std::string& data, bool little_endian = false, std::size_t block = 64) {
  std::string m = data;
  std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  const std::size_t length_bytes = block / 8;
  // The marker byte is added even when the data already fills a block. With 64-byte blocks, 55
  // bytes of data still fit in one block, while 56 bytes spill into a second.
  m += static_cast<char>(0x80);
  while (m.size() % block != block - length_bytes) m += '\0';
  // Adds nothing for 64-byte blocks; for 128-byte blocks it writes the upper eight bytes of the
  // length.
  m.append(length_bytes - 8, '\0');
  for (int i = 0; i < 8; ++i) m += static_cast<char>((bits >> (8 * (little_endian ? i : 7 - i))) & 0xFF);
  return m;
}

template <class Word>
Word big_endian(const std::string& m, std::size_t at) {
  Word v = 0;
  // The cast to unsigned char matters: where char is signed, a byte of 0x80 or more would be
  // sign-extended and overwrite the bits already gathered.
  for (std::size_t k = 0; k < sizeof(Word); ++k) v = (v << 8) | static_cast<unsigned char>(m[at + k]);
  return v;
}

// Writes every nibble from the top, leading zeros included, so the length is fixed: 64 characters
// for eight 32-bit words, 40 for the five of SHA-1.
template <class Word, std::size_t N>
std::string hex_words(const Word (&h)[N]) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (Word v : h)
    for (int shift = 8 * sizeof(Word) - 4; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
  return out;
}

// One entry per round, in round order. The portable rounds read them singly and sha256_ni loads
// them four at a time, so the layout must stay contiguous.
const std::uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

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

// SHA-256 and SHA-512 are one construction over 32-bit and 64-bit words:
// they differ in the round constants, the number of rounds and the rotation
// amounts of the four mixing functions.
struct Sha256Params {
  using Word = std::uint32_t;
  static constexpr int rounds = 64;
  static constexpr const Word* K = K256;
  // In s0 and s1 the third number is a plain right shift, while in S0 and S1 all three are
  // rotations.
  static constexpr int s0[3] = {7, 18, 3}, s1[3] = {17, 19, 10}, S0[3] = {2, 13, 22}, S1[3] = {6, 11, 25};
};
struct Sha512Params {
  using Word = std::uint64_t;
  static constexpr int rounds = 80;
  static constexpr const Word* K = K512;
  static constexpr int s0[3] = {1, 8, 7}, s1[3] = {19, 61, 6}, S0[3] = {28, 34, 39}, S1[3] = {14, 18, 41};
};

// h holds the initial state on entry and is overwritten with the digest, so each caller passes a
// fresh local array.
template <class P>
std::string sha2_hex(const std::string& data, typename P::Word (&h)[8]) {
  using Word = typename P::Word;
  constexpr std::size_t block = 16 * sizeof(Word);
  const std::string m = padded(data, false, block);
  Word w[P::rounds];
  for (std::size_t blk = 0; blk < m.size(); blk += block) {
    for (int t = 0; t < 16; ++t) w[t] = big_endian<Word>(m, blk + sizeof(Word) * t);
    // Each new word depends on words 2, 7, 15 and 16 places back, so the schedule has to be filled
    // in ascending order. Sums wrap at the word size, as the algorithm requires.
    for (int t = 16; t < P::rounds; ++t) {
      Word s0 = rotr(w[t - 15], P::s0[0]) ^ rotr(w[t - 15], P::s0[1]) ^ (w[t - 15] >> P::s0[2]);
      Word s1 = rotr(w[t - 2], P::s1[0]) ^ rotr(w[t - 2], P::s1[1]) ^ (w[t - 2] >> P::s1[2]);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < P::rounds; ++t) {
      // The (e & f) ^ (~e & g) term takes each bit from f where e has a 1 and from g where it has
      // a 0. Here k is the eighth working variable; the round constants are P::K.
      Word t1 = k + (rotr(e, P::S1[0]) ^ rotr(e, P::S1[1]) ^ rotr(e, P::S1[2])) + ((e & f) ^ (~e & g)) + P::K[t] + w[t];
      // The last term is the bitwise majority of a, b and c.
      Word t2 = (rotr(a, P::S0[0]) ^ rotr(a, P::S0[1]) ^ rotr(a, P::S0[2])) + ((a & b) ^ (a & c) ^ (b & c));
      // The variables move along from the last to the first so that each receives its neighbour's
      // old value; t1 and t2 were computed beforehand for the same reason.
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the block's result to the state it started from chains the blocks together.
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    h[4] += e; h[5] += f; h[6] += g; h[7] += k;
  }
  return hex_words(h);
}

}  // namespace

std::string sha512_hex(const std::string& data) {
  std::uint64_t h[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                        0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  return sha2_hex<Sha512Params>(data, h);
}

// Needs the whole input in memory plus a padded copy, and always runs the portable rounds; large
// inputs are better fed to a Sha256 object piece by piece.
std::string sha256_hex(const std::string& data) {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  return sha2_hex<Sha256Params>(data, h);
}

namespace {

#if defined(__x86_64__)
// SHA-256 with the processor's SHA extensions: the same compression function,
// several times faster, for the hashes of multi-gigabyte game files.
bool have_sha_ni() {
  // The processor is queried on the first call only, and the language makes the initialisation of
  // this static thread-safe.
  static const bool yes = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Both flags must be saved now, because the next query overwrites c.
    const bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // Bit 29 of EBX in leaf 7 reports the SHA extensions. SSSE3 and SSE4.1 are needed too, for the
    // byte shuffle, align and blend steps in sha256_ni.
    return sse41 && ssse3 && (b & (1u << 29));
  }();
  return yes;
}

// The target attribute lets these instructions compile without enabling them for the whole build,
// so call this only after have_sha_ni() has returned true. It reads blocks x 64 bytes from p,
// which needs no alignment, and updates h in place.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_ni(std::uint32_t* h, const unsigned char* p, std::size_t blocks) {
  // Reverses the bytes within each 32-bit lane, turning big-endian message words into native ones.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
  // The round instruction wants the state as the two groups a, b, e, f and c, d, g, h, not in
  // array order; these four steps regroup it once for the whole run of blocks.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  for (; blocks; --blocks, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i m[16];
    for (int g = 0; g < 16; ++g) {
      // m[g] holds schedule words 4g to 4g + 3. The first four vectors come straight from the
      // message and the other twelve are derived from them.
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), mask);
      } else {
        // The align step picks out the words 7 places back, which straddle two vectors. msg1
        // contributes the terms from 16 and 15 places back, and msg2 then adds the ones from 2
        // places back.
        __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(m[g - 4], m[g - 3]), _mm_alignr_epi8(m[g - 1], m[g - 2], 4));
        m[g] = _mm_sha256msg2_epu32(x, m[g - 1]);
      }
      __m128i msg = _mm_add_epi32(m[g], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K256 + 4 * g)));
      // Each call does two rounds with the lower two words of msg, and the shuffle brings the
      // upper two down for the second call. After two rounds the old a, b, e, f are the new c, d,
      // g, h, which is why the two state variables swap roles between the calls.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  // Undoes the regrouping, so that h is back in the order the portable code and hex_words expect.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}
#endif

}  // namespace

// Folds exactly 64 bytes into h. Both paths leave the same state, so they can be mixed within one
// message.
void Sha256::block(const unsigned char* p) {
#if defined(__x86_64__)
  if (have_sha_ni()) {
    sha256_ni(h, p, 1);
    return;
  }
#endif
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t)
    w[t] = static_cast<std::uint32_t>(p[4 * t]) << 24 | static_cast<std::uint32_t>(p[4 * t + 1]) << 16 |
           static_cast<std::uint32_t>(p[4 * t + 2]) << 8 | p[4 * t + 3];
  // The same schedule and rounds as sha2_hex with the SHA-256 amounts written out; a change to one
  // must be made in the other.
  for (int t = 16; t < 64; ++t) {
    std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K256[t] + w[t];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d;
  h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

// Tops up a partly filled buffer first, then hashes whole blocks straight from the caller's
// memory, and keeps the rest. On return used is below 64. With used = 60 and n = 200, 4 bytes
// complete the buffer, three blocks are hashed directly and 4 bytes remain.
void Sha256::update(const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  total += n;
  if (used) {
    std::size_t take = std::min<std::size_t>(n, 64 - used);
    std::memcpy(buf + used, p, take);
    used += static_cast<std::uint32_t>(take);
    p += take;
    n -= take;
    // Still short of a block means that all the input has been copied, so nothing is left to
    // process.
    if (used < 64) return;
    block(buf);
    used = 0;
  }
#if defined(__x86_64__)
  if (n >= 64 && have_sha_ni()) {
    // Passing all the blocks in one call regroups the state only once; the loop below then finds
    // nothing to do.
    sha256_ni(h, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
#endif
  for (; n >= 64; p += 64, n -= 64) block(p);
  if (n) std::memcpy(buf, p, n);
  used = static_cast<std::uint32_t>(n);
}

std::string Sha256::hex() {
  // Taken before the padding, because update() adds the padding bytes to total as well.
  const std::uint64_t bits = total * 8;
  const unsigned char pad = 0x80;
  update(&pad, 1);
  const unsigned char zero[64] = {};
  // Brings the buffer to 56 bytes, leaving room for the length. If the marker left 61 bytes in
  // use, 59 zeros finish that block and put 56 in the next. At most 63 zeros are needed, so the
  // array suffices.
  update(zero, (used <= 56 ? 56 - used : 120 - used));
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // These eight bytes complete the last block, which makes update() run it, and h is final
  // afterwards.
  update(len, 8);
  return hex_words(h);
}

void Sha1::block(const unsigned char* p) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = static_cast<std::uint32_t>(p[4 * t]) << 24 | static_cast<std::uint32_t>(p[4 * t + 1]) << 16 |
           static_cast<std::uint32_t>(p[4 * t + 2]) << 8 | p[4 * t + 3];
  // The one-bit rotation is applied to the XOR of four earlier words, so the words must be built
  // in order.
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f, k;
    // The 80 rounds fall into four groups of 20, each with its own mixing function and constant:
    // choice, parity, majority, then parity again.
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    std::uint32_t tmp = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    // c takes the rotated old b, so this must come before b is overwritten.
    c = rotl(b, 30);
    b = a;
    a = tmp;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}

// Buffers as Sha256::update does, with the same bound on used, but each block goes through the
// portable rounds.
void Sha1::update(const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  total += n;
  if (used) {
    std::size_t take = std::min<std::size_t>(n, 64 - used);
    std::memcpy(buf + used, p, take);
    used += static_cast<std::uint32_t>(take);
    p += take;
    n -= take;
    if (used < 64) return;
    block(buf);
    used = 0;
  }
  for (; n >= 64; p += 64, n -= 64) block(p);
  if (n) std::memcpy(buf, p, n);
  used = static_cast<std::uint32_t>(n);
}

std::string Sha1::hex() {
  const std::uint64_t bits = total * 8;
  const unsigned char pad = 0x80;
  update(&pad, 1);
  const unsigned char zero[64] = {};
  // Same padding arithmetic as in Sha256::hex(), since SHA-1 also ends its last block with an
  // eight-byte big-endian bit length.
  update(zero, (used <= 56 ? 56 - used : 120 - used));
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(len, 8);
  return hex_words(h);
}

std::string sha1_hex(const std::string& data) {
  Sha1 s;
  s.update(data.data(), data.size());
  return s.hex();
}

// RFC 1321: little-endian words in and out.
std::string md5_hex(const std::string& data) {
  static const std::uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  // Left-rotation amounts, one per round, repeating in fours within each group of 16.
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  const std::string m = padded(data, true);
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(m.data() + off + 4 * i);
      // Only the top byte needs the cast: shifted by 24 as an int it could reach the sign bit,
      // whereas the other three stay well inside.
      w[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      // g selects the message word. Each group of 16 rounds uses all 16 words once in a different
      // order; the second group begins with words 1, 6 and 11.
      if (i < 16) f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) % 16;
      else f = c ^ (b | ~d), g = (7 * i) % 16;
      // d is saved because it becomes the next a, while the old a is still needed in the sum for
      // b.
      const std::uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl(a + f + k[i] + w[g], r[i]);
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }
  std::string out;
  char buf[4];
  for (std::uint32_t v : h)
    for (int i = 0; i < 4; ++i) {
      // Bytes go out lowest first, which is why hex_words cannot be used here: 0x67452301 is
      // written as 01234567.
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>((v >> (8 * i)) & 0xFF));
      out += buf;
    }
  return out;
}

}  // namespace vove
