// One news run, shared by dazizi-vuzo/news and ridovuri-news/news: options,
// watch list, collection, tagging, folding, selection, the report or JSON, and
// the state file.
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/news.h"

namespace vevazizov::news {

using vove::Val;

namespace {

// Used for the --json output and for the state file, so a change here alters both.
vove::DumpOpts doc_opts() {
  vove::DumpOpts o;
  o.indent = 2;
  return o;
}

Val time_val(const std::optional<long long>& t) { return t ? Val(vove::iso_utc(*t)) : Val(); }

// A null moves pointer leaves the "moves" key out, as for the tool without prices. The day tool
// passes its vector even when it is empty, so with --no-moves the key is there with an empty list.
Val json_doc(long long now, const std::vector<Move>* moves, double move_pct, const std::vector<Item>& items,
             const std::vector<std::string>& notes) {
  Val doc = Val::dict();
  doc.d->set("checked", vove::iso_utc(now));
  if (moves) {
    Val list = Val::list();
    for (const Move& m : *moves)
      list.l->push_back(vove::obj({{"ticker", m.ticker},
                                   {"price", m.price},
                                   {"prev_close", m.prev_close},
                                   {"pct", m.pct},
                                   {"time", time_val(m.time_us)},
                                   {"moving", std::fabs(m.pct) >= move_pct}}));
    doc.d->set("moves", list);
  }
  Val list = Val::list();
  for (const Item& it : items) {
    Val one = Val::dict();
    // "time" is still null in the fields and is filled from time_us here. Replacing it during the
    // copy keeps the key at its place.
    for (const auto& [k, v] : it.fields.d->items) one.d->set(k, k == "time" ? time_val(it.time_us) : v);
    list.l->push_back(one);
  }
  doc.d->set("items", list);
  doc.d->set("notes", vove::strlist(notes));
  return doc;
}

// Everything before the last slash or backslash; the separator itself when it
// is the first character.
std::string dir_part(const std::string& path) {
  // "trader/state/news.json" gives "trader/state", "/news.json" gives "/", and "news.json" gives
  // an empty text, for which run creates no directory.
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

}  // namespace

// Returns 0 when a new item was selected, 1 when none was, and 2 when there is no ticker to watch.
// Output is written before the state is saved, so a run that fails to get the lock has already
// shown its news.
int run(const Twin& tw, const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "news";
  p.description = tw.day ? "News monitor for day traders. Built into Z.O.L.V.A AI."
                         : "News monitor for dazizi-vuzo. Built into Z.O.L.V.A AI.";
  vove::Arg& tickers = p.opt({"--tickers"});
  tickers.nargs = "*";
  tickers.help = tw.day ? "default: watchlist + plan + portfolio" : "default: trader/portfolio.json, else targets.json";
  p.opt({"--portfolio"}).def("trader/portfolio.json");
  if (tw.day) {
    p.opt({"--watchlist"}).def("trader/watchlist.json");
    p.opt({"--plan"}).def("trader/plan.json");
  } else {
    p.opt({"--targets"}).def("trader/targets.json");
  }
  p.opt({"--state"}).def("trader/state/news.json");
  vove::Arg& hours = p.opt({"--hours"}).def(48);
  hours.type = "float";
  hours.help = "ignore items older than this";
  p.opt({"--all"}).store_true().help = "show seen items too";
  p.opt({"--forms"}).def("8-K").help = "SEC forms to watch, comma separated";
  p.opt({"--no-sec"}).store_true().help = "headlines only";
  p.opt({"--user-agent"}).help = std::string("SEC User-Agent: \"") + EXAMPLE_UA + "\"";
  p.opt({"--config"}).def("trader/config.json");
  vove::Arg& off = p.opt({"--offline"});
  off.metavar = "DIR";
  off.metavar_set = true;
  p.opt({"--now"}).help = "ISO time, for reproducible runs";
  p.opt({"--dry-run"}).store_true().help = "do not update the state file";
  if (tw.day) {
    p.opt({"--no-moves"}).store_true().help = "skip the price line per ticker";
    vove::Arg& mp = p.opt({"--move-pct"}).def_float(3.0);
    mp.type = "float";
    mp.help = "flag a move this big (percent)";
  }
  p.opt({"--json"}).store_true();
  Val a = vove::parse_args(p, argv);

  // A window that is no finite number of hours, or that does not fit the
  // microsecond clock, would select nonsense.
  double h = vove::get(a, "hours").num();
  // Hours to microseconds: the default of 48 gives 172,800,000,000. The limit in the next test
  // keeps the later cast to a 64-bit integer in range.
  double window = std::nearbyint(h * 3600000000.0);
  if (!std::isfinite(window) || std::fabs(window) >= 9.2e18)
    vove::ap::fail(vove::ap::norm(p, p.prog),
                   "argument --hours: must be a finite number of hours, got " + vove::repr(vove::get(a, "hours")));

  auto default_watch = [&] {
    return tw.day ? watch_from_files_day(vove::S(a, "portfolio"), vove::S(a, "watchlist"), vove::S(a, "plan"))
                  : watch_from_files_trader(vove::S(a, "portfolio"), vove::S(a, "targets"));
  };
  WatchList watch;
  Val given = vove::get(a, "tickers");
  if (vove::truthy(given)) {
    // Tickers from the command line come without names. The default list is read only to fill
    // those in, because mention_patterns can search for a company name just when it has one; its
    // other tickers are not added.
    for (const Val& w : vove::iter(given)) watch_set(watch, vove::upper(vove::pystr(w)), Val());
    WatchList dflt = default_watch();
    for (auto& [t, name] : watch)
      for (const auto& [dt, dn] : dflt)
        if (dt == t && vove::truthy(dn)) name = dn;
  } else {
    watch = default_watch();
  }
  if (watch.empty()) {
    vove::eprint(tw.day ? "news: no tickers. Pass --tickers, or run /razaze-durizer first (it writes "
                          "trader/watchlist.json)."
                        : "news: no tickers. Pass --tickers, or create trader/portfolio.json or "
                          "trader/targets.json first (/trader-rovodaz writes targets).");
    return 2;
  }

  long long now;
  Val now_opt = vove::get(a, "now");
  if (!vove::truthy(now_opt)) {
    now = vove::now_us();
  } else {
    auto t = parse_time(vove::pystr(now_opt));
    // A --now text that parse_time can't read ends the run instead of falling back to the clock,
    // which would hide the mistake.
    if (!t) throw vove::PyErr("TypeError", "unsupported operand type(s) for -: 'NoneType' and 'datetime.timedelta'");
    now = *t;
  }

  std::string state_path = vove::S(a, "state");
  auto read_state = [&state_path] {
    // A missing or empty state becomes a new object, while another kind of JSON value is refused,
    // so that it is not overwritten. The function is called again under the lock at the end.
    Val s = vove::orv(load_json(state_path), Val::dict());
    if (!s.is_dict()) throw vove::PyErr("ValueError", "the state file " + state_path + " does not hold a JSON object");
    return s;
  };
  Val state = read_state();

  std::optional<std::string> ua = sec_user_agent(vove::get(a, "user_agent"), vove::S(a, "config"));
  std::vector<std::string> notes;
  bool offline = vove::truthy(vove::get(a, "offline"));
  bool sec = !vove::B(a, "no_sec");
  // Offline runs read SEC feeds without a User-Agent; only a run that goes to the network has to
  // skip them.
  if (sec && !ua && !offline) {
    notes.push_back(std::string("SEC filings skipped: set sec_user_agent in trader/config.json or SEC_USER_AGENT (\"") +
                    EXAMPLE_UA + "\") to include them");
    sec = false;
  }
  Fetcher fetcher;
  fetcher.ua = ua;
  fetcher.offline = offline ? vove::pystr(vove::get(a, "offline")) : "";
  fetcher.day = tw.day;

  std::vector<std::string> forms;
  // Blanks and empty pieces drop out and case does not matter: "8-K, 10-q," gives "8-K" and
  // "10-Q".
  for (const std::string& piece : vove::split(vove::S(a, "forms"), ",")) {
    std::string f = vove::strip(piece);
    if (!f.empty()) forms.push_back(vove::upper(f));
  }

  Sources sources;
  std::vector<Item> items = collect(fetcher, watch, state, sec, forms, 10, notes, &sources);
  // The order matters: dedupe merges the "touches" that tag sets, and select then marks each
  // surviving item once, with the tickers of its duplicates already on it.
  tag(tw, items, watch);
  items = dedupe(items);
  std::vector<Item> selected = select(tw, items, state, now, static_cast<long long>(window), vove::B(a, "all"));
  double move_pct = 0;
  std::vector<Move> moves;
  if (tw.day) {
    move_pct = vove::get(a, "move_pct").num();
    if (!vove::B(a, "no_moves")) moves = collect_moves(fetcher, watch, notes, &sources);
  }

  if (vove::B(a, "json")) {
    vove::out(vove::dumps(json_doc(now, tw.day ? &moves : nullptr, move_pct, selected, notes), doc_opts()) + "\n");
  } else {
    // One source that could be read makes this false; single failures show up just as notes. The
    // chart requests above count in the same totals, so this has to come after collect_moves.
    bool nothing_read = sources.tried > 0 && sources.failed == sources.tried;
    vove::out(render(tw, selected, notes, now, moves, move_pct, nothing_read));
  }

  if (!vove::B(a, "dry_run")) {
    // The fetches above take their time, so the state is read again under
    // its lock, which is held until the state is replaced: what a run wrote
    // meanwhile stays seen.
    const vove::LockFile lock = vove::lock_for_update_or_exit(state_path, true, "news: ", 2);
    // Only "seen" is taken from the second read, and only for fingerprints this run does not have
    // yet. Everything else in the saved state comes from the copy loaded at the start.
    Val now_seen = vove::dget(read_state(), "seen");
    Val seen = seen_of(state);
    if (now_seen.is_dict() && seen.is_dict())
      for (const auto& [k, v] : now_seen.d->items)
        if (!seen.d->has(k)) seen.d->set(k, v);
    // Takes all folded items, not just the selected ones. An item outside the --hours window is
    // therefore remembered too, and a later run with a wider window shows it only with --all.
    remember(items, state, now);
    std::string dir = dir_part(state_path);
    if (!dir.empty()) vove::makedirs(dir);
    // Written whole beside the old file and renamed over it, so a crash or a
    // full disk never leaves half a state behind.
    vove::write_replace(state_path, vove::dumps(state, doc_opts()) + "\n");
  }

  // Looks at the "new" mark rather than at whether selected is empty, because --all also selects
  // items seen before.
  for (const Item& it : selected) {
    Val n = vove::get(it.fields, "new");
    if (n.is_bool() && n.b) return 0;
  }
  return 1;
}

}  // namespace vevazizov::news
