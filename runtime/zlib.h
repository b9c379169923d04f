// DEFLATE (RFC 1951) decoding and encoding, zlib (RFC 1950) and gzip (RFC 1952)
// streams, all in memory: whole input in, whole output out. The decoders
// reproduce Python's zlib.decompress and gzip.decompress with their error
// texts; the encoder is small and deterministic, and any zlib reads its output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/zipfile.h"

namespace vove::zip {

// A raw DEFLATE decoder that its users fill in place: data, size, pos = 0,
// bits = 0, nbits = 0, empty out; then run(). Errors are PyErr "zlib.error"
// "Error -3 while decompressing data: <reason>". Huffman codes are decoded in
// canonical order; over-subscribed or incomplete codes are not refused, such
// a stream decodes as far as its codes resolve.
struct Inflate {
  // One canonical Huffman code: codes per length 0..15 (count[0] is 0) and the
  // symbols ordered by code length, then by value.
  struct Huff {
    std::int16_t count[16];
    std::vector<short> symbol;
  };

  const unsigned char* data = nullptr;
  std::uint64_t size = 0;   // input bytes available from data
  std::uint64_t pos = 0;    // next byte to load; after run(), the bytes consumed
  std::uint32_t bits = 0;   // bit buffer, taken from the low end
  std::int32_t nbits = 0;   // valid bits in `bits`
  std::string out;          // decoded bytes, also the back-reference history
  // Output cap for data from outside: growing `out` past it raises zlib.error.
  std::uint64_t max_out = UINT64_MAX;
  // Streaming: with a sink, output past about 1 MiB is handed to it as it
  // comes and only the last 32 KiB (the back-reference window) stay in `out`,
  // so memory stays flat however large the stream; the caller passes on what
  // `out` holds at the end. `given` counts the bytes handed over, and max_out
  // then bounds given plus what is still in `out`.
  void (*sink)(void* user, const char* data, std::size_t n) = nullptr;
  void* sink_user = nullptr;
  std::uint64_t given = 0;

  // Decodes blocks until the final one; returns a copy of out.
  std::string run();
  // The same without the copy: the result stays in out.
  void run_into();
  // One block of type 1 or 2, positioned after its 3 header bits.
  void fixed();
  void dynamic();
  // Symbols into out until end-of-block.
  void codes(const Huff& lencode, const Huff& distcode);
  static Huff build(const short* lengths, int n);
  // The next symbol of h, read bit by bit.
  int decode(const Huff& h);
  // Raises "Error -3 while decompressing data: " + reason.
  [[noreturn]] static void bad(const char* reason);
  // The next n bits (n <= 16), least significant first.
  std::uint32_t take(int n);
};

// zlib.decompress(data) with default arguments. max_out caps the output.
std::string zlib_decompress(const std::string& data, std::uint64_t max_out = UINT64_MAX);
// zlib.decompress(data) that keeps only the first `keep` bytes of the output:
// the whole stream is still decoded and checked (same errors), but memory
// stays that of the prefix and the back-reference window however far the
// stream inflates.
std::string zlib_decompress_prefix(const std::string& data, std::uint64_t keep);
// gzip.decompress(data): every member in turn; container errors are
// BadZipFile, errors inside the compressed data are zlib.error.
std::string gunzip(const std::string& data, std::uint64_t max_out = UINT64_MAX);
// A zlib stream of one fixed-Huffman block (header 78 DA); the same input
// always gives the same bytes. Never fails.
std::string zlib_compress(const std::string& data);

// Raw DEFLATE for data that arrives in pieces (a large file read a piece at a
// time): each piece becomes one non-final block, compressed on its own and
// padded to a byte boundary, so the pieces' bytes simply follow each other;
// deflate_end() is the final empty block that closes the stream. Memory stays
// that of one piece however long the stream.
std::string deflate_piece(const char* data, std::size_t n);
std::string deflate_end();

// Raises the error of a decoder whose output would pass its cap: zlib.error
// "Decompressed data would exceed the limit of N bytes."
[[noreturn]] void output_limit(std::uint64_t cap);

// Adler-32 of RFC 1950 (1 for no bytes).
std::uint32_t adler32(const void* data, std::size_t n, std::uint32_t adler = 1);

}  // namespace vove::zip
