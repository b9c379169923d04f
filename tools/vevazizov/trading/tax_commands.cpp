// trader-tax/lots: cost-basis lots, gains, harvesting and wash sales. The
// subcommands report, sell (preview or record a filled sale), harvest and
// wash, their texts and the command line.
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov/trading/tax.h"

namespace vevazizov::trader_tax {

using vove::Val;

namespace {

// Lines quote the broker's export: control bytes escaped.
void line(const std::string& text) { vove::out(vove::control_escape_text(text) + "\n"); }

// The portfolio and the tax log change together: the new log is first put
// whole beside its file, then the portfolio is replaced, then the log. A
// failure before the portfolio's rename leaves both files as they were.
// A log reached through a link is replaced at the link's target, which the
// lock holds and beside which the new one waits, so the link stays a link.
void write_both(const std::string& portfolio_path, const Val& portfolio, const std::string& state_path, const Val& state) {
  // The log's folder may not exist yet, and the pending file needs it before the portfolio is
  // touched.
  std::string dir = vove::dirname(state_path);
  if (!dir.empty()) vove::makedirs(dir);
  const std::string state_file = vove::replace_target(state_path);
  // The process id keeps two runs from writing to the same pending file.
  std::string pending = state_file + "." + std::to_string(getpid()) + ".pending";
  // Writing the log in full first means that a full disk or a refused write shows up while the old
  // portfolio is still in place.
  vove::write_replace(pending, dump(state));
  try {
    write_json(portfolio_path, portfolio);
    vove::os_replace(pending, state_file);
  } catch (...) {
    // The half-finished step must not leave a stray pending file behind. The error itself goes on
    // to the caller.
    std::remove(pending.c_str());
    throw;
  }
}

}  // namespace

// Previews a sale, and with --record also applies it. The lots and the price are settled first,
// simulate_sale works out the pieces, a loss is checked for wash sales, the result is printed, and
// only then are the files changed.
int cmd_sell(const Val& args) {
  // A recorded sale changes the lots and the tax log, which the ticket tools
  // and other runs change too: both are locked from their read to their
  // replacement.
  const bool record = vove::B(args, "record");
  // A preview takes no locks. When recording, both locks are held until the function returns and
  // so cover write_both. The portfolio is locked before the log; other code that takes both should
  // keep that order, or two runs could wait on each other.
  const vove::LockFile portfolio_lock =
      record ? vove::lock_for_update<TaxError>(vove::S(args, "portfolio")) : vove::LockFile();
  const vove::LockFile state_lock = record ? vove::lock_for_update<TaxError>(vove::S(args, "state"), true) : vove::LockFile();
  // The inputs must be read after the locks are taken; otherwise another run could change the lots
  // between this read and the replacement.
  Inputs in = inputs_(args);
  std::string T = vove::upper(vove::S(args, "ticker"));
  LotTable table = lots_of(in.portfolio);
  // Points into table, which therefore has to stay alive and unchanged until the sale has been
  // simulated.
  const std::vector<Lot>* lots = nullptr;
  for (const auto& kv : table)
    if (kv.first == T) {
      lots = &kv.second;
      break;
    }
  if (!lots || lots->empty()) throw TaxError("no lots for " + T + " in " + vove::S(args, "portfolio"));
  Val pv = vove::get(args, "price", Val());
  double price = 0;
  if (vove::truthy(pv)) {
    price = pv.num();
    if (!(std::isfinite(price) && price > 0)) throw TaxError("--price must be above 0, got " + vove::repr(pv));
  } else if (std::optional<double> p = price_of(in.prices, T)) {
    // A price given on the command line wins over the one in the price file.
    price = *p;
  }
  // Here 0 stands for "no price found", as the branches above let only usable prices through.
  if (price == 0) throw TaxError("no price for " + T + ": pass --price");
  std::vector<std::string> ids;
  if (vove::B(args, "lots"))
    for (const std::string& piece : vove::split(vove::S(args, "lots"), ",")) {
      // Blank pieces are dropped, so "KO-1, KO-2," yields just KO-1 and KO-2.
      std::string s = vove::strip(piece);
      if (!s.empty()) ids.push_back(s);
    }
  Val sv = vove::get(args, "shares", Val());
  double shares = sv.num();
  // NaN, zero or a negative count would take or empty every lot when recorded.
  if (!(std::isfinite(shares) && shares > 0)) throw TaxError("shares must be a positive number, got " + vove::repr(sv));
  std::string method = vove::S(args, "method");
  Val sale = simulate_sale(*lots, shares, price, in.today, method, ids);
  double gain = vove::get(sale, "gain", Val()).num();
  std::vector<Val> wash;
  // Wash-sale rules concern losses only. For a gain or a break-even sale the list stays empty, and
  // it is still stored below so that the key exists.
  if (gain < 0) wash = wash_check(T, in.today, vove::get(sale, "lots", Val()), in.portfolio, in.orders, in.prices);
  sale.d->set("wash", Val::list(wash));
  // Both wash fields are set before the output and before record_sale, which are handed the same
  // sale value.
  sale.d->set("wash_disallowed", disallowed(gain, shares, wash));
  bool json = vove::B(args, "json");
  // With --json the output is that one document: the text lines, the disclaimer and the closing
  // "Recorded" line are all left out so that it can be parsed.
  if (json) {
    vove::out(dump(sale));
  } else {
    line("Selling " + fmt_qty(shares) + " " + T + " at " + money(price) + " on " + iso(in.today) + " (" + method + "):");
    for (const Val& piece : vove::iter(sale.d->at("lots"))) {
      line("  lot " + vove::ljust(vove::pystr(vove::get(piece, "id", Val())), 8) + " bought " + vove::S(piece, "acquired") + "  " +
           fmt_qty(vove::get(piece, "shares", Val()).num()) + " shares  basis " + money(vove::get(piece, "basis", Val()).num()) +
           "  proceeds " + money(vove::get(piece, "proceeds", Val()).num()) + "  " + money(vove::get(piece, "gain", Val()).num()) + " (" +
           vove::S(piece, "term") + " term)");
    }
    line("Total: proceeds " + money(sale.d->at("proceeds").num()) + ", basis " + money(sale.d->at("basis").num()) + ", " +
         (gain < 0 ? "loss" : "gain") + " " + money(gain) + " (" + money(sale.d->at("short").num()) + " short term, " +
         money(sale.d->at("long").num()) + " long term).");
    for (const Val& w : wash) {
      Val s = vove::get(w, "shares", Val());
      // A question mark is shown when the share count of the conflicting buy is absent or zero.
      line("WASH SALE: " + vove::S(w, "source") + " (" + (vove::truthy(s) ? fmt_qty(s.num()) : std::string("?")) + " shares, " +
           vove::S(w, "date") + ").");
    }
    // There are three outcomes: a conflict shows the disallowed amount, a loss without one shows
    // the date before which not to buy again, and a sale without a loss prints nothing here.
    if (!wash.empty())
      line("Up to " + money(sale.d->at("wash_disallowed").num()) + " of this loss would be disallowed and added to the replacement shares' basis.");
    else if (gain < 0)
      line("No wash-sale conflict found. Do not buy " + fam_str(T) + " again before " + rebuy_date(in.today) + ".");
    line(DISCLAIMER);
  }
  if (record) {
    // Updates the portfolio and the log in memory; nothing reaches the disk until write_both. A
    // failure in either step comes after the sale was printed, so the missing "Recorded" line and
    // the error tell the user it was not completed.
    record_sale(in.portfolio, T, sale, in.today, price, in.state);
    write_both(vove::S(args, "portfolio"), in.portfolio, vove::S(args, "state"), in.state);
    if (!json) line("Recorded: lots updated in " + vove::S(args, "portfolio") + ", sale logged in " + vove::S(args, "state") + ".");
  }
  return 0;
}

namespace {

// Result of unrealized: one row per lot, one per position, and the tickers that had no usable
// price. A ticker in missing_prices has no rows in the other two.
struct Unreal {
  std::vector<Val> lot_rows, position_rows;
  std::vector<std::string> missing_prices;
};

// Rounds amounts to two decimals for output; the same rounding serves for percentages.
double cents(double x) { return vove::round_n(x, 2); }

// Values each lot at the current price, then adds the lots up per ticker. Ten shares that cost 400
// and are priced at 50 have a value of 500 and a gain of 100, counted as short or long by the
// lot's holding term today.
Unreal unrealized(const Val& portfolio, const Prices& prices, const Date& today) {
  LotTable table = lots_of(portfolio);
  // Sorted by ticker so that the report does not depend on the order in the portfolio file.
  std::stable_sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Unreal u;
  for (const auto& [ticker, lots] : table) {
    std::optional<double> price = price_of(prices, ticker);
    // Without a price there is no gain to state, so the whole position is left out and only named.
    if (!price) {
      u.missing_prices.push_back(ticker);
      continue;
    }
    std::vector<double> ss, cs, vs;
    // The unrounded gain of each lot goes to one of these two, depending on its term.
    double shortg = 0, longg = 0;
    for (const Lot& l : lots) {
      double value = l.shares * *price, gain = value - l.cost;
      std::string t = term(l.date, today);
      Val r = Val::dict();
      r.d->set("ticker", ticker);
      r.d->set("id", l.id);
      r.d->set("date", iso(l.date));
      r.d->set("shares", l.shares);
      r.d->set("cost", cents(l.cost));
      r.d->set("price", *price);
      r.d->set("value", cents(value));
      r.d->set("gain", cents(gain));
      r.d->set("term", t);
      r.d->set("long_term_on", long_term_on(l.date));
      u.lot_rows.push_back(r);
      (t == "long" ? longg : shortg) += gain;
      ss.push_back(l.shares), cs.push_back(l.cost), vs.push_back(value);
    }
    // The totals add unrounded amounts, so they can differ by a cent from the sum of the printed
    // rows: two lots worth 10.004 each show as 10.00, while the position shows 20.01.
    double S = 0, C = 0, V = 0;
    for (double x : ss) S += x;
    for (double x : cs) C += x;
    for (double x : vs) V += x;
    double gain = cents(V - C);
    // Uses the gain already rounded to cents: a cost of 1200 and a value of 1100 give -100 * 100 /
    // 1200 = -8.33. A position without cost gets 0 instead of a division by zero.
    double pct = C == 0 ? 0.0 : cents(gain * 100 / C);
    // Removes a negative zero. A loss of 0.01 on a cost of 1000 is -0.001 percent, which rounds to
    // -0.0 and would print with a minus sign.
    if (std::fabs(pct) < 0.005) pct = 0.0;
    Val r = Val::dict();
    r.d->set("ticker", ticker);
    r.d->set("shares", S);
    r.d->set("cost", cents(C));
    r.d->set("value", cents(V));
    r.d->set("short", cents(shortg));
    r.d->set("long", cents(longg));
    r.d->set("gain", gain);
    r.d->set("pct", pct);
    u.position_rows.push_back(r);
  }
  return u;
}

// Adds up the logged sales of one year. An entry belongs to the year when its date text starts
// with the year's digits, so the dates must be written year first. Amounts missing from an entry
// count as 0.
Val realized_ytd(const Val& state, int year) {
  // An absent or empty log is treated as an empty dict, which gives zeros throughout.
  Val s = vove::truthy(state) ? state : Val::dict();
  double sh = 0, lo = 0, dis = 0;
  int64_t count = 0;
  std::string y = std::to_string(year);
  for (const Val& e : vove::iter(vove::dget(s, "realized", Val::list()))) {
    std::string d = vove::pystr(vove::dget(e, "date", Val("")));
    if (!vove::starts(d, y)) continue;
    sh += vove::to_float(vove::dget(e, "short", Val(0)));
    lo += vove::to_float(vove::dget(e, "long", Val(0)));
    dis += vove::to_float(vove::dget(e, "wash_disallowed", Val(0)));
    count++;
  }
  Val out = Val::dict();
  // Rounded once, after adding, so that rounding errors do not build up over many sales.
  out.d->set("short", cents(sh));
  out.d->set("long", cents(lo));
  out.d->set("disallowed", cents(dis));
  out.d->set("count", count);
  return out;
}

}  // namespace

// Only reads, so it takes no locks. The exit code is 0 even when some prices are missing.
int cmd_report(const Val& args) {
  Inputs in = inputs_(args);
  Unreal u = unrealized(in.portfolio, in.prices, in.today);
  if (vove::B(args, "json")) {
    Val d = Val::dict();
    // The JSON form carries the lot rows whether or not --lots was given; that flag affects the
    // text form only.
    d.d->set("lots", Val::list(u.lot_rows));
    d.d->set("positions", Val::list(u.position_rows));
    d.d->set("missing_prices", vove::strlist(u.missing_prices));
    d.d->set("realized_ytd", realized_ytd(in.state, in.today.year));
    vove::out(dump(d));
    return 0;
  }
  line(vove::ljust("ticker", 7) + " " + vove::rjust("shares", 10) + " " + vove::rjust("cost", 12) + " " + vove::rjust("value", 12) + " " +
       vove::rjust("gain", 12) + " " + vove::rjust("gain %", 8));
  for (const Val& r : u.position_rows) {
    line(vove::ljust(vove::S(r, "ticker"), 7) + " " + vove::rjust(fmt_qty(r.d->at("shares").num()), 10) + " " +
         vove::rjust(money(r.d->at("cost").num()), 12) + " " + vove::rjust(money(r.d->at("value").num()), 12) + " " +
         vove::rjust(money(r.d->at("gain").num()), 12) + " " + vove::rjust(vove::fmt_f(r.d->at("pct").num(), 2), 7) + "%");
  }
  if (vove::B(args, "lots")) {
    line("");
    line(vove::ljust("lot", 10) + " " + vove::ljust("bought", 11) + " " + vove::rjust("shares", 10) + " " + vove::rjust("cost", 11) + " " +
         vove::rjust("gain", 11) + " " + vove::rjust("term", 6) + " long term from");
    for (const Val& r : u.lot_rows) {
      line(vove::ljust(vove::pystr(r.d->at("id")), 10) + " " + vove::ljust(vove::S(r, "date"), 11) + " " +
           vove::rjust(fmt_qty(r.d->at("shares").num()), 10) + " " + vove::rjust(money(r.d->at("cost").num()), 11) + " " +
           vove::rjust(money(r.d->at("gain").num()), 11) + " " + vove::rjust(vove::S(r, "term"), 6) + " " + vove::S(r, "long_term_on"));
    }
  }
  // These holdings are absent from the table above, so they are named here to keep the report from
  // looking complete.
  for (const std::string& t : u.missing_prices)
    line("No price for " + t + ": add it to trader/prices.json (trader-alerts: alerts quote " + t + " --write)");
  line("");
  Val r = realized_ytd(in.state, in.today.year);
  line("Realized in " + std::to_string(in.today.year) + " (recorded sales): " + money(vove::to_float(vove::get(r, "short", Val()))) +
       " short term, " + money(vove::to_float(vove::get(r, "long", Val()))) + " long term, " +
       money(vove::to_float(vove::get(r, "disallowed", Val()))) + " disallowed by wash sales.");
  line(DISCLAIMER);
  return 0;
}

// Lists holdings whose loss reaches the thresholds and, with --write, saves sell proposals for
// them. The exit code is 1 when there is no candidate and 0 otherwise, even if wash-sale conflicts
// kept every candidate from being proposed.
int cmd_harvest(const Val& args) {
  Inputs in = inputs_(args);
  // Only planned buys can turn a harvested loss into a wash sale, so other orders are left out.
  // The side is compared without regard to case, and an order with no side is ignored.
  std::vector<Val> buys;
  for (const Val& o : in.orders)
    if (vove::lower(vove::pystr(vove::dget(o, "side", Val("")))) == "buy") buys.push_back(o);
  Val mlv = vove::get(args, "min_loss", Val(100.0)), mpv = vove::get(args, "min_pct", Val(0.0));
  double min_loss = mlv.num(), min_pct = mpv.num();
  // A NaN threshold would let every losing holding through.
  if (!std::isfinite(min_loss)) throw TaxError("--min-loss must be a number, got " + vove::repr(mlv));
  // A NaN makes each comparison with it false, so both thresholds are checked before harvest uses
  // them.
  if (!std::isfinite(min_pct)) throw TaxError("--min-pct must be a number, got " + vove::repr(mpv));
  std::vector<Val> candidates = harvest(in.portfolio, in.prices, in.today, min_loss, min_pct, buys);
  bool include_wash = vove::B(args, "include_wash");
  // Candidates and orders differ on purpose: all candidates are reported, while include_wash
  // decides whether those with a conflict become orders.
  std::vector<Val> orders = harvest_orders(candidates, include_wash);
  std::string write_path = vove::S(args, "write");
  // With no orders the target file is left as it is rather than overwritten with an empty list.
  if (!write_path.empty() && !orders.empty()) {
    Val doc = Val::dict();
    doc.d->set("created_by", "trader-tax");
    doc.d->set("created_at", vove::now_local_iso());
    // The file holds proposals only; this command places nothing.
    doc.d->set("status", "proposed");
    doc.d->set("note",
               "Tax-loss harvesting proposals, not tax advice. Nothing is placed until viride-diro passes each order and you say yes to it in "
               "the chat.");
    doc.d->set("orders", Val::list(orders));
    write_json(write_path, doc);
  }
  // Fixed before the output forms part ways, so text and JSON return the same code.
  int code = candidates.empty() ? 1 : 0;
  if (vove::B(args, "json")) {
    Val d = Val::dict();
    d.d->set("candidates", Val::list(candidates));
    d.d->set("orders", Val::list(orders));
    vove::out(dump(d));
    return code;
  }
  if (candidates.empty()) {
    // The percentage is mentioned only when a threshold other than zero was set.
    line("No lot has a loss of at least " + money(min_loss) + (vove::truthy(mpv) ? " and " + vove::pystr(mpv) + "%" : std::string()) + ".");
    line(DISCLAIMER);
    return code;
  }
  const std::string pad = "       ";
  for (const Val& c : candidates) {
    line(vove::ljust(vove::S(c, "ticker"), 6) + " sell " + fmt_qty(c.d->at("shares").num()) + " shares (lots " + join_ids(c.d->at("lots")) +
         ") at " + money(vove::to_float(c.d->at("price"))) + ": est. loss " + money(vove::to_float(c.d->at("loss"))) + " (" +
         vove::fmt_f(c.d->at("pct").num(), 2) + "%), " + money(vove::to_float(c.d->at("short"))) + " short term, " +
         money(vove::to_float(c.d->at("long"))) + " long term");
    // An empty list means that no conflict was found in the given inputs, and it selects the
    // "clear" text with the earliest date to buy again.
    std::vector<Val> wash = vove::iter(c.d->at("wash"));
    for (const Val& w : wash) line(pad + "WASH SALE RISK: " + vove::S(w, "source") + " (" + vove::S(w, "date") + ").");
    if (wash.empty()) {
      line(pad + "Clear of wash sales in what this tool can see. Do not buy " + fam_str(vove::S(c, "ticker")) + " before " +
           vove::S(c, "rebuy_on_or_after") + ".");
    } else {
      line(pad + "Up to " + money(vove::to_float(c.d->at("disallowed"))) + " of the loss would be disallowed. " +
           (include_wash ? "Proposed anyway (--include-wash)." : "Not proposed unless --include-wash."));
    }
  }
  if (!write_path.empty()) {
    // Candidates exist by this point, since the empty case has returned above, so an empty order
    // list is put down to conflicts.
    if (orders.empty())
      line("Nothing written: every candidate has a wash-sale conflict.");
    else
      line("Wrote " + std::to_string(orders.size()) + " proposed sell order(s) to " + write_path + ". viride-diro checks them next.");
  }
  line(DISCLAIMER);
  return code;
}

// Looks at the matter from the buying side: would a purchase on the given day fall too soon after
// a recorded loss sale? Returns 1 when it would and 0 when none is found, so a script can test the
// exit code.
int cmd_wash(const Val& args) {
  Inputs in = inputs_(args);
  std::string T = vove::upper(vove::S(args, "ticker"));
  Val dv = vove::get(args, "date", Val());
  // The date may lie in the future, which lets a planned purchase be tested; without one, today
  // from the inputs is used.
  Date buy = vove::truthy(dv) ? day(dv) : in.today;
  std::vector<Val> sales = recent_loss_sales(T, buy, vove::dget(in.state, "realized", Val::list()));
  if (sales.empty()) {
    line("No recorded loss sale of " + fam_str(T) + " in the 30 days before " + iso(buy) +
         ". Buying it then is not a wash sale against anything this tool knows about.");
    line(DISCLAIMER);
    return 0;
  }
  // Each loss sale gets its own line, because the date from which buying is clear again depends on
  // the day of that sale.
  for (const Val& s : sales) {
    line("WASH SALE: you sold " + fmt_qty(vove::to_float(vove::dget(s, "shares", Val()))) + " " + vove::pystr(vove::dget(s, "symbol", Val())) +
         " at a " + money(vove::to_float(vove::dget(s, "gain", Val()))) + " loss on " + vove::pystr(vove::dget(s, "date", Val())) + ". Buying " +
         T + " before " + rebuy_date(day(vove::dget(s, "date", Val()))) + " would disallow that loss.");
  }
  line(DISCLAIMER);
  return 1;
}

namespace {

// Each subcommand needs these options, as all four pass their arguments to inputs_. The default
// paths are relative to the working directory.
void shared_opts(vove::Parser& p) {
  p.opt({"--portfolio"}).def("trader/portfolio.json");
  p.opt({"--prices"}).def("trader/prices.json");
  p.opt({"--state"}).def("trader/state/tax.json");
  p.opt({"--orders"}).def("trader/orders.json").help = "planned buys count for wash sales";
  p.opt({"--today"}).help = "YYYY-MM-DD (default: today)";
  p.opt({"--json"}).store_true();
}

}  // namespace

// Builds the parser, picks the subcommand and turns a TaxError into one line on the error stream
// with exit code 1.
int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "lots";
  p.description = "Cost-basis lots, gains, harvesting and wash sales (trader-tax). Not tax advice.";
  p.has_subcommand = true;
  // Not required, so that a call without a subcommand gets as far as the help text below instead
  // of a parse error.
  p.subcommand_required = false;
  p.subcommand_dest = "cmd";
  vove::Parser& report = p.sub("report");
  shared_opts(report);
  // A plain switch here, whereas sell uses the same name for a list of lot ids.
  report.opt({"--lots"}).store_true().help = "show every lot";
  vove::Parser& sell = p.sub("sell");
  shared_opts(sell);
  sell.pos("ticker");
  // Parsed as a float, so fractional shares are accepted. The parser's type does not rule out NaN
  // or negative numbers; cmd_sell does that.
  sell.pos("shares").type = "float";
  sell.opt({"--price"}).type = "float";
  vove::Arg& method = sell.opt({"--method"}).def("fifo");
  method.choices = {"fifo", "hifo", "specific"};
  sell.opt({"--lots"}).help = "lot ids for --method specific: KO-1,KO-2";
  sell.opt({"--record"}).store_true().help = "the sale filled: update lots and log it";
  vove::Parser& harvest_p = p.sub("harvest");
  shared_opts(harvest_p);
  vove::Arg& ml = harvest_p.opt({"--min-loss"}).def_float(100.0);
  ml.type = "float";
  ml.help = "dollars (default 100)";
  vove::Arg& mp = harvest_p.opt({"--min-pct"}).def_float(0.0);
  mp.type = "float";
  mp.help = "percent of cost (default 0)";
  harvest_p.opt({"--include-wash"}).store_true().help = "also propose candidates with a wash-sale conflict";
  vove::Arg& w = harvest_p.opt({"--write"});
  // The path is optional: without --write nothing is saved, with a bare --write the constant below
  // is used, and with a path that path is used.
  w.nargs = "?";
  w.cnst("trader/orders.json");
  w.metavar = "PATH";
  w.metavar_set = true;
  w.help = "write proposals (default trader/orders.json)";
  vove::Parser& wash = p.sub("wash");
  shared_opts(wash);
  wash.pos("ticker");
  wash.opt({"--date"}).help = "the planned buy date (default today)";
  Val a = vove::parse_args(p, args);
  std::string cmd = vove::S(a, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(p, "lots")));
    return 1;
  }
  try {
    // Only TaxError is handled here; other exceptions go on to the caller. The last return takes
    // whatever is left, which is wash, so a new subcommand needs its own test above it.
    if (cmd == "report") return cmd_report(a);
    if (cmd == "sell") return cmd_sell(a);
    if (cmd == "harvest") return cmd_harvest(a);
    return cmd_wash(a);
  } catch (const TaxError& e) {
    vove::eprint("lots: " + vove::control_escape_text(e.what()));
    return 1;
  }
}

}  // namespace vevazizov::trader_tax

// Ties the tool name to main, the entry point for all four subcommands.
VEVAZIZOV_REG(reg_trader_tax, "trader-tax/lots", vevazizov::trader_tax::main);
