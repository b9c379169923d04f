// The SPU2 ADPCM codec: 16-byte frames of 28 four-bit codes with a filter and
// a shift each; and linear resampling before encoding.
#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_vag {

namespace {

// (p + 32) / 64 with the quotient truncated toward zero, as the hardware does.
inline std::int64_t predict(int filter, std::int64_t s1, std::int64_t s2) {
  const std::int64_t p = std::int64_t(FILTERS[filter][0]) * s1 + std::int64_t(FILTERS[filter][1]) * s2;
  // A right shift would round down instead: for p = -40 the division gives -8 / 64 = 0, while -8
  // >> 6 is -1. Encoder and decoder share this function, so their predictions agree.
  return (p + 32) / 64;
}

inline int clamp16(std::int64_t v) { return int(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Picks the finest step at which a residual of this peak still fits a four-bit code. The step is 1
// << (12 - shift): a peak of 100 is within 120, gives shift 8 and step 16, and needs a code of
// about 6. Peaks above 15360 get shift 0, the coarsest step.
int shift_of(std::int64_t peak) {
  static constexpr std::int64_t bounds[12] = {7, 15, 30, 60, 120, 240, 480, 960, 1920, 3840, 7680, 15360};
  for (int i = 0; i < 12; ++i)
    if (peak <= bounds[i]) return 12 - i;
  return 0;
}

}  // namespace

// Decodes whole frames from start up to end and fills info afresh. An end that is negative or past
// the data means the end of the data, and a partial last frame is ignored. With stop_at_end false,
// end flags and markers do not stop it and marker frames are decoded like the others.
Samples decode_adpcm(const std::string& data, std::int64_t start, std::int64_t end, bool stop_at_end, DecInfo& info) {
  const std::int64_t n = std::int64_t(data.size());
  if (end < 0 || end > n) end = n;
  Samples out;
  if (end - start >= 16) out.reserve(std::size_t((end - start) / 16) * 28);
  info = DecInfo();
  std::int64_t s1 = 0, s2 = 0;
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data.data());
  std::int64_t pos = start;
  for (;; pos += 16) {
    if (pos + 16 > end) {
      info.bytes = pos > start ? pos - start : 0;
      break;
    }
    const unsigned char h = d[pos], f = d[pos + 1];
    if (stop_at_end && (f & 7) == 7) {
      info.stop = "marker";
      info.bytes = pos - start;
      break;
    }
    const int shift = h & 0x0F;
    int filter = (h >> 4) & 7;
    // A bad frame is counted but still decoded, with filter 0 for a filter above 4 and a scale of
    // 8 for a shift above 12, so the output keeps 28 samples per frame.
    if (shift > 12 || filter > 4 || (h & 0x80)) ++info.bad_frames;
    if ((f & 4) && info.loop_start == -1) info.loop_start = std::int64_t(out.size());
    if (filter > 4) filter = 0;
    const int k = shift <= 12 ? 12 - shift : 3;
    // Without prediction a sample is just code times scale. It lies between -8 * 4096 = -32768 and
    // 7 * 4096 = 28672, so no clamp is needed and the history can be set once after the frame.
    if (filter == 0) {
      for (int j = 0; j < 14; ++j) {
        const unsigned char b = d[pos + 2 + j];
        // The low nibble is the earlier sample, and both are signed: byte 0x9F at shift 12 gives
        // -1, then -7.
        const int lo = int(b & 0x0F) - ((b & 0x08) ? 16 : 0);
        const int hi = int(b >> 4) - ((b & 0x80) ? 16 : 0);
        out.push_back(std::int16_t(lo * (1 << k)));
        out.push_back(std::int16_t(hi * (1 << k)));
      }
      s1 = out.back();
      s2 = out[out.size() - 2];
    } else {
      for (int j = 0; j < 14; ++j) {
        const unsigned char b = d[pos + 2 + j];
        for (int nib = 0; nib < 2; ++nib) {
          const int v = nib == 0 ? int(b & 0x0F) : int(b >> 4);
          const int code = v >= 8 ? v - 16 : v;
          const int y = clamp16(std::int64_t(code) * (1 << k) + predict(filter, s1, s2));
          out.push_back(std::int16_t(y));
          s2 = s1;
          s1 = y;
        }
      }
    }
    ++info.frames;
    if (f & 1) {
      // Taken after the frame's samples were added, so it is one past the last sample: a loop that
      // ends in frame 10 gives 308. An end flag without bit 1 is a one-shot and leaves loop_end
      // alone.
      if (f & 2) info.loop_end = std::int64_t(out.size());
      if (stop_at_end) {
        info.stop = "end-flag";
        info.bytes = pos + 16 - start;
        break;
      }
    }
  }
  return out;
}

// Tries the five filters with several shifts on 28 samples and keeps the pair with the least
// squared error. hist1 and hist2 are the last two decoded samples of the previous block, newest
// first. An all-zero block skips the search and returns the defaults of EncodedBlock.
EncodedBlock encode_block(const std::int32_t* x, int hist1, int hist2, bool exhaustive) {
  EncodedBlock best;
  bool silent = true;
  for (int i = 0; i < 28; ++i)
    if (x[i] != 0) silent = false;
  if (silent) return best;
  struct Est {
    std::int64_t peak;
    int filter, shift;
  };
  Est est[5];
  // The estimate uses the true samples as history, not the decoded ones, so it only ranks the
  // filters and gives each a first shift.
  for (int f = 0; f < 5; ++f) {
    std::int64_t s1 = hist1, s2 = hist2, peak = 0;
    for (int i = 0; i < 28; ++i) {
      const std::int64_t r = std::int64_t(x[i]) - predict(f, s1, s2);
      peak = std::max(peak, r < 0 ? -r : r);
      s2 = s1;
      s1 = x[i];
    }
    est[f] = {peak, f, shift_of(peak)};
  }
  // The most promising filter goes first, so a low error is found early and later tries are
  // abandoned sooner. The tie rules fix the order.
  std::sort(est, est + 5, [](const Est& a, const Est& b) {
    if (a.peak != b.peak) return a.peak < b.peak;
    if (a.filter != b.filter) return a.filter < b.filter;
    return a.shift < b.shift;
  });
  std::int64_t best_error = std::int64_t(1) << 62;
  int codes[28];
  for (const Est& e : est) {
    int shifts[13], count = 0;
    // The exhaustive search covers all 13 shifts, nearest first, which exactly fills the array;
    // otherwise only the estimate and its two neighbours are tried.
    if (exhaustive) {
      shifts[count++] = e.shift;
      for (int d = 1; d <= 12; ++d) {
        if (e.shift - d >= 0) shifts[count++] = e.shift - d;
        if (e.shift + d <= 12) shifts[count++] = e.shift + d;
      }
    } else {
      for (int s : {e.shift, e.shift + 1, e.shift - 1})
        if (s >= 0 && s <= 12) shifts[count++] = s;
    }
    for (int t = 0; t < count; ++t) {
      const int s = shifts[t];
      const int sh = 12 - s;
      const std::int64_t step = std::int64_t(1) << sh, half = step / 2;
      std::int64_t s1 = hist1, s2 = hist2, error = 0;
      bool done = true;
      for (int i = 0; i < 28; ++i) {
        const std::int64_t p = predict(e.filter, s1, s2);
        std::int64_t code;
        // Rounds to the nearest code, working on a positive difference on either side. For x =
        // 100, p = 0 and step 16, (100 + 8) >> 4 is 6, which decodes to 96.
        if (x[i] < p) code = std::max<std::int64_t>(-((p - x[i] + half) >> sh), -8);
        else code = std::min<std::int64_t>((x[i] - p + half) >> sh, 7);
        const std::int64_t y = clamp16(p + code * step);
        error += (x[i] - y) * (x[i] - y);
        if (error >= best_error) {
          done = false;
          break;
        }
        codes[i] = int(code & 15);
        // The history takes the decoded value, as the decoder will, so rounding errors do not
        // drift apart from frame to frame.
        s2 = s1;
        s1 = y;
      }
      if (!done) continue;
      best_error = error;
      best.header = (e.filter << 4) | s;
      std::copy(codes, codes + 28, best.nibbles);
      best.hist1 = int(s1);
      best.hist2 = int(s2);
      best.error = error;
    }
  }
  return best;
}

// Packs samples into frames, carrying the decoded history from one to the next. The last frame is
// filled with zeros: 29 samples make 2 frames, and no samples still make 1. A negative loop_start
// means a one-shot; otherwise it counts from the first sample, without the lead frame.
std::string encode_adpcm(const Samples& samples, std::int64_t loop_start, bool lead, bool end_frame, bool exhaustive) {
  const std::int64_t n = std::int64_t(samples.size());
  const std::int64_t frames = std::max<std::int64_t>(1, (n + 27) / 28);
  std::int64_t L = -1;
  if (loop_start >= 0) {
    if (loop_start % 28 != 0) throw vove::PyErr("ValueError", "loop start must be a multiple of 28 samples");
    L = std::min(frames - 1, loop_start / 28);
  }
  std::string out;
  out.reserve(std::size_t(16 * (frames + 2)));
  if (lead) out.append(16, '\0');
  int h1 = 0, h2 = 0;
  std::int32_t block[28];
  for (std::int64_t i = 0; i < frames; ++i) {
    for (int j = 0; j < 28; ++j) {
      const std::int64_t k = 28 * i + j;
      block[j] = k < n ? samples[std::size_t(k)] : 0;
    }
    const EncodedBlock b = encode_block(block, h1, h2, exhaustive);
    int flags = 0;
    if (L < 0) {
      if (i == frames - 1) flags = 1;
    } else if (i >= L) {
      // For 4 frames with a loop from frame 1 the flags are 0, 6, 2, 3: loop start, inside the
      // loop, then end with repeat.
      flags = 2 | (i == L ? 4 : 0) | (i == frames - 1 ? 1 : 0);
    }
    char frame[16];
    frame[0] = char(b.header);
    frame[1] = char(flags);
    for (int j = 0; j < 14; ++j) frame[2 + j] = char(b.nibbles[2 * j] | (b.nibbles[2 * j + 1] << 4));
    out.append(frame, 16);
    h1 = b.hist1;
    h2 = b.hist2;
  }
  // Only a one-shot gets the closing marker; a looping sound ends with its own last frame.
  if (L < 0 && end_frame) {
    char marker[16] = {0, 7};
    out.append(marker, 16);
  }
  return out;
}

// Interpolates linearly between neighbours; both rates must be above zero. Going from 22050 to
// 44100 Hz, the samples 0, 100, 200 become 0, 50, 100, 150, 200, 200, the last one repeated
// because it has no right neighbour.
Samples resample(const Samples& x, std::int64_t from_rate, std::int64_t to_rate) {
  if (from_rate == to_rate) return x;
  if (x.empty()) return {};
  const std::int64_t n = std::int64_t(x.size());
  // The 128-bit product cannot overflow where n * to_rate might in 64 bits.
  std::int64_t out_n = std::int64_t(std::nearbyint(double(__int128(n) * to_rate) / double(from_rate)));
  if (out_n < 1) out_n = 1;
  const double step = double(from_rate) / double(to_rate);
  Samples out(std::size_t(out_n), 0);
  for (std::int64_t i = 0; i < out_n; ++i) {
    const double pos = double(i) * step;
    const std::int64_t j = std::int64_t(pos);
    if (j < n - 1)
      out[std::size_t(i)] = std::int16_t(std::nearbyint(double(x[std::size_t(j)]) +
                                                        double(x[std::size_t(j + 1)] - x[std::size_t(j)]) * (pos - double(j))));
    else out[std::size_t(i)] = x[std::size_t(n - 1)];
  }
  return out;
}

}  // namespace vevazizov::console_vag
