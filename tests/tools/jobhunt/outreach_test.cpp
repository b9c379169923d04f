// roduvi-connector/outreach through the real binary: one whole thread (add,
// draft, yes, sent, reply, booking, due, show), the stop rules of both
// outreach tools, and the refusals that leave the pipeline as it was.
#include <gtest/gtest.h>

#include "jobhunt_fixtures.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_outreach.h"

namespace {

using jobhunt_test::followup;
using zt::CliCase;
using zt::contains;
using zt::exact;
namespace ou = vevazizov::roduvi_outreach;

// The arguments are taken by value, so a case can pass a brace list and the loop in
// RepliesThatSayStopOrNo can pass a vector it built itself. The result is the full argument list,
// used both in a CliCase and in a direct run_tool call.
std::vector<std::string> outreach(std::vector<std::string> w) {
  return zt::tool_args("roduvi-connector/outreach", std::move(w));
}

// This path is relative to the working folder of the run. No case here passes a file option, so
// the tool must find the pipeline at this default place below its current folder, and the tests
// read it back through dir.file(F).
const std::string F = "roduvi/pipeline.json";
// The id is derived by `contact add` from the name and company, "Ann Lee" and "Acme". The later
// steps pass it back, so a change in how ids are built fails the add case first and then the rest
// of the thread.
const std::string ID = "ann-lee-acme";

// The cases share one folder and depend on their order: each later step works on the pipeline the
// earlier ones left. Moving or removing a step such as the approval changes what the following
// ones see.
TEST(Outreach, AWholeThread) {
  zt::TempDir dir;
  // An approval only records the yes. The message goes out from the user's own account, and `sent`
  // is the separate step that logs it and starts the follow-up clock.
  const std::string yes_line =
      "Recorded your yes for this one message. Now send it from your own account (Gmail draft or LinkedIn in your "
      "browser), then run `sent`.\n";
  // A case gives its name, arguments, files written beforehand, expected stdout, stderr and exit
  // code, then files to check afterwards. The dates follow from the first message: sent on
  // 2026-03-01, so follow-up 1 is due three days later on 2026-03-04, and a draft dated 2026-03-03
  // is refused. The reply on 2026-03-05 brings the count to 2 messages, and `show` then has no
  // follow-up left. The booking time 9:05 is stored as 09:05, and the confidence 0.7 is shown as
  // "guessed, 0.70".
  std::vector<CliCase> cases = {
      {"no subcommand", outreach({}), "", {}, contains("usage: outreach"), exact(""), 2},
      {"contact without action", outreach({"contact"}), "", {}, contains("usage: outreach"), exact(""), 2},
      {"show on no file", outreach({"show"}), "", {}, exact("No contacts yet.\n"), exact(""), 0, {{F, zt::absent()}}},
      {"add", outreach({"contact", "add", "--name", "Ann Lee", "--company", "Acme", "--role", "Recruiter", "--email",
                        "ann.lee@acme.com", "--email-confidence", "0.7", "--research", "Leads the data team"}),
       "", {}, exact("added contact " + ID + "\nwarning: no source: add the public URL it came from: Leads the data team\n"),
       exact(""), 0},
      {"a personal fact is refused", outreach({"contact", "add", "--name", "Bo", "--research", "Her Wedding was https://x"}),
       "", {}, exact(""),
       exact("error: personal life ('Wedding'): research uses public professional information only: 'Her Wedding was "
             "https://x'\n"),
       1},
      {"draft", outreach({"draft", "--contact", ID, "--channel", "email", "--subject", "Your Kafka talk", "--text",
                          "  Hi Ann, a 20 minute chat next week?  ", "--today", "2026-03-01"}),
       "", {},
       exact("Draft saved (email, first). Show it to the user exactly as below and ask: Send this exact message? yes or "
             "no\nSubject: Your Kafka talk\nHi Ann, a 20 minute chat next week?\n"),
       exact(""), 0},
      {"sent before a yes", outreach({"sent", "--contact", ID, "--date", "2026-03-01"}), "", {}, exact(""),
       exact("error: no yes recorded for this exact message: show it to the user and run approve first\n"), 1},
      {"a typographic don't is no yes", outreach({"approve", "--contact", ID, "--reply", "yes, don\u2019t send it yet"}), "",
       {}, exact(""),
       exact("error: Not recorded: the reply has a condition or covers more than this one message: ask again\n"), 1},
      {"a question is no yes", outreach({"approve", "--contact", ID, "--reply", "send it?"}), "", {}, exact(""),
       exact("error: Not recorded: the reply has a condition or covers more than this one message: ask again\n"), 1},
      {"a soft word", outreach({"approve", "--contact", ID, "--reply", "ok"}), "", {}, exact(""),
       exact("error: Not recorded: 'ok' is not an explicit yes to send: ask \"Send this exact message? yes or no\"\n"), 1},
      {"yes", outreach({"approve", "--contact", ID, "--reply", "SEND IT!!", "--today", "2026-03-01"}), "", {},
       exact(yes_line), exact(""), 0},
      {"sent", outreach({"sent", "--contact", ID, "--date", "2026-03-01"}), "", {},
       exact("Logged as sent. Next follow-up: 2026-03-04\n"), exact(""), 0},
      {"due", outreach({"due", "--today", "2026-03-04"}), "", {},
       exact("Outreach on 2026-03-04:\nFollow-ups due:\n  - Ann Lee at Acme (email): follow-up 1 due 2026-03-04 (3 days "
             "since your first message)\n"),
       exact(""), 0},
      {"a follow-up before its day", outreach({"draft", "--contact", ID, "--channel", "email", "--text", "Any news?",
                                               "--today", "2026-03-03"}),
       "", {}, exact(""), exact("error: follow-up 1 is not due until 2026-03-04\n"), 1},
      {"reply", outreach({"reply", "--contact", ID, "--text", "Happy to chat Tuesday", "--date", "2026-03-05"}), "", {},
       exact("Reply logged. Thread is replied. Draft an answer for the user's yes.\n"), exact(""), 0},
      {"an impossible booking", outreach({"book", "--contact", ID, "--when", "2026-13-45 99:99", "--reply", "yes"}), "",
       {}, exact(""), exact("error: --when wants 'YYYY-MM-DD HH:MM' in the user's time zone\n"), 1},
      {"book", outreach({"book", "--contact", ID, "--when", "2026-03-10 9:05", "--reply", "yes"}), "", {},
       exact("Booked: 2026-03-10 09:05, 30 minutes, place in the invite. Create the invite in the user's calendar now "
             "(they said yes).\n"),
       exact(""), 0},
      {"due shows the chat", outreach({"due", "--today", "2026-03-10", "--json"}), "", {},
       contains("\"chats\": [\n    \"Ann Lee: coffee chat 2026-03-10 09:05, \"\n  ],"), exact(""), 0},
      {"show", outreach({"show", "--contact", ID}), "", {},
       exact("ann-lee-acme  Ann Lee, Recruiter at Acme  ann.lee@acme.com (guessed, 0.70)\n"
             "  email    booked   2 messages  next follow-up: none\n"),
       exact(""), 0},
      {"nothing due", outreach({"due", "--today", "2026-03-11"}), "", {}, exact("Outreach on 2026-03-11:\nNothing due.\n"),
       exact(""), 0},
  };
  // Passing the folder is what keeps the pipeline from one case to the next.
  zt::run_cli_cases(cases, dir.path);
}

// A stop written by the follow-up tool (a notes line, no flag) binds the
// outreach tool too: no draft, no approval, no sending, no reopening.
TEST(Outreach, AStopInEitherToolEndsOutreach) {
  // One folder serves the setup batch, the second batch and the direct run at the end, so it has
  // to live for the whole test.
  zt::TempDir dir;
  const std::string pipe = R"({"roles": [], "contacts": [
    {"id": "bo", "name": "Bo Wu", "company": "Beta", "email": "bo@beta.com", "email_confidence": 1.0, "notes": ""},
    {"id": "cy", "name": "Cy", "email": "cy@x.com", "notes": ""},
    {"id": "zz", "name": "\u0417\u043e\u044f", "email": "z@x.com", "email_confidence": "high"}],
  "threads": [
    {"contact_id": "bo", "role_id": null, "channel": "email", "status": "sent", "next_followup": null,
     "messages": [{"date": "2026-03-01", "direction": "out", "text": "Hi"}],
     "draft": {"kind": "followup", "subject": null, "text": "Any news?", "created": "2026-03-02", "hash": "h1"},
     "approval": {"reply": "yes", "date": "2026-03-02", "hash": "h1"}},
    {"contact_id": "bo", "role_id": null, "channel": "linkedin", "status": "declined", "next_followup": null,
     "messages": [{"date": "2026-03-01", "direction": "out", "text": "Hi"}, {"date": "2026-03-02", "direction": "in", "text": "no"}]}]}
)";
  // The other tool's stdout is left open with any(), but it has to exit with 0 and print nothing
  // on stderr, otherwise the checks below would test a stop that never happened.
  std::vector<CliCase> setup = {
      {"the follow-up tool stops Bo", followup({"stop", "--contact", "bo", "--today", "2026-03-03"}), "", {{F, pipe}},
       zt::any(), exact(""), 0},
  };
  zt::run_cli_cases(setup, dir.path);
  // The stop itself changes the file, so the later comparisons use this snapshot and not the text
  // in pipe.
  const std::string after_stop = zt::read_file(dir.file(F));
  // These two assertions pin the form of the stop: words in the notes and no do_not_contact key.
  // If the follow-up tool began to write the flag, the cases below could pass without the outreach
  // tool reading the notes at all, so the test ends here instead.
  ASSERT_NE(after_stop.find("DO NOT CONTACT"), std::string::npos) << after_stop;
  ASSERT_EQ(after_stop.find("do_not_contact"), std::string::npos) << after_stop;
  // Attached to each case of the second batch, this also shows that `due` and `show` do not
  // rewrite the file.
  const std::vector<std::pair<std::string, zt::Expect>> same = {{F, exact(after_stop)}};
  // The draft case asks for LinkedIn although Bo's live thread is on email: the stop belongs to
  // the person, not to a channel.
  const std::string no_more = "error: Bo Wu asked not to be contacted: no messages, on any channel, ever\n";
  // No case lists input files, because writing pipe again would wipe out the stop. Approving and
  // sending are matched only on the "error: " prefix, so their wording may change, while drafting
  // and reopening are held to their full text. In the `show` line Bo's missing role becomes "?"
  // and the confidence 1.0 reads as "published".
  std::vector<CliCase> cases = {
      {"no new thread", outreach({"draft", "--contact", "bo", "--channel", "linkedin", "--text", "Hi", "--today",
                                  "2026-03-04"}),
       "", {}, exact(""), exact(no_more), 1, same},
      {"no approval", outreach({"approve", "--contact", "bo", "--reply", "yes", "--today", "2026-03-04"}), "", {}, exact(""),
       contains("error: "), 1, same},
      {"no sending of the old draft", outreach({"sent", "--contact", "bo", "--date", "2026-03-04"}), "", {}, exact(""),
       contains("error: "), 1, same},
      {"no reopening", outreach({"reopen", "--contact", "bo", "--channel", "linkedin"}), "", {}, exact(""),
       exact("error: Bo Wu asked not to be contacted: that is final\n"), 1, same},
      {"due hides Bo", outreach({"due", "--today", "2026-03-04"}), "", {}, exact("Outreach on 2026-03-04:\nNothing due.\n"),
       exact(""), 0, same},
      {"show marks Bo and reads odd confidences",
       outreach({"show"}), "", {},
       contains("bo  Bo Wu, ? at Beta  bo@beta.com (published)  DO NOT CONTACT\n"), exact(""), 0, same},
  };
  zt::run_cli_cases(cases, dir.path);
  // A case holds one expectation for stdout, and the previous one used it for Bo's line. This
  // extra run fetches the same listing for two more lines. The lambda is called on the spot, just
  // to set the working folder within the argument list.
  const zt::CmdResult r = zt::run_tool(outreach({"show"}), [&] {
    zt::CmdOptions o;
    o.cwd = dir.path;
    return o;
  }());
  // A contact without the email_confidence key is still listed, and its missing role and company
  // both become "?".
  EXPECT_NE(r.out.find("cy  Cy, ? at ?  cy@x.com (confidence unknown)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("zz  \u0417\u043e\u044f, ? at ?  z@x.com (high)\n"), std::string::npos) << r.out;
}

// Unlike in the thread test, the cases here are independent: each one writes the pipeline afresh
// before it runs, so the last case, which does add a contact, cannot affect another one even if
// the order changes.
TEST(Outreach, RefusalsLeaveTheFile) {
  zt::TempDir dir;
  // The closed thread still has a draft, so the refused approval is due to the thread's status and
  // not to a lack of something to approve. The key "mine" and the uneven layout make the byte
  // comparison strict: a tool that loaded and saved the file again in its own layout would be
  // noticed.
  const std::string pipe = R"({"roles": [], "contacts": [
    {"id": "cy", "name": "Cy", "email": "cy@x.com", "email_confidence": 0.5, "notes": ""}],
  "threads": [{"contact_id": "cy", "role_id": null, "channel": "email", "status": "closed", "next_followup": null,
     "messages": [], "draft": {"kind": "first", "subject": "s", "text": "t", "created": null, "hash": "h"}}], "mine": 1}
)";
  // This is the starting content for each case, while `same` below demands the identical bytes
  // afterwards.
  const std::vector<std::pair<std::string, std::string>> files = {{F, pipe}};
  const std::vector<std::pair<std::string, zt::Expect>> same = {{F, exact(pipe)}};
  // Some cases show which rule speaks first. The bad date is reported although cy's thread is
  // closed, and the confidence 1.5 is refused although no email was given. 2024-02-30 has the
  // right form but no such day exists even in a leap year, so it ends as a ValueError under the
  // tool's name. "Cy" becomes the id cy, which is taken. A name without Latin letters leaves
  // nothing to build an id from, so the contact gets contact-1.
  std::vector<CliCase> cases = {
      {"a closed thread takes no yes", outreach({"approve", "--contact", "cy", "--reply", "yes"}), "", files, exact(""),
       exact("error: this thread is closed: the stop rules end it here\n"), 1, same},
      {"unknown contact", outreach({"draft", "--contact", "nobody", "--channel", "email", "--text", "x"}), "", files,
       exact(""), exact("error: no contact nobody (see `outreach show`)\n"), 1, same},
      {"a bad date", outreach({"sent", "--contact", "cy", "--date", "06/05/2024"}), "", files, exact(""),
       exact("error: dates are YYYY-MM-DD, got '06/05/2024'\n"), 1, same},
      {"an impossible today", outreach({"due", "--today", "2024-02-30"}), "", files, exact(""),
       exact("roduvi-connector/outreach: ValueError: day is out of range for month\n"), 1, same},
      {"two addresses in one", outreach({"contact", "add", "--name", "Di", "--email", "a@b.com, c@d.com",
                                         "--email-confidence", "1"}),
       "", files, exact(""), exact("error: --email wants one address, got 'a@b.com, c@d.com'\n"), 1, same},
      {"email without confidence", outreach({"contact", "add", "--name", "Di", "--email", "di@x.com"}), "", files,
       exact(""), exact("error: an email needs --email-confidence (from emails); 1.0 only if it is published\n"), 1, same},
      {"confidence out of range", outreach({"contact", "add", "--name", "Di", "--email-confidence", "1.5"}), "", files,
       exact(""), exact("error: --email-confidence is between 0 and 1\n"), 1, same},
      {"a duplicate", outreach({"contact", "add", "--name", "Cy"}), "", files, exact(""),
       exact("error: contact cy already exists\n"), 1, same},
      {"no thread yet", outreach({"reply", "--contact", "cy", "--channel", "linkedin", "--text", "hi"}), "", files,
       exact(""), exact("error: no linkedin thread with cy yet\n"), 1, same},
      {"names without Latin letters get numbered ids",
       outreach({"contact", "add", "--name", "\u0410\u043d\u043d\u0430"}), "", files, exact("added contact contact-1\n"),
       exact(""), 0, {{F, contains("\"id\": \"contact-1\"")}}},
  };
  zt::run_cli_cases(cases, dir.path);
}

// What a reply says decides the thread: a stop (also typed with a phone's
// typographic apostrophe) marks the person do-not-contact and ends every
// thread, a no declines this one, anything else waits for an answer.
TEST(Outreach, RepliesThatSayStopOrNo) {
  // The email thread is under way and has a follow-up date to clear; the LinkedIn thread is merely
  // drafted and shows whether an outcome spreads beyond the thread that was answered. The contact
  // has a note already, so that appending can be told from overwriting.
  const std::string pipe = R"({"roles": [], "contacts": [
    {"id": "ann", "name": "Ann", "email": "ann@x.com", "email_confidence": 1.0, "notes": "met at a talk"}],
  "threads": [
    {"contact_id": "ann", "role_id": null, "channel": "email", "status": "sent", "next_followup": "2026-03-04",
     "messages": [{"date": "2026-03-01", "direction": "out", "text": "Hi"}]},
    {"contact_id": "ann", "role_id": null, "channel": "linkedin", "status": "drafted", "next_followup": null,
     "messages": [], "draft": {"kind": "first", "subject": null, "text": "Hello", "created": "2026-03-01", "hash": "h"}}]}
)";
  // This is the final outcome, in contrast to the no below, which `reopen` can undo.
  const std::string stopped = "They asked to stop. Marked do not contact, forever. Thread closed.\n";
  const std::string no =
      "That reads as a no. Thread marked declined: no more messages on it. If the user reads it differently "
      "(\"not now, but next month works\"), `reopen` undoes it.\n";
  const std::string open = "Reply logged. Thread is replied. Draft an answer for the user's yes.\n";
  // The flags in `extra` go after the reply text on the command line. `out` is the complete
  // stdout, the two statuses are read from the saved file, and `flag` is the expected
  // do_not_contact value.
  struct Case {
    std::string text;
    std::vector<std::string> extra;
    std::string out, email_status, linkedin_status;
    bool flag;
  };
  const std::vector<Case> cases = {
      {"Please don\u2019t contact me again.", {}, stopped, "declined", "closed", true},
      {"please don\u2018t contact me", {}, stopped, "declined", "closed", true},
      {"Don\u02bct contact me", {}, stopped, "declined", "closed", true},
      {"STOP EMAILING ME", {}, stopped, "declined", "closed", true},
      {"Please don\u2019t email me.", {}, no, "declined", "drafted", false},
      {"Not interested, thanks", {}, no, "declined", "drafted", false},
      {"Happy to chat", {"--declined"}, no, "declined", "drafted", false},
      {"Happy to chat", {"--stop"}, stopped, "declined", "closed", true},
      {"Happy to chat Tuesday, don\u2019t worry", {}, open, "replied", "drafted", false},
  };
  // Each reply changes the pipeline, so each one gets a new folder and a fresh copy of the file.
  for (const Case& c : cases) {
    zt::TempDir dir;
    zt::write_file(dir.file(F), pipe);
    std::vector<std::string> w = {"reply", "--contact", "ann", "--text", c.text, "--date", "2026-03-05"};
    // The flags are appended after --date, so they apply to the same `reply` call as the text.
    w.insert(w.end(), c.extra.begin(), c.extra.end());
    zt::CmdOptions o;
    o.cwd = dir.path;
    const zt::CmdResult r = zt::run_tool(outreach(w), o);
    // EXPECT lets the remaining checks and replies run after a failure, and the reply text in the
    // message tells which one failed.
    EXPECT_EQ(r.exit_code, 0) << c.text << r.err;
    EXPECT_EQ(r.out, c.out) << c.text;
    const vove::Val doc = vove::loads(zt::read_file(dir.file(F)));
    const vove::Val ann = doc.d->at("contacts").l->at(0);
    // The starting contact has no such key, so for a no or an open reply this has to read as
    // false.
    EXPECT_EQ(vove::B(ann, "do_not_contact"), c.flag) << c.text;
    // A stop adds a dated line below the old note, using the day from --date. The other outcomes
    // leave the notes untouched.
    EXPECT_EQ(vove::S(ann, "notes"), c.flag ? "met at a talk\n2026-03-05: Do not contact (asked to stop)" : "met at a talk")
        << c.text;
    // This reference points into doc, which therefore has to stay alive until the last check of
    // the loop body.
    const std::vector<vove::Val>& threads = *doc.d->at("threads").l;
    // No case names a channel, and the reply is expected on the email thread. On a stop that
    // thread becomes declined, not closed.
    EXPECT_EQ(vove::S(threads.at(0), "status"), c.email_status) << c.text;
    // The LinkedIn thread is closed by a stop and stays drafted after a no or an open reply.
    EXPECT_EQ(vove::S(threads.at(1), "status"), c.linkedin_status) << c.text;
    // The reply is kept word for word, typographic apostrophes included.
    EXPECT_EQ(vove::S(threads.at(0).d->at("messages").l->back(), "text"), c.text);
    // Any answer cancels the scheduled follow-up of 2026-03-04, a friendly one included, so `due`
    // does not nag somebody who has already written back.
    EXPECT_TRUE(vove::get(threads.at(0), "next_followup").is_none()) << c.text;
  }
}

// The pipeline is written beside itself and renamed: a save that dies
// half-way (the file-size limit kills it here) leaves the old file whole.
TEST(Outreach, APipelineSurvivesAFailedSave) {
  zt::TempDir dir;
  // The 8000 letters make the file larger than the limit set below, so a complete new copy cannot
  // be written under it.
  const std::string pipe = "{\"roles\": [], \"contacts\": [{\"id\": \"cy\", \"name\": \"Cy\", \"notes\": \"" +
                           std::string(8000, 'n') + "\"}], \"threads\": []}\n";
  zt::write_file(dir.file(F), pipe);
  zt::CmdOptions o;
  o.cwd = dir.path;
  // The command under test follows these words: its first word becomes $0 and the rest $@. Through
  // exec it replaces the shell, so the limit applies to the tool itself and the exit status is the
  // tool's own. `ulimit -f` counts blocks of 512 or 1024 bytes depending on the shell, so 2 means
  // at most 2048 bytes, well below the 8000 needed.
  o.prefix = {"sh", "-c", "ulimit -f 2 && exec \"$0\" \"$@\""};
  const zt::CmdResult r = zt::run_tool(outreach({"contact", "add", "--name", "Di"}), o);
  // The tool may be killed by the signal or may report a write error; any failure counts.
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  const std::string after = zt::read_file(dir.file(F));
  // Comparing inside EXPECT_TRUE keeps a failure message down to two sizes instead of printing
  // both texts of 8 KB.
  EXPECT_TRUE(after == pipe) << "the pipeline changed: " << after.size() << " bytes, was " << pipe.size();
  // Without the limit the same command must work in the same folder, so whatever the failed save
  // left there may not block the next one.
  o.prefix.clear();
  const zt::CmdResult ok = zt::run_tool(outreach({"contact", "add", "--name", "Di"}), o);
  EXPECT_EQ(ok.out, "added contact di\n") << ok.err;
  // Two contacts means cy was kept and di was added once, with nothing carried over from the
  // failed run.
  EXPECT_EQ(vove::loads(zt::read_file(dir.file(F))).d->at("contacts").l->size(), 2u);
}

// is_yes returns a pair whose first member is the verdict. It is checked twice: against a fixed
// table, then against a Python version of the rules.
TEST(OutreachUnits, YesAndStopReaders) {
  // A soft word is no consent by itself but may introduce one: "ok" is false and "ok, send it" is
  // true. A condition, a wider scope, a question mark or a negation cancels a yes, and a reply of
  // blanks is not a yes either.
  const std::vector<std::pair<std::string, bool>> yes = {
      {"yes", true},           {"Yes!", true},          {"yep", true},           {"approved", true},
      {"ship it", true},       {"ok, send it", true},   {"SEND IT!!", true},     {"send", true},
      {"ok", false},           {"Sure.", false},        {"looks good", false},   {"sure thing", false},
      {"go", false},           {"yes but shorter", false}, {"yes to all of them", false}, {"no", false},
      {"   ", false},          {"yes?", false},         {"yes, don\u2019t send it yet", false},
      {"yes, don\u02bct", false}};
  for (const auto& [reply, want] : yes) EXPECT_EQ(ou::is_yes(reply).first, want) << reply;
  // python3's re, with the same patterns, decides the replies without the
  // two mended cases (typographic apostrophes and question marks).
  const std::vector<std::string> plain = {"yes", "Yes!", "yep", "approved", "ship it", "ok, send it", "SEND IT!!", "send",
                                          "ok", "Sure.", "looks good", "sure thing", "go", "yes but shorter",
                                          "yes to all of them", "no", "yeah sure", "lgtm", "y", "okay send it now"};
  // The veto words are tested first, so "yes to all of them" fails on "all". "ok, send it" passes
  // because it is not a soft word as a whole, starts with "ok" and contains "send it". A bare
  // "send" matches no start pattern and is accepted by the last line. A closing parenthesis
  // directly followed by a double quote would end this raw string, so the script must not contain
  // that pair.
  std::string py = R"(import re
YES_START = r"^(yes|yep|yeah|yup|y|ok|okay|sure|approved?|go ahead|send it|ship it|looks good|lgtm)\b"
YES_WORDS = r"\b(yes|yep|yeah|yup|approved?|send it|go ahead|ship it)\b"
NOT_YES = r"\b(all|every|everyone|everything|both|but|except|change|edit|tweak|wait|hold|no|not|don'?t|later|tomorrow|maybe|after|before|instead|first)\b"
def is_yes(r):
    s = re.sub(r"\s+", " ", r.strip().lower()).rstrip(".!").strip()
    if not s: return False
    if re.search(NOT_YES, s, re.A): return False
    if s in ("y", "ok", "okay", "sure", "fine", "lgtm", "looks good"): return False
    if re.match(YES_START, s, re.A) and re.search(YES_WORDS, s, re.A): return True
    return s in ("go ahead", "send it", "approved", "approve", "send")
import sys
for line in sys.stdin.read().split("\n"):
    print(int(is_yes(line)))
)";
  std::string in, mine;
  // The replies are joined without a final newline: Python splits on newlines, and a trailing one
  // would yield an extra empty reply and an extra 0. The expected output does end each line,
  // because print does.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    in += (i ? "\n" : "") + plain[i];
    mine += std::to_string(ou::is_yes(plain[i]).first ? 1 : 0) + "\n";
  }
  zt::CmdOptions o;
  o.stdin_data = in;
  const zt::CmdResult r = zt::run({"python3", "-c", py}, o);
  // If python3 is missing or the script fails, comparing the outputs would say nothing, so the
  // test stops with its stderr.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mine, r.out);
}

// The personal-life check of research facts against python3's re with the
// pattern as written ("\w*" after the four stems), on generated facts; and a
// stem followed by 120 KB of letters no longer exhausts the stack.
TEST(OutreachUnits, PersonalWordsAgreeWithPython) {
  const std::vector<std::string> bits = {"Pregnancy", "diagnosed", "Diagnos", "son",   "sons", "Sonar",   "kids",
                                         "kid",       "kidsy",     "lives in", "lives inside", "live in", "home address",
                                         "Home  address", "_",     " ",        "x",     "religious", "DIVORCE", "wedding",
                                         "e",         "talk",      ",",        "1",     "gym",       "-",     "\u00e9"};
  // The fixed seed gives the same 3000 facts on each run, so a mismatch can be reproduced.
  std::uint64_t seed = 99;
  // A linear congruential step that relies on unsigned overflow wrapping. The result is taken from
  // the upper bits, because the low bits of such a generator repeat with short periods. m must not
  // be zero.
  auto next = [&](std::uint64_t m) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % m);
  };
  std::vector<std::string> facts;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // next(6) yields 0 to 5 pieces, so empty facts occur too.
    for (std::size_t k = next(6); k-- > 0;) t += bits[next(bits.size())];
    facts.push_back(t);
  }
  std::string input, mine;
  int hits = 0;
  for (const auto& f : facts) {
    input += vove::dumps(vove::Val(f)) + "\n";
    // `first` holds the problems that refuse a fact. These facts name no source, yet many are
    // expected to give "-", so a missing source must not show up in this list.
    const auto problems = ou::research_problems(f).first;
    hits += !problems.empty();
    mine += (problems.empty() ? std::string("-") : problems[0]) + "\n";
  }
  // Without enough matches the two sides could agree simply by printing "-" everywhere.
  EXPECT_GT(hits, 500);
  // %r puts the word found in single quotes, with its case as typed, so both sides must agree on
  // which word matched first and not just on whether one did. The backslashes are doubled for C++
  // and reach Python as \b and \w.
  const std::string py =
      "import re, sys, json\n"
      "P = re.compile(r'\\b(wife|husband|girlfriend|boyfriend|kids?|children|son|daughter|married|wedding|pregnan\\w*|"
      "divorce\\w*|dating|home address|lives? (?:in|at|on)|church|mosque|synagogue|religio\\w*|diagnos\\w*|illness|"
      "birthday|vacation|marathon|gym|workout|instagram|facebook|tiktok|personal account)\\b', re.A | re.I)\n"
      "for line in sys.stdin:\n"
      "    m = P.search(json.loads(line))\n"
      "    print('personal life (%r): research uses public professional information only' % m.group(1) if m else '-')\n";
  const zt::PythonRun r = zt::python_lines(py, input);
  std::string theirs;
  for (const auto& l : r.lines) theirs += l + "\n";
  EXPECT_EQ(mine, theirs);
  // The stem takes in all the letters up to the blank, so the message has to quote the entire
  // word.
  const auto big = ou::research_problems("diagnos" + std::string(120000, 'e') + " at https://x").first;
  // The next line reads big[0], hence ASSERT.
  ASSERT_EQ(big.size(), 1u);
  // The expected length is that of the message with empty quotes, plus 7 for "diagnos" and 120000
  // for the letters.
  EXPECT_EQ(big[0].size(), std::string("personal life (''): research uses public professional information only").size() +
                               7 + 120000);
}

// lint returns a pair: `first` lists what blocks a message and `second` what merely deserves a
// remark.
TEST(OutreachUnits, LintAndSchedule) {
  // 201 characters is one too many, and the 200 below is the longest note allowed.
  const auto l = ou::lint("linkedin", "first", std::string(201, 'x'), vove::Val(), false);
  ASSERT_EQ(l.first.size(), 1u);
  EXPECT_EQ(l.first[0], "a LinkedIn invitation note is at most 200 characters (LinkedIn Help 46662); this one is 201");
  EXPECT_TRUE(ou::lint("linkedin", "first", std::string(200, 'x'), vove::Val(), false).first.empty());
  // A text of blanks counts as empty and yields that single problem.
  EXPECT_EQ(ou::lint("email", "first", "   ", vove::Val("s"), false).first, (std::vector<std::string>{"empty message"}));
  // A subject of blanks is treated like a missing one.
  EXPECT_EQ(ou::lint("email", "first", "hi?", vove::Val("  "), false).first,
            (std::vector<std::string>{"an email needs a subject"}));
  // The tone is a remark in `second`, so this wording does not block the message.
  EXPECT_EQ(ou::lint("email", "reply", "Bumping this", vove::Val(), false).second,
            (std::vector<std::string>{"sounds like pressure: a follow-up adds something new or offers an easy out"}));
  // The escape ends after 00a0, so the b is a letter: a no-break space separates two words, and
  // the trailing blanks add none.
  EXPECT_EQ(ou::word_count("a\u00a0b  "), 2);
  // A run of blanks shrinks to one space, but the leading one stays: collapsing does not trim.
  EXPECT_EQ(ou::collapse_ws("\ta \t b"), " a b");
  EXPECT_EQ(ou::slug("\u00dcber Caf\u00e9-Bar, Inc."), "ber-caf-bar-inc");
  // Builds a thread in status sent around the given messages, with just the fields that the two
  // functions below are tested on.
  auto t = [](const std::string& msgs) {
    return vove::loads(R"({"status": "sent", "messages": )" + msgs + "}");
  };
  // One message out on 2026-03-01 puts the next step 3 days later.
  EXPECT_EQ(vove::pystr(ou::compute_next(t(R"([{"date": "2026-03-01", "direction": "out"}])"))), "2026-03-04");
  // After the second message the date is 2026-03-11, which is 7 days from that message and 10 from
  // the first.
  EXPECT_EQ(vove::pystr(ou::compute_next(
                t(R"([{"date": "2026-03-01", "direction": "out"}, {"date": "2026-03-04", "direction": "out"}])"))),
            "2026-03-11");
  // The opening message is not a follow-up, so three messages out count as 2.
  EXPECT_EQ(ou::followups_sent(t(R"([{"direction": "out"}, {"direction": "out"}, {"direction": "out"}])")), 2);
  // An answer in between brings the count to 0, although two messages went out.
  EXPECT_EQ(ou::followups_sent(t(R"([{"direction": "out"}, {"direction": "in"}, {"direction": "out"}])")), 0);
  // The length alone is pinned, not the digest itself.
  EXPECT_EQ(ou::draft_hash("email", "s", "t").size(), 12u);
}

}  // namespace
