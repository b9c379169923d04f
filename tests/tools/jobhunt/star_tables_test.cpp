// The constant tables of the interview, form and research tools: the ten
// patterns of the answer check with their case rules, the word sets in byte
// order with their sizes, the element names, and the confirmation and culture
// patterns; every pattern compiles.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace {

namespace ri = vevazizov::roduvi_interview;

TEST(StarTables, SizesOrderAndCaseRules) {
  const ri::CheckTables t = ri::check_tables();
  // Asserted, not just expected, because the loop and the strings built from it depend on this
  // count.
  ASSERT_EQ(t.pattern_count, 10u);
  std::string names, cases;
  for (std::size_t k = 0; k < t.pattern_count; ++k) {
    names += std::string(t.patterns[k].name) + " ";
    // One letter per pattern, i when case is ignored and s when it matters, so a changed flag
    // shows up by its position in the string compared below.
    cases += t.patterns[k].ignore_case ? "i" : "s";
    // Compiled with the flags the table asks for, since a pattern is only text until then and a
    // syntax error would otherwise surface at first use.
    EXPECT_NO_THROW(vove::re::compile(t.patterns[k].text,
                                      vove::re::ASCII | (t.patterns[k].ignore_case ? vove::re::IGNORECASE : 0)))
        << t.patterns[k].name;
  }
  EXPECT_EQ(names,
            "SITUATION_RE SITUATION_AT_RE TASK_RE I_VERB_RE RESULT_RE OUTCOME_RE NUMBER_WORD_RE WORD_RE I_RE WE_RE ");
  EXPECT_EQ(cases, "isisiiissi");
  EXPECT_EQ(t.irregular_count, 38u);
  EXPECT_EQ(t.not_action_count, 18u);
  // Sorted order also makes the next check complete: adjacent_find sees only neighbours, and equal
  // words are certain to be neighbours only in a sorted table.
  EXPECT_TRUE(std::is_sorted(t.irregular, t.irregular + t.irregular_count));
  EXPECT_TRUE(std::adjacent_find(t.irregular, t.irregular + t.irregular_count) == t.irregular + t.irregular_count);
  EXPECT_TRUE(std::is_sorted(t.not_actions, t.not_actions + t.not_action_count));
  ASSERT_EQ(t.name_count, 5u);
  std::string letters;
  for (std::size_t k = 0; k < t.name_count; ++k) letters += std::string(t.names[k].first) + "=" + t.names[k].second + " ";
  // The names are listed by letter, not in the order of the STAR method.
  EXPECT_EQ(letters, "A=Action N=Number R=Result S=Situation T=Task ");

  const auto& submitted = vove::re::compile(vevazizov::roduvi_apply::submitted_pattern(),
                                           vove::re::ASCII | vove::re::IGNORECASE);
  // The pattern may match anywhere in the text and in either case; the text is converted first
  // because the search works on 32-bit characters.
  EXPECT_TRUE(submitted.search(vove::ucase_detail::u32("I SUBMITTED it")).matched);
  const auto& culture = vove::re::compile(vevazizov::roduvi_research::culture_pattern(),
                                         vove::re::ASCII | vove::re::IGNORECASE);
  EXPECT_TRUE(culture.search(vove::ucase_detail::u32("Our Hiring Process")).matched);
  // A heading on another subject must not match, or a pattern that accepts everything would pass
  // the check above.
  EXPECT_FALSE(culture.search(vove::ucase_detail::u32("Quarterly results")).matched);
}

}  // namespace
