// Intro drafting: the row and personal-line gates, the investor list and the
// intro values, and the draft subcommand over a seed folder, its files and
// report, with python3's email package reading every drafted message.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_seed/outreach/closer.h"
#include "tools/seed/outreach/seed_folder.h"

namespace {

namespace sc = vevazizov::seed_closer;
using vove::Val;

// Checks the drafting step at two levels. The first tests hand parsed JSON straight to the row
// check, the personal-line check, the investor loader and the value builder. The later ones set up
// a Seed folder on disk, run the draft subcommand through Seed::run and compare the exit code, the
// printed report and the files left behind. A refused investor shows up there as exit code 1 with
// a REFUSED line, while a problem that stops the whole run arrives as a CloserError, so the two
// kinds are asserted in different ways.
Val J(const std::string& text) { return vove::loads(text); }

// The checks run in the order id, name, email, sources and the first failure is the one reported.
// That is why a row such as {"id": "-a"}, which also lacks a name, an email and sources, expects
// just the id message.
TEST(OutreachIntroChecks, RowProblems) {
  // A bare key and value with no braces, so each row below can append it and close the object
  // itself.
  const std::string src = R"("sources": ["https://x.io/a"])";
  const std::string nosrc =
      "it has no public source URL: the Duravo only writes to people found in public sources (ridu-vurevaded keeps "
      "the link for every row)";
  // An empty problem means the row is accepted. An id of 64 characters passes and one of 65 does
  // not. A blank name counts as missing, but the number 7 gets past the name check and the row
  // fails on its email instead. An address with spaces around it gets as far as the source check.
  // Sources given as plain text count as none, and one usable https link is enough even when the
  // others in the list are unusable.
  for (const auto& [row, problem] : std::vector<std::pair<std::string, std::string>>{
           {R"({"id": "tobi-rask", "name": "Tobi", "email": "t@x.io", )" + src + "}", ""},
           {R"({"id": ")" + std::string(64, 'a') + R"(", "name": "T", "email": "t@x.io", )" + src + "}", ""},
           {R"({"id": ")" + std::string(65, 'a') + R"(", "name": "T"})",
            "its id '" + std::string(65, 'a') + "' is not a short lowercase slug like tobi-rask"},
           {R"({"id": "-a"})", "its id '-a' is not a short lowercase slug like tobi-rask"},
           {R"({"id": "A"})", "its id 'A' is not a short lowercase slug like tobi-rask"},
           {R"({"id": "a_b"})", "its id 'a_b' is not a short lowercase slug like tobi-rask"},
           {R"({"id": ""})", "its id '' is not a short lowercase slug like tobi-rask"},
           {R"({"id": "a", "name": "   "})", "it has no name"},
           {R"({"id": "a", "name": 7, "email": "bad"})",
            "it has no valid email (add the address they publish, never a guessed one)"},
           {R"({"id": "a", "name": "T", "email": " t@x.io ", "sources": "https://x.io/a"})", nosrc},
           {R"({"id": "a", "name": "T", "email": "t@x.io", "sources": ["ftp://x", "https://x.io/a b", "https://ok.io"]})",
            ""},
           {R"({"id": "a", "name": "T", "email": "t@x.io", "sources": ["https://x.io/a b"]})", nosrc},
           {R"({"id": "a", "name": "T", "email": "t@x.io"})", nosrc},
       }) {
    // No problem comes back as an empty optional, which value_or turns into the empty string the
    // table uses for accepted rows.
    std::optional<std::string> got = sc::row_problem(J(row));
    EXPECT_EQ(got.value_or(""), problem) << row;
  }
  // Sources given as text are reported as a missing source, but true raises a runtime error
  // instead of giving a reason, so a caller has to be ready for both.
  EXPECT_THROW(sc::row_problem(J(R"({"id": "a", "name": "T", "email": "t@x.io", "sources": true})")), vove::PyErr);
}

// Each line is judged against this one record, so a case passes or fails by which words it shares
// with the row, by a number, or by a name it mentions.
TEST(OutreachIntroChecks, PersonalLines) {
  // The word payments appears just inside the object in sectors, so the case that reports "lagos,
  // payments" also proves that text nested in a sector is searched.
  Val row = J(R"({"id": "ada", "name": "Ada Obi", "firm": "Obi Capital",
                  "sectors": ["fintech", {"k": "payments"}], "geo": "Lagos", "notes": "Led the Paystack round"})");
  // Starts with a closing bracket because the message quotes the offending phrase first, as in:
  // generic ("hope you're doing well").
  const std::string generic = "): it could go to any investor. Say what this one actually did, from a source";
  const std::string nothing =
      "the personal line mentions nothing from this investor's record (a deal, a post, a sector, a number): it "
      "reads like it could go to anyone";
  // The note carries the reason when a line fails and the evidence when it passes, so it is
  // compared in both cases.
  struct Case {
    std::string line;
    bool pass;
    std::string note;
  };
  for (const Case& c : std::vector<Case>{
           {"  ", false,
            "no personal_line: write one real sentence about this investor from their public record (a deal they "
            "led, a post, a talk), with the source in the row"},
           {"TODO fix this", false, "the personal line still has a placeholder in it: 'TODO fix this'"},
           {"a b c d e f g {x}", false, "the personal line still has a placeholder in it: 'a b c d e f g {x}'"},
           {"your talk on payments rails in West Africa was...", false,
            "the personal line is cut off (it ends in an ellipsis): finish the sentence"},
           {"your talk on \xE2\x80\xA6 payments in West Africa was good", false,
            "the personal line is cut off (it ends in an ellipsis): finish the sentence"},
           {"one two three four five six", false,
            "the personal line is 6 words: a real one says what they did and why it matters to you"},
           {std::string("w ") + std::string(90, 'w').replace(0, 90, "") + "w w w w w w w w w w w w w w w w w w w w w "
                "w w w w w w w w w w w w w w w w w w w w w w w w",
            false, "the personal line is 46 words: keep it to one sentence (45 words at most)"},
           {"I hope you\xE2\x80\x99re doing well and that the new fund is off to a good start", false,
            "the personal line is generic (\"hope you're doing well\"" + generic},
           {"I saw that your payments work and the Lagos office changed how we price", true,
            "specific: mentions lagos, payments from their record"},
           {"we read everything that Ada Obi wrote about this topic at Obi Capital", false, nothing},
           {"your note on pricing twenty-five pilots changed how we price our first round", true,
            "specific: has a number"},
           {"your note in 2021 on pricing pilots changed how we price our first round", true,
            "specific: has a number"},
           {"your note on pricing one pilot changed how we price our first round", false, nothing},
           {"your note about pricing with Stripe. changed how we price our first round.", true,
            "specific: names Stripe"},
           {"I think I'm sure that Ada liked the note we wrote on pricing about U.S.", true, "specific: names U.S"},
       })
    EXPECT_EQ(sc::check_personal_line(c.line, row, "Acme"), std::make_pair(c.pass, c.note)) << c.line;

  // A hyphenated word yields the whole and its parts, the curly apostrophe becomes a straight one,
  // and the accented letter ends its word, which leaves "caf".
  EXPECT_EQ(sc::tokens("Seed-stage don\xE2\x80\x99t caf\xC3\xA9"),
            (std::set<std::string>{"caf", "don't", "seed", "seed-stage", "stage"}));
  // Case and punctuation go and each gap becomes one space, so "A.I.!" turns into "a i". Lines
  // that differ just in such details come out equal.
  EXPECT_EQ(sc::norm_line("Loved your post, on A.I.!"), "loved your post on a i");
  // The accented first letter is dropped, the run " & " collapses into one hyphen, and no hyphen
  // is left at either end.
  EXPECT_EQ(sc::slug(Val("\xC3\x96 Capital & Co.")), "capital-co");
  // A blank or null name gives an empty slug rather than an error, so the caller must handle an id
  // that is still empty.
  EXPECT_EQ(sc::slug(Val("   ")), "");
  EXPECT_EQ(sc::slug(Val()), "");
}

TEST(OutreachIntroChecks, InvestorListAndValues) {
  zt::TempDir dir;
  // Six entries, of which three are objects. The number, the text and the null are skipped without
  // an error, and the file may be a bare list.
  zt::write_file(dir.file("investors.json"),
                 R"([{"id": 42, "name": "A"}, 3, "x", null, {"id": "", "name": "Bo Li"}, {"name": "C"}])");
  std::vector<Val> rows = sc::load_investors(dir.path);
  // An assertion that ends the test, because the next lines index into the list.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(vove::S(rows[0], "id"), "42");
  // The empty id is filled from the name in the place it already had, while the row below had no
  // id key, so there it is added after the name.
  EXPECT_EQ(vove::dumps(rows[1]), R"({"id": "bo-li", "name": "Bo Li"})");
  EXPECT_EQ(vove::dumps(rows[2]), R"({"name": "C", "id": "c"})");
  // All three are valid JSON, so what is tested is the missing list, not a parse error.
  for (const char* bad : {R"({"investors": "x"})", R"({})", "3"}) {
    zt::write_file(dir.file("investors.json"), bad);
    try {
      sc::load_investors(dir.path);
      // Reached just when the loader accepts the bad file; without it a missing exception would
      // pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const sc::CloserError& e) {
      EXPECT_EQ(std::string(e.what()), dir.path + "/investors.json has no investors list");
    }
  }
  Val base = J(R"({"startup": "Acme", "extra": ""})");
  // The name has its whitespace collapsed, and the absent firm falls back to that tidied name. A
  // first_name given in the row is kept exactly, spaces included. The subject and day are set to
  // empty text so that both keys exist.
  Val v = sc::intro_values(base, J(R"({"name": " Bo \n Li ", "first_name": " Bo "})"), "line");
  EXPECT_EQ(vove::dumps(v),
            R"({"startup": "Acme", "extra": "", "first_name": " Bo ", "name": "Bo Li", "firm": "Bo Li", )"
            R"("personal_line": "line", "intro_subject": "", "intro_day": ""})");
  // The shared values must come back unchanged, since the same base can serve several investors
  // and one person's line must not reach the next.
  EXPECT_EQ(vove::dumps(base), R"({"startup": "Acme", "extra": ""})");
}

using outreach_test::investor;
using outreach_test::Seed;

// Follows one run from the investor list to the report, the pipeline and the message files, then
// runs again over the result.
TEST(OutreachDraft, DraftsRefusesAndWritesOnce) {
  // The rows are out of order on purpose. a and b share the fit 0.9 and b is listed first, yet a
  // is drafted first. c repeats a's line with other closing punctuation, and d opens with a stock
  // phrase.
  Seed seed("[" + investor("b", 0.9, "Your Paystack round showed how to price payroll for small clinics.") + "," +
            investor("a", 0.9, "Your Paystack deal changed how we think about payroll for clinics.") + "," +
            investor("c", 0.5, "Your Paystack deal changed how we think about payroll for clinics!!") + "," +
            investor("d", 0.4, "Hope this email finds you well, I am writing about payroll.") + "]");
  auto [code, out] = seed.run({"draft"});
  // Two drafts were written, but the two refusals still make the exit code 1.
  EXPECT_EQ(code, 1);
  const std::string d = seed.dir;
  // The whole report is compared, so spacing and order are part of the contract. c is refused in
  // favour of a because a has the higher fit and claims the line first.
  EXPECT_EQ(out,
            "Drafted 2 intros from Ana Lee <ana@acme.io>, Mon 2026-10-26. Nothing is sent.\n"
            "  a                  a Smith, Fund a <a@fund.io>  -> " + d + "/outreach/a-1.eml\n"
            "  b                  b Smith, Fund b <b@fund.io>  -> " + d + "/outreach/b-1.eml\n"
            "The first one:\n"
            "  Subject: Acme x Fund a: Payroll for vet clinics\n\n"
            "  Hi a,\n\n  Your Paystack deal changed how we think about payroll for clinics.\n\n"
            "  We build payroll for vet clinics. Raising $1.5M.\n\n"
            "  Not a fit? Reply 'no' and I won't follow up.\n\n  Ana Lee\n  CEO, Acme\n  1 Main St\n"
            "REFUSED c: the same personal line is already used for a: a line written for one person, used twice, is "
            "a template\n"
            "REFUSED d: the personal line is generic (\"hope this email finds you\"): it could go to any investor. "
            "Say what this one actually did, from a source\n"
            "Wrote " + d + "/pipeline.json. Next: closer.py batch, show it to the user, and wait for a yes.\n");
  Val pipe = vove::loads(seed.pipe());
  // Refused investors leave no row, so four candidates give two entries.
  ASSERT_EQ(pipe.d->at("investors").l->size(), 2u);
  // The pipeline follows the drafting order, not the order in investors.json, so the first row is
  // a.
  const Val row = pipe.d->at("investors").l->at(0);
  // The message id is read from the row itself because the test cannot predict it. The other
  // fields and the key order are held to exact values.
  EXPECT_EQ(vove::dumps(row.d->at("draft")),
            R"({"n": 1, "kind": "intro", "file": "outreach/a-1.eml", "subject": "Acme x Fund a: Payroll for vet )"
            R"(clinics", "message_id": ")" + vove::S(row.d->at("draft"), "message_id") +
                R"(", "state": "drafted", "drafted_on": "2026-10-26"})");
  EXPECT_EQ(vove::S(row, "status"), "drafted");
  // The date is the day Seed passes with --today, not the clock, which keeps the expected text
  // stable.
  EXPECT_EQ(vove::dumps(row.d->at("history")), R"([{"date": "2026-10-26", "event": "drafted", "note": "intro"}])");

  // python3's email package reads each draft: one From, one To, no Cc or
  // Bcc, the stored subject and Message-ID, and the opt-out line.
  zt::PythonRun py = zt::python_lines(
      "import email, email.policy, sys\n"
      "for path in sys.stdin.read().split():\n"
      "    m = email.message_from_bytes(open(path, 'rb').read(), policy=email.policy.default)\n"
      "    print(len(m.get_all('From')), len(m.get_all('To')), m.get_all('Cc'), m.get_all('Bcc'))\n"
      "    print(m['To'], '|', m['Subject'], '|', m['Message-ID'])\n"
      "    body = m.get_content()\n"
      "    print(\"Not a fit? Reply 'no' and I won't follow up.\" in body, 'Ana Lee' in body)\n",
      d + "/outreach/a-1.eml " + d + "/outreach/b-1.eml");
  // Three printed lines for each of two files; the checks below index into them.
  ASSERT_EQ(py.lines.size(), 6u);
  EXPECT_EQ(py.lines[0], "1 1 None None");
  // The To header carries the name and address without the firm, unlike the report line, which
  // shows the firm too.
  EXPECT_EQ(py.lines[1], "a Smith <a@fund.io> | Acme x Fund a: Payroll for vet clinics | " +
                             vove::S(row.d->at("draft"), "message_id"));
  EXPECT_EQ(py.lines[2], "True True");
  // Index 4 is the second line for the second file. Its first 20 characters are the recipient and
  // the space before the separator.
  EXPECT_EQ(py.lines[4].substr(0, 20), "b Smith <b@fund.io> ");

  // A second run without ids re-drafts the drafted rows; a sent row is left
  // alone and counted.
  Val p2 = vove::loads(seed.pipe());
  // Index 1 is b, so after this change a is the one row still in the drafted state.
  p2.d->at("investors").l->at(1).d->set("status", "sent");
  zt::write_file(d + "/pipeline.json", vove::dumps(p2));
  // With --top 1 just a is taken up. c and d, refused in the first run, are not looked at again,
  // which is why the exit code is now 0.
  auto [code2, out2] = seed.run({"draft", "--top", "1"});
  EXPECT_EQ(code2, 0);
  EXPECT_NE(out2.find("Drafted 1 intro from"), std::string::npos) << out2;
  EXPECT_NE(out2.find("1 already in the pipeline were left alone.\n"), std::string::npos) << out2;
}

// Every case here must end without a change on disk, whether nobody is selected, the run is dry,
// an investor is refused or the run stops.
TEST(OutreachDraft, SelectionsAndRefusalsLeaveTheFolderAlone) {
  const std::string line = "Your Paystack deal changed how we think about payroll for clinics.";
  struct Case {
    // An empty pipeline text means that no pipeline.json is written before the run.
    std::string investors, pipeline;
    std::vector<std::string> args;
    // A value of -1 stands for a run that ends in a CloserError instead of returning a code.
    int code;
    // Searched for inside the output, except when the code is -1; then it is the complete error
    // message.
    std::string out_has;
  };
  // An --ids value of just commas and spaces selects nobody rather than everybody, while an
  // unknown id stops the run. A fit of 0.69 falls below a minimum of 0.7. The opt-out case is
  // matched by address, ignoring case, although the closed thread belongs to another id. A status
  // of 3, which is no known word, is treated as already contacted.
  for (const Case& c : std::vector<Case>{
           {"[]", "", {"draft"}, 1, "Nobody to draft.\n"},
           {"[" + investor("a", 1, line) + "]", R"({"investors": [{"id": "a", "status": "sent"}]})", {"draft"}, 1,
            "Nobody to draft (1 already in the pipeline).\n"},
           {"[" + investor("a", 1, line) + "]", "", {"draft", "--ids", "a,no-such-id"}, -1,
            "no-such-id is not in investors.json"},
           {"[" + investor("a", 1, line) + "]", "", {"draft", "--ids", " , "}, 1, "Nobody to draft.\n"},
           {"[" + investor("a", 0.69, line) + "]", "", {"draft", "--min-fit", "0.7"}, 1, "Nobody to draft.\n"},
           {"[" + investor("a", 1, line) + "]", "", {"draft", "--dry-run"}, 0,
            "Would draft 1 intro from Ana Lee <ana@acme.io>, Mon 2026-10-26. Nothing is sent.\n"
            "  a                  a Smith, Fund a <a@fund.io>\n"},
           {"[" + investor("a", 1, line) + "]", R"({"investors": [{"id": "z", "email": "A@fund.io", "status": "optout"}]})",
            {"draft", "--ids", "a"}, 1, "REFUSED a: a@fund.io is on a closed thread (optout): never emailed again\n"},
           {"[" + investor("a", 1, line) + "]", R"({"investors": [{"id": "a", "status": "bounced"}]})",
            {"draft", "--ids", "a"}, 1, "REFUSED a: the thread is closed for good (bounced): never contacted again\n"},
           {"[" + investor("a", 1, line) + "]", R"({"investors": [{"id": "a", "status": 3}]})", {"draft", "--ids", "a"},
            1, "REFUSED a: already contacted (status 3): use followup or reply, not a new intro\n"},
           // A firm with a line break cannot go into a header: that investor
           // is refused with a reason, nothing is written.
           {R"([{"id": "a", "name": "A B", "firm": "Fund\nBcc: x@evil.io", "email": "a@fund.io",
                "sources": ["https://fund.io"], "notes": "paystack", "personal_line": ")" + line + R"("}])",
            "", {"draft"}, 1, "REFUSED a: its name or firm holds a line break\n"},
       }) {
    // Each case gets its own folder, so files from one cannot affect the next.
    Seed seed(c.investors);
    if (!c.pipeline.empty()) zt::write_file(seed.dir + "/pipeline.json", c.pipeline);
    // Taken after the optional pipeline is in place and before the run, so the comparison at the
    // end covers both an existing file and an absent one.
    const std::string before = seed.pipe();
    if (c.code < 0) {
      try {
        seed.run(c.args);
        ADD_FAILURE() << c.args.back();
      } catch (const sc::CloserError& e) {
        EXPECT_EQ(std::string(e.what()), c.out_has);
      }
    } else {
      auto [code, out] = seed.run(c.args);
      EXPECT_EQ(code, c.code) << out;
      EXPECT_NE(out.find(c.out_has), std::string::npos) << out;
      if (c.code == 0) {
        // The arrow precedes the path of a written message, so a dry run must not print one.
        EXPECT_EQ(out.find("  -> "), std::string::npos);
      }
    }
    EXPECT_EQ(seed.pipe(), before) << c.args.back();
    // Checked apart from the pipeline, because a message file could be written without a row being
    // saved.
    EXPECT_FALSE(zt::file_exists(seed.dir + "/outreach")) << c.args.back();
  }
}

// A template without the personal line would affect every investor, so it is an error for the
// whole run and not a REFUSED line.
TEST(OutreachDraft, TemplateThatDropsThePersonalLineStopsTheRun) {
  // The second argument closes the founder object at once, which leaves out the company address.
  Seed seed("[" + investor("a", 1, "Your Paystack deal changed how we think about payroll for clinics.") + "]",
            "}");
  // Replaces the template that the constructor wrote. The opt-out sentence and {sender} are
  // present, so {personal_line} is the one thing missing.
  zt::write_file(seed.dir + "/template.txt",
                 "=== intro ===\nSubject: hi\nHi {first_name}. Not a fit? Reply 'no' and I won't follow up. {sender}\n"
                 "=== followup 1 ===\nSubject: x\n\n=== followup 2 ===\nSubject: x\n");
  try {
    seed.run({"draft"});
    ADD_FAILURE();
  } catch (const sc::CloserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the template's intro lost {personal_line}: every intro keeps the personal line, the opt-out line and "
              "your name");
  }
  EXPECT_FALSE(zt::file_exists(seed.dir + "/pipeline.json"));
}


TEST(OutreachDraft, TopMinFitLongIdsAndAllRefused) {
  const std::string line = "Your Paystack deal changed how we think about payroll for clinics.";
  const std::string long_id = "a-very-long-investor-id";
  // The added words keep the three lines distinct; identical ones would be refused as a template.
  // Ordered by fit they are 0.9, 0.5 and -0.1.
  Seed seed("[" + investor("b", 0.9, line) + "," + investor(long_id, 0.5, line + " Truly.") + "," +
            investor("neg", -0.1, line + " Really.") + "]");
  // --top -1 drops the last candidate; --min-fit 0 drops only negative fits.
  auto [code, out] = seed.run({"draft", "--dry-run", "--top", "-1"});
  EXPECT_EQ(code, 0);
  // Three candidates less the last one leaves two, and the one dropped is neg, with the lowest
  // fit.
  EXPECT_NE(out.find("Would draft 2 intros from"), std::string::npos) << out;
  // The id has 23 characters, more than its column holds, and a single space must still separate
  // it from the name.
  EXPECT_NE(out.find("  " + long_id + " " + long_id + " Smith, Fund " + long_id), std::string::npos) << out;
  EXPECT_EQ(out.find("neg Smith"), std::string::npos) << out;
  // Zero has to count as a real minimum and not as an option left out; otherwise neg, at -0.1,
  // would be listed.
  auto [mcode, mout] = seed.run({"draft", "--dry-run", "--min-fit", "0"});
  EXPECT_EQ(mcode, 0);
  EXPECT_EQ(mout.find("neg Smith"), std::string::npos) << mout;
  EXPECT_NE(mout.find("Would draft 2 intros from"), std::string::npos) << mout;
  // Ids given: --top and --min-fit change nothing.
  auto [icode, iout] = seed.run({"draft", "--dry-run", "--ids", "neg", "--min-fit", "0.5", "--top", "1"});
  EXPECT_EQ(icode, 0);
  // neg is drafted although its fit of -0.1 is below the minimum of 0.5, because it was asked for
  // by id.
  EXPECT_NE(iout.find("Would draft 1 intro from"), std::string::npos) << iout;
  EXPECT_FALSE(zt::file_exists(seed.dir + "/pipeline.json"));

  // Every candidate refused: the header counts none, nothing is written, and
  // an empty company address still gets its note.
  Seed refused("[" + investor("a", 1, "Hope this email finds you well, I am writing about payroll.") + "]", "}");
  auto [rcode, rout] = refused.run({"draft"});
  EXPECT_EQ(rcode, 1);
  // Cuts the report after its first line break, so just the header is compared exactly.
  EXPECT_EQ(rout.substr(0, rout.find('\n') + 1),
            "Drafted 0 intros from Ana Lee <ana@acme.io>, Mon 2026-10-26. Nothing is sent.\n");
  EXPECT_NE(rout.find("REFUSED a: the personal line is generic"), std::string::npos) << rout;
  EXPECT_NE(rout.find("company_address"), std::string::npos) << rout;
  EXPECT_FALSE(zt::file_exists(refused.dir + "/pipeline.json"));
  EXPECT_FALSE(zt::file_exists(refused.dir + "/outreach"));
}

}  // namespace
