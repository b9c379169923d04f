// The text layer of the clause scanner: the document cut into chunks, the
// small pattern and number readers the rules use, and the finding record with
// its excerpt.
#include <cstdlib>
#include <string_view>

#include "runtime/floatfmt.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

namespace {

// Supplies the text tools under the clause rules. chunks cuts the document into one-line clauses,
// rx searches them, and amount_before and to_num read numbers written in figures or in words. The
// word grammar is built once from the fragments below and serves both to find a number and to
// check it before words_value adds it up. finding packs a rule's result with a quote cut by
// excerpt.
constexpr NumWord kWords[] = {
    {"one", 1},        {"two", 2},         {"three", 3},      {"four", 4},      {"five", 5},
    {"six", 6},        {"seven", 7},       {"eight", 8},      {"nine", 9},      {"ten", 10},
    {"eleven", 11},    {"twelve", 12},     {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15},
    {"sixteen", 16},   {"seventeen", 17},  {"eighteen", 18},  {"nineteen", 19}, {"twenty", 20},
    {"thirty", 30},    {"forty", 40},      {"fifty", 50},     {"sixty", 60},    {"seventy", 70},
    {"eighty", 80},    {"ninety", 90},     {"hundred", 100},
};

// The words that may follow a tens word after a hyphen or a space.
constexpr const char* kUnits = "(?:one|two|three|four|five|six|seven|eight|nine)";
// "Ten" belongs with the teens because, like them, it takes no unit word after it.
constexpr const char* kTeens =
    "(?:eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|ten)";
constexpr const char* kTens = "(?:twenty|thirty|forty|fifty|sixty|seventy|eighty|ninety)";

// Written numbers up to 999: "seventy-five", "twenty one", "one hundred and
// eighty". Longer forms come first so that a match takes the whole number.
const std::string& words_pattern() {
  static const std::string p = [] {
    // Tens come first so that "seventy-five" is tried whole before the units could settle for
    // "seven".
    const std::string below100 = std::string("(?:") + kTens + "(?:[- ]" + kUnits + ")?|" + kTeens + "|" + kUnits + ")";
    return "(?:" + std::string(kUnits) + " hundred(?: (?:and )?" + below100 + ")?|" + below100 + ")";
  }();
  return p;
}

std::optional<long long> word_value(std::string_view w) {
  for (const NumWord& nw : kWords)
    if (w == nw.word) return nw.value;
  return std::nullopt;
}

// The value of a written number that the word grammar accepts; nothing for
// any other text.
std::optional<double> words_value(const std::string& text) {
  // The anchors demand that the whole text is a number, so "two days" gives nothing instead of 2.
  if (!vove::re::compile("^" + words_pattern() + "$").match_at(vove::to_u32(text)).matched) return std::nullopt;
  long long total = 0;
  for (const std::string& piece : vove::re::compile("[ -]").split(text)) {
    if (piece == "and" || piece.empty()) continue;
    if (piece == "hundred") {
      // Hundred multiplies what came before it and the other words add. "One hundred and eighty"
      // runs 1, 100, 180.
      total *= 100;
      continue;
    }
    total += word_value(piece).value_or(0);
  }
  return static_cast<double>(total);
}

// Gives 0 when the text does not begin with a digit, so a caller cannot tell that case from a
// written 0.
double leading_number(const std::string& text) {
  vove::re::Match m = vove::re::compile("\\d+(?:\\.\\d+)?").match_at(vove::to_u32(seed::ascii_digits(text)));
  return m.matched ? std::strtod(m.group(0).c_str(), nullptr) : 0.0;
}

}  // namespace

// A blank line ends a chunk, and so does a line that opens with a numbered heading or a short
// capitalised label and colon, such as "2. Board" or "Dividends: none". The heading test needs the
// capitals, so it must run before any lowering.
std::vector<std::string> chunks(const std::string& text) {
  static const std::string heading =
      "^\\s*(\\d+(\\.\\d+)*[.)]\\s+[A-Z]|[A-Z][A-Za-z0-9 /&'()-]{2,48}:\\s)";
  const vove::re::Regex& head = vove::re::compile(heading);
  std::vector<std::string> out;
  std::vector<std::string> block;
  auto flush = [&] {
    if (block.empty()) return;
    std::string joined;
    for (size_t i = 0; i < block.size(); ++i) joined += (i ? " " : "") + block[i];
    std::string text_out;
    // Wrapped lines and repeated spaces become single spaces, which lets a rule's pattern match
    // across the original line breaks.
    for (const std::string& w : vove::split_ws(joined)) text_out += (text_out.empty() ? "" : " ") + w;
    if (!text_out.empty()) out.push_back(text_out);
    block.clear();
  };
  for (const std::string& line : vove::split(vove::replace_all(text, "\r\n", "\n"), "\n", -1)) {
    if (vove::strip(line).empty()) {
      flush();
      continue;
    }
    if (!block.empty() && head.match_at(vove::to_u32(line)).matched) flush();
    block.push_back(line);
  }
  // The last clause may have no blank line after it and would be lost without this call.
  flush();
  return out;
}

// Converts the text on each call; callers with many patterns should convert once and use the other
// overload.
bool rx(const std::string& pattern, const std::string& text) { return rx(pattern, vove::to_u32(text)); }

bool rx(const std::string& pattern, const std::vector<std::uint32_t>& text) {
  return vove::re::compile(pattern).search(text).matched;
}

const std::vector<NumWord>& NUMWORDS() {
  static const std::vector<NumWord> w(std::begin(kWords), std::end(kWords));
  return w;
}

const std::string& NUM() {
  // A written number never starts inside a hyphenated compound, so the "five"
  // of "seventy-five" is not read on its own.
  static const std::string n = "(\\d+(?:\\.\\d+)?|(?<![\\w-])" + words_pattern() + ")";
  return n;
}

std::optional<double> amount_before(const std::string& unit, const std::string& text) {
  return amount_before(unit, vove::to_u32(text));
}

// Returns the first number that stands before the unit, or nothing. The unit is pasted in as a
// pattern, so alternatives in it need their own group.
std::optional<double> amount_before(const std::string& unit, const std::vector<std::uint32_t>& text) {
  const std::string pattern = "\\b" + NUM() +
                              "\\s*(?:\\(\\s*(\\d+(?:\\.\\d+)?)\\s*\\)\\s*)?(?:business\\s+|calendar\\s+)?" + unit;
  vove::re::Match m = vove::re::compile(pattern).search(text);
  if (!m.matched) return std::nullopt;
  const std::string in_parens = m.group(2);
  // A figure in brackets wins over the words before it: "thirty (30) days" is read from the 30.
  if (!in_parens.empty()) return std::strtod(seed::ascii_digits(in_parens).c_str(), nullptr);
  return to_num(m.group(1));
}

double to_num(const std::string& text) {
  const std::string low = vove::lower(text);
  if (std::optional<double> v = words_value(low)) return *v;
  return leading_number(low);
}

// Reads digits or the words one to nine, matched exactly in lower case. Other text gives nothing,
// which the board rule treats as zero.
std::optional<long long> n_of(const std::string& text) {
  if (vove::isdigit_str(text)) return std::strtoll(seed::ascii_digits(text).c_str(), nullptr, 10);
  constexpr std::string_view W[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  for (size_t i = 0; i < std::size(W); ++i)
    if (text == W[i]) return static_cast<long long>(i + 1);
  return std::nullopt;
}

vove::Val finding(const std::string& key, const std::string& clause, const std::string& severity,
                  const std::string& note, const std::string& ask, const std::string& chunk,
                  const std::string& anchor) {
  return seed::obj({{"key", vove::Val(key)},
                    {"clause", vove::Val(clause)},
                    {"severity", vove::Val(severity)},
                    {"note", vove::Val(note)},
                    {"ask", vove::Val(ask)},
                    {"excerpt", vove::Val(excerpt(chunk, anchor, 240))}});
}

// Quotes the first sentence in which the pattern is found, in its original case.
std::string excerpt(const std::string& text, const std::string& pattern, long long width) {
  std::vector<std::string> candidates = vove::re::compile("(?<=\\.)\\s+(?=[A-Z(])").split(text);
  // The whole text is tried last, for a match that runs across a sentence end.
  candidates.push_back(text);
  const vove::re::Regex& anchor = vove::re::compile(pattern);
  for (const std::string& c : candidates) {
    vove::re::Match m = anchor.search(vove::to_u32(vove::lower(c)));
    if (!m.matched) continue;
    const long long n = static_cast<long long>(vove::to_u32(c).size());
    if (n <= width) return c;
    // Leaves a third of the width before the match, but never runs past the end. With width 240
    // and 600 characters, a match at 300 starts the quote at 220; one at 580 starts it at 360, so
    // only the front gets dots.
    long long start = std::min(m.start(0) - width / 3, n - width);
    if (start < 0) start = 0;
    std::string piece = vove::strip(vove::cpslice(c, start, start + width));
    if (start > 0) piece = "..." + piece;
    if (start + width < n) piece += "...";
    return piece;
  }
  // With no match anywhere, the opening of the text serves as the quote.
  return vove::cpslice(text, 0, width);
}

std::string num_text(double x) { return vove::fmt_g(x, 6); }

}  // namespace vevazizov::seed_terms
