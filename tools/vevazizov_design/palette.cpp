// The look of a generated design system: the live style row a name denotes,
// the winning style, whether the design is dark, the palette (derived dark
// when the category's palette is light) and the anti-patterns kept in dark
// mode.
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

constexpr std::string_view DARK_REQUEST[] = {"dark mode", "dark theme", "dark ui",   "dark-mode",
                                             "darkmode",  "night mode", "midnight", "oled"};
constexpr std::string_view DARK_PRIMARY[] = {"dark mode primary", "dark primary",   "dark-only",
                                             "dark only",         "dark preferred", "dark focused",
                                             "dark-first",        "dark rich",      "light mode only as exception"};

// Plain substring search, so a phrase is also found inside a longer word. The phrases are
// lowercase, and callers must lowercase the text first.
bool contains_any(const std::string& text, const std::string_view* phrases, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (text.find(phrases[i]) != std::string::npos) return true;
  return false;
}

std::set<std::string> word_set(const std::string& text) {
  const std::vector<std::string> w = words(text);
  return {w.begin(), w.end()};
}

// Overwrites the first cell of that name in place, which keeps the column order, and appends the
// column when the row lacks it.
void set_cell(Row& row, const std::string& column, const std::string& value) {
  for (auto& cell : row.cells)
    if (cell.first == column) {
      cell.second = value;
      return;
    }
  row.cells.emplace_back(column, value);
}

// Contrast ratio of two luminances in either order, from 1 for equal values up to 21 for black on
// white.
double ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

}  // namespace

const Row* resolve_style(const std::string& name) {
  // Built on the first call and kept for later ones. It stores pointers to the rows that load
  // returns, so those rows must stay in place as long as the map is used.
  static std::map<std::string, const Row*> lookup;
  if (lookup.empty()) {
    for (const Row& row : load("styles.csv").rows) {
      std::vector<std::string> names = {row.get("Style ID"), row.get("Style Category")};
      for (const std::string& a : vove::split(row.get("Aliases"), "|")) names.push_back(a);
      // Keys are trimmed and lowercased like the name looked up below. When two rows share a name,
      // the later row takes the key.
      for (const std::string& n : names)
        if (std::string key = lower(vove::strip(n)); !key.empty()) lookup[key] = &row;
    }
  }
  auto it = lookup.find(lower(vove::strip(name)));
  if (it == lookup.end()) return nullptr;
  const Row* row = it->second;
  std::set<std::string> visited;
  for (;;) {
    if (row->get("Status", "active") != "deprecated") return row;
    const std::string id = row->get("Style ID"), parent = row->get("Parent Style ID");
    // Each deprecated style on the way up is recorded by ID. If A names B as parent and B names A,
    // the second visit to A fails to insert and ends the loop with null; a missing parent ends it
    // too.
    if (parent.empty() || !visited.insert(id).second) return nullptr;
    auto next = lookup.find(lower(parent));
    if (next == lookup.end()) return nullptr;
    row = next->second;
  }
}

// A term that names a live style decides at once, the earliest term first, and that row comes from
// the style table rather than from rows. Otherwise the rows are scored, and if none scores above
// zero the first row stands.
Row select_best(const std::vector<Row>& rows, const std::vector<std::string>& terms) {
  if (rows.empty()) return Row();
  if (terms.empty()) return rows[0];
  for (const std::string& t : terms)
    if (const Row* named = resolve_style(t); named && named->get("Status", "active") != "deprecated") return *named;
  size_t best = 0;
  int64_t best_score = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string text;
    for (const auto& [c, v] : rows[i].cells) text += lower(c) + " " + lower(v) + " ";
    const std::set<std::string> category = word_set(lower(rows[i].get("Style Category")));
    const std::set<std::string> keywords = word_set(lower(rows[i].get("Keywords")));
    int64_t score = 0;
    for (const std::string& t : terms) {
      const std::set<std::string> tw = word_set(lower(t));
      // Starts false for a term without words; otherwise the empty loop would leave it true and
      // give every row ten points.
      bool all_category = !tw.empty(), any_keyword = false, any_text = false;
      for (const std::string& w : tw) {
        all_category = all_category && category.count(w) > 0;
        any_keyword = any_keyword || keywords.count(w) > 0;
        any_text = any_text || text.find(w) != std::string::npos;
      }
      // A term earns only its highest tier: 10 if all its words are in the category, 3 if one is a
      // keyword, 1 if one occurs anywhere in the row. One category match thus outweighs three
      // keyword matches, 10 to 9.
      score += all_category ? 10 : any_keyword ? 3 : any_text ? 1 : 0;
    }
    // The strict comparison keeps the earlier row on a tie.
    if (score > best_score) best_score = score, best = i;
  }
  return rows[best];
}

bool query_wants_dark(const std::string& query) {
  return contains_any(lower(query), DARK_REQUEST, std::size(DARK_REQUEST));
}

// An explicit preferred mode settles the matter. Only without one are the two mode columns read,
// first as an exact pair of values and then for phrases that mark dark as the main mode.
bool style_dark_primary(const Row& style) {
  if (style.cells.empty()) return false;
  const std::string preferred = lower(vove::strip(style.get("Preferred Mode")));
  if (preferred == "light") return false;
  if (preferred == "dark") return true;
  const std::string light = style.get("Light Mode \xe2\x9c\x93"), dark = style.get("Dark Mode \xe2\x9c\x93");
  if (light == "not-recommended" && dark == "supported") return true;
  return contains_any(lower(light + " " + dark), DARK_PRIMARY, std::size(DARK_PRIMARY));
}

std::optional<double> luminance(const std::string& color) {
  std::string t = vove::strip(color);
  t.erase(0, t.find_first_not_of('#') == std::string::npos ? t.size() : t.find_first_not_of('#'));
  // Doubles each digit of the short form, so "#abc" becomes "aabbcc". Both counts must be three,
  // so a single character of three bytes is not split.
  if (vove::cplen(t) == 3 && t.size() == 3) t = std::string{t[0], t[0], t[1], t[1], t[2], t[2]};
  if (t.size() != 6) return std::nullopt;
  double ch[3];
  for (int i = 0; i < 3; ++i) {
    const char a = t[2 * i], b = t[2 * i + 1];
    // Checked before std::stoi, which would throw on a pair without a leading hex digit and would
    // accept a pair with only one.
    if (!std::isxdigit(static_cast<unsigned char>(a)) || !std::isxdigit(static_cast<unsigned char>(b)))
      return std::nullopt;
    const double c = std::stoi(t.substr(2 * i, 2), nullptr, 16) / 255.0;
    // Undoes the sRGB gamma curve, since the weights below apply to linear light. They add up to
    // 1, so white gives 1.0 and black 0.
    ch[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
}

bool palette_dark(const Row& palette) {
  const std::optional<double> l = luminance(palette.get("Background"));
  // A background that cannot be read counts as not dark.
  return l && *l < 0.18;
}

Row derive_dark(const Row& palette) {
  Row out = palette;
  const std::optional<double> base = luminance("#0F172A");
  std::string ring = "#60A5FA";
  // Takes the first of the palette's own colours with at least 3:1 contrast against the new
  // background, which means a luminance of about 0.126 or more. If none qualifies, the preset ring
  // colour stays.
  for (const std::string& c : {palette.get("Ring"), palette.get("Accent"), palette.get("Primary"),
                               std::string("#60A5FA")}) {
    const std::optional<double> l = luminance(c);
    if (l && base && ratio(*l, *base) >= 3.0) {
      ring = c;
      break;
    }
  }
  // Only these surface, text, border and ring cells change; Primary, Accent and the other columns
  // keep the values of the category.
  const std::pair<const char*, std::string> cells[] = {
      {"Background", "#0F172A"}, {"Foreground", "#F8FAFC"},       {"Card", "#111827"},
      {"Card Foreground", "#F8FAFC"}, {"Muted", "#1E293B"},       {"Muted Foreground", "#CBD5E1"},
      {"Border", "#334155"},     {"Ring", ring},
  };
  for (const auto& [column, value] : cells) set_cell(out, column, value);
  return out;
}

// A row for the category always wins and is darkened if dark mode needs it. Without one, dark mode
// takes the first palette that is already dark; failing that, the first row is returned unchanged.
Row pick_palette(const std::vector<Row>& rows, const std::string& color_mode, const std::string& category) {
  if (rows.empty()) return Row();
  for (const Row& row : rows)
    if (row.get("Product Type") == category)
      return color_mode == "dark" && !palette_dark(row) ? derive_dark(row) : row;
  if (color_mode == "dark")
    for (const Row& row : rows)
      if (palette_dark(row)) return row;
  return rows[0];
}

std::string filter_anti(const std::string& anti_patterns, const std::string& color_mode) {
  if (color_mode != "dark" || anti_patterns.empty()) return anti_patterns;
  std::vector<std::string> kept;
  for (const std::string& piece : vove::split(anti_patterns, "+")) {
    const std::string l = lower(piece);
    // Advice against dark mode would contradict a dark design, so such pieces are dropped: "A + No
    // dark mode + B" becomes "A + B". The lowercase copy is only for the test; kept pieces retain
    // their case.
    if (l.find("dark mode") != std::string::npos || l.find("dark theme") != std::string::npos) continue;
    if (std::string s = vove::strip(piece); !s.empty()) kept.push_back(s);
  }
  return vove::join(kept, " + ");
}

}  // namespace vevazizov::vexmo
