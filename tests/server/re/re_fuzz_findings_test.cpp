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

// The SQLite schema walk on pages that name far more than a schema holds.
// Both files are schemas without a single row: the walk ends at its bounds
// with the empty schema and the counts of the finding at 0.
struct SqliteCase {
  const char* file;
  double page_size;
};

class ReFuzzSqlite : public ::testing::TestWithParam<SqliteCase> {};

TEST_P(ReFuzzSqlite, EmptySchemaWithinTheWalkBounds) {
  auto b = finding(GetParam().file);
  re::Report r = re::analyse(*b, "");
  Json o = re::overview_json(*b, r);
  EXPECT_EQ(get_string(o, "format"), "SQLite");
  EXPECT_EQ(o.get("page_size")->as_number(), GetParam().page_size);
  ASSERT_TRUE(o.get("schema") && o.get("schema")->is_array());
  EXPECT_TRUE(o.get("schema")->as_array().empty());
  EXPECT_EQ(json_strings(o.get("findings")),
            std::vector<std::string>{"0 tables and 0 other schema objects (indexes, views, triggers). Long CREATE "
                                     "statements that spill to overflow pages end with \xe2\x80\xa6"});
  EXPECT_TRUE(json_strings(o.get("limitations")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReFuzzSqlite,
    ::testing::Values(
        // Page 1 is an interior page of 65,535 cells whose first child is
        // page 1 again: every visit named 65,536 children.
        SqliteCase{"sqlite-interior-page-of-65535-children.db", 512},
        // Page 1 names page 2 two thousand times, and page 2 is a leaf of
        // 65,535 cells that are each a record of four columns, one of them
        // the rest of the 32 KiB page: every visit copied 2 GiB.
        SqliteCase{"sqlite-leaf-cells-without-rows.db", 32768}),
    [](const auto& info) { return info.index == 0 ? std::string("InteriorChildren") : std::string("LeafCells"); });

// Symbol tables that overlap, each with a string table of its own, where
// every entry names a new 512-byte symbol: the names kept stop at 128 MiB.
class ReFuzzSymbolNames : public ::testing::TestWithParam<const char*> {};

TEST_P(ReFuzzSymbolNames, NamesStopAtTheirBudget) {
  auto b = finding(GetParam());
  re::Report r = re::analyse(*b, "");
  EXPECT_EQ(r.symbols.size(), (128u << 20) / 512);
  for (const auto& s : r.symbols) ASSERT_EQ(s.name.size(), 512u);
  bool said = false;
  for (const auto& l : r.limitations) said |= l == "The symbol names take more than 128 MiB in all; the rest were not read.";
  EXPECT_TRUE(said);
}

INSTANTIATE_TEST_SUITE_P(Files, ReFuzzSymbolNames,
                         ::testing::Values("elf-overlapping-symbol-tables-long-names.elf",
                                           "macho-overlapping-symbol-tables-long-names.macho"),
                         [](const auto& info) { return info.index == 0 ? std::string("Elf") : std::string("MachO"); });

}  // namespace
