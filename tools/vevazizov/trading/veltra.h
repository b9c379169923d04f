// Private to the congressional trade disclosure tracker, trader-veltra/ptr
// (also registered as ridovuri-veltra/ptr): the House Clerk's yearly index,
// report PDFs and their layout text, the seen-filings state.
#pragma once

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::trader_veltra {

// The tracker's own failures; the entry point prints "ptr: " and the message.
struct PtrError : std::runtime_error {
  explicit PtrError(const std::string& m) : std::runtime_error(m) {}
};

// Dates (veltra_index.cpp): day 0 is 0000-03-01.
vove::Val iso(const vove::Val& value);
long long dnum(const std::string& text);
std::string diso(long long day);
std::string uspace(const std::string& text);

// The yearly index and downloads (veltra_index.cpp).
std::string disclosure_base();
std::string index_url(long long year);
std::string ptr_url(long long year, const std::string& doc_id);
std::string fd_url(long long year, const std::string& doc_id);
std::string download(const std::string& url, int timeout);
std::string read_index_bytes(const std::string& data);
std::vector<vove::Val> parse_index(const std::string& xml, long long year);
std::vector<vove::Val> load_index(long long year, const std::string& saved);
std::vector<vove::Val> select(const std::vector<vove::Val>& filings, const std::vector<std::string>& members,
                              const std::string& type, const std::string& since);
bool member_match(const vove::Val& filing, const std::string& wanted);
std::vector<std::string> strs(const vove::Val& value);
std::string render_index(const std::vector<vove::Val>& filings);
// The filing types of the index, for the tests: (code, name) in table order.
std::vector<std::pair<std::string, std::string>> filing_types_table();

// Reports (veltra_report.cpp).
vove::Val parse_ptr_text(const std::string& text, const vove::Val& filed);
vove::Val finish(vove::Val row, const vove::Val& filed);
std::string remove_paren_ticker(const std::string& text, const std::string& ticker);
std::pair<vove::Val, vove::Val> amount_range(const std::string& amount);
std::string describe(const vove::Val& row);
std::string render_report(const vove::Val& report, const std::set<std::string>& watched);
std::set<std::string> watchlist(const vove::Val& args);
// The transaction types and owners of a report, for the tests: (code, name)
// in table order.
std::vector<std::pair<std::string, std::string>> txn_types_table();
std::vector<std::pair<std::string, std::string>> owners_table();

// State, PDFs and the commands (veltra_commands.cpp).
vove::Val load_state(const std::string& path);
std::vector<vove::Val> new_since(const std::vector<vove::Val>& records, const vove::Val& state, long long today,
                                 int days);
void save_state(const std::string& path, const vove::Val& state);
std::optional<std::string> pdf_to_text(const std::string& pdf);
std::pair<std::string, vove::Val> fetch_and_read(const std::string& doc_id, long long year,
                                                 const std::string& pdf_dir, const vove::Val& filed);
int run_cmd_(const vove::Val& parsed);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::trader_veltra
