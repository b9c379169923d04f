// Text matching of the design search: lower-casing, the synonym rewrite,
// whole-word phrase search, tokens without stop words, the BM25 index and
// the gestalt similarity of two terms.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string_view>

#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// The phrase is matched as whole words against lower-cased text, so it has to be written in lower
// case.
struct Synonym {
  std::string_view phrase, replacement;
};
// Longest phrase first, so that "colours" is rewritten before "colour".
constexpr Synonym SYNONYMS[] = {
    {"customisation", "customization"}, {"organisation", "organization"}, {"e-commerce", "ecommerce"},
    {"light-mode", "light"},            {"dark-mode", "dark"},            {"lightmode", "light"},
    {"behaviour", "behavior"},          {"darkmode", "dark"},             {"sign-up", "signup"},
    {"colours", "colors"},              {"log-in", "login"},              {"colour", "color"},
    {"ux/ui", "ux ui"},                 {"a11y", "accessibility"},        {"q&a", "question answer"},
    {"nav", "navigation"},
};

// One-letter words need no entry, because tokenize() already drops tokens shorter than two
// characters.
constexpr std::string_view STOPWORDS[] = {"to", "in", "on", "at", "is", "of", "by", "or", "an", "if", "no",
                                          "so", "do", "be", "we", "it", "as", "the", "and", "for", "are", "was"};

bool stopword(const std::string& w) {
  for (std::string_view s : STOPWORDS)
    if (w == s) return true;
  return false;
}

// Strips the length bits from the lead byte and appends six bits from each following byte. For
// "é", bytes C3 A9, that is (0x03 << 6) | 0x29 = 0xE9. Callers must make sure that from + len
// stays within the text.
uint32_t decode(const std::string& text, size_t from, size_t len) {
  const unsigned char b0 = static_cast<unsigned char>(text[from]);
  uint32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[from + k]) & 0x3F);
  return cp;
}

// Counts matching characters by finding the longest common run, then doing the same separately to
// its left and right. For "colr" and "color" the run is "col", and to the right "r" against "or"
// adds one, giving 4. The ranges shrink with each call, so the recursion ends.
uint64_t matched(const std::vector<uint32_t>& a, size_t alo, size_t ahi, const std::vector<uint32_t>& b, size_t blo,
                 size_t bhi) {
  if (alo >= ahi || blo >= bhi) return 0;
  // Run lengths ending at each b position, for the previous and the current
  // position in a; slot 0 stays 0, so a run never reaches back before blo.
  std::vector<size_t> prev(bhi - blo + 1, 0), cur(bhi - blo + 1, 0);
  size_t best = 0, bi = 0, bj = 0;
  for (size_t i = alo; i < ahi; ++i) {
    for (size_t j = blo; j < bhi; ++j) {
      const size_t k = a[i] == b[j] ? prev[j - blo] + 1 : 0;
      cur[j - blo + 1] = k;
      // k is the length of the run ending here, so its start is i + 1 - k. The strict comparison
      // keeps the first of equally long runs.
      if (k > best) best = k, bi = i + 1 - k, bj = j + 1 - k;
    }
    std::swap(prev, cur);
  }
  if (best == 0) return 0;
  return best + matched(a, alo, bi, b, blo, bj) + matched(a, bi + best, ahi, b, bj + best, bhi);
}

}  // namespace

// Zero is what cp_before() and cp_at() return beyond the ends of the text, so the edges count as
// word boundaries.
bool is_word(uint32_t cp) { return cp != 0 && vove::py_word(cp); }

std::string lower(const std::string& text) { return vove::lower(text); }

// Steps back over continuation bytes (10xxxxxx) to the start of the sequence that ends just before
// i.
uint32_t cp_before(const std::string& text, uint64_t i) {
  if (i == 0 || i > text.size()) return 0;
  size_t start = i - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return decode(text, start, i - start);
}

uint32_t cp_at(const std::string& text, uint64_t i) {
  if (i >= text.size()) return 0;
  const unsigned char b = static_cast<unsigned char>(text[i]);
  size_t len = b < 0x80 ? 1 : (b >= 0xC0 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : 4;
  // A sequence cut off at the end of the text is shortened so that decode() does not read past it.
  len = std::min<size_t>(len, text.size() - i);
  return decode(text, i, len);
}

// Returns a byte offset, or -1. In "unav nav" the match at 1 is refused because of the "u" before
// it, and 5 is returned. Neighbours are decoded as full characters, so an accented letter also
// blocks a match.
int64_t find_bounded(const std::string& text, const std::string& term, uint64_t start) {
  if (term.empty() || start > text.size()) return -1;
  for (size_t pos = text.find(term, start); pos != std::string::npos; pos = text.find(term, pos + 1)) {
    if (!is_word(cp_before(text, pos)) && !is_word(cp_at(text, pos + term.size()))) return int64_t(pos);
  }
  return -1;
}

// Expects lower-cased text. Each synonym works on the result of the previous one: "dark-mode nav"
// becomes "dark nav", then "dark navigation". Searching goes on in the old string after the
// phrase, so inserted text is not matched again by the same synonym.
std::string normalize(const std::string& text) {
  std::string r = text;
  for (const Synonym& s : SYNONYMS) {
    const std::string phrase(s.phrase);
    std::string out;
    uint64_t pos = 0;
    for (int64_t at = find_bounded(r, phrase, 0); at >= 0; at = find_bounded(r, phrase, pos)) {
      out.append(r, pos, size_t(at) - pos);
      out += s.replacement;
      pos = uint64_t(at) + phrase.size();
    }
    // Phrases are not empty, so pos is still 0 only when nothing was found, and the string can
    // stay as it is.
    if (pos == 0 && out.empty()) continue;
    out.append(r, pos, std::string::npos);
    r = std::move(out);
  }
  return r;
}

// A phrase with at least one word character must stand as a whole word. One made only of
// punctuation is searched as a plain substring, since the boundary test would refuse "+" in "a+b".
// An empty phrase is found in any text.
bool contains_phrase(const std::string& text, const std::string& phrase) {
  for (uint32_t cp : vove::to_u32(phrase))
    if (is_word(cp)) return find_bounded(text, phrase, 0) != -1;
  return text.find(phrase) != std::string::npos;
}

// Documents and queries both pass through here, so their terms are rewritten alike. Order and
// repeats are kept. "A UX/UI for e-commerce" gives "ux", "ui" and "ecommerce": "a" is too short
// and "for" is a stop word.
std::vector<std::string> tokenize(const std::string& text) {
  std::vector<std::string> out;
  const std::string n = normalize(lower(text));
  // Walked in place, one UTF-8 sequence at a time: tables of thousands of
  // rows are tokenized on every search.
  size_t start = 0, cps = 0, i = 0;
  // The length is counted in characters, not bytes, so a lone "é" is dropped although it takes two
  // bytes.
  auto end_word = [&](size_t end) {
    if (cps >= 2) {
      std::string word = n.substr(start, end - start);
      if (!stopword(word)) out.push_back(std::move(word));
    }
    cps = 0;
  };
  while (i < n.size()) {
    const unsigned char b = static_cast<unsigned char>(n[i]);
    const size_t len = std::min<size_t>(b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4, n.size() - i);
    const bool word = b < 0x80 ? (std::isalnum(b) || b == '_') : is_word(cp_at(n, i));
    if (word) {
      if (cps == 0) start = i;
      ++cps;
    } else if (cps) {
      end_word(i);
    }
    i += len;
  }
  // A word that runs to the end of the text has no separator after it to close it.
  if (cps) end_word(n.size());
  return out;
}

// Call it once on a fresh index: lengths, term counts and vocabulary are appended to, while
// doc_count is replaced.
void BM25::fit(const std::vector<std::string>& documents) {
  doc_count = documents.size();
  double total = 0;
  for (const std::string& doc : documents) {
    const std::vector<std::string> tokens = tokenize(doc);
    doc_lengths.push_back(tokens.size());
    total += double(tokens.size());
    std::unordered_map<std::string, int32_t> counts;
    std::vector<std::string> distinct;
    // Collecting first occurrences counts a term once per document in doc_freq, and gives the
    // vocabulary the order of the text instead of that of a hash map.
    for (const std::string& t : tokens)
      if (counts[t]++ == 0) distinct.push_back(t);
    for (const std::string& t : distinct) {
      auto [it, fresh] = doc_freq.try_emplace(t, 0);
      if (fresh) vocabulary.push_back(t);
      ++it->second;
    }
    term_counts.push_back(std::move(counts));
  }
  avg_doc_length = doc_count ? total / double(doc_count) : 0.0;
  // When no document has any tokens the average is zero, and score() divides by it.
  if (avg_doc_length == 0) avg_doc_length = 1.0;
  const double N = double(doc_count);
  for (const std::string& t : vocabulary) {
    const double n = doc_freq[t];
    // The added 1 keeps the weight positive even for a term in every document. With 10 documents,
    // a term in one weighs log(7.33) = 1.99 and a term in all ten log(1.048) = 0.05.
    idf[t] = std::log((N - n + 0.5) / (n + 0.5) + 1);
  }
}

// Returns an entry for every document, zero scores included, so callers must filter. A term
// repeated in the query counts each time.
std::vector<std::pair<uint64_t, double>> BM25::score(const std::string& query) const {
  const std::vector<std::string> q = tokenize(query);
  std::vector<std::pair<uint64_t, double>> out;
  out.reserve(doc_count);
  for (uint64_t i = 0; i < doc_count; ++i) {
    double s = 0;
    for (const std::string& t : q) {
      auto it = idf.find(t);
      if (it == idf.end()) continue;
      auto c = term_counts[i].find(t);
      const double tf = c == term_counts[i].end() ? 0.0 : double(c->second);
      const double dl = double(doc_lengths[i]);
      // The BM25 term weight with k1 = 1.5 and b = 0.75. In a document of average length, one
      // occurrence gives 2.5 / 2.5 = 1 times the idf and three give 7.5 / 4.5 = 1.67, so repeats
      // add less and less. Longer documents raise the divisor.
      s = s + it->second * tf * 2.5 / (((dl * 0.75) / avg_doc_length + 0.25) * 1.5 + tf);
    }
    out.emplace_back(i, s);
  }
  // The stable sort leaves rows with equal scores in table order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// The share of distinct query terms the index knows, stop words not counted: two known out of
// three gives 0.67. A query without tokens gives 0, which passes only a limit of zero.
double coverage(const BM25& index, const std::string& query) {
  const std::vector<std::string> tokens = tokenize(query);
  const std::set<std::string> T(tokens.begin(), tokens.end());
  if (T.empty()) return 0.0;
  size_t known = 0;
  for (const std::string& t : T) known += index.idf.count(t);
  return double(known) / double(T.size());
}

// Twice the matched characters over the combined length, from 0 to 1. "colour" and "color" match
// in 5, so 10 / 11 = 0.91. Two empty strings count as equal, which also avoids dividing by zero.
double seq_ratio(const std::string& a, const std::string& b) {
  const std::vector<uint32_t> ca = vove::to_u32(a), cb = vove::to_u32(b);
  if (ca.size() + cb.size() == 0) return 1.0;
  return 2.0 * double(matched(ca, 0, ca.size(), cb, 0, cb.size())) / double(ca.size() + cb.size());
}

}  // namespace vevazizov::vexmo
