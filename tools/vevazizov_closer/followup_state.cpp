// Where one contact stands in the follow-up sequence, and the due report over
// every contact. The rules read stored date texts for ordering (they sort as
// bytes) and day numbers for the arithmetic of gaps, weekends and the window.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "runtime/consttab.h"
#include "runtime/datetime.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/followup.h"

namespace vevazizov::closer_followup {

using closer::at;
using closer::g;
using closer::is;
using closer::str_of;
using vove::Val;

const std::array<std::int32_t, 3> GAPS = {2, 2, 4};
constexpr const char* BOOKED_STAGES_WORDS[] = {"call-booked", "proposal", "contract-sent", "won"};
const vove::StrList BOOKED_STAGES = BOOKED_STAGES_WORDS;

namespace {

constexpr std::int64_t LIMIT = 3;
constexpr std::int64_t WINDOW = 30;

bool among(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Monday 0 .. Sunday 6; day 0 (1970-01-01) was a Thursday.
std::int64_t weekday(std::int64_t day) { return ((day % 7) + 7 + 3) % 7; }

std::string date_text(const Val& a) { return str_of(at(a, "date")); }

// The rules of the sequence, given the contact's gathered records: its
// activities in date order and its deals in list order.
State judge(const std::string& id, const Val& contact, const Val& pipeline, const std::vector<Val>& acts,
            const std::vector<Val>& deals, std::int64_t today) {
  State base;
  base.id = id;
  base.name = at(contact, "name");
  base.company = g(contact, "company", Val());
  auto result = [&](const std::string& state, const std::string& why) {
    State s = base;
    s.state = state;
    s.why = why;
    return s;
  };

  // 1. Do not contact: the flag, the suppression list, the note in capitals.
  if (vove::truthy(g(contact, "do_not_contact", Val())) || closer::suppressed(pipeline, g(contact, "email", Val())))
    return result("stopped", "do not contact");
  const Val notes = vove::orv(g(contact, "notes", Val()), Val(""));
  if (str_of(notes).find("DO NOT CONTACT") != std::string::npos) return result("stopped", "do not contact");

  // 2. Any reply that says no, whenever it came.
  for (const Val& a : acts) {
    if (!is(g(a, "direction", Val()), "in")) continue;
    if (closer::says_no(str_of(g(a, "text", Val(""))))) return result("stopped", "they said no on " + vove::cpslice(date_text(a), 0, 10));
  }

  // 3. The deals.
  bool lost = false, open = false, won = false, booked = false;
  for (const Val& d : deals) {
    const Val stage = at(d, "stage");
    if (!stage.is_str()) continue;
    lost = lost || stage.s == "lost";
    open = open || among(closer::OPEN, stage.s);
    won = won || stage.s == "won";
    booked = booked || among(BOOKED_STAGES, stage.s);
  }
  if (lost && !open) return result("stopped", "deal lost: /win-back decides if and when to try again");
  if (won) return result("booked", "customer: deal won, nothing to chase");

  // 4. A call booked, by a deal's stage or a logged meeting.
  if (!booked) {
    for (const Val& a : acts)
      if (is(at(a, "type"), "meeting")) {
        booked = true;
        break;
      }
  }
  if (booked) return result("booked", "call booked: no more follow-ups");

  // 5. No opening sent yet.
  const Val* opening = nullptr;
  for (const Val& a : acts)
    if (is(at(a, "type"), "opening") && is(g(a, "direction", Val()), "out")) {
      opening = &a;
      break;
    }
  if (!opening) return result("not-started", "no opening email yet (/prospector sends it)");

  // 6. Everything since the opening, the opening itself included.
  const std::int64_t opened = day_of(at(*opening, "date"));
  const std::string cutoff = date_text(*opening);
  const Val* last_in = nullptr;
  const Val* last_out = nullptr;
  std::vector<const Val*> followups;
  for (const Val& a : acts) {
    if (date_text(a) < cutoff) continue;
    const Val direction = g(a, "direction", Val());
    if (is(direction, "in")) last_in = &a;
    if (is(direction, "out")) {
      last_out = &a;
      if (is(at(a, "type"), "followup")) followups.push_back(&a);
    }
  }

  // 7. Their reply is newer than our last message.
  if (last_in && (!last_out || date_text(*last_in) > date_text(*last_out))) {
    return result("your-turn", "they replied " + vove::cpslice(date_text(*last_in), 0, 10) + ": " +
                                   vove::cpslice(str_of(g(*last_in, "text", Val(""))), 0, 80));
  }

  // 8. The sequence.
  const std::int64_t n = static_cast<std::int64_t>(followups.size());
  base.sent = n;
  if (n >= LIMIT) return result("stopped", std::to_string(LIMIT) + " follow-ups sent, no reply: that is the limit");
  std::int64_t due = (n == 0 ? opened : day_of(at(*followups.back(), "date"))) + GAPS[n];
  while (weekday(due) >= 5) due++;
  if (today - opened > WINDOW || due - opened > WINDOW)
    return result("stopped", std::to_string(WINDOW) + " days since the opening with no reply");
  State s = base;
  s.next = n + 1;
  s.due = vove::date_iso(due);
  const std::string label = "follow-up " + std::to_string(n + 1) + " of " + std::to_string(LIMIT);
  if (due <= today) {
    s.state = "due";
    s.why = label;
  } else {
    s.state = "waiting";
    s.why = label + " is due " + *s.due;
  }
  return s;
}

std::vector<Val> deals_of(const Val& pipeline, const std::string& id_repr) {
  std::vector<Val> out;
  for (const Val& d : closer::lstk(pipeline, "deals"))
    if (vove::repr(at(d, "contact_id")) == id_repr) out.push_back(d);
  return out;
}

}  // namespace

std::int64_t day_of(const Val& value) { return closer::date_fromiso(vove::cpslice(str_of(value), 0, 10)); }

std::int64_t day_of(const std::string& text) { return day_of(Val(text)); }

State contact_state(const Val& pipeline, const std::string& contact_id, std::int64_t today) {
  std::optional<Val> contact = closer::find(at(pipeline, "contacts"), contact_id);
  if (!contact) throw FollowupError("No contact " + contact_id);
  const std::vector<Val> acts = closer::history(pipeline, Val(contact_id), std::nullopt);
  const std::vector<Val> deals = deals_of(pipeline, vove::repr(Val(contact_id)));
  return judge(contact_id, *contact, pipeline, acts, deals, today);
}

std::vector<State> due_report(const Val& pipeline, std::int64_t today) {
  const std::vector<Val>& contacts = closer::lstk(pipeline, "contacts");
  std::vector<State> states;
  if (contacts.empty()) return states;

  // Each contact's activities and deals are gathered in one pass over the
  // lists, not one pass per contact: the same records in the same order as
  // contact_state gathers them, so a pipeline of many contacts stays linear.
  // Sized once for every contact: no rehash while they are filled.
  std::unordered_map<std::string, Val> first_contact;
  first_contact.reserve(contacts.size());
  for (const Val& c : contacts) {
    const Val id = g(c, "id", Val());
    if (id.is_str()) first_contact.emplace(id.s, c);
  }
  std::unordered_map<std::string, std::vector<Val>> acts_by;
  acts_by.reserve(contacts.size());
  for (const Val& a : closer::lstk(pipeline, "activities")) acts_by[vove::repr(at(a, "contact_id"))].push_back(a);
  for (auto& [key, acts] : acts_by)
    std::stable_sort(acts.begin(), acts.end(),
                     [](const Val& x, const Val& y) { return date_text(x) < date_text(y); });
  std::unordered_map<std::string, std::vector<Val>> deals_by;
  deals_by.reserve(contacts.size());
  for (const Val& d : closer::lstk(pipeline, "deals")) deals_by[vove::repr(at(d, "contact_id"))].push_back(d);

  static const std::vector<Val> none;
  states.reserve(contacts.size());
  for (const Val& c : contacts) {
    const std::string id = str_of(at(c, "id"));
    const std::string key = vove::repr(Val(id));
    auto ai = acts_by.find(key);
    auto di = deals_by.find(key);
    states.push_back(judge(id, first_contact.at(id), pipeline, ai == acts_by.end() ? none : ai->second,
                           di == deals_by.end() ? none : di->second, today));
  }

  static const std::map<std::string, int> RANK = {{"due", 0},    {"your-turn", 1},   {"waiting", 2},
                                                  {"booked", 3}, {"not-started", 4}, {"stopped", 5}};
  // Ranks are looked up once per contact, not once per comparison.
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(states.size());
  for (std::size_t i = 0; i < states.size(); i++) order.emplace_back(RANK.at(states[i].state), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    // std::string compares as unsigned bytes, a prefix first.
    return str_of(states[a.second].name) < str_of(states[b.second].name);
  });
  std::vector<State> sorted;
  sorted.reserve(states.size());
  for (const auto& [rank, i] : order) sorted.push_back(std::move(states[i]));
  states = std::move(sorted);
  return states;
}

}  // namespace vevazizov::closer_followup
