// veve-rizuv/coach: the pitch coach. Hard investor questions from a bank,
// tailored with the founder's figures from the seed folder; written answers
// graded by five checks; the plan of a first call with a booked investor.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::seed_coach {

struct CoachError : std::runtime_error {
  int code;
  CoachError(const std::string& message, int c) : std::runtime_error(message), code(c) {}
};

// The bank and the files of the seed folder.
std::string bank_default();
vove::Val read_json(const std::string& path);
vove::Val load_bank(const std::string& path);
vove::Val item(const vove::Val& d, const std::string& key);
void write_file(const std::string& path, const std::string& text);

// Templates and picking.
struct Piece {
  std::string literal;
  bool has_field = false;
  std::string name, conversion, spec;
};
struct Q {
  vove::Val record;
  bool tailored = false;
  std::string key;
};
std::vector<Piece> parse_format(const std::string& text);
std::vector<std::string> fields(const std::string& text);
vove::Val fill(const std::string& text, const vove::Val& ctx);
std::vector<vove::Val> pick(const vove::Val& bank, const vove::Val& ctx, int64_t count, const std::string& category,
                            const vove::Val& seed);

// The pitch context and its helpers.
vove::Val num(const vove::Val& value);
std::string int_str(double x);
vove::Val money(const vove::Val& value);
vove::Val find_investor(const std::string& dir, const std::string& who);
void put(vove::Val& ctx, const std::string& key, const vove::Val& value);
vove::Val get_or(const vove::Val& d, const std::string& key, const vove::Val& fallback);
vove::Val or_dict(const vove::Val& value);
vove::Val context(const std::string& dir, const std::string& investor, const std::string& customers,
                  const std::string& provider);

// Grading.
vove::Val grade(const std::string& answer);

// The first call.
struct DT {
  int64_t days = 0;
  int32_t hour = 0, minute = 0;
};
vove::Val read_call(const std::string& path);
DT strptime_compact(const std::string& text);
std::string clock(const DT& dt);
std::vector<int64_t> split_minutes(int64_t total);
vove::Val build_agenda(const std::string& dir, const std::string& investor, int64_t minutes,
                       const std::string& customers, const std::string& provider);
std::vector<std::string> agenda_lines(const vove::Val& record);

int cmd_drill(const vove::Val& args);
int cmd_grade(const vove::Val& args);
int cmd_agenda(const vove::Val& args);
int main(const std::vector<std::string>& argv);

}  // namespace vevazizov::seed_coach
