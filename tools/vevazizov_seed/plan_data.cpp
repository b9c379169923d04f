// The computed lines of the plan's sections: market sizes and inputs, the
// competitors' review evidence and table, the use of funds, the unit
// economics, the yearly figures and the team.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

namespace {

using vove::Decimal;
using vove::Val;
using Lines = std::vector<std::string>;

Decimal Dn(const Val& v) { return D(v, "a number"); }

// Cells {a, b} become "| a | b |". They are joined as given, so callers pass free text through
// md_escape first.
std::string row(const std::vector<std::string>& cells) { return "| " + vove::join(cells, " | ") + " |"; }

// Builds the size table, then the table of inputs, then the notes. Each block ends with an empty
// line, because Markdown needs a blank line to close a table; a market without content gives no
// lines at all.
Lines market_lines(const Val& market) {
  Lines out;
  if (!vove::truthy(market)) return out;
  const Val* cur = market.is_dict() ? market.d->get("currency") : nullptr;
  pget(market, "currency", Val());
  out.push_back("| | Size (" + (cur ? vove::pystr(*cur) : std::string("USD")) + ") |");
  out.push_back("| --- | ---: |");
  const std::pair<const char*, const char*> sizes[] = {{"tam", "TAM, the whole market"},
                                                       {"sam", "SAM, the part you can serve"},
                                                       {"som", "SOM, the part you can win"}};
  // A size that is None loses its row and the others stay. Each amount is shown in full with the
  // short form in brackets.
  for (const auto& [key, label] : sizes) {
    Val v = pget(market, key, Val());
    if (v.is_none()) continue;
    Decimal d = Dn(v);
    out.push_back(std::string("| ") + label + " | " + seed_deck::money(d, -1) + " (" + seed_deck::short_money(d) +
                  ") |");
  }
  out.push_back("");
  Val inputs = pget(market, "inputs", Val());
  // The method sentence introduces the table of inputs, so both are left out together when there
  // are no inputs.
  if (vove::truthy(inputs)) {
    Val method = pget(market, "method", Val());
    out.push_back("Method: " + (vove::truthy(method) ? vove::pystr(method) : std::string("not given")) +
                  ". The inputs and where each comes from:");
    out.push_back("");
    out.push_back("| Input | Value | Source |");
    out.push_back("| --- | ---: | --- |");
    Val input_cur = vor(pget(market, "currency", Val()), Val("USD"));
    for (const Val& input : seed::items_of(inputs)) {
      std::string value = md_escape(input_text(input, input_cur));
      std::string name = md_escape(vove::pystr(pget(input, "name", Val(""))));
      // An input without a source keeps its row, and the text in the last cell makes the gap
      // visible in the finished plan.
      std::string source = md_escape(vove::pystr(vor(pget(input, "source", Val()), Val("MISSING: add a source"))));
      out.push_back(row({name, value, source}));
    }
    out.push_back("");
  }
  Val notes = pget(market, "notes", Val());
  if (notes.is_list()) {
    // Remembers whether a bullet was written, so that a list of empty notes does not leave a stray
    // blank line. A note that is not a list is printed as a paragraph.
    bool any = false;
    for (const Val& n : *notes.l)
      if (vove::truthy(n)) {
        out.push_back("- " + vove::pystr(n));
        any = true;
      }
    if (any) out.push_back("");
  } else if (vove::truthy(notes)) {
    out.push_back(vove::pystr(notes));
    out.push_back("");
  }
  return out;
}

// The two values are tested differently: a top_count of 0 still counts as evidence, but
// low_reviews must not be 0 because it is the total in "12 of 40". problem_lines and
// competition_lines both rely on this test.
bool has_evidence(const Val& r) {
  return !pget(r, "top_count", Val()).is_none() && vove::truthy(pget(r, "low_reviews", Val()));
}

Lines problem_lines(const std::vector<Val>& rows, const Val& data) {
  Lines out;
  if (rows.empty()) return out;
  // The generation value follows the file name in the heading only when it is known.
  Val gen = pget(data, "competitors_generated", Val());
  out.push_back("What the competitors' own reviews say (seed/competitors.json" +
                (vove::truthy(gen) ? ", " + vove::pystr(gen) : std::string()) + "):");
  out.push_back("");
  // Rows without evidence are skipped, so the lookups in the sentence find a count and a total to
  // print.
  for (const Val& r : rows)
    if (has_evidence(r))
      out.push_back("- " + vove::pystr(S_(r, "name")) + ": " + vove::pystr(S_(r, "top_count")) + " of " +
                    vove::pystr(S_(r, "low_reviews")) + " recent " + stars_text(data) + " reviews mention " +
                    vove::pystr(S_(r, "top_label")) + ".");
  out.push_back("");
  return out;
}

// Gives each competitor a row, with blank cells for what is not known, unlike problem_lines, which
// leaves out those without evidence. The sources are gathered on the way and printed in one line
// under the table.
Lines competition_lines(const std::vector<Val>& rows) {
  Lines out;
  if (rows.empty()) return out;
  out.push_back("| App | Rating | Ratings | Low reviews | Weak point | Evidence |");
  out.push_back("| --- | ---: | ---: | ---: | --- | --- |");
  std::vector<Val> sources;
  for (const Val& r : rows) {
    Val name = pget(r, "name", Val());
    std::string app = md_escape(vove::truthy(name) ? vove::pystr(name) : "");
    Val rating = pget(r, "rating", Val());
    // Compared with None and not tested for truth, so a rating of 0 is still shown.
    std::string rating_cell = rating.is_none() ? "" : vove::pystr(rating);
    Val ratings = pget(r, "ratings", Val());
    // Only whole numbers are grouped; bools pass as well because Python counts them as ints. Text
    // or a fraction leaves the cell blank.
    std::string ratings_cell = ratings.is_int() || ratings.is_bool() ? group_float(ratings) : "";
    Val read = pget(r, "reviews_read", Val());
    // Needs a number of reviews read that is not 0, for instance "40 of 200 read"; otherwise the
    // cell stays blank.
    std::string low = vove::truthy(read)
                          ? vove::pystr(pget(r, "low_reviews", Val())) + " of " + vove::pystr(read) + " read"
                          : "";
    Val weak = pget(r, "weak_point", Val());
    // "upper" is the method name handed to str_of. Capitals are applied before escaping, so cap
    // works on the text as written.
    std::string weak_cell = vove::truthy(weak) ? md_escape(cap(str_of(weak, "upper"))) : "";
    std::string evidence = has_evidence(r) ? vove::pystr(pget(r, "top_count", Val())) + " of " +
                                                 vove::pystr(pget(r, "low_reviews", Val())) + " mention " +
                                                 vove::pystr(pget(r, "top_label", Val()))
                                           : "";
    out.push_back(row({app, rating_cell, ratings_cell, low, weak_cell, md_escape(evidence)}));
    Val src = pget(r, "source", Val());
    // Kept in row order without removing repeats, so two competitors with the same source list it
    // twice.
    if (vove::truthy(src)) sources.push_back(src);
  }
  out.push_back("");
  if (!sources.empty()) {
    out.push_back("Sources: " + join_strs(sources, ", "));
    out.push_back("");
  }
  return out;
}

// Goes over the amounts twice: first for the total, then for the rows, since the shares may depend
// on that total.
Lines use_of_funds_lines(const Val& data) {
  Lines out;
  Val uof = pgo(data, "use_of_funds", Val::dict());
  if (!vove::truthy(uof)) return out;
  if (!uof.is_dict())
    throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(uof) + "' object has no attribute 'values'");
  Decimal total(0LL);
  for (const auto& kv : uof.d->items) total = total + Dn(kv.second);
  Val raise = pget(data, "raise", Val());
  // Shares are measured against the raise, or against the total when no raise is set. With a raise
  // of 2,000,000 an amount of 500,000 is 25 percent, and a total of 1,500,000 shows as 75 percent
  // and not 100.
  Decimal ref = vove::truthy(raise) ? Dn(raise) : total;
  // A reference of 0, which comes up when there is no raise and the amounts add up to 0, leaves
  // the share cells blank and avoids a division by zero. NaN is let through and tested first.
  bool shares = ref.is_nan() || !ref.is_zero();
  auto share = [&](const Decimal& amount) {
    return shares ? pct(amount / ref * Decimal(100LL), 1) : std::string();
  };
  out.push_back("| Use | Amount | Share |");
  out.push_back("| --- | ---: | ---: |");
  for (const auto& kv : uof.d->items) {
    Decimal a = Dn(kv.second);
    out.push_back(row({md_escape(kv.first), seed_deck::money(a, -1), share(a)}));
  }
  out.push_back("| **Total** | **" + seed_deck::money(total, -1) + "** | **" + share(total) + "** |");
  out.push_back("");
  if (vove::truthy(raise)) {
    Decimal r = Dn(raise);
    // The sentence appears only when the two amounts are equal, and NaN is ruled out before cmp. A
    // mismatch gets no line here; the flag from checks reports it.
    if (!r.is_nan() && !total.is_nan() && vove::cmp(total, r) == 0) {
      out.push_back("Adds up to the " + money(raise, -1) + " raise.");
      out.push_back("");
    }
  }
  return out;
}

// Lays out figures that are already computed: the formulas in the labels are text for the reader
// and nothing is calculated here. Rows whose figure can be None are left out when it is.
Lines business_model_lines(const Val& ue) {
  Lines out;
  if (!vove::truthy(ue)) return out;
  std::string unit = vove::pystr(S_(ue, "unit"));
  std::vector<std::string> details;
  // The single costs become one bracketed list beside the total cost per order. Without any costs
  // the brackets are dropped too.
  for (const Val& c : seed::items_of(S_(ue, "costs")))
    details.push_back(vove::pystr(pget(c, "label", Val())) + " " + seed_deck::money(Dn(pget(c, "amount", Val())), 2));
  std::string detail = vove::join(details, ", ");
  // This helper and the two after it read a figure by key in three forms: money with two decimals,
  // a percentage with one, and the plain value.
  auto dollars = [&](const char* k) { return seed_deck::money(Dn(S_(ue, k)), 2); };
  auto percent = [&](const char* k) { return pct(Dn(S_(ue, k)), 1); };
  auto text = [&](const char* k) { return vove::pystr(S_(ue, k)); };
  out.push_back("| Per " + unit + " | |");
  out.push_back("| --- | ---: |");
  out.push_back(row({"Price", dollars("price")}));
  out.push_back(row({"You keep (" + percent("take_rate_pct") + " take rate)", dollars("revenue_per_order")}));
  out.push_back(row({"Costs of one " + unit,
                     dollars("cost_per_order") + (detail.empty() ? "" : " (" + md_escape(detail) + ")")}));
  out.push_back(row({"**Contribution per " + unit + "**", "**" + dollars("contribution_per_order") + "**"}));
  out.push_back(row({seed_model::capitalize(text("units")) + " per customer a month", text("orders_per_customer_month")}));
  out.push_back(row({"Contribution per customer a month", dollars("contribution_per_customer_month")}));
  out.push_back(row({"CAC (cost to win one customer)", dollars("cac")}));
  // The payback is dropped when it is None. By the printed formula, a CAC of 60 with a
  // contribution of 20 per customer a month takes 3 months.
  if (!S_(ue, "cac_payback_months").is_none())
    out.push_back(row({"CAC payback", text("cac_payback_months") + " months (CAC / contribution per customer a month)"}));
  out.push_back(row({"Monthly churn", percent("churn_monthly_pct")}));
  // By the printed formula, a contribution of 20 per customer a month and a churn of 5 percent
  // give 20 / 0.05 = 400.
  if (!S_(ue, "ltv").is_none())
    out.push_back(row({"LTV", dollars("ltv") + " (contribution per customer a month / churn)"}));
  if (!S_(ue, "ltv_cac").is_none()) out.push_back(row({"**LTV:CAC**", "**" + text("ltv_cac") + "x**"}));
  out.push_back("");
  return out;
}

// The table by year comes first, followed by breakeven, peak burn, runway and the span of the
// model. Without years only the table is left out.
Lines financial_lines(const Val& fin, const Val& data) {
  Lines out;
  if (!vove::truthy(fin)) return out;
  std::vector<Val> years = seed::items_of(pgo(fin, "years", Val::list()));
  if (!years.empty()) {
    Val ue = pget(data, "unit_economics", Val());
    // The first row is named after the unit the business sells, or "Orders" when there are no unit
    // economics.
    std::string label =
        vove::truthy(ue) ? seed_model::capitalize(vove::pystr(pget(ue, "units", Val()))) : std::string("Orders");
    // Both lists are filled in one loop over the years, so each order count stands under its own
    // year.
    std::vector<std::string> heads, orders;
    for (const Val& y : years) {
      heads.push_back("Year " + fmt_d(pget(y, "year", Val())));
      orders.push_back(group_float(pget(y, "orders", Val())));
    }
    out.push_back("| | " + vove::join(heads, " | ") + " |");
    // One column for the labels plus one right-aligned column per year: three years give "| --- |
    // ---: | ---: | ---: |". The count must match the header row or the table will not render.
    std::string rule = "| --- |";
    for (size_t i = 0; i < years.size(); ++i) rule += " ---: |";
    out.push_back(rule);
    out.push_back("| " + label + " | " + vove::join(orders, " | ") + " |");
    const std::pair<const char*, const char*> figures[] = {{"gmv", "GMV"},   {"revenue", "Revenue"},
                                                           {"gross_profit", "Gross profit"},
                                                           {"opex", "Opex"}, {"net", "Net"},
                                                           {"cash_end", "Cash at year end"}};
    // The years are walked again for each figure, so a row holds one figure across all years, in
    // the same column order as the header.
    for (const auto& [key, name] : figures) {
      std::vector<std::string> cells;
      for (const Val& y : years) cells.push_back(seed_deck::money(Dn(pget(y, key, Val())), 0));
      out.push_back(std::string("| ") + name + " | " + vove::join(cells, " | ") + " |");
    }
    out.push_back("");
  }
  // None or 0 means that breakeven is not reached within the model, and the date is read only when
  // there is a month.
  Val be = pget(fin, "breakeven_month", Val());
  std::string be_text = vove::truthy(be) ? "month " + fmt_d(be) + " (" +
                                               seed_deck::month_name(pget(fin, "breakeven_date", Val())) +
                                               "), and every month after it"
                                         : "not inside the model";
  out.push_back("- Breakeven: " + be_text + ".");
  Val burn = pget(fin, "peak_burn", Val());
  // A peak burn of 0 or None gives no line.
  if (vove::truthy(burn))
    out.push_back("- Peak burn: " + money(burn, -1) + " in month " + vove::pystr(pget(fin, "peak_burn_month", Val())) +
                  ".");
  out.push_back("- Runway: " + runway_text(fin) + ".");
  out.push_back("");
  out.push_back("_From seed/model.json, " + seed_deck::month_name(pget(fin, "start_month", Val())) + " to " +
                seed_deck::month_name(pget(fin, "end_month", Val())) +
                ": projections from your own assumptions, not a forecast._");
  out.push_back("");
  return out;
}

// Entries that are not dicts or have no name are skipped, the same test checks uses for its team
// note. So when that note appears, this returns no lines.
Lines team_lines(const Val& plan) {
  Lines out;
  std::vector<std::string> sentences;
  for (const Val& m : seed::items_of(pgo(plan, "team", Val::list()))) {
    if (!m.is_dict() || !vove::truthy(pget(m, "name", Val()))) continue;
    std::string s = vove::pystr(pget(m, "name", Val())) + ", " +
                    vove::pystr(vor(pget(m, "role", Val()), Val("founder"))) + ".";
    Val line = pget(m, "line", Val());
    if (vove::truthy(line)) {
      // The final full stops are taken off because one is added below: "Ran a shop.." and "Ran a
      // shop" both end as "Ran a shop."
      std::string l = str_of(line, "rstrip");
      while (!l.empty() && l.back() == '.') l.pop_back();
      s += " " + l + ".";
    }
    sentences.push_back(s);
  }
  if (sentences.empty()) return out;
  out.push_back("**Team.** " + vove::join(sentences, " "));
  out.push_back("");
  return out;
}

}  // namespace

// Picks the computed lines by section key. The lookups run before the choice, so the problem and
// competition sections work from the same rows, one as sentences and the other as a table.
std::vector<std::string> section_data(const std::string& key, const Val& plan, const Val& data) {
  Val ue = pget(data, "unit_economics", Val());
  Val fin = pget(data, "financials", Val());
  Val market = pget(data, "market", Val());
  std::vector<Val> rows = seed::items_of(pgo(data, "competitors", Val::list()));
  if (key == "market") return market_lines(market);
  if (key == "problem") return problem_lines(rows, data);
  if (key == "competition") return competition_lines(rows);
  if (key == "use_of_funds") return use_of_funds_lines(data);
  if (key == "business_model") return business_model_lines(ue);
  if (key == "financial_plan") return financial_lines(fin, data);
  if (key == "executive_summary") return team_lines(plan);
  // A section with any other key has only its own text, and the empty list says so.
  return {};
}

}  // namespace vevazizov::seed_plan
