// roduvi-cover/cover: the text units, the readability measures, the
// placeholder scanner (python3's re as the oracle) and the checks, and the
// command line through the real binary on the generated letters.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov/jobs/roduvi_cover.h"

namespace {

namespace cv = vevazizov::roduvi_cover;
using zt::CliCase;
using zt::contains;
using zt::exact;

std::string J(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
  return s;
}

TEST(CoverUnits, TextUnits) {
  EXPECT_EQ(cv::body_of("# Cover letter\nSubject: Data Engineer role\n<!-- note to self -->\nHello"), "Hello");
  EXPECT_EQ(cv::body_of("SUBJECT: hello\n   ## Notes\nRe: subject: x"), "Re: subject: x");
  EXPECT_EQ(J(cv::words("don't 3.5x 1,200 U.S. well-known $5M caf\u00e9")), "don't|3.5x|1,200|U.S.|well-known|5M|caf");
  EXPECT_EQ(J(cv::sentences("I led the migration. Costs fell 30%! Want to talk?")),
            "I led the migration.|Costs fell 30%!|Want to talk?");
  EXPECT_EQ(J(cv::sentences("We met. It went well.")), "It went well.");
  EXPECT_EQ(J(cv::sentences("e.g. Boston")), "");
  EXPECT_EQ(J(cv::paragraphs("A\n \t\n\nB")), "A|B");
  EXPECT_EQ(J(cv::paragraphs("A\nB")), "A\nB");
  EXPECT_EQ(J(cv::nums("1,200.50 3. r2 B2B 10x $40k 2023-2024 1.2.3 H12")), "1,200.50|3|10|40|2023|2024|1.2.3|2");
  EXPECT_TRUE(cv::contains_i("Worked at ACME-Corp", "acme", true));
  EXPECT_FALSE(cv::contains_i("Acmeworks", "acme", true));
  EXPECT_TRUE(cv::contains_i("Acmeworks", "acme", false));
  EXPECT_TRUE(cv::contains_i("x_acme", "acme", true));
  EXPECT_TRUE(cv::contains_i("x", "", true));
  EXPECT_EQ(cv::collapse_ws("  a\t\u00a0b "), " a b ");
}

TEST(CoverUnits, Readability) {
  const std::vector<std::pair<std::string, int>> syl = {
      {"makes", 1}, {"tables", 2}, {"baked", 1}, {"lone", 1}, {"yellow", 2}, {"beautiful", 4}, {"cases", 1},
      {"queue", 2}, {"rhythm", 1}, {"engineer", 3}, {"created", 1}, {"migrated", 2}, {"the", 1}, {"123", 0}};
  for (const auto& [w, n] : syl) EXPECT_EQ(cv::syllables(w), n) << w;
  const cv::Reading r = cv::reading("The cat sat on the mat.");
  EXPECT_EQ(r.grade, -1.4);
  EXPECT_EQ(r.ease, 116.1);
  EXPECT_EQ(r.words_per_sentence, 6.0);
  const cv::Reading none = cv::reading("123 456");
  EXPECT_EQ(none.ease, 100.0);
}

// The scanner finds what python3's re finds with the pattern as written,
// also on 200 KB after an unclosed "[fill:" (where a backtracking engine
// with recursion overflows its stack).
TEST(CoverUnits, PlaceholdersAgreeWithPython) {
  const std::vector<std::string> texts = {
      "[Company Name] {{first_name}} {team} <Hiring Manager> XXXX TODO TBD [fill: metric] [a link] todo",
      "XX XXX_ aXXXX [A]] {{a}} {{ab} {ab}} <A> <Ab> [fill: a [fill: b] TODOs TBD.",
      "[" + std::string("Q") + std::string(45, 'x') + "] {" + std::string(31, 'a') + "}",
      "Hi,\n[fill:" + std::string(200000, 'x'),
  };
  std::string py = "import re, sys, json\nP = r'\\[[A-Z][^\\]]{0,40}\\]|\\{\\{?[a-z_ ]{1,30}\\}?\\}|<[A-Z][a-zA-Z ]{1,30}>|"
                   "\\bX{3,}\\b|\\bTODO\\b|\\bTBD\\b|\\[fill:[^\\]]*\\]'\n"
                   "for t in json.load(sys.stdin):\n    print(json.dumps(re.findall(P, t, re.A)))\n";
  std::vector<vove::Val> in;
  for (const auto& t : texts) in.emplace_back(t);
  zt::CmdOptions o;
  o.stdin_data = vove::dumps(vove::Val::list(in));
  const zt::CmdResult r = zt::run({"python3", "-c", py}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string mine;
  for (const auto& t : texts) {
    std::vector<vove::Val> v;
    for (const auto& m : cv::placeholders(t)) v.emplace_back(m);
    mine += vove::dumps(vove::Val::list(v)) + "\n";
  }
  EXPECT_EQ(mine, r.out);
}

TEST(CoverUnits, EmptyLetter) {
  const vove::Val res = cv::check("<!-- x -->\n# Title", "", "", "", std::nullopt, {});
  EXPECT_EQ(cv::render(res, ""),
            "Cover letter check: FIX 2 THINGS\n"
            "  FAIL  length        0 words: too thin to be specific (aim for 150 to 400)\n"
            "  WARN  greeting      no greeting found (e.g. \"Hi Tobi,\" or \"Dear Google Cloud team,\"); first line: \n"
            "  FAIL  proof         no sentence with a number and what you did: add one concrete result from your resume\n"
            "  PASS  cliches       none\n"
            "  PASS  placeholders  none\n"
            "  PASS  reading       grade 0.0 (Flesch-Kincaid), 0.0 words a sentence\n"
            "  WARN  ask           the last paragraph does not ask for anything (a chat, a call?)\n"
            "  PASS  openers       0 of 0 sentences start with \"I\"");
  EXPECT_EQ(vove::dumps(res.d->at("reading")), "{\"grade\": 0.0, \"ease\": 100.0, \"words_per_sentence\": 0.0}");
}

TEST(Cover, CommandLine) {
  zt::TempDir dir;
  ASSERT_TRUE(jobhunt_test::make_fixtures("cover", dir.path));
  auto C = [](std::vector<std::string> w) { return zt::tool_args("roduvi-cover/cover", std::move(w)); };
  std::vector<CliCase> cases = {
      {"no subcommand", C({}), "", {}, contains("usage: cover"), exact(""), 2},
      {"cliches", C({"cliches"}), "", {}, contains("to whom it may concern\ndear sir or madam\n"), exact(""), 0},
      {"a whole letter", C({"check", "acme.md", "--company", "Acme", "--role", "Data Engineer", "--team", "Platform; Infra",
                            "--resume", "resume.md", "--pipeline", "roduvi/pipeline.json", "--other", "Blue Harbor"}),
       "", {},
       contains("Cover letter check (acme.md): FIX 1 THING\n  PASS  length        200 words\n  PASS  greeting      Hi "
                "Tobi,\n  PASS  company       names Acme\n  PASS  role          names the Data Engineer role\n  PASS  "
                "team          names Platform\n"),
       exact(""), 1},
      {"other names from the pipeline", C({"check", "acme.md", "--company", "Acme", "--pipeline", "roduvi/pipeline.json"}),
       "", {}, contains("  FAIL  other names   names Kestrel: copied from another letter?\n"), exact(""), 1},
      {"numbers in the resume", C({"check", "acme.md", "--resume", "resume.md"}), "", {},
       contains("  PASS  numbers       every number is in the resume\n"), exact(""), 0},
      {"a generic letter", C({"check", "generic.md"}), "", {},
       contains("  FAIL  greeting      generic greeting: use the hiring manager's name or the team\n  FAIL  proof"), exact(""),
       1},
      {"placeholders", C({"check", "generic.md"}), "", {},
       contains("  FAIL  placeholders  left in: TODO, [Company Name], {{first_name}}\n"), exact(""), 1},
      {"an unclosed fill of 200 KB", C({"check", "unclosed.md"}), "", {}, contains("  PASS  placeholders  none\n"), exact(""),
       1},
      {"a missing letter", C({"check", "nope.md"}), "", {}, exact(""), exact("cover: no file at nope.md\n"), 2},
      {"a broken pipeline", C({"check", "acme.md", "--pipeline", "broken.json"}), "", {}, exact(""),
       exact("cover: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"), 2},
      {"json", C({"check", "generic.md", "--json"}), "", {}, contains("{\n  \"ready\": false,\n  \"fails\": 5,\n"), exact(""),
       1},
  };
  zt::run_cli_cases(cases, dir.path);
}

}  // namespace
