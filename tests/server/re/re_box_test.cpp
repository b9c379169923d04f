// The boxes of the analyser's outside programs: the file they read is the
// one the server opened and checked, whatever its name points at by the time
// they start; they see no installed tool's data but their own; and the
// decompilers' cache stays within its bounds (a file limit in the box, a
// bound on the whole cache that the least recently analysed files leave
// first). The cache bound is set small here, so passing it costs a few MiB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "re_fixtures.h"

namespace {

using json_calls::obj;
using namespace re_fixtures;

zt::ServerOptions with_tools(const zt::TempDir& bin, const std::string& data) {
  zt::ServerOptions opt;
  const char* path = getenv("PATH");
  opt.env = {{"PATH", bin.path + ":" + (path ? path : "/usr/bin:/bin")}};
  opt.data_dir = data;
  return opt;
}

bool boxes_here() { return access("/usr/bin/bwrap", X_OK) == 0; }

// A project file swapped again and again with a link to the user's private
// key (one step: an exchange of the two names) while the disassembler runs
// on it: the program is handed the file the server opened below the project,
// never the key; and it sees nothing of the data another installed tool
// keeps in the tools folder.
TEST(ReBox, TheProgramReadsTheFileThatWasOpenedNotWhatItsNameBecame) {
  if (!boxes_here()) GTEST_SKIP() << "bubblewrap is not installed";
  zt::TempDir data, home, bin;
  zt::write_file(home.file(".ssh/id_ed25519"), "PRIVATE-KEY-CONTENT\n");
  const std::string tool_data = data.file("tools/.jdtls-data/p/secret");
  zt::write_file(tool_data, "JDTLS-SECRET\n");
  const std::string project = data.file("projects/p");
  const std::string exe = gcc(data, "projects/p/prog", kProgram, {"-O1"});
  std::filesystem::remove(data.file("projects/p/prog.c"));
  const std::string link = project + "/swap";
  ASSERT_EQ(symlink(home.file(".ssh/id_ed25519").c_str(), link.c_str()), 0);
  // The stand-in prints the capitals of the file it was given ("ELF" for
  // the program) and what it finds of the other tool's data.
  const std::string stand_in =
      "for a in \"$@\"; do f=\"$a\"; done\n"
      "echo 'Disassembly of section .text:'\n"
      "echo \"0: read $(tr -dc 'A-Z-' < \"$f\" | head -c 400)\"\n"
      "echo \"1: tools $(cat '" + tool_data + "' 2>&1)\"\n";
  script(bin.file("llvm-objdump"), stand_in);
  script(bin.file("objdump"), stand_in);
  zt::ServerOptions opt = with_tools(bin, data.path);
  opt.env.push_back({"HOME", home.path});
  zt::Server s(opt);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) renameat2(AT_FDCWD, exe.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int listed = 0;
  for (int i = 0; i < 60; ++i) {
    auto a = call(s, "disasm", obj({{"project", "p"}, {"path", "prog"}}));
    EXPECT_EQ(a.text.find("PRIVATE-KEY"), std::string::npos) << a.text;
    EXPECT_EQ(a.text.find("JDTLS-SECRET"), std::string::npos) << a.text;
    if (a.status == 200 && get_string(a.body, "provider") != "none") {
      // Every listing is of the program that was opened.
      EXPECT_NE(get_string(a.body, "listing").find("0: read ELF"), std::string::npos) << a.text;
      ++listed;
    } else if (a.status == 200) {
      // The box's wrapper found the name swapped as it bound the file, and
      // refused the box each time it was asked.
      EXPECT_NE(get_string(a.body, "limitation").find("/projects/p/prog was replaced while its sandbox was made"),
                std::string::npos)
          << a.text;
    } else {
      // The name was the link (or was being exchanged) when the server
      // opened it: refused there.
      EXPECT_EQ(a.status, 422) << a.text;
      const std::string error = get_string(a.body, "error");
      EXPECT_TRUE(error == "The path leaves the project." || error.rfind("Not a file: ", 0) == 0) << a.text;
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(listed, 0);
}

// A disassembler installed in the tools folder runs with its own folder in
// view (what it needs of itself), and nothing of another tool's there.
TEST(ReBox, AnInstalledToolSeesItsOwnFolderAndNoOtherTools) {
  if (!boxes_here()) GTEST_SKIP() << "bubblewrap is not installed";
  zt::TempDir dir, data;
  const std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  zt::write_file(data.file("tools/fake-llvm/share/own"), "OWN-DATA\n");
  zt::write_file(data.file("tools/other/share/theirs"), "OTHER-TOOL\n");
  zt::write_file(data.file("tools/.jdtls-data/p/secret"), "JDTLS-SECRET\n");
  const std::string bin = data.file("tools/fake-llvm/bin");
  script(bin + "/llvm-objdump",
         "echo 'Disassembly of section .text:'\n"
         "echo \"0: $(cat '" + data.file("tools/fake-llvm/share/own") + "' '" +
             data.file("tools/other/share/theirs") + "' '" + data.file("tools/.jdtls-data/p/secret") +
             "' 2>/dev/null)\"\n");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  opt.env = {{"PATH", bin + ":/usr/bin:/bin"}};
  zt::Server s(opt);
  auto a = call(s, "disasm", path_body(exe));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(get_string(a.body, "listing"), "Disassembly of section .text:\n0: OWN-DATA\n") << a.text;
}

// Every file below the analyser's cache: none may pass the limit.
uint64_t largest_file_below(const std::string& dir) {
  uint64_t most = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) most = std::max<uint64_t>(most, it->file_size(ec));
  return most;
}

// A decompiler that writes on past the file limit (ignoring the signal, as a
// JVM does, so its writes fail and it goes on): its write stops at the limit,
// what reached it is removed, and the answer says so.
TEST(ReBox, ADecompilerWritingPastTheFileLimitIsStoppedAndTheAnswerSaysSo) {
  if (!boxes_here()) GTEST_SKIP() << "bubblewrap is not installed";
  constexpr uint64_t kBound = 8 << 20, kFileLimit = kBound / 8;  // 1 MiB a file
  zt::TempDir dir, bin, data;
  std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  python("make_formats.py", {dir.path, "app.jar"});
  script(bin.file("analyzeHeadless"),
         "trap '' XFSZ\nfor a in \"$@\"; do out=\"$a\"; done\n"
         "mkdir -p \"$1\" && touch \"$1/zolva.gpr\"\n"
         "head -c 3000000 /dev/zero > \"$1/zolva.db\"\n"
         "printf '// f\\n' > \"$out\"\n");
  script(bin.file("jadx"),
         "trap '' XFSZ\nout=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = \"-d\" ] && out=\"$a\"; prev=\"$a\"; "
         "done\n"
         "mkdir -p \"$out/sources/com/example\" && echo 'class Main {}' > \"$out/sources/com/example/Main.java\"\n"
         "head -c 3000000 /dev/zero > \"$out/sources/com/example/Huge.java\"\n");
  zt::ServerOptions opt = with_tools(bin, data.path);
  opt.env.push_back({"ZOLVA_RE_CACHE_BYTES", std::to_string(kBound)});
  zt::Server s(opt);
  struct Case {
    std::string file, error;
  } cases[] = {
      {exe, "Ghidra did not finish: its output passed the limit of 1 MiB a file, so it was removed."},
      {dir.file("app.jar"), "JADX failed: its output passed the limit of 1 MiB a file, so it was removed."},
  };
  for (const Case& c : cases) {
    // Asked twice: what was cut short is not taken for a finished output.
    for (int round = 0; round < 2; ++round) {
      auto a = call(s, "decompile", path_body(c.file));
      EXPECT_EQ(a.status, 422) << a.text;
      EXPECT_EQ(get_string(a.body, "error"), c.error);
      EXPECT_LT(largest_file_below(data.file(".zolva_re/cache")), kFileLimit) << c.file;
    }
  }
  // Within the limit, the same decompiler's answer is as ever.
  script(bin.file("jadx"),
         "out=\"\"; prev=\"\"; for a in \"$@\"; do [ \"$prev\" = \"-d\" ] && out=\"$a\"; prev=\"$a\"; done\n"
         "mkdir -p \"$out/sources/com/example\" && echo 'class Main {}' > \"$out/sources/com/example/Main.java\"\n"
         "head -c 500000 /dev/zero > \"$out/sources/com/example/Big.java\"\n");
  auto ok = call(s, "decompile", path_body(dir.file("app.jar")));
  ASSERT_EQ(ok.status, 200) << ok.text;
  EXPECT_EQ(json_strings(ok.body.get("packages")), std::vector<std::string>{"com/example  (2 files)"});
}

// The cache folder of one file content, by its digest.
std::string cache_of(zt::Server& s, const std::string& data, const std::string& file) {
  auto a = call(s, "inspect", path_body(file));
  EXPECT_EQ(a.status, 200) << a.text;
  return data + "/.zolva_re/cache/" + get_string(a.body, "sha256").substr(0, 16);
}

// Each run leaves about 3.5 MiB; the bound is 8 MiB. The folders of the least
// recently analysed files go first, and a file analysed again (answered from
// its cache) counts as recent.
TEST(ReBox, TheCacheKeepsItsBoundAndTheLeastRecentlyAnalysedGoFirst) {
  if (!boxes_here()) GTEST_SKIP() << "bubblewrap is not installed";
  constexpr uint64_t kBound = 8 << 20;
  zt::TempDir dir, bin, data;
  const std::string exe = gcc(dir, "prog", kProgram, {"-O1"});
  // Four contents: the program with a different tail each.
  std::vector<std::string> files;
  for (const char* tail : {"A", "B", "C", "D"}) {
    files.push_back(dir.file(std::string("prog-") + tail));
    zt::write_file(files.back(), zt::read_file(exe) + tail);
  }
  script(bin.file("analyzeHeadless"),
         "for a in \"$@\"; do out=\"$a\"; done\nmkdir -p \"$1\" && touch \"$1/zolva.gpr\"\n"
         "for i in 1 2 3 4; do head -c 921600 /dev/zero > \"$1/part$i\"; done\n"
         "printf '// f\\nint f(void);\\n' > \"$out\"\n");
  zt::ServerOptions opt = with_tools(bin, data.path);
  opt.env.push_back({"ZOLVA_RE_CACHE_BYTES", std::to_string(kBound)});
  zt::Server s(opt);
  std::vector<std::string> caches;
  for (const std::string& f : files) caches.push_back(cache_of(s, data.path, f));
  auto decompile = [&](int i) {
    auto a = call(s, "decompile", obj({{"path", files[i]}, {"target", "helper_add"}}));
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(get_string(a.body, "pseudocode"), "// f\nint f(void);\n");
  };
  decompile(0);
  decompile(1);
  EXPECT_TRUE(zt::file_exists(caches[0]));
  decompile(2);  // over the bound: A, the least recent, goes
  EXPECT_FALSE(zt::file_exists(caches[0]));
  EXPECT_TRUE(zt::file_exists(caches[1]));
  EXPECT_TRUE(zt::file_exists(caches[2]));
  decompile(1);  // answered from B's cache: B is now more recent than C
  decompile(3);
  EXPECT_TRUE(zt::file_exists(caches[1]));
  EXPECT_FALSE(zt::file_exists(caches[2]));
  EXPECT_TRUE(zt::file_exists(caches[3]));
  uint64_t total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(data.file(".zolva_re/cache"), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  EXPECT_LE(total, kBound);
}

}  // namespace
