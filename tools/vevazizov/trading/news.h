// Private to the two news tools, dazizi-vuzo/news and ridovuri-news/news: one
// engine serves both. `Twin` carries what differs between the trading tool and
// the day-trading tool; each tool's namespace names the same functions.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove::xml {
struct Node;
}

namespace vevazizov::news {

struct Twin {
  bool day = false;  // the day-trading tool
};

extern const Twin TRADER;
extern const Twin DAY;

// The failure of one source (a feed, the ticker list, a chart): collection
// turns it into a note and the run goes on.
struct NewsError : std::runtime_error {
  explicit NewsError(const std::string& m) : std::runtime_error(m) {}
  explicit NewsError(const char* m) : std::runtime_error(m) {}
};

// One headline or filing: its fields (shared between copies, as every runtime
// dict is) and its time in microseconds since the epoch, when known.
struct Item {
  vove::Val fields;
  std::optional<long long> time_us;
};

using WatchList = std::vector<std::pair<std::string, vove::Val>>;

// One fetcher per run: paced requests through the runtime's hook, or saved
// answers from an offline folder.
struct Fetcher {
  std::optional<std::string> ua;
  std::string offline;
  double pace = 0.15;
  long long last = 0;
  bool day = false;  // which tool's own User-Agent the non-SEC requests carry
  int requests = 0;  // network requests made (offline reads not counted)

  std::string get(const std::string& url, const std::string& name, bool sec);
};

// One ticker's price line of the day-trading report.
struct Move {
  std::string ticker;
  double price = 0;
  double prev_close = 0;
  double pct = 0;
  std::optional<long long> time_us;
};

// How many sources a run tried and how many of them failed, so that a run
// in which nothing could be read does not look like a quiet day.
struct Sources {
  int tried = 0;
  int failed = 0;
};

// The example identity of the --user-agent help and the SEC-skipped note; an
// identity that still holds its address is refused.
extern const char* const EXAMPLE_UA;
extern const char* const EXAMPLE_EMAIL;

// Hosts of the services (settings of the implementation).
std::string yahoo_rss_host();
std::string sec_host();
std::vector<std::string> chart_hosts();

// Watch list (news_watch.cpp).
vove::Val load_json(const std::string& path);
void watch_set(WatchList& watch, const std::string& ticker, const vove::Val& name);
WatchList watch_from_files_trader(const std::string& portfolio, const std::string& targets);
WatchList watch_from_files_day(const std::string& portfolio, const std::string& watchlist,
                               const std::string& plan);
std::string yahoo_symbol(const std::string& ticker);
std::optional<std::string> sec_user_agent(const vove::Val& value, const std::string& config_path);
// The ticker-to-CIK map kept in the state under "ciks"; watched tickers that
// the stored map lacks make it fetched again once.
vove::Val cik_map(Fetcher& fetcher, vove::Val& state, const std::vector<std::string>& watched);
// A query value as it goes into a URL.
std::string q(const std::string& value);

// Feeds (news_feeds.cpp).
std::shared_ptr<vove::xml::Node> parse_xml(const std::string& text, const std::string& what);
std::string text_of(const vove::xml::Node& node, const std::string& name);
std::vector<std::string> item_numbers(const std::string& text);
std::optional<long long> parse_time(const std::string& text);
std::vector<Item> parse_rss(const std::string& text, const std::string& ticker);
std::vector<Item> parse_sec_atom(const std::string& text, const std::string& ticker);
const char* item_name(const std::string& number);  // null when not in the table
bool important_item(const std::string& number);
// The 8-K item names and the important items, for the tests: the rows as the
// tables hold them, in byte order of the item numbers.
std::vector<std::pair<std::string, std::string>> items_8k_table();
std::vector<std::string> important_items_table();
std::vector<Item> collect(Fetcher& fetcher, const WatchList& watch, vove::Val& state, bool sec,
                          const std::vector<std::string>& forms, int count, std::vector<std::string>& notes,
                          Sources* sources = nullptr);

// Tagging, folding, selection (news_fold.cpp).
std::string wordify(const std::string& text);
std::string rx_escape(const std::string& text);
std::vector<std::pair<std::string, std::string>> mention_patterns(const WatchList& watch);
const std::vector<std::pair<std::string, std::string>>& keywords(const Twin& tw);
void tag(const Twin& tw, std::vector<Item>& items, const WatchList& watch);
std::string title_key(const std::string& title);
std::string fingerprint(const Item& item);
std::vector<Item> dedupe(const std::vector<Item>& items);
vove::Val seen_of(vove::Val& state);
std::vector<Item> select(const Twin& tw, std::vector<Item>& items, vove::Val& state, long long now,
                         long long window_us, bool all);
void remember(const std::vector<Item>& items, vove::Val& state, long long now);

// Price moves and the report (news_report.cpp).
std::string chart_url(const std::string& host, const std::string& symbol);
Move parse_chart(const std::string& body, const std::string& ticker);
std::vector<Move> collect_moves(Fetcher& fetcher, const WatchList& watch, std::vector<std::string>& notes,
                                Sources* sources = nullptr);
std::vector<std::string> render_moves(const std::vector<Move>& moves, double move_pct);
std::string et_hm(long long t);
std::string render(const Twin& tw, const std::vector<Item>& items, const std::vector<std::string>& notes,
                   long long now, const std::vector<Move>& moves, double move_pct, bool nothing_read = false);

// The run (news_run.cpp).
int run(const Twin& tw, const std::vector<std::string>& argv);

}  // namespace vevazizov::news

// Each tool's names, as its entry point and its tests see them.
namespace vevazizov::trader_news {
using news::dedupe;
using news::fingerprint;
using news::Item;
using news::item_numbers;
using news::NewsError;
using news::parse_rss;
using news::parse_sec_atom;
using news::parse_time;
using news::text_of;
using news::title_key;
using news::WatchList;
using news::watch_set;
using news::yahoo_symbol;
int main(const std::vector<std::string>& argv);
}  // namespace vevazizov::trader_news

namespace vevazizov::ridovuri_news {
using news::chart_url;
using news::dedupe;
using news::et_hm;
using news::fingerprint;
using news::Item;
using news::Move;
using news::NewsError;
using news::parse_chart;
using news::render_moves;
using news::title_key;
using news::WatchList;
int main(const std::vector<std::string>& argv);
}  // namespace vevazizov::ridovuri_news
