// The media kit: stream descriptions and exact frame rates, the ffprobe
// record of a file, and loudness measurement with ffmpeg's ebur128 filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/val.h"
#include "tools/vevazizov_edit/proc.h"

namespace vevazizov::master_mk {

// An exact rational; the denominator is positive and the pair reduced.
struct Frac {
  int64_t num = 0;
  int64_t den = 1;
  Frac() = default;
  Frac(int64_t n, int64_t d);
  std::string str() const;
  double value() const { return double(num) / double(den); }
  bool operator==(const Frac& o) const { return num == o.num && den == o.den; }
};

int64_t int_of(const vove::Val& v);
std::optional<Frac> parse_frac(const std::string& text);
Frac cfr_rate(const vove::Val& video);
Frac limit_denominator(const Frac& f, int64_t max_den);
vove::Val video_info(const vove::Val& stream, double container_start);
vove::Val audio_info(const vove::Val& stream, double container_start, int64_t order);
// A stream member read as a number: nothing when float() fails or it is not finite.
std::optional<double> num_of(const vove::Val& v);

// The 9-key probe record of one file (ffprobe run afresh each call).
vove::Val probe(const std::string& path);

vove::Val measure_loudness(const std::string& path, int64_t stream, const std::string& prefilter);
vove::Val parse_ebur128(const std::string& text);

}  // namespace vevazizov::master_mk
