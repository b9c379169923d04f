// The pitch deck's records, figure formatting, HTML of blocks and slides, the
// SVG charts and the slide texts the lint reads, as functions.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "tools/vevazizov_seed/deck/deck.h"

namespace {

using namespace vevazizov::seed_deck;
using vove::Decimal;

// Checks the deck's building blocks as plain functions, without files or the binary. Small helpers
// build decimals, items and blocks, and the tests follow the path of a slide: figures become text,
// text and items become HTML or SVG, blocks become a slide, and the lint then reads texts and
// figures back out. Most markup is compared byte for byte, so a change in an attribute or a
// coordinate must be repeated here. Decimal amounts are used so that halves and long numbers round
// exactly.
Decimal dec(const char* s) { return Decimal::parse(s); }
// Turns a thrown error into one string, with "" for no error. A DeckError also shows its code, and
// a decimal error gives its type alone, so the expected strings below differ in shape.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const DeckError& e) {
    return std::string("DeckError ") + std::to_string(e.code) + ": " + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  } catch (const vove::DecimalError& e) {
    return e.type;
  }
  return "";
}
// Fills just the fields most tests need; text3, text4 and the "us" mark keep their defaults and
// are set by hand where a test wants them. The amount is given as text so that no binary rounding
// gets in.
Item item(const std::string& t1, const std::string& t2 = "", const char* amount = "0") {
  Item it;
  it.text1 = t1;
  it.text2 = t2;
  it.amount = dec(amount);
  return it;
}
// Takes the items by value and moves them in, so a caller can hand over a temporary list without a
// second copy.
Block block(const std::string& kind, std::vector<Item> items = {}, const std::string& text = "") {
  Block b;
  b.kind = kind;
  b.text = text;
  b.items = std::move(items);
  return b;
}

TEST(DeckRecords, CopiesAndTables) {
  // The 30-digit amount is too large for a 64-bit integer, so a copy has to carry the long digits
  // along.
  Block a = block("funds", {item("Hiring", "$1M", "123456789012345678901234567890"), item("Ads")});
  Block copy = a;
  copy.items[0].text1 = "changed";
  // Changing the copy must not reach the original: the two may not share their items.
  EXPECT_EQ(a.items[0].text1, "Hiring");
  EXPECT_EQ(vove::cmp(copy.items[0].amount, a.items[0].amount), 0);
  Block five = block("x", {item("1"), item("2"), item("3"), item("4"), item("5")});
  // Assigning two items over five must leave two, with none of the old ones behind.
  five = a;
  EXPECT_EQ(five.items.size(), 2u);
  // An unnumbered slide is 0, which the slide tests below rely on when they expect "0 / 10".
  EXPECT_EQ(Slide().number, 0);
  EXPECT_EQ(std::size(SECTIONS), 9u);
  EXPECT_EQ(std::size(ORDER), 10u);
  // The tick's markup goes into pages as it stands; its exact length and both ends are pinned so
  // that a damaged literal is noticed.
  EXPECT_EQ(CHECK.size(), 254u);
  EXPECT_EQ(CHECK.substr(0, 11), "<svg width=");
  EXPECT_EQ(CHECK.substr(CHECK.size() - 6), "</svg>");
  Sec two{"H", "p", {"a", "b"}}, more{"G", "q", {"1", "2", "3", "4", "5"}};
  more = two;
  EXPECT_EQ(more.points, two.points);
}

TEST(DeckFormat, Numbers) {
  EXPECT_EQ(D(vove::Val("$1,250,000")).str(), "1250000");
  EXPECT_EQ(D(vove::Val(" 12.5 ")).str(), "12.5");
  EXPECT_EQ(D(vove::Val("$$3")).str(), "3");
  // These bytes are the full-width digits 1 and 2; digits outside ASCII are read as numbers too.
  EXPECT_EQ(D(vove::Val("\xEF\xBC\x91\xEF\xBC\x92")).str(), "12");
  // A double is taken by its short text, giving 0.1 and not the long binary fraction behind it.
  EXPECT_EQ(D(vove::Val(0.1)).str(), "0.1");
  // An integer beyond 64 bits must come through JSON with no digit lost.
  EXPECT_EQ(D(vove::loads("123456789012345678901234567890")).str(), "123456789012345678901234567890");
  // A minus before the dollar sign is refused, though "-1,234.5" without one is accepted below. A
  // boolean is no number either, although Python counts it as one.
  const std::vector<std::pair<vove::Val, std::string>> refused = {
      {vove::Val("-$5"), "'-$5'"},   {vove::Val("1.2M"), "'1.2M'"}, {vove::Val(""), "''"},
      {vove::Val(true), "True"},     {vove::Val(), "None"},
      // A decimal comma or stray commas are refused, never read as a larger number.
      {vove::Val("1,5"), "'1,5'"},   {vove::Val("1,2,3"), "'1,2,3'"}, {vove::Val("$12,34"), "'$12,34'"},
  };
  for (const auto& [v, r] : refused) EXPECT_EQ(failure([&] { D(v); }), "DeckError 2: not a number: " + r);
  EXPECT_EQ(D(vove::Val("-1,234.5")).str(), "-1234.5");
  // 12.35 has no exact double and lies just below the half. Rounding its decimal text still gives
  // 12.4.
  EXPECT_EQ(rnd(vove::Val(12.35), 1).str(), "12.4");
  EXPECT_EQ(pct(vove::Val(12.345), 1), "12.3%");
  // A zero after the point is dropped: 7 stays "7%" and "12.50" becomes "12.5%".
  EXPECT_EQ(pct(vove::Val(7), 1), "7%");
  EXPECT_EQ(pct(vove::Val("12.50"), 1), "12.5%");
  // The value is already a percentage and is not multiplied by 100. The tie goes up: 0.125 gives
  // 0.13, where rounding to even would give 0.12.
  EXPECT_EQ(pct(vove::Val(0.125), 2), "0.13%");
  // With -1 places, whole amounts lose their cents and others keep two: 1200.00 is "$1,200", 19.5
  // is "$19.50". A negative amount that rounds to zero loses its minus, as -0.004 shows.
  const std::vector<std::tuple<const char*, long, const char*>> m = {
      {"1234.5", 2, "$1,234.50"}, {"-1234.5", 2, "-$1,234.50"}, {"1234567.891", 2, "$1,234,567.89"},
      {"1200.00", -1, "$1,200"},  {"19.5", -1, "$19.50"},       {"19.99", -1, "$19.99"},
      {"2.5", 0, "$3"},           {"-0.004", 2, "$0.00"},       {"0.005", 2, "$0.01"},
  };
  for (const auto& [a, p, t] : m) EXPECT_EQ(money(dec(a), p), t) << a;
  // The unit is chosen after rounding, so no "$1000K" reaches a slide.
  const std::vector<std::pair<const char*, const char*>> s = {
      {"0", "$0"},           {"999.49", "$999"},       {"999.5", "$1K"},           {"1000", "$1K"},
      {"1500", "$1.5K"},     {"12345", "$12.3K"},      {"99950", "$100K"},         {"150000", "$150K"},
      {"999999", "$1M"},     {"1234567", "$1.23M"},    {"9999999", "$10M"},        {"12345678", "$12.3M"},
      {"999950000", "$1B"},  {"2500000000", "$2.5B"},  {"-2500", "-$2.5K"},        {"-1500000", "-$1.5M"},
      {"-0.4", "-$0"},
  };
  // From a thousand up, three significant digits are kept and trailing zeros dropped: 12345 is
  // $12.3K and 1234567 is $1.23M. 99950 rounds to 100 thousand and shows as $100K. Here, unlike in
  // the longer format, a tiny negative keeps its sign: -0.4 is "-$0".
  for (const auto& [a, t] : s) EXPECT_EQ(short_money(dec(a)), t) << a;
  EXPECT_EQ(count(vove::Val(1234.7)), "1,234");
  EXPECT_EQ(count(vove::Val("12,345")), "12,345");
  // Counts are cut toward zero, not rounded: -5.5 gives -5 and 1234.7 gives 1,234.
  EXPECT_EQ(count(vove::Val(-5.5)), "-5");
  EXPECT_EQ(count(vove::Val(0.4)), "0");
  // "Infinity" and "nan" are read as decimals without complaint; it is the step to an integer that
  // fails, with a different error for each.
  EXPECT_EQ(failure([] { count(vove::Val("Infinity")); }), "OverflowError: cannot convert Infinity to integer");
  EXPECT_EQ(failure([] { count(vove::Val("nan")); }), "ValueError: cannot convert NaN to integer");
}

TEST(DeckFormat, Words) {
  EXPECT_EQ(month_name(vove::Val("2026-03")), "Mar 2026");
  EXPECT_EQ(month_name(vove::Val("2026-12")), "Dec 2026");
  // Month 00 becomes index -1, which counts from the end of the list as in Python and lands on
  // December. Month 13 lies past the end and throws.
  EXPECT_EQ(month_name(vove::Val("2026-00")), "Dec 2026");
  EXPECT_EQ(failure([] { month_name(vove::Val("2026-13")); }), "IndexError: list index out of range");
  // Text that is not exactly four digits, a hyphen and two digits is passed through unchanged.
  for (const char* t : {"2026-3", "March 2026", "2026-03-01"}) EXPECT_EQ(month_name(vove::Val(t)), t);
  EXPECT_EQ(month_name(vove::Val(202603)), "202603");
  EXPECT_EQ(month_name(vove::Val()), "");
  // Upper case can be longer than the letter it replaces: the sharp s becomes "SS". The rest of
  // the text keeps its case.
  EXPECT_EQ(cap("\xC3\x9F" "eta"), "SSeta");
  EXPECT_EQ(cap("\xC3\xA9lan vital"), "\xC3\x89lan vital");
  EXPECT_EQ(cap(""), "");
  EXPECT_EQ(theme_word(vove::Val("Pricing / Billing")), "Pricing");
  EXPECT_EQ(theme_word(vove::Val(" onboarding ")), "onboarding");
  // Nothing usable before the slash, be it null, empty or "/x", falls back to the neutral word
  // "issues".
  for (const vove::Val& v : {vove::Val(), vove::Val(""), vove::Val("/x")}) EXPECT_EQ(theme_word(v), "issues");
  // Equality follows Python: true and 1.0 equal 1, but the string "1" does not.
  EXPECT_FALSE(eq_one(vove::Val("1")));
  EXPECT_FALSE(eq_one(vove::Val(2)));
  EXPECT_FALSE(eq_one(vove::Val(false)));
  EXPECT_TRUE(eq_one(vove::Val(true)));
  EXPECT_TRUE(eq_one(vove::Val(1)));
  EXPECT_TRUE(eq_one(vove::Val(1.0)));
  SectionMap sections;
  sections["solution"] = Sec{"Solution", "We fix it.", {}};
  sections["go_to_market"] = Sec{"Go-to-market", "Sell.", {"a", "b", "c"}};
  std::vector<Block> one = section_blocks(sections, "solution", "points");
  // A section without points gives its lead alone; an empty list of points must not add an empty
  // second block.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].kind, "lead");
  EXPECT_EQ(one[0].text, "We fix it.");
  std::vector<Block> two = section_blocks(sections, "go_to_market", "steps");
  ASSERT_EQ(two.size(), 2u);
  // The caller names the kind of the second block; the function does not derive it from the
  // section.
  EXPECT_EQ(two[1].kind, "steps");
  ASSERT_EQ(two[1].items.size(), 3u);
  EXPECT_EQ(two[1].items[2].text1, "c");
  // An unknown section still gives a lead with empty text, which the HTML shows as "(not written
  // yet)".
  EXPECT_EQ(section_blocks(sections, "absent", "points")[0].text, "");
}

TEST(DeckHtml, EscapeAndInitials) {
  EXPECT_EQ(esc("a&b 'c' \"d\" <e> \xC3\xA9"), "a&amp;b &#x27;c&#x27; &quot;d&quot; &lt;e&gt; \xC3\xA9");
  // Text that is already escaped is escaped again, so a caller must pass raw text and do it once.
  EXPECT_EQ(esc("&amp;"), "&amp;amp;");
  // The first two words count; the third, "Inc", is ignored.
  EXPECT_EQ(initials("Acme Robotics Inc"), "AR");
  EXPECT_EQ(initials(" zo\xC3\xAB "), "Z");
  // The sharp s opens into "SS" here too, so two words can give three letters.
  EXPECT_EQ(initials("\xC3\x9F" "eta labs"), "SSL");
  EXPECT_EQ(initials(""), "?");
  EXPECT_EQ(initials("   "), "?");
}

TEST(DeckHtml, Charts) {
  const std::vector<Item> tam = {item("TAM"), item("SAM"), item("SOM")};
  // The circles share their lowest point: centre plus radius is 370 for all three (190 + 180, 248
  // + 122, 306 + 64). The sizes are fixed, which is why the label says "not to scale". The outer
  // two labels sit 34 below the top of their circle, the inner one in its middle.
  EXPECT_EQ(market_svg(tam),
            "<svg width=\"380\" height=\"380\" viewBox=\"0 0 380 380\" role=\"img\" aria-label=\"TAM, SAM and SOM, "
            "not to scale\">"
            "<circle cx=\"190\" cy=\"190\" r=\"180\" fill=\"var(--soft)\"/>"
            "<text x=\"190\" y=\"44\" text-anchor=\"middle\" font-size=\"19\" font-weight=\"800\" fill=\"var(--ink)\" "
            "letter-spacing=\"1.5\">TAM</text>"
            "<circle cx=\"190\" cy=\"248\" r=\"122\" fill=\"var(--soft2)\"/>"
            "<text x=\"190\" y=\"160\" text-anchor=\"middle\" font-size=\"19\" font-weight=\"800\" "
            "fill=\"var(--ink)\" letter-spacing=\"1.5\">SAM</text>"
            "<circle cx=\"190\" cy=\"306\" r=\"64\" fill=\"var(--brand)\"/>"
            "<text x=\"190\" y=\"306\" text-anchor=\"middle\" font-size=\"19\" font-weight=\"800\" fill=\"#fff\" "
            "letter-spacing=\"1.5\" dominant-baseline=\"middle\">SOM</text></svg>");
  EXPECT_EQ(market_svg({}),
            "<svg width=\"380\" height=\"380\" viewBox=\"0 0 380 380\" role=\"img\" aria-label=\"TAM, SAM and SOM, "
            "not to scale\"></svg>");
  std::vector<Item> four = tam;
  four.push_back(item("XTRA"));
  // A fourth item has no circle to go in and is ignored.
  EXPECT_EQ(market_svg(four), market_svg(tam));

  const std::string bars =
      bars_svg({item("Year 1", "$100", "100"), item("Year 2", "$200", "200"), item("Year 3", "$400", "400")},
               "Revenue");
  // The highest bar is 282 tall and the others follow in proportion: 100 of 400 is 70.5, cut to
  // 70, so its top is 336 - 70 = 266. Bars are 120 wide and 60 apart, and the row is centred:
  // three take 480 of 560, leaving 40 at the left. The last bar gets the brand colour.
  EXPECT_EQ(bars,
            "<svg width=\"560\" height=\"380\" viewBox=\"0 0 560 380\" role=\"img\" aria-label=\"Revenue by year\">"
            "<line x1=\"0\" y1=\"336\" x2=\"560\" y2=\"336\" stroke=\"var(--line)\" stroke-width=\"2\"/>"
            "<rect x=\"40\" y=\"266\" width=\"120\" height=\"70\" rx=\"12\" fill=\"var(--soft2)\"/>"
            "<text x=\"100\" y=\"252\" text-anchor=\"middle\" font-size=\"26\" font-weight=\"750\" "
            "fill=\"var(--ink)\">$100</text>"
            "<text x=\"100\" y=\"366\" text-anchor=\"middle\" font-size=\"20\" fill=\"var(--muted)\">Year 1</text>"
            "<rect x=\"220\" y=\"195\" width=\"120\" height=\"141\" rx=\"12\" fill=\"var(--soft2)\"/>"
            "<text x=\"280\" y=\"181\" text-anchor=\"middle\" font-size=\"26\" font-weight=\"750\" "
            "fill=\"var(--ink)\">$200</text>"
            "<text x=\"280\" y=\"366\" text-anchor=\"middle\" font-size=\"20\" fill=\"var(--muted)\">Year 2</text>"
            "<rect x=\"400\" y=\"54\" width=\"120\" height=\"282\" rx=\"12\" fill=\"var(--brand)\"/>"
            "<text x=\"460\" y=\"40\" text-anchor=\"middle\" font-size=\"26\" font-weight=\"750\" "
            "fill=\"var(--ink)\">$400</text>"
            "<text x=\"460\" y=\"366\" text-anchor=\"middle\" font-size=\"20\" fill=\"var(--muted)\">Year 3</text>"
            "<text x=\"0\" y=\"22\" font-size=\"18\" font-weight=\"800\" fill=\"var(--muted)\" "
            "letter-spacing=\"1.5\">REVENUE</text></svg>");
  // Heights are truncated: 1/3 of 282 is 93.99..., drawn as 93.
  const std::string thirds = bars_svg({item("a", "", "1"), item("b", "", "3")}, "R");
  EXPECT_NE(thirds.find("<rect x=\"130\" y=\"243\" width=\"120\" height=\"93\""), std::string::npos);
  // Zero and negative amounts still get a sliver 2 high, so a year without revenue stays visible
  // on the chart.
  const std::string flat = bars_svg({item("a", "", "0"), item("b", "", "-5")}, "R");
  EXPECT_NE(flat.find("<rect x=\"130\" y=\"336\" width=\"120\" height=\"2\""), std::string::npos);
  EXPECT_NE(flat.find("<rect x=\"310\" y=\"336\" width=\"120\" height=\"2\""), std::string::npos);
  // The peak is never taken below 1, so a lone 0.5 fills half the height: 141 of 282.
  EXPECT_NE(bars_svg({item("a", "", "0.5")}, "R").find("<rect x=\"220\" y=\"195\" width=\"120\" height=\"141\""),
            std::string::npos);
  // No items leave the base line and the caption. The caption is put in capitals before it is
  // escaped; the other way round would give "&AMP;".
  EXPECT_EQ(bars_svg({}, "R&D"),
            "<svg width=\"560\" height=\"380\" viewBox=\"0 0 560 380\" role=\"img\" aria-label=\"R&amp;D by year\">"
            "<line x1=\"0\" y1=\"336\" x2=\"560\" y2=\"336\" stroke=\"var(--line)\" stroke-width=\"2\"/>"
            "<text x=\"0\" y=\"22\" font-size=\"18\" font-weight=\"800\" fill=\"var(--muted)\" "
            "letter-spacing=\"1.5\">R&amp;D</text></svg>");
  // The floor of 1 keeps later divisions from meeting a zero peak.
  EXPECT_EQ(peak_of({item("", "", "0.2"), item("", "", "0.5")}).str(), "1");
  // Among equal values the first one seen is returned as written: "1.00" beats the floor, and
  // below "5" beats the later "5.00".
  EXPECT_EQ(peak_of({item("", "", "1.00")}).str(), "1.00");
  EXPECT_EQ(peak_of({item("", "", "5"), item("", "", "5.00"), item("", "", "3")}).str(), "5");
  // NaN cannot be ordered, so the comparison throws instead of choosing a peak at random.
  EXPECT_EQ(failure([] { peak_of({item("", "", "NaN")}); }), "decimal.InvalidOperation");
}

TEST(DeckHtml, Blocks) {
  // Kinds are matched with their case, and an unknown kind gives no markup and no error. A
  // misspelt kind therefore vanishes from the slide.
  EXPECT_EQ(render_block(block("Lead", {}, "x")), "");
  EXPECT_EQ(render_block(block("unknown")), "");
  // Empty text is handled by kind: a lead shows a placeholder, a meta line disappears, and a
  // tagline keeps its empty tag.
  EXPECT_EQ(render_block(block("lead")), "<p class=\"lead\">(not written yet)</p>");
  EXPECT_EQ(render_block(block("meta")), "");
  EXPECT_EQ(render_block(block("meta", {}, "Raising $2M")), "<p class=\"meta\">Raising $2M</p>");
  EXPECT_EQ(render_block(block("tagline")), "<p class=\"tagline\"></p>");
  // The tick is markup and goes in raw, while the text beside it is escaped.
  EXPECT_EQ(render_block(block("points", {item("Fast & cheap")})),
            "<ul class=\"points\"><li>" + std::string(CHECK) + "<span>Fast &amp; cheap</span></li></ul>");
  EXPECT_EQ(render_block(block("steps", {item("One"), item("Two")})),
            "<ol class=\"steps\"><li>One</li><li>Two</li></ol>");
  EXPECT_EQ(render_block(block("stats", {item("4.1", "stars")})),
            "<div class=\"stats\"><div class=\"stat\"><b>4.1</b><span>stars</span></div></div>");
  Item som = item("SOM", "$1M");
  som.text3 = "what we can win";
  // One block gives two parts from the same items: the chart takes the short names, the legend
  // adds the amounts and the explanation.
  EXPECT_EQ(render_block(block("market", {som})),
            "<div class=\"market\">" + market_svg({som}) +
                "<ul class=\"legend\"><li><span class=\"tag\">SOM</span><b>$1M</b><span>what we can "
                "win</span></li></ul></div>");
  Item rival = item("Rival <Co>", ""), us = item("Us", "new · app");
  rival.text4 = "fees";
  us.text3 = "Weak point";
  us.text4 = "none";
  us.us = true;
  // The empty second and third texts leave out their tags, but the value tag is written even when
  // empty. The startup's own card gets the extra class "us".
  EXPECT_EQ(render_block(block("cards", {rival, item("B"), us})),
            "<div class=\"cards\" style=\"grid-template-columns:repeat(3,1fr)\">"
            "<div class=\"card\"><h3>Rival &lt;Co&gt;</h3><div class=\"val\">fees</div></div>"
            "<div class=\"card\"><h3>B</h3><div class=\"val\"></div></div>"
            "<div class=\"card us\"><h3>Us</h3><div class=\"sub\">new · app</div><div class=\"lab\">Weak "
            "point</div><div class=\"val\">none</div></div></div>");
  EXPECT_EQ(render_block(block("cards")), "<div class=\"cards\" style=\"grid-template-columns:repeat(0,1fr)\"></div>");
  // The part after the blank is taken as a unit and set smaller: "14 mo" is split, "4.1x" is not.
  EXPECT_EQ(render_block(block("tiles", {item("4.1x", "LTV:CAC"), item("14 mo", "payback")})),
            "<div class=\"tiles\" style=\"grid-template-columns:repeat(2,1fr)\">"
            "<div class=\"tile\"><b>4.1x</b><span>LTV:CAC</span></div>"
            "<div class=\"tile\"><b>14 <small>mo</small></b><span>payback</span></div></div>");
  // Five tiles need the extra class "five"; the next check makes sure that four do not get it.
  EXPECT_NE(render_block(block("tiles", {item("1"), item("2"), item("3"), item("4"), item("5")}))
                .find("<div class=\"tiles five\" style=\"grid-template-columns:repeat(5,1fr)\">"),
            std::string::npos);
  EXPECT_EQ(render_block(block("tiles", {item("1"), item("2"), item("3"), item("4")})).find("five"),
            std::string::npos);
  Item ann = item("Ann & Bo", "CEO");
  ann.text3 = "Built <things>";
  // The initials of "Ann & Bo" are "A&", since the sign counts as a word. They are escaped after
  // being taken; before, the letters would come from "&amp;".
  EXPECT_EQ(render_block(block("team", {ann})),
            "<div class=\"team\" style=\"grid-template-columns:repeat(1,1fr)\"><div class=\"person\"><div "
            "class=\"face\">A&amp;</div><div><h3>Ann &amp; Bo</h3><div class=\"role\">CEO</div><p>Built "
            "&lt;things&gt;</p></div></div></div>");
  // Unlike cards and tiles, the team has at most two columns here, so five people wrap into rows.
  EXPECT_NE(render_block(block("team", {item("A"), item("B"), item("C"), item("D"), item("E")}))
                .find("repeat(2,1fr)"),
            std::string::npos);
  EXPECT_EQ(render_block(block("side", {item("Month 14", "breakeven")})),
            "<div class=\"side\"><div><b>Month 14</b><span>breakeven</span></div></div>");
  Block bars = block("bars", {item("Year 1", "$1M", "1000000")});
  bars.label = "Revenue";
  EXPECT_EQ(render_block(bars), bars_svg(bars.items, "Revenue"));
  // Widths are set against the largest amount, not the total: 150000 of 300000 is 50%, and 50000
  // of 300000 is 16.7% after rounding.
  const std::string funds = render_block(
      block("funds", {item("Hiring", "$300K", "300000"), item("Ads", "$150K", "150000"), item("Ops", "$50K", "50000")}));
  EXPECT_EQ(funds,
            "<div class=\"funds\"><div class=\"fund\"><span>Hiring</span><div class=\"track\"><div class=\"fill\" "
            "style=\"width:100%\"></div></div><span class=\"amt\">$300K</span></div>"
            "<div class=\"fund\"><span>Ads</span><div class=\"track\"><div class=\"fill\" "
            "style=\"width:50%\"></div></div><span class=\"amt\">$150K</span></div>"
            "<div class=\"fund\"><span>Ops</span><div class=\"track\"><div class=\"fill\" "
            "style=\"width:16.7%\"></div></div><span class=\"amt\">$50K</span></div></div>");
  // With nothing but zeros, the floor of 1 under the peak gives 0% instead of a division by zero.
  EXPECT_NE(render_block(block("funds", {item("a", "", "0"), item("b", "", "0")})).find("width:0%"),
            std::string::npos);
}

TEST(DeckHtml, Slides) {
  Slide s;
  s.key = "problem";
  s.title = "The problem";
  s.number = 2;
  s.blocks = {block("lead", {}, "Too slow.")};
  // The small mark shows one letter, though the initials of this name are "AR".
  EXPECT_EQ(render_slide(s, "Acme Robotics"),
            "<section class=\"slide s-problem\" id=\"s2\" aria-label=\"Slide 2: The problem\"><div "
            "class=\"brandbar\"><span class=\"mark\">A</span>Acme Robotics</div><h2>The problem</h2><div "
            "class=\"body\"><p class=\"lead\">Too slow.</p></div><div class=\"num\">2 / 10</div></section>");
  Slide t;
  t.key = "title";
  t.title = "Acme";
  t.foot = "Made with care";
  t.number = 1;
  t.blocks = {block("tagline", {}, "Robots.")};
  // The title slide has no brand bar; a larger mark sits inside the h1 instead. Its "S" is the
  // first letter of "SS", cut after the case change.
  EXPECT_EQ(render_slide(t, "\xC3\x9F" "eta labs"),
            "<section class=\"slide s-title\" id=\"s1\" aria-label=\"Slide 1: Acme\"><div class=\"body\"><h1><span "
            "class=\"bigmark\">S</span>Acme</h1><p class=\"tagline\">Robots.</p></div><div class=\"foot\">Made with "
            "care</div><div class=\"num\">1 / 10</div></section>");
  Slide f;
  f.key = "financials";
  f.title = "Financials";
  Block bars = block("bars", {item("Year 1", "$1", "1")});
  // The chart and the side notes are deliberately placed between two leads, to show that they are
  // moved.
  f.blocks = {block("lead", {}, "A"), bars, block("side", {item("x", "y")}), block("lead", {}, "B")};
  const std::string fin = render_slide(f, "");
  EXPECT_NE(fin.find("<span class=\"mark\">?</span></div>"), std::string::npos);
  // Bars and side notes are put together in one "fin" box after the other blocks, so lead B
  // overtakes them although it came last.
  EXPECT_NE(fin.find("<div class=\"body\"><p class=\"lead\">A</p><p class=\"lead\">B</p><div class=\"fin\"><svg"),
            std::string::npos);
  EXPECT_NE(fin.find("id=\"s0\""), std::string::npos);
  EXPECT_NE(fin.find("<div class=\"num\">0 / 10</div>"), std::string::npos);
  // Takes away the bars at index 1. Side notes alone must not open the "fin" box.
  f.blocks.erase(f.blocks.begin() + 1);
  EXPECT_EQ(render_slide(f, "X").find("class=\"fin\""), std::string::npos);
  Slide bm;
  bm.key = "go_to_market";
  // Underscores in the key become hyphens in the class name, which the style sheet must use as
  // well. The 38 characters are the tag up to the blank after the class.
  EXPECT_EQ(render_slide(bm, "X").substr(0, 38), "<section class=\"slide s-go-to-market\" ");
}

TEST(DeckHtml, StyleSheetAndColours) {
  // The number is the share of the first colour, applied to each channel: 0x2F is 47, and 47 *
  // 0.08 + 255 * 0.92 is 238.36, so EE.
  EXPECT_EQ(mix("#2F6FEB", "#FFFFFF", 0.08), "#EEF3FD");
  EXPECT_EQ(mix("#2F6FEB", "#FFFFFF", 0.22), "#D1DFFB");
  EXPECT_EQ(mix("#0E1B33", "#FFFFFF", 0.12), "#E2E4E7");
  EXPECT_EQ(mix("#0E1B33", "#FFFFFF", 0.62), "#6A7281");
  EXPECT_EQ(mix("#0E1B33", "#000000", 0.85), "#0C172B");
  // Ties go to the even value: half of 1 is 0.5 and gives 0, half of 3 is 1.5 and gives 2.
  EXPECT_EQ(mix("#000001", "#000000", 0.5), "#000000");
  EXPECT_EQ(mix("#000003", "#000000", 0.5), "#000002");
  EXPECT_EQ(mix("#abcdef", "#000000", 1.0), "#ABCDEF");
  std::map<std::string, std::string> vars = {{"brand", "#2F6FEB"}, {"ink", "#0E1B33"},   {"accent", "#FFB020"},
                                             {"soft", "#EEF3FD"},  {"soft2", "#D1DFFB"}, {"line", "#E2E4E7"},
                                             {"muted", "#6A7281"}, {"on_brand", "#FFFFFF"}, {"stage", "#0C172B"}};
  const std::string css = css_format(vars);
  EXPECT_EQ(css[0], '\n');
  // No placeholder may be left over, and a doubled percent sign must have become a single one, as
  // in "50%" below.
  EXPECT_EQ(css.find("%("), std::string::npos);
  EXPECT_EQ(css.find("%%"), std::string::npos);
  EXPECT_NE(css.find("--brand:#2F6FEB;"), std::string::npos);
  EXPECT_NE(css.find("--on-brand:#FFFFFF;"), std::string::npos);
  EXPECT_NE(css.find("body{background:#0C172B;"), std::string::npos);
  EXPECT_NE(css.find("border-radius:50%;"), std::string::npos);
  vars.erase("stage");
  // A missing colour must throw; silently leaving a gap would give a broken style sheet.
  EXPECT_THROW(css_format(vars), std::out_of_range);
}

TEST(DeckTrace, SlideTexts) {
  Item card = item("Rival", "");
  card.text3 = "Weak point";
  card.text4 = "fees";
  // Empty fields of a card are skipped, but an empty point is kept, as the next check shows.
  EXPECT_EQ(block_texts(block("cards", {card})), (std::vector<std::string>{"Rival", "Weak point", "fees"}));
  EXPECT_EQ(block_texts(block("points", {item("")})), (std::vector<std::string>{""}));
  Block bars = block("bars", {item("Year 1", "$1M")});
  bars.label = "Revenue";
  EXPECT_EQ(block_texts(bars), (std::vector<std::string>{"Revenue", "Year 1", "$1M"}));
  // A kind that is not known gives no texts, so its words would not be counted.
  EXPECT_EQ(block_texts(block("other", {item("x")})), std::vector<std::string>{});
  Slide s;
  s.key = "solution";
  s.title = "Not counted";
  s.foot = "Nor this";
  s.blocks = {block("lead", {}, "We fix it."), block("points", {item(""), item("Fast")})};
  // The title and the foot are left out, and the empty point that the block itself still returned
  // is dropped at this level.
  EXPECT_EQ(body_texts(s), (std::vector<std::string>{"We fix it.", "Fast"}));
  // A piece counts as a word if it holds a letter or digit: the dash and the lone percent sign do
  // not. Japanese characters are not counted either, as the next check shows.
  EXPECT_EQ(words({"Hello, world!", "\xE2\x80\x94 42 %"}), 3);
  EXPECT_EQ(words({"\xE6\x97\xA5\xE6\x9C\xAC"}), 0);
  EXPECT_EQ(sentences("One. Two!  Three? "), 3);
  // The point inside 2.5 has no blank behind it and does not end a sentence; text without any end
  // mark still counts as one.
  EXPECT_EQ(sentences("Version 2.5 is out"), 1);
  // A file listed without a value and a file not listed are treated alike: both come back empty.
  SeedFiles files = {{"model.json", vove::loads("{\"a\": 1}")}, {"market.json", std::nullopt}};
  ASSERT_TRUE(file_of(files, "model.json").has_value());
  EXPECT_EQ(vove::pystr(vove::get(*file_of(files, "model.json"), "a")), "1");
  EXPECT_FALSE(file_of(files, "market.json").has_value());
  EXPECT_FALSE(file_of(files, "none.json").has_value());
  Slide s2 = s;
  s2.blocks = {block("meta")};
  // The kinds of slides that share a key are strung together in slide order.
  EXPECT_EQ(kinds_of({s, s2}, "solution"), (std::vector<std::string>{"lead", "points", "meta"}));
  EXPECT_EQ(kinds_of({s}, "team"), std::vector<std::string>{});
}

TEST(DeckTrace, Tokens) {
  // Three kinds of figure are recognised. The scale is a power of ten, so the M in "$1.5M" gives
  // 6.
  const std::vector<Tok> t = tokens("We raised $1.5M at a 20% margin, 3x growth");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, "$1.5M");
  EXPECT_EQ(t[0].kind, "money");
  EXPECT_EQ(t[0].scale, 6);
  EXPECT_EQ(t[1].kind, "pct");
  EXPECT_EQ(t[2].kind, "mult");
  std::vector<Decimal> known;
  walk_known(vove::loads("{\"2024\": \"Launch 2024-05\", \"cities\": 5, \"live\": true, \"date\": "
                         "\"2024-05-01T09:00\"}"),
             known);
  std::vector<std::string> got;
  for (const Decimal& d : known) got.push_back(d.str());
  // Numbers come from keys as well as values: 2024 from the key, 2024 and 5 out of "Launch
  // 2024-05", then 5 cities. The boolean adds nothing, and neither does the string that is wholly
  // a timestamp.
  EXPECT_EQ(got, (std::vector<std::string>{"2024", "2024", "5", "5"}));
  // at(0) throws if the text holds no figure, so a failed reading cannot pass as an empty token.
  auto tok = [](const char* text) { return tokens(text).at(0); };
  // A figure matches if the known value rounds to what the slide shows: 3.24 million reads as 3.2,
  // 3.26 million does not.
  EXPECT_TRUE(matches(tok("$3.2M"), {dec("3240000")}));
  EXPECT_FALSE(matches(tok("$3.2M"), {dec("3260000")}));
  // A percentage may be stored as a fraction: 0.246 is 24.6%, shown as 25%.
  EXPECT_TRUE(matches(tok("25%"), {dec("0.246")}));
  // Signs are ignored, since a loss of 500000 may be shown as a plain "$500K".
  EXPECT_TRUE(matches(tok("$500K"), {dec("-500000")}));
  // Four bare digits look like a year and need no source. With a comma the same digits are a
  // quantity and must be traced.
  EXPECT_FALSE(worth_checking(tok("2024")));
  EXPECT_TRUE(worth_checking(tok("2,024")));
}

}  // namespace
