// Application items (next steps that have come, ten-day check-ins) and the
// due report that lists them with every contact's state.
#include <algorithm>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

namespace {

// Works on code points, not bytes, and hands lower_at the whole sequence with a position in it.
std::string lower_text(const std::string& s) {
  const std::vector<std::uint32_t> cps = vove::ucase_detail::u32(s);
  std::string out;
  for (size_t i = 0; i < cps.size(); ++i) vove::ucase_detail::lower_at(out, cps, i);
  return out;
}

// The first record wins if an id occurs twice, and an unknown id throws, so callers needn't test
// the result.
Val by_id(Val& pipeline, const char* list, const Val& id, const char* kind) {
  const std::vector<Val> same = records_with(pipeline, list, "id", id);
  if (!same.empty()) return same.front();
  throw FollowupError(std::string("no ") + kind + " with id " + vove::repr(id) + " in the pipeline");
}

// A strict order for the sorts below: equal ids give false both ways, and a null id is compared as
// empty text.
bool id_before(const Val& a, const Val& b) {
  const Val x = vove::orv(a, Val("")), y = vove::orv(b, Val(""));
  if (peq(x, y)) return false;
  return plt(x, y);
}

}  // namespace

Val contact_by_id(Val& pipeline, const Val& id) { return by_id(pipeline, "contacts", id, "contact"); }
Val role_by_id(Val& pipeline, const Val& id) { return by_id(pipeline, "roles", id, "role"); }

// Gives at most one item per role in an active stage. A next step that has come is tried first;
// failing that, a role in stage "applied" with no next date can get a check-in.
Val application_items(Val& pipeline, int64_t today) {
  std::vector<Val> items;
  std::optional<std::unordered_map<std::string, std::vector<Val>>> by_company;
  for (const Val& r : vove::iter(roduvi_resume::at(pipeline, "roles"))) {
    const Val stage = vove::dget(r, "stage");
    if (!stage.is_str() || std::find(ACTIVE.begin(), ACTIVE.end(), stage.s) == ACTIVE.end()) continue;
    const auto next = day_or_none(vove::dget(r, "next_date"));
    // A date that can't be read counts as no next date. A future one yields no item now, and
    // further down it also holds back the check-in.
    if (next && *next <= today) {
      const int64_t n = today - *next;
      const Val step_v = vove::orv(vove::dget(r, "next_step"), Val("next step"));
      Val item = Val::dict();
      upd(item, {{"kind", Val("next-step")},
                 {"role_id", vove::dget(r, "id")},
                 {"company", vove::dget(r, "company")},
                 {"title", vove::dget(r, "title")},
                 {"date", Val(vove::date_iso(*next))}});
      const std::string& step = re_str(step_v);
      const bool interview = search_i(Pattern::INTERVIEW, step).has_value();
      // The template choice shows up just in the two interview messages; a step mentioning coffee
      // that INTERVIEW doesn't match gets the plain wording.
      const std::string tmpl = lower_text(step).find("coffee") != std::string::npos ? "after-coffee" : "thank-you";
      std::string what;
      // For an interview on 10 March, the 10th announces it with the thank-you to follow, the 11th
      // asks for the thank-you, and the 12th falls through to "was due", 2 days ago.
      if (interview && n == 0)
        what = "today: " + step + ". Afterwards, a thank-you within 24 hours (template " + tmpl + ")";
      else if (interview && n == 1)
        what = step + " was yesterday: send the thank-you today (template " + tmpl + ")";
      else if (n == 0)
        what = "today: " + step;
      else
        what = step + " was due " + vove::date_iso(*next) + " (" + std::to_string(n) +
               " days ago): do it or update the step in the tracker";
      item.d->set("what", Val(what));
      items.push_back(item);
      continue;
    }
    // A role with a step still ahead is not silent, so the check-in is for applied roles without
    // one.
    if (next || stage.s != "applied") continue;
    const auto applied = day_or_none(vove::dget(r, "applied"));
    if (!applied) continue;
    const int64_t n = today - *applied;
    // An application of 1 March is first listed on 11 March, when n is 10, and stays listed on
    // later days until one of the other tests drops it.
    if (n < 10) continue;
    bool heard = false;
    const Val rid = vove::dget(r, "id");
    // One message from sent_messages dated on the application day or later, in a thread of this
    // role, drops the check-in. Messages without a usable date or from before that day don't
    // count.
    for (const Val& t : records_with(pipeline, "threads", "role_id", rid)) {
      if (heard) break;
      for (const Val& m : sent_messages(t)) {
        auto d = day_or_none(vove::dget(m, "date"));
        if (d && *d >= *applied) {
          heard = true;
          break;
        }
      }
    }
    if (heard) continue;
    const std::string key = lower_text(vove::pystr(vove::orv(vove::dget(r, "company"), Val(""))));
    // The contacts by their lower-cased company, gathered once per report.
    if (!by_company) {
      // Built when the first role gets this far, so a report without a silent application skips
      // the work. Contacts of one company keep their pipeline order.
      by_company.emplace();
      for (const Val& c : vove::iter(roduvi_resume::at(pipeline, "contacts")))
        (*by_company)[lower_text(vove::pystr(vove::orv(vove::dget(c, "company"), Val(""))))].push_back(c);
    }
    std::optional<Val> person;
    if (auto it = by_company->find(key); it != by_company->end())
      for (const Val& c : it->second) {
        // The first contact in that order who has not said no is suggested. If all of them did,
        // the item reads as if there were no contact.
        if (said_no(pipeline, vove::dget(c, "id"))) continue;
        person = c;
        break;
      }
    Val item = Val::dict();
    upd(item, {{"kind", Val("application")},
               {"role_id", rid},
               {"company", vove::dget(r, "company")},
               {"title", vove::dget(r, "title")},
               {"date", Val(vove::date_iso(*applied))}});
    const std::string head = "applied " + vove::date_iso(*applied) + " (" + std::to_string(n) + " days, no news)";
    if (!person) {
      item.d->set("what", Val(head + " and no contact at " + vove::pystr(vove::dget(r, "company")) +
                              " yet: /roduvi-connector finds the hiring manager"));
    } else {
      item.d->set("contact_id", vove::dget(*person, "id"));
      item.d->set("what", Val(head + ": one check-in to " + vove::pystr(vove::dget(*person, "name")) +
                              " (template application-check-in)"));
    }
    items.push_back(item);
  }
  // Dates are in ISO form, so comparing them as text puts the oldest first. Both kinds of item set
  // "date" and "role_id", which the comparison reads without a null test; a new kind must set them
  // too.
  std::stable_sort(items.begin(), items.end(), [](const Val& a, const Val& b) {
    const std::string& da = a.d->get("date")->s;
    const std::string& db = b.d->get("date")->s;
    if (da != db) return da < db;
    return id_before(*a.d->get("role_id"), *b.d->get("role_id"));
  });
  return Val::list(std::move(items));
}

// The rank for sorting people, from 0 for "due" to 5 for "done". An unknown state gets 9 and sorts
// after them.
int state_order(const std::string& state) {
  static const std::vector<std::string> ORDER = {"due", "your-turn", "draft", "waiting", "stopped", "done"};
  for (size_t i = 0; i < ORDER.size(); ++i)
    if (ORDER[i] == state) return static_cast<int>(i);
  return 9;
}

// Contacts whose state is "none" are left out; the rest are sorted by state, then due date, then
// id. Name and company are copied in, so render_due can work from the report alone.
Val due_report(Val& pipeline, int64_t today) {
  std::vector<Val> people;
  for (const Val& c : vove::iter(roduvi_resume::at(pipeline, "contacts"))) {
    Val s = contact_state(pipeline, vove::dget(c, "id"), today);
    s.d->set("name", vove::dget(c, "name"));
    s.d->set("company", vove::dget(c, "company"));
    if (vove::S(s, "state") != "none") people.push_back(s);
  }
  std::stable_sort(people.begin(), people.end(), [](const Val& a, const Val& b) {
    const int sa = state_order(vove::S(a, "state")), sb = state_order(vove::S(b, "state"));
    if (sa != sb) return sa < sb;
    // A missing due date compares as empty text, so it comes before the dated entries of the same
    // state.
    const std::string da = vove::pystr(vove::orv(vove::get(a, "due"), Val("")));
    const std::string db = vove::pystr(vove::orv(vove::get(b, "due"), Val("")));
    if (da != db) return da < db;
    return id_before(vove::get(a, "contact_id"), vove::get(b, "contact_id"));
  });
  Val rep = Val::dict();
  upd(rep, {{"today", Val(vove::date_iso(today))},
            {"people", Val::list(std::move(people))},
            {"applications", application_items(pipeline, today)}});
  return rep;
}

// Turns the report that --json would print into text. People keep the order due_report gave them
// within each section, and a state without an entry in SECTIONS gets no line.
std::string render_due(const Val& report) {
  static const std::vector<std::pair<std::string, std::string>> SECTIONS = {
      {"due", "DUE NOW"},
      {"your-turn", "YOUR TURN (they replied)"},
      {"draft", "DRAFTS WAITING FOR YOUR YES"},
      {"waiting", "WAITING"},
      {"stopped", "STOPPED (stop rules)"},
      {"done", "DONE"}};
  std::vector<std::string> lines = {"Follow-ups for " + vove::S(report, "today") +
                                    " (drafts only: nothing goes out without your yes)"};
  const std::vector<Val> people = vove::iter(vove::get(report, "people"));
  for (const auto& [state, heading] : SECTIONS) {
    bool first = true;
    for (const Val& p : people) {
      if (vove::S(p, "state") != state) continue;
      // The heading waits for the first person in that state, so an empty section leaves no trace.
      if (first) {
        lines.push_back("");
        lines.push_back(heading);
        first = false;
      }
      std::string line = "  " + vove::pystr(vove::get(p, "name")) + " (" + vove::pystr(vove::get(p, "company")) + ")";
      if (vove::B(p, "channel")) line += " by " + vove::pystr(vove::get(p, "channel"));
      lines.push_back(line + ": " + vove::pystr(vove::get(p, "reason")));
      const std::string cid = vove::pystr(vove::get(p, "contact_id"));
      // A followup number of 1 suggests nudge-1 and anything else nudge-2, the two names for which
      // draft checks the stop rule again.
      if (state == "due")
        lines.push_back("    draft it: followup draft --contact " + cid + " --template " +
                        (peq(vove::get(p, "followup"), Val(1)) ? "nudge-1" : "nudge-2"));
      if (state == "your-turn")
        lines.push_back("    draft it: followup draft --contact " + cid +
                        " --template confirm-time (if they offered a time)");
    }
  }
  const std::vector<Val> apps = vove::iter(vove::get(report, "applications"));
  if (!apps.empty()) {
    lines.push_back("");
    lines.push_back("APPLICATIONS AND NEXT STEPS");
    for (const Val& a : apps)
      lines.push_back("  " + vove::pystr(vove::get(a, "company")) + ", " + vove::pystr(vove::get(a, "title")) + ": " +
                      vove::pystr(vove::get(a, "what")));
  }
  // The title is the one line added unconditionally, so a size of 1 means that neither people nor
  // applications were listed.
  if (lines.size() == 1) {
    lines.push_back("");
    lines.push_back("Nothing due. Every thread is waiting on its date or closed.");
  }
  return vove::join(lines, "\n");
}

}  // namespace vevazizov::roduvi_followup
