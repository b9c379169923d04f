// The outreach tool's foundations: the pipeline store and its status machine,
// the value and day helpers, the rules and sender read from config.json, the
// template with its shared values, and the command line's options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "support/harness.h"
#include "tools/vevazizov_seed/outreach/closer.h"

namespace {

namespace sc = vevazizov::seed_closer;
using vove::Val;

// The message of what `f` throws: "CloserError: ..." or the runtime error's
// type and message; "" when it does not throw.
std::string failure(const std::function<void()>& f) {
  // The prefix tells a refusal meant for the user from a Python-style runtime error. Since each
  // caught error adds its prefix, an empty result can just mean that nothing was thrown. Other
  // exception types escape and fail the test.
  try {
    f();
  } catch (const sc::CloserError& e) {
    return std::string("CloserError: ") + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

Val J(const std::string& text) { return vove::loads(text); }

// Days are whole numbers counted from 1970-01-01, so 0 is that Thursday and earlier dates are
// negative.
TEST(OutreachValues, DaysAndHelpers) {
  // 2024-01-01 is day 19723; 31 days of January and 28 more lead to the leap day, 19782.
  EXPECT_EQ(sc::parse_day(Val("2024-02-29"), "--today"), 19782);
  EXPECT_EQ(sc::parse_day(Val("1969-12-31"), "--today"), -1);
  EXPECT_EQ(sc::parse_day(Val(" 2026-10-26 "), "--today"), sc::parse_day(Val("2026-10-26"), "x"));
  // Arabic-Indic and full-width digits read as the ASCII date.
  EXPECT_EQ(sc::parse_day(Val("\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-\xD9\xA0\xD9\xA2-\xD9\xA2\xD9\xA9"), "x"), 19782);
  // The year is in full-width digits and the rest in ASCII, so digits are read one by one and may
  // be mixed.
  EXPECT_EQ(sc::parse_day(Val("\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-02-29"), "x"), 19782);
  EXPECT_EQ(sc::parse_day(Val("9999-12-31"), "x"), 2932896);
  struct Bad {
    Val value;
    std::string message;
  };
  // Two refusals are kept apart. Text of the wrong shape gets the "wants a date" message, while
  // text of the right shape that names no day, such as year 0000 or February 29 of 2023, is "not a
  // real date". The message quotes the value as given, which explains the double space before
  // 2023-02-30.
  for (const Bad& b : std::vector<Bad>{
           {Val("2023-02-29"), "CloserError: --today: 2023-02-29 is not a real date"},
           {Val("0000-01-01"), "CloserError: --today: 0000-01-01 is not a real date"},
           {Val(" 2023-02-30"), "CloserError: --today:  2023-02-30 is not a real date"},
           {Val("2026-1-5"), "CloserError: --today wants a date like 2026-10-26, got '2026-1-5'"},
           {Val("26/10/2026"), "CloserError: --today wants a date like 2026-10-26, got '26/10/2026'"},
           {Val("2026-10-26T10:00"), "CloserError: --today wants a date like 2026-10-26, got '2026-10-26T10:00'"},
           {Val(), "CloserError: --today wants a date like 2026-10-26, got None"},
           {Val(""), "CloserError: --today wants a date like 2026-10-26, got ''"},
       })
    EXPECT_EQ(failure([&] { sc::parse_day(b.value, "--today"); }), b.message);

  EXPECT_EQ(sc::short_day(0), "Thu 1970-01-01");
  // A day before 1970 checks that the weekday calculation also holds for negative numbers.
  EXPECT_EQ(sc::short_day(-1), "Wed 1969-12-31");
  EXPECT_EQ(sc::short_day(sc::parse_day(Val("2025-10-26"), "x")), "Sun 2025-10-26");
  EXPECT_EQ(sc::spoken_day(sc::parse_day(Val("2026-10-19"), "x")), "Monday, Oct 19");
  EXPECT_EQ(sc::plural(1, "a", "b"), "a");
  // Zero takes the plural form; the singular is for exactly one.
  EXPECT_EQ(sc::plural(0, "a", "b"), "b");
  // false is a value and becomes the Python spelling "False", whereas null counts as absent and
  // gives no string.
  EXPECT_EQ(sc::a_str(J(R"({"x": false})"), "x"), "False");
  EXPECT_EQ(sc::a_str(J(R"({"x": null})"), "x"), std::nullopt);
  EXPECT_EQ(sc::get_today(J(R"({"today": "2026-10-26"})")), sc::parse_day(Val("2026-10-26"), "x"));

  // The errors copy Python's wording for a subscript on each type: a missing key in a dict, a text
  // index into a list or a string, and a number that cannot be indexed.
  EXPECT_EQ(failure([] { sc::need(J("{}"), "id"); }), "KeyError: 'id'");
  EXPECT_EQ(failure([] { sc::need(J("[]"), "id"); }), "TypeError: list indices must be integers or slices, not str");
  EXPECT_EQ(failure([] { sc::need(Val("x"), "id"); }), "TypeError: string indices must be integers, not 'str'");
  EXPECT_EQ(failure([] { sc::need(Val(3), "id"); }), "TypeError: 'int' object is not subscriptable");
  EXPECT_EQ(failure([] { sc::iter_of(Val()); }), "TypeError: 'NoneType' object is not iterable");
  // The second argument is just the operator to name in the error; the text "3" is not converted
  // to a number.
  EXPECT_EQ(failure([] { sc::int_of(Val("3"), "-"); }),
            "TypeError: unsupported operand type(s) for -: 'str' and 'int'");
  // As in Python, true is an integer with the value 1.
  EXPECT_EQ(sc::int_of(Val(true), "-"), 1);

  Val d = J(R"({"a": 1})");
  // A list of pairs is accepted in place of a dict. The existing key a keeps its position and
  // takes the new value 3, b is added at the end, and the pair with the numeric key 5 leaves no
  // entry.
  sc::dict_update(d, J(R"([["b", 2], ["a", 3], [5, 9]])"));
  EXPECT_EQ(vove::dumps(d), R"({"a": 3, "b": 2})");
  // The error gives the position and length of the bad element, here element 0 with three parts
  // instead of two.
  EXPECT_EQ(failure([&] { sc::dict_update(d, J(R"([["x", 1, 2]])")); }),
            "ValueError: dictionary update sequence element #0 has length 3; 2 is required");
  EXPECT_EQ(failure([&] { sc::dict_update(d, J(R"([3])")); }),
            "TypeError: cannot convert dictionary update sequence element #0 to a sequence");
  EXPECT_EQ(failure([&] { sc::dict_update(d, J(R"([[[1], 2]])")); }), "TypeError: unhashable type: 'list'");
  EXPECT_EQ(failure([&] { sc::dict_update(d, Val(4)); }), "TypeError: 'int' object is not iterable");

  // Whitespace is trimmed and collapsed before the words are counted, so spacing does not use up
  // the limit.
  EXPECT_EQ(sc::clean_extra(Val("  see   the demo "), "--extra", 30), "see the demo");
  EXPECT_EQ(failure([] { sc::clean_extra(Val("a [link]"), "--extra", 30); }),
            "CloserError: --extra still has a placeholder in it: 'a [link]'");
  EXPECT_EQ(failure([] { sc::clean_extra(Val("a b c"), "--ask", 2); }),
            "CloserError: --ask is 3 words; keep it under 2 (follow-ups are short)");
  // Two words with a limit of 2 pass, so the limit itself is still allowed.
  EXPECT_EQ(sc::clean_extra(Val("a b"), "--ask", 2), "a b");
  // Neither a number nor blank text has a first word, and both raise a runtime error, so callers
  // must check the value beforehand.
  EXPECT_EQ(failure([] { sc::first_word(Val(3)); }), "AttributeError: 'int' object has no attribute 'split'");
  EXPECT_EQ(failure([] { sc::first_word(Val("  ")); }), "IndexError: list index out of range");

  // print_body writes to the shared buffer, so leftovers from earlier code have to go first.
  vove::outbuf().clear();
  sc::print_body("a \n\nb\r");
  // Each line is indented by two spaces and loses its trailing blanks, including the carriage
  // return; the empty line stays empty and gets no indent.
  EXPECT_EQ(vove::outbuf(), "  a\n\n  b\n");
  vove::outbuf().clear();
}

TEST(OutreachStore, RowsStatusesAndAccessors) {
  // Blank parts are dropped, but order and duplicates are kept, so a caller that needs distinct
  // ids must remove repeats itself.
  EXPECT_EQ(sc::ids_of("a, ,b,,  a "), (std::vector<std::string>{"a", "b", "a"}));
  // Numeric text is parsed and true counts as 1. Values that cannot be read as a number give 0.0
  // instead of an error, so one odd row cannot stop a run that sorts or filters by fit.
  for (const auto& [row, fit] : std::vector<std::pair<std::string, double>>{
           {R"({"fit": 0.82})", 0.82}, {R"({"fit": "0.9"})", 0.9}, {R"({"fit": "n/a"})", 0.0},
           {R"({"fit": [1]})", 0.0},   {R"({"fit": true})", 1.0},  {R"({})", 0.0}, {R"({"fit": null})", 0.0}})
    EXPECT_EQ(sc::fit_of(J(row)), fit) << row;

  // An empty error means that the move is allowed.
  struct Move {
    std::string row, to, error;
  };
  // A drafted row may be drafted again, but passed is final, even for a move to itself. A sent row
  // cannot go straight to booked, while a replied one can. A missing status allows drafting, yet
  // an empty one does not, although both are printed as "nothing". A row without an id is named
  // None.
  for (const Move& m : std::vector<Move>{
           {R"({"id": "a"})", "drafted", ""},
           {R"({"id": "a"})", "approved", "CloserError: a cannot go from nothing to approved"},
           {R"({"id": "tobi-rask", "status": "passed"})", "drafted",
            "CloserError: tobi-rask cannot go from passed to drafted"},
           {R"({"id": "a", "status": "passed"})", "passed", "CloserError: a cannot go from passed to passed"},
           {R"({"id": "a", "status": "drafted"})", "drafted", ""},
           {R"({"id": "a", "status": "approved"})", "sent", ""},
           {R"({"id": "a", "status": "sent"})", "booked", "CloserError: a cannot go from sent to booked"},
           {R"({"id": "a", "status": "replied"})", "booked", ""},
           {R"({"id": "a", "status": ""})", "drafted", "CloserError: a cannot go from nothing to drafted"},
           {R"({"status": 3})", "drafted", "CloserError: None cannot go from 3 to drafted"},
       }) {
    Val row = J(m.row);
    // Kept so that a refused move can be shown to leave the row exactly as it was.
    std::string before = vove::dumps(row);
    EXPECT_EQ(failure([&] { sc::set_status(row, m.to); }), m.error) << m.row << " -> " << m.to;
    if (m.error.empty())
      EXPECT_EQ(vove::S(row, "status"), m.to);
    else
      EXPECT_EQ(vove::dumps(row), before);
  }

  Val pipe = J(R"({"investors": [{"id": 5}, {"id": "b", "n": 1}, {"id": "b", "n": 2}]})");
  // The id 5 is stored as a number and does not match the text "5".
  EXPECT_FALSE(sc::find(pipe, "5", false));
  // When two rows share an id, the first one is returned.
  EXPECT_EQ(vove::S(*sc::find(pipe, "b", false), "n"), "1");
  // The last argument turns a missing row from an empty result into an error.
  EXPECT_EQ(failure([&] { sc::find(pipe, "zed", true); }), "CloserError: zed is not in the pipeline (draft them first)");

  Val row = J(R"({"id": "a", "touches": [{"from": "us", "kind": "intro"}, {"from": "them", "kind": "reply"},
                                          {"from": "us"}, {"from": "us", "kind": 3}, {"from": "us", "kind": "followup"}]})");
  // Four of the five touches come from us; the reply from them is left out.
  EXPECT_EQ(sc::out_touches(row).size(), 4u);
  std::vector<std::string> kinds = {"intro", "followup"};
  // With a list of kinds, a touch that has no kind or the number 3 as its kind does not match,
  // which leaves the intro and the follow-up.
  EXPECT_EQ(sc::out_touches(row, &kinds).size(), 2u);
  EXPECT_EQ(failure([] { sc::out_touches(J(R"({"touches": [1]})")); }),
            "AttributeError: 'int' object has no attribute 'get'");
  // A touches value of null is not read as an empty list, so iterating over it fails.
  EXPECT_EQ(failure([] { sc::touches_of(J(R"({"touches": null})")); }),
            "TypeError: 'NoneType' object is not iterable");

  // The row has no history yet, so the call creates the list, and the new key lands at the end of
  // the row.
  sc::history(row, 0, "drafted", "intro");
  EXPECT_EQ(row.d->items.back().first, "history");
  EXPECT_EQ(vove::dumps(row.d->at("history")), R"([{"date": "1970-01-01", "event": "drafted", "note": "intro"}])");
  Val bad = J(R"({"history": "x"})");
  // A history that is not a list raises an error rather than being replaced, so existing data is
  // not overwritten.
  EXPECT_EQ(failure([&] { sc::history(bad, 0, "e", "n"); }), "AttributeError: 'str' object has no attribute 'append'");

  // draft_of of a row without a draft is a new dict, not stored in the row.
  Val plain = J(R"({"id": "a", "draft": null})");
  sc::draft_of(plain).d->set("n", 1);
  EXPECT_EQ(vove::dumps(plain), R"({"id": "a", "draft": null})");
}

TEST(OutreachStore, LoadAndSavePipeline) {
  zt::TempDir dir;
  const std::string seed = dir.file("seed");
  // The folder does not exist yet. A missing pipeline is not an error but an empty one, ready to
  // be added to.
  Val pipe = sc::load_pipe(seed);
  EXPECT_EQ(vove::dumps(pipe), R"({"investors": []})");
  // The name is given as an escape here and must appear in the file as plain UTF-8.
  pipe.d->at("investors").l->push_back(J(R"({"id": "ana", "name": "Ana Mu\u00f1oz", "fit": null})"));
  // Saving also has to create the folder, and it stamps the day under "updated".
  sc::save_pipe(seed, pipe, sc::parse_day(Val("2026-10-26"), "x"));
  // The exact text is compared: two-space indent, keys in their original order, the new key last
  // and a line break at the end.
  EXPECT_EQ(zt::read_file(seed + "/pipeline.json"),
            "{\n  \"investors\": [\n    {\n      \"id\": \"ana\",\n      \"name\": \"Ana Mu\xC3\xB1oz\",\n"
            "      \"fit\": null\n    }\n  ],\n  \"updated\": \"2026-10-26\"\n}\n");
  // Replies and addresses live in this file: only the founder reads it.
  struct stat st;
  ASSERT_EQ(::stat((seed + "/pipeline.json").c_str(), &st), 0);
  // The mask keeps just the permission bits; the rest of st_mode holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // "updated" keeps its place, other keys survive.
  zt::write_file(seed + "/pipeline.json", R"({"updated": "x", "investors": [], "extra": {"k": 1}})");
  pipe = sc::load_pipe(seed);
  sc::save_pipe(seed, pipe, 0);
  EXPECT_EQ(vove::dumps(vove::loads(zt::read_file(seed + "/pipeline.json"))),
            R"({"updated": "1970-01-01", "investors": [], "extra": {"k": 1}})");

  struct Case {
    std::string text, error;
  };
  // null, an empty list and 0 are empty values and load as an empty pipeline. An object whose
  // investors value is absent or not a list is refused, and a non-empty list at the top fails
  // because it has no keys to read. A byte order mark or a byte that is not UTF-8 is reported as
  // invalid JSON.
  for (const Case& c : std::vector<Case>{
           {"null", ""},
           {"[]", ""},
           {"0", ""},
           {R"({"investors": {}})", "CloserError: " + seed + "/pipeline.json has no investors list"},
           {R"({"other": 1})", "CloserError: " + seed + "/pipeline.json has no investors list"},
           {"[1]", "AttributeError: 'list' object has no attribute 'get'"},
           {"\xEF\xBB\xBF{}", "CloserError: " + seed + "/pipeline.json is not valid JSON: "},
           {"{", "CloserError: " + seed + "/pipeline.json is not valid JSON: "},
           {"\xFF", "CloserError: " + seed + "/pipeline.json is not valid JSON: "},
       }) {
    zt::write_file(seed + "/pipeline.json", c.text);
    std::string got = failure([&] { sc::load_pipe(seed); });
    // Just the start is compared, because the parser's own explanation follows the invalid JSON
    // message.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.text;
    // Needed for the accepted texts: with an empty expected error the comparison above would hold
    // for whatever was thrown.
    EXPECT_EQ(got.empty(), c.error.empty()) << c.text;
  }
  // The last argument makes the file required, and the second is the word the message uses for it.
  EXPECT_EQ(failure([&] { sc::read_json(seed + "/none.json", "thing", true); }),
            "CloserError: no thing at " + seed + "/none.json");
}

TEST(OutreachConfig, RulesFromConfig) {
  auto rules = [](const std::string& outreach) {
    return sc::outreach_rules(J(R"({"outreach": )" + outreach + "}"));
  };
  // A null configuration gives the defaults, so the outreach section may be left out.
  sc::Rules r = sc::outreach_rules(Val());
  EXPECT_EQ(r.daily_cap, 20);
  EXPECT_EQ(r.followup_days, (std::vector<std::int64_t>{3, 7}));
  // Three touches are the intro plus one follow-up for each of the two default days.
  EXPECT_EQ(r.max_touches, 3);
  EXPECT_TRUE(r.business_days);
  EXPECT_TRUE(r.holidays.empty());
  // 50 is the highest cap accepted; 51 is the first refused, in the table below.
  EXPECT_EQ(rules(R"({"daily_cap": 50})").daily_cap, 50);

  const std::string cap = "CloserError: outreach.daily_cap must be a whole number of emails a day, like 20";
  const std::string days = "CloserError: outreach.followup_days must be rising whole days after the intro, like [3, 7]";
  // Integers too large for 64 bits are still judged by sign: the positive one is over the limit
  // and printed in full, the negative one is not a usable count. true, 20.5 and "20" are not whole
  // numbers here, and neither is 3.0 in the list of days. When the days and max_touches are both
  // wrong, the days are reported first. Plain text for the whole section fails while it is merged
  // over the defaults.
  for (const auto& [outreach, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"daily_cap": 51})",
            "CloserError: outreach.daily_cap is 51; the Duravo allows at most 50 a day. More than that from one "
            "inbox looks like spam and hurts every email you send."},
           {R"({"daily_cap": 123456789012345678901234})",
            "CloserError: outreach.daily_cap is 123456789012345678901234; the Duravo allows at most 50 a day. More "
            "than that from one inbox looks like spam and hurts every email you send."},
           {R"({"daily_cap": -123456789012345678901234})", cap},
           {R"({"daily_cap": 0})", cap},
           {R"({"daily_cap": -3})", cap},
           {R"({"daily_cap": 20.5})", cap},
           {R"({"daily_cap": "20"})", cap},
           {R"({"daily_cap": true})", cap},
           {R"({"daily_cap": null})", cap},
           {R"({"followup_days": [3, 3]})", days},
           {R"({"followup_days": [7, 3]})", days},
           {R"({"followup_days": [0, 3]})", days},
           {R"({"followup_days": [3.0, 7]})", days},
           {R"({"followup_days": [true]})", days},
           {R"({"followup_days": "3, 7"})", days},
           {R"({"followup_days": [3, 3], "max_touches": 0})", days},
           {R"({"max_touches": 0})", "CloserError: outreach.max_touches is 0; it is 1 to 3 (the intro and up to two "
                                     "follow-ups)"},
           {R"({"max_touches": "2"})", "CloserError: outreach.max_touches is '2'; it is 1 to 3 (the intro and up to "
                                       "two follow-ups)"},
           {R"({"holidays": "2026-11-26"})",
            "CloserError: outreach.holidays must be a list of dates like [\"2026-11-26\"]"},
           {R"({"holidays": ["2026-02-30"]})", "CloserError: outreach.holidays: 2026-02-30 is not a real date"},
           {R"("text")", "ValueError: dictionary update sequence element #0 has length 1; 2 is required"},
       })
    EXPECT_EQ(failure([&] { rules(outreach); }), error) << outreach;

  // With no max_touches given, the third day is cut, because three touches leave room for two
  // follow-ups.
  r = rules(R"({"followup_days": [3, 7, 14]})");
  EXPECT_EQ(r.followup_days, (std::vector<std::int64_t>{3, 7}));
  EXPECT_EQ(r.max_touches, 3);
  r = rules(R"({"followup_days": [5]})");
  // One follow-up day lowers the number of touches to two, the intro and that follow-up.
  EXPECT_EQ(r.max_touches, 2);
  r = rules(R"({"followup_days": [3, 7], "max_touches": 1})");
  // The limit works in the other direction too: one touch is the intro alone, so both days are
  // dropped.
  EXPECT_TRUE(r.followup_days.empty());
  EXPECT_EQ(r.max_touches, 1);
  EXPECT_EQ(rules(R"({"followup_days": []})").max_touches, 1);
  r = rules(R"({"holidays": ["2026-12-25", "2026-11-26", "2026-12-25"]})");
  // Holidays form a set, so the repeated date is kept once and the order in the file does not
  // matter.
  EXPECT_EQ(r.holidays, (std::set<std::string>{"2026-11-26", "2026-12-25"}));
  // The setting goes by Python truth: the text "no" is not empty and therefore counts as on, while
  // 0 and empty text switch it off.
  EXPECT_TRUE(rules(R"({"business_days": "no"})").business_days);
  EXPECT_FALSE(rules(R"({"business_days": 0})").business_days);
  EXPECT_FALSE(rules(R"({"business_days": ""})").business_days);
}

TEST(OutreachConfig, SenderAndAddresses) {
  auto sender = [](const std::string& founder) { return sc::sender_of(J(R"({"founder": )" + founder + "}")); };
  // Runs of spaces and tabs in the name become one space, the first name is its first word, and
  // the email is trimmed. The title falls back to "Founder" and the address to empty text.
  sc::Sender s = sender(R"({"name": " Ana \t Lee  ", "email": " ana@acme.io "})");
  EXPECT_EQ(s.name, "Ana Lee");
  EXPECT_EQ(s.first, "Ana");
  EXPECT_EQ(s.email, "ana@acme.io");
  EXPECT_EQ(s.title, "Founder");
  EXPECT_EQ(s.company_address, "");
  EXPECT_EQ(sender(R"({"name": "Todoroki Tbdson", "email": "t@x.io"})").name, "Todoroki Tbdson");

  const std::string tail = ": put your real name there. Every email is signed by a real person.";
  // Placeholders are found regardless of case and after spaces are collapsed, as "Jane  DOE"
  // shows. The name is checked before the email, so a founder with no name and a bad address gets
  // the name message. A founder given as text fails with a runtime error.
  for (const auto& [founder, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"name": "Jane  DOE", "email": "a@b.io"})", "CloserError: seed/config.json founder.name is 'Jane DOE'" + tail},
           {R"({"name": "tbd", "email": "a@b.io"})", "CloserError: seed/config.json founder.name is 'tbd'" + tail},
           {R"({"name": "[Your Name]", "email": "a@b.io"})",
            "CloserError: seed/config.json founder.name is '[Your Name]'" + tail},
           {R"({"name": "Ana <CEO>", "email": "a@b.io"})", "CloserError: seed/config.json founder.name is 'Ana <CEO>'" + tail},
           {R"({"name": "Lorem Ipsum", "email": "a@b.io"})",
            "CloserError: seed/config.json founder.name is 'Lorem Ipsum'" + tail},
           {R"({"email": "a@b.io"})", "CloserError: seed/config.json founder.name is ''" + tail},
           {R"({"email": "bad"})", "CloserError: seed/config.json founder.name is ''" + tail},
           {R"({"name": "Ana Lee", "email": "a..b@x.io"})",
            "CloserError: seed/config.json founder.email must be the address you send from (your own inbox), got "
            "'a..b@x.io'"},
           {R"({"name": "Ana Lee"})",
            "CloserError: seed/config.json founder.email must be the address you send from (your own inbox), got "
            "''"},
           {R"("x")", "AttributeError: 'str' object has no attribute 'get'"},
       })
    EXPECT_EQ(failure([&] { sender(founder); }), error) << founder;

  // The domain needs a dot and may not hold an empty part, so "a@localhost" and "a@x..io" fail,
  // while an apostrophe, percent or plus sign before the @ is fine.
  for (const auto& [address, ok] : std::vector<std::pair<std::string, bool>>{
           {"ana@acme.io", true}, {"o'neil%x+y@a-b.co.uk", true}, {"a@localhost", false},
           {"a b@x.io", false},   {"a@x..io", false},            {"", false}, {"@x.io", false}})
    EXPECT_EQ(sc::valid_email(address), ok) << address;
  EXPECT_TRUE(sc::personal_mailbox("Ana@GMAIL.com"));
  // The whole domain has to match, so a subdomain of a listed one does not count.
  EXPECT_FALSE(sc::personal_mailbox("ana@mail.gmail.com"));
  // A bare domain without an @ is accepted as well.
  EXPECT_TRUE(sc::personal_mailbox("gmail.com"));
}

TEST(OutreachTemplate, SectionsValuesAndFilling) {
  zt::TempDir dir;
  // Each call rewrites the same file, so the expected errors can all use one path.
  auto load = [&](const std::string& text) {
    zt::write_file(dir.file("t.txt"), text);
    return sc::load_template(dir.file("t.txt"));
  };
  // The two sections that the intro cases must also contain, or loading would fail on a missing
  // section instead.
  const std::string rest = "=== followup 1 ===\nSubject: f1\nb\n=== followup 2 ===\nSubject: f2\nb\n";
  // Text before the first heading is ignored, and the heading is matched without regard to case or
  // inner spaces.
  sc::Template t = load("ignored\n===Intro===\n\n  \nSUBJECT :  Hi: there  \n\nHello {name}\n  \n\n" + rest +
                        "=== intro ===\nsubject:x\r\nbody  \r\n");
  EXPECT_EQ(t.size(), 3u);
  // The second intro section replaces the first, which leaves three sections and not four.
  EXPECT_EQ(t["intro"].subject, "x");
  // The carriage return is removed with the line ending, but the two trailing spaces stay.
  EXPECT_EQ(t["intro"].body, "body  ");
  t = load("===Intro===\nSUBJECT:  Hi: there  \n\nHello\n  \n\n" + rest);
  EXPECT_EQ(t["intro"].subject, "Hi: there");
  // Blank lines before the body and line breaks after it are dropped, while the last line, made of
  // two spaces, survives.
  EXPECT_EQ(t["intro"].body, "Hello\n  ");

  const std::string p = dir.file("t.txt");
  // A subject indented by a space is not recognised, nor is "Follow-Up 2" as the name of a
  // section. A byte order mark stuck to the first heading hides it, so the intro is reported as
  // absent.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"=== intro ===\n Subject: x\n" + rest, "CloserError: template " + p +
                                                       ": the 'intro' section must start with a Subject: line"},
           {"=== intro ===\n\n \n" + rest, "CloserError: template " + p +
                                               ": the 'intro' section must start with a Subject: line"},
           {"=== intro ===\nSubject: x\n=== followup 1 ===\nSubject: y\n=== Follow-Up 2 ===\nSubject: z\n",
            "CloserError: template " + p + " has no '=== followup 2 ===' section"},
           {"\xEF\xBB\xBF=== intro ===\nSubject: x\n" + rest,
            "CloserError: template " + p + " has no '=== intro ===' section"},
       })
    EXPECT_EQ(failure([&] { load(text); }), error);
  EXPECT_EQ(failure([&] { sc::load_template(dir.file("none.txt")); }),
            "CloserError: no template at " + dir.file("none.txt"));

  zt::write_file(dir.file("seed/template.txt"), "x");
  // A null template option means the folder's own template.txt; a path given by the user is
  // returned below as it is, without the folder in front.
  EXPECT_EQ(sc::template_path(J(R"({"dir": ")" + dir.file("seed") + R"(", "template": null})")),
            dir.file("seed/template.txt"));
  EXPECT_EQ(sc::template_path(J(R"({"dir": "x", "template": "mine.txt"})")), "mine.txt");

  // The unit is chosen by size before rounding, so 999999 becomes 999.999K and prints as $1000K
  // rather than $1M. Negative amounts choose their unit by magnitude. Text is just trimmed and
  // gets no dollar sign.
  for (const auto& [raise, text] : std::vector<std::pair<std::string, std::string>>{
           {"1500000", "$1.5M"}, {"2000000", "$2M"}, {"2500", "$2.5K"}, {"1250000000", "$1.25B"}, {"750", "$750"},
           {"999999", "$1000K"}, {"-2500", "$-2.5K"}, {"\" 2M \"", "2M"}, {"\"  \"", ""}})
    EXPECT_EQ(vove::pystr(sc::money_short(J(raise))), text) << raise;
  // Empty text gives None, unlike the blank text in the table above, which gives an empty string.
  EXPECT_TRUE(sc::money_short(Val("")).is_none());
  EXPECT_TRUE(sc::money_short(Val()).is_none());
  EXPECT_EQ(failure([] { sc::money_short(J("[1]")); }),
            "TypeError: float() argument must be a string or a real number, not 'list'");

  // The first letter is lowered for an ordinary capitalised word, also when it is not ASCII, and
  // the closing full stop goes. Words with further capitals or digits, such as AI, iOS and B2B,
  // are kept. A single letter is kept too, except for the article "A".
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"A tool for vets.", "a tool for vets"}, {"The", "the"},  {"AI agents", "AI agents"},
           {"Stripe for payroll", "stripe for payroll"}, {"iOS apps", "iOS apps"}, {"B2B sales", "B2B sales"},
           {"\xC3\x89" "cole app", "\xC3\xA9" "cole app"}, {"X", "X"}})
    EXPECT_EQ(sc::sentence_case(Val(in)), out) << in;

  sc::Sender s{"Ana Lee", "ana@acme.io", "Ana", "CEO", ""};
  Val cfg = J(R"({"startup": {"name": " Acme ", "one_liner": "Payroll for vets..", "raise": 1500000}})");
  Val v = sc::base_values(cfg, s);
  // Startup fields that are missing stay in the result as null, so that filling can tell an empty
  // value from an unknown placeholder. Both full stops after the one-liner are removed, the stage
  // defaults to "seed", and an empty company address becomes null.
  EXPECT_EQ(vove::dumps(v),
            R"({"startup": "Acme", "one_liner": "Payroll for vets", "one_liner_sentence": "payroll for vets", )"
            R"("tagline": "payroll for vets", "raise": "$1.5M", "stage": "seed", "instrument": null, "sector": null, )"
            R"("geography": null, "sender": "Ana Lee", "sender_first": "Ana", "title": "CEO", "company_address": null, )"
            R"("optout": "Not a fit? Reply 'no' and I won't follow up.", "signature": "Ana Lee\nCEO, Acme", )"
            R"("extra": "", "ask": "would a 20-minute call next week work?"})");
  EXPECT_EQ(failure([] { sc::base_values(J(R"({"startup": {"name": "x"}})"), sc::Sender{}); }),
            "CloserError: seed/config.json needs startup.name and startup.one_liner for the email");

  // Spaces are collapsed after the values go in. The width 6 pads "$1.5M" with one space, and that
  // space then merges with the one before it. Several blank lines shrink to one, and doubled
  // braces come out as single ones.
  EXPECT_EQ(sc::fill("Hi  {startup}!  {{x}}  \n\n\n\nBye {raise:>6}", v, "template intro"),
            "Hi Acme! {x}\n\nBye $1.5M");
  const std::string known =
      "It knows: ask, company_address, extra, geography, instrument, one_liner, one_liner_sentence, optout, raise, "
      "sector, sender, sender_first, signature, stage, startup, tagline, title";
  // Names are case-sensitive, and dotted or empty ones are refused as malformed before any lookup.
  // With two empty values the first in the text is reported, and the hint names the config
  // section, founder or startup, that holds it.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"{startup.name}", "CloserError: template intro: {startup.name} is not a placeholder the Duravo knows"},
           {"{}", "CloserError: template intro: {} is not a placeholder the Duravo knows"},
           {"{Startup}", "CloserError: template intro uses {Startup}, which the Duravo does not fill. " + known},
           {"a }", "CloserError: template intro: Single '}' encountered in format string (write a literal brace as {{ "
                   "or }})"},
           {"{company_address} {sector}",
            "CloserError: template intro uses {company_address} but it is empty: add founder.company_address"},
           {"{sector}", "CloserError: template intro uses {sector} but it is empty: add startup.sector"},
       })
    EXPECT_EQ(failure([&] { sc::fill(text, v, "template intro"); }), error) << text;
}

TEST(OutreachCommandLine, OptionsDefaultsAndRefusals) {
  // A fresh parser for each call, so no option set in one case carries over to the next.
  auto parse = [](std::vector<std::string> words) {
    vove::Parser p;
    sc::build_parser(p);
    return vove::parse_args(p, words);
  };
  EXPECT_EQ(sc::events(), (std::vector<std::string>{"sent", "denied", "note", "interested", "question", "replied",
                                                    "notnow", "passed", "no", "optout", "bounced", "ooo"}));
  Val a = parse({"book", "--id", "x", "--start", "2026-11-05 10:00"});
  // Comparing the full dump checks the defaults, their types and the key order together.
  EXPECT_EQ(vove::dumps(a),
            R"({"cmd": "book", "dir": "seed", "today": null, "id": "x", "start": "2026-11-05 10:00", "tz": "America/New_York", )"
            R"("minutes": 30, "end": null, "link": null, "location": null, "title": null, "stamp": null})");
  a = parse({"inbox", "--from", "a@b.io"});
  // The value of --from is stored under "sender", the key that later code has to read.
  EXPECT_EQ(vove::S(a, "sender"), "a@b.io");
  a = parse({"draft", "--min-fit", "0.5", "--top", "3", "--dry-run"});
  EXPECT_EQ(vove::dumps(a),
            R"({"cmd": "draft", "dir": "seed", "today": null, "ids": null, "top": 3, "min_fit": 0.5, "template": null, )"
            R"("dry_run": true})");
  EXPECT_EQ(vove::dumps(parse({"outbox"})), R"({"cmd": "outbox", "dir": "seed", "json": false})");
  // A command line without words is not a parse error; cmd is None and the caller decides what to
  // do.
  EXPECT_TRUE(parse({}).d->at("cmd").is_none());
  EXPECT_EQ(vove::S(parse({"log", "--id", "a", "--event", "replied"}), "event"), "replied");
  // outbox takes no --today, event names must match exactly, including case, book needs a start,
  // and --top needs a number.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"outbox", "--today", "2026-10-26"},
           {"log", "--id", "a", "--event", "reply"},
           {"log", "--id", "a", "--event", "Sent"},
           {"book", "--id", "x"},
           {"approve", "--batch", "x"},
           {"draft", "--top", "many"},
       }) {
    try {
      parse(bad);
      ADD_FAILURE() << bad[0] << " was accepted";
    } catch (const vove::Exit& e) {
      // Exit code 2 is what Python's argparse uses for wrong usage, which sets it apart from the 1
      // that a subcommand returns.
      EXPECT_EQ(e.code, 2) << bad[0];
    }
  }
}

}  // namespace
