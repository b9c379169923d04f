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

#include <map>
#include <set>
#include <utility>

namespace vevazizov::master_mk {

// What the installed ffmpeg can do, asked once per process and question.
struct Cache {
  bool version_checked = false;
  std::optional<std::pair<int32_t, int32_t>> parsed_version;
  std::string version_line;
  std::optional<std::set<std::string>> filter_names;
  std::optional<std::set<std::string>> encoder_names;
  std::map<std::string, std::set<std::string>> options_by_filter;
};

Cache& cache();
std::optional<std::pair<int32_t, int32_t>> ffmpeg_version();
const std::set<std::string>& ffmpeg_filters();
const std::set<std::string>& filter_options(const std::string& name);
const std::set<std::string>& ffmpeg_encoders();
std::string platform_terse();

}  // namespace vevazizov::master_mk

#include <vector>

namespace vevazizov::master_mk {

struct SpeechLevels {
  double noise_db = 0;
  double speech_db = 0;
  double threshold_db = 0;
  double spread_db = 0;
  bool reliable = false;
};

// The level in dBFS of n signed 16-bit samples (-120.0 for digital silence).
double window_level(const int16_t* samples, size_t n);
std::vector<double> audio_envelope(const std::string& path, const vove::Val& info, int64_t stream, double window_s,
                                   int64_t rate, double highpass_hz);
SpeechLevels speech_levels(const std::vector<double>& envelope);
vove::Val levels_val(const SpeechLevels& levels);

}  // namespace vevazizov::master_mk

#include "runtime/pyrandom.h"

namespace vevazizov::master_mk {

// MT19937 seeded as Python's random.seed(int): the runtime's generator under
// the names the media tools draw with (random, uniform, genrand).
struct PyRandom : vove::PyRandom {
  explicit PyRandom(int64_t seed) : vove::PyRandom(seed) {}
  uint32_t genrand() { return genrand_uint32(); }
};

bool is_image_file(const std::string& path);

}  // namespace vevazizov::master_mk
