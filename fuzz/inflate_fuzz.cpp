// Raw DEFLATE, zlib and gzip decoding. The first byte picks the mode: 0 checks
// the table-driven decoder against the bit-by-bit reference (output, error and
// consumed bytes), 1 and 2 run the zlib and gzip wrappers, 3 round-trips the
// encoder.
#include <cstdio>
#include <cstdlib>

#include "runtime/zlib.h"
#include "tests/runtime/inflate_ref.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] & 3;
  const unsigned char* in = data + 1;
  const size_t n = size - 1;
  const std::uint64_t cap = 64u << 20;
  namespace zip = vove::zip;
  if (mode == 0) {
    zt_inflate::RefInflate ref(in, n);
    zt_inflate::RefResult want = ref.run();
    zip::Inflate z;
    z.data = in;
    z.size = n;
    std::string err;
    try {
      z.run_into();
    } catch (const vove::PyErr& e) {
      err = e.what();
    }
    bool same = want.error.empty()
                    ? err.empty() && z.out == want.out && z.pos == want.pos
                    : err == "Error -3 while decompressing data: " + want.error;
    if (!same) {
      std::fprintf(stderr, "mismatch: ours '%s' pos %llu size %zu; reference '%s' pos %llu size %zu\n", err.c_str(),
                   static_cast<unsigned long long>(z.pos), z.out.size(), want.error.c_str(),
                   static_cast<unsigned long long>(want.pos), want.out.size());
      std::abort();
    }
    return 0;
  }
  std::string s(reinterpret_cast<const char*>(in), n);
  try {
    if (mode == 1) zip::zlib_decompress(s, cap);
    else if (mode == 2) zip::gunzip(s, cap);
    else if (zip::zlib_decompress(zip::zlib_compress(s)) != s) std::abort();
  } catch (const vove::PyErr&) {
  }
  return 0;
}
