// Raw DEFLATE decoding. The semantics are those of a canonical decoder that
// reads a Huffman code one bit at a time (Inflate::decode); the hot loop gets
// the same answers from lookup tables built by running that very procedure for
// every prefix of the first few bits, so malformed codes (over-subscribed,
// incomplete) decode exactly as the bitwise walk would. Near the end of the
// input the loop falls back to the bitwise walk, which keeps the truncation
// errors and the consumed-byte count exact.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "runtime/deflate_tables.h"
#include "runtime/zlib.h"

namespace vove::zip {
namespace {

constexpr short kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lookup entry: bits 0-3 code length, 4-6 kind, 8-11 extra bits, 16-31 value
// (the literal byte, the base length or the base distance).
enum : std::uint32_t { kLiteral = 0, kMatch = 1, kEndBlock = 2, kBadSymbol = 3, kLonger = 4 };
constexpr int kLenWidth = 10;
constexpr int kDistWidth = 9;

inline std::uint32_t entry(std::uint32_t kind, std::uint32_t len, std::uint32_t extra,
                           std::uint32_t value) {
  return len | kind << 4 | extra << 8 | value << 16;
}

inline std::uint32_t symbol_entry(int sym, bool dist, int len) {
  if (dist) {
    if (sym < 0 || sym > 29) return entry(kBadSymbol, len, 0, 0);
    return entry(kMatch, len, kDistExtra[sym], kDistBase[sym]);
  }
  if (sym >= 0 && sym < 256) return entry(kLiteral, len, 0, sym);
  if (sym == 256) return entry(kEndBlock, len, 0, 0);
  if (sym < 0 || sym > 285) return entry(kBadSymbol, len, 0, 0);
  return entry(kMatch, len, kLenExtra[sym - 257], kLenBase[sym - 257]);
}

// The first `width` bits of every code, resolved. A code that needs more bits
// keeps the walk's state (its first `width` bits read most significant first
// as the value; `first` and `index` as the walk has them entering the next
// length), so the rest of the walk continues from there.
struct Table {
  const Inflate::Huff* h = nullptr;
  int width = 0;
  int first = 0;
  int index = 0;
  bool dist = false;
  std::uint32_t e[1 << kLenWidth];
};

inline std::uint32_t reverse_bits(std::uint32_t v, int n) {
  std::uint32_t r = 0;
  for (int i = 0; i < n; ++i, v >>= 1) r = r << 1 | (v & 1);
  return r;
}

void make_table(const Inflate::Huff& h, int width, bool dist, Table& t) {
  t.h = &h;
  t.width = width;
  t.dist = dist;
  int size = 1 << width;
  for (int k = 0; k < size; ++k) t.e[k] = entry(kLonger, width, 0, reverse_bits(k, width));
  long first = 0, index = 0;
  for (int len = 1; len <= width; ++len) {
    long c = h.count[len];
    long end = first + c;
    if (end > (1L << len)) end = 1L << len;  // an over-subscribed length: the rest is unreachable
    for (long v = first; v < end; ++v) {
      std::uint32_t e = symbol_entry(h.symbol[index + v - first], dist, len);
      for (std::uint32_t k = reverse_bits(v, len); k < static_cast<std::uint32_t>(size); k += 1u << len)
        t.e[k] = e;
    }
    index += c;
    first = (first + c) * 2;
  }
  // Past 15 bits nothing resolves; clamp so the continuation stays in range.
  t.first = first > (1L << 20) ? (1 << 20) : static_cast<int>(first);
  t.index = static_cast<int>(index);
}

// The rest of a code longer than the table's width, from bits held in `bb`
// (at least 15 - width of them).
inline int finish_code(const Table& t, std::uint32_t prefix, std::uint64_t& bb, int& nb) {
  const Inflate::Huff& h = *t.h;
  long code = static_cast<long>(prefix) << 1, first = t.first, index = t.index;
  for (int len = t.width + 1; len <= 15; ++len) {
    code |= bb & 1;
    bb >>= 1;
    --nb;
    long c = h.count[len];
    if (code - first < c) return h.symbol[index + code - first];
    index += c;
    first = (first + c) * 2;
    code <<= 1;
  }
  Inflate::bad("invalid code");
}

[[noreturn]] void over_cap(std::uint64_t cap) { output_limit(cap); }

struct FixedCodes {
  Inflate::Huff len, dist;
  Table lt, dt;
};

const FixedCodes& fixed_codes() {
  static FixedCodes* f = [] {
    auto* c = new FixedCodes;
    short lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    c->len = Inflate::build(lengths, 288);
    for (int i = 0; i < 30; ++i) lengths[i] = 5;
    c->dist = Inflate::build(lengths, 30);
    make_table(c->len, kLenWidth, false, c->lt);
    make_table(c->dist, kDistWidth, true, c->dt);
    return c;
  }();
  return *f;
}

// A streaming decoder hands its output on once this much has piled up,
// keeping only the window that back-references may still reach.
constexpr std::size_t kSpillAt = 1 << 20;
constexpr std::size_t kWindow = 32768;

// Gives out[0, len) minus its last kWindow bytes to the sink and moves those
// to the front; the cap shrinks by what was given, so it still bounds the
// whole output. Returns the new length.
std::size_t spill(Inflate& z, std::size_t len) {
  const std::size_t give = len - kWindow;
  z.sink(z.sink_user, z.out.data(), give);
  std::memmove(z.out.data(), z.out.data() + give, kWindow);
  if (z.max_out != UINT64_MAX) z.max_out -= give;
  z.given += give;
  return kWindow;
}

// The output string doubles as a buffer: it is sized ahead of the write
// position and cut back to what was written however the block ends.
struct OutBuf {
  Inflate& z;
  std::string& s;
  std::size_t len;
  std::uint64_t cap;
  explicit OutBuf(Inflate& zz) : z(zz), s(zz.out), len(zz.out.size()), cap(zz.max_out) {}
  ~OutBuf() { s.resize(len); }
  // Room for n more bytes plus 16 of slack for the chunked copies.
  // The string is cut back after every block, so it is sized up by a bounded
  // step (only that much is zero-filled per block) while its capacity doubles.
  char* room(std::size_t n) {
    if (z.sink && len > kSpillAt) {
      const std::size_t before = len;
      len = spill(z, len);
      cap -= before - len;
    }
    if (len + n + 16 > s.size()) {
      std::size_t want = len + n + 16 + 65536;
      if (want > s.capacity()) s.reserve(want > s.capacity() * 2 ? want : s.capacity() * 2);
      s.resize(want);
    }
    return s.data();
  }
};

inline void copy_match(char* d, std::size_t dist, std::size_t n) {
  const char* s = d - dist;
  if (dist >= 16) {
    std::size_t i = 0;
    do {
      std::memcpy(d + i, s + i, 16);
      i += 16;
    } while (i < n);
  } else if (dist >= 8) {
    std::size_t i = 0;
    do {
      std::memcpy(d + i, s + i, 8);
      i += 8;
    } while (i < n);
  } else if (dist == 1) {
    std::memset(d, *s, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) w = __builtin_bswap64(w);
  return w;
}

void decode_block(Inflate& z, const Table& lt, const Table& dt) {
  OutBuf out(z);
  const unsigned char* in = z.data;
  const std::uint64_t size = z.size;
  std::uint64_t pos = z.pos;
  // Held bits as the record has them (fewer than 8 after any block header);
  // bits above nbits are not data.
  int nb = z.nbits < 0 ? 0 : z.nbits > 32 ? 32 : z.nbits;
  std::uint64_t bb = z.bits & ((std::uint64_t{1} << nb) - 1);
  bool ended = false;
  const std::uint64_t lmask = (1u << lt.width) - 1, dmask = (1u << dt.width) - 1;

  // Fast loop: while 8 input bytes can be loaded, one load holds at least 56
  // bits, and one literal/length code with its extra bits and one distance
  // code with its extra bits take at most 48.
  while (size >= 8 && pos <= size - 8) {
    char* ob = out.room(258);
    bb |= load64(in + pos) << nb;
    pos += (63 - nb) >> 3;
    nb |= 56;

    std::uint32_t e = lt.e[bb & lmask];
    std::uint32_t kind = (e >> 4) & 7;
    if (kind == kLiteral) {
      int n = e & 15;
      bb >>= n;
      nb -= n;
      if (out.len >= out.cap) over_cap(out.cap);
      ob[out.len++] = static_cast<char>(e >> 16);
      // A second literal from the same load when its code is in the table.
      e = lt.e[bb & lmask];
      if (((e >> 4) & 7) == kLiteral) {
        n = e & 15;
        bb >>= n;
        nb -= n;
        if (out.len >= out.cap) over_cap(out.cap);
        ob[out.len++] = static_cast<char>(e >> 16);
      }
      continue;
    }
    if (kind == kLonger) {
      bb >>= lt.width;
      nb -= lt.width;
      int sym = finish_code(lt, e >> 16, bb, nb);
      e = symbol_entry(sym, false, 0);
      kind = (e >> 4) & 7;
      if (kind == kLiteral) {
        if (out.len >= out.cap) over_cap(out.cap);
        ob[out.len++] = static_cast<char>(e >> 16);
        continue;
      }
    } else {
      int n = e & 15;
      bb >>= n;
      nb -= n;
    }
    if (kind == kEndBlock) {
      ended = true;
      break;
    }
    if (kind == kBadSymbol) Inflate::bad("invalid literal/length code");

    int extra = (e >> 8) & 15;
    std::size_t length = (e >> 16) + (bb & ((1u << extra) - 1));
    bb >>= extra;
    nb -= extra;

    e = dt.e[bb & dmask];
    kind = (e >> 4) & 7;
    if (kind == kLonger) {
      bb >>= dt.width;
      nb -= dt.width;
      e = symbol_entry(finish_code(dt, e >> 16, bb, nb), true, 0);
      kind = (e >> 4) & 7;
    } else {
      int n = e & 15;
      bb >>= n;
      nb -= n;
    }
    if (kind == kBadSymbol) Inflate::bad("invalid distance code");
    extra = (e >> 8) & 15;
    std::size_t dist = (e >> 16) + (bb & ((1u << extra) - 1));
    bb >>= extra;
    nb -= extra;
    if (dist > out.len) Inflate::bad("invalid distance too far back");
    if (length > out.cap - out.len) over_cap(out.cap);
    copy_match(ob + out.len, dist, length);
    out.len += length;
  }

  // Give back the whole bytes loaded ahead, so the state is what a decoder
  // loading one byte at a time would hold.
  pos -= static_cast<std::uint64_t>(nb >> 3);
  nb &= 7;
  z.pos = pos;
  z.nbits = nb;
  z.bits = static_cast<std::uint32_t>(bb & ((1u << nb) - 1));
  if (ended) return;

  // The tail, where the input may end inside any code: bit by bit.
  for (;;) {
    int sym = z.decode(*lt.h);
    if (sym < 256) {
      if (out.len >= out.cap) over_cap(out.cap);
      char* ob = out.room(1);
      ob[out.len++] = static_cast<char>(sym);
      continue;
    }
    if (sym == 256) return;
    if (sym > 285) Inflate::bad("invalid literal/length code");
    sym -= 257;
    std::size_t length = kLenBase[sym] + z.take(kLenExtra[sym]);
    int dsym = z.decode(*dt.h);
    if (dsym > 29) Inflate::bad("invalid distance code");
    std::size_t dist = kDistBase[dsym] + z.take(kDistExtra[dsym]);
    if (dist > out.len) Inflate::bad("invalid distance too far back");
    if (length > out.cap - out.len) over_cap(out.cap);
    char* ob = out.room(length);
    copy_match(ob + out.len, dist, length);
    out.len += length;
  }
}

}  // namespace

void output_limit(std::uint64_t cap) {
  throw PyErr("zlib.error",
              "Decompressed data would exceed the limit of " + std::to_string(cap) + " bytes.");
}

void Inflate::bad(const char* reason) {
  throw PyErr("zlib.error", std::string("Error -3 while decompressing data: ") + reason);
}

std::uint32_t Inflate::take(int n) {
  std::uint32_t val = bits;
  while (nbits < n) {
    if (pos >= size) bad("incomplete or truncated stream");
    val |= static_cast<std::uint32_t>(data[pos++]) << nbits;
    nbits += 8;
  }
  bits = n >= 32 ? 0 : val >> n;
  nbits -= n;
  return n >= 32 ? val : val & ((1u << n) - 1);
}

int Inflate::decode(const Huff& h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; ++len) {
    code |= static_cast<int>(take(1));
    int c = h.count[len];
    if (code - first < c) return h.symbol[index + code - first];
    index += c;
    first = (first + c) * 2;
    code *= 2;
  }
  bad("invalid code");
}

Inflate::Huff Inflate::build(const short* lengths, int n) {
  Huff h{};
  for (int i = 0; i < 16; ++i) h.count[i] = 0;
  for (int s = 0; s < n; ++s)
    if (lengths[s] >= 0 && lengths[s] < 16) ++h.count[lengths[s]];
  h.count[0] = 0;
  short offs[16];
  offs[1] = 0;
  for (int len = 1; len < 15; ++len) offs[len + 1] = static_cast<short>(offs[len] + h.count[len]);
  h.symbol.assign(static_cast<std::size_t>(offs[15] + h.count[15]), 0);
  for (int s = 0; s < n; ++s)
    if (lengths[s] > 0 && lengths[s] < 16) h.symbol[offs[lengths[s]]++] = static_cast<short>(s);
  return h;
}

void Inflate::codes(const Huff& lencode, const Huff& distcode) {
  Table lt, dt;
  make_table(lencode, kLenWidth, false, lt);
  make_table(distcode, kDistWidth, true, dt);
  decode_block(*this, lt, dt);
}

void Inflate::fixed() {
  const FixedCodes& f = fixed_codes();
  decode_block(*this, f.lt, f.dt);
}

void Inflate::dynamic() {
  int nlen = static_cast<int>(take(5)) + 257;
  int ndist = static_cast<int>(take(5)) + 1;
  int ncode = static_cast<int>(take(4)) + 4;
  if (nlen > 286 || ndist > 30) bad("too many length or distance symbols");
  short lengths[320];
  int index;
  for (index = 0; index < ncode; ++index) lengths[kOrder[index]] = static_cast<short>(take(3));
  for (; index < 19; ++index) lengths[kOrder[index]] = 0;
  Huff lencode = build(lengths, 19);

  index = 0;
  while (index < nlen + ndist) {
    int sym = decode(lencode);
    if (sym < 16) {
      lengths[index++] = static_cast<short>(sym);
      continue;
    }
    short len = 0;
    int repeat;
    if (sym == 16) {
      if (index == 0) bad("invalid bit length repeat");
      len = lengths[index - 1];
      repeat = 3 + static_cast<int>(take(2));
    } else if (sym == 17) {
      repeat = 3 + static_cast<int>(take(3));
    } else {
      repeat = 11 + static_cast<int>(take(7));
    }
    if (index + repeat > nlen + ndist) bad("invalid bit length repeat");
    while (repeat--) lengths[index++] = len;
  }
  if (lengths[256] == 0) bad("invalid code -- missing end-of-block");

  Huff distcode = build(lengths + nlen, ndist);
  lencode = build(lengths, nlen);
  codes(lencode, distcode);
}

void Inflate::run_into() {
  bool last;
  do {
    last = take(1) != 0;
    std::uint32_t type = take(2);
    if (type == 0) {
      bits = 0;
      nbits = 0;
      if (pos > size || size - pos < 4) bad("incomplete or truncated stream");
      std::uint32_t len = data[pos] | data[pos + 1] << 8;
      std::uint32_t nlen = data[pos + 2] | data[pos + 3] << 8;
      pos += 4;
      if (nlen != (~len & 0xFFFF)) bad("invalid stored block lengths");
      if (size - pos < len) bad("incomplete or truncated stream");
      if (len > max_out || out.size() > max_out - len) over_cap(max_out);
      out.append(reinterpret_cast<const char*>(data + pos), len);
      pos += len;
      if (sink && out.size() > kSpillAt) out.resize(spill(*this, out.size()));
    } else if (type == 1) {
      fixed();
    } else if (type == 2) {
      dynamic();
    } else {
      bad("invalid block type");
    }
  } while (!last);
}

std::string Inflate::run() {
  run_into();
  return out;
}

namespace {

// The zlib header of data checked as zlib.decompress checks it.
void zlib_header(const std::string& data) {
  if (data.size() < 2) Inflate::bad("incomplete or truncated stream");
  unsigned cmf = static_cast<unsigned char>(data[0]), flg = static_cast<unsigned char>(data[1]);
  if ((cmf * 256 + flg) % 31 != 0) Inflate::bad("incorrect header check");
  // zlib reports a wrong method under the window-size text as well.
  if ((cmf & 0x80) || (cmf & 0x0F) != 8) Inflate::bad("invalid window size");
  if (flg & 0x20) throw PyErr("zlib.error", "Error 2 while decompressing data");
}

std::uint32_t zlib_trailer(const Inflate& z) {
  if (z.size - z.pos < 4)
    throw PyErr("zlib.error", "Error -5 while decompressing data: incomplete or truncated stream");
  const unsigned char* t = z.data + z.pos;
  return static_cast<std::uint32_t>(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3];
}

struct Prefix {
  std::string kept;
  std::uint64_t keep = 0;
  std::uint32_t adler = 1;
};

void keep_prefix(void* user, const char* data, std::size_t n) {
  Prefix& p = *static_cast<Prefix*>(user);
  p.adler = adler32(data, n, p.adler);
  if (p.kept.size() < p.keep) p.kept.append(data, std::min<std::uint64_t>(n, p.keep - p.kept.size()));
}

}  // namespace

std::string zlib_decompress(const std::string& data, std::uint64_t max_out) {
  zlib_header(data);
  Inflate z;
  z.data = reinterpret_cast<const unsigned char*>(data.data()) + 2;
  z.size = data.size() - 2;
  z.max_out = max_out;
  z.run_into();
  const std::uint32_t want = zlib_trailer(z);
  if (adler32(z.out.data(), z.out.size()) != want) Inflate::bad("incorrect data check");
  return std::move(z.out);
}

std::string zlib_decompress_prefix(const std::string& data, std::uint64_t keep) {
  zlib_header(data);
  Prefix p;
  p.keep = keep;
  Inflate z;
  z.data = reinterpret_cast<const unsigned char*>(data.data()) + 2;
  z.size = data.size() - 2;
  z.sink = keep_prefix;
  z.sink_user = &p;
  z.run_into();
  keep_prefix(&p, z.out.data(), z.out.size());
  if (p.adler != zlib_trailer(z)) Inflate::bad("incorrect data check");
  return std::move(p.kept);
}

}  // namespace vove::zip
