// trader-rovodaz/vodur13e: finds an institutional filer, lists its 13F
// filings, shows a quarter's holdings or the change against the quarter
// before, and copies the biggest positions into trader/targets.json.
#include <cstdlib>

#include "runtime/argparse.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace vevazizov::trader_rovodaz {

using vove::Val;

namespace {

// Carries one command from the argument list to its output. main parses the arguments and run
// picks the handler: find and filings answer on their own, while holdings, diff and copy share
// cmd_quarter, which loads rows from EDGAR or a local table, gathers the ticker sources, builds
// positions and only then branches. A meta record travels with the rows, collects notes on the way
// and labels the output. Problems are thrown as EdgarError and become exit code 2 in main; 1 means
// that find or filings had nothing to list.
std::string json(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  return vove::dumps(v, o) + "\n";
}

// Keeps the first rows the way a Python slice rows[:limit] does, so a negative limit drops rows
// from the end. With five rows, 2 keeps two, 9 keeps all five, -2 keeps three and -9 keeps none,
// because the max stops the count at zero. A limit of 0 also keeps none, so callers that use 0 for
// "no limit" must test for it first.
template <class T>
std::vector<T> cut(const std::vector<T>& rows, long long limit) {
  long long n = static_cast<long long>(rows.size());
  long long k = limit >= 0 ? std::min(n, limit) : std::max(0LL, n + limit);
  return std::vector<T>(rows.begin(), rows.begin() + k);
}

// A --top that was not given becomes 0, which cmd_quarter reads as all positions.
long long top_of(const Val& args) {
  Val t = vove::dget(args, "top");
  return t.is_none() ? 0 : vove::to_int(t);
}

// Searches the bundled filers first and goes to the network only with --sec, so a plain find needs
// no fetcher. Every match carries a source field that tells the two origins apart in the JSON.
int cmd_find(const Val& args) {
  std::string query = vove::join(strs(vove::get(args, "query")), " ");
  std::vector<Val> matches;
  for (const Val& m : find_bundled(query, load_filers())) {
    // The source field is set on a deep copy, so the record that the search returned stays as it
    // was.
    Val c = dcopy(m);
    c.d->set("source", "bundled");
    matches.push_back(c);
  }
  if (vove::B(args, "sec")) {
    Fetcher fetcher = make_fetcher(args, true);
    std::set<std::string> known;
    // Holds the CIKs of the bundled matches, taken before SEC hits join the list. A hit with one
    // of these CIKs is dropped, so the bundled record wins. The comparison is on text, so it
    // relies on both sources writing a CIK the same way.
    for (const Val& m : matches) known.insert(vove::pystr(vove::get(m, "cik")));
    for (const Val& hit : search_sec(fetcher, query)) {
      if (known.count(vove::pystr(vove::get(hit, "cik")))) continue;
      Val c = dcopy(hit);
      c.d->set("source", "sec");
      matches.push_back(c);
    }
  }
  if (vove::B(args, "json")) {
    vove::out(json(Val::list(matches)));
  } else if (matches.empty()) {
    vove::print("No filer matched " + vove::str_repr(query) +
                ". Try --sec to search every EDGAR filer, or a shorter name.");
  } else {
    for (const Val& m : matches) {
      std::string line = vove::pystr(vove::get(m, "cik")) + "  " + vove::pystr(vove::get(m, "name"));
      if (vove::B(m, "person")) line += "  (" + vove::pystr(vove::get(m, "person")) + ")";
      if (vove::B(m, "status")) line += "  [" + vove::pystr(vove::get(m, "status")) + "]";
      // Names as EDGAR's answer gives them.
      vove::print(vove::control_escape(line));
    }
  }
  // No match gives 1 under --json as well, where the output is an empty list, so a script can test
  // the exit code alone.
  return matches.empty() ? 1 : 0;
}

// One submissions document supplies both the filer's name and the filings. The limit is applied to
// what list_filings returns, so the default of 8 counts listed 13F filings, not filings of every
// form.
int cmd_filings(const Val& args, Fetcher& fetcher) {
  std::string cik = cik10(vove::get(args, "cik"));
  Val subs = fetcher.get_json(submissions_url() + cik + ".json", true);
  std::vector<Val> rows = cut(list_filings(subs), vove::get(args, "limit").i);
  if (vove::B(args, "json")) {
    vove::out(json(vove::obj({{"filer", vove::dget(subs, "name")},
                              {"cik", cik10(vove::get(args, "cik"))},
                              {"filings", Val::list(rows)}})));
  } else {
    vove::print(vove::control_escape(vove::pystr(vove::dget(subs, "name")) + " (CIK " + cik + ")"));
    for (const Val& r : rows)
      vove::print(vove::control_escape("  " + vove::ljust(vove::pystr(vove::get(r, "form")), 9) + " quarter " +
                                       vove::pystr(vove::get(r, "period")) + "  filed " +
                                       vove::pystr(vove::get(r, "filed")) + "  " + vove::pystr(vove::get(r, "accession"))));
    if (rows.empty()) vove::print("  no 13F filings");
  }
  return rows.empty() ? 1 : 0;
}

// The rows of a local information table and the summary that stands for
// its filing.
std::vector<Val> local_rows(const std::string& path, int multiplier) {
  return parse_info_table(vove::read_text(path, false, true), multiplier);
}

// Everything after the write of a whole file: written beside the target and
// renamed over it, so the sizing tool never reads half a targets file.
void write_whole(const std::string& path, const std::string& text) {
  // Either kind of slash ends the directory part: "trader/targets.json" gives "trader", and a bare
  // "targets.json" has no directory to create.
  size_t cutp = path.find_last_of("/\\");
  if (cutp != std::string::npos) {
    // A slash at position 0 is kept as the directory itself, since cutting before it would leave
    // an empty name.
    std::string dir = cutp == 0 ? path.substr(0, 1) : path.substr(0, cutp);
    if (!dir.empty()) vove::makedirs(dir);
  }
  vove::write_replace(path, text);
}

// Shared path of holdings, diff and copy. The order matters: rows first, then the ticker index and
// overrides, then the optional FIGI answers, because build needs all of them at once.
int cmd_quarter(const Val& args, Fetcher& fetcher) {
  std::string cmd = vove::S(args, "cmd");
  // Reaches local tables only; load_quarter is not given it. In a diff the same factor goes to
  // both --xml and --prior-xml, so the two files must state values in the same unit.
  int multiplier = vove::B(args, "thousands") ? 1000 : 1;
  Val meta;
  std::vector<Val> rows;
  if (vove::B(args, "xml")) {
    std::string xml = vove::S(args, "xml");
    rows = local_rows(xml, multiplier);
    // Stands in for the record that load_quarter would return. The notes list has to exist even
    // when empty, because the ticker step below may push to it. There is no cik here, which is why
    // the copy document reads that field with dget.
    meta = vove::obj({{"filer", vove::basename(xml)},
                      {"period", vove::B(args, "period") ? Val(vove::S(args, "period")) : Val("?")},
                      {"filed", "?"},
                      {"accession", "?"},
                      {"notes", Val::list()}});
  } else {
    if (!vove::B(args, "cik")) throw EdgarError("give a CIK, or --xml FILE");
    // The last argument stays empty here; diff fills it with the current period to ask for the
    // quarter before.
    Quarter q = load_quarter(fetcher, vove::get(args, "cik"), vove::S(args, "period"), vove::S(args, "accession"), "");
    meta = q.meta;
    rows = std::move(q.rows);
  }
  // Stays null with --no-tickers or when the list cannot be loaded, so whatever receives
  // index.get() has to accept a null pointer.
  std::unique_ptr<TickerIndex> index;
  if (!vove::B(args, "no_tickers")) {
    try {
      index = ticker_index(fetcher, vove::S(args, "tickers"));
    } catch (const EdgarError& e) {
      // A missing ticker list does not end the run. The reason goes into meta's notes, and tickers
      // can still come from the overrides and from FIGI.
      vove::get(meta, "notes").l->push_back(Val(std::string("Tickers by name skipped: ") + e.what()));
    }
  }
  std::map<std::string, std::string> overrides =
      load_overrides({skill_file("share_classes.json"), vove::S(args, "map")});
  std::map<std::string, std::string> figi;
  // A trial pass without FIGI answers finds the positions that still have no ticker or are marked
  // with ticker_check. Only their CUSIPs are looked up, and if there are none no lookup is made.
  // These positions are then discarded: build starts again from rows, this time with the answers.
  if (vove::B(args, "figi")) {
    auto [positions, total] = aggregate(rows);
    resolve_tickers(positions, index.get(), overrides, {});
    std::vector<std::string> cusips;
    for (const Val& p : positions)
      if (vove::truthy(vove::dget(p, "ticker_check")) || !vove::truthy(vove::dget(p, "ticker")))
        cusips.push_back(vove::pystr(vove::get(p, "cusip")));
    if (!cusips.empty()) figi = figi_lookup(fetcher, cusips, vove::S(args, "figi_key"), 2.5);
  }
  // copy combines share classes unless --separate is given, while the other commands do so only
  // with --combine, which also wins if both are given. The cmd test comes first because --separate
  // is defined for copy alone.
  bool combine = vove::B(args, "combine") || (cmd == "copy" && !vove::B(args, "separate"));
  // Only the diff reads the rows again; otherwise they go to build for good.
  auto [positions, total] =
      cmd == "diff" ? build(meta, rows, index.get(), overrides, figi, combine)
                    : build(meta, std::move(rows), index.get(), overrides, figi, combine);
  // Applied to the built positions, not to the filing's rows: with classes combined, Alphabet A
  // and C take up one of the N places.
  long long top = top_of(args);

  if (cmd == "holdings") {
    // The total comes from build, before the cut, so it still covers the whole table when --top
    // shortens the list.
    if (vove::B(args, "json"))
      vove::out(json(vove::obj(
          {{"meta", meta}, {"total", total}, {"positions", Val::list(top != 0 ? cut(positions, top) : positions)}})));
    else
      // Holdings and names are the service's words: printed with their
      // control bytes escaped.
      vove::out(vove::control_escape_text(render_holdings(meta, positions, total, top, combine)));
    return 0;
  }
  if (cmd == "diff") {
    std::vector<Val> prior_rows;
    if (vove::B(args, "xml")) {
      if (!vove::B(args, "prior_xml")) throw EdgarError("with --xml, give the prior quarter as --prior-xml");
      prior_rows = local_rows(vove::S(args, "prior_xml"), multiplier);
      meta.d->set("prior_period", "prior file");
    } else {
      // Passing the current period makes the prior quarter relative to the filing on display, so
      // diff also works with an older --period or --accession.
      Quarter prior = load_quarter(fetcher, vove::get(args, "cik"), "", "", vove::pystr(vove::get(meta, "period")));
      prior_rows = std::move(prior.rows);
      meta.d->set("prior_period", vove::get(prior.meta, "period"));
    }
    // Both quarters go through the same aggregation and ticker steps with the same sources, so
    // diff compares like with like. The current side starts from the raw rows, which is why build
    // was not allowed to move them away for this command.
    std::vector<Val> cur = aggregate(rows).first, pri = aggregate(prior_rows).first;
    resolve_tickers(cur, index.get(), overrides, figi);
    resolve_tickers(pri, index.get(), overrides, figi);
    std::vector<Val> changes = diff(cur, pri);
    if (vove::B(args, "json"))
      vove::out(json(vove::obj({{"meta", meta}, {"changes", Val::list(changes)}})));
    else
      vove::out(vove::control_escape_text(render_diff(meta, changes)));
    return 0;
  }

  // Only copy gets this far. The weights are rescaled to add up to 100: three positions at 20, 15
  // and 5 percent of the 13F become 50, 37.5 and 12.5. Those left out are kept in the skipped list
  // of the document.
  double min_pct = vove::get(args, "min_pct").num();
  auto [weights, skipped] = copy_weights(positions, top, min_pct, strs(vove::get(args, "exclude")));
  auto mtext = [&](const char* key) { return mget(meta, key, "None"); };
  Val caveat_list = vove::strlist(caveats());
  // This is the document that davivo-rorevu/size looks for by default, as both tools default to
  // trader/targets.json. The source and method texts record which filing and which settings
  // produced the weights.
  Val doc = vove::obj(
      {{"source", mtext("filer") + " 13F-HR, quarter ending " + mtext("period") + ", filed " + mtext("filed") +
                      " (accession " + mtext("accession") + ")"},
       {"as_of", vove::dget(meta, "period")},
       {"filed", vove::dget(meta, "filed")},
       {"cik", vove::dget(meta, "cik")},
       {"method", (top != 0 ? "top " + std::to_string(top) : std::string("all")) + " stock positions by value" +
                      (combine ? ", share classes combined" : "") + ", pct_of_13f scaled to 100"},
       {"weights", Val::list(weights)},
       {"skipped", Val::list(skipped)},
       {"caveats", caveat_list}});
  std::string text = json(doc);
  // --dry-run prints the document even without --json and writes nothing. --json alone prints it
  // and writes the file too, but leaves out the "wrote" lines so that the output stays a single
  // JSON document. Print and file share the same text.
  bool as_json = vove::B(args, "json"), dry = vove::B(args, "dry_run");
  if (as_json || dry) vove::out(text);
  if (!dry) {
    std::string out = vove::S(args, "out");
    write_whole(out, text);
    if (!as_json) {
      vove::print("wrote " + vove::control_escape(out));
      // Tickers, names and dates as the filing gives them.
      for (const Val& w : weights)
        vove::print(vove::control_escape(
            "  " + vove::ljust(vove::pystr(vove::get(w, "ticker")), 7) + " " +
            vove::ljust(vove::cpslice(vove::pystr(vove::get(w, "name")), 0, 28), 28) + " " +
            vove::rjust(vove::fmt_f(vove::get(w, "weight").num(), 2), 6) + "%  (" +
            vove::fmt_f(vove::get(w, "pct_of_13f").num(), 2) + "% of the 13F)" +
            (vove::truthy(vove::dget(w, "check_ticker")) ? "  check ticker" : "")));
      vove::print(vove::control_escape("Holdings as of " + mtext("period") + ", filed " + mtext("filed") +
                                       ". Next: davivo-rorevu sizes these to your budget."));
    }
  }
  return 0;
}

// Added to every subcommand rather than to the top parser, so these options are given after the
// command name.
void add_common_options(vove::Parser& s) {
  s.opt({"--user-agent"}).help = std::string("SEC User-Agent: \"Your Name ") + PLACEHOLDER + "\"";
  s.opt({"--config"}).def("trader/config.json");
  vove::Arg& off = s.opt({"--offline"});
  off.metavar = "DIR";
  off.metavar_set = true;
  off.help = "read every URL from files in DIR";
  s.opt({"--json"}).store_true().help = "print JSON";
}

// The CIK is optional to the parser because --xml can take its place; cmd_quarter throws when both
// are absent.
void add_quarter_options(vove::Parser& s, const std::string& figi_key) {
  vove::Arg& cik = s.pos("cik");
  cik.nargs = "?";
  cik.help = "the filer's CIK (find it with: find NAME)";
  s.opt({"--period"}).help = "quarter end, YYYY-MM-DD (default: the newest)";
  s.opt({"--accession"}).help = "a specific filing, 0001193125-26-352200";
  s.opt({"--xml"}).help = "read this information table file instead of EDGAR";
  s.opt({"--thousands"}).store_true().help = "with --xml: values are in thousands (filings before 2023)";
  vove::Arg& t = s.opt({"--tickers"});
  t.metavar = "FILE";
  t.metavar_set = true;
  t.help = "company_tickers.json to use instead of downloading it";
  s.opt({"--map"}).def("trader/tickers.json").help = "your own CUSIP to ticker fixes (default trader/tickers.json)";
  s.opt({"--figi"}).store_true().help = "look up unresolved or unsure tickers on OpenFIGI";
  vove::Arg& key = s.opt({"--figi-key"});
  // The key from the environment is only a default, so --figi-key on the command line overrides
  // it.
  if (!figi_key.empty()) key.def(figi_key.c_str());
  s.opt({"--no-tickers"}).store_true().help = "skip ticker matching";
}

}  // namespace

// find is handled before a fetcher is made, because it builds its own and only for --sec.
int run(const Val& args) {
  std::string cmd = vove::S(args, "cmd");
  if (cmd == "find") return cmd_find(args);
  // Tells make_fetcher whether the run depends on the network. With holdings from --xml and
  // tickers from a local file, only --figi still does. The dget calls matter because filings has
  // neither option.
  bool need = true;
  if (vove::truthy(vove::dget(args, "xml")) && vove::truthy(vove::dget(args, "tickers")))
    need = vove::truthy(vove::dget(args, "figi"));
  Fetcher fetcher = make_fetcher(args, need);
  if (cmd == "filings") return cmd_filings(args, fetcher);
  return cmd_quarter(args, fetcher);
}

int main(const std::vector<std::string>& argv) {
  // Read before the parsers are built, since it becomes the default of --figi-key in three of
  // them.
  std::string figi_key = vove::env_or("OPENFIGI_API_KEY", "");
  vove::Parser p;
  p.prog = "vodur13e";
  p.description = "13F reader for trader-rovodaz. Built into Z.O.L.V.A AI.";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  // Left optional so that a call without a command reaches the check after parsing, which prints
  // the whole help and returns 2.
  p.subcommand_required = false;
  vove::Parser& find = p.sub("find");
  find.help = "find a filer's CIK by name or person";
  find.pos("query").nargs = "+";
  find.opt({"--sec"}).store_true().help = "also search every EDGAR filer";
  add_common_options(find);
  vove::Parser& filings = p.sub("filings");
  filings.help = "list a filer's 13F filings";
  filings.pos("cik");
  filings.opt({"--limit"}).def(8).type = "int";
  add_common_options(filings);
  // These three take the same options and end up in cmd_quarter; the loop adds what only diff or
  // copy understands.
  const char* helps[][2] = {{"holdings", "the positions in one quarter"},
                            {"diff", "what changed since the quarter before"},
                            {"copy", "write trader/targets.json from the top positions"}};
  for (const auto& [name, help] : helps) {
    vove::Parser& s = p.sub(name);
    s.help = help;
    add_quarter_options(s, figi_key);
    add_common_options(s);
    s.opt({"--combine"}).store_true().help = "sum share classes of one company (Alphabet A + C)";
    vove::Arg& top = s.opt({"--top"});
    top.type = "int";
    top.help = "only the N biggest positions";
    std::string n = name;
    if (n == "diff") s.opt({"--prior-xml"}).help = "with --xml: the prior quarter's table";
    if (n == "copy") {
      vove::Arg& mp = s.opt({"--min-pct"}).def_float(0.0);
      mp.type = "float";
      mp.help = "skip positions under this %% of the 13F";
      vove::Arg& ex = s.opt({"--exclude"});
      ex.nargs = "*";
      // An empty list as the default lets cmd_quarter pass the value to strs without testing for a
      // missing option.
      ex.def(Val::list());
      ex.help = "tickers to leave out";
      s.opt({"--separate"}).store_true().help = "keep share classes apart (default: combined)";
      s.opt({"--out"}).def("trader/targets.json");
      s.opt({"--dry-run"}).store_true().help = "print, do not write";
    }
  }
  Val args = vove::parse_args(p, argv);
  if (vove::S(args, "cmd").empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  try {
    return run(args);
  } catch (const EdgarError& e) {
    vove::eprint("vodur13e: " + vove::control_escape_text(e.what()));
    return 2;
  }
}

}  // namespace vevazizov::trader_rovodaz

VEVAZIZOV_REG(reg_trader_rovodaz, "trader-rovodaz/vodur13e", vevazizov::trader_rovodaz::main);
