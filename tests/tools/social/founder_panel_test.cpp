// The buyer panel: the seeded generator, the profile check and the share
// rule, the dealt cards, the panel folder, and answers saved and checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace {

namespace fo = vevazizov::founder;
namespace pn = vevazizov::founder::panel;
using vove::Val;
using zt::contains;
using zt::exact;

// Turns the outcome of a call into one string, so a test can compare the kind of error and its
// text in a single check. PanelError gets its name as a prefix, and PyErr supplies its own type
// name, such as ValueError. Other exception types are not caught here and fail the test. The
// return value of f is dropped, so a caller that needs it assigns it inside the lambda.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const pn::PanelError& e) {
    return std::string("PanelError: ") + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "no error";
}

// The expected numbers are the ones Python's random module gives for the same seeds. They depend
// on the exact number of generator outputs each call uses, so a change that merely looks equally
// random breaks them.
TEST(FounderRandom, MatchesPythonsDraws) {
  // The sign of a seed is dropped, as Python does for integer seeds, so 42 and -42 start the same
  // stream.
  fo::PyRandom a(42), b(-42);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.genrand(), b.genrand());
  fo::PyRandom r(42);
  std::vector<long long> got;
  // A bound of 10 needs 4 bits, so candidates run from 0 to 15 and those from 10 up are drawn
  // again. Taking a remainder instead would give other numbers from the same stream.
  for (int i = 0; i < 5; ++i) got.push_back(r.randrange(10));
  EXPECT_EQ(got, (std::vector<long long>{1, 0, 4, 3, 3}));
  fo::PyRandom s(42);
  got.clear();
  // The upper bound is exclusive. The width is 46 - 25 = 21, so the first draw, 45, is 25 + 20,
  // the highest value this call can give.
  for (int i = 0; i < 5; ++i) got.push_back(s.randrange(25, 46));
  EXPECT_EQ(got, (std::vector<long long>{45, 28, 25, 33, 32}));
  fo::PyRandom t(42);
  std::vector<int> items = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Shuffling works in place and uses up generator outputs, so the final order depends on both the
  // seed and the direction in which the swaps run.
  t.shuffle(items);
  EXPECT_EQ(items, (std::vector<int>{7, 3, 2, 8, 5, 6, 9, 4, 0, 1}));
  // Compared for exact equality, not within a tolerance, because the same two generator outputs
  // must give the same 53-bit fraction.
  EXPECT_EQ(fo::PyRandom(42).random(), 0.6394267984578837);
  // A bound above 2^32 takes two outputs per candidate, the first the low word.
  fo::PyRandom u(4), w(4);
  const long long big = u.randrange(1LL << 40);
  // A bound of 2^40 is a 41-bit number, so 32 bits come from the first output and the other 9 from
  // the top of the second, hence the shift by 32 - 9 = 23. The two declarators run left to right,
  // which keeps lo as the first output.
  const uint64_t lo = w.genrand(), hi = w.genrand() >> 23;
  EXPECT_EQ(big, 666733749719);
  EXPECT_EQ(uint64_t(big), (hi << 32) | lo);
  EXPECT_EQ(fo::PyRandom(7).randrange(1LL << 40), 868231286071);  // the first candidate is refused
  fo::PyRandom e(1);
  EXPECT_EQ(error_of([&] { e.randrange(0); }), "ValueError: empty range for randrange()");
  EXPECT_EQ(error_of([&] { e.randrange(-3); }), "ValueError: empty range for randrange()");
  // With two arguments the message names both bounds, while the one-argument form above does not.
  // Equal bounds count as empty because the upper one is exclusive.
  EXPECT_EQ(error_of([&] { e.randrange(5, 5); }), "ValueError: empty range in randrange(5, 5)");
  EXPECT_EQ(e.genrand(), fo::PyRandom(1).genrand());  // the failed calls drew nothing
}

TEST(PanelDealing, QuotaAndProfileCheck) {
  // Parses the items and asks for n seats split by their "share" field. The result holds one count
  // per item, in the order of the items.
  auto q = [](const char* items, long long n) { return pn::quota(vove::loads(items), n, "share"); };
  // Items without a share weigh the same: 10 / 3 gives 3 each, and the one seat left over goes to
  // the first item.
  EXPECT_EQ(q("[{}, {}, {}]", 10), (std::vector<long long>{4, 3, 3}));
  // The exact parts are 3.5, 2.1 and 1.4. Rounding down gives 3 + 2 + 1 = 6, and the seventh seat
  // goes to the largest remainder, 0.5.
  EXPECT_EQ(q(R"([{"share": 0.5}, {"share": 0.3}, {"share": 0.2}])", 7), (std::vector<long long>{4, 2, 1}));
  // A missing share counts as 1 and a numeric string is read as a number, so the weights are 2, 1
  // and 1, and 8 seats split into 4, 2 and 2.
  EXPECT_EQ(q(R"([{"share": 2}, {}, {"share": "1"}])", 8), (std::vector<long long>{4, 2, 2}));
  // When the shares add up to zero there is no division error, but each item gets one seat, so 2
  // seats come back for the 3 asked.
  EXPECT_EQ(q(R"([{"share": 0}, {"share": 0}])", 3), (std::vector<long long>{1, 1}));
  EXPECT_EQ(q("[]", 3), (std::vector<long long>{}));

  // Each row pairs a profile with the message expected after the PanelError prefix. The rows also
  // fix the order of the checks: required keys come first, then segments, then behaviours. An
  // empty string, an empty list and null count as missing, whereas 0 and false count as present,
  // which is why the third row complains about 'segments' and not about 'business'.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {R"({"target": "t"})", "customer.json needs 'business'"},
      {R"({"business": "b", "target": ""})", "customer.json needs 'target'"},
      {R"({"business": 0, "target": false, "segments": []})", "customer.json needs 'segments'"},
      {R"({"business": 1, "target": 1, "segments": [{"name": "s", "income": [1]}], "behaviours": [1],
           "objections": ["o"]})",
       "every segment needs a name and an income [low, high]"},
      {R"({"business": 1, "target": 1, "segments": [{"name": "s", "income": [1, 2]}],
           "behaviours": [{"how": "x"}], "objections": null})",
       "customer.json needs 'objections'"},
      {R"({"business": 1, "target": 1, "segments": [{"name": "s", "income": [1, 2]}],
           "behaviours": [{"how": "x"}], "objections": ["o"]})",
       "every behaviour needs a name"},
  };
  // Zero cards are asked for, so the error has to come from the profile check that runs before
  // dealing.
  for (const auto& [json, want] : faults)
    EXPECT_EQ(error_of([&] { pn::deal(vove::loads(json), 0, 1); }), "PanelError: " + want) << json;
}

// The profile shared by the dealing, brief and command line tests. Its shares of 1 and 3 split 5
// cards into 1.25 and 3.75, which gives 1 student and 4 office workers. The second behaviour has
// no "how" on purpose, to cover the empty text. Editing any value here can change the dealt cards,
// the expected report and the file contents checked further down.
const char* CUSTOMER = R"({"business": "Cold brew cart", "target": "commuters",
  "segments": [{"name": "Students", "income": [15000, 30000], "share": 1},
               {"name": "Office workers", "income": [40000, 90000], "share": 3}],
  "behaviours": [{"name": "Deal roduvi", "how": "Compares prices first."}, {"name": "Loyal regular"}],
  "objections": ["Too expensive", "I can make it myself"],
  "habits": ["Buys coffee on the way to work"]})";

TEST(PanelDealing, WorkedExample) {
  const Val cards = pn::deal(vove::loads(CUSTOMER), 5, 42);
  std::vector<std::string> rows;
  // Joins the fields of each card into one row, so a mismatch shows the whole card at once.
  for (const Val& c : *cards.l)
    rows.push_back(vove::S(c, "id") + "|" + vove::S(c, "name") + "|" + vove::S(c, "age") + "|" + vove::S(c, "segment") +
                   "|" + vove::S(c, "income") + "|" + vove::S(c, "behaviour") + "|" + vove::S(c, "behaviour_how") + "|" +
                   vove::S(c, "objection") + "|" + vove::S(c, "habit"));
  const std::string habit = "|Buys coffee on the way to work";
  // Segments and behaviours follow the quota rule: 4 office workers to 1 student, and 3 deal cards
  // to 2 loyal ones, since 2.5 each leaves the odd seat to the first behaviour. The rest depends
  // on the order of the random draws, so adding, dropping or moving a draw in the dealing code
  // changes these rows.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "P001|Daniel|29|Office workers|65000|Loyal regular||Too expensive" + habit,
                      "P002|Tess|28|Office workers|48000|Deal roduvi|Compares prices first.|Too expensive" + habit,
                      "P003|Zara|44|Office workers|43000|Deal roduvi|Compares prices first.|I can make it myself" + habit,
                      "P004|Maeve|41|Office workers|53000|Loyal regular||Too expensive" + habit,
                      "P005|Callum|42|Students|26000|Deal roduvi|Compares prices first.|I can make it myself" + habit}));
  // The joined rows hide types and key order, so one card is also compared as JSON. Age and income
  // must be numbers, and a behaviour without a "how" still carries the key with an empty string.
  EXPECT_EQ(vove::dumps((*cards.l)[0], {}),
            "{\"id\": \"P001\", \"name\": \"Daniel\", \"age\": 29, \"segment\": \"Office workers\", \"income\": 65000, "
            "\"behaviour\": \"Loyal regular\", \"behaviour_how\": \"\", \"objection\": \"Too expensive\", "
            "\"habit\": \"Buys coffee on the way to work\"}");

  // Past 120 cards the names come from the plain table with a number.
  const Val many = pn::deal(vove::loads(CUSTOMER), 241, 3);
  // The table holds 120 names and the number is the index / 120 + 1. Index 120 starts the second
  // round with the first name, index 239 ends that round with the last name, and index 240 starts
  // round 3.
  EXPECT_EQ(vove::S((*many.l)[120], "name"), "Maya 2");
  EXPECT_EQ(vove::S((*many.l)[239], "name"), "Ada 2");
  EXPECT_EQ(vove::S((*many.l)[240], "name"), "Maya 3");
  // Ids count from 1, so the card at index 240 is P241.
  EXPECT_EQ(vove::S((*many.l)[240], "id"), "P241");

  // Both shares are zero, so the quota rule gives 2 seats for 3 cards, and looking up the third
  // card's segment runs past the end of the list.
  Val zero = vove::loads(CUSTOMER);
  zero.d->set("segments", vove::loads(R"([{"name": "a", "income": [1, 2], "share": 0},
                                          {"name": "b", "income": [1, 2], "share": 0}])"));
  EXPECT_EQ(error_of([&] { pn::deal(zero, 3, 1); }), "IndexError: list index out of range");
  // The age range includes its upper end, so [40, 30] is drawn as randrange(40, 31). A reversed
  // pair is not caught by the profile check and surfaces as the generator's own error.
  Val ages = vove::loads(CUSTOMER);
  ages.d->set("age", vove::loads("[40, 30]"));
  EXPECT_EQ(error_of([&] { pn::deal(ages, 1, 1); }), "ValueError: empty range in randrange(40, 31)");
  // A zero passes the check for required keys, as 0 did for 'business' above, and fails later,
  // when the dealing code asks for the length of the objections.
  Val flat = vove::loads(CUSTOMER);
  flat.d->set("objections", Val(0));
  EXPECT_EQ(error_of([&] { pn::deal(flat, 1, 1); }), "TypeError: object of type 'int' has no len()");
  // The id has to be a string. A number is not converted but raises the error Python gives for
  // adding text to an int.
  EXPECT_EQ(error_of([] { pn::card_id(vove::loads(R"({"id": 7})")); }),
            "TypeError: unsupported operand type(s) for +: 'int' and 'str'");
}

TEST(PanelBriefs, FillBrief) {
  const Val cards = pn::deal(vove::loads(CUSTOMER), 5, 42);
  const Val& card = (*cards.l)[0];
  // Values that do not come from the card itself. The habit line brings its own newline, because
  // the template puts nothing between it and the next sentence.
  const std::vector<std::pair<std::string, Val>> extra = {
      {"pitch", Val("Cold brew.")},
      {"target", Val("commuters")},
      {"out", Val("/abs/answers/P001.json")},
      {"habit_line", Val("Your day: Buys coffee on the way to work.\n")},
      {"reasons", Val("price / habit")}};
  const std::string text = pn::fill_brief(card, extra);
  // The income 65000 is written with a thousands separator. This card's behaviour_how is empty,
  // which leaves the blank after "Loyal regular." in place, so the expected text must keep it.
  EXPECT_NE(text.find("=== WHO YOU ARE ===\nDaniel, 29. Office workers. You earn about $65,000 a year.\n"
                      "How you buy: Loyal regular. \nYour day: Buys coffee on the way to work.\n"
                      "The first thing that comes to mind when you hear an offer like this: \"Too expensive\"\n"
                      "You are one of these people: commuters.\n=== END ===\n"),
            std::string::npos);
  EXPECT_NE(text.find("Decide as Daniel would, with Daniel's money"), std::string::npos);
  // The braces of the answer form must come through filling as literal text, while the id inside
  // them is replaced.
  EXPECT_NE(text.find("nothing else:\n{\n  \"id\": \"P001\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"reason_code\": one of price / habit,\n"), std::string::npos);
  // The brief ends with the closing brace and a single newline.
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
  // A name given by both the card and the extra values is refused, so neither silently wins. This
  // card also lacks a name, which shows that the clash is reported before a missing field.
  Val with_pitch = vove::loads(R"({"id": "P1", "pitch": "x"})");
  EXPECT_EQ(error_of([&] { pn::fill_brief(with_pitch, extra); }),
            "TypeError: str.format() got multiple values for keyword argument 'pitch'");
  EXPECT_EQ(error_of([&] { pn::fill_brief(vove::loads(R"({"id": "P1"})"), extra); }), "KeyError: 'name'");
  EXPECT_EQ(error_of([&] { pn::fill_brief(Val("P1"), extra); }),
            "TypeError: str.format() argument after ** must be a mapping, not str");
}

// A valid answer for P001, with the four prices in rising order. It is also saved in the command
// line test, where it supplies the 2.0 purchases and the single set of price answers in the
// expected report.
const std::string ANSWER_OK =
    R"({"id": "P001", "buys": true, "purchases_first_month": 2, "reason_code": "habit", "reason": "On my way.",
        "price_too_cheap": 2, "price_cheap": 3, "price_expensive": 5, "price_too_expensive": 7})";

TEST(PanelAnswers, ProblemTexts) {
  const zt::TempDir dir;
  const std::string path = dir.file("a.json");
  // An empty expected text means the answer is valid. Missing keys are reported first, in
  // alphabetical order, then a wrong id, then 'buys', then the reason code. A key counts as
  // present even when its value is null, so the P7 row gets as far as the id. The number 1 is not
  // accepted for true. JSON that is not an object goes through the same steps, so a list holding
  // the four key names passes the first step and fails at the field lookup.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ANSWER_OK, ""},
      {"{}", "missing buys, id, reason, reason_code"},
      {R"({"id": "P7", "buys": true, "reason": null, "reason_code": "price"})", "id is 'P7', expected P001"},
      {R"({"id": 7, "buys": true, "reason": 1, "reason_code": "price"})", "id is 7, expected P001"},
      {R"({"buys": true, "reason": 1, "reason_code": "price"})", "missing id"},
      {R"({"id": "P001", "buys": "yes", "reason": 1, "reason_code": "price"})", "'buys' must be true or false"},
      {R"({"id": "P001", "buys": 1, "reason": 1, "reason_code": "price"})", "'buys' must be true or false"},
      {R"({"id": "P001", "buys": false, "reason": 1, "reason_code": "Price"})",
       "reason_code 'Price' is not one of price, habit, need, trust, quality, convenience, timing, values, other"},
      {R"({"id": "P001", "buys": false, "reason_code": "price"})", "missing reason"},
      {"\"text\"", "missing buys, id, reason, reason_code"},
      {"\xEF\xBB\xBF{}", "not valid JSON"},
      {"{\"id\": \"\xff\"}", "not valid JSON"},
      {"{", "not valid JSON"},
      {"3", "TypeError: 'int' object is not iterable"},
      {R"(["buys", "id", "reason", "reason_code"])", "AttributeError: 'list' object has no attribute 'get'"},
      {R"([["x"]])", "TypeError: unhashable type: 'list'"},
  };
  for (const auto& [content, want] : cases) {
    zt::write_file(path, content);
    std::string got;
    // A problem can come back as text or be thrown. Both are folded into one string, so the table
    // can hold either kind.
    const std::string err = error_of([&] { got = pn::answer_problem(path, "P001"); });
    EXPECT_EQ(err == "no error" ? got : err, want) << content;
  }
  // A file that does not exist is an ordinary result, not an exception.
  EXPECT_EQ(pn::answer_problem(dir.file("none.json"), "P001"), "missing");
  // Decoding stops after the first complete value, so the second object is ignored. The two UTF-8
  // bytes become one character, which dumps writes as an ASCII escape.
  EXPECT_EQ(vove::dumps(pn::raw_decode("{\"a\": \"\xc3\xa9\"}  {\"b\": 2}"), {}), "{\"a\": \"\\u00e9\"}");
  // The position points at the closing brace: offset 6 counting from 0, column 7 counting from 1.
  EXPECT_EQ(error_of([] { pn::raw_decode("{\"a\": }"); }),
            "json.decoder.JSONDecodeError: Expecting value: line 1 column 7 (char 6)");
}

// The full report for the 5 cards dealt with seed 42 when P001 buys, P002 passes and the other
// three have no valid answer. Rates are taken over the 2 valid answers, not over the 5 cards, and
// groups are listed from the highest rate down. The test compares the whole text, so each blank
// and newline counts.
const std::string RESULTS_MD =
    "# Buyer panel: Cold brew cart\n\n"
    "**1 buy \xc2\xb7 1 pass** (50% buy) out of 2 simulated buyers. Seed 42, so the same cards can be dealt again.\n\n"
    "3 of 5 buyers have no valid answer and are left out: P003 (missing), P004 ('buys' must be true or false), P005 "
    "(missing).\n\n"
    "These are simulated buyers, not customers. Use this to find objections and weak spots, then confirm the big ones "
    "with real people before you spend.\n\n"
    "## By segment\n\n| group | buyers | buy rate |\n| --- | ---: | ---: |\n| Office workers | 2 | 50%  (thin) |\n\n"
    "## By buying behaviour\n\n| group | buyers | buy rate |\n| --- | ---: | ---: |\n"
    "| Loyal regular | 1 | 100%  (thin) |\n| Deal roduvi | 1 | 0%  (thin) |\n\n"
    "## By income\n\n| group | buyers | buy rate |\n| --- | ---: | ---: |\n"
    "| $65,000 and up | 1 | 100%  (thin) |\n| $48,000 to $65,000 | 1 | 0%  (thin) |\n\n"
    "## Why they pass\n\n| reason | buyers | in their words |\n| --- | ---: | --- |\n"
    "| price | 1 | \"Too dear.\" (P002) |\n\n"
    "## Why they buy\n\n| reason | buyers | in their words |\n| --- | ---: | --- |\n"
    "| habit | 1 | \"On my way.\" (P001) |\n\n"
    "Buyers say they would buy **2.0 times** in the first month on average.\n\n"
    "1 buyers gave all four price answers. Run founder-pricing's van_westendorp on the answers folder.\n";

// A panel folder written by hand: cards with the given incomes, each with an
// answer built from `answers` (null: no answer file).
void hand_panel(const zt::TempDir& dir, const std::vector<std::string>& incomes, const std::vector<std::string>& answers) {
  std::string cards = "[";
  for (size_t i = 0; i < incomes.size(); ++i) {
    // The fixed "P00" prefix keeps ids at three digits for up to nine cards.
    const std::string id = "P00" + std::to_string(i + 1);
    // Incomes are pasted in as raw JSON, so a caller can pass a fraction or, with its own quotes,
    // a string.
    cards += std::string(i ? "," : "") + R"({"id": ")" + id + R"(", "segment": "s", "behaviour": "b", "income": )" +
             incomes[i] + "}";
    // Each answer is a run of JSON members without braces, placed after the id and the reason, and
    // answers needs an entry for each income. The reason contains the card id, so a quote in the
    // tally can be traced back to its card.
    if (answers[i] != "null")
      zt::write_file(dir.file("p/answers/" + id + ".json"),
                     R"({"id": ")" + id + R"(", "reason": "r)" + id + R"(", )" + answers[i] + "}");
  }
  zt::write_file(dir.file("p/personas.json"), cards + "]");
  // The seed is a string and the business a number, which shows that the tally passes both through
  // without changing their type.
  zt::write_file(dir.file("p/panel.json"), R"({"n": 3, "seed": "s", "customer": {"business": 5}, "pitch": "x"})");
}

TEST(PanelTally, BandsGroupsReasonsAndFigures) {
  // Ends right after the key, so each use has to append the reason code as a quoted JSON string.
  const std::string no = R"("buys": false, "reason_code": )";
  {
    const zt::TempDir dir;
    // The answered incomes in order are 30000, 50000 and 90000, which gives bands split at 50000
    // and 90000. The values at the splits belong to the band they open. The numeric strings "3"
    // and "4" are there to show that the figures are read as numbers.
    hand_panel(dir, {"90000", "30000", "50000"},
               {no + R"("need", "would_change_my_mind": "  a cheaper size  ")",
                no + R"("price", "would_change_my_mind": "   ")",
                R"("buys": true, "reason_code": "need", "purchases_first_month": "3", "price_cheap": 1,
                   "price_too_cheap": 0.5, "price_expensive": "4", "price_too_expensive": 9)"});
    const pn::Tally t = pn::tally(dir.file("p"));
    // Only the buyer's band has a rate above 0, so it comes first, and the two at 0.0 keep the
    // order of their cards. Of the would_change_my_mind texts, the one of blanks is dropped, while
    // the other keeps its outer blanks.
    EXPECT_EQ(vove::dumps(pn::tally_json(t), {}),
              "{\"business\": 5, \"seed\": \"s\", \"dealt\": 3, \"answered\": 3, \"skipped\": [], \"buys\": 1, "
              "\"passes\": 2, \"buy_rate\": 0.3333333333333333, \"by_segment\": [[\"s\", 3, 0.3333333333333333]], "
              "\"by_behaviour\": [[\"b\", 3, 0.3333333333333333]], \"by_income\": [[\"$50,000 to $90,000\", 1, 1.0], "
              "[\"$90,000 and up\", 1, 0.0], [\"under $50,000\", 1, 0.0]], \"why_not\": [[\"need\", 1, [\"rP001\"], "
              "[\"P001\"]], [\"price\", 1, [\"rP002\"], [\"P002\"]]], \"why_yes\": [[\"need\", 1, [\"rP003\"], "
              "[\"P003\"]]], \"flip\": [\"  a cheaper size  \"], \"purchases_first_month_per_buyer\": 3.0, "
              "\"price_answers\": 1}");
  }
  {
    const zt::TempDir dir;
    // The second card has no answer, so its income plays no part and the single band starts at
    // 52000.5, with the fraction kept in the label. Nobody buys, so the purchases figure is null
    // and not 0.
    hand_panel(dir, {"52000.5", "30000"}, {no + R"("need")", "null"});
    const pn::Tally t = pn::tally(dir.file("p"));
    EXPECT_EQ(pn::tally_json(t).d->at("by_income").l->at(0).l->at(0).s, "$52,000.5 and up");
    EXPECT_FALSE(t.has_per_buyer);
    EXPECT_EQ(vove::dumps(pn::tally_json(t).d->at("purchases_first_month_per_buyer"), {}), "null");
    EXPECT_EQ(t.skipped.size(), 1u);
  }
  {
    const zt::TempDir dir;
    // Both answers are valid, so both incomes are compared, and a number cannot be ordered against
    // a string.
    hand_panel(dir, {"1", "\"2\""}, {no + R"("need")", no + R"("need")"});
    EXPECT_EQ(error_of([&] { pn::tally(dir.file("p")); }),
              "TypeError: '<' not supported between instances of 'str' and 'int'");
  }
  {
    const zt::TempDir dir;
    // With no valid answer there is nothing to take a rate over, so the tally stops with a message
    // for the user.
    hand_panel(dir, {"1"}, {"null"});
    EXPECT_EQ(error_of([&] { pn::tally(dir.file("p")); }),
              "PanelError: no valid answers yet: run the briefs first (panel prompts)");
  }
  {
    const zt::TempDir dir;
    // The answer check lets this value through. Had it been refused, this one-card panel would
    // have reported no valid answers. The failure comes when the tally strips the text.
    hand_panel(dir, {"1"}, {no + R"("need", "would_change_my_mind": 5)"});
    EXPECT_EQ(error_of([&] { pn::tally(dir.file("p")); }), "AttributeError: 'int' object has no attribute 'strip'");
  }
  // Reasons: most frequent first, ties in order of first appearance, two quotes at most.
  std::vector<Val> rows;
  // The row number is read before the row is added, so the rows carry q0 to q4 and P0 to P4.
  for (const char* code : {"need", "price", "price", "need", "need"})
    rows.push_back(vove::obj({{"reason_code", Val(code)}, {"reason", Val(std::string("q") + std::to_string(rows.size()))},
                              {"id", Val("P" + std::to_string(rows.size()))}, {"buys", Val(false)}}));
  std::vector<pn::Why> whys = pn::reasons(rows);
  ASSERT_EQ(whys.size(), 2u);
  // "need" occurs in rows 0, 3 and 4. Its count is 3 and its second quote is q3.
  EXPECT_EQ(whys[0].code + std::to_string(whys[0].n) + vove::pystr(whys[0].quotes[1]), "need3q3");
  // Dropping the last row leaves two of each code, and "need" stays first because it appeared
  // first.
  rows.pop_back();
  whys = pn::reasons(rows);
  EXPECT_EQ(whys[0].code, "need");
  // A vertical bar would end the Markdown table cell, so it is replaced by a slash. An id that is
  // a number is printed as it is.
  EXPECT_EQ(pn::quote_cell(pn::Why{"x", 2, {Val("a|b"), Val("c")}, {Val("P1"), Val(2)}}),
            "\"a/b\" (P1) \xc2\xb7 \"c\" (2)");
  EXPECT_EQ(error_of([] { pn::quote_cell(pn::Why{"x", 1, {Val()}, {Val("P1")}}); }),
            "AttributeError: 'NoneType' object has no attribute 'replace'");
  // Groups: rate, higher first; equal rates keep first appearance; 1, 1.0 and true fall together.
  std::vector<Val> g = {vove::loads(R"({"segment": 1, "buys": false})"), vove::loads(R"({"segment": "x", "buys": true})"),
                        vove::loads(R"({"segment": 1.0, "buys": true})"), vove::loads(R"({"segment": true, "buys": false})")};
  // Rows 1, 3 and 4 share a key under Python's equality, with 1 buyer in 3, so "x" with its rate
  // of 1 comes first. The merged group keeps the first key seen, which is why it prints as 1 and
  // not as 1.0 or true.
  const std::vector<pn::Group> groups = pn::group(g, "segment");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(vove::dumps(groups[0].key, {}) + " " + std::to_string(groups[0].n), "\"x\" 1");
  EXPECT_EQ(vove::dumps(groups[1].key, {}) + " " + std::to_string(groups[1].n), "1 3");
}

// One story told in a single folder: each case starts from the files the earlier ones left behind,
// so the cases cannot be reordered or run alone.
TEST(PanelTool, StoryInitSaveCheckStatus) {
  const zt::TempDir dir;
  zt::write_file(dir.file("customer.json"), CUSTOMER);
  // The literal is split after \xac because a hex escape takes in as many hex digits as follow,
  // and the 3 would become part of it. The outer blanks and newlines are there to show that init
  // trims the pitch.
  zt::write_file(dir.file("pitch.md"), "  Cold brew from a cart, \xe2\x82\xac""3, at the station.\n\n");
  const std::string tool = "founder-consumer/panel";
  const std::string answers = "founder/panel/answers/";
  // P001 and P002 are saved, P003's reply is refused, P004 gets an invalid file placed by hand,
  // and P005 gets nothing. That is why the later cases count 2 answered and 3 to go, and why
  // briefs are written for P003 to P005. Refused requests exit with 2, while Python-style errors
  // that reach the top, and a check that finds something left, exit with 1.
  zt::run_cli_cases(
      {
          {.name = "before init",
           .args = {tool, "status"},
           .err = exact("error: no panel in founder/panel: run init first\n"),
           .exit_code = 2},
          {.name = "a pitch of blanks only writes nothing",
           .args = {tool, "init", "--customer", "customer.json", "--pitch", "blank.md"},
           .files = {{"blank.md", " \n\t\n"}},
           .err = exact("error: the pitch is empty\n"),
           .exit_code = 2,
           .files_after = {{"founder/panel/panel.json", zt::absent()}}},
          {.name = "a missing pitch",
           .args = {tool, "init", "--customer", "customer.json", "--pitch", "nope.md"},
           .err = exact("error: no such file: nope.md (write the pitch first: what you sell, the price, where)\n"),
           .exit_code = 2},
          {.name = "a missing customer file",
           .args = {tool, "init", "--customer", "none.json", "--pitch", "pitch.md"},
           .err = exact("error: no such file: none.json\n"),
           .exit_code = 2},
          {.name = "a customer file that is not JSON",
           .args = {tool, "init", "--customer", "bad.json", "--pitch", "pitch.md"},
           .files = {{"bad.json", "{nope"}},
           .err = contains("founder-consumer/panel: json.decoder.JSONDecodeError: Expecting property name"),
           .exit_code = 1},
          {.name = "no cards",
           .args = {tool, "init", "--customer", "customer.json", "--pitch", "pitch.md", "--n", "0"},
           .err = exact("error: --n must be at least 1\n"),
           .exit_code = 2,
           .files_after = {{"founder/panel/panel.json", zt::absent()}}},
          {.name = "init with a seed",
           .args = {tool, "init", "--customer", "customer.json", "--pitch", "pitch.md", "--n", "5", "--seed", "42"},
           .out = exact("dealt 5 buyers (seed 42) into founder/panel. Next: panel prompts\n"),
           .files_after = {{"founder/panel/panel.json",
                            contains("{\n \"n\": 5,\n \"seed\": 42,\n \"customer\": {\n  \"business\": \"Cold brew "
                                     "cart\",")},
                           {"founder/panel/panel.json",
                            contains(" \"pitch\": \"Cold brew from a cart, \\u20ac3, at the station.\"\n}\n")},
                           {"founder/panel/personas.json",
                            contains("[\n {\n  \"id\": \"P001\",\n  \"name\": \"Daniel\",\n  \"age\": 29,\n")}}},
          {.name = "status right after init",
           .args = {tool, "status"},
           .out = exact("5 buyers dealt (seed 42), 0 answered, 5 to go\n")},
          {.name = "a reply in prose with a fenced object",
           .args = {tool, "save", "P001"},
           .stdin_data = "Here is my answer:\r\n```json\r\n" + ANSWER_OK + "\r\n```\r\nThanks {really}.",
           .out = exact("saved " + answers + "P001.json\n")},
          {.name = "a second object in the reply is ignored",
           .args = {tool, "save", "P002"},
           .stdin_data = R"({"id": "P002", "buys": false, "reason_code": "price", "reason": "Too dear."} {"id": 1})",
           .out = exact("saved " + answers + "P002.json\n"),
           .files_after = {{answers + "P002.json",
                            exact("{\n \"id\": \"P002\",\n \"buys\": false,\n \"reason_code\": \"price\",\n "
                                  "\"reason\": \"Too dear.\"\n}\n")}}},
          {.name = "a rejected retry keeps the earlier valid answer",
           .args = {tool, "save", "P002"},
           .stdin_data = "{}",
           .err = exact("error: P002's answer is not valid (missing buys, id, reason, reason_code); re-run its brief "
                        "instead\n"),
           .exit_code = 2,
           .files_after = {{answers + "P002.json", contains("\"reason\": \"Too dear.\"")}}},
          {.name = "a rejected first answer leaves nothing",
           .args = {tool, "save", "P003"},
           .stdin_data = R"({"id": "P003", "buys": "yes", "reason_code": "price", "reason": "x"})",
           .err = exact("error: P003's answer is not valid ('buys' must be true or false); re-run its brief instead\n"),
           .exit_code = 2,
           .files_after = {{answers + "P003.json", zt::absent()}}},
          {.name = "an unknown card",
           .args = {tool, "save", "P999"},
           .stdin_data = ANSWER_OK,
           .err = exact("error: no buyer P999 on this panel\n"),
           .exit_code = 2,
           .files_after = {{answers + "P999.json", zt::absent()}}},
          {.name = "no object in the reply",
           .args = {tool, "save", "P004"},
           .stdin_data = "",
           .err = exact("error: no JSON object in the reply\n"),
           .exit_code = 2},
          {.name = "a word in braces before the object",
           .args = {tool, "save", "P004"},
           .stdin_data = "I {think} so: " + ANSWER_OK,
           .err = exact("error: the reply's JSON does not parse: Expecting property name enclosed in double quotes: "
                        "line 1 column 2 (char 1)\n"),
           .exit_code = 2},
          {.name = "a reply that is not UTF-8",
           .args = {tool, "save", "P004"},
           .stdin_data = "{\"id\": \"\xff\"}",
           .err = contains("founder-consumer/panel: UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff"),
           .exit_code = 1},
          {.name = "check lists what is left, in card order",
           .args = {tool, "check"},
           .files = {{answers + "P004.json", R"({"id": "P004", "buys": 1, "reason": "", "reason_code": "need"})"}},
           .out = exact("P003: missing\nP004: 'buys' must be true or false\nP005: missing\n"),
           .exit_code = 1},
          {.name = "status counts the valid answers",
           .args = {tool, "status"},
           .out = exact("5 buyers dealt (seed 42), 2 answered, 3 to go\n")},
          {.name = "a wave below 1 is refused before any brief is written",
           .args = {tool, "prompts", "--wave", "0"},
           .err = exact("error: --wave must be at least 1\n"),
           .exit_code = 2,
           .files_after = {{"founder/panel/briefs/P003.md", zt::absent()}}},
          {.name = "briefs for the buyers still to answer, in waves",
           .args = {tool, "prompts", "--wave", "2"},
           .out = exact("3 briefs in 2 waves of up to 2. Launch one wave at a time:\nwave 1: P003=" + dir.path +
                        "/founder/panel/briefs/P003.md P004=" + dir.path + "/founder/panel/briefs/P004.md\nwave 2: P005=" +
                        dir.path + "/founder/panel/briefs/P005.md\n"),
           .files_after = {{"founder/panel/briefs/P001.md", zt::absent()},
                           {"founder/panel/briefs/P005.md",
                            contains("Create the file " + dir.path + "/founder/panel/answers/P005.json with your")}}},
          {.name = "the tally",
           .args = {tool, "tally"},
           .out = exact("1 buy \xc2\xb7 1 pass (50%). Wrote founder/panel/results.md\n"),
           .files_after = {{"founder/panel/results.md", exact(RESULTS_MD)},
                           {"founder/panel/results.json",
                            contains("{\n \"business\": \"Cold brew cart\",\n \"seed\": 42,\n \"dealt\": 5,\n"
                                     " \"answered\": 2,\n \"skipped\": [\n  [\n   \"P003\",\n   \"missing\"\n  ],")},
                           {"founder/panel/results.json",
                            contains(" \"buys\": 1,\n \"passes\": 1,\n \"buy_rate\": 0.5,\n \"by_segment\": [\n  [\n"
                                     "   \"Office workers\",\n   2,\n   0.5\n  ]\n ],")},
                           {"founder/panel/results.json",
                            contains(" \"flip\": [],\n \"purchases_first_month_per_buyer\": 2.0,\n"
                                     " \"price_answers\": 1\n}\n")}}},
          {.name = "the tally report elsewhere; results.json stays in the folder",
           .args = {tool, "tally", "--out", "report.md"},
           .out = exact("1 buy \xc2\xb7 1 pass (50%). Wrote report.md\n"),
           .files_after = {{"report.md", exact(RESULTS_MD)}}},
          {.name = "another folder",
           .args = {tool, "--dir", "elsewhere", "check"},
           .err = exact("error: no panel in elsewhere: run init first\n"),
           .exit_code = 2},
          {.name = "no subcommand",
           .args = {tool},
           .err = contains("panel: error: the following arguments are required: cmd"),
           .exit_code = 2},
      },
      dir.path);
  // The same seed deals the same files; no seed draws one from 1 to 999999.
  const std::string first = zt::read_file(dir.file("founder/panel/personas.json"));
  zt::CmdOptions opt;
  opt.cwd = dir.path;
  // Runs init again over a folder that already holds a panel and answers, which is allowed.
  zt::CmdResult r = zt::run_tool({tool, "init", "--customer", "customer.json", "--pitch", "pitch.md", "--n", "5",
                                  "--seed", "42"},
                                 opt);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(zt::read_file(dir.file("founder/panel/personas.json")), first);
  // Without --n and --seed, the tool falls back to 100 cards and a drawn seed.
  r = zt::run_tool({tool, "--dir", "p2", "init", "--customer", "customer.json", "--pitch", "pitch.md"}, opt);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The seed is cut out of the printed message. "(seed " is 6 characters long, so for "(seed 42)"
  // the closing bracket lies 8 places after the opening one, and 8 - 6 = 2 digits are taken.
  const size_t open = r.out.find("(seed "), close = r.out.find(')');
  // Stops the test here if the message has changed, because the arithmetic below would otherwise
  // work on a position that was not found.
  ASSERT_NE(open, std::string::npos);
  const long long seed = std::stoll(r.out.substr(open + 6, close - open - 6));
  EXPECT_GE(seed, 1);
  EXPECT_LE(seed, 999999);
  // The blank after 100 is part of the comparison, so 1000 would not match.
  EXPECT_EQ(r.out.substr(0, 10), "dealt 100 ");
  // Both folders exist straight after init, before a brief or an answer has been written.
  EXPECT_TRUE(zt::file_exists(dir.file("p2/briefs")));
  EXPECT_TRUE(zt::file_exists(dir.file("p2/answers")));
}

}  // namespace
