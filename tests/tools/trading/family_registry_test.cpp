// The job-hunt, trading and day-trading tools as the tool runner sees them:
// the 34 names, each bound to its entry point (two entry points twice, under a
// trader- and a ridovuri- name), each registered once and by its own folder's
// unit, all listed and started by the server's executable; and the constant
// tables of the trading tools that the family shares, with their twins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text.h"
#include "runtime/tool.h"
#include "support/elf_file.h"
#include "support/harness.h"
#include "tools/vevazizov/jobs/roduvi_apply.h"
#include "tools/vevazizov/jobs/roduvi_linkedin.h"
#include "tools/vevazizov/jobs/roduvi_research.h"
#include "tools/vevazizov/trading/alerts.h"
#include "tools/vevazizov/trading/news.h"
#include "tools/vevazizov/trading/risk.h"
#include "tools/vevazizov/trading/scanner.h"
#include "tools/vevazizov/trading/screener.h"
#include "tools/vevazizov/trading/tax.h"
#include "tools/vevazizov/trading/tickets_core.h"
#include "tools/vevazizov/trading/timemachine.h"
#include "tools/vevazizov/trading/veltra.h"

// The entry points, declared here rather than through every tool's header.
#define ENTRY(ns) \
  namespace vevazizov::ns { int main(const std::vector<std::string>& args); }
ENTRY(trader_rebalance)
ENTRY(trader_risk)
ENTRY(trader_budget)
ENTRY(trader_broker)
ENTRY(trader_tax)
ENTRY(trader_news)
ENTRY(trader_alerts)
ENTRY(trader_veltra)
ENTRY(trader_rovodaz)
ENTRY(ridovuri_news)
ENTRY(ridovuri_risk)
ENTRY(ridovuri_broker)
ENTRY(ridovuri_alerts)
ENTRY(ridovuri_budget)
ENTRY(ridovuri_exit)
ENTRY(ridovuri_entry)
ENTRY(ridovuri_scanner)
ENTRY(ridovuri_timemachine)
ENTRY(roduvi_emails)
ENTRY(roduvi_outreach)
ENTRY(roduvi_cover)
ENTRY(roduvi_linkedin)
ENTRY(roduvi_interview)
ENTRY(roduvi_apply)
ENTRY(roduvi_research)
ENTRY(roduvi_salary)
ENTRY(roduvi_resume)
ENTRY(roduvi_followup)
ENTRY(roduvi_tracker)
ENTRY(roduvi_scout)
#undef ENTRY

// The earnings reader and the screener come last in the family: until their
// units are linked these references stay null and the checks below say which
// names are still to come.
namespace vevazizov::trader_screener {
[[gnu::weak]] int main(const std::vector<std::string>& args);
}
namespace vevazizov::trader_analyst {
[[gnu::weak]] int main(const std::vector<std::string>& args);
}

extern "C" {
[[gnu::weak]] extern const vevazizov::Reg __start_vevazizov_tools[];
[[gnu::weak]] extern const vevazizov::Reg __stop_vevazizov_tools[];
}

namespace {

namespace vz = vevazizov;

struct Entry {
  const char* name;
  vz::ToolMain main;
  const char* folder;  // the folder of the registering unit
};

constexpr const char* TRADING = "tools/vevazizov/trading/";
constexpr const char* JOBS = "tools/vevazizov/jobs/";

// In the order of the family's registration.
const std::vector<Entry>& family() {
  static const auto& entries = *new std::vector<Entry>{
      {"trader-screener/screen", vz::trader_screener::main, TRADING},
      {"trader-rebalance/rebalance", vz::trader_rebalance::main, TRADING},
      {"viride-diro/check", vz::trader_risk::main, TRADING},
      {"davivo-rorevu/size", vz::trader_budget::main, TRADING},
      {"trader-broker/ticket", vz::trader_broker::main, TRADING},
      {"trader-tax/lots", vz::trader_tax::main, TRADING},
      {"dazizi-vuzo/news", vz::trader_news::main, TRADING},
      {"trader-analyst/facts", vz::trader_analyst::main, TRADING},
      {"ridovuri-analyst/facts", vz::trader_analyst::main, TRADING},
      {"trader-alerts/alerts", vz::trader_alerts::main, TRADING},
      {"trader-veltra/ptr", vz::trader_veltra::main, TRADING},
      {"ridovuri-veltra/ptr", vz::trader_veltra::main, TRADING},
      {"trader-rovodaz/vodur13e", vz::trader_rovodaz::main, TRADING},
      {"ridovuri-news/news", vz::ridovuri_news::main, TRADING},
      {"ridovuri-risk/check", vz::ridovuri_risk::main, TRADING},
      {"ridovuri-broker/ticket", vz::ridovuri_broker::main, TRADING},
      {"ridovuri-alerts/alerts", vz::ridovuri_alerts::main, TRADING},
      {"ridovuri-budget/size", vz::ridovuri_budget::main, TRADING},
      {"ridovuri-exit/exit", vz::ridovuri_exit::main, TRADING},
      {"ridovuri-entry/entry", vz::ridovuri_entry::main, TRADING},
      {"ridovuri-scanner/scan", vz::ridovuri_scanner::main, TRADING},
      {"ridovuri-timemachine/timemachine", vz::ridovuri_timemachine::main, TRADING},
      {"roduvi-connector/emails", vz::roduvi_emails::main, JOBS},
      {"roduvi-connector/outreach", vz::roduvi_outreach::main, JOBS},
      {"roduvi-cover/cover", vz::roduvi_cover::main, JOBS},
      {"roduvi-linkedin/profile", vz::roduvi_linkedin::main, JOBS},
      {"roduvi-interview/star", vz::roduvi_interview::main, JOBS},
      {"roduvi-apply/answers", vz::roduvi_apply::main, JOBS},
      {"roduvi-research/brief", vz::roduvi_research::main, JOBS},
      {"roduvi-salary/offer", vz::roduvi_salary::main, JOBS},
      {"roduvi-resume/ats", vz::roduvi_resume::main, JOBS},
      {"roduvi-followup/followup", vz::roduvi_followup::main, JOBS},
      {"roduvi-tracker/pipeline", vz::roduvi_tracker::main, JOBS},
      {"roduvi-scout/jobs", vz::roduvi_scout::main, JOBS},
  };
  return entries;
}

// The names whose tools are not linked yet, joined for a message.
std::string missing_names() {
  std::string out;
  for (const Entry& e : family())
    if (!e.main) out += std::string(out.empty() ? "" : ", ") + e.name;
  return out;
}

TEST(TradingJobsRegistry, ThirtyFourNamesOnThirtyTwoEntryPoints) {
  ASSERT_EQ(family().size(), 34u);
  std::set<std::string> names;
  std::map<vz::ToolMain, std::vector<std::string>> by_main;
  for (const Entry& e : family()) {
    names.insert(e.name);
    if (e.main) by_main[e.main].push_back(e.name);
  }
  EXPECT_EQ(names.size(), 34u) << "the names differ from each other";
  // Exactly the two twin pairs share an entry point.
  for (const auto& [main, shared] : by_main) {
    if (shared.size() == 1) continue;
    EXPECT_TRUE(shared == std::vector<std::string>({"trader-analyst/facts", "ridovuri-analyst/facts"}) ||
                shared == std::vector<std::string>({"trader-veltra/ptr", "ridovuri-veltra/ptr"}))
        << vove::join(shared, ", ") << " share an entry point";
  }

  const auto& reg = vz::registry();
  for (const Entry& e : family()) {
    auto it = reg.find(e.name);
    if (!e.main) {
      // Never a stand-in under the name of a tool not built yet.
      EXPECT_EQ(it, reg.end()) << e.name << " is registered before its tool is linked";
      continue;
    }
    ASSERT_NE(it, reg.end()) << e.name << " is not registered";
    EXPECT_EQ(it->second, e.main) << e.name << " runs another entry point";
  }
  // No name outside the family runs one of its entry points.
  for (const auto& [name, main] : reg) {
    auto it = by_main.find(main);
    if (it != by_main.end()) {
      EXPECT_NE(std::find(it->second.begin(), it->second.end(), name), it->second.end())
          << name << " also runs the entry point of " << it->second.front();
    }
  }
  if (const std::string left = missing_names(); !left.empty()) {
    EXPECT_EQ(by_main.size() + (vz::trader_analyst::main ? 0 : 1) + (vz::trader_screener::main ? 0 : 1), 32u);
    GTEST_SKIP() << "not built yet: " << left;
  }
  EXPECT_EQ(by_main.size(), 32u);
}

// The registry keeps the later of two records of one name, which would hide
// the first: each name is recorded exactly once, by a unit of its own folder.
TEST(TradingJobsRegistry, EachNameIsRecordedOnceByItsOwnUnit) {
  ASSERT_NE(__start_vevazizov_tools, nullptr);
  std::map<std::string, std::vector<const vz::Reg*>> records;
  for (const vz::Reg* r = __start_vevazizov_tools; r != __stop_vevazizov_tools; ++r) records[r->name].push_back(r);
  for (const Entry& e : family()) {
    auto it = records.find(e.name);
    if (!e.main) {
      EXPECT_EQ(it, records.end()) << e.name;
      continue;
    }
    ASSERT_NE(it, records.end()) << e.name;
    ASSERT_EQ(it->second.size(), 1u) << e.name << " is recorded more than once";
    const vz::Reg* r = it->second.front();
    EXPECT_EQ(r->main, e.main) << e.name;
    EXPECT_NE(std::strstr(r->file, e.folder), nullptr) << e.name << " is registered by " << r->file;
  }
}

// The records are constant data of the executable, so the server's own binary
// holds every name whichever way it starts: it lists each once and starts it.
TEST(TradingJobsRegistry, TheServersExecutableListsAndStartsEachName) {
  const zt::CmdResult list = zt::run_tool({"--list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::map<std::string, int> listed;
  for (const std::string& line : vove::split(list.out, "\n")) ++listed[vove::strip(line)];
  for (const Entry& e : family()) {
    if (!e.main) {
      EXPECT_EQ(listed[e.name], 0) << e.name;
      continue;
    }
    EXPECT_EQ(listed[e.name], 1) << e.name << " in\n" << list.out;
    const zt::CmdResult help = zt::run_tool({e.name, "--help"});
    EXPECT_EQ(help.exit_code, 0) << e.name << ": " << help.err;
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << e.name << ": " << help.out;
  }
}

std::vector<std::string> words(const auto& set) { return std::vector<std::string>(set.begin(), set.end()); }

std::vector<std::pair<std::string, std::string>> rows(const vz::trader_alerts::DayTable& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : table) out.emplace_back(r.first, r.second);
  return out;
}

// The tables the trading tools share, in build order, with their sizes, their
// entries where the family reads them across tools, and their twins.
TEST(TradingJobsRegistry, SharedTradingTablesAndTheirTwins) {
  // The order types and times in force of the trade gate, read by the
  // day-trade gate too: ordered sets.
  EXPECT_EQ(words(vz::trader_risk::TYPES), (std::vector<std::string>{"limit", "market", "stop", "stop_limit", "trailing_stop"}));
  EXPECT_EQ(words(vz::trader_risk::TIFS), (std::vector<std::string>{"cls", "day", "fok", "gtc", "ioc", "opg"}));

  // The share-class families of the wash-sale rule: 7 sets, 16 tickers, each
  // set in byte order.
  const auto families = vz::trader_tax::families_table();
  ASSERT_EQ(families.size(), 7u);
  size_t tickers = 0;
  for (const auto& set : families) {
    tickers += set.size();
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end())) << vove::join(set, " ");
    EXPECT_EQ(std::set<std::string>(set.begin(), set.end()).size(), set.size()) << vove::join(set, " ");
  }
  EXPECT_EQ(tickers, 16u);
  EXPECT_EQ(families[1], (std::vector<std::string>{"BRK-A", "BRK-B", "BRK.A", "BRK.B"}));
  EXPECT_EQ(vz::trader_tax::family("brk.b"), families[1]);

  // The market calendar: 20 holidays, 3 early closes; the day-trading twins
  // are the same rows in the same order.
  const auto holidays = rows(vz::trader_alerts::NYSE_HOLIDAYS);
  const auto early = rows(vz::trader_alerts::NYSE_EARLY_CLOSE);
  EXPECT_EQ(holidays.size(), 20u);
  EXPECT_EQ(early, (std::vector<std::pair<std::string, std::string>>{
                       {"2026-11-27", "day after Thanksgiving"}, {"2026-12-24", "Christmas Eve"}, {"2027-11-26", "day after Thanksgiving"}}));
  EXPECT_EQ(rows(vz::ridovuri_alerts::NYSE_HOLIDAYS), holidays);
  EXPECT_EQ(rows(vz::ridovuri_alerts::NYSE_EARLY_CLOSE), early);

  // The scanner's setup rules, in the order they are tested.
  EXPECT_EQ(vz::ridovuri_scanner::setups_table(), (std::vector<std::pair<std::string, std::string>>{
                                                      {"breakout_20d", "20-day closing-high breakout"},
                                                      {"bull_flag", "bull flag"},
                                                      {"reclaim_ma20", "reclaimed the 20-day average"},
                                                      {"oversold", "oversold (RSI under 30)"},
                                                      {"oversold_bounce", "oversold bounce"}}));

  // The replay's own early-close days: the market calendar's pairs, as a map
  // in byte order of the days.
  auto as_map = early;
  std::sort(as_map.begin(), as_map.end());
  EXPECT_EQ(vz::ridovuri_timemachine::early_close_table(), as_map);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The screener's operators: a list, in the order its "unknown op" message
// names them, ending with the two-word operator.
TEST(TradingJobsRegistry, ScreenerOperatorsInOrder) {
  const vz::trader_screener::OpList ops = vz::trader_screener::ops();
  EXPECT_EQ(std::vector<std::string>(ops.items, ops.items + ops.count),
            (std::vector<std::string>{">", ">=", "<", "<=", "==", "!=", "between", "in", "not in"}));
}

// The reply words of the two ticket tools. One engine reads the one pair of
// sets for both tools, so the day-trade twins equal the trader's by
// construction. Besides the thirteen doubt words the tools started with, a
// yes is also turned around by the everyday negations "never", "nope", "nah",
// "except" and the rest, which would otherwise approve "yes, never mind".
TEST(TradingJobsRegistry, TicketReplyWordSets) {
  const auto batch = words(vz::tickets_core::batch_words());
  EXPECT_EQ(batch, (std::vector<std::string>{"all", "batch", "both", "each", "every", "everything", "remaining", "rest", "them"}));
  const std::set<std::string> written = {"but", "cancel", "don't", "dont", "hold", "if", "later",
                                         "maybe", "no", "not", "stop", "unless", "wait"};
  const std::set<std::string> everyday = {"actually", "although", "except", "half", "however", "instead", "mind",
                                          "nah", "never", "nope", "only", "rather", "though"};
  ASSERT_EQ(written.size(), 13u);
  ASSERT_EQ(everyday.size(), 13u);
  std::set<std::string> all = written;
  all.insert(everyday.begin(), everyday.end());
  const auto doubt = words(vz::tickets_core::doubt_words());
  EXPECT_EQ(doubt, words(all));
  EXPECT_TRUE(std::is_sorted(doubt.begin(), doubt.end()));
  // The sets are built once: every call hands out the same one.
  EXPECT_EQ(&vz::tickets_core::batch_words(), &vz::tickets_core::batch_words());
  EXPECT_EQ(&vz::tickets_core::doubt_words(), &vz::tickets_core::doubt_words());
}

// The 8-K items of the news tools: 22 names keyed by item number in byte
// order, and 9 important items among them. The trading and day-trading news
// tools run one engine over one pair of tables, so the twins are equal.
TEST(TradingJobsRegistry, NewsEightKItems) {
  const Pairs items = vz::news::items_8k_table();
  ASSERT_EQ(items.size(), 22u);
  std::set<std::string> numbers;
  for (const auto& [number, name] : items) {
    numbers.insert(number);
    EXPECT_FALSE(name.empty()) << number;
    EXPECT_STREQ(vz::news::item_name(number), name.c_str()) << number;
  }
  EXPECT_EQ(numbers.size(), 22u) << "an item number is repeated";
  EXPECT_EQ(words(numbers), [&] {
    std::vector<std::string> in_table;
    for (const auto& row : items) in_table.push_back(row.first);
    return in_table;
  }()) << "the items are not in byte order of their numbers";
  EXPECT_EQ(items.front(), (std::pair<std::string, std::string>{"1.01", "material agreement"}));
  EXPECT_EQ(items[5], (std::pair<std::string, std::string>{"2.02", "earnings results"}));
  EXPECT_EQ(items.back(), (std::pair<std::string, std::string>{"9.01", "exhibits"}));
  EXPECT_EQ(vz::news::item_name("6.01"), nullptr);

  const std::vector<std::string> important = vz::news::important_items_table();
  EXPECT_EQ(important, (std::vector<std::string>{"1.03", "1.05", "2.02", "2.04", "2.06", "3.01", "4.02", "5.01", "5.02"}));
  for (const std::string& number : important) {
    EXPECT_TRUE(numbers.count(number)) << number << " is important but has no name";
    EXPECT_TRUE(vz::news::important_item(number)) << number;
  }
  EXPECT_FALSE(vz::news::important_item("8.01"));
}

// The disclosure tracker's codes, each list in the order it is searched; both
// of its names run the one entry point and so read the same lists.
TEST(TradingJobsRegistry, DisclosureTrackerCodes) {
  EXPECT_EQ(vz::trader_veltra::filing_types_table(), (Pairs{{"P", "Periodic Transaction Report"},
                                                            {"O", "Annual report"},
                                                            {"A", "Amendment"},
                                                            {"C", "Candidate report"},
                                                            {"X", "Extension"},
                                                            {"T", "Termination report"},
                                                            {"W", "Waiver"},
                                                            {"D", "Disclosure (new member or candidate)"},
                                                            {"H", "New filer report"}}));
  EXPECT_EQ(vz::trader_veltra::txn_types_table(),
            (Pairs{{"P", "purchase"}, {"S", "sale"}, {"S (partial)", "partial sale"}, {"E", "exchange"}}));
  EXPECT_EQ(vz::trader_veltra::owners_table(),
            (Pairs{{"SP", "spouse"}, {"JT", "joint"}, {"DC", "dependent child"}, {"", "self"}}));
}

// The profile checker's zone weights (a map, keys in byte order) and its
// vocabulary: 59 display names with 91 spellings, names unique, each with one
// to four spellings. Both are constant arrays that the compiler fills before
// any code runs, so the weights can never be read before the vocabulary is
// there, whichever is touched first.
TEST(TradingJobsRegistry, ProfileCheckerWeightsAndVocabulary) {
  namespace rl = vz::roduvi_linkedin;
  EXPECT_EQ(rl::weights_table(), (std::vector<std::pair<std::string, int>>{{"body", 2}, {"must", 3}, {"nice", 1}}));

  const auto vocab = rl::vocab_table();
  ASSERT_EQ(vocab.size(), 59u);
  size_t spellings = 0;
  std::set<std::string> names;
  for (size_t i = 0; i < vocab.size(); ++i) {
    const auto& [name, spelled] = vocab[i];
    names.insert(name);
    spellings += spelled.size();
    EXPECT_GE(spelled.size(), 1u) << name;
    EXPECT_LE(spelled.size(), 4u) << name;
    EXPECT_EQ(rl::vocab_index(name), i) << name;
  }
  EXPECT_EQ(names.size(), 59u) << "a display name is repeated";
  EXPECT_EQ(spellings, 91u);
  EXPECT_EQ(vocab.front(), (std::pair<std::string, std::vector<std::string>>{"Go", {"Go", "golang"}}));
  EXPECT_EQ(vocab.back(),
            (std::pair<std::string, std::vector<std::string>>{"Technical leadership", {"technical leadership", "tech lead"}}));
  // The term finder is built from the vocabulary, one entry per name in order.
  const auto& compiled = rl::compiled();
  ASSERT_EQ(compiled.size(), vocab.size());
  for (size_t i = 0; i < vocab.size(); ++i) {
    EXPECT_EQ(compiled[i].first, vocab[i].first);
    EXPECT_EQ(compiled[i].second.size(), vocab[i].second.size()) << vocab[i].first;
  }
}

// Tables checked with their own tools rather than here: the earnings
// concepts (analyst_units_test.cpp), and the interview, form and research
// patterns and word sets (jobhunt/star_tables_test.cpp,
// jobhunt/apply_classify_test.cpp).

// Some tables are built only when a run needs them, never at start-up: the
// form tool's question bank and the research tool's 8-K names (and the
// ticket tools' reply words). Each is a function-local static, which C++
// builds when control first passes its declaration, under a guard variable
// that the compiler emits into the owning object; the start-up guard
// (startup_guard_test.cpp) reads every tool object and fails on any
// initialiser that would run before main. So the check here is that each
// table is one object built once, and that its unit carries the guard of a
// function-local static. The form tool's date check and the reader's
// company-name cleaning are written by hand and build nothing; the reader's
// exhibit patterns are texts compiled through the runtime's per-thread
// pattern cache on their first search.
TEST(TradingJobsRegistry, LazyTablesAreBuiltOnceOnFirstUse) {
  const auto& bank = vz::roduvi_apply::bank();
  EXPECT_EQ(&vz::roduvi_apply::bank(), &bank);
  EXPECT_EQ(bank.size(), 34u);
  const auto& items = vz::roduvi_research::items_8k();
  EXPECT_EQ(&vz::roduvi_research::items_8k(), &items);
  EXPECT_EQ(items.size(), 19u);

  // Unit object → the mangled start of the guard of its function-local static.
  const std::vector<std::pair<std::string, std::string>> guards = {
      {"apply_classify.cpp.o", "_ZGVZN9vevazizov12roduvi_apply4bankE"},
      {"research_sec.cpp.o", "_ZGVZN9vevazizov15roduvi_research8items_8k"},
      {"tickets_words.cpp.o", "_ZGVZN9vevazizov12tickets_core11batch_words"},
      {"tickets_words.cpp.o", "_ZGVZN9vevazizov12tickets_core11doubt_words"},
  };
  std::map<std::string, std::string> objects;  // file name → path
  std::ifstream list(ZOLVA_STARTUP_OBJECTS);
  for (std::string line; std::getline(list, line);) objects[line.substr(line.find_last_of('/') + 1)] = line;
  for (const char* unit : {"apply_records.cpp.o", "analyst_fetch.cpp.o", "analyst_filings.cpp.o"})
    EXPECT_TRUE(objects.count(unit)) << unit << " is not among the objects the start-up guard reads";
  for (const auto& [unit, guard] : guards) {
    ASSERT_TRUE(objects.count(unit)) << unit << " is not among the objects the start-up guard reads";
    const std::optional<zt::ElfFile> file = zt::read_elf(objects[unit]);
    ASSERT_TRUE(file) << objects[unit];
    const std::vector<std::string> symbols = zt::elf_symbols(*file);
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), [&](const std::string& s) { return s.rfind(guard, 0) == 0; }))
        << unit << " has no function-local static guarded as " << guard;
  }
}

}  // namespace
