// Feeds every seed and every mended finding of each fuzz target through the
// target's own entry, as libFuzzer would at the start of a run: a finding that
// comes back fails here, in the normal build, without clang. The inputs of a
// target go through one after the other on one thread, in name order, so a
// target that keeps state from one input to the next meets it as in a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/replay.h"

namespace fs = std::filesystem;

namespace {

// The regular files directly in dir (none when it is missing), sorted;
// hidden ones left out.
std::vector<fs::path> inputs_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file(ec) || e.path().filename().string().starts_with(".")) continue;
    out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Replay : public ::testing::TestWithParam<zt::FuzzEntry> {};

TEST_P(Replay, Inputs) {
  const zt::FuzzEntry& target = GetParam();
  const fs::path root = ZOLVA_FUZZ_DIR;
  std::vector<fs::path> files = inputs_in(root / "seeds" / target.name);
  const size_t seeds = files.size();
  std::vector<fs::path> findings = inputs_in(root / "findings" / target.name);
  files.insert(files.end(), findings.begin(), findings.end());
  ASSERT_GT(seeds, 0u) << "fuzz/seeds/" << target.name << "/ holds no seed";
  // libFuzzer starts every run with the empty input.
  EXPECT_EQ(target.entry(reinterpret_cast<const std::uint8_t*>(""), 0), 0) << "(the empty input)";
  for (const fs::path& file : files) {
    const std::string data = read_whole(file);
    // A crash ends the program before any expectation is reported: the name
    // of the input it was fed is the last line printed.
    std::fprintf(stderr, "replaying %s\n", fs::relative(file, root).c_str());
    const int rc = target.entry(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    // 0, or -1 for an input the target keeps out of its corpus.
    EXPECT_TRUE(rc == 0 || rc == -1) << file << " returned " << rc;
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(zt::fuzz_entries()),
                         [](const ::testing::TestParamInfo<zt::FuzzEntry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
