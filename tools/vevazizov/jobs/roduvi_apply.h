// The application-form answers tool roduvi-apply/answers: the question
// classification that decides which profile member answers a form question
// and how freely it may be filled, the answers and the fill sheet, the
// checklist, and the draft and submission records in the pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/val.h"

namespace vove::re {
struct Regex;
}

namespace vevazizov::roduvi_apply {

struct Rule {
  std::string kind;
  const vove::re::Regex* rx;
  std::string category;
};

// The 34 rules in the order they are tried, built on first use.
const std::vector<Rule>& bank();
// (kind, category) of a question text: the first rule that matches; (None,
// "unknown") when none does.
std::pair<vove::Val, std::string> classify(const std::string& text);
// Lower case code point by code point, with no context rule; the dotted and
// dotless i, the long s and the Kelvin sign fold to their ASCII letters.
std::string fold_lower(const std::string& text);

}  // namespace vevazizov::roduvi_apply

namespace vevazizov::roduvi_apply {

// "Yes" or "No" for a saved yes/no answer, or None when it cannot be told: a
// text is read by its meaning (yes, y, true, 1 / no, n, false, 0 or empty),
// any other text is asked rather than guessed; other values by truth.
vove::Val yes_no(const vove::Val& value);
// The form option a saved value selects, or None; the value itself when there
// are no options or the value is None.
vove::Val pick_option(const vove::Val& value, const vove::Val& options);
// The text of a str value; AttributeError naming method for anything else.
const std::string& text_of(const vove::Val& value, const std::string& method);
// value when it is truthy, else a new empty dict.
vove::Val or_dict(const vove::Val& value);

}  // namespace vevazizov::roduvi_apply

namespace vevazizov::roduvi_apply {

struct ApplyError : std::runtime_error {
  explicit ApplyError(const std::string& m) : std::runtime_error(m) {}
};

// The saved value of the profile for a question kind, or None.
vove::Val lookup(const vove::Val& profile, const std::string& kind);
// The answer record of one form question (a dict or a label text). options,
// when given, replaces the question's own options.
vove::Val answer(const vove::Val& question, const vove::Val& profile, const vove::Val& role,
                 const std::string& workspace, const std::optional<vove::Val>& options = std::nullopt);

// Every question of a form answered, with the tally by status and the ready flag.
vove::Val fill(const std::vector<vove::Val>& questions, const vove::Val& profile, const vove::Val& role,
               const std::string& workspace);
std::string render_fill(const vove::Val& result);
// The value as indented JSON, written whole through a temporary file and a
// rename, readable by the owner only: fill results hold self-identification.
void save_json(const std::string& path, const vove::Val& value);

// The eight steps of a careful application for one role.
vove::Val checklist(const vove::Val& pipeline, const std::string& role_id, const std::string& workspace,
                    const vove::Val& profile);

vove::Val load_pipeline(const std::string& path);
// The first role whose "id" is role_id; the value shares the pipeline's dict.
vove::Val find_role(const vove::Val& pipeline, const std::string& role_id);
// The day number of a "YYYY-MM-DD" text (one trailing newline allowed).
std::int64_t day(const std::string& text);
void record_draft(vove::Val& pipeline, const std::string& role_id, const std::string& form_url,
                  const vove::Val& answers, const std::string& date);
void record_submitted(vove::Val& pipeline, const std::string& role_id, const std::string& words,
                      std::int64_t day);
void add_note(vove::Val& role, const std::string& date, const std::string& text);
// ASCII letters and digits of the lower-cased text, runs of anything else
// becoming one "-"; empty when nothing is kept.
std::string slug(const std::string& text);

int main(const std::vector<std::string>& args);

// The case-insensitive pattern a confirmation must hold, for tests.
const char* submitted_pattern();

}  // namespace vevazizov::roduvi_apply
