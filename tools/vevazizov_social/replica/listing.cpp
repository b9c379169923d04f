// replica-launch/listing: lints the App Store and Google Play texts of a
// listing against the stores' length limits and the usual rejection reasons,
// and prints a per-field table with the findings, or the findings as JSON.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "runtime/unicodedata.h"
#include "tools/vevazizov_master/master.h"
#include "tools/vevazizov_social/replica.h"
#include "tools/vevazizov_social/replica/replica_tools.h"

namespace vevazizov::rp_listing {

using vove::Val;

namespace {

constexpr int kIgnoreCase = 2;

struct Field {
  std::string_view name;
  int64_t limit;
};

struct Store {
  std::string_view key;
  std::string_view label;
  const Field* fields;
  size_t count;
};

constexpr Field APP_STORE_FIELDS[] = {{"name", 30},      {"subtitle", 30}, {"promotional_text", 170},
                                      {"description", 4000}, {"keywords", 100}, {"whats_new", 4000}};
constexpr Field GOOGLE_PLAY_FIELDS[] = {{"title", 30}, {"short_description", 80}, {"full_description", 4000}};
// Both lint() and render() walk this table, so its order is the order of the findings and of the
// printed sections.
constexpr Store LIMITS[] = {{"app_store", "App Store", APP_STORE_FIELDS, std::size(APP_STORE_FIELDS)},
                            {"google_play", "Google Play", GOOGLE_PLAY_FIELDS, std::size(GOOGLE_PLAY_FIELDS)}};
constexpr std::string_view SHORT_FIELDS[] = {"name", "subtitle", "title", "short_description"};
constexpr std::string_view STOP[] = {"a",  "an",   "and",  "app",  "for", "the", "to",
                                     "of", "with", "your", "you",  "in",  "on",  "&"};
// The word boundaries keep "freedom" from matching "free" and "#10" from matching "#1". "new"
// counts only at the very end of the text, with or without an exclamation mark.
constexpr const char* CLAIMS =
    "(#\\s?1\\b|\\bnumber one\\b|\\bno\\.? ?1\\b|\\bbest\\b|\\btop[- ]rated\\b|\\b(app|game) of the year\\b|"
    "\\bfree\\b|\\bdiscount\\b|\\bsale\\b|\\b\\d+% off\\b|\\bnew!?$)";

template <size_t N>
bool in(const std::string_view (&table)[N], std::string_view text) {
  return std::find(std::begin(table), std::end(table), text) != std::end(table);
}

// These fields give an error when empty; the others give only a warning, which does not affect the
// exit code.
bool empty_is_error(std::string_view field) {
  return field == "name" || field == "title" || field == "description" || field == "full_description";
}

// render() and main() read these four keys back, and main() takes its exit code from level.
void add(Val& findings, const char* level, std::string_view store, std::string_view field, const std::string& message) {
  findings.l->push_back(rp::sdict({{"level", Val(level)},
                                   {"store", Val(std::string(store))},
                                   {"field", Val(std::string(field))},
                                   {"message", Val(message)}}));
}

std::string joined(const std::set<std::string>& items) { return vove::join({items.begin(), items.end()}, ", "); }

}  // namespace

// Missing, null and other empty values count as empty text. A non-empty value that is not text
// throws, and lint() relies on that before it reads the text directly.
std::string text_of(const Val& value) {
  if (value.is_str()) return value.s;
  if (!vove::truthy(value)) return "";
  throw vove::PyErr("TypeError", std::string("normalize() argument 2 must be str, not ") + vove::type_name(value));
}

// Counts roughly what a reader sees as one character, not code points. Combining marks, skin tones
// and variation selectors add nothing, and what follows a zero-width joiner belongs to the
// character before it. Woman, skin tone, joiner, laptop count as 1. A flag made of two regional
// indicators counts as 2.
int64_t length(const Val& value) {
  const std::vector<uint32_t> cps = vove::to_u32(vove::uni::normalize("NFC", text_of(value)));
  int64_t count = 0;
  bool joined_next = false;
  for (uint32_t c : cps) {
    const std::string_view cat = vove::uni::category(c);
    if (c == 0x200D) {
      // Stays set across marks and selectors, since only the next counted kind of character clears
      // it.
      joined_next = true;
    } else if (cat == "Mn" || cat == "Me") {
    } else if ((c >= 0x1F3FB && c <= 0x1F3FF) || c == 0xFE0E || c == 0xFE0F) {
    } else {
      if (!joined_next) ++count;
      joined_next = false;
    }
  }
  return count;
}

bool has_emoji(const std::string& text) {
  for (uint32_t c : vove::to_u32(text))
    if (c >= 0x1F000 || std::string_view(vove::uni::category(c)) == "So") return true;
  return false;
}

// Lowercases and drops the stop words: "The Best Budget App" gives "best" and "budget". The
// pattern knows only ASCII letters, so an accented letter ends a word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& w : vove::re::compile("[a-z0-9']+").findall(vove::lower(text)))
    if (!in(STOP, w)) out.push_back(w);
  return out;
}

Val lint(const Val& data, const std::optional<std::vector<std::string>>& avoid) {
  std::vector<std::string> names;
  auto keep = [&](const std::string& text) {
    const std::string s = vove::strip(text);
    // Blank names are left out because the pattern built from an empty one would match wherever no
    // word character stands on either side.
    if (!s.empty()) names.push_back(s);
  };
  // Names from the command line replace the listing's own avoid list; the two are not merged. A
  // list of blank names also replaces it and leaves nothing to look for.
  if (avoid && !avoid->empty()) {
    for (const std::string& a : *avoid) keep(a);
  } else {
    const Val listed = master::as_dict(data).at("avoid");
    if (vove::truthy(listed))
      for (const Val& v : vove::iter(listed)) keep(rp::need_str(v, "strip"));
  }

  Val findings = Val::list();
  bool any_store = false;
  for (const Store& store : LIMITS) {
    const Val section = master::as_dict(data).at(std::string(store.key));
    // An absent or empty section is passed over without findings and does not count as a store
    // found.
    if (!vove::truthy(section)) continue;
    for (size_t i = 0; i < store.count; ++i) {
      const Field& f = store.fields[i];
      const Val v = master::as_dict(section).at(std::string(f.name));
      // Called before the empty test on purpose: it throws for a non-empty value that is not text,
      // so v.s below is the field's real text.
      const int64_t n = length(v);
      if (!vove::truthy(v)) {
        add(findings, empty_is_error(f.name) ? "error" : "warn", store.key, f.name, "empty");
        // An empty field gets this one finding and none of the checks below.
        continue;
      }
      const std::string& text = v.s;
      if (n > f.limit)
        add(findings, "error", store.key, f.name,
            std::to_string(n) + " characters, limit is " + std::to_string(f.limit) + " (" +
                std::to_string(n - f.limit) + " over)");
      const std::vector<uint32_t> cps = vove::to_u32(text);
      for (const std::string& name : names) {
        // The lookarounds demand that no word character touches the name, so "calm" is not found
        // in "calmly". Plain word boundaries would fail for a name like "go+", which ends in
        // another character. Escaping keeps such characters literal.
        const vove::re::Regex& rx = vove::re::compile("(?<!\\w)" + vove::re::escape(name) + "(?!\\w)", kIgnoreCase);
        if (rx.search(cps).matched)
          add(findings, "error", store.key, f.name,
              "mentions '" + name +
                  "'. Another app's name or trademark in your metadata gets the listing rejected and invites a "
                  "takedown. Describe what yours does instead.");
      }
      // The checks for claims, emoji and capitals apply to short fields only; long texts are
      // checked for length and names.
      if (!in(SHORT_FIELDS, f.name)) continue;
      const vove::re::Match claim = vove::re::compile(CLAIMS, kIgnoreCase).search(cps);
      if (claim.matched)
        add(findings, "warn", store.key, f.name,
            "'" + vove::strip(claim.group(0)) +
                "' reads as a ranking or price claim. Google Play bans these in the title and short description, "
                "and Apple rejects claims you cannot back up.");
      if (has_emoji(text))
        add(findings, "warn", store.key, f.name,
            "emoji in a short field. Play rejects them in titles; App Store reviewers often do too.");
      // Four letters or more, so "GPS" passes and "SALE" is reported.
      const std::vector<std::string> caps = vove::re::compile("\\b[A-Z]{4,}\\b").findall(text);
      if (!caps.empty()) add(findings, "warn", store.key, f.name, "all-caps word(s): " + vove::join(caps, ", "));
    }
    any_store = true;
    if (store.key != "app_store") continue;
    const Val kw_val = master::as_dict(section).at("keywords");
    if (!vove::truthy(kw_val)) continue;
    // Reading the text directly is sound here because the field loop above has already passed
    // keywords through length().
    const std::string& kw = kw_val.s;
    std::vector<std::string> entries;
    // Stripped and lowercased, so that "Budget, budget" counts as a repetition. Empty entries are
    // kept for the last check.
    for (const std::string& piece : rp::split_on(kw, ',')) entries.push_back(vove::lower(vove::strip(piece)));
    // Searches the raw text, as the entries have already lost their spaces.
    if (vove::re::search(",\\s", kw).matched)
      add(findings, "warn", "app_store", "keywords", "spaces after commas waste characters. Use word1,word2,word3");
    std::map<std::string, int> seen;
    for (const std::string& e : entries)
      if (!e.empty()) ++seen[e];
    std::set<std::string> repeated;
    for (const auto& [e, count] : seen)
      if (count >= 2) repeated.insert(e);
    if (!repeated.empty()) add(findings, "warn", "app_store", "keywords", "repeated: " + joined(repeated));
    std::set<std::string> name_words;
    for (const char* key : {"name", "subtitle"}) {
      const Val v = master::as_dict(section).at(key);
      if (!vove::truthy(v)) continue;
      for (const std::string& w : words(text_of(v))) name_words.insert(w);
    }
    std::set<std::string> wasted;
    // Entries are compared word by word: with the name "Budget Pal", the entry "budget tracker"
    // reports "budget".
    for (const std::string& e : entries)
      for (const std::string& w : words(e))
        if (name_words.count(w)) wasted.insert(w);
    if (!wasted.empty())
      add(findings, "warn", "app_store", "keywords",
          "already in the name or subtitle, so these characters are wasted: " + joined(wasted));
    if (std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e.empty(); }))
      add(findings, "warn", "app_store", "keywords", "empty entry (double comma or trailing comma)");
  }
  // The dashes stand where store and field would be, so that render() can print this finding like
  // the others. As an error it makes the exit code 1.
  if (!any_store) add(findings, "error", "-", "-", "no app_store or google_play section found");
  return findings;
}

// Prints the table from the listing and then the findings. It measures the fields again with
// length(), so the table and lint() agree on the counts.
std::string render(const Val& data, const Val& findings) {
  std::vector<std::string> lines;
  for (const Store& store : LIMITS) {
    const Val section = master::as_dict(data).at(std::string(store.key));
    if (!vove::truthy(section)) continue;
    lines.emplace_back(store.label);
    for (size_t i = 0; i < store.count; ++i) {
      const Field& f = store.fields[i];
      const int64_t n = length(master::as_dict(section).at(std::string(f.name)));
      // The limit itself is still ok; two dashes mean a length of 0.
      const char* status = n > f.limit ? "OVER" : n >= 1 ? "ok" : "--";
      lines.push_back("  " + vove::ljust(std::string(f.name), 18) + " " + vove::rjust(std::to_string(n), 5) + " / " +
                      vove::ljust(std::to_string(f.limit), 5) + " " + status);
    }
    lines.emplace_back();
  }
  int64_t errors = 0, warnings = 0;
  if (findings.l->empty()) lines.push_back("No issues.");
  for (const Val& f : *findings.l) {
    // Any level other than "error" is counted as a warning.
    const std::string level = vove::S(f, "level");
    (level == "error" ? errors : warnings) += 1;
    lines.push_back(vove::ljust(vove::upper(level), 5) + " " + vove::S(f, "store") + "." + vove::S(f, "field") + ": " +
                    vove::S(f, "message"));
  }
  lines.emplace_back();
  lines.push_back(std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings");
  return vove::join(lines, "\n");
}

// Returns 2 if the listing cannot be read or parsed, 1 if there is at least one error, and 0
// otherwise.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "listing";
  parser.description = "Store listing linter for replica-launch. Standard library only.";
  parser.pos("listing").help = "listing.json";
  parser.opt({"--avoid"}).help = "comma-separated names that must not appear (the original app, its company)";
  parser.opt({"--json"}).store_true();
  const Val args = vove::parse_args(parser, argv);

  Val data;
  try {
    // Only reading and parsing are inside the try; errors that lint() raises for values of the
    // wrong type are not turned into a message here.
    data = vove::loads(vove::read_text_utf8(vove::S(args, "listing")));
  } catch (const vove::PyErr& e) {
    if (!rp::os_or_value(e)) throw;
    vove::eprint(std::string("listing: ") + e.what());
    return 2;
  }
  std::optional<std::vector<std::string>> avoid;
  // An empty --avoid leaves avoid unset, so lint() falls back to the list in the listing.
  if (!vove::S(args, "avoid").empty()) avoid = rp::split_on(vove::S(args, "avoid"), ',');
  const Val findings = lint(data, avoid);
  if (vove::B(args, "json")) {
    rp::print_json(findings);
  } else {
    // A listing is the store's words: printed with its control bytes escaped.
    vove::out(vove::control_escape_text(render(data, findings)));
    vove::out("\n");
  }
  // Warnings alone leave the exit code at 0, with or without --json.
  for (const Val& f : *findings.l)
    if (vove::S(f, "level") == "error") return 1;
  return 0;
}

}  // namespace vevazizov::rp_listing
