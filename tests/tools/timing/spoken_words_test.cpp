// Spoken-word counting: each token read the way it is said aloud.
#include <gtest/gtest.h>

#include "tools/vevazizov_master/timing.h"

namespace {

using vevazizov::master_speech::int_words;
using vevazizov::master_speech::number_token_words;
using vevazizov::master_speech::spoken_words;

TEST(SpokenWords, TokensReadAloud) {
  // A bare four-digit number can be read as a year, so 1900 is nineteen hundred, 2 words. A comma
  // or a currency sign turns that off: 1,900 and $2020 both count 4. The ends of a range are read
  // in full too, so 2019-2020 gives 3 + 1 + 3 with one word for the dash. Some literals are split
  // in two because a hex escape would otherwise swallow the digits that follow it.
  const std::pair<const char*, int64_t> cases[] = {
      {"$4,200", 5},       {"4200", 4},      {"1,900", 4},   {"1900", 2},       {"1905", 3},
      {"2024", 3},         {"2000", 2},      {"2007", 3},    {"1990s", 2},      {"$2020", 4},
      {"3.14", 4},         {"0.5", 3},       {"$1.5bn", 5},  {"50%", 2},        {"10x", 2},
      {"5K", 2},           {"21st", 2},      {"100km", 4},   {"1,000,000", 2},  {"9-5", 3},
      {"24/7", 3},         {"10:30", 2},     {"#1", 2},      {"&", 1},          {"e.g.", 2},
      {"state-of-the-art", 4},               {"\xe2\x80\x94", 0},               {"(5),", 1},
      {"\xe2\x80\x98" "90s", 1},             {"2019-2020", 7},                  {"5\xe2\x80\x93" "10", 3},
      {"007", 1},          {"0", 1},         {"U.S.", 2},    {"www.example.co.uk", 7},
      {"example.com", 3},  {"3pm", 2},       {"5-year-old", 3},                 {"hello", 1},
      {"\xf0\x9f\x94\xa5", 0},               {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 0},
      {"=", 1},            {"@", 1},         {"+", 1},       {"", 0},           {"   \t\n ", 0},
  };
  for (const auto& [text, n] : cases) EXPECT_EQ(spoken_words(text), n) << "token '" << text << "'";
}

// The second sentence adds up as 3 plain words, 2 for the decade, 2 for the percentage, 3 plain
// words and 3 for the range.
TEST(SpokenWords, WholeTextsAddTheirTokens) {
  EXPECT_EQ(spoken_words("It costs $4,200 today."), 5 + 3);
  // back in the nineteen nineties fifty percent of us worked nine to five
  EXPECT_EQ(spoken_words("Back in the 1990s, 50% of us worked 9-5."), 13);
}

// Plain integers get no year reading and no "and": 1000 is one thousand, 115 is one hundred
// fifteen. Leading zeros add nothing, yet zero and the empty string still count as one word.
TEST(SpokenWords, IntegersOfAnySize) {
  EXPECT_EQ(int_words("0"), 1);
  EXPECT_EQ(int_words("000"), 1);
  EXPECT_EQ(int_words(""), 1);
  EXPECT_EQ(int_words("100"), 2);
  EXPECT_EQ(int_words("115"), 3);
  EXPECT_EQ(int_words("142"), 4);
  EXPECT_EQ(int_words("1000"), 2);
  // 22 digits, groups 1,000,000,000,000,000,000,042: one scale word for the
  // leading group, whatever its scale, plus forty two.
  EXPECT_EQ(int_words("1000000000000000000042"), 2 + 2);
  EXPECT_EQ(int_words("\xd9\xa3"), 1);  // Arabic-Indic three
}

TEST(SpokenWords, NumberTokensSayWhetherTheyAreNumbers) {
  // A count of 0 with false means "not a number", not "silent": spoken_words gives an ordinary
  // word 1.
  EXPECT_EQ(number_token_words("word"), std::make_pair(int64_t(0), false));
  EXPECT_EQ(number_token_words("12"), std::make_pair(int64_t(1), true));
  EXPECT_EQ(number_token_words("2019-2020"), std::make_pair(int64_t(7), true));
}

}  // namespace
