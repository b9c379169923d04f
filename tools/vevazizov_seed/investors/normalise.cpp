// Field normalisers of investor rows (stages, check ranges, source and list
// fields) and the word rules that match sectors and geographies.
#include <string_view>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

namespace {

struct Variant {
  std::string_view name, stage;
};
// Spellings as they look after norm_stage has lowered them and turned hyphens and underscores into
// spaces, so a key with a hyphen would never match. "pre seed" is needed even for the proper
// spelling, since "pre-seed" loses its hyphen on the way.
constexpr Variant STAGE_VARIANTS[] = {
    {"preseed", "pre-seed"}, {"pre seed", "pre-seed"}, {"a", "series a"},     {"b", "series b"},
    {"seriesa", "series a"}, {"seriesb", "series b"},  {"late", "growth"},    {"growth equity", "growth"},
};

// Compared with the whole place after norm_geo, so "remote" counts as global but "remote europe"
// does not.
constexpr std::string_view GLOBAL[] = {"global", "any", "anywhere", "worldwide", "remote"};
// Words too common in place names to prove a match. Without them "new york" would match "new
// zealand" through "new".
constexpr std::string_view GEO_STOP[] = {"new", "north", "south", "east", "west", "san", "los",
                                         "las", "the",   "of",    "city", "and",  "bay", "area"};
// Looked up by the whole lower-case place, so dotted forms need entries of their own. A place that
// is not listed keeps its own text.
constexpr std::pair<std::string_view, std::string_view> GEO_ALIASES[] = {
    {"usa", "us"}, {"united states", "us"}, {"united states of america", "us"}, {"u.s.", "us"},
    {"u.s.a.", "us"}, {"uk", "gb"}, {"united kingdom", "gb"},
};

template <size_t N>
bool in(const std::string_view (&table)[N], const std::string& s) {
  for (std::string_view t : table)
    if (t == s) return true;
  return false;
}

// None gives no pieces, a list gives its items as text without splitting them, and other values
// are split as text by the pattern. Pieces may be empty or padded; split_urls and split_list clean
// them up.
std::vector<std::string> pieces_of(const vove::Val& value, const char* split_pattern) {
  if (value.is_none()) return {};
  if (value.is_list()) {
    std::vector<std::string> out;
    for (const vove::Val& v : *value.l) out.push_back(vove::pystr(v));
    return out;
  }
  return vove::re::compile(split_pattern).split(vove::pystr(value));
}

// An empty first set counts as a subset of anything, which is why sector_match skips empty word
// sets before it asks.
bool subset(const std::set<std::string>& a, const std::set<std::string>& b) {
  for (const std::string& x : a)
    if (!b.count(x)) return false;
  return true;
}

}  // namespace

// Lowers and trims the text, folds runs of spaces, hyphens and underscores to one space, maps the
// variants, then accepts only a name found in STAGES. " Pre_Seed " becomes "pre seed" and then
// "pre-seed". None is turned into text like other values and refused, so callers test for a
// missing stage first.
std::string norm_stage(const vove::Val& value) {
  std::string s = vove::re::compile("[\\s_-]+").sub(" ", vove::lower(vove::strip(vove::pystr(value))));
  for (const Variant& v : STAGE_VARIANTS)
    if (v.name == s) {
      s = std::string(v.stage);
      break;
    }
  for (const char* st : STAGES)
    if (s == st) return s;
  throw InvError("stage " + vove::repr(value) + " is not one of: pre-seed, seed, series a, series b, growth", 2);
}

// Splits at the first hyphen, en dash or "to", so "250K-1M" gives 250K and 1M. A single amount, or
// one with nothing after the separator, serves as both ends. A low end of zero or less is refused,
// as is a high end below the low one.
std::pair<vove::Val, vove::Val> money_range(const vove::Val& value, const std::string& name) {
  std::vector<std::string> parts =
      vove::re::compile("\\s*(?:-|\xE2\x80\x93|to)\\s*").split(vove::strip(vove::pystr(value)), 1);
  vove::Val low = money(vove::Val(parts[0]), name);
  vove::Val high = parts.size() > 1 && !parts[1].empty() ? money(vove::Val(parts[1]), name) : low;
  if (seed::num_cmp(low, vove::Val(0)) <= 0 || seed::num_cmp(high, low) < 0)
    throw InvError(name + " wants a range like 250K-1M with the low end first, not " + vove::repr(value), 2);
  return {low, high};
}

// Splits twice because pieces_of leaves list items whole: the second pass breaks an item that
// holds several addresses. That pass does not split at commas, so a comma inside a list item stays
// part of the address, while one in plain text separates.
std::vector<std::string> split_urls(const vove::Val& value) {
  std::vector<std::string> out;
  const vove::re::Regex& again = vove::re::compile("[\\s;|]+");
  for (const std::string& piece : pieces_of(value, "[\\s;|,]+"))
    for (const std::string& part : again.split(vove::strip(piece)))
      if (!part.empty()) out.push_back(part);
  return out;
}

// Splits plain text at semicolons, bars and commas, and drops what is blank after trimming: "pet
// care; ; marketplaces" gives two entries. Items of a list are trimmed but not split further.
std::vector<std::string> split_list(const vove::Val& value) {
  std::vector<std::string> out;
  for (const std::string& piece : pieces_of(value, "\\s*[;|]\\s*|\\s*,\\s*")) {
    std::string s = vove::strip(piece);
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// Reduces a phrase to a set of lower-case words, so order and repeats do not matter. A final s is
// cut from words of four letters or more unless they end in ss: "pets" becomes "pet", while "gas"
// and "fitness" stay. Text without ASCII letters or digits gives an empty set.
std::set<std::string> words(const vove::Val& value) {
  std::string s = vove::replace_all(vove::lower(vove::pystr(value)), "&", " and ");
  std::set<std::string> out;
  for (std::string t : vove::re::compile("[a-z0-9]+").findall(s)) {
    if (t.size() >= 4 && t.back() == 's' && t[t.size() - 2] != 's') t.pop_back();
    if (t == "of" || t == "and" || t == "the" || t == "for") continue;
    out.insert(t);
  }
  return out;
}

// A wanted sector matches when all its words occur in one of theirs, or the other way round: "pet
// care" matches "pet", but not "health care". The result keeps the wanted order and wording, and
// the break counts a wanted sector once however many of theirs it meets, which matters because
// score awards points by this count.
std::vector<vove::Val> sector_match(const std::vector<vove::Val>& want, const std::vector<vove::Val>& theirs) {
  std::vector<std::set<std::string>> their_words;
  for (const vove::Val& t : theirs) their_words.push_back(words(t));
  std::vector<vove::Val> out;
  for (const vove::Val& w : want) {
    std::set<std::string> a = words(w);
    if (a.empty()) continue;
    for (const std::set<std::string>& b : their_words)
      if (!b.empty() && (subset(a, b) || subset(b, a))) {
        out.push_back(w);
        break;
      }
  }
  return out;
}

// Aliases apply to the whole place only: "U.S." becomes "us", but "austin, usa" stays as it is
// apart from case and spacing.
std::string norm_geo(const vove::Val& value) {
  std::string s = vove::re::compile("\\s+").sub(" ", vove::lower(vove::strip(vove::pystr(value))));
  for (const auto& [name, code] : GEO_ALIASES)
    if (name == s) return std::string(code);
  return s;
}

// Expects text already lowered by norm_geo, since the pattern skips capitals. The whole text goes
// in beside its words, so a place made up of stop words, such as "bay area", still leaves an entry
// in the set.
std::set<std::string> geo_words(const std::string& text) {
  std::set<std::string> out;
  for (const std::string& w : vove::re::compile("[a-z0-9.]+").findall(text))
    if (!in(GEO_STOP, w)) out.insert(w);
  out.insert(text);
  return out;
}

// A global investor matches before the wanted places are looked at, even when there are none.
// Otherwise one shared word is enough: "new york" meets "new york city" through "york", while "san
// diego" and "san francisco" share only a stop word. The text names the investor's place, not the
// wanted one.
std::pair<bool, std::string> geo_match(const std::vector<vove::Val>& want, const std::vector<vove::Val>& theirs) {
  std::vector<std::string> places;
  for (const vove::Val& t : theirs) places.push_back(norm_geo(t));
  for (const std::string& p : places)
    if (in(GLOBAL, p)) return {true, "invests globally"};
  for (const vove::Val& w : want) {
    const std::string wn = norm_geo(w);
    const std::set<std::string> ww = geo_words(wn);
    for (const std::string& t : places) {
      std::set<std::string> tw = geo_words(t);
      bool hit = wn == t;
      for (const std::string& x : ww) hit = hit || tw.count(x);
      // Places of up to three characters are shown as codes, so "us" prints as "US" and "new york"
      // as "New York".
      if (hit) return {true, "invests in " + (vove::cplen(t) <= 3 ? vove::upper(t) : vove::title(t))};
    }
  }
  return {false, ""};
}

}  // namespace vevazizov::seed_investors
