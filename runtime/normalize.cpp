// Unicode normalisation: decomposition, canonical ordering and composition
// over the generated tables, Hangul syllables by rule.
#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include "runtime/unicodedata.h"

namespace vove::uni {

namespace {

constexpr std::uint32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr std::uint32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr std::uint32_t kNCount = kVCount * kTCount;  // 588 syllables per leading consonant
constexpr std::uint32_t kSCount = kLCount * kNCount;  // 11172 syllables

constexpr std::uint32_t kCompatBit = 1u << 25;

// The DEC entry of cp, or null.
const std::uint32_t* dec_entry(std::uint32_t cp) {
  // Nothing below U+00A0 has a mapping; most text never gets past this test.
  if (cp < data::DEC[0][0]) return nullptr;
  const auto* end = std::end(data::DEC);
  const auto* it = std::lower_bound(std::begin(data::DEC), end, cp,
                                    [](const std::uint32_t(&row)[2], std::uint32_t key) { return row[0] < key; });
  return it != end && (*it)[0] == cp ? *it : nullptr;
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
      if (combining_class(cp) != 0 || combining_class(mapped[0]) != 0) continue;
      r.m.emplace(std::make_pair(mapped[0], mapped[1]), cp);
    }
    return r;
  }();
  return c;
}

bool all_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::uint8_t combining_class(std::uint32_t cp) {
  if (cp < data::CCC[0][0]) return 0;
  const auto* it = std::upper_bound(std::begin(data::CCC), std::end(data::CCC), cp,
                                    [](std::uint32_t key, const std::uint32_t(&row)[3]) { return key < row[0]; });
  --it;  // the last range starting at or below cp; one exists by the test above
  return cp <= (*it)[1] ? static_cast<std::uint8_t>((*it)[2]) : 0;
}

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

std::string from_u32(const std::vector<std::uint32_t>& cps) {
  std::string out;
  out.reserve(cps.size() + cps.size() / 2);
  for (std::uint32_t c : cps) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void decompose(std::uint32_t cp, bool compat, std::vector<std::uint32_t>& out) {
  if (cp - kSBase < kSCount) {
    std::uint32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount) out.push_back(kTBase + s % kTCount);
    return;
  }
  const std::uint32_t* e = dec_entry(cp);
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
  std::vector<std::pair<std::uint8_t, std::uint32_t>> run;
  std::size_t n = cps.size();
  for (std::size_t i = 0; i < n;) {
    std::uint8_t k = combining_class(cps[i]);
    if (k == 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    run.clear();
    for (; j < n; ++j) {
      std::uint8_t kj = j == i ? k : combining_class(cps[j]);
      if (kj == 0) break;
      run.emplace_back(kj, cps[j]);
    }
    if (run.size() > 1) {
      std::stable_sort(run.begin(), run.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t m = 0; m < run.size(); ++m) cps[i + m] = run[m].second;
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
  std::vector<std::uint32_t> out;
  out.reserve(cps.size());
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t starter = kNone;
  int last_class = -1;  // -1: nothing appended since the starter
  for (std::uint32_t c : cps) {
    int k = combining_class(c);
    if (starter != kNone && (last_class < 0 || last_class < k)) {
      if (std::uint32_t comp = compose_pair(out[starter], c)) {
        out[starter] = comp;
        continue;
      }
    }
    out.push_back(c);
    if (k == 0) {
      starter = out.size() - 1;
      last_class = -1;
    } else {
      last_class = k;
    }
  }
  cps.swap(out);
}

std::string normalize(const std::string& form, const std::string& text) {
  if (form != "NFC" && form != "NFD" && form != "NFKC" && form != "NFKD")
    throw std::invalid_argument("invalid normalization form");
  // ASCII is the same in every form.
  if (all_ascii(text)) return text;
  bool compat = form[2] == 'K';
  bool comp = form.back() == 'C';
  std::vector<std::uint32_t> cps;
  cps.reserve(text.size());
  for (std::uint32_t c : to_u32(text)) decompose(c, compat, cps);
  canonical_order(cps);
  if (comp) compose(cps);
  return from_u32(cps);
}

}  // namespace vove::uni
