// The follow-up tool's steps on one contact: drafting the next message (never
// sent), recording what the user says went out, logging a reply and stopping a
// contact for good. Every check comes before the first change, so a refusal
// leaves the pipeline as it was loaded.
#include <algorithm>
#include <map>
#include <set>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/followup.h"

namespace vevazizov::closer_followup {

using closer::at;
using closer::g;
using closer::is;
using closer::str_of;
using vove::Val;

// Three ways to match: a weekday followed later by a one or two digit number, a clock time with am
// or pm followed by "works", or the word "works" alone. So "Tuesday at 3" and "that works" match,
// while "5pm" alone does not. log_reply uses the result only to choose its closing message.
const char* const TIME_PAT =
    "\\b(mon|tue|wed|thu|fri|sat|sun)[a-z]*\\b.*?\\b(at\\s+)?\\d{1,2}(:\\d{2})?\\s*(am|pm)?\\b|"
    "\\b\\d{1,2}(:\\d{2})?\\s*(am|pm)\\b.*\\bworks\\b|\\bworks\\b";

namespace {

// Used here only for the "2 of 3" label. It must equal the LIMIT in followup_state.cpp, which is
// the one that ends the sequence.
constexpr std::int64_t LIMIT = 3;

// Text made only of whitespace has no first word and throws. A truthiness test by the caller does
// not rule that out, since a string of blanks is truthy.
std::string first_word(const std::string& text) {
  const std::vector<std::string> words = vove::split_ws(text);
  if (words.empty()) throw vove::PyErr("IndexError", "list index out of range");
  return words[0];
}

// The contact's deals still in play, in list order.
std::vector<Val> open_deals(const Val& pipeline, const std::string& contact_id) {
  std::vector<Val> out;
  for (const Val& d : closer::lstk(pipeline, "deals")) {
    if (!is(at(d, "contact_id"), contact_id)) continue;
    const Val stage = at(d, "stage");
    // The is_str test comes first because stage.s means something only for a string. A deal with a
    // missing or odd stage is passed over instead of failing the command.
    if (stage.is_str() && std::find(closer::OPEN.begin(), closer::OPEN.end(), stage.s) != closer::OPEN.end())
      out.push_back(d);
  }
  return out;
}

// mark_stop edits the value returned here and never writes it back into the pipeline, so it counts
// on that value sharing its dict with the stored record.
Val contact_or_fail(const Val& pipeline, const std::string& contact_id) {
  std::optional<Val> contact = closer::find(at(pipeline, "contacts"), contact_id);
  if (!contact) throw FollowupError("No contact " + contact_id);
  return *contact;
}

}  // namespace

// An opening logged without a subject is passed over in favour of a later one that has it. When
// None comes back, draft uses the template's own subject and record falls back to a bare "Re:".
Val opening_subject(const Val& pipeline, const std::string& contact_id) {
  for (const Val& a : closer::history(pipeline, Val(contact_id), std::nullopt)) {
    if (!is(at(a, "type"), "opening")) continue;
    const Val subject = g(a, "subject", Val());
    if (vove::truthy(subject)) return subject;
  }
  return Val();
}

// Booked and stopped contacts are refused before the template is looked at, so naming one with
// --template cannot get round a stop. A waiting contact can still be drafted for, ahead of the due
// day.
Draft draft(const Val& pipeline, const Val& templates, const std::string& contact_id, std::int64_t today,
            Val template_name, const Val& hook) {
  const State st = contact_state(pipeline, contact_id, today);
  const std::string name = vove::pystr(st.name);
  if (st.state == "booked") throw FollowupError("No draft: " + name + " already booked a call.");
  if (st.state == "stopped") throw FollowupError("No draft: " + name + " is stopped (" + st.why + ").");
  // Without --template the state decides. An unanswered reply gets confirm-time; otherwise the
  // number of the next follow-up picks the name, so a contact with one follow-up sent gets
  // followup-2. Once booked, stopped and your-turn are dealt with, only a not-started contact has
  // no next number, and it is refused.
  if (template_name.is_none()) {
    if (st.state == "your-turn") {
      template_name = Val("confirm-time");
    } else if (!st.next) {
      throw FollowupError("Nothing to follow up with " + name + " yet (" + st.why + ").");
    } else {
      template_name = Val("followup-" + std::to_string(*st.next));
    }
  }
  const std::string tname = str_of(template_name);
  if (!templates.is_dict()) throw FollowupError("templates.json must hold one object of templates");
  if (!templates.d->get(tname)) {
    std::vector<std::string> names;
    for (const auto& [key, value] : templates.d->items) names.push_back(key);
    throw FollowupError("No template " + tname + ". Try: " + vove::join(names, ", "));
  }

  const Val contact = contact_or_fail(pipeline, contact_id);
  // A pipeline without "me" yields an empty dict, so the sender's placeholders end up as [fill:
  // ...] marks instead of failing the draft.
  const Val me = vove::orv(g(pipeline, "me", Val()), Val::dict());
  std::map<std::string, Val> values;
  values["first"] = Val(closer::first_name(contact));
  values["company"] = vove::orv(g(contact, "company", Val()), Val(""));
  values["hook"] = hook;
  const Val me_name = g(me, "name", Val());
  if (vove::truthy(me_name)) values["me"] = Val(first_word(str_of(me_name)));
  values["my_company"] = g(me, "company", Val());

  const Val tmpl = at(templates, tname);
  const Val opened = opening_subject(pipeline, contact_id);
  // Shared by the subject and the body, so a placeholder used in both is listed once. The set also
  // gives the sorted order promised for Draft::missing.
  std::set<std::string> missing;
  auto fill = [&](const Val& text) {
    // Unknown names and empty values are treated alike. With first set to Ana and no hook, "Hi
    // {first}, {hook}" becomes "Hi Ana, [fill: hook]". record searches for the opening "[fill:",
    // so the two texts must change together.
    auto one = [&](const vove::re::Match& m) -> std::string {
      const std::string key = m.group(1);
      auto it = values.find(key);
      if (it != values.end() && vove::truthy(it->second)) return str_of(it->second);
      missing.insert(key);
      return "[fill: " + key + "]";
    };
    return vove::re::compile("\\{(\\w+)\\}").sub_fn(one, str_of(text));
  };

  Draft d;
  // Stored and typed texts reach the header lines: a line break in them
  // would add a header of its own (a Bcc, an attendee).
  d.to = g(contact, "email", Val());
  if (d.to.is_str()) d.to = Val(vove::header_line(d.to.s));
  d.template_name = tname;
  // An existing opening subject is answered with "Re: " to stay in the same conversation. The
  // template's subject is then never filled, so its placeholders do not reach the missing list.
  d.subject = vove::header_line(vove::truthy(opened) ? "Re: " + str_of(opened) : fill(at(tmpl, "subject")));
  d.body = fill(at(tmpl, "body"));
  d.missing.assign(missing.begin(), missing.end());
  return d;
}

// Passes the approval, the stop rules and the check for unfilled marks before it adds anything.
// The contact is judged as of the day the message went out, not the day the command runs.
Outcome record(Val& pipeline, const std::string& contact_id, const std::string& text, const Val& approval,
               const std::string& when, const Val& subject) {
  const auto [yes, why] = closer::parse_yes(approval);
  if (!yes) return {false, "Not recorded: " + why + "."};
  const std::int64_t day = day_of(when);
  const State st = contact_state(pipeline, contact_id, day);
  // Waiting is refused along with booked, stopped and not-started, so a follow-up cannot be logged
  // before its due day.
  if (st.state != "due" && st.state != "your-turn")
    return {false, "Not recorded: a stop rule applies (" + st.state + ": " + st.why + ")."};
  if (text.find("[fill:") != std::string::npos)
    return {false, "Not recorded: the message still has a [fill: ...] in it."};

  // The activity is tied to the first open deal. With none open the id stays None and the message
  // is still logged.
  Val deal_id;
  for (const Val& d : closer::lstk(pipeline, "deals")) {
    if (!is(at(d, "contact_id"), contact_id)) continue;
    const Val stage = at(d, "stage");
    if (stage.is_str() && std::find(closer::OPEN.begin(), closer::OPEN.end(), stage.s) != closer::OPEN.end()) {
      deal_id = at(d, "id");
      break;
    }
  }
  // judge counts only "followup" activities towards the limit. An answer to their reply is logged
  // as "reply", so it ends their turn without using up one of the three follow-ups.
  const std::string type = st.state == "due" ? "followup" : "reply";
  const Val opened = opening_subject(pipeline, contact_id);
  Val subj = subject;
  if (!vove::truthy(subject))
    subj = Val(vove::strip("Re: " + (vove::truthy(opened) ? str_of(opened) : std::string())));
  closer::add_activity(pipeline, {{"date", Val(when)},
                                  {"contact_id", Val(contact_id)},
                                  {"deal_id", deal_id},
                                  {"channel", Val("email")},
                                  {"type", Val(type)},
                                  {"direction", Val("out")},
                                  {"subject", subj},
                                  {"text", Val(text)},
                                  {"approval", approval}});
  // Must return before the label is built: judge leaves next empty for your-turn, and only a due
  // contact is certain to have it.
  if (type == "reply") return {true, "Logged your reply to " + vove::pystr(st.name) + "."};
  // st was taken before the activity was added, so its next is the number of the follow-up just
  // logged.
  const std::string label = std::to_string(*st.next) + " of " + std::to_string(LIMIT);
  // Judged again with the new activity in place to learn the next due day. A first follow-up
  // logged on Thursday 2025-03-06 gives Saturday the 8th, which moves to Monday the 10th. After
  // the third, or when the next one would fall over 30 days from the opening, the state is
  // stopped.
  const State after = contact_state(pipeline, contact_id, day);
  if (after.state == "stopped") return {true, "Follow-up " + label + " logged. That was the last one."};
  return {true, "Follow-up " + label + " logged. Next is due " + (after.due ? *after.due : std::string("None")) + "."};
}

// Stops the contact in several places: the flag, the note and the suppression list each make judge
// return stopped on their own, and the open deals are closed as lost. Used by the stop command and
// by log_reply.
std::string mark_stop(Val& pipeline, const std::string& contact_id, std::int64_t day, const Val& said) {
  Val contact = contact_or_fail(pipeline, contact_id);
  contact.d->set("do_not_contact", Val(true));
  // judge looks for "DO NOT CONTACT" in exactly these capitals, so the wording is part of the stop
  // rule and not just a remark.
  std::string note = "DO NOT CONTACT since " + vove::date_iso(day);
  if (vove::truthy(said)) note += ": " + vove::cpslice(vove::pystr(said), 0, 80);
  const Val notes = vove::orv(g(contact, "notes", Val()), Val(""));
  // The older notes are kept in front. The strip removes the joining space when there were none.
  contact.d->set("notes", Val(vove::strip(str_of(notes) + " " + note)));
  const Val email = g(contact, "email", Val());
  // An address already suppressed is not added twice. A contact without an address is still held
  // by the flag and the note.
  if (vove::truthy(email) && !closer::suppressed(pipeline, email)) {
    // A hand-made pipeline may lack the list; an opt-out must still be kept.
    if (!pipeline.d->get("suppression")) pipeline.d->set("suppression", Val::list());
    closer::lstk(pipeline, "suppression").push_back(Val(vove::lower(str_of(email))));
  }
  // The ids are gathered before the first move, so the choice of deals is settled while every
  // stage is still unchanged.
  std::vector<std::string> ids;
  for (const Val& d : open_deals(pipeline, contact_id)) ids.push_back(str_of(at(d, "id")));
  for (const std::string& id : ids) closer::move(pipeline, id, "lost", day, Val("unsubscribed"), Val());
  return vove::pystr(at(contact, "name")) + " is do not contact, forever.";
}

// Logs the reply first, whatever it says, then reads it from the strongest meaning to the weakest:
// removal, refusal, anything else. A text that matches both removal and refusal must take the
// first branch, since only that one sets the flag and the suppression entry.
std::string log_reply(Val& pipeline, const std::string& contact_id, const std::string& text, const std::string& at_) {
  const Val contact = contact_or_fail(pipeline, contact_id);
  const std::vector<Val> open = open_deals(pipeline, contact_id);
  closer::add_activity(pipeline, {{"date", Val(at_)},
                                  {"contact_id", Val(contact_id)},
                                  {"deal_id", open.empty() ? Val() : at(open.front(), "id")},
                                  {"channel", Val("email")},
                                  {"type", Val("reply")},
                                  {"direction", Val("in")},
                                  {"subject", Val()},
                                  {"text", Val(text)}});
  const std::string name = vove::pystr(at(contact, "name"));
  if (closer::says_unsub(text)) {
    mark_stop(pipeline, contact_id, day_of(at_), Val(text));
    // What was heard is shown, so a misread reply can be put right by hand.
    return name + " asked to be removed. Stopped forever and added to suppression. (heard: \"" +
           closer::unsub_words(text) + "\")";
  }
  // No flag is set here. The logged text is enough, because judge stops a contact on any incoming
  // activity that says no, however old it is.
  if (closer::says_no(text)) {
    // Every open deal is closed, not only the first one, whose id the activity carries.
    for (const Val& d : open) {
      closer::move(pipeline, str_of(at(d, "id")), "lost", day_of(at_), Val("said no: " + vove::cpslice(text, 0, 80)),
                   Val());
    }
    return name + " said no. Every follow-up to them is stopped. (heard: \"" + closer::no_words(text) + "\")";
  }
  for (const Val& d : open) {
    const Val stage = at(d, "stage");
    // Only the two early stages advance to replied. A deal further along keeps its stage and its
    // next step, so a reply never moves it backwards.
    if (is(stage, "lead") || is(stage, "contacted")) {
      const std::string first = first_word(str_of(at(contact, "name")));
      d.d->set("stage", Val("replied"));
      d.d->set("next_step", Val("Answer " + first));
    }
  }
  const bool timed = vove::re::compile(TIME_PAT, vove::re::IGNORECASE).search(vove::to_u32(text), 0, false).matched;
  if (timed) return name + " replied with a time. Your turn: confirm it, then /scheduler books it.";
  return name + " replied. Your turn: answer them (template confirm-time, or write it).";
}

}  // namespace vevazizov::closer_followup
