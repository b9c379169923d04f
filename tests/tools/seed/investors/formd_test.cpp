// Form D research: saved answers (search pages, a gzip page, documents with
// default and prefixed namespaces), the reader's rules, the status answers
// through an in-process fetch hook, and the formd command's report.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/xml.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/python_oracle.h"
#include "tools/vevazizov_seed/investors/investors.h"

namespace {

namespace si = vevazizov::seed_investors;
using vove::Val;

// Turns a throw into one line of text, so a test can check the kind, the code and the message in a
// single comparison. An empty result means f returned normally. Exceptions of other types are not
// caught here and fail the calling test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const si::InvError& e) {
    // The exit code sits between the type and the message, as in "InvError 2: ...", so a wrong
    // code fails the comparison as surely as wrong wording.
    return std::string("InvError ") + std::to_string(e.code) + ": " + e.what();
  } catch (const vove::PyErr& e) {
    return e.type + ": " + e.what();
  }
  return "";
}

std::string hit(const std::string& adsh, const std::string& form, const std::string& date, const std::string& name,
                const std::string& doc = "primary_doc.xml") {
  // The x delimiter is needed because the display name ends in a parenthesis followed by a quote,
  // which would close a plain raw string early.
  return R"x({"_id": ")x" + adsh + ":" + doc + R"x(", "_source": {"adsh": ")x" + adsh + R"x(", "form": ")x" + form +
         R"x(", "ciks": ["0001234567"], "display_names": [")x" + name + R"x( (PAW)  (CIK 0001234567)"],
         "file_date": ")x" + date + R"x(", "biz_locations": ["Austin, TX"], "inc_states": ["DE"]}})x";
}

// Each oddity here has its counterpart in the expected record of ReaderRules: a single-quoted
// encoding, padded and upper-case values, a person with only a last name, one with no name at all,
// and amounts given as a word, with a half and with a comma. SavedAnswersMakeTheReportAndTheFile
// reads the same text, so an edit changes both expectations.
const char* const DOC_DEFAULT_NS = R"(<?xml version="1.0" encoding='ISO-8859-1'?>
<edgarSubmission xmlns="http://www.sec.gov/edgar/document/formd">
  <primaryIssuer><cik>0001234567</cik><entityName>Paw Labs Inc.</entityName>
    <issuerAddress><city>Austin</city><stateOrCountry>TX</stateOrCountry></issuerAddress>
    <jurisdictionOfInc>DELAWARE</jurisdictionOfInc><yearOfInc><value>2021</value></yearOfInc>
    <entityType>Corporation</entityType></primaryIssuer>
  <relatedPersonsList>
    <relatedPersonInfo><relatedPersonName><firstName>Ann</firstName><lastName>Lee</lastName></relatedPersonName>
      <relatedPersonRelationshipList><relationship>Director</relationship><relationship>Executive Officer</relationship>
      </relatedPersonRelationshipList></relatedPersonInfo>
    <relatedPersonInfo><relatedPersonName><lastName>Kim</lastName></relatedPersonName>
      <relatedPersonRelationshipList><relationship> Director </relationship><relationship>Promoter</relationship>
      </relatedPersonRelationshipList></relatedPersonInfo>
    <relatedPersonInfo><relatedPersonName></relatedPersonName>
      <relatedPersonRelationshipList><relationship>Director</relationship></relatedPersonRelationshipList>
    </relatedPersonInfo>
  </relatedPersonsList>
  <offeringData><industryGroup><industryGroupType>Other Technology</industryGroupType></industryGroup>
    <typeOfFiling><newOrAmendment><isAmendment>false</isAmendment></newOrAmendment>
      <dateOfFirstSale><yetToOccur/></dateOfFirstSale></typeOfFiling>
    <typesOfSecuritiesOffered><isDebtType> TRUE </isDebtType><isEquityType>true</isEquityType>
      <isOtherType>true</isOtherType></typesOfSecuritiesOffered>
    <offeringSalesAmounts><totalOfferingAmount>Indefinite</totalOfferingAmount>
      <totalAmountSold>1001.5</totalAmountSold><totalRemaining>1,000</totalRemaining></offeringSalesAmounts>
    <investors><totalNumberAlreadyInvested>12</totalNumberAlreadyInvested></investors>
  </offeringData>
</edgarSubmission>)";

// The same element names under a prefix instead of a default namespace, so a reader that compared
// whole tag names would find nothing. The fund type, the amount in exponent form and the missing
// investor count all show up again in the saved report.
const char* const DOC_PREFIXED = R"(<f:edgarSubmission xmlns:f="urn:formd">
  <f:primaryIssuer><f:entityName>Pet Fund I LP</f:entityName></f:primaryIssuer>
  <f:offeringData><f:industryGroup><f:industryGroupType>Pooled Investment Fund</f:industryGroupType>
    <f:investmentFundInfo><f:investmentFundType>Venture Capital Fund</f:investmentFundType></f:investmentFundInfo>
    </f:industryGroup>
    <f:typeOfFiling><f:newOrAmendment><f:isAmendment>false</f:isAmendment></f:newOrAmendment>
      <f:dateOfFirstSale><f:value>2024-03-01</f:value></f:dateOfFirstSale></f:typeOfFiling>
    <f:offeringSalesAmounts><f:totalOfferingAmount>2.5e6</f:totalOfferingAmount>
      <f:totalAmountSold>300</f:totalAmountSold></f:offeringSalesAmounts>
  </f:offeringData>
</f:edgarSubmission>)";

TEST(FormD, ReaderRules) {
  Val rec = si::parse_form_d(DOC_DEFAULT_NS);
  // Comparing the serialised record pins the key order as well as the values. 1001.5 becomes 1002,
  // "1,000" is no number and gives null, "Indefinite" is lowered, and the padded TRUE counts as
  // true. Equity comes first although the document lists debt first, and the nameless person is
  // dropped.
  EXPECT_EQ(vove::dumps(rec),
            R"({"company": "Paw Labs Inc.", "cik": "0001234567", "city": "Austin", "state": "TX", )"
            R"("incorporated": "DELAWARE", "year_of_inc": "2021", "entity_type": "Corporation", )"
            R"("industry": "Other Technology", "fund_type": null, "amendment": false, "first_sale": "yet to occur", )"
            R"("securities": ["equity", "debt", "other"], "amount_offered": "indefinite", "amount_sold": 1002, )"
            R"("amount_remaining": null, "investors_count": 12, "minimum_investment": null, "related_persons": )"
            R"([{"name": "Ann Lee", "relationships": ["Director", "Executive Officer"], "clarification": ""}, )"
            R"({"name": "Kim", "relationships": ["Director", "Promoter"], "clarification": ""}]})");
  // Ann Lee is a director too, but she is also an executive officer, so she is left out. Kim's
  // second role, Promoter, does not disqualify.
  EXPECT_EQ(si::leads_of(rec), (std::vector<std::string>{"Kim"}));
  Val fund = si::parse_form_d(DOC_PREFIXED);
  EXPECT_EQ(vove::S(fund, "fund_type"), "Venture Capital Fund");
  // Checked through dumps, so 2.5e6 has to end up as a whole number and not print as 2500000.0.
  EXPECT_EQ(vove::dumps(fund.d->at("amount_offered")), "2500000");
  // Only the encoding name is replaced; the quote style and the rest of the declaration stay as
  // they were.
  EXPECT_EQ(si::as_utf8_text("<?xml version='1.0' encoding='latin-1'?><a/>"), "<?xml version='1.0' encoding='utf-8'?><a/>");
  // XML allows a declaration only at the very start of a document, so after a leading space the
  // text is left untouched.
  EXPECT_EQ(si::as_utf8_text(" <?xml encoding='x'?>"), " <?xml encoding='x'?>");
  const std::string xml_error = "InvError 2: a Form D document is not valid XML: ";
  // Only the fixed beginning is compared, since the parser's own detail follows it.
  EXPECT_EQ(failure([] { si::parse_form_d("<a><b></a>"); }).substr(0, xml_error.size()), xml_error);
  // Infinity and not-a-number part ways: the first raises the error Python gives when converting
  // it to an integer, the second is treated as no amount.
  EXPECT_EQ(failure([] { si::amount("inf"); }), "OverflowError: cannot convert float infinity to integer");
  EXPECT_TRUE(si::amount("nan").is_none());
  // Both trailing parentheses go, the ticker and the CIK, while the comma and the full stop inside
  // the name remain.
  EXPECT_EQ(si::company_of(Val("Acme Robotics, Inc. (ACME)  (CIK 0001234567)")), "Acme Robotics, Inc.");
  // The width of ten includes the sign, as in Python's 010d format: -5 gets a minus and nine
  // digits, 7 gets ten digits.
  EXPECT_EQ(si::fmt_010d(vove::BigInt(-5LL)), "-000000005");
  EXPECT_EQ(si::fmt_010d(vove::BigInt(7LL)), "0000000007");
  // Python's int() rules apply: blanks around the number and single underscores between digits are
  // accepted, and the doubled underscore in the next check is refused.
  EXPECT_EQ(si::py_int(Val(" 1_000 ")).str(), "1000");
  EXPECT_EQ(failure([] { si::py_int(Val("1__0")); }), "ValueError: invalid literal for int() with base 10: '1__0'");
  EXPECT_EQ(si::key_cmp(Val("2024-05-02"), Val("2024-05-10")), -1);
  // An integer and a float of equal value compare as equal, so neither sorts ahead of the other
  // because of its type.
  EXPECT_EQ(si::key_cmp(Val(2), Val(2.0)), 0);
  // The third amount is a float, so it counts as a filing but not among the amounts: the total is
  // 100 + 201 = 301. The median is 150.5, given as 150. Two records share a CIK and the third has
  // none, which makes two companies.
  EXPECT_EQ(vove::dumps(si::summarise({vove::loads(R"({"amount_sold": 100, "cik": "1"})"),
                                      vove::loads(R"({"amount_sold": 201, "cik": "1"})"),
                                      vove::loads(R"({"amount_sold": 1500000.0})")})),
            R"({"filings": 3, "companies": 2, "with_amounts": 2, "median_sold": 150, "total_sold": 301})");
  EXPECT_EQ(si::full_money(Val(1500000)), "$1,500,000");
}

TEST(FormD, SearchUrlPageSizeAndIdentity) {
  // The words are trimmed, and because there are two of them they are quoted as a phrase, with %22
  // on each side. Offset 0 adds no from parameter, which paged_get relies on to recognise the
  // first page.
  EXPECT_EQ(si::efts_url(" pet care ", "2024-01-01", "2024-06-30", 0),
            "https://efts.sec.gov/LATEST/search-index?q=%22pet+care%22&dateRange=custom&startdt=2024-01-01&"
            "enddt=2024-06-30&forms=D");
  // The 41 characters skipped are the address up to and including the question mark. A single word
  // is not quoted, and the dates are passed on without being checked here.
  EXPECT_EQ(si::efts_url("pet", "a", "b", 100).substr(41), "q=pet&dateRange=custom&startdt=a&enddt=b&forms=D&from=100");
  // Anything but a plain number from 1 to 100 falls back to 100. Leading zeros, a leading space
  // and trailing letters are refused rather than partly read, so "0050" does not mean 50.
  for (const auto& [value, size] : std::vector<std::pair<std::string, int>>{
           {"50", 50}, {"0", 100}, {"100", 100}, {"101", 100}, {"0050", 100}, {" 50", 100}, {"5x", 100}}) {
    setenv("ZOLVA_SEED_INVESTORS_PAGE", value.c_str(), 1);
    EXPECT_EQ(si::page_size(), size) << value;
  }
  // The environment belongs to the whole process, so a value left here would change the page size
  // in later tests.
  unsetenv("ZOLVA_SEED_INVESTORS_PAGE");
  zt::TempDir dir;
  // A SEC_USER_AGENT set on the machine running the tests could otherwise answer the checks below
  // that expect no identity.
  unsetenv("SEC_USER_AGENT");
  EXPECT_EQ(si::sec_user_agent(" Ana Ruiz ana@pawfund.io ", dir.path), "Ana Ruiz ana@pawfund.io");
  // The rejected value is quoted the way Python's repr does it, so a line break in it appears as
  // \r\n escapes and the message stays on one line.
  const std::string bad = "InvError 1: sec_user_agent must be your real name and email, like \"Ana Ruiz ana@pawfund.io\" (got ";
  for (const auto& [ua, got] : std::vector<std::pair<std::string, std::string>>{
           {"ana@pawfund.io", "'ana@pawfund.io'"},
           {"Ana me@pawfund.io", "'Ana me@pawfund.io'"},
           {"Ana ana@example.com", "'Ana ana@example.com'"},
           // A line break would start a header line of its own.
           {"Ana ana@pawfund.io\r\nX-Evil: 1", "'Ana ana@pawfund.io\\r\\nX-Evil: 1'"}})
    EXPECT_EQ(failure([&] { si::sec_user_agent(ua, dir.path); }), bad + got + ")") << ua;
  // A blank argument counts as not given. This check has to come before config.json is written
  // into the folder, or the file would supply an identity and nothing would be thrown.
  EXPECT_EQ(failure([&] { si::sec_user_agent("  ", dir.path); }),
            "InvError 1: SEC asks every automated request to say who is asking: set sec_user_agent in "
            "seed/config.json (or SEC_USER_AGENT) to \"Your Name your@email\"");
  zt::write_file(dir.file("config.json"), R"({"sec_user_agent": " Bo Li bo@li.vc "})");
  // With no argument and no environment variable the file in the folder is used, and its value is
  // trimmed like the argument.
  EXPECT_EQ(si::sec_user_agent("", dir.path), "Bo Li bo@li.vc");
}

// Answers by URL prefix, and the requests made, for the in-process hook.
struct Answer {
  std::string prefix;
  vevazizov::HttpResp resp;
};
// table_get has a fixed signature with no room for test data, so the data reaches it through these
// globals. They point at locals of the running test and must be set before the hook is called;
// they dangle once that test ends.
std::vector<Answer>* g_answers = nullptr;
std::vector<std::string>* g_requests = nullptr;

// Stands in for the network: it notes the request as "url | header, header" and returns the first
// answer whose prefix starts the URL. Order matters when prefixes overlap, and a URL that matches
// none gets a 404 instead of failing the test.
vevazizov::HttpResp table_get(const std::string& url, const std::vector<std::string>& headers, long,
                              const std::string*) {
  std::string line = url + " |";
  for (size_t i = 0; i < headers.size(); ++i) line += (i ? ", " : " ") + headers[i];
  g_requests->push_back(line);
  for (const Answer& a : *g_answers)
    if (url.compare(0, a.prefix.size(), a.prefix) == 0) return a.resp;
  return {404, "", ""};
}

TEST(FormD, StatusAnswersThroughTheFetchHook) {
  // Declared outside the loop so that it gathers the requests of all the cases; the last entry is
  // checked at the end.
  std::vector<std::string> requests;
  g_requests = &requests;
  struct Case {
    vevazizov::HttpResp resp;
    std::string error;
  };
  // The fields are status, body and transport error. Status 0 means no HTTP answer came, and the
  // third field then supplies the reason. A 302 is reported as an error, not followed, and the URL
  // in the messages is shown without its query. A 404 raises nothing.
  for (const Case& c : std::vector<Case>{
           {{0, "", "connection refused"}, "InvError 2: could not reach SEC EDGAR: connection refused"},
           {{403, "", ""}, "InvError 2: SEC refused the request (HTTP 403): its fair-access rule wants your real name "
                           "and email in sec_user_agent, and fewer than 10 requests a second"},
           {{429, "", ""}, "InvError 2: SEC says slow down (HTTP 429): wait ten minutes and try again"},
           {{500, "", ""}, "InvError 2: SEC answered HTTP 500 for https://efts.sec.gov/LATEST/search-index"},
           {{302, "", ""}, "InvError 2: SEC answered HTTP 302 for https://efts.sec.gov/LATEST/search-index"},
           {{200, "<html>", ""}, "InvError 2: EDGAR full-text search sent something that is not JSON"},
           {{404, "", ""}, ""},
       }) {
    std::vector<Answer> answers = {{"https://efts.sec.gov/", c.resp}};
    g_answers = &answers;
    // http_hook() gives access to one hook shared by the process, so the old one is kept and put
    // back. failure() catches the expected exceptions, which lets the line that restores it run
    // after a failing search too.
    vevazizov::HttpHook saved = vevazizov::http_hook();
    vevazizov::http_hook() = table_get;
    si::Sec sec;
    sec.user_agent = "Ana Ruiz ana@pawfund.io";
    EXPECT_EQ(failure([&] { si::search_form_d(sec, "pet", "2024-01-01", "2024-06-30", 40); }), c.error);
    vevazizov::http_hook() = saved;
  }
  // An ASSERT, because back() on an empty vector is undefined and the test must stop before it.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(),
            "https://efts.sec.gov/LATEST/search-index?q=pet&dateRange=custom&startdt=2024-01-01&enddt=2024-06-30&"
            "forms=D | User-Agent: Ana Ruiz ana@pawfund.io, Accept-Encoding: gzip");
}

// A folder of saved answers for --offline, laid out for a page size of 3. Search pages are named
// by their start offset and documents by the accession number without its dashes. Of the five
// hits, one repeats a filing and one has an unusable number, which leaves the three the report
// shows.
struct Saved {
  zt::TempDir tmp;
  // Initialised from tmp, so tmp has to stay declared above it.
  std::string dir = tmp.file("saved");
  Saved() {
    // Three hits make a full page at size 3, so reading goes on to offset 3. The second hit
    // repeats the first accession number with another document and must not appear twice. The
    // total is an object here and a bare number on the next page; both forms have to be read.
    zt::write_file(dir + "/efts-0.json",
                   R"({"hits": {"total": {"value": 5}, "hits": [)" +
                       hit("0001234567-24-000123", "D", "2024-05-02", "Paw Labs Inc.") + "," +
                       hit("0001234567-24-000123", "D", "2024-05-02", "Paw Labs Inc.", "other.xml") + "," +
                       hit("0009999999-24-000001", "D/A", "2024-05-03", "Pet Fund I LP") + "]}}");
    // The first hit has neither a date nor a saved document, so the report shows question marks
    // for it. The second has a path in place of an accession number and is skipped.
    zt::write_file(dir + "/efts-3.json",
                   R"({"hits": {"total": 5, "hits": [)" + hit("0007777777-24-000002", "D", "", "Noname Co") + "," +
                       hit("../../x", "D", "2024-01-01", "Bad Name") + "]}}");
    zt::write_file(dir + "/000123456724000123.xml", DOC_DEFAULT_NS);
    zt::write_file(dir + "/000999999924000001.xml", DOC_PREFIXED);
    // The second page is stored compressed, as a saved answer may be.
    zt::python_lines("import gzip, sys\np = sys.stdin.read().strip()\n"
                     "open(p + '.gz', 'wb').write(gzip.compress(open(p, 'rb').read()))\n",
                     dir + "/efts-3.json");
    // The compressed copy takes over the plain name, so nothing in the name says it is gzip and
    // the reader has to tell from the content.
    std::rename((dir + "/efts-3.json.gz").c_str(), (dir + "/efts-3.json").c_str());
  }
};

TEST(FormD, SavedAnswersMakeTheReportAndTheFile) {
  Saved saved;
  zt::CmdOptions base;
  // Must equal the number of hits in the fixture's first page; with the default of 100 that page
  // would be short and efts-3.json would never be read.
  base.env = {{"ZOLVA_SEED_INVESTORS_PAGE", "3"}};
  base.unset_env = {"SEC_USER_AGENT"};
  const std::vector<std::string> args = {"ridu-vurevaded/investors", "formd", "--q", " pet ", "--since", "2024-01",
                                         "--until", "2024-06-30", "--today", "2024-06-30", "--offline", saved.dir};
  std::vector<std::string> write = args;
  write.push_back("--write");
  // Filings are listed newest first with the undated one last. The amounts are 300 and 1002, hence
  // a median of 651 and a total of 1302. An --until of 2024-05 is not stretched to the end of the
  // month, so it falls before 2024-05-15. Bad options exit with 2, and a search that finds nothing
  // exits with 1.
  zt::run_cli_cases(
      {
          {.name = "report",
           .args = args,
           .out = zt::exact(
               "SEC EDGAR Form D filings matching ' pet ', 2024-01-01 to 2024-06-30: 3 shown of 5\n"
               "  filed      company                        where                      sold      offered  inv.  "
               "securities\n"
               "  2024-05-03 Pet Fund I LP                  Austin, TX                 $300   $2,500,000     ?   "
               "(amendment)\n"
               "             a venture capital fund raising money: an investor to research, not a comparable startup\n"
               "  2024-05-02 Paw Labs Inc.                  Austin, TX               $1,002   indefinite    12  equity, "
               "debt, other\n"
               "             directors who are not officers (look them up): Kim\n"
               "  ?          Noname Co                      Austin, TX                    ?            ?     ?  \n"
               "3 filings from 1 companies. Amount sold: median $651, total $1,302 (the 2 that state it).\n"
               "Form D names the company, not its investors. Search the press for \"<company> seed round\" to find "
               "who led, then add them with a source.\n")},
          {.name = "no amendments", .args = [&] {
             // Dropping amendments does not lower total_hits: it stays at the 5 the service
             // reported.
             std::vector<std::string> a = args;
             a.push_back("--no-amendments");
             a.push_back("--json");
             return a;
           }(),
           .out = zt::contains("\"total_hits\": 5,")},
          {.name = "write", .args = write, .out = zt::contains("Wrote seed/formd.json.\n"),
           .files_after = {{"seed/formd.json", zt::contains("\"query\": \" pet \",")}}},
          {.name = "until before since", .args = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since",
                                                  "2024-05-15", "--until", "2024-05"},
           .err = zt::exact("investors.py: --until is before --since\n"), .exit_code = 2},
          {.name = "max", .args = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "2024-05", "--max", "0"},
           .err = zt::exact("investors.py: --max is 1 to 500\n"), .exit_code = 2},
          {.name = "nothing saved", .args = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "2024-05",
                                             "--today", "2024-06-30", "--offline", "empty"},
           .out = zt::exact("No Form D filings matched 'pet' from 2024-05-01 to 2024-06-30. Form D has no business "
                            "description: try the words founders put in company names (one word, like \"pet\" or "
                            "\"paw\").\n"),
           .exit_code = 1},
      },
      "", base);
}


// A search page of `n` hits starting at hit number `first`, with the total as
// the service reports it.
std::string page(int first, int n, const std::string& total) {
  std::string hits;
  for (int i = first; i < first + n; ++i) {
    // The number takes 20 characters with six-digit counters, so 32 leaves room for the
    // terminator.
    char adsh[32];
    std::snprintf(adsh, sizeof adsh, "0001234567-24-%06d", i);
    hits += std::string(hits.empty() ? "" : ",") + hit(adsh, "D", "2024-05-02", "Co " + std::to_string(i));
  }
  // The total is pasted in as raw JSON, so a case can pass a number, an object or null.
  return R"({"hits": {"total": )" + total + R"(, "hits": [)" + hits + "]}}";
}

// Pages by their start offset, and the offsets asked for.
std::vector<std::pair<std::string, std::string>>* g_pages = nullptr;
std::vector<std::string>* g_froms = nullptr;

vevazizov::HttpResp paged_get(const std::string& url, const std::vector<std::string>&, long, const std::string*) {
  // The first page is asked for without a from parameter, so its absence stands for offset 0.
  const size_t at = url.find("&from=");
  // Takes everything after "&from=" to the end of the URL, which works only while from is the last
  // parameter.
  const std::string from = at == std::string::npos ? "0" : url.substr(at + 6);
  // Noted before the lookup, so a request for a page that does not exist is recorded too.
  g_froms->push_back(from);
  for (const auto& [offset, body] : *g_pages)
    if (offset == from) return {200, body, ""};
  return {404, "", ""};
}

TEST(FormD, PagesAreReadUntilTheTotalOrTheLimit) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pages;
    std::int64_t limit;
    std::string froms;
    size_t hits;
    std::string total;
  };
  // Never expected to be read. It is offered so that one request too many would succeed and show
  // up in the list of offsets and in the hit count.
  const std::string p300 = page(300, 5, "250");
  for (const Case& c : std::vector<Case>{
           // 250 hits over three pages: the fourth is never asked for.
           {{{"0", page(0, 100, R"({"value": 250})")}, {"100", page(100, 100, "250")}, {"200", page(200, 50, "250")},
             {"300", p300}},
            500, "0 100 200", 250, "250"},
           // A total of 200 ends the search after two full pages.
           {{{"0", page(0, 100, "200")}, {"100", page(100, 100, "200")}, {"200", page(200, 100, "200")}},
            500, "0 100", 200, "200"},
           // A limit within the first page: one request.
           {{{"0", page(0, 100, "250")}, {"100", page(100, 100, "250")}}, 40, "0", 40, "250"},
           // A short page ends the search whatever the total says.
           {{{"0", page(0, 30, "null")}, {"100", page(100, 5, "null")}}, 500, "0", 30, "null"},
       }) {
    // The case is const and g_pages points to a mutable vector, so the hook is given a copy.
    std::vector<std::pair<std::string, std::string>> pages = c.pages;
    std::vector<std::string> froms;
    g_pages = &pages;
    g_froms = &froms;
    vevazizov::HttpHook saved = vevazizov::http_hook();
    vevazizov::http_hook() = paged_get;
    // The cases are built on pages of 100, the default, so a size from the environment would shift
    // each offset.
    unsetenv("ZOLVA_SEED_INVESTORS_PAGE");
    si::Sec sec;
    sec.user_agent = "Ana Ruiz ana@pawfund.io";
    // Switches off the spacing between requests, which would only slow the cases that read several
    // pages.
    sec.min_interval = 0;
    auto [hits, total] = si::search_form_d(sec, "pet", "2024-01-01", "2024-06-30", c.limit);
    vevazizov::http_hook() = saved;
    std::string asked;
    for (const std::string& f : froms) asked += (asked.empty() ? "" : " ") + f;
    EXPECT_EQ(asked, c.froms) << c.limit;
    EXPECT_EQ(hits.size(), c.hits) << c.froms;
    // The total comes back unwrapped: the first case sends {"value": 250} and expects 250. A null
    // total stays null.
    EXPECT_EQ(vove::dumps(total), c.total) << c.froms;
  }
}

TEST(FormD, HostileSavedAnswers) {
  zt::TempDir tmp;
  const std::string dir = tmp.file("saved");
  // Document names that would leave the filing's folder, or change the URL's
  // query or fragment, skip their hit; the well-formed hit is still read.
  zt::write_file(dir + "/efts-0.json",
                 R"({"hits": {"total": 0, "hits": [)" +
                     hit("0001234567-24-000001", "D", "2024-05-01", "Slash Co", "a/b.xml") + "," +
                     hit("0001234567-24-000002", "D", "2024-05-01", "Query Co", "a?b.xml") + "," +
                     hit("0001234567-24-000003", "D", "2024-05-01", "Hash Co", "a#b.xml") + "," +
                     hit("0001234567-24-000004", "D", "2024-05-01", "Dots Co", "..x.xml") + "," +
                     hit("0001234567-24-000005", "D", "2024-05-01", "Back Co", "a\\\\b.xml") + "," +
                     hit("1234567-24-000006", "D", "2024-05-01", "Short Co") + "," +
                     hit("0001234567-24-000007", "D", "", "A Company With A Very Long Name Indeed") + "]}}");
  // Holds nothing but an offering amount and an empty address, so the name and place in the report
  // come from the search hit. 12.5 is shown as $12, while 1001.5 became 1002 in ReaderRules:
  // halves go to the even number.
  zt::write_file(dir + "/000123456724000007.xml",
                 "<edgarSubmission><issuerAddress/><offeringData><offeringSalesAmounts>"
                 "<totalOfferingAmount>12.5</totalOfferingAmount></offeringSalesAmounts></offeringData>"
                 "</edgarSubmission>");
  // A saved page that would grow past the body limit when decompressed.
  const std::string bomb = tmp.file("bomb");
  // 257 << 20 is 269484032 bytes of spaces, one mebibyte over the limit of 268435456 named in the
  // expected error. The size must stay above that limit for the case to mean anything, though the
  // compressed file itself is small.
  zt::python_lines("import gzip, sys\np = sys.stdin.read().strip()\n"
                   "import os\nos.makedirs(p, exist_ok=True)\nopen(p + '/efts-0.json', 'wb').write(gzip.compress(b' ' * (257 << 20), 9))\n",
                   bomb, 60000);
  const std::vector<std::string> base = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "2024-05",
                                         "--today", "2024-06-30"};
  // Works on a copy of base, so the options one case adds do not leak into the next.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  // Six of the seven hits are skipped, giving "1 shown of 0": the service's total is printed as it
  // came, even when it is lower than the number shown. The long name is cut at 30 characters to
  // keep the columns aligned. 500 and 501 test both sides of the --max limit.
  zt::run_cli_cases({
      {.name = "unsafe names skipped",
       .args = with({"--offline", dir}),
       .out = zt::exact(
           "SEC EDGAR Form D filings matching 'pet', 2024-05-01 to 2024-06-30: 1 shown of 0\n"
           "  filed      company                        where                      sold      offered  inv.  "
           "securities\n"
           "  ?          A Company With A Very Long Nam Austin, TX                    ?          $12     ?  \n"
           "1 filings from 1 companies. Amount sold: median ?, total ? (the 0 that state it).\n"
           "Form D names the company, not its investors. Search the press for \"<company> seed round\" to find "
           "who led, then add them with a source.\n")},
      {.name = "a decompression bomb stops the run", .args = with({"--offline", bomb}),
       .err = zt::contains("zlib.error: Decompressed data would exceed the limit of 268435456 bytes"),
       .exit_code = 1, .files_after = {{"seed/formd.json", zt::absent()}}},
      {.name = "blank words", .args = {"ridu-vurevaded/investors", "formd", "--q", "  ", "--since", "2024-05"},
       .err = zt::exact("investors.py: --q needs the words to search for\n"), .exit_code = 2},
      {.name = "501 is too many", .args = with({"--max", "501", "--offline", dir}),
       .err = zt::exact("investors.py: --max is 1 to 500\n"), .exit_code = 2},
      {.name = "500 is allowed", .args = with({"--max", "500", "--offline", dir}),
       .out = zt::contains(": 1 shown of 0\n")},
      {.name = "a bad --since", .args = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "May"},
       .err = zt::exact("investors.py: --since wants YYYY-MM-DD or YYYY-MM, not 'May'\n"), .exit_code = 2},
  });
}

TEST(FormD, JsonEscapesAndTheFileKeepsLetters) {
  zt::TempDir tmp;
  const std::string dir = tmp.file("saved");
  zt::write_file(dir + "/efts-0.json",
                 R"({"hits": {"total": null, "hits": [)" +
                     hit("0001234567-24-000001", "D", "2024-05-01", "Caf\\u00e9 Paws Inc.") + "]}}");
  // The same command is checked twice: the file holds the letter as UTF-8 bytes while standard
  // output keeps it as an escape. With --no-details no document is needed, so no amount is known
  // and the median and total are null, not 0.
  zt::run_cli_cases(
      {
          {.name = "json with write",
           .args = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "2024-05", "--today", "2024-06-30",
                    "--offline", dir, "--no-details", "--json", "--write"},
           .out = zt::contains("  \"summary\": {\n    \"filings\": 1,\n    \"companies\": 1,\n    \"with_amounts\": 0,\n"
                               "    \"median_sold\": null,\n    \"total_sold\": null\n  },\n"),
           .files_after = {{"seed/formd.json", zt::contains("\"company\": \"Caf\xC3\xA9 Paws Inc.\",")},
                           {"seed/formd.json", zt::contains("\"total_hits\": null,")}}},
          {.name = "stdout escapes",
           .args = {"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "2024-05", "--today", "2024-06-30",
                    "--offline", dir, "--no-details", "--json", "--write"},
           .out = zt::contains("\"company\": \"Caf\\u00e9 Paws Inc.\",")},
      },
      tmp.path);
  // With --json the document is all that is printed, even when saving.
  zt::CmdOptions o;
  o.cwd = tmp.path;
  zt::CmdResult r = zt::run_tool({"ridu-vurevaded/investors", "formd", "--q", "pet", "--since", "2024-05", "--today",
                                  "2024-06-30", "--offline", dir, "--no-details", "--json", "--write"},
                                 o);
  EXPECT_EQ(r.exit_code, 0);
  // An opening brace as the first character shows that no message was printed ahead of the
  // document.
  EXPECT_EQ(r.out.front(), '{');
  // The last six characters close the list and the object, so the "Wrote seed/formd.json." line
  // that a plain --write prints has not followed the JSON.
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "  ]\n}\n");
}

}  // namespace
