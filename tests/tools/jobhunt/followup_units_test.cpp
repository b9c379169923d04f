// The follow-up tool's readings and rules as functions: the user's yes, the
// no-pattern over the shadow text, the contact state on chosen days and the
// application items.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "tools/vevazizov/jobs/roduvi_followup.h"

namespace {

using vove::Val;
namespace fu = vevazizov::roduvi_followup;

// Turns an ISO date into the day number that contact_state and application_items take as today,
// using the tool's own parser so that the tests and the rules count days the same way.
int64_t day(const char* iso) { return fu::parse_day(Val(iso), "date"); }

// Checks both halves of the result of parse_yes, the flag and the reason. The reason matters as
// much as the flag, because the record command shows it to the user after "Not recorded:".
TEST(FollowupUnits, ParseYes) {
  // Some replies fit more than one reason and so fix the order of the checks. "can you send it?
  // yes" does not start with yes either, but must be reported as a question. "yes all but one"
  // must get the batch reason. "y" is accepted as a start, so "y, dont send" gets as far as the
  // doubt check, while "yeah" is turned down at the start. Spaces alone count as no reply.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"yes", "explicit yes"},
      {" Yes, send it. ", "explicit yes"},
      {"yes 100%", "explicit yes"},
      {"   ", "no reply recorded"},
      {"can you send it? yes", "a question is not a yes"},
      {"yeah", "the reply must start with \"yes\""},
      {"sí", "the reply must start with \"yes\""},
      {"yes all but one", "one yes covers one message; ask again for each"},
      {"yes, send them", "one yes covers one message; ask again for each"},
      {"y, dont send", "the reply has a condition or a doubt in it"},
      {"yes - not now", "the reply has a condition or a doubt in it"},
  };
  for (const auto& [text, reason] : cases) {
    const auto [ok, why] = fu::parse_yes(text);
    EXPECT_EQ(why, reason) << text;
    // The flag is derived from the reason: only "explicit yes" may come with true. A reply refused
    // with the right words but a true flag would fail here.
    EXPECT_EQ(ok, reason == "explicit yes") << text;
  }
}

// search_i ignores case but returns the words as they stand in the searched text, so "NOT
// INTERESTED" comes back in capitals. No match is an empty optional, which value_or turns into the
// empty string used in the table.
TEST(FollowupUnits, NoPatternOverTheShadow) {
  // The accented rows guard the position of the hit. In "C'est notée, not now" the é takes two
  // bytes in UTF-8, so a cut that counted letters and bytes differently would return shifted text.
  // The "not" inside "notée" must not count as a hit either.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Thanks, but we are Not Hiring right now.", "Not Hiring"},
      {"NOT INTERESTED, sorry", "NOT INTERESTED"},
      {"C'est notée, not now", "not now"},
      {"La position notée", ""},
      {"Please don’t contact me", ""},  // typographic apostrophe: no match of the do-not words
      {"please don't hesitate to write", "please don't"},
  };
  for (const auto& [text, hit] : cases)
    EXPECT_EQ(fu::search_i(fu::Pattern::NO, text).value_or(""), hit) << text;
  EXPECT_EQ(fu::search_i(fu::Pattern::DNC, "2025-01-01: DO NOT CONTACT").value_or(""), "DO NOT CONTACT");
  // The interview words have to stand as whole words: "coffeehouse" begins with "coffee" but must
  // not match, while "Coffee with Ann" does.
  EXPECT_FALSE(fu::search_i(fu::Pattern::INTERVIEW, "coffeehouse visit"));
  EXPECT_EQ(fu::search_i(fu::Pattern::INTERVIEW, "Coffee with Ann").value_or(""), "Coffee");
}

// The field threads holds JSON text that is put between the brackets of the pipeline's thread
// list, so an empty string means no threads. An empty due means that the state carries no day.
struct StateCase {
  std::string name, threads, today, state, reason, due;
};

// Walks one contact through the states the rules can give, choosing days on or next to the limits:
// 3 days to the first follow-up, 7 to the second and 21 days of silence at most.
TEST(FollowupUnits, ContactState) {
  // Builds a sent message. The extra text goes in just before the closing brace, so it must start
  // with a comma.
  auto out = [](const char* d, const char* extra = "") {
    return std::string(R"({"date": ")") + d + R"(", "direction": "out", "text": "x")" + extra + "}";
  };
  auto in = [](const char* d) { return std::string(R"({"date": ")") + d + R"(", "direction": "in", "text": "ok"})"; };
  // Wraps messages in a thread for contact c1. The extra fields come last and start with a comma;
  // being last is what lets a "status" given there win over "sent".
  auto thread = [](const std::string& msgs, const std::string& more = "") {
    return R"({"contact_id": "c1", "channel": "email", "status": "sent", "messages": [)" + msgs + "]" + more + "}";
  };
  // Two messages on the opening day count as one opening, so the third row is still at follow-up
  // 1. The silence runs from the opening and not from the last message: after a follow-up on
  // 2025-03-16 the next would fall on 2025-03-23, 22 days after 2025-03-01, so the contact is
  // stopped already on 2025-03-17. A next_followup date replaces the computed day: 2025-03-02
  // makes the follow-up due two days before 2025-03-04.
  const std::vector<StateCase> cases = {
      {"no thread", "", "2025-03-01", "none", "no conversation yet", ""},
      {"opening waits", thread(out("2025-03-01")), "2025-03-03", "waiting", "follow-up 1 of 2 due 2025-03-04", "2025-03-04"},
      {"first follow-up due", thread(out("2025-03-01") + "," + out("2025-03-01T18:00")), "2025-03-04", "due",
       "follow-up 1 of 2: opened 2025-03-01, no reply", "2025-03-04"},
      {"second after seven days", thread(out("2025-03-01") + "," + out("2025-03-04")), "2025-03-10", "waiting",
       "follow-up 2 of 2 due 2025-03-11", "2025-03-11"},
      {"two sent", thread(out("2025-03-01") + "," + out("2025-03-04") + "," + out("2025-03-11")), "2025-03-12",
       "stopped", "2 follow-ups sent with no reply: stop here", ""},
      {"would land past the limit", thread(out("2025-03-01") + "," + out("2025-03-16")), "2025-03-17", "stopped",
       "the next follow-up would land 22 days into the silence (limit 21): no more", ""},
      {"long silence", thread(out("2025-03-01")), "2025-03-23", "stopped",
       "22 days of silence since 2025-03-01: let it go", ""},
      {"they wrote last", thread(out("2025-03-01") + "," + in("2025-03-02")), "2025-03-20", "your-turn",
       "they replied on 2025-03-02: answer them (no follow-up rules apply)", ""},
      {"drafted opening", thread(out("2025-03-01", R"(, "draft": true)")), "2025-03-02", "draft",
       "first message drafted, waiting for your yes", ""},
      {"invitation", thread(out("2025-03-01"), R"(, "invite": true)"), "2025-03-09", "waiting",
       "LinkedIn invitation pending: no follow-up until they accept", ""},
      {"booked", thread(out("2025-03-01"), R"(, "status": "booked")"), "2025-03-09", "done",
       "chat booked: no follow-ups, prepare for it", ""},
      {"set day moves it", thread(out("2025-03-01"), R"(, "next_followup": "2025-03-02")"), "2025-03-02", "due",
       "follow-up 1 of 2: opened 2025-03-01, no reply", "2025-03-02"},
      {"declined", thread(out("2025-03-01"), R"(, "status": "declined")"), "2025-03-02", "stopped",
       "said no (email thread declined): never message again", ""},
  };
  for (const StateCase& c : cases) {
    // A later duplicate key replaces the earlier one, as the JSON reader does.
    Val p = vove::loads(R"({"roles": [], "contacts": [{"id": "c1", "name": "Ann"}], "threads": [)" + c.threads + "]}");
    const Val s = fu::contact_state(p, Val("c1"), day(c.today.c_str()));
    EXPECT_EQ(vove::S(s, "state"), c.state) << c.name;
    EXPECT_EQ(vove::S(s, "reason"), c.reason) << c.name;
    EXPECT_EQ(vove::S(s, "due"), c.due) << c.name;
  }
}

// Checks which roles give an item, who is named in it and in what order. On 2025-03-10, r1 has
// waited 11 days since 2025-02-27 and gets a check-in. r3 has waited only 9 days and gives
// nothing, and r4 is withdrawn, so its past next_date is ignored. r2 had its coffee the day
// before, which calls for a thank-you.
TEST(FollowupUnits, ApplicationItems) {
  Val p = vove::loads(R"({"roles": [
      {"id": "r2", "company": "Acme", "title": "Dev", "stage": "interview", "next_step": "Coffee with Ann",
       "next_date": "2025-03-09"},
      {"id": "r1", "company": "ACME", "title": "Lead", "stage": "applied", "applied": "2025-02-27"},
      {"id": "r3", "company": "Beta", "title": "Ops", "stage": "applied", "applied": "2025-03-01"},
      {"id": "r4", "company": "Gone", "title": "X", "stage": "withdrawn", "next_date": "2025-03-01"}],
    "contacts": [{"id": "c0", "name": "No", "company": "acme", "do_not_contact": true},
                 {"id": "c1", "name": "Ann", "company": "acme"}],
    "threads": []})");
  const Val items = fu::application_items(p, day("2025-03-10"));
  std::vector<std::string> what;
  for (const Val& it : vove::iter(items)) what.push_back(vove::S(it, "what"));
  // Comparing whole lists checks the number and the order as well as the text: the check-in for r1
  // comes first although r2 stands before it in the pipeline.
  EXPECT_EQ(what, (std::vector<std::string>{
                      "applied 2025-02-27 (11 days, no news): one check-in to Ann (template application-check-in)",
                      "Coffee with Ann was yesterday: send the thank-you today (template after-coffee)"}));
  // Companies match without regard to case, so both contacts at "acme" fit "ACME". The first one,
  // c0, is marked do not contact, so the check-in must go to c1.
  EXPECT_EQ(vove::S((*items.l)[0], "contact_id"), "c1");
}

// Compares records_with to a plain walk over the list, so no expected result is written out by
// hand. A faster lookup must return the same records in the same order.
TEST(FollowupUnits, IndexedLookupsMatchAWalk) {
  // Large enough for the index: ids of mixed kinds, some equal across kinds
  // (1, 1.0 and true), some missing.
  std::string threads, contacts;
  const char* ids[] = {"1", "1.0", "true", "\"1\"", "null", "2", "\"c2\"", "2.5"};
  // The contact id changes with each record and the role id after every eight, so all 64 pairs of
  // ids occur within 200 records. Record 10, for example, gets contact_id true (10 % 8 = 2) and
  // role_id 1.0 (10 / 8 = 1).
  for (int i = 0; i < 200; ++i) {
    const std::string id = ids[i % 8];
    threads += std::string(i ? "," : "") + R"({"contact_id": )" + id + R"(, "role_id": )" + ids[(i / 8) % 8] +
               R"(, "n": )" + std::to_string(i) + "}";
    contacts += std::string(i ? "," : "") + R"({"id": )" + id + R"(, "n": )" + std::to_string(i) + "}";
  }
  Val p = vove::loads(R"({"roles": [], "contacts": [)" + contacts + R"(], "threads": [)" + threads + "]}");
  for (const char* id : ids) {
    const Val v = vove::loads(id);
    // The same thread list is searched by two different keys, so a lookup that remembered results
    // per list and forgot the key would be caught.
    for (const auto& [list, key] : {std::pair{"threads", "contact_id"}, std::pair{"threads", "role_id"},
                                    std::pair{"contacts", "id"}}) {
      std::vector<std::string> walk, got;
      // The walk decides with peq, under which 1, 1.0 and true are equal. A search for any of
      // these three contact ids therefore finds 75 records, 25 of each kind.
      for (const Val& r : vove::iter(vove::get(p, list)))
        if (fu::peq(vove::get(r, key), v)) walk.push_back(vove::S(r, "n"));
      for (const Val& r : fu::records_with(p, list, key, v)) got.push_back(vove::S(r, "n"));
      // The field n is the record's position and is unique within its list, so equal lists of n
      // mean the same records in the same order and not just equally many.
      EXPECT_EQ(got, walk) << list << " " << key << " " << id;
    }
  }
}

}  // namespace
