// Git operations of the source-control panel: what git_ops.cpp (the runner,
// the request handling and the writing operations) and git_lists.cpp (the
// listings parsed from git's text output) share. Private to server/ide/.
#pragma once

#include <string>
#include <vector>

#include "server/base/base.h"
#include "server/ide/capture.h"

// One "git" request: the program, the project folder and the environment and
// identity every git child of that request gets.
struct GitCtx {
  std::string git;  // absolute path of the git program
  std::string dir;  // the project folder, git's working directory
  std::vector<std::string> env;
  std::string author;
  std::string email;
  int sock = -1;
  bool has_commits = false;
};

// Runs git with the fixed settings in front of args (20 s, 2,000,000 bytes per
// stream, standard input from /dev/null).
Captured run_git(const GitCtx& g, const std::vector<std::string>& args);
// The whole argument vector run_git starts: program, fixed settings, args.
std::vector<std::string> git_argv(const GitCtx& g, const std::vector<std::string>& args);
// The text of a failed step's 422 answer: msg, then git's own words.
std::string git_failure_text(const Captured& c, const std::string& msg);
// Answers 422 with git_failure_text.
void git_failure(const GitCtx& g, const Captured& c, const std::string& msg);

// Control bytes, '<' and '>' removed, trimmed, at most 80 bytes; the fallback
// when nothing is left.
std::string clean_identity(std::string value, const std::string& fallback);
bool valid_branch_name(const std::string& name);
// A revision for "show": 1 to 100 of [A-Za-z0-9_./~^-], not starting with '-'.
bool valid_git_ref(const std::string& ref);

// The listings: each runs its steps and writes one answer.
void git_status(const GitCtx& g);
void git_log(const GitCtx& g, const Json& body);
void git_branches(const GitCtx& g);

// Parsing of git's output, apart from the runs so it can be checked alone.
// "status --porcelain=v1 -b" output: every member of the answer but "head"
// and "last".
Json parse_git_status(const std::string& out);
// Log records (0x1E-ended, 0x1F-separated fields, --shortstat lines between).
JsonArray parse_git_log(const std::string& out);
// The commit count of a "log" request: 40 by default, within 1..200.
int git_log_count(const Json& body);
// "branch --format=%(HEAD)%(refname:short)" output: the names in order, and
// the one marked current (empty when none is).
JsonArray parse_git_branches(const std::string& out, std::string& current);
