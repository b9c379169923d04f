// Domain detection from a query's keywords, and the query rewriting that adds
// a word the table uses when the query names the topic in words it does not.
#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "runtime/text.h"
#include "tools/vevazizov_design/design.h"

namespace vevazizov::vexmo {

namespace {

// Guesses which table a query is about and helps the search in it. Both public steps lower and
// normalize the query and look for the phrases of domain_keywords in it. detect_domain turns the
// hits into scores and returns the best domain with its runner-up, while rewrite_query takes a
// domain already chosen and appends words from REWRITES when the index does not know the query's
// own. The keyword table is built at first use and shared afterwards, so later changes to the
// product rows do not reach it.
struct Rewrite {
  std::string_view domain, keyword, added;
};
// A keyword here takes effect only if it also stands under the same domain in domain_keywords,
// because rewrite_query looks up just the keywords it found there.
constexpr Rewrite REWRITES[] = {
    {"landing", "testimonial", "testimonials"}, {"ux", "ux", "accessibility"},
    {"ux", "usability", "accessibility"},       {"ux", "wcag", "accessibility"},
    {"google-fonts", "typography", "font"},     {"gsap", "gsap", "animation"},
    {"gsap", "scrolltrigger", "scroll"},        {"react", "nextjs", "react"},
    {"react", "usecallback", "memoization"},    {"react", "useeffect", "effects"},
    {"web", "aria", "accessibility"},           {"web", "outline", "focus"},
    {"web", "autocomplete", "input"},
};

// Decides equal scores, earlier entries first. A domain added to domain_keywords needs a place
// here too, or it loses such ties to the listed ones.
constexpr std::string_view TIEBREAK[] = {"ux",           "product", "style",   "color", "typography", "google-fonts",
                                         "chart",        "landing", "icons",   "gsap",  "react",      "web"};

std::string rewrite_of(const std::string& domain, const std::string& keyword) {
  for (const Rewrite& r : REWRITES)
    if (domain == r.domain && keyword == r.keyword) return std::string(r.added);
  return "";
}

// An unlisted domain gets a position beyond the end of the list and so sorts last.
size_t tiebreak_pos(const std::string& domain) {
  for (size_t i = 0; i < std::size(TIEBREAK); ++i)
    if (domain == TIEBREAK[i]) return i;
  return 999;
}

// Product types of the product table beside a few fixed words, longest first.
std::vector<std::string> product_keywords() {
  std::set<std::string> set = {"saas",        "ecommerce",     "fintech",   "healthcare", "gaming",   "portfolio",
                               "crypto",      "fitness",       "marketplace", "banking",  "cybersecurity",
                               "education",   "travel",        "restaurant", "real estate", "social media",
                               "beauty",      "spa",           "salon",     "wellness",   "booking"};
  // Drops bracketed text from the product names, nested brackets included: "Real Estate (Agency)"
  // becomes "real estate". A closing bracket without an opening one is kept as an ordinary
  // character.
  for (const Row& row : load("products.csv").rows) {
    std::string kept;
    int depth = 0;
    for (char c : row.get("Product Type")) {
      if (c == '(') {
        ++depth;
      } else if (c == ')' && depth > 0) {
        --depth;
      } else if (depth == 0) {
        kept += c;
      }
    }
    const std::string cleaned = lower(vove::strip(kept));
    // Names shorter than 4 are left out, as is a name that was all brackets. The fixed words above
    // do not pass this test, so "spa" stays in.
    if (vove::cplen(cleaned) >= 4) set.insert(cleaned);
  }
  std::vector<std::string> list(set.begin(), set.end());
  // The set delivers the words in alphabetical order, and the stable sort keeps that order among
  // equally long ones.
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return vove::cplen(a) > vove::cplen(b); });
  return list;
}

using Keywords = std::vector<std::pair<std::string, std::vector<std::string>>>;

const Keywords& domain_keywords() {
  static const Keywords table = {
      {"color", {"color", "palette", "hex", "rgb", "token", "semantic", "accent", "destructive", "muted", "foreground"}},
      {"chart",
       {"time series", "chart", "graph", "visualization", "trend", "bar chart", "pie", "scatter", "heatmap", "funnel",
        "forecast"}},
      {"landing", {"landing", "page", "cta", "conversion", "hero", "testimonial", "pricing", "section"}},
      {"product", product_keywords()},
      {"style",
       {"style", "design", "ui", "minimalism", "glassmorphism", "neumorphism", "brutalism", "dark mode", "flat",
        "aurora", "css", "implementation", "variable", "checklist", "tailwind"}},
      {"ux",
       {"ux", "usability", "accessibility", "wcag", "touch", "scroll", "animation", "keyboard", "navigation",
        "mobile"}},
      {"typography", {"font pairing", "typography pairing", "heading font", "body font"}},
      {"google-fonts",
       {"google font", "font family", "font weight", "font style", "variable font", "noto", "font for", "find font",
        "font subset", "font language", "monospace font", "serif font", "sans serif font", "display font",
        "handwriting font", "font", "typography", "serif", "sans"}},
      {"icons", {"icon", "icons", "lucide", "phosphor", "heroicons", "symbol", "glyph", "pictogram", "svg icon"}},
      {"gsap",
       {"gsap", "quickto", "scrolltrigger", "stagger", "magnetic cursor", "parallax", "page transition",
        "scroll reveal", "scroll-triggered", "scrollytelling", "flip plugin", "splittext", "shimmer",
        "skeleton loader"}},
      {"react",
       {"react", "next.js", "nextjs", "suspense", "memo", "usecallback", "useeffect", "rerender", "bundle",
        "waterfall", "barrel", "dynamic import", "rsc", "server component"}},
      {"web",
       {"aria", "focus", "outline", "semantic", "virtualize", "autocomplete", "form", "input type", "preconnect",
        "drag reorder", "single pointer", "touch target", "native accessibility"}},
  };
  return table;
}

}  // namespace

// Appends to the query as it was given, not to its normalized form. For "ux" the query "wcag
// rules" becomes "wcag rules accessibility" if the index lacks "wcag". An unknown domain, or no
// word to add, returns the query unchanged.
std::string rewrite_query(const std::string& query, const std::string& domain, const BM25& index) {
  const std::string n = normalize(lower(query));
  for (const auto& [name, keywords] : domain_keywords()) {
    if (name != domain) continue;
    // A set, because several keywords can lead to the same word: "ux" and "wcag" both give
    // "accessibility", which is then added once.
    std::set<std::string> added;
    for (const std::string& k : keywords) {
      if (!contains_phrase(n, k)) continue;
      bool known = false;
      // One token known to the index is enough to leave a phrase alone, since the search can
      // already match on it.
      for (const std::string& t : tokenize(k)) known = known || index.idf.count(t) > 0;
      if (known) continue;
      const std::string r = rewrite_of(domain, k);
      if (!r.empty()) added.insert(r);
    }
    if (added.empty()) return query;
    return query + " " + vove::join(std::vector<std::string>(added.begin(), added.end()), " ");
  }
  return query;
}

// Accepts a '#' followed by 3 to 8 hex digits with no word character on either side: "#fff"
// counts, while "a#fff", "#12" and "#fffz" do not. A failed candidate does not end the scan, so a
// later '#' can still match.
bool has_hex_color(const std::string& text) {
  for (size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
    if (is_word(cp_before(text, at))) continue;
    size_t n = 0;
    while (at + 1 + n < text.size() && std::isxdigit(static_cast<unsigned char>(text[at + 1 + n]))) ++n;
    if (n < 3 || n > 8) continue;
    if (!is_word(cp_at(text, at + 1 + n))) return true;
  }
  return false;
}

// Adds up the keyword hits per domain. A hit weighs twice its number of words, but only once its
// number in the product domain: "dark mode" gives style 4, "chart" gives chart 2, "fintech" gives
// product 1.
std::pair<std::string, std::string> detect_domain(const std::string& query) {
  const std::string n = normalize(lower(query));
  std::vector<std::pair<std::string, double>> scores;
  for (const auto& [domain, keywords] : domain_keywords()) {
    double score = 0;
    for (const std::string& k : keywords) {
      if (!contains_phrase(n, k)) continue;
      const double w = double(std::max<size_t>(1, vove::split_ws(k).size()));
      score += domain == "product" ? w : 2 * w;
    }
    scores.emplace_back(domain, score);
  }
  if (has_hex_color(n))
    for (auto& [domain, score] : scores)
      if (domain == "color") score += 2.0;
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
    // Weights are whole numbers, so comparing the doubles exactly is sound. "semantic" scores 2
    // for both color and web, and color wins by its earlier place in TIEBREAK.
    if (a.second != b.second) return a.second > b.second;
    return tiebreak_pos(a.first) < tiebreak_pos(b.first);
  });
  // With no hit at all the top score is 0 and "style" is the default, with an empty runner-up.
  // Reading scores[0] needs no check, because each domain adds an entry even when it scored
  // nothing.
  const std::string domain = scores[0].second > 0 ? scores[0].first : "style";
  const std::string runner_up = scores.size() >= 2 && scores[1].second > 0 ? scores[1].first : "";
  return {domain, runner_up};
}

}  // namespace vevazizov::vexmo
