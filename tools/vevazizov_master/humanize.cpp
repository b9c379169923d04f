// The humanizer (master-virality, li-human, ig-human and x-human): web
// addresses protected, then invisible characters, typography and stock terms
// stripped with their punctuation debris repaired, capitals restored on the
// social platforms, and structural tells reported for a rewrite by hand.
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/unicode.h"
#include "tools/vevazizov_master/content.h"
#include "tools/vevazizov_master/master.h"

namespace vevazizov::master_humanize {

using vove::PyErr;
using vove::Val;

// Rewrites a draft by a JSON lexicon and records what each step changed. humanize swaps addresses
// for numbered placeholders, then runs the invisible, typographic and lexical passes in that
// order, each working on the text left by the one before. Capitals are repaired while the
// placeholders are still in, the addresses go back, and scan_structures looks at the finished text
// without changing it. main_with handles options and output for the four registered tools, which
// differ only in their default lexicon and two mode flags.
const char* const URL_RE = "https?://\\S+|www\\.\\S+|\\S+@\\S+\\.\\S+";
// The flags of England, Scotland and Wales: a black flag, tag letters and a closing tag. The tags
// are format characters, so the sweep in pass_invisible would cut each flag down to the plain
// black one.
const char* const X_FLAG_TAG =
    "\\U0001F3F4\\U000E0067\\U000E0062(?:\\U000E0065\\U000E006E\\U000E0067|\\U000E0073\\U000E0063\\U000E0074|"
    "\\U000E0077\\U000E006C\\U000E0073)\\U000E007F";
// The inside of a character class without its brackets, so that x_emoji_zwj can join it with other
// ranges.
const char* const X_PICTO = "\\U0001F000-\\U0001FAFF\\u2600-\\u27BF\\u2B00-\\u2BFF\\u2300-\\u23FF";
// A sentence is a run up to its closing marks or the end of the line. "Go. Now!" gives two, a last
// line without a full stop still counts, and the point in "3.5" splits too.
const char* const SENT_RE = "[^.!?\\n]+[.!?]*";

// Matches only the joiner itself, and only between two pictographs; the one before may carry a
// variation selector or skin tone. A joiner between letters does not match and is removed like
// other invisible characters.
const std::string& x_emoji_zwj() {
  static const std::string p = std::string("(?<=[") + X_PICTO + "\\uFE0F\\U0001F3FB-\\U0001F3FF])\\u200D(?=[" +
                               X_PICTO + "])";
  return p;
}

// Builds one report record. The keys go in as given, and render_report later looks them up by
// name.
Val hit3(const std::string& k1, Val v1, const std::string& k2, Val v2, const std::string& k3, Val v3) {
  Val d = Val::dict();
  d.d->set(k1, std::move(v1));
  d.d->set(k2, std::move(v2));
  d.d->set(k3, std::move(v3));
  return d;
}

// The closing NUL keeps numbers apart: without it, putting back address 1 would also hit the start
// of address 10. NUL is a control character and not a format one, so the sweep in pass_invisible
// leaves it in place.
std::string ph(size_t i) { return std::string(1, '\0') + "URL" + std::to_string(i) + std::string(1, '\0'); }

namespace {

// Drops the first two characters, the "U+", without checking them and reads the rest as
// hexadecimal. "U+200B" gives 0x200B; a side with nothing after the prefix throws.
uint32_t hex_side(const std::string& side) {
  const std::string digits = vove::cpslice(side, 2, int64_t(vove::cplen(side)));
  if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw PyErr("ValueError", "invalid literal for int() with base 16: " + vove::str_repr(digits));
  uint64_t v = 0;
  for (char c : digits) {
    // Capping after each digit also keeps the multiplication within 64 bits, however long the
    // digits run.
    v = v * 16 + uint64_t(std::isdigit((unsigned char)c) ? c - '0' : (std::tolower((unsigned char)c) - 'a' + 10));
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;  // beyond every code point either way
  }
  return uint32_t(v);
}

bool is_cf(uint32_t cp) { return std::string(vove::uni::category(cp)) == "Cf"; }

std::string sub_all(const std::string& pattern, const std::string& repl, const std::string& text, int flags = 0) {
  return vove::re::compile(pattern, flags).sub(repl, text);
}

}  // namespace

// Gives an inclusive range, with both ends equal for a single character. Each side needs its own
// prefix: "U+200B-U+200F" works, but in "U+200B-200F" the second side would lose "20" and be read
// as 0x0F, a range that matches nothing.
std::pair<uint32_t, uint32_t> cp_spec(const std::string& spec) {
  if (!spec.empty() && spec.find('-') != std::string::npos) {
    const std::vector<std::string> parts = vove::split(spec, "-");
    if (parts.size() > 2) throw PyErr("ValueError", "too many values to unpack (expected 2)");
    return {hex_side(parts[0]), hex_side(parts[1])};
  }
  const uint32_t v = hex_side(spec);
  return {v, v};
}

// Applies the lexicon's entries first and then sweeps up whatever format characters remain. The
// entries must not cover U+0000 to U+0003, because the address placeholders and the emoji markers
// are in the text at this point.
std::string pass_invisible(std::string text, const Val& lexicon, Val& records, bool x_mode) {
  std::vector<std::string> flags;
  if (x_mode) {
    // Each flag is stored and replaced by its index between two control characters, which the
    // sweep does not touch.
    text = vove::re::compile(X_FLAG_TAG).sub_fn(
        [&](const vove::re::Match& m) {
          flags.push_back(m.group(0));
          return "\x02" + std::to_string(flags.size() - 1) + "\x03";
        },
        text);
    text = vove::re::compile(x_emoji_zwj()).sub("\x01", text);
  }
  // Entries work in turn on the text left by earlier ones, so where two ranges overlap the first
  // one takes the character and its count.
  for (const Val& e : master::iterate(vove::get(lexicon, "invisible"))) {
    const std::string spec = master::re_text(vove::get(e, "cp"));
    const auto [lo, hi] = cp_spec(spec);
    const std::vector<uint32_t> cps = vove::to_u32(text);
    int64_t count = 0;
    for (uint32_t c : cps) count += (c >= lo && c <= hi);
    if (count == 0) continue;
    const std::string action = vove::pystr(vove::get(e, "action"));
    records.l->push_back(hit3("name", Val(spec + " " + vove::pystr(vove::get(e, "name"))), "count",
                              Val((long long)count), "action", Val(action)));
    std::string out;
    for (uint32_t c : cps) {
      // Any action other than "delete" puts one space in place of each matched character, so the
      // words on both sides stay apart.
      if (c < lo || c > hi)
        vove::append_utf8(out, c);
      else if (action != "delete")
        out += ' ';
    }
    text = out;
  }
  std::string out;
  int64_t swept = 0;
  // Reports only what no entry has caught. Outside X mode this includes joiners in emoji
  // sequences, which then fall into their separate parts.
  for (uint32_t c : vove::to_u32(text)) {
    if (is_cf(c))
      ++swept;
    else
      vove::append_utf8(out, c);
  }
  if (swept) {
    records.l->push_back(
        hit3("name", Val("other invisible format chars"), "count", Val((long long)swept), "action", Val("delete")));
    text = out;
  }
  if (x_mode) {
    // Has to follow the sweep, which would otherwise remove the joiners and tags again.
    text = vove::replace_all(text, "\x01", "\xe2\x80\x8d");
    for (size_t i = 0; i < flags.size(); ++i)
      text = vove::replace_all(text, "\x02" + std::to_string(i) + "\x03", flags[i]);
  }
  return text;
}

std::string pass_typographic(std::string text, const Val& lexicon, Val& records) {
  for (const Val& e : master::iterate(vove::get(lexicon, "typographic"))) {
    const std::string from = master::re_text(vove::get(e, "from"));
    const std::string to = master::re_text(vove::get(e, "to"));
    // An empty search string is found at the same place for ever, so the counting loop below would
    // not end.
    if (from.empty()) continue;
    int64_t count = 0;
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + from.size())) ++count;
    if (count == 0) continue;
    // A replacement of nothing but blanks would be invisible in the report, so it is named there.
    const std::string shown = vove::strip(to);
    records.l->push_back(hit3("name", Val(from + " " + vove::pystr(vove::get(e, "name"))), "count",
                              Val((long long)count), "to", Val(shown.empty() ? "(space)" : shown)));
    // The two dashes have fixed rules, and for them the entry's "to" is only what the report
    // shows. A long dash becomes a comma together with the space around it: "fast — cheap" turns
    // into "fast, cheap".
    if (from == "\xe2\x80\x94") {
      text = sub_all("\\s*\xe2\x80\x94\\s*", ", ", text);
    } else if (from == "\xe2\x80\x93") {
      // The order of these three decides the result. A dash before a digit is a range, so "10 –
      // 20" becomes "10-20"; the comma rule run first would make it "10, 20". A spaced dash
      // between words then becomes a comma, and what is left, as in "A–B", a hyphen.
      text = sub_all("\\s*\xe2\x80\x93\\s*(?=\\d)", "-", text);
      text = sub_all("\\s+\xe2\x80\x93\\s+", ", ", text);
      text = vove::replace_all(text, "\xe2\x80\x93", "-");
    } else {
      text = vove::replace_all(text, from, to);
    }
  }
  // A dash before other punctuation leaves a stray comma: "done — ." is "done, ." by now and
  // becomes "done.". The next line drops a comma at a line's end, whether or not a dash put it
  // there.
  text = sub_all(",\\s*([,.;:!?])", "\\1", text);
  text = sub_all(",\\s*\\n", "\n", text);
  return text;
}

// Carries the capitals of the found text over to its replacement. With "use" as the replacement,
// "LEVERAGE" gives "USE", "Leverage" gives "Use" and "leverage" gives "use". A single capital
// letter counts as a capitalised word, not as text in full capitals.
std::string match_case(const std::string& matched, const std::string& replacement) {
  if (replacement.empty()) return replacement;
  if (vove::isupper_str(matched) && vove::cplen(matched) >= 2) return vove::upper(replacement);
  if (!matched.empty() && vove::isupper_str(vove::cpslice(matched, 0, 1)))
    return vove::upper(vove::cpslice(replacement, 0, 1)) +
           vove::cpslice(replacement, 1, int64_t(vove::cplen(replacement)));
  return replacement;
}

std::string pass_lexical(std::string text, const Val& lexicon, Val& records, bool social_mode, bool x_mode) {
  std::vector<std::pair<std::string, Val>> entries;
  for (const char* list : {"phrases", "words"})
    for (const Val& e : master::iterate(vove::get(lexicon, list)))
      entries.emplace_back(master::re_text(vove::get(e, "find")), e);
  // Longer terms go first, so a phrase is replaced whole before a shorter term can break it up.
  // For equal lengths the stable sort keeps phrases ahead of words.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return vove::cplen(a.first) > vove::cplen(b.first); });
  for (const auto& [find, e] : entries) {
    // An entry without a replacement is a detection-only term: changing the
    // user's text to the word "None" would be worse than leaving it.
    const Val replace = vove::get(e, "replace");
    if (replace.is_none()) continue;
    const vove::re::Regex& rx = vove::re::compile(master::slop_pattern(find), vove::re::IGNORECASE);
    // Counted before the substitution, because the found terms are gone afterwards.
    const size_t n = rx.findall(text).size();
    if (n == 0) continue;
    const std::string repl = vove::pystr(replace);
    records.l->push_back(vove::obj({{"find", Val(find)},
                                    {"replace", Val(repl.empty() ? "(deleted)" : repl)},
                                    {"count", Val((long long)n)},
                                    {"family", vove::get(e, "family")}}));
    // The case is worked out for each occurrence. The next entry searches this new text, so a
    // replacement can itself be changed by a later, shorter term.
    text = rx.sub_fn([&](const vove::re::Match& m) { return match_case(m.group(0), repl); }, text);
  }
  // Deleted terms leave double spaces behind. From here on the repairs run on the whole text, even
  // if no term was found.
  text = sub_all("[ \\t]{2,}", " ", text);
  if (social_mode) {
    // A deleted opening word leaves its punctuation at the start of the line. This removes a whole
    // run of marks, so ", . Then" becomes "Then"; the other branch removes a single mark.
    text = sub_all("(?m)^[ \\t]*(?:[,.;:]+[ \\t]*)+", "", text);
    text = sub_all("(?m)^[ \\t](?=\\S)", "", text);
    text = sub_all("\\s+([,.;:!?])", "\\1", text);
    text = sub_all(",\\s*([,.;:!?])", "\\1", text);
    // A real ellipsis is hidden while doubled full stops are merged, since the merge would shrink
    // it to one. "Wait... ok. ." comes out as "Wait... ok.".
    const std::string ell = std::string(1, '\0') + "ELL" + std::string(1, '\0');
    text = vove::replace_all(text, "...", ell);
    text = sub_all("\\.\\s*\\.+", ".", text);
    text = sub_all("([!?])\\s*\\.", "\\1", text);
    text = vove::replace_all(text, ell, "...");
    // Removes a connecting word that has lost its sentence and stands alone on a line or just
    // before a hashtag. "So." goes and "So far" stays, as the word must be followed by # or the
    // line's end.
    if (x_mode) text = sub_all("(?im)^[ \\t]*(?:and|or|but|so|then|plus)[ \\t]*[.!?,]*[ \\t]*(?=#|$)", "", text);
  } else {
    text = sub_all("(?m)^[ \\t]*([,.;:])\\s*", "", text);
    text = sub_all("\\s+([,.;:!?])", "\\1", text);
  }
  // Must come before the next line, which sees only unbroken runs of newlines; a blank line
  // holding a space would otherwise break the run.
  text = sub_all("(?m)^[ \\t]+$", "", text);
  text = sub_all("\\n{3,}", "\n\n", text);
  // Splits the sentence at such a filler: "it works, also, it scales" becomes "it works. Also, it
  // scales". Only the lowercase forms match.
  text = vove::re::compile(",\\s*(also|so|still|basically|in the end)\\s*,\\s*")
             .sub_fn(
                 [](const vove::re::Match& m) {
                   const std::string w = m.group(1);
                   return ". " + vove::upper(vove::cpslice(w, 0, 1)) + vove::cpslice(w, 1, int64_t(vove::cplen(w))) +
                          ", ";
                 },
                 text);
  return text;
}

// Lets the draft decide whether its writer uses capitals, then raises the first letter of
// sentences and lines in the cleaned text. Only the letters a to z are handled.
std::string restore_capitals(const std::string& draft, const std::string& text) {
  int64_t all = 0, caps = 0;
  for (const std::string& letter : vove::re::compile("(?:^|[.!?]\\s+|\\n)\\s*([A-Za-z])").findall(draft)) {
    ++all;
    caps += letter[0] >= 'A' && letter[0] <= 'Z';
  }
  // Half is enough: 2 capitals in 4 openings go on, while 1 in 3 returns the text as it is, as
  // does a draft with no openings.
  if (all == 0 || 2 * caps < all) return text;
  return vove::re::compile("(?:^|(?<=[.!?] )|(?<=[.!?]\\n)|(?<=\\n))\\s*([a-z])")
      .sub_fn(
          [](const vove::re::Match& m) {
            // The match can hold white space before the letter, so only its last byte is raised
            // and the rest is kept.
            const std::string s = m.group(0);
            return s.substr(0, s.size() - 1) + char(std::toupper((unsigned char)s.back()));
          },
          text);
}

namespace {

// Neumaier's compensated sum: the sentence statistics stay exact enough that
// a batch of equal lengths reads as variation 0.
double neumaier(const std::vector<double>& xs) {
  double sum = 0, c = 0;
  for (double x : xs) {
    const double t = sum + x;
    // The smaller of the two numbers loses digits in the addition, so the lost part is worked out
    // from the larger. For 1e16, 1 and -1e16 a plain sum gives 0; here c holds the lost 1 and the
    // result is 1.
    if (std::fabs(sum) >= std::fabs(x))
      c += (sum - t) + x;
    else
      c += (x - t) + sum;
    sum = t;
  }
  return sum + c;
}

}  // namespace

Val scan_structures(const std::string& text, const Val& lexicon) {
  Val out = Val::list();
  for (const Val& e : master::iterate(vove::get(lexicon, "structures"))) {
    const std::string rx = master::re_text(vove::get(e, "regex"));
    size_t n = 0;
    try {
      n = vove::re::compile(rx, vove::re::MULTILINE).findall(text).size();
    } catch (const PyErr& err) {
      // A pattern that does not compile costs only its own entry; other errors still reach the
      // caller.
      if (err.type != "re.error") throw;
      continue;
    }
    if (n) out.l->push_back(hit3("name", vove::get(e, "name"), "count", Val((long long)n), "fix", vove::get(e, "fix")));
  }
  std::vector<double> lengths;
  for (const std::string& s : vove::re::compile(SENT_RE).findall(text)) {
    const size_t w = vove::split_ws(s).size();
    // Fragments of one or two words would make even prose look varied, so they are left out.
    if (w >= 3) lengths.push_back(double(w));
  }
  // With fewer than four sentences the spread says little. Lengths of 8, 10, 10 and 12 have mean
  // 10 and spread 1.41, a variation of 0.14, and are reported; 4, 8, 12 and 16 give 0.45 and are
  // not.
  if (lengths.size() >= 4) {
    const double n = double(lengths.size());
    const double mean = neumaier(lengths) / n;
    std::vector<double> sq;
    for (double x : lengths) sq.push_back((x - mean) * (x - mean));
    const double spread = std::sqrt(neumaier(sq) / n);
    const double variation = mean != 0 ? spread / mean : 0;
    if (variation < 0.35)
      out.l->push_back(hit3("name", Val("Uniform sentence length (variation " + vove::fmt_f(variation, 2) + ")"),
                            "count", Val((long long)lengths.size()), "fix",
                            Val("Break one sentence in half. Let another run long. Machines write even.")));
  }
  return out;
}

std::string humanize(const std::string& draft_in, const Val& lexicon, Val& report, bool instagram_mode, bool x_mode) {
  Val invisible = Val::list(), typographic = Val::list(), lexical = Val::list();
  // NUL and U+0001-U+0003 mark protected addresses and shielded emoji while the
  // passes run; the same characters in the draft would be taken for markers,
  // so they go first, counted like any invisible character.
  std::string draft;
  int64_t reserved = 0;
  for (uint32_t c : vove::to_u32(draft_in)) {
    if (c <= 3)
      ++reserved;
    else
      vove::append_utf8(draft, c);
  }
  if (reserved)
    invisible.l->push_back(hit3("name", Val("U+0000-U+0003 control characters"), "count", Val((long long)reserved),
                                "action", Val("delete")));
  std::vector<std::string> spans;
  // The index in the placeholder is the address's place in spans, which the loop that puts them
  // back relies on. Punctuation touching an address is kept with it, as the pattern runs to the
  // next white space.
  std::string text = vove::re::compile(URL_RE).sub_fn(
      [&](const vove::re::Match& m) {
        spans.push_back(m.group(0));
        return ph(spans.size() - 1);
      },
      draft);
  text = pass_invisible(text, lexicon, invisible, x_mode);
  text = pass_typographic(text, lexicon, typographic);
  const bool social = instagram_mode || x_mode;
  text = pass_lexical(text, lexicon, lexical, social, x_mode);
  // Must run before the addresses return: a sentence that opens with one now starts with NUL, so
  // its first letter is not raised.
  if (social) text = restore_capitals(draft, text);
  // An address holds no NUL, since those were taken out of the draft, so putting one back cannot
  // form another placeholder.
  for (size_t i = 0; i < spans.size(); ++i) text = vove::replace_all(text, ph(i), spans[i]);
  report = vove::obj({{"invisible", invisible},
                      {"typographic", typographic},
                      {"lexical", lexical},
                      {"structures", scan_structures(text, lexicon)}});
  return vove::strip(text) + "\n";
}

void render_report(const Val& report) {
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\n"; };
  auto heading = [&](const std::string& t) { line("\n" + t + "\n" + std::string(vove::cplen(t), '-')); };
  auto count = [](const Val& r) { return vove::rjust(vove::pystr(vove::get(r, "count")), 3); };
  auto list = [&](const char* k) { return vove::iter(vove::get(report, k)); };
  heading("HUMANIZE REPORT");
  int64_t total = 0;
  for (const char* k : {"invisible", "typographic", "lexical"})
    for (const Val& r : list(k)) total += vove::to_int(vove::get(r, "count"));
  // The first number adds up the occurrences, the second counts the kinds of structural finding
  // and not how often each occurs.
  line(std::to_string(total) + " machine artefacts removed, " + std::to_string(list("structures").size()) +
       " structural tells flagged for rewrite");
  if (!list("invisible").empty()) {
    heading("1. INVISIBLE CHARACTERS");
    for (const Val& r : list("invisible"))
      line("  " + count(r) + "x  " + vove::pystr(vove::get(r, "name")) + "  -> " + vove::pystr(vove::get(r, "action")));
  }
  if (!list("typographic").empty()) {
    heading("2. TYPOGRAPHY");
    for (const Val& r : list("typographic"))
      line("  " + count(r) + "x  " + vove::pystr(vove::get(r, "name")) + "  -> " + vove::pystr(vove::get(r, "to")));
  }
  if (!list("lexical").empty()) {
    heading("3. SLOP LEXICON");
    for (const Val& r : list("lexical"))
      line("  " + count(r) + "x  " + vove::pystr(vove::get(r, "find")) + "  -> " + vove::pystr(vove::get(r, "replace")) +
           "   [" + vove::pystr(vove::get(r, "family")) + "]");
  }
  if (!list("structures").empty()) {
    heading("4. STRUCTURAL TELLS  (not auto-fixed - rewrite these yourself)");
    for (const Val& r : list("structures"))
      line("  " + count(r) + "x  " + vove::pystr(vove::get(r, "name")) + "\n        " + vove::pystr(vove::get(r, "fix")));
  }
  bool any = false;
  // Looks at all four lists, so "CLEAN" needs no structural findings as well as no changes.
  for (const auto& [k, v] : report.d->items) any = any || ((v.is_list() || v.is_dict()) && vove::truthy(v));
  if (!any) {
    heading("CLEAN");
    line("  Nothing to strip.");
  }
  line("");
  vove::eprint(out.substr(0, out.size() - 1));
}

int main_with(const std::vector<std::string>& args, const std::string& list_path, bool instagram_mode, bool x_mode) {
  vove::Parser p;
  p.prog = "humanize";
  p.description = "Strip the machine fingerprint out of a draft.";
  master::input_arg(p, "file, or - for stdin");
  p.opt({"-o", "--out"}).help = "write cleaned text here instead of stdout";
  p.opt({"--report"}).store_true().help = "print what changed, to stderr";
  p.opt({"--json"}).store_true().help = "emit {text, report} as JSON";
  // The tool's own list is only the default; a path given by the user replaces it.
  p.opt({"--lexicon"}).def(vevazizov::skill_file(list_path)).help = "path to slop.json";
  const Val a = vove::parse_args(p, args);
  const std::string src = vove::S(a, "input");
  const std::string draft = master::read_input(src);
  const Val lexicon = vove::loads(vove::read_text_utf8(vove::S(a, "lexicon")));
  Val report;
  const std::string text = humanize(draft, lexicon, report, instagram_mode, x_mode);
  // Returns here, so --out and --report have no effect together with --json; the report is part of
  // the object.
  if (vove::B(a, "json")) {
    yt::print_json(vove::obj({{"text", Val(text)}, {"report", report}}), 2);
    return 0;
  }
  const std::string out = vove::S(a, "out");
  if (!out.empty()) {
    // "Clean in place" names the draft itself: it is replaced only once the
    // cleaned text is wholly written, so a failed write keeps the draft.
    vove::write_replace(out, text);
    vove::flush();
    vove::eprint("wrote " + out);
  } else {
    // The cleaned text itself, which the user pipes on: its bytes as they are.
    vove::out(text);
  }
  // Goes to stderr, so the cleaned text on stdout can still be piped.
  if (vove::B(a, "report")) render_report(report);
  return 0;
}

int main(const std::vector<std::string>& args) { return main_with(args, "tools/slop.json", false, false); }

}  // namespace vevazizov::master_humanize

namespace vevazizov::social_human {

int humanize(const std::vector<std::string>& args) {
  return master_humanize::main_with(args, "slop.json", false, false);
}
// Turns on the social punctuation repair and the capitals, but not the emoji shielding or the
// removal of stranded connecting words, which belong to X mode.
int ig_humanize(const std::vector<std::string>& args) {
  return master_humanize::main_with(args, "slop.json", true, false);
}

}  // namespace vevazizov::social_human

namespace vevazizov::x_humanize {

int main(const std::vector<std::string>& args) { return master_humanize::main_with(args, "slop.json", false, true); }

}  // namespace vevazizov::x_humanize

VEVAZIZOV_REG(reg_master_humanize, "master-virality/humanize", vevazizov::master_humanize::main);
VEVAZIZOV_REG(reg_li_humanize, "li-human/humanize", vevazizov::social_human::humanize);
VEVAZIZOV_REG(reg_ig_humanize, "ig-human/humanize", vevazizov::social_human::ig_humanize);
VEVAZIZOV_REG(reg_x_humanize, "x-human/humanize", vevazizov::x_humanize::main);
