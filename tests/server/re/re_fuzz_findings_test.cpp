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

// A PE image of 1,000 sections whose 40 import descriptors walk lists of
// 5,000 names that map nowhere, and whose export directory covers every RVA:
// some 300,000 RVAs are mapped, each against the whole section table.
TEST(ReFuzzFindings, PeManySectionsManyRvas) {
  auto b = finding("pe-1000-sections-rva-lookups.exe");
  re::Report r = re::analyse(*b, "");
  Json o = re::overview_json(*b, r);
  EXPECT_EQ(r.sections.size(), 1000u);
  EXPECT_EQ(dump_json(*o.get("symbol_counts")),
            "{\"defined_functions\":0,\"exports\":5000,\"imports\":199220,\"total\":204220}");
  EXPECT_EQ(r.libraries, std::vector<std::string>(40, "K.dll"));
  ASSERT_FALSE(r.symbols.empty());
  // The hint/name entries lie outside every section; the functions are
  // forwarders (inside the export directory) whose text is not mapped. The
  // name table runs past the end of the file, where its RVAs read 0: the
  // header page, which maps to itself and begins with "MZ".
  EXPECT_EQ(r.symbols.front().name, "?");
  EXPECT_EQ(r.symbols.front().lib, "K.dll");
  EXPECT_EQ(r.symbols.back().kind, "forwarder");
  EXPECT_EQ(r.symbols.back().lib, "");
  EXPECT_EQ(r.symbols.back().name, "MZ");
  EXPECT_EQ(r.symbols[199220 + 1].name, "ordinal 2");
}

// Android binary XML with a UTF-16 string pool: each unit becomes one,
// two or three bytes of UTF-8, surrogate halves one by one, and a string
// whose units run past the end of the input keeps the units that are there.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }

TEST(ReFuzzFindings, Utf16PoolStringsDecode) {
  const std::vector<std::vector<uint16_t>> strings = {
      {'t', 'a', 'g'}, {'n', 0xE9}, {0x20AC, 0xD83D, 0xDE00, 'x'}, {'a', 'b', 'c', 'd', 'e', 'f'}};
  std::string data;
  std::vector<uint32_t> offs;
  for (size_t i = 0; i + 1 < strings.size(); ++i) {
    offs.push_back(static_cast<uint32_t>(data.size()));
    data += le16(static_cast<uint16_t>(strings[i].size()));
    for (uint16_t u : strings[i]) data += le16(u);
    data += le16(0);
  }
  const uint32_t pool_head = 28, count = static_cast<uint32_t>(strings.size());
  std::string pool = le16(1) + le16(pool_head) + le32(0) + le32(count) + le32(0) + le32(0) +
                     le32(pool_head + 4 * count) + le32(0);
  offs.push_back(0);  // set below: the last string lies at the very end
  std::string tag = le16(0x102) + le16(16) + le32(36 + 20) + le32(1) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) +
                    le32(0) + le16(20) + le16(20) + le16(1) + le16(0) + le16(0) + le16(0);
  tag += le32(0xFFFFFFFF) + le32(1) + le32(2) + le16(8) + std::string(1, '\0') + std::string(1, '\3') + le32(2);
  // The end tag is named by the last string, whose length says 6 units, of
  // which the input holds 2.
  std::string end = le16(0x103) + le16(16) + le32(24) + le32(1) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(3);
  std::string tail = le16(6) + le16('a') + le16('b');
  const uint32_t body = pool_head + 4 * count + static_cast<uint32_t>(data.size());
  offs.back() = static_cast<uint32_t>(data.size() + tag.size() + end.size());
  for (uint32_t o : offs) pool += le32(o);
  pool += data;
  // The pool chunk's size covers only its own strings; the last string is
  // read past it, from the bytes after the start tag.
  pool.replace(4, 4, le32(body));
  std::string doc = pool + tag + end + tail;
  std::string xml = le16(3) + le16(8) + le32(8 + static_cast<uint32_t>(doc.size())) + doc;
  re::Axml x = re::decode_axml(xml);
  ASSERT_EQ(x.elements.size(), 1u);
  EXPECT_EQ(x.elements[0].name, "tag");
  ASSERT_EQ(x.elements[0].attrs.count("n\xc3\xa9"), 1u);
  EXPECT_EQ(x.elements[0].attrs.at("n\xc3\xa9"), "\xe2\x82\xac\xed\xa0\xbd\xed\xb8\x80x");
  EXPECT_EQ(x.xml, "<tag n\xc3\xa9=\"\xe2\x82\xac\xed\xa0\xbd\xed\xb8\x80x\">\n</ab>\n");
}

}  // namespace
