// radi-dazer/scout: the command line of the competitor scout.
#include "runtime/argparse.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_scout {

// Declares the scout's subcommands with their options, parses the arguments once and passes the
// result to the matching cmd_ function. Two local helpers add the options that several commands
// share, so names and defaults stay the same across them. Commands signal an expected failure by
// throwing ScoutError, the type that run_command is instantiated with.
int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "scout";
  parser.description = "Competitor Scout (radi-dazer): your rivals' weak points, from their reviews.";
  parser.has_subcommand = true;
  // The parser accepts a command line with no subcommand instead of refusing it.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  // source_of reads both "offline" and "country", so a command that builds a Source must be
  // registered with network set to true.
  auto shared = [](vove::Parser& p, bool network) {
    p.opt({"--dir"}).help = "the seed folder (default ./seed)";
    p.opt({"--json"}).store_true();
    p.opt({"--today"}).help = "YYYY-MM-DD for the dates written (default: today)";
    if (!network) return;
    vove::Arg& off = p.opt({"--offline"});
    off.metavar = "DIR";
    off.help = "saved App Store responses instead of the network";
    p.opt({"--country"}).def("us").help = "App Store country (default us)";
  };
  // Returns the new argument by reference so that a caller can go on to set its help text.
  auto int_opt = [](vove::Parser& p, const char* flag, int def) -> vove::Arg& {
    vove::Arg& a = p.opt({flag});
    a.type = "int";
    a.def(def);
    return a;
  };
  vove::Parser& find = parser.sub("find");
  find.help = "search the App Store for apps like yours";
  find.pos("term");
  int_opt(find, "--limit", 10);
  shared(find, true);
  vove::Parser& reviews = parser.sub("reviews");
  reviews.help = "read an app's most recent reviews";
  reviews.pos("app").help = "App Store id (547320928) or a name";
  int_opt(reviews, "--pages", 10).help = "pages of 50, 1 to 10 (default 10)";
  reviews.opt({"--write"}).store_true().help = "save to seed/reviews/<app_id>.json";
  shared(reviews, true);
  vove::Parser& themes = parser.sub("themes");
  themes.help = "what the low reviews complain about";
  themes.pos("app").help = "App Store id, name, or a saved reviews file";
  int_opt(themes, "--pages", 10);
  int_opt(themes, "--stars", 2).help = "low = at or under this many stars (default 2)";
  int_opt(themes, "--examples", 3);
  themes.opt({"--rules"}).help = "a JSON file of extra or replacement themes";
  themes.opt({"--write"}).store_true().help = "save the reviews it had to fetch";
  shared(themes, true);
  vove::Parser& compare = parser.sub("compare");
  compare.help = "the weak point of each rival -> seed/competitors.json";
  // Takes one or more apps; an empty list is refused by the parser.
  compare.pos("apps").nargs = "+";
  int_opt(compare, "--pages", 10);
  int_opt(compare, "--stars", 2);
  // The choices make the parser reject other words, so cmd_compare receives only "gap" or "count".
  vove::Arg& by = compare.opt({"--by"});
  by.choices = {"gap", "count"};
  by.def("gap");
  by.help = "gap: what sets each app apart (default); count: the most mentioned";
  compare.opt({"--rules"});
  compare.opt({"--write"}).store_true();
  shared(compare, true);
  vove::Parser& pricing = parser.sub("pricing");
  pricing.help = "record what a rival's pricing page says, with its URL";
  pricing.pos("app").help = "app id or short name in competitors.json";
  // Being required means only that the option is present: a blank note gets past the parser and is
  // refused by cmd_pricing, which also checks the form of the source URL.
  vove::Arg& note = pricing.opt({"--note"});
  note.required = true;
  note.required_set = true;
  vove::Arg& src = pricing.opt({"--source"});
  src.required = true;
  src.required_set = true;
  src.help = "the URL you read";
  pricing.opt({"--write"}).store_true();
  // Pricing works on competitors.json and never builds a Source, so it gets no --offline or
  // --country. It does need the shared --dir and --today, for the table's folder and the date of
  // the note.
  shared(pricing, false);
  vove::Parser& show = parser.sub("show");
  show.help = "print seed/competitors.json";
  shared(show, false);

  const vove::Val args = vove::parse_args(parser, argv);
  // The lambda borrows args by reference, which is valid because args lives until main returns.
  return seed::run_command<ScoutError>(parser, args, "scout: ", [&](const std::string& cmd) {
    if (cmd == "find") return cmd_find(args);
    if (cmd == "pricing") return cmd_pricing(args);
    if (cmd == "reviews") return cmd_reviews(args);
    if (cmd == "themes") return cmd_themes(args);
    if (cmd == "compare") return cmd_compare(args);
    // Show is the fallback, not a tested name: a new subcommand without its own line above would
    // run cmd_show.
    return cmd_show(args);
  });
}

// Registers main under the tool's name.
VEVAZIZOV_REG(scout_reg, "radi-dazer/scout", main);

}  // namespace vevazizov::seed_scout
