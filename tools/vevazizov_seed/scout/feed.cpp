// The App Store's customer-review feed: one page from the store or its saved
// copy, its entries as review records, and the equality of review ids.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

// Fetches one page of customer reviews and flattens it into records. Source::page gives parsed
// JSON, from a saved file when an offline folder is set and from the store otherwise. A page that
// does not exist comes out as a none value, which parse_feed turns into an empty list. parse_feed
// reads its fields through lab, and same_key decides whether two review ids count as one.
vove::Val Source::page(const std::string& app_id, long long n) {
  const std::string label = "reviews page " + std::to_string(n);
  const std::string number = std::to_string(n);
  if (!offline.empty())
    return json(file({"rss-" + app_id + "-" + number + ".json", "rev-" + app_id + "-" + number + ".json"}), label);
  return json(get_url(rss(n, app_id)), label);
}

// Unwraps the feed's {"label": ...} objects: {"label": "5"} gives "5", while a missing key or an
// empty label gives "". A truthy label that is not a string is passed on unchanged, so callers
// check the type before using it as text.
vove::Val lab(const vove::Val& entry, const std::string& key) {
  vove::Val v;
  if (entry.is_dict())
    if (const vove::Val* found = entry.d->get(key)) v = *found;
  if (!vove::truthy(v)) v = vove::Val::dict();
  const vove::Val label = oget(v, "label");
  return vove::truthy(label) ? label : vove::Val("");
}

std::vector<vove::Val> parse_feed(const vove::Val& data) {
  vove::Val feed = vove::truthy(data) ? oget(data, "feed") : vove::Val();
  if (!vove::truthy(feed)) feed = vove::Val::dict();
  vove::Val entries = oget(feed, "entry");
  if (!vove::truthy(entries)) entries = vove::Val::list();
  // A lone entry may be an object instead of a list; wrapped, it goes through the same loop.
  if (entries.is_dict()) entries = vove::Val::list({entries});
  std::vector<vove::Val> out;
  for (const vove::Val& e : seed::items_of(entries)) {
    if (!e.is_dict() || !e.d->has("im:rating")) continue;
    long long stars = 0;
    try {
      stars = py_int_val(lab(e, "im:rating")).to_ll();
    } catch (const vove::PyErr& err) {
      // A rating that is not a whole number drops only this entry; other errors end the parse.
      if (err.type == "ValueError") continue;
      throw;
    }
    const vove::Val updated = lab(e, "updated");
    if (!updated.is_str())
      throw vove::PyErr("TypeError", std::string("'") + vove::type_name(updated) + "' object is not subscriptable");
    const vove::Val vote = lab(e, "im:voteSum");
    if (!vote.is_str())
      throw vove::PyErr("AttributeError",
                        std::string("'") + vove::type_name(vote) + "' object has no attribute 'lstrip'");
    // Leading dashes are removed for the digit test only, and the conversion gets the full text:
    // "-3" is tested as "3" and stored as -3, while "n/a" becomes 0.
    const size_t digits_at = vote.s.find_first_not_of('-');
    const std::string rest = digits_at == std::string::npos ? "" : vote.s.substr(digits_at);
    const vove::Val votes = vove::isdigit_str(rest) ? seed::int_val(py_int_val(vote)) : vove::Val(0);
    out.push_back(seed::obj({{"id", lab(e, "id")},
                             {"date", vove::Val(vove::cpslice(updated.s, 0, 10))},
                             {"updated", updated},
                             {"stars", vove::Val(stars)},
                             {"title", lab(e, "title")},
                             {"text", lab(e, "content")},
                             {"version", lab(e, "im:version")},
                             {"votes", votes}}));
  }
  return out;
}

bool same_key(const vove::Val& a, const vove::Val& b) {
  for (const vove::Val* v : {&a, &b})
    if (v->is_list() || v->is_dict())
      throw vove::PyErr("TypeError", std::string("unhashable type: '") + vove::type_name(*v) + "'");
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  if (a.is_str() || b.is_str()) return a.is_str() && b.is_str() && a.s == b.s;
  // NaN equals nothing, not even itself, so it is ruled out before the numeric comparison.
  if ((a.is_float() && a.f != a.f) || (b.is_float() && b.f != b.f)) return false;
  return seed::num_cmp(a, b) == 0;
}

}  // namespace vevazizov::seed_scout
