// zave-direve/market: TAM, SAM and SOM sized top-down or bottom-up from
// sourced inputs, the obtainable share with its reason, cited facts, and the
// checks that keep SOM <= SAM <= TAM, all kept in seed/market.json.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/bigint.h"
#include "runtime/decimal.h"
#include "runtime/files.h"
#include "runtime/val.h"

namespace vevazizov::seed_market {

struct MarketError : std::runtime_error {
  int32_t code;
  MarketError(const std::string& message, int32_t c) : std::runtime_error(message), code(c) {}
};

extern const char* const NOTE;

// The market file.
std::string path_of(const vove::Val& args);
vove::Val load(const std::string& path);
// The file for a sizing command. With --write the lock beside it is taken
// before the read and held until `lock` goes, after the save's rename, so
// that runs at once take turns instead of each saving over the others'
// levels and facts; past ten seconds of waiting the command is refused. The
// save makes the file's folder, so the lock makes it first: the first runs
// into a new folder take turns as well.
struct Update {
  vove::LockFile lock;
  vove::Val doc;
};
Update load_for_update(const vove::Val& args, const std::string& path);
void save(const std::string& path, const vove::Val& document);
std::string cur_of(const vove::Val& document);
int64_t today_of(const vove::Val& args);
vove::Val sub_dict(vove::Val& document, const char* name);

// Inputs, sources and number texts.
vove::Decimal num(const std::string& text, const std::string& what);
vove::Decimal share(const std::string& text, const std::string& what);
vove::BigInt whole(const vove::Decimal& d);
std::pair<std::string, std::string> source_kind(const vove::Val& source, const std::string& what);
bool vague(const std::string& s);
vove::Val inp(const std::string& name, const vove::Decimal& value, const std::string& unit, const vove::Val& source,
              const std::string& level, const std::string& what);
std::string fmt_num(const vove::Decimal& d);
std::string pct_text(const vove::Decimal& share);
std::string money_text(const vove::BigInt& amount, const std::string& cur);
std::string big(const vove::BigInt& amount, const std::string& cur);
std::string show_value(const vove::Val& input, const std::string& cur);
std::string ljust_cp(const std::string& text, size_t width);

// Checks, the save step and the levels.
std::vector<std::string> order_problems(const vove::Val& document);
std::vector<std::string> problems(const vove::Val& document);
int finish(const vove::Val& args, const vove::Val& document, const std::vector<std::string>& lines,
           const std::vector<std::string>& notes);
std::vector<std::string> set_level(vove::Val& document, const std::string& level, const vove::BigInt& size,
                                   const std::string& method, const std::string& formula,
                                   const std::vector<vove::Val>& records, int64_t day);
vove::Val method_of(const vove::Val& document);

std::vector<std::string> input_lines(const std::vector<vove::Val>& records, const std::string& cur);
std::vector<std::string> report(const vove::Val& document);
int cmd_top_down(const vove::Val& args);
int cmd_bottom_up(const vove::Val& args);
int cmd_som(const vove::Val& args);
int cmd_cite(const vove::Val& args);
int cmd_show(const vove::Val& args);
int cmd_check(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_market
