// Isolated copies, their change lists, diffs, merges, discards and undos over
// HTTP against the real server, with real git.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "agent_client.h"
#include "server/base/base.h"

namespace fs = std::filesystem;
using agent_test::Agent;
using agent_test::Answer;
using agent_test::obj;

namespace {

// Drives agent sessions over HTTP while editing files on disk as the user or the agent would, then
// checks both the answers and what is left in the data folder. The isolated tests share a fixture
// that fills a project before calling start, since the copy and its manifest record the state at
// that moment. From then on base is the user's side and copy the agent's. Small helpers flatten
// JSON answers into comparable strings, and a session's last note is read both from the live
// server and from its file. Some tests write session or manifest files by hand to set up a state
// directly.
std::string read(const std::string& p) { return zt::read_file(p); }

// The mask drops the file type bits, so a folder made with mode 0700 compares equal to 0700. When
// stat fails the result is -1, which no real mode can equal.
int mode_of(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The identity is passed with -c so that commits work on a machine without any git configuration.
// ASSERT_EQ returns from this helper alone: after a failed command the calling test records the
// failure but carries on.
void git(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com"};
  argv.insert(argv.end(), args.begin(), args.end());
  zt::CmdResult r = zt::run(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Joins the entries as "path:status " in the order the server sent them, so expected strings end
// in a space and a change of order fails as well.
std::string changes_text(const Json& list) {
  std::string out;
  for (const Json& c : list.as_array()) out += get_string(c, "path") + ":" + get_string(c, "status") + " ";
  return out;
}

// Each note overwrites the one before, so the last in event order wins, and a session without
// notes gives an empty string. The id must name a session the server can still return, because the
// events pointer is used unchecked.
std::string last_note(Agent& a, const std::string& id) {
  Json v = a.call("get", obj({{"id", id}})).body;
  std::string text;
  for (const Json& e : v.get("events")->as_array())
    if (get_string(e, "type") == "note") text = get_string(e, "text");
  return text;
}

// What a restart would read back: the session file's last note event.
std::string saved_last_note(Agent& a, const std::string& id) {
  // Goes past the server to the disk and does not wait, so the note must already be in the file
  // when the merge, undo or discard call has answered.
  Json v = parse_json(read(a.srv.data_dir + "/.zolva_engine/runs/" + id + ".json"));
  std::string text;
  for (const Json& e : v.get("events")->as_array())
    if (get_string(e, "type") == "note") text = get_string(e, "text");
  return text;
}

// A project "demo" with one isolated session started on it. A constructor cannot use the ASSERT
// macros, which return from the function, so a failed start is only recorded and the test goes on
// with whatever id and project the answer held.
struct Isolated {
  Agent a;
  std::string base, id, project, copy;
  explicit Isolated(const std::function<void(const std::string&)>& fill) {
    base = a.project("demo");
    // Has to come before start: what fill writes becomes the recorded start state, while anything
    // written to base afterwards counts as an edit by the user.
    fill(base);
    Answer r = a.call("start", obj({{"project", "demo"}, {"isolate", true}, {"title", "Fix it"}}));
    EXPECT_EQ(r.status, 200) << r.text;
    id = get_string(r.body, "id");
    project = get_string(r.body, "project");
    copy = a.srv.data_dir + "/projects/" + project;
  }
};

TEST(IsolatedCopy, PlainCopyMergeUndoDiscardAndDelete) {
  Isolated t([](const std::string& base) {
    zt::write_file(base + "/a.txt", "hi\n");
    zt::write_file(base + "/c.txt", "gone soon\n");
    zt::write_file(base + "/sub/x.txt", "x\n");
    zt::write_file(base + "/.env", "KEY=secret-value\n");
    zt::write_file(base + "/node_modules/pkg/index.js", "module.exports = 1;\n");
  });
  Agent& a = t.a;
  // The copy is named after the project, then ".agent-", then the first six characters of the
  // session id.
  EXPECT_EQ(t.project, "demo.agent-" + t.id.substr(0, 6));
  EXPECT_EQ(read(t.copy + "/sub/x.txt"), "x\n");
  EXPECT_EQ(read(t.copy + "/.env"), "KEY=secret-value\n");
  // node_modules is mirrored with hard links, not part of the manifest.
  struct stat st;
  ASSERT_EQ(stat((t.copy + "/node_modules/pkg/index.js").c_str(), &st), 0);
  // One name in the project and one in the copy point at the same file. A real copy of the bytes
  // would show a link count of 1.
  EXPECT_EQ(st.st_nlink, 2u);
  Json manifest = parse_json(read(a.srv.data_dir + "/.zolva_engine/runs/" + t.id + ".manifest.json"));
  // The four are a.txt, c.txt, sub/x.txt and .env. The env file is tracked by its hash like the
  // others, even though its content is not kept among the blobs.
  EXPECT_EQ(manifest.as_object().size(), 4u);
  EXPECT_EQ(get_string(manifest, "a.txt"), sha256_hex("hi\n"));
  // Start contents are kept privately, and never those of a secrets file.
  const std::string blobs = a.srv.data_dir + "/.zolva_engine/blobs";
  EXPECT_EQ(mode_of(blobs), 0700);
  // A blob's file name is the SHA-256 of its content, so the test can work out where the start
  // version of a.txt must lie.
  EXPECT_EQ(mode_of(blobs + "/" + sha256_hex("hi\n")), 0600);
  EXPECT_FALSE(zt::file_exists(blobs + "/" + sha256_hex("KEY=secret-value\n")));

  // One change of each kind. The list comes back ordered by path (a, c, n), not in the order the
  // edits are made here.
  zt::write_file(t.copy + "/a.txt", "changed\n");
  zt::write_file(t.copy + "/n.txt", "new\n");
  fs::remove(t.copy + "/c.txt");
  Answer ch = a.call("changes", obj({{"id", t.id}}));
  EXPECT_EQ(changes_text(*ch.body.get("changes")), "a.txt:modified c.txt:deleted n.txt:added ");
  EXPECT_TRUE(ch.body.get("isolated")->as_bool());
  Answer diff = a.call("diff", obj({{"id", t.id}}));
  const std::string d = get_string(diff.body, "diff");
  EXPECT_NE(d.find("diff --zolva a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"), std::string::npos);
  // A deleted file has /dev/null as its new side, as in a normal unified diff; the "--zolva"
  // header line is the server's own.
  EXPECT_NE(d.find("diff --zolva a/c.txt b/c.txt\n--- a/c.txt\n+++ /dev/null\n"), std::string::npos);
  EXPECT_NE(d.find("+new\n"), std::string::npos);

  Answer m = a.call("merge", obj({{"id", t.id}}));
  ASSERT_EQ(m.status, 200) << m.text;
  EXPECT_EQ(changes_text(*m.body.get("merged")), "a.txt:modified c.txt:deleted n.txt:added ");
  // This merge replaces a.txt and removes c.txt in the project, so it has to hand back the
  // checkpoint that the undo below restores.
  EXPECT_FALSE(get_string(m.body, "checkpoint").empty());
  EXPECT_FALSE(m.body.get("discarded")->as_bool());
  EXPECT_EQ(read(t.base + "/a.txt"), "changed\n");
  EXPECT_FALSE(zt::file_exists(t.base + "/c.txt"));
  EXPECT_EQ(last_note(a, t.id), "Merged 3 file(s) into demo.");
  EXPECT_EQ(saved_last_note(a, t.id), "Merged 3 file(s) into demo.");

  Answer undo = a.call("undo", obj({{"id", t.id}}));
  ASSERT_EQ(undo.status, 200) << undo.text;
  EXPECT_EQ(get_string(undo.body, "project"), "demo");
  EXPECT_EQ(read(t.base + "/a.txt"), "hi\n");
  EXPECT_EQ(read(t.base + "/c.txt"), "gone soon\n");
  // Undo does more than put old contents back: n.txt did not exist at the checkpoint, so it has to
  // be removed again.
  EXPECT_FALSE(zt::file_exists(t.base + "/n.txt"));
  EXPECT_EQ(last_note(a, t.id), "Undone: the project was restored to the checkpoint before the merge.");
  EXPECT_EQ(saved_last_note(a, t.id), "Undone: the project was restored to the checkpoint before the merge.");

  EXPECT_EQ(dump_json(a.call("discard", obj({{"id", t.id}})).body), "{\"ok\":true}");
  EXPECT_FALSE(fs::exists(t.copy));
  // The copy's node_modules shares its files with the project through hard links. Discarding must
  // unlink the copy's names and leave the project's names and contents alone.
  EXPECT_TRUE(fs::exists(t.base + "/node_modules/pkg/index.js"));
  EXPECT_EQ(last_note(a, t.id), "The isolated copy was discarded.");
  EXPECT_EQ(saved_last_note(a, t.id), "The isolated copy was discarded.");
  // The session outlives its copy. Send and merge are refused, each with its own message, while
  // changes still answers with an empty list instead of an error.
  EXPECT_EQ(a.call("send", obj({{"id", t.id}, {"prompt", "more"}})).error(), "This agent's copy was discarded.");
  EXPECT_EQ(a.call("merge", obj({{"id", t.id}})).error(), "This copy was discarded.");
  EXPECT_TRUE(a.call("changes", obj({{"id", t.id}})).body.get("changes")->as_array().empty());
  // Listed only with "all" once discarded (it was merged, so it stays listed).
  EXPECT_EQ(a.call("list", obj({})).body.get("sessions")->as_array().size(), 1u);
  // Deleting clears the session's own records, such as the manifest, and must not reach the
  // project the copy was made from.
  EXPECT_EQ(a.call("delete", obj({{"id", t.id}})).status, 200);
  EXPECT_FALSE(zt::file_exists(a.srv.data_dir + "/.zolva_engine/runs/" + t.id + ".manifest.json"));
  EXPECT_TRUE(fs::exists(t.base + "/a.txt"));
}

TEST(IsolatedCopy, ConflictsThreeWayPartialAndForce) {
  const std::string five = "one\ntwo\nthree\nfour\nfive\n";
  Isolated t([&](const std::string& base) {
    zt::write_file(base + "/a.txt", five);
    zt::write_file(base + "/b.txt", five);
    zt::write_file(base + "/d.txt", five);
    zt::write_file(base + "/same.txt", five);
  });
  Agent& a = t.a;
  zt::write_file(t.base + "/a.txt", "ONE\ntwo\nthree\nfour\nfive\n");  // the user, meanwhile
  zt::write_file(t.copy + "/a.txt", "one\ntwo\nthree\nfour\nFIVE\n");  // the agent
  zt::write_file(t.base + "/b.txt", "Uno\ntwo\nthree\nfour\nfive\n");
  zt::write_file(t.copy + "/b.txt", "Eins\ntwo\nthree\nfour\nfive\n");
  zt::write_file(t.base + "/d.txt", "user kept this\n");
  fs::remove(t.copy + "/d.txt");
  zt::write_file(t.base + "/same.txt", "both\n");
  zt::write_file(t.copy + "/same.txt", "both\n");

  Answer refused = a.call("merge", obj({{"id", t.id}}));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.error(),
            "These files also changed in the project since the agent started. Merge with partial=true to apply the "
            "rest, or force=true to overwrite.");
  EXPECT_EQ(changes_text(*refused.body.get("conflicts")), "b.txt:modified d.txt:deleted ");
  // A refused merge applies nothing at all: a.txt could have been combined, yet it still holds
  // only the user's edit.
  EXPECT_EQ(read(t.base + "/a.txt"), "ONE\ntwo\nthree\nfour\nfive\n");

  // Naming paths narrows the merge to those files, so the open conflicts in b.txt and d.txt do not
  // block it.
  Answer only = a.call("merge", obj({{"id", t.id}, {"paths", Json(JsonArray{"a.txt"})}}));
  ASSERT_EQ(only.status, 200) << only.text;
  // The combined flag marks a result that is neither side's file: ONE comes from the user and FIVE
  // from the agent.
  EXPECT_EQ(dump_json(*only.body.get("merged")), "[{\"combined\":true,\"path\":\"a.txt\",\"status\":\"modified\"}]");
  EXPECT_EQ(read(t.base + "/a.txt"), "ONE\ntwo\nthree\nfour\nFIVE\n");

  Answer partial = a.call("merge", obj({{"id", t.id}, {"partial", true}, {"discard", true}}));
  ASSERT_EQ(partial.status, 200) << partial.text;
  EXPECT_EQ(changes_text(*partial.body.get("conflicts")), "b.txt:modified d.txt:deleted ");
  // a.txt differs from the copy still (the user's line stays), so it is
  // merged three ways once more, to the same text.
  EXPECT_EQ(dump_json(*partial.body.get("skipped")), "[\"same.txt\"]");
  EXPECT_EQ(read(t.base + "/a.txt"), "ONE\ntwo\nthree\nfour\nFIVE\n");
  // Discard was asked for, but two conflicts are left, so the request is not carried out. Removing
  // the copy now would lose the agent's version of b.txt before it was merged.
  EXPECT_FALSE(partial.body.get("discarded")->as_bool());
  EXPECT_TRUE(fs::exists(t.copy));
  // The one file is a.txt. A skipped file such as same.txt is not counted as merged.
  EXPECT_EQ(last_note(a, t.id), "Merged 1 file(s) into demo; 2 conflict(s) left.");

  Answer forced = a.call("merge", obj({{"id", t.id}, {"force", true}, {"discard", true}}));
  ASSERT_EQ(forced.status, 200) << forced.text;
  // Force takes the agent's version of every file, a.txt included.
  EXPECT_EQ(changes_text(*forced.body.get("merged")), "a.txt:modified b.txt:modified d.txt:deleted ");
  EXPECT_EQ(read(t.base + "/a.txt"), "one\ntwo\nthree\nfour\nFIVE\n");
  EXPECT_EQ(read(t.base + "/b.txt"), "Eins\ntwo\nthree\nfour\nfive\n");
  EXPECT_FALSE(zt::file_exists(t.base + "/d.txt"));
  // The same discard flag that was held back above takes effect now, because force leaves no
  // conflict open.
  EXPECT_TRUE(forced.body.get("discarded")->as_bool());
  EXPECT_FALSE(fs::exists(t.copy));
  EXPECT_EQ(a.call("send", obj({{"id", t.id}, {"prompt", "x"}})).status, 409);
}

// User and agent arrive at the same text, so the merge succeeds without writing to the project,
// and a checkpoint would have nothing to protect.
TEST(IsolatedCopy, NothingToApplyTakesNoCheckpoint) {
  Isolated t([](const std::string& base) { zt::write_file(base + "/a.txt", "a\n"); });
  Agent& a = t.a;
  zt::write_file(t.base + "/a.txt", "b\n");
  zt::write_file(t.copy + "/a.txt", "b\n");
  Answer m = a.call("merge", obj({{"id", t.id}}));
  ASSERT_EQ(m.status, 200);
  EXPECT_EQ(dump_json(*m.body.get("skipped")), "[\"a.txt\"]");
  EXPECT_EQ(get_string(m.body, "checkpoint"), "");
  // Not even the project's history folder may appear. A merge that applied nothing also leaves
  // undo without a target, hence the "Nothing was merged yet." answer below.
  EXPECT_FALSE(fs::exists(a.srv.data_dir + "/.zolva_history/demo"));
  EXPECT_EQ(a.call("undo", obj({{"id", t.id}})).error(), "Nothing was merged yet.");
  EXPECT_EQ(last_note(a, t.id), "Merged 0 file(s) into demo.");
}

// A checkpoint is demanded only where the merge would replace something of the user's. The first
// merge just adds a file and passes without one; the second would overwrite a.txt and has to stop.
TEST(IsolatedCopy, MergeRefusesToOverwriteWithoutACheckpoint) {
  Isolated t([](const std::string& base) { zt::write_file(base + "/a.txt", "a\n"); });
  Agent& a = t.a;
  // The history service cannot save anything while its folder is a file.
  zt::write_file(a.srv.data_dir + "/.zolva_history", "x");
  zt::write_file(t.copy + "/new.txt", "n\n");
  Answer added = a.call("merge", obj({{"id", t.id}}));
  ASSERT_EQ(added.status, 200) << added.text;  // nothing of the user's is replaced
  EXPECT_EQ(read(t.base + "/new.txt"), "n\n");

  zt::write_file(t.copy + "/a.txt", "agent\n");
  Answer refused = a.call("merge", obj({{"id", t.id}}));
  EXPECT_EQ(refused.status, 500);
  // A result of 0 from rfind with start position 0 means "begins with". The text after the prefix
  // is left open, as it carries the reason for the failure.
  EXPECT_EQ(refused.error().rfind("Could not save a checkpoint before merging: ", 0), 0u) << refused.text;
  EXPECT_EQ(read(t.base + "/a.txt"), "a\n");
  // The same merge once more, with the caller giving up the checkpoint explicitly. Only then may
  // a.txt be replaced while history cannot be saved.
  Answer allowed = a.call("merge", obj({{"id", t.id}, {"no_checkpoint", true}}));
  ASSERT_EQ(allowed.status, 200) << allowed.text;
  EXPECT_EQ(read(t.base + "/a.txt"), "agent\n");
}

TEST(IsolatedCopy, GitWorktreeCarriesUncommittedUntrackedAndEnvFiles) {
  Isolated t([](const std::string& base) {
    git(base, {"init", "-q"});
    zt::write_file(base + "/a.txt", "committed\n");
    zt::write_file(base + "/.gitignore", ".env\nlocal.cfg\n");
    git(base, {"add", "."});
    git(base, {"commit", "-q", "-m", "start"});
    zt::write_file(base + "/a.txt", "uncommitted\n");
    zt::write_file(base + "/u.txt", "untracked\n");
    zt::write_file(base + "/.env", "TOKEN=1\n");
    zt::write_file(base + "/local.cfg", "mine\n");
  });
  Agent& a = t.a;
  Json v = a.call("get", obj({{"id", t.id}})).body;
  EXPECT_TRUE(v.get("git")->as_bool());
  // In a linked worktree .git is a small file pointing to the main repository, whereas a clone or
  // a plain copy would have a folder there.
  EXPECT_TRUE(fs::is_regular_file(t.copy + "/.git"));
  EXPECT_EQ(read(t.copy + "/a.txt"), "uncommitted\n");
  EXPECT_EQ(read(t.copy + "/u.txt"), "untracked\n");
  EXPECT_EQ(read(t.copy + "/.env"), "TOKEN=1\n");
  EXPECT_FALSE(zt::file_exists(t.copy + "/local.cfg"));
  // The files carried over belong to the start state. If the copy were compared with the commit
  // instead, a.txt and u.txt would show up here as the agent's work.
  EXPECT_TRUE(a.call("changes", obj({{"id", t.id}})).body.get("changes")->as_array().empty());

  zt::write_file(t.copy + "/a.txt", "agent\n");
  Answer m = a.call("merge", obj({{"id", t.id}, {"discard", true}}));
  ASSERT_EQ(m.status, 200) << m.text;
  EXPECT_EQ(read(t.base + "/a.txt"), "agent\n");
  EXPECT_TRUE(m.body.get("discarded")->as_bool());
  EXPECT_FALSE(fs::exists(t.copy));
  // Git keeps its own register of worktrees. Removing just the folder would leave the entry in
  // this list, so discarding must unregister it too.
  zt::CmdResult list = zt::run({"git", "-C", t.base, "worktree", "list"});
  EXPECT_EQ(list.out.find(t.project), std::string::npos) << list.out;
}

// Tests both sides of the limit: 30 folders of 1,000 files make exactly 30,000, which is accepted,
// and one more file is refused.
TEST(IsolatedCopy, APlainCopyOfMoreThanThirtyThousandFilesIsRefused) {
  Agent a;
  const std::string base = a.project("big");
  for (int d = 0; d < 30; ++d) {
    fs::create_directories(base + "/d" + std::to_string(d));
    // Each temporary stream creates an empty file and closes it at once, which is enough because
    // the limit is about the number of files, not their size.
    for (int f = 0; f < 1000; ++f) std::ofstream(base + "/d" + std::to_string(d) + "/" + std::to_string(f));
  }
  zt::write_file(base + "/node_modules/x.js", "");  // skipped folders do not count
  Answer ok = a.call("start", obj({{"project", "big"}, {"isolate", true}}));
  ASSERT_EQ(ok.status, 200) << ok.text;
  EXPECT_EQ(parse_json(read(a.srv.data_dir + "/.zolva_engine/runs/" + get_string(ok.body, "id") + ".manifest.json"))
                .as_object()
                .size(),
            30000u);
  // File number 30,001. The earlier copy lies beside this project, not inside it, so it does not
  // add to the count.
  zt::write_file(base + "/one-more.txt", "");
  Answer refused = a.call("start", obj({{"project", "big"}, {"isolate", true}}));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.error(),
            "The project is too large to copy (over 30,000 files). Put it in a git repository to use isolated agents.");
  // One copy folder and one session remain, both from the accepted start: the refused one must
  // leave neither a half-made copy nor a session behind.
  int copies = 0;
  for (const auto& e : fs::directory_iterator(a.srv.data_dir + "/projects")) copies += e.path().filename().string().find(".agent-") != std::string::npos;
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(a.call("list", obj({})).body.get("sessions")->as_array().size(), 1u);
}

// Both sessions record shared.txt with equal content, so they depend on one blob. It has to
// survive the first delete and go with the second, when no manifest names it any more.
TEST(IsolatedCopy, DeletingASessionReleasesTheBlobsNoOtherCopyUses) {
  Agent a;
  const std::string base = a.project("demo");
  zt::write_file(base + "/shared.txt", "shared\n");
  const std::string first = a.start(obj({{"project", "demo"}, {"isolate", true}}));
  // Written between the two starts, so only the second manifest lists late.txt.
  zt::write_file(base + "/late.txt", "only in the second\n");
  const std::string second = a.start(obj({{"project", "demo"}, {"isolate", true}}));
  const std::string blobs = a.srv.data_dir + "/.zolva_engine/blobs/";
  // A manifest naming something that is no hash must not lead a removal.
  zt::write_file(a.srv.data_dir + "/.zolva_engine/precious", "p");
  const std::string runs = a.srv.data_dir + "/.zolva_engine/runs/";
  Json m = parse_json(read(runs + first + ".manifest.json"));
  // Values in a manifest are hashes that serve as file names under blobs. Joined to that folder,
  // this one would lead to .zolva_engine/precious, the file written above.
  m["x"] = "../precious";
  write_file_private(runs + first + ".manifest.json", dump_json(m));
  ASSERT_EQ(a.call("delete", obj({{"id", first}})).status, 200);
  EXPECT_TRUE(zt::file_exists(blobs + sha256_hex("shared\n")));
  EXPECT_TRUE(zt::file_exists(a.srv.data_dir + "/.zolva_engine/precious"));
  ASSERT_EQ(a.call("delete", obj({{"id", second}})).status, 200);
  EXPECT_FALSE(zt::file_exists(blobs + sha256_hex("shared\n")));
  EXPECT_FALSE(zt::file_exists(blobs + sha256_hex("only in the second\n")));
  // Releasing blobs concerns the kept start contents alone; the project's own files stay.
  EXPECT_TRUE(zt::file_exists(base + "/late.txt"));
}

// A session without a copy works in the project itself. Merge and discard do not apply to it, and
// undo depends on the checkpoint taken before a run, which a session that has not run does not
// have.
TEST(InPlaceSession, ChangesDiffAndUndoThroughTheCheckpoint) {
  Agent a;
  const std::string dir = a.project("demo");
  zt::write_file(dir + "/a.txt", "before\n");
  const std::string id = a.start(obj({{"project", "demo"}}));
  EXPECT_EQ(a.call("undo", obj({{"id", id}})).error(), "This session has no checkpoint.");
  EXPECT_EQ(a.call("merge", obj({{"id", id}})).error(), "Only agents that ran in an isolated copy can be merged.");
  EXPECT_EQ(a.call("discard", obj({{"id", id}})).error(), "Only isolated agents have a copy to discard.");
  // There is neither a checkpoint nor a git repository to compare with yet, so the answer is an
  // empty list and an empty diff, not an error.
  Answer none = a.call("diff", obj({{"id", id}}));
  EXPECT_EQ(dump_json(none.body), "{\"changes\":[],\"diff\":\"\"}");

  // The checkpoint a run takes at its start, written as the run would.
  auto cp = a.srv.post("/api/ide/history/create", dump_json(obj({{"project", "demo"}, {"label", "l"}, {"kind", "ai"}})));
  const std::string checkpoint = get_string(parse_json(cp.body), "id");
  ASSERT_FALSE(checkpoint.empty()) << cp.body;
  a.call("delete", obj({{"id", id}}));
  const std::string file = a.srv.data_dir + "/.zolva_engine/runs/a00000000aa.json";
  // The server is already running, yet it finds this session by its id in the runs folder. Two
  // fields are enough: without "isolated" it counts as an in-place session, as the changes answer
  // confirms.
  write_file_private(file, dump_json(obj({{"project", "demo"}, {"checkpoint", checkpoint}})));
  zt::write_file(dir + "/a.txt", "after\n");
  Answer ch = a.call("changes", obj({{"id", "a00000000aa"}}));
  EXPECT_EQ(changes_text(*ch.body.get("changes")), "a.txt:modified ");
  EXPECT_FALSE(ch.body.get("isolated")->as_bool());
  Answer undo = a.call("undo", obj({{"id", "a00000000aa"}}));
  ASSERT_EQ(undo.status, 200) << undo.text;
  EXPECT_EQ(read(dir + "/a.txt"), "before\n");
  EXPECT_EQ(last_note(a, "a00000000aa"), "Undone: the project was restored to the checkpoint before this session.");

  // The commit comes after the undo, so commit and checkpoint both hold "before" and the expected
  // diff is the same against either.
  git(dir, {"init", "-q"});
  git(dir, {"add", "."});
  git(dir, {"commit", "-q", "-m", "c"});
  zt::write_file(dir + "/a.txt", "edited\n");
  std::string d = get_string(a.call("diff", obj({{"id", "a00000000aa"}})).body, "diff");
  EXPECT_NE(d.find("-before\n+edited\n"), std::string::npos) << d;
}

// An undo's note is part of the session: a restart keeps it, and the next
// event gets a number of its own.
TEST(InPlaceSession, AnUndoNoteOutlivesARestartAndItsNumberIsNotReused) {
  auto first = std::make_unique<Agent>();
  const std::string data = first->srv.data_dir;
  const std::string dir = first->project("demo");
  zt::write_file(dir + "/a.txt", "before\n");
  auto cp = first->srv.post("/api/ide/history/create",
                            dump_json(obj({{"project", "demo"}, {"label", "l"}, {"kind", "ai"}})));
  const std::string checkpoint = get_string(parse_json(cp.body), "id");
  ASSERT_FALSE(checkpoint.empty()) << cp.body;
  write_file_private(data + "/.zolva_engine/runs/a00000000bb.json",
                     dump_json(obj({{"project", "demo"}, {"checkpoint", checkpoint}})));
  zt::write_file(dir + "/a.txt", "after\n");
  ASSERT_EQ(first->call("undo", obj({{"id", "a00000000bb"}})).status, 200);
  const std::string undone = "Undone: the project was restored to the checkpoint before this session.";
  ASSERT_EQ(last_note(*first, "a00000000bb"), undone);
  // Killed, so nothing could be saved on the way out.
  first->srv.stop(9);

  // A second server on the same data folder knows about the session only what the first one had
  // written before it was killed.
  zt::ServerOptions o;
  o.data_dir = data;
  Agent second(o);
  Json v = second.call("get", obj({{"id", "a00000000bb"}})).body;
  ASSERT_TRUE(v.get("events")) << dump_json(v);
  std::vector<double> seqs;
  std::string kept;
  for (const Json& e : v.get("events")->as_array()) {
    // The numbers as read back after the restart, collected before the next undo adds to them.
    seqs.push_back(e.get("seq")->as_number());
    if (get_string(e, "type") == "note") kept = get_string(e, "text");
  }
  EXPECT_EQ(kept, undone) << dump_json(v);
  zt::write_file(dir + "/a.txt", "again\n");
  // The same checkpoint can be restored again, and this second undo supplies the new event whose
  // number is checked below.
  ASSERT_EQ(second.call("undo", obj({{"id", "a00000000bb"}})).status, 200);
  v = second.call("get", obj({{"id", "a00000000bb"}})).body;
  std::vector<double> after;
  for (const Json& e : v.get("events")->as_array()) after.push_back(e.get("seq")->as_number());
  ASSERT_EQ(after.size(), seqs.size() + 1) << dump_json(v);
  // Strictly rising numbers rule out reuse. If the counter began again after the restart, say 1, 2
  // and then 2, the comparison of the last pair would fail.
  for (size_t i = 1; i < after.size(); ++i) EXPECT_LT(after[i - 1], after[i]) << dump_json(v);
}

// Git can be told to run commands while producing a diff, through a text converter chosen by
// .gitattributes or through diff.external. Both are set here to create the marker file, so its
// absence shows that neither ran.
TEST(InPlaceSession, DiffRunsNoDiffDriverOrTextConverterOfTheProject) {
  Agent a;
  const std::string dir = a.project("demo");
  const std::string marker = a.srv.data_dir + "/driver-ran";
  git(dir, {"init", "-q"});
  zt::write_file(dir + "/.gitattributes", "*.txt diff=evil\n");
  zt::write_file(dir + "/a.txt", "one\n");
  git(dir, {"add", "."});
  git(dir, {"commit", "-q", "-m", "c"});
  // The command ends in cat, so the diff would look normal even if the converter had run. Only the
  // marker tells the difference.
  git(dir, {"config", "diff.evil.textconv", "touch " + marker + "; cat"});
  git(dir, {"config", "diff.external", "sh -c 'touch " + marker + "'"});
  zt::write_file(dir + "/a.txt", "two\n");
  const std::string id = a.start(obj({{"project", "demo"}}));
  std::string d = get_string(a.call("diff", obj({{"id", id}})).body, "diff");
  EXPECT_NE(d.find("-one\n+two\n"), std::string::npos) << d;
  EXPECT_FALSE(zt::file_exists(marker));
  // Starting an isolated copy has to carry over the uncommitted "two", and that path must not run
  // the project's commands either.
  Answer iso = a.call("start", obj({{"project", "demo"}, {"isolate", true}}));
  ASSERT_EQ(iso.status, 200) << iso.text;
  EXPECT_EQ(read(a.srv.data_dir + "/projects/" + get_string(iso.body, "project") + "/a.txt"), "two\n");
  EXPECT_FALSE(zt::file_exists(marker));
}

// Session and manifest files are read back from disk, so the names in them are checked before they
// lead to a removal. One case has a bad project name, the other a bad path in the manifest.
TEST(TamperedState, NamesAndPathsReadBackAreCheckedBeforeAnyRemoval) {
  Agent a;
  const std::string dir = a.project("demo");
  zt::write_file(dir + "/keep.txt", "k\n");
  zt::write_file(a.srv.data_dir + "/victim.agent-x/file", "precious\n");
  zt::write_file(a.srv.data_dir + "/projects/victim.txt", "precious\n");
  const std::string runs = a.srv.data_dir + "/.zolva_engine/runs/";
  // Seen from the projects folder, this name leads to victim.agent-x in the data folder, and it
  // contains ".agent-" just as a real copy's name does. The delete still succeeds for the session,
  // but the folder must stay.
  write_file_private(runs + "a00000000b1.json",
                     R"({"isolated":true,"project":"../victim.agent-x","base":"demo","git":true})");
  EXPECT_EQ(a.call("delete", obj({{"id", "a00000000b1"}})).status, 200);
  EXPECT_EQ(read(a.srv.data_dir + "/victim.agent-x/file"), "precious\n");
  EXPECT_TRUE(zt::file_exists(dir + "/keep.txt"));

  // A manifest naming a path outside the project: listed as deleted by the
  // agent, yet never removed, even by force.
  a.project("demo.agent-b20000");
  write_file_private(runs + "a00000000b2.json", R"({"isolated":true,"project":"demo.agent-b20000","base":"demo"})");
  // From the project folder this path leads to projects/victim.txt, a file that really exists and
  // would be lost if the deletion were applied.
  write_file_private(runs + "a00000000b2.manifest.json", R"({"../victim.txt":"00"})");
  Answer m = a.call("merge", obj({{"id", "a00000000b2"}, {"force", true}, {"partial", true}}));
  ASSERT_EQ(m.status, 200) << m.text;
  // The bad path comes back as a conflict whose status carries the reason, while the request as a
  // whole still answers 200.
  EXPECT_EQ(changes_text(*m.body.get("conflicts")), "../victim.txt:error: not a path inside the project ");
  EXPECT_EQ(read(a.srv.data_dir + "/projects/victim.txt"), "precious\n");
}

}  // namespace
