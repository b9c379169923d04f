// console-sound/vag: PS2 SPU2 ADPCM sound. VAG headers and headerless ADPCM,
// the decoder and encoder, WAV files, and the info, towav, fromwav, scan and
// split commands. What the folder offers the other console tools and the
// tests; the input error `fail` is shared with the memory-card tool.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::console_vag {

// Refuses bad input: throws console_common::InputError with the message.
[[noreturn]] void fail(const std::string& message);
std::int64_t I(const vove::Val& args, const std::string& key);
std::string read_input(const std::string& path);
std::string default_out(const std::string& path, const std::string& extension);
std::string px(long long value);
std::uint32_t pack_u32(long long value);
void ensure_parent(const std::string& path);

// Samples of one channel. Every decoded or read sample fits 16 bits, so they
// are held as such: a long bank decodes to half the memory.
using Samples = std::vector<std::int16_t>;

struct Header {
  bool ok = false;
  std::string magic, name;
  std::int64_t version = 0, reserved = 0, data_size = 0, rate = 0;
};
Header parse_header(const std::string& data, std::int64_t offset);
vove::Val header_val(const Header& header);
std::string header_name(const std::string& path);
std::string make_header(long long data_size, long long rate, const std::string& name, long long version,
                        const std::string& magic);

struct Source {
  Header header;
  std::int64_t start = 0, end = 0, rate = 0;
  vove::Val note;
};
Source source_of(const std::string& data, std::int64_t offset, std::int64_t rate);

struct FrameStats {
  std::int64_t frames = 0, bad_frames = 0;
  std::int64_t loop_start_frame = -1, loop_end_frame = -1, end_flag_frame = -1, end_marker_frame = -1;
  bool lead_zero_frame = false;
};
FrameStats frame_stats(const std::string& data, std::int64_t start, std::int64_t end);

inline constexpr int FILTERS[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

struct DecInfo {
  std::int64_t frames = 0, loop_start = -1, loop_end = -1, bad_frames = 0, bytes = 0;
  std::string stop = "data-end";
};
Samples decode_adpcm(const std::string& data, std::int64_t start, std::int64_t end, bool stop_at_end, DecInfo& info);

struct EncodedBlock {
  int header = 0;
  int nibbles[28] = {};
  int hist1 = 0, hist2 = 0;
  std::int64_t error = 0;
};
EncodedBlock encode_block(const std::int32_t* samples, int hist1, int hist2, bool exhaustive);
std::string encode_adpcm(const Samples& samples, std::int64_t loop_start, bool lead, bool end_frame, bool exhaustive);
Samples resample(const Samples& samples, std::int64_t from_rate, std::int64_t to_rate);

struct Wav {
  std::int64_t rate = 0;
  std::vector<Samples> channels;
  bool loop = false;
  std::int64_t loop_start = 0, loop_end = 0;
};
Wav read_wav(const std::string& path);
void write_wav(const std::string& path, const std::vector<Samples>& channels, std::int64_t rate, bool loop,
               std::int64_t loop_start, std::int64_t loop_end);

struct Like {
  Header header;
  bool loops = false;
  std::int64_t data_bytes = 0;
};
Like like_of(const std::string& path);
std::string interleave_join(const std::vector<std::string>& streams, std::int64_t block);

struct Hit {
  Header header;
  std::int64_t offset = 0, bytes = 0;
  bool valid = false;
  vove::Val seconds;
  std::string extracted;
};
std::vector<Hit> scan_hits(const std::string& path, std::size_t chunk_size);
vove::Val hit_val(const Hit& hit);
std::vector<std::pair<std::int64_t, std::int64_t>> split_segments(const std::string& data, std::int64_t start);

// A duration rounded to 3 decimals as the fixed-point text gives it.
double round3(double seconds);

vove::Val parse_int_arg(const std::string& text);
int cmd_info(const vove::Val& args);
int cmd_towav(const vove::Val& args);
int cmd_fromwav(const vove::Val& args);
int cmd_scan(const vove::Val& args);
int cmd_split(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::console_vag
