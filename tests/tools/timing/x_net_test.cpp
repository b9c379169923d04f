// x-viral/pull and x-plan/weights against stand-ins of X's oEmbed service and
// GitHub, inside the private test network (never a real host); and what they
// do with the network switched off.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/test_net.h"

namespace {

using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;

// These three names are both the hosts that start() hands to the test network and the keys of the
// site description, so a page filed under another spelling would not belong to any host the
// network was started with.
const char* const OEMBED_HOST = "publish.twitter.com";
const char* const RAW_HOST = "raw.githubusercontent.com";
const char* const API_HOST = "api.github.com";
// Compared in full with the user-agent header of the first logged request, so a change of wording
// in the tool has to be made here too.
const char* const PULL_UA = "ZolvaSwipe/1.0 (+https://zolva.dev/tools)";

// Serves two levels: the body of a single answer, and the whole site description handed to
// start(). An embed body is therefore encoded twice, first as the answer's text and then as a
// string inside the site.
std::string json(const Val& v) { return vove::dumps(v, vove::DumpOpts()); }

// The body is plain text and not a value, which lets a test serve something that is no JSON at
// all, such as "oops", or an empty body with an error status.
Val page(int status, const std::string& body) { return vove::obj({{"status", status}, {"body", body}}); }

// Builds the request target the pull is expected to send, query included. Only the fixed parts are
// percent-encoded; account and id go in as they are, so they must need no encoding. For "ann" and
// "1" the url parameter reads https%3A%2F%2Fx.com%2Fann%2Fstatus%2F1: the x.com form, whatever
// form the user typed.
std::string oembed_path(const std::string& account, const std::string& id) {
  return "/oembed?url=https%3A%2F%2Fx.com%2F" + account + "%2Fstatus%2F" + id + "&omit_script=true&dnt=true";
}

// Returns null where the test network is not supported, and the caller must check that before
// using it. The skip itself has to stand in the test body, because GTEST_SKIP only returns from
// the function it is written in.
std::unique_ptr<zt::TestNet> start(const std::string& site) {
  std::string why;
  if (!zt::test_net_supported(&why)) return nullptr;
  return std::make_unique<zt::TestNet>(std::vector<std::string>{OEMBED_HOST, RAW_HOST, API_HOST}, site);
}

// Follows the count of skipped posts in every summary, hence the leading space: "2 pulled, 1" plus
// this tail makes the full line.
const char* const SUMMARY_TAIL = " skipped. Now fill in the views column from the posts themselves, then run swipe.py.\n";
// Thirteen columns. The pull leaves views, likes, replies and reposts empty, which is why the
// expected rows have five tabs in a row between the word count and the hook.
const char* const HEADER = "url\taccount\tname\tdate\tformat\tlines\twords\tviews\tlikes\treplies\treposts\thook\ttext\n";

// Follows three kinds of answer through one run: a full embed, a 404 and an embed without a url.
// The sheet goes to stdout and the progress lines to stderr, and the request log is checked
// afterwards for order, headers and pauses.
TEST(PullLive, LinkPictureAndMissingPosts) {
  // The entity becomes "&" and the <br> a line break, so the text has 2 lines and 8 words, with
  // "&" and the link counted as words. The date is the text of the last link, outside the
  // paragraph.
  const std::string ann_html =
      "<blockquote class=\"twitter-tweet\"><p lang=\"en\" dir=\"ltr\">How I grew &amp; shipped<br>line two "
      "<a href=\"https://t.co/abc\">https://t.co/abc</a></p>&mdash; Ann (@ann) "
      "<a href=\"https://twitter.com/ann/status/1?ref_src=twsrc%5Etfw\">January 4, 2025</a></blockquote>\n";
  // The picture link makes the format "media" and is then left out of the text, so the row shows
  // "Look at this" with 3 words.
  const std::string bo_html =
      "<blockquote><p>Look at this <a href=\"https://t.co/pic\">pic.twitter.com/xyz</a></p>&mdash; Bo "
      "<a href=\"https://twitter.com/bo/status/3\">May 1, 2025</a></blockquote>";
  Val pages = Val::dict();
  pages.d->set(oembed_path("ann", "1"),
               page(200, json(vove::obj({{"url", "https://twitter.com/ann/status/1"},
                                         {"author_name", "Ann"},
                                         {"html", ann_html}}))));
  // A 404 is reported as deleted, private, or protected and adds no row to the sheet, but it still
  // takes its number, 2/3, in the progress lines.
  pages.d->set(oembed_path("bo", "2"), page(404, "{}"));
  pages.d->set(oembed_path("bo", "3"), page(200, json(vove::obj({{"author_name", "Bo"}, {"html", bo_html}}))));
  auto net = start(json(vove::obj({{OEMBED_HOST, pages}})));
  if (!net) GTEST_SKIP() << "no test network here";
  // The file repeats post 1 under another account and on the former domain;
  // the first occurrence wins and every address comes out canonical.
  net->run_cases({{"a link post, a missing post and a picture post",
                   {"x-viral/pull", "urls.txt", "https://mobile.x.com/bo/status/3"},
                   "",
                   {{"urls.txt", "see https://www.twitter.com/ann/statuses/1?s=20 and https://x.com/other/status/1\n"
                                 "https://x.com/bo/status/2/photo/1\n"}},
                   exact(std::string(HEADER) +
                         "https://twitter.com/ann/status/1\t@ann\tAnn\tJanuary 4, 2025\tlink\t2\t8\t\t\t\t\t"
                         "How I grew & shipped\tHow I grew & shipped \xe2\x8f\x8e line two https://t.co/abc\n"
                         "https://x.com/bo/status/3\t@bo\tBo\tMay 1, 2025\tmedia\t1\t3\t\t\t\t\tLook at this\tLook at this\n"),
                   exact("    1/3  @ann              How I grew & shipped\n"
                         "    2/3  skipped: deleted, private, or protected  https://x.com/bo/status/2\n"
                         "    3/3  @bo               Look at this\n\n2 pulled, 1" +
                         std::string(SUMMARY_TAIL)),
                   0}});
  const Val reqs = vove::loads(net->requests_json());
  // Four addresses go in and three requests come out, since the repeat of post 1 is dropped before
  // anything is fetched. This is an ASSERT because the lines below index up to the third entry.
  ASSERT_EQ(reqs.l->size(), 3u);
  // Requests keep the order of the arguments: the posts found in urls.txt come first, then the
  // address from the command line. The one between these two is the 404.
  EXPECT_EQ(vove::S((*reqs.l)[0], "path"), oembed_path("ann", "1"));
  EXPECT_EQ(vove::S((*reqs.l)[2], "path"), oembed_path("bo", "3"));
  EXPECT_EQ(vove::S(vove::get((*reqs.l)[0], "headers"), "user-agent"), PULL_UA);
  EXPECT_TRUE(vove::get((*reqs.l)[0], "tls").b);
  // At least the one-second pause between requests, never less.
  for (size_t k = 1; k < 3; ++k)
    EXPECT_GE(vove::get((*reqs.l)[k], "time").f - vove::get((*reqs.l)[k - 1], "time").f, 0.95);
}

// Each id from 4 to 9 fails in its own way, and each failure costs only its own post. With nothing
// pulled the output is still a valid empty JSON list and the exit code is 0.
TEST(PullLive, SkipsOfEveryKind) {
  Val pages = Val::dict();
  pages.d->set(oembed_path("a", "4"), page(403, ""));
  // Not JSON at all, so the reason shown is the decoder's message for the very first character.
  pages.d->set(oembed_path("a", "5"), page(200, "oops"));
  // A status without a wording of its own is shown by number, as "HTTP 429"; 403 and 404 have
  // their own texts.
  pages.d->set(oembed_path("a", "6"), page(429, ""));
  // Valid JSON of the wrong shape: a list where an object is needed. The reason is worded as
  // Python words it, and the test holds the tool to that text exactly.
  pages.d->set(oembed_path("a", "7"), page(200, "[]"));
  pages.d->set(oembed_path("a", "8"), page(200, json(vove::obj({{"html", 5}}))));
  // The url in the answer is no post address and the html is empty, so the reason is that of a
  // pattern search that found nothing. The skip line still names the address that was requested.
  pages.d->set(oembed_path("a", "9"), page(200, json(vove::obj({{"url", "https://example.com/x"}, {"html", ""}}))));
  auto net = start(json(vove::obj({{OEMBED_HOST, pages}})));
  if (!net) GTEST_SKIP() << "no test network here";
  std::string urls;
  // The addresses go in on stdin, which the pull reads here without a "-" because the command line
  // names no address. Their order decides the numbers 1/6 to 6/6.
  for (int id = 4; id <= 9; ++id) urls += "https://x.com/a/status/" + std::to_string(id) + "\n";
  net->run_cases({{"every post skipped, the run goes on and ends with 0",
                   {"x-viral/pull", "--json", "--delay", "0.2"},
                   urls,
                   {},
                   exact("[]\n"),
                   exact("    1/6  skipped: not embeddable  https://x.com/a/status/4\n"
                         "    2/6  skipped: Expecting value: line 1 column 1 (char 0)  https://x.com/a/status/5\n"
                         "    3/6  skipped: HTTP 429  https://x.com/a/status/6\n"
                         "    4/6  skipped: 'list' object has no attribute 'get'  https://x.com/a/status/7\n"
                         "    5/6  skipped: expected string or bytes-like object, got 'int'  https://x.com/a/status/8\n"
                         "    6/6  skipped: 'NoneType' object has no attribute 'group'  https://x.com/a/status/9\n"
                         "\n0 pulled, 6" +
                         std::string(SUMMARY_TAIL)),
                   0}});
}

// Checks two rules at once: the trailing ellipsis marks a cut-off post, and "long" wins over
// "media" although a picture link is present; and control characters are removed before the text
// is printed.
TEST(PullLive, LongPostsAndControlCharacters) {
  Val pages = Val::dict();
  // Other people's text: a tab, an escape sequence and an ellipsis; a name
  // that is a number.
  pages.d->set(oembed_path("c", "10"),
               page(200, json(vove::obj({{"author_name", 7},
                                         {"html", "<p>Long\tstory \x1b[31mred <a href=\"x\">pic.x.com/q</a>"
                                                  "\xe2\x80\xa6</p>"}}))));
  auto net = start(json(vove::obj({{OEMBED_HOST, pages}})));
  if (!net) GTEST_SKIP() << "no test network here";
  // The two outputs treat the tab differently. In the sheet it becomes a space, since a real one
  // would shift the columns, while the progress line keeps it. The escape byte is dropped from
  // both and leaves "[31mred" behind, so the text counts 4 words: Long, story, [31mred and the
  // ellipsis. The numeric name 7 is written as text.
  net->run_cases(
      {{"a long post with a picture is long; control characters never reach the sheet",
        {"x-viral/pull", "https://x.com/c/status/10"},
        "",
        {},
        exact(std::string(HEADER) + "https://x.com/c/status/10\t@c\t7\t\tlong\t1\t4\t\t\t\t\tLong story [31mred \xe2\x80\xa6\t"
                                    "Long story [31mred \xe2\x80\xa6\n"),
        exact("    1/1  @c                Long\tstory [31mred \xe2\x80\xa6\n\n1 pulled, 0" + std::string(SUMMARY_TAIL)),
        0}});
}

// Needs no test network and so runs on every machine: the cases either switch the network off or
// end before the first request.
TEST(Pull, WithoutTheNetwork) {
  // Given to the cases that have usable addresses. The last three cases do without it, because
  // they stop earlier: no address found, no such file, or a bad argument.
  const std::vector<std::pair<std::string, std::string>> off = {{"ZOLVA_TOOL_OFFLINE", "1"}};
  // The cap works like a Python slice from the start of the list. With 3 addresses, 0 keeps none
  // and -2 keeps the first 3 - 2 = 1, so the progress line says 1/1. Account names may have at
  // most fifteen characters, which rules out the sixteen-letter one. Exit code 2 means unusable
  // arguments or no address, 1 a file that cannot be read.
  const std::vector<CliCase> cases = {
      {"the network switched off: the post is skipped with the reason",
       {"x-viral/pull", "https://x.com/a/status/1"},
       "",
       {},
       exact(HEADER),
       exact("    1/1  skipped: <urlopen error network is off (ZOLVA_TOOL_OFFLINE=1)>  https://x.com/a/status/1\n\n"
             "0 pulled, 1" + std::string(SUMMARY_TAIL)),
       0,
       {},
       off},
      {"a cap of 0: no request, the header and the summary",
       {"x-viral/pull", "--max", "0", "-"},
       "https://x.com/a/status/1 https://x.com/b/status/2 https://twitter.com/c/status/3",
       {},
       exact(HEADER),
       exact("3 URLs, capped at 0. This reads posts you picked; it is not a crawler. Run it again on the rest if you "
             "mean it.\n\n0 pulled, 0" + std::string(SUMMARY_TAIL)),
       0,
       {},
       off},
      {"a negative cap keeps all but that many",
       {"x-viral/pull", "--max", "-2", "--json"},
       "https://x.com/a/status/1 https://x.com/b/status/2 https://twitter.com/c/status/3",
       {},
       exact("[]\n"),
       exact("3 URLs, capped at -2. This reads posts you picked; it is not a crawler. Run it again on the rest if you "
             "mean it.\n    1/1  skipped: <urlopen error network is off (ZOLVA_TOOL_OFFLINE=1)>  "
             "https://x.com/a/status/1\n\n0 pulled, 1" + std::string(SUMMARY_TAIL)),
       0,
       {},
       off},
      {"no post URL at all", {"x-viral/pull", "-", "-"}, "https://x.com/home and a name longer than fifteen: "
       "https://x.com/abcdefghijklmnop/status/1", {}, exact(""),
       exact("no post URLs found: give x.com/.../status/... addresses, on the command line, in a file or on stdin\n"), 2},
      {"a word without a scheme is a file name", {"x-viral/pull", "x.com/a/status/1"}, "", {}, exact(""),
       exact("x-viral/pull: OSError: [Errno 2] No such file or directory: 'x.com/a/status/1'\n"), 1},
      {"a cap that is no int", {"x-viral/pull", "--max", "many"}, "", {}, exact(""),
       contains("pull: error: argument --max: invalid int value: 'many'\n"), 2},
  };
  zt::run_cli_cases(cases);
}

// Fourteen entries, of which eight are read, giving seven names. Dropped are the name without the
// Weight suffix, the exponent 1e3, the i64 type, the empty label, the plus sign and "4." with no
// digit after the dot. The second ReplyWeight replaces 27 with 13.5, and the bare Weight yields an
// empty name. Spaces and line breaks between the parts do not matter.
const char* const PARAMS =
    "// weights\n"
    "param!(FavoriteWeight, f64, \"like\", 1.0)\n"
    "param!(ReplyWeight, f64, \"reply\", 27.0)\n"
    "param!( ReplyWeight , f64 , \"again\" , 13.5 )\n"
    "param!(BidirectionalFollowReplyWeightBoost, f64, \"mutuals\", 75.0)\n"
    "param!(ReportWeight, f64, \"report\", -369.0)\n"
    "param!(NewThingWeight, f64, \"unknown\", 2.0)\n"
    "param!(Other, f64, \"no suffix\", 9.0)\n"
    "param!(ExpWeight, f64, \"exp\", 1e3)\n"
    "param!(IntWeight, i64, \"int\", 5)\n"
    "param!(EmptyWeight, f64, \"\", 4.0)\n"
    "param!(PlusWeight, f64, \"plus\", +4.0)\n"
    "param!(DotWeight, f64, \"dot\", 4.)\n"
    "param!(Weight, f64, \"bare\", 0.25)\n"
    "param!(\n    ProfileClickWeight,\n    f64,\n    \"multi line\",\n    0.0\n)\n";

const char* const RAW_PATH = "/xai-org/x-algorithm/main/home-mixer/params/param.rs";
// Asks for a single commit touching the file; GitHub lists the newest first, so that one gives the
// date of the last change.
const char* const COMMITS_PATH = "/repos/xai-org/x-algorithm/commits?path=home-mixer/params/param.rs&per_page=1";
// The tool shows the first ten characters of the date and the first seven of the sha: "2026-10-01
// (commit 0123456)".
const char* const COMMITS = R"([{"sha": "0123456789abcdef", "commit": {"committer": {"date": "2026-10-01T12:00:00Z"}}}])";

// Takes the two answers separately, so that a test can break either the weights file or the commit
// lookup and leave the other in order.
std::string github(const Val& raw, const Val& commits) {
  return json(vove::obj({{RAW_HOST, vove::obj({{RAW_PATH, raw}})}, {API_HOST, vove::obj({{COMMITS_PATH, commits}})}}));
}

const char* const FOOTER =
    "------------------------------------------------------------------------------\n"
    "  These multiply the PREDICTED probability of each action for each viewer, not\n"
    "  counts. X's own comment in the file: reading the ratios as count equivalences\n"
    "  is \"incorrect\". Read the direction: write things people reply to, quote and\n"
    "  send to one person. Avoid what gets you muted or marked not interested.\n"
    "  Source: github.com/xai-org/x-algorithm/blob/main/home-mixer/params/param.rs\n\n";

TEST(WeightsLive, LiveFileAndFallbacks) {
  auto net = start(github(page(200, PARAMS), page(200, COMMITS)));
  if (!net) GTEST_SKIP() << "no test network here";
  // The table has only known actions with a weight other than zero, sorted by weight and divided
  // by the like: 13.5 / 1 gives 13.5x. NewThing, the empty name and ProfileClick at 0 are
  // therefore missing there but present in the JSON, which keeps the order of the file. Reply
  // holds its early place with its later value.
  net->run_cases({
      {"live weights, the last commit's date",
       {"x-plan/weights"},
       "",
       {},
       exact("\nX FOR YOU RANKER  \xc2\xb7  action weights  \xc2\xb7  live from GitHub, last changed 2026-10-01 (commit "
             "0123456)\n" + std::string(78, '=') + "\nREWARDED" + std::string(34, ' ') + "weight   vs a like\n"
             "  + added to a reply between mutuals            75     75.0x\n"
             "  reply                                       13.5     13.5x\n"
             "  like                                           1      1.0x\n\nPUNISHED\n"
             "  report                                      -369\n" + FOOTER),
       exact(""),
       0},
      {"the JSON keeps unknown names and zero weights; first position, last value",
       {"x-plan/weights", "--json"},
       "",
       {},
       exact("{\n  \"source\": \"live from GitHub\",\n  \"date\": \"2026-10-01 (commit 0123456)\",\n  \"weights\": {\n"
             "    \"Favorite\": 1.0,\n    \"Reply\": 13.5,\n    \"BidirectionalFollowReplyWeightBoost\": 75.0,\n"
             "    \"Report\": -369.0,\n    \"NewThing\": 2.0,\n    \"\": 0.25,\n    \"ProfileClick\": 0.0\n  }\n}\n"),
       exact(""),
       0},
  });
  const Val reqs = vove::loads(net->requests_json());
  // Two runs with two requests each, the weights file first and then its commit, all in one log.
  ASSERT_EQ(reqs.l->size(), 4u);
  EXPECT_EQ(vove::S((*reqs.l)[0], "path"), RAW_PATH);
  EXPECT_EQ(vove::S((*reqs.l)[1], "path"), COMMITS_PATH);
  EXPECT_EQ(vove::S(vove::get((*reqs.l)[1], "headers"), "user-agent"), "ZolvaWeights/1.0");

  net->reset_requests();
  // set_site changes the answers of the running network. An object where a list is expected costs
  // only the date: the weights still count as live and nothing is written to stderr.
  net->set_site(github(page(200, PARAMS), page(200, "{}")));
  net->run_cases({{"a commit answer of the wrong shape: unknown date", {"x-plan/weights", "--json"}, "", {},
                   contains("  \"source\": \"live from GitHub\",\n  \"date\": \"unknown date\",\n"), exact(""), 0}});
  net->set_site(github(page(200, PARAMS), page(200, R"([{"sha": 5, "commit": {"committer": {"date": "x"}}}])")));
  net->run_cases({{"a sha that is no text: unknown date", {"x-plan/weights", "--json"}, "", {},
                   contains("  \"date\": \"unknown date\",\n"), exact(""), 0}});
  // Without the weights file the commit answer is of no use, even though it is served: the date
  // printed is the snapshot's own. The fallback is a normal result with exit code 0, and only
  // stderr tells the reason.
  net->set_site(github(page(404, "no"), page(200, COMMITS)));
  net->run_cases({{"the raw file missing: the snapshot, with the reason", {"x-plan/weights", "--json"}, "", {},
                   contains("  \"source\": \"offline snapshot\",\n  \"date\": \"2026-09-29 (commit a707cc2)\",\n"),
                   exact("could not read the live file (HTTP Error 404: Not Found). Showing the snapshot instead.\n"), 0}});
  // The file arrives with status 200, but its one entry lacks the Weight suffix. An empty result
  // is treated like a failed download, so the user gets the snapshot and not an empty table.
  net->set_site(github(page(200, "param!(Other, f64, \"x\", 1.0)\n"), page(200, COMMITS)));
  net->run_cases({{"a live file without weights: the snapshot", {"x-plan/weights"}, "", {},
                   contains("  share by copying the link                     20     40.0x\n"),
                   exact("could not read the live file (no weights parsed; the file format may have changed). Showing "
                         "the snapshot instead.\n"),
                   0}});
  // The runs above have filled the log, so it must be emptied here for the count of 0 below to
  // speak of --offline alone.
  net->reset_requests();
  net->run_cases({{"--offline makes no request", {"x-plan/weights", "--offline"}, "", {},
                   contains("offline snapshot, last changed 2026-09-29 (commit a707cc2)\n"), exact(""), 0}});
  EXPECT_EQ(vove::loads(net->requests_json()).l->size(), 0u);
}

TEST(Weights, Snapshot) {
  // The ratio column divides by the snapshot's like weight of 0.5: 20 / 0.5 = 40.0x, and 0.07 /
  // 0.5 = 0.14 is shown as 0.1x. Punishments carry no ratio and start with the most negative.
  // ProfileClick is 0.0, so it shows up in the JSON case but in neither section of the table.
  const std::vector<CliCase> cases = {
      {"the snapshot's two sections",
       {"x-plan/weights", "--offline"},
       "",
       {},
       exact("\nX FOR YOU RANKER  \xc2\xb7  action weights  \xc2\xb7  offline snapshot, last changed 2026-09-29 (commit "
             "a707cc2)\n" + std::string(78, '=') + "\nREWARDED" + std::string(34, ' ') + "weight   vs a like\n"
             "  share by copying the link                     20     40.0x\n"
             "  + added to a reply between mutuals            15     30.0x\n"
             "  reply                                          5     10.0x\n"
             "  share by DM                                    5     10.0x\n"
             "  quote                                          5     10.0x\n"
             "  follow the author                              4      8.0x\n"
             "  share (any)                                    2      4.0x\n"
             "  repost                                         1      2.0x\n"
             "  like                                         0.5      1.0x\n"
             "  time spent after clicking in                 0.4      0.8x\n"
             "  click into the post                          0.3      0.6x\n"
             "  open a link                                  0.2      0.4x\n"
             "  open a video                                0.07      0.1x\n"
             "  expand a photo                              0.05      0.1x\n"
             "  stop and read (dwell)                       0.05      0.1x\n\nPUNISHED\n"
             "  report                                      -234\n"
             "  mute the author                            -58.8\n"
             "  \"not interested\"                          -47.52\n"
             "  block the author                           -31.2\n"
             "  scroll straight past                       -0.02\n" + FOOTER),
       exact(""),
       0},
      {"the network switched off: the reason, then the snapshot as JSON",
       {"x-plan/weights", "--json"},
       "",
       {},
       contains("    \"ProfileClick\": 0.0,\n"),
       exact("could not read the live file (<urlopen error network is off (ZOLVA_TOOL_OFFLINE=1)>). Showing the "
             "snapshot instead.\n"),
       0,
       {},
       {{"ZOLVA_TOOL_OFFLINE", "1"}}},
      {"an unknown option", {"x-plan/weights", "--live"}, "", {}, exact(""),
       exact("usage: weights [-h] [--json] [--offline]\nweights: error: unrecognized arguments: --live\n"), 2},
  };
  zt::run_cli_cases(cases);
}

}  // namespace
