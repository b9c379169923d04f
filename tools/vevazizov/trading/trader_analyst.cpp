// trader-analyst/facts (also ridovuri-analyst/facts): quarterly figures,
// what changed and the latest filings of companies from SEC EDGAR, as a text
// report per company or one JSON document, with an optional merge into the
// screener's metrics file.
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// The process ends right after the run, and releasing a company-facts
// document of tens of megabytes node by node costs a sixth of an offline
// run; so the latest document is left to the end of the process (each new
// one releases the one before, so memory holds one at a time).
void hold_until_exit(const Val& doc) {
  static Val* held = new Val;
  *held = doc;
}

bool cik_digits(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "facts";
  p.description = "Earnings reader for trader-analyst. Built into Z.O.L.V.A AI.";
  vove::Arg& tickers = p.pos("tickers");
  tickers.nargs = "*";
  tickers.help = "tickers, e.g. AAPL KO";
  p.opt({"--cik"}).help = "use this CIK instead of a ticker lookup (one company)";
  vove::Arg& quarters = p.opt({"--quarters"}).def(6);
  quarters.type = "int";
  p.opt({"--no-filings"}).store_true().help = "skip the 8-K and 10-Q links";
  vove::Arg& metrics = p.opt({"--metrics"});
  metrics.metavar = "FILE";
  metrics.metavar_set = true;
  metrics.help = "merge a row per ticker into this JSON";
  p.opt({"--user-agent"});
  p.opt({"--config"}).def("trader/config.json");
  vove::Arg& offline = p.opt({"--offline"});
  offline.metavar = "DIR";
  offline.metavar_set = true;
  p.opt({"--json"}).store_true();
  const Val a = vove::parse_args(p, args);

  const Val names_v = vove::get(a, "tickers");
  const Val cik_v = vove::get(a, "cik");
  if (!vove::truthy(names_v) && !vove::truthy(cik_v)) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  const bool by_cik = vove::truthy(cik_v);
  if (by_cik) {
    // The CIK goes into SEC addresses and saved-copy names, and one CIK's
    // figures filed under several tickers would replace their real rows.
    if (!cik_digits(cik_v.s)) {
      vove::eprint("facts: --cik must be 1 to 10 digits, got " + vove::repr(cik_v));
      return 2;
    }
    if (vove::iter(names_v).size() > 1) {
      vove::eprint("facts: --cik reads one company: give at most one ticker with it");
      return 2;
    }
  }
  const std::string offline_dir = vove::truthy(vove::get(a, "offline")) ? vove::S(a, "offline") : std::string();
  const std::optional<std::string> ua = user_agent(vove::get(a, "user_agent"), vove::S(a, "config"));
  if (!ua && offline_dir.empty()) {
    vove::eprint("facts: " + missing_ua_message());
    return 2;
  }
  Fetcher fetcher;
  fetcher.ua = ua;
  fetcher.offline_dir = offline_dir;
  fetcher.gap = 0.15;
  fetcher.last = 0;

  TickerIndex index;
  if (!by_cik) {
    try {
      index = ticker_ciks(fetcher);
    } catch (const FactsError& e) {
      vove::eprint("facts: " + vove::control_escape_text(e.what()));
      return 2;
    }
  }
  std::vector<std::string> names;
  if (vove::truthy(names_v)) {
    for (const Val& n : vove::iter(names_v)) names.push_back(n.s);
  } else {
    names.push_back(cik_v.s);
  }
  const std::int64_t nq = vove::get(a, "quarters").i;
  const bool no_filings = vove::B(a, "no_filings");
  const bool as_json = vove::B(a, "json");
  std::vector<Val> results;
  std::vector<Val> rows;
  int failed = 0;
  for (const std::string& name : names) {
    const std::string T = vove::upper(name);
    std::string cik;
    Val title;
    if (by_cik) {
      cik = zfill10(cik_v.s);
    } else if (const auto* hit = index.find(vove::replace_all(T, "-", "."))) {
      cik = hit->first;
      title = hit->second;
    }
    if (cik.empty()) {
      vove::eprint("facts: no SEC CIK for " + vove::control_escape(T) + " (is it a US filer? ETFs and foreign filers may not have XBRL facts)");
      ++failed;
      continue;
    }
    Val result, filings;
    try {
      const Val facts = fetcher.json(std::string(sec_data) + "/api/xbrl/companyfacts/CIK" + cik + ".json",
                                     "companyfacts-CIK" + cik + ".json");
      hold_until_exit(facts);
      result = analyse(facts, nq, title);
      if (!no_filings) {
        const Val subs = fetcher.json(std::string(sec_data) + "/submissions/CIK" + cik + ".json",
                                      "submissions-CIK" + cik + ".json");
        filings = latest_filings(subs, cik, &fetcher);
      }
    } catch (const FactsError& e) {
      vove::eprint("facts: " + vove::control_escape(T) + ": " + vove::control_escape_text(e.what()));
      ++failed;
      continue;
    }
    std::vector<Val> lines;
    for (const std::string& c : changes(result)) lines.emplace_back(c);
    results.push_back(vove::obj({{"ticker", Val(T)},
                                 {"result", result},
                                 {"filings", filings},
                                 {"changes", Val::list(std::move(lines))},
                                 {"note", stale_note(result, filings)}}));
    rows.push_back(metrics_row(T, result));
    // Names and facts are the filings' words: control bytes escaped.
    if (!as_json) vove::out(vove::control_escape_text(render(T, result, filings)) + "\n");
  }
  if (as_json) {
    vove::DumpOpts opts;
    opts.indent = 2;
    vove::out(vove::dumps(Val::list(results), opts) + "\n");
  }
  const std::string metrics_path = vove::truthy(vove::get(a, "metrics")) ? vove::S(a, "metrics") : std::string();
  if (!metrics_path.empty() && !rows.empty()) {
    const std::size_t n = merge_metrics(metrics_path, rows);
    if (!as_json) vove::out("wrote " + vove::control_escape(metrics_path) + " (" + std::to_string(n) + " companies)\n");
  }
  if (results.empty()) return 2;
  return failed > 0 ? 1 : 0;
}

}  // namespace vevazizov::trader_analyst

VEVAZIZOV_REG(reg_trader_analyst, "trader-analyst/facts", vevazizov::trader_analyst::main);
VEVAZIZOV_REG(reg_ridovuri_analyst, "ridovuri-analyst/facts", vevazizov::trader_analyst::main);
