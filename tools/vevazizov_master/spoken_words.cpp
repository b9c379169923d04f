// Spoken-word counting: how many words a text takes read aloud, numbers read
// the way they are said ($4,200 is five words, 1990s two, 9-5 three).
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_master/timing.h"

namespace vevazizov::master_speech {

// Currency signs, %, # and hyphens are left out on purpose of what they add to the count:
// number_token_words and the hashtag rule still need to see them.
const char* const STRIP_EDGES =
    "\"'()[]{}<>.,!?;:*_\xe2\x80\x98\xe2\x80\x99\xe2\x80\x9c\xe2\x80\x9d";
// At least two digit groups joined by a slash, colon, hyphen or en dash, as in 24/7 or 9-5.
const char* const COMPOUND_NUM_RE = "^\\d+(?:[/:\\-\xe2\x80\x93]\\d+)+$";
const char* const DOMAIN_RE = "^[A-Za-z0-9-]+(?:\\.[A-Za-z]{2,})+$";

namespace {

// "bn" stands before the single letters so that it is taken whole. The rest group accepts whatever
// follows, so a token that opens with a digit, or with a currency sign and a digit, matches.
const std::string& num_re() {
  static const std::string p =
      "^(?P<cur>[$\xc2\xa3\xe2\x82\xac\xc2\xa5])?(?P<num>\\d[\\d,]*(?:\\.\\d+)?)"
      "(?P<suf>bn|[kKmMbB]|%|[xX]|st|nd|rd|th|s)?(?P<rest>.*)$";
  return p;
}

// For 1 to 99: 15 and 40 are one word, 42 is two. Zero is not meant to come here; both callers
// test for it first.
int64_t two_digit(int64_t r) { return (r < 20 || r % 10 == 0) ? 1 : 2; }

bool is_digit_cp(uint32_t cp) { return (cp >= '0' && cp <= '9') || (cp > 127 && vove::ucase::in(vove::ucase::DECIMAL, cp)); }

std::string group(const vove::re::Regex& rx, const vove::re::Match& m, const char* name) {
  auto it = rx.names.find(name);
  return it == rx.names.end() ? "" : m.group(it->second);
}

// Meant for 1900 to 2099, read in pairs: 1984 is 1 + 2 = 3 words, 1905 is "nineteen oh five", also
// 3, and 1900 is 2. The years 2000 to 2009 are read as "two thousand ..." and handled apart.
int64_t year_words(int64_t v) {
  if (v == 2000) return 2;
  if (v >= 2001 && v <= 2009) return 3;
  const int64_t lo = v % 100;
  if (lo == 0) return 2;
  return 1 + (lo < 10 ? 1 : 0) + two_digit(lo);
}

// A token that cannot be a number, a numbered hashtag, a joined word or a
// domain: the count is whether it holds a readable character. Most words of a
// script take this road, which needs no pattern at all.
bool plain_word(const std::vector<uint32_t>& cps, int64_t* count) {
  // The caller must pass at least one code point. When the answer is false, *count is left
  // untouched.
  const uint32_t first = cps[0];
  if (is_digit_cp(first) || first == '$' || first == 0xA3 || first == 0x20AC || first == 0xA5 || first == '#')
    return false;
  bool readable = false;
  for (uint32_t c : cps) {
    if (c == '-' || c == '/' || c == '.' || c == 0x2013) return false;
    // Setting bit 0x20 folds case, and the unsigned subtraction wraps for smaller values, so one
    // comparison checks both ends of each range.
    readable = readable || (c < 128 && ((c | 0x20) - 'a' < 26 || c - '0' < 10));
  }
  *count = readable ? 1 : 0;
  return true;
}

}  // namespace

// Walks three-digit groups from the right. For 4200 the group 200 adds 2 ("two hundred") and the
// group 4 adds "four" and "thousand", 4 words in all. Expects digits without commas.
int64_t int_words(const std::string& digits) {
  std::string s = master::ascii_digits(digits);
  size_t z = 0;
  while (z < s.size() && s[z] == '0') ++z;
  s = s.substr(z);
  // An empty or all-zero string still counts as one word, "zero".
  if (s.empty()) return 1;
  int64_t total = 0;
  int64_t scale = 0;
  for (int64_t end = int64_t(s.size()); end > 0; end -= 3, ++scale) {
    const int64_t begin = end >= 3 ? end - 3 : 0;
    int64_t g = 0;
    for (int64_t k = begin; k < end; ++k) g = g * 10 + (s[size_t(k)] - '0');
    // A zero group adds nothing, not even its scale word, so 1000000 is two words.
    if (g == 0) continue;
    if (g >= 100) total += 2;
    if (scale > 0) total += 1;
    if (g % 100 != 0) total += two_digit(g % 100);
  }
  return total;
}

std::pair<int64_t, bool> number_token_words(const std::string& w) {
  const std::vector<uint32_t> cps = vove::to_u32(w);
  if (vove::re::compile(COMPOUND_NUM_RE).match_at(cps).matched) {
    int64_t n = 0;
    for (const std::string& piece : vove::re::compile("[/:\\-\xe2\x80\x93]").split(w)) n += int_words(piece);
    // Hyphens and en dashes are said as "to", while slashes and colons stay silent: 9-5 is 1 + 1 +
    // 1 = 3, and 24/7 is 2 + 1 = 3.
    n += int64_t(vove::re::compile("[\\-\xe2\x80\x93]").findall(w).size());
    return {n, true};
  }
  const vove::re::Regex& rx = vove::re::compile(num_re());
  const vove::re::Match m = rx.match_at(cps);
  if (!m.matched) return {0, false};
  const std::string cur = group(rx, m, "cur"), num = group(rx, m, "num"), suf = group(rx, m, "suf"),
                    rest = group(rx, m, "rest");
  const std::string digits = vove::replace_all(num, ",", "");
  const size_t dot = digits.find('.');
  const std::string whole = digits.substr(0, dot);
  const std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
  std::string v_text = master::ascii_digits(whole);
  size_t z = 0;
  while (z + 1 < v_text.size() && v_text[z] == '0') ++z;
  v_text = v_text.substr(z);
  // Stands for numbers longer than six digits. It lies outside the year range, and skipping the
  // conversion keeps long digit strings from overflowing.
  int64_t v = 1000000;
  if (v_text.size() <= 6) {
    v = 0;
    for (char c : v_text) v = v * 10 + (c - '0');
  }
  const bool year = v >= 1900 && v <= 2099;
  int64_t n;
  // Only a bare number, or one with an "s", is read as a year. So 2024 is 3 words, but 2,024 goes
  // through int_words and gives 4.
  if (cur.empty() && suf.empty() && num.find(',') == std::string::npos && frac.empty() && year)
    n = year_words(v);
  else if (suf == "s" && year)
    n = year_words(v);
  else
    n = int_words(whole);
  // Decimals are read digit by digit after "point": 3.14 is 1 + 2 + 1 = 4 words.
  if (!frac.empty()) n += int64_t(vove::cplen(frac)) + 1;
  const std::string ls = vove::lower(suf);
  // These suffixes are spoken as a word of their own, while st, nd, rd, th and s merely change the
  // ending of the number. So $5M is 1 + 1 + 1 = 3.
  if (ls == "k" || ls == "m" || ls == "b" || ls == "bn" || ls == "x" || ls == "%") n += 1;
  if (!cur.empty()) n += 1;
  // Letter runs left after the number count as words, so 10-minute is 2.
  n += int64_t(vove::re::compile("[A-Za-z]+").findall(rest).size());
  return {n, true};
}

// The tests run from cheap to costly, and the first that fits settles the token: plain word,
// number, numbered hashtag, then a split at joining marks.
int64_t spoken_words(const std::string& text) {
  int64_t total = 0;
  for (const std::string& token : vove::split_ws(text)) {
    const std::string w = master::strip_chars(token, STRIP_EDGES);
    if (w.empty()) continue;
    const std::vector<uint32_t> cps = vove::to_u32(w);
    int64_t quick = 0;
    if (plain_word(cps, &quick)) {
      // These lone symbols hold no letter or digit, so plain_word counts them as 0, yet they are
      // said as a word.
      if (w.size() == 1 && (w == "%" || w == "&" || w == "+" || w == "=" || w == "@"))
        total += 1;
      else
        total += quick;
      continue;
    }
    const auto [n, is_number] = number_token_words(w);
    if (is_number) {
      total += n;
      continue;
    }
    if (w.size() == 1 && (w == "%" || w == "&" || w == "+" || w == "=" || w == "@")) {
      total += 1;
      continue;
    }
    // The sign is read as a word too, so #5 counts 2.
    if (vove::re::compile("^#\\d+$").match_at(cps).matched) {
      total += int_words(vove::cpslice(w, 1, INT64_MAX)) + 1;
      continue;
    }
    int64_t k = 0;
    const vove::re::Regex& readable = vove::re::compile("[A-Za-z0-9]");
    // Joined words count by their readable pieces: well-known is 2.
    for (const std::string& piece : vove::re::compile("[-\xe2\x80\x93/.]+").split(w))
      if (readable.search(vove::to_u32(piece)).matched) ++k;
    if (k > 0) {
      total += k;
      // Dots are spoken in a domain, so example.com is 2 pieces plus 1 dot, 3 words. Abbreviations
      // such as e.g do not match, as a part after a dot needs two letters.
      if (vove::re::compile(DOMAIN_RE).match_at(cps).matched)
        for (char c : w) total += c == '.' ? 1 : 0;
    }
  }
  return total;
}

}  // namespace vevazizov::master_speech
