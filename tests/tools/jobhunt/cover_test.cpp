// roduvi-cover/cover: the text units, the readability measures, the
// placeholder scanner (python3's re as the oracle) and the checks, and the
// command line through the real binary on the generated letters.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov/jobs/roduvi_cover.h"

namespace {

namespace cv = vevazizov::roduvi_cover;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Joins the pieces with a bar, so that the expected text shows where one ends: "A|B" is two
// pieces, and "A\nB" is one that contains a line break.
std::string J(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
  return s;
}

TEST(CoverUnits, TextUnits) {
  // Headings, the subject line and HTML comments are not part of the letter and must not count as
  // words or as its first line.
  EXPECT_EQ(cv::body_of("# Cover letter\nSubject: Data Engineer role\n<!-- note to self -->\nHello"), "Hello");
  // The subject line is recognised in any letter case and a heading also when indented, but
  // "subject:" in the middle of a line is ordinary text.
  EXPECT_EQ(cv::body_of("SUBJECT: hello\n   ## Notes\nRe: subject: x"), "Re: subject: x");
  // Words are made of ASCII characters: the accented letter ends "caf", and the dollar sign is not
  // part of "5M". Inner apostrophes, points, commas and hyphens stay.
  EXPECT_EQ(J(cv::words("don't 3.5x 1,200 U.S. well-known $5M caf\u00e9")), "don't|3.5x|1,200|U.S.|well-known|5M|caf");
  EXPECT_EQ(J(cv::sentences("I led the migration. Costs fell 30%! Want to talk?")),
            "I led the migration.|Costs fell 30%!|Want to talk?");
  // A piece of two words, such as "We met.", is not counted as a sentence. This also keeps "e.g."
  // from producing one in the next line.
  EXPECT_EQ(J(cv::sentences("We met. It went well.")), "It went well.");
  EXPECT_EQ(J(cv::sentences("e.g. Boston")), "");
  // A line of spaces or tabs counts as blank, and several blank lines in a row separate two
  // paragraphs just once.
  EXPECT_EQ(J(cv::paragraphs("A\n \t\n\nB")), "A|B");
  EXPECT_EQ(J(cv::paragraphs("A\nB")), "A\nB");
  // A digit right after a letter does not start a number, so r2 and B2B give nothing. In H12 the 1
  // follows the letter but the 2 follows a digit, which leaves 2. A number may be followed by
  // letters, as in 10x and $40k.
  EXPECT_EQ(J(cv::nums("1,200.50 3. r2 B2B 10x $40k 2023-2024 1.2.3 H12")), "1,200.50|3|10|40|2023|2024|1.2.3|2");
  // The last argument asks for whole words. Letters and digits continue a word, but a hyphen or an
  // underscore ends it, so "x_acme" counts as a hit. An empty name is found in any text.
  EXPECT_TRUE(cv::contains_i("Worked at ACME-Corp", "acme", true));
  EXPECT_FALSE(cv::contains_i("Acmeworks", "acme", true));
  EXPECT_TRUE(cv::contains_i("Acmeworks", "acme", false));
  EXPECT_TRUE(cv::contains_i("x_acme", "acme", true));
  EXPECT_TRUE(cv::contains_i("x", "", true));
  // A run of white space, the no-break space included, becomes one space. The ends are shortened
  // in the same way but not removed.
  EXPECT_EQ(cv::collapse_ws("  a\t\u00a0b "), " a b ");
}

// Each code point lower-cased on its own, compared element by element:
// python3 as the oracle over names with letters whose lower case is longer,
// final sigmas, ligatures, the Kelvin sign and names inside longer words.
TEST(CoverUnits, ContainsAgreesWithPython) {
  // Lower-casing U+0130 gives two code points that stay one element here, so it does not match a
  // name written as i plus U+0307. A capital sigma alone becomes U+03C3, so the name that ends in
  // the final sigma is not found and the other one is. The sharp s does not match "ss", nor the
  // ligature "fi", because this is lower-casing and not case folding.
  const std::vector<std::string> texts = {
      "Worked at ACME-Corp", "Acmeworks", "x_acme", "\u00e9acme and more", "\u0130stanbul office",
      "i\u0307stanbul office", "\u03a3\u0391\u03a3 team", "Stra\u00dfe GmbH", "STRASSE", "\ufb01nance group",
      "\u212aelvin Labs", "\u01c5ungla", "", "a\u0301cme acme", "I\u0307I"};
  const std::vector<std::string> needles = {"acme",    "\u0130",  "i\u0307", "\u03c3\u03b1\u03c2", "\u03c3\u03b1\u03c3",
                                            "ss",      "\u00df", "kelvin",  "fi",                 "",
                                            "stanbul", "\u01c6", "ACME",    "i"};
  std::string input, mine;
  for (const auto& t : texts)
    for (const auto& n : needles)
      for (bool b : {false, true}) {
        // Input line and answer are written in the same step, so the digit at one position of the
        // result belongs to the JSON line at the same position. 15 texts, 14 names and 2 modes
        // make 420 of them.
        input += vove::dumps(vove::Val::list({vove::Val(t), vove::Val(n), vove::Val(b)})) + "\n";
        mine += cv::contains_i(t, n, b) ? "1" : "0";
      }
  // A neighbour blocks a whole-word hit when it is a single ASCII letter or digit. The accented
  // letter before "acme" therefore does not block it.
  const std::string py =
      "import sys, json\n"
      "def w(e): return len(e) == 1 and e.isascii() and e.isalnum()\n"
      "def has(t, n, b):\n"
      "    H = [c.lower() for c in t]; N = [c.lower() for c in n]\n"
      "    if not N: return True\n"
      "    for p in range(len(H) - len(N) + 1):\n"
      "        if H[p:p + len(N)] != N: continue\n"
      "        if not b: return True\n"
      "        if (p == 0 or not w(H[p - 1])) and (p + len(N) == len(H) or not w(H[p + len(N)])): return True\n"
      "    return False\n"
      "print(''.join('1' if has(*json.loads(l)) else '0' for l in sys.stdin))\n";
  const zt::PythonRun r = zt::python_lines(py, input);
  // The script joins its answers into one line, so any other number of lines means that it did not
  // run to the end.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(mine, r.lines[0]);
  // Both answers must occur, or two functions that return a constant would agree as well.
  EXPECT_NE(mine.find('1'), std::string::npos);
  EXPECT_NE(mine.find('0'), std::string::npos);
}

TEST(CoverUnits, Readability) {
  // Syllables are estimated from the spelling, so the values are those of the rule and not of a
  // dictionary: "created" gives 1 and "migrated" 2. A word with letters has at least one, as "the"
  // shows, and digits have none.
  const std::vector<std::pair<std::string, int>> syl = {
      {"makes", 1}, {"tables", 2}, {"baked", 1}, {"lone", 1}, {"yellow", 2}, {"beautiful", 4}, {"cases", 1},
      {"queue", 2}, {"rhythm", 1}, {"engineer", 3}, {"created", 1}, {"migrated", 2}, {"the", 1}, {"123", 0}};
  for (const auto& [w, n] : syl) EXPECT_EQ(cv::syllables(w), n) << w;
  // Six words of one syllable in one sentence: the grade is 0.39 x 6 + 11.8 x 1 - 15.59 = -1.45,
  // shown as -1.4, and the ease is 206.835 - 1.015 x 6 - 84.6 = 116.145, shown as 116.1. Neither
  // value is limited to a range, so a negative grade and an ease above 100 are valid.
  const cv::Reading r = cv::reading("The cat sat on the mat.");
  EXPECT_EQ(r.grade, -1.4);
  EXPECT_EQ(r.ease, 116.1);
  EXPECT_EQ(r.words_per_sentence, 6.0);
  // Text without letters has no words to measure and gets the fixed ease of 100.0 instead of a
  // division by zero.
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
  // The flag re.A limits the word boundaries to ASCII letters, digits and the underscore. The
  // pattern has no groups, so findall returns whole matches.
  std::string py = "import re, sys, json\nP = r'\\[[A-Z][^\\]]{0,40}\\]|\\{\\{?[a-z_ ]{1,30}\\}?\\}|<[A-Z][a-zA-Z ]{1,30}>|"
                   "\\bX{3,}\\b|\\bTODO\\b|\\bTBD\\b|\\[fill:[^\\]]*\\]'\n"
                   "for t in json.load(sys.stdin):\n    print(json.dumps(re.findall(P, t, re.A)))\n";
  std::vector<vove::Val> in;
  for (const auto& t : texts) in.emplace_back(t);
  zt::CmdOptions o;
  // The texts have to go over stdin: the last one is longer than 200,000 bytes, and Linux accepts
  // at most 128 KB in a single argument.
  o.stdin_data = vove::dumps(vove::Val::list(in));
  const zt::CmdResult r = zt::run({"python3", "-c", py}, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string mine;
  for (const auto& t : texts) {
    std::vector<vove::Val> v;
    for (const auto& m : cv::placeholders(t)) v.emplace_back(m);
    // One JSON list per text, in the same layout as json.dumps, so that a match with spaces or
    // brackets in it stays distinct from two matches.
    mine += vove::dumps(vove::Val::list(v)) + "\n";
  }
  EXPECT_EQ(mine, r.out);
}

// Heading and comment are removed, which leaves an empty body. All checks still have to report
// without dividing by zero, and the title counts the two FAIL lines but not the two WARN lines.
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

// One case per rule of the checks: the letter and what it is meant for, the
// finding to look at, and its status and detail (or "-" for a check that
// must not run at all).
struct CheckCase {
  // The letter followed by the arguments of check() that say what it is meant for; an empty string
  // means that the value was not given.
  std::string name, letter, company, role, team;
  // No value means no resume, and then the numbers check does not run. An empty string is a resume
  // without any numbers, and the check does run.
  std::optional<std::string> resume;
  std::vector<std::string> others;
  std::string check, status, detail;
};

// Repeats one plain word without punctuation, so the count is exact and no greeting, number or
// name gets in.
std::string n_words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::string("word");
  return s;
}

TEST(CoverUnits, ChecksEdgeCases) {
  // The comma does not end a sentence, so proof examples and sentence counts in letters with this
  // start include the greeting.
  const std::string lead = "Hi Tobi,\n\n";
  // "Tobi," runs on into the first sentence; "Tobi." ends a piece of two words.
  const std::string lead2 = "Hi Tobi.\n\n";
  // Limits worked out in the rows: the first line is cut at 60, which is 4 characters plus 56 a's,
  // and the proof example at 90, which is 19 plus 71 z's. In the hard text, 12 words with the
  // greeting and 51 syllables give 0.39 x 12 + 11.8 x 4.25 - 15.59 = 39.24. For the numbers, 1,200
  // is supported by 1200, but 3.5 is not by 3.50, since digits are compared as text; Q3 and B2B
  // are no numbers.
  const std::vector<CheckCase> cases = {
      {"149 words are too thin", n_words(149), "", "", "", {}, {}, "length", "FAIL",
       "149 words: too thin to be specific (aim for 150 to 400)"},
      {"150 words pass", n_words(150), "", "", "", {}, {}, "length", "PASS", "150 words"},
      {"400 words pass", n_words(400), "", "", "", {}, {}, "length", "PASS", "400 words"},
      {"401 words are too long", n_words(401), "", "", "", {}, {}, "length", "FAIL",
       "401 words: over one page of reading (aim for 150 to 400)"},
      {"a generic greeting", "To whom it may concern,\n\nI write.", "", "", "", {}, {}, "greeting", "FAIL",
       "generic greeting: use the hiring manager's name or the team"},
      {"the generic greeting is also a cliche", "To whom it may concern,\n\nI write.", "", "", "", {}, {}, "cliches",
       "FAIL", "cut: \"to whom it may concern\""},
      {"a greeting on a later line", "Re: the data role\n  HELLO team, and thanks  \nMore.", "", "", "", {}, {},
       "greeting", "PASS", "HELLO team, and thanks"},
      {"no boundary after Hi", "Hiya Sam,\n\nMore text.", "", "", "", {}, {}, "greeting", "WARN",
       "no greeting found (e.g. \"Hi Tobi,\" or \"Dear Google Cloud team,\"); first line: hiya sam,"},
      {"the first line is lower-cased and cut to 60 code points",
       "\u00c9T\u00c9 " + std::string(70, 'A') + "\nmore", "", "", "", {}, {}, "greeting", "WARN",
       "no greeting found (e.g. \"Hi Tobi,\" or \"Dear Google Cloud team,\"); first line: \u00e9t\u00e9 " +
           std::string(56, 'a')},
      {"the company before a possessive", lead + "ACME's platform is big.", "Acme", "", "", {}, {}, "company", "PASS",
       "names Acme"},
      {"the company inside a longer word", lead + "I liked Acmeworks.", "Acme", "", "", {}, {}, "company", "FAIL",
       "never names Acme"},
      {"every role word but not the title", lead + "I did data engineering at Acme as a senior engineer.", "",
       "Senior Data Engineer", "", {}, {}, "role", "PASS", "names the role's words (Senior, Data, Engineer)"},
      {"the whole title", lead + "The senior data engineer role.", "", "Senior Data Engineer", "", {}, {}, "role",
       "PASS", "names the Senior Data Engineer role"},
      {"short upper-case role words stay", lead + "I like the office.", "", "VP of AI", "", {}, {}, "role", "FAIL",
       "the role title is not named (missing: VP, AI)"},
      {"role words with + and #", lead + "I write C# and C++ as a developer.", "", "C# / C++ Developer", "", {}, {},
       "role", "PASS", "names the role's words (C#, C++, Developer)"},
      {"team parts that the letter names", lead + "I met the Risk and ledger people.", "", "",
       "Payments / Risk; Ledger", {}, {}, "team", "PASS", "names Risk, Ledger"},
      {"no team part named", lead + "I met nobody.", "", "", " Payments , ;Risk", {}, {}, "team", "FAIL",
       "never names the team ( Payments , ;Risk)"},
      {"a strong proof sentence comes first", lead + "We shipped 3 releases. I cut costs by 30% in one year.", "", "",
       "", {}, {}, "proof", "PASS", "2 proof point(s), e.g. I cut costs by 30% in one year."},
      {"a multiplier and a dollar amount are strong",
       lead + "We shipped 3 releases. Then we grew it 4x in a year. Later it saved $ 5 a day.", "", "", "", {}, {},
       "proof", "PASS", "3 proof point(s), e.g. Then we grew it 4x in a year."},
      {"a number without an action is no proof", lead + "I have 12 cats at home.", "", "", "", {}, {}, "proof", "FAIL",
       "no sentence with a number and what you did: add one concrete result from your resume"},
      {"the example is cut to 90 code points",
       lead2 + "I cut costs by 30% " + std::string(100, 'z') + ".", "", "", "", {}, {}, "proof", "PASS",
       "1 proof point(s), e.g. I cut costs by 30% " + std::string(71, 'z')},
      {"cliches in table order, inside longer words too", lead + "A rockstar and gurus; a team player.", "", "", "", {},
       {}, "cliches", "FAIL", "cut: \"team player\"; \"rockstar\"; \"guru\""},
      {"placeholders once each in byte order", lead + "TODO [fill: a] TODO [a link] todo XXX <Hiring Manager>",
       "", "", "", {}, {}, "placeholders", "FAIL", "left in: <Hiring Manager>, TODO, XXX, [fill: a]"},
      {"other companies in list order, twice when listed twice", lead + "At Kestrel and blue harbor.", "", "", "", {},
       {"Kestrel", "Blue Harbor", "Kestrel", "Globex"}, "other names", "FAIL",
       "names Kestrel, Blue Harbor, Kestrel: copied from another letter?"},
      {"no other company named", lead + "At Acme.", "", "", "", {}, {"Kestrel"}, "other names", "PASS",
       "no other company named"},
      {"no other companies, no check", lead + "At Kestrel.", "", "", "", {}, {}, "other names", "-", ""},
      {"numbers ordered by length, commas dropped",
       lead + "I moved 1,200 jobs, 3.5 and 2024, 12 of them in Q3 for B2B.", "", "", "", std::string("1200 and 3.50"),
       {}, "numbers", "FAIL", "not in your resume, confirm or cut: 12, 3.5, 2024"},
      {"a resume number with a comma supports the plain one", lead + "I moved 1200 jobs.", "", "", "",
       std::string("moved 1,200"), {}, "numbers", "PASS", "every number is in the resume"},
      {"no resume, no numbers check", lead + "I moved 1200 jobs.", "", "", "", {}, {}, "numbers", "-", ""},
      {"a hard text (python3 gives 39.2 for these twelve words)",
       lead + "Comprehensive organizational responsibilities necessitate extraordinary "
              "administrative capabilities and interdisciplinary communication.",
       "", "", "", {}, {}, "reading", "WARN", "grade 39.2 (Flesch-Kincaid), 12.0 words a sentence"},
      {"the ask before a sign-off", lead + "Could we talk next week\n\nBest, Sam", "", "", "", {}, {}, "ask", "PASS",
       "ends with a next step"},
      {"a long paragraph that starts with thanks stays",
       lead + "Could we talk?\n\nThanks for reading this far, it means a lot to me today.", "", "", "", {}, {}, "ask",
       "WARN", "the last paragraph does not ask for anything (a chat, a call?)"},
      {"half the sentences start with I", lead2 + "I did this one. It was fun. I did that one. In the end all good.", "",
       "", "", {}, {}, "openers", "WARN", "2 of 4 sentences start with \"I\""},
      {"one of three", lead2 + "I did this one. It was fun. In the end all good.", "", "", "", {}, {}, "openers", "PASS",
       "1 of 3 sentences start with \"I\""},
  };
  for (const CheckCase& c : cases) {
    const vove::Val res = cv::check(c.letter, c.company, c.role, c.team, c.resume, c.others);
    // These defaults stay when no finding has the wanted name, which is how a row shows that a
    // check did not run. A misspelled check name ends up here as well, and then the expected
    // status does not fit.
    std::string status = "-", detail;
    for (const vove::Val& f : *vove::get(res, "checks").l)
      if (vove::S(f, "check") == c.check) {
        status = vove::S(f, "status");
        detail = vove::S(f, "detail");
      }
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(detail, c.detail) << c.name;
  }
}

// The letter alone gives eight findings; a company, a role, a team, other
// companies and a resume each add theirs at its place.
TEST(CoverUnits, FindingsInTheirOrder) {
  // Lists the names of the findings in the order of the report, without their status, so a check
  // that moves or goes missing shows up at once.
  auto names = [](const vove::Val& res) {
    std::vector<std::string> v;
    for (const vove::Val& f : *vove::get(res, "checks").l) v.push_back(vove::S(f, "check"));
    return J(v);
  };
  EXPECT_EQ(names(cv::check("Hi Sam,\n\nHello.", "", "", "", std::nullopt, {})),
            "length|greeting|proof|cliches|placeholders|reading|ask|openers");
  // The resume is given but empty, which is enough for the numbers check to appear.
  const vove::Val all = cv::check("Hi Sam,\n\nHello.", "Acme", "Data Engineer", "Platform", std::string(""), {"Kestrel"});
  EXPECT_EQ(names(all),
            "length|greeting|company|role|team|proof|cliches|placeholders|other names|numbers|reading|ask|openers");
  // The five are length, company, role, team and proof. The other name passes since Kestrel is not
  // mentioned, and the one warning is the missing ask.
  EXPECT_EQ(vove::get(all, "fails").i, 5);
  EXPECT_EQ(vove::get(all, "warns").i, 1);
  // An empty file name leaves out the brackets in the title.
  EXPECT_EQ(cv::render(all, "").substr(0, 34), "Cover letter check: FIX 5 THINGS\n ");
  // With no failed check the title says READY. The greeting is accepted although it starts the
  // second paragraph, and the 200 words before it keep the length in range.
  const vove::Val one = cv::check(n_words(200) + "\n\nHi Sam, I cut costs 30% in one year. Could we talk?", "", "", "",
                                  std::nullopt, {});
  EXPECT_EQ(cv::render(one, "a.md").substr(0, 40), "Cover letter check (a.md): READY\n  PASS ");
}

// The exit code is part of the contract: 0 for a letter without failed checks, 1 when at least one
// failed, and 2 for wrong usage or for a file that is absent or not valid JSON. Reports go to
// stdout and errors to stderr, and the other stream must stay empty.
TEST(Cover, CommandLine) {
  zt::TempDir dir;
  // Stops when the fixtures cannot be written, since each case that follows would fail for that
  // reason alone.
  ASSERT_TRUE(jobhunt_test::make_fixtures("cover", dir.path));
  auto C = [](std::vector<std::string> w) { return zt::tool_args("roduvi-cover/cover", std::move(w)); };
  // The whole letter fails one check because the pipeline file lists Kestrel, which the letter
  // names, while the absent Blue Harbor from --other adds nothing. Of the team "Platform; Infra"
  // one part is enough. The generic letter appears several times, once for each part of its report
  // that is compared.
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
  // The fixture folder goes along because the file names in the cases are relative to it; error
  // messages repeat them as they were typed.
  zt::run_cli_cases(cases, dir.path);
}

// Where the other companies come from, which paths count, and which read
// comes first when several are wrong.
TEST(Cover, OtherCompaniesAndInputs) {
  zt::TempDir dir;
  ASSERT_TRUE(jobhunt_test::make_fixtures("cover", dir.path));
  auto C = [](std::vector<std::string> w) {
    // Puts the subcommand in front, so the rows list just what follows "check".
    w.insert(w.begin(), "check");
    return zt::tool_args("roduvi-cover/cover", std::move(w));
  };
  // Two spaces before FAIL and the padded check name belong to the report layout; changing the
  // column width means changing this text.
  const std::string named = "  FAIL  other names   names ";
  // Names from --other alone are kept twice when given twice. With a pipeline its names come
  // first, once each and without the own company, and --other adds just what is new. In the first
  // row the length counts 11 words but the reading 10, because 1,200 has no letters. The inputs
  // are read in the order pipeline, resume, letter, so with several wrong ones the earliest
  // decides the message. Data of the wrong type ends with code 1 and the Python error name, a file
  // that is absent or not valid JSON with code 2.
  std::vector<CliCase> cases = {
      {"--other is split, stripped and its empty pieces dropped", C({"letters/acme.md", "--other", " Kestrel , ,Blue Harbor"}),
       "", {},
       exact("Cover letter check (acme.md): FIX 2 THINGS\n"
             "  FAIL  length        11 words: too thin to be specific (aim for 150 to 400)\n"
             "  PASS  greeting      Hi Tobi,\n"
             "  PASS  proof         1 proof point(s), e.g. Hi Tobi, At Kestrel and Blue Harbor I moved 1,200 jobs.\n"
             "  PASS  cliches       none\n"
             "  PASS  placeholders  none\n"
             "  FAIL  other names   names Kestrel, Blue Harbor: copied from another letter?\n"
             "  PASS  reading       grade 3.7 (Flesch-Kincaid), 10.0 words a sentence\n"
             "  WARN  ask           the last paragraph does not ask for anything (a chat, a call?)\n"
             "  PASS  openers       0 of 1 sentences start with \"I\"\n"),
       exact(""), 1},
      {"a name given twice counts twice, and a backslash ends the folder part", C({"letters\\acme.md", "--other", "Kestrel,Kestrel"}),
       "", {}, contains("Cover letter check (acme.md): FIX 2 THINGS\n"), exact(""), 1},
      {"a name given twice is listed twice", C({"letters/acme.md", "--other", "Kestrel,Kestrel"}), "", {},
       contains(named + "Kestrel, Kestrel: copied from another letter?\n"), exact(""), 1},
      {"--other leaves out what the pipeline already gives", C({"letters/acme.md", "--company", "Acme", "--pipeline",
                                                                "roduvi/pipeline.json", "--other", "Kestrel,Kestrel"}),
       "", {}, contains("  FAIL  company       never names Acme\n"), exact(""), 1},
      {"the pipeline's names once each, the own company left out", C({"letters/acme.md", "--company", "Acme", "--pipeline",
                                                                       "roduvi/pipeline.json", "--other", "Kestrel,Kestrel"}),
       "", {}, contains(named + "Kestrel: copied from another letter?\n"), exact(""), 1},
      {"roles that are no list give no names; an empty --resume is no resume",
       C({"letters/acme.md", "--pipeline", "noroles.json", "--resume", ""}), "", {},
       contains("  PASS  placeholders  none\n  PASS  reading "), exact(""), 1},
      {"a missing pipeline gives no names", C({"letters/acme.md", "--pipeline", "nope.json"}), "", {},
       contains("  PASS  placeholders  none\n  PASS  reading "), exact(""), 1},
      {"a pipeline that is a list", C({"letters/acme.md", "--pipeline", "list.json"}), "", {}, exact(""),
       exact("roduvi-cover/cover: AttributeError: 'list' object has no attribute 'get'\n"), 1},
      {"a role that is no object", C({"letters/acme.md", "--pipeline", "badrole.json"}), "", {}, exact(""),
       exact("roduvi-cover/cover: AttributeError: 'str' object has no attribute 'get'\n"), 1},
      {"a folder as the letter", C({"afolder"}), "", {}, exact(""),
       exact("roduvi-cover/cover: OSError: [Errno 21] Is a directory: 'afolder'\n"), 1},
      {"the pipeline is read before the resume", C({"nope.md", "--pipeline", "broken.json", "--resume", "nope.md"}), "", {},
       exact(""), exact("cover: Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"), 2},
      {"the resume is read before the letter", C({"gone.md", "--resume", "nope.md"}), "", {}, exact(""),
       exact("cover: no file at nope.md\n"), 2},
      {"no letter named", C({}), "", {}, exact(""), contains("error: the following arguments are required: letter"), 2},
  };
  zt::run_cli_cases(cases, dir.path);
}

}  // namespace
