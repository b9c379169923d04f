// qv kb: a knowledge base in a real git clone with a bare fork, through the
// real binary (new, check, index, search, show, pr with a gh stand-in); the
// note check's rules; and the sync through a stand-in of the network hook,
// with a hostile tree listing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "runtime/errors.h"
#include "runtime/net.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "tools/vevazizov_modder/kb.h"

namespace fs = std::filesystem;
namespace kb = vevazizov::modder::kb;

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// A small scaffold that keeps the three phrases the check reports as unfilled: 'FILL IN', 'Two to
// four sentences:' and the sample gotcha. Changing one of them here also changes the message the
// Story test expects.
const char* const TEMPLATE =
    "---\nkind: game\ntitle: Homing missiles and a tactical nuke in Terraria\ngame: Terraria\nstatus: working\n"
    "agents: [FILL IN]\ntags: []\n---\n# Homing missiles and a tactical nuke in Terraria\n\n"
    "> Two to four sentences: what was built.\n\n## Setup\nFILL IN\n\n## Route\n\n## Verification\n\n## Gotchas\n"
    "1. **Symptom.** What you saw. **Cause:** what it really was\n";

// A complete note that passes the check without a warning. The Story test also relies on its
// title, game, engine, route and status, which show up in the search result, the branch name and
// the commit subject.
std::string filled_note(const std::string& extra_body = "") {
  return "---\nkind: game\ntitle: A new boon god\ngame: Hades II\nengine: unreal\nroute: loader-api\n"
         "status: working\ndate: 2025-03-04\nagents: [Tester]\ntags: [boons, pak]\n---\n# A new boon god\n\n"
         "> Adds a boon god.\n\n## Setup\nInstall the pak loader.\n\n## Route\nPak files.\n\n## Verification\n"
         "Seen in game.\n\n## Gotchas\n1. **Crash.** Cause: load order.\n" +
         extra_body;
}

// Runs git in dir and fails the test if git does. ASSERT returns from this helper only, so the
// caller goes on with its next step.
void git(const std::string& dir, std::vector<std::string> args) {
  // The identity goes in front of the subcommand, where git takes -c. Without it a commit fails on
  // a machine that has no git user set up.
  args.insert(args.begin(), {"git", "-c", "user.email=t@example.com", "-c", "user.name=t"});
  zt::CmdOptions o;
  o.cwd = dir;
  zt::CmdResult r = zt::run(args, o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

struct Clone {
  zt::TempDir t;
  std::string repo, kbdir;
  Clone() {
    repo = t.file("repo");
    kbdir = repo + "/knowledge";
    zt::write_file(kbdir + "/TEMPLATE.md", TEMPLATE);
    git(repo, {"init", "-q"});
    git(repo, {"add", "-A"});
    // A first commit is needed so that HEAD exists for the branch and the history checks.
    git(repo, {"commit", "-qm", "init"});
    // A bare repository takes pushes to any branch, as it has no working tree that a push could
    // leave behind.
    git(t.path, {"init", "-q", "--bare", "fork.git"});
    // The script appends its arguments to gh.log on each call, then picks an answer by its first
    // two words. An api call prints false, "repo fork" adds the bare fork as the remote named
    // fork, and "pr create" prints a fixed address. Other calls print nothing and succeed.
    zt::write_file(t.file("bin/gh"),
                   "#!/bin/sh\necho \"$@\" >> " + t.file("gh.log") +
                       "\ncase \"$1 $2\" in\n\"api \"*) echo false;;\n\"repo fork\") git remote add fork " +
                       t.file("fork.git") + ";;\n\"pr create\") echo https://git.example/o/kb/pull/7;;\nesac\n");
    // The shell finds a command on PATH only if it is executable.
    fs::permissions(t.file("bin/gh"), fs::perms::owner_all);
  }
  zt::CmdOptions env(const std::string& cwd) const {
    zt::CmdOptions o;
    o.cwd = cwd;
    o.env = {{"QV_HOME", t.file("qvhome")},
             {"QV_AGENT", "Tester (x)"},
             {"ZOLVA_TOOL_NOW", "2025-03-04T10:00:00"},
             {"PATH", t.file("bin") + ":" + std::string(getenv("PATH"))}};
    // These could be set on the developer's machine, where QV_KB would point the tool at another
    // knowledge base.
    o.unset_env = {"QV_KB", "QV_FAKE_WSL"};
    return o;
  }
};

TEST(QvKb, Story) {
  Clone c;
  const std::string note = c.kbdir + "/games/hades-ii/a-new-boon-god.md";
  // The cases run in order on the same files: the second needs the note the first wrote, and the
  // third checks that same untouched scaffold.
  std::vector<CliCase> first = {
      {.name = "new from the template",
       .args = {"qv", "kb", "new", "--game", "Hades II", "--title", "A new boon god"},
       .out = exact(note + "\nnext: fill it in (Gotchas matter most), `qv kb check " + note +
                    "`, `qv kb index`, then a PR (`qv kb pr ...`)\n")},
      {.name = "never overwrites",
       .args = {"qv", "kb", "new", "--game", "Hades II", "--title", "A new boon god"},
       .err = exact("qv: " + note + " exists\n"),
       .exit_code = 1},
      {.name = "the scaffold still holds template text",
       .args = {"qv", "kb", "check"},
       .out = exact("FAIL " + note + ": unfilled template text: 'FILL IN', 'Two to four sentences:', "
                    "'What you saw. **Cause:** what it really was'\nFAIL: 1 notes checked\n"),
       .exit_code = 1},
  };
  zt::run_cli_cases(first, c.kbdir, c.env(c.kbdir));
  // The agent comes from QV_AGENT and replaces the template's [FILL IN], written as a block list.
  EXPECT_NE(zt::read_file(note).find("agents:\n- Tester (x)\n"), std::string::npos);

  zt::write_file(note, filled_note());
  // Staged before the pr runs, so a plain commit of the whole index would sweep this file in.
  zt::write_file(c.repo + "/unrelated.txt", "staged work of the user's own");
  git(c.repo, {"add", "unrelated.txt"});
  const std::string rel = "games/hades-ii/a-new-boon-god.md";
  // Order matters here too. The stale case runs before an index exists, the fresh one after it is
  // built, and pr comes last because it makes the branch and the commit. The dry run just before
  // it must leave nothing behind that would stop the real one.
  std::vector<CliCase> second = {
      {.name = "check passes", .args = {"qv", "kb", "check", rel}, .out = exact("PASS: 1 notes checked\n")},
      {.name = "stale index", .args = {"qv", "kb", "check", "--index"}, .out = contains("FAIL knowledge/INDEX.md is out of date"), .exit_code = 1},
      {.name = "index", .args = {"qv", "kb", "index"}, .out = exact(c.kbdir + "/INDEX.md: 1 notes\n")},
      {.name = "fresh index", .args = {"qv", "kb", "check", "--index"}, .out = exact("PASS: 1 notes checked\n")},
      {.name = "search",
       .args = {"qv", "kb", "search", "boon god", "--limit", "5"},
       .out = exact(rel + "\n   A new boon god  [Hades II | unreal | loader-api | working]\n     | # A new boon god\n"
                          "     | Adds a boon god.\n")},
      {.name = "search filters", .args = {"qv", "kb", "search", "--engine", "unity"},
       .out = contains("nothing in " + c.kbdir + " matches")},
      {.name = "show by part of its path", .args = {"qv", "kb", "show", "hades-ii"}, .out = contains("# A new boon god")},
      {.name = "show of nothing", .args = {"qv", "kb", "show", "zzz"},
       .err = exact("qv: no note 'zzz' in " + c.kbdir + "\n"), .exit_code = 1},
      {.name = "pr dry run",
       .args = {"qv", "kb", "pr", rel},
       .out = contains("dry run (add --yes after your human agrees):\n  git checkout -b kb/hades-ii-a-new-boon-god\n"
                       "  qv kb index\n")},
      {.name = "pr", .args = {"qv", "kb", "pr", rel, "--yes"}, .out = exact("https://git.example/o/kb/pull/7\n")},
  };
  zt::run_cli_cases(second, c.kbdir, c.env(c.kbdir));

  // The commit holds the note and the index files only; the user's staged
  // file stays staged and out of the pushed branch.
  zt::CmdOptions o;
  o.cwd = c.repo;
  // The %s format prints the subject alone, and git lists the paths in byte order, so INDEX.md
  // comes before games and index.json.
  zt::CmdResult r = zt::run({"git", "show", "--name-only", "--format=%s", "HEAD"}, o);
  EXPECT_EQ(r.out, "kb: A new boon god (Hades II)\n\nknowledge/INDEX.md\nknowledge/games/hades-ii/a-new-boon-god.md\n"
                   "knowledge/index.json\n");
  r = zt::run({"git", "status", "--short"}, o);
  // An A in the first column means staged. As this is the only line, the note and both index files
  // are committed with nothing left over.
  EXPECT_EQ(r.out, "A  unrelated.txt\n");
  o.cwd = c.t.file("fork.git");
  r = zt::run({"git", "branch"}, o);
  // Only the new branch reached the fork; the clone's main line was not pushed along with it.
  EXPECT_EQ(r.out, "  kb/hades-ii-a-new-boon-god\n");
}

// gh and git reach the network by themselves: offline, the dry run asks gh
// nothing, and --yes refuses before a branch, a commit or a push.
TEST(QvKb, OfflinePrRunsNoGhNorGit) {
  Clone c;
  const std::string rel = "games/hades-ii/a-new-boon-god.md";
  zt::write_file(c.kbdir + "/" + rel, filled_note());
  zt::CmdOptions o = c.env(c.kbdir);
  // The variable is added to the same environment, so gh and git can still be found, and their
  // absence from the results comes from the tool's own decision.
  o.env.push_back({"ZOLVA_TOOL_OFFLINE", "1"});
  const std::vector<CliCase> cases = {
      {.name = "dry run",
       .args = {"qv", "kb", "pr", rel},
       .out = contains("dry run (add --yes after your human agrees):\n  git checkout -b kb/hades-ii-a-new-boon-god\n")},
      {.name = "refused",
       .args = {"qv", "kb", "pr", rel, "--yes"},
       .err = exact("qv: kb pr: network is off (ZOLVA_TOOL_OFFLINE=1); nothing was committed or pushed\n"),
       .exit_code = 1},
  };
  zt::run_cli_cases(cases, c.kbdir, o);
  EXPECT_FALSE(zt::file_exists(c.t.file("gh.log"))) << zt::read_file(c.t.file("gh.log"));
  zt::CmdOptions g;
  g.cwd = c.repo;
  EXPECT_EQ(zt::run({"git", "branch", "--list", "kb/*"}, g).out, "");
  // The count is still 1, the commit made by Clone.
  EXPECT_EQ(zt::run({"git", "rev-list", "--count", "HEAD"}, g).out, "1\n");
  // The index is not rebuilt either, so the refusal comes before the first write.
  EXPECT_FALSE(zt::file_exists(c.kbdir + "/INDEX.md"));
}

TEST(QvKb, CheckRules) {
  zt::TempDir t;
  // Key-shaped strings are built here from pieces, so the source holds none.
  const std::string aws = std::string("AKI") + "A" + "ABCDEFGHIJKLMNOP";
  const std::string pem = std::string("-----BEGIN ") + "RSA PRIVATE" + " KEY-----";
  // One round of the check: the text goes into x.md, out is the whole expected output and code the
  // exit status.
  struct C {
    std::string name;
    std::string text;
    std::string out;
    int code;
  };
  // Findings are compared whole and in order. A FAIL line gives exit status 1, while warnings
  // alone still end in PASS and 0. A game note needs more keys and sections than a technique, so
  // the later cases use technique to show one rule at a time. In "list items" the quotes keep the
  // date as text, while the bare 3 becomes a YAML int. The long block has 151 lines, one over the
  // limit.
  const std::vector<C> cases = {
      {"only kind", "---\nkind: game\n---\n",
       "FAIL x.md: missing front-matter key: title\nFAIL x.md: missing front-matter key: game\n"
       "FAIL x.md: missing front-matter key: engine\nFAIL x.md: missing front-matter key: route\n"
       "FAIL x.md: missing front-matter key: status\nFAIL x.md: missing front-matter key: date\n"
       "FAIL x.md: missing front-matter key: agents\nFAIL x.md: missing section: ## Setup...\n"
       "FAIL x.md: missing section: ## Route...\nFAIL x.md: missing section: ## Verification...\n"
       "FAIL x.md: missing section: ## Gotchas...\nFAIL: 1 notes checked\n",
       1},
      {"no front matter", "# hi\n",
       "FAIL x.md: x.md: no YAML front matter (start the file with --- ... --- ; see knowledge/TEMPLATE.md)\n"
       "FAIL: 1 notes checked\n",
       1},
      {"broken yaml", "---\ndate: 2024-13-01\n---\n",
       "FAIL x.md: x.md: front matter is not valid YAML: month must be in 1..12\nFAIL: 1 notes checked\n", 1},
      // A note of a hundred thousand brackets is reported, not a crash.
      {"nested brackets", "---\nk: " + std::string(100000, '[') + "\n---\n",
       "FAIL x.md: x.md: front matter is not valid YAML: collections are too deeply nested (line 1)\n"
       "FAIL: 1 notes checked\n",
       1},
      {"secrets anywhere", "---\nkind: technique\ntitle: t\ntags: [a]\ndate: 2025-01-01\nagents: [b]\nkey: " + aws +
                               "\n---\n" + pem + "\n",
       "FAIL x.md: AWS key id in the note - remove it\nFAIL x.md: private key in the note - remove it\n"
       "FAIL: 1 notes checked\n",
       1},
      {"warnings only",
       "---\nkind: technique\ntitle: t\ntags: [a]\ndate: 2025-01-01\nagents: [b]\n---\n"
       "See /home/player/games and [x](missing.md).\n```\nint FUN_00401000(void);\n```\n",
       "WARN x.md: Ghidra auto-name in a code block: describe decompiled logic, don't paste it\n"
       "WARN x.md: absolute user path (use <you>, %USERPROFILE% or ~ instead)\n"
       "WARN x.md: link to a note that does not exist: missing.md (links are relative to this note's folder; if "
       "the file lives in another repo, link to it on GitHub instead)\nPASS: 1 notes checked\n",
       0},
      {"list items", "---\nkind: technique\ntitle: t\ndate: '2024-1-5'\nagents: [b]\ntags: [\"Foo (2012\", 3]\n---\n",
       "FAIL x.md: date must be YYYY-MM-DD, got '2024-1-5'\n"
       "FAIL x.md: tags: item 'Foo (2012' has unbalanced brackets (split on a comma?); quote items that contain "
       "commas\nFAIL x.md: tags: item 3 is YAML int, not text; quote it, e.g. [\"Cataclysm: Dark Days Ahead\"]\n"
       "FAIL: 1 notes checked\n",
       1},
      {"long block and missing image",
       "---\nkind: technique\ntitle: t\ntags: [a]\ndate: 2025-01-01\nagents: [b]\n---\n```\n" +
           std::string(151, '\n') + "```\n![shot](img/none.png)\n",
       "FAIL x.md: a 151-line code block: link to your repo instead of pasting code (limit 150)\n"
       "FAIL x.md: image not found: img/none.png\nFAIL: 1 notes checked\n",
       1},
  };
  for (const C& c : cases) {
    // Each round overwrites x.md, so the cases do not depend on each other. The directory holds
    // nothing else, which is why the linked note and the image are reported as absent.
    zt::write_file(t.file("x.md"), c.text);
    zt::CmdOptions o;
    o.cwd = t.path;
    o.unset_env = {"QV_KB"};
    zt::CmdResult r = zt::run_tool({"qv", "kb", "check", "x.md"}, o);
    EXPECT_EQ(r.out, c.out) << c.name << "\n" << r.err;
    EXPECT_EQ(r.exit_code, c.code) << c.name;
  }
}

TEST(QvKb, NewNeverWritesThroughALink) {
  zt::TempDir t;
  zt::write_file(t.file("knowledge/TEMPLATE.md"), TEMPLATE);
  // symlink() does not create parent directories, so the folder has to be there first.
  fs::create_directories(t.file("knowledge/techniques"));
  // The link dangles. A check that follows links would find no file, and opening it for writing
  // would then create elsewhere.md.
  ASSERT_EQ(symlink(t.file("elsewhere.md").c_str(), t.file("knowledge/techniques/t.md").c_str()), 0);
  zt::CmdOptions o;
  o.cwd = t.path;
  o.unset_env = {"QV_KB"};
  zt::CmdResult r = zt::run_tool({"qv", "kb", "new", "--kind", "technique", "--title", "T", "--root", "knowledge"}, o);
  EXPECT_EQ(r.exit_code, 1);
  // The root was given as a relative path, and the message repeats it that way.
  EXPECT_EQ(r.err, "qv: knowledge/techniques/t.md exists\n");
  EXPECT_FALSE(fs::exists(t.file("elsewhere.md")));
}

TEST(QvKb, NewFromScan) {
  zt::TempDir t;
  zt::write_file(t.file("knowledge/TEMPLATE.md"), TEMPLATE);
  // Both files are empty, so the scan has to recognise the engine and the loader by name and
  // place, not by content.
  zt::write_file(t.file("MyGame/UnityPlayer.dll"), "");
  zt::write_file(t.file("MyGame/BepInEx/core/BepInEx.dll"), "");
  zt::CmdOptions o;
  o.cwd = t.path;
  // HOME and the Steam root point into the temporary directory, so games installed on the machine
  // cannot mix with the scan. The empty QV_AGENT brings out the placeholder for the agent checked
  // below.
  o.env = {{"HOME", t.path}, {"QV_STEAM_ROOT", t.file("none")}, {"QV_FAKE_HOST", "linux,6.8,x64"},
           {"ZOLVA_TOOL_NOW", "2025-03-04T10:00:00"}, {"QV_AGENT", ""}};
  o.unset_env = {"QV_KB", "QV_EPIC_ROOT", "QV_FAKE_WSL"};
  // The command says unreal but the scan finds Unity, and the note must carry the scanned engine.
  // No --game is given, so the game's name comes from the folder.
  zt::CmdResult r = zt::run_tool({"qv", "kb", "new", "--title", "First mod", "--from-scan", "MyGame", "--engine",
                                  "unreal", "--root", "knowledge"},
                                 o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Only the first line is the path; hints follow it.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "knowledge/games/mygame/first-mod.md");
  const std::string note = zt::read_file(t.file("knowledge/games/mygame/first-mod.md"));
  // The agent placeholder is quoted because a colon followed by a space would turn a plain YAML
  // item into a mapping.
  for (const char* line : {"game: MyGame\n", "engine: unity-mono\n", "anti_cheat: none found by qv scan\n",
                           "game_version: FILL IN (store? )\n", "tools:\n- BepInEx\n",
                           "agents:\n- 'FILL IN: agent (model)'\n", "# First mod\n"})
    EXPECT_NE(note.find(line), std::string::npos) << line << "\n" << note;
}

// The sync through a stand-in of the plain network hook: no request leaves
// the process.
std::map<std::string, std::pair<int, std::string>> g_site;
// Answers from g_site and ignores the other arguments. It is a plain function with no state of its
// own, so a test changes the answers by changing the map.
vevazizov::HttpResp fake_get(const std::string& url, const std::vector<std::string>&, long, const std::string*) {
  vevazizov::HttpResp r;
  // The whole URL has to match, query and percent escapes included, so a wrongly escaped path ends
  // as a 404.
  auto it = g_site.find(url);
  if (it == g_site.end()) {
    r.status = 404;
    return r;
  }
  r.status = it->second.first;
  r.body = it->second.second;
  return r;
}

TEST(QvKb, SyncThroughAStandIn) {
  zt::TempDir t;
  // sync runs inside this process, so its settings go into the real environment and are taken out
  // again at the end.
  setenv("QV_HOME", t.file("qvhome").c_str(), 1);
  setenv("QV_KB_REPO", "someone/kb", 1);
  vevazizov::http_hook() = &fake_get;
  const std::string api = "https://api.github.com/repos/someone/kb/git/trees/main?recursive=1";
  const std::string raw = "https://raw.githubusercontent.com/someone/kb/main/";
  // Six entries are listed and three have an answer. The image, the README outside knowledge/ and
  // the folder entry have none, so fetching one of them would get a 404 and make the sync fail.
  // The space and the # must be escaped as %20 and %23, since a bare # would begin a URL fragment.
  g_site = {
      {api, {200, R"({"tree":[{"path":"knowledge/games/x.md","type":"blob"},{"path":"knowledge/index.json","type":"blob"},
                {"path":"knowledge/img.png","type":"blob"},{"path":"README.md","type":"blob"},
                {"path":"knowledge/games","type":"tree"},{"path":"knowledge/a b#1.md","type":"blob"}]})"}},
      {raw + "knowledge/games/x.md", {200, "---\ntitle: x\n---\nbody\n"}},
      {raw + "knowledge/index.json", {200, "[]\n"}},
      {raw + "knowledge/a%20b%231.md", {200, "spaced\n"}},
  };
  const std::string cache = kb::sync(true);
  // The slash in the repository's name becomes two underscores, which keeps it to a single folder.
  EXPECT_EQ(cache, t.file("qvhome/kb/someone__kb/knowledge"));
  EXPECT_EQ(zt::read_file(cache + "/games/x.md"), "---\ntitle: x\n---\nbody\n");
  // On disk the file has its plain name; the escapes belong to the URL only.
  EXPECT_EQ(zt::read_file(cache + "/a b#1.md"), "spaced\n");
  EXPECT_FALSE(fs::exists(cache + "/img.png"));
  EXPECT_TRUE(fs::exists(cache + "/.synced"));

  // A listing whose paths lead out of the copy is refused whole.
  for (const char* bad : {"knowledge/../../../../escape.json", "knowledge//abs.json", "knowledge/./x.md"}) {
    g_site[api] = {200, std::string(R"({"tree":[{"path":")") + bad + R"(","type":"blob"}]})"};
    // The bad path gets an answer of its own, so the refusal cannot be a mere 404.
    g_site[raw + bad] = {200, "{}"};
    try {
      kb::sync(true);
      ADD_FAILURE() << bad;
    } catch (const vove::OSError& e) {
      EXPECT_NE(std::string(e.what()).find("bad path in tree listing"), std::string::npos) << e.what();
    }
    // The copy from the first sync must outlive each refusal.
    EXPECT_EQ(zt::read_file(cache + "/games/x.md"), "---\ntitle: x\n---\nbody\n") << bad;
  }
  // Four steps up from qvhome/kb/someone__kb/knowledge lead to the temporary directory itself,
  // where the first path would have landed.
  EXPECT_FALSE(fs::exists(t.file("escape.json")));
  // With "knowledge/" taken off, the second path is "/abs.json", an absolute one, which replaces
  // the base when filesystem paths are joined.
  EXPECT_FALSE(fs::exists("/abs.json"));
  // A listing with no notes keeps the copy there is; a failed file keeps it too.
  g_site[api] = {200, R"({"tree":[]})"};
  // An empty listing is not an error: the call returns and leaves the old files in place.
  kb::sync(true);
  EXPECT_TRUE(fs::exists(cache + "/games/x.md"));
  g_site[api] = {200, R"({"tree":[{"path":"knowledge/gone.md","type":"blob"}]})"};
  // gone.md is listed but has no answer, so its 404 makes the whole sync fail.
  EXPECT_THROW(kb::sync(true), vove::OSError);
  EXPECT_TRUE(fs::exists(cache + "/games/x.md"));
  int staging = 0;
  // A sync that fails must clear away its half-built copy, so no sibling whose name starts with
  // knowledge.tmp may be left.
  for (const auto& e : fs::directory_iterator(fs::path(cache).parent_path()))
    if (e.path().filename().string().rfind("knowledge.tmp", 0) == 0) ++staging;
  EXPECT_EQ(staging, 0);
  // The hook and the variables belong to the whole process, and tests that run later would
  // otherwise still see them.
  vevazizov::http_hook() = nullptr;
  unsetenv("QV_KB_REPO");
  unsetenv("QV_HOME");
}

// The same sync through the real binary and the server's own request hook,
// inside the test network where the service's host names lead to a stand-in.
TEST(QvKb, SyncInTheTestNetwork) {
  std::string why;
  // Where the machine cannot provide such a network, the test is skipped with the reason instead
  // of failing.
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // Answers are grouped by host, then by path with its query. The raw literal leaves the
  // backslashes to the JSON parser, so the listing is JSON inside a JSON string.
  const std::string site = R"({
    "api.github.com": {"/repos/someone/kb/git/trees/main?recursive=1": {"type": "application/json",
      "body": "{\"tree\": [{\"path\": \"knowledge/games/x.md\", \"type\": \"blob\"}]}"}},
    "raw.githubusercontent.com": {"/someone/kb/main/knowledge/games/x.md": {"body": "---\ntitle: X\n---\nfrom the net\n"}}
  })";
  zt::TestNet net({"api.github.com", "raw.githubusercontent.com"}, site);
  zt::TempDir t;
  zt::CmdOptions o;
  o.cwd = t.path;
  o.env = {{"QV_HOME", t.file("qvhome")}, {"QV_KB_REPO", "someone/kb"}};
  o.unset_env = {"QV_KB"};
  const std::string cache = t.file("qvhome/kb/someone__kb/knowledge");
  zt::CmdResult r = net.run_tool({"qv", "kb", "sync"}, o);
  EXPECT_EQ(r.out, "synced 1 files from github.com/someone/kb -> " + cache + "\n") << r.err;
  EXPECT_EQ(zt::read_file(cache + "/games/x.md"), "---\ntitle: X\n---\nfrom the net\n");
  // Search reads the fresh copy without asking the network again.
  net.reset_requests();
  r = net.run_tool({"qv", "kb", "search", "net"}, o);
  // The note gives no kind, and the result line shows it as a technique.
  EXPECT_EQ(r.out, "games/x.md\n   X  [technique]\n     | from the net\n") << r.err;
  // The request log was emptied just before the search, so an empty list shows the search worked
  // from the disk alone.
  EXPECT_EQ(net.requests_json(), "[]");
}

TEST(QvKb, Units) {
  EXPECT_EQ(kb::slug("Hades II"), "hades-ii");
  // The letter outside ASCII is dropped and leaves no dash in front. The literal is split because
  // "\x9Cbe" would be read as one long hex escape.
  EXPECT_EQ(kb::slug("\xC3\x9C" "ber"), "ber");
  // Nothing usable is left of the text, so a fixed word stands in and the file name is never
  // empty.
  EXPECT_EQ(kb::slug("???"), "note");
  // The full slug would be 61 characters. The cut to 60 comes after dashes are trimmed, so one is
  // left at the end.
  EXPECT_EQ(kb::slug(std::string(59, 'a') + " x"), std::string(59, 'a') + "-");
  // Blank lines between the front matter and the body are dropped.
  auto [m1, b1] = kb::parse_text("---\ntitle: x\n---\n\n\n# Body\n");
  EXPECT_EQ(vove::S(m1, "title"), "x");
  EXPECT_EQ(b1, "# Body\n");
  // Front matter with only a blank line counts as present and gives an empty map, not an error.
  auto [m2, b2] = kb::parse_text("---\n\n---\nbody");
  EXPECT_TRUE(m2.d->empty());
  EXPECT_EQ(b2, "body");
  // With no line between the two markers this is not front matter, so the whole text is returned
  // as the body.
  auto [m3, b3] = kb::parse_text("---\n---\n");
  EXPECT_EQ(b3, "---\n---\n");
  kb::Term pak{"pak", true};
  // With true, a letter just before the term rules a match out, but an underscore does not: paks,
  // my_pak and pak count, unpak does not.
  EXPECT_EQ(kb::term_count(pak, "paks my_pak unpak pak", SIZE_MAX), 3u);
  // With false, the x in front of the term does not matter.
  EXPECT_EQ(kb::term_count(kb::Term{".pak", false}, "x.pak", 1), 1u);
  // The owner is the part between the colon and the slash of the remote's address. A local path
  // names no owner, so the branch stands alone.
  EXPECT_EQ(kb::pr_head("b", "git@github.com:owner/kb.git"), "owner:b");
  EXPECT_EQ(kb::pr_head("b", "/local/fork.git"), "b");
}

}  // namespace
