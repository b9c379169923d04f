// A founder's seed folder for the outreach tool's tests: configuration,
// template and investor list, and a runner that parses a subcommand's words
// as the tool does and calls the subcommand, returning its exit code and
// output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/outreach/closer.h"

namespace outreach_test {

namespace sc = vevazizov::seed_closer;

// Builds a founder's folder in a temporary directory and runs outreach subcommands on it inside
// the test process. The constructor writes the configuration, template and investors but no
// pipeline, so that file appears when a command or a test writes it. A run adds the folder and day
// to the words, parses them, calls the matching command and returns its code with the text from
// the output buffer. That buffer outlives a run, so it is emptied before and after each command.
struct Seed {
  zt::TempDir tmp;
  // Must stay below tmp: members are initialised in declaration order, and this path is made from
  // it.
  std::string dir = tmp.file("seed");
  // A test may change this between runs to move to another day.
  std::string today = "2026-10-26";

  // founder_extra must close the founder object itself: the default starts with a comma and ends
  // in a brace, and a lone brace adds nothing.
  explicit Seed(const std::string& investors,
                const std::string& founder_extra = R"(, "company_address": "1 Main St"})",
                const std::string& outreach = "{}") {
    zt::write_file(dir + "/config.json",
                   R"({"startup": {"name": "Acme", "one_liner": "Payroll for vet clinics.", "raise": 1500000},
                       "outreach": )" + outreach + R"(,
                       "founder": {"name": "Ana Lee", "email": "ana@acme.io", "title": "CEO")" +
                       founder_extra + "}");
    zt::write_file(dir + "/template.txt",
                   "=== intro ===\nSubject: {startup} x {firm}: {one_liner}\n\nHi {first_name},\n\n{personal_line}\n\n"
                   "We build {one_liner_sentence}. Raising {raise}.\n\n{optout}\n\n{signature}\n"
                   "=== followup 1 ===\nSubject: Re: {intro_subject}\n\nHi {first_name}, following up on my note of "
                   "{intro_day}. {extra}\n\n{optout}\n\n{signature}\n"
                   "=== followup 2 ===\nSubject: Re: {intro_subject}\n\nHi {first_name}, {ask}\n\n{optout}\n\n"
                   "{signature}\n");
    zt::write_file(dir + "/investors.json", investors);
  }
  std::string pipe() const { return zt::read_file(dir + "/pipeline.json"); }
  vove::Val pipe_val() const { return vove::loads(pipe()); }

  // Runs one subcommand as the tool would: (exit code, standard output).
  std::pair<int, std::string> run(std::vector<std::string> args) const {
    // outbox does not accept --today. The options go in after the first word, so args must not be
    // empty.
    if (args[0] == "outbox")
      args.insert(args.begin() + 1, {"--dir", dir});
    else
      args.insert(args.begin() + 1, {"--dir", dir, "--today", today});
    vove::Parser p;
    sc::build_parser(p);
    vove::Val options = vove::parse_args(p, args);
    vove::outbuf().clear();
    int code = 0;
    const std::string cmd = args[0];
    try {
      if (cmd == "draft") code = sc::cmd_draft(options);
      if (cmd == "batch") code = sc::cmd_batch(options);
      if (cmd == "approve") code = sc::cmd_approve(options);
      if (cmd == "outbox") code = sc::cmd_outbox(options);
      if (cmd == "log") code = sc::cmd_log(options);
      if (cmd == "due") code = sc::cmd_due(options);
      if (cmd == "followup") code = sc::cmd_followup(options);
      if (cmd == "reply") code = sc::cmd_reply(options);
      if (cmd == "inbox") code = sc::cmd_inbox(options);
      if (cmd == "book") code = sc::cmd_book(options);
      if (cmd == "status") code = sc::cmd_status(options);
    } catch (...) {
      // Drops partial output so the next run starts empty, then passes the same exception on.
      vove::outbuf().clear();
      throw;
    }
    std::string out = vove::outbuf();
    vove::outbuf().clear();
    return {code, out};
  }
  // The message of the CloserError the subcommand ends with ("" for none).
  std::string error(const std::vector<std::string>& args) const {
    // Other exception types pass through, and a refusal reported by exit code also gives "".
    try {
      run(args);
    } catch (const sc::CloserError& e) {
      return e.what();
    }
    return "";
  }
};

// One investor row of investors.json whose personal line passes the checks.
inline std::string investor(const std::string& id, double fit, const std::string& line, const std::string& email = "") {
  // Text is joined without escaping, so a quote in the line would break the JSON. The notes
  // mention paystack, which lets a line naming it count as specific.
  return R"({"id": ")" + id + R"(", "name": ")" + id + R"( Smith", "firm": "Fund )" + id + R"(", "email": ")" +
         (email.empty() ? id + "@fund.io" : email) + R"(", "fit": )" + std::to_string(fit) +
         R"(, "sources": ["https://fund.io/)" + id + R"("], "notes": "led the paystack round", "personal_line": ")" +
         line + R"("})";
}

// The id makes each line different, so the repeated-line refusal does not apply.
inline std::string line_for(const std::string& id) {
  return "Your Paystack round with " + id + "-clinics showed us how to price payroll for small clinics.";
}

}  // namespace outreach_test
