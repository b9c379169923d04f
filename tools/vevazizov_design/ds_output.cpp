// A generated design system as Markdown and as JSON, with the readers that
// the master file shares: palette roles, colour defaults, pattern name, mode
// labels and the motion block.
#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Renders one DesignSystem in two forms: format_markdown gathers lines and joins them, json_ds
// gathers finished members and joins those. Both read the cells through the same helpers for
// colours, pattern name and mode labels, so the two forms agree on these values and their
// fallbacks. They treat gaps differently: Markdown mostly drops a line without a value, while JSON
// keeps the key with an empty string. Nothing here changes the system or writes output; the text
// is returned to the caller.
const char* const LIGHT = "Light Mode \xe2\x9c\x93";
// The escaped bytes are a check mark in UTF-8. They belong to the column name, so the table's
// header has to match them byte for byte or the lookup finds no cell.
const char* const DARK = "Dark Mode \xe2\x9c\x93";

using Pairs = std::vector<std::pair<std::string, std::string>>;

// indent is the indentation of the line that holds the opening brace: with four spaces, the keys
// stand at six and the closing brace returns to four. Pairs keep their order, and duplicate keys
// would be written twice.
std::string json_pairs(const Pairs& pairs, const std::string& indent) {
  if (pairs.empty()) return "{}";
  std::string out = "{";
  // The comma goes in front of each pair but the first, so none is left dangling after the last.
  for (size_t i = 0; i < pairs.size(); ++i)
    out += std::string(i ? "," : "") + "\n" + indent + "  " + jstr(pairs[i].first) + ": " + jstr(pairs[i].second);
  return out + "\n" + indent + "}";
}

// Drops the eight characters of "--color-": "--color-on-primary" becomes "on-primary", then
// "on_primary". A name shorter than eight characters would make substr throw, so entries in
// color_entries must keep the prefix.
std::string color_key(const std::string& css_var) { return lower(replace_all(css_var.substr(8), "-", "_")); }

}  // namespace

std::string DesignSystem::color(const std::string& column, const std::string& fallback) const {
  // Read with an empty default and tested afterwards, so that a cell that is present but blank
  // gets the fallback just like a missing one.
  const std::string v = colors.get(column, "");
  return v.empty() ? fallback : v;
}

const std::vector<ColorEntry>& color_entries() {
  // Built on the first call and shared afterwards, which is why a reference can be returned. The
  // order here is the order of the Markdown table and of the JSON keys.
  static const std::vector<ColorEntry> entries = {
      {"Primary", "Primary", "--color-primary"},
      {"On Primary", "On Primary", "--color-on-primary"},
      {"Secondary", "Secondary", "--color-secondary"},
      {"On Secondary", "On Secondary", "--color-on-secondary"},
      {"Accent/CTA", "Accent", "--color-accent"},
      {"On Accent/CTA", "On Accent", "--color-on-accent"},
      {"Background", "Background", "--color-background"},
      {"Foreground", "Foreground", "--color-foreground"},
      {"Card", "Card", "--color-card"},
      {"Card Foreground", "Card Foreground", "--color-card-foreground"},
      {"Muted", "Muted", "--color-muted"},
      {"Muted Foreground", "Muted Foreground", "--color-muted-foreground"},
      {"Border", "Border", "--color-border"},
      {"Destructive", "Destructive", "--color-destructive"},
      {"On Destructive", "On Destructive", "--color-on-destructive"},
      {"Ring", "Ring", "--color-ring"},
  };
  return entries;
}

std::string color_or_default(const DesignSystem& system, const std::string& column) {
  // Stays empty for a role not named below, such as "Card" or "Ring". Without a palette value, the
  // Markdown table then has no row for it and the JSON shows an empty string.
  std::string def;
  if (column == "Primary") def = "#2563EB";
  else if (column == "Secondary") def = "#3B82F6";
  else if (column == "Accent") def = "#F97316";
  else if (column == "Background") def = "#F8FAFC";
  else if (column == "Foreground") def = "#1E293B";
  return system.color(column, def);
}

std::string pattern_name(const DesignSystem& system) {
  // Falls back in two steps: the reasoning's pattern if the row has no name, and the fixed text if
  // that is empty too.
  const std::string fallback = !system.reasoning.pattern.empty() ? system.reasoning.pattern : "Hero + Features + CTA";
  return system.pattern.get("Pattern Name", fallback);
}

std::pair<std::string, std::string> mode_labels(const DesignSystem& system) {
  const std::string light = system.style.get(LIGHT);
  std::string dark = system.style.get(DARK);
  const std::string lowered = lower(system.anti_patterns);
  // Searches the lowered text for either phrase, so "Dark Mode by default" among the anti-patterns
  // is enough to set the warning.
  const bool warn = lowered.find("dark mode") != std::string::npos || lowered.find("dark theme") != std::string::npos;
  // Qualifies a label that would otherwise contradict the advice to avoid dark mode: "supported"
  // becomes "supported, but avoid for this product". An empty label has nothing to qualify, and
  // "not-recommended" already says it.
  if (!dark.empty() && dark != "not-recommended" && warn) dark += ", but avoid for this product";
  return {light, dark};
}

// Appends to lines the caller already has. full adds blank lines around the code block and the
// performance notes; the short form suits the summary in format_markdown. Both end with an empty
// line, so the caller need not add a separator.
void motion_md(std::vector<std::string>& lines, const Row& row, bool full) {
  auto v = [&](const char* c) { return row.get(c); };
  lines.push_back("**" + v("Category") + "** (" + v("Intensity Tier") + ") \xe2\x80\x94 Trigger: " + v("Trigger") +
                  " | Duration: " + v("Duration") + " | Easing: `" + v("Easing") + "`");
  if (full) lines.push_back("");
  lines.push_back("```js");
  // Goes in as one element even if it spans several lines; joining leaves its own line breaks
  // alone.
  lines.push_back(v("GSAP Snippet"));
  lines.push_back("```");
  if (full) lines.push_back("");
  if (!v("Framework Notes").empty()) {
    if (full) {
      lines.push_back("**Framework notes:** " + v("Framework Notes"));
      lines.push_back("");
    } else {
      lines.push_back("*Framework notes: " + v("Framework Notes") + "*");
    }
  }
  if (!v("Do").empty()) lines.push_back("- \xe2\x9c\x85 " + v("Do"));
  if (!v("Don't").empty()) lines.push_back("- \xe2\x9d\x8c " + v("Don't"));
  if (full && !v("Performance Notes").empty()) lines.push_back("- \xe2\x9a\xa1 " + v("Performance Notes"));
  lines.push_back("");
}

std::string format_markdown(const DesignSystem& s) {
  std::vector<std::string> L;
  L.push_back("## Design System: " + s.project_name);
  L.push_back("");
  // Tested as a group so that the heading does not appear without a dial beneath it; the lambda
  // then skips the dials that are unset.
  if (s.variance || s.motion || s.density) {
    L.push_back("### Design Dials");
    auto dial = [&](const char* name, const std::optional<Dial>& d) {
      if (d) L.push_back(std::string("- **") + name + ":** " + std::to_string(d->value) + "/10 \xe2\x80\x94 " + d->label);
    };
    dial("Variance", s.variance);
    dial("Motion", s.motion);
    dial("Density", s.density);
    L.push_back("");
  }
  L.push_back("### Pattern");
  L.push_back("- **Name:** " + pattern_name(s));
  if (std::string v = s.pattern.get("Conversion Optimization"); !v.empty()) L.push_back("- **Conversion Focus:** " + v);
  // These fallback texts are repeated in json_ds, so a change here needs the same change there or
  // the two forms will disagree.
  L.push_back("- **CTA Placement:** " + s.pattern.get("Primary CTA Placement", "Above fold"));
  if (std::string v = s.pattern.get("Color Strategy"); !v.empty()) L.push_back("- **Color Strategy:** " + v);
  L.push_back("- **Sections:** " + s.pattern.get("Section Order", "Hero > Features > CTA"));
  L.push_back("");
  L.push_back("### Style");
  L.push_back("- **Name:** " + s.style.get("Style Category", "Minimalism"));
  const auto [light, dark] = mode_labels(s);
  // One label is enough to print the line; the other then appears as a blank after its word.
  if (!light.empty() || !dark.empty()) L.push_back("- **Mode Support:** Light " + light + " | Dark " + dark);
  if (std::string v = s.style.get("Keywords"); !v.empty()) L.push_back("- **Keywords:** " + v);
  if (std::string v = s.style.get("Best For"); !v.empty()) L.push_back("- **Best For:** " + v);
  const std::string perf = s.style.get("Performance"), access = s.style.get("Accessibility");
  if (!perf.empty() || !access.empty()) L.push_back("- **Performance:** " + perf + " | **Accessibility:** " + access);
  L.push_back("");
  L.push_back("### Colors");
  L.push_back("| Role | Hex | CSS Variable |");
  L.push_back("|------|-----|--------------|");
  for (const ColorEntry& e : color_entries())
    if (std::string hex = color_or_default(s, e.column); !hex.empty())
      L.push_back("| " + e.label + " | `" + hex + "` | `" + e.css_var + "` |");
  // The leading line break puts a blank line after the table; without it, Markdown would take the
  // notes as one more table row.
  if (std::string notes = s.colors.get("Notes"); !notes.empty()) L.push_back("\n*Notes: " + notes + "*");
  L.push_back("");
  L.push_back("### Typography");
  L.push_back("- **Heading:** " + s.typography.get("Heading Font", "Inter"));
  L.push_back("- **Body:** " + s.typography.get("Body Font", "Inter"));
  // Even the reasoning's mood may be empty, so the result is tested again before the line is
  // written.
  if (std::string mood = s.typography.get("Mood/Style Keywords", s.reasoning.typography_mood); !mood.empty())
    L.push_back("- **Mood:** " + mood);
  if (std::string v = s.typography.get("Best For"); !v.empty()) L.push_back("- **Best For:** " + v);
  if (std::string v = s.typography.get("Google Fonts URL"); !v.empty()) L.push_back("- **Google Fonts:** " + v);
  if (std::string v = s.typography.get("CSS Import"); !v.empty()) {
    L.push_back("- **CSS Import:**");
    L.push_back("```css");
    L.push_back(v);
    L.push_back("```");
  }
  L.push_back("");
  if (!s.key_effects.empty()) {
    L.push_back("### Key Effects");
    L.push_back(s.key_effects);
    L.push_back("");
  }
  // A system without a motion snippet has a row with no cells. Calling motion_md on it would print
  // a heading line full of gaps and an empty code block.
  if (!s.motion_snippet.cells.empty()) {
    L.push_back("### Motion");
    motion_md(L, s.motion_snippet, false);
  }
  if (!s.anti_patterns.empty()) {
    L.push_back("### Avoid (Anti-patterns)");
    // Anti-patterns arrive as one string joined by " + ": "Neon + Emojis" becomes "- Neon" and "-
    // Emojis" on separate lines. A plus sign without spaces around it does not split.
    L.push_back("- " + replace_all(s.anti_patterns, " + ", "\n- "));
    L.push_back("");
  }
  L.push_back("### Pre-Delivery Checklist");
  for (const char* item : {"No emojis as icons (use SVG: Heroicons/Lucide)", "cursor-pointer on all clickable elements",
                           "Hover states with smooth transitions (150-300ms)", "Light mode: text contrast 4.5:1 minimum",
                           "Focus states visible for keyboard nav", "prefers-reduced-motion respected",
                           "Responsive: 375px, 768px, 1024px, 1440px"})
    L.push_back(std::string("- [ ] ") + item);
  // As the last element, this makes the joined text end in a line break; cli adds another when it
  // prints.
  L.push_back("");
  return vove::join(L, "\n");
}

std::string json_ds(const DesignSystem& s, const std::optional<Persist>& persisted) {
  // Members sit two levels deep, inside the outer object and "design_system", hence four spaces.
  const std::string in = "    ";
  std::vector<std::string> m;
  // Writes the key as it is and expects value to be finished JSON, so keys must be plain literals
  // and text has to go through jstr first.
  auto member = [&](const char* key, const std::string& value) { m.push_back(in + "\"" + key + "\": " + value); };
  member("project_name", jstr(s.project_name));
  member("category", jstr(s.category));
  member("color_mode", jstr(s.color_mode));
  member("pattern", json_pairs({{"name", pattern_name(s)},
                                {"sections", s.pattern.get("Section Order", "Hero > Features > CTA")},
                                {"cta_placement", s.pattern.get("Primary CTA Placement", "Above fold")},
                                {"color_strategy", s.pattern.get("Color Strategy")},
                                {"conversion", s.pattern.get("Conversion Optimization")}},
                               in));
  const auto [light, dark] = mode_labels(s);
  member("style", json_pairs({{"id", s.style.get("Style ID", "minimalism-and-swiss-style")},
                              {"name", s.style.get("Style Category", "Minimalism")},
                              {"type", s.style.get("Type", "General")},
                              {"effects", s.style.get("Effects & Animation")},
                              {"keywords", s.style.get("Keywords")},
                              {"best_for", s.style.get("Best For")},
                              {"performance", s.style.get("Performance")},
                              {"accessibility", s.style.get("Accessibility")},
                              {"light_mode", light},
                              {"dark_mode", dark}},
                             in));
  Pairs colors;
  // The keys come from the CSS names, not the labels: "On Accent/CTA" yields "on_accent".
  for (const ColorEntry& e : color_entries()) colors.emplace_back(color_key(e.css_var), color_or_default(s, e.column));
  // Shares the object with the roles, so a palette role must not produce the key "notes".
  colors.emplace_back("notes", s.colors.get("Notes"));
  member("colors", json_pairs(colors, in));
  member("typography", json_pairs({{"heading", s.typography.get("Heading Font", "Inter")},
                                   {"body", s.typography.get("Body Font", "Inter")},
                                   {"mood", s.typography.get("Mood/Style Keywords", s.reasoning.typography_mood)},
                                   {"best_for", s.typography.get("Best For")},
                                   {"google_fonts_url", s.typography.get("Google Fonts URL")},
                                   {"css_import", s.typography.get("CSS Import")}},
                                  in));
  member("key_effects", jstr(s.key_effects));
  member("anti_patterns", jstr(s.anti_patterns));
  member("constraints", json_list(s.reasoning.constraints));
  member("reasoning_default", s.reasoning.reasoning_default ? "true" : "false");
  member("severity", jstr(s.reasoning.severity));
  member("motion_snippet", json_row(s.motion_snippet, in));
  // null says that no density was set, whereas a density with an empty scale gives {}.
  member("spacing_scale", s.density ? json_pairs(s.density->spacing_scale, in) : "null");
  // Joining puts commas between members and none after the last. "persistence" stands beside
  // "design_system", not inside it.
  std::string out = "{\n  \"design_system\": {\n" + vove::join(m, ",\n") + "\n  },\n  \"persistence\": ";
  // null means saving was not asked for; a save that was skipped still yields an object, with its
  // status.
  if (!persisted) {
    out += "null";
  } else {
    out += "{\"status\": " + jstr(persisted->status) + ", \"design_system_dir\": " + jstr(persisted->design_system_dir) +
           ", \"master_file\": " + jstr(persisted->master_file) + ", \"created_files\": " +
           json_list(persisted->created_files);
    // The message key appears only when there is text, so a reader of the JSON must treat it as
    // optional, unlike the keys before it.
    if (!persisted->message.empty()) out += ", \"message\": " + jstr(persisted->message);
    out += "}";
  }
  return out + "\n}";
}

}  // namespace vevazizov::vexmo
