// reda-dezede/closer: parses the command line, runs the chosen subcommand and
// turns the tool's own refusals into one line on standard error.
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/outreach/closer.h"

namespace vevazizov::seed_closer {

// Exit codes come from the subcommands, except that a missing subcommand prints the help and
// returns 1, and a CloserError is caught here and returns 1 too. Parsing happens before the try
// block, so only errors thrown while a subcommand runs can reach that handler; other exception
// types pass through.
int main(const std::vector<std::string>& args) {
  vove::Parser parser;
  build_parser(parser);
  const vove::Val options = vove::parse_args(parser, args);
  const vove::Val cmd = vove::get(options, "cmd");
  if (!vove::truthy(cmd)) {
    vove::flush();
    vove::out(vove::ap::help_text(vove::ap::norm(parser, parser.prog)));
    return 1;
  }
  const std::string name = vove::pystr(cmd);
  try {
    if (name == "draft") return cmd_draft(options);
    if (name == "batch") return cmd_batch(options);
    if (name == "approve") return cmd_approve(options);
    if (name == "outbox") return cmd_outbox(options);
    if (name == "log") return cmd_log(options);
    if (name == "due") return cmd_due(options);
    if (name == "followup") return cmd_followup(options);
    if (name == "reply") return cmd_reply(options);
    if (name == "inbox") return cmd_inbox(options);
    if (name == "book") return cmd_book(options);
    // This is the fallback for a name without a branch above, so a subcommand added to the parser
    // alone would run status.
    return cmd_status(options);
  } catch (const CloserError& e) {
    vove::eprint(std::string("closer.py: ") + e.what());
    return 1;
  }
}

VEVAZIZOV_REG(closer_reg, "reda-dezede/closer", main);

}  // namespace vevazizov::seed_closer
