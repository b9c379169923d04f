// founder-consumer/panel, the tally: every valid answer joined with its card,
// counted by segment, behaviour and income band, with the reasons both ways,
// then written as results.md and results.json.
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/floatfmt.h"
#include "runtime/json.h"
#include "runtime/text.h"
#include "runtime/val.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder::panel {

using vove::Val;

namespace {

// Booleans count as numbers, as they do in Python, so true and 1 can be compared.
bool is_num(const Val& v) { return v.is_bool() || v.is_int() || v.is_float(); }

struct Bucket {
  Val key;
  std::vector<Val> rows;
};

// Collects the rows by their value for key, keeping both the buckets and the rows inside them in
// the order first met. The stable sorts in group and reasons rely on that order to settle ties.
std::vector<Bucket> buckets(const std::vector<Val>& rows, const std::string& key) {
  std::vector<Bucket> out;
  for (const Val& row : rows) {
    const Val k = idx(row, key);
    hashable(k);
    auto it = std::find_if(out.begin(), out.end(), [&](const Bucket& b) { return key_eq(b.key, k); });
    if (it == out.end())
      out.push_back(Bucket{k, {row}});
    else
      it->rows.push_back(row);
  }
  return out;
}

// float() of a value; a TypeError or ValueError means "not a number".
bool to_number(const Val& v, double* x) {
  try {
    *x = vove::to_float(v);
    return true;
  } catch (const vove::PyErr& e) {
    if (e.type == "TypeError" || e.type == "ValueError") return false;
    throw;
  }
}

std::string pct(double rate) { return vove::fmt_f(rate * 100, 0) + "%"; }

Val list_of(std::vector<Val> items) { return Val::list(std::move(items)); }

// Each group becomes a [key, count, rate] list read by position, so the order of the three is part
// of the file format.
Val groups_json(const std::vector<Group>& groups) {
  Val out = Val::list();
  for (const Group& g : groups) out.l->push_back(list_of({g.key, Val(g.n), Val(g.rate)}));
  return out;
}

// Each reason becomes [code, count, quotes, ids], where the quotes and ids match by position.
Val whys_json(const std::vector<Why>& whys) {
  Val out = Val::list();
  for (const Why& w : whys) out.l->push_back(list_of({Val(w.code), Val(w.n), list_of(w.quotes), list_of(w.ids)}));
  return out;
}

}  // namespace

// An empty set gives 0 instead of a division by zero. Buying is judged by truthiness, the same
// test that splits buyers from passes in tally, so the two agree.
double rate_of(const std::vector<Val>& rows) {
  if (rows.empty()) return 0.0;
  int64_t yes = 0;
  for (const Val& row : rows) yes += vove::truthy(idx(row, "buys"));
  return double(yes) / double(rows.size());
}

// Orders the groups by buy rate, highest first, with equal rates left in the order they first
// appeared.
std::vector<Group> group(const std::vector<Val>& rows, const std::string& key) {
  std::vector<Group> out;
  for (const Bucket& b : buckets(rows, key)) out.push_back(Group{b.key, int64_t(b.rows.size()), rate_of(b.rows)});
  std::stable_sort(out.begin(), out.end(), [](const Group& a, const Group& b) { return a.rate > b.rate; });
  return out;
}

// Orders the reason codes by how many rows gave them, most common first, and keeps the first two
// rows of each as examples. The caller passes either buyers or passes, so the same code can appear
// in both tables with separate counts.
std::vector<Why> reasons(const std::vector<Val>& rows) {
  std::vector<Bucket> bs = buckets(rows, "reason_code");
  std::stable_sort(bs.begin(), bs.end(), [](const Bucket& a, const Bucket& b) { return a.rows.size() > b.rows.size(); });
  std::vector<Why> out;
  for (const Bucket& b : bs) {
    Why w{vove::pystr(b.key), int64_t(b.rows.size()), {}, {}};
    // A quote and its id are added together, which is what lets quote_cell pair them by index.
    for (size_t i = 0; i < b.rows.size() && i < 2; ++i) {
      w.quotes.push_back(idx(b.rows[i], "reason"));
      w.ids.push_back(idx(b.rows[i], "id"));
    }
    out.push_back(std::move(w));
  }
  return out;
}

// Reads the state and the answer files, joins each valid answer with its card into one row, adds
// the income band and then computes the figures from those rows. It writes nothing: tally_json and
// results_md turn the result into output.
Tally tally(const std::string& dir) {
  const auto [state, personas] = load_state(dir);
  const std::vector<Val> cards = iter_of(personas);
  std::vector<std::pair<std::string, Val>> by_id;
  for (const Val& card : cards) {
    const Val id = idx(card, "id");
    hashable(id);
    if (!id.is_str()) continue;
    // If two cards share an id, the later one replaces the earlier in the lookup, as in a Python
    // dict.
    auto it = std::find_if(by_id.begin(), by_id.end(), [&](const auto& p) { return p.first == id.s; });
    if (it == by_id.end())
      by_id.emplace_back(id.s, card);
    else
      it->second = card;
  }

  Tally t;
  std::vector<Val> rows;
  for (const Val& card : cards) {
    const std::string id = card_id(card);
    const std::string path = vove::path_join(vove::path_join(dir, "answers"), id + ".json");
    const std::string problem = answer_problem(path, id);
    // An invalid or missing answer doesn't stop the tally. The id and the problem are kept so that
    // the report can say who was left out and why.
    if (!problem.empty()) {
      t.skipped.emplace_back(id, problem);
      continue;
    }
    const Val answer = vove::loads(vove::read_text_utf8(path, false, false, false));
    const Val& base = std::find_if(by_id.begin(), by_id.end(), [&](const auto& p) { return p.first == id; })->second;
    Val row = Val::dict();
    // Card fields go in first so that the answer's override them. Both have an "objection", for
    // instance, and the row ends up with the one the buyer wrote. The id is the exception: the
    // answer's is ignored and the card's is set last.
    for (const auto& [k, v] : base.d->items) row.d->set(k, v);
    for (const auto& [k, v] : answer.d->items)
      if (k != "id") row.d->set(k, v);
    row.d->set("id", Val(id));
    rows.push_back(row);
  }
  // The code below indexes into the incomes and divides by the number of rows, so at least one row
  // is needed from here on.
  if (rows.empty()) throw PanelError("no valid answers yet: run the briefs first (panel prompts)");

  std::vector<Val> incomes;
  for (const Val& row : rows) incomes.push_back(idx(row, "income"));
  if (incomes.size() >= 2) {
    const Val first = incomes[0];
    // Checked before sorting so that a mix of numbers and strings raises the comparison error here
    // and not from inside the sort. A single income is compared with nothing and skips this.
    for (const Val& x : incomes)
      if (!((is_num(first) && is_num(x)) || (first.is_str() && x.is_str()))) cmp_error("<", x, first);
    std::stable_sort(incomes.begin(), incomes.end(), [](const Val& a, const Val& b) { return lt(a, b); });
  }
  const size_t n = rows.size();
  // Takes the values a third and two thirds of the way through the sorted incomes. For nine
  // incomes from 10000 to 90000 in steps of 10000 these are positions 3 and 6, so lo is 40000 and
  // hi is 70000.
  const Val lo = incomes[n / 3], hi = incomes[2 * n / 3];
  for (Val& row : rows) {
    const Val x = idx(row, "income");
    std::string band;
    // An income equal to lo isn't "under", and one equal to hi belongs to the top band. If lo and
    // hi are the same, the middle band stays empty.
    if (lt(x, lo))
      band = "under $" + fmt_comma(lo);
    else if (ge(x, hi))
      band = "$" + fmt_comma(hi) + " and up";
    else
      band = "$" + fmt_comma(lo) + " to $" + fmt_comma(hi);
    // Has to be set on every row before group is called with "income_band" below.
    row.d->set("income_band", Val(band));
  }

  std::vector<Val> buyers, passes;
  for (const Val& row : rows) (vove::truthy(idx(row, "buys")) ? buyers : passes).push_back(row);
  t.business = idx(idx(state, "customer"), "business");
  t.seed = idx(state, "seed");
  t.dealt = pylen(personas);
  t.answered = int64_t(rows.size());
  t.buys = int64_t(buyers.size());
  t.passes = int64_t(passes.size());
  t.buy_rate = double(t.buys) / double(t.answered);
  t.by_segment = group(rows, "segment");
  t.by_behaviour = group(rows, "behaviour");
  t.by_income = group(rows, "income_band");
  t.why_not = reasons(passes);
  t.why_yes = reasons(buyers);
  // Only buyers who said no are asked what would change their mind. Missing, empty and
  // whitespace-only texts are dropped, and the rest are kept unstripped.
  for (const Val& row : passes) {
    const Val v = fget(row, "would_change_my_mind", Val());
    if (!vove::truthy(v)) continue;
    if (!v.is_str()) throw vove::PyErr("AttributeError", "'" + tname(v) + "' object has no attribute 'strip'");
    if (vove::strip(v.s).empty()) continue;
    t.flip.push_back(idx(row, "would_change_my_mind"));
  }
  // The average covers the buyers who gave a usable number, not all buyers: answers of 2, 4 and
  // nothing give 6 / 2 = 3.
  std::vector<double> per;
  for (const Val& row : buyers) {
    double x = 0;
    if (to_number(fget(row, "purchases_first_month", Val()), &x)) per.push_back(x);
  }
  // The flag separates "no figures given" from a true average of 0. Without it the JSON holds null
  // and the report leaves the sentence out.
  if (!per.empty()) {
    t.has_per_buyer = true;
    t.per_buyer = ue::fsum(per) / double(per.size());
  }
  for (const Val& row : rows) {
    bool all = true;
    for (const char* key : {"price_too_cheap", "price_cheap", "price_expensive", "price_too_expensive"}) {
      double x = 0;
      if (!to_number(fget(row, key, Val()), &x)) {
        all = false;
        break;
      }
    }
    // Adds 1 only when all four prices convert to numbers, so a buyer with three usable prices
    // isn't counted.
    t.price_answers += all;
  }
  return t;
}

// Builds the machine-readable form of the tally. The plan step reads buy_rate, buys, answered and
// passes from panel/results.json, so those keys can't be renamed here alone.
Val tally_json(const Tally& t) {
  Val skipped = Val::list();
  for (const auto& [id, problem] : t.skipped) skipped.l->push_back(list_of({Val(id), Val(problem)}));
  Val out = Val::dict();
  out.d->set("business", t.business);
  out.d->set("seed", t.seed);
  out.d->set("dealt", Val(t.dealt));
  out.d->set("answered", Val(t.answered));
  out.d->set("skipped", skipped);
  out.d->set("buys", Val(t.buys));
  out.d->set("passes", Val(t.passes));
  out.d->set("buy_rate", Val(t.buy_rate));
  out.d->set("by_segment", groups_json(t.by_segment));
  out.d->set("by_behaviour", groups_json(t.by_behaviour));
  out.d->set("by_income", groups_json(t.by_income));
  out.d->set("why_not", whys_json(t.why_not));
  out.d->set("why_yes", whys_json(t.why_yes));
  out.d->set("flip", list_of(t.flip));
  out.d->set("purchases_first_month_per_buyer", t.has_per_buyer ? Val(t.per_buyer) : Val());
  out.d->set("price_answers", Val(t.price_answers));
  return out;
}

// Joins the sample quotes into one table cell, such as "too far" (P004) followed by a middle dot
// and the next quote. A pipe in a quote becomes a slash because it would otherwise end the
// Markdown cell.
std::string quote_cell(const Why& why) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < why.quotes.size() && i < why.ids.size(); ++i) {
    const Val& q = why.quotes[i];
    if (!q.is_str()) throw vove::PyErr("AttributeError", "'" + tname(q) + "' object has no attribute 'replace'");
    pieces.push_back("\"" + vove::replace_all(q.s, "|", "/") + "\" (" + vove::pystr(why.ids[i]) + ")");
  }
  return vove::join(pieces, " \xc2\xb7 ");
}

// Renders the tally as Markdown with one top-level title and second-level sections. The plan step
// depends on that shape: strip_h1 drops the title and moves the sections one level down when it
// embeds this report.
std::string results_md(const Tally& t) {
  std::vector<std::string> lines;
  lines.push_back("# Buyer panel: " + vove::pystr(t.business));
  lines.emplace_back();
  lines.push_back("**" + std::to_string(t.buys) + " buy \xc2\xb7 " + std::to_string(t.passes) + " pass** (" +
                  pct(t.buy_rate) + " buy) out of " + std::to_string(t.answered) + " simulated buyers. Seed " +
                  vove::pystr(t.seed) + ", so the same cards can be dealt again.");
  if (!t.skipped.empty()) {
    std::vector<std::string> listed;
    // At most ten skipped buyers are named, while the sentence below still gives the full count.
    for (size_t i = 0; i < t.skipped.size() && i < 10; ++i)
      listed.push_back(t.skipped[i].first + " (" + t.skipped[i].second + ")");
    lines.emplace_back();
    lines.push_back(std::to_string(t.skipped.size()) + " of " + std::to_string(t.dealt) +
                    " buyers have no valid answer and are left out: " + vove::join(listed, ", ") + ".");
  }
  lines.emplace_back();
  lines.push_back(
      "These are simulated buyers, not customers. Use this to find objections and weak spots, then confirm the big "
      "ones with real people before you spend.");
  const std::pair<const char*, const std::vector<Group>*> sections[] = {
      {"By segment", &t.by_segment}, {"By buying behaviour", &t.by_behaviour}, {"By income", &t.by_income}};
  for (const auto& [title, groups] : sections) {
    lines.emplace_back();
    lines.push_back(std::string("## ") + title);
    lines.emplace_back();
    lines.push_back("| group | buyers | buy rate |");
    lines.push_back("| --- | ---: | ---: |");
    // Groups under 8 buyers are marked thin because their rate moves in big steps: with four
    // buyers, one answer shifts it by 25 points.
    for (const Group& g : *groups)
      lines.push_back("| " + vove::pystr(g.key) + " | " + std::to_string(g.n) + " | " + pct(g.rate) +
                      (g.n < 8 ? "  (thin)" : "") + " |");
  }
  const std::pair<const char*, const std::vector<Why>*> why_sections[] = {{"Why they pass", &t.why_not},
                                                                          {"Why they buy", &t.why_yes}};
  for (const auto& [title, whys] : why_sections) {
    lines.emplace_back();
    lines.push_back(std::string("## ") + title);
    lines.emplace_back();
    lines.push_back("| reason | buyers | in their words |");
    lines.push_back("| --- | ---: | --- |");
    for (const Why& w : *whys)
      lines.push_back("| " + w.code + " | " + std::to_string(w.n) + " | " + quote_cell(w) + " |");
  }
  if (!t.flip.empty()) {
    lines.emplace_back();
    lines.push_back("## What would flip a no");
    lines.emplace_back();
    // The report shows the first 12, and the JSON carries the whole list.
    for (size_t i = 0; i < t.flip.size() && i < 12; ++i) lines.push_back("- " + vove::pystr(t.flip[i]));
  }
  if (t.has_per_buyer) {
    lines.emplace_back();
    lines.push_back("Buyers say they would buy **" + vove::fmt_f(t.per_buyer, 1) +
                    " times** in the first month on average.");
  }
  if (t.price_answers != 0) {
    lines.emplace_back();
    lines.push_back(std::to_string(t.price_answers) +
                    " buyers gave all four price answers. Run founder-pricing's van_westendorp on the answers folder.");
  }
  return vove::join(lines, "\n") + "\n";
}

}  // namespace vevazizov::founder::panel
