// Saving a design system: design-system/<project>/MASTER.md and page files
// under pages/, created only when missing unless forced, each written whole
// through a temporary file.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Turns a DesignSystem into Markdown on disk. persist settles the directory, creates it, then
// writes the master and, when a page is named, a second file with that page's deviations.
// format_page fills the page file from three searches and labels it through page_type_of, which
// reads the type off the wording. Project and page names go through safe_slug before they become
// path parts, while output_dir is used as given. What write_new answers decides both the list of
// created files and the status, so the master has to be tried before the page.
struct PageType {
  std::vector<std::string_view> keywords;
  std::string_view label;
};

// Row order is a priority: page_type_of returns the label of the first row with a hit, so
// "checkout error" is Checkout / Payment although "error" also stands in the last row. Keywords
// must be lower case, because they are looked up in lowered text.
const std::vector<PageType>& pats() {
  static const std::vector<PageType> table = {
      {{"dashboard", "admin", "analytics", "data", "metrics", "stats", "monitor", "overview"}, "Dashboard / Data View"},
      {{"checkout", "payment", "cart", "purchase", "order", "billing"}, "Checkout / Payment"},
      {{"settings", "profile", "account", "preferences", "config"}, "Settings / Profile"},
      {{"landing", "marketing", "homepage", "hero", "home", "promo"}, "Landing / Marketing"},
      {{"login", "signin", "signup", "register", "auth", "password"}, "Authentication"},
      {{"pricing", "plans", "subscription", "tiers", "packages"}, "Pricing / Plans"},
      {{"blog", "article", "post", "news", "content", "story"}, "Blog / Article"},
      {{"product", "item", "detail", "pdp", "shop", "store"}, "Product Detail"},
      {{"search", "results", "browse", "filter", "catalog", "list"}, "Search Results"},
      {{"empty", "404", "error", "not found", "zero"}, "Empty State"},
  };
  return table;
}

// Plain substring test, case-sensitive, so callers lower the text first. "data" also hits inside
// "database".
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Emits heading, blank line, items, blank line. The none text stands in for the items when pairs
// is empty, so a heading is not left without a body.
void section(std::vector<std::string>& L, const std::string& heading, const Pairs& pairs, const std::string& none) {
  L.push_back(heading);
  L.push_back("");
  if (pairs.empty()) L.push_back(none);
  for (const auto& [label, value] : pairs) L.push_back("- **" + label + ":** " + value);
  L.push_back("");
}

// Builds the heading from the page name: "sign-up_form" becomes "Sign Up Form". A letter is raised
// when the character before it is not a letter, so "2fa" turns into "2Fa".
std::string title_of(const std::string& page) {
  std::string t = replace_all(replace_all(page, "-", " "), "_", " ");
  bool after_letter = false;
  for (char& c : t) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are left as they are and count as non-letters, which keeps
    // multi-byte UTF-8 characters whole. The unsigned cast is needed because isalpha is undefined
    // for negative values.
    const bool letter = u < 0x80 && std::isalpha(u);
    if (letter) c = char(after_letter ? std::tolower(u) : std::toupper(u));
    after_letter = letter;
  }
  return t;
}

}  // namespace

// Reduces a name to a to z, digits, underscore and dash, so the result stays one path component:
// "../My App (v2)" gives "my-app-v2". Each run of other bytes becomes one dash, but dashes already
// in the input are kept one by one, so "a - b" gives "a---b". The fallback is returned unchanged.
std::string safe_slug(const std::string& value, const std::string& fallback) {
  const std::string l = lower(value);
  std::string out;
  bool in_run = false;
  for (char c : l) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  // Trims dashes at both ends. Finding no other character covers an empty value as well as one
  // made only of replaced characters, such as "!!!"; the fallback then keeps the path from ending
  // in an empty name.
  const size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return fallback;
  return out.substr(b, out.find_last_not_of('-') - b + 1);
}

// Returns true when the text was written and false when an existing target was left alone. With
// force the existence test is skipped. A stat that fails for whatever reason counts as a missing
// target.
bool write_new(const std::string& path, const std::string& text, bool force) {
  struct stat st;
  if (!force && ::stat(path.c_str(), &st) == 0) return false;
  // Written whole beside the target under a name of this process, so that two
  // saves never share a temporary file and a failed move leaves none behind.
  vove::write_replace(path, text);
  return true;
}

// Tries the wording first and the style table second. Only the first style row is consulted, and
// only for two labels; with no row or no hit the answer is "General".
std::string page_type_of(const std::string& context, const std::vector<Row>& style_rows) {
  const std::string text = lower(context);
  for (const PageType& p : pats())
    for (std::string_view k : p.keywords)
      if (text.find(k) != std::string::npos) return std::string(p.label);
  if (style_rows.empty()) return "General";
  const std::string best = lower(style_rows[0].get("Best For"));
  if (contains_any(best, {"dashboard", "data"})) return "Dashboard / Data View";
  if (contains_any(best, {"landing", "marketing"})) return "Landing / Marketing";
  return "General";
}

// Page name and query are joined into one lowered context that drives the searches and the page
// type alike. The results are first sorted into lists per section and only then printed, because
// one result can feed several sections.
std::string format_page(const DesignSystem& system, const std::string& page, const std::string& query) {
  const std::string context = lower(page) + " " + lower(query);
  const Result style = search(context, "style", 1, "");
  const Result ux = search(context, "ux", 3, "");
  const Result landing = search(context, "landing", 1, "");
  Pairs layout, spacing, colors;
  std::vector<std::string> components, recommendations;
  if (!style.results.empty()) {
    const Row& s = style.results[0];
    const std::string kw = lower(s.get("Keywords"));
    // The density words are tested before the minimal ones, so a style tagged both "grid" and
    // "clean" gets the 1400px layout. The standard layout in the last branch sets no spacing,
    // which leaves that section to its Master line.
    if (contains_any(kw, {"data", "dense", "dashboard", "grid"})) {
      layout = {{"Max Width", "1400px or full-width"}, {"Grid", "12-column grid for data flexibility"}};
      spacing = {{"Content Density", "High \xe2\x80\x94 optimize for information display"}};
    } else if (contains_any(kw, {"minimal", "simple", "clean", "single"})) {
      layout = {{"Max Width", "800px (narrow, focused)"}, {"Layout", "Single column, centered"}};
      spacing = {{"Content Density", "Low \xe2\x80\x94 focus on clarity"}};
    } else {
      layout = {{"Max Width", "1200px (standard)"}, {"Layout", "Full-width sections, centered content"}};
    }
    if (std::string fx = s.get("Effects & Animation"); !fx.empty()) recommendations.push_back("Effects: " + fx);
  }
  // One guideline row can feed two sections: its "Do" becomes a recommendation led by the
  // category, its "Don't" a component line starting with "Avoid:". Empty cells add nothing.
  for (const Row& u : ux.results) {
    if (std::string d = u.get("Do"); !d.empty()) recommendations.push_back(u.get("Category") + ": " + d);
    if (std::string d = u.get("Don't"); !d.empty()) components.push_back("Avoid: " + d);
  }
  if (!landing.results.empty()) {
    const Row& l = landing.results[0];
    // Appended to whatever layout the style chose, so this must come after the style block, which
    // assigns the whole list.
    if (std::string v = l.get("Section Order"); !v.empty()) layout.emplace_back("Sections", v);
    if (std::string v = l.get("Primary CTA Placement"); !v.empty()) recommendations.push_back("CTA Placement: " + v);
    if (std::string v = l.get("Color Strategy"); !v.empty()) colors.emplace_back("Strategy", v);
  }
  // Reached with an empty list only if no style was found and no section order was added.
  if (layout.empty()) layout = {{"Max Width", "1200px"}, {"Layout", "Responsive grid"}};
  if (recommendations.empty())
    recommendations = {"Refer to MASTER.md for all design rules", "Add specific overrides as needed for this page"};
  std::vector<std::string> L = {
      "# " + title_of(page) + " Page Overrides",
      "",
      "> **PROJECT:** " + system.project_name,
      "> **Generated:** " + local_now(),
      "> **Page Type:** " + page_type_of(context, style.results),
      "",
      "> \xe2\x9a\xa0\xef\xb8\x8f **IMPORTANT:** Rules in this file **override** the Master file "
      "(`design-system/MASTER.md`).",
      "> Only deviations from the Master are documented here. For all other rules, refer to the Master.",
      "",
      "---",
      "",
      "## Page-Specific Rules",
      "",
  };
  section(L, "### Layout Overrides", layout, "- No overrides \xe2\x80\x94 use Master layout");
  section(L, "### Spacing Overrides", spacing, "- No overrides \xe2\x80\x94 use Master spacing");
  // No search feeds typography, so the empty list makes section print the Master line.
  section(L, "### Typography Overrides", {}, "- No overrides \xe2\x80\x94 use Master typography");
  section(L, "### Color Overrides", colors, "- No overrides \xe2\x80\x94 use Master colors");
  L.push_back("### Component Overrides");
  L.push_back("");
  if (components.empty()) L.push_back("- No overrides \xe2\x80\x94 use Master component specs");
  for (const std::string& c : components) L.push_back("- " + c);
  L.push_back("");
  for (const char* line : {"---", "", "## Page-Specific Components", "", "- No unique components for this page", "",
                           "---", "", "## Recommendations", ""})
    L.emplace_back(line);
  for (const std::string& r : recommendations) L.push_back("- " + r);
  // The empty last element makes the joined text end in a newline.
  L.push_back("");
  return vove::join(L, "\n");
}

// Reports "skipped_exists" only if nothing at all was written. A kept master with a new page is a
// success, and so is a new master beside a kept page; created_files then names just the file that
// was written.
Persist persist(const DesignSystem& system, const std::string& page, const std::string& output_dir,
                const std::string& query, bool force) {
  Persist p;
  std::string base = output_dir;
  if (base.empty()) {
    char buf[4096];
    // When the working directory cannot be read, for example because its path does not fit the
    // buffer, the relative "." takes its place.
    base = ::getcwd(buf, sizeof buf) ? buf : ".";
  }
  // An empty name and a name without usable characters both end up as "default", so such projects
  // share one directory.
  const std::string slug = safe_slug(system.project_name.empty() ? "default" : system.project_name, "default");
  p.design_system_dir = vove::path_join(vove::path_join(base, "design-system"), slug);
  const std::string pages = vove::path_join(p.design_system_dir, "pages");
  // Must precede both writes. Creating pages also brings its parent into being, which is where
  // MASTER.md goes.
  vove::makedirs(pages);
  p.master_file = vove::path_join(p.design_system_dir, "MASTER.md");
  // format_master is an argument and so runs before the existence test, even when the master is
  // then kept.
  if (write_new(p.master_file, format_master(system), force)) p.created_files.push_back(p.master_file);
  // Without a page there is nothing left to try, so a kept master ends the call here. With a page
  // the decision waits for the second write.
  if (p.created_files.empty() && page.empty()) {
    p.status = "skipped_exists";
    p.message = p.master_file +
                " already exists and was not modified. Read it first to check for prior design decisions, then "
                "re-run with --force to overwrite.";
    return p;
  }
  if (!page.empty()) {
    const std::string file = vove::path_join(pages, safe_slug(page, "page") + ".md");
    if (write_new(file, format_page(system, page, query), force)) {
      // created_files is empty in the next branch only if the master was kept too; otherwise
      // control falls through to success.
      p.created_files.push_back(file);
    } else if (p.created_files.empty()) {
      p.status = "skipped_exists";
      p.message = file + " already exists and was not modified.";
      return p;
    }
  }
  p.status = "success";
  return p;
}

}  // namespace vevazizov::vexmo
