// The plan tool doze-vodu/plan: its error, the seed folder's paths and files,
// number and text formatting, the section list, gathering, checks, the
// computed section lines and the Markdown renderer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/decimal.h"
#include "runtime/val.h"

namespace vevazizov::seed_plan {

// Carries an exit code beside the message. The default of 2 differs from the 1 that cmd_check
// returns when the plan has flags.
struct PlanError : std::runtime_error {
  int code;
  explicit PlanError(const std::string& message, int exit_code = 2)
      : std::runtime_error(message), code(exit_code) {}
};

using Paths = std::map<std::string, std::string>;
using Opt = std::optional<vove::Val>;

// Paths, files, money, dates and lookups.
Paths paths_for(const std::string& dir);
// evaluate dereferences the result without a test when required is true, so an empty optional may
// come back only when it is false.
Opt read_json(const std::string& path, const std::string& label, bool required);
// mode: the permission bits of the new file, or -1 for the default.
void write_file(const std::string& path, const std::string& text, int mode = -1);
void write_json(const std::string& path, const vove::Val& value, int mode = -1);
vove::Decimal parse_money(const std::string& text);
vove::Val fnum(const vove::Decimal& x);
// The result is a day count, the form that render takes and vove::date_iso turns back into text.
long long parse_today(const std::string& text);
std::pair<long long, bool> date_fromiso(const std::string& text);
vove::Val pget(const vove::Val& d, const std::string& key, const vove::Val& def);
vove::Val pgo(const vove::Val& d, const std::string& key, const vove::Val& def);
vove::Val S_(const vove::Val& d, const std::string& key);
std::string money(const vove::Val& value, long places);
void print_checks(const std::vector<std::string>& flags, const std::vector<std::string>& notes);

// Formatting.
vove::Decimal D(const vove::Val& value, const std::string& label);
std::string fmt_d(const vove::Val& value);
std::string short_money(const vove::Val& value);
std::string group_float(const vove::Val& value);
std::string pct(const vove::Decimal& amount, long places);
std::string input_text(const vove::Val& input, const vove::Val& currency);
std::string stars_text(const vove::Val& record);
std::string runway_text(const vove::Val& fin);
std::string built_date(long long day);
std::string cap(const std::string& text);
std::string md_escape(const std::string& text);
std::string join_strs(const std::vector<vove::Val>& items, const std::string& sep);
// method is the name of the Python string method the caller stands in for, such as "split",
// "upper" or "rstrip".
std::string str_of(const vove::Val& value, const char* method);
std::string strip_str(const vove::Val& value);
vove::Val strip_notes(const vove::Val& value);
std::vector<std::string> untraced(const std::string& text, const std::vector<vove::Decimal>& known);
vove::Decimal neg_num(const vove::Val& value);
vove::Val hkey_get(const vove::Val& container, const vove::Val& key);

// Unit economics and yearly figures.
vove::Val unit_economics(const vove::Val& assumptions);
vove::Val years_of(const vove::Val& model);
std::vector<vove::Val> month_rows(const vove::Val& model);
vove::Val date_of(const vove::Val& model, const vove::Val& n);
std::optional<vove::Decimal> num_or_value(vove::Val v);
// checks asks this before it dereferences the stored value, so it may be true only when the record
// is a dict that has the key.
bool mue_has(const vove::Val& record, const std::string& key);

// Sections.
extern const std::span<const std::pair<const char*, const char*>> SECTIONS;
// One section of the plan. An empty text is a flag in checks and keeps the section out of the
// written count; an empty pitch is only a note.
struct Sec {
  std::string key;
  // Kept as a dynamic value, so code that prints it goes through vove::pystr.
  vove::Val title;
  std::string text;
  std::string pitch;
  std::vector<vove::Val> points;
};
// checks prints an entry's position as the index into "sections" of plan.json, so the order here
// has to follow that list.
std::vector<Sec> section_list(const vove::Val& plan);

// The result of one evaluate call. cmd_build renders and saves it, and cmd_check reads only the
// flags and notes.
struct Eval {
  // The keys are bare file names such as "plan.json". Indexing with an unknown name would insert
  // an empty path, while at() throws.
  Paths paths;
  vove::Val config;
  vove::Val plan;
  // The figures made by gather; checks and render take the same value under the name record.
  vove::Val data;
  // Things that must be fixed: one entry is enough to make cmd_check return 1.
  std::vector<std::string> flags;
  // Advice, which has no effect on the exit code.
  std::vector<std::string> notes;
};

// The three optionals may be empty, since evaluate passes them on whether or not the files were
// there.
vove::Val gather(const vove::Val& config, const Opt& model, const Opt& market, const Opt& competitors);
std::pair<std::vector<std::string>, std::vector<std::string>> checks(const vove::Val& config, const vove::Val& plan,
                                                                     const Opt& model, const Opt& market,
                                                                     const Opt& competitors, const vove::Val& record,
                                                                     const Paths& paths);
// Returns Markdown lines, with empty strings as the blank lines between blocks, and an empty list
// for a key that has no computed lines.
std::vector<std::string> section_data(const std::string& key, const vove::Val& plan, const vove::Val& data);
std::string render(const vove::Val& config, const vove::Val& plan, const vove::Val& record,
                   const std::vector<std::string>& flags, const std::vector<std::string>& notes, long long today);

// args must hold "dir". Throws PlanError when that folder does not exist.
Eval evaluate(const vove::Val& args);
int cmd_init(const vove::Val& args);
int cmd_build(const vove::Val& args);
int cmd_check(const vove::Val& args);
int main(const std::vector<std::string>& args);

}  // namespace vevazizov::seed_plan
