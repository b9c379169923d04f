// Unpacking of downloaded tools: normal archives, Windows-made modes, and the
// hostile ones (names that climb out, absolute names, link chains, bombs,
// entries that lie about their size) that must leave nothing outside.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "server/install/install.h"
#include "support/harness.h"

namespace fs = std::filesystem;

namespace {

// The generated archives, made once for the whole program.
const std::string& archives() {
  // dir must come before made, because the lambda hands its path to the script. Both are built on
  // the first call only. If the script fails, the throw leaves made unset, so the next call runs
  // the script again.
  static zt::TempDir dir;
  static const bool made = [] {
    zt::CmdResult r = zt::run({"python3", std::string(zt::source_dir()) + "/tests/server/install/make_archives.py",
                               dir.path});
    if (r.exit_code != 0) throw std::runtime_error("make_archives.py failed: " + r.err);
    return true;
  }();
  (void)made;
  return dir.path;
}

std::string arc(const std::string& name) { return archives() + "/" + name; }

// Every path below dir (links not followed), relative, with a type mark.
std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // The link test has to come first: is_directory follows links, so a link to a folder would
    // otherwise be marked as a folder. The iterator does not step into linked folders by default,
    // so a link back up cannot make the walk endless.
    if (it->is_symlink()) out.insert(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) out.insert(rel + "/");
    else out.insert(rel);
  }
  return out;
}

// Uses lstat, so a link is not followed. Only the nine permission bits are kept, and a missing
// path gives -1, which equals no mode in the tables.
int mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Three levels of folders, so a link climbing three levels still lands in
// the test's own folder; only "stage" may change.
struct Nest {
  zt::TempDir tmp;
  std::string stage;
  Nest() {
    stage = tmp.path + "/a/b/stage";
    fs::create_directories(stage);
  }
  // Nothing but the stage below the test folder, and every link in the stage
  // resolves inside it (or nowhere).
  void expect_contained() {
    // Seen from a, the stage adds exactly two entries of its own, b/ and b/stage/. With the eight
    // entries names.zip leaves in the stage the sums are 10 and 8 + 2; one stray file in a or b
    // would make it 11.
    EXPECT_EQ(tree(tmp.path + "/a").size(), tree(stage).size() + 2) << "something was written beside the stage";
    // Climbing three levels from a/b/stage passes b and a and ends in the test folder, so this is
    // where a file sent to ../../../outside would land.
    EXPECT_FALSE(fs::exists(tmp.path + "/outside"));
    char real_stage[PATH_MAX];
    // The stage is resolved too, as the temporary folder may itself lie behind a link and the
    // resolved targets would then not begin with the plain path. A failed ASSERT returns from this
    // method only; the test goes on.
    ASSERT_TRUE(::realpath(stage.c_str(), real_stage));
    for (auto it = fs::recursive_directory_iterator(stage); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_symlink()) continue;
      char real[PATH_MAX];
      if (!::realpath(it->path().c_str(), real)) continue;  // dangling: leads nowhere
      EXPECT_EQ(std::string(real).rfind(real_stage, 0), 0u) << it->path() << " leads to " << real;
    }
  }
};

// An empty result means f threw nothing, so a case that should fail but does not shows up as a
// mismatch in the comparison.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(ToolArchive, SafeNamesTable) {
  // An empty rel means the name is refused. Any .. part is refused, even in a/../b, which would
  // stay inside. A drive letter counts only at the start, once leading ./ parts are gone: ./C:/x
  // is refused but x/C:/y is kept.
  const struct {
    std::string name, rel;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},     {"./a//b", "a/b"},       {"dir\\sub.txt", "dir/sub.txt"},
      {"../x", ""},               {"/etc/passwd", ""},     {"C:/x", ""},
      {"a/../../x", ""},          {"a/../b", ""},          {"", ""},
      {"./", ""},                 {"x/", "x"},             {"./C:/x", ""},
      {".//c:", ""},              {"x/C:/y", "x/C:/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools_safe_rel(c.name), c.rel) << c.name;
}

TEST(ToolArchive, ZipNamesThatClimbOutAreSkipped) {
  Nest n;
  // Starts at a value the test does not expect, so it also fails if the count is never written.
  size_t refused = 99;
  tools_extract_zip(arc("names.zip"), n.stage, k_unpack_limit, &refused);
  EXPECT_EQ(refused, 4u) << "../up.txt, /abs.txt, C:/drive.txt and a/../../up2.txt";
  EXPECT_EQ(tree(n.stage), (std::set<std::string>{"good.txt", "dir/", "dir/sub.txt", "lead/", "lead/x.txt", "d/",
                                                   "d/dbl.txt", "emptydir/"}));
  EXPECT_EQ(zt::read_file(n.stage + "/dir/sub.txt"), "sub");
  n.expect_contained();
}

TEST(ToolArchive, LinkChainsNeverLeadOut) {
  for (const char* name : {"chain.zip", "chain.tar.gz"}) {
    SCOPED_TRACE(name);
    Nest n;
    size_t refused = 0;
    if (std::string(name).ends_with(".zip")) {
      tools_extract_zip(arc(name), n.stage, k_unpack_limit, &refused);
      EXPECT_GT(refused, 0u) << "what was left out is counted";
    } else {
      tools_extract_targz(arc(name), n.stage);
    }
    n.expect_contained();
    EXPECT_EQ(zt::read_file(n.stage + "/good.txt"), "good");
    // A link that stays inside is made, with its text as stored.
    EXPECT_EQ(fs::read_symlink(n.stage + "/ok").string(), "good.txt");
    EXPECT_EQ(zt::read_file(n.stage + "/ok"), "good");
    // Links pointing out, absolute links and their files never appear outside.
    EXPECT_FALSE(fs::is_symlink(n.stage + "/out"));
    // is_symlink looks at the link itself, so a dangling link is caught as well; exists would
    // follow it and report nothing there.
    EXPECT_FALSE(fs::is_symlink(n.stage + "/abs"));
  }
}

TEST(ToolArchive, TarEntryKinds) {
  Nest n;
  tools_extract_targz(arc("chain.tar.gz"), n.stage);
  const auto t = tree(n.stage);
  EXPECT_TRUE(t.count("long/" + std::string(150, 'n') + ".txt")) << "GNU long name";
  EXPECT_FALSE(t.count("hard")) << "hard links are not made";
  EXPECT_FALSE(t.count("fifo")) << "devices and FIFOs are not made";
  EXPECT_EQ(zt::read_file(n.stage + "/after.txt"), "after");
  EXPECT_EQ(mode_of(n.stage + "/bin/tool"), 0755);
  EXPECT_EQ(mode_of(n.stage + "/good.txt"), 0644);

  Nest p;
  tools_extract_targz(arc("pax.tar.gz"), p.stage);
  EXPECT_EQ(zt::read_file(p.stage + "/p/" + std::string(120, 'q') + "/file.txt"), "pax path");
  EXPECT_EQ(zt::read_file(p.stage + "/plain.txt"), "plain");
}

TEST(ToolArchive, ZipModes) {
  Nest n;
  size_t refused = 99;
  tools_extract_zip(arc("modes.zip"), n.stage, k_unpack_limit, &refused);
  EXPECT_EQ(refused, 0u);
  // win/run has no extension and no bin folder above it, yet must come out executable, while
  // win/readme.txt beside it must not.
  const struct {
    const char* path;
    int mode;
  } cases[] = {{"win/bin/tool", 0755}, {"win/bin/tool.exe", 0755}, {"win/run", 0755},   {"win/readme.txt", 0644},
               {"unix/x.sh", 0755},    {"unix/y", 0644},           {"stored.txt", 0644}};
  for (const auto& c : cases) EXPECT_EQ(mode_of(n.stage + "/" + c.path), c.mode) << c.path;
  EXPECT_EQ(zt::read_file(n.stage + "/stored.txt"), "stored");
}

TEST(ToolArchive, BombsStopAtTheLimit) {
  for (const char* name : {"bomb.zip", "bomb.tar.gz"}) {
    Nest n;
    const std::string err = error_of([&] {
      if (std::string(name).ends_with(".zip")) tools_extract_zip(arc(name), n.stage, 1 << 20);
      else tools_extract_targz(arc(name), n.stage, 1 << 20);
    });
    EXPECT_EQ(err, "The archive unpacks to more than is allowed.") << name;
    // The whole file is 4 MiB and the limit 1 MiB. Unpacking may run somewhat over before it
    // stops, so up to 2 MiB is accepted. file_size throws if the partial file is gone, so it has
    // to be still there.
    EXPECT_LE(fs::file_size(n.stage + "/zeros"), uintmax_t{2} << 20) << name;
    // Under the limit the same archives unpack whole.
    Nest ok;
    if (std::string(name).ends_with(".zip")) tools_extract_zip(arc(name), ok.stage, 8 << 20);
    else tools_extract_targz(arc(name), ok.stage, 8 << 20);
    EXPECT_EQ(fs::file_size(ok.stage + "/zeros"), uintmax_t{4} << 20) << name;
  }
  Nest g;
  // Only the gzip layer is opened here, so the tar inside counts as one file, and it is larger
  // than the 4 MiB entry it holds.
  EXPECT_EQ(error_of([&] { tools_extract_gz_single(arc("bomb.tar.gz"), g.stage + "/one", 1 << 20); }),
            "The archive unpacks to more than is allowed.");
}

TEST(ToolArchive, DamagedArchivesTable) {
  const struct {
    const char* name;
    const char* kind;  // "zip", "targz", "gz"
    std::string error;
  } cases[] = {
      {"liar.zip", "zip", "The archive is damaged (zip) at liar"},
      {"bzip2.zip", "zip", "Unsupported zip compression in packed.txt"},
      {"short.zip", "zip", "Not a zip file."},
      {"two.gz", "zip", "Not a zip file."},
      {"cut.tar.gz", "targz", "The archive is damaged (gzip)."},
      {"names.zip", "targz", "The archive is damaged (gzip)."},
      {"missing.zip", "zip", "Cannot open the download."},
  };
  for (const auto& c : cases) {
    Nest n;
    const std::string err = error_of([&] {
      if (std::string(c.kind) == "zip") tools_extract_zip(arc(c.name), n.stage);
      else tools_extract_targz(arc(c.name), n.stage);
    });
    EXPECT_EQ(err, c.error) << c.name;
  }
}

TEST(ToolArchive, GzipMembersAndWholeTar) {
  Nest n;
  tools_extract_gz_single(arc("two.gz"), n.stage + "/prog");
  EXPECT_EQ(zt::read_file(n.stage + "/prog"), "hello world");
  // A gzip header carries no permissions, so a program unpacked this way has to be given its
  // executable mode.
  EXPECT_EQ(mode_of(n.stage + "/prog"), 0755);
  tools_extract_targz(arc("whole.tar.gz"), n.stage);
  std::string want;
  // 4096 rounds of the 256 byte values make 1,048,576 bytes, exactly 2048 tar blocks. Zero bytes
  // and values above 127 are all in it, so text handling on the way would show.
  for (int i = 0; i < 4096; ++i)
    for (int b = 0; b < 256; ++b) want += static_cast<char>(b);
  EXPECT_EQ(zt::read_file(n.stage + "/big.bin"), want);
}

TEST(ToolArchive, GlobDirs) {
  zt::TempDir t;
  fs::create_directories(t.path + "/v1/bin");
  fs::create_directories(t.path + "/v2/bin");
  fs::create_directories(t.path + "/v3/lib");
  fs::create_directories(t.path + "/a*b");
  zt::write_file(t.path + "/file", "x");
  // Directory listings come in no fixed order, so the result is sorted. v3 has no bin and file is
  // not a folder, so neither appears.
  auto got = tools_glob_dirs(t.path, "*/bin");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{t.path + "/v1/bin", t.path + "/v2/bin"}));
  EXPECT_EQ(tools_glob_dirs(t.path, "a*b"), std::vector<std::string>{t.path + "/a*b"});
  EXPECT_EQ(tools_glob_dirs(t.path, "."), std::vector<std::string>{t.path});
  EXPECT_TRUE(tools_glob_dirs(t.path, "nothing/*").empty());
}

TEST(ToolDownloads, HostAllowList) {
  // The host must match in full and in lower case: a subdomain, a longer name that begins with a
  // listed host, and a user part before the host all fail. Port 443 is accepted.
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.github.com/repos/x/y", true},
      {"https://github.com:443/x", true},
      {"https://huggingface.co/x", true},
      {"http://github.com/x", false},
      {"https://GITHUB.COM/x", false},
      {"https://evil.github.com/x", false},
      {"https://user@github.com/x", false},
      {"https://github.com.evil.example/x", false},
      {"ftp://github.com/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tools_host_ok(c.url), c.ok) << c.url;
  try {
    tools_get_text("http://github.com/x");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Blocked download host: http://github.com/x");
  }
}
