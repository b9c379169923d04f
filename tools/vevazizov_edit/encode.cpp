// Encoder arguments for re-encoded video (HDR kept as HEVC when possible) and
// the user's output size.
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_edit/media.h"
#include "tools/vevazizov_edit/words.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_mk {

using vove::Val;

// Builds the encoder part of an ffmpeg command and reads an output size typed by the user.
// video_codec_args gathers colour tags from the probed video record, asks the cached encoder list
// what this ffmpeg offers, and returns the arguments paired with a short note on the choice. HDR
// video goes to 10-bit HEVC when libx265 is present, and everything else to 8-bit H.264.
// parse_size and zpad work on their text alone and share no state with it.
std::pair<std::vector<std::string>, std::string> video_codec_args(const Val& video, int64_t crf,
                                                                  const std::string& preset) {
  std::vector<std::string> tags;
  const char* table[3][2] = {{"color_primaries", "-color_primaries"},
                             {"color_transfer", "-color_trc"},
                             {"color_space", "-colorspace"}};
  for (auto& row : table) {
    Val v = vove::get(video, row[0], Val());
    // Placeholder values carry no colour information, so the flag is dropped with its value; the
    // two are pushed as a pair and must stay adjacent.
    if (!v.is_str() || v.s.empty() || v.s == "unknown" || v.s == "reserved" || v.s == "unspecified") continue;
    tags.push_back(row[1]);
    tags.push_back(v.s);
  }
  const bool hdr = vove::truthy(vove::get(video, "hdr", Val()));
  std::vector<std::string> args;
  if (hdr && ffmpeg_encoders().count("libx265")) {
    // The 10-bit pixel format keeps the HDR gradation, and the hvc1 tag is the one Apple players
    // expect for HEVC in MP4.
    args = {"-c:v", "libx265", "-crf", std::to_string(crf), "-preset", preset, "-pix_fmt", "yuv420p10le",
            "-tag:v", "hvc1", "-x265-params", "log-level=error"};
    args.insert(args.end(), tags.begin(), tags.end());
    return {args, "HEVC 10-bit (HDR kept)"};
  }
  // SDR video comes here, and so does HDR video when libx265 is absent.
  if (!ffmpeg_encoders().count("libx264"))
    throw EditError("this ffmpeg has no libx264 encoder; install a full ffmpeg build", 3);
  args = {"-c:v", "libx264", "-crf", std::to_string(crf), "-preset", preset, "-pix_fmt", "yuv420p"};
  args.insert(args.end(), tags.begin(), tags.end());
  std::string note = "H.264 8-bit";
  if (hdr) note += " (HDR source without libx265: colours are not tone mapped)";
  return {args, note};
}

std::pair<int64_t, int64_t> parse_size(const std::string& text) {
  vove::re::Match m = vove::re::fullmatch("\\s*(\\d+)\\s*[xX:]\\s*(\\d+)\\s*", text);
  if (!m.matched)
    throw EditError("bad size " + vove::str_repr(text) + ", expected WIDTHxHEIGHT like 1080x1920", 2);
  const std::string w = vevazizov::master::ascii_digits(m.group(1)), h = vevazizov::master::ascii_digits(m.group(2));
  // The digit count is checked before std::stoll, so W and H stay at or below 999999999 and the
  // conversion cannot overflow.
  if (w.size() > 9 || h.size() > 9) throw EditError("size " + w + "x" + h + " must be even and at least 16 px", 2);
  const int64_t W = std::stoll(w), H = std::stoll(h);
  // yuv420p halves the chroma in both directions, hence even sides: 1080x1920 and 16x16 pass,
  // 1080x1921 and 14x16 are refused.
  if (W % 2 || H % 2 || W < 16 || H < 16)
    throw EditError("size " + std::to_string(W) + "x" + std::to_string(H) + " must be even and at least 16 px", 2);
  return {W, H};
}

std::string zpad(const std::string& text, uint64_t width) {
  // This return also keeps the unsigned subtraction below from wrapping. With width 3, "7" becomes
  // "007" and "1234" stays as it is.
  if (text.size() >= width) return text;
  return std::string(width - text.size(), '0') + text;
}

}  // namespace vevazizov::master_mk
