// roduvi-resume/ats: text as code points, the resume reader and the bullet
// checks, with the small text functions the other readers share.
#include <algorithm>
#include <iterator>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/ats_chars.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_resume {

using vove::Val;

// Holds the character classes, text conversions and small string functions shared with the other
// readers, the parser that splits a resume into sections and bullets, and the scoring of one
// bullet. parse_resume normalises the text once, then asks section_of of each non-blank line
// whether a new section starts, and bullet whether the line is to be kept as a bullet too.
// check_bullet works on the text of one bullet and needs nothing from the parser. Work is done on
// code points, with UTF-8 strings where the runtime's functions need them.
int cat_index(char32_t c) {
  if (c > 0x10FFFF) return 0;
  const auto* end = vove::uni::data::CAT + std::size(vove::uni::data::CAT);
  // Finds the first run that starts after c, so the run before it holds c. This needs a table
  // sorted by first whose first run starts at 0, or the step back would leave the table.
  const auto* it = std::upper_bound(vove::uni::data::CAT, end, static_cast<std::uint32_t>(c),
                                    [](std::uint32_t v, const vove::uni::data::CatRun& r) { return v < r.first; });
  return (it - 1)->cat;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const int k = cat_index(c);
  return k >= 1 && k <= 5;
}

bool is_letnum(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const int k = cat_index(c);
  return (k >= 1 && k <= 5) || (k >= 9 && k <= 11);
}

bool is_nd(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return cat_index(c) == 9;
}

// Replaces one code point by one and so keeps the length; find_spans uses positions in the result
// as positions in the original. Curly double quotes are left as they are.
std::u32string quote_norm(std::u32string s) {
  for (char32_t& c : s) {
    if (c == 0x2018 || c == 0x2019) c = U'\'';
    else if (c == 0xA0) c = U' ';
  }
  return s;
}

// ---- conversions ----

std::u32string to_u(const std::string& s) {
  const std::vector<std::uint32_t> v = vove::ucase_detail::u32(s);
  return std::u32string(v.begin(), v.end());
}

std::string to_s(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) vove::append_utf8(out, c);
  return out;
}

long long py_int_u(const std::u32string& s) {
  std::string t;
  for (char32_t c : s) {
    if (c >= 0x80 && is_nd(c)) {
      // Decimal digits of one script stand in a row from zero up, so walking down to the start of
      // the row gives the value: U+0663 goes down to U+0660 and yields 3. The % 10 covers several
      // digit sets that follow one another without a gap.
      char32_t zero = c;
      while (zero > 0 && is_nd(zero - 1)) --zero;
      t += static_cast<char>('0' + (c - zero) % 10);
    } else {
      vove::append_utf8(t, c);
    }
  }
  if (const auto v = vove::py_int(t)) return *v;
  throw vove::PyErr("ValueError", "invalid literal for int() with base 10: " + vove::str_repr(to_s(s)));
}

const Val* at(const Val& dict, const char* key) { return dict.d ? dict.d->get(key) : nullptr; }

// ---- code-point text ----

std::vector<std::u32string> ulines(const std::u32string& text) {
  std::vector<std::u32string> out;
  for (const std::string& l : vove::splitlines(to_s(text))) out.push_back(to_u(l));
  return out;
}

std::u32string ustrip(const std::u32string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_ws(s[a])) ++a;
  while (b > a && is_ws(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::u32string ustrip_c(const std::u32string& s, const std::u32string& chars, bool left, bool right) {
  std::size_t a = 0, b = s.size();
  auto in = [&](char32_t c) { return chars.find(c) != std::u32string::npos; };
  if (left)
    while (a < b && in(s[a])) ++a;
  if (right)
    while (b > a && in(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::u32string ulower(const std::u32string& s) {
  bool ascii = true;
  for (char32_t c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::u32string out = s;
    for (char32_t& c : out)
      if (c >= 'A' && c <= 'Z') c += 32;
    return out;
  }
  const std::vector<std::uint32_t> cps(s.begin(), s.end());
  std::string out;
  // The whole vector and an index are passed, as the lower case of a letter may depend on its
  // neighbours. The result can differ in length from the input, so positions do not carry over.
  for (std::size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return to_u(out);
}

std::vector<std::u32string> usplit_ws(const std::u32string& s) {
  std::vector<std::u32string> out;
  for (std::size_t i = 0; i < s.size();) {
    if (is_ws(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && !is_ws(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool str_isupper(const std::u32string& s) { return vove::isupper_str(to_s(s)); }

bool starts_with(const std::u32string& s, const std::u32string& p) { return s.compare(0, p.size(), p) == 0; }
bool ends_with(const std::u32string& s, const std::u32string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// ---- the resume reader ----

namespace {

struct SectionWords {
  const char* section;
  std::vector<std::u32string> words;
};

// Row order decides when a heading fits two sections: "ACADEMIC PROJECTS" starts with one word and
// ends with another, and goes to education because that row comes first. Entries must be lower
// case, since section_of compares them with a lower-cased heading.
const std::vector<SectionWords>& section_words() {
  static const std::vector<SectionWords> table = {
      {"experience", {U"experience", U"employment", U"work history", U"career history", U"professional background"}},
      {"education", {U"education", U"academic"}},
      {"skills",
       {U"skills", U"technologies", U"technical skills", U"tools", U"tech stack", U"competencies", U"languages"}},
      {"projects", {U"projects"}},
      {"summary", {U"summary", U"objective", U"profile", U"about"}},
      {"other",
       {U"certifications", U"certificates", U"awards", U"publications", U"volunteer", U"interests", U"honors",
        U"leadership", U"activities"}},
  };
  return table;
}

}  // namespace

// Finds a section or adds it at the end, so sections stay in order of first appearance and a
// heading that occurs twice continues the same one.
std::vector<std::u32string>& Resume::sec(const std::string& name) {
  for (auto& s : sections)
    if (s.first == name) return s.second;
  sections.emplace_back(name, std::vector<std::u32string>{});
  return sections.back().second;
}

std::string section_of(const std::u32string& line) {
  const std::u32string s = ustrip(quote_norm(line));
  bool markdown = false;
  std::u32string head = s;
  {
    std::size_t h = 0;
    while (h < s.size() && s[h] == '#') ++h;
    if (h >= 1 && h <= 6 && h < s.size() && is_ws(s[h])) {
      std::size_t k = h;
      while (k < s.size() && is_ws(s[k])) ++k;
      if (k < s.size()) {
        markdown = true;
        head = s.substr(k);
      }
    }
  }
  head = ustrip(head);
  // The stars go before the colon, so "**Skills:**" becomes "Skills:" and then "Skills".
  head = ustrip_c(head, U"*", true, true);
  head = ustrip(head);
  head = ustrip_c(head, U":", false, true);
  head = ustrip(head);
  const std::u32string key = ulower(head);
  if (head.empty() || usplit_ws(head).size() >= 6) return "";
  const bool upper = str_isupper(head) && std::any_of(head.begin(), head.end(), is_letter);
  bool exact_word = false;
  for (const auto& row : section_words())
    for (const auto& w : row.words) exact_word = exact_word || key == w;
  const bool colon = !s.empty() && s.back() == ':';
  if (!(markdown || upper || colon || exact_word)) return "";
  for (const auto& row : section_words())
    for (const auto& w : row.words)
      if (key == w || ends_with(key, U" " + w) || starts_with(key, w + U" ") || starts_with(key, w + U"&"))
        return row.section;
  // An unknown heading in markdown or capitals still ends the section before it. One marked by a
  // colon alone does not, so "Main duties:" inside a job stays part of that job.
  if (markdown || str_isupper(head)) return "other";
  return "";
}

// On success text gets what follows the marker, trailing whitespace included; on failure it is
// left alone. The marker needs whitespace after it, so "-5%" and "1.5 years" are not bullets.
bool bullet(const std::u32string& line, std::u32string& text) {
  std::size_t i = 0;
  while (i < line.size() && is_ws(line[i])) ++i;
  if (i >= line.size()) return false;
  std::size_t m = i;
  const char32_t c = line[i];
  if (c == '*' || c == '-' || c == 0xB7 || c == 0x2022 || c == 0x25AA) {
    m = i + 1;
  } else if (is_nd(c)) {
    std::size_t j = i;
    while (j < line.size() && is_nd(line[j])) ++j;
    if (j >= line.size() || (line[j] != '.' && line[j] != ')')) return false;
    m = j + 1;
  } else {
    return false;
  }
  if (m >= line.size() || !is_ws(line[m])) return false;
  while (m < line.size() && is_ws(line[m])) ++m;
  text = line.substr(m);
  return true;
}

bool has_email(const std::u32string& t) {
  auto wd = [](char32_t c) { return is_letnum(c) || c == '_' || c == '-'; };
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] != '@') continue;
    const char32_t b = t[i - 1];
    if (!(is_letnum(b) || b == '_' || b == '+' || b == '-' || b == '.')) continue;
    std::size_t j = i + 1;
    while (j < t.size() && wd(t[j])) ++j;
    if (j == i + 1 || j >= t.size() || t[j] != '.') continue;
    if (j + 1 < t.size() && (wd(t[j + 1]) || t[j + 1] == '.')) return true;
  }
  return false;
}

bool has_phone(const std::u32string& t) {
  auto allowed = [](char32_t c) { return is_nd(c) || is_ws(c) || c == '(' || c == ')' || c == '-' || c == '.'; };
  // Every start inside one run reaches the same run end and the same last
  // digit boundary: work them out once per run.
  std::size_t run_end = 0, last_boundary = 0;
  bool have_run = false;
  for (std::size_t p = 0; p < t.size(); ++p) {
    if (!is_nd(t[p]) || (p > 0 && is_nd(t[p - 1]))) continue;
    if (!have_run || p >= run_end) {
      std::size_t r = p;
      while (r < t.size() && allowed(t[r])) ++r;
      run_end = r;
      last_boundary = 0;
      for (std::size_t k = r; k > p; --k)
        if (is_nd(t[k - 1]) && (k == t.size() || !is_nd(t[k]))) {
          last_boundary = k;
          break;
        }
      have_run = true;
    }
    // The length is counted in code points from the first digit to the last, separators included:
    // "(555) 123-4567" starts at the first 5 and gives 13, where 10 are needed.
    if (last_boundary >= p + 10) return true;
  }
  return false;
}

std::vector<std::u32string> ascii_words(const std::u32string& t) {
  auto az = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::vector<std::u32string> out;
  for (std::size_t i = 0; i < t.size();) {
    if (!az(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < t.size() && az(t[j])) ++j;
    out.push_back(t.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {
std::string ascii_lower(const std::u32string& w) {
  std::string out;
  for (char32_t c : w) vove::append_utf8(out, (c >= 'A' && c <= 'Z') ? c + 32 : c);
  return out;
}
}  // namespace

std::string first_word(const std::u32string& text) {
  const auto w = ascii_words(text);
  return w.empty() ? "" : ascii_lower(w[0]);
}

Resume parse_resume(const std::u32string& text) {
  const std::u32string T = quote_norm(text);
  Resume r;
  // The header is created before a line is read, so it is the first section and exists even for an
  // empty text. Lines above the first heading go there.
  r.sec("header");
  std::string current = "header";
  for (const std::u32string& L : ulines(T)) {
    const std::u32string s = ustrip(L);
    if (s.empty()) continue;
    const std::string name = section_of(L);
    if (!name.empty()) {
      current = name;
      r.sec(name);
      continue;
    }
    r.sec(current).push_back(s);
    std::u32string b;
    // The bullet is kept a second time beside its line in the section, together with the section's
    // name and without its marker. Bullets in other sections stay plain lines.
    if (bullet(L, b) && (current == "experience" || current == "projects")) r.bullets.emplace_back(current, ustrip(b));
  }
  r.has_email = has_email(T);
  r.has_phone = has_phone(T);
  return r;
}

// ---- bullet checks ----

namespace {
std::set<std::string> word_set(const char* literal) {
  const std::vector<std::string> w = vove::split_ws(literal);
  return std::set<std::string>(w.begin(), w.end());
}
}  // namespace

// check_bullet consults this list before strong_verbs and the -ed rule; "helped" and "assisted"
// would pass that rule otherwise.
const std::set<std::string>& weak_verbs() {
  static const std::set<std::string> s = word_set(
      "worked helped assisted participated responsible involved tasked duties handled contributed utilized used was "
      "were did tried attended exposed familiarized learned supported aided");
  return s;
}

// Needed above all for openings the -ed rule misses, such as "built", "cut" or "led".
const std::set<std::string>& strong_verbs() {
  static const std::set<std::string> s = word_set(
      "accelerated achieved added analyzed architected authored automated benchmarked boosted built championed "
      "coached consolidated converted created cut debugged decreased defined delivered deployed designed developed "
      "diagnosed directed doubled drove earned eliminated enabled engineered established expanded fixed formulated "
      "founded generated grew halved hired identified implemented improved increased initiated instrumented "
      "integrated introduced invented launched led lifted lowered maintained managed measured mentored merged "
      "migrated modeled modernized negotiated optimized orchestrated organized overhauled owned oversaw partnered "
      "pioneered planned presented produced programmed proposed prototyped published raised ran rebuilt recruited "
      "redesigned reduced refactored released reorganized replaced researched resolved restructured revamped "
      "reviewed rewrote saved scaled scoped secured shipped simplified slashed sold solved spearheaded sped "
      "standardized started steered streamlined supervised taught tested trained tripled tuned unified upgraded "
      "validated won wrote made set brought began chose found held kept sent spun took undertook upheld");
  return s;
}

// Gives one third of a point each for a number, a good opening verb and a length of 8 to 30 words,
// so two of the three make about 0.667. A part that fails adds a note.
Val check_bullet(const std::u32string& text) {
  const std::vector<std::u32string> words = usplit_ws(text);
  const long long n = static_cast<long long>(words.size());
  const std::string first = first_word(text);
  const std::vector<std::u32string> aw = ascii_words(text);
  std::string lead;
  for (std::size_t i = 0; i < aw.size() && i < 2; ++i) lead += (i ? " " : "") + ascii_lower(aw[i]);
  const bool weak = weak_verbs().count(first) || lead == "helped with" || lead == "in charge" || lead == "worked on";
  const bool verb = !weak && (strong_verbs().count(first) ||
                              (to_u(first).size() >= 5 && first.size() >= 2 && first.compare(first.size() - 2, 2, "ed") == 0));
  bool number = false;
  for (std::size_t i = 0; i < text.size() && !number; ++i) {
    if (!is_nd(text[i])) continue;
    // A digit right after an ASCII letter does not count, so "S3" holds no number but "3x" and
    // "40%" do.
    const bool prev_letter = i > 0 && ((text[i - 1] >= 'a' && text[i - 1] <= 'z') || (text[i - 1] >= 'A' && text[i - 1] <= 'Z'));
    number = !prev_letter;
  }
  std::vector<Val> notes;
  if (!number) notes.emplace_back("no number: how much, how many, how fast?");
  if (!verb) {
    std::string shown;
    if (!words.empty()) {
      shown = to_s(words[0]);
      if (weak && words.size() > 1) shown += " " + to_s(words[1]);
    }
    notes.emplace_back("weak opening \"" + shown + "\": start with what you did (Built, Cut, Led, Shipped)");
  }
  if (n <= 7) notes.emplace_back(std::to_string(n) + " words: too short to show the result");
  if (n >= 31) notes.emplace_back(std::to_string(n) + " words: too long, one achievement per bullet");
  const bool length = n >= 8 && n <= 30;
  const double points = static_cast<double>(int(number) + int(verb) + int(length)) / 3.0;
  return vove::obj({{"number", Val(number)},
                    {"verb", Val(verb)},
                    {"length", Val(length)},
                    {"words", Val(n)},
                    {"points", Val(points)},
                    {"notes", Val::list(notes)}});
}

// Commas are dropped and dots kept, so "1,200" and "1200" give the same entry and "1,200.50" gives
// "1200.50".
std::set<std::string> numbers(const std::u32string& t) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < t.size();) {
    if (!is_nd(t[i])) {
      ++i;
      continue;
    }
    std::u32string num;
    std::size_t j = i;
    while (j < t.size() && is_nd(t[j])) num += t[j++];
    while (j + 1 < t.size() && (t[j] == ',' || t[j] == '.') && is_nd(t[j + 1])) {
      if (t[j] == '.') num += '.';
      ++j;
      while (j < t.size() && is_nd(t[j])) num += t[j++];
    }
    out.insert(to_s(num));
    i = j;
  }
  return out;
}

// Yields tokens with their code-point offset in t. A token starts with an ASCII letter and goes on
// through letters and characters of extra: with "+#" in extra, "C++" is one token.
std::vector<std::pair<std::size_t, std::u32string>> tokens(const std::u32string& t, const std::u32string& extra) {
  auto az = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::vector<std::pair<std::size_t, std::u32string>> out;
  for (std::size_t i = 0; i < t.size();) {
    if (!az(t[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < t.size() && (az(t[j]) || extra.find(t[j]) != std::u32string::npos)) ++j;
    out.emplace_back(i, t.substr(i, j - i));
    i = j;
  }
  return out;
}

// Unlike section_of it accepts more than six hashes and needs no blank after them.
std::u32string strip_hashes(const std::u32string& s) {
  if (s.empty() || s[0] != '#') return s;
  std::size_t i = 0;
  while (i < s.size() && s[i] == '#') ++i;
  while (i < s.size() && is_ws(s[i])) ++i;
  return s.substr(i);
}

}  // namespace vevazizov::roduvi_resume
