// info, towav and fromwav: one sound described, decoded to a WAV, or encoded
// from the user's WAV into a VAG that can replace a game's sound.
#include <cmath>
#include <limits>

#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_vag {

using console_common::cfmt;
using vove::Val;

namespace {

// Frame indexes use a negative value for not found, which becomes null in the JSON.
Val or_null(std::int64_t v) { return v < 0 ? Val() : Val((long long)v); }

// The most samples per channel fromwav makes when it resamples: a rate typed
// wrong must not ask for terabytes.
constexpr long long kMaxSamples = 2147483648LL;

}  // namespace

// Reports on a sound from its frame statistics without decoding it. The exit status is 1 when
// there are bad frames, in the JSON form as in the text form, so scripts can test either.
int cmd_info(const Val& args) {
  const std::string path = vove::S(args, "file");
  const std::string data = read_input(path);
  const std::int64_t offset = I(args, "offset");
  const Source src = source_of(data, offset, I(args, "rate"));
  const FrameStats fs = frame_stats(data, src.start, src.end);
  const std::int64_t samples = fs.frames * 28;
  // A rate of zero gives a length of 0 instead of a division by zero.
  const double seconds = round3(src.rate != 0 ? double(samples) / double(src.rate) : 0.0);
  if (vove::B(args, "json")) {
    console_common::print_json(console_common::dict_of({
        {"file", Val(path)},
        {"offset", Val((long long)offset)},
        {"header", src.header.ok ? header_val(src.header) : Val()},
        {"rate", Val((long long)src.rate)},
        {"data_bytes", Val((long long)(src.end - src.start))},
        {"frames", Val((long long)fs.frames)},
        {"samples", Val((long long)samples)},
        {"seconds", Val(seconds)},
        {"lead_zero_frame", Val(fs.lead_zero_frame)},
        {"loop_start_sample", fs.loop_start_frame < 0 ? Val() : Val((long long)fs.loop_start_frame * 28)},
        {"loop", Val(fs.loop_end_frame != -1)},
        {"end_flag_frame", or_null(fs.end_flag_frame)},
        {"end_marker_frame", or_null(fs.end_marker_frame)},
        {"bad_frames", Val((long long)fs.bad_frames)},
        {"note", src.note},
    }));
    return fs.bad_frames ? 1 : 0;
  }
  if (src.header.ok) {
    // The file's name as given, its control bytes escaped.
    console_common::say(vove::control_escape(path) + ": " + src.header.magic + " header, version " +
                        px(src.header.version) + ", name " + vove::str_repr(src.header.name));
    vove::print(cfmt("  data size   %lld bytes (header field %lld)", (long long)(src.end - src.start),
                     (long long)src.header.data_size));
  } else {
    console_common::say(vove::control_escape(path) + ": raw ADPCM from offset " + px(offset) + " (no header)");
  }
  vove::print(cfmt("  sample rate %lld Hz", (long long)src.rate));
  vove::print(cfmt("  frames      %lld (%lld samples, %.3f s, up to the end flag)", (long long)fs.frames,
                   (long long)samples, seconds));
  // The end of the loop alone decides whether the sound loops. A sound can repeat without a marked
  // loop start, and then None is printed for the start.
  if (fs.loop_end_frame == -1) vove::print("  loop        none (one-shot)");
  else
    console_common::say("  loop        from sample " +
                        (fs.loop_start_frame < 0 ? std::string("None") : std::to_string(fs.loop_start_frame * 28)) +
                        " to the end");
  console_common::say(std::string("  lead frame  ") +
                      (fs.lead_zero_frame ? "silent first frame (Sony convention)" : "no"));
  if (fs.bad_frames)
    vove::print(cfmt("  WARNING: %lld frames have an out-of-range filter or shift: this may not be ADPCM at this offset",
                     (long long)fs.bad_frames));
  if (!src.note.is_none()) console_common::say("  note: " + vove::control_escape(src.note.s));
  return fs.bad_frames ? 1 : 0;
}

// Decodes one mono stream, or two channels stored in alternating blocks, and writes a WAV.
// Decoding stops at the end flag unless --all is given. The status is 1 if bad frames were
// counted, though the WAV has been written by then.
int cmd_towav(const Val& args) {
  const std::string path = vove::S(args, "file");
  std::string data = read_input(path);
  const Source src = source_of(data, I(args, "offset"), I(args, "rate"));
  const std::int64_t channels = I(args, "channels"), interleave = I(args, "interleave");
  const bool all = vove::B(args, "all");
  if (channels != 1 && channels != 2) fail("--channels must be 1 or 2");
  std::vector<Samples> list;
  DecInfo info;
  if (channels == 1) {
    list.push_back(decode_adpcm(data, src.start, src.end, !all, info));
  } else {
    // Zero is treated as an option left out and gets its own message. Blocks must be multiples of
    // 16, or the split would cut through ADPCM frames.
    if (interleave == 0) fail("stereo needs --interleave N (bytes per channel block, a multiple of 16)");
    if (interleave < 0 || interleave % 16 != 0) fail("--interleave must be a multiple of 16");
    std::string left, right;
    // Even blocks go to the left channel and odd ones to the right; the last may be short. With
    // 5000 bytes and an interleave of 2048, left gets 2048 + 904 bytes and right gets 2048.
    for (std::int64_t k = 0, b = src.start; b < src.end; ++k, b += interleave)
      (k % 2 == 0 ? left : right).append(data, std::size_t(b), std::size_t(std::min(interleave, src.end - b)));
    // left and right now hold all the bytes needed, so the input is released before decoding takes
    // more memory.
    data.clear();
    data.shrink_to_fit();
    DecInfo right_info;
    // An end of -1 makes decode_adpcm run to the end of the string. The loop points written to the
    // WAV come from this left channel.
    list.push_back(decode_adpcm(left, 0, -1, !all, info));
    list.push_back(decode_adpcm(right, 0, -1, !all, right_info));
  }
  const std::string out = vove::S(args, "out").empty() ? default_out(path, ".wav") : vove::S(args, "out");
  // A loop is written only when both points were found and the range is not empty. With --all,
  // loop_end is the last one seen, since decoding goes on past end flags.
  const bool loop = info.loop_start >= 0 && info.loop_end >= 0 && info.loop_start < info.loop_end &&
                    !vove::B(args, "no_loop_chunk");
  write_wav(out, list, src.rate, loop, info.loop_start, info.loop_end);
  // The channels can differ in length, so the longer one is reported.
  std::size_t count = 0;
  for (const Samples& s : list) count = std::max(count, s.size());
  std::string line =
      cfmt("wrote %s: %lld Hz, %s, %zu samples (%.3f s)", vove::control_escape(out).c_str(), (long long)src.rate,
           list.size() == 2 ? "stereo" : "mono", count, src.rate != 0 ? double(count) / double(src.rate) : 0.0);
  if (loop) line += cfmt(", loop %lld..%lld in a smpl chunk", (long long)info.loop_start, (long long)info.loop_end);
  console_common::say(line);
  if (!src.note.is_none()) console_common::say("note: " + vove::control_escape(src.note.s));
  if (info.bad_frames > 0)
    vove::print(cfmt("WARNING: %lld frames had an out-of-range filter or shift; check the offset and format",
                     (long long)info.bad_frames));
  return info.bad_frames > 0 ? 1 : 0;
}

// Reads from the sound to be replaced what cmd_fromwav copies or checks: its header, whether it
// loops and how many bytes of ADPCM it has.
Like like_of(const std::string& path) {
  const std::string data = read_input(path);
  Like like;
  like.header = parse_header(data, 0);
  if (!like.header.ok) fail("--like " + path + " has no VAGp header");
  const std::int64_t n = std::int64_t(data.size()), s = like.header.data_size;
  std::int64_t end;
  // A size of zero means the rest of the file. A size up to 48 bytes too big is also taken as the
  // rest of the file, since 48 is the length of the header. With 1000 bytes after the header, 1000
  // and 1048 are accepted and 1049 is refused as truncated.
  if (s == 0) end = n;
  else if (s <= n - 48) end = 48 + s;
  else if (s - (n - 48) <= 48) end = n;
  else
    fail(cfmt("truncated VAG: the header says %lld bytes of data but only %lld follow", (long long)s,
              (long long)(n - 48)));
  like.loops = frame_stats(data, 48, end).loop_end_frame >= 0;
  // The header is not counted, so this compares directly with the size of an encoded stream.
  like.data_bytes = end - 48;
  return like;
}

// Puts one block of each stream in turn into the output and fills short blocks with zeros, so the
// streams stay aligned. Streams of 48 and 32 bytes with a block of 32 take two rounds and give 128
// bytes. block must be above zero, as it is a divisor.
std::string interleave_join(const std::vector<std::string>& streams, std::int64_t block) {
  std::size_t longest = 0;
  for (const std::string& s : streams) longest = std::max(longest, s.size());
  const std::size_t b = std::size_t(block);
  const std::size_t rounds = (longest + b - 1) / b;
  std::string out;
  out.reserve(rounds * b * streams.size());
  for (std::size_t r = 0; r < rounds; ++r)
    for (const std::string& s : streams) {
      // Both bounds are held to the stream's length, so a stream that has ended gives an empty
      // piece and the next line fills the whole block with zeros.
      const std::size_t from = std::min(s.size(), r * b), to = std::min(s.size(), (r + 1) * b);
      out.append(s, from, to - from);
      out.append(b - (to - from), '\0');
    }
  return out;
}

// The order matters: mixing and resampling come first, then the loop is placed in the resulting
// samples, then the start is padded to a frame boundary, and only then is the sound encoded. The
// option and size checks all come before the first write. At the end the streams are decoded again
// to measure the quality.
int cmd_fromwav(const Val& args) {
  const std::string wav_path = vove::S(args, "wav");
  Wav wav = read_wav(wav_path);
  if (wav.channels[0].empty()) fail(wav_path + " has no audio samples");
  const std::string like_path = vove::S(args, "like");
  Like like;
  const bool has_like = !like_path.empty();
  if (has_like) like = like_of(like_path);
  const std::int64_t rate_opt = I(args, "rate");
  if (rate_opt < 0) fail("--rate must be 0 (keep the rate) or a positive sample rate");
  // The rate given by the user wins, then a nonzero rate from the --like sound, then the WAV's
  // own.
  std::int64_t rate = rate_opt != 0 ? rate_opt : has_like && like.header.rate != 0 ? like.header.rate : wav.rate;
  std::vector<std::string> notes;
  if (vove::B(args, "mono") && wav.channels.size() == 2) {
    const Samples& l = wav.channels[0];
    const Samples& r = wav.channels[1];
    // The mix ends with the shorter channel, so each sum has both samples.
    Samples m(std::min(l.size(), r.size()));
    for (std::size_t i = 0; i < m.size(); ++i) {
      const int sum = int(l[i]) + int(r[i]);
      // Halves the sum rounding down for both signs: 3 gives 1 and -3 gives -2. The sum is an int
      // because two 16-bit samples can add up to more than 16 bits hold.
      m[i] = std::int16_t(sum >= 0 ? sum / 2 : -((-sum + 1) / 2));
    }
    wav.channels = {std::move(m)};
    notes.push_back("mixed stereo down to mono");
  }
  bool wloop = wav.loop;
  std::int64_t wstart = wav.loop_start, wend = wav.loop_end;
  if (rate != wav.rate) {
    // Checked before resample runs, because resample allocates the whole output at once.
    const long double want = (long double)wav.channels[0].size() * (long double)rate / (long double)wav.rate;
    if (want > (long double)kMaxSamples)
      fail(cfmt("resampling to %lld Hz would make %lld samples: pick a lower --rate", (long long)rate,
                (long long)std::llroundl(want)));
    for (Samples& c : wav.channels) c = resample(c, wav.rate, rate);
    if (wloop) {
      // The loop points are scaled by the same ratio as the samples, or the loop would move within
      // the sound.
      wstart = std::int64_t(std::nearbyint(double(__int128(wstart) * rate) / double(wav.rate)));
      wend = std::int64_t(std::nearbyint(double(__int128(wend) * rate) / double(wav.rate)));
    }
    notes.push_back(cfmt("resampled %lld Hz to %lld Hz (linear; for best quality resample in an audio editor)",
                         (long long)wav.rate, (long long)rate));
  }
  bool loop = false;
  std::int64_t start = 0;
  bool check_start = false;
  const Val ls = vove::get(args, "loop_start", Val());
  // The choices go by priority: --no-loop beats all others and leaves a one-shot, then an explicit
  // loop start, then the loop in the WAV, and last --loop or a looping --like sound, both of which
  // loop from sample 0.
  if (vove::B(args, "no_loop")) {
  } else if (!ls.is_none()) {
    loop = true;
    // This value is not scaled, so it counts samples at the output rate, after any resampling.
    start = vove::to_int(ls);
    check_start = true;
  } else if (wloop) {
    // wend is one past the loop's last sample, so resizing to it keeps the loop whole. The cut
    // comes before the range check below, which then tests the start against the shortened sound.
    if (wend < std::int64_t(wav.channels[0].size())) {
      for (Samples& c : wav.channels) c.resize(std::size_t(std::max<std::int64_t>(wend, 0)), 0);
      notes.push_back(cfmt("trimmed after the WAV's loop end (sample %lld): a VAG loops to its last frame",
                           (long long)wend));
    }
    notes.push_back("loop taken from the WAV's smpl chunk");
    loop = true;
    start = wstart;
    check_start = true;
  } else if (vove::B(args, "loop") || (has_like && like.loops)) {
    loop = true;
    if (!vove::B(args, "loop")) notes.push_back("loops because the original (--like) loops");
  }
  if (check_start) {
    // The length counts as at least 1, so a start of 0 is accepted even if no samples are left.
    const std::int64_t len = std::max<std::int64_t>(1, std::int64_t(wav.channels[0].size()));
    if (start < 0 || start >= len)
      fail(cfmt("loop start %lld is outside the sound (%lld samples)", (long long)start, (long long)len));
  }
  // The loop start handed to encode_adpcm: -1 for a one-shot, otherwise a multiple of 28, without
  // which encode_adpcm throws.
  std::int64_t P = -1;
  if (loop) {
    // Silence in front moves the sound and its loop point together, so the loop still begins at
    // the same audio. A start of 100 is 16 past a frame boundary, so 12 samples are added and P is
    // 112.
    const std::int64_t pad = start % 28 == 0 ? 0 : 28 - start % 28;
    if (pad) {
      for (Samples& c : wav.channels) c.insert(c.begin(), std::size_t(pad), 0);
      notes.push_back(cfmt("added %lld samples of silence at the start so the loop begins on a 28-sample frame",
                           (long long)pad));
    }
    P = start + pad;
    const std::int64_t loop_len = std::int64_t(wav.channels[0].size()) - P;
    // The silence comes from encode_adpcm filling up the last frame. Since P lies on a frame
    // boundary, the loop length alone decides how much: 1000 leaves a remainder of 20, so 8 silent
    // samples play on each pass.
    if (loop_len % 28 != 0)
      notes.push_back(cfmt("loop length %lld is not a multiple of 28: %lld samples of silence will play at the loop "
                           "point (trim the loop to a multiple of 28 to avoid it)",
                           (long long)loop_len, (long long)(28 - loop_len % 28)));
  }
  const bool lead = !vove::B(args, "no_lead_frame");
  std::vector<std::string> streams;
  // Each channel is encoded on its own with the same loop start, so the flags fall on the same
  // frames while the filter history stays separate.
  for (const Samples& c : wav.channels) streams.push_back(encode_adpcm(c, P, lead, true, vove::B(args, "exhaustive")));
  std::string magic = "VAGp";
  std::int64_t version = 0x20;
  if (has_like) {
    magic = like.header.magic;
    version = like.header.version;
  }
  const std::string out = vove::S(args, "out").empty() ? default_out(wav_path, ".vag") : vove::S(args, "out");
  std::string name;
  // A name given by the user is used even when empty. Next comes the name from the --like header,
  // and if that is missing or empty, one made from the output path.
  if (!vove::get(args, "name", Val()).is_none()) name = vove::S(args, "name");
  else if (!has_like || like.header.name.empty()) name = header_name(out);
  else name = like.header.name;
  std::string mode = vove::S(args, "stereo");
  const std::int64_t interleave = I(args, "interleave");
  // Giving --interleave alone is enough to select interleaved stereo; an explicit --stereo value
  // is left as it is.
  if (streams.size() == 2 && interleave != 0 && mode.empty()) mode = "interleave";
  std::vector<std::pair<std::string, std::string>> outputs;
  if (streams.size() == 1) {
    outputs.emplace_back(out, streams[0]);
  } else if (mode == "interleave") {
    if (interleave <= 0 || interleave % 16 != 0) fail("interleaved stereo needs --interleave N, a multiple of 16");
    outputs.emplace_back(out, interleave_join(streams, interleave));
    notes.push_back(cfmt("stereo interleaved every %lld bytes (left block, then right)", (long long)interleave));
  } else {
    const std::string root = console_voz2::splitext0(out);
    // The extension is whatever splitext0 cut off, so both files keep the one the user chose.
    std::string ext = out.substr(root.size());
    if (ext.empty()) ext = ".vag";
    outputs.emplace_back(root + "_L" + ext, streams[0]);
    outputs.emplace_back(root + "_R" + ext, streams[1]);
    notes.push_back("stereo written as two mono files (_L and _R)");
  }
  // Each output is compared with the whole original, so interleaved stereo must fit as one piece
  // and separate files each on their own. Both are checked before either is written, so a refusal
  // does not leave a left channel without its right one.
  if (has_like && !vove::B(args, "allow_bigger")) {
    for (const auto& [p, d] : outputs)
      if (std::int64_t(d.size()) > like.data_bytes) {
        // Standard output is flushed first so that earlier messages appear before the refusal on
        // standard error.
        vove::flush();
        std::fprintf(stderr,
                     "refused: %s would be %lld bytes of ADPCM, the original is %lld. Games often load sounds into "
                     "fixed slots in the 2 MB of SPU2 RAM; shorten the sound, lower the rate, or pass --allow-bigger "
                     "if you know it fits.\n",
                     vove::control_escape(p).c_str(), (long long)d.size(), (long long)like.data_bytes);
        std::fflush(stderr);
        return 1;
      }
  }
  for (const auto& [p, d] : outputs) {
    const std::string head = make_header((long long)d.size(), rate, name, version, magic);
    ensure_parent(p);
    vove::write_text(p, head + d);
  }
  // Starts at infinity and takes the minimum, so the worse channel decides the figure reported.
  double quality = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < streams.size(); ++k) {
    DecInfo info;
    // Works on the separate streams, not on the joined output, because interleaved blocks cannot
    // be decoded as one stream.
    const Samples dec = decode_adpcm(streams[k], 0, -1, true, info);
    // The lead frame decodes to 28 silent samples that the source does not have; without this
    // shift every sample would be compared with the wrong one.
    const std::int64_t skip = lead ? 28 : 0;
    const Samples& x = wav.channels[k];
    // Stops at the source's length, so the zeros that fill the last frame do not count as noise.
    std::int64_t m = std::min<std::int64_t>(std::int64_t(dec.size()) - skip, std::int64_t(x.size()));
    if (m <= 0) continue;
    double signal = 0, noise = 0;
    for (std::int64_t i = 0; i < m; ++i) {
      const double a = x[std::size_t(i)], e = a - double(dec[std::size_t(skip + i)]);
      signal += a * a;
      noise += e * e;
    }
    // No noise at all means an exact copy and gives infinity; noise against a silent source gives
    // 0, because the logarithm of zero has no finite value. A power ratio of 1000 gives 30 dB.
    const double v = noise == 0 ? std::numeric_limits<double>::infinity()
                     : signal == 0 ? 0.0
                                   : 10.0 * std::log10(signal / noise);
    quality = std::min(quality, v);
  }
  // The loop start shown counts the lead frame, as a position in the finished VAG: for P = 112 it
  // is 140. The seconds include padding added for the loop but not the lead frame.
  for (const auto& [p, d] : outputs)
    console_common::say(
        cfmt("wrote %s: %lld Hz, %zu bytes of ADPCM (%zu frames, %.3f s), ", vove::control_escape(p).c_str(),
             (long long)rate, d.size(), d.size() / 16,
             rate != 0 ? double(wav.channels[0].size()) / double(rate) : 0.0) +
        (loop ? cfmt("loops from sample %lld", (long long)(lead ? P + 28 : P)) : std::string("one-shot")));
  // Infinity is written out by hand so that the text does not depend on how the formatter prints
  // it.
  console_common::say("quality: " + (std::isinf(quality) ? std::string("inf") : cfmt("%.1f", quality)) +
                      " dB signal to noise after decoding");
  for (const std::string& n : notes) console_common::say("note: " + vove::control_escape(n));
  if (has_like)
    console_common::say(cfmt("matched the original: rate %lld, magic %s, version ", (long long)rate, magic.c_str()) +
                        cfmt("0x%llx", (long long)version) + ", name " + vove::str_repr(name) +
                        cfmt(" (original %lld bytes)", (long long)like.data_bytes));
  return 0;
}

}  // namespace vevazizov::console_vag
