// Tracking the outreach: the follow-up schedule, recording replies, the reply
// classifier, and the log, due, followup, inbox, reply, book and status
// subcommands over a seed folder.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/seed/outreach/seed_folder.h"
#include "tools/vevazizov_seed/outreach/closer.h"

namespace {

namespace sc = vevazizov::seed_closer;
using outreach_test::investor;
using outreach_test::line_for;
using outreach_test::Seed;
using vove::Val;

// Parses a JSON literal, so rows in these tests read like the stored pipeline rather than being
// built key by key.
Val J(const std::string& text) { return vove::loads(text); }
// The "x" is only the label parse_day would put in front of an error. The result is a day number,
// so tests can add whole days to it, as the later-rows test does with + i.
long long D(const std::string& iso) { return sc::parse_day(Val(iso), "x"); }
// Turns a missing day into the word "none", so a table can list "no date" next to real dates and
// compare both as plain strings.
std::string iso(std::optional<long long> d) { return d ? vove::date_iso(*d) : "none"; }

// Runs f and returns the error text, or an empty string when nothing was thrown, so comparing with
// a non-empty message also fails if the call unexpectedly succeeds. Other exception types pass
// through to gtest.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const sc::CloserError& e) {
    // A CloserError is compared by its bare message, while a PyErr below gets its type in front,
    // as in "ValueError: hour must be in 0..23". The expected strings therefore also pin which of
    // the two kinds was raised.
    return e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

// Both arguments are spliced in as raw JSON. touches may hold several objects joined by commas,
// and extra lands after the closing bracket of the array, so it has to start with its own comma.
Val sent_row(const std::string& touches, const std::string& extra = "") {
  return J(R"({"id": "tobi-rask", "name": "Tobi Rask", "firm": "Rask VC", "email": "t@rask.vc", "status": "sent",
               "touches": [)" + touches + "]" + extra + "}");
}
// Builds one touch of ours. The message id is derived from the date, so two touches in a row have
// different ids only if their dates differ.
std::string out(const std::string& kind, const std::string& date) {
  return R"({"from": "us", "kind": ")" + kind + R"(", "date": ")" + date + R"(", "message_id": "<m-)" + date + R"(>",
             "subject": "Intro: Acme"})";
}

// Table of stored rows against the day the next follow-up falls due, with "none" where the
// schedule has ended or never began.
TEST(OutreachSchedule, NextDueFollowsTheRules) {
  sc::Rules r;
  // Two entries mean two follow-ups: the first 3 days after the intro, the second 7 days after the
  // intro, not 7 days after the first follow-up.
  r.followup_days = {3, 7};
  // Each variant is a copy of r with one setting changed, so a difference in the result comes from
  // that setting alone. r itself counts in business days.
  sc::Rules calendar = r;
  calendar.business_days = false;
  sc::Rules holiday = r;
  holiday.holidays = {"2026-11-26"};
  struct Case {
    Val row;
    // Points at the local rule sets above, which outlive the table. A pointer to a temporary would
    // dangle by the time the loop reads it.
    const sc::Rules* rules;
    std::string due;
  };
  // 2026-10-30 is a Friday, so three business days give Wednesday 11-04 and three calendar days
  // give 11-02. The second follow-up is due on 11-10, seven business days after the intro. If the
  // first went out late on 11-09, the planned gap of 7 - 3 = 4 business days is kept and it moves
  // to 11-13. With 11-26 a holiday, an intro on 11-23 counts 24, 25, 27. A hold until Friday 11-06
  // gives the next business day, 11-09, or 11-07 on the calendar. Any reply, or no intro, gives
  // none.
  for (const Case& c : std::vector<Case>{
           {sent_row(out("intro", "2026-10-30")), &r, "2026-11-04"},
           {sent_row(out("intro", "2026-10-30")), &calendar, "2026-11-02"},
           {sent_row(out("intro", "2026-10-30") + "," + out("followup", "2026-11-04")), &r, "2026-11-10"},
           {sent_row(out("intro", "2026-10-30") + "," + out("followup", "2026-11-09")), &r, "2026-11-13"},
           {sent_row(out("intro", "2026-10-30") + "," + out("followup", "2026-11-04") + "," +
                     out("followup", "2026-11-10")),
            &r, "none"},
           {sent_row(out("intro", "2026-11-23")), &holiday, "2026-11-27"},
           {sent_row(out("intro", "2026-10-30"), R"(, "hold_until": "2026-11-06")"), &r, "2026-11-09"},
           {sent_row(out("intro", "2026-10-30"), R"(, "hold_until": "2026-11-06")"), &calendar, "2026-11-07"},
           {sent_row(out("intro", "2026-10-24")), &r, "2026-10-28"},
           {sent_row(out("intro", "2026-10-30") + R"(, {"from": "them", "kind": "reply", "date": "2026-10-31"})"), &r,
            "none"},
           {sent_row(out("reply", "2026-10-30")), &r, "none"},
           {J(R"({"status": "replied", "touches": [)" + out("intro", "2026-10-30") + "]}"), &r, "none"},
       })
    EXPECT_EQ(iso(sc::next_due(c.row, *c.rules)), c.due) << vove::dumps(c.row);
  // A stored date that doesn't exist stops the calculation with an error naming the field.
  // Returning "none" here would look like a finished schedule and quietly drop the follow-up.
  EXPECT_EQ(failure([&] { sc::next_due(sent_row(out("intro", "2026-13-01")), r); }),
            "touch date: 2026-13-01 is not a real date");
}

// One row is taken through a series of replies, so each expectation depends on the calls before
// it. Reordering or removing a call changes the labels and statuses further down.
TEST(OutreachSchedule, RecordingReplies) {
  sc::Rules r;
  r.followup_days = {3, 7};
  const long long day = D("2026-11-02");
  Val row = sent_row(out("intro", "2026-10-30"), R"(, "draft": {"kind": "followup", "file": "outreach/t-2.eml"})");
  // The row still holds an unsent follow-up, and a reply makes it pointless, so the message names
  // the voided draft and its file. The 300-character text is there to test the cut to 240 below.
  EXPECT_EQ(sc::record_reply(row, "question", day, r, "", std::nullopt, std::string(300, 'x')),
            "tobi-rask: Asked a question, status replied. Follow-ups stop: this is a conversation now. The waiting "
            "followup draft (outreach/t-2.eml) is void: it will not be sent.");
  // The key stays with a null value instead of being erased, so at("draft") still works on the
  // row.
  EXPECT_TRUE(row.d->at("draft").is_none());
  EXPECT_EQ(vove::S(row.d->at("touches").l->back(), "excerpt").size(), 240u);
  // The draft is already gone, so the sentence about a void draft must not appear a second time.
  // An empty reply text leaves the excerpt key out rather than storing an empty string.
  EXPECT_EQ(sc::record_reply(row, "question", day, r, "", std::nullopt, ""),
            "tobi-rask: Asked a question, status replied. Follow-ups stop: this is a conversation now.");
  EXPECT_FALSE(vove::has(row.d->at("touches").l->back(), "excerpt"));
  EXPECT_EQ(sc::record_reply(row, "interested", day, r, "", std::nullopt, ""),
            "tobi-rask: Interested, status interested. Follow-ups stop: this is a conversation now.");
  // A question after "interested" doesn't lower the status: the text names the new class, but the
  // status stays interested.
  EXPECT_EQ(sc::record_reply(row, "question", day, r, "", std::nullopt, ""),
            "tobi-rask: Asked a question, status interested. Follow-ups stop: this is a conversation now.");
  // A label that comes again moves to the end instead of being listed twice. The list goes from
  // question, to question (repeated), to question and interested, to interested and question.
  EXPECT_EQ(vove::dumps(row.d->at("labels")), R"(["Interested", "Asked a question"])");
  EXPECT_EQ(sc::record_reply(row, "no", day, r, "", std::nullopt, ""),
            "tobi-rask: No, status passed. The thread is closed: no more follow-ups.");
  // Once passed, the row accepts no further reply, not even an out-of-office notice, and the call
  // fails instead of being ignored.
  EXPECT_EQ(failure([&] { sc::record_reply(row, "ooo", day, r, "", std::nullopt, ""); }),
            "tobi-rask is passed: that thread ended for good, nothing more is recorded or sent");

  Val away = sent_row(out("intro", "2026-10-30"));
  // An out-of-office notice is not treated as an answer: the status stays sent and the schedule
  // goes on. The normal due day would be 11-04, but the hold until Friday 11-06 pushes it to
  // Monday 11-09.
  EXPECT_EQ(sc::record_reply(away, "ooo", day, r, "", D("2026-11-06"), ""),
            "tobi-rask: out of office until 2026-11-06. Status stays sent, next follow-up 2026-11-09.");
  EXPECT_EQ(vove::S(away, "hold_until"), "2026-11-06");
  EXPECT_EQ(vove::dumps(away.d->at("history").l->back()),
            R"({"date": "2026-11-02", "event": "out of office", "note": "back 2026-11-06"})");
  // A bounce closes the thread and removes hold_until, which would otherwise remain on a row that
  // has no follow-up left to delay.
  EXPECT_EQ(sc::record_reply(away, "bounce", day, r, "", std::nullopt, ""),
            "tobi-rask: Bounced, status bounced. The thread is closed for good.");
  EXPECT_FALSE(vove::has(away, "hold_until"));
  // Only the bounce left a label, so the out-of-office notice before it added none. The touch
  // count below shows that neither event was stored as a message from the investor.
  EXPECT_EQ(vove::dumps(away.d->at("labels")), R"(["Bounced"])");
  EXPECT_EQ(away.d->at("touches").l->size(), 1u);

  // The row says sent, but its only touch is from them. The check goes by the touches, not by the
  // status, so this row counts as never written to.
  Val never = J(R"({"id": "x", "status": "sent", "touches": [{"from": "them"}]})");
  EXPECT_EQ(failure([&] { sc::record_reply(never, "ooo", day, r, "", std::nullopt, ""); }),
            "nothing was sent to x yet, so there is no reply to record");
}

// Each row gives the reply text, subject and sender, then the expected class, the reason shown to
// the user, the return day and whether the deck was asked for.
TEST(OutreachClassifier, ClassesReasonsAndReturnDays) {
  // Return days without a year, or given as a weekday, are resolved against this day, so changing
  // it changes the expected dates below.
  const long long today = D("2026-10-26");  // a Monday
  struct Case {
    std::string text, subject, from, cls, reason, back;
    // The default lets the rows that don't ask for the deck leave the last field out.
    bool deck = false;
  };
  // A softer phrase beats a plain no: "No thanks, but keep me posted" is not_now. A curly
  // apostrophe matches like a straight one. March 5th is already past in 2026, so it means 2027,
  // while a full date such as 2026-01-30 is kept even though it is past, and 2026-02-30 gives no
  // day. "Monday" said on a Monday means a week later, 11-02. Bounce phrases are found even in
  // quoted text. For mixed replies the reason puts the not-now phrase first, whatever the order in
  // the text.
  for (const Case& c : std::vector<Case>{
           {"No.", "", "", "no", "no", "none"},
           {"Nope!", "", "", "no", "nope", "none"},
           {"Pass", "", "", "no", "pass", "none"},
           {"No thanks, but keep me posted", "", "", "not_now", "keep me posted", "none"},
           {"Not interested", "", "", "no", "not interested", "none"},
           {"I\xE2\x80\x99m in", "", "", "interested", "i'm in", "none"},
           {"thanks", "Automatic reply: away", "", "ooo", "automatic reply", "none"},
           {"I am out of office until March 5th.", "", "", "ooo", "out of office", "2027-03-05"},
           {"Out of office, back on 12/3.", "", "", "ooo", "out of office", "2026-12-03"},
           {"Out of office, back 2026-01-30.", "", "", "ooo", "out of office", "2026-01-30"},
           {"Out of office until 2026-02-30.", "", "", "ooo", "out of office", "none"},
           {"Away until Monday", "", "", "ooo", "away until", "2026-11-02"},
           {"Out of office, returning on the 3rd of November", "", "", "ooo", "out of office", "2026-11-03"},
           {"hello\nOn Mon, Oct 26, Bo wrote:\n> address not found", "", "", "bounce", "address not found", "none"},
           {"Your message", "", "MAILER-DAEMON@x.io", "bounce", "from the mail system", "none"},
           {"What's your traction?", "", "", "question", "asks a question", "none"},
           {"can we talk next week", "", "", "question", "asks a question", "none"},
           {"can you send the deck", "", "", "interested", "send the deck", "none", true},
           {"", "", "", "unclear", "no rule matched", "none"},
           {"Please unsubscribe me", "", "", "optout", "unsubscribe", "none"},
           // A reply that both asks to talk and says "keep me posted" is
           // left to a person rather than closing the thread for good.
           {"Sounds great! Let's chat Thursday. Keep me posted on the raise too.", "", "", "unclear",
            "mixed: keep me posted / let's chat", "none"},
           {"Love to chat next week. For now, send the deck.", "", "", "unclear", "mixed: for now / love to chat",
            "none", true},
           {"Happy to chat. Send me updates as you go.", "", "", "unclear", "mixed: send me updates / happy to chat",
            "none"},
       }) {
    // classify gets the day as an argument instead of reading a clock, which keeps the expected
    // return days stable.
    sc::Info info = sc::classify(Val(c.text), Val(c.subject), Val(c.from), today);
    EXPECT_EQ(info.cls, c.cls) << c.text;
    EXPECT_EQ(info.reason, c.reason) << c.text;
    EXPECT_EQ(iso(info.back), c.back) << c.text;
    // The deck flag is independent of the class: "For now, send the deck" is unclear and still
    // sets it.
    EXPECT_EQ(info.deck, c.deck) << c.text;
  }
  // The attribution line may be wrapped over two lines by the mail program. Both parts have to be
  // recognised as one, or "On Mon, Bo" would stay in the reply.
  EXPECT_EQ(sc::strip_quoted("Sounds good\n\nOn Mon, Bo\nwrote:\n> earlier"), "Sounds good");
  // A From/Sent block at the very top is kept, because cutting there would leave nothing. The same
  // block after a line of text, as in the next check, marks the start of the quoted mail.
  EXPECT_EQ(sc::strip_quoted("From: a\nSent: b\nhello"), "From: a\nSent: b\nhello");
  EXPECT_EQ(sc::strip_quoted("hi\nFrom: a\nSent: b\nhello"), "hi");
  // The signature marker is recognised with a space in front of the dashes as well.
  EXPECT_EQ(sc::strip_quoted("hi\n -- \nsig"), "hi");
  // A value that is not a string raises a Python-style error with the matching type and wording.
  // Which error appears depends on the field: text fails on a method call, the subject on string
  // concatenation.
  EXPECT_EQ(failure([] { sc::classify(Val(3), Val(""), Val(""), 0); }),
            "AttributeError: 'int' object has no attribute 'replace'");
  EXPECT_EQ(failure([] { sc::classify(Val("x"), Val(3), Val(""), 0); }),
            "TypeError: can only concatenate str (not \"int\") to str");
  // February 29 exists in neither 2026 nor 2027, so the result is no date rather than a jump ahead
  // to 2028.
  EXPECT_EQ(iso(sc::year_for(2, 29, D("2026-03-01"))), "none");
}

// A seed folder with three investors whose intros were sent.
struct Sent : Seed {
  Sent() : Seed("[" + investor("ann", 0.9, line_for("ann")) + "," + investor("bob", 0.8, line_for("bob")) + "," +
                investor("cy", 0.7, line_for("cy"), "jimbo@fund.io") + "]") {
    // The intros go out on this Monday. Tests then move today forward themselves, and with the
    // default gap the first follow-up is due on Thursday 2026-10-22.
    today = "2026-10-19";
    // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
    // doesn't allow. If a step fails here the test body still runs, so look at the first failure
    // reported.
    EXPECT_EQ(run({"draft"}).first, 0);
    // The batch id is generated, so it has to be read from the JSON output before approve can name
    // it.
    const std::string id = vove::S(vove::loads(run({"batch", "--json"}).second), "batch");
    EXPECT_EQ(run({"approve", "--batch", id, "--reply", "yes"}).first, 0);
    // One command marks all three as sent, and all three rows get the same thread id T1.
    EXPECT_EQ(run({"log", "--id", "ann,bob,cy", "--event", "sent", "--thread-id", "T1"}).first, 0);
  }
};

// The refused commands come first and are compared with one snapshot of the pipeline. The accepted
// ones follow and build on each other, from denial and sending to notes and the opt-out.
TEST(OutreachLog, SendsDenialsNotesAllOrNothing) {
  Seed seed("[" + investor("ann", 0.9, line_for("ann")) + "," + investor("bob", 0.8, line_for("bob")) + "]");
  seed.today = "2026-10-19";
  ASSERT_EQ(seed.run({"draft"}).first, 0);
  const std::string id = vove::S(vove::loads(seed.run({"batch", "--json"}).second), "batch");
  ASSERT_EQ(seed.run({"approve", "--batch", id, "--reply", "yes"}).first, 0);
  // The second id fails: nothing of the first is recorded.
  std::string before = seed.pipe();
  // ann is valid and comes first in the list, so an implementation that saved after each id would
  // leave her marked as sent here.
  EXPECT_EQ(seed.error({"log", "--id", "ann,zed", "--event", "sent"}), "zed is not in the pipeline (draft them first)");
  EXPECT_EQ(seed.pipe(), before);
  // The first "ann" uses up her approved draft in memory, so the second finds none and the entire
  // command fails. The snapshot below shows that the first one was not saved either.
  EXPECT_EQ(seed.error({"log", "--id", "ann,ann", "--event", "sent"}),
            "ann has no approved email to mark sent: the yes comes first (batch, then approve)");
  EXPECT_EQ(seed.pipe(), before);
  // The drafts were approved on 2026-10-19, and a send can't be dated before its approval.
  EXPECT_EQ(seed.error({"log", "--id", "ann", "--event", "sent", "--date", "2026-10-18"}),
            "ann: the send date 2026-10-18 is before the yes (2026-10-19)");
  // Blank parts of the comma list are dropped, so " , " names nobody and gives the same message as
  // a missing id.
  EXPECT_EQ(seed.error({"log", "--id", " , ", "--event", "note"}),
            "say who: --id tobi-rask (or several, comma separated)");
  EXPECT_EQ(seed.error({"log", "--id", "ann", "--event", "note", "--note", ""}), "--event note needs --note \"...\"");
  EXPECT_EQ(seed.pipe(), before);

  // A denial takes back the approval but keeps the draft. As bob's intro never went out, his row
  // status returns to drafted as well.
  EXPECT_EQ(seed.run({"log", "--id", "bob", "--event", "denied"}),
            std::make_pair(0, std::string("bob: back to drafted. It needs a new yes before it goes anywhere.\n")));
  // The pipeline is read from disk again after the command, and the row is copied into bob within
  // the same expression, before the temporary pipeline is destroyed.
  Val bob = *sc::find(seed.pipe_val(), "bob", true);
  EXPECT_EQ(vove::S(bob, "status"), "drafted");
  // The search covers the draft's entire JSON text, so "sha" must not appear in any key or value
  // once the approval has been taken back.
  EXPECT_EQ(vove::dumps(bob.d->at("draft")).find("sha"), std::string::npos);
  EXPECT_EQ(seed.run({"log", "--id", "ann", "--event", "sent", "--thread-id", "T9"}),
            std::make_pair(0, std::string("ann: intro sent Mon 2026-10-19. Next follow-up due 2026-10-22.\n")));
  Val ann = *sc::find(seed.pipe_val(), "ann", true);
  EXPECT_EQ(vove::S(ann, "status"), "sent");
  EXPECT_EQ(vove::S(ann, "thread_id"), "T9");
  // Sending clears the draft and moves its file name into the new touch, so the row still points
  // to what was sent.
  EXPECT_TRUE(ann.d->at("draft").is_none());
  EXPECT_EQ(vove::S(ann.d->at("touches").l->at(0), "file"), "outreach/ann-1.eml");
  EXPECT_EQ(seed.run({"log", "--id", "ann", "--event", "note", "--note", "met at demo day"}).second,
            "ann: note added.\n");
  // A second note is appended after "; " instead of replacing the first.
  EXPECT_EQ(seed.run({"log", "--id", "ann", "--event", "note", "--note", "warm"}).first, 0);
  EXPECT_EQ(vove::S(*sc::find(seed.pipe_val(), "ann", true), "notes"), "met at demo day; warm");
  EXPECT_EQ(seed.run({"log", "--id", "ann", "--event", "optout"}).second,
            "ann: Opt-out, status optout. Never emailed again.\n");
  // An opt-out blocks sending for good, but the next command shows that a note can still be added
  // to the closed row.
  EXPECT_EQ(seed.error({"log", "--id", "ann", "--event", "sent"}),
            "ann is optout: that thread ended for good, nothing more is recorded or sent");
  EXPECT_EQ(seed.run({"log", "--id", "ann", "--event", "note", "--note", "x"}).first, 0);
}

// Goes from a weekend, when nothing may be sent, to the Monday after, when three overdue
// follow-ups are listed and then drafted.
TEST(OutreachFollowups, DueListAndDraftsInTheThread) {
  Sent seed;
  seed.today = "2026-10-24";  // a Saturday
  auto [sat_code, sat] = seed.run({"due"});
  // Exit code 1 means there is nothing to do today, although all three follow-ups have been
  // overdue since Thursday. More text can follow, so only the first line is compared.
  EXPECT_EQ(sat_code, 1);
  EXPECT_EQ(sat.substr(0, sat.find('\n') + 1),
            "Sat 2026-10-24 is not a business day: nothing goes out today. Next business day: Mon 2026-10-26.\n");
  EXPECT_EQ(seed.run({"followup", "--due"}),
            std::make_pair(1, std::string("Sat 2026-10-24 is not a business day: no follow-ups today.\n")));
  seed.today = "2026-10-26";
  auto [code, due] = seed.run({"due"});
  EXPECT_EQ(code, 0);
  // An overdue follow-up stays on the list with the day it was first due: Monday 10-19 plus three
  // business days is Thursday 10-22. The rows come in order of fit.
  EXPECT_EQ(due,
            "Follow-ups due Mon 2026-10-26 (business days, at most 3 touches, never after a reply):\n"
            "  ann                ann Smith, Fund ann  follow-up 1 of 2, intro sent Mon 2026-10-19 (due since Thu "
            "2026-10-22)\n"
            "  bob                bob Smith, Fund bob  follow-up 1 of 2, intro sent Mon 2026-10-19 (due since Thu "
            "2026-10-22)\n"
            "  cy                 cy Smith, Fund cy  follow-up 1 of 2, intro sent Mon 2026-10-19 (due since Thu "
            "2026-10-22)\n"
            "Next: closer.py followup --due, then batch and the user's yes.\n");
  Val json = vove::loads(seed.run({"due", "--json"}).second);
  EXPECT_EQ(vove::dumps(json.d->at("due").l->at(0)),
            R"({"id": "ann", "name": "ann Smith", "firm": "Fund ann", "due": "2026-10-22", "followup": 1, "of": 2, )"
            R"("intro_sent": "2026-10-19"})");
  // Both options are checked before anything is drafted, so a bad sentence can't end up in some of
  // the emails. The snapshot is taken after these two refusals.
  EXPECT_EQ(seed.error({"followup", "--due", "--ask", "call soon"}), "--ask is a question: end it with a question mark");
  EXPECT_EQ(seed.error({"followup", "--due", "--extra", "see <link>"}),
            "--extra still has a placeholder in it: 'see <link>'");
  const std::string before = seed.pipe();
  auto [fcode, fout] = seed.run({"followup", "--id", "bob", "--extra", "We just signed our 40th clinic."});
  EXPECT_EQ(fcode, 0) << fout;
  EXPECT_EQ(fout.substr(0, fout.find('\n') + 1),
            "Drafted follow-up 1 of 2 for bob Smith (bob) -> " + seed.dir + "/outreach/bob-2.eml\n");
  // The opening line names the day of the intro in words, and the --extra sentence follows it
  // directly.
  EXPECT_NE(fout.find("  Hi bob, following up on my note of Monday, Oct 19. We just signed our 40th clinic.\n"),
            std::string::npos)
      << fout;
  EXPECT_NE(fout.find("Send it in the intro's thread (T1).\n"), std::string::npos);
  Val bob = *sc::find(seed.pipe_val(), "bob", true);
  const Val intro = bob.d->at("touches").l->at(0);
  // The draft answers the intro's own message id, which ties it to the existing thread. Its number
  // is 2 because it counts touches, with the intro as 1, and that gives the file name bob-2.eml.
  EXPECT_EQ(vove::S(bob.d->at("draft"), "in_reply_to"), vove::S(intro, "message_id"));
  EXPECT_EQ(vove::S(bob.d->at("draft"), "n"), "2");
  // Python's own mail parser reads the file back, so the headers are checked by an independent
  // reader and not by the code that wrote them.
  zt::PythonRun py = zt::python_lines(
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(open(sys.stdin.read().strip(), 'rb').read(), policy=email.policy.default)\n"
      "print(m['In-Reply-To'], m['References'], m['Subject'])\n",
      seed.dir + "/outreach/bob-2.eml");
  ASSERT_EQ(py.lines.size(), 1u);
  EXPECT_EQ(py.lines[0], vove::S(intro, "message_id") + " " + vove::S(intro, "message_id") + " Re: " +
                             vove::S(intro, "subject"));
  // A waiting draft blocks a second one when the id is named outright, while --due below passes
  // over the same row without an error.
  EXPECT_EQ(seed.error({"followup", "--id", "bob"}), "bob already has a followup draft waiting (drafted)");
  // --due skips bob, who has a draft, and drafts the others by fit.
  auto [dcode, dout] = seed.run({"followup", "--due"});
  EXPECT_EQ(dcode, 0);
  EXPECT_NE(dout.find("Drafted follow-up 1 of 2 for ann Smith (ann)"), std::string::npos);
  EXPECT_NE(dout.find("Drafted follow-up 1 of 2 for cy Smith (cy)"), std::string::npos);
  EXPECT_NE(seed.pipe(), before);
}

// The four replies cover four ways to find the investor: by sender address, by an address inside a
// bounce notice, by no match at all, and by an explicit id.
TEST(OutreachInbox, SortsMatchesAndRecords) {
  Sent seed;
  seed.today = "2026-10-26";
  zt::write_file(seed.tmp.file("replies.json"),
                 R"({"replies": [
                     {"from": "Ann Smith <ANN@fund.io>", "text": "Happy to chat, can you send the deck?"},
                     {"from": "mailer-daemon@mx.io", "subject": "Undeliverable",
                      "text": "Delivery to jimbo@fund.io failed. Address not found."},
                     {"from": "stranger@x.io", "text": "No thanks"},
                     {"id": "bob", "text": "Out of office until November 2nd"}]})");
  const std::string before = seed.pipe();
  auto [code, text] = seed.run({"inbox", "--file", seed.tmp.file("replies.json")});
  EXPECT_EQ(code, 0);
  // Without --write the command only shows how it would sort the replies, and the pipeline has to
  // stay identical to the last byte.
  EXPECT_EQ(seed.pipe(), before);
  EXPECT_NE(text.find("ann Smith [ann]: INTERESTED (happy to chat)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("They asked for the deck"), std::string::npos);
  EXPECT_NE(text.find("cy Smith [cy]: BOUNCED (address not found)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stranger@x.io [not in the pipeline]: NO (no thanks)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bob Smith [bob]: OUT OF OFFICE (out of office)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Nothing recorded yet."), std::string::npos);

  auto [wcode, written] = seed.run({"inbox", "--file", seed.tmp.file("replies.json"), "--write", "--json"});
  EXPECT_EQ(wcode, 0);
  Val results = vove::loads(written);
  // Results keep the order of the input file: 0 is ann, 2 the stranger and 3 bob.
  EXPECT_EQ(vove::S(results.l->at(0), "recorded"),
            "ann: Interested, status interested. Follow-ups stop: this is a conversation now.");
  EXPECT_EQ(vove::S(results.l->at(3), "back"), "2026-11-02");
  // The stranger's reply is classified but not recorded, because there is no row to store it in.
  // It doesn't stop the replies around it from being saved.
  EXPECT_FALSE(vove::has(results.l->at(2), "recorded"));
  Val pipe = seed.pipe_val();
  EXPECT_EQ(vove::S(*sc::find(pipe, "cy", true), "status"), "bounced");
  EXPECT_EQ(vove::S(*sc::find(pipe, "bob", true), "hold_until"), "2026-11-02");

  // An unknown id ends the run with nothing recorded.
  const std::string now = seed.pipe();
  // An id given by the user has to exist, unlike an unmatched sender, which is only reported.
  EXPECT_EQ(seed.error({"inbox", "--text", "yes", "--id", "zed", "--write"}),
            "zed is not in the pipeline (draft them first)");
  EXPECT_EQ(seed.error({"inbox"}), "give the replies: --file replies.json (or a .txt with --id), or --text \"...\"");
  EXPECT_EQ(seed.pipe(), now);
}

TEST(OutreachInbox, BounceMatchesWholeAddressesOnly) {
  // bo@fund.io comes first and is a tail of jimbo@fund.io: a notice about
  // jimbo must not close bo's thread.
  Seed seed("[" + investor("bo", 0.9, line_for("bo"), "bo@fund.io") + "," +
            investor("jim", 0.8, line_for("jim"), "jimbo@fund.io") + "]");
  // match_reply is called directly on this small pipeline. Each row has a touch from "us" and the
  // status sent.
  Val pipe = J(R"({"investors": [{"id": "bo", "email": "bo@fund.io", "status": "sent", "touches": [{"from": "us"}]},
                                 {"id": "jim", "email": "jimbo@fund.io", "status": "sent", "touches": [{"from": "us"}]},
                                 {"id": "two", "email": "two@x.io", "status": "sent", "touches": [{"from": "us"}]}]})");
  // The address is wrapped in angle brackets and followed by a full stop, so both have to be
  // treated as its end.
  Val notice = J(R"({"from": "postmaster@mx.io", "text": "Delivery to <jimbo@fund.io>. failed"})");
  EXPECT_EQ(vove::S(*sc::match_reply(pipe, notice, "bounce"), "id"), "jim");
  EXPECT_FALSE(sc::match_reply(pipe, J(R"({"text": "to xbo@fund.io failed"})"), "bounce"));
  // Two known addresses in one notice are ambiguous, so there is no match, rather than closing a
  // thread on a guess.
  EXPECT_FALSE(sc::match_reply(pipe, J(R"({"text": "bo@fund.io and two@x.io failed"})"), "bounce"));
  EXPECT_EQ(vove::S(*sc::match_reply(pipe, J(R"({"text": "bo@fund.io. failed"})"), "bounce"), "id"), "bo");
}

// Follows ann from sent to interested to booked. Each stage is reached only after the command it
// depends on, and the counts at the end rest on everything done before.
TEST(OutreachConversation, ReplyBookAndStatus) {
  Sent seed;
  seed.today = "2026-10-26";
  // A reply is refused while the row is only sent, since there is nothing to answer yet. Recording
  // her message with inbox --write is what opens it.
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", "Thanks!"}),
            "ann is sent: a reply answers a conversation they started (it is not a follow-up)");
  ASSERT_EQ(seed.run({"inbox", "--text", "Happy to chat", "--id", "ann", "--write"}).first, 0);
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", "Here is [link]"}), "the reply still has a placeholder in it");
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", "  \n "}), "the reply is empty: give --body or --body-file");
  // The body is tidied before it is stored: repeated spaces become one, CRLF becomes a plain line
  // break, and several blank lines shrink to one. The output shows it indented, with the signature
  // added.
  auto [rcode, rout] = seed.run({"reply", "--id", "ann", "--body", "Great,  Thursday works.\r\n\n\n\nTalk soon"});
  EXPECT_EQ(rcode, 0);
  EXPECT_EQ(rout, "Drafted a reply to ann Smith -> " + seed.dir + "/outreach/ann-2.eml\n"
                  "  Great, Thursday works.\n\n  Talk soon\n\n  Ana Lee\n  CEO, Acme\n  1 Main St\n"
                  "Nothing is sent. Next: closer.py batch, then the user's yes; it goes into the same thread.\n");
  Val ann = *sc::find(seed.pipe_val(), "ann", true);
  EXPECT_EQ(vove::S(ann.d->at("draft"), "subject"), "Re: Acme x Fund ann: Payroll for vet clinics");
  // A waiting reply draft doesn't change the row's status. It stays unsent until the end of this
  // test and is the one "waiting for a yes" in the status output.
  EXPECT_EQ(vove::S(ann, "status"), "interested");

  EXPECT_EQ(seed.error({"book", "--id", "bob", "--start", "2026-11-05 10:00", "--link", "https://meet.x/a"}),
            "bob is sent: book a call only after they replied and agreed to a time (record the reply with inbox "
            "--write or log first)");
  EXPECT_EQ(seed.error({"book", "--id", "ann", "--start", "2026-10-25 10:00", "--link", "https://meet.x/a"}),
            "2026-10-25 10:00 is in the past (today is 2026-10-26)");
  // --end is a time on the start's own day, so 9:30 after a 10:00 start gives -30 minutes instead
  // of rolling over to the next day.
  EXPECT_EQ(seed.error({"book", "--id", "ann", "--start", "2026-11-05 10:00", "--end", "9:30", "--link", "https://m/a"}),
            "the call is -30 minutes; book 10 to 240");
  EXPECT_EQ(seed.error({"book", "--id", "ann", "--start", "2026-11-05 10:00", "--link", "http://meet.x/a"}),
            "--link must be a full https:// video link (Google Meet, Zoom, ...)");
  // Element 4 is the start time, which is replaced below to move the call. Inserting an argument
  // before it would make that change the wrong value.
  const std::vector<std::string> book = {"book", "--id", "ann", "--start", "2026-11-05 10:00", "--link",
                                         "https://meet.google.com/abc", "--stamp", "2026-11-02T15:04:00Z"};
  auto [bcode, bout] = seed.run(book);
  EXPECT_EQ(bcode, 0) << bout;
  // No --end or --minutes is given, so the call lasts the default 30 minutes. New York is back on
  // standard time by November 5, hence UTC-05:00.
  EXPECT_EQ(bout.substr(0, bout.find('\n') + 1),
            "Booked: ann Smith (Fund ann), Thursday, November 5, 2026, 10:00 AM to 10:30 AM America/New_York "
            "(UTC-05:00).\n");
  Val call = vove::get(*sc::find(seed.pipe_val(), "ann", true), "call");
  EXPECT_EQ(vove::S(call, "title"), "Acme \xC3\x97 Fund ann \xC2\xB7 Intro call");
  EXPECT_EQ(vove::S(call, "sequence"), "0");
  // The same start keeps the sequence; a new start raises it, same UID.
  seed.run(book);
  EXPECT_EQ(vove::S(vove::get(*sc::find(seed.pipe_val(), "ann", true), "call"), "sequence"), "0");
  std::vector<std::string> moved = book;
  moved[4] = "2026-11-06 11:00";
  seed.run(moved);
  Val call2 = vove::get(*sc::find(seed.pipe_val(), "ann", true), "call");
  // Calendar programs recognise a moved event by the same UID with a higher SEQUENCE. A new UID
  // would leave the old appointment next to the new one.
  EXPECT_EQ(vove::S(call2, "sequence"), "1");
  EXPECT_EQ(vove::S(call2, "uid"), vove::S(call, "uid"));
  // newline='' keeps Python from converting the CRLF endings that the split relies on. Joining at
  // CRLF plus a space first undoes iCalendar line folding, otherwise a long ATTENDEE line would be
  // cut before its address.
  zt::PythonRun py = zt::python_lines(
      "import sys\n"
      "text = open(sys.stdin.read().strip(), newline='').read()\n"
      "lines = text.replace('\\r\\n ', '').split('\\r\\n')\n"
      "fields = dict(l.split(':', 1) for l in lines if ':' in l and not l.startswith(('ATTENDEE', 'ORGANIZER')))\n"
      "print(fields['UID'], fields['SEQUENCE'], fields['DTSTART'], fields['DTEND'])\n"
      "print(any(l.startswith('ATTENDEE') and l.endswith('mailto:ann@fund.io') for l in lines))\n",
      seed.dir + "/calls/ann.ics");
  ASSERT_EQ(py.lines.size(), 2u);
  // The moved call starts at 11:00 at UTC-05:00, which is 16:00 UTC, and ends 30 minutes later.
  // The file therefore holds the new time, not the first booking.
  EXPECT_EQ(py.lines[0], vove::S(call, "uid") + " 1 20261106T160000Z 20261106T163000Z");
  EXPECT_EQ(py.lines[1], "True");

  auto [scode, status] = seed.run({"status"});
  EXPECT_EQ(scode, 0);
  // The funnel is cumulative: ann is booked and still counts as sent, replied and interested. One
  // reply out of three sent gives 33%. The two follow-ups due are bob's and cy's, as ann's stopped
  // when she replied.
  EXPECT_EQ(status,
            "Acme outreach, Mon 2026-10-26\n"
            "  drafted        3\n"
            "  sent           3\n"
            "  replied        1  (33% of sent)\n"
            "  interested     1\n"
            "  booked         1\n"
            "  waiting for a yes: 1   approved, not sent: 0   follow-ups due today: 2\n"
            "  call: ann Smith (Fund ann) 2026-11-06 11:00 America/New_York\n");
  Val sj = vove::loads(seed.run({"status", "--json"}).second);
  EXPECT_EQ(vove::dumps(sj.d->at("reply_rate_pct")), "33.3");
  // Here each row counts once, under its current status, so ann appears only as booked and the
  // numbers add up to the three investors.
  EXPECT_EQ(vove::dumps(sj.d->at("by_status")), R"({"booked": 1, "sent": 2})");
  auto [icode, one] = seed.run({"status", "--id", "ann"});
  EXPECT_EQ(icode, 0);
  EXPECT_EQ(one.substr(0, one.find('\n') + 1), "ann Smith, Fund ann <ann@fund.io>: booked (Interested, Booked)\n");
}


// Rewrites one pipeline row through `edit` and saves the file.
void edit_row(const Seed& seed, const std::string& id, const std::function<void(Val&)>& edit) {
  Val pipe = seed.pipe_val();
  // The loop variable has to be a reference so that the edit reaches the pipeline saved below and
  // not a copy of the row. An id that matches nothing saves the file without an edit.
  for (Val& row : *pipe.d->at("investors").l)
    if (vove::S(row, "id") == id) edit(row);
  // Writes the file directly, without going through a command, so tests can create rows the
  // commands would not produce themselves.
  zt::write_file(seed.dir + "/pipeline.json", vove::dumps(pipe));
}

TEST(OutreachLog, DatesThreadsAndDenials) {
  Sent seed;
  seed.today = "2026-10-26";
  // A thread id goes only with a send.
  ASSERT_EQ(seed.run({"log", "--id", "ann", "--event", "note", "--note", "x", "--thread-id", "T7"}).first, 0);
  EXPECT_EQ(vove::S(*sc::find(seed.pipe_val(), "ann", true), "thread_id"), "T1");
  // A follow-up approved, then denied: the row stays sent.
  ASSERT_EQ(seed.run({"followup", "--id", "bob"}).first, 0);
  const std::string id = vove::S(vove::loads(seed.run({"batch", "--json"}).second), "batch");
  ASSERT_EQ(seed.run({"approve", "--batch", id, "--reply", "yes"}).first, 0);
  // The message is the same as for a denied intro, but here only the draft goes back to drafted.
  // The row itself has an intro out already and stays sent.
  EXPECT_EQ(seed.run({"log", "--id", "bob", "--event", "denied"}).second,
            "bob: back to drafted. It needs a new yes before it goes anywhere.\n");
  Val bob = *sc::find(seed.pipe_val(), "bob", true);
  EXPECT_EQ(vove::S(bob, "status"), "sent");
  EXPECT_EQ(vove::S(bob.d->at("draft"), "state"), "drafted");
  // The first denial has already taken the approval back, so a second one has nothing to undo.
  EXPECT_EQ(seed.error({"log", "--id", "bob", "--event", "denied"}), "bob has no approved email to put back");
  // Approved again and sent with a later --date: the touch and history carry
  // that day, the file's stamp the working day; the label is the follow-up's.
  const std::string again = vove::S(vove::loads(seed.run({"batch", "--json"}).second), "batch");
  ASSERT_EQ(seed.run({"approve", "--batch", again, "--reply", "yes"}).first, 0);
  const std::string before = seed.pipe();
  // As with an intro, the first "bob" uses up the approved follow-up and the second fails, so the
  // command saves nothing.
  EXPECT_EQ(seed.error({"log", "--id", "bob,bob", "--event", "sent"}),
            "bob has no approved email to mark sent: the yes comes first (batch, then approve)");
  EXPECT_EQ(seed.pipe(), before);
  // Seven business days after the 10-19 intro would be 10-28, the very day of this send. The gap
  // of four business days after the last touch applies instead: 29, 30, 2 and 3 give 2026-11-03.
  EXPECT_EQ(seed.run({"log", "--id", "bob", "--event", "sent", "--date", "2026-10-28"}).second,
            "bob: follow-up 1 sent Wed 2026-10-28. Next follow-up due 2026-11-03.\n");
  Val pipe = seed.pipe_val();
  bob = *sc::find(pipe, "bob", true);
  EXPECT_EQ(vove::S(bob.d->at("touches").l->back(), "date"), "2026-10-28");
  EXPECT_EQ(vove::S(bob.d->at("touches").l->back(), "kind"), "followup");
  EXPECT_EQ(vove::S(bob.d->at("history").l->back(), "date"), "2026-10-28");
  // The file's stamp follows the working day, even though the send was logged with a later date.
  EXPECT_EQ(vove::S(pipe, "updated"), "2026-10-26");
  EXPECT_EQ(vove::S(bob, "status"), "sent");
  // A reply event goes to the reply recorder as its class, with the note.
  EXPECT_EQ(seed.run({"log", "--id", "cy", "--event", "replied", "--note", "asked about pricing"}).second,
            "cy: Replied, status replied. Follow-ups stop: this is a conversation now.\n");
  // The event given as "replied" is stored in the history as unclear, the class used when nobody
  // has said what the reply means.
  EXPECT_EQ(vove::dumps(sc::find(seed.pipe_val(), "cy", true)->d->at("history").l->back()),
            R"({"date": "2026-10-26", "event": "unclear", "note": "asked about pricing"})");
}

TEST(OutreachFollowups, LineBreakInAHeaderValueEndsTheCommand) {
  Sent seed;
  seed.today = "2026-10-26";
  // A template whose follow-up subject names the firm, and a firm edited by
  // hand to hold a line break: the follow-up is refused, nothing is written.
  std::string tpl = zt::read_file(seed.dir + "/template.txt");
  // If the template no longer contains this exact text, find returns npos and replace throws, so
  // the test stops instead of going on with an unchanged template.
  const std::string sub = "=== followup 1 ===\nSubject: Re: {intro_subject}";
  tpl.replace(tpl.find(sub), sub.size(), "=== followup 1 ===\nSubject: {firm}, re: {intro_subject}");
  zt::write_file(seed.dir + "/template.txt", tpl);
  // A line break inside a header value would end that header and let the rest be read as a new
  // one, here a Bcc line. The value is therefore refused rather than written.
  edit_row(seed, "bob", [](Val& row) { row.d->set("firm", Val("Fund bob\r\nBcc: x@evil.io")); });
  const std::string before = seed.pipe();
  EXPECT_EQ(seed.error({"followup", "--id", "bob"}), "bob: its name or firm holds a line break");
  // ann has the better fit and a clean row, yet bob's bad value stops the run for her too. The
  // missing ann-2.eml below shows that no file is written before all rows have been checked.
  EXPECT_EQ(seed.error({"followup", "--due"}), "bob: its name or firm holds a line break");
  EXPECT_EQ(seed.pipe(), before);
  EXPECT_FALSE(zt::file_exists(seed.dir + "/outreach/bob-2.eml"));
  EXPECT_FALSE(zt::file_exists(seed.dir + "/outreach/ann-2.eml"));

  // A reply's subject comes from the intro as stored: one edited to hold a
  // line break is refused the same way.
  ASSERT_EQ(seed.run({"inbox", "--text", "Happy to chat", "--id", "ann", "--write"}).first, 0);
  // Changes the stored subject of the intro, the source of the reply's own subject. The refusal
  // uses the same wording as above, although this time neither the name nor the firm is at fault.
  edit_row(seed, "ann", [](Val& row) {
    row.d->at("touches").l->at(0).d->set("subject", Val("Acme\nBcc: x@evil.io"));
  });
  const std::string now = seed.pipe();
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", "Thursday works."}), "ann: its name or firm holds a line break");
  EXPECT_EQ(seed.pipe(), now);
  EXPECT_FALSE(zt::file_exists(seed.dir + "/outreach/ann-2.eml"));
}

TEST(OutreachConversation, ReplyBodiesSubjectsAndThreads) {
  Sent seed;
  seed.today = "2026-10-26";
  ASSERT_EQ(seed.run({"inbox", "--text", "Happy to chat", "--id", "ann", "--write"}).first, 0);
  // The file wins over --body, and an empty file is an empty reply.
  zt::write_file(seed.tmp.file("empty.txt"), "\n\n");
  // The body file counts even when it holds only blank lines. Falling back to --body would draft a
  // text other than the file the user named.
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", "Thanks", "--body-file", seed.tmp.file("empty.txt")}),
            "the reply is empty: give --body or --body-file");
  std::string many;
  // Builds 251 words, just above the limit the message names. The space at the end must not count
  // as another word.
  for (int i = 0; i < 251; ++i) many += "word ";
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", many}),
            "the reply is 251 words: keep it under 250 and offer a call for the rest");
  for (const char* bad : {"Hi {first_name}", "see <https://x.io>", "todo: numbers", "Lorem"})
    EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", bad}), "the reply still has a placeholder in it") << bad;
  // A subject that already starts with "re:" is kept as it is; without a
  // Message-ID on the last touch the draft answers no message.
  edit_row(seed, "ann", [](Val& row) {
    // The reference is needed so the changes reach the stored touch, which is the one the reply
    // takes its subject and message id from.
    Val& intro = row.d->at("touches").l->at(0);
    intro.d->set("subject", Val("RE:Acme"));
    intro.d->erase("message_id");
  });
  auto [code, out] = seed.run({"reply", "--id", "ann", "--body", "Thursday works.\r\n"});
  ASSERT_EQ(code, 0) << out;
  Val draft = sc::find(seed.pipe_val(), "ann", true)->d->at("draft");
  EXPECT_EQ(vove::S(draft, "subject"), "RE:Acme");
  // The key is present with a null value, and the mail file leaves out both threading headers, so
  // Python prints None for each.
  EXPECT_TRUE(draft.d->at("in_reply_to").is_none());
  zt::PythonRun py = zt::python_lines(
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(open(sys.stdin.read().strip(), 'rb').read(), policy=email.policy.default)\n"
      "print(m['Subject'], m['In-Reply-To'], m['References'], len(m.get_all('To')), m.get_all('Cc'))\n",
      seed.dir + "/outreach/ann-2.eml");
  ASSERT_EQ(py.lines.size(), 1u);
  // The To header appears exactly once and there is no Cc. The subject keeps its "RE:" without a
  // second prefix.
  EXPECT_EQ(py.lines[0], "RE:Acme None None 1 None");
  // A reply already waiting blocks another; a row that never answered
  // gets no reply.
  EXPECT_EQ(seed.error({"reply", "--id", "ann", "--body", "x"}), "ann already has a reply draft waiting (drafted)");
  EXPECT_EQ(seed.error({"reply", "--id", "bob", "--body", "x"}),
            "bob is sent: a reply answers a conversation they started (it is not a follow-up)");
}

TEST(OutreachConversation, BookingsOnWeekendsElsewhereAndMoved) {
  Sent seed;
  seed.today = "2026-10-26";
  // The follow-up draft is made before the reply arrives, so that booking is tested on a row whose
  // draft was voided on the way.
  ASSERT_EQ(seed.run({"followup", "--id", "ann"}).first, 0);
  ASSERT_EQ(seed.run({"inbox", "--text", "Happy to chat", "--id", "ann", "--write"}).first, 0);
  // The reply voided the follow-up; book one on a Saturday, in UTC, at a
  // place rather than a link.
  auto [code, out] = seed.run({"book", "--id", "ann", "--start", "2026-10-31T10:00:00Z", "--end", "10:45",
                               "--location", "  Blue   Bottle,\n Main St ", "--stamp", "2026-10-26T09:00:00Z"});
  ASSERT_EQ(code, 0) << out;
  // A start ending in Z is taken as UTC, and --end is read in the same zone, which gives 45
  // minutes. The weekend is allowed and only adds a note.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "Booked: ann Smith (Fund ann), Saturday, October 31, 2026, 10:00 AM to 10:45 AM UTC (UTC+00:00).\n");
  EXPECT_NE(out.find("  note: that is a Saturday.\n"), std::string::npos) << out;
  Val call = vove::get(*sc::find(seed.pipe_val(), "ann", true), "call");
  // A call at a place stores a null link. The location has its spaces and line break reduced to
  // single spaces, since it has to fit on one line.
  EXPECT_TRUE(call.d->at("link").is_none());
  EXPECT_EQ(vove::S(call, "location"), "Blue Bottle, Main St");
  EXPECT_EQ(vove::S(call, "minutes"), "45");
  const std::string ics = zt::read_file(seed.dir + "/calls/ann.ics");
  EXPECT_NE(ics.find("DTSTART:20261031T100000Z\r\n"), std::string::npos) << ics;
  EXPECT_NE(ics.find("DTEND:20261031T104500Z\r\n"), std::string::npos) << ics;
  const std::string before = seed.pipe();
  // The limits are checked from both sides: 0 minutes is too short, and 14:01 gives 241, one over
  // the maximum. "9:5" and "0930" fail on their form. "24:00" and "10:60" have the right form and
  // fail only when the time is built, hence the ValueError.
  for (const auto& [end, message] : std::vector<std::pair<std::string, std::string>>{
           {"10:00", "the call is 0 minutes; book 10 to 240"},
           {"14:01", "the call is 241 minutes; book 10 to 240"},
           {"9:5", "--end wants a time like 10:30 (same day, same zone)"},
           {"0930", "--end wants a time like 10:30 (same day, same zone)"},
           {"24:00", "ValueError: hour must be in 0..23"},
           {"10:60", "ValueError: minute must be in 0..59"}}) {
    EXPECT_EQ(failure([&] {
                seed.run({"book", "--id", "ann", "--start", "2026-10-31 10:00", "--end", end, "--link",
                          "https://meet.x/a"});
              }),
              message)
        << end;
  }
  // None of the six refused bookings changed the pipeline, so the earlier call and its sequence
  // number are intact for the move below.
  EXPECT_EQ(seed.pipe(), before);
  EXPECT_EQ(seed.error({"book", "--id", "ann", "--start", "2026-10-31 10:00", "--link", " https://meet.x/a"}),
            "--link must be a full https:// video link (Google Meet, Zoom, ...)");
  // A call booked with an offset keeps its label; a weekday has no note.
  auto [c2, o2] = seed.run({"book", "--id", "ann", "--start", "2026-11-02T10:00:00+02:00", "--minutes", "10", "--link",
                            "https://meet.x/a", "--stamp", "2026-10-26T09:00:00Z"});
  // Ten minutes is the shortest call allowed, and 2026-11-02 is a Monday, so the weekend note must
  // be missing.
  ASSERT_EQ(c2, 0) << o2;
  EXPECT_NE(o2.find("UTC+02:00 (UTC+02:00)"), std::string::npos) << o2;
  EXPECT_EQ(o2.find("  note: that is a"), std::string::npos) << o2;
  Val moved = vove::get(*sc::find(seed.pipe_val(), "ann", true), "call");
  // The sequence goes from 0 to 1 for one real move. The refused attempts in between did not
  // count, and the link now takes the place of the earlier location.
  EXPECT_EQ(vove::S(moved, "sequence"), "1");
  EXPECT_EQ(vove::S(moved, "uid"), vove::S(call, "uid"));
  EXPECT_EQ(vove::S(moved, "link"), "https://meet.x/a");
}

TEST(OutreachConversation, StatusOfAnEmptyFolderAndTheStoppedLine) {
  Seed blank("[]");
  // Without its config file the folder has no company name, so the heading falls back to
  // "Outreach". status is expected to work anyway and exit with 0.
  std::remove((blank.dir + "/config.json").c_str());
  blank.today = "2026-10-26";
  auto [code, text] = blank.run({"status"});
  EXPECT_EQ(code, 0);
  // With nothing sent there is no reply rate to work out, so the replied line has no percentage.
  // The JSON below gives the rate as 0.0 and keeps every key, with empty containers where there is
  // no data.
  EXPECT_EQ(text,
            "Outreach outreach, Mon 2026-10-26\n"
            "  drafted        0\n"
            "  sent           0\n"
            "  replied        0\n"
            "  interested     0\n"
            "  booked         0\n"
            "  waiting for a yes: 0   approved, not sent: 0   follow-ups due today: 0\n");
  EXPECT_EQ(blank.run({"status", "--json"}).second,
            "{\n  \"date\": \"2026-10-26\",\n  \"funnel\": {\n    \"drafted\": 0,\n    \"sent\": 0,\n    \"replied\": 0,\n    \"interested\": 0,\n"
            "    \"booked\": 0\n  },\n  \"reply_rate_pct\": 0.0,\n  \"by_status\": {},\n  \"waiting_for_yes\": 0,\n"
            "  \"approved_not_sent\": 0,\n  \"followups_due\": 0,\n  \"calls\": []\n}\n");

  Sent seed;
  seed.today = "2026-10-26";
  // The three replies end the threads in different ways: not now, no and opt-out. The first two
  // both become passed, which the stopped line shows as 2 passed, 1 of them not now.
  ASSERT_EQ(seed.run({"inbox", "--text", "No thanks, but keep me posted", "--id", "ann", "--write"}).first, 0);
  ASSERT_EQ(seed.run({"inbox", "--text", "Not interested", "--id", "bob", "--write"}).first, 0);
  ASSERT_EQ(seed.run({"inbox", "--text", "Please unsubscribe me", "--id", "cy", "--write"}).first, 0);
  auto [scode, status] = seed.run({"status"});
  EXPECT_EQ(scode, 0);
  // Refusals and opt-outs are replies too, so all three of the three sent count.
  EXPECT_NE(status.find("  replied        3  (100% of sent)\n"), std::string::npos) << status;
  EXPECT_NE(status.find("  stopped: 2 passed (1 not now), 1 optout\n"), std::string::npos) << status;
  // An investor who wrote first counts as replied, not sent.
  edit_row(seed, "cy", [](Val& row) {
    // Removes our intro from cy's touches and leaves only a message from them. Sent falls to 2
    // while replied stays at 3, so the rate goes above 100% (3 / 2 = 150%) and is not capped.
    row.d->set("touches", vove::loads(R"([{"from": "them", "kind": "reply", "date": "2026-10-20"}])"));
  });
  EXPECT_NE(seed.run({"status"}).second.find("  sent           2\n  replied        3  (150% of sent)\n"),
            std::string::npos);
}


TEST(OutreachInbox, FilesOfEveryShape) {
  Sent seed;
  seed.today = "2026-10-26";
  const std::string before = seed.pipe();
  // An object has to carry its list under "replies", as in the sorting test above. Another key is
  // an error rather than an empty list.
  zt::write_file(seed.tmp.file("obj.json"), R"({"rows": []})");
  zt::write_file(seed.tmp.file("texts.json"), R"(["No thanks", "Maybe"])");
  zt::write_file(seed.tmp.file("bad.json"), "[{");
  zt::write_file(seed.tmp.file("REPLIES.JSON"), R"([{"from": "ANN@fund.io", "text": "Not interested"}, 3])");
  zt::write_file(seed.tmp.file("notice.txt"), "Delivery to bob@fund.io failed.\nAddress not found.\n");
  EXPECT_EQ(seed.error({"inbox", "--file", seed.tmp.file("obj.json")}),
            seed.tmp.file("obj.json") + " needs a list of replies: [{\"id\" or \"from\", \"text\", ...}]");
  // Both elements are plain strings, not objects, so they are skipped. Nothing remains, and that
  // is reported as an error instead of an empty result.
  EXPECT_EQ(seed.error({"inbox", "--file", seed.tmp.file("texts.json")}), "no replies to sort");
  // Only the path and the 20 characters of " is not valid JSON: " are compared. The rest of the
  // message is the parser's own detail, which this test leaves open.
  EXPECT_EQ(seed.error({"inbox", "--file", seed.tmp.file("bad.json")}).substr(0, seed.tmp.file("bad.json").size() + 20),
            seed.tmp.file("bad.json") + " is not valid JSON: ");
  // Upper-case .JSON is read as JSON; elements that are not objects are
  // skipped.
  auto [code, text] = seed.run({"inbox", "--file", seed.tmp.file("REPLIES.JSON")});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "ann Smith [ann]: NO (not interested)\n");
  EXPECT_EQ(text.substr(text.rfind("Nothing")),
            "Nothing recorded yet. Check the labels with the user, then run it again with --write.\n");
  // A plain file is one reply: a bounce notice finds its investor by the
  // address inside it, whoever sent it.
  auto [pcode, plain] = seed.run({"inbox", "--file", seed.tmp.file("notice.txt"), "--json"});
  EXPECT_EQ(pcode, 0);
  Val results = vove::loads(plain);
  ASSERT_EQ(results.l->size(), 1u);
  EXPECT_EQ(vove::S(results.l->at(0), "id"), "bob");
  EXPECT_EQ(vove::S(results.l->at(0), "class"), "bounce");
  // The hint about --write is left out with --json, as it would make the output unreadable for a
  // JSON parser.
  EXPECT_EQ(plain.find("Nothing recorded yet"), std::string::npos);
  // An empty --text is one reply, unclear; the file is then not read.
  auto [ecode, empty] = seed.run({"inbox", "--text", "", "--file", seed.tmp.file("bad.json"), "--json"});
  // bad.json holds broken JSON, so an exit code of 0 also proves that the file was not opened and
  // parsed.
  EXPECT_EQ(ecode, 0);
  EXPECT_EQ(vove::S(vove::loads(empty).l->at(0), "class"), "unclear");
  // A sender nobody has: named from "from", advice with "<id>", never
  // recorded; the excerpt stops at 160 code points.
  std::string long_text = "Who is this? ";
  while (long_text.size() < 400) long_text += "\xC3\xA9t\xC3\xA9 ";
  auto [ucode, unknown] =
      seed.run({"inbox", "--text", long_text, "--from", "Zed <zed@x.io>", "--write", "--json"});
  // --write with an unknown sender is no error: the reply is classified and shown, but there is no
  // row to record it in.
  EXPECT_EQ(ucode, 0);
  Val u = vove::loads(unknown).l->at(0);
  EXPECT_TRUE(u.d->at("id").is_none());
  EXPECT_EQ(vove::S(u, "name"), "Zed <zed@x.io>");
  EXPECT_NE(vove::S(u, "next").find("<id>"), std::string::npos) << vove::S(u, "next");
  EXPECT_EQ(vove::to_u32(vove::S(u, "excerpt")).size(), 160u);
  EXPECT_FALSE(vove::has(u, "recorded"));
  // --write saves the pipeline, but no row changed.
  EXPECT_EQ(vove::dumps(seed.pipe_val().d->at("investors")), vove::dumps(vove::loads(before).d->at("investors")));
}

TEST(OutreachFollowups, DueListsHolidaysAndLaterRows) {
  // Twelve rows sent on different days: the text lists ten later rows, the
  // JSON all twelve.
  std::string rows;
  // The rows are sent one day apart from 10-22 to 11-02. The earliest follow-up is due on 10-28,
  // as the count skips the weekend and the holiday, so none is due on the day tested and all
  // twelve belong to "later".
  for (int i = 0; i < 12; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "r%02d", i);
    // Rows after the first get a comma in front, which keeps the joined text a valid JSON list.
    // The two-digit ids have equal length, so they sort the same as text and as numbers.
    rows += std::string(rows.empty() ? "" : ",") + R"({"id": ")" + id + R"(", "name": "R", "firm": "F", "fit": 0.5,
              "status": "sent", "touches": [)" + out("intro", vove::date_iso(D("2026-10-22") + i)) + "]}";
  }
  // The seed starts without investors, as the next line replaces the pipeline with the twelve
  // rows. The third argument makes Monday 2026-10-26 a holiday.
  Seed seed("[]", R"(, "company_address": "1 Main St"})", R"({"holidays": ["2026-10-26"]})");
  zt::write_file(seed.dir + "/pipeline.json", R"({"investors": [)" + rows + "]}");
  seed.today = "2026-10-25";  // a Sunday before a holiday Monday
  auto [code, text] = seed.run({"due"});
  EXPECT_EQ(code, 1);
  // The search for the next business day passes over the holiday as well as the weekend, so it
  // names Tuesday and not Monday.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "Sun 2026-10-25 is not a business day: nothing goes out today. Next business day: Tue 2026-10-27.\n");
  std::size_t later = 0;
  // Counts the "later" lines by searching on from one character after the last hit. Without the +
  // 1, find would return the same position forever.
  for (std::size_t at = text.find("  later: "); at != std::string::npos; at = text.find("  later: ", at + 1)) ++later;
  EXPECT_EQ(later, 10u) << text;
  Val json = vove::loads(seed.run({"due", "--json"}).second);
  EXPECT_EQ(json.d->at("later").l->size(), 12u);

  // today is not set here, so the date in the message is the seed's own default. Unlike the
  // weekend case this is a working day, but an empty list also gives exit code 1.
  Seed empty("[]");
  EXPECT_EQ(empty.run({"due"}), std::make_pair(1, std::string("No follow-ups due Mon 2026-10-26.\n")));
  Val none = vove::loads(empty.run({"due", "--json"}).second);
  // All five keys are present even when there is nothing to list, so a reader of the JSON can use
  // each list without checking for it first.
  EXPECT_EQ(none.d->size(), 5u);
  EXPECT_EQ(vove::dumps(none.d->at("due")), "[]");
  EXPECT_EQ(vove::dumps(none.d->at("drafted")), "[]");
  EXPECT_EQ(vove::dumps(none.d->at("later")), "[]");
}

}  // namespace
