// DEFLATE decoding and encoding, zlib and gzip streams: the error texts of
// hand-built streams, the decoder against a plain bit-by-bit reference on
// mutated and cut streams, the encoder's exact bytes, and both directions
// against Python's zlib and gzip.
#include "runtime/zlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "outcome.h"
#include "support/harness.h"
#include "support/hex_text.h"
#include "tests/runtime/inflate_ref.h"

namespace {

using vove::PyErr;
namespace zip = vove::zip;

constexpr auto& unhex = zt_hex::from_hex;

// Builds DEFLATE bit streams by hand: values least significant bit first,
// Huffman codes most significant bit first.
struct Bits {
  // Holds finished bytes only; the bits of the byte in progress wait in acc, and n, from 0 to 7
  // between calls, says how many there are.
  std::string bytes;
  std::uint64_t acc = 0;
  int n = 0;
  // Takes the low `count` bits of v, at most 32. For example put(1, 1).put(2, 2) adds the bits 1,
  // 0, 1 and leaves acc at 5: a final block of type 2.
  Bits& put(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= static_cast<std::uint64_t>((v >> i) & 1) << n;
      if (++n == 8) {
        bytes += static_cast<char>(acc);
        acc = 0;
        n = 0;
      }
    }
    return *this;
  }
  // Sends one bit at a time from the top, which reverses the order put would use: code(1, 5) adds
  // 0, 0, 0, 0, 1.
  Bits& code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) put((c >> i) & 1, 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  Bits& fixed(int v) {
    // The four ranges have codes of 8, 9, 7 and 8 bits. 'a' (97) becomes 0x91 in 8 bits, 256
    // becomes seven zeros and 285 becomes 0xC5. Symbol 286 also gets a code, 0xC6, which lets a
    // test send a symbol that has no meaning in DEFLATE.
    if (v < 144) return code(0x30 + v, 8);
    if (v < 256) return code(0x190 + v - 144, 9);
    if (v < 280) return code(v - 256, 7);
    return code(0xC0 + v - 280, 8);
  }
  // Fills the unfinished byte with zero bits in a copy and leaves the builder as it was.
  std::string done() {
    std::string out = bytes;
    if (n) out += static_cast<char>(acc);
    return out;
  }
};

// The zlib trailer stores its Adler-32 high byte first, while the gzip trailer stores both of its
// numbers low byte first, hence the two helpers.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// A zlib stream around raw DEFLATE data whose output is `plain`.
std::string zwrap(const std::string& raw, const std::string& plain) {
  // 0x789C is a multiple of 31, as the zlib header check demands. The checksum is computed from
  // `plain`, so a wrong expectation in a test shows up as a data check error as well.
  return "\x78\x9c" + raw + be32(zip::adler32(plain.data(), plain.size()));
}

using zt_outcome::attempt;
using zt_outcome::Outcome;

const std::string kE3 = "Error -3 while decompressing data: ";

TEST(Zlib, DecompressErrorsAndHeaders) {
  // 03 00 is a final fixed block holding just the end code, and 00000001 is the Adler-32 of no
  // data. Put behind different headers, it leaves the header as the only thing that can fail.
  std::string ok_body = unhex("030000000001");
  // A dynamic block header with HLIT = 30.
  std::string many = Bits().put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4).done();
  // A dynamic block whose first code-length symbol is a repeat (16).
  // Code-length code: symbols 0 and 16 of length 1 (0 -> "0", 16 -> "1").
  std::string repeat_first = Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4)
                                 .put(1, 3).put(0, 3).put(0, 3).put(1, 3)  // 16:1, 17:0, 18:0, 0:1
                                 .code(1, 1).put(0, 2).put(0, 16).done();
  // Every length 0 (symbol 0 is code "0"), so symbol 256 has none.
  Bits no_eob;
  // The four 3-bit lengths after the counts belong to symbols 16, 17, 18 and 0 in that order, so
  // this gives one-bit codes to 16 and 0. The loop then sends 257 + 1 = 258 zero lengths, exactly
  // as many as the header announces.
  no_eob.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(1, 3).put(0, 3).put(0, 3).put(1, 3);
  for (int i = 0; i < 258; ++i) no_eob.code(0, 1);
  // A repeat of 18 zeros (11 + 127 = 138) runs past 257 + 1 lengths after 130 zeros.
  Bits overrun;
  overrun.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(0, 3).put(0, 3).put(1, 3).put(1, 3);
  for (int i = 0; i < 130; ++i) overrun.code(0, 1);  // 0 is "0", 18 is "1"
  // 130 + 138 = 268 lengths against 258 announced. The eight zero bits behind the repeat keep the
  // input from running out before the decoder can judge it.
  overrun.code(1, 1).put(127, 7).put(0, 8);

  struct Case {
    const char* what;
    std::string in;
    std::string type, msg, out;
  };
  // Cases meant to fail late must pass the earlier checks: 0x881C and 0x78BB are multiples of 31,
  // so they get as far as the window size and the dictionary bit, while 0x789D leaves remainder 1
  // and stops at the header check. Zero bits after a bad symbol serve the same end, since a short
  // input would be reported as truncated. A cut checksum gives -5 rather than -3 because the block
  // data before it is complete.
  const Case cases[] = {
      {"empty input", "", "zlib.error", kE3 + "incomplete or truncated stream", ""},
      {"one byte", "\x78", "zlib.error", kE3 + "incomplete or truncated stream", ""},
      {"empty data", unhex("789c030000000001"), "", "", ""},
      {"checksum cut", unhex("789c0300000000"), "zlib.error",
       "Error -5 while decompressing data: incomplete or truncated stream", ""},
      {"header 7801", "\x78\x01" + ok_body, "", "", ""},
      {"header 785E", "\x78\x5e" + ok_body, "", "", ""},
      {"header 78DA", "\x78\xda" + ok_body, "", "", ""},
      {"header 789D", "\x78\x9d" + ok_body, "zlib.error", kE3 + "incorrect header check", ""},
      {"method 9", "\x79\x18" + ok_body, "zlib.error", kE3 + "invalid window size", ""},
      {"window 8", "\x88\x1c" + ok_body, "zlib.error", kE3 + "invalid window size", ""},
      {"preset dictionary", "\x78\xbb" + ok_body, "zlib.error", "Error 2 while decompressing data", ""},
      {"stored lengths", "\x78\x9c" + unhex("0105000500") + "hello", "zlib.error",
       kE3 + "invalid stored block lengths", ""},
      {"stored cut", "\x78\x9c" + unhex("010500faff") + "hel", "zlib.error", kE3 + "incomplete or truncated stream", ""},
      {"block type 3", "\x78\x9c\x07", "zlib.error", kE3 + "invalid block type", ""},
      {"too many symbols", "\x78\x9c" + many, "zlib.error", kE3 + "too many length or distance symbols", ""},
      {"repeat with nothing before", "\x78\x9c" + repeat_first, "zlib.error", kE3 + "invalid bit length repeat", ""},
      {"repeat past the end", "\x78\x9c" + overrun.done(), "zlib.error", kE3 + "invalid bit length repeat", ""},
      {"no end-of-block", "\x78\x9c" + no_eob.done(), "zlib.error", kE3 + "invalid code -- missing end-of-block", ""},
      {"literal/length 286", "\x78\x9c" + Bits().put(1, 1).put(1, 2).fixed(286).put(0, 16).done(), "zlib.error",
       kE3 + "invalid literal/length code", ""},
      {"fixed distance 30", "\x78\x9c" + Bits().put(1, 1).put(1, 2).fixed('a').fixed(257).code(30, 5).put(0, 24).done(),
       "zlib.error", kE3 + "invalid code", ""},
      {"distance too far", "\x78\x9c" + Bits().put(1, 1).put(1, 2).fixed('a').fixed(257).code(1, 5).put(0, 16).done(),
       "zlib.error", kE3 + "invalid distance too far back", ""},
      {"data check", "\x78\x9c" + Bits().put(1, 1).put(1, 2).fixed('a').fixed(256).done() + be32(12345), "zlib.error",
       kE3 + "incorrect data check", ""},
      {"bytes after the checksum are ignored", zwrap(Bits().put(1, 1).put(1, 2).fixed('a').fixed(256).done(), "a") + "junk",
       "", "", "a"},
  };
  for (const auto& c : cases) {
    // Failing cases expect empty output, so the bytes decoded before an error must not reach the
    // caller.
    Outcome o = attempt([&] { return zip::zlib_decompress(c.in); });
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.msg, c.msg) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
  }
}

TEST(Zlib, BlocksAndBackReferences) {
  // A stored block, then a fixed block with a distance-1 match of 258 after
  // one literal, then a fixed block copying from the stored bytes.
  Bits b;
  // Three header bits and five bits of padding make one whole byte, so the length 0300 and its
  // complement fcff can follow as plain bytes.
  b.put(0, 1).put(0, 2).put(0, 5);  // stored, not final: pad to the byte
  std::string raw = b.done() + unhex("0300fcff") + "xyz";
  Bits f;
  f.put(0, 1).put(1, 2).fixed('q').fixed(285).code(0, 5).fixed(256);
  f.put(1, 1).put(1, 2).fixed(257).code(3, 5).put(0, 1).fixed(256);  // length 3, distance 4 + 0
  raw += f.done();
  // One literal and a match of 258 give 259 times 'q'; the last match starts four bytes back,
  // inside that run, and adds three more.
  std::string plain = "xyz" + std::string(259, 'q') + "qqq";
  EXPECT_EQ(zip::zlib_decompress(zwrap(raw, plain)), plain);

  // The record as tools fill it: pos ends after the last partly used byte.
  zip::Inflate z;
  // The extra bytes show that pos counts what the stream used, not what the decoder may have
  // loaded ahead. z only points into `tail`, so the string has to outlive the run.
  std::string tail = raw + "TRAILER";
  z.data = reinterpret_cast<const unsigned char*>(tail.data());
  z.size = tail.size();
  EXPECT_EQ(z.run(), plain);
  EXPECT_EQ(z.pos, raw.size());
}

TEST(Zlib, DecoderAgreesWithBitwiseReference) {
  // Python makes the streams: every level and strategy, so stored, fixed and
  // dynamic blocks of many shapes appear.
  zt::TempDir dir;
  // The window argument -15 asks for raw DEFLATE without the zlib header and checksum, which is
  // the form both Inflate and the reference take.
  const char* script = R"PY(
import random, zlib
rnd = random.Random(5)
words = [bytes(rnd.choice(b'abcdefghijklmnop') for _ in range(rnd.randint(1, 9))) for _ in range(300)]
inputs = [b'', b'a', bytes(range(256)) * 3, b'\0' * 70000,
          b' '.join(rnd.choice(words) for _ in range(40000)),
          bytes(rnd.getrandbits(8) for _ in range(30000)),
          bytes(rnd.choice(b'ab') for _ in range(50000))]
n = 0
for data in inputs:
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            raw = c.compress(data) + c.flush()
            open('s%d.raw' % n, 'wb').write(raw)
            open('s%d.out' % n, 'wb').write(data)
            n += 1
print(n)
)PY";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int count = std::stoi(r.out);
  // 7 inputs, 4 levels and 5 strategies make 140 streams; the bound guards against a script that
  // printed a small number and left the loops below nearly idle.
  ASSERT_GT(count, 100);

  // The fixed seed makes each run draw the same edits, so the name printed with a failure is
  // enough to reach that input again.
  std::mt19937 rng(11);
  // Accepts valid and broken input alike: the reference decides which it is. A fatal assertion in
  // here leaves only this lambda, so the loops go on with the next input.
  auto check = [&](const std::string& in, const std::string& what) {
    auto ref = zt_inflate::RefInflate(reinterpret_cast<const unsigned char*>(in.data()), in.size()).run();
    zip::Inflate z;
    z.data = reinterpret_cast<const unsigned char*>(in.data());
    z.size = in.size();
    std::string err;
    try {
      // Unlike run(), which hands back the output, this leaves it in z.out, where it is compared
      // below.
      z.run_into();
    } catch (const PyErr& e) {
      err = e.what();
      EXPECT_EQ(e.type, "zlib.error");
    }
    // When the reference accepts the input, output and end position must agree; when it rejects
    // it, the message must agree too, so the decoder has to find the same fault first and not
    // merely some fault.
    if (ref.error.empty()) {
      ASSERT_EQ(err, "") << what;
      ASSERT_EQ(z.out, ref.out) << what;
      ASSERT_EQ(z.pos, ref.pos) << what;
    } else {
      ASSERT_EQ(err, kE3 + ref.error) << what;
    }
  };
  for (int k = 0; k < count; ++k) {
    std::string raw = zt::read_file(dir.file("s" + std::to_string(k) + ".raw"));
    std::string plain = zt::read_file(dir.file("s" + std::to_string(k) + ".out"));
    zip::Inflate z;
    z.data = reinterpret_cast<const unsigned char*>(raw.data());
    z.size = raw.size();
    // The untouched stream is compared with Python's own input before the reference is used, so a
    // mistake shared by both decoders cannot hide here.
    ASSERT_EQ(z.run(), plain) << k;
    ASSERT_EQ(z.pos, raw.size()) << k;
    check(raw + "tail bytes", "trailing " + std::to_string(k));
    // Cuts near the end (the decoder's slow tail) and anywhere.
    for (int c = 0; c < 12 && static_cast<std::size_t>(c) < raw.size(); ++c)
      check(raw.substr(0, raw.size() - 1 - c), "cut end " + std::to_string(k));
    // The remainder is below raw.size(), so at least one byte is lost; the emptiness test keeps
    // the modulus from being zero.
    if (!raw.empty()) check(raw.substr(0, rng() % raw.size()), "cut " + std::to_string(k));
    // Mutations: flipped bits and overwritten bytes.
    for (int m = 0; m < 25 && !raw.empty(); ++m) {
      std::string bad = raw;
      int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        // Edits may hit the same byte twice or write the value already there, so a mutant can
        // still be a valid stream. That is fine, as check() expects no failure by itself.
        std::size_t at = rng() % bad.size();
        if (rng() & 1) bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 8)));
        else bad[at] = static_cast<char>(rng());
      }
      check(bad, "mutated " + std::to_string(k) + "/" + std::to_string(m));
    }
  }
  // Pure noise, which mostly makes malformed (over-subscribed, incomplete) codes.
  for (int m = 0; m < 3000; ++m) {
    std::string noise(1 + rng() % 300, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    // Bits 1 and 2 of the first byte are the type of the first block; clearing both and setting
    // bit 2 makes it 2, dynamic. Bit 0, the final flag, stays random, and so do the types of later
    // blocks.
    noise[0] = static_cast<char>((noise[0] & ~6) | 4);  // dynamic blocks most of the time
    check(noise, "noise " + std::to_string(m));
  }
}

TEST(Zlib, PythonStreamsReadBack) {
  zt::TempDir dir;
  const char* script = R"PY(
import random, zlib
rnd = random.Random(3)
text = ' '.join(rnd.choice(['alpha', 'beta', 'gamma', 'delta', '\u00e9t\u00e9', '12345']) for _ in range(300000)).encode()
inputs = [b'', b'x', b'hello world', bytes(rnd.getrandbits(8) for _ in range(200000)), text, b'\xff' * 3000000]
n = 0
for data in inputs:
    for level in (0, 1, 6, 9):
        open('z%d' % n, 'wb').write(zlib.compress(data, level))
        open('p%d' % n, 'wb').write(data)
        n += 1
print(n)
)PY";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  // The script draws several hundred thousand random values one by one and compresses megabytes at
  // four levels, so it gets a limit of two minutes.
  opt.timeout_ms = 120000;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int count = std::stoi(r.out);
  for (int k = 0; k < count; ++k) {
    std::string plain = zt::read_file(dir.file("p" + std::to_string(k)));
    EXPECT_EQ(zip::zlib_decompress(zt::read_file(dir.file("z" + std::to_string(k)))), plain) << k;
  }
}

TEST(Zlib, OutputCap) {
  std::string plain(100000, 'z');
  std::string stream = zip::zlib_compress(plain);
  // The cap is inclusive: 100000 bytes pass under a cap of 100000 and fail under 99999, and the
  // message repeats the cap as given.
  EXPECT_EQ(zip::zlib_decompress(stream, plain.size()), plain);
  Outcome o = attempt([&] { return zip::zlib_decompress(stream, plain.size() - 1); });
  EXPECT_EQ(o.type, "zlib.error");
  EXPECT_EQ(o.msg, "Decompressed data would exceed the limit of 99999 bytes.");
  // Stored blocks count too.
  std::string stored = "\x78\x01" + unhex("010500faff") + "hello" + be32(zip::adler32("hello", 5));
  EXPECT_EQ(zip::zlib_decompress(stored, 5), "hello");
  EXPECT_EQ(attempt([&] { return zip::zlib_decompress(stored, 4); }).msg,
            "Decompressed data would exceed the limit of 4 bytes.");
}

// The prefix reader keeps only what is asked for, yet checks the whole
// stream: a damaged tail or a wrong checksum still fails.
TEST(Zlib, DecompressPrefix) {
  std::mt19937 rng(7);
  std::string plain(3 << 20, '\0');
  // Four random letters compress to about a quarter but offer only short repeats, so the stream
  // stays long and full of matches.
  for (char& c : plain) c = char('a' + rng() % 4);
  const std::string stream = zip::zlib_compress(plain);
  // The sizes cover nothing, one byte, a small part, a large part, exactly the whole 3 MiB and
  // more than there is; in the last case substr stops at the end, and the reader must do the same.
  for (std::uint64_t keep : {0ULL, 1ULL, 1000ULL, 2ULL << 20, 3ULL << 20, 4ULL << 20})
    EXPECT_EQ(zip::zlib_decompress_prefix(stream, keep), plain.substr(0, std::size_t(keep))) << keep;
  std::string bad = stream;
  // The last byte belongs to the Adler-32, so the data still decodes in full and only the final
  // comparison can notice the change, although just ten bytes are wanted.
  bad[bad.size() - 1] ^= 1;
  EXPECT_EQ(attempt([&] { return zip::zlib_decompress_prefix(bad, 10); }).msg,
            attempt([&] { return zip::zlib_decompress(bad); }).msg);
  EXPECT_EQ(attempt([&] { return zip::zlib_decompress_prefix(stream.substr(0, stream.size() / 2), 10); }).msg,
            attempt([&] { return zip::zlib_decompress(stream.substr(0, stream.size() / 2)); }).msg);
  // Two bytes are also too short for a stream, but the header check comes first and decides the
  // message.
  EXPECT_EQ(attempt([&] { return zip::zlib_decompress_prefix("\x78\x9d", 10); }).msg,
            "Error -3 while decompressing data: incorrect header check");
}

// Reads back the symbols of a fixed-code block: a literal byte, or a match as
// (length, distance).
struct Sym {
  // lit is -1 for a match and 0 to 255 for a literal; len and dist are 0 unless the symbol is a
  // match.
  int lit = -1, len = 0, dist = 0;
};

// Works only for a zlib stream made of one final fixed block. It starts at byte 2, behind the
// header, stops at the end code and does not look at the checksum; running off the end throws
// through at().
std::vector<Sym> trace(const std::string& z) {
  std::vector<Sym> syms;
  std::size_t pos = 2;
  int bit = 0;
  auto one = [&] {
    int b = (static_cast<unsigned char>(z.at(pos)) >> bit) & 1;
    if (++bit == 8) bit = 0, ++pos;
    return b;
  };
  // Extra bits come lowest first, unlike Huffman codes, which the next helper reads highest first.
  auto val = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v |= one() << i;
    return v;
  };
  auto msb = [&](int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | one();
    return v;
  };
  // Indexed by symbol minus 257. Symbol 273 has base 35 and three extra bits, so extra bits of 6
  // mean length 41. The last entry stands for 258 alone and has no extra bits.
  static const int lbase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int dbase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  // Three bits with value 3: the final flag 1 and block type 1 above it. The loop below makes
  // sense only if this holds, as it knows no other code.
  EXPECT_EQ(val(3), 3);
  for (;;) {
    // Seven bits are the shortest code, and values below 24 are complete there, giving 256 to 279.
    // Otherwise one more bit is read, and a ninth if the result is 0xC8 or more. For 'a' the first
    // seven bits are 0x48 and the eighth makes 0x91, which is 0x61 after subtracting 0x30.
    int c = msb(7), sym;
    if (c < 24) sym = 256 + c;
    else {
      c = c << 1 | one();
      if (c >= 0x30 && c < 0xC0) sym = c - 0x30;
      else if (c >= 0xC0 && c < 0xC8) sym = 280 + c - 0xC0;
      else sym = 144 + ((c << 1 | one()) - 0x190);
    }
    if (sym == 256) break;
    Sym s;
    if (sym < 256) s.lit = sym;
    else {
      s.len = lbase[sym - 257] + val(lext[sym - 257]);
      int d = msb(5);
      s.dist = dbase[d] + val(dext[d]);
    }
    syms.push_back(s);
  }
  return syms;
}

TEST(Deflate, ExactBytes) {
  EXPECT_EQ(zip::zlib_compress(""), unhex("78da030000000001"));
  // One literal, then 258 and 41 at distance 1.
  std::string run(300, 'a');
  Bits b;
  // 1 + 258 + 41 = 300. Symbol 273 carries 35 + 6 = 41, distance code 0 means distance 1, and
  // put(3, 3) opens a final fixed block.
  b.put(3, 3).fixed('a').fixed(285).code(0, 5).fixed(273).put(6, 3).code(0, 5).fixed(256);
  EXPECT_EQ(zip::zlib_compress(run), "\x78\xda" + b.done() + be32(zip::adler32(run.data(), run.size())));
  // One and two bytes are literals (no three-byte prefix to hash).
  for (std::string s : {std::string("q"), std::string("qq"), std::string("qqq")}) {
    auto syms = trace(zip::zlib_compress(s));
    ASSERT_EQ(syms.size(), s.size());
    for (const Sym& y : syms) EXPECT_EQ(y.lit, 'q');
  }
  // The same input twice gives the same bytes.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 1000) + ",";
  // Equal output from two calls shows that no state of the first call leaks into the second.
  EXPECT_EQ(zip::zlib_compress(text), zip::zlib_compress(text));
}

TEST(Deflate, WindowAndChainLimits) {
  std::mt19937 rng(9);
  auto noise = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  std::string pattern = noise(40);
  // The two patterns start 40 + gap bytes apart: 32768, the farthest distance allowed, and then
  // 32769, which is one too far.
  for (std::size_t gap : {32768u - 40u, 32769u - 40u}) {
    std::string in = pattern + noise(gap) + pattern;
    auto syms = trace(zip::zlib_compress(in));
    bool found = false;
    // The second pattern ends the input, so a match that begins with it cannot be longer than 40.
    for (const Sym& s : syms) found |= s.len == 40 && s.dist == 32768;
    EXPECT_EQ(found, gap + 40 == 32768) << gap;
    EXPECT_EQ(zip::zlib_decompress(zip::zlib_compress(in)), in);
  }
  // "ABC" first; then `units` positions whose prefix hashes like "ABC"
  // ("aBC": the first byte only counts by its low five bits) but does not
  // match it; then "ABC" again, which is found only within 128 candidates.
  for (int units : {127, 128}) {
    // 'A' is 0x41 and 'a' is 0x61, and both have low five bits 1. The two letters after each "aBC"
    // differ from unit to unit. The first "ABC" is candidate number units + 1 seen from the end:
    // number 128 with 127 units, still tried, and 129 with 128 units, no longer tried.
    std::string in = "ABC#";
    for (int k = 0; k < units; ++k) {
      in += "aBC";
      in += static_cast<char>('G' + k / 16);
      in += static_cast<char>('g' + k % 16);
    }
    std::size_t at = in.size();
    in += "ABC!";
    auto syms = trace(zip::zlib_compress(in));
    // Adding up the bytes each symbol covers finds the one that starts exactly at the last "ABC";
    // if a match ran across that place, `there` would stay null.
    std::size_t p = 0;
    const Sym* there = nullptr;
    for (const Sym& s : syms) {
      if (p == at) there = &s;
      p += s.lit >= 0 ? 1 : s.len;
    }
    ASSERT_NE(there, nullptr) << units;
    // "ABC" stands at offset 0, so the distance back to it equals `at`, 4 + 127 * 5 = 639.
    if (units == 127) EXPECT_EQ(there->dist, static_cast<int>(at)) << units;
    else EXPECT_EQ(there->lit, 'A') << units;
  }
}

// The matches of the plain walk along the chain of three-byte hashes:
// the nearest of the longest matches among the first 128 positions of the
// same hash inside the window, greedy, every position inserted after its
// own search. The encoder finds them another way; its symbols must be these.
std::vector<Sym> chain_walk_symbols(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const long n = static_cast<long>(s.size());
  // Gives 15 bits, matching the 32768 heads. It reads p[j + 2], so callers must make sure that j +
  // 2 < n. Different prefixes may collide: "ABC" and "ACc" both give 0x803.
  auto hash = [&](long j) { return (p[j] & 31) << 10 ^ p[j + 1] << 5 ^ p[j + 2]; };
  // -1 ends a chain. prev links each position to the next older one with the same hash, so a walk
  // from head goes from near to far.
  std::vector<long> head(32768, -1), prev(s.size(), -1);
  // The old head must be saved in prev before it is replaced, or the position would link to itself
  // and the rest of the chain would be lost.
  auto insert = [&](long j) {
    prev[j] = head[hash(j)];
    head[hash(j)] = j;
  };
  std::vector<Sym> syms;
  for (long i = 0; i < n;) {
    int best = 0;
    long dist = 0;
    if (i + 2 < n) {
      const int max = static_cast<int>(std::min<long>(258, n - i));
      long cand = head[hash(i)];
      // Distances only grow along the chain, so the first candidate outside the window ends the
      // walk. Candidates that merely collide still count toward the 128.
      for (int seen = 0; cand >= 0 && i - cand <= 32768 && seen < 128; ++seen, cand = prev[cand]) {
        int len = 0;
        while (len < max && p[cand + len] == p[i + len]) ++len;
        // The strict comparison keeps the nearest of equally long matches, because nearer ones are
        // tried first.
        if (len > best) {
          best = len;
          dist = i - cand;
          if (len == max) break;
        }
      }
    }
    Sym y;
    // A collision can leave best below 3, and DEFLATE has no match shorter than three bytes, so
    // the position becomes a literal.
    if (best >= 3) {
      y.len = best;
      y.dist = static_cast<int>(dist);
      // The positions inside a match enter the chains too, so later searches can start from them;
      // the last two of the input cannot be hashed and are left out.
      for (long j = i; j < i + best; ++j)
        if (j + 2 < n) insert(j);
      i += best;
    } else {
      y.lit = p[i];
      if (i + 2 < n) insert(i);
      ++i;
    }
    syms.push_back(y);
  }
  return syms;
}

TEST(Deflate, MatchesThePlainChainWalk) {
  std::mt19937 rng(33);
  // All generators below draw from this one sequence, so adding or moving a case changes the data
  // of those after it.
  auto byte = [&] { return static_cast<char>(rng()); };
  // Fixed-width records: a counter, a small value, a constant and noise, so
  // that columns of equal three-byte prefixes make long chains of near
  // misses.
  auto records = [&](std::size_t count, int width) {
    std::string s;
    for (std::size_t r = 0; r < count; ++r) {
      std::string rec(static_cast<std::size_t>(width), '\0');
      // The record number goes in low byte first, so neighbouring records mostly differ in their
      // first byte alone.
      for (int k = 0; k < 4 && k < width; ++k) rec[k] = static_cast<char>(r >> (8 * k));
      // A value below 300 shifted right by 8 is 0 or 1, and mostly 0, which makes this second
      // column far more regular than the first.
      if (width > 5) rec[4] = static_cast<char>(rng() % 300), rec[5] = static_cast<char>(rng() % 300 >> 8);
      if (width > 9) rec[8] = '\x80', rec[9] = '\x3f';
      for (int k = 10; k < width; ++k) rec[k] = byte();
      s += rec;
    }
    return s;
  };
  // Runs of the same few units with a changing byte, so that three and four
  // bytes often agree and longer matches lie at many ranks of the chain.
  auto units = [&](std::size_t count, int kinds) {
    std::string s;
    for (std::size_t k = 0; k < count; ++k) {
      s += "ABC";
      s += static_cast<char>('a' + rng() % kinds);
      if (rng() % 3 == 0) s += static_cast<char>('a' + rng() % kinds);
      if (rng() % 7 == 0) s += "aBC";  // hashes like "ABC"
    }
    return s;
  };
  auto words = [&](std::size_t size) {
    const char* w[] = {"the ", "then ", "there ", "other ", "mother ", "\n", "thereby ", "a "};
    std::string s;
    while (s.size() < size) s += w[rng() % 8];
    return s;
  };
  auto noise = [&](std::size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = byte();
    return s;
  };
  struct Case {
    const char* name;
    std::string in;
  };
  std::vector<Case> cases = {
      {"records of 16", records(12000, 16)},
      {"records of 12", records(9000, 12)},
      {"records of 7", records(20000, 7)},
      {"units of 2 kinds", units(30000, 2)},
      {"units of 5 kinds", units(30000, 5)},
      {"units of 40 kinds", units(30000, 40)},
      {"words", words(150000)},
      {"noise", noise(60000)},
      {"zeros then noise", std::string(70000, '\0') + noise(1000)},
      {"units past the window", units(9000, 3) + noise(33000) + units(9000, 3)},
  };
  // Short inputs and tails of every length: the last positions have no
  // four bytes of their own.
  std::string tail = units(40, 3);
  for (std::size_t k = 0; k <= 12; ++k) cases.push_back({"short", tail.substr(tail.size() - k)});
  for (std::size_t k = 0; k < 6; ++k) cases.push_back({"tail", tail + tail.substr(0, k)});
  // The longer match at rank 127 and at rank 128 behind prefixes that
  // agree in three bytes but not in four.
  for (int rank : {126, 127, 128, 129}) {
    std::string in = "ABCDEFGH#";
    for (int k = 0; k < rank; ++k) in += std::string("ABC") + static_cast<char>('a' + k % 26) + "!";
    cases.push_back({"rank", in + "ABCDEFGH$"});
  }
  for (const Case& c : cases) {
    const std::string z = zip::zlib_compress(c.in);
    const std::vector<Sym> got = trace(z), want = chain_walk_symbols(c.in);
    // Equal counts must be settled first, since the loop uses one index for both lists.
    ASSERT_EQ(got.size(), want.size()) << c.name << " " << c.in.size();
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].lit, want[k].lit) << c.name << " symbol " << k;
      ASSERT_EQ(got[k].len, want[k].len) << c.name << " symbol " << k;
      ASSERT_EQ(got[k].dist, want[k].dist) << c.name << " symbol " << k;
    }
    // trace() ignores the checksum, so the full round trip is what shows that the trailer is right
    // too.
    EXPECT_EQ(zip::zlib_decompress(z), c.in) << c.name;
  }
}

TEST(DeflatePython, OurStreamsInflateInPython) {
  zt::TempDir dir;
  std::mt19937 rng(21);
  std::vector<std::string> inputs = {"", "a", "ab", "abc", std::string(300, 'a'), std::string(1 << 20, '\0')};
  std::string text;
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "\xc3\xa9t\xc3\xa9", "\n"};
  while (text.size() < 3000000) text += std::string(words[rng() % 7]) + " ";
  inputs.push_back(text);
  std::string rnd(500000, '\0');
  for (char& c : rnd) c = static_cast<char>(rng());
  inputs.push_back(rnd);
  std::string mixed;
  // Every third piece is up to 89 random bytes and the others are up to 699 bytes of text, so
  // stretches that match well and badly alternate. Either piece may be empty.
  for (int i = 0; i < 2000; ++i) mixed += i % 3 ? text.substr(rng() % 10000, rng() % 700) : rnd.substr(rng() % 1000, rng() % 90);
  inputs.push_back(mixed);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    zt::write_file(dir.file("in" + std::to_string(k)), inputs[k]);
    std::string z = zip::zlib_compress(inputs[k]);
    zt::write_file(dir.file("z" + std::to_string(k)), z);
    EXPECT_EQ(zip::zlib_decompress(z), inputs[k]) << k;
  }
  // The raw string begins after `PY(`, so its first character is the `)` that closes Python's
  // range call.
  std::string script = "import zlib\nfor k in range(" + std::to_string(inputs.size()) + R"PY():
    d = zlib.decompressobj()
    out = d.decompress(open('z%d' % k, 'rb').read())
    print(k, out == open('in%d' % k, 'rb').read() and d.eof and d.unused_data == b'')
)PY";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  // Python prints True only if the data is equal, the stream reached its end and no bytes were
  // left over, so a stray byte after the checksum would fail as well.
  for (std::size_t k = 0; k < inputs.size(); ++k) want += std::to_string(k) + " True\n";
  EXPECT_EQ(r.out, want);
}

// `fields` must hold what `flags` announces, in the order of the gzip format; nothing here checks
// that they agree.
std::string gz_member(const std::string& plain, int flags = 0, const std::string& fields = "") {
  std::string raw = zip::zlib_compress(plain);
  // Cuts the two header bytes and the four of the Adler-32, which leaves the raw DEFLATE data that
  // gzip wraps in its own header and trailer.
  raw = raw.substr(2, raw.size() - 6);
  std::string head = "\x1f\x8b\x08";
  head += static_cast<char>(flags);
  // Zeros for the four bytes of the time and the two that follow it complete the fixed ten-byte
  // header.
  head += std::string(6, '\0');
  return head + fields + raw + le32(zip::crc32(plain)) + le32(static_cast<std::uint32_t>(plain.size()));
}

TEST(Gzip, MembersHeadersAndErrors) {
  std::string one = gz_member("hello ");
  // The flags announce an extra field, a name, a comment and a header checksum, and the pieces
  // follow in that order: a length of 3 with "xyz", two zero-ended texts and two bytes. The
  // explicit lengths keep the zero bytes in the strings.
  std::string named = gz_member("named", 0x08 | 0x10 | 0x04 | 0x02,
                                std::string("\x03\x00xyz", 5) + std::string("file.txt\0", 9) +
                                    std::string("a comment\0", 10) + "\xAB\xCD");
  std::string crc_flip = one;
  // The trailer is eight bytes, the CRC and then the length, so size - 8 hits the first byte of
  // the CRC and size - 4 the first of the length.
  crc_flip[crc_flip.size() - 8] ^= 1;
  std::string len_flip = one;
  len_flip[len_flip.size() - 4] ^= 1;
  // The ten header bytes and two of compressed data: the header is whole, so the failure has to
  // come from the decoder and carries its error type.
  std::string raw_cut = one.substr(0, 12);

  const std::string ended = "Compressed file ended before the end-of-stream marker was reached";
  struct Case {
    const char* what;
    std::string in, type, msg, out;
  };
  // An empty input counts as zero members and gives empty output. Zero bytes after a member are
  // padding, while anything else there has to be a new member. The name is cut after 10 + 5 + 4
  // bytes, inside "file.txt"; the extra field after 13, with one of its three bytes present.
  const Case cases[] = {
      {"empty", "", "", "", ""},
      {"one member", one, "", "", "hello "},
      {"two members, zero padding", one + named + std::string(7, '\0'), "", "", "hello named"},
      {"short garbage after a member", one + "garbage", "zipfile.BadZipFile", "Not a gzipped file", ""},
      {"long garbage after a member", one + "garbage garbage", "zipfile.BadZipFile", "Not a gzipped file", ""},
      {"method 7", "\x1f\x8b\x07" + one.substr(3), "zipfile.BadZipFile", "Unknown compression method", ""},
      {"crc", crc_flip, "zipfile.BadZipFile", "CRC check failed", ""},
      {"length", len_flip, "zipfile.BadZipFile", "Incorrect length of data produced", ""},
      {"trailer cut", one.substr(0, one.size() - 3), "zipfile.BadZipFile", ended, ""},
      {"name without end", named.substr(0, 10 + 5 + 4), "zipfile.BadZipFile", ended, ""},
      {"extra cut", named.substr(0, 13), "zipfile.BadZipFile", ended, ""},
      {"compressed data cut", raw_cut, "zlib.error", kE3 + "incomplete or truncated stream", ""},
  };
  for (const auto& c : cases) {
    Outcome o = attempt([&] { return zip::gunzip(c.in); });
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.msg, c.msg) << c.what;
    EXPECT_EQ(o.out, c.out) << c.what;
  }
  // A cap over several members names the caller's cap.
  std::string two = gz_member(std::string(5000, 'a')) + gz_member(std::string(5000, 'b'));
  // Each member alone stays far below the cap, so only the running total of 10000 can break the
  // cap of 9999. The message must show 9999, not the 4999 left over for the second member.
  EXPECT_EQ(zip::gunzip(two, 10000).size(), 10000u);
  EXPECT_EQ(attempt([&] { return zip::gunzip(two, 9999); }).msg, "Decompressed data would exceed the limit of 9999 bytes.");
}

TEST(GzipPython, PythonOutputReadsBack) {
  zt::TempDir dir;
  const char* script = R"PY(
import gzip, io, random
rnd = random.Random(8)
text = ''.join(rnd.choice('abc de\n\u00fc') for _ in range(400000)).encode()
inputs = [b'', b'a', text, bytes(rnd.getrandbits(8) for _ in range(100000))]
n = 0
for data in inputs:
    for level in (0, 1, 6, 9):
        open('g%d' % n, 'wb').write(gzip.compress(data, level, mtime=0))
        open('p%d' % n, 'wb').write(data)
        n += 1
# A file with a name in its header, and two files joined.
b = io.BytesIO()
with gzip.GzipFile('name.txt', 'wb', 6, b, mtime=5) as f:
    f.write(text[:5000])
open('g%d' % n, 'wb').write(b.getvalue() + gzip.compress(b'second', mtime=0))
open('p%d' % n, 'wb').write(text[:5000] + b'second')
print(n + 1)
)PY";
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  zt::CmdResult r = zt::run({"python3", "-c", script}, opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Four inputs at four levels and the joined file make 17. That last one has a name in the header
  // of its first member and expects the output of both members in a row.
  int count = std::stoi(r.out);
  for (int k = 0; k < count; ++k)
    EXPECT_EQ(zip::gunzip(zt::read_file(dir.file("g" + std::to_string(k)))), zt::read_file(dir.file("p" + std::to_string(k))))
        << k;
}

TEST(Checksums, KnownValues) {
  EXPECT_EQ(zip::crc32(""), 0u);
  EXPECT_EQ(zip::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zip::crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // Adler-32 starts at 1, so no data gives 1, whereas the CRC of no data is 0.
  EXPECT_EQ(zip::adler32("", 0), 1u);
  EXPECT_EQ(zip::adler32("Wikipedia", 9), 0x11E60398u);
  // Long inputs cross the unrolled and the deferred-modulo boundaries.
  std::string ff(100000, '\xff');
  // Bytes of 0xff make the two Adler sums grow as fast as they can, so a modulo put off for too
  // long would overflow here and change the result.
  EXPECT_EQ(zip::adler32(ff.data(), ff.size()), 0x149A302Cu);
  EXPECT_EQ(zip::crc32(ff), 0x68C6CEC4u);
  // Split computation agrees with one pass.
  std::string s = "incremental checksum over two halves";
  // The third argument is the CRC of what came before: the first ten bytes are summed, and the
  // rest goes on from there.
  EXPECT_EQ(zip::crc32(s.data() + 10, s.size() - 10, zip::crc32(s.data(), 10)), zip::crc32(s));
}

}  // namespace
