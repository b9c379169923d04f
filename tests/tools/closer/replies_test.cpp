// One explicit yes per message, and declines and opt-outs in replies.
#include <gtest/gtest.h>

#include "closer_util.h"

namespace {

using closer_test::failure;
using vove::Val;
namespace cl = vevazizov::closer;

// An opening only: the rows add the answer's repr and the closing bracket, so the message quotes
// what was typed.
const char* const EXPLICIT = "only an explicit 'yes' sends a message (got ";
const char* const BATCH = "one yes per message: say yes to each one on its own";
const char* const DOUBT = "that yes has a condition in it; ask again";
const char* const QUESTION = "that is a question, not a yes";

// An accepted answer comes back as true with the text normalised to "yes"; a refused one as false
// with the reason to show.
TEST(CloserReplies, ParseYes) {
  struct Case {
    Val answer;
    bool ok;
    std::string text;
  };
  // Case, outer spaces and closing punctuation are ignored. A question mark at the end wins even
  // over a leading "yes". The first word must then be "yes" or "y", which is why "both yes" gets
  // the general refusal and not the batch one. After a yes, words such as "all" or "but" still
  // turn it down, while harmless ones such as "please" pass. The quoted answer keeps its own
  // spaces and case.
  const Case cases[] = {
      {Val("yes"), true, "yes"},
      {Val("Y"), true, "yes"},
      {Val("  YES!  "), true, "yes"},
      {Val("yes."), true, "yes"},
      {Val("Yes please"), true, "yes"},
      {Val("yes yes"), true, "yes"},
      {Val("yes, send it"), true, "yes"},
      {Val("yes 2"), true, "yes"},
      {Val("yes?"), false, QUESTION},
      {Val("yes, ok?"), false, QUESTION},
      {Val("?"), false, QUESTION},
      {Val(), false, "no reply"},
      {Val("   "), false, "no reply"},
      {Val(""), false, "no reply"},
      {Val("yeah"), false, std::string(EXPLICIT) + "'yeah')"},
      {Val("ok"), false, std::string(EXPLICIT) + "'ok')"},
      {Val("sure"), false, std::string(EXPLICIT) + "'sure')"},
      {Val("no"), false, std::string(EXPLICIT) + "'no')"},
      {Val("y'all"), false, std::string(EXPLICIT) + "\"y'all\")"},
      {Val("si"), false, std::string(EXPLICIT) + "'si')"},
      {Val("  Nope "), false, std::string(EXPLICIT) + "'  Nope ')"},
      {Val("123"), false, std::string(EXPLICIT) + "'123')"},
      {Val("both yes"), false, std::string(EXPLICIT) + "'both yes')"},
      {Val("yes to all"), false, BATCH},
      {Val("yes, both"), false, BATCH},
      {Val("yes for these"), false, BATCH},
      {Val("yes but change the subject"), false, DOUBT},
      {Val("yes if they reply"), false, DOUBT},
      {Val("yes, don't send yet"), false, DOUBT},
      {Val("Yes - wait"), false, DOUBT},
      {Val("yes no"), false, DOUBT},
      {Val("yes, not now"), false, DOUBT},
  };
  for (const Case& c : cases) {
    auto [ok, text] = cl::parse_yes(c.answer);
    EXPECT_EQ(ok, c.ok) << vove::repr(c.answer);
    EXPECT_EQ(text, c.text) << vove::repr(c.answer);
  }
  // A value that is neither text nor empty is a caller's error and throws, instead of counting as
  // a refusal.
  EXPECT_EQ(failure([] { cl::parse_yes(Val(1)); }), "TypeError: expected string or bytes-like object, got 'int'");
  EXPECT_EQ(failure([] { cl::parse_yes(Val::list({Val("yes")})); }),
            "TypeError: expected string or bytes-like object, got 'list'");
  // Zero is falsy, so unlike 1 it is refused without a type error.
  EXPECT_FALSE(cl::parse_yes(Val(0)).first);
}

// Runs both detectors over the same replies, because they overlap: in these rows each opt-out is
// also a decline, but a decline such as "wrong person" is not an opt-out.
TEST(CloserReplies, DeclinesAndOptOuts) {
  struct Case {
    const char* text;
    bool no;
    bool unsub;
  };
  // Phrases match in either case and inside a longer sentence, but only as whole words:
  // "notinterested" and "spammy" trigger nothing. "stop emailing me" opts out, whereas "stop
  // reaching out" only declines.
  const Case cases[] = {
      {"Not interested, thanks", true, false},
      {"NO THANKS", true, false},
      {"no, thank you", true, false},
      {"We're all set", true, false},
      {"we are all set", true, false},
      {"don't email me", true, true},
      {"dont call", true, true},
      {"please stop", true, true},
      {"wrong person", true, false},
      {"this is spam", true, true},
      {"Please unsubscribe me", true, true},
      {"take me off your list", true, true},
      {"stop emailing me", true, true},
      {"stop reaching out", true, false},
      {"not interested", true, false},
      {"We went with another vendor", true, false},
      {"not a good fit", true, false},
      {"I'm interested", false, false},
      {"notinterested", false, false},
      {"spammy", false, false},
      {"Thanks!", false, false},
      {"don\u2019t email me", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cl::says_no(c.text), c.no) << c.text;
    EXPECT_EQ(cl::says_unsub(c.text), c.unsub) << c.text;
  }
}

}  // namespace
