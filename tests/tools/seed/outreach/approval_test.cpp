// The batch that waits for a yes and what follows it: selection under the
// daily cap, the draft file check, the batch id (recomputed with python3's
// hashlib), the reading of the user's reply, approve, and the outbox that
// refuses a file changed after the yes.
#include <gtest/gtest.h>

#include "runtime/digest.h"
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

// Drives the approval flow at two levels. The first tests call the reply reader, the batch
// selection and the label helpers directly with JSON built in memory; the later ones run whole
// commands against a seed folder and compare exit code, printed text and pipeline contents.
// Control follows the order a founder sees: draft, batch, approve, outbox. The batch id ties the
// steps together, since approve builds the waiting batch again and compares ids. From approve on,
// the file hash stored in each row takes over that role, and outbox checks the draft against it.
Val J(const std::string& text) { return vove::loads(text); }

// Each row feeds one reply to parse_batch_yes and compares both the verdict and the full message.
// The messages matter as much as the verdict, because the approve command prints the reason back
// to the user.
TEST(OutreachBatch, ReadingTheUsersReply) {
  // The rows are uneven on purpose: Bo has no firm and the third row has no name, so the reader
  // must cope with either key being absent. Words of both fields can trip the name check, as li
  // and zed do below.
  Val three = J(R"([{"name": "Ana Li", "firm": "Li Capital Partners"}, {"name": "Bo"}, {"firm": "Zed Ventures"}])");
  Val one = J(R"([{"name": "X"}])");
  struct Case {
    std::string reply;
    // Picks the batch size the reply is measured against; it also decides between "3 emails" and
    // "1 email" in the accepted message.
    bool batch_of_three;
    bool ok;
    std::string message;
  };
  // The offending words follow in alphabetical order, not in the order of the reply: "never mind"
  // is reported as "mind, never".
  const std::string cond = "the reply has a condition or a change in it (";
  // Numbers count whether written as digits or words, and "03" equals 3. One wrong number is
  // enough to refuse: "yes, 3 of them, all four" has a matching 3 but fails on the 4. The curly
  // apostrophe in don’t is reported as a straight one, so both spellings have to reach the same
  // word.
  for (const Case& c : std::vector<Case>{
           {"Yes!", true, true, "explicit yes for 3 emails"},
           {"y", false, true, "explicit yes for 1 email"},
           {"yes to all 3", true, true, "explicit yes for 3 emails"},
           {"yes, all three", true, true, "explicit yes for 3 emails"},
           {"yes 03", true, true, "explicit yes for 3 emails"},
           {"yes, send them", true, true, "explicit yes for 3 emails"},
           {"  ", true, false, "the reply is empty"},
           {"Yes?", true, false, "the reply is a question, not a yes"},
           {"yeah", true, false, "only a reply that starts with \"yes\" counts (not ok, sure, go, send it)"},
           {"ok yes", true, false, "only a reply that starts with \"yes\" counts (not ok, sure, go, send it)"},
           {"no, yes", true, false, "only a reply that starts with \"yes\" counts (not ok, sure, go, send it)"},
           {"yes, but not the second one", true, false, cond + "but, not): ask again"},
           {"yes no problem", true, false, cond + "no): ask again"},
           {"yes, don\xE2\x80\x99t wait", true, false, cond + "don't, wait): ask again"},
           {"yes to all 5", true, false, "the reply says 5, but this batch is 3 emails"},
           {"yes, 3 of them, all four", true, false, "the reply says 4, but this batch is 3 emails"},
           {"yes \xD9\xA5", true, false, "the reply says 5, but this batch is 3 emails"},
           {"yes, and for Li too", true, false,
            "the reply names li: a yes covers the whole batch you were shown. To send to fewer people, show a "
            "smaller batch (batch --ids ...)"},
           {"yes zed", true, false,
            "the reply names zed: a yes covers the whole batch you were shown. To send to fewer people, show a "
            "smaller batch (batch --ids ...)"},
           // Answers that narrow or take back the yes are not a yes.
           {"yes, just the fintech ones", true, false, cond + "just): ask again"},
           {"yes, although the subject needs work", true, false, cond + "although): ask again"},
           {"yes, never mind", true, false, cond + "mind, never): ask again"},
           {"yes send, nah", true, false, cond + "nah): ask again"},
           {"yes to all thirteen", true, false, "the reply says 13, but this batch is 3 emails"},
           {"yes to all ninety", true, false, "the reply says 90, but this batch is 3 emails"},
       }) {
    const Val& rows = c.batch_of_three ? three : one;
    EXPECT_EQ(sc::parse_batch_yes(c.reply, *rows.l), std::make_pair(c.ok, c.message)) << c.reply;
  }
  // The words refused above for a batch of 3 pass when the batch really has 13 rows, which shows
  // that the number is compared with the size and not rejected as a word.
  std::vector<Val> thirteen(13, J(R"({"name": "X"})"));
  EXPECT_TRUE(sc::parse_batch_yes("yes to all thirteen", thirteen).first);
}

// One pipeline is selected from under different caps, filters and limits. Rows that go out land in
// rows, those pushed past the cap or the limit in held, and each list is checked for order as well
// as content.
TEST(OutreachBatch, SelectionUnderTheDailyCap) {
  const long long today = sc::parse_day(Val("2026-10-26"), "x");
  // Builds one investor as JSON text. std::to_string writes the fit with six decimals, such as
  // 0.900000, which is still a valid JSON number.
  auto row = [](const std::string& id, double fit, const std::string& kind, const std::string& state = "drafted") {
    return R"({"id": ")" + id + R"(", "fit": )" + std::to_string(fit) + R"(, "draft": {"kind": ")" + kind +
           R"(", "n": 1, "state": ")" + state + R"("}, "touches": []})";
  };
  // Only the first of these four touches uses up the cap: the follow-up is from the day before,
  // the reply is not a cold email, and the last one came from them. Together with the approved
  // draft of p this gives the used_today of 2 expected below.
  const std::string sent_today =
      R"({"id": "s", "touches": [{"from": "us", "kind": "intro", "date": "2026-10-26"},
          {"from": "us", "kind": "followup", "date": "2026-10-25"}, {"from": "us", "kind": "reply", "date": "2026-10-26"},
          {"from": "them", "kind": "intro", "date": "2026-10-26"}]})";
  // p is already approved, so it appears in neither rows nor held, yet it takes a place under the
  // cap. The kind of q is none of the known ones, and it passes without using a place, as the
  // reply r does.
  Val pipe = J(R"({"investors": [)" + row("c", 0.5, "intro") + "," + row("B", 0.9, "followup") + "," +
               row("a", 0.9, "intro") + "," + row("r", 0.1, "reply") + "," + row("p", 1, "intro", "approved") + "," +
               row("q", 1, "nan") + "," + sent_today + "]}");
  // Joins the ids into one string, so that a single comparison checks both members and order. This
  // stays unambiguous only while each id is one letter.
  auto ids = [](const std::vector<Val>& rows) {
    std::string out;
    for (const Val& r : rows) out += vove::S(r, "id");
    return out;
  };
  struct Case {
    std::int64_t cap;
    std::optional<std::string> only;
    // Optional because a limit of 0 differs from no limit: 0 holds back B, a and c, while an
    // absent limit leaves the cap to decide.
    std::optional<std::int64_t> limit;
    std::string rows, held;
  };
  // With a cap of 4 and 2 already used, two places are left: B and a go out and c is held. A limit
  // can only lower that number: with a cap of 3 one place is left, so a limit of 50 still yields
  // just B. A negative limit acts like 0. Rows left out by an id filter are not reported as held,
  // and "c, a" comes back in batch order as "ac".
  for (const Case& c : std::vector<Case>{
           {20, {}, {}, "rqBac", ""},
           {4, {}, {}, "rqBa", "c"},
           {2, {}, {}, "rq", "Bac"},
           {20, {}, 1, "rqB", "ac"},
           {20, {}, 0, "rq", "Bac"},
           {20, {}, -2, "rq", "Bac"},
           {3, {}, 50, "rqB", "ac"},
           {20, std::string("c, a"), {}, "ac", ""},
           {20, std::string(" , "), {}, "", ""},
           {20, std::string(""), {}, "rqBac", ""},
       }) {
    sc::Rules r;
    r.daily_cap = c.cap;
    sc::Batch b = sc::select_batch(pipe, r, today, c.only, c.limit);
    EXPECT_EQ(ids(b.rows), c.rows) << c.cap;
    EXPECT_EQ(ids(b.held), c.held) << c.cap;
    // The same in every case, since it counts what has already gone out and does not depend on the
    // cap, the ids or the limit.
    EXPECT_EQ(b.used_today, 2);
  }
  // A fit that is not a number sorts as 0 and the ids decide, whatever the
  // order of the rows.
  for (const std::string& order : {std::string("nzam"), std::string("mazn")}) {
    std::string rows;
    for (char c : order) {
      // The bad fit is the JSON string "nan", not a number. It ranks n and z as 0, behind a at 0.9
      // and m at 0.5, and the ids then put n before z.
      const std::string fit = c == 'a' ? "0.9" : c == 'm' ? "0.5" : "\"nan\"";
      rows += std::string(rows.empty() ? "" : ",") + R"({"id": ")" + c + R"(", "fit": )" + fit +
              R"(, "draft": {"kind": "intro", "n": 1, "state": "drafted"}})";
    }
    sc::Rules any;
    EXPECT_EQ(ids(sc::select_batch(J(R"({"investors": [)" + rows + "]}"), any, today, {}, {}).rows), "amnz") << order;
  }
  sc::Rules r;
  // An id found in no row is an error, not an empty batch, so a mistyped id cannot pass unnoticed.
  EXPECT_THROW(sc::select_batch(pipe, r, today, std::string("zz"), {}), sc::CloserError);
  try {
    sc::select_batch(pipe, r, today, std::string("p"), {});
  } catch (const sc::CloserError& e) {
    EXPECT_EQ(std::string(e.what()), "p has no draft waiting for a yes");
  }
  // The intro is touch 1, so follow-ups are numbered one lower than touches: n = 3 with
  // max_touches = 3 reads "follow-up 2 of 2". The intro label needs no n in the draft, and a reply
  // has no number at all.
  r.max_touches = 2;
  EXPECT_EQ(sc::touch_label(J(R"({"draft": {"kind": "intro"}})"), r), "intro (touch 1 of 2)");
  r.max_touches = 3;
  EXPECT_EQ(sc::touch_label(J(R"({"draft": {"kind": "followup", "n": 3}})"), r), "follow-up 2 of 2");
  EXPECT_EQ(sc::touch_label(J(R"({"draft": {"kind": "reply"}})"), r), "reply in the conversation");
  // The flags start with a space because they are pasted straight into the approve command line. A
  // limit of 0 must be kept, as dropping it would make approve look at a different batch than the
  // one shown; a null is left out.
  EXPECT_EQ(sc::batch_flags(J(R"({"ids": "tobi-rask", "limit": 3})")), " --ids tobi-rask --limit 3");
  EXPECT_EQ(sc::batch_flags(J(R"({"ids": null, "limit": 0})")), " --limit 0");
  EXPECT_EQ(sc::batch_flags(J(R"({"ids": "", "limit": null})")), "");
}

// Three intros drafted in one seed folder.
struct Drafted : Seed {
  // The falling fits fix the batch order as ann, bob, cy, which the tests rely on. The draft run
  // is checked with EXPECT because gtest's ASSERT macros cannot be used in a constructor.
  Drafted() : Seed("[" + investor("ann", 0.9, line_for("ann")) + "," + investor("bob", 0.8, line_for("bob")) + "," +
                   investor("cy", 0.7, line_for("cy")) + "]") {
    EXPECT_EQ(run({"draft"}).first, 0);
  }
  // The full path, for reading and editing the draft. The pipeline stores the part below dir,
  // which is also what most messages print.
  std::string file(const std::string& id) const { return dir + "/outreach/" + id + "-1.eml"; }
  // Runs batch and takes the id from its JSON. The id covers the selected rows, so pass the same
  // filters here as to the command it will be compared with or handed to.
  std::string batch_id(std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), {"batch", "--json"});
    return vove::S(vove::loads(run(extra).second), "batch");
  }
};

// Compares the whole printed batch, then checks the id against an independent calculation, so a
// change in either the wording or the hash recipe shows up here.
TEST(OutreachBatch, BatchShowsTheQuestionAndTheIdMatchesPython) {
  Drafted seed;
  auto [code, out] = seed.run({"batch", "--limit", "2"});
  EXPECT_EQ(code, 0);
  // A second run with the same flags must give the id printed by the first: showing a batch does
  // not change it.
  const std::string id = seed.batch_id({"--limit", "2"});
  EXPECT_EQ(out,
            "BATCH " + id + ": 2 emails from Ana Lee <ana@acme.io>, Mon 2026-10-26\n"
            "Daily cap: 20 cold emails. 0 sent or approved today, 2 in this batch.\n"
            "  1. ann Smith, Fund ann <ann@fund.io>  intro (touch 1 of 3)\n"
            "     \"" + line_for("ann") + "\"\n"
            "  2. bob Smith, Fund bob <bob@fund.io>  intro (touch 1 of 3)\n"
            "     \"" + line_for("bob") + "\"\n"
            "The first email, in full:\n"
            "  To: ann Smith <ann@fund.io>\n"
            "  Subject: Acme x Fund ann: Payroll for vet clinics\n\n"
            "  Hi ann,\n\n  " + line_for("ann") + "\n\n  We build payroll for vet clinics. Raising $1.5M.\n\n"
            "  Not a fit? Reply 'no' and I won't follow up.\n\n  Ana Lee\n  CEO, Acme\n  1 Main St\n\n"
            "1 more draft wait for the next day (the daily cap).\n"
            "Every email is in " + seed.dir + "/outreach (open any of them before you answer).\n"
            "Ask: \"Send these 2 emails from your Gmail? Reply yes or no.\"\n"
            "Then: closer.py approve --batch " + id + " --limit 2 --reply \"<the reply, word for word>\"\n");
  // python3 recomputes the id from the files and the pipeline.
  zt::PythonRun py = zt::python_lines(
      "import hashlib, json, sys\n"
      "d = sys.stdin.read().strip()\n"
      "rows = [r for r in json.load(open(d + '/pipeline.json'))['investors'] if r['id'] in ('ann', 'bob')]\n"
      "lines = ''.join('%s|%d|%s|%s\\n' % (r['id'], r['draft']['n'], r['draft']['kind'],\n"
      "    hashlib.sha256(open(d + '/' + r['draft']['file'], 'rb').read()).hexdigest())\n"
      "    for r in sorted(rows, key=lambda r: r['id']))\n"
      "print(hashlib.sha256(lines.encode()).hexdigest()[:8])\n",
      seed.dir);
  ASSERT_EQ(py.lines.size(), 1u);
  // The id is the first 8 hex digits of a SHA-256 over one line per row, "id|n|kind|hash of the
  // file", sorted by id. Since the file's bytes are part of it, editing a draft changes the id,
  // and the display order does not matter.
  EXPECT_EQ(py.lines[0], id);

  // Choosing cy alone leaves held empty: ann and bob were not asked for, so they are not waiting
  // on the cap. The approve command repeats --ids cy, because without it approve would rebuild the
  // batch of all three and get another id.
  Val doc = vove::loads(seed.run({"batch", "--json", "--ids", "cy"}).second);
  EXPECT_EQ(vove::dumps(doc.d->at("held")), "[]");
  EXPECT_EQ(vove::S(doc, "approve"), "closer.py approve --batch " + vove::S(doc, "batch") +
                                         " --ids cy --reply \"<the reply, word for word>\"");
  EXPECT_EQ(vove::S(doc.d->at("first"), "to"), "cy Smith <cy@fund.io>");
}

// Each case replaces one fragment of a fresh draft and runs batch on it. Address checks look at
// the whole header: a second address, a second To or From line, or a missing To are all refused. A
// Cc header is refused even with nothing after it, so its presence counts, not its value. The
// opt-out sentence must stay on one line, and the name in the signature must keep its letter case.
TEST(OutreachBatch, DraftFileCheckRefusesEditedDrafts) {
  struct Case {
    std::string from, to, message;
  };
  const std::string f = "outreach/ann-1.eml";
  for (const Case& c : std::vector<Case>{
           {"To: ann Smith <ann@fund.io>\r\n", "To: ANN@FUND.IO\r\n", ""},
           {"From: Ana Lee <ana@acme.io>\r\n", "From: <ANA@acme.io>\r\n", ""},
           {"To: ann Smith <ann@fund.io>\r\n", "To: ann@fund.io, x@evil.io\r\n",
            f + " is not addressed to ann@fund.io alone: draft it again"},
           {"To: ann Smith <ann@fund.io>\r\n", "To: ann@fund.io\r\nTo: x@evil.io\r\n",
            f + " is not addressed to ann@fund.io alone: draft it again"},
           {"To: ann Smith <ann@fund.io>\r\n", "", f + " is not addressed to ann@fund.io alone: draft it again"},
           {"From: Ana Lee <ana@acme.io>\r\n", "From: ana@acme.io\r\nFrom: x@evil.io\r\n",
            f + " is not from ana@acme.io (founder.email): draft it again"},
           {"From: Ana Lee <ana@acme.io>\r\n", "From: ana@acme.io, x@evil.io\r\n",
            f + " is not from ana@acme.io (founder.email): draft it again"},
           {"MIME-Version: 1.0\r\n", "MIME-Version: 1.0\r\nCc:\r\n", f + " has a Cc or Bcc: one investor per email"},
           {"MIME-Version: 1.0\r\n", "MIME-Version: 1.0\r\nbcc: x@evil.io\r\n",
            f + " has a Cc or Bcc: one investor per email"},
           {"MIME-Version: 1.0\r\n", "MIME-Version: 1.0\r\nResent-To: x@evil.io\r\n",
            f + " has a Cc or Bcc: one investor per email"},
           {"Not a fit? Reply 'no' and I won't follow up.", "Not a fit?\r\nReply 'no' and I won't follow up.",
            f + " lost the opt-out line (Not a fit? Reply 'no' and I won't follow up.): put it back or draft it again"},
           {"Ana Lee\r\nCEO", "ANA LEE\r\nCEO", f + " lost your name: every email is signed by you"},
       }) {
    // A new folder per case, so that one edit cannot hide or cause the error of the next.
    Drafted seed;
    std::string text = zt::read_file(seed.file("ann"));
    size_t at = text.find(c.from);
    // Stops when the fragment is no longer in the draft; otherwise replace would be called with
    // npos and throw. The fragments carry \r\n because the draft is stored with mail line endings,
    // and "Ana Lee\r\nCEO" finds the signature instead of the From header.
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    zt::write_file(seed.file("ann"), text);
    EXPECT_EQ(seed.error({"batch", "--ids", "ann"}), c.message) << c.to;
  }
  Drafted seed;
  // A missing file stops the batch with its full path, unlike the content errors above, which name
  // the path relative to the folder.
  std::remove(seed.file("ann").c_str());
  EXPECT_EQ(seed.error({"batch"}), "the draft " + seed.dir + "/" + "outreach/ann-1.eml" +
                                       " is missing: run draft (or followup) again");
}

// Takes one batch through a refused reply, a wrong id, a real yes, a second yes and the outbox,
// all on the same folder, so each step relies on the state the one before it left.
TEST(OutreachApprove, AYesApprovesTheBatchAndTheOutboxGuardsIt) {
  Drafted seed;
  const std::string id = seed.batch_id();
  // Not a yes: nothing is written.
  const std::string before = seed.pipe();
  // A refused reply is a normal answer: it exits with 1 and explains itself in the printed output,
  // and the batch stays open for another try.
  auto [no_code, no_out] = seed.run({"approve", "--batch", id, "--reply", "yes, just the fintech ones"});
  EXPECT_EQ(no_code, 1);
  EXPECT_EQ(no_out,
            "Not recorded: the reply has a condition or a change in it (just): ask again. Show the batch again and "
            "ask.\n");
  EXPECT_EQ(seed.pipe(), before);
  EXPECT_EQ(seed.error({"approve", "--batch", vove::upper(id), "--reply", "yes"}),
            "batch " + vove::upper(id) + " is not the batch waiting now (" + id +
                "): it changed since it was shown. Run batch again and show it to the user");

  auto [code, out] = seed.run({"approve", "--batch", id, "--reply", "Yes, send all three"});
  EXPECT_EQ(code, 0) << out;
  // Only the first line is compared; the position of the first newline plus one keeps that newline
  // in the text.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "Recorded your yes for batch " + id + ": 3 emails (3 of today's 20 cold emails).\n");
  Val rows = seed.pipe_val().d->at("investors");
  for (const Val& row : *rows.l) {
    EXPECT_EQ(vove::S(row, "status"), "approved");
    const Val d = row.d->at("draft");
    // approve stores the SHA-256 of the file's bytes in the row. outbox needs it to tell whether
    // the draft is still the one that was approved.
    EXPECT_EQ(vove::S(d, "sha"), vove::sha256_hex(zt::read_file(seed.dir + "/" + vove::S(d, "file"))));
    // The reply is kept word for word, here and in the history note, as the record of what the
    // user agreed to.
    EXPECT_EQ(vove::S(d, "reply"), "Yes, send all three");
    EXPECT_EQ(vove::S(d, "batch"), id);
    EXPECT_EQ(vove::dumps(row.d->at("history").l->back()),
              R"({"date": "2026-10-26", "event": "approved", "note": "batch )" + id +
                  R"(, reply 'Yes, send all three'"})");
  }
  // Approved drafts no longer wait for a yes, so the same batch cannot be approved twice.
  EXPECT_EQ(seed.error({"approve", "--batch", id, "--reply", "yes"}),
            "nothing is waiting for a yes (or today's cap is used): run batch");

  auto [ocode, oout] = seed.run({"outbox"});
  EXPECT_EQ(ocode, 0);
  EXPECT_EQ(oout,
            "3 approved emails, not sent yet:\n"
            "  ann                ann Smith <ann@fund.io>  Acme x Fund ann: Payroll for vet clinics\n"
            "  bob                bob Smith <bob@fund.io>  Acme x Fund bob: Payroll for vet clinics\n"
            "  cy                 cy Smith <cy@fund.io>  Acme x Fund cy: Payroll for vet clinics\n");
  Val json = vove::loads(seed.run({"outbox", "--json"}).second);
  EXPECT_EQ(json.l->size(), 3u);
  EXPECT_EQ(vove::dumps(json.l->at(0).d->at("eml")), vove::dumps(Val(seed.file("ann"))));

  // One byte changed after the yes: the outbox refuses and prints nothing.
  std::string text = zt::read_file(seed.file("bob"));
  // Only bob's file changes, yet the whole outbox is refused, ann and cy included.
  zt::write_file(seed.file("bob"), text + " ");
  EXPECT_EQ(seed.error({"outbox"}),
            "outreach/bob-1.eml changed after the yes: show it again (batch) before it goes anywhere");
  // Putting the old bytes back is enough to open the outbox again, so the check rests on content
  // and not on the time of writing.
  zt::write_file(seed.file("bob"), text);
  EXPECT_EQ(seed.run({"outbox"}).first, 0);
}

// A draft saved again after approve checked it (an editor, the agent) would
// be approved with bytes the user never saw: the yes is refused whole.
std::string g_edited;

TEST(OutreachApprove, ADraftChangedWhileApprovingIsRefused) {
  Drafted seed;
  const std::string id = seed.batch_id();
  const std::string before = seed.pipe();
  const std::string bob = zt::read_file(seed.file("bob"));
  // The hook below captures nothing, so the path reaches it through this global.
  g_edited = seed.file("bob");
  sc::g_approve_gap = [] { zt::write_file(g_edited, zt::read_file(g_edited) + "P.S. one more thing\r\n"); };
  const std::string error = seed.error({"approve", "--batch", id, "--reply", "Yes, send all three"});
  // Cleared straight after the call, since the hook is global and would edit the file again in any
  // later approve of this process.
  sc::g_approve_gap = nullptr;
  EXPECT_EQ(error, "outreach/bob-1.eml changed while approving: run batch again");
  // ann and cy were unchanged but are not approved either: the pipeline must be exactly as before,
  // not partly written.
  EXPECT_EQ(seed.pipe(), before);
  EXPECT_EQ(seed.run({"outbox"}), std::make_pair(1, std::string("Nothing is approved and waiting to be sent.\n")));
  // Shown again, the batch has a new id; the old one no longer approves.
  EXPECT_NE(seed.batch_id(), id);
  // The added line is there once and nothing else differs: the hook ran a single time, and the
  // tool neither undid nor overwrote the user's edit.
  EXPECT_EQ(zt::read_file(seed.file("bob")), bob + "P.S. one more thing\r\n");
}

TEST(OutreachApprove, CapAndEmptyOutbox) {
  // The last argument lowers the cap to 2, small enough for two touches to fill it.
  Seed seed("[" + investor("ann", 0.9, line_for("ann")) + "," + investor("bob", 0.8, line_for("bob")) + "]",
            R"(, "company_address": "1 Main St"})", R"({"daily_cap": 2})");
  ASSERT_EQ(seed.run({"draft"}).first, 0);
  // Drafts that exist but have no yes do not show up in the outbox. Nothing to send gives exit
  // code 1, and with --json still a valid empty list, so a caller can parse the output either way.
  EXPECT_EQ(seed.run({"outbox"}), std::make_pair(1, std::string("Nothing is approved and waiting to be sent.\n")));
  EXPECT_EQ(seed.run({"outbox", "--json"}), std::make_pair(1, std::string("[]\n")));
  // A touch sent today uses one of the two: the batch holds the other.
  Val pipe = seed.pipe_val();
  // Two intros dated today fill the cap of 2, so the drafts of ann and bob both wait. The added
  // row carries only an id and touches, which is all the count needs.
  pipe.d->at("investors").l->push_back(
      J(R"({"id": "old", "touches": [{"from": "us", "kind": "intro", "date": "2026-10-26"}, 
                                      {"from": "us", "kind": "intro", "date": "2026-10-26"}]})"));
  zt::write_file(seed.dir + "/pipeline.json", vove::dumps(pipe));
  EXPECT_EQ(seed.run({"batch"}),
            std::make_pair(1, std::string("Today's cap of 2 cold emails is used (2 sent or approved). 2 drafts wait "
                                          "for the next day.\n")));
  // A used-up cap gives the same exit code in JSON form, so scripts can rely on it without reading
  // the text.
  EXPECT_EQ(seed.run({"batch", "--json"}).first, 1);
}

}  // namespace
