// scan and split: VAGs found inside bigger files, and headerless sound banks
// cut into sounds at their end flags.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"
#include "tools/vevazizov_console/sound/sound.h"

namespace vevazizov::console_vag {

using console_common::cfmt;
using vove::Val;

namespace {

// Owns one open descriptor and closes it when the scope ends, also when an exception such as the
// OSError from pread_all unwinds through it. A value of -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to n bytes at an absolute offset and loops because pread may return less than asked.
// The descriptor's own position does not move. A file that ends early gives a shorter string, not
// an error, so callers must not count on getting n bytes.
std::string pread_all(int fd, std::int64_t offset, std::size_t n, const std::string& path) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf.data() + got, n - got, off_t(offset + std::int64_t(got)));
    if (r < 0) {
      // A signal interrupted the call before any data arrived, so the same range is asked for
      // again.
      if (errno == EINTR) continue;
      throw vove::OSError(errno, path);
    }
    if (r == 0) break;
    got += std::size_t(r);
  }
  buf.resize(got);
  return buf;
}

// Decides which code points of a VAG's stored name may stay in an extracted file's name; cmd_scan
// replaces the others.
bool name_char(std::uint32_t cp) {
  return cp == '_' || cp == '-' || vove::ucase::in(vove::ucase::ALPHA, cp) || vove::ucase::in(vove::ucase::DECIMAL, cp) ||
         vove::ucase::in(vove::ucase::DIGIT, cp) || vove::ucase::in(vove::ucase::NUMERIC, cp);
}

}  // namespace

// Finds candidates in two passes: first the offsets of the four-byte magic, VAGp or VAGi, read
// chunk by chunk so that a big file never sits in memory whole, then a 48-byte header read at each
// offset. Hits come back in file order, and implausible ones are kept with valid set to false so
// that the caller can choose.
std::vector<Hit> scan_hits(const std::string& path, std::size_t chunk_size) {
  Fd f;
  f.fd = vove::open_read(path);
  std::vector<std::int64_t> offsets;
  std::string carry, buf;
  std::vector<char> chunk(chunk_size);
  std::int64_t base = 0;
  for (;;) {
    ssize_t r;
    do r = ::read(f.fd, chunk.data(), chunk_size);
    while (r < 0 && errno == EINTR);
    if (r <= 0) break;
    buf.assign(carry);
    buf.append(chunk.data(), std::size_t(r));
    const char* b = buf.data();
    const std::size_t n = buf.size();
    for (std::size_t p = 0; p < n;) {
      const void* m = ::memmem(b + p, n - p, "VAG", 3);
      if (!m) break;
      p = std::size_t(static_cast<const char*>(m) - b);
      // The fourth byte has not been read yet. These last bytes go into carry, so the match is
      // found again at the start of the next buffer.
      if (p + 4 > n) break;
      // base is the file offset of the current chunk, and the buffer starts carry.size() bytes
      // before it. With base 4194304, a carry of 3 and a match at p = 1, the magic lies at
      // 4194302.
      if (b[p + 3] == 'p' || b[p + 3] == 'i') offsets.push_back(base - std::int64_t(carry.size()) + std::int64_t(p));
      ++p;
    }
    // Three bytes are one less than the magic: enough to complete a match that crosses two chunks,
    // too few to report one twice.
    carry = n <= 3 ? buf : buf.substr(n - 3);
    base += r;
  }
  const std::int64_t size = base;
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<Hit> hits;
  for (std::int64_t off : offsets) {
    const Header h = parse_header(pread_all(f.fd, off, 48, path), 0);
    if (!h.ok) continue;
    Hit hit;
    hit.header = h;
    hit.offset = off;
    // The size may exceed what really follows the header by up to 48 bytes, since it is compared
    // with the space from the header's first byte. In a 1048-byte file with the header at 0, a
    // size of 1048 still passes, and bytes is then cut to the 1000 that exist.
    hit.valid = h.data_size > 0 && h.rate >= 1000 && h.rate <= 192000 && h.data_size <= size - off;
    const std::int64_t after = size - off - 48 > 0 ? size - off - 48 : 0;
    hit.bytes = std::min(h.data_size, after);
    // Each whole 16-byte frame holds 28 samples: 4800 bytes are 300 frames or 8400 samples, about
    // 0.381 s at 22050 Hz. A zero rate gives 0 instead of a division by zero.
    hit.seconds = h.rate == 0 ? Val(0) : Val(round3(double(hit.bytes / 16 * 28) / double(h.rate)));
    hits.push_back(hit);
  }
  return hits;
}

Val hit_val(const Hit& hit) {
  Val v = header_val(hit.header);
  v.d->set("offset", Val((long long)hit.offset));
  v.d->set("valid", Val(hit.valid));
  v.d->set("bytes", Val((long long)hit.bytes));
  v.d->set("seconds", hit.seconds);
  // The key exists only for hits that cmd_scan wrote to a file.
  if (!hit.extracted.empty()) v.d->set("extracted", Val(hit.extracted));
  return v;
}

int cmd_scan(const Val& args) {
  const std::string path = vove::S(args, "file");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(path + " is not a file");
  const bool all = vove::B(args, "all");
  std::vector<Hit> listed;
  for (Hit& h : scan_hits(path, 4194304))
    if (h.valid || all) listed.push_back(std::move(h));
  // A missing option and an empty one both mean that nothing is extracted.
  const bool extract = !vove::get(args, "extract", Val()).is_none() && !vove::S(args, "extract").empty();
  const std::string dir = vove::S(args, "extract");
  if (extract) {
    vove::makedirs(dir);
    Fd f;
    f.fd = vove::open_read(path);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      Hit& h = listed[i];
      // Skipped hits still use up their index, so the number in a file name matches the hit's
      // place in the printed or JSON list.
      if (!h.valid) continue;
      // The 48 bytes of header are copied along with the data, so the extracted file keeps its
      // original header.
      const std::string bytes = pread_all(f.fd, h.offset, std::size_t(h.bytes + 48), path);
      std::string part;
      std::size_t k = 0;
      for (const std::string& cp : vove::cps(h.header.name)) {
        // Counts code points, not bytes, so a multi-byte character is never cut in half.
        if (k++ == 24) break;
        const std::vector<std::uint32_t> u = vove::ucase_detail::u32(cp);
        part += !u.empty() && name_char(u[0]) ? cp : "_";
      }
      if (part.empty()) part = "vag";
      // Index and offset keep the names distinct even when several sounds share one stored name.
      // The third listed hit, at 0x1a30 and named jump, becomes 002_00001a30_jump.vag.
      h.extracted = vove::path_join(dir, cfmt("%03zu_%08llx_", i, (long long)h.offset) + part + ".vag");
      vove::write_text(h.extracted, bytes);
    }
  }
  if (vove::B(args, "json")) {
    Val list = Val::list();
    for (const Hit& h : listed) list.l->push_back(hit_val(h));
    console_common::print_json(list);
    return 0;
  }
  if (listed.empty()) {
    console_common::say("no VAGp headers found in " + vove::control_escape(path));
    return 0;
  }
  console_common::say(cfmt("%-12s %-5s %-8s %-10s %-9s %s", "offset", "magic", "rate", "bytes", "seconds", "name"));
  for (const Hit& h : listed)
    console_common::say(cfmt("0x%-10llx %-5s %-8lld %-10lld %-9.3f ", (long long)h.offset, h.header.magic.c_str(),
                             (long long)h.header.rate, (long long)h.bytes, vove::to_float(h.seconds)) +
                        vove::control_escape(h.header.name) + (h.valid ? "" : "  (implausible header, skipped)"));
  console_common::say(cfmt("%zu VAG header(s)", listed.size()) +
                      (extract ? ", extracted to " + vove::control_escape(dir) : ""));
  return 0;
}

// Walks the bank in 16-byte frames from start and returns half-open byte ranges, one per sound.
// Frames with flags 0, 1, 7, 0, 1 from offset 0 give (0, 32) and (48, 80): the marker at 32
// belongs to no sound. Fewer than 16 bytes left at the end are ignored.
std::vector<std::pair<std::int64_t, std::int64_t>> split_segments(const std::string& data, std::int64_t start) {
  std::vector<std::pair<std::int64_t, std::int64_t>> segs;
  const std::int64_t n = std::int64_t(data.size());
  if (n - start < 16) return segs;
  std::int64_t s = start, p = start;
  for (; p + 16 <= n; p += 16) {
    const std::uint8_t f = std::uint8_t(data[std::size_t(p + 1)]);
    // This test must come before the one for bit 0, because 7 has that bit set too and the marker
    // frame would otherwise be added to a sound.
    if ((f & 7) == 7) {
      if (p > s) segs.emplace_back(s, p);
      s = p + 16;
    } else if (f & 1) {
      segs.emplace_back(s, p + 16);
      s = p + 16;
    }
  }
  // Whole frames after the last end flag still count as a sound, though nothing closes them.
  if (s < p) segs.emplace_back(s, p);
  std::vector<std::pair<std::int64_t, std::int64_t>> kept;
  // Drops ranges that are zero throughout, such as padding. Zero frames directly before a sound
  // stay part of it, as no flag separates them.
  for (const auto& seg : segs) {
    bool zero = true;
    for (std::int64_t i = seg.first; i < seg.second && zero; ++i)
      if (data[std::size_t(i)] != 0) zero = false;
    if (!zero) kept.push_back(seg);
  }
  return kept;
}

int cmd_split(const Val& args) {
  const std::int64_t rate = I(args, "rate");
  // A bank stores no rate: a wrong one given here must not leave a folder of
  // half the sounds and no split.json behind.
  if (rate <= 0) fail("--rate must be a positive sample rate");
  const std::string path = vove::S(args, "file");
  const std::string data = read_input(path);
  const std::int64_t offset = I(args, "offset");
  if (offset < 0 || offset >= std::int64_t(data.size())) fail("offset " + px(offset) + " is outside the file");
  // Cutting a file with a header as a bank would lose the rate that the header stores, so such a
  // file is turned away.
  if (parse_header(data, offset).ok) fail("this file has a VAGp header: use towav (or scan --extract for several)");
  const auto segs = split_segments(data, offset);
  const std::string out = vove::S(args, "out");
  vove::makedirs(out);
  const std::string stem = console_voz2::splitext0(vove::basename(path));
  std::string name_stem;
  std::size_t k = 0;
  for (const std::string& cp : vove::cps(stem)) {
    // Eleven code points and a suffix such as _007 make a header name of fifteen.
    if (k++ == 11) break;
    name_stem += cp;
  }
  Val sounds = Val::list();
  std::vector<std::string> lines;
  long long bad = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const auto [b, e] = segs[i];
    DecInfo info;
    // split_segments puts an end flag only in a segment's last frame, so stopping at the flag
    // still decodes the whole range.
    const Samples samples = decode_adpcm(data, b, e, true, info);
    bad += info.bad_frames;
    const bool loops = info.loop_start >= 0 && info.loop_end >= 0;
    const std::string wav = vove::path_join(out, stem + cfmt("_%03zu.wav", i));
    write_wav(wav, {samples}, rate, loops, info.loop_start, info.loop_end);
    const double seconds = round3(double(samples.size()) / double(rate));
    Val entry = console_common::dict_of({{"index", Val((long long)i)},
                                         {"offset", Val((long long)b)},
                                         {"bytes", Val((long long)(e - b))},
                                         {"samples", Val((long long)samples.size())},
                                         {"seconds", Val(seconds)},
                                         {"loops", Val(loops)},
                                         {"wav", Val(wav)},
                                         {"bad_frames", Val((long long)info.bad_frames)}});
    // The segment's bytes go behind a new header as they are, without decoding and encoding again,
    // so the VAG loses no quality.
    if (vove::B(args, "vag")) {
      const std::string vag = vove::path_join(out, stem + cfmt("_%03zu.vag", i));
      vove::write_text(vag, make_header(e - b, rate, name_stem + cfmt("_%03zu", i), 32, "VAGp") +
                                data.substr(std::size_t(b), std::size_t(e - b)));
      entry.d->set("vag", Val(vag));
    }
    sounds.l->push_back(entry);
    lines.push_back(cfmt("%3zu  0x%08llx  %8lld bytes  %7.3f s", i, (long long)b, (long long)(e - b), seconds) +
                    (loops ? "  loops" : ""));
  }
  vove::DumpOpts o;
  o.indent = 2;
  vove::write_text(vove::path_join(out, "split.json"),
                   vove::dumps(console_common::dict_of({{"source", Val(vove::basename(path))},
                                                        {"rate", Val((long long)rate)},
                                                        {"sounds", sounds}}),
                               o));
  if (vove::B(args, "json")) {
    console_common::print_json(sounds);
  } else {
    for (const std::string& l : lines) console_common::say(l);
    console_common::say(cfmt("%zu sound(s) written to ", segs.size()) + vove::control_escape(out) +
                        " (heuristic split at end flags; the bank's .hd decides the real list)");
  }
  // The files are already written at this point; the exit status of 1 only tells that the data is
  // doubtful.
  if (bad > 0) {
    vove::print(cfmt("WARNING: %lld frames had an out-of-range filter or shift: this may not be raw ADPCM", bad));
    return 1;
  }
  return 0;
}

}  // namespace vevazizov::console_vag
