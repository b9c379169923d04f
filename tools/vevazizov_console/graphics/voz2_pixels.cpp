// VOZ2 pixels both ways: stored levels and CLUTs decoded to colour words,
// and an edited image written back at the same size and format (palette slot
// choice, median cut, mip levels).
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "runtime/errors.h"
#include "tools/vevazizov_console/common.h"
#include "tools/vevazizov_console/graphics/graphics.h"

namespace vevazizov::console_voz2 {

using console_common::cfmt;

namespace {

// Decoded colours keep red in the top byte and alpha in the lowest, whereas stored words keep red
// lowest, so the two forms must not be mixed.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return r << 24 | g << 16 | b << 8 | a;
}

// The stored position of logical palette entry i: CSM1 swaps the second and
// third group of eight in every 32.
long long stored_pos(const Picture& p, long long i) {
  // Entry 8 is stored at 16, entry 16 at 8 and entry 40 at 48. The swap undoes itself, so the same
  // mapping serves reading and writing.
  if (!p.csm1) return i;
  const long long m = i % 32;
  return m >= 8 && m < 16 ? i + 8 : m >= 16 && m < 24 ? i - 8 : i;
}

// A changed colour in a stored format, as the little-endian word the file holds.
std::uint32_t encode_colour(std::uint32_t c, int bits, bool stp_allowed) {
  const std::uint32_t r = c >> 24, g = (c >> 16) & 0xFF, b = (c >> 8) & 0xFF, a = c & 0xFF;
  if (bits == 16) {
    // Rounds to the nearest of 32 steps: 255 gives 31 and 128 gives 16. A value that decode_colors
    // expanded from five bits returns to the same five bits.
    auto five = [](std::uint32_t v) { return (v * 31 + 127) / 255; };
    // The top bit is set only if the caller saw it in use already. Setting it among words that all
    // lack it would make decode_colors read the others as transparent.
    return five(r) | five(g) << 5 | five(b) << 10 | ((stp_allowed && a > 127) ? 0x8000u : 0u);
  }
  if (bits == 24) return r | g << 8 | b << 16;
  // Stored alpha runs from 0 to 128, so 255 becomes 128 and 128 becomes 64.
  return r | g << 8 | b << 16 | ((a * 128 + 127) / 255) << 24;
}

// Overwrites exactly n bytes in place, so a 3-byte colour leaves the first byte of its neighbour
// alone and the string keeps its length.
void put_le(std::string& bytes, long long at, std::uint32_t v, int n) {
  for (int k = 0; k < n; ++k) bytes[std::size_t(at + k)] = char((v >> (8 * k)) & 0xFF);
}

}  // namespace

// Returns one word per pixel, row by row, as stored: palette indices for indexed pictures,
// undecoded colour words for the rest. It does no bounds checks of its own and relies on the level
// offsets and sizes set by parse_voz2.
std::vector<std::uint32_t> read_raw(const std::string& data, const Picture& p, int level) {
  const Level& lv = p.levels[std::size_t(level)];
  const long long w = lv.width, h = lv.height, b = p.bpp;
  const long long row = (w * b + 7) / 8;
  // Tells whether each row starts on a byte of its own. A 5x5 level at 4 bits needs 3 bytes a row,
  // 15 in all; with a size of 15 the rows are padded, with 13 the pixels run on without a gap.
  const bool padded = row * h <= lv.size;
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t(w * h));
  for (long long y = 0; y < h; ++y)
    for (long long x = 0; x < w; ++x) {
      if (b == 4) {
        const long long n = y * w + x;
        const long long at = padded ? lv.offset + y * row + x / 2 : lv.offset + n / 2;
        // The left pixel of a pair is in the low half of the byte. Without padding the pair is
        // counted over the whole level, so the second row of a 5-wide image starts in a high half.
        const bool high = padded ? (x & 1) : (n & 1);
        const std::uint8_t byte = std::uint8_t(data[std::size_t(at)]);
        out.push_back(high ? byte >> 4 : byte & 0xF);
      } else {
        const long long d = b / 8, at = lv.offset + y * row + x * d;
        std::uint32_t v = 0;
        // Goes from the last byte to the first, so bytes 11 22 33 become 0x332211, the order
        // put_le writes back.
        for (long long k = d - 1; k >= 0; --k) v = v << 8 | std::uint8_t(data[std::size_t(at + k)]);
        out.push_back(v);
      }
    }
  return out;
}

// Converts tightly packed stored colours to RGBA words. The opaque argument matters for 16 bits
// only: negative means decide from these bytes, 0 means the top bit is alpha, and a positive value
// makes every colour opaque.
std::vector<std::uint32_t> decode_colors(const std::string& bytes, int bits, long long count, int opaque) {
  if (bits != 16 && bits != 24 && bits != 32) return {};
  const long long e = bits == 32 ? 4 : bits == 24 ? 3 : 2;
  // Checked once for the whole run, because the loops below index without further tests.
  if ((long long)bytes.size() < count * e) throw vove::PyErr("ValueError", "not enough values to unpack");
  auto at = [&](long long i) { return std::uint32_t(std::uint8_t(bytes[std::size_t(i)])); };
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t(count));
  if (bits == 16 && opaque < 0) {
    // If no word has its top bit set, the set is taken as opaque; once one has it, the words
    // without it become transparent. The bit is in the second byte of each pair.
    opaque = 1;
    for (long long k = 0; k < count; ++k)
      if (at(2 * k + 1) & 0x80) opaque = 0;
  }
  for (long long k = 0; k < count; ++k) {
    if (bits == 32) {
      const std::uint32_t a = at(4 * k + 3);
      // 128 and above count as fully opaque; below that the value is scaled with rounding, so 64
      // gives 128.
      out.push_back(rgba(at(4 * k), at(4 * k + 1), at(4 * k + 2), a >= 128 ? 255 : (a * 255 + 64) / 128));
    } else if (bits == 24) {
      out.push_back(rgba(at(3 * k), at(3 * k + 1), at(3 * k + 2), 255));
    } else {
      const std::uint32_t w = at(2 * k) | at(2 * k + 1) << 8;
      // Spreads five bits over the full byte range: 31 gives 255 and 16 gives 132.
      auto ch = [](std::uint32_t c) { return c * 8 + c / 4; };
      out.push_back(rgba(ch(w & 31), ch((w >> 5) & 31), ch((w >> 10) & 31), (opaque || (w & 0x8000)) ? 255 : 0));
    }
  }
  return out;
}

// Returns palette number, counted from 0, in logical order and at full palette_size, even if the
// file stores fewer colours.
std::vector<std::uint32_t> palette(const std::string& data, const Picture& p, long long number) {
  const long long c = p.palette_size;
  // The comparison with clut_colors comes first, so the multiplication never sees a huge number.
  if (number < 0 || number > p.clut_colors || std::min<long long>(p.clut_colors - number * c, c) < 1)
    fail(cfmt("picture %lld has no palette %lld (it has %d)", (long long)p.index, number, p.palettes));
  const long long n = std::min<long long>(p.clut_colors - number * c, c);
  const long long e = p.clut_bits / 8;
  // Passing -1 lets this palette settle its own 16-bit transparency, from its own entries alone.
  const std::vector<std::uint32_t> stored =
      decode_colors(data.substr(std::size_t(p.clut_offset + number * c * e), std::size_t(n * e)), p.clut_bits, n, -1);
  std::vector<std::uint32_t> out(std::size_t(c), 0);
  for (long long i = 0; i < c; ++i) {
    const long long pos = stored_pos(p, i);
    // Slots whose stored position lies past the end stay 0, transparent black. With 16 colours
    // stored for a swizzled 256-entry palette, entry 8 maps to position 16 and stays empty, while
    // entry 16 reads position 8.
    if (pos < n) out[std::size_t(i)] = stored[std::size_t(pos)];
  }
  return out;
}

Image decode_picture(const std::string& data, const Picture& p, int level, long long palette_number) {
  Image img;
  const Level& lv = p.levels[std::size_t(level)];
  img.width = lv.width;
  img.height = lv.height;
  std::vector<std::uint32_t> raw = read_raw(data, p, level);
  if (p.indexed) {
    img.palette = palette(data, p, palette_number);
    img.indexed = true;
    img.pixels.reserve(raw.size());
    // No range check is needed: 4-bit indices meet a 16-entry palette and 8-bit ones a 256-entry
    // palette.
    for (std::uint32_t i : raw) img.pixels.push_back(img.palette[i]);
    img.indices = std::move(raw);
    return img;
  }
  const int d = p.bpp / 8;
  std::string bytes;
  bytes.reserve(raw.size() * std::size_t(d));
  // Turns the words back into bytes without row padding, the layout decode_colors expects.
  for (std::uint32_t v : raw)
    for (int k = 0; k < d; ++k) bytes += char((v >> (8 * k)) & 0xFF);
  int opaque = -1;
  if (p.bpp == 16) {
    opaque = 1;
    // The transparency rule comes from the base level for every mip level. A small level that
    // happens to contain no marked pixel would otherwise turn opaque while the base has
    // transparent areas.
    const std::vector<std::uint32_t> base = level == 0 ? raw : read_raw(data, p, 0);
    for (std::uint32_t v : base)
      if (v & 0x8000) opaque = 0;
  }
  img.pixels = decode_colors(bytes, p.bpp, img.width * img.height, opaque);
  return img;
}

long long Quant::box(std::uint32_t colour) const {
  // Needs box_of sorted by colour. Pairing the colour with the lowest possible number makes the
  // search land on its first entry; a colour that is not there gives -1.
  auto it = std::lower_bound(box_of.begin(), box_of.end(), std::make_pair(colour, (long long)LLONG_MIN));
  return it != box_of.end() && it->first == colour ? it->second : -1;
}

// Starts with one box holding every distinct colour and keeps splitting the box with the widest
// channel until there are n boxes or nothing left to split. Each box then becomes one output
// colour, and box_of records which box each input colour went to.
Quant median_cut(const std::vector<std::pair<std::uint32_t, long long>>& histogram, long long n) {
  using Box = std::vector<std::pair<std::uint32_t, long long>>;
  static constexpr int SHIFT[4] = {24, 16, 8, 0};
  struct Ranged {
    Box entries;
    int range[4];
  };
  auto ranged = [](Box b) {
    Ranged r{std::move(b), {0, 0, 0, 0}};
    for (int ch = 0; ch < 4; ++ch) {
      int lo = 255, hi = 0;
      for (const auto& e : r.entries) {
        const int v = int((e.first >> SHIFT[ch]) & 0xFF);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      r.range[ch] = r.entries.empty() ? 0 : hi - lo;
    }
    return r;
  };
  std::vector<Ranged> boxes;
  boxes.push_back(ranged(histogram));
  while ((long long)boxes.size() < n) {
    long long best_box = -1;
    int best_ch = 0, best = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].entries.size() < 2) continue;
      for (int ch = 0; ch < 4; ++ch)
        if (boxes[i].range[ch] > best) {
          best = boxes[i].range[ch];
          best_box = (long long)i;
          best_ch = ch;
        }
    }
    if (best_box < 0 || best == 0) break;
    Box sorted = boxes[std::size_t(best_box)].entries;
    // A stable sort keeps colours with equal channel values in their earlier order, so equal input
    // gives an equal split.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
      return ((a.first >> SHIFT[best_ch]) & 0xFF) < ((b.first >> SHIFT[best_ch]) & 0xFF);
    });
    long long total = 0;
    for (const auto& e : sorted) total += e.second;
    long long run = 0, k = (long long)sorted.size();
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      run += sorted[i].second;
      // Cuts where half of the pixels, not half of the colours, have been passed: counts 5, 1, 1,
      // 3 total 10, so the first colour forms a box alone.
      if (double(run) >= double(total) * 0.5) {
        k = (long long)i + 1;
        break;
      }
    }
    // Keeps the second half from being empty. Counts 1, 1, 1, 7 reach half only at the fourth
    // colour, and the cut is pulled back to 3.
    const long long cut = std::min(k, (long long)sorted.size() - 1);
    Box first(sorted.begin(), sorted.begin() + cut), rest(sorted.begin() + cut, sorted.end());
    boxes[std::size_t(best_box)] = ranged(std::move(first));
    boxes.insert(boxes.begin() + best_box + 1, ranged(std::move(rest)));
  }
  Quant q;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    double sum[4] = {0, 0, 0, 0}, count = 0;
    for (const auto& e : boxes[i].entries) {
      for (int ch = 0; ch < 4; ++ch) sum[ch] += double((e.first >> SHIFT[ch]) & 0xFF) * double(e.second);
      count += double(e.second);
      q.box_of.emplace_back(e.first, (long long)i);
    }
    std::uint32_t c = 0;
    // Each channel is the average weighted by pixel count. In the default rounding mode a tie goes
    // to the even value, so 2.5 gives 2.
    for (int ch = 0; ch < 4; ++ch) c |= std::uint32_t(std::nearbyint(count > 0 ? sum[ch] / count : 0)) << SHIFT[ch];
    q.colours.push_back(c);
  }
  // Quant::box does a binary search, so this order has to be in place before the result is used.
  std::sort(q.box_of.begin(), q.box_of.end());
  return q;
}

// The counterpart of read_raw: takes one stored-form value per pixel and overwrites the level in
// place. Row padding and bytes beyond the pixels keep their old content.
void write_level(std::string& bytes, const Picture& p, int level, const std::vector<std::uint32_t>& values) {
  const Level& lv = p.levels[std::size_t(level)];
  const long long w = lv.width, h = lv.height, b = p.bpp;
  const long long row = (w * b + 7) / 8;
  // Must stay the exact opposite of the padded test in read_raw, or rows would be written at other
  // places than they are read from.
  const bool packed = row * h > lv.size;
  for (long long y = 0; y < h; ++y)
    for (long long x = 0; x < w; ++x) {
      const long long j = y * w + x;
      const std::uint32_t v = values[std::size_t(j)];
      if (b == 4) {
        const long long at = packed ? lv.offset + j / 2 : lv.offset + y * row + x / 2;
        const bool high = packed ? (j & 1) : (x & 1);
        std::uint8_t byte = std::uint8_t(bytes[std::size_t(at)]);
        // Two pixels share the byte, so the other half is kept: writing 0xA to the right-hand
        // pixel of 0x35 gives 0xA5.
        byte = high ? std::uint8_t((byte & 0x0F) | (v & 0xF) << 4) : std::uint8_t((byte & 0xF0) | (v & 0xF));
        bytes[std::size_t(at)] = char(byte);
      } else {
        const long long d = b / 8;
        put_le(bytes, packed ? lv.offset + y * w * d + x * d : lv.offset + y * row + x * d, v, int(d));
      }
    }
}

std::vector<std::uint32_t> nearest_level(const std::vector<std::uint32_t>& values, long long W, long long H, long long w,
                                         long long h) {
  std::vector<std::uint32_t> out;
  out.reserve(std::size_t(w * h));
  // Takes the first source pixel of each area: going from 4 to 2 columns picks columns 0 and 2.
  // Values are copied, not averaged, because they may be palette indices, and a mean of two
  // indices is not a colour between them.
  for (long long y = 0; y < h; ++y)
    for (long long x = 0; x < w; ++x) out.push_back(values[std::size_t((y * H) / h * W + (x * W) / w)]);
  return out;
}

// Works on a copy and returns it with notes for the user; data is untouched and the length stays
// the same. Pixels are compared with the decoded original so that unedited ones can keep their
// stored form. For indexed pictures only palette pal may be rewritten, but the indices are shared
// by all the picture's palettes.
std::pair<std::string, std::vector<std::string>> rebuild(const std::string& data, const Picture& p, const Image& image,
                                                         long long pal, bool quantize, bool keep_mips) {
  if (image.width != p.width || image.height != p.height)
    fail(cfmt("the PNG is %lldx%lld but picture %lld is %dx%d: keep the same size (the game's code and GS registers "
              "expect it)",
              (long long)image.width, (long long)image.height, (long long)p.index, p.width, p.height));
  std::string copy = data;
  std::vector<std::string> notes;
  const Image orig = decode_picture(data, p, 0, pal);
  const std::size_t total = std::size_t(p.width) * std::size_t(p.height);
  if (p.bpp == 24)
    for (std::uint32_t c : image.pixels)
      if ((c & 0xFF) != 255) {
        notes.push_back("24-bit textures have no alpha: transparency in the PNG was dropped");
        break;
      }
  long long changed = 0;
  for (std::size_t i = 0; i < total; ++i)
    if (image.pixels[i] != orig.pixels[i]) ++changed;
  std::vector<std::uint32_t> values(total);
  if (p.indexed) {
    const long long c = p.palette_size;
    const long long stored = std::min<long long>(p.clut_colors - pal * c, c);
    // Only entries the CLUT really stores can take a new colour; the others
    // read as transparent black whatever is written.
    std::vector<long long> usable;
    for (long long i = 0; i < c; ++i)
      if (stored_pos(p, i) < stored) usable.push_back(i);
    std::map<std::uint32_t, long long> lookup;
    // Runs from the highest index down so that, of duplicate colours, the lowest index is the one
    // kept.
    for (long long i = c - 1; i >= 0; --i) lookup[orig.palette[std::size_t(i)]] = i;
    bool all_known = true;
    for (std::uint32_t col : image.pixels)
      if (!lookup.count(col)) {
        all_known = false;
        break;
      }
    std::vector<std::uint32_t> pal_new = orig.palette;
    if (all_known) {
      for (std::size_t i = 0; i < total; ++i) {
        const std::uint32_t col = image.pixels[i], oi = orig.indices[i];
        // An unedited pixel keeps its own index even if the palette repeats the colour: with red
        // at 3 and 7, a pixel that used 7 stays at 7.
        values[i] = col == orig.palette[oi] ? oi : std::uint32_t(lookup[col]);
      }
    } else {
      std::vector<std::pair<std::uint32_t, long long>> hist;
      std::map<std::uint32_t, std::size_t> where;
      // Colours are listed in order of first appearance with their pixel counts, the form
      // median_cut takes.
      for (std::uint32_t col : image.pixels) {
        auto it = where.find(col);
        if (it == where.end()) {
          where.emplace(col, hist.size());
          hist.emplace_back(col, 1);
        } else {
          ++hist[it->second].second;
        }
      }
      const long long distinct = (long long)hist.size();
      if (distinct > (long long)usable.size()) {
        if (!quantize)
          fail(cfmt("the edit uses %lld colours but this %d-bit texture holds %d: reduce the colours in your editor "
                    "(indexed/palette mode), or pass --quantize",
                    distinct, p.bpp, int(usable.size())));
        const Quant q = median_cut(hist, (long long)usable.size());
        // The whole palette is replaced here, so slots that receive no colour end as transparent
        // black.
        std::fill(pal_new.begin(), pal_new.end(), 0);
        for (std::size_t k = 0; k < q.colours.size(); ++k) pal_new[std::size_t(usable[k])] = q.colours[k];
        // A box number is a position in the usable list, not a palette index, hence the second
        // lookup. Every image colour is in the histogram, so box finds each one.
        for (std::size_t i = 0; i < total; ++i) values[i] = std::uint32_t(usable[std::size_t(q.box(image.pixels[i]))]);
        notes.push_back(cfmt("quantised %lld colours down to %zu (median cut)", distinct, q.colours.size()));
      } else {
        std::map<std::uint32_t, long long> slot;
        for (std::size_t i = 0; i < total; ++i) {
          const std::uint32_t col = image.pixels[i], oi = orig.indices[i];
          // Colours that some pixel still shows unedited claim the index that pixel uses; the next
          // loop gives known colours found only on edited pixels their lowest matching index.
          if (lookup.count(col) && col == orig.palette[oi]) slot[col] = oi;
        }
        for (const auto& h : hist)
          if (lookup.count(h.first) && !slot.count(h.first)) slot[h.first] = lookup[h.first];
        std::vector<bool> used(std::size_t(c), false);
        for (const auto& s : slot) used[std::size_t(s.second)] = true;
        std::vector<long long> free;
        // Stored entries that no colour of the edited image claims can be overwritten with new
        // colours, while claimed ones keep both place and value.
        for (long long i : usable)
          if (!used[std::size_t(i)]) free.push_back(i);
        std::vector<std::uint32_t> fresh;
        for (const auto& h : hist)
          if (!slot.count(h.first)) fresh.push_back(h.first);
        if (fresh.size() <= free.size()) {
          for (std::size_t k = 0; k < fresh.size(); ++k) {
            slot[fresh[k]] = free[k];
            pal_new[std::size_t(free[k])] = fresh[k];
          }
        } else {
          std::fill(pal_new.begin(), pal_new.end(), 0);
          slot.clear();
          for (std::size_t j = 0; j < hist.size(); ++j) {
            slot[hist[j].first] = usable[j];
            pal_new[std::size_t(usable[j])] = hist[j].first;
          }
        }
        for (std::size_t i = 0; i < total; ++i) values[i] = std::uint32_t(slot[image.pixels[i]]);
      }
    }
    if (pal_new != orig.palette) {
      const long long e = p.clut_bits / 8;
      // Looks for the top bit in the stored bytes of this palette alone, the same range from which
      // palette decided transparency.
      bool stp = false;
      if (p.clut_bits == 16)
        for (long long k = 0; k < stored; ++k)
          if (std::uint8_t(data[std::size_t(p.clut_offset + (pal * c + k) * e + 1)]) & 0x80) stp = true;
      long long differ = 0;
      for (long long i = 0; i < c; ++i) {
        // Encoding can lose precision, so entries whose colour did not change are skipped and keep
        // their exact stored bytes.
        if (pal_new[std::size_t(i)] == orig.palette[std::size_t(i)]) continue;
        ++differ;
        const long long pos = stored_pos(p, i);
        if (pos < stored)
          put_le(copy, p.clut_offset + (pal * c + pos) * e, encode_colour(pal_new[std::size_t(i)], p.clut_bits, stp),
                 int(e));
      }
      notes.push_back(cfmt("palette %lld rewritten (%lld entries changed)", pal, differ));
    }
  } else {
    const std::vector<std::uint32_t> raw = read_raw(data, p, 0);
    bool stp = false;
    if (p.bpp == 16)
      for (std::uint32_t v : raw)
        if (v & 0x8000) stp = true;
    for (std::size_t i = 0; i < total; ++i)
      values[i] = image.pixels[i] == orig.pixels[i] ? raw[i] : encode_colour(image.pixels[i], p.bpp, stp);
  }
  write_level(copy, p, 0, values);
  // Smaller levels are touched only if a base pixel changed colour, so saving an unedited image
  // leaves them as they were.
  if (p.mipmaps > 1 && changed > 0) {
    if (keep_mips) {
      notes.push_back(cfmt("kept the original %d smaller mip levels (they still show the old art far away)",
                           p.mipmaps - 1));
    } else {
      for (int l = 1; l < p.mipmaps; ++l)
        write_level(copy, p, l,
                    nearest_level(values, p.width, p.height, p.levels[std::size_t(l)].width,
                                  p.levels[std::size_t(l)].height));
      notes.push_back(cfmt("regenerated %d mip level(s) from your image", p.mipmaps - 1));
    }
  }
  // Put at the front so the pixel count heads the notes gathered above.
  notes.insert(notes.begin(), cfmt("%lld of %lld pixels changed", changed, (long long)total));
  return {std::move(copy), std::move(notes)};
}

}  // namespace vevazizov::console_voz2
