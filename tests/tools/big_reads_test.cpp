// Whole-file reads too large for a run, through the real binary under a
// memory limit: a state file past the bound of state files, and an input the
// limit leaves no room for, are each refused in one line that names the file
// and its size, with exit status 1 and every file as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace {

struct BigCase {
  std::string name;
  std::vector<std::string> args;                              // after `zolva-server tool`
  std::vector<std::pair<std::string, long long>> sparse;      // files of that size, all holes
  std::vector<std::pair<std::string, std::string>> files;     // small files written as they are
  std::string err;                                            // the whole of standard error
  // Refused for the memory limit itself, not for a bound of the file's kind.
  bool by_the_limit = false;
};

// Every file below dir with its size and change time: what a refusal must
// leave as it was.
void listing(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = dir + "/" + name;
    struct stat st{};
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      listing(full, rel + name + "/", out);
      continue;
    }
    out[rel + name] = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec);
  }
  closedir(d);
}

TEST(BigReads, RefusedInOneLineUnderAMemoryLimit) {
  const std::vector<BigCase> cases = {
      // 300 MiB: below the whole-file cap and within what the limit allows
      // for the bytes alone, but no state file is anywhere near that.
      {"state file past its bound",
       {"roduvi-tracker/pipeline", "--file", "roduvi/pipeline.json", "add-role", "--company", "A", "--title", "B"},
       {{"roduvi/pipeline.json", 300LL << 20}},
       {{"roduvi/pipeline.json.lock", ""}},
       "roduvi-tracker/pipeline: OSError: [Errno 27] File too large for a state file: 314572800 bytes, more than "
       "the 268435456 a state file may hold: 'roduvi/pipeline.json'\n"},
      {"state file the limit leaves no room for",
       {"roduvi-tracker/pipeline", "--file", "roduvi/pipeline.json", "move", "r1", "applied"},
       {{"roduvi/pipeline.json", 3900LL << 20}},
       {{"roduvi/pipeline.json.lock", ""}},
       "roduvi-tracker/pipeline: OSError: [Errno 27] File too large for a state file: 4089446400 bytes, more than "
       "the 268435456 a state file may hold: 'roduvi/pipeline.json'\n"},
      // 3.9 GiB: under the 4 GiB cap of an input, far over the 1 GiB limit.
      {"input the limit leaves no room for",
       {"x-audit/audit", "big.csv"},
       {{"big.csv", 3900LL << 20}},
       {},
       "x-audit/audit: OSError: [Errno 12] Cannot allocate memory to read its 4089446400 bytes: 'big.csv'\n",
       true},
  };
  std::string left_out;
  for (const BigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A sanitizer's shadow memory alone takes terabytes of address space, so
    // no limit a test could set leaves the tool room to start: there the
    // refusals by a file's bound are read with no limit, and the one that
    // only the limit causes is left to the plain build.
    if (!zt::kMemoryBoundsHold && c.by_the_limit) {
      left_out += (left_out.empty() ? "" : ", ") + c.name;
      continue;
    }
    zt::TempDir t;
    for (const auto& [rel, data] : c.files) zt::write_file(t.file(rel), data);
    for (const auto& [rel, size] : c.sparse) {
      zt::write_file(t.file(rel), "");
      ASSERT_EQ(truncate(t.file(rel).c_str(), off_t(size)), 0) << rel;
    }
    std::map<std::string, std::string> before, after;
    listing(t.path, "", before);
    zt::CmdOptions o;
    o.cwd = t.path;
    if (zt::kMemoryBoundsHold) o.prefix = {"prlimit", "--as=" + std::to_string(1LL << 30)};
    const zt::CmdResult r = zt::run_tool(c.args, o);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    listing(t.path, "", after);
    EXPECT_EQ(after, before) << "the refusal changed the folder";
  }
  if (!left_out.empty())
    GTEST_SKIP() << "under a sanitizer no address-space limit leaves a tool room to start; left out: " << left_out;
}

}  // namespace
