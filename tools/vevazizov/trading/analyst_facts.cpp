// The analysis of one company-facts document: a series per metric from its
// candidate concepts, quarter rows with margins and year-over-year changes,
// trailing-twelve-month sums and the concepts used.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// Turns the us-gaap facts of one company into a record of quarter rows, trailing sums and source
// concepts. analyse runs series for each row of CONCEPTS; series gets the raw facts of a concept
// from facts_for, has quarterly key them by period end, and merges the candidates in order.
// analyse then joins the six maps on those end dates and works out margins and yearly changes. The
// join compares dates as text, so two metrics share a row only when their end dates are identical.
constexpr std::string_view REVENUE[] = {"RevenueFromContractWithCustomerExcludingAssessedTax",
                                        "Revenues",
                                        "RevenuesNetOfInterestExpense",
                                        "RevenueFromContractWithCustomerIncludingAssessedTax",
                                        "SalesRevenueNet",
                                        "SalesRevenueGoodsNet",
                                        "SalesRevenueServicesNet"};
constexpr std::string_view COST[] = {"CostOfGoodsAndServicesSold", "CostOfRevenue", "CostOfGoodsSold"};
constexpr std::string_view GROSS[] = {"GrossProfit"};
constexpr std::string_view OPERATING[] = {"OperatingIncomeLoss"};
constexpr std::string_view NET[] = {"NetIncomeLoss", "ProfitLoss", "NetIncomeLossAvailableToCommonStockholdersBasic"};
constexpr std::string_view EPS[] = {"EarningsPerShareDiluted", "EarningsPerShareBasicAndDiluted"};

// The row order is fixed: analyse reads its series by position, from s[0] for revenue to s[5] for
// diluted EPS, so a row moved or inserted here must be matched there. The name eps_diluted also
// selects the per-share unit in series.
constexpr ConceptRow CONCEPTS[] = {
    {"revenue", REVENUE, std::size(REVENUE)},       {"cost_of_revenue", COST, std::size(COST)},
    {"gross_profit", GROSS, std::size(GROSS)},      {"operating_income", OPERATING, std::size(OPERATING)},
    {"net_income", NET, std::size(NET)},            {"eps_diluted", EPS, std::size(EPS)},
};

const QV* at(const OMap<QV>& s, const std::string& end) { return s.find(end); }

// Gives none both for a quarter that is absent and for one whose stored value is none; at and has
// tell the two apart.
Val val_at(const OMap<QV>& s, const std::string& end) {
  const QV* q = at(s, end);
  return q ? q->val : Val();
}

// The value of the entry ending 355 to 375 days before day d, the closest
// first (the earlier entry on a tie).
Val year_ago(const OMap<QV>& s, std::int64_t d) {
  const QV* best = nullptr;
  std::int64_t best_dist = 0;
  for (const auto& kv : s.items) {
    // Zero when the entry ends exactly 365 days before d. A 52-week year gives 1 (364 days) and a
    // 53-week year gives 6 (371 days), both within the limit of 10, while the neighbouring
    // quarters are some 90 days off.
    const std::int64_t dist = std::llabs(dnum(kv.first) - d + 365);
    if (dist > 10) continue;
    // The strict comparison keeps the entry met first on a tie, in the map's insertion order
    // rather than by date.
    if (!best || dist < best_dist) best = &kv.second, best_dist = dist;
  }
  return best ? best->val : Val();
}

Val text_list(const std::vector<std::string>& texts) {
  std::vector<Val> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return Val::list(std::move(out));
}

}  // namespace

ConceptTable concepts_table() { return {CONCEPTS, std::size(CONCEPTS)}; }

std::vector<Val> facts_for(const Val& facts, const std::string& concept_name, const std::string& unit) {
  const Val gaap = vove::dget(vove::dget(facts, "facts", Val::dict()), "us-gaap", Val::dict());
  const Val entry = vove::dget(gaap, concept_name);
  // An absent concept gives an empty list, not an error, so series simply goes on to its next
  // candidate.
  if (!vove::truthy(entry)) return {};
  const Val units = vove::dget(entry, "units", Val::dict());
  if (!units.is_dict() || units.d->empty()) return {};
  // Only the unit asked for: figures in another currency would be printed
  // and screened as dollars.
  const Val* list = units.d->get(unit);
  if (!list) return {};
  return vove::iter(*list);
}

std::pair<OMap<QV>, std::vector<std::string>> series(const Val& facts, const std::string& name,
                                                     const std::vector<std::string>& concepts) {
  const std::string unit = name == "eps_diluted" ? "USD/shares" : "USD";
  std::pair<OMap<QV>, std::vector<std::string>> out;
  for (const std::string& c : concepts) {
    // Fourth quarters are derived within one concept, before the merge, so a year's figure is
    // never reduced by quarters taken from a differently defined concept.
    OMap<QV> q = quarterly(facts_for(facts, c, unit), true);
    bool used = false;
    for (auto& kv : q.items) {
      // The first concept to supply an end date keeps it, even with a derived value. If the first
      // has March and June and the second June and September, only September comes from the
      // second.
      if (out.first.has(kv.first)) continue;
      kv.second.concept_name = c;
      out.first.set(kv.first, std::move(kv.second));
      used = true;
    }
    if (used) out.second.push_back(c);
  }
  return out;
}

Val analyse(const Val& facts, std::int64_t quarters, const Val& title) {
  std::array<OMap<QV>, std::size(CONCEPTS)> s;
  Val used = Val::dict();
  for (std::size_t m = 0; m < std::size(CONCEPTS); ++m) {
    std::vector<std::string> names(CONCEPTS[m].concepts, CONCEPTS[m].concepts + CONCEPTS[m].count);
    auto [ser, list] = series(facts, std::string(CONCEPTS[m].name), names);
    s[m] = std::move(ser);
    used.d->set(std::string(CONCEPTS[m].name), text_list(list));
  }
  const OMap<QV>& revenue = s[0];
  const OMap<QV>& cost = s[1];
  const OMap<QV>& gross = s[2];
  const OMap<QV>& operating = s[3];
  const OMap<QV>& net = s[4];
  const OMap<QV>& eps = s[5];

  std::vector<std::string> ends;
  for (const auto& kv : revenue.items) ends.push_back(kv.first);
  // Quarters known from net income alone still get a row; dates that revenue has are skipped so
  // that none is listed twice.
  for (const auto& kv : net.items)
    if (!revenue.has(kv.first)) ends.push_back(kv.first);
  if (ends.empty()) throw FactsError("no quarterly revenue or net income in the XBRL facts");
  // ISO dates sort as text in time order. metrics_row takes the first row as the latest quarter,
  // so the descending order matters outside this function too.
  std::sort(ends.begin(), ends.end(), std::greater<>());
  const std::int64_t n = static_cast<std::int64_t>(ends.size());
  // A negative count drops that many of the oldest quarters: with n = 10, -3 keeps 7 and -12 keeps
  // 0. A count above n keeps them all, and zero gives an empty row list without an error.
  const std::int64_t keep = quarters >= 0 ? std::min(quarters, n) : std::max<std::int64_t>(n + quarters, 0);
  ends.resize(static_cast<std::size_t>(keep));

  std::vector<Val> rows;
  for (const std::string& k : ends) {
    const Val rev = val_at(revenue, k);
    Val gp = val_at(gross, k);
    const Val op = val_at(operating, k);
    const Val ni = val_at(net, k);
    const Val ep = val_at(eps, k);
    // A reported gross profit wins; the difference is used only when revenue and cost exist for
    // the same end date, so 500 and 300 give 200.
    if (gp.is_none() && !rev.is_none() && cost.has(k)) gp = vsub(rev, val_at(cost, k));
    const std::int64_t d = dnum(k);
    // The year-ago lookups search the whole series, not just the rows kept, so the oldest row
    // shown can still have a yearly change.
    const Val rev_ago = year_ago(revenue, d);
    const Val ni_ago = year_ago(net, d);
    const Val eps_ago = year_ago(eps, d);
    const QV* rq = at(revenue, k);
    const QV* nq = at(net, k);
    // k came from revenue or net income, so nq is set whenever rq is null. The row's start, fiscal
    // label, filing date and form all come from this one entry.
    const QV& ref = rq ? *rq : *nq;
    const bool derived = (rq && rq->derived) || (nq && nq->derived);
    const std::string fiscal = (vove::truthy(ref.fp) ? vove::pystr(ref.fp) : std::string()) + " " +
                               (vove::truthy(ref.fy) ? vove::pystr(ref.fy) : std::string());
    rows.push_back(vove::obj({{"end", Val(k)},
                              {"start", Val(ref.start)},
                              {"fiscal", Val(fiscal)},
                              {"derived", Val(derived)},
                              {"revenue", rev},
                              {"gross_profit", gp},
                              {"operating_income", op},
                              {"net_income", ni},
                              {"eps_diluted", vround(ep, 2)},
                              {"gross_margin", margin(gp, rev)},
                              {"operating_margin", margin(op, rev)},
                              {"net_margin", margin(ni, rev)},
                              {"revenue_yoy", pct(rev, rev_ago)},
                              {"net_income_yoy", pct(ni, ni_ago)},
                              {"eps_yoy", pct(ep, eps_ago)},
                              {"filed", ref.filed},
                              {"form", ref.form}}));
  }

  Val ttm = Val::dict();
  const std::pair<const char*, const OMap<QV>*> sums[] = {{"revenue", &revenue}, {"net_income", &net},
                                                          {"eps_diluted", &eps}};
  for (const auto& [name, ser] : sums) {
    if (ser->size() < 4) continue;
    std::vector<const std::pair<std::string, QV>*> sorted;
    for (const auto& kv : ser->items) sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    const auto last4 = sorted.end() - 4;
    // Four consecutive quarters have first and last ends about 275 days apart (31 March to 31
    // December). With one quarter missing the span is about 365, and the metric gets no sum.
    if (dnum(sorted.back()->first) - dnum((*last4)->first) > 299) continue;
    std::vector<Val> vals;
    for (auto it = last4; it != sorted.end(); ++it) vals.push_back((*it)->second.val);
    ttm.d->set(name, vsum(vals));
  }
  // Rounding follows the sum, so the rounding errors of four quarters do not add up.
  if (const Val* e = ttm.d->get("eps_diluted")) ttm.d->set("eps_diluted", vround(*e, 2));

  const Val entity = vove::truthy(title) ? title : vove::get(facts, "entityName");
  return vove::obj({{"entity", entity},
                    {"cik", Val(zfill10(vove::pystr(vove::get(facts, "cik", Val("")))))},
                    {"rows", Val::list(std::move(rows))},
                    {"ttm", ttm},
                    {"concepts", used}});
}

}  // namespace vevazizov::trader_analyst
