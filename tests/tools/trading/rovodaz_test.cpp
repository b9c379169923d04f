// trader-rovodaz/vodur13e through the real binary: a folder of saved EDGAR
// answers (submissions, archive indexes, information tables, cover pages,
// the company list, a search, an OpenFIGI answer) serves find, filings,
// holdings, diff and copy; then the chain copy -> targets.json -> the news
// tool's watch list -> the sizing tool. Over the test network: the paced
// requests, gzip answers (one that would inflate to 600 MB), the SEC's 403,
// and the OpenFIGI POST with its key.
#include <gtest/gtest.h>

#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "support/tool_calls.h"
#include "tools/trading/trading_util.h"

namespace {

using zt::absent;
using zt::contains;
using zt::exact;
using Files = std::vector<std::pair<std::string, std::string>>;

// Same shape as the wrapper in the risk tests: the cases name only the subcommand and its flags.
std::vector<std::string> vd(std::vector<std::string> w) { return zt::tool_args("trader-rovodaz/vodur13e", std::move(w)); }

// Builds one row of an information table. Amounts are passed as text, not numbers, so a case can
// hand in "30,000", "-5" or "nan" exactly as a filing would spell it. The defaults describe plain
// shares; "PRN" marks a bond's principal amount and a put_call text marks an option.
std::string info_row(const std::string& issuer, const std::string& title, const std::string& cusip,
                     const std::string& value, const std::string& shares, const std::string& type = "SH",
                     const std::string& put_call = "") {
  // The texts are pasted in without XML escaping, so an issuer containing & or < would have to be
  // passed already escaped. The putCall element is left out entirely when empty, instead of being
  // written as an empty element.
  return "<infoTable><nameOfIssuer>" + issuer + "</nameOfIssuer><titleOfClass>" + title + "</titleOfClass><cusip>" +
         cusip + "</cusip><value>" + value + "</value><shrsOrPrnAmt><sshPrnamt>" + shares +
         "</sshPrnamt><sshPrnamtType>" + type + "</sshPrnamtType></shrsOrPrnAmt>" +
         (put_call.empty() ? "" : "<putCall>" + put_call + "</putCall>") + "</infoTable>";
}

// Wraps finished rows into a whole document. The rows carry no prefix and take the default
// namespace declared on the root, so the reader has to find the elements inside that namespace.
std::string table(const std::string& rows) {
  return "<?xml version=\"1.0\"?>\n<informationTable xmlns=\"http://www.sec.gov/edgar/document/thirteenf/"
         "informationtable\">" +
         rows + "</informationTable>\n";
}

// Seven rows whose values add up to 30,000 + 12,000 + 8,000 + 10,000 + 5,000 + 1,000 + 700 =
// 66,700, the total on the saved cover page. Changing any value here breaks the "Matches the cover
// page total" line and the percentages. The two GOOGL and GOOG rows merge into one position when
// classes are combined, which leaves six. The last rows supply what copy must skip: an option, an
// issuer missing from the company list and a bond.
const std::string Q3 = table(info_row("APPLE INC", "COM", "037833100", "30,000", "1,000") +
                             info_row("ALPHABET INC", "CAP STK CL A", "02079K305", "12000", "100") +
                             info_row("ALPHABET INC", "CAP STK CL C", "02079K107", "8000", "80") +
                             info_row("BERKSHIRE HATHAWAY INC DEL", "CL B NEW", "084670702", "10000", "50") +
                             info_row("MICROSOFT CORP", "COM", "594918104", "5000", "30", "SH", "Call") +
                             info_row("ZETA UNLISTED HOLDINGS", "COM", "98877A100", "1000", "10") +
                             info_row("ACME NOTES", "NOTE 5%", "000111AA1", "700", "700000", "PRN"));
// The quarter before, chosen so that diff fills each of its four groups: AAPL grows from 800 to
// 1,000 shares, BRK.B shrinks from 60 to 50, KO is gone afterwards, and the other rows of the
// later table are new. The BRK.B value is 10,000 in both quarters, so its change shows only if
// share counts are compared, not values.
const std::string Q2 = table(info_row("APPLE INC", "COM", "037833100", "20000", "800") +
                             info_row("BERKSHIRE HATHAWAY INC DEL", "CL B NEW", "084670702", "10000", "60") +
                             info_row("COCA COLA CO", "COM", "191216100", "4000", "70"));
// Filed before 2023-01-03: the table states thousands of dollars.
const std::string Q2022 = table(info_row("APPLE INC", "COM", "037833100", "3", "20"));

// The lists are parallel: position i in each of them describes one filing, so an entry must be
// added to all five or removed from all five. Four of the six are 13F forms, newest first; the
// others check that other forms are passed over, one of them with an accession number that is no
// number. The newest entry is an amendment for the same quarter as the next one, and holdings
// reads the original and only mentions the amendment.
const char* const SUBMISSIONS = R"({"cik": "1067983", "name": "BERKSHIRE HATHAWAY INC", "filings": {"recent": {
  "form": ["13F-HR/A", "13F-HR", "SC 13G", "13F-HR", "13F-HR", "10-Q"],
  "accessionNumber": ["0000950123-26-000009", "0000950123-26-000008", "0000950123-26-000007", "0000950123-26-000005", "0000950123-23-000001", "x"],
  "filingDate": ["2026-11-20", "2026-11-14", "2026-11-01", "2026-08-14", "2023-01-02", "2022-01-01"],
  "reportDate": ["2026-09-30", "2026-09-30", "", "2026-06-30", "2022-09-30", ""],
  "primaryDocument": ["a.xml", "b.xml", "c.xml", "d.xml", "e.xml", "f.xml"]}}})";

// Writes the listing of an archive folder in the nesting the tool reads. Two names a and b give
// {"directory": {"item": [{"name": "a"}, {"name": "b"}]}}. Names are not escaped, so they must not
// contain quotes.
std::string index_json(const std::vector<std::string>& names) {
  std::string items;
  // The comma goes before each entry but the first, so one name, or none, still gives valid JSON.
  for (const std::string& n : names) items += std::string(items.empty() ? "" : ", ") + "{\"name\": \"" + n + "\"}";
  return "{\"directory\": {\"item\": [" + items + "]}}";
}

// Two titles appear twice with different tickers, so a match by name alone cannot pick the share
// class. For GOOGL and GOOG the CUSIP list in the skill folder decides; for BRK-B nothing does, so
// the ticker stays a guess taken from the class title. The output writes it with a dot, BRK.B. One
// issuer of the later quarter is left out on purpose and shows up as "?" in the diff.
const char* const COMPANIES = R"({"0": {"cik_str": 320193, "ticker": "AAPL", "title": "Apple Inc."},
 "1": {"cik_str": 1652044, "ticker": "GOOGL", "title": "Alphabet Inc."},
 "2": {"cik_str": 1652044, "ticker": "GOOG", "title": "Alphabet Inc."},
 "3": {"cik_str": 1067983, "ticker": "BRK-B", "title": "BERKSHIRE HATHAWAY INC"},
 "4": {"cik_str": 1067983, "ticker": "BRK-A", "title": "BERKSHIRE HATHAWAY INC"},
 "5": {"cik_str": 789019, "ticker": "MSFT", "title": "MICROSOFT CORP"},
 "6": {"cik_str": 21344, "ticker": "KO", "title": "COCA COLA CO"}})";

// The folder both offline tests start from. Under off/ lie the saved answers, named by the
// zero-padded CIK or by the accession number without its dashes; under skill/ lie the lists that
// come with the tool. Renaming a file here makes the tool report "offline: no file" instead of
// reading it.
Files edgar() {
  // The first listing names two summary files that are never saved, so opening either of them as
  // the table would fail. In the 2022 folder the table is called q.xml, which says nothing, so it
  // has to be told apart from primary_doc.xml in some other way than by a telling name. Some
  // entries are untidy on purpose: a CUSIP and ticker in lower case, a key that is no CUSIP, and a
  // search hit whose CIK has no leading zeros.
  return {{"off/CIK0001067983.json", SUBMISSIONS},
          {"off/000095012326000008/index.json",
           index_json({"primary_doc.xml", "FilingSummary.xml", "summary.xml", "form13fInfoTable.xml"})},
          {"off/000095012326000008/form13fInfoTable.xml", Q3},
          {"off/000095012326000008/primary_doc.xml",
           "<edgarSubmission><formData><summaryPage><tableValueTotal>66700</tableValueTotal></summaryPage></formData>"
           "</edgarSubmission>"},
          {"off/000095012326000005/index.json", index_json({"infotable.xml"})},
          {"off/000095012326000005/infotable.xml", Q2},
          {"off/000095012323000001/index.json", index_json({"primary_doc.xml", "q.xml"})},
          {"off/000095012323000001/q.xml", Q2022},
          {"off/000095012323000001/primary_doc.xml", "<c><tableValueTotal>3</tableValueTotal></c>"},
          {"off/company_tickers.json", COMPANIES},
          {"off/search-berkshire.json",
           R"({"hits": {"hits": [{"_id": "1067983", "_source": {"entity": "BERKSHIRE HATHAWAY INC"}},
               {"_id": "0000950170", "_source": {"entity": "Berkshire Capital Advisors"}}]}})"},
          {"skill/filers.json",
           R"({"filers": [{"cik": "0001067983", "name": "Berkshire Hathaway", "person": "Warren Buffett", "aliases": ["BRK"]},
               {"cik": "0001649339", "name": "Scion Asset Management", "person": "Michael Burry", "status": "closed"}]})"},
          {"skill/share_classes.json", R"({"cusips": {"02079k107": "goog", "02079K305": "GOOGL", "bad": "X"}})"}};
}

// The path is relative, so it only points at the files from edgar() when the tool runs inside the
// test's folder.
const std::vector<std::pair<std::string, std::string>> ENV = {{"ZOLVA_SKILL_DIR", "skill"}};

// Exit codes differ by meaning: 1 says the question was understood but nothing was found, as with
// no match or --limit 0, and 2 says the tool could not do the work, as with a missing saved answer
// or no identity.
TEST(Rovodaz, FindAndFilingsFromSavedAnswers) {
  zt::TempDir dir;
  // The keys are relative paths, and dir.file places them inside the temporary folder.
  for (const auto& [p, t] : edgar()) zt::write_file(dir.file(p), t);
  // All cases share one folder, which works because they only read from it. The --sec search
  // returns the bundled filer again as 1067983, and it is dropped as a duplicate only once the
  // number is padded to 0001067983. A limit of -1 cuts one from the end, so three of the four 13F
  // filings are listed. In the identity case the variable is emptied and the config points to a
  // file that is not there, so a setting on the machine running the test cannot supply a name.
  zt::run_cli_cases(
      {
          {.name = "the skill's list by person",
           .args = vd({"find", "warren", "BUFFETT"}),
           .out = exact("0001067983  Berkshire Hathaway  (Warren Buffett)\n"),
           .env = ENV},
          {.name = "a CIK without zeros; the status shown",
           .args = vd({"find", "1649339"}),
           .out = exact("0001649339  Scion Asset Management  (Michael Burry)  [closed]\n"),
           .env = ENV},
          {.name = "--sec adds the search's other hits, once each",
           .args = vd({"find", "Berkshire", "--sec", "--offline", "off", "--json"}),
           .out = exact(R"([
  {
    "cik": "0001067983",
    "name": "Berkshire Hathaway",
    "person": "Warren Buffett",
    "aliases": [
      "BRK"
    ],
    "source": "bundled"
  },
  {
    "cik": "0000950170",
    "name": "Berkshire Capital Advisors",
    "source": "sec"
  }
]
)"),
           .env = ENV},
          {.name = "no match",
           .args = vd({"find", "nobody's", "fund"}),
           .out = exact("No filer matched \"nobody's fund\". Try --sec to search every EDGAR filer, or a shorter name.\n"),
           .exit_code = 1,
           .env = ENV},
          {.name = "--sec without an identity and not offline",
           .args = vd({"find", "x", "--sec", "--config", "none.json"}),
           .err = contains("vodur13e: SEC requires a User-Agent with your name and email on every request"),
           .exit_code = 2,
           .env = {{"ZOLVA_SKILL_DIR", "skill"}, {"SEC_USER_AGENT", ""}}},
          {.name = "filings, newest first, cut by --limit",
           .args = vd({"filings", "CIK 1067983", "--offline", "off", "--limit", "-1"}),
           .out = exact("BERKSHIRE HATHAWAY INC (CIK 0001067983)\n"
                        "  13F-HR/A  quarter 2026-09-30  filed 2026-11-20  0000950123-26-000009\n"
                        "  13F-HR    quarter 2026-09-30  filed 2026-11-14  0000950123-26-000008\n"
                        "  13F-HR    quarter 2026-06-30  filed 2026-08-14  0000950123-26-000005\n")},
          {.name = "filings with --limit 0",
           .args = vd({"filings", "1067983", "--offline", "off", "--limit", "0"}),
           .out = exact("BERKSHIRE HATHAWAY INC (CIK 0001067983)\n  no 13F filings\n"),
           .exit_code = 1},
          {.name = "a missing saved answer",
           .args = vd({"filings", "42", "--offline", "off"}),
           .err = exact("vodur13e: offline: no file off/CIK0000000042.json for "
                        "https://data.sec.gov/submissions/CIK0000000042.json\n"),
           .exit_code = 2},
          {.name = "no subcommand: the help, exit 2",
           .args = vd({}),
           .out = contains("    copy                write trader/targets.json from the top positions\n"),
           .exit_code = 2},
      },
      dir.path);
}

// The percentages are shares of the full 66,700, not of the three rows shown: 30,000 gives 44.98,
// 8,000 + 12,000 gives 29.99 and 10,000 gives 14.99. The combined row adds the share counts too,
// 100 + 80 = 180. The star marks the one ticker that was guessed, and the note about it is printed
// for that reason.
const char* const HOLDINGS_TEXT =
    "BERKSHIRE HATHAWAY INC  13F-HR for quarter ending 2026-09-30, filed 2026-11-14 (accession 0000950123-26-000008)\n"
    "Total $66,700 across 6 positions, share classes combined. Weights are % of that total.\n"
    "Matches the cover page total.\n"
    "\n"
    "  #  ticker      issuer                                     shares              value       %\n"
    "  1  AAPL        APPLE INC                                   1,000            $30,000   44.98\n"
    "  2  GOOGL+GOOG  ALPHABET INC                                  180            $20,000   29.99\n"
    "  3  BRK.B       BERKSHIRE HATHAWAY INC DEL                     50            $10,000   14.99 *\n"
    "     ... 3 more\n"
    "\n"
    "* ticker matched by name or share class guess: confirm it before you copy, or run with --figi.\n"
    "\n"
    "Also filed for this quarter: 0000950123-26-000009 on 2026-11-20. An amendment can restate the table or add "
    "holdings that were kept confidential. Read it with --accession.\n"
    "\n"
    "Holdings as of 2026-09-30. A 13F is quarterly and up to 45 days late, long US equity positions only.\n";

// Covers holdings, diff and copy on the same saved quarters, then tables passed directly with
// --xml, where no filing date is known and amounts are taken as dollars.
TEST(Rovodaz, QuartersFromSavedAnswers) {
  // One folder serves all the cases, so what one writes, the later ones see. That is why the first
  // copy goes to t/targets.json: the later cases check that trader/targets.json is absent.
  zt::TempDir dir;
  for (const auto& [p, t] : edgar()) zt::write_file(dir.file(p), t);
  // The 2022 filing states 3 in both the table and the cover page, and both must become 3,000 or
  // the totals no longer agree. Copy scales what is left after skipping: 30,000 and 20,000 out of
  // 50,000 become 60% and 40%, while the 13F share stays relative to 66,700. In the negative case
  // the total is 30 - 5 = 25, so AAPL is 120% of the 13F yet gets a weight of 100, and MSFT at
  // -20% falls below the minimum of 0. "nan" stops the run before a file is written.
  zt::run_cli_cases(
      {
          {.name = "holdings: classes combined, the cover total, a guessed ticker, the amendment note",
           .args = vd({"holdings", "1067983", "--offline", "off", "--combine", "--top", "3"}),
           .out = exact(HOLDINGS_TEXT),
           .env = ENV},
          {.name = "a 2022 filing states thousands; --json cut by --top",
           .args = vd({"holdings", "1067983", "--offline", "off", "--period", "2022-09-30", "--json", "--top", "1"}),
           .out = contains(R"(    "cover_total": 3000.0,
    "total_check": "Matches the cover page total."
  },
  "total": 3000.0,
  "positions": [
    {
      "issuer": "APPLE INC",)"),
           .env = ENV},
          {.name = "diff against the quarter before",
           .args = vd({"diff", "1067983", "--offline", "off"}),
           .out = exact("BERKSHIRE HATHAWAY INC: 2026-09-30 vs 2026-06-30\n\n"
                        "NEW (5)\n"
                        "  GOOGL   ALPHABET INC CAP STK CL A                0 -> 100\n"
                        "  GOOG    ALPHABET INC CAP STK CL C                0 -> 80\n"
                        "  MSFT    MICROSOFT CORP COM                       0 -> 30\n"
                        "  ?       ZETA UNLISTED HOLDINGS COM               0 -> 10\n"
                        "  ?       ACME NOTES NOTE 5%                       0 -> 700,000\n\n"
                        "SOLD OUT (1)\n"
                        "  KO      COCA COLA CO COM                         70 shares ($4,000 at the prior quarter end)\n\n"
                        "ADDED (1)\n"
                        "  AAPL    APPLE INC COM                            800 -> 1,000 (+25.0%)\n\n"
                        "TRIMMED (1)\n"
                        "  BRK.B   BERKSHIRE HATHAWAY INC DEL CL B NEW      60 -> 50 (-16.7%)\n\n"
                        "Share counts at two quarter ends. Trades inside the quarter, and their prices, are not in a "
                        "13F.\n"),
           .env = ENV},
          {.name = "copy: guesses, options, bonds and unknown tickers are skipped; the file written whole",
           .args = vd({"copy", "1067983", "--offline", "off", "--out", "t/targets.json"}),
           .out = exact("wrote t/targets.json\n"
                        "  AAPL    Apple                         60.00%  (44.98% of the 13F)\n"
                        "  GOOGL   Alphabet                      40.00%  (29.99% of the 13F)\n"
                        "Holdings as of 2026-09-30, filed 2026-11-14. Next: davivo-rorevu sizes these to your budget.\n"),
           .files_after = {{"t/targets.json",
                            contains(R"(  "skipped": [
    {
      "issuer": "BERKSHIRE HATHAWAY INC DEL",
      "ticker": "BRK.B",
      "why": "ticker is a guess: confirm it in trader/tickers.json or run with --figi"
    },)")}},
           .env = ENV},
          {.name = "--figi: the saved OpenFIGI answer confirms the guesses",
           .args = vd({"copy", "1067983", "--offline", "off", "--figi", "--dry-run", "--top", "3"}),
           .files = {{"off/openfigi.json",
                      R"([{"data": [{"marketSector": "Equity", "ticker": "BRK/B"}]}, {"data": [{"ticker": "ZETA"}]}])"}},
           .out = contains(R"("method": "top 3 stock positions by value, share classes combined, pct_of_13f scaled to 100")"),
           .files_after = {{"trader/targets.json", absent()}},
           .env = ENV},
          {.name = "a CIK or a file is needed",
           .args = vd({"holdings", "--offline", "off"}),
           .err = exact("vodur13e: give a CIK, or --xml FILE\n"),
           .exit_code = 2},
          {.name = "a ticker list that cannot be read becomes a note",
           .args = vd({"holdings", "--xml", "off/000095012326000005/infotable.xml", "--offline", "empty", "--json"}),
           .out = contains("\"Tickers by name skipped: offline: no file empty/company_tickers.json for "
                           "https://www.sec.gov/files/company_tickers.json\""),
           .env = ENV},
          {.name = "diff from files needs the prior file",
           .args = vd({"diff", "--xml", "a.xml", "--tickers", "off/company_tickers.json"}),
           .files = {{"a.xml", Q2}},
           .err = exact("vodur13e: with --xml, give the prior quarter as --prior-xml\n"),
           .exit_code = 2,
           .env = ENV},
          {.name = "a negative amount is read as it stands and falls below the default --min-pct",
           .args = vd({"copy", "--xml", "neg.xml", "--tickers", "off/company_tickers.json", "--dry-run"}),
           .files = {{"neg.xml", table(info_row("APPLE INC", "COM", "037833100", "30", "1") +
                                       info_row("MICROSOFT CORP", "COM", "594918104", "-5", "-1"))}},
           .out = contains(R"(      "weight": 100.0,
      "pct_of_13f": 120.0,
      "value": 30.0,
      "shares": 1.0,
      "cusips": [
        "037833100"
      ]
    }
  ],
  "skipped": [
    {
      "issuer": "MICROSOFT CORP",
      "ticker": "MSFT",
      "why": "below --min-pct 0.00"
    }
  ],)"),
           .files_after = {{"trader/targets.json", absent()}},
           .env = ENV},
          {.name = "a non-finite amount is refused",
           .args = vd({"copy", "--xml", "nan.xml", "--tickers", "off/company_tickers.json"}),
           .files = {{"nan.xml", table(info_row("APPLE INC", "COM", "037833100", "nan", "1"))}},
           .err = exact("vodur13e: bad number in the information table for APPLE INC: 'nan'\n"),
           .exit_code = 2,
           .files_after = {{"trader/targets.json", absent()}},
           .env = ENV},
      },
      dir.path);
}

// The copy portfolio feeds the news tool's watch list and the sizing tool.
TEST(Rovodaz, ChainFromCopyToNewsAndSizing) {
  // The three tools meet only through trader/targets.json in this folder, so the cases must run in
  // order: copy writes it, the other two read it.
  zt::TempDir dir;
  // Values of 30, 20 and 10 add up to 60, which gives weights of 50, 33.33 and 16.67. Plain shares
  // with exact names in the company list keep copy from skipping a row.
  zt::write_file(dir.file("t.xml"), table(info_row("APPLE INC", "COM", "037833100", "30", "1") +
                                          info_row("MICROSOFT CORP", "COM", "594918104", "20", "1") +
                                          info_row("COCA COLA CO", "COM", "191216100", "10", "1")));
  zt::write_file(dir.file("c.json"), COMPANIES);
  // Only KO gets saved headlines. The notes about the missing AAPL and MSFT files then prove that
  // the news tool looked for all three targets.
  zt::write_file(dir.file("news/yahoo-KO.xml"),
                 "<rss><channel><item><title>Coca-Cola Co raises its dividend</title><guid>k1</guid></item></channel></rss>");
  // The news case fixes the clock with --now and uses --dry-run, so its full output can be
  // compared word for word.
  zt::run_cli_cases(
      {
          {.name = "copy 30/20/10", .args = vd({"copy", "--xml", "t.xml", "--tickers", "c.json", "--json"}),
           .out = contains(R"("weight": 50.0,)"),
           .files_after = {{"trader/targets.json", contains(R"("weight": 33.33,)")}}},
          {.name = "the news tool watches the targets",
           .args = {"dazizi-vuzo/news", "--offline", "news", "--no-sec", "--now", "2026-10-01T00:00:00Z", "--dry-run"},
           .out = exact("  time unknown  KO          Yahoo Finance Coca-Cola Co raises its dividend\n"
                        "      tags: capital  \n"
                        "note: headlines for AAPL: offline: no file news/yahoo-AAPL.xml\n"
                        "note: headlines for MSFT: offline: no file news/yahoo-MSFT.xml\n"
                        "Checked 2026-10-01 00:00 UTC. Headlines are leads, not facts; open the story before acting. "
                        "Not financial advice.\n")},
          {.name = "the sizing tool reads the weights",
           .args = {"davivo-rorevu/size", "--budget", "10000", "--json"},
           .out = contains("\"AAPL\"")},
      },
      dir.path);
  // The sizing tool is run once more as plain text, outside the table, and needs the same working
  // folder to find the targets.
  zt::CmdOptions in_dir;
  in_dir.cwd = dir.path;
  std::string sized = zt::run_tool({"davivo-rorevu/size", "--budget", "10000"}, in_dir).out;
  // 10 of 60 is 16.67%, so the weight written by copy arrives unchanged in the sizing table. On
  // failure the whole output is printed, since a find that returns npos shows nothing of it.
  EXPECT_NE(sized.find("KO      Coca Cola                16.67%"), std::string::npos) << sized;
}

// Unlike the offline tests, this one checks what is sent as well as what is printed: the headers,
// the POST body and the exact list of requests.
TEST(RovodazLive, PacedRequestsGzipRefusalsAndOpenFigi) {
  std::string why;
  // Where the test network cannot be set up, the test is skipped with the reason filled into why,
  // not failed.
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  // Describes one answer of the test site. The body passes through jstr because JSON and XML
  // bodies are full of quotes, which would otherwise end the string inside the site description.
  auto page = [](int status, const std::string& body) {
    return "{\"status\": " + std::to_string(status) + ", \"body\": " + vove::jstr(body) + "}";
  };
  // Maps host to path to answer. The compressed answers are named as files, and those are created
  // further down, before the first request. The cover page has no entry here although the tool
  // asks for it, so the first case also shows that holdings still work without one. The leading
  // std::string is needed because two string literals cannot be added.
  std::string site =
      std::string("{") +                                                                                          //
      "\"data.sec.gov\": {\"/submissions/CIK0001067983.json\": {\"file\": \"subs.gz\"}, "                         //
      "\"/submissions/CIK0000000007.json\": {\"file\": \"bomb.gz\"}, "                                              //
      "\"/submissions/CIK0000000403.json\": " + page(403, "Forbidden") + "}, " +                                  //
      "\"www.sec.gov\": {\"/Archives/edgar/data/1067983/000095012326000008/index.json\": " +                       //
      page(200, index_json({"form13fInfoTable.xml"})) + ", " +                                                    //
      "\"/Archives/edgar/data/1067983/000095012326000008/form13fInfoTable.xml\": " +
      page(200, table(info_row("ZETA UNLISTED HOLDINGS", "COM", "98877A100", "1000", "10"))) + ", " +
      "\"/files/company_tickers.json\": " + page(200, COMPANIES) + "}, " +                                        //
      "\"api.openfigi.com\": {\"/v3/mapping\": " +
      page(200, R"([{"data": [{"marketSector": "Equity", "ticker": "ZETA"}]}])") + "}}";
  // Has to come before the compressed files are made, because net.file gives the paths they are
  // written to.
  zt::TestNet net({"data.sec.gov", "www.sec.gov", "api.openfigi.com"}, site);
  {
    // The block keeps these options, with the submissions as standard input, away from the rest of
    // the test.
    zt::CmdOptions o;
    o.stdin_data = SUBMISSIONS;
    // With no file name gzip compresses its standard input, and -n leaves out name and time so the
    // bytes are the same on each run. The second file holds 600,000,000 zero bytes once inflated,
    // which is over the 512 MB cap, while its compressed size is far below it. A limit on the
    // downloaded size alone would therefore let it through.
    zt::write_file(net.file("subs.gz"), zt::run({"gzip", "-c", "-n"}, o).out);
    // About 600 KB that would inflate to 600 MB.
    ASSERT_EQ(zt::run({"sh", "-c", "head -c 600000000 /dev/zero | gzip -c -n > " + net.file("bomb.gz")}).exit_code, 0);
  }
  // The name and email here must reach the SEC hosts and no other; the loop over the log checks
  // that. No skill folder is created in this test, so the tool also has to manage without the
  // bundled lists.
  std::vector<std::pair<std::string, std::string>> env = {{"SEC_USER_AGENT", "Jo Doe jo@corp.test"},
                                                          {"ZOLVA_SKILL_DIR", "skill"}};
  zt::TempDir dir;
  // The only issuer in the table is missing from the company list, so its ticker can come from
  // OpenFIGI alone. The CIKs 7 and 403 lead to the oversized and the forbidden answer.
  net.run_cases(
      {
          {.name = "a quarter over the network, OpenFIGI asked with the key",
           .args = vd({"holdings", "1067983", "--figi", "--figi-key", "k-123", "--json"}),
           .out = contains(R"("ticker": "ZETA",
      "ticker_source": "openfigi",)"),
           .env = env},
          {.name = "a gzip answer is inflated under a cap",
           .args = vd({"filings", "7"}),
           .err = exact("vodur13e: the answer from https://data.sec.gov/submissions/CIK0000000007.json is larger than "
                        "512 MB\n"),
           .exit_code = 2,
           .env = env},
          {.name = "the SEC's 403 tells about the identity",
           .args = vd({"filings", "403"}),
           .err = contains("vodur13e: SEC said 403 Forbidden for https://data.sec.gov/submissions/CIK0000000403.json. "
                           "Usually a missing or generic User-Agent, or too many requests. SEC requires a User-Agent"),
           .exit_code = 2,
           .env = env},
      },
      dir.path);
  // The log covers the requests of all three cases together, and is read only after they have
  // finished.
  vove::Val log = vove::loads(net.requests_json());
  // An assert, not an expect, because the loop below dereferences the list pointer.
  ASSERT_TRUE(log.is_list());
  std::vector<std::string> paths;
  for (const vove::Val& r : *log.l) {
    paths.push_back(vove::S(r, "method") + " " + vove::S(r, "path"));
    // The log is looked up with header names in lower case, so the spelling the tool sends does
    // not matter here.
    std::string ua = vove::S(vove::get(r, "headers"), "user-agent");
    // OpenFIGI is told the tool's own name, not the user's name and email, and gets the key in its
    // header. The body asks about a single CUSIP, the one the company list could not resolve.
    if (vove::S(r, "path") == "/v3/mapping") {
      EXPECT_EQ(ua, "zolva-trader/1.0");
      EXPECT_EQ(vove::S(vove::get(r, "headers"), "x-openfigi-apikey"), "k-123");
      EXPECT_EQ(vove::S(r, "body"), R"([{"idType": "ID_CUSIP", "idValue": "98877A100", "exchCode": "US"}])");
    } else {
      // Each remaining path belongs to one of the two SEC hosts, and those require the identity.
      EXPECT_EQ(ua, "Jo Doe jo@corp.test");
    }
  }
  // Comparing the whole list fixes the order and the number of requests. The company list is
  // fetched before OpenFIGI is asked, so names are tried first. The oversized answer and the 403
  // each appear once, so neither is asked for again.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "GET /submissions/CIK0001067983.json",
                       "GET /Archives/edgar/data/1067983/000095012326000008/index.json",
                       "GET /Archives/edgar/data/1067983/000095012326000008/form13fInfoTable.xml",
                       "GET /Archives/edgar/data/1067983/000095012326000008/primary_doc.xml",
                       "GET /files/company_tickers.json", "POST /v3/mapping", "GET /submissions/CIK0000000007.json",
                       "GET /submissions/CIK0000000403.json"}));
}

}  // namespace
