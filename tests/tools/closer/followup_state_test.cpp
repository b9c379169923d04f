// Where a contact stands in the follow-up sequence: the stop, booking and
// turn rules in their order, gaps with weekends skipped, the limit and the
// 30-day window, and the due report's order.
#include <gtest/gtest.h>

#include "closer_util.h"
#include "runtime/datetime.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/followup.h"

namespace {

using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;
namespace fu = vevazizov::closer_followup;

// One contact "ann" with the given extra contact fields, deals and activities
// (each activity written as date, type, direction and text).
struct Act {
  std::string date, type, direction, text = "";
  // Left at ann in all rows but one, which logs a reply and a meeting for bo to show that they
  // don't touch ann's state.
  std::string contact = "ann";
};

std::string act_json(const Act& a, int n) {
  // Only the text is escaped, which lets a reply carry a line break. The other fields are pasted
  // in raw and must stay free of quotes and backslashes.
  return R"({"id": "a)" + std::to_string(n) + R"(", "date": ")" + a.date + R"(", "contact_id": ")" + a.contact +
         R"(", "channel": "email", "type": ")" + a.type + R"(", "direction": ")" + a.direction + R"(", "text": )" +
         vove::dumps(Val(a.text), {}, 0) + R"(, "approval": "yes"})";
}

// contact_extra lands straight after ann's email value, so it has to start with a comma.
// suppression is pasted between the list's brackets and brings its own quotes. Stages become deals
// of ann alone, and each carries a lost_reason whatever its stage.
Val pipeline(const std::vector<Act>& acts, const std::vector<std::string>& stages = {},
             const std::string& contact_extra = "", const std::string& suppression = "") {
  std::string a, d;
  // Ids count from a1 in the order given and the log keeps that order, so a row can list records
  // out of date order on purpose.
  for (size_t i = 0; i < acts.size(); i++) a += (i ? ", " : "") + act_json(acts[i], int(i + 1));
  for (size_t i = 0; i < stages.size(); i++)
    d += std::string(i ? ", " : "") + R"({"id": "d)" + std::to_string(i) + R"(", "contact_id": "ann", "stage": ")" +
         stages[i] + R"(", "lost_reason": "x"})";
  return P(R"({"me": {}, "contacts": [{"id": "ann", "name": "Ann Lee", "company": "Acme", "email": "ann@acme.com")" +
           contact_extra + R"(}, {"id": "bo", "name": "Bo", "email": "bo@x.io"}], "deals": [)" + d +
           R"(], "activities": [)" + a + R"(], "suppression": [)" + suppression + "]}");
}

std::int64_t day(const char* iso) { return cl::date_fromiso(std::string(iso)); }

struct Case {
  std::string name;
  Val pipeline;
  std::string today;
  std::string state, why;
  // The defaults are checked as well: a row that leaves them out expects a count of 0 and no next
  // or due. The row with the newer reply expects sent 0 although one follow-up is in its log.
  std::int64_t sent = 0;
  std::optional<std::int64_t> next = std::nullopt;
  std::optional<std::string> due = std::nullopt;
};

const Act OPEN_MON{"2025-01-06", "opening", "out"};

// Gaps run in calendar days, and a due day that falls on a weekend moves to Monday. The opening on
// Friday 2025-01-03 plus two days is Sunday the 5th, so follow-up 1 is due on the 6th; from Monday
// the 6th it is Wednesday the 8th. The third gap is four days, from Friday the 10th to Tuesday the
// 14th.
TEST(FollowupState, Rules) {
  const std::string limit = "3 follow-ups sent, no reply: that is the limit";
  // Day 30 still counts: 2025-01-06 plus 30 days is 2025-02-05, where follow-up 1 is due, and one
  // day later the contact is stopped. A follow-up on 2025-02-04 stops the contact that same day,
  // because the next due day would land past 2025-02-05.
  const std::string window = "30 days since the opening with no reply";
  // Rows where two rules meet fix which one wins. A no beats an open deal and counts even when it
  // came before the opening. A lost deal stops ann when the only other deal is won, yet an open
  // proposal beside it means booked. Within one day a record without a time sorts before one with
  // a time: the reply on 2025-01-06 is older than the opening at 15:00, so ann is waiting and it
  // isn't your turn.
  const std::vector<Case> cases = {
      {"nothing logged", pipeline({}), "2025-01-06", "not-started", "no opening email yet (/prospector sends it)"},
      {"opening logged as inbound", pipeline({{"2025-01-06", "opening", "in"}}), "2025-01-06", "not-started",
       "no opening email yet (/prospector sends it)"},
      {"friday opening skips the weekend", pipeline({{"2025-01-03", "opening", "out"}}), "2025-01-03", "waiting",
       "follow-up 1 of 3 is due 2025-01-06", 0, 1, "2025-01-06"},
      {"due on its day", pipeline({OPEN_MON}), "2025-01-08", "due", "follow-up 1 of 3", 0, 1, "2025-01-08"},
      {"third gap is four days",
       pipeline({OPEN_MON, {"2025-01-08", "followup", "out"}, {"2025-01-10", "followup", "out"}}), "2025-01-14",
       "due", "follow-up 3 of 3", 2, 3, "2025-01-14"},
      {"limit after the third",
       pipeline({OPEN_MON, {"2025-01-08", "followup", "out"}, {"2025-01-10", "followup", "out"},
                 {"2025-01-14", "followup", "out"}}),
       "2025-01-14", "stopped", limit, 3},
      {"thirty days is inside", pipeline({OPEN_MON}), "2025-02-05", "due", "follow-up 1 of 3", 0, 1, "2025-01-08"},
      {"thirty-one days is out", pipeline({OPEN_MON}), "2025-02-06", "stopped", window},
      {"next due beyond the window", pipeline({OPEN_MON, {"2025-02-04", "followup", "out"}}), "2025-02-04", "stopped",
       window, 1},
      {"their reply is newer",
       pipeline({OPEN_MON, {"2025-01-08", "followup", "out"}, {"2025-01-09", "reply", "in", "Sure,\nlet's talk"}}),
       "2025-01-09", "your-turn", "they replied 2025-01-09: Sure,\nlet's talk"},
      {"reply excerpt cut at 80", pipeline({OPEN_MON, {"2025-01-07", "reply", "in", std::string(90, 'x')}}),
       "2025-01-09", "your-turn", "they replied 2025-01-07: " + std::string(80, 'x')},
      {"our answer later the same day",
       pipeline({OPEN_MON, {"2025-01-08", "followup", "out"}, {"2025-01-09", "reply", "in", "ok"},
                 {"2025-01-09T10:00", "followup", "out"}}),
       "2025-01-09", "waiting", "follow-up 3 of 3 is due 2025-01-13", 2, 3, "2025-01-13"},
      {"plain-day reply sorts before a timed opening",
       pipeline({{"2025-01-06T15:00", "opening", "out"}, {"2025-01-06", "reply", "in", "hi"}}), "2025-01-06",
       "waiting", "follow-up 1 of 3 is due 2025-01-08", 0, 1, "2025-01-08"},
      {"a no stops even with an open deal",
       pipeline({OPEN_MON, {"2025-01-07", "reply", "in", "no thanks, we went with another vendor"}}, {"contacted"}),
       "2025-01-09", "stopped", "they said no on 2025-01-07"},
      {"a no before the opening counts", pipeline({{"2025-01-01", "note", "in", "not interested"}, OPEN_MON}),
       "2025-01-06", "stopped", "they said no on 2025-01-01"},
      {"notes in capitals stop", pipeline({OPEN_MON}, {}, R"(, "notes": "DO NOT CONTACT since 2025-01-02")"),
       "2025-01-06", "stopped", "do not contact"},
      {"notes in lower case do not", pipeline({OPEN_MON}, {}, R"(, "notes": "do not contact")"), "2025-01-06",
       "waiting", "follow-up 1 of 3 is due 2025-01-08", 0, 1, "2025-01-08"},
      {"flag stops", pipeline({OPEN_MON}, {}, R"(, "do_not_contact": true)"), "2025-01-06", "stopped",
       "do not contact"},
      {"suppressed address", pipeline({OPEN_MON}, {}, "", R"(" ANN@acme.com")"), "2025-01-06", "waiting",
       "follow-up 1 of 3 is due 2025-01-08", 0, 1, "2025-01-08"},
      {"suppressed address in other case", pipeline({OPEN_MON}, {}, "", R"("ANN@ACME.COM")"), "2025-01-06",
       "stopped", "do not contact"},
      {"lost beside won, none open", pipeline({OPEN_MON}, {"lost", "won"}), "2025-01-06", "stopped",
       "deal lost: /win-back decides if and when to try again"},
      {"lost beside an open proposal", pipeline({OPEN_MON}, {"lost", "proposal"}), "2025-01-06", "booked",
       "call booked: no more follow-ups"},
      {"won", pipeline({OPEN_MON}, {"won", "contacted"}), "2025-01-06", "booked",
       "customer: deal won, nothing to chase"},
      {"meeting before the opening", pipeline({{"2025-01-01", "meeting", "out"}, OPEN_MON}), "2025-01-06", "booked",
       "call booked: no more follow-ups"},
      {"another contact's records never count",
       pipeline({OPEN_MON, {"2025-01-07", "reply", "in", "not interested", "bo"},
                 {"2025-01-07", "meeting", "out", "", "bo"}}),
       "2025-01-06", "waiting", "follow-up 1 of 3 is due 2025-01-08", 0, 1, "2025-01-08"},
  };
  for (const Case& c : cases) {
    const fu::State s = fu::contact_state(c.pipeline, "ann", day(c.today.c_str()));
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.why, c.why) << c.name;
    EXPECT_EQ(s.sent, c.sent) << c.name;
    EXPECT_EQ(s.next, c.next) << c.name;
    EXPECT_EQ(s.due, c.due) << c.name;
    EXPECT_EQ(s.id, "ann");
    EXPECT_EQ(vove::repr(s.name), "'Ann Lee'");
  }
}

TEST(FollowupState, FailuresAndDayParsing) {
  EXPECT_THROW(fu::contact_state(pipeline({}), "zed", 0), fu::FollowupError);
  try {
    // The call above proves that it throws; this one only reads the message, and would pass
    // silently if nothing were thrown.
    fu::contact_state(pipeline({}), "zed", 0);
  } catch (const fu::FollowupError& e) {
    EXPECT_STREQ(e.what(), "No contact zed");
  }
  using closer_test::failure;
  // A contact without a name fails even with nothing logged, and the error keeps Python's form,
  // the type first and then the missing key.
  EXPECT_EQ(failure([] { fu::contact_state(P(R"({"contacts": [{"id": "ann"}], "deals": [], "activities": []})"), "ann", 0); }),
            "KeyError: 'name'");
  EXPECT_EQ(failure([] {
              // An opening whose date can't be parsed raises an error instead of being skipped.
              fu::contact_state(pipeline({{"2025-13-01", "opening", "out"}}), "ann", 0);
            }),
            "ValueError: month must be in 1..12");
  EXPECT_EQ(fu::day_of(Val("2025-01-06T15:00")), day("2025-01-06"));
  EXPECT_EQ(failure([] { fu::day_of(Val(3)); }), "TypeError: expected string or bytes-like object, got 'int'");
  EXPECT_EQ(failure([] { fu::day_of(Val("Jan 6")); }), "ValueError: Invalid isoformat string: 'Jan 6'");
}

TEST(FollowupState, DueReportOrderMatchesOneByOne) {
  // Byte order of names inside a state; equal names keep pipeline order; the
  // indexed report gives what contact_state gives for each contact.
  Val p = P(R"({"me": {}, "contacts": [
      {"id": "c1", "name": "adam"}, {"id": "c2", "name": "Zoe"}, {"id": "c3", "name": "Anna"},
      {"id": "c4", "name": "Ann", "company": "First"}, {"id": "c5", "name": "Ann", "company": "Second"},
      {"id": "c6", "name": "Cy"}],
    "deals": [{"id": "d6", "contact_id": "c6", "stage": "won"}],
    "activities": [
      {"id": "a1", "date": "2025-01-06", "contact_id": "c1", "type": "opening", "direction": "out"},
      {"id": "a2", "date": "2025-01-06", "contact_id": "c2", "type": "opening", "direction": "out"},
      {"id": "a3", "date": "2025-01-07T10:00", "contact_id": "c3", "type": "reply", "direction": "in", "text": "hi"},
      {"id": "a4", "date": "2025-01-06", "contact_id": "c3", "type": "opening", "direction": "out"}],
    "suppression": []})");
  // On the 8th the openings of the 6th are two days old, so c1 and c2 are due. c3 comes out as
  // your-turn although its reply is listed before its opening, which shows that dates decide and
  // not log order.
  const std::vector<fu::State> report = fu::due_report(p, day("2025-01-08"));
  std::vector<std::string> got;
  for (const fu::State& s : report) {
    got.push_back(s.state + " " + s.id);
    const fu::State one = fu::contact_state(p, s.id, day("2025-01-08"));
    EXPECT_EQ(one.why, s.why);
  }
  // Capital Z sorts before small a in byte order, so Zoe (c2) leads adam (c1); c4 and c5 share the
  // name Ann and stay as listed.
  EXPECT_EQ(vove::join(got, ","), "due c2,due c1,your-turn c3,booked c6,not-started c4,not-started c5");
  // me and suppression are absent here, and the report still comes back empty instead of failing.
  EXPECT_TRUE(fu::due_report(P(R"({"contacts": [], "deals": [], "activities": []})"), 0).empty());
}

}  // namespace
