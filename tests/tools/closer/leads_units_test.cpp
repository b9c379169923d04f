// The prospector's pieces in process: placeholder filling, short names, the
// compliance footer, the page analysis, replayed pages, ranking and intake
// (with the ids the store accepts), the opening draft and the daily cap.
#include <gtest/gtest.h>

#include <cstdlib>

#include "closer_util.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "support/harness.h"
#include "tools/vevazizov_closer/leads.h"

namespace {

using closer_test::failure;
using closer_test::P;
using vove::Val;
namespace cl = vevazizov::closer;
namespace pr = vevazizov::closer_prospect;

// Gives a ProspectError the shape of text, type name first and then the message, that the KeyError
// and ValueError cases below get straight from failure().
std::string prospect_failure(const std::function<void()>& f) {
  try {
    return failure(f);
  } catch (const pr::ProspectError& e) {
    return std::string("ProspectError: ") + e.what();
  }
}

TEST(ProspectParts, Format) {
  const std::map<std::string, std::string> v = {{"first", "Ann"}, {"x", "{x}"}, {"a", "A"}};
  struct Case {
    std::string text, out, error;
  };
  // Whatever stands between the braces is the key as a whole: {first:>10} looks for 'first:>10',
  // not for first padded to ten, and {} looks for an empty key. In {a}} the placeholder closes at
  // the first brace, which leaves the second one single and therefore an error.
  const Case cases[] = {
      {"Hi {first}, {{first}} stays", "Hi Ann, {first} stays", ""},
      {"{x}", "{x}", ""},
      {"", "", ""},
      {"{first:>10}", "", "KeyError: 'first:>10'"},
      {"{}", "", "KeyError: ''"},
      {"Dear {first", "", "ValueError: expected '}' before end of string"},
      {"50% off }", "", "ValueError: Single '}' encountered in format string"},
      {"{a}}", "", "ValueError: Single '}' encountered in format string"},
  };
  for (const Case& c : cases) {
    std::string got;
    EXPECT_EQ(failure([&] { got = pr::format(c.text, v); }), c.error) << c.text;
    EXPECT_EQ(got, c.out) << c.text;
  }
}

TEST(ProspectParts, ShortNameAndFooter) {
  // One trailing trade word or legal form goes, and only when at least two words remain: Harbor
  // Yoga Studio LLC loses LLC but keeps Studio, while Acme Dental would shrink to Acme and stays
  // whole. Blanks around the name are trimmed, and capitals make no difference.
  const std::pair<const char*, const char*> names[] = {
      {"Bright Smile Dental", "Bright Smile"}, {"Harbor Yoga Studio LLC", "Harbor Yoga Studio"},
      {"Blue Door Bakery Inc.", "Blue Door Bakery"}, {"Acme Dental", "Acme Dental"}, {"Dental Co.", "Dental Co."},
      {"Smith", "Smith"}, {"  Blue Door Bakery  ", "Blue Door"}, {"DENTAL CARE GROUP", "DENTAL CARE"}};
  for (const auto& [in, out] : names) EXPECT_EQ(pr::short_name(in), out) << in;

  const std::string opt_out = "\nNot interested? Reply \"no thanks\" and I won't email again.";
  EXPECT_EQ(pr::footer(P(R"({"address": "12 Main St, Springfield"})")),
            "\n\n--\n, \n12 Main St, Springfield" + opt_out);
  EXPECT_EQ(pr::footer(P(R"({"address": " ", "name": "Mo", "company": "Studio"})")), "\n\n--\nMo, Studio\n " + opt_out);
  // Zero, an empty string, null and a missing key all count as no address and end in the same
  // error.
  for (const char* me : {R"({"address": 0})", R"({"address": ""})", R"({"address": null})", "{}"})
    EXPECT_EQ(prospect_failure([&] { pr::footer(P(me)); }),
              "ProspectError: No postal address in closer/pipeline.json (me.address). US law (CAN-SPAM) needs one in "
              "every commercial email. Add it: deals.py init or edit me.address.")
        << me;
}

std::string keys(const Val& gaps) {
  std::string out;
  for (const Val& g : *gaps.l) out += (out.empty() ? "" : ",") + vove::get(g, "key").s;
  return out;
}

TEST(ProspectParts, Analyze) {
  const std::string bare = "<p>hello</p>";
  const std::string all =
      "<meta name=\"viewport\" content=\"w\"> Booking AW-123456 reviews order online calendly.com";
  struct Case {
    std::optional<std::string> html;
    std::optional<double> seconds;
    std::string type, gaps;
  };
  // No page at all gives no-site alone, whatever the type, while an empty page is still a page and
  // gets the page gaps. The trade is told by more than a prefix: Sports Bar misses ordering,
  // Barber misses booking. A time of 4.0 s counts as slow and 3.96 s does not, although it would
  // round to 4.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Dentist", "no-site"},
      {bare, 1.0, "Family Dentistry", "no-booking,not-mobile,no-ads,no-reviews"},
      {bare, 1.0, "Hardware store", "not-mobile,no-ads,no-reviews"},
      {bare, 1.0, "Sports Bar", "not-mobile,no-ordering,no-ads,no-reviews"},
      {bare, 1.0, "Barber", "no-booking,not-mobile,no-ads,no-reviews"},
      {bare, 4.0, "", "not-mobile,slow,no-ads,no-reviews"},
      {bare, 3.96, "", "not-mobile,no-ads,no-reviews"},
      {all, 0.25, "Cafe and spa", ""},
      {"", 1.0, "Bakery", "not-mobile,no-ordering,no-ads,no-reviews"},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(pr::analyze(c.html, c.seconds, c.type).first), c.gaps) << c.type;
  EXPECT_EQ(vove::repr(pr::gap_val("slow", 4.6)), "{'key': 'slow', 'score': 2, 'why': 'Site loads in 5 s'}");

  // Runs of blanks and line breaks shrink to one space, the ends are trimmed and the entity is
  // decoded. An empty title stays apart from a missing one, '' against None. In the fourth page
  // the first opening tag pairs with the only closing tag, so the second opening tag ends up
  // inside the text.
  const std::pair<std::string, std::string> titles[] = {
      {"<TITLE>\n  Bright   Smile &amp;\n Co </TITLE>", "'Bright Smile & Co'"},
      {"<title></title>", "''"},
      {"<p>no title</p>", "None"},
      {"<title>open" + std::string(1000, ' ') + "<title>two</title>", "'open <title>two'"},
      {std::string(3000, '<') + "title>", "None"},
  };
  for (const auto& [html, want] : titles) EXPECT_EQ(vove::repr(pr::analyze(html, 1.0, "").second), want) << html;
  EXPECT_EQ(pr::reason(404), "Not Found");
  EXPECT_EQ(pr::reason(451), "");
}

TEST(ProspectParts, ReplayedPages) {
  zt::TempDir dir;
  // The file name comes from the requested address: host in lower case, slashes of the path as
  // underscores, the last slash, the query and the fragment dropped. The path /a/b/ is thus read
  // from the name ending in _a_b. The byte 0xff is not valid UTF-8 and comes back as U+FFFD.
  zt::write_file(dir.file("pages/shop.example_a_b.html"), "A\xff");
  zt::write_file(dir.file("pages/shop.example.html"), "home");
  // A .secs file sets the reported load time: '2.5 s' is read as 2.5 and 'fast' as 0, while a page
  // with no such file reports 0.25.
  zt::write_file(dir.file("pages/shop.example.secs"), "2.5 s");
  zt::write_file(dir.file("pages/odd.example.html"), "odd");
  zt::write_file(dir.file("pages/odd.example.secs"), "fast");
  ::setenv("ZOLVA_TOOL_OFFLINE", "1", 1);
  ::setenv("ZOLVA_TOOL_PAGES", dir.file("pages").c_str(), 1);
  pr::Fetched f = pr::fetch("https://SHOP.example/a/b/?q=1#x", 15);
  EXPECT_TRUE(f.ok);
  EXPECT_EQ(f.body, "A\xef\xbf\xbd");
  EXPECT_EQ(f.seconds, 0.25);
  EXPECT_EQ(pr::fetch("shop.example/", 15).seconds, 2.5);
  EXPECT_EQ(pr::fetch("odd.example", 15).seconds, 0);
  f = pr::fetch("HTTPS://shop.example", 15);  // the scheme test is case-sensitive
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "<urlopen error [Errno -2] Name or service not known>");
  EXPECT_EQ(vove::repr(pr::audit("", "Gym")),
            "{'url': '', 'ok': False, 'error': '<urlopen error [Errno -2] Name or service not known>', 'gaps': "
            "[{'key': 'no-site', 'score': 4, 'why': 'No website found'}], 'title': None, 'seconds': None}");
  // Offline without a pages folder reaches the runtime, which refuses.
  ::setenv("ZOLVA_TOOL_PAGES", "", 1);
  f = pr::fetch_page("http://shop.example/", pr::UA, 15);
  EXPECT_EQ(f.error, "<urlopen error network is off (ZOLVA_TOOL_OFFLINE=1)>");
  ::unsetenv("ZOLVA_TOOL_OFFLINE");
  ::unsetenv("ZOLVA_TOOL_PAGES");
}

Val lead(const std::string& name, const std::string& who, const std::string& email, long score = 1) {
  // The arguments are pasted into the JSON unescaped, so they must not contain a quote or a
  // backslash.
  return P(R"({"name": ")" + name + R"(", "website": "x.example", "who": ")" + who + R"(", "email": ")" + email +
           R"(", "score": )" + std::to_string(score) + R"(, "why": "No online booking", "gaps": ["no-booking"]})");
}

TEST(ProspectParts, RankAndIntake) {
  // The first two rows both score 4 + 1 = 5, so the name decides and Alpha moves ahead of beta.
  // Zed's old score is replaced by 0, the sum of no gaps, and with no gap to quote its why is
  // None.
  const std::vector<Val> rows = {P(R"({"name": "beta", "website": "b"})"), P(R"({"name": "Alpha", "website": "a"})"),
                                 P(R"({"name": "Zed", "website": "z", "score": "old"})")};
  const Val five = P(R"({"gaps": [{"key": "no-site", "score": 4, "why": "No website found"},
                                   {"key": "no-reviews", "score": 1, "why": "r"}]})");
  const std::vector<Val> ranked = pr::rank(rows, {five, five, P(R"({"gaps": []})")});
  EXPECT_EQ(vove::repr(ranked[0]).substr(0, 99),
            "{'name': 'Alpha', 'website': 'a', 'score': 5, 'why': 'No website found', 'gaps': ['no-site', 'no-re");
  EXPECT_EQ(vove::repr(vove::get(ranked[1], "name")), "'beta'");
  EXPECT_EQ(vove::repr(ranked[2]).substr(0, 71), "{'name': 'Zed', 'website': 'z', 'score': 0, 'why': None, 'gaps': [], 'a");

  Val p = P(R"({"me": {}, "contacts": [{"id": "kim-old-shop", "name": "Kim", "email": "kim@old.shop"},
               {"id": "acme", "name": "Acme person"}],
             "deals": [{"id": "old-shop", "contact_id": "kim-old-shop", "stage": "won", "value": 900}],
             "activities": [], "suppression": ["blocked@x.io"]})");
  const std::vector<Val> leads = {
      lead("Acme Dental", "", "hi@acme.dental"),     // no who: contact id is the business slug
      lead("Old Shop", "Lee", "lee@old.shop"),       // its deal id is taken by a won deal
      lead("Block Co", "Bo", " BLOCKED@x.io "),      // suppressed in another case
      lead("!!!", "", ""),                           // nothing to make an id from
      lead("Acme", "Zoe", "new@acme.io"),            // deal id equals an existing contact id
      lead("Twin", "Ann Lee", "a@twin.io"), lead("Twin", "Ann Ray", "b@twin.io"),
      lead("Third", "Cy", "a@twin.io"),              // same address as an earlier lead
  };
  const pr::Intake in = pr::add_leads(p, leads, 100, Val(2500), cl::date_fromiso(std::string("2025-01-06")));
  // A contact id joins the first word of who with the business slug, as in zoe-acme. Ann Lee and
  // Ann Ray would both become ann-twin, so the second Twin is turned away although its e-mail is
  // new.
  EXPECT_EQ(vove::join(in.added, ","), "acme-dental,zoe-acme,ann-twin");
  std::string skipped;
  for (const auto& [name, why] : in.skipped) skipped += name + ": " + why + "\n";
  EXPECT_EQ(skipped,
            "Old Shop: already on the board\nBlock Co: on the suppression list\n!!!: no letters or digits to make an id "
            "from\nTwin: already on the board\nThird: already on the board\n");
  std::string deal_ids;
  for (const Val& d : *vove::get(p, "deals").l) deal_ids += vove::get(d, "id").s + " ";
  // A deal takes the business slug unless a contact has that id, and then -deal is added:
  // acme-dental clashes with the contact made for the same lead, acme with the older contact,
  // while twin is free because its contact is ann-twin.
  EXPECT_EQ(deal_ids, "old-shop acme-dental-deal acme-deal twin ");
  EXPECT_EQ(pr::add_leads(p, leads, -8, Val(), 0).added.size(), 0u);
  // By now every lead in the list would be skipped for one reason or another, so an empty skipped
  // list shows that a cap of 0 stops before the first lead is looked at.
  EXPECT_EQ(pr::add_leads(p, leads, 0, Val(), 0).skipped.size(), 0u);
  EXPECT_EQ(cl::validate(p).errors, std::vector<std::string>{});
  EXPECT_EQ(vove::repr(vove::get(p, "deals").l->at(0)),
            "{'id': 'old-shop', 'contact_id': 'kim-old-shop', 'stage': 'won', 'value': 900}");
}

}  // namespace
