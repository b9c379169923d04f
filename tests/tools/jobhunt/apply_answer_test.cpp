// Answers from the profile and the pipeline records of the application tool:
// the answer record per category, the profile lookups, the fill tally and its
// sheet, the date reader, the slug, and which words record a submission.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"

namespace {

using vove::Val;
namespace ra = vevazizov::roduvi_apply;

// The answer tests share this profile, and several values are blank on purpose. The empty
// start_date lets notice_period answer "Start date" with "4 weeks". The empty how_did_you_hear and
// the year 0 both come back as missing, and the empty veteran_status leaves that question to the
// user. The false under onsite is a real answer and must not be taken for a blank. Changing a
// value here changes the rows that expect it.
const Val PROFILE = vove::loads(R"({
  "name": "Ada Byron Lovelace", "email": "ada@example.org", "phone": "+1 555 0100", "location": "London",
  "years_experience": 7, "resume_path": "cv.pdf", "relocate": false,
  "work_authorization": {"authorized": "yes", "needs_sponsorship": false},
  "answers": {"start_date": "", "notice_period": "4 weeks", "onsite": false, "pronouns": "she/her",
              "how_did_you_hear": "", "why_this_company": "Because of the engines."},
  "links": {"github": "https://github.example/ada"},
  "education": [{"school": "Home", "degree": "Mathematics", "year": 0}],
  "self_identification": {"gender": "woman", "veteran_status": ""}})");

// Runs one question and returns the whole record as text. Leaving options at nullopt keeps the
// question's own options, while an optional that holds a list replaces them, even when that list
// is empty.
std::string rec(const Val& q, const Val& profile = PROFILE, const Val& role = Val(),
                std::optional<Val> options = std::nullopt, const std::string& ws = "ws") {
  return vove::dumps(ra::answer(q, profile, role, ws, options));
}

// Builds the expected record. Label, key, answer, source and note arrive as finished JSON, with
// their own quotes, so that a row can also say null or false; status arrives bare and is quoted
// here.
std::string R(const std::string& label, const std::string& key, const std::string& answer, const std::string& status,
              const std::string& source, const std::string& note, bool required = false) {
  // The comparison is on text, so the key order and the spacing after colons and commas must match
  // what dumps writes.
  return "{\"label\": " + label + ", \"key\": " + key + ", \"answer\": " + answer + ", \"status\": \"" + status +
         "\", \"source\": " + source + ", \"note\": " + note + ", \"required\": " + (required ? "true" : "false") +
         "}";
}

// The note for a question whose category is recognised but whose profile value is blank. It
// carries its JSON quotes so it can go straight into R. A question of no known category gets a
// different note and a null key.
const std::string MISSING = "\"missing from roduvi/profile.json: ask the user, then save the answer there for next time\"";

TEST(ApplyAnswer, CategoryPolicies) {
  // Each row pairs a question, either a bare label or an object, with its full record. Yes/no
  // facts such as needs_sponsorship come out as words, so false picks "No" from the options. The
  // onsite answer stays a raw boolean: it is filled as false when there are no options, but
  // matches neither "Yes" nor "No" and then turns into a question for the user. Gender "woman"
  // takes the form's spelling "Woman" where offered, and stays as saved when the options are only
  // "M" and "F". A required value of 1 is written as true.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"\"Phone\"", R("\"Phone\"", "\"phone\"", "\"+1 555 0100\"", "filled", "\"profile.phone\"", "null")},
      {R"({"label": "Will you need visa sponsorship?", "options": ["Yes", "No"], "required": 1})",
       R("\"Will you need visa sponsorship?\"", "\"sponsorship\"", "\"No\"", "filled", "\"profile.sponsorship\"",
         "null", true)},
      {R"({"label": "Are you legally authorized to work here?", "options": ["Yes", "No"]})",
       R("\"Are you legally authorized to work here?\"", "\"work_authorization\"", "\"Yes\"", "filled",
         "\"profile.work_authorization\"", "null")},
      {"\"Start date\"", R("\"Start date\"", "\"start_date\"", "\"4 weeks\"", "filled", "\"profile.start_date\"", "null")},
      {R"({"label": "Open to relocation?", "options": ["Yes", "No"]})",
       R("\"Open to relocation?\"", "\"relocation\"", "\"No\"", "filled", "\"profile.relocation\"", "null")},
      {"\"Can you work onsite?\"",
       R("\"Can you work onsite?\"", "\"onsite\"", "false", "filled", "\"profile.onsite\"", "null")},
      {R"({"label": "Can you work onsite?", "options": ["Yes", "No"]})",
       R("\"Can you work onsite?\"", "\"onsite\"", "null", "ask", "null",
         "\"the saved answer False matches none of the options ['Yes', 'No']: ask the user\"")},
      {"\"How did you hear about us?\"",
       R("\"How did you hear about us?\"", "\"how_did_you_hear\"", "null", "ask", "null", MISSING)},
      {"\"Years of experience\"",
       R("\"Years of experience\"", "\"years_experience\"", "\"7\"", "filled", "\"profile.years_experience\"", "null")},
      {"\"Graduation year\"", R("\"Graduation year\"", "\"education.year\"", "null", "ask", "null", MISSING)},
      {"\"First name\"", R("\"First name\"", "\"first_name\"", "\"Ada\"", "filled", "\"profile.first_name\"", "null")},
      {"\"Surname\"", R("\"Surname\"", "\"last_name\"", "\"Lovelace\"", "filled", "\"profile.last_name\"", "null")},
      {"\"Desired salary\"",
       R("\"Desired salary\"", "\"salary_expectation\"", "null", "ask", "null",
         "\"ask the user: /roduvi-salary benchmarks the role from cited sources; a range or \\\"open to "
         "discussing\\\" is fine where the form allows\"")},
      {"\"Who referred you?\"",
       R("\"Who referred you?\"", "\"referral\"", "null", "ask", "null",
         "\"only a real referral: the name of someone who agreed to refer the user, else leave blank\"")},
      {"\"Pronouns\"", R("\"Pronouns\"", "\"pronouns\"", "\"she/her\"", "filled", "\"profile.pronouns\"", "null")},
      {"\"Current salary\"",
       R("\"Current salary\"", "\"salary_history\"", "null", "sensitive", "null",
         "\"salary history: the user's call. Several US states and cities bar employers from asking; leave it "
         "blank if the form allows, never estimate it\"")},
      {R"({"label": "Gender", "options": ["Man", "Woman", "Decline"]})",
       R("\"Gender\"", "\"self_id.gender\"", "\"Woman\"", "sensitive", "\"profile.self_identification\"",
         "\"voluntary: filled with the user's own saved choice\"")},
      {R"({"label": "Gender", "options": ["M", "F"]})",
       R("\"Gender\"", "\"self_id.gender\"", "\"woman\"", "sensitive", "\"profile.self_identification\"",
         "\"voluntary: filled with the user's own saved choice\"")},
      {"\"Veteran status\"",
       R("\"Veteran status\"", "\"self_id.veteran_status\"", "null", "sensitive", "null",
         "\"voluntary self-identification: the user answers this themselves (or declines)\"")},
      {"\"Why do you want to join?\"",
       R("\"Why do you want to join?\"", "\"why_this_company\"", "\"Because of the engines.\"", "role-specific",
         "\"profile.answers.why_this_company\"", "null")},
      {"\"Cover letter\"",
       R("\"Cover letter\"", "\"cover_letter\"", "null", "role-specific", "null",
         "\"write it for this role with /roduvi-cover, from the research brief; never generic\"")},
      {"\"Resume\"", R("\"Resume\"", "\"resume\"", "\"cv.pdf\"", "filled", "\"profile.resume_path\"",
                       "\"the user picks the file in the browser's upload dialog\"")},
      {R"({"required": true})",
       R("\"\"", "null", "null", "ask", "null", "\"not a question the profile answers: ask the user, never guess\"",
         true)},
      {R"({"label": null})",
       R("null", "null", "null", "ask", "null", "\"not a question the profile answers: ask the user, never guess\"")},
      {"\"What makes you an excellent fit?\"",
       R("\"What makes you an excellent fit?\"", "null", "null", "ask", "null",
         "\"not a question the profile answers: ask the user, never guess\"")},
  };
  for (const auto& [q, want] : cases) EXPECT_EQ(rec(vove::loads(q)), want) << q;
}

TEST(ApplyAnswer, OptionsRolesAndFiles) {
  // An empty override list replaces the question's options, so the saved value is filled as it is.
  const Val q = vove::loads(R"({"label": "Can you work onsite?", "options": ["Yes", "No"]})");
  // Val::list() here is an optional that holds an empty list, which is not the same as nullopt.
  // With nullopt this question keeps its Yes and No, and the record becomes "ask", as the table in
  // CategoryPolicies shows.
  EXPECT_EQ(rec(q, PROFILE, Val(), Val::list()),
            R("\"Can you work onsite?\"", "\"onsite\"", "false", "filled", "\"profile.onsite\"", "null"));
  // A saved "no" never becomes "Yes", whatever the form words its options.
  const Val no = vove::loads(R"({"work_authorization": {"needs_sponsorship": "no"}})");
  // "None of the above" stands first and also starts with the letters "No", so this row fails if
  // matching goes by bare prefix or takes the first near hit. The saved value is the string "no"
  // here, where PROFILE holds a boolean.
  EXPECT_EQ(vove::dumps(ra::answer(vove::loads(R"({"label": "Sponsorship", "options": ["None of the above", "No, I do not", "Yes"]})"),
                                   no, Val(), "ws")),
            R("\"Sponsorship\"", "\"sponsorship\"", "\"No, I do not\"", "filled", "\"profile.sponsorship\"", "null"));
  // Free text that is neither a yes nor a no is not guessed at: the lookup yields nothing, and the
  // question is reported as missing.
  const Val unclear = vove::loads(R"({"work_authorization": {"needs_sponsorship": "depends on the visa"}})");
  EXPECT_EQ(rec(Val("Sponsorship"), unclear), R("\"Sponsorship\"", "\"sponsorship\"", "null", "ask", "null", MISSING));

  const zt::TempDir tmp;
  const std::string ws = tmp.path + "/ws";
  // The letter is found by role id, as covers/<role>.md under the workspace. The record points to
  // the file through its source and changes its note, but the answer stays null, so the letter's
  // text is not copied into it.
  zt::write_file(ws + "/covers/acme-pm.md", "Dear team");
  EXPECT_EQ(rec(Val("Cover letter"), PROFILE, Val("acme-pm"), std::nullopt, ws),
            R("\"Cover letter\"", "\"cover_letter\"", "null", "role-specific", "\"" + ws + "/covers/acme-pm.md\"",
              "\"use the approved cover letter for this role (or its first paragraph)\""));
  // A null profile is accepted, and the numeric role 7 is turned into text for the path 7.md.
  // Unlike other missing answers, a missing resume keeps its source, profile.resume_path, beside
  // the null answer.
  EXPECT_EQ(rec(Val("Resume"), Val(), Val(7)),
            R("\"Resume\"", "\"resume\"", "null", "ask", "\"profile.resume_path\"",
              "\"upload the tailored resume for this role if one exists (roduvi/resumes/7.md, exported to PDF)\""));
}

TEST(ApplyAnswer, LookupEdgesAndErrors) {
  // Each row gives a profile, a key and either the dumped value or the error text. A one-word name
  // supplies a first name but no last name, and a saved first_name wins over splitting the name.
  // Zero years of experience counts as an answer, though a graduation year of 0 does not. The
  // error rows ask for email yet fail on a bad name, answers or education, so those parts are read
  // whatever the key. A self_id key does not touch answers, hence null for the same [1]. An empty
  // list passes as an empty profile; [1] does not.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"name": "First"})", "first_name", "\"First\""},
      {R"({"name": "First"})", "last_name", "null"},
      {R"({"name": "   "})", "first_name", "null"},
      {R"({"name": "   "})", "name", "\"   \""},
      {R"({"name": "A B", "first_name": "Bee"})", "first_name", "\"Bee\""},
      {R"({"years_experience": 0})", "years_experience", "\"0\""},
      {R"({"years_experience": 2.5})", "years_experience", "\"2.5\""},
      {R"({"answers": {"relocation": null}, "relocate": true})", "relocation", "\"Yes\""},
      {R"({"answers": {"relocation": "only to Berlin"}})", "relocation", "\"only to Berlin\""},
      {R"({"education": [{"year": 2019}]})", "education.year", "\"2019\""},
      {R"({"self_identification": {"race_ethnicity": "x"}})", "self_id.race_ethnicity", "\"x\""},
      {"[]", "email", "null"},
      {R"({"answers": [1]})", "email", "AttributeError: 'list' object has no attribute 'get'"},
      {R"({"answers": [1]})", "self_id.gender", "null"},
      {R"({"education": {"school": "x"}})", "email", "KeyError: 0"},
      {R"({"education": [null]})", "email", "AttributeError: 'NoneType' object has no attribute 'get'"},
      {R"({"name": 5})", "email", "AttributeError: 'int' object has no attribute 'split'"},
      {"[1]", "email", "AttributeError: 'list' object has no attribute 'get'"},
  };
  for (const auto& [profile, kind, want] : cases) {
    std::string got;
    // got stays empty when the lookup throws, and err stays empty when it does not, so one column
    // of expected text can serve both outcomes.
    const std::string err = zt::failure([&] { got = vove::dumps(ra::lookup(vove::loads(profile), kind)); });
    EXPECT_EQ(err.empty() ? got : err, want) << profile << " " << kind;
  }
  EXPECT_EQ(zt::failure([] { ra::answer(Val(3), PROFILE, Val(), "ws"); }),
            "AttributeError: 'int' object has no attribute 'get'");
  // A label must be text or null. Null passes through as an unknown question in the
  // CategoryPolicies table, but a number fails as soon as it is matched against the patterns.
  EXPECT_EQ(zt::failure([] { ra::answer(vove::loads(R"({"label": 4})"), PROFILE, Val(), "ws"); }),
            "TypeError: expected string or bytes-like object, got 'int'");
}

TEST(ApplyFill, TallyAndSheet) {
  // With no questions there is nothing left to ask, so the result counts as ready and its tally is
  // an empty object, not a set of zeros.
  const Val empty = ra::fill({}, PROFILE, Val(), "ws");
  EXPECT_EQ(vove::dumps(empty), R"({"role_id": null, "questions": [], "counts": {}, "ready": true})");
  EXPECT_EQ(ra::render_fill(empty),
            "0 filled from the profile, 0 to ask the user, 0 for the user alone, 0 written for this role.\n"
            "Fill only the 'fill' rows. Stop before Submit: the user reviews and submits.\n");
  // At 73 characters this label is longer than the sheet's 55-character column, so its row must be
  // cut to the first 55. It is answered from the saved onsite value.
  const std::string long_label = "Please tell us which of these locations are you able to commute to daily?";
  const Val r = ra::fill(vove::iter(vove::loads("[\"Pronouns\", \"Gender\", \"Hobby\", \"Can you work onsite?\", \"" +
                                                long_label + "\", \"Pronouns x\", \"Employer name (caf\u00e9)\"]")),
                         vove::loads(R"({"answers": {"onsite": true}, "self_identification": {"gender": "w"},
                                         "current": {"company": [1, "a"]}})"),
                         Val("r1"), "ws");
  // The tally lists each status in the order it first appears, and its numbers add up to the seven
  // questions: 2 + 1 + 1 + 3.
  EXPECT_EQ(vove::dumps(vove::get(r, "counts")), R"({"skip": 2, "sensitive": 1, "ask": 1, "filled": 3})");
  EXPECT_FALSE(vove::B(r, "ready"));
  // Notes go on an indented line of their own, and a null answer leaves its column blank. Padding
  // counts characters, not bytes: "Employer name (café)" has 20 characters, so 35 spaces bring it
  // to 55 even though the é takes two bytes. Values that are not strings print in Python style, as
  // True and [1, 'a']. The two skipped rows do not appear in the closing totals.
  EXPECT_EQ(ra::render_fill(r),
            "skip  Pronouns                                                \n"
            "      optional: leave blank unless the user wants to answer\n"
            "USER  Gender                                                  w\n"
            "      voluntary: filled with the user's own saved choice\n"
            "ASK   Hobby                                                   \n"
            "      not a question the profile answers: ask the user, never guess\n"
            "fill  Can you work onsite?                                    True\n"
            "fill  " + long_label.substr(0, 55) + " True\n"
            "skip  Pronouns x                                              \n"
            "      optional: leave blank unless the user wants to answer\n"
            "fill  Employer name (caf\u00e9)" + std::string(35, ' ') + " [1, 'a']\n"
            "3 filled from the profile, 1 to ask the user, 1 for the user alone, 0 written for this role.\n"
            "Fill only the 'fill' rows. Stop before Submit: the user reviews and submits.\n");
}

TEST(ApplyRecords, DaysAndSlugs) {
  const std::vector<std::pair<std::string, std::string>> days = {
      {"2026-03-05", "2026-03-05"}, {"2026-03-05\n", "2026-03-05"}, {"2026-3-5", "error: dates are YYYY-MM-DD"},
      {" 2026-03-05", "error: dates are YYYY-MM-DD"}, {"2026-03-05 ", "error: dates are YYYY-MM-DD"},
      {"2026-03-05\n\n", "error: dates are YYYY-MM-DD"}, {"\u0662026-03-05", "error: dates are YYYY-MM-DD"},
      {"2026-13-05", "ValueError: month must be in 1..12"}, {"2026-04-31", "ValueError: day is out of range for month"},
  };
  for (const auto& [in, want] : days) {
    std::string got;
    const std::string err = zt::failure([&] { got = vove::date_iso(ra::day(in)); });
    EXPECT_EQ(err.empty() ? got : err, want) << in;
  }
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"Acme, Inc.", "acme-inc"}, {"Smith & Sons", "smith-sons"}, {"A_B", "a-b"},
      {"\u00dcn\u00efcode AG", "n-code-ag"}, {"", ""}, {"---", ""}, {"  3M  ", "3m"}, {"\u0130stanbul", "i-stanbul"},
  };
  for (const auto& [in, want] : slugs) EXPECT_EQ(ra::slug(in), want) << in;
}

TEST(ApplyRecords, SubmissionWords) {
  // A claim must say that the sending has happened, as a whole word: "resubmitted" does not count.
  // Plans and negations cancel it, even when "done" follows, and a curly apostrophe works like a
  // straight one. A "no" later in the sentence does not cancel by itself, as "no changes needed"
  // shows, but "submitted? not yet" is refused.
  const std::vector<std::pair<std::string, bool>> words = {
      {"I submitted it", true},
      {"Sent!", true},
      {"done", true},
      {"I clicked Submit", true},
      {"APPLIED yesterday", true},
      {"Yes, I submitted it, no changes needed", true},
      {"I will submit it", false},
      {"submitting now", false},
      {"resubmitted", false},
      {"not submitted yet", false},
      {"I haven't sent it", false},
      {"I haven\u2019t sent it", false},
      {"never applied", false},
      {"I didn't apply, not done", false},
      {"I was going to but haven't submitted", false},
      {"about to click submit, done soon", false},
      {"submitted? not yet", false},
      {"No. Sent nothing", false},
  };
  for (const auto& [w, ok] : words) {
    // Each row starts from a new, empty pipeline, so that a submission accepted in one row cannot
    // make the next one fail on its stage.
    Val p = ra::load_pipeline("");
    p.d->set("roles", vove::loads(R"([{"id": "r"}])"));
    const std::string err = zt::failure([&] { ra::record_submitted(p, "r", w, vove::py_date(2026, 12, 28)); });
    EXPECT_EQ(err.empty(), ok) << w << " " << err;
    // A refusal has to come before any write. The dump must still show the bare role, with no
    // stage, note or application added.
    if (!ok) {
      EXPECT_EQ(vove::dumps(p), R"({"roles": [{"id": "r"}], "contacts": [], "threads": []})") << w;
    }
  }
}

TEST(ApplyRecords, StagesAndNotes) {
  // Two roles share the id "r" to show that the first match is the one changed. Its notes end in
  // spaces and a newline, which must be trimmed before the next note is joined on.
  Val p = vove::loads(R"({"roles": [{"id": "r", "stage": "saved", "notes": "2026-01-01: found  \n"},
                                    {"id": "r", "stage": "offer"}, {"id": "o", "stage": "interview"},
                                    {"id": "x", "application": null}]})");
  // Drafting again is allowed until the role is submitted. The second draft replaces the form URL
  // and the answers path, which ends as null, but both drafts leave their line in the notes.
  ra::record_draft(p, "r", "https://f", Val("a.json"), "2026-12-31");
  ra::record_draft(p, "r", "https://g", Val(), "2026-12-31");
  ra::record_submitted(p, "r", "I submitted it", vove::py_date(2026, 12, 31));
  // Submitting keeps the draft's saved date and form URL inside application and adds the
  // confirming words. The follow-up is seven days on, so 2026-12-31 gives 2027-01-07, across the
  // year's end. Keys already in the role keep their place, and new ones follow in the order they
  // were set.
  EXPECT_EQ(vove::dumps(vove::iter(vove::get(p, "roles"))[0]),
            R"J({"id": "r", "stage": "applied", "notes": "2026-01-01: found\n2026-12-31: Application filled and saved )J"
            R"J(as a draft, not submitted (https://f)\n2026-12-31: Application filled and saved as a draft, not )J"
            R"J(submitted (https://g)\n2026-12-31: Application submitted by the user (I submitted it)", "application": )J"
            R"J({"status": "submitted", "saved": "2026-12-31", "form_url": "https://g", "answers": null, "confirmed": )J"
            R"J("I submitted it"}, "next_step": "Follow up if nothing in 7 days (/roduvi-followup)", "next_date": )J"
            R"J("2027-01-07", "applied": "2026-12-31"})J");
  // Taken after the successful calls, so that the comparison further down proves that none of the
  // refused or failing calls left a partial change behind.
  const std::string before = vove::dumps(p);
  // A later stage never moves back to "applied", and a drafted role at "applied" is not drafted again.
  EXPECT_EQ(zt::failure([&] { ra::record_submitted(p, "o", "sent", 0); }), "error: o is already at stage interview");
  EXPECT_EQ(zt::failure([&] { ra::record_draft(p, "r", "u", Val(), "2027-01-01"); }),
            "error: r is already at stage applied");
  // Role "x" holds an explicit null application, which is not replaced by a new object: writing
  // into it throws. This happens before the stage or notes are touched, or the final comparison
  // would fail.
  EXPECT_EQ(zt::failure([&] { ra::record_submitted(p, "x", "done", 0); }),
            "TypeError: 'NoneType' object does not support item assignment");
  EXPECT_EQ(zt::failure([&] { ra::find_role(p, "zz"); }),
            "error: no role zz in the pipeline (add it with /roduvi-scout pick or /roduvi-tracker)");
  EXPECT_EQ(vove::dumps(p), before);
  EXPECT_EQ(zt::failure([] { ra::find_role(vove::loads(R"({"roles": [3]})"), "r"); }),
            "AttributeError: 'int' object has no attribute 'get'");
}

}  // namespace
