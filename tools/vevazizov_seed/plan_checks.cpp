// The plan checks: flags that must be fixed and notes of advice, in a fixed
// order, from the plan, the configuration, the seed files and the record.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

namespace {

using vove::Decimal;
using vove::Val;

// NaN on either side counts as a difference, even against another NaN, and is tested first so that
// cmp sees only real numbers.
bool differ(const Decimal& a, const Decimal& b) { return a.is_nan() || b.is_nan() || vove::cmp(a, b) != 0; }

Decimal Dn(const Val& v) { return D(v, "a number"); }

std::string m1(const Decimal& d) { return seed_deck::money(d, -1); }

}  // namespace

// Messages are appended in the order of the code below, which is the order they are stored and
// printed in. A figure that is missing mostly skips its comparison; the gap is flagged where the
// plan cannot do without it.
std::pair<std::vector<std::string>, std::vector<std::string>> checks(const Val& config, const Val& plan,
                                                                     const Opt& model, const Opt& market,
                                                                     const Opt& competitors, const Val& record,
                                                                     const Paths& paths) {
  std::vector<std::string> flags, notes;
  const std::vector<Sec> secs = section_list(plan);
  for (size_t i = 0; i < secs.size(); ++i) {
    const Sec& s = secs[i];
    // An empty text hides the missing pitch, so a section gets one message at most here. The index
    // in the message counts from 0, as it does in plan.json.
    if (s.text.empty())
      flags.push_back(vove::pystr(s.title) + " is empty: write it in seed/plan.json (sections[" + std::to_string(i) +
                      "].text).");
    else if (s.pitch.empty())
      notes.push_back(vove::pystr(s.title) + " has no pitch line: the deck will use its first sentence.");
  }
  // This table and commands below are matched by position: each file goes with the command that
  // makes it, so both must keep the same order.
  const std::pair<const char*, const Opt*> files[] = {
      {"model.json", &model}, {"market.json", &market}, {"competitors.json", &competitors}};
  const char* commands[] = {"/didu-duviz", "/zave-direve", "/radi-dazer"};
  for (int i = 0; i < 3; ++i)
    if (!*files[i].second)
      flags.push_back(std::string("No ") + paths.at(files[i].first) + ": run " + commands[i] +
                      " first, then build again.");

  Val startup = pgo(config, "startup", Val::dict());
  // Tested for truth, so an empty string is flagged just like a missing key.
  for (const char* key : {"name", "one_liner"})
    if (!vove::truthy(pget(startup, key, Val()))) flags.push_back(std::string("config.json has no startup.") + key + ".");

  Val raise = pget(record, "raise", Val());
  // The None test comes first so that Dn is not called without a value. Zero and negative amounts
  // are flagged as well.
  if (raise.is_none() || !(vove::cmp(Dn(raise), Decimal(0LL)) > 0))
    flags.push_back("config.json has no startup.raise: how much are you raising?");

  // Not the same as the file being there: an empty model.json draws no "No model.json" flag, yet
  // its number checks are skipped.
  const bool model_checks = model && vove::truthy(*model);
  if (model_checks) {
    Val model_raise = pget(record, "model_raise", Val());
    // Compared only when both amounts are known; a missing raise in the configuration has its own
    // flag above.
    if (!raise.is_none() && !model_raise.is_none() && differ(Dn(raise), Dn(model_raise)))
      flags.push_back("The raise disagrees: config.json says " + m1(Dn(raise)) + ", model.json says " +
                      m1(Dn(model_raise)) + ".");
    Val uof = pgo(record, "use_of_funds", Val::dict());
    if (!uof.is_dict())
      throw vove::PyErr("AttributeError", std::string("'") + vove::type_name(uof) + "' object has no attribute 'values'");
    Decimal total(0LL);
    for (const auto& kv : uof.d->items) total = total + Dn(kv.second);
    // The model's raise is preferred to the one in the configuration. With 2,000,000 in
    // config.json and 1,500,000 in model.json, funds adding up to 1,500,000 bring only the
    // disagreement flag above and no second one for the same cause.
    std::optional<Decimal> target;
    if (!model_raise.is_none())
      target = Dn(model_raise);
    else if (!raise.is_none())
      target = Dn(raise);
    // An empty table is reported as missing; without this branch its total of 0 would also be
    // flagged as not matching the raise.
    if (!vove::truthy(uof))
      flags.push_back("No use of funds in model.json: add use_of_funds to seed/assumptions.json.");
    else if (target && differ(total, *target))
      flags.push_back("The use of funds adds up to " + m1(total) + ", not the " + m1(*target) + " raise.");

    Val summary = pgo(*model, "summary", Val::dict());
    Val fin = pget(record, "financials", Val());
    // Raised before use, so the first year looks up revenue_y1. The list of years must therefore
    // start with year 1 and have no gaps.
    size_t n = 0;
    for (const Val& y : seed::items_of(pget(fin, "years", Val()))) {
      ++n;
      Val s = pget(summary, "revenue_y" + std::to_string(n), Val());
      // The summary saved in the model is held against the yearly figure in the record; a
      // difference means the summary is out of date.
      if (!s.is_none() && differ(Dn(s), Dn(pget(y, "revenue", Val()))))
        flags.push_back("model.json says year " + std::to_string(n) + " revenue is " + m1(Dn(s)) +
                        " but its months add up to " + m1(Dn(pget(y, "revenue", Val()))) +
                        ": run model.py run --write again.");
    }

    Val mue = pgo(*model, "unit_economics", Val::dict());
    Val ue = pget(record, "unit_economics", Val());
    // The names are collected so that several outdated figures make one flag and not one each.
    std::vector<std::string> stale;
    for (const char* key : {"revenue_per_order", "contribution_per_order", "ltv", "ltv_cac", "cac_payback_months"}) {
      // Skips a figure the model does not hold; the lookup below dereferences the entry and needs
      // it to exist.
      if (!mue_has(mue, key)) continue;
      Val mine = pget(ue, key, Val());
      if (mine.is_none()) continue;
      if (differ(Dn(*mue.d->get(key)), Dn(mine))) stale.push_back(key);
    }
    if (!stale.empty())
      flags.push_back("model.json's unit economics (" + vove::join(stale, ", ") +
                      ") no longer match its assumptions: run model.py run --write again.");

    std::string unit = vove::pystr(pget(ue, "unit", Val()));
    Decimal c = Dn(pget(ue, "contribution_per_order", Val()));
    // A contribution of exactly 0 is flagged too. The LTV:CAC and payback notes sit in the else
    // branch, so they are not given when an order earns nothing.
    if (!(vove::cmp(c, Decimal(0LL)) > 0)) {
      flags.push_back("Each " + unit + " loses money before opex: contribution is " +
                      seed_deck::money(Dn(pget(ue, "contribution_per_order", Val())), 2) +
                      ". Raise the price or the take rate, or cut the cost per " + unit + ".");
    } else {
      Val lc = pget(ue, "ltv_cac", Val());
      // Exactly 3 passes; 2.9 brings the note.
      if (!lc.is_none() && vove::cmp(Dn(lc), Decimal(3LL)) < 0)
        notes.push_back("LTV:CAC is " + vove::pystr(lc) + "x, under the 3x most seed investors look for.");
      Val pb = pget(ue, "cac_payback_months", Val());
      // Exactly 12 months passes; 13 brings the note.
      if (!pb.is_none() && vove::cmp(Dn(pb), Decimal(12LL)) > 0)
        notes.push_back("CAC payback is " + vove::pystr(pb) + " months, over the 12 investors usually want.");
    }

    Val m = pget(fin, "cash_out_month", Val());
    if (vove::truthy(m))
      notes.push_back("The cash runs out in month " + fmt_d(m) + " (" + seed_deck::month_name(date_of(*model, m)) +
                      "): the raise covers " + fmt_d(pget(fin, "runway_months", Val())) +
                      " months. Say what it buys by then, or raise more.");
    // The number of months is only for the message, with 36 used when the record gives none.
    if (!vove::truthy(pget(fin, "breakeven_month", Val())))
      notes.push_back("No breakeven inside the " + vove::pystr(pgo(fin, "months", Val(36))) +
                      " months of the model.");
  }

  if (market && vove::truthy(*market)) {
    Val m = pget(record, "market", Val());
    Val tam = pget(m, "tam", Val()), sam = pget(m, "sam", Val()), som = pget(m, "som", Val());
    // The sizes are compared only when all three are there; one missing size gives the single flag
    // in the else branch.
    if (!tam.is_none() && !sam.is_none() && !som.is_none()) {
      // The rule is SOM <= SAM <= TAM, and equal sizes are allowed. The two tests are independent:
      // SOM 5, SAM 4 and TAM 3 bring both flags.
      if (vove::cmp(Dn(som), Dn(sam)) > 0)
        flags.push_back("The SOM (" + short_money(som) + ") is bigger than the SAM (" + short_money(sam) + ").");
      if (vove::cmp(Dn(sam), Dn(tam)) > 0)
        flags.push_back("The SAM (" + short_money(sam) + ") is bigger than the TAM (" + short_money(tam) + ").");
      // GMV comes from the financial model, so this comparison waits for a model with content.
      if (model_checks) {
        Val gmv = pget(pget(record, "financials", Val()), "gmv_y3", Val());
        if (!gmv.is_none() && vove::cmp(Dn(gmv), Dn(som)) > 0)
          flags.push_back("Year 3 GMV (" + short_money(gmv) + ") is above your SOM (" + short_money(som) +
                          "): the model sells more than the share of the market you said you can win.");
      }
    } else {
      flags.push_back("market.json needs tam, sam and som: run /zave-direve.");
    }
    if (model_checks) {
      Val cur = pget(m, "currency", Val());
      Val rc = pget(record, "currency", Val());
      // A market without a currency is not held against the model.
      if (vove::truthy(cur) && !seed_model::py_eq(cur, rc))
        flags.push_back("market.json is in " + vove::pystr(cur) + " but model.json is in " + vove::pystr(rc) + ".");
    }
  }

  // Collects the numbers found in the seed files and the record. The figures written in the
  // sections are then looked up among them, and one that is not found becomes a note.
  std::vector<Decimal> known;
  seed_deck::walk_known(strip_notes(config), known);
  if (model) {
    if (vove::truthy(*model)) {
      if (!model->is_dict())
        throw vove::PyErr("AttributeError",
                          std::string("'") + vove::type_name(*model) + "' object has no attribute 'items'");
      Val without = Val::dict();
      // The monthly rows are left out, so a figure that appears only in them does not count as
      // known. Yearly totals can still be found through the record.
      for (const auto& kv : model->d->items)
        if (kv.first != "months") without.d->set(kv.first, kv.second);
      seed_deck::walk_known(without, known);
    } else {
      seed_deck::walk_known(*model, known);
    }
  }
  if (market) seed_deck::walk_known(*market, known);
  if (competitors) seed_deck::walk_known(*competitors, known);
  seed_deck::walk_known(record, known);
  // Built once, after the last walk_known call, so that it covers the numbers of each source.
  const seed_deck::KnownIndex index(known);
  for (const Sec& s : secs) {
    // The separator between points keeps their numbers apart: "10" and "20" become "10 ; 20" and
    // not one run of digits.
    const std::pair<const char*, std::string> fields[] = {
        {"text", s.text}, {"pitch", s.pitch}, {"points", join_strs(s.points, " ; ")}};
    for (const auto& [field, text] : fields) {
      std::vector<std::string> bad;
      // A token is listed when it is worth checking and has no match. A figure used twice in the
      // same field is listed twice.
      for (const seed_deck::Tok& t : seed_deck::tokens(text))
        if (seed_deck::worth_checking(t) && !index.matches(t)) bad.push_back(t.text);
      if (bad.empty()) continue;
      bool one = bad.size() == 1;
      notes.push_back(vove::pystr(s.title) + " " + field + ": " + vove::join(bad, ", ") + " " + (one ? "is" : "are") +
                      " in none of the seed/ files. Check " + (one ? "it" : "them") + ".");
    }
  }

  // The text is stripped first, so a tagline of blanks counts as none.
  if (strip_str(pget(plan, "tagline", Val())).empty())
    notes.push_back("No tagline in plan.json: the deck's title slide will use the one-liner.");
  bool has_member = false;
  // One entry that is a dict with a name is enough. Other entries are passed over without a
  // message, as team_lines does when it writes the section.
  for (const Val& item : seed::items_of(pgo(plan, "team", Val::list())))
    if (item.is_dict() && vove::truthy(pget(item, "name", Val()))) {
      has_member = true;
      break;
    }
  if (!has_member) notes.push_back("No team in plan.json: the deck's team slide needs at least the founder.");
  return {flags, notes};
}

}  // namespace vevazizov::seed_plan
