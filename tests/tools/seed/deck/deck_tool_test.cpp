// The pitch deck from hand-made seed folders: the slides a plan gives, the
// page, the lint's findings, the outline, and the refusals, through the real
// binary and as functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/deck/deck.h"

namespace {

using namespace vevazizov::seed_deck;
using zt::contains;
using zt::exact;

// Checks the pitch deck tool from plan to page, mostly on one full plan held as JSON text. The
// function tests turn a plan into slides and inspect blocks by position, then feed broken plans
// and compare the error text, which this helper returns as one string. The command tests run the
// real binary on seed files, changing the plan or model text to make stale or faulty input. The
// last two tests hand the built page to outside programs, an HTML parser and a headless browser,
// and are skipped where those are not installed.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const DeckError& e) {
    // The prefix tells a refusal meant for the user from an error in the style of Python, so a
    // test also pins which of the two was thrown.
    return std::string("DeckError: ") + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  // An empty string means that nothing was thrown, so a case that expects a message fails if the
  // call goes through.
  return "";
}

// A built plan as the plan tool writes it, with every figure the slides show.
const char* kPlan = R"({
  "built": "2026-01-05",
  "startup": {"name": "Acme & Co", "stage": "seed", "one_liner": "Robots that fold laundry."},
  "founder": {"name": "Ann Lee", "email": "ann@example.com"},
  "tagline": "",
  "sections": [
    {"key": "problem", "text": "Laundry eats weekends. Nobody likes it."},
    {"key": "solution", "pitch": "A robot folds it.", "points": ["Folds in 2 minutes", "Fits a closet"]},
    {"key": "market", "pitch": "Every home with a washer."},
    {"key": "competition", "pitch": "Services are slow."},
    {"key": "business_model", "pitch": "We sell a subscription."},
    {"key": "go_to_market", "pitch": "Start in one city.", "points": ["Launch", "Partner", "Expand"]},
    {"key": "financial_plan", "pitch": "Breakeven in year two."},
    {"key": "use_of_funds", "pitch": "Build and sell."},
    {"key": "executive_summary", "pitch": "Folded laundry, no effort."}
  ],
  "team": [{"name": "Ann Lee", "role": "CEO", "line": "Built robots for 8 years."}, {"name": "Bo Chan", "role": "CTO"}],
  "numbers": {
    "raise": 1500000, "instrument": "SAFE", "low_stars": 2, "competitors_generated": "2026-01-02",
    "competitors": [
      {"name": "FoldCo", "rating": 4.6, "ratings": 12345, "weak_point": "slow pickups", "top_count": 12,
       "low_reviews": 40, "top_theme": "cancellations", "reviews_read": 200},
      {"name": "WashIt", "top_theme": "fees / pricing", "top_count": 9, "low_reviews": 30, "reviews_read": 200}
    ],
    "market": {"tam": 12000000000, "sam": 1500000000, "som": 45000000, "method": "bottom-up",
               "inputs": [{"source": "Census 2022"}, {"source": "assumption: homes"}]},
    "unit_economics": {"unit": "month", "price": 40, "revenue_per_order": 6, "take_rate_pct": 15,
                       "contribution_per_order": 4.2, "ltv_cac": 3.456, "cac_payback_months": 7.5},
    "financials": {"revenue_y1": 250000, "revenue_y2": 1200000, "revenue_y3": 4800000, "breakeven_month": 20,
                   "breakeven_date": "2027-08", "peak_burn": 85000, "cash_out_month": null, "runway_months": 30,
                   "start_month": "2026-01", "end_month": "2028-12"},
    "use_of_funds": {"product": 900000, "sales": 600000},
    "use_of_funds_pct": {"product": 60, "sales": 40}
  }
})";
// The figures repeat those in the plan's "financials". As long as they agree the lint has no
// reason to call the plan stale; change one here and it must be changed in the plan too.
const char* kModel =
    R"({"summary": {"revenue_y1": 250000, "revenue_y2": 1200000, "revenue_y3": 4800000, "breakeven_month": 20,
        "peak_burn": 85000}})";

// Swaps the first match only. A missing "from" fails the test at once: otherwise a later edit of
// the plan text could leave a case running on unchanged input.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The checks go by slide index in deck order: 0 title, 1 problem, 2 solution, 3 market, 4
// competition, 5 business model, 6 go to market, 7 team, 8 financials, 9 ask. Moving a slide or a
// block shifts the positions used below.
TEST(DeckSlides, FromAFullPlan) {
  const std::vector<Slide> s = build_slides(vove::loads(kPlan));
  // Must be fatal, since the lines below index up to slide 9 without checking.
  ASSERT_EQ(s.size(), 10u);
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].key, ORDER[i]);
    // Slide numbers start at 1, so the slide at index 0 is number 1.
    EXPECT_EQ(s[i].number, static_cast<long long>(i) + 1);
  }
  EXPECT_EQ(s[0].title, "Acme & Co");
  EXPECT_EQ(s[0].foot, "Ann Lee \xC2\xB7 ann@example.com");
  EXPECT_EQ(s[0].blocks[0].text, "Robots that fold laundry.");
  // Built from three fields: the raise of 1500000 in short form, the stage and the instrument,
  // joined by a middle dot.
  EXPECT_EQ(s[0].blocks[1].text, "Raising a $1.5M seed \xC2\xB7 SAFE");
  // This section has "text" but no "pitch", so the lead is the first sentence of the text and
  // "Nobody likes it." stays off the slide.
  EXPECT_EQ(s[1].blocks[0].text, "Laundry eats weekends.");
  ASSERT_EQ(s[1].blocks[1].kind, "stats");
  // The top theme's count over the low reviews: top_count 12 of low_reviews 40.
  EXPECT_EQ(s[1].blocks[1].items[0].text1, "12 of 40");
  // The theme "fees / pricing" is cut at the slash, and low_stars 2 gives the range "1-2".
  EXPECT_EQ(s[1].blocks[1].items[1].text2, "recent 1-2\xE2\x98\x85 WashIt reviews mention fees");
  EXPECT_EQ(s[1].foot, "Source: App Store reviews, the 200 most recent per app, read 2026-01-02 (seed/competitors.json).");
  EXPECT_EQ(s[3].blocks[1].items[0].text2, "$12B");
  // Of the two market inputs one is marked as an assumption, and it must not be cited as a source.
  EXPECT_EQ(s[3].foot, "Sources: Census 2022. Method: bottom-up (seed/market.json).");
  const Block& cards = s[4].blocks[1];
  // Two competitors plus the startup's own card, which comes last.
  ASSERT_EQ(cards.items.size(), 3u);
  EXPECT_EQ(cards.items[0].text2, "4.6\xE2\x98\x85 \xC2\xB7 12,345 ratings");
  EXPECT_EQ(cards.items[0].text4, "Slow pickups");
  // This rival has no weak_point, so its top theme stands in, cut at the slash and capitalised.
  EXPECT_EQ(cards.items[1].text4, "Fees");
  EXPECT_TRUE(cards.items[2].us);
  // The startup's own card takes its line from the executive summary, not from the competition
  // section.
  EXPECT_EQ(cards.items[2].text4, "Folded laundry, no effort.");
  const Block& tiles = s[5].blocks[1];
  // The columns are gathered into lists so that a failure prints the whole row of tiles, not a
  // single odd cell.
  std::vector<std::string> heads, subs;
  for (const Item& it : tiles.items) {
    heads.push_back(it.text1);
    subs.push_back(it.text2);
  }
  // The formats differ by tile: the price drops its empty cents ($40), the amounts per order keep
  // two places ($6.00), and the ratio 3.456 is rounded to 3.46.
  EXPECT_EQ(heads, (std::vector<std::string>{"$40", "$6.00", "$4.20", "3.46x", "7.5 mo"}));
  EXPECT_EQ(subs, (std::vector<std::string>{"a month", "we keep (15%)", "contribution a month", "LTV:CAC",
                                            "CAC payback"}));
  EXPECT_EQ(s[6].blocks[1].kind, "steps");
  EXPECT_EQ(s[7].blocks[0].items.size(), 2u);
  EXPECT_EQ(s[8].blocks[1].items[2].text2, "$4.8M");
  ASSERT_EQ(s[8].blocks[2].items.size(), 2u);
  EXPECT_EQ(s[8].blocks[2].items[0].text1, "Month 20");
  // Month 20 counted from January 2026 as month 1 is August 2027, which agrees with the plan's
  // breakeven_date of 2027-08.
  EXPECT_EQ(s[8].blocks[2].items[0].text2, "breakeven (Aug 2027)");
  EXPECT_EQ(s[8].foot, "From seed/model.json, Jan 2026 to Dec 2028. Projections from our own assumptions, not a forecast.");
  EXPECT_EQ(s[9].blocks[1].text, "$1.5M seed \xC2\xB7 SAFE");
  // The amount comes from use_of_funds and the share from use_of_funds_pct, matched by their
  // common key "sales".
  EXPECT_EQ(s[9].blocks[2].items[1].text2, "$600K \xC2\xB7 40%");
}

// Missing data must still give a full deck, while data of the wrong type must stop it with an
// exact message.
TEST(DeckSlides, SparseAndBrokenPlans) {
  const std::vector<Slide> empty = build_slides(vove::loads("{}"));
  ASSERT_EQ(empty.size(), 10u);
  EXPECT_EQ(empty[0].title, "Your startup");
  EXPECT_EQ(empty[0].blocks.size(), 2u);
  // Without team members this slide has no block whatever; the others still carry a lead block for
  // text not yet written.
  EXPECT_TRUE(empty[7].blocks.empty());
  for (size_t i : {1, 2, 3, 4, 5, 6, 8, 9}) EXPECT_EQ(empty[i].blocks.size(), 1u) << i;
  // Wraps raw JSON text as the plan's "numbers", so a case can show just the broken part.
  auto with_numbers = [](const std::string& numbers) {
    return vove::loads(std::string("{\"numbers\": ") + numbers + "}");
  };
  // One revenue year on its own is enough to start the financials slide, and the next missing year
  // is then the error. The other cases put a list, a number or a word where a mapping, a string or
  // a number is needed.
  const std::vector<std::pair<std::string, std::string>> broken = {
      {R"({"raise": "1.5M"})", "DeckError: not a number: '1.5M'"},
      {R"({"unit_economics": [1]})", "AttributeError: 'list' object has no attribute 'get'"},
      {R"({"financials": {"revenue_y1": 1}})", "KeyError: 'revenue_y2'"},
      {R"({"use_of_funds": ["hiring"]})", "AttributeError: 'list' object has no attribute 'items'"},
      {R"({"use_of_funds": {"product": 1}, "use_of_funds_pct": [1]})",
       "TypeError: 'list' use_of_funds_pct is not a mapping"},
      {R"({"instrument": 5})", "TypeError: sequence item: expected str instance, int found"},
      {R"({"financials": {"revenue_y1": 1, "revenue_y2": 2, "revenue_y3": 3, "breakeven_month": "x"}})",
       "TypeError: %d format: a real number is required, not str"},
  };
  // The lambda is run inside the helper, so a throw ends that case and the loop goes on to the
  // next.
  for (const auto& [numbers, message] : broken)
    EXPECT_EQ(failure([&] { build_slides(with_numbers(numbers)); }), message) << numbers;
  // Zero and empty values count as absent: a raise of 0 leaves no amount in the line, so the
  // instrument comes first and gets the capital letter, and empty funds add no third block. With
  // no funds to show, a percentage of 0 is not refused for not being a mapping.
  const std::vector<Slide> ask = build_slides(
      with_numbers(R"({"raise": 0, "instrument": "post-money SAFE", "use_of_funds": {}, "use_of_funds_pct": 0})"));
  EXPECT_EQ(ask[9].blocks.size(), 2u);
  EXPECT_EQ(ask[9].blocks[1].text, "Post-money SAFE");
}

TEST(DeckInputs, BrandAndSections) {
  // The same key "problem" appears twice and the points mix blanks, an empty string, null and a
  // number; the checks below rely on each of these.
  const vove::Val plan = vove::loads(
      R"({"brand": {"ink": "", "accent": "#abcdef"}, "sections": [{"key": "problem", "text": "We help teams ship. Faster than ever."},
          {"key": "solution", "text": "Version 1.2 ships today"},
          {"key": "market", "points": [" Big ", "", null, 3]}, {"key": "problem", "text": "Later wins."}]})");
  // Empty options do not override anything. The accent then comes from the plan, while the brand,
  // which the plan lacks, and the ink, which it leaves empty, fall to the defaults.
  const Brand b = brand_of(plan, {{"brand", ""}, {"ink", ""}, {"accent", ""}});
  EXPECT_EQ(b.brand, "#2F6FEB");
  EXPECT_EQ(b.ink, "#0E1B33");
  EXPECT_EQ(b.accent, "#abcdef");
  EXPECT_EQ(brand_of(plan, {{"ink", "#000000"}}).ink, "#000000");
  // The message quotes the value as it was given: the number 42 bare, the string 'blue' below in
  // quotes.
  EXPECT_EQ(failure([] { brand_of(vove::loads(R"({"brand": {"brand": 42}})"), {}); }),
            "DeckError: the brand colour wants #RRGGBB, like #2F6FEB (got 42)");
  EXPECT_EQ(failure([] { brand_of(vove::loads("{}"), {{"ink", "blue"}}); }),
            "DeckError: the ink colour wants #RRGGBB, like #2F6FEB (got 'blue')");
  SectionMap m = section_map(plan);
  // The map holds the nine known sections even though the plan names three. The size is taken
  // before the lookups with [], which would add a key that was missing.
  EXPECT_EQ(m.size(), 9u);
  // For a repeated key the last entry replaces the earlier one.
  EXPECT_EQ(m["problem"].pitch, "Later wins.");
  // A full stop ends a sentence only with a blank or the end of the text behind it, so "1.2" does
  // not cut the pitch.
  EXPECT_EQ(m["solution"].pitch, "Version 1.2 ships today");
  // Points are trimmed, empty and null ones are dropped, and a number becomes its text.
  EXPECT_EQ(m["market"].points, (std::vector<std::string>{"Big", "3"}));
  // The entry with two sentences was replaced in the plan above, so cutting it to the first
  // sentence needs a plan of its own.
  EXPECT_EQ(section_map(vove::loads(R"({"sections": [{"key": "problem", "text": "We help teams ship. Faster."}]})"))
                .at("problem")
                .pitch,
            "We help teams ship.");
}

// Exit codes follow one pattern here: 0 for success, 1 when the lint has findings, 2 when the
// command or its input is refused.
TEST(DeckTool, BuildLintOutline) {
  const std::string tool = "riru-didi/deck";
  const std::string plan = kPlan;
  // A plan built before the model changed: year-one revenue moved, and the
  // slide still shows the old figure, which no seed file holds any more.
  const std::string stale_model = replaced(kModel, "\"revenue_y1\": 250000", "\"revenue_y1\": 310000");
  // The plan's own figures are known, so its stale $275K still traces; the
  // staleness check catches it, and a figure nobody holds is named.
  const std::string stale_plan = replaced(replaced(plan, "\"revenue_y1\": 250000", "\"revenue_y1\": 275000"),
                                          "Breakeven in year two.", "Breakeven in year two at 37% margin.");
  // Each case brings its own seed files. In the stale case revenue is 275000 in the plan and
  // 310000 in the model, and 37% stands in no file, so two findings are due. With --dir given
  // before and after the subcommand, the later one wins: the files lie in "seed", not "x". The two
  // refused builds also check that no page was left behind, which means colours and figures must
  // be dealt with before the output is opened.
  zt::run_cli_cases({
      {.name = "build a clean deck",
       .args = {tool, "build"},
       .files = {{"seed/plan.json", plan}, {"seed/model.json", kModel}},
       .out = contains("\nOpen it in a browser: the arrow keys move, P prints. Print > Save as PDF gives one slide a "
                       "page.\nLint: clean (35 words or fewer a slide, one idea a slide, the numbers trace to your "
                       "files).\nNext: /veve-rizuv drills the questions this deck invites; /reda-dezede attaches it "
                       "to the outreach.\n"),
       .files_after = {{"seed/deck.html", contains("<title>Acme &amp; Co: pitch deck</title>")},
                       {"seed/deck.html", contains("<div class=\"num\">10 / 10</div></section>\n</main>")}}},
      {.name = "lint finds a stale plan and its untraced figure",
       .args = {tool, "lint", "--dir", "s"},
       .files = {{"s/plan.json", stale_plan}, {"s/model.json", stale_model}},
       .out = exact("  - Slide 9 (Financials) shows 37%, in none of plan.json, model.json, market.json, "
                    "competitors.json or config.json.\n"
                    "  - plan.json is older than model.json: run plan.py build again, then build the deck.\n"),
       .exit_code = 1},
      {.name = "lint of a clean deck",
       .args = {tool, "--dir", "x", "lint", "--dir", "seed"},
       .files = {{"seed/plan.json", plan}, {"seed/model.json", kModel}},
       .out = exact("Lint: clean. 10 slides, the most words on one is 23.\n")},
      {.name = "outline",
       .args = {tool, "outline"},
       .files = {{"seed/plan.json", plan}},
       .out = contains("Acme & Co: pitch deck outline (10 slides)\n 1. Acme & Co         9 words  Robots that fold "
                       "laundry. | Raising a $1.5M seed \xC2\xB7 SAFE\n")},
      {.name = "outline as JSON",
       .args = {tool, "outline", "--json"},
       .files = {{"seed/plan.json", plan}},
       .out = contains("    \"n\": 10,\n    \"key\": \"ask\",\n    \"title\": \"The ask\",\n")},
      {.name = "no command", .args = {tool}, .out = contains("usage: deck.py"), .exit_code = 2},
      {.name = "no plan",
       .args = {tool, "build"},
       .err = exact("deck.py: no plan (run /doze-vodu first: plan.py init, then plan.py build) at seed/plan.json\n"),
       .exit_code = 2},
      {.name = "a plan not built",
       .args = {tool, "lint", "--plan", "p.json"},
       .files = {{"p.json", R"({"built": true, "numbers": {}})"}},
       .err = exact("deck.py: p.json has no numbers yet: run plan.py build first\n"),
       .exit_code = 2},
      {.name = "a broken companion file",
       .args = {tool, "outline"},
       .files = {{"seed/plan.json", plan}, {"seed/market.json", "{"}},
       .err = contains("deck.py: seed/market.json is not valid JSON: "),
       .exit_code = 2},
      {.name = "a bad colour writes nothing",
       .args = {tool, "build", "--brand", "blue", "--out", "out/deck.html"},
       .files = {{"seed/plan.json", plan}},
       .err = exact("deck.py: the brand colour wants #RRGGBB, like #2F6FEB (got 'blue')\n"),
       .exit_code = 2,
       .files_after = {{"out", zt::absent()}}},
      {.name = "a raise in words stops the build",
       .args = {tool, "build"},
       .files = {{"seed/plan.json", replaced(plan, "\"raise\": 1500000", "\"raise\": \"1,5M\"")}},
       .err = exact("deck.py: not a number: '1,5M'\n"),
       .exit_code = 2,
       .files_after = {{"seed/deck.html", zt::absent()}}},
  });
}

TEST(DeckTool, PageIsWellFormedHtml) {
  // The shell's "command -v" returns nonzero when the program is missing; the test is then
  // skipped, not failed.
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  zt::TempDir dir;
  zt::write_file(dir.path + "/seed/plan.json", kPlan);
  zt::CmdOptions in_dir;
  in_dir.cwd = dir.path;
  const zt::CmdResult r = zt::run_tool({"riru-didi/deck", "build"}, in_dir);
  // Fatal, because without a built page the result of the parser would say nothing about the deck.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const zt::CmdResult lint = zt::run({"xmllint", "--html", "--noout", dir.path + "/seed/deck.html"});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;
  // The svg and section elements are HTML5; xmllint's HTML 4 parser names
  // them but finds no other fault.
  std::istringstream errs(lint.err);
  for (std::string line; std::getline(errs, line);) {
    // The parser also prints source excerpts and marker lines; just the lines that state an error
    // are judged, and those must be complaints about an unknown tag.
    if (line.find("parser error") != std::string::npos) {
      EXPECT_NE(line.find("Tag "), std::string::npos) << line;
    }
  }
}


// The page's slide-show script in a headless browser: the opening fragment,
// the keys, the hud and the print key.
TEST(DeckTool, SlideShowScriptInABrowser) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  zt::TempDir dir;
  zt::write_file(dir.path + "/seed/plan.json", kPlan);
  zt::CmdOptions in_dir;
  in_dir.cwd = dir.path;
  // The build must succeed before its page is read back below.
  ASSERT_EQ(zt::run_tool({"riru-didi/deck", "build"}, in_dir).exit_code, 0);
  // The probe plays a user and writes down what it sees, joined by "|": the number of visible
  // slides with the id of the first, whether a key's default action was stopped, the address
  // fragment and the hud. window.print is replaced by a counter, so the three print keys should
  // give 1: Ctrl+P and Cmd+P belong to the browser. The result goes into an attribute on the body,
  // where the dumped page shows it.
  const std::string probe = R"(<script>
(function () {
  var log = [];
  function on() { var s = document.querySelectorAll(".slide.on"); return s.length + ":" + (s.length ? s[0].id : ""); }
  function key(k, o) {
    var e = new KeyboardEvent("keydown", Object.assign({key: k, bubbles: true, cancelable: true}, o || {}));
    document.dispatchEvent(e);
    return e.defaultPrevented;
  }
  log.push(document.documentElement.className.trim(), on());
  log.push(String(key("ArrowRight")), on(), location.hash);
  key("End"); log.push(on()); key(" "); log.push(on());
  key("Home"); log.push(on()); log.push(String(key("Backspace")), on());
  var hud = document.getElementById("hud");
  log.push(hud.textContent, hud.className);
  var printed = 0; window.print = function () { printed++; };
  key("p", {ctrlKey: true}); key("p", {metaKey: true}); key("P");
  log.push("printed " + printed);
  document.body.setAttribute("data-log", log.join("|"));
})();
</script>)";
  // The probe is added behind the page, so the deck's own script has already run and set the first
  // slide.
  zt::write_file(dir.path + "/probe.html", zt::read_file(dir.path + "/seed/deck.html") + probe);
  // From #4, the right arrow leads to slide 5, End to 10, a blank there stays at 10, Home leads to
  // 1 and Backspace there stays at 1. A fragment of 0, a word or nothing opens slide 1, and 99 is
  // held at 10.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#4", "js|1:s4|true|1:s5|#5|1:s10|1:s10|1:s1|true|1:s1|"},
      {"#0", "js|1:s1|true|1:s2|#2|"},
      {"#x", "js|1:s1|"},
      {"#99", "js|1:s10|"},
      {"", "js|1:s1|"},
  };
  for (const auto& [hash, start] : cases) {
    zt::CmdOptions quiet;
    // A browser starts slowly, so it gets a full minute.
    quiet.timeout_ms = 60000;
    // --dump-dom prints the page after its scripts have run, which is how the probe's attribute
    // reaches the test. The profile lives in the temporary directory, apart from the user's own.
    const zt::CmdResult r = zt::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                     "--user-data-dir=" + dir.path + "/profile", "--dump-dom",
                                     "file://" + dir.path + "/probe.html" + hash},
                                    quiet);
    const size_t at = r.out.find("data-log=\"");
    ASSERT_NE(at, std::string::npos) << hash << r.err;
    // The text data-log=" is 10 characters long, so the value starts 10 past the match and runs to
    // the next quote.
    const std::string log = r.out.substr(at + 10, r.out.find('"', at + 10) - at - 10);
    // Just the start is compared, as the shorter cases list only their first entries. The closing
    // "|" in the table matters: without it "1:s1" would also accept "1:s10".
    EXPECT_EQ(log.substr(0, start.size()), start) << hash;
    // The tail of the log is checked for one start only: the keys end on slide 1, so the hud must
    // read "1 / 10" and be shown, and one print must have been counted.
    if (hash == "#4") {
      EXPECT_NE(log.find("|1 / 10  \xC2\xB7  arrows to move, P to print|hud show|printed 1"), std::string::npos)
          << log;
    }
  }
}
}  // namespace
