// Search results as Markdown for agents and people, and as JSON.
#include <string_view>

#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Renders a search Result either as Markdown through format_result or as JSON through json_result.
// The Markdown side passes each value through shown, which shortens long text except in the
// columns listed here, where a cut would spoil code or configuration meant for copying. The JSON
// side keeps values at full length and builds its output by hand from jstr, json_row and
// json_list.
constexpr std::string_view UNTRUNCATED[] = {"Code Example Good", "Code Example Bad",        "Code Good",
                                            "Code Bad",          "Implementation Checklist", "Design System Variables",
                                            "CSS Import",        "Tailwind Config",          "GSAP Snippet"};
// Counted with cplen rather than size(), and cut by cpslice in shown; both must use the same unit.
constexpr size_t SHOWN = 300;

bool untruncated(const std::string& column) {
  for (std::string_view c : UNTRUNCATED)
    if (column == c) return true;
  return false;
}

// A value of exactly 300 stays whole; one of 301 is cut to 300 and gets "..." on top of that, so
// the printed text can reach 303.
std::string shown(const std::string& column, const std::string& value, bool full) {
  if (full || untruncated(column) || vove::cplen(value) <= SHOWN) return value;
  return vove::cpslice(value, 0, SHOWN) + "...";
}

}  // namespace

// Printed only: readable UTF-8, with what would drive the terminal escaped.
std::string jstr(const std::string& text) { return vove::jstr(text, false, true); }

// An error replaces the entire output. Otherwise a non-empty stack selects the stack heading, and
// the domain heading with its detection note is used only without one.
std::string format_result(const Result& r, bool full) {
  if (!r.error.empty()) return "Error: " + r.error;
  std::vector<std::string> lines;
  if (!r.stack.empty()) {
    lines.push_back("## Vexmora Kit Stack Guidelines");
    lines.push_back("**Stack:** " + r.stack + " | **Query:** " + r.query);
  } else {
    std::string label = r.domain;
    if (r.auto_detected) {
      label += " (auto-detected";
      if (!r.runner_up_domain.empty()) label += ", runner-up: " + r.runner_up_domain;
      label += ")";
    }
    lines.push_back("## Vexmora Kit Search Results");
    lines.push_back("**Domain:** " + label + " | **Query:** " + r.query);
  }
  // The newline inside this string and the one added by join together make the blank line before
  // the results.
  lines.push_back("**Source:** " + r.file + " | **Found:** " + std::to_string(r.results.size()) + " results\n");
  if (r.results.empty()) {
    // A redirect explains the empty result by itself, so the general advice and the suggestions
    // are left out.
    if (!r.redirect_domain.empty()) {
      lines.push_back("This legacy style label is now modeled in the `" + r.redirect_domain + "` domain as `" +
                      r.redirect_id + "`. Search that domain instead of treating a page composition as a visual style.");
    } else {
      lines.push_back(
          "No matches. This is not a match with an empty value -- the query did not hit the database. Retry with "
          "broader/different keywords before falling back to general defaults, and say explicitly that no database "
          "match was found if you do fall back.");
      if (!r.suggestions.empty()) lines.push_back("**Closest known terms:** " + vove::join(r.suggestions, ", "));
    }
  } else {
    for (size_t i = 0; i < r.results.size(); ++i) {
      lines.push_back("### Result " + std::to_string(i + 1));
      for (const auto& [column, value] : r.results[i].cells)
        lines.push_back("- **" + column + ":** " + shown(column, value, full));
      lines.push_back("");
    }
  }
  return vove::join(lines, "\n");
}

// indent is that of the closing brace; members stand two spaces deeper. The opening brace gets
// none, because the caller has already placed it. Cells keep their column order.
std::string json_row(const Row& row, const std::string& indent) {
  if (row.cells.empty()) return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < row.cells.size(); ++i) {
    out += indent + "  " + jstr(row.cells[i].first) + ": " + jstr(row.cells[i].second);
    out += i + 1 < row.cells.size() ? ",\n" : "\n";
  }
  return out + indent + "}";
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + jstr(items[i]);
  return out + "]";
}

std::string json_result(const Result& r) {
  std::vector<std::string> entries;
  // The value must already be JSON, so strings go through jstr first while counts, arrays and true
  // are passed as they are. Collecting entries and joining them at the end lets optional keys drop
  // out without a stray comma.
  auto add = [&](const char* key, const std::string& value) { entries.push_back(std::string("  \"") + key + "\": " + value); };
  if (!r.error.empty()) add("error", jstr(r.error));
  add("domain", jstr(r.domain));
  if (!r.stack.empty()) add("stack", jstr(r.stack));
  add("query", jstr(r.query));
  add("file", jstr(r.file));
  add("count", std::to_string(r.results.size()));
  std::string results = "[";
  for (size_t i = 0; i < r.results.size(); ++i) results += std::string(i ? "," : "") + "\n    " + json_row(r.results[i], "    ");
  // An empty list closes on the same line as "[]"; otherwise the bracket goes on its own line
  // under the rows.
  results += r.results.empty() ? "]" : "\n  ]";
  add("results", results);
  if (r.auto_detected) {
    add("auto_detected", "true");
    if (!r.runner_up_domain.empty()) add("runner_up_domain", jstr(r.runner_up_domain));
  }
  if (!r.redirect_domain.empty())
    add("redirect", "{\"domain\": " + jstr(r.redirect_domain) + ", \"id\": " + jstr(r.redirect_id) + "}");
  // Present only for a search that ran and found nothing. The key then appears even if the list is
  // empty.
  if (r.results.empty() && r.error.empty()) add("suggestions", json_list(r.suggestions));
  return "{\n" + vove::join(entries, ",\n") + "\n}";
}

}  // namespace vevazizov::vexmo
