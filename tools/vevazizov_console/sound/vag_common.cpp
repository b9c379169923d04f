// What the audio tool's commands share: its input error, option and file
// readers, the VAG header, where a sound's ADPCM lies in a file, and a quick
// pass over the frame flags.
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_vag {

using console_common::cfmt;
using vove::Val;

// Finds the ADPCM bytes a command works on and the rate to play them at. Input comes in whole
// through read_input, source_of settles start, end and rate from the header or the user's options,
// and frame_stats then walks that range in 16-byte frames without decoding samples. The 48-byte
// big-endian header is read by parse_header and built by make_header. Errors in the user's input
// leave through fail, which throws, so the code after a call to it relies on never being reached.
void fail(const std::string& message) { throw console_common::InputError(message); }

// A missing key and a None value both give 0, so callers cannot tell them from a typed 0.
// source_of builds on this and takes rate 0 as "not given".
std::int64_t I(const Val& args, const std::string& key) {
  const Val v = vove::get(args, key, Val());
  return v.is_none() ? 0 : vove::to_int(v);
}

std::string read_input(const std::string& path) {
  try {
    return vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    // 21 is EISDIR on Linux; it gets its own wording because a folder name is an easy slip.
    if (e.err == 21) fail(path + " is a folder, not a file");
    fail("cannot read " + path + ": " + e.reason);
  }
}

// Only the base name survives, so a/x.vag and b/x.vag share one default output path.
std::string default_out(const std::string& path, const std::string& extension) {
  return "console/audio/" + console_voz2::splitext0(vove::basename(path)) + extension;
}

// The sign goes after the prefix: -16 prints as 0x-10. Negating in unsigned arithmetic keeps the
// smallest long long from overflowing.
std::string px(long long value) {
  if (value >= 0) return cfmt("0x%llx", value);
  return cfmt("0x-%llx", (unsigned long long)(0 - (unsigned long long)value));
}

// The range check must come before the cast, which would silently turn 4294967296 into 0.
std::uint32_t pack_u32(long long value) {
  if (value < 0 || value > 4294967295LL)
    throw vove::PyErr("struct.error", "'I' format requires 0 <= number <= 4294967295");
  return std::uint32_t(value);
}

void ensure_parent(const std::string& path) {
  const std::string abs = console_common::abspath(path);
  const std::size_t cut = abs.find_last_of("/\\");
  if (cut == std::string::npos) return;
  // A separator at position 0 is the root itself and is kept, since cutting it off would leave an
  // empty name.
  const std::string folder = cut == 0 ? abs.substr(0, 1) : abs.substr(0, cut);
  if (!folder.empty()) vove::makedirs(folder);
}

double round3(double seconds) {
  if (!std::isfinite(seconds)) return seconds;
  return std::strtod(vove::fmt_f(seconds, 3).c_str(), nullptr);
}

namespace {

// The casts through uint8_t stop a byte of 0x80 or more from being sign-extended into the others.
// Bytes 00 00 AC 44 give 44100. Bounds are the caller's job; parse_header checks for 48 bytes
// first.
std::int64_t be32(const std::string& d, std::int64_t p) {
  return std::int64_t(std::uint32_t(std::uint8_t(d[p])) << 24 | std::uint32_t(std::uint8_t(d[p + 1])) << 16 |
                      std::uint32_t(std::uint8_t(d[p + 2])) << 8 | std::uint32_t(std::uint8_t(d[p + 3])));
}

void put_be32(std::string& d, std::size_t p, std::uint32_t v) {
  d[p] = char(v >> 24);
  d[p + 1] = char(v >> 16);
  d[p + 2] = char(v >> 8);
  d[p + 3] = char(v);
}

}  // namespace

Header parse_header(const std::string& data, std::int64_t offset) {
  Header h;
  // Too few bytes is not an error here: the header comes back with ok unset and the caller
  // decides.
  if (offset < 0 || offset + 48 > std::int64_t(data.size())) return h;
  const std::string magic = data.substr(std::size_t(offset), 4);
  if (magic != "VAGp" && magic != "VAGi") return h;
  h.ok = true;
  h.magic = magic;
  h.version = be32(data, offset + 4);
  h.reserved = be32(data, offset + 8);
  h.data_size = be32(data, offset + 12);
  h.rate = be32(data, offset + 16);
  // The name field is 16 bytes at offset 32 and has no terminator when all 16 are used.
  std::string name = data.substr(std::size_t(offset + 32), 16);
  const std::size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  h.name = console_common::latin1(name);
  return h;
}

Val header_val(const Header& h) {
  return console_common::dict_of({{"magic", Val(h.magic)},
                                  {"version", Val((long long)h.version)},
                                  {"reserved", Val((long long)h.reserved)},
                                  {"data_size", Val((long long)h.data_size)},
                                  {"rate", Val((long long)h.rate)},
                                  {"name", Val(h.name)}});
}

// Counts code points, not bytes, and keeps at most 16. Anything outside 33..126, a space included,
// becomes one underscore: "my song" gives "my_song".
std::string header_name(const std::string& path) {
  std::string out;
  std::size_t n = 0;
  for (std::uint32_t cp : vove::ucase_detail::u32(console_voz2::splitext0(vove::basename(path)))) {
    if (n++ == 16) break;
    out += cp >= 33 && cp <= 126 ? char(cp) : '_';
  }
  return out;
}

std::string make_header(long long data_size, long long rate, const std::string& name, long long version,
                        const std::string& magic) {
  // Starting from zeros leaves the reserved word at offset 8 and the unused end of the name field
  // as zero.
  std::string h(48, '\0');
  for (std::size_t i = 0; i < 4 && i < magic.size(); ++i) h[i] = magic[i];
  const std::uint32_t v = pack_u32(version), d = pack_u32(data_size), r = pack_u32(rate);
  put_be32(h, 4, v);
  put_be32(h, 12, d);
  put_be32(h, 16, r);
  std::size_t at = 32;
  for (const std::string& cp : vove::cps(name)) {
    if (at == 48) break;
    // A non-ASCII code point takes one byte as '?', whatever its UTF-8 length, so the name cannot
    // run past offset 48.
    h[at++] = std::uint8_t(cp[0]) < 128 ? cp[0] : '?';
  }
  return h;
}

Source source_of(const std::string& data, std::int64_t offset, std::int64_t rate) {
  const std::int64_t n = std::int64_t(data.size());
  if (offset < 0 || offset >= n) fail("offset " + px(offset) + cfmt(" is outside the file (%lld bytes)", (long long)n));
  Source s;
  s.header = parse_header(data, offset);
  if (s.header.ok) {
    s.start = offset + 48;
    const std::int64_t available = n - s.start;
    const std::int64_t size = s.header.data_size;
    std::string note;
    if (size == 0) {
      s.end = n;
    } else if (size <= available) {
      // The declared size wins over the file's length, so bytes after the sound are left out.
      s.end = s.start + size;
    } else if (size - available > 48) {
      // An excess of up to 48 bytes is taken as a size that counted the header. With 1000 bytes
      // present, a declared 1048 is accepted with a note and 1049 is refused.
      fail(cfmt("truncated VAG: the header says %lld bytes of data but only %lld follow", (long long)size,
                (long long)(available < 0 ? 0 : available)));
    } else {
      s.end = n;
      note = cfmt("the header's data size counts the header too; using the %lld bytes present", (long long)available);
    }
    // A rate given by the caller overrides the header; the 44100 fallback applies only when both
    // are 0.
    s.rate = rate != 0 ? rate : s.header.rate;
    if (s.rate == 0) {
      s.rate = 44100;
      const std::string add = "header rate is 0, assuming 44100 Hz (the runtime does the same)";
      note = note.empty() ? add : note + "; " + add;
    }
    if (!note.empty()) s.note = Val(note);
    return s;
  }
  if (n - offset >= 4 && data.compare(std::size_t(offset), 4, "pGAV") == 0)
    fail("byte-swapped VAG header ('pGAV'): not a PS2 layout this tool reads");
  if (rate == 0) fail("no VAGp header at offset " + px(offset) + ": for raw ADPCM pass --rate N (the sample rate)");
  s.start = offset;
  s.end = n;
  s.rate = rate;
  return s;
}

// A negative or too large end means the end of the data. Counting stops at the first end flag, and
// a tail shorter than 16 bytes is ignored.
FrameStats frame_stats(const std::string& data, std::int64_t start, std::int64_t end) {
  const std::int64_t n = std::int64_t(data.size());
  if (end < 0 || end > n) end = n;
  FrameStats fs;
  if (end - start >= 16) {
    fs.lead_zero_frame = true;
    for (std::int64_t i = 0; i < 16; ++i)
      if (data[std::size_t(start + i)] != 0) fs.lead_zero_frame = false;
  }
  std::int64_t i = 0;
  for (std::int64_t p = start; p + 16 <= end; p += 16, ++i) {
    const std::uint8_t s = std::uint8_t(data[std::size_t(p)]), f = std::uint8_t(data[std::size_t(p + 1)]);
    // Must be tested before the single bits, since 7 contains them all. This frame is a marker
    // without sound, so it is not counted, while a frame with a plain end flag is.
    if ((f & 7) == 7) {
      fs.end_marker_frame = i;
      fs.frames = i;
      return fs;
    }
    // The low nibble is the shift and bits 4 to 6 the filter: 0x4C (filter 4, shift 12) passes,
    // 0x5C does not.
    if ((s & 0x0F) > 12 || ((s >> 4) & 7) > 4 || (s & 0x80)) ++fs.bad_frames;
    if ((f & 4) && fs.loop_start_frame == -1) fs.loop_start_frame = i;
    if (f & 1) {
      fs.end_flag_frame = i;
      // Flags 3 end the sound and repeat, so the frame is also the loop end; flags 1 only end it.
      if (f & 2) fs.loop_end_frame = i;
      fs.frames = i + 1;
      return fs;
    }
  }
  fs.frames = i;
  return fs;
}

}  // namespace vevazizov::console_vag
