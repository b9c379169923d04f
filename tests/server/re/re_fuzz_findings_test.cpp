// Files the analyser's fuzz target found faults with (kept in
// fuzz/findings/re/), each analysed as an uploaded file is, with the answer
// its reader owes for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../json_calls.h"
#include "server/re/re.h"
#include "support/harness.h"

namespace {

std::shared_ptr<re::Blob> finding(const std::string& name) {
  auto b = std::make_shared<re::Blob>();
  b->path = std::string(zt::source_dir()) + "/fuzz/findings/re/" + name;
  b->data = zt::read_file(b->path);
  b->size = b->data.size();
  EXPECT_FALSE(b->data.empty()) << name;
  return b;
}

// A GGUF file names its architecture with bytes of its own; the overview
// shows them as JSON-safe text like every other text from a file.
TEST(ReFuzzFindings, GgufArchitectureIsJsonSafe) {
  auto b = finding("gguf-architecture-raw-bytes.gguf");
  re::Report r = re::analyse(*b, "");
  Json o = re::overview_json(*b, r);
  EXPECT_EQ(get_string(o, "format"), "GGUF");
  EXPECT_EQ(get_string(o, "arch"), "\\x94\\x93\\x9e\\x92\\x00");
  EXPECT_EQ(json_strings(o.get("limitations")), std::vector<std::string>{"GGUF metadata stopped early: bad string"});
}

}  // namespace
