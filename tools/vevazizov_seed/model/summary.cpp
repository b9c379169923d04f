// The plain-language summary of a model: the header, the three-year table,
// the unit and customer economics, breakeven, burn, runway and use of funds,
// and on request every month.
#include <cstdio>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/model/model.h"

namespace vevazizov::seed_model {

namespace {

// Turns a computed model into the lines of a plain-text summary. describe looks up the summary,
// unit economics, assumptions and month rows by key, then appends lines in display order: header,
// three-year table, economics, milestones and, on request, a table of months. Small helpers
// convert values to decimals or counts and pad them into columns, and money formats the dollar
// amounts. Nothing is printed here; the caller does that. The year table reads rows 0 to 35, so
// the model has to hold at least 36 months.
constexpr const char* MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

vove::Decimal figure(const vove::Val& v) { return D(v, "a number"); }

// An integer that carries its digits as text is parsed from them, so a count beyond 64 bits keeps
// its full value; other values go through to_int.
vove::BigInt count(const vove::Val& v) {
  if (v.is_int() && !v.s.empty()) return vove::BigInt::parse(v.s);
  return vove::BigInt(static_cast<long long>(vove::to_int(v)));
}

std::string number(const vove::Val& v) { return std::to_string(vove::to_int(v)); }

// Two spaces and 18 columns make a 20-column label. With three 15-column cells, a year row is 65
// wide, as long as no text overflows its column.
std::string label_field(const std::string& label) { std::string field = "  ";
  return field + vove::ljust(label, 18); }

std::string year_row(const std::string& label, const std::vector<std::string>& cells) {
  std::string line = label_field(label);
  for (const std::string& c : cells) line += vove::rjust(c, 15);
  return line;
}

}  // namespace

// places is a switch: 0 rounds to whole dollars, anything else to cents. The sign is taken after
// rounding and put before the dollar sign, so -1234.5 at 0 places gives -$1,235 and -0.4 gives $0.
std::string money(const vove::Decimal& amount, int places) {
  vove::Decimal r = amount.quantize(places ? CENT() : ONE(), vove::Rounding::HALF_UP);
  bool negative = vove::cmp(r, vove::Decimal(0LL)) < 0;
  // A negative zero after rounding is written without its sign.
  const vove::Decimal magnitude = (negative || (r.is_zero() && r.str()[0] == '-')) ? -r : r;
  return std::string(negative ? "-" : "") + "$" + magnitude.format(",f");
}

std::vector<std::string> describe(const vove::Val& model, bool months) {
  const vove::Val S = vove::get(model, "summary");
  const vove::Val UE = vove::get(model, "unit_economics");
  const vove::Val A = vove::get(model, "assumptions");
  const vove::Val rows_v = vove::get(model, "months");
  const std::vector<vove::Val> rows = rows_v.is_list() ? *rows_v.l : std::vector<vove::Val>();
  auto s = [&](const char* key) { return vove::get(S, key); };
  auto ue = [&](const char* key) { return vove::get(UE, key); };

  // Expects year and month joined by a dash: "2026-11" gives y0 = 2026 and m0 = 11. Without a dash
  // there is no second part, and at(1) below throws before any line is built.
  std::vector<std::string> ym = vove::split(vove::get(S, "start_month").is_str() ? s("start_month").s : "", "-");
  const long long y0 = std::stoll(ym.at(0)), m0 = std::stoll(ym.at(1));
  const vove::Val unit_v = s("unit");
  const std::string unit = unit_v.is_str() ? unit_v.s : "";
  const vove::Val units_v = vove::get(A, "units");
  // A number or other value under "units" reads as its text, as the checks
  // read it, so a run never fails after writing model.json.
  const std::string plural = units_v.is_str() && !units_v.s.empty() ? units_v.s
                             : vove::truthy(units_v)               ? vove::pystr(units_v)
                                                                   : unit + "s";
  const long long length = vove::to_int(s("months"));

  auto month_label = [&](long long n) {
    // n counts from 1, and k is the number of months since January of y0. For a start in 2026-11,
    // n = 3 gives k = 12, so index 0 and one year on: Jan 2027. The second modulo keeps the index
    // within the array even for a negative k.
    long long k = (m0 - 1) + (n - 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %lld", MONTH_NAMES[((k % 12) + 12) % 12], y0 + k / 12);
    return std::string(buf);
  };
  // at() makes a model with too few rows throw instead of reading past the end.
  auto row = [&](size_t i) -> const vove::Val& { return rows.at(i); };

  std::vector<std::string> lines;
  lines.push_back(vove::pystr(s("company")) + ": " + std::to_string(length) + "-month model, " + month_label(1) +
                  " to " + month_label(length) + " (" + vove::pystr(s("currency")) + ")");
  lines.push_back(year_row("", {"Year 1", "Year 2", "Year 3"}));
  {
    std::vector<std::string> cells;
    for (size_t y = 0; y < 3; ++y) {
      vove::BigInt sum(0LL);
      // These are model years counted from the start month, not calendar years: Year 2 is rows 12
      // to 23, months 13 to 24.
      for (size_t i = 12 * y; i < 12 * y + 12; ++i) sum = sum + count(vove::get(row(i), "orders"));
      cells.push_back(seed::commas(sum));
    }
    lines.push_back(year_row(capitalize(plural), cells));
  }
  constexpr std::pair<const char*, const char*> KEYS[] = {
      {"gmv", "GMV"}, {"revenue", "Revenue"}, {"gross_profit", "Gross profit"}, {"opex", "Opex"}, {"net", "Net"}};
  for (const auto& [key, label] : KEYS) {
    std::vector<std::string> cells;
    for (size_t y = 0; y < 3; ++y) {
      // Adds the unrounded monthly figures and rounds once in money. Twelve months of 0.40 give $5
      // for the year, though each month alone would show $0.
      vove::Decimal sum(0LL);
      for (size_t i = 12 * y; i < 12 * y + 12; ++i) sum = sum + figure(vove::get(row(i), key));
      cells.push_back(money(sum, 0));
    }
    lines.push_back(year_row(label, cells));
  }
  {
    std::vector<std::string> cash, custs;
    for (size_t y = 0; y < 3; ++y) {
      // Cash and customers are balances, so they are not summed: the last row of each year is
      // taken, rows 11, 23 and 35.
      cash.push_back(money(figure(vove::get(row(12 * y + 11), "cash")), 0));
      custs.push_back(seed::commas(count(vove::get(row(12 * y + 11), "customers"))));
    }
    lines.push_back(year_row("Cash at year end", cash));
    lines.push_back(year_row("Customers (end)", custs));
  }
  lines.push_back("");
  lines.push_back("  Per " + vove::ljust(unit, 14) + " price " + money(figure(ue("price")), 2) + ", you keep " +
                  money(figure(ue("revenue_per_order")), 2) + " (" + vove::pystr(ue("take_rate_pct")) + "%), costs " +
                  money(figure(ue("cost_per_order")), 2) + ", contribution " +
                  money(figure(ue("contribution_per_order")), 2));
  // Without an LTV:CAC ratio the whole customer line is left out, and ltv, cac and the payback are
  // not read.
  if (!ue("ltv_cac").is_none())
    lines.push_back(label_field("Per customer") + " LTV " + money(figure(ue("ltv")), 2) + " on a " +
                    money(figure(ue("cac")), 2) + " CAC: LTV:CAC " + vove::pystr(ue("ltv_cac")) +
                    "x, CAC paid back in " + vove::pystr(ue("cac_payback_months")) + " months");
  {
    vove::Val b = s("breakeven_month");
    lines.push_back(label_field("Breakeven") +
                    (vove::truthy(b) ? " month " + number(b) + " (" + month_label(vove::to_int(b)) +
                                           "), and every month after it"
                                     : " not within " + std::to_string(length) + " months"));
  }
  {
    vove::Val p = s("peak_burn_month");
    lines.push_back(label_field("Peak burn") +
                    (vove::truthy(p) ? " " + money(figure(s("peak_burn")), 0) + " in month " + number(p) + " (" +
                                           month_label(vove::to_int(p)) + ")"
                                     : std::string(" none: every month makes money")));
  }
  {
    vove::Val c = s("cash_out_month");
    // The two outcomes read different keys: runway_months when the cash runs out, cash_low and
    // cash_low_month when it lasts. Each is looked up only in its own branch.
    lines.push_back(label_field("Runway") +
                    (vove::truthy(c) ? " " + number(s("runway_months")) + " months: the cash runs out in month " +
                                           number(c) + " (" + month_label(vove::to_int(c)) +
                                           "). Raise more or cut the plan."
                                     : " the cash lasts all " + std::to_string(length) + " months (low point " +
                                           money(figure(s("cash_low")), 0) + " in month " +
                                           number(s("cash_low_month")) + ")"));
  }
  {
    std::string text;
    // A match is tested first; after that a filled list means the amounts differ, and an empty one
    // that nothing is set. Amounts are in whole dollars here, and the funds command shows the gap.
    if (vove::truthy(s("funds_match")))
      text = " adds up to the " + money(figure(s("raise")), 0) + " raise";
    else if (vove::truthy(s("use_of_funds")))
      text = " adds up to " + money(figure(s("use_of_funds_total")), 0) + ", not the " +
             money(figure(s("raise")), 0) + " raise: run model.py funds";
    else
      text = " not set yet: add use_of_funds, then run model.py funds";
    lines.push_back(label_field("Use of funds") + text);
  }
  if (months) {
    lines.push_back("");
    // Titles and widths for the monthly table. The order and number of entries have to match the
    // cells built for each row below, because table_line takes the width by position without a
    // bounds check. The plural is cut to 9 characters to fit its column. With a space before each
    // column and one at the start, a line is 112 wide unless a cell overflows.
    const std::vector<std::pair<std::string, size_t>> head = {
        {"month", 5},  {"date", 8},          {"customers", 9}, {vove::cpslice(plural, 0, 9), 9},
        {"GMV", 12},   {"revenue", 11},      {"gross profit", 12}, {"opex", 11},
        {"net", 11},   {"cash", 13}};
    auto table_line = [&](const std::vector<std::string>& cells) {
      std::string line = " ";
      for (size_t i = 0; i < cells.size(); ++i) {
        line += " ";
        line += vove::rjust(cells[i], head[i].second);
      }
      return line;
    };
    std::vector<std::string> titles;
    for (const auto& h : head) titles.push_back(h.first);
    lines.push_back(table_line(titles));
    for (const vove::Val& r : rows) {
      char month[32];
      // Pads to 5, the width of the first column, so table_line adds nothing to it. The buffer has
      // room for any 64-bit number.
      std::snprintf(month, sizeof month, "%*lld", 5, static_cast<long long>(vove::to_int(vove::get(r, "month"))));
      vove::Val date = vove::get(r, "date");
      lines.push_back(table_line({month, date.is_str() ? date.s : "", seed::commas(count(vove::get(r, "customers"))),
                                  seed::commas(count(vove::get(r, "orders"))), money(figure(vove::get(r, "gmv")), 0),
                                  money(figure(vove::get(r, "revenue")), 0),
                                  money(figure(vove::get(r, "gross_profit")), 0), money(figure(vove::get(r, "opex")), 0),
                                  money(figure(vove::get(r, "net")), 0), money(figure(vove::get(r, "cash")), 0)}));
    }
  }
  lines.push_back("Projections from your own assumptions: a plan, not a forecast. Not investment advice.");
  return lines;
}

}  // namespace vevazizov::seed_model
