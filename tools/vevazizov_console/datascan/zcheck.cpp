// Whether the head of a file that starts like a zlib stream really holds one.
// The runtime's inflater decodes what it can and does not refuse incomplete
// codes or tell a sample that runs out from one that is broken; this check
// needs both answers, so it is a small strict decoder of its own that writes
// nothing: running out of input is "valid so far", any inconsistency is not.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/zlib.h"
#include "tools/vevazizov_console/datascan/datascan.h"

namespace vevazizov::datascan {
namespace {

// Decodes the DEFLATE blocks of a sample strictly enough to tell a broken stream from a cut one.
// zlib_sample_ok loops over the blocks with a Check, whose bits method feeds the Huffman decoding
// and throws when input runs out. Decoded bytes collect in out, which back references read and the
// closing Adler-32 covers. The two empty exception types leave any depth of decoding at once:
// Trunc for the end of the sample, Bad for an inconsistency.
struct Trunc {};
struct Bad {};

// A canonical Huffman code without a tree: count holds how many symbols have each code length, and
// symbol lists the symbols by length and then by value. count[0] is the number of symbols without
// a code.
struct Huff {
  std::int16_t count[16] = {};
  std::vector<std::int16_t> symbol;
};

// Base match lengths for symbols 257 to 285; kLext gives the extra bits to add. Symbol 266 has
// base 13 and one extra bit, so it means 13 or 14.
constexpr std::int16_t kLbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::int16_t kLext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same scheme for distances: distance symbol 4 has base 5 and one extra bit, so 5 or 6.
constexpr std::int16_t kDbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::int16_t kDext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::int16_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Returns 0 for a complete code, a positive number when bit patterns are left unused and a
// negative one when there are too many codes. Lengths must lie between 0 and 15. A set with no
// codes returns 0 too, but decoding with it never finds a symbol.
int construct(Huff& h, const std::int16_t* lengths, int n) {
  h.symbol.assign(std::size_t(n), 0);
  for (auto& c : h.count) c = 0;
  for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
  if (h.count[0] == n) return 0;
  // Patterns still free at each length. Lengths 1, 2, 2 go 1, then 0, a complete code; lengths 1,
  // 1, 1 go to -1 at once.
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left = 2 * left - h.count[len];
    if (left < 0) return left;
  }
  // Start of each length's run within symbol. Lengths 2, 1, 2 for symbols 0, 1, 2 store the order
  // 1, 0, 2.
  std::int16_t offs[16] = {};
  for (int len = 1; len < 15; ++len) offs[len + 1] = std::int16_t(offs[len] + h.count[len]);
  for (int s = 0; s < n; ++s)
    if (lengths[s]) h.symbol[std::size_t(offs[lengths[s]]++)] = std::int16_t(s);
  return left;
}

// Borrows the sample without copying it, so the sample must outlive the Check.
struct Check {
  Check(const unsigned char* d, std::int64_t n) : data(d), size(n) {}
  const unsigned char* data;
  std::int64_t size, pos = 0;
  std::uint32_t bitbuf = 0;
  int bitcnt = 0;
  std::string out;

  // Takes bits lowest first and loads whole bytes on demand, leaving at most 7 unread bits. Asking
  // for 0 bits returns 0 and reads nothing, which symbols without extra bits rely on.
  std::uint32_t bits(int n) {
    std::uint32_t v = bitbuf;
    while (bitcnt < n) {
      if (pos >= size) throw Trunc();
      v |= std::uint32_t(data[pos++]) << bitcnt;
      bitcnt += 8;
    }
    bitbuf = v >> n;
    bitcnt -= n;
    return v & ((1u << n) - 1);
  }

  // Adds one bit at a time and compares with the first code of each length. With lengths 1, 2, 2,
  // the bits 1 and 0 make code 2, the first of length two, which is symbol 1.
  int decode(const Huff& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= int(bits(1));
      int count = h.count[len];
      if (code - count < first) return h.symbol[std::size_t(index + (code - first))];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw Bad();
  }

  void stored() {
    // A stored block starts on a byte boundary. Fewer than 8 bits can be waiting, so dropping them
    // skips just the rest of the current byte.
    bitbuf = 0;
    bitcnt = 0;
    if (pos + 4 > size) throw Trunc();
    unsigned len = data[pos] | unsigned(data[pos + 1]) << 8;
    unsigned nlen = data[pos + 2] | unsigned(data[pos + 3]) << 8;
    pos += 4;
    // The second field must be the complement of the first, as 0xFFFA is for 5. Testing this
    // before the size means a corrupt length is not mistaken for a short sample.
    if (len != (~nlen & 0xFFFF)) throw Bad();
    if (pos + len > size) throw Trunc();
    out.append((const char*)data + pos, len);
    pos += len;
  }

  void codes(const Huff& lencode, const Huff& distcode) {
    for (;;) {
      int sym = decode(lencode);
      if (sym < 256) {
        out += char(sym);
      } else if (sym == 256) {
        return;
      } else {
        sym -= 257;
        // Symbols 286 and 287 have codes in the fixed table but no meaning.
        if (sym >= 29) throw Bad();
        int len = kLbase[sym] + int(bits(kLext[sym]));
        int ds = decode(distcode);
        if (ds >= 30) throw Bad();
        std::size_t dist = std::size_t(kDbase[ds]) + bits(kDext[ds]);
        if (dist > out.size()) throw Bad();
        // Goes byte by byte because source and target may overlap: length 5 at distance 1 after
        // "a" appends "aaaaa".
        for (int k = 0; k < len; ++k) out += out[out.size() - dist];
      }
    }
  }

  void fixed() {
    // Built on first use and never destroyed: nothing of this unit runs at exit.
    static Huff* tables = [] {
      Huff* t = new Huff[2];
      std::int16_t l[288];
      int s = 0;
      for (; s < 144; ++s) l[s] = 8;
      for (; s < 256; ++s) l[s] = 9;
      for (; s < 280; ++s) l[s] = 7;
      for (; s < 288; ++s) l[s] = 8;
      construct(t[0], l, 288);
      // Only 30 of the 32 five-bit patterns are assigned, so construct returns a positive value,
      // which is not checked here.
      for (s = 0; s < 30; ++s) l[s] = 5;
      construct(t[1], l, 30);
      return t;
    }();
    codes(tables[0], tables[1]);
  }

  void dynamic() {
    int nlen = int(bits(5)) + 257, ndist = int(bits(5)) + 1, ncode = int(bits(4)) + 4;
    if (nlen > 286 || ndist > 30) throw Bad();
    // Used twice: first for the 19 lengths of the code that describes the lengths, then for the
    // literal and distance lengths. The second filling covers at least 258 positions, so nothing
    // of the first remains.
    std::int16_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = std::int16_t(bits(3));
    Huff lencode, distcode;
    if (construct(lencode, lengths, 19) != 0) throw Bad();
    int index = 0;
    while (index < nlen + ndist) {
      int sym = decode(lencode);
      if (sym < 16) {
        lengths[index++] = std::int16_t(sym);
        continue;
      }
      std::int16_t len = 0;
      int rep;
      if (sym == 16) {
        if (index == 0) throw Bad();
        len = lengths[index - 1];
        rep = 3 + int(bits(2));
      } else if (sym == 17) {
        rep = 3 + int(bits(3));
      } else {
        rep = 11 + int(bits(7));
      }
      // A repeat may run from the literal lengths into the distance lengths, but not past both.
      if (index + rep > nlen + ndist) throw Bad();
      while (rep--) lengths[index++] = len;
    }
    // Without a code for symbol 256 the block could never end.
    if (lengths[256] == 0) throw Bad();
    int err = construct(lencode, lengths, nlen);
    // An incomplete code passes only if no symbol has a code longer than one bit, which means a
    // single one-bit code.
    if (err < 0 || (err > 0 && nlen != lencode.count[0] + lencode.count[1])) throw Bad();
    err = construct(distcode, lengths + nlen, ndist);
    if (err < 0 || (err > 0 && ndist != distcode.count[0] + distcode.count[1])) throw Bad();
    codes(lencode, distcode);
  }
};

}  // namespace

bool zlib_sample_ok(const std::string& sample) {
  Check c((const unsigned char*)sample.data(), std::int64_t(sample.size()));
  try {
    // Skips the two-byte zlib header without examining it. A sample with nothing after it runs out
    // at the first bit and so counts as valid.
    c.pos = 2;
    int last;
    do {
      last = int(c.bits(1));
      int type = int(c.bits(2));
      if (type == 0) c.stored();
      else if (type == 1) c.fixed();
      else if (type == 2) c.dynamic();
      else throw Bad();
    } while (!last);
  } catch (const Trunc&) {
    return true;
  } catch (const Bad&) {
    return false;
  }
  // The checksum sits on the next byte boundary, where pos already points. If it is cut off, the
  // decoded blocks alone decide.
  if (c.pos + 4 > c.size) return true;
  std::uint32_t want = std::uint32_t(c.data[c.pos]) << 24 | std::uint32_t(c.data[c.pos + 1]) << 16 |
                       std::uint32_t(c.data[c.pos + 2]) << 8 | c.data[c.pos + 3];
  return vove::zip::adler32(c.out.data(), c.out.size()) == want;
}

}  // namespace vevazizov::datascan
