// The command line of both alerts tools and the subcommands quote, check, add,
// list and reset, with the JSON files they read and write.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts_core.h"
#include "tools/vevazizov/trading/budget.h"

namespace vevazizov::alerts_core {

using vove::Val;

namespace {

// Rules, state and plan files are small; a bigger one is a mistake.
constexpr long long MAX_JSON = 64LL << 20;

const char* const REMINDER =
    "Run alerts check every few minutes while the trade is open (re-run it, or ask the agent to; "
    "Z.O.L.V.A AI does not schedule it for you). Free quotes are delayed; the broker's bracket orders are "
    "what actually stop you out.";

// This is what a missing rules file reads as, so the first add starts from an empty list and list
// reports that there are no rules.
Val rules_default() {
  Val d = Val::dict();
  d.d->set("rules", Val::list());
  return d;
}

std::vector<std::string> texts(const Val& v) {
  std::vector<std::string> out;
  for (const Val& x : vove::iter(v)) out.push_back(vove::pystr(x));
  return out;
}

// The tickers of a list of positions or weights: "ticker", else "symbol".
void add_tickers(const Val& entries, std::vector<std::string>& out) {
  for (const Val& e : vove::iter(entries)) {
    // An entry with neither name yields an empty string, which holdings drops.
    Val t = vove::orv(vove::dget(e, "ticker"), vove::dget(e, "symbol"));
    out.push_back(vove::upper(vove::truthy(t) ? vove::pystr(t) : std::string()));
  }
}

// The day tool reads the portfolio and the plan's one symbol; the other tool reads the portfolio
// and the target weights. Missing files add nothing. Repeats are left in, because cmd_quote
// removes them together with the typed symbols.
std::vector<std::string> holdings(const Twin& tw, const Val& args) {
  std::vector<std::string> out;
  Val pf = read_json(tw, vove::S(args, "portfolio"), Val::dict());
  if (!tw.day || pf.is_dict()) add_tickers(vove::dget(pf, "positions", Val::list()), out);
  if (tw.day) {
    Val plan = read_json(tw, vove::S(args, "plan"), Val::dict());
    if (plan.is_dict() && vove::truthy(vove::get(plan, "symbol")))
      out.push_back(vove::upper(vove::pystr(vove::get(plan, "symbol"))));
  } else {
    Val tg = read_json(tw, vove::S(args, "targets"), Val::dict());
    if (tg.is_dict()) add_tickers(vove::dget(tg, "weights", Val::list()), out);
  }
  std::vector<std::string> kept;
  for (std::string& t : out)
    if (!t.empty()) kept.push_back(t);
  return kept;
}

void write_prices(const std::string& path, const Val& doc) { write_json(path, doc); }

std::string json2(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  return vove::dumps(v, o) + "\n";
}

// Typed symbols and holdings become one list of upper-case tickers, which is quoted, merged into
// the prices file if asked, and printed. The exit status is 0 if at least one quote came in and 1
// if none did, in both output forms.
int cmd_quote(const Twin& tw, const Val& args) {
  std::vector<std::string> tickers;
  for (const std::string& s : texts(vove::get(args, "symbols"))) tickers.push_back(vove::upper(s));
  if (vove::B(args, "holdings"))
    for (const std::string& h : holdings(tw, args)) tickers.push_back(h);
  // A ticker that is both typed and held, such as aapl next to a held AAPL, is asked for once.
  tickers = dedupe(tickers);
  if (tickers.empty())
    tw.fail(std::string("which tickers? alerts quote ") + (tw.day ? "TSLA" : "AAPL") + " KO, or --holdings");
  // The time is needed only for the prices file, but reading it here makes a bad --now fail before
  // any quote is fetched.
  long long now = parse_now(tw, vove::get(args, "now"));
  std::string source = vove::S(args, "source");
  Quotes q = get_quotes(tw, tickers, source, offline_of(args), 0.5);
  std::string wpath = vove::S(args, "write");
  bool wrote = false;
  // A run that got no quotes leaves the prices file as it was.
  if (vove::truthy(vove::get(args, "write")) && !q.quotes.empty()) {
    // The merge reads the other tickers' prices: held from that read to the
    // write, so that parallel runs keep each other's.
    const vove::LockFile lock = vove::lock_for_update(wpath, true, tw.fail_with);
    write_prices(wpath, prices_doc(tw, wpath, q, now, source));
    wrote = true;
  }
  if (vove::B(args, "json")) {
    Val doc = Val::dict(), qs = Val::dict(), errs = Val::list();
    for (const auto& [t, rec] : q.quotes) qs.d->set(t, rec);
    for (const std::string& e : q.errors) errs.l->push_back(Val(e));
    doc.d->set("quotes", qs);
    doc.d->set("errors", errs);
    vove::out(json2(doc));
    return q.quotes.empty() ? 1 : 0;
  }
  // Lines follow the order of the request, not the order of the answers. A ticker without a quote
  // prints no line of its own.
  for (const std::string& t : tickers) {
    const Val* rec = nullptr;
    for (const auto& [k, r] : q.quotes)
      if (k == t) {
        rec = &r;
        break;
      }
    if (!rec) continue;
    double price = vove::to_float(vove::get(*rec, "price"));
    std::string line = vove::ljust(t, 6) + " $" + vove::fmt_f(price, 2);
    Val prev = vove::get(*rec, "prev_close");
    // A previous close that is missing, null or 0 leaves out the change, which also avoids a
    // division by zero.
    if (vove::truthy(prev)) {
      double pc = vove::to_float(prev);
      // The sign is judged on the rounded text: 102 against 100 gives "2.00" and is shown as
      // +2.00%, while a fall brings its own minus.
      std::string ch = vove::fmt_f((price / pc - 1) * 100, 2);
      if (!vove::starts(ch, "-")) ch = "+" + ch;
      line += " (" + ch + "% vs prev close $" + vove::fmt_f(pc, 2) + ")";
    }
    line += "  " + vove::S(*rec, "time") + "  [" + vove::S(*rec, "source") + "]";
    // Times, sources and errors quote the quote services: control bytes escaped.
    vove::out(vove::control_escape(line) + "\n");
  }
  for (const std::string& e : q.errors) vove::out("error: " + vove::control_escape(e) + "\n");
  if (wrote)
    vove::out("Wrote " + std::to_string(q.quotes.size()) + " price(s) to " + vove::control_escape(wpath) + ".\n");
  vove::out(tw.day ? "Quotes are free, delayed and unofficial: for alerts only. Your broker's price is the one that fills.\n"
                   : "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n");
  return q.quotes.empty() ? 1 : 0;
}

// The alert state as an object whose "rung" is an object; anything else is
// refused by name rather than half-read.
Val read_state(const Twin& tw, const std::string& path) {
  // A missing file reads as an empty object and passes. The result is later changed and written
  // back, so a file of another shape, for instance one given to --state by mistake, must stop the
  // command here.
  Val st = read_json(tw, path, Val::dict());
  if (vove::truthy(st) && (!st.is_dict() || (st.d->has("rung") && vove::truthy(*st.d->get("rung")) &&
                                             !st.d->get("rung")->is_dict())))
    tw.fail(path + " does not hold an alert state (an object whose \"rung\" is an object); move it aside");
  return st;
}

// The rules give the symbols, the quotes and the saved state go into one evaluation, and the new
// state and prices are written before anything is reported. The exit status is 0 when a rule rang,
// 3 when none rang but a quote or a rule failed, and 1 when all was quiet.
int cmd_check(const Twin& tw, const Val& args) {
  std::string rules_path = vove::S(args, "rules");
  Val doc = read_json(tw, rules_path, Val());
  if (!vove::truthy(doc) || !vove::truthy(vove::dget(doc, "rules")))
    tw.fail("no rules in " + rules_path +
            (tw.day ? ": add some with alerts add --from-plan" : ": add one with alerts add --symbol AAPL --above 350"));
  std::vector<Val> rules = vove::iter(vove::dget(doc, "rules"));
  long long now = parse_now(tw, vove::get(args, "now"));
  Val status = trader_alerts::market_status(now);
  // This is the New York date of the checked moment, not the machine's date; the day tool uses it
  // to pick the rules that count today.
  std::string today = vove::S(status, "date");

  // Rules of the twin tool are left alone; a rule that fails its check is
  // reported once, by the evaluation below, and neither quoted nor counted.
  std::vector<std::string> syms;
  long long watched = 0;
  for (const Val& r : rules) {
    if (twin_only(tw, r)) continue;
    bool ok = true;
    try {
      validate(tw, r);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) continue;
    if (tw.day && !active(r, today)) continue;
    // Counted before the price test below, so bell and time rules are part of the number reported
    // as watched.
    watched++;
    std::string type = vove::S(r, "type");
    // These rules depend on the clock alone. Adding them to the symbols would request quotes that
    // no rule needs.
    if (type == "opening_bell" || (tw.day && type == "time")) continue;
    syms.push_back(vove::upper(vove::pystr(vove::dget(r, "symbol", Val("")))));
  }
  syms = dedupe(syms);
  std::string source = vove::S(args, "source");
  Quotes q;
  // With bell and time rules alone nothing is fetched; q stays empty, and so the prices file is
  // neither locked nor written.
  if (!syms.empty()) q = get_quotes(tw, syms, source, offline_of(args), 0.5);
  std::string state_path = vove::S(args, "state");
  // The state and the prices are read, changed and written back: both locks
  // are taken after the quotes came in, and held until both are written.
  const bool writes = !vove::B(args, "no_write");
  const std::string ppath = vove::S(args, "prices_out");
  // The state lock comes before the prices lock. Any new code that takes both must keep this
  // order, or two runs could each hold one and wait for the other. With --no-write neither lock is
  // requested.
  const vove::LockFile state_lock = writes ? vove::lock_for_update(state_path, true, tw.fail_with) : vove::LockFile();
  const vove::LockFile prices_lock =
      writes && !q.quotes.empty() ? vove::lock_for_update(ppath, true, tw.fail_with) : vove::LockFile();
  // Read only once the lock is held: a state read before the quotes could be out of date by now,
  // and writing it back would lose rings recorded by a parallel check.
  Val state = read_state(tw, state_path);
  std::vector<std::pair<size_t, std::string>> invalid;
  // hits lists what rang, next is the state to save, and invalid collects the position and message
  // of each rule that was skipped. Positions count from 0, so the report adds 1.
  auto [hits, next] = evaluate_checked(tw, rules, q, status, state, now, &invalid);
  for (const auto& [pos, msg] : invalid)
    vove::eprint("alerts: skipped rule " + std::to_string(pos + 1) + " of " + vove::control_escape(rules_path) + ": " +
                 vove::control_escape_text(msg));
  if (writes) {
    // The prices are merged before the state is written, so a prices file
    // that cannot be merged stops the check before anything changed.
    Val prices;
    if (!q.quotes.empty()) prices = prices_doc(tw, ppath, q, now, source);
    // The state is saved even when nothing rang.
    write_json(state_path, next);
    if (!q.quotes.empty()) write_prices(ppath, prices);
  }
  bool rang = !hits.l->empty();
  if (vove::B(args, "json")) {
    Val out = Val::dict(), errs = Val::list(), qs = Val::dict();
    for (const std::string& e : q.errors) errs.l->push_back(Val(e));
    // Only the price is given for each ticker here, whereas the JSON of cmd_quote carries the
    // whole quote record.
    for (const auto& [t, rec] : q.quotes) qs.d->set(t, vove::get(rec, "price"));
    out.d->set("market", status);
    out.d->set("rings", hits);
    out.d->set("errors", errs);
    out.d->set("quotes", qs);
    vove::out(json2(out));
  } else {
    vove::out(std::string("NYSE ") + (vove::B(status, "open") ? "OPEN" : "closed") + " (" +
              vove::S(status, "now_new_york") + " New York, " + vove::S(status, "reason") + ").\n");
    // Outside the years of the holiday table an opening bell may ring on an
    // exchange holiday; say so where the ring is read.
    if (!vove::B(status, "calendar_known"))
      vove::out(std::string("Holiday list covers 2026 and 2027 only: check ") + EXCHANGE_SITE + " for this date.\n");
    for (const Val& h : *hits.l) vove::out("ALERT " + vove::control_escape(vove::S(h, "message")) + "\n");
    if (!rang) {
      if (tw.day) {
        // Prices are listed in the order of the watched symbols, and a symbol without a quote is
        // left out. The result reads like "Nothing hit. 2 rule(s) watched today, KO $61.20."
        std::string list;
        for (const std::string& s : syms)
          for (const auto& [t, rec] : q.quotes)
            if (t == s) {
              list += ", " + s + " $" + vove::fmt_f(vove::to_float(vove::get(rec, "price")), 2);
              break;
            }
        vove::out("Nothing hit. " + std::to_string(watched) + " rule(s) watched today" + list + ".\n");
      } else {
        vove::out("Nothing hit. " + std::to_string(watched) + " rule(s) watched.\n");
      }
    }
    for (const std::string& e : q.errors) vove::out("error: " + vove::control_escape(e) + "\n");
    if (rang)
      vove::out(tw.day ? "An alert is information, not an order. A bracket's stop-loss and take-profit already sit at "
                         "the broker: check get_open_position and record any fill (ticket fill). To close a position "
                         "yourself: ticket flatten, then viride-diro and your yes.\n"
                       : "An alert is information, not an order. To act on one, size it (davivo-rorevu or "
                         "trader-rebalance), check it (viride-diro) and say yes to it (trader-broker).\n");
  }
  if (rang) return 0;
  // "Nothing rang" and "something failed" are told apart for a caller.
  return (!q.errors.empty() || !invalid.empty()) ? 3 : 1;
}

// Whatever this returns is an object whose "rules" is a list, and cmd_add and add_from_plan rely
// on that when they reach into the list unchecked. A missing file or member becomes an empty list;
// any other shape is refused, so it is not overwritten.
Val rules_doc(const Twin& tw, const std::string& path) {
  Val doc = read_json(tw, path, rules_default());
  if (!doc.is_dict()) tw.fail(path + " does not hold an object with a \"rules\" list; move it aside");
  if (!doc.d->has("rules")) doc.d->set("rules", Val::list());
  if (!doc.d->get("rules")->is_list())
    tw.fail(path + " does not hold an object with a \"rules\" list; move it aside");
  return doc;
}

// Tells an option that was left out from one given as 0: --above 0 counts as given, though a test
// for truth would miss it.
bool given(const Val& args, const char* k) { return !vove::get(args, k).is_none(); }

// Ids are the user's or the plan file's own words.
void print_added(const Val& rule) {
  vove::out("Added " + vove::control_escape(vove::S(rule, "id")) + ": " + one_line(rule) + "\n");
}

// Replaces the plan's rules in the list and re-arms them. cmd_add calls this with the rules lock
// already held and doc read under it, so the write at the end cannot drop a parallel add.
int add_from_plan(const Twin& tw, const Val& args, Val& doc, const std::string& rules_path) {
  std::string plan_path = vove::S(args, "plan");
  // The null fallback lets a missing plan be reported as such instead of being read as an empty
  // one.
  Val plan = read_json(tw, plan_path, Val());
  if (plan.is_none()) tw.fail("no plan at " + plan_path + " (run vedudi-dido first)");
  Val cfg = Val::dict();
  if (vove::truthy(vove::get(args, "config"))) cfg = read_json(tw, vove::S(args, "config"), Val::dict());
  // A config that holds null or nothing becomes an empty object, so flat_by is then simply absent.
  cfg = vove::orv(cfg, Val::dict());
  Val flat_by = vove::dget(cfg, "flat_by");
  Val made = rules_from_plan(tw, plan, flat_by);
  // The plan's rules are checked now, so that a bad plan date is refused here
  // rather than breaking every later check.
  for (const Val& r : *made.l) validate(tw, r);
  std::vector<std::string> ids;
  for (const Val& r : *made.l) ids.push_back(vove::S(r, "id"));
  // Rules are matched by id, so adding from a plan again replaces rules with the same ids instead
  // of doubling them. A rule without a text id never matches and is kept.
  auto is_plan_id = [&](const Val& r) {
    Val id = vove::dget(r, "id");
    if (!id.is_str()) return false;
    for (const std::string& x : ids)
      if (x == id.s) return true;
    return false;
  };
  Val kept = Val::list();
  // Other rules keep their order, and the plan's rules go to the end.
  for (const Val& r : *doc.d->get("rules")->l)
    if (!is_plan_id(r)) kept.l->push_back(r);
  for (const Val& r : *made.l) kept.l->push_back(r);
  std::string state_path = vove::S(args, "state");
  // Here the state lock is taken while the rules lock is held. A command that took them the other
  // way round could block against this one; cmd_check avoids that by taking no rules lock.
  const vove::LockFile lock = vove::lock_for_update(state_path, true, tw.fail_with);
  Val state = read_state(tw, state_path);
  Val rung = vove::dget(state, "rung");
  if (vove::truthy(rung)) {
    // An id that rang under an earlier plan is cleared, so the new rule of the same name can ring
    // again.
    for (const std::string& id : ids) rung.d->erase(id);
    write_json(state_path, state);
  }
  doc.d->set("rules", kept);
  // The rules are written after the state. If the state cannot be saved, the command stops with
  // the rules file unchanged.
  write_json(rules_path, doc);
  for (const Val& r : *made.l) print_added(r);
  vove::out(std::string(REMINDER) + "\n");
  return 0;
}

// Builds one rule from the options, checks it whole, and only then appends it and writes the file,
// so a refused rule changes nothing. The bell is tried first, then the day tool's time alert, then
// the price rules.
int cmd_add(const Twin& tw, const Val& args) {
  std::string rules_path = vove::S(args, "rules");
  // Held from the read of the rules to their write, so that parallel adds
  // keep every rule.
  const vove::LockFile lock = vove::lock_for_update(rules_path, true, tw.fail_with);
  Val doc = rules_doc(tw, rules_path);
  if (tw.day && vove::B(args, "from_plan")) return add_from_plan(tw, args, doc, rules_path);
  Val rule = Val::dict();
  auto sym_of = [&]() {
    std::string s = vove::upper(vove::S(args, "symbol"));
    // The symbol reaches quote requests and the advice lines of rings.
    if (!ticker_ok(s)) tw.fail("--symbol wants a ticker like AAPL or BRK.B (letters, digits and . - ^ = _)");
    return s;
  };
  if (vove::B(args, "opening_bell")) {
    // The default id is fixed, so a second opening bell is refused as a duplicate unless --id
    // names it.
    rule.d->set("id", vove::B(args, "id") ? vove::S(args, "id") : std::string("opening-bell"));
    rule.d->set("type", "opening_bell");
  } else if (tw.day && vove::B(args, "at")) {
    if (!hhmm(vove::get(args, "at"))) tw.fail("--at wants a New York time like 15:55");
    // The default id is the time without its colon: 15:55 gives time-1555.
    rule.d->set("id", vove::B(args, "id") ? vove::S(args, "id") : "time-" + vove::replace_all(vove::S(args, "at"), ":", ""));
    rule.d->set("type", "time");
    rule.d->set("at", vove::get(args, "at"));
    rule.d->set("label", vove::B(args, "label") ? vove::S(args, "label") : std::string("time alert"));
    // A time alert works without a symbol, so the symbol is checked only when one was given.
    if (vove::B(args, "symbol")) rule.d->set("symbol", sym_of());
    if (vove::B(args, "before_close")) rule.d->set("before_close", true);
  } else {
    if (!vove::B(args, "symbol"))
      tw.fail(tw.day ? "--symbol is required (or --from-plan, --at, --opening-bell)"
                     : "--symbol is required (or --opening-bell)");
    std::string sym = sym_of();
    std::string kind;
    // These words serve both as option names and as the stored rule type. A new price kind must be
    // added here and in build_parser.
    std::vector<const char*> kinds = {"above", "below", "stop"};
    if (tw.day) kinds.push_back("target");
    for (const char* k : kinds)
      if (given(args, k)) {
        kind = k;
        break;
      }
    const char* member = "price";
    // The percentage rule is the exception: the option is pct, the stored type is pct_move, and
    // its number goes into the member "pct" instead of "price".
    if (kind.empty() && given(args, "pct")) {
      kind = "pct_move";
      member = "pct";
    }
    if (kind.empty())
      tw.fail(tw.day ? "give one of --above, --below, --stop, --target or --pct"
                     : "give one of --above, --below, --stop or --pct");
    Val value = vove::get(args, kind == "pct_move" ? "pct" : kind);
    double x = vove::to_float(value);
    // The number becomes part of the default id, whole values without decimals: 350 gives
    // aapl-above-350 and 350.5 gives aapl-above-350.50. Since two decimals are kept, 350.501 and
    // 350.504 share an id, and the second needs --id. The rule itself stores the value unrounded.
    std::string num = std::isfinite(x) && x == std::floor(x) ? vove::fmt_f(x, 0) : vove::fmt_f(x, 2);
    rule.d->set("id", vove::B(args, "id") ? vove::S(args, "id") : vove::lower(sym) + "-" + kind + "-" + num);
    rule.d->set("symbol", sym);
    rule.d->set("type", kind);
    rule.d->set(member, value);
    if (kind == "pct_move" && vove::B(args, "direction")) rule.d->set("direction", vove::S(args, "direction"));
    if (vove::B(args, "rearm")) rule.d->set("rearm", true);
    if (vove::B(args, "note")) rule.d->set("note", vove::S(args, "note"));
  }
  // A date may limit any kind of rule, including the bell and time alerts, so it is set after the
  // branches and before the check.
  if (tw.day && vove::B(args, "date")) rule.d->set("date", vove::get(args, "date"));
  validate(tw, rule);
  std::string id = vove::S(rule, "id");
  // The saved state records rings by id, so two rules with one id would share a single entry. That
  // is why a repeat is refused and not renamed.
  for (const Val& r : *doc.d->get("rules")->l) {
    Val rid = vove::dget(r, "id");
    if (rid.is_str() && rid.s == id) tw.fail("a rule with id " + id + " already exists");
  }
  doc.d->get("rules")->l->push_back(rule);
  write_json(rules_path, doc);
  print_added(rule);
  return 0;
}

// Takes no lock, because it writes nothing. The exit status is 1 when there are no rules and 0
// otherwise.
int cmd_list(const Twin& tw, const Val& args) {
  Val doc = read_json(tw, vove::S(args, "rules"), rules_default());
  Val state = read_json(tw, vove::S(args, "state"), Val::dict());
  Val rules = vove::dget(doc, "rules");
  if (!vove::truthy(rules)) {
    vove::out("No rules yet.\n");
    return 1;
  }
  for (const Val& r : vove::iter(rules)) {
    Val id = vove::dget(r, "id");
    Val rang;
    // Rings are stored under the rule's id, so a rule whose id is not text is listed without one.
    if (id.is_str()) rang = vove::dget(vove::dget(state, "rung", Val::dict()), id.s);
    // The id already fills the first column, so the JSON after it holds the other members only.
    Val rest = Val::dict();
    for (const auto& [k, v] : r.d->items)
      if (k != "id") rest.d->set(k, v);
    std::string line = vove::ljust(vove::pystr(id), 24) + " " + one_line(rest);
    if (vove::truthy(rang)) line += "  (rang " + vove::pystr(rang) + ")";
    vove::out(vove::control_escape(line) + "\n");
  }
  return 0;
}

// Removes one id from the recorded rings and leaves the others. The read and the write happen
// under the state lock, so a ring saved by a parallel check is not lost. The id is not compared
// with the rules: a misspelled one gets the same answer as a rule that has not rung, with status 1
// and no write.
int cmd_reset(const Twin& tw, const Val& args) {
  std::string path = vove::S(args, "state");
  const vove::LockFile lock = vove::lock_for_update(path, false, tw.fail_with);
  Val state = read_json(tw, path, Val::dict());
  std::string id = vove::S(args, "id");
  Val rung = vove::dget(state, "rung", Val::dict());
  if (rung.is_dict() && rung.d->has(id)) {
    rung.d->erase(id);
    write_json(path, state);
    vove::out("Re-armed " + vove::control_escape(id) + ".\n");
    return 0;
  }
  vove::out(vove::control_escape(id) + " has not rung (nothing to reset).\n");
  return 1;
}

// Shared by quote and check, because both pass the same source and offline choice to get_quotes.
void quote_opts(const Twin& tw, vove::Parser& p) {
  vove::Arg& src = p.opt({"--source"}).def("yahoo");
  src.choices = {"yahoo", "stooq"};
  vove::Arg& off = p.opt({"--offline"});
  off.metavar = "DIR";
  off.metavar_set = true;
  off.help = "read <source>-<TICKER>.json|csv files, no network";
  p.opt({"--now"}).help = tw.day ? "pretend it is this time (no offset = New York time)"
                                 : "pretend it is this time (ISO; no offset = New York time)";
  p.opt({"--json"}).store_true();
}

void build_parser(const Twin& tw, vove::Parser& p) {
  p.prog = "alerts";
  p.description = "Price alerts and the NYSE clock (trader-alerts).";
  p.has_subcommand = true;
  // A missing subcommand is let through so that run can print the help and return 1.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";

  vove::Parser& clock = p.sub("clock");
  clock.help = "is the NYSE open?";
  clock.opt({"--now"});
  clock.opt({"--json"}).store_true();

  vove::Parser& quote = p.sub("quote");
  quote.help = "latest delayed quotes";
  quote_opts(tw, quote);
  quote.pos("symbols").nargs = "*";
  quote.opt({"--holdings"}).store_true().help =
      tw.day ? "add tickers from your portfolio and plan" : "add tickers from your portfolio and targets";
  quote.opt({"--portfolio"}).def("trader/portfolio.json");
  if (tw.day)
    quote.opt({"--plan"}).def("trader/plan.json");
  else
    quote.opt({"--targets"}).def("trader/targets.json");
  vove::Arg& w = quote.opt({"--write"});
  // The value is optional. Without --write nothing is saved, a bare --write takes the path set by
  // cnst, and --write PATH uses that path.
  w.nargs = "?";
  w.metavar = "PATH";
  w.metavar_set = true;
  w.cnst("trader/prices.json");
  w.help = "save to prices.json (default trader/prices.json)";

  vove::Parser& check = p.sub("check");
  check.help = "check every rule, ring what hit";
  quote_opts(tw, check);
  check.opt({"--rules"}).def("trader/alerts.json");
  check.opt({"--state"}).def("trader/state/alerts.json");
  check.opt({"--prices-out"}).def("trader/prices.json");
  check.opt({"--no-write"}).store_true();

  vove::Parser& add = p.sub("add");
  add.help = "add a rule";
  add.opt({"--rules"}).def("trader/alerts.json");
  // Only the day tool needs the state for add, since add_from_plan is the one branch that touches
  // it.
  if (tw.day) add.opt({"--state"}).def("trader/state/alerts.json");
  add.opt({"--symbol"});
  add.opt({"--above"}).type = "float";
  add.opt({"--below"}).type = "float";
  add.opt({"--stop"}).type = "float";
  if (tw.day) add.opt({"--target"}).type = "float";
  add.opt({"--pct"}).type = "float";
  add.opt({"--opening-bell"}).store_true();
  if (tw.day) {
    vove::Arg& at = add.opt({"--at"});
    at.metavar = "HH:MM";
    at.metavar_set = true;
    at.help = "a time alert, New York time";
    add.opt({"--from-plan"}).store_true().help = "stop, target and flat-by-close from the plan";
    add.opt({"--plan"}).def("trader/plan.json");
    add.opt({"--config"}).def("trader/config.json").help = "flat_by when the plan has none";
    add.opt({"--label"}).help = "what a time alert says, e.g. \"flat by close\"";
    add.opt({"--before-close"}).store_true().help = "a time alert that moves 3 hours earlier on a 1:00 p.m. early close";
    add.opt({"--date"}).help = "watch this rule on this New York date only (YYYY-MM-DD)";
  }
  add.opt({"--direction"}).choices = {"up", "down"};
  add.opt({"--rearm"}).store_true();
  add.opt({"--note"});
  add.opt({"--id"});
  // These are options of which one rule can use just one, written as cmd_add reads them, with
  // underscores for hyphens. Giving none is not refused here; cmd_add reports that with its own
  // message. A new kind of rule belongs in both lists.
  if (tw.day)
    add.groups.push_back({false, {"above", "below", "stop", "target", "pct", "opening_bell", "at", "from_plan"}});
  else
    add.groups.push_back({false, {"above", "below", "stop", "pct", "opening_bell"}});

  vove::Parser& list = p.sub("list");
  list.help = "list the rules";
  list.opt({"--rules"}).def("trader/alerts.json");
  list.opt({"--state"}).def("trader/state/alerts.json");

  vove::Parser& reset = p.sub("reset");
  reset.help = "re-arm a rule that rang";
  reset.pos("id");
  reset.opt({"--state"}).def("trader/state/alerts.json");
}

}  // namespace

// Without an indent the JSON stays on one line, and line breaks inside strings come out escaped,
// so each rule takes one line of output.
std::string one_line(const Val& v) { return vove::dumps(v); }

// The fallback covers an empty path, a missing file and anything that is not a regular file, such
// as a directory. A file that exists but is too large or malformed is an error instead: treated as
// empty, it would be overwritten by the next write.
Val read_json(const Twin& tw, const std::string& path, const Val& fallback) {
  if (path.empty()) return fallback;
  struct stat st {};
  if (::stat(vove::locked_target(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
  // The size is tested before the text is read into memory. A file of exactly 64 MiB still passes.
  if (st.st_size > MAX_JSON) tw.fail(path + " is larger than 64 MiB");
  std::string text = vove::read_text(path, false, false);
  try {
    return vove::loads(text);
  } catch (const vove::JSONDecodeError& e) {
    tw.fail(path + " is not valid JSON: " + e.what());
  }
}

void write_json(const std::string& path, const Val& value) {
  // Whole file or nothing: a crash mid-write never leaves half a rules, state
  // or prices file.
  trader_budget::write_json_file(path, value, true);
}

// Parses the arguments and hands them to one command, whose return value is the exit status. The
// twin decides which options exist and is passed on to each command.
int run(const Twin& tw, const std::vector<std::string>& argv) {
  vove::Parser p;
  build_parser(tw, p);
  Val args = vove::parse_args(p, argv);
  std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "alerts")));
    return 1;
  }
  if (cmd == "clock") return cmd_clock(tw, args);
  if (cmd == "quote") return cmd_quote(tw, args);
  if (cmd == "check") return cmd_check(tw, args);
  if (cmd == "add") return cmd_add(tw, args);
  if (cmd == "list") return cmd_list(tw, args);
  // Reset has no test of its own and takes whatever is left, so a new subcommand needs its line
  // above this one or it would run as a reset.
  return cmd_reset(tw, args);
}

}  // namespace vevazizov::alerts_core
