// Sync of sent mail through record-keeper/log: matching messages to contacts,
// direction, deal and type of each touch, duplicates within a batch and
// across runs, the unknown listing, and the failures of a bad batch.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "runtime/val.h"
#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Relative path: the cases name it as it stands, and the first test joins it to its temporary
// directory to seed and read back the same file.
const char* const FILE_PATH = "closer/pipeline.json";

// The user writes as Mo@Studio.io. ann and di have no deals, bo has a won deal
// before two open ones, cy a won deal only.
const char* const PIPELINE = R"({
  "version": 1,
  "me": {"name": "Mo Diaz", "email": "Mo@Studio.io"},
  "contacts": [
    {"id": "ann", "name": "Ann Lee", "email": "ann@lee.dev"},
    {"id": "bo", "name": "Bo Chan", "company": "Acme Corp", "email": "Bo@Acme.com"},
    {"id": "cy", "name": "Cy Ng", "email": "cy@borealis.io"},
    {"id": "di", "name": "Di Fox", "email": "di@fox.org"}
  ],
  "deals": [
    {"id": "bo-won", "contact_id": "bo", "title": "Logo", "stage": "won", "value": 100},
    {"id": "bo-site", "contact_id": "bo", "title": "Site", "stage": "proposal", "value": 900, "next_step": "send"},
    {"id": "bo-seo", "contact_id": "bo", "title": "SEO", "stage": "lead", "value": 50, "next_step": "ask"},
    {"id": "cy-old", "contact_id": "cy", "title": "Old", "stage": "won", "value": 10}
  ],
  "activities": [],
  "suppression": []
}
)";

// Out of date order on purpose: the sync sorts by date first.
const char* const MAIL = R"([
  {"date": "2025-03-04T09:15:59", "from": "Mo Diaz <mo@studio.io>", "to": ["Ann Lee <ANN@Lee.dev>"],
   "subject": "Intro", "text": "  Hi Ann \n"},
  {"date": "2025-03-05T08:00:00", "from": "mo@studio.io", "to": ["ann@lee.dev"], "subject": "Following up",
   "text": "Any news?", "approval": "yes, send it"},
  {"date": "2025-03-04T09:15:00", "from": "Mo Diaz <mo@studio.io>", "to": ["Ann Lee <ann@lee.dev>"],
   "subject": "Intro", "text": "Hi Ann"},
  {"date": "2025-03-06T12:00:00", "from": "Ann <ann@lee.dev>", "to": ["mo@studio.io"], "subject": "Re: Intro",
   "text": "Tell me more"},
  {"date": "2025-03-07T08:00:00", "from": "mo@studio.io", "to": ["ann@lee.dev"], "subject": "Next steps"},
  {"date": "2025-03-04T10:00:00", "from": "Bo Chan <bo@acme.com>", "to": ["mo@studio.io"], "subject": "Question"},
  {"date": "2025-03-04T11:00:00", "from": "assistant@studio.io", "to": ["cy@borealis.io"], "subject": "Hello"},
  {"date": "2025-03-04T12:00:00", "to": ["di@fox.org"], "text": "lunch?"},
  {"date": "2025-03-04T12:00:40", "from": "mo@studio.io", "to": ["di@fox.org"], "subject": "Lunch?"},
  {"date": "2025-03-04T13:00:00", "from": "zed@stranger.net", "to": ["yan@stranger.net"]},
  {"date": "2025-03-04T14:00:00", "from": "mo@studio.io", "to": ["yan@stranger.net", "x@y.org"]},
  {"date": "2025-03-08T09:00:00", "from": "Zed <zed@stranger.net>", "to": ["mo@studio.io"]},
  {"date": "2025-03-08T09:30:00", "from": "amy@other.org", "to": ["mo@studio.io"], "to_ignore": 1},
  {"date": "2025-03-04T09:15:30", "from": "mo@studio.io", "to": ["ann@lee.dev"], "subject": "Other topic"}
]
)";

const char* const UNMATCHED = "Not contacts yet (ignored): amy@other.org, zed@stranger.net\n";

// Brings the batch but no pipeline, so the caller must have put one in the directory the case runs
// in. That is what lets a second run meet the file the first one saved. Standard error must stay
// empty.
CliCase sync_case(const std::string& name, const std::string& out) {
  return {name, {"record-keeper/log", "sync", "--emails", "mail.json"}, "", {{"mail.json", MAIL}}, exact(out),
          exact("")};
}

// Of the 14 messages in MAIL, four touch no contact: zed to yan, mo to yan and x, zed to mo, amy
// to mo. The other ten split into eight logged and two duplicates in the first run, and must all
// count as duplicates in the second.
TEST(MailSync, TwiceAddsNoDuplicates) {
  zt::TempDir dir;
  // Written once, before both runs. Writing it again between them would wipe the logged activities
  // and make the second sync log everything anew.
  zt::write_file(dir.file(FILE_PATH), PIPELINE);
  // The copy of "Intro" a few seconds later, and the subject-less note to di
  // followed by one with a subject in the same minute, are already logged;
  // "Other topic" in that same minute is a message of its own.
  zt::run_cli_cases({sync_case("first sync", std::string("Logged 8 emails, 2 already logged.\n"
                                                          "  2025-03-04T09:15 out Intro\n"
                                                          "  2025-03-04T09:15 out Other topic\n"
                                                          "  2025-03-04T10:00 in Question\n"
                                                          "  2025-03-04T11:00 out Hello\n"
                                                          "  2025-03-04T12:00 out None\n"
                                                          "  2025-03-05T08:00 out Following up\n"
                                                          "  2025-03-06T12:00 in Re: Intro\n"
                                                          "  2025-03-07T08:00 out Next steps\n") +
                                                  UNMATCHED)},
                    dir.path);
  // The raw text serves twice: parsed below to check each activity, and kept as the exact content
  // the file must still have after the second run. It has to be read before that run.
  const std::string after_first = zt::read_file(dir.file(FILE_PATH));
  const vove::Val acts = vove::get(vove::loads(after_first), "activities");
  // Stops the test here if the key holds something else, because the checks below go straight
  // through acts.l.
  ASSERT_TRUE(acts.is_list());
  // Dates are cut to the minute, so 09:15:59 and 09:15:00 both become 09:15. Ann's mail shows the
  // types: the first message out is an opening, the next ones are followups, hers is a reply, and
  // the one Mo sends after it is a reply too. Bo's question goes to bo-site, the first deal after
  // his won one, while Cy has only a won deal and gets that. Outgoing mail carries the batch's own
  // approval if it has one, else the stock sentence; incoming mail has no approval key.
  const std::vector<std::string> want = {
      "{'id': 'a1', 'date': '2025-03-04T09:15', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
      "'type': 'opening', 'direction': 'out', 'subject': 'Intro', 'text': 'Hi Ann', "
      "'approval': 'sent by you from your inbox'}",
      "{'id': 'a2', 'date': '2025-03-04T09:15', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
      "'type': 'followup', 'direction': 'out', 'subject': 'Other topic', 'text': '', "
      "'approval': 'sent by you from your inbox'}",
      "{'id': 'a3', 'date': '2025-03-04T10:00', 'contact_id': 'bo', 'deal_id': 'bo-site', 'channel': 'email', "
      "'type': 'reply', 'direction': 'in', 'subject': 'Question', 'text': ''}",
      "{'id': 'a4', 'date': '2025-03-04T11:00', 'contact_id': 'cy', 'deal_id': 'cy-old', 'channel': 'email', "
      "'type': 'opening', 'direction': 'out', 'subject': 'Hello', 'text': '', "
      "'approval': 'sent by you from your inbox'}",
      "{'id': 'a5', 'date': '2025-03-04T12:00', 'contact_id': 'di', 'deal_id': None, 'channel': 'email', "
      "'type': 'opening', 'direction': 'out', 'subject': None, 'text': 'lunch?', "
      "'approval': 'sent by you from your inbox'}",
      "{'id': 'a6', 'date': '2025-03-05T08:00', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
      "'type': 'followup', 'direction': 'out', 'subject': 'Following up', 'text': 'Any news?', "
      "'approval': 'yes, send it'}",
      "{'id': 'a7', 'date': '2025-03-06T12:00', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
      "'type': 'reply', 'direction': 'in', 'subject': 'Re: Intro', 'text': 'Tell me more'}",
      "{'id': 'a8', 'date': '2025-03-07T08:00', 'contact_id': 'ann', 'deal_id': None, 'channel': 'email', "
      "'type': 'reply', 'direction': 'out', 'subject': 'Next steps', 'text': '', "
      "'approval': 'sent by you from your inbox'}",
  };
  // Must be an ASSERT: the loop below indexes the parsed list by the size of want, and a shorter
  // list would be read past its end.
  ASSERT_EQ(acts.l->size(), want.size());
  // Comparing the whole repr pins the order of the keys, None against an empty string, and keys
  // that must be missing, such as approval on incoming mail. The index is printed on failure;
  // index 0 is activity a1, and the ids follow date order rather than the order in the batch.
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(vove::repr((*acts.l)[i]), want[i]) << i;

  // Ten is the eight messages saved by the first run plus the two that were duplicates within the
  // batch. The note to Di was saved with subject None, and her later "Lunch?" of the same minute
  // must still match it. Strangers are listed again, as nothing about them was stored.
  CliCase second = sync_case("second sync", std::string("Logged 0 emails, 10 already logged.\n") + UNMATCHED);
  // Byte for byte, so neither a new activity nor a mere change of formatting gets through.
  second.files_after = {{FILE_PATH, exact(after_first)}};
  // Needs the same directory as the first run; elsewhere there would be no logged mail to
  // recognise.
  zt::run_cli_cases({second}, dir.path);
}

TEST(MailSync, UnknownAndBadBatches) {
  // Takes the case by value and returns the extended copy. The same pipeline text goes in as the
  // file before the run and as the exact content expected after it, so each case wrapped here also
  // proves that nothing was written, whether it succeeds or fails.
  auto with_pipeline = [](CliCase c) {
    c.files.emplace_back(FILE_PATH, PIPELINE);
    c.files_after.emplace_back(FILE_PATH, exact(PIPELINE));
    return c;
  };
  // The sender is a contact and the recipient is the user, so no address is left to list. An empty
  // batch ends in the same sentence.
  const std::string known = R"([{"date": "2025-03-04", "from": "ann@lee.dev", "to": ["mo@studio.io"]}])";
  // The failures exit with 1 and leave standard output empty, even where a good message precedes
  // the bad one, as in the batch whose second entry lacks a date. Unreadable files and broken JSON
  // are reported by their bare message, wrong shapes with the tool's name and the error type in
  // front. The message dated "yesterday" has no recipients at all and is still matched through its
  // sender, so it gets as far as the check made on saving.
  std::vector<CliCase> cases = {
      // unknown matches like sync but saves nothing.
      with_pipeline({"unknown lists each stranger once", {"record-keeper/log", "unknown", "--emails", "mail.json"},
                     "", {{"mail.json", MAIL}}, exact("amy@other.org\nzed@stranger.net\n"), exact("")}),
      with_pipeline({"unknown with only contacts", {"record-keeper/log", "unknown", "--emails", "mail.json"}, "",
                     {{"mail.json", known}}, exact("Every address is a contact already.\n"), exact("")}),
      with_pipeline({"empty batch", {"record-keeper/log", "unknown", "--emails", "mail.json"}, "",
                     {{"mail.json", "[]"}}, exact("Every address is a contact already.\n"), exact("")}),
      with_pipeline({"missing batch file", {"record-keeper/log", "sync", "--emails", "mail.json"}, "", {}, exact(""),
                     exact("[Errno 2] No such file or directory: 'mail.json'\n"), 1}),
      with_pipeline({"batch that is not JSON", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", "From: ann\n"}}, exact(""),
                     exact("Expecting value: line 1 column 1 (char 0)\n"), 1}),
      with_pipeline({"batch with a byte-order mark", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", "\xef\xbb\xbf[]"}}, exact(""),
                     contains("Unexpected UTF-8 BOM (decode using utf-8-sig)"), 1}),
      with_pipeline({"batch of invalid UTF-8 text", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", "[\"\xff\"]"}}, exact(""), contains("codec can't decode byte 0xff"), 1}),
      // A matched message whose date the pipeline cannot hold: nothing saved,
      // nothing printed on standard output.
      with_pipeline({"date the pipeline refuses", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", R"([{"date": "yesterday", "from": "ann@lee.dev"}])"}}, exact(""),
                     exact("Not saved, the pipeline would be invalid:\n"
                           "  activity a1 date 'yesterday' must be YYYY-MM-DD or YYYY-MM-DDTHH:MM\n"),
                     1}),
      with_pipeline({"batch that is no list", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", R"({"date": "2025-03-04"})"}}, exact(""),
                     exact("record-keeper/log: TypeError: 'dict' object is not iterable\n"), 1}),
      with_pipeline({"message without a date", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", R"([{"date": "2025-03-04", "from": "ann@lee.dev"}, {"from": "x@y.org"}])"}},
                     exact(""), exact("record-keeper/log: KeyError: 'date'\n"), 1}),
      with_pipeline({"recipients that are no list", {"record-keeper/log", "sync", "--emails", "mail.json"}, "",
                     {{"mail.json", R"([{"date": "2025-03-04", "to": "ann@lee.dev"}])"}}, exact(""),
                     exact("record-keeper/log: TypeError: 'str' object is not iterable\n"), 1}),
  };
  zt::run_cli_cases(cases);
}

}  // namespace
