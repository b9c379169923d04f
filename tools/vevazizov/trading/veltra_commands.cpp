// trader-veltra/ptr and ridovuri-veltra/ptr: the congressional trade
// disclosure tracker's command line, its seen-filings state, report PDFs and
// the index, new, fetch and parse commands.
#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/veltra.h"

namespace vevazizov::trader_veltra {

using vove::Val;

namespace {

// For the terminal as well, what would drive it escaped.
std::string json_text(const Val& v, bool terminal = true) {
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = false;
  // save_state passes false here, so the state file holds the plain JSON and not the form escaped
  // for a terminal.
  o.terminal = terminal;
  return vove::dumps(v, o) + "\n";
}

std::string dir_part(const std::string& path) {
  // "a/b.json" gives "a", "/b.json" keeps the root as "/", and a bare "b.json" gives an empty
  // string, which save_state takes as no directory to create.
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

// None turns into empty text here, so a missing field leaves a gap in the printed line and not the
// word None.
std::string text_of(const Val& v) { return v.is_str() ? v.s : v.is_none() ? std::string() : vove::pystr(v); }

long long today_day(const Val& parsed) {
  std::string t = vove::S(parsed, "today");
  // An empty --today counts as not given and falls back to the current date.
  return dnum(vove::truthy(vove::get(parsed, "today")) ? t : vove::today_iso());
}

int print_report(const Val& parsed, const Val& report) {
  if (vove::B(parsed, "json"))
    vove::out(json_text(report));
  else
    vove::out(vove::control_escape_text(render_report(report, watchlist(parsed))));
  Val rows = vove::get(report, "rows");
  // The exit code tells scripts whether anything was read: 1 for an empty row list, otherwise 0.
  return rows.is_list() && rows.l->empty() ? 1 : 0;
}

int cmd_parse(const Val& parsed) {
  std::string text = vove::decode_utf8_replace(vove::read_text(vove::S(parsed, "text_file")));
  // Without --filed the parser gets None as the filing date.
  return print_report(parsed, parse_ptr_text(text, vove::get(parsed, "filed")));
}

int cmd_fetch(const Val& parsed) {
  auto [pdf, report] = fetch_and_read(vove::S(parsed, "doc_id"), vove::get(parsed, "year").i, vove::S(parsed, "pdf_dir"),
                                      vove::get(parsed, "filed"));
  // fetch_and_read gives no report when the PDF yielded no text. The PDF is on disk by then, so
  // the command still counts as a success.
  if (report.is_none()) {
    vove::print("Saved " + vove::control_escape(pdf) +
                ". pdftotext is not installed, so read the PDF directly, or install poppler (brew install poppler, or "
                "apt install poppler-utils).");
    return 0;
  }
  return print_report(parsed, report);
}

std::vector<Val> selected_filings(const Val& parsed, bool is_new) {
  std::string offline = vove::truthy(vove::get(parsed, "offline")) ? vove::S(parsed, "offline") : "";
  long long year = vove::get(parsed, "year").i;
  std::vector<Val> filings = load_index(year, offline);
  // Only the new command looks back a year, and never with --offline, where the saved file is the
  // whole input.
  if (is_new && offline.empty()) {
    std::string today = diso(today_day(parsed));
    // With today at 2025-01-03 and --year 2025, the 2024 index is loaded too, so filings from the
    // end of December are not missed. Asking for any other year skips this.
    if (today.substr(5, 2) == "01" && today.substr(0, 4) == std::to_string(year)) {
      try {
        std::vector<Val> prev = load_index(year - 1, "");
        filings.insert(filings.end(), prev.begin(), prev.end());
      } catch (const PtrError&) {
        // Early in January last year's index is a bonus, not a requirement.
      }
    }
  }
  std::string type = vove::truthy(vove::get(parsed, "type")) ? vove::S(parsed, "type") : "";
  std::string since = vove::truthy(vove::get(parsed, "since")) ? vove::S(parsed, "since") : "";
  // The filters run after the merge, so last year's filings pass the same member, type and date
  // tests.
  return select(filings, strs(vove::get(parsed, "member")), type, since);
}

int cmd_index(const Val& parsed) {
  std::vector<Val> selected = selected_filings(parsed, false);
  long long limit = vove::get(parsed, "limit").i;
  long long n = static_cast<long long>(selected.size());
  // A negative limit drops filings from the end, like a Python slice: of 10 filings, -3 keeps 7
  // and -20 keeps none. The count stays between 0 and n, which the iterator arithmetic below
  // depends on.
  long long count = limit >= 0 ? std::min(n, limit) : std::max(0LL, n + limit);
  std::vector<Val> listed(selected.begin(), selected.begin() + count);
  if (vove::B(parsed, "json")) {
    vove::out(json_text(Val::list(listed)));
  } else {
    // The index and the filings are the registry's words: printed with their
    // control bytes escaped.
    vove::out(vove::control_escape_text(render_index(listed)));
    // Printed in text mode only; with --json an empty list is the whole answer.
    if (listed.empty())
      vove::print("No matching filings in the " + std::to_string(vove::get(parsed, "year").i) + " index.");
  }
  return listed.empty() ? 1 : 0;
}

int cmd_new(const Val& parsed) {
  std::vector<Val> selected = selected_filings(parsed, true);
  long long today = today_day(parsed);
  std::string state_path = vove::S(parsed, "state");
  // This first read takes no lock and serves only to decide what is new. The state that gets
  // written is read again further down.
  Val state = load_state(state_path);
  // The 45 days matter only when the state holds no last check; after that new_since goes by
  // document id.
  std::vector<Val> fresh = new_since(selected, state, today, 45);
  std::set<std::string> watched = watchlist(parsed);
  Val reads = Val::list();
  if (vove::B(parsed, "read"))
    for (const Val& rec : fresh) {
      // Only type P filings are downloaded and read; others are still listed as new.
      if (vove::S(rec, "type") != "P" || !vove::get(rec, "type").is_str()) continue;
      // An error here leaves the command before the state is written, so these filings are still
      // new on the next run.
      auto [pdf, report] = fetch_and_read(vove::S(rec, "doc_id"), vove::get(rec, "year").i,
                                          vove::S(parsed, "pdf_dir"), vove::get(rec, "filed"));
      reads.l->push_back(vove::obj({{"filing", rec}, {"pdf", pdf}, {"report", report}}));
    }
  if (vove::B(parsed, "json")) {
    vove::out(json_text(vove::obj({{"new", Val::list(fresh)}, {"reports", reads}})));
  } else {
    if (fresh.empty()) {
      // A first run has no last check to name, so the message falls back to fixed words.
      Val last = vove::get(state, "last_check");
      // The state file's own words.
      vove::print("Nothing new since " +
                  vove::control_escape(vove::truthy(last) ? vove::pystr(last) : std::string("the last check")) + ".");
    }
    for (const Val& rec : fresh) {
      vove::print(vove::control_escape("NEW " + text_of(vove::get(rec, "type_name")) + ": " +
                                       text_of(vove::get(rec, "name")) + " (" + text_of(vove::get(rec, "district")) +
                                       ") filed " + vove::pystr(vove::get(rec, "filed")) + ", doc " +
                                       text_of(vove::get(rec, "doc_id"))));
      vove::print("    " + vove::control_escape(text_of(vove::get(rec, "url"))));
    }
    for (const Val& entry : *reads.l) {
      Val report = vove::get(entry, "report");
      if (!report.is_none())
        vove::out(vove::control_escape_text(render_report(report, watched)));
      else
        vove::print("    read " + vove::control_escape(vove::S(entry, "pdf")) + " (pdftotext not installed)");
    }
  }
  if (!vove::B(parsed, "dry_run")) {
    // The downloads above take their time, so the state is read again under
    // its lock and held until it is replaced: a run that wrote it meanwhile
    // keeps the filings it saw.
    const vove::LockFile lock = vove::lock_for_update<PtrError>(state_path, true);
    // The earlier copy of the state is dropped for what the file holds now; building on the old
    // copy would erase ids another run added in between.
    state = load_state(state_path);
    std::set<std::string> seen;
    for (const Val& s : vove::iter(vove::get(state, "seen", Val::list()))) seen.insert(vove::pystr(s));
    // Everything selected is marked, not just what was reported, so filings older than the first
    // run's 45 days do not turn up as new next time. Filings that --member or --type filtered out
    // are not marked and can still appear under wider filters.
    for (const Val& rec : selected) seen.insert(text_of(vove::get(rec, "doc_id")));
    // The set removes duplicates and keeps the ids sorted, so merging the same filings again
    // leaves the list unchanged.
    state.d->set("seen", vove::strlist(std::vector<std::string>(seen.begin(), seen.end())));
    // Setting this moves later runs from the 45-day window to the comparison by seen ids.
    state.d->set("last_check", vove::now_local_iso());
    // The save must stay inside this block, since the lock is released at its end.
    save_state(state_path, state);
  }
  // 1 means nothing new, with or without --dry-run.
  return fresh.empty() ? 1 : 0;
}

}  // namespace

Val load_state(const std::string& path) {
  if (vove::is_file(path)) return vove::loads(vove::read_text(path));
  // The None in last_check is what tells new_since that this is a first run.
  return vove::obj({{"seen", Val::list()}, {"last_check", Val()}});
}

std::vector<Val> new_since(const std::vector<Val>& records, const Val& state, long long today, int days) {
  std::set<std::string> seen;
  for (const Val& s : vove::iter(vove::dget(state, "seen", Val::list())))
    if (s.is_str()) seen.insert(s.s);
  Val last = vove::dget(state, "last_check");
  std::vector<Val> out;
  // After a first check the filing date plays no part: an old filing that enters the index late is
  // still reported, because its id is not in the seen set.
  if (!last.is_none()) {
    for (const Val& r : records)
      if (!seen.count(vove::S(r, "doc_id"))) out.push_back(r);
    return out;
  }
  // With today at 2025-03-01 and 45 days the cutoff is 2025-01-15, and a filing of that very day
  // is kept.
  std::string cutoff = diso(today - days);
  for (const Val& r : records) {
    Val filed = vove::get(r, "filed");
    // ISO dates sort correctly as plain text. A filing without a date becomes empty text, which
    // sorts before any cutoff, so it is left out.
    if ((vove::truthy(filed) ? vove::pystr(filed) : std::string()) >= cutoff) out.push_back(r);
  }
  return out;
}

void save_state(const std::string& path, const Val& state) {
  std::string dir = dir_part(path);
  // A path without a directory part writes to the current directory, so there is nothing to
  // create.
  if (!dir.empty()) vove::makedirs(dir);
  // Written whole and renamed over the old file: a crash or a full disk
  // never leaves half a state, which would lose every seen filing.
  vove::write_replace(path, json_text(state, false));
}

std::optional<std::string> pdf_to_text(const std::string& pdf) {
  // The final "-" sends the text to standard output, where r.out picks it up, and -layout keeps
  // the columns of the page that the report parser works from.
  CmdResult r = run_cmd({"pdftotext", "-layout", pdf, "-"}, 60);
  // Any failure of the program gives no text rather than an error, and the callers then fall back
  // to naming the saved PDF.
  if (r.rc != 0) return std::nullopt;
  return vove::decode_utf8_replace(r.out);
}

std::pair<std::string, Val> fetch_and_read(const std::string& doc_id, long long year, const std::string& pdf_dir,
                                           const Val& filed) {
  vove::makedirs(pdf_dir);
  // The id becomes a file name below, and a separator in it would put the PDF somewhere other than
  // pdf_dir.
  if (doc_id.find('/') != std::string::npos || doc_id.find('\\') != std::string::npos)
    throw PtrError("doc " + vove::str_repr(doc_id) + " is not a document id (it holds a path separator)");
  std::string path = vove::path_join(pdf_dir, doc_id + ".pdf");
  // A PDF already on disk is used as it is, without a download. The name holds only the document
  // id, so the year plays no part in finding it.
  if (!vove::is_file(path)) {
    std::string body = download(ptr_url(year, doc_id), 60);
    // A PDF starts with these four bytes. Checking them before the write keeps an error page from
    // being stored and then reused as the report on every later run.
    if (body.size() < 4 || body.compare(0, 4, "%PDF") != 0)
      throw PtrError("doc " + doc_id + " did not come back as a PDF");
    // A download cut short by a crash must not stay behind as the cached
    // report: the PDF appears under its name only once it is whole.
    vove::write_replace(path, body);
  }
  std::optional<std::string> text = pdf_to_text(path);
  // The path comes back even without a report, so the caller can tell the user which file to open.
  if (!text) return {path, Val()};
  Val report = parse_ptr_text(*text, filed);
  report.d->set("pdf", path);
  report.d->set("url", ptr_url(year, doc_id));
  return {path, report};
}

int run_cmd_(const Val& parsed) {
  std::string cmd = vove::S(parsed, "cmd");
  if (cmd == "parse") return cmd_parse(parsed);
  if (cmd == "fetch") return cmd_fetch(parsed);
  if (cmd == "index") return cmd_index(parsed);
  // "new" is the one subcommand left; main has already dealt with an empty command.
  return cmd_new(parsed);
}

int main(const std::vector<std::string>& args) {
  long long year = vove::py_int(vove::today_iso().substr(0, 4)).value_or(0);
  vove::Parser p;
  p.prog = "ptr";
  p.description = "Congress trade tracker for trader-veltra. Built into Z.O.L.V.A AI.";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  // Not required, so that a bare call gets through parsing and is answered with the help text
  // below.
  p.subcommand_required = false;
  // Options that index and new share, since both go through selected_filings. fetch and parse
  // declare their own.
  auto common = [&](vove::Parser& s) {
    vove::Arg& y = s.opt({"--year"}).def(year);
    y.type = "int";
    vove::Arg& m = s.opt({"--member"});
    m.action = "append";
    m.help = "last name or 'First Last'; repeat for more members";
    s.opt({"--type"}).def("P").help = "FilingType (default P = PTR; '' for all)";
    s.opt({"--since"}).help = "only filings on or after YYYY-MM-DD";
    vove::Arg& off = s.opt({"--offline"});
    off.metavar = "FILE";
    off.metavar_set = true;
    off.help = "a saved <YEAR>FD.zip or .xml";
    s.opt({"--json"}).store_true();
  };
  vove::Parser& index = p.sub("index");
  index.help = "list filings from the yearly index";
  common(index);
  index.opt({"--limit"}).def(50).type = "int";
  vove::Parser& fresh = p.sub("new");
  fresh.help = "filings not seen at the last check";
  common(fresh);
  fresh.opt({"--state"}).def("trader/state/veltra.json");
  fresh.opt({"--today"}).help = "YYYY-MM-DD, for reproducible runs";
  fresh.opt({"--dry-run"}).store_true().help = "do not update the state file";
  fresh.opt({"--read"}).store_true().help = "also download and read each new PTR (needs pdftotext)";
  fresh.opt({"--pdf-dir"}).def("trader/state/ptr-pdfs");
  vove::Arg& ft = fresh.opt({"--tickers"});
  ft.nargs = "*";
  ft.help = "flag trades in these tickers";
  fresh.opt({"--portfolio"}).def("trader/portfolio.json");
  vove::Parser& fetch = p.sub("fetch");
  fetch.help = "download one PTR PDF and read it";
  fetch.pos("doc_id");
  fetch.opt({"--year"}).def(year).type = "int";
  fetch.opt({"--filed"}).help = "filing date YYYY-MM-DD if known";
  fetch.opt({"--pdf-dir"}).def("trader/state/ptr-pdfs");
  fetch.opt({"--tickers"}).nargs = "*";
  fetch.opt({"--portfolio"}).def("trader/portfolio.json");
  fetch.opt({"--json"}).store_true();
  vove::Parser& parse = p.sub("parse");
  parse.help = "rows from pdftotext -layout text of a PTR";
  parse.pos("text_file");
  parse.opt({"--filed"}).help = "filing date YYYY-MM-DD (else read from the signature)";
  parse.opt({"--tickers"}).nargs = "*";
  parse.opt({"--portfolio"}).def("trader/portfolio.json");
  parse.opt({"--json"}).store_true();

  Val parsed = vove::parse_args(p, args);
  // No subcommand was given: the help goes to standard output, and the exit code 2 marks it as a
  // usage error.
  if (vove::S(parsed, "cmd").empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, p.prog)));
    return 2;
  }
  // Both kinds of failure become one "ptr: " line on the error stream and exit code 2, which keeps
  // them apart from 1, meaning nothing was found. Other exceptions pass through to the caller.
  try {
    return run_cmd_(parsed);
  } catch (const PtrError& e) {
    vove::eprint("ptr: " + vove::control_escape_text(e.what()));
  } catch (const vove::OSError& e) {
    vove::eprint("ptr: " + vove::control_escape_text(e.what()));
  }
  return 2;
}

}  // namespace vevazizov::trader_veltra

// Both names run the same main with the same default state path, so a filing seen through one is
// also seen for the other when run from the same directory.
VEVAZIZOV_REG(reg_trader_veltra, "trader-veltra/ptr", vevazizov::trader_veltra::main);
VEVAZIZOV_REG(reg_ridovuri_veltra, "ridovuri-veltra/ptr", vevazizov::trader_veltra::main);
