// DEFLATE decoding and encoding against the zlib library (linked here only as
// a speed and ratio reference): inflate of 100 MB streams of text, of binary
// records and of already-random data; our fixed-code encoder against zlib
// level 6; the checksums.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "runtime/zlib.h"

namespace {

constexpr std::size_t kSize = 100u << 20;

// Text of words with a skewed frequency, like logs and prose.
std::string make_text(std::size_t n) {
  // The seed is fixed, so each run of the benchmark works on the same bytes and results can be
  // compared between builds.
  std::mt19937_64 rng(1);
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    int len = 2 + static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  std::string s;
  // The last append may run past n by a word of up to 10 letters and its 2-character separator.
  // The spare 32 bytes absorb that without a reallocation, and the resize below cuts it off.
  s.reserve(n + 32);
  while (s.size() < n) {
    std::size_t r = rng() % 5000;
    // Squaring favours low indexes: r = 2500 gives 1250, so half of the draws land in the first
    // quarter of the words. The largest r, 4999, gives 4998 and stays in range.
    s += words[(r * r) / 5000];
    s += rng() % 12 ? " " : ".\n";
  }
  s.resize(n);
  return s;
}

// Fixed-width binary records with small counters and some noise, like
// game data and image rows.
std::string make_binary(std::size_t n) {
  std::mt19937_64 rng(2);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 16) {
    std::uint32_t rec[4] = {static_cast<std::uint32_t>(i / 16), static_cast<std::uint32_t>(rng() % 300),
                            0x3F800000u, static_cast<std::uint32_t>(rng())};
    // The minimum shortens the last record when n is not a multiple of 16: with n = 20 the second
    // copy is 4 bytes.
    std::memcpy(&s[i], rec, std::min<std::size_t>(16, n - i));
  }
  return s;
}

std::string make_random(std::size_t n) {
  std::mt19937_64 rng(3);
  std::string s(n, '\0');
  // Whole 8-byte steps only, so a tail shorter than 8 bytes would stay zero. kSize is a multiple
  // of 8 and has no such tail.
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

std::string zlib_lib_compress(const std::string& in, int level) {
  // len goes in as the capacity and comes back as the compressed size. compressBound gives the
  // worst case, so even random data that grows a little fits.
  uLongf len = compressBound(in.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.data()), in.size(), level);
  out.resize(len);
  return out;
}

struct Data {
  std::string plain, z;
};

// Builds each kind on first use and keeps it for the life of the process. Callers fetch it before
// their timed loop, so generating and compressing 100 MiB is not measured. An empty plain marks a
// kind as not built yet, which works because kSize is not zero. The index must match kKinds.
const Data& data(int kind) {
  static Data d[3];
  if (d[kind].plain.empty()) {
    d[kind].plain = kind == 0 ? make_text(kSize) : kind == 1 ? make_binary(kSize) : make_random(kSize);
    d[kind].z = zlib_lib_compress(d[kind].plain, 6);
  }
  return d[kind];
}

const char* kKinds[] = {"text", "binary", "random"};

void BM_InflateOurs(benchmark::State& st) {
  const Data& d = data(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    std::string out = vove::zip::zlib_decompress(d.z);
    // A decode that stopped early would look fast, so a wrong size marks the run as an error.
    if (out.size() != d.plain.size()) st.SkipWithError("wrong size");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetLabel(kKinds[st.range(0)]);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.plain.size()));
}

void BM_InflateZlib(benchmark::State& st) {
  const Data& d = data(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    // Our decoder does not know the size ahead; neither does this side.
    z_stream zs{};
    // Setting up and ending the stream stay inside the timed loop, since our side also does a
    // complete decode per iteration.
    inflateInit(&zs);
    std::string out(1 << 16, '\0');
    std::size_t have = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.z.data()));
    zs.avail_in = static_cast<uInt>(d.z.size());
    int rc = Z_OK;
    // inflate returns Z_OK while there is more to do. The end of the stream and errors both leave
    // the loop, and the size check below tells them apart.
    while (rc == Z_OK) {
      // Doubling from 64 KiB reaches 128 MiB after 11 steps, enough for the 100 MiB output. The
      // resize may move the buffer, which is why next_out is set again from have on each pass.
      if (have == out.size()) out.resize(out.size() * 2);
      zs.next_out = reinterpret_cast<Bytef*>(&out[have]);
      zs.avail_out = static_cast<uInt>(out.size() - have);
      rc = inflate(&zs, Z_NO_FLUSH);
      have = out.size() - zs.avail_out;
    }
    inflateEnd(&zs);
    out.resize(have);
    if (out.size() != d.plain.size()) st.SkipWithError("wrong size");
    benchmark::DoNotOptimize(out.data());
  }
  st.SetLabel(kKinds[st.range(0)]);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.plain.size()));
}

void BM_DeflateOurs(benchmark::State& st) {
  const Data& d = data(static_cast<int>(st.range(0)));
  std::size_t out_size = 0;
  for (auto _ : st) {
    std::string z = vove::zip::zlib_compress(d.plain);
    out_size = z.size();
    benchmark::DoNotOptimize(z.data());
  }
  st.SetLabel(kKinds[st.range(0)]);
  // Plain size over compressed size, so higher is better: 100 MB packed into 25 MB shows 4.0.
  st.counters["ratio"] = static_cast<double>(d.plain.size()) / static_cast<double>(out_size);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.plain.size()));
}

void BM_DeflateZlib6(benchmark::State& st) {
  const Data& d = data(static_cast<int>(st.range(0)));
  std::size_t out_size = 0;
  for (auto _ : st) {
    // The time includes allocating and zero-filling the output buffer inside zlib_lib_compress.
    std::string z = zlib_lib_compress(d.plain, 6);
    out_size = z.size();
    benchmark::DoNotOptimize(z.data());
  }
  st.SetLabel(kKinds[st.range(0)]);
  st.counters["ratio"] = static_cast<double>(d.plain.size()) / static_cast<double>(out_size);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.plain.size()));
}

void BM_Crc32Ours(benchmark::State& st) {
  // The checksums use the random kind. Its first use also compresses it, but that happens before
  // the loop.
  const Data& d = data(2);
  for (auto _ : st) benchmark::DoNotOptimize(vove::zip::crc32(d.plain));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.plain.size()));
}

void BM_Crc32Zlib(benchmark::State& st) {
  const Data& d = data(2);
  for (auto _ : st)
    benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(d.plain.data()), static_cast<uInt>(d.plain.size())));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * d.plain.size()));
}

// DenseRange includes both ends, so this runs kinds 0, 1 and 2. UseRealTime bases the rates on
// wall-clock time.
BENCHMARK(BM_InflateOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateZlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeflateOurs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeflateZlib6)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
