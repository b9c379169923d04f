// The vocabulary of what low reviews complain about: the built-in themes, the
// user's rules file over them, and the count of each theme in one app's
// low-star reviews.
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

namespace {

// Counts how many low-star reviews match each complaint theme. load_rules starts from the built-in
// table, served by THEMES, and lays the user's file over it; theme_counts then searches the text
// that norm_text makes of each review. Both compile patterns with the same flag, so what
// load_rules accepted means the same when counting. A rule's position in the vector is its
// identity in Stats, and rule order also settles ties between themes.
constexpr int kIgnoreCase = 2;

// count must equal the number of patterns filled in. The slots after it are empty, and an empty
// pattern would match every review; a theme with more than 14 patterns needs a larger array.
struct ThemeRow {
  std::string_view key, label;
  std::string_view patterns[14];
  int count;
};

// Patterns are searched in norm_text's output, so they need only the straight apostrophe. One
// without a closing \b matches a word's beginning: \bcancel also finds "cancelled". The opening \b
// keeps themes apart: "overcharged" counts for fees, but \bcharged\b under payments does not find
// it.
constexpr ThemeRow kThemes[] = {
    {"fees",
     "fees and pricing",
     {"\\bfees?\\b", "\\bpric(?:e|es|ed|ey|ing)\\b", "\\boverpriced\\b", "\\bexpensive\\b", "\\bovercharg",
      "\\bcosts?\\b|\\bcostly\\b", "\\d\\s*%|\\bpercent\\b", "\\bcommission\\b", "\\bgreed(?:y)?\\b",
      "\\b(?:money|cash) (?:grab|hungry)\\b", "\\bafford", "\\bcheaper\\b", "\\bmark ?up\\b", "\\bsurcharge"},
     14},
    {"cancellations",
     "cancellations and no-shows",
     {"\\bcancel", "\\bno[\\s-]?shows?\\b", "\\bnever show(?:ed)? up\\b", "\\bdid(?:n't| not) show up\\b",
      "\\bstood (?:me|us) up\\b"},
     5},
    {"support",
     "customer support",
     {"\\bcustomer (?:service|support|care)\\b", "\\bsupport\\b", "\\bno (?:response|reply|answer)\\b",
      "\\bnever (?:respond|replied|answer|got back|heard back)", "\\bunhelpful\\b", "\\bchat ?bots?\\b",
      "\\bcan'?t (?:reach|contact|get a hold)\\b", "\\bhelp center\\b", "\\bon hold\\b"},
     9},
    {"bugs",
     "bugs and app quality",
     {"\\bcrash", "\\bbugs?\\b|\\bbuggy\\b", "\\bglitch", "\\bfreez|\\bfroze", "\\bwon'?t (?:load|open)\\b",
      "\\berror\\b", "\\bslow\\b", "\\blog ?in\\b|\\bsign ?in\\b", "\\b(?:new|latest|recent|last|this|the) update\\b",
      "\\bnot working\\b|\\bdoesn'?t work\\b|\\bdoes not work\\b"},
     10},
    {"trust",
     "trust and safety",
     {"\\bunsafe\\b|\\bsafety\\b", "\\blost (?:my |our |the )?(?:dog|cat|pet)\\b", "\\binjur",
      "\\bdied\\b|\\bdeath\\b|\\bkilled\\b", "\\bst(?:ole|olen|eal)", "\\bbackground checks?\\b", "\\bscam", "\\bfraud",
      "\\btrust", "\\bdistrust"},
     10},
    {"payments",
     "payments and refunds",
     {"\\brefund", "\\bpayments?\\b", "\\bpayouts?\\b", "\\bmoney back\\b", "\\bcharged\\b", "\\bchargeback",
      "\\bdispute"},
     7},
    {"availability",
     "availability",
     {"\\b(?:nobody|no one) (?:is )?(?:available|accepted|applied)\\b", "\\bunavailable\\b|\\bnot available\\b",
      "\\bin my area\\b", "\\bcan'?t find (?:a |any |anyone)", "\\bno (?:walkers?|sitters?|drivers?|providers?|pros)\\b"},
     5},
};

}  // namespace

// Built once on the first call and shared by reference afterwards; the rows are copied into owned
// strings.
const std::vector<Theme>& THEMES() {
  static const std::vector<Theme> themes = [] {
    std::vector<Theme> out;
    for (const ThemeRow& row : kThemes) {
      Theme t{std::string(row.key), std::string(row.label), {}};
      for (int i = 0; i < row.count; ++i) t.patterns.emplace_back(row.patterns[i]);
      out.push_back(std::move(t));
    }
    return out;
  }();
  return themes;
}

// A user entry under a built-in key replaces that theme's label and whole pattern list in place;
// it does not add to the list. A new key goes to the end. With the 7 built-in themes, a file with
// "fees" and "parking" gives 8 rules, fees still at index 0 and parking at 7.
std::vector<Rule> load_rules(const std::string& path) {
  std::vector<Rule> rules;
  for (const Theme& t : THEMES()) rules.push_back(Rule{t.key, vove::Val(t.label), t.patterns});
  if (path.empty()) return rules;
  const vove::Val file = read_json(path, "rules file");
  if (!file.is_dict() || file.d->items.empty())
    throw ScoutError(path + " wants {\"key\": {\"label\": \"...\", \"patterns\": [\"regex\", ...]}}", 2);
  const size_t builtin = rules.size();
  for (const auto& [key, spec] : file.d->items) {
    if (!spec.is_dict() || !vove::truthy(vove::get(spec, "patterns")))
      throw ScoutError("rules " + vove::str_repr(key) + " needs a list of patterns", 2);
    std::vector<std::string> patterns;
    for (const vove::Val& p : seed::items_of(vove::get(spec, "patterns"))) {
      if (!p.is_str()) throw vove::PyErr("TypeError", "first argument must be string or compiled pattern");
      // Compiled only to test it; the result is dropped and theme_counts compiles again. A bad
      // pattern thus stops the run with its rule named, before any review is searched.
      try {
        vove::re::compile(p.s, kIgnoreCase);
      } catch (const vove::PyErr& e) {
        if (e.type != "re.error") throw;
        throw ScoutError("rules " + vove::str_repr(key) + " has a bad pattern: " + e.what(), 2);
      }
      patterns.push_back(p.s);
    }
    // Without a label the key is shown, even for a built-in theme: an entry for "fees" with
    // patterns alone prints "fees", not "fees and pricing".
    const vove::Val label_v = vove::get(spec, "label");
    const vove::Val label = vove::truthy(label_v) ? label_v : vove::Val(key);
    bool replaced = false;
    for (size_t i = 0; i < builtin; ++i)
      if (rules[i].key == key) {
        rules[i].label = label;
        rules[i].patterns = patterns;
        replaced = true;
      }
    if (!replaced) rules.push_back(Rule{key, label, patterns});
  }
  return rules;
}

// Turns both curly single quotes into the straight one, or a typed "didn’t show up" would miss its
// pattern. The space between title and text keeps their words from running together.
std::string norm_text(const vove::Val& review) {
  const vove::Val title = oget(review, "title");
  const vove::Val text = oget(review, "text");
  std::string out = vove::pystr(vove::truthy(title) ? title : vove::Val("")) + " " +
                    vove::pystr(vove::truthy(text) ? text : vove::Val(""));
  out = vove::replace_all(out, "\xE2\x80\x99", "'");
  return vove::replace_all(out, "\xE2\x80\x98", "'");
}

// Counts reviews, not matches. A review that hits two fees patterns and one bugs pattern adds 1 to
// each theme and 1 to low_reviews.
Stats theme_counts(const vove::Val& reviews, const std::vector<Rule>& rules, long long low_stars) {
  Stats st;
  st.counts.assign(rules.size(), 0);
  st.hits.assign(rules.size(), {});
  const std::vector<vove::Val> all = seed::items_of(reviews);
  const vove::Val limit(low_stars);
  for (const vove::Val& r : all) {
    // A review without stars cannot be judged low, so it is skipped here but still included in
    // reviews_read.
    if (oget(r, "stars").is_none()) continue;
    if (seed::num_cmp(seed::int_val(py_int_val(at(r, "stars"))), limit) > 0) continue;
    ++st.low_reviews;
    const std::vector<std::uint32_t> text = vove::to_u32(norm_text(r));
    bool any = false;
    for (size_t i = 0; i < rules.size(); ++i)
      for (const std::string& p : rules[i].patterns)
        if (vove::re::compile(p, kIgnoreCase).search(text).matched) {
          ++st.counts[i];
          st.hits[i].push_back(r);
          any = true;
          // One hit settles this theme; going on would count the review twice and list it twice
          // among the hits. The loop over the other rules continues.
          break;
        }
    if (!any) ++st.unthemed;
  }
  st.reviews_read = static_cast<long long>(all.size());
  return st;
}

}  // namespace vevazizov::seed_scout
