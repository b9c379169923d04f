// roduvi-connector/emails: likely work addresses of one person, each with a
// confidence, from the common address patterns and the addresses already
// known at the company. No mail server is contacted and no file is touched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicodedata.h"
#include "tools/vevazizov/jobs/roduvi_emails.h"

namespace vevazizov::roduvi_emails {

using vove::Val;

namespace {

// One shape of local part. The name is the key that local_part, usable and the votes in learn
// match on, so renaming a pattern means changing it in each of them.
struct Pattern {
  const char* name;
  // The share of confidence this shape gets when no known address has voted; guess also uses it to
  // divide up what the learned patterns leave over.
  double prior;
};
// The priors sum to 1 and run from largest to smallest. patterns_for keeps this order, so the
// first fit it returns has the highest prior among the fits.
constexpr Pattern PATTERNS[] = {
    {"first.last", 0.36}, {"first", 0.14},     {"flast", 0.13}, {"firstlast", 0.09},
    {"first_last", 0.05}, {"firstl", 0.05},    {"f.last", 0.04}, {"last", 0.04},
    {"last.first", 0.03}, {"lastf", 0.03},     {"first-last", 0.02}, {"first.l", 0.02},
};
// The shapes that spell out the whole last name. "first", "firstl" and "first.l" are absent
// because an initial, or for "first" no last name at all, is enough to fill them.
constexpr const char* NEEDS_LAST[] = {"first.last", "flast",      "firstlast", "first_last", "f.last",
                                      "last",       "last.first", "lastf",     "first-last"};
constexpr const char* TITLES[] = {"dr", "mr", "mrs", "ms", "mx", "prof", "sir"};
constexpr const char* SUFFIXES[] = {"jr", "sr", "ii", "iii", "iv", "phd", "md", "mba", "esq", "cpa", "pe"};
constexpr const char* ROLE_ADDRESSES[] = {"careers", "jobs",    "recruiting", "hr",   "info",    "hello",   "contact",
                                          "talent",  "press",   "support",    "admin", "team",   "noreply", "no-reply"};

// The comparison is exact, so callers pass lower-case text: parse_name lowers its words first, and
// the addresses given to learn were lowered by parse_known.
template <std::size_t N>
bool in(const char* const (&set)[N], const std::string& s) {
  for (const char* w : set)
    if (s == w) return true;
  return false;
}

// The last name stands in these patterns, so a one-word name cannot fill
// them; "first.l" needs at least its initial, or the address would end the
// local part in a dot, which no mail system accepts.
bool usable(const char* pattern, const Name& n) {
  if (n.initial_only && in(NEEDS_LAST, pattern)) return false;
  if (std::string(pattern) == "first.l" && n.last.empty()) return false;
  return true;
}

bool is_ws(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Lets "Jr." match the entry "jr". Dots inside the word stay, and a word made of dots alone
// becomes empty.
std::string strip_dots(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == '.') ++a;
  while (b > a && s[b - 1] == '.') --b;
  return s.substr(a, b - a);
}

// Compensated summation: c gathers the low-order part that each addition rounds away. For 1e16, 1,
// -1e16 the 1 is lost from s but kept in c, so the result is 1 and not 0.
double nsum(const std::vector<double>& xs) {
  double s = 0.0, c = 0.0;
  for (double x : xs) {
    const double t = s + x;
    // The smaller operand is the one that loses digits, so the lost part is recovered by
    // subtracting the larger one from the sum first.
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  // An infinite input turns c into NaN; the plain sum is returned then, so the infinity survives.
  return (c != 0.0 && std::isfinite(c)) ? s + c : s;
}

// Rounds by way of the printed decimal, so the stored confidence equals the two digits that render
// shows. Infinities and NaN pass through unformatted.
double round2(double w) { return std::isfinite(w) ? *vove::parse_float(vove::fmt_f(w, 2)) : w; }

}  // namespace

// NFKD splits an accented letter into its base and its marks, and the marks have a nonzero
// combining class: "é" becomes "e" plus U+0301, and just the "e" is kept. Letters with no
// decomposition, such as "ø", come through unchanged, so the result need not be pure ASCII.
std::string ascii_fold(const std::string& text) {
  std::string out;
  for (std::uint32_t cp : vove::ucase_detail::u32(vove::uni::normalize("NFKD", text)))
    if (vove::uni::combining_class(cp) == 0) vove::append_utf8(out, cp);
  return out;
}

// Reduces a full name to its first and last words in plain a-z letters. "Prof. Zoë O'Brien Jr."
// gives first "zoe", last "obrien" and last_initial "o". On return the first name is never empty,
// while the last name may be.
Name parse_name(const std::string& full) {
  std::string t = ascii_fold(full);
  // Apostrophes go before the split and leave no gap, so "O'Brien" stays one word.
  t = vove::replace_all(vove::replace_all(t, "'", ""), "\u2019", "");
  t = vove::strip(t);
  std::vector<std::string> words;
  std::string cur;
  for (std::uint32_t cp : vove::ucase_detail::u32(t)) {
    if (is_ws(cp) || cp == ',') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      vove::append_utf8(cur, cp);
    }
  }
  if (!cur.empty()) words.push_back(cur);
  auto key = [](const std::string& w) { return strip_dots(vove::lower(w)); };
  // Titles are removed at any position, but just from names of three or more words, so a two-word
  // name is never cut to one here. If all the words are titles nothing is left, and the check for
  // an empty list below throws.
  if (words.size() >= 3) {
    std::vector<std::string> kept;
    for (const std::string& w : words)
      if (!in(TITLES, key(w))) kept.push_back(w);
    words = kept;
  }
  while (words.size() > 2 && in(SUFFIXES, key(words.back()))) words.pop_back();
  if (words.empty()) throw EmailError("no name given");
  // Works on bytes: the bytes of a multi-byte UTF-8 character all lie outside a-z, so what
  // ascii_fold could not reduce vanishes here, as do hyphens and dots. "Smith-Jones" becomes
  // "smithjones".
  auto clean = [](const std::string& w) {
    std::string out;
    for (char c : vove::lower(w))
      if (c >= 'a' && c <= 'z') out += c;
    return out;
  };
  Name n;
  // Middle words are ignored: "Mary Ann Lee" gives "mary" and "lee".
  n.first = clean(words.front());
  if (words.size() >= 2) n.last = clean(words.back());
  // Reached when the first word has no letter that folds to a-z, for example a name in Cyrillic.
  // An empty last name is no error; it sets initial_only below.
  if (n.first.empty()) throw EmailError("could not read a first name from " + vove::str_repr(full));
  n.last_initial = n.last.substr(0, 1);
  // True for a missing last name as well as for a single letter, so "Ada" and "Ada L." both lose
  // the patterns in NEEDS_LAST.
  n.initial_only = n.last.size() < 2;
  return n;
}

// Fills one pattern; for Ada Byron, "flast" gives "abyron" and "firstl" gives "adab". It does not
// check that the name has the parts needed, so callers ask usable first.
std::string local_part(const std::string& p, const Name& n) {
  const std::string f = n.first.substr(0, 1);
  if (p == "first.last") return n.first + "." + n.last;
  if (p == "first") return n.first;
  if (p == "flast") return f + n.last;
  if (p == "firstlast") return n.first + n.last;
  if (p == "first_last") return n.first + "_" + n.last;
  if (p == "firstl") return n.first + n.last_initial;
  if (p == "f.last") return f + "." + n.last;
  if (p == "last") return n.last;
  if (p == "last.first") return n.last + "." + n.first;
  if (p == "lastf") return n.last + f;
  if (p == "first-last") return n.first + "-" + n.last;
  // The fall-through serves "first.l", but also any name not tested above. A pattern added to
  // PATTERNS without its own branch here would silently be built as "first.l".
  return n.first + "." + n.last_initial;
}

// Works backwards from an address by building each usable pattern for the name and comparing.
// Several can fit: for "A Byron" the local part "a.byron" is both "first.last" and "f.last". An
// unusable name throws through parse_name.
std::vector<std::string> patterns_for(const std::string& full, const std::string& address) {
  const Name n = parse_name(full);
  std::string local = vove::lower(address.substr(0, address.find('@')));
  // A plus tag is not part of the pattern: "ada.byron+news" is compared as "ada.byron".
  local = local.substr(0, local.find('+'));
  std::vector<std::string> out;
  for (const Pattern& p : PATTERNS)
    if (usable(p.name, n) && local_part(p.name, n) == local) out.push_back(p.name);
  return out;
}

// The three patterns below are scanned by hand rather than by the standard
// library's engine, which recurses once per character of a run and so can
// overflow the stack on an argument of some tens of kilobytes.
namespace {

bool ascii_ws(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X+\.[A-Za-z]{2,}" over the whole of t, X being the characters that `in`
// accepts (the dot among them): the last dot has at least one character
// before it and at least two letters after it.
template <typename In, typename Letter>
bool dotted(std::string_view t, In in, Letter letter) {
  if (t.empty() || !std::all_of(t.begin(), t.end(), in)) return false;
  // Checking the last dot is enough, because the letters accepted after it never include a dot. In
  // "example.com" it stands at index 7 of 11 characters, which leaves three letters.
  const std::size_t dot = t.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || t.size() - dot - 1 < 2) return false;
  return std::all_of(t.begin() + static_cast<long>(dot) + 1, t.end(), letter);
}

// The text without the one line feed that "\n?$" tolerates at its very end.
std::string_view body(const std::string& text) {
  // The view points into the caller's string, so it must not outlive it.
  std::string_view t(text);
  if (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  return t;
}

}  // namespace

bool is_email(const std::string& text) {
  // ^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\n?$
  const std::string_view t = body(text);
  // Splitting at the first "@" also rejects a second one, since the host test below does not
  // accept that character.
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  auto local = [](char c) { return ascii_alpha(c) || (c >= '0' && c <= '9') || std::strchr("._%+-", c) != nullptr; };
  if (!std::all_of(t.begin(), t.begin() + static_cast<long>(at), local)) return false;
  auto host = [](char c) { return ascii_alpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; };
  return dotted(t.substr(at + 1), host, ascii_alpha);
}

// Accepts lower case alone, so guess lowers the domain before calling this.
bool domain_ok(const std::string& text) {
  // ^[a-z0-9.\-]+\.[a-z]{2,}\n?$
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto host = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; };
  return dotted(body(text), host, lower);
}

std::optional<Known> known_parts(const std::string& t) {
  // ^\s*(.+?)\s*<\s*([^>]+?)\s*>\s*\n?$ with "." any byte but "\n" and "\r",
  // decided the way a backtracking search decides it: the leading blanks as
  // long as possible, the name as short as possible, the blanks after "<" as
  // long as possible, the address as short as possible.
  const std::size_t n = t.size();
  auto line_end = [](char c) { return c == '\n' || c == '\r'; };
  // ws_from[i]: where the run of blanks that ends just before i starts.
  std::vector<std::size_t> ws_from(n + 1);
  // Carries the start of a blank run forward, so trailing blanks can be trimmed without
  // rescanning. In "Ada  <" the bracket is at 5 and ws_from[5] is 3, which ends the name after
  // "Ada".
  for (std::size_t i = 0; i <= n; ++i) ws_from[i] = (i > 0 && ascii_ws(t[i - 1])) ? ws_from[i - 1] : i;
  // blank_tail[i]: t[i..] is blanks only; next_gt[i]: the first ">" from i.
  std::vector<char> blank_tail(n + 2, 1);
  std::vector<std::size_t> next_gt(n + 1, std::string::npos);
  for (std::size_t i = n; i-- > 0;) {
    blank_tail[i] = blank_tail[i + 1] && ascii_ws(t[i]);
    next_gt[i] = t[i] == '>' ? i : next_gt[i + 1];
  }
  // The address after the "<" at q, when the rest of the text fits.
  auto after_lt = [&](std::size_t q) -> std::optional<std::string> {
    std::size_t r = q + 1;
    while (r < n && ascii_ws(t[r])) ++r;
    if (r < n && t[r] != '>') {
      // The address may not contain ">", so the first one must close it and nothing but blanks may
      // follow. Otherwise this "<" fails and the caller tries the next one.
      const std::size_t g = next_gt[r];
      if (g == std::string::npos || !blank_tail[g + 1]) return std::nullopt;
      const std::size_t e = std::max(r + 1, ws_from[g]);
      return t.substr(r, e - r);
    }
    // Only a blank given back by the blanks after "<" can be the address.
    if (r < n && r >= q + 2 && blank_tail[r + 1]) return t.substr(r - 1, 1);
    return std::nullopt;
  };
  std::size_t a = 0;
  while (a < n && ascii_ws(t[a])) ++a;
  std::size_t first_end = a;
  while (first_end < n && !line_end(t[first_end])) ++first_end;
  for (std::size_t q = a + 1; q < n; ++q) {
    if (t[q] != '<') continue;
    // The blanks before the "<" are not part of the name.
    const std::size_t e1 = std::max(a + 1, ws_from[q]);
    // Stopping is enough, because the end of the name never moves back as q advances, so a later
    // "<" would span the same line end.
    if (first_end < e1) break;  // the name would hold a line end
    if (const auto addr = after_lt(q)) return Known{t.substr(a, e1 - a), *addr};
  }
  // A name of one blank given back by the leading blanks (the last one that
  // is no line end), before a "<" that starts the rest of the text.
  if (a < n && t[a] == '<')
    for (std::size_t b = a; b-- > 0;)
      if (!line_end(t[b])) {
        // The name returned is a blank, which parse_known lets through; parse_name then throws "no
        // name given" if learn gets as far as matching this entry.
        if (const auto addr = after_lt(a)) return Known{t.substr(b, 1), *addr};
        break;
      }
  return std::nullopt;
}

// The name keeps its spelling for later messages, while the address is lowered, which the
// comparisons in learn and patterns_for depend on.
Known parse_known(const std::string& text) {
  const std::optional<Known> k = known_parts(text);
  if (!k) throw EmailError("--known wants 'First Last <address>', got " + vove::str_repr(text));
  const std::string addr = vove::lower(k->second);
  if (!is_email(addr)) throw EmailError("not an email address: " + vove::str_repr(k->second));
  return {k->first, addr};
}

// Turns known addresses into votes per pattern, with a note for each address that casts none. An
// empty domain switches off the domain check, which is how the "pattern" command calls it.
std::pair<Votes, std::vector<std::string>> learn(const std::vector<Known>& known, const std::string& domain) {
  Votes votes;
  std::vector<std::string> notes;
  for (const auto& [name, addr] : known) {
    const std::size_t at = addr.find('@');
    const std::string at_domain = at == std::string::npos ? "" : addr.substr(at + 1);
    if (!domain.empty() && at_domain != vove::lower(domain)) {
      notes.push_back(addr + " is at " + at_domain + ", not " + domain + ": not used");
      continue;
    }
    if (in(ROLE_ADDRESSES, addr.substr(0, at))) {
      notes.push_back(addr + " is a shared inbox, not a person: not used");
      continue;
    }
    const std::vector<std::string> fits = patterns_for(name, addr);
    if (fits.empty()) {
      notes.push_back(addr + " fits none of the common patterns for " + name);
      continue;
    }
    // Each used address casts one vote in total, split evenly over its fits: "A Byron" at
    // "a.byron" gives 0.5 each to "first.last" and "f.last". The votes therefore sum to the number
    // of addresses used.
    for (const std::string& p : fits) votes[p] += 1.0 / static_cast<double>(fits.size());
  }
  return {votes, notes};
}

Result guess(const std::string& name, const std::string& domain_in, const std::vector<Known>& known,
             const std::string& found_in, const std::string& found_source) {
  std::string domain = vove::strip(vove::lower(domain_in));
  // Lets "@example.com" be given for "example.com". Input made up of "@" alone is emptied, and
  // domain_ok then rejects it.
  domain.erase(0, domain.find_first_not_of('@') == std::string::npos ? domain.size() : domain.find_first_not_of('@'));
  if (!domain_ok(domain))
    throw EmailError("--domain wants the company's email domain, like example.com");
  const Name person = parse_name(name);
  auto [votes, notes] = learn(known, domain);
  Result r;
  r.name = name;
  r.domain = domain;
  std::vector<double> weight;
  for (const Pattern& p : PATTERNS) weight.push_back(p.prior);
  if (!votes.items.empty()) {
    double top = votes.items[0].second;
    for (const auto& kv : votes.items) top = std::max(top, kv.second);
    std::vector<std::string> best;
    for (const auto& kv : votes.items)
      if (kv.second == top) best.push_back(kv.first);
    std::sort(best.begin(), best.end());
    // Rounding recovers the whole number of addresses, since shares such as thirds need not add up
    // exactly.
    const double used = std::nearbyint(nsum(votes.values()));
    // The learned patterns share 0.9 when at least two addresses were used and one pattern leads
    // alone, otherwise 0.8. With one address that fits "first.last", that pattern gets 0.8 and
    // "first" gets 0.14 * 0.2 / 0.64, about 0.04. Two tied patterns get 0.4 each.
    const double lead = (used >= 2 && best.size() == 1) ? 0.9 : 0.8;
    std::vector<double> others;
    for (const Pattern& p : PATTERNS)
      if (std::find(best.begin(), best.end(), p.name) == best.end()) others.push_back(p.prior);
    double rest = nsum(others);
    if (rest == 0) rest = 1.0;
    for (std::size_t i = 0; i < std::size(PATTERNS); ++i) {
      const bool is_best = std::find(best.begin(), best.end(), PATTERNS[i].name) != best.end();
      weight[i] = is_best ? lead / static_cast<double>(best.size()) : PATTERNS[i].prior * (1 - lead) / rest;
    }
    r.learned = best;
  }
  for (std::size_t i = 0; i < std::size(PATTERNS); ++i) {
    const char* p = PATTERNS[i].name;
    // The weight of a skipped pattern is not handed to the others, so the confidences of the
    // candidates can sum to less than 1.
    if (!usable(p, person)) continue;
    Cand c;
    c.confidence = round2(weight[i]);
    c.why = std::string("common pattern ") + p;
    if (r.learned && std::find(r.learned->begin(), r.learned->end(), p) != r.learned->end()) {
      // A split vote can be fractional: 0.5 rounds to 0 in the default half-to-even mode, and the
      // message then says "1" like any count below 2.
      const double rr = std::nearbyint(votes[p]);
      const bool many = rr >= 2;
      c.why = std::string("pattern ") + p + " learned from " + (many ? std::to_string(static_cast<long long>(rr)) : "1") +
              " known address" + (many ? "es" : "") + " at " + domain;
      if (r.learned->size() >= 2) c.why += " (known addresses disagree)";
    }
    c.email = local_part(p, person) + "@" + domain;
    // Uses the rounded confidence, so the label agrees with the printed number. With nothing
    // learned, "first.last" at 0.36 is "medium" and the others are "low".
    c.label = c.confidence >= 0.7 ? "high" : c.confidence >= 0.3 ? "medium" : "low";
    c.pattern = p;
    c.status = "guessed";
    r.candidates.push_back(c);
  }
  if (person.initial_only)
    notes.push_back(
        "only a last initial is known: patterns that need the full last name (first.last, flast, ...) are left out. "
        "Get the full name from their public profile first.");
  if (!found_in.empty()) {
    const std::string found = vove::strip(vove::lower(found_in));
    // Including the "@" makes the match exact: an address at a subdomain or at a longer domain
    // with the same ending is refused. The length test must come before compare, or the unsigned
    // subtraction would wrap.
    const std::string tail = "@" + domain;
    if (!is_email(found) || found.size() < tail.size() || found.compare(found.size() - tail.size(), tail.size(), tail) != 0)
      throw EmailError("--found must be an address at " + domain);
    if (found_source.rfind("http://", 0) != 0 && found_source.rfind("https://", 0) != 0)
      throw EmailError("--found needs --found-source: the public URL where the address is published");
    // A guess equal to the published address is dropped, so the address appears once, with
    // confidence 1.0 and its source as the reason.
    r.candidates.erase(std::remove_if(r.candidates.begin(), r.candidates.end(),
                                      [&](const Cand& c) { return c.email == found; }),
                       r.candidates.end());
    const std::vector<std::string> fits = patterns_for(name, found);
    // Filled by position, so this line must follow the field order of Cand.
    Cand pub{found, fits.empty() ? "published" : fits[0], 1.0, "published", "published", "published at " + found_source};
    r.candidates.insert(r.candidates.begin(), pub);
  }
  // Rounded confidences often tie, as "first_last" and "firstl" do at 0.05, so the address decides
  // and the order is repeatable. A published address stays on top, because a guess gets at most
  // 0.9.
  std::stable_sort(r.candidates.begin(), r.candidates.end(), [](const Cand& a, const Cand& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.email < b.email;
  });
  // Different patterns can give the same address: for the single name "Ada", both "first" and
  // "firstl" give "ada". Since the list is sorted, the copy kept is the most confident one.
  std::vector<Cand> unique;
  for (const Cand& c : r.candidates)
    if (std::none_of(unique.begin(), unique.end(), [&](const Cand& u) { return u.email == c.email; })) unique.push_back(c);
  r.candidates = unique;
  r.notes = notes;
  return r;
}

std::string render(const Result& r, long long top) {
  std::string out = "Likely addresses for " + r.name + " at " + r.domain + " (guesses ranked by pattern; none is verified):\n";
  const long long n = static_cast<long long>(r.candidates.size());
  // A negative top leaves that many off the end: -2 with 12 candidates shows 10. The limits keep k
  // between 0 and n, so the index below stays in range.
  const long long k = top >= 0 ? std::min(top, n) : std::max(0LL, n + top);
  for (long long i = 0; i < k; ++i) {
    const Cand& c = r.candidates[static_cast<std::size_t>(i)];
    out += "  " + vove::ljust(c.email, 34) + " " + vove::rjust(vove::fmt_f(c.confidence, 2), 4) + "  " +
           vove::ljust(c.label, 9) + " " + c.why + "\n";
  }
  for (const std::string& note : r.notes) out += "note: " + note + "\n";
  return out + "A guess is a guess: it becomes certain only when the address is published or the person replies.\n";
}

// Carries all candidates, as --top limits the text from render alone. "learned" holds a default
// Val when no address voted.
Val to_val(const Result& r) {
  std::vector<Val> cands;
  for (const Cand& c : r.candidates)
    cands.push_back(vove::obj({{"email", Val(c.email)},
                               {"pattern", Val(c.pattern)},
                               {"confidence", Val(c.confidence)},
                               {"label", Val(c.label)},
                               {"status", Val(c.status)},
                               {"why", Val(c.why)}}));
  return vove::obj({{"name", Val(r.name)},
                    {"domain", Val(r.domain)},
                    {"candidates", Val::list(cands)},
                    {"learned", r.learned ? vove::strlist(*r.learned) : Val()},
                    {"notes", vove::strlist(r.notes)}});
}

// Returns 0 on success, 1 when "pattern" finds no fit, and 2 for a missing subcommand or an
// EmailError.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "emails";
  p.description = "Likely work-email addresses, each with a confidence. No mail server is contacted.";
  p.has_subcommand = true;
  // Left optional so that a call without a subcommand reaches the check below, which prints the
  // help.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  auto required = [](vove::Parser& s, const char* name) -> vove::Arg& {
    vove::Arg& a = s.opt({name});
    a.required = a.required_set = true;
    return a;
  };
  {
    vove::Parser& s = p.sub("guess");
    s.help = "ranked candidates for one person";
    required(s, "--name");
    required(s, "--domain");
    vove::Arg& k = s.opt({"--known"});
    k.action = "append";
    k.def(Val::list());
    k.help = "'First Last <address>' you already know there";
    s.opt({"--found"}).help = "an address you found published on a public page";
    s.opt({"--found-source"}).help = "the URL where it is published";
    vove::Arg& top = s.opt({"--top"});
    top.type = "int";
    top.def(6);
    s.opt({"--json"}).store_true();
  }
  {
    vove::Parser& s = p.sub("pattern");
    s.help = "which pattern known addresses use";
    vove::Arg& k = required(s, "--known");
    k.action = "append";
  }
  const Val o = vove::parse_args(p, args);
  const std::string cmd = vove::S(o, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  // All the known addresses are parsed before either command runs, so one malformed --known ends
  // the run with an error and no partial result.
  try {
    std::vector<Known> known;
    const Val k = vove::get(o, "known");
    if (k.is_list())
      for (const Val& e : *k.l) known.push_back(parse_known(vove::pystr(e)));
    if (cmd == "pattern") {
      auto [votes, notes] = learn(known, "");
      std::vector<std::pair<std::string, double>> rows = votes.items;
      // Highest score first; the stable sort leaves equal scores in the order the votes held them.
      std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      for (const auto& [name, score] : rows)
        vove::out(vove::control_escape(vove::ljust(name, 12)) + " fits " + vove::fmt_g(score, 6) + " known address" +
                  (score == 1.0 ? "" : "es") + "\n");
      // The notes quote the addresses given.
      for (const std::string& n : notes) vove::out("note: " + vove::control_escape(n) + "\n");
      return rows.empty() ? 1 : 0;
    }
    const Result r = guess(vove::S(o, "name"), vove::S(o, "domain"), known, vove::S(o, "found"), vove::S(o, "found_source"));
    if (vove::B(o, "json")) {
      vove::DumpOpts d;
      d.indent = 2;
      vove::out(vove::dumps(to_val(r), d) + "\n");
    } else {
      // The report repeats the name and source URL from the command line, so control characters
      // are escaped before it reaches the terminal.
      vove::out(vove::control_escape_text(render(r, vove::get(o, "top").i)));
    }
    return 0;
  } catch (const EmailError& e) {
    vove::eprint("error: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::roduvi_emails

VEVAZIZOV_REG(reg_connector_emails, "roduvi-connector/emails", vevazizov::roduvi_emails::main);
