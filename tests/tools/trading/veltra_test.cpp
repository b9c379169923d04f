// The congressional trade disclosure tracker through the real binary: the
// yearly index from saved files (XML and ZIP, a hostile ZIP too), report text
// into transactions, report PDFs read with a stand-in pdftotext, and the
// check of new filings over one state file. The pure steps are tested in
// tables first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/errors.h"
#include "runtime/json.h"
#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/test_net.h"
#include "support/tool_calls.h"
#include "tools/vevazizov/trading/veltra.h"

namespace {

namespace v = vevazizov::trader_veltra;
using vove::Val;
using zt::absent;
using zt::contains;
using zt::exact;

// The tool answers to two names. Its own messages start with "ptr: " under both, while an error
// that escapes to the runner carries the full name, such as "ridovuri-veltra/ptr: ValueError", so
// a case that expects such an error must match the wrapper it uses.
std::vector<std::string> ptr(std::vector<std::string> w) { return zt::tool_args("trader-veltra/ptr", std::move(w)); }
std::vector<std::string> dptr(std::vector<std::string> w) { return zt::tool_args("ridovuri-veltra/ptr", std::move(w)); }

TEST(VeltraUnits, Dates) {
  // Years are judged by digits and by value: "24" becomes 2024, "0099" has the value 99 and
  // becomes 2099, "123" stays year 123, and a single digit is refused. Dates that do not exist,
  // ISO text and values that are not text give None. Blanks around the date are dropped, a
  // no-break space included.
  struct IsoCase {
    Val in;
    const char* want;  // null: None
  } iso_cases[] = {
      {Val("1/2/24"), "2024-01-02"}, {Val(" 12/31/1999 "), "1999-12-31"}, {Val("2/29/2024"), "2024-02-29"},
      {Val("2/29/2023"), nullptr},   {Val("13/1/2024"), nullptr},        {Val("0/5/2024"), nullptr},
      {Val("1/0/2024"), nullptr},    {Val("2024-01-02"), nullptr},       {Val("1/2/2"), nullptr},
      {Val("1/1/0099"), "2099-01-01"}, {Val("3/4/123"), "0123-03-04"},   {Val(), nullptr},
      {Val(0), nullptr},             {Val(""), nullptr},                 {Val::list(), nullptr},
      {Val("1/2/24\xC2\xA0"), "2024-01-02"},
  };
  for (const IsoCase& c : iso_cases) {
    Val got = v::iso(c.in);
    // Comparing the repr keeps None apart from a text: a date is printed in quotes and None is
    // not.
    EXPECT_EQ(vove::repr(got), c.want ? "'" + std::string(c.want) + "'" : "None") << vove::repr(c.in);
  }
  // Day 0 is 0000-03-01, so a leap day is the last day of its counted year. March to December hold
  // 306 days, which makes 0001-01-01 day 306.
  EXPECT_EQ(v::dnum("1970-01-01"), 719468);
  EXPECT_EQ(v::dnum("0001-01-01"), 306);
  // The compact form without dashes is accepted too and gives the same day number.
  EXPECT_EQ(v::dnum("20240229"), v::dnum("2024-02-29"));
  // Every one of these must throw. The type and the text follow Python's own ValueError, and the
  // bad input is quoted in the message unchanged.
  for (const char* bad : {"2023-02-29", "2024-2-29", "0000-01-01", "2024/01/01", "", "2024-13-01", "2024-01-0x"}) {
    try {
      v::dnum(bad);
      ADD_FAILURE() << bad;
    } catch (const vove::PyErr& e) {
      EXPECT_EQ(e.type, "ValueError");
      EXPECT_EQ(std::string(e.what()), "Invalid isoformat string: '" + std::string(bad) + "'");
    }
  }
  EXPECT_EQ(v::diso(719468), "1970-01-01");
  // diso reaches further back than dnum: it writes dates in year 0, which dnum refuses above. Day
  // -1 is 0000-02-29 because year 0 counts as a leap year.
  EXPECT_EQ(v::diso(0), "0000-03-01");
  EXPECT_EQ(v::diso(-1), "0000-02-29");
  // The round trip starts at year 1, the earliest that dnum reads. A step of 997 days lands on
  // ever different days of the year and keeps the walk to under 4,000 dates.
  for (long long d = v::dnum("0001-01-01"); d <= v::dnum("9999-12-31"); d += 997) EXPECT_EQ(v::dnum(v::diso(d)), d);
  // Each wide or no-break space becomes one plain space; the tab stays and runs are not joined.
  // The literal is split after \xA0 because the b that follows would otherwise be read as one more
  // hex digit.
  EXPECT_EQ(v::uspace("a\xC2\xA0" "b\t\xE3\x80\x80"), "a b\t ");
}

TEST(VeltraUnits, MembersAndSelection) {
  // A record with just the four fields that matching and selection are tested on. A filed value of
  // None stands for a date that could not be read.
  auto rec = [](const char* last, const char* first, const char* type, Val filed) {
    return vove::obj({{"type", type}, {"last", last}, {"first", first}, {"filed", filed}});
  };
  Val feld = rec("Feld", "Rowan", "P", Val("2024-03-01"));
  // The last word of a query must be the whole last name, without regard to case, and the words
  // before it must begin the first name. So "Row Feld" finds Rowan, "Rowan Feld" does not find
  // "Ro", and "eld" finds nobody. A comma turns the order round, and a blank query matches
  // everyone.
  struct Case {
    const char* query;
    const char* first;
    bool want;
  } cases[] = {
      {"feld", "Rowan", true},        {" FELD ", "Ro", true},           {"Rowan Feld", "Rowanna", true},
      {"Row Feld", "Rowan", true},    {"Rowan Feld", "Ro", false},      {"Feld, Rowan", "Rowan Lee", true},
      {"Feld,", "X", true},           {"Rowan L. Feld", "Rowan", false}, {"  ", "X", true},
      {"Hon. Rowan Feld", "Rowan", false}, {"eld", "Rowan", false},
  };
  for (const Case& c : cases) {
    Val r = rec("Feld", c.first, "P", Val());
    EXPECT_EQ(v::member_match(r, c.query), c.want) << c.query << " / " << c.first;
  }
  // The four records differ in one respect each: the lowercase type "p", a filing one day before
  // the cut, and a filing without a date.
  std::vector<Val> all = {feld, rec("Feld", "Ada", "p", Val("2024-03-02")), rec("Okafor", "Ada", "P", Val("2024-02-29")),
                          rec("Feld", "Lee", "P", Val())};
  EXPECT_EQ(v::select(all, {}, "", "").size(), 4u);
  // The type is compared with its case, so Ada Feld's "p" is left out and three remain.
  EXPECT_EQ(v::select(all, {}, "P", "").size(), 3u);
  // The first day counts: 2024-03-01 and 2024-03-02 stay, 2024-02-29 goes, and a record without a
  // date cannot pass a date filter.
  EXPECT_EQ(v::select(all, {}, "", "2024-03-01").size(), 2u);
  // One matching name is enough, and a record that both names match is returned once. Rowan and
  // Lee are left; Ada Feld fails on the type and Okafor on the name.
  EXPECT_EQ(v::select(all, {"feld", "rowan feld"}, "P", "").size(), 2u);
  EXPECT_EQ(v::strs(Val()), std::vector<std::string>{});
  EXPECT_EQ(v::strs(vove::strlist({"a", "b"})), (std::vector<std::string>{"a", "b"}));
}

TEST(VeltraUnits, FinishingAndDescribing) {
  // A row as it stands before finish: the asset is still one raw text under "_asset", with ticker
  // and type code inside. Without a desc the description key is missing altogether, which finish
  // must turn into null.
  auto row = [](const std::string& asset, const std::string& amount, const char* desc) {
    Val r = vove::obj({{"owner", ""}, {"owner_name", "self"}, {"_asset", asset}, {"type", "P"},
                       {"type_name", "purchase"}, {"date", "2024-01-01"}, {"amount", amount}});
    if (desc) r.d->set("description", desc);
    return r;
  };
  // The filing dates sit on the edge of the 45-day rule, counted from 2024-01-01: 02-15 is day 45
  // and in time, 02-16 is day 46 and LATE. Without a filing date the line has no disclosure part.
  // The option rows fix how odd input prints: 2/30/2025 gives "expires None", and a strike of
  // 1234567 is shortened to six digits as 1.23457e+06. Where a description names shares and
  // options, the options are shown.
  struct Case {
    std::string asset, amount;
    const char* desc;
    Val filed;
    std::string line;
  } cases[] = {
      {"Apple Inc. - Common   Stock (AAPL) [ST]", "$1,001 -  $15,000", "Purchased 100 shares", Val("2024-01-31"),
       "self purchase, Apple Inc. - Common Stock (AAPL): 100 shares, $1,001 - $15,000, traded 2024-01-01, disclosed 30 "
       "days later"},
      {"Alpha (ABC) and Beta (XYZ) [OP]", "", "EXERCISED 5 PUT OPTIONS at a strike price of $1,250 with an expiration "
       "date of 2/30/2025", Val("2024-02-16"),
       "self purchase, Alpha (ABC) and Beta (XYZ): exercised 5 put options, $1250 strike, expires None, , traded "
       "2024-01-01, disclosed 46 days later (LATE: over 45)"},
      {"(Partial) (aapl) (ABCDEFGHIJK) (BRK.B)", "Over $50,000,000", nullptr, Val("2024-02-15"),
       "self purchase, (Partial) (aapl) (ABCDEFGHIJK) (BRK.B), Over $50,000,000, traded 2024-01-01, disclosed 45 days "
       "later"},
      {"- - -", "$1 $2 $3", "Sold 1,234,567 shares; 2 call options with strike price of $1234567 and expiration date "
       "of 1/17/25", Val(),
       "self purchase, : 2 call options, $1.23457e+06 strike, expires 2025-01-17, $1 $2 $3, traded 2024-01-01"},
  };
  for (const Case& c : cases) {
    Val r = v::finish(row(c.asset, c.amount, c.desc), c.filed);
    EXPECT_EQ(v::describe(r), c.line) << c.asset;
    // The raw field must be gone after finish, or it would show up in the JSON output.
    EXPECT_FALSE(vove::has(r, "_asset"));
  }
  // Of the four words in brackets only BRK.B is taken as the ticker; the mixed-case, the lowercase
  // and the eleven-letter one stay in the asset name. The whole dump is compared, so the order of
  // the keys is fixed here too.
  Val brk = v::finish(row("(Partial) (aapl) (ABCDEFGHIJK) (BRK.B) [ST]", "", nullptr), Val());
  EXPECT_EQ(vove::dumps(brk), R"j({"owner": "", "owner_name": "self", "type": "P", "type_name": "purchase", )j"
                              R"j("date": "2024-01-01", "amount": "", "ticker": "BRK.B", "asset_type": "ST", )j"
                              R"j("asset": "(Partial) (aapl) (ABCDEFGHIJK)", "amount_low": null, "amount_high": null, )j"
                              R"j("description": null})j");
  // Every copy of the ticker goes, not just the first, and the gaps left behind close up to single
  // spaces.
  EXPECT_EQ(v::remove_paren_ticker("Apple Inc. (AAPL) Class A (AAPL)", "AAPL"), "Apple Inc. Class A");
  EXPECT_EQ(vove::repr(v::amount_range("$1,001 - $15,000").second), "15000");
  // A lone "$," is no figure, not the end of the report.
  EXPECT_EQ(vove::repr(v::amount_range("$, - $5").first), "5");
  // The lone comma before "call options" stands where the number of contracts is looked for and
  // leaves no digits. The error comes out of finish with Python's int() message, and ADD_FAILURE
  // catches a call that returns normally.
  try {
    v::finish(row("X", "", "Purchased, call options, strike price of $100, expiration date of 1/1/25"), Val());
    ADD_FAILURE();
  } catch (const vove::PyErr& e) {
    EXPECT_EQ(std::string(e.what()), "invalid literal for int() with base 10: ''");
  }
}

// Each member has its own irregularity: self-closed and missing Prefix and Suffix elements, an
// empty Year, a Year with blanks and a line break, a month 13, a district of five characters and a
// name too long for its column. Changing a member changes the listing and the state-file
// expectations below as well.
const char* const INDEX_XML = R"(<?xml version="1.0" encoding="utf-8"?>
<FinancialDisclosure>
  <Member><Prefix>Hon.</Prefix><Last>Feld</Last><First>Rowan</First><Suffix /><FilingType>P</FilingType><StateDst>CA11</StateDst><Year>2026</Year><FilingDate>1/20/2026</FilingDate><DocID>20026001</DocID></Member>
  <Member><Prefix /><Last>Okafor</Last><First>Ada</First><Suffix>Jr.</Suffix><FilingType>O</FilingType><StateDst>NY03</StateDst><Year>2026</Year><FilingDate>1/21/2026</FilingDate><DocID>10071</DocID></Member>
  <Member><Last>Feld</Last><First>Rowanna</First><FilingType>P</FilingType><StateDst>CA11</StateDst><Year></Year><FilingDate>13/1/2026</FilingDate><DocID>20026002</DocID></Member>
  <Member><Last>Brandt</Last><First>Lee With A Very Long First Name</First><FilingType>Q</FilingType><StateDst>TX07X</StateDst><Year> 2026
</Year><FilingDate>1/20/2026</FilingDate><DocID>9</DocID></Member>
</FinancialDisclosure>
)";

// Newest first, and within one day the greater id first, compared as text: "9" comes before
// "20026001" because 9 sorts after 2. The filing with the unreadable date prints None and comes
// last. Names are cut at 28 characters, and just type P links into ptr-pdfs, the other types into
// financial-pdfs.
const char* const LISTING =
    "2026-01-21  Ada Okafor Jr.               NY03  O    doc 10071     "
    "https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026/10071.pdf\n"
    "2026-01-20  Lee With A Very Long First N TX07X Q    doc 9         "
    "https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026/9.pdf\n"
    "2026-01-20  Hon. Rowan Feld              CA11  P    doc 20026001  "
    "https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026001.pdf\n"
    "None  Rowanna Feld                 CA11  P    doc 20026002  "
    "https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026002.pdf\n";

// ZIP archives made by python3's zipfile: names and contents as given; the
// member named "bomb.xml" inflates to 1 GiB of zeros.
void make_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  // The target path comes as an argument and the members as JSON on standard input, so names and
  // contents need no shell or Python quoting. The big member is written as 1,024 blocks of 1 MiB,
  // so the script never holds the whole gigabyte, and zeros pack into a small file.
  std::string script =
      "import json, sys, zipfile, zlib\n"
      "path, members = sys.argv[1], json.loads(sys.stdin.read())\n"
      "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
      "    for name, text in members:\n"
      "        if name != 'bomb.xml':\n"
      "            z.writestr(name, text)\n"
      "            continue\n"
      "        with z.open(name, 'w', force_zip64=True) as f:\n"
      "            block = bytes(1 << 20)\n"
      "            for _ in range(1024):\n"
      "                f.write(block)\n";
  Val list = Val::list();
  // Each pair becomes a list of two texts, which the script unpacks again as name and text.
  for (const auto& [n, t] : members) list.l->push_back(vove::strlist({n, t}));
  zt::CmdOptions o;
  o.stdin_data = vove::dumps(list);
  zt::CmdResult r = zt::run({"python3", "-c", script, path}, o);
  // In a helper, ASSERT leaves only the helper. The calling test goes on without the archive, and
  // its later failures come from this one.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(Veltra, IndexListingFromSavedFiles) {
  zt::TempDir dir;
  zt::write_file(dir.file("2026FD.xml"), INDEX_XML);
  // The order of the members is the point: a search that minded the case of ".XML" would pass over
  // the index and take other.xml, which holds no filings.
  make_zip(dir.file("2026FD.zip"), {{"2026FD.txt", "x"}, {"2026FD.XML", INDEX_XML}, {"other.xml", "<x/>"}});
  make_zip(dir.file("none.zip"), {{"a.txt", "x"}, {"b.pdf", "y"}});
  // The text given for bomb.xml is ignored; the script writes its own zeros under that name.
  make_zip(dir.file("bomb.zip"), {{"bomb.xml", ""}});
  zt::write_file(dir.file("bad.xml"), "<FinancialDisclosure><Member><Year>20x6</Year></Member></FinancialDisclosure>");
  zt::write_file(dir.file("empty.xml"), "");
  // The exit codes tell three endings apart: 1 when nothing matches, 2 with a "ptr:" message for a
  // failure the tool reports itself, and 1 with the runner's prefix for an error that escapes it.
  // In the JSON case "Row Feld" fits Rowan and Rowanna alike, and it is --since that drops
  // Rowanna, whose date is None. A --limit of -2 works like a Python slice: of four rows the first
  // two stay.
  zt::run_cli_cases(
      {
          {.name = "every type, newest first; a ZIP's first XML member, named in capitals",
           .args = ptr({"index", "--offline", "2026FD.zip", "--type", "", "--year", "2026"}),
           .out = exact(LISTING)},
          {.name = "the twin's name gives the same listing",
           .args = dptr({"index", "--offline", "2026FD.xml", "--type", ""}),
           .out = exact(LISTING)},
          {.name = "--limit -2 keeps all but the last two",
           .args = ptr({"index", "--offline", "2026FD.xml", "--type", "", "--limit", "-2"}),
           .out = exact(std::string(LISTING).substr(0, std::string(LISTING).find("2026-01-20  Hon.")))},
          {.name = "a member by first and last name, as JSON",
           .args = ptr({"index", "--offline", "2026FD.xml", "--member", "Row Feld", "--since", "2026-01-01", "--json"}),
           .out = exact(R"([
  {
    "doc_id": "20026001",
    "type": "P",
    "type_name": "Periodic Transaction Report",
    "last": "Feld",
    "first": "Rowan",
    "name": "Hon. Rowan Feld",
    "district": "CA11",
    "year": 2026,
    "filed": "2026-01-20",
    "url": "https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026001.pdf"
  }
]
)")},
          {.name = "nothing matches",
           .args = ptr({"index", "--offline", "2026FD.xml", "--member", "nobody", "--year", "2031"}),
           .out = exact("No matching filings in the 2031 index.\n"),
           .exit_code = 1},
          {.name = "nothing matches, JSON", .args = ptr({"index", "--offline", "2026FD.xml", "--member", "x", "--json"}),
           .out = exact("[]\n"), .exit_code = 1},
          {.name = "a ZIP without XML names its files",
           .args = ptr({"index", "--offline", "none.zip"}),
           .err = exact("ptr: no XML inside the ZIP (files: a.txt, b.pdf)\n"),
           .exit_code = 2},
          {.name = "a member that inflates without end is refused",
           .args = ptr({"index", "--offline", "bomb.zip"}),
           .err = exact("ptr: the index member bomb.xml is larger than 256 MB\n"),
           .exit_code = 2},
          {.name = "an empty index is no XML",
           .args = ptr({"index", "--offline", "empty.xml"}),
           .err = exact("ptr: index is not valid XML: no element found: line 1, column 0\n"),
           .exit_code = 2},
          {.name = "a bad Year ends the run through the runner",
           .args = dptr({"index", "--offline", "bad.xml"}),
           .err = exact("ridovuri-veltra/ptr: ValueError: invalid literal for int() with base 10: '20x6'\n"),
           .exit_code = 1},
          {.name = "a missing saved file", .args = ptr({"index", "--offline", "nope.zip"}),
           .err = exact("ptr: [Errno 2] No such file or directory: 'nope.zip'\n"), .exit_code = 2},
          {.name = "no subcommand: the help, exit 2", .args = ptr({}),
           .out = contains("    parse               rows from pdftotext -layout text of a PTR\n"), .exit_code = 2},
          {.name = "the network switched off",
           .args = ptr({"index", "--year", "2026"}),
           .err = exact("ptr: could not reach https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026FD.zip: "
                        "network is off (ZOLVA_TOOL_OFFLINE=1)\n"),
           .exit_code = 2,
           .env = {{"ZOLVA_TOOL_OFFLINE", "1"}}},
      },
      dir.path);
}

// The text has the breaks a parser must mend. The [ST] code, the upper amount "$50,000" and part
// of an asset name sit on the line after their row, and some labels have lost letters, as in "D
// :". The page break falls inside the Global Bond Fund row, so the repeated header and "Gains >"
// must be skipped before "Institutional Shares [MF]" is joined to it. The account name holds a
// no-break space, and "$," is an amount without a figure.
const char* const REPORT_TEXT =
    "Clerk of the House of Representatives \xE2\x80\xA2 Legislative Resource Center\n"
    "Filer Information\n"
    "Name:                 Hon. Rowan Feld\n"
    "Status:               Member\n"
    "State/District:       CA11\n"
    "\n"
    "ID   Owner Asset                                      Transaction Date          Notification Amount\n"
    "                                                      Type                      Date\n"
    "     SP    Acme Widgets Inc. - Common Stock (ACMW)    S (partial) 01/02/2026    01/05/2026   $1,001 - $15,000\n"
    "           [ST]\n"
    "           F     S     : New\n"
    "           D       : Sold 1,000 shares\n"
    "\n"
    "           Apple Inc. (AAPL) [OP]                     P           12/01/2025    12/01/2025   $15,001 -\n"
    "           Common Stock                               $50,000\n"
    "           D: Purchased 10 call options with a strike price of $150.00 and an expiration date of 1/17/27\n"
    "           continued text\n"
    "\n"
    "           Other text ignored\n"
    "     DC    Global Bond Fund                           E           11/20/2025    11/21/2025   $,\n"
    "\f"
    "ID   Owner Asset                                      Transaction Date          Notification Amount\n"
    "Type                      Date\n"
    "Gains >\n"
    "           Institutional Shares [MF]\n"
    "           S O: Kid\xC2\xA0IRA\n"
    "           L  : US\n"
    "* For the complete list of asset type abbreviations, please visit the House site.\n"
    "I CERTIFY that the statements I have made on the attached are true.\n"
    "Digitally Signed: Hon. Rowan Feld , 01/20/2026\n"
    "Filing ID #20026001\n";

// The filing date comes from the signature line, 01/20/2026, and the days are counted to it: 18
// from 01-02, 30 + 20 = 50 from 12-01 and 10 + 31 + 20 = 61 from 11-20. The "$,," is the amount
// "$," followed by the comma that parts the fields. The parse and the fetch tests share this text,
// so both ways of reading a report must give the same result.
const char* const REPORT_RENDERED =
    "Hon. Rowan Feld (CA11), Member. PTR 20026001, filed 2026-01-20.\n"
    "  - spouse partial sale, Acme Widgets Inc. - Common Stock (ACMW): 1,000 shares, $1,001 - $15,000, traded "
    "2026-01-02, disclosed 18 days later\n"
    "  - self purchase, Apple Inc. Common Stock (AAPL): 10 call options, $150 strike, expires 2027-01-17, $15,001 - "
    "$50,000, traded 2025-12-01, disclosed 50 days later (LATE: over 45)  <- AAPL is on your list\n"
    "  - dependent child exchange, Global Bond Fund Institutional Shares, $,, traded 2025-11-20, disclosed 61 days "
    "later (LATE: over 45), account: Kid IRA\n"
    "Public disclosure under the STOCK Act, filed up to 45 days after the trade. Amounts are ranges. Not inside "
    "information.\n";

TEST(Veltra, ReportTextIntoTransactions) {
  // The --filed case shows which date wins by its numbers: from 2025-11-20 to the given 2026-01-10
  // is 51 days, where the signature's date would give 61. A text without rows still prints its
  // heading, with a question mark for each fact not found, and exits with 1.
  zt::run_cli_cases({
      {.name = "the layout text, page break and labels; the watched ticker marked",
       .args = ptr({"parse", "r.txt", "--tickers", "aapl"}),
       .files = {{"r.txt", REPORT_TEXT}},
       .out = exact(REPORT_RENDERED)},
      {.name = "the portfolio's tickers are watched too; the given date wins over the signature",
       .args = dptr({"parse", "r.txt", "--filed", "2026-01-10", "--json"}),
       .files = {{"r.txt", REPORT_TEXT}, {"trader/portfolio.json", R"({"positions": [{"ticker": "acmw"}]})"}},
       .out = contains(R"(      "description": null,
      "days_to_disclose": 51,
      "late": true
    }
  ]
}
)")},
      {.name = "no rows: the three lines, exit 1",
       .args = ptr({"parse", "r.txt"}),
       .files = {{"r.txt", "Name: A B\nrandom\n"}},
       .out = exact("A B (?), ?. PTR ?, filed ?.\n  no transaction rows found: read the PDF directly\n"
                    "Public disclosure under the STOCK Act, filed up to 45 days after the trade. Amounts are ranges. "
                    "Not inside information.\n"),
       .exit_code = 1},
      {.name = "a missing text file", .args = ptr({"parse", "gone.txt"}),
       .err = exact("ptr: [Errno 2] No such file or directory: 'gone.txt'\n"), .exit_code = 2},
  });
}

// Writes a shell script that stands in for a program on PATH. The mode must be set afterwards,
// since a file without the execute bit would not be run.
void stub(const std::string& path, const std::string& body) {
  zt::write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(Veltra, ReportPdfsWithAStandInPdftotext) {
  zt::TempDir dir;
  zt::write_file(dir.file("layout.txt"), REPORT_TEXT);
  // The script also checks how it is called: -layout first and "-" as the third word, which sends
  // the text to standard output; another call exits with 9. It does not open the PDF. It names
  // /bin/cat in full because PATH holds nothing but the script's own directory.
  stub(dir.file("reads/pdftotext"), "[ \"$1\" = -layout ] && [ \"$3\" = - ] || exit 9\nexec /bin/cat " + dir.file("layout.txt") + "\n");
  stub(dir.file("fails/pdftotext"), "exit 1\n");
  // The file is there just so that the directory exists: a PATH entry without a pdftotext in it.
  zt::write_file(dir.file("none/.keep"), "");
  const std::string pdf = "%PDF-1.4\n%%EOF\n";
  const std::vector<std::pair<std::string, std::string>> env_off = {{"ZOLVA_TOOL_OFFLINE", "1"}};
  // PATH is replaced and not extended, so a pdftotext installed on the machine cannot be found and
  // change the result. The copy keeps env_off as it is for the cases that need no program.
  auto with_path = [&](const char* bin) {
    auto env = env_off;
    env.emplace_back("PATH", dir.file(bin));
    return env;
  };
  // The first case puts the PDF in place, and the next three find it in the same directory, so
  // they must stay behind it. A pdftotext that is missing or fails still exits with 0, since the
  // PDF is there to be read by hand. The id "../x" is refused with its own message although the
  // network is off, so the check comes before any request.
  zt::run_cli_cases(
      {
          {.name = "a saved PDF is read without any request",
           .args = ptr({"fetch", "20026001", "--year", "2026", "--tickers", "AAPL"}),
           .files = {{"trader/state/ptr-pdfs/20026001.pdf", pdf}},
           .out = exact(REPORT_RENDERED),
           .env = with_path("reads")},
          {.name = "JSON carries the PDF and its address",
           .args = dptr({"fetch", "20026001", "--year", "2026", "--json", "--pdf-dir", "trader/state/ptr-pdfs"}),
           .out = contains("  \"pdf\": \"trader/state/ptr-pdfs/20026001.pdf\",\n"
                           "  \"url\": \"https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026001.pdf\"\n}\n"),
           .env = with_path("reads")},
          {.name = "pdftotext missing: the saved PDF is named, exit 0",
           .args = ptr({"fetch", "20026001", "--year", "2026"}),
           .out = exact("Saved trader/state/ptr-pdfs/20026001.pdf. pdftotext is not installed, so read the PDF "
                        "directly, or install poppler (brew install poppler, or apt install poppler-utils).\n"),
           .env = with_path("none")},
          {.name = "pdftotext failing reads the same",
           .args = ptr({"fetch", "20026001", "--year", "2026"}),
           .out = contains("pdftotext is not installed"),
           .env = with_path("fails")},
          {.name = "not saved and no network",
           .args = ptr({"fetch", "777", "--year", "2025", "--pdf-dir", "p"}),
           .err = exact("ptr: could not reach https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2025/777.pdf: "
                        "network is off (ZOLVA_TOOL_OFFLINE=1)\n"),
           .exit_code = 2,
           .files_after = {{"p/777.pdf", absent()}},
           .env = env_off},
          {.name = "a document id with a path separator is refused",
           .args = ptr({"fetch", "../x", "--pdf-dir", "p"}),
           .err = exact("ptr: doc '../x' is not a document id (it holds a path separator)\n"),
           .exit_code = 2,
           .env = env_off},
      },
      dir.path);
}

// A PDF made from a layout text by a small python3 writer (one page per form
// feed, each line set in Courier at its place), read by the real pdftotext.
const char* const MAKE_PDF = R"PY(
import sys
text = sys.stdin.read()
pages = text.split("\f")
objs = []
def add(b):
    objs.append(b); return len(objs)
font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>")
kids = []
pages_id = len(objs) + 1 + 2 * len(pages)  # placeholder computed below
page_ids = []
contents = []
for p in pages:
    lines = p.split("\n")
    ops = []
    y = 760
    for line in lines:
        if line.strip():
            esc = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
            ops.append(f"BT /F1 8 Tf 30 {y} Td ({esc}) Tj ET")
        y -= 11
    data = "\n".join(ops).encode("latin-1")
    contents.append(add(b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"))
pages_obj = len(objs) + len(pages) + 1
for c in contents:
    page_ids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>" % (pages_obj, font, c)))
assert add(b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % i for i in page_ids) + b"] /Count %d >>" % len(page_ids)) == pages_obj
cat = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_obj)
out = bytearray(b"%PDF-1.4\n")
offs = []
for i, o in enumerate(objs, 1):
    offs.append(len(out)); out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, cat, xref)
sys.stdout.buffer.write(out)
)PY";

// Kept within Latin-1, because the PDF writer encodes its text that way: the bullet in REPORT_TEXT
// would stop it. The single form feed makes two pages and falls between two trades, not inside
// one, and the fund has a full amount here.
const char* const LAYOUT =
    "Clerk of the House of Representatives - Legislative Resource Center\n"
    "Filer Information\n"
    "Name:                 Hon. Rowan Feld\n"
    "Status:               Member\n"
    "State/District:       CA11\n"
    "\n"
    "ID   Owner Asset                                      Transaction Date          Notification Amount\n"
    "                                                      Type                      Date\n"
    "     SP    Acme Widgets Inc. - Common Stock (ACMW)    S (partial) 01/02/2026    01/05/2026   $1,001 - $15,000\n"
    "           [ST]\n"
    "           F     S     : New\n"
    "           D       : Sold 1,000 shares\n"
    "\n"
    "           Apple Inc. (AAPL) [OP]                     P           12/01/2025    12/01/2025   $15,001 -\n"
    "           Common Stock                               $50,000\n"
    "           D: Purchased 10 call options with a strike price of $150.00 and an expiration date of 1/17/27\n"
    "\f"
    "ID   Owner Asset                                      Transaction Date          Notification Amount\n"
    "                                                      Type                      Date\n"
    "     DC    Global Bond Fund                           E           11/20/2025    11/21/2025   $1,001 - $15,000\n"
    "           Institutional Shares [MF]\n"
    "           S O: Kid IRA\n"
    "* For the complete list of asset type abbreviations, please visit the House site.\n"
    "I CERTIFY that the statements I have made on the attached are true.\n"
    "Digitally Signed: Hon. Rowan Feld , 01/20/2026\n"
    "Filing ID #20026001\n";

TEST(Veltra, RealPdftotextReadsAMadePdf) {
  // The full path is tested because the case below sets PATH to /usr/bin:/bin; a pdftotext
  // installed elsewhere would not be found by the tool.
  if (::access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "poppler-utils' pdftotext is not installed";
  zt::TempDir dir;
  zt::CmdOptions o;
  o.stdin_data = LAYOUT;
  // The writer reads the layout on standard input and answers with the PDF's bytes. Courier gives
  // every character the same width, so the leading blanks of a line put its columns where -layout
  // can find them again.
  zt::CmdResult pdf = zt::run({"python3", "-c", MAKE_PDF}, o);
  ASSERT_EQ(pdf.exit_code, 0) << pdf.err;
  // rfind with start 0 can match only at the very beginning, so this asks whether the output
  // starts with the PDF header.
  ASSERT_EQ(pdf.out.rfind("%PDF-1.4\n", 0), 0u);
  // This is the place where fetch looks for a saved report, so the run needs no download and works
  // with the network switched off.
  zt::write_file(dir.file("trader/state/ptr-pdfs/20026001.pdf"), pdf.out);
  zt::run_cli_cases(
      {
          {.name = "the three trades of two pages, from the real -layout text",
           .args = ptr({"fetch", "20026001", "--year", "2026", "--tickers", "AAPL"}),
           .out = exact(
               "Hon. Rowan Feld (CA11), Member. PTR 20026001, filed 2026-01-20.\n"
               "  - spouse partial sale, Acme Widgets Inc. - Common Stock (ACMW): 1,000 shares, $1,001 - $15,000, "
               "traded 2026-01-02, disclosed 18 days later\n"
               "  - self purchase, Apple Inc. Common Stock (AAPL): 10 call options, $150 strike, expires 2027-01-17, "
               "$15,001 - $50,000, traded 2025-12-01, disclosed 50 days later (LATE: over 45)  <- AAPL is on your "
               "list\n"
               "  - dependent child exchange, Global Bond Fund Institutional Shares, $1,001 - $15,000, traded "
               "2025-11-20, disclosed 61 days later (LATE: over 45), account: Kid IRA\n"
               "Public disclosure under the STOCK Act, filed up to 45 days after the trade. Amounts are ranges. Not "
               "inside information.\n"),
           .env = {{"ZOLVA_TOOL_OFFLINE", "1"}, {"PATH", "/usr/bin:/bin"}}},
      },
      dir.path);
}

TEST(Veltra, NewFilingsOverOneStateFile) {
  zt::TempDir dir;
  zt::write_file(dir.file("2026FD.xml"), INDEX_XML);
  // With the report already saved, --read has no need of the network, which the environment below
  // switches off.
  zt::write_file(dir.file("trader/state/ptr-pdfs/20026001.pdf"), "%PDF-1.4\n");
  // The fixed clock and zone make last_check in the state file a known text. PATH points to the
  // test's directory, which holds no pdftotext, so reading a report ends in the "not installed"
  // line.
  std::vector<std::pair<std::string, std::string>> env = {
      {"ZOLVA_TOOL_OFFLINE", "1"}, {"ZOLVA_TOOL_NOW", "2026-02-01T09:30:00"}, {"TZ", "UTC"}, {"PATH", dir.path}};
  // The cases form one story over one state file: the dry run leaves none, the next case writes it
  // and the third reads it back. From 2026-01-20 to 2026-03-06 is 11 + 28 + 6 = 45 days, so the
  // oldest filings just fall within the first check. The filing without a date, 20026002, is never
  // announced, yet it is stored as seen. The ids are sorted as text, which puts "9" last.
  zt::run_cli_cases(
      {
          {.name = "dry run: the first check's 45 days, nothing written; the greater id first on one day",
           .args = ptr({"new", "--offline", "2026FD.xml", "--type", "", "--today", "2026-03-06", "--dry-run"}),
           .out = exact("NEW Annual report: Ada Okafor Jr. (NY03) filed 2026-01-21, doc 10071\n"
                        "    https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026/10071.pdf\n"
                        "NEW Q: Lee With A Very Long First Name Brandt (TX07X) filed 2026-01-20, doc 9\n"
                        "    https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026/9.pdf\n"
                        "NEW Periodic Transaction Report: Hon. Rowan Feld (CA11) filed 2026-01-20, doc 20026001\n"
                        "    https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026001.pdf\n"),
           .files_after = {{"trader/state/veltra.json", absent()}},
           .env = env},
          {.name = "first check with --read: PTRs read (no pdftotext here), other types only listed",
           .args = ptr({"new", "--offline", "2026FD.xml", "--type", "", "--today", "2026-02-01", "--read"}),
           .out = exact("NEW Annual report: Ada Okafor Jr. (NY03) filed 2026-01-21, doc 10071\n"
                        "    https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026/10071.pdf\n"
                        "NEW Q: Lee With A Very Long First Name Brandt (TX07X) filed 2026-01-20, doc 9\n"
                        "    https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2026/9.pdf\n"
                        "NEW Periodic Transaction Report: Hon. Rowan Feld (CA11) filed 2026-01-20, doc 20026001\n"
                        "    https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026001.pdf\n"
                        "    read trader/state/ptr-pdfs/20026001.pdf (pdftotext not installed)\n"),
           .files_after = {{"trader/state/veltra.json", exact(R"({
  "seen": [
    "10071",
    "20026001",
    "20026002",
    "9"
  ],
  "last_check": "2026-02-01T09:30:00"
}
)")}},
           .env = env},
          {.name = "second check: nothing new since the stored time",
           .args = ptr({"new", "--offline", "2026FD.xml", "--type", ""}),
           .out = exact("Nothing new since 2026-02-01T09:30:00.\n"),
           .exit_code = 1,
           .env = env},
          {.name = "JSON with nothing new", .args = dptr({"new", "--offline", "2026FD.xml", "--json", "--dry-run"}),
           .out = exact("{\n  \"new\": [],\n  \"reports\": []\n}\n"), .exit_code = 1, .env = env},
          {.name = "a state that is not JSON ends the run through the runner",
           .args = ptr({"new", "--offline", "2026FD.xml", "--state", "bad.json"}),
           .files = {{"bad.json", "{"}},
           .err = contains("trader-veltra/ptr: json.decoder.JSONDecodeError: "),
           .exit_code = 1,
           .files_after = {{"bad.json", exact("{")}},
           .env = env},
      },
      dir.path);
}

// Over the network: the stand-in House Clerk site inside the private test
// network serves the index ZIP and report PDFs.
TEST(VeltraLive, IndexAndReportDownloads) {
  // Without the private test network the test is skipped with the reason given, not failed.
  std::string why;
  if (!zt::test_net_supported(&why)) GTEST_SKIP() << why;
  const char* const HOUSE = "disclosures-clerk.house.gov";
  // One canned answer as JSON; jstr quotes the body so that line breaks and quotes in it do not
  // break the site description.
  auto page = [](int status, const std::string& body) {
    return "{\"status\": " + std::to_string(status) + ", \"body\": " + vove::jstr(body) + "}";
  };
  // The second report answers 200 with an HTML page, so the status alone would let it pass and
  // only a look at the content can refuse it. The index years 2025 and 2024 are not listed, and
  // the cases below count on a 404 for them.
  std::string site = std::string("{\"") + HOUSE + "\": {" +                                              //
                     "\"/public_disc/financial-pdfs/2026FD.zip\": {\"file\": \"2026FD.zip\"}, " +         //
                     "\"/public_disc/ptr-pdfs/2026/20026001.pdf\": " + page(200, "%PDF-1.4\n%%EOF\n") + ", " +
                     "\"/public_disc/ptr-pdfs/2026/20026002.pdf\": " + page(200, "<html>sign in</html>") + "}}";
  zt::TestNet net({HOUSE}, site);
  // The site names this archive by file, so it must be in the network's own directory before the
  // cases run.
  make_zip(net.file("2026FD.zip"), {{"2026FD.xml", INDEX_XML}});
  zt::TempDir dir;
  zt::write_file(dir.file("layout.txt"), REPORT_TEXT);
  stub(dir.file("bin/pdftotext"), "exec /bin/cat " + dir.file("layout.txt") + "\n");
  std::vector<std::pair<std::string, std::string>> env = {{"PATH", dir.file("bin")},
                                                          {"ZOLVA_TOOL_NOW", "2026-01-25T08:00:00"}, {"TZ", "UTC"}};
  // The same 404 has two meanings: new, which adds the year before by itself when the day is in
  // January, passes over it, while index, asked for one year, fails with 2. The refused HTML
  // answer must leave no file behind, or a later fetch would take it for a saved report.
  net.run_cases(
      {
          {.name = "in January the year before is read too; its 404 is passed over",
           .args = ptr({"new", "--year", "2026", "--today", "2026-01-25", "--read", "--member", "rowan feld"}),
           .out = contains("NEW Periodic Transaction Report: Hon. Rowan Feld (CA11) filed 2026-01-20, doc 20026001\n"
                           "    https://disclosures-clerk.house.gov/public_disc/ptr-pdfs/2026/20026001.pdf\n"
                           "Hon. Rowan Feld (CA11), Member. PTR 20026001, filed 2026-01-20.\n"),
           .files_after = {{"trader/state/ptr-pdfs/20026001.pdf", exact("%PDF-1.4\n%%EOF\n")}},
           .env = env},
          {.name = "an answer that is no PDF is refused and not kept",
           .args = dptr({"fetch", "20026002", "--year", "2026"}),
           .err = exact("ptr: doc 20026002 did not come back as a PDF\n"),
           .exit_code = 2,
           .files_after = {{"trader/state/ptr-pdfs/20026002.pdf", absent()}},
           .env = env},
          {.name = "an error status",
           .args = ptr({"index", "--year", "2024"}),
           .err = exact("ptr: HTTP 404 for https://disclosures-clerk.house.gov/public_disc/financial-pdfs/2024FD.zip\n"),
           .exit_code = 2,
           .env = env},
      },
      dir.path);
  // The log of requests shows what the output cannot: the silent 404 proves nothing about whether
  // 2025 was asked for, so the request itself is looked up here, together with the user agent that
  // was sent.
  std::string log = net.requests_json();
  EXPECT_NE(log.find("\"user-agent\": \"ZolvaTrader/1.0 (+https://zolva.dev/tools/trading)\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("/public_disc/financial-pdfs/2025FD.zip"), std::string::npos);
}

}  // namespace
