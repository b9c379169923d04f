// win-back/winback: the judgement of a deal in process (its rules in their
// order, the waits, the reason kinds, the list's order), the drafts and the
// recording, and the tool through the real binary with every refusal
// leaving the pipeline byte for byte.
#include "tools/vevazizov_closer/winback.h"

#include <gtest/gtest.h>

#include "closer_util.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
using zt::CliCase;
using zt::contains;
using zt::exact;
namespace cl = vevazizov::closer;
namespace wb = vevazizov::closer_winback;

// Days are plain numbers, so the waits in the cases below can be checked by subtracting one day
// from another. The helper takes a bare ISO date and stands for the "today" handed to the
// judgement.
std::int64_t day(const char* iso) { return cl::date_fromiso(std::string(iso)); }

// Contacts: ann (an address), bo (do not contact), cy (suppressed), dee (no
// address, no company). `deals` and `acts` are JSON list items.
Val pipeline(const std::string& deals, const std::string& acts, const std::string& me = R"({"name": "Mo Diaz"})") {
  // Both list arguments are pasted raw between the brackets: an empty string gives an empty list,
  // and a caller with several items has to join them with commas. `me` can be any JSON object, and
  // "{}" gives a sender without a name. The suppression entry is lower case while cy's address has
  // capitals, so the suppressed case passes only when the two are matched without regard to case.
  return P(R"({"version": 1, "me": )" + me + R"(,
    "contacts": [{"id": "ann", "name": "Ann Lee", "email": "ann@acme.io"},
      {"id": "bo", "name": "Bo Chan", "email": "bo@x.io", "do_not_contact": true},
      {"id": "cy", "name": "Cy Ray", "email": "CY@x.io"},
      {"id": "dee", "name": "Dee  Fox"}],
    "deals": [)" +
           deals + R"(], "activities": [)" + acts + R"(], "suppression": ["cy@x.io"]})");
}

// `more` is pasted straight after the reason, so it must start with its own comma, as the revisit
// cases do. The title has capitals on purpose: the drafts are expected to show it in lower case.
// The fixed created date matters as well, because it is the loss date when a deal has no activity.
std::string deal(const std::string& id, const std::string& stage, const std::string& reason,
                 const std::string& more = "", const std::string& contact = "ann") {
  // An empty reason becomes JSON null, not an empty string. A given reason goes through dumps and
  // may hold quotes, while the id, stage and contact are pasted unescaped and must stay simple
  // words.
  return R"({"id": ")" + id + R"(", "contact_id": ")" + contact + R"(", "title": "Website Refresh", "stage": ")" +
         stage + R"(", "value": 100, "created": "2024-01-10", "lost_reason": )" +
         (reason.empty() ? std::string("null") : vove::dumps(Val(reason), {}, 0)) + more + "}";
}

// Shared by the tests in this binary and never reset, so an activity's id depends on what ran
// before it. A test that checks an id must work it out from this counter and not write a fixed
// number.
int g_act = 0;
std::string act(const std::string& date, const std::string& type, const std::string& direction,
                const std::string& text = "", const std::string& deal_id = "d", const std::string& contact = "ann") {
  // An empty deal id is written as null, which makes an activity that belongs to the contact but
  // to no deal. The reply cases use this to show that a reply counts without naming the deal.
  return R"({"id": "a)" + std::to_string(++g_act) + R"(", "date": ")" + date + R"(", "contact_id": ")" + contact +
         R"(", "deal_id": )" + (deal_id.empty() ? std::string("null") : "\"" + deal_id + "\"") +
         R"(, "channel": "email", "type": ")" + type + R"(", "direction": ")" + direction + R"(", "text": )" +
         vove::dumps(Val(text), {}, 0) + "}";
}

std::string lost_act(const std::string& date, const std::string& reason) {
  // The "-> lost" in the text marks the move that dates the loss. The reason written here may
  // differ from the deal's own: many cases pass "x" and still expect the deal's lost_reason in the
  // message.
  return act(date, "stage", "out", "proposal -> lost: " + reason);
}

TEST(WinbackParts, ReasonKinds) {
  // The overlapping reasons fix the order of the rules. Price together with timing gives timing,
  // and "no budget right now, maybe later" does too, so timing is tried before budget. "our
  // fallback plan" names no time and still counts as timing, so matching is loose and goes by the
  // letters, not the meaning. What matches nothing, the empty reason included, is undecided.
  const std::pair<std::string, std::string> cases[] = {
      {"went with another agency", "competitor"},
      {"price too high", "budget"},
      {"the price was fine but the timing was off", "timing"},
      {"no budget right now, maybe later", "timing"},
      {"our fallback plan", "timing"},
      {"Their nephew builds sites", "competitor"},
      {"went quiet", "undecided"},
      {"no idea", "undecided"},
      {"", "undecided"},
  };
  for (const auto& [reason, kind] : cases) EXPECT_EQ(wb::reason_kind(Val(reason)), kind) << reason;
  // A reason that is not a string is undecided as well and raises no error.
  EXPECT_EQ(wb::reason_kind(Val(5)), "undecided");
}

TEST(WinbackParts, Assess) {
  struct Case {
    std::string name;
    Val pipeline;
    std::string today, verdict, why;
    // Stays None where the verdict carries no reason kind: the never and skip cases, and the wait
    // after an answered win-back. Only a deal judged by its reason or as quiet gets a kind.
    Val kind = Val();
  };
  // Used for both the deal and its stage activity, so the two cannot drift apart in the 180-day
  // cases.
  const std::string agency = "went with another agency";
  // The waits are checked on both sides of their edge, and the last day is included. A competitor
  // loss on 2024-03-01 plus 180 days is 2024-08-28: the 27th is still later, the 28th is ready.
  // Budget, timing and undecided wait 60 days, so the same loss opens on 2024-04-30. A revisit
  // date replaces the wait both ways: one still to come holds back an old loss, and one that has
  // come opens a deal lost only 11 days before.
  const std::vector<Case> cases = {
      {"competitor: later until 180 days", pipeline(deal("d", "lost", agency), lost_act("2024-03-01", agency)),
       "2024-08-27", "later", "lost 2024-03-01 (went with another agency); try from 2024-08-28", Val("competitor")},
      {"competitor: ready on the 180th day", pipeline(deal("d", "lost", agency), lost_act("2024-03-01T10:00", agency)),
       "2024-08-28", "ready", "lost 180 days ago: went with another agency", Val("competitor")},
      {"budget: 60 days", pipeline(deal("d", "lost", "price too high"), lost_act("2024-03-01", "price too high")),
       "2024-04-29", "later", "lost 2024-03-01 (price too high); try from 2024-04-30", Val("budget")},
      {"budget: ready", pipeline(deal("d", "lost", "price too high"), lost_act("2024-03-01", "price too high")),
       "2024-04-30", "ready", "lost 60 days ago: price too high", Val("budget")},
      {"the last stage move into lost counts",
       pipeline(deal("d", "lost", "busy"), lost_act("2024-01-01", "x") + "," +
                                               act("2024-02-01", "stage", "out", "lost -> contacted") + "," +
                                               lost_act("2024-03-01", "busy") + "," + act("2024-03-05", "note", "out")),
       "2024-04-29", "later", "lost 2024-03-01 (busy); try from 2024-04-30", Val("timing")},
      {"no stage activity: the last touch", pipeline(deal("d", "lost", ""), act("2024-02-10", "note", "out")),
       "2024-04-10", "ready", "lost 60 days ago: ", Val("undecided")},
      {"no activity at all: the day it was created", pipeline(deal("d", "lost", "no reply"), ""), "2024-03-10", "ready",
       "lost 60 days ago: no reply", Val("undecided")},
      {"a reason that forbids it", pipeline(deal("d", "lost", "Not Interested at all"), lost_act("2023-01-01", "x")),
       "2024-06-01", "never", "lost: Not Interested at all"},
      {"a revisit date to come beats the wait",
       pipeline(deal("d", "lost", "price", R"(, "revisit": "2024-09-01")"), lost_act("2023-01-01", "price")),
       "2024-06-01", "later", "they asked to revisit on 2024-09-01", Val("budget")},
      {"a revisit date that has come beats the wait",
       pipeline(deal("d", "lost", "price", R"(, "revisit": "2024-05-01")"), lost_act("2024-04-20", "price")),
       "2024-05-01", "ready", "revisit date 2024-05-01 has come (price)", Val("budget")},
      {"do not contact, even a customer", pipeline(deal("d", "won", "", "", "bo"), ""), "2024-06-01", "never",
       "do not contact"},
      {"suppressed address", pipeline(deal("d", "lost", "price", "", "cy"), ""), "2024-06-01", "never",
       "do not contact"},
      {"a no on any deal",
       pipeline(deal("d", "lost", "price"), act("2023-05-01", "reply", "in", "Not interested, thanks", "other")),
       "2024-06-01", "never", "they said no"},
      {"a customer", pipeline(deal("d", "won", ""), ""), "2024-06-01", "skip", "customer"},
      {"one win-back without reply is the limit",
       pipeline(deal("d", "contacted", ""), act("2024-05-02T09:30", "winback", "out", "hi")), "2025-06-01", "never",
       "a win-back already went on 2024-05-02 with no reply: one is the limit"},
      {"a reply on the same day but earlier is no reply",
       pipeline(deal("d", "contacted", ""),
                act("2024-05-02T09:30", "winback", "out", "hi") + "," + act("2024-05-02", "reply", "in", "ok", "")),
       "2025-06-01", "never", "a win-back already went on 2024-05-02 with no reply: one is the limit"},
      {"after a reply: wait 90 days",
       pipeline(deal("d", "lost", "price"), act("2024-05-02", "winback", "out", "hi") + "," +
                                                act("2024-05-03", "reply", "in", "maybe in autumn", "")),
       "2024-07-30", "later", "win-back on 2024-05-02; wait until 2024-07-31"},
      {"after a reply and 90 days: judged as lost again",
       pipeline(deal("d", "lost", "price"), lost_act("2024-01-01", "price") + "," +
                                                act("2024-05-02", "winback", "out", "hi") + "," +
                                                act("2024-05-03", "reply", "in", "maybe in autumn", "")),
       "2024-07-31", "ready", "lost 212 days ago: price", Val("budget")},
      {"quiet open deal",
       pipeline(deal("d", "contacted", ""), act("2024-04-01", "followup", "out") + "," +
                                                act("2024-04-05", "followup", "out") + "," +
                                                act("2024-05-02", "followup", "out", "", "other")),
       "2024-06-01", "ready", "quiet 57 days after the last follow-up", Val("undecided")},
      {"quiet from the deal's own last touch, the contact's follow-ups on any deal",
       pipeline(deal("d", "contacted", ""), act("2024-04-01", "followup", "out", "", "other") + "," +
                                                act("2024-04-05", "followup", "out", "", "") + "," +
                                                act("2024-05-02", "followup", "out")),
       "2024-06-01", "ready", "quiet 30 days after the last follow-up", Val("undecided")},
      {"29 days is not quiet",
       pipeline(deal("d", "contacted", ""), act("2024-04-01", "followup", "out") + "," +
                                                act("2024-04-05", "followup", "out") + "," +
                                                act("2024-05-03", "followup", "out")),
       "2024-06-01", "skip", "still active"},
      {"two follow-ups are not enough",
       pipeline(deal("d", "contacted", ""),
                act("2024-04-01", "followup", "out") + "," + act("2024-04-05", "followup", "out")),
       "2024-06-01", "skip", "still active"},
  };
  // The later cases fix which rule wins. Do not contact comes before customer, since bo's won deal
  // is never and not skip. A refusal on another deal of the same contact also blocks this one. An
  // unanswered win-back blocks for good, even a year on; an answered one sends the deal back to
  // the ordinary judgement after 90 days, so a win-back on 2024-05-02 waits until 2024-07-31.
  for (const Case& c : cases) {
    // Quiet open deals mix two scopes. The three follow-ups are counted over the contact's deals,
    // but the 30 days run from this deal's own last touch. With follow-ups on 2024-04-01 and
    // 2024-04-05 here and one on 2024-05-02 elsewhere, the count reaches three and the quiet time
    // is still 57 days, measured from 2024-04-05.
    const Val d = vove::get(c.pipeline, "deals").l->at(0);
    // The time of day matters for replies, though the waits use whole days. A reply dated
    // 2024-05-02 with no time counts as before a win-back sent at 09:30 that day, so it does not
    // answer it and the verdict stays never.
    const wb::Assessment a = wb::assess(c.pipeline, d, day(c.today.c_str()));
    EXPECT_EQ(a.verdict, c.verdict) << c.name;
    EXPECT_EQ(a.why, c.why) << c.name;
    // Compared as repr text, so that a missing kind and a kind word can be told apart and a
    // mismatch prints readably.
    EXPECT_EQ(vove::repr(a.kind), vove::repr(c.kind)) << c.name;
    // The list judges every deal the same way as one at a time.
    const std::vector<wb::Row> rows = wb::candidates(c.pipeline, day(c.today.c_str()));
    // Must be an ASSERT, because the next check reads the first row. It also shows that candidates
    // drops nothing: never and skip deals still get a row here, and it is the list command that
    // leaves customers out.
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].verdict + ": " + rows[0].why, c.verdict + ": " + c.why) << c.name;
  }
  // The deal passed in is parsed apart from the pipeline, so lost_on has to find its activities by
  // id. The hour in the activity's date is cut off and only the day comes back.
  EXPECT_EQ(wb::lost_on(pipeline(deal("d", "lost", "x"), lost_act("2024-03-01T08:00", "x")), P(deal("d", "lost", "x"))),
            day("2024-03-01"));
}

TEST(WinbackParts, CandidatesOrder) {
  // These deals have no activities, so the created date is the loss date. From 2024-01-01 to
  // 2024-06-01 is 152 days, well past the 60-day wait for a price reason.
  auto d = [](const std::string& id, const std::string& stage, int value, const std::string& contact = "ann") {
    return R"({"id": ")" + id + R"(", "contact_id": ")" + contact + R"(", "title": ")" + id + R"(", "stage": ")" +
           stage + R"(", "value": )" + std::to_string(value) + R"(, "created": "2024-01-01", "lost_reason": "price"})";
  };
  // The input order is far from the expected one, so an unsorted list cannot pass. Deal l is
  // written out by hand because it needs a later created date, 12 days before the judged day, and
  // the value true, which the sorting has to accept without an error.
  const Val p = pipeline(d("w", "won", 9) + "," + d("n", "lost", 5, "bo") + "," + d("r1", "lost", 10) + "," +
                             d("r2", "lost", 20) + "," + d("r3", "lost", 20) + "," +
                             R"({"id": "l", "contact_id": "ann", "title": "l", "stage": "lost", "value": true,
                               "created": "2024-05-20", "lost_reason": "price"})",
                         "");
  std::vector<std::string> got;
  for (const wb::Row& r : wb::candidates(p, day("2024-06-01"))) got.push_back(r.verdict + " " + r.id);
  // Verdicts are grouped as ready, later, never, skip. Inside a group the higher value comes
  // first, and equal values keep their order in the pipeline: r2 and r3 both have 20 and stay as
  // given, ahead of r1 with 10.
  EXPECT_EQ(got, (std::vector<std::string>{"ready r2", "ready r3", "ready r1", "later l", "never n", "skip w"}));
  // A pipeline without a deals key is an error and does not count as an empty list.
  EXPECT_EQ(failure([] { wb::candidates(P(R"({"contacts": []})"), 0); }), "KeyError: 'deals'");
}

TEST(WinbackParts, DraftsAndRecording) {
  // Lost on 2024-01-01 with a 60-day wait, so drafting opens on 2024-03-01. The draft must quote
  // the deal's reason and not the "x" in the activity.
  const Val spring = pipeline(deal("d", "lost", "busy until the Spring"), lost_act("2024-01-01", "x"));
  wb::Draft t = wb::draft(spring, "d", day("2024-06-01"));
  EXPECT_EQ(t.to.s, "ann@acme.io");
  EXPECT_EQ(t.kind, "timing");
  EXPECT_EQ(t.subject, "Checking back in, Ann");
  // The "until the spring" is lifted from the stored reason and put in lower case, as is the
  // title. Greeting and sign-off use only the first word of each name.
  EXPECT_EQ(t.body,
            "Hi Ann, when we spoke you said the timing wasn't right until the spring. Is now any better for website "
            "refresh? If not, no problem at all, just say so and I'll leave it.\n\nMo");
  // The bare case: no address, no sender name and a timing reason without an "until". The
  // recipient is then None, the until phrase drops out of the sentence, and the body ends after
  // the blank line where the name would stand.
  const Val plain = pipeline(deal("d", "lost", "timing", "", "dee"), lost_act("2024-01-01", "x"), "{}");
  t = wb::draft(plain, "d", day("2024-06-01"));
  EXPECT_TRUE(t.to.is_none());
  EXPECT_EQ(t.body,
            "Hi Dee, when we spoke you said the timing wasn't right. Is now any better for website refresh? If not, "
            "no problem at all, just say so and I'll leave it.\n\n");
  // The braces in the reason must not be taken for a template field. This sender has no plan_b, so
  // the draft keeps a visible [fill: plan_b] marker, and record later refuses text that still
  // holds such a marker.
  const Val budget = pipeline(deal("d", "lost", "too expensive {me}"), lost_act("2024-01-01", "x"));
  t = wb::draft(budget, "d", day("2024-06-01"));
  EXPECT_EQ(t.subject, "A smaller way to start, Ann");
  EXPECT_NE(t.body.find("We now have [fill: plan_b], if"), std::string::npos);
  // A competitor loss needs the later day. 180 days from 2024-01-01 end on 2024-06-29, so the
  // 2024-06-01 used above would be refused here.
  t = wb::draft(pipeline(deal("d", "lost", "went with someone else"), lost_act("2024-01-01", "x"),
                         R"({"name": "Mo Diaz", "plan_b": "a {starter} plan"})"),
                "d", day("2024-08-01"));
  EXPECT_EQ(t.subject, "How's it going, Ann?");
  // The braces inside plan_b have to come out as typed: a value put into the template is not
  // expanded a second time.
  t = wb::draft(pipeline(deal("d", "lost", "price"), lost_act("2024-01-01", "x"),
                         R"({"name": "Mo Diaz", "plan_b": "a {starter} plan"})"),
                "d", day("2024-08-01"));
  EXPECT_NE(t.body.find("We now have a {starter} plan, if"), std::string::npos);
  t = wb::draft(pipeline(deal("d", "lost", "no idea"), lost_act("2024-01-01", "x")), "d", day("2024-08-01"));
  EXPECT_EQ(t.subject, "Still on your list, Ann?");
  EXPECT_NE(t.body.find("we talked about website refresh a while back"), std::string::npos);

  // Turns either kind of failure into one text. A WinbackError is a refusal meant for the user and
  // gets its own prefix, while the runtime's Python-style errors are described by failure, so the
  // checks below can tell a refusal from broken data.
  auto refused = [](const std::function<void()>& f) {
    try {
      return failure(f);
    } catch (const wb::WinbackError& e) {
      return std::string("WinbackError: ") + e.what();
    }
  };
  EXPECT_EQ(refused([&] { wb::draft(spring, "nope", 0); }), "WinbackError: No deal nope");
  // The refusal wraps the judgement's own reason, so draft and list give the same explanation.
  // Only 31 of the 60 days have passed here.
  EXPECT_EQ(refused([&] { wb::draft(spring, "d", day("2024-02-01")); }),
            "WinbackError: Not today: lost 2024-01-01 (busy until the Spring); try from 2024-03-01.");
  // A deal that points at a contact id with no entry fails with a TypeError and not with a
  // refusal.
  EXPECT_EQ(refused([&] {
              wb::draft(pipeline(deal("d", "lost", "x", "", "zed"), lost_act("2024-01-01", "x")), "d",
                        day("2024-06-01"));
            }),
            "TypeError: 'NoneType' object is not subscriptable");
  // A name made only of blanks has no first word to greet, so this is an IndexError. The deal also
  // has no lost_reason key, and that does not stop the draft from getting as far as the name.
  EXPECT_EQ(refused([&] {
              wb::draft(P(R"({"contacts": [{"id": "e", "name": "  "}], "suppression": [], "activities": [],
                "deals": [{"id": "d", "contact_id": "e", "title": "T", "stage": "lost", "created": "2024-01-01"}]})"),
                        "d", day("2024-06-01"));
            }),
            "IndexError: list index out of range");

  Val p = pipeline(deal("d", "lost", "price"), lost_act("2024-01-01", "x"));
  // Taken before any refusal, so each one is compared with the untouched pipeline and not with the
  // result of the refusal before it.
  const std::string before = vove::dumps(p, {}, 0);
  struct Refusal {
    std::string deal, text, approval, at, message;
  };
  // The rows follow the order of the checks. The first three name an unknown deal and still get
  // the approval message, so the yes is judged before the deal is looked up. Then come the unknown
  // deal, the wait and the leftover fill marker. The send date also serves as the day of the
  // judgement, so 2024-02-01 is too early for a loss on 2024-01-01.
  const Refusal refusals[] = {
      {"nope", "hi", "", "2024-06-01", "Not recorded: no reply."},
      {"nope", "hi", "yes?", "2024-06-01", "Not recorded: that is a question, not a yes."},
      {"nope", "hi", "yes to all", "2024-06-01", "Not recorded: one yes per message: say yes to each one on its own."},
      {"nope", "hi", "yes", "2024-06-01", "No deal nope"},
      {"d", "hi", "yes", "2024-02-01", "Not recorded: lost 2024-01-01 (price); try from 2024-03-01."},
      {"d", "We have [fill: plan_b]", "yes", "2024-06-01", "Not recorded: the message still has a [fill: ...] in it."},
  };
  for (const Refusal& r : refusals) {
    // A refusal comes back as false with its message and is not thrown, unlike in draft.
    EXPECT_EQ(wb::record(p, r.deal, r.text, Val(r.approval), r.at), std::make_pair(false, r.message)) << r.message;
    EXPECT_EQ(vove::dumps(p, {}, 0), before) << r.message;
  }
  // A send time that cannot be read does throw, as an input error and not as a refusal.
  EXPECT_EQ(failure([&] { wb::record(p, "d", "hi", Val("yes"), "soon"); }),
            "ValueError: Invalid isoformat string: 'soon'");
  // An approval may have more words after the yes, while "yes to all" above was refused because
  // one yes covers one message. The send date is 122 days after the loss, past the wait.
  EXPECT_EQ(wb::record(p, "d", "Hi Ann", Val("yes, send it"), "2024-05-02T09:30"),
            std::make_pair(true, std::string("Logged the win-back. The deal is open again; if they don't reply, "
                                             "that's the end of it.")));
  // Read from p after the call, because record changes the pipeline in place. A lost deal goes
  // back to contacted, its reason is cleared, and the next step says that no follow-up is to come.
  const Val d = vove::get(p, "deals").l->at(0);
  EXPECT_EQ(vove::get(d, "stage").s, "contacted");
  EXPECT_TRUE(vove::get(d, "lost_reason").is_none());
  EXPECT_EQ(vove::get(d, "next_step").s, "Wait for a reply to the win-back (no follow-up)");
  // The new id follows the highest number in use and not the length of the list: when this test
  // runs alone, the pipeline's one activity is a8 and the new one a9. No act() call may come
  // between building p and this line, or the expected number is off. The approval is stored word
  // for word, and the order of the keys is part of the check.
  EXPECT_EQ(
      vove::dumps(vove::get(p, "activities").l->back(), {}, 0),
      R"({"id": "a)" + std::to_string(g_act + 1) +
          R"(", "date": "2024-05-02T09:30", "contact_id": "ann", "deal_id": "d", "channel": "email", )"
          R"("type": "winback", "direction": "out", "subject": null, "text": "Hi Ann", "approval": "yes, send it"})");
  // Four months later the answer is still no. Without a reply, no wait opens the deal for a second
  // win-back.
  EXPECT_EQ(wb::record(p, "d", "again", Val("yes"), "2024-09-01"),
            std::make_pair(false, std::string("Not recorded: a win-back already went on 2024-05-02 with no reply: "
                                              "one is the limit.")));
  // A quiet open deal keeps its stage.
  Val q = pipeline(deal("d", "proposal", ""), act("2024-04-01", "followup", "out") + "," +
                                                  act("2024-04-02", "followup", "out") + "," +
                                                  act("2024-04-03", "followup", "out"));
  // Three follow-ups, the last on 2024-04-03, make this deal quiet for 59 days and so ready
  // without having been lost.
  EXPECT_TRUE(wb::record(q, "d", "hi", Val("yes"), "2024-06-01").first);
  EXPECT_EQ(vove::get(vove::get(q, "deals").l->at(0), "stage").s, "proposal");
}

// The tool through the real binary.
const char* const FILE_TEXT = R"({
  "version": 1,
  "me": {"name": "Mo Diaz", "company": "Studio", "plan_b": "a one-page starter site"},
  "contacts": [
    {"id": "ann", "name": "Ann Lee", "email": "ann@acme.io"},
    {"id": "bo", "name": "Bo Chan", "email": "bo@x.io", "do_not_contact": true},
    {"id": "cy", "name": "Cy Ray"}
  ],
  "deals": [
    {"id": "acme", "contact_id": "ann", "title": "Website refresh", "stage": "lost", "value": 4000, "created": "2024-01-02", "lost_reason": "price too high"},
    {"id": "acme-ads", "contact_id": "ann", "title": "A very long title for an ads campaign", "stage": "lost", "value": 9000, "created": "2024-01-02", "lost_reason": "went with another agency"},
    {"id": "bo-site", "contact_id": "bo", "title": "Shop", "stage": "lost", "value": 500, "created": "2024-01-02", "lost_reason": "timing"},
    {"id": "cy-site", "contact_id": "cy", "title": "Menu board", "stage": "lost", "value": 100, "created": "2024-01-02", "lost_reason": "busy until the Spring"},
    {"id": "won", "contact_id": "ann", "title": "Logo", "stage": "won", "value": 1, "created": "2024-01-02", "lost_reason": null}
  ],
  "activities": [
    {"id": "a1", "date": "2024-03-18", "contact_id": "ann", "deal_id": "acme", "channel": "note", "type": "stage", "direction": null, "subject": null, "text": "proposal -> lost: price too high"},
    {"id": "a2", "date": "2024-03-18", "contact_id": "ann", "deal_id": "acme-ads", "channel": "note", "type": "stage", "direction": null, "subject": null, "text": "proposal -> lost: went with another agency"}
  ],
  "suppression": []
}
)";

// Puts the tool's name in front of the words, so each case lists only its own arguments.
std::vector<std::string> wbk(std::vector<std::string> words) {
  return zt::tool_args("win-back/winback", std::move(words));
}

// What the tool prints for deal acme: two header lines, a blank line, then the body. The header
// test cuts it at the first line break and reuses the rest, so the To line has to stay first.
const std::string ACME_DRAFT =
    "To: ann@acme.io\nSubject: A smaller way to start, Ann\n\nHi Ann, last time the price was the sticking point. We "
    "now have a one-page starter site, if that makes it easier. Happy to walk you through it, or to leave it "
    "here.\n\nMo\n";

// Stored texts with line breaks never add a header line to a draft.
TEST(WinbackTool, DraftHeadersTakeNoLineBreak) {
  std::string text = FILE_TEXT;
  // The quotes belong to the search text, so the whole JSON string is swapped. The address has to
  // stay in the fixture, since replace throws when find comes back empty-handed.
  const std::string from = R"("ann@acme.io")";
  // In a raw string the \r\n stays as JSON escapes and becomes a real line break only when the
  // tool loads the file. The pair is expected as one space, with the rest still on the To line.
  text.replace(text.find(from), from.size(), R"("ann@acme.io\r\nBcc: boss@x.example")");
  zt::run_cli_cases({{"draft", wbk({"draft", "--deal", "acme", "--today", "2024-06-01"}), "",
                      {{"closer/pipeline.json", text}},
                      exact("To: ann@acme.io Bcc: boss@x.example" + ACME_DRAFT.substr(ACME_DRAFT.find('\n')))}});
}

TEST(WinbackTool, Story) {
  // One folder for the whole story: the steps run in order and later ones depend on the file that
  // record wrote. Moving or removing a step changes what the next ones see.
  zt::TempDir dir;
  zt::write_file(dir.file("closer/pipeline.json"), FILE_TEXT);
  // The blank edges are there to be stripped. The recorded text must be just the words between
  // them, and the file wins over the --text given beside it.
  zt::write_file(dir.file("sent.txt"), "\n  Hi Ann, last time... \n\n");
  // Titles are cut at 30 characters to keep the column, and the won deal is not listed. Menu board
  // has no activity, so its 151 days run from its created date. A refused draft explains itself on
  // the error stream and a refused record on standard output, both with exit code 1. After
  // recording, acme moves to never, above Shop because 4000 is more than 500.
  zt::run_cli_cases(
      {
          {"list",
           wbk({"list", "--today", "2024-06-01"}),
           "",
           {},
           exact("READY  Website refresh                lost 75 days ago: price too high\n"
                 "READY  Menu board                     lost 151 days ago: busy until the Spring\n"
                 "LATER  A very long title for an ads c lost 2024-03-18 (went with another agency); try from "
                 "2024-09-14\n"
                 "NEVER  Shop                           do not contact\n")},
          {"draft", wbk({"draft", "--deal", "acme", "--today", "2024-06-01"}), "", {}, exact(ACME_DRAFT)},
          {"draft without an address",
           wbk({"draft", "--deal", "cy-site", "--today", "2024-06-01"}),
           "",
           {},
           exact("To: None\nSubject: Checking back in, Cy\n\nHi Cy, when we spoke you said the timing wasn't right "
                 "until the spring. Is now any better for menu board? If not, no problem at all, just say so and I'll "
                 "leave it.\n\nMo\n")},
          {"draft too early",
           wbk({"draft", "--deal", "acme-ads", "--today", "2024-06-01"}),
           "",
           {},
           exact(""),
           exact("Not today: lost 2024-03-18 (went with another agency); try from 2024-09-14.\n"),
           1},
          {"draft of a customer",
           wbk({"draft", "--deal", "won", "--today", "2024-06-01"}),
           "",
           {},
           exact(""),
           exact("Not today: customer.\n"),
           1},
          {"record from a file, the file's text stripped",
           wbk({"record", "--deal", "acme", "--text", "ignored", "--text-file", "sent.txt", "--approval", "yes", "--at",
                "2024-06-01T09:30"}),
           "",
           {},
           exact("Logged the win-back. The deal is open again; if they don't reply, that's the end of it.\n"),
           exact(""),
           0,
           {{"closer/pipeline.json",
             contains(
                 "\"stage\": \"contacted\",\n      \"value\": 4000,\n      \"created\": \"2024-01-02\",\n      "
                 "\"lost_reason\": null,\n      \"next_step\": \"Wait for a reply to the win-back (no follow-up)\"")},
            {"closer/pipeline.json",
             contains("\"id\": \"a3\",\n      \"date\": \"2024-06-01T09:30\",\n      \"contact_id\": \"ann\",\n      "
                      "\"deal_id\": \"acme\",\n      \"channel\": \"email\",\n      \"type\": \"winback\",\n      "
                      "\"direction\": \"out\",\n      \"subject\": null,\n      \"text\": \"Hi Ann, last time...\",\n"
                      "      \"approval\": \"yes\"")}}},
          {"the list after it",
           wbk({"list", "--today", "2024-06-02"}),
           "",
           {},
           exact("READY  Menu board                     lost 152 days ago: busy until the Spring\n"
                 "LATER  A very long title for an ads c lost 2024-03-18 (went with another agency); try from "
                 "2024-09-14\n"
                 "NEVER  Website refresh                a win-back already went on 2024-06-01 with no reply: one is "
                 "the limit\n"
                 "NEVER  Shop                           do not contact\n")},
          {"one is the limit",
           wbk({"record", "--deal", "acme", "--text", "again", "--approval", "yes", "--at", "2024-06-03"}),
           "",
           {},
           exact("Not recorded: a win-back already went on 2024-06-01 with no reply: one is the limit.\n"),
           exact(""),
           1},
      },
      dir.path);
}

TEST(WinbackTool, RefusalsLeaveThePipeline) {
  const std::vector<std::pair<std::string, std::string>> start = {{"closer/pipeline.json", FILE_TEXT}};
  // The exact text also catches a needless save. The fixture keeps each record on one line while
  // the tool writes one key per line, so even rewriting unchanged data would show up.
  const std::vector<std::pair<std::string, zt::Expect>> same = {{"closer/pipeline.json", exact(FILE_TEXT)}};
  auto rec = [](std::vector<std::string> extra) {
    // The defaults come first, so a case can pass --at again and the later value wins. The "June"
    // case relies on this.
    std::vector<std::string> w{"record", "--deal", "acme", "--at", "2024-06-01"};
    w.insert(w.end(), extra.begin(), extra.end());
    return wbk(w);
  };
  // Exit code 1 is for refusals and bad data, 2 for a wrong command line. A file holding only
  // blanks counts as no text at all. The empty list succeeds without output, although its only
  // deal points at a contact that is not there. When the pipeline is missing, the message names
  // the path in use, so --file shows up in it.
  std::vector<CliCase> cases = {
      {"no approval", rec({"--text", "hi", "--approval", ""}), "", start, exact("Not recorded: no reply.\n"), exact(""),
       1, same},
      {"a question", rec({"--text", "hi", "--approval", "yes?"}), "", start,
       exact("Not recorded: that is a question, not a yes.\n"), exact(""), 1, same},
      {"a fill marker", rec({"--text", "We have [fill: plan_b]", "--approval", "yes"}), "", start,
       exact("Not recorded: the message still has a [fill: ...] in it.\n"), exact(""), 1, same},
      {"no text", rec({"--text", "", "--approval", "yes"}), "", start, exact(""),
       exact("Give --text or --text-file: exactly what went out.\n"), 1, same},
      {"a file of blanks",
       rec({"--text-file", "blank.txt", "--approval", "yes"}),
       "",
       {{"closer/pipeline.json", FILE_TEXT}, {"blank.txt", " \n\t\n"}},
       exact(""),
       exact("Give --text or --text-file: exactly what went out.\n"),
       1,
       same},
      {"a missing file", rec({"--text-file", "none.txt", "--approval", "yes"}), "", start, exact(""),
       exact("[Errno 2] No such file or directory: 'none.txt'\n"), 1, same},
      {"an unknown deal", wbk({"record", "--deal", "x", "--text", "hi", "--approval", "yes", "--at", "2024-06-01"}), "",
       start, exact("No deal x\n"), exact(""), 1, same},
      {"a send time that is no date", rec({"--text", "hi", "--approval", "yes", "--at", "June"}), "", start, exact(""),
       exact("win-back/winback: ValueError: Invalid isoformat string: 'June'\n"), 1, same},
      {"draft of an unknown deal", wbk({"draft", "--deal", "x"}), "", start, exact(""), exact("No deal x\n"), 1, same},
      {"list with nothing to show",
       wbk({"list", "--today", "2024-03-19"}),
       "",
       {{"closer/pipeline.json",
         R"({"contacts": [], "deals": [{"id": "w", "contact_id": "z", "title": "T", "stage": "won"}], "activities": []})"}},
       exact("")},
      {"no pipeline: list",
       wbk({"list"}),
       "",
       {},
       exact(""),
       exact("No closer/pipeline.json yet. Run: deals.py init\n"),
       1},
      {"no pipeline: draft",
       wbk({"--file", "p.json", "draft", "--deal", "acme"}),
       "",
       {},
       exact(""),
       exact("No p.json yet. Run: deals.py init\n"),
       1},
      {"no pipeline: record",
       rec({"--text", "hi", "--approval", "yes"}),
       "",
       {},
       exact(""),
       exact("No closer/pipeline.json yet. Run: deals.py init\n"),
       1},
      {"no subcommand", wbk({}), "", start, exact(""),
       contains("winback.py: error: the following arguments are required: cmd"), 2, same},
      {"draft without a deal", wbk({"draft"}), "", start, exact(""),
       contains("winback.py draft: error: the following arguments are required: --deal"), 2, same},
  };
  // No shared folder is passed here, unlike in the story. The cases without a pipeline count on
  // not seeing a file from an earlier case.
  zt::run_cli_cases(cases);
}

}  // namespace
