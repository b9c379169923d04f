// The loudness of one audio stream over time, measured window by window while
// ffmpeg decodes it, and the noise and speech levels read off that envelope.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "runtime/files.h"
#include "tools/vevazizov_edit/media.h"

namespace vevazizov::master_mk {

using vove::Val;

namespace {

// Measures how loud an audio stream is over time and derives a noise floor, a speech level and a
// threshold between them. audio_envelope has ffmpeg decode the stream to raw 16-bit samples, cuts
// the bytes into equal windows as they arrive and turns each into one dBFS value through
// window_level. speech_levels then ranks those values, and levels_val packs the result for output.
// Rounding to one decimal comes last, so decisions rest on the unrounded numbers; infinities and
// NaN pass through it unchanged.
double round1(double x) {
  if (!std::isfinite(x)) return x;
  return std::strtod(vove::fmt_f(x, 1).c_str(), nullptr);
}

}  // namespace

// Takes the mean square relative to full scale, 32768 squared = 1073741824. Because this is power,
// the factor is 10: a window of constant 16384 gives a ratio of 0.25, about -6.02 dB. Each square
// is at most 2^30, so the 64-bit sum has ample room.
double window_level(const int16_t* s, size_t n) {
  if (n == 0) return -120.0;
  uint64_t sum = 0;
  for (size_t k = 0; k < n; ++k) sum += uint64_t(int64_t(s[k]) * int64_t(s[k]));
  // The logarithm of zero would be minus infinity and would spoil the arithmetic on levels later.
  if (sum == 0) return -120.0;
  return 10.0 * std::log10(double(sum) / double(n) / 1073741824.0);
}

// Entry k of the result covers the F frames starting at k * F / rate seconds, with the samples of
// all channels pooled into one level. A stream number outside the record's list is refused before
// ffmpeg starts.
std::vector<double> audio_envelope(const std::string& path, const Val& info, int64_t stream, double window_s,
                                   int64_t rate, double highpass_hz) {
  const Val streams = vove::get(info, "audio_streams", Val());
  if (!streams.is_list() || stream < 0 || stream >= int64_t(streams.l->size()))
    throw EditError(vove::basename(path) + " has no audio stream #" + std::to_string(stream), 2);
  const Val ch = vove::get((*streams.l)[size_t(stream)], "channels", Val());
  // The command below sets no channel count, so samples arrive interleaved in the stream's own
  // layout and this number must match it for a window to last window_s. An unusable value counts
  // as one channel.
  const int64_t channels = ch.is_int() && ch.s.empty() && ch.i >= 1 ? ch.i : 1;
  std::string chain;
  if (highpass_hz != 0) chain = "highpass=f=" + vove::fmt_g(highpass_hz, 6) + ",";
  chain += "aresample=" + std::to_string(rate);
  const std::string ffmpeg = find_binary("ffmpeg", "EDIT_FFMPEG");
  // At rate 16000 and 0.05 s, F is 800; in stereo W is 1600 and wbytes 3200. The minimum of one
  // frame matters: with wbytes at zero the loop that consumes pending would never end.
  int64_t F = int64_t(std::nearbyint(double(rate) * window_s));
  if (F < 1) F = 1;
  const size_t W = size_t(F * channels), wbytes = 2 * W;
  std::vector<double> env;
  std::string pending;
  std::vector<int16_t> samples(W);
  // The copy into samples gives aligned 16-bit values whatever the byte offset. Callers must pass
  // no more than wbytes, the size of that buffer.
  auto take = [&](const char* p, size_t nbytes) {
    const size_t n = nbytes / 2;
    std::memcpy(samples.data(), p, n * 2);  // little-endian host, as ffmpeg writes s16le
    env.push_back(window_level(samples.data(), n));
  };
  Proc p = run_proc({ffmpeg, "-nostdin", "-hide_banner", "-v", "error", "-i", media_path(path), "-map",
                     "0:a:" + std::to_string(stream), "-vn", "-sn", "-dn", "-af", chain, "-f", "s16le", "-acodec",
                     "pcm_s16le", "pipe:1"},
                    "",
                    [&](const char* data, size_t n) {
                      // Pipe chunks ignore window borders, so the remainder waits in pending. With
                      // 3200-byte windows, a first chunk of 8192 bytes yields two levels and
                      // leaves 1792 bytes. Erasing once after the loop avoids shifting the buffer
                      // for each window.
                      pending.append(data, n);
                      if (pending.size() < wbytes) return;
                      size_t off = 0;
                      while (pending.size() - off >= wbytes) {
                        take(pending.data() + off, wbytes);
                        off += wbytes;
                      }
                      pending.erase(0, off);
                    },
                    RENDER_SECONDS);
  // The tail becomes a shorter last window, averaged over its own sample count; a stray odd byte
  // is dropped.
  if (pending.size() >= 2) take(pending.data(), pending.size() - pending.size() % 2);
  if (p.err_no != 0) {
    // The real reason is given (a program that is not executable is not "missing").
    const int n = p.not_found ? 2 : p.err_no;
    throw EditError("cannot run " + ffmpeg + ": [Errno " + std::to_string(n) + "] " +
                        (p.not_found ? std::string("No such file or directory") : std::string(std::strerror(n))) +
                        ": " + vove::str_repr(ffmpeg),
                    3);
  }
  if (p.timed_out)
    throw EditError("ffmpeg could not decode the audio of " + path + ": " + no_answer(ffmpeg, RENDER_SECONDS), 1);
  if (p.code != 0)
    throw EditError("ffmpeg could not decode the audio of " + path + ":\n" +
                        vove::strip(tail_cps(vove::decode_utf8_replace(p.err), 1500)),
                    1);
  return env;
}

// Works on a sorted copy, so the caller's envelope keeps its time order.
SpeechLevels speech_levels(const std::vector<double>& envelope) {
  std::vector<double> v = envelope;
  if (v.empty()) throw EditError("the audio stream is empty", 2);
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  auto pct = [&](double q) {
    // Nearest rank without interpolation: with 101 windows, q = 0.10 picks index 10 and q = 0.95
    // index 95.
    double idx = std::nearbyint(q * double(n - 1));
    if (idx < 0) idx = 0;
    if (idx > double(n - 1)) idx = double(n - 1);
    return v[size_t(idx)];
  };
  const double noise = pct(0.10), p95 = pct(0.95), p99 = pct(0.99), peak = v.back();
  // The highest of three estimates wins, so speech filling under 5% of the windows can still set
  // the level. A peak of -10, p99 of -14 and p95 of -25 give -22, -20 and -25, hence -20.
  const double speech = std::max({peak - 12, p99 - 6, p95});
  const double spread = speech - noise;
  // With a wide spread the threshold sits 30 dB under speech but at least 8 dB over noise: speech
  // -20 and noise -60 give -50, while noise -40 gives -32. A narrow spread uses the midpoint, so
  // -20 and -30 give -25.
  const double threshold = spread >= 18 ? std::max(speech - 30, noise + 8) : noise + 0.5 * spread;
  SpeechLevels l;
  l.noise_db = round1(noise);
  l.speech_db = round1(speech);
  l.threshold_db = round1(threshold);
  l.spread_db = round1(spread);
  // Tested on the unrounded spread: 11.96 is shown as 12.0 yet counts as unreliable.
  l.reliable = spread >= 12;
  return l;
}

Val levels_val(const SpeechLevels& l) {
  Val d = Val::dict();
  d.d->set("noise_db", Val(l.noise_db));
  d.d->set("speech_db", Val(l.speech_db));
  d.d->set("threshold_db", Val(l.threshold_db));
  d.d->set("spread_db", Val(l.spread_db));
  d.d->set("reliable", Val(l.reliable));
  return d;
}

}  // namespace vevazizov::master_mk
