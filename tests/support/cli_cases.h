// Table-driven runner of command-line cases through the real binary: each case
// gives the tool's arguments, standard input and the files it starts with, and
// what it must print, exit with and leave behind.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace zt {

// How an expected text is compared with what the tool printed.
enum class Match { Exact, Contains, Ignore, Absent };

struct Expect {
  Match how = Match::Ignore;
  std::string text;
  // Constructors rather than an aggregate: g++ 12 warns wrongly about
  // aggregate members left out of designated initializers of a CliCase.
  Expect() {}
  Expect(Match m, std::string t) : how(m), text(std::move(t)) {}
};
inline Expect exact(std::string t) { return {Match::Exact, std::move(t)}; }
inline Expect contains(std::string t) { return {Match::Contains, std::move(t)}; }
inline Expect any() { return {}; }
// For files_after: the file must not exist.
inline Expect absent() { return {Match::Absent, {}}; }

struct CliCase {
  // Every member has an initializer, so a case may leave out its trailing ones.
  std::string name{};
  std::vector<std::string> args{};  // after `zolva-server tool`
  std::string stdin_data{};
  std::vector<std::pair<std::string, std::string>> files{};  // relative path -> content, written before
  Expect out{};
  Expect err{};
  int exit_code = 0;
  std::vector<std::pair<std::string, Expect>> files_after{};  // relative path -> expected content
  std::vector<std::pair<std::string, std::string>> env{};
};

// Runs every case in a fresh working folder (or in `workdir` when given, for
// cases that build on each other) and reports each mismatch as a test failure
// that names the case. `base` gives the options every case starts from (its
// prefix, environment and names to unset); a case's own environment comes
// after base's.
void run_cli_cases(const std::vector<CliCase>& cases, const std::string& workdir = "",
                   const CmdOptions& base = CmdOptions());

// The same with every case started at once, each once all are ready (in
// `workdir` when given, which they then share), and waited for.
void run_cli_cases_at_once(const std::vector<CliCase>& cases, const std::string& workdir = "",
                           const CmdOptions& base = CmdOptions());

// Runs each argument list as `zolva-server tool <args...>` with the same
// options, one process each, all let go together once every one is ready;
// the results in the order of the lists, once every run has ended.
std::vector<CmdResult> run_tools_at_once(const std::vector<std::vector<std::string>>& runs,
                                         const CmdOptions& opt = CmdOptions());

// Runs of one tool that all change one state file at the same moment, each
// adding a record of its own: every run must succeed and every record must be
// in the file afterwards.
struct ParallelCase {
  std::string name{};
  std::vector<std::pair<std::string, std::string>> files{};  // written before
  // Then called in the case's folder, for a start that the tools themselves
  // make or settings that name the folder.
  std::function<void(const std::string& dir, CmdOptions& opt)> prepare{};
  std::function<std::vector<std::string>(int)> args{};      // run i's words after `zolva-server tool`
  std::string state{};                                       // the file they all change
  // The records in the state file: by default the runs i whose record(i)
  // text is found in it.
  std::function<std::string(int)> record{};
  std::function<std::size_t(const std::string&)> count{};
  std::vector<std::pair<std::string, std::string>> env{};
};

// Each case in a fresh working folder: `runs` processes are started at once
// (as run_tools_at_once does) and waited for; run i is numbered from 1. A
// fatal failure in a case's prepare ends the call before its runs start.
void run_parallel_cases(const std::vector<ParallelCase>& cases, int runs = 24);

// The lock on "<path>.lock" that a tool run takes while it changes the file at
// path, taken here as a run takes it and held until release() or the end of
// this object: a run that comes meanwhile waits, and past its wait finds the
// file busy.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path);  // std::runtime_error when it cannot be taken
  ~HeldLock();
  HeldLock(HeldLock&& other) noexcept;
  HeldLock& operator=(HeldLock&&) = delete;
  void release();

 private:
  int fd_ = -1;
};

// Whether a process running the server binary has the file at path open: a
// tool run that waits for a HeldLock on a file keeps "<file>.lock" open while
// it tries again. (A child not yet running the tool still holds the test's
// own descriptors; it does not count.)
bool tool_has_open(const std::string& path);

}  // namespace zt
