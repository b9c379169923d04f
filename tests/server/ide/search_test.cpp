/*
 * Exercises the text search of the IDE from the bottom up: classifying and scanning text in
 * memory, then reading and walking files on disk, then the HTTP route that joins the two. The
 * scanning tests push a query through hits_of and flatten the result with describe, so that a
 * whole result compares as one string. The route tests write projects into the server's data
 * folder, post a JSON body through the fixture and flatten the answer with summary. Offsets differ
 * between the two levels: a hit's column counts from 0 in memory and from 1 in the JSON answer,
 * while lines count from 1 in both.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <set>

#include "server/base/base.h"
#include "server/ide/ide.h"
#include "server/ide/search.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

// The string runs on past the zero byte, so the zero is never simply the last byte. nul_at(8191)
// puts it at the last index inside the 8192-byte window, nul_at(8192) at the first index outside.
std::string nul_at(size_t offset) {
  std::string s(offset + 10, 'x');
  s[offset] = '\0';
  return s;
}

TEST(SearchBinaryTest, OnlyAZeroByteInTheFirst8192BytesMakesABlob) {
  struct Case {
    std::string data;
    bool binary;
  } cases[] = {
      {"", false},
      {"plain text\n", false},
      {std::string("\0", 1), true},
      {nul_at(8191), true},
      {nul_at(8192), false},
      {std::string(9000, 'a') + std::string("\0", 1), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_binary_blob(c.data), c.binary) << c.data.size();
}

// The middle line lists every character that must gain a backslash. The last one holds characters
// that must pass through untouched, including a space, a hyphen and a multi-byte letter.
TEST(SearchQueryTest, EscapingCoversExactlyTheSpecialCharacters) {
  EXPECT_EQ(escape_query("a.b"), "a\\.b");
  EXPECT_EQ(escape_query(".^$|()[]{}*+?\\"), "\\.\\^\\$\\|\\(\\)\\[\\]\\{\\}\\*\\+\\?\\\\");
  EXPECT_EQ(escape_query("-/,#é x"), "-/,#é x");
}

// Compiles the query, then scans the text with a fresh matcher and scratch buffer, so no state
// carries over from one call to the next. A query that does not compile fails the calling test but
// does not end it. Pass end only when it matters how the scan finished.
std::vector<TextHit> hits_of(const std::string& query, bool regex, bool icase, bool word, const std::string& text,
                             ScanEnd* end = nullptr) {
  TextQuery q;
  EXPECT_TRUE(make_text_query(q, query, regex, icase, word)) << query;
  RxMatcher m;
  std::string scratch;
  std::vector<TextHit> hits;
  ScanEnd e = search_text(q, text, 100000, 0, m, scratch, hits);
  if (end) *end = e;
  return hits;
}

// Writes each hit as line:col+len and a trailing space, so no hits give an empty string. Lines
// count from 1 and columns from 0, in bytes: "ab" found in "xab" on the first line is "1:1+2 ".
std::string describe(const std::vector<TextHit>& hits) {
  std::string s;
  for (const TextHit& h : hits)
    s += std::to_string(h.line) + ":" + std::to_string(h.col) + "+" + std::to_string(h.len) + " ";
  return s;
}

// Plain and whole-word queries take the byte-search path; the escaped query
// on the pattern engine is what they must agree with, hit for hit.
TEST(SearchQueryTest, PlainSearchFindsWhatTheEscapedPatternFinds) {
  // The fixed seed makes every run produce the same texts and queries, so a failing round can be
  // repeated.
  std::mt19937 rng(20240611);
  // The pieces are chosen to collide with the rules: both cases of a letter, word and non-word
  // characters, a pattern special, a lone CR, LF and CRLF, and a two-byte letter.
  const std::string alphabet[] = {"a", "A", "b", "B", "_", " ", ".", "(", "\r", "\n", "\r\n", "\xc3\xa9", "1", "ab"};
  const std::string query_alphabet[] = {"a", "A", "b", "_", " ", ".", "(", "\r", "\n", "\xc3\xa9", "1"};
  auto pick = [&](auto& arr) -> const std::string& { return arr[rng() % std::size(arr)]; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int pieces = rng() % 60;
    for (int i = 0; i < pieces; ++i) text += pick(alphabet);
    // Every 50th round adds a line one byte over the 4000-byte line limit and one exactly at it,
    // so both paths must skip the first and search the second. The leading LF keeps the random
    // text from lengthening the first of them.
    if (round % 50 == 0) text += std::string("\n") + std::string(4001, 'a') + "\n" + std::string(4000, 'a');
    std::string query;
    int qlen = 1 + rng() % 3;
    for (int i = 0; i < qlen; ++i) query += pick(query_alphabet);
    // Bit 0 is icase and bit 1 is word, so 0 to 3 run through all four combinations on the same
    // text and query.
    for (int flags = 0; flags < 4; ++flags) {
      bool icase = flags & 1, word = flags & 2;
      std::string fast = describe(hits_of(query, false, icase, word, text));
      std::string slow = describe(hits_of(escape_query(query), true, icase, word, text));
      ASSERT_EQ(fast, slow) << "query [" << query << "] text [" << text << "] icase " << icase << " word "
                            << word;
    }
  }
}

// Whole-word matching means a word boundary at both ends of the entire query. For "a|b" the line
// "ab" gives nothing, whereas boundaries bound to the outer alternatives alone would accept its
// "a". For ".x" the line "a.x" matches, because a boundary lies between "a" and the dot, and " .x"
// does not, because space and dot are both non-word characters. A CR is dropped at the end of a
// line even when no LF follows, but one inside the line counts as a byte of it.
TEST(SearchQueryTest, LinesAndMatchesFollowTheLineRules) {
  struct Case {
    const char* name;
    std::string query;
    bool regex, icase, word;
    std::string text;
    std::string expect;  // line:col+len of every hit
  } cases[] = {
      {"first match of a line only", "ab", false, true, false, "xab ab\nab", "1:1+2 2:0+2 "},
      {"CR is not part of the line", "x$", true, true, false, "ax\r\nbx\r", "1:1+1 2:1+1 "},
      {"CR only at the end is dropped", "a\rb", false, true, false, "a\rb\r\n", "1:0+3 "},
      {"empty match", "z*", true, true, false, "abc\n", "1:0+0 "},
      {"no line after a final LF", "^", true, true, false, "a\nb\n", "1:0+0 2:0+0 "},
      {"empty file", "^", true, true, false, "", ""},
      {"4,001 bytes are skipped but counted", "q", false, true, false, std::string(4000, 'q') + "\n" +
                                                                         std::string(4001, 'q') + "\nq",
       "1:0+1 3:0+1 "},
      {"ASCII folding only", "\xc3\xa9", false, true, false, "\xc3\x89\n\xc3\xa9", "2:0+2 "},
      {"whole word", "cat", false, true, true, "a cat.\nconcat\ncat_x\nCAT", "1:2+3 4:0+3 "},
      {"whole word on an alternation", "a|b", true, true, true, "ab\nx b\na", "2:2+1 3:0+1 "},
      {"word boundary on a non-word query", ".x", false, true, true, "a.x\n .x", "1:1+2 "},
      {"case kept", "error", false, false, false, "ERROR\nerror", "2:0+5 "},
      {"unset back-reference matches empty", "(x)?a\\1", true, false, false, "ba", "1:1+1 "},
      {"empty class", "[]", true, false, false, "[]", ""},
      {"any character class", "a[^]b", true, false, false, "a\rb", "1:0+3 "},
      {"dot stops at CR", "a.b", true, false, false, "a\rb", ""},
      {"\\u escape", "\\u0041", true, false, false, "xA", "1:1+1 "},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(hits_of(c.query, c.regex, c.icase, c.word, c.text)), c.expect)
      << c.name;
}

TEST(SearchQueryTest, ACatastrophicPatternStopsInsteadOfRunningOn) {
  const std::string text = std::string("ac\n") + std::string(3990, 'a') + "!c\nlast ac\n";
  for (const char* pattern : {"(a+)+c", "(a|aa)*c"}) {
    // Starts as Done so that Stopped can only have come from the scan.
    ScanEnd end = ScanEnd::Done;
    std::vector<TextHit> hits = hits_of(pattern, true, true, false, text, &end);
    EXPECT_EQ(end, ScanEnd::Stopped) << pattern;
    EXPECT_EQ(describe(hits), "1:0+2 ") << pattern;
  }
}

TEST(SearchQueryTest, InvalidPatternsAreRefused) {
  for (const char* p : {"(", "a)", "[a", "*a", "a{2,1}", "(*UTF)a", "\\"}) {
    TextQuery q;
    EXPECT_FALSE(make_text_query(q, p, true, true, false)) << p;
  }
  TextQuery q;
  // The same "(" that is refused as a pattern is an ordinary character in a plain query.
  EXPECT_TRUE(make_text_query(q, "(", false, true, false));
}

TEST(ProjectWalkTest, ReadsOnlyRegularFilesWithinTheLimitAndNeverThroughALink) {
  zt::TempDir dir;
  zt::write_file(dir.file("ten"), std::string(10, 't'));
  zt::write_file(dir.file("empty"), "");
  fs::create_symlink(dir.file("ten"), dir.file("link"));
  // A FIFO with no writer would block an ordinary open for reading, so a reader that does not
  // guard against it hangs here instead of failing.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_directories(dir.file("sub"));
  int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The limit is inclusive: ten bytes pass with a maximum of 10. With 9 the read fails outright
  // rather than returning the first nine bytes. An empty file is a success even with a maximum of
  // 0.
  struct Case {
    const char* name;
    size_t max;
    bool ok;
    std::string data;
  } cases[] = {
      {"ten", 10, true, std::string(10, 't')}, {"ten", 9, false, ""}, {"empty", 0, true, ""},
      {"link", 100, false, ""},               {"fifo", 100, false, ""}, {"sub", 100, false, ""},
      {"missing", 100, false, ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that the buffer is replaced on success and emptied on failure;
    // leftover content would otherwise leak from one file into the next.
    std::string out = "junk";
    EXPECT_EQ(read_walk_file(fd, c.name, c.max, out), c.ok) << c.name;
    EXPECT_EQ(out, c.data) << c.name;
  }
  close(fd);
}

TEST(ProjectWalkTest, VisitsRegularFilesOutsideTheSkippedFolders) {
  zt::TempDir dir;
  // Folders are skipped by their full name and at any depth: src/.git is left out, but x.zolva
  // only ends like a skipped name and is visited. A leading dot alone does not exclude a file, as
  // .env shows.
  for (const char* rel : {"a.txt", "src/b.txt", "src/deep/c.txt", ".env", "src/node_modules/x", ".zolva/y",
                          "src/.git/z", "x.zolva/w", "src/.venv/v", ".build/b", "q/.cache/c", "__pycache__/p"})
    zt::write_file(dir.file(rel), "x");
  fs::create_symlink(dir.file("a.txt"), dir.file("link.txt"));
  fs::create_symlink(dir.file("src"), dir.file("srclink"));
  std::set<std::string> seen;
  walk_project_files(dir.path, 100, [&](const WalkFile& f) {
    seen.insert(f.rel);
    return true;
  });
  EXPECT_EQ(seen, (std::set<std::string>{"a.txt", "src/b.txt", "src/deep/c.txt", ".env", "x.zolva/w"}));
  size_t n = 0;
  // The comma expression counts the visit and then returns true to carry on, so here the walk's
  // own limit of 2 ends it. In the next call the false return ends it after one file.
  walk_project_files(dir.path, 2, [&](const WalkFile&) { return ++n, true; });
  EXPECT_EQ(n, 2u);
  n = 0;
  walk_project_files(dir.path, 100, [&](const WalkFile&) { return ++n, false; });
  EXPECT_EQ(n, 1u);
  n = 0;
  // A root that is a regular file or does not exist gives no visits at all. Both calls share n, so
  // either one going wrong shows up.
  walk_project_files(dir.file("a.txt"), 100, [&](const WalkFile&) { return ++n, true; });
  walk_project_files(dir.file("missing"), 100, [&](const WalkFile&) { return ++n, true; });
  EXPECT_EQ(n, 0u);
}

// ---------------------------------------------------------------- the route

struct SearchRoute : ::testing::Test {
  // gtest builds a new fixture object for each test, so each one runs against its own server
  // object.
  zt::Server srv;

  std::string project(const std::string& name) { return srv.data_dir + "/projects/" + name; }
  void put(const std::string& proj, const std::string& rel, const std::string& data) {
    zt::write_file(project(proj) + "/" + rel, data);
  }
  // Checks the status and the JSON content type, on error answers too, and returns the parsed body
  // for the caller to inspect.
  Json search(const std::string& body, int expect_status = 200) {
    auto r = srv.post("/api/ide/search", body);
    EXPECT_EQ(r.status, expect_status) << body << " -> " << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/json; charset=utf-8");
    return parse_json(r.body);
  }
};

// path -> "line:col+len text" per hit, in answer order.
std::string summary(const Json& answer) {
  std::string s;
  for (const Json& f : answer.get("files")->as_array()) {
    s += get_string(f, "path") + " [";
    for (const Json& h : f.get("hits")->as_array())
      s += std::to_string(static_cast<int>(h.get("line")->as_number())) + ":" +
           std::to_string(static_cast<int>(h.get("col")->as_number())) + "+" +
           std::to_string(static_cast<int>(h.get("len")->as_number())) + " " + get_string(h, "text") + ";";
    s += "] ";
  }
  return s;
}

TEST_F(SearchRoute, FindsTextWordsAndPatterns) {
  // The last line ends in CRLF, and the expected text lacks the CR. It also holds "error" twice:
  // the plain query reports the first at column 7, while "error$" can only match the second, at
  // column 13. A "case" value that is not a boolean, such as "yes", behaves as if it were absent.
  put("p", "notes.txt", "a.b\naxb\na cat.\nconcat\nERROR: f(x)\n  two error error\r\n");
  struct Case {
    std::string body;
    std::string expect;
  } cases[] = {
      {R"j({"project":"p","query":"a.b"})j", "notes.txt [1:1+3 a.b;] "},
      {R"j({"project":"p","query":"a.b","regex":true})j", "notes.txt [1:1+3 a.b;2:1+3 axb;] "},
      {R"j({"project":"p","query":"cat","word":true})j", "notes.txt [3:3+3 a cat.;] "},
      {R"j({"project":"p","query":"cat"})j", "notes.txt [3:3+3 a cat.;4:4+3 concat;] "},
      {R"j({"project":"p","query":"error"})j", "notes.txt [5:1+5 ERROR: f(x);6:7+5   two error error;] "},
      {R"j({"project":"p","query":"error","case":true})j", "notes.txt [6:7+5   two error error;] "},
      {R"j({"project":"p","query":"error","case":"yes"})j", "notes.txt [5:1+5 ERROR: f(x);6:7+5   two error error;] "},
      {R"j({"project":"p","query":"f(x)"})j", "notes.txt [5:8+4 ERROR: f(x);] "},
      {R"j({"project":"p","query":"error$","regex":true})j", "notes.txt [6:13+5   two error error;] "},
      {R"j({"project":"p","query":"nothing"})j", ""},
  };
  for (const Case& c : cases) {
    Json a = search(c.body);
    EXPECT_EQ(summary(a), c.expect) << c.body;
    EXPECT_EQ(a.get("truncated")->as_bool(), false);
  }
  Json a = search(R"j({"project":"p","query":"error"})j");
  // Counts hits, at most one per line, so the two occurrences on the last line add only one.
  EXPECT_EQ(a.get("matches")->as_number(), 2);
  EXPECT_EQ(dump_json(search(R"j({"project":"p","query":"zzz"})j")), R"j({"files":[],"matches":0,"truncated":false})j");
}

TEST_F(SearchRoute, RefusesEmptyOverlongAndInvalidQueries) {
  put("p", "a.txt", std::string(500, 'q') + "\n");
  const std::string ok500 = R"j({"project":"p","query":")j" + std::string(500, 'q') + "\"}";
  // 500 bytes is the longest query accepted. The hit reports its full length of 500, although the
  // returned line text is cut to 300 bytes, so len can reach past the end of text.
  EXPECT_EQ(summary(search(ok500)), "a.txt [1:1+500 " + std::string(300, 'q') + ";] ");
  const char* type_something = R"j({"error":"Type something to search for."})j";
  const char* invalid = R"j({"error":"That regular expression is not valid."})j";
  struct Case {
    std::string body;
    const char* error;
  } cases[] = {
      {R"j({"project":"p","query":")j" + std::string(501, 'q') + "\"}", type_something},
      {R"j({"project":"p","query":""})j", type_something},
      {R"j({"project":"p"})j", type_something},
      {R"j({"project":"p","query":5})j", type_something},
      {R"j({"project":"p","query":"(","regex":true})j", invalid},
      {R"j({"project":"p","query":"a)","regex":true,"word":true})j", invalid},
  };
  for (const Case& c : cases) {
    Json a = search(c.body, 400);
    EXPECT_EQ(dump_json(a), c.error) << c.body;
  }
  // A query of blanks is a query.
  put("p", "b.txt", "x  y\n");
  EXPECT_EQ(summary(search(R"j({"project":"p","query":"  "})j")), "b.txt [1:2+2 x  y;] ");
}

TEST_F(SearchRoute, SkipsBinaryLongLinesSkippedFoldersAndLinks) {
  std::string at8191 = std::string(8191, 'a') + std::string(1, '\0') + "\nneedle\n";
  std::string at8192 = std::string(8192, 'a') + std::string(1, '\0') + "\nneedle\n";
  put("p", "bin8191.dat", at8191);
  put("p", "bin8192.dat", at8192);
  put("p", "long.txt", std::string(4001, 'n') + "needle\nneedle\n");
  // The needle comes first, so only the file's size can keep it out of the answer.
  put("p", "big.txt", "needle\n" + std::string(1000001, 'x'));
  put("p", "node_modules/m/x.txt", "needle\n");
  put("p", ".zolva/x.txt", "needle\n");
  put("p", ".git/x.txt", "needle\n");
  put("p", "deep/.cache/x.txt", "needle\n");
  put("p", ".env", "needle=1\n");
  put("outside", "secret.txt", "needle\n");
  // The targets are real files with a match in another project. Following either link would add a
  // path such as link.txt or linkdir/secret.txt to the answer.
  fs::create_symlink(project("outside") + "/secret.txt", project("p") + "/link.txt");
  fs::create_symlink(project("outside"), project("p") + "/linkdir");
  Json a = search(R"j({"project":"p","query":"needle"})j");
  // Collected into a set because the walk meets files in the folder's own order, which a test
  // cannot predict.
  std::set<std::string> got;
  for (const Json& f : a.get("files")->as_array()) got.insert(get_string(f, "path") + ":" + dump_json(*f.get("hits")));
  EXPECT_EQ(got, (std::set<std::string>{
                     R"(bin8192.dat:[{"col":1,"len":6,"line":2,"text":"needle"}])",
                     R"(long.txt:[{"col":1,"len":6,"line":2,"text":"needle"}])",
                     R"(.env:[{"col":1,"len":6,"line":1,"text":"needle=1"}])",
                 }));
}

TEST_F(SearchRoute, StopsAtTheHitLimitsAndSaysSo) {
  std::string many;
  for (int i = 0; i < 250; ++i) many += std::string("hit ") + std::to_string(i) + "\n";
  // Eleven files of 250 matching lines meet both limits: 200 hits per file and 2000 in total. Ten
  // files use up the total, 10 x 200, with one file still unsearched, so the answer is truncated.
  for (int i = 0; i < 11; ++i) put("p", std::string("f") + std::to_string(i) + ".txt", many);
  Json a = search(R"j({"project":"p","query":"hit"})j");
  EXPECT_EQ(a.get("matches")->as_number(), 2000);
  EXPECT_TRUE(a.get("truncated")->as_bool());
  const JsonArray& files = a.get("files")->as_array();
  ASSERT_EQ(files.size(), 10u);
  for (const Json& f : files) {
    const JsonArray& hits = f.get("hits")->as_array();
    ASSERT_EQ(hits.size(), 200u);
    EXPECT_EQ(hits.back().get("line")->as_number(), 200);
  }
  // 250 hits in one file give 200, and the search goes on with the next.
  put("q", "a.txt", many);
  put("q", "b.txt", "hit\n");
  a = search(R"j({"project":"q","query":"hit"})j");
  EXPECT_EQ(a.get("matches")->as_number(), 201);
  // Reaching the limit of a single file does not count as truncated, even though 50 lines of a.txt
  // went unreported.
  EXPECT_FALSE(a.get("truncated")->as_bool());
}

TEST_F(SearchRoute, ACatastrophicPatternAnswersTruncatedWithWhatItFound) {
  std::string text = "ac first\n";
  // Each file holds 200 costly lines and there are 30 files, so giving up on just one line or one
  // file would still leave thousands to grind through. The stop has to end the whole search.
  for (int i = 0; i < 200; ++i) text += std::string(3990, 'a') + "!c\n";
  for (int i = 0; i < 30; ++i) put("p", std::string("f") + std::to_string(i) + ".txt", text);
  for (const char* q : {R"((a+)+c)", R"((a|aa)*c)", R"(^(a|a?)+c)"}) {
    // No quotes are written around the value here; json_escape has to supply them.
    Json a = search(std::string(R"j({"project":"p","regex":true,"query":)j") + json_escape(q) + "}");
    EXPECT_TRUE(a.get("truncated")->as_bool()) << q;
    // The first file met matched on its first line, then stopped the search.
    const JsonArray& files = a.get("files")->as_array();
    ASSERT_EQ(files.size(), 1u) << q;
    EXPECT_EQ(dump_json(*files[0].get("hits")->as_array()[0].get("line")), "1") << q;
    EXPECT_EQ(a.get("matches")->as_number(), 1) << q;
    // The server is still there and answers at once.
    EXPECT_EQ(srv.post("/api/ide/search", R"j({"project":"p","query":"first"})j").status, 200);
  }
}

TEST_F(SearchRoute, StopsAfter20000FilesWithoutSayingTruncated) {
  const std::string dir = project("p") + "/many";
  fs::create_directories(dir);
  // One file more than the walk will visit. The project holds nothing else, so the file left out
  // is the last one in folder order.
  for (int i = 0; i < 20001; ++i) zt::write_file(dir + "/f" + std::to_string(i), "");
  // The walk meets the entries in the folder's own order: mark the first and
  // the last it will meet.
  std::vector<std::string> order;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') order.push_back(e->d_name);
  closedir(d);
  ASSERT_EQ(order.size(), 20001u);
  // The recorded order holds only as long as rewriting an existing file leaves the folder's
  // entries where they were.
  zt::write_file(dir + "/" + order.front(), "mark\n");
  zt::write_file(dir + "/" + order.back(), "mark\n");
  Json a = search(R"j({"project":"p","query":"mark"})j");
  // The mark in the last entry is missing, which shows that the walk ended after 20000 files.
  // Unlike the hit limit, this one is not reported in the answer.
  EXPECT_EQ(summary(a), "many/" + order.front() + " [1:1+4 mark;] ");
  EXPECT_FALSE(a.get("truncated")->as_bool());
}

TEST_F(SearchRoute, ProjectErrorsComeFromTheRouter) {
  EXPECT_EQ(srv.post("/api/ide/search", R"j({"project":"nope","query":"x"})j").status, 404);
  EXPECT_EQ(srv.post("/api/ide/search", R"j({"project":"../x","query":"x"})j").status, 400);
  // Project p is never created in this test, so a 403 rather than a 404 shows that the request is
  // refused before the project is looked up.
  EXPECT_EQ(srv.request("POST", "/api/ide/search", R"j({"project":"p","query":"x"})j", {}, false).status, 403);
}

}  // namespace
