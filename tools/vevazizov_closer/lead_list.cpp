// From a list of businesses to a recorded opening: the lead list read and
// ranked by its audits, the best leads taken in as contacts and deals, the
// opening drafted from the template that fits the first gap, and the send
// recorded under one explicit yes and the daily cap.
#include <algorithm>

#include "runtime/csv.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/leads.h"

namespace vevazizov::closer_prospect {

using closer::at;
using closer::g;
using closer::is;
using closer::str_of;
using vove::Val;

// Turns CSV rows into lead records, lead records into contacts and deals, and one contact into a
// drafted email and later a logged activity. rank joins rows to audits by position and puts the
// gap keys on each lead; add_leads carries them onto the deal, where draft reads them to pick a
// template. The pipeline is changed only in memory, so the caller has to save it. draft refuses by
// throwing ProspectError, while record returns false with the reason. format fills the templates
// by Python's brace rules, and a name without a value is an error.
std::string format(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Doubled braces are tested before single ones; otherwise "{{me}}" would be looked up as a
    // field named "{me" instead of giving the literal "{me}".
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      i += 2;
    } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
      out += '}';
      i += 2;
    } else if (c == '{') {
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string::npos) throw vove::PyErr("ValueError", "expected '}' before end of string");
      const std::string name = text.substr(i + 1, close - i - 1);
      auto it = values.find(name);
      if (it == values.end()) throw vove::PyErr("KeyError", vove::str_repr(name));
      // The value is appended and not scanned again, so braces inside a business name stay
      // literal.
      out += it->second;
      i = close + 1;
    } else if (c == '}') {
      throw vove::PyErr("ValueError", "Single '}' encountered in format string");
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// Drops one trailing business word, but only if at least two words remain: "Harbor View Dental"
// gives "Harbor View", while "Bright Dental" stays whole because "Bright" alone is too short. Only
// the last such word goes, so "Harbor View Dental Group" gives "Harbor View Dental".
std::string short_name(const std::string& name) {
  const std::string cut = vove::strip(vove::re::compile(
      "\\s+(dental|fitness|co\\.?|company|llc|inc\\.?|ltd\\.?|studio|spa|loft|bakery|group)\\s*$",
      vove::re::IGNORECASE).sub("", name));
  return vove::split_ws(cut).size() >= 2 ? cut : name;
}

// Throws when the address is missing or empty, so draft cannot return a body without one. A
// missing name or company becomes empty text, and the comma between them stays.
std::string footer(const Val& me) {
  const Val address = g(me, "address", Val());
  if (!vove::truthy(address))
    throw ProspectError(
        "No postal address in closer/pipeline.json (me.address). US law (CAN-SPAM) needs one in every commercial "
        "email. Add it: deals.py init or edit me.address.");
  auto text = [&](const char* key) {
    const Val v = g(me, key, Val());
    return vove::truthy(v) ? vove::pystr(v) : std::string();
  };
  return "\n\n--\n" + text("name") + ", " + text("company") + "\n" + vove::pystr(address) +
         "\nNot interested? Reply \"no thanks\" and I won't email again.";
}

std::vector<Val> read_csv(const std::string& path) {
  const vove::CsvDict csv = vove::csv_dicts(vove::read_text(path, true, false));
  std::vector<Val> rows;
  for (const vove::CsvRecord& r : csv.rows) {
    Val row = Val::dict();
    // A cell without a column name is kept under the key "null".
    for (const auto& [key, value] : r) row.d->set(key ? *key : std::string("null"), value);
    rows.push_back(row);
  }
  // One row with an empty name or website rejects the whole list. cmd_rank calls this before its
  // first fetch, so a bad row costs no audits.
  for (const Val& row : rows) {
    for (const char* col : {"name", "website"}) {
      if (!vove::truthy(vove::get(row, col)))
        throw ProspectError(std::string("Every row needs ") + col + " (row: " + vove::repr(row) + ")");
    }
  }
  return rows;
}

// rows[i] belongs to audits[i], so both lists must be in the same order; entries past the end of
// the shorter one are dropped. A lead's score is the sum of its gap scores, and a lead without
// gaps gets score 0 and a null "why".
std::vector<Val> rank(const std::vector<Val>& rows, const std::vector<Val>& audits) {
  std::vector<Val> leads;
  for (std::size_t i = 0; i < rows.size() && i < audits.size(); i++) {
    const std::vector<Val>& gaps = closer::lstk(audits[i], "gaps");
    long long score = 0;
    std::vector<Val> keys;
    for (const Val& gap : gaps) {
      score += vove::to_int(at(gap, "score"));
      keys.push_back(at(gap, "key"));
    }
    Val lead = Val::dict();
    // The columns are copied before the computed fields are set, so that a CSV column called
    // "score" or "why" does not win over the computed value.
    for (const auto& [key, value] : rows[i].d->items) lead.d->set(key, value);
    lead.d->set("score", Val(score));
    // Only the first gap supplies the reason, so the order of the gaps in the audit matters here
    // and again when draft picks a template.
    lead.d->set("why", gaps.empty() ? Val() : at(gaps.front(), "why"));
    lead.d->set("gaps", Val::list(keys));
    lead.d->set("audit", audits[i]);
    leads.push_back(lead);
  }
  // The keys are read once per lead, not twice per comparison: the records
  // hold every column of the lead list, and a lookup walks them.
  struct Key {
    long long score;
    std::string name;
    std::size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(leads.size());
  for (std::size_t i = 0; i < leads.size(); i++)
    keys.push_back({vove::get(leads[i], "score").i, str_of(at(leads[i], "name")), i});
  // Highest score first, then name in byte order, and equal pairs keep their order in the list.
  // Cedar with 8, Birch with 5 and Aspen with 5 come out as Cedar, Aspen, Birch.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.name < b.name;
  });
  std::vector<Val> sorted;
  sorted.reserve(leads.size());
  for (const Key& k : keys) sorted.push_back(leads[k.at]);
  return sorted;
}

// Takes leads from the front of the list, which rank has put in order. Each accepted lead goes
// into the pipeline at once, so a later duplicate in the same list is found by the same checks as
// an old contact. Skipped leads use up their place: with top 10 and three skipped, seven are
// added.
Intake add_leads(Val& pipeline, const std::vector<Val>& leads, std::int64_t top, const Val& value, std::int64_t today) {
  const std::int64_t count = static_cast<std::int64_t>(leads.size());
  // A negative top leaves that many off the end, as a Python slice does. With 7 leads, 10 takes 7,
  // -2 takes 5 and -9 takes 0.
  const std::int64_t take = top >= 0 ? std::min(top, count) : std::max<std::int64_t>(0, count + top);
  Intake result;
  for (std::int64_t i = 0; i < take; i++) {
    const Val& lead = leads[static_cast<std::size_t>(i)];
    const Val email_v = g(lead, "email", Val());
    // Trimmed and lower-cased once, so that the suppression check, the duplicate check and the
    // stored contact use the same spelling.
    const std::string email = vove::lower(vove::strip(vove::truthy(email_v) ? str_of(email_v) : std::string()));
    const std::string business = vove::pystr(at(lead, "name"));
    if (!email.empty() && closer::suppressed(pipeline, Val(email))) {
      result.skipped.emplace_back(business, "on the suppression list");
      continue;
    }
    const Val who_v = g(lead, "who", Val());
    const std::string who = vove::truthy(who_v) ? str_of(who_v) : std::string();
    // The first word of "who" goes in front of the business name. Without a "who" the id comes
    // from the business alone, which makes it equal to the deal id built below.
    const std::string contact_id = closer::slug(vove::split(who, " ", 1)[0] + " " + business);
    bool known = closer::find(at(pipeline, "contacts"), contact_id).has_value();
    if (!known && !email.empty()) {
      // The same address under another id also counts as known, for instance when the lead list
      // now names a different person.
      for (const Val& c : closer::lstk(pipeline, "contacts")) {
        const Val e = g(c, "email", Val());
        if (e.is_str() && e.s == email) {
          known = true;
          break;
        }
      }
    }
    // The store refuses an id that is not lowercase-with-hyphens, and a deal
    // id that some contact already has: such a lead would stop the whole
    // intake at saving. A deal id already on the board is never repointed,
    // since that would reopen (or take over) another contact's deal.
    std::string deal_id = closer::slug(business);
    if (!known && !deal_id.empty()) {
      bool clash = deal_id == contact_id || closer::find(at(pipeline, "contacts"), deal_id).has_value();
      // The suffix is added before the deals are searched, so the search sees the id that would
      // really be stored.
      if (clash) deal_id += "-deal";
      known = closer::find(at(pipeline, "deals"), deal_id).has_value();
    }
    if (known) {
      result.skipped.emplace_back(business, "already on the board");
      continue;
    }
    // Both ids are tested because they can fail separately: a business name of symbols only, with
    // a "who" of "Ana", still gives a contact id but no deal id.
    if (contact_id.empty() || deal_id.empty()) {
      result.skipped.emplace_back(business, "no letters or digits to make an id from");
      continue;
    }
    const Val title = g(lead, "title", Val());
    const Val why = g(lead, "why", Val());
    const Val offer = g(lead, "offer", Val());
    closer::upsert_contact(pipeline, {{"id", Val(contact_id)},
                                      {"name", vove::truthy(who_v) ? who_v : at(lead, "name")},
                                      {"title", vove::truthy(title) ? title : Val()},
                                      {"company", at(lead, "name")},
                                      {"email", email.empty() ? Val() : Val(email)},
                                      {"website", at(lead, "website")},
                                      {"source", Val("prospector")},
                                      {"notes", Val("Why: " + (vove::truthy(why) ? vove::pystr(why) : "-"))}});
    // draft later reads these keys from the deal, not from the lead file. A lead without them gets
    // an empty list, which leads to the generic template.
    const Val gaps = g(lead, "gaps", Val());
    closer::upsert_deal(pipeline, today,
                        {{"id", Val(deal_id)},
                         {"contact_id", Val(contact_id)},
                         {"title", vove::truthy(offer) ? offer : Val("New business")},
                         {"stage", Val("lead")},
                         {"value", value},
                         {"next_step", Val("Opening email: " + (vove::truthy(why) ? vove::pystr(why) : "intro"))},
                         {"gaps", gaps.is_none() ? Val::list() : gaps}});
    result.added.push_back(contact_id);
  }
  return result;
}

// Builds the email from the contact, its first deal and the templates, without changing the
// pipeline. All refusals come before any text is built: unknown contact, do not contact, no
// address, and an opening already logged.
Draft draft(const Val& pipeline, const Val& templates, const std::string& contact_id, const Val& gap, const Val& offer) {
  std::optional<Val> found = closer::find(at(pipeline, "contacts"), contact_id);
  if (!found) throw ProspectError("No contact " + contact_id);
  const Val contact = *found;
  const Val email = g(contact, "email", Val());
  if (vove::truthy(g(contact, "do_not_contact", Val())) || closer::suppressed(pipeline, email))
    throw ProspectError(vove::pystr(at(contact, "name")) + " is do not contact. No email.");
  if (!vove::truthy(email))
    throw ProspectError(vove::pystr(at(contact, "name")) +
                        " has no email address. Find one published on their site, or call.");
  for (const Val& a : closer::history(pipeline, Val(contact_id), std::nullopt)) {
    if (is(at(a, "type"), "opening"))
      throw ProspectError(vove::pystr(at(contact, "name")) +
                          " already got an opening email. /follow-up takes it from here.");
  }
  // The first deal of the contact is used whatever its stage. Without one the empty dict stands in
  // and yields no gaps.
  Val deal = Val::dict();
  for (const Val& d : closer::lstk(pipeline, "deals"))
    if (is(at(d, "contact_id"), contact_id)) {
      deal = d;
      break;
    }
  // An explicit gap wins; otherwise the first of the deal's gaps that has a template is taken.
  // With gaps a, b, c and templates for b and c, the kind is b.
  std::string kind = "generic";
  if (vove::truthy(gap)) {
    kind = vove::pystr(gap);
  } else if (templates.is_dict() && !templates.d->items.empty()) {
    // Named: a range over lst() of a temporary would outlive the list.
    const Val gaps = g(deal, "gaps", Val::list());
    for (const Val& k : closer::lst(gaps)) {
      if (k.is_str() && templates.d->get(k.s)) {
        kind = k.s;
        break;
      }
    }
  }
  // An explicit gap may name no template, in which case the generic text is used.
  const Val tmpl = (templates.is_dict() && templates.d->get(kind)) ? at(templates, kind) : at(templates, "generic");
  const Val me = g(pipeline, "me", Val::dict());

  std::map<std::string, std::string> values;
  const Val company = vove::orv(g(contact, "company", Val()), at(contact, "name"));
  values["company"] = str_of(company);
  values["first"] = closer::first_name(contact);
  values["short"] = short_name(values["company"]);
  // The offer comes from the argument, then from the user's own record, then from a visible
  // placeholder. record refuses text that still contains the placeholder.
  const Val my_offer = vove::orv(offer, vove::orv(g(me, "offer", Val()), Val("[fill: offer]")));
  values["offer"] = vove::pystr(my_offer);
  const Val me_name = g(me, "name", Val());
  values["me"] = vove::split(vove::truthy(me_name) ? str_of(me_name) : std::string(), " ", 1)[0];

  Draft d;
  // The footer is joined on after formatting, so braces in the address or company are not read as
  // fields.
  d.body = format(str_of(at(tmpl, "body")), values) + footer(me);
  // Header lines never take a line break from the lead's data.
  d.to = vove::header_line(vove::pystr(email));
  d.subject = vove::header_line(format(str_of(at(tmpl, "subject")), values));
  d.kind = kind;
  // Collects the word inside each placeholder of the body, so "[fill: offer]" gives "offer".
  d.fills = vove::re::compile("\\[fill: (\\w+)\\]").findall(d.body);
  return d;
}

// Each check returns before anything is changed, so a false result leaves the pipeline as it was.
std::pair<bool, std::string> record(Val& pipeline, const std::string& contact_id, const std::string& text,
                                    const Val& approval, const std::string& at_, const Val& subject) {
  const auto [yes, why] = closer::parse_yes(approval);
  if (!yes) return {false, "Not recorded: " + why + "."};
  std::optional<Val> contact = closer::find(at(pipeline, "contacts"), contact_id);
  if (!contact) return {false, "No contact " + contact_id};
  if (vove::truthy(g(*contact, "do_not_contact", Val())) || closer::suppressed(pipeline, g(*contact, "email", Val())))
    return {false, "Not recorded: " + vove::pystr(at(*contact, "name")) + " is do not contact."};
  if (text.find("[fill:") != std::string::npos)
    return {false, "Not recorded: the message still has a [fill: ...] in it."};
  // The day is the first ten characters of the given time, not the clock's date:
  // "2025-03-04T09:30" counts against "2025-03-04". Openings to every contact share that day's
  // count.
  const std::string day = vove::cpslice(at_, 0, 10);
  std::int64_t sent = 0;
  for (const Val& a : closer::lstk(pipeline, "activities")) {
    if (is(at(a, "type"), "opening") && vove::cpslice(str_of(at(a, "date")), 0, 10) == day) sent++;
  }
  // The count excludes the current message: with 49 logged this one passes as number 50, and with
  // 50 it is refused.
  if (sent >= DAILY_CAP)
    return {false, "Not recorded: " + std::to_string(DAILY_CAP) +
                       " opening emails today is the cap. Send the rest tomorrow."};
  std::optional<Val> deal;
  // Unlike draft, this looks for an open deal. If there is none, the activity is still logged with
  // a null deal id.
  for (const Val& d : closer::lstk(pipeline, "deals")) {
    if (!is(at(d, "contact_id"), contact_id)) continue;
    const Val stage = at(d, "stage");
    if (stage.is_str() && std::find(closer::OPEN.begin(), closer::OPEN.end(), stage.s) != closer::OPEN.end()) {
      deal = d;
      break;
    }
  }
  closer::add_activity(pipeline, {{"date", Val(at_)},
                                  {"contact_id", Val(contact_id)},
                                  {"deal_id", deal ? at(*deal, "id") : Val()},
                                  {"channel", Val("email")},
                                  {"type", Val("opening")},
                                  {"direction", Val("out")},
                                  {"subject", subject},
                                  {"text", Val(text)},
                                  {"approval", approval}});
  // Only a deal still at "lead" moves on; one at a later stage keeps its stage and next step.
  if (deal && is(at(*deal, "stage"), "lead")) {
    deal->d->set("stage", Val("contacted"));
    deal->d->set("next_step", Val("Follow-up 1 (/follow-up)"));
  }
  return {true, "Opening to " + vove::pystr(at(*contact, "name")) + " logged (" + std::to_string(sent + 1) + " of " +
                    std::to_string(DAILY_CAP) + " today). /follow-up has it now."};
}

}  // namespace vevazizov::closer_prospect
