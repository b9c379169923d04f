// The pre-trade risk gate: proposed orders judged against the user's limits,
// account, prices and what was placed today (viride-diro/check), and the
// pieces the order-ticket tools share with it (fingerprint, broker-log day).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "runtime/consttab.h"
#include "runtime/val.h"

namespace vove {
struct Parser;
}

namespace vevazizov::trader_risk {

struct RiskError : std::runtime_error {
  explicit RiskError(const std::string& m) : std::runtime_error(m) {}
};

struct Acct {
  double cash = 0;
  vove::ODict shares;
  vove::ODict value;
};

extern const vove::StrList ALPACA_FIELDS;
inline constexpr auto TYPES = vove::word_set({"market", "limit", "stop", "stop_limit", "trailing_stop"});
inline constexpr auto TIFS = vove::word_set({"day", "gtc", "opg", "cls", "ioc", "fok"});

vove::Val defaults();
Acct account(const vove::Val& config, const vove::Val& portfolio, const vove::ODict& prices,
             std::vector<std::string>& notes);
double fsum_or0(const std::vector<vove::Val>& items, const char* key);
std::vector<vove::Val> placed_today(const vove::Val& broker_log, const std::string& day);
bool occ(const std::string& symbol);
// A plain stock ticker: one to five capitals, maybe a class suffix (BRK.B, BF-B).
bool stock_ticker(const std::string& symbol);
std::string money(double amount);
// Whole numbers without decimals; a percent otherwise with two, a share count
// with up to four.
std::string pct_text(double x);
std::string shares_text(double x);
std::string fingerprint(const vove::Val& order);
// True only for the boolean true, or a missing key: a text such as "false"
// must never pass for a paper account.
bool paper_of(const vove::Val& cfg);

// Rules both checks apply alike, each adding its findings to the lists given.
// The order's shape: a symbol, a side, one of qty or notional, positive
// amounts in amount_fields (a number not sent as a string is warned of), a
// known type and time in force, and the prices the type needs.
void format_rules(const vove::Val& order, const std::string& sym, const std::string& side, const std::string& typ,
                  const std::string& tif, const std::vector<const char*>& amount_fields,
                  std::vector<std::string>& reasons, std::vector<std::string>& warns);
// Option contracts (off unless allowed) and what is no stock or ETF ticker.
void asset_rules(const std::string& sym, const vove::Val& cfg, std::vector<std::string>& reasons,
                 std::vector<std::string>& warns);
// The order's dollar value against the minimum and maximum order.
void size_rules(double value, const vove::Val& cfg, std::vector<std::string>& out);
// A buy's cash (margin, then the buffer) and the position it would make.
void buy_rules(const std::string& sym, double value, double cash, double held_value, double equity, double buffer,
               const vove::Val& cfg, std::vector<std::string>& out);
using Sides = std::set<std::pair<std::string, std::string>>;
// A second order of the same symbol and side in the batch or placed today,
// and the daily order limit; the order then counts as seen.
void batch_rules(const std::string& sym, const std::string& side, Sides& seen, const Sides& placed, long long n_placed,
                 long long passed, const vove::Val& cfg, std::vector<std::string>& out);
// The (symbol, side) of each order placed today; "Buy" and "buy" are one side.
std::set<std::pair<std::string, std::string>> placed_sides(const std::vector<vove::Val>& placed);

vove::Val read_json(const std::string& path, const std::string& label, bool required);
vove::Val check(const std::vector<vove::Val>& orders, const vove::Val& config, const vove::Val& portfolio,
                const vove::Val& prices, const vove::Val& broker_log, std::string today);
std::string report(const vove::Val& result);
// Writes a verdict record whole through a temporary file and a rename.
void write_record(const std::string& path, const vove::Val& record);

// What both check tools read from their --orders, --config, --portfolio and
// --prices options; orders_label names the orders file in the "no ... at"
// refusal.
struct CheckInputs {
  std::string orders_path;
  vove::Val orders, config, portfolio, prices_doc;
};
CheckInputs read_inputs(const vove::Val& args, const std::string& orders_label);
// The options both check tools take, in their order; clock_options adds the
// tool's own --now/--today between --state and --out.
void check_parser(vove::Parser& p, const std::function<void(vove::Parser&)>& clock_options);
// Both check tools' end: the prices' as_of on the result, the verdicts
// recorded unless --no-write (marked a rehearsal when asked), then the JSON or
// the report. The exit code is 1 when the batch is blocked.
int finish(const vove::Val& args, vove::Val result, const CheckInputs& in, const std::string& checked_at,
           bool rehearsal, std::string (*report_of)(const vove::Val&));
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::trader_risk

namespace vevazizov::ridovuri_risk {

std::string rec_day(const vove::Val& record);

}  // namespace vevazizov::ridovuri_risk

namespace vevazizov::ridovuri_risk {

using PriceTimes = std::map<std::string, std::optional<long long>>;

vove::Val defaults();
std::string ref_words(const std::string& key);
std::optional<long long> hhmm(const vove::Val& value, const std::string& name);
std::pair<std::vector<std::string>, std::vector<std::string>> window_check(long long now_local, const vove::Val& cfg);
long long iso_day(const std::string& text);
std::vector<std::string> business_days(long long day, int n);
bool rec_is_entry(const vove::Val& rec);
std::pair<long long, std::vector<std::string>> day_trades(const vove::Val& broker_log, const std::string& today);
std::string report(const vove::Val& result);
vove::Val check(const std::vector<vove::Val>& orders, const vove::Val& cfg, const vove::Val& portfolio,
                const vove::ODict& prices, const vove::Val& state, std::string today, long long now,
                const std::optional<PriceTimes>& price_times);
long long parse_now(const vove::Val& value);
bool is_ymd(const std::string& text);
std::pair<vove::ODict, PriceTimes> load_prices(const vove::Val& document);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::ridovuri_risk
