// qv backup through the real binary: a save folder snapshotted, listed,
// diffed and restored; and the hostile cases, each with a small fixture: names
// from archives that lead out, links that lead out, bad backup names, full
// disks while restoring and while snapshotting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_modder/modder.h"

namespace fs = std::filesystem;

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

// Passed as QV_FAKE_STAMP, so archive names can be written out in the expectations. Since the
// stamp never moves on, a second snapshot of the same name always collides with the first and must
// take a numbered suffix.
const char* const S = "20250301-101500";

// QV_HOME is relative, so the archives land under qvhome in the directory a command runs in, which
// is where arch() looks for them. HOME points at a folder that should not exist, so a lookup there
// finds nothing of the user's.
zt::CmdOptions base_env() {
  zt::CmdOptions o;
  o.env = {{"QV_HOME", "qvhome"}, {"QV_FAKE_STAMP", S}, {"HOME", "/nonexistent-home"}, {"TZ", "UTC"}};
  o.unset_env = {"QV_FAKE_WSL"};
  return o;
}

// The options come by value, so setting the working directory here leaves the caller's copy alone.
// Tests that need the file-size limit pass small_disk() as the last argument.
zt::CmdResult qv(const std::string& dir, std::vector<std::string> args, zt::CmdOptions o = base_env()) {
  o.cwd = dir;
  args.insert(args.begin(), "qv");
  return zt::run_tool(args, o);
}

// The result is relative to the test directory. It can be compared with what qv prints as it
// stands, but needs t.file() around it to be opened from the test process.
std::string arch(const std::string& name, const std::string& file) { return "qvhome/backups/" + name + "/" + file; }

// The steps build on each other in one directory: two snapshots, then edits to the folder, then
// diff and restore against the newer snapshot. Reordering the cases changes the archive names and
// the counts they expect.
TEST(QvBackup, Story) {
  zt::TempDir t;
  const std::string d = t.path;
  zt::write_file(t.file("My Saves/world1.wld"), "hello");
  zt::write_file(t.file("My Saves/sub/player.plr"), "abc");
  std::vector<CliCase> first = {
      {.name = "create derives the name",
       .args = {"qv", "backup", "create", "My Saves"},
       .out = exact(arch("my-saves", std::string(S) + ".zip") + "  (2 files, 0.0 MB)\n")},
      {.name = "same second: numbered",
       .args = {"qv", "backup", "create", "My Saves", "--note", "before the mod"},
       .out = exact(arch("my-saves", std::string(S) + "_000001.zip") + "  (2 files, 0.0 MB)\n")},
      {.name = "list",
       .args = {"qv", "backup", "list"},
       .out = exact("my-saves                     " + std::string(S) + ".zip      2 files  My Saves  \n" +
                    "my-saves                     " + S + "_000001.zip      2 files  My Saves  before the mod\n")},
      {.name = "list of a name without snapshots",
       .args = {"qv", "backup", "list", "other"},
       .out = exact("")},
  };
  zt::run_cli_cases(first, d, base_env());

  // The archive is private and python reads it.
  struct stat st;
  ASSERT_EQ(stat(t.file(arch("my-saves", std::string(S) + ".zip")).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(t.file("qvhome/backups/my-saves").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Python's zipfile reads the archive independently of qv's own code. It opens the first
  // snapshot, the one made without --note, which is why the note prints as ''. The digest is the
  // SHA-1 of the three bytes abc.
  zt::CmdResult py = zt::run({"python3", "-c",
                              "import sys,zipfile,json; z=zipfile.ZipFile(sys.argv[1]); "
                              "print(z.namelist()); m=json.loads(z.read('_qv_manifest.json')); "
                              "print(m['source'], m['created'], repr(m['note']), m['files']['sub/player.plr'])",
                              t.file(arch("my-saves", std::string(S) + ".zip"))});
  EXPECT_EQ(py.out,
            "['sub/player.plr', 'world1.wld', '_qv_manifest.json']\n"
            "My Saves 20250301-101500 '' {'size': 3, 'sha1': 'a9993e364706816aba3e25717850c26c9cd0d89d'}\n")
      << py.err;

  // Same size, other bytes; a new file; a lost file.
  zt::write_file(t.file("My Saves/world1.wld"), "HELLO");
  zt::write_file(t.file("My Saves/sub/new.dat"), "n");
  fs::remove(t.file("My Saves/sub/player.plr"));
  // Without --snapshot, diff and restore use the latest archive, here the _000001 one. The first
  // restore must only report, so the edited files stay and no pre-restore archive appears. The
  // second saves the folder first: that archive gets the unnumbered stamp because its name has a
  // folder of its own, and its 2 files are world1.wld and sub/new.dat, player.plr having been
  // removed.
  std::vector<CliCase> second = {
      {.name = "diff",
       .args = {"qv", "backup", "diff", "my-saves"},
       .out = exact("{\n \"snapshot\": \"" + arch("my-saves", std::string(S) + "_000001.zip") +
                    "\",\n \"target\": \"My Saves\",\n \"added\": [\n  \"sub/new.dat\"\n ],\n"
                    " \"removed\": [\n  \"sub/player.plr\"\n ],\n \"changed\": [\n  \"world1.wld\"\n ]\n}\n")},
      {.name = "restore without --yes changes nothing",
       .args = {"qv", "backup", "restore", "my-saves", "--clean"},
       .out = exact("restore " + std::string(S) +
                    "_000001.zip -> My Saves: 1 changed, 1 missing, 1 new since (new files will be deleted: --clean)\n"),
       .err = exact("qv: re-run with --yes to do it\n"),
       .exit_code = 1,
       .files_after = {{"My Saves/world1.wld", exact("HELLO")},
                       {"My Saves/sub/new.dat", exact("n")},
                       {"qvhome/backups/my-saves-pre-restore/" + std::string(S) + ".zip", absent()}}},
      {.name = "restore --clean --yes",
       .args = {"qv", "backup", "restore", "my-saves", "--clean", "--yes"},
       .out = exact("restore " + std::string(S) +
                    "_000001.zip -> My Saves: 1 changed, 1 missing, 1 new since (new files will be deleted: --clean)\n" +
                    arch("my-saves-pre-restore", std::string(S) + ".zip") + "  (2 files, 0.0 MB)\nrestored 2 files\n"),
       .files_after = {{"My Saves/world1.wld", exact("hello")},
                       {"My Saves/sub/player.plr", exact("abc")},
                       {"My Saves/sub/new.dat", absent()}}},
      {.name = "restore elsewhere with --to",
       .args = {"qv", "backup", "restore", "my-saves", "--to", "copy", "--yes",
                "--snapshot", arch("my-saves", std::string(S) + ".zip")},
       .out = contains("restored 2 files\n"),
       .files_after = {{"copy/world1.wld", exact("hello")}, {"copy/sub/player.plr", exact("abc")}}},
  };
  // These cases need the directory the first group ran in, with its archives and the edits made
  // since.
  zt::run_cli_cases(second, d, base_env());
  // A restored file that did not exist is private, like the snapshot.
  ASSERT_EQ(stat(t.file("copy/world1.wld").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_directory(t.file("My Saves/sub")));
}

TEST(QvBackup, Refusals) {
  // In the last case the plain stamp is occupied by a file that is not even a zip, and it must
  // survive untouched. The _abc file has no numeric suffix, so it does not advance the counter and
  // the new archive is _000001.
  std::vector<CliCase> cases = {
      {.name = "not a folder",
       .args = {"qv", "backup", "create", "nope"},
       .err = exact("qv: not a folder: nope\n"),
       .exit_code = 1},
      {.name = "name that climbs out",
       .args = {"qv", "backup", "create", "saves", "--name", "../escape"},
       .files = {{"saves/a", "a"}},
       .err = exact("qv: not a valid backup name: '../escape' (give --name a plain folder name)\n"),
       .exit_code = 1,
       .files_after = {{"qvhome/escape", absent()}}},
      {.name = "absolute name",
       .args = {"qv", "backup", "create", "saves", "--name", "/tmp/x"},
       .files = {{"saves/a", "a"}},
       .err = contains("not a valid backup name"),
       .exit_code = 1},
      {.name = "folder . has no name of its own",
       .args = {"qv", "backup", "create", "."},
       .files = {{"a", "a"}},
       .err = contains("not a valid backup name: '.'"),
       .exit_code = 1},
      {.name = "diff without snapshots",
       .args = {"qv", "backup", "diff", "none"},
       .err = exact("qv: no snapshots for none\n"),
       .exit_code = 1},
      {.name = "restore of a name that climbs out",
       .args = {"qv", "backup", "restore", "..", "--yes"},
       .err = contains("not a valid backup name"),
       .exit_code = 1},
      {.name = "counter skips unrelated names",
       .args = {"qv", "backup", "create", "saves"},
       .files = {{"saves/a", "a"},
                 {arch("saves", std::string(S) + ".zip"), "taken"},
                 {arch("saves", std::string(S) + "_abc.zip"), "unrelated"}},
       .out = exact(arch("saves", std::string(S) + "_000001.zip") + "  (1 files, 0.0 MB)\n"),
       .files_after = {{arch("saves", std::string(S) + ".zip"), exact("taken")}}},
  };
  zt::run_cli_cases(cases, "", base_env());
}

// A snapshot whose names lead out of the destination is refused whole:
// nothing is written, neither outside nor inside.
TEST(QvBackup, HostileArchiveNames) {
  // The names cover a climb at the start, an absolute path, a climb after an ordinary folder, a
  // drive prefix and backslash separators. In ok/../../x the first .. only returns to the
  // destination; the second leaves it.
  for (const char* bad : {"../outside.txt", "/tmp/qv-abs-target.txt", "ok/../../x", "C:evil", "a\\..\\b"}) {
    zt::TempDir t;
    const std::string zip = t.file("evil.zip");
    {
      // The archive is written directly with ZipWriter so that it can hold names of the test's
      // choosing. The inner block ends the writer's life before qv opens the file.
      vevazizov::modder::ZipWriter w(zip);
      // The harmless entry comes first on purpose: a restore that checked names one at a time
      // while writing would already have created it. The check on dest/fine.txt below catches
      // that.
      w.add("fine.txt", "fine", 1700000000);
      w.add(bad, "pwned", 1700000000);
      // The manifest lists both entries with their true sizes, 4 for fine and 5 for pwned, so the
      // sizes give no other ground for refusal. The digests are not real ones; the expected error
      // is about the name.
      std::string m = std::string("{\"source\": \"dest\", \"created\": \"x\", \"note\": \"\", \"files\": {") +
                      "\"fine.txt\": {\"size\": 4, \"sha1\": \"0\"}, \"" + bad + "\": {\"size\": 5, \"sha1\": \"0\"}}}";
      // Backslashes must be escaped in the JSON text.
      std::string esc;
      // Doubling every backslash in the whole text works because the only ones in it come from the
      // bad name: a\..\b becomes a\\..\\b, which JSON reads back as the original.
      for (char c : m) esc += c == '\\' ? std::string("\\\\") : std::string(1, c);
      w.add("_qv_manifest.json", esc, 1700000000);
      w.close();
    }
    fs::create_directories(t.file("dest"));
    zt::CmdResult r = qv(t.path, {"backup", "restore", "evil", "--snapshot", zip, "--yes", "--clean"});
    EXPECT_EQ(r.exit_code, 1) << bad << r.out << r.err;
    EXPECT_NE(r.err.find("qv: refusing to restore evil.zip: unsafe file name"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(t.file("outside.txt")));
    EXPECT_FALSE(fs::exists("/tmp/qv-abs-target.txt"));
    EXPECT_FALSE(fs::exists(t.file("dest/fine.txt"))) << bad;
  }
}

// Links inside the folder that lead out: their targets are neither archived
// nor deleted, and a restore never writes through a linked folder.
TEST(QvBackup, LinksLeadingOut) {
  zt::TempDir t;
  zt::write_file(t.file("saves/a.txt"), "a");
  zt::write_file(t.file("outside/secret.txt"), "keep me");
  // The snapshot is taken before the links exist, so to the later restore with --clean they are
  // new entries, the kind it deletes.
  zt::CmdResult r = qv(t.path, {"backup", "create", "saves"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(symlink((t.path + "/outside/secret.txt").c_str(), t.file("saves/link.txt").c_str()), 0);
  ASSERT_EQ(symlink((t.path + "/outside").c_str(), t.file("saves/dirlink").c_str()), 0);
  r = qv(t.path, {"backup", "restore", "saves", "--clean", "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(zt::read_file(t.file("outside/secret.txt")), "keep me");
  // The pre-restore snapshot holds a.txt only, not the outside file.
  zt::CmdResult py = zt::run({"python3", "-c", "import sys,zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())",
                              t.file(arch("saves-pre-restore", std::string(S) + ".zip"))});
  // The links were in the folder when this archive was made, so a walk that followed them would
  // have listed link.txt or dirlink/secret.txt here.
  EXPECT_EQ(py.out, "['a.txt', '_qv_manifest.json']\n");

  // A snapshot holding sub/x restored where sub is a link to outside.
  zt::write_file(t.file("two/sub/x.txt"), "x");
  ASSERT_EQ(qv(t.path, {"backup", "create", "two"}).exit_code, 0);
  // The real folder is replaced by a link of the same name. Writing sub/x.txt by its path would
  // now create outside/x.txt.
  fs::remove_all(t.file("two/sub"));
  ASSERT_EQ(symlink((t.path + "/outside").c_str(), t.file("two/sub").c_str()), 0);
  r = qv(t.path, {"backup", "restore", "two", "--yes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is a link or a file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t.file("outside/x.txt")));
}

// The same file-size limit a full disk imposes: the failure is reported and
// nothing half-written is left or counted.
zt::CmdOptions small_disk() {
  zt::CmdOptions o = base_env();
  // The shell ignores XFSZ, and an ignored signal stays ignored across exec, so a write past the
  // limit returns an error instead of killing qv. POSIX counts ulimit -f in 512-byte blocks: 200
  // blocks are 102400 bytes, well below the 400000-byte fixtures. The words after the script
  // become $0 and $@, so exec runs the command itself in the shell's place.
  o.prefix = {"sh", "-c", "trap '' XFSZ; ulimit -f 200; exec \"$0\" \"$@\""};
  return o;
}

TEST(QvBackup, FullDiskWhileRestoring) {
  zt::TempDir t;
  std::string big(400000, '\0');
  unsigned x = 3;
  // Unsigned arithmetic wraps by definition, so the bytes are the same on each run. From 3 the
  // first state is 3310558080; shifted right by 16 that is 50515, whose low byte is 0x53.
  for (char& c : big) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  zt::write_file(t.file("saves/big.bin"), big);
  // Made without the limit, so the archive is complete and the failure can only come from the
  // restore.
  ASSERT_EQ(qv(t.path, {"backup", "create", "saves"}).exit_code, 0);
  zt::CmdResult r = qv(t.path, {"backup", "restore", "saves", "--to", "fresh", "--yes"}, small_disk());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("restored"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("OSError"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t.file("fresh/big.bin")));
  // is_empty throws when the folder is missing, so this also requires that fresh was created. A
  // leftover temporary file of any name would fail it.
  EXPECT_TRUE(fs::is_empty(t.file("fresh")));
}

TEST(QvBackup, FullDiskWhileSnapshotting) {
  zt::TempDir t;
  std::string big(400000, '\0');
  unsigned x = 5;
  // The content must not compress well: the archive, not the source file, has to pass the limit. A
  // run of zeros would shrink far below 102400 bytes and the snapshot would succeed. The shift
  // skips the generator's low bits, which repeat after short cycles.
  for (char& c : big) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  zt::write_file(t.file("saves/big.bin"), big);
  // Only this command is limited; the diff and list that follow run in the normal environment, so
  // what they report comes from what the failed create left behind.
  zt::CmdResult r = qv(t.path, {"backup", "create", "saves"}, small_disk());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("OSError"), std::string::npos) << r.err;
  // No broken archive for diff or restore to pick as the latest.
  EXPECT_TRUE(fs::is_empty(t.file("qvhome/backups/saves")));
  r = qv(t.path, {"backup", "diff", "saves"});
  EXPECT_EQ(r.err, "qv: no snapshots for saves\n");
  // A name reserved by a create that was killed before it finished is no
  // snapshot either.
  zt::write_file(t.file(arch("saves", std::string(S) + ".zip")), "");
  // The empty file bears exactly the name a finished snapshot would have, so it has to be told
  // apart by something other than its name. List treats the lack of snapshots as an empty result
  // with exit code 0, while diff reports it as an error.
  r = qv(t.path, {"backup", "list", "saves"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  r = qv(t.path, {"backup", "diff", "saves"});
  EXPECT_EQ(r.err, "qv: no snapshots for saves\n");
}

}  // namespace
