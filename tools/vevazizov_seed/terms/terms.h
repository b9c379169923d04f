// seed-terms/terms: the term sheet reader. Exact post-money SAFE and priced
// round arithmetic with the option-pool shuffle, and a scanner that flags the
// clauses of a term sheet to ask a lawyer about.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/fractions.h"
#include "runtime/val.h"

namespace vevazizov::seed_terms {

// The error for input the commands can't work with. The tool's main catches this type, prints the
// message after "terms: " on stderr and returns 1, so the text should read well to a user on its
// own.
struct TermsError : std::runtime_error {
  explicit TermsError(const std::string& message) : std::runtime_error(message) {}
};

const std::string& NOTE();
void emit(const std::vector<std::string>& lines);
// With text given, the file holds that text as it is and value is not written; without it, value
// is written as indented JSON. Returns the path of the file for the "Wrote" message.
std::string write_out(const vove::Val& args, const std::string& name, const vove::Val& value,
                      const std::optional<std::string>& text = std::nullopt);

// Amounts read from text and written back.
vove::Fraction parse_money(const vove::Val& value, const std::string& label);
// Percentages are held as fractions of one. Both priced-round callers pass 1/2 as max for the pool
// target.
vove::Fraction parse_pct(const vove::Val& value, const std::string& label, const vove::Fraction& max);
vove::BigInt parse_shares(const vove::Val& value, const std::string& label);
vove::Fraction frac_of(const std::string& text);
std::string money(const vove::Fraction& x);
std::string pct(const vove::Fraction& x);
std::string short_m(const vove::Fraction& x);

// SAFEs and the cap table before a round.
struct Safe {
  // With no name, cmd_safe prints the label "SAFE" and stores null in the JSON.
  std::optional<std::string> name;
  vove::Fraction investment;
  // Empty means an uncapped SAFE. Test it before reading it: cmd_safe dereferences the cap of each
  // SAFE only after checking that all of them have one.
  std::optional<vove::Fraction> cap;
  // A fraction of one, where zero means no discount; the headline of cmd_safe then leaves it out.
  vove::Fraction discount;
};
Safe make_safe(const vove::Val& name, const vove::Val& investment, const vove::Val& cap, const vove::Val& discount);
Safe parse_safe(const std::string& text);
// The shares come back in the order of the input, followed by their total. cmd_safe relies on that
// order, taking index 0 as the SAFE given on the command line, and calls this only when each SAFE
// has a cap.
std::pair<std::vector<vove::Fraction>, vove::Fraction> safe_ownership(const std::vector<Safe>& safes);

struct Holder {
  std::string name;
  vove::Val shares_value;
  vove::BigInt shares;
};
// Fills its three reference arguments. Both callers pass empty vectors and a zero pool, then
// append the SAFEs from their own options behind those found here.
void holders_from(const vove::Val& args, std::vector<Holder>& holders, vove::BigInt& pool_now,
                  std::vector<Safe>& safes);

// The priced round.
struct Conv {
  Safe safe;
  std::optional<vove::Fraction> cap_price;
  vove::Fraction discount_price, price;
  std::string converts_at;
  vove::Fraction shares;
};
struct Res {
  vove::Fraction price, pre_shares, safe_base, pool_topup, new_shares, post_shares, post_money, pool_after;
  std::vector<Conv> convs;
};
// fd_before must already include pool_now: both callers add the holders' shares to the pool before
// the call. target is the unissued pool wanted after the round, as a fraction of one.
Res solve_round(const vove::BigInt& fd_before, const vove::BigInt& pool_now, const std::vector<Safe>& safes,
                const vove::Fraction& pre, const vove::Fraction& raise, const vove::Fraction& target);

struct Row {
  std::string label;
  std::optional<vove::BigInt> before;
  vove::Val before_value;
  vove::BigInt after;
  vove::Val after_value;
};
std::vector<Row> cap_table(const std::vector<Holder>& holders, const vove::BigInt& pool_now, const Res& res,
                           const std::string& label);
vove::Val round_json(const std::vector<Holder>& holders, const vove::BigInt& pool_now, const vove::Fraction& pre,
                     const vove::Fraction& raise, const vove::Fraction& target, const Res& res);
std::vector<std::string> render_table(const std::vector<Row>& rows);
std::vector<std::string> round_lines(const std::vector<Holder>& holders, const vove::BigInt& pool_before,
                                     const vove::Fraction& pre, const vove::Fraction& raise,
                                     const vove::Fraction& target, const Res& res);

// The clause scanner's text layer.
struct NumWord {
  const char* word;
  long long value;
};
std::vector<std::string> chunks(const std::string& text);
bool rx(const std::string& pattern, const std::string& text);
bool rx(const std::string& pattern, const std::vector<std::uint32_t>& text);
const std::vector<NumWord>& NUMWORDS();
const std::string& NUM();
// The optional result keeps "no amount found" apart from an amount of zero.
std::optional<double> amount_before(const std::string& unit, const std::string& text);
std::optional<double> amount_before(const std::string& unit, const std::vector<std::uint32_t>& text);
double to_num(const std::string& text);
std::optional<long long> n_of(const std::string& text);
vove::Val finding(const std::string& key, const std::string& clause, const std::string& severity,
                  const std::string& note, const std::string& ask, const std::string& chunk, const std::string& anchor);
std::string excerpt(const std::string& text, const std::string& pattern, long long width);
// A number as "%g" writes it: 2 gives "2", 2.5 gives "2.5".
std::string num_text(double x);

// The clause rules and the scan.
std::vector<vove::Val> board_findings(const std::string& chunk, const std::string& lowered);
std::vector<vove::Val> scan_chunk(const std::string& chunk);
// All three start at zero. scan_report takes the struct by reference, so the caller owns it and
// can read it after the call.
struct Counts {
  long long high = 0, medium = 0, low = 0;
};
std::vector<vove::Val> scan_text(const std::string& text);
std::vector<std::string> scan_report(const std::string& name, const std::vector<vove::Val>& findings,
                                     Counts& counts);

// Each command returns the exit status of the tool. A TermsError thrown inside one is turned into
// a message and status 1 by main.
int cmd_safe(const vove::Val& args);
int cmd_scan(const vove::Val& args);
int cmd_round(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_terms
