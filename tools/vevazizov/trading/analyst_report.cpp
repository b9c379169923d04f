// One company in sentences and in a table: what changed in the latest
// quarter, whether the XBRL facts lag a filed report, and the text report.
#include <cmath>

#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// Turns one company's record into prose and a fixed-width table. The "rows" list must run newest
// first, because the front entry is read as the latest quarter and the second as the one before
// it. render drives the output: it prints a table line for each row, adds the "ttm" totals, takes
// its sentences from changes, and closes with the warning from stale_note when there is one. Since
// numeric turns a non-number into 0.0, the formatters and changes test for None first, so that a
// missing figure is not printed as zero.
double numeric(const Val& v) { return (v.is_bool() || v.is_int() || v.is_float()) ? v.num() : 0.0; }

// Tests for None and not for truthiness, so a stored 0 is still reported: a growth of 0.0 prints
// as "+0.0%".
bool missing(const Val& row, const std::string& key) { return vove::get(row, key).is_none(); }

// The sign is read from the rounded text, so 2.34 gives "+2.3" and -1.26 gives "-1.3".
std::string signed1(double x) {
  const std::string t = vove::fmt_f(x, 1);
  return t.rfind('-', 0) == 0 ? t : "+" + t;
}

std::string text_of(const Val& v) { return v.is_str() ? v.s : std::string(); }

// Gives None instead of failing when "rows" is not a list or is empty.
Val first_row(const Val& record) {
  const Val rows = vove::get(record, "rows");
  if (rows.is_list() && rows.l && !rows.l->empty()) return rows.l->front();
  return Val();
}

}  // namespace

// The unit follows the magnitude, so a loss scales like a gain: 2.5e9 gives "$2.50B", 340e6 gives
// "$340.0M" and -1.5e9 gives "$-1.50B", with the sign after the dollar.
std::string money(const Val& value) {
  if (value.is_none()) return "n/a";
  const double x = numeric(value);
  std::string out = "$";
  if (std::fabs(x) >= 1e9) return out.append(vove::fmt_f(x / 1e9, 2)).append("B");
  return out.append(vove::fmt_f(x / 1e6, 1)).append("M");
}

// Returns finished sentences without bullets; render adds the "  - ". No rows gives an empty list,
// and with a single row P stays None, which switches off the comparisons with the quarter before.
std::vector<std::string> changes(const Val& record) {
  const Val rows = vove::get(record, "rows");
  if (!rows.is_list() || !rows.l || rows.l->empty()) return {};
  const Val& L = rows.l->front();
  const Val P = rows.l->size() >= 2 ? (*rows.l)[1] : Val();
  std::vector<std::string> lines;
  std::string head = "Quarter ending " + text_of(vove::get(L, "end"));
  const Val derived = vove::get(L, "derived");
  // Only a real boolean true counts; a text or a number in "derived" adds nothing.
  if (derived.is_bool() && derived.b) head += " (derived from the 10-K)";
  head += ": revenue " + money(vove::get(L, "revenue"));
  if (!missing(L, "revenue_yoy")) head += " (" + signed1(numeric(vove::get(L, "revenue_yoy"))) + "% vs a year earlier)";
  head += ", net income " + money(vove::get(L, "net_income"));
  if (!missing(L, "net_income_yoy")) head += " (" + signed1(numeric(vove::get(L, "net_income_yoy"))) + "%)";
  // The EPS growth is nested here because it only makes sense beside the EPS figure itself.
  if (!missing(L, "eps_diluted")) {
    head += ", diluted EPS $" + vove::fmt_f(numeric(vove::get(L, "eps_diluted")), 2);
    if (!missing(L, "eps_yoy")) head += " (" + signed1(numeric(vove::get(L, "eps_yoy"))) + "%)";
  }
  lines.push_back(head + ".");
  constexpr std::pair<const char*, const char*> MARGINS[] = {
      {"gross_margin", "Gross margin"}, {"operating_margin", "Operating margin"}, {"net_margin", "Net margin"}};
  // The change is a plain difference in percentage points, not a ratio: 45.2 after 43.9 reads
  // "+1.3 points". A margin missing from the latest row drops its sentence; one missing only from
  // the earlier row drops just the comparison.
  for (const auto& [key, label] : MARGINS) {
    if (missing(L, key)) continue;
    std::string line = std::string(label) + " " + vove::fmt_f(numeric(vove::get(L, key)), 1) + "%";
    if (vove::truthy(P) && !missing(P, key))
      line += " (" + signed1(numeric(vove::get(L, key)) - numeric(vove::get(P, key))) + " points vs the quarter before)";
    lines.push_back(line + ".");
  }
  // Both figures must be present. Otherwise numeric would read a missing operating income as 0.0,
  // and a positive net income would set off this warning.
  if (!missing(L, "net_income") && !missing(L, "operating_income") &&
      numeric(vove::get(L, "net_income")) > numeric(vove::get(L, "operating_income")))
    lines.push_back(
        "Net income is above operating income: it includes gains outside the business (investments, tax items). "
        "Check the 10-Q before reading it as growth.");
  // The earlier revenue must be present and not zero, since pct gives None for such a base and
  // numeric would then print it as "+0.0%".
  if (vove::truthy(P) && !missing(L, "revenue") && vove::truthy(vove::get(P, "revenue"))) {
    const Val q = pct(vove::get(L, "revenue"), vove::get(P, "revenue"));
    lines.push_back("Revenue " + signed1(numeric(q)) +
                    "% vs the quarter before (many businesses are seasonal: compare with a year earlier first).");
  }
  return lines;
}

// Gives None unless the filed report is clearly newer than the facts. The record needs rows and
// the report a period before the two dates are compared.
Val stale_note(const Val& record, const Val& filings) {
  const Val R = vove::get(vove::truthy(filings) ? filings : Val::dict(), "report");
  if (!vove::truthy(R) || !vove::truthy(vove::get(record, "rows")) || !vove::truthy(vove::get(R, "period")))
    return Val();
  const std::string end = text_of(vove::get(first_row(record), "end"));
  const std::string period = vove::pystr(vove::get(R, "period"));
  // Dates written as YYYY-MM-DD sort as text in time order, so an equal or older period leaves
  // here before dnum has to parse anything.
  if (!(period > end)) return Val();
  // Period ends a few days apart count as the same quarter. Facts ending 2024-06-30 against a
  // period of 2024-09-30 are 92 days apart and give the note; a gap of 20 days does not.
  if (dnum(period) - dnum(end) < 21) return Val();
  return Val("SEC's XBRL facts stop at " + end + ", but a " + vove::pystr(vove::get(R, "form")) +
             " for the period ending " + period + " was filed " + vove::pystr(vove::get(R, "filed")) +
             ". Read it directly: " + vove::pystr(vove::get(R, "url")));
}

// Whole millions with grouped thousands, to suit the table: 1234567890 gives "1,235".
std::string m_(const Val& value) {
  if (value.is_none()) return "-";
  return vove::commas(vove::fmt_f(numeric(value) / 1e6, 0));
}

std::string p_(const Val& value) {
  if (value.is_none()) return "-";
  const double x = numeric(value);
  // An exact zero goes without a sign; signed1 would make it "+0.0%".
  if (x == 0.0) return "0.0%";
  return signed1(x) + "%";
}

// Margins are levels and not changes, so a positive one gets no plus sign, unlike in p_.
std::string pm_(const Val& value) {
  if (value.is_none()) return "-";
  return vove::fmt_f(numeric(value), 1) + "%";
}

std::string render(const std::string& ticker, const Val& record, const Val& filings) {
  std::vector<std::string> lines;
  lines.push_back(vove::pystr(vove::get(record, "entity")) + " (" + ticker + "), CIK " +
                  text_of(vove::get(record, "cik")) + ". US$ millions except EPS. Source: SEC XBRL company facts.");
  lines.emplace_back();
  // The header and the rows share this lambda so that their columns line up. It reads c[0] to c[9]
  // unchecked, so a caller must pass ten strings; a new column needs a change here, in the header
  // and in the row.
  auto cells = [](const std::vector<std::string>& c) {
    return vove::ljust(c[0], 11) + " " + vove::ljust(c[1], 9) + " " + vove::rjust(c[2], 10) + " " +
           vove::rjust(c[3], 8) + " " + vove::rjust(c[4], 7) + " " + vove::rjust(c[5], 7) + " " +
           vove::rjust(c[6], 7) + " " + vove::rjust(c[7], 10) + " " + vove::rjust(c[8], 8) + " " +
           vove::rjust(c[9], 7);
  };
  lines.push_back(cells({"quarter end", "fiscal", "revenue", "rev yoy", "gross", "oper", "net", "net inc", "EPS dil",
                         "EPS yoy"}));
  bool any_derived = false;
  const Val rows = vove::get(record, "rows");
  for (const Val& r : vove::iter(rows)) {
    const Val eps = vove::get(r, "eps_diluted");
    // The fiscal label is cut to nine characters, the width of its column, because padding alone
    // would let a longer one push the rest of the row to the right.
    std::string line = cells({text_of(vove::get(r, "end")),
                              vove::cpslice(vove::strip(text_of(vove::get(r, "fiscal"))), 0, 9),
                              m_(vove::get(r, "revenue")), p_(vove::get(r, "revenue_yoy")),
                              pm_(vove::get(r, "gross_margin")), pm_(vove::get(r, "operating_margin")),
                              pm_(vove::get(r, "net_margin")), m_(vove::get(r, "net_income")),
                              eps.is_none() ? std::string("-") : vove::fmt_f(numeric(eps), 2),
                              p_(vove::get(r, "eps_yoy"))});
    const Val derived = vove::get(r, "derived");
    // The mark goes after the last column, leaving the alignment alone, and any_derived remembers
    // to print the explanation at the end of the report.
    if (derived.is_bool() && derived.b) {
      line += "  derived";
      any_derived = true;
    }
    lines.push_back(line);
  }
  const Val ttm = vove::get(record, "ttm");
  if (vove::truthy(ttm)) {
    // The unit is added only to a real amount: 1234567890 gives "$1,235M", while a missing total
    // gives a bare "-" and not "$-M".
    auto amount = [&](const char* key) {
      const Val v = vove::dget(ttm, key);
      std::string out = v.is_none() ? "-" : "$";
      if (!v.is_none()) out.append(m_(v)).append("M");
      return out;
    };
    const Val eps = vove::dget(ttm, "eps_diluted");
    lines.emplace_back();
    lines.push_back("Last 4 quarters: revenue " + amount("revenue") + ", net income " + amount("net_income") +
                    ", diluted EPS " + (eps.is_none() ? std::string("-") : "$" + vove::fmt_f(numeric(eps), 2)) + ".");
  }
  lines.emplace_back();
  lines.push_back("What changed:");
  for (const std::string& c : changes(record)) lines.push_back("  - " + c);
  if (vove::truthy(filings)) {
    lines.emplace_back();
    const Val report = vove::dget(filings, "report");
    if (vove::truthy(report))
      lines.push_back("Latest " + vove::pystr(vove::get(report, "form")) + ": period " +
                      vove::pystr(vove::get(report, "period")) + ", filed " + vove::pystr(vove::get(report, "filed")) +
                      "  " + vove::pystr(vove::get(report, "url")));
    const Val k8 = vove::dget(filings, "earnings_8k");
    if (vove::truthy(k8)) {
      // The exhibit is preferred as the link; the filing's index stands in when there is none.
      const Val ex = vove::get(k8, "exhibit");
      lines.push_back("Latest earnings 8-K (item 2.02): filed " + vove::pystr(vove::get(k8, "filed")) + "  " +
                      vove::pystr(vove::truthy(ex) ? ex : vove::get(k8, "index")));
    }
  }
  const Val note = stale_note(record, filings);
  if (vove::truthy(note)) {
    lines.emplace_back();
    lines.push_back("NOTE: " + text_of(note));
  }
  if (any_derived) {
    lines.emplace_back();
    lines.push_back("Derived quarters are the 10-K year minus the three 10-Qs; derived EPS is approximate.");
  }
  return vove::join(lines, "\n") + "\n";
}

}  // namespace vevazizov::trader_analyst
