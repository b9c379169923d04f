// The research tool's parts: value helpers, feed dates and titles, the SEC
// summary, the SEC identity, and the brief's loop, business and news lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <tuple>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/jobs/roduvi_research.h"

namespace {

using vove::Val;
namespace rr = vevazizov::roduvi_research;

// A Day is an optional count of days from 1970-01-01, so day 0 is a real date and only an empty
// one prints as "none".
std::string day_text(const rr::Day& d) { return d ? vove::date_iso(*d) : "none"; }

// Failures are compared as text that follows Python's wording, exception type included. The tool
// passes such text on to users in its notes and error lines, so the wording is part of its
// behaviour.
TEST(ResearchValues, HelpersTable) {
  const std::vector<std::pair<std::string, std::string>> slugs = {
      {"Acme, Inc.", "acme-inc"}, {" \u00c9COLE 42 ", "cole-42"}, {"Smith & Sons", "smith-sons"}, {"A_B", "a-b"},
      {"", "company"},           {"---", "company"},           {"\u212Aelvin", "kelvin"},      {"\u0130x", "i-x"},
  };
  for (const auto& [in, want] : slugs) EXPECT_EQ(rr::slug(in), want) << in;
  const std::vector<std::tuple<std::string, size_t, std::string>> pads = {
      {"42", 10, "0000000042"}, {"12345678901", 10, "12345678901"}, {"-5", 4, "-005"},
      {"+12", 5, "+0012"},      {"", 3, "000"},                     {"\u00e9", 3, "00\u00e9"},
  };
  for (const auto& [in, w, want] : pads) EXPECT_EQ(rr::zfill(in, w), want) << in;
  EXPECT_EQ(vove::dumps(Val::list(rr::head(Val("h\u00e9llo"), 2))), "[\"h\", \"\\u00e9\"]");
  // Null counts as an empty list, but any other value that cannot be iterated fails, even when no
  // items are asked for, as the 5 with count 0 shows.
  EXPECT_TRUE(rr::head(Val(), 3).empty());
  EXPECT_EQ(rr::head(vove::loads("[1, 2, 3]"), 5).size(), 3u);
  EXPECT_EQ(zt::failure([] { rr::head(Val(5), 0); }), "TypeError: 'int' object is not iterable");
  EXPECT_EQ(rr::join_strs({Val("a"), Val("b")}), "a, b");
  // The position in the message counts from 0, so item 1 is the second value.
  EXPECT_EQ(zt::failure([] { rr::join_strs({Val("a"), Val(1)}); }),
            "TypeError: sequence item 1: expected str instance, int found");
  // A null container and a missing key fail differently, and the text shows which of the two the
  // remote document had.
  EXPECT_EQ(zt::failure([] { rr::item(Val(), "cik"); }), "TypeError: 'NoneType' object is not subscriptable");
  EXPECT_EQ(zt::failure([] { rr::item(Val::dict(), "ticker"); }), "KeyError: 'ticker'");
  // The second argument only supplies the attribute name for the message.
  EXPECT_EQ(zt::failure([] { rr::must_str(Val(3), "search"); }),
            "AttributeError: 'int' object has no attribute 'search'");
  EXPECT_EQ(zt::failure([] { rr::int_of("4x"); }), "ValueError: invalid literal for int() with base 10: '4x'");
  // Follows Python's int(): outer spaces and an underscore between digits are allowed, so this is
  // 10.
  EXPECT_EQ(rr::int_of(" 1_0 "), 10);
  // Decimal digits of any script count, here the Arabic-Indic three. The superscript two below is
  // not a decimal digit and gives -1.
  EXPECT_EQ(rr::py_digit(0x0663), 3);
  EXPECT_EQ(rr::py_digit(0x00B2), -1);
}

TEST(ResearchFeeds, DatesAndTitles) {
  // A time with an offset is moved to UTC before its day is taken: 23:30 at -05:00 is 04:30 the
  // next day, and 01:15 at +02:00 is 23:15 the day before. Text in no known form gives no day,
  // while text in a known form with an impossible value, such as month 13, hour 24 or 30 February,
  // throws. The caller depends on that difference: the first leaves a post undated, the second
  // costs the feed a note.
  const std::vector<std::pair<std::string, std::string>> days = {
      {"Tue, 05 Mar 2024 23:30:00 -0500", "2024-03-06"},
      {"2024-03-05T23:30:00-05:00", "2024-03-06"},
      {"2024-03-05T01:15:00+02:00", "2024-03-04"},
      {"2024-03-05T10:00:00Z", "2024-03-05"},
      {"2024-03-05T10:00:00.123456Z", "2024-03-05"},
      {"2024-03-05T10:00:00+0200", "2024-03-05"},
      {"2024-03-05 10:00:00", "2024-03-05"},
      {"  2024-03-05  ", "2024-03-05"},
      {"\u0662\u0660\u0662\u0664-03-05", "2024-03-05"},
      {"March 5, 2024", "none"},
      {"", "none"},
      {"2024-13-05T10:00:00Z", "ValueError: time data '2024-13-05 10:00:00' does not match format '%Y-%m-%d %H:%M:%S'"},
      {"2024-03-05T24:00:00Z", "ValueError: time data '2024-03-05 24:00:00' does not match format '%Y-%m-%d %H:%M:%S'"},
      {"2024-02-30T10:00:00Z", "ValueError: day is out of range for month"},
      {"2024-02-30", "ValueError: day is out of range for month"},
  };
  for (const auto& [in, want] : days) {
    std::string got;
    // got is set only if feed_day returns, and err is empty only then, so one column of the table
    // can hold both days and error texts.
    const std::string err = zt::failure([&] { got = day_text(rr::feed_day(in)); });
    EXPECT_EQ(err.empty() ? got : err, want) << in;
  }
  // The long dash becomes a comma and the spaces around it stay, hence "week , day". Runs of
  // blanks and line breaks shrink to one space.
  EXPECT_EQ(rr::clean_title("  Launch\n\tweek \u2014 day 1  "), "Launch week , day 1");
  // The wide space U+3000 counts as a blank, so this title is empty.
  EXPECT_EQ(rr::clean_title(" \u3000 "), "");
  // Only text is read as a date; a number that looks like one gives no day. Text after a leading
  // date is ignored, as the next line shows.
  EXPECT_EQ(day_text(rr::parse_day(Val(20240305))), "none");
  EXPECT_EQ(day_text(rr::parse_day(Val("2024-03-05 and more"))), "2024-03-05");
}

TEST(ResearchFeeds, ParseFeedLinksAndDepth) {
  // The first entry skips the rel="self" link for the one without rel, and its empty "published"
  // leaves it undated although "updated" has a date. The second has only an "edit" link, so its
  // link stays empty. The item nested inside it becomes a post of its own, and its title, link and
  // date do not leak into the entry around it; its blank link gives way to the guid.
  const std::vector<rr::Post> posts = rr::parse_feed(
      R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><title> A </title><link rel="self" href="s"/>
         <link href="https://a.example/1"/><published></published><updated>2024-03-05T10:00:00Z</updated></entry>
         <entry><title>B</title><link rel="edit" href="e"/><updated>2024-03-04T10:00:00Z</updated>
           <item><title>C</title><link> </link><guid> https://c.example/
 x </guid><dc:date xmlns:dc="http://purl.org/dc/elements/1.1/">2024-03-01</dc:date></item></entry></feed>)",
      "f");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].title + "|" + posts[0].link + "|" + day_text(posts[0].day), "A|https://a.example/1|none");
  EXPECT_EQ(posts[1].title + "|" + posts[1].link + "|" + day_text(posts[1].day), "B||2024-03-04");
  // A line break inside a link never reaches the brief as a line break.
  EXPECT_EQ(posts[2].title + "|" + posts[2].link + "|" + day_text(posts[2].day), "C|https://c.example/%20x|2024-03-01");
  // Only the first 35 characters, the tool's own part, are compared. What follows is the XML
  // parser's wording.
  EXPECT_EQ(zt::failure([] { rr::parse_feed("<rss>", "Blog"); }).substr(0, 35), "error: feed Blog is not valid XML: ");
}

// One feed per rule: A for the limit on dated posts and for future dates, B for undated posts, C
// for the edge of the window, D for a bad date and E for a missing file.
TEST(ResearchFeeds, WindowLimitsAndNotes) {
  const zt::TempDir tmp;
  std::string many = "<rss>";
  // The posts run from oldest to newest, so the limit of 5 has to keep the newest, m8 to m4, and
  // not the first five read.
  for (int d = 1; d <= 8; ++d)
    many += "<item><title>m" + std::to_string(d) + "</title><pubDate>2024-03-0" + std::to_string(d) + "</pubDate></item>";
  zt::write_file(tmp.file("feed-a.xml"), many + "<item><title>future</title><pubDate>2024-03-11</pubDate></item></rss>");
  zt::write_file(tmp.file("feed-b.xml"), "<rss><item><title>u1</title></item><item><title>u2</title></item>"
                                         "<item><title>u3</title></item><item><title>u4</title></item></rss>");
  // Counting back 30 days from 2024-03-10 crosses 29 February and ends on 2024-02-09, which is
  // still inside. 2024-02-08 is 31 days back and drops out.
  zt::write_file(tmp.file("feed-c.xml"), "<rss><item><title>same day</title><pubDate>2024-03-08</pubDate></item>"
                                         "<item><title>edge</title><pubDate>2024-02-09</pubDate></item>"
                                         "<item><title>too old</title><pubDate>2024-02-08</pubDate></item></rss>");
  zt::write_file(tmp.file("feed-d.xml"), "<rss><item><pubDate>2024-02-30</pubDate></item></rss>");
  rr::Fetcher f;
  f.offline_dir = tmp.path;
  const Val feeds = vove::loads(R"([{"id": "a", "name": "A", "url": "u"}, {"id": "b", "name": "B", "url": "u"},
      {"id": "c", "name": "C", "url": "u"}, {"id": "d", "name": "D", "url": "u"}, {"id": "e", "name": 5, "url": "u"}])");
  std::vector<std::string> notes;
  // The last argument limits the dated posts of each feed. Failures of single feeds are added to
  // notes and the others go on.
  const std::vector<rr::Post> posts = rr::fetch_feeds(f, *feeds.l, vove::py_date(2024, 3, 10), 30, notes, 5);
  std::string got;
  for (const rr::Post& p : posts) got += vove::pystr(p.feed) + ":" + p.title + " ";
  // Newest first across feeds, and posts of the same day keep the order of the feeds, so A's m8
  // comes before C's. Undated posts go last, three at most, which drops u4. The post dated after
  // today is gone and used up none of A's five places.
  EXPECT_EQ(got, "A:m8 C:same day A:m7 A:m6 A:m5 A:m4 C:edge B:u1 B:u2 B:u3 ");
  EXPECT_EQ(vove::dumps(vove::strlist(notes)),
            R"(["D: day is out of range for month", "5: offline: no file feed-e.xml"])");
  std::vector<std::string> none;
  // With no day to count from, the whole call fails instead of adding a note, because this is the
  // caller's mistake and not a feed's.
  EXPECT_EQ(zt::failure([&] { rr::fetch_feeds(f, {feeds.l->at(0)}, std::nullopt, 30, none, 5); }),
            "TypeError: unsupported operand type(s) for -: 'NoneType' and 'datetime.date'");
}

// Eight filings as parallel columns, so every list needs eight values. The 20-F stands before the
// 10-K to show that the first annual form listed is taken. The amended 10-Q/A and DEF 14A/A must
// not count as quarterly report or proxy. The dates x and y belong to forms that the summary
// passes over.
const std::string SUBMISSIONS = R"({"cik": 42, "name": "ACME", "tickers": ["A"], "fiscalYearEnd": "%FYE%",
  "addresses": {"business": {"street1": "ONE 3RD STREET", "city": null, "stateOrCountry": "IL"}},
  "filings": {"recent": {"form": ["8-K", "20-F", "10-K", "10-Q/A", "8-K", "8-K", "DEF 14A/A", "6-K"],
    "filingDate": ["2025-06-30", "2025-05-01", "2025-04-01", "2025-03-01", "2025-01-01", "2024-12-31", "x", "y"],
    "reportDate": ["", "2024-12-31", "2024-12-31", "", "", "", "", ""],
    "accessionNumber": ["1-2-3", "4", "5", "6", "7", "8", "9", "10"],
    "primaryDocument": ["a", "b", "c", "d", "e", "f", "g", "h"],
    "items": ["2.02,9.01", "", "", "", "1.01,2.03,9.01", "9.01", null, "2.04"]}}})";

// Swaps the five characters of %FYE% and leaves the quotes, so the value stays a JSON string. The
// placeholder must occur in SUBMISSIONS, since the result of find is used unchecked.
std::string with_fye(const std::string& fye) {
  std::string s = SUBMISSIONS;
  return s.replace(s.find("%FYE%"), 5, fye);
}

TEST(ResearchSec, SummaryAndEvents) {
  // From 2024-12-31 to 2025-06-30 is exactly 181 days, so this window just takes in the oldest
  // 8-K.
  const Val s = rr::sec_summary(vove::loads(with_fye("0928")), vove::py_date(2025, 6, 30), 181);
  // Item 9.01 is dropped from each event, and an 8-K with nothing else reads "see filing". Title
  // case restarts after a digit, hence "3Rd", and the null city is left out of the address.
  EXPECT_EQ(vove::dumps(s),
            R"({"name": "ACME", "cik": "0000000042", "tickers": ["A"], "exchanges": [], "industry": null, )"
            R"("hq": "One 3Rd Street, IL", "fiscal_year_end": "September 28", )"
            R"("edgar": "https://www.sec.gov/cgi-bin/browse-edgar?action=getcompany&CIK=0000000042", )"
            R"("annual": {"form": "20-F", "filed": "2025-05-01", "period": "2024-12-31", )"
            R"("url": "https://www.sec.gov/Archives/edgar/data/42/4/b"}, "quarterly": null, "proxy": null, "events": [)"
            R"({"form": "8-K", "filed": "2025-06-30", "period": null, "url": "https://www.sec.gov/Archives/edgar/data/42/123/a", )"
            R"("items": ["2.02"], "about": "earnings results"}, )"
            R"({"form": "8-K", "filed": "2025-01-01", "period": null, "url": "https://www.sec.gov/Archives/edgar/data/42/7/e", )"
            R"("items": ["1.01", "2.03"], "about": "material agreement, new debt"}, )"
            R"({"form": "8-K", "filed": "2024-12-31", "period": null, "url": "https://www.sec.gov/Archives/edgar/data/42/8/f", )"
            R"("items": [], "about": "see filing"}]})");
  // The window ends 180 days back: the filing of 181 days ago is left out.
  EXPECT_EQ(vove::iter(rr::sec_summary(vove::loads(with_fye("0928")), vove::py_date(2025, 6, 30), 180)
                           .d->at("events"))
                .size(),
            2u);
  // Only a string of four digits is read, so "930" and the number 930 give null. The month is an
  // index into a list of names, one less than its number: 00 gives -1, which counts from the end
  // as in Python and yields December, while 13 runs past the end.
  const std::vector<std::pair<std::string, std::string>> fyes = {
      {"\"1231\"", "\"December 31\""}, {"\"0930\"", "\"September 30\""}, {"\"930\"", "null"},
      {"930", "null"},                 {"\"0005\"", "\"December 5\""},   {"\"1331\"", "IndexError: list index out of range"},
  };
  for (const auto& [fye, want] : fyes) {
    std::string doc = SUBMISSIONS;
    // Replaces seven characters, quotes included, so that a row can also put a bare number there.
    doc.replace(doc.find("\"%FYE%\""), 7, fye);
    std::string got;
    const std::string err =
        zt::failure([&] { got = vove::dumps(rr::sec_summary(vove::loads(doc), 0, 180).d->at("fiscal_year_end")); });
    EXPECT_EQ(err.empty() ? got : err, want) << fye;
  }
  // Two forms but one entry under "items": reading the second row fails rather than skipping the
  // filing. The command line turns this same text into its "SEC:" note.
  EXPECT_EQ(zt::failure([] {
              rr::sec_summary(vove::loads(R"({"filings": {"recent": {"form": ["8-K", "8-K"], "items": ["1.01"]}}})"),
                              0, 180);
            }),
            "IndexError: list index out of range");
  // Without filings no date is compared, so a missing day does no harm here.
  EXPECT_EQ(vove::dumps(rr::sec_summary(Val::dict(), std::nullopt, 180).d->at("events")), "[]");
  // From 1.2.3 only 1.2 is taken, and the digits of other scripts are matched and kept as written.
  EXPECT_EQ(vove::dumps(vove::strlist(rr::item_numbers("5.02 and 9.01; 1.2.3 \u0661.\u0660\u0662"))),
            "[\"5.02\", \"9.01\", \"1.2\", \"\\u0661.\\u0660\\u0662\"]");
}

TEST(ResearchSec, IdentityRules) {
  const zt::TempDir tmp;
  zt::write_file(tmp.file("p.json"), R"({"sec_user_agent": "  Pat Doe pat@example.org "})");
  zt::write_file(tmp.file("list.json"), "[1]");
  ::setenv("SEC_USER_AGENT", "Env Name env@example.org", 1);
  // The option wins over the environment and the environment over the profile, with outer blanks
  // trimmed. The variable belongs to the whole process, so it is unset below before the cases that
  // must not see it.
  EXPECT_EQ(vove::dumps(rr::sec_user_agent_v(Val(" Opt opt@example.org "), tmp.file("p.json"))),
            "\"Opt opt@example.org\"");
  EXPECT_EQ(vove::dumps(rr::sec_user_agent_v(Val(), tmp.file("p.json"))), "\"Env Name env@example.org\"");
  // An option of blanks goes to the profile, not to the environment.
  EXPECT_EQ(vove::dumps(rr::sec_user_agent_v(Val("   "), tmp.file("p.json"))), "\"Pat Doe pat@example.org\"");
  ::unsetenv("SEC_USER_AGENT");
  // An option that holds text but no address ends the search: the result is null although the
  // profile has a usable identity.
  EXPECT_EQ(vove::dumps(rr::sec_user_agent_v(Val("bare name"), tmp.file("p.json"))), "null");
  // The sample address from the tool's own hint spoils the identity even when a real one stands
  // beside it.
  EXPECT_EQ(vove::dumps(rr::sec_user_agent_v(Val("Me you@example.com me@x.org"), "")), "null");
  // A missing profile just means no identity, but one that exists and is not an object fails, as
  // the next check shows.
  EXPECT_EQ(vove::dumps(rr::sec_user_agent_v(Val(), tmp.file("missing.json"))), "null");
  EXPECT_EQ(zt::failure([&] { rr::sec_user_agent_v(Val(), tmp.file("list.json")); }),
            "AttributeError: 'list' object has no attribute 'get'");
  zt::write_file(tmp.file("company_tickers.json"),
                 R"({"0": {"ticker": "AAPL", "cik_str": 320193}, "1": {"ticker": "BRK-B", "cik_str": "42"},
                     "2": {"ticker": "BRK-B", "cik_str": 43}, "3": {"ticker": "X.Y", "cik_str": 5}})");
  rr::Fetcher f;
  f.offline_dir = tmp.path;
  // The ticker is uppercased and its dot becomes a dash before the search, so brk.b finds BRK-B.
  // The first of two equal entries wins, and a CIK stored as text is padded like a number.
  EXPECT_EQ(rr::cik_for(f, Val("brk.b")), "0000000042");
  EXPECT_EQ(rr::cik_for(f, Val("aapl")), "0000320193");
  // The list does hold X.Y, but the search is for X-Y, so it is not found. The message repeats the
  // ticker as the user typed it.
  EXPECT_EQ(zt::failure([&] { rr::cik_for(f, Val("x.y")); }),
            "error: no SEC filer with ticker x.y (private companies do not file with the SEC)");
  // The digits are checked before the saved answer is looked up; otherwise the error would be
  // about a missing file.
  EXPECT_EQ(zt::failure([&] { rr::fetch_sec(f, Val("../x"), Val(), 0, 180); }),
            "error: --cik must be 1 to 10 digits, got '../x'");
  rr::Fetcher online;
  EXPECT_EQ(zt::failure([&] { online.get("https://www.sec.gov/x", "x", true); }), "error: no SEC User-Agent set");
  // Still 0, so the refusal came before any request was timed.
  EXPECT_EQ(online.last_request, 0);
}

TEST(ResearchSections, LoopBusinessNews) {
  // An empty entry still yields one line, while an entry with only unknown keys yields none.
  EXPECT_EQ(rr::loop_lines(Val::dict()).size(), 1u);
  EXPECT_TRUE(rr::loop_lines(vove::loads(R"({"x": 1})")).empty());
  // Only the exact kind "official" counts. "Official" and a missing kind are both labelled as
  // community-reported, so a doubtful note is never shown as confirmed. Official notes come first,
  // each group in file order, and values that are not text print as Python would show them.
  EXPECT_EQ(vove::dumps(vove::strlist(rr::loop_lines(vove::loads(
                R"({"reel_summary": 3, "notes": [{"text": "c1"}, {"kind": "official", "text": "o1", "source": "s1"},
                    {"kind": "Official", "text": ["c2"]}, {"kind": "official", "text": "o2", "source": "s2"}]})")))),
            R"(["In one line (community summary): 3", "- o1 [source: s1]", "- o2 [source: s2]", )"
            R"("- Community-reported, not confirmed by the company: c1", )"
            R"("- Community-reported, not confirmed by the company: ['c2']"])");
  // An official note must name its source; a community note needs none.
  EXPECT_EQ(zt::failure([] { rr::loop_lines(vove::loads(R"({"notes": [{"kind": "official", "text": "o"}]})")); }),
            "KeyError: 'source'");
  // A known cik means that filings exist, so the advice is to set an identity. With only a ticker,
  // as in the next check, the line speaks of private companies instead. The 40 characters skipped
  // there are the opening that both lines share.
  EXPECT_EQ(rr::business_lines(Val(), vove::loads(R"({"cik": "42"})")),
            std::vector<std::string>{"(fill in) No SEC filings in this brief. Set an SEC User-Agent and run it again "
                                     "for the 10-K."});
  EXPECT_EQ(rr::business_lines(Val::dict(), vove::loads(R"({"ticker": "A"})"))[0].substr(40),
            "Private companies do not file with the SEC: use the company's own about, press and blog pages.");
  // Tickers given as one string are taken by character and cut to two, giving "X, Y". The dots
  // after the industry are trimmed before the sentence adds its own, and empty or null fields
  // print as n/a.
  const Val sec = vove::loads(R"({"tickers": "XYZ", "exchanges": null, "industry": "Software...", "hq": "",
      "fiscal_year_end": null, "name": "N", "annual": null, "quarterly": null, "proxy": null, "events": []})");
  EXPECT_EQ(vove::dumps(vove::strlist(rr::business_lines(sec, Val()))),
            R"(["- N (X, Y on ). Industry code: Software. Headquarters on file with the SEC: n/a. Fiscal year ends n/a.", )"
            R"("- (fill in) Two or three lines in your own words from Item 1, including the segment this team sits in."])");
  EXPECT_EQ(vove::dumps(vove::strlist(rr::news_lines(Val(), {}, 30))),
            R"(["(fill in) Nothing fetched. Check the company's newsroom and blog.", )"
            R"("- (fill in) What this news means for the team you'd join, in one line."])");
  // Only event 11 has the exact item 2.02; the others have a trailing blank and must not match. It
  // lies beyond the eight events that get printed, so the results line has to search the full
  // list.
  Val events = Val::list();
  for (int i = 1; i <= 12; ++i)
    events.l->push_back(vove::obj({{"filed", Val("d" + std::to_string(i))}, {"form", Val("8-K")},
                                   {"about", Val("a")}, {"url", Val("u")},
                                   {"items", i == 11 ? vove::loads("[\"2.02\"]") : vove::loads("[\"2.02 \"]")}}));
  Val with_events = vove::obj({{"events", events}});
  std::vector<rr::Post> posts(15, rr::Post{"t", "l", std::nullopt, Val()});
  // Day 0 is a set date and must print as 1970-01-01, not as undated.
  posts[0].day = 0;
  const std::vector<std::string> lines = rr::news_lines(with_events, posts, 30);
  // Eight of the 12 events, the results line, ten of the 15 posts and the closing fill-in line
  // make 20.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[7], "- d8 8-K: a u");
  EXPECT_EQ(lines[8], "- Latest results: the 8-K of d11 (item 2.02) carries the press release as an exhibit. Quote "
                      "revenue and growth from it, never from memory.");
  EXPECT_EQ(lines[9], "- 1970-01-01 None: t l");
  EXPECT_EQ(lines[10], "- undated None: t l");
  // Null events count as none, and the window is printed as given, even when negative.
  EXPECT_EQ(rr::news_lines(vove::obj({{"events", Val()}}), {}, -3)[0], "- No 8-K filings in the last -3 days.");
}

}  // namespace
