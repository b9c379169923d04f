// The profile checker's pieces as functions: zones and keyword ranking, the
// term finder's boundaries and case rules, the default-headline test, coverage
// scores, advice sentences, limit records and the truth sources.
#include <gtest/gtest.h>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_linkedin.h"

namespace {

using vove::Val;
namespace li = vevazizov::roduvi_linkedin;

// Puts a bar between items so a whole list compares as one string. An empty list gives an empty
// string, and an empty first item leaves no trace because the bar depends on the text so far.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
  return s;
}

// Writes each row as term, colon, weight, zone, count and a space, in ranked order. "Python:3must2
// " is Python with weight 3, zone must, count 2.
std::string kw_text(const std::string& posting) {
  std::string s;
  for (const Val& r : li::keywords(posting))
    s += vove::S(r, "term") + ":" + vove::pystr(vove::get(r, "weight")) + vove::S(r, "zone") + vove::pystr(vove::get(r, "count")) + " ";
  return s;
}

// These totals guard the vocabulary: adding or dropping a spelling has to be matched here. The raw
// flag is summed as 0 or 1.
TEST(ProfileUnits, VocabularyHas59EntriesAnd91Spellings) {
  size_t spellings = 0, raw = 0;
  for (const auto& [name, pats] : li::compiled()) {
    spellings += pats.size();
    for (const auto& p : pats) raw += p.raw;
  }
  EXPECT_EQ(li::compiled().size(), 59u);
  EXPECT_EQ(spellings, 91u);
  EXPECT_EQ(raw, 2u);  // "Go" and "ML" only
}

TEST(ProfileUnits, TermsFound) {
  // A term is reported once however often it occurs, and in vocabulary order: Java comes before
  // C++ although the text has it last. Overlapping terms all count, so "ML infrastructure" yields
  // three. A digit right after a term blocks it, as in "C++17" and "APIs2", but an accented letter
  // does not. "GOLANG" matches in capitals while "GO" does not, because the short spelling keeps
  // its case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Go, and Go.", "Go"},
      {"go GO", ""},
      {"GOLANG", "Go"},
      {"ML infrastructure", "Machine learning|ML infrastructure|Infrastructure"},
      {"ml", ""},
      {"C++17", ""},
      {"C++, and C++ and Java", "Java|C++"},
      {"API", "APIs"},
      {"APIs2", ""},
      {"a REST service", "APIs"},
      {"C#", ""},
      {"postgres\u00e9", "PostgreSQL"},
      {"\u0130nfrastructure", "Infrastructure"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(joined(li::terms_in(text)), want) << text;
}

TEST(ProfileUnits, ZonesAndRanking) {
  // Lines before a recognised heading are body with weight 2; a must heading raises what follows
  // to 3 and a nice heading lowers it to 1. A term found in several zones keeps the highest
  // weight.
  EXPECT_EQ(kw_text(""), "");
  EXPECT_EQ(kw_text("Python and SQL"), "Python:2body1 SQL:2body1 ");
  EXPECT_EQ(kw_text("Requirements:\n- 5+ years of Python"), "Python:3must1 ");
  EXPECT_EQ(kw_text("Preferred Qualifications\nPython"), "Python:1nice1 ");
  EXPECT_EQ(kw_text("Basic Qualifications\nPython"), "Python:3must1 ");
  EXPECT_EQ(kw_text("We use Python\nRequirements\nPython"), "Python:3must2 ");
  EXPECT_EQ(kw_text("Required\nPython\nBonus\nPython"), "Python:3must2 ");
  // A recognised heading is consumed; an unknown one is scanned as content.
  EXPECT_EQ(kw_text("Python Requirements\nGo"), "Go:3must1 ");
  // The unknown heading leaves the must zone open, which is why Python still gets weight 3.
  EXPECT_EQ(kw_text("Required\nBenefits Python\nx"), "Python:3must1 ");
  // Bullets and long lines are never headings.
  EXPECT_EQ(kw_text("- Required: Python"), "Python:2body1 ");
  // The bold word opens no must zone, yet the rest of the line is still scanned, so Python lands
  // in body.
  EXPECT_EQ(kw_text("**Required** Python\n"), "Python:2body1 ");
  EXPECT_EQ(kw_text("the team wants someone who knows python well ok"), "Python:2body1 ");
  // Repeats within one line count once; the counts of 2 above come from separate lines.
  EXPECT_EQ(kw_text("python python python"), "Python:2body1 ");
}

TEST(ProfileUnits, TitleCaseAndStrip) {
  EXPECT_TRUE(li::istitle("Nice To Have"));
  EXPECT_TRUE(li::istitle("About Us:"));
  EXPECT_FALSE(li::istitle("nice to have"));
  EXPECT_FALSE(li::istitle("NICE TO HAVE"));
  EXPECT_FALSE(li::istitle(""));
  // The set holds code points, so the bullet sign is one member, and members are removed from both
  // ends in any mix. Text made only of members ends up empty.
  EXPECT_EQ(li::strip_set("- \u2022 x * -", {'-', '*', 0x2022, ' '}), "x");
  EXPECT_EQ(li::strip_set("---", {'-'}), "");
}

TEST(ProfileUnits, DefaultHeadline) {
  const std::string t61(61, 'x');
  // The pattern is a title, the word "at" in any case with white space around it, and a company.
  // One letter on either side is too little, and a title of 61 characters is too long. A comma,
  // bar or middle dot marks a headline someone has written, so it is not a default one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Engineer at Acme", true}, {"Engineer AT Acme", true}, {"Engineer At Acme", true},
      {"Engineer \t at  Acme", true}, {"Engineer at A", false}, {t61 + " at Acme", false},
      {"Engineer @ Acme", false}, {"Engineer atAcme", false}, {"Engineer, Go at Acme", false},
      {"Engineer | Go at Acme", false}, {"Eng \u00b7 Go at Acme", false}, {"E at Acme", false},
      {"Senior engineer at Acme at Scale", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(li::default_headline(text), want) << text;
}

TEST(ProfileUnits, Digits) {
  // The Arabic-Indic three is a decimal digit and counts. A superscript two, a one-half sign and a
  // Roman numeral sign are numeric characters but not decimal digits, so they do not.
  EXPECT_TRUE(li::has_digit("saved \u0663 hours"));
  EXPECT_FALSE(li::has_digit("x\u00b2 \u00bd \u2163"));
}

// Builds a row shaped like those of li::keywords, so coverage and advice can be tried with chosen
// weights and no posting.
Val kw(const char* term, int weight, const char* zone) {
  return vove::obj({{"term", Val(term)}, {"weight", Val(weight)}, {"zone", Val(zone)}, {"count", Val(1)}});
}

TEST(ProfileUnits, CoverageScores) {
  const Val p = vove::loads(R"({"headline": "Go and Kafka", "skills": ["Python"], "about": "Rust"})");
  Val c = li::coverage(p, {kw("Python", 3, "must"), kw("Java", 3, "must"), kw("Scala", 2, "body")});
  // Python earns 3 of 8 points, 37.5%, which becomes 38. The next case earns 1 of 8, 12.5%, which
  // becomes 12: exact halves go to the even number.
  EXPECT_EQ(vove::get(c, "score").i, 38);
  c = li::coverage(p, {kw("Python", 1, "nice"), kw("Java", 3, "must"), kw("Scala", 2, "body"), kw("Ruby", 2, "body")});
  EXPECT_EQ(vove::get(c, "score").i, 12);
  c = li::coverage(p, {kw("Go", 3, "must"), kw("Rust", 1, "nice"), kw("Kafka", 2, "body"), kw("Swift", 1, "nice")});
  EXPECT_EQ(vove::dumps(c.d->at("missing_other")), "[\"Swift\"]");
  // Rust is on the profile and not in the skills either, but as a nice term of weight 1 it is left
  // out.
  EXPECT_EQ(vove::dumps(c.d->at("not_in_skills")), "[\"Go\", \"Kafka\"]");
  EXPECT_EQ(vove::dumps(vove::get(c.d->at("terms").l->at(0), "where")), "[\"headline\"]");
  // With no keywords the total weight is 0, and the score has to come out as 0 without a division.
  c = li::coverage(p, {});
  EXPECT_EQ(vove::dumps(c), "{\"score\": 0, \"must_covered\": 0, \"must_total\": 0, \"missing_must\": [], "
                            "\"missing_other\": [], \"not_in_skills\": [], \"terms\": []}");
}

TEST(ProfileUnits, Advice) {
  // An about of 599 characters is one short of enough. It gets the length advice and not the one
  // about numbers, though it has no digit. The second position has an empty description and draws
  // no advice.
  const Val p = vove::loads(
      R"({"skills": ["Go", "go", "GO", "Python"], "about": ")" + std::string(599, 'x') +
      R"(", "experience": [{"description": "no digits"}, {"title": "T", "description": ""}]})");
  const std::vector<Val> kws = {kw("Python", 3, "must")};
  const std::vector<std::string> a = li::advice(p, li::coverage(p, kws), kws);
  EXPECT_EQ(joined(a),
            "Headline is empty.|None of the top required terms (Python) is in the headline.|About is short (599 "
            "characters): there is room for one more real result.|Only 4 skills listed.|Duplicate skills: go.|None at "
            "None has no numbers: add a result you can prove.");
  // Coverage is taken from an empty profile so that the failure seen is the one advice raises on
  // the numeric skill.
  const Val q = vove::loads(R"({"about": ")" + std::string(600, 'x') + R"(", "skills": [1]})");
  EXPECT_EQ(zt::failure([&] { li::advice(q, li::coverage(vove::loads("{}"), {}), {}); }),
            "AttributeError: 'int' object has no attribute 'lower'");
  const Val r = vove::loads(R"({"about": ")" + std::string(600, 'x') + R"("})");
  EXPECT_EQ(joined(li::advice(r, li::coverage(r, {}), {})),
            "Headline is empty.|About has no numbers: add one result you can prove.|Only 0 skills listed.");
}

TEST(ProfileUnits, LimitRecordsAndFieldErrors) {
  // Odd maxima follow Python's comparisons: 1e309 reads as infinity and admits any length, true
  // equals 1 and so rejects a length of 2, and NaN rejects even 0.
  const Val limits = vove::loads(R"({"fields": {"headline": {"max": 4, "unit": "c"}, "about": {"max": 1e309, "unit": "c"},
    "skills": {"max": true, "unit": "s", "source": "x"}, "position_title": {"max": NaN, "unit": "c"},
    "position_description": {"max": 9, "unit": "c"}}})");
  // The headline is four characters long, since the surrogate pair makes one code point, and so it
  // just meets its maximum of 4.
  const Val p = vove::loads(R"({"headline": "Zo\u00eb\ud83d\ude00", "skills": "Go",
    "experience": [{"title": null}, {"title": "ab", "description": "x"}]})");
  std::string s;
  for (const Val& r : li::limit_checks(p, limits))
    s += vove::S(r, "field") + "=" + vove::pystr(vove::get(r, "value")) + (vove::B(r, "ok") ? "ok " : "over ");
  EXPECT_EQ(s, "headline=4ok about=0ok skills=2over position_title=0over position_description=0ok "
               "position_title=2over position_description=1ok ");
  // A string in place of the skills list is walked character by character, as Python would do.
  EXPECT_EQ(li::fields(p)[2].second, "G\no");
  // A null title is printed as None, while a missing description adds an empty line.
  EXPECT_EQ(li::fields(p)[3].second, "None\n\nab\nx");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"skills": ["Go", 3]})", "TypeError: sequence item 1: expected str instance, int found"},
      {R"({"headline": 5})", "TypeError: expected string or bytes-like object, got 'int'"},
      {R"({"experience": ["Engineer"]})", "AttributeError: 'str' object has no attribute 'get'"},
      {R"({"experience": 7})", "TypeError: 'int' object is not iterable"},
  };
  for (const auto& [doc, want] : bad) EXPECT_EQ(zt::failure([&] { li::fields(vove::loads(doc)); }), want) << doc;
  // The same headline fails differently here than in fields above, because limit_checks asks for
  // its length first.
  EXPECT_EQ(zt::failure([&] { li::limit_checks(vove::loads(R"({"headline": 5})"), limits); }),
            "TypeError: object of type 'int' has no len()");
  EXPECT_EQ(zt::failure([&] { li::limit_checks(vove::loads("{}"), vove::loads(R"({"fields": {}})")); }),
            "KeyError: 'headline'");
  EXPECT_EQ(zt::failure([&] {
              li::limit_checks(vove::loads("{}"), vove::loads(R"({"fields": {"headline": {"max": "220"}}})"));
            }),
            "TypeError: '<=' not supported between instances of 'int' and 'str'");
}

TEST(ProfileUnits, TruthSourcesAndValues) {
  zt::TempDir dir;
  zt::write_file(dir.file("p.json"), R"({"skills": ["Python", "", null], "current": {"title": "Staff Engineer"}})");
  zt::write_file(dir.file("r.md"), "Resume\r\ntext");
  // Empty and null skills are dropped before joining, and the values of current follow.
  EXPECT_EQ(li::truth_text(dir.file("p.json"), ""), "Python\nStaff Engineer");
  // A missing profile document is passed over, but a resume that was named and does not exist is
  // an error. CRLF becomes a plain newline.
  EXPECT_EQ(li::truth_text(dir.file("none.json"), dir.file("r.md")), "Resume\ntext");
  EXPECT_EQ(li::truth_text("", ""), "");
  EXPECT_EQ(zt::failure([&] { li::truth_text("", dir.file("x.md")); }), "error: no file " + dir.file("x.md"));
  zt::write_file(dir.file("s.json"), R"({"skills": "ab", "current": ["x"]})");
  // A current that is not a dict adds nothing.
  EXPECT_EQ(li::truth_text(dir.file("s.json"), ""), "a\nb");
  zt::write_file(dir.file("n.json"), R"({"current": {"title": 3}})");
  EXPECT_EQ(zt::failure([&] { li::truth_text(dir.file("n.json"), ""); }),
            "TypeError: sequence item 0: expected str instance, int found");
  EXPECT_EQ(zt::failure([&] { li::read_text_(Val()); }), "error: no file None");
  EXPECT_EQ(zt::failure([&] { li::item(vove::loads("{}"), "k"); }), "KeyError: 'k'");
  EXPECT_EQ(zt::failure([&] { li::item(vove::loads("[]"), "k"); }), "TypeError: string indices must be integers");
  EXPECT_EQ(li::comma_v(Val(999)), "999");
  EXPECT_EQ(li::comma_v(Val(-1234567)), "-1,234,567");
  EXPECT_EQ(li::comma_v(Val(1234.5)), "1,234.5");
  // A bool is kept out of the number formatting, though Python counts it as an int.
  EXPECT_EQ(li::comma_v(Val(true)), "True");
  EXPECT_EQ(li::comma_v(Val("1000")), "1000");
}

TEST(ProfileUnits, UnprovenAndCompareLines) {
  const Val draft = vove::loads(R"({"skills": ["Kafka", "Go", "Terraform"]})");
  const Val base = vove::loads(R"({"headline": "Go person"})");
  // Go is backed by the base profile and Terraform by the text, which leaves Kafka. With neither
  // source all three come back, in vocabulary order and not in the draft's.
  EXPECT_EQ(joined(li::unproven(draft, "Terraform", base)), "Kafka");
  EXPECT_EQ(joined(li::unproven(draft, "", Val())), "Go|Terraform|Kafka");
  // The position limits can be left out because neither profile below has any experience to
  // measure.
  const Val limits = vove::loads(R"({"fields": {"headline": {"max": 9, "unit": "c"}, "about": {"max": 9, "unit": "c"},
    "skills": {"max": 9, "unit": "c"}}})");
  const Val before = li::report(vove::loads(R"({"skills": ["Go", "Java"]})"), "Go Java Rust", limits, std::nullopt, Val());
  // An empty string still counts as a given truth text, unlike nullopt, so this report carries
  // confirm.
  const Val after = li::report(vove::loads(R"({"skills": ["Go", "Rust"]})"), "Go Java Rust", limits, std::string(), Val());
  const std::vector<std::string> lines = li::render_compare(before, after);
  // Index 6 follows the heading and five figure rows. The Lost line appears when a term was lost,
  // so the index of Still missing depends on it. Java is in both.
  EXPECT_EQ(lines[6], "Gained: Rust");
  EXPECT_EQ(lines[7], "Lost: Java");
  EXPECT_EQ(lines[8], "Still missing: Java");
  EXPECT_TRUE(after.d->has("confirm"));
  EXPECT_TRUE(li::all_ok(after));
}

}  // namespace
