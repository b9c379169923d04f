// The investor list tool ridu-vurevaded/investors: the investor book in
// investors.json, importing, cleaning and merging rows, the fit ranking and
// its table, and the Form D research of SEC filings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/files.h"
#include "runtime/val.h"

namespace vove::xml {
struct Node;
}

namespace vevazizov::seed_investors {

struct InvError : std::runtime_error {
  int code;
  InvError(const std::string& message, int exit_code) : std::runtime_error(message), code(exit_code) {}
};

std::string seed_dir(const vove::Val& args);

// Values and dates.
long long today_of(const vove::Val& v);
long long parse_date(const vove::Val& v, const std::string& name);
std::optional<long long> strptime_day(const std::string& text, bool with_day);
vove::Val at(const vove::Val& v, const std::string& key);
vove::Val dict_pop(vove::Val& dict, const std::string& key);
void need_real(const vove::Val& a, const vove::Val& b, const char* op);
vove::Val round_int(double x);
std::string head_of(const vove::Val& value, long n);
vove::Val first_item(const vove::Val& value);

// Vocabularies, amounts and texts.
extern const char* const STAGES[5];
extern const char* const FIELDS[17];
struct Alias {
  const char* column;
  const char* field;
};
extern const Alias ALIASES[23];
extern const char* const PRIVATE_COLUMNS[12];
extern const char* const FREEMAIL[11];
vove::Val money(const vove::Val& value, const std::string& label);
std::string slug(const vove::Val& value);
bool yes_ish(const vove::Val& value);
std::string short_money(const vove::Val& value);
std::string trim_num(std::string text);

// Field normalisers and matching.
std::string norm_stage(const vove::Val& value);
std::pair<vove::Val, vove::Val> money_range(const vove::Val& value, const std::string& name);
std::vector<std::string> split_urls(const vove::Val& value);
std::vector<std::string> split_list(const vove::Val& value);
std::set<std::string> words(const vove::Val& value);
std::vector<vove::Val> sector_match(const std::vector<vove::Val>& want, const std::vector<vove::Val>& theirs);
std::string norm_geo(const vove::Val& value);
std::set<std::string> geo_words(const std::string& text);
std::pair<bool, std::string> geo_match(const std::vector<vove::Val>& want, const std::vector<vove::Val>& theirs);

// Rows and the book.
std::pair<vove::Val, std::vector<std::string>> clean_row(const vove::Val& row, long long today,
                                                         const std::string& label);
bool py_in(const vove::Val& item, const vove::Val& container);
std::pair<std::string, vove::Val> merge(vove::Val& book, vove::Val row, long long today);
vove::Val load_book(const std::string& dir);
// The book of a command that writes it back. With `saves` the lock beside
// investors.json is taken before the read and held until `lock` goes, after
// the rename, so runs at once take turns instead of each writing its own copy
// over the others' rows; past ten seconds of waiting the command is refused.
// A command that may create the book (`may_create`, as adding rows does)
// makes its folder first, so that the first runs into a new folder take
// turns as well.
struct BookUpdate {
  vove::LockFile lock;
  vove::Val book;
};
BookUpdate load_book_for_update(const std::string& dir, bool saves = true, bool may_create = true);
vove::Val read_json(const std::string& path, const std::string& label);
vove::Val load_config(const std::string& dir);
int save_rows(const vove::Val& args, const std::vector<std::pair<std::string, vove::Val>>& rows);
std::vector<std::pair<std::string, vove::Val>> read_rows(const std::string& path);
int cmd_import(const vove::Val& args);
int cmd_add(const vove::Val& args);

// Ranking.
vove::Val times2(const vove::Val& value);
std::pair<std::optional<std::int64_t>, std::vector<std::string>> score(vove::Val row, const vove::Val& criteria,
                                                                       const vove::Val& ask, long long today);
std::pair<vove::Val, vove::Val> criteria_of(const vove::Val& args, const vove::Val& book, const vove::Val& config);
std::pair<std::vector<vove::Val>, std::vector<vove::Val>> rank_book(vove::Val& book, const vove::Val& criteria,
                                                                    const vove::Val& ask, long long today);
std::string table_row(const std::string& fit, const std::string& name, const std::string& firm,
                      const std::string& check, const std::string& stage, const std::string& id);
void print_table(const std::vector<vove::Val>& rows, std::int64_t limit);
int cmd_rank(const vove::Val& args);
int cmd_show(const vove::Val& args);

// Form D research.
struct Sec {
  std::string user_agent;
  std::string offline_dir;
  double min_interval = 0.2;
  std::chrono::steady_clock::time_point last_request{};
  bool has_last_request = false;
  // The answer's text, or nothing for no answer (no saved file, HTTP 404).
  std::optional<std::string> get(const std::string& url, const std::string& name);
};
std::string sec_user_agent(const std::string& ua, const std::string& dir);
std::string efts_url(const std::string& q, const std::string& since, const std::string& until, std::int64_t from);
std::int64_t page_size();
std::pair<std::vector<vove::Val>, vove::Val> search_form_d(Sec& sec, const std::string& q, const std::string& since,
                                                           const std::string& until, std::int64_t limit);
std::vector<std::shared_ptr<vove::xml::Node>> xfindall(const std::shared_ptr<vove::xml::Node>& node,
                                                       const std::string& path);
std::string path_text(const std::shared_ptr<vove::xml::Node>& node, const std::string& path);
vove::Val amount(const std::string& text);
std::string as_utf8_text(const std::string& text);
vove::Val parse_form_d(const std::string& text);
std::string company_of(const vove::Val& value);
std::string fmt_010d(const vove::BigInt& n);
vove::BigInt py_int(const vove::Val& value);
int key_cmp(const vove::Val& a, const vove::Val& b);
std::pair<std::vector<vove::Val>, vove::Val> collect(Sec& sec, const std::string& q, const std::string& since,
                                                     const std::string& until, std::int64_t max, bool details,
                                                     bool amendments);
vove::Val summarise(const std::vector<vove::Val>& records);
std::vector<std::string> leads_of(const vove::Val& record);
std::string full_money(const vove::Val& value);
int cmd_formd(const vove::Val& args);

int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_investors
