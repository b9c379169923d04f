// The integrity rules every pipeline must meet before it is written, and the
// suppression-list test that outreach runs before it writes to anyone.
//
// Damage the rules do not foresee (a record that is not a dict, an id that is
// not text) is not a finding: the accessor's runtime error leaves validate and
// stops the save before anything is written.
#include <algorithm>
#include <set>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

// Tries the pattern at position 0 of the text, decoded to code points first. The patterns in this
// file carry their own ^ and $, so the whole text has to fit; a new one written without $ would
// accept any text that merely starts well.
bool match(const std::string& pattern, const std::string& s, int flags) {
  return vove::re::compile(pattern, flags).match_at(vove::to_u32(s), 0, false, false).matched;
}

bool suppressed(const Val& pipeline, const Val& email) {
  if (!vove::truthy(email)) return false;
  const std::string want = vove::lower(vove::strip(str_of(email)));
  if (want.empty()) return false;
  // Held in a local: a range-for over lst() of the temporary would walk a list
  // already freed when the pipeline has no suppression key.
  const Val entries = g(pipeline, "suppression", Val::list());
  for (const Val& entry : lst(entries)) {
    if (vove::lower(str_of(entry)) == want) return true;
  }
  return false;
}

namespace {

// Groups of lowercase letters and digits joined by single hyphens: "acme-2" fits, while "Acme",
// "-acme", "acme--2" and empty text do not.
const char* const ID_RE = "^[a-z0-9]+(-[a-z0-9]+)*$";
const char* const DATE_RE = "^\\d{4}-\\d{2}-\\d{2}$";
// The time is optional, and so are its seconds: "2024-05-01", "2024-05-01T09:30" and
// "2024-05-01T09:30:15" all fit, but a space in place of the T does not.
const char* const STAMP_RE = "^\\d{4}-\\d{2}-\\d{2}(T\\d{2}:\\d{2}(:\\d{2})?)?$";
const char* const EMAIL_RE = "^[^@\\s]+@[^@\\s]+\\.[a-z]{2,}$";

// Channels where something written goes out, which needs a recorded approval.
constexpr const char* WRITTEN_CHANNELS[] = {"email", "linkedin", "sms"};

// The type test comes first because big integers also use s; a number or None is simply not in the
// table, and no error is raised.
bool in_table(const Val& v, vove::StrList table) { return v.is_str() && table.contains(v.s); }

bool among(const Val& v, const std::set<std::string>& ids) { return v.is_str() && ids.count(v.s) > 0; }

// A big int keeps its digits in `s`; only its sign matters here.
bool below_zero(const Val& v) {
  // i is read only when s is empty; otherwise the first character decides, so a big int whose
  // digits start with '-' is negative.
  if (v.is_int()) return v.s.empty() ? v.i < 0 : v.s[0] == '-';
  if (v.is_float()) return v.f < 0;
  return false;
}

}  // namespace

// Collects findings instead of stopping at the first, so one failed save lists them together.
// Errors make save throw, while warnings do not hold it back. Contacts are checked first, then
// deals, then activities, because each later group refers to ids gathered from the earlier ones.
Findings validate(const Val& pipeline) {
  Findings out;
  auto& errors = out.errors;
  auto& warnings = out.warnings;
  for (const char* key : {"me", "contacts", "deals", "activities", "suppression"}) {
    // Tested left to right, so d is touched only on a dict. A pipeline that is not a dict yields
    // all five errors.
    if (!pipeline.is_dict() || !pipeline.d || !pipeline.d->has(key))
      errors.push_back(std::string("missing top-level key: ") + key);
  }
  // The loops below read these lists, so there is no point in going on when a key is missing.
  if (!errors.empty()) return out;

  std::set<std::string> seen_contacts;
  for (const Val& c : lstk(pipeline, "contacts")) {
    // A missing id becomes empty text, which ID_RE rejects, so it is reported as a badly formed
    // id.
    const std::string cid = str_of(g(c, "id", Val("")));
    if (!match(ID_RE, cid)) errors.push_back("contact id " + vove::str_repr(cid) + " must be lowercase-with-hyphens");
    if (seen_contacts.count(cid)) errors.push_back("duplicate id " + cid);
    seen_contacts.insert(cid);
    if (!vove::truthy(g(c, "name", Val()))) errors.push_back("contact " + cid + " has no name");
    if (vove::truthy(g(c, "email", Val()))) {
      const Val email = at(c, "email");
      if (!match(EMAIL_RE, str_of(email), vove::re::IGNORECASE))
        errors.push_back("contact " + cid + " email " + vove::repr(email) + " does not look like an email");
    }
    // Only a warning, so a contact who has opted out can stay in the file; setting do_not_contact
    // silences it.
    if (vove::truthy(g(c, "email", Val())) && suppressed(pipeline, at(c, "email")) &&
        !vove::truthy(g(c, "do_not_contact", Val())))
      warnings.push_back("contact " + cid + " is on the suppression list; set do_not_contact");
  }
  std::set<std::string> known_contacts;
  for (const Val& c : lstk(pipeline, "contacts")) known_contacts.insert(str_of(at(c, "id")));

  const std::string stages = vove::join(STAGES, ", ");
  std::set<std::string> seen_deals;
  for (const Val& d : lstk(pipeline, "deals")) {
    const std::string did = str_of(g(d, "id", Val("")));
    if (!match(ID_RE, did)) errors.push_back("deal id " + vove::str_repr(did) + " must be lowercase-with-hyphens");
    // Contacts and deals share one set of ids: a deal "acme" clashes with a contact "acme" as well
    // as with another deal "acme".
    if (seen_contacts.count(did) || seen_deals.count(did)) errors.push_back("duplicate id " + did);
    seen_deals.insert(did);
    const Val contact = g(d, "contact_id", Val());
    if (!among(contact, known_contacts))
      errors.push_back("deal " + did + " points at unknown contact " + vove::repr(contact));
    const Val stage = g(d, "stage", Val());
    if (!in_table(stage, STAGES))
      errors.push_back("deal " + did + " stage " + vove::repr(stage) + " is not one of " + stages);
    // A deal without a value counts as 0 and passes, but an explicit null or the text "500" is an
    // error. A bool is accepted, and below_zero never calls it negative.
    const Val value = g(d, "value", Val(0));
    if (!(value.is_bool() || value.is_int() || value.is_float()) || below_zero(value))
      errors.push_back("deal " + did + " value must be a number >= 0");
    for (const char* f : {"close_date", "created", "revisit"}) {
      // These dates are optional: a missing, null or empty one is skipped, and only a filled one
      // must have the right shape.
      if (!vove::truthy(g(d, f, Val()))) continue;
      const Val date = at(d, f);
      if (!match(DATE_RE, str_of(date)))
        errors.push_back("deal " + did + " " + f + " " + vove::repr(date) + " must be YYYY-MM-DD");
    }
    if (is(stage, "lost") && !vove::truthy(g(d, "lost_reason", Val())))
      errors.push_back("deal " + did + " is lost with no lost_reason");
    // Won and lost deals are outside OPEN, so they need no next step.
    if (in_table(stage, OPEN) && !vove::truthy(g(d, "next_step", Val())))
      warnings.push_back("deal " + did + " has no next step");
  }

  const std::string channels = vove::join(CHANNELS, ", ");
  const std::string types = vove::join(TYPES, ", ");
  std::set<std::string> seen_activities;
  for (const Val& a : lstk(pipeline, "activities")) {
    const Val aid = g(a, "id", Val(""));
    // The type name goes into the key, so the number 1 and the text "1" are different ids. An id
    // of 0 is falsy and is reported as missing.
    const std::string key = std::string(vove::type_name(aid)) + ":" + vove::repr(aid);
    if (!vove::truthy(aid) || seen_activities.count(key))
      errors.push_back("activity id " + vove::repr(aid) + " is missing or duplicated");
    seen_activities.insert(key);
    const std::string name = "activity " + vove::pystr(aid);
    // The two defaults differ on purpose: empty text lets the pattern test fail cleanly on a
    // missing date, while None shows in the message that there was none.
    if (!match(STAMP_RE, str_of(g(a, "date", Val("")))))
      errors.push_back(name + " date " + vove::repr(g(a, "date", Val())) + " must be YYYY-MM-DD or YYYY-MM-DDTHH:MM");
    const Val contact = g(a, "contact_id", Val());
    if (!among(contact, known_contacts))
      errors.push_back(name + " points at unknown contact " + vove::repr(contact));
    // An activity may belong to no deal, but a deal it names must be among those collected in the
    // loop above.
    if (vove::truthy(g(a, "deal_id", Val())) && !among(at(a, "deal_id"), seen_deals))
      errors.push_back(name + " points at unknown deal " + vove::repr(at(a, "deal_id")));
    const Val channel = g(a, "channel", Val());
    if (!in_table(channel, CHANNELS))
      errors.push_back(name + " channel " + vove::repr(channel) + " is not one of " + channels);
    const Val type = g(a, "type", Val());
    if (!in_table(type, TYPES)) errors.push_back(name + " type " + vove::repr(type) + " is not one of " + types);
    const Val direction = g(a, "direction", Val());
    if (!direction.is_none() && !is(direction, "out") && !is(direction, "in"))
      errors.push_back(name + " direction must be out, in or null");
    // Applies to outgoing email, linkedin and sms only; calls, meetings, notes and incoming
    // messages need no approval. Any code that logs a written outgoing message must therefore pass
    // one, or the next save fails.
    if (is(direction, "out") && in_table(channel, WRITTEN_CHANNELS) && !vove::truthy(g(a, "approval", Val())))
      errors.push_back(name + " went out with no recorded approval");
  }
  return out;
}

}  // namespace vevazizov::closer
