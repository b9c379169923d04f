// Fixtures shared by the job-hunt tests: a skill's templates file and the
// command prefixes of the tools.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tool_calls.h"

namespace jobhunt_test {

inline std::vector<std::string> pipeline(std::vector<std::string> w) {
  return zt::tool_args("roduvi-tracker/pipeline", std::move(w));
}
inline std::vector<std::string> followup(std::vector<std::string> w) {
  return zt::tool_args("roduvi-followup/followup", std::move(w));
}
inline std::vector<std::string> scout(std::vector<std::string> w) { return zt::tool_args("roduvi-scout/jobs", std::move(w)); }

// The templates a skill provides, with a member that is no template.
inline const std::string TEMPLATES = R"({"_comment": "not a template",
 "nudge-1": {"subject": "Re: {subject}", "body": "Hi {first},\n\nFollowing up on the {role} role at {company} (applied {applied}). {hook}\n\n{my_first}", "use": "3 days after the opening"},
 "nudge-2": {"subject": "Re: {subject}", "body": "Hi {first}, one last note. [fill: one new line]\n{my_name}", "use": "7 days after nudge-1"},
 "confirm-time": {"subject": "Re: {subject}", "body": "Hi {first}, {day} works. {Odd} {} {x1}", "use": "they offered a time"},
 "thank-you": {"body": "Thank you, {first}.", "use": "after an interview"},
 "application-check-in": {"subject": "{role} application", "body": "Hi {first}, checking in on {role}."}}
)";

}  // namespace jobhunt_test

namespace jobhunt_test {

inline std::vector<std::string> profile(std::vector<std::string> w) {
  return zt::tool_args("roduvi-linkedin/profile", std::move(w));
}

// Writes one group of the generated text fixtures ("profile", "offer") into dir.
inline bool make_fixtures(const std::string& group, const std::string& dir) {
  const zt::CmdResult r =
      zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/jobhunt/gen_fixtures.py", group, dir});
  return r.exit_code == 0;
}

}  // namespace jobhunt_test
