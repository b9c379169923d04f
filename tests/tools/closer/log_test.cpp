// record-keeper/log through the real binary: single touches, calls with their
// notes files, the timeline, and the tool's error texts and exit codes.
#include <gtest/gtest.h>

#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "tools/vevazizov_closer/log.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

const char* const FILE_PATH = "closer/pipeline.json";

// Four contacts: ann and di without deals, bo with a won deal listed before
// two open ones, cy with a won deal only, ev with a company of punctuation.
std::string fixture(const std::string& activities = "") {
  // The given activities are pasted between the brackets as they stand, so they must be JSON
  // objects parted by commas, with no comma at the end. The refusal cases compare the stored file
  // with this text byte for byte, so there the tool may not rewrite it even in another layout.
  return R"({
  "version": 1,
  "me": {"name": "Mo Diaz", "email": "Mo@Studio.io"},
  "contacts": [
    {"id": "ann", "name": "Ann Lee", "company": null, "email": "ann@lee.dev"},
    {"id": "bo", "name": "Bo Chan", "company": "Acme Corp", "email": "Bo@Acme.com"},
    {"id": "cy", "name": "Cy Ng", "company": "Borealis", "email": "cy@borealis.io"},
    {"id": "di", "name": "Di Fox", "email": "di@fox.org"},
    {"id": "ev", "name": "Ev Roe", "company": "!!!"}
  ],
  "deals": [
    {"id": "bo-won", "contact_id": "bo", "title": "Logo", "stage": "won", "value": 100},
    {"id": "bo-site", "contact_id": "bo", "title": "Site", "stage": "proposal", "value": 900, "next_step": "send"},
    {"id": "bo-seo", "contact_id": "bo", "title": "SEO", "stage": "lead", "value": 50, "next_step": "ask"},
    {"id": "cy-old", "contact_id": "cy", "title": "Old", "stage": "won", "value": 10}
  ],
  "activities": [)" +
         activities + R"(],
  "suppression": []
}
)";
}

// Ann's opening e-mail, and her reply.
const char* const ANN_OPENED =
    R"({"id": "a1", "date": "2025-03-01", "contact_id": "ann", "channel": "email", "type": "opening",
        "direction": "out", "approval": "yes"})";
// With this second entry on record Ann's next message is typed reply; with the opening alone it is
// typed followup. The ids run on as well, so that message gets a3.
const char* const ANN_ANSWERED =
    R"({"id": "a2", "date": "2025-03-02", "contact_id": "ann", "channel": "email", "type": "reply",
        "direction": "in"})";

// One touch logged into the fixture: what the tool prints and the printed
// form of the activity it appends.
struct Touch {
  std::string name;
  std::vector<std::string> args;  // after "record-keeper/log"
  std::string out;
  // Written in the printed form of a parsed value, None and single quotes included, so the order
  // of the fields is checked too.
  std::string activity;
  std::string activities = "";
  std::vector<std::pair<std::string, std::string>> files = {};
};

// Each touch starts from a folder of its own, so no touch sees what another one logged. The case
// runner checks the tool's output, then the pipeline is read back from the same folder and its
// last activity compared, because a new activity goes to the end of the list.
void run_touches(const std::vector<Touch>& touches) {
  for (const Touch& t : touches) {
    zt::TempDir dir;
    zt::write_file(dir.file(FILE_PATH), fixture(t.activities));
    CliCase c{t.name, {"record-keeper/log"}, "", t.files, exact(t.out), exact("")};
    c.args.insert(c.args.end(), t.args.begin(), t.args.end());
    zt::run_cli_cases({c}, dir.path);
    const vove::Val saved = vove::loads(zt::read_file(dir.file(FILE_PATH)));
    const vove::Val acts = vove::get(saved, "activities");
    // Calling back() on an empty list would be undefined, so a missing or empty list ends the run
    // here and the remaining touches are not tried.
    ASSERT_TRUE(acts.is_list() && !acts.l->empty()) << t.name;
    EXPECT_EQ(vove::repr(acts.l->back()), t.activity) << "case '" << t.name << "'";
  }
}

// Without --type the tool derives the type. A meeting or a note is its own type, and an incoming
// message is a reply. A message with no direction is an opening when nothing went before, a
// followup after an opening alone, and a reply once the contact has answered. A given --type wins,
// as with the call logged as a proposal.
TEST(LogTool, LogTypesDealsTextsAndApprovals) {
  // Without --deal the contact's first open deal is taken; cy has no open deal and falls back to
  // the won cy-old, and ann has no deal and gets None. An id that matches no deal is stored as
  // None too, not refused. A text file replaces --text even when it is blank. Its line breaks are
  // unified and its outer blanks go, but the indent of the second line stays.
  run_touches({
      {"opening without deal", {"log", "--contact", "ann", "--channel", "email", "--at", "2025-03-04"},
       "Logged email opening for Ann Lee\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
       "'type': 'opening', 'direction': None, 'subject': None, 'text': ''}"},
      {"meeting is its own type", {"log", "--contact", "di", "--channel", "meeting", "--at", "2025-03-04T10:00"},
       "Logged meeting meeting for Di Fox\n",
       "{'id': 'a1', 'date': '2025-03-04T10:00', 'contact_id': 'di', 'deal_id': None, 'channel': 'meeting', "
       "'type': 'meeting', 'direction': None, 'subject': None, 'text': ''}"},
      {"note is its own type",
       {"log", "--contact", "ann", "--channel", "note", "--text", "met at fair", "--at", "2025-03-04"},
       "Logged note note for Ann Lee\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'note', "
       "'type': 'note', 'direction': None, 'subject': None, 'text': 'met at fair'}"},
      {"incoming mail is a reply",
       {"log", "--contact", "ann", "--channel", "email", "--direction", "in", "--subject", "Re: hi", "--at",
        "2025-03-04"},
       "Logged email reply for Ann Lee\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
       "'type': 'reply', 'direction': 'in', 'subject': 'Re: hi', 'text': ''}"},
      {"second mail after an opening", {"log", "--contact", "ann", "--channel", "email", "--at", "2025-03-04"},
       "Logged email followup for Ann Lee\n",
       "{'id': 'a2', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
       "'type': 'followup', 'direction': None, 'subject': None, 'text': ''}",
       ANN_OPENED},
      {"mail after an answer", {"log", "--contact", "ann", "--channel", "sms", "--at", "2025-03-04"},
       "Logged sms reply for Ann Lee\n",
       "{'id': 'a3', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'sms', "
       "'type': 'reply', 'direction': None, 'subject': None, 'text': ''}",
       std::string(ANN_OPENED) + ", " + ANN_ANSWERED},
      // The first open deal of the contact, past the won one before it.
      {"given type and the contact's open deal",
       {"log", "--contact", "bo", "--channel", "call", "--type", "proposal", "--at", "2025-03-04"},
       "Logged call proposal for Bo Chan\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'bo', 'deal_id': 'bo-site', 'channel': 'call', "
       "'type': 'proposal', 'direction': None, 'subject': None, 'text': ''}"},
      {"approval follows the text",
       {"log", "--contact", "cy", "--channel", "email", "--direction", "out", "--subject", "Hi", "--text", "hello",
        "--approval", "yes", "--at", "2025-03-04T09:30:15"},
       "Logged email opening for Cy Ng\n",
       "{'id': 'a1', 'date': '2025-03-04T09:30:15', 'contact_id': 'cy', 'deal_id': 'cy-old', 'channel': 'email', "
       "'type': 'opening', 'direction': 'out', 'subject': 'Hi', 'text': 'hello', 'approval': 'yes'}"},
      {"empty approval is not stored",
       {"log", "--contact", "ann", "--channel", "linkedin", "--approval", "", "--at", "2025-03-04"},
       "Logged linkedin opening for Ann Lee\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'linkedin', "
       "'type': 'opening', 'direction': None, 'subject': None, 'text': ''}"},
      {"deal given by id", {"log", "--contact", "bo", "--channel", "note", "--deal", "bo-seo", "--at", "2025-03-04"},
       "Logged note note for Bo Chan\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'bo', 'deal_id': 'bo-seo', 'channel': 'note', "
       "'type': 'note', 'direction': None, 'subject': None, 'text': ''}"},
      {"unknown deal leaves none",
       {"log", "--contact", "bo", "--channel", "note", "--deal", "d9", "--at", "2025-03-04"},
       "Logged note note for Bo Chan\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'bo', 'deal_id': None, 'channel': 'note', "
       "'type': 'note', 'direction': None, 'subject': None, 'text': ''}"},
      {"text file wins and is stripped",
       {"log", "--contact", "ann", "--channel", "note", "--text", "typed", "--text-file", "t.txt", "--at",
        "2025-03-04"},
       "Logged note note for Ann Lee\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'note', "
       "'type': 'note', 'direction': None, 'subject': None, 'text': 'from the file\\n  second line'}",
       "",
       {{"t.txt", "\r\n  from the file\r\n  second line \n\n"}}},
      {"blank text file stores nothing",
       {"log", "--contact", "ann", "--channel", "note", "--text", "typed", "--text-file", "t.txt", "--at",
        "2025-03-04"},
       "Logged note note for Ann Lee\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'note', "
       "'type': 'note', 'direction': None, 'subject': None, 'text': ''}",
       "",
       {{"t.txt", "\n\n   \n"}}},
  });
}

// A call's activity gains the minutes and the path of the notes. Its text is a fixed start with
// the length, then a summary of the notes in which the heading is left out and the bullets lose
// their marks. Blank notes leave just the start, with its closing blank.
TEST(LogTool, CallKeepsNotesAndSummary) {
  run_touches({
      {"call with company",
       {"call", "--contact", "bo", "--minutes", "30", "--notes-file", "n.md", "--at", "2025-03-04T14:30"},
       "Logged the call and saved notes to closer/calls/2025-03-04-acme-corp.md\n",
       "{'id': 'a1', 'date': '2025-03-04T14:30', 'contact_id': 'bo', 'deal_id': 'bo-site', 'channel': 'call', "
       "'type': 'call', 'direction': None, 'subject': None, "
       "'text': 'Call, 30 min. Budget approved Next: send proposal', 'minutes': 30, "
       "'notes': 'closer/calls/2025-03-04-acme-corp.md'}",
       "",
       {{"n.md", "# Call with Bo\n\n- Budget approved\n* Next: send proposal\n"}}},
      {"blank notes", {"call", "--contact", "ann", "--minutes", "5", "--notes-file", "n.md", "--at", "2025-03-04"},
       "Logged the call and saved notes to closer/calls/2025-03-04-ann-lee.md\n",
       "{'id': 'a1', 'date': '2025-03-04', 'contact_id': 'ann', 'deal_id': None, 'channel': 'call', "
       "'type': 'call', 'direction': None, 'subject': None, 'text': 'Call, 5 min. ', 'minutes': 5, "
       "'notes': 'closer/calls/2025-03-04-ann-lee.md'}",
       "",
       {{"n.md", "\n  \n"}}},
  });
  // These cases check the file that is written. Its name is the day of --at, without the time, and
  // a slug of the company, or of the person when there is no company. A company of punctuation
  // counts as present, so its slug is empty and the name ends in a dash. The notes are kept whole,
  // their own heading included; only the blanks around them go. The refused case shows that the
  // notes are written before the pipeline is checked, with the bad date used in the name as it is.
  zt::run_cli_cases({
      {"notes file of a company",
       {"record-keeper/log", "call", "--contact", "bo", "--minutes", "30", "--notes-file", "n.md", "--at",
        "2025-03-04T14:30"},
       "",
       {{FILE_PATH, fixture()}, {"n.md", "\n\n# Call with Bo\n\n- Budget approved\n\n"}},
       exact("Logged the call and saved notes to closer/calls/2025-03-04-acme-corp.md\n"),
       exact(""),
       0,
       {{"closer/calls/2025-03-04-acme-corp.md",
         exact("# Call: Bo Chan, Acme Corp\n\n- When: 2025-03-04 14:30\n- Length: 30 min\n\n"
               "# Call with Bo\n\n- Budget approved\n")}}},
      {"notes file without company",
       {"record-keeper/log", "call", "--contact", "ann", "--minutes", "25", "--notes-file", "n.md", "--at",
        "2025-03-04T14:30"},
       "",
       {{FILE_PATH, fixture()}, {"n.md", "  \n went well \n\n"}},
       exact("Logged the call and saved notes to closer/calls/2025-03-04-ann-lee.md\n"),
       exact(""),
       0,
       {{"closer/calls/2025-03-04-ann-lee.md",
         exact("# Call: Ann Lee, \n\n- When: 2025-03-04 14:30\n- Length: 25 min\n\nwent well\n")}}},
      {"company of punctuation only",
       {"record-keeper/log", "call", "--contact", "ev", "--minutes", "1", "--notes-file", "n.md", "--at", "2025-03-04"},
       "",
       {{FILE_PATH, fixture()}, {"n.md", "x"}},
       exact("Logged the call and saved notes to closer/calls/2025-03-04-.md\n"),
       exact(""),
       0,
       {{"closer/calls/2025-03-04-.md", exact("# Call: Ev Roe, !!!\n\n- When: 2025-03-04\n- Length: 1 min\n\nx\n")}}},
      // The notes live under the working folder whatever pipeline file is used.
      {"notes beside the working folder",
       {"record-keeper/log", "--file", "elsewhere/p.json", "call", "--contact", "ann", "--minutes", "2",
        "--notes-file", "n.md", "--at", "2025-03-04"},
       "",
       {{"elsewhere/p.json", fixture()}, {"n.md", "ok"}},
       exact("Logged the call and saved notes to closer/calls/2025-03-04-ann-lee.md\n"),
       exact(""),
       0,
       {{"closer/calls/2025-03-04-ann-lee.md", contains("\n\nok\n")}, {FILE_PATH, zt::absent()},
        {"elsewhere/p.json", contains(R"("notes": "closer/calls/2025-03-04-ann-lee.md")")}}},
      // The notes are the user's words and stay; the pipeline refuses the bad date.
      {"refused save keeps the notes",
       {"record-keeper/log", "call", "--contact", "bo", "--minutes", "3", "--notes-file", "n.md", "--at", "soon"},
       "",
       {{FILE_PATH, fixture()}, {"n.md", "x"}},
       exact(""),
       exact("Not saved, the pipeline would be invalid:\n"
             "  activity a1 date 'soon' must be YYYY-MM-DD or YYYY-MM-DDTHH:MM\n"),
       1,
       {{FILE_PATH, exact(fixture())}, {"closer/calls/soon-acme-corp.md", contains("- When: soon\n")}}},
  });
}

TEST(LogTool, Timeline) {
  // Dates are compared as text: 2025-03-04 is the beginning of 2025-03-04T09:15 and the shorter
  // string sorts first, so a2 is shown before a1 although it stands after it in the file.
  const std::string acts = R"(
    {"id": "a1", "date": "2025-03-04T09:15", "contact_id": "bo", "channel": "email", "type": "opening",
     "direction": "out", "subject": "Intro", "text": "Hello Bo", "approval": "yes"},
    {"id": "a2", "date": "2025-03-04", "contact_id": "bo", "channel": "call", "type": "call",
     "direction": null, "subject": null, "text": "Call, 30 min. Budget approved"},
    {"id": "a3", "date": "2025-03-01", "contact_id": "cy", "channel": "note", "type": "note", "text": "not Bo's"},
    {"id": "a4", "date": "2025-03-05T10:00", "contact_id": "bo", "channel": "email", "type": "reply",
     "direction": "in", "subject": "", "text": ")" +
                           [] {
                             std::string t;
                             // Six times 21 characters make 126, more than a line shows. The text
                             // is cut after 80, three full sentences of 63 and 17 characters of
                             // the fourth, with no dots to mark the cut.
                             for (int i = 0; i < 6; i++) t += "Thanks for the deck. ";
                             return t;
                           }() +
                           R"("},
    {"id": "a5", "date": "2025-03-05T10:00", "contact_id": "bo", "channel": "note", "type": "note",
     "direction": "sideways", "text": ")" +
                           [] {
                             std::string t;
                             // Each repeat is four characters but five bytes in UTF-8. The line
                             // keeps 80 characters, 20 repeats with the closing blank, which take
                             // 100 bytes; a cut at 80 bytes would keep only 16 repeats.
                             for (int i = 0; i < 21; i++) t += "Zo\u00eb ";
                             return t;
                           }() +
                           R"("},
    {"id": "a6", "date": "2025-03-06T10:00:00", "contact_id": "bo", "channel": "meeting", "type": "meeting",
     "subject": "Kickoff", "text": ""})";
  // An arrow is shown for out and in; a null, missing or odd direction leaves two blanks, so the
  // columns still line up. The date is padded to 16 characters but not cut, so the 19 of a date
  // with seconds push the rest of that line to the right. A subject gets its colon even when the
  // text is empty, while an empty, null or missing subject adds nothing. In the last case the
  // failing activity leaves stdout empty, without even the contact's heading.
  zt::run_cli_cases({
      {"contact without activities", {"record-keeper/log", "timeline", "--contact", "ann"}, "",
       {{FILE_PATH, fixture(acts)}}, exact("Ann Lee, \n"), exact("")},
      // Equal dates keep file order; a date of its own sorts before the same
      // day with a time; other contacts never show.
      {"aligned lines in date order", {"record-keeper/log", "timeline", "--contact", "bo"}, "",
       {{FILE_PATH, fixture(acts)}},
       exact("Bo Chan, Acme Corp\n"
             "  2025-03-04          call     call      Call, 30 min. Budget approved\n"
             "  2025-03-04T09:15 -> email    opening   Intro: Hello Bo\n"
             "  2025-03-05T10:00 <- email    reply     Thanks for the deck. Thanks for the deck. Thanks for the deck. "
             "Thanks for the de\n"
             "  2025-03-05T10:00    note     note      Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb "
             "Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb Zo\u00eb "
             "Zo\u00eb Zo\u00eb \n"
             "  2025-03-06T10:00:00    meeting  meeting   Kickoff: \n"),
       exact("")},
      {"unknown contact", {"record-keeper/log", "timeline", "--contact", "zz"}, "", {{FILE_PATH, fixture(acts)}},
       exact(""), exact("No contact zz\n"), 1},
      {"activity without a channel", {"record-keeper/log", "timeline", "--contact", "di"}, "",
       {{FILE_PATH, fixture(R"({"id": "a1", "date": "2025-03-04", "contact_id": "di", "type": "note"})")}},
       exact(""), exact("record-keeper/log: KeyError: 'channel'\n"), 1},
  });
}

TEST(LogTool, Refusals) {
  const std::string clean = fixture();
  // Builds a case that must fail without a trace: nothing on stdout, the exact error on stderr,
  // the pipeline unchanged to the byte and no calls folder. That last check holds for call as
  // well, because an unknown contact or an unreadable notes file is found before any notes are
  // written.
  auto refused = [&](const std::string& name, std::vector<std::string> args, const std::string& err,
                     int code = 1, std::vector<std::pair<std::string, std::string>> files = {}) {
    CliCase c{name, {"record-keeper/log"}, "", files, exact(""), exact(err), code,
              {{FILE_PATH, exact(clean)}, {"closer/calls", zt::absent()}}};
    // The pipeline joins the input files of each case, so the error has to come from the arguments
    // or the extra files. It also makes the closer folder exist, which one case below names as its
    // text file.
    c.files.emplace_back(FILE_PATH, clean);
    c.args.insert(c.args.end(), args.begin(), args.end());
    return c;
  };
  auto usage = [&](const std::string& name, std::vector<std::string> args, const std::string& err) {
    // Starting from a refused case keeps the checks on the untouched pipeline; exit code 2 marks a
    // command line that cannot be parsed. The error is matched as a part of stderr, which leaves
    // the usage text around it open.
    CliCase c = refused(name, args, "", 2);
    c.err = contains(err);
    return c;
  };
  // Text from the input files goes into the pipeline, which stays UTF-8.
  auto undecodable = [](CliCase c) {
    // The byte and its position differ with the input, so the shared start of the message is
    // matched. 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that the bracket
    // after it cannot complete.
    c.err = contains("'utf-8' codec can't decode byte 0x");
    return c;
  };
  // Arguments that parse but cannot be carried out end with exit code 1. A faulty command line
  // ends with 2 while it is being parsed, which is why an --at of x draws no complaint there. Only
  // a message marked as out needs an approval; one without a direction is saved without it. The
  // two help cases are written out in full because they succeed and need no pipeline, and a fixed
  // COLUMNS keeps their line breaks independent of the terminal.
  std::vector<CliCase> cases = {
      refused("unknown contact in log", {"log", "--contact", "x", "--channel", "email", "--at", "2025-03-04"},
              "No contact x\n"),
      refused("unknown contact in call",
              {"call", "--contact", "x", "--minutes", "3", "--notes-file", "n.md", "--at", "2025-03-04"},
              "No contact x\n", 1, {{"n.md", "notes"}}),
      refused("mail sent without approval",
              {"log", "--contact", "ann", "--channel", "email", "--direction", "out", "--at", "2025-03-04"},
              "Not saved, the pipeline would be invalid:\n  activity a1 went out with no recorded approval\n"),
      refused("date that is no date", {"log", "--contact", "ann", "--channel", "note", "--at", "2025-03-04 09:30"},
              "Not saved, the pipeline would be invalid:\n"
              "  activity a1 date '2025-03-04 09:30' must be YYYY-MM-DD or YYYY-MM-DDTHH:MM\n"),
      refused("missing text file",
              {"log", "--contact", "ann", "--channel", "note", "--text-file", "nope.txt", "--at", "2025-03-04"},
              "[Errno 2] No such file or directory: 'nope.txt'\n"),
      refused("missing notes file",
              {"call", "--contact", "ann", "--minutes", "3", "--notes-file", "nope.md", "--at", "2025-03-04"},
              "[Errno 2] No such file or directory: 'nope.md'\n"),
      refused("text file that is a folder",
              {"log", "--contact", "ann", "--channel", "note", "--text-file", "closer", "--at", "2025-03-04"},
              "[Errno 21] Is a directory: 'closer'\n"),
      undecodable(refused("text file of invalid UTF-8",
                          {"log", "--contact", "ann", "--channel", "note", "--text-file", "bad.txt", "--at",
                           "2025-03-04"},
                          "", 1, {{"bad.txt", "ok \xff"}})),
      undecodable(refused("notes of invalid UTF-8",
                          {"call", "--contact", "ann", "--minutes", "3", "--notes-file", "bad.md", "--at",
                           "2025-03-04"},
                          "", 1, {{"bad.md", "\xc3("}})),
      usage("log without --at", {"log", "--contact", "ann", "--channel", "email"},
            "log.py log: error: the following arguments are required: --at\n"),
      usage("unknown channel", {"log", "--contact", "ann", "--channel", "fax", "--at", "2025-03-04"},
            "argument --channel: invalid choice: 'fax' (choose from 'email', 'call', 'meeting', 'linkedin', 'sms', "
            "'note')\n"),
      usage("direction sideways",
            {"log", "--contact", "ann", "--channel", "email", "--direction", "up", "--at", "2025-03-04"},
            "argument --direction: invalid choice: 'up' (choose from 'in', 'out')\n"),
      usage("minutes not whole", {"call", "--contact", "ann", "--minutes", "1.5", "--notes-file", "n", "--at", "x"},
            "argument --minutes: invalid int value: '1.5'\n"),
      usage("call without notes", {"call", "--contact", "ann", "--minutes", "1", "--at", "x"},
            "the following arguments are required: --notes-file\n"),
      {"help", {"record-keeper/log", "-h"}, "", {},
       contains("usage: log.py [-h] [--file FILE] {sync,log,call,timeline,unknown} ...\n\n"
                "Log every email and call.\n"),
       exact(""), 0, {}, {{"COLUMNS", "80"}}},
      {"help of log", {"record-keeper/log", "log", "-h"}, "", {},
       contains("  --approval APPROVAL   the yes that sent it, word for word, or 'sent by you\n"), exact(""), 0, {},
       {{"COLUMNS", "80"}}},
      usage("no subcommand", {}, "log.py: error: the following arguments are required: cmd\n"),
      usage("sync without emails", {"sync"}, "the following arguments are required: --emails\n"),
  };
  zt::run_cli_cases(cases);
}

TEST(LogTool, BrokenOrMissingPipeline) {
  std::vector<CliCase> cases;
  const std::vector<std::vector<std::string>> every = {
      {"log", "--contact", "ann", "--channel", "note", "--at", "2025-03-04"},
      {"call", "--contact", "ann", "--minutes", "3", "--notes-file", "n.md", "--at", "2025-03-04"},
      {"sync", "--emails", "m.json"},
      {"unknown", "--emails", "m.json"},
      {"timeline", "--contact", "ann"}};
  for (const auto& args : every) {
    // The notes and e-mail files are present, which leaves the absent pipeline as the reason to
    // fail. Nothing may be created on the way: a command that first wrote its notes or an empty
    // pipeline would fail these checks.
    CliCase c{"no pipeline for " + args[0], {"record-keeper/log"}, "", {{"n.md", "x"}, {"m.json", "[]"}}, exact(""),
              exact("No closer/pipeline.json yet. Run: deals.py init\n"), 1,
              {{FILE_PATH, zt::absent()}, {"closer/calls", zt::absent()}}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    cases.push_back(c);
  }
  cases.push_back({"pipeline that is not JSON", {"record-keeper/log", "timeline", "--contact", "ann"}, "",
                   {{FILE_PATH, "oops"}}, exact(""), exact("Expecting value: line 1 column 1 (char 0)\n"), 1});
  // The braces alone are valid JSON, so it is the three bytes EF BB BF in front of them that are
  // refused.
  cases.push_back({"pipeline with a byte-order mark", {"record-keeper/log", "timeline", "--contact", "ann"}, "",
                   {{FILE_PATH, "\xef\xbb\xbf{}"}}, exact(""),
                   contains("Unexpected UTF-8 BOM (decode using utf-8-sig)"), 1});
  // Damage inside a record is for the runner to name, with its type.
  cases.push_back({"contacts that are no list", {"record-keeper/log", "timeline", "--contact", "ann"}, "",
                   {{FILE_PATH, R"({"contacts": {}})"}}, exact(""),
                   exact("record-keeper/log: TypeError: 'dict' object is not iterable\n"), 1});
  zt::run_cli_cases(cases);
}

TEST(LogHelpers, Summary) {
  using vevazizov::closer_log::summary;
  const std::string no_spaces(250, 'x');
  std::string words;
  // Fifty words of four letters with blanks between make 249 characters. Three of the 200 allowed
  // go to the dots, and the first 197 end two letters into the fortieth word, so the cut goes back
  // to the blank at index 194.
  for (int i = 0; i < 50; i++) words += i ? " abcd" : "abcd";
  std::string accents;
  // Each letter takes two bytes in UTF-8, so the 197 kept are 394 bytes; counting bytes instead
  // would cut after 98 letters, in the middle of the next one.
  for (int i = 0; i < 250; i++) accents += "\u00e9";
  struct Case {
    std::string name, text, want;
  };
  // A heading is dropped only when its mark opens the line; with blanks before it, it stays as
  // text. A line of dashes loses all its characters, yet the empty piece is still joined, hence
  // the two blanks between before and after. In the case with the b word, 190 + 1 + 6 characters
  // fill the 197 exactly, but the cut still goes back to the last blank inside them, so the
  // complete word is lost.
  const std::vector<Case> cases = {
      {"headings and bullets", "# Call\n\n- Budget approved\n* Next: send proposal\n",
       "Budget approved Next: send proposal"},
      {"indented heading is text", "  # Pricing\nok", "# Pricing ok"},
      {"tab protects the dash", "\t- word", "- word"},
      {"line of dashes leaves an empty piece", "before\n---\nafter", "before  after"},
      {"every line break", "one\r\ntwo\u2028three\vfour", "one two three four"},
      {"no spaces: a hard cut", no_spaces, std::string(197, 'x') + "..."},
      {"back to the last space", words, words.substr(0, 194) + "..."},
      {"a word ending at the cut goes too", std::string(190, 'a') + " bbbbbb " + std::string(60, 'c'),
       std::string(190, 'a') + "..."},
      {"exactly the limit", std::string(200, 'y'), std::string(200, 'y')},
      {"cut by code points", accents, accents.substr(0, 197 * 2) + "..."},
      {"nothing but blanks", " \n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.text, 200), c.want) << c.name;
}

TEST(LogHelpers, StripSetAndAddresses) {
  using vevazizov::closer_log::addr;
  using vevazizov::closer_log::strip_set;
  // The second argument is a set of characters, not a prefix: both ends are eaten until a
  // character outside the set turns up, so the dash inside 'x - y' survives. An empty set changes
  // nothing, and a text made up of the set alone becomes empty.
  EXPECT_EQ(strip_set("**note**", "*"), "note");
  EXPECT_EQ(strip_set("**note**", ""), "**note**");
  EXPECT_EQ(strip_set("***", "*"), "");
  EXPECT_EQ(strip_set("- * x - y *- ", "-* "), "x - y");

  struct Case {
    vove::Val value;
    std::optional<std::string> want;
  };
  // The first address in the text wins and is put in lower case, letters beyond ASCII included.
  // The part after the @ needs a dot, which rules out a bare host name. A value that is no string,
  // such as 5 or None, gives no address instead of an error.
  const std::vector<Case> cases = {
      {vove::Val("Ann Lee <Ann.Lee@Example.COM>"), "ann.lee@example.com"},
      {vove::Val("o'brien+tag@mail.co.uk, other@x.com"), "o'brien+tag@mail.co.uk"},
      {vove::Val("\u00c4nn <\u00c4NN@beispiel.de>"), "\u00e4nn@beispiel.de"},
      {vove::Val("user@localhost"), std::nullopt},
      {vove::Val("no address here"), std::nullopt},
      {vove::Val(5), std::nullopt},
      {vove::Val(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(addr(c.value), c.want) << vove::repr(c.value);
}

}  // namespace
