// The news tools' pure steps: the time reader, 8-K item numbers, feed
// parsing, mention and topic tagging, title keys, fingerprints, duplicate
// folding, selection and the seen state, the chart reader and price lines.
#include <gtest/gtest.h>

#include "runtime/datetime.h"
#include "runtime/digest.h"
#include "runtime/errors.h"
#include "runtime/json.h"
#include "tools/vevazizov/trading/news.h"

namespace {

namespace n = vevazizov::news;
using vove::Val;

// Feeds fixed text and hand-built items to the news functions and compares exact results, with no
// network or system clock involved. The parsers turn feed text into n::Item values, which hold a
// JSON object of fields and an optional UTC time in microseconds. Later steps work on those
// fields: tag writes touches and tags, dedupe joins touches, select writes new, and remember
// stores fingerprints in the seen state. The helpers item and dated build items for these steps
// directly, so a parser change does not disturb their tests. T supplies the times and dereferences
// its result unchecked, so its argument must be a valid ISO time.
long long T(const char* iso) { return *vove::fromiso_us(iso); }

// Results are UTC. An offset is taken off the clock time, so 12:00 at -0500 becomes 17:00, and a
// time without a zone is read as UTC already. Hour 24 is accepted and rolls over to midnight of
// the next day, and a bare date means its midnight.
TEST(NewsUnits, ParseTime) {
  struct Case {
    const char* text;
    std::optional<long long> want;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"yesterday", std::nullopt},
      {"Tue, 13 Oct 2026 12:00:00 -0500", T("2026-10-13T17:00:00")},
      {"Tue, 13 Oct 2026 12:00:00 GMT", T("2026-10-13T12:00:00")},
      {"13 Oct 2026 12:00:00 EDT", T("2026-10-13T16:00:00")},
      {"2026-10-13T12:00:00Z", T("2026-10-13T12:00:00")},
      {"2026-10-13T12:00:00", T("2026-10-13T12:00:00")},
      {"2026-10-13T12:00:00-04:00", T("2026-10-13T16:00:00")},
      {"2026-10-13T24:00:00", T("2026-10-14T00:00:00")},
      {" 2026-10-13 ", T("2026-10-13T00:00:00")},
  };
  // The text is added to the failure message because the whole table shares this one assertion.
  for (const Case& c : cases) EXPECT_EQ(n::parse_time(c.text), c.want) << c.text;
}

// The result keeps text order and repeats, so a caller that wants distinct numbers has to remove
// duplicates itself.
TEST(NewsUnits, ItemNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(n::item_numbers("items 2.02 and 9.01"), (V{"2.02", "9.01"}));
  // The match 1.2 uses up the 2, so the remaining .3 has no digit before its dot and 2.3 is not
  // reported.
  EXPECT_EQ(n::item_numbers("1.2.3"), (V{"1.2"}));
  // Digits are needed directly on both sides of the dot: a letter, a space or the end of the text
  // there gives no number.
  EXPECT_EQ(n::item_numbers("5.x 5. 7"), V{});
  EXPECT_EQ(n::item_numbers("2.02,2.02"), (V{"2.02", "2.02"}));
  EXPECT_EQ(n::item_numbers(""), V{});
}

TEST(NewsUnits, RssItems) {
  // A namespace prefix is accepted on a child such as a:title but not on the item element itself,
  // so five plain items minus none and one prefixed item give four results once a:item is skipped.
  std::string rss =
      "<rss xmlns:a='urn:a'><channel>"
      "<item><title>One</title><link>L1</link><guid> G1 </guid><pubDate>bad</pubDate></item>"
      "<item><a:title>Two</a:title><link>L2</link></item>"
      "<a:item><title>skipped</title></a:item>"
      "<item><title>Three</title><pubDate>2026-10-13T01:00:00Z</pubDate></item>"
      "<item><title>Three</title><pubDate>2026-10-13T02:00:00Z</pubDate></item>"
      "</channel></rss>";
  std::vector<n::Item> items = n::parse_rss(rss, "AAPL");
  // This must stop the test on a wrong count, since the lines below index up to items[3].
  ASSERT_EQ(items.size(), 4u);
  // The whole dump is compared, so key order counts too. The guid is trimmed before it goes into
  // the id, and an unreadable pubDate leaves a null time but does not drop the item.
  EXPECT_EQ(vove::dumps(items[0].fields),
            R"({"id": "rss:G1", "source": "Yahoo Finance", "kind": "headline", "ticker": "AAPL", "title": "One", )"
            R"("summary": "", "link": "L1", "time": null})");
  EXPECT_FALSE(items[0].time_us);
  // With no guid, the link takes its place in the id.
  EXPECT_EQ(vove::S(items[1].fields, "id"), "rss:L2");
  EXPECT_EQ(vove::S(items[1].fields, "title"), "Two");
  // Without guid and link the id is made of the title and the time text, so
  // two such items are not one item.
  EXPECT_EQ(vove::S(items[2].fields, "id"), "rss:three|2026-10-13T01:00:00Z");
  // Title and feed are equal here, so the one-hour difference in pubDate is what keeps the two
  // fingerprints apart.
  EXPECT_NE(n::fingerprint(items[2]), n::fingerprint(items[3]));
  EXPECT_EQ(items[2].time_us, T("2026-10-13T01:00:00"));

  // An empty body is an error that names the ticker, while well-formed XML without items, as in
  // the last check of this test, is simply an empty list.
  try {
    n::parse_rss("", "MSFT");
    FAIL();
  } catch (const n::NewsError& e) {
    EXPECT_STREQ(e.what(), "RSS for MSFT is not valid XML: no element found: line 1, column 0");
  }
  EXPECT_TRUE(n::parse_rss("<html><body/></html>", "X").empty());
}

TEST(NewsUnits, AtomEntries) {
  // The company block is passed separately so that one case can leave it out and show the ticker
  // used as the name.
  auto feed = [](const std::string& company, const std::string& entries) {
    return "<feed xmlns='http://www.w3.org/2005/Atom'>" + company + entries + "</feed>";
  };
  // The accession number and the updated time are the same in each entry, so the loop can check
  // one id and one time for the whole table.
  auto entry = [](const std::string& form, const std::string& items, const std::string& links) {
    return "<entry><content><accession-number>0001-26-1</accession-number><filing-type>" + form +
           "</filing-type><items-desc>" + items + "</items-desc></content>" + links +
           "<updated>2026-10-13T16:05:00-04:00</updated></entry>";
  };
  std::string co = "<company-info><conformed-name> Apple Inc. </conformed-name></company-info>";
  // Item 2.02 puts "earnings results" in the title and sets important. Item 9.01 adds nothing to
  // the title, and 6.01 has no wording of its own, so it appears by number. The last link element
  // decides: a then b gives b, and a last link without href leaves the field empty even though an
  // earlier one had a value.
  struct Case {
    std::string body;
    std::string title;
    bool important;
    std::string link;
  } cases[] = {
      {feed(co, entry("8-K", "items 2.02 and 9.01", "<link href='a'/>")), "Apple Inc. filed a 8-K: earnings results",
       true, "a"},
      {feed(co, entry("8-K", "9.01", "")), "Apple Inc. filed a 8-K", false, ""},
      {feed(co, entry("8-K", "6.01 1.01", "<link href='a'/><link rel='x'/>")),
       "Apple Inc. filed a 8-K: item 6.01, material agreement", false, ""},
      {feed("", entry("", "", "<link href='a'/><link href='b'/>")), "AAPL filed a ", false, "b"},
  };
  for (const Case& c : cases) {
    std::vector<n::Item> items = n::parse_sec_atom(c.body, "AAPL");
    ASSERT_EQ(items.size(), 1u) << c.body;
    EXPECT_EQ(vove::S(items[0].fields, "title"), c.title);
    EXPECT_EQ(vove::B(items[0].fields, "important"), c.important) << c.title;
    EXPECT_EQ(vove::S(items[0].fields, "link"), c.link) << c.title;
    EXPECT_EQ(vove::S(items[0].fields, "id"), "sec:0001-26-1");
    // 16:05 at -04:00 is 20:05 UTC.
    EXPECT_EQ(items[0].time_us, T("2026-10-13T20:05:00"));
  }
}

// The id comes from the title, even for filings, and no time is set, which tagging does not need
// here. The numbers land in the items field, where the 2.02 rule for filings finds them.
n::Item item(const std::string& kind, const std::string& ticker, const std::string& title,
             const std::string& summary = "", std::vector<std::string> numbers = {}) {
  n::Item it;
  it.fields = vove::obj({{"id", "rss:" + title}, {"kind", kind}, {"ticker", ticker}, {"title", title},
                         {"summary", summary}, {"items", vove::strlist(numbers)}});
  return it;
}

TEST(NewsUnits, MentionsAndTopics) {
  // BRK.B has a null name, so it can be found by its ticker forms alone. X is left off the list on
  // purpose: an item's own ticker counts as touched when it is watched, which would hide what the
  // text matched.
  n::WatchList watch = {{"AAPL", Val("Apple Inc")}, {"BRK.B", Val()}, {"IBM", Val("IBM")},
                        {"MS", Val("Morgan Stanley")}, {"KO", Val("Café Co")}};
  // In the last row "earn" ends the title and "ings" starts the summary. No earnings tag results,
  // so a word cannot form across the two fields.
  struct Case {
    std::string ticker, title, summary;
    std::string touches;
    std::string tags;
  } cases[] = {
      {"X", "AAPL rises", "", "[]", "[]"},                                // bare ticker is no mention
      {"X", "Shares (AAPL) rise", "", "[\"AAPL\"]", "[]"},
      {"X", "Buy $AAPL.", "", "[\"AAPL\"]", "[]"},
      {"X", "Buy $AAPLX", "", "[]", "[]"},
      {"X", "NASDAQ : AAPL and nyse:IBM", "", "[\"AAPL\"]", "[]"},       // lower-case exchange word
      {"X", "Apple Inc's quarter", "", "[\"AAPL\"]", "[]"},
      {"X", "Apple Inc\xE2\x80\x99s results", "", "[\"AAPL\"]", "[\"earnings\"]"},
      {"X", "apple inc", "", "[]", "[]"},                                // case-sensitive names
      {"X", "IBM beats", "", "[]", "[]"},                                // names of 3 are not used
      {"X", "Morgan-Stanley and Morgan\tStanley", "", "[\"MS\"]", "[]"},
      {"X", "Morgan  Stanley", "", "[]", "[]"},
      {"X", "(BRK.B) upgraded; price targets", "", "[\"BRK.B\"]", "[\"analyst\"]"},
      {"X", "Caf\xC3\xA9 Co", "", "[\"KO\"]", "[]"},
      {"AAPL", "CEO resignation", "eps lawsuit", "[\"AAPL\"]", "[\"earnings\", \"legal\", \"people\"]"},
      {"AAPL", "earn", "ings", "[\"AAPL\"]", "[]"},
  };
  std::vector<n::Item> items;
  // Each headline carries 2.02, yet rows without an earnings word expect no such tag, which shows
  // that item numbers do not tag headlines.
  for (const Case& c : cases) items.push_back(item("headline", c.ticker, c.title, c.summary, {"2.02"}));
  // Tagging changes the items in place, and their order is kept, so index i still matches
  // cases[i].
  n::tag(n::TRADER, items, watch);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(vove::dumps(vove::get(items[i].fields, "touches")), cases[i].touches) << cases[i].title;
    EXPECT_EQ(vove::dumps(vove::get(items[i].fields, "tags")), cases[i].tags) << cases[i].title;
  }

  // The day-trading table adds three topics; the plain word fed counts.
  std::vector<n::Item> day = {item("headline", "X", "fed speaks on tariffs; trading paused? FDA")};
  n::tag(n::DAY, day, watch);
  // Tags follow the order of the topic table, not of the text: "fed" comes first in the title but
  // macro is last here.
  EXPECT_EQ(vove::dumps(vove::get(day[0].fields, "tags")), R"(["halt", "regulatory", "macro"])");
  std::vector<n::Item> trader = {item("headline", "X", "fed speaks on tariffs")};
  n::tag(n::TRADER, trader, watch);
  EXPECT_EQ(vove::dumps(vove::get(trader[0].fields, "tags")), "[]");

  // The 2.02 rule is for filings only, and puts "earnings" first once.
  std::vector<n::Item> filings = {item("filing", "AAPL", "merger", "", {"2.02"}),
                                  item("filing", "AAPL", "results and merger", "", {"2.02"})};
  n::tag(n::TRADER, filings, watch);
  EXPECT_EQ(vove::dumps(vove::get(filings[0].fields, "tags")), R"(["earnings", "deal"])");
  EXPECT_EQ(vove::dumps(vove::get(filings[1].fields, "tags")), R"(["earnings", "deal"])");
}

TEST(NewsUnits, EscapesAndWords) {
  // A space turns into a class of one whitespace character or hyphen. That is why the name Morgan
  // Stanley matches Morgan-Stanley and the tab form above, but not two spaces.
  EXPECT_EQ(n::rx_escape("a b.c(d)/$"), "a[\\s-]b\\.c\\(d\\)\\/\\$");
  // Each multi-byte character shrinks to one byte: the no-break space to a blank, the accented
  // letter to an underscore, which a regex counts as a word character, and the curly quote to
  // \x01, which it does not.
  EXPECT_EQ(n::wordify("a\xC2\xA0\xC3\xA9\xE2\x80\x99"), std::string("a _\x01"));
  // Runs of punctuation and spaces become one blank and the ends are trimmed. Lower-casing covers
  // Greek and gives the last sigma of a word its final form.
  EXPECT_EQ(n::title_key("  Apple's Q3: \xCE\xA3\xCE\x91\xCE\xA3 -- beats!! "), "apple s q3 σας beats");
  // A title of punctuation alone has an empty key, which dedupe must not treat as a match between
  // two items.
  EXPECT_EQ(n::title_key("?!"), "");
  n::Item it = item("headline", "X", "t");
  it.fields.d->set("id", "rss:abc");
  // The fingerprint is the first 16 hex digits of the SHA-1 of the id, so changing how ids are
  // built makes stored seen entries stop matching.
  EXPECT_EQ(n::fingerprint(it), vove::sha1_hex("rss:abc").substr(0, 16));
}

// Touches are given directly, in place of a run of tag, and the time goes into time_us alone, with
// no time field.
n::Item dated(const std::string& id, const std::string& kind, const std::string& link, const std::string& title,
              std::optional<long long> t, std::vector<std::string> touches) {
  n::Item it;
  it.fields = vove::obj({{"id", id}, {"kind", kind}, {"link", link}, {"title", title},
                         {"touches", vove::strlist(touches)}});
  it.time_us = t;
  return it;
}

TEST(NewsUnits, Folding) {
  // day1 and day1b are 22 hours apart but share a UTC date, while day2 is only two hours after
  // day1 and falls on the next one. Title folding must therefore compare dates, not distance in
  // time.
  long long day1 = T("2026-10-13T23:00:00"), day1b = T("2026-10-13T01:00:00"), day2 = T("2026-10-14T01:00:00");
  std::vector<n::Item> in = {
      dated("rss:a", "headline", "L", "Big News", day1, {"MSFT"}),
      dated("rss:a", "headline", "", "other", day2, {"AAPL"}),           // same id
      dated("rss:b", "headline", "L", "x", day2, {"BRK.B", "MSFT"}),      // same link
      dated("rss:c", "headline", "", "big news!", day1b, {"BRK"}),        // title and UTC day
      dated("rss:d", "headline", "", "Big news", day2, {"Z"}),            // next UTC day: stays
      dated("rss:e", "headline", "", "?!", day2, {}),                     // empty title key: no fold
      dated("rss:f", "headline", "", "...", day2, {}),
      dated("sec:1", "filing", "S", "Co filed a 8-K", day1, {"KO"}),
      dated("sec:2", "filing", "S", "Co filed a 8-K", day1, {"KO"}),      // filings fold by id only
      dated("rss:g", "headline", "L", "y", day2, {}),
  };
  std::vector<n::Item> out = n::dedupe(in);
  std::vector<std::string> ids;
  for (const n::Item& it : out) ids.push_back(vove::S(it.fields, "id"));
  // The first item of a group survives at its place in the list: rss:b, rss:c and rss:g all go
  // into rss:a.
  EXPECT_EQ(ids, (std::vector<std::string>{"rss:a", "rss:d", "rss:e", "rss:f", "sec:1", "sec:2"}));
  // The survivor gets the union of the group's touches, sorted and without repeats. Z is absent
  // because rss:d was not folded.
  EXPECT_EQ(vove::dumps(vove::get(out[0].fields, "touches")), R"(["AAPL", "BRK", "BRK.B", "MSFT"])");
  // The input item shows the union as well, so the result shares its field object with the list
  // passed in.
  EXPECT_EQ(vove::dumps(vove::get(in[0].fields, "touches")), R"(["AAPL", "BRK", "BRK.B", "MSFT"])");
}

TEST(NewsUnits, SelectionAndSeenState) {
  long long now = T("2026-10-13T20:00:00");
  // A fresh list is built for each run because select leaves its new marks in the fields of the
  // items it is given.
  auto make = [&] {
    return std::vector<n::Item>{
        dated("rss:old", "headline", "", "", now - 3600000000LL * 49, {}),
        dated("rss:edge", "headline", "", "", now - 3600000000LL * 48, {}),
        dated("rss:seen", "headline", "", "", now - 60000000LL, {}),
        dated("rss:undated", "headline", "", "", std::nullopt, {}),
        dated("rss:future", "headline", "", "", now + 660000000LL, {}),
        dated("rss:soon", "headline", "", "", now + 600000000LL, {}),
    };
  };
  n::Item seen_one = make()[2];
  // 2,592,000,000,000 microseconds are 30 days, the age at which a seen stamp expires. The two
  // made-up fingerprints sit exactly at that limit and one microsecond past it.
  long long limit = now - 2592000000000LL;
  Val state = vove::obj({{"last_check", "x"}, {"keep", 1},
                         {"seen", vove::obj({{n::fingerprint(seen_one), "2026-10-13T19:00:00+00:00"},
                                             {"aaaaaaaaaaaaaaaa", vove::iso_utc(limit)},
                                             {"bbbbbbbbbbbbbbbb", vove::iso_utc(limit - 1)}})}});
  auto ids = [](const std::vector<n::Item>& v) {
    std::vector<std::string> out;
    for (const n::Item& it : v) out.push_back(vove::S(it.fields, "id"));
    return out;
  };
  std::vector<n::Item> items = make();
  // With a 48-hour window the item exactly 48 hours old stays and the 49-hour one goes. The order
  // is newest first, and the undated item ranks below +10 minutes and, in the next call, above -1
  // minute, as if dated now.
  EXPECT_EQ(ids(n::select(n::TRADER, items, state, now, 48 * 3600000000LL, false)),
            (std::vector<std::string>{"rss:future", "rss:soon", "rss:undated", "rss:edge"}));
  // An item outside the window gets no mark at all, while the seen one is marked false even though
  // this call leaves it out of the result.
  EXPECT_FALSE(vove::has(items[0].fields, "new"));
  EXPECT_EQ(vove::dumps(vove::get(items[2].fields, "new")), "false");
  items = make();
  // This call also returns the seen item, but drops the one 11 minutes ahead and keeps the one
  // exactly 10 minutes ahead.
  EXPECT_EQ(ids(n::select(n::DAY, items, state, now, 48 * 3600000000LL, true)),
            (std::vector<std::string>{"rss:soon", "rss:undated", "rss:seen", "rss:edge"}));
  EXPECT_FALSE(vove::has(items[4].fields, "new"));

  // The whole list is passed, not the selection, so items that were filtered out are recorded too.
  n::remember(items, state, now);
  Val seen = vove::get(state, "seen");
  // Six items, one of them already stored, plus the stamp at the limit make seven.
  EXPECT_EQ(seen.d->size(), 7u);  // the stamp at the limit stays, the older one goes; every item recorded
  EXPECT_TRUE(seen.d->has("aaaaaaaaaaaaaaaa"));
  EXPECT_FALSE(seen.d->has("bbbbbbbbbbbbbbbb"));
  // A known fingerprint keeps its earlier stamp and is not moved to now.
  EXPECT_EQ(vove::S(seen, n::fingerprint(seen_one)), "2026-10-13T19:00:00+00:00");
  EXPECT_EQ(state.d->items[0].first, "last_check");
  EXPECT_EQ(vove::S(state, "last_check"), "2026-10-13T20:00:00+00:00");

  // A "seen" that is not an object: everything is new, and it is replaced.
  Val odd = vove::obj({{"seen", 5}});
  items = make();
  // A window of zero leaves the two future items and the undated one.
  EXPECT_EQ(n::select(n::TRADER, items, odd, now, 0, false).size(), 3u);
  n::remember(items, odd, now);
  EXPECT_EQ(vove::get(odd, "seen").d->size(), 6u);
}

TEST(NewsUnits, ChartsAndPriceLines) {
  auto chart = [](const std::string& meta) { return R"({"chart": {"result": [{"meta": )" + meta + "}]}}"; };
  // A zero chartPreviousClose is passed over for previousClose. 1234.5 against 1200 is up 2.875
  // percent, stored as 2.88, and the epoch seconds are scaled to microseconds.
  n::Move m = n::parse_chart(
      chart(R"({"regularMarketPrice": 1234.5, "chartPreviousClose": 0, "previousClose": 1200, "regularMarketTime": 1783953000})"),
      "BRK.B");
  EXPECT_EQ(m.price, 1234.5);
  EXPECT_EQ(m.prev_close, 1200);
  EXPECT_EQ(m.pct, 2.88);
  EXPECT_EQ(m.time_us, 1783953000000000LL);
  // The threshold equals the move, so MOVING is given at the limit and not just above it.
  EXPECT_EQ(n::render_moves({m}, 2.88), std::vector<std::string>{
                                            "BRK.B  1,234.50 +2.88% vs yesterday's close 1,200.00 at 10:30 ET  MOVING"});
  n::Move zero = n::parse_chart(chart(R"({"regularMarketPrice": 100, "previousClose": 100})"), "A");
  // A fall of 0.004 percent rounds to zero but keeps its minus sign. With no market time, the line
  // has no "at" part.
  n::Move tiny = n::parse_chart(chart(R"({"regularMarketPrice": 99.996, "previousClose": 100})"), "A");
  EXPECT_EQ(n::render_moves({zero, tiny}, 3),
            (std::vector<std::string>{"A      100.00 +0.00% vs yesterday's close 100.00  ",
                                      "A      100.00 -0.00% vs yesterday's close 100.00  "}));
  // Winter time in New York is five hours behind.
  EXPECT_EQ(n::et_hm(T("2026-01-13T14:30:00")), "2026-01-13 09:30 ET");
  EXPECT_EQ(n::et_hm(T("2026-07-13T14:30:00")), "2026-07-13 10:30 ET");
  // A time out of range is no time.
  EXPECT_FALSE(n::parse_chart(chart(R"({"regularMarketPrice": 1, "previousClose": 1, "regularMarketTime": 1e300})"), "A")
                   .time_us);

  // The first three bodies lack a usable meta object. The others have one, but a price or previous
  // close that is zero, missing or not a number.
  struct Bad {
    std::string body;
    std::string what;
  } bad[] = {
      {"<html>", "chart for A is not usable"},
      {R"({"chart": {"result": []}})", "chart for A is not usable"},
      {R"({"chart": {"result": [{}]}})", "chart for A is not usable"},
      {chart(R"({"regularMarketPrice": 0, "previousClose": 1})"), "chart for A has no price"},
      {chart(R"({"regularMarketPrice": 1})"), "chart for A has no price"},
      {chart(R"({"regularMarketPrice": "nan", "previousClose": 1})"), "chart for A has no price"},
  };
  for (const Bad& b : bad) {
    try {
      n::parse_chart(b.body, "A");
      ADD_FAILURE() << b.body;
    } catch (const n::NewsError& e) {
      EXPECT_EQ(e.what(), b.what) << b.body;
    }
  }
  // A meta that is an array raises the runtime's own error type.
  EXPECT_THROW(n::parse_chart(chart("[1]"), "A"), vove::PyErr);
  // The ticker is percent-encoded within the path: the space becomes %20, not a plus, and the
  // ampersand %26.
  EXPECT_EQ(n::chart_url("h", "A B&C"), "https://h/v8/finance/chart/A%20B%26C?range=1d&interval=5m");
}

}  // namespace
