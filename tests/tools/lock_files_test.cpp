// The lock beside a state file when it cannot be taken as usual: a folder, a
// symbolic link or a FIFO at the lock's name, or another user's lock file.
// Each tool that would change the file refuses with its own error, naming
// the lock and why, and writes nothing; a lock it may only read (another
// user's, mode 0644) still serves. And a state file reached through a
// symbolic link: it is locked and replaced at the link's target, so the link
// stays a link.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/unprivileged.h"

namespace {

using zt::absent;
using zt::exact;

// The state files of the tools below, in the working folder.
const std::vector<std::string> kStates = {"closer/pipeline.json", "roduvi/pipeline.json", "trader/alerts.json",
                                          "trader/portfolio.json", "trader/state/news.json", "run/arena.json"};

// Every tool that changes one of those files, each expected to refuse with
// its own error around `refusal(lock)`, lock being the lock's name as the
// tool prints it; none leaves the state file behind.
std::vector<zt::CliCase> refusing_tools(const std::string& dir,
                                        const std::function<std::string(const std::string&)>& refusal) {
  auto says = [&](const std::string& prefix, const std::string& state) {
    return exact(prefix + refusal(state + ".lock") + "\n");
  };
  return {
      {.name = "sales pipeline",
       .args = {"pipeline/deals", "contact", "--id", "c1", "--name", "N"},
       .err = says("", "closer/pipeline.json"),
       .exit_code = 1,
       .files_after = {{"closer/pipeline.json", absent()}}},
      {.name = "job-hunt pipeline",
       .args = {"roduvi-tracker/pipeline", "add-role", "--company", "Co", "--title", "PM"},
       .err = says("pipeline: ", "roduvi/pipeline.json"),
       .exit_code = 2,
       .files_after = {{"roduvi/pipeline.json", absent()}}},
      {.name = "follow-ups",
       .args = {"roduvi-followup/followup", "reply", "--contact", "ann", "--channel", "email", "--text", "hi"},
       .err = says("followup: ", "roduvi/pipeline.json"),
       .exit_code = 2,
       .files_after = {{"roduvi/pipeline.json", absent()}}},
      {.name = "outreach",
       .args = {"roduvi-connector/outreach", "contact", "add", "--name", "Bo"},
       .err = says("error: ", "roduvi/pipeline.json"),
       .exit_code = 1,
       .files_after = {{"roduvi/pipeline.json", absent()}}},
      {.name = "scout pick",
       .args = {"roduvi-scout/jobs", "pick", "j1", "--jobs", "jobs.json"},
       .files = {{"jobs.json", R"({"jobs": []})"}},
       .err = says("pick: ", "roduvi/pipeline.json"),
       .exit_code = 2,
       .files_after = {{"roduvi/pipeline.json", absent()}}},
      {.name = "application records",
       .args = {"roduvi-apply/answers", "draft", "--role", "r1", "--form-url", "u"},
       .err = says("error: ", "roduvi/pipeline.json"),
       .exit_code = 2,
       .files_after = {{"roduvi/pipeline.json", absent()}}},
      {.name = "arena",
       .args = {"arena/bracket", "record", "--dir", "run", "r1-m01", "a001"},
       .err = says("error: ", dir + "/run/arena.json"),
       .exit_code = 2,
       .files_after = {{"run/arena.json", absent()}}},
      {.name = "alert rules",
       .args = {"trader-alerts/alerts", "add", "--symbol", "AAPL", "--above", "1"},
       .err = says("alerts: ", "trader/alerts.json"),
       .exit_code = 1,
       .files_after = {{"trader/alerts.json", absent()}}},
      {.name = "news state",
       .args = {"dazizi-vuzo/news", "--tickers", "AAPL", "--offline", "off", "--no-sec"},
       .out = zt::any(),
       .err = says("news: ", "trader/state/news.json"),
       .exit_code = 2,
       .files_after = {{"trader/state/news.json", absent()}}},
      {.name = "tax lots",
       .args = {"trader-tax/lots", "sell", "KO", "1", "--record"},
       .err = says("lots: ", "trader/portfolio.json"),
       .exit_code = 1,
       .files_after = {{"trader/portfolio.json", absent()}}},
  };
}

// Each state file's folder made, and `plant` given the absolute name of its lock.
void plant_locks(const zt::TempDir& dir, const std::function<void(const std::string&)>& plant) {
  for (const std::string& state : kStates) {
    const std::string lock = dir.file(state) + ".lock";
    zt::write_file(lock, "");
    ASSERT_EQ(::unlink(lock.c_str()), 0) << lock;
    plant(lock);
  }
}

TEST(LockFiles, AFolderAtTheLocksNameIsRefused) {
  zt::TempDir dir;
  plant_locks(dir, [](const std::string& lock) { ASSERT_EQ(::mkdir(lock.c_str(), 0755), 0) << lock; });
  zt::run_cli_cases_at_once(
      refusing_tools(dir.path, [](const std::string& lock) { return lock + " cannot be opened: it is a folder"; }),
      dir.path);
}

TEST(LockFiles, ALinkAtTheLocksNameIsRefusedAndNotFollowed) {
  zt::TempDir dir;
  plant_locks(dir, [](const std::string& lock) {
    ASSERT_EQ(::symlink((lock + ".planted").c_str(), lock.c_str()), 0) << lock;
  });
  zt::run_cli_cases_at_once(refusing_tools(dir.path,
                                           [](const std::string& lock) {
                                             return lock + " cannot be opened: it is a symbolic link, which is not followed";
                                           }),
                            dir.path);
  // Following the link would have made its target.
  for (const std::string& state : kStates) EXPECT_FALSE(zt::file_exists(dir.file(state) + ".lock.planted")) << state;
}

TEST(LockFiles, AFifoAtTheLocksNameIsRefusedWithoutWaiting) {
  zt::TempDir dir;
  plant_locks(dir, [](const std::string& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0) << lock; });
  zt::run_cli_cases_at_once(refusing_tools(dir.path,
                                           [](const std::string& lock) {
                                             return lock + " cannot be opened: it is not a regular file";
                                           }),
                            dir.path);
}

// As a user other than the lock file's owner (the tests run as root; the
// tool then runs as nobody).
TEST(LockFiles, AnotherUsersLockIsReadOnlyOrRefused) {
  zt::Unprivileged user;
  zt::TempDir dir;
  zt::Unprivileged::open_up(dir.path);
  const std::string folder = dir.file("roduvi");
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  zt::Unprivileged::open_up(folder);
  const std::string lock = folder + "/pipeline.json.lock";
  zt::write_file(lock, "");
  const std::vector<std::string> add = {"roduvi-tracker/pipeline", "add-role", "--company", "Co", "--title", "PM"};

  // Readable only: the lock is taken on a read-only descriptor and the role saved.
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  zt::CmdResult r = user.tool(dir.path, add);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(zt::read_file(folder + "/pipeline.json").find("\"company\": \"Co\""), std::string::npos);
  ASSERT_EQ(::unlink((folder + "/pipeline.json").c_str()), 0);

  // Not even readable: refused, nothing written.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
  r = user.tool(dir.path, add);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "pipeline: roduvi/pipeline.json.lock cannot be opened: [Errno 13] Permission denied\n");
  EXPECT_FALSE(zt::file_exists(folder + "/pipeline.json"));
}

bool is_link(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each tool's state file is a link into store/: the save reaches the link's
// target and the link stays a link.
TEST(LockFiles, AStateFileReachedThroughALinkKeepsTheLink) {
  zt::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> links = {
      {"closer/pipeline.json", "sales.json"}, {"roduvi/pipeline.json", "jobs.json"},
      {"trader/alerts.json", "alerts.json"}};
  ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0755), 0);
  for (const auto& [state, target] : links) {
    zt::write_file(dir.file(state), "");
    ASSERT_EQ(::unlink(dir.file(state).c_str()), 0);
    ASSERT_EQ(::symlink(("../store/" + target).c_str(), dir.file(state).c_str()), 0) << state;
  }
  const std::vector<zt::CliCase> cases = {
      {.name = "sales pipeline made", .args = {"pipeline/deals", "init"}, .out = zt::any()},
      {.name = "sales pipeline changed",
       .args = {"pipeline/deals", "contact", "--id", "c1", "--name", "Nia"},
       .out = zt::any()},
      {.name = "job-hunt pipeline, a target not made yet",
       .args = {"roduvi-tracker/pipeline", "add-role", "--company", "Co", "--title", "PM"},
       .out = zt::any()},
      {.name = "job-hunt pipeline, its target changed",
       .args = {"roduvi-tracker/pipeline", "add-contact", "--name", "Ann", "--company", "Co"},
       .out = zt::any()},
      {.name = "alert rules",
       .args = {"trader-alerts/alerts", "add", "--symbol", "AAPL", "--above", "1"},
       .out = zt::any()},
  };
  zt::run_cli_cases(cases, dir.path);
  for (const auto& [state, target] : links) {
    EXPECT_TRUE(is_link(dir.file(state))) << state << " is no longer a link";
    EXPECT_FALSE(is_link(dir.file("store/" + target))) << target;
    EXPECT_FALSE(zt::read_file(dir.file("store/" + target)).empty()) << target;
  }
  const std::string jobs = zt::read_file(dir.file("store/jobs.json"));
  EXPECT_NE(jobs.find("\"company\": \"Co\""), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("\"name\": \"Ann\""), std::string::npos) << jobs;
  EXPECT_NE(zt::read_file(dir.file("store/sales.json")).find("Nia"), std::string::npos);
  EXPECT_NE(zt::read_file(dir.file("store/alerts.json")).find("AAPL"), std::string::npos);
  // No lock was taken, nor temporary file left, beside a link.
  for (const auto& [state, target] : links) EXPECT_FALSE(zt::file_exists(dir.file(state) + ".lock")) << state;
  EXPECT_TRUE(zt::file_exists(dir.file("store/jobs.json.lock")));
}

// A state file linked onto another file system (a pipeline kept on a
// memory-backed or mounted folder): the new file is written beside the
// target, so the save is one rename there, and nothing is left beside the link.
TEST(LockFiles, ALinkOntoAnotherFileSystemIsSavedAtItsTarget) {
  struct stat shm{};
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) GTEST_SKIP() << "no /dev/shm";
  zt::TempDir dir;
  zt::TempDir other("/dev/shm");
  struct stat here{};
  ASSERT_EQ(::stat(dir.path.c_str(), &here), 0);
  if (here.st_dev == shm.st_dev) GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  ASSERT_EQ(::mkdir(dir.file("roduvi").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(other.file("jobs.json").c_str(), dir.file("roduvi/pipeline.json").c_str()), 0);
  for (const char* company : {"Co1", "Co2"}) {
    const zt::CmdResult r = zt::run_tool(
        {"roduvi-tracker/pipeline", "add-role", "--company", company, "--title", "PM"}, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 0) << company << ": " << r.err;
  }
  EXPECT_TRUE(is_link(dir.file("roduvi/pipeline.json")));
  const std::string jobs = zt::read_file(other.file("jobs.json"));
  EXPECT_NE(jobs.find("\"company\": \"Co1\""), std::string::npos) << jobs;
  EXPECT_NE(jobs.find("\"company\": \"Co2\""), std::string::npos) << jobs;
  std::vector<std::string> beside_link;
  if (DIR* d = ::opendir(dir.file("roduvi").c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") beside_link.push_back(e->d_name);
    ::closedir(d);
  }
  EXPECT_EQ(beside_link, std::vector<std::string>{"pipeline.json"});
}

// A link that leads through another link is followed to its end, and each
// link stays.
TEST(LockFiles, ChainedLinksAreFollowedToTheirEnd) {
  zt::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("deep").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("deep/er").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("b.json", dir.file("a/first.json").c_str()), 0);
  ASSERT_EQ(::symlink("../deep/er/pipe.json", dir.file("a/b.json").c_str()), 0);
  const zt::CmdResult r = zt::run_tool({"roduvi-tracker/pipeline", "--file", "a/first.json", "add-role", "--company",
                                        "Co", "--title", "PM"},
                                       {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(is_link(dir.file("a/first.json")));
  EXPECT_TRUE(is_link(dir.file("a/b.json")));
  EXPECT_NE(zt::read_file(dir.file("deep/er/pipe.json")).find("\"company\": \"Co\""), std::string::npos);
  EXPECT_TRUE(zt::file_exists(dir.file("deep/er/pipe.json.lock")));
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A state file whose link (at its end, through a chain, or as a folder of
// its path) points into a folder that does not exist is refused, as an open
// of it would be: no folder is made where a link points, and nothing is
// written there.
TEST(LockFiles, ALinkIntoAMissingFolderIsRefused) {
  zt::TempDir dir;
  for (const char* folder : {"a", "closer", "trader"}) ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::string>> links = {
      {"a/first.json", "b.json"},
      {"a/b.json", "../deep/er/pipe.json"},
      {"box", "nowhere/deeper"},
      {"closer/pipeline.json", "../gone/sales.json"},
      {"trader/alerts.json", "../lost/alerts.json"},
  };
  for (const auto& [link, target] : links) ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0) << link;
  auto missing = [](const std::string& path) {
    return "[Errno 2] No such file or directory: '" + path + "'\n";
  };
  const std::vector<zt::CliCase> cases = {
      {.name = "job-hunt pipeline through a chain of links",
       .args = {"roduvi-tracker/pipeline", "--file", "a/first.json", "add-role", "--company", "Co", "--title", "PM"},
       .err = exact("pipeline: " + missing("a/first.json")),
       .exit_code = 2},
      {.name = "job-hunt pipeline below a link used as a folder",
       .args = {"roduvi-tracker/pipeline", "--file", "box/pipeline.json", "init"},
       .err = exact("pipeline: " + missing("box/pipeline.json")),
       .exit_code = 2},
      {.name = "sales pipeline made",
       .args = {"pipeline/deals", "init"},
       .err = exact(missing("closer/pipeline.json")),
       .exit_code = 1},
      {.name = "alert rules",
       .args = {"trader-alerts/alerts", "add", "--symbol", "AAPL", "--above", "1"},
       .err = exact("alerts: " + missing("trader/alerts.json")),
       .exit_code = 1},
  };
  zt::run_cli_cases(cases, dir.path);
  for (const char* made : {"deep", "nowhere", "gone", "lost"})
    EXPECT_FALSE(is_folder(dir.file(made))) << made << " was made where a link points";
  for (const auto& [link, target] : links) EXPECT_TRUE(is_link(dir.file(link))) << link;
}

// A link another user left in a shared folder (sticky and world-writable,
// as /tmp) is not followed: it could aim this user's save at any file this
// user may write.
TEST(LockFiles, AnotherUsersLinkInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
  zt::TempDir dir;
  const std::string shared = dir.file("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir.file("victim.json");
  const std::string link = shared + "/pipeline.json";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  const zt::CmdResult r = zt::run_tool({"roduvi-tracker/pipeline", "--file", link, "init"}, {.cwd = dir.path});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("[Errno 13] Permission denied: '" + link + "'"), std::string::npos) << r.err;
  EXPECT_FALSE(zt::file_exists(victim));
  EXPECT_TRUE(is_link(link));
}

// The same for a link another user left as a folder of the path: a shared
// working folder (sticky and world-writable) whose state folders are that
// user's links into the victim's folder. Every tool that keeps a state file
// there refuses before it reads or writes anything, and nothing is made in
// the victim's folder; a link of this user's own there is followed.
TEST(LockFiles, AnotherUsersLinkAsAFolderOfThePathIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a link as another user";
  zt::TempDir dir;
  const std::string shared = dir.file("shared");
  const std::string victim = dir.file("victim");
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
  auto plant = [](const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0) << link;
  };
  for (const char* folder : {"closer", "roduvi", "trader", "run"}) {
    ASSERT_EQ(::mkdir((victim + "/" + folder).c_str(), 0755), 0);
    plant(victim + "/" + folder, shared + "/" + folder);
  }
  // A link used as a folder, whose target is reached through a second link of that user.
  plant(victim, shared + "/box");
  plant("box", shared + "/via");
  const std::string refused = "[Errno 13] Permission denied";
  std::vector<zt::CliCase> cases =
      refusing_tools(shared, [&](const std::string&) { return std::string("cannot be opened"); });
  for (zt::CliCase& c : cases) {
    c.err = zt::contains(refused);
    c.files_after.clear();
    // The news tool reads the portfolio (an input it never saves) before it
    // locks its own state: that read is refused first, as any read is.
    if (c.name == "news state") c.exit_code = 1;
  }
  cases.push_back({.name = "job-hunt pipeline below a link",
                   .args = {"roduvi-tracker/pipeline", "--file", "box/pipeline.json", "add-role", "--company", "Co",
                            "--title", "PM"},
                   .err = exact("pipeline: " + refused + ": 'box/pipeline.json'\n"),
                   .exit_code = 2});
  cases.push_back({.name = "job-hunt pipeline below a chain of links",
                   .args = {"roduvi-tracker/pipeline", "--file", "via/pipeline.json", "init"},
                   .err = exact("pipeline: " + refused + ": 'via/pipeline.json'\n"),
                   .exit_code = 2});
  cases.push_back({.name = "sales pipeline below a link",
                   .args = {"pipeline/deals", "--file", shared + "/box/pipeline.json", "init"},
                   .err = exact(refused + ": '" + shared + "/box/pipeline.json'\n"),
                   .exit_code = 1});
  // The same links reached through the links of /proc that lead to the
  // working folder or the root: those are followed to a folder whose own
  // links are judged in turn.
  cases.push_back({.name = "job-hunt pipeline below a link through the working folder's link",
                   .args = {"roduvi-tracker/pipeline", "--file", "/proc/self/cwd/box/pipeline.json", "init"},
                   .err = exact("pipeline: " + refused + ": '/proc/self/cwd/box/pipeline.json'\n"),
                   .exit_code = 2});
  cases.push_back({.name = "job-hunt pipeline below a chain of links through the thread's working folder",
                   .args = {"roduvi-tracker/pipeline", "--file", "/proc/thread-self/cwd/via/pipeline.json", "add-role",
                            "--company", "Co", "--title", "PM"},
                   .err = exact("pipeline: " + refused + ": '/proc/thread-self/cwd/via/pipeline.json'\n"),
                   .exit_code = 2});
  cases.push_back({.name = "sales pipeline below a link through the root's link",
                   .args = {"pipeline/deals", "--file", "/proc/self/root" + shared + "/box/pipeline.json", "init"},
                   .err = exact(refused + ": '/proc/self/root" + shared + "/box/pipeline.json'\n"),
                   .exit_code = 1});
  // The commands that only read a state file take no lock, and are refused
  // as well: through that user's link as a folder of the path and as its
  // last part, the victim's own files there printing nothing.
  const std::string kept = dir.file("kept");
  ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
  for (const std::vector<std::string>& made :
       {std::vector<std::string>{"roduvi-tracker/pipeline", "--file", "pipeline.json", "add-role", "--company",
                                 "Hidden Co", "--title", "PM"},
        std::vector<std::string>{"pipeline/deals", "init"},
        std::vector<std::string>{"pipeline/deals", "contact", "--id", "c1", "--name", "Hidden Name"},
        std::vector<std::string>{"ridu-vurevaded/investors", "add", "--name", "Hidden Investor", "--firm", "F",
                                 "--source", "https://example.com/f"}}) {
    const zt::CmdResult r = zt::run_tool(made, {.cwd = kept});
    ASSERT_EQ(r.exit_code, 0) << made[1] << ": " << r.err;
  }
  plant(kept, shared + "/kept");
  plant(kept + "/pipeline.json", shared + "/roles.json");
  plant(kept + "/closer/pipeline.json", shared + "/deals.json");
  plant(kept + "/seed/investors.json", shared + "/investors.json");
  auto lister = [&](const std::string& name, std::vector<std::string> args, const std::string& path) {
    const std::string tool = args[0];
    cases.push_back({.name = name,
                     .args = std::move(args),
                     .out = exact(""),
                     .err = exact(tool + ": OSError: " + refused + ": '" + path + "'\n"),
                     .exit_code = 1});
  };
  lister("job-hunt summary below a link", {"roduvi-tracker/pipeline", "--file", "kept/pipeline.json", "summary"},
         "kept/pipeline.json");
  lister("job-hunt summary through a link", {"roduvi-tracker/pipeline", "--file", "roles.json", "summary"},
         "roles.json");
  lister("job-hunt next below a link", {"roduvi-tracker/pipeline", "--file", "kept/pipeline.json", "next"},
         "kept/pipeline.json");
  lister("job-hunt show through a link", {"roduvi-tracker/pipeline", "--file", "roles.json", "show", "r1"},
         "roles.json");
  lister("deals board below a link", {"pipeline/deals", "--file", "kept/closer/pipeline.json", "board"},
         "kept/closer/pipeline.json");
  lister("deals board through a link", {"pipeline/deals", "--file", "deals.json", "board"}, "deals.json");
  lister("deals show below a link", {"pipeline/deals", "--file", "kept/closer/pipeline.json", "show", "--deal", "d1"},
         "kept/closer/pipeline.json");
  lister("investors show below a link", {"ridu-vurevaded/investors", "show", "--dir", "kept/seed"},
         "kept/seed/investors.json");
  lister("investors show through a link", {"ridu-vurevaded/investors", "show", "--dir", "."}, "./investors.json");
  zt::run_cli_cases(cases, shared);
  // An export, an output written whole, is refused below that link as well.
  const zt::CmdResult init = zt::run_tool({"roduvi-tracker/pipeline", "--file", "mine.json", "init"}, {.cwd = shared});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const zt::CmdResult out = zt::run_tool(
      {"roduvi-tracker/pipeline", "--file", "mine.json", "export", "--out", "box/new/roles.csv"}, {.cwd = shared});
  EXPECT_NE(out.exit_code, 0);
  EXPECT_NE(out.err.find(refused + ": 'box/new'"), std::string::npos) << out.err;
  std::vector<std::string> made;
  for (const char* name : {"pipeline.json", "pipeline.json.lock", "new", "closer/pipeline.json",
                           "closer/pipeline.json.lock", "roduvi/pipeline.json", "roduvi/pipeline.json.lock",
                           "trader/alerts.json", "trader/alerts.json.lock", "trader/portfolio.json.lock",
                           "trader/state", "run/arena.json", "run/arena.json.lock"})
    if (zt::file_exists(victim + "/" + name) || is_folder(victim + "/" + name)) made.push_back(name);
  EXPECT_EQ(made, std::vector<std::string>{}) << "made in the victim's folder";
  for (const char* link : {"closer", "roduvi", "trader", "run", "box", "via"}) EXPECT_TRUE(is_link(shared + "/" + link));

  // The same links as this user's own are followed.
  ASSERT_EQ(::lchown((shared + "/box").c_str(), 0, 0), 0);
  const zt::CmdResult mine = zt::run_tool(
      {"roduvi-tracker/pipeline", "--file", "box/pipeline.json", "add-role", "--company", "Co", "--title", "PM"},
      {.cwd = shared});
  EXPECT_EQ(mine.exit_code, 0) << mine.err;
  EXPECT_NE(zt::read_file(victim + "/pipeline.json").find("\"company\": \"Co\""), std::string::npos);
  for (const char* link : {"kept", "roles.json", "deals.json", "investors.json"})
    ASSERT_EQ(::lchown((shared + "/" + link).c_str(), 0, 0), 0) << link;
  zt::run_cli_cases(
      {
          {.name = "own link: job-hunt summary",
           .args = {"roduvi-tracker/pipeline", "--file", "roles.json", "summary"},
           .out = zt::contains("1 role (1 active")},
          {.name = "own link: job-hunt summary below it",
           .args = {"roduvi-tracker/pipeline", "--file", "kept/pipeline.json", "summary"},
           .out = zt::contains("1 role (1 active")},
          {.name = "own link: job-hunt summary below it through the working folder's link",
           .args = {"roduvi-tracker/pipeline", "--file", "/proc/self/cwd/kept/pipeline.json", "summary"},
           .out = zt::contains("1 role (1 active")},
          {.name = "own link: deals board", .args = {"pipeline/deals", "--file", "deals.json", "board"},
           .out = zt::any()},
          {.name = "own link: investors show",
           .args = {"ridu-vurevaded/investors", "show", "--dir", "kept/seed"},
           .out = zt::contains("Hidden Investor")},
      },
      shared);
}

}  // namespace
