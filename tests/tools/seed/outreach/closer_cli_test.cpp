// reda-dezede/closer through the real binary: one founder's outreach in one
// seed folder, from the intros to a booked call, and the tool's exit codes.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"

namespace {

using zt::contains;
using zt::exact;

const char* const CONFIG =
    R"({"startup": {"name": "Acme", "one_liner": "Payroll for vet clinics.", "raise": 1500000},
        "founder": {"name": "Ana Lee", "email": "ana@acme.io", "company_address": "1 Main St"}})";
const char* const TEMPLATE =
    "=== intro ===\nSubject: {startup} x {firm}\n\nHi {first_name},\n\n{personal_line}\n\n{optout}\n\n{signature}\n"
    "=== followup 1 ===\nSubject: Re: {intro_subject}\n\nHi {first_name}, a note on my mail of {intro_day}.\n\n"
    "{optout}\n\n{signature}\n"
    "=== followup 2 ===\nSubject: Re: {intro_subject}\n\n{ask}\n\n{optout}\n\n{signature}\n";
const char* const INVESTORS =
    R"([{"id": "tobi-rask", "name": "Tobi Rask", "firm": "Rask Capital", "email": "tobi@rask.vc", "fit": 0.9,
         "sources": ["https://rask.vc/team"], "notes": "led the Paystack seed",
         "personal_line": "Your Paystack seed showed how payroll rails for small businesses can scale."}])";

TEST(CloserTool, OneOutreachFromIntroToCall) {
  zt::TempDir work;
  zt::write_file(work.file("seed/config.json"), CONFIG);
  zt::write_file(work.file("seed/template.txt"), TEMPLATE);
  zt::write_file(work.file("seed/investors.json"), INVESTORS);
  const std::string tool = "reda-dezede/closer";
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

}  // namespace
