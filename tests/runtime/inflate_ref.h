// A plain raw-DEFLATE decoder that loads one byte at a time and walks every
// Huffman code bit by bit: the behaviour the table-driven decoder must keep
// (output, error reason and consumed bytes). Shared by the unit tests and the
// inflate fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt_inflate {

struct RefResult {
  std::string out;
  std::string error;  // the reason after "Error -3 while decompressing data: ", or ""
  // Counts whole bytes loaded, so a byte of which only some bits were used counts in full. It is
  // set after a failure too.
  std::uint64_t pos = 0;
};

// Good for one run only, since position, bit buffer and output are never reset. The input is
// borrowed and must outlive the object.
class RefInflate {
 public:
  RefInflate(const unsigned char* data, std::uint64_t size) : data_(data), size_(size) {}

  // A failure at any depth is thrown as Fail and ends here, which keeps the bytes written before
  // it.
  RefResult run() {
    RefResult r;
    try {
      bool last;
      do {
        last = bits(1);
        int type = static_cast<int>(bits(2));
        if (type == 0) stored();
        else if (type == 1) fixed();
        else if (type == 2) dynamic();
        else fail("invalid block type");
      } while (!last);
    } catch (const Fail& f) {
      r.error = f.reason;
    }
    r.out = out_;
    r.pos = pos_;
    return r;
  }

 private:
  struct Fail {
    const char* reason;
  };
  // A canonical code: count[n] is the number of n-bit codes, and symbol lists the coded symbols by
  // length, then by value.
  struct Huff {
    int count[16] = {};
    std::vector<int> symbol;
  };

  [[noreturn]] static void fail(const char* reason) { throw Fail{reason}; }

  // Takes bits from the low end of each byte and leaves fewer than 8 buffered. With an empty
  // buffer and the byte 0xB5, bits(3) returns 5 and keeps 22 in 5 bits. A need of 0 reads nothing
  // and returns 0.
  std::uint32_t bits(int need) {
    std::uint64_t val = bitbuf_;
    while (bitcnt_ < need) {
      if (pos_ >= size_) fail("incomplete or truncated stream");
      val |= static_cast<std::uint64_t>(data_[pos_++]) << bitcnt_;
      bitcnt_ += 8;
    }
    bitbuf_ = val >> need;
    bitcnt_ -= need;
    return static_cast<std::uint32_t>(val & ((1ull << need) - 1));
  }

  void stored() {
    // The length fields start on a byte boundary. Fewer than 8 bits are buffered here, so dropping
    // them loses no whole byte.
    bitbuf_ = 0;
    bitcnt_ = 0;
    if (size_ - pos_ < 4) fail("incomplete or truncated stream");
    unsigned len = data_[pos_] | data_[pos_ + 1] << 8;
    unsigned nlen = data_[pos_ + 2] | data_[pos_ + 3] << 8;
    pos_ += 4;
    if (nlen != (~len & 0xFFFF)) fail("invalid stored block lengths");
    if (size_ - pos_ < len) fail("incomplete or truncated stream");
    out_.append(reinterpret_cast<const char*>(data_ + pos_), len);
    pos_ += len;
  }

  // Lengths {2, 1, 0, 2} give symbol {1, 0, 3}: symbol 1 has the code 0, symbol 0 has 10 and
  // symbol 3 has 11. Length 0 means no code.
  static Huff build(const int* lengths, int n) {
    Huff h;
    for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
    h.count[0] = 0;
    int offs[16] = {};
    for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.count[len];
    h.symbol.resize(offs[15] + h.count[15]);
    for (int s = 0; s < n; ++s)
      if (lengths[s]) h.symbol[offs[lengths[s]]++] = s;
    return h;
  }

  // first is the lowest code of the current length and index the place of its symbol. With the
  // lengths of build's example, the bits 1, 1 find nothing at length 1, then 3 - 2 = 1 picks
  // symbol[1 + 1], which is 3.
  int decode(const Huff& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= static_cast<int>(bits(1));
      int c = h.count[len];
      if (code - first < c) return h.symbol[index + code - first];
      index += c;
      first = (first + c) * 2;
      code *= 2;
    }
    fail("invalid code");
  }

  void codes(const Huff& lencode, const Huff& distcode) {
    static const int lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int dbase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                  33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (;;) {
      int sym = decode(lencode);
      if (sym < 256) {
        out_.push_back(static_cast<char>(sym));
        continue;
      }
      if (sym == 256) return;
      // The fixed code also gives codes to 286 and 287, which would index past the tables.
      if (sym > 285) fail("invalid literal/length code");
      sym -= 257;
      // Symbol 270 becomes 13, so base 23 plus two extra bits gives 23 to 26.
      std::size_t len = lbase[sym] + bits(lext[sym]);
      int dsym = decode(distcode);
      if (dsym > 29) fail("invalid distance code");
      std::size_t dist = dbase[dsym] + bits(dext[dsym]);
      // out_ holds the whole output, so its size is the farthest a match may reach.
      if (dist > out_.size()) fail("invalid distance too far back");
      // This must go byte by byte, since a match may overlap its own output: after "ab", distance
      // 2 and length 5 append "ababa".
      for (std::size_t i = 0; i < len; ++i) out_.push_back(out_[out_.size() - dist]);
    }
  }

  void fixed() {
    int lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    Huff lencode = build(lengths, 288);
    for (int i = 0; i < 30; ++i) lengths[i] = 5;
    Huff distcode = build(lengths, 30);
    codes(lencode, distcode);
  }

  void dynamic() {
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = static_cast<int>(bits(5)) + 257;
    int ndist = static_cast<int>(bits(5)) + 1;
    int ncode = static_cast<int>(bits(4)) + 4;
    // The fields can reach 288 and 32; the limits keep their sum at 316, inside lengths.
    if (nlen > 286 || ndist > 30) fail("too many length or distance symbols");
    int lengths[320] = {};
    int index;
    for (index = 0; index < ncode; ++index) lengths[order[index]] = static_cast<int>(bits(3));
    for (; index < 19; ++index) lengths[order[index]] = 0;
    Huff lencode = build(lengths, 19);
    index = 0;
    // Literal and distance lengths form one list, so a repeat may cross the border between them.
    // As nlen is at least 257, the 19 entries used above are all overwritten.
    while (index < nlen + ndist) {
      int sym = decode(lencode);
      if (sym < 16) {
        lengths[index++] = sym;
        continue;
      }
      int len = 0, repeat;
      if (sym == 16) {
        if (index == 0) fail("invalid bit length repeat");
        len = lengths[index - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      // Filling the list exactly is allowed; one entry more would be written outside it.
      if (index + repeat > nlen + ndist) fail("invalid bit length repeat");
      while (repeat--) lengths[index++] = len;
    }
    // Without a code for 256, codes() could leave only through an error.
    if (lengths[256] == 0) fail("invalid code -- missing end-of-block");
    Huff l = build(lengths, nlen);
    Huff d = build(lengths + nlen, ndist);
    codes(l, d);
  }

  const unsigned char* data_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::uint64_t bitbuf_ = 0;
  int bitcnt_ = 0;
  std::string out_;
};

}  // namespace zt_inflate
