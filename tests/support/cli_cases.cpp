#include "support/cli_cases.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/harness.h"

namespace zt {

namespace {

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

}  // namespace

void run_cli_cases(const std::vector<CliCase>& cases, const std::string& workdir, const CmdOptions& base) {
  for (const CliCase& c : cases) {
    TempDir own;
    const std::string dir = workdir.empty() ? own.path : workdir;
    for (const auto& [rel, content] : c.files) write_file(dir + "/" + rel, content);
    CmdOptions opt = base;
    opt.stdin_data = c.stdin_data;
    opt.cwd = dir;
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
      if (!file_exists(dir + "/" + rel) && e.how != Match::Ignore) {
        ADD_FAILURE() << "case '" << c.name << "': file " << rel << " is missing";
        continue;
      }
      check("file " + rel, e, read_file(dir + "/" + rel), c.name);
    }
  }
}

void run_parallel_cases(const std::vector<ParallelCase>& cases, int runs) {
  for (const ParallelCase& c : cases) {
    TempDir dir;
    for (const auto& [rel, content] : c.files) write_file(dir.path + "/" + rel, content);
    CmdOptions opt;
    opt.cwd = dir.path;
    opt.env = c.env;
    std::vector<CmdResult> results(static_cast<std::size_t>(runs));
    std::mutex mu;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
      threads.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> lock(mu);
          ++ready;
          cv.notify_all();
          cv.wait(lock, [&] { return ready == runs; });
        }
        results[static_cast<std::size_t>(i)] = run_tool(c.args(i + 1), opt);
      });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < runs; ++i) {
      const CmdResult& r = results[static_cast<std::size_t>(i)];
      EXPECT_EQ(r.exit_code, 0) << "case '" << c.name << "', run " << i + 1 << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
    }
    const std::string state = read_file(dir.path + "/" + c.state);
    std::size_t found = 0;
    if (c.count) {
      found = c.count(state);
    } else {
      for (int i = 1; i <= runs; ++i) found += state.find(c.record(i)) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(found, static_cast<std::size_t>(runs)) << "case '" << c.name << "': records kept in " << c.state << ":\n"
                                                     << state;
  }
}

}  // namespace zt
