// contract-writer/contract through the real binary: the drafted agreement and
// its HTML page, the fee check, the PDF step with stand-in browsers (none,
// failing, silent, printing), the sending record under the approval and
// opt-out rules, and the signature. Refusals leave the pipeline byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "support/unprivileged.h"

namespace {

using zt::CliCase;
using zt::contains;
using zt::exact;

// Paths are relative to the folder a case runs in. The agreement's file name comes from the
// contact's company, in lower case with a hyphen for the space, so a deal with another contact
// writes other files.
const char* const FILE_PATH = "closer/pipeline.json";
const char* const MD = "closer/contracts/acme-bakery-agreement.md";
const char* const HTML = "closer/contracts/acme-bakery-agreement.html";
const char* const PDF = "closer/contracts/acme-bakery-agreement.pdf";
// Fixes the tool's idea of today, which dates an agreement drafted without --date and a signature
// without --today. The time zone is fixed as well, so the day does not depend on the machine.
const std::vector<std::pair<std::string, std::string>> PINNED = {{"ZOLVA_TOOL_NOW", "2026-10-29T12:00:00"},
                                                                 {"TZ", "UTC"}};

// Puts the contract tool in front of the words. The case with another pipeline file relies on this
// when it inserts --file right after the first word.
std::vector<std::string> con(std::vector<std::string> words) {
  return zt::tool_args("contract-writer/contract", std::move(words));
}

// d1: Ann, who heard $4,500 on the call and $900 and $1500 in a note; d2: Bo
// has no company; d3: Cy's deal has nothing said and a close date; d4: Di
// opted out; d5: Ed's address is suppressed; d6 is lost and has no title.
const char* const PIPE = R"JSON({
  "version": 1,
  "me": {"name": "Mo Diaz", "company": "Studio & Sons"},
  "contacts": [
    {"id": "c1", "name": "Ann Lee", "company": "Acme Bakery", "email": "ann@acme.com"},
    {"id": "c2", "name": "Bo Chan", "company": ""},
    {"id": "c3", "name": "Cy Ray", "company": "Cyco"},
    {"id": "c4", "name": "Di Fox", "company": "Difo", "email": "di@difo.org", "do_not_contact": true},
    {"id": "c5", "name": "Ed Yu", "company": "Edco", "email": "ed@edco.com"}
  ],
  "deals": [
    {"id": "d1", "contact_id": "c1", "title": "Acme site", "stage": "proposal", "next_step": "Ann picks"},
    {"id": "d2", "contact_id": "c2", "title": "Logo", "stage": "replied"},
    {"id": "d3", "contact_id": "c3", "title": "Ads", "stage": "won", "close_date": "2026-10-01"},
    {"id": "d4", "contact_id": "c4", "title": "SEO", "stage": "proposal"},
    {"id": "d5", "contact_id": "c5", "title": "Care", "stage": "proposal"},
    {"id": "d6", "contact_id": "c3", "stage": "lost", "lost_reason": "budget"}
  ],
  "activities": [
    {"id": "a1", "date": "2026-10-01", "contact_id": "c1", "deal_id": "d1", "channel": "call", "type": "call", "direction": null, "subject": null, "text": "Budget is $ 4,500 up front."},
    {"id": "a2", "date": "2026-10-02", "contact_id": "c1", "deal_id": "d1", "channel": "note", "type": "note", "direction": null, "subject": null, "text": "Also floated $900 and $1500."},
    {"id": "a3", "date": "2026-10-03", "contact_id": "c1", "deal_id": "d1", "channel": "email", "type": "opening", "direction": "out", "subject": "Hi", "text": "We charge $99", "approval": "yes"}
  ],
  "suppression": ["ed@edco.com"]
}
)JSON";

// The Markdown expected for deal d1 with the words of draft(). What the user typed goes in
// unchanged, so <b> and ** are still raw here; they are dealt with when the page is made.
const char* const AGREEMENT =
    "# Services Agreement\n\n**Studio & Sons** and **Acme Bakery**\n\nOctober 29, 2026\n\n"
    "## 1. Services\n\nA new <b>site</b> & booking page\n\n"
    "## 2. Fee\n\n$4,500 setup\n\n"
    "## 3. Term\n\n12 months\n\n"
    "## 4. Launch\n\nBy **December 1** and **soon**\n\n"
    "## 5. Payment\n\nInvoices are due within 7 days. Work pauses if an invoice is more than 14 days late.\n\n"
    "## 6. Ownership\n\nOnce paid, the client owns the website content and design made for them. Ad accounts are set "
    "up in the client's name.\n\n"
    "## 7. Confidentiality\n\nEach side keeps the other's private business information private.\n\n"
    "## 8. Liability\n\nNeither side is liable for indirect losses. Total liability is capped at the fees paid in the 3 "
    "months before the claim.\n\n"
    "## 9. Changes\n\nChanges to this agreement are made in writing and agreed by both sides.\n\n"
    "## Signatures\n\nStudio & Sons: ______________________  Date: ________\n\n"
    "Ann Lee, Acme Bakery: ______________________  Date: ________\n";

// The page for the same agreement. The typed <b> must show up as visible text and not as markup,
// while ** becomes <strong>. The fixed clauses are escaped too, as the apostrophe in
// "client&#x27;s" shows. Blank lines of the Markdown leave no element behind.
const char* const PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Services Agreement</title><style>@page{size:Letter;"
    "margin:22mm}body{font:11.5pt/1.55 Georgia,serif;color:#1c1c1c;max-width:680px;margin:40px auto}h1{font:600 22pt "
    "Helvetica,Arial,sans-serif;margin:0 0 6px}h2{font:600 12pt Helvetica,Arial,sans-serif;margin:22px 0 4px}p{margin:0 "
    "0 8px}</style></head><body><h1>Services Agreement</h1>\n"
    "<p><strong>Studio &amp; Sons</strong> and <strong>Acme Bakery</strong></p>\n<p>October 29, 2026</p>\n"
    "<h2>1. Services</h2>\n<p>A new &lt;b&gt;site&lt;/b&gt; &amp; booking page</p>\n"
    "<h2>2. Fee</h2>\n<p>$4,500 setup</p>\n<h2>3. Term</h2>\n<p>12 months</p>\n"
    "<h2>4. Launch</h2>\n<p>By <strong>December 1</strong> and <strong>soon</strong></p>\n"
    "<h2>5. Payment</h2>\n<p>Invoices are due within 7 days. Work pauses if an invoice is more than 14 days late.</p>\n"
    "<h2>6. Ownership</h2>\n<p>Once paid, the client owns the website content and design made for them. Ad accounts "
    "are set up in the client&#x27;s name.</p>\n"
    "<h2>7. Confidentiality</h2>\n<p>Each side keeps the other&#x27;s private business information private.</p>\n"
    "<h2>8. Liability</h2>\n<p>Neither side is liable for indirect losses. Total liability is capped at the fees paid "
    "in the 3 months before the claim.</p>\n"
    "<h2>9. Changes</h2>\n<p>Changes to this agreement are made in writing and agreed by both sides.</p>\n"
    "<h2>Signatures</h2>\n<p>Studio &amp; Sons: ______________________  Date: ________</p>\n"
    "<p>Ann Lee, Acme Bakery: ______________________  Date: ________</p></body></html>\n";

// The first line of a successful draft for d1. A CHECK line or the note about a kept copy comes
// after it.
const std::string WROTE = std::string("Wrote ") + MD + " and " + HTML + "\n";
// Ends each successful draft, also when the fee check complained, so a warning never takes its
// place.
const std::string LAST = "A template, not legal advice. Read it, then: contract.py pdf, and send only on a yes.\n";

// The words of a complete draft command, where the deal and the fee vary. The services text
// carries HTML and an ampersand and the launch text carries bold marks, so one draft tests both
// output forms. Extra options such as --date go at the end.
std::vector<std::string> draft(const std::string& deal, const std::string& fee, std::vector<std::string> more = {}) {
  std::vector<std::string> w = {"draft", "--deal", deal, "--services", "A new <b>site</b> & booking page", "--fee", fee,
                                "--term", "12 months", "--launch", "By **December 1** and **soon**"};
  w.insert(w.end(), more.begin(), more.end());
  return w;
}

// A case on the shared pipeline that also demands the file be unchanged afterwards. It fits drafts
// and refusals; a command that succeeds in recording a sending or a signature changes the pipeline
// and has to build its case without this helper.
CliCase on_pipe(const std::string& name, std::vector<std::string> args, zt::Expect out, zt::Expect err, int code,
                std::vector<std::pair<std::string, std::string>> files = {}) {
  // The pipeline goes in front of the caller's files, so it is entry 0 and can be removed by
  // position.
  files.insert(files.begin(), {FILE_PATH, PIPE});
  CliCase c{name, con(std::move(args)), "", std::move(files), std::move(out), std::move(err), code};
  // Compared byte for byte, so even a rewrite with the same data in another layout would fail the
  // case.
  c.files_after = {{FILE_PATH, exact(PIPE)}};
  c.env = PINNED;
  return c;
}

// The fee check only warns: the files are written and the exit code stays 0 whatever it finds.
TEST(ContractWriter, DraftsTheAgreement) {
  // For d1 the call gives $4500 and the note $900 and $1500; the $99 of the opening email is not
  // among the amounts said. The comparison is between texts, so $4500.00 does not match $4500 and
  // is reported. d3 has no activities, so there is nothing to compare $7,000 with and no warning.
  // A fee of one space passes the test for empty sections but has no dollar amount.
  std::vector<CliCase> cases = {
      on_pipe("agreement and page; the fee was said on the call", draft("d1", "$4,500 setup"), exact(WROTE + LAST),
              exact(""), 0),
      on_pipe("a fee never said", draft("d1", "$4,500.00 setup, then $ 300 a month"),
              exact(WROTE +
                    "CHECK: The fee ($300, $4500.00) is not an amount said on the call or in the proposal ($1500, "
                    "$4500, $900). Check it.\n" +
                    LAST),
              exact(""), 0),
      on_pipe("a fee in words only", draft("d1", "four thousand"),
              exact(WROTE + "CHECK: The fee has no dollar amount in it.\n" + LAST), exact(""), 0),
      on_pipe("nothing said on the deal: any amount passes", draft("d3", "$7,000", {"--date", "soon"}),
              exact("Wrote closer/contracts/cyco-agreement.md and closer/contracts/cyco-agreement.html\n" + LAST),
              exact(""), 0),
      on_pipe("a blank fee is accepted", draft("d3", " "),
              exact("Wrote closer/contracts/cyco-agreement.md and closer/contracts/cyco-agreement.html\n"
                    "CHECK: The fee has no dollar amount in it.\n" +
                    LAST),
              exact(""), 0),
  };
  // The first case is the one whose fee and date match AGREEMENT and PAGE, so both outputs are
  // compared in full there.
  cases[0].files_after.push_back({MD, exact(AGREEMENT)});
  cases[0].files_after.push_back({HTML, exact(PAGE)});
  // The case with --date soon: the date is copied into the agreement as typed and need not be a
  // real day.
  cases[3].files_after.push_back({"closer/contracts/cyco-agreement.md", contains("**Studio & Sons** and **Cyco**\n\n"
                                                                                 "soon\n\n## 1. Services")});
  // Another pipeline file: the agreement still goes to closer/contracts here.
  CliCase other = on_pipe("with another pipeline file", draft("d1", "$4,500 setup"), exact(WROTE + LAST), exact(""), 0,
                          {{"p2.json", PIPE}});
  // The option belongs to the tool and not to the subcommand, so it goes between the tool's name
  // and "draft".
  other.args.insert(other.args.begin() + 1, {"--file", "p2.json"});
  // Takes the usual pipeline away again and leaves p2.json as the single source, so the draft
  // cannot have read the wrong file.
  other.files.erase(other.files.begin());
  // Replaces the helper's check, which would look for a pipeline that this case no longer has.
  // Drafting must not create one either.
  other.files_after = {{MD, exact(AGREEMENT)}, {FILE_PATH, zt::absent()}};
  cases.push_back(other);
  zt::run_cli_cases(cases);
}

// A refused draft must stop before it touches the disk. A placeholder such as "[fill: fee]" counts
// as an empty section, and of several empty sections the first in the agreement's order is named:
// services before term.
TEST(ContractWriter, DraftRefusalsWriteNothing) {
  std::vector<CliCase> cases = {
      on_pipe("a placeholder in the fee", draft("d1", "[fill: fee]"), exact(""),
              exact("The Fee section is empty. Say what was agreed.\n"), 1),
      on_pipe("services and term empty: services first",
              {"draft", "--deal", "d1", "--services", "", "--fee", "$1", "--term", "", "--launch", "x"}, exact(""),
              exact("The Services section is empty. Say what was agreed.\n"), 1),
      on_pipe("no company for the contact", draft("d2", "$1"), exact(""),
              exact("Both parties need a company name (me.company and the contact's company).\n"), 1),
      on_pipe("unknown deal", draft("d9", "$1"), exact(""), exact("No deal d9\n"), 1),
      on_pipe("usage", {"draft", "--deal", "d1"}, exact(""),
              contains("the following arguments are required: --services, --fee, --term, --launch"), 2),
  };
  // Not even the folder may exist afterwards, so the checks have to run before it is created.
  for (CliCase& c : cases) c.files_after.push_back({"closer/contracts", zt::absent()});
  // Added after the loop and built without on_pipe(), because there is no pipeline to compare
  // afterwards.
  cases.push_back({"no pipeline", con(draft("d1", "$1")), "", {}, exact(""),
                   exact("No closer/pipeline.json yet. Run: deals.py init\n"), 1});
  // A pipeline with no "me" at all gets the same answer as a contact without a company; it must
  // not fail on the missing key.
  CliCase no_me{"no company of my own", con(draft("d1", "$1")), "",
                {{FILE_PATH, R"({"contacts": [{"id": "c1", "name": "A", "company": "B"}],
                    "deals": [{"id": "d1", "contact_id": "c1"}], "activities": []})"}},
                exact(""), exact("Both parties need a company name (me.company and the contact's company).\n"), 1};
  cases.push_back(no_me);
  zt::run_cli_cases(cases);
}

// The steps share one folder and run in order, each starting from the files the one before left
// behind.
TEST(ContractWriter, DraftDatesAndEditedCopies) {
  zt::TempDir dir;
  zt::write_file(dir.file(FILE_PATH), PIPE);
  std::string edited = AGREEMENT;
  // Replaces the 9 characters of "12 months" in the Term section, which makes the copy differ from
  // what the tool would write.
  edited.replace(edited.find("12 months"), 9, "18 months, agreed by phone");
  const std::string kept = std::string("Your earlier copy is kept as ") + MD + ".bak.\n";
  // The backup depends on content, not on the file being there: the second draft finds an
  // identical agreement and makes no .bak, while the third finds the edited text, moves it to .bak
  // and writes the fresh agreement in its place.
  std::vector<CliCase> steps = {
      // No --date, or an empty one: the pinned day in the long form.
      {"today's date", con(draft("d1", "$4,500 setup", {"--date", ""})), "", {}, exact(WROTE + LAST), exact(""), 0,
       {{MD, exact(AGREEMENT)}, {std::string(MD) + ".bak", zt::absent()}}},
      {"the same draft again keeps nothing", con(draft("d1", "$4,500 setup")), "", {}, exact(WROTE + LAST), exact(""),
       0, {{std::string(MD) + ".bak", zt::absent()}}},
      {"a copy edited by hand is kept", con(draft("d1", "$4,500 setup")), "", {{MD, edited}},
       exact(WROTE + kept + LAST), exact(""), 0, {{MD, exact(AGREEMENT)}, {std::string(MD) + ".bak", exact(edited)}}},
  };
  // These steps do not come from on_pipe(), so the fixed day has to be set here; without it the
  // first agreement would carry the date of the test run.
  for (CliCase& c : steps) c.env = PINNED;
  zt::run_cli_cases(steps, dir.path);
}

// A stand-in browser: a shell script that records its arguments and answers
// as a real one would.
void stand_in(const std::string& dir, const std::string& name, const std::string& body) {
  // The script gets a folder of its own, so a test can make that folder the whole PATH and no
  // browser of the machine can be found.
  const std::string path = dir + "/bin/" + name;
  zt::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// The runs happen in one folder, and their order matters: before the draft there is no agreement
// to print, and the last run needs the PDF that the one before it made.
TEST(ContractWriter, PrintsThePdfWithAStandIn) {
  zt::TempDir tmp;
  // A "#" in the working folder must not cut the page's file URL.
  const std::string dir = tmp.path + "/deals #1";
  zt::write_file(dir + "/" + FILE_PATH, PIPE);
  // The first loop appends each argument to the log, one per line. The second finds the target in
  // --print-to-pdf= and writes a small PDF there, unless SILENT is set. It uses shell built-ins
  // alone, since PATH holds nothing but this script's folder.
  stand_in(dir, "chromium",
           "for a in \"$@\"; do echo \"$a\" >> \"$STAND_IN_LOG\"; done\n"
           "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) [ -n \"$SILENT\" ] || echo '%PDF-1.4' > "
           "\"${a#--print-to-pdf=}\" ;; esac; done\n");
  const std::string bin = dir + "/bin";
  const std::string log = dir + "/argv.txt";
  // The command line as the error messages quote it, in Python's list form. The PDF target is a
  // full path, and the page's address has the space as %20 and the "#" as %23; an unescaped "#"
  // would begin a fragment.
  const std::string cmd = "['" + bin + "/chromium', '--headless', '--disable-gpu', '--no-pdf-header-footer', "
                          "'--print-to-pdf=" + dir + "/" + PDF + "', 'file://" + tmp.path +
                          "/deals%20%231/closer/contracts/acme-bakery-agreement.html']";
  // Makes one pdf run for d1 with its own PATH. The log's path is added for each run, because the
  // script needs it whenever it is started.
  auto pdf = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> env, zt::Expect out,
                 zt::Expect err, int code) {
    CliCase c{name, con({"pdf", "--deal", "d1"}), "", {}, std::move(out), std::move(err), code};
    env.push_back({"STAND_IN_LOG", log});
    c.env = env;
    return c;
  };
  // Without a browser the advice goes to stdout, whereas a browser that leaves no file is an error
  // on stderr; both exit with 1. The browser is started even when the page does not exist yet, so
  // the second message has to mention the draft. In the last run a PDF from before is present and
  // must not be taken for the result.
  std::vector<CliCase> steps = {
      pdf("no browser on the path, no agreement yet", {{"PATH", dir + "/closer"}},
          exact("No Chrome found. Open closer/contracts/acme-bakery-agreement.html and Print > Save as PDF.\n"),
          exact(""), 1),
      pdf("a browser that prints nothing", {{"PATH", bin}, {"SILENT", "1"}}, exact(""),
          exact("Chrome wrote no PDF. Check that closer/contracts/acme-bakery-agreement.html exists (contract.py draft), "
                "or open it and Print > Save as PDF.\n"),
          1),
      {"draft", con(draft("d1", "$4,500 setup")), "", {}, exact(WROTE + LAST), exact(""), 0},
      pdf("printed", {{"PATH", bin}}, exact(std::string("Wrote ") + PDF + "\n"), exact(""), 0),
      pdf("an old PDF is no new one", {{"PATH", bin}, {"SILENT", "1"}}, exact(""), contains("Chrome wrote no PDF."), 1),
  };
  // The old PDF is still there with its content after the failed run, so a failed print does not
  // cost the user the earlier file.
  steps.back().files_after = {{PDF, exact("%PDF-1.4\n")}};
  zt::run_cli_cases(steps, dir);
  // Three blocks for three starts: the silent run, the printed one and the silent one after it.
  // The run without a browser and the draft add nothing. The arguments are the same each time, so
  // a missing page or an old PDF does not change the command.
  EXPECT_EQ(zt::read_file(log), "--headless\n--disable-gpu\n--no-pdf-header-footer\n--print-to-pdf=" + dir + "/" + PDF +
                                    "\nfile://" + tmp.path +
                                    "/deals%20%231/closer/contracts/acme-bakery-agreement.html\n"
                                    "--headless\n--disable-gpu\n--no-pdf-header-footer\n--print-to-pdf=" +
                                    dir + "/" + PDF + "\nfile://" + tmp.path +
                                    "/deals%20%231/closer/contracts/acme-bakery-agreement.html\n"
                                    "--headless\n--disable-gpu\n--no-pdf-header-footer\n--print-to-pdf=" +
                                    dir + "/" + PDF + "\nfile://" + tmp.path +
                                    "/deals%20%231/closer/contracts/acme-bakery-agreement.html\n");

  // A browser that fails, and one that cannot be executed.
  stand_in(dir, "chromium", "exit 1\n");
  // No log path is set here, since the scripts below do not write one.
  zt::CmdOptions opt;
  opt.cwd = dir;
  opt.env = {{"PATH", bin}};
  zt::CmdResult r = zt::run_tool({"contract-writer/contract", "pdf", "--deal", "d1"}, opt);
  EXPECT_EQ(r.exit_code, 1);
  // The wording is that of Python's CalledProcessError, with the full argument list in it.
  EXPECT_EQ(r.err, "Command '" + cmd + "' returned non-zero exit status 1.\n");
  stand_in(dir, "chromium", "");
  // The file is on the PATH, but the system cannot start a script whose interpreter does not
  // exist. The tool must report this as status 127, the shell's code for a command not found, and
  // not break off in another way.
  zt::write_file(bin + "/chromium", "#!/nonexistent/interpreter\n");
  r = zt::run_tool({"contract-writer/contract", "pdf", "--deal", "d1"}, opt);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Command '" + cmd + "' returned non-zero exit status 127.\n");
  // Neither the prints nor the failures above may change the pipeline; the draft in between must
  // not either.
  EXPECT_EQ(zt::read_file(dir + "/" + FILE_PATH), PIPE);
}

// A refusal under the rules is a normal answer on stdout, bad input is an error on stderr, and
// both exit with 1 and leave the pipeline as it was.
TEST(ContractWriter, RecordAndSignedRefusals) {
  // The do-not-contact and suppression cases have an agreement file in place, so the refusal comes
  // from the contact and not from a missing draft. d1 has no close date, so one must be worked out
  // from --at and "tomorrow" fails to parse. d3 has one, so its --at goes unparsed until the check
  // before saving, which wants a "T" and not a space; the rejected entry is a4, the next id after
  // a3.
  std::vector<CliCase> cases = {
      on_pipe("a question, before the draft is looked for",
              {"record", "--deal", "d1", "--approval", "send it?", "--at", "2026-10-29T15:00"},
              exact("Not recorded: that is a question, not a yes.\n"), exact(""), 1),
      on_pipe("nothing drafted", {"record", "--deal", "d1", "--approval", "yes", "--at", "2026-10-29T15:00"},
              exact("Not recorded: no agreement drafted for d1 yet.\n"), exact(""), 1),
      on_pipe("do not contact", {"record", "--deal", "d4", "--approval", "yes", "--at", "2026-10-29T15:00"},
              exact("Not recorded: Di Fox is do not contact.\n"), exact(""), 1,
              {{"closer/contracts/difo-agreement.md", "x"}}),
      on_pipe("suppressed address", {"record", "--deal", "d5", "--approval", "yes", "--at", "2026-10-29T15:00"},
              exact("Not recorded: Ed Yu is on the suppression list.\n"), exact(""), 1,
              {{"closer/contracts/edco-agreement.md", "x"}}),
      on_pipe("an at that is no date, no close date yet",
              {"record", "--deal", "d1", "--approval", "yes", "--at", "tomorrow"}, exact(""),
              exact("contract-writer/contract: ValueError: Invalid isoformat string: 'tomorrow'\n"), 1, {{MD, "x"}}),
      on_pipe("a close date is kept, so the save judges the at",
              {"record", "--deal", "d3", "--approval", "yes", "--at", "2026-10-29 15:00"}, exact(""),
              exact("Not saved, the pipeline would be invalid:\n  activity a4 date '2026-10-29 15:00' must be "
                    "YYYY-MM-DD or YYYY-MM-DDTHH:MM\n"),
              1, {{"closer/contracts/cyco-agreement.md", "x"}}),
      on_pipe("unknown deal", {"signed", "--deal", "d9"}, exact(""), exact("No deal d9\n"), 1),
      on_pipe("a deal without a title is not marked won", {"signed", "--deal", "d6", "--today", "2026-11-02"},
              exact(""), exact("contract-writer/contract: KeyError: 'title'\n"), 1),
      on_pipe("bad today", {"signed", "--deal", "d1", "--today", "someday"}, exact(""),
              exact("contract-writer/contract: ValueError: Invalid isoformat string: 'someday'\n"), 1),
  };
  zt::run_cli_cases(cases);
}

// The steps build on each other in one folder. Each recording or signature adds one activity: the
// three sendings are a4, a5 and a6, the two signatures a7 and a8.
TEST(ContractWriter, RecordsTheSendingAndTheSignature) {
  zt::TempDir dir;
  zt::write_file(dir.file(FILE_PATH), PIPE);
  // For the attachment it is enough that a PDF exists when the sending is recorded, so four bytes
  // of content do. A won deal may go back to contract-sent, after which signing it makes it won
  // again.
  std::vector<CliCase> steps = {
      {"draft", con(draft("d1", "$4,500 setup")), "", {}, exact(WROTE + LAST), exact(""), 0},
      {"sent without a PDF: the page is attached",
       con({"record", "--deal", "d1", "--approval", "yes", "--at", "2026-10-29T15:00"}), "", {},
       exact("Logged: agreement sent to Ann Lee. Deal is contract-sent.\n"), exact(""), 0},
      {"sent again with a PDF: the close date stays",
       con({"record", "--deal", "d1", "--approval", "yes", "--at", "2026-11-03"}), "", {{PDF, "%PDF"}},
       exact("Logged: agreement sent to Ann Lee. Deal is contract-sent.\n"), exact(""), 0},
      {"a won deal goes back to contract-sent",
       con({"record", "--deal", "d3", "--approval", "yes", "--at", "2026-11-04"}), "",
       {{"closer/contracts/cyco-agreement.md", "x"}}, exact("Logged: agreement sent to Cy Ray. Deal is contract-sent.\n"),
       exact(""), 0},
      {"signed", con({"signed", "--deal", "d1", "--today", "2026-11-05"}), "", {}, exact("Acme site is won.\n"),
       exact(""), 0},
      {"signed on the pinned day", con({"signed", "--deal", "d3"}), "", {}, exact("Ads is won.\n"), exact(""), 0},
  };
  for (CliCase& c : steps) c.env = PINNED;
  zt::run_cli_cases(steps, dir.path);
  const std::string after = zt::read_file(dir.file(FILE_PATH));
  // The searched text spans several lines, so it also pins the key order and the indentation of
  // the saved file. Signing sets the stage, replaces the next step with "Kickoff" and puts the day
  // given by --today into close_date, whatever the sending had put there.
  EXPECT_NE(after.find(R"({
      "id": "d1",
      "contact_id": "c1",
      "title": "Acme site",
      "stage": "won",
      "next_step": "Kickoff",
      "close_date": "2026-11-05"
    },)"),
            std::string::npos)
      << after;
  // The first sending took place before any PDF existed, so its attachment is the HTML page. The
  // approval is stored in the words in which it was given.
  EXPECT_NE(after.find(R"({
      "id": "a4",
      "date": "2026-10-29T15:00",
      "contact_id": "c1",
      "deal_id": "d1",
      "channel": "email",
      "type": "contract",
      "direction": "out",
      "subject": "Your agreement with Studio & Sons",
      "text": "Agreement sent",
      "approval": "yes",
      "attachment": "closer/contracts/acme-bakery-agreement.html"
    },)"),
            std::string::npos)
      << after;
  // From the second sending on d1, recorded when the PDF was in place.
  EXPECT_NE(after.find(R"("attachment": "closer/contracts/acme-bakery-agreement.pdf")"), std::string::npos) << after;
  // A signature is logged as a note about the stage, with no direction or subject, as nothing was
  // sent.
  EXPECT_NE(after.find(R"("date": "2026-11-05",
      "contact_id": "c1",
      "deal_id": "d1",
      "channel": "note",
      "type": "stage",
      "direction": null,
      "subject": null,
      "text": "contract-sent -> won")"),
            std::string::npos)
      << after;
  // a8 is the signature on d3, dated by the fixed clock. It follows an entry of 2026-11-05
  // although its own day is earlier: activities are appended in the order they are recorded and
  // not sorted by date.
  EXPECT_NE(after.find(R"("text": "contract-sent -> won"
    },
    {
      "id": "a8",
      "date": "2026-10-29",)"),
            std::string::npos)
      << after;
}

}  // namespace

namespace {

// The real Chromium of the machine prints the agreement, and pdftotext reads
// it back. Chromium refuses to run as root, so as root the tool runs as an
// unprivileged user in a folder that user may write; the tool itself adds no
// switch for it.
TEST(ContractWriter, RealChromiumPrintsTheAgreement) {
  zt::TempDir dir;
  // The pipeline is written first because this also creates the closer folder, which has to exist
  // before it can be opened up below.
  zt::write_file(dir.file(FILE_PATH), PIPE);
  zt::Unprivileged user;
  user.open_up(dir.path);
  // The draft creates closer/contracts inside this folder, so the user needs write access here as
  // well as in the folder above.
  user.open_up(dir.file("closer"));
  // Draft and print go through the same user, so the contracts folder made by the first can be
  // written to by the browser in the second. The fixed day makes the date on the page predictable.
  auto tool = [&](std::vector<std::string> words) {
    words.insert(words.begin(), "contract-writer/contract");
    return user.tool(dir.path, words, {{"ZOLVA_TOOL_NOW", "2026-10-29T12:00:00"}, {"TZ", "UTC"}});
  };
  zt::CmdResult r = tool(draft("d1", "$4,500 setup"));
  // Stops the test here on failure, since printing needs the page that this step writes; the PDF
  // step below is guarded for the same reason.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = tool({"pdf", "--deal", "d1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, std::string("Wrote ") + PDF + "\n");
  // The "-" sends the extracted text to stdout, and -layout keeps words that share a line on the
  // page together.
  zt::CmdResult text = zt::run({"pdftotext", "-layout", dir.file(PDF), "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // These are the words as a reader sees them: &amp; is a plain ampersand again, the typed <b> is
  // visible and the bold marks are gone. The signature line has one space before "Date:" where the
  // Markdown has two, because HTML collapses runs of spaces.
  for (const char* want : {"Services Agreement", "Studio & Sons and Acme Bakery", "October 29, 2026", "1. Services",
                           "A new <b>site</b> & booking page", "2. Fee", "$4,500 setup", "9. Changes", "Signatures",
                           "Ann Lee, Acme Bakery: ______________________ Date: ________"})
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n--- got:\n" << text.out;
}

}  // namespace
