// The files the rebalancer, the tax-lot tool, the scanner, the entry timer,
// the exit planner and the replay write are replaced whole: a link planted
// where an output goes is replaced by the new file, never written through,
// and no temporary file is left behind. A state file that a run reads and
// changes under its lock is the exception: reached through a link, it is
// replaced at the link's target (renamed over it, never written into), so
// the link stays a link and runs through either name change one file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "runtime/json.h"
#include "support/harness.h"

namespace {

struct Writer {
  const char* name;
  std::vector<std::string> args;                              // after `zolva-server tool`
  std::vector<std::pair<std::string, std::string>> files;     // written before
  std::vector<std::string> outputs;                           // the files the run replaces
  bool charts = false;                                        // needs gen_charts.py's fixtures
  bool state = false;                                         // the outputs are state files, changed under their lock
};

const char* const NASDAQ =
    "Symbol|Security Name|Market Category|Test Issue|Financial Status|Round Lot Size|ETF|NextShares\n"
    "AAPL|Apple Inc. - Common Stock|Q|N|N|100|N|N\n"
    "File Creation Time: 1019202617:01|||||||\n";
const char* const OTHER =
    "ACT Symbol|Security Name|Exchange|CQS Symbol|ETF|Round Lot Size|Test Issue|NASDAQ Symbol\n"
    "BRK.B|Berkshire Hathaway Inc. Class B|N|BRK.B|N|100|N|BRK.B\n"
    "File Creation Time: 1019202617:02|||||||\n";
const char* const KO_LOSS = R"({"cash": 100, "positions": [{"ticker": "KO", "lots": [{"id": "a", "date": "2025-01-02", "shares": 20, "cost": 1000}]}]})";

std::vector<Writer> writers() {
  return {
      {"rebalance --write",
       {"trader-rebalance/rebalance", "--write"},
       {{"trader/portfolio.json", R"({"cash": 500, "positions": [{"ticker": "AAA", "shares": 10}, {"ticker": "BBB", "shares": 5}]})"},
        {"trader/prices.json", R"({"prices": {"AAA": 100, "BBB": 100}})"},
        {"trader/targets.json", R"({"weights": {"AAA": 50, "BBB": 50}})"},
        {"trader/config.json", R"({"max_position_pct": 100})"}},
       {"trader/orders.json"}},
      {"lots sell --record",
       {"trader-tax/lots", "sell", "KO", "5", "--record", "--today", "2026-03-02"},
       {{"trader/portfolio.json", KO_LOSS}, {"trader/prices.json", R"({"KO": 40})"}, {"trader/state/tax.json", R"({"realized": []})"}},
       {"trader/portfolio.json", "trader/state/tax.json"},
       false,
       true},
      {"lots harvest --write",
       {"trader-tax/lots", "harvest", "--min-loss", "10", "--write", "--today", "2026-03-02"},
       {{"trader/portfolio.json", KO_LOSS}, {"trader/prices.json", R"({"KO": 40})"}, {"trader/orders.json", "[]"}},
       {"trader/orders.json"}},
      {"scan universe",
       {"ridovuri-scanner/scan", "universe", "--offline", "dirs"},
       {{"dirs/nasdaqlisted.txt", NASDAQ}, {"dirs/otherlisted.txt", OTHER}},
       {"trader/universe.txt"}},
      {"scan orb", {"ridovuri-scanner/scan", "orb", "--offline", "charts/orb", "--at", "10:20", "--quiet"}, {}, {"trader/watchlist.json"}, true},
      {"entry check --write",
       {"ridovuri-entry/entry", "check", "orbx", "--offline", "charts/orb", "--now", "2026-10-19 10:20", "--write"},
       {},
       {"trader/entry.json"},
       true},
      {"exit plan --write",
       {"ridovuri-exit/exit", "plan", "--symbol", "abc", "--entry", "51", "--or-high", "50.40", "--or-low", "49.75", "--now", "2026-10-19 10:15",
        "--time", "10:15 AM", "--entry-bar", "9", "--write"},
       {},
       {"trader/plan.json"}},
      {"timemachine run --write",
       {"ridovuri-timemachine/timemachine", "run", "--symbol", "tmx", "--date", "2026-10-19", "--entry", "100.80", "--stop", "99.80", "--target",
        "101.80", "--entry-time", "10:15 AM", "--offline", "charts/tm", "--now", "2026-10-19 10:16", "--replays", "100", "--write"},
       {},
       {"trader/timemachine.json"},
       true},
  };
}

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(TradingStateFiles, ALinkAtTheFileIsReplacedNotWrittenThrough) {
  zt::TempDir charts;
  ASSERT_EQ(zt::run({"python3", std::string(zt::source_dir()) + "/tests/tools/trading/gen_charts.py", charts.path}).exit_code, 0);
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    zt::TempDir dir;
    for (const auto& [path, text] : w.files) zt::write_file(dir.file(path), text);
    if (w.charts) {
      ASSERT_EQ(symlink(charts.path.c_str(), dir.file("charts").c_str()), 0);
    }
    vove::makedirs(dir.file("trader/state"));
    // Each output starts as a link to a file outside trader/ that must keep
    // its bytes; where the run reads the file first, the link leads to a copy
    // of what it would have read.
    std::vector<std::string> victims;
    for (size_t i = 0; i < w.outputs.size(); ++i) {
      const std::string out = dir.file(w.outputs[i]);
      std::string keep = "kept " + std::to_string(i) + "\n";
      for (const auto& [path, text] : w.files) {
        if (path == w.outputs[i]) keep = text;
      }
      const std::string victim = dir.file("victim" + std::to_string(i));
      zt::write_file(victim, keep);
      ::unlink(out.c_str());
      ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
      victims.push_back(keep);
    }
    zt::CmdOptions o;
    o.cwd = dir.path;
    o.env = {{"ZOLVA_TOOL_OFFLINE", "1"}, {"TZ", "UTC"}};
    const zt::CmdResult r = zt::run_tool(w.args, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (size_t i = 0; i < w.outputs.size(); ++i) {
      const std::string out = dir.file(w.outputs[i]);
      const std::string target = dir.file("victim" + std::to_string(i));
      if (w.state) {
        EXPECT_TRUE(is_link(out)) << w.outputs[i] << " is no longer a link";
      } else {
        EXPECT_EQ(zt::read_file(target), victims[i]) << w.outputs[i] << " was written through its link";
        EXPECT_FALSE(is_link(out)) << w.outputs[i];
      }
      const std::string text = zt::read_file(w.state ? target : out);
      EXPECT_NE(text, victims[i]) << w.outputs[i];
      if (w.outputs[i].ends_with(".json")) {
        EXPECT_NO_THROW(vove::loads(text)) << w.outputs[i];
      }
      for (const std::string& folder : {vove::dirname(out), dir.path}) {
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
          EXPECT_FALSE(item.path().string().ends_with(".tmp")) << item.path() << " left beside " << w.outputs[i];
        }
      }
    }
  }
}

}  // namespace
