// The interview tool's pieces: the STAR check over a table of answers, the
// shadow and sentence split, the seeded pick against python3's shuffle, the
// date option and the session review.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "tools/vevazizov/jobs/roduvi_interview.h"

namespace {

using vove::Val;
namespace ri = vevazizov::roduvi_interview;

// Reduces the "found" object of a check result to the letters whose value is truthy. The loop
// fixes the order as S, T, A, R, N, so the expected strings must use that order too: an answer
// lacking only T and A gives "SRN". A null element adds nothing.
std::string found_letters(const Val& rec) {
  std::string out;
  for (const char* l : {"S", "T", "A", "R", "N"})
    if (vove::truthy(vove::get(vove::get(rec, "found"), l))) out += l;
  return out;
}

TEST(InterviewCheck, AnswersTable) {
  // One row of the table. An empty found_key skips the element check and an empty notes list skips
  // the notes check, so a row cannot use an empty list to claim that there are no notes.
  struct Case {
    std::string answer, mode, letters;
    std::string found_key, found_json;  // one element's value, as JSON ("" = not checked)
    std::vector<std::string> notes;     // exact notes
  };
  const std::vector<Case> cases = {
      {"At Acme last year our team missed deadlines. My job was to fix the release process. I wrote a checklist "
       "and I automated the build. As a result we cut release time by 40%.",
       "spoken", "STARN", "A", R"(["I wrote", "I automated"])",
       {"34 words (about 0.2 minutes spoken): short; aim for 1 to 3 minutes (add the why behind one action)."}},
      {"I wrote the plan.", "written", "", "A", "null",
       {"Situation: open with where and when (At <company>, last year, our team...).",
        "Task: say what YOU had to do (My job was..., I needed to...).",
        "Action: name at least two things you did, as 'I + verb' (I wrote..., I ran...).",
        "Result: end with what happened (As a result..., which cut...).",
        "Number: add one measure (how much, how many, how fast). Only a true one."}},
      // Needs and states are no actions; a capitalised verb and a three-letter -ed are not either.
      {"I needed to go. I was there. I Built it. I fed it. I then rewrote it. I shipped it. I'm done.", "written",
       "TAR", "A", R"(["I then rewrote", "I shipped"])", {}},
      // A result sentence with a number word; the digit elsewhere becomes N, with no extra note.
      {"In 2019 we grew. As a result sales doubled.", "written", "SRN", "N", R"("In 2019 we grew.")", {}},
      // A result without a number while a digit stands elsewhere.
      {"We had 3 bugs. As a result it got better.", "written", "SRN", "R", R"("As a result it got better.")", {}},
      // "Q3" is no number; no result cue: the outcome verb is looked for in the last 40%.
      {"Q3 went well. It was fine. We shipped it.", "written", "R", "R", R"("We shipped it.")", {}},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the answer itself marks which one failed.
    SCOPED_TRACE(c.answer);
    const Val rec = ri::check(c.answer, c.mode);
    EXPECT_EQ(found_letters(rec), c.letters);
    if (!c.found_key.empty()) {
      EXPECT_EQ(vove::dumps(vove::get(vove::get(rec, "found"), c.found_key)), c.found_json);
    }
    if (!c.notes.empty()) {
      // The whole list is compared, so the order and number of notes count as well as their
      // wording.
      EXPECT_EQ(vove::dumps(vove::get(rec, "notes")), vove::dumps(vove::strlist(c.notes)));
    }
  }
  // The second result example gives the note about the number's place.
  const Val late = ri::check("We had 3 bugs. As a result it got better.", "written");
  // The letters found are S, R and N, so the notes for T and A take indexes 0 and 1 and the note
  // on the result comes at 2.
  EXPECT_EQ(vove::pystr((*vove::get(late, "notes").l)[2]),
            "Put the number in the result sentence: accomplished X, as measured by Y.");
}

// Each length limit is tested on both sides: 300 and 301 words written, 149 and 150 as well as 450
// and 451 spoken. The length note comes after the letter notes, so the last note shows whether it
// was added.
TEST(InterviewCheck, CountsAndLengthNotes) {
  // Builds n one-letter words joined by single spaces, so words(3) is "w w w". The text holds no
  // cue and no number, which leaves the "Number" note last when the length is fine.
  auto words = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += k ? " w" : "w";
    return s;
  };
  // Needs a list with at least one note, since back() on an empty one is undefined. The answers
  // passed to it all lack a number, so there is one.
  auto last_note = [](const Val& rec) { return vove::pystr(vove::get(rec, "notes").l->back()); };
  EXPECT_EQ(last_note(ri::check(words(301), "written")), "301 words: long for a written answer; aim under 300.");
  EXPECT_EQ(last_note(ri::check(words(300), "written")),
            "Number: add one measure (how much, how many, how fast). Only a true one.");
  EXPECT_EQ(last_note(ri::check(words(149), "spoken")),
            "149 words (about 1.0 minutes spoken): short; aim for 1 to 3 minutes (add the why behind one action).");
  // The limit must be on words and not on the printed minutes: 451 words already count as too
  // long, yet still print as 3.0.
  EXPECT_EQ(last_note(ri::check(words(451), "spoken")),
            "451 words (about 3.0 minutes spoken): too long; cut the setup, keep the actions.");
  for (int n : {150, 450})
    EXPECT_EQ(last_note(ri::check(words(n), "spoken")),
              "Number: add one measure (how much, how many, how fast). Only a true one.");
  // we 3 times and I once: the note; we 4 times and I twice: none.
  const Val a = ri::check("We did. we did. WE did. I did.", "written");
  EXPECT_EQ(vove::get(a, "we").i, 3);
  EXPECT_EQ(vove::get(a, "i").i, 1);
  // 3 against 1 gives the note and 4 against 2 below does not, which fits a limit of more than
  // twice as many. The count of "we" ignores case.
  EXPECT_EQ(last_note(a), "\"we\" 3 times, \"I\" 1 times: say what YOU did.");
  const Val b = ri::check("We did. we did. WE did. we did. I did. I've. Iowa.", "written");
  EXPECT_EQ(vove::get(b, "i").i, 2);
  EXPECT_EQ(last_note(b), "Number: add one measure (how much, how many, how fast). Only a true one.");
  // Typographic apostrophe splits a word; an ASCII one does not; naïve is one word.
  EXPECT_EQ(vove::get(ri::check("don\u2019t don't na\u00efve", "written"), "words").i, 4);
  // Empty answer: all notes, zero counts.
  const Val e = ri::check("   ", "spoken");
  EXPECT_EQ(vove::get(e, "score").i, 0);
  // Five notes for the missing letters and one for the length, as zero words is short for a spoken
  // answer.
  EXPECT_EQ(vove::get(e, "notes").l->size(), 6u);
}

// A pasted blob of a million word characters neither overflows the stack nor
// takes long: one word, and "I" followed by a million letters is one phrase.
TEST(InterviewCheck, LongTokenIsOneWord) {
  const std::string blob(1000000, 'a');
  EXPECT_EQ(vove::get(ri::check(blob, "spoken"), "words").i, 1);
  const Val rec = ri::check("I " + blob + "ed it. I " + blob + "ed more.", "written");
  // The words are I, the blob with "ed", it, then I, the blob with "ed", more. The two "I + verb"
  // phrases are just enough for the action letter.
  EXPECT_EQ(vove::get(rec, "words").i, 6);
  EXPECT_EQ(found_letters(rec), "A");
}

TEST(InterviewCheck, ShadowAndSentences) {
  EXPECT_EQ(ri::shadow("Caf\u00e9 \u0663", false), "Caf_ 5");
  EXPECT_EQ(ri::shadow("Caf\u00e9 \u0663", true), "Caf_ 5");
  EXPECT_EQ(ri::shadow("\u017f", true), "s");
  EXPECT_EQ(ri::shadow("\u017f", false), "_");
  EXPECT_EQ(ri::shadow("\u0130\u212a", true), "ik");
  // A combining accent, a dash and an emoji are neither letters nor spaces and become \x01. The
  // no-break space and the carriage return become \x0C.
  EXPECT_EQ(ri::shadow("\u0301\u2014\U0001F600\u00a0\r", false), "\x01\x01\x01\x0C\x0C");
  EXPECT_EQ(ri::shadow(std::string("a\xff"), false), "a_");  // a stray byte is the code point of its value
  const std::vector<std::string> want = {"First one.", "Second!", "Third?", "yes"};
  EXPECT_EQ(ri::sentences("  First one.  Second!\nThird? yes  "), want);
  const std::vector<std::string> whole = {"3.5 million and e.g.x stay e.g.", "this splits"};
  // A full stop splits only when white space follows, so "3.5" and "e.g.x" stay whole, while "e.g.
  // this" is cut even though it is an abbreviation.
  EXPECT_EQ(ri::sentences("3.5 million and e.g.x stay e.g. this splits"), whole);
}

TEST(InterviewPick, SeededOrderIsPythons) {
  // Python seeds with the absolute value of an integer, so 5 and -5 must give the same order. The
  // last seed is 2 to the power 40, which does not fit in 32 bits.
  const std::vector<long long> seeds = {0, 5, -5, 1, 42, 123456789, 1099511627776LL};
  std::string script = "import random\n";
  std::string mine;
  for (int n = 1; n <= 12; ++n) {
    Val bank = vove::obj({{"questions", Val::list()}});
    for (int k = 0; k < n; ++k)
      bank.d->get("questions")->l->push_back(vove::obj({{"id", Val("q" + std::to_string(k))}, {"company", Val("any")}}));
    for (long long s : seeds) {
      // The seed is set again before each shuffle, so each printed line stands alone. The loops
      // add to the script and to the expected text in step, which keeps the lines of both in the
      // same order.
      script += "p=['q%d'%k for k in range(" + std::to_string(n) + ")]\nrandom.seed(" + std::to_string(s) +
                ")\nrandom.shuffle(p)\nprint(' '.join(p))\n";
      // A count of 100 is above the largest bank of 12, so the pick returns the full order and not
      // just its start.
      const Val picks = ri::pick(bank, "any", "", 100, {}, false, s);
      std::string line;
      for (const Val& q : *picks.l) line += (line.empty() ? "" : " ") + vove::S(q, "id");
      mine += line + "\n";
    }
  }
  zt::TempDir tmp;
  zt::write_file(tmp.file("oracle.py"), script);
  const zt::CmdResult r = zt::run({"python3", tmp.file("oracle.py")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mine, r.out);
}

TEST(InterviewPick, SliceBoundsAndDates) {
  Val bank = vove::obj({{"questions", Val::list()}});
  for (int k = 0; k < 4; ++k)
    bank.d->get("questions")->l->push_back(vove::obj({{"id", Val(k)}, {"company", Val("any")}}));
  // The count acts like the end of a Python slice: with four questions, -1 drops the last and
  // leaves 3, while -4 and -9 leave none and 9 gives all 4.
  const std::vector<std::pair<long long, size_t>> counts = {{3, 3}, {9, 4}, {0, 0}, {-1, 3}, {-4, 0}, {-9, 0}};
  for (const auto& [count, n] : counts) EXPECT_EQ(ri::pick(bank, "42", "", count, {}, false, {}).l->size(), n) << count;
  // The ids in the bank are integers and the ones passed are strings, so the two must be matched
  // by their text for 2 of the 4 to come back.
  EXPECT_EQ(ri::pick(bank, "any", "", 9, {"1", "2"}, false, {}).l->size(), 2u);

  // The parts are read as Python's int() reads them, with spaces around a number and single
  // underscores between digits allowed, and are then padded to the usual width.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"2024-02-29", "2024-02-29"}, {"2024-1-5", "2024-01-05"}, {"2_024-01-05", "2024-01-05"}, {" 2024 - 03-07", "2024-03-07"}};
  for (const auto& [in, out] : good) EXPECT_EQ(ri::today_from(Val(in)), out);
  for (const char* bad : {"2023-02-29", "2024-2-30", "2024-01", "0-01-01", "2024-01-05-1", "2024__1-01-05", "x"}) {
    try {
      ri::today_from(Val(bad));
      ADD_FAILURE() << bad;
    } catch (const ri::StarError& e) {
      EXPECT_EQ(std::string(e.what()), "--today must be YYYY-MM-DD, got " + vove::str_repr(bad));
    }
  }
  // Thirteen digits are refused and twelve are accepted.
  EXPECT_FALSE(ri::py_int("1234567890123"));
  EXPECT_EQ(*ri::py_int("123456789012"), 123456789012LL);
  EXPECT_EQ(*ri::py_int("-1_0"), -10);
}

TEST(InterviewReview, SummaryOfAttempts) {
  // Builds one stored attempt. The score is set apart from the letters, so q10 can score 1 with
  // nothing missing, and the average and the missing counts are tested independently.
  auto attempt = [](Val id, int score, std::vector<const char*> missing) {
    Val found = Val::dict();
    for (const char* l : {"S", "T", "A", "R", "N"}) {
      bool gone = false;
      for (const char* m : missing) gone = gone || std::string(m) == l;
      found.d->set(l, gone ? Val() : Val("x"));
    }
    return vove::obj({{"question_id", id}, {"check", vove::obj({{"score", Val(score)}, {"found", found}})}});
  };
  const Val session = vove::obj(
      {{"company", Val("acme")},
       {"attempts", Val::list({attempt(Val("q1"), 3, {"T", "N"}), attempt(Val("q1"), 5, {}),
                               attempt(Val("q2"), 2, {"S", "T", "N"}), attempt(Val("q10"), 1, {}),
                               attempt(Val(7), 2, {}), attempt(Val("7"), 4, {})})}});
  const Val bank = vove::loads(R"({"questions": [{"id": "q3", "company": "acme"}, {"id": "q1", "company": "acme"},
      {"id": "q4", "company": "any"}, {"id": "q5", "company": "acme"}]})");
  // The average is 17 / 6 = 2.83. The number 7 and the string "7" are one question, whose later 4
  // lifts it out of below_4, as the 5 does for q1. Ids sort as text, so "q10" precedes "q2". q4 is
  // left out of not_practiced because its company is "any".
  EXPECT_EQ(vove::dumps(ri::review(session, bank)),
            R"({"attempts": 6, "questions": 4, "average": 2.83, "missing_most": [["N", 2], ["T", 2], ["S", 1]], )"
            R"("below_4": ["q10", "q2"], "not_practiced": ["q3", "q5"]})");
  const Val three = vove::obj({{"attempts", Val::list({attempt(Val("q1"), 3, {"T", "N"}), attempt(Val("q1"), 5, {}),
                                                       attempt(Val("q2"), 2, {"S", "T", "N"})})}});
  // Without a company in the session there is no not_practiced key at all. The average is 10 / 3 =
  // 3.33.
  EXPECT_EQ(vove::dumps(ri::review(three, bank)),
            R"({"attempts": 3, "questions": 2, "average": 3.33, "missing_most": [["N", 2], ["T", 2], ["S", 1]], )"
            R"("below_4": ["q2"]})");
  // With no attempts there is nothing to average, so the count is the only key.
  EXPECT_EQ(vove::dumps(ri::review(vove::obj({{"company", Val("acme")}}), bank)), R"({"attempts": 0})");
}

}  // namespace
