// Logging what went out after the user's yes, what came back, and who must
// never be contacted again.
#include "runtime/datetime.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

// Walks every thread and keeps overwriting the result, so the last match in list order wins. With
// two email threads for roles A and B, an empty role_id yields B's if it comes later.
std::optional<Val> find_thread(Val& pipeline, const Val& contact_id, const std::string& channel, const Val& role_id) {
  std::optional<Val> found;
  for (const Val& t : vove::iter(roduvi_resume::at(pipeline, "threads"))) {
    if (!peq(vove::dget(t, "contact_id"), contact_id)) continue;
    const Val ch = vove::dget(t, "channel");
    if (!(ch.is_str() && ch.s == channel)) continue;
    // The role narrows the search only when one was given; otherwise a thread for whichever role
    // will do.
    if (vove::truthy(role_id) && !peq(vove::dget(t, "role_id"), role_id)) continue;
    found = t;
  }
  return found;
}

// The status passed in is used only when a thread has to be created. A thread that already exists
// keeps its own status, so record and log_reply set the status themselves afterwards.
Val thread_for(Val& pipeline, const Val& contact_id, const std::string& channel, const Val& role_id,
               const std::string& new_status) {
  if (auto t = find_thread(pipeline, contact_id, channel, role_id)) return *t;
  return new_thread(pipeline, contact_id, role_id, channel, new_status);
}

Val new_thread(Val& pipeline, const Val& contact_id, const Val& role_id, const std::string& channel,
               const std::string& status) {
  Val t = Val::dict();
  upd(t, {{"contact_id", contact_id},
          {"role_id", role_id},
          {"channel", Val(channel)},
          {"messages", Val::list()},
          {"status", Val(status)},
          {"next_followup", Val()}});
  // The thread joins the pipeline before it is returned. Callers go on to edit the returned value
  // and count on those edits reaching the pipeline's copy.
  append(roduvi_resume::at(pipeline, "threads"), t);
  return t;
}

void add_message(Val& thread, const Val& msg) {
  if (!thread.d->has("messages")) thread.d->set("messages", Val::list());
  // The append has to reach the thread's own list through this handle, since nothing is set back
  // on the thread afterwards.
  Val msgs = *thread.d->get("messages");
  append(msgs, msg);
}

Val message(int64_t day, const std::string& direction, const std::string& text) {
  Val m = Val::dict();
  upd(m, {{"date", Val(vove::date_iso(day))}, {"direction", Val(direction)}, {"text", Val(text)}});
  return m;
}

// Runs the refusals first and changes threads only once they have passed, because thread_for may
// add a new thread. A refused message therefore leaves no empty thread behind. The order
// afterwards matters too: drop the draft, add the message, clear old follow-up days, then compute
// the next one.
Outcome record(Val& pipeline, const Val& contact_id, const std::string& channel, const Val& text,
               const std::string& approval, int64_t today, const Val& role_id) {
  const auto [yes, why] = parse_yes(approval);
  if (!yes) return {false, "Not recorded: " + why + ". Ask again, for this one message."};
  const Val contact = contact_by_id(pipeline, contact_id);
  // A mistyped --role would leave a thread that points at no role, and the
  // pipeline's own check would then refuse every later change.
  if (vove::truthy(role_id)) role_by_id(pipeline, role_id);
  // Taken before anything changes, because both the stop check and the wording of the final line
  // depend on where things stood before this message.
  const Val before = contact_state(pipeline, contact_id, today);
  const std::string name = vove::pystr(vove::dget(contact, "name"));
  // contact_state reports a no as "stopped" as well, but testing for it here lets the refusal
  // quote what was said. The next check then catches the limits on follow-ups and silence.
  if (auto no = said_no(pipeline, contact_id))
    return {false, "Not recorded: " + name + " " + *no + ". Nothing more goes to them."};
  if (vove::S(before, "state") == "stopped")
    return {false, "Not recorded: stop rule, " + vove::S(before, "reason") + "."};
  if (!vove::truthy(text) || vove::strip(need_str(text, "strip")).empty())
    return {false, "Not recorded: the message text is empty."};
  Val thread = thread_for(pipeline, contact_id, channel, role_id, "sent");
  // The draft must go before the sent text is added, or has_pending_draft would still report it. A
  // draft takes one of three forms: a dict on the thread, messages flagged "draft", or just the
  // status "drafted".
  if (vove::dget(thread, "draft").is_dict()) {
    thread.d->erase("draft");
    thread.d->erase("approval");
  } else if (has_pending_draft(thread)) {
    Val msgs = vove::orv(vove::dget(thread, "messages"), Val::list());
    if (msgs.is_list()) {
      bool any = false;
      for (const Val& m : *msgs.l) any = any || vove::truthy(vove::dget(m, "draft"));
      std::vector<Val>& v = *msgs.l;
      if (any) {
        std::vector<Val> keep;
        for (const Val& m : v)
          if (!vove::truthy(vove::dget(m, "draft"))) keep.push_back(m);
        v.swap(keep);
      } else {
        // With no flagged message, the status alone marked the draft, so the last outgoing message
        // is taken to be it. In out, in, out the third is removed.
        for (size_t i = v.size(); i-- > 0;)
          if (is(vove::dget(v[i], "direction"), "out")) {
            v.erase(v.begin() + static_cast<long>(i));
            break;
          }
      }
    }
  }
  add_message(thread, message(today, "out", vove::strip(text.s)));
  // A booked thread stays booked, because contact_state reads that status to rule out follow-ups.
  if (!is(vove::dget(thread, "status"), "booked")) thread.d->set("status", Val("sent"));
  // A stored day overrides the computed one in contact_state, so an old day left on any open
  // thread would come straight back as the next date.
  for (Val& t : threads_of(pipeline, contact_id)) {
    const Val s = vove::dget(t, "status");
    if (!is(s, "booked") && !is(s, "declined") && !is(s, "closed")) t.d->set("next_followup", Val());
  }
  // The next day is worked out after the old follow-up days were cleared, so
  // the 3- and 7-day spacing holds after every message.
  const Val after = contact_state(pipeline, contact_id, today);
  const std::string st = vove::S(after, "state");
  if ((st == "due" || st == "waiting") && vove::B(after, "due")) thread.d->set("next_followup", vove::get(after, "due"));
  const std::string was = vove::S(before, "state");
  std::string wording;
  // The state may have no follow-up number although an opening went out, as with a pending
  // invitation. The count sent plus one then stands in: 0 sent gives "follow-up 1 of 2".
  auto followup_words = [&] {
    const Val f = vove::get(before, "followup");
    const std::string n = vove::truthy(f) ? vove::pystr(f)
                                          : std::to_string(vove::to_int(vove::get(before, "followups_sent")) + 1);
    return "follow-up " + n + " of 2";
  };
  if (was == "your-turn")
    wording = "reply";
  else if (was == "done")
    wording = "message";
  else if (was == "none" || was == "draft")
    wording = vove::B(before, "opening") ? followup_words() : "first message";
  else
    wording = followup_words();
  const Val nf = vove::dget(thread, "next_followup");
  const std::string next =
      vove::truthy(nf) ? "next follow-up " + vove::pystr(nf) : std::string("no more follow-ups scheduled");
  return {true, "Recorded the " + wording + " to " + name + " by " + channel + " on " + vove::date_iso(today) + " (" +
                    next + ")."};
}

std::string log_reply(Val& pipeline, const Val& contact_id, const std::string& channel, const std::string& reply,
                      int64_t today, const Val& role_id) {
  const Val contact = contact_by_id(pipeline, contact_id);
  if (vove::truthy(role_id)) role_by_id(pipeline, role_id);
  const std::string name = vove::pystr(vove::dget(contact, "name"));
  Val thread = thread_for(pipeline, contact_id, channel, role_id, "replied");
  add_message(thread, message(today, "in", vove::strip(reply)));
  if (auto hit = search_i(Pattern::NO, reply)) {
    // A no on one channel closes the contact's threads on all of them, booked ones included. The
    // thread just used is in this list because thread_for has already put it in the pipeline.
    for (Val& t : threads_of(pipeline, contact_id)) {
      t.d->set("status", Val("declined"));
      t.d->set("next_followup", Val());
    }
    // The words that were read as a no are named, so a wrong reading can be
    // seen and set back by hand.
    return "Logged. " + name + " said no (read from \"" + *hit +
           "\"): every thread with them is closed for good. Thank them once only if you want to, then stop.";
  }
  if (!is(vove::dget(thread, "status"), "booked")) thread.d->set("status", Val("replied"));
  for (Val& t : threads_of(pipeline, contact_id)) t.d->set("next_followup", Val());
  return "Logged the reply from " + name + ". Your turn: answer them (no follow-up rules apply to a reply).";
}

// Closes the threads and also writes a line into the contact's notes, so the stop holds for a
// contact who has no thread at all. Words passed in "said" are logged on the last thread, and are
// not stored when there is none.
std::string mark_stop(Val& pipeline, const Val& contact_id, int64_t today, const Val& said) {
  Val contact = contact_by_id(pipeline, contact_id);
  std::vector<Val> threads = threads_of(pipeline, contact_id);
  if (vove::truthy(said) && !threads.empty()) add_message(threads.back(), message(today, "in", vove::pystr(said)));
  for (Val& t : threads) {
    t.d->set("status", Val("declined"));
    t.d->set("next_followup", Val());
  }
  // said_no searches the notes for "do not contact" in either case, so this phrase must stay in
  // the line.
  const std::string line = vove::date_iso(today) + ": DO NOT CONTACT (asked to stop). Honour forever.";
  const Val old = vove::dget(contact, "notes");
  const std::string prev = vove::truthy(old) ? need_str(old, "rstrip") : std::string();
  // The outer strip removes the leading line break when there were no earlier notes; otherwise the
  // new line goes below them.
  contact.d->set("notes", Val(vove::strip(vove::rstrip(prev) + "\n" + line)));
  return vove::pystr(vove::dget(contact, "name")) + " is marked do not contact. " + std::to_string(threads.size()) +
         " thread(s) closed. Nothing will be drafted for them again.";
}

}  // namespace vevazizov::roduvi_followup
