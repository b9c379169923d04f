// What every seed tool shares: paths, file facts, day numbers, digits, the
// items of a value, exact number conversions, the repeatable random
// generator, and the few deck and model helpers that the plan tool uses too.
// The plan tool's own interface is plan.h; the outreach formats are outreach.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/decimal.h"
#include "runtime/pyrandom.h"
#include "runtime/val.h"

namespace vove {
struct Parser;
}  // namespace vove

namespace vevazizov::seed {

// The end of a seed tool's main, after parsing: without a subcommand, the
// help and exit code 2; else the subcommand, whose own error is printed
// behind the tool's prefix and ends the run with the error's code.
int help_exit(vove::Parser& parser);
void print_error(const char* prefix, const char* message);
template <class Error, class Run>
int run_command(vove::Parser& parser, const vove::Val& args, const char* prefix, Run run) {
  const std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) return help_exit(parser);
  try {
    return run(cmd);
  } catch (const Error& e) {
    print_error(prefix, e.what());
    return e.code;
  }
}

// Paths and files.
std::string join_path(const std::string& a, const std::string& b);
std::string abspath(const std::string& path);
void list_dir(const std::string& path, std::vector<std::string>& dirs, std::vector<std::string>& files);
std::string splitext_root(const std::string& name);
long long mtime_utc_day(const std::string& path);
std::uint64_t file_size(const std::string& path);

// Day numbers.
long long today_days();
// Today's date in UTC: the day to compare with mtime_utc_day, so that a file's
// age in days does not shift by one near midnight between the two clocks.
long long today_utc_days();
long long make_day(long long year, long long month, long long day);

// Text.
std::string ascii_digits(const std::string& text);
std::string strip_chars(const std::string& text, const std::string& chars);
long long nwords(const std::string& text);
std::string squash(const std::string& text);

// Values.
std::vector<vove::Val> items_of(const vove::Val& value);
vove::Val obj(std::vector<std::pair<std::string, vove::Val>> pairs);

// Numbers.
vove::BigInt big_of(const vove::Val& v);
vove::Val int_val(const vove::BigInt& n);
std::string commas(const vove::BigInt& n);
std::string float_commas(double x);
vove::BigInt int_of(const vove::Val& v);
vove::Decimal dec_of(const vove::Val& v);
int num_cmp(const vove::Val& a, const vove::Val& b);

// The Mersenne Twister seeded from a text as random.seed(str) seeds it: the
// runtime's generator under the names the seed tools draw with (genrand,
// getrandbits, randbelow, shuffle).
struct PyRandom : vove::PyRandom {
  explicit PyRandom(const std::string& seed) { seed_text(seed); }
  std::uint32_t genrand() { return genrand_uint32(); }
};

}  // namespace vevazizov::seed

// The pitch deck builder's helpers that the plan tool shares.
namespace vevazizov::seed_deck {

std::string trim(const vove::Decimal& d);
std::string money(const vove::Decimal& d, long places);
std::string short_money(const vove::Decimal& d);
std::string month_name(const vove::Val& value);
vove::Val str_list(const std::vector<std::string>& texts);
vove::Decimal D(const vove::Val& value);

struct Tok {
  std::string text;
  std::string kind;
  vove::Decimal value;
  long long decimals = 0;
  long long scale = 0;
};
std::vector<Tok> tokens(const std::string& text);
bool worth_checking(const Tok& tok);
bool matches(const Tok& tok, const std::vector<vove::Decimal>& known);
void walk_known(const vove::Val& value, std::vector<vove::Decimal>& known);

// The known figures sorted by magnitude, so that a token is matched by two
// binary searches instead of a pass over every figure. It answers exactly as
// `matches` does; where `matches` could raise (an infinite figure, or one too
// large to round at a token's decimals) `find` leaves the answer to it.
struct KnownIndex {
  const std::vector<vove::Decimal>* known = nullptr;
  std::vector<vove::Decimal> sorted;  // magnitudes of the finite figures
  bool exact_only = false;            // an infinite or huge figure: no index
  long long max_digits = 0;           // digits before the point of the largest
  explicit KnownIndex(const std::vector<vove::Decimal>& figures);
  bool matches(const Tok& tok) const;
};

}  // namespace vevazizov::seed_deck

// The financial model's helpers that the plan tool shares.
namespace vevazizov::seed_model {

bool py_eq(const vove::Val& a, const vove::Val& b);
std::string capitalize(const std::string& text);
long long small_int(const vove::Decimal& d);

}  // namespace vevazizov::seed_model
