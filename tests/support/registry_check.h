// Checks of a tool family's registrations, shared by the families' registry
// tests: every name bound to its own entry point, and the real binary
// listing each name once and starting it by name.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "runtime/tool.h"
#include "support/harness.h"

namespace zt {

struct FamilyEntry {
  std::string name;
  vevazizov::ToolMain main;
};

// The family has `count` names on as many distinct entry points, each
// registered under its own name, and no other name (an alias, a stub) leads
// into one of them.
inline void expect_own_entry_points(const std::vector<FamilyEntry>& family, std::size_t count) {
  ASSERT_EQ(family.size(), count);
  std::set<std::string> names;
  std::map<vevazizov::ToolMain, std::string> mains;
  for (const FamilyEntry& e : family) {
    names.insert(e.name);
    mains.emplace(e.main, e.name);
  }
  EXPECT_EQ(names.size(), count) << "names are distinct";
  EXPECT_EQ(mains.size(), count) << "entry points are distinct";
  const auto& reg = vevazizov::registry();
  for (const FamilyEntry& e : family) {
    auto it = reg.find(e.name);
    ASSERT_NE(it, reg.end()) << e.name << " is not registered";
    EXPECT_EQ(it->second, e.main) << e.name << " runs another entry point";
  }
  for (const auto& [name, main] : reg) {
    auto it = mains.find(main);
    if (it != mains.end()) {
      EXPECT_EQ(name, it->second) << name << " also runs the entry point of " << it->second;
    }
  }
}

// `zolva-server tool --list` lists each name once, and each answers --help
// with its usage and exit code 0.
inline void expect_listed_and_started(const std::vector<FamilyEntry>& family) {
  const CmdResult list = run_tool({"--list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::map<std::string, int> listed;
  for (const std::string& line : vove::split(list.out, "\n")) ++listed[vove::strip(line)];
  for (const FamilyEntry& e : family) {
    EXPECT_EQ(listed[e.name], 1) << e.name << " in\n" << list.out;
    const CmdResult help = run_tool({e.name, "--help"});
    EXPECT_EQ(help.exit_code, 0) << e.name << ": " << help.err;
    EXPECT_NE(help.out.find("usage:"), std::string::npos) << e.name << ": " << help.out;
  }
}

}  // namespace zt
