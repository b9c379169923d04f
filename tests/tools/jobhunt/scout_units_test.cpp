// The scout's pieces as functions: the value helpers, --board values, job
// records, pay, the HTML reader, title, place, skill and experience matching,
// Workday dates and the fit score.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_scout.h"

namespace {

using vove::Val;
using zt::failure;
namespace sc = vevazizov::roduvi_scout;

// Builds the lists and objects for the checks below from JSON text; plain scalars are passed as
// Val directly.
Val J(const std::string& s) { return vove::loads(s); }

// The helpers keep Python's error types and wording, which the command line prints as they are, so
// a changed message here also changes what users see.
TEST(ScoutUnits, ValueHelpers) {
  EXPECT_EQ(failure([] { sc::each(Val(5)); }), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(failure([] { sc::item(J("{}"), "id"); }), "KeyError: 'id'");
  EXPECT_EQ(failure([] { sc::item(J("[]"), "id"); }), "TypeError: 'list' object is not subscriptable");
  EXPECT_EQ(failure([] { sc::pget(Val("x"), "a"); }), "AttributeError: 'str' object has no attribute 'get'");
  // Only the leading date counts: in UTC this moment already falls on 1 March, day 19783, yet the
  // answer is 29 February, day 19782.
  EXPECT_EQ(*sc::parse_day(Val("2024-02-29T23:59:59-08:00")), 19782);
  EXPECT_EQ(*sc::parse_day(Val("٢٠٢٤-٠٢-٢٩")), 19782);
  // Text that does not start with a date, or a value that is not text, gives an empty result. A
  // well-formed date that does not exist, as in the 2023-02-29 check, throws instead, so callers
  // have to expect both.
  EXPECT_FALSE(sc::parse_day(Val(" 2024-02-29")));
  EXPECT_FALSE(sc::parse_day(Val(20240229)));
  EXPECT_EQ(failure([] { sc::parse_day(Val("2023-02-29")); }), "ValueError: day is out of range for month");
  // The flag says the value is in milliseconds: 1.7e12 becomes 1.7e9 seconds, or 19675.9 days, cut
  // to 19675.
  EXPECT_EQ(*sc::epoch_day(Val(1.7e12), true), 19675);
  // Seconds are rounded to microseconds before the day is taken, so this value becomes 86400 and
  // lands on day 1. The next check needs division that rounds down: one second before the epoch is
  // day -1, not 0.
  EXPECT_EQ(*sc::epoch_day(Val(86399.9999996), false), 1);
  EXPECT_EQ(*sc::epoch_day(Val(-1), false), -1);
  EXPECT_EQ(failure([] { sc::epoch_day(Val("nan"), false); }), "ValueError: Invalid value NaN (not a number)");
  EXPECT_EQ(sc::py_cmp(Val(1), Val(1.0), "<"), 0);
  // NaN has no order, so the result is 2, apart from the 0 that means equal.
  EXPECT_EQ(sc::py_cmp(Val(std::nan("")), Val(1), "<"), 2);
  EXPECT_EQ(failure([] { sc::py_cmp(Val("10"), Val(9), ">"); }),
            "TypeError: '>' not supported between instances of 'str' and 'int'");
  // These values do not fit in 64 bits. Comparing them as text would put the 1 before the 9 and
  // get the order wrong, and for negative numbers the longer one is the smaller.
  EXPECT_TRUE(sc::lt_num(Val::bigint("99999999999999999999"), Val::bigint("100000000000000000000")));
  EXPECT_TRUE(sc::lt_num(Val::bigint("-100000000000000000000"), Val::bigint("-99999999999999999999")));
  EXPECT_EQ(failure([] { sc::join_strs("; ", {Val("a"), Val(3)}); }),
            "TypeError: sequence item 1: expected str instance, int found");
  EXPECT_EQ(failure([] { sc::py_int_digits("99999999999999999999"); }), "OverflowError: int too large to convert");
}

TEST(ScoutUnits, BoardFlagsAndRecords) {
  // Blanks around the whole value are trimmed, but blanks around the equals sign are refused, as
  // the first bad row shows.
  EXPECT_EQ(vove::dumps(sc::parse_board_flag(Val("  Acme=lever:acme.io  "))),
            R"({"company": "Acme", "type": "lever", "token": "acme.io"})");
  // The type must be in lower case, the token may not hold a blank, and the company may not hold
  // an equals sign. Missing parts and an empty value get the same refusal.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Acme = greenhouse:acme", "'Acme = greenhouse:[token]'"},
      {"Acme=Greenhouse:acme", "'Acme=Greenhouse:[token]'"},
      {"Acme=ashby:ac me", "'Acme=ashby:[token]'"},
      {"A=B=greenhouse:x", "'A=B=greenhouse:[token]'"},
      {"Acme", "'Acme'"},
      {"", "''"}};
  for (const auto& [value, shown] : bad)
    EXPECT_EQ(failure([&] { sc::parse_board_flag(Val(value)); }),
              "error: --board wants Company=greenhouse|lever|ashby:token, got " + shown);
  EXPECT_EQ(failure([] { sc::parse_board_flag(Val()); }),
            "error: --board wants Company=greenhouse|lever|ashby:token, got None");
  const Val board = J(R"({"company": "Acme Corp", "type": "greenhouse"})");
  // The numeric id becomes text, the en dash a hyphen, and the run of blanks and the line break in
  // the location single spaces. Day 19675 is written as 2023-11-14.
  const Val job = sc::make_job(board, Val(4012345), Val("Senior Software Engineer – Backend"), Val("San  Francisco,\n CA"),
                               Val("u"), 19675, Val(""), false, Val(), Val(""));
  EXPECT_EQ(vove::dumps(job),
            R"({"id": "acme-corp-senior-software-engineer-backend-4012345", "company": "Acme Corp", )"
            R"("title": "Senior Software Engineer - Backend", "location": "San Francisco, CA", "url": "u", )"
            R"("source": "greenhouse", "posted": "2023-11-14", "remote": false, "pay": null, "_text": "", "_sid": "4012345"})");
  // The full slug has 46 characters, and a cut at 40 would end in "-en", so the broken word is
  // dropped and 37 remain. In the next check the first word fills the limit of 20 exactly and is
  // kept.
  EXPECT_EQ(sc::slug("Staff Machine Learning Infrastructure Engineer", 40), "staff-machine-learning-infrastructure");
  EXPECT_EQ(sc::slug("Internationalization Labs", 20), "internationalization");
  // Letters outside ASCII act as separators and are not turned into a plain letter; é and the
  // blank after it give one hyphen.
  EXPECT_EQ(sc::slug("Café Zürich", 40), "caf-z-rich");
  // The underscore fields serve the scout internally and are left out. A job that has not been
  // scored still carries score and why, as null, so the set of keys stays the same.
  EXPECT_EQ(vove::dumps(sc::public_job(job)),
            R"({"id": "acme-corp-senior-software-engineer-backend-4012345", "company": "Acme Corp", )"
            R"("title": "Senior Software Engineer - Backend", "location": "San Francisco, CA", "url": "u", )"
            R"("source": "greenhouse", "posted": "2023-11-14", "score": null, "why": null, "remote": false, "pay": null})");
}

TEST(ScoutUnits, Pay) {
  // Both amounts need a dollar sign, and a range that runs downwards is refused, as is one below a
  // dollar. Small amounts such as 50 to 70 are read as hourly, k multiplies by a thousand, and
  // cents are rounded: 45.50 gives 46 and 60.25 gives 60.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$120,000 - $150,000", R"({"min": 120000, "max": 150000, "currency": "USD", "period": "year"})"},
      {"$120k–$150k", R"({"min": 120000, "max": 150000, "currency": "USD", "period": "year"})"},
      {"$100,000 USD - $130,000 USD", R"({"min": 100000, "max": 130000, "currency": "USD", "period": "year"})"},
      {"$50-$70", R"({"min": 50, "max": 70, "currency": "USD", "period": "hour"})"},
      {"$150,000 - $180,000 for 40 hours a week", R"({"min": 150000, "max": 180000, "currency": "USD", "period": "hour"})"},
      {"$45.50-$60.25", R"({"min": 46, "max": 60, "currency": "USD", "period": "hour"})"},
      {"$0.50 - $0.75", "null"},
      {"$150,000 - $120,000", "null"},
      {"$120,000 - 150,000", "null"},
  };
  for (const auto& [text, out] : cases) EXPECT_EQ(vove::dumps(sc::pay_from_text(Val(text))), out) << text;
  // Four hundred nines exceed the range of a double and become infinity, which has no integer
  // value, so the call throws and does not return null.
  EXPECT_EQ(failure([] { sc::pay_from_text(Val("$" + std::string(400, '9') + " - $" + std::string(401, '9'))); }),
            "OverflowError: cannot convert float infinity to integer");
  EXPECT_EQ(sc::fmt_pay(J(R"({"min": 50, "max": 70, "currency": "USD", "period": "hour"})")), "$50 to $70 a hour");
  EXPECT_EQ(sc::fmt_money(Val(90000), Val("EUR")), "€90,000");
  EXPECT_EQ(sc::fmt_money(Val(100000), Val("CAD")), "CAD 100,000");
  // Takes the top of the range and multiplies an hourly rate by 2080: 70 * 2080 = 145600.
  EXPECT_EQ(vove::dumps(sc::annual(J(R"({"max": 70, "period": "hour"})"))), "145600");
  EXPECT_EQ(sc::int_commas(Val(-1234.5)), "-1,234");
  // One past the largest 64-bit integer has to move to a big integer and not wrap to a negative
  // number.
  EXPECT_EQ(vove::repr(sc::plus_one(Val(9223372036854775807LL))), "9223372036854775808");
}

TEST(ScoutUnits, HtmlAndMatching) {
  EXPECT_EQ(sc::html_text(Val("<p>Hello&nbsp;world</p><ul><li>A</li><li>B</li></ul>")), "Hello world\n A\n B");
  // Some boards send their markup escaped. It is decoded before the tags are removed, and the text
  // is decoded once more, so &amp;amp; ends as a plain ampersand.
  EXPECT_EQ(sc::html_text(Val("&lt;p&gt;Fish &amp;amp; Chips&lt;/p&gt;")), "Fish & Chips");
  EXPECT_EQ(sc::html_text(Val("<SCRIPT>x()</SCRIPT>Hi")), "Hi");
  EXPECT_EQ(failure([] { sc::html_text(Val(5)); }), "TypeError: argument of type 'int' is not iterable");
  // The blank at both ends lets a word be looked up with blanks around it even when it comes first
  // or last. The # survives, since C# would otherwise read as C.
  EXPECT_EQ(sc::norm(Val("C# / .NET Developer")), " c# net developer ");
  // The whole phrase earns 35, its words in another order 30, and a part of them less.
  // Abbreviations and hyphens are evened out first, so SDE counts as Software Engineer, but QA is
  // not expanded and earns nothing.
  const std::vector<std::tuple<std::string, std::string, long long, std::string>> titles = {
      {"SDE II, Payments", R"(["Software Engineer"])", 35, "title matches Software Engineer"},
      {"Back-End Engineer", R"(["Backend Engineer"])", 35, "title matches Backend Engineer"},
      {"Engineer, Data Platform", R"(["Data Engineer"])", 30, "title has every word of Data Engineer"},
      {"Data Analyst", R"(["Staff Data Engineer"])", 7, "title partly matches Staff Data Engineer"},
      {"Quality Assurance Lead", R"(["QA"])", 0, "None"},
  };
  for (const auto& [title, targets, points, reason] : titles) {
    const auto [p, r] = sc::title_points(title, J(targets));
    EXPECT_EQ(p, points) << title;
    EXPECT_EQ(vove::pystr(r), reason) << title;
  }
  // An excluded word also covers its longer form internship, but not a word that merely begins
  // with the same letters, such as International.
  EXPECT_EQ(vove::pystr(sc::excluded("Summer Internship", J(R"(["intern"])"))), "intern");
  EXPECT_TRUE(sc::excluded("International Sales", J(R"(["intern"])")).is_none());
  EXPECT_EQ(vove::pystr(sc::place_match("San Jose, CA", J(R"(["Oakland, CA"])"))), "Oakland, CA");
  EXPECT_EQ(vove::pystr(sc::place_match("Dallas, TX", J(R"(["LA"])"))), "LA");
  for (const char* us : {"Remote (US)", "Washington, DC", "San Francisco, CA", "Bengaluru, IN"}) EXPECT_TRUE(sc::is_us(us)) << us;
  for (const char* no : {"Toronto, ON", "paris", "New York", "san francisco, ca"}) EXPECT_FALSE(sc::is_us(no)) << no;
  EXPECT_TRUE(sc::non_us("London, UK"));
  EXPECT_FALSE(sc::non_us("Berlingen"));
  // Golang counts as Go, while the Go in go-to-market does not.
  EXPECT_EQ(sc::skill_hits("Golang and C/C++", J(R"(["Go", "C", "java"])")).size(), 2u);
  EXPECT_TRUE(sc::skill_hits("go-to-market", J(R"(["Go"])")).empty());
  // The fallback of -1 turns an empty result into a failed comparison, where reading it directly
  // would be undefined.
  EXPECT_EQ(sc::years_asked(Val("3-5 years")).value_or(-1), 3);
  EXPECT_EQ(sc::years_asked(Val("2 to 4 years")).value_or(-1), 4);
  EXPECT_FALSE(sc::years_asked(Val("1 year")));
  // The age is taken off today's day number, 19675 - 30 = 19645, and the note keeps the plus sign
  // because the real date may be earlier.
  const auto [d, note] = sc::workday_posted(Val("Posted 30+ Days Ago"), 19675);
  EXPECT_EQ(*d, 19645);
  EXPECT_EQ(note.s, "30+ days ago");
  EXPECT_EQ(failure([] { sc::workday_posted(Val("Posted 1000000000 Days Ago"), 19675); }),
            "OverflowError: date value out of range");
}

TEST(ScoutUnits, FitScore) {
  const Val profile = J(R"({"target_roles": ["Backend Engineer"], "skills": ["Go", "Kubernetes", "Terraform", "SQL"],
      "years_experience": 6, "salary_floor": 140000, "dream_companies": ["acme"]})");
  const Val job = J(R"({"title": "Backend Engineer", "company": "ACME", "location": "Remote - US", "remote": true,
      "_text": "Go and Terraform, 8 years", "pay": {"min": 120000, "max": 150000, "currency": "USD", "period": "year"},
      "posted": "2025-03-01"})");
  const sc::Score s = sc::score(job, profile, 20149);  // 2025-03-02
  // The six terms go with the six reasons below and add up to 78; 35 is the full title match. The
  // pay counts because its top, 150000, reaches the floor of 140000 although its bottom does not,
  // and the dream company matches despite its different case.
  EXPECT_EQ(s.total, 35 + 15 + 15 + 3 + 5 + 5);
  EXPECT_EQ(vove::repr(Val::list(s.why)),
            "['title matches Backend Engineer', '2 of your skills in the posting: Go, Terraform', "
            "'remote (Remote - US)', 'pays $120,000 to $150,000, clears your $140,000 floor', 'posted yesterday', "
            "'one of your dream companies']");
  // Asking for more years than the profile has is reported apart from the reasons and adds no term
  // to the total.
  EXPECT_EQ(vove::repr(Val::list(s.notes)), "['asks for 8+ years, you have 6']");
  // The job has a posting date, so its age needs today's date. Leaving that out throws, which is
  // the error the command line shows for an unreadable --today.
  EXPECT_EQ(failure([&] { sc::score(job, profile, std::nullopt); }),
            "TypeError: unsupported operand type(s) for -: 'NoneType' and 'datetime.date'");
}

}  // namespace
