// Fiscal periods of one XBRL concept and its quarterly values: the latest
// filing's figure per period, the first filing's labels, three-month periods
// as quarters and a fourth quarter derived from the fiscal year.
#include <algorithm>

#include "tools/vevazizov/trading/analyst.h"

namespace vevazizov::trader_analyst {

using vove::Val;

namespace {

// Reduces the facts of one concept to one value per quarter. periods groups facts by start and end
// date and uses FilingKey, ordered by filing date and then accession number, to find the latest
// and the first filing of each group. quarterly sorts those periods by length into quarters and
// years, then fills in a missing fourth quarter by subtraction. The years wait until all the
// quarters are collected, because facts may come in any order.
struct FilingKey {
  std::string filed;
  std::string accn;
  bool operator<(const FilingKey& o) const { return filed != o.filed ? filed < o.filed : accn < o.accn; }
};

FilingKey filing_key(const Val& fact) {
  return {vove::pystr(vove::dget(fact, "filed", Val(""))), vove::pystr(vove::dget(fact, "accn", Val("")))};
}

bool periodic_form(const Val& fact) {
  std::string form = vove::pystr(vove::dget(fact, "form", Val("")));
  // "10-K/A" is cut to "10-K", so amendments count and can supply the latest figure.
  if (const auto slash = form.find('/'); slash != std::string::npos) form.erase(slash);
  return form == "10-Q" || form == "10-K" || form == "20-F" || form == "40-F";
}

bool number(const Val& v) { return v.is_int() || v.is_float(); }

}  // namespace

std::vector<Period> periods(const std::vector<Val>& facts) {
  struct Slot {
    std::string start, end;
    Val latest, first;
    FilingKey latest_key, first_key;
  };
  std::vector<Slot> slots;
  std::unordered_map<std::string, std::size_t> where;
  for (const Val& fact : facts) {
    if (!fact.is_dict() || !fact.d->has("start")) continue;
    if (!periodic_form(fact)) continue;
    std::string start = vove::pystr(vove::get(fact, "start"));
    std::string end = vove::pystr(vove::get(fact, "end"));
    const FilingKey key = filing_key(fact);
    // The NUL between the dates keeps different start and end pairs from joining into the same
    // key.
    std::string id = start;
    id.push_back('\0');
    id += end;
    auto [it, added] = where.emplace(std::move(id), slots.size());
    if (added) {
      slots.push_back({std::move(start), std::move(end), fact, fact, key, key});
      continue;
    }
    Slot& slot = slots[it->second];
    // A quarter reported in 2023 and repeated in a 2024 filing takes its value from 2024 and its
    // fy and fp from 2023, since those labels describe the filing rather than the period. Equal
    // keys keep the fact seen first.
    if (slot.latest_key < key) slot.latest = fact, slot.latest_key = key;
    if (key < slot.first_key) slot.first = fact, slot.first_key = key;
  }
  std::vector<Period> out;
  out.reserve(slots.size());
  for (Slot& slot : slots) {
    out.push_back({slot.latest, vove::dget(slot.first, "fy"), vove::dget(slot.first, "fp"),
                   vove::dget(slot.first, "filed"), std::move(slot.start), std::move(slot.end)});
  }
  return out;
}

OMap<QV> quarterly(const std::vector<Val>& facts, bool derive_q4) {
  OMap<QV> result;
  std::vector<Period> years;
  for (const Period& p : periods(facts)) {
    const std::int64_t e = dnum(p.end);
    const std::int64_t days = e - dnum(p.start);
    // 1 January to 31 March 2024 counts 90 days. Half-year and nine-month totals (181 and 273
    // days) fit neither range and are dropped.
    if (days >= 80 && days <= 100) {
      QV q;
      q.val = vove::get(p.fact, "val");
      q.start = p.start;
      q.end = p.end;
      q.fy = p.fy;
      q.fp = p.fp;
      q.form = vove::dget(p.fact, "form");
      q.filed = vove::dget(p.fact, "filed");
      result.set(p.end, std::move(q));
    } else if (days >= 350 && days <= 380) {
      years.push_back(p);
    }
  }
  if (!derive_q4) return result;
  for (const Period& y : years) {
    // A reported fourth quarter takes precedence over a derived one.
    if (result.has(y.end)) continue;
    std::vector<const QV*> inside;
    for (const auto& kv : result.items) {
      if (kv.second.start >= y.start && kv.second.end < y.end) inside.push_back(&kv.second);
    }
    if (inside.size() != 3) continue;
    // The order matters below: inside[2] must be the third quarter, as its end fixes the start of
    // the fourth.
    std::stable_sort(inside.begin(), inside.end(), [](const QV* a, const QV* b) { return a->end < b->end; });
    const Val year_val = vove::get(y.fact, "val");
    // A gap in the year or its quarters would make the derived quarter absorb
    // the missing figure, so such a fourth quarter is left out.
    if (!number(year_val) || !number(inside[0]->val) || !number(inside[1]->val) || !number(inside[2]->val))
      continue;
    const Val sum = vsum({inside[0]->val, inside[1]->val, inside[2]->val});
    QV q;
    // A year of 400 with quarters of 90, 100 and 100 gives 110.
    q.val = vsub(year_val, sum);
    q.start = diso(dnum(inside[2]->end) + 1);
    q.end = y.end;
    q.derived = true;
    q.fy = y.fy;
    // Set by hand, because the year's own label stands for the whole year.
    q.fp = Val("Q4");
    q.form = vove::dget(y.fact, "form");
    q.filed = vove::dget(y.fact, "filed");
    result.set(y.end, std::move(q));
  }
  return result;
}

}  // namespace vevazizov::trader_analyst
