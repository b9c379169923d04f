// The site checker's rule catalogue, its findings and the small path helpers
// of its command line.
#include <cstdlib>

#include "runtime/val.h"
#include "tools/vevazizov_master/site/site.h"

namespace vevazizov::master_sitecheck {

namespace {

// Holds the fixed table of rules and the lookups that give a finding its severity and advice, next
// to a few helpers for splitting and expanding paths. Each row gives the id, the severity, what is
// wrong and how to fix it. A finding carries just the rule id; rule_index turns that into a row,
// and severity, to_dict and the text report read the rest from there. Row order matters: it is the
// sort order of reports, and error rows stand before warn rows. Adding a row means raising
// kRuleCount to match.
constexpr Rule kRules[kRuleCount] = {
    {"broken-link", "error", "Link to a page that does not load",
     "Fix the href or create the page. Paths are case-sensitive on most hosts."},
    {"broken-anchor", "error", "Link to an #id that does not exist on the target page",
     "Add the id to the target section or correct the href."},
    {"broken-asset", "error", "Image, script, stylesheet, font or media file that does not load",
     "Fix the path (case-sensitive on most hosts) or add the missing file."},
    {"external-link", "error", "External link is dead (404, 410 or the domain does not resolve)",
     "Update or remove the link."},
    {"external-asset", "error", "External image, script, stylesheet or font does not load",
     "Fix the URL or self-host the file."},
    {"missing-title", "error", "Page has no <title>",
     "Add a specific <title> in <head> (what the page is, then the brand)."},
    {"missing-viewport", "error", "No viewport meta tag, so phones show the desktop layout zoomed out",
     "Add <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">."},
    {"zoom-disabled", "error", "Viewport blocks pinch zoom (user-scalable=no or maximum-scale below 2)",
     "Remove user-scalable=no and maximum-scale; people with low vision need zoom."},
    {"missing-lang", "error", "<html> has no lang attribute",
     "Add the page language, for example <html lang=\"en\">."},
    {"missing-doctype", "error", "No <!doctype html>, so the page renders in quirks mode",
     "Make <!doctype html> the very first line of the file."},
    {"img-missing-alt", "error", "Image without alt text",
     "Add alt=\"what the image shows\". Use alt=\"\" only for purely decorative images."},
    {"unlabeled-field", "error", "Form field without a label",
     "Add <label for=\"field-id\">, wrap the field in <label>, or add aria-label. A placeholder is not a label."},
    {"unnamed-link", "error", "Link with no text or accessible name (usually an icon link)",
     "Add visible text or aria-label=\"where it goes\"."},
    {"unnamed-button", "error", "Button with no text or accessible name (usually an icon button)",
     "Add visible text or aria-label=\"what it does\"."},
    {"duplicate-id", "error", "The same id is used more than once on a page",
     "Make every id unique; anchors, labels and scripts pick the wrong element otherwise."},
    {"mixed-content", "error", "HTTPS page loads a resource or submits a form over plain HTTP",
     "Use https:// (or a relative URL) for every resource and form action."},
    {"local-url", "error", "Points at localhost or a file:// path that visitors cannot reach",
     "Use a relative URL or the real production URL."},
    {"missing-description", "warn", "No meta description",
     "Add <meta name=\"description\" content=\"one or two plain sentences\">; search results and link previews "
     "use it."},
    {"missing-charset", "warn", "No character encoding declared",
     "Add <meta charset=\"utf-8\"> as the first element in <head>."},
    {"missing-h1", "warn", "Page has no <h1>", "Give every page one clear <h1> that says what the page is."},
    {"img-missing-size", "warn", "Image without width and height, so the layout jumps while it loads",
     "Add width and height attributes with the image's real pixel size; CSS can still scale it (img { height: "
     "auto; })."},
    {"image-heavy", "warn", "Image file is heavy",
     "Resize to about 2x its displayed width and compress (WebP or AVIF, or JPEG quality 75 to 85)."},
    {"image-oversized", "warn", "Image has far more pixels than the size it is displayed at",
     "Export it at about 2x the width attribute, or add srcset with smaller versions."},
    {"placeholder-link", "warn", "Link goes nowhere (href=\"#\", empty href or javascript:)",
     "Point it at a real page or section, or use a <button> if it runs code."},
    {"lorem-ipsum", "warn", "Placeholder lorem ipsum text left on the page", "Replace it with the owner's real words."},
    {"noindex", "warn", "Search engines are told not to index this page",
     "Remove robots noindex before launch unless the page should stay out of search."},
    {"missing-favicon", "warn", "No favicon, so browsers log a 404 for /favicon.ico",
     "Add <link rel=\"icon\" href=\"/favicon.svg\"> (or .png / .ico)."},
    {"missing-og-image", "warn", "No og:image, so shared links show no preview image",
     "Add <meta property=\"og:image\" content=\"https://your-domain/share.png\"> (1200x630, absolute URL)."},
    {"relative-og-image", "warn", "og:image is a relative URL; most link previews ignore it",
     "Use an absolute https:// URL for og:image."},
    {"external-unverified", "warn",
     "External URL could not be verified (blocked, rate limited, server error or timed out)",
     "Open it in a browser and confirm it works."},
};

// Fills with spaces on the right and leaves longer text uncut: "warn" at width 5 becomes "warn ".
std::string pad(const std::string& s, size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

}  // namespace

// Points at the first of kRuleCount rows in static storage, so the caller must not free it. Rows
// are addressed with the number from rule_index.
const Rule* rules() { return kRules; }

// A linear scan that compares the id exactly, case included. The result serves both as row number
// and as sort key; an unknown id gives -1, which is no valid row, so test for it when the id comes
// from outside the catalogue.
int rule_index(const std::string& id) {
  for (int i = 0; i < kRuleCount; ++i)
    if (id == kRules[i].id) return i;
  return -1;
}

// Builds the rule listing as one string without a final newline, two lines per rule.
std::string list_rules() {
  size_t w = 0;
  // The longest id sets the column width; with the present rows that is 19, from
  // "missing-description".
  for (const Rule& r : kRules) w = std::max(w, std::string(r.id).size());
  std::string out = "Rules (error = fails the check, warn = review before shipping):";
  for (const Rule& r : kRules) {
    out += "\n  " + pad(r.id, w) + "  " + pad(r.severity, 5) + "  " + r.what;
    // Lines the fix up under the description: the row above uses 2 + w + 2 + 5 + 2 characters
    // before it, and this one 2 + w + 9, so both start at column w + 11. Change one and the other
    // must follow.
    out += "\n  " + std::string(w, ' ') + "         fix: " + r.fix;
  }
  return out;
}

// Looked up on each call and not stored, so a change in the table reaches every finding. The rule
// must be a catalogue id.
std::string Finding::severity() const { return kRules[rule_index(rule)].severity; }

// Severity and fix are copied in from the catalogue, so a reader of the report needs no access to
// the table. The text report picks its fields out by these key names.
vove::Val Finding::to_dict() const {
  return vove::obj({{"severity", vove::Val(severity())},
                    {"rule", vove::Val(rule)},
                    {"page", vove::Val(page)},
                    {"url", vove::Val(url)},
                    {"line", vove::Val(line)},
                    {"detail", vove::Val(detail)},
                    {"also_on", vove::Val(also_on)},
                    {"fix", vove::Val(std::string(kRules[rule_index(rule)].fix))}});
}

// Expands a leading tilde for the current user: with HOME set to /home/me, "~/site" becomes
// "/home/me/site". A tilde elsewhere in the path is left alone.
std::string expanduser(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  // The "~name" form, which means another user's home, is returned unchanged.
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') return path;
  const char* home = std::getenv("HOME");
  // Without HOME the path keeps its tilde.
  if (!home) return path;
  // Separators at the end of HOME are trimmed because the rest of the path brings its own. The
  // size test keeps a HOME that is just "/" from becoming empty.
  std::string h = home;
  while (h.size() > 1 && (h.back() == '/' || h.back() == '\\')) h.pop_back();
  return h + path.substr(1);
}

// Everything before the last slash or backslash: "a/b.html" gives "a", and "b.html" gives an empty
// string, not ".".
std::string dirname_of(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return "";
  // For a file directly under the root the separator itself is the directory, so "/x" gives "/".
  if (sep == 0) return path.substr(0, 1);
  return path.substr(0, sep);
}

// The part after the last separator; it is empty when the path ends in one, as in "a/b/".
std::string basename_of(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace vevazizov::master_sitecheck
