// ASCII forms of internationalised host names: a simplified nameprep
// followed by Punycode, label by label.
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "runtime/unicodedata.h"
#include "runtime/urllib.h"

namespace vove::urlp {

namespace {

// Besides '.', three other code points split a host name. idna_encode joins the labels again with
// a plain '.', whichever one was used.
bool label_separator(std::uint32_t cp) { return cp == '.' || cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61; }

// Characters commonly mapped to nothing.
bool mapped_to_nothing(std::uint32_t cp) {
  return cp == 0xAD || cp == 0x34F || cp == 0x1806 || (cp >= 0x180B && cp <= 0x180D) ||
         (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF;
}

bool all_ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Maps 0 to 25 to 'a' to 'z' and 26 to 35 to '0' to '9'; d must be below 36.
char digit(std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// Computes the next bias from the delta just written. The first delta is divided by 700 and later
// ones by 2: adapt(745, 6, true) reduces 745 to 1 and returns 36 / 39, which is 0.
std::uint64_t adapt(std::uint64_t delta, std::uint64_t numpoints, bool first) {
  delta = first ? delta / 700 : delta / 2;
  delta += delta / numpoints;
  std::uint64_t k = 0;
  while (delta > 455) {  // ((base - tmin) * tmax) / 2
    delta /= 35;
    k += 36;
  }
  return k + (36 * delta) / (delta + 38);
}

// The ASCII form of one label, or none.
std::optional<std::string> encode_label(const std::string& label) {
  std::string out;
  if (all_ascii(label)) {
    out = label;  // kept exactly, capitals included
  } else {
    std::vector<std::uint32_t> cps = ucase_detail::u32(label);
    std::string mapped;
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (mapped_to_nothing(cps[i])) continue;
      // Sharp s is expanded before normalisation, so a label with no other non-ASCII character
      // becomes plain ASCII and gets no "xn--" prefix.
      if (cps[i] == 0xDF)
        mapped += "ss";
      else
        ucase_detail::lower_at(mapped, cps, i);
    }
    std::string norm = uni::normalize("NFKC", mapped);
    if (all_ascii(norm)) {
      out = std::move(norm);
    } else {
      // A non-ASCII label that already carries the prefix is refused, as a second one would be put
      // in front of it.
      if (lower(norm).compare(0, 4, "xn--") == 0) return std::nullopt;
      std::vector<std::uint32_t> ncps = ucase_detail::u32(norm);
      // Punycode writes at least one byte per code point, so a longer label
      // would fail the length check anyway; not encoding it keeps huge
      // labels from costing quadratic time.
      if (ncps.size() > 59) return std::nullopt;
      out = "xn--" + punycode(ncps);
    }
  }
  // Empty labels fail here, whether from two adjacent dots or because every character was dropped.
  // The limit of 63 includes the four prefix bytes.
  if (out.empty() || out.size() > 63) return std::nullopt;
  return out;
}

}  // namespace

// Writes the ASCII characters first, then the others in ascending order as encoded insertion
// steps. h counts the code points handled so far, b the ASCII ones.
std::string punycode(const std::vector<std::uint32_t>& code_points) {
  std::string out;
  for (std::uint32_t c : code_points)
    if (c < 128) out.push_back(static_cast<char>(c));
  std::uint64_t h = out.size(), b = h;
  if (b > 0) out.push_back('-');
  std::uint64_t n = 128, delta = 0, bias = 72;
  while (h < code_points.size()) {
    std::uint64_t m = UINT64_MAX;
    for (std::uint32_t c : code_points)
      if (c >= n && c < m) m = c;
    // Each code point value skipped stands for h + 1 possible insertion places. For "bücher", (252
    // - 128) * 6 gives 744, and the "b" before the "ü" makes it 745, written as "kva".
    delta += (m - n) * (h + 1);
    n = m;
    for (std::uint32_t c : code_points) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = 36;; k += 36) {
        std::uint64_t t = k <= bias ? 1 : k >= bias + 26 ? 26 : k - bias;
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (36 - t)));
        q = (q - t) / (36 - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, h + 1, h == b);
      delta = 0;
      ++h;
    }
    // Moves the state on to the first place of the next code point value, where the next pass
    // starts counting.
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::string> idna_encode(const std::string& host) {
  std::vector<std::string> labels(1);
  for (const std::string& piece : cps(host)) {
    std::uint32_t cp = ucase_detail::u32(piece).front();
    if (label_separator(cp))
      labels.emplace_back();
    else
      labels.back() += piece;
  }
  // One final dot is legal and is put back at the end. "a." succeeds, while "." leaves a single
  // empty label and fails.
  bool trailing_dot = labels.size() > 1 && labels.back().empty();
  if (trailing_dot) labels.pop_back();
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::optional<std::string> l = encode_label(labels[i]);
    if (!l) return std::nullopt;
    if (i) out.push_back('.');
    out += *l;
  }
  if (trailing_dot) out.push_back('.');
  return out;
}

}  // namespace vove::urlp
