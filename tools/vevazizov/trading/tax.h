// The tax-lot tool's own pieces, shared by its two source files: inputs,
// dates, lots, sale simulation, wash-sale rules, the recorded-sale log and
// harvest candidates. Private to this folder.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::trader_tax {

struct TaxError : std::runtime_error {
  explicit TaxError(const std::string& m) : std::runtime_error(m) {}
};

struct Date {
  int year = 1, month = 1, day = 1;
};

using Prices = std::vector<std::pair<std::string, double>>;

struct Inputs {
  vove::Val portfolio;
  Prices prices;
  vove::Val state;
  std::vector<vove::Val> orders;
  Date today;
};

struct Lot {
  vove::Val id;
  Date date;
  double shares = 0, cost = 0, unit_cost = 0;
};

using LotTable = std::vector<std::pair<std::string, std::vector<Lot>>>;

struct Buy {
  std::string ticker;
  std::optional<double> shares;
};

// Inputs, files, dates and number texts.
Inputs inputs_(const vove::Val& args);
vove::Val read_json(const std::string& path, const std::string& what, bool required);
void write_json(const std::string& path, const vove::Val& value);
std::string dump(const vove::Val& value);
Date day(const vove::Val& value);
int mdays(int year, int month);
long long serial(const Date& d);
std::string iso(const Date& d);
std::string money(double x);
std::string fmt_qty(double x);
double csum(const std::vector<double>& xs);
// The price of a ticker, or nothing when it has none that can be used (absent,
// zero, negative or not a number).
std::optional<double> price_of(const Prices& prices, const std::string& ticker);

// Lots.
LotTable lots_of(const vove::Val& portfolio);
std::string term(const Date& acquired, const Date& sold);
std::string long_term_on(const Date& acquired);

// Sales.
double held_sum(const std::vector<const Lot*>& lots);
std::vector<std::pair<const Lot*, double>> pick_lots(const std::vector<Lot>& lots, double shares, const std::string& method,
                                                     const std::vector<std::string>& ids);
vove::Val simulate_sale(const std::vector<Lot>& lots, double shares, double price, const Date& sold, const std::string& method,
                        const std::vector<std::string>& ids);

// Wash-sale rules.
std::vector<std::string> family(const std::string& ticker);
std::string fam_str(const std::string& ticker);
std::string rebuy_date(const Date& sold);
std::vector<Buy> planned_buys(const std::vector<vove::Val>& orders, const Prices& prices);
std::vector<vove::Val> wash_check(const std::string& ticker, const Date& sold, const vove::Val& sold_lots, const vove::Val& portfolio,
                                  const std::vector<vove::Val>& orders, const Prices& prices);
std::vector<vove::Val> wash_check(const std::string& ticker, const Date& sold, const vove::Val& sold_lots, const LotTable& table,
                                  const std::vector<vove::Val>& orders, const Prices& prices);
double disallowed(double gain, double shares, const std::vector<vove::Val>& wash);
std::vector<vove::Val> recent_loss_sales(const std::string& ticker, const Date& buy_day, const vove::Val& realized);

// Recording.
void record_sale(vove::Val& portfolio, const std::string& ticker, const vove::Val& sale, const Date& date, double price, vove::Val& state);

// Harvesting.
std::vector<vove::Val> harvest(const vove::Val& portfolio, const Prices& prices, const Date& today, double min_loss, double min_pct,
                               const std::vector<vove::Val>& buy_orders);
std::vector<vove::Val> harvest_orders(const std::vector<vove::Val>& candidates, bool include_wash);
std::string join_ids(const vove::Val& ids);

extern const char* const DISCLAIMER;

// The share-class families, for the tests: the sets in table order, each in
// byte order.
std::vector<std::vector<std::string>> families_table();

}  // namespace vevazizov::trader_tax
