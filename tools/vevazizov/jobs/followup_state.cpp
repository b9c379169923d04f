// Where the conversation with one contact stands, and the stop rules: two
// follow-ups at most after an opening (3 days, then 7), never more than 21
// days into a silence, nothing at all after a no.
#include <algorithm>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_resume.h"

namespace vevazizov::roduvi_followup {

using vove::Val;

namespace {

// An index of one pipeline list by one member, valid while the list keeps its
// identity and length (the tools only ever append to these lists). It is
// used only when every element is a dict with a hashable member, so reading
// through it fails exactly where a walk of the list would.
struct ListIndex {
  Val list;
  size_t size = 0;
  std::string key;
  // False is remembered too, so a list that cannot be indexed is not scanned again on every
  // lookup.
  bool usable = false;
  // Maps the hash of the member to positions in the list. Several records may share an id, and
  // different ids may share a hash.
  std::unordered_multimap<std::size_t, size_t> index;
};

// Returns null when the caller should walk the list instead: it is not a list, has fewer than 64
// elements, or holds an element that cannot be indexed. Three indexes are kept, and a new one
// replaces them in turn.
ListIndex* index_of(const Val& list, const char* key) {
  static ListIndex cache[3];
  static size_t next = 0;
  if (!list.is_list() || list.l->size() < 64) return nullptr;
  for (ListIndex& c : cache)
    if (c.list.is_list() && c.list.l == list.l && c.size == list.l->size() && c.key == key)
      return c.usable ? &c : nullptr;
  ListIndex& c = cache[next++ % 3];
  c = ListIndex();
  c.list = list;
  c.size = list.l->size();
  c.key = key;
  c.usable = true;
  for (size_t i = 0; i < c.size && c.usable; ++i) {
    const Val& r = (*list.l)[i];
    const Val* v = r.is_dict() ? r.d->get(key) : nullptr;
    if (!r.is_dict() || (v && (v->is_list() || v->is_dict()))) c.usable = false;
    else c.index.emplace(phash(v ? *v : Val()), i);
  }
  if (!c.usable) c.index.clear();
  return c.usable ? &c : nullptr;
}

}  // namespace

// Gives the matching records in list order, by index or by a plain walk. The hash only narrows the
// candidates; peq decides in both routes. An id that is a list or dict takes the walk, since phash
// gives no distinguishing value for those.
std::vector<Val> records_with(Val& pipeline, const char* list_name, const char* key, const Val& id) {
  const Val& list = roduvi_resume::at(pipeline, list_name);
  std::vector<Val> out;
  ListIndex* ix = (id.is_list() || id.is_dict()) ? nullptr : index_of(list, key);
  if (!ix) {
    for (const Val& r : vove::iter(list))
      if (peq(vove::dget(r, key), id)) out.push_back(r);
    return out;
  }
  std::vector<size_t> hits;
  auto [b, e] = ix->index.equal_range(phash(id));
  for (auto it = b; it != e; ++it) hits.push_back(it->second);
  // The hash table yields positions in no fixed order. List order matters to callers: said_no
  // takes the first contact, and mark_stop writes to the last thread.
  std::sort(hits.begin(), hits.end());
  for (size_t i : hits) {
    const Val& r = (*list.l)[i];
    if (peq(vove::dget(r, key), id)) out.push_back(r);
  }
  return out;
}

std::vector<Val> threads_of(Val& pipeline, const Val& contact_id) {
  return records_with(pipeline, "threads", "contact_id", contact_id);
}

std::vector<Val> dict_msgs(const Val& thread) {
  const Val v = vove::dget(thread, "messages");
  std::vector<Val> out;
  if (!vove::truthy(v)) return out;
  for (const Val& m : vove::iter(v))
    if (m.is_dict()) out.push_back(m);
  return out;
}

// Recognises the three forms of draft that record clears. A draft dict without text does not count
// by itself, but a flagged message or the status "drafted" still does.
bool has_pending_draft(const Val& t) {
  const Val d = vove::dget(t, "draft");
  if (d.is_dict() && vove::truthy(vove::dget(d, "text"))) return true;
  for (const Val& m : dict_msgs(t))
    if (vove::truthy(vove::dget(m, "draft"))) return true;
  return is(vove::dget(t, "status"), "drafted");
}

// Once one message carries a "draft" key, even a false one, the flags decide and the status is
// ignored. Without such a key, the status "drafted" means the last outgoing message has not gone
// out yet, so that one is left out.
std::vector<Val> sent_messages(const Val& t) {
  std::vector<Val> msgs = dict_msgs(t);
  bool any_draft_key = false;
  for (const Val& m : msgs) any_draft_key = any_draft_key || m.d->has("draft");
  if (any_draft_key) {
    std::vector<Val> out;
    for (const Val& m : msgs)
      if (!vove::truthy(vove::dget(m, "draft"))) out.push_back(m);
    return out;
  }
  if (is(vove::dget(t, "status"), "drafted")) {
    for (size_t i = msgs.size(); i-- > 0;)
      if (is(vove::dget(msgs[i], "direction"), "out")) {
        msgs.erase(msgs.begin() + static_cast<long>(i));
        break;
      }
  }
  return msgs;
}

std::optional<int64_t> day_or_none(const Val& v) {
  if (v.is_none() || (v.is_str() && v.s.empty())) return std::nullopt;
  std::string why;
  return day_value(v, "date", why);
}

// Tests the cases in order of precedence and returns at the first that applies: a no, a booked
// chat, all threads closed, no dated messages, a reply to answer, then the follow-up limits.
// Fields not reached keep their defaults, so "due" stays None unless a next day was worked out.
Val contact_state(Val& P, const Val& cid, int64_t today) {
  Val r = Val::dict();
  upd(r, {{"contact_id", cid},
          {"state", Val("none")},
          {"reason", Val("")},
          {"due", Val()},
          {"followup", Val()},
          {"channel", Val()},
          {"role_id", Val()},
          {"opening", Val()},
          {"followups_sent", Val(0)}});
  auto set = [&](const char* k, Val v) { r.d->set(k, std::move(v)); };
  auto from_thread = [&](const Val& t) {
    set("channel", vove::dget(t, "channel"));
    set("role_id", vove::dget(t, "role_id"));
  };
  const std::vector<Val> threads = threads_of(P, cid);
  if (threads.empty()) {
    set("reason", Val("no conversation yet"));
    return r;
  }
  const std::optional<std::string> no = said_no(P, cid);
  std::vector<Val> pending;
  for (const Val& t : threads)
    if (has_pending_draft(t)) pending.push_back(t);
  // Comes before the booked check, so a no on one thread outranks a chat booked on another.
  if (no) {
    set("state", Val("stopped"));
    set("reason", Val(*no + ": never message again" + (pending.empty() ? "" : "; do NOT send the pending draft")));
    return r;
  }
  for (const Val& t : threads)
    if (is(vove::dget(t, "status"), "booked")) {
      set("state", Val("done"));
      set("reason", Val("chat booked: no follow-ups, prepare for it"));
      return r;
    }
  // Closed threads supply no stored follow-up day, yet their messages still count in the history
  // built below.
  std::vector<Val> open;
  for (const Val& t : threads) {
    const Val s = vove::dget(t, "status");
    if (!is(s, "closed") && !is(s, "declined")) open.push_back(t);
  }
  if (open.empty()) {
    set("state", Val("done"));
    set("reason", Val("every thread is closed"));
    return r;
  }
  struct M {
    int64_t day;
    std::string stamp;
    Val direction, thread;
  };
  std::vector<M> ev;
  for (const Val& t : threads)
    for (const Val& m : sent_messages(t)) {
      const Val date = vove::dget(m, "date");
      // A message without a date is left out, so it neither counts as a follow-up nor starts the
      // silence.
      if (auto d = day_or_none(date)) ev.push_back({*d, vove::pystr(date), vove::dget(m, "direction"), t});
    }
  // Messages of one day are ordered by their date text, so "2025-03-04" comes before
  // "2025-03-04T10:00". Identical stamps keep thread and message order, which the stable sort
  // guarantees.
  std::stable_sort(ev.begin(), ev.end(), [](const M& a, const M& b) {
    if (a.day != b.day) return a.day < b.day;
    return a.stamp < b.stamp;
  });
  if (ev.empty()) {
    if (!pending.empty()) {
      set("state", Val("draft"));
      set("reason", Val("first message drafted, waiting for your yes"));
      from_thread(pending.front());
    } else {
      set("reason", Val("no messages yet"));
    }
    return r;
  }
  std::optional<size_t> last_in;
  for (size_t i = 0; i < ev.size(); ++i)
    if (is(ev[i].direction, "in")) last_in = i;
  if (is(ev.back().direction, "in")) {
    set("state", Val("your-turn"));
    set("reason", Val("they replied on " + vove::date_iso(ev.back().day) + ": answer them (no follow-up rules apply)"));
    from_thread(ev.back().thread);
    return r;
  }
  // Counting restarts after the latest reply. With messages out on days 1 and 4, a reply on day 5
  // and an answer on day 6, only day 6 is left: it becomes the opening, with no follow-ups sent.
  std::vector<const M*> outs;
  for (size_t i = last_in ? *last_in + 1 : 0; i < ev.size(); ++i)
    if (is(ev[i].direction, "out")) outs.push_back(&ev[i]);
  // Reached when the last message is marked neither "in" nor "out" and nothing went out since the
  // last reply. The lines below need at least one outgoing message.
  if (outs.empty()) throw vove::PyErr("IndexError", "list index out of range");
  const int64_t opening = outs.front()->day;
  // Messages sent on the opening day belong to the opening, so an email and a second channel on
  // the same day use up no follow-up. Each message on a later day counts as one.
  int64_t followups = 0;
  for (const M* e : outs)
    if (e->day > opening) ++followups;
  // Silence runs from the contact's last reply, or from the opening if there was none. For a reply
  // on day 5 answered on day 10 it starts at day 5.
  const int64_t silence = last_in ? ev[*last_in].day : opening;
  set("opening", Val(vove::date_iso(opening)));
  set("followups_sent", Val(static_cast<long long>(followups)));
  // Messages in a thread still marked as an invitation cannot be followed up. If no others remain,
  // the state is "waiting" without a due day.
  std::vector<const M*> live;
  for (const M* e : outs)
    if (!vove::truthy(vove::dget(e->thread, "invite"))) live.push_back(e);
  if (live.empty()) {
    set("state", Val("waiting"));
    from_thread(outs.back()->thread);
    set("reason", Val("LinkedIn invitation pending: no follow-up until they accept"));
    return r;
  }
  // Prefers the latest message sent by email, and falls back to the latest on another channel.
  const M* chosen = live.back();
  for (size_t i = live.size(); i-- > 0;)
    if (is(vove::dget(live[i]->thread, "channel"), "email")) {
      chosen = live[i];
      break;
    }
  from_thread(chosen->thread);
  if (followups >= 2) {
    set("state", Val("stopped"));
    set("reason", Val(std::to_string(followups) + " follow-ups sent with no reply: stop here"));
    return r;
  }
  // Day 21 is still allowed; day 22 stops.
  if (today - silence > 21) {
    set("state", Val("stopped"));
    set("reason", Val(std::to_string(today - silence) + " days of silence since " + vove::date_iso(silence) +
                      ": let it go"));
    return r;
  }
  // At most one follow-up has gone out at this point. An opening on day 1 gives day 4, and a
  // follow-up sent on day 4 gives day 11.
  int64_t next = followups == 0 ? opening + 3 : outs.back()->day + 7;
  std::optional<int64_t> set_day;
  // The earliest day stored on an open thread that is not an invitation replaces the computed one,
  // so a date set by hand is followed.
  for (const Val& t : open) {
    if (!vove::truthy(vove::dget(t, "next_followup")) || vove::truthy(vove::dget(t, "invite"))) continue;
    if (auto d = day_or_none(vove::dget(t, "next_followup")))
      if (!set_day || *d < *set_day) set_day = d;
  }
  if (set_day) next = *set_day;
  // A stored day can lie far ahead: with silence from day 1, a follow-up set for day 25 would land
  // 24 days in. "due" is still None here, so record stores no next day.
  if (next - silence > 21) {
    set("state", Val("stopped"));
    set("reason", Val("the next follow-up would land " + std::to_string(next - silence) +
                      " days into the silence (limit 21): no more"));
    return r;
  }
  set("due", Val(vove::date_iso(next)));
  set("followup", Val(static_cast<long long>(followups + 1)));
  const std::string label = std::to_string(followups + 1) + " of 2";
  // A pending draft hides "due" and "waiting", but the due day is already set, and the reason says
  // so when the draft is early.
  if (!pending.empty()) {
    set("state", Val("draft"));
    set("reason", Val("follow-up " + label + " drafted, waiting for your yes" +
                      (today < next ? " (not due until " + vove::date_iso(next) + ")" : "")));
  } else if (today >= next) {
    set("state", Val("due"));
    set("reason", Val("follow-up " + label + ": opened " + vove::date_iso(opening) + ", no reply"));
  } else {
    set("state", Val("waiting"));
    set("reason", Val("follow-up " + label + " due " + vove::date_iso(next)));
  }
  return r;
}

}  // namespace vevazizov::roduvi_followup
