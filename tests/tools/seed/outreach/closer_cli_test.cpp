// reda-dezede/closer through the real binary: one founder's outreach in one
// seed folder, from the intros to a booked call, and the tool's exit codes.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/python_oracle.h"

namespace {

using zt::contains;
using zt::exact;

// Runs the built tool as a separate process in a temporary folder and checks its output, exit
// codes and the files it leaves behind. Every test first writes a configuration, a template and a
// one-investor list, then runs draft, which creates the pipeline and the mail files that later
// commands work on. Where two commands share a folder, the later one depends on what the earlier
// one wrote. Written drafts are also read back with python3's email package, so the encoding is
// judged by an independent reader.
const char* const CONFIG =
    R"({"startup": {"name": "Acme", "one_liner": "Payroll for vet clinics.", "raise": 1500000},
        "founder": {"name": "Ana Lee", "email": "ana@acme.io", "company_address": "1 Main St"}})";
// One section per touch, each opened by a "=== name ===" line. The follow-ups refer back to the
// intro through its subject and day, and every section carries the opt-out and the signature.
const char* const TEMPLATE =
    "=== intro ===\nSubject: {startup} x {firm}\n\nHi {first_name},\n\n{personal_line}\n\n{optout}\n\n{signature}\n"
    "=== followup 1 ===\nSubject: Re: {intro_subject}\n\nHi {first_name}, a note on my mail of {intro_day}.\n\n"
    "{optout}\n\n{signature}\n"
    "=== followup 2 ===\nSubject: Re: {intro_subject}\n\n{ask}\n\n{optout}\n\n{signature}\n";
// A single investor, so the counts in the expected output are all 1. The tests name this row by
// its id, which is also the stem of the draft and calendar file names.
const char* const INVESTORS =
    R"([{"id": "tobi-rask", "name": "Tobi Rask", "firm": "Rask Capital", "email": "tobi@rask.vc", "fit": 0.9,
         "sources": ["https://rask.vc/team"], "notes": "led the Paystack seed",
         "personal_line": "Your Paystack seed showed how payroll rails for small businesses can scale."}])";

// The founder's seed folder: configuration, template and the investor list.
void seed_folder(const zt::TempDir& work, const std::string& investors = INVESTORS) {
  // The files go below seed/ because the tool looks there when no --dir is given and it is started
  // in the work folder.
  zt::write_file(work.file("seed/config.json"), CONFIG);
  zt::write_file(work.file("seed/template.txt"), TEMPLATE);
  zt::write_file(work.file("seed/investors.json"), investors);
}

// The cases share one work folder and their order matters: batch, approve, log and status need the
// draft made by the third case. None of them records a yes, so status still finds one draft
// waiting and nothing approved.
TEST(CloserTool, OneOutreachFromIntroToCall) {
  zt::TempDir work;
  seed_folder(work);
  const std::string tool = "reda-dezede/closer";
  // Exit codes tell the failures apart: 2 for arguments the parser does not accept, 1 for a
  // command that refuses. A refusal the tool foresees starts with "closer.py:", while an error it
  // does not handle is reported by the runner under the tool's own path, as with the missing name
  // key.
  zt::run_cli_cases(
      {
          {.name = "bare", .args = {tool}, .out = contains("usage: closer.py"), .exit_code = 1},
          {.name = "outbox has no --today", .args = {tool, "outbox", "--today", "2026-10-19"},
           .err = contains("unrecognized arguments"), .exit_code = 2},
          {.name = "draft", .args = {tool, "draft", "--today", "2026-10-19"},
           .out = contains("Drafted 1 intro from Ana Lee <ana@acme.io>, Mon 2026-10-19. Nothing is sent.\n"),
           .files_after = {{"seed/outreach/tobi-rask-1.eml", contains("To: Tobi Rask <tobi@rask.vc>\r\n")}}},
          {.name = "batch", .args = {tool, "batch", "--today", "2026-10-19"},
           .out = contains("Ask: \"Send these 1 email from your Gmail? Reply yes or no.\"\n")},
          {.name = "a wrong batch id", .args = {tool, "approve", "--today", "2026-10-19", "--batch", "00000000",
                                                "--reply", "yes"},
           .err = contains("closer.py: batch 00000000 is not the batch waiting now ("), .exit_code = 1},
          {.name = "log before the yes", .args = {tool, "log", "--today", "2026-10-19", "--id", "tobi-rask",
                                                  "--event", "sent"},
           .err = exact("closer.py: tobi-rask has no approved email to mark sent: the yes comes first (batch, then "
                        "approve)\n"),
           .exit_code = 1},
          {.name = "status", .args = {tool, "status", "--today", "2026-10-19"},
           .out = contains("  waiting for a yes: 1   approved, not sent: 0   follow-ups due today: 0\n")},
          // A hand-edited row missing several keys: the tool runner names
          // the first key the headline reads.
          {.name = "a row without its keys", .args = {tool, "status", "--today", "2026-10-19", "--id", "x", "--dir",
                                                      "broken"},
           .files = {{"broken/pipeline.json", R"({"investors": [{"id": "x", "status": "sent"}]})"}},
           .err = exact("reda-dezede/closer: KeyError: 'name'\n"), .exit_code = 1},
          {.name = "another seed folder",
           .args = {tool, "status", "--today", "2026-10-19", "--id", "tobi-rask", "--dir", "other"},
           .err = exact("closer.py: tobi-rask is not in the pipeline (draft them first)\n"), .exit_code = 1},
      },
      work.path);
}

// Names and firms that hold text looking like an encoded word ("=?...?=") are
// encoded themselves, so that a mail reader shows exactly what the tool
// printed instead of decoding the look-alike (python3's email package reads
// the drafts).
TEST(CloserTool, EncodedWordLookalikesReadBackLiterally) {
  struct Case {
    std::string name, firm;
  };
  // The look-alike appears between accented letters, in the name, as the entire firm and in
  // otherwise plain ASCII text; "a=?b" holds just the opening mark. The last pair is ordinary
  // text, which must come through unchanged too.
  const std::vector<Case> cases = {
      {"Tobi Rask", "x \xC3\xA9 =?utf-8?q?evil?= \xC3\xA9"},
      {"Tobi =?utf-8?q?evil?= \xC3\xA9 Rask", "=?utf-8?q?evil?="},
      {"Tobi =?utf-8?b?ZXZpbA==?= Rask", "Rask a=?b Capital"},
      {"Tobi Rask", "Rask Capital"},
  };
  for (const Case& c : cases) {
    zt::TempDir work;
    // The list is changed as parsed JSON and dumped again, so quoting and escaping of the odd
    // names is left to the JSON writer.
    vove::Val investors = vove::loads(INVESTORS);
    investors.l->at(0).d->set("name", c.name);
    investors.l->at(0).d->set("firm", c.firm);
    seed_folder(work, vove::dumps(investors));
    zt::CmdOptions o;
    o.cwd = work.path;
    zt::CmdResult r = zt::run_tool({"reda-dezede/closer", "draft", "--today", "2026-10-19"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string mark = "  Subject: ";
    const std::size_t at = r.out.find(mark);
    ASSERT_NE(at, std::string::npos) << r.out;
    // Cuts the subject out of the printed line. The mark is 11 characters long, so with the mark
    // at 100 and the next newline at 140 the text starts at 111 and has 140 - 100 - 11 = 29
    // characters. The ASSERT above keeps npos out of this sum.
    const std::string printed = r.out.substr(at + mark.size(), r.out.find('\n', at) - at - mark.size());
    EXPECT_EQ(printed, "Acme x " + c.firm);
    // The default policy decodes encoded words as a mail reader would, which is what makes a
    // look-alike that was written out raw visible. The path is passed on standard input.
    zt::PythonRun py = zt::python_lines(
        "import email, email.policy, sys\n"
        "m = email.message_from_bytes(open(sys.stdin.read(), 'rb').read(), policy=email.policy.default)\n"
        "print(m['Subject'])\n"
        "print(m['To'].addresses[0].display_name)\n",
        work.file("seed/outreach/tobi-rask-1.eml"));
    // One line for the subject and one for the name; the count is asserted first because both are
    // indexed below.
    ASSERT_EQ(py.lines.size(), 2u) << py.err;
    EXPECT_EQ(py.lines[0], printed) << zt::read_file(work.file("seed/outreach/tobi-rask-1.eml"));
    EXPECT_EQ(py.lines[1], c.name) << zt::read_file(work.file("seed/outreach/tobi-rask-1.eml"));
  }
}

// A numeric offset no clock has (hours above 23, minutes above 59) is no
// real time: the call is not booked and nothing is written.
TEST(CloserTool, BookRefusesOffsetsNoClockHas) {
  zt::TempDir work;
  seed_folder(work);
  const std::string tool = "reda-dezede/closer";
  zt::CmdOptions o;
  o.cwd = work.path;
  ASSERT_EQ(zt::run_tool({tool, "draft", "--today", "2026-10-19"}, o).exit_code, 0);
  vove::Val pipe = vove::loads(zt::read_file(work.file("seed/pipeline.json")));
  // The status is set by hand, so the test reaches book without going through the yes and the
  // sending.
  pipe.d->at("investors").l->at(0).d->set("status", "replied");
  // Kept as text because every refused booking must leave the file identical to it, byte for byte.
  const std::string replied = vove::dumps(pipe);
  zt::write_file(work.file("seed/pipeline.json"), replied);
  std::vector<zt::CliCase> cases;
  // The values sit just past the limits: 24 hours, then 60 minutes with a minus sign, then 60
  // minutes in the form with a space and no colon. The error repeats the start exactly as typed.
  for (const char* start : {"2026-11-05T10:00+99:99", "2026-11-05T10:00+24:00", "2026-11-05T10:00-05:60",
                            "2026-11-05 10:00 +2360"})
    cases.push_back({.name = start,
                     .args = {tool, "book", "--today", "2026-10-19", "--id", "tobi-rask", "--start", start, "--link",
                              "https://meet.example.com/abc"},
                     .err = exact(std::string("closer.py: --start: ") + start + " is not a real time\n"),
                     .exit_code = 1,
                     .files_after = {{"seed/pipeline.json", exact(replied)}, {"seed/calls/tobi-rask.ics", zt::absent()}}});
  // Runs last because it succeeds, and a booking would spoil the unchanged-file check of the cases
  // before it. 10:00 at +23:59 is 10:01 UTC on the day before, hence 20261104T100100Z, and the
  // call ends 30 minutes later.
  cases.push_back({.name = "the last real offset",
                   .args = {tool, "book", "--today", "2026-10-19", "--id", "tobi-rask", "--start",
                            "2026-11-05T10:00+23:59", "--link", "https://meet.example.com/abc"},
                   .out = contains("10:00 AM to 10:30 AM UTC+23:59 (UTC+23:59).\n  20261104T100100Z to 20261104T103100Z"),
                   .files_after = {{"seed/calls/tobi-rask.ics", contains("BEGIN:VCALENDAR")}}});
  zt::run_cli_cases(cases, work.path);
}

}  // namespace
