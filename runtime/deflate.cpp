// DEFLATE encoding into a zlib stream: one final block with the fixed Huffman
// code, greedy LZ77 over hash chains of three-byte prefixes. Deliberately
// simple and deterministic: PNG and ZIP writers get the same bytes for the same
// input on every run and machine.
#include <array>
#include <cstring>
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

// Bits are packed least significant first; whole bytes go out as they fill.
struct BitOut {
  std::string& s;
  std::uint64_t acc = 0;
  int n = 0;
  void put(std::uint32_t v, int count) {
    acc |= static_cast<std::uint64_t>(v) << n;
    n += count;
    if (n >= 32) {
      char b[4] = {static_cast<char>(acc), static_cast<char>(acc >> 8), static_cast<char>(acc >> 16),
                   static_cast<char>(acc >> 24)};
      s.append(b, 4);
      acc >>= 32;
      n -= 32;
    }
  }
  void flush() {
    while (n > 0) {
      s.push_back(static_cast<char>(acc));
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

}  // namespace

std::string zlib_compress(const std::string& data) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::int64_t n = static_cast<std::int64_t>(data.size());
  std::string out;
  out.reserve(data.size() + data.size() / 8 + 16);
  out.push_back(static_cast<char>(0x78));
  out.push_back(static_cast<char>(0xDA));
  BitOut bits{out};
  bits.put(3, 3);  // BFINAL 1, BTYPE 01

  // prev is a ring of one window: a chain is never followed past 32,768 bytes
  // back, and a slot is reused only once its position is that far behind
  // every later search.
  std::vector<std::int64_t> head(32768, -1);
  std::vector<std::int64_t> prev(kWindow, -1);
  auto insert = [&](std::int64_t j) {
    std::uint32_t h = hash3(p + j);
    prev[j & (kWindow - 1)] = head[h];
    head[h] = j;
  };

  std::int64_t i = 0;
  while (i < n) {
    int best = 0;
    std::int64_t dist = 0;
    if (i + 2 < n) {
      int max = n - i < kMaxMatch ? static_cast<int>(n - i) : kMaxMatch;
      std::int64_t cand = head[hash3(p + i)];
      for (int seen = 0; cand >= 0 && i - cand <= kWindow && seen < kMaxChain; ++seen) {
        // Only a strictly longer match replaces the best, and it must then
        // agree at the byte just past the best length: a cheap test first.
        if (p[cand + best] == p[i + best]) {
          int len = match_length(p + cand, p + i, max);
          if (len > best) {
            best = len;
            dist = i - cand;
            if (len == max) break;
          }
        }
        cand = prev[cand & (kWindow - 1)];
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
  bits.flush();

  std::uint32_t a = adler32(data.data(), data.size());
  char t[4] = {static_cast<char>(a >> 24), static_cast<char>(a >> 16), static_cast<char>(a >> 8),
               static_cast<char>(a)};
  out.append(t, 4);
  return out;
}

}  // namespace vove::zip
