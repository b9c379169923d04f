// The pure pieces of the git operations: identities, names, revisions, the
// runner's argument vector, failure texts and the parsers of git's output.
#include <gtest/gtest.h>

#include "server/ide/git.h"

namespace {

// Bytes below 32 and angle brackets are removed, spaces at the ends are trimmed, and the rest is
// cut to 80 bytes. If nothing is left, the fallback is returned, as for the row made only of
// control bytes and brackets.
TEST(GitIdentity, CleanedTrimmedCutOrFallback) {
  const std::string fb = "Fallback";
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Ann", "Ann"},
      {"Ann <x>", "Ann x"},
      {"  Bob\t\n ", "Bob"},
      {std::string("\x01\x02<>\x1f", 5), fb},
      {"", fb},
      {"   ", fb},
      {"A\x7f" "B", "A\x7f" "B"},  // only bytes below 32 go
      {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
      {std::string(100, 'n'), std::string(80, 'n')},
      // Cut at byte 80 even inside a character.
      {std::string(79, 'a') + "\xC3\xBC", std::string(79, 'a') + "\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_identity(c.in, fb), c.want) << c.in;
}

TEST(GitNames, BranchNames) {
  // The last entry is exactly at the limit of 100 characters; the refused list below has 101.
  const std::vector<std::string> good = {"main", "feature/x-1", "rel-1.2", "_tmp", "a", std::string(100, 'b')};
  for (const std::string& ok : good)
    EXPECT_TRUE(valid_branch_name(ok)) << ok;
  // The explicit length 3 keeps the NUL byte inside the string. Without it the literal would end
  // at the NUL and be just "a", which is a valid name. "a~1" is refused as a branch although the
  // same form is a valid revision.
  const std::vector<std::string> refused = {"-x",  ".hidden", "a..b", "a//b", "a/", "a.", "topic.lock", "a b", "",
                                            "a~1", "x:y",     std::string(101, 'b'), std::string("a\0b", 3)};
  for (const std::string& bad : refused)
    EXPECT_FALSE(valid_branch_name(bad)) << bad;
}

TEST(GitNames, Revisions) {
  // Revisions allow more than branch names: ~ and ^ are accepted, so a caller can ask for an
  // ancestor such as HEAD~1.
  const std::vector<std::string> good = {"HEAD", "HEAD~1", "main^", "a1b2c3", "feature/x", "v1.0", std::string(100, 'r')};
  for (const std::string& ok : good)
    EXPECT_TRUE(valid_git_ref(ok)) << ok;
  // A leading dash could be read as an option. The colon is refused because git reads "HEAD:x" as
  // the file x inside a commit, and "@{1}" is reflog syntax.
  const std::vector<std::string> refused = {"-p", "a b", "", "HEAD:x", "@{1}", std::string(101, 'r'), std::string("a\0", 2)};
  for (const std::string& bad : refused)
    EXPECT_FALSE(valid_git_ref(bad)) << bad;
}

TEST(GitRunner, FixedSettingsStandBeforeTheStep) {
  GitCtx g;
  g.git = "/usr/bin/git";
  g.author = "Ann";
  g.email = "ann@example.invalid";
  // Order matters: git takes -c only before the subcommand, and a value given this way wins over
  // the repository's own configuration. That is how core.fsmonitor=false overrides a command a
  // project has set. Quoting and colour are turned off because the output is parsed as text.
  const std::vector<std::string> want = {"/usr/bin/git",
                                         "-c", "user.name=Ann",
                                         "-c", "user.email=ann@example.invalid",
                                         "-c", "core.quotepath=off",
                                         "-c", "color.ui=never",
                                         "-c", "init.defaultBranch=main",
                                         "-c", "advice.detachedHead=false",
                                         "-c", "core.fsmonitor=false",
                                         "status", "-b"};
  EXPECT_EQ(git_argv(g, {"status", "-b"}), want);
}

TEST(GitRunner, FailureText) {
  // Sets only the three fields the failure text is tested with; the rest of Captured keeps its
  // defaults.
  auto cap = [](std::string out, std::string err, bool timed_out) {
    Captured c;
    c.out = std::move(out);
    c.err = std::move(err);
    c.timed_out = timed_out;
    return c;
  };
  // Error output is preferred, and standard output is used when there is none. If both are blank,
  // the bare prefix remains, without a colon. A timeout replaces whatever git printed, and long
  // text is cut to 2000 bytes after the prefix.
  const struct {
    Captured c;
    std::string want;
  } cases[] = {
      {cap("out words", "  fatal: bad\n", false), "git diff failed: fatal: bad"},
      {cap(" only out \n", "", false), "git diff failed: only out"},
      {cap("", "", false), "git diff failed"},
      {cap("", "  \n", false), "git diff failed"},
      {cap("x", "fatal: slow", true), "git diff failed: git timed out."},
      {cap("", std::string(5000, 'e'), false), "git diff failed: " + std::string(2000, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(git_failure_text(c.c, "git diff failed"), c.want);
}

TEST(GitStatusParse, BranchHeaders) {
  // The branch name ends at "..." or at a space, and a count that is not given is 0. Without a "##
  // " line the branch is taken to be main. In the last row "ahead x" has no digits and is passed
  // over, so the 4 from the second "ahead" counts.
  const struct {
    std::string out;
    std::string branch;
    int ahead, behind;
  } cases[] = {
      {"## main...origin/main [ahead 2, behind 1]\n", "main", 2, 1},
      {"## dev...up/dev [behind 13]\n", "dev", 0, 13},
      {"## No commits yet on main\n", "main", 0, 0},
      {"## No commits yet on trunk\n", "trunk", 0, 0},
      {"## HEAD (no branch)\n", "HEAD", 0, 0},
      {"## topic", "topic", 0, 0},
      {"", "main", 0, 0},
      {" M a.txt\n", "main", 0, 0},
      {"## main [ahead x, ahead 4]\n", "main", 4, 0},
  };
  for (const auto& c : cases) {
    Json s = parse_git_status(c.out);
    EXPECT_EQ(get_string(s, "branch"), c.branch) << c.out;
    EXPECT_EQ(s.get("ahead")->as_number(), c.ahead) << c.out;
    EXPECT_EQ(s.get("behind")->as_number(), c.behind) << c.out;
    // Holds even for empty output: the parser always reports a repository, so the answer without
    // one has to come from elsewhere.
    EXPECT_TRUE(s.get("repo")->as_bool());
  }
}

TEST(GitStatusParse, FileLines) {
  // The first two characters are the index and worktree columns, and the path starts at the
  // fourth. A rename keeps only the name after the arrow. The quotes around a path are dropped,
  // but the backslash and t inside stay as two characters. The last line has no newline and still
  // counts.
  const std::string out =
      "## main\n"
      "R  old.txt -> new.txt\n"
      " M src/a.c\n"
      "?? \"sp ace\\tx.txt\"\n"
      "A \n"  // too short
      "MM both.txt";
  Json s = parse_git_status(out);
  const JsonArray& f = s.get("files")->as_array();
  // Five file lines go in and four come out, as the short one is skipped. ASSERT stops the test
  // here, so the loop below cannot index past the end.
  ASSERT_EQ(f.size(), 4u);
  const struct {
    std::string path, x, y;
  } want[] = {{"new.txt", "R", " "}, {"src/a.c", " ", "M"}, {"sp ace\\tx.txt", "?", "?"}, {"both.txt", "M", "M"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get_string(f[i], "path"), want[i].path);
    EXPECT_EQ(get_string(f[i], "x"), want[i].x);
    EXPECT_EQ(get_string(f[i], "y"), want[i].y);
  }
}

TEST(GitStatusParse, AtMostTwoThousandFiles) {
  std::string out = "## main\n";
  // The names are numbered so that the last entry shows which files were kept: f1999 means the
  // first 2000 in order, with the remaining 500 dropped.
  for (int i = 0; i < 2500; ++i) out += "?? f" + std::to_string(i) + "\n";
  Json s = parse_git_status(out);
  const JsonArray& f = s.get("files")->as_array();
  ASSERT_EQ(f.size(), 2000u);
  EXPECT_EQ(get_string(f.back(), "path"), "f1999");
}

TEST(GitLogParse, StatisticsBelongToThePreviousCommit) {
  // Fields are separated by \x1f and a record ends with \x1e. Statistics are printed after the
  // record they belong to, so they stand at the head of the next piece, before that commit's hash.
  // The literals are split because a hex escape takes in every hex digit that follows: "\x1fa1"
  // would be read as one escape.
  const std::string out =
      "aaaa \x1f" "a1\x1f" "Ann\x1f" "1700000000\x1f" "third\x1f" "HEAD -> main \x1e"
      "\n 1 file changed, 1 insertion(+)\n\n"
      "bbbb\x1f" "b1\x1f" "Bob\x1f" "  1600000000x\x1f" "merge\x1f\x1e"
      "\n"
      "cccc\x1f" "c1\x1f" "Cy\x1f" "junk\x1f" "first\x1f" "tag: v1\x1e"
      "\n 2 files changed, 3 deletions(-)";
  JsonArray c = parse_git_log(out);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(get_string(c[0], "hash"), "aaaa");
  EXPECT_EQ(get_string(c[0], "short"), "a1");
  EXPECT_EQ(get_string(c[0], "author"), "Ann");
  EXPECT_EQ(c[0].get("time")->as_number(), 1700000000.0);
  EXPECT_EQ(get_string(c[0], "subject"), "third");
  EXPECT_EQ(get_string(c[0], "refs"), "HEAD -> main");
  EXPECT_EQ(get_string(c[0], "stat"), "1 file changed, 1 insertion(+)");
  // Digits are read up to the first other character, so "  1600000000x" still gives the number,
  // while "junk" below has none and gives 0.
  EXPECT_EQ(c[1].get("time")->as_number(), 1600000000.0);
  EXPECT_EQ(get_string(c[1], "refs"), "");
  // Only a blank line follows this commit, as git prints for a merge, so the key is absent rather
  // than an empty string.
  EXPECT_EQ(c[1].get("stat"), nullptr);
  EXPECT_EQ(c[2].get("time")->as_number(), 0.0);
  EXPECT_EQ(get_string(c[2], "refs"), "tag: v1");
  // The text after the final \x1e has no fields and makes no commit of its own, but it still
  // supplies the statistics of the last one.
  EXPECT_EQ(get_string(c[2], "stat"), "2 files changed, 3 deletions(-)");
}

TEST(GitLogParse, ShortRecordsAndStrayText) {
  // Four fields make no commit; text before any commit is no statistic; five
  // fields give a commit without "refs".
  JsonArray c = parse_git_log("stray\x1e" "a\x1f" "b\x1f" "c\x1f" "d\x1e" "h\x1f" "s\x1f" "n\x1f" "5\x1f" "subj");
  // The last record has no closing \x1e, so the end of the input has to complete a record as well.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(get_string(c[0], "subject"), "subj");
  EXPECT_EQ(c[0].get("refs"), nullptr);
  EXPECT_EQ(c[0].get("stat"), nullptr);
  EXPECT_TRUE(parse_git_log("").empty());
}

TEST(GitLogParse, Count) {
  // Anything that is not a number gives the default of 40. Numbers lose their fraction and are
  // held between 1 and 200. The rows with 1e300 do not fit an int, so the range must be applied
  // before the conversion, which is undefined for such values.
  const struct {
    Json limit;
    int want;
  } cases[] = {{Json(), 40}, {Json("50"), 40}, {Json(true), 40}, {Json(0), 1}, {Json(-3), 1}, {Json(1), 1},
               {Json(2.9), 2}, {Json(1000), 200}, {Json(200), 200}, {Json(1e300), 200}, {Json(-1e300), 1}};
  for (const auto& c : cases) {
    Json body{JsonObject{}};
    // Json() stands for a request without a limit: the key is left out, not sent as null.
    if (!c.limit.is_null()) body["limit"] = c.limit;
    EXPECT_EQ(git_log_count(body), c.want) << dump_json(body);
  }
}

TEST(GitBranchesParse, MarkerAndNames) {
  std::string current;
  // The first column holds "*" for the current branch and a space otherwise. Blank lines are
  // skipped, and spaces around a name are removed, as with " other ".
  JsonArray names = parse_git_branches(" feature/x\n*main\n\n other \n", current);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].as_string(), "feature/x");
  EXPECT_EQ(names[1].as_string(), "main");
  EXPECT_EQ(names[2].as_string(), "other");
  EXPECT_EQ(current, "main");

  // The description of a detached head counts as an ordinary entry, so there are two names
  // although only one is a branch.
  names = parse_git_branches("*(HEAD detached at 1a2b3c4)\n main\n", current);
  EXPECT_EQ(current, "(HEAD detached at 1a2b3c4)");
  EXPECT_EQ(names.size(), 2u);

  // The variable still holds the value of the previous call, so this shows that the parser clears
  // it when no line carries the marker.
  names = parse_git_branches("", current);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(current, "");
}

}  // namespace
