// Private to the 13F holdings reader and copier, trader-rovodaz/vodur13e:
// SEC EDGAR and OpenFIGI access, filers and filings, information tables,
// positions with their tickers, and the holdings, diff and copy reports.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::trader_rovodaz {

// The tool's own failures: "vodur13e: " and the message, exit status 2.
struct EdgarError : std::runtime_error {
  explicit EdgarError(const std::string& m) : std::runtime_error(m) {}
};

extern const char* const PLACEHOLDER;
std::string ua_help();
std::string submissions_url();  // SUBMISSIONS: append the ten-digit CIK and ".json"
std::string tickers_url();
std::string search_url();  // append quote(words)
std::string figi_url();
std::string sec_web_base();  // scheme and host of the archive

// One access object per run: SEC EDGAR and OpenFIGI, paced, or saved answers.
struct Fetcher {
  std::optional<std::string> agent;
  std::string offline_dir;
  double min_interval = 0.15;
  std::optional<std::chrono::steady_clock::time_point> last_request;

  std::string get(const std::string& url, bool need_agent);
  vove::Val get_json(const std::string& url, bool need_agent);
  std::string local_path(const std::string& url) const;
  std::string open(const std::string& url, const std::vector<std::string>& header_lines, const std::string* body);
  void wait();
  vove::Val post_json(const std::string& url, const vove::Val& payload, const std::vector<std::string>& extra);
};

vove::Val loads_bytes(const std::string& bytes);
void utf8_strict(const std::string& bytes);
std::optional<std::string> user_agent(const vove::Val& option, const std::string& config_path);
std::string quote(const std::string& text);
std::string unquote_plus(const std::string& text);
std::string query_first(const std::string& query, const std::string& key);
Fetcher make_fetcher(const vove::Val& args, bool need_identity);

// Filers and filings.
std::string cik10(const vove::Val& value);
std::vector<vove::Val> load_filers();
std::vector<vove::Val> find_bundled(const std::string& query, const std::vector<vove::Val>& filers);
std::vector<vove::Val> search_sec(Fetcher& fetcher, const std::string& query);
std::vector<vove::Val> list_filings(const vove::Val& submissions);
std::vector<std::string> strs(const vove::Val& value);
vove::Val dcopy(const vove::Val& dict);
std::pair<vove::Val, std::vector<vove::Val>> pick_filing(const std::vector<vove::Val>& entries, const std::string& period,
                                                         const std::string& accession, const std::string& before);
std::string archive_url(const vove::Val& cik, const std::string& accession);
std::string info_table_name(const vove::Val& index);

// Quarters.
struct Quarter {
  vove::Val meta;
  std::vector<vove::Val> rows;
  std::vector<vove::Val> filings;
};
int value_multiplier(const vove::Val& filed);
std::vector<vove::Val> parse_info_table(const std::string& xml_text, int multiplier);
vove::Val parse_cover(const std::string& text);
Quarter load_quarter(Fetcher& fetcher, const vove::Val& cik, const std::string& period, const std::string& accession,
                     const std::string& before);

// Tickers and names.
std::string norm_ticker(const std::string& text);
std::map<std::string, std::string> parse_figi(const std::vector<std::string>& cusips, const vove::Val& answer);
std::string pretty_name(const std::string& issuer, const std::optional<std::string>& sec_title);
std::vector<std::string> norm_name(const std::string& name);
std::pair<std::string, std::string> name_keys(const std::string& name);
std::optional<std::string> class_letter(const std::string& title);
struct CompanyRow {
  std::string cik, ticker, title;
};
std::vector<CompanyRow> load_company_tickers(const vove::Val& data);
struct TickerIndex {
  std::map<std::string, std::vector<std::string>> tickers;  // CIK -> tickers in list order
  std::map<std::string, std::string> titles;                // CIK -> the first title
  std::vector<std::pair<std::string, std::set<std::string>>> names;  // exact name key -> CIKs
  std::map<std::string, size_t> name_pos;
  std::map<std::string, std::set<std::string>> sorted_names;  // sorted-words key -> CIKs
  // The keys that can match by prefix (8 bytes or more, one CIK), sorted,
  // with a tree over their lengths: the longest key that begins with a name
  // is found without a scan of every key.
  std::vector<std::pair<std::string, std::string>> prefix_keys;  // key -> its CIK, sorted by key
  struct Longest {
    size_t len = 0, count = 0, at = 0;  // the greatest length, how many keys have it, the first of them
  };
  std::vector<Longest> longest_tree;
  explicit TickerIndex(const std::vector<CompanyRow>& rows);
  Longest longest_in(size_t lo, size_t hi) const;  // over prefix_keys[lo, hi)
  // (CIK, "name" or "name-prefix"), or (nothing, "").
  std::pair<std::optional<std::string>, std::string> match_cik(const std::string& issuer) const;
  // (ticker, unsure)
  std::pair<std::optional<std::string>, bool> ticker_for(const std::string& cik, const std::string& title) const;
};
std::unique_ptr<TickerIndex> ticker_index(Fetcher& fetcher, const std::string& tickers_file);
std::map<std::string, std::string> load_overrides(const std::vector<std::string>& paths);
void resolve_tickers(std::vector<vove::Val>& positions, const TickerIndex* index,
                     const std::map<std::string, std::string>& overrides,
                     const std::map<std::string, std::string>& figi);
std::map<std::string, std::string> figi_lookup(Fetcher& fetcher, const std::vector<std::string>& cusips,
                                               const std::string& api_key, double pause);

// Positions and reports.
double nsum(const std::vector<double>& xs);
double round2(double x);
std::pair<std::vector<vove::Val>, double> aggregate(const std::vector<vove::Val>& rows);
std::pair<std::vector<vove::Val>, double> build(vove::Val& meta, std::vector<vove::Val> rows,
                                                const TickerIndex* index,
                                                const std::map<std::string, std::string>& overrides,
                                                const std::map<std::string, std::string>& figi, bool combine);
bool is_stock(const vove::Val& row);
void sort_by_value(std::vector<vove::Val>& rows);
std::vector<vove::Val> combine_classes(const std::vector<vove::Val>& positions, double total);
std::string mget(const vove::Val& v, const std::string& key, const std::string& dflt);
std::string money(double x);
std::string shares_s(double x);
std::string render_holdings(const vove::Val& meta, const std::vector<vove::Val>& rows, double total, long long top,
                            bool combined);
std::vector<vove::Val> diff(const std::vector<vove::Val>& current, const std::vector<vove::Val>& prior);
std::string render_diff(const vove::Val& meta, const std::vector<vove::Val>& changes);
std::pair<std::vector<vove::Val>, std::vector<vove::Val>> copy_weights(const std::vector<vove::Val>& positions,
                                                                       long long top, double min_pct,
                                                                       const std::vector<std::string>& exclude);
const std::vector<std::string>& caveats();

int run(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::trader_rovodaz
