// add-contact and update-contact.
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"
#include "tools/vevazizov/jobs/roduvi_tracker.h"

namespace vevazizov::roduvi_tracker {

using vove::Val;

// Adds a contact to the pipeline file or edits one already there. Both commands load the whole
// pipeline, change it in memory, run require_valid and only then save, so a rejected change is
// never written. Adding refuses a repeated name and company unless forced, and takes its id from
// the slug and unique_id helpers shared with roles. Updating finds the record by id and leaves the
// optional note, the check and the save to finish_update. A confidence that reads as a number is
// stored as one, and other text is kept as typed.
Val float_or_str(const std::string& text) {
  std::string ascii;
  for (std::uint32_t cp : vove::ucase_detail::u32(text)) {
    if (cp >= 0x80 && roduvi_followup::nd(cp))
      ascii += static_cast<char>('0' + roduvi_followup::digit_value(cp));
    else
      vove::append_utf8(ascii, cp);
  }
  if (auto f = vove::parse_float(ascii)) return Val(*f);
  return Val(text);
}

int cmd_add_contact(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, false);
  const std::string name = vove::S(a, "name"), company = vove::S(a, "company");
  const std::string ln = vove::lower(name), lc = vove::lower(company);
  Val& contacts = L(pipeline, "contacts");
  const std::vector<Val> all = vove::iter(contacts);
  for (const Val& c : all) {
    if (vove::lower(vove::pystr(vove::dget(c, "name", Val("")))) != ln) continue;
    if (vove::lower(vove::pystr(vove::dget(c, "company", Val("")))) != lc) continue;
    // With --force the duplicate is passed over, but the id check below still applies.
    if (vove::B(a, "force")) continue;
    vove::out("Already in the pipeline as " + vove::control_escape(vove::pystr(vove::dget(c, "id", Val()))) +
              ". Use --force to add a second one.");
    vove::out("\n");
    return 1;
  }
  PySet taken;
  for (const Val& c : all) taken.add(vove::dget(c, "id", Val()));
  // Only a generated id is steered around the taken ones; an --id that is in use throws instead of
  // gaining a suffix.
  const std::string id = vove::truthy(opt(a, "id")) ? vove::S(a, "id") : unique_id(slug({name, company}), taken);
  if (taken.contains(Val(id))) throw PipelineError("id " + vove::str_repr(id) + " is taken");
  Val conf = opt(a, "email_confidence");
  if (!conf.is_none()) conf = float_or_str(vove::pystr(conf));
  Val c = Val::dict();
  roduvi_followup::upd(c, {{"id", Val(id)},
                           {"name", Val(name)},
                           {"role", opt(a, "role")},
                           {"company", Val(company)},
                           {"linkedin", opt(a, "linkedin")},
                           {"email", opt(a, "email")},
                           {"email_confidence", conf},
                           {"source", opt(a, "source")},
                           {"notes", vove::orv(opt(a, "notes"), Val(""))}});
  roduvi_followup::append(contacts, c);
  require_valid(pipeline);
  roduvi_followup::save(path, pipeline);
  vove::out(vove::control_escape("Added contact " + id + ": " + name + ", " + company));
  vove::out("\n");
  return 0;
}

int cmd_update_contact(const Val& a) {
  const std::string path = vove::S(a, "file");
  Val pipeline = load(path, true);
  // finish_update saves pipeline, not c, so the edits rely on c sharing its dict with the entry in
  // the list.
  Val c = find(L(pipeline, "contacts"), vove::S(a, "id"), "contact");
  std::vector<std::string> changed;
  set_given(a, c, {"name", "role", "company", "linkedin", "email", "source"}, changed);
  if (!opt(a, "email_confidence").is_none()) {
    const Val v = float_or_str(vove::S(a, "email_confidence"));
    // An empty value clears the field to none, while text such as "high" is stored as a string.
    c.d->set("email_confidence", (v.is_str() && v.s.empty()) ? Val() : v);
    changed.push_back("email_confidence");
  }
  return finish_update(a, c, changed, pipeline, path);
}

}  // namespace vevazizov::roduvi_tracker
