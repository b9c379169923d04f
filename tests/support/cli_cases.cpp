/*
 * Runs the server binary's command-line tools and turns wrong output, exit codes or files into
 * test failures. Single cases go through run_case, one after another or each on its own thread.
 * The parallel cases instead start many runs against one state file and then count the records
 * that survived. HeldLock and tool_has_open serve tests of waiting: one keeps a file's lock taken,
 * the other looks through /proc for a tool process that has a given file open.
 */
#include "support/cli_cases.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "support/harness.h"

namespace zt {

namespace {

// Absent does nothing here because run_case settles it before reading the file, so as an
// expectation for stdout or stderr it checks nothing.
void check(const std::string& what, const Expect& e, const std::string& got, const std::string& name) {
  switch (e.how) {
    case Match::Ignore:
    case Match::Absent:
      return;
    case Match::Exact:
      EXPECT_EQ(got, e.text) << "case '" << name << "': " << what;
      return;
    case Match::Contains:
      EXPECT_NE(got.find(e.text), std::string::npos)
          << "case '" << name << "': " << what << " should contain:\n"
          << e.text << "\n--- got:\n"
          << got;
      return;
  }
}

// Calls run(i) for every i below n, each on a thread of its own, all let go
// together once every thread is ready; returns once every call has.
void at_once(std::size_t n, const std::function<void(std::size_t)>& run) {
  std::latch start(static_cast<std::ptrdiff_t>(n));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      // The latch opens when the nth thread arrives, so slow thread creation does not spread out
      // the starts.
      start.arrive_and_wait();
      run(i);
    });
  // The threads use start and run by reference, so they must end before this function returns.
  for (std::thread& t : threads) t.join();
}

void run_case(const CliCase& c, const std::string& workdir, const CmdOptions& base) {
  TempDir own;
  const std::string dir = workdir.empty() ? own.path : workdir;
  for (const auto& [rel, content] : c.files) write_file(dir + "/" + rel, content);
  CmdOptions opt = base;
  opt.stdin_data = c.stdin_data;
  opt.cwd = dir;
  // The case's variables come after those of base, and opt is a copy, so they do not reach the
  // next case.
  opt.env.insert(opt.env.end(), c.env.begin(), c.env.end());
  CmdResult r = run_tool(c.args, opt);
  EXPECT_EQ(r.exit_code, c.exit_code) << "case '" << c.name << "': exit code\nstdout:\n"
                                      << r.out << "\nstderr:\n"
                                      << r.err;
  check("stdout", c.out, r.out, c.name);
  check("stderr", c.err, r.err, c.name);
  for (const auto& [rel, e] : c.files_after) {
    if (e.how == Match::Absent) {
      EXPECT_FALSE(file_exists(dir + "/" + rel)) << "case '" << c.name << "': file " << rel << " should not exist";
      continue;
    }
    // A missing file is reported as such and the remaining files are still checked. Under Ignore
    // it may be missing.
    if (!file_exists(dir + "/" + rel) && e.how != Match::Ignore) {
      ADD_FAILURE() << "case '" << c.name << "': file " << rel << " is missing";
      continue;
    }
    check("file " + rel, e, read_file(dir + "/" + rel), c.name);
  }
}

}  // namespace

void run_cli_cases(const std::vector<CliCase>& cases, const std::string& workdir, const CmdOptions& base) {
  for (const CliCase& c : cases) run_case(c, workdir, base);
}

void run_cli_cases_at_once(const std::vector<CliCase>& cases, const std::string& workdir, const CmdOptions& base) {
  at_once(cases.size(), [&](std::size_t i) { run_case(cases[i], workdir, base); });
}

std::vector<CmdResult> run_tools_at_once(const std::vector<std::vector<std::string>>& runs, const CmdOptions& opt) {
  // Sized before the threads start: each writes only its own element and the vector does not grow,
  // so no lock is needed.
  std::vector<CmdResult> results(runs.size());
  at_once(runs.size(), [&](std::size_t i) { results[i] = run_tool(runs[i], opt); });
  return results;
}

void run_parallel_cases(const std::vector<ParallelCase>& cases, int runs) {
  for (const ParallelCase& c : cases) {
    TempDir dir;
    for (const auto& [rel, content] : c.files) write_file(dir.path + "/" + rel, content);
    CmdOptions opt;
    opt.cwd = dir.path;
    opt.env = c.env;
    if (c.prepare) c.prepare(dir.path, opt);
    // A fatal failure in prepare only left its lambda: as after any fatal
    // failure of a test, nothing more is started on a setup known broken.
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<std::vector<std::string>> words;
    // Runs are numbered from 1 but results from 0, so run 1 is results[0].
    for (int i = 1; i <= runs; ++i) words.push_back(c.args(i));
    const std::vector<CmdResult> results = run_tools_at_once(words, opt);
    for (int i = 0; i < runs; ++i) {
      const CmdResult& r = results[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.exit_code, 0) << "case '" << c.name << "', run " << i + 1 << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    }
    const std::string state = read_file(dir.path + "/" + c.state);
    std::size_t found = 0;
    if (c.count) {
      found = c.count(state);
    } else {
      // This is a plain substring search, so one run's record must not be part of another's: "r1"
      // would also be found in "r10" and hide a lost record.
      for (int i = 1; i <= runs; ++i) found += state.find(c.record(i)) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(found, static_cast<std::size_t>(runs)) << "case '" << c.name << "': records kept in " << c.state << ":\n"
                                                     << state;
  }
}

// An flock belongs to the open file, which forked children share; O_CLOEXEC keeps a started
// program from holding the lock on after release(). The flock call waits for as long as another
// holder has the lock.
HeldLock::HeldLock(const std::string& path) : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    release();
    throw std::runtime_error("cannot lock " + path);
  }
}

HeldLock::~HeldLock() { release(); }

// The source gives up its descriptor; otherwise its destructor would close it and drop the lock.
HeldLock::HeldLock(HeldLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

void HeldLock::release() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 here, the destructor does nothing more after an early release().
  fd_ = -1;
}

namespace {

std::string link_of(const std::string& path) {
  char target[4096];
  // readlink adds no terminating zero, so the returned length sets the end of the string. Failure
  // gives an empty string.
  const ssize_t k = ::readlink(path.c_str(), target, sizeof target - 1);
  return k > 0 ? std::string(target, static_cast<std::size_t>(k)) : std::string();
}

// Whether the process whose /proc folder this is has the file (device, inode) open.
bool has_open(const std::string& proc, const struct stat& file) {
  DIR* d = ::opendir((proc + "/fd").c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    struct stat st {};
    // stat follows the descriptor's link to the open file itself, so device and inode match
    // whatever path it was opened by.
    if (::stat((proc + "/fd/" + e->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
      found = true;
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool tool_has_open(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return false;
  // /proc/<pid>/exe names the resolved path, so the binary's path is resolved too. If that fails,
  // tool stays empty and no process matches.
  char* bin = ::realpath(server_bin(), nullptr);
  const std::string tool = bin ? bin : "";
  std::free(bin);
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string pid = e->d_name;
    // Only all-digit names are processes; "self", for one, is skipped. After a match the remaining
    // entries are just read past.
    if (found || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string proc = "/proc/" + pid;
    found = !tool.empty() && link_of(proc + "/exe") == tool && has_open(proc, file);
  }
  ::closedir(d);
  return found;
}

}  // namespace zt
