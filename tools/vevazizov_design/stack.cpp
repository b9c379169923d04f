// The stack search: one technology stack's guideline table, rows chosen by
// status (current, or deprecated when the query asks for legacy patterns; for
// shadcn also by base library), a one-word query naming one row answered
// directly, otherwise ranked with BM25.
#include <cctype>
#include <set>

#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which bytes above
// 0x7F can be as plain char.
bool blocks(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Tested in a fixed order, so a query with both "base ui" and "radix" gives "base". The query is
// lower-cased first, which is why "asChild" is looked for as "aschild". An empty key means no
// library was named.
std::string lib_key(const std::string& query) {
  const std::string n = normalize(lower(query));
  if (n.find("base ui") != std::string::npos) return "base";
  if (n.find("react aria") != std::string::npos) return "aria";
  if (n.find("radix") != std::string::npos || n.find("aschild") != std::string::npos) return "radix";
  return "";
}

// Looks for a "base=" list that ends at a semicolon or at the end of the text. In
// "v4;base=radix|aria" the list is "radix|aria", so both "radix" and "aria" match. The character
// before "base=" must not be a word character, which rules out "database=". A row without such a
// list matches no key.
bool applies_to_library(const Row& row, const std::string& key) {
  const std::string v = lower(row.get("Applies To"));
  if (v.size() < 5) return false;
  const size_t at = v.find("base=");
  if (at == std::string::npos || is_word(cp_before(v, at))) return false;
  const size_t end = v.find(';', at + 5);
  for (const std::string& part : vove::split(v.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5), "|"))
    if (part == key) return true;
  return false;
}

}  // namespace

// The names are both the accepted values and the file names under stacks/. search_stack() checks
// against this list before loading, so a new stack needs an entry here and a CSV of the same name.
const std::vector<std::string>& stacks() {
  static const std::vector<std::string> s = {
      "react",   "nextjs",  "vue",         "svelte", "zolva",          "swiftui", "react-native", "flutter",
      "nuxtjs",  "nuxt-ui", "html-tailwind", "shadcn", "jetpack-compose", "threejs", "angular",    "laravel",
      "javafx",  "wpf",     "winui",       "avalonia", "uno",           "uwp"};
  return s;
}

// These strings must equal the CSV headers exactly: Row::get() compares whole names and quietly
// returns its default for a column it does not find.
const std::vector<std::string>& stack_search_cols() {
  static const std::vector<std::string> c = {"Category", "Guideline", "Description", "Do",
                                             "Don't",    "Code Good", "Code Bad"};
  return c;
}

// The searched columns plus severity, link, library, status and date, which are shown but do not
// influence the ranking.
const std::vector<std::string>& stack_output_cols() {
  static const std::vector<std::string> c = {"Category", "Guideline", "Description", "Do",          "Don't",  "Code Good",
                                             "Code Bad", "Severity",  "Docs URL",    "Applies To", "Status", "Verified At"};
  return c;
}

// Finds the word where neither neighbour is an ASCII letter, digit or underscore. "useEffect" is
// found in "useEffect(" but not in "useEffectEvent". A rejected position does not end the search,
// which resumes one byte further on.
bool ci_bounded(const std::string& text_in, const std::string& word_in) {
  const std::string text = lower(text_in), word = lower(word_in);
  if (text.size() < word.size()) return false;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && blocks(static_cast<unsigned char>(text[at - 1]));
    const size_t end = at + word.size();
    const bool after = end < text.size() && blocks(static_cast<unsigned char>(text[end]));
    if (!before && !after) return true;
  }
  return false;
}

// The three loops are kept apart so that priority does not depend on word order: wording about
// moving on beats "deprecated" and "legacy" wherever it stands. "replace legacy navigation" gives
// false, "legacy navigation" gives true. The rfind calls test for a prefix, so "migrating" and
// "migration" both count.
bool requests_legacy(const std::string& query, const std::string& stack) {
  if (stack == "uwp") return true;
  const std::vector<std::string> w = words(normalize(lower(query)));
  for (const std::string& x : w)
    if (x.rfind("migrat", 0) == 0 || x.rfind("upgrad", 0) == 0 || x.rfind("replac", 0) == 0) return false;
  for (const std::string& x : w)
    if (x == "modern" || x == "instead" || x == "current") return false;
  for (const std::string& x : w)
    if (x == "deprecated" || x == "legacy") return true;
  return false;
}

Result search_stack(const std::string& query, const std::string& stack, int32_t max_results) {
  Result r;
  r.domain = "stack";
  r.stack = stack;
  r.query = query;
  r.file = "stacks/" + stack + ".csv";
  bool known = false;
  for (const std::string& s : stacks()) known = known || s == stack;
  if (!known) {
    r.error = "Unknown stack: " + stack + ". Available: " + vove::join(stacks(), ", ");
    return r;
  }
  const Table& table = load(r.file);
  if (!table.loaded) {
    r.error = "Stack file not found: " + data_path(r.file);
    return r;
  }
  std::set<std::string> statuses;
  // The statuses present in the table decide which filter is used below. "unverified" stands in
  // when the table has no Status column.
  for (const Row& row : table.rows) statuses.insert(row.get("Status", "unverified"));
  const bool legacy = requests_legacy(query, stack);
  RowFilter filter;
  // A query of three distinct terms with one known reaches exactly 1/3 and passes, since the
  // coverage test is a strict less-than.
  Threshold threshold{3.6, 1.0 / 3};
  // Deprecated rows are searched without limits beyond a positive best score.
  if (legacy && statuses.count("deprecated")) {
    filter = [](const Row& row) { return row.get("Status") == "deprecated"; };
    threshold = {0, 0};
  } else if (legacy && stack != "wpf" && stack != "uno" && stack != "uwp") {
    filter = [](const Row&) { return false; };
  } else if (statuses.count("active")) {
    filter = [](const Row& row) { return row.get("Status") == "active"; };
  } else {
    // Without active rows, whatever is not deprecated is used, including unverified rows.
    filter = [](const Row& row) { return row.get("Status") != "deprecated"; };
  }
  if (stack == "shadcn")
    if (const std::string key = lib_key(query); !key.empty()) {
      // The previous filter is copied and captured by value. A lambda that referred to filter
      // itself would call itself without end once assigned.
      RowFilter inner = filter;
      filter = [inner, key](const Row& row) { return applies_to_library(row, key) && inner(row); };
    }
  const std::string q = vove::strip(query);
  // A single word of six or more characters may name one guideline directly. Category is not among
  // the columns checked, so a word found only there does not count.
  if (vove::cplen(q) >= 6 && q.find_first_of(" \t\n\r") == std::string::npos) {
    static constexpr const char* EXACT[] = {"Guideline", "Description", "Do", "Don't", "Code Good", "Code Bad"};
    const Row* first = nullptr;
    size_t count = 0;
    for (const Row& row : table.rows) {
      if (!filter(row)) continue;
      for (const char* col : EXACT)
        if (ci_bounded(row.get(col), q)) {
          // The break keeps count a number of rows, not of cells: a row with the word in both "Do"
          // and "Code Good" is counted once.
          if (count++ == 0) first = &row;
          break;
        }
    }
    // Only a unique row is answered directly. With two or more, the ranking has to decide between
    // them.
    if (count == 1) {
      r.results.push_back(project(*first, stack_output_cols()));
      return r;
    }
  }
  // The filter runs before indexing here, so the weights come from accepted rows only and no
  // predicate is passed. If no row is accepted, the hit has no index and there are no suggestions
  // either.
  std::vector<Row> accepted;
  for (const Row& row : table.rows)
    if (filter(row)) accepted.push_back(row);
  const CsvHit hit =
      search_csv(accepted, stack_search_cols(), stack_output_cols(), query, max_results, threshold, "", RowFilter());
  r.results = hit.rows;
  if (r.results.empty()) r.suggestions = suggest_terms(hit.index.get(), query, threshold);
  return r;
}

}  // namespace vevazizov::vexmo
