// The STAR check of one practice answer: where the situation, task, actions,
// result and a number stand, word counts and advice. Every pattern is ASCII
// and runs over a one-byte-per-code-point shadow of the answer, so letters and
// digits of any script count while match positions stay code-point positions.
#include <algorithm>
#include <string_view>

#include "runtime/consttab.h"
#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"

namespace vevazizov::roduvi_interview {

using vove::Val;

namespace {

// Each value is an index into PATTERNS and into the compiled list in rx(), so a new pattern needs
// its name and its row at the same position.
enum Pat { SITUATION, SITUATION_AT, TASK, I_VERB, RESULT, OUTCOME, NUMBER_WORD, WORD, I_ONLY, WE };

// The check's patterns, in the order of Pat, with whether case is ignored.
constexpr PatternRow PATTERNS[] = {
    {"SITUATION_RE", R"(\b(when (i|we|our|the|my)|while|during|last (year|month|quarter|spring|summer|fall|autumn|winter|week)|in (19|20)\d\d|our team|my team|the team|we were|we had|there was|there were|the company|our company|a customer|our customers|the project|the situation|back in|a few (months|years) ago|my first)\b)", true},
    {"SITUATION_AT_RE", R"(\b(At|at) [A-Z][\w&.-]+)", false},
    {"TASK_RE", R"(\b(my (job|task|goal|role|responsibility|mandate|aim|challenge) (was|is|became)|i was (responsible|asked|tasked|supposed|assigned|on the hook|the one)|i needed to|i had to|we needed to|we had to|the goal was|the task was|the target was|i owned|i set out to|the problem was|i wanted to|i was trying to|i decided to)\b)", true},
    {"I_VERB_RE", R"(\bI\s+(?:then\s+|also\s+|first\s+|quickly\s+|personally\s+|finally\s+|immediately\s+)?([a-z]+))", false},
    {"RESULT_RE", R"(\b(as a result|the result|resulted in|result was|the outcome|in the end|ended up|by the end|afterwards|since then|which (cut|reduced|increased|improved|saved|led|lifted|dropped|grew|doubled|halved|meant)|that (cut|reduced|increased|improved|saved|lifted|dropped|meant)|so (that )?(we|the|our|it))\b)", true},
    {"OUTCOME_RE", R"(\b(cut|reduced|increased|improved|saved|lifted|dropped|fell|rose|grew|doubled|halved|tripled|shipped|launched|delivered|won|hit|beat|passed|stopped|eliminated|recovered)\b)", true},
    {"NUMBER_WORD_RE", R"(\b(percent|half|halved|double|doubled|twice|triple|tripled|dozen|hundred|thousand|million|billion|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)\b)", true},
    {"WORD_RE", R"(\b[\w'%$-]+\b)", false},
    {"I_RE", R"(\bI\b)", false},
    {"WE_RE", R"(\bwe\b)", true},
};
// Catches a row added or dropped without a matching change here, but not two rows in the wrong
// order.
static_assert(std::size(PATTERNS) == 10);

// The runtime's engine keeps its backtracking on the heap, so one token of a
// million characters (a pasted blob) cannot exhaust the stack. Under the ASCII
// flag, \w, \d, \s and \b are the ASCII classes the shadow is made for.
const vove::re::Regex& rx(Pat p) {
  // Compiled once, on the first call, and kept for the life of the process, so the references
  // handed out stay valid.
  static const auto& all = *[] {
    auto* v = new std::vector<const vove::re::Regex*>;
    for (const PatternRow& row : PATTERNS)
      v->push_back(new vove::re::Regex(row.text, vove::re::ASCII | (row.ignore_case ? vove::re::IGNORECASE : 0)));
    return v;
  }();
  return *all[p];
}

// Past tenses that count as actions though most lack the -ed ending. Must stay in byte order,
// because in_sorted() uses a binary search and would miss a misplaced word.
constexpr std::string_view IRREGULAR[] = {
    "began", "bought", "broke", "brought", "built", "chose", "cut", "did", "drove", "dug", "fought", "found", "gave",
    "got", "held", "kept", "led", "made", "met", "paired", "put", "ran", "rebuilt", "rewrote", "rode", "sat", "sent",
    "set", "shipped", "sold", "split", "spoke", "taught", "told", "took", "went", "won", "wrote"};
// Verbs of thinking, wishing or being, which don't show that something was done. i_actions() tests
// these first, since "needed" and "wanted" would otherwise pass by their ending. Byte order is
// required here too.
constexpr std::string_view NOT_ACTIONS[] = {"assumed", "believed", "expected", "felt", "guessed", "had",
                                            "hoped", "knew", "liked", "loved", "needed", "noticed",
                                            "realized", "thought", "wanted", "was", "were", "wished"};
// Guards the counts only; the sorting has to be kept by hand.
static_assert(std::size(IRREGULAR) == 38 && std::size(NOT_ACTIONS) == 18);

// The element letters and their names, in byte order of the letters.
constexpr std::pair<std::string_view, const char*> NAMES[] = {
    {"A", "Action"}, {"N", "Number"}, {"R", "Result"}, {"S", "Situation"}, {"T", "Task"}};

bool in_sorted(const std::string_view* b, const std::string_view* e, const std::string& w) {
  return std::binary_search(b, e, std::string_view(w));
}

// The order in which render_check() prints the elements, unlike NAMES, which is sorted by letter.
constexpr const char* LETTERS[] = {"S", "T", "A", "R", "N"};

// Spaces outside ASCII, such as the no-break space. The patterns' ASCII \s doesn't know them, so
// shadow() turns them into a form feed, and sentences() treats them as gaps.
bool wide_space(std::uint32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// A piece of vove::cps: one code point, or one byte that is not valid UTF-8.
std::uint32_t cp_of(const std::string& piece) {
  if (piece.size() == 1) return static_cast<unsigned char>(piece[0]);
  const std::vector<std::uint32_t> u = vove::ucase_detail::u32(piece);
  return u.size() == 1 ? u[0] : static_cast<unsigned char>(piece[0]);
}

// One piece of text in three forms: raw for quoting in the result, shadow for patterns that depend
// on case, and folded for those that ignore it.
struct Text {
  std::string raw, shadow, folded;
  explicit Text(const std::string& t)
      : raw(t), shadow(roduvi_interview::shadow(t, false)), folded(roduvi_interview::shadow(t, true)) {}
};

bool found_in(Pat p, const std::string& s) { return rx(p).search(vove::ucase_detail::u32(s)).matched; }

std::int64_t count(Pat p, const std::string& s) {
  std::int64_t n = 0;
  for (const auto& m : rx(p).finditer(s)) {
    (void)m;
    ++n;
  }
  return n;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True if some digit doesn't directly follow an ASCII letter: "40%" and "$5" count as a measure,
// "Q3" doesn't.
bool digit_test(const std::string& sh) {
  if (!sh.empty() && ascii_digit(sh[0])) return true;
  for (size_t k = 1; k < sh.size(); ++k)
    if (ascii_digit(sh[k]) && !ascii_letter(sh[k - 1])) return true;
  return false;
}

bool number_re(const Text& t) { return digit_test(t.folded) || found_in(NUMBER_WORD, t.folded); }

// The second pattern asks for a capital after "at", so it runs on the unfolded shadow: "at Acme"
// sets a scene, "at home" doesn't.
bool situation(const Text& t) { return found_in(SITUATION, t.folded) || found_in(SITUATION_AT, t.shadow); }

}  // namespace

// Writes exactly one byte per code point. i_actions() depends on this to carry match positions
// back to the answer, so no branch may add two bytes or none.
std::string shadow(const std::string& text, bool fold_case) {
  const std::vector<std::string> pieces = vove::cps(text);
  std::string out;
  out.reserve(pieces.size());
  for (const std::string& piece : pieces) {
    const std::uint32_t c = cp_of(piece);
    // Carriage return and the separators 0x1C to 0x1F become a form feed, which ASCII \s matches.
    if (c == 0x0D || (c >= 0x1C && c <= 0x1F)) {
      out += '\x0C';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (fold_case && (c == 0x130 || c == 0x131)) {
      // In Unicode case folding these letters are related to i, s and k, which an ASCII-only
      // ignore-case match wouldn't see. They are replaced only for the folded form.
      out += 'i';
    } else if (fold_case && c == 0x17F) {
      out += 's';
    } else if (fold_case && c == 0x212A) {
      out += 'k';
    } else if (wide_space(c)) {
      out += '\x0C';
    } else {
      const char* cat = vove::uni::category(c);
      if (cat[0] == 'N' && cat[1] == 'd') {
        // Any decimal digit of another script becomes an ASCII digit, so digit_test() and \w
        // accept it; its value is lost.
        out += '5';
      } else {
        // Letters and other numbers become an underscore, a word character that is no letter:
        // "café" turns into "caf_" and stays one word. The rest becomes 0x01, which is neither
        // word nor space and so ends a word.
        out += (cat[0] == 'L' || cat[0] == 'N') ? '_' : '\x01';
      }
    }
  }
  return out;
}

// Collapses each run of whitespace to one blank, then splits after '.', '!' or '?' followed by a
// blank. "It rose 3.5 percent. We won!" gives two sentences, as the point in 3.5 has no blank
// after it.
std::vector<std::string> sentences(const std::string& text) {
  std::string collapsed;
  bool gap = false;
  for (const std::string& piece : vove::cps(text)) {
    const std::uint32_t c = cp_of(piece);
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || wide_space(c)) {
      gap = true;
      continue;
    }
    // A gap is written only once more text follows, so blanks at the start and end disappear.
    if (gap && !collapsed.empty()) collapsed += ' ';
    gap = false;
    collapsed += piece;
  }
  std::vector<std::string> out;
  std::string cur;
  auto end = [&] {
    std::string s = vove::strip(cur);
    if (!s.empty()) out.push_back(s);
    cur.clear();
  };
  // Going byte by byte is fine in UTF-8, because a blank or an ASCII stop never occurs inside a
  // longer sequence.
  for (size_t k = 0; k < collapsed.size(); ++k) {
    const char b = collapsed[k];
    if (b == ' ' && k > 0 && (collapsed[k - 1] == '.' || collapsed[k - 1] == '!' || collapsed[k - 1] == '?')) {
      end();
    } else {
      cur += b;
    }
  }
  // The last sentence has no blank after it, so it is closed here.
  end();
  return out;
}

// Collects the "I + verb" phrases that name something done. Matching runs on the shadow, but the
// phrase is put together from the answer's own code points, so it reads as it was written.
std::vector<std::string> i_actions(const std::string& text) {
  const Text t(text);
  const std::vector<std::string> pieces = vove::cps(text);
  std::vector<std::string> out;
  for (const auto& m : rx(I_VERB).finditer(t.shadow)) {
    const std::string verb = m.group(1);
    if (in_sorted(std::begin(NOT_ACTIONS), std::end(NOT_ACTIONS), verb)) continue;
    // An -ed ending counts from four letters on, so "used" passes by this rule while "led" counts
    // only because it is in IRREGULAR.
    const bool ed = verb.size() >= 4 && verb.compare(verb.size() - 2, 2, "ed") == 0;
    if (!in_sorted(std::begin(IRREGULAR), std::end(IRREGULAR), verb) && !ed) continue;
    std::string phrase;
    for (std::int64_t k = m.start(0); k < m.end(0); ++k) phrase += pieces[static_cast<size_t>(k)];
    out.push_back(phrase);
  }
  return out;
}

// Finds the five elements and builds score, counts and advice. Situation, task, result and number
// are each a whole sentence, while the action is a list of phrases. An element not found stays
// None, which the notes and the score treat as missing.
Val check(const std::string& answer, const std::string& mode) {
  const std::vector<std::string> sents = sentences(answer);
  std::vector<Text> ts;
  ts.reserve(sents.size());
  for (const std::string& s : sents) ts.emplace_back(s);
  const Text whole(answer);
  const std::int64_t words = count(WORD, whole.shadow);

  Val S, T, A, R, N;
  for (const Text& t : ts)
    if (situation(t)) {
      S = Val(t.raw);
      break;
    }
  for (const Text& t : ts)
    if (found_in(TASK, t.folded)) {
      T = Val(t.raw);
      break;
    }
  const std::vector<std::string> acts = i_actions(answer);
  // One action isn't enough: A stays None until two phrases are found.
  if (acts.size() >= 2) A = vove::strlist(acts);
  // There is no break, so the last matching sentence wins, unlike situation and task, which take
  // the first.
  for (const Text& t : ts)
    if (found_in(RESULT, t.folded)) R = Val(t.raw);
  if (R.is_none()) {
    // Without an explicit result phrase, a plain outcome verb will do, but only in the later part
    // of the answer. With four sentences the search starts at index 2, so the first two can't
    // supply the result.
    const size_t start = static_cast<size_t>(static_cast<double>(ts.size()) * 0.6);
    for (size_t k = start; k < ts.size(); ++k)
      if (found_in(OUTCOME, ts[k].folded)) R = Val(ts[k].raw);
  }
  Val first_digit, first_number;
  bool r_has_digit = false;
  // Gathers the candidates for the number. The result sentence is preferred if it has a digit,
  // then the first sentence with a digit, then the first with a number word such as "twelve".
  for (const Text& t : ts) {
    if (digit_test(t.shadow)) {
      if (first_digit.is_none()) first_digit = Val(t.raw);
      if (R.is_str() && R.s == t.raw) r_has_digit = true;
    }
    if (first_number.is_none() && number_re(t)) first_number = Val(t.raw);
  }
  if (r_has_digit) {
    N = R;
  } else if (!first_digit.is_none()) {
    N = first_digit;
  } else {
    N = first_number;
  }
  Val found = vove::obj({{"S", S}, {"T", T}, {"A", A}, {"R", R}, {"N", N}});
  const std::int64_t i = count(I_ONLY, whole.shadow), we = count(WE, whole.folded);

  std::vector<std::string> notes;
  if (!vove::truthy(S)) notes.push_back("Situation: open with where and when (At <company>, last year, our team...).");
  if (!vove::truthy(T)) notes.push_back("Task: say what YOU had to do (My job was..., I needed to...).");
  if (!vove::truthy(A))
    notes.push_back("Action: name at least two things you did, as 'I + verb' (I wrote..., I ran...).");
  if (!vove::truthy(R)) notes.push_back("Result: end with what happened (As a result..., which cut...).");
  if (!vove::truthy(N)) {
    // A number exists but stands outside the result sentence. number_re() also accepts number
    // words, so "costs were halved" doesn't bring up this note.
    notes.push_back("Number: add one measure (how much, how many, how fast). Only a true one.");
  } else if (vove::truthy(R) && !number_re(Text(R.s))) {
    notes.push_back("Put the number in the result sentence: accomplished X, as measured by Y.");
  }
  // Needs at least three uses of "we", and more than twice as many as "I": with one "I" the note
  // appears from three, with four from nine.
  if (we > std::max<std::int64_t>(2, 2 * i))
    notes.push_back("\"we\" " + std::to_string(we) + " times, \"I\" " + std::to_string(i) +
                    " times: say what YOU did.");
  // Speaking time at 150 words a minute, to one decimal: 300 words give 2.0.
  const std::string m = vove::fmt_f(static_cast<double>(words) / 150.0, 1);
  const std::string w = std::to_string(words);
  // 150 to 450 words, one to three minutes, pass without a note. In any other mode only an answer
  // above 300 words gets one.
  if (mode == "spoken") {
    if (words <= 149)
      notes.push_back(w + " words (about " + m +
                      " minutes spoken): short; aim for 1 to 3 minutes (add the why behind one action).");
    else if (words >= 451)
      notes.push_back(w + " words (about " + m + " minutes spoken): too long; cut the setup, keep the actions.");
  } else if (words >= 301) {
    notes.push_back(w + " words: long for a written answer; aim under 300.");
  }
  // One point for each element found, so 0 to 5.
  std::int64_t score = 0;
  for (const Val& v : {S, T, A, R, N}) score += vove::truthy(v) ? 1 : 0;
  return vove::obj({{"score", Val(score)},
                    {"of", Val(5)},
                    {"found", found},
                    {"words", Val(words)},
                    {"minutes", Val(std::stod(m))},
                    {"i", Val(i)},
                    {"we", Val(we)},
                    {"notes", vove::strlist(notes)}});
}

// Hands out pointers to the tables along with their sizes. The arrays have static storage, so the
// pointers stay valid.
CheckTables check_tables() {
  return {PATTERNS,          std::size(PATTERNS),   IRREGULAR, std::size(IRREGULAR),
          NOT_ACTIONS,       std::size(NOT_ACTIONS), NAMES,     std::size(NAMES)};
}

// An unknown letter gives an empty string rather than null, so callers can build a std::string
// from the result directly.
const char* element_name(const std::string& letter) {
  for (const auto& [l, n] : NAMES)
    if (l == letter) return n;
  return "";
}

// Turns a record from check() into text: a score line, one row for each element in STAR order,
// then the notes.
std::string render_check(const Val& record) {
  std::vector<std::string> lines;
  lines.push_back("STAR " + vove::pystr(vove::get(record, "score")) + "/5   " +
                  vove::pystr(vove::get(record, "words")) + " words, about " +
                  vove::fmt_f(vove::to_float(vove::get(record, "minutes")), 1) + " minutes spoken");
  const Val found = vove::get(record, "found");
  for (const char* letter : LETTERS) {
    Val v = vove::get(found, letter);
    if (v.is_list()) {
      std::vector<std::string> parts;
      for (const Val& x : *v.l) {
        // At most three actions are shown; the record itself keeps them all.
        if (parts.size() == 3) break;
        parts.push_back(vove::pystr(x));
      }
      v = Val(vove::join(parts, "; "));
    }
    // Nine columns fit "Situation", the longest name, so the rows line up.
    std::string row = std::string("  ") + letter + " " + vove::ljust(element_name(letter), 9) + " ";
    if (vove::truthy(v)) {
      std::string text = vove::pystr(v);
      // Length is measured in code points: anything above 90 is cut to 87 plus three dots, which
      // makes 90 again and never splits a character.
      if (vove::cps(text).size() > 90) text = vove::cpslice(text, 0, 87) + "...";
      row += "yes: " + text;
    } else {
      row += "MISSING";
    }
    lines.push_back(row);
  }
  for (const Val& n : vove::iter(vove::get(record, "notes"))) lines.push_back("  - " + vove::pystr(n));
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::roduvi_interview
