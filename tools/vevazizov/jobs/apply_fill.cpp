// A whole form answered at once and the fill sheet the user works from (only
// the rows tagged "fill" are filled in automatically), the JSON writer of fill
// results and of the pipeline, and the checklist of one application.
#include <string_view>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/unicode.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"
#include "tools/vevazizov/jobs/roduvi_research.h"
#include "tools/vevazizov/trading/trading.h"

namespace vevazizov::roduvi_apply {

using vove::Val;

namespace {

// Answers a form's questions, prints and saves the result, and reports how far one application has
// come. fill() gets a record for each question from answer() and counts the statuses, and
// render_fill() turns that same result into the sheet. checklist() later reads the role's JSON
// under applications, expecting the questions and statuses that fill() produces, and combines it
// with the pipeline, the profile and the files in the workspace. Nothing here changes the
// pipeline.
struct Tag {
  std::string_view status, tag;
};
// Each tag is four characters wide, trailing space included, so the labels in the sheet line up.
constexpr Tag TAGS[] = {
    {"filled", "fill"}, {"ask", "ASK "}, {"sensitive", "USER"}, {"role-specific", "ROLE"}, {"skip", "skip"}};

// A status missing from the table is returned unchanged, so it still shows in the sheet.
std::string tag_of(const std::string& status) {
  for (const Tag& t : TAGS)
    if (t.status == status) return std::string(t.tag);
  return status;
}

// False for null and for any value that is not a string, so callers can pass a missing field
// directly.
bool is_text(const Val& v, std::string_view s) { return v.is_str() && v.s == s; }

// Unlike fold_lower(), this has no special letters. It serves to compare company names without
// regard to case.
std::string full_lower(const std::string& text) {
  std::string out;
  for (std::uint32_t c : vove::ucase_detail::u32(text)) vove::ucase_detail::lower_at(out, {c}, 0);
  return out;
}

}  // namespace

// Only an "ask" status makes the form not ready; sensitive and role-specific rows do not hold it
// back. An empty question list gives empty counts and ready true.
Val fill(const std::vector<Val>& questions, const Val& profile, const Val& role, const std::string& workspace) {
  Val records = Val::list();
  Val counts = Val::dict();
  bool ready = true;
  for (const Val& q : questions) records.l->push_back(answer(q, profile, role, workspace));
  for (const Val& r : *records.l) {
    const std::string s = vove::pystr(r.d->at("status"));
    // The pointer leads to the count stored in the dict, so the increment below changes it in
    // place. Statuses filled, ask, filled end as filled 2 and ask 1, with ready false.
    Val* n = counts.d->get(s);
    if (n == nullptr) {
      counts.d->set(s, Val(1));
    } else {
      ++n->i;
    }
    if (s == "ask") ready = false;
  }
  return vove::obj({{"role_id", role}, {"questions", records}, {"counts", counts}, {"ready", Val(ready)}});
}

std::string render_fill(const Val& result) {
  std::vector<std::string> lines;
  for (const Val& r : vove::iter(vove::get(result, "questions"))) {
    // The label is cut and then padded to 55, so answers start in the same column: 4 for the tag,
    // 2 spaces, 55 for the label and 1 space. text_of() throws if the label is not a string.
    const std::string label = vove::ljust(vove::cpslice(text_of(vove::get(r, "label"), "__getitem__"), 0, 55), 55);
    const Val ans = vove::get(r, "answer");
    lines.push_back(tag_of(vove::pystr(vove::get(r, "status"))) + "  " + label + " " +
                    (ans.is_none() ? std::string() : vove::pystr(ans)));
    // The six spaces before a note equal the tag and its gap, which puts the note right under the
    // label.
    const Val note = vove::get(r, "note");
    if (vove::truthy(note)) lines.push_back("      " + vove::pystr(note));
  }
  const Val counts = vove::get(result, "counts");
  // A status that never occurred has no key in counts and reads as 0. Skipped rows appear in the
  // sheet but not in this summary.
  auto n = [&counts](const char* s) { return std::to_string(vove::get(counts, s, Val(0)).i); };
  lines.push_back(n("filled") + " filled from the profile, " + n("ask") + " to ask the user, " + n("sensitive") +
                  " for the user alone, " + n("role-specific") + " written for this role.");
  lines.push_back("Fill only the 'fill' rows. Stop before Submit: the user reviews and submits.");
  return vove::join(lines, "\n") + "\n";
}

void save_json(const std::string& path, const Val& value) {
  const size_t sep = path.find_last_of("/\\");
  // For a file directly under the root the separator is at 0 and the substring would be empty,
  // hence the explicit "/". A bare file name needs no directory.
  if (sep != std::string::npos) vove::makedirs(sep == 0 ? std::string("/") : path.substr(0, sep));
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // Mode 0600 lets only the owner read and write the file, which can hold personal answers.
  vove::write_replace(path, vove::dumps(value, o) + "\n", 0600);
}

// Builds the steps of one application, each with its text, whether it is done and how to do it.
// find_role() throws ApplyError when the role is not in the pipeline.
Val checklist(const Val& pipeline, const std::string& role_id, const std::string& workspace, const Val& profile) {
  const Val role = find_role(pipeline, role_id);
  const std::string company = text_of(vove::orv(vove::dget(role, "company"), Val("")), "lower");
  const Val result = roduvi_research::load_json(
      vove::path_join(vove::path_join(workspace, "applications"), role_id + ".json"), Val());
  const std::string company_low = full_lower(company);
  std::vector<Val> ids;
  for (const Val& c : vove::iter(vove::get(pipeline, "contacts"))) {
    const std::string theirs = text_of(vove::orv(vove::dget(c, "company"), Val("")), "lower");
    if (full_lower(theirs) == company_low) ids.push_back(roduvi_interview::item(c, "id"));
  }
  bool warm = false;
  for (const Val& t : vove::iter(vove::get(pipeline, "threads"))) {
    // A thread counts when it names this role or when its contact belongs to the same company, so
    // a booked chat about another role there also makes the intro warm.
    bool mine = is_text(vove::dget(t, "role_id"), role_id);
    if (!mine) {
      const Val cid = vove::dget(t, "contact_id");
      for (const Val& id : ids)
        if (trader_screener::eq(cid, id)) mine = true;
    }
    const Val st = vove::dget(t, "status");
    if (mine && (is_text(st, "booked") || is_text(st, "replied"))) warm = true;
  }
  const Val wa = or_dict(vove::dget(or_dict(profile), "work_authorization"));
  // Both fields must be present, but false is an answer too: authorized false with
  // needs_sponsorship true completes this step.
  const bool authorized = !vove::dget(wa, "authorized").is_none() && !vove::dget(wa, "needs_sponsorship").is_none();
  const Val application = or_dict(vove::dget(role, "application"));
  bool answers_ready = false;
  // A null or empty result leaves the answers not ready. Otherwise a single question with status
  // "ask" is enough to undo it.
  if (vove::truthy(result)) {
    answers_ready = true;
    for (const Val& q : vove::iter(vove::dget(result, "questions", Val::list())))
      if (is_text(roduvi_interview::item(q, "status"), "ask")) answers_ready = false;
  }
  const Val app_status = vove::dget(application, "status");
  // The research tool names a brief "company" when the name keeps no letter,
  // so the checklist looks for that same file.
  std::string sl = slug(company);
  if (sl.empty()) sl = "company";
  const bool resume = vove::is_file(vove::path_join(vove::path_join(workspace, "resumes"), role_id + ".md"));
  const bool cover = vove::is_file(vove::path_join(vove::path_join(workspace, "covers"), role_id + ".md"));
  const bool researched = vove::is_file(vove::path_join(vove::path_join(workspace, "companies"), sl + ".md"));
  const Val stage = vove::dget(role, "stage");
  // Any stage other than null or "saved" means the form has gone out, so a role at the interview
  // stage counts even without an application status.
  const bool submitted = (!stage.is_none() && !is_text(stage, "saved")) || is_text(app_status, "submitted");
  auto entry = [](const std::string& text, bool done, const std::string& how) {
    return vove::obj({{"item", Val(text)}, {"done", Val(done)}, {"how", Val(how)}});
  };
  return Val::list({
      entry("Resume tailored for this role", resume, "/roduvi-resume writes roduvi/resumes/" + role_id + ".md"),
      entry("Cover letter written", cover,
           "/roduvi-cover writes roduvi/covers/" + role_id + ".md (skip if the form has no place for one)"),
      entry("Company researched", researched, "/roduvi-research writes roduvi/companies/" + sl + ".md"),
      entry("Work authorization answered in the profile", authorized, "set work_authorization in roduvi/profile.json"),
      entry("Form answers prepared, nothing left to ask", answers_ready,
           "answers.py fill --questions <form.json> --out roduvi/applications/" + role_id + ".json"),
      entry("Warm intro (optional): the hiring manager replied or a chat is booked", warm, "/roduvi-connector"),
      entry("Form filled in the browser and saved as a draft, not submitted", is_text(app_status, "draft"),
           "answers.py draft --role " + role_id + " --form-url <url>"),
      entry("The user reviewed and submitted it themselves", submitted,
           "answers.py submitted --role " + role_id + " --confirm \"...\""),
  });
}

}  // namespace vevazizov::roduvi_apply
