// DEFLATE encoding into a zlib stream: one final block with the fixed Huffman
// code, greedy LZ77 over hash chains of three-byte prefixes. Deliberately
// simple and deterministic: PNG and ZIP writers get the same bytes for the same
// input on every run and machine.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/deflate_tables.h"
#include "runtime/zlib.h"

namespace vove::zip {
namespace {

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr std::int64_t kWindow = 32768;
constexpr int kMaxChain = 128;

constexpr std::uint32_t reverse(std::uint32_t v, int n) {
  std::uint32_t r = 0;
  for (int i = 0; i < n; ++i, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

// Everything the encoder looks up per symbol, in the bit order it is written
// (Huffman codes go out most significant bit first, so they are stored
// reversed).
struct Codes {
  std::uint16_t lit_code[288];
  std::uint8_t lit_len[288];
  std::uint8_t len_sym[kMaxMatch + 1];  // match length -> index into kLenBase
  std::uint8_t dist_sym[kWindow + 1];   // distance -> index into kDistBase
  std::uint8_t dist_code[30];
};

constexpr Codes make_codes() {
  Codes c{};
  for (int v = 0; v < 288; ++v) {
    std::uint32_t code = 0;
    int len = 0;
    if (v < 144) code = 0x30 + v, len = 8;
    else if (v < 256) code = 0x190 + (v - 144), len = 9;
    else if (v < 280) code = v - 256, len = 7;
    else code = 0xC0 + (v - 280), len = 8;
    c.lit_code[v] = static_cast<std::uint16_t>(reverse(code, len));
    c.lit_len[v] = static_cast<std::uint8_t>(len);
  }
  for (int len = kMinMatch, k = 0; len <= kMaxMatch; ++len) {
    while (k + 1 < 29 && kLenBase[k + 1] <= len) ++k;
    c.len_sym[len] = static_cast<std::uint8_t>(k);
  }
  for (int dist = 1, d = 0; dist <= kWindow; ++dist) {
    while (d + 1 < 30 && kDistBase[d + 1] <= dist) ++d;
    c.dist_sym[dist] = static_cast<std::uint8_t>(d);
  }
  for (int d = 0; d < 30; ++d) c.dist_code[d] = static_cast<std::uint8_t>(reverse(d, 5));
  return c;
}

constexpr Codes kCodes = make_codes();

// Bits are packed least significant first; whole bytes go out as they fill,
// into room the caller has made for all of them.
struct BitOut {
  unsigned char* at;
  std::uint64_t acc = 0;
  int n = 0;
  void put(std::uint32_t v, int count) {
    acc |= static_cast<std::uint64_t>(v) << n;
    n += count;
    if (n >= 32) {
      at[0] = static_cast<unsigned char>(acc);
      at[1] = static_cast<unsigned char>(acc >> 8);
      at[2] = static_cast<unsigned char>(acc >> 16);
      at[3] = static_cast<unsigned char>(acc >> 24);
      at += 4;
      acc >>= 32;
      n -= 32;
    }
  }
  void flush() {
    while (n > 0) {
      *at++ = static_cast<unsigned char>(acc);
      acc >>= 8;
      n -= 8;
    }
    n = 0;
    acc = 0;
  }
};

inline std::uint32_t hash3(const unsigned char* p) {
  return static_cast<std::uint32_t>((p[0] & 31) << 10 ^ p[1] << 5 ^ p[2]);
}

// Equal bytes at a and b, up to max.
inline int match_length(const unsigned char* a, const unsigned char* b, int max) {
  int k = 0;
  while (k + 8 <= max) {
    std::uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) {
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return k + (__builtin_ctzll(x ^ y) >> 3);
      break;
    }
    k += 8;
  }
  while (k < max && a[k] == b[k]) ++k;
  return k;
}

// The match search keeps the chain of three-byte hashes above only as
// counts, and walks two finer chains instead; the matches it finds, and so
// the output, are exactly those of walking the hash chain itself:
//
// - A candidate can end up as the match only if it shares at least the first
//   three bytes (shorter matches are written as literals), and the first
//   such candidate on the hash chain gives the first best. It is the first on
//   the chain of positions whose three bytes hash alike under a finer hash,
//   which holds few that do not share them (the hash above drops three bits
//   of the first byte, so "a" and "A" start alike).
// - After it, only a candidate sharing more than the best length, so at
//   least four bytes, can replace the best; those lie on the chain of
//   positions whose first four bytes hash alike, in the same order. On
//   tables of fixed-width records, where most positions of a column have the
//   same three bytes and the hash chain is one long list of near misses,
//   that chain is a few entries long.
// - The hash chain's limit of kMaxChain entries becomes a limit on rank: each
//   position keeps its ordinal among the positions of its hash, and a
//   candidate's rank on the hash chain is the newest ordinal of that hash
//   minus its own. Every candidate that shares three bytes is on the hash
//   chain, so its rank is defined.
// Ordinals are kept modulo 2^16: a candidate inside the window is fewer
// than 32,768 positions of its hash behind the newest, so the difference
// still gives its rank.
struct Slot {
  std::uint16_t back3;    // to the previous position of the same finer three-byte hash
  std::uint16_t back4;    // to the previous position of the same four-byte hash
  std::uint16_t ordinal;  // how many positions of its three-byte hash came up to it
};
// Distances past the window are all kFar: a chain only goes back, and a
// position out of one search's window is out of every later one's.
constexpr std::uint32_t kFar = 0xFFFF;
// A head's value for a hash not seen yet: lies beyond any window.
constexpr std::int64_t kNoPos = -(std::int64_t{1} << 31);

inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline std::uint16_t back_to(std::int64_t from, std::int64_t to) {
  const std::uint64_t d = static_cast<std::uint64_t>(from - to);
  return static_cast<std::uint16_t>(d < kFar ? d : kFar);
}

// The match search and the symbol output over the whole input. Pos is the
// narrowest signed type that holds every position.
template <class Pos>
unsigned char* encode(const unsigned char* p, std::int64_t n, unsigned char* at, bool last = true) {
  BitOut bits{at};
  bits.put(last ? 3 : 2, 3);  // BFINAL, BTYPE 01
  // How many positions each three-byte hash has had, the newest position of
  // each finer hash, and a ring of slots: one window, or the whole input
  // when it is shorter (a chain is never followed past 32,768 bytes back,
  // and a slot is reused only once its position is that far behind every
  // later search). The finer hashes only decide how many positions that do
  // not share the bytes a chain holds; their tables grow with the input up
  // to a size that keeps such positions rare, so that a small input does not
  // pay for clearing large tables.
  const int size_bits = std::bit_width(static_cast<std::uint64_t>(n));
  const int fine3_bits = std::clamp(size_bits + 1, 10, 17);
  const int fine4_bits = std::clamp(size_bits, 10, 16);
  const std::int64_t ring_mask = std::min<std::int64_t>(kWindow, std::int64_t{1} << size_bits) - 1;
  auto fine3 = [&](const unsigned char* q) {
    return ((q[0] | q[1] << 8 | q[2] << 16) * 2654435761u) >> (32 - fine3_bits);
  };
  auto fine4 = [&](const unsigned char* q) { return (load32(q) * 2246822519u) >> (32 - fine4_bits); };
  std::vector<std::uint16_t> count(32768, 0);
  std::vector<Pos> head3(std::size_t{1} << fine3_bits, static_cast<Pos>(kNoPos));
  std::vector<Pos> head4(std::size_t{1} << fine4_bits, static_cast<Pos>(kNoPos));
  std::vector<Slot> ring_store(static_cast<std::size_t>(ring_mask + 1), Slot{kFar, kFar, 0});
  Slot* ring = ring_store.data();
  auto insert = [&](std::int64_t j) {
    Slot& s = ring[j & ring_mask];
    s.ordinal = ++count[hash3(p + j)];
    Pos& h3 = head3[fine3(p + j)];
    s.back3 = back_to(j, h3);
    h3 = static_cast<Pos>(j);
    // The last three positions have no four bytes: they can match no more
    // than three, which never replaces a best.
    if (j + 3 < n) {
      Pos& h4 = head4[fine4(p + j)];
      s.back4 = back_to(j, h4);
      h4 = static_cast<Pos>(j);
    }
  };

  std::int64_t i = 0;
  while (i < n) {
    int best = 0;
    std::int64_t dist = 0;
    if (i + 2 < n) {
      const int max = n - i < kMaxMatch ? static_cast<int>(n - i) : kMaxMatch;
      const unsigned char* here = p + i;
      const std::int64_t lo = i - kWindow;  // candidates before lo are out of the window
      const std::uint16_t newest = count[hash3(here)];
      // The nearest candidate sharing three bytes, if it is among the first
      // kMaxChain of the hash chain.
      std::int64_t cand = head3[fine3(here)];
      for (; cand >= lo; cand -= ring[cand & ring_mask].back3) {
        if (p[cand] != here[0] || p[cand + 1] != here[1] || p[cand + 2] != here[2]) continue;
        if (static_cast<std::uint16_t>(newest - ring[cand & ring_mask].ordinal) < kMaxChain) {
          best = match_length(p + cand, here, max);
          dist = i - cand;
        }
        break;
      }
      if (best && best < max) {
        // Then those that share four bytes, older than it and of a rank
        // below kMaxChain. Only a strictly longer match replaces the best,
        // so among equally long matches the nearest wins.
        const std::uint32_t first4 = load32(here);
        std::int64_t c = head4[fine4(here)];
        while (c >= cand) c -= ring[c & ring_mask].back4;
        for (; c >= lo; c -= ring[c & ring_mask].back4) {
          if (load32(p + c) != first4) continue;  // only hashes alike
          if (static_cast<std::uint16_t>(newest - ring[c & ring_mask].ordinal) >= kMaxChain) break;
          // A longer match must agree at the byte just past the best length:
          // a cheap test first.
          if (p[c + best] != here[best]) continue;
          const int len = match_length(p + c, here, max);
          if (len > best) {
            best = len;
            dist = i - c;
            if (len == max) break;
          }
        }
      }
    }
    if (best >= kMinMatch) {
      int k = kCodes.len_sym[best];
      int sym = 257 + k;
      bits.put(kCodes.lit_code[sym], kCodes.lit_len[sym]);
      if (kLenExtra[k]) bits.put(static_cast<std::uint32_t>(best - kLenBase[k]), kLenExtra[k]);
      int d = kCodes.dist_sym[dist];
      bits.put(kCodes.dist_code[d], 5);
      if (kDistExtra[d]) bits.put(static_cast<std::uint32_t>(dist - kDistBase[d]), kDistExtra[d]);
      for (std::int64_t j = i; j < i + best; ++j)
        if (j + 2 < n) insert(j);
      i += best;
    } else {
      bits.put(kCodes.lit_code[p[i]], kCodes.lit_len[p[i]]);
      if (i + 2 < n) insert(i);
      ++i;
    }
  }
  bits.put(kCodes.lit_code[256], kCodes.lit_len[256]);
  if (!last) {
    // An empty stored block brings the stream to a byte boundary, so the
    // next piece's block can simply follow these bytes.
    bits.put(0, 3);
    bits.flush();
    const unsigned char sync[4] = {0, 0, 0xFF, 0xFF};
    std::memcpy(bits.at, sync, 4);
    return bits.at + 4;
  }
  bits.flush();
  return bits.at;
}

}  // namespace

std::string zlib_compress(const std::string& data) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  // No symbol takes more than 9 bits per input byte it stands for (a
  // literal 8 or 9, a match of 3 bytes at most 25), so the stream fits in
  // the header, 9 bits a byte, the block's 3 header and 7 end bits, and the
  // checksum.
  std::string out(2 + (9 * static_cast<std::size_t>(n) + 10 + 7) / 8 + 4, '\0');
  unsigned char* start = reinterpret_cast<unsigned char*>(out.data());
  start[0] = 0x78;
  start[1] = 0xDA;
  unsigned char* end =
      n <= INT32_MAX ? encode<std::int32_t>(p, n, start + 2) : encode<std::int64_t>(p, n, start + 2);
  const std::uint32_t a = adler32(data.data(), data.size());
  const unsigned char t[4] = {static_cast<unsigned char>(a >> 24), static_cast<unsigned char>(a >> 16),
                              static_cast<unsigned char>(a >> 8), static_cast<unsigned char>(a)};
  std::memcpy(end, t, 4);
  out.resize(static_cast<std::size_t>(end + 4 - start));
  // A well-compressed input would otherwise hold its whole worst case.
  if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
  return out;
}

std::string deflate_piece(const char* data, std::size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  std::string out((9 * n + 10 + 7) / 8 + 8, '\0');
  unsigned char* start = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* end = n <= INT32_MAX ? encode<std::int32_t>(p, static_cast<std::int64_t>(n), start, false)
                                      : encode<std::int64_t>(p, static_cast<std::int64_t>(n), start, false);
  out.resize(static_cast<std::size_t>(end - start));
  return out;
}

std::string deflate_end() { return std::string("\x03\x00", 2); }

}  // namespace vove::zip
