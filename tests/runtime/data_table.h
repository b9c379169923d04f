// The tab-separated tables that the generators in tests/runtime/data write
// from Python's own answers.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zt_data {

// The rows of tests/runtime/data/<name>, split at tabs; empty lines and lines
// starting with "#" are skipped.
inline std::vector<std::vector<std::string>> read_table(const std::string& name) {
  std::ifstream in(std::string(ZOLVA_SOURCE_DIR) + "/tests/runtime/data/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    size_t p = 0;
    for (;;) {
      size_t t = line.find('\t', p);
      cols.push_back(line.substr(p, t == std::string::npos ? std::string::npos : t - p));
      if (t == std::string::npos) break;
      p = t + 1;
    }
    rows.push_back(cols);
  }
  return rows;
}

}  // namespace zt_data
