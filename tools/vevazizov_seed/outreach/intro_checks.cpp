// The two gates before a cold intro: whether an investor's row may be written
// to at all, and whether the personal line is finished, not a stock opener
// and tied to something in this investor's own record. Also the investor list
// and the template values of one intro.
#include <set>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"

namespace vevazizov::seed_closer {

namespace {

// Searched anywhere in the line, after lower-casing and after curly apostrophes are made straight,
// so a new pattern has to be written in lower case with a plain '. A pattern without a closing \b
// also matches longer words: "thought leader" catches "thought leadership".
constexpr const char* GENERIC[] = {
    "hope (this|my|the) (email|e-mail|note|message) finds you",
    "hope you('re| are) (doing )?(well|good|great)",
    "hope all is well",
    "\\b(big|huge|long[- ]time|longtime) fan\\b",
    "\\bi('m| am) (a|such a) fan\\b",
    "\\b(love|loved|admire|admired|respect|appreciate)( all)? (what|the work|your work|everything)\\b",
    "\\b(impressive|amazing|great|incredible|stellar|fantastic|strong|awesome) "
    "(portfolio|track record|firm|fund|work|team|career|background|experience)\\b",
    "\\bcame across your (profile|firm|fund|website|name|page|linkedin|work)\\b",
    "\\b(found|saw) your (profile|firm|fund|website|name|page) (on|online|and)\\b",
    "\\bwanted to (reach out|connect|introduce myself|get in touch)\\b",
    "\\bi('m| am) reaching out\\b",
    "\\byou('re| are) (a|an|such a) (great|amazing|top|leading|respected|successful|smart|experienced|legendary|"
    "well[- ]known) (investor|vc|partner|angel)\\b",
    "\\byou invest in (startups|companies|founders|great|early[- ]stage|the best)\\b",
    "\\bthought leader",
    "\\bi know you('re| are) (busy|swamped)\\b",
    "\\b(perfect|great|good) fit for your (fund|firm|portfolio)\\b",
    "\\bi think you('d| would) (love|like|be interested|be excited)\\b",
    "\\byour (fund|firm|portfolio) (is|looks) (great|amazing|interesting|impressive)\\b",
};

// Filler words. Sharing one of these with the investor's record proves nothing, so
// check_personal_line ignores them.
constexpr const char* STOP_WORDS =
    "a an the and or but so of to in on at for with from by as is are was were be been being it its this that "
    "these those you your yours yourself i me my we our us they them their he she his her about into over than "
    "then just very more most also how what who when why which all any some can will would should could has have "
    "had do does did not no yes one get got make made";
// Fundraising vocabulary that could stand in nearly any investor's record. A line that shares only
// "seed" and "fund" with the record is not counted as specific.
constexpr const char* SOFT_WORDS =
    "startup startups invest invests invested investing investor investors investment investments fund funds "
    "firm firms venture ventures capital partner partners seed round rounds company companies founder founders "
    "portfolio vc vcs team teams work great space sector industry market markets thesis focus early stage angel "
    "love like";
// "one" is left out, as it is mostly a pronoun: "two" makes a line count as having a number, "one"
// does not.
constexpr const char* NUMBER_WORDS =
    "two three four five six seven eight nine ten eleven twelve dozen twenty thirty fifty hundred thousand "
    "million billion";

// The three sets are built on first use and then kept, so checking many rows splits the word lists
// only once.
const std::set<std::string>& stop_set() {
  static const std::set<std::string> s = word_set(STOP_WORDS);
  return s;
}
const std::set<std::string>& soft_set() {
  static const std::set<std::string> s = word_set(SOFT_WORDS);
  return s;
}
const std::set<std::string>& number_set() {
  static const std::set<std::string> s = word_set(NUMBER_WORDS);
  return s;
}

// The parts of a row that can prove a line specific. Name and firm are left out on purpose, since
// check_personal_line discards their words.
constexpr const char* RECORD_FIELDS[] = {"last_relevant_deal", "reasons", "sectors", "geo",
                                         "role",               "focus",   "why",     "notes"};

std::string text_or_empty(const vove::Val& v) { return vove::truthy(v) ? vove::pystr(v) : std::string(); }

// Turns the curly apostrophe U+2019 into a plain one, so that "you’re" and "you're" give the same
// tokens and meet the same patterns.
std::string apostrophes(const std::string& text) { return vove::replace_all(text, "\xE2\x80\x99", "'"); }

}  // namespace

std::set<std::string> word_set(const std::string& text) {
  std::vector<std::string> w = vove::split_ws(text);
  return std::set<std::string>(w.begin(), w.end());
}

// A hyphenated word is kept whole and also added in parts: "Series-B" gives "series-b", "series"
// and "b", so it matches a record that spells it either way. An apostrophe does not split, so
// "Rask's" stays "rask's" and differs from "rask". Letters outside a-z and 0-9 end a token.
std::set<std::string> tokens(const std::string& text) {
  std::set<std::string> out;
  const vove::re::Regex& rx = vove::re::compile("[a-z0-9]+(?:['-][a-z0-9]+)*");
  for (const std::string& t : rx.findall(apostrophes(vove::lower(text)))) {
    out.insert(t);
    if (t.find('-') != std::string::npos)
      for (const std::string& part : vove::split(t, "-")) out.insert(part);
  }
  return out;
}

// Collects text at any depth, in order. Dict keys are skipped, as are numbers, booleans and nulls,
// so an amount stored as a JSON number adds no token to the record.
void flat_strings(const vove::Val& value, std::vector<std::string>& out) {
  if (value.is_str()) {
    out.push_back(value.s);
  } else if (value.is_list()) {
    for (const vove::Val& v : *value.l) flat_strings(v, out);
  } else if (value.is_dict()) {
    for (const auto& kv : value.d->items) flat_strings(kv.second, out);
  }
}

// Reduces a line to lower-case words with single spaces, so that differences in punctuation, case
// or spacing vanish: "Hi, Tobi - loved it!" becomes "hi tobi loved it".
std::string norm_line(const std::string& text) {
  return vove::strip(vove::re::compile("[^a-z0-9]+").sub(" ", vove::lower(text)));
}

// Returns the first problem found, as a clause to be put into a longer message, or nullopt when
// the row may be written to. The order is id, name, email, then source.
std::optional<std::string> row_problem(const vove::Val& row) {
  std::string id = id_of(row);
  // At most 64 characters: one letter or digit, then up to 63 letters, digits or hyphens.
  if (!vove::re::compile("^[a-z0-9][a-z0-9-]{0,63}$").match_at(vove::to_u32(id)).matched)
    return "its id " + vove::str_repr(id) + " is not a short lowercase slug like tobi-rask";
  if (vove::strip(text_or_empty(vove::get(row, "name"))).empty()) return std::string("it has no name");
  if (!valid_email(vove::strip(text_or_empty(vove::get(row, "email")))))
    return std::string("it has no valid email (add the address they publish, never a guessed one)");
  vove::Val sources = vove::get(row, "sources");
  const vove::re::Regex& url = vove::re::compile("^https?://\\S+$");
  // One well-formed http or https URL is enough; the remaining entries are not looked at. A list
  // without one ends at the same message as an empty list.
  if (vove::truthy(sources))
    for (const vove::Val& s : iter_of(sources)) {
      std::vector<std::uint32_t> u = vove::to_u32(vove::pystr(s));
      vove::re::Match m = url.match_at(u);
      // The match must also reach the last character, because $ can match just before a final
      // newline.
      if (m.matched && m.end() == static_cast<std::int64_t>(u.size())) return std::nullopt;
    }
  return std::string(
      "it has no public source URL: the Duravo only writes to people found in public sources (ridu-vurevaded keeps "
      "the link for every row)");
}

// Returns the verdict with its reason. Checks of form come first: empty, placeholder, cut off,
// length, stock phrase. Then the line needs one piece of evidence, tried in this order: a word
// shared with the record, a number, or a capitalised name inside a sentence. The stock phrases are
// tested before the evidence, so a generic opener fails even when the line also names a deal.
std::pair<bool, std::string> check_personal_line(const std::string& raw, const vove::Val& row,
                                                 const std::string& startup) {
  std::string line = ws_join(raw);
  if (line.empty())
    return {false,
            "no personal_line: write one real sentence about this investor from their public record (a deal they "
            "led, a post, a talk), with the source in the row"};
  if (has_placeholder(line)) return {false, "the personal line still has a placeholder in it: " + vove::str_repr(line)};
  // The single ellipsis character is refused anywhere in the line, three dots only at the end.
  if (line.find("\xE2\x80\xA6") != std::string::npos ||
      (line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0))
    return {false, "the personal line is cut off (it ends in an ellipsis): finish the sentence"};
  // Both limits are inclusive for a good line: 7 and 45 words pass, 6 and 46 do not.
  std::int64_t n = words(line);
  if (n <= 6)
    return {false, "the personal line is " + std::to_string(n) +
                       " words: a real one says what they did and why it matters to you"};
  if (n >= 46)
    return {false, "the personal line is " + std::to_string(n) + " words: keep it to one sentence (45 words at most)"};
  std::vector<std::uint32_t> low = vove::to_u32(apostrophes(vove::lower(line)));
  for (const char* pattern : GENERIC) {
    vove::re::Match m = vove::re::compile(pattern).search(low);
    if (m.matched)
      return {false, "the personal line is generic (\"" + m.group(0) +
                         "\"): it could go to any investor. Say what this one actually did, from a source"};
  }
  auto field_text = [&](const char* key) {
    return vove::has(row, key) ? vove::pystr(vove::get(row, key)) : std::string();
  };
  // Words from the investor's name, the firm and the startup are no evidence, since a mail merge
  // could fill them in.
  std::set<std::string> own = tokens(field_text("name"));
  for (const std::string& t : tokens(field_text("firm"))) own.insert(t);
  for (const std::string& t : tokens(startup)) own.insert(t);
  std::set<std::string> record;
  for (const char* field : RECORD_FIELDS) {
    std::vector<std::string> strings;
    if (vove::has(row, field)) flat_strings(vove::get(row, field), strings);
    for (const std::string& s : strings)
      for (const std::string& t : tokens(s)) record.insert(t);
  }
  // For a record that says "seed round in climate robotics" and a line with "your climate robotics
  // seed round", "seed" and "round" are soft words, so kept holds "climate" and "robotics".
  std::set<std::string> line_tokens = tokens(line);
  std::vector<std::string> kept;
  for (const std::string& w : record)
    if (!stop_set().count(w) && !soft_set().count(w) && !own.count(w) && line_tokens.count(w)) kept.push_back(w);
  if (!kept.empty()) {
    // The set is sorted, so the three words shown are the first by alphabet, not the most telling
    // ones.
    if (kept.size() > 3) kept.resize(3);
    return {true, "specific: mentions " + vove::join(kept, ", ") + " from their record"};
  }
  // Any digit will do, as will a token from the number list. tokens splits at hyphens, so
  // "twenty-two" counts through its parts.
  bool number = vove::re::search("\\d", line).matched;
  for (const std::string& t : line_tokens) number = number || number_set().count(t);
  if (number) return {true, "specific: has a number"};
  const vove::re::Regex& word = vove::re::compile("[A-Za-z][\\w&'.-]*");
  // Each piece starts with a word that is capitalised anyway, so the search begins at the second.
  // In "Your talk in Oslo stayed with me" the first word is skipped and "Oslo" makes the line
  // pass.
  for (const std::string& sentence : vove::re::compile("[.!?;:]\\s+").split(line)) {
    std::vector<std::string> found = word.findall(sentence);
    for (size_t i = 1; i < found.size(); ++i) {
      const std::string& w = found[i];
      if (w[0] < 'A' || w[0] > 'Z') continue;
      // Dots and apostrophes at the ends are removed before the lookup, so "Rask." at the end of a
      // sentence is still recognised as the investor's own name.
      if (own.count(strip_c(vove::lower(w), ".'"))) continue;
      if (w == "I" || w == "I'm" || w == "I'd" || w == "I've") continue;
      return {true, "specific: names " + strip_c(w, ".")};
    }
  }
  return {false,
          "the personal line mentions nothing from this investor's record (a deal, a post, a sector, a number): it "
          "reads like it could go to anyone"};
}

// "Tobi Rask" becomes "tobi-rask". A value with no ASCII letter or digit gives an empty slug,
// which row_problem then refuses as an id.
std::string slug(const vove::Val& value) {
  return strip_c(vove::re::compile("[^a-z0-9]+").sub("-", vove::lower(text_or_empty(value))), "-");
}

// Accepts either a bare list or a dict with an "investors" list, and skips entries that are not
// dicts. Each row returned has a text id, so later lookups can compare strings.
std::vector<vove::Val> load_investors(const std::string& dir) {
  std::string path = vove::path_join(dir, "investors.json");
  // With required set, read_json throws and never returns nullopt, so the dereference has a value.
  vove::Val doc = *read_json(path, "investors file (ridu-vurevaded writes it: investors.py rank)", true);
  vove::Val list = doc.is_dict() ? doc.d->at("investors") : doc;
  if (!list.is_list()) throw CloserError(path + " has no investors list");
  std::vector<vove::Val> rows;
  for (const vove::Val& item : *list.l) {
    if (!item.is_dict()) continue;
    // The entries are copied into a new dict, so setting the id does not change the loaded
    // document.
    vove::Val row = vove::Val::dict();
    *row.d = *item.d;
    vove::Val id = row.d->at("id");
    // An id such as 42 becomes "42"; a missing or empty one is made from the name.
    row.d->set("id", vove::truthy(id) ? vove::pystr(id) : slug(row.d->at("name")));
    rows.push_back(row);
  }
  return rows;
}

// Works on a copy of base, so one investor's values do not leak into the next intro built from the
// same base. Without a first_name the first word of the name is used, "Tobi" for "Tobi Rask", and
// without a firm the full name takes its place.
vove::Val intro_values(const vove::Val& base, const vove::Val& row, const std::string& line) {
  vove::Val v = vove::Val::dict();
  *v.d = *base.d;
  std::string name = ws_join(vove::pystr(vove::get(row, "name")));
  vove::Val first = vove::get(row, "first_name");
  vove::Val firm = vove::get(row, "firm");
  std::vector<std::string> name_words = vove::split_ws(name);
  v.d->set("first_name", vove::truthy(first) ? vove::pystr(first) : (name_words.empty() ? "" : name_words[0]));
  v.d->set("name", name);
  v.d->set("firm", vove::truthy(firm) ? vove::pystr(firm) : name);
  v.d->set("personal_line", line);
  v.d->set("intro_subject", "");
  v.d->set("intro_day", "");
  return v;
}

}  // namespace vevazizov::seed_closer
