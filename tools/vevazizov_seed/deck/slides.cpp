// The ten slides of the deck, built from the plan in their fixed order: the
// opening slides (title, problem, solution, market) and the business slides
// (competition, business model, go to market, team, financials, ask).
#include <algorithm>

#include "runtime/errors.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"
#include "tools/vevazizov_seed/scout/scout.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_deck {

namespace {

// " · " between facts on one line, and the star after a rating.
std::string dot() { return " \xC2\xB7 "; }
std::string star() { return "\xE2\x98\x85"; }

// The block is made even when the text is empty; lint uses that to report a slide without its
// line.
Block lead(const std::string& text) {
  Block b;
  b.kind = "lead";
  b.text = text;
  return b;
}

// The four texts have no fixed meaning: each block kind uses them its own way, so a card puts its
// label in the third and a tile uses just the first two.
Item entry(const std::string& head, const std::string& sub = "", const std::string& lab = "",
           const std::string& val = "") {
  Item it;
  it.text1 = head;
  it.text2 = sub;
  it.text3 = lab;
  it.text4 = val;
  return it;
}

// The number is left for build_slides to fill in once the whole deck exists.
Slide slide(const std::string& key, const std::string& title, const std::string& foot, std::vector<Block> blocks) {
  Slide s;
  s.key = key;
  s.title = title;
  s.foot = foot;
  s.blocks = std::move(blocks);
  return s;
}

// Differs from truthy in that zero counts as present, so a figure of 0 is still shown.
bool present(const vove::Val& v) { return !v.is_none(); }
std::string text_of(const vove::Val& v) { return vove::pystr(v); }

}  // namespace

// Builds the deck by pushing slides in the order lint compares with ORDER, so moving a block here
// means changing ORDER too. Each of the ten slides is pushed even when its data is missing; it
// then carries fewer blocks, and lint says what to add. Fields read with req after a check on
// their parent must exist, or the build stops with KeyError.
std::vector<Slide> build_slides(const vove::Val& plan) {
  // Frame: what every slide may read.
  const vove::Val startup = vove::orv(pget(plan, "startup"), vove::Val::dict());
  const vove::Val founder = vove::orv(pget(plan, "founder"), vove::Val::dict());
  const vove::Val numbers = vove::orv(pget(plan, "numbers"), vove::Val::dict());
  SectionMap sections = section_map(plan);
  // Indexing adds a blank section for an unknown key instead of failing, which is why sections is
  // not const.
  auto pitch = [&](const char* key) { return sections[key].pitch; };
  const std::string name = text_of(vove::orv(pget(startup, "name"), vove::Val("Your startup")));
  const vove::Val ue = pget(numbers, "unit_economics");
  const vove::Val fin = pget(numbers, "financials");
  const vove::Val market = pget(numbers, "market");
  // The first three competitors with a name, in plan order. The problem and competition slides
  // both draw on this list, so they speak of the same apps.
  std::vector<vove::Val> rivals;
  for (const vove::Val& c : seed::items_of(vove::orv(pget(numbers, "competitors"), vove::Val::list())))
    if (vove::truthy(pget(c, "name")) && rivals.size() < 3) rivals.push_back(c);
  const vove::Val raise = pget(numbers, "raise");
  const std::string stage = text_of(vove::orv(pget(startup, "stage"), vove::Val("seed")));
  std::vector<Slide> out;

  // Title.
  {
    std::vector<std::string> meta, people;
    if (vove::truthy(raise)) meta.push_back("Raising a " + short_money(D(raise)) + " " + stage);
    if (vove::truthy(pget(numbers, "instrument"))) meta.push_back(join_str(req(numbers, "instrument")));
    for (const char* k : {"name", "email"})
      if (vove::truthy(pget(founder, k))) people.push_back(join_str(req(founder, k)));
    // Stripped before the test, so a tagline of spaces counts as missing and the startup's
    // one_liner takes its place.
    std::string tagline = strip_str(vove::orv(pget(plan, "tagline"), vove::Val("")));
    if (tagline.empty()) {
      const vove::Val one = pget(startup, "one_liner");
      tagline = vove::truthy(one) ? text_of(one) : "";
    }
    Block tag, m;
    tag.kind = "tagline";
    tag.text = tagline;
    m.kind = "meta";
    m.text = vove::join(meta, dot());
    out.push_back(slide("title", name, vove::join(people, dot()), {tag, m}));
  }

  // Problem.
  {
    std::vector<Block> blocks = {lead(pitch("problem"))};
    std::vector<Item> evidence;
    // Only the first two rivals are considered. One without review counts is dropped and not
    // replaced by the third, so the slide may show a single statistic.
    for (size_t i = 0; i < rivals.size() && i < 2; ++i) {
      const vove::Val& r = rivals[i];
      // A top_count of 0 is allowed, but low_reviews must be above nothing, which avoids a line
      // such as "0 of 0".
      if (!present(pget(r, "top_count")) || !vove::truthy(pget(r, "low_reviews"))) continue;
      const vove::Val low = vove::orv(pget(numbers, "low_stars"), vove::Val(2));
      // low_stars is the upper end of the range: 2, also the default, reads "1-2" and a star,
      // while 1 reads just "1" and a star. With top_count 12 and low_reviews 40 the entry is
      // headed "12 of 40".
      const std::string stars = eq_one(low) ? std::string("1") + star() : "1-" + text_of(low) + star();
      evidence.push_back(entry(text_of(req(r, "top_count")) + " of " + text_of(req(r, "low_reviews")),
                               "recent " + stars + " " + text_of(req(r, "name")) + " reviews mention " +
                                   theme_word(pget(r, "top_theme"))));
    }
    const Sec& problem = sections["problem"];
    // Review evidence takes precedence; the plan's own points appear only when there is none,
    // never beside it.
    if (!evidence.empty()) {
      Block b;
      b.kind = "stats";
      b.items = evidence;
      blocks.push_back(b);
    } else if (!problem.points.empty()) {
      Block b;
      b.kind = "points";
      for (size_t i = 0; i < problem.points.size() && i < 4; ++i) b.items.push_back(entry(problem.points[i]));
      blocks.push_back(b);
    }
    std::string foot;
    if (!evidence.empty()) {
      std::vector<std::string> reads;
      // Collects the distinct review counts over all the rivals, including a third that has no
      // statistic above. If each had 200 read, the foot says "the 200 most recent per app"; with
      // 200 and 150 no single number holds, so the phrase is left out.
      for (const vove::Val& r : rivals) {
        const vove::Val n = pget(r, "reviews_read");
        if (vove::truthy(n) && std::find(reads.begin(), reads.end(), text_of(n)) == reads.end())
          reads.push_back(text_of(n));
      }
      foot = "Source: App Store reviews";
      if (reads.size() == 1) foot += ", the " + reads[0] + " most recent per app";
      const vove::Val when = pget(numbers, "competitors_generated");
      if (vove::truthy(when)) foot += ", read " + text_of(when);
      foot += " (seed/competitors.json).";
    }
    out.push_back(slide("problem", "The problem", foot, blocks));
  }

  out.push_back(slide("solution", "The solution", "", section_blocks(sections, "solution", "points")));

  // Market.
  {
    std::vector<Block> blocks = {lead(pitch("market"))};
    std::string foot;
    // All three sizes are needed, since the block shows them as one set. Without them the slide
    // keeps just its lead, and lint reports the missing market block.
    if (vove::truthy(market) && present(pget(market, "tam")) && present(pget(market, "sam")) &&
        present(pget(market, "som"))) {
      Block b;
      b.kind = "market";
      b.items = {entry("TAM", short_money(D(req(market, "tam"))), "the whole market"),
                 entry("SAM", short_money(D(req(market, "sam"))), "what we can serve"),
                 entry("SOM", short_money(D(req(market, "som"))), "what we can win")};
      blocks.push_back(b);
      std::vector<std::string> sources;
      for (const vove::Val& in : seed::items_of(vove::orv(pget(market, "inputs"), vove::Val::list()))) {
        const std::string s = text_of(vove::orv(pget(in, "source"), vove::Val("")));
        // Searching back from position 0 tests only the start of the text, in any letter case:
        // "Assumption: 5% share" is not cited as a source, but "Survey, with one assumption" is.
        // Repeated sources are cited once.
        if (!s.empty() && vove::lower(s).rfind("assumption", 0) != 0 &&
            std::find(sources.begin(), sources.end(), s) == sources.end())
          sources.push_back(s);
      }
      if (!sources.empty()) foot = "Sources: " + vove::join(sources, "; ") + ". ";
      // The method is stated even when no source was left to cite, so the figures always carry an
      // explanation.
      foot += "Method: " + text_of(vove::orv(pget(market, "method"), vove::Val("see the plan"))) +
              " (seed/market.json).";
    }
    out.push_back(slide("market", "The market", foot, blocks));
  }

  // Competition.
  {
    std::vector<Block> blocks = {lead(pitch("competition"))};
    std::vector<Item> cards;
    for (const vove::Val& r : rivals) {
      std::vector<std::string> parts;
      if (present(pget(r, "rating"))) parts.push_back(text_of(req(r, "rating")) + star());
      if (present(pget(r, "ratings"))) parts.push_back(count(req(r, "ratings")) + " ratings");
      // Prefers the weak point written in the plan and falls back on the theme found in the
      // reviews.
      const vove::Val weak = pget(r, "weak_point");
      const std::string weak_text = vove::truthy(weak) ? text_of(weak) : theme_word(pget(r, "top_theme"));
      cards.push_back(entry(text_of(req(r, "name")), vove::join(parts, dot()), "Weak point", cap(weak_text)));
    }
    // Our own card is added only beside rivals. Alone it would create a cards block, and lint
    // would then take the competition data as supplied.
    if (!cards.empty()) {
      Item us = entry(name);
      // The executive summary's pitch describes us if there is one, otherwise the solution's.
      us.text4 = !pitch("executive_summary").empty() ? pitch("executive_summary") : pitch("solution");
      us.us = true;
      cards.push_back(us);
      Block b;
      b.kind = "cards";
      b.items = cards;
      blocks.push_back(b);
    }
    out.push_back(slide("competition", "Competition",
                        rivals.empty() ? "" : "Ratings from the App Store (seed/competitors.json).", blocks));
  }

  // Business model.
  {
    std::vector<Block> blocks = {lead(pitch("business_model"))};
    // Price, revenue, take rate and contribution are required once unit economics exist, and a
    // missing one throws. The two ratios below are optional and lose only their own tile.
    if (vove::truthy(ue)) {
      const std::string unit = text_of(vove::orv(pget(ue, "unit"), vove::Val("order")));
      Block b;
      b.kind = "tiles";
      b.items.push_back(entry(money(D(req(ue, "price")), -1), "a " + unit));
      b.items.push_back(entry(money(D(req(ue, "revenue_per_order")), 2),
                              "we keep (" + pct(req(ue, "take_rate_pct"), 1) + ")"));
      b.items.push_back(entry(money(D(req(ue, "contribution_per_order")), 2), "contribution a " + unit));
      if (present(pget(ue, "ltv_cac"))) b.items.push_back(entry(trim(rnd(req(ue, "ltv_cac"), 2)) + "x", "LTV:CAC"));
      if (present(pget(ue, "cac_payback_months")))
        b.items.push_back(entry(trim(rnd(req(ue, "cac_payback_months"), 2)) + " mo", "CAC payback"));
      blocks.push_back(b);
    }
    out.push_back(slide("business_model", "Business model",
                        vove::truthy(ue) ? "Unit economics from seed/model.json assumptions." : "", blocks));
  }

  out.push_back(slide("go_to_market", "Go to market", "", section_blocks(sections, "go_to_market", "steps")));

  // Team.
  {
    Block b;
    b.kind = "team";
    // Entries that are not dicts or have no name are passed over without using up one of the four
    // places.
    for (const vove::Val& p : seed::items_of(vove::orv(pget(plan, "team"), vove::Val::list()))) {
      if (!p.is_dict()) continue;
      if (!vove::truthy(vove::get(p, "name")) || b.items.size() >= 4) continue;
      b.items.push_back(entry(text_of(req(p, "name")), text_of(vove::orv(pget(p, "role"), vove::Val(""))),
                              text_of(vove::orv(pget(p, "line"), vove::Val("")))));
    }
    std::vector<Block> blocks;
    // This slide has no lead, so with nobody to show it goes out without any block.
    if (!b.items.empty()) blocks.push_back(b);
    out.push_back(slide("team", "Team", "", blocks));
  }

  // Financials.
  {
    std::vector<Block> blocks = {lead(pitch("financial_plan"))};
    std::string foot;
    // A first-year figure commits the plan to all three years: the loop reads years 2 and 3 with
    // req and throws if either key is missing.
    if (vove::truthy(fin) && present(pget(fin, "revenue_y1"))) {
      Block bars;
      bars.kind = "bars";
      bars.label = "Revenue";
      for (int y = 1; y <= 3; ++y) {
        const vove::Val v = req(fin, "revenue_y" + std::to_string(y));
        Item it = entry("Year " + std::to_string(y), short_money(D(v)));
        // The full amount travels beside its shortened text, so later code need not read a number
        // back out of the label.
        it.amount = D(v);
        bars.items.push_back(it);
      }
      Block side;
      side.kind = "side";
      if (vove::truthy(pget(fin, "breakeven_month")))
        side.items.push_back(entry("Month " + seed_scout::pct_d(req(fin, "breakeven_month")),
                                   "breakeven (" + month_name(pget(fin, "breakeven_date")) + ")"));
      if (vove::truthy(pget(fin, "peak_burn")))
        side.items.push_back(entry(short_money(D(req(fin, "peak_burn"))), "peak monthly burn"));
      // The tile shows runway_months but depends on cash_out_month: a plan with no month in which
      // the cash runs out gets no runway tile.
      if (vove::truthy(pget(fin, "cash_out_month")))
        side.items.push_back(entry(seed_scout::pct_d(req(fin, "runway_months")) + " months", "of runway"));
      blocks.push_back(bars);
      blocks.push_back(side);
      foot = "From seed/model.json, " + month_name(pget(fin, "start_month")) + " to " +
             month_name(pget(fin, "end_month")) + ". Projections from our own assumptions, not a forecast.";
    }
    out.push_back(slide("financials", "Financials", foot, blocks));
  }

  // The ask.
  {
    std::vector<Block> blocks = {lead(pitch("use_of_funds"))};
    const vove::Val funds = vove::orv(pget(numbers, "use_of_funds"), vove::Val::dict());
    const vove::Val shares = vove::orv(pget(numbers, "use_of_funds_pct"), vove::Val::dict());
    std::vector<std::string> parts;
    if (vove::truthy(raise)) {
      const std::string amount = short_money(D(raise));
      // The amount is left out when the pitch already contains it in exactly the short form, so
      // the slide does not say it twice. A pitch that spells the sum another way still gets it in
      // the meta line.
      if (pitch("use_of_funds").find(amount) == std::string::npos) parts.push_back(amount + " " + stage);
    }
    const std::string instrument = join_str(vove::orv(pget(numbers, "instrument"), vove::Val("")));
    if (!instrument.empty()) parts.push_back(instrument);
    const std::string meta = vove::join(parts, dot());
    if (!meta.empty()) {
      Block m;
      m.kind = "meta";
      // Capitalised after joining, so only the start of the line is affected, whichever part comes
      // first.
      m.text = cap(meta);
      blocks.push_back(m);
    }
    if (vove::truthy(funds)) {
      // The loop below reaches into the dict directly, so the type is checked here to give a clear
      // error for a list or a string.
      if (!funds.is_dict())
        throw vove::PyErr("AttributeError",
                          std::string("'") + vove::type_name(funds) + "' object has no attribute 'items'");
      if (!shares.is_dict())
        throw vove::PyErr("TypeError", std::string("'") + vove::type_name(shares) + "' use_of_funds_pct is not a mapping");
      Block b;
      b.kind = "funds";
      for (const auto& [category, amount] : funds.d->items) {
        // A category with no share in use_of_funds_pct keeps its row and its amount; only the
        // percentage is absent.
        const vove::Val* share = shares.d->get(category);
        Item it = entry(category, short_money(D(amount)) + dot() + (share ? pct(*share, 1) : ""));
        it.amount = D(amount);
        b.items.push_back(it);
      }
      blocks.push_back(b);
    }
    out.push_back(slide("ask", "The ask", "", blocks));
  }

  // Numbered last, from 1, so the numbers follow the order of the pushes above and match the
  // labels lint prints.
  for (size_t i = 0; i < out.size(); ++i) out[i].number = static_cast<long long>(i) + 1;
  return out;
}

}  // namespace vevazizov::seed_deck
