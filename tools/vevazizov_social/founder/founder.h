// The founder planning tools: unit economics, the consumer panel, price
// sensitivity and the plan compiler. Their entry points (registered by the
// family's registration unit), the value helpers they share, and the
// unit-economics analysis that the plan verdict reruns.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/pyrandom.h"
#include "runtime/val.h"

namespace vevazizov::founder {

// Python's operations on runtime values, with Python's exception types and
// texts; one implementation each, shared by the four tools.
[[noreturn]] void type_error(const std::string& message);
std::string tname(const vove::Val& v);
bool contains(const vove::Val& v, const std::string& key);
vove::Val idx(const vove::Val& v, const std::string& key);
vove::Val idx_i(const vove::Val& v, int64_t i);
vove::Val fget(const vove::Val& v, const std::string& key, vove::Val def);
int64_t pylen(const vove::Val& v);
std::vector<vove::Val> iter_of(const vove::Val& v);
vove::Val dict_of(const vove::Val& v);
vove::Val deep(const vove::Val& v);
void hashable(const vove::Val& v);
bool key_eq(const vove::Val& a, const vove::Val& b);
bool lt(const vove::Val& a, const vove::Val& b);
bool ge(const vove::Val& a, const vove::Val& b);
[[noreturn]] void cmp_error(const std::string& op, const vove::Val& a, const vove::Val& b);
std::string concat_str(const vove::Val& v, const std::string& s);
int64_t py_int(const vove::Val& v);
int64_t float_to_int(double x);
[[noreturn]] void nan_int();
[[noreturn]] void inf_int();
std::string pct_d(const vove::Val& v);
std::string fmt_comma(const vove::Val& v);

}  // namespace vevazizov::founder

namespace vevazizov::founder::ue {

struct NumbersError : std::runtime_error {
  explicit NumbersError(const std::string& m) : std::runtime_error(m) {}
};

struct Month {
  int64_t month = 0;
  double per_day = 0, units = 0, revenue = 0, variable = 0, fixed = 0, profit = 0, cumulative = 0;
};

struct A {
  vove::Val business, unit, capacity_per_day, variable_items, fixed_items, startup_items;
  double price = 0, variable_per_unit = 0, contribution = 0, contribution_pct = 0, fixed_monthly = 0, startup = 0,
         plan_per_day = 0, margin_at_plan = 0, breakeven_per_day = 0, year1_revenue = 0, year1_profit = 0,
         year1_after_startup = 0, cash_needed = 0;
  int64_t payback_month = 0;
  std::vector<Month> months;
  std::vector<std::string> flags;
};

vove::Val load(const std::string& path);
A analyse(const vove::Val& numbers, bool use_price, double price, double volume);
double sum_items(const vove::Val& items, const std::string& name);
// Neumaier's compensated sum.
double fsum(const std::vector<double>& values);
std::string whole(double x);
std::string money(double x);
std::vector<std::pair<std::string, A>> sensitivity(const vove::Val& numbers);
vove::Val to_json(const A& a);
std::string report(const vove::Val& numbers, const A& a);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::founder::ue

namespace vevazizov::founder {

// The panel's seeded generator: Python's random module, draw for draw, so a
// profile, a panel size and a seed always deal the same cards.
struct PyRandom {
  vove::PyRandom r;
  explicit PyRandom(long long seed) : r(seed) {}
  uint32_t genrand() { return r.genrand_uint32(); }
  long long randrange(long long n);
  long long randrange(long long start, long long stop);
  double random() { return r.random(); }
  template <class T>
  void shuffle(std::vector<T>& items) {
    r.shuffle(items);
  }
};

}  // namespace vevazizov::founder

namespace vevazizov::founder::panel {

struct PanelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const std::vector<std::string>& first_names();
std::string card_id(const vove::Val& card);
void validate_customer(const vove::Val& customer);
std::vector<long long> quota(const vove::Val& items, long long n, const std::string& key);
vove::Val deal(const vove::Val& customer, long long n, long long seed);

// The panel folder: panel.json (n, seed, customer, pitch) and personas.json
// (the dealt cards), with an answers file per card.
vove::Val init(const std::string& dir, const std::string& customer_path, const std::string& pitch_path, long long n,
               bool has_seed, long long seed);
std::pair<vove::Val, vove::Val> load_state(const std::string& dir);
void write_json(const std::string& path, const vove::Val& value);

// "" for a valid answer file, else its first problem.
std::string answer_problem(const std::string& path, const std::string& card_id);
std::vector<std::pair<std::string, std::string>> check(const std::string& dir);
std::string read_stdin_strict();
vove::Val raw_decode(const std::string& text);
std::string save(const std::string& dir, const std::string& card_id, const std::string& reply);
const std::vector<std::string>& reasons();

// Python's str.format of the brief template with the card's keys and the
// extra names; a name in both is refused.
std::string fill_brief(const vove::Val& card, const std::vector<std::pair<std::string, vove::Val>>& extra);
// Writes a brief for every card without a valid answer and returns the
// (card id, absolute brief path) entries cut into waves of `wave`.
std::vector<std::vector<std::pair<std::string, std::string>>> write_briefs(const std::string& dir, long long wave);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::founder::panel

namespace vevazizov::founder::panel {

struct Group {
  vove::Val key;
  int64_t n = 0;
  double rate = 0.0;
};

struct Why {
  std::string code;
  int64_t n = 0;
  std::vector<vove::Val> quotes;
  std::vector<vove::Val> ids;
};

// The panel's answers summed up: counts, buy rates by segment, behaviour and
// income band, the reasons each way, and what would flip a no.
struct Tally {
  vove::Val business, seed;
  int64_t dealt = 0, answered = 0, buys = 0, passes = 0;
  double buy_rate = 0.0;
  std::vector<std::pair<std::string, std::string>> skipped;
  std::vector<Group> by_segment, by_behaviour, by_income;
  std::vector<Why> why_not, why_yes;
  std::vector<vove::Val> flip;
  bool has_per_buyer = false;
  double per_buyer = 0.0;
  int64_t price_answers = 0;
};

Tally tally(const std::string& dir);
std::vector<Group> group(const std::vector<vove::Val>& rows, const std::string& key);
std::vector<Why> reasons(const std::vector<vove::Val>& rows);
double rate_of(const std::vector<vove::Val>& rows);
vove::Val tally_json(const Tally& t);
std::string results_md(const Tally& t);
std::string quote_cell(const Why& why);

}  // namespace vevazizov::founder::panel

namespace vevazizov::founder::vw {

struct PricingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The four price questions, in the order of every record below.
inline constexpr const char* KEYS[4] = {"too_cheap", "cheap", "expensive", "too_expensive"};

struct Opt {
  bool has = false;
  double value = 0.0;
};

// One complete answer: positive prices, each not above the next.
struct Row {
  double too_cheap = 0, cheap = 0, expensive = 0, too_expensive = 0;
};

struct Res {
  int64_t n = 0;
  Opt pmc, pme, opp, ipp;
  double median[4] = {0, 0, 0, 0};
};

// The complete answers of the panel's answers folder or of a .csv file;
// `dropped` counts the unreadable, incomplete and out-of-order ones.
std::vector<Row> read(const std::string& path, long long& dropped);
Opt num_of(const vove::Val& v);
Res analyse(const std::vector<Row>& rows);
std::string report(const Res& res, long long dropped, bool has_price, double price);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::founder::vw

namespace vevazizov::founder::plan {

struct Section {
  const char* file;
  const char* heading;
  const char* skill;
};

// The plan's verdict: one word, the lines that decided it, and what it was
// reached from.
struct Verdict {
  std::string word;
  std::vector<std::pair<bool, std::string>> checks;
  bool has_numbers = false;
  ue::A analysis;
  bool has_panel = false;
  vove::Val panel;
};

// The stripped text of a file; false when the file does not exist.
bool read_strip(const std::string& path, std::string& out);
Verdict verdict(const std::string& folder, double min_buy_rate);
std::string strip_h1(const std::string& text);
std::pair<std::string, std::string> compile_plan(const std::string& folder, double min_buy_rate);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::founder::plan
