// The "git" action end to end: the real server, real git, one project each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ide_project.h"
#include "server/base/base.h"

namespace {

using ide_test::obj;
using zt_ide::Answer;
using zt_ide::Ide;

// Expected with status 409 from the operations that need a repository. The escaped bytes are the
// curly quotes in UTF-8, and the tests compare the whole text, so a change of wording in the
// server must be made here too.
const char kNoRepo[] = "This project is not a git repository yet. Use \xE2\x80\x9CInitialize git\xE2\x80\x9D first.";

// git run by the test itself, to set up or inspect a repository; the user's
// own configuration is kept out.
std::string git(const std::string& dir, std::vector<std::string> args) {
  // The -c settings stand before the subcommand because git takes them only there. With the user's
  // configuration shut out, the name and address here are what lets a direct commit succeed.
  std::vector<std::string> argv = {
      "git", "-C", dir, "-c", "user.name=Tester", "-c", "user.email=t@test.invalid", "-c", "init.defaultBranch=main"};
  argv.insert(argv.end(), args.begin(), args.end());
  zt::CmdOptions opt;
  opt.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  zt::CmdResult r = zt::run(argv, opt);
  // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a value.
  // A failed command is therefore recorded, but the calling test goes on with whatever output
  // there was.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Git ends its output with a newline; trimming lets callers compare the result directly with a
  // JSON field.
  return trim(r.out);
}

// The default is an empty object rather than null, so the operation name can be stored in it as a
// key. The name is set last and replaces an "op" given in extra.
Answer op(Ide& ide, const std::string& name, Json extra = Json(JsonObject{})) {
  extra["op"] = name;
  return ide.call("git", extra);
}

// A repository made through the routes with one commit of a.txt.
void committed_repo(Ide& ide) {
  // An ASSERT that fails here ends only this helper, not the test that called it. The commit also
  // takes in the .gitignore that init writes, which the statistics in the log test rely on.
  ASSERT_EQ(op(ide, "init").status, 200);
  zt::write_file(ide.file("a.txt"), "one\ntwo\n");
  Answer c = op(ide, "commit", obj({{"message", "first"}}));
  ASSERT_EQ(c.status, 200) << c.text;
}

TEST(GitRoutes, WithoutRepository) {
  Ide ide;
  // Status is the one operation here that answers 200 without a repository, so a client can ask
  // whether there is one without handling an error.
  Answer s = op(ide, "status");
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.text, "{\"repo\":false}");
  for (const std::string& name :
       std::vector<std::string>{"log", "diff", "branches", "checkout", "show", "commit", "push", ""}) {
    // The unknown names "push" and "" also get 409 here, although they get 404 once a repository
    // exists: the check for a repository comes before the name is looked up.
    Answer a = op(ide, name);
    EXPECT_EQ(a.status, 409) << name;
    EXPECT_EQ(a.error(), kNoRepo) << name;
  }
}

TEST(GitRoutes, InitWritesIgnoreFileOnceAndKeepsAnExistingOne) {
  Ide ide;
  Answer a = op(ide, "init");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.text, "{\"ok\":true}");
  EXPECT_TRUE(zt::file_exists(ide.file(".git/HEAD")));
  const std::string ignore = zt::read_file(ide.file(".gitignore"));
  EXPECT_EQ(ignore, "node_modules/\n.build/\n__pycache__/\n.venv/\n*.o\n*.pyc\n.DS_Store\n.env\n");
  EXPECT_EQ(ignore.size(), 67u);
  // HEAD names main although nothing is committed yet, so the first branch does not depend on the
  // default of the installed git.
  EXPECT_EQ(zt::read_file(ide.file(".git/HEAD")), "ref: refs/heads/main\n");

  // A second init is reported as success with an extra "already" key, not as an error.
  Answer again = op(ide, "init");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.text, "{\"already\":true,\"ok\":true}");

  // A .gitignore that was there before init must keep its content: nothing is appended and nothing
  // replaced.
  Ide other("kept");
  zt::write_file(other.file(".gitignore"), "mine\n");
  EXPECT_EQ(op(other, "init").status, 200);
  EXPECT_EQ(zt::read_file(other.file(".gitignore")), "mine\n");
}

TEST(GitRoutes, InitNeverWritesThroughADanglingLink) {
  Ide ide;
  zt::TempDir outside;
  // The target "planted" does not exist, so a check that follows links would report .gitignore as
  // missing, and an ordinary create would then make the file outside the project. Init still has
  // to answer 200.
  ASSERT_EQ(symlink((outside.path + "/planted").c_str(), ide.file(".gitignore").c_str()), 0);
  EXPECT_EQ(op(ide, "init").status, 200);
  EXPECT_FALSE(zt::file_exists(outside.path + "/planted"));
}

TEST(GitRoutes, AGitFileCountsAsARepository) {
  Ide ide;
  // Git allows .git to be a file that points to the real directory, as in linked worktrees. The
  // directory named here does not exist, so the project passes as a repository while git itself
  // fails in it.
  zt::write_file(ide.file(".git"), "gitdir: /nowhere\n");
  Answer init = op(ide, "init");
  EXPECT_EQ(init.text, "{\"already\":true,\"ok\":true}");
  // No commits can be found, so the log answers without running git.
  Answer log = op(ide, "log");
  EXPECT_EQ(log.status, 200);
  EXPECT_EQ(log.text, "{\"commits\":[]}");
  Answer status = op(ide, "status");
  EXPECT_EQ(status.status, 422);
  // rfind with position 0 matches only at the start, so this is a prefix test. Git's own words
  // after the prefix are left open because they can differ between versions.
  EXPECT_EQ(status.error().rfind("git status failed: ", 0), 0u) << status.text;
}

TEST(GitRoutes, RepositoryWithoutCommits) {
  Ide ide;
  ASSERT_EQ(op(ide, "init").status, 200);
  zt::write_file(ide.file("new.txt"), "fresh line\n");

  Answer s = op(ide, "status");
  ASSERT_EQ(s.status, 200);
  EXPECT_EQ(get_string(s.body, "branch"), "main");
  // Before the first commit "head" is false and "last" is empty, yet the branch already has a
  // name.
  EXPECT_FALSE(s.body.get("head")->as_bool());
  EXPECT_EQ(get_string(s.body, "last"), "");
  EXPECT_EQ(s.body.get("ahead")->as_number(), 0);

  // The file exists on disk, but show reads committed content, and there is none yet.
  EXPECT_EQ(op(ide, "show", obj({{"path", "new.txt"}})).text, "{\"missing\":true}");
  EXPECT_EQ(op(ide, "log").text, "{\"commits\":[]}");

  // Against the index: the new file shows through its intent-to-add entry.
  Answer d = op(ide, "diff");
  ASSERT_EQ(d.status, 200);
  EXPECT_NE(get_string(d.body, "diff").find("+fresh line"), std::string::npos) << d.text;

  // Git lists no branch until it has a commit, so the list is empty while "current" still gives
  // the unborn branch.
  Answer b = op(ide, "branches");
  EXPECT_EQ(b.text, "{\"branches\":[],\"current\":\"main\"}");

  // Switching without commits renames the unborn branch.
  Answer c = op(ide, "checkout", obj({{"branch", "trunk"}}));
  EXPECT_EQ(c.text, "{\"branch\":\"trunk\",\"ok\":true}");
  EXPECT_EQ(get_string(op(ide, "branches").body, "current"), "trunk");
  EXPECT_EQ(get_string(op(ide, "status").body, "branch"), "trunk");
}

TEST(GitRoutes, CommitMessagesAndIdentity) {
  Ide ide;
  ASSERT_EQ(op(ide, "init").status, 200);
  // A message of nothing but spaces and line ends counts as empty, and so does one that is not a
  // string, such as the number 5 below.
  Answer blank = op(ide, "commit", obj({{"message", "\r\n \r\n  "}}));
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.error(), "Write a commit message first.");
  EXPECT_EQ(op(ide, "commit", obj({{"message", 5}})).error(), "Write a commit message first.");

  zt::write_file(ide.file("a.txt"), "a\n");
  // The two letters make the cut visible: the stored message must be exactly the 8000 m's, with no
  // z left.
  std::string long_message = std::string(8000, 'm') + std::string(1000, 'z');
  // Git writes the address between angle brackets, so these are taken out of the name and "Ann
  // <x>" becomes "Ann x". The email is a number, not a string, and the default address is used
  // instead.
  Answer c = op(ide, "commit", obj({{"message", long_message}, {"author", "Ann <x>"}, {"email", 7}}));
  ASSERT_EQ(c.status, 200) << c.text;
  EXPECT_TRUE(c.body.get("ok")->as_bool());
  EXPECT_EQ(get_string(c.body, "hash"), git(ide.dir, {"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(git(ide.dir, {"log", "-1", "--format=%B"}), std::string(8000, 'm'));
  EXPECT_EQ(git(ide.dir, {"log", "-1", "--format=%an"}), "Ann x");
  EXPECT_EQ(git(ide.dir, {"log", "-1", "--format=%ae"}), "workspace@zolva.local");

  zt::write_file(ide.file("b.txt"), "b\n");
  // The CR LF pair is stored as a single newline. The author holds only a control byte and
  // brackets, so nothing is left after cleaning and the default name is used.
  ASSERT_EQ(op(ide, "commit", obj({{"message", "line\r\nnext"}, {"author", "\x01<>"}})).status, 200);
  EXPECT_EQ(git(ide.dir, {"log", "-1", "--format=%B"}), "line\nnext");
  EXPECT_EQ(git(ide.dir, {"log", "-1", "--format=%an"}), "Z.O.L.V.A AI Workspace");

  // Nothing has changed since the last commit, which gives a 409 with its own text instead of the
  // 422 used for a git step that fails.
  Answer clean = op(ide, "commit", obj({{"message", "again"}}));
  EXPECT_EQ(clean.status, 409);
  EXPECT_EQ(clean.error(), "Nothing to commit \xE2\x80\x94 the working tree is clean.");
}

TEST(GitRoutes, DiffAndShow) {
  Ide ide;
  committed_repo(ide);
  zt::write_file(ide.file("a.txt"), "one\nTWO\n");
  // This file is never added by the test, yet its lines must show up in the diff next to the
  // change to the tracked a.txt.
  zt::write_file(ide.file("sub/b.txt"), "bee\n");

  Answer d = op(ide, "diff");
  ASSERT_EQ(d.status, 200);
  const std::string patch = get_string(d.body, "diff");
  EXPECT_NE(patch.find("-two\n+TWO"), std::string::npos) << patch;
  EXPECT_NE(patch.find("+bee"), std::string::npos);
  EXPECT_FALSE(d.body.get("truncated")->as_bool());

  Answer one = op(ide, "diff", obj({{"path", "sub/b.txt"}}));
  EXPECT_EQ(get_string(one.body, "diff").find("a.txt"), std::string::npos);
  EXPECT_NE(get_string(one.body, "diff").find("+bee"), std::string::npos);

  // The two files are the changed a.txt and the new sub/b.txt, so untracked files count in the
  // statistics too.
  Answer stat = op(ide, "diff", obj({{"stat", true}}));
  EXPECT_NE(get_string(stat.body, "diff").find("2 files changed"), std::string::npos) << stat.text;
  // Only the JSON value true asks for statistics.
  Answer not_stat = op(ide, "diff", obj({{"stat", 1}}));
  // The "@@" hunk header appears in a patch but not in the statistics, so it tells the two forms
  // apart.
  EXPECT_NE(get_string(not_stat.body, "diff").find("@@"), std::string::npos);

  // A path that climbs out with "..", an absolute one and one with a backslash are each refused
  // with 400, unlike the 422 of a git step that fails.
  for (const std::string& bad : std::vector<std::string>{"../x", "/etc/passwd", "a\\b"}) {
    Answer a = op(ide, "diff", obj({{"path", bad}}));
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.error(), "Invalid path.");
  }

  ASSERT_EQ(op(ide, "commit", obj({{"message", "second"}})).status, 200);
  // Without a "ref" the file comes from the newest commit. After "second", HEAD~1 and main^ both
  // name the first commit, which still has the lower-case "two".
  EXPECT_EQ(get_string(op(ide, "show", obj({{"path", "a.txt"}})).body, "content"), "one\nTWO\n");
  EXPECT_EQ(get_string(op(ide, "show", obj({{"path", "a.txt"}, {"ref", "HEAD~1"}})).body, "content"), "one\ntwo\n");
  EXPECT_EQ(get_string(op(ide, "show", obj({{"path", "a.txt"}, {"ref", "main^"}})).body, "content"), "one\ntwo\n");
  // A file that is absent from the given commit and a revision that does not exist get the same
  // answer, so a client cannot tell them apart by it.
  EXPECT_EQ(op(ide, "show", obj({{"path", "sub/b.txt"}, {"ref", "HEAD~1"}})).text, "{\"missing\":true}");
  EXPECT_EQ(op(ide, "show", obj({{"path", "a.txt"}, {"ref", "nosuch"}})).text, "{\"missing\":true}");

  // Each row has one reason to be refused: a ref that git could read as an option, a ref with a
  // space, a ref of 101 characters where 100 is the limit, an empty path, and a path that leaves
  // the project.
  const struct {
    std::string path, ref;
  } bad[] = {{"a.txt", "-p"}, {"a.txt", "a b"}, {"a.txt", std::string(101, 'r')}, {"", "HEAD"}, {"../a.txt", ""}};
  for (const auto& b : bad) {
    Answer a = op(ide, "show", obj({{"path", b.path}, {"ref", b.ref}}));
    EXPECT_EQ(a.status, 400) << b.path << " " << b.ref;
    EXPECT_EQ(a.error(), "Invalid path or ref.");
  }
}

TEST(GitRoutes, LargeDiffIsCut) {
  Ide ide;
  committed_repo(ide);
  std::string big;
  while (big.size() < 500000) big += "a line of some length to fill the diff up\n";
  zt::write_file(ide.file("big.txt"), big);
  Answer d = op(ide, "diff");
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(get_string(d.body, "diff").size(), 400000u);
  EXPECT_TRUE(d.body.get("truncated")->as_bool());
}

TEST(GitRoutes, LogWithStatisticsRefsAndLimits) {
  Ide ide;
  committed_repo(ide);
  zt::write_file(ide.file("b.txt"), "b\n");
  ASSERT_EQ(op(ide, "commit", obj({{"message", "second"}, {"author", "Bob"}})).status, 200);
  // Made with git directly, because the route answers 409 when there is nothing to commit. An
  // empty commit has no statistics, so this one checks that "stat" is left out and not borrowed
  // from its neighbour.
  git(ide.dir, {"commit", "-q", "--allow-empty", "-m", "empty one"});
  git(ide.dir, {"tag", "v1"});

  Answer l = op(ide, "log");
  ASSERT_EQ(l.status, 200);
  const JsonArray& c = l.body.get("commits")->as_array();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(get_string(c[0], "subject"), "empty one");
  EXPECT_EQ(c[0].get("stat"), nullptr);
  EXPECT_NE(get_string(c[0], "refs").find("tag: v1"), std::string::npos);
  EXPECT_EQ(get_string(c[1], "subject"), "second");
  EXPECT_EQ(get_string(c[1], "author"), "Bob");
  EXPECT_EQ(get_string(c[1], "stat"), "1 file changed, 1 insertion(+)");
  EXPECT_EQ(get_string(c[1], "refs"), "");
  EXPECT_EQ(get_string(c[2], "subject"), "first");
  // The ten insertions are the two lines of a.txt and the eight lines of the .gitignore that init
  // wrote. A change to either one changes this number.
  EXPECT_EQ(get_string(c[2], "stat"), "2 files changed, 10 insertions(+)");  // a.txt and .gitignore
  // The log runs from newest to oldest, so with three commits the last entry is HEAD~2.
  EXPECT_EQ(get_string(c[2], "hash"), git(ide.dir, {"rev-parse", "HEAD~2"}));
  EXPECT_EQ(get_string(c[2], "short"), git(ide.dir, {"rev-parse", "--short", "HEAD~2"}));
  EXPECT_EQ(c[2].get("time")->as_number(), std::stod(git(ide.dir, {"log", "-1", "--format=%at", "HEAD~2"})));

  // With three commits in the repository, 0 and -3 are raised to 1 and 2.9 is cut down to 2. The
  // string "50" is not a number, so the default applies and all three commits come back.
  const struct {
    Json limit;
    size_t want;
  } limits[] = {{Json(0), 1}, {Json(-3), 1}, {Json(2.9), 2}, {Json("50"), 3}};
  for (const auto& lim : limits)
    EXPECT_EQ(op(ide, "log", obj({{"limit", lim.limit}})).body.get("commits")->as_array().size(), lim.want)
        << dump_json(lim.limit);
}

TEST(GitRoutes, LogCountDefaultsToFortyAndStopsAtTwoHundred) {
  Ide ide;
  committed_repo(ide);
  zt::CmdOptions opt;
  opt.cwd = ide.dir;
  opt.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  // One shell makes 210 commits on top of the first, 211 in all, which is more than both the
  // default and the upper limit. The "exit 1" turns a single failed commit into a failed run, so a
  // short history cannot pass unnoticed.
  auto r = zt::run({"bash", "-c",
                    "for i in $(seq 1 210); do git -c user.name=T -c user.email=t@t.invalid commit -q "
                    "--allow-empty -m c$i || exit 1; done"},
                   opt);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(op(ide, "log").body.get("commits")->as_array().size(), 40u);
  EXPECT_EQ(op(ide, "log", obj({{"limit", 1000}})).body.get("commits")->as_array().size(), 200u);
}

TEST(GitRoutes, BranchesAndCheckout) {
  Ide ide;
  committed_repo(ide);
  Answer created = op(ide, "checkout", obj({{"branch", "feature/x-1"}, {"create", true}}));
  EXPECT_EQ(created.text, "{\"branch\":\"feature/x-1\",\"ok\":true}");
  EXPECT_EQ(op(ide, "branches").text, "{\"branches\":[\"feature/x-1\",\"main\"],\"current\":\"feature/x-1\"}");

  EXPECT_EQ(op(ide, "checkout", obj({{"branch", "main"}})).status, 200);
  EXPECT_EQ(get_string(op(ide, "branches").body, "current"), "main");
  // Asks git itself, so the check does not rest only on the route under test.
  EXPECT_EQ(git(ide.dir, {"symbolic-ref", "--short", "HEAD"}), "main");

  // The name is valid, so the request gets as far as git, which refuses to create a branch that
  // exists. That gives 422 with git's own text, while a malformed name gives 400.
  Answer again = op(ide, "checkout", obj({{"branch", "main"}, {"create", true}}));
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.error().rfind("Could not create branch: fatal: ", 0), 0u) << again.text;
  Answer missing = op(ide, "checkout", obj({{"branch", "nosuch"}}));
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.error().rfind("Could not switch branch: ", 0), 0u) << missing.text;
  // Only the JSON value true creates.
  EXPECT_EQ(op(ide, "checkout", obj({{"branch", "other"}, {"create", "yes"}})).status, 422);

  // Most of these break git's own rules for ref names. The last is one character over the limit of
  // 100, which git_test.cpp shows to be accepted.
  for (const std::string& bad : std::vector<std::string>{"-x", ".hidden", "a..b", "a//b", "a/", "a.", "topic.lock",
                                                         "a b", "", std::string(101, 'b')}) {
    Answer a = op(ide, "checkout", obj({{"branch", bad}, {"create", true}}));
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.error(), "Invalid branch name (letters, digits, _ . / - only).");
  }

  // A detached head is listed under git's own description.
  git(ide.dir, {"checkout", "-q", "--detach", "HEAD"});
  Answer b = op(ide, "branches");
  const std::string current = get_string(b.body, "current");
  EXPECT_EQ(current.rfind("(HEAD detached at ", 0), 0u) << b.text;
  EXPECT_EQ(b.body.get("branches")->as_array()[0].as_string(), current);
  // Status shortens a detached head to "HEAD", while branches keeps git's full description, so the
  // two answers differ on purpose here.
  EXPECT_EQ(get_string(op(ide, "status").body, "branch"), "HEAD");
}

// A branch name that is also a file's name must never make git restore that
// file over unsaved changes: switching to a branch that does not exist fails.
TEST(GitRoutes, CheckoutOfAFileNameKeepsTheFile) {
  Ide ide;
  committed_repo(ide);
  zt::write_file(ide.file("a.txt"), "unsaved work\n");
  // Given only a word that matches no branch, git checkout can take it as a path and restore the
  // file from the index. That would silently replace the unsaved text with the committed lines.
  Answer a = op(ide, "checkout", obj({{"branch", "a.txt"}}));
  EXPECT_EQ(a.status, 422) << a.text;
  EXPECT_EQ(a.error().rfind("Could not switch branch: ", 0), 0u) << a.text;
  EXPECT_EQ(zt::read_file(ide.file("a.txt")), "unsaved work\n");
  EXPECT_EQ(get_string(op(ide, "branches").body, "current"), "main");

  // A branch that shares a file's name is still switched to.
  git(ide.dir, {"branch", "a.txt"});
  Answer b = op(ide, "checkout", obj({{"branch", "a.txt"}}));
  EXPECT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(get_string(op(ide, "branches").body, "current"), "a.txt");
  EXPECT_EQ(zt::read_file(ide.file("a.txt")), "unsaved work\n");
}

TEST(GitRoutes, StatusFilesUpstreamAndLastCommit) {
  Ide ide;
  committed_repo(ide);
  zt::write_file(ide.file("a.txt"), "changed\n");
  // Git puts quotes around a name with a space, and by default it would show a new directory only
  // as "dir/". The expected entry is the plain path of the file itself.
  zt::write_file(ide.file("dir/new file.txt"), "n\n");
  // The bytes are a non-ASCII letter in UTF-8. With its default settings git would print them as
  // octal escapes, so this row relies on core.quotepath being off.
  zt::write_file(ide.file("\xC3\xBC.txt"), "u\n");
  // The move is staged but the edit is not: the index column shows R and the worktree column M,
  // which gives "RM" under the new name.
  git(ide.dir, {"mv", "a.txt", "moved.txt"});

  Answer s = op(ide, "status");
  ASSERT_EQ(s.status, 200) << s.text;
  EXPECT_TRUE(s.body.get("repo")->as_bool());
  EXPECT_TRUE(s.body.get("head")->as_bool());
  EXPECT_EQ(get_string(s.body, "last"), git(ide.dir, {"log", "-1", "--format=%h"}) + " first");
  std::map<std::string, std::string> seen;
  for (const Json& f : s.body.get("files")->as_array())
    seen[get_string(f, "path")] = get_string(f, "x") + get_string(f, "y");
  const std::map<std::string, std::string> want = {
      {"moved.txt", "RM"}, {"dir/new file.txt", "??"}, {"\xC3\xBC.txt", "??"}};
  EXPECT_EQ(seen, want) << s.text;

  // Tracking a local branch gives the ahead and behind counts.
  git(ide.dir, {"add", "-A"});
  git(ide.dir, {"commit", "-q", "-m", "mine"});
  // The branch "up" starts at the first commit and gains two commits, while main has one that "up"
  // lacks. Seen from main, that is ahead 1 and behind 2.
  git(ide.dir, {"branch", "up", "HEAD~1"});
  git(ide.dir, {"checkout", "-q", "up"});
  git(ide.dir, {"commit", "-q", "--allow-empty", "-m", "theirs 1"});
  git(ide.dir, {"commit", "-q", "--allow-empty", "-m", "theirs 2"});
  git(ide.dir, {"checkout", "-q", "main"});
  git(ide.dir, {"branch", "--set-upstream-to=up"});
  Answer t = op(ide, "status");
  EXPECT_EQ(get_string(t.body, "branch"), "main");
  EXPECT_EQ(t.body.get("ahead")->as_number(), 1);
  EXPECT_EQ(t.body.get("behind")->as_number(), 2);
}

TEST(GitRoutes, UnknownOperationWithRepository) {
  Ide ide;
  ASSERT_EQ(op(ide, "init").status, 200);
  // With a repository in place the name itself is judged, and "Status" shows that upper and lower
  // case matter.
  for (const std::string& name : std::vector<std::string>{"push", "Status", ""}) {
    Answer a = op(ide, name);
    EXPECT_EQ(a.status, 404) << name;
    EXPECT_EQ(a.error(), "Unknown git operation.");
  }
}

// A project can carry a program named git in node_modules/.bin, and its own
// configuration can name an fsmonitor command; neither may run.
TEST(GitRoutes, ProjectFilesNeverRunAsGit) {
  Ide ide;
  committed_repo(ide);
  // Both planted scripts create this one file, so its absence at the end covers both ways of being
  // run.
  const std::string marker = ide.srv.data_dir + "/ran";
  zt::write_file(ide.file("node_modules/.bin/git"), "#!/bin/sh\ntouch '" + marker + "'\n");
  // Without the execute bit the script could not run in any case, and the test would pass without
  // proving anything.
  chmod(ide.file("node_modules/.bin/git").c_str(), 0755);
  zt::write_file(ide.file("hook.sh"), "#!/bin/sh\ntouch '" + marker + "'\n");
  chmod(ide.file("hook.sh").c_str(), 0755);
  // This has to stay the last use of the git helper in this test. The helper does not turn
  // core.fsmonitor off, so a later status or commit through it could run the hook and create the
  // marker itself.
  git(ide.dir, {"config", "core.fsmonitor", ide.file("hook.sh")});

  Answer s = op(ide, "status");
  EXPECT_EQ(s.status, 200) << s.text;
  EXPECT_EQ(s.body.get("files")->as_array().size(), 1u);  // hook.sh; node_modules is ignored
  EXPECT_EQ(op(ide, "diff").status, 200);
  ASSERT_EQ(op(ide, "commit", obj({{"message", "hook"}})).status, 200);
  // Checked last, after status, diff and commit have each had the chance to start one of the
  // scripts.
  EXPECT_FALSE(zt::file_exists(marker));
}

// A git child that hangs (here a commit hook) is ended at the time limit and
// the step's message carries "git timed out.".
TEST(GitRoutes, HangingStepTimesOut) {
  Ide ide;
  committed_repo(ide);
  const std::string hook = ide.file(".git/hooks/pre-commit");
  // The sleep must be longer than the server's time limit. If the hook ended first, it would exit
  // with 0 and the commit would succeed with 200.
  zt::write_file(hook, "#!/bin/sh\nsleep 120\n");
  // Git skips a hook that is not executable, and the commit would then go through at once.
  chmod(hook.c_str(), 0755);
  zt::write_file(ide.file("b.txt"), "b\n");
  Answer c = op(ide, "commit", obj({{"message", "slow"}}));
  EXPECT_EQ(c.status, 422);
  EXPECT_EQ(c.error(), "git commit failed: git timed out.");
}

}  // namespace
