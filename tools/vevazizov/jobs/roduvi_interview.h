// The interview practice tool roduvi-interview/star: what the other job-hunt
// tools share of it (the dict subscript with Python's errors and the one-byte
// shadow that the ASCII patterns of the form and brief tools run over) and the
// pieces its own tests reach (the STAR check, the report, the picking and the
// session review).
#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/errors.h"
#include "runtime/val.h"

namespace vevazizov::roduvi_interview {

struct StarError : vove::PyErr {
  explicit StarError(const std::string& m) : vove::PyErr("StarError", m) {}
};

// d[key]: KeyError with the quoted key, TypeError for anything but a dict.
vove::Val item(const vove::Val& value, const std::string& key);
// A str quoted as repr() does, anything else as str() prints it.
std::string repr_v(const vove::Val& value);
// The company key: the ASCII letters of the lower-cased name, "any" when none.
std::string company_key(const std::string& name);

// One byte per code point: ASCII as it is, every letter or number "_", every
// decimal digit "5", Unicode white space form feed, anything else 0x01. With
// fold_case, the letters that fold to i, s or k are those ASCII letters.
std::string shadow(const std::string& text, bool fold_case);

std::vector<std::string> sentences(const std::string& text);
std::vector<std::string> i_actions(const std::string& text);
// The check record of an answer; mode "spoken" or a written answer.
vove::Val check(const std::string& answer, const std::string& mode);
std::string render_check(const vove::Val& record);

std::optional<std::int64_t> py_int(const std::string& text);
std::string today_from(const vove::Val& value);
vove::Val pick(const vove::Val& bank, const std::string& company, const std::string& round, std::int64_t count,
               const std::vector<std::string>& answered, bool include_any, std::optional<std::int64_t> seed);
vove::Val review(const vove::Val& session, const vove::Val& bank);

// The check's constant tables, for tests: each pattern with its name and
// whether it ignores case, the irregular past tenses that count as actions,
// the verbs that never do, and the element names by letter.
struct PatternRow {
  std::string_view name;
  const char* text;
  bool ignore_case;
};
struct CheckTables {
  const PatternRow* patterns;
  std::size_t pattern_count;
  const std::string_view* irregular;
  std::size_t irregular_count;
  const std::string_view* not_actions;
  std::size_t not_action_count;
  const std::pair<std::string_view, const char*>* names;
  std::size_t name_count;
};
CheckTables check_tables();

int main(const std::vector<std::string>& args);

}  // namespace vevazizov::roduvi_interview
