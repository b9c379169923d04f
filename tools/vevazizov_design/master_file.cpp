// MASTER.md: the project's design rules as one Markdown template filled from
// the design system (palette, typography, spacing by density, component CSS,
// style, pattern, motion, anti-patterns, checklist).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// A token outside the table gets an empty string, which leaves its Usage cell blank instead of
// failing.
std::string_view usage_of(const std::string& token) {
  static constexpr std::pair<std::string_view, std::string_view> USAGE[] = {
      {"xs", "Tight gaps"},    {"sm", "Icon gaps, inline spacing"}, {"md", "Standard padding"},
      {"lg", "Section padding"}, {"xl", "Large gaps"},            {"2xl", "Section margins"},
      {"3xl", "Hero padding"}};
  for (const auto& [t, u] : USAGE)
    if (token == t) return u;
  return "";
}

std::string rem_of(const std::string& size) {
  char buf[32];
  // atof reads the leading number and stops at the unit, and 0.0625 is 1/16, for a root size of
  // 16px. "24px" gives 1.5, and %g prints it without trailing zeros. Text with no leading number
  // gives 0.
  std::snprintf(buf, sizeof buf, "%g", std::atof(size.c_str()) * 0.0625);
  return buf;
}

// Appends a run of fixed lines. Lines that carry a value from the design are pushed one by one
// between these runs.
void add(std::vector<std::string>& L, std::initializer_list<const char*> lines) {
  for (const char* l : lines) L.emplace_back(l);
}

}  // namespace

std::string local_now() {
  std::string t = vove::now_local_iso();
  // In an ISO timestamp the date fills positions 0 to 9, so position 10 is the separator before
  // the time. The size test keeps a shorter string from being indexed past its end.
  if (t.size() > 10) t[10] = ' ';
  return t;
}

// Pieces are trimmed and blank ones dropped, so "A + + B" gives two items.
std::vector<std::string> split_plus(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& piece : vove::split(text, "+"))
    if (std::string s = vove::strip(piece); !s.empty()) out.push_back(s);
  return out;
}

// Picks the text colour for a button with a transparent background, where the label sits on the
// page background itself.
std::string outline_text_color(const DesignSystem& s) {
  const std::string primary = color_or_default(s, "Primary");
  const std::optional<double> lp = luminance(primary), lb = luminance(color_or_default(s, "Background"));
  // The WCAG contrast ratio, lighter over darker, with 4.5 as the minimum for normal text. On
  // white (1.0), a primary of luminance 0.18 gives 1.05 / 0.23, about 4.57, and passes; at 0.5 it
  // gives 1.9 and fails. A colour that luminance cannot read also falls through to Foreground.
  if (lp && lb && (std::max(*lp, *lb) + 0.05) / (std::min(*lp, *lb) + 0.05) >= 4.5) return primary;
  const std::string fg = s.color("Foreground", "");
  return fg.empty() ? primary : fg;
}

// Fills L strictly in document order and joins it at the end. Code fences and CSS rules are often
// opened in one add call and closed in a later one, so a line pushed between them lands inside the
// block, and moving a call can break the Markdown around it.
std::string format_master(const DesignSystem& s) {
  std::vector<std::string> L;
  add(L, {"# Design System Master File", "",
          "> **LOGIC:** When building a specific page, first check `design-system/pages/[page-name].md`.",
          "> If that file exists, its rules **override** this Master file.", "> If not, strictly follow the rules below.",
          "", "---", ""});
  L.push_back("**Project:** " + s.project_name);
  L.push_back("**Generated:** " + local_now());
  L.push_back("**Category:** " + s.category);
  std::vector<std::string> dials;
  // Collects only the dials that are set; with none set, the whole Design Dials line is left out.
  // The names passed in end with a space because the value is appended directly.
  auto dial = [&](const char* name, const std::optional<Dial>& d) {
    if (d) dials.push_back(std::string(name) + std::to_string(d->value) + "/10 (" + d->label + ")");
  };
  dial("Variance ", s.variance);
  dial("Motion ", s.motion);
  dial("Density ", s.density);
  if (!dials.empty()) L.push_back("**Design Dials:** " + vove::join(dials, " | "));
  add(L, {"", "---", "", "## Global Rules", "", "### Color Palette", "", "| Role | Hex | CSS Variable |",
          "|------|-----|--------------|"});
  // A role whose colour is empty even after the default gets no table row.
  for (const ColorEntry& e : color_entries())
    if (std::string c = color_or_default(s, e.column); !c.empty())
      L.push_back("| " + e.label + " | `" + c + "` | `" + e.css_var + "` |");
  L.push_back("");
  if (std::string notes = s.colors.get("Notes"); !notes.empty()) {
    L.push_back("**Color Notes:** " + notes);
    L.push_back("");
  }
  L.push_back("### Typography");
  L.push_back("");
  L.push_back("- **Heading Font:** " + s.typography.get("Heading Font", "Inter"));
  L.push_back("- **Body Font:** " + s.typography.get("Body Font", "Inter"));
  // The mood from the reasoning serves as the fallback for the typography column; if the result is
  // empty, the bullet is omitted.
  if (std::string mood = s.typography.get("Mood/Style Keywords", s.reasoning.typography_mood); !mood.empty())
    L.push_back("- **Mood:** " + mood);
  if (std::string url = s.typography.get("Google Fonts URL"); !url.empty())
    L.push_back("- **Google Fonts:** [" + s.typography.get("Heading Font") + " + " + s.typography.get("Body Font") +
                "](" + url + ")");
  L.push_back("");
  if (std::string css = s.typography.get("CSS Import"); !css.empty()) {
    L.push_back("**CSS Import:**");
    L.push_back("```css");
    L.push_back(css);
    L.push_back("```");
    L.push_back("");
  }
  L.push_back("### Spacing Variables");
  L.push_back("");
  // The note appears only when a density was chosen, while the table below is written in either
  // case.
  if (s.density) {
    L.push_back("*Density: " + std::to_string(s.density->value) + "/10 \xe2\x80\x94 " + s.density->label + "*");
    L.push_back("");
  }
  L.push_back("| Token | Value | Usage |");
  L.push_back("|-------|-------|-------|");
  // Without a chosen density the scale comes from level 5. The result of resolve_dial is
  // dereferenced unchecked, so level 5 must stay resolvable.
  const Dial scale = s.density ? *s.density : *resolve_dial("density", 5);
  // Each size is shown in its own unit and in rem: a token "md" of "16px" reads as 16px / 1rem
  // with the usage "Standard padding".
  for (const auto& [token, size] : scale.spacing_scale)
    L.push_back("| `--space-" + token + "` | `" + size + "` / `" + rem_of(size) + "rem` | " +
                std::string(usage_of(token)) + " |");
  add(L, {"", "### Shadow Depths", "", "| Level | Value | Usage |", "|-------|-------|-------|",
          "| `--shadow-sm` | `0 1px 2px rgba(0,0,0,0.05)` | Subtle lift |",
          "| `--shadow-md` | `0 4px 6px rgba(0,0,0,0.1)` | Cards, buttons |",
          "| `--shadow-lg` | `0 10px 15px rgba(0,0,0,0.1)` | Modals, dropdowns |",
          "| `--shadow-xl` | `0 20px 25px rgba(0,0,0,0.15)` | Hero images, featured cards |", "", "---", "",
          "## Component Specs", "", "### Buttons", "", "```css", "/* Primary Button */", ".btn-primary {"});
  // The label colour has to suit the Accent fill set on the next line, so it comes from On Accent,
  // with white when that is blank.
  std::string on_accent = s.color("On Accent", "");
  if (on_accent.empty()) on_accent = "white";
  L.push_back("  background: " + color_or_default(s, "Accent") + ";");
  L.push_back("  color: " + on_accent + ";");
  add(L, {"  padding: 12px 24px;", "  border-radius: 8px;", "  font-weight: 600;", "  transition: all 200ms ease;",
          "  cursor: pointer;", "}", "", ".btn-primary:hover {", "  opacity: 0.9;", "  transform: translateY(-1px);", "}",
          "", "/* Secondary Button */", ".btn-secondary {", "  background: transparent;"});
  // The raw primary goes to the borders and the focus ring. The secondary button's text goes
  // through outline_text_color instead, so its text and border may differ in colour when primary
  // is hard to read on the background.
  const std::string primary = color_or_default(s, "Primary");
  L.push_back("  color: " + outline_text_color(s) + ";");
  L.push_back("  border: 2px solid " + primary + ";");
  add(L, {"  padding: 12px 24px;", "  border-radius: 8px;", "  font-weight: 600;", "  transition: all 200ms ease;",
          "  cursor: pointer;", "}", "```", "", "### Cards", "", "```css", ".card {"});
  L.push_back("  background: " + s.color("Background", "#FFFFFF") + ";");
  add(L, {"  border-radius: 12px;", "  padding: 24px;", "  box-shadow: var(--shadow-md);", "  transition: all 200ms ease;",
          "  cursor: pointer;", "}", "", ".card:hover {", "  box-shadow: var(--shadow-lg);",
          "  transform: translateY(-2px);", "}", "```", "", "### Inputs", "", "```css", ".input {",
          "  padding: 12px 16px;", "  border: 1px solid #E2E8F0;", "  border-radius: 8px;", "  font-size: 16px;",
          "  transition: border-color 200ms ease;", "}", "", ".input:focus {"});
  L.push_back("  border-color: " + primary + ";");
  L.push_back("  outline: none;");
  // Appending "20" adds an alpha byte to a six-digit hex colour: 0x20 is 32 of 255, about 13
  // percent opacity. This needs primary in the #RRGGBB form; a three-digit or named colour would
  // not give a valid value.
  L.push_back("  box-shadow: 0 0 0 3px " + primary + "20;");
  add(L, {"}", "```", "", "### Modals", "", "```css", ".modal-overlay {", "  background: rgba(0, 0, 0, 0.5);",
          "  backdrop-filter: blur(4px);", "}", "", ".modal {", "  background: white;", "  border-radius: 16px;",
          "  padding: 32px;", "  box-shadow: var(--shadow-xl);", "  max-width: 500px;", "  width: 90%;", "}", "```", "",
          "---", "", "## Style Guidelines", ""});
  L.push_back("**Style:** " + s.style.get("Style Category", "Minimalism"));
  L.push_back("");
  // Each entry brings its own blank line, so skipping an empty value leaves no double gap.
  for (const auto& [label, value] : {std::pair<std::string, std::string>{"**Keywords:** ", s.style.get("Keywords")},
                                     {"**Best For:** ", s.style.get("Best For")},
                                     {"**Key Effects:** ", s.key_effects}})
    if (!value.empty()) {
      L.push_back(label + value);
      L.push_back("");
    }
  L.push_back("### Page Pattern");
  L.push_back("");
  L.push_back("**Pattern Name:** " + pattern_name(s));
  L.push_back("");
  // Only the strategy is optional here; placement and section order have default texts and are
  // always listed.
  if (std::string v = s.pattern.get("Conversion Optimization"); !v.empty()) L.push_back("- **Conversion Strategy:** " + v);
  L.push_back("- **CTA Placement:** " + s.pattern.get("Primary CTA Placement", "Above fold"));
  L.push_back("- **Section Order:** " + s.pattern.get("Section Order", "Hero > Features > CTA"));
  L.push_back("");
  // A snippet without cells means no motion was chosen, so the heading and its rule go too.
  // motion_md appends straight to L and must therefore run right after the heading.
  if (!s.motion_snippet.cells.empty()) {
    add(L, {"---", "", "## Motion", ""});
    motion_md(L, s.motion_snippet, true);
  }
  add(L, {"---", "", "## Anti-Patterns (Do NOT Use)", ""});
  // The design's own anti-patterns come first, one bullet per piece between plus signs; the fixed
  // list after them is written whatever the design holds.
  for (const std::string& item : split_plus(s.anti_patterns)) L.push_back("- \xe2\x9d\x8c " + item);
  add(L, {"", "### Additional Forbidden Patterns", "",
          "- \xe2\x9d\x8c **Emojis as icons** \xe2\x80\x94 Use SVG icons (Heroicons, Lucide, Simple Icons)",
          "- \xe2\x9d\x8c **Missing cursor:pointer** \xe2\x80\x94 All clickable elements must have cursor:pointer",
          "- \xe2\x9d\x8c **Layout-shifting hovers** \xe2\x80\x94 Avoid scale transforms that shift layout",
          "- \xe2\x9d\x8c **Low contrast text** \xe2\x80\x94 Maintain 4.5:1 minimum contrast ratio",
          "- \xe2\x9d\x8c **Instant state changes** \xe2\x80\x94 Always use transitions (150-300ms)",
          "- \xe2\x9d\x8c **Invisible focus states** \xe2\x80\x94 Focus states must be visible for a11y", "", "---", "",
          "## Pre-Delivery Checklist", "", "Before delivering any UI code, verify:", "",
          "- [ ] No emojis used as icons (use SVG instead)", "- [ ] All icons from consistent icon set (Heroicons/Lucide)",
          "- [ ] `cursor-pointer` on all clickable elements", "- [ ] Hover states with smooth transitions (150-300ms)",
          "- [ ] Light mode: text contrast 4.5:1 minimum", "- [ ] Focus states visible for keyboard navigation",
          "- [ ] `prefers-reduced-motion` respected", "- [ ] Responsive: 375px, 768px, 1024px, 1440px",
          "- [ ] No content hidden behind fixed navbars", "- [ ] No horizontal scroll on mobile", ""});
  // The last fixed line is empty, so the joined text ends with a newline.
  return vove::join(L, "\n");
}

}  // namespace vevazizov::vexmo
