// The record writers and stage moves: templates and key order, upserts that
// never erase, activity numbering, the working day, and the bookkeeping and
// refusals of a move.
#include <gtest/gtest.h>

#include "closer_util.h"
#include "runtime/datetime.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;

// A pipeline with one contact and its other lists empty. The contact has an e-mail but a null
// phone, so an upsert can show both outcomes: a value kept and a gap filled. Each call parses the
// text afresh, so a test may change its copy without touching another's.
Val base() {
  return P(R"({"me": {}, "contacts": [{"id": "c1", "name": "Ann", "email": "ann@x.com", "phone": null}],
               "deals": [], "activities": [], "suppression": []})");
}

// Runs both paths of the upsert: an id already in the list updates that record in place, and a new
// id appends a record built from the template. Comparing dumps, not single fields, pins the key
// order as well as the values.
TEST(CloserRecords, UpsertContact) {
  Val p = base();
  Val c = cl::upsert_contact(p, {{"id", Val("c1")}, {"email", Val()}, {"phone", Val("555")}});
  EXPECT_EQ(vove::dumps(cl::at(p, "contacts")),
            R"([{"id": "c1", "name": "Ann", "email": "ann@x.com", "phone": "555"}])");
  // The result is the stored record itself.
  c.d->set("notes", Val("x"));
  // Reading the note back through the pipeline proves that the returned value shares its dict with
  // the list. A copy would leave the stored contact without "notes".
  EXPECT_EQ(vove::pystr(cl::at(cl::lstk(p, "contacts")[0], "notes")), "x");

  // No contact has this id, so the record starts as the template and the given pairs fill their
  // slots. "linkedin" is not a template key and therefore lands at the end, after
  // "do_not_contact"; title, company and the other keys not given stay null.
  cl::upsert_contact(p, {{"id", Val("ana-lima")},
                         {"name", Val("Ana")},
                         {"source", Val("prospect")},
                         {"notes", Val("met at fair")},
                         {"linkedin", Val("ana")}});
  EXPECT_EQ(vove::dumps(cl::lstk(p, "contacts")[1]),
            R"({"id": "ana-lima", "name": "Ana", "title": null, "company": null, "email": null, "phone": null, )"
            R"("website": null, "source": "prospect", "notes": "met at fair", "do_not_contact": false, "linkedin": "ana"})");
}

// Follows one deal through creation and two updates, then covers deals without an id. The day
// passed in matters only when a deal is created, where it becomes "created".
TEST(CloserRecords, UpsertDeal) {
  Val p = base();
  // The working day is a count of days since 1970-01-01: 20154 is 2025-03-07, the date expected in
  // "created". The None stage does not displace the template's "lead", and "revisit", unknown to
  // the template, goes last.
  cl::upsert_deal(p, 20154, {{"id", Val("d1")}, {"contact_id", Val("c1")}, {"stage", Val()},
                             {"revisit", Val("2025-06-01")}});
  EXPECT_EQ(vove::dumps(cl::lstk(p, "deals")[0]),
            R"({"id": "d1", "contact_id": "c1", "title": null, "stage": "lead", "value": 0, "currency": "USD", )"
            R"("close_date": null, "created": "2025-03-07", "next_step": null, "lost_reason": null, )"
            R"("revisit": "2025-06-01"})");
  // A later working day leaves "created"; a stage is taken as given, with no
  // activity, close date or reason.
  cl::upsert_deal(p, 20200, {{"id", Val("d1")}, {"stage", Val("won")}, {"value", Val(1500)}});
  // This handle shares the stored dict, so it also shows the change made by the later upsert, with
  // no need to fetch the deal again.
  const Val d = cl::lstk(p, "deals")[0];
  EXPECT_EQ(vove::pystr(cl::at(d, "created")), "2025-03-07");
  EXPECT_EQ(vove::pystr(cl::at(d, "stage")), "won");
  EXPECT_EQ(vove::repr(cl::at(d, "close_date")), "None");
  // Only the stage was written. Logging an activity belongs to move, which is why a stage set
  // through an upsert leaves no trace in the timeline.
  EXPECT_EQ(cl::lstk(p, "activities").size(), 0u);
  // An explicit "created" pair does replace it.
  cl::upsert_deal(p, 20200, {{"id", Val("d1")}, {"created", Val("2025-01-01")}});
  EXPECT_EQ(vove::pystr(cl::at(d, "created")), "2025-01-01");

  // Id None matches the first deal without an id, else a deal with id None is added.
  Val q = P(R"({"deals": [{"id": "x"}, {"title": "no id"}]})");
  // A missing id reads as None and so matches; the deal with id "x" is passed over. The title is
  // replaced, but the None id is skipped like any other None pair, so the dump still shows no "id"
  // key.
  cl::upsert_deal(q, 0, {{"id", Val()}, {"title", Val("found")}});
  EXPECT_EQ(vove::dumps(cl::at(q, "deals")), R"([{"id": "x"}, {"title": "found"}])");
  Val r = P(R"({"deals": []})");
  cl::upsert_deal(r, 0, {{"id", Val()}});
  EXPECT_EQ(vove::repr(cl::at(cl::lstk(r, "deals")[0], "id")), "None");
}

// Covers how activity ids are numbered, what a new activity looks like, and which pipelines are
// refused before anything is appended.
TEST(CloserRecords, AddActivityAndNextId) {
  struct Case {
    const char* ids;
    const char* next;
  };
  // The next id is one above the highest number among ids made of the prefix and digits alone.
  // "x9" and "a10b" do not count, so a1 and a2 lead to a3; gaps are not filled, so a1 and a7 lead
  // to a8; leading zeros are dropped, so a007 leads to a8. The last row holds the largest signed
  // 64-bit number, and its successor must still come out right instead of wrapping to a negative
  // one.
  const Case cases[] = {
      {R"([])", "a1"},
      {R"(["a1", "a2", "x9", "a10b"])", "a3"},
      {R"(["a1", "a7"])", "a8"},
      {R"(["a007"])", "a8"},
      {R"(["b5", "a"])", "a1"},
      {R"(["a9223372036854775807"])", "a9223372036854775808"},
  };
  for (const Case& c : cases) {
    Val p = P(R"({"activities": []})");
    // lstk gives a reference to the stored list, so the push changes the pipeline itself and
    // next_id sees the new ids.
    for (const Val& id : vove::iter(P(c.ids))) cl::lstk(p, "activities").push_back(vove::obj({{"id", id}}));
    EXPECT_EQ(cl::next_id(p, "a"), c.next) << c.ids;
  }
  Val p = base();
  // Keys that are not given stay null, "date" included: the caller has to supply the day. "extra"
  // follows the template keys, and the id is a1 because base() has no activities.
  Val a = cl::add_activity(p, {{"deal_id", Val()}, {"text", Val("called")}, {"extra", Val(1)}});
  EXPECT_EQ(vove::dumps(a),
            R"({"id": "a1", "date": null, "contact_id": null, "deal_id": null, "channel": null, "type": null, )"
            R"("direction": null, "subject": null, "text": "called", "extra": 1})");
  // An activity with no pairs at all is still appended. Its number is a2 because the one before it
  // is already in the list.
  EXPECT_EQ(vove::pystr(cl::at(cl::add_activity(p, {}), "id")), "a2");

  // Every row fails while the next number is being worked out: an id that is not a string, a
  // number too large to hold, or an activities value that is no list or is absent.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"activities": [{"id": 5}]})", "TypeError: expected string or bytes-like object, got 'int'"},
      {R"({"activities": [{"id": null}]})", "TypeError: expected string or bytes-like object, got 'NoneType'"},
      {R"({"activities": [{"id": "a99999999999999999999"}]})", "OverflowError: activity number too large: 99999999999999999999"},
      {R"({"activities": {}})", "TypeError: 'dict' object is not iterable"},
      {R"({})", "KeyError: 'activities'"},
  };
  for (const auto& [json, want] : bad) {
    Val q = P(json);
    // Taken before the call so that the comparison after it shows a failed add leaves no
    // half-written activity behind.
    const std::string before = vove::dumps(q);
    EXPECT_EQ(failure([&] { cl::add_activity(q, {{"text", Val("x")}}); }), want) << json;
    EXPECT_EQ(vove::dumps(q), before) << json;
  }
  // Missing lists fail with the key's repr; a pipeline that is not a dict is not subscriptable.
  Val no_deals = P("{}");
  // The list is looked up by key before any record is built, so a pipeline without "deals" is an
  // error, not a reason to create the list.
  EXPECT_EQ(failure([&] { cl::upsert_deal(no_deals, 0, {{"id", Val("d")}}); }), "KeyError: 'deals'");
  Val not_dict = P("[]");
  EXPECT_EQ(failure([&] { cl::upsert_contact(not_dict, {{"id", Val("c")}}); }),
            "TypeError: 'list' object is not subscriptable");
}

// A date string becomes a day number; None and the empty string both mean the current day.
TEST(CloserRecords, TodayArg) {
  EXPECT_EQ(cl::today_arg(Val("2025-03-07")), 20154);
  // The expected value has to be worked out at run time from the clock, through the same date
  // parser, because it changes from day to day.
  const long long today = cl::date_fromiso(vove::today_iso());
  EXPECT_EQ(cl::today_arg(Val()), today);
  EXPECT_EQ(cl::today_arg(Val("")), today);
  // Well-formed text is not enough, since February 2025 has 28 days. A number is refused as well,
  // in the next check, and not taken as a ready-made day count.
  EXPECT_EQ(failure([] { cl::today_arg(Val("2025-02-30")); }), "ValueError: day is out of range for month");
  EXPECT_EQ(failure([] { cl::today_arg(Val(5)); }), "TypeError: fromisoformat: argument must be str");
}

// One deal in the given stage, with a step to keep or clear and a null close date and reason to
// fill. The stage is pasted into the JSON as it is, so it must not hold quotes or backslashes. The
// activity a4 makes the next one a5.
Val move_fixture(const char* stage) {
  return P(std::string(R"({"me": {}, "contacts": [{"id": "c1", "name": "Ann"}], "deals": [
      {"id": "d1", "contact_id": "c1", "title": "Site", "stage": ")") +
           stage + R"(", "value": 100, "close_date": null, "next_step": "call", "lost_reason": null}],
      "activities": [{"id": "a4", "date": "2025-01-01", "contact_id": "c1", "channel": "note", "type": "note"}],
      "suppression": []})");
}

// Checks the two effects of a successful move together: the fields changed on the deal, and the
// one stage activity appended to the log.
TEST(CloserMoves, FieldsAndActivity) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    Val reason;
    Val next;
    const char* deal_after;  // the deal's JSON after the move
    const char* logged;      // the "text" of the stage activity
  };
  // A win sets the close date to the working day, and a loss stores the reason and nulls the next
  // step, whatever step was passed. For other stages the reason goes only into the log text. An
  // empty reason adds no ": " suffix, yet an empty next step replaces "call", because only None
  // means that no step was given. Moving to the same stage is allowed and logged too.
  const Case cases[] = {
      {"won keeps the step and closes today", "proposal", "won", Val(), Val(),
       R"({"id": "d1", "contact_id": "c1", "title": "Site", "stage": "won", "value": 100, "close_date": "2025-03-07", )"
       R"("next_step": "call", "lost_reason": null})",
       "proposal -> won"},
      {"lost clears the step even when one is given", "proposal", "lost", Val("price"), Val("call back in May"),
       R"({"id": "d1", "contact_id": "c1", "title": "Site", "stage": "lost", "value": 100, "close_date": null, )"
       R"("next_step": null, "lost_reason": "price"})",
       "proposal -> lost: price"},
      {"a reason is logged for any stage", "contacted", "replied", Val("asked for pricing"), Val(),
       R"({"id": "d1", "contact_id": "c1", "title": "Site", "stage": "replied", "value": 100, "close_date": null, )"
       R"("next_step": "call", "lost_reason": null})",
       "contacted -> replied: asked for pricing"},
      {"a next step replaces the old", "contacted", "replied", Val(), Val("send deck"),
       R"({"id": "d1", "contact_id": "c1", "title": "Site", "stage": "replied", "value": 100, "close_date": null, )"
       R"("next_step": "send deck", "lost_reason": null})",
       "contacted -> replied"},
      {"an empty next step is still a next step", "lead", "contacted", Val(""), Val(""),
       R"({"id": "d1", "contact_id": "c1", "title": "Site", "stage": "contacted", "value": 100, "close_date": null, )"
       R"("next_step": "", "lost_reason": null})",
       "lead -> contacted"},
      {"the same stage again", "won", "won", Val(7), Val(),
       R"({"id": "d1", "contact_id": "c1", "title": "Site", "stage": "won", "value": 100, "close_date": "2025-03-07", )"
       R"("next_step": "call", "lost_reason": null})",
       "won -> won: 7"},
  };
  for (const Case& c : cases) {
    Val p = move_fixture(c.from);
    // The deal is checked twice below, as returned and as stored, so the two cannot drift apart.
    Val deal = cl::move(p, "d1", c.to, 20154, c.reason, c.next);
    EXPECT_EQ(vove::dumps(deal), c.deal_after) << c.name;
    EXPECT_EQ(vove::dumps(cl::lstk(p, "deals")[0]), c.deal_after) << c.name;
    const std::vector<Val>& acts = cl::lstk(p, "activities");
    // This has to be ASSERT, not EXPECT: with fewer than two activities the test must stop before
    // acts[1] is read.
    ASSERT_EQ(acts.size(), 2u) << c.name;
    // The activity copies the deal's contact, carries the move's day and always uses the "note"
    // channel, since a stage change is not a message to anyone.
    EXPECT_EQ(vove::dumps(acts[1]),
              std::string(R"({"id": "a5", "date": "2025-03-07", "contact_id": "c1", "deal_id": "d1", )"
                          R"("channel": "note", "type": "stage", "direction": null, "subject": null, "text": ")") +
                  c.logged + "\"}")
        << c.name;
  }
  // Reopening a lost deal leaves its reason and close date.
  Val p = move_fixture("lost");
  // The fixture's reason is null, so one is set by hand; otherwise a move that wiped the reason
  // would go unnoticed.
  cl::lstk(p, "deals")[0].d->set("lost_reason", Val("price"));
  cl::move(p, "d1", "proposal", 20154, Val(), Val());
  EXPECT_EQ(vove::pystr(cl::at(cl::lstk(p, "deals")[0], "lost_reason")), "price");
  // A deal without "next_step" gets the key on a win.
  Val q = P(R"({"deals": [{"id": "d1", "contact_id": "c1", "stage": "lead"}], "activities": []})");
  // Shows the order of the writes as well: "close_date" is added before "next_step", and no
  // "lost_reason" key appears.
  cl::move(q, "d1", "won", 20154, Val(), Val());
  EXPECT_EQ(vove::dumps(cl::lstk(q, "deals")[0]),
            R"({"id": "d1", "contact_id": "c1", "stage": "won", "close_date": "2025-03-07", "next_step": null})");
  // An old stage of None is written as None.
  Val r = P(R"({"deals": [{"id": "d1", "contact_id": "c1", "stage": null}], "activities": []})");
  cl::move(r, "d1", "lead", 20154, Val(), Val());
  EXPECT_EQ(vove::pystr(cl::at(cl::lstk(r, "activities")[0], "text")), "None -> lead");
}

// Each refused move must report the right error, and the dump taken beforehand shows that the
// pipeline was left as it was.
TEST(CloserMoves, RefusalsChangeNothing) {
  const std::string stages = "lead, contacted, replied, call-booked, proposal, contract-sent, won, lost";
  struct Case {
    const char* deal;
    const char* stage;
    Val reason;
    std::string want;
  };
  // The rows fix the order of the checks. An unknown deal is reported even when the stage is wrong
  // too, and a bad stage comes before any question of a reason. Stage names are case-sensitive, so
  // "Won" is refused. For a loss, None, "" and 0 all count as no reason.
  const Case cases[] = {
      {"d9", "Won", Val(), "PipelineError: No deal d9"},
      {"d1", "Won", Val(), "PipelineError: Stage must be one of: " + stages},
      {"d1", "", Val("x"), "PipelineError: Stage must be one of: " + stages},
      {"d1", "lost", Val(), "PipelineError: Say why it was lost (--reason): it is what /win-back reads later."},
      {"d1", "lost", Val(""), "PipelineError: Say why it was lost (--reason): it is what /win-back reads later."},
      {"d1", "lost", Val(0), "PipelineError: Say why it was lost (--reason): it is what /win-back reads later."},
  };
  for (const Case& c : cases) {
    Val p = move_fixture("proposal");
    const std::string before = vove::dumps(p);
    EXPECT_EQ(failure([&] { cl::move(p, c.deal, c.stage, 20154, c.reason, Val()); }), c.want) << c.stage;
    EXPECT_EQ(vove::dumps(p), before) << c.stage;
  }
  Val no_stage = P(R"({"deals": [{"id": "d1", "contact_id": "c1"}], "activities": []})");
  const std::string before = vove::dumps(no_stage);
  // The old stage is needed for the "old -> new" text and is read before the deal is changed, so
  // its absence stops the move with nothing written.
  EXPECT_EQ(failure([&] { cl::move(no_stage, "d1", "won", 0, Val(), Val()); }), "KeyError: 'stage'");
  EXPECT_EQ(vove::dumps(no_stage), before);
  Val no_contact = P(R"({"deals": [{"id": "d1", "stage": "lead"}], "activities": []})");
  // The deal must name its contact because the stage activity copies that id.
  EXPECT_EQ(failure([&] { cl::move(no_contact, "d1", "won", 0, Val(), Val()); }), "KeyError: 'contact_id'");
}

}  // namespace
