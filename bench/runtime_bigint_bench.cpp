// Products of two 50,000-digit integers and the decimal text of the product,
// the sizes where the choice of multiplication and of the limb base shows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "runtime/bigint.h"
#include "runtime/decimal.h"

namespace {

std::string random_digits(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '0');
  for (auto& c : s) c = static_cast<char>('0' + rng() % 10);
  s[0] = '7';
  return s;
}

void BM_BigIntMultiply(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  vove::BigInt a = vove::BigInt::parse(random_digits(n, 1)), b = vove::BigInt::parse(random_digits(n, 2));
  for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_BigIntMultiply)->Arg(100)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_BigIntProductText(benchmark::State& state) {
  vove::BigInt p = vove::BigInt::parse(random_digits(50000, 1)) * vove::BigInt::parse(random_digits(50000, 2));
  for (auto _ : state) benchmark::DoNotOptimize(p.str());
}
BENCHMARK(BM_BigIntProductText)->Unit(benchmark::kMicrosecond);

void BM_BigIntParse(benchmark::State& state) {
  std::string s = random_digits(100000, 3);
  for (auto _ : state) benchmark::DoNotOptimize(vove::BigInt::parse(s));
}
BENCHMARK(BM_BigIntParse)->Unit(benchmark::kMicrosecond);

void BM_BigIntDivide(benchmark::State& state) {
  vove::BigInt a = vove::BigInt::parse(random_digits(100000, 4)), b = vove::BigInt::parse(random_digits(50000, 5));
  for (auto _ : state) benchmark::DoNotOptimize(vove::divmod(a, b));
}
BENCHMARK(BM_BigIntDivide)->Unit(benchmark::kMillisecond);

// Money-sized decimal work: a sum, a product, a quotient and a rounding to cents.
void BM_DecimalMoney(benchmark::State& state) {
  vove::Decimal a = vove::Decimal::parse("1234567.891"), b = vove::Decimal::parse("0.0725");
  vove::Decimal cents = vove::Decimal::parse("0.01");
  for (auto _ : state) {
    vove::Decimal r = (a + b) * b / a;
    benchmark::DoNotOptimize(r.quantize(cents, vove::Rounding::HALF_UP).str());
  }
}
BENCHMARK(BM_DecimalMoney);

// One operand with an exponent of 10^9: must cost no more than an ordinary sum.
void BM_DecimalFarExponents(benchmark::State& state) {
  vove::Decimal a = vove::Decimal::parse("1E+999999999"), b = vove::Decimal::parse("1.5");
  for (auto _ : state) benchmark::DoNotOptimize(a + b);
}
BENCHMARK(BM_DecimalFarExponents);

}  // namespace

BENCHMARK_MAIN();
