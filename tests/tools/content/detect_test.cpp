// The detection panels and the humanizer through the real binary: the five
// checks on a draft whose numbers are worked out by hand, the before/after
// comparison, the X panel's n/a rows, the humanizer's passes and report, and
// its sound handling of in-place cleaning, entries without a replacement and
// drafts holding the characters it uses as markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_util.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_master/content.h"

namespace {

using content_test::with_skill;
using zt::CliCase;
using zt::contains;
using zt::exact;

// 39 words in six sentences: 2 names and a figure, three stock terms, one em
// dash, one contraction and six pronouns.
const char* const DRAFT =
    "We delve into it. In today's fast-paced world, teams delve deep \xe2\x80\x94 always. I think you should try "
    "it. Our team shipped 3 apps in Berlin last May. You will love how we did it, honestly. In conclusion it works.\n";

// Worked from DRAFT and the stock list in content_util.h. "delve" twice and the opener once make 3
// terms, and 3 / 39 words is 7.7 per 100; one contraction gives 2.6 and six pronouns 15.4. "In
// conclusion" is no structural tell here because its pattern is anchored to the start and the
// words come mid-line. Bars have 24 cells rounded to the nearest: 20.9 is 5.02 cells, so 5, and
// 94.9 is 22.8, so 23.
const char* const DRAFT_PANEL = R"(
AI DETECTION PANEL
==============================================================
  BURSTINESS    #####...................  20.9
                variation 0.32 across 6 sentences (want 0.55+)
  SPECIFICITY   ######################## 100.0
                3 concrete markers, 7.7 per 100 words (want 4+)
  SLOP DENSITY  ........................   0.0
                3 stock terms, 7.7 per 100 words (delve, in today's fast-paced world)
  FINGERPRINT   #####...................  19.9
                0 invisible, 1 em dash, 0 curly quote, 0 ellipsis, 0 hard space
  VOICE         #######################.  94.9
                2.6 contractions, 15.4 personal pronouns per 100 words, 0 structural tell(s)
--------------------------------------------------------------
  HUMAN SCORE   #######.................  28.3   FLAGGED

  Weakest signal: SLOP DENSITY. Fix that first.

)";

// A check that cannot be measured shows a bar of dashes and n/a and is left out of the total,
// hence "3 of 5 checks". The total is not a plain mean: 50, 100 and 100 would average 83.3, not
// 70.0. An empty draft still gets 50 for SLOP DENSITY, which makes that the weakest of the scored
// rows.
const char* const EMPTY_X_PANEL = R"(
AI DETECTION PANEL
==============================================================
  BURSTINESS    ------------------------   n/a
                n/a: 0 sentence(s), needs 4 to measure variation
  SPECIFICITY   ------------------------   n/a
                n/a: 0 words, needs 25 for a density
  SLOP DENSITY  ############............  50.0
                empty
  FINGERPRINT   ######################## 100.0
                0 invisible, 0 em dash, 0 curly quote, 0 ellipsis, 0 hard space
  VOICE         ######################## 100.0
                short post: structural tells only, 0 found
--------------------------------------------------------------
  HUMAN SCORE   #################.......  70.0   REVIEW
                short post: scored on 3 of 5 checks

  Weakest signal: SLOP DENSITY. Fix that first.

)";

// Two groups of runs: the first reads the hand-written skill folder, so term counts can be worked
// out by hand, and the second passes its own damaged lists through --lexicon.
TEST(Detect, Panels) {
  // The stock list holds an unbalanced pattern, so these cases also show that a tell which does
  // not compile does not stop the panel. The comparison line subtracts the first score from the
  // second, 28.3 - 62.0 = -33.7. For the empty draft four checks stand at 50 and one at 100, yet
  // the total is 56.0 where a plain mean would give 60, so the checks carry different weights.
  // Expected JSON escapes the accented file name, and an n/a score becomes null.
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "the five checks", .args = {"master-virality/detect", "d.txt"}, .files = {{"d.txt", DRAFT}},
       .out = exact(DRAFT_PANEL), .exit_code = 1},
      {.name = "before and after",
       .args = {"li-human/detect", "s.txt", "dir/d.txt"},
       .files = {{"s.txt", "Short post, mine.\n"}, {"dir/d.txt", DRAFT}},
       .out = contains("\nAI DETECTION PANEL  -  s.txt\n==============================================================\n") ,
       .exit_code = 1},
      {.name = "comparison line",
       .args = {"ig-human/detect", "s.txt", "d.txt"},
       .files = {{"s.txt", "Short post, mine.\n"}, {"d.txt", DRAFT}},
       .out = contains("  Weakest signal: SLOP DENSITY. Fix that first.\n\n  62.0 REVIEW  ->  28.3 FLAGGED   (-33.7)\n\n"),
       .exit_code = 1},
      {.name = "empty draft as escaped json exits 0",
       .args = {"master-virality/detect", "--json", "caf\xc3\xa9.txt"},
       .files = {{"caf\xc3\xa9.txt", ""}},
       .out = exact("{\n  \"source\": \"caf\\u00e9.txt\",\n  \"checks\": {\n    \"BURSTINESS\": {\n      \"score\": 50.0,\n"
                    "      \"detail\": \"too short to judge\"\n    },\n    \"SPECIFICITY\": {\n      \"score\": 50.0,\n"
                    "      \"detail\": \"too short to judge\"\n    },\n    \"SLOP DENSITY\": {\n      \"score\": 50.0,\n"
                    "      \"detail\": \"empty\"\n    },\n    \"FINGERPRINT\": {\n      \"score\": 100.0,\n"
                    "      \"detail\": \"0 invisible, 0 em dash, 0 curly quote, 0 ellipsis, 0 hard space\"\n    },\n"
                    "    \"VOICE\": {\n      \"score\": 50.0,\n      \"detail\": \"too short to judge\"\n    }\n  },\n"
                    "  \"human_score\": 56.0,\n  \"verdict\": \"REVIEW\"\n}\n")},
      {.name = "X panel of an empty draft", .args = {"x-human/detect"}, .out = exact(EMPTY_X_PANEL), .exit_code = 1},
      {.name = "X panel: one tell in a short post is the integer 50",
       .args = {"x-human/detect", "--json"},
       .stdin_data = "In conclusion it works.\n",
       .out = contains("    \"VOICE\": {\n      \"score\": 50,\n      \"detail\": \"short post: structural tells only, 1 "
                       "found [conclusion]\"\n")},
      {.name = "X panel json of an empty draft",
       .args = {"x-human/detect", "--json"},
       .out = contains("    \"BURSTINESS\": {\n      \"score\": null,\n")},
  }));
  // An empty object has no "words" entry, and looping over the missing value is the TypeError
  // expected. The first case needs a worded draft to get that far, while the X panel fails with no
  // input at all. In the numeric case "words" and "phrases" are present but empty, so the run gets
  // past them and fails on the pattern 5.
  zt::run_cli_cases({
      {.name = "a list without words fails on a worded draft",
       .args = {"master-virality/detect", "--lexicon", "l.json"},
       .stdin_data = "one word",
       .files = {{"l.json", "{}"}},
       .out = exact(""),
       .err = exact("master-virality/detect: TypeError: 'NoneType' object is not iterable\n"),
       .exit_code = 1},
      {.name = "a numeric tell pattern",
       .args = {"master-virality/detect", "--lexicon", "l.json", "d.txt"},
       .files = {{"l.json", R"({"words": [], "phrases": [], "structures": [{"regex": 5}]})"}, {"d.txt", DRAFT}},
       .err = exact("master-virality/detect: TypeError: expected string or bytes-like object, got 'int'\n"),
       .exit_code = 1},
      {.name = "the X panel reads tells even for an empty draft",
       .args = {"x-human/detect", "--lexicon", "l.json"},
       .files = {{"l.json", "{}"}},
       .err = exact("x-human/detect: TypeError: 'NoneType' object is not iterable\n"),
       .exit_code = 1},
  });
}

// Emoji joiners and flag tags are invisible characters to the panel but not to
// the X panel, which leaves the joiners of emoji sequences and subdivision
// flags alone; a joiner between letters counts in both.
TEST(Detect, Fingerprints) {
  // Three people joined by two zero width joiners, U+200D, which adds 2 to the plain panel's
  // count.
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  // A black flag followed by five tag letters and the closing tag U+E007F, which adds 6 to the
  // plain panel's count.
  const std::string scotland =
      "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xb3\xf3\xa0\x81\xa3\xf3\xa0\x81\xb4"
      "\xf3\xa0\x81\xbf";
  // The joiner between a and b adds the last one: 2 + 6 + 1 = 9 for the plain panel, and it is the
  // only one the X panel reports. The "b" stands in a literal of its own because it is a hex digit
  // and would extend the escape before it.
  const std::string text = family + " " + scotland + " a\xe2\x80\x8d" "b";
  // The stock list names only U+200B as invisible, so the joiners and tags are counted without
  // being listed there. The last case measures per thousand characters, not bytes: 999 letters and
  // a dash are 1000 characters but 1002 bytes. One dash per thousand costs 16.7 points, and DRAFT
  // agrees, with one dash in 208 characters costing 80.1.
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "panel", .args = {"master-virality/detect", "--json"}, .stdin_data = text,
       .out = contains("\"detail\": \"9 invisible, 0 em dash, 0 curly quote, 0 ellipsis, 0 hard space\"")},
      {.name = "X panel", .args = {"x-human/detect", "--json"}, .stdin_data = text,
       .out = contains("\"detail\": \"1 invisible, 0 em dash, 0 curly quote, 0 ellipsis, 0 hard space\"")},
      {.name = "one em dash in a thousand characters",
       .args = {"master-virality/detect", "--json"},
       .stdin_data = std::string(999, 'a') + "\xe2\x80\x94",
       .out = contains("    \"FINGERPRINT\": {\n      \"score\": 83.3,\n")},
  }));
}

// The humanizer's three modes run over shared input to show where they differ, then come the edge
// cases of single drafts, and last a write that is cut short.
TEST(Detect, Humanizer) {
  // Each line of this draft tests one rule: a lower-case start must stay lower-case, "and." alone
  // on a line is the dangling conjunction, "?." loses its stray stop while "..." stays, and the
  // family emoji carries two joiners. X mode empties the "and." line and keeps the joiners;
  // Instagram mode does the reverse on both.
  const std::string social = "so, delve in.\nand.\nreally?. hmm...\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d"
                             "\xf0\x9f\x91\xa7 family\n";
  // In the first report 1 invisible, 2 typographic and 3 lexical changes make the 6 artefacts, and
  // the 2 tells count report entries, not the 5x beside the second. "leverage the power of" must
  // be replaced before the single word "leverage", or "use the power of" would remain. Text inside
  // addresses is kept, so the dash in the URL and "delve" in the mail address stay. The draft with
  // NUL bytes passes its length, 27, because a plain C string would end at the first NUL; its 3
  // control characters are two NULs and one \x01.
  zt::run_cli_cases(with_skill(std::vector<CliCase>{
      {.name = "passes, addresses kept, report on stderr",
       .args = {"master-virality/humanize", "h.txt", "--report"},
       .files = {{"h.txt", "In today's fast-paced world, we leverage the power of data\xe2\x80\x8b.\n"
                           "Wait\xe2\x80\x94what? See https://a.com/x\xe2\x80\x94y or mail delve@x.com. "
                           "We DELVE into 1990\xe2\x80\x93" "1995. It is robust.\nIn conclusion it works.\n"}},
       .out = exact("we use data.\nWait, what? See https://a.com/x\xe2\x80\x94y or mail delve@x.com. We DIG into "
                    "1990-1995. It is robust.\nIn conclusion it works.\n"),
       .err = exact("\nHUMANIZE REPORT\n---------------\n"
                    "6 machine artefacts removed, 2 structural tells flagged for rewrite\n\n"
                    "1. INVISIBLE CHARACTERS\n-----------------------\n"
                    "    1x  U+200B zero width space  -> delete\n\n"
                    "2. TYPOGRAPHY\n-------------\n"
                    "    1x  \xe2\x80\x94 em dash  -> ,\n"
                    "    1x  \xe2\x80\x93 en dash  -> -\n\n"
                    "3. SLOP LEXICON\n---------------\n"
                    "    1x  in today's fast-paced world  -> (deleted)   [openers]\n"
                    "    1x  leverage the power of  -> use   [phrases]\n"
                    "    1x  delve  -> dig   [verbs]\n\n"
                    "4. STRUCTURAL TELLS  (not auto-fixed - rewrite these yourself)\n"
                    "--------------------------------------------------------------\n"
                    "    1x  Summary close\n        End on the point.\n"
                    "    5x  Uniform sentence length (variation 0.14)\n"
                    "        Break one sentence in half. Let another run long. Machines write even.\n\n")},
      {.name = "X mode keeps emoji joiners and drops dangling conjunctions",
       .args = {"x-human/humanize", "x.txt"}, .files = {{"x.txt", social}},
       .out = exact("so, dig in.\n\nreally? hmm...\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d"
                    "\xf0\x9f\x91\xa7 family\n")},
      {.name = "Instagram mode",
       .args = {"ig-human/humanize", "x.txt"}, .files = {{"x.txt", social}},
       .out = exact("so, dig in.\nand.\nreally? hmm...\n\xf0\x9f\x91\xa8\xf0\x9f\x91\xa9\xf0\x9f\x91\xa7 family\n")},
      {.name = "capitals come back where the draft had them",
       .args = {"ig-human/humanize"}, .stdin_data = "Delve deep. hello. World\n",
       .out = exact("Dig deep. Hello. World\n")},
      {.name = "an entry without a replacement leaves the text alone",
       .args = {"li-human/humanize", "--json"}, .stdin_data = "It is robust.",
       .out = exact("{\n  \"text\": \"It is robust.\\n\",\n  \"report\": {\n    \"invisible\": [],\n"
                    "    \"typographic\": [],\n    \"lexical\": [],\n    \"structures\": []\n  }\n}\n")},
      {.name = "marker characters in a draft are removed, not taken for markers",
       .args = {"master-virality/humanize", "--json"},
       .stdin_data = std::string("a\0URL0\0 b \x01 www.z.com/\xe2\x80\x94x\n", 27),
       .out = contains("  \"text\": \"aURL0 b www.z.com/\xe2\x80\x94x\\n\",\n  \"report\": {\n    \"invisible\": [\n"
                       "      {\n        \"name\": \"U+0000-U+0003 control characters\",\n        \"count\": 3,")},
      {.name = "clean in place", .args = {"master-virality/humanize", "d.txt", "-o", "d.txt"},
       .files = {{"d.txt", "We delve\xe2\x80\x94now.\n"}},
       .out = exact(""), .err = exact("wrote d.txt\n"), .files_after = {{"d.txt", exact("We dig, now.\n")}}},
      {.name = "an empty draft", .args = {"master-virality/humanize", "--report"},
       .out = exact("\n"),
       .err = exact("\nHUMANIZE REPORT\n---------------\n0 machine artefacts removed, 0 structural tells flagged for "
                    "rewrite\n\nCLEAN\n-----\n  Nothing to strip.\n\n")},
      {.name = "a bad range", .args = {"master-virality/humanize", "--lexicon", "l.json"},
       .files = {{"l.json", R"({"invisible": [{"cp": "U+zz"}], "typographic": [], "words": [], "phrases": [], "structures": []})"}},
       .err = exact("master-virality/humanize: ValueError: invalid literal for int() with base 16: 'zz'\n"),
       .exit_code = 1},
  }));
  // Cleaning in place survives a write that dies half-way: the draft stays.
  const std::string draft = "We delve. " + std::string(5000, 'x') + "\n";
  zt::CmdOptions limited;
  // The limit binds only the tool run under prlimit. The cleaned draft is still about 5000 bytes,
  // because the long run of x matches no entry of the stock list, so the write must cross 1024
  // bytes and be killed.
  limited.prefix = {"prlimit", "--fsize=1024", "--"};
  // Input and output are the same path, so the draft on disk is the only copy and must match byte
  // for byte afterwards. Exit code 153, which is 128 plus signal 25, shows that the size limit
  // ended the run.
  zt::run_cli_cases(with_skill(std::vector<CliCase>{{.name = "killed while writing in place",
                                                     .args = {"master-virality/humanize", "d.txt", "-o", "d.txt"},
                                                     .files = {{"d.txt", draft}},
                                                     .exit_code = 128 + 25,
                                                     .files_after = {{"d.txt", exact(draft)}}}}),
                    "", limited);
}

TEST(Detect, Pieces) {
  using vevazizov::master_detect::bar;
  // 56.0 of 100 over 24 cells is 13.44, which rounds to 13 filled cells, and the other 11 are
  // dots, so the bar keeps its full width at any fill.
  EXPECT_EQ(bar(56.0, 24), std::string(13, '#') + std::string(11, '.'));
  using vevazizov::master_humanize::x_emoji_zwj;
  EXPECT_FALSE(x_emoji_zwj().empty());
}

}  // namespace
