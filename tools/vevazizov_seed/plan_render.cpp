// plan.md: the title, the raise, the key numbers, the checks, the nine
// sections with their computed lines, and the closing disclaimer.
#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

// Builds the whole document as a list of lines and returns it as one string, writing no file
// itself. The name, one-liner and stage come from config, the figures from record and the prose
// from plan. A group that is absent from record loses its rows in the table instead of stopping
// the render.
std::string render(const vove::Val& config, const vove::Val& plan, const vove::Val& record,
                   const std::vector<std::string>& flags, const std::vector<std::string>& notes, long long today) {
  using vove::Val;
  auto Dn = [](const Val& v) { return D(v, "a number"); };
  Val startup = pgo(config, "startup", Val::dict());
  std::string name = vove::pystr(pgo(startup, "name", Val("Your startup")));
  std::vector<Sec> sections = section_list(plan);
  Val ue = pget(record, "unit_economics", Val());
  Val fin = pget(record, "financials", Val());
  Val market = pget(record, "market", Val());

  std::vector<std::string> L;
  L.push_back("# " + name + ": business plan");
  L.push_back("");
  Val one = pget(startup, "one_liner", Val());
  if (vove::truthy(one)) {
    // Trailing full stops are removed so that the one added below is the only one: "We sell
    // tea..." becomes "We sell tea." in bold.
    std::string t = str_of(one, "rstrip");
    while (!t.empty() && t.back() == '.') t.pop_back();
    L.push_back("**" + t + ".**");
    L.push_back("");
  }
  // The amount is read from record, not from config, so a raise edited in config.json shows here
  // only once record carries it. The stage on the next line does come straight from config.
  Val r = pget(record, "raise", Val());
  std::string stage = vove::pystr(pgo(startup, "stage", Val("")));
  // With an empty stage the pieces would leave two spaces before "round"; the replacement closes
  // that gap.
  std::string sentence;
  if (!vove::truthy(r))
    sentence = "The raise is not set yet";
  else
    sentence = vove::replace_all("Raising a " + seed_deck::money(Dn(r), -1) + " " + stage + " round", "  ", " ");
  Val instrument = pget(record, "instrument", Val());
  if (vove::truthy(instrument)) sentence += " on a " + vove::pystr(instrument);
  L.push_back(sentence + ". Built " + built_date(today) + " from the files in seed/.");
  L.push_back("");

  // Rows are gathered first so that the table header is printed only when there is at least one
  // row to go under it.
  std::vector<std::pair<std::string, std::string>> rows;
  if (vove::truthy(r)) rows.emplace_back("The raise", seed_deck::money(Dn(r), -1) + " " + stage);
  if (vove::truthy(market)) {
    // All three figures must be present or the row is dropped. The test is for null, so a figure
    // of 0 is still shown.
    Val tam = pget(market, "tam", Val()), sam = pget(market, "sam", Val()), som = pget(market, "som", Val());
    if (!tam.is_none() && !sam.is_none() && !som.is_none())
      rows.emplace_back("Market (TAM / SAM / SOM)", short_money(tam) + " / " + short_money(sam) + " / " + short_money(som));
  }
  if (vove::truthy(ue)) {
    std::string unit = vove::pystr(S_(ue, "unit"));
    rows.emplace_back("Take rate", pct(Dn(S_(ue, "take_rate_pct")), 1) + " of a " +
                                       seed_deck::money(Dn(S_(ue, "price")), 2) + " " + unit);
    rows.emplace_back("Contribution per " + unit, seed_deck::money(Dn(S_(ue, "contribution_per_order")), 2));
    // A null ratio drops the row, and ltv and cac are then not read at all. A ratio of 0 is
    // printed.
    Val lc = S_(ue, "ltv_cac");
    if (!lc.is_none())
      rows.emplace_back("LTV:CAC", vove::pystr(lc) + "x (LTV " + seed_deck::money(Dn(S_(ue, "ltv")), 2) + ", CAC " +
                                       seed_deck::money(Dn(S_(ue, "cac")), 2) + ")");
    // Handled apart from the ratio, so either row can appear without the other.
    Val pb = S_(ue, "cac_payback_months");
    if (!pb.is_none()) rows.emplace_back("CAC payback", vove::pystr(pb) + " months");
  }
  if (vove::truthy(fin)) {
    rows.emplace_back("Revenue, years 1 to 3", seed_deck::money(Dn(S_(fin, "revenue_y1")), -1) + " / " +
                                                   seed_deck::money(Dn(S_(fin, "revenue_y2")), -1) + " / " +
                                                   seed_deck::money(Dn(S_(fin, "revenue_y3")), -1));
    // Null and 0 both mean that no breakeven month was found, and breakeven_date is read only when
    // there is one.
    if (vove::truthy(pget(fin, "breakeven_month", Val())))
      rows.emplace_back("Breakeven", "month " + fmt_d(S_(fin, "breakeven_month")) + " (" +
                                         seed_deck::month_name(S_(fin, "breakeven_date")) + ")");
    else
      rows.emplace_back("Breakeven", "not inside the model");
    // A peak burn of null or 0 leaves the row out, unlike breakeven, which states its absence.
    if (vove::truthy(pget(fin, "peak_burn", Val())))
      rows.emplace_back("Peak burn", seed_deck::money(Dn(S_(fin, "peak_burn")), -1) + " a month (month " +
                                         vove::pystr(pget(fin, "peak_burn_month", Val())) + ")");
    rows.emplace_back("Runway", runway_text(fin));
  }
  if (!rows.empty()) {
    L.push_back("| Key number | |");
    // The colon right-aligns the value column.
    L.push_back("| --- | ---: |");
    // Stage and unit are free text from the seed files, and a bare pipe in a cell would split it
    // into an extra column, hence the escaping of both cells.
    for (const auto& [label, value] : rows) L.push_back("| " + md_escape(label) + " | " + md_escape(vove::strip(value)) + " |");
    L.push_back("");
  }

  L.push_back("## Checks");
  L.push_back("");
  // The all-passed sentence needs both lists empty; a single note is enough to replace it. Flags
  // are listed ahead of notes.
  if (flags.empty() && notes.empty()) {
    L.push_back("Every check passed: no empty sections, and the numbers agree between files.");
  } else {
    for (const std::string& f : flags) L.push_back("- **Fix:** " + f);
    for (const std::string& n : notes) L.push_back("- Note: " + n);
  }
  L.push_back("");

  int n = 0;
  // section_list gives one entry for each row of SECTIONS, so an unwritten section keeps its
  // heading and the numbers of the later ones do not shift.
  for (const Sec& s : sections) {
    L.push_back("## " + std::to_string(++n) + ". " + vove::pystr(s.title));
    L.push_back("");
    L.push_back(s.text.empty() ? "_Not written yet. Write it in seed/plan.json, then run plan.py build again._" : s.text);
    L.push_back("");
    if (!s.points.empty()) {
      for (const Val& p : s.points) L.push_back("- " + vove::pystr(p));
      // The blank line ends the bullet list, so that computed lines which follow are not read as
      // part of its last item.
      L.push_back("");
    }
    for (std::string& line : section_data(s.key, plan, record)) L.push_back(std::move(line));
  }
  // Markdown takes --- directly under a line of text for a heading underline, so computed lines in
  // the last section have to end with a blank one.
  L.push_back("---");
  L.push_back("");
  L.push_back(
      "_Every number in this plan comes from the files in seed/. Projections come from your own assumptions in "
      "seed/model.json: a plan, not a promise. Raising money depends on the business, and investors decide. Not "
      "investment advice._");
  // The empty last element makes join finish the document with a newline.
  L.push_back("");
  return vove::join(L, "\n");
}

}  // namespace vevazizov::seed_plan
