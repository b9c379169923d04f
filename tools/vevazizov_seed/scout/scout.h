// radi-dazer/scout: the competitor scout. Rival apps from the App Store, their
// recent reviews, the themes of their low reviews and each rival's weak point,
// kept in the seed folder's competitors.json. The value conversions and the
// JSON writer here serve the other seed tools as well.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/val.h"

namespace vove {
class LockFile;
}

namespace vevazizov::seed_scout {

struct ScoutError : std::runtime_error {
  int code;
  ScoutError(const std::string& message, int c) : std::runtime_error(message), code(c) {}
};

// Value conversions, each with the runtime error its Python rule raises.
long long I(const vove::Val& options, const std::string& key);
double num_f(const vove::Val& v);
std::string fmt_int(const vove::Val& v);
vove::Val oget(const vove::Val& v, const std::string& key);
vove::Val at(const vove::Val& v, const std::string& key);
std::vector<vove::Val> head(const std::vector<vove::Val>& items, long long n);
vove::BigInt py_int_val(const vove::Val& v);
std::optional<vove::BigInt> py_int_str(const std::string& text);
std::string str_of(const vove::Val& v, const std::string& msg);
std::string short_name(const std::string& name);
vove::Val rating1(const vove::Val& v);

// Small formatters shared with the deck, the investor list and outreach.
std::string int_str(const vove::BigInt& n);
std::string pct_d(const vove::Val& value);
std::string star_s(const vove::Val& value);
std::string quote_plus(const std::string& text);

// Files: JSON with a two-space indent, UTF-8 kept, one final newline.
// The file is replaced whole through a temporary beside it. With `terminal`
// the text is for printing (vove::DumpOpts::terminal); files keep the plain form.
std::string json_text(const vove::Val& value, bool terminal = false);
void write_json(const std::string& path, const vove::Val& value);
vove::Val read_json(const std::string& path, const std::string& label);
// The lock beside competitors.json for a read, change and write of it, held
// until it goes after the rename, so that a compare and a pricing run at once
// do not lose one another's update. Past ten seconds of waiting the command
// is refused. make_folder for a command that may create the table.
vove::LockFile lock_table(const std::string& path, bool make_folder);

// The App Store: its search, app lookup and review feed, fetched one request
// at a time at least a second apart, or replayed from a folder of saved answers.
// The store's address and the User-Agent are settings (ZOLVA_APP_STORE_BASE,
// ZOLVA_SCOUT_USER_AGENT) so that a moved service needs no new build; these
// are their defaults.
extern const char* const UA;
extern const char* const STORE_BASE;
std::string store_base();
std::string user_agent();
struct Source {
  std::string offline;
  std::string country;
  double interval = 1.0;
  std::optional<std::chrono::steady_clock::time_point> last_request;

  Source(std::string offline_dir, const std::string& country_opt);
  vove::Val search(const std::string& term, long long limit);
  vove::Val lookup(const std::string& app_id);
  std::string rss(long long page, const std::string& app_id) const;
  vove::Val page(const std::string& app_id, long long n);
  std::optional<std::string> get_url(const std::string& url);
  std::optional<std::string> file(const std::vector<std::string>& names) const;
  static vove::Val json(const std::optional<std::string>& text, const std::string& label);
  static std::string decode(const std::string& bytes, bool from_network);
};
Source source_of(const vove::Val& options);

// The review feed: a page's entries as review records, and review ids
// compared as dictionary keys.
vove::Val lab(const vove::Val& entry, const std::string& key);
std::vector<vove::Val> parse_feed(const vove::Val& data);
bool same_key(const vove::Val& a, const vove::Val& b);

// App search and the find command.
vove::Val app_row(const vove::Val& result);
std::vector<vove::Val> find_apps(Source& source, const std::string& term, long long limit);
int cmd_find(const vove::Val& options);

// One app's reviews document, and the dates and ordering the commands share.
std::pair<std::string, vove::Val> resolve(Source& source, const std::string& argument);
std::pair<std::vector<vove::Val>, long long> fetch_reviews(Source& source, const std::string& id, long long pages);
std::pair<vove::Val, bool> load_app(Source& source, const std::string& argument, long long pages,
                                    const std::string& seed_folder, long long today);
long long today_of(const vove::Val& options);
std::string nice_date(const vove::Val& v);
bool py_lt(const vove::Val& a, const vove::Val& b);

// Themes of low reviews: the built-in table, the rules in use, and the count
// of each theme in one app's low-star reviews.
struct Theme {
  std::string key, label;
  std::vector<std::string> patterns;
};
struct Rule {
  std::string key;
  vove::Val label;
  std::vector<std::string> patterns;
};
struct Stats {
  std::vector<long long> counts;
  long long low_reviews = 0, reviews_read = 0, unthemed = 0;
  std::vector<std::vector<vove::Val>> hits;
  vove::Val app_id, name, app_name, rating, ratings, source, reviews_from, reviews_to, fetched;
};
const std::vector<Theme>& THEMES();
std::vector<Rule> load_rules(const std::string& path);
std::string norm_text(const vove::Val& review);
Stats theme_counts(const vove::Val& reviews, const std::vector<Rule>& rules, long long low_stars);

// One app's summary and the themes report.
void check_stars(long long stars);
std::vector<vove::Val> docs_for(const vove::Val& args, const std::vector<std::string>& names);
Stats app_summary(const vove::Val& record, const std::vector<Rule>& rules, long long low_stars);
vove::Val counts_val(const Stats& stats, const std::vector<Rule>& rules);
vove::Val examples_of(const std::vector<vove::Val>& reviews, long long limit);
void print_themes(const Stats& stats, const std::vector<Rule>& rules, long long low_stars, long long examples);

// The competitor table: each app's weak point, the record kept as
// competitors.json, and its report.
struct Weak {
  std::optional<size_t> theme;  // index into the rules; none when no theme qualifies
  std::string rule;             // "most mentioned" or "sets it apart"
  std::optional<double> gap;    // percentage points, with "sets it apart" only
};
std::vector<Weak> weak_points(const std::vector<Stats>& stats, const std::string& by);
vove::Val build_competitors(const std::vector<vove::Val>& apps, const std::vector<Rule>& rules, long long low,
                            const std::string& by, long long today);
std::string stars_word(long long n);
bool py_eq(const vove::Val& a, const vove::Val& b);
void print_compare(const vove::Val& table);

// The commands.
int cmd_reviews(const vove::Val& options);
int cmd_pricing(const vove::Val& args);
int cmd_themes(const vove::Val& args);
int cmd_compare(const vove::Val& args);
int cmd_show(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_scout
