// The win-back judgement: whether one more message may go to a deal's contact
// today, later, or never, and which kind of loss it answers.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/winback.h"

namespace vevazizov::closer_winback {

using closer::at;
using closer::g;
using closer::is;
using vove::Val;

// Searched for anywhere in a lost deal's reason, ignoring case. judge tries it before reason_kind,
// so "said no, too expensive" ends as never and is not filed under budget.
const char* const NEVER = "unsubscribe|said no|not interested|do not contact|remove";

namespace {

constexpr std::int64_t WAIT_COMPETITOR = 180;
constexpr std::int64_t WAIT_LOST = 60;
constexpr std::int64_t WAIT_AFTER_REPLY = 90;
constexpr std::int64_t QUIET_DAYS = 30;
constexpr std::size_t QUIET_FOLLOWUPS = 2;  // more than this many

// The pattern may hit anywhere, even inside a longer word: "cost" is found in "Too costly".
bool found(const std::string& pattern, const std::string& text) {
  return vove::re::compile(pattern, vove::re::IGNORECASE).search(vove::to_u32(text)).matched;
}

// Only the first ten characters count, so "2024-03-05T10:00" and "2024-03-05" fall on the same
// day.
std::int64_t day_of(const Val& date) { return closer::date_fromiso(vove::cpslice(closer::str_of(date), 0, 10)); }

// A value as text, or "" when it is missing or false.
std::string text_or_empty(const Val& v) { return vove::truthy(v) ? vove::pystr(v) : std::string(); }

std::string iso(std::int64_t day) { return vove::date_iso(day); }

// The activities of one deal and of its contact, in date order, as
// closer::history gives them.
struct Acts {
  const std::vector<Val>& of_contact;
  const std::vector<Val>& of_deal;
};

// Relies on both lists being in date order, since it takes the last entry as the latest. The
// deal's own activities win even when the contact has later ones on another deal; the creation
// date serves when neither list has an entry.
std::int64_t last_touch_day(const Val& deal, const Acts& acts) {
  if (!acts.of_deal.empty()) return day_of(at(acts.of_deal.back(), "date"));
  if (!acts.of_contact.empty()) return day_of(at(acts.of_contact.back(), "date"));
  return closer::date_fromiso(g(deal, "created", Val()));
}

std::int64_t lost_day(const Val& deal, const Acts& acts) {
  // Walks from the newest entry back, so a deal that was lost, reopened and lost again counts from
  // its second loss.
  for (auto it = acts.of_deal.rbegin(); it != acts.of_deal.rend(); ++it) {
    if (is(at(*it, "type"), "stage") && text_or_empty(g(*it, "text", Val())).find("-> lost") != std::string::npos)
      return day_of(at(*it, "date"));
  }
  return last_touch_day(deal, acts);
}

// The order of the checks is the rule here: the contact's refusals come first, then won deals,
// then the limit on earlier win-backs, and last the waiting periods. A won deal whose contact must
// not be written to is therefore reported as never, not skip. assess and candidates both end here,
// so one deal gets its verdict by the same rules either way.
Assessment judge(const Val& pipeline, const Val& deal, std::int64_t today, const Acts& acts,
                 const std::optional<Val>& found_contact) {
  const Val contact = found_contact ? *found_contact : Val::dict();
  if (vove::truthy(g(contact, "do_not_contact", Val())) || closer::suppressed(pipeline, g(contact, "email", Val())))
    return {"never", "do not contact", Val()};
  // Looks through all the contact's activities, not just this deal's, so a no given on another
  // deal blocks this one too. Only incoming messages count.
  for (const Val& a : acts.of_contact) {
    const Val text = g(a, "text", Val());
    if (is(g(a, "direction", Val()), "in") && closer::says_no(vove::truthy(text) ? closer::str_of(text) : ""))
      return {"never", "they said no", Val()};
  }
  const Val stage = at(deal, "stage");
  if (is(stage, "won")) return {"skip", "customer", Val()};

  // The loop keeps overwriting the pointer; as the activities are in date order it ends on the
  // latest win-back of this deal.
  const Val* last_winback = nullptr;
  for (const Val& a : acts.of_deal)
    if (is(at(a, "type"), "winback")) last_winback = &a;
  if (last_winback) {
    const std::string sent = closer::str_of(at(*last_winback, "date"));
    const std::int64_t w = day_of(at(*last_winback, "date"));
    bool replied = false;
    // Dates are compared as full text, not as days, so a reply later on the same day counts while
    // one with exactly the same stamp does not. The reply may belong to any of the contact's
    // deals.
    for (const Val& a : acts.of_contact)
      replied = replied || (is(g(a, "direction", Val()), "in") && closer::str_of(at(a, "date")) > sent);
    if (!replied) return {"never", "a win-back already went on " + iso(w) + " with no reply: one is the limit", Val()};
    // With a reply on record, a win-back sent on 1 March holds the deal back until 30 May; on that
    // day the difference is 90 and the check lets it through. The rules for lost or quiet deals
    // below still apply after that.
    if (today - w < WAIT_AFTER_REPLY)
      return {"later", "win-back on " + iso(w) + "; wait until " + iso(w + WAIT_AFTER_REPLY), Val()};
  }

  if (is(stage, "lost")) {
    const std::string r = text_or_empty(g(deal, "lost_reason", Val()));
    if (found(NEVER, r)) return {"never", "lost: " + r, Val()};
    const std::string kind = reason_kind(Val(r));
    const std::int64_t lost = lost_day(deal, acts);
    const Val revisit = g(deal, "revisit", Val());
    // A revisit date replaces the waiting period altogether, whether it is shorter or longer. A
    // date equal to today is already ready.
    if (vove::truthy(revisit)) {
      const std::int64_t v = closer::date_fromiso(revisit);
      if (v > today) return {"later", "they asked to revisit on " + iso(v), Val(kind)};
      return {"ready", "revisit date " + iso(v) + " has come (" + r + ")", Val(kind)};
    }
    // A deal lost on 2024-01-01 for budget can be tried from 2024-03-01, 60 days on; lost to a
    // competitor it waits 180 days.
    const std::int64_t wait = kind == "competitor" ? WAIT_COMPETITOR : WAIT_LOST;
    if (today - lost < wait)
      return {"later", "lost " + iso(lost) + " (" + r + "); try from " + iso(lost + wait), Val(kind)};
    return {"ready", "lost " + std::to_string(today - lost) + " days ago: " + r, Val(kind)};
  }

  // Open deals are ready only when both tests hold. The silence is measured from the deal's last
  // activity of any type, while follow-ups are counted over the whole contact: 30 quiet days with
  // three follow-ups is ready, with two it is skip.
  const std::int64_t quiet = today - last_touch_day(deal, acts);
  std::size_t followups = 0;
  for (const Val& a : acts.of_contact) followups += is(at(a, "type"), "followup") ? 1 : 0;
  if (quiet >= QUIET_DAYS && followups > QUIET_FOLLOWUPS)
    return {"ready", "quiet " + std::to_string(quiet) + " days after the last follow-up", Val("undecided")};
  return {"skip", "still active", Val()};
}

// A value that is missing or held as text counts as 0, so it can't break the sort by value in
// candidates.
double value_number(const Val& deal) {
  const Val v = g(deal, "value", Val());
  return v.is_bool() || v.is_int() || v.is_float() ? v.num() : 0.0;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& reasons() {
  // The order decides between reasons that fit several kinds: "price, maybe next year" is timing,
  // because that pattern is tried before budget.
  static const std::vector<std::pair<std::string, std::string>> REASONS = {
      {"timing", "timing|busy|season|later|next (year|quarter|month)|not (the )?right time|fall|spring|summer|winter"},
      {"budget", "budget|price|expensive|afford|cost"},
      {"competitor", "went with|another (agency|vendor|company)|someone else|competitor|in-house|nephew"},
      {"undecided", "think|undecided|no decision|went quiet|ghost|no reply|stalled"},
  };
  return REASONS;
}

std::string reason_kind(const Val& reason) {
  // A reason that is not text is treated as empty; no pattern matches that, so it ends as
  // undecided.
  const std::string text = reason.is_str() ? reason.s : std::string();
  for (const auto& [kind, pattern] : reasons())
    if (found(pattern, text)) return kind;
  return "undecided";
}

std::int64_t lost_on(const Val& pipeline, const Val& deal) {
  const std::vector<Val> of_deal = closer::history(pipeline, std::nullopt, at(deal, "id"));
  // The contact's history is fetched only when the deal has no activity of its own, the one case
  // in which last_touch_day looks at it.
  const std::vector<Val> of_contact =
      of_deal.empty() ? closer::history(pipeline, at(deal, "contact_id"), std::nullopt) : std::vector<Val>();
  return lost_day(deal, Acts{of_contact, of_deal});
}

Assessment assess(const Val& pipeline, const Val& deal, std::int64_t today) {
  const std::vector<Val> of_contact = closer::history(pipeline, at(deal, "contact_id"), std::nullopt);
  const std::vector<Val> of_deal = closer::history(pipeline, std::nullopt, at(deal, "id"));
  return judge(pipeline, deal, today, Acts{of_contact, of_deal},
               closer::find(at(pipeline, "contacts"), at(deal, "contact_id")));
}

std::vector<Row> candidates(const Val& pipeline, std::int64_t today) {
  const std::vector<Val>& deals = closer::lstk(pipeline, "deals");
  std::vector<Row> rows;
  if (deals.empty()) return rows;
  // The activities are grouped by contact and by deal in one pass, and each
  // group is put in date order when first asked for, so the list costs one
  // walk over the activities rather than one per deal, with the same records
  // in the same order that closer::history would give.
  struct Group {
    std::vector<Val> acts;
    bool sorted = false;
  };
  std::unordered_map<std::string, Group> by_contact, by_deal;
  for (const Val& a : closer::lstk(pipeline, "activities")) {
    by_contact[vove::repr(at(a, "contact_id"))].acts.push_back(a);
    // An activity without a deal_id is filed under None, so it still counts for its contact.
    by_deal[vove::repr(g(a, "deal_id", Val()))].acts.push_back(a);
  }
  // The contacts by id, the first of each id as closer::find takes it; a
  // list holding something other than records is left to closer::find.
  const std::vector<Val>& contacts = closer::lstk(pipeline, "contacts");
  const bool records = std::all_of(contacts.begin(), contacts.end(), [](const Val& c) { return c.is_dict(); });
  std::unordered_map<std::string, Val> contact_by;
  // The kind is part of the key, so ids of different types that print alike stay apart.
  auto id_key = [](const Val& id) { return std::to_string(id.kind) + ":" + vove::repr(id); };
  if (records)
    for (const Val& c : contacts) contact_by.emplace(id_key(g(c, "id", Val())), c);
  auto contact_of = [&](const Val& id) -> std::optional<Val> {
    if (!records) return closer::find(at(pipeline, "contacts"), id);
    auto it = contact_by.find(id_key(id));
    if (it == contact_by.end()) return std::nullopt;
    return it->second;
  };
  // Static, because group returns a reference to it that has to outlive the call.
  static const std::vector<Val> none;
  auto group = [](std::unordered_map<std::string, Group>& map, const Val& key) -> const std::vector<Val>& {
    auto it = map.find(vove::repr(key));
    if (it == map.end()) return none;
    // Deals sharing a contact reuse the sorted group. The references stay good because nothing is
    // added to the maps after the grouping pass.
    if (!it->second.sorted) {
      std::stable_sort(it->second.acts.begin(), it->second.acts.end(), [](const Val& x, const Val& y) {
        return closer::str_of(at(x, "date")) < closer::str_of(at(y, "date"));
      });
      it->second.sorted = true;
    }
    return it->second.acts;
  };
  for (const Val& d : deals) {
    const std::vector<Val>& of_contact = group(by_contact, at(d, "contact_id"));
    const std::vector<Val>& of_deal = group(by_deal, at(d, "id"));
    const Assessment a = judge(pipeline, d, today, Acts{of_contact, of_deal}, contact_of(at(d, "contact_id")));
    rows.push_back({vove::pystr(at(d, "id")), vove::pystr(at(d, "title")), a.verdict, a.why, value_number(d)});
  }
  // A verdict missing from this map makes at() throw, so a new verdict in judge needs an entry
  // here.
  static const std::map<std::string, int> order = {{"ready", 0}, {"later", 1}, {"never", 2}, {"skip", 3}};
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    const int ox = order.at(x.verdict), oy = order.at(y.verdict);
    if (ox != oy) return ox < oy;
    return x.value > y.value;
  });
  return rows;
}

}  // namespace vevazizov::closer_winback
