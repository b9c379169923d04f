// The ticket commands: show, approve, decline, result, fill, log and the
// day-trade flatten, with the portfolio fill they share.
#include <algorithm>
#include <cmath>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/risk.h"
#include "tools/vevazizov/trading/tickets_core.h"

namespace vevazizov::tickets_core {

using vove::Val;

namespace {

// Runs the ticket subcommands: it parses the arguments, loads the orders, risk verdicts and
// decision log, and carries out one command per run. A ticket goes from show to approve to result.
// The approval is stored in the log under the order's fingerprint and the day, and result looks it
// up by those two. Fills change the portfolio through one shared routine, called from result or
// directly from fill. Commands that record a decision or a fill hold file locks from before the
// read until after the write. The number a command returns reports its outcome.
struct TicketCard {
  std::string text;
  // Carried along with the text so that cmd_show can choose its return value without working out
  // the status a second time.
  bool ready = false;
};

// The dump spans several lines, so it is split and every line gets the prefix; putting it in front
// of the whole text would indent the first line alone.
std::string json_block(const Val& v, const std::string& prefix) {
  vove::DumpOpts o;
  o.indent = 2;
  std::vector<std::string> lines = vove::split(vove::dumps(v, o), "\n");
  for (std::string& l : lines) l = prefix + l;
  return vove::join(lines, "\n");
}

std::string json2(const Val& v) {
  vove::DumpOpts o;
  o.indent = 2;
  return vove::dumps(v, o);
}

// Lines quote the broker's files: control bytes escaped.
void line(const std::string& s) { vove::out(vove::control_escape_text(s) + "\n"); }

std::string place_by_hand(const std::string& broker) {
  return broker == "ibkr" ? "your Interactive Brokers account" : "your broker's app or website";
}

// Builds the text card for one order. Its status is worked out once and supplies the status line,
// the risk warnings and the closing prompt, so these cannot contradict each other.
TicketCard render(const Twin& tw, const Val& order, long long index, long long count, const Val& config, const Val& risk,
                  const Val& log, const std::string& today) {
  TicketStatus st = status_of(tw, order, risk, log, today);
  std::string broker = broker_of(config);
  std::vector<std::string> lines;
  lines.push_back("ORDER " + std::to_string(index) + " of " + std::to_string(count) + ", " +
                  (paper_of(config) ? "PAPER account" : "LIVE ACCOUNT, REAL MONEY") + ", " + broker_name(broker));
  if (tw.day)
    for (const std::string& p : plain_parts(order)) lines.push_back("  " + p);
  else
    lines.push_back("  " + plain(tw, order));
  Val why = vove::dget(order, "why");
  if (vove::truthy(why)) {
    // A reason that is not text raises a TypeError in Python's wording instead of being converted
    // silently.
    if (!why.is_str())
      throw vove::PyErr("TypeError", std::string("can only concatenate str (not \"") + vove::type_name(why) + "\") to str");
    lines.push_back("  why: " + why.s);
  }
  lines.push_back("  " + st.text);
  if (vove::truthy(st.risk_row))
    for (const Val& w : vove::iter(vove::dget(st.risk_row, "warnings", Val::list())))
      lines.push_back("  note: " + vove::pystr(w));
  // With this broker the card shows the exact input for the order tool. With the others the user
  // places the order by hand, so the card says where and makes clear that nothing is sent from
  // here.
  if (broker == "alpaca") {
    lines.push_back("  Z.O.L.V.A AI will call place_stock_order with exactly:");
    lines.push_back(json_block(tool_input(order), "    "));
    if (tw.day && is_bracket(order)) {
      lines.push_back("  Alpaca places the entry, then the stop-loss and the take-profit as two orders");
      lines.push_back("  that cancel each other: when one fills, the other is canceled.");
    }
  } else {
    lines.push_back("  Place this order yourself in " + place_by_hand(broker) + ", exactly as shown.");
    lines.push_back("  Z.O.L.V.A AI does not send it; it only goes to the market after you submit it there.");
  }
  // The invitation to answer "yes" appears on ready tickets alone; cmd_approve tests the same
  // status again before it records one.
  if (st.ready) {
    lines.push_back("  Reply \"yes\" to place this one order, or \"no\" to skip it.");
    if (broker == "alpaca")
      lines.push_back("  Z.O.L.V.A AI's Money action card then asks again: Allow places it, Deny stops it.");
  }
  return {vove::join(lines, "\n"), st.ready};
}

// The machine-readable counterpart of render, built from the same status call, so both views agree
// on whether an order is ready.
Val ticket_json(const Twin& tw, const Val& order, long long index, const Val& config, const Val& risk, const Val& log,
                const std::string& today) {
  TicketStatus st = status_of(tw, order, risk, log, today);
  Val j = vove::obj({{"index", Val(index)},
                     {"ready", Val(st.ready)},
                     {"status", Val(st.text)},
                     {"plain", Val(plain(tw, order))},
                     {"fingerprint", Val(trader_risk::fingerprint(order))},
                     {"paper", Val(paper_of(config))},
                     {"broker", vove::dget(config, "broker", Val("alpaca"))},
                     {"tool", Val("place_stock_order")},
                     {"tool_input", tool_input(order)},
                     {"why", vove::dget(order, "why", Val(""))}});
  if (tw.day) {
    // The maximum loss may be absent and is then written as null, which keeps it distinct from a
    // loss of 0.
    auto [ml, stop] = max_loss(order);
    j.d->set("bracket", is_bracket(order));
    j.d->set("max_loss", ml ? Val(*ml) : Val());
    j.d->set("stop", stop);
  }
  return j;
}

int cmd_show(const Twin& tw, const Val& args) {
  Loaded L = load_(tw, args);
  std::vector<std::pair<long long, Val>> chosen;
  Val idx = vove::get(args, "index");
  bool one = vove::truthy(idx);
  if (one)
    chosen.push_back({idx.i, pick(tw, L.orders, idx)});
  else
    for (size_t i = 0; i < L.orders.size(); i++) chosen.push_back({(long long)i + 1, L.orders[i]});
  // Tracks whether at least one of the chosen tickets is ready, which becomes the return value
  // below.
  bool any_ready = false;
  if (vove::B(args, "json")) {
    Val all = Val::list();
    for (const auto& [i, o] : chosen) {
      Val j = ticket_json(tw, o, i, L.config, L.risk, L.log, L.today);
      if (vove::B(j, "ready")) any_ready = true;
      all.l->push_back(j);
    }
    // One chosen index prints a single object; without an index the output is a list, even when it
    // holds one ticket.
    vove::out(json2(one ? (*all.l)[0] : all) + "\n");
  } else {
    std::vector<std::string> cards;
    for (const auto& [i, o] : chosen) {
      TicketCard c = render(tw, o, i, (long long)L.orders.size(), L.config, L.risk, L.log, L.today);
      any_ready = any_ready || c.ready;
      cards.push_back(c.text);
    }
    line(vove::join(cards, "\n\n"));
    line("\nOne order at a time: a yes covers one ticket, never the batch. Education and tooling, not financial advice.");
  }
  // A return of 1 does not mean that printing failed: the tickets were shown, but none of them is
  // ready for a yes.
  return any_ready ? 0 : 1;
}

// Decisions are recorded for the real day only: a yes or a result under a
// pretended date would escape today's duplicate and daily limits.
void real_day_only(const Twin& tw, const Val& args) {
  // Without a --today argument there is no pretended date to check.
  if (!vove::truthy(vove::get(args, "today"))) return;
  std::string today = vove::S(args, "today");
  long long now = vove::now_us();
  // The offset is in hours and 3600000000 is the microseconds in one hour. Shifting first and then
  // cutting to whole days gives the New York date: 02:00 UTC at an offset of -4 is 22:00 on the
  // day before.
  long long n = now + (long long)ridovuri_alerts::eastern_offset(now) * 3600000000LL;
  std::string real = tw.day ? trader_alerts::day_iso((long long)std::floor((double)n / 86400000000.0)) : vove::today_iso();
  if (today != real) tw.fail("--today " + today + " is not today (" + real + "); a decision is recorded for today only");
}

// Records a yes after a chain of checks: the real day, a ready status, a fresh risk check for
// day-trade entries, and a reply that parse_yes accepts. Nothing is written until they have
// passed.
int cmd_approve(const Twin& tw, const Val& args) {
  real_day_only(tw, args);
  // Taken before the log is loaded and held until the function returns. If the log were read
  // first, another run could add a record that the later write would erase.
  const vove::LockFile lock = lock_state(tw, vove::S(args, "state"));
  Loaded L = load_(tw, args);
  Val idx = vove::get(args, "index");
  Val ticket = pick(tw, L.orders, idx);
  long long index = idx.i;
  TicketStatus st = status_of(tw, ticket, L.risk, L.log, L.today);
  if (!st.ready) tw.fail("order " + std::to_string(index) + " is not ready: " + st.text);
  // The extra time checks cover day-trade entries. An order of another kind, such as one that
  // closes a position, is not held up by them.
  if (tw.day && vove::pystr(kind_of(ticket, st.risk_row)) == "entry") {
    // An entry's verdict holds for the moment it was checked: the window,
    // the price and the day's counts move on after it.
    std::optional<long long> checked = vove::fromiso_us(vove::replace_all(vove::S(L.risk, "checked_at"), "Z", "+00:00"));
    // 900 seconds is 15 minutes. A check time that cannot be parsed is treated like an old one, so
    // a verdict of unknown age does not pass.
    if (!checked || (double)(vove::now_us() - *checked) / 1e6 > 900)
      tw.fail("order " + std::to_string(index) + " was checked more than 15 minutes ago (" + vove::S(L.risk, "checked_at") +
              "); run ridovuri-risk check again before the yes");
    // The defaults come first and the user's config overwrites them key by key, so a partial
    // config still gives the window check a full set of limits.
    Val cfg = ridovuri_risk::defaults();
    if (L.config.is_dict())
      for (const auto& [k, v] : L.config.d->items) cfg.d->set(k, v);
    long long local = L.now + (long long)ridovuri_alerts::eastern_offset(L.now) * 3600000000LL;
    auto window = ridovuri_risk::window_check(local, cfg);
    // The first member of the result lists reasons for refusal. An empty list means that the
    // window is open, and otherwise the first reason is shown.
    if (!window.first.empty()) tw.fail("order " + std::to_string(index) + " is not ready: " + window.first[0]);
  }
  // The symbols of the whole batch go to parse_yes along with this ticket, so the reply can be
  // judged against the other orders too.
  std::vector<Val> symbols;
  for (const Val& o : L.orders) symbols.push_back(vove::dget(o, "symbol", Val("")));
  std::string reply = vove::S(args, "reply");
  auto [ok, message] = parse_yes(tw, reply, ticket, symbols);
  // An unclear reply is an expected outcome, not an error: it asks for a new answer, returns 1 and
  // leaves the log as it was.
  if (!ok) {
    line("Not recorded: " + message + ". Ask the user again with the ticket for order " + std::to_string(index) + ".");
    return 1;
  }
  Val rec = Val::dict();
  rec.d->set("at", tw.day ? ny_iso(L.now) : local_at());
  rec.d->set("date", L.today);
  rec.d->set("index", Val(index));
  // cmd_result uses this value and the date to find the approval. If the order is edited so that
  // its fingerprint changes, the yes no longer applies to it.
  rec.d->set("fingerprint", trader_risk::fingerprint(ticket));
  rec.d->set("symbol", vove::upper(vove::pystr(vove::dget(ticket, "symbol", Val("")))));
  rec.d->set("side", vove::dget(ticket, "side"));
  // cmd_result copies these day-trade figures from the approval into the result record, so they
  // are kept as they stood when the user agreed.
  if (tw.day) {
    auto [ml, stop] = max_loss(ticket);
    rec.d->set("qty", vove::dget(ticket, "qty"));
    rec.d->set("kind", kind_of(ticket, st.risk_row));
    rec.d->set("max_loss", ml ? Val(*ml) : Val());
    rec.d->set("stop", stop);
  }
  rec.d->set("plain", plain(tw, ticket));
  rec.d->set("status", "approved");
  rec.d->set("reply", vove::get(args, "reply"));
  rec.d->set("paper", paper_of(L.config));
  rec.d->set("broker", vove::dget(L.config, "broker", Val("alpaca")));
  append_rec(L.log, rec);
  // The log is saved before the next step is printed, so the user is told to go on only once the
  // yes is on file.
  write_json(vove::S(args, "state"), L.log);
  line("Recorded your yes for order " + std::to_string(index) + ": " + plain(tw, ticket) + ".");
  std::string broker = broker_of(L.config);
  std::string then = "Then: ticket result --index " + std::to_string(index) + " --status placed|denied|failed";
  if (broker == "alpaca") {
    line("Now call place_stock_order with exactly:");
    line(json2(tool_input(ticket)));
    line("Z.O.L.V.A AI's Money action card shows Allow / Deny. " + then);
  } else {
    line("Now place it yourself in " + place_by_hand(broker) + ", exactly as shown. " + then);
  }
  return 0;
}

// A refusal needs no ready status and no particular wording: with no reply given, "no" is stored.
// The record has the same fingerprint and date members as an approval.
int cmd_decline(const Twin& tw, const Val& args) {
  const vove::LockFile lock = lock_state(tw, vove::S(args, "state"));
  Loaded L = load_(tw, args);
  Val idx = vove::get(args, "index");
  Val order = pick(tw, L.orders, idx);
  Val rec = vove::obj({{"at", Val(tw.day ? ny_iso(L.now) : local_at())},
                       {"date", Val(L.today)},
                       {"index", idx},
                       {"fingerprint", Val(trader_risk::fingerprint(order))},
                       {"symbol", Val(vove::upper(vove::pystr(vove::dget(order, "symbol", Val("")))))},
                       {"side", vove::dget(order, "side")},
                       {"plain", Val(plain(tw, order))},
                       {"status", Val("declined")},
                       {"reply", vove::truthy(vove::get(args, "reply")) ? vove::get(args, "reply") : Val("no")}});
  append_rec(L.log, rec);
  write_json(vove::S(args, "state"), L.log);
  line("Recorded: you said no to order " + std::to_string(idx.i) + " (" + plain(tw, order) + "). Nothing was sent.");
  return 0;
}

// A fill applied to the portfolio; with `dry` everything is checked and
// nothing written, so that a command can refuse a fill before it logs.
Val apply_fill(const Twin& tw, const std::string& path, const Val& config, const std::string& symbol,
               const std::string& side, const std::string& qty, const std::string& price, const std::string& date,
               bool dry = false) {
  // A first fill may come before a portfolio exists. It then starts with the configured budget as
  // cash and no positions; without a budget there is no opening balance, and the command stops.
  Val pf = read_json(tw, path, "portfolio", false);
  if (pf.is_none()) {
    Val budget = vove::dget(config, "budget");
    if (!vove::truthy(budget)) tw.fail("no " + path + " yet and no budget in the config to start it from");
    pf = vove::obj({{"cash", Val(vove::to_float(budget))}, {"positions", Val::list()}});
  }
  if (!pf.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(pf) + "' object has no attribute 'setdefault'");
  std::string SYM = vove::upper(symbol);
  // The quantity and price arrive as the text typed on the command line, so this conversion is
  // where they become numbers.
  double Q = vove::to_float(Val(qty)), P = vove::to_float(Val(price));
  // A NaN, infinite, zero or negative fill would book money out of nothing.
  if (!(Q > 0) || !(P > 0) || !std::isfinite(Q) || !std::isfinite(P)) tw.fail("a fill needs a positive qty and price");
  // Rounded to cents once and used for both the lot and the cash, so the two move by the same
  // amount: 8 shares at 12.345 give 98.76.
  double COST = vove::round_n(Q * P, 2);
  if (!pf.d->has("positions")) pf.d->set("positions", Val::list());
  Val positions = *pf.d->get("positions");
  if (!positions.is_list())
    throw vove::PyErr("TypeError", std::string("'") + vove::type_name(positions) + "' object is not iterable");
  // Holds the matching entry itself, not a separate record: the changes made through it below are
  // what ends up in the saved portfolio. If the symbol occurs more than once, the last entry is
  // used.
  Val pos;
  for (const Val& e : *positions.l)
    if (vove::upper(vove::pystr(vove::dget(e, "ticker", Val("")))) == SYM) pos = e;
  // The code after each call goes on to use the lots as a list of objects, so it depends on
  // tw.fail not returning.
  auto malformed = [&]() { tw.fail(path + " holds a position of " + SYM + " whose lots are not a list of objects"); };
  if (side == "buy") {
    if (pos.is_none()) {
      pos = vove::obj({{"ticker", Val(SYM)}, {"shares", Val(0.0)}, {"lots", Val::list()}});
      // The new position is added to the list first and filled in afterwards; its lots, shares and
      // cash are then handled by the same lines as an existing position.
      positions.l->push_back(pos);
    }
    if (!pos.d->has("lots")) pos.d->set("lots", Val::list());
    Val lots = *pos.d->get("lots");
    if (!lots.is_list()) malformed();
    lots.l->push_back(vove::obj({{"id", Val(SYM + "-" + std::to_string(lots.l->size() + 1))},
                                 {"date", Val(date)},
                                 {"shares", Val(Q)},
                                 {"cost", Val(COST)}}));
    // The position's own share count is kept beside the lots, and the sell branch checks against
    // this count, so both must move together.
    pos.d->set("shares", vove::round_n(vove::to_float(pos.d->at("shares", Val(0))) + Q, 6));
    pf.d->set("cash", vove::round_n(vove::to_float(pf.d->at("cash", Val(0))) - COST, 2));
  } else {
    double held = pos.is_none() ? 0 : vove::to_float(pos.d->at("shares", Val(0)));
    // Refuses to sell more than is held, with a tolerance for rounding. This runs before the lots
    // are touched, so a refused sale changes nothing.
    if (pos.is_none() || Q > held + 1e-9) {
      std::string qtext = tw.day ? vove::pystr(str_num(Val(Q))) : vove::repr(Val(Q));
      std::string htext = pos.is_none() ? "0" : vove::pystr(pos.d->at("shares", Val(0)));
      tw.fail("cannot record selling " + qtext + " " + SYM + ": the portfolio holds " + htext);
    }
    Val lotsv = pos.d->at("lots", Val::list());
    if (!lotsv.is_none() && !lotsv.is_list()) malformed();
    // A position without lots can still be sold: the list is empty, no lot is reduced, and just
    // the share count and the cash change.
    std::vector<Val> lots = lotsv.is_list() ? *lotsv.l : std::vector<Val>{};
    for (const Val& l : lots)
      if (!l.is_dict()) malformed();
    // A second list in date order decides which lots are sold first, while "lots" keeps the file's
    // order for saving. Dates compare as text, which matches calendar order for the YYYY-MM-DD
    // form that cmd_fill insists on.
    std::vector<Val> sorted = lots;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Val& a, const Val& b) {
      return vove::pystr(a.d->at("date", Val(""))) < vove::pystr(b.d->at("date", Val("")));
    });
    double left = Q;
    if (!sorted.empty() && left > 1e-9)
      for (size_t k = 0; k < sorted.size(); k++) {
        Val& lot = sorted[k];
        double S = vove::to_float(lot.d->at("shares")), C = vove::to_float(lot.d->at("cost"));
        double take = std::min(S, left);
        // Removes the sold part at the lot's average cost. With 10 shares costing 1000 and 4
        // taken, 1000 - 100 * 4 leaves 600, and the next line leaves 6 shares. A lot with zero
        // shares keeps its cost, which avoids dividing by zero.
        lot.d->set("cost", vove::round_n(S != 0 ? C - (C / S) * take : C, 2));
        lot.d->set("shares", vove::round_n(S - take, 6));
        if (k + 1 == sorted.size()) break;
        left -= take;
        // Stops at rounding dust, so the next lot is not touched for a meaningless remainder.
        if (left <= 1e-9) break;
      }
    // Goes through the original order and sees the reduced amounts, since the sorted list refers
    // to the same lot objects. Lots that are used up drop out here.
    Val kept = Val::list();
    for (const Val& l : lots)
      if (vove::to_float(l.d->at("shares")) > 1e-9) kept.l->push_back(l);
    pos.d->set("lots", kept);
    double after = vove::round_n(held - Q, 6);
    pos.d->set("shares", after);
    // A position that is sold out is removed from the list. It is found by object identity and not
    // by ticker, so another entry with the same symbol is not deleted by mistake.
    if (after <= 1e-9)
      for (size_t k = 0; k < positions.l->size(); k++)
        if ((*positions.l)[k].d.get() == pos.d.get()) {
          positions.l->erase(positions.l->begin() + (long)k);
          break;
        }
    pf.d->set("cash", vove::round_n(vove::to_float(pf.d->at("cash", Val(0))) + COST, 2));
  }
  // A dry run has gone through every check and change above on a copy read from disk, so skipping
  // the write is enough to leave the portfolio file as it was.
  if (!dry) write_json(path, pf);
  return pf;
}

// Appends a "filled" record to the decision log. It reads the log from disk again because
// cmd_result has just saved its own record there, and writing an older copy would lose it. The
// caller holds the lock.
void log_fill(const Twin& tw, const std::string& state_path, long long now, const std::string& date,
              const std::string& symbol, const std::string& side, const std::string& qty, const std::string& price) {
  Val state = load_state(tw, state_path);
  double Q = vove::to_float(Val(qty)), P = vove::to_float(Val(price));
  // The quantity is logged as text and the price as a number. There is no index or fingerprint,
  // because a fill may be entered without a ticket; cmd_log prints blanks in that place.
  std::string q = vove::pystr(str_num(Val(Q)));
  std::string sym = vove::upper(symbol);
  Val rec = vove::obj({{"at", Val(ny_iso(now))},
                       {"date", Val(date)},
                       {"status", Val("filled")},
                       {"symbol", Val(sym)},
                       {"side", Val(side)},
                       {"qty", Val(q)},
                       {"price", Val(P)},
                       {"plain", Val(vove::upper(side) + " " + q + " " + sym + " at " + vove::fmt_f(P, 2))}});
  append_rec(state, rec);
  write_json(state_path, state);
}

// Records what became of an approved order and, if the fill is known, books it. The order of work
// matters: locks, approval, trial fill, result record, and the real fill last.
int cmd_result(const Twin& tw, const Val& args) {
  real_day_only(tw, args);
  // Portfolio, then broker state, as fill and trader-tax take them: no two runs each hold one.
  const vove::LockFile plock = lock_state(tw, vove::S(args, "portfolio"));
  const vove::LockFile lock = lock_state(tw, vove::S(args, "state"));
  Loaded L = load_(tw, args);
  Val idx = vove::get(args, "index");
  Val order = pick(tw, L.orders, idx);
  std::string fp = trader_risk::fingerprint(order);
  // The record must be from today and belong to this exact order. It must also still say
  // "approved", so an order whose result is already logged does not get a second one.
  Val appr = latest(L.log, fp, L.today);
  // No record today is no approval: the lookup gives nothing, not a record.
  Val s = vove::truthy(appr) ? vove::dget(appr, "status") : Val();
  if (!vove::truthy(appr) || !s.is_str() || s.s != "approved")
    tw.fail("order " + std::to_string(idx.i) + " has no yes recorded today; a result can only follow an approval");
  std::string status = vove::S(args, "status");
  std::string sym = vove::pystr(vove::dget(appr, "symbol")), side = vove::pystr(vove::dget(appr, "side"));
  // A fill needs the status "placed" and both the quantity and the price. With just one of the
  // two, nothing is booked and the user gets the reminder further down.
  bool fill = status == "placed" && vove::truthy(vove::get(args, "filled_qty")) && vove::truthy(vove::get(args, "filled_price"));
  std::string ppath = vove::S(args, "portfolio");
  // The fill is checked before the result is logged, so that a mistyped fill
  // leaves the ticket open for another result instead of half recorded.
  if (fill)
    apply_fill(tw, ppath, L.config, sym, side, vove::S(args, "filled_qty"), vove::S(args, "filled_price"), L.today, true);
  Val rec = Val::dict();
  rec.d->set("at", tw.day ? ny_iso(L.now) : local_at());
  rec.d->set("date", L.today);
  rec.d->set("index", idx);
  rec.d->set("fingerprint", fp);
  // The symbol, side and wording come from the approval, so the log repeats what the user agreed
  // to.
  rec.d->set("symbol", vove::dget(appr, "symbol"));
  rec.d->set("side", vove::dget(appr, "side"));
  rec.d->set("plain", vove::dget(appr, "plain"));
  rec.d->set("status", status);
  // Carries the day-trade figures over to the result. cmd_log prints the maximum loss from
  // "placed" records, so it would disappear from the listing without this copy.
  if (tw.day)
    for (const char* k : {"qty", "kind", "max_loss", "stop"})
      if (!vove::dget(appr, k).is_none()) rec.d->set(k, vove::dget(appr, k));
  if (vove::truthy(vove::get(args, "broker_id"))) rec.d->set("broker_order_id", vove::get(args, "broker_id"));
  if (vove::truthy(vove::get(args, "note"))) rec.d->set("note", vove::get(args, "note"));
  append_rec(L.log, rec);
  write_json(vove::S(args, "state"), L.log);
  line("Recorded order " + std::to_string(idx.i) + " as " + status + ".");
  if (fill) {
    // The same call as the trial above, now with writing. The portfolio lock has been held since
    // before the trial, so other runs that take it cannot have changed the file in between.
    apply_fill(tw, ppath, L.config, sym, side, vove::S(args, "filled_qty"), vove::S(args, "filled_price"), L.today);
    if (tw.day)
      log_fill(tw, vove::S(args, "state"), L.now, L.today, sym, side, vove::S(args, "filled_qty"), vove::S(args, "filled_price"));
    line("Added the fill to " + ppath + ".");
  } else if (status == "placed") {
    line(std::string(tw.day ? "When it fills, record it: ticket fill --symbol " : "When it fills, record it for trader-tax: ticket fill --symbol ") +
         sym + " --side " + side + " --qty Q --price P");
    // A bracket entry still has its exit orders waiting at the broker, and the sell that comes
    // from them has to be entered as a separate fill.
    Val kind = vove::dget(appr, "kind");
    if (tw.day && kind.is_str() && kind.s == "entry" && is_bracket(order))
      line("When the stop-loss or the take-profit fills later, record that sell the same way.");
  }
  return 0;
}

// Books a fill by hand, without looking for a ticket or an approval, which also covers sells that
// the broker triggers later. The portfolio is updated first, and the day tool then logs the fill.
int cmd_fill(const Twin& tw, const Val& args) {
  Val settings = vove::orv(read_json(tw, vove::S(args, "config"), "config", false), Val::dict());
  long long now = 0;
  std::string date;
  // The day tool takes its default date from New York time, and a given --now moves that default
  // along with it. The other tool uses the date from today_iso.
  if (tw.day) {
    now = parse_now(tw, vove::get(args, "now"));
    date = vove::truthy(vove::get(args, "date"))
               ? vove::S(args, "date")
               : trader_alerts::day_iso((long long)std::floor(
                     (double)(now + (long long)ridovuri_alerts::eastern_offset(now) * 3600000000LL) / 86400000000.0));
  } else {
    date = vove::truthy(vove::get(args, "date")) ? vove::S(args, "date") : vove::today_iso();
  }
  // Lots are sold oldest first by their date text: it must be a date.
  if (!is_ymd(date)) tw.fail("--date wants a date like 2026-10-19");
  std::string sym = vove::S(args, "symbol"), side = vove::S(args, "side"), qty = vove::S(args, "qty"), price = vove::S(args, "price");
  std::string ppath = vove::S(args, "portfolio");
  // Portfolio, then broker state, as result and trader-tax take them: no two runs each hold one.
  const vove::LockFile plock = lock_state(tw, ppath);
  // Only the day tool writes the fill to the state file. The other one gets an empty lock object,
  // which keeps a single declaration for both.
  const vove::LockFile slock = tw.day ? lock_state(tw, vove::S(args, "state")) : vove::LockFile();
  Val pf = apply_fill(tw, ppath, settings, sym, side, qty, price, date);
  if (tw.day) log_fill(tw, vove::S(args, "state"), now, date, sym, side, qty, price);
  line("Recorded " + side + " " + qty + " " + vove::upper(sym) + " at " + money(Val(price)) + " on " + date +
       (tw.day ? " in " + ppath : std::string()) + ". Cash now " + money(pf.d->at("cash")) + ".");
  return 0;
}

// Prints the logged decisions for one day, or for all days with --all. Finding none returns 1, so
// a calling script can tell an empty log from a printed one.
int cmd_log(const Twin& tw, const Val& args) {
  Val log = load_state(tw, vove::S(args, "state"));
  std::string today;
  if (tw.day)
    today = clock_(tw, args).second;
  else
    today = vove::truthy(vove::get(args, "today")) ? vove::S(args, "today") : vove::today_iso();
  bool all = vove::B(args, "all");
  std::vector<Val> shown;
  for (const Val& r : vove::iter(vove::dget(log, "orders", Val::list())))
    if (all || ridovuri_risk::rec_day(r) == today) shown.push_back(r);
  if (shown.empty()) {
    line(std::string("No decisions recorded") + (all ? "" : " today") + ".");
    return 1;
  }
  long long placed = 0;
  for (const Val& r : shown) {
    auto g = [&](const char* k) { return vove::dget(r, k); };
    std::string st = vove::pystr(g("status"));
    std::string l = vove::pystr(g("at"));
    // Fills in the day tool have no index. Four blanks take the place of "  #1", so the status
    // column stays aligned with single-digit tickets.
    if (tw.day)
      l += g("index").is_none() ? std::string("    ") : std::string("  #") + vove::pystr(g("index"));
    else
      l += std::string("  #") + vove::pystr(g("index"));
    l += ' ';
    // Nine characters hold "approved" and "declined" with room to spare, so the descriptions start
    // in the same column.
    l += vove::ljust(st, 9);
    l += ' ';
    l += vove::pystr(g("plain"));
    // Approvals and refusals show the user's own words; result and fill records do not store a
    // reply.
    if (vove::truthy(g("reply")) && (st == "approved" || st == "declined")) l += " reply \"" + vove::pystr(g("reply")) + "\"";
    if (tw.day && !g("max_loss").is_none() && st == "placed") l += " max loss " + money(g("max_loss"));
    if (vove::truthy(g("broker_order_id"))) l += " id " + vove::pystr(g("broker_order_id"));
    line(l);
    if (g("status").is_str() && g("status").s == "placed") placed++;
  }
  line(std::to_string(placed) + " placed" + (all ? "" : " today") + ".");
  return 0;
}

// Writes a single market sell for the whole holding as a new proposal. It sends nothing and
// records no yes: the ticket still goes through the risk check and approval like the others.
int cmd_flatten(const Twin& tw, const Val& args) {
  Val settings = vove::orv(read_json(tw, vove::S(args, "config"), "config", false), Val::dict());
  std::string sym = vove::upper(vove::strip(vove::S(args, "symbol")));
  auto [now, today] = clock_(tw, args);
  std::string source = "the broker, get_open_position";
  double qty = 0;
  std::string ppath = vove::S(args, "portfolio");
  // Tests whether the option was given, not whether its value is non-zero. A --qty of 0 is
  // therefore refused below instead of quietly falling back to the portfolio.
  bool qty_given = !vove::get(args, "qty").is_none();
  if (qty_given) {
    std::optional<double> q;
    // Text that is not a number leaves q empty, so it gets the same plain message as zero,
    // negative and infinite values.
    try {
      q = vove::to_float(vove::get(args, "qty"));
    } catch (const vove::PyErr&) {
    }
    if (!q || !(*q > 0) || !std::isfinite(*q)) tw.fail("--qty wants the number of shares you hold, like --qty 8");
    qty = *q;
  } else {
    Val pf = vove::orv(read_json(tw, ppath, "portfolio", false), Val::dict());
    std::vector<double> counts;
    for (const Val& p : vove::iter(vove::dget(pf, "positions", Val::list()))) {
      Val t = vove::orv(vove::dget(p, "ticker"), vove::orv(vove::dget(p, "symbol"), Val("")));
      if (vove::upper(vove::pystr(t)) != sym) continue;
      // The "shares" member wins over "qty" when it is present, even if its value turns out to be
      // unusable.
      Val v = p.d->has("shares") ? *p.d->get("shares") : vove::dget(p, "qty");
      double x = 0;
      try {
        x = vove::to_float(v);
      } catch (const vove::PyErr&) {
      }
      // An unreadable or non-finite count adds 0. If nothing usable remains, the check below stops
      // the command and points to the broker.
      if (!std::isfinite(x)) x = 0;
      counts.push_back(x);
    }
    // Neumaier's compensated sum: c collects the low digits that each addition loses. For 1e16, 1
    // and -1e16 a plain loop ends at 0; here the lost 1 is kept in c and added at the end, giving
    // 1.
    double s = 0, c = 0;
    for (double x : counts) {
      double t = s + x;
      c += std::fabs(x) <= std::fabs(s) ? (s - t) + x : (x - t) + s;
      s = t;
    }
    if (c != 0 && std::isfinite(c)) s += c;
    qty = s;
    source = ppath;
    // Reached when the quantity comes from the portfolio. The file may be out of date, so the
    // message sends the user to the broker instead of claiming that nothing is held.
    if (qty <= 1e-9)
      tw.fail("nothing to flatten: no " + sym + " shares in " + ppath + ". Check the broker (get_open_position " + sym +
              ") and pass --qty if you do hold some");
  }
  Val plan = vove::orv(read_json(tw, vove::S(args, "plan"), "plan", false), Val::dict());
  // The plan's closing time counts only if the plan is for this symbol. Otherwise the config's
  // time is used, and after that 15:55.
  Val pfb = vove::upper(vove::pystr(vove::dget(plan, "symbol", Val("")))) == sym ? vove::dget(plan, "flat_by") : Val();
  std::string flat_by = vove::pystr(vove::orv(pfb, vove::orv(vove::dget(settings, "flat_by"), Val("15:55"))));
  Val order = vove::obj({{"symbol", Val(sym)},
                         {"side", Val("sell")},
                         {"qty", str_num(Val(qty))},
                         {"type", Val("market")},
                         {"time_in_force", Val("day")},
                         {"why", Val("flat by " + flat_by + " New York: closes the " + sym +
                                     " day trade before the close (qty from " + source + ")")}});
  std::string opath = vove::S(args, "orders");
  Val old = read_json(tw, opath, "orders", false);
  long long count = 0;
  if (old.is_dict()) {
    Val o = old.d->at("orders");
    // Used just for the closing message, which says how many proposals were replaced. An "orders"
    // member that is not a list is counted too: members for an object, characters for a text.
    count = o.is_list() ? (long long)o.l->size() : o.is_dict() ? (long long)o.d->size() : o.is_str() ? (long long)vove::cplen(o.s) : 0;
    // A ticket the user said yes to and whose result is not in yet would
    // lose its order here; its result must be recorded first.
    Val log = load_state(tw, "trader/state/broker.json");
    Val list = old.d->at("orders");
    if (list.is_list())
      for (size_t i = 0; i < list.l->size(); i++) {
        // Looks up every earlier order by its fingerprint for today. A declined order, or one
        // whose result is in, may be overwritten; an approved one stops the command, since
        // cmd_result could no longer find it in the file.
        Val rec = latest(log, trader_risk::fingerprint((*list.l)[i]), today);
        if (!vove::truthy(rec)) continue;
        Val st = vove::dget(rec, "status");
        if (st.is_str() && st.s == "approved")
          tw.fail("order " + std::to_string(i + 1) + " of " + opath + " is approved and waiting for its result; record it "
                  "first (ticket result --index " + std::to_string(i + 1) + " --status placed|denied|failed)");
      }
  }
  // A complete new document with this one order, not an addition to the old list. Its status is
  // "proposed", so writing it approves nothing.
  Val doc = vove::obj({{"created_by", Val("trader-broker")},
                       {"created_at", Val(trader_alerts::strf(now, true))},
                       {"status", Val("proposed")},
                       {"paper", Val(paper_of(settings))},
                       {"note", Val("Flatten ticket. Nothing is placed until viride-diro passes it and you say yes in the chat.")},
                       {"source", Val("ticket flatten " + sym + " on " + today)},
                       {"orders", Val::list({order})}});
  write_json(opath, doc);
  line("Flatten " + sym + ": " + plain(tw, order) + " (flat by " + flat_by + " New York).");
  std::string wrote = "Wrote it to " + opath;
  if (count != 0) wrote += " (it replaced " + std::to_string(count) + " earlier proposal" + (count == 1 ? "" : "s") + ")";
  line(wrote + ".");
  // A quantity given by the user is taken as checked with the broker. One read from the portfolio
  // may be stale, so the user is asked to compare it first.
  if (!qty_given)
    line("The qty comes from " + ppath + ". Check it against get_open_position " + sym + " before you say yes.");
  line("Next:");
  line("  1. viride-diro: the risk check. A sell that only closes what you hold is never blocked by the daily");
  line("     limits or the entry window.");
  line("  2. ticket show, then the user's yes for this one order.");
  line("  3. If the bracket's stop-loss and take-profit are still open, Alpaca holds these shares for them");
  line("     and rejects a new sell. Cancel them first: get_orders (status open, nested true), then");
  line("     cancel_order_by_id for each open leg (the Money action card asks first). Then place_stock_order with the ticket.");
  return 0;
}

// Shared by show, approve, decline and result, so the four steps of one ticket read the same files
// by default. The paths are relative to the directory the tool is run from.
void file_opts(const Twin& tw, vove::Parser& p) {
  p.opt({"--orders"}).def("trader/orders.json");
  p.opt({"--config"}).def("trader/config.json");
  p.opt({"--risk"}).def("trader/state/risk.json");
  p.opt({"--state"}).def("trader/state/broker.json");
  if (tw.day) {
    p.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
    p.opt({"--today"}).help = "YYYY-MM-DD (default: today in New York)";
  } else {
    p.opt({"--today"}).help = "YYYY-MM-DD (default: today)";
  }
}

}  // namespace

// Declares the subcommands, parses the arguments and hands over to one command. The two variants
// of the tool share this parser, and tw.day switches the options that differ.
int run(const Twin& tw, const std::vector<std::string>& argv) {
  vove::Parser p;
  p.prog = "ticket";
  p.description = "Order tickets and your yes (trader-broker). Never places orders.";
  p.has_subcommand = true;
  // Leaving out the subcommand is allowed by the parser, so that the branch below can print the
  // help text and return 1.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  vove::Parser& show = p.sub("show");
  file_opts(tw, show);
  show.opt({"--index"}).type = "int";
  show.opt({"--json"}).store_true();
  vove::Parser& approve = p.sub("approve");
  file_opts(tw, approve);
  vove::Arg& ai = approve.opt({"--index"});
  ai.type = "int";
  // The index is required here, in decline and in result, because a decision covers one ticket. In
  // show it is optional, and leaving it out shows the whole batch.
  ai.required = ai.required_set = true;
  vove::Arg& ar = approve.opt({"--reply"});
  ar.required = ar.required_set = true;
  ar.help = "the user's reply, word for word";
  vove::Parser& decline = p.sub("decline");
  file_opts(tw, decline);
  vove::Arg& di = decline.opt({"--index"});
  di.type = "int";
  di.required = di.required_set = true;
  decline.opt({"--reply"});
  vove::Parser& result = p.sub("result");
  file_opts(tw, result);
  vove::Arg& ri = result.opt({"--index"});
  ri.type = "int";
  ri.required = ri.required_set = true;
  vove::Arg& rs = result.opt({"--status"});
  rs.required = rs.required_set = true;
  // cmd_result compares the status with "placed" and stores it as given, so limiting the words
  // here keeps other values out of the log.
  rs.choices = {"placed", "denied", "failed"};
  result.opt({"--broker-id"});
  result.opt({"--note"});
  // These two stay text and are optional at this level. apply_fill converts and checks them, and
  // cmd_result books a fill only when both are present.
  result.opt({"--filled-qty"});
  result.opt({"--filled-price"});
  result.opt({"--portfolio"}).def("trader/portfolio.json");
  vove::Parser& fill = p.sub("fill");
  for (const char* k : {"--symbol", "--side", "--qty", "--price"}) {
    vove::Arg& a = fill.opt({k});
    a.required = a.required_set = true;
    // apply_fill treats whatever is not "buy" as a sell, so the choice must be limited to these
    // two words before it gets there.
    if (std::string(k) == "--side") a.choices = {"buy", "sell"};
  }
  vove::Arg& fd = fill.opt({"--date"});
  if (tw.day) {
    fd.help = "YYYY-MM-DD (default: today in New York)";
    fill.opt({"--now"});
  }
  fill.opt({"--portfolio"}).def("trader/portfolio.json");
  fill.opt({"--config"}).def("trader/config.json");
  if (tw.day) fill.opt({"--state"}).def("trader/state/broker.json");
  // The flatten command exists in the day tool alone; without this declaration the other variant
  // has no such subcommand to offer.
  if (tw.day) {
    vove::Parser& fl = p.sub("flatten");
    vove::Arg& fs = fl.opt({"--symbol"});
    fs.required = fs.required_set = true;
    fl.opt({"--qty"}).help = "shares you hold, from get_open_position (default: trader/portfolio.json)";
    fl.opt({"--orders"}).def("trader/orders.json").help = "where the ticket is written";
    fl.opt({"--portfolio"}).def("trader/portfolio.json");
    fl.opt({"--plan"}).def("trader/plan.json");
    fl.opt({"--config"}).def("trader/config.json");
    fl.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
    fl.opt({"--today"}).help = "YYYY-MM-DD (default: today in New York)";
  }
  vove::Parser& log = p.sub("log");
  log.opt({"--state"}).def("trader/state/broker.json");
  if (tw.day) {
    log.opt({"--now"}).help = "pretend it is this New York time, e.g. \"2026-10-19 10:15\"";
    log.opt({"--today"}).help = "YYYY-MM-DD (default: today in New York)";
  } else {
    log.opt({"--today"});
  }
  log.opt({"--all"}).store_true();
  Val args = vove::parse_args(p, argv);
  std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "ticket")));
    return 1;
  }
  if (cmd == "show") return cmd_show(tw, args);
  if (cmd == "approve") return cmd_approve(tw, args);
  if (cmd == "decline") return cmd_decline(tw, args);
  if (cmd == "result") return cmd_result(tw, args);
  if (cmd == "fill") return cmd_fill(tw, args);
  if (cmd == "flatten") return cmd_flatten(tw, args);
  // What is left after the tests above is "log", the one declared subcommand without a line of its
  // own.
  return cmd_log(tw, args);
}

}  // namespace vevazizov::tickets_core
