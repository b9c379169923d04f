// config.json of the outreach tool: the outreach rules (daily cap, follow-up
// spacing, touches, business days, holidays) and the founder who signs every
// e-mail, checked once so the rest of the tool can trust them.
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_closer {

namespace {

// sender_of compares these with the whole lower-cased name, so an entry must be lower case with
// single spaces. "Your Name" matches, while "Jane Doerr" does not match "jane doe".
constexpr std::string_view PLACEHOLDER_NAMES[] = {
    "your name", "name",         "founder",        "you", "me",  "first last", "firstname lastname",
    "jane doe",  "todo",         "tbd",            "your full name", "john doe",
};

// The big free webmail services, alternate domains of one service included.
constexpr std::string_view PERSONAL_DOMAINS[] = {
    "gmail.com", "googlemail.com", "yahoo.com",  "ymail.com", "hotmail.com",    "outlook.com",
    "live.com",  "msn.com",        "icloud.com", "aol.com",   "protonmail.com",
};

// An integer that fits in 64 bits; bool and float do not count.
bool small_int(const vove::Val& v) { return v.is_int() && v.s.empty(); }

}  // namespace

vove::Val load_config(const std::string& dir) {
  std::optional<vove::Val> v = read_json(vove::path_join(dir, "config.json"),
                                         "config (doze-vodu writes it: plan.py init, then fill in your details)", true);
  return *v;
}

// Falls back to an empty dict when the config or the named part is missing or empty, so callers
// can look up keys without testing first. A part that is filled but not a dict is returned as it
// stands.
vove::Val cfg_part(const vove::Val& config, const std::string& name) {
  if (!vove::truthy(config)) return vove::Val::dict();
  vove::Val part = seed_plan::pget(config, name, vove::Val());
  return vove::truthy(part) ? part : vove::Val::dict();
}

// Lays the outreach section over the defaults and then checks the result, so defaults and user
// values pass through the same tests. The first bad value throws, and no half-checked Rules gets
// out.
Rules outreach_rules(const vove::Val& config) {
  vove::Val merged = seed::obj({{"daily_cap", 20},
                                {"followup_days", vove::Val::list({vove::Val(3), vove::Val(7)})},
                                {"max_touches", 3},
                                {"business_days", true}});
  vove::Val cfg = vove::truthy(config) ? config : vove::Val::dict();
  vove::Val section = seed_plan::pget(cfg, "outreach", vove::Val());
  if (vove::truthy(section)) dict_update(merged, section);
  Rules r;
  // The lists are emptied first so that only days and dates that pass the checks below end up in
  // the result.
  r.followup_days.clear();
  r.holidays.clear();

  vove::Val cap = merged.d->at("daily_cap");
  const char* cap_msg = "outreach.daily_cap must be a whole number of emails a day, like 20";
  if (!cap.is_int()) throw CloserError(cap_msg);
  // An integer beyond 64 bits is kept as text in s, so its sign is read from the first character
  // and cap.i is not used for it. A huge negative number gets the same message as 0; a huge
  // positive one gets the message about the limit, as 51 does.
  bool big = !cap.s.empty();
  bool negative = big ? cap.s[0] == '-' : cap.i < 1;
  if (negative) throw CloserError(cap_msg);
  if (big || cap.i > 50)
    throw CloserError("outreach.daily_cap is " + seed_scout::int_str(seed::big_of(cap)) +
                      "; the Duravo allows at most " + std::to_string(50) +
                      " a day. More than that from one inbox looks like spam and hurts every email you send.");
  r.daily_cap = cap.i;

  vove::Val days = merged.d->at("followup_days");
  std::vector<std::int64_t> kept;
  bool days_ok = days.is_list();
  if (days_ok)
    for (const vove::Val& d : *days.l) {
      // Each day must be at least 1 and greater than the one before: [3, 7] passes, [3, 3] and [7,
      // 3] fail. An empty list passes and means an intro with no follow-ups.
      if (!small_int(d) || d.i < 1 || (!kept.empty() && d.i <= kept.back())) {
        days_ok = false;
        break;
      }
      kept.push_back(d.i);
    }
  if (!days_ok) throw CloserError("outreach.followup_days must be rising whole days after the intro, like [3, 7]");

  vove::Val touches = merged.d->at("max_touches");
  if (!small_int(touches) || touches.i < 1 || touches.i > 3)
    throw CloserError("outreach.max_touches is " + vove::repr(touches) + "; it is 1 to " + std::to_string(3) +
                      " (the intro and up to two follow-ups)");

  vove::Val hol = merged.d->at("holidays");
  if (!vove::truthy(hol)) hol = vove::Val::list();
  if (!hol.is_list()) throw CloserError("outreach.holidays must be a list of dates like [\"2026-11-26\"]");
  // Dates are parsed and written back in ISO form because business_day looks them up by date_iso
  // text.
  for (const vove::Val& h : *hol.l) r.holidays.insert(vove::date_iso(parse_day(h, "outreach.holidays")));

  // The shorter of the two settings wins, and max_touches is worked out again so that it equals
  // the number of follow-up days plus one. Days [3, 7] with max_touches 2 keep [3] and 2 touches;
  // days [3] with max_touches 3 also give [3] and 2 touches.
  std::size_t n = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(touches.i - 1));
  r.followup_days.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
  r.max_touches = static_cast<std::int64_t>(n) + 1;
  const vove::Val* bd = merged.d->get("business_days");
  r.business_days = bd ? vove::truthy(*bd) : true;
  return r;
}

// Throws at the first problem, name before email, so the caller gets either a sender with a usable
// name and a well-formed address or no sender at all.
Sender sender_of(const vove::Val& config) {
  vove::Val founder = cfg_part(config, "founder");
  // A missing or empty value becomes an empty string here, so the checks below see "" and not the
  // printed form of a null.
  auto text_of = [&](const char* key) {
    vove::Val v = seed_plan::pget(founder, key, vove::Val());
    return vove::truthy(v) ? vove::pystr(v) : std::string();
  };
  Sender s;
  s.name = ws_join(text_of("name"));
  s.email = vove::strip(text_of("email"));
  bool placeholder = false;
  std::string low = vove::lower(s.name);
  for (std::string_view p : PLACEHOLDER_NAMES) placeholder = placeholder || low == p;
  if (s.name.empty() || placeholder || has_placeholder(s.name))
    throw CloserError("seed/config.json founder.name is " + vove::str_repr(s.name) +
                      ": put your real name there. Every email is signed by a real person.");
  if (!valid_email(s.email))
    throw CloserError(
        "seed/config.json founder.email must be the address you send from (your own inbox), got " +
        vove::str_repr(s.email));
  // Taking the first word relies on the check above that the name is not empty.
  s.first = vove::split_ws(s.name)[0];
  vove::Val title = seed_plan::pget(founder, "title", vove::Val());
  s.title = ws_join(vove::pystr(vove::truthy(title) ? title : vove::Val("Founder")));
  s.company_address = ws_join(text_of("company_address"));
  return s;
}

bool valid_email(const std::string& address) {
  const vove::re::Regex& rx = vove::re::compile("^[A-Za-z0-9._%+'-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$");
  // The pattern needs at least one dot in the domain and a character in each part between dots. It
  // does allow dots side by side before the @, which is why the second test looks for "..".
  return rx.match_at(vove::to_u32(address)).matched && address.find("..") == std::string::npos;
}

bool personal_mailbox(const std::string& address) {
  // Both the address and the table are in lower case and the domain is compared whole, so a
  // subdomain of a listed service does not count as personal.
  std::string domain = after_at(vove::lower(address));
  for (std::string_view d : PERSONAL_DOMAINS)
    if (domain == d) return true;
  return false;
}

}  // namespace vevazizov::seed_closer
