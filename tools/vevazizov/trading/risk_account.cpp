// The account a batch is judged against, the broker log of one day, option
// symbols, dollar texts and the order fingerprint that ties a verdict to its
// ticket.
#include <cmath>

#include "runtime/consttab.h"
#include "runtime/argparse.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/budget.h"
#include "tools/vevazizov/trading/risk.h"

namespace vevazizov::trader_risk {

using vove::Val;

// The fields that count toward the fingerprint. Adding or removing one changes the fingerprint of
// each order that carries it, so verdicts recorded before would no longer match. Their order here
// has no effect, as the keys are sorted before hashing.
constexpr const char* ALPACA_FIELD_WORDS[] = {"symbol",
                                              "side",
                                              "qty",
                                              "notional",
                                              "type",
                                              "time_in_force",
                                              "limit_price",
                                              "stop_price",
                                              "trail_price",
                                              "trail_percent",
                                              "extended_hours",
                                              "client_order_id",
                                              "order_class",
                                              "take_profit_limit_price",
                                              "stop_loss_stop_price",
                                              "stop_loss_limit_price",
                                              "advanced_instructions"};
const vove::StrList ALPACA_FIELDS = ALPACA_FIELD_WORDS;

namespace {

using trader_budget::oget;

std::optional<double> finite_float(const Val& v) { return trader_budget::float_of(v, true); }

std::string int_or(double x, int decimals, bool strip_zeros) {
  // The 9e18 bound keeps the cast within long long, whose largest value is about 9.22e18. Infinite
  // and NaN values skip this branch and go to fmt_f.
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9e18) return std::to_string((long long)x);
  std::string s = vove::fmt_f(x, decimals);
  if (strip_zeros)
    while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

}  // namespace

bool paper_of(const Val& cfg) {
  Val p = vove::dget(cfg, "paper", Val(true));
  return p.kind == Val::BOOL && p.b;
}

double fsum_or0(const std::vector<Val>& items, const char* key) {
  std::vector<double> xs;
  xs.reserve(items.size());
  // A NaN or infinite share count or cost would poison every total after it.
  for (const Val& it : items) xs.push_back(finite_float(vove::dget(it, key)).value_or(0));
  return trader_budget::fsum(xs);
}

// Builds the account in one of two ways. With a portfolio it takes the cash and adds up the
// positions per symbol, valued at price or at cost; without one it starts a fresh account whose
// cash is the configured budget and which holds nothing. Each missing price leaves a note.
Acct account(const Val& config, const Val& portfolio, const vove::ODict& prices, std::vector<std::string>& notes) {
  Acct a;
  if (!portfolio.is_none()) {
    std::optional<double> cash = finite_float(vove::dget(portfolio, "cash"));
    if (!cash) throw RiskError("portfolio.json needs a \"cash\" number");
    a.cash = *cash;
    // Unpriced symbols are valued at the cost of every position they hold.
    vove::ODict cost_basis;
    for (const Val& p : vove::iter(vove::dget(portfolio, "positions", Val::list()))) {
      Val t = vove::orv(vove::dget(p, "ticker"), vove::orv(vove::dget(p, "symbol"), Val("")));
      std::string sym = vove::upper(vove::pystr(t));
      if (sym.empty()) continue;
      std::vector<Val> lots = vove::iter(vove::dget(p, "lots", Val::list()));
      // A "shares" key wins over "qty" by being present. If the chosen value is no finite number,
      // the share count is the sum over the lots.
      Val sv = p.d->has("shares") ? *p.d->get("shares") : vove::dget(p, "qty");
      std::optional<double> held = finite_float(sv);
      double h = held ? *held : fsum_or0(lots, "shares");
      a.shares[sym] = oget(a.shares, sym) + h;
      bool has = false;
      // A price of 0 is treated like a missing one, so such a holding is valued at cost instead of
      // at nothing.
      double price = oget(prices, sym, &has);
      if (has && price != 0) {
        // The value is worked out anew from the running share total, not added up. Two positions
        // of 3 and 2 shares at a price of 10 give 30 and then 50; adding here would count the
        // first position twice.
        a.value[sym] = oget(a.shares, sym) * price;
      } else {
        double cost = fsum_or0(lots, "cost");
        cost_basis[sym] = oget(cost_basis, sym) + cost;
        a.value[sym] = oget(cost_basis, sym);
        notes.push_back("no price for " + sym + ": valued at its cost basis " + money(oget(cost_basis, sym)));
      }
    }
    return a;
  }
  std::optional<double> budget = finite_float(vove::dget(config, "budget"));
  // Without a portfolio the budget is the only source of cash, so a missing, unreadable or zero
  // one ends the check.
  if (!budget || *budget == 0)
    throw RiskError("no trader/portfolio.json and no budget in the config: nothing to check the orders against");
  a.cash = *budget;
  return a;
}

// An empty or missing log gives an empty list. A record counts only if its status is exactly
// "placed" and its day text equals the given one, so day must be in the same YYYY-MM-DD form as
// the log.
std::vector<Val> placed_today(const Val& broker_log, const std::string& day) {
  Val log = vove::truthy(broker_log) ? broker_log : Val::dict();
  std::vector<Val> out;
  for (const Val& r : vove::iter(vove::dget(log, "orders", Val::list()))) {
    Val st = vove::dget(r, "status");
    if (st.is_str() && st.s == "placed" && ridovuri_risk::rec_day(r) == day) out.push_back(r);
  }
  return out;
}

// Matches an option symbol by shape: one to six capitals, six digits, C or P, then eight digits.
// AAPL261016C00364000 passes with 4 + 6 + 1 + 8 = 19 characters. The digits are not checked to be
// a real date.
bool occ(const std::string& s) {
  size_t n = s.size(), i = 0;
  while (i < n && i < 7 && s[i] >= 'A' && s[i] <= 'Z') i++;
  // The loop above may count a seventh letter, which is how a root that is too long gets noticed
  // here.
  if (i < 1 || i > 6) return false;
  auto digits = [&](size_t from, size_t count) {
    // The length is tested before any character is read, so a short symbol fails instead of being
    // read past its end.
    if (from + count > n) return false;
    for (size_t k = from; k < from + count; k++)
      if (s[k] < '0' || s[k] > '9') return false;
    return true;
  };
  if (!digits(i, 6)) return false;
  i += 6;
  if (i >= n || (s[i] != 'C' && s[i] != 'P')) return false;
  i++;
  return digits(i, 8) && i + 8 == n;
}

bool stock_ticker(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n && s[i] >= 'A' && s[i] <= 'Z') i++;
  if (i < 1 || i > 5) return false;
  if (i == n) return true;
  if (s[i] != '.' && s[i] != '-') return false;
  size_t j = i + 1, k = j;
  while (k < n && s[k] >= 'A' && s[k] <= 'Z') k++;
  // The suffix must reach the end of the text and have one or two letters: "BRK." fails with none,
  // "BRK.ABC" with three.
  return k == n && k - j >= 1 && k - j <= 2;
}

// The two differ in their trailing zeros: 12.5 reads "12.50" as a percent and "12.5" as a share
// count, while 12 reads "12" in both.
std::string pct_text(double x) { return int_or(x, 2, false); }
std::string shares_text(double x) { return int_or(x, 4, true); }

std::string money(double amount) {
  // Only whole dollar amounts lose their cents: 1200 gives "$1,200" and 1234.5 gives "$1,234.50".
  std::string t = vove::replace_all(vove::commas(vove::fmt_f(amount, 2)), ".00", "");
  std::string out = "$";
  out += t;
  return out;
}

// Hashes a canonical JSON text of the listed fields, so key order does not matter, a null field
// equals a missing one, and other fields such as "why" can change freely. The value's type does
// matter: 5 and "5" give different results. The ticket side must hash the same way or no verdict
// would match its order.
std::string fingerprint(const Val& order) {
  Val sub = Val::dict();
  if (order.is_dict())
    for (const char* k : ALPACA_FIELDS) {
      const Val* v = order.d->get(k);
      if (v && !v->is_none()) sub.d->set(k, *v);
    }
  vove::DumpOpts o;
  o.sort_keys = true;
  o.compact = true;
  o.ensure_ascii = true;
  // Keeps the first 16 hex digits, which are 64 bits of the digest.
  return vove::sha256_hex(vove::dumps(sub, o)).substr(0, 16);
}

Val read_json(const std::string& path, const std::string& label, bool required) {
  // The broker log is the one the ticket tools read, under the same limit.
  return trader_budget::read_json_file(path, label, required, 256, [](const std::string& m) { throw RiskError(m); });
}

void write_record(const std::string& path, const Val& record) {
  // The ticket tools read this file: they see the old verdicts or the new
  // ones, never half a file.
  trader_budget::write_json_file(path, record, true);
}

// Only the orders file is required. A missing config or prices file becomes an empty dict, but a
// missing portfolio stays none, because account() uses exactly that to choose the fresh account
// funded by the budget.
CheckInputs read_inputs(const Val& a, const std::string& orders_label) {
  CheckInputs in;
  in.orders_path = vove::S(a, "orders");
  Val doc = read_json(in.orders_path, orders_label, true);
  // Takes either an object with an "orders" list or the bare list; an object without that key
  // falls back to itself and is refused by the next line.
  in.orders = doc.is_dict() ? doc.d->at("orders", doc) : doc;
  if (!in.orders.is_list() || in.orders.l->empty()) throw RiskError("no orders in " + in.orders_path);
  in.config = vove::orv(read_json(vove::S(a, "config"), "config", false), Val::dict());
  in.portfolio = read_json(vove::S(a, "portfolio"), "portfolio", false);
  in.prices_doc = vove::orv(read_json(vove::S(a, "prices"), "prices", false), Val::dict());
  return in;
}

void check_parser(vove::Parser& p, const std::function<void(vove::Parser&)>& clock_options) {
  p.prog = "check";
  p.description = "Check proposed orders against your limits (viride-diro).";
  p.opt({"--orders"}).def("trader/orders.json");
  p.opt({"--config"}).def("trader/config.json");
  p.opt({"--portfolio"}).def("trader/portfolio.json").help = "your account; if missing, a fresh account funded with the budget";
  p.opt({"--prices"}).def("trader/prices.json");
  p.opt({"--state"}).def("trader/state/broker.json").help = "what trader-broker placed today";
  clock_options(p);
  p.opt({"--out"}).def("trader/state/risk.json").help = "where the verdicts are recorded";
  p.opt({"--no-write"}).store_true().help = "do not record the verdicts";
  p.opt({"--json"}).store_true();
}

int finish(const Val& a, Val result, const CheckInputs& in, const std::string& checked_at, bool rehearsal,
           std::string (*report_of)(const Val&)) {
  Val as_of = vove::dget(in.prices_doc, "as_of");
  // Set before the copy below, so that the record and the printed result both carry the prices'
  // time.
  if (vove::truthy(as_of)) result.d->set("prices_as_of", as_of);
  if (!vove::B(a, "no_write")) {
    // The items are copied into a new dict so that checked_at, orders_file and rehearsal go into
    // the record alone and not into the printed result.
    Val rec = Val::dict();
    *rec.d = *result.d;
    rec.d->set("checked_at", checked_at);
    rec.d->set("orders_file", in.orders_path);
    if (rehearsal) rec.d->set("rehearsal", true);
    // The record is written before anything is printed, so a failed write that throws leaves no
    // report behind that looks recorded.
    write_record(vove::S(a, "out"), rec);
  }
  if (vove::B(a, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    vove::out(vove::dumps(result, o) + "\n");
  } else {
    // The order's symbol and the account file's words.
    vove::out(vove::control_escape_text(report_of(result)) + "\n");
  }
  Val block = vove::get(result, "block");
  return (block.is_int() && block.i != 0) ? 1 : 0;
}

}  // namespace vevazizov::trader_risk

namespace vevazizov::ridovuri_risk {

// Prefers the record's own "date" and otherwise takes the first ten characters of "at":
// "2026-10-19T14:30:00Z" gives "2026-10-19". With neither, the result is empty and matches no real
// day.
std::string rec_day(const vove::Val& record) {
  vove::Val d = vove::dget(record, "date");
  if (vove::truthy(d)) return vove::pystr(d);
  return vove::cpslice(vove::pystr(vove::dget(record, "at", vove::Val(""))), 0, 10);
}

}  // namespace vevazizov::ridovuri_risk
