// roduvi-resume/ats through the real binary: the four subcommands on the
// generated documents (CRLF, a byte order mark, typographic quotes), the
// "--today" readings, the exit codes and the error lines.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Puts --skill-dir and its folder before the tool name and the case's own words after it. The tool
// reads terms.json from that folder, so the one case that builds its command with zt::tool_args
// instead fails with Errno 2.
std::vector<std::string> A(std::vector<std::string> w) {
  w.insert(w.begin(), {"--skill-dir", "skill", "roduvi-resume/ats"});
  return w;
}

// The first line printed when the rewrite holds a number or known skill that the original and the
// facts lack. The findings follow it, and the exit code is 1.
const std::string INVENTED =
    "Truth check: INVENTED content. Remove it or confirm it with the user and add it to the original first.\n";

// The cases only read the generated documents, so they share one folder. Exit code 1 stands both
// for invented content and for a Python-style exception, and 2 for a missing file, a usage error
// or a posting with no known terms. New capitalized words alone are listed for checking but keep
// exit 0, as Globex does in the rewrite that passes.
TEST(Ats, CommandLine) {
  zt::TempDir dir;
  // Stops here if the documents could not be made, since otherwise the cases would fail one after
  // another for the same reason.
  ASSERT_TRUE(jobhunt_test::make_fixtures("ats", dir.path));
  // The value is split at hyphens and each piece is read as a Python integer, so 2024-1-5 and
  // full-width digits are accepted. Pieces are converted before they are counted: -2024-01-01 has
  // four, but its empty first piece fails first. That value is written with an equals sign because
  // a separate word starting with a hyphen would look like an option. The date is read before the
  // documents, so a bad one is reported even when the resume is missing too.
  const std::string today = "--today";
  // The score of 61 follows from the printed formula: R 2/3, P 1/3, B 5/9 and S 1 give 33.33 +
  // 6.67 + 11.11 + 10 = 61.11. In the rewrite B rises to 7/9, which gives 65.56 and rounds to 66.
  // Cases with several missing files fix the reading order by which name is reported: compare
  // takes the rewrite, then the facts, then the posting, while trace starts with the facts. The
  // number 30 passes only when the facts file is given.
  std::vector<CliCase> cases = {
      {"no subcommand", A({}), "", {}, contains("usage: ats [-h] {score,compare,trace,terms} ..."), exact(""), 2},
      {"score", A({"score", "resume.md", "--jd", "jd.md", today, "2024-05-01"}), "", {},
       contains("ATS match: 61 / 100   resume.md\n\nFormula: score = 50 x R + 20 x P + 20 x B + 10 x S, rounded half "
                "up\n"),
       exact(""), 0},
      {"score with CRLF, a byte order mark and no-break spaces", A({"score", "resume_crlf.md", "--jd", "jd_crlf.md", today, "2024-05-01"}),
       "", {},
       contains("  \"Amazon Web Services\" -> \"AWS\"\n  \"GCP\" -> \"Google Cloud\"\n"), exact(""), 0},
      {"the years line", A({"score", "resume.md", "--jd", "jd.md", today, "2024-1-5"}), "", {},
       contains("contact yes\nYears: the posting asks for 5; the experience dates add up to about 10 (information, "
                "not scored).\n"),
       exact(""), 0},
      {"score as JSON", A({"score", "resume.md", "--jd", "jd.md", today, "2024-02-29", "--json"}), "", {},
       contains("{\n  \"score\": 61,\n  \"raw\": 61.11,\n"), exact(""), 0},
      {"extra terms", A({"terms", "--jd", "jd.md", "--terms", "extra.json"}), "", {},
       exact("Minimum qualifications\n  - 5+ years of Python\n      terms: Python\n  - AWS or Azure\n      terms: (AWS or "
             "Azure)\n  - SQL and Terraform\n      terms: SQL, Terraform\n\nPreferred and responsibilities\n  - "
             "Kubernetes\n      terms: Kubernetes\n  - Google Cloud\n      terms: Google Cloud\n  - Build machine "
             "learning pipelines\n      terms: machine learning\n  - Keep the lights on\n      terms: none known\n\n"),
       exact(""), 0},
      {"terms as JSON", A({"terms", "--jd", "jd_none.md", "--json"}), "", {},
       exact("{\n  \"must\": [\n    {\n      \"line\": \"We value kindness and tea.\",\n      \"section\": \"must\",\n"
             "      \"groups\": []\n    }\n  ],\n  \"preferred\": []\n}\n"),
       exact(""), 0},
      {"no known terms", A({"score", "resume.md", "--jd", "jd_none.md"}), "", {}, exact(""),
       exact("ats: no known terms in the job description: add the posting's skills with --terms extra.json\n"), 2},
      {"a missing resume", A({"score", "nope.md", "--jd", "jd.md"}), "", {}, exact(""), exact("ats: no file at nope.md\n"), 2},
      {"an empty path", A({"score", "", "--jd", "jd.md"}), "", {}, exact(""), exact("ats: no file at \n"), 2},
      {"a year alone, before the documents", A({"score", "nope.md", "--jd", "jd.md", today, "2024"}), "", {}, exact(""),
       exact("roduvi-resume/ats: TypeError: function missing required argument 'month' (pos 2)\n"), 1},
      {"a year and a month", A({"score", "resume.md", "--jd", "jd.md", today, "2024-05"}), "", {}, exact(""),
       exact("roduvi-resume/ats: TypeError: function missing required argument 'day' (pos 3)\n"), 1},
      {"no such day", A({"score", "resume.md", "--jd", "jd.md", today, "2023-02-29"}), "", {}, exact(""),
       exact("roduvi-resume/ats: ValueError: day is out of range for month\n"), 1},
      {"four pieces", A({"score", "resume.md", "--jd", "jd.md", today, "2024-01-01-01"}), "", {}, exact(""),
       exact("roduvi-resume/ats: TypeError: function takes at most 3 arguments (4 given)\n"), 1},
      {"an empty first piece", A({"score", "resume.md", "--jd", "jd.md", "--today=-2024-01-01"}), "", {}, exact(""),
       exact("roduvi-resume/ats: ValueError: invalid literal for int() with base 10: ''\n"), 1},
      {"full-width digits", A({"score", "resume.md", "--jd", "jd.md", today, "\uff12\uff10\uff12\uff14-01-01"}), "", {},
       contains("ATS match: 61"), exact(""), 0},
      {"an empty --today uses the computer's year", A({"score", "resume.md", "--jd", "jd.md", today, ""}), "", {},
       contains("Years: the posting asks for 5;"), exact(""), 0},
      {"a clean rewrite", A({"compare", "resume.md", "clean.md", "--jd", "jd.md", "--facts", "facts.md"}), "", {},
       contains("Before 61 -> after 66\n  R  0.67 -> 0.67\n  P  0.33 -> 0.33\n  B  0.56 -> 0.78\n  S  1.00 -> 1.00\n\n"
                "Truth check: CLEAN. Every number and skill in the rewrite is in the original.\n  new capitalized words "
                "to double-check: Globex\n\nATS match: 66 / 100   clean.md\n"),
       exact(""), 0},
      {"a number only the facts back is still new without them", A({"trace", "resume.md", "clean.md"}), "", {},
       exact(INVENTED + "  numbers not in the original: 30\n  new capitalized words to double-check: Globex\n"), exact(""),
       1},
      {"an invented number and skill", A({"trace", "resume.md", "after.md", "--json"}), "", {},
       exact("{\n  \"invented_numbers\": [\n    \"7\"\n  ],\n  \"invented_terms\": [\n    \"Kubernetes\"\n  ],\n"
             "  \"new_names\": [\n    \"Globex\"\n  ],\n  \"clean\": false\n}\n"),
       exact(""), 1},
      {"compare as JSON keeps exit 1", A({"compare", "resume.md", "after.md", "--jd", "jd.md", "--json"}), "", {},
       contains("{\n  \"before\": 61,\n  \"after\": 68,\n  \"before_parts\": {\n"), exact(""), 1},
      {"compare reads the after text before the facts", A({"compare", "resume.md", "gone.md", "--jd", "nojd.md", "--facts", "nofacts.md"}),
       "", {}, exact(""), exact("ats: no file at gone.md\n"), 2},
      {"compare reads the facts before the posting", A({"compare", "resume.md", "after.md", "--jd", "nojd.md", "--facts", "nofacts.md"}),
       "", {}, exact(""), exact("ats: no file at nofacts.md\n"), 2},
      {"trace reads the facts first", A({"trace", "gone.md", "after.md", "--facts", "nofacts.md"}), "", {}, exact(""),
       exact("ats: no file at nofacts.md\n"), 2},
      {"an empty --facts is no facts", A({"trace", "resume.md", "resume.md", "--facts", ""}), "", {},
       exact("Truth check: CLEAN. Every number and skill in the rewrite is in the original.\n"), exact(""), 0},
      {"a missing --jd", A({"terms"}), "", {}, exact(""), contains("error: the following arguments are required: --jd\n"), 2},
      {"a folder as a document", A({"trace", "skill", "resume.md"}), "", {}, exact(""),
       contains("roduvi-resume/ats: OSError: [Errno 21]"), 1},
      {"no terms.json", zt::tool_args("roduvi-resume/ats", {"trace", "resume.md", "resume.md"}), "", {}, exact(""),
       contains("roduvi-resume/ats: OSError: [Errno 2]"), 1},
      {"a broken extra file", A({"terms", "--jd", "jd.md", "--terms", "resume.md"}), "", {}, exact(""),
       contains("roduvi-resume/ats: json.decoder.JSONDecodeError: Expecting value"), 1},
  };
  // The folder is passed in because the cases name their documents by relative path and list no
  // files of their own.
  zt::run_cli_cases(cases, dir.path);
}

}  // namespace
