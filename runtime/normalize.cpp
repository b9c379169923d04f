// Unicode normalisation: decomposition, canonical ordering and composition
// over the generated tables, Hangul syllables by rule.
#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/text.h"
#include "runtime/unicodedata.h"

namespace vove::uni {

namespace {

constexpr std::uint32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr std::uint32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr std::uint32_t kNCount = kVCount * kTCount;  // 588 syllables per leading consonant
constexpr std::uint32_t kSCount = kLCount * kNCount;  // 11172 syllables

constexpr std::uint32_t kCompatBit = 1u << 25;

std::uint8_t ccc_search(std::uint32_t cp) {
  if (cp < data::CCC[0][0]) return 0;
  const auto* it = std::upper_bound(std::begin(data::CCC), std::end(data::CCC), cp,
                                    [](std::uint32_t key, const std::uint32_t(&row)[3]) { return key < row[0]; });
  --it;  // the last range starting at or below cp; one exists by the test above
  return cp <= (*it)[1] ? static_cast<std::uint8_t>((*it)[2]) : 0;
}

// Primary composites by (first, second): canonical two-code-point mappings of
// starters whose first code point is a starter too, exclusions left out.
struct Compositions {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> m;
};

const Compositions& compositions() {
  static const Compositions c = [] {
    Compositions r;
    for (const auto& row : data::DEC) {
      std::uint32_t info = row[1];
      if ((info & kCompatBit) || ((info >> 20) & 31) != 2) continue;
      std::uint32_t cp = row[0];
      if (std::find(std::begin(data::EXCL), std::end(data::EXCL), cp) != std::end(data::EXCL)) continue;
      const std::uint32_t* mapped = data::POOL + (info & 0xFFFFF);
      if (ccc_search(cp) != 0 || ccc_search(mapped[0]) != 0) continue;
      r.m.emplace(std::make_pair(mapped[0], mapped[1]), cp);
    }
    return r;
  }();
  return c;
}

// What normalisation needs to know of one code point, derived once from the
// tables into a two-stage lookup (blocks of 256 code points, equal blocks
// shared) so that the common case costs two loads instead of binary searches.
constexpr std::uint32_t kCanonical = 1 << 8;  // canonical decomposition (Hangul syllables too)
constexpr std::uint32_t kCompat = 1 << 9;     // compatibility decomposition
constexpr std::uint32_t kSecond = 1 << 10;    // second code point of some composition
constexpr int kDecShift = 16;                 // bits 16-31: index of the DEC entry + 1

struct Props {
  std::vector<std::uint16_t> index;   // block of each 256 code points up to U+10FFFF
  std::vector<std::uint32_t> blocks;  // bits 0-7 the combining class, then the above
};

const Props& props() {
  static const Props p = [] {
    std::vector<std::uint32_t> all(0x110000);
    for (const auto& r : data::CCC)
      for (std::uint32_t c = r[0]; c <= r[1]; ++c) all[c] = r[2];
    for (std::size_t i = 0; i < std::size(data::DEC); ++i) {
      const auto& row = data::DEC[i];
      all[row[0]] |= ((row[1] & kCompatBit) ? kCompat : kCanonical) | static_cast<std::uint32_t>(i + 1) << kDecShift;
    }
    for (std::uint32_t c = kSBase; c < kSBase + kSCount; ++c) all[c] |= kCanonical;
    for (const auto& kv : compositions().m) all[kv.first.second] |= kSecond;
    for (std::uint32_t c = kVBase; c < kVBase + kVCount; ++c) all[c] |= kSecond;
    for (std::uint32_t c = kTBase + 1; c < kTBase + kTCount; ++c) all[c] |= kSecond;
    Props r;
    std::map<std::vector<std::uint32_t>, std::uint16_t> seen;
    for (std::size_t b = 0; b < all.size(); b += 256) {
      std::vector<std::uint32_t> block(all.begin() + static_cast<std::ptrdiff_t>(b),
                                       all.begin() + static_cast<std::ptrdiff_t>(b + 256));
      auto it = seen.find(block);
      if (it == seen.end()) {
        it = seen.emplace(block, static_cast<std::uint16_t>(r.blocks.size() / 256)).first;
        r.blocks.insert(r.blocks.end(), block.begin(), block.end());
      }
      r.index.push_back(it->second);
    }
    return r;
  }();
  return p;
}

inline std::uint32_t prop(std::uint32_t cp) {
  if (cp > 0x10FFFF) return 0;  // beyond Unicode: no data
  const Props& p = props();
  return p.blocks[(static_cast<std::size_t>(p.index[cp >> 8]) << 8) | (cp & 255)];
}

}  // namespace

std::uint8_t combining_class(std::uint32_t cp) { return static_cast<std::uint8_t>(prop(cp) & 0xFF); }

std::vector<std::uint32_t> to_u32(const std::string& text) {
  std::vector<std::uint32_t> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = s[i];
    std::size_t len = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
    if (len == 1) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (len == 0 || len > n - i) {
      out.push_back(b);  // read as Latin-1
      ++i;
      continue;
    }
    // Only the low six bits of the following bytes count, whatever they are.
    std::uint32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string from_u32(const std::vector<std::uint32_t>& cps) { return vove::from_u32(cps); }

void decompose(std::uint32_t cp, bool compat, std::vector<std::uint32_t>& out) {
  if (cp - kSBase < kSCount) {
    std::uint32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  std::uint32_t p = prop(cp);
  const std::uint32_t* e = p >> kDecShift ? data::DEC[(p >> kDecShift) - 1] : nullptr;
  if (e && (compat || !(e[1] & kCompatBit))) {
    std::uint32_t info = e[1];
    const std::uint32_t* mapped = data::POOL + (info & 0xFFFFF);
    std::uint32_t n = (info >> 20) & 31;
    // The data nests only a few levels deep, so the recursion stays shallow.
    for (std::uint32_t k = 0; k < n; ++k) decompose(mapped[k], compat, out);
    return;
  }
  out.push_back(cp);
}

void canonical_order(std::vector<std::uint32_t>& cps) {
  std::size_t n = cps.size();
  for (std::size_t i = 0; i < n;) {
    if (combining_class(cps[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && combining_class(cps[j]) != 0) ++j;
    // Runs are short: a stable insertion sort by class, in place.
    for (std::size_t k = i + 1; k < j; ++k) {
      std::uint32_t c = cps[k];
      std::uint8_t kc = combining_class(c);
      std::size_t m = k;
      while (m > i && combining_class(cps[m - 1]) > kc) {
        cps[m] = cps[m - 1];
        --m;
      }
      cps[m] = c;
    }
    i = j;
  }
}

std::uint32_t compose_pair(std::uint32_t a, std::uint32_t b) {
  if (a - kLBase < kLCount && b - kVBase < kVCount)
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  if (a - kSBase < kSCount && (a - kSBase) % kTCount == 0 && b - (kTBase + 1) < kTCount - 1)
    return a + (b - kTBase);
  const auto& m = compositions().m;
  auto it = m.find({a, b});
  return it == m.end() ? 0 : it->second;
}

void compose(std::vector<std::uint32_t>& cps) {
  // In place: the output never grows past the code points already read.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t w = 0, starter = kNone;
  int last_class = -1;  // -1: nothing appended since the starter
  for (std::size_t r = 0; r < cps.size(); ++r) {
    std::uint32_t c = cps[r];
    std::uint32_t p = prop(c);
    int k = static_cast<int>(p & 0xFF);
    // Only a code point flagged as a second can complete a composite.
    if ((p & kSecond) && starter != kNone && (last_class < 0 || last_class < k)) {
      if (std::uint32_t comp = compose_pair(cps[starter], c)) {
        cps[starter] = comp;
        continue;
      }
    }
    cps[w++] = c;
    if (k == 0) {
      starter = w - 1;
      last_class = -1;
    } else {
      last_class = k;
    }
  }
  cps.resize(w);
}

std::string normalize(const std::string& form, const std::string& text) {
  if (form != "NFC" && form != "NFD" && form != "NFKC" && form != "NFKD")
    throw std::invalid_argument("invalid normalization form");
  bool compat = form[2] == 'K';
  bool comp = form.back() == 'C';
  // The text is worked through in segments that each begin at an inert code
  // point: a starter that no step of this form changes and that composes with
  // nothing before it. Nothing moves or composes across such a code point,
  // so each segment normalises alone, and a segment of a single inert code
  // point is its own result. This gives what decomposing, ordering and
  // composing the whole text at once gives, without holding it all as code
  // points.
  std::uint32_t busy = kCanonical | (compat ? kCompat : 0) | (comp ? kSecond : 0) | 0xFF;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::vector<std::uint32_t> seg, work;
  auto flush = [&] {
    if (seg.empty()) return;
    if (seg.size() == 1 && !(prop(seg[0]) & busy)) {
      vove::append_utf8(out, seg[0]);
    } else {
      work.clear();
      for (std::uint32_t c : seg) decompose(c, compat, work);
      canonical_order(work);
      if (comp) compose(work);
      for (std::uint32_t c : work) vove::append_utf8(out, c);
    }
    seg.clear();
  };
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = s[i];
    if (b < 0x80) {
      // ASCII is inert in every form.
      flush();
      std::size_t j = i + 1;
      while (j < n && s[j] < 0x80) ++j;
      // The last one may still start a segment (a base letter before a mark).
      out.append(text, i, j - 1 - i);
      seg.push_back(s[j - 1]);
      i = j;
      continue;
    }
    std::size_t len = b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
    std::uint32_t cp = b;  // read as Latin-1 unless a whole sequence follows
    if (len != 0 && len <= n - i) {
      cp = b & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    } else {
      len = 1;
    }
    i += len;
    if (!(prop(cp) & busy)) flush();
    seg.push_back(cp);
  }
  flush();
  return out;
}

}  // namespace vove::uni
