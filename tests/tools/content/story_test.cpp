// One creator's week in one working folder: pasted posts and a downloaded
// playlist collected into a swipe file, outliers ranked, reel and X swipe
// reports written, the hooks of a script scored, a draft run through the
// detection panel and the humanizer, then a thread, a title and a caption
// linted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_util.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The rows mix number and date styles on purpose: 12K, 9.5K views, 11,200 and 1.2M must become
// 12000, 9500, 11200 and 1200000. The median of these four is (11200 + 12000) / 2 = 11600, and
// 1200000 / 11600 gives the 103.45x expected later. @bob has a single row here, which is why the
// first step warns that he is under 4.
const char* const PASTED = R"(# copied from the shorts shelf
creator | views | hook | url | duration | date
@ann | 12K | Stop buying coffee | https://www.youtube.com/shorts/ann00001 | 0:31 | 2026-01-05
@ann | 9.5K views | I quit my job to film shorts | https://www.youtube.com/shorts/ann00002 | 0:45 | Jan 9, 2026
@ann | 11,200 | Three pans you need | https://www.youtube.com/shorts/ann00003 | 0:28 | 2026-01-12
@ann | 1.2M | You are losing $400 a month on rent | https://www.youtube.com/shorts/ann00004 | 0:39 | 2026-01-20
@bob | 800 | Here is my desk setup | https://www.tiktok.com/@bob/video/1 | 22 | 20260102
)";

// Entries have no account field; @bob appears only at the top level and in the links. The last
// entry is the desk setup video already pasted, with ?lang=en added to its link, and it must merge
// with the earlier row: 5 + 4 - 1 = 8 posts. @bob then has 700, 800, 900 and 24000, median 850,
// hence 28.24x. Counted twice, the 800 would become the median and the multiple 30.
const char* const PLAYLIST = R"({"uploader_id": "@bob", "extractor_key": "TikTok", "entries": [
 {"title": "Stop using this app", "view_count": 900, "webpage_url": "https://www.tiktok.com/@bob/video/2", "duration": 30},
 {"title": "I lost 3 clients in a week", "view_count": 24000, "webpage_url": "https://www.tiktok.com/@bob/video/3", "duration": 41},
 {"title": "My morning routine", "view_count": 700, "webpage_url": "https://www.tiktok.com/@bob/video/4", "duration": 25},
 {"title": "Here is my desk setup", "view_count": 800, "webpage_url": "https://www.tiktok.com/@bob/video/1?lang=en", "duration": 22}
]}
)";

std::string pulled_posts() {
  std::string t = "url\taccount\tformat\tviews\tlikes\treplies\thook\ttext\n";
  // hooks and views are parallel arrays, and the loop bound is a literal 5, so a post must be
  // added in all three places.
  const char* hooks[] = {"I lost 3 clients in a week", "5 things my clients taught me", "Desk tour", "Why I quit",
                         "Morning notes"};
  // The median is 900, so the first post scores 24000 / 900 = 26.7x, the figure expected in the X
  // swipe step.
  const int views[] = {24000, 900, 800, 1200, 700};
  // The format column is left empty, and the report is expected to show such a post as "text".
  // Likes are a twentieth of the views, and every view count here divides evenly.
  for (int i = 0; i < 5; ++i)
    t += "https://x.com/bob/status/" + std::to_string(i) + "\t@bob\t\t" + std::to_string(views[i]) + "\t" +
         std::to_string(views[i] / 20) + "\t" + std::to_string(i) + "\t" + hooks[i] + "\t" + hooks[i] + "\n";
  return t;
}

// The steps form a chain and cannot be reordered or run singly. The first writes posts.json, the
// second appends to it, and the third ranks the result. The humanize step leaves draft.txt and
// clean.txt behind for the comparison that follows. From the reel report on, the other steps bring
// their own input and depend on nothing earlier.
TEST(ContentStory, CollectRankLintAndClean) {
  zt::TempDir dir;
  // The support files have to be in place before the first step, since the formula names in the
  // expected reports come from a library that the swipe tools read from disk.
  for (const auto& [path, text] : content_test::skill()) zt::write_file(dir.file(path), text);
  zt::CmdOptions base;
  base.env = content_test::skill_env();
  // The same hook can be classified differently by each tool: the line about losing $400 is "Money
  // loss" in master-virality and "unclassified" in ig-viral, so expectations must not be copied
  // across. The reel file has no median column and its multiple is over followers, 48000 / 20000 =
  // 2.4. In the thread step the --- line decides the split, so two paragraphs share post 1. They
  // weigh 53 + 2 + 49 = 104, and the appended blank line with "1/2" adds 5, giving 109.
  const std::vector<CliCase> steps = {
      {.name = "collect pasted posts",
       .args = {"master-virality/collect", "pasted.txt", "-o", "posts.json"},
       .files = {{"pasted.txt", PASTED}},
       .err = exact("  wrote posts.json\n\n  collected 5 posts from 2 creators\n      4  @ann\n"
                    "      1  @bob   under 4: swipe will skip it unless you add a median\n\n"),
       .files_after = {{"posts.json", contains("  \"views\": 9500,\n")}}},
      {.name = "append the downloaded playlist",
       .args = {"master-virality/collect", "videos.json", "--append", "-o", "posts.json"},
       .files = {{"videos.json", PLAYLIST}},
       .err = exact("  wrote posts.json\n\n  collected 8 posts from 2 creators\n      4  @ann\n      4  @bob\n\n"),
       .files_after = {{"posts.json", contains("  \"platform\": \"tiktok\",\n  \"followers\": null,")}}},
      {.name = "outliers of the swipe file",
       .args = {"master-virality/swipe", "posts.json"},
       .out = exact("\n  8 videos across 2 channels, outliers at 1.5x or better\n\n"
                    "    103.45x  1,200,000  vs    11,600 median   @ann                   You are losing $400 a month "
                    "on rent\n            Money loss\n"
                    "    28.24x     24,000  vs       850 median   @bob                   I lost 3 clients in a week\n"
                    "            Money loss\n\n  formulas among the outliers\n     2x  Money loss\n\n")},
      {.name = "reel swipe report and file",
       .args = {"ig-viral/swipe", "reels.tsv", "--out", "swipe/reels.md"},
       .files = {{"reels.tsv", "account\tfollowers\tviews\thook\n"
                               "@ann\t20000\t48000\tYou are losing $400 a month on rent\n"
                               "@ann\t20000\t9000\tStop buying coffee\n@bob\t5000\t2500\tI quit my job to film shorts\n"}},
       .out = contains("     2.4x  hook  84  -   unclassified           @ann                48,000\n"),
       .err = exact("wrote swipe/reels.md\n"),
       .files_after = {{"swipe/reels.md", contains("## 2.4x  unclassified  (@ann)\n- views: 48,000  baseline: 20,000\n")}}},
      {.name = "X swipe report and file",
       .args = {"x-viral/swipe", "x.tsv", "--out", "swipe/x.md"},
       .files = {{"x.tsv", pulled_posts()}},
       .out = contains("   26.7x  #1  Confession           one line        text   @bob                24,000 views\n"),
       .err = exact("wrote swipe/x.md\n"),
       .files_after = {{"swipe/x.md", contains("- shape to reuse: I [did the hard thing]. Here is what happened.\n")}}},
      {.name = "hooks of the script",
       .args = {"master-virality/hookscore", "script.txt"},
       .files = {{"script.txt", "# hooks for Friday's short\nYou are losing $400 a month on rent\n"
                                "Stop scrolling, this changes everything\nI quit my job to film shorts\n"}},
       .out = contains("->  84.4 STRONG  You are losing $400 a month on rent\n"
                       "        Money loss \xc2\xb7 payoff LEADS \xc2\xb7 weakest FRONTLOAD (70)\n"
                       "    48.6 WEAK    I quit my job to film shorts\n")},
      {.name = "humanize the draft",
       .args = {"master-virality/humanize", "draft.txt", "-o", "clean.txt", "--report"},
       .files = {{"draft.txt", "In today's fast-paced world, we leverage the power of AI to delve into content.\n"
                               "It is robust \xe2\x80\x94 and it works\xe2\x80\xa6 In conclusion, try it.\n"}},
       .err = contains("wrote clean.txt\n\nHUMANIZE REPORT\n---------------\n"
                       "5 machine artefacts removed, 0 structural tells flagged for rewrite\n"),
       .files_after = {{"clean.txt", exact("we use AI to dig into content.\nIt is robust, and it works... In "
                                           "conclusion, try it.\n")}}},
      {.name = "before and after",
       .args = {"master-virality/detect", "draft.txt", "clean.txt"},
       .out = contains("  15.6 FLAGGED  ->  30.0 FLAGGED   (+14.4)\n\n"),
       .exit_code = 1},
      {.name = "thread",
       .args = {"x-thread/thread", "thread.txt", "--number"},
       .files = {{"thread.txt", "I lost 3 clients in one week. Here is what I changed.\n\nFirst, I stopped sending "
                                "decks. Second, I called.\n\n---\n\nWhat would you do? Follow for the rest.\n"}},
       .out = contains("[1/2]  109/280\nI lost 3 clients in one week. Here is what I changed.\n\nFirst, I stopped "
                       "sending decks. Second, I called.\n\n1/2\n\n[2/2]  44/280\n")},
      {.name = "title",
       .args = {"master-virality/title", "--title", "I Lost 3 Clients in One Week", "--thumb", "FIRED"},
       .out = exact("\n  \"I Lost 3 Clients in One Week\"\n  28 chars   score 100/100\n"
                    "    ok              28 characters, inside the 60-character desktop cut\n"
                    "    ok              carries a concrete figure (3)\n"
                    "    ok              thumbnail and title carry different words\n\n")},
      {.name = "caption",
       .args = {"ig-caption/caption", "cap.txt"},
       .files = {{"cap.txt", "I lost 3 clients in one week.\nHere is what I changed. Save this.\n\n#freelance #sales\n"}},
       .out = contains("  WARN  TAG PLACEMENT     a hashtag is inside the visible window, spending feed space on a "
                       "label\n"),
       .exit_code = 1},
  };
  // Passing the directory makes all steps share one working folder, which lets a step read what an
  // earlier one wrote. Without base the tools would run without the environment prepared above.
  zt::run_cli_cases(steps, dir.path, base);
}

}  // namespace
