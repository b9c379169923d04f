/*
 * Pins the tables that tool names are looked up in: the set of built-in names, the alias map that
 * leads to them, and the check that says whether a name is taken. Adding or removing a name means
 * changing the two counts here as well.
 */
#include <gtest/gtest.h>

#include "server/engine/replies.h"

namespace {

TEST(ToolNamesTest, TwentyTwoBuiltInsAndAliasesThatPointAtThem) {
  EXPECT_EQ(eng::builtin_names().size(), 22u);
  // An alias resolves in one step: its target is a built-in name, and no alias is itself a
  // built-in.
  for (const auto& [alias, name] : eng::aliases()) {
    EXPECT_TRUE(eng::builtin_names().count(name)) << alias << " -> " << name;
    EXPECT_FALSE(eng::builtin_names().count(alias)) << alias << " is also a built-in name";
  }
  EXPECT_EQ(eng::aliases().size(), 63u);
}

TEST(ToolNamesTest, AliasLookups) {
  struct Case {
    const char* alias;
    const char* name;
  } cases[] = {
      {"run_command", "bash"}, {"terminal", "bash"},     {"str_replace", "edit_file"}, {"patch", "edit_file"},
      {"grep", "search"},      {"cat", "read_file"},     {"ls", "list_files"},         {"rm", "delete_file"},
      {"browse", "fetch_page"}, {"google", "web_search"}, {"serve", "start_server"},   {"logs", "server_logs"},
      {"question", "ask_user"}, {"memory", "remember"},   {"open", "present"},         {"find_files", "glob"},
      {"check", "diagnostics"}, {"todowrite", "todo"},    {"decompile", "re"},         {"load_skill", "skill"},
      {"call_mcp", "mcp"},     {"delegate", "task"},     {"stop_process", "stop_server"},
  };
  for (const auto& c : cases) {
    auto it = eng::aliases().find(c.alias);
    // A missing alias has to stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(it, eng::aliases().end()) << c.alias;
    EXPECT_EQ(it->second, c.name) << c.alias;
  }
}

TEST(ToolNamesTest, ReservedNames) {
  struct Case {
    const char* name;
    bool reserved;
  } cases[] = {
      {"grep", true}, {"bash", true},  {"ls", true},      {"re", true},     {"deploy", false},
      {"Grep", false}, {"BASH", false}, {"", false},       {"read file", false}, {"read_file", true},
  };
  // "grep" is only an alias for "search", yet it counts as reserved. Case matters, so "Grep" is
  // free.
  for (const auto& c : cases) EXPECT_EQ(eng::builtin_tool(c.name), c.reserved) << c.name;
}

}  // namespace
