// The image record and PNG codec of qv, and image files: PNG is read and
// written here; every other format goes through ffmpeg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "runtime/zipfile.h"
#include "runtime/zlib.h"
#include "tools/vevazizov_edit/proc.h"
#include "tools/vevazizov_modder/img.h"
#include "tools/vevazizov_modder/modder.h"

namespace vevazizov::modder::img {

// Turns image files into RGBA pixel buffers and back. On the file side, a PNG goes straight
// through decode_png or encode_png_raw; for another format ffmpeg converts to or from a PNG that
// the same two functions handle. Decoding collects the chunks, inflates the joined data, undoes
// the row filters and widens or narrows each sample to 8 bits. Encoding cuts the pixels into rows,
// picks a filter for each, deflates the result and wraps it in chunks. For a large image the
// filtering and deflating are spread over threads that write to separate parts of the output.
const std::uint8_t PNG_SIG[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A side below 1 keeps w and h as given but leaves px empty, so code that indexes px has to allow
// for that. Otherwise px holds four bytes per pixel, row after row, and each pixel starts as a
// copy of rgba.
Image::Image(std::int64_t w_, std::int64_t h_, std::array<std::uint8_t, 4> rgba) : w(w_), h(h_) {
  if (w < 1 || h < 1) return;
  // Each side on its own first: a product of two huge sides wraps in 64 bits.
  if (static_cast<std::uint64_t>(w) > kMaxPixels || static_cast<std::uint64_t>(h) > kMaxPixels ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
    die("image too large");
  px.resize(static_cast<std::size_t>(w * h * 4));
  for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], rgba.data(), 4);
}

namespace {

// Appends v with its most significant byte first, the order PNG uses for its integers: 13 becomes
// 00 00 00 0D.
void be32(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 24));
  b.push_back(static_cast<std::uint8_t>(v >> 16));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// The reverse of be32. It checks no bounds, so the caller must know that at + 3 lies inside d. The
// casts come before the shifts because a byte of 128 or more shifted left by 24 does not fit in an
// int.
std::uint32_t rd32(const Bytes& d, std::uint64_t at) {
  return static_cast<std::uint32_t>(d[at]) << 24 | static_cast<std::uint32_t>(d[at + 1]) << 16 |
         static_cast<std::uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. With a=10,
// b=20, c=15 the estimate is 15, the distances are 5, 5 and 0, and c wins. Ties go to a, then b;
// filter_into and unfilter both call this, so they break ties alike, which the round trip depends
// on.
inline int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

[[noreturn]] void bad(const std::string& name, const std::string& why) {
  die("cannot read image '" + name + "': " + why);
}

}  // namespace

// Builds one whole chunk: 4 bytes of length, 4 of type, the data and 4 of CRC, hence the 12 extra
// bytes reserved. The type must be four characters long, because decode_png and other readers take
// exactly four.
Bytes png_chunk(const std::string& type, const Bytes& data) {
  Bytes b;
  b.reserve(data.size() + 12);
  be32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), type.begin(), type.end());
  b.insert(b.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length. The first result is passed as the
  // start value of the second call, which gives one checksum over both without joining them in a
  // buffer.
  std::uint32_t crc = vove::zip::crc32(type.data(), type.size());
  crc = vove::zip::crc32(data.data(), data.size(), crc);
  be32(b, crc);
  return b;
}

namespace {

// Filters rows [begin, end) into out, which has room for each row and its
// filter byte. Each row takes the filter whose output has the smallest sum
// of absolute byte values (the first such filter on a tie). The five costs
// are counted in tight loops of their own and only the chosen row is
// written: a large image spends much of its encoding time here.
void filter_into(const std::vector<Bytes>& rows, std::uint64_t bpp, std::size_t begin, std::size_t end,
                 std::uint8_t* out) {
  Bytes zero, padded;
  // A band that starts below the top still predicts from the row before it. That row is read from
  // rows, which holds unfiltered bytes and is not changed here, so bands can be filtered in any
  // order or at the same time and give the same output as one pass.
  const Bytes* prev = begin > 0 ? &rows[begin - 1] : nullptr;
  for (std::size_t r = begin; r < end; ++r) {
    const Bytes& row = rows[r];
    const std::size_t n = row.size();
    // The row above, as long as this one (missing bytes read 0).
    const std::uint8_t* up;
    if (!prev) {
      zero.assign(n, 0);
      up = zero.data();
    } else if (prev->size() >= n) {
      up = prev->data();
    } else {
      padded = *prev;
      padded.resize(n, 0);
      up = padded.data();
    }
    const std::uint8_t* x = row.data();
    // Offsets below s have no pixel to their left, so left and upleft return 0 there. unfilter
    // makes the same assumption for the first bpp bytes.
    const std::size_t s = static_cast<std::size_t>(std::min<std::uint64_t>(bpp, n));
    auto left = [&](std::size_t k) -> int { return k >= s ? x[k - s] : 0; };
    auto upleft = [&](std::size_t k) -> int { return k >= s ? up[k - s] : 0; };
    // Reads the byte as a signed difference and takes its size: 1 and 255 both cost 1, and 128
    // costs 128. Small differences on either side of zero count as equally cheap.
    auto mag = [](std::uint8_t v) -> std::uint64_t { return v < 128 ? v : 256u - v; };
    std::uint64_t cost[5] = {0, 0, 0, 0, 0};
    for (std::size_t k = 0; k < n; ++k) cost[0] += mag(x[k]);
    for (std::size_t k = 0; k < n; ++k) cost[1] += mag(static_cast<std::uint8_t>(x[k] - left(k)));
    for (std::size_t k = 0; k < n; ++k) cost[2] += mag(static_cast<std::uint8_t>(x[k] - up[k]));
    for (std::size_t k = 0; k < n; ++k) cost[3] += mag(static_cast<std::uint8_t>(x[k] - (left(k) + up[k]) / 2));
    for (std::size_t k = 0; k < n; ++k)
      cost[4] += mag(static_cast<std::uint8_t>(x[k] - paeth(left(k), up[k], upleft(k))));
    // The strict comparison keeps the lowest filter number on a tie. An all-zero first row costs 0
    // with each filter and so takes filter 0.
    int t = 0;
    for (int i = 1; i <= 4; ++i)
      if (cost[i] < cost[t]) t = i;
    *out++ = static_cast<std::uint8_t>(t);
    for (std::size_t k = 0; k < n; ++k) {
      const int a = left(k), b = up[k], c = upleft(k);
      // The difference is stored modulo 256: a byte of 5 predicted as 10 is written as 251, and
      // unfilter gets 251 + 10 = 261, which is 5 again. The sum for filter 3 is taken in int, so
      // it doesn't wrap before it is halved.
      const int pred = t == 0 ? 0 : t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : paeth(a, b, c);
      *out++ = static_cast<std::uint8_t>(x[k] - pred);
    }
    prev = &row;
  }
}

// Runs work(i) for i in [0, n) on up to 16 threads. Used only for large
// images, whose bands and pieces are fixed by size, so the bytes never depend
// on the number of threads.
void in_parallel(std::size_t n, const std::function<void(std::size_t)>& work) {
  // hardware_concurrency may return 0 when the count is unknown, so at least one thread is
  // assumed.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t t = std::min<std::size_t>({n, 16, hw});
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr first;
  auto loop = [&] {
    try {
      // The shared counter hands each index to one thread only, so work needs no lock as long as
      // different indexes write to different places. A slow item holds up just its own thread
      // while the others go on taking new ones.
      for (std::size_t i; (i = next.fetch_add(1)) < n;) work(i);
    } catch (...) {
      // Out of memory, in practice: the caller sees it once all threads end.
      std::lock_guard<std::mutex> lock(mu);
      if (!first) first = std::current_exception();
      // Moves the counter to the end so that the other threads stop after the item they are on.
      // Only the first exception is kept.
      next.store(n);
    }
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the loop as well. With n = 0 no thread is started
  // and the loop ends at once.
  for (std::size_t k = 1; k < t; ++k) pool.emplace_back(loop);
  loop();
  // All threads must be joined before the rethrow, since they use the counter, the mutex and work
  // by reference from this stack frame.
  for (std::thread& th : pool) th.join();
  if (first) std::rethrow_exception(first);
}

// Above this many filtered bytes an image is filtered in row bands and
// deflated in 1 MiB pieces on several threads, each piece a block of its own
// (one valid zlib stream; no match reaches back across a piece's start).
// Smaller images keep the single block.
constexpr std::size_t kParallelBytes = std::size_t{8} << 20;
// Used twice: as the size of a deflate piece and as the target size of a row band. The two cuts
// are independent, so a piece may start in the middle of a row.
constexpr std::size_t kPiece = std::size_t{1} << 20;

}  // namespace

// Filters all rows in one go on the calling thread. The rows may differ in length, so the size is
// summed row by row, with one more byte each for the filter number.
Bytes filter_rows(const std::vector<Bytes>& rows, std::uint64_t bpp) {
  std::size_t total = 0;
  for (const Bytes& r : rows) total += r.size() + 1;
  Bytes out(total);
  if (!rows.empty()) filter_into(rows, bpp, 0, rows.size(), out.data());
  return out;
}

// Takes tightly packed 8-bit samples, with 4 bytes per pixel for colour type 6, 3 for type 2 and 1
// for the rest. The filter step uses the same bpp, so it must fit the colour type or "left" would
// mean another channel.
Bytes encode_png_raw(std::int64_t w, std::int64_t h, int colour_type, const Bytes& pixels) {
  const std::uint64_t bpp = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 1;
  std::vector<Bytes> rows;
  const std::size_t rowlen = w > 0 ? static_cast<std::size_t>(w) * bpp : 0;
  for (std::int64_t y = 0; y < h; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * rowlen;
    Bytes r(rowlen, 0);
    // A row that does not lie wholly inside pixels stays zero, so a short buffer gives blank rows
    // at the bottom instead of a read past its end.
    if (at + rowlen <= pixels.size()) std::memcpy(r.data(), pixels.data() + at, rowlen);
    rows.push_back(std::move(r));
  }
  Bytes ihdr;
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr, static_cast<std::uint32_t>(h));
  // The five single bytes of the header are bit depth 8, the colour type, then 0 for compression,
  // filter method and interlace. With the two sizes they make the 13 bytes that decode_png insists
  // on.
  ihdr.push_back(8);
  ihdr.push_back(static_cast<std::uint8_t>(colour_type));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  std::string z;
  const std::size_t total = (rowlen + 1) * rows.size();
  if (total <= kParallelBytes) {
    Bytes filtered = filter_rows(rows, bpp);
    z = vove::zip::zlib_compress(std::string(filtered.begin(), filtered.end()));
  } else {
    std::string filtered(total, '\0');
    auto* base = reinterpret_cast<std::uint8_t*>(filtered.data());
    // At least one row per band, even when a single row is longer than a piece. For 4000 x 4000
    // RGBA a filtered row has 16001 bytes, so a band has 1048576 / 16001 = 65 rows; there are 62
    // bands and the last has 35 rows.
    const std::size_t band = std::max<std::size_t>(1, kPiece / (rowlen + 1));
    in_parallel((rows.size() + band - 1) / band, [&](std::size_t b) {
      const std::size_t r0 = b * band, r1 = std::min(rows.size(), r0 + band);
      // Each filtered row takes rowlen + 1 bytes, so row r0 starts at a known offset and the bands
      // write to ranges that don't overlap.
      filter_into(rows, bpp, r0, r1, base + r0 * (rowlen + 1));
    });
    std::vector<std::string> pieces((total + kPiece - 1) / kPiece);
    // Runs only after the first in_parallel has returned, because a piece can hold bytes from two
    // bands. Each thread fills its own element of pieces, and the vector already has its full
    // size.
    in_parallel(pieces.size(), [&](std::size_t k) {
      const std::size_t at = k * kPiece;
      pieces[k] = vove::zip::deflate_piece(filtered.data() + at, std::min(kPiece, total - at));
    });
    // The zlib stream is put together by hand: two header bytes, the pieces in image order, the
    // end of the deflate data, then the Adler-32 with its high byte first. That checksum is taken
    // over the filtered bytes before compression, not over the pieces.
    z = "\x78\xDA";
    for (const std::string& piece : pieces) z += piece;
    z += vove::zip::deflate_end();
    const std::uint32_t a = vove::zip::adler32(filtered.data(), filtered.size());
    for (int sh : {24, 16, 8, 0}) z += static_cast<char>((a >> sh) & 0xFF);
  }
  Bytes out(PNG_SIG, PNG_SIG + 8);
  Bytes c = png_chunk("IHDR", ihdr);
  out.insert(out.end(), c.begin(), c.end());
  c = png_chunk("IDAT", Bytes(z.begin(), z.end()));
  out.insert(out.end(), c.begin(), c.end());
  c = png_chunk("IEND", {});
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Restores row in place, where prev is the finished row above and must be at least as long. The
// loops have to run from left to right, because row[k - bpp] must already hold its restored value
// when it is added.
void unfilter(Bytes& row, const Bytes& prev, std::uint32_t t, std::uint64_t bpp, const std::string& name) {
  const std::size_t n = row.size();
  switch (t) {
    case 0:
      return;
    case 1:
      for (std::size_t k = bpp; k < n; ++k) row[k] = static_cast<std::uint8_t>(row[k] + row[k - bpp]);
      return;
    case 2:
      for (std::size_t k = 0; k < n; ++k) row[k] = static_cast<std::uint8_t>(row[k] + prev[k]);
      return;
    case 3:
      for (std::size_t k = 0; k < n; ++k) {
        int a = k >= bpp ? row[k - bpp] : 0;
        // The sum is an int, so it keeps its ninth bit before halving: 200 and 100 give 150.
        row[k] = static_cast<std::uint8_t>(row[k] + ((a + prev[k]) >> 1));
      }
      return;
    case 4:
      for (std::size_t k = 0; k < n; ++k) {
        int a = k >= bpp ? row[k - bpp] : 0;
        int c = k >= bpp ? prev[k - bpp] : 0;
        row[k] = static_cast<std::uint8_t>(row[k] + paeth(a, prev[k], c));
      }
      return;
    default:
      die("cannot identify image file '" + name + "' (unknown PNG row filter)");
  }
}

// Gives RGBA with 8 bits per channel for each colour type, bit depth and interlacing it accepts.
// Whatever it can't decode ends in bad or die with name in the message, so a returned Image is
// complete.
Image decode_png(const Bytes& data, const std::string& name) {
  if (data.size() < 8 || std::memcmp(data.data(), PNG_SIG, 8) != 0) bad(name, "not a PNG");
  bool have_ihdr = false;
  std::uint32_t width = 0, height = 0;
  int depth = 0, ctype = 0, interlace = 0;
  std::vector<std::array<std::uint8_t, 4>> palette;
  Bytes trns;
  std::string idat;
  // Offsets in 64 bits: a chunk length near 2^32 must not wrap the test.
  std::uint64_t off = 8;
  const std::uint64_t size = data.size();
  // 12 bytes is the smallest chunk, one with no data. The loop ends at IEND or when fewer bytes
  // than that are left.
  while (off + 12 <= size) {
    const std::uint64_t len = rd32(data, off);
    const std::string type(reinterpret_cast<const char*>(&data[off + 4]), 4);
    if (off + 12 + len > size) bad(name, "truncated chunk " + type);
    const std::uint8_t* p = &data[off + 8];
    if (type == "IHDR") {
      if (len != 13) bad(name, "bad IHDR");
      Bytes h(p, p + 13);
      width = rd32(h, 0);
      height = rd32(h, 4);
      depth = h[8];
      ctype = h[9];
      interlace = h[12];
      have_ihdr = true;
    } else if (type == "PLTE") {
      for (std::uint64_t i = 0; i + 3 <= len; i += 3) palette.push_back({p[i], p[i + 1], p[i + 2], 255});
    } else if (type == "tRNS") {
      // Only stored here. What the bytes mean depends on the colour type, so they are applied once
      // all chunks have been read.
      trns.assign(p, p + len);
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks at any byte, so the parts are
      // joined before inflating.
      idat.append(reinterpret_cast<const char*>(p), len);
    } else if (type == "IEND") {
      break;
    }
    off += len + 12;
  }
  if (!have_ihdr) bad(name, "no IHDR");
  if (ctype != 0 && ctype != 2 && ctype != 3 && ctype != 4 && ctype != 6) bad(name, "unknown colour type");
  // Depths below 8 are allowed only for grey and palette images, which have one channel. The bit
  // arithmetic in sample relies on that.
  bool depth_ok = ctype == 0   ? (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)
                  : ctype == 3 ? (depth == 1 || depth == 2 || depth == 4 || depth == 8)
                               : (depth == 8 || depth == 16);
  if (!depth_ok) bad(name, "unsupported bit depth");
  if (ctype == 3 && palette.empty()) bad(name, "palette PNG without a palette");
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels) bad(name, "image too large");

  const int channels = ctype == 0 ? 1 : ctype == 2 ? 3 : ctype == 3 ? 1 : ctype == 4 ? 2 : 4;
  const std::uint64_t bits_pp = static_cast<std::uint64_t>(depth) * channels;
  // The distance in bytes to the pixel on the left, as the filters count it, and never below 1: a
  // 4-bit grey image uses 1 and 16-bit RGBA uses 8.
  const std::uint64_t bpp = std::max<std::uint64_t>(1, bits_pp / 8);
  // One pass over the image: the first column and row it covers, and the steps between them. A
  // plain image is a single pass with steps of 1; an interlaced one has the seven Adam7 passes.
  struct Pass {
    std::int64_t x0, y0, dx, dy;
  };
  std::vector<Pass> passes;
  if (interlace == 0) passes = {{0, 0, 1, 1}};
  else passes = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  // The bytes the rows need: inflating stops there, so a small file that
  // inflates to gigabytes cannot exhaust memory.
  std::uint64_t need = 0;
  for (const Pass& ps : passes) {
    // A small image has no pixels in some passes. Those have no rows in the stream at all, not
    // even filter bytes, so both loops over passes must skip them in the same way.
    if (ps.x0 >= width || ps.y0 >= height) continue;
    // Rounds up to count the columns and rows of the pass. For a width of 10, the pass with x0 = 2
    // and dx = 4 has (10 - 2 + 3) / 4 = 2 columns, which are 2 and 6.
    const std::uint64_t pw = (width - ps.x0 + ps.dx - 1) / ps.dx, ph = (height - ps.y0 + ps.dy - 1) / ps.dy;
    need += ph * (1 + (bits_pp * pw + 7) / 8);
  }
  std::string raw;
  try {
    raw = vove::zip::zlib_decompress(idat, need + 65536);
  } catch (const vove::PyErr&) {
    bad(name, "corrupt image data");
  }
  if (ctype == 3)
    for (std::size_t i = 0; i < palette.size() && i < trns.size(); ++i) palette[i][3] = trns[i];
  // -1 stands for no transparent colour, as a sample is never negative. The keys are compared with
  // samples at their full depth, before conv: in a 16-bit image 0x0102 and 0x0103 both become 1,
  // but only one of them may be the key.
  int grey_key = -1;
  int rgb_key[3] = {-1, -1, -1};
  if (ctype == 0 && trns.size() >= 2) grey_key = trns[0] << 8 | trns[1];
  if (ctype == 2 && trns.size() >= 6)
    for (int k = 0; k < 3; ++k) rgb_key[k] = trns[2 * k] << 8 | trns[2 * k + 1];

  Image im(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height));
  std::uint64_t pos = 0;
  // Spreads a sample over 0 to 255 so that the highest value becomes 255: 3 * 85 at 2 bits, 15 *
  // 17 at 4. A 16-bit sample keeps its high byte.
  auto conv = [&](int v) -> std::uint8_t {
    switch (depth) {
      case 1: return static_cast<std::uint8_t>(v * 255);
      case 2: return static_cast<std::uint8_t>(v * 85);
      case 4: return static_cast<std::uint8_t>(v * 17);
      case 8: return static_cast<std::uint8_t>(v);
      default: return static_cast<std::uint8_t>(v >> 8);
    }
  };
  for (const Pass& ps : passes) {
    if (ps.x0 >= width || ps.y0 >= height) continue;
    const std::uint64_t pw = (width - ps.x0 + ps.dx - 1) / ps.dx, ph = (height - ps.y0 + ps.dy - 1) / ps.dy;
    const std::uint64_t rowbytes = (bits_pp * pw + 7) / 8;
    // Each pass starts with a zero row above it, because filters don't look back into the pass
    // before.
    Bytes prev(rowbytes, 0), row(rowbytes);
    for (std::uint64_t r = 0; r < ph; ++r) {
      if (raw.size() < pos + 1 + rowbytes) bad(name, "image data is truncated");
      const std::uint32_t ft = static_cast<std::uint8_t>(raw[pos]);
      std::memcpy(row.data(), raw.data() + pos + 1, rowbytes);
      unfilter(row, prev, ft, bpp, name);
      pos += 1 + rowbytes;
      const std::int64_t y = ps.y0 + static_cast<std::int64_t>(r) * ps.dy;
      for (std::uint64_t i = 0; i < pw; ++i) {
        auto sample = [&](int k) -> int {
          if (depth == 16) {
            std::uint64_t at = 2 * (i * channels + k);
            return row[at] << 8 | row[at + 1];
          }
          if (depth == 8) return row[i * channels + k];
          std::uint64_t bit = i * depth;
          // Pixels are packed from the high bit down. At 2 bits, pixel 5 starts at bit 10, so it
          // is in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
          return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
        };
        const std::int64_t x = ps.x0 + static_cast<std::int64_t>(i) * ps.dx;
        std::uint8_t* o = &im.px[static_cast<std::size_t>((y * im.w + x) * 4)];
        switch (ctype) {
          case 0: {
            int g = sample(0);
            o[0] = o[1] = o[2] = conv(g);
            o[3] = grey_key >= 0 && g == grey_key ? 0 : 255;
            break;
          }
          case 2: {
            int s[3] = {sample(0), sample(1), sample(2)};
            for (int k = 0; k < 3; ++k) o[k] = conv(s[k]);
            o[3] = rgb_key[0] >= 0 && s[0] == rgb_key[0] && s[1] == rgb_key[1] && s[2] == rgb_key[2] ? 0 : 255;
            break;
          }
          case 3: {
            int idx = sample(0);
            if (idx >= static_cast<int>(palette.size())) bad(name, "palette index out of range");
            std::memcpy(o, palette[idx].data(), 4);
            break;
          }
          case 4: {
            o[0] = o[1] = o[2] = conv(sample(0));
            o[3] = conv(sample(1));
            break;
          }
          default:
            for (int k = 0; k < 4; ++k) o[k] = conv(sample(k));
        }
      }
      // The restored row becomes the one above for the next round, without a copy.
      prev.swap(row);
      row.assign(rowbytes, 0);
    }
  }
  return im;
}

Image load(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) die("cannot open image: " + path + " (no such file)");
  const std::string s = slurp(path);
  Bytes b(s.begin(), s.end());
  // The content decides, not the suffix, so a PNG named .jpg is still decoded here and needs no
  // ffmpeg.
  if (b.size() >= 8 && std::memcmp(b.data(), PNG_SIG, 8) == 0) return decode_png(b, path);
  const std::string ff = master_mk::which("ffmpeg");
  if (ff.empty())
    die("cannot identify image file '" + path +
        "': PNG is read built in; install ffmpeg to read JPEG, WebP, GIF, BMP and other formats");
  // The path goes through the file protocol, so a name that starts with "-"
  // or holds "proto:" is read as the file it is.
  auto r = master_mk::run_proc({ff, "-v", "error", "-nostdin", "-i", master_mk::media_path(path), "-frames:v", "1",
                                "-pix_fmt", "rgba", "-f", "image2pipe", "-vcodec", "png", "-"},
                               "", nullptr, master_mk::FRAME_SECONDS);
  // Fewer than 8 bytes can't even hold the PNG signature, so that counts as a failed decode too.
  if (r.code != 0 || r.out.size() <= 7) die("cannot identify image file '" + path + "' (ffmpeg could not decode it)");
  return decode_png(Bytes(r.out.begin(), r.out.end()), path);
}

// Takes a finished PNG and lets the suffix of path choose the format. For anything but .png the
// bytes go to a temporary file, which ffmpeg converts and which is removed before the result is
// tested.
void save_bytes_as(const std::string& path, const Bytes& png) {
  if (ext_lower(path) == ".png") {
    spit(path, std::string(png.begin(), png.end()));
    return;
  }
  const std::string ff = master_mk::which("ffmpeg");
  if (ff.empty()) die("cannot save " + path + ": PNG is written built in; install ffmpeg for other formats (or save as .png)");
  // A name of our own beside the target: an existing file called
  // "<path>.qv-tmp.png" is the user's and stays untouched.
  std::string tmp;
  for (int n = 0;; ++n) {
    tmp = path + ".qv-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".png";
    // O_EXCL makes the open fail if the name exists, so the file is sure to be new. EEXIST moves
    // on to the next number; another error, or too many taken names, is thrown.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST || n > 1000) throw vove::OSError(errno, tmp);
  }
  try {
    spit(tmp, std::string(png.begin(), png.end()));
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  auto r = master_mk::run_proc({ff, "-v", "error", "-nostdin", "-y", "-i", master_mk::media_path(tmp), "-frames:v",
                                "1", "-update", "1", master_mk::media_path(path)},
                               "", nullptr, master_mk::FRAME_SECONDS);
  ::unlink(tmp.c_str());
  if (r.code != 0) die("ffmpeg could not write " + path + ": " + vove::strip(vove::decode_utf8_replace(r.err)));
}

// Drops the alpha byte without blending, so a transparent pixel is saved with whatever colour it
// holds.
void save_rgb(const Image& im, const std::string& path) {
  Bytes rgb;
  rgb.reserve(im.px.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= im.px.size(); i += 4) rgb.insert(rgb.end(), &im.px[i], &im.px[i] + 3);
  save_bytes_as(path, encode_png_raw(im.w, im.h, 2, rgb));
}

void save_gray(const Gray& g, const std::string& path) { save_bytes_as(path, encode_png_raw(g.w, g.h, 0, g.px)); }

void save(const Image& im, const std::string& path) { save_bytes_as(path, encode_png_raw(im.w, im.h, 6, im.px)); }

}  // namespace vevazizov::modder::img
