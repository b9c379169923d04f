// The "history/" actions end to end: checkpoints made, listed, compared,
// read, restored and deleted by the real server in its own data folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>

#include "ide_project.h"
#include "server/ide/history.h"

namespace {

namespace fs = std::filesystem;
using zt_ide::Answer;
using zt_ide::Ide;
using ide_test::obj;

// Drives the history actions over HTTP against a server that each test starts for itself as an
// Ide, then checks both the answers and the folders on disk. The helpers create, list and changes
// expect status 200, so restores, refusals and raw answers go through ide.call directly. A
// snapshot from tree, taken before an action, lets a test compare the whole project after it.
// Checkpoints live under ide.history(), one folder per id holding meta.json and files/, and some
// tests damage those folders on purpose to see what a restore then refuses.
std::string create(Ide& ide, const std::string& label = "", const std::string& kind = "") {
  Json body{JsonObject{}};
  // An empty label or kind is left out of the request rather than sent as "", so the server's own
  // defaults ("Checkpoint" and "manual") come into play.
  if (!label.empty()) body["label"] = label;
  if (!kind.empty()) body["kind"] = kind;
  Answer a = ide.call("history/create", body);
  EXPECT_EQ(a.status, 200) << a.text;
  EXPECT_TRUE(a.body.get("ok") && a.body.get("ok")->as_bool());
  return get_string(a.body, "id");
}

// A missing or malformed "checkpoints" member gives an empty array, so a test has to assert the
// size before it indexes the result.
JsonArray list(Ide& ide) {
  Answer a = ide.call("history/list", Json(JsonObject{}));
  EXPECT_EQ(a.status, 200);
  const Json* c = a.body.get("checkpoints");
  return c && c->is_array() ? c->as_array() : JsonArray{};
}

// Keyed by path, so tests don't depend on the order in which the server reports changes. A path
// reported twice would show up once, with its last status.
std::map<std::string, std::string> changes(Ide& ide, const std::string& id) {
  Answer a = ide.call("history/changes", obj({{"id", id}}));
  EXPECT_EQ(a.status, 200) << a.text;
  std::map<std::string, std::string> out;
  const Json* c = a.body.get("changes");
  if (c && c->is_array())
    for (const Json& e : c->as_array()) out[get_string(e, "path")] = get_string(e, "status");
  return out;
}

// Every regular file and link below a folder, with its content or link target.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Errors go into ec and end the walk quietly: a root that doesn't exist gives an empty map.
  // Links to folders are not entered, so nothing outside the root is read.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // The root must come without a trailing slash. For root "/d/p", five characters are cut from
    // "/d/p/src/b.js", which leaves "src/b.js".
    const std::string rel = it->path().native().substr(root.size() + 1);
    // Links are tested first because is_regular_file follows them, and a link to a file would
    // otherwise be recorded as that file's content. An empty folder gets a key ending in "/", so a
    // snapshot also shows folders left behind; a folder with entries shows only through them.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).native();
    else if (it->is_regular_file())
      out[rel] = zt::read_file(it->path().native());
    else if (it->is_directory() && fs::is_empty(it->path()))
      out[rel + "/"] = "";
  }
  return out;
}

// Gives a file its full size without writing the data, which keeps the size-limit tests quick. The
// ASSERT leaves only this helper, not the test that called it.
void sparse_file(const std::string& path, off_t size) {
  zt::write_file(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

TEST(HistoryRoutes, CreateAndList) {
  Ide ide;
  EXPECT_EQ(ide.call("history/list", Json(JsonObject{})).text, "{\"checkpoints\":[]}");

  zt::write_file(ide.file("a.txt"), "hello");
  zt::write_file(ide.file("src/b.js"), "let b;");
  zt::write_file(ide.file("node_modules/m/index.js"), "skipped");
  zt::write_file(ide.file(".zolva/rules.md"), "skipped");
  zt::write_file(ide.file(".git/HEAD"), "skipped");
  zt::write_file(ide.file(".venv/x"), "skipped");
  // A link to a saved file must not be counted or copied; the file count of 2 and the saved tree
  // below depend on that.
  ASSERT_EQ(symlink("a.txt", ide.file("link.txt").c_str()), 0);

  const std::string first = create(ide);
  EXPECT_TRUE(valid_checkpoint_id(first)) << first;
  // Labels are cut at 160 characters, so 200 go in and 160 are expected back.
  const std::string second = create(ide, std::string(200, 'L'), "ai");

  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 2u);
  // The list runs from newest to oldest, even for two checkpoints made directly after one another.
  EXPECT_EQ(get_string(cps[0], "id"), second);
  EXPECT_EQ(get_string(cps[0], "label"), std::string(160, 'L'));
  EXPECT_EQ(get_string(cps[0], "kind"), "ai");
  const Json& m = cps[1];
  EXPECT_EQ(get_string(m, "id"), first);
  EXPECT_EQ(get_string(m, "label"), "Checkpoint");
  EXPECT_EQ(get_string(m, "kind"), "manual");
  EXPECT_EQ(m.get("files")->as_number(), 2);
  // "hello" is 5 bytes and "let b;" is 6. The four skipped files and the link add nothing.
  EXPECT_EQ(m.get("bytes")->as_number(), 11);
  // The number before the dash in the id is the checkpoint's timestamp, so "ts" and the id have to
  // agree.
  EXPECT_EQ(std::to_string(static_cast<long long>(m.get("ts")->as_number())), first.substr(0, first.find('-')));
  // A list entry is the stored meta.json unchanged, so any field written there also reaches the
  // client.
  EXPECT_EQ(dump_json(m), zt::read_file(ide.history() + "/" + first + "/meta.json"));

  // Only the two plain files were saved.
  const std::map<std::string, std::string> saved = {{"a.txt", "hello"}, {"src/b.js", "let b;"}};
  EXPECT_EQ(tree(ide.history() + "/" + first + "/files"), saved);

  // A folder without its metadata is no checkpoint.
  fs::create_directories(ide.history() + "/9999999999999-abcdef/files");
  EXPECT_EQ(list(ide).size(), 2u);
  // The id has the valid form, so it passes the format check and fails on the missing metadata:
  // 404 rather than 400.
  Answer gone = ide.call("history/changes", obj({{"id", "9999999999999-abcdef"}}));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error(), "That checkpoint no longer exists.");
}

// The caller's kind is kept in every checkpoint and sent back in every list,
// so it is held to the label's length.
TEST(HistoryRoutes, KindIsCutLikeTheLabel) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "a");
  const std::string id = create(ide, "", std::string(100000, 'k'));
  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 1u);
  EXPECT_EQ(get_string(cps[0], "id"), id);
  EXPECT_EQ(get_string(cps[0], "kind"), std::string(160, 'k'));
}

TEST(HistoryRoutes, FolderThatCannotBeMade) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "a");
  // A plain file at the folder's path makes creating anything below it fail, whatever user runs
  // the test.
  zt::write_file(ide.history(), "a file where the history folder belongs");
  Answer a = ide.call("history/create", obj({{"label", "x"}}));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.error(), "Could not create the checkpoint folder.");
  // Listing treats the unusable history path as an empty history and not as an error.
  EXPECT_EQ(ide.call("history/list", Json(JsonObject{})).text, "{\"checkpoints\":[]}");
}

TEST(HistoryRoutes, ChangesAndRead) {
  Ide ide;
  zt::write_file(ide.file("same.txt"), "same");
  zt::write_file(ide.file("edited.txt"), "v1");
  zt::write_file(ide.file("back.txt"), "orig");
  zt::write_file(ide.file("grown.txt"), "1");
  zt::write_file(ide.file("dir/gone.txt"), "bye");
  // The explicit length of 5 keeps the NUL and the bytes after it; a bare literal would end at
  // "ab" and the file would no longer read as binary.
  zt::write_file(ide.file("bin.dat"), std::string("ab\0cd", 5));
  // One byte over two million. Reading it back answers "missing", while its absence from the
  // changes shows that the checkpoint does know the file.
  std::string big(2000001, 'x');
  zt::write_file(ide.file("big.txt"), big);
  const std::string id = create(ide, "base");

  // "v1" and "v2" have the same length, so a comparison by size alone would miss this edit.
  zt::write_file(ide.file("edited.txt"), "v2");
  // Written twice and back to its first content: a newer modification time alone must not make
  // back.txt "modified".
  zt::write_file(ide.file("back.txt"), "temp");
  zt::write_file(ide.file("back.txt"), "orig");
  zt::write_file(ide.file("grown.txt"), "12");
  fs::remove(ide.file("dir/gone.txt"));
  zt::write_file(ide.file("new/added.txt"), "new");
  zt::write_file(ide.file("node_modules/x.js"), "never reported");
  zt::write_file(ide.file(".zolva/x"), "never reported");
  // A link made after the checkpoint is not reported as added, just as links are not saved.
  ASSERT_EQ(symlink("same.txt", ide.file("link").c_str()), 0);

  const std::map<std::string, std::string> want = {{"dir/gone.txt", "deleted"},
                                                   {"edited.txt", "modified"},
                                                   {"grown.txt", "modified"},
                                                   {"new/added.txt", "added"}};
  EXPECT_EQ(changes(ide, id), want);
  Answer a = ide.call("history/changes", obj({{"id", id}}));
  EXPECT_EQ(get_string(*a.body.get("meta"), "label"), "base");

  const struct {
    std::string path;
    std::string answer;
  } reads[] = {
      {"edited.txt", "{\"content\":\"v1\"}"},
      {"dir/gone.txt", "{\"content\":\"bye\"}"},
      {"bin.dat", "{\"binary\":true}"},
      {"big.txt", "{\"missing\":true}"},
      {"new/added.txt", "{\"missing\":true}"},
      {"dir", "{\"missing\":true}"},
  };
  // The answers come from the checkpoint and not from the project: edited.txt still reads "v1",
  // and the deleted file can still be read. A folder, or a file added later, is "missing" and not
  // an error.
  for (const auto& r : reads) EXPECT_EQ(ide.call("history/read", obj({{"id", id}, {"path", r.path}})).text, r.answer);
  // Two dots are refused anywhere in the path, even inside a plain name such as "a..b.txt". The
  // last entry has length 11 to include the NUL after the ten characters of "edited.txt".
  for (const std::string& bad : std::vector<std::string>{"", "../x", "dir/..", "a..b.txt", "/etc/passwd",
                                                         std::string("edited.txt\0", 11)}) {
    Answer r = ide.call("history/read", obj({{"id", id}, {"path", bad}}));
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.error(), "Invalid path.");
  }
}

TEST(HistoryRoutes, RestoreAndUndo) {
  Ide ide;
  zt::write_file(ide.file("keep.txt"), "v1");
  zt::write_file(ide.file("dir/deleted.txt"), "deleted later");
  zt::write_file(ide.file("exec.sh"), "#!/bin/sh\n");
  // The mode has to be set before the checkpoint is made, because the restored file is later
  // expected to be executable.
  chmod(ide.file("exec.sh").c_str(), 0755);
  const std::string id = create(ide, "good state");
  // Taken before any edit; the restore is measured against this snapshot, and the undo against
  // changed_state.
  const auto saved_state = tree(ide.dir);

  zt::write_file(ide.file("keep.txt"), "v2");
  fs::remove_all(ide.file("dir"));
  zt::write_file(ide.file("added.txt"), "added");
  zt::write_file(ide.file("a/b/c.txt"), "nested");
  fs::create_directories(ide.file("x/y"));  // an empty folder two levels deep
  zt::write_file(ide.file("node_modules/dep.js"), "stays");
  zt::write_file(ide.file(".zolva/conf"), "stays");
  ASSERT_EQ(symlink("keep.txt", ide.file("link").c_str()), 0);
  // Too big for a checkpoint to save. It is still reported as added, so a restore that deleted
  // every added file would lose it for good.
  sparse_file(ide.file("huge.bin"), 12000000);
  const auto changed_state = tree(ide.dir);
  EXPECT_EQ(changes(ide, id).at("huge.bin"), "added");

  Answer r = ide.call("history/restore", obj({{"id", id}}));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body.get("ok")->as_bool());
  // Counts keep.txt, dir/deleted.txt and exec.sh: a saved file is counted even when the project's
  // copy had not changed.
  EXPECT_EQ(r.body.get("restored")->as_number(), 3);
  const std::string before = get_string(r.body, "before");
  EXPECT_TRUE(valid_checkpoint_id(before));

  // Saved files are back, later ones gone, skipped folders, links and the
  // file too big to save left alone.
  auto now = tree(ide.dir);
  EXPECT_EQ(now.count("huge.bin"), 1u);
  EXPECT_EQ(now["node_modules/dep.js"], "stays");
  EXPECT_EQ(now[".zolva/conf"], "stays");
  EXPECT_EQ(now["link"], "-> keep.txt");
  // These four were absent from the first snapshot and are meant to survive, so they are taken out
  // before the comparison. Anything else left over, including the emptied folders a/b and x/y,
  // would make it fail.
  for (const char* k : {"huge.bin", "node_modules/dep.js", ".zolva/conf", "link"}) now.erase(k);
  EXPECT_EQ(now, saved_state);
  struct stat st;
  // tree records content but no permissions, so the mode needs its own check. The mask drops the
  // file type bits from st_mode.
  ASSERT_EQ(stat(ide.file("exec.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(changes(ide, id).size(), 1u);  // huge.bin, never saved

  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 2u);
  EXPECT_EQ(get_string(cps[0], "id"), before);
  EXPECT_EQ(get_string(cps[0], "kind"), "restore");
  EXPECT_EQ(get_string(cps[0], "label"), "Before restoring good state");

  // Restoring the safety checkpoint undoes the restore (empty folders aside).
  Answer undo = ide.call("history/restore", obj({{"id", before}}));
  ASSERT_EQ(undo.status, 200) << undo.text;
  auto undone = tree(ide.dir);
  auto expected = changed_state;
  // Checkpoints hold files only, so the undo has no record of the empty folder and cannot bring it
  // back.
  expected.erase("x/y/");
  EXPECT_EQ(undone, expected);
  // The first checkpoint, the safety checkpoint of the restore and the one made by the undo, which
  // is itself a restore.
  EXPECT_EQ(list(ide).size(), 3u);
}

// The cases fix the order of the checks: the form of the id first (400), then whether the
// checkpoint exists (404), then the action. That is why "frob" gets three different errors
// depending on its id.
TEST(HistoryRoutes, IdChecks) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "a");
  const std::string id = create(ide);
  const std::string other = create(ide);
  const struct {
    std::string action;
    // Held as Json and not as a string, so that a number can be sent as the id too.
    Json id;
    int status;
    std::string error;
  } cases[] = {
      {"delete", Json(""), 400, "Unknown checkpoint."},
      {"delete", Json(5), 400, "Unknown checkpoint."},
      {"delete", Json("a/b"), 400, "Unknown checkpoint."},
      {"restore", Json(".."), 400, "Unknown checkpoint."},
      {"changes", Json("x..y"), 400, "Unknown checkpoint."},
      {"frob", Json("a/b"), 400, "Unknown checkpoint."},
      // A NUL would cut the path at the history folder itself.
      {"delete", Json(std::string("\0", 1)), 400, "Unknown checkpoint."},
      {"restore", Json(std::string("\0", 1)), 400, "Unknown checkpoint."},
      {"delete", Json(id + std::string("\0", 1)), 400, "Unknown checkpoint."},
      {"delete", Json("abc"), 400, "Unknown checkpoint."},
      {"delete", Json("."), 400, "Unknown checkpoint."},
      {"frob", Json("1700000000000-abcdef"), 404, "That checkpoint no longer exists."},
      {"read", Json("1700000000000-abcdef"), 404, "That checkpoint no longer exists."},
      {"frob", Json(id), 404, "Unknown history action."},
      {"", Json(id), 404, "Unknown history action."},
  };
  for (const auto& c : cases) {
    Answer a = ide.call("history/" + c.action, obj({{"id", c.id}}));
    EXPECT_EQ(a.status, c.status) << c.action << " " << dump_json(c.id);
    EXPECT_EQ(a.error(), c.error) << c.action << " " << dump_json(c.id);
  }
  // None of the refused calls may have removed anything, neither a checkpoint nor the project's
  // own file.
  EXPECT_EQ(list(ide).size(), 2u);
  EXPECT_TRUE(zt::file_exists(ide.file("a.txt")));

  EXPECT_EQ(ide.call("history/delete", obj({{"id", id}})).text, "{\"ok\":true}");
  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 1u);
  EXPECT_EQ(get_string(cps[0], "id"), other);
  EXPECT_FALSE(fs::exists(ide.history() + "/" + id));
}

TEST(HistoryRoutes, KeepsTheNewestFifty) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "a");
  std::vector<std::string> ids;
  // One more than the limit, so exactly the first checkpoint is pruned and ids[1] becomes the
  // oldest.
  for (int i = 0; i < 51; ++i) ids.push_back(create(ide, std::to_string(i)));
  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 50u);
  EXPECT_EQ(get_string(cps.front(), "id"), ids.back());
  EXPECT_EQ(get_string(cps.back(), "id"), ids[1]);
  EXPECT_FALSE(fs::exists(ide.history() + "/" + ids[0]));
}

// With fifty checkpoints, the safety checkpoint of a restore of the oldest
// must not prune away the checkpoint being restored: the next oldest goes,
// and fifty remain.
TEST(HistoryRoutes, RestoringTheOldestOfFifty) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "oldest");
  std::vector<std::string> ids = {create(ide, "oldest")};
  zt::write_file(ide.file("a.txt"), "later");
  zt::write_file(ide.file("b.txt"), "later");
  // Fills the history up to exactly fifty, so the safety checkpoint of the next restore is the
  // fifty-first and forces a pruning.
  for (int i = 1; i < 50; ++i) ids.push_back(create(ide));
  ASSERT_EQ(list(ide).size(), 50u);

  Answer r = ide.call("history/restore", obj({{"id", ids[0]}}));
  ASSERT_EQ(r.status, 200) << r.text;
  // The checkpoint holds only a.txt; b.txt came later and is deleted rather than restored.
  EXPECT_EQ(r.body.get("restored")->as_number(), 1);
  EXPECT_EQ(zt::read_file(ide.file("a.txt")), "oldest");
  EXPECT_FALSE(zt::file_exists(ide.file("b.txt")));
  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 50u);
  EXPECT_EQ(get_string(cps[0], "id"), get_string(r.body, "before"));
  EXPECT_EQ(get_string(cps[49], "id"), ids[0]);
  // The list now holds the safety checkpoint, then ids[49] down to ids[2] (48 entries), then
  // ids[0]. That puts ids[2] at index 48 and the restored one last.
  EXPECT_EQ(get_string(cps[48], "id"), ids[2]);
  EXPECT_FALSE(fs::exists(ide.history() + "/" + ids[1]));
  // Restoring the oldest again keeps it again, and the count stays at fifty.
  r = ide.call("history/restore", obj({{"id", ids[0]}}));
  ASSERT_EQ(r.status, 200) << r.text;
  cps = list(ide);
  ASSERT_EQ(cps.size(), 50u);
  EXPECT_EQ(get_string(cps[49], "id"), ids[0]);
  EXPECT_FALSE(fs::exists(ide.history() + "/" + ids[2]));
  // An ordinary creation prunes by age alone: the restored one is the oldest.
  create(ide);
  cps = list(ide);
  ASSERT_EQ(cps.size(), 50u);
  // Pruned so far are ids[1] and ids[2] by the two restores and now ids[0], so ids[3] is the
  // oldest left.
  EXPECT_EQ(get_string(cps[49], "id"), ids[3]);
}

TEST(HistoryRoutes, TooLargeProject) {
  Ide ide;
  zt::write_file(ide.file("small.txt"), "small");
  const std::string id = create(ide);
  // Nine files of 9.5 million bytes make 85.5 million, over the total limit, while eight would
  // make only 76 million. Each stays small enough to be counted and not passed over like the 12
  // million byte file in RestoreAndUndo.
  for (int i = 0; i < 9; ++i) sparse_file(ide.file("part" + std::to_string(i)), 9500000);
  const auto state = tree(ide.dir);

  Answer c = ide.call("history/create", Json(JsonObject{}));
  EXPECT_EQ(c.status, 500);
  EXPECT_EQ(c.error(), "The project is too large for a checkpoint (over 80 MB of files).");
  // Counts the folder's entries directly, since a half-made checkpoint without metadata would not
  // show up in the list. Only the first checkpoint's folder may be there.
  EXPECT_EQ(std::distance(fs::directory_iterator(ide.history()), fs::directory_iterator()), 1);

  // A restore whose safety checkpoint fails changes nothing.
  Answer r = ide.call("history/restore", obj({{"id", id}}));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.error(),
            "Could not save the current version first: The project is too large for a checkpoint (over 80 MB of "
            "files).");
  EXPECT_EQ(tree(ide.dir), state);
  EXPECT_EQ(list(ide).size(), 1u);
}

// A file that cannot be copied into the safety checkpoint (its path is too
// long there) must stop the restore before anything is deleted.
TEST(HistoryRoutes, IncompleteSafetyCheckpointDeletesNothing) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "saved");
  const std::string id = create(ide);
  // A full history: the failed restore must not cost its oldest entry.
  for (int i = 1; i < 50; ++i) create(ide);
  zt::write_file(ide.file("a.txt"), "edited");
  zt::write_file(ide.file("later.txt"), "later");
  // The project path stays below the system's path limit; the same file's
  // path inside a checkpoint does not.
  std::string rel;
  // The length rel needs so that folder, slash and rel make 4080 characters, under the 4096 of
  // Linux. Inside a checkpoint the prefix is longer by 33 characters (the history folder, a 20
  // character id and "/files/"), which gives 4113.
  const size_t want = 4080 - ide.dir.size() - 1;
  while (rel.size() + 201 < want) rel += std::string(200, 'd') + "/";
  // Each turn of the loop adds 201 characters and it stops with 1 to 201 still to fill. With a
  // project path of 30 characters, want is 4049: twenty turns give 4020 and the last name gets 29.
  rel += std::string(want - rel.size(), 'f');
  // A single name may have at most 255 bytes; a longer one would make the test's own write fail
  // instead of the copy.
  ASSERT_LE(rel.size() - rel.rfind('/') - 1, 255u);
  ASSERT_EQ(ide.dir.size() + 1 + rel.size(), 4080u);
  zt::write_file(ide.file(rel), "deep");
  const auto state = tree(ide.dir);

  Answer r = ide.call("history/restore", obj({{"id", id}}));
  EXPECT_EQ(r.status, 500) << r.text;
  EXPECT_EQ(r.error(), "Could not save the current version first: Some of the project's files could not be copied.");
  EXPECT_EQ(tree(ide.dir), state);
  JsonArray cps = list(ide);
  ASSERT_EQ(cps.size(), 50u);
  // Pruning must wait until the new checkpoint is complete: the oldest entry is still there and
  // the count is still fifty.
  EXPECT_EQ(get_string(cps.back(), "id"), id);
}

TEST(HistoryRoutes, MissingSavedFilesDeleteNothing) {
  Ide ide;
  zt::write_file(ide.file("a.txt"), "a");
  zt::write_file(ide.file("b.txt"), "b");
  const std::string whole_gone = create(ide);
  const std::string one_gone = create(ide);
  // Added after both checkpoints, so a restore that went ahead would delete it. The snapshot
  // comparison would then show the loss.
  zt::write_file(ide.file("c.txt"), "c");
  // Two kinds of damage: the whole files folder gone, and a single file gone. The second can only
  // be noticed by checking the saved files against what the checkpoint is supposed to hold.
  fs::remove_all(ide.history() + "/" + whole_gone + "/files");
  fs::remove(ide.history() + "/" + one_gone + "/files/b.txt");
  const auto state = tree(ide.dir);
  for (const std::string& id : {whole_gone, one_gone}) {
    Answer r = ide.call("history/restore", obj({{"id", id}}));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.error(), "The checkpoint's saved files are missing, so nothing was restored.");
    EXPECT_EQ(tree(ide.dir), state);
  }
  // The refused restores leave no safety checkpoint in the list either.
  EXPECT_EQ(list(ide).size(), 2u);
}

// Links put in the project after a checkpoint, where a saved file or folder
// stood, must not carry the restore's writes out of the project.
TEST(HistoryRoutes, RestoreNeverWritesThroughLinks) {
  Ide ide;
  zt::TempDir outside;
  zt::write_file(outside.file("notes.txt"), "outside file");
  fs::create_directories(outside.file("folder"));
  zt::write_file(ide.file("notes.txt"), "saved notes");
  zt::write_file(ide.file("dir/a.txt"), "saved a");
  zt::write_file(ide.file("plain.txt"), "plain");
  const std::string id = create(ide);

  fs::remove(ide.file("notes.txt"));
  fs::remove_all(ide.file("dir"));
  // One link stands where a saved file was and one where a saved folder was. Writing notes.txt or
  // dir/a.txt by path would follow them and land in the outside folder.
  ASSERT_EQ(symlink(outside.file("notes.txt").c_str(), ide.file("notes.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.file("folder").c_str(), ide.file("dir").c_str()), 0);

  Answer r = ide.call("history/restore", obj({{"id", id}}));
  ASSERT_EQ(r.status, 200) << r.text;
  // Only plain.txt counts. The two files behind links are passed over without failing the restore,
  // and the links themselves stay as they are.
  EXPECT_EQ(r.body.get("restored")->as_number(), 1);
  EXPECT_EQ(zt::read_file(outside.file("notes.txt")), "outside file");
  EXPECT_FALSE(fs::exists(outside.file("folder/a.txt")));
  EXPECT_TRUE(fs::is_symlink(ide.file("notes.txt")));
  EXPECT_TRUE(fs::is_symlink(ide.file("dir")));
  EXPECT_EQ(zt::read_file(ide.file("plain.txt")), "plain");
}

}  // namespace
