// A FIFO named as a tool's input file, with nobody ever writing to it, is
// refused at once by the runtime's readers: one tool or more of each family
// that reads a named file, each of which used to wait in open() for ever. A
// run that waits is killed at the bound and fails its case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

TEST(FifoInputs, RefusedAtOnceByEveryFamily) {
  zt::TempDir t;
  ASSERT_EQ(mkfifo(t.file("p").c_str(), 0600), 0);
  const std::string refused = "[Errno 22] Not a regular file: 'p'\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
    int code;
  };
  // The runner's own report of the OSError, or the tool's message around it.
  auto plain = [&](const std::string& tool, std::vector<std::string> rest) {
    std::vector<std::string> args = {tool};
    args.insert(args.end(), rest.begin(), rest.end());
    return Row{args, tool + ": OSError: " + refused, 1};
  };
  const std::vector<Row> rows = {
      plain("founder-cfo/unit_economics", {"p"}),
      plain("ig-caption/caption", {"p"}),
      plain("ig-reel/beats", {"p"}),
      plain("li-human/humanize", {"p"}),
      plain("master-virality/collect", {"p"}),
      plain("master-virality/speech", {"p"}),
      plain("roduvi-cover/cover", {"check", "p"}),
      plain("seed-terms/terms", {"scan", "p"}),
      plain("x-audit/audit", {"p"}),
      plain("x-post/count", {"p"}),
      plain("x-thread/thread", {"p"}),
      plain("yt-chapters/chapters", {"p"}),
      plain("yt-edit/deadair", {"p"}),
      plain("yt-retention/retention", {"p"}),
      {{"replica-design/contrast", "p"}, "contrast: " + refused, 2},
      {{"replica-diff/parity", "p"}, "parity: " + refused, 2},
      {{"replica-launch/listing", "p"}, "listing: " + refused, 2},
      {{"roduvi-salary/offer", "total", "p"}, "offer: " + refused, 2},
      {{"trader-veltra/ptr", "parse", "p"}, "ptr: " + refused, 2},
      {{"ridovuri-veltra/ptr", "parse", "p"}, "ptr: " + refused, 2},
      {{"console-backend/stubs", "scan", "p"}, "stubs: cannot open p: Not a regular file\n", 2},
      {{"ruvozir-uzaved/triage", "scan", "p"}, "error: cannot read p: " + refused, 2},
      {{"duruvar-ovivadodev/padmap", "check", "--config", "p"}, "error: cannot read p: " + refused, 2},
  };
  std::vector<zt::CliCase> cases;
  for (const Row& r : rows)
    cases.push_back({.name = r.args[0], .args = r.args, .out = zt::exact(""), .err = zt::exact(r.err),
                     .exit_code = r.code});
  zt::CmdOptions bounded;
  bounded.timeout_ms = 20000;
  bounded.env = {{"ZOLVA_TOOL_OFFLINE", "1"}};
  zt::run_cli_cases(cases, t.path, bounded);
}

}  // namespace
