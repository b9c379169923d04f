// The board and the deal view: exact texts, grouping and order, the quiet
// marker, widths in code points, and the failures of broken records.
#include <gtest/gtest.h>

#include "closer_util.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;

// Days are counted from 1970-01-01, so the quiet time is a plain subtraction of two such numbers.
const long long JUNE_20 = 20259;  // 2025-06-20

// The records are picked to differ in one respect each: a contact without a company, equal values
// written as 12500 and 12500.0, activities out of date order, and a deal whose stage "paused" is
// not a known one.
Val sample() {
  return P(R"({"me": {}, "contacts": [
      {"id": "sam", "name": "Sam Roe", "company": null},
      {"id": "alex", "name": "Alex Doe", "company": "Acme Corp"},
      {"id": "bo", "name": "Bo", "company": "Borealis Studio", "email": "bo@borealis.io"}],
    "deals": [
      {"id": "seo", "contact_id": "sam", "title": "SEO audit", "stage": "lead", "value": 1500,
       "created": "2025-06-19"},
      {"id": "site", "contact_id": "alex", "title": "Website redesign", "stage": "proposal", "value": 12500,
       "next_step": "send proposal", "close_date": "2025-07-01", "created": "2025-05-01"},
      {"id": "ret", "contact_id": "bo", "title": "Retainer", "stage": "proposal", "value": 12500.0,
       "next_step": "follow up", "created": "2025-06-18"},
      {"id": "old", "contact_id": "bo", "title": "Logo", "stage": "won", "value": 2000, "created": "2025-01-01"},
      {"id": "gone", "contact_id": "bo", "title": "Lost one", "stage": "lost", "value": 900, "created": "2025-01-01"},
      {"id": "odd", "contact_id": "bo", "title": "Paused", "stage": "paused", "value": 700, "created": "2025-01-01"}],
    "activities": [
      {"id": "a1", "date": "2025-06-05", "contact_id": "alex", "deal_id": "site", "channel": "call",
       "text": "Walked through scope; wants a fixed price"},
      {"id": "a2", "date": "2025-06-01", "contact_id": "alex", "deal_id": "site", "channel": "email",
       "direction": "out", "subject": "Intro and two ideas", "text": "..."},
      {"id": "a3", "date": "2025-06-03", "contact_id": "alex", "deal_id": "site", "channel": "email",
       "direction": "in", "subject": "Thanks, can we talk Thursday?"},
      {"id": "a4", "date": "2025-06-19", "contact_id": "bo", "deal_id": "old", "channel": "note"}],
    "suppression": []})");
}

// Won, lost and unknown stages get no section. The open total is 1,500 + 12,500 + 12,500 = 26,500;
// the lost 900 and the paused 700 appear in no figure at all.
TEST(CloserViews, BoardOfTheSample) {
  // The website deal's latest activity is from 2025-06-05, 15 days before today, so it is marked
  // quiet. The audit has no activity and is measured from its creation one day ago. Its contact
  // has no company, so the person's name fills the column.
  EXPECT_EQ(cl::board(sample(), JUNE_20),
            "LEAD (1, $1,500)\n"
            "  SEO audit                    Sam Roe                   $1,500  next: (none set)\n"
            "PROPOSAL (2, $25,000)\n"
            "  Website redesign             Acme Corp                $12,500  next: send proposal  [quiet 15 days]\n"
            "  Retainer                     Borealis Studio          $12,500  next: follow up\n"
            "\n"
            "Open: $26,500 across 3 deals. Won to date: $2,000.");
}

TEST(CloserViews, BoardEdges) {
  // With no deals there are no sections, but the newline that sets off the totals stays.
  EXPECT_EQ(cl::board(cl::empty(Val()), 0), "\nOpen: $0 across 0 deals. Won to date: $0.");

  // Larger values first, equal values in file order; quiet from 14 days on;
  // titles cut and padded by code points; wide amounts pushed right.
  const Val p = P(R"({"contacts": [{"id": "c", "name": "Çağla Ünal Öztürk-Çelikkaya Long"}], "deals": [
      {"id": "a", "contact_id": "c", "title": "Small", "stage": "replied", "value": 10, "created": "2025-03-01"},
      {"id": "b", "contact_id": "c", "title": "Éclair de génie pour l'été 2025!", "stage": "replied",
       "value": 1250000, "created": "2025-02-28", "next_step": "sign"},
      {"id": "c2", "contact_id": "c", "title": "Same as small", "stage": "replied", "value": 10,
       "created": "2025-03-15", "next_step": ""},
      {"id": "d", "contact_id": "nobody", "title": "Orphan", "stage": "lead", "value": 0, "created": "2025-03-20"}],
    "activities": []})");
  // Titles are cut at 28 code points and names at 22; the amount is right-aligned in 9, so the ten
  // characters of $1,250,000 push the rest of that row one column along. A deal whose contact is
  // unknown leaves the name column blank. "Orphan" was created 11 days ago and gets no marker,
  // while "Same as small" at 16 days does.
  EXPECT_EQ(cl::board(p, 20178),  // 2025-03-31
            "LEAD (1, $0)\n"
            "  Orphan                                                     $0  next: (none set)\n"
            "REPLIED (3, $1,250,020)\n"
            "  Éclair de génie pour l'été 2 Çağla Ünal Öztürk-Çeli $1,250,000  next: sign  [quiet 31 days]\n"
            "  Small                        Çağla Ünal Öztürk-Çeli       $10  next: (none set)  [quiet 30 days]\n"
            "  Same as small                Çağla Ünal Öztürk-Çeli       $10  next: (none set)  [quiet 16 days]\n"
            "\n"
            "Open: $1,250,020 across 4 deals. Won to date: $0.");
  // Against 2025-03-31 these deals are 13 days old, 14 days old and 30 days in the future, one on
  // each side of the limit and one negative. None has a value, which counts as $0.
  const Val edge = P(R"({"contacts": [], "deals": [
      {"id": "a", "contact_id": "x", "title": "T13", "stage": "lead", "created": "2025-03-18"},
      {"id": "b", "contact_id": "x", "title": "T14", "stage": "lead", "created": "2025-03-17"},
      {"id": "c", "contact_id": "x", "title": "Future", "stage": "lead", "created": "2025-04-30"}],
    "activities": []})");
  const std::string b = cl::board(edge, 20178);
  // The newline at the end of the searched text matters: it proves that no quiet marker follows.
  EXPECT_NE(b.find("T13                                                        $0  next: (none set)\n"), std::string::npos) << b;
  EXPECT_NE(b.find("T14                                                        $0  next: (none set)  [quiet 14 days]\n"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("Future                                                     $0  next: (none set)\n"), std::string::npos) << b;
}

// One broken record makes the whole board fail; it is not skipped. Callers get an exception and no
// partial text.
TEST(CloserViews, BoardFailures) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;
  };
  // The creation date is needed only as a fallback when a deal has no activity, which is why that
  // case leaves both out. The text "9" is not turned into a number but fails when the stage's
  // values are added up.
  const Case cases[] = {
      {"no deals list", R"({"contacts": []})", "KeyError: 'deals'"},
      {"deal without stage", R"({"contacts": [], "deals": [{"id": "a"}], "activities": []})", "KeyError: 'stage'"},
      {"no activities and no created",
       R"({"contacts": [], "deals": [{"id": "a", "contact_id": "x", "title": "t", "stage": "lead"}], "activities": []})",
       "TypeError: fromisoformat: argument must be str"},
      {"title not text",
       R"({"contacts": [], "deals": [{"id": "a", "contact_id": "x", "title": 5, "stage": "lead", "created": "2025-01-01"}],
           "activities": []})",
       "TypeError: expected string or bytes-like object, got 'int'"},
      {"value not a number",
       R"({"contacts": [], "deals": [{"id": "a", "contact_id": "x", "title": "t", "stage": "lead", "value": "9",
           "created": "2025-01-01"}], "activities": []})",
       "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure([&] { cl::board(P(c.json), 20000); }), c.want) << c.name;
}

// Activities are sorted by date, not shown in file order. Outgoing ones get a right arrow,
// incoming ones a left arrow and the rest blanks. The subject is shown if there is one, otherwise
// the text.
TEST(CloserViews, ShowOfTheSample) {
  EXPECT_EQ(cl::show(sample(), "site"),
            "Website redesign  [proposal]  $12,500\n"
            "Alex Doe, Acme Corp  \n"
            "next: send proposal   close: 2025-07-01\n"
            "\n"
            "  2025-06-01 -> email    Intro and two ideas\n"
            "  2025-06-03 <- email    Thanks, can we talk Thursday?\n"
            "  2025-06-05    call     Walked through scope; wants a fixed price");
  // Unlike the board, this view prints a null company as None. Without activities the text still
  // ends in the newline that would set them off.
  EXPECT_EQ(cl::show(sample(), "seo"),
            "SEO audit  [lead]  $1,500\n"
            "Sam Roe, None  \n"
            "next: -   close: -\n");
  EXPECT_EQ(cl::show(sample(), "ret"),
            "Retainer  [proposal]  $12,500\n"
            "Bo, Borealis Studio  bo@borealis.io\n"
            "next: follow up   close: -\n");
}

TEST(CloserViews, ShowEdges) {
  // Five characters more than the 70 that an activity line shows.
  const std::string long_text(75, 'x');
  const Val p = P(R"({"contacts": [], "deals": [{"id": "d", "contact_id": "ghost", "title": 42, "stage": null,
                       "value": 1.5, "next_step": ""}],
    "activities": [
      {"id": "a1", "date": "2025-06-01T09:30", "contact_id": "x", "deal_id": "d", "channel": "linkedin-dm",
       "direction": "outbound", "subject": "", "text": ")" + long_text + R"("},
      {"id": "a2", "date": "2025-06-01", "contact_id": "x", "deal_id": "d", "channel": "sms", "subject": null,
       "text": "Zoë said ok"}]})");
  // Dates are compared as text, so "2025-06-01" comes before "2025-06-01T09:30" and the second
  // record is listed first. "outbound" is not "out" and gets no arrow. An empty subject falls back
  // to the text, just as a null one does. The numeric title that the board refuses is printed
  // here, and 1.5 is rounded to $2.
  EXPECT_EQ(cl::show(p, "d"),
            "42  [None]  $2\n"
            "None, None  \n"
            "next: -   close: -\n"
            "\n"
            "  2025-06-01    sms      Zoë said ok\n"
            "  2025-06-01T09:30    linkedin-dm " +
                std::string(70, 'x'));
  EXPECT_EQ(failure([&] { cl::show(p, "nope"); }), "PipelineError: No deal nope");
  // The deal is looked up first, so an unknown id gives the readable error above even in a
  // pipeline without contacts; only a deal that is found leads on to this KeyError.
  EXPECT_EQ(failure([] { cl::show(P(R"({"deals": [{"id": "d"}]})"), "d"); }), "KeyError: 'contacts'");
  EXPECT_EQ(failure([] { cl::show(P(R"({"deals": [{"id": "d", "contact_id": "c"}], "contacts": []})"), "d"); }),
            "KeyError: 'title'");
  // With the subject and the text both null there is nothing to shorten, and the view raises
  // instead of printing an empty line.
  EXPECT_EQ(failure([] {
              cl::show(P(R"({"deals": [{"id": "d", "contact_id": "c", "title": "t", "stage": "lead"}], "contacts": [],
                             "activities": [{"id": "a", "deal_id": "d", "date": "2025-01-01", "subject": null,
                                             "text": null, "channel": "note"}]})"),
                       "d");
            }),
            "TypeError: expected string or bytes-like object, got 'NoneType'");
}

}  // namespace
