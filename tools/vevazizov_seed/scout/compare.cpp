// The compare report, and the compare and show commands around it: the
// rivals' table built from their reviews, printed and kept as
// competitors.json with the pricing notes already recorded there.
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

namespace {

// Each line names rivals and quotes their reviews: control bytes escaped.
void line(const std::string& text) { vove::out(vove::control_escape(text) + "\n"); }

std::string name_of(const vove::Val& entry) { return str_of(at(entry, "name"), "object is not subscriptable"); }

// What a pricing note belongs to: the app it was recorded for, under the name
// the old file gave it.
struct Held {
  vove::Val app_id, pricing, name;
};

// The pricing notes of the old file, one set per app (a later entry of the
// same app replaces an earlier one).
std::vector<Held> held_pricing(const vove::Val& old) {
  std::vector<Held> held;
  for (const vove::Val& item : seed::items_of(oget(old, "apps"))) {
    const vove::Val pricing = oget(item, "pricing");
    if (!vove::truthy(pricing)) continue;
    const Held h{oget(item, "app_id"), pricing, oget(item, "name")};
    bool replaced = false;
    for (Held& other : held)
      if (same_key(other.app_id, h.app_id)) {
        other = h;
        replaced = true;
        break;
      }
    if (!replaced) held.push_back(h);
  }
  return held;
}

// Sets each compared app's pricing from the old file; returns the names of
// the apps whose notes the new table no longer holds.
std::vector<std::string> carry_pricing(const std::vector<Held>& held, const vove::Val& record) {
  const std::vector<vove::Val> entries = seed::items_of(at(record, "apps"));
  for (const vove::Val& entry : entries)
    for (const Held& h : held)
      if (same_key(h.app_id, at(entry, "app_id"))) {
        entry.d->set("pricing", h.pricing);
        break;
      }
  std::vector<std::string> dropped;
  for (const Held& h : held) {
    bool kept = false;
    for (const vove::Val& entry : entries) kept = kept || same_key(h.app_id, at(entry, "app_id"));
    if (!kept) dropped.push_back(vove::pystr(vove::truthy(h.name) ? h.name : h.app_id));
  }
  return dropped;
}

}  // namespace

bool py_eq(const vove::Val& a, const vove::Val& b) {
  // Containers compare by their JSON text, so key order and 1 against 1.0
  // inside them count; everything else as the model's equality does.
  if ((a.is_list() && b.is_list()) || (a.is_dict() && b.is_dict())) return vove::dumps(a) == vove::dumps(b);
  if (a.is_list() || a.is_dict() || b.is_list() || b.is_dict()) return false;
  return seed_model::py_eq(a, b);
}

void print_compare(const vove::Val& table) {
  const vove::Val low = at(table, "low_stars");
  const std::string stars = same_key(low, vove::Val(1)) ? "1-star" : "1-" + pct_d(low) + " star";
  line("Competitors: their most recent App Store reviews, " + stars + " only");
  line("  " + vove::ljust("app", 14) + " " + vove::rjust("rating", 6) + " " + vove::rjust("ratings", 10) + " " +
       vove::rjust("low/read", 9) + "   " + vove::ljust("weak point", 27) + " evidence");
  const std::vector<vove::Val> apps = seed::items_of(at(table, "apps"));
  for (const vove::Val& entry : apps) {
    const vove::Val rating = at(entry, "rating");
    const std::string rating_text = rating.is_none() ? "?" : vove::fmt_f(num_f(rating), 1);
    const std::string name = vove::cpslice(name_of(entry), 0, 14);
    const std::string ratings = fmt_int(at(entry, "ratings"));
    const std::string low_read = pct_d(at(entry, "low_reviews")) + "/" + pct_d(at(entry, "reviews_read"));
    const std::string weak = vove::pystr(either(at(entry, "weak_point"), vove::Val("none")));
    const std::string count = pct_d(at(entry, "weak_point_count"));
    const std::string of = pct_d(at(entry, "low_reviews"));
    const std::string share = vove::fmt_f(num_f(at(entry, "weak_point_share")), 1);
    line("  " + vove::ljust(name, 14) + " " + vove::rjust(rating_text, 6) + " " + vove::rjust(ratings, 10) + " " +
         vove::rjust(low_read, 9) + "   " + vove::ljust(weak, 27) + " " + count + " of " + of + " (" + share + "%)");
  }
  const vove::Val by = at(table, "weak_point_by");
  if (by.is_str() && by.s == "gap")
    line("Weak point = the complaint that sets each app apart: its share of low reviews minus the others'.");
  else
    line("Weak point = the most mentioned complaint.");
  for (const vove::Val& entry : apps) {
    const vove::Val mm = oget(entry, "most_mentioned");
    if (vove::truthy(mm) && !py_eq(mm, at(entry, "top_theme"))) {
      const vove::Val labels = at(table, "theme_labels");
      const std::string key = str_of(mm, "object is not a str key");
      oget(labels, key);  // a theme_labels that is no dictionary fails here, as its .get would
      const vove::Val* held = labels.d->get(key);
      const vove::Val label = held ? *held : mm;
      const std::string name = vove::pystr(at(entry, "name"));
      const std::string count = pct_d(at(at(entry, "themes"), key));
      line("  " + name + ": the most mentioned is " + vove::pystr(label) + " (" + count + " of " +
           pct_d(at(entry, "low_reviews")) + "), but the other apps get it about as often.");
    }
    for (const vove::Val& ex : seed::items_of(at(entry, "examples"))) {
      const std::string name = vove::cpslice(name_of(entry), 0, 10);
      const std::string date = nice_date(at(ex, "date"));
      const vove::Val stars_v = at(ex, "stars");
      const std::string stars_text = pct_d(stars_v) + " star" + star_s(stars_v);
      line("  " + name + "  " + vove::ljust(date, 12) + " " + stars_text + "  \"" + vove::pystr(at(ex, "title")) +
           "\"");
    }
  }
}

int cmd_compare(const vove::Val& args) {
  const std::vector<Rule> rules = load_rules(vove::S(args, "rules"));
  std::vector<std::string> names;
  for (const vove::Val& a : seed::items_of(vove::get(args, "apps"))) names.push_back(vove::pystr(a));
  const std::vector<vove::Val> docs = docs_for(args, names);
  const long long stars = I(args, "stars");
  check_stars(stars);
  const vove::Val record = build_competitors(docs, rules, stars, vove::S(args, "by"), today_of(args));
  const std::string path = seed::join_path(seed_investors::seed_dir(args), "competitors.json");
  const bool write = vove::B(args, "write");
  const bool json = vove::B(args, "json");
  // Held from the read of the old file to the rename of the new one, so that a
  // pricing note recorded meanwhile is not lost; the first compare makes the
  // folder it writes the table in.
  const vove::LockFile lock = write ? lock_table(path, true) : vove::LockFile();
  std::vector<std::string> dropped;
  std::string old_bytes;
  if (write && vove::is_file(path)) {
    const vove::Val old = read_json(path, "competitors");
    dropped = carry_pricing(held_pricing(old), record);
    if (!dropped.empty()) old_bytes = vove::read_text(path, false, true);
  }
  if (json)
    vove::out(json_text(record, true));
  else
    print_compare(record);
  if (write) {
    // Notes recorded by hand are not dropped without a copy to go back to.
    if (!dropped.empty()) vove::write_replace(path + ".bak", old_bytes);
    write_json(path, record);
    if (!json) line("Wrote " + path + ".");
    if (!dropped.empty()) {
      const std::string note = "Dropped the pricing notes of " + vove::join(dropped, ", ") +
                               "; the old file is kept as competitors.json.bak";
      // Standard output carries one JSON document with --json.
      if (json)
        vove::eprint(note);
      else
        line(note);
    }
  }
  if (!json) line("Next: read each rival's pricing page and record it (scout pricing), then /zave-direve.");
  return 0;
}

int cmd_show(const vove::Val& args) {
  const std::string path = seed::join_path(seed_investors::seed_dir(args), "competitors.json");
  if (!vove::is_file(path)) {
    line("No " + path + " yet. Run: scout compare APP_ID APP_ID --write");
    return 1;
  }
  const vove::Val record = read_json(path, "competitors");
  if (vove::B(args, "json")) {
    vove::out(json_text(record, true));
    return 0;
  }
  print_compare(record);
  for (const vove::Val& item : seed::items_of(oget(record, "apps")))
    for (const vove::Val& p : seed::items_of(oget(item, "pricing")))
      line("  " + vove::pystr(at(item, "name")) + " pricing: " + vove::pystr(at(p, "note")) + " (" +
           vove::pystr(at(p, "source")) + ")");
  return 0;
}

}  // namespace vevazizov::seed_scout
