// Proposed orders from a sizing, the orders document, and the sizing report.
#include <cmath>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/budget.h"

namespace vevazizov::trader_budget {

using vove::Val;

namespace {

// Turns a finished sizing into buy proposals, a JSON document and printed text. orders_from makes
// a market buy for each position worth more than zero, orders_doc wraps the list with the status
// "proposed" and this note, and write_doc stores that through write_json_file. For the screen,
// print_sizing gives either JSON or the text of the report function handed to it, and report_lines
// builds the text in both the plain and the day-trade wording. The report reads its numbers from
// the sizing and its order lines from the orders, so both must come from the same run.
const char* const NOTE =
    "Proposals only. Nothing is placed until viride-diro passes each order and you say yes to it in the chat.";

// The text member of a value: a str's characters, else empty.
std::string text_of(const Val& v) { return v.is_str() ? v.s : std::string(); }

// Only a real boolean true passes; a text such as "true" or the number 1 counts as false.
bool flag(const Val& v) { return v.kind == Val::BOOL && v.b; }

// Built by appending: g++ 12 warns wrongly about "$" + a temporary string.
std::string dollar(const std::string& digits) {
  std::string s = "$";
  s += digits;
  return s;
}

}  // namespace

std::string money(double x) {
  double f = std::floor(x), d = x - f;
  // Finds the nearest whole dollar, with a half going to the even side: 2.5 gives 2 and 3.5 gives
  // 4.
  double cand = (d > 0.5 || (d == 0.5 && std::fmod(f, 2) != 0)) ? f + 1 : f;
  // Converting a double outside the range of long long is undefined, so NaN, infinities and huge
  // amounts skip the cast and are formatted directly.
  if (std::isfinite(cand) && std::fabs(cand) < 9.0e18) {
    long long i = (long long)cand;
    // Drops the cents when they would round to nothing: 1500.001 prints as "$1,500", while 1500.25
    // prints as "$1,500.25".
    if (std::fabs(x - (double)i) < 0.005) return dollar(vove::commas(std::to_string(i)));
  }
  return dollar(vove::commas(vove::fmt_f(x, 2)));
}

Val orders_from(const Val& sized, const Val& source) {
  Val out = Val::list();
  bool whole = flag(vove::get(sized, "whole_shares"));
  for (const Val& p : vove::iter(vove::get(sized, "positions", Val::list()))) {
    double dollars = vove::get(p, "dollars").num();
    // A position that was sized to nothing gets no order, so the orders can be fewer than the
    // positions.
    if (dollars <= 0) continue;
    std::string why = vove::fmt_f(vove::get(p, "weight").num(), 2) + "% of the stock sleeve";
    if (vove::truthy(source)) why += ", copying " + vove::pystr(source);
    if (flag(vove::get(p, "capped")))
      why += "; capped at " + num_(vove::get(sized, "max_position_pct").num()) + "% of the " +
             money(vove::get(sized, "budget").num()) + " budget";
    Val o = Val::dict();
    o.d->set("symbol", vove::get(p, "ticker"));
    o.d->set("side", "buy");
    // An order carries either "qty" or "notional", not both; report_lines looks for "notional" to
    // decide which one to print.
    if (whole) {
      Val sh = vove::get(p, "shares");
      o.d->set("qty", sh.is_int() ? std::to_string(sh.i) : std::string("0"));
    } else {
      // Stored as text, like qty, because report_lines reads it with text_of, which would show a
      // number as empty.
      o.d->set("notional", num_(dollars));
    }
    o.d->set("type", "market");
    o.d->set("time_in_force", "day");
    o.d->set("why", why);
    out.l->push_back(o);
  }
  return out;
}

Val orders_doc(const std::string& created_at, const Val& config, const Val& source, const Val& orders) {
  // Only a true "paper" (or none) is a paper account: a text such as "false"
  // must never hide that the account may be live.
  Val paper = vove::dget(config, "paper", Val(true));
  return vove::obj({{"created_by", Val("davivo-rorevu")},
                    {"created_at", Val(created_at)},
                    {"status", Val("proposed")},
                    {"paper", Val(flag(paper))},
                    {"note", Val(NOTE)},
                    {"source", source},
                    {"orders", orders}});
}

void write_json_file(const std::string& path, const Val& value, bool ensure_ascii) {
  std::string dir = vove::dirname(path);
  // A bare file name has no folder part, so there is nothing to create.
  if (!dir.empty()) vove::makedirs(dir);
  vove::DumpOpts o;
  o.indent = 2;
  o.ensure_ascii = ensure_ascii;
  // The value is turned into text in full before write_replace is called, so a failure while
  // dumping leaves the existing file as it was.
  vove::write_replace(path, vove::dumps(value, o) + "\n");
}

void write_doc(const std::string& path, const Val& doc) {
  // The earlier proposals stay whole until the new ones are complete on disk.
  write_json_file(path, doc, false);
}

void print_sizing(const Val& args, const Val& result, const Val& orders, const Val& source,
                  std::string (*report_of)(const Val&, const Val&, const Val&), const std::string& written_to) {
  if (vove::B(args, "json")) {
    vove::DumpOpts o;
    o.indent = 2;
    o.ensure_ascii = false;
    o.terminal = true;
    vove::out(vove::dumps(vove::obj({{"result", result}, {"orders", orders}}), o) + "\n");
    // Returns before the "Wrote" line, so the JSON output stays a single document that another
    // program can parse.
    return;
  }
  // Tickers and sources as the input files give them.
  vove::out(vove::control_escape_text(report_of(result, orders, source)) + "\n");
  // An empty written_to means that nothing was saved. When it is set, orders must be a list, since
  // its size is read unchecked.
  if (!written_to.empty())
    vove::out("Wrote " + std::to_string(orders.l->size()) + " proposed orders to " + vove::control_escape(written_to) +
              "\n");
}

// Cuts to the 22 characters of the name column. A missing or empty name gives an empty text, and
// any other value that is not a text raises a TypeError.
std::string name22(const Val& name) {
  if (!vove::truthy(name)) return "";
  if (name.is_str()) return vove::cpslice(name.s, 0, 22);
  throw vove::PyErr("TypeError", std::string("'") + vove::type_name(name) + "' object is not subscriptable");
}

std::string report_lines(const Val& result, const Val& orders, const Val& source, bool day) {
  auto num = [](const Val& v, const char* k) { return vove::get(v, k).num(); };
  std::vector<std::string> lines;
  if (vove::truthy(source)) lines.push_back((day ? "Weights from: " : "Copying: ") + vove::pystr(source));
  lines.push_back("Budget " + money(num(result, "budget")) + ", cash buffer " + num_(num(result, "cash_buffer_pct")) +
                  "% = " + money(num(result, "cash_buffer")) + ", investing " + money(num(result, "investable")) +
                  ", cap " + num_(num(result, "max_position_pct")) + "% = " + money(num(result, "cap")) + " per stock");
  lines.push_back("");
  Val positions = vove::get(result, "positions");
  // A "positions" that is no list gives a table with no rows instead of an error.
  std::vector<Val> pos = positions.is_list() ? *positions.l : std::vector<Val>{};
  // The price and shares columns appear as soon as one position has a price; this has to be known
  // before the header is built.
  bool price_cols = false;
  for (const Val& p : pos)
    if (p.is_dict() && p.d->has("price")) price_cols = true;
  std::string header = vove::ljust("ticker", 7) + " " + vove::ljust("name", 22) + " " + vove::rjust("weight", 8) + " " +
                       vove::rjust("dollars", 11);
  if (price_cols) header += " " + vove::rjust("price", 10) + " " + vove::rjust("shares", 10);
  lines.push_back(header + "  note");
  for (const Val& p : pos) {
    // The weight is padded to 7 and followed by "%", which together fill the 8 characters of its
    // header.
    std::string row = vove::ljust(text_of(vove::get(p, "ticker")), 7) + " " + vove::ljust(name22(vove::get(p, "name")), 22) +
                      " " + vove::rjust(vove::fmt_f(num(p, "weight"), 2), 7) + "% " + vove::rjust(money(num(p, "dollars")), 11);
    if (price_cols) {
      // Price and shares are checked separately, and a missing one is replaced by ten spaces so
      // that the note after it stays in line.
      bool hp = p.is_dict() && p.d->has("price"), hs = p.is_dict() && p.d->has("shares");
      row += ' ';
      row += hp ? vove::rjust(money(num(p, "price")), 10) : std::string(10, ' ');
      row += ' ';
      row += hs ? vove::rjust(vove::pystr(vove::get(p, "shares")), 10) : std::string(10, ' ');
    }
    if (flag(vove::get(p, "capped"))) row += "  capped at " + num_(num(result, "max_position_pct")) + "%";
    lines.push_back(row);
  }
  const std::pair<const char*, const char*> totals[] = {
      {"invested", "invested"}, {"cash buffer", "cash_buffer"}, {"left idle", "idle"}};
  // The fixed spaces stand for the ticker column (7 + 1) and the weight column (1 + 8 + 1), which
  // puts these amounts under "dollars".
  for (const auto& [label, key] : totals)
    lines.push_back(std::string(8, ' ') + vove::ljust(label, 22) + std::string(10, ' ') +
                    vove::rjust(money(num(result, key)), 11));
  double idle = num(result, "idle");
  // Less than a dollar left over is not explained. Otherwise the reason follows the sizing mode:
  // whole shares that do not fit, or stocks that have reached their cap.
  if (idle >= 1.0) {
    lines.push_back("");
    lines.push_back("Left idle " + money(idle) + ": " +
                    (flag(vove::get(result, "whole_shares")) ? "whole shares do not divide evenly"
                                                             : "every stock is at its cap; add stocks or raise max_position_pct"));
  }
  Val dropped = vove::get(result, "dropped");
  if (dropped.is_list())
    for (const Val& d : *dropped.l)
      lines.push_back("Dropped " + text_of(vove::get(d, "ticker")) + ": " + text_of(vove::get(d, "reason")));
  lines.push_back("");
  lines.push_back("Proposed orders (place_stock_order arguments, nothing has been placed):");
  if (orders.is_list())
    for (const Val& o : *orders.l) {
      // Takes the kind of amount from the order itself and not from the sizing's whole_shares
      // flag, so the line shows what the order holds.
      std::string amount = (o.is_dict() && o.d->has("notional")) ? "notional \"" + text_of(vove::get(o, "notional")) + "\""
                                                                 : "qty \"" + text_of(vove::get(o, "qty")) + "\"";
      if (day)
        lines.push_back("  " + text_of(vove::get(o, "side")) + " " + text_of(vove::get(o, "symbol")) + " " + amount + ", " +
                        text_of(vove::get(o, "type")) + ", " + text_of(vove::get(o, "time_in_force")));
      else
        lines.push_back("  buy " + text_of(vove::get(o, "symbol")) + " " + amount + ", market, day");
    }
  lines.push_back("");
  if (day)
    lines.push_back(
        "These buys have no stop. viride-diro blocks them while \"require_stop\" is true and applies your day-trade "
        "limits to every buy.");
  lines.push_back("Next: viride-diro checks every order, then trader-broker asks you yes or no for each one.");
  lines.push_back("Education and tooling, not financial advice.");
  // Ends without a newline; print_sizing adds it.
  return vove::join(lines, "\n");
}

// Fixes day to false, which gives the three-argument form that print_sizing expects as report_of.
std::string report(const Val& result, const Val& orders, const Val& source) {
  return report_lines(result, orders, source, false);
}

}  // namespace vevazizov::trader_budget
