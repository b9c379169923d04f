// The 13F tool's pure steps in tables: URL texts and saved-answer names, the
// strict UTF-8 reader, CIKs, filing choice, value multipliers, ticker forms,
// the name index, OpenFIGI answers, folding, combining, the diff and the
// copy weights.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/xml.h"
#include "tools/vevazizov/trading/rovodaz.h"

namespace {

namespace r = vevazizov::trader_rovodaz;
using vove::Val;

// Runs f and hands back the exception text, so one comparison checks both that it threw and what
// it said. The fallback text makes a call that should have failed show up as a mismatch. Only
// std::exception types are caught; anything else ends the test.
std::string err_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(RovodazUnits, UrlTextsAndSavedNames) {
  // Quoting works on bytes: the two bytes of the accented letter become two escapes, while the
  // slash and the tilde stay and a space becomes %20, not a plus.
  EXPECT_EQ(r::quote("A&B C/\xC3\xA9~"), "A%26B%20C/%C3%A9~");
  // Hex digits may be lower case. Malformed escapes (%zz) and cut-off ones (%4) pass through
  // unchanged instead of failing.
  EXPECT_EQ(r::unquote_plus("a+b%2fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(r::query_first("x=&keysTyped=a%20b&keysTyped=c", "keysTyped"), "a b");
  r::Fetcher f;
  f.offline_dir = "off/";
  struct Case {
    std::string url, path;
  } cases[] = {
      {r::search_url() + r::quote("Acme Capital"), "off/search-acme-capital.json"},
      {r::search_url() + r::quote("&&"), "off/search-.json"},
      {"https://example.test", "off/index"},
      {"https://example.test/a/b.json?x=1#f", "off/b.json"},
      {r::archive_url(Val("0001067983"), "0000950123-26-000003") + "index.json", "off/000095012326000003/index.json"},
      {r::submissions_url() + "0001067983.json", "off/CIK0001067983.json"},
  };
  // Search terms become lower-case slugs, so "&&" leaves an empty one. A URL without a path maps
  // to "index", and query and fragment are dropped. A filing's index.json goes into a folder named
  // after the accession without dashes; otherwise the files of different filings would collide.
  for (const Case& c : cases) EXPECT_EQ(f.local_path(c.url), c.path) << c.url;
  EXPECT_EQ(r::archive_url(Val(0), "1-2"), "https://www.sec.gov/Archives/edgar/data/0/12/");
}

TEST(RovodazUnits, StrictJsonBytes) {
  struct Case {
    std::string bytes, what;
  } cases[] = {
      {"\xC3\x28", "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte"},
      {"\xE4\xB8", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"\xF0\x90\x80", "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
      {"\xFF", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"\xED\xA0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"[\"a\", \xE2\x82", "'utf-8' codec can't decode bytes in position 6-7: unexpected end of data"},
      {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
  };
  // The message depends on the fault: a wrong following byte blames the lead byte alone, while
  // input that ends too early names the whole partial range. ED A0 80 encodes a surrogate and is
  // refused at its first byte. Positions count from the start of the text: six bytes precede E2,
  // hence 6-7.
  for (const Case& c : cases) EXPECT_EQ(err_of([&] { r::loads_bytes(c.bytes); }), c.what);
  EXPECT_EQ(vove::dumps(r::loads_bytes("{\"a\": \"\xC3\xA9\"}")), "{\"a\": \"\\u00e9\"}");
}

TEST(RovodazUnits, CiksFilingsAndChoice) {
  // Text or number, padded or not, with a prefix or blanks around it: each form must give the same
  // ten digits, since saved-answer names and index lookups use that form.
  for (const Val& v : {Val("0001067983"), Val("1067983"), Val(1067983), Val("CIK 1067983"), Val(" 1067983 ")})
    EXPECT_EQ(r::cik10(v), "0001067983");
  // Padding never shortens: eleven digits come back whole rather than cut to ten.
  EXPECT_EQ(r::cik10(Val("12345678901")), "12345678901");
  EXPECT_EQ(err_of([] { r::cik10(Val("")); }), "not a CIK: ''");
  EXPECT_EQ(err_of([] { r::cik10(Val()); }), "not a CIK: None");

  // The columns run in parallel, so one filing is the same position in each. a4 and a5 tie on both
  // dates, and a3 is an amendment filed after them.
  Val subs = vove::loads(R"({"filings": {"recent": {
      "form": ["10-K", "13F-HR", "SC 13G", "13F-HR/A", "13F-HR", "13F-HR"],
      "accessionNumber": ["a0", "a1", "a2", "a3", "a4", "a5"],
      "filingDate": ["2026-01-01", "2026-08-14", "x", "2026-11-20", "2026-11-14", "2026-11-14"],
      "reportDate": ["", "2026-06-30", "", "2026-09-30", "2026-09-30", "2026-09-30"]}}})");
  std::vector<Val> rows = r::list_filings(subs);
  std::vector<std::string> acc;
  for (const Val& row : rows) acc.push_back(vove::S(row, "accession"));
  // Newest filing date first. On the tie a5 precedes a4, although it stands later in the input.
  // The 10-K and the SC 13G are dropped.
  EXPECT_EQ(acc, (std::vector<std::string>{"a3", "a5", "a4", "a1"}));
  // The input has no column for this field at all, which gives empty text and not an error.
  EXPECT_EQ(vove::S(rows[0], "primary"), "");
  // With no period, accession or upper bound given, the newest original wins: a3 is newer but is
  // an amendment, so a5 is chosen and a3 is returned beside it.
  auto [chosen, amends] = r::pick_filing(rows, "", "", "");
  EXPECT_EQ(vove::S(chosen, "accession"), "a5");
  ASSERT_EQ(amends.size(), 1u);
  // The last argument is a strict upper bound on the report date: with 2026-09-30 the filings for
  // that very quarter drop out and a1, for June, is left. With 2026-06-30 nothing remains.
  EXPECT_EQ(vove::S(r::pick_filing(rows, "", "", "2026-09-30").first, "accession"), "a1");
  // An amendment can be chosen by naming its accession, and then no amendments are listed beside
  // it.
  EXPECT_EQ(r::pick_filing(rows, "", "a3", "").second.size(), 0u);
  EXPECT_EQ(err_of([&] { r::pick_filing(rows, "2026-03-31", "", ""); }), "no 13F-HR found for period 2026-03-31");
  EXPECT_EQ(err_of([&] { r::pick_filing(rows, "", "", "2026-06-30"); }), "no 13F-HR found");
  EXPECT_EQ(err_of([&] { r::pick_filing(rows, "", "zz", ""); }), "accession zz is not in this filer's 13F list");
  // Here a column is present but shorter than "form". That fails instead of yielding a filing with
  // a blank date.
  Val short_dates = vove::loads(R"({"filings": {"recent": {"form": ["13F-HR"], "accessionNumber": ["a"], "filingDate": []}}})");
  EXPECT_EQ(err_of([&] { r::list_filings(short_dates); }), "list index out of range");

  auto index = [](const char* names) {
    return vove::loads(std::string(R"({"directory": {"item": [)") + names + "]}}");
  };
  // A name that looks like an information table beats an earlier XML file. Without such a name the
  // first XML other than the cover document is taken, as with holdings.xml next.
  EXPECT_EQ(r::info_table_name(index(R"({"name": "primary_doc.xml"}, {"name": "other.xml"}, {"name": "form13fInfoTable.xml"})")),
            "form13fInfoTable.xml");
  EXPECT_EQ(r::info_table_name(index(R"({"name": "holdings.xml"}, {"name": "positions.xml"})")), "holdings.xml");
  // The cover document is recognised in any letter case, so no candidate is left here. The message
  // lists all the files, including those that were passed over.
  EXPECT_EQ(err_of([&] { r::info_table_name(index(R"({"name": "Primary_Doc.XML"}, {"name": "a.txt"})")); }),
            "no information table XML in this filing (files: Primary_Doc.XML, a.txt). Filings before mid 2013 are "
            "plain text and are not supported.");
}

TEST(RovodazUnits, TablesAndMultipliers) {
  struct M {
    Val filed;
    int want;
  } ms[] = {{Val("2023-01-02"), 1000}, {Val("2023-01-03"), 1}, {Val("2022-01-05T10:00"), 1000}, {Val("2022-1-5T10:00"), 1},
            {Val("2020-02-29"), 1000}, {Val("1900-02-29"), 1},  {Val("2022-02-30"), 1},
            {Val("0000-01-01"), 1},    {Val(""), 1},           {Val(20220101), 1},
            {Val("2022-12-31 extra"), 1000}};
  // Filings before 2023-01-03 give values in thousands, later ones in dollars. Only the leading
  // ten characters must form a real calendar date: "2022-01-05T10:00" counts, while "2022-1-5T1"
  // does not. Impossible dates, year zero, empty text and plain numbers fall back to 1, so a
  // doubtful date never scales amounts up.
  for (const M& m : ms) EXPECT_EQ(r::value_multiplier(m.filed), m.want) << vove::repr(m.filed);

  // One row has prefixed tags and the other has none, since matching goes by local name. The first
  // value element is empty and must be passed over for the second, and the share fields sit one
  // level deeper than the rest.
  std::string table =
      "<t xmlns:n='urn:13f'><n:infoTable><n:nameOfIssuer>Acme</n:nameOfIssuer><n:cusip>abc123456</n:cusip>"
      "<n:value></n:value><n:value> 1,234 </n:value><w><n:sshPrnamt>10</n:sshPrnamt><n:sshPrnamtType>prn"
      "</n:sshPrnamtType></w><n:putCall>call</n:putCall><n:otherManager>m1</n:otherManager></n:infoTable>"
      "<infoTable><cusip>X</cusip></infoTable></t>";
  std::vector<Val> rows = r::parse_info_table(table, 1000);
  ASSERT_EQ(rows.size(), 2u);
  // 1,234 loses its comma and blanks and is multiplied by 1000, giving 1234000; the share count is
  // not scaled. CUSIP, share type and put/call come out in upper case.
  EXPECT_EQ(vove::dumps(rows[0]), R"({"issuer": "Acme", "title": "", "cusip": "ABC123456", "figi": "", )"
                                  R"("value": 1234000.0, "shares": 10.0, "share_type": "PRN", "put_call": "CALL", )"
                                  R"("manager": "m1"})");
  // A row without a share type counts as ordinary shares, which matters later because copy_weights
  // skips PRN rows.
  EXPECT_EQ(vove::dumps(rows[1].d->at("share_type")), "\"SH\"");
  struct Bad {
    std::string xml, what;
  } bad[] = {
      {"<t><infoTable><nameOfIssuer>A</nameOfIssuer><value>abc</value></infoTable></t>", "bad number in row for A"},
      {"<t><infoTable><value>1.2.3</value></infoTable></t>", "bad number in row for None"},
      // Non-finite amounts would turn every weight into nonsense.
      {"<t><infoTable><nameOfIssuer>B</nameOfIssuer><value>nan</value></infoTable></t>",
       "bad number in the information table for B: 'nan'"},
      {"<t><infoTable><nameOfIssuer>C</nameOfIssuer><sshPrnamt>-inf</sshPrnamt></infoTable></t>",
       "bad number in the information table for C: '-inf'"},
      {"<t/>", "no infoTable rows found. Is this a 13F information table?"},
      {"<t>", "information table is not valid XML: no element found: line 1, column 3"},
  };
  // Text that is no number and text that parses to a non-finite number have separate messages; the
  // second also quotes the text. A row without an issuer is reported as None.
  for (const Bad& b : bad) EXPECT_EQ(err_of([&] { r::parse_info_table(b.xml, 1); }), b.what);
  // The first non-empty element of each name wins, at any depth: "First" beats "Second", and the
  // empty total gives way to the nested 5.
  Val cover = r::parse_cover("<c><name>First</name><name>Second</name><tableValueTotal/><x><tableValueTotal>5</tableValueTotal></x></c>");
  EXPECT_EQ(vove::dumps(cover), R"({"name": "First", "tableValueTotal": "5"})");
  // A cover page that cannot be parsed gives an empty object, whereas a broken information table
  // is an error.
  EXPECT_EQ(vove::dumps(r::parse_cover("not xml")), "{}");
}

// Tables of several megabytes are read a slice of rows at a time; whatever
// their shape, the rows and the errors are those of reading them whole.
std::string big_row(size_t i, const std::string& p, const std::string& value = "") {
  // Every field derives from i, so a row out of place or lost at a slice border changes the
  // output. The generated value runs from 1 to 1000, the share count from 0 to 49. The escaped
  // ampersand checks that entities are decoded, and p is the tag prefix including its colon, or
  // empty.
  std::string n = std::to_string(i);
  return "<" + p + "infoTable><" + p + "nameOfIssuer>Issuer " + n + " &amp; Co</" + p + "nameOfIssuer><" + p +
         "titleOfClass>COM</" + p + "titleOfClass><" + p + "cusip>" + n + "a</" + p + "cusip><" + p + "value>" +
         (value.empty() ? std::to_string(i * 7 % 1000 + 1) : value) + "</" + p + "value><" + p + "shrsOrPrnAmt><" + p +
         "sshPrnamt>" + std::to_string(i % 50) + "</" + p + "sshPrnamt><" + p + "sshPrnamtType>SH</" + p +
         "sshPrnamtType></" + p + "shrsOrPrnAmt><" + p + "votingAuthority><" + p + "Sole>1</" + p + "Sole></" + p +
         "votingAuthority></" + p + "infoTable>\n";
}

TEST(RovodazUnits, LargeTablesReadInSlices) {
  const std::string decl = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The quoted ">" in the attribute is legal XML. A search for the first ">" would end the root
  // tag too early.
  const std::string root = "<ns1:informationTable a=\"x>y\" xmlns:ns1=\"urn:13f\">\n";
  const size_t n = 24000;  // about 9 MB
  std::string body, expected;
  for (size_t i = 0; i < n; ++i) {
    std::string row = big_row(i, "ns1:");
    body += row;
    // Each row is parsed alone in a tiny document, so the expected text does not depend on reading
    // in slices.
    std::vector<Val> one = r::parse_info_table(decl + root + row + "</ns1:informationTable>", 1000);
    expected += vove::dumps(one.at(0)) + "\n";
  }
  // Guards the test itself: if the rows ever became shorter, the document might no longer be large
  // enough to be sliced and the comparison would prove little.
  ASSERT_GT(body.size(), 8u << 20);
  auto dump_rows = [](const std::vector<Val>& rows) {
    std::string s;
    for (const Val& v : rows) s += vove::dumps(v) + "\n";
    return s;
  };
  // The shapes vary what a slicer could trip over: a blank inside the closing root tag with
  // trailing newlines, a row end tag hidden in a comment, rows below a wrapper element, and tags
  // with neither prefix nor declaration.
  struct Shape {
    const char* name;
    std::string doc;
  } shapes[] = {
      {"slices", decl + root + body + "</ns1:informationTable >\n\n"},
      {"a comment: read whole", decl + root + "<!-- </ns1:infoTable> -->" + body + "</ns1:informationTable>"},
      {"rows one level down", decl + root + "<ns1:w>" + body + "</ns1:w></ns1:informationTable>"},
      {"no declaration, default namespace", "<informationTable xmlns=\"urn:13f\">" + [&] {
         std::string plain;
         for (size_t i = 0; i < n; ++i) plain += big_row(i, "");
         return plain;
       }() + "</informationTable>"},
  };
  for (const Shape& s : shapes) EXPECT_EQ(dump_rows(r::parse_info_table(s.doc, 1000)), expected) << s.name;

  // A declared single-byte encoding holds for every slice.
  std::string last = big_row(n, "ns1:");
  // The leading ">" in the search matters: a plain search for "Issuer" would hit the tag name
  // nameOfIssuer first. The byte E9 alone is not valid UTF-8, so this last row reads properly only
  // if the encoding declared at the top still applies there.
  last.replace(last.find(">Issuer") + 1, 6, "Issu\xE9r");
  std::string latin = "<?xml version='1.0' encoding='ISO-8859-1'?>" + root + body + last + "</ns1:informationTable>";
  EXPECT_EQ(vove::S(r::parse_info_table(latin, 1).back(), "issuer"), "Issu\xC3\xA9r 24000 & Co");

  // Errors: the whole text's parse error first, then the first bad row.
  std::string broken = decl + root + big_row(0, "ns1:", "nan") + body + "<ns1:infoTable></ns1:x></ns1:informationTable>";
  // The text is bad twice: the first row holds "nan" and the very end has a mismatched closing
  // tag. The syntax error must win although it comes last, with the position counted over the
  // whole text and not within a slice.
  std::string whole_error;
  try {
    vove::xml::fromstring(broken);
  } catch (const vove::xml::ParseError& e) {
    whole_error = e.what();
  }
  // Without this check, a parser that accepted the text would leave an empty message to compare
  // with.
  ASSERT_FALSE(whole_error.empty());
  EXPECT_EQ(err_of([&] { r::parse_info_table(broken, 1); }), "information table is not valid XML: " + whole_error);
  // Two bad rows follow the good ones; the earlier, "inf" for issuer 1, is the one reported.
  std::string late_nan = decl + root + body + big_row(1, "ns1:", "inf") + big_row(2, "ns1:", "nan") +
                         "</ns1:informationTable>";
  EXPECT_EQ(err_of([&] { r::parse_info_table(late_nan, 1); }),
            "bad number in the information table for Issuer 1 & Co: 'inf'");
}

TEST(RovodazUnits, TickersAndNames) {
  struct T {
    const char *in, *out;
  } ts[] = {{" brk-b ", "BRK.B"}, {"BRK/B", "BRK.B"}, {"BRK B", "BRK.B"}, {"BAC-PL", "BAC-PL"},
            {"ABC-DEF", "ABC-DEF"}, {"XYZ-WS", "XYZ-WS"}, {"GOOGL", "GOOGL"}};
  // Input is trimmed and put in upper case. A dash, slash or blank before a single letter becomes
  // a dot, as a share class; longer suffixes such as PL or WS keep their dash.
  for (const T& t : ts) EXPECT_EQ(r::norm_ticker(t.in), t.out) << t.in;
  struct C {
    const char* title;
    const char* letter;
  } cs[] = {{"CL A", "A"}, {"CLASS B", "B"}, {"COM CL A", "A"}, {"SER C", "C"}, {"cl b", "B"}, {"CLB", "B"},
            {"SERIES A PFD", "A"}, {"CL AB", nullptr}, {"CL-A", nullptr}, {"COM", nullptr}};
  // The letter must stand alone after the class or series word, with a blank or nothing between:
  // "CLB" gives B, while "CL AB" and "CL-A" give none.
  for (const C& c : cs) EXPECT_EQ(r::class_letter(c.title), c.letter ? std::optional<std::string>(c.letter) : std::nullopt) << c.title;
  struct P {
    const char *issuer, *title, *out;
  } ps[] = {{"APPLE INC", nullptr, "Apple"}, {"BANK OF AMERICA CORP", nullptr, "Bank of America"},
            {"THE TRAVELERS COMPANIES INC", nullptr, "The Travelers Companies"},
            {"x", "Meta Platforms, Inc.", "Meta Platforms"}, {"3M CO", nullptr, "3m"}, {"FOO CO INC", nullptr, "Foo"},
            {"ACME CORP /DE/", "", "Acme"}};
  // A non-empty title takes precedence over the issuer, and an empty one counts as absent. Legal
  // endings are removed repeatedly, so "FOO CO INC" loses both, but "Companies" stays.
  // Lower-casing turns 3M into "3m".
  for (const P& p : ps)
    EXPECT_EQ(r::pretty_name(p.issuer, p.title ? std::optional<std::string>(p.title) : std::nullopt), p.out);
  EXPECT_EQ(r::name_keys("AT&T Inc.").first, "ATT");
  // The second key holds the words in alphabetical order after abbreviations are expanded and the
  // legal ending and state mark removed, so names that differ only in word order meet.
  EXPECT_EQ(r::name_keys("AMERN INTL GRP INC /NY/").second, "AMERICAN GROUP INTERNATIONAL");

  r::TickerIndex ix(r::load_company_tickers(vove::loads(R"([
      {"cik_str": 1067983, "ticker": "BRK-B", "title": "Berkshire Hathaway Inc"},
      {"cik_str": 1067983, "ticker": "BRK-A", "title": "ignored"},
      {"cik_str": 1, "ticker": "FOXA", "title": "Fox Corp"}, {"cik_str": 1, "ticker": "FOX", "title": "Fox Corp"},
      {"cik_str": 2, "ticker": "GOOGL", "title": "Alphabet Inc."}, {"cik_str": 2, "ticker": "GOOG", "title": "x"},
      {"cik_str": 3, "ticker": "ABC", "title": "Same Name Holdings"}, {"cik_str": 4, "ticker": "ABD", "title": "Same Name Holdings"},
      {"cik_str": 5, "ticker": "XYZ-WS", "title": "Xyz"}, {"cik_str": 5, "ticker": "XYZ-U", "title": "Xyz"}])")));
  // The trailing DEL prevents an exact match, but the listed name is a prefix of this one. Swapped
  // words are found through the sorted key instead, and a name shared by two CIKs gives no match
  // at all.
  EXPECT_EQ(ix.match_cik("BERKSHIRE HATHAWAY INC DEL"), std::make_pair(std::optional<std::string>("0001067983"), std::string("name-prefix")));
  EXPECT_EQ(ix.match_cik("HATHAWAY BERKSHIRE").second, "name");
  EXPECT_EQ(ix.match_cik("SAME NAME HLDGS").second, "");
  // The second value tells whether the ticker needs checking. BRK.B carries the class letter and
  // is certain. FOXA and GOOGL are merely the first listed for their CIK, so they are flagged;
  // GOOGL is in fact returned for a class C title. An unknown CIK gives no ticker, flagged too.
  EXPECT_EQ(ix.ticker_for("0001067983", "CL B"), std::make_pair(std::optional<std::string>("BRK.B"), false));
  EXPECT_EQ(ix.ticker_for("0000000001", "CL A"), std::make_pair(std::optional<std::string>("FOXA"), true));
  EXPECT_EQ(ix.ticker_for("0000000002", "CAP STK CL C"), std::make_pair(std::optional<std::string>("GOOGL"), true));
  EXPECT_EQ(ix.ticker_for("0000000005", ""), std::make_pair(std::optional<std::string>("XYZ-WS"), true));
  EXPECT_EQ(ix.ticker_for("0000000009", ""), std::make_pair(std::optional<std::string>(), true));

  std::map<std::string, std::string> figi = r::parse_figi(
      {"C1", "C2", "C3", "C4"}, vove::loads(R"([{"data": [{"marketSector": "Corp", "ticker": "ABC 5 01/01/30"},
          {"marketSector": "Equity", "ticker": "abc"}]}, {"warning": "none"}, {"data": [{"marketSector": "Govt", "ticker": 12}]},
          {"data": [{"marketSector": "Equity", "ticker": null}, {"marketSector": "Equity", "ticker": "Z"}]}, {"data": [{"ticker": "EXTRA"}]}])"));
  // Answers pair with CUSIPs by position. C1 takes the Equity entry over the earlier Corp one; C3
  // has no Equity entry, so its first entry serves and the number becomes text. C2 has only a
  // warning, and C4's first Equity ticker is null with no later one tried, so both are absent. The
  // fifth answer has no CUSIP and is ignored.
  EXPECT_EQ(figi, (std::map<std::string, std::string>{{"C1", "ABC"}, {"C3", "12"}}));
}

Val pos(const char* cusip, double value, const char* ticker, double pct, const char* type = "SH", const char* pc = "",
        bool check = false) {
  // The share count is always a tenth of the value, and a null ticker pointer becomes a null
  // value, the state copy_weights reports as having no ticker.
  return vove::obj({{"issuer", std::string("Issuer ") + cusip}, {"title", "COM"}, {"cusip", cusip}, {"put_call", pc},
                    {"share_type", type}, {"value", value}, {"shares", value / 10}, {"rows", 1},
                    {"pct_of_13f", pct}, {"ticker", ticker ? Val(ticker) : Val()}, {"ticker_check", check},
                    {"name", ""}});
}

// The prefix search goes through a sorted index; its answers are those of
// looking at every key in turn, as here, on names built to share prefixes.
std::pair<std::optional<std::string>, std::string> match_by_scan(const r::TickerIndex& ix, const std::string& issuer) {
  auto [exact, sorted] = r::name_keys(issuer);
  if (exact.empty()) return {std::nullopt, ""};
  auto e = ix.name_pos.find(exact);
  // A name that belongs to several CIKs is not an answer here; the search goes on to the sorted
  // key and then to prefixes.
  if (e != ix.name_pos.end() && ix.names[e->second].second.size() == 1)
    return {*ix.names[e->second].second.begin(), "name"};
  auto so = ix.sorted_names.find(sorted);
  if (so != ix.sorted_names.end() && so->second.size() == 1) return {*so->second.begin(), "name"};
  std::vector<std::pair<size_t, std::string>> cands;
  // Either name may be the prefix of the other, with no regard to word borders. The minimum of
  // eight characters applies to the listed key, not to the issuer, and keys shared by several CIKs
  // are left out.
  for (const auto& [key, ciks] : ix.names)
    if (key.size() >= 8 && ciks.size() == 1 &&
        (exact.compare(0, key.size(), key) == 0 || key.compare(0, exact.size(), exact) == 0))
      cands.emplace_back(key.size(), *ciks.begin());
  if (cands.empty()) return {std::nullopt, ""};
  std::sort(cands.begin(), cands.end(), std::greater<>());
  // The longest key wins only if it is strictly longer than the runner-up. Two candidates of equal
  // length leave the match undecided.
  if (cands.size() == 1 || cands[0].first > cands[1].first) return {cands[0].second, "name-prefix"};
  return {std::nullopt, ""};
}

TEST(RovodazUnits, PrefixMatchingAgreesWithAScan) {
  // Several words begin with another word in the list (AB and ABC, HOLD and HOLDINGS), which
  // yields names that share prefixes within a word. The random index below is taken modulo 16, the
  // number of words here.
  static constexpr const char* WORDS[] = {"AB", "ABC", "ACME", "ACMEX", "HOLD", "HOLDINGS", "NORTH", "NORTHERN",
                                          "TECH", "BANK", "GROUP", "INC", "CORP", "DEL", "NEW", "Z"};
  // The fixed seed gives the same names on each run, so the outcome counts at the end cannot vary
  // by chance.
  std::mt19937 rnd(7);
  auto name = [&] {
    std::string s;
    for (int k = 0, n = 1 + static_cast<int>(rnd() % 4); k < n; ++k) s += std::string(k ? " " : "") + WORDS[rnd() % 16];
    return s;
  };
  std::string list = "[";
  // CIKs repeat after 550 entries, so the last fifty tickers belong to filers already listed,
  // under a newly drawn title.
  for (int i = 0; i < 600; ++i)
    list += std::string(i ? ", " : "") + "{\"cik_str\": " + std::to_string(1000 + i % 550) + ", \"ticker\": \"T" +
            std::to_string(i) + "\", \"title\": \"" + name() + "\"}";
  r::TickerIndex ix(r::load_company_tickers(vove::loads(list + "]")));
  std::map<std::string, int> how;
  for (int i = 0; i < 4000; ++i) {
    std::string issuer = name();
    auto got = ix.match_cik(issuer);
    ASSERT_EQ(got, match_by_scan(ix, issuer)) << issuer;
    ++how[got.second];
  }
  // The names do reach every outcome.
  EXPECT_GT(how["name"], 100);
  EXPECT_GT(how["name-prefix"], 100);
  EXPECT_GT(how[""], 100);
}

TEST(RovodazUnits, FoldingCombiningAndCopyWeights) {
  std::vector<Val> rows = {
      vove::obj({{"cusip", "B"}, {"put_call", ""}, {"share_type", "SH"}, {"value", 1.0}, {"shares", 1.0}}),
      vove::obj({{"cusip", "A"}, {"put_call", ""}, {"share_type", "SH"}, {"value", 1.0}, {"shares", 2.0}}),
      vove::obj({{"cusip", "A"}, {"put_call", "CALL"}, {"share_type", "SH"}, {"value", 0.5}, {"shares", 1.0}}),
      vove::obj({{"cusip", "A"}, {"put_call", ""}, {"share_type", "SH"}, {"value", 1.0}, {"shares", 2.0}})};
  auto [positions, total] = r::aggregate(rows);
  // The two plain A rows fold into one position worth 2, while the A call stays separate. The sum
  // is 3.5, so A makes up 2 / 3.5 = 57.14 percent. Positions are ordered by value: A with 2, B
  // with 1, the call with 0.5.
  EXPECT_EQ(total, 3.5);
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(vove::S(positions[0], "cusip") + vove::pystr(vove::get(positions[0], "rows")), "A2");
  EXPECT_EQ(vove::get(positions[0], "pct_of_13f").f, 57.14);
  EXPECT_EQ(vove::S(positions[1], "cusip"), "B");

  // The two share classes have the same first six CUSIP characters and combine to 2800 of 100000,
  // or 2.8 percent. The call has those characters too but must stay apart.
  std::vector<Val> classes = {pos("02079K305", 2675, "GOOGL", 0), pos("02079K107", 125, "GOOG", 0),
                              pos("02079K107", 10, nullptr, 0, "SH", "CALL")};
  std::vector<Val> combined = r::combine_classes(classes, 100000);
  ASSERT_EQ(combined.size(), 2u);
  EXPECT_EQ(vove::dumps(vove::get(combined[0], "tickers")), R"(["GOOGL", "GOOG"])");
  EXPECT_EQ(vove::get(combined[0], "pct_of_13f").f, 2.8);
  EXPECT_FALSE(vove::has(combined[1], "tickers"));
  // 2.675 is stored as a double slightly below that figure, so correct rounding gives 2.67.
  // Multiplying by 100 and rounding would give 2.68.
  EXPECT_EQ(r::combine_classes({pos("X", 2675, "X", 0)}, 100000)[0].d->at("pct_of_13f").f, 2.67);

  auto weights_of = [](const std::vector<Val>& ws) {
    std::string out;
    for (const Val& w : ws) out += vove::S(w, "ticker") + "=" + vove::pystr(vove::get(w, "weight")) + " ";
    return out;
  };
  auto whys = [](const std::vector<Val>& ss) {
    std::vector<std::string> out;
    for (const Val& s : ss) out.push_back(vove::S(s, "why"));
    return out;
  };
  std::vector<Val> three = {pos("A", 30, "AAA", 30), pos("B", 20, "BBB", 20), pos("C", 10, "CCC", 10)};
  // Weights are shares of what is kept, not of the whole portfolio: 30, 20 and 10 add up to 60,
  // giving 50, 33.33 and 16.67. A top of 0 means no limit.
  EXPECT_EQ(weights_of(r::copy_weights(three, 0, 0, {}).first), "AAA=50.0 BBB=33.33 CCC=16.67 ");
  std::vector<Val> mixed = {pos("A", 30, "AAA", 30),           pos("P", 25, nullptr, 25, "PRN"),
                            pos("G", 22, "GUESS", 22, "SH", "", true), pos("C", 21, "CCC", 21, "SH", "CALL"),
                            pos("B", 20, "BBB", 20),           pos("N", 15, nullptr, 15),
                            pos("X", 12, "xx", 12),            pos("D", 10, "DDD", 10),
                            pos("E", 1, "EEE", 0.5)};
  // A and B remain with 30 and 20, hence 60 and 40. The exclusion matches "xx" in any case. P has
  // no ticker either but is reported as a PRN row, so that test comes first. D is listed after E
  // because the top cut is made once the other filters are done.
  auto [ws, skipped] = r::copy_weights(mixed, 2, 1.0, {"XX"});
  EXPECT_EQ(weights_of(ws), "AAA=60.0 BBB=40.0 ");
  EXPECT_EQ(whys(skipped), (std::vector<std::string>{
                               "PRN row, not a stock you can copy",
                               "ticker is a guess: confirm it in trader/tickers.json or run with --figi",
                               "CALL row, not a stock you can copy",
                               "no ticker found (add it to trader/tickers.json or run with --figi)",
                               "excluded by you", "below --min-pct 1.00", "outside the top 2"}));
  // A negative top drops that many from the end: -2 of three leaves AAA, and -3 leaves nothing,
  // which is an error rather than an empty list.
  EXPECT_EQ(weights_of(r::copy_weights(three, -2, 0, {}).first), "AAA=100.0 ");
  EXPECT_EQ(err_of([&] { r::copy_weights(three, -3, 0, {}); }), "nothing left to copy");
  EXPECT_EQ(err_of([&] { r::copy_weights({pos("G", 1, "G", 5, "SH", "", true)}, 0, 0, {}); }), "nothing left to copy");
  // The minimum of minus infinity lets the negative percentages through the filter. An infinite
  // percentage, or a sum beyond the range of a double, cannot be divided into weights and must end
  // in the same error.
  std::vector<Val> odd = {pos("A", 1, "A", std::numeric_limits<double>::infinity()), pos("B", 1, "B", -1e308),
                          pos("C", 1, "C", -1e308)};
  EXPECT_EQ(err_of([&] { r::copy_weights(odd, 0, -std::numeric_limits<double>::infinity(), {}); }), "nothing left to copy");
}

TEST(RovodazUnits, DiffAndFormats) {
  auto row = [](const char* cusip, const char* pc, double shares, double value) {
    return vove::obj({{"issuer", cusip}, {"title", "COM"}, {"cusip", cusip}, {"ticker", Val()}, {"put_call", pc},
                      {"shares", shares}, {"value", value}});
  };
  std::vector<Val> prior = {row("T", "", 10000, 1000), row("S", "", 16, 1), row("Q", "", 0, 0), row("C", "", 5, 9),
                            row("C", "CALL", 1, 8000)};
  std::vector<Val> cur = {row("T", "", 9999, 2000), row("S", "", 17, 9000), row("Q", "", 100, 5),
                          row("C", "", 5, 3), row("N", "", 7, 1)};
  std::vector<Val> d = r::diff(cur, prior);
  std::string got;
  for (const Val& x : d)
    got += vove::S(x, "status") + ":" + vove::S(x, "cusip") + ":" + vove::repr(vove::get(x, "change_pct")) + " ";
  // Status follows the share count: T falls by one share and is TRIMMED although its change rounds
  // to -0.0, and C is UNCHANGED although its value fell. The C call is a position of its own and
  // is sold out. 16 to 17 is 6.25 percent, rounded to the even 6.2; a rise from zero has no
  // percentage. Within a status the larger value comes first.
  EXPECT_EQ(got, "NEW:N:None SOLD OUT:C:-100.0 ADDED:S:6.2 ADDED:Q:None TRIMMED:T:-0.0 UNCHANGED:C:0.0 ");
  Val meta = vove::obj({{"filer", Val()}, {"period", "2026-09-30"}});
  // Only the opening is compared. The null filer prints as None, while the absent prior period and
  // the null tickers print as a question mark. A sold-out row shows its prior shares and value.
  EXPECT_EQ(r::render_diff(meta, d).substr(0, 205),
            "None: 2026-09-30 vs ?\n\nNEW (1)\n  ?       N COM                                    0 -> 7\n\nSOLD OUT (1)\n"
            "  ?       C COM                                    1 shares ($8,000 at the prior quarter end)\n\nADDED (");
  EXPECT_EQ(r::money(1234567.5), "$1,234,568");
  // Halves round to the even number: 2.5 gives 2, while 1234567.5 above gives 1,234,568.
  EXPECT_EQ(r::money(2.5), "$2");
  EXPECT_EQ(r::money(-1234.4), "$-1,234");
  EXPECT_EQ(r::shares_s(1500), "1,500");
  EXPECT_EQ(r::shares_s(1234.5), "1,234.50");
  // Adding from left to right in doubles would lose the 1 beside 1e16 and return 0, so the sum
  // must carry the lost part along.
  EXPECT_EQ(r::nsum({1e16, 1.0, -1e16}), 1.0);
}

}  // namespace
