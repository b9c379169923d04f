// The LinkedIn profile checker (roduvi-linkedin/profile): the skill keywords of
// a posting, the truth sources, the field limits, coverage and advice, and the
// check and compare reports. Private to this folder; the tool itself is reached
// through its registered name.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vevazizov::roduvi_linkedin {

struct ProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One vocabulary spelling: matched as written against the raw text (raw) or
// against the folded text.
struct Pat {
  std::string text;
  bool raw = false;
};
using Compiled = std::vector<std::pair<std::string, std::vector<Pat>>>;

// Keywords and the term finder.
const Compiled& compiled();
std::string fold(const std::string& text);
bool istitle(const std::string& text);
std::string strip_set(const std::string& text, const std::vector<std::uint32_t>& chars);
bool pat_in(const std::string& text, const std::string& folded, const Pat& pat);
std::vector<std::string> terms_in(const std::string& text);
std::vector<std::pair<std::string, std::string>> zones(const std::string& text);
std::vector<vove::Val> keywords(const std::string& text);
// Position of a display name in the vocabulary; past the end when unknown.
std::size_t vocab_index(const std::string& term);
// The zone weights (keys in byte order) and the vocabulary (names and their
// spellings in table order), for the tests.
std::vector<std::pair<std::string, int>> weights_table();
std::vector<std::pair<std::string, std::vector<std::string>>> vocab_table();

// Truth sources and shared value operations.
vove::Val load_json(const std::string& path);
std::string read_text_(const vove::Val& value);
vove::Val item(const vove::Val& value, const std::string& key);
std::string comma_v(const vove::Val& value);
std::string truth_text(const std::string& profile_path, const std::string& resume_path);
bool is_regular_file(const std::string& path);

// Profile fields and limits.
vove::Val or_empty(const vove::Val& v, const std::string& key);
std::vector<vove::Val> or_list(const vove::Val& v, const std::string& key);
std::string as_text(const vove::Val& v);
double num_of(const vove::Val& v);
std::int64_t vlen(const vove::Val& v);
std::string join_strs(const std::vector<vove::Val>& items, const std::string& sep);
std::vector<std::pair<std::string, std::string>> fields(const vove::Val& profile);
std::string all_fields(const vove::Val& profile);
std::vector<vove::Val> limit_checks(const vove::Val& profile, const vove::Val& limits);

// Coverage and advice.
vove::Val coverage(const vove::Val& profile, const std::vector<vove::Val>& kws);
std::vector<std::string> advice(const vove::Val& profile, const vove::Val& cov, const std::vector<vove::Val>& kws);
std::vector<std::string> unproven(const vove::Val& draft, const std::string& truth, const vove::Val& base);
bool default_headline(const std::string& text);
bool has_digit(const std::string& text);

// Reports.
vove::Val report(const vove::Val& profile, const std::string& posting, const vove::Val& limits,
                 const std::optional<std::string>& truth, const vove::Val& base);
bool all_ok(const vove::Val& rep);
std::vector<std::string> render_check(const std::string& label, const vove::Val& rep);
std::vector<std::string> render_compare(const vove::Val& before, const vove::Val& after);
vove::Val strs(const std::vector<std::string>& texts);

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_linkedin
