// Classifying application-form questions: one table of labels and the kind and
// category each gets, including the words that must not match inside others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vevazizov/jobs/roduvi_apply.h"

namespace {

namespace ra = vevazizov::roduvi_apply;

// Each label runs through ra::classify, and the returned kind and category are checked separately,
// so a row fails on either. Close pairs of rows mark where a pattern ends: "leaving your current
// role" gives why_this_company while "leaving your current job" gives why_leaving, and "Expected"
// followed by a carriage return and "salary" matches where a newline in the same place does not.
TEST(ApplyClassify, LabelsTable) {
  struct Case {
    std::string label, kind, category;  // kind "" = None
  };
  const std::vector<Case> cases = {
      {"", "", "unknown"},
      {"Gender", "self_id.gender", "sensitive"},
      {"Sussex", "", "unknown"},
      {"What is your current salary?", "salary_history", "sensitive"},
      {"current\u00a0salary", "salary_history", "sensitive"},
      {"Desired salary", "salary_expectation", "ask_if_empty"},
      {"Salary expectations", "salary_expectation", "ask_if_empty"},
      {"Expected\nsalary", "", "unknown"},
      {"Expected\rsalary", "salary_expectation", "ask_if_empty"},
      {"Email address", "email", "fact"},
      {"Company name", "current.company", "fact"},
      {"First name", "first_name", "fact"},
      {"Last name", "last_name", "fact"},
      {"Full name", "name", "fact"},
      {"Notice period", "start_date", "fact"},
      {"Anything else you'd like to share?", "cover_letter", "role"},
      {"Why are you leaving your current role?", "why_this_company", "role"},
      {"Why are you leaving your current job?", "why_leaving", "ask_if_empty"},
      {"R\u00e9sum\u00e9", "resume", "file"},
      {"R\u00c9SUM\u00c9", "resume", "file"},
      {"Resume/CV", "resume", "file"},
      {"L\u0130NKED\u0130N profile", "links.linkedin", "fact"},
      // Whole words only: none of these is the user's phone, city, sponsorship or a referral.
      {"What makes you an excellent candidate?", "", "unknown"},
      {"Describe a time you excelled under pressure", "", "unknown"},
      {"Explain the cancellation policy you designed", "", "unknown"},
      {"In what capacity did you lead?", "", "unknown"},
      {"How have you addressed conflict?", "", "unknown"},
      {"Which sponsored events did you run?", "", "unknown"},
      {"Preferred name", "first_name", "fact"},
      // ...while the plain questions still find their kind.
      {"Phone number", "phone", "fact"},
      {"Cell phone", "phone", "fact"},
      {"Mobile", "phone", "fact"},
      {"City", "location", "fact"},
      {"Current address", "location", "fact"},
      {"Will you now or in the future require sponsorship?", "sponsorship", "fact"},
      {"Do you need a visa sponsor?", "sponsorship", "fact"},
      {"Were you referred by an employee?", "referral", "ask_if_empty"},
      {"Referral name", "referral", "ask_if_empty"},
      {"Are you open to hybrid work?", "onsite", "fact"},
  };
  for (const Case& c : cases) {
    const auto [kind, category] = ra::classify(c.label);
    // None has no text to read, so it is turned into the table's empty kind before the comparison.
    // The label is printed because all rows share this one line.
    EXPECT_EQ(kind.is_none() ? std::string() : kind.s, c.kind) << c.label;
    EXPECT_EQ(category, c.category) << c.label;
  }
  // Adding or removing a bank entry means changing this count as well.
  EXPECT_EQ(ra::bank().size(), 34u);
  EXPECT_EQ(ra::fold_lower("\u0130\u017f\u212a\u03a3A"), "isk\u03c3a");
}

}  // namespace
