// One raw investor row made into the stored record: known columns only, no
// phone numbers or home addresses, a public source, a checked e-mail, stages,
// check range and the last deal; or the row refused with the reason.
#include <algorithm>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

namespace {

// Turns one raw row into the record the book stores, or throws InvError with the reason. clean_row
// works on its own dict w: it normalises the column names, moves aliases to their fields, drops
// private and unknown columns, and only then checks the values and builds the record. That order
// matters, because an alias still under its own name could be deleted as unknown. Findings that do
// not refuse the row are returned as notes beside the record.
std::string text_of(const vove::Val& row, const std::string& key) {
  const vove::Val* v = row.d->get(key);
  return v && vove::truthy(*v) ? vove::strip(vove::pystr(*v)) : std::string();
}

// Keeps the original type, unlike text_of, because lists and numbers are handed on to their own
// parsers.
vove::Val value_of(const vove::Val& row, const std::string& key) {
  const vove::Val* v = row.d->get(key);
  return v ? *v : vove::Val();
}

template <size_t N>
bool in(const char* const (&table)[N], const std::string& s) {
  for (const char* t : table)
    if (s == t) return true;
  return false;
}

// Matches by pattern beyond the fixed table: "phone_2", "work_phone" and "home_address" all count
// as private.
bool private_column(const std::string& key) {
  return in(PRIVATE_COLUMNS, key) || vove::starts(key, "phone") ||
         (key.size() >= 6 && key.compare(key.size() - 6, 6, "_phone") == 0) || key.find("address") != std::string::npos;
}

// The extra names are fields of a stored record, so rows taken from a saved book pass without
// notes about unknown columns.
bool kept_column(const std::string& key) {
  return in(FIELDS, key) || key == "id" || key == "fit" || key == "added" || key == "reasons" ||
         key == "last_relevant_deal";
}

}  // namespace

std::pair<vove::Val, std::vector<std::string>> clean_row(const vove::Val& row, long long today,
                                                         const std::string& label) {
  if (!row.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(row) + "' object has no attribute 'items'");
  std::vector<std::string> notes;
  vove::Val w = vove::Val::dict();
  // " Check Min " becomes "check_min", so headers typed by hand find their fields.
  for (const auto& [name, value] : row.d->items)
    w.d->set(vove::replace_all(vove::lower(vove::strip(name)), " ", "_"), value);

  // The names are copied first because the loop removes and adds entries in w, which must not
  // happen while iterating over it.
  std::vector<std::string> keys;
  for (const auto& kv : w.d->items) keys.push_back(kv.first);
  for (const std::string& key : keys)
    for (const Alias& a : ALIASES)
      if (key == a.column) {
        // An alias fills its field only while that field is empty. Otherwise it stays under its
        // own name and is judged as an ordinary column in the next pass.
        if (text_of(w, a.field).empty() && w.d->has(key)) {
          vove::Val v = dict_pop(w, key);
          w.d->set(a.field, v);
        }
        break;
      }

  // The list is taken again because the alias pass has renamed columns.
  keys.clear();
  for (const auto& kv : w.d->items) keys.push_back(kv.first);
  for (const std::string& key : keys) {
    if (private_column(key)) {
      // A note is written only when the column held something, so an empty column in a sheet does
      // not produce one for each row.
      if (!text_of(w, key).empty())
        notes.push_back(label + ": dropped the " + vove::str_repr(key) +
                        " column: phone numbers and home addresses are never collected");
      w.d->erase(key);
    } else if (!kept_column(key)) {
      if (!text_of(w, key).empty()) notes.push_back(label + ": ignored the unknown column " + vove::str_repr(key));
      w.d->erase(key);
    }
  }

  const std::string name = text_of(w, "name");
  if (name.empty()) throw InvError(label + " has no name", 2);
  const std::string title = label + " (" + name + ")";

  // Needs three digit groups with separators: "415-555-0123" matches, while 250000 and the date
  // 2024-05-12 do not. The lookbehind keeps a match from starting right after a dollar sign or in
  // the middle of a number.
  const vove::re::Regex& phone = vove::re::compile(
      "(?<![\\d$])(?:\\+\\d{1,3}[\\s.-]?)?(?:\\(\\d{2,4}\\)[\\s.-]?|\\d{2,4}[\\s.-])\\d{3,4}[\\s.-]\\d{3,4}(?!\\d)");
  for (const auto& [key, value] : w.d->items) {
    // Source links are exempt, since a page address can contain digit groups that look like a
    // phone number.
    if (key == "source" || key == "sources" || !value.is_str()) continue;
    if (phone.search(vove::to_u32(value.s)).matched)
      throw InvError(title + ": " + key +
                         " holds what looks like a phone number; phone numbers are never collected. Remove it and try "
                         "again.",
                     2);
  }

  // Both spellings of the column are joined, then repeats are dropped with the first appearance
  // keeping its place.
  std::vector<std::string> found = split_urls(value_of(w, "sources"));
  for (const std::string& s : split_urls(value_of(w, "source"))) found.push_back(s);
  std::vector<std::string> sources;
  for (const std::string& s : found)
    if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
  // Asks for http or https and a dot in the host part; a dot later in the path is not enough,
  // because the host part cannot cross a slash.
  const vove::re::Regex& url = vove::re::compile("^https?://[^\\s/]+\\.[^\\s]+$");
  for (const std::string& s : sources)
    if (!url.match_at(vove::to_u32(s)).matched)
      throw InvError(title + ": a source must be a public URL (https://...), not " + vove::str_repr(s), 2);
  if (sources.empty())
    throw InvError(title +
                       " has no source: add the public page this came from (their site, a profile found through "
                       "search, an SEC filing, the press)",
                   2);

  const std::string email = text_of(w, "email");
  if (!email.empty()) {
    if (!vove::re::compile("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$").match_at(vove::to_u32(email)).matched)
      throw InvError(title + ": " + vove::str_repr(email) + " is not an email address", 2);
    // Index 1 exists because the pattern above has required exactly one @ with text on both sides.
    const std::string domain = vove::lower(vove::split(email, "@")[1]);
    if (in(FREEMAIL, domain))
      notes.push_back(title + ": " + email + " is a personal-style address; use it only if they publish it for pitches");
  }

  std::vector<std::string> stages;
  for (const std::string& s : split_list(value_of(w, "stage"))) stages.push_back(norm_stage(vove::Val(s)));

  vove::Val low, high;
  // The combined column is read first so that the separate ones can override one end: a range of
  // 100 to 500 with a check_max of 750 becomes 100 to 750.
  if (!text_of(w, "check").empty()) std::tie(low, high) = money_range(value_of(w, "check"), title + " check");
  if (!text_of(w, "check_min").empty()) low = money(value_of(w, "check_min"), title + " check_min");
  if (!text_of(w, "check_max").empty()) high = money(value_of(w, "check_max"), title + " check_max");
  // One known end serves for both, so a lone check_min of 250000 gives the range 250000 to 250000.
  // After this, both ends are set or both are null.
  if (low.is_none() != high.is_none()) {
    if (low.is_none())
      low = high;
    else
      high = low;
  } else if (!low.is_none() && seed::num_cmp(high, low) < 0) {
    throw InvError(title + ": check_max is under check_min", 2);
  }

  // A stored record holds its deal as a dict. The flat columns win, and what and date fall back to
  // that dict separately.
  vove::Val earlier = value_of(w, "last_relevant_deal");
  if (!earlier.is_dict()) earlier = vove::Val();
  vove::Val what = value_of(w, "last_deal"), when = value_of(w, "last_deal_date");
  if (!vove::truthy(what)) what = earlier.is_none() ? vove::Val() : earlier.d->at("what");
  if (!vove::truthy(when)) when = earlier.is_none() ? vove::Val() : earlier.d->at("date");
  const std::string what_text = vove::truthy(what) ? vove::strip(vove::pystr(what)) : std::string();
  const std::string when_text = vove::truthy(when) ? vove::strip(vove::pystr(when)) : std::string();
  vove::Val deal;
  // A date alone is enough and gets a general description, but a deal without a date is refused. A
  // deal dated today passes.
  if (!what_text.empty() || !when_text.empty()) {
    if (when_text.empty())
      throw InvError(title + ": last_deal needs last_deal_date (YYYY-MM-DD) for the recency score", 2);
    long long day = parse_date(vove::Val(when_text), title + " last_deal_date");
    if (day > today)
      throw InvError(title + ": last_deal_date " + vove::date_iso(day) + " is in the future", 2);
    deal = seed::obj({{"what", what_text.empty() ? std::string("a relevant deal") : what_text},
                      {"date", vove::date_iso(day)}});
  }

  const std::string id = text_of(w, "id");
  // Each field is written even when empty, so stored rows share one shape. An id made from the
  // name may clash with another row; merge_into then adds a number. The fit and reasons of the
  // input are not carried over.
  vove::Val record = seed::obj({
      {"id", id.empty() ? slug(vove::Val(name)) : id},
      {"name", name},
      {"firm", text_of(w, "firm")},
      {"role", text_of(w, "role")},
      {"email", email},
      {"stage", seed_deck::str_list(stages)},
      {"check_min", low},
      {"check_max", high},
      {"sectors", seed_deck::str_list(split_list(value_of(w, "sectors")))},
      {"geo", seed_deck::str_list(split_list(value_of(w, "geo")))},
      {"last_relevant_deal", deal},
      {"sources", seed_deck::str_list(sources)},
      {"warm_intro", yes_ish(value_of(w, "warm_intro"))},
      {"personal_line", text_of(w, "personal_line")},
      {"notes", text_of(w, "notes")},
      {"fit", vove::Val()},
      {"reasons", vove::Val::list()},
  });
  // A missing line does not refuse the row, since it can be filled in by a later update.
  if (text_of(record, "personal_line").empty())
    notes.push_back(title + " has no personal_line yet: /reda-dezede needs one before it drafts an email");
  return {record, notes};
}

}  // namespace vevazizov::seed_investors
