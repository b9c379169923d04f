// 16-bit PCM WAV files with an optional smpl loop, read and written whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_vag {

using console_common::cfmt;

namespace {

// Turns a WAV file into one vector of 16-bit samples per channel, and such vectors back into a
// file. read_wav loads the whole file, walks its chunks in whatever order they come, and judges
// the format only after the walk. write_wav builds all headers in memory and then passes header,
// samples and padding to write_pieces. Loop ends are exclusive in memory but inclusive in the smpl
// chunk, so reading adds one and writing takes one away.
std::uint32_t le32(const std::string& b, std::size_t p) { return console_common::le32(b, p); }
std::uint32_t le16(const std::string& b, std::size_t p) { return console_common::le16(b, p); }

// pack_u32 throws for values that do not fit, so a sound too long for the 32-bit RIFF sizes is
// refused before the output is opened.
void put32(std::string& s, long long v) {
  const std::uint32_t u = pack_u32(v);
  const char b[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
  s.append(b, 4);
}
void put16(std::string& s, std::uint32_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  s.append(b, 2);
}

// Writes the pieces in order into a new or truncated file, as one file write
// of the runtime would: the file appears only once everything is built.
void write_pieces(const std::string& path, const std::vector<std::pair<const char*, std::size_t>>& pieces) {
  struct stat st{};
  // Checked first so that a folder is reported with the same error number, 21, that read_input
  // looks for.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw vove::OSError(21, path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw vove::OSError(errno ? errno : 13, path);
  for (const auto& [p, n] : pieces) {
    std::size_t done = 0;
    while (done < n) {
      // write may take fewer bytes than asked, so the loop goes on from what was done. A signal
      // before any byte was written gives EINTR and the same piece is tried again.
      const ssize_t w = ::write(fd, p + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Saved before close, which may overwrite errno.
        const int e = errno;
        ::close(fd);
        throw vove::OSError(e, path);
      }
      done += std::size_t(w);
    }
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) throw vove::OSError(errno, path);
}

}  // namespace

Wav read_wav(const std::string& path) {
  std::string b;
  try {
    b = vove::read_text(path, false, true);
  } catch (const vove::OSError& e) {
    fail("cannot read " + path + ": " + e.reason);
  }
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    fail(path + " is not a RIFF/WAVE file");
  bool have_fmt = false, have_data = false;
  std::uint32_t format = 0, channels = 0, rate = 0, bits = 0;
  std::size_t data_at = 0, data_len = 0;
  Wav w;
  const std::size_t n = b.size();
  for (std::size_t pos = 12; pos + 8 <= n;) {
    const std::string id = b.substr(pos, 4);
    const std::uint64_t size = le32(b, pos + 4);
    const std::size_t body = pos + 8;
    const std::size_t have = std::size_t(std::min<std::uint64_t>(size, n - body));
    // Only a data chunk may run past the end of the file; it is cut to the bytes present. Any
    // other chunk would yield half-read fields, so it is refused.
    if (have < size && id != "data")
      fail(path + " is truncated inside its " + vove::str_repr(console_common::latin1(id)) + " chunk");
    if (id == "fmt ") {
      if (have < 16) fail(path + " has a short fmt chunk");
      format = le16(b, body);
      channels = le16(b, body + 2);
      rate = le32(b, body + 4);
      bits = le16(b, body + 14);
      // 0xFFFE is the extensible format: the real format code is the first two bytes of the
      // subformat at offset 24, hence the need for 26 bytes.
      if (have >= 26 && format == 0xFFFE) format = le16(b, body + 24);
      have_fmt = true;
    } else if (id == "data") {
      data_at = body;
      data_len = have;
      have_data = true;
    } else if (id == "smpl") {
      // 36 bytes of fixed fields and one 24-byte loop record make 60. The word at 28 is the number
      // of loops; only the first is used.
      if (have >= 60 && le32(b, body + 28) != 0) {
        w.loop = true;
        w.loop_start = le32(b, body + 44);
        w.loop_end = std::int64_t(le32(b, body + 48)) + 1;
      }
    }
    // Chunks are padded to even length, so a size of 5 advances by 6. A size beyond the file just
    // ends the walk.
    pos = body + std::size_t(size) + std::size_t(size & 1);
    // Stops the walk if the sum wrapped around, which a 32-bit size_t allows; otherwise it could
    // go backwards and repeat.
    if (pos < body) break;
  }
  if (!have_fmt || !have_data) fail(path + " has no fmt or data chunk");
  if (format != 1 || bits != 16)
    fail(cfmt("%s is not 16-bit PCM (format %u, %u-bit): export it as signed 16-bit PCM WAV first", path.c_str(),
              format, bits));
  if (channels != 1 && channels != 2) fail(cfmt("%s has %u channels: only mono or stereo", path.c_str(), channels));
  if (rate == 0) fail(path + " has sample rate 0");
  w.rate = rate;
  // An incomplete last frame is dropped: 10 bytes of stereo hold 2 frames, and the last 2 bytes
  // are ignored.
  const std::size_t frames = data_len / (channels * 2);
  w.channels.assign(channels, Samples(frames));
  const unsigned char* d = reinterpret_cast<const unsigned char*>(b.data()) + data_at;
  for (std::size_t f = 0; f < frames; ++f)
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::size_t k = (f * channels + c) * 2;
      w.channels[c][f] = std::int16_t(std::uint16_t(d[k] | d[k + 1] << 8));
    }
  if (!w.loop) w.loop_start = w.loop_end = 0;
  return w;
}

void write_wav(const std::string& path, const std::vector<Samples>& channels, std::int64_t rate, bool loop,
               std::int64_t loop_start, std::int64_t loop_end) {
  const std::size_t nch = channels.size();
  std::size_t frames = 0;
  // The longest channel sets the length; shorter ones end in silence because the interleave buffer
  // starts as zeros.
  for (const Samples& c : channels) frames = std::max(frames, c.size());
  const long long data_size = (long long)(frames * nch * 2);
  // Mono data is the sample memory itself (little-endian 16-bit); only
  // several channels need an interleaved copy.
  std::string inter;
  const char* data = nullptr;
  if (nch == 1 && channels[0].size() == frames) {
    data = reinterpret_cast<const char*>(channels[0].data());
  } else if (nch > 0) {
    inter.assign(std::size_t(data_size), '\0');
    for (std::size_t c = 0; c < nch; ++c)
      for (std::size_t k = 0; k < channels[c].size(); ++k) {
        const std::uint16_t v = std::uint16_t(channels[c][k]);
        inter[(k * nch + c) * 2] = char(v);
        inter[(k * nch + c) * 2 + 1] = char(v >> 8);
      }
    data = inter.data();
  }
  std::string fmt = "fmt ";
  put32(fmt, 16);
  put16(fmt, 1);
  put16(fmt, std::uint32_t(nch));
  put32(fmt, rate);
  // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400.
  put32(fmt, (long long)rate * (long long)nch * 2);
  put16(fmt, std::uint32_t(nch * 2));
  put16(fmt, 16);
  std::string smpl;
  // An empty or reversed loop is left out without an error, and the file is written with no smpl
  // chunk.
  if (loop && loop_start < loop_end) {
    if (rate == 0) throw vove::PyErr("ZeroDivisionError", "float division by zero");
    smpl = "smpl";
    // This 60 is the chunk size: 36 fixed bytes plus one loop of 24. The 60 further down is the
    // MIDI note at which the sample plays at its own pitch, middle C.
    put32(smpl, 60);
    put32(smpl, 0);
    put32(smpl, 0);
    // The sample period in nanoseconds: 44100 Hz gives 22675.7, stored as 22676.
    put32(smpl, (long long)std::nearbyint(1e9 / double(rate)));
    put32(smpl, 60);
    for (int i = 0; i < 3; ++i) put32(smpl, 0);
    put32(smpl, 1);
    put32(smpl, 0);
    put32(smpl, 0);
    put32(smpl, 0);
    put32(smpl, loop_start);
    put32(smpl, loop_end - 1);
    put32(smpl, 0);
    put32(smpl, 0);
  }
  std::string data_head = "data";
  put32(data_head, data_size);
  const bool pad = data_size & 1;
  std::string head = "RIFF";
  // The RIFF size leaves out its own first 8 bytes. For 100 mono samples without a loop it is 4 +
  // 24 + 8 + 200 = 236, in a file of 244 bytes.
  put32(head, (long long)(4 + fmt.size() + smpl.size() + data_head.size()) + data_size + (pad ? 1 : 0));
  head += "WAVE" + fmt + smpl + data_head;
  // Has to come before write_pieces, whose open creates the file but not its folder.
  ensure_parent(path);
  write_pieces(path, {{head.data(), head.size()}, {data, std::size_t(data_size)}, {"\0", pad ? 1u : 0u}});
}

}  // namespace vevazizov::console_vag
