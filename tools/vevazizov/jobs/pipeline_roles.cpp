// add-role, update-role and move, and the id and note helpers they share with
// the contact commands.
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using roduvi_followup::peq;
using vove::Val;

// Adds roles, changes their fields and moves them between stages, and holds the helpers that make
// ids, find records and append dated notes. Each command alters the loaded pipeline in memory,
// validates it and then saves it, so an invalid result never reaches the file. Adding and moving
// always leave a dated note; a field update leaves one only when notes are given. Those lines have
// the form that note_dates reads back, so they count as activity in the stale report.
std::string slug(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const std::string& p : parts)
    if (!p.empty()) kept.push_back(p);
  std::string t = vove::lower(vove::join(kept, "-"));
  // These symbols become words before the loop turns other characters into hyphens. "AT&T" and
  // "C++ Dev" give "at-and-t-cpp-dev"; without this step "C++" would shrink to "c".
  t = vove::replace_all(t, "&", " and ");
  t = vove::replace_all(t, "+", "p");
  t = vove::replace_all(t, "#", "sharp");
  std::string out;
  bool gap = false;
  for (char ch : t) {
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) {
      out += ch;
      gap = false;
    } else if (!gap) {
      out += '-';
      gap = true;
    }
  }
  size_t b = out.find_first_not_of('-');
  // Nothing usable was left, as with empty parts or pure punctuation, so a fixed word keeps the id
  // from being empty.
  if (b == std::string::npos) return "item";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

// Returns base if it is free, otherwise the first free numbered form starting at 2: with "acme"
// and "acme-2" taken, the result is "acme-3".
std::string unique_id(const std::string& base, const PySet& taken) {
  if (!taken.contains(Val(base))) return base;
  for (long n = 2;; ++n) {
    std::string id = base + "-" + std::to_string(n);
    if (!taken.contains(Val(id))) return id;
  }
}

// Returns the first record whose id is a string equal to the one given, and throws if there is
// none. Callers edit the result in place, relying on it sharing its dict with the list entry.
Val find(const Val& items, const std::string& id, const std::string& kind) {
  for (const Val& it : vove::iter(items)) {
    const Val v = vove::dget(it, "id", Val());
    if (v.is_str() && v.s == id) return it;
  }
  throw PipelineError("no " + kind + " with id " + vove::str_repr(id));
}

void add_note(Val& record, int64_t day, const std::string& text) {
  const std::string line = vove::date_iso(day) + ": " + text;
  const Val old = vove::dget(record, "notes", Val());
  std::string prev;
  if (vove::truthy(old)) prev = roduvi_followup::need_str(old, "rstrip");
  // The outer strip removes the leading line feed when there were no earlier notes. Trailing
  // blanks of the old text go first, so the new line follows directly.
  record.d->set("notes", Val(vove::strip(vove::rstrip(prev) + "\n" + line)));
}

// Copies the options that were given and records their names. A missing option leaves the field
// alone, while an empty one sets it to none and still counts as a change.
void set_given(const Val& a, Val& record, std::initializer_list<const char*> keys, std::vector<std::string>& changed) {
  for (const char* key : keys) {
    const Val v = opt(a, key);
    if (v.is_none()) continue;
    record.d->set(key, vove::truthy(v) ? v : Val());
    changed.push_back(key);
  }
}

// Shared end of both update commands. It expects record to be part of pipeline, as only pipeline
// is validated and saved.
int finish_update(const Val& a, Val& record, std::vector<std::string>& changed, const Val& pipeline,
                  const std::string& path) {
  if (vove::truthy(opt(a, "notes"))) {
    const int64_t day = today_from(opt(a, "today"));
    add_note(record, day, vove::S(a, "notes"));
    changed.push_back("notes");
  }
  // The note is added before this test, so giving only notes is enough for a save. With no change
  // the file is left as it is and the result is 1.
  if (changed.empty()) {
    vove::out("Nothing to change.");
    vove::out("\n");
    return 1;
  }
  require_valid(pipeline);
  roduvi_followup::save(path, pipeline);
  vove::out(vove::control_escape("Updated " + vove::S(a, "id") + ": " + vove::join(changed, ", ")));
  vove::out("\n");
  return 0;
}

namespace {

void check_stage(const std::string& stage) {
  if (!in(STAGES, stage)) throw PipelineError("stage must be one of " + vove::join(STAGES, ", "));
}

Val given_or_none(const Val& v) { return vove::truthy(v) ? v : Val(); }

}  // namespace

int cmd_add_role(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, false);
  const int64_t today = today_from(opt(a, "today"));
  const std::string company = vove::S(a, "company"), title = vove::S(a, "title");
  const Val url = opt(a, "url");
  const std::string lc = vove::lower(company), lt = vove::lower(title);
  Val& roles = L(pipeline, "roles");
  for (const Val& r : vove::iter(roles)) {
    // An empty url never matches, so roles without one are not duplicates of each other. Urls are
    // compared as they stand, company and title without regard to case.
    const bool same_url = vove::truthy(url) && peq(url, vove::dget(r, "url", Val()));
    const bool same_name = vove::lower(vove::pystr(vove::dget(r, "company", Val("")))) == lc &&
                           vove::lower(vove::pystr(vove::dget(r, "title", Val("")))) == lt;
    if ((same_url || same_name) && !vove::B(a, "force")) {
      vove::out(vove::control_escape("Already in the pipeline as " + vove::pystr(vove::dget(r, "id", Val())) +
                                     " (stage " + vove::pystr(vove::dget(r, "stage", Val())) +
                                     "). Use --force to add a second one."));
      vove::out("\n");
      return 1;
    }
  }
  const std::string stage = vove::truthy(opt(a, "stage")) ? vove::S(a, "stage") : "saved";
  check_stage(stage);
  PySet taken;
  for (const Val& r : vove::iter(roles)) taken.add(vove::dget(r, "id", Val()));
  const std::string id = vove::truthy(opt(a, "id")) ? vove::S(a, "id") : unique_id(slug({company, title}), taken);
  if (taken.contains(Val(id))) throw PipelineError("id " + vove::str_repr(id) + " is taken");
  Val applied = opt(a, "applied");
  // A stage that needs an applied date gets today's when none was given; a given date is kept.
  if (!vove::truthy(applied) && in(NEEDS_APPLIED, stage)) applied = Val(vove::date_iso(today));
  Val role = Val::dict();
  roduvi_followup::upd(role, {{"id", Val(id)},
                              {"company", Val(company)},
                              {"title", Val(title)},
                              {"url", url},
                              {"stage", Val(stage)},
                              {"applied", applied},
                              {"next_step", opt(a, "next_step")},
                              {"next_date", opt(a, "next_date")},
                              {"notes", vove::orv(opt(a, "notes"), Val(""))}});
  // The note goes after any text from --notes.
  add_note(role, today, "added as " + stage);
  roduvi_followup::append(roles, role);
  require_valid(pipeline);
  roduvi_followup::save(path, pipeline);
  vove::out(vove::control_escape("Added role " + id + ": " + company + ", " + title + " (" + stage + ")"));
  vove::out("\n");
  return 0;
}

int cmd_update_role(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  Val role = find(L(pipeline, "roles"), vove::S(a, "id"), "role");
  std::vector<std::string> changes;
  set_given(a, role, {"company", "title", "url", "applied", "next_step", "next_date"}, changes);
  // Clearing runs after set_given, so it wins over a next step or date given in the same call.
  if (vove::B(a, "clear_next")) {
    role.d->set("next_step", Val());
    role.d->set("next_date", Val());
    changes.push_back("next step cleared");
  }
  return finish_update(a, role, changes, pipeline, path);
}

int cmd_move(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  Val role = find(L(pipeline, "roles"), vove::S(a, "id"), "role");
  const std::string stage = vove::S(a, "stage");
  check_stage(stage);
  const int64_t today = today_from(opt(a, "today"));
  // Read before the stage is overwritten, because the note and the final message both show the old
  // value.
  const Val old = vove::dget(role, "stage", Val());
  role.d->set("stage", Val(stage));
  // An applied date already present survives later moves.
  if (in(NEEDS_APPLIED, stage) && !vove::truthy(vove::dget(role, "applied", Val())))
    role.d->set("applied", Val(vove::date_iso(today)));
  if (in(CLOSED, stage)) {
    role.d->set("next_step", Val());
    role.d->set("next_date", Val());
  }
  // Options come after the clearing above, so a step given while moving to a closed stage is kept.
  // An empty option sets the field to none.
  for (const char* name : {"next_step", "next_date"}) {
    const Val v = opt(a, name);
    if (!v.is_none()) role.d->set(name, given_or_none(v));
  }
  add_note(role, today, vove::pystr(old) + " -> " + stage);
  require_valid(pipeline);
  roduvi_followup::save(path, pipeline);
  vove::out(vove::control_escape("Moved " + vove::S(a, "id") + ": " + vove::pystr(old) + " -> " + stage));
  vove::out("\n");
  return 0;
}

}  // namespace vevazizov::roduvi_tracker
