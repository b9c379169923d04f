// qv's dispatcher through the real binary: help, version, the group table's
// order, every group built (none answers that it is missing), and a group's own help.
#include <gtest/gtest.h>

#include "support/cli_cases.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The rejection lists the groups in table order, so adding or moving a group changes this string
// as well as the loop in the test below. The capital B in 'Backup' shows that names are matched by
// exact case, since 'backup' stands in the same list.
const char* const CHOICES =
    "qv: error: argument <group>: invalid choice: 'Backup' (choose from 'scan', 'fal', 'comfy', 'sprixen', "
    "'voidless', 'sprite', 'render3d', 'video', 'win', 'backup', 'publish', 'kb', 'fastfile', 'iwi', 'weapon', "
    "'b3d', 'upk', 'sld', 'vpk', 'vtf')\n";

TEST(QvDispatch, Table) {
  const std::string doc_head =
      "usage: qv [-h] [--version] <group> ...\n\n"
      "quavik: tools any AI agent (Claude Code, Codex, Cursor, Gemini CLI, ...) uses to mod games.\n";
  // Three neighbouring lines of the help in one string: a match proves both their wording and that
  // win, backup and publish follow one another with nothing between.
  const std::string group_lines =
      "  win       Windows (and WSL): screenshots, recording with game-only audio, input, processes\n"
      "  backup    snapshot and restore save folders before you touch them\n"
      "  publish   lint a mod folder before sharing: game files, decompiled code, secrets, credits\n";
  // Not const, because the loop below appends one case per group before the run.
  std::vector<CliCase> cases = {
      {.name = "no arguments: help, exit 1", .args = {"qv"}, .out = contains(doc_head), .exit_code = 1},
      {.name = "help lists groups in table order", .args = {"qv", "--help"}, .out = contains(group_lines)},
      {.name = "version", .args = {"qv", "--version"}, .out = exact("quavik 0.2.0 (Z.O.L.V.A AI built-in)\n")},
      {.name = "case differs: not a group", .args = {"qv", "Backup"}, .err = contains(CHOICES), .exit_code = 2},
      {.name = "unknown option", .args = {"qv", "--frobnicate"}, .err = contains("qv: error:"), .exit_code = 2},
      {.name = "group without subcommand shows its help",
       .args = {"qv", "backup"},
       .out = contains("usage: qv backup [-h] <cmd> ...\n\nSnapshot folders before touching them"),
       .exit_code = 0},
      {.name = "group help",
       .args = {"qv", "backup", "restore", "-h"},
       .out = contains("also delete files created after the snapshot"),
       .exit_code = 0},
  };
  // Every group of the table is built: each answers with its own help.
  for (const char* g : {"scan", "fal", "comfy", "sprixen", "voidless", "sprite", "render3d", "video", "win", "backup",
                        "publish", "kb", "fastfile", "iwi", "weapon", "b3d", "upk", "sld", "vpk", "vtf"}) {
    // A std::string is needed here, since "group " + g would add two pointers and not compile.
    const std::string group = g;
    // The empty stderr and exit code 0 matter as much as the usage line: a group that prints help
    // but also complains still fails.
    cases.push_back({.name = "group " + group + " is built", .args = {"qv", group, "--help"},
                     .out = contains("usage: qv " + group + " [-h]"), .err = exact(""), .exit_code = 0});
  }
  zt::run_cli_cases(cases);
}

}  // namespace
