// The offer tool (roduvi-salary/offer): yearly compensation of an offer, the
// comparison of offers, cited benchmarks in bench files (the BLS wage
// benchmark among them), the base position and the counter range with its
// draft message. Private to this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_salary {

struct OfferError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct NetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Files and values.
vove::Val read_json(const vove::Val& value);
void write_json(const std::string& path, const vove::Val& value);
vove::Val pget(const vove::Val& value, const std::string& key, const vove::Val& def);
vove::Val item(const vove::Val& value, const std::string& key);
std::string tname(const vove::Val& value);
std::string json_text(const vove::Val& value);

// Vesting, grant and the yearly figures.
vove::Val schedule(const vove::Val& equity);
double grant_value(const vove::Val& equity);
double py_pow(double base, double exponent);
std::int64_t py_round(double x);
double fsum(const std::vector<double>& xs);
vove::Val yearly(const vove::Val& offer);

// Report formatting.
std::string money(const vove::Val& value, const vove::Val& currency);
std::string money_d(std::optional<double> amount, const vove::Val& currency);
double num(const vove::Val& value, const vove::Val& other);
std::string pct_d(double x);
std::string g1(const vove::Val& value);
std::string sched_text(const vove::Val& computed);
std::string render_total(const vove::Val& computed);
std::string company_str(const vove::Val& offer);
vove::Val yr(const vove::Val& offer, std::size_t i);
double tc_of(const vove::Val& offer, std::size_t i);
std::string render_compare(const std::vector<vove::Val>& offers);
// Refuses two amounts in different currencies before they are set side by side.
void same_currency(const vove::Val& first, const vove::Val& other);

// Bench files and the base position.
std::vector<vove::Val> load_bench(const vove::Val& paths);
std::string render_bench(const vove::Val& offer, const std::vector<vove::Val>& benchmarks);
std::string position(double base, const vove::Val& benchmark);

// BLS series, the request and the benchmark record.
std::vector<std::pair<std::string, std::string>> series_ids(const std::string& soc, const vove::Val& area);
std::string area_code(const vove::Val& area);
bool isalpha_str(const std::string& text);
std::string http_reason(std::int64_t status);
extern const char* const BLS_URL;
vove::Val fetch_bls(const std::vector<std::pair<std::string, std::string>>& ids, std::int64_t year,
                    const std::optional<std::string>& key);
vove::Val bls_benchmark(const vove::Val& data, const std::string& soc, const vove::Val& area, std::int64_t year,
                        const vove::Val& occupation, const vove::Val& area_name);
// Adds the record to the bench file at path, replacing one of the same label.
void add_to_bench(const std::string& path, const vove::Val& record);

// The counter range and its report.
std::int64_t round_up(double x, double step);
vove::Val profile_floor(const std::string& path);
vove::Val counter(const vove::Val& offer, const std::vector<vove::Val>& benchmarks, const vove::Val& competing,
                  const vove::Val& floor, double max_bump);
std::string render_counter(const vove::Val& c, const vove::Val& offer, const vove::Val& me, const vove::Val& recruiter,
                           bool share_competing);
std::string script(const vove::Val& c, const vove::Val& offer, const vove::Val& me, const vove::Val& recruiter,
                   bool share_competing);
// The refusal of a raise cap that is negative or not a number.
void check_max_bump(double max_bump);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_salary
