// The alerts tools through the real binary with saved quote answers: quotes
// merged into the prices file, rules added, checked, rung once, listed and
// re-armed, the plan's rules, and the refusals that leave files as they were.
#include <gtest/gtest.h>

#include "support/cli_cases.h"
#include "support/harness.h"
#include "support/tool_calls.h"
#include "tools/trading/trading_util.h"

namespace {

using zt::absent;
using zt::CliCase;
using zt::contains;
using zt::exact;

using tt::yahoo;

// The list is taken by value, so a case can pass a braced list and have it moved on. The tools
// share files under trader/ but differ in options, texts and the rule kinds they watch, so the
// wrapper a case uses decides which output it must expect.
std::vector<std::string> ta(std::vector<std::string> w) { return zt::tool_args("trader-alerts/alerts", std::move(w)); }
std::vector<std::string> da(std::vector<std::string> w) {
  return zt::tool_args("ridovuri-alerts/alerts", std::move(w));
}

// Close is the seventh column, so the price is 62.1, and Date and Time are joined by a space into
// the quote's time. That time is kept as it stands, unlike the Yahoo times, which end in Z.
const char* const STOOQ_KO = "Symbol,Date,Time,Open,High,Low,Close,Volume\nKO.US,2026-10-13,16:00:00,61.9,62.4,61.5,62.1,100\n";

// Each ticker succeeds or fails by itself: good quotes are still printed and written when another
// one fails. These failures go to standard output along with the quotes, while problems that stop
// the whole command, such as no tickers or a broken prices file, go to standard error and leave
// standard output empty.
TEST(AlertsQuote, OfflineFilesIntoThePricesFile) {
  // The saved answers are named by source and upper-case ticker, so aapl finds yahoo-AAPL.json,
  // and BRK.B keeps its dot. A previous close of 0 counts as none: it gives no change part, which
  // would divide by zero, and is stored as null. In the X row every value is N/D, one of them in
  // lower case, and that must read as no data rather than as a price.
  const std::vector<std::pair<std::string, std::string>> off = {
      {"off/yahoo-AAPL.json", yahoo(187.5, "185.22", "186.0, null")},
      {"off/yahoo-BRK.B.json", yahoo(412.25, "0", "null")},
      {"off/stooq-KO.csv", STOOQ_KO},
      {"off/stooq-X.csv", "Symbol,Date,Time,Open,High,Low,Close,Volume\nX.US,N/D,N/D,N/D,N/D,N/D,n/d,N/D\n"},
  };
  // Puts the saved answers in front of a case's own files. The argument is a copy, so off stays
  // the same for each case that uses it.
  auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    more.insert(more.begin(), off.begin(), off.end());
    return more;
  };
  // The merge works ticker by ticker: TSLA keeps its price and its detail, AAPL goes from 1 to
  // 187.5 in its old place and gains a detail entry. At the top level only the tool's own members
  // are written, so keep is gone afterwards and as_of is replaced.
  const std::string old_prices = R"({"as_of": "x", "keep": 1, "prices": {"TSLA": 2, "AAPL": 1}, "detail": {"TSLA": {"time": "t"}}})";
  // The exit code is 0 once one quote was had and 1 when none was, so AAPL beside a failing MSFT
  // still passes. The ticker given as aapl and AAPL is quoted once. Writing needs at least one
  // price: with ZZZ alone no file is made. A ticker becomes part of a file name, which is why
  // ../AAPL is turned down before any path is built from it. Holdings are read from either ticker
  // or symbol, and a targets file that is a plain list adds nothing. With --json the closing
  // notice is left out, so the output stays valid JSON.
  zt::run_cli_cases({
      {.name = "two tickers, one without a saved answer, written",
       .args = ta({"quote", "aapl", "MSFT", "AAPL", "--offline", "off", "--now", "2026-10-13 10:15", "--write"}),
       .files = with({{"trader/prices.json", old_prices}}),
       .out = exact("AAPL   $187.50 (+1.23% vs prev close $185.22)  2026-10-13T13:30:00Z  [yahoo]\n"
                    "error: no offline quote file off/yahoo-MSFT.json\n"
                    "Wrote 1 price(s) to trader/prices.json.\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n"),
       .err = exact(""),
       .files_after = {{"trader/prices.json", exact(R"({
  "as_of": "2026-10-13T14:15:00Z",
  "source": "yahoo",
  "note": "Delayed quotes for alerts and sizing checks. Your broker's price is the one that fills.",
  "prices": {
    "TSLA": 2,
    "AAPL": 187.5
  },
  "detail": {
    "TSLA": {
      "time": "t"
    },
    "AAPL": {
      "prev_close": 185.22,
      "time": "2026-10-13T13:30:00Z",
      "source": "yahoo"
    }
  }
}
)")}}},
      {.name = "day-trading tool: gzip answer, fetched stamps, no change part for a zero previous close",
       .args = da({"quote", "brk.b", "--offline", "off", "--now", "2026-10-13T14:00:00Z", "--write", "p.json"}),
       .files = with({}),
       .out = exact("BRK.B  $412.25  2026-10-13T13:30:00Z  [yahoo]\nWrote 1 price(s) to p.json.\n"
                    "Quotes are free, delayed and unofficial: for alerts only. Your broker's price is the one that "
                    "fills.\n"),
       .files_after = {{"p.json", contains(R"("BRK.B": {
      "prev_close": null,
      "time": "2026-10-13T13:30:00Z",
      "source": "yahoo",
      "fetched": "2026-10-13T14:00:00Z"
    })")}}},
      {.name = "stooq, JSON output, every failure listed",
       .args = ta({"quote", "ko", "x", "--source", "stooq", "--offline", "off", "--json"}),
       .files = with({}),
       .out = exact(R"J({
  "quotes": {
    "KO": {
      "symbol": "KO",
      "price": 62.1,
      "open": 61.9,
      "high": 62.4,
      "low": 61.5,
      "prev_close": null,
      "time": "2026-10-13 16:00:00",
      "source": "stooq"
    }
  },
  "errors": [
    "Stooq has no data for X (check the ticker)"
  ]
}
)J")},
      {.name = "every ticker failed: exit 1 and no prices file",
       .args = ta({"quote", "ZZZ", "--offline", "off", "--write"}),
       .files = with({}),
       .out = exact("error: no offline quote file off/yahoo-ZZZ.json\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n"),
       .exit_code = 1,
       .files_after = {{"trader/prices.json", absent()}}},
      {.name = "a ticker that would leave the offline folder is refused",
       .args = ta({"quote", "../AAPL", "a b", "--offline", "off"}),
       .files = with({}),
       .out = exact("error: not a ticker: '../AAPL'\nerror: not a ticker: 'A B'\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n"),
       .exit_code = 1},
      {.name = "holdings of the portfolio and the targets",
       .args = ta({"quote", "--holdings", "--offline", "off", "--source", "stooq"}),
       .files = with({{"trader/portfolio.json", R"({"positions": [{"ticker": "ko"}, {"symbol": "Q"}]})"},
                      {"trader/targets.json", "[1]"}}),
       .out = exact("KO     $62.10  2026-10-13 16:00:00  [stooq]\nerror: no offline quote file off/stooq-Q.csv\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n")},
      {.name = "no tickers",
       .args = da({"quote"}),
       .out = exact(""),
       .err = exact("alerts: which tickers? alerts quote TSLA KO, or --holdings\n"),
       .exit_code = 1},
      {.name = "an unreadable prices file is not written away",
       .args = ta({"quote", "AAPL", "--offline", "off", "--write"}),
       .files = with({{"trader/prices.json", "{\"prices\": {\"TSLA\": 2"}}),
       .out = exact(""),
       .err = contains("alerts: trader/prices.json is not valid JSON: Expecting"),
       .exit_code = 1,
       .files_after = {{"trader/prices.json", exact("{\"prices\": {\"TSLA\": 2")}}},
      {.name = "the network switch off gives one could-not-reach per ticker",
       .args = ta({"quote", "AAPL", "--source", "stooq"}),
       .out = exact("error: could not reach stooq.com: network is off (ZOLVA_TOOL_OFFLINE=1)\n"
                    "Quotes are delayed and for alerts only. Your broker's price is the one that fills.\n"),
       .exit_code = 1,
       .env = {{"ZOLVA_TOOL_OFFLINE", "1"}}},
  });
}

// One story told over a shared folder: add fills the rules file, check records the time of each
// ring in the state file, and reset takes a single record out again. Each case relies on what the
// cases before it left behind, so they cannot be reordered or run alone. A rule's id is built from
// symbol, kind and value, with a whole price written short (187) and others with two decimals
// (187.50); this is how the second aapl-above-187 is known to be a duplicate, even with the symbol
// typed in capitals.
TEST(AlertsCheck, RulesRingOnceAndReArm) {
  // Handed to the run as its working folder, so the rules, the state and the prices persist from
  // case to case. It must live until the last one is done.
  zt::TempDir dir;
  // One quote is chosen to hit each price rule. 187.5 is over the level of 187, it equals the stop
  // of 187.5, which shows that the comparison includes equality, and it is up 2.28 / 185.22 =
  // 1.23%, more than the 1 percent asked for.
  zt::write_file(dir.path + "/off/yahoo-AAPL.json", yahoo(187.5, "185.22", "186.0"));
  // Times without a zone are New York times. In October New York is four hours behind UTC, so
  // 10:15 is stored as 14:15Z. It also falls in the regular session, which the opening bell rule
  // needs in order to ring.
  const std::string now = "2026-10-13 10:15";
  // A check exits 0 when something rang and 1 when all was quiet, as at 10:20, when the four rings
  // are already on record. The check at 11:00 uses --no-write, so the level it rings is not
  // recorded; that is why the level rings once more on the next day. The percent move and the
  // opening bell ring there for another reason: their records date from the day before, and these
  // kinds ring once per New York day. The stop keeps its record and the price has not left it, so
  // it stays silent.
  zt::run_cli_cases(
      {
          {.name = "add a level",
           .args = ta({"add", "--symbol", "aapl", "--above", "187"}),
           .out = exact("Added aapl-above-187: {\"id\": \"aapl-above-187\", \"symbol\": \"AAPL\", \"type\": \"above\", "
                        "\"price\": 187.0}\n")},
          {.name = "add a rearming stop with a note",
           .args = ta({"add", "--symbol", "aapl", "--stop", "187.5", "--rearm", "--note", "trim"}),
           .out = exact("Added aapl-stop-187.50: {\"id\": \"aapl-stop-187.50\", \"symbol\": \"AAPL\", \"type\": \"stop\", "
                        "\"price\": 187.5, \"rearm\": true, \"note\": \"trim\"}\n")},
          {.name = "add a percent move",
           .args = ta({"add", "--symbol", "aapl", "--pct", "1", "--direction", "up"}),
           .out = contains("Added aapl-pct_move-1: ")},
          {.name = "add the opening bell",
           .args = ta({"add", "--opening-bell", "--rearm", "--note", "x"}),
           .out = exact("Added opening-bell: {\"id\": \"opening-bell\", \"type\": \"opening_bell\"}\n")},
          {.name = "a duplicate is refused",
           .args = ta({"add", "--symbol", "AAPL", "--above", "187"}),
           .err = exact("alerts: a rule with id aapl-above-187 already exists\n"),
           .exit_code = 1},
          {.name = "first check rings four",
           .args = ta({"check", "--offline", "off", "--now", now}),
           .out = exact("NYSE OPEN (2026-10-13 10:15 New York, regular session).\n"
                        "ALERT AAPL is $187.50 is at or above your above $187.\n"
                        "ALERT AAPL is $187.50 is at or below your stop $187.50 (trim).\n"
                        "ALERT AAPL moved +1.23% to $187.50 (from $185.22).\n"
                        "ALERT Opening bell: the NYSE is open (2026-10-13 10:15 New York).\n"
                        "An alert is information, not an order. To act on one, size it (davivo-rorevu or "
                        "trader-rebalance), check it (viride-diro) and say yes to it (trader-broker).\n"),
           .err = exact(""),
           .files_after = {{"trader/state/alerts.json", exact(R"({
  "rung": {
    "aapl-above-187": "2026-10-13T14:15:00Z",
    "aapl-stop-187.50": "2026-10-13T14:15:00Z",
    "aapl-pct_move-1": "2026-10-13T14:15:00Z",
    "opening-bell": "2026-10-13T14:15:00Z"
  },
  "last_check": "2026-10-13T14:15:00Z"
}
)")},
                           {"trader/prices.json", contains("\"AAPL\": 187.5")}}},
          {.name = "second check is quiet",
           .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:20", "--json"}),
           .out = contains("\"rings\": [],\n  \"errors\": [],\n  \"quotes\": {\n    \"AAPL\": 187.5\n  }\n}\n"),
           .exit_code = 1},
          {.name = "list shows the rings",
           .args = ta({"list"}),
           .out = exact("aapl-above-187           {\"symbol\": \"AAPL\", \"type\": \"above\", \"price\": 187.0}  (rang "
                        "2026-10-13T14:15:00Z)\n"
                        "aapl-stop-187.50         {\"symbol\": \"AAPL\", \"type\": \"stop\", \"price\": 187.5, \"rearm\": "
                        "true, \"note\": \"trim\"}  (rang 2026-10-13T14:15:00Z)\n"
                        "aapl-pct_move-1          {\"symbol\": \"AAPL\", \"type\": \"pct_move\", \"pct\": 1.0, "
                        "\"direction\": \"up\"}  (rang 2026-10-13T14:15:00Z)\n"
                        "opening-bell             {\"type\": \"opening_bell\"}  (rang 2026-10-13T14:15:00Z)\n")},
          {.name = "re-arm the level",
           .args = ta({"reset", "aapl-above-187"}),
           .out = exact("Re-armed aapl-above-187.\n")},
          {.name = "re-arm again finds nothing",
           .args = ta({"reset", "aapl-above-187"}),
           .out = exact("aapl-above-187 has not rung (nothing to reset).\n"),
           .exit_code = 1},
          {.name = "the re-armed level rings again; the rest waits for tomorrow",
           .args = ta({"check", "--offline", "off", "--now", "2026-10-13 11:00", "--no-write"}),
           .out = contains("ALERT AAPL is $187.50 is at or above your above $187.\nAn alert is information")},
          {.name = "the next New York day: once-a-day kinds ring again, levels stay quiet",
           .args = ta({"check", "--offline", "off", "--now", "2026-10-14 09:45"}),
           .out = exact("NYSE OPEN (2026-10-14 09:45 New York, regular session).\n"
                        "ALERT AAPL is $187.50 is at or above your above $187.\n"
                        "ALERT AAPL moved +1.23% to $187.50 (from $185.22).\n"
                        "ALERT Opening bell: the NYSE is open (2026-10-14 09:45 New York).\n"
                        "An alert is information, not an order. To act on one, size it (davivo-rorevu or "
                        "trader-rebalance), check it (viride-diro) and say yes to it (trader-broker).\n")},
      },
      dir.path);
}

// Checks that a script can tell a quiet market from a check that could not see everything. With no
// ring, the exit code is 1 if all rules were looked at and 3 if a quote failed or a rule was
// skipped. A ring wins over both: the day-trading case skips rules too and still exits 0, since
// there is something to act on.
TEST(AlertsCheck, FailuresAreToldApartFromQuiet) {
  const std::string aapl = yahoo(187.5, "185.22", "186.0");
  // Rule types are compared with their case, so Above is unknown. Rule y lacks the symbol a price
  // level needs, and z is valid but far from being hit, as 187.5 is under 500. That leaves the
  // trading tool one rule to watch. Faults are named by their place in the list counted from 1, so
  // x is rule 2. The time rule belongs to the day-trading tool: the other one passes over it
  // without a word, so both can share one file.
  const std::string mixed = R"({"rules": [
 {"id": "t", "type": "time", "at": "15:55", "symbol": "AAPL"},
 {"id": "x", "type": "Above", "symbol": "AAPL", "price": 1},
 {"id": "y", "type": "above", "price": 1},
 {"id": "z", "type": "above", "symbol": "AAPL", "price": 500}
]})";
  // The last cases fix the order of work inside a check. The state is read and its shape tested
  // before any file is written, so a list in its place leaves the prices file unmade. The prices
  // are merged before the state is saved: if the merge fails, no alert has been printed, and a
  // ring recorded by then would keep the next check quiet about an alert nobody saw. A null rung
  // counts as empty, and members the tool does not know, such as mine, are written back.
  zt::run_cli_cases({
      {.name = "quiet: exit 1",
       .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:15"}),
       .files = {{"off/yahoo-AAPL.json", aapl}, {"trader/alerts.json", R"({"rules": [{"id": "z", "type": "above", "symbol": "AAPL", "price": 500}]})"}},
       .out = exact("NYSE OPEN (2026-10-13 10:15 New York, regular session).\nNothing hit. 1 rule(s) watched.\n"),
       .exit_code = 1},
      {.name = "a quote that could not be had: exit 3",
       .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:15"}),
       .files = {{"trader/alerts.json", R"({"rules": [{"id": "z", "type": "above", "symbol": "AAPL", "price": 500}]})"}},
       .out = exact("NYSE OPEN (2026-10-13 10:15 New York, regular session).\nNothing hit. 1 rule(s) watched.\n"
                    "error: no offline quote file off/yahoo-AAPL.json\n"),
       .exit_code = 3,
       .files_after = {{"trader/prices.json", absent()}}},
      {.name = "invalid rules are named and skipped, the twin's time rule silently",
       .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:15"}),
       .files = {{"off/yahoo-AAPL.json", aapl}, {"trader/alerts.json", mixed}},
       .out = exact("NYSE OPEN (2026-10-13 10:15 New York, regular session).\nNothing hit. 1 rule(s) watched.\n"),
       .err = exact("alerts: skipped rule 2 of trader/alerts.json: rule x: unknown type 'Above'\n"
                    "alerts: skipped rule 3 of trader/alerts.json: rule y needs a symbol\n"),
       .exit_code = 3},
      {.name = "the day-trading tool watches the time rule and names the same faults",
       .args = da({"check", "--offline", "off", "--now", "2026-10-13 15:56"}),
       .files = {{"off/yahoo-AAPL.json", aapl}, {"trader/alerts.json", mixed}},
       .out = exact("NYSE OPEN (2026-10-13 15:56 New York, regular session).\n"
                    "ALERT Time alert: it is 15:56 New York (set for 15:55), the market closes at 16:00. If AAPL is "
                    "still open, close it: trader-broker flatten --symbol AAPL builds the sell ticket, then "
                    "viride-diro and your yes.\n"
                    "An alert is information, not an order. A bracket's stop-loss and take-profit already sit at the "
                    "broker: check get_open_position and record any fill (ticket fill). To close a position yourself: "
                    "ticket flatten, then viride-diro and your yes.\n"),
       .err = contains("alerts: skipped rule 3 of trader/alerts.json: rule y needs a symbol\n"),
       .exit_code = 0},
      {.name = "no rules",
       .args = ta({"check"}),
       .err = exact("alerts: no rules in trader/alerts.json: add one with alerts add --symbol AAPL --above 350\n"),
       .exit_code = 1},
      {.name = "a state of the wrong shape is refused before anything is written",
       .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:15"}),
       .files = {{"off/yahoo-AAPL.json", aapl},
                 {"trader/alerts.json", R"({"rules": [{"id": "z", "type": "above", "symbol": "AAPL", "price": 1}]})"},
                 {"trader/state/alerts.json", "[1, 2]"}},
       .err = exact("alerts: trader/state/alerts.json does not hold an alert state (an object whose \"rung\" is an "
                    "object); move it aside\n"),
       .exit_code = 1,
       .files_after = {{"trader/state/alerts.json", exact("[1, 2]")}, {"trader/prices.json", absent()}}},
      {.name = "a null ring record starts empty; other state members stay",
       .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:15", "--prices-out", "p.json"}),
       .files = {{"off/yahoo-AAPL.json", aapl},
                 {"trader/alerts.json", R"({"rules": [{"id": "z", "type": "above", "symbol": "AAPL", "price": 1}]})"},
                 {"trader/state/alerts.json", R"({"mine": [1], "rung": null})"}},
       .out = contains("ALERT AAPL is $187.50 is at or above your above $1.\n"),
       .files_after = {{"trader/state/alerts.json", exact(R"({
  "mine": [
    1
  ],
  "rung": {
    "z": "2026-10-13T14:15:00Z"
  },
  "last_check": "2026-10-13T14:15:00Z"
}
)")}}},
      {.name = "a prices file that cannot be merged stops the check before the state is written",
       .args = ta({"check", "--offline", "off", "--now", "2026-10-13 10:15"}),
       .files = {{"off/yahoo-AAPL.json", aapl},
                 {"trader/alerts.json", R"({"rules": [{"id": "z", "type": "above", "symbol": "AAPL", "price": 1}]})"},
                 {"trader/prices.json", "garbage"}},
       .out = exact(""),
       .err = contains("alerts: trader/prices.json is not valid JSON: Expecting value"),
       .exit_code = 1,
       .files_after = {{"trader/state/alerts.json", absent()}, {"trader/prices.json", exact("garbage")}}},
  });
}

// A refused add must leave the rules file byte for byte as it was. This matters most for
// --from-plan, which adds several rules: in the flat_by case the stop and the target are good, yet
// neither is saved when the time is bad, so a plan never ends up half watched.
TEST(AlertsAdd, Refusals) {
  // The text is on one line and has a member of the user's own. A rewrite with the same content
  // but indented, as the state file is, would already break the exact comparison.
  const std::string rules = "{\"rules\": [], \"mine\": true}\n";
  // Wraps a refusal: it seeds the rules file, expects it unchanged and expects a failure. The last
  // two cases stay outside it, because they are turned down while the options are parsed, with
  // exit code 2.
  auto same = [&](CliCase c) {
    // Appended rather than assigned, so a case keeps the plan and config files it brings along.
    c.files.push_back({"trader/alerts.json", rules});
    c.files_after.push_back({"trader/alerts.json", exact(rules)});
    // A case that names no exit code holds 0 here, which would mean success. One that sets its own
    // code keeps it.
    if (c.exit_code == 0) c.exit_code = 1;
    return c;
  };
  // The plan cases show how strictly its values are read. A stop given as the string "180" is not
  // a number and counts as no stop, and NaN counts as no target. The time to be flat by can come
  // from the config file, yet the message still speaks of the plan. Dates need two digits for
  // month and day, so 2026-1-5 fails. The text names rule x-above-1, so the id is already built
  // when the date is looked at.
  zt::run_cli_cases({
      same({.name = "no kind", .args = ta({"add", "--symbol", "aapl"}),
            .err = exact("alerts: give one of --above, --below, --stop or --pct\n")}),
      same({.name = "no symbol", .args = ta({"add", "--above", "200"}),
            .err = exact("alerts: --symbol is required (or --opening-bell)\n")}),
      same({.name = "day: no symbol", .args = da({"add", "--above", "200"}),
            .err = exact("alerts: --symbol is required (or --from-plan, --at, --opening-bell)\n")}),
      same({.name = "day: bad time", .args = da({"add", "--at", "25:00"}),
            .err = exact("alerts: --at wants a New York time like 15:55\n")}),
      same({.name = "day: bad date", .args = da({"add", "--symbol", "x", "--above", "1", "--date", "2026-1-5"}),
            .err = exact("alerts: rule x-above-1: date must be YYYY-MM-DD\n")}),
      same({.name = "a symbol that is no ticker", .args = ta({"add", "--symbol", "AAPL; rm -rf", "--above", "1"}),
            .err = exact("alerts: --symbol wants a ticker like AAPL or BRK.B (letters, digits and . - ^ = _)\n")}),
      same({.name = "day: no plan", .args = da({"add", "--from-plan"}),
            .err = exact("alerts: no plan at trader/plan.json (run vedudi-dido first)\n")}),
      same({.name = "day: a plan without a stop",
            .args = da({"add", "--from-plan"}),
            .files = {{"trader/plan.json", R"({"symbol": "aapl", "stop": "180", "target": 195})"}},
            .err = exact("alerts: the plan has no stop (run vedudi-dido)\n")}),
      same({.name = "day: a NaN target is no target",
            .args = da({"add", "--from-plan"}),
            .files = {{"trader/plan.json", R"({"symbol": "aapl", "stop": 180, "target": NaN})"}},
            .err = exact("alerts: the plan has no target (run vedudi-dido)\n")}),
      same({.name = "day: a configured flat-by that is no time",
            .args = da({"add", "--from-plan"}),
            .files = {{"trader/plan.json", R"({"symbol": "aapl", "stop": 180, "target": 195})"},
                      {"trader/config.json", R"({"flat_by": "3pm"})"}},
            .err = exact("alerts: the plan's flat_by '3pm' is not a time like 15:55\n")}),
      same({.name = "day: a plan date that is no date is refused at once",
            .args = da({"add", "--from-plan"}),
            .files = {{"trader/plan.json", R"({"symbol": "aapl", "stop": 180, "target": 195, "date": "19/10/2026"})"}},
            .err = exact("alerts: rule aapl-plan-stop: date must be YYYY-MM-DD\n")}),
      {.name = "trading tool has no day options",
       .args = ta({"add", "--at", "15:55"}),
       .err = contains("alerts: error: unrecognized arguments: --at 15:55"),
       .exit_code = 2},
      {.name = "two kinds at once",
       .args = ta({"add", "--symbol", "a", "--above", "1", "--below", "2"}),
       .err = contains("alerts add: error: argument --below: not allowed with argument --above"),
       .exit_code = 2},
  });
}

// Plan rules have fixed ids without a price, such as aapl-plan-stop, so adding the plan again
// replaces them where a plain level would be refused as a duplicate. Replacing also clears their
// rings, so a changed plan is watched afresh, while the rules the user added and their ring
// records are left alone.
TEST(AlertsAdd, PlanRulesReplaceAndReArm) {
  zt::TempDir dir;
  // The date is the Friday after Thanksgiving, when the NYSE closes at 13:00. That makes it a day
  // on which a fixed 15:55 would come too late. The lower-case symbol shows up in the ids as it is
  // and in the rules as AAPL.
  zt::write_file(dir.path + "/trader/plan.json",
                 R"({"symbol": "aapl", "stop": 180.5, "target": 195, "stop_label": "opening-range low", "date": "2026-11-27"})");
  // Only the .gz name exists in the folder, so the quote is found there and unpacked. At 179.0 the
  // price is below the stop of 180.5 and far from the target of 195: the stop rings and the target
  // does not.
  zt::write_file(dir.path + "/off/yahoo-AAPL.json.gz", tt::gzip(yahoo(179.0, "185.22", "186.0")));
  // Used for both adds, since the second must report the rules as added again, not refuse them.
  // The flat-by rule stores 15:55 together with before_close, so it keeps its distance to the
  // close: five minutes before 16:00 becomes 12:55 when the market shuts at 13:00. The date is
  // copied into each of the three rules and limits them to that day.
  const std::string added =
      "Added aapl-plan-stop: {\"id\": \"aapl-plan-stop\", \"symbol\": \"AAPL\", \"type\": \"stop\", \"price\": 180.5, "
      "\"note\": \"plan stop: opening-range low\", \"date\": \"2026-11-27\"}\n"
      "Added aapl-plan-target: {\"id\": \"aapl-plan-target\", \"symbol\": \"AAPL\", \"type\": \"target\", \"price\": "
      "195.0, \"note\": \"plan target\", \"date\": \"2026-11-27\"}\n"
      "Added aapl-flat-by: {\"id\": \"aapl-flat-by\", \"symbol\": \"AAPL\", \"type\": \"time\", \"at\": \"15:55\", "
      "\"label\": \"flat by close\", \"before_close\": true, \"date\": \"2026-11-27\"}\n"
      "Run alerts check every few minutes while the trade is open (re-run it, or ask the agent to; Z.O.L.V.A AI does "
      "not schedule it for you). Free quotes are delayed; the broker's bracket orders are what actually stop you out.\n";
  // Printed after the rings of the day-trading tool. Its wording differs from the trading tool's
  // because a bracket order may already sit at the broker.
  const std::string closing =
      "An alert is information, not an order. A bracket's stop-loss and take-profit already sit at the broker: check "
      "get_open_position and record any fill (ticket fill). To close a position yourself: ticket flatten, then "
      "viride-diro and your yes.\n";
  // On 25 November the plan rules are out of date range and do not count, so only the user's own
  // time alert is watched, and 09:40 is before 9:45. On the 27th at 12:56 the alert for 9:45 is
  // past, the stop is hit and 12:55 has gone by, so three rules ring in the order of the rules
  // file. Adding the plan again drops the rings of its own rules but keeps that of time-945. At
  // 12:58 the flat-by alert therefore rings a second time on the same day, which its record would
  // otherwise have prevented.
  zt::run_cli_cases(
      {
          {.name = "a time alert of the user", .args = da({"add", "--at", "9:45", "--label", "check spreads"}),
           .out = exact("Added time-945: {\"id\": \"time-945\", \"type\": \"time\", \"at\": \"9:45\", \"label\": "
                        "\"check spreads\"}\n")},
          {.name = "plan rules", .args = da({"add", "--from-plan"}), .out = exact(added)},
          {.name = "not watched on another day",
           .args = da({"check", "--offline", "off", "--now", "2026-11-25 09:40"}),
           .out = exact("NYSE OPEN (2026-11-25 09:40 New York, regular session).\n"
                        "Nothing hit. 1 rule(s) watched today.\n"),
           .exit_code = 1},
          {.name = "on the day: the stop and the early-close flat-by ring",
           .args = da({"check", "--offline", "off", "--now", "2026-11-27 12:56"}),
           .out = exact("NYSE OPEN (2026-11-27 12:56 New York, regular session).\n"
                        "ALERT Check spreads: it is 12:56 New York (set for 09:45), the market closes at 13:00.\n"
                        "ALERT AAPL is $179.00: at or below your stop $180.50 (plan stop: opening-range low).\n"
                        "ALERT Flat by close: it is 12:56 New York (set for 12:55), the market closes at 13:00. If "
                        "AAPL is still open, close it: trader-broker flatten --symbol AAPL builds the sell ticket, then "
                        "viride-diro and your yes.\n" +
                        closing)},
          {.name = "the same plan again replaces its rules and re-arms them",
           .args = da({"add", "--from-plan"}),
           .out = exact(added),
           .files_after = {{"trader/state/alerts.json", contains("\"time-945\"")},
                           {"trader/alerts.json", contains("\"id\": \"time-945\"")}}},
          {.name = "re-armed: they ring again",
           .args = da({"check", "--offline", "off", "--now", "2026-11-27 12:58"}),
           .out = contains("ALERT Flat by close: it is 12:58 New York (set for 12:55)")},
      },
      dir.path);
  std::string state = zt::read_file(dir.path + "/trader/state/alerts.json");
  EXPECT_EQ(state.find(".tmp"), std::string::npos);
  // With -A the listing includes names that start with a dot, so a temporary file left by a state
  // write would show up even if hidden. The lock file is expected to stay beside the state after
  // the runs.
  EXPECT_EQ(zt::run({"ls", "-A", dir.path + "/trader/state"}).out, "alerts.json\nalerts.json.lock\n");
}

}  // namespace
