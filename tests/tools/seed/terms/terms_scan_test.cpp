// The term sheet scanner: chunks, number readers, excerpts, the clause and
// board rules as functions, and the scan command through the real binary.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace {

using namespace vevazizov::seed_terms;
using zt::contains;
using zt::exact;

// Forwards to vove::S so that the tables below can hold a finding's key, clause, severity, ask and
// note as std::string and compare them with plain literals.
std::string S(const vove::Val& f, const char* key) { return vove::S(f, key); }

// A blank line, even one holding spaces and a tab, ends a chunk. A single line end is just a space
// unless the next line opens like a heading, so a clause wrapped over two lines still reaches the
// rules in one piece: "a no\nshop   period" comes back as "a no shop period", with the run of
// spaces reduced to one.
TEST(TermsScanText, Chunks) {
  // The near misses matter as much as the splits. "Board: three seats" starts a chunk, but
  // "Board:" with nothing after it is joined to its neighbours. "2. Board" and "3.1) Vesting"
  // start one, but "2. the board" in lower case and "2.1 Board" without a mark after the number do
  // not, since such lines can be the middle of a sentence.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a b\r\nc\r\n\r\nd", {"a b c", "d"}},
      {"a b\nc\n\nd", {"a b c", "d"}},
      {"first\n \t \nsecond", {"first", "second"}},
      {"Intro text\nLiquidation Preference: 1x\nBoard of Directors: three seats",
       {"Intro text", "Liquidation Preference: 1x", "Board of Directors: three seats"}},
      {"Intro text\nBoard:\nmore", {"Intro text Board: more"}},
      {"Intro\n2. Board\n3.1) Vesting\n2. the board", {"Intro", "2. Board", "3.1) Vesting 2. the board"}},
      {"Intro\n2.1 Board", {"Intro 2.1 Board"}},
      {"Dividends: none\nBoard of Directors: two\nVesting Terms: four years",
       {"Dividends: none", "Board of Directors: two", "Vesting Terms: four years"}},
      {"the founders agree to a no\nshop   period", {"the founders agree to a no shop period"}},
      {"\n\n  \n", {}},
  };
  // White space on its own must give an empty list, not one empty chunk. The input is streamed
  // because the rows have no names of their own.
  for (const auto& [text, want] : cases) EXPECT_EQ(chunks(text), want) << text;
}

// There are three readers with different ways to say no: amount_before and n_of return nullopt,
// while to_num returns 0. A caller that swaps one for another has to change its test for failure
// as well.
TEST(TermsScanText, NumberReaders) {
  // Digits in brackets win over the words before them, so "thirty (45) days" is 45. Words such as
  // "business" or "calendar" may stand between number and unit. Compounds add up: "one hundred and
  // twenty" is 100 + 20 = 120, with or without the "and". Where a part cannot be read, as in "one
  // thousand" or "a hundred", the answer is nullopt and not the value of the part that can.
  const std::vector<std::pair<std::string, std::optional<double>>> days = {
      {"thirty (30) days", 30},
      {"forty-five days", 45},
      {"10 business days", 10},
      {"2.5 days", 2.5},
      {"within a week", std::nullopt},
      {"thirty (45) days", 45},
      {"fourteen calendar days", 14},
      // Written numbers outside a fixed word list are read whole, never as
      // their last word: a long no-shop must not pass for a short one.
      {"seventy-five days", 75},
      {"sixty-one days", 61},
      {"twenty one days", 21},
      {"fifty days", 50},
      {"one hundred eighty days", 180},
      {"one hundred and twenty days", 120},
      {"one hundred twenty days", 120},
      {"ninety days", 90},
      {"a period of one thousand days", std::nullopt},
      {"a hundred days", std::nullopt},
      {"twenty-fifth day", std::nullopt},
  };
  // The unit is a pattern, and its optional s lets the singular match too. So "twenty-fifth day"
  // does have its unit and is still turned down, because an ordinal names a date and not a length
  // of time.
  for (const auto& [text, want] : days) EXPECT_EQ(amount_before("days?", text), want) << text;
  // The same reader serves multiples: with "times" as the unit it gives the 2 in "two times the
  // price", which is how a preference or a pro rata share is often written.
  EXPECT_EQ(amount_before("times", "two times the price"), 2);
  EXPECT_EQ(to_num("Twenty-Four"), 24);
  EXPECT_EQ(to_num("seventy"), 70);
  EXPECT_EQ(to_num("12.5"), 12.5);
  // Zero stands for a word that was not understood, so a caller cannot tell it from a written
  // zero.
  EXPECT_EQ(to_num("unknown"), 0);
  EXPECT_EQ(n_of("3"), 3);
  EXPECT_EQ(n_of("five"), 5);
  // Capitals make a difference here, unlike in to_num, which reads "Twenty-Four" as 24. The word
  // list is also short: "five" is read and "ten" is not.
  EXPECT_EQ(n_of("Five"), std::nullopt);
  EXPECT_EQ(n_of("ten"), std::nullopt);
  EXPECT_EQ(n_of(""), std::nullopt);
  EXPECT_EQ(num_text(2), "2");
  EXPECT_EQ(num_text(1.5), "1.5");
  // Six significant digits are kept, as with %g, so a million turns into an exponent. That does no
  // harm to the small multiples, days and percentages in the clause texts, but this is no
  // formatter for amounts of money.
  EXPECT_EQ(num_text(1e6), "1e+06");
  EXPECT_EQ(NUMWORDS().front().value, 1);
}

// The excerpt is the sentence around the match, not the whole chunk. A full stop ends a sentence
// before "No-shop" and before "(b)", but not before the lower-case "the" that follows "e.g.",
// where a cut would lose the start of the quotation.
TEST(TermsScanText, Excerpt) {
  EXPECT_EQ(excerpt("Short one. No-shop of 30 days.", "no[- ]shop", 240), "No-shop of 30 days.");
  EXPECT_EQ(excerpt("Use e.g. the no-shop clause.", "no[- ]shop", 240), "Use e.g. the no-shop clause.");
  EXPECT_EQ(excerpt("Preference 1x. (b) The dividend.", "dividend", 240), "(b) The dividend.");
  std::string filler;
  // Sixty times five characters is 300, which is above the limit of 240, so both long sentences
  // below have to be cut.
  for (int i = 0; i < 60; ++i) filler += "word ";
  const std::string long_start = "No-shop now " + filler + "end.";
  // With the match at the very start the text is cut at its end alone, and the dots stand there.
  // The exact place of the cut is left open by these checks.
  const std::string a = excerpt(long_start, "no-shop", 240);
  EXPECT_EQ(a.substr(0, 7), "No-shop");
  EXPECT_EQ(a.substr(a.size() - 3), "...");
  const std::string long_end = filler + "the no-shop ends.";
  // Here the match lies beyond the first 240 characters, so the window has to move to it. A plain
  // cut from the start would give a quotation without the words that raised the flag. The last 17
  // characters are "the no-shop ends.", which shows that no dots are added when the end is
  // reached.
  const std::string b = excerpt(long_end, "no-shop", 240);
  EXPECT_EQ(b.substr(0, 3), "...");
  EXPECT_EQ(b.substr(b.size() - 17), "the no-shop ends.");
  // A pattern that is not found is no error: the first 240 characters come back as they are,
  // without dots.
  EXPECT_EQ(excerpt(long_end, "nothing here", 240), long_end.substr(0, 240));
}

// Each row gives one chunk and the complete list of findings expected from it. An empty list is a
// real check: a topic word alone, as in "Anti-dilution protection" or "Preference: 2x", must not
// raise anything.
TEST(TermsScanRules, Clauses) {
  using F = std::tuple<std::string, std::string, std::string>;  // key, clause, severity
  // Severity follows the number that was read. A no-shop is standard at 30 days, medium at 45 and
  // high at 60. A preference is standard at 1x and high at 2x, and one "equal to the Original
  // Issue Price" counts as 1x. For an offer, 2 days become 2 x 24 = 48 hours and are high, 72
  // hours and 5 business days are medium, and 10 days are low. A number that cannot be read gives
  // "no end date" and medium, so an unreadable period is still flagged.
  const std::vector<std::pair<std::string, std::vector<F>>> cases = {
      {"Liquidation preference: 2x, non-participating.",
       {{"liquidation_preference", "Liquidation preference 2x", "high"},
        {"participating", "Non-participating preferred", "standard"}}},
      {"A liquidation preference of two times the Original Purchase Price",
       {{"liquidation_preference", "Liquidation preference 2x", "high"}}},
      {"1x liquidation preference", {{"liquidation_preference", "Liquidation preference 1x", "standard"}}},
      {"1.0x liquidation preference", {{"liquidation_preference", "Liquidation preference 1x", "standard"}}},
      {"a liquidation preference equal to the Original Issue Price",
       {{"liquidation_preference", "Liquidation preference 1x", "standard"}}},
      {"Preference: 2x", {}},
      {"Participating preferred, capped at 3x the liquidation preference",
       {{"liquidation_preference", "Liquidation preference 3x", "high"},
        {"participating", "Participating preferred (capped)", "medium"}}},
      {"Participating preferred with a 1x liquidation preference",
       {{"liquidation_preference", "Liquidation preference 1x", "standard"},
        {"participating", "Participating preferred", "high"}}},
      {"Dividends: as declared by the Board.", {}},
      {"dividends when, as and if declared", {{"dividends", "Non-cumulative dividends", "standard"}}},
      {"an 8% cumulative dividend", {{"dividends", "Cumulative dividends", "high"}}},
      {"non-cumulative dividends", {{"dividends", "Non-cumulative dividends", "standard"}}},
      {"Anti-dilution protection", {}},
      {"Full ratchet anti-dilution", {{"anti_dilution", "Full-ratchet anti-dilution", "high"}}},
      {"narrow-based weighted average dilution",
       {{"anti_dilution", "Narrow-based weighted average anti-dilution", "medium"}}},
      {"Broad-based weighted average anti-dilution",
       {{"anti_dilution", "Broad-based weighted average anti-dilution", "standard"}}},
      {"Redemption: none", {{"redemption", "No redemption rights", "standard"}}},
      {"Shares are redeemable at the option of the holders after five years",
       {{"redemption", "Redemption rights", "high"}}},
      {"Protective provisions: the Company shall not, without the consent of the holders of a majority of the "
       "Preferred, approve the annual budget.",
       {{"protective_provisions", "Protective provisions with operating vetoes", "high"}}},
      {"The Company will not, without the approval of the holders of at least 60% of the Preferred, sell the Company.",
       {{"protective_provisions", "Protective provisions (vetoes)", "low"}}},
      {"Pay-to-play applies to all investors.", {{"pay_to_play", "Pay-to-play", "medium"}}},
      {"Drag-along approved by the Board and a majority of the Common", {{"drag_along", "Drag-along", "medium"}}},
      {"Drag-along at the election of the Series A", {{"drag_along", "Drag-along", "high"}}},
      {"An exclusivity period of 45 days", {{"no_shop", "No-shop of 45 days", "medium"}}},
      {"An exclusivity period of 60 days", {{"no_shop", "No-shop of 60 days", "high"}}},
      {"An exclusivity period of 30 days", {{"no_shop", "No-shop of 30 days", "standard"}}},
      {"No-shop: until closing", {{"no_shop", "No-shop with no end date", "medium"}}},
      {"NO-SHOP: 20 days", {{"no_shop", "No-shop of 20 days", "standard"}}},
      // A long no-shop written in words is flagged as long.
      {"No-shop: seventy-five days.", {{"no_shop", "No-shop of 75 days", "high"}}},
      {"No-shop: sixty-one days.", {{"no_shop", "No-shop of 61 days", "high"}}},
      {"No-shop: twenty one days.", {{"no_shop", "No-shop of 21 days", "standard"}}},
      {"No-shop: one hundred eighty days.", {{"no_shop", "No-shop of 180 days", "high"}}},
      {"No-shop: one thousand days.", {{"no_shop", "No-shop with no end date", "medium"}}},
      {"This term sheet will expire in 48 hours", {{"exploding", "Exploding deadline (48 hours)", "high"}}},
      {"This term sheet will expire in 72 hours", {{"exploding", "Exploding deadline (72 hours)", "medium"}}},
      {"This offer expires in 2 days", {{"exploding", "Exploding deadline (48 hours)", "high"}}},
      {"This offer expires in 5 business days", {{"exploding", "Exploding deadline (5 days)", "medium"}}},
      {"This offer expires in 10 days", {{"exploding", "Exploding deadline (10 days)", "low"}}},
      {"The offer must be signed by March 1", {{"exploding", "Exploding deadline (a fixed date)", "medium"}}},
      {"This offer expires in seventy-two hours", {{"exploding", "Exploding deadline (72 hours)", "medium"}}},
      {"The Founders' shares shall be subject to a four-year vesting schedule commencing at the Closing.",
       {{"vesting_reset", "Founder vesting reset", "high"}}},
      {"The Founders' shares shall be subject to a four-year vesting schedule commencing at the Closing, with credit "
       "for time served.",
       {{"vesting_reset", "Founder vesting reset", "medium"}}},
      // Stacked adjectives still describe a reset.
      {"Founder shares will be subject to a new four-year vesting schedule.",
       {{"vesting_reset", "Founder vesting reset", "high"}}},
      {"The investors have a super pro rata right.", {{"super_pro_rata", "Super pro rata", "medium"}}},
      {"Each investor may buy two times its pro rata share.", {{"super_pro_rata", "Super pro rata", "medium"}}},
      {"This SAFE has a most favored nation clause.", {{"mfn", "Most favored nation (MFN)", "low"}}},
      {"MFN: yes", {{"mfn", "Most favored nation (MFN)", "low"}}},
      {"Option pool of 10% in the pre-money valuation",
       {{"pool_shuffle", "New option pool in the pre-money (10%)", "medium"}}},
      {"Option pool of 12.5 % in the pre-money valuation",
       {{"pool_shuffle", "New option pool in the pre-money (12.5%)", "medium"}}},
      {"An option pool counted in the pre-money", {{"pool_shuffle", "New option pool in the pre-money", "medium"}}},
      {"", {}},
      {"Nothing a rule knows about.", {}},
  };
  for (const auto& [chunk, want] : cases) {
    std::vector<F> got;
    // Key, clause and severity are enough for the table. The longer note and ask texts would drown
    // it and are checked on chosen chunks after the loop.
    for (const vove::Val& f : scan_chunk(chunk)) got.emplace_back(S(f, "key"), S(f, "clause"), S(f, "severity"));
    // The lists are compared in order, so a chunk that sets off two rules also fixes which finding
    // comes first: the preference before participation.
    EXPECT_EQ(got, want) << chunk;
  }
  // This is the chunk of the first row, which lists the preference at index 0 and participation at
  // index 1.
  const std::vector<vove::Val> two = scan_chunk("Liquidation preference: 2x, non-participating.");
  // The multiple is carried into the question, so the 2x here is the figure read from the chunk
  // and not fixed wording.
  EXPECT_EQ(S(two[0], "ask"),
            "Can we get this to 1x non-participating, and what would 2x leave us in a sale at a modest price?");
  // A standard term leaves nothing to ask for, so its ask is an empty string. The board test holds
  // its rows to the same rule.
  EXPECT_EQ(S(two[1], "ask"), "");
  const std::vector<vove::Val> veto = scan_chunk(
      "Protective provisions: the Company shall not, without the consent of the holders of a majority of the "
      "Preferred, approve the annual budget.");
  // The note names the kind of decision that was found, here the budget. That same word makes this
  // veto high, while the row about selling the company stays low.
  EXPECT_EQ(S(veto[0], "note"),
            "The investors' consent is needed for day-to-day decisions (budget), not just for selling the company or "
            "issuing new senior shares.");
  const std::vector<vove::Val> shop = scan_chunk("An exclusivity period of 45 days");
  // The wording is shared by medium and high no-shops, with the day count filled in: the report
  // further down prints the same sentence for 75 days.
  EXPECT_EQ(S(shop[0], "note"),
            "45 days of not talking to anyone else gives them time and you no leverage. 30 days or less is usual.");
  const std::vector<vove::Val> later = scan_chunk("This offer expires in 10 days");
  // Ten days is the mildest deadline in the table, and the note says it is workable.
  EXPECT_EQ(S(later[0], "note"),
            "A deadline of 10 days: workable, but the clock runs while you compare offers and your lawyer reads it.");
  const std::vector<vove::Val> credit = scan_chunk(
      "The Founders' shares shall be subject to a four-year vesting schedule commencing at the Closing, with credit "
      "for time served.");
  // The mention of credit lowers the severity from high to medium but does not clear the flag,
  // since the text does not say how much is credited. The note hands that question to the reader.
  EXPECT_EQ(S(credit[0], "note"),
            "Shares you already earned go back on a vesting clock that starts at the closing. Some credit for time "
            "served is mentioned: check how much.");
  const std::vector<vove::Val> drag = scan_chunk("Drag-along at the election of the Series A");
  // The chunk names neither the Board nor the Common as having to agree, so the flag is high and
  // the note says who can act alone. The row with both approvals is medium.
  EXPECT_EQ(S(drag[0], "note"),
            "A big enough group can force everyone, you included, to vote for a sale. Here the preferred alone seem "
            "to be able to trigger it.");
}

// The rule adds up seats by who fills them and compares each side with the size of the board. More
// than half for the investors is control and high, more than half for the founders is standard,
// and anything else with seats on it is a medium split. Exactly half is no majority: founders with
// 2 of 4 remain medium.
TEST(TermsScanRules, Board) {
  // The stated size is used when there is one: 2 + 2 seats on a board of seven are shown "of 7".
  // Without one the counted seats are the size, so two Common and one Investor seat give 2 of 3. A
  // stated size of 0 is passed over in the same way, again giving 2 + 1 = 3. When no investor or
  // founder seat can be counted, the clause is plain "Board composition", which is medium because
  // the reader still has to look.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"The Board shall consist of five (5) members: two (2) designated by the holders of Series A Preferred, two (2) "
       "designated by the holders of Common Stock, and one independent director designated by mutual consent.",
       "Board: investors 2, founders 2, independent 1 of 5", "medium"},
      {"The Board will have three members: two designated by the Series Seed investors and one designated by the "
       "Founders.",
       "Board control: investors 2 of 3 seats", "high"},
      {"Board of Directors: two directors designated by the Common and one director designated by the Investors.",
       "Board: founders 2 of 3 seats", "standard"},
      {"Board of Directors: one director elected by the Investors and one director elected by the Common.",
       "Board: investors 1, founders 1, independent 0 of 2", "medium"},
      {"Board of Directors: two directors designated by the Founders, one designated by the Investors and one "
       "independent director designated by the Board.",
       "Board: investors 1, founders 2, independent 1 of 4", "medium"},
      {"The Board shall consist of seven members: two designated by the Preferred and two designated by the Founders.",
       "Board: investors 2, founders 2, independent 0 of 7", "medium"},
      {"The size of the board is fixed at 5. Two directors designated by the Common and three designated by the "
       "Series A.",
       "Board control: investors 3 of 5 seats", "high"},
      {"Board: three (3) seats: one designated by the preferred, one by the common, one independent.",
       "Board: investors 1, founders 0, independent 1 of 2", "medium"},
      {"The Board of Directors will be determined at closing.", "Board composition", "medium"},
      {"Board of Directors: one independent director.", "Board composition", "medium"},
      {"The Board of Directors shall consist of three (3) directors, who shall be elected by the holders of Common "
       "Stock.",
       "Board composition", "medium"},
      {"The Board shall consist of 0 members; one director elected by the Investors, two directors elected by the "
       "Common.",
       "Board: founders 2 of 3 seats", "standard"},
  };
  for (const auto& [chunk, clause, severity] : cases) {
    const std::vector<vove::Val> got = scan_chunk(chunk);
    // This stops the test instead of going on, because the checks below read got[0]. It also
    // proves that words such as "Series A" or "Common" set off no second rule in these texts.
    ASSERT_EQ(got.size(), 1u) << chunk;
    EXPECT_EQ(S(got[0], "key"), "board");
    EXPECT_EQ(S(got[0], "clause"), clause) << chunk;
    EXPECT_EQ(S(got[0], "severity"), severity) << chunk;
    // Two truth values are compared, so the row fails both when a flag lacks its question and when
    // a standard board has one.
    EXPECT_EQ(S(got[0], "ask").empty(), severity == "standard") << chunk;
  }
}

// scan_text is the whole path: it splits the text, scans the chunks, drops repeats and sorts.
// These inputs are built so that the order in the text differs from the order expected.
TEST(TermsScanRules, MergeAndOrder) {
  // High in one chunk and standard in another: listed once, as the flag.
  std::vector<vove::Val> f = scan_text("No-shop: 20 days.\n\nNo-shop: 90 days.");
  // Twenty days alone would be standard. It is dropped because the same key also has a flag, and a
  // term listed both as standard and as high would contradict itself.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(S(f[0], "clause"), "No-shop of 90 days");
  // Medium in one chunk and high in another: listed twice, the high one first.
  f = scan_text("No-shop: 45 days.\n\nNo-shop: 90 days.\n\nNo-shop: 50 days.");
  // One finding is kept for each key and severity. The chunks are medium, high and medium, so the
  // 50 days are the repeat and the 45 days, which came first, stay.
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(S(f[0], "clause"), "No-shop of 90 days");
  EXPECT_EQ(S(f[1], "clause"), "No-shop of 45 days");
  // Flags of one severity by clause text; standard terms last.
  f = scan_text("Redemption: at any time.\n\nAn 8% cumulative dividend.\n\nBroad-based anti-dilution.");
  // Severity decides before the clause text does: "Broad-based" would come first by alphabet but
  // is standard and goes last. Among the two high flags the alphabet puts "Cumulative" ahead of
  // "Redemption", though the text has them the other way round.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(S(f[0], "clause"), "Cumulative dividends");
  EXPECT_EQ(S(f[1], "clause"), "Redemption rights");
  EXPECT_EQ(S(f[2], "severity"), "standard");
  Counts counts;
  // The report fills counts as it goes, so the object has to be read after this call.
  const std::vector<std::string> lines = scan_report("x.txt", f, counts);
  // Standard terms are no flags and are counted apart: three findings make 2 flags and 1 term. The
  // singular "term" belongs to the count of one, and the full report below has "2 standard terms".
  EXPECT_EQ(lines[1], "2 flags: 2 high, 0 medium, 0 low. 1 standard term recognised.");
  EXPECT_EQ(counts.high, 2);
  // Title, counts, disclaimer and a blank line take indexes 0 to 3, so the first flag is at 4.
  EXPECT_EQ(lines[4], "HIGH   Cumulative dividends");
  // The line is found from the end because the number of lines before it depends on the flags. The
  // last one is the reminder about what the scanner cannot know. The clause shown is the rule's
  // own name, fuller than the words in the input.
  EXPECT_EQ(lines[lines.size() - 2], "Standard: Broad-based weighted average anti-dilution.");
}

// The exit code tells a script the outcome: 3 for a scan with a high flag, 0 for one without, 1
// when the file is missing or blank, and 2 when the command line is wrong.
TEST(TermsTool, Scan) {
  const std::string tool = "seed-terms/terms";
  // Seventy-five is spelled out, so the number has to pass through the word reader before it can
  // appear as 75 and be rated high. The preference line holds two terms at once, which is why the
  // report counts two standard ones.
  const std::string sheet =
      "Series Seed Term Sheet\n\n"
      "Liquidation Preference: 1x, non-participating.\n"
      "No-shop: The Company agrees to an exclusivity period of seventy-five days.\n"
      "Option pool: 10% in the pre-money valuation.\n";
  // The severity is padded to seven columns and the lines under it are indented by seven, so the
  // texts line up under HIGH and MEDIUM alike.
  const std::string report =
      "Term sheet scan: Term Sheet (v2).final.txt\n"
      "2 flags: 1 high, 1 medium, 0 low. 2 standard terms recognised.\n"
      "Not legal advice and not investment advice: a startup lawyer should read the documents before you sign. The "
      "numbers are only as good as the inputs.\n"
      "\n"
      "HIGH   No-shop of 75 days\n"
      "       \"No-shop: The Company agrees to an exclusivity period of seventy-five days.\"\n"
      "       What it means: 75 days of not talking to anyone else gives them time and you no leverage. 30 days or "
      "less is usual.\n"
      "       Ask your lawyer: \"Can the no-shop be 30 days, ending early if they walk away?\"\n"
      "\n"
      "MEDIUM New option pool in the pre-money (10%)\n"
      "       \"Option pool: 10% in the pre-money valuation.\"\n"
      "       What it means: The pool is counted before the new money, so it dilutes only you: the option-pool "
      "shuffle. Run terms round to see what it costs.\n"
      "       Ask your lawyer: \"Can the pool be sized to our real 18-month hiring plan, or counted in the "
      "post-money?\"\n"
      "\n"
      "Standard: Liquidation preference 1x; Non-participating preferred.\n"
      "The scanner reads words, not intent: a clause it does not know is not flagged. Read the whole document with a "
      "startup lawyer before you sign.\n";
  // The saved form is not the printed one with marks added: it has no line of counts and no
  // closing reminder, and the standard terms become a list.
  const std::string saved =
      "# Term sheet scan: Term Sheet (v2).final.txt\n\n"
      "Not legal advice and not investment advice: a startup lawyer should read the documents before you sign. The "
      "numbers are only as good as the inputs.\n\n"
      "## HIGH: No-shop of 75 days\n\n"
      "> No-shop: The Company agrees to an exclusivity period of seventy-five days.\n\n"
      "What it means: 75 days of not talking to anyone else gives them time and you no leverage. 30 days or less is "
      "usual.\n\n"
      "Ask your lawyer: \"Can the no-shop be 30 days, ending early if they walk away?\"\n\n"
      "## MEDIUM: New option pool in the pre-money (10%)\n\n"
      "> Option pool: 10% in the pre-money valuation.\n\n"
      "What it means: The pool is counted before the new money, so it dilutes only you: the option-pool shuffle. Run "
      "terms round to see what it costs.\n\n"
      "Ask your lawyer: \"Can the pool be sized to our real 18-month hiring plan, or counted in the post-money?\"\n\n"
      "## Standard terms\n\n"
      "- Liquidation preference 1x\n"
      "- Non-participating preferred\n";
  std::string crlf, cr;
  // Both copies are derived from the sheet, so a change to its text cannot leave them behind. The
  // same report is expected from each.
  for (char c : sheet) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  // The slug drops the last extension, lowers the letters and turns each run of other characters
  // into one dash, giving "term-sheet-v2-final". Names that leave nothing, such as dashes or
  // Cyrillic letters, become "document". Without --write, or with a missing file, no seed
  // directory may appear. A file with just a byte order mark is scanned and has no findings, while
  // one with just white space is refused as empty. A byte that is not UTF-8 is replaced by U+FFFD
  // and the scan goes on.
  zt::run_cli_cases({
      {.name = "report, exit 3 for a high flag",
       .args = {tool, "scan", "Term Sheet (v2).final.txt"},
       .files = {{"Term Sheet (v2).final.txt", sheet}},
       .out = exact(report),
       .exit_code = 3,
       .files_after = {{"seed", zt::absent()}}},
      {.name = "carriage returns and line feeds read the same",
       .args = {tool, "scan", "Term Sheet (v2).final.txt"},
       .files = {{"Term Sheet (v2).final.txt", crlf}},
       .out = exact(report),
       .exit_code = 3},
      {.name = "carriage returns alone read the same",
       .args = {tool, "scan", "Term Sheet (v2).final.txt"},
       .files = {{"Term Sheet (v2).final.txt", cr}},
       .out = exact(report),
       .exit_code = 3},
      {.name = "written as Markdown under its slug",
       .args = {tool, "scan", "Term Sheet (v2).final.txt", "--write"},
       .files = {{"Term Sheet (v2).final.txt", sheet}},
       .out = contains("before you sign.\nWrote seed/terms/scan-term-sheet-v2-final.md.\n"),
       .exit_code = 3,
       .files_after = {{"seed/terms/scan-term-sheet-v2-final.md", exact(saved)}}},
      {.name = "JSON and write",
       .args = {tool, "scan", "drafts/ts.md", "--json", "--write", "--dir", "out/"},
       .files = {{"drafts/ts.md", "No-shop: 30 days.\n\nPay-to-play: yes.\n"}},
       .out = exact("{\n  \"file\": \"ts.md\",\n  \"flags\": [\n    {\n      \"key\": \"pay_to_play\",\n"
                    "      \"clause\": \"Pay-to-play\",\n      \"severity\": \"medium\",\n"
                    "      \"note\": \"Investors who do not join later rounds lose rights or get converted to common. It "
                    "mostly protects you, but it can make the next round harder to put together.\",\n"
                    "      \"ask\": \"Who does this apply to, and what exactly do non-participating investors lose?\",\n"
                    "      \"excerpt\": \"Pay-to-play: yes.\"\n    },\n    {\n      \"key\": \"no_shop\",\n"
                    "      \"clause\": \"No-shop of 30 days\",\n      \"severity\": \"standard\",\n"
                    "      \"note\": \"30 days or less. Standard.\",\n      \"ask\": \"\",\n"
                    "      \"excerpt\": \"No-shop: 30 days.\"\n    }\n  ],\n  \"counts\": {\n    \"high\": 0,\n"
                    "    \"medium\": 1,\n    \"low\": 0\n  },\n  \"note\": \"Not legal advice and not investment "
                    "advice: a startup lawyer should read the documents before you sign. The numbers are only as good "
                    "as the inputs.\"\n}\nWrote out/terms/scan-ts.md.\n"),
       .files_after = {{"out/terms/scan-ts.md", contains("## MEDIUM: Pay-to-play\n")}}},
      {.name = "a name of symbols only saves as document",
       .args = {tool, "scan", "./---.txt", "--write"},
       .files = {{"---.txt", "Nothing to see.\n"}},
       .out = contains("0 flags: 0 high, 0 medium, 0 low. 0 standard terms recognised.\n"),
       .files_after = {{"seed/terms/scan-document.md", exact("# Term sheet scan: ---.txt\n\n"
                                                             "Not legal advice and not investment advice: a startup "
                                                             "lawyer should read the documents before you sign. The "
                                                             "numbers are only as good as the inputs.\n")}}},
      {.name = "a name of non-ASCII letters saves as document too",
       .args = {tool, "scan", "\xD0\x94\xD0\xB0.txt", "--write"},
       .files = {{"\xD0\x94\xD0\xB0.txt", "Nothing to see.\n"}},
       .out = contains("Wrote seed/terms/scan-document.md.\n")},
      {.name = "no findings",
       .args = {tool, "scan", "ts.txt"},
       .files = {{"ts.txt", "\xEF\xBB\xBF"}},
       .out = contains("No clause this scanner knows was found. That is not a clean bill of health: read it with a "
                       "lawyer.\n")},
      {.name = "a blank file",
       .args = {tool, "scan", "ts.txt"},
       .files = {{"ts.txt", " \n\t\n"}},
       .out = exact(""),
       .err = exact("terms: ts.txt is empty\n"),
       .exit_code = 1},
      {.name = "a missing file",
       .args = {tool, "scan", "none.txt", "--write"},
       .out = exact(""),
       .err = exact("terms: no such file: none.txt\n"),
       .exit_code = 1,
       .files_after = {{"seed", zt::absent()}}},
      {.name = "invalid UTF-8 is scanned",
       .args = {tool, "scan", "ts.txt", "--json"},
       .files = {{"ts.txt", "MFN \xFF applies.\n"}},
       .out = contains("\"excerpt\": \"MFN \\ufffd applies.\""),
       .exit_code = 0},
      {.name = "scan needs a file", .args = {tool, "scan"}, .err = contains("file"), .exit_code = 2},
  });
}

}  // namespace
