// The pipeline's integrity rules: which findings each kind of damage gives, in
// which order and grade, and the runtime errors of damage the rules do not
// foresee.
#include <gtest/gtest.h>

#include "closer_util.h"
#include "runtime/text.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;

// A pipeline with one clean contact ("ann") and one clean deal ("d1"), with
// the given records appended as JSON list items (each list text may be empty).
Val pipeline_with(const std::string& contacts, const std::string& deals, const std::string& activities,
                  const std::string& suppression = "") {
  // The comma is added only when there is something to append, since a trailing comma would be
  // broken JSON. With an empty `more` the list holds just the base record.
  auto join = [](const std::string& base, const std::string& more) { return more.empty() ? base : base + ", " + more; };
  // The base deal is won, so it needs neither a next step nor a lost reason and adds no finding of
  // its own. Activities and suppression have no base record, so their text goes in unjoined.
  return P(R"({"me": {}, "contacts": [)" +
           join(R"({"id": "ann", "name": "Ann", "email": "ann@example.com"})", contacts) + R"(], "deals": [)" +
           join(R"({"id": "d1", "contact_id": "ann", "stage": "won", "value": 10})", deals) +
           R"(], "activities": [)" + activities + R"(], "suppression": [)" + suppression + "]}");
}

// An empty list gives an empty string, which is how a case states that it expects no findings.
std::string joined(const std::vector<std::string>& v) { return vove::join(v, "\n"); }

// Expected texts hold the full list of findings, so a case fails on an extra finding or a changed
// order as well as on a missing one.
struct Case {
  const char* name;
  Val pipeline;
  std::string errors;    // joined by "\n"
  std::string warnings;  // joined by "\n"
};

// Errors and warnings are compared apart, so a finding that moves from one grade to the other
// fails both checks. That matters because errors stop a save and warnings do not.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    cl::Findings f = cl::validate(c.pipeline);
    EXPECT_EQ(joined(f.errors), c.errors) << c.name;
    EXPECT_EQ(joined(f.warnings), c.warnings) << c.name;
  }
}

// A missing top-level key ends the check early: the contact id "BAD" and the number under deals
// would otherwise give an error or a raise, yet only the missing keys are reported. Presence is
// what counts, not the value, so a null `me` or a null suppression passes here.
TEST(CloserValidate, TopLevelKeys) {
  run({
      {"empty pipeline is clean", cl::empty(Val()), "", ""},
      {"missing me and suppression, broken records ignored",
       P(R"({"contacts": [{"id": "BAD"}], "deals": 5, "activities": []})"),
       "missing top-level key: me\nmissing top-level key: suppression", ""},
      {"a list is no pipeline", P("[]"),
       "missing top-level key: me\nmissing top-level key: contacts\nmissing top-level key: deals\n"
       "missing top-level key: activities\nmissing top-level key: suppression",
       ""},
      {"a key holding null is present", P(R"({"me": null, "contacts": [], "deals": [], "activities": [],
                                               "suppression": null})"),
       "", ""},
  });
}

TEST(CloserValidate, Contacts) {
  run({
      {"duplicate contact", pipeline_with(R"({"id": "ann", "name": "Ann 2"})", "", ""), "duplicate id ann", ""},
      {"bad ids",
       pipeline_with(R"({"id": "Ann", "name": "x"}, {"id": "ann--lee", "name": "x"}, {"id": "-ann", "name": "x"},
                        {"id": "ann_lee", "name": "x"}, {"id": "a1-b2", "name": "x"})",
                     "", ""),
       "contact id 'Ann' must be lowercase-with-hyphens\ncontact id 'ann--lee' must be lowercase-with-hyphens\n"
       "contact id '-ann' must be lowercase-with-hyphens\ncontact id 'ann_lee' must be lowercase-with-hyphens",
       ""},
      {"no name", pipeline_with(R"({"id": "bob", "name": ""}, {"id": "cy"})", "", ""),
       "contact bob has no name\ncontact cy has no name", ""},
      {"emails",
       pipeline_with(R"({"id": "b1", "name": "B", "email": "Bob@Example.COM"},
                        {"id": "b2", "name": "B", "email": "bob@example.c"},
                        {"id": "b3", "name": "B", "email": "bo b@example.com"},
                        {"id": "b4", "name": "B", "email": ""}, {"id": "b5", "name": "B", "email": null})",
                     "", ""),
       "contact b2 email 'bob@example.c' does not look like an email\n"
       "contact b3 email 'bo b@example.com' does not look like an email",
       ""},
      {"suppressed without do_not_contact",
       pipeline_with(R"({"id": "b1", "name": "B", "email": "GONE@example.com"},
                        {"id": "b2", "name": "B", "email": "gone@example.com", "do_not_contact": true},
                        {"id": "b3", "name": "B", "email": "space@example.com"})",
                     "", "", R"("gone@example.com", " space@example.com")"),
       "", "contact b1 is on the suppression list; set do_not_contact"},
  });
}

// Contacts and deals share one set of ids, which is why a deal named "ann" clashes with the
// contact. A deal's contact is looked up among the contacts in the same pipeline.
TEST(CloserValidate, Deals) {
  // Bad values are printed in Python's style: text in quotes, the number 5 bare, and a missing
  // stage as None. The stage is compared exactly, so "Won" is refused although "won" is listed.
  const std::string stages = "lead, contacted, replied, call-booked, proposal, contract-sent, won, lost";
  // A missing value passes but an explicit null does not. `true` counts as a number, and NaN
  // passes because it does not compare as below zero; integers too large for 64 bits still keep
  // their sign, so v8 fails and v9 passes. Dates are checked for shape only: "2025-3-7" lacks its
  // zeros and fails, whereas "2025-02-30" passes although no such day exists. An empty or null
  // date counts as not set.
  run({
      {"deal id equal to a contact id", pipeline_with("", R"({"id": "ann", "contact_id": "ann", "stage": "won"})", ""),
       "duplicate id ann", ""},
      {"duplicate deal", pipeline_with("", R"({"id": "d1", "contact_id": "ann", "stage": "won"})", ""),
       "duplicate id d1", ""},
      {"unknown contact and bad stage",
       pipeline_with("", R"({"id": "d2", "contact_id": "zed", "stage": "Won"}, {"id": "d3", "contact_id": 5})", ""),
       "deal d2 points at unknown contact 'zed'\ndeal d2 stage 'Won' is not one of " + stages +
           "\ndeal d3 points at unknown contact 5\ndeal d3 stage None is not one of " + stages,
       ""},
      {"values",
       pipeline_with("",
                     R"({"id": "v1", "contact_id": "ann", "stage": "won", "value": -5},
                        {"id": "v2", "contact_id": "ann", "stage": "won", "value": "100"},
                        {"id": "v3", "contact_id": "ann", "stage": "won", "value": null},
                        {"id": "v4", "contact_id": "ann", "stage": "won", "value": true},
                        {"id": "v5", "contact_id": "ann", "stage": "won", "value": 0},
                        {"id": "v6", "contact_id": "ann", "stage": "won"},
                        {"id": "v7", "contact_id": "ann", "stage": "won", "value": NaN},
                        {"id": "v8", "contact_id": "ann", "stage": "won", "value": -123456789012345678901234},
                        {"id": "v9", "contact_id": "ann", "stage": "won", "value": 123456789012345678901234},
                        {"id": "v10", "contact_id": "ann", "stage": "won", "value": -0.5})",
                     ""),
       "deal v1 value must be a number >= 0\ndeal v2 value must be a number >= 0\n"
       "deal v3 value must be a number >= 0\ndeal v8 value must be a number >= 0\ndeal v10 value must be a number >= 0",
       ""},
      {"dates",
       pipeline_with("",
                     R"({"id": "t1", "contact_id": "ann", "stage": "won", "close_date": "2025-3-7",
                         "created": "2025-02-30", "revisit": "soon"},
                        {"id": "t2", "contact_id": "ann", "stage": "won", "close_date": "", "created": null})",
                     ""),
       "deal t1 close_date '2025-3-7' must be YYYY-MM-DD\ndeal t1 revisit 'soon' must be YYYY-MM-DD", ""},
      {"lost needs a reason, open wants a next step",
       pipeline_with("",
                     R"({"id": "l1", "contact_id": "ann", "stage": "lost"},
                        {"id": "l2", "contact_id": "ann", "stage": "lost", "lost_reason": "price"},
                        {"id": "o1", "contact_id": "ann", "stage": "lead", "next_step": ""},
                        {"id": "o2", "contact_id": "ann", "stage": "proposal", "next_step": "call"})",
                     ""),
       "deal l1 is lost with no lost_reason", "deal o1 has no next step"},
  });
}

// An activity without a `deal_id` is accepted, but one that names a deal must name one that
// exists. The findings for one activity follow a fixed order, as the fully broken record a1 shows:
// contact, deal, channel, type, then direction.
TEST(CloserValidate, Activities) {
  const std::string channels = "email, call, meeting, linkedin, sms, note";
  const std::string types = "opening, followup, reply, call, meeting, note, proposal, contract, winback, stage";
  // `id_json` is pasted in as raw JSON, so the caller supplies the quotes: `7` makes a number and
  // `"7"` a text. `rest` must start with a comma, or be empty for a record without a date.
  auto act = [](const std::string& id_json, const std::string& rest) {
    return R"({"id": )" + id_json + R"(, "contact_id": "ann", "channel": "note", "type": "note")" + rest + "}";
  };
  // The number 7 and the text "7" count as different ids, so neither is a duplicate; of the two a3
  // records only the second is reported. A time may carry seconds, but a blank in place of the T
  // is refused. Approval is asked of outgoing messages: the e-mail without one and the SMS with an
  // empty one are reported, while the outgoing call and the incoming e-mail pass without.
  run({
      {"dates", pipeline_with("", "",
                              act(R"("a1")", R"(, "date": "2025-03-07")") + ", " +
                                  act(R"("a2")", R"(, "date": "2025-03-07T09:30")") + ", " +
                                  act(R"("a3")", R"(, "date": "2025-03-07T09:30:15")") + ", " +
                                  act(R"("a4")", R"(, "date": "2025-03-07 09:30")")),
       "activity a4 date '2025-03-07 09:30' must be YYYY-MM-DD or YYYY-MM-DDTHH:MM", ""},
      {"missing date", pipeline_with("", "", act(R"("a1")", "")),
       "activity a1 date None must be YYYY-MM-DD or YYYY-MM-DDTHH:MM", ""},
      {"ids", pipeline_with("", "",
                            act(R"("")", R"(, "date": "2025-01-01")") + ", " + act("7", R"(, "date": "2025-01-01")") +
                                ", " + act(R"("7")", R"(, "date": "2025-01-01")") + ", " +
                                act(R"("a3")", R"(, "date": "2025-01-01")") + ", " +
                                act(R"("a3")", R"(, "date": "2025-01-01")")),
       "activity id '' is missing or duplicated\nactivity id 'a3' is missing or duplicated", ""},
      {"references, channel, type, direction",
       pipeline_with("", "",
                     R"({"id": "a1", "date": "2025-01-01", "contact_id": "zed", "deal_id": "nope",
                         "channel": "fax", "type": "poke", "direction": "OUT"},
                        {"id": "a2", "date": "2025-01-01", "contact_id": "ann", "deal_id": "d1",
                         "channel": "note", "type": "note", "direction": "in"})"),
       "activity a1 points at unknown contact 'zed'\nactivity a1 points at unknown deal 'nope'\n"
       "activity a1 channel 'fax' is not one of " +
           channels + "\nactivity a1 type 'poke' is not one of " + types +
           "\nactivity a1 direction must be out, in or null",
       ""},
      {"approvals",
       pipeline_with("", "",
                     R"({"id": "a1", "date": "2025-01-01", "contact_id": "ann", "channel": "email", "type": "opening",
                         "direction": "out"},
                        {"id": "a2", "date": "2025-01-01", "contact_id": "ann", "channel": "sms", "type": "followup",
                         "direction": "out", "approval": ""},
                        {"id": "a3", "date": "2025-01-01", "contact_id": "ann", "channel": "linkedin",
                         "type": "opening", "direction": "out", "approval": "yes"},
                        {"id": "a4", "date": "2025-01-01", "contact_id": "ann", "channel": "call", "type": "call",
                         "direction": "out"},
                        {"id": "a5", "date": "2025-01-01", "contact_id": "ann", "channel": "email", "type": "reply",
                         "direction": "in"})"),
       "activity a1 went out with no recorded approval\nactivity a2 went out with no recorded approval", ""},
  });
  // An empty id reads as the word activity followed by two blanks.
  cl::Findings f = cl::validate(pipeline_with("", "", act(R"("")", R"(, "date": "x")")));
  // The count is asserted, not just expected, so the test stops here instead of reading past the
  // end of the list. The first error is the one about the missing id.
  ASSERT_EQ(f.errors.size(), 2u);
  EXPECT_EQ(f.errors[1], "activity  date 'x' must be YYYY-MM-DD or YYYY-MM-DDTHH:MM");
}

// Values of an unexpected type end the check with a Python-style exception, not a finding, so the
// caller gets no partial list. A save that meets one is stopped as well.
TEST(CloserValidate, UnforeseenDamageRaises) {
  struct Case {
    const char* name;
    Val pipeline;
    std::string want;
  };
  // A contact without an id raises, unlike a contact without a name, which is a finding. A null
  // activity date raises too, although an absent date is only reported. The suppression case needs
  // a contact with an e-mail, because the list is read only when there is an address to look up.
  const Case cases[] = {
      {"contacts not a list", P(R"({"me": {}, "contacts": {}, "deals": [], "activities": [], "suppression": []})"),
       "TypeError: 'dict' object is not iterable"},
      {"record not a dict", P(R"({"me": {}, "contacts": [3], "deals": [], "activities": [], "suppression": []})"),
       "AttributeError: 'int' object has no attribute 'get'"},
      {"id not text", pipeline_with(R"({"id": 5, "name": "x"})", "", ""),
       "TypeError: expected string or bytes-like object, got 'int'"},
      {"contact without id", pipeline_with(R"({"name": "x"})", "", ""), "KeyError: 'id'"},
      {"activity date null", pipeline_with("", "", R"({"id": "a1", "date": null})"),
       "TypeError: expected string or bytes-like object, got 'NoneType'"},
      {"suppression not a list with an email to check",
       P(R"({"me": {}, "contacts": [{"id": "a", "name": "A", "email": "a@b.co"}], "deals": [], "activities": [],
             "suppression": "x"})"),
       "TypeError: 'str' object is not iterable"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure([&] { cl::validate(c.pipeline); }), c.want) << c.name;
  // Without an e-mail to check, a broken suppression list is never read.
  EXPECT_EQ(failure([] {
              cl::validate(P(R"({"me": {}, "contacts": [], "deals": [], "activities": [], "suppression": 5})"));
            }),
            "");
}

// The address asked about is trimmed and lowercased, whereas the list entries are only lowercased.
// An entry saved with a blank around it can therefore never match, and whoever adds entries has to
// trim them first.
TEST(CloserValidate, SuppressedAndMatch) {
  const Val p = P(R"({"suppression": ["gone@example.com", " pad@example.com", "Caps@Example.com"]})");
  struct Case {
    Val email;
    bool want;
  };
  const Case cases[] = {
      {Val("GONE@example.com"), true}, {Val("  gone@example.com \n"), true}, {Val("caps@example.COM"), true},
      {Val("pad@example.com"), false}, {Val(" pad@example.com"), false},   {Val(""), false},
      {Val("   "), false},              {Val(), false},                     {Val("other@example.com"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(cl::suppressed(p, c.email), c.want) << vove::repr(c.email);
  // A pipeline without a suppression key counts as having an empty list.
  EXPECT_FALSE(cl::suppressed(P("{}"), Val("x@y.com")));
  // Null means no address, but a number is a damaged record and raises.
  EXPECT_EQ(failure([&] { cl::suppressed(p, Val(5)); }), "TypeError: expected string or bytes-like object, got 'int'");

  EXPECT_TRUE(cl::match("^[a-z]+", "abc1"));  // anchored at the start, may end anywhere
  // The digit is there, but not at the first character, so this is no match.
  EXPECT_FALSE(cl::match("[0-9]", "a1"));
  // With 2 as the third argument the lowercase pattern accepts a capital A.
  EXPECT_TRUE(cl::match("^a$", "A", 2));
}

}  // namespace
