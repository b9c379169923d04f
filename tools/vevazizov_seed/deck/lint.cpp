// The deck's writing rules: standard order, short slides with one idea each,
// every figure traced to the seed files, the content only the other seed
// tools supply, an ask that adds up, and a plan as fresh as its model.
#include <algorithm>

#include "runtime/text.h"
#include "tools/vevazizov_seed/deck/deck.h"

namespace vevazizov::seed_deck {

namespace {

// Compares finished slides with the plan and its companion files and returns one sentence for each
// problem found. Known figures are gathered and indexed first, because the check of each slide
// looks its numbers up there. After the slides come checks on the deck as a whole: blocks that
// must exist, the sum of the ask, and whether the plan still agrees with the model. A problem does
// not stop the later checks, so one run can report several. These limits are inclusive: 35 words
// pass, 36 are reported.
constexpr long long kMaxWords = 35, kMaxSentences = 2, kMaxPoints = 3;

// One row says which block kind a slide must carry and what to tell the user when it is absent.
struct Need {
  const char* key;
  const char* kind;
  const char* fix;
};
// The kind strings must equal those build_slides puts in Block::kind; a renamed kind there would
// make its row here report missing data every time.
constexpr Need kNeeds[] = {
    {"market", "market", "run /zave-direve"},
    {"competition", "cards", "run /radi-dazer"},
    {"business_model", "tiles", "run /didu-duviz"},
    {"financials", "bars", "run /didu-duviz"},
    {"ask", "funds", "run /didu-duviz"},
    {"team", "team", "add the team to seed/plan.json"},
};
// Figures held by both the model's summary and the plan's financials, compared at the end of lint
// to spot a stale plan.
constexpr const char* kFigures[] = {"revenue_y1", "revenue_y2", "revenue_y3", "breakeven_month", "peak_burn"};

}  // namespace

std::vector<std::string> lint(const vove::Val& plan, const std::vector<Slide>& slides, const SeedFiles& files) {
  std::vector<std::string> issues;
  const vove::Val numbers = vove::orv(pget(plan, "numbers"), vove::Val::dict());
  std::vector<vove::Decimal> known;
  walk_known(numbers, known);
  walk_known(vove::orv(pget(plan, "startup"), vove::Val::dict()), known);
  // Passes over both a file that is absent and one that holds only null.
  for (const auto& [file, value] : files)
    if (value && !value->is_none()) walk_known(*value, known);
  // Matched by two binary searches per token instead of a pass over every
  // known figure; it answers exactly as `matches` does.
  const KnownIndex index(known);

  // The size is compared first, which keeps the index into ORDER within range in the loop below.
  bool standard = slides.size() == std::size(ORDER);
  for (size_t i = 0; standard && i < slides.size(); ++i) standard = slides[i].key == ORDER[i];
  if (!standard) issues.push_back("The slides are not in the standard order.");

  for (const Slide& s : slides) {
    const std::string label = "Slide " + std::to_string(s.number) + " (" + s.title + ")";
    std::vector<std::string> texts = body_texts(s);
    if (texts.empty()) {
      issues.push_back(label + " is empty: write its section in seed/plan.json, then plan.py build.");
      // An empty slide gets this single issue; the length and figure checks would add nothing.
      continue;
    }
    const long long n = words(texts);
    if (n > kMaxWords)
      issues.push_back(label + " has " + std::to_string(n) + " words; keep it to " + std::to_string(kMaxWords) +
                       " or fewer.");
    for (const Block& b : s.blocks) {
      if (b.kind == "lead" && b.text.empty())
        issues.push_back(label + " has no line: write the pitch for it in seed/plan.json.");
      if (b.kind == "lead") {
        const long long said = sentences(b.text);
        if (said > kMaxSentences)
          issues.push_back(label + " says " + std::to_string(said) + " things in its lead: one idea a slide, " +
                           std::to_string(kMaxSentences) + " sentences at most.");
      }
      // The problem slide lets up to four points through, so a fourth is shown in the deck and
      // also reported here.
      if ((b.kind == "points" || b.kind == "steps") && static_cast<long long>(b.items.size()) > kMaxPoints)
        issues.push_back(label + " has " + std::to_string(b.items.size()) + " points: one idea a slide, " +
                         std::to_string(kMaxPoints) + " points at most.");
    }
    // Added only after the words are counted: a source line does not use up the 35 words, but its
    // figures must still be traced.
    if (!s.foot.empty()) texts.push_back(s.foot);
    std::vector<std::string> untraced;
    // A figure repeated on the slide is listed once, since its text is looked for in the list
    // before being added.
    for (const std::string& t : texts)
      for (const Tok& tok : tokens(t))
        if (worth_checking(tok) && !index.matches(tok) &&
            std::find(untraced.begin(), untraced.end(), tok.text) == untraced.end())
          untraced.push_back(tok.text);
    if (!untraced.empty())
      issues.push_back(label + " shows " + vove::join(untraced, ", ") +
                       ", in none of plan.json, model.json, market.json, competitors.json or config.json.");
  }

  for (const Need& need : kNeeds) {
    const std::vector<std::string> kinds = kinds_of(slides, need.key);
    if (std::find(kinds.begin(), kinds.end(), need.kind) == kinds.end())
      issues.push_back("The " + vove::replace_all(need.key, "_", " ") + " slide has no " +
                       (std::string_view(need.kind) == "team" ? "people" : "data") + ": " + need.fix +
                       ", then plan.py build.");
  }

  // Compared exactly, with no tolerance: 400000 + 350000 + 250000 matches a raise of 1000000, and
  // a total of 999999 is reported. A raise without any funds passes here, because the funds row of
  // kNeeds already covers it.
  const vove::Val funds = vove::orv(pget(numbers, "use_of_funds"), vove::Val::dict());
  const vove::Val raise = pget(numbers, "raise");
  if (vove::truthy(funds) && vove::truthy(raise)) {
    vove::Decimal total(0LL);
    for (const vove::Val& k : seed::items_of(funds)) total = total + D(vove::get(funds, k.s));
    const vove::Decimal target = D(req(numbers, "raise"));
    // NaN is tested before cmp, so an amount that is not a number counts as a mismatch.
    if (total.is_nan() || target.is_nan() || vove::cmp(total, target) != 0)
      issues.push_back("The ask: the use of funds adds up to " + money(total, -1) + ", not the " + money(target, -1) +
                       " raise.");
  } else if (!vove::truthy(raise)) {
    issues.push_back("The ask has no raise: set startup.raise in seed/config.json, then plan.py build.");
  }

  const std::optional<vove::Val> model = file_of(files, "model.json");
  const vove::Val financials = vove::orv(pget(numbers, "financials"), vove::Val::dict());
  if (model && vove::truthy(*model) && vove::truthy(financials)) {
    const vove::Val summary = vove::orv(pget(*model, "summary"), vove::Val::dict());
    for (const char* key : kFigures) {
      // A figure missing on either side is skipped, as it cannot show which file is older.
      if (pget(summary, key).is_none() || pget(financials, key).is_none()) continue;
      const vove::Decimal a = D(req(summary, key)), b = D(req(financials, key));
      if (a.is_nan() || b.is_nan() || vove::cmp(a, b) != 0) {
        issues.push_back("plan.json is older than model.json: run plan.py build again, then build the deck.");
        // One differing figure is enough, and the advice would be the same for the rest.
        break;
      }
    }
  }
  return issues;
}

}  // namespace vevazizov::seed_deck
