// The answer record of one form question: the profile's saved value for the
// question's kind, matched against the form's options, under the policy of the
// question's category. Facts are filled only from what the user saved;
// self-identification is the user's own choice; role texts come from a saved
// answer or the approved cover letter; nothing is ever estimated.
#include <array>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"

namespace vevazizov::roduvi_apply {

using vove::Val;

namespace {

// Stands in for calling .get on something that is not a dict, with the value's type name in the
// message. It never returns, so callers may use the value as a dict afterwards.
[[noreturn]] void no_get(const Val& v) {
  throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(v) + "' object has no attribute 'get'");
}

// The kinds in the order the whole table is computed: a malformed section
// fails every lookup, as the table is built whole before one entry is taken.
constexpr std::string_view KINDS[] = {
    "sponsorship",      "work_authorization", "salary_expectation", "start_date",      "relocation",
    "onsite",           "how_did_you_hear",   "referral",           "previously_employed", "why_leaving",
    "pronouns",         "links.linkedin",     "links.github",       "links.website",   "years_experience",
    "current.company",  "current.title",      "education.school",   "education.degree", "education.year",
    "first_name",       "last_name",          "name",               "email",           "phone",
    "location",         "resume",             "salary_history",     "why_this_company", "cover_letter"};

}  // namespace

// Gives the saved value for one kind, or none. A falsy profile is read as an empty dict, so each
// section is then simply absent.
Val lookup(const Val& profile, const std::string& kind) {
  const Val p = vove::orv(profile, Val::dict());
  const Val answers = or_dict(vove::dget(p, "answers"));
  const Val wa = or_dict(vove::dget(p, "work_authorization"));
  Val edu = Val::dict();
  const Val education = vove::dget(p, "education");
  // Only the first education entry is used. A truthy list has at least one entry, so index 0
  // exists; an empty or missing one leaves edu as an empty dict and its fields none.
  if (vove::truthy(education)) {
    if (!education.is_list()) throw vove::PyErr("KeyError", "0");
    edu = (*education.l)[0];
  }
  const Val links = or_dict(vove::dget(p, "links"));
  const Val current = or_dict(vove::dget(p, "current"));
  const Val self_id = or_dict(vove::dget(p, "self_identification"));
  const Val name = vove::orv(vove::dget(p, "name"), Val(""));
  // The prefix is eight characters long, so "self_id.x" looks up "x" in the self-identification
  // section. These kinds return before the table is built and are not listed in KINDS.
  if (kind.compare(0, 8, "self_id.") == 0) {
    if (!self_id.is_dict()) no_get(self_id);
    return self_id.d->at(kind.substr(8));
  }
  // The words supply the first and last name: "A B C" gives "A" and "C", while a single word gives
  // a first name and no last name.
  const std::vector<std::string> words = vove::split_ws(text_of(name, "split"));

  auto text_if = [](const Val& v, bool when) { return when ? Val(vove::pystr(v)) : Val(); };
  // Entries pair with KINDS by position alone. Swapping two compiles and returns the wrong field;
  // one too few also compiles and leaves the final entry none. Add or move a kind in both places
  // together.
  const std::array<Val, std::size(KINDS)> table = {
      yes_no(vove::dget(wa, "needs_sponsorship")),
      yes_no(vove::dget(wa, "authorized")),
      vove::dget(answers, "salary_expectation"),
      [&] {
        // An empty start date counts as missing here, so the notice period takes its place.
        const Val v = vove::dget(answers, "start_date");
        return vove::truthy(v) ? v : vove::dget(answers, "notice_period");
      }(),
      [&] {
        // Only none falls back to the profile's relocate flag; a saved false or empty answer is
        // kept, unlike the start date above.
        const Val v = vove::dget(answers, "relocation");
        return !v.is_none() ? v : yes_no(vove::dget(p, "relocate"));
      }(),
      vove::dget(answers, "onsite"),
      vove::dget(answers, "how_did_you_hear"),
      vove::dget(answers, "referral"),
      vove::dget(answers, "previously_employed"),
      vove::dget(answers, "why_leaving"),
      vove::dget(answers, "pronouns"),
      vove::dget(links, "linkedin"),
      vove::dget(links, "github"),
      vove::dget(links, "website"),
      [&] {
        // Zero years is a real answer and becomes "0", so the test is for none. The education year
        // below uses truthiness instead, which turns 0 or an empty value into none.
        const Val v = vove::dget(p, "years_experience");
        return text_if(v, !v.is_none());
      }(),
      vove::dget(current, "company"),
      vove::dget(current, "title"),
      vove::dget(edu, "school"),
      vove::dget(edu, "degree"),
      [&] {
        const Val v = vove::dget(edu, "year");
        return text_if(v, vove::truthy(v));
      }(),
      [&] {
        // An explicit first name wins over the first word of the full name; the last name is taken
        // from the full name only.
        const Val v = vove::dget(p, "first_name");
        return vove::truthy(v) ? v : (words.empty() ? Val() : Val(words.front()));
      }(),
      words.size() >= 2 ? Val(words.back()) : Val(),
      name.s.empty() ? Val() : name,
      vove::dget(p, "email"),
      vove::dget(p, "phone"),
      vove::dget(p, "location"),
      vove::dget(p, "resume_path"),
      Val(),
      vove::dget(answers, "why_this_company"),
      Val(),
  };
  // salary_history and cover_letter hold none in the table, so no profile value is ever returned
  // for them.
  for (size_t k = 0; k < std::size(KINDS); ++k)
    if (KINDS[k] == kind) return table[k];
  // An unlisted kind gives none, just like a listed kind with nothing saved, so the caller cannot
  // tell them apart.
  return Val();
}

// The label is classified into a kind and a category, the kind is looked up in the profile, and
// the category picks the branch that completes the record. Role, file and sensitive questions
// return from their own branches; the rest share the option matching at the end.
Val answer(const Val& question, const Val& profile, const Val& role, const std::string& workspace,
           const std::optional<Val>& options) {
  Val label;
  if (question.is_dict()) {
    label = question.d->at("label", Val(""));
  } else if (question.is_str()) {
    label = question;
  } else {
    no_get(question);
  }
  // Options passed by the caller win over those in the question. A question given as plain text
  // has none of its own.
  const Val opts = options ? *options : question.is_dict() ? question.d->at("options") : Val();
  // This flag is only copied into the record; no branch below depends on it.
  const bool required = question.is_dict() && vove::truthy(question.d->at("required"));
  std::string text;
  // A none or empty label is classified as empty text, while any other value that is not a string
  // is an error. The record keeps the label as it was given.
  if (vove::truthy(label)) {
    if (!label.is_str())
      throw vove::PyErr("TypeError",
                        std::string("expected string or bytes-like object, got '") + vove::type_name(label) + "'");
    text = label.s;
  }
  const auto [kind, category] = classify(text);
  // The record starts as "ask" with no answer, so a branch that only adds a note leaves the
  // question to the user.
  Val rec = vove::obj({{"label", label},
                       {"key", kind},
                       {"answer", Val()},
                       {"status", Val("ask")},
                       {"source", Val()},
                       {"note", Val()},
                       {"required", Val(required)}});
  // Later calls replace earlier values for the same key, which the notes at the end of this
  // function rely on.
  auto set = [&rec](const char* key, Val v) { rec.d->set(key, std::move(v)); };
  if (category == "unknown") {
    set("note", "not a question the profile answers: ask the user, never guess");
    return rec;
  }
  const std::string k = kind.s;
  const Val saved = lookup(profile, k);
  // The status stays "role-specific" even when an answer is found. A saved answer comes first,
  // then the cover letter file: role "r1" in workspace "roduvi" looks for r1.md under
  // roduvi/covers. For a letter only its path goes into source, and answer stays none.
  if (category == "role") {
    std::string letter;
    if (vove::truthy(role))
      letter = vove::path_join(vove::path_join(workspace, "covers"), vove::pystr(role) + ".md");
    set("status", "role-specific");
    if (vove::truthy(saved)) {
      set("answer", saved);
      set("source", "profile.answers." + k);
    } else if (!letter.empty() && vove::is_file(letter)) {
      set("source", letter);
      set("note", "use the approved cover letter for this role (or its first paragraph)");
    } else {
      set("note", "write it for this role with /roduvi-cover, from the research brief; never generic");
    }
    return rec;
  }
  // The source names the profile field even when nothing is saved there, so status is what tells
  // the two cases apart.
  if (category == "file") {
    set("status", vove::truthy(saved) ? "filled" : "ask");
    set("answer", saved);
    set("source", "profile.resume_path");
    set("note", vove::truthy(role) ? "upload the tailored resume for this role if one exists (roduvi/resumes/" +
                                         vove::pystr(role) + ".md, exported to PDF)"
                                   : std::string("the user picks the file in the browser's upload dialog"));
    return rec;
  }
  // This status never becomes "filled", even with a saved choice. If no option matches that
  // choice, the saved wording itself is kept as the answer, whereas the general path below goes
  // back to asking.
  if (category == "sensitive") {
    set("status", "sensitive");
    // Tested first because lookup gives none for this kind, so the next branch would otherwise
    // give it the self-identification note.
    if (k == "salary_history") {
      set("note",
          "salary history: the user's call. Several US states and cities bar employers from asking; leave it "
          "blank if the form allows, never estimate it");
    } else if (!vove::truthy(saved)) {
      set("note", "voluntary self-identification: the user answers this themselves (or declines)");
    } else {
      set("answer", vove::orv(pick_option(saved, opts), saved));
      set("source", "profile.self_identification");
      set("note", "voluntary: filled with the user's own saved choice");
    }
    return rec;
  }
  // Only none and empty text count as missing; a saved 0 or false is still an answer.
  if (!saved.is_none() && !(saved.is_str() && saved.s.empty())) {
    const Val picked = pick_option(saved, opts);
    // With options on the form, the answer must be one of them, or the status stays "ask" and the
    // note shows both sides. Without options, the saved value is used unchanged and picked is
    // ignored.
    if (vove::truthy(opts) && picked.is_none()) {
      set("note", "the saved answer " + vove::repr(saved) + " matches none of the options " + vove::pystr(opts) +
                      ": ask the user");
    } else {
      set("answer", vove::truthy(opts) ? picked : saved);
      set("status", "filled");
      set("source", "profile." + k);
    }
    return rec;
  }
  set("note", "missing from roduvi/profile.json: ask the user, then save the answer there for next time");
  // This and the next test replace the general note with advice for that kind; the status is still
  // "ask".
  if (k == "salary_expectation")
    set("note",
        "ask the user: /roduvi-salary benchmarks the role from cited sources; a range or \"open to discussing\" "
        "is fine where the form allows");
  if (k == "referral")
    set("note", "only a real referral: the name of someone who agreed to refer the user, else leave blank");
  // Comes last so that its note replaces any set above. It applies only when nothing is saved,
  // since an optional question with a saved value has already returned.
  if (category == "optional") {
    set("status", "skip");
    set("note", "optional: leave blank unless the user wants to answer");
  }
  return rec;
}

}  // namespace vevazizov::roduvi_apply
