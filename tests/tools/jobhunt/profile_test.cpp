// roduvi-linkedin/profile through the real binary: keywords, check and compare
// reports in text and JSON, the limits listing, and the refusals, on the
// generated fixtures (CRLF and BOM postings, typographic quotes, non-ASCII).
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using jobhunt_test::profile;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Eight rows, the highest weight first: must terms weigh 3, body terms 2 and nice terms 1. The
// rows have a fixed width of 44 characters with the newline, which a case below relies on when it
// takes substr(0, 88) as exactly the first two rows. Changing the column widths or the row order
// here breaks that case as well.
const std::string KEYWORDS =
    "Python                 weight 3  (must, 1x)\n"
    "Kubernetes             weight 3  (must, 1x)\n"
    "AWS                    weight 3  (must, 1x)\n"
    "Go                     weight 2  (body, 1x)\n"
    "Distributed systems    weight 2  (body, 1x)\n"
    "Scalability            weight 2  (body, 1x)\n"
    "Terraform              weight 1  (nice, 1x)\n"
    "Kafka                  weight 1  (nice, 1x)\n";

// Stands beside about and skills in the check report, the two limits whose source is not the help
// centre. The limits listing words the same remark differently, so it spells its text out instead
// of using this constant.
const std::string FALLBACK = "(reported limit (the editor's counter is the authority))";

// The draft covers Python, Kubernetes, Go, Terraform and Kafka, so 3+3+2+1+1 = 10 of the 17 points
// in KEYWORDS, which rounds to 59%. The text stops after the colon on purpose: each case appends
// the list of unconfirmed terms that fits its resume, and the closing newline. FALLBACK has to be
// defined above this string, since strings at namespace scope are built in the order they appear
// in the file.
const std::string DRAFT_CHECK =
    "Draft profile vs the job description: keyword coverage 59%, required terms 2/3.\n"
    "  ok   headline                 40 / 220 characters  (help centre)\n"
    "  ok   about                    37 / 2,600 characters  " + FALLBACK + "\n"
    "  ok   skills                    5 / 5 skills  " + FALLBACK + "\n"
    "  ok   position_title           11 / 100 characters  (help centre)\n"
    "  ok   position_description     18 / 2,000 characters  (help centre)\n"
    "  - About is short (37 characters): there is room for one more real result.\n"
    "  - Required by the posting and missing everywhere: AWS. Add only what the user really has.\n"
    "  - Confirm these are true before publishing (not in the resume, profile skills or current LinkedIn): ";

// Each case gives a name and the arguments, then ends with the expected standard output, standard
// error and exit code. Code 2 goes with bad usage and with a missing posting, resume or profile
// document. Code 1 goes with an empty keyword list, a field over its limit, or a limits document
// that is absent or of the wrong shape. Even in the failing check the report still goes to
// standard output, with nothing on standard error.
TEST(Profile, CommandLineReportsAndRefusals) {
  zt::TempDir dir;
  // Without the fixtures every later case would fail for the wrong reason, so the test stops here.
  ASSERT_TRUE(jobhunt_test::make_fixtures("profile", dir.path));
  // The tail of the refusal for a profile document. The cases put "error: no" and the name as
  // typed in front of it, and they expect the same sentence for an absent document and an empty
  // one.
  const std::string missing_doc =
      ". Copy skills/roduvi-linkedin/linkedin.example.json there and paste the user's real profile into \"current\".\n";
  // A negative --top cuts from the end like a Python slice: -6 on eight rows leaves two, and 0
  // leaves none. The current profile scores 29% because it has only Python and Go, 3+2 = 5 of 17
  // points. Adding Kubernetes, Terraform and Kafka brings 5 more, which is the step to 59% in the
  // compare case. Passing the resume takes Terraform off the list to confirm and leaves the score
  // alone.
  std::vector<CliCase> cases = {
      {"no subcommand prints the help", profile({}), "", {}, contains("LinkedIn profile check: field limits"), exact(""), 2},
      {"unknown subcommand", profile({"bogus"}), "", {}, exact(""),
       contains("profile: error: argument cmd: invalid choice: 'bogus' (choose from 'keywords', 'check', 'compare', "
                "'limits')\n"),
       2},
      {"missing posting", profile({"keywords", "--job", "nope.txt"}), "", {}, exact(""), exact("error: no file nope.txt\n"), 2},
      {"a folder is no posting", profile({"keywords", "--job", "roduvi"}), "", {}, exact(""), exact("error: no file roduvi\n"), 2},
      {"keywords of a CRLF posting", profile({"keywords", "--job", "jd.txt"}), "", {}, exact(KEYWORDS), exact(""), 0},
      {"a BOM changes nothing; --top -6 keeps two", profile({"keywords", "--job", "jd_bom.txt", "--top", "-6"}), "", {},
       exact(KEYWORDS.substr(0, 88)), exact(""), 0},
      {"top 0 takes nothing", profile({"keywords", "--job", "jd.txt", "--top", "0", "--json"}), "", {}, exact("[]\n"),
       exact(""), 1},
      {"no term in the posting", profile({"keywords", "--job", "jd_none.txt"}), "", {}, exact(""), exact(""), 1},
      {"keywords as JSON", profile({"keywords", "--job", "jd.txt", "--top", "1", "--json"}), "", {},
       exact("[\n  {\n    \"term\": \"Python\",\n    \"weight\": 3,\n    \"zone\": \"must\",\n    \"count\": 1\n  }\n]\n"),
       exact(""), 0},
      {"check the draft", profile({"check", "--job", "jd.txt"}), "", {},
       exact(DRAFT_CHECK + "Backend, Kubernetes, Terraform, Performance.\n"), exact(""), 0},
      {"the resume backs Terraform", profile({"check", "--job", "jd.txt", "--resume", "resume.md"}), "", {},
       exact(DRAFT_CHECK + "Backend, Kubernetes, Performance.\n"), exact(""), 0},
      {"a mistyped resume is refused", profile({"check", "--job", "jd.txt", "--resume", "resume.txt"}), "", {}, exact(""),
       exact("error: no file resume.txt\n"), 2},
      {"a folder as resume is refused", profile({"check", "--job", "jd.txt", "--resume", "roduvi"}), "", {}, exact(""),
       exact("error: no file roduvi\n"), 2},
      {"check the current profile", profile({"check", "--job", "jd.txt", "--which", "current"}), "", {},
       exact("Current profile vs the job description: keyword coverage 29%, required terms 1/3.\n"
             "  ok   headline                 16 / 220 characters  (help centre)\n"
             "  ok   about                     0 / 2,600 characters  " + FALLBACK + "\n"
             "  ok   skills                    2 / 5 skills  " + FALLBACK + "\n"
             "  ok   position_title            3 / 100 characters  (help centre)\n"
             "  ok   position_description     18 / 2,000 characters  (help centre)\n"
             "  - Headline reads like the default \"title at company\": add what you build and your strongest skills "
             "from the posting.\n"
             "  - None of the top required terms (Python, Kubernetes, AWS) is in the headline.\n"
             "  - About is empty: write a short story of what you build, with one or two real results.\n"
             "  - Only 2 skills listed.\n"
             "  - Duplicate skills: python.\n"
             "  - Dev at Acme has no numbers: add a result you can prove.\n"
             "  - On the profile but not in Skills (add them if true): Go.\n"
             "  - Required by the posting and missing everywhere: Kubernetes, AWS. Add only what the user really has.\n"
             "  - Confirm these are true before publishing (not in the resume, profile skills or current LinkedIn): Go, "
             "Python.\n"),
       exact(""), 0},
      {"a field over its limit fails the check", profile({"check", "--job", "jd.txt", "--linkedin", "over.json"}), "", {},
       contains("  OVER skills                    6 / 5 skills  " + FALLBACK + "\n"), exact(""), 1},
      {"bad --which", profile({"check", "--job", "jd.txt", "--which", "old"}), "", {}, exact(""),
       contains("argument --which: invalid choice: 'old' (choose from 'draft', 'current')\n"), 2},
      {"no profile document", profile({"check", "--job", "jd.txt", "--linkedin", "none.json"}), "", {}, exact(""),
       exact("error: no none.json" + missing_doc), 2},
      {"an empty profile document", profile({"compare", "--job", "jd.txt", "--linkedin", "empty.json"}), "", {}, exact(""),
       exact("error: no empty.json" + missing_doc), 2},
      {"no limits document", profile({"check", "--job", "jd.txt", "--limits", "gone.json"}), "", {}, exact(""),
       exact("roduvi-linkedin/profile: TypeError: 'NoneType' object is not subscriptable\n"), 1},
      {"compare", profile({"compare", "--job", "jd.txt", "--resume", "resume.md"}), "", {},
       exact("                           before      after\n"
             "Headline characters            16         40\n"
             "About characters                0         37\n"
             "Skills                          2          5\n"
             "Keyword coverage              29%        59%\n"
             "Required terms                1/3        2/3\n"
             "Gained: Kubernetes, Terraform, Kafka\n"
             "Still missing: AWS, Distributed systems, Scalability\n\n" +
             DRAFT_CHECK +
             "Backend, Kubernetes, Performance.\n"
             "Paste the draft into LinkedIn yourself. Nothing here logs in to LinkedIn or edits your profile.\n"),
       exact(""), 0},
      {"limits listing", profile({"limits"}), "", {},
       exact("headline                 220 characters help centre\n"
             "about                  2,600 characters reported: the editor's counter is the authority\n"
             "skills                     5 skills     reported: the editor's counter is the authority\n"
             "position_title           100 characters help centre\n"
             "position_description   2,000 characters help centre\n"
             "Automation: no automated edits (user agreement)\n"),
       exact(""), 0},
      {"limits need a dict of fields", profile({"limits", "--limits", "limits_list.json"}), "", {}, exact(""),
       exact("roduvi-linkedin/profile: AttributeError: 'list' object has no attribute 'items'\n"), 1},
  };
  // The cases name their files by relative paths and expect them back unchanged in the messages,
  // so the fixture directory goes along with the table.
  zt::run_cli_cases(cases, dir.path);
}

// compare --json: the before report has no "confirm", the after report has
// one, and non-ASCII text is written as escapes.
TEST(Profile, CompareJson) {
  zt::TempDir dir;
  ASSERT_TRUE(jobhunt_test::make_fixtures("profile", dir.path));
  zt::CmdOptions o;
  // The posting is given as a bare name, so the tool has to start inside the fixture directory to
  // find it.
  o.cwd = dir.path;
  const zt::CmdResult r = zt::run_tool(profile({"compare", "--job", "jd.txt", "--json"}), o);
  // Stops before the parse below, so a failed run shows its error text and not a JSON failure.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const vove::Val v = vove::loads(r.out);
  const vove::Val before = v.d->at("before"), after = v.d->at("after");
  // The list to confirm concerns claims the draft adds. The current profile is itself one of the
  // sources they are checked against, so its report has no such key at all, not an empty list.
  EXPECT_FALSE(before.d->has("confirm"));
  ASSERT_TRUE(after.d->has("confirm"));
  // No resume is passed here, so Terraform is still unconfirmed, as in the plain check of the
  // draft.
  EXPECT_EQ(vove::dumps(after.d->at("confirm")), "[\"Backend\", \"Kubernetes\", \"Terraform\", \"Performance\"]");
  std::vector<std::string> keys;
  for (const auto& kv : after.d->items) keys.push_back(kv.first);
  // Comparing a vector pins the order of the keys as well as their names, so moving a key in the
  // report fails this test. confirm comes last, after the keys of the report proper.
  EXPECT_EQ(keys, (std::vector<std::string>{"coverage", "must_covered", "must_total", "missing_must", "missing_other",
                                            "limits", "advice", "lengths", "terms", "confirm"}));
  // Check reads the draft when --which is not given. The expected text holds a real backslash
  // followed by u00e9, so the search fails if the tool writes the letter itself as UTF-8. The
  // output is streamed on failure because this run's exit code is not asserted.
  const zt::CmdResult a = zt::run_tool(profile({"check", "--job", "jd.txt", "--linkedin", "accent.json", "--json"}), o);
  EXPECT_NE(a.out.find("\"D\\u00e9veloppeur at Acme has no numbers: add a result you can prove.\""), std::string::npos)
      << a.out;
}

}  // namespace
