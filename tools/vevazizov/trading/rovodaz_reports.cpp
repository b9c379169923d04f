// A 13F quarter's positions: rows folded by security, share classes combined,
// the holdings table, the change against the quarter before, and the weights
// that copy the biggest positions.
#include <algorithm>
#include <cmath>

#include "runtime/errors.h"
#include "runtime/floatfmt.h"
#include "runtime/text.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace vevazizov::trader_rovodaz {

using vove::Val;

namespace {

// A position's keys once its ticker is resolved: eleven from the fold, five
// from the resolution. Reserved up front, a large table's positions take no
// more room than they fill.
constexpr size_t POSITION_KEYS = 16;

// Anything that is not a string reads as "", so callers can test for emptiness without checking
// the type first.
std::string text(const Val& row, const char* key) {
  Val v = vove::get(row, key);
  return v.is_str() ? v.s : std::string();
}

// A missing key counts as 0, which lets sums and comparisons run over rows that lack a field.
double num(const Val& row, const char* key) { return vove::get(row, key, Val(0)).num(); }

// Rounds by printing to the given number of decimals and reading the text back, so the stored
// number is the same one the reports print. Infinity and NaN are returned early and never reach
// the text step.
double round_to(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  return *vove::parse_float(vove::fmt_f(x, decimals));
}

// A total of zero gives 0 instead of a division by zero. A value of 25 in a total of 200 gives
// 12.5.
double pct_of(double value, double total) { return total == 0 ? 0.0 : round_to(value * 100 / total, 2); }

}  // namespace

// Compensated summation: c gathers the low-order part that each addition loses. For 1e16, 1, -1e16
// a plain loop ends at 0, while here c holds the lost 1 and the result is 1.
double nsum(const std::vector<double>& xs) {
  double s = 0, c = 0;
  for (double x : xs) {
    double t = s + x;
    c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
    s = t;
  }
  // Once a sum has overflowed, c may be infinite or NaN. It is then left out, so that it does not
  // alter s.
  return c != 0 && std::isfinite(c) ? s + c : s;
}

double round2(double x) { return round_to(x, 2); }

// True for plain shares only, not for options or for principal amounts of debt. combine_classes
// merges only such rows, and copy_weights copies only such rows.
bool is_stock(const Val& row) { return text(row, "share_type") == "SH" && text(row, "put_call").empty(); }

// Largest value first, with ties ordered by CUSIP, so equal values do not depend on the order of
// the filing. Rows equal in both keep their input order.
void sort_by_value(std::vector<Val>& rows) {
  // Each row's keys are read once, not once per comparison.
  struct Key {
    double value;
    std::string cusip;
    size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.push_back({num(rows[i], "value"), text(rows[i], "cusip"), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.cusip < b.cusip;
  });
  std::vector<Val> sorted;
  sorted.reserve(rows.size());
  // Each index appears once in keys, so no row is moved from twice. The old vector holds only
  // moved-from rows until it is replaced on the next line.
  for (const Key& k : keys) sorted.push_back(std::move(rows[k.at]));
  rows = std::move(sorted);
}

// The default is for a missing key only. A key that is present is printed as it stands, even when
// its value is empty.
std::string mget(const Val& v, const std::string& key, const std::string& dflt) {
  if (v.is_dict() && v.d->has(key)) return vove::pystr(v.d->at(key));
  return dflt;
}

std::string money(double x) { return "$" + vove::commas(vove::fmt_f(x, 0)); }

// Whole counts print without decimals and others with two: 1500 gives "1,500" and 12.5 gives
// "12.50".
std::string shares_s(double x) {
  bool whole = std::isfinite(x) && x == std::floor(x);
  return vove::commas(vove::fmt_f(x, whole ? 0 : 2));
}

// Folds the rows into one position for each CUSIP, put/call and share type, because a filing may
// list the same security several times, for example once per manager. Shares and a put on the same
// CUSIP stay apart. The total is taken over the raw rows, before folding.
std::pair<std::vector<Val>, double> aggregate(const std::vector<Val>& rows) {
  std::vector<double> values;
  for (const Val& r : rows) values.push_back(num(r, "value"));
  double total = nsum(values);
  std::map<std::string, size_t> where;
  std::vector<Val> out;
  for (const Val& r : rows) {
    // The separator is a control character that does not occur in ordinary field text, so two
    // different sets of fields cannot run together into the same key.
    std::string key = text(r, "cusip") + '\x1f' + text(r, "put_call") + '\x1f' + text(r, "share_type");
    auto it = where.find(key);
    if (it == where.end()) {
      Val p = Val::dict();
      p.d->items.reserve(POSITION_KEYS);
      // The descriptive fields come from the first row met with this key. Later rows add only to
      // the value, shares and row count.
      for (const char* k : {"issuer", "title", "cusip", "figi", "put_call", "share_type"}) p.d->set(k, vove::get(r, k));
      // These starting values fix the types: the additions below read .f and .i directly, so value
      // and shares must begin as doubles and rows as an integer.
      p.d->set("value", 0.0);
      p.d->set("shares", 0.0);
      p.d->set("rows", 0);
      it = where.emplace(key, out.size()).first;
      out.push_back(p);
    }
    // The reference is taken after any push_back in this pass, since growing the vector would
    // leave an earlier one dangling.
    Val& p = out[it->second];
    p.d->set("value", p.d->at("value").f + num(r, "value"));
    p.d->set("shares", p.d->at("shares").f + num(r, "shares"));
    p.d->set("rows", p.d->at("rows").i + 1);
  }
  for (Val& p : out) {
    // Percentages have to wait until each position has received all its rows.
    p.d->set("pct_of_13f", pct_of(p.d->at("value").f, total));
    p.d->set("cusips", Val::list({vove::get(p, "cusip")}));
  }
  sort_by_value(out);
  return {out, total};
}

// Takes the raw rows through folding, ticker resolution, the cover page check and, if asked, the
// merging of share classes. It writes "total_check" into meta, which render_holdings prints later.
// The returned total is that of the raw rows in either mode.
std::pair<std::vector<Val>, double> build(Val& meta, std::vector<Val> rows, const TickerIndex* index,
                                          const std::map<std::string, std::string>& overrides,
                                          const std::map<std::string, std::string>& figi, bool combine) {
  auto [positions, total] = aggregate(rows);
  // A large table's rows are let go as soon as they are folded (when the
  // caller handed them over), before the positions are copied once more.
  std::vector<Val>().swap(rows);
  // This must come before combine_classes, which gathers each row's ticker into the merged
  // position's list and no longer sees the single rows afterwards.
  resolve_tickers(positions, index, overrides, figi);
  Val cover = vove::get(meta, "cover_total");
  if (vove::truthy(cover)) {
    double d = cover.num();
    // A difference below 1000 dollars counts as a match, which leaves room for rounding in filings
    // whose values are given in thousands. A gap of 999 passes, and one of 1000 is reported.
    meta.d->set("total_check", std::fabs(d - total) < 1000 ? std::string("Matches the cover page total.")
                                                           : "Cover page says " + money(d) + "; the rows add up to " +
                                                                 money(total) + ".");
  }
  if (combine) positions = combine_classes(positions, total);
  return {positions, total};
}

// Merges stock rows whose CUSIPs share the first six characters, which identify the issuer:
// 12345A107 and 12345A206 both fall under 12345A. Options and debt are copied through unmerged, so
// their amounts do not mix with share counts. The input rows are left unchanged.
std::vector<Val> combine_classes(const std::vector<Val>& rows, double total) {
  std::vector<Val> out;
  std::map<std::string, size_t> where;
  for (const Val& r : rows) {
    if (!is_stock(r)) {
      out.push_back(dcopy(r));
      continue;
    }
    std::string code = vove::cpslice(text(r, "cusip"), 0, 6);
    auto it = where.find(code);
    if (it == where.end()) {
      Val c = dcopy(r);
      c.d->items.reserve(c.d->size() + 3);
      // New lists are made here because dcopy shares nested ones with the source row. Appending to
      // the shared "cusips" would change the caller's row too.
      c.d->set("cusips", Val::list({vove::get(r, "cusip")}));
      Val t = vove::get(r, "ticker");
      c.d->set("tickers", vove::truthy(t) ? Val::list({t}) : Val::list());
      c.d->set("classes", Val::list({vove::get(r, "title")}));
      where.emplace(code, out.size());
      out.push_back(c);
      continue;
    }
    Val& c = out[it->second];
    c.d->set("value", num(c, "value") + num(r, "value"));
    c.d->set("shares", num(c, "shares") + num(r, "shares"));
    c.d->set("rows", vove::get(c, "rows", Val(0)).i + vove::get(r, "rows", Val(0)).i);
    vove::get(c, "cusips").l->push_back(vove::get(r, "cusip"));
    vove::get(c, "classes").l->push_back(vove::get(r, "title"));
    // A class without a ticker adds nothing here, so "tickers" can be shorter than "cusips" and
    // "classes" and must not be matched to them by index.
    Val t = vove::get(r, "ticker");
    if (vove::truthy(t)) vove::get(c, "tickers").l->push_back(t);
  }
  // Worked out again from the summed value, not by adding percentages that were already rounded.
  // The new sums can also change the order, hence the second sort.
  for (Val& c : out) c.d->set("pct_of_13f", pct_of(num(c, "value"), total));
  sort_by_value(out);
  return out;
}

std::string render_holdings(const Val& meta, const std::vector<Val>& rows, double total, long long top,
                            bool combined) {
  std::vector<std::string> lines;
  lines.push_back(mget(meta, "filer", "?") + "  13F-HR for quarter ending " + mget(meta, "period", "?") + ", filed " +
                  mget(meta, "filed", "?") + " (accession " + mget(meta, "accession", "?") + ")");
  lines.push_back("Total " + money(total) + " across " + std::to_string(rows.size()) + " positions" +
                  (combined ? ", share classes combined" : "") + ". Weights are % of that total.");
  Val check = vove::dget(meta, "total_check");
  if (vove::truthy(check)) lines.push_back(vove::pystr(check));
  lines.push_back("");
  // The heading and each row go through this one layout, so a change of width keeps them aligned.
  auto line = [](const std::string& n, const std::string& t, const std::string& i, const std::string& s,
                 const std::string& v, const std::string& w) {
    return vove::rjust(n, 3) + "  " + vove::ljust(t, 11) + " " + vove::ljust(i, 32) + " " + vove::rjust(s, 16) + " " +
           vove::rjust(v, 18) + " " + vove::rjust(w, 7);
  };
  lines.push_back(line("#", "ticker", "issuer", "shares", "value", "%"));
  long long n = static_cast<long long>(rows.size());
  // Works like a slice from the start. With 10 rows, top 3 shows 3, top 0 shows all 10, top -2
  // shows the first 8 and top -12 shows none.
  long long shown = top > 0 ? std::min(n, top) : top < 0 ? std::max(0LL, n + top) : n;
  bool marked = false;
  for (long long k = 0; k < shown; ++k) {
    const Val& r = rows[k];
    Val t = vove::dget(r, "ticker");
    std::string tk = vove::truthy(t) ? vove::pystr(t) : "?";
    Val many = vove::dget(r, "tickers");
    // A merged position with two or more tickers shows them all, as in AAA+BBB. With fewer, the
    // position's own ticker stands, or "?" when there is none.
    if (vove::truthy(many) && many.is_list() && many.l->size() >= 2) {
      std::vector<std::string> parts;
      for (const Val& x : *many.l) parts.push_back(vove::pystr(x));
      tk = vove::join(parts, "+");
    }
    std::string kind;
    if (!is_stock(r)) kind = " [" + (text(r, "put_call").empty() ? text(r, "share_type") : text(r, "put_call")) + "]";
    // The star goes after the finished line so that it does not shift the columns. Only rows that
    // are shown set the flag, so the footnote never refers to a star the reader cannot see.
    std::string mark = vove::truthy(vove::dget(r, "ticker_check")) ? " *" : "";
    if (!mark.empty()) marked = true;
    lines.push_back(line(std::to_string(k + 1), tk, vove::cpslice(text(r, "issuer") + kind, 0, 32),
                         shares_s(num(r, "shares")), money(num(r, "value")), vove::fmt_f(num(r, "pct_of_13f"), 2)) +
                    mark);
  }
  if (shown < n) lines.push_back("     ... " + std::to_string(n - shown) + " more");
  if (marked) {
    lines.push_back("");
    lines.push_back("* ticker matched by name or share class guess: confirm it before you copy, or run with --figi.");
  }
  for (const Val& note : vove::iter(vove::dget(meta, "notes", Val::list()))) {
    lines.push_back("");
    lines.push_back(vove::pystr(note));
  }
  lines.push_back("");
  lines.push_back("Holdings as of " + mget(meta, "period", "the quarter end") +
                  ". A 13F is quarterly and up to 45 days late, long US equity positions only.");
  return vove::join(lines, "\n") + "\n";
}

// Compares share counts, not values, so a price move alone leaves a position UNCHANGED. Put/call
// is part of the key: stock swapped for a call on the same CUSIP shows as one SOLD OUT and one NEW
// entry.
std::vector<Val> diff(const std::vector<Val>& current, const std::vector<Val>& prior) {
  using Index = std::pair<std::vector<std::pair<std::string, Val>>, std::map<std::string, size_t>>;
  // The vector keeps the order in which keys were first met and the map finds them. That order is
  // what the stable sort at the end falls back on for ties.
  auto index = [](const std::vector<Val>& rows) {
    Index ix;
    for (const Val& r : rows) {
      std::string key = text(r, "cusip") + '\x1f' + text(r, "put_call");
      auto it = ix.second.find(key);
      if (it == ix.second.end()) {
        ix.second.emplace(key, ix.first.size());
        ix.first.emplace_back(key, r);
      } else {
        ix.first[it->second].second = r;
      }
    }
    return ix;
  };
  Index prev = index(prior), cur = index(current);
  // The descriptive fields come from the row passed as from: the current one while the position is
  // held, the prior one when it was sold out.
  auto record = [](const char* status, const Val& from, double sb, double sa, double change, Val pct, double va,
                   double vb) {
    Val d = vove::obj({{"status", status}});
    for (const char* k : {"issuer", "title", "cusip", "ticker", "put_call"}) d.d->set(k, vove::get(from, k));
    d.d->set("shares_before", sb);
    d.d->set("shares_after", sa);
    d.d->set("change", change);
    d.d->set("change_pct", pct);
    d.d->set("value_after", va);
    d.d->set("value_before", vb);
    return d;
  };
  std::vector<Val> out;
  for (const auto& [key, c] : cur.first) {
    auto it = prev.second.find(key);
    double cs = num(c, "shares");
    if (it == prev.second.end()) {
      out.push_back(record("NEW", c, 0.0, cs, cs, Val(), num(c, "value"), 0.0));
      continue;
    }
    const Val& p = prev.first[it->second].second;
    double ps = num(p, "shares");
    const char* status = cs > ps ? "ADDED" : ps > cs ? "TRIMMED" : "UNCHANGED";
    double change = std::string(status) == "UNCHANGED" ? 0.0 : cs - ps;
    // The percentage is relative to the earlier count: 200 shares growing to 250 gives 25.0. With
    // no earlier shares there is nothing to divide by, so it stays none and render_diff leaves it
    // out.
    Val pct = ps != 0 ? Val(round_to(change * 100 / ps, 1)) : Val();
    out.push_back(record(status, c, ps, cs, change, pct, num(c, "value"), num(p, "value")));
  }
  // The second pass goes over the prior quarter, because positions that have gone are not met in
  // the loop over the current one.
  for (const auto& [key, p] : prev.first)
    if (!cur.second.count(key))
      out.push_back(record("SOLD OUT", p, num(p, "shares"), 0.0, -num(p, "shares"), Val(-100.0), 0.0, num(p, "value")));
  // Gives the place of a status in the report's order. An unknown status would sort last, as 5.
  auto rank = [](const Val& r) {
    static constexpr const char* ORDER[] = {"NEW", "SOLD OUT", "ADDED", "TRIMMED", "UNCHANGED"};
    std::string s = text(r, "status");
    for (int i = 0; i < 5; ++i)
      if (s == ORDER[i]) return i;
    return 5;
  };
  // Uses the larger of the two values, so a sold position ranks by what it was worth and a new one
  // by what it is worth now. Going from 900 to 100 ranks as 900.
  auto size = [](const Val& r) {
    double b = num(r, "value_before"), a = num(r, "value_after");
    return b > a ? b : a;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Val& a, const Val& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return size(a) > size(b);
  });
  return out;
}

// Prints one block per status and leaves out empty ones. Rows keep the order they arrive in, so
// the ranking by size inside a block comes from diff.
std::string render_diff(const Val& meta, const std::vector<Val>& changes) {
  std::vector<std::string> lines = {mget(meta, "filer", "?") + ": " + mget(meta, "period", "?") + " vs " +
                                        mget(meta, "prior_period", "?"),
                                    ""};
  // Only these five names are printed. A new status in diff has to be added here as well as to its
  // ORDER list, or its rows would not appear.
  for (const char* status : {"NEW", "SOLD OUT", "ADDED", "TRIMMED", "UNCHANGED"}) {
    std::vector<const Val*> mine;
    for (const Val& r : changes)
      if (text(r, "status") == status) mine.push_back(&r);
    if (mine.empty()) continue;
    lines.push_back(std::string(status) + " (" + std::to_string(mine.size()) + ")");
    for (const Val* r : mine) {
      Val t = vove::get(*r, "ticker");
      std::string name = vove::ljust(vove::cpslice(text(*r, "issuer") + " " + text(*r, "title"), 0, 40), 40);
      std::string line = "  " + vove::ljust(vove::truthy(t) ? vove::pystr(t) : "?", 7) + " " + name + " ";
      std::string s = status;
      if (s == "UNCHANGED") {
        line += shares_s(num(*r, "shares_after")) + " shares";
      } else if (s == "SOLD OUT") {
        line += shares_s(num(*r, "shares_before")) + " shares (" + money(num(*r, "value_before")) +
                " at the prior quarter end)";
      } else {
        line += shares_s(num(*r, "shares_before")) + " -> " + shares_s(num(*r, "shares_after"));
        Val pct = vove::get(*r, "change_pct");
        // A negative number brings its own minus sign, so only the others get a plus: 25.0 prints
        // as (+25.0%) and -40.0 as (-40.0%).
        if (!pct.is_none()) {
          std::string p = vove::fmt_f(pct.num(), 1);
          line += " (" + std::string(p.empty() || p[0] == '-' ? "" : "+") + p + "%)";
        }
      }
      lines.push_back(line);
    }
    lines.push_back("");
  }
  lines.push_back("Share counts at two quarter ends. Trades inside the quarter, and their prices, are not in a 13F.");
  return vove::join(lines, "\n") + "\n";
}

// The list is built on the first call and never freed, so the returned reference stays valid even
// while other static objects are being destroyed at exit.
const std::vector<std::string>& caveats() {
  static const std::vector<std::string>& c = *new std::vector<std::string>{
      "A 13F is a snapshot of the last day of the quarter, filed up to 45 days later. The investor may have sold or "
      "added since.",
      "It shows long positions in US-listed stocks only: no shorts, cash, bonds, foreign stocks, private companies or "
      "trades made inside the quarter.",
      "It is filed by the firm, not by the person it is known for.",
      "Education and tooling, not financial advice. Nothing here places an order."};
  return c;
}

// Filters the positions, cuts the list to top and rescales what is left to about 100%. The cut
// follows the order of the input, so positions should arrive largest first, as build returns them.
// Each position left out is returned in the second list with its reason; the first test that fails
// supplies it.
std::pair<std::vector<Val>, std::vector<Val>> copy_weights(const std::vector<Val>& positions, long long top,
                                                           double min_pct, const std::vector<std::string>& exclude) {
  std::vector<std::string> excluded;
  // The tickers are also put in upper case when compared, so an exclusion matches however it was
  // typed.
  for (const std::string& e : exclude) excluded.push_back(vove::upper(e));
  std::vector<Val> cands, skipped;
  auto skip = [&](const Val& p, const std::string& why) {
    skipped.push_back(vove::obj({{"issuer", vove::get(p, "issuer")}, {"ticker", vove::get(p, "ticker")}, {"why", why}}));
  };
  for (const Val& p : positions) {
    Val t = vove::get(p, "ticker");
    if (!is_stock(p)) {
      skip(p, (text(p, "put_call").empty() ? text(p, "share_type") : text(p, "put_call")) +
                  " row, not a stock you can copy");
    } else if (!vove::truthy(t)) {
      skip(p, "no ticker found (add it to trader/tickers.json or run with --figi)");
    } else if (vove::truthy(vove::get(p, "ticker_check"))) {
      // A name or share-class guess may be another company: the copy
      // portfolio never buys one.
      skip(p, "ticker is a guess: confirm it in trader/tickers.json or run with --figi");
    } else if (std::find(excluded.begin(), excluded.end(), vove::upper(vove::pystr(t))) != excluded.end()) {
      // The limit itself is allowed: with a minimum of 0.5, a position at 0.5 stays and one at
      // 0.49 is skipped.
      skip(p, "excluded by you");
    } else if (min_pct > num(p, "pct_of_13f")) {
      skip(p, "below --min-pct " + vove::fmt_f(min_pct, 2));
    } else {
      cands.push_back(p);
    }
  }
  // The cut counts only positions that passed the tests, so skipped ones do not use up places.
  // With 5 left, top 2 keeps 2, top -2 keeps the first 3, and 0 keeps all 5. The reasons are
  // recorded before resize drops the rows.
  if (top != 0) {
    long long n = static_cast<long long>(cands.size());
    long long cut = top > 0 ? std::min(n, top) : std::max(0LL, n + top);
    for (long long i = cut; i < n; ++i) skip(cands[i], "outside the top " + std::to_string(top));
    cands.resize(cut);
  }
  std::vector<double> pcts;
  for (const Val& p : cands) pcts.push_back(num(p, "pct_of_13f"));
  double total = nsum(pcts);
  // This also stops the case where the remaining percentages have all rounded to zero, which would
  // make the weights below divide by zero.
  if (cands.empty() || !std::isfinite(total) || total <= 0) throw EdgarError("nothing left to copy");
  std::vector<Val> weights;
  for (const Val& p : cands) {
    Val w = Val::dict();
    w.d->set("ticker", vove::get(p, "ticker"));
    w.d->set("name", vove::orv(vove::get(p, "name"), vove::get(p, "issuer")));
    // Rescaled against the kept positions only: 12% of the filing, where the kept ones add up to
    // 40%, becomes a weight of 30. Each weight is rounded by itself, so three equal ones give
    // 33.33 each and add up to 99.99.
    w.d->set("weight", round_to(num(p, "pct_of_13f") * 100 / total, 2));
    w.d->set("pct_of_13f", vove::get(p, "pct_of_13f"));
    w.d->set("value", vove::get(p, "value"));
    w.d->set("shares", vove::get(p, "shares"));
    // Folded positions already carry a list. A row without one gets a list of its single CUSIP, so
    // readers can rely on the key being there.
    w.d->set("cusips", vove::has(p, "cusips") ? vove::get(p, "cusips") : Val::list({vove::get(p, "cusip")}));
    Val classes = vove::get(p, "tickers");
    // Here "classes" holds the tickers of the merged share classes, unlike the key of the same
    // name in combine_classes, which holds their titles. It is set only when there are at least
    // two.
    if (vove::truthy(classes) && classes.is_list() && classes.l->size() >= 2) w.d->set("classes", classes);
    if (vove::truthy(vove::get(p, "ticker_check"))) w.d->set("check_ticker", true);
    weights.push_back(w);
  }
  return {weights, skipped};
}

}  // namespace vevazizov::trader_rovodaz
