// Templates of the skill and drafting: a template filled with facts from the
// pipeline, never for a person who said no, and no nudge past a stop rule.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

// Keys that start with an underscore are left out, so they can be neither listed nor drafted. A
// top level that is not an object raises the AttributeError Python would give for calling items()
// on it.
Val load_templates() {
  const Val all = vove::loads(vove::read_text(vevazizov::skill_file("templates.json")));
  if (!all.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(all) + "' object has no attribute 'items'");
  Val out = Val::dict();
  for (const auto& [k, v] : all.d->items)
    if (!vove::starts(k, "_")) out.d->set(k, v);
  return out;
}

// A name from the profile is a convenience, so an absent, unreadable or malformed file gives null
// instead of stopping the draft.
Val profile_name(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return Val();
  Val v;
  try {
    v = vove::loads(vove::read_text(path));
  } catch (const vove::PyErr& e) {
    // These types mean the file can't be read or parsed, including one that vanishes after the
    // stat. Other errors are passed on.
    if (dynamic_cast<const vove::OSError*>(&e) || e.type == "json.decoder.JSONDecodeError" ||
        e.type == "UnicodeDecodeError" || e.type == "ValueError")
      return Val();
    throw;
  }
  return vove::dget(vove::orv(v, Val::dict()), "name");
}

// "Anna Maria Berg" gives "Anna". A null, empty or blank name gives "there", and that early return
// also keeps front() from being called on an empty list.
std::string first_name(const Val& name) {
  const std::string t = vove::strip(vove::truthy(name) ? need_str(name, "strip") : std::string());
  if (t.empty()) return "there";
  return vove::split_ws(t).front();
}

// Collects names of a-z and underscore between braces, in text order and with repeats. "Hi
// {first}, {Role} {}" yields just "first": the capital ends the scan and the empty pair has no
// name.
std::vector<std::string> placeholders(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while ((i = text.find('{', i)) != std::string::npos) {
    size_t j = i + 1;
    while (j < text.size() && ((text[j] >= 'a' && text[j] <= 'z') || text[j] == '_')) ++j;
    if (j > i + 1 && j < text.size() && text[j] == '}') {
      out.push_back(text.substr(i + 1, j - i - 1));
      i = j + 1;
    } else {
      // Steps one character, not past the scanned part, so "{{first}" still yields "first" from
      // the second brace.
      ++i;
    }
  }
  return out;
}

namespace {
// std::unique drops adjacent repeats, so the sort has to come first.
std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}
}  // namespace

// The names are gathered before the first replacement, so braces inside a value add no name to the
// list. A name used twice is replaced at its first turn but noted as missing twice, which
// sorted_unique then undoes.
std::pair<std::string, std::vector<std::string>> fill(const Val& tmpl, const Val& values) {
  std::string text = re_str(tmpl);
  std::vector<std::string> missing;
  for (const std::string& name : placeholders(text)) {
    const Val v = vove::get(values, name);
    const std::string ph = "{" + name + "}";
    // Null and empty text count as missing; a value such as 0 is printed.
    if (v.is_none() || (v.is_str() && v.s.empty())) {
      missing.push_back(name);
      text = vove::replace_all(text, ph, "[fill: " + name + "]");
    } else {
      text = vove::replace_all(text, ph, vove::pystr(v));
    }
  }
  return {text, sorted_unique(missing)};
}

// The refusals come first, so no text is built for a person who may not be written to. Unknown
// template, contact or role ids throw too, while facts that are merely absent end up in "missing".
Val draft(Val& pipeline, const Val& templates, const std::string& name, const Val& contact_id, const Val& role_id,
          const Val& me, const Val& hook, const Val& subject, const Val& day, std::optional<int64_t> today) {
  const Val* tmpl = templates.d->get(name);
  if (!tmpl) {
    std::vector<std::string> names;
    for (const auto& kv : templates.d->items) names.push_back(kv.first);
    std::sort(names.begin(), names.end());
    throw FollowupError("no template " + vove::str_repr(name) + " (have: " + vove::join(names, ", ") + ")");
  }
  Val contact = vove::truthy(contact_id) ? contact_by_id(pipeline, contact_id) : Val::dict();
  if (vove::truthy(contact_id)) {
    const std::string who = vove::pystr(vove::dget(contact, "name"));
    // Applies to all templates, unlike the stop rule below, which blocks just the two nudges and
    // needs a day to judge by.
    if (auto no = said_no(pipeline, contact_id))
      throw FollowupError(who + " " + *no + ": nothing is drafted for them, ever");
    if (today && (name == "nudge-1" || name == "nudge-2")) {
      const Val st = contact_state(pipeline, contact_id, *today);
      if (vove::S(st, "state") == "stopped") throw FollowupError("stop rule for " + who + ": " + vove::S(st, "reason"));
    }
  }
  Val role = Val::dict();
  if (vove::truthy(role_id)) {
    role = role_by_id(pipeline, role_id);
  } else if (vove::truthy(contact_id)) {
    // Without --role, the last thread in list order that has this contact and a role id decides,
    // whatever its dates. With none, role stays empty and its fields count as missing.
    std::optional<Val> last;
    for (const Val& t : vove::iter(roduvi_resume::at(pipeline, "threads")))
      if (peq(vove::dget(t, "contact_id"), contact_id) && vove::truthy(vove::dget(t, "role_id")))
        last = vove::dget(t, "role_id");
    if (last) role = role_by_id(pipeline, *last);
  }
  Val applied;
  // An application date of 2025-03-04 becomes "March 4". Months count from 1, hence the m - 1.
  // Without a usable date, applied stays null.
  if (auto d = day_or_none(vove::dget(role, "applied"))) {
    static const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    long long y;
    unsigned m, dd;
    vove::civil_from_days(*d, y, m, dd);
    applied = Val(std::string(MONTHS[m - 1]) + " " + std::to_string(dd));
  }
  Val values = Val::dict();
  // The keys are the placeholder names templates can use; a name not set here is reported as
  // missing. Without a contact, "first" is null, so the gap is flagged instead of greeting
  // "there".
  upd(values, {{"first", vove::truthy(contact) ? Val(first_name(vove::dget(contact, "name"))) : Val()},
               {"role", vove::dget(role, "title")},
               {"company", vove::orv(vove::dget(role, "company"), vove::dget(contact, "company"))},
               {"applied", applied},
               {"my_first", vove::truthy(me) ? Val(first_name(me)) : Val()},
               {"my_name", me},
               {"hook", hook},
               {"subject", subject},
               {"day", day}});
  const auto [subj, miss1] = fill(vove::dget(*tmpl, "subject", Val("")), values);
  const Val body_src = vove::dget(*tmpl, "body", Val(""));
  const auto [body, miss2] = fill(body_src, values);
  std::vector<std::string> missing = miss1;
  missing.insert(missing.end(), miss2.begin(), miss2.end());
  // Picks up the gaps written by hand in the template: "[fill: their project]" reports "their
  // project". The source is scanned, not the filled body, so a marker inside a typed hook is not
  // taken for one. The 7 is the length of "[fill: ".
  const std::string& src = body_src.s;
  size_t i = 0;
  while ((i = src.find("[fill: ", i)) != std::string::npos) {
    const size_t close = src.find(']', i + 7);
    if (close != std::string::npos && close > i + 7) {
      missing.push_back(src.substr(i + 7, close - i - 7));
      i = close + 1;
    } else {
      i += 1;
    }
  }
  Val out = Val::dict();
  upd(out, {{"template", Val(name)},
            {"use", vove::dget(*tmpl, "use")},
            // The subject goes into a header line: no break from a typed
            // hook, subject or stored name may add one.
            {"subject", Val(vove::header_line(subj))},
            {"body", Val(body)},
            {"missing", vove::strlist(sorted_unique(missing))}});
  return out;
}

}  // namespace vevazizov::roduvi_followup
