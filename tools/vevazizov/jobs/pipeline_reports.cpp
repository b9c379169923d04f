// The read-only reports: stale roles, next actions and the summary.
#include <algorithm>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using roduvi_followup::peq;
using roduvi_followup::plt;
using vove::Val;

// Works out which active roles have gone quiet, which steps and follow-ups are due, and the
// overall counts. A role's last activity is the latest day among its applied date, the dated lines
// of its notes and the messages of its threads, which are found through an index kept for the run.
// stale_roles and upcoming each filter and sort their rows. The stale and next commands print
// these directly, while summary gathers both with the counts into one record that is dumped as
// JSON or laid out by render_summary. Days are integers throughout, so ages and horizons are plain
// sums.
std::vector<std::string> note_dates(const std::string& text) {
  const std::vector<std::uint32_t> c = vove::ucase_detail::u32(text);
  std::vector<std::string> out;
  for (size_t p = 0; p < c.size(); ++p) {
    // A date counts only at the very start of the text or right after a line feed.
    if (p > 0 && c[p - 1] != '\n') continue;
    // Ten characters of date and the colon must fit. "2024-05-01: called" yields "2024-05-01", and
    // "2024-05-01 called" yields nothing.
    if (p + 11 > c.size()) continue;
    bool ok = true;
    for (size_t k = 0; k < 11 && ok; ++k) {
      const std::uint32_t ch = c[p + k];
      // This tests the shape alone, so "2024-99-99:" passes here; last_activity hands each result
      // to day_or_none, and an empty answer is ignored.
      if (k == 4 || k == 7) ok = ch == '-';
      else if (k == 10) ok = ch == ':';
      else ok = roduvi_followup::nd(ch);
    }
    if (ok) out.push_back(vove::from_u32(c, p, p + 10));
  }
  return out;
}

namespace {

// The threads of each role id, built once per run on first use, so that the
// last activity of every role costs one lookup instead of a walk over all
// threads. Ids that cannot be hashed stay in a list compared one by one.
struct ThreadsByRole {
  Val threads;  // held, so the list it names cannot be freed and its address reused
  // Maps the hash of a role_id to a position in list. Different ids can share a hash, so a hit
  // must still be compared with peq.
  std::unordered_multimap<std::size_t, size_t> index;
  std::vector<Val> list;
  // Positions in list of threads whose role_id is a list or a dict.
  std::vector<size_t> odd;
};

// Returns the index for this pipeline, building it on first use. The one static copy is reused
// while "threads" is the same list object; its contents are not compared. Code that changes the
// threads between two calls would therefore keep getting the old index. Without a "threads" list
// there is nothing to match, and it is rebuilt on each call.
ThreadsByRole& threads_by_role(Val& pipeline) {
  static ThreadsByRole t;
  const Val* key = pipeline.d ? pipeline.d->get("threads") : nullptr;
  if (key && key->is_list() && t.threads.is_list() && t.threads.l == key->l) return t;
  t = ThreadsByRole();
  if (key) t.threads = *key;
  t.list = vove::iter(vove::dget(pipeline, "threads", Val::list()));
  for (size_t i = 0; i < t.list.size(); ++i) {
    const Val rid = vove::dget(t.list[i], "role_id", Val());
    if (rid.is_list() || rid.is_dict())
      t.odd.push_back(i);
    else
      t.index.emplace(roduvi_followup::phash(rid), i);
  }
  return t;
}

}  // namespace

// Gives the latest day found for the role, or nothing when no source holds a readable date. With
// applied 2024-05-01, a note of 2024-05-10 and a message of 2024-05-07 the answer is 2024-05-10.
std::optional<int64_t> last_activity(Val& pipeline, const Val& role) {
  std::optional<int64_t> best;
  auto take = [&](std::optional<int64_t> d) {
    if (d && (!best || *d > *best)) best = d;
  };
  take(day_or_none(vove::dget(role, "applied", Val())));
  const Val notes = vove::orv(vove::dget(role, "notes", Val()), Val(""));
  for (const std::string& d : note_dates(roduvi_followup::re_str(notes))) take(day_or_none(Val(d)));
  const Val id = vove::dget(role, "id", Val());
  ThreadsByRole& tb = threads_by_role(pipeline);
  // Unhashable role_ids are candidates for every role, as only the peq test below can tell whether
  // they match.
  std::vector<size_t> mine = tb.odd;
  // A list or dict id cannot be hashed, so such a role is compared with the odd threads only.
  if (!id.is_list() && !id.is_dict()) {
    auto [b, e] = tb.index.equal_range(roduvi_followup::phash(id));
    for (auto it = b; it != e; ++it) mine.push_back(it->second);
  }
  // File order, as a walk over the threads would take them.
  std::sort(mine.begin(), mine.end());
  for (size_t i : mine) {
    const Val& t = tb.list[i];
    // This check drops hash collisions and the odd threads that belong to another role.
    if (!peq(vove::dget(t, "role_id", Val()), id)) continue;
    const Val msgs = vove::dget(t, "messages", Val());
    if (!vove::truthy(msgs)) continue;
    for (const Val& m : vove::iter(msgs)) take(day_or_none(vove::dget(m, "date", Val())));
  }
  return best;
}

namespace {
// A missing or empty id sorts as the empty string, so that none is not compared with text.
Val sort_id(const Val& id) { return vove::truthy(id) ? id : Val(""); }
// a before b by id: equal ids keep their order.
bool id_less(const Val& a, const Val& b) {
  const Val x = sort_id(a), y = sort_id(b);
  // Equal ids must give false both ways, which the sort requires and which lets the stable sort
  // keep their file order.
  if (peq(x, y)) return false;
  return plt(x, y);
}
}  // namespace

// Lists active roles that have no step dated today or later and no activity for at least the given
// number of days, longest idle first. Roles with no known activity are kept whatever days is.
std::vector<Stale> stale_roles(Val& pipeline, int64_t today, int64_t days) {
  std::vector<Stale> rows;
  for (const Val& role : vove::iter(L(pipeline, "roles"))) {
    const Val stage = vove::dget(role, "stage", Val());
    if (!in(ACTIVE, stage)) continue;
    auto next = day_or_none(vove::dget(role, "next_date", Val()));
    // A step due today still protects the role; one whose date has passed does not.
    if (next && *next >= today) continue;
    Stale s;
    s.role = role;
    s.last_day = last_activity(pipeline, role);
    if (s.last_day) {
      s.idle_days = today - *s.last_day;
      // The limit itself counts as stale: with days 14, a role idle for 14 days is listed and one
      // idle for 13 is not. Activity dated in the future gives a negative age, which any positive
      // limit drops.
      if (*s.idle_days < days) continue;
    }
    rows.push_back(std::move(s));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Stale& a, const Stale& b) {
    // Roles never touched have no idle_days and take 1000000 for sorting only, which puts them
    // ahead of any realistic age. The stored value stays empty.
    const int64_t x = a.idle_days.value_or(1000000), y = b.idle_days.value_or(1000000);
    if (x != y) return x > y;
    return id_less(vove::dget(a.role, "id", Val()), vove::dget(b.role, "id", Val()));
  });
  return rows;
}

int cmd_stale(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  const int64_t days = vove::to_int(vove::get(a, "days"));
  const int64_t today = today_from(opt(a, "today"));
  const std::vector<Stale> rows = stale_roles(pipeline, today, days);
  if (rows.empty()) {
    vove::out("Nothing stale: every active role moved in the last " + std::to_string(days) +
              " days or has a next step scheduled.");
    vove::out("\n");
    return 0;
  }
  for (const Stale& s : rows) {
    auto m = [&](const char* k) { return vove::pystr(vove::dget(s.role, k, Val())); };
    std::string line = m("id") + "  " + m("company") + ", " + m("title") + "  [" + m("stage") + "]  ";
    if (s.last_day)
      line += "last activity " + vove::date_iso(*s.last_day) + " (" + std::to_string(*s.idle_days) + " days)";
    else
      line += "never touched";
    vove::out(vove::control_escape(line));
    vove::out("\n");
  }
  return 0;
}

// Collects dated role steps and thread follow-ups up to and including today + days, sorted by day,
// then kind, then id. There is no lower bound, so overdue entries stay in: with today 100 and days
// 7, days 90 and 107 are both listed and 108 is not.
std::vector<Item> upcoming(Val& pipeline, int64_t today, int64_t days) {
  const int64_t horizon = today + days;
  std::vector<Item> items;
  for (const Val& role : vove::iter(L(pipeline, "roles"))) {
    auto next = day_or_none(vove::dget(role, "next_date", Val()));
    const Val stage = vove::dget(role, "stage", Val());
    if (!(in(ACTIVE, stage) && next && *next <= horizon)) continue;
    Item it;
    it.day = *next;
    it.kind = "role";
    it.id = vove::dget(role, "id", Val());
    it.what = vove::pystr(vove::dget(role, "company", Val())) + ", " + vove::pystr(vove::dget(role, "title", Val())) +
              ": " + vove::pystr(vove::orv(vove::dget(role, "next_step", Val()), Val("next step")));
    items.push_back(std::move(it));
  }
  // Contact names by id, gathered first so that each thread can name its contact without another
  // walk.
  PyMap names;
  for (const Val& c : vove::iter(L(pipeline, "contacts")))
    names.set(vove::dget(c, "id", Val()), vove::dget(c, "name", Val()));
  for (const Val& t : vove::iter(L(pipeline, "threads"))) {
    auto follow = day_or_none(vove::dget(t, "next_followup", Val()));
    if (!follow || *follow > horizon) continue;
    const Val status = vove::dget(t, "status", Val());
    // These statuses end the follow-up even if a date is still stored. Any other status, known or
    // not, lets the thread through.
    if (status.is_str() && (status.s == "declined" || status.s == "closed" || status.s == "booked")) continue;
    Item it;
    it.day = *follow;
    it.kind = "thread";
    it.id = vove::dget(t, "contact_id", Val());
    // A contact_id with no matching contact is shown as the id itself.
    it.what = "follow up with " + vove::pystr(names.get(it.id, it.id)) + " (" +
              vove::pystr(vove::dget(t, "channel", Val())) + ")";
    items.push_back(std::move(it));
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.day != b.day) return a.day < b.day;
    // On the same day "role" comes before "thread", by plain string order.
    if (a.kind != b.kind) return a.kind < b.kind;
    return id_less(a.id, b.id);
  });
  return items;
}

int cmd_next(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  const int64_t today = today_from(opt(a, "today"));
  const int64_t days = vove::to_int(vove::get(a, "days"));
  const std::vector<Item> items = upcoming(pipeline, today, days);
  if (items.empty()) {
    vove::out("Nothing scheduled in the next " + std::to_string(days) + " days.");
    vove::out("\n");
    return 0;
  }
  for (const Item& it : items) {
    // The three tags are all eight characters wide, so the text after them lines up.
    const char* tag = it.day < today ? "OVERDUE " : it.day == today ? "TODAY   " : "        ";
    vove::out(vove::date_iso(it.day) + " " + tag + " " + vove::control_escape(it.what));
    vove::out("\n");
  }
  return 0;
}

// Builds the record that both the JSON output and render_summary read, so a key renamed here must
// be renamed there too.
Val summary(Val& pipeline, int64_t today, int64_t stale_days) {
  Val by_stage = Val::dict();
  // Seeding each stage with 0 fixes the set and order of the keys. A role with any other stage
  // adds no key and is missing from by_stage, though it still counts in "roles".
  for (const std::string s : STAGES) by_stage.d->set(s, Val(0));
  Val& roles = L(pipeline, "roles");
  const std::vector<Val> role_list = vove::iter(roles);
  for (const Val& r : role_list) {
    const Val st = vove::dget(r, "stage", Val());
    hashable(st);
    if (st.is_str())
      if (Val* n = by_stage.d->get(st.s)) n->i += 1;
  }
  Val by_status = Val::dict();
  for (const std::string s : THREAD_STATUSES) by_status.d->set(s, Val(0));
  for (const Val& t : vove::iter(L(pipeline, "threads"))) {
    const Val st = vove::dget(t, "status", Val());
    hashable(st);
    if (st.is_str())
      if (Val* n = by_status.d->get(st.s)) n->i += 1;
  }
  int64_t active = 0;
  // This relies on each ACTIVE name also being in STAGES, since no other keys were seeded.
  for (const std::string s : ACTIVE) active += by_stage.d->at(s).i;
  int64_t applied = 0;
  for (const Val& r : role_list)
    if (vove::truthy(vove::dget(r, "applied", Val()))) ++applied;
  Val next = Val::list();
  // The 7 is matched by the fixed "Next 7 days:" heading in render_summary, so the two must change
  // together.
  for (const Item& it : upcoming(pipeline, today, 7)) {
    Val d = Val::dict();
    roduvi_followup::upd(d, {{"date", Val(vove::date_iso(it.day))},
                             {"kind", Val(it.kind)},
                             {"id", it.id},
                             {"what", Val(it.what)},
                             {"overdue", Val(it.day < today)}});
    next.l->push_back(d);
  }
  Val stale = Val::list();
  for (const Stale& s : stale_roles(pipeline, today, stale_days)) {
    Val d = Val::dict();
    roduvi_followup::upd(d, {{"id", vove::dget(s.role, "id", Val())},
                             {"company", vove::dget(s.role, "company", Val())},
                             {"title", vove::dget(s.role, "title", Val())},
                             {"stage", vove::dget(s.role, "stage", Val())},
                             {"last_activity", s.last_day ? Val(vove::date_iso(*s.last_day)) : Val()},
                             {"idle_days", s.idle_days ? Val(static_cast<long long>(*s.idle_days)) : Val()}});
    stale.l->push_back(d);
  }
  Val rec = Val::dict();
  roduvi_followup::upd(rec, {{"as_of", Val(vove::date_iso(today))},
                             {"roles", Val(static_cast<long long>(pylen(roles)))},
                             {"active", Val(static_cast<long long>(active))},
                             {"applied", Val(static_cast<long long>(applied))},
                             {"by_stage", by_stage},
                             {"contacts", Val(static_cast<long long>(pylen(L(pipeline, "contacts"))))},
                             {"threads", by_status},
                             {"next", next},
                             {"stale", stale}});
  return rec;
}

// Lays the record out as text and computes nothing new beyond skipping zero counts. It expects the
// keys that summary sets.
std::string render_summary(const Val& rec) {
  auto num = [&](const Val& d, const std::string& k) { return vove::to_int(vove::get(d, k)); };
  std::vector<std::string> lines;
  lines.push_back("Pipeline on " + vove::S(rec, "as_of") + ": " + plural(num(rec, "roles"), "role") + " (" +
                  std::to_string(num(rec, "active")) + " active, " + std::to_string(num(rec, "applied")) +
                  " applied), " + plural(num(rec, "contacts"), "contact"));
  lines.push_back("");
  lines.push_back("By stage:");
  const Val by_stage = vove::get(rec, "by_stage");
  bool any = false;
  for (const std::string s : STAGES) {
    const int64_t n = num(by_stage, s);
    if (n == 0) continue;
    any = true;
    lines.push_back("  " + vove::ljust(s, 10) + " " + std::to_string(n));
  }
  if (!any) lines.push_back("  (no roles yet)");
  // In this record "threads" holds counts by status, not the threads themselves.
  const Val threads = vove::get(rec, "threads");
  std::vector<std::string> conv;
  for (const std::string s : THREAD_STATUSES)
    if (int64_t n = num(threads, s)) conv.push_back(std::to_string(n) + " " + s);
  if (!conv.empty()) {
    lines.push_back("");
    lines.push_back("Conversations: " + vove::join(conv, ", "));
  }
  lines.push_back("");
  lines.push_back("Next 7 days:");
  const std::vector<Val> next = vove::iter(vove::get(rec, "next"));
  for (const Val& n : next)
    lines.push_back("  " + vove::S(n, "date") + (vove::B(n, "overdue") ? " OVERDUE" : "") + "  " + vove::S(n, "what"));
  // The next section always appears, with a placeholder when empty, whereas the conversations and
  // stale sections are left out.
  if (next.empty()) lines.push_back("  nothing scheduled");
  const std::vector<Val> stale = vove::iter(vove::get(rec, "stale"));
  if (!stale.empty()) {
    lines.push_back("");
    lines.push_back("Stale (no activity and nothing scheduled):");
    for (const Val& s : stale) {
      const Val idle = vove::get(s, "idle_days");
      lines.push_back("  " + vove::pystr(vove::get(s, "id")) + " (" + vove::pystr(vove::get(s, "company")) + ", " +
                      vove::pystr(vove::get(s, "stage")) + "): " +
                      (idle.is_none() ? std::string("never touched") : vove::pystr(idle) + " days idle"));
    }
  }
  // Companies, titles and next steps come from the file: each line is
  // escaped on its own, so a line feed in one cannot fake another line.
  for (std::string& l : lines) l = vove::control_escape(l);
  return vove::join(lines, "\n");
}

int cmd_summary(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  const int64_t today = today_from(opt(a, "today"));
  const int64_t stale_days = vove::to_int(vove::get(a, "stale_days"));
  const Val rec = summary(pipeline, today, stale_days);
  std::string text;
  if (vove::B(a, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    text = vove::dumps(rec, o);
  } else {
    text = render_summary(rec);
  }
  vove::out(text);
  vove::out("\n");
  return 0;
}

}  // namespace vevazizov::roduvi_tracker
