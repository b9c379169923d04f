// The linters: X's weighted length on emoji sequences, CJK, links and
// combining marks; the post counter, the thread builder and linter, the
// caption tool and the title checker through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/cli_cases.h"
#include "tools/vevazizov_master/content.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The table checks the counts that weighted returns for each text; the lines after it check what a
// count cannot show, namely the exact link that was recognised and the place where visible_prefix
// stops. EXPECT rather than ASSERT is used, so one wrong row is reported and the remaining rows
// still run.
TEST(Linters, XWeightedLength) {
  using vevazizov::x_count::weighted;
  // Rows are filled by position, so the braces below must follow the order text, weight, emoji,
  // wide, urls. Swapping two of the numbers still compiles and quietly changes what the row
  // asserts.
  struct Case {
    std::string text;
    // The weight is a cost, not a length: an emoji sequence costs 2 however many code points it
    // holds, and a link costs 23 whether it is shorter or longer than that.
    int64_t weight, emoji;
    // wide counts the characters outside emoji that cost 2. Three ideographs give wide 3 and
    // weight 6, whereas a thumbs up also costs 2 but leaves wide at 0, because it is already
    // counted under emoji. Both fields are size_t since they are compared with the size() of a
    // vector.
    size_t wide, urls;
  };
  // Man, woman and girl joined by two zero-width joiners: five code points in 18 bytes that must
  // count as one emoji of weight 2. Counting the three people separately would already give 6.
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  // Link rows add 23 to the text around them: "see ACME.IO now" is 4 + 23 + 4 = 31, and two links
  // with a space between are 23 + 1 + 23 = 47. The two punctuation rows sit on either side of a
  // cost boundary: the joiner U+200D costs 1 and its neighbour U+200E costs 2. Three regional
  // indicators make one flag and one leftover, which counts as a second emoji, hence weight 4.
  const std::vector<Case> cases = {
      {"", 0, 0, 0, 0},
      {"hello", 5, 0, 0, 0},
      {"e\xcc\x81", 1, 0, 0, 0},                                     // e + combining acute composes to one
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6, 0, 3, 0},         // three CJK ideographs
      {"\xe2\x80\x94\xe2\x80\x9c\xe2\x80\x9d\xe2\x80\xb3\xe2\x80\x8d", 5, 0, 0, 0},  // em dash, quotes, prime, ZWJ
      {"\xe2\x80\xa6\xe2\x80\xb0\xe2\x80\x8e\xef\xb8\x8f", 8, 0, 4, 0},  // ellipsis, per mille, LRM, lone VS16
      {"\xc2\xa9", 2, 1, 0, 0},                                     // counted as an emoji
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2, 1, 0, 0},             // thumbs up with a skin tone
      {family, 2, 1, 0, 0},
      {"\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 2, 1, 0, 0},             // a flag
      {"\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xab", 4, 2, 0, 0},
      {"#\xef\xb8\x8f\xe2\x83\xa3", 2, 1, 0, 0},                    // keycap
      {"https://example.com/" + std::string(150, 'a'), 23, 0, 0, 1},
      {"https://example.com/a.", 24, 0, 0, 1},
      {"see ACME.IO now", 31, 0, 0, 1},
      {"a@mail.com", 10, 0, 0, 0},                                  // an e-mail address is no link
      {"foo.zzz", 7, 0, 0, 0},
      {"https://a.com https://b.com", 47, 0, 0, 2},
  };
  for (const Case& c : cases) {
    const auto w = weighted(c.text);
    // Streaming the text names the row that failed; the numbers alone would not identify it, as
    // several rows share the same counts.
    EXPECT_EQ(w.weighted, c.weight) << c.text;
    EXPECT_EQ(w.emoji, c.emoji) << c.text;
    EXPECT_EQ(w.double_weight_chars.size(), c.wide) << c.text;
    EXPECT_EQ(w.urls.size(), c.urls) << c.text;
  }
  // The full stop after a link belongs to the sentence, so it is left out of the link and paid for
  // on its own, which is why this text weighs 23 + 1 = 24 in the table. A second expected link in
  // these braces would need parentheses around the whole expression, because the macro splits its
  // arguments at a comma inside braces.
  EXPECT_EQ(weighted("https://example.com/a.").urls, std::vector<std::string>{"https://example.com/a"});
  using vevazizov::x_count::visible_prefix;
  // The limit is a weight. With letters of cost 1 it equals the number of characters kept, so 280
  // of the 300 remain.
  EXPECT_EQ(visible_prefix(std::string(300, 'a'), 280), std::string(280, 'a'));
  std::string cjk;
  // 150 ideographs of cost 2 weigh 300, so the text is over the limit although it has far fewer
  // than 280 characters.
  for (int i = 0; i < 150; ++i) cjk += "\xe6\x97\xa5";
  // 280 / 2 = 140 code points fit. The length is taken in code points because each ideograph fills
  // three bytes in UTF-8, and a byte count would give 420.
  EXPECT_EQ(vove::cplen(visible_prefix(cjk, 280)), 140u);
  // The first character costs 2 and does not fit into 1, so the prefix ends there and does not
  // skip ahead to the x. The letter after the escape must not be a hex digit, or it would be read
  // as part of the escape.
  EXPECT_EQ(visible_prefix("\xe6\x97\xa5x", 1), "");
  EXPECT_EQ(visible_prefix("", 10), "");
}

// The exit code separates the outcomes: 0 when the worst line is a WARN, 1 when the post is over
// the limit, and 2 with a message on stderr when the input holds only whitespace. The final
// newline is not counted: "Hello world" weighs 11, leaving 280 - 11 = 269. Designated initialisers
// must keep the order in which CliCase declares its fields, so a new field cannot be put just
// anywhere in a case.
TEST(Linters, PostCounter) {
  zt::run_cli_cases({
      {.name = "a short post",
       .args = {"x-post/count", "p.txt"},
       .files = {{"p.txt", "Hello world\n"}},
       .out = exact("\n  WHAT THE TIMELINE SHOWS\n  +------------------------------------------------------+\n"
                    "  | Hello world                                          |\n"
                    "  +---------------------------------------------- 11/280 +\n\n"
                    "  PASS  LENGTH      11 / 280, 269 left\n"
                    "  PASS  FIRST LINE  11 characters, reads in one glance\n"
                    "  PASS  LINKS       none\n  PASS  HASHTAGS    0\n  PASS  MENTIONS    0\n"
                    "  PASS  ENDING      no reflex bait\n\n")},
      {.name = "over the limit shows the fold",
       .args = {"x-post/count"},
       .stdin_data = std::string(300, 'x') + "\n",
       .out = contains("  +----------------------------------- cut here, 20 over +\n\n"
                       "  FAIL  LENGTH      300 / 280, 20 over. X will not let you post it.\n"),
       .exit_code = 1},
      {.name = "premium long post with a link, tags and a late mention",
       .args = {"x-post/count", "--premium"},
       .stdin_data = "Launching today at acme.com/x. Thoughts?\n\n" + [] {
         std::string s;
         // Sixty times five characters is 300, which pushes the mention and the tags well past
         // 280. The whole post weighs 42 up to the end of the link, 11 for the rest of that line,
         // 2 for the blank line, 300 here and 11 for the tail, together 366. The last space also
         // separates the final word from @late.
         for (int i = 0; i < 60; ++i) s += "word ";
         return s;
       }() + "@late #a #b\n",
       .out = contains("  +------------------------------------------- Show more +\n"
                       "  counted as: 1 link(s) at 23\n\n"
                       "  WARN  LENGTH      366 / 25000 (Premium long post)."),
       .exit_code = 0},
      {.name = "json keeps UTF-8 and counts emoji",
       .args = {"x-post/count", "--json"},
       .stdin_data = "Caf\xc3\xa9 \xf0\x9f\x94\xa5 \xe2\x80\x94 ok\n",
       .out = contains("{\n  \"weighted\": 12,\n  \"limit\": 280,\n  \"fits\": true,\n  \"urls\": [],\n  \"emoji\": 1,\n"
                       "  \"double_weight_chars\": 0,\n  \"fold\": null,"),
       .exit_code = 0},
      {.name = "em dash and bait",
       .args = {"x-post/count"},
       .stdin_data = "A thread on pricing \xe2\x80\x94 and more \xe2\x80\x94 stuff. Thoughts?  \n",
       .out = contains("  WARN  ENDING      ends on reflex bait (\"Thoughts?\", \"RT if\"). Ask a question only this post "
                       "could ask, or end on the last true sentence.\n"
                       "  WARN  EM DASH     2. Run it through /x-human before it goes anywhere.\n"),
       .exit_code = 0},
      {.name = "nothing to count", .args = {"x-post/count"}, .stdin_data = " \n\t\n",
       .out = exact(""), .err = exact("nothing to count\n"), .exit_code = 2},
  });
}

// An oversized word is a failure with exit code 1, since it offers no space to cut at, while
// warnings and notes leave the code at 0. Input made only of separator lines is accepted as a
// thread of 0 posts, but a blank input is refused with code 2.
TEST(Linters, Thread) {
  // With its full stop a paragraph weighs 100. Two of them and the blank line between make 202,
  // and a third would bring the post to 304, over 280, so packing yields posts of 202 and 100. The
  // total of 302 leaves out the blank line at which the thread was split.
  const std::string para(99, 'A');
  zt::run_cli_cases({
      {.name = "packed paragraphs",
       .args = {"x-thread/thread", "t.txt", "--pack"},
       .files = {{"t.txt", para + ".\n\n" + para + ".\n\n" + para + ".\n"}},
       .out = contains("\nTHREAD  \xc2\xb7  2 posts  \xc2\xb7  302 weighted characters\n" + std::string(62, '=') +
                       "\n\n[1/2]  202/280\n" + para + ".\n\n" + para + ".\n\n[2/2]  100/280\n" + para + ".\n\n" +
                       std::string(62, '-') + "\n  WARN  LENGTH     2 post(s)."),
       .exit_code = 0},
      {.name = "a word longer than a post fails",
       .args = {"x-thread/thread", "--json"},
       .stdin_data = std::string(300, 'w') + "\n",
       .out = contains("      \"status\": \"FAIL\",\n      \"check\": \"FITS\",\n      \"detail\": \"post(s) [1] are over 280. "
                       "X will not post them.\"\n"),
       .exit_code = 1},
      {.name = "numbered posts, a sentence cut at words, an early link",
       .args = {"x-thread/thread", "--number", "--limit", "60"},
       .stdin_data = "A thread on pricing and why it matters.\n\nSee https://a.com now.\n\n"
                     "One two three four five six seven eight nine ten eleven twelve thirteen fourteen.\n\n"
                     "Follow for more?\n",
       .out = contains("  WARN  POST 1     opens on \"thread\"."),
       .exit_code = 0},
      {.name = "posts that crowd the limit",
       .args = {"x-thread/thread"},
       .stdin_data = [] {
         std::string p = "word", d;
         // Starting at 1 because the first word is already there, this gives 50 words and 49
         // spaces, 249 characters. That is under 280 but above 238, the point where the last 15%
         // of the limit begins, so the post counts as crowded.
         for (int i = 1; i < 50; ++i) p += " word";
         for (int i = 0; i < 4; ++i) {
           // The blank line goes only between paragraphs. Two of these paragraphs would weigh 500
           // together, so each has to be a post of its own, which gives the "4 of 4" in the
           // expected note.
           if (i) d += "\n\n";
           d += p;
         }
         return d;
       }(),
       .out = contains("  NOTE  PACE       4 of 4 posts are within 15% of the limit. Threads that get read to the end "
                       "have short posts in them. One idea per post, then stop.\n")},
      {.name = "separator lines only", .args = {"x-thread/thread"}, .stdin_data = "---\n----\n",
       .out = contains("THREAD  \xc2\xb7  0 posts  \xc2\xb7  0 weighted characters\n"), .exit_code = 0},
      {.name = "nothing to thread", .args = {"x-thread/thread"}, .stdin_data = "\n",
       .err = exact("nothing to thread\n"), .exit_code = 2},
  });
}

// Unlike the post counter, the caption tool can return 1 without a FAIL: the case with the search
// terms shows only PASS and WARN lines and still expects 1. An empty file is linted, not refused.
// Lengths include inner newlines but not the final one, so the 21 characters before the x run and
// the 2180 after them make 2201, one over the cap. Keywords are trimmed and matched without regard
// to case, so " Rye" is found in "rye".
TEST(Linters, Caption) {
  // The empty-caption case compares the whole output with exact, so the width of this line matters
  // as much as the words do.
  const std::string rule(62, '=');
  zt::run_cli_cases({
      {.name = "an empty caption",
       .args = {"ig-caption/caption", "c.txt"},
       .files = {{"c.txt", ""}},
       .out = exact("\nCAPTION LINT  \xc2\xb7  0 / 2200 chars  \xc2\xb7  0 hashtags  \xc2\xb7  0 ask(s)\n" + rule +
                    "\n\n  WHAT THE FEED SHOWS\n  +------------------------------------------------------+\n"
                    "  |                                                      |\n"
                    "  +-------------------------------- (whole caption fits) +\n\n"
                    "  PASS  LENGTH            0 / 2200 characters\n"
                    "  FAIL  FIRST LINE        the caption opens on a blank line\n"
                    "  WARN  HOOK IS CONCRETE  0 number(s) or name(s) in the visible window - nothing checkable before "
                    "the tap\n"
                    "  PASS  HASHTAGS          0 tag(s)\n  PASS  TAG PLACEMENT     no tags to place\n"
                    "  PASS  LINKS             no dead links in the body\n"
                    "  WARN  ONE ASK           no call to action. Decide what this post is for\n"
                    "  PASS  EMOJI             0 emoji, 0.0 per 100 characters\n" +
                    std::string(62, '-') + "\n  VERDICT  FIX\n\n"),
       .exit_code = 1},
      {.name = "window, tags, an ask and search terms",
       .args = {"ig-caption/caption", "--truncate", "30", "--keywords", "sourdough, Rye,spelt"},
       .stdin_data = "Sourdough rye loaf, day 3 of 30 in Berlin.\nSave this for Monday.\n\n#bread #rye #baking",
       .out = contains("  | Sourdough rye loaf, day 3 of 3                       |\n"
                       "  +-------------------------------------------- ... more +\n\n"
                       "  PASS  LENGTH            85 / 2200 characters\n"
                       "  WARN  FIRST LINE        42 characters, so it gets cut at 30 mid-thought. Fine if the cut is a "
                       "cliffhanger, bad if it is a subordinate clause\n"
                       "  PASS  HOOK IS CONCRETE  2 number(s) or name(s) in the visible window\n"
                       "  PASS  HASHTAGS          3 tag(s): #bread #rye #baking\n"
                       "  PASS  TAG PLACEMENT     tags are below the fold\n"
                       "  PASS  LINKS             no dead links in the body\n"
                       "  PASS  ONE ASK           one call to action: save this\n"
                       "  PASS  EMOJI             0 emoji, 0.0 per 100 characters\n"
                       "  WARN  SEARCH TERMS      2/3 present, 2 in the visible window. Missing: spelt\n"),
       .exit_code = 1},
      {.name = "generic tags, two asks and dense emoji as json",
       .args = {"ig-caption/caption", "--json"},
       .stdin_data = "DM me or save this \xe2\x9d\xa4\xef\xb8\x8f\n#viral #love #reels #fyp",
       .out = contains("      \"check\": \"HASHTAGS\",\n      \"status\": \"WARN\",\n      \"detail\": \"4 tags, 4 of them "
                       "generic (#viral, #love, #reels). Those describe nothing\"\n"),
       .exit_code = 1},
      {.name = "over the cap and six tags",
       .args = {"ig-caption/caption"},
       .stdin_data = "Hi #a #b #c #d #e #f " + std::string(2180, 'x') + "\n",
       .out = contains("  FAIL  LENGTH            2201 / 2200 characters, 1 over the limit\n"),
       .exit_code = 1},
      {.name = "six tags fail", .args = {"ig-caption/caption"}, .stdin_data = "Hi #a #b #c #d #e #f\n",
       .out = contains("  FAIL  HASHTAGS          6 tags, over Instagram's cap of 5. Tags past the fifth do not count "
                       "and the block reads as old\n"),
       .exit_code = 1},
      {.name = "a ready caption", .args = {"ig-caption/caption"},
       .stdin_data = "I baked 40 loaves in March and 3 failed.\nSave this for your next bake.\n",
       .out = contains("  VERDICT  READY\n"), .exit_code = 0},
      {.name = "a non-integer truncate", .args = {"ig-caption/caption", "--truncate", "x"},
       .err = contains("caption: error: argument --truncate: invalid int value: 'x'\n"), .exit_code = 2},
  });
}

// Title and thumbnail are compared without regard to case, so "AI" in both is reported as "ai".
// Three all-caps words exceed the ceiling of two, and a title of 41 characters is one too long for
// the 40 that the mobile preview shows. With a file the output is ranked, not in file order: the
// title with the 73% stands second in the file and first in the JSON. A flag without its value
// ends in an error and exit code 1.
TEST(Linters, Title) {
  // Matched with contains, so the help case depends on this one passage and not on the rest of the
  // text.
  const std::string doc_tail = "tail, a mobile one can lose the subject.\n\n";
  zt::run_cli_cases({
      {.name = "the worked pairing",
       .args = {"master-virality/title", "--title", "I Let AI Run My Channel for 30 Days", "--cover", "AI RAN IT"},
       .out = exact("\n  \"I Let AI Run My Channel for 30 Days\"\n  35 chars   score 94/100\n"
                    "    x  duplicate    thumbnail repeats the title on ai - the thumbnail should say what the title "
                    "does not\n"
                    "    ok              35 characters, inside the 60-character desktop cut\n"
                    "    ok              carries a concrete figure (30)\n\n")},
      {.name = "a ranked file as json",
       .args = {"yt-package/title", "titles.txt", "--json"},
       .files = {{"titles.txt", "How To Make The Most AMAZING Thumbnails EVER (NO CLICKBAIT)\n\n"
                                "Why did 73% of my uploads flop in 2024?\nthe best way to grow\n"}},
       .out = contains("[\n {\n  \"title\": \"Why did 73% of my uploads flop in 2024?\",\n  \"chars\": 39,\n"
                       "  \"score\": 100,")},
      {.name = "mobile cut and a five-word thumbnail",
       .args = {"master-virality/title", "--title", std::string(41, 'a'), "--thumb", "one two three four five", "--json"},
       .out = contains("  \"chars\": 41,\n  \"score\": 66,\n  \"issues\": [\n   [\n    \"mobile\",\n"
                       "    \"a mobile feed shows about \\\"" + std::string(40, 'a') + "...\\\" - check the subject "
                       "survives\"\n   ],")},
      {.name = "three all-caps words",
       .args = {"master-virality/title", "--title", "NEW HUGE DEAL now"},
       .out = contains("  17 chars   score 62/100\n"
                       "    x  shouting     3 all-caps words - two is the ceiling before it reads as spam\n"
                       "    x  vague        huge - swap for a number, a name or a date\n")},
      {.name = "an empty title scores 76",
       .args = {"master-virality/title", "--title", ""},
       .out = contains("  0 chars   score 76/100\n")},
      {.name = "help", .args = {"master-virality/title", "x", "-h"}, .out = contains(doc_tail)},
      {.name = "no file", .args = {"yt-package/title", "-h"},
       .out = contains("    zolva-server tool yt-package/title --title \"...\" --json\n"), .exit_code = 1},
      {.name = "thumb without its text", .args = {"master-virality/title", "--title", "x", "--thumb"},
       .err = exact("master-virality/title: IndexError: list index out of range\n"), .exit_code = 1},
  });
}

}  // namespace
