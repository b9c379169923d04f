// ridu-vurevaded/investors: the command line of the investor list, its
// dispatch and the reporting of its refusals.
#include "runtime/argparse.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/investors/investors.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_investors {

namespace {

// Adds the three options that all five subcommands share, so the parser for a new subcommand
// should pass through here too. The dates and the folder stay plain text at this point; cmd_rank
// hands --today to today_of later.
void common(vove::Parser& p) {
  p.opt({"--dir"}).help = "the seed folder (default ./seed)";
  p.opt({"--today"}).help = "YYYY-MM-DD (default: today)";
  p.opt({"--json"}).store_true();
}

// Declares an option that takes a value and returns the parser's own entry, so the caller can go
// on to set its type, dest, action or default. With no help given, the entry's help is left
// untouched.
vove::Arg& text(vove::Parser& p, const char* flag, const char* help = nullptr) {
  vove::Arg& a = p.opt({flag});
  if (help) a.help = help;
  return a;
}

// Returns the entry it was given, so it can wrap a text() call in one expression. Both flags are
// set together, the value and the mark that it was set.
vove::Arg& needed(vove::Arg& a) {
  a.required = true;
  a.required_set = true;
  return a;
}

}  // namespace

// Builds the whole parser first, then parses once and dispatches on the command name. The values
// stay untyped until a command reads them, so an option's name here must match the key its command
// looks up.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "investors.py";
  parser.description = "Zavevidu Dovuvi (ridu-vurevaded): public research, ranked by fit.";
  parser.has_subcommand = true;
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";

  vove::Parser& formd = parser.sub("formd");
  formd.help = "SEC EDGAR Form D: who in your space raised, how much, when";
  needed(text(formd, "--q", "the words, e.g. \"pet care\" (a phrase when it has spaces)"));
  needed(text(formd, "--since", "YYYY-MM-DD"));
  text(formd, "--until", "YYYY-MM-DD (default today)");
  vove::Arg& max = text(formd, "--max", "filings to read, 1 to 500 (default 40)");
  max.type = "int";
  max.def(40);
  formd.opt({"--no-details"}).store_true().help = "skip each filing's amounts (one request a filing)";
  formd.opt({"--no-amendments"}).store_true().help = "drop D/A amendments";
  text(formd, "--ua", "SEC User-Agent (default: SEC_USER_AGENT or sec_user_agent in config.json)");
  vove::Arg& offline = text(formd, "--offline", "saved efts-<from>.json and <adsh>.xml files");
  offline.metavar = "DIR";
  offline.metavar_set = true;
  formd.opt({"--write"}).store_true().help = "save seed/formd.json";
  common(formd);

  vove::Parser& imp = parser.sub("import");
  imp.help = "add investors from a CSV or JSON file";
  imp.pos("file");
  common(imp);

  vove::Parser& add = parser.sub("add");
  add.help = "add one investor";
  needed(text(add, "--name"));
  text(add, "--firm");
  text(add, "--role");
  text(add, "--email");
  // Stored as stage_list, unlike rank's --stage, which keeps its own name because criteria_of
  // looks it up as "stage".
  text(add, "--stage", "e.g. \"pre-seed; seed\"").dest = "stage_list";
  text(add, "--check", "their check range, e.g. 250K-1M");
  text(add, "--sectors", "e.g. \"pet care; marketplaces\"");
  text(add, "--geo");
  text(add, "--last-deal", "their latest relevant deal, in a few words");
  text(add, "--last-deal-date", "YYYY-MM-DD");
  // The append action gathers repeated --source options instead of letting the last one win.
  vove::Arg& source = text(add, "--source", "a public URL (repeat for more)");
  source.action = "append";
  add.opt({"--warm-intro"}).store_true();
  text(add, "--personal-line", "the first line of the email, from your research");
  text(add, "--notes");
  common(add);

  vove::Parser& rank = parser.sub("rank");
  rank.help = "fit 0-100 with reasons";
  text(rank, "--stage");
  text(rank, "--sectors");
  text(rank, "--geo");
  text(rank, "--ask", "your round, e.g. 1.5M");
  text(rank, "--check", "the check you want from one investor, e.g. 75K-750K");
  // The default of 10 means cmd_rank can turn the value into an integer without testing for None
  // first.
  vove::Arg& reasons = text(rank, "--reasons", "print the reasons for the top N (default 10)");
  reasons.type = "int";
  reasons.def(10);
  rank.opt({"--write"}).store_true();
  common(rank);

  vove::Parser& show = parser.sub("show");
  show.help = "the ranked list, or one investor";
  // The id is optional: without it cmd_show prints the list, with it one investor's card.
  show.pos("id").nargs = "?";
  // Has no default on purpose of cmd_show, which reads an absent value as no limit.
  text(show, "--top").type = "int";
  common(show);

  const vove::Val args = vove::parse_args(parser, argv);
  // InvError is the type the refusals are thrown as, for example by norm_stage and criteria_of.
  // The lambda holds args by reference, which works because args lives until main returns.
  return seed::run_command<InvError>(parser, args, "investors.py: ", [&](const std::string& cmd) {
    if (cmd == "import") return cmd_import(args);
    if (cmd == "add") return cmd_add(args);
    if (cmd == "rank") return cmd_rank(args);
    if (cmd == "formd") return cmd_formd(args);
    // Show is the fallback for a name not matched above, so a new subcommand needs its own test
    // before this line or it would run as show.
    return cmd_show(args);
  });
}

VEVAZIZOV_REG(investors_reg, "ridu-vurevaded/investors", main);

}  // namespace vevazizov::seed_investors
