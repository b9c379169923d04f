// pipeline/deals through the real binary: every subcommand, the texts on
// standard output and standard error, the exit codes, and the rule that a
// refused or failed run leaves the pipeline file byte for byte as it was.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// The path is relative, so it is joined to a scratch directory wherever a test opens the file
// itself. The tool prints the same relative form in its messages. The directory listings further
// down spell out the folder and file names again, so a change here has to be made there too.
const char* const FILE_PATH = "closer/pipeline.json";

// Names the tool in one place for the cases. The words are taken by value, so a braced list at the
// call becomes a temporary that can be moved on. The shell script and the threaded run below spell
// the tool name themselves and do not pass through here.
std::vector<std::string> deals(std::vector<std::string> words) {
  return zt::tool_args("pipeline/deals", std::move(words));
}

// Runs cases that must not change the pipeline: the file stays byte for byte
// and no temporary file is left beside it (the lock stays).
void run_refusals(const std::vector<CliCase>& cases, const std::string& dir) {
  // The cases share one directory, and each must hand the next the same starting file, so the
  // checks sit inside the loop.
  for (const CliCase& c : cases) {
    // Read again for each case instead of once before the loop: if one case does change the file,
    // the next compares against the changed text, and the failure is reported only under the name
    // of the case that caused it.
    const std::string before = zt::read_file(dir + "/" + FILE_PATH);
    // The case goes in as a list of one because the file has to be compared between cases; passing
    // the whole vector would leave only a comparison at the end.
    zt::run_cli_cases({c}, dir);
    EXPECT_EQ(zt::read_file(dir + "/" + FILE_PATH), before) << c.name;
    // The -A flag also lists dot files, so a hidden temporary file would show up. The lock is
    // expected because the setup has already saved to the pipeline, so this helper needs a
    // directory where at least one save has taken place.
    EXPECT_EQ(zt::run({"ls", "-A", dir + "/closer"}).out, "pipeline.json\npipeline.json.lock\n") << c.name;
  }
}

// One story told in order: each case builds on what earlier ones saved, so adding, dropping or
// reordering a case shifts later outputs and the final file. Deleting the first move, for example,
// would renumber the activities and change the text of the second from "contacted -> proposal" to
// "lead -> proposal".
TEST(DealsTool, SalesWeekEndToEnd) {
  // Quiet days on the board count from the last logged activity, or from the creation date when
  // there is none. Website redesign last moved on 2025-03-07, so on 2025-03-21 it shows 14 days;
  // SEO audit has no activity and was created on 2025-03-04, so it shows 17. The value edit dated
  // 2025-03-09 logs nothing and does not reset the count, which would otherwise be 12.
  zt::TempDir dir;
  // Fixed --today dates keep the results independent of the clock. The first contact gives no id,
  // so one is built from name and company: "Ana Lima" and "Acme Inc." become ana-lima-acme-inc,
  // lowercase, with hyphens for spaces and the final dot dropped. On the board, amounts lose their
  // fraction: 12500.5 prints as $12,500, and the open total of 900 + 12500.5 = 13400.5 prints as
  // $13,400. The won deal counts only under "Won to date".
  zt::run_cli_cases(
      {
          {.name = "init",
           .args = deals({"init", "--name", "Mo Reyes", "--company", "Reyes Web", "--email", "mo@reyes.dev",
                          "--address", "1 Main St, Springfield", "--plan_b", "audit", "--value_line", "faster sites"}),
           .out = exact("Created closer/pipeline.json\n"),
           .err = exact(""),
           .files_after = {{FILE_PATH, exact(R"({
  "version": 1,
  "me": {
    "name": "Mo Reyes",
    "company": "Reyes Web",
    "email": "mo@reyes.dev",
    "address": "1 Main St, Springfield",
    "timezone": null,
    "phone": null,
    "offer": null,
    "price": null,
    "plan_b": "audit",
    "value_line": "faster sites",
    "proof": null
  },
  "contacts": [],
  "deals": [],
  "activities": [],
  "suppression": []
}
)")}}},
          {.name = "contact from name and company",
           .args = deals({"contact", "--name", "Ana Lima", "--company", "Acme Inc.", "--email", "ana@acme.com",
                          "--title", "CTO"}),
           .out = exact("Saved contact ana-lima-acme-inc\n")},
          {.name = "second contact with an id",
           .args = deals({"contact", "--id", "sam", "--name", "Sam Roe", "--source", "referral"}),
           .out = exact("Saved contact sam\n")},
          {.name = "update only the phone",
           .args = deals({"contact", "--id", "ana-lima-acme-inc", "--phone", "555-0100"}),
           .out = exact("Saved contact ana-lima-acme-inc\n")},
          {.name = "deal with a whole value",
           .args = deals({"deal", "--id", "acme-site", "--contact", "ana-lima-acme-inc", "--title", "Website redesign",
                          "--value", "1500", "--next", "send proposal", "--close", "2025-04-30", "--today",
                          "2025-03-03"}),
           .out = exact("Saved deal acme-site\n")},
          {.name = "same deal, a fractional value",
           .args = deals({"deal", "--id", "acme-site", "--value", "12500.5", "--today", "2025-03-09"}),
           .out = exact("Saved deal acme-site\n")},
          {.name = "second deal",
           .args = deals({"deal", "--id", "sam-seo", "--contact", "sam", "--title", "SEO audit", "--value", "900",
                          "--currency", "EUR", "--revisit", "2025-05-01", "--today", "2025-03-04"}),
           .out = exact("Saved deal sam-seo\n")},
          {.name = "third deal",
           .args = deals({"deal", "--id", "acme-care", "--contact", "ana-lima-acme-inc", "--title", "Care plan",
                          "--value", "2000", "--next", "intro call", "--today", "2025-03-05"}),
           .out = exact("Saved deal acme-care\n")},
          {.name = "move to contacted",
           .args = deals({"move", "--deal", "acme-site", "--stage", "contacted", "--today", "2025-03-05"}),
           .out = exact("Website redesign is now contacted\n")},
          {.name = "move to proposal with a reason and a next step",
           .args = deals({"move", "--deal", "acme-site", "--stage", "proposal", "--reason", "asked for pricing",
                          "--next", "follow up Friday", "--today", "2025-03-07"}),
           .out = exact("Website redesign is now proposal\n")},
          {.name = "care plan is won",
           .args = deals({"move", "--deal", "acme-care", "--stage", "won", "--today", "2025-03-08"}),
           .out = exact("Care plan is now won\n")},
          {.name = "board",
           .args = deals({"board", "--today", "2025-03-21"}),
           .out = exact("LEAD (1, $900)\n"
                        "  SEO audit                    Sam Roe                     $900  next: (none set)  "
                        "[quiet 17 days]\n"
                        "PROPOSAL (1, $12,500)\n"
                        "  Website redesign             Acme Inc.                $12,500  next: follow up Friday  "
                        "[quiet 14 days]\n"
                        "\n"
                        "Open: $13,400 across 2 deals. Won to date: $2,000.\n")},
          {.name = "show",
           .args = deals({"show", "--deal", "acme-site"}),
           .out = exact("Website redesign  [proposal]  $12,500\n"
                        "Ana Lima, Acme Inc.  ana@acme.com\n"
                        "next: follow up Friday   close: 2025-04-30\n"
                        "\n"
                        "  2025-03-05    note     lead -> contacted\n"
                        "  2025-03-07    note     contacted -> proposal: asked for pricing\n")},
          {.name = "validate with a warning",
           .args = deals({"validate"}),
           .out = exact("warn  deal sam-seo has no next step\nOK\n"),
           .err = exact("")},
          {.name = "lost with a reason",
           .args = deals({"move", "--deal", "sam-seo", "--stage", "lost", "--reason", "went in-house", "--next",
                          "ignored", "--today", "2025-03-22"}),
           .out = exact("SEO audit is now lost\n")},
          {.name = "validate clean",
           .args = deals({"validate"}),
           .out = exact("OK\n")},
      },
      dir.path);
  // The whole text is compared, so key order, two-space indentation, explicit nulls and the final
  // newline are part of the contract. Updates touch only the fields they name: adding the phone
  // keeps Ana's title and e-mail, and the later value edit keeps the creation date 2025-03-03.
  // Whole amounts are stored without a fraction, as 900, while 12500.5 keeps its own. The two
  // closing moves differ: won stamps close_date with the working day and keeps next_step, while
  // lost clears next_step despite "--next ignored", records the reason and leaves close_date null.
  EXPECT_EQ(zt::read_file(dir.file(FILE_PATH)), R"({
  "version": 1,
  "me": {
    "name": "Mo Reyes",
    "company": "Reyes Web",
    "email": "mo@reyes.dev",
    "address": "1 Main St, Springfield",
    "timezone": null,
    "phone": null,
    "offer": null,
    "price": null,
    "plan_b": "audit",
    "value_line": "faster sites",
    "proof": null
  },
  "contacts": [
    {
      "id": "ana-lima-acme-inc",
      "name": "Ana Lima",
      "title": "CTO",
      "company": "Acme Inc.",
      "email": "ana@acme.com",
      "phone": "555-0100",
      "website": null,
      "source": null,
      "notes": "",
      "do_not_contact": false
    },
    {
      "id": "sam",
      "name": "Sam Roe",
      "title": null,
      "company": null,
      "email": null,
      "phone": null,
      "website": null,
      "source": "referral",
      "notes": "",
      "do_not_contact": false
    }
  ],
  "deals": [
    {
      "id": "acme-site",
      "contact_id": "ana-lima-acme-inc",
      "title": "Website redesign",
      "stage": "proposal",
      "value": 12500.5,
      "currency": "USD",
      "close_date": "2025-04-30",
      "created": "2025-03-03",
      "next_step": "follow up Friday",
      "lost_reason": null
    },
    {
      "id": "sam-seo",
      "contact_id": "sam",
      "title": "SEO audit",
      "stage": "lost",
      "value": 900,
      "currency": "EUR",
      "close_date": null,
      "created": "2025-03-04",
      "next_step": null,
      "lost_reason": "went in-house",
      "revisit": "2025-05-01"
    },
    {
      "id": "acme-care",
      "contact_id": "ana-lima-acme-inc",
      "title": "Care plan",
      "stage": "won",
      "value": 2000,
      "currency": "USD",
      "close_date": "2025-03-08",
      "created": "2025-03-05",
      "next_step": "intro call",
      "lost_reason": null
    }
  ],
  "activities": [
    {
      "id": "a1",
      "date": "2025-03-05",
      "contact_id": "ana-lima-acme-inc",
      "deal_id": "acme-site",
      "channel": "note",
      "type": "stage",
      "direction": null,
      "subject": null,
      "text": "lead -> contacted"
    },
    {
      "id": "a2",
      "date": "2025-03-07",
      "contact_id": "ana-lima-acme-inc",
      "deal_id": "acme-site",
      "channel": "note",
      "type": "stage",
      "direction": null,
      "subject": null,
      "text": "contacted -> proposal: asked for pricing"
    },
    {
      "id": "a3",
      "date": "2025-03-08",
      "contact_id": "ana-lima-acme-inc",
      "deal_id": "acme-care",
      "channel": "note",
      "type": "stage",
      "direction": null,
      "subject": null,
      "text": "lead -> won"
    },
    {
      "id": "a4",
      "date": "2025-03-22",
      "contact_id": "sam",
      "deal_id": "sam-seo",
      "channel": "note",
      "type": "stage",
      "direction": null,
      "subject": null,
      "text": "lead -> lost: went in-house"
    }
  ],
  "suppression": []
}
)");
}

// The expected texts also pin the order of the checks. Moving d9 to the unknown stage "Won"
// reports the missing deal, so the deal is looked up before the stage is judged. A contact with
// neither id nor name gets two complaints in one message, so validation collects its errors and
// does not stop at the first.
TEST(DealsTool, RefusalsLeaveTheFileAsItWas) {
  // The last case works on hand.json in this same directory. It stays out of the refusal list
  // because its file does change: the stage move is already saved when the missing title makes the
  // run fail, so exit code 1 there does not mean that nothing was written.
  zt::TempDir dir;
  // The refusals need a real contact "ann" and a real deal "d1" to aim at. Without them, a bad
  // e-mail or a negative value would be tried on a new record, and further complaints could join
  // the one under test.
  zt::run_cli_cases(
      {{.name = "init", .args = deals({"init", "--name", "Mo", "--address", "1 Main St"})},
       {.name = "contact", .args = deals({"contact", "--id", "ann", "--name", "Ann"})},
       {.name = "deal",
        .args = deals({"deal", "--id", "d1", "--contact", "ann", "--title", "Site", "--next", "call", "--value", "100",
                       "--today", "2025-03-07"})}},
      dir.path);
  // Shared by the two messages that list the stages, one from saving a deal and one from a move.
  // The order is part of the expected text, and the names are case-sensitive, which is why "Won"
  // is refused in both places.
  const std::string stages = "lead, contacted, replied, call-booked, proposal, contract-sent, won, lost";
  // Exit code 2 marks a command line turned down by the argument parser; these cases match only
  // part of standard error. Exit code 1 marks a failure after parsing. The --value cases show the
  // border: "lots" is no float and ends with 2, "nan" and "inf" parse as floats but fail on
  // conversion to an integer and end with 1, and "-5" converts and is then refused by validation,
  // also with 1. Help exits with 0 but belongs here because it must not touch the file either.
  run_refusals(
      {
          {.name = "init again",
           .args = deals({"init", "--name", "Other"}),
           .out = exact(""),
           .err = exact("closer/pipeline.json already exists; nothing changed.\n"),
           .exit_code = 1},
          {.name = "contact with no id, name or company",
           .args = deals({"contact", "--email", "x@y.com"}),
           .out = exact(""),
           .err = exact("Not saved, the pipeline would be invalid:\n"
                        "  contact id '' must be lowercase-with-hyphens\n"
                        "  contact  has no name\n"),
           .exit_code = 1},
          {.name = "contact with a bad e-mail",
           .args = deals({"contact", "--id", "ann", "--email", "ann at example"}),
           .out = exact(""),
           .err = exact("Not saved, the pipeline would be invalid:\n"
                        "  contact ann email 'ann at example' does not look like an email\n"),
           .exit_code = 1},
          {.name = "deal for an unknown contact",
           .args = deals({"deal", "--id", "d2", "--contact", "zed", "--today", "2025-03-07"}),
           .out = exact(""),
           .err = exact("Not saved, the pipeline would be invalid:\n  deal d2 points at unknown contact 'zed'\n"),
           .exit_code = 1},
          {.name = "deal at an unknown stage",
           .args = deals({"deal", "--id", "d1", "--stage", "Won"}),
           .out = exact(""),
           .err = exact("Not saved, the pipeline would be invalid:\n  deal d1 stage 'Won' is not one of " + stages +
                        "\n"),
           .exit_code = 1},
          {.name = "deal with a negative value",
           .args = deals({"deal", "--id", "d1", "--value", "-5"}),
           .out = exact(""),
           .err = exact("Not saved, the pipeline would be invalid:\n  deal d1 value must be a number >= 0\n"),
           .exit_code = 1},
          {.name = "deal value NaN",
           .args = deals({"deal", "--id", "d1", "--value", "nan"}),
           .out = exact(""),
           .err = exact("pipeline/deals: ValueError: cannot convert float NaN to integer\n"),
           .exit_code = 1},
          {.name = "deal value infinite",
           .args = deals({"deal", "--id", "d1", "--value", "inf"}),
           .out = exact(""),
           .err = exact("pipeline/deals: OverflowError: cannot convert float infinity to integer\n"),
           .exit_code = 1},
          {.name = "deal value not a number",
           .args = deals({"deal", "--id", "d1", "--value", "lots"}),
           .out = exact(""),
           .err = contains("deals.py deal: error: argument --value: invalid float value: 'lots'\n"),
           .exit_code = 2},
          {.name = "deal without an id",
           .args = deals({"deal", "--title", "x"}),
           .out = exact(""),
           .err = exact("pipeline/deals: TypeError: expected string or bytes-like object, got 'NoneType'\n"),
           .exit_code = 1},
          {.name = "deal with an impossible working day",
           .args = deals({"deal", "--id", "d9", "--contact", "ann", "--today", "2025-02-30"}),
           .out = exact(""),
           .err = exact("pipeline/deals: ValueError: day is out of range for month\n"),
           .exit_code = 1},
          {.name = "move lost without a reason",
           .args = deals({"move", "--deal", "d1", "--stage", "lost"}),
           .out = exact(""),
           .err = exact("Say why it was lost (--reason): it is what /win-back reads later.\n"),
           .exit_code = 1},
          {.name = "move lost with an empty reason",
           .args = deals({"move", "--deal", "d1", "--stage", "lost", "--reason", ""}),
           .out = exact(""),
           .err = exact("Say why it was lost (--reason): it is what /win-back reads later.\n"),
           .exit_code = 1},
          {.name = "move to a stage that does not exist",
           .args = deals({"move", "--deal", "d1", "--stage", "Won"}),
           .out = exact(""),
           .err = exact("Stage must be one of: " + stages + "\n"),
           .exit_code = 1},
          {.name = "move of a deal that does not exist",
           .args = deals({"move", "--deal", "d9", "--stage", "Won"}),
           .out = exact(""),
           .err = exact("No deal d9\n"),
           .exit_code = 1},
          {.name = "move without --deal",
           .args = deals({"move", "--stage", "won"}),
           .out = exact(""),
           .err = contains("deals.py move: error: the following arguments are required: --deal\n"),
           .exit_code = 2},
          {.name = "move with a bad working day",
           .args = deals({"move", "--deal", "d1", "--stage", "won", "--today", "soon"}),
           .out = exact(""),
           .err = exact("pipeline/deals: ValueError: Invalid isoformat string: 'soon'\n"),
           .exit_code = 1},
          {.name = "show of an unknown deal",
           .args = deals({"show", "--deal", "nope"}),
           .out = exact(""),
           .err = exact("No deal nope\n"),
           .exit_code = 1},
          {.name = "show without --deal",
           .args = deals({"show"}),
           .out = exact(""),
           .err = contains("the following arguments are required: --deal"),
           .exit_code = 2},
          {.name = "no subcommand",
           .args = deals({}),
           .out = exact(""),
           .err = contains("deals.py: error: the following arguments are required: cmd\n"),
           .exit_code = 2},
          {.name = "unknown subcommand",
           .args = deals({"forecast"}),
           .out = exact(""),
           .err = contains("deals.py: error: argument cmd: invalid choice: 'forecast'"),
           .exit_code = 2},
          {.name = "unknown option",
           .args = deals({"board", "--color"}),
           .out = exact(""),
           .err = contains("deals.py: error: unrecognized arguments: --color\n"),
           .exit_code = 2},
          {.name = "help", .args = deals({"-h"}), .out = contains("usage: deals.py"), .exit_code = 0},
      },
      dir.path);
  // A move of a hand-edited deal without a title is saved first and fails
  // afterwards, as the report reads the title from the saved deal.
  zt::run_cli_cases({{.name = "move a deal without a title",
                      .args = deals({"--file", "hand.json", "move", "--deal", "d3", "--stage", "replied", "--today",
                                     "2025-03-08"}),
                      .files = {{"hand.json", R"({"me": {}, "contacts": [{"id": "ann", "name": "Ann"}],
                                   "deals": [{"id": "d3", "contact_id": "ann", "stage": "lead", "next_step": "x"}],
                                   "activities": [], "suppression": []})"}},
                      .out = exact(""),
                      .err = exact("pipeline/deals: KeyError: 'title'\n"),
                      .exit_code = 1,
                      .files_after = {{"hand.json", contains("\"text\": \"lead -> replied\"")}}}},
                    dir.path);
}

// Covers the default path while its file does not exist yet, then runs that name another file with
// --file, which stands before the subcommand.
TEST(DealsTool, BeforeInitAndOtherFiles) {
  zt::TempDir dir;
  // The same text is expected from commands that only read and from those that would save, so a
  // missing pipeline is reported before anything else about the request. The move names a deal
  // that cannot exist, yet the answer is still this message and not "No deal a".
  const std::string missing = "No closer/pipeline.json yet. Run: deals.py init\n";
  zt::run_cli_cases(
      {
          {.name = "board before init", .args = deals({"board"}), .out = exact(""), .err = exact(missing),
           .exit_code = 1},
          {.name = "validate before init", .args = deals({"validate"}), .out = exact(""), .err = exact(missing),
           .exit_code = 1},
          {.name = "contact before init", .args = deals({"contact", "--id", "a", "--name", "A"}), .out = exact(""),
           .err = exact(missing), .exit_code = 1},
          {.name = "move before init", .args = deals({"move", "--deal", "a", "--stage", "won"}), .out = exact(""),
           .err = exact(missing), .exit_code = 1},
      },
      dir.path);
  // The contact and move runs would have saved, so this shows that they fail before making the
  // folder. A run that created it to hold a lock or temporary file before noticing the missing
  // pipeline would fail here.
  EXPECT_FALSE(zt::file_exists(dir.file("closer")));

  // The order matters: the first init creates other/p.json and with it the folder "other", which
  // later cases use as the path that is in the way and as the folder that cannot be read as a
  // pipeline. The board of the new file starts with an empty line because stages without deals
  // print no section, leaving only the blank separator and the totals. An empty --address counts
  // as a missing one.
  zt::run_cli_cases(
      {
          {.name = "init without an address gives the advice",
           .args = deals({"--file", "other/p.json", "init"}),
           .out = exact("Created other/p.json\n"
                        "Add --address before any cold email: the law needs a postal address in it.\n")},
          {.name = "init with an empty address gives it too",
           .args = deals({"--file", "third.json", "init", "--address", ""}),
           .out = exact("Created third.json\n"
                        "Add --address before any cold email: the law needs a postal address in it.\n")},
          {.name = "init refuses a folder in the way",
           .args = deals({"--file", "other", "init"}),
           .err = exact("other already exists; nothing changed.\n"),
           .exit_code = 1},
          {.name = "board of another file",
           .args = deals({"--file", "other/p.json", "board"}),
           .out = exact("\nOpen: $0 across 0 deals. Won to date: $0.\n")},
          {.name = "a folder is not a pipeline",
           .args = deals({"--file", "other", "board"}),
           .err = exact("pipeline/deals: OSError: [Errno 21] Is a directory: 'other'\n"),
           .exit_code = 1},
          {.name = "broken JSON",
           .args = deals({"--file", "broken.json", "validate"}),
           .files = {{"broken.json", "{\"me\": {},"}},
           .err = contains("pipeline/deals: json.decoder.JSONDecodeError: Expecting property name enclosed in double "
                           "quotes"),
           .exit_code = 1},
      },
      dir.path);
  // Checked a second time because the runs above used --file: creating or reading another pipeline
  // must not create the default folder on the side.
  EXPECT_FALSE(zt::file_exists(dir.file("closer")));
}

// Errors are printed before warnings, and only errors are counted in the last line, so two of each
// end in "2 errors". The wording does not change for a single one: "1 errors" is the expected
// text.
TEST(DealsTool, ValidateReportsErrorsAndWarnings) {
  // Each defect has one expected line. "Bob" breaks the lowercase rule for ids, and d1 is lost
  // without a reason. The suppression entry differs from Ann's address only in case, so the
  // warning proves that case is ignored. d2 has no next_step key and is warned about just as a
  // null would be, while d1 has a null one and is not, because a closed deal needs no next step.
  // Neither deal has a title, and validation does not mind.
  const std::string file = R"({"me": {}, "contacts": [
      {"id": "ann", "name": "Ann", "email": "ann@example.com"},
      {"id": "Bob", "name": "Bob"}],
    "deals": [{"id": "d1", "contact_id": "ann", "stage": "lost", "next_step": null},
              {"id": "d2", "contact_id": "ann", "stage": "lead"}],
    "activities": [], "suppression": ["ANN@example.com"]})";
  // Each case writes its own pipeline file, so none depends on what another left behind. The first
  // also compares the file afterwards: its loose layout differs from what a save writes, so a
  // validate that rewrote the file would be caught even if the data stayed equal. The last two
  // hold damage that surfaces as an exception text on standard error, with nothing on standard
  // output.
  zt::run_cli_cases({
      {.name = "two errors and two warnings",
       .args = deals({"validate"}),
       .files = {{FILE_PATH, file}},
       .out = exact("ERROR contact id 'Bob' must be lowercase-with-hyphens\n"
                    "ERROR deal d1 is lost with no lost_reason\n"
                    "warn  contact ann is on the suppression list; set do_not_contact\n"
                    "warn  deal d2 has no next step\n"
                    "2 errors\n"),
       .err = exact(""),
       .exit_code = 1,
       .files_after = {{FILE_PATH, exact(file)}}},
      {.name = "one error is still errors",
       .args = deals({"validate"}),
       .files = {{FILE_PATH, R"({"me": {}, "contacts": [], "deals": [], "activities": []})"}},
       .out = exact("ERROR missing top-level key: suppression\n1 errors\n"),
       .exit_code = 1},
      {.name = "damage the rules do not foresee",
       .args = deals({"validate"}),
       .files = {{FILE_PATH, R"({"me": {}, "contacts": 5, "deals": [], "activities": [], "suppression": []})"}},
       .out = exact(""),
       .err = exact("pipeline/deals: TypeError: 'int' object is not iterable\n"),
       .exit_code = 1},
      {.name = "board of a deal without a stage",
       .args = deals({"board"}),
       .files = {{FILE_PATH, R"({"me": {}, "contacts": [], "deals": [{"id": "x"}], "activities": [],
                                 "suppression": []})"}},
       .out = exact(""),
       .err = exact("pipeline/deals: KeyError: 'stage'\n"),
       .exit_code = 1},
  });
}

// Setting the stage through "deal" is a plain field edit, unlike "move". The won deal therefore
// keeps a null close_date and the activity list stays empty, where a move to won would fill in the
// date and log "lead -> won".
TEST(DealsTool, DealStageByHandLogsNothing) {
  zt::TempDir dir;
  // The last case looks for two separate fragments of the same file, so FILE_PATH appears twice in
  // files_after. The first spans several lines and depends on the key order and indentation of a
  // saved deal; it also shows that 1500.0 is stored as 1500.
  zt::run_cli_cases(
      {{.name = "init", .args = deals({"init", "--address", "x"})},
       {.name = "contact", .args = deals({"contact", "--id", "ann", "--name", "Ann"})},
       {.name = "deal won by hand",
        .args = deals({"deal", "--id", "d1", "--contact", "ann", "--stage", "won", "--value", "1500.0", "--today",
                       "2025-03-07"}),
        .out = exact("Saved deal d1\n"),
        .files_after = {{FILE_PATH, contains(R"("stage": "won",
      "value": 1500,
      "currency": "USD",
      "close_date": null,)")},
                        {FILE_PATH, contains(R"("activities": [],)")}}}},
      dir.path);
}

// Runs that save the same file at once: the later save wins, but no run may
// fail, no reader may see half a file, and the file never goes missing.
TEST(DealsTool, ConcurrentSavesKeepTheFileWhole) {
  // The runs are separate processes, as in real use, so this exercises the locking and replacing
  // of the file between processes and not between threads of one program.
  zt::TempDir dir;
  zt::run_cli_cases({{.name = "init", .args = deals({"init", "--address", "x"})}}, dir.path);
  // Handed to the script through the environment and expanded in quotes there, so a path with
  // spaces or shell characters needs no escaping in the script text.
  const std::string bin = zt::server_bin();
  // Each round starts 8 saves and 8 reads in the background, 80 runs over 5 rounds. The ids c1 to
  // c8 repeat, so the first round adds contacts and later ones update them. Standard error is
  // appended with >>, so parallel writers do not overwrite each other's messages. The plain wait
  // lets the round finish before the file is looked for.
  const std::string script =
      "for round in 1 2 3 4 5; do\n"
      "  for i in 1 2 3 4 5 6 7 8; do\n"
      "    \"$BIN\" tool pipeline/deals contact --id c$i --name N$i >/dev/null 2>>errs &\n"
      "    \"$BIN\" tool pipeline/deals validate >/dev/null 2>>errs &\n"
      "  done\n"
      "  wait\n"
      "  [ -f closer/pipeline.json ] || echo gone >>errs\n"
      "done\n";
  zt::CmdOptions opt;
  // The script uses relative paths for the pipeline and for errs, so it has to start in the
  // scratch directory.
  opt.cwd = dir.path;
  opt.env = {{"BIN", bin}};
  zt::CmdResult r = zt::run({"/bin/sh", "-c", script}, opt);
  // This covers only the shell itself: a plain wait returns 0 whatever the background runs
  // returned, and the last command of a round succeeds whether the file is there or not. Failed
  // runs are noticed through errs below.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // A run that fails, or a reader that meets half a file, leaves its message here, and a missing
  // file leaves "gone". The file exists even when nothing went wrong, because the redirections
  // create it.
  EXPECT_EQ(zt::read_file(dir.file("errs")), "");
  // Exactly "OK" means no warnings either, which holds because the script adds contacts and no
  // deals.
  zt::run_cli_cases({{.name = "still valid", .args = deals({"validate"}), .out = exact("OK\n")}}, dir.path);
  // Nothing but the pipeline and its lock is left in its folder.
  zt::CmdResult ls = zt::run({"ls", "-A", dir.file("closer")});
  EXPECT_EQ(ls.out, "pipeline.json\npipeline.json.lock\n");
}

}  // namespace

namespace {

// A run that comes while another holds the pipeline waits for it, reads what
// that one saved and keeps it: the holder here is the test itself, which
// changes the file under the lock and then lets go.
TEST(DealsTool, AChangeWaitsForTheLockAndKeepsTheHoldersChange) {
  zt::TempDir dir;
  zt::run_cli_cases({{.name = "init", .args = deals({"init", "--address", "x"})},
                     {.name = "ann", .args = deals({"contact", "--id", "ann", "--name", "Ann"})}},
                    dir.path);
  // The lock sits beside the pipeline under the same name plus ".lock". The path is needed here to
  // watch whether the tool has it open.
  const std::string file = dir.file(FILE_PATH), lock = file + ".lock";
  // Taken before the thread starts; otherwise the run could get the lock first and finish without
  // ever having to wait.
  zt::HeldLock held(file);
  const std::string before = zt::read_file(file);
  // Written by the thread and read here only after the join, so it needs no guard of its own. The
  // flag below is atomic because this thread polls it while the other may be setting it.
  zt::CmdResult late;
  std::atomic<bool> ended{false};
  // The lambda refers to locals of this test, so the thread has to be joined before they go away.
  // From here to the join the checks use EXPECT and not ASSERT: an early return would destroy a
  // joinable std::thread, which ends the whole test program.
  std::thread run([&] {
    late = zt::run_tool({"pipeline/deals", "--file", file, "contact", "--id", "late", "--name", "Late"});
    ended = true;
  });
  // Until it is seen waiting on the lock, or gone; the bound only keeps a
  // broken run from hanging the test.
  for (int i = 0; i < 3000 && !ended && !zt::tool_has_open(lock); ++i) ::usleep(10000);
  // The loop above gives up after 3000 sleeps of 10 ms, about 30 seconds. The flag is read once
  // into a constant, so the check here and the decision to write further down rest on the same
  // answer.
  const bool waited = !ended;
  EXPECT_TRUE(waited) << "the run did not wait for the lock";
  // The run must not have saved anything while the lock is held here.
  EXPECT_EQ(zt::read_file(file), before);
  // The holder's own change, saved while it holds the lock.
  const std::string ann = "\"id\": \"ann\"";
  std::string changed = before;
  // The search comes first because replace with npos throws, and an exception would leave the test
  // with the thread still unjoined. If the id is not found, the text stays equal and the next
  // check reports it.
  if (changed.find(ann) != std::string::npos) changed.replace(changed.find(ann), ann.size(), "\"id\": \"anna\"");
  EXPECT_NE(changed, before);
  // Skipped when the run has already ended: writing then would replace whatever it saved with text
  // based on the older copy and confuse the checks below.
  if (waited) zt::write_file(file, changed);
  // This must come before the join. The run is waiting for this lock, so joining first would leave
  // the two waiting for each other.
  held.release();
  run.join();
  EXPECT_EQ(late.exit_code, 0) << late.err;
  // Both changes must be present. "anna" shows that the run read the file after it got the lock:
  // had it read earlier, its save would have put "ann" back. The closing quote in the searched
  // text keeps the two ids apart. "late" shows that its own contact was then added on top.
  const std::string after = zt::read_file(file);
  EXPECT_NE(after.find("\"id\": \"anna\""), std::string::npos) << after;
  EXPECT_NE(after.find("\"id\": \"late\""), std::string::npos) << after;
}

}  // namespace
