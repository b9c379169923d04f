// The investor list's values, normalisers, matching, row cleaning, merging
// and fit score, as tables of cases.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "tools/vevazizov_seed/investors/investors.h"

namespace {

namespace si = vevazizov::seed_investors;
using vove::Val;

Val J(const std::string& text) { return vove::loads(text); }

// Flattens either error type into one line, so a case checks the kind, code and wording with a
// single string comparison. A call that throws nothing gives an empty string, which can't equal an
// expected error. Any other exception type passes through and fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const si::InvError& e) {
    return std::string("InvError ") + std::to_string(e.code) + ": " + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

// The optional result is dereferenced unchecked, so iso must be a real date. The result is a day
// number: adding or subtracting 1 moves it by one day.
long long D(const char* iso) { return *si::strptime_day(iso, true); }

// Pins the lowest-level conversions, including which Python-style errors come out when a value has
// the wrong type.
TEST(InvestorValues, DatesAmountsAndTexts) {
  EXPECT_EQ(vove::date_iso(si::today_of(Val("2024-2-5"))), "2024-02-05");
  EXPECT_EQ(failure([] { si::today_of(Val("2024-02-30")); }), "InvError 2: --today wants YYYY-MM-DD, not '2024-02-30'");
  // Outer spaces are trimmed and a month without a day means its first day, so 2024-03 becomes
  // 2024-03-01. A time after the date is refused, not cut off.
  EXPECT_EQ(vove::date_iso(si::parse_date(Val(" 2024-03 "), "x")), "2024-03-01");
  EXPECT_EQ(failure([] { si::parse_date(Val("2024-03-09T10:00"), "--since"); }),
            "InvError 2: --since wants YYYY-MM-DD or YYYY-MM, not '2024-03-09T10:00'");
  // Year 0, 29 February outside a leap year and a trailing newline all give no date. A day padded
  // with a space instead of a zero is still read.
  EXPECT_FALSE(si::strptime_day("0000-01-01", true));
  EXPECT_FALSE(si::strptime_day("2023-02-29", true));
  EXPECT_FALSE(si::strptime_day("2024-01-01\n", true));
  EXPECT_EQ(vove::date_iso(*si::strptime_day("2024-02- 9", true)), "2024-02-09");

  // Suffixes multiply the number whatever their case: K by a thousand, M or MM by a million, bn by
  // a billion. So 1.5M is 1.5 * 1000000 = 1500000. A fraction left over is cut off, not rounded:
  // 1234.5 gives 1234.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"\"250K\"", "250000"}, {"\"$1,500,000\"", "1500000"}, {"\"1.5M\"", "1500000"}, {"\"1.5 MM\"", "1500000"},
           {"\"2 bn\"", "2000000000"}, {"\"0.5k\"", "500"}, {"300000", "300000"}, {"1234.5", "1234"}})
    EXPECT_EQ(vove::dumps(si::money(J(in), "--ask")), out) << in;
  // A leading digit is required, and signs, exponents, percent signs and spelled-out units are
  // refused. The message goes on to quote the bad value, so only its first 53 characters, the part
  // shared by these cases, are compared.
  for (const char* bad : {"\".5M\"", "\"1e6\"", "\"-5K\"", "\"10%\"", "\"1.5 million\"", "\"\"", "null"})
    EXPECT_EQ(failure([&] { si::money(J(bad), "--ask"); }).substr(0, 53),
              "InvError 2: --ask is not an amount like $250K or 1.5M")
        << bad;
  // A bool is refused by name and not read as the amount 1, as Python's own number rules would
  // allow.
  EXPECT_EQ(failure([] { si::money(Val(true), "--ask"); }), "InvError 2: --ask is not an amount: True");

  // The unit is picked before rounding. 999999 is under a million, so it is shown in K, and
  // 999.999 then rounds up to $1000K and not to $1M.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"null", "?"}, {"0", "$0"}, {"999", "$999"}, {"1000", "$1K"}, {"12500", "$12.5K"}, {"250000", "$250K"},
           {"999999", "$1000K"}, {"1000000", "$1M"}, {"1234567", "$1.23M"}, {"1500000", "$1.5M"}})
    EXPECT_EQ(si::short_money(J(in)), out) << in;
  EXPECT_EQ(failure([] { si::short_money(Val("x")); }),
            "TypeError: '>=' not supported between instances of 'str' and 'int'");

  // A run of characters other than ASCII letters and digits becomes one hyphen, so the accented
  // letter and the space after it in the third case leave a single hyphen. If nothing usable
  // remains, the fallback is "investor", so an id is never empty here.
  EXPECT_EQ(si::slug(Val("Example Fund II, LP")), "example-fund-ii-lp");
  EXPECT_EQ(si::slug(Val("\xC3\x89\xC3\xA9")), "investor");
  EXPECT_EQ(si::slug(Val("Caf\xC3\xA9 Partners")), "caf-partners");
  // Text is trimmed and compared without case. Among numbers only the integer 1 counts: 2 and even
  // 1.0 are a no.
  for (const auto& [in, yes] : std::vector<std::pair<std::string, bool>>{
           {"\" Yes \"", true}, {"\"TRUE\"", true}, {"\"x\"", true}, {"1", true}, {"\"warm\"", true}, {"true", true},
           {"2", false}, {"1.0", false}, {"\"no\"", false}, {"\"\"", false}, {"null", false}, {"false", false}})
    EXPECT_EQ(si::yes_ish(J(in)), yes) << in;
  // Halves round to the even neighbour, as in Python, so 2.5 gives 2. A negative half gives plain
  // 0 with no sign, and 1e20 keeps all its digits although it doesn't fit in 64 bits.
  EXPECT_EQ(vove::dumps(si::round_int(2.5)), "2");
  EXPECT_EQ(vove::dumps(si::round_int(-0.5)), "0");
  EXPECT_EQ(vove::dumps(si::round_int(1e20)), "100000000000000000000");
  // The cut works on text and on lists, and a cut list is returned as Python would print it, with
  // single quotes.
  EXPECT_EQ(si::head_of(Val("abcdefghijklmnopqrst"), 16), "abcdefghijklmnop");
  EXPECT_EQ(si::head_of(J(R"(["a", "b", "c"])"), 2), "['a', 'b']");
  EXPECT_EQ(failure([] { si::head_of(Val(), 2); }), "TypeError: 'NoneType' object is not subscriptable");
  // Empty text gives empty text, but an empty list is an error. An object is looked up by the key
  // 0, hence the KeyError.
  EXPECT_EQ(vove::dumps(si::first_item(Val(""))), "\"\"");
  EXPECT_EQ(failure([] { si::first_item(J("[]")); }), "IndexError: list index out of range");
  EXPECT_EQ(failure([] { si::first_item(J("{}")); }), "KeyError: 0");
  EXPECT_EQ(failure([] { si::first_item(Val(3)); }), "TypeError: 'int' object is not subscriptable");
}

TEST(InvestorValues, NormalisersAndMatching) {
  // Case, hyphens, underscores and missing spaces don't matter, and a bare A means series a. A
  // stage outside the fixed set is refused with the full list, since scoring needs to know how far
  // apart two stages are.
  for (const char* s : {"Seed", "SEED"}) EXPECT_EQ(si::norm_stage(Val(s)), "seed");
  for (const char* s : {"Pre-Seed", "pre_seed", "preseed", "pre seed"}) EXPECT_EQ(si::norm_stage(Val(s)), "pre-seed");
  for (const char* s : {"A", "Series-A", "series_a", "SeriesA"}) EXPECT_EQ(si::norm_stage(Val(s)), "series a");
  EXPECT_EQ(si::norm_stage(Val("growth-equity")), "growth");
  EXPECT_EQ(failure([] { si::norm_stage(Val("Late Stage")); }),
            "InvError 2: stage 'Late Stage' is not one of: pre-seed, seed, series a, series b, growth");
  auto range = [](const std::string& v) {
    auto [lo, hi] = si::money_range(Val(v), "c");
    return vove::dumps(lo) + "-" + vove::dumps(hi);
  };
  // A hyphen, an en dash (the three escaped bytes) and the word "to" all separate the two ends.
  for (const char* s : {"250K-1M", "250K \xE2\x80\x93 1M", "250K to 1M", "$250,000-$1,000,000"})
    EXPECT_EQ(range(s), "250000-1000000") << s;
  // A single amount serves as both ends, and an open range such as 250K- also falls back to its
  // low end.
  EXPECT_EQ(range("1M"), "1000000-1000000");
  EXPECT_EQ(range("250K-"), "250000-250000");
  EXPECT_EQ(failure([&] { range("1M-250K"); }),
            "InvError 2: c wants a range like 250K-1M with the low end first, not '1M-250K'");
  // A low end of zero gets the same refusal as a reversed range.
  EXPECT_EQ(failure([&] { range("0-1M"); }),
            "InvError 2: c wants a range like 250K-1M with the low end first, not '0-1M'");
  // The split happens at the first dash only. The rest, 200K-300K, goes to the amount parser as
  // one piece, which is why the message quotes that piece and not the whole input.
  EXPECT_EQ(failure([&] { range("100K-200K-300K"); }),
            "InvError 2: c is not an amount like $250K or 1.5M: '200K-300K'");
  // A comma followed by a space separates two links, but a comma inside a link stays, because it
  // can be part of a URL. The value false is turned into the text False and not treated as empty,
  // so it can be refused later as a bad source.
  EXPECT_EQ(si::split_urls(Val("https://a.io/x, https://b.io")),
            (std::vector<std::string>{"https://a.io/x", "https://b.io"}));
  EXPECT_EQ(si::split_urls(J(R"(["https://a.io/x,y https://b.io"])")),
            (std::vector<std::string>{"https://a.io/x,y", "https://b.io"}));
  EXPECT_EQ(si::split_urls(Val(false)), (std::vector<std::string>{"False"}));
  // Semicolons, commas and bars separate items, spaces inside an item stay, and empty items are
  // dropped. The number 0 counts as a value, not as an empty list.
  EXPECT_EQ(si::split_list(Val("pet care; marketplaces|| b ,c")),
            (std::vector<std::string>{"pet care", "marketplaces", "b", "c"}));
  EXPECT_EQ(si::split_list(Val(0)), (std::vector<std::string>{"0"}));

  // Words are lower-cased and a single final s is cut, so plurals meet their singulars. A double s
  // stays, as in wellness, while SaaS becomes saa; that is harmless for matching because both
  // sides go through the same step.
  EXPECT_EQ(si::words(Val("Health & Wellness")), (std::set<std::string>{"health", "wellness"}));
  EXPECT_EQ(si::words(Val("B2B SaaS")), (std::set<std::string>{"b2b", "saa"}));
  std::vector<Val> want = {Val("Fintech"), Val("developer tools"), Val("AI")};
  std::vector<Val> theirs = {Val("fintech"), Val("tools for developers"), Val("AI/ML")};
  // The result holds the wanted names in their own spelling. Word order and extra words don't
  // matter: "tools for developers" contains both words of "developer tools" once the plural is
  // cut.
  EXPECT_EQ(vove::dumps(Val::list(si::sector_match(want, theirs))), R"(["Fintech", "developer tools", "AI"])");
  // Words must match whole, so the short form "dev" doesn't count as "developer".
  EXPECT_TRUE(si::sector_match({Val("developer tools")}, {Val("dev tools")}).empty());
  // Folds the flag and the text into one string, so that a refusal is also checked for its empty
  // reason.
  auto geo = [](std::vector<Val> w, std::vector<Val> t) {
    auto [ok, text] = si::geo_match(w, t);
    return std::string(ok ? "yes " : "no ") + text;
  };
  // Country names and their short forms meet in one code, which is also what the reason shows.
  // City nicknames have no such mapping: New York matches New York City by its words, but not NYC.
  EXPECT_EQ(geo({Val("United States")}, {Val("USA")}), "yes invests in US");
  EXPECT_EQ(geo({Val("United Kingdom")}, {Val("UK")}), "yes invests in GB");
  EXPECT_EQ(geo({Val("New York")}, {Val("New York City")}), "yes invests in New York City");
  EXPECT_EQ(geo({Val("New York")}, {Val("NYC")}), "no ");
  EXPECT_EQ(geo({Val("San Francisco")}, {Val("SF Bay Area")}), "no ");
  // An investor who invests worldwide matches even when no place was asked for.
  EXPECT_EQ(geo({}, {Val(" Worldwide ")}), "yes invests globally");
  EXPECT_EQ(geo({Val("emea")}, {Val("EMEA")}), "yes invests in Emea");
}

TEST(InvestorRows, CleaningRefusesAndNotes) {
  // A fixed day keeps the future-date check independent of the clock.
  const long long today = D("2024-06-30");
  auto clean = [&](const std::string& row) { return si::clean_row(J(row), today, "row 2"); };
  const std::string src = R"("sources": "https://a.io/x, https://b.io; https://a.io/x")";
  // Headers are matched without regard to outer spaces or case, and some have aliases. The sources
  // text repeats its first link on purpose, to show that it is kept once.
  auto [rec, notes] = clean(R"({" Name ": "Ana Li", "Email Address": "ana@gmail.com", "Phone": "x", "home_phone": "",
                                "telegram": "t", "Check Size": "250K-1M", "stage": "Pre-Seed; seed", "warm": "yes",
                                "last_deal_date": "2024-05", )" + src + "}");
  // Comparing the whole dump also fixes the order of the keys. One check range fills two fields,
  // and a deal date without a deal name gets the text "a relevant deal".
  EXPECT_EQ(vove::dumps(rec),
            R"({"id": "ana-li", "name": "Ana Li", "firm": "", "role": "", "email": "ana@gmail.com", )"
            R"("stage": ["pre-seed", "seed"], "check_min": 250000, "check_max": 1000000, "sectors": [], "geo": [], )"
            R"("last_relevant_deal": {"what": "a relevant deal", "date": "2024-05-01"}, )"
            R"("sources": ["https://a.io/x", "https://b.io"], "warm_intro": true, "personal_line": "", "notes": "", )"
            R"("fit": null, "reasons": []})");
  // Notes report what was dropped without refusing the row. The home_phone column is empty, so it
  // gets no note.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "row 2: dropped the 'phone' column: phone numbers and home addresses are never collected",
                       "row 2: ignored the unknown column 'telegram'",
                       "row 2 (Ana Li): ana@gmail.com is a personal-style address; use it only if they publish it for "
                       "pitches",
                       "row 2 (Ana Li) has no personal_line yet: /reda-dezede needs one before it drafts an email"}));
  const std::string t = "InvError 2: row 2 (Bo)";
  // Cases with several faults show the order of the checks: the row with a phone number also lacks
  // a source, yet the phone number is what gets reported. The last date is one day after today,
  // the nearest one that is refused.
  for (const auto& [row, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"name": "  "})", "InvError 2: row 2 has no name"},
           {R"({"name": "Bo", "notes": "call 415-555-1234"})",
            t + ": notes holds what looks like a phone number; phone numbers are never collected. Remove it and try "
                "again."},
           {R"({"name": "Bo", "sources": "rask.vc"})", t + ": a source must be a public URL (https://...), not 'rask.vc'"},
           {R"({"name": "Bo"})", t + " has no source: add the public page this came from (their site, a profile found "
                                     "through search, an SEC filing, the press)"},
           {R"({"name": "Bo", "email": "bo at x", "sources": ["https://a.io"]})", t + ": 'bo at x' is not an email address"},
           {R"({"name": "Bo", "check_min": "2M", "check_max": "1M", "sources": ["https://a.io"]})",
            t + ": check_max is under check_min"},
           {R"({"name": "Bo", "last_deal": "Acme", "sources": ["https://a.io"]})",
            t + ": last_deal needs last_deal_date (YYYY-MM-DD) for the recency score"},
           {R"({"name": "Bo", "last_deal_date": "2024-07-01", "sources": ["https://a.io"]})",
            t + ": last_deal_date 2024-07-01 is in the future"},
       })
    EXPECT_EQ(failure([&] { clean(row); }), error) << row;
  // A date or a plain range of digits is not a phone number.
  EXPECT_NO_THROW(clean(R"({"name": "Bo", "notes": "met 2024-05-01, checks 250000-1000000", "sources": ["https://a.io"]})"));
  EXPECT_EQ(failure([] { si::clean_row(Val(3), 0, "item 1"); }), "AttributeError: 'int' object has no attribute 'items'");
}

TEST(InvestorRows, MergeByAddressOrNameAndFirm) {
  Val book = J(R"({"investors": [{"id": "ana", "name": "Ana", "firm": "F", "email": "ANA@f.io", "role": "GP",
                                  "sources": ["a", "b"], "warm_intro": true, "fit": 80, "reasons": ["x"]},
                                 {"id": "bo", "name": "Bo", "firm": "G", "email": ""}]})");
  // The addresses match without regard to case, so this is the same investor despite the new name,
  // and the id stays. Empty fields don't erase known ones, but false does replace true. New
  // sources are checked against the old list only, so c appears twice. The fit and its reasons are
  // cleared because they were worked out from the old data.
  auto [verb, row] = si::merge(book, J(R"({"id": "z", "name": "Other", "firm": "", "email": "ana@f.io", "role": "",
                                           "sources": ["b", "c", "c"], "warm_intro": false})"),
                               D("2024-06-30"));
  EXPECT_EQ(verb, "updated");
  EXPECT_EQ(vove::dumps(row),
            R"({"id": "ana", "name": "Other", "firm": "F", "email": "ana@f.io", "role": "GP", "sources": ["a", "b", "c", )"
            R"("c"], "warm_intro": false, "fit": null, "reasons": []})");
  // With no address to go by, name and firm together decide, again without regard to case.
  std::tie(verb, row) = si::merge(book, J(R"({"id": "bo", "name": "BO", "firm": "g", "email": ""})"), 0);
  EXPECT_EQ(verb, "updated");
  // Another firm makes another investor. Both addresses are empty here, and that must not count as
  // a match. The id bo is taken, so the new row gets bo-2 and the day it was added.
  std::tie(verb, row) = si::merge(book, J(R"({"id": "bo", "name": "Bo", "firm": "H", "email": ""})"), D("2024-06-30"));
  EXPECT_EQ(verb, "added");
  EXPECT_EQ(vove::S(row, "id"), "bo-2");
  EXPECT_EQ(vove::S(row, "added"), "2024-06-30");
  // Follows Python's "in": empty text is in any text, and an object is searched by its keys.
  EXPECT_TRUE(si::py_in(Val(""), Val("abc")));
  EXPECT_FALSE(si::py_in(Val(1), J("{}")));
  EXPECT_EQ(failure([] { si::py_in(Val("a"), Val(3)); }), "TypeError: argument of type 'int' is not iterable");
}

TEST(InvestorRanking, ScoreCriteriaAndOrder) {
  const long long today = D("2024-06-30");
  Val criteria = J(R"({"stage": "pre-seed", "sectors": ["fintech", "developer tools"], "geo": ["United States"],
                       "check": {"min": 50000, "max": 500000}})");
  Val ask = Val(2000000);
  Val row = J(R"({"name": "Ana", "stage": "seed; series a", "sectors": "Fintech, tools for developers", "geo": "USA",
                  "sources": "https://a.io/x; https://b.io", "check_min": 25000, "check_max": 100000,
                  "last_relevant_deal": {"what": "Acme seed", "date": "2024-06-30"}, "warm_intro": "no"})");
  // The total is the sum of the points in the reasons: 12 + 25 + 20 + 15 + 10 + 5 = 87.
  auto [fit, reasons] = si::score(row, criteria, ask, today);
  EXPECT_EQ(fit, 87);
  EXPECT_EQ(reasons, (std::vector<std::string>{"invests at seed, series a, one stage off pre-seed (+12)",
                                               "sectors match: fintech, developer tools (+25)",
                                               "checks of $25K-$100K fit the $50K-$500K you want (+20)",
                                               "Acme seed, 0 days ago (+15)", "invests in US (+10)",
                                               "warm intro available (+5)"}));
  // Scoring also changes the row it is given: the sources text is now a list.
  EXPECT_EQ(vove::dumps(row.d->at("sources")), R"(["https://a.io/x", "https://b.io"])");
  // Without a public source there is no fit at all, not a fit of 0, and the refusal is the only
  // reason.
  auto [none, refused] = si::score(J(R"({"sources": ["rask.vc"]})"), criteria, ask, today);
  EXPECT_FALSE(none);
  EXPECT_EQ(refused, (std::vector<std::string>{"refused: no public source; add the page this came from, then rank again"}));
  for (const auto& [lo, hi, reason] : std::vector<std::tuple<int, int, std::string>>{
           {10000, 30000, "checks of $10K-$30K are close to the $50K-$500K you want (+10)"},
           {5000, 20000, "checks of $5K-$20K are far from the $50K-$500K you want (+0)"},
           {3000000, 3000000, "their smallest check, $3M, is bigger than your whole $2M round (+0)"}}) {
    Val r = J(R"({"sources": ["https://a.io"], "check_min": )" + std::to_string(lo) + R"(, "check_max": )" +
              std::to_string(hi) + "}");
    // Reasons keep a fixed order even when a criterion earns nothing, so index 2 is the check size
    // and index 3 below is the last deal.
    EXPECT_EQ(si::score(r, criteria, ask, today).second[2], reason);
  }
  // The cases fit a straight fall from 15 points to 0 over 730 days, rounded. At 24 days 15 * 706
  // / 730 is 14.51, so 15; at 25 days it is 14.49, so 14. At 705 days 0.51 still gives 1, and at
  // 706 days 0.49 gives 0.
  for (const auto& [days, points] : std::vector<std::pair<int, int>>{{24, 15}, {25, 14}, {705, 1}, {706, 0}, {730, 0}}) {
    Val r = J(R"({"sources": ["https://a.io"], "last_relevant_deal": {"date": ")" + vove::date_iso(today - days) +
              R"("}})");
    EXPECT_EQ(si::score(r, criteria, ask, today).second[3],
              "a relevant deal, " + std::to_string(days) + " days ago (+" + std::to_string(points) + ")");
  }

  Val config = J(R"({"startup": {"stage": "Pre Seed", "sector": "fintech; payments", "geography": "US, Canada",
                                 "raise": "1.5M"}})");
  // Null arguments and an empty saved state leave the config as the only source. With no check
  // range given, it is derived from the round: 5% and 50% of 1500000 are 75000 and 750000.
  auto [c, a] = si::criteria_of(J(R"({"stage": null, "sectors": null, "geo": null, "ask": null, "check": null})"),
                                J("{}"), config);
  EXPECT_EQ(vove::dumps(c), R"({"stage": "pre-seed", "sectors": ["fintech", "payments"], "geo": ["US", "Canada"], )"
                            R"("check": {"min": 75000, "max": 750000}})");
  EXPECT_EQ(vove::dumps(a), "1500000");
  EXPECT_EQ(failure([] { si::criteria_of(J("{}"), J("{}"), J("{}")); }),
            "InvError 2: rank needs your stage, sectors, geo, ask: pass --stage, or fill seed/config.json (startup.stage, "
            "sector, geography, raise)");
  Val saved = J(R"({"criteria": {"stage": "seed", "sectors": ["x"], "geo": ["y"], "check": {"min": 250000, "max": 500000}},
                    "ask": 1000000})");
  // The saved check range holds while the ask is unchanged. A new ask of 3M drops it and derives
  // 150000 to 1500000, since the old range belonged to another round.
  EXPECT_EQ(vove::dumps(si::criteria_of(J("{}"), saved, J("{}")).first.d->at("check")), R"({"min": 250000, "max": 500000})");
  EXPECT_EQ(vove::dumps(si::criteria_of(J(R"({"ask": "3M"})"), saved, J("{}")).first.d->at("check")),
            R"({"min": 150000, "max": 1500000})");

  // The two investors with a source differ only in name and id, so they tie on fit and the name
  // decides. Plain byte order would put the capital B first; the expected order shows that case is
  // ignored.
  Val book = J(R"({"investors": [{"name": "Beta Fund", "id": "b", "sources": ["https://a.io"]},
                                 {"name": "nosource", "id": "n"},
                                 {"name": "alpha capital", "id": "a", "sources": ["https://a.io"]}]})");
  auto [ranked, unranked] = si::rank_book(book, criteria, ask, today);
  // An assert and not an expect, because the next line reads the first element.
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(vove::S(ranked[0], "id"), "a");
  // The book itself is reordered: the investor without a source was second and is now last, with a
  // null fit.
  EXPECT_EQ(vove::S(book.d->at("investors").l->at(2), "id"), "n");
  EXPECT_TRUE(book.d->at("investors").l->at(2).d->at("fit").is_none());
  EXPECT_EQ(vove::S(book, "created_by"), "ridu-vurevaded");
}

}  // namespace
