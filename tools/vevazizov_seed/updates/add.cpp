// update.py add: one month's values, cash, new money, burn override, notes
// and TL;DR merged into metrics.json, checked, and written back whole.
#include <algorithm>

#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/updates/updates.h"

namespace vevazizov::seed_updates {

namespace {

vove::Val stored(const vove::Decimal& d) {
  if (d.is_finite() && d.is_integral()) return seed::int_val(d.to_int());
  return vove::Val(d.to_double());
}

}  // namespace

// All edits are made on the document in memory, and write_json runs only after validate. An error
// thrown before that point leaves the file on disk as it was.
int cmd_add(const vove::Val& args) {
  const std::string path = metrics_path(args);
  // Held from the read to the rename, so that months added by runs at once
  // all stay instead of the last save dropping the others.
  const vove::LockFile lock = vove::lock_for_update<UpdateError>(path, false, "update.py command");
  vove::Val doc = load(args);
  const std::string month = vove::S(args, "month");
  parse_month(month, "--month");
  // The metric keys without repeats, in the order of the document, for the error below and the
  // "Not set yet" line.
  std::vector<std::string> names;
  for (const vove::Val& m : seed::items_of(vove::get(doc, "metrics"))) {
    const std::string name = vove::pystr(vove::get(m, "key"));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Gathers the --set values first, so each key and number has been checked before the month's
  // entry is created or changed.
  vove::Dict pending;
  for (const vove::Val& item : seed::items_of(vove::get(args, "set"))) {
    const std::string text = vove::pystr(item);
    // Splits at the first "=", so any later one belongs to the value, which then has to parse as a
    // number.
    const size_t eq = text.find('=');
    if (text.empty() || eq == std::string::npos)
      throw UpdateError("--set wants key=value, like revenue=7875 (got " + vove::str_repr(text) + ")");
    const std::string key = vove::strip(text.substr(0, eq));
    bool known = false;
    for (const vove::Val& m : seed::items_of(vove::get(doc, "metrics"))) {
      const vove::Val k = vove::get(m, "key");
      known = known || (k.is_str() && k.s == key);
    }
    if (!known)
      throw UpdateError(vove::str_repr(key) + " is not one of your metrics (" + vove::join(names, ", ") +
                        "). Add it to metrics in " + path + " first.");
    pending.set(key, stored(D(vove::Val(text.substr(eq + 1)), "--set " + key)));
  }
  // A known month is extended and an unknown one is added with empty values. The edits below go
  // through entry.d and values.d, so they rely on both pointing at the dicts held inside doc.
  vove::Val entry = vove::get(months_by_key(doc), month);
  if (entry.is_none()) {
    entry = seed::obj({{"month", vove::Val(month)}, {"values", vove::Val::dict()}});
    if (!vove::get(doc, "months").is_list()) doc.d->set("months", vove::Val::list());
    doc.d->get("months")->l->push_back(entry);
  }
  if (!vove::get(entry, "values").is_dict()) entry.d->set("values", vove::Val::dict());
  vove::Val values = vove::get(entry, "values");
  for (const auto& [k, v] : pending.items) values.d->set(k, v);
  // Tests for absence and not for zero, so --cash 0 is stored as a real zero. An option that was
  // not given leaves the earlier figure alone.
  for (const auto& [member, option] : {std::pair<const char*, const char*>{"cash", "--cash"},
                                       {"money_in", "--money-in"},
                                       {"net_burn", "--net-burn"}}) {
    const vove::Val given = vove::get(args, member);
    if (!given.is_none()) entry.d->set(member, stored(D(given, option)));
  }
  // New notes are added behind those already saved for the month, so running add twice keeps both
  // sets. The left name is the plural key in the file, the right one the singular option.
  for (const auto& [member, option] : {std::pair<const char*, const char*>{"highlights", "highlight"},
                                       {"lowlights", "lowlight"},
                                       {"asks", "ask"}}) {
    const std::vector<vove::Val> given = seed::items_of(vove::get(args, option));
    if (given.empty()) continue;
    vove::Val list = vove::Val::list();
    const vove::Val old = vove::get(entry, member);
    if (old.is_list()) *list.l = *old.l;
    for (const vove::Val& g : given)
      if (std::string t = vove::strip(vove::pystr(g)); !t.empty()) list.l->push_back(vove::Val(t));
    entry.d->set(member, list);
  }
  const vove::Val tldr = vove::get(args, "tldr");
  // Unlike the notes, a new TL;DR replaces the old one.
  if (tldr.is_str() && !tldr.s.empty()) entry.d->set("tldr", vove::Val(vove::strip(tldr.s)));
  vove::Val months = vove::get(doc, "months");
  // Year-first, zero-padded months sort by date as plain text: "2024-09" comes before "2024-10".
  std::stable_sort(months.l->begin(), months.l->end(), [](const vove::Val& a, const vove::Val& b) {
    return vove::pystr(vove::get(a, "month")) < vove::pystr(vove::get(b, "month"));
  });
  validate(doc);
  write_json(path, doc);
  // Counts all values the month now has, not just those set in this run.
  const size_t n = values.d->size();
  const vove::Val cash = vove::get(entry, "cash");
  vove::out(vove::control_escape_text("Saved " + month + " in " + path + ": " + std::to_string(n) + " value" + (n == 1 ? "" : "s") + ", cash " +
            (cash.is_none() ? std::string("not set") : money(D(cash, "a number"))) + ".\n"));
  // A reminder only: the month is already saved, and the status stays 0.
  std::vector<std::string> missing;
  for (const std::string& name : names)
    if (!values.d->has(name)) missing.push_back(name);
  if (!missing.empty()) vove::out(vove::control_escape_text("Not set yet for " + month + ": " + vove::join(missing, ", ") + ".\n"));
  return 0;
}

}  // namespace vevazizov::seed_updates
