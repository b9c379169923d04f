// The skill's CSV knowledge tables: where they are, how they are read and
// cached, and the registry of searchable domains.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "runtime/csv.h"
#include "runtime/files.h"
#include "runtime/tool.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

// The default applies only when the column is absent. An empty cell is returned as empty, and
// load() pads short records with empty cells, so for loaded tables the default shows up only when
// the header lacks the column.
std::string Row::get(const std::string& column, const std::string& def) const {
  for (const auto& [c, v] : cells)
    if (c == column) return v;
  return def;
}

// Each entry gives the name, the file, the columns that are indexed and the columns that are
// returned. The last two lists are independent: "gsap" searches Keywords without returning them.
// "style" and "typography" have to stay, since search() falls back to the first for unknown names
// and google_fonts() copies the second.
const std::vector<Domain>& domains() {
  static const std::vector<Domain> registry = [] {
    // Shared by "ux", "react" and "web", so a change here alters the output of three domains.
    const std::vector<std::string> ux_cols = {"Category",          "Issue",            "Platform",
                                              "Description",       "Do",               "Don't",
                                              "Code Example Good", "Code Example Bad", "Severity"};
    return std::vector<Domain>{
        {"style",
         "styles.csv",
         {"Style ID", "Style Category", "Aliases", "Keywords", "Best For", "Type", "AI Prompt Keywords"},
         {"Style ID", "Style Category", "Aliases", "Status", "Parent Style ID", "Preferred Mode", "Type", "Keywords",
          "Primary Colors", "Effects & Animation", "Best For", "Light Mode \xe2\x9c\x93", "Dark Mode \xe2\x9c\x93",
          "Performance", "Accessibility", "Framework Compatibility", "Complexity", "AI Prompt Keywords",
          "CSS/Technical Keywords", "Implementation Checklist", "Design System Variables", "rtl_level"}},
        {"color",
         "colors.csv",
         {"Product Type", "Notes"},
         {"Product Type", "Primary", "On Primary", "Secondary", "On Secondary", "Accent", "On Accent", "Background",
          "Foreground", "Card", "Card Foreground", "Muted", "Muted Foreground", "Border", "Destructive",
          "On Destructive", "Ring", "Notes"}},
        {"chart",
         "charts.csv",
         {"Data Type", "Keywords", "Best Chart Type", "When to Use", "When NOT to Use", "Accessibility Notes"},
         {"Data Type", "Keywords", "Best Chart Type", "Secondary Options", "When to Use", "When NOT to Use",
          "Data Volume Threshold", "Color Guidance", "Accessibility Grade", "Accessibility Risk",
          "Accessibility Notes", "A11y Fallback", "Library Recommendation", "Interactive Level"}},
        {"landing",
         "landing.csv",
         {"Pattern ID", "Pattern Name", "Aliases", "Keywords", "Conversion Optimization", "Section Order"},
         {"Pattern ID", "Pattern Name", "Aliases", "Keywords", "Section Order", "Primary CTA Placement",
          "Color Strategy", "Conversion Optimization"}},
        {"product",
         "products.csv",
         {"Product Type", "Keywords", "Primary Style Recommendation", "Key Considerations"},
         {"Product Type", "Keywords", "Primary Style Recommendation", "Secondary Styles", "Landing Page Pattern",
          "Dashboard Style (if applicable)", "Color Palette Focus", "rtl_level"}},
        {"ux", "ux-guidelines.csv", {"Category", "Issue", "Description", "Platform"}, ux_cols},
        {"typography",
         "typography.csv",
         {"Font Pairing Name", "Category", "Mood/Style Keywords", "Best For", "Heading Font", "Body Font"},
         {"Font Pairing Name", "Category", "Heading Font", "Body Font", "Mood/Style Keywords", "Best For",
          "Google Fonts URL", "CSS Import", "Tailwind Config", "Notes"}},
        {"icons",
         "icons.csv",
         {"Category", "Icon Name", "Keywords", "Best For", "Library"},
         {"Category", "Icon Name", "Keywords", "Library", "Import Code", "Usage", "Best For", "Style",
          "Semantic Role", "Allowed Contexts"}},
        {"gsap",
         "motion.csv",
         {"Category", "Intensity Tier", "Keywords", "Trigger"},
         {"Category", "Intensity Tier", "Trigger", "Duration", "Easing", "GSAP Snippet", "Framework Notes", "Do",
          "Don't", "Performance Notes"}},
        {"react", "react-performance.csv", {"Category", "Issue", "Keywords", "Description"}, ux_cols},
        {"web", "app-interface.csv", {"Category", "Issue", "Keywords", "Description"}, ux_cols},
    };
  }();
  return registry;
}

// The name may contain a subfolder, as in "stacks/react.csv".
std::string data_path(const std::string& name) { return vevazizov::skill_file(vove::path_join("data", name)); }

// The flag separates a file that could not be opened from one that is empty; both return an empty
// string.
std::string read_all(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open() || !in.good()) {
    ok = false;
    return "";
  }
  ok = true;
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  // A UTF-8 byte order mark would otherwise become part of the first header name, and lookups of
  // that column would fail. On text shorter than three bytes the comparison is simply unequal.
  if (text.compare(0, 3, "\xef\xbb\xbf") == 0) text.erase(0, 3);
  return text;
}

// Reads a table once per process and returns a reference into the cache. A file that could not be
// read is cached too, with loaded left unset, so it is not tried again even if it appears later.
const Table& load(const std::string& file) {
  static std::map<std::string, Table> cache;
  if (auto it = cache.find(file); it != cache.end()) return it->second;
  bool ok = false;
  const std::string text = read_all(data_path(file), ok);
  Table table;
  if (ok) {
    // A CSV error leaves before anything is cached for the name.
    const std::vector<std::vector<std::string>> records = vove::csv_rows(text, ',');
    // The first record names the columns. An empty file gives a table that is loaded but has
    // neither header nor rows, which callers treat differently from a missing one.
    if (!records.empty()) table.header = records[0];
    for (size_t r = 1; r < records.size(); ++r) {
      if (records[r].empty()) continue;
      Row row;
      row.cells.reserve(table.header.size());
      // The header sets the width of a row. With three columns, a record of two fields gets an
      // empty third cell, and a record of five loses its last two.
      for (size_t c = 0; c < table.header.size(); ++c)
        row.cells.emplace_back(table.header[c], c < records[r].size() ? records[r][c] : "");
      table.rows.push_back(std::move(row));
    }
    table.loaded = true;
  }
  // std::map keeps its elements in place, so references handed out earlier remain valid when
  // further tables are added.
  return cache.emplace(file, std::move(table)).first->second;
}

// Asks the file system on each call and leaves the cache alone. search() uses it to choose a
// fallback before load() would record the file as missing.
bool data_exists(const std::string& name) {
  struct stat st;
  return ::stat(data_path(name).c_str(), &st) == 0;
}

}  // namespace vevazizov::vexmo
