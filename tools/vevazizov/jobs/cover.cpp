// roduvi-cover/cover: checks one cover letter before it is sent. Every
// pattern is a hand-written scanner: a pasted document of megabytes, or a
// "[fill:" that is never closed, must not cost a backtracking engine's stack.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_cover.h"

namespace vevazizov::roduvi_cover {

using vove::Val;

namespace {

// Judges a cover letter by a fixed series of checks and prints the findings as text or JSON. main
// reads the files, gathers the names of other companies and calls check, which works on
// body_of(letter): the letter without HTML comments, headings and subject lines. A check that runs
// adds one entry with PASS, WARN or FAIL; a single FAIL makes the letter not ready and the exit
// code 1, while warnings do not. The sentences and the lower-cased body are cached per thread for
// the last text seen.
constexpr const char* CLICHE_LIST[] = {
    "to whom it may concern", "dear sir or madam", "dear sir/madam", "i am writing to express my interest",
    "i am writing to apply", "please accept this letter", "i believe i would be a great fit", "i would be a great fit",
    "perfect fit", "perfect candidate", "ideal candidate", "dream job", "team player", "hard-working", "hardworking",
    "hard worker", "go-getter", "self-starter", "think outside the box", "outside the box", "synergy", "synergies",
    "results-driven", "detail-oriented", "detail oriented", "passionate about", "i am passionate",
    "proven track record", "track record of success", "fast-paced environment", "fast paced environment",
    "wear many hats", "hit the ground running", "dynamic individual", "highly motivated", "motivated individual",
    "excellent communication skills", "strong work ethic", "i am confident that", "thank you for your consideration",
    "leverage my skills", "add value", "value-add", "rockstar", "ninja", "guru", "best of breed",
    "in today's fast-paced", "i have always wanted to work", "since i was a child", "game changer", "game-changer"};
// Pins the number of phrases, so a comma lost between two of them, which C++ would silently join
// into one string, stops the build. The number must change along with the list.
static_assert(sizeof(CLICHE_LIST) / sizeof(CLICHE_LIST[0]) == 52);

// phrase_at folds the text but not the list, so entries here and in the two lists below must be
// lower case, and must start and end with a letter, digit or underscore.
constexpr std::string_view ACTIONS[] = {
    "built", "rebuilt", "rewrote", "shipped", "launched", "led", "cut", "cutting", "reduced", "increased", "lifted",
    "raised", "grew", "saved", "improved", "doubled", "halved", "delivered", "designed", "created", "wrote", "ran",
    "scaled", "migrated", "moved", "won", "sold", "closed", "drove", "automated", "fixed", "dropped", "lowered",
    "serves", "handles", "up", "down"};
constexpr std::string_view ASKS[] = {"chat", "talk", "conversation", "discuss", "interview", "call", "meet", "coffee",
                                "hear from you", "next steps", "next step", "speak"};
constexpr std::string_view SIGNOFFS[] = {"thank you", "thanks", "best", "sincerely", "regards", "kind regards",
                                    "warmly", "cheers", "all the best", "yours"};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alnum(char c) { return digit(c) || alpha(c); }
bool wordc(char c) { return alnum(c) || c == '_'; }
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A literal phrase at pos, ASCII letters folded, with \b on both sides.
bool phrase_at(const std::string& t, std::size_t pos, std::string_view phrase) {
  // The phrase must not be empty, as its first and last characters are read below. "led" is not
  // found in "handled" or "ledger", since a word character touches it there.
  if (pos + phrase.size() > t.size()) return false;
  for (std::size_t i = 0; i < phrase.size(); ++i)
    if (fold(t[pos + i]) != phrase[i]) return false;
  const bool before = pos == 0 || !wordc(t[pos - 1]);
  const std::size_t end = pos + phrase.size();
  const bool after = end == t.size() || !wordc(t[end]);
  return before && after && wordc(phrase.front()) && wordc(phrase.back());
}

template <std::size_t N>
bool any_word(const std::string& t, const std::string_view (&list)[N]) {
  for (std::size_t p = 0; p < t.size(); ++p) {
    if (!wordc(t[p]) || (p > 0 && wordc(t[p - 1]))) continue;
    for (std::string_view w : list)
      if (phrase_at(t, p, w)) return true;
  }
  return false;
}

// Looks for a figure that shows a size: a digit before %, digits before a lone x, or $ before a
// digit. "40 %", "3x" and "$ 5" count; "3xl" does not, as the x must end the word.
bool strong(const std::string& t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (digit(t[i])) {
      std::size_t j = i + 1;
      while (j < t.size() && ascii_space(t[j])) ++j;
      if (j < t.size() && t[j] == '%') return true;
      std::size_t k = i;
      while (k < t.size() && digit(t[k])) ++k;
      if (k < t.size() && t[k] == 'x' && (k + 1 == t.size() || !wordc(t[k + 1]))) return true;
    }
    if (t[i] == '$') {
      std::size_t j = i + 1;
      while (j < t.size() && ascii_space(t[j])) ++j;
      if (j < t.size() && digit(t[j])) return true;
    }
  }
  return false;
}

// Lower-cases the text as a whole, each letter with its neighbours in view. lower_each serves the
// searches where positions in the result must be traced back to code points.
std::string lower_full(const std::string& s) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // ASCII lowers on its own; only other letters need the case table (and
    // the final sigma its neighbours).
    if (cps[i] < 0x80) out += fold(static_cast<char>(cps[i]));
    else vove::ucase_detail::lower_at(out, cps, i);
  }
  return out;
}

// The end of the code point that starts at i: its lead byte and the
// continuation bytes after it (no validation, as the runtime cuts texts).
std::size_t piece_end(const std::string& s, std::size_t i) {
  std::size_t j = i + 1;
  while (j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
  return j;
}

// Each code point of s lower-cased on its own (so a capital sigma is always
// U+03C3), written one after another into `low`; `at[k]` is where the k-th
// one starts, with the end of `low` last.
void lower_each(const std::string& s, std::string& low, std::vector<std::size_t>& at) {
  low.clear();
  at.clear();
  low.reserve(s.size());
  at.reserve(s.size() + 1);
  std::vector<std::uint32_t> one(1);
  for (std::size_t i = 0; i < s.size();) {
    at.push_back(low.size());
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t j = piece_end(s, i);
    // An ASCII byte followed by stray continuation bytes is not handled here but decoded as one
    // piece, as collapse_ws does too.
    if (c < 0x80 && j == i + 1) {
      low += fold(static_cast<char>(c));
    } else {
      one[0] = vove::ucase_detail::u32(s.substr(i, j - i))[0];
      vove::ucase_detail::lower_at(low, one, 0);
    }
    i = j;
  }
  // The closing entry makes at one longer than the number of code points, so at[k + 1] - at[k]
  // works for the last one as well.
  at.push_back(low.size());
}

// The number of words of t, counted up to `enough`.
std::size_t count_words(std::string_view t, std::size_t enough = std::string::npos) {
  std::size_t n = 0;
  // Must follow the same rule as words(), which returns the pieces: a word starts with an ASCII
  // letter or digit and may go on with the listed signs. So "well-known" is one word, and "$40" is
  // one that starts at its 4.
  for (std::size_t i = 0; i < t.size() && n < enough;) {
    if (!alnum(t[i])) {
      ++i;
      continue;
    }
    ++n;
    ++i;
    while (i < t.size() && (alnum(t[i]) || std::string_view("'%$.,-").find(t[i]) != std::string_view::npos)) ++i;
  }
  return n;
}

// Rounds by printing to one decimal and reading that back, so the stored number equals the one
// shown with fmt_f. Infinities and NaN pass through.
double round1(double x) { return std::isfinite(x) ? *vove::parse_float(vove::fmt_f(x, 1)) : x; }

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(vove::locked_target(path).c_str(), &st) == 0;
}

}  // namespace

const std::vector<std::string>& cliches() {
  static const std::vector<std::string> v(std::begin(CLICHE_LIST), std::end(CLICHE_LIST));
  return v;
}

// ---- text units ----

std::string body_of(const std::string& letter) {
  // Comments are cut before the text is split, because they can span lines; a heading or subject
  // line inside one then goes with it.
  std::string t;
  for (std::size_t p = 0;;) {
    const std::size_t a = letter.find("<!--", p);
    // The search for the end starts after the four characters of the opening, so the dashes in
    // "<!-->" do not close it. Without an end the rest of the letter is kept as text.
    const std::size_t b = a == std::string::npos ? a : letter.find("-->", a + 4);
    if (b == std::string::npos) {
      t += letter.substr(p);
      break;
    }
    t += letter.substr(p, a - p);
    p = b + 3;
  }
  std::vector<std::string> kept;
  for (const std::string& line : vove::splitlines(t)) {
    std::size_t i = 0;
    while (i < line.size() && ascii_space(line[i])) ++i;
    const bool heading = i < line.size() && line[i] == '#';
    // True at first only if eight characters are left, which keeps the loop from reading past the
    // line; then "Subject:" is compared without regard to case.
    bool subject = line.size() >= i + 8;
    for (std::size_t k = 0; subject && k < 8; ++k) subject = fold(line[i + k]) == "subject:"[k];
    if (!heading && !subject) kept.push_back(line);
  }
  return vove::strip(vove::join(kept, "\n"));
}

std::vector<std::string> words(const std::string& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.size();) {
    if (!alnum(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < t.size() && (alnum(t[j]) || std::string("'%$.,-").find(t[j]) != std::string::npos)) ++j;
    out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

// Whitespace is judged by code point, so Unicode spaces and line breaks become a plain blank too.
// sentences_of relies on that when it tests for ' ' alone.
std::string collapse_ws(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool run = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t j = piece_end(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::uint32_t cp = (c < 0x80 && j == i + 1) ? c : vove::ucase_detail::u32(text.substr(i, j - i))[0];
    if (vove::is_space_cp(cp)) {
      if (!run) out += ' ';
      run = true;
    } else {
      out.append(text, i, j - i);
      run = false;
    }
    i = j;
  }
  return out;
}

namespace {

// Three checks and the readability cut the same body into sentences: the
// last cut is kept and handed out by reference.
const std::vector<std::string>& sentences_of(const std::string& text) {
  static thread_local std::string last_text;
  static thread_local std::vector<std::string> last_out;
  static thread_local bool have = false;
  // The reference stays good until this thread asks for another text; a caller that needs the
  // sentences longer must copy them, as sentences() does.
  if (have && last_text == text) return last_out;
  const std::string t = vove::strip(collapse_ws(text));
  std::vector<std::string> out;
  // A piece of fewer than three words is dropped, not joined to its neighbour, so "Thanks." does
  // not count as a sentence in the averages and checks below.
  auto keep = [&](std::size_t from, std::size_t to) {
    const std::string_view piece(t.data() + from, to - from);
    // After collapse_ws the only whitespace left is the blank.
    if (count_words(piece, 3) < 3) return;
    std::size_t a = 0, b = piece.size();
    while (a < b && piece[a] == ' ') ++a;
    while (b > a && piece[b - 1] == ' ') --b;
    out.emplace_back(piece.substr(a, b - a));
  };
  std::size_t start = 0;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i] != ' ') continue;
    const char b = t[i - 1], a = t[i + 1];
    // A blank ends a sentence when one of .!? stands before it and a capital, quote or opening
    // bracket after it. "e.g. three teams" is not cut, for the t is lower case.
    if ((b == '.' || b == '!' || b == '?') && ((a >= 'A' && a <= 'Z') || a == '"' || a == '\'' || a == '(')) {
      keep(start, i);
      start = i + 1;
    }
  }
  keep(start, t.size());
  last_text = text;
  last_out = std::move(out);
  have = true;
  return last_out;
}

}  // namespace

std::vector<std::string> sentences(const std::string& text) { return sentences_of(text); }

std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      // A line feed, any ASCII whitespace, and a line feed: the last such
      // line feed of the run ends the break, as the greedy pattern does.
      std::size_t j = i + 1, last_nl = std::string::npos;
      // Lines that hold nothing but blanks count as a break too, and \r is ASCII whitespace, so
      // text with \r\n line ends splits the same way.
      while (j < text.size() && ascii_space(text[j])) {
        if (text[j] == '\n') last_nl = j;
        ++j;
      }
      if (last_nl != std::string::npos) {
        const std::string p = vove::strip(text.substr(start, i - start));
        if (!p.empty()) out.push_back(p);
        start = i = last_nl + 1;
        continue;
      }
    }
    ++i;
  }
  const std::string p = vove::strip(text.substr(start));
  if (!p.empty()) out.push_back(p);
  return out;
}

// Returns numbers as written, commas and dots included; check removes the commas before it
// compares. A digit directly after an ASCII letter does not start a number, so "S3" gives nothing.
std::vector<std::string> nums(const std::string& t) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.size();) {
    if (!digit(t[i]) || (i > 0 && alpha(t[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && digit(t[j])) ++j;
    // The digit required after the separator keeps "in 2020, we" from yielding "2020,".
    while (j + 1 < t.size() && (t[j] == ',' || t[j] == '.') && digit(t[j + 1])) {
      ++j;
      while (j < t.size() && digit(t[j])) ++j;
    }
    out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

// Finds needle in text without regard to case. bounded asks that no ASCII letter or digit touches
// the match: "Meta" is then not found in "metadata". Lower-casing can change a letter's byte
// length, so the search runs on bytes, and the tables hat and nat check that a hit lines up with
// whole code points.
bool contains_i(const std::string& text, const std::string& needle, bool bounded) {
  // The checks ask the same body for the company, the role words, the team
  // and every other company: lower-case it once.
  static thread_local std::string last_text, H;
  static thread_local std::vector<std::size_t> hat;
  static thread_local bool have = false;
  if (!have || last_text != text) {
    last_text = text;
    lower_each(text, H, hat);
    have = true;
  }
  std::string N;
  std::vector<std::size_t> nat;
  lower_each(needle, N, nat);
  const std::size_t n = nat.size() - 1, h = hat.size() - 1;
  // An empty needle counts as found; check therefore tests company, role and team for emptiness
  // before it asks.
  if (n == 0) return true;
  // A single ASCII letter or digit is a word element; anything longer (a
  // character outside ASCII) is a boundary, as is punctuation.
  auto word_elem = [&](std::size_t k) { return hat[k + 1] - hat[k] == 1 && alnum(H[hat[k]]); };
  // After a rejected hit the search goes on one byte later, so a bounded match further on is still
  // found: "metadata at Meta" passes by its second hit.
  for (std::size_t at = H.find(N); at != std::string::npos; at = H.find(N, at + 1)) {
    // The match must start and end on code points of the text, and cut the
    // text's code points where the needle's are cut.
    const auto it = std::lower_bound(hat.begin(), hat.end(), at);
    if (it == hat.end() || *it != at) continue;
    const std::size_t p = static_cast<std::size_t>(it - hat.begin());
    if (p + n > h) continue;
    bool same = true;
    // Cuts are compared relative to at: needle code point m must start where the text's code point
    // p + m starts.
    for (std::size_t m = 1; m <= n && same; ++m) same = hat[p + m] - at == nat[m];
    if (!same) continue;
    if (!bounded) return true;
    const bool before = p == 0 || !word_elem(p - 1);
    const bool after = p + n == h || !word_elem(p + n);
    if (before && after) return true;
  }
  return false;
}

// Scans from left to right. At one position the patterns are tried in turn while end is unset, so
// the first that fits wins, and the scan resumes after it. The results do not overlap, stand in
// text order and may repeat.
std::vector<std::string> placeholders(const std::string& t) {
  std::vector<std::string> out;
  std::size_t close_at = std::string::npos, close_from = 0;
  auto next_close = [&](std::size_t from) {
    if (close_at == std::string::npos || close_at < from || from < close_from) {
      close_at = t.find(']', from);
      close_from = from;
    }
    return close_at;
  };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::size_t p = 0;
  while (p < t.size()) {
    std::size_t end = std::string::npos;
    const char c = t[p];
    // A bracket, a capital and up to 40 more characters before the ], such as [Company name]. A
    // lower-case start like [fill: is left to the last pattern.
    if (c == '[' && p + 1 < t.size() && upper(t[p + 1])) {
      for (std::size_t k = p + 2; k < t.size() && k <= p + 42; ++k)
        if (t[k] == ']') {
          end = k + 1;
          break;
        }
    }
    if (end == std::string::npos && c == '{') {
      // Accepts {name} and {{name}} with 1 to 30 lower-case letters, underscores or blanks; a
      // second closing brace is taken along when present.
      std::size_t q = p + 1;
      if (q < t.size() && t[q] == '{') ++q;
      std::size_t r = q;
      while (r < t.size() && r - q < 31 && ((t[r] >= 'a' && t[r] <= 'z') || t[r] == '_' || t[r] == ' ')) ++r;
      if (r > q && r - q <= 30 && r < t.size() && t[r] == '}') end = (r + 1 < t.size() && t[r + 1] == '}') ? r + 2 : r + 1;
    }
    if (end == std::string::npos && c == '<' && p + 1 < t.size() && upper(t[p + 1])) {
      std::size_t r = p + 2;
      while (r < t.size() && r - (p + 2) < 31 && (alpha(t[r]) || t[r] == ' ')) ++r;
      const std::size_t n = r - (p + 2);
      if (n >= 1 && n <= 30 && r < t.size() && t[r] == '>') end = r + 1;
    }
    const bool boundary = p == 0 || !wordc(t[p - 1]);
    // Three or more X that stand alone as a word: "XXX" is reported, "XXL" and "XX" are not.
    if (end == std::string::npos && c == 'X' && boundary) {
      std::size_t r = p;
      while (r < t.size() && t[r] == 'X') ++r;
      if (r - p >= 3 && (r == t.size() || !wordc(t[r]))) end = r;
    }
    if (c == 'T' && boundary)
      for (std::string_view w : {std::string_view("TODO"), std::string_view("TBD")})
        if (end == std::string::npos && t.compare(p, w.size(), w) == 0) {
          const std::size_t r = p + w.size();
          if (r == t.size() || !wordc(t[r])) end = r;
        }
    // This form has no length limit, so its ] may be far away; with no ] after it nothing is
    // reported and the scan moves on by one.
    if (end == std::string::npos && c == '[' && t.compare(p, 6, "[fill:") == 0) {
      const std::size_t k = next_close(p + 6);
      if (k != std::string::npos) end = k + 1;
    }
    if (end == std::string::npos) {
      ++p;
      continue;
    }
    out.push_back(t.substr(p, end - p));
    p = end;
  }
  return out;
}

// ---- readability ----

int syllables(const std::string& word) {
  // Estimates syllables from the letters a to z: words of up to three letters count as one;
  // otherwise a silent ending is cut off and the vowel groups are counted. "delivered" loses its
  // ed, and "deliver" has e, i, e: 3.
  std::string w;
  const bool ascii = std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  for (char c : ascii ? word : lower_full(word)) {
    c = fold(c);
    if (c >= 'a' && c <= 'z') w += c;
  }
  if (w.empty()) return 0;
  if (w.size() <= 3) return 1;
  auto vowel_l = [](char c) { return std::string("laeiouy").find(c) != std::string::npos; };
  const std::size_t n = w.size();
  // After a vowel or l the endings es and e stay: "table" keeps its e and counts 2. Elsewhere es
  // takes the consonant before it along, which does not alter the count: "makes" becomes "ma", 1.
  if (n >= 3 && w.compare(n - 2, 2, "es") == 0 && !vowel_l(w[n - 3])) w.erase(n - 3);
  else if (w.compare(n - 2, 2, "ed") == 0) w.erase(n - 2);
  else if (n >= 2 && w[n - 1] == 'e' && !vowel_l(w[n - 2])) w.erase(n - 2);
  if (!w.empty() && w[0] == 'y') w.erase(0, 1);
  auto vowel = [](char c) { return std::string("aeiouy").find(c) != std::string::npos; };
  int count = 0;
  for (std::size_t i = 0; i < w.size();) {
    if (!vowel(w[i])) {
      ++i;
      continue;
    }
    ++count;
    // Two vowels in a row count once, as in "team"; a third starts a new count.
    i += (i + 1 < w.size() && vowel(w[i + 1])) ? 2 : 1;
  }
  return std::max(count, 1);
}

// Words here are runs of ASCII letters, so "40%" holds none and "don't" holds two, unlike in
// count_words. With no sentence long enough the sentence count is set to 1 to avoid a division by
// zero, and a text without words gets fixed values.
Reading reading(const std::string& text) {
  std::size_t n_sent = sentences_of(text).size();
  if (n_sent == 0) n_sent = 1;
  std::size_t n_words = 0;
  long long syl = 0;
  std::string w;
  for (std::size_t i = 0; i < text.size();) {
    if (!alpha(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && alpha(text[j])) ++j;
    w.assign(text, i, j - i);
    syl += syllables(w);
    ++n_words;
    i = j;
  }
  if (n_words == 0) return {0.0, 100.0, 0.0};
  const double spw = static_cast<double>(syl) / static_cast<double>(n_words);
  const double wps = static_cast<double>(n_words) / static_cast<double>(n_sent);
  // At 10 words a sentence and 1.5 syllables a word the grade is 3.9 + 17.7 - 15.59 = 6.01,
  // rounded to 6.0, and the ease is 206.835 - 10.15 - 126.9 = 69.785, rounded to 69.8.
  return {round1((0.39 * wps + 11.8 * spw) - 15.59), round1((206.835 - 1.015 * wps) - 84.6 * spw), round1(wps)};
}

// ---- the checks ----

namespace {

// Whether nums(t) would find anything: a digit that no ASCII letter precedes.
bool has_number(const std::string& t) {
  for (std::size_t i = 0; i < t.size(); ++i)
    if (digit(t[i]) && (i == 0 || !alpha(t[i - 1]))) return true;
  return false;
}

}  // namespace

// Runs the checks in a fixed order, which is also the order of the report. Those for company,
// role, team, other names and numbers are left out when the matching argument is empty or absent;
// the rest always run. Searches without case use either lower or contains_i, the latter where word
// edges matter.
Val check(const std::string& letter, const std::string& company, const std::string& role, const std::string& team,
          const std::optional<std::string>& resume, const std::vector<std::string>& others) {
  const std::string body = body_of(letter);
  const std::string lower = lower_full(body);
  const long long n = static_cast<long long>(count_words(body));
  std::vector<Val> checks;
  auto add = [&](const char* name, const char* status, const std::string& detail) {
    checks.push_back(vove::obj({{"check", Val(name)}, {"status", Val(status)}, {"detail", Val(detail)}}));
  };
  const std::string aim = "150 to 400";
  if (n < 150) add("length", "FAIL", std::to_string(n) + " words: too thin to be specific (aim for " + aim + ")");
  else if (n <= 400) add("length", "PASS", std::to_string(n) + " words");
  else add("length", "FAIL", std::to_string(n) + " words: over one page of reading (aim for " + aim + ")");
  {
    std::optional<std::string> greeting;
    // Takes the lines in turn until one begins with a greeting word, so other lines may stand
    // above the greeting. With an empty body the loop still runs once and finds nothing.
    for (std::size_t from = 0; from <= body.size();) {
      std::size_t to = body.find('\n', from);
      if (to == std::string::npos) to = body.size();
      std::size_t i = from;
      while (i < to && ascii_space(body[i])) ++i;
      for (const char* w : {"dear", "hi", "hello", "hey"})
        if (phrase_at(body, i, w)) {
          greeting = vove::strip(body.substr(i, to - i));
          break;
        }
      if (greeting) break;
      from = to + 1;
    }
    // The first line ends at the first line feed or earlier.
    const std::vector<std::string> lines = vove::splitlines(body.substr(0, body.find('\n')));
    const std::string first = lower_full(vove::strip(lines.empty() ? "" : lines[0]));
    // A generic phrase anywhere in the body fails the check, even if a line also begins with Dear.
    bool generic = false;
    for (const char* g : {"to whom it may concern", "dear sir or madam", "dear sir/madam"})
      generic = generic || lower.find(g) != std::string::npos;
    if (generic) add("greeting", "FAIL", "generic greeting: use the hiring manager's name or the team");
    else if (greeting) add("greeting", "PASS", *greeting);
    else
      add("greeting", "WARN",
          "no greeting found (e.g. \"Hi Tobi,\" or \"Dear Google Cloud team,\"); first line: " + vove::cpslice(first, 0, 60));
  }
  if (!company.empty())
    add("company", contains_i(body, company, true) ? "PASS" : "FAIL",
        (contains_i(body, company, true) ? "names " : "never names ") + company);
  if (!role.empty()) {
    std::vector<std::string> rw, missing;
    for (std::size_t i = 0; i < role.size();) {
      auto tok = [](char c) { return alnum(c) || c == '+' || c == '#'; };
      if (!tok(role[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < role.size() && tok(role[j])) ++j;
      const std::string w = role.substr(i, j - i);
      const bool has_upper = std::any_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      const bool has_lower = std::any_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      // Short words such as "of" are skipped, but short ones in capitals such as "QA" count: "Head
      // of QA" needs both Head and QA in the letter.
      if (w.size() > 2 || (has_upper && !has_lower)) rw.push_back(w);
      i = j;
    }
    for (const std::string& w : rw)
      if (!contains_i(body, w, true)) missing.push_back(w);
    if (!missing.empty()) add("role", "FAIL", "the role title is not named (missing: " + vove::join(missing, ", ") + ")");
    else if (contains_i(body, role, false)) add("role", "PASS", "names the " + role + " role");
    else add("role", "PASS", "names the role's words (" + vove::join(rw, ", ") + ")");
  }
  if (!team.empty()) {
    std::vector<std::string> hits;
    std::string part;
    // One named part is enough to pass. The call after the loop handles the last part, which has
    // no separator behind it.
    auto flush = [&] {
      const std::string s = vove::strip(part);
      if (!s.empty() && contains_i(body, s, true)) hits.push_back(s);
      part.clear();
    };
    for (char ch : team) {
      if (ch == ',' || ch == '/' || ch == ';') flush();
      else part += ch;
    }
    flush();
    if (hits.empty()) add("team", "FAIL", "never names the team (" + team + ")");
    else add("team", "PASS", "names " + vove::join(hits, ", "));
  }
  {
    // Strong ones first, each group in text order.
    std::vector<std::string> proof, weak;
    // A sentence needs both a number and an action word. The order matters because proof[0] is the
    // one quoted in the report.
    for (const std::string& s : sentences_of(body))
      if (has_number(s) && any_word(s, ACTIONS)) (strong(s) ? proof : weak).push_back(s);
    proof.insert(proof.end(), weak.begin(), weak.end());
    if (proof.empty())
      add("proof", "FAIL", "no sentence with a number and what you did: add one concrete result from your resume");
    else
      add("proof", "PASS", std::to_string(proof.size()) + " proof point(s), e.g. " + vove::cpslice(proof[0], 0, 90));
  }
  {
    std::vector<std::string> hit;
    // A plain substring search on the lower-cased body: the phrases must be listed in lower case,
    // and they also hit inside longer words.
    for (const std::string& c : cliches())
      if (lower.find(c) != std::string::npos) hit.push_back("\"" + c + "\"");
    add("cliches", hit.empty() ? "PASS" : "FAIL", hit.empty() ? "none" : "cut: " + vove::join(hit, "; "));
  }
  {
    const std::vector<std::string> all = placeholders(body);
    const std::set<std::string> uniq(all.begin(), all.end());
    const std::vector<std::string> list(uniq.begin(), uniq.end());
    add("placeholders", list.empty() ? "PASS" : "FAIL", list.empty() ? "none" : "left in: " + vove::join(list, ", "));
  }
  if (!others.empty()) {
    std::vector<std::string> named;
    for (const std::string& o : others)
      if (contains_i(body, o, true)) named.push_back(o);
    if (named.empty()) add("other names", "PASS", "no other company named");
    else add("other names", "FAIL", "names " + vove::join(named, ", ") + ": copied from another letter?");
  }
  if (resume) {
    std::set<std::string> have;
    // Both sides lose their commas, so "1,200" in the letter agrees with "1200" in the resume.
    // Dots stay, so "1.5" must stand there as 1.5.
    for (const std::string& x : nums(*resume)) have.insert(vove::replace_all(x, ",", ""));
    std::set<std::string> missing;
    for (const std::string& x : nums(body)) {
      const std::string k = vove::replace_all(x, ",", "");
      if (!have.count(k)) missing.insert(k);
    }
    std::vector<std::string> list(missing.begin(), missing.end());
    // Shorter first and then by character puts whole numbers in numeric order: 5, 40, 1200.
    std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (list.empty()) add("numbers", "PASS", "every number is in the resume");
    else add("numbers", "FAIL", "not in your resume, confirm or cut: " + vove::join(list, ", "));
  }
  const Reading r = reading(body);
  add("reading", r.grade > 12 ? "WARN" : "PASS",
      "grade " + vove::fmt_f(r.grade, 1) + " (Flesch-Kincaid), " + vove::fmt_f(r.words_per_sentence, 1) +
          " words a sentence");
  {
    std::vector<std::string> kept;
    for (const std::string& p : paragraphs(body)) {
      std::size_t i = 0;
      while (i < p.size() && ascii_space(p[i])) ++i;
      bool signoff = false;
      for (std::string_view s : SIGNOFFS) signoff = signoff || phrase_at(p, i, s);
      // A short closing such as "Best regards" is passed over to reach the last real paragraph.
      // From nine words on a paragraph counts even if it opens with "Thank you", as it may hold
      // the request.
      if (signoff && count_words(p, 9) < 9) continue;
      kept.push_back(p);
    }
    const std::string last = kept.empty() ? "" : kept.back();
    const bool ask = last.find('?') != std::string::npos || any_word(last, ASKS);
    add("ask", ask ? "PASS" : "WARN", ask ? "ends with a next step" : "the last paragraph does not ask for anything (a chat, a call?)");
  }
  {
    const std::vector<std::string>& ss = sentences_of(body);
    long long count = 0;
    for (const std::string& s : ss)
      if (!s.empty() && s[0] == 'I' && (s.size() == 1 || !wordc(s[1]))) ++count;
    const bool ok = ss.empty() || 2 * count < static_cast<long long>(ss.size());
    add("openers", ok ? "PASS" : "WARN",
        std::to_string(count) + " of " + std::to_string(ss.size()) + " sentences start with \"I\"");
  }
  long long fails = 0, warns = 0;
  for (const Val& c : checks) {
    fails += vove::S(c, "status") == "FAIL";
    warns += vove::S(c, "status") == "WARN";
  }
  return vove::obj({{"ready", Val(fails == 0)},
                    {"fails", Val(fails)},
                    {"warns", Val(warns)},
                    {"words", Val(n)},
                    {"reading", vove::obj({{"grade", Val(r.grade)}, {"ease", Val(r.ease)},
                                           {"words_per_sentence", Val(r.words_per_sentence)}})},
                    {"checks", Val::list(checks)}});
}

// Expects the value that check returns. The column widths of 4 and 13 fit the statuses and the
// longest check name, "placeholders".
std::string render(const Val& result, const std::string& name) {
  const long long fails = vove::get(result, "fails").i;
  const std::string verdict = vove::truthy(vove::get(result, "ready"))
                                  ? "READY"
                                  : "FIX " + std::to_string(fails) + " THING" + (fails == 1 ? "" : "S");
  std::vector<std::string> lines = {"Cover letter check" + (name.empty() ? "" : " (" + name + ")") + ": " + verdict};
  for (const Val& c : vove::iter(vove::get(result, "checks")))
    lines.push_back("  " + vove::ljust(vove::pystr(vove::get(c, "status")), 4) + "  " +
                    vove::ljust(vove::pystr(vove::get(c, "check")), 13) + " " + vove::pystr(vove::get(c, "detail")));
  return vove::join(lines, "\n");
}

// ---- the command line ----

namespace {

// Turns a missing file into a CoverError, which main reports with exit code 2.
std::string read_(const std::string& path) {
  if (exists(path)) return vove::read_text(path, false, false);
  throw CoverError("no file at " + path);
}

// Lists the companies in the pipeline file other than the one applied to, without repeats. No
// path, a path that does not exist or a file without a roles list gives an empty list, unlike a
// missing resume or letter, which is an error.
std::vector<std::string> other_companies(const std::string& pipeline, const std::string& company) {
  std::vector<std::string> out;
  if (pipeline.empty() || !exists(pipeline)) return out;
  const Val doc = vove::loads(read_(pipeline));
  const Val roles = vove::dget(doc, "roles");
  if (!roles.is_list()) return out;
  const std::string mine = lower_full(company);
  for (const Val& r : *roles.l) {
    const Val c = vove::dget(r, "company");
    const std::string name = vove::truthy(c) ? vove::strip(vove::pystr(c)) : "";
    if (name.empty() || (!company.empty() && lower_full(name) == mine)) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

}  // namespace

// Exit codes: 0 when the letter is ready or the phrases were printed, 1 when a check fails, 2 when
// the command is missing, a file is missing or its content cannot be read.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "cover";
  p.description = "Check a cover letter: specific, true, short, no cliches.";
  p.has_subcommand = true;
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  {
    vove::Parser& s = p.sub("check");
    s.help = "run every check (exit 1 if any FAILs)";
    s.pos("letter");
    s.opt({"--company"});
    s.opt({"--role"});
    s.opt({"--team"});
    s.opt({"--resume"}).help = "the tailored resume: every number in the letter must be in it";
    s.opt({"--pipeline"}).help = "roduvi/pipeline.json: flags other companies named by mistake";
    s.opt({"--other"}).help = "comma-separated company names that must not appear";
    s.opt({"--json"}).store_true();
  }
  p.sub("cliches").help = "print the banned phrases";
  const Val o = vove::parse_args(p, args);
  const std::string cmd = vove::S(o, "cmd");
  if (cmd == "cliches") {
    vove::out(vove::join(cliches(), "\n") + "\n");
    return 0;
  }
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "cover")));
    return 2;
  }
  Val result;
  try {
    std::vector<std::string> others = other_companies(vove::S(o, "pipeline"), vove::S(o, "company"));
    const std::vector<std::string> from_pipeline = others;
    if (vove::truthy(vove::get(o, "other")))
      for (const std::string& piece : vove::split(vove::S(o, "other"), ",")) {
        const std::string s = vove::strip(piece);
        if (!s.empty() && std::find(from_pipeline.begin(), from_pipeline.end(), s) == from_pipeline.end())
          others.push_back(s);
      }
    std::optional<std::string> resume;
    if (vove::truthy(vove::get(o, "resume"))) resume = read_(vove::S(o, "resume"));
    const std::string letter = read_(vove::S(o, "letter"));
    result = check(letter, vove::S(o, "company"), vove::S(o, "role"), vove::S(o, "team"), resume, others);
  } catch (const CoverError& e) {
    vove::eprint("cover: " + vove::control_escape_text(e.what()));
    return 2;
  } catch (const vove::PyErr& e) {
    // Malformed or undecodable input ends in a message and exit code 2; other error types pass on
    // to the caller.
    if (e.type != "ValueError" && e.type != "json.decoder.JSONDecodeError" && e.type != "JSONDecodeError" &&
        e.type != "UnicodeDecodeError")
      throw;
    vove::eprint("cover: " + vove::control_escape_text(e.what()));
    return 2;
  }
  if (vove::B(o, "json")) {
    vove::DumpOpts d;
    d.indent = 2;
    vove::out(vove::dumps(result, d) + "\n");
  } else {
    // The findings quote the letter, the company and the file's name.
    vove::out(vove::control_escape_text(render(result, vove::basename(vove::S(o, "letter")))) + "\n");
  }
  return vove::truthy(vove::get(result, "ready")) ? 0 : 1;
}

}  // namespace vevazizov::roduvi_cover

VEVAZIZOV_REG(reg_cover, "roduvi-cover/cover", vevazizov::roduvi_cover::main);
