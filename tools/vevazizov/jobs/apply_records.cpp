// The application's trace in the job-hunt pipeline: a draft saved in the
// user's browser, and a submission recorded only on the user's own words.
//
// Words that name a submission are not enough when they deny it ("not
// submitted yet", "I haven't sent it", "never applied", "I will submit"): a
// recorded submission moves the role to "applied" and schedules a follow-up,
// so a denial read as a yes would put a false step into the user's pipeline.
// A role already past "applied" (an interview, an offer) keeps its stage.
#include <string_view>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace vevazizov::roduvi_apply {

using vove::Val;

namespace {

enum Pat { SUBMITTED, DENIAL, YET };

constexpr const char* SUBMITTED_RE = R"(\b(submitted|sent|applied|done|clicked submit)\b)";

// Patterns over the one-byte shadow of the words (ASCII classes by design).
const vove::re::Regex& rx(Pat p) {
  constexpr int I = vove::re::ASCII | vove::re::IGNORECASE;
  static const auto& all = *new std::vector<const vove::re::Regex*>{
      new vove::re::Regex(SUBMITTED_RE, I),
      new vove::re::Regex(R"(\b(not|never|no|will|going to|about to)\b|n't\b)", I),
      new vove::re::Regex(R"(\byet\b)", I),
  };
  return *all[p];
}

}  // namespace

const char* submitted_pattern() { return SUBMITTED_RE; }

namespace {

bool says_submitted(const std::string& words) {
  // The typographic apostrophe of "haven’t" reads as the plain one.
  const std::vector<std::uint32_t> sh =
      vove::ucase_detail::u32(roduvi_interview::shadow(vove::replace_all(words, "\u2019", "'"), true));
  const vove::re::Match m = rx(SUBMITTED).search(sh);
  if (!m.matched) return false;
  const std::vector<std::uint32_t> before(sh.begin(), sh.begin() + m.start());
  return !rx(DENIAL).search(before).matched && !rx(YET).search(sh).matched;
}

}  // namespace

Val load_pipeline(const std::string& path) {
  Val p = vove::orv(roduvi_research::load_json(path, Val::dict()), Val::dict());
  if (!p.is_dict())
    throw vove::PyErr("AttributeError",
                      std::string("'") + vove::type_name(p) + "' object has no attribute 'setdefault'");
  for (const char* key : {"roles", "contacts", "threads"})
    if (!p.d->has(key)) p.d->set(key, Val::list());
  return p;
}

Val find_role(const Val& pipeline, const std::string& role_id) {
  for (const Val& role : vove::iter(vove::get(pipeline, "roles"))) {
    const Val id = vove::dget(role, "id");
    if (id.is_str() && id.s == role_id) return role;
  }
  throw ApplyError("no role " + role_id + " in the pipeline (add it with /roduvi-scout pick or /roduvi-tracker)");
}

std::int64_t day(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  auto digits = [&t](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !digits(0, 4) || !digits(5, 2) || !digits(8, 2))
    throw ApplyError("dates are YYYY-MM-DD");
  return vove::py_date(std::stoll(t.substr(0, 4)), std::stoll(t.substr(5, 2)), std::stoll(t.substr(8, 2)));
}

void add_note(Val& role, const std::string& date, const std::string& text) {
  const Val old = vove::dget(role, "notes");
  const std::string before = vove::truthy(old) ? vove::rstrip(text_of(old, "rstrip")) : std::string();
  role.d->set("notes", vove::strip(before + "\n" + date + ": " + text));
}

void record_draft(Val& pipeline, const std::string& role_id, const std::string& form_url, const Val& answers,
                  const std::string& date) {
  Val role = find_role(pipeline, role_id);
  const Val stage = vove::dget(role, "stage");
  if (!stage.is_none() && !(stage.is_str() && stage.s == "saved"))
    throw ApplyError(role_id + " is already at stage " + vove::pystr(stage));
  role.d->set("application", vove::obj({{"status", Val("draft")},
                                        {"saved", Val(date)},
                                        {"form_url", Val(form_url)},
                                        {"answers", answers}}));
  role.d->set("next_step", "Review the application draft and submit it yourself");
  role.d->set("next_date", date);
  add_note(role, date, "Application filled and saved as a draft, not submitted (" + form_url + ")");
}

void record_submitted(Val& pipeline, const std::string& role_id, const std::string& words, std::int64_t d) {
  Val role = find_role(pipeline, role_id);
  if (!says_submitted(words))
    throw ApplyError(
        "record it only after the user says they submitted it themselves (for example \"I submitted it\"); got " +
        vove::str_repr(words));
  const Val stage = vove::dget(role, "stage");
  if (!stage.is_none() && !(stage.is_str() && (stage.s == "saved" || stage.s == "applied")))
    throw ApplyError(role_id + " is already at stage " + vove::pystr(stage));
  if (!role.d->has("application")) role.d->set("application", Val::dict());
  Val app = *role.d->get("application");
  if (!app.is_dict())
    throw vove::PyErr("TypeError",
                      std::string("'") + vove::type_name(app) + "' object does not support item assignment");
  app.d->set("status", "submitted");
  app.d->set("confirmed", words);
  role.d->set("stage", "applied");
  role.d->set("applied", vove::date_iso(d));
  role.d->set("next_step", "Follow up if nothing in 7 days (/roduvi-followup)");
  role.d->set("next_date", vove::date_iso(d + 7));
  add_note(role, vove::date_iso(d), "Application submitted by the user (" + words + ")");
}

std::string slug(const std::string& text) {
  std::string out;
  bool gap = false;
  for (std::uint32_t c : vove::ucase_detail::u32(text)) {
    std::string low;
    vove::ucase_detail::lower_at(low, {c}, 0);
    for (char ch : low) {
      if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) {
        if (gap && !out.empty()) out += '-';
        out += ch;
        gap = false;
      } else {
        gap = true;
      }
    }
  }
  return out;
}

}  // namespace vevazizov::roduvi_apply
