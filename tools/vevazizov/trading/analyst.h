// Private to the earnings reader trader-analyst/facts (also ridovuri-analyst/facts):
// the SEC EDGAR client, the quarterly series and derived metrics of a
// company-facts document, the latest filings, the report and the metrics file.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::trader_analyst {

// The reader's failure: the driver reports it per company (or, for the
// ticker index, for the run) and goes on.
struct FactsError : std::runtime_error {
  explicit FactsError(const std::string& m) : std::runtime_error(m) {}
  explicit FactsError(const char* m) : std::runtime_error(m) {}
};

// Insertion-ordered map from text to value. The ticker index holds some ten
// thousand entries and a metrics file may hold many more, so lookups go
// through a hash index instead of a scan; the order and the first-set
// position of every key are kept.
template <class V>
struct OMap {
  std::vector<std::pair<std::string, V>> items;
  std::unordered_map<std::string, std::size_t> index;

  void set(const std::string& key, V value) {
    auto [it, added] = index.emplace(key, items.size());
    if (added) {
      items.emplace_back(key, std::move(value));
    } else {
      items[it->second].second = std::move(value);
    }
  }
  const V* find(const std::string& key) const {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &items[it->second].second;
  }
  bool has(const std::string& key) const { return index.count(key) != 0; }
  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }
};

// One run's road to SEC EDGAR: saved copies from a folder, or paced GETs
// carrying the user's identity.
struct Fetcher {
  std::optional<std::string> ua;
  std::string offline_dir;
  double gap = 0.15;
  std::int64_t last = 0;  // microseconds since the epoch of the previous start

  vove::Val json(const std::string& url, const std::string& name);
};

extern const char* const sec_site;     // the main site (ticker file, archive)
extern const char* const sec_data;     // the data API
extern const char* const placeholder;  // the example address of the message

// The one-line message when no identity is usable.
std::string missing_ua_message();
std::optional<std::string> user_agent(const vove::Val& value, const std::string& config_path);
// Ticker (upper-cased, "-" read as ".") -> (ten-digit CIK, title or null).
using TickerIndex = OMap<std::pair<std::string, vove::Val>>;
TickerIndex ticker_ciks(Fetcher& fetcher);
std::string zfill10(const std::string& text);
vove::Val clean_title(const vove::Val& value);

// Day numbers (day 0 is 0000-03-01) and value arithmetic.
std::int64_t dnum(const std::string& text);
std::string diso(std::int64_t n);
vove::Val vsum(const std::vector<vove::Val>& values);
vove::Val vsub(const vove::Val& a, const vove::Val& b);
vove::Val margin(const vove::Val& part, const vove::Val& whole);
vove::Val pct(const vove::Val& now, const vove::Val& old);
// A finite float rounded to n decimals; every other value unchanged.
vove::Val vround(const vove::Val& value, int n);

// One fiscal period of one concept, and one quarterly value.
struct Period {
  vove::Val fact;
  vove::Val fy;
  vove::Val fp;
  vove::Val filed;
  std::string start;
  std::string end;
};

struct QV {
  vove::Val val;
  std::string start;
  std::string end;
  bool derived = false;
  vove::Val fy;
  vove::Val fp;
  vove::Val form;
  vove::Val filed;
  std::string concept_name;
};

std::vector<Period> periods(const std::vector<vove::Val>& facts);
OMap<QV> quarterly(const std::vector<vove::Val>& facts, bool derive_q4);

// The metrics and their candidate concepts, in order of preference.
struct ConceptRow {
  std::string_view name;
  const std::string_view* concepts;
  std::size_t count;
};
struct ConceptTable {
  const ConceptRow* rows;
  std::size_t count;
};
ConceptTable concepts_table();

std::vector<vove::Val> facts_for(const vove::Val& facts, const std::string& concept_name, const std::string& unit);
std::pair<OMap<QV>, std::vector<std::string>> series(const vove::Val& facts, const std::string& name,
                                                     const std::vector<std::string>& concepts);
vove::Val analyse(const vove::Val& facts, std::int64_t quarters, const vove::Val& title);

// Latest filings.
vove::Val at_i(const vove::Val& d, const std::string& key, std::size_t i);
std::optional<std::string> exhibit_name(const std::vector<std::string>& names,
                                        const std::optional<std::string>& primary);
vove::Val latest_filings(const vove::Val& submissions, const std::string& cik, Fetcher* fetcher);

// Sentences and the report.
std::string money(const vove::Val& value);
std::vector<std::string> changes(const vove::Val& record);
vove::Val stale_note(const vove::Val& record, const vove::Val& filings);
std::string m_(const vove::Val& value);
std::string p_(const vove::Val& value);
std::string pm_(const vove::Val& value);
std::string render(const std::string& ticker, const vove::Val& record, const vove::Val& filings);

// The metrics file.
vove::Val metrics_row(const std::string& ticker, const vove::Val& record);
// Merges rows into the file at path (written whole through a temporary file)
// and gives the number of rows the file holds afterwards.
std::size_t merge_metrics(const std::string& path, const std::vector<vove::Val>& rows);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::trader_analyst
