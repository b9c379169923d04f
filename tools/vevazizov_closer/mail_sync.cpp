// Sync of sent mail: a batch of e-mail messages (a JSON export) matched to the
// pipeline's contacts by address and logged as activities. A message already
// logged is recognised by contact, minute, direction and subject, so the same
// export can be synced again without duplicates.
#include <algorithm>
#include <set>

#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/log.h"

namespace vevazizov::closer_log {

using vevazizov::closer::at;
using vevazizov::closer::g;
using vevazizov::closer::is;
using vevazizov::closer::lstk;
using vevazizov::closer::str_of;
using vove::Val;

const char* const SENT_BY_YOU = "sent by you from your inbox";

namespace {

// Dates are compared to the minute: mail exports disagree about seconds.
constexpr std::int64_t STAMP_LEN = 16;

// Two values are the same when their printed forms agree. That lets None match None, while the
// number 5 and the text "5" stay different because repr quotes a string.
bool same(const Val& a, const Val& b) { return vove::repr(a) == vove::repr(b); }

}  // namespace

// Searches anywhere in the text, so a display name around the address does no harm. A value that
// is not text, or a domain without a dot, gives nullopt.
std::optional<std::string> addr(const Val& value) {
  const std::string text = value.is_str() ? value.s : std::string();
  const vove::re::Regex& re = vove::re::compile("[\\w.+'-]+@[\\w-]+(\\.[\\w-]+)+");
  const vove::re::Match m = re.search(vove::to_u32(text));
  if (!m.matched) return std::nullopt;
  return vove::lower(m.group(0));
}

std::map<std::string, Val> by_email(const Val& pipeline) {
  std::map<std::string, Val> book;
  for (const Val& c : lstk(pipeline, "contacts")) {
    // The key is the whole stored text, not passed through addr, so a contact matches only if this
    // field holds the bare address.
    const Val email = g(c, "email", Val());
    if (vove::truthy(email)) book[vove::lower(str_of(email))] = c;
  }
  return book;
}

// Every activity of the contact is tried, and one whose minute and direction agree but whose
// subject differs does not end the search. Times 09:30:05 and 09:30:41 on one day count as the
// same minute.
bool already(const Val& pipeline, const Val& contact_id, const std::string& date, const Val& subject,
             const Val& direction) {
  const std::string minute = vove::cpslice(date, 0, STAMP_LEN);
  for (const Val& a : lstk(pipeline, "activities")) {
    if (!same(at(a, "contact_id"), contact_id)) continue;
    if (vove::cpslice(str_of(at(a, "date")), 0, STAMP_LEN) != minute) continue;
    // The activities added by move carry no direction, so they never pass for a logged message.
    if (!same(g(a, "direction", Val()), direction)) continue;
    // A message without a subject on either side cannot be told apart by it.
    const Val logged_subject = g(a, "subject", Val());
    if (!vove::truthy(subject) || !vove::truthy(logged_subject) || same(logged_subject, subject)) return true;
  }
  return false;
}

Val open_deal(const Val& pipeline, const Val& contact_id) {
  std::optional<Val> first;
  for (const Val& d : lstk(pipeline, "deals")) {
    if (!same(at(d, "contact_id"), contact_id)) continue;
    const Val stage = g(d, "stage", Val());
    if (stage.is_str() && std::find(closer::OPEN.begin(), closer::OPEN.end(), stage.s) != closer::OPEN.end())
      return d;
    if (!first) first = d;
  }
  return first ? *first : Val();
}

// An incoming message is a reply whatever came before. An outgoing one depends on the history: no
// opening yet gives "opening" even if the contact has written, an opening alone gives "followup",
// and an opening plus any incoming touch gives "reply", in whichever order the two came.
std::string classify(const Val& pipeline, const Val& contact_id, const Val& direction) {
  if (is(direction, "in")) return "reply";
  const std::vector<Val> acts = closer::history(pipeline, contact_id, std::nullopt);
  if (acts.empty()) return "opening";
  bool opened = false, answered = false;
  for (const Val& a : acts)
    if (is(at(a, "type"), "opening")) {
      opened = true;
      break;
    }
  for (const Val& a : acts)
    if (is(g(a, "direction", Val()), "in")) {
      answered = true;
      break;
    }
  if (opened && answered) return "reply";
  return opened ? "followup" : "opening";
}

// Works on bytes, so chars should be ASCII. For "--a-b--" and "-" the first kept byte is 2 and the
// last 4, giving "a-b"; the inner dash stays.
std::string strip_set(const std::string& text, const std::string& chars) {
  const std::size_t b = text.find_first_not_of(chars);
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(chars) - b + 1);
}

SyncResult sync(Val& pipeline, const Val& messages) {
  const Val me_rec = g(pipeline, "me", Val::dict());
  const Val me_email = vove::orv(g(me_rec, "email", Val()), Val(""));
  const std::string me = vove::lower(str_of(me_email));
  const std::map<std::string, Val> book = by_email(pipeline);

  std::vector<Val> sorted = closer::lst(messages);
  // Oldest first, because classify depends on what is already logged: of two first messages to a
  // new contact, the earlier must become the opening and the later the followup. Dates compare as
  // text, so they need one common format; equal dates keep the export's order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Val& x, const Val& y) { return str_of(at(x, "date")) < str_of(at(y, "date")); });

  SyncResult result;
  std::set<std::string> unmatched;
  for (const Val& m : sorted) {
    const std::optional<std::string> from = addr(g(m, "from", Val()));
    std::vector<std::optional<std::string>> tos;
    const Val to = g(m, "to", Val());
    if (vove::truthy(to))
      for (const Val& t : closer::lst(to)) tos.push_back(addr(t));
    // One message is logged for one contact at most. With an unknown address followed by two
    // contacts in "to", the first of those contacts gets the activity and the other two addresses
    // are not reported.
    auto first_known_to = [&]() -> std::optional<std::string> {
      for (const auto& t : tos)
        if (t && book.count(*t)) return t;
      return std::nullopt;
    };

    std::string direction;
    std::optional<std::string> counterpart;
    // The user's own address is tested first, so mail from the user is outgoing even if that
    // address is also a contact's. Otherwise a known sender means incoming, then a known recipient
    // means outgoing.
    if (from && *from == me) {
      direction = "out";
      counterpart = first_known_to();
    } else if (from && book.count(*from)) {
      direction = "in";
      counterpart = from;
    } else if (first_known_to()) {
      direction = "out";
      counterpart = first_known_to();
    } else {
      direction = "in";
      counterpart = from;
    }
    // Reached without a counterpart when the user wrote to no known contact or the sender has no
    // readable address. Such a message appears in none of the three result lists.
    if (!counterpart) continue;
    auto hit = book.find(*counterpart);
    if (hit == book.end()) {
      unmatched.insert(*counterpart);
      continue;
    }

    const Val contact_id = at(hit->second, "id");
    const Val subject = g(m, "subject", Val());
    // The pipeline already holds what earlier rounds of this loop added, so a message repeated
    // within one export is skipped too.
    if (already(pipeline, contact_id, str_of(at(m, "date")), subject, Val(direction))) {
      result.skipped.push_back(m);
      continue;
    }
    const Val deal = open_deal(pipeline, contact_id);
    closer::Fields pairs = {
        {"date", Val(vove::cpslice(str_of(at(m, "date")), 0, STAMP_LEN))},
        {"contact_id", contact_id},
        {"deal_id", deal.is_none() ? Val() : at(deal, "id")},
        {"channel", Val("email")},
        {"type", Val(classify(pipeline, contact_id, Val(direction)))},
        {"direction", Val(direction)},
        {"subject", subject},
        {"text", Val(vove::strip(str_of(vove::orv(g(m, "text", Val()), Val("")))))},
    };
    // The activity template has no approval field, so incoming mail is stored without that key.
    if (direction == "out") pairs.emplace_back("approval", vove::orv(g(m, "approval", Val()), Val(SENT_BY_YOU)));
    // Must follow already and classify, or the message would be found as its own duplicate and
    // counted in its own history.
    result.logged.push_back(closer::add_activity(pipeline, pairs));
  }
  result.unmatched.assign(unmatched.begin(), unmatched.end());
  return result;
}

}  // namespace vevazizov::closer_log
