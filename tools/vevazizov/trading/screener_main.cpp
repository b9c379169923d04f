// trader-screener/screen: checks every company of a metrics file against the
// user's rules, ranks the ones that pass and prints the report or the
// shortlist, which it can also write to a file. No network.
#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/screener.h"

namespace vevazizov::ig_caption {
// Declared by hand, so the signature must stay the same as its definition's.
vove::Val strs(const std::vector<std::string>& list);
}

namespace vevazizov::trader_screener {

using vove::Val;

// Returns 0 when at least one company passes, 1 when none does and 2 when an input is refused or
// cannot be read. Loading comes first, then prices, screening, output and the optional file.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "screen";
  p.description = "Stock screener for trader-screener. Standard library only, no network.";
  p.pos("metrics").help = "metrics JSON or CSV (trader/metrics.json)";
  p.opt({"--rules"}).def(skill_file("rules.example.json"));
  p.opt({"--prices"}).help = "trader/prices.json, adds price, pe and earnings_yield";
  vove::Arg& top_arg = p.opt({"--top"});
  top_arg.type = "int";
  top_arg.help = "show only the N best that pass";
  p.opt({"--out"}).help = "write the shortlist JSON here (trader/shortlist.json)";
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);

  Val rules;
  std::vector<Val> rows;
  Val prices_as_of;
  try {
    rules = load_rules(vove::S(a, "rules"));
    rows = load_metrics(vove::S(a, "metrics"));
    // Prices are joined before screening, so the rules judge the replaced price, P/E and earnings
    // yield. Without the option prices_as_of stays None.
    if (vove::truthy(vove::get(a, "prices"))) prices_as_of = add_prices(rows, vove::S(a, "prices"));
  } catch (const ScreenError& e) {
    // The message can carry a path or text from a file, so control characters are escaped before
    // it reaches the terminal.
    vove::eprint("screen: " + vove::control_escape_text(e.what()));
    return 2;
  } catch (const vove::OSError& e) {
    vove::eprint("screen: " + vove::control_escape_text(e.what()));
    return 2;
  }
  const std::vector<Res> results = screen(rows, rules);
  // The command line wins over the rules file's "top". Since 0 is not truthy, "--top 0" falls back
  // to the rules file as well.
  const Val top = vove::truthy(vove::get(a, "top")) ? vove::get(a, "top") : vove::get(rules, "top");
  // These point into `results`, which is const and outlives them; its order is kept.
  std::vector<const Res*> passed;
  for (const Res& r : results)
    if (r.ok) passed.push_back(&r);
  // Only the shown list is cut. `passed` keeps its full length, so the exit code does not depend
  // on "top".
  const std::size_t n = vove::truthy(top) ? slice_end(passed.size(), top) : passed.size();

  std::vector<Val> shown, failed;
  for (std::size_t k = 0; k < n; ++k) {
    const Res& r = *passed[k];
    shown.push_back(vove::obj({{"ticker", Val(r.ticker)},
                               {"name", r.name},
                               {"score", r.score},
                               {"why", ig_caption::strs(r.passes)},
                               {"skipped", ig_caption::strs(r.skips)}}));
  }
  // Failures are listed in full, whatever "top" says.
  for (const Res& r : results)
    if (!r.ok) failed.push_back(vove::obj({{"ticker", Val(r.ticker)}, {"why", ig_caption::strs(r.fails)}}));
  // The rules and ranking go into the document too, so a saved shortlist shows what it was
  // filtered by.
  const Val doc = vove::obj({{"name", vove::get(rules, "name")},
                             {"rules", vove::get(rules, "rules", Val::list())},
                             {"rank", vove::get(rules, "rank", Val::list())},
                             {"prices_as_of", prices_as_of},
                             {"passed", Val::list(std::move(shown))},
                             {"failed", Val::list(std::move(failed))},
                             {"note", Val("A filter on reported numbers, not a recommendation.")}});
  vove::DumpOpts opts;
  opts.indent = 2;
  const std::string text = vove::dumps(doc, opts) + "\n";
  const bool as_json = vove::B(a, "json");
  // Tickers and rule names as the user's files give them (JSON is escaped already).
  vove::out(as_json ? text : vove::control_escape_text(render(results, rules, top, prices_as_of)));
  // The file gets the JSON text even when the terminal got the readable report.
  if (vove::truthy(vove::get(a, "out"))) {
    const std::string path = vove::S(a, "out");
    const std::size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos) {
      // For "/list.json" the separator is at 0 and the folder is "/" itself; "out/list.json" gives
      // "out". A bare file name needs no folder.
      const std::string folder = sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
      if (!folder.empty()) vove::makedirs(folder);
    }
    // Replaced whole: a crash never leaves half a shortlist behind.
    vove::write_replace(path, text);
    // With --json this line is left out, so that standard output holds nothing but the document.
    if (!as_json) vove::out("wrote " + vove::control_escape(path) + "\n");
  }
  return passed.empty() ? 1 : 0;
}

}  // namespace vevazizov::trader_screener

VEVAZIZOV_REG(reg_trader_screener, "trader-screener/screen", vevazizov::trader_screener::main);
