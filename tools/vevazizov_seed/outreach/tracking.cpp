// Replies and the follow-up schedule: recording one reply on a pipeline row
// (status, inbound touch, label, a voided draft, the hold of an absent
// investor) and the day the next follow-up falls due.
#include <algorithm>
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

// Columns are the class, the label put on the row and the status it leads to. Out of office has no
// status, so its pointer must not be read; record_reply returns from that branch first.
const ReplyClass REPLY_CLASSES[8] = {
    {"interested", "Interested", "interested"}, {"question", "Asked a question", "replied"},
    {"not_now", "Not now", "passed"},           {"no", "No", "passed"},
    {"optout", "Opt-out", "optout"},            {"bounce", "Bounced", "bounced"},
    {"unclear", "Replied", "replied"},          {"ooo", "Out of office", nullptr},
};

namespace {

// The returned reference points into the static table, so the caller may keep it.
const ReplyClass& class_of(const std::string& cls) {
  for (const ReplyClass& c : REPLY_CLASSES)
    if (cls == c.name) return c;
  throw CloserError("unknown reply class " + cls);
}

bool text_is(const vove::Val& v, std::string_view s) { return v.is_str() && v.s == s; }

// Days 5 and 6 of the week are off, as is any date whose ISO text is among the holidays.
bool off_day(long long d, const Rules& rules) {
  int w = weekday(d);
  return w >= 5 || rules.holidays.count(vove::date_iso(d)) > 0;
}

long long touch_day(const vove::Val& touch) { return parse_day(need(touch, "date"), "touch date"); }

}  // namespace

// In business mode only working days are counted: three days from a Friday without holidays is
// Wednesday. With k at 0 the day comes back unchanged, even if it is an off day.
long long add_days(long long day, std::int64_t k, const Rules& rules) {
  if (!rules.business_days) return day + k;
  for (std::int64_t i = 0; i < k; ++i) {
    ++day;
    while (off_day(day, rules)) ++day;
  }
  return day;
}

std::vector<vove::Val> in_touches(const vove::Val& row) {
  std::vector<vove::Val> out;
  for (const vove::Val& t : touches_of(row))
    if (text_is(t.is_dict() ? t.d->at("from") : vove::Val(), "them")) out.push_back(t);
  return out;
}

// Limits the outbound touches to the two COLD kinds, so that a reply sent in a conversation does
// not advance the follow-up schedule.
std::vector<vove::Val> cold_touches(const vove::Val& row) {
  static const std::vector<std::string> kinds = {COLD[0], COLD[1]};
  return out_touches(row, &kinds);
}

// Gives no day unless the status is sent, nobody has answered and a follow-up is left. The
// followup_days are offsets from the first cold touch, and the number of touches sent picks the
// entry. With offsets 4 and 10, one touch gives day 4 and three touches give nothing.
std::optional<long long> next_due(const vove::Val& row, const Rules& rules) {
  if (!text_is(seed_plan::pget(row, "status", vove::Val()), "sent")) return std::nullopt;
  if (!in_touches(row).empty()) return std::nullopt;
  std::vector<vove::Val> cold = cold_touches(row);
  const std::size_t n = cold.size();
  if (n == 0 || n > rules.followup_days.size()) return std::nullopt;
  long long due = add_days(touch_day(cold[0]), rules.followup_days[n - 1], rules);
  // Keeps the planned gap when the last touch went out late. With calendar offsets 4 and 10 and
  // the second touch on day 7 instead of 4, the gap of 6 gives day 13, which beats day 10.
  if (n >= 2) {
    long long late = add_days(touch_day(cold[n - 1]), rules.followup_days[n - 1] - rules.followup_days[n - 2], rules);
    due = std::max(due, late);
  }
  vove::Val hold = seed_plan::pget(row, "hold_until", vove::Val());
  if (vove::truthy(hold)) {
    // The hold day itself still counts as absent, so the earliest day is the one after it, moved
    // past off days in business mode.
    long long floor = parse_day(need(row, "hold_until"), "hold_until") + 1;
    if (rules.business_days)
      while (off_day(floor, rules)) ++floor;
    due = std::max(due, floor);
  }
  return due;
}

// Rebuilds the list so that a label appears once, at the end. Any other label also removes "Out of
// office": adding "Not now" to "Out of office" and "Interested" leaves "Interested" and "Not now".
void add_label(vove::Val& row, const std::string& label) {
  vove::Val current = vove::orv(seed_plan::pget(row, "labels", vove::Val()), vove::Val::list());
  vove::Val kept = vove::Val::list();
  for (const vove::Val& l : iter_of(current)) {
    if (text_is(l, label)) continue;
    if (label != "Out of office" && text_is(l, "Out of office")) continue;
    kept.l->push_back(l);
  }
  kept.l->push_back(label);
  set_key(row, "labels", kept);
}

// Changes only the row and returns the sentence for the user; nothing is saved here. The checks
// for an unsent, ended or unknown case come before the first change, so those errors leave the row
// as it was.
std::string record_reply(vove::Val& row, const std::string& cls, long long day, const Rules& rules,
                         const std::string& note, std::optional<long long> back, const std::string& text) {
  const std::string id = vove::pystr(need(row, "id"));
  if (out_touches(row).empty()) throw CloserError("nothing was sent to " + id + " yet, so there is no reply to record");
  vove::Val status = seed_plan::pget(row, "status", vove::Val());
  if (is_terminal(status))
    throw CloserError(id + " is " + status.s + ": that thread ended for good, nothing more is recorded or sent");
  const ReplyClass& rc = class_of(cls);
  std::string void_sentence;
  // An automatic answer adds no inbound touch and leaves the status alone; either would make
  // next_due stop the follow-ups. Only a known return date sets a hold, and it voids a waiting
  // follow-up but not a draft of another kind.
  if (cls == "ooo") {
    if (back) {
      set_key(row, "hold_until", vove::date_iso(*back));
      vove::Val draft = seed_plan::pget(row, "draft", vove::Val());
      if (vove::truthy(draft) && text_is(need(draft, "kind"), "followup")) {
        const std::string file = vove::pystr(need(draft, "file"));
        void_sentence = " The waiting follow-up (" + file + ") is void; it is drafted again when it is due.";
        history(row, day, "voided", file);
        set_key(row, "draft", vove::Val());
      }
    }
    add_label(row, "Out of office");
    // Must come after hold_until is set, or the stored day would ignore the absence.
    std::optional<long long> due = next_due(row, rules);
    set_key(row, "next_due", due ? vove::Val(vove::date_iso(*due)) : vove::Val());
    history(row, day, "out of office",
            !note.empty() ? note : back ? "back " + vove::date_iso(*back) : std::string("no return date"));
    std::string out = id + ": out of office";
    if (back) out += " until " + vove::date_iso(*back);
    out += ". Status stays " + vove::pystr(status);
    vove::Val nd = row.d->at("next_due");
    if (vove::truthy(nd)) out += ", next follow-up " + vove::pystr(nd);
    return out + "." + void_sentence;
  }
  std::string wanted = rc.status;
  // Keeps a reply from moving a row backwards: if the current status ranks as high as the wanted
  // one or higher, it stays. A wanted status ranked 0 or below is applied regardless.
  if (rank_of(wanted) > 0 && status.is_str() && rank_of(status.s) >= rank_of(wanted)) wanted = status.s;
  set_status(row, wanted);
  // A bounce is not an answer from the investor, so it adds no touch and does not raise the
  // replied count in the funnel.
  if (cls != "bounce") {
    vove::Val touch = seed::obj({{"date", vove::date_iso(day)}, {"kind", "reply"}, {"from", "them"}, {"class", cls}});
    if (!text.empty()) touch.d->set("excerpt", vove::cpslice(text, 0, 240));
    list_need(row, "touches").l->push_back(touch);
  }
  add_label(row, rc.label);
  vove::Val draft = seed_plan::pget(row, "draft", vove::Val());
  if (vove::truthy(draft)) {
    vove::Val kind = need(draft, "kind");
    // A follow-up makes no sense once there is an answer, so it is voided in any case. Other
    // drafts are dropped only when the new status ends the thread.
    if (text_is(kind, "followup") || is_terminal(vove::Val(wanted))) {
      const std::string file = vove::pystr(need(draft, "file"));
      void_sentence = " The waiting " + vove::pystr(kind) + " draft (" + file + ") is void: it will not be sent.";
      history(row, day, "voided", file);
      set_key(row, "draft", vove::Val());
    }
  }
  // The stored day and the hold belong to the follow-up schedule, which ends here; left in place,
  // the old day would still be shown by the status command.
  set_key(row, "next_due", vove::Val());
  row.d->erase("hold_until");
  history(row, day, cls, note);
  // Chosen by the resulting status, not by the reply class, so it also fits a row that kept its
  // higher status.
  std::string closing = wanted == "bounced"  ? " The thread is closed for good."
                        : wanted == "passed" ? " The thread is closed: no more follow-ups."
                        : wanted == "optout" ? " Never emailed again."
                                             : " Follow-ups stop: this is a conversation now.";
  return id + ": " + rc.label + ", status " + wanted + "." + closing + void_sentence;
}

}  // namespace vevazizov::seed_closer
